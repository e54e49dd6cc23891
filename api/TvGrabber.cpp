// The pictures of the MPEG-2 decoders of the codec list, read straight from the decoder: the
// grabber slots (entry 0) and the stream frames of a graph without a stream manager.
#include <string.h>

#include "RecordFilters.h"
#include "TvModule.h"

int CTvModule::QueryGrabber(int* size) {
    auto* decoder = static_cast<CDecoderCtlA*>(m_Decoders[0][0]);
    if (!size || !decoder)
        return 0;
    long bytes = 0;
    CapFailNote note;
    if (!decoder->GrabPicture(&bytes, 0, &note))
        return 0;
    *size = int(bytes);
    return 1;
}

int CTvModule::ReadGrabber(void* buffer, int size) {
    auto* decoder = static_cast<CDecoderCtlA*>(m_Decoders[0][0]);
    if (!buffer || size <= 0 || !decoder)
        return 0;
    long needed = 0;
    CapFailNote note;
    // The caller's buffer is never written past what it says it holds.
    if (!decoder->GrabPicture(&needed, 0, &note) || needed <= 0 || size < needed)
        return 0;
    return decoder->GrabPicture(buffer, size, &note);
}

// Entry 0 and the user's entry answer the first still interface, entry 1 its own; the first
// decoder held is asked. A zero size asks for the picture's size through `bufferOrSize`.
int CTvModule::GrabDecoderPicture(void* bufferOrSize, long size) {
    CapFailNote note;
    if (auto* a = static_cast<CDecoderCtlA*>(m_Decoders[0][0]))
        return a->GrabPicture(bufferOrSize, size, &note);
    if (auto* b = static_cast<CDecoderCtlB*>(m_Decoders[0][1]))
        return b->GrabPicture(bufferOrSize, size);
    if (CDsFilter* user = m_Decoders[0][2]) {
        CDecoderAccess access;
        return SUCCEEDED(access.GrabPicture(user->GetFilter(), bufferOrSize, size)) ? 1 : 0;
    }
    return 0;
}

int CTvModule::GetDecoderFrame(void* buffer) {
    long needed = 0;
    if (!GrabDecoderPicture(&needed, 0) || needed < long(sizeof(BITMAPINFOHEADER)))
        return 0;
    if (needed > m_LastFrameSize) {
        char text[96];
        wsprintfA(text, " [ frame of %ld bytes for a block of %d ]", needed, m_LastFrameSize);
        LogMessage(CapMsgGeneral, text);
        PostNotify(CapNotifyResult, 0);
        return 0;
    }
    if (!GrabDecoderPicture(buffer, needed))
        return 0;
    BITMAPINFOHEADER* header = static_cast<BITMAPINFOHEADER*>(buffer);
    const LONG height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    // 24-bit rows padded to four bytes.
    header->biSizeImage = DWORD(((header->biWidth + 1) * 3) & ~3) * DWORD(height);
    if (m_CaptureNotifyWindow)
        PostMessageA(m_CaptureNotifyWindow, m_CaptureNotifyMessage, 0, LPARAM(buffer));
    // The application learns of the frame from the message only.
    return 0;
}

// The picture of the MPEG-2 decoder of entry 0, read straight from the decoder.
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

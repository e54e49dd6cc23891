// Operations handed straight to one filter of the graph: the PSI filter's commands, the TV-audio
// filter, the capture filter's proc amp and the video stream manager's noise filter and options.
#include <initializer_list>
#include <utility>

#include <new>

#include "DeviceFilters.h"
#include "PinFormats.h"
#include "RecordFilters.h"
#include "SuiteFilters.h"
#include "TvModule.h"

int CTvModule::PsiCall8(int value) { return m_Psi ? m_Psi->Command0(DWORD(value)) : 0; }
int CTvModule::PsiCall9(int a, int b) { return m_Psi ? m_Psi->Command1(DWORD(a), DWORD(b)) : 0; }
int CTvModule::PsiCall10(int value) { return m_Psi ? m_Psi->Command2(DWORD(value)) : 0; }
int CTvModule::PsiCall11(int value) { return m_Psi ? m_Psi->Command3(DWORD(value)) : 0; }
int CTvModule::PsiCall12(int a, int b, int c, int d, int e) {
    return m_Psi ? m_Psi->Command4(DWORD(a), DWORD(b), DWORD(c), DWORD(d), DWORD(e)) : 0;
}

namespace {

// Runs a query into a long and hands the value on as an int when it succeeded.
template <class F>
int IntOut(int* out, F query) {
    long v = 0;
    if (!out || !query(&v))
        return 0;
    *out = int(v);
    return 1;
}

}  // namespace

int CTvModule::GetTvAudioHwModes(int* out) {
    return IntOut(out, [&](long* v) { return ::GetTvAudioHwModes(m_TvAudio, v); });
}
int CTvModule::GetTvAudioModes(int* out) {
    return IntOut(out, [&](long* v) { return ::GetTvAudioModes(m_TvAudio, v); });
}
int CTvModule::GetTvAudioMode(int* out) {
    return IntOut(out, [&](long* v) { return ::GetTvAudioMode(m_TvAudio, v); });
}
int CTvModule::SetTvAudioMode(int mode) { return ::SetTvAudioMode(m_TvAudio, mode); }

int CTvModule::GetProcAmp(int property, int* value) {
    if (!m_Capture || property < 0 || property > 4)
        return 0;
    long flags = 0;
    return IntOut(value, [&](long* v) { return m_Capture->GetProcAmp(property, v, &flags); });
}

int CTvModule::GetProcAmpRange(int property, int* low, int* high, int* fallback, int* step) {
    if (!m_Capture || property < 0 || property > 4)
        return 0;
    long l = 0, h = 255, s = 1, d = 128, caps = 0;
    if (property == 4 && !m_Capture->GetSharpnessRange(&l, &h, &s, &d, &caps))
        return 0;
    if (property < 4) {
        l = 0, h = 255, d = 128, s = 1;  // the application's scale, whatever the filter's range
    }
    for (auto [out, v] : {std::pair<int*, long>{low, l}, {high, h}, {fallback, d}, {step, s}})
        if (out)
            *out = int(v);
    return 1;
}

int CTvModule::SetProcAmp(int property, const int* value) {
    if (!m_Capture || !value || property < 0 || property > 4)
        return 0;
    return m_Capture->SetProcAmp(property, *value, VideoProcAmp_Flags_Manual);
}

int CTvModule::SetStreamManagerValue(int level) { return m_VideoSM ? m_VideoSM->SetNoiseFilter(level) : 0; }

int CTvModule::GetStreamManagerFlag(int* flag) {
    int options = 0;
    if (!flag || !m_VideoSM || !m_VideoSM->GetStreamOption(0, &options))
        return 0;
    *flag = options & 1;
    return 1;
}

// ---- frames from the stream ---------------------------------------------------------------------

int CTvModule::GetFrameSize(int* size, int kind) {
    if (!size)
        return 0;
    *size = 0;
    if (m_VideoSM) {
        if (!m_VideoSM->GetStillImageSize(size, kind))
            return 0;
    } else {
        long bytes = 0;
        if (!GrabDecoderPicture(&bytes, 0))
            return 0;
        *size = int(bytes);
    }
    m_LastFrameSize = *size;
    return 1;
}

// The application's block was sized by the last GetFrameSize; a frame that has grown since (the
// graph rebuilt for a new format) is refused rather than written past the block's end.
int CTvModule::GetFrame(void* buffer, int kind) {
    if (!buffer)
        return 0;
    if (!m_VideoSM)
        return GetDecoderFrame(buffer);
    int now = 0;
    if (!m_VideoSM->GetStillImageSize(&now, kind) || now > m_LastFrameSize) {
        char text[96];
        wsprintfA(text, " [ frame of %d bytes for a block of %d ]", now, m_LastFrameSize);
        LogMessage(CapMsgGeneral, text);
        PostNotify(CapNotifyResult, 0);
        return 0;
    }
    return m_VideoSM->GetStillImage(buffer, kind);
}

int CTvModule::GetCaptureFrameSize(int* size) {
    if (!size)
        return 0;
    size[0] = size[1] = 0;
    CPinHolder* pin = nullptr;
    int ok = 0;
    CStreamConfigHolder* config = nullptr;
    CMediaTypeHolder* type = nullptr;
    CapFailNote note;
    if (m_Capture && m_Capture->GetPin(0, 0, &pin, nullptr) && pin->GetStreamConfig(&config, &note) &&
        config->GetFormat(&type, &note)) {
        if (const VIDEOINFOHEADER* vih = type->GetVideoInfo()) {
            size[0] = vih->bmiHeader.biWidth;
            size[1] = vih->bmiHeader.biHeight;
            ok = 1;
        }
    }
    DeleteHolder(type);
    DeleteHolder(config);
    DeletePinHolder(pin);
    // The decoder's picture, when there is one, tells the size that is shown.
    long bytes = 0;
    auto* decoder = static_cast<CDecoderCtlA*>(m_Decoders[0][0]);
    if (decoder && decoder->GrabPicture(&bytes, 0, &note) && bytes >= long(sizeof(BITMAPINFOHEADER))) {
        BYTE* picture = new (std::nothrow) BYTE[size_t(bytes)];
        if (picture && decoder->GrabPicture(picture, bytes, &note)) {
            const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(picture);
            size[0] = header->biWidth;
            size[1] = header->biHeight < 0 ? -header->biHeight : header->biHeight;
            ok = 1;
        }
        delete[] picture;
    }
    return ok;
}

// ---- capture notify pair, stream-source options, analog standard --------------------------------

int CTvModule::SetCaptureNotify(HWND window, UINT message) {
    m_CaptureNotifyWindow = window;
    m_CaptureNotifyMessage = message;
    return m_VideoSM ? m_VideoSM->SetNotifyWindow(window, message) : 0;
}

int CTvModule::SetStreamSourceOption(int a, int b) {
    if (!m_StreamSource)
        return 0;
    DWORD block[2] = {DWORD(a), DWORD(b)};
    m_StreamSource->Command(24, block);
    m_StreamSourceOption[0] = a;
    m_StreamSourceOption[1] = b;
    return 1;
}

int CTvModule::GetVideoStandard(int* out) {
    return IntOut(out, [&](long* v) { return m_Capture && m_Capture->GetTVFormat(v); });
}

int CTvModule::GetVideoStandard2(int* out) {
    return IntOut(out, [&](long* v) { return m_Capture && m_Capture->GetAvailableTVFormats(v); });
}

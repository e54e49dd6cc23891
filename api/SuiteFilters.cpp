// The stream manager, re-timing and screen-capture wrappers.
#include "SuiteFilters.h"

#include "FilterLookup.h"

int CStreamConverterCtl::Create(CStreamConverterCtl** out, CapFailNote* note) {
    return CreateWrapped(CLSID_StreamConverter, out, note);
}

namespace {
using SC = IStreamConverterControl;
}

int CStreamConverterCtl::SetAcceptMode(int mode) {
    return CallFilter<SC>(*this, [&](SC* c) { return c->SetAcceptMode(mode); });
}
int CStreamConverterCtl::GetStreamOption(int output, int* flags) {
    return flags ? CallFilter<SC>(*this, [&](SC* c) { return c->GetStreamOption(output, flags); }) : 0;
}
int CStreamConverterCtl::SetStreamOption(int output, int flags) {
    return CallFilter<SC>(*this, [&](SC* c) { return c->SetStreamOption(output, flags); });
}
int CStreamConverterCtl::GetStillImage(void* buffer, int type) {
    return buffer ? CallFilter<SC>(*this, [&](SC* c) { return c->GetStillImage(buffer, type); }) : 0;
}
int CStreamConverterCtl::GetStillImageSize(int* bytes, int type) {
    return bytes ? CallFilter<SC>(*this, [&](SC* c) { return c->GetStillImageSize(bytes, type); }) : 0;
}
// The filter's measured rate starts again once read: a caller that wants only the size passes no
// rate, leaving the measurement to the one that shows it.
int CStreamConverterCtl::GetVideoInfo(int* width, int* height, int* rate) {
    if (!width || !height)
        return 0;
    return CallFilter<SC>(*this, [&](SC* c) { return c->GetVideoInfo(width, height, rate); });
}
int CStreamConverterCtl::SetSyncEvents(HANDLE a, HANDLE b) {
    return CallFilter<SC>(*this, [&](SC* c) { return c->SetSyncEvents(a, b); });
}
int CStreamConverterCtl::SetNoiseFilter(int level) {
    const int value = level == 1 ? 4096 : level == 2 ? 8192 : 0;
    return CallFilter<SC>(*this, [&](SC* c) { return c->SetNoiseFilter(0, value); });
}
int CStreamConverterCtl::SetFieldOptions(int maxHeight, int mode, int layout, int order) {
    return CallFilter<SC>(*this, [&](SC* c) { return c->SetFieldOptions(maxHeight, mode, layout, order); });
}
int CStreamConverterCtl::GetStartTime(ORLA_REFTIME* time) {
    return time ? CallFilter<SC>(*this, [&](SC* c) { return c->GetStartTime(time); }) : 0;
}
int CStreamConverterCtl::MarkStreamTime(int output) {
    return CallFilter<SC>(*this, [&](SC* c) { return c->MarkStreamTime(output); });
}
int CStreamConverterCtl::SetNotifyWindow(HWND window, UINT message) {
    return CallFilter<SC>(*this, [&](SC* c) { return c->SetNotifyWindow(window, message); });
}
int CStreamConverterCtl::SetConversion(int output, int conversion) {
    return CallFilter<SC>(*this, [&](SC* c) { return c->SetConversion(output, conversion); });
}
int CStreamConverterCtl::SetOutputParam(int output, int value) {
    return CallFilter<SC>(*this, [&](SC* c) { return c->SetOutputParam(output, value); });
}
int CStreamConverterCtl::GetAcceptFormat(int* format) {
    return format ? CallFilter<SC>(*this, [&](SC* c) { return c->GetAcceptFormat(format); }) : 0;
}
int CStreamConverterCtl::SetAcceptFormat(int format) {
    return CallFilter<SC>(*this, [&](SC* c) { return c->SetAcceptFormat(format); });
}

int CRecTimeCtl::Create(CRecTimeCtl** out, CapFailNote* note) { return CreateWrapped(CLSID_RecTimeFilter, out, note); }

int CScreenCapCtl::Create(CScreenCapCtl** out, CapFailNote* note) {
    return CreateWrapped(CLSID_ScreenCaptureFilter, out, note);
}

namespace {
using SCC = IScreenCaptureControl;
}

int CScreenCapCtl::SetNotify(HWND window, UINT message, WPARAM code) {
    return CallFilter<SCC>(
        *this, [&](SCC* c) { return c->SetNotify(window, message, code); }, IsSOk);
}
int CScreenCapCtl::SetCaptureSize(int width, int height) {
    return CallFilter<SCC>(
        *this, [&](SCC* c) { return c->SetCaptureSize(width, height); }, IsSOk);
}
int CScreenCapCtl::SetCaptureRect(const RECT* region) {
    return region ? CallFilter<SCC>(
                        *this, [&](SCC* c) { return c->SetCaptureRect(region); }, IsSOk)
                  : 0;
}
int CScreenCapCtl::CloseScreenWindow() {
    return CallFilter<SCC>(
        *this, [&](SCC* c) { return c->CloseScreenWindow(); }, IsSOk);
}
int CScreenCapCtl::GetCaptureRect(RECT* region) {
    return region ? CallFilter<SCC>(
                        *this, [&](SCC* c) { return c->GetCaptureRect(region); }, IsSOk)
                  : 0;
}
int CScreenCapCtl::SelectAudioInput(const char* name) {
    return name ? CallFilter<SCC>(
                      *this, [&](SCC* c) { return c->SelectAudioInput(name); }, IsSOk)
                : 0;
}

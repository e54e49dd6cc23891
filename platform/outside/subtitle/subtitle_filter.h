// The subtitle filter of file playback, as a test machine has it under the names "DirectVobSub"
// and "DirectVobSub (auto-loading version)": spliced between a video decoder and the renderer, it
// passes each picture from "Input" to "Output" unchanged, and takes the splitter's text subtitles
// on "Subtitle", keeping what it was given for a test to read (ISubtitleProbe). Never registered in
// the default machine folder.
#pragma once

#include <streams.h>

#include <string>

// {2C6E3F0A-6A4E-4B8D-9A51-3D7E0C1B5F21}: "DirectVobSub".
DEFINE_GUID(CLSID_SubtitleFilter, 0x2C6E3F0A, 0x6A4E, 0x4B8D, 0x9A, 0x51, 0x3D, 0x7E, 0x0C, 0x1B, 0x5F, 0x21);
// {2C6E3F0B-6A4E-4B8D-9A51-3D7E0C1B5F21}: "DirectVobSub (auto-loading version)".
DEFINE_GUID(CLSID_SubtitleFilterAuto, 0x2C6E3F0B, 0x6A4E, 0x4B8D, 0x9A, 0x51, 0x3D, 0x7E, 0x0C, 0x1B, 0x5F, 0x21);
// {2C6E3F0C-6A4E-4B8D-9A51-3D7E0C1B5F21}: what the filter was given, for tests.
DEFINE_GUID(IID_ISubtitleProbe, 0x2C6E3F0C, 0x6A4E, 0x4B8D, 0x9A, 0x51, 0x3D, 0x7E, 0x0C, 0x1B, 0x5F, 0x21);

#define SUBTITLE_FILTER_NAME "DirectVobSub"
#define SUBTITLE_FILTER_AUTO_NAME "DirectVobSub (auto-loading version)"

struct ISubtitleProbe : public IUnknown {
    // Pictures passed and subtitle samples taken since the filter was made; the bytes of the
    // last subtitle sample (up to `room`, `length` receiving how many were written).
    virtual HRESULT STDMETHODCALLTYPE GetCounts(LONG* pictures, LONG* subtitles) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLastSubtitle(BYTE* bytes, LONG room, LONG* length) = 0;
};

class CSubtitleFilter;

// Text subtitles of any kind a splitter offers (MEDIATYPE_Subtitle or MEDIATYPE_Text).
class CSubtitleInput : public CBaseInputPin {
public:
    CSubtitleInput(CSubtitleFilter* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;

private:
    CSubtitleFilter* filter_;
};

class CSubtitleFilter : public CTransInPlaceFilter, public ISubtitleProbe {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    static CUnknown* CALLBACK CreateAutoInstance(LPUNKNOWN outer, HRESULT* phr);
    ~CSubtitleFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** ppv) override;

    int GetPinCount() override { return subtitles_ ? 3 : 2; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT Transform(IMediaSample* sample) override;

    STDMETHODIMP GetCounts(LONG* pictures, LONG* subtitles) override;
    STDMETHODIMP GetLastSubtitle(BYTE* bytes, LONG room, LONG* length) override;

    void TakeSubtitle(const BYTE* bytes, long length);

private:
    CSubtitleFilter(LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
    static CUnknown* Make(LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
    CSubtitleInput* subtitles_ = nullptr;
    CCritSec probeLock_;
    LONG pictures_ = 0, subtitleCount_ = 0;
    std::string last_;
};

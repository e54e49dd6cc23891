// "Orla Deft Caption": spliced into a video link, it passes each sample from "Input" to "Output"
// unchanged and sends the ATSC A/53 cc_data constructs it finds in them (MPEG-2 video user data,
// H.264 SEI, Annex B or 4-byte length-prefixed) on "Caption" as Line 21 GOP packets: three bytes
// per construct (marker bits, cc_valid and cc_type; cc_data_1; cc_data_2), stamped as the video.
#pragma once

#include <streams.h>

#include <OutsideFilters.h>

// {AA299123-B28C-4E5B-9972-D4C0B56F4605}: the class the caption module registers under its friendly name.
DEFINE_GUID(CLSID_DeftCaption, 0xAA299123, 0xB28C, 0x4E5B, 0x99, 0x72, 0xD4, 0xC0, 0xB5, 0x6F, 0x46, 0x05);

// The cc_data constructs of a run of video bytes, appended to `out` (room for `room` bytes):
// how many bytes were written. `lengthPrefixed`: H.264 NAL units with 4-byte lengths.
ULONG FindCaptionData(const BYTE* bytes, ULONG length, bool lengthPrefixed, BYTE* out, ULONG room);

class CDeftCaption;

class CCaptionOut : public CBaseOutputPin {
public:
    CCaptionOut(CDeftCaption* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }
};

class CDeftCaption : public CTransInPlaceFilter {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    ~CDeftCaption() override;

    int GetPinCount() override { return caption_ ? 3 : 2; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT Transform(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

private:
    CDeftCaption(LPUNKNOWN outer, HRESULT* phr);
    CCaptionOut* caption_ = nullptr;
};

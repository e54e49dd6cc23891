// The proxy filter: a DirectShow filter for one kernel-streaming filter, bound to it by the
// device path in its property bag. It shows a pin per pin factory of the kernel filter (pin
// factories without data ranges are placeholders and stay hidden); a filter with no pin of its
// own shows the pins its registration lists (a crossbar registers its pins that way). Property
// requests pass through IKsPropertySet and IKsControl; the standard video-capture sets are
// offered as IAMVideoProcAmp, IAMAnalogVideoDecoder and IAMCrossbar, each only where the kernel
// filter serves its set.
#pragma once

#include <streams.h>
#include <ocidl.h>
#include <ksproxy.h>
#include <ksmedia.h>

#include <string>
#include <vector>

#include "ks_object.h"

// {17CCA71B-ECD7-11D0-B908-00A0C9223196}
DEFINE_GUID(CLSID_Proxy, 0x17CCA71B, 0xECD7, 0x11D0, 0xB9, 0x08, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

class CKsProxyPin;
class CKsStreamPin;

// What the proxy knows of one pin before it makes the pin.
struct KsPinDesc {
    ULONG index = 0;          // pin factory id, or the pin's place among its registration's pins
    ULONG crossbarIndex = 0;  // index among the crossbar pins of its direction
    bool registered = false;  // listed by the registration, not a kernel pin factory
    PIN_DIRECTION direction = PINDIR_INPUT;
    bool connects = false;  // an analog or registered pin: connects without streaming
    std::u16string name;
    GUID category = GUID_NULL;
    std::vector<KSPIN_MEDIUM> mediums;
    std::vector<GUID> majorTypes;  // with subTypes: the types of its data ranges
    std::vector<GUID> subTypes;
    std::vector<std::vector<BYTE>> ranges;  // a kernel pin factory's data ranges as it answers them
};

class CKsProxyFilter : public CBaseFilter,
                       public IPersistPropertyBag,
                       public IKsPropertySet,
                       public IKsControl,
                       public IAMVideoProcAmp,
                       public IAMAnalogVideoDecoder,
                       public IAMCrossbar {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    explicit CKsProxyFilter(LPUNKNOWN outer);
    ~CKsProxyFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // Running to paused also pauses the kernel pins (the base class only acts from stopped).
    STDMETHODIMP Pause() override;
    // A live source: paused with a streaming pin connected, it has no data to cue (VFW_S_CANT_CUE).
    STDMETHODIMP GetState(DWORD ms, FILTER_STATE* state) override;

    // The bound kernel filter, referenced for the caller (empty before Bind).
    CKsObjectRef KsObject() { return Ks(); }

    // Binds the filter to an open kernel-streaming object (taking a reference) and the
    // registration's FilterData bytes (may be empty). Load does this after opening the path.
    HRESULT Bind(CKsObject* ks, const BYTE* filterData, ULONG filterDataSize);

    // IPersist / IPersistPropertyBag
    STDMETHODIMP GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }
    STDMETHODIMP InitNew() override { return S_OK; }
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
    STDMETHODIMP Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

    // IKsPropertySet: the caller's instance data follows a header the proxy builds.
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD dataSize) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD dataSize,
                     DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

    // IKsControl: the caller's own requests, passed as they are.
    STDMETHODIMP KsProperty(PKSPROPERTY property, ULONG propertySize, LPVOID data, ULONG dataSize,
                            ULONG* returned) override;
    STDMETHODIMP KsMethod(PKSMETHOD method, ULONG methodSize, LPVOID data, ULONG dataSize, ULONG* returned) override;
    STDMETHODIMP KsEvent(PKSEVENT event, ULONG eventSize, LPVOID data, ULONG dataSize, ULONG* returned) override;

    // IAMVideoProcAmp
    STDMETHODIMP GetRange(long property, long* minimum, long* maximum, long* step, long* defaultValue,
                          long* capsFlags) override;
    STDMETHODIMP Set(long property, long value, long flags) override;
    STDMETHODIMP Get(long property, long* value, long* flags) override;

    // IAMAnalogVideoDecoder
    STDMETHODIMP get_AvailableTVFormats(long* standards) override;
    STDMETHODIMP put_TVFormat(long standard) override;
    STDMETHODIMP get_TVFormat(long* standard) override;
    STDMETHODIMP get_HorizontalLocked(long* locked) override;
    STDMETHODIMP put_VCRHorizontalLocking(long locking) override;
    STDMETHODIMP get_VCRHorizontalLocking(long* locking) override;
    STDMETHODIMP get_NumberOfLines(long* lines) override;
    STDMETHODIMP put_OutputEnable(long enable) override;
    STDMETHODIMP get_OutputEnable(long* enable) override;

    // IAMCrossbar
    STDMETHODIMP get_PinCounts(long* outputs, long* inputs) override;
    STDMETHODIMP CanRoute(long output, long input) override;
    STDMETHODIMP Route(long output, long input) override;
    STDMETHODIMP get_IsRoutedTo(long output, long* input) override;
    STDMETHODIMP get_CrossbarPinInfo(BOOL isInput, long index, long* related, long* physicalType) override;

private:
    // The bound object with a reference for the caller's request (empty before Bind).
    CKsObjectRef Ks();
    HRESULT ReadPins(CKsObject* ks, const BYTE* filterData, ULONG filterDataSize, std::vector<KsPinDesc>* pins);
    HRESULT PassThrough(ULONG code, void* request, ULONG requestSize, ULONG minRequestSize, void* data, ULONG dataSize,
                        ULONG* returned);
    HRESULT DecoderValue(ULONG id, long* value);
    HRESULT DecoderStatus(KSPROPERTY_VIDEODECODER_STATUS_S* status);
    HRESULT SetDecoderValue(ULONG id, long value);

    CCritSec m_lock;
    CKsObject* m_ks = nullptr;
    std::vector<CBasePin*> m_pins;
    std::vector<CKsStreamPin*> m_streams;  // the pins of m_pins that stream
    bool m_procAmp = false;
    bool m_decoder = false;
    bool m_crossbar = false;
};

#include "proxy_filter.h"

#include <ksmedia.h>
#include <string.h>

#include <filterdata.h>
#include <new>

#include "ks_request.h"
#include "proxy_pin.h"
#include "proxy_stream.h"

namespace {

// Pin factories a driver could list beyond reason: refused as a malformed answer.
constexpr ULONG kMaxPinFactories = 64;

struct NamedGuid {
    const GUID* guid;
    const char16_t* name;
};
// Names of pins that report none of their own, by category.
const NamedGuid kCategoryNames[] = {
    {&PIN_CATEGORY_CAPTURE, u"Capture"},
    {&PIN_CATEGORY_PREVIEW, u"Preview"},
    {&PIN_CATEGORY_ANALOGVIDEOIN, u"Analog Video In"},
    {&PIN_CATEGORY_VBI, u"VBI"},
    {&PIN_CATEGORY_VIDEOPORT, u"VideoPort"},
    {&PIN_CATEGORY_CC, u"CC"},
    {&PIN_CATEGORY_STILL, u"Still"},
};

struct NamedConnector {
    long type;
    const char16_t* name;
};
// Crossbar pins are named by their physical connector.
const NamedConnector kConnectorNames[] = {
    {PhysConn_Video_Tuner, u"Video Tuner"},
    {PhysConn_Video_Composite, u"Video Composite"},
    {PhysConn_Video_SVideo, u"Video SVideo"},
    {PhysConn_Video_RGB, u"Video RGB"},
    {PhysConn_Video_YRYBY, u"Video YRYBY"},
    {PhysConn_Video_SerialDigital, u"Video Serial Digital"},
    {PhysConn_Video_ParallelDigital, u"Video Parallel Digital"},
    {PhysConn_Video_SCSI, u"Video SCSI"},
    {PhysConn_Video_AUX, u"Video AUX"},
    {PhysConn_Video_1394, u"Video 1394"},
    {PhysConn_Video_USB, u"Video USB"},
    {PhysConn_Video_VideoDecoder, u"Video Decoder"},
    {PhysConn_Video_VideoEncoder, u"Video Encoder"},
    {PhysConn_Video_SCART, u"Video SCART"},
    {PhysConn_Video_Black, u"Video Black"},
    {PhysConn_Audio_Tuner, u"Audio Tuner"},
    {PhysConn_Audio_Line, u"Audio Line"},
    {PhysConn_Audio_Mic, u"Audio Mic"},
    {PhysConn_Audio_AESDigital, u"Audio AES Digital"},
    {PhysConn_Audio_SPDIFDigital, u"Audio SPDIF Digital"},
    {PhysConn_Audio_SCSI, u"Audio SCSI"},
    {PhysConn_Audio_AUX, u"Audio AUX"},
    {PhysConn_Audio_1394, u"Audio 1394"},
    {PhysConn_Audio_USB, u"Audio USB"},
    {PhysConn_Audio_AudioDecoder, u"Audio Decoder"},
};

bool IsAnalog(const GUID& major) { return major == MEDIATYPE_AnalogVideo || major == MEDIATYPE_AnalogAudio; }

std::u16string Numbered(const char16_t* stem, ULONG n) {
    std::u16string s(stem);
    std::string digits = std::to_string(n);
    s.append(digits.begin(), digits.end());
    return s;
}

// One kernel pin factory; S_FALSE for a placeholder (no data ranges), which stays hidden.
HRESULT ReadKsPin(CKsObject* ks, ULONG id, KsPinDesc* pin) {
    pin->index = id;
    KSPIN_DATAFLOW flow = KSPIN_DATAFLOW_IN;
    HRESULT hr = KsPinGet(ks, id, KSPROPERTY_PIN_DATAFLOW, &flow, sizeof flow);
    if (FAILED(hr))
        return hr;
    if (flow != KSPIN_DATAFLOW_IN && flow != KSPIN_DATAFLOW_OUT)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    pin->direction = flow == KSPIN_DATAFLOW_IN ? PINDIR_INPUT : PINDIR_OUTPUT;

    KsBytes ranges;
    hr = KsPinGetVariable(ks, id, KSPROPERTY_PIN_DATARANGES, &ranges);
    if (FAILED(hr))
        return hr;
    std::vector<KsItem> items;
    hr = KsParseMultiple(ranges, sizeof(KSDATARANGE), true, &items);
    if (FAILED(hr))
        return hr;
    if (items.empty())
        return S_FALSE;
    bool analog = true;
    for (const KsItem& item : items) {
        KSDATARANGE r;
        memcpy(&r, item.data, sizeof r);
        pin->majorTypes.push_back(r.MajorFormat);
        pin->subTypes.push_back(r.SubFormat);
        pin->ranges.emplace_back(item.data, item.data + item.size);
        analog = analog && IsAnalog(r.MajorFormat);
    }
    pin->connects = analog;

    // Mediums, category and name are optional answers of a pin factory.
    KsBytes mediums;
    if (SUCCEEDED(KsPinGetVariable(ks, id, KSPROPERTY_PIN_MEDIUMS, &mediums)) &&
        SUCCEEDED(KsParseMultiple(mediums, sizeof(KSPIN_MEDIUM), false, &items))) {
        for (const KsItem& item : items) {
            KSPIN_MEDIUM m;
            memcpy(&m, item.data, sizeof m);
            pin->mediums.push_back(m);
        }
    }
    GUID category = GUID_NULL;
    if (SUCCEEDED(KsPinGet(ks, id, KSPROPERTY_PIN_CATEGORY, &category, sizeof category)))
        pin->category = category;
    KsBytes name;
    if (SUCCEEDED(KsPinGetVariable(ks, id, KSPROPERTY_PIN_NAME, &name)) && name.size >= sizeof(WCHAR)) {
        const WCHAR* text = reinterpret_cast<const WCHAR*>(name.data.get());
        for (ULONG i = 0; i < name.size / sizeof(WCHAR) && text[i] != 0; i++)
            pin->name.push_back(text[i]);
    }
    if (pin->name.empty()) {
        for (const NamedGuid& n : kCategoryNames)
            if (*n.guid == pin->category)
                pin->name = n.name;
    }
    if (pin->name.empty())
        pin->name = Numbered(u"Pin ", id);
    return S_OK;
}

// The pins a registration lists, for a filter without kernel pins of its own.
HRESULT ReadRegisteredPins(const BYTE* data, ULONG size, std::vector<KsPinDesc>* pins) {
    if (size == 0)
        return S_OK;
    WpFilterData fd;
    HRESULT hr = WpDecodeFilterData(data, size, &fd);
    if (FAILED(hr))
        return hr;
    ULONG inputs = 0, outputs = 0;
    for (size_t i = 0; i < fd.pins.size(); i++) {
        const WpFilterDataPin& r = fd.pins[i];
        KsPinDesc pin;
        pin.index = (ULONG)i;
        pin.registered = true;
        pin.connects = true;
        pin.direction = (r.flags & REG_PINFLAG_B_OUTPUT) ? PINDIR_OUTPUT : PINDIR_INPUT;
        pin.crossbarIndex = pin.direction == PINDIR_OUTPUT ? outputs++ : inputs++;
        pin.category = r.category;
        pin.name.assign(r.name.begin(), r.name.end());
        for (const REGPINMEDIUM& m : r.mediums) {
            KSPIN_MEDIUM k = {};
            k.Set = m.clsMedium;
            k.Id = m.dw1;
            k.Flags = m.dw2;
            pin.mediums.push_back(k);
        }
        pin.majorTypes = r.majors;
        pin.subTypes = r.minors;
        pins->push_back(pin);
    }
    return S_OK;
}

// Crossbar pins take their name and media type from their physical connector.
void DescribeCrossbarPin(CKsObject* ks, KsPinDesc* pin) {
    KSPROPERTY_CROSSBAR_PININFO_S info = {};
    info.Direction = pin->direction == PINDIR_INPUT ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    info.Index = pin->crossbarIndex;
    if (FAILED(KsGetRecord(ks, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO, &info)))
        return;
    if (pin->name.empty()) {
        for (const NamedConnector& n : kConnectorNames)
            if (n.type == (long)info.PinType)
                pin->name = std::u16string(n.name) + (pin->direction == PINDIR_INPUT ? u" In" : u" Out");
    }
    if (pin->majorTypes.empty()) {
        pin->majorTypes.push_back(info.PinType < PhysConn_Audio_Tuner ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio);
        pin->subTypes.push_back(GUID_NULL);
    }
}

}  // namespace

CUnknown* CALLBACK CKsProxyFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CKsProxyFilter* f = new (std::nothrow) CKsProxyFilter(outer);
    if (f == nullptr && phr != nullptr)
        *phr = E_OUTOFMEMORY;
    return f;
}

CKsProxyFilter::CKsProxyFilter(LPUNKNOWN outer) : CBaseFilter(NAME("KS proxy"), outer, &m_lock, CLSID_Proxy) {}

CKsProxyFilter::~CKsProxyFilter() {
    for (CBasePin* p : m_pins)
        delete p;
    if (m_ks)
        m_ks->Release();
}

STDMETHODIMP CKsProxyFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IPersistPropertyBag)
        return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
    if (riid == IID_IKsPropertySet)
        return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    if (riid == IID_IKsControl)
        return GetInterface(static_cast<IKsControl*>(this), ppv);
    bool procAmp, decoder, crossbar;
    {
        CAutoLock lock(&m_lock);
        procAmp = m_procAmp;
        decoder = m_decoder;
        crossbar = m_crossbar;
    }
    if (riid == IID_IAMVideoProcAmp && procAmp)
        return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
    if (riid == IID_IAMAnalogVideoDecoder && decoder)
        return GetInterface(static_cast<IAMAnalogVideoDecoder*>(this), ppv);
    if (riid == IID_IAMCrossbar && crossbar)
        return GetInterface(static_cast<IAMCrossbar*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CKsProxyFilter::GetPinCount() {
    CAutoLock lock(&m_lock);
    return (int)m_pins.size();
}

CBasePin* CKsProxyFilter::GetPin(int n) {
    CAutoLock lock(&m_lock);
    return n >= 0 && (size_t)n < m_pins.size() ? m_pins[n] : nullptr;
}

STDMETHODIMP CKsProxyFilter::Pause() {
    CAutoLock lock(&m_lock);
    if (m_State == State_Running) {
        HRESULT hr = S_OK;
        for (CKsStreamPin* p : m_streams) {
            HRESULT r = p->IsConnected() ? p->PauseFromRun() : S_OK;
            if (FAILED(r) && SUCCEEDED(hr))
                hr = r;
        }
        m_State = State_Paused;
        return hr;
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP CKsProxyFilter::GetState(DWORD ms, FILTER_STATE* state) {
    HRESULT hr = CBaseFilter::GetState(ms, state);
    if (hr != S_OK || *state != State_Paused)
        return hr;
    CAutoLock lock(&m_lock);
    for (CKsStreamPin* p : m_streams)
        if (p->IsConnected())
            return VFW_S_CANT_CUE;
    return S_OK;
}

CKsObjectRef CKsProxyFilter::Ks() {
    CAutoLock lock(&m_lock);
    return CKsObjectRef(m_ks);
}

HRESULT CKsProxyFilter::ReadPins(CKsObject* ks, const BYTE* filterData, ULONG filterDataSize,
                                 std::vector<KsPinDesc>* pins) {
    ULONG count = 0;
    ULONG got = 0;
    HRESULT hr = KsPropertyRequest(ks, KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET, nullptr, 0, &count,
                                   sizeof count, &got);
    if (FAILED(hr))
        return hr;
    if (got < sizeof count || count > kMaxPinFactories)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    for (ULONG id = 0; id < count; id++) {
        KsPinDesc pin;
        hr = ReadKsPin(ks, id, &pin);
        if (FAILED(hr))
            return hr;
        if (hr == S_OK)
            pins->push_back(pin);
    }
    if (!pins->empty())
        return S_OK;
    hr = ReadRegisteredPins(filterData, filterDataSize, pins);
    if (FAILED(hr))
        return hr;
    if (m_crossbar)
        for (KsPinDesc& pin : *pins)
            DescribeCrossbarPin(ks, &pin);
    for (KsPinDesc& pin : *pins)
        if (pin.name.empty())
            pin.name = Numbered(pin.direction == PINDIR_INPUT ? u"Input " : u"Output ", pin.index);
    return S_OK;
}

HRESULT CKsProxyFilter::Bind(CKsObject* ks, const BYTE* filterData, ULONG filterDataSize) {
    if (ks == nullptr)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_ks != nullptr)
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    m_procAmp = KsServesSet(ks, PROPSETID_VIDCAP_VIDEOPROCAMP);
    m_decoder = KsServesSet(ks, PROPSETID_VIDCAP_VIDEODECODER);
    m_crossbar = KsServesSet(ks, PROPSETID_VIDCAP_CROSSBAR);
    std::vector<KsPinDesc> descs;
    std::vector<CBasePin*> pins;
    std::vector<CKsStreamPin*> streams;
    HRESULT hr = S_OK;
    try {
        hr = ReadPins(ks, filterData, filterDataSize, &descs);
        for (size_t i = 0; SUCCEEDED(hr) && i < descs.size(); i++) {
            const KsPinDesc& d = descs[i];
            CBasePin* p = nullptr;
            // Kernel output pins of data that is no analog signal stream samples.
            if (d.direction == PINDIR_OUTPUT && !d.connects && !d.registered) {
                CKsStreamPin* s = new (std::nothrow) CKsStreamPin(this, &m_lock, &hr, d);
                if (s != nullptr)
                    streams.push_back(s);
                p = s;
            } else {
                p = new (std::nothrow) CKsProxyPin(this, &m_lock, &hr, d);
            }
            if (p == nullptr)
                hr = E_OUTOFMEMORY;
            else
                pins.push_back(p);
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        for (CBasePin* p : pins)
            delete p;
        m_procAmp = m_decoder = m_crossbar = false;
        return hr;
    }
    m_pins.swap(pins);
    m_streams.swap(streams);
    ks->AddRef();
    m_ks = ks;
    IncrementPinVersion();
    return S_OK;
}

STDMETHODIMP CKsProxyFilter::Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data,
                                 DWORD dataSize) {
    CKsObjectRef ks = Ks();
    CKsObject* k = ks.Get();
    if (k == nullptr)
        return E_UNEXPECTED;
    HRESULT hr = KsPropertyRequest(k, set, id, KSPROPERTY_TYPE_SET, instance, instanceSize, data, dataSize, nullptr);
    return hr;
}

STDMETHODIMP CKsProxyFilter::Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data,
                                 DWORD dataSize, DWORD* returned) {
    CKsObjectRef ks = Ks();
    CKsObject* k = ks.Get();
    if (k == nullptr)
        return E_UNEXPECTED;
    ULONG got = 0;
    HRESULT hr = KsPropertyRequest(k, set, id, KSPROPERTY_TYPE_GET, instance, instanceSize, data, dataSize, &got);
    if (returned)
        *returned = got;
    return hr;
}

STDMETHODIMP CKsProxyFilter::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    CheckPointer(support, E_POINTER);
    *support = 0;
    CKsObjectRef ks = Ks();
    CKsObject* k = ks.Get();
    if (k == nullptr)
        return E_UNEXPECTED;
    ULONG access = 0;
    ULONG got = 0;
    HRESULT hr = KsPropertyRequest(k, set, id, KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0, &access, sizeof access, &got);
    if (IsSizeRefusal(hr)) {
        // The class driver holds basic-support requests to the item's minimum request size as
        // well, which the caller of QuerySupported cannot name: ask again with a request of room
        // enough for any item, its instance part zero.
        KsBytes room;
        hr = room.Allocate(kKsSupportQueryInstance);
        if (SUCCEEDED(hr))
            hr = KsPropertyRequest(k, set, id, KSPROPERTY_TYPE_BASICSUPPORT, room.data.get(), room.size, &access,
                                   sizeof access, &got);
    }
    if (FAILED(hr))
        return hr;
    if (got < sizeof access)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    *support = access & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
    return S_OK;
}

HRESULT CKsProxyFilter::PassThrough(ULONG code, void* request, ULONG requestSize, ULONG minRequestSize, void* data,
                                    ULONG dataSize, ULONG* returned) {
    if (returned)
        *returned = 0;
    CheckPointer(request, E_POINTER);
    if (requestSize < minRequestSize)
        return E_INVALIDARG;
    if (data == nullptr && dataSize > 0)
        return E_POINTER;
    CKsObjectRef ks = Ks();
    if (ks.Get() == nullptr)
        return E_UNEXPECTED;
    ULONG got = 0;
    HRESULT hr = ks.Get()->Ioctl(code, request, requestSize, data, dataSize, &got);
    if (returned)
        *returned = got;
    return hr;
}

STDMETHODIMP CKsProxyFilter::KsProperty(PKSPROPERTY property, ULONG propertySize, LPVOID data, ULONG dataSize,
                                        ULONG* returned) {
    return PassThrough(IOCTL_KS_PROPERTY, property, propertySize, sizeof(KSPROPERTY), data, dataSize, returned);
}

STDMETHODIMP CKsProxyFilter::KsMethod(PKSMETHOD method, ULONG methodSize, LPVOID data, ULONG dataSize,
                                      ULONG* returned) {
    return PassThrough(IOCTL_KS_METHOD, method, methodSize, sizeof(KSMETHOD), data, dataSize, returned);
}

STDMETHODIMP CKsProxyFilter::KsEvent(PKSEVENT event, ULONG eventSize, LPVOID data, ULONG dataSize, ULONG* returned) {
    // Without an event the data names the enabled event to disable.
    if (event == nullptr) {
        if (returned)
            *returned = 0;
        if (eventSize != 0)
            return E_INVALIDARG;
        return PassThrough(IOCTL_KS_DISABLE_EVENT, data, dataSize, sizeof(ULONG), nullptr, 0, returned);
    }
    return PassThrough(IOCTL_KS_ENABLE_EVENT, event, eventSize, sizeof(KSEVENT), data, dataSize, returned);
}

#include "proxy_stream.h"

#include <dvdmedia.h>
#include <evcode.h>
#include <string.h>

#include <new>

#include "ks_formats.h"
#include "proxy_pin.h"

namespace {

// Buffers when the kernel pin gives no framing.
constexpr ULONG kDefaultFrames = 4;
// How long the I/O thread waits for the kernel to give back the requests it still holds after the
// stop and their cancellation (those under a locked stream pointer) before it closes the kernel
// pin, which gives back every request it holds.
constexpr DWORD kStopGrace_ms = 10000;
// The I/O thread looks for free buffers this often while all of them are downstream, when the
// allocator does not tell it of their return.
constexpr DWORD kRetry_ms = 5;

bool SameType(const CMediaType& a, const AM_MEDIA_TYPE& b) {
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
           a.cbFormat == b.cbFormat && (a.cbFormat == 0 || memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

}  // namespace

// The allocator's release callback: it may come on any thread with the allocator's lock held, so
// it only sets an (auto-reset) event the I/O thread waits on, and only once the thread has asked
// for it: most releases come while the thread has every buffer it can queue.
class CFreedSamples final : public IMemAllocatorNotifyCallbackTemp {
public:
    static CFreedSamples* Create() {
        CFreedSamples* n = new (std::nothrow) CFreedSamples;
        if (n != nullptr && (n->m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr)) == nullptr) {
            delete n;
            n = nullptr;
        }
        return n;
    }
    HANDLE Event() const { return m_event; }
    // The next release sets the event.
    void Want() { InterlockedExchange(&m_wanted, 1); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        if (riid == IID_IUnknown || riid == IID_IMemAllocatorNotifyCallbackTemp) {
            *ppv = static_cast<IMemAllocatorNotifyCallbackTemp*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG ref = InterlockedDecrement(&m_ref);
        if (ref == 0)
            delete this;
        return (ULONG)ref;
    }
    STDMETHODIMP NotifyRelease() override {
        if (InterlockedExchange(&m_wanted, 0))
            SetEvent(m_event);
        return S_OK;
    }

private:
    CFreedSamples() = default;
    ~CFreedSamples() {
        if (m_event)
            CloseHandle(m_event);
    }
    LONG m_ref = 1;
    HANDLE m_event = nullptr;
    volatile LONG m_wanted = 0;
};

// One read request: a sample and its stream header (with room for any extended header).
struct CKsStreamPin::Slot {
    IMediaSample* sample = nullptr;
    alignas(8) BYTE header[sizeof(KSSTREAM_HEADER) + sizeof(KS_VBI_FRAME_INFO)] = {};
    OVERLAPPED ov = {};
    bool pending = false;
};

CKsStreamPin::CKsStreamPin(CKsProxyFilter* filter, CCritSec* lock, HRESULT* phr, const KsPinDesc& desc)
    : CBaseOutputPin(NAME("KS proxy stream pin"), filter, lock, phr, (LPCWSTR)desc.name.c_str()),
      m_filter(filter),
      m_desc(desc) {
    m_preferred.InitMediaType();
    m_suggested.cBuffers = m_suggested.cbBuffer = m_suggested.cbAlign = m_suggested.cbPrefix = -1;
    m_quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_quit == nullptr && phr != nullptr && SUCCEEDED(*phr))
        *phr = E_OUTOFMEMORY;
}

CKsStreamPin::~CKsStreamPin() {
    UnwatchFreeBuffers();
    if (m_freed)
        m_freed->Release();
    if (m_ks)
        m_ks->Release();
    if (m_quit)
        CloseHandle(m_quit);
}

STDMETHODIMP CKsStreamPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IAMStreamConfig)
        return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IAMBufferNegotiation)
        return GetInterface(static_cast<IAMBufferNegotiation*>(this), ppv);
    if (riid == IID_IAMDroppedFrames)
        return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
    if (riid == IID_IKsPropertySet)
        return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

CKsObjectRef CKsStreamPin::FilterObject() { return m_filter->KsObject(); }

std::vector<std::vector<BYTE>> CKsStreamPin::Ranges() {
    // Asked each time: a driver's ranges may follow its input.
    CKsObjectRef ks = FilterObject();
    KsBytes answer;
    std::vector<KsItem> items;
    if (ks.Get() == nullptr || FAILED(KsPinGetVariable(ks.Get(), m_desc.index, KSPROPERTY_PIN_DATARANGES, &answer)) ||
        FAILED(KsParseMultiple(answer, sizeof(KSDATARANGE), true, &items)))
        return m_desc.ranges;
    std::vector<std::vector<BYTE>> ranges;
    for (const KsItem& item : items)
        ranges.emplace_back(item.data, item.data + item.size);
    return ranges;
}

HRESULT CKsStreamPin::Intersect(const CMediaType& mt, KsBytes* format) {
    CKsObjectRef ks = FilterObject();
    if (ks.Get() == nullptr)
        return E_UNEXPECTED;
    HRESULT refusal = VFW_E_TYPE_NOT_ACCEPTED;
    for (const std::vector<BYTE>& range : Ranges()) {
        KsBytes mine;
        if (FAILED(KsIntersectionRange(mt, range.data(), (ULONG)range.size(), &mine)))
            continue;
        // KSP_PIN, then one range in a KSMULTIPLE_ITEM.
        KsBytes request;
        ULONG size = sizeof(KSMULTIPLE_ITEM) + mine.size;
        HRESULT hr = request.Allocate(sizeof(ULONG) * 2 + size);
        if (FAILED(hr))
            return hr;
        BYTE* at = request.data.get();
        ULONG pin[2] = {m_desc.index, 0};
        memcpy(at, pin, sizeof pin);
        KSMULTIPLE_ITEM head = {size, 1};
        memcpy(at + sizeof pin, &head, sizeof head);
        memcpy(at + sizeof pin + sizeof head, mine.data.get(), mine.size);
        hr = KsGetVariable(ks.Get(), KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, request.data.get(), request.size,
                           format);
        if (SUCCEEDED(hr))
            return hr;
        refusal = hr;
    }
    return refusal;
}

HRESULT CKsStreamPin::CheckMediaType(const CMediaType* mt) {
    CheckPointer(mt, E_POINTER);
    if (m_preferred.majortype != GUID_NULL && !SameType(m_preferred, *mt))
        return VFW_E_TYPE_NOT_ACCEPTED;
    KsBytes format;
    return SUCCEEDED(Intersect(*mt, &format)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CKsStreamPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0)
        return E_INVALIDARG;
    if (m_preferred.majortype != GUID_NULL) {
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *mt = m_preferred;
        return S_OK;
    }
    std::vector<std::vector<BYTE>> ranges = Ranges();
    if ((size_t)position >= ranges.size())
        return VFW_S_NO_MORE_ITEMS;
    const std::vector<BYTE>& r = ranges[position];
    return KsRangeMediaType(r.data(), (ULONG)r.size(), mt, nullptr);
}

HRESULT CKsStreamPin::CompleteConnect(IPin* peer) {
    KsBytes format;
    HRESULT hr = Intersect(m_mt, &format);
    if (FAILED(hr))
        return hr;
    CKsObjectRef ks = FilterObject();
    if (ks.Get() == nullptr)
        return E_UNEXPECTED;
    KsBytes connect;
    hr = connect.Allocate(sizeof(KSPIN_CONNECT) + format.size);
    if (FAILED(hr))
        return hr;
    auto* c = reinterpret_cast<KSPIN_CONNECT*>(connect.data.get());
    c->Interface.Set = KSINTERFACESETID_Standard;
    c->Medium.Set = KSMEDIUMSETID_Standard;
    c->PinId = m_desc.index;
    c->Priority.PriorityClass = KSPRIORITY_NORMAL;
    c->Priority.PrioritySubClass = 1;
    memcpy(c + 1, format.data.get(), format.size);
    CKsStreamObject* pin = nullptr;
    hr = ks.Get()->CreatePin(c, &pin);
    if (FAILED(hr))
        return hr;
    // The connection type is the format the kernel pin was made with.
    CMediaType made;
    if (SUCCEEDED(KsFormatMediaType(format.data.get(), format.size, &made)))
        m_mt = made;
    KSALLOCATOR_FRAMING_EX framing = {};
    m_framingFrames = m_framingSize = 0;
    if (SUCCEEDED(KsPropertyRequest(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
                                    KSPROPERTY_TYPE_GET, nullptr, 0, &framing, sizeof framing, nullptr)) &&
        framing.CountItems >= 1) {
        m_framingFrames = framing.FramingItem[0].Frames;
        m_framingSize = framing.FramingItem[0].FramingRange.Range.MaxFrameSize;
    }
    m_headerSize = KsStreamHeaderSize(m_mt);
    {
        CAutoLock lock(&m_ioLock);
        m_ks = pin;
        m_format.data.swap(format.data);
        m_format.size = format.size;
    }
    hr = CBaseOutputPin::CompleteConnect(peer);
    if (FAILED(hr))
        BreakConnect();
    return hr;
}

HRESULT CKsStreamPin::BreakConnect() {
    CKsStreamObject* pin;
    {
        CAutoLock lock(&m_ioLock);
        pin = m_ks;
        m_ks = nullptr;
    }
    if (pin) {
        pin->Close();
        pin->Release();
    }
    memset(&m_actual, 0, sizeof m_actual);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CKsStreamPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES want = *request;
    LONG sample = (LONG)m_mt.GetSampleSize();
    LONG size = (LONG)m_framingSize > sample ? (LONG)m_framingSize : sample;
    if (size <= 0)
        size = 1;
    want.cbBuffer = want.cbBuffer > size ? want.cbBuffer : size;
    LONG frames = m_framingFrames ? (LONG)m_framingFrames : (LONG)kDefaultFrames;
    want.cBuffers = want.cBuffers > frames ? want.cBuffers : frames;
    if (want.cbAlign <= 0)
        want.cbAlign = 1;
    // The application's suggestion decides what it names.
    if (m_suggested.cBuffers > 0)
        want.cBuffers = m_suggested.cBuffers;
    if (m_suggested.cbBuffer > 0)
        want.cbBuffer = m_suggested.cbBuffer > sample ? m_suggested.cbBuffer : sample;
    if (m_suggested.cbAlign > 0)
        want.cbAlign = m_suggested.cbAlign;
    if (m_suggested.cbPrefix >= 0)
        want.cbPrefix = m_suggested.cbPrefix;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cbBuffer < sample || actual.cBuffers < 1)
        return E_FAIL;
    m_actual = actual;
    return S_OK;
}

HRESULT CKsStreamPin::SetKsState(KSSTATE state) {
    CAutoLock lock(&m_ioLock);
    if (m_ks == nullptr)
        return VFW_E_NOT_CONNECTED;
    return KsPropertyRequest(m_ks, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, nullptr, 0,
                             &state, sizeof state, nullptr);
}

HRESULT CKsStreamPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    {
        // The graph's clock and the kernel's time are the process's one time base: the pin is
        // told whether the graph has a clock its times are to follow.
        CAutoLock lock(&m_ioLock);
        IReferenceClock* clock = nullptr;
        m_filter->GetSyncSource(&clock);
        HANDLE master = clock ? (HANDLE)clock : nullptr;
        if (m_ks)
            KsPropertyRequest(m_ks, KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, KSPROPERTY_TYPE_SET, nullptr, 0,
                              &master, sizeof master, nullptr);
        if (clock)
            clock->Release();
    }
    hr = SetKsState(KSSTATE_PAUSE);
    if (FAILED(hr)) {
        SetKsState(KSSTATE_STOP);
        CBaseOutputPin::Inactive();
        return hr;
    }
    ResetEvent(m_quit);
    InterlockedExchange(&m_stopping, 0);
    m_failed = false;
    m_firstRun = true;
    WatchFreeBuffers();
    m_thread = CreateThread(nullptr, 0, IoThread, this, 0, nullptr);
    if (m_thread == nullptr) {
        UnwatchFreeBuffers();
        SetKsState(KSSTATE_STOP);
        CBaseOutputPin::Inactive();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CKsStreamPin::Run(REFERENCE_TIME start) {
    // The kernel's stream time starts at 0 as the pin first runs and holds while it pauses; the
    // graph's stream time at a run is the clock's time less the run's start, a little before it
    // (the graph starts each run, a resume too, a little ahead). So the offset is found afresh
    // at every run from what the kernel has run so far.
    if (m_firstRun) {
        m_firstRun = false;
        m_kernelRan = 0;
    }
    REFERENCE_TIME now = 0;
    if (ClockTime(&now)) {
        m_offset = now - start - m_kernelRan;
        m_runFrom = now;
    } else {
        m_offset = 0;
        m_runFrom = 0;
    }
    return SetKsState(KSSTATE_RUN);
}

HRESULT CKsStreamPin::PauseFromRun() {
    HRESULT hr = SetKsState(KSSTATE_PAUSE);
    REFERENCE_TIME now = 0;
    if (m_runFrom && ClockTime(&now))
        m_kernelRan += now - m_runFrom;
    return hr;
}

bool CKsStreamPin::ClockTime(REFERENCE_TIME* now) {
    IReferenceClock* clock = nullptr;
    if (FAILED(m_filter->GetSyncSource(&clock)) || !clock)
        return false;
    const bool ok = SUCCEEDED(clock->GetTime(now));
    clock->Release();
    return ok;
}

HRESULT CKsStreamPin::Inactive() {
    InterlockedExchange(&m_stopping, 1);
    SetEvent(m_quit);
    // The kernel gives back what it holds, and what its driver keeps past the stop is cancelled;
    // the allocator's decommit frees a wait for a buffer.
    HRESULT hr = SetKsState(KSSTATE_STOP);
    {
        CAutoLock lock(&m_ioLock);
        if (m_ks)
            m_ks->Cancel();
    }
    HRESULT hrBase = CBaseOutputPin::Inactive();
    if (m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    UnwatchFreeBuffers();
    return FAILED(hr) && hr != VFW_E_NOT_CONNECTED ? hr : hrBase;
}

void CKsStreamPin::WatchFreeBuffers() {
    if (m_freed == nullptr)
        m_freed = CFreedSamples::Create();
    IMemAllocatorCallbackTemp* callback = nullptr;
    if (m_freed == nullptr || m_pAllocator == nullptr ||
        FAILED(m_pAllocator->QueryInterface(IID_IMemAllocatorCallbackTemp, (void**)&callback)))
        return;
    // Cleared before the allocator can set it: a set is never lost, at most one is spare.
    ResetEvent(m_freed->Event());
    if (FAILED(callback->SetNotify(m_freed))) {
        callback->Release();
        return;
    }
    m_watched = callback;
}

// The allocator holds the callback: cleared at the stop, so nothing of the pin outlives it there.
void CKsStreamPin::UnwatchFreeBuffers() {
    if (m_watched == nullptr)
        return;
    m_watched->SetNotify(nullptr);
    m_watched->Release();
    m_watched = nullptr;
}

DWORD WINAPI CKsStreamPin::IoThread(LPVOID self) {
    static_cast<CKsStreamPin*>(self)->Stream();
    return 0;
}

// Fills `slots` up to the allocator's count with pending reads; false when no buffer came (all
// downstream, or the allocator decommitted).
bool CKsStreamPin::Queue(std::deque<Slot*>* slots, std::vector<Slot*>* spare, bool wait) {
    bool any = false;
    while (!m_failed && (LONG)slots->size() < m_actual.cBuffers && !Stopping()) {
        // A slot (its event made once) from those the thread has used before.
        Slot* slot = nullptr;
        if (!spare->empty()) {
            slot = spare->back();
            spare->pop_back();
        } else {
            slot = new (std::nothrow) Slot;
            if (slot != nullptr && (slot->ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr)) == nullptr) {
                delete slot;
                slot = nullptr;
            }
            if (slot == nullptr)
                break;
        }
        IMediaSample* sample = nullptr;
        BYTE* data = nullptr;
        DWORD flags = wait && slots->empty() ? 0 : AM_GBF_NOWAIT;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, flags)) || sample == nullptr ||
            FAILED(sample->GetPointer(&data))) {
            if (sample)
                sample->Release();
            spare->push_back(slot);
            break;
        }
        memset(slot->header, 0, sizeof slot->header);
        HANDLE event = slot->ov.hEvent;
        memset(&slot->ov, 0, sizeof slot->ov);
        slot->ov.hEvent = event;
        slot->sample = sample;
        auto* h = reinterpret_cast<PKSSTREAM_HEADER>(slot->header);
        h->Size = m_headerSize;
        h->FrameExtent = (ULONG)sample->GetSize();
        h->Data = data;
        HRESULT hr = E_UNEXPECTED;
        {
            CAutoLock lock(&m_ioLock);
            if (m_ks)
                hr = m_ks->BeginRead(slot->header, m_headerSize, &slot->ov);
        }
        if (FAILED(hr)) {
            sample->Release();
            slot->sample = nullptr;
            spare->push_back(slot);
            // A pin that takes no more reads while the graph streams (its device gone) ends the
            // stream: the graph hears of it once.
            if (hr != HRESULT_FROM_WIN32(ERROR_BAD_COMMAND) && !m_failed) {
                m_failed = true;
                m_filter->NotifyEvent(EC_ERRORABORT, hr, 0);
            }
            break;
        }
        slot->pending = hr == S_FALSE;
        if (!slot->pending)
            SetEvent(slot->ov.hEvent);
        slots->push_back(slot);
        any = true;
    }
    return any;
}

void CKsStreamPin::Deliver(Slot* slot) {
    auto* h = reinterpret_cast<PKSSTREAM_HEADER>(slot->header);
    IMediaSample* s = slot->sample;
    if (h->DataUsed == 0 || h->DataUsed > (ULONG)s->GetSize())
        return;  // given back empty (a stop) or answered past the buffer
    s->SetActualDataLength((long)h->DataUsed);
    s->SetDiscontinuity((h->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0);
    s->SetSyncPoint(TRUE);
    if (h->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) {
        REFERENCE_TIME start = h->PresentationTime.Time + m_offset.load();
        REFERENCE_TIME stop = start + ((h->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID) ? h->Duration : 1);
        s->SetTime(&start, &stop);
    } else {
        s->SetTime(nullptr, nullptr);
    }
    // The field flags of a video frame (KS_VIDEO_FLAG_* are the AM_VIDEO_FLAG_* bits).
    if (m_headerSize >= sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO) &&
        (m_mt.formattype == FORMAT_VideoInfo || m_mt.formattype == FORMAT_VideoInfo2)) {
        auto* info = reinterpret_cast<const KS_FRAME_INFO*>(h + 1);
        IMediaSample2* s2 = nullptr;
        if (info->ExtendedHeaderSize >= sizeof(KS_FRAME_INFO) &&
            SUCCEEDED(s->QueryInterface(IID_IMediaSample2, (void**)&s2))) {
            AM_SAMPLE2_PROPERTIES props = {};
            if (SUCCEEDED(s2->GetProperties(sizeof props, (BYTE*)&props))) {
                props.dwTypeSpecificFlags = info->dwFrameFlags;
                s2->SetProperties(sizeof props, (const BYTE*)&props);
            }
            s2->Release();
        }
    }
    HRESULT hr = CBaseOutputPin::Deliver(s);
    if (FAILED(hr))
        DbgLog((LOG_ERROR, 1, TEXT("ksproxy: delivery refused (%08lx)"), hr));
}

void CKsStreamPin::Stream() {
    std::deque<Slot*> slots;
    std::vector<Slot*> spare;
    const HANDLE freed = m_watched ? m_freed->Event() : nullptr;
    for (;;) {
        bool quitting = Stopping();
        if (!quitting)
            Queue(&slots, &spare, true);
        if (slots.empty()) {
            if (quitting)
                break;
            // Every buffer is downstream: look again soon, or stop; after a failure, only stop.
            WaitForSingleObject(m_quit, m_failed ? INFINITE : kRetry_ms);
            continue;
        }
        Slot* front = slots.front();
        // The front request's completion, the stop, and while buffers are downstream their return.
        HANDLE wait[3] = {front->ov.hEvent, m_quit, freed};
        const bool short_of_buffers = (LONG)slots.size() < m_actual.cBuffers;
        DWORD w;
        if (quitting)
            w = WaitForSingleObject(front->ov.hEvent, kStopGrace_ms);
        else if (!short_of_buffers)
            w = WaitForMultipleObjects(2, wait, FALSE, INFINITE);
        else if (freed) {
            // Told of the next release; a buffer that came back before that is taken now.
            m_freed->Want();
            if (Queue(&slots, &spare, false))
                continue;
            w = WaitForMultipleObjects(3, wait, FALSE, INFINITE);
        } else
            w = WaitForSingleObject(front->ov.hEvent, kRetry_ms);
        if (w == WAIT_TIMEOUT && quitting) {
            // The kernel holds requests past the stop: closing the pin gives them back.
            CAutoLock lock(&m_ioLock);
            if (m_ks)
                m_ks->Close();
            continue;
        }
        if (w != WAIT_OBJECT_0)
            continue;
        slots.pop_front();
        ULONG got = 0;
        HRESULT hr = S_OK;
        if (front->pending) {
            CAutoLock lock(&m_ioLock);
            hr = m_ks ? m_ks->EndRead(&front->ov, &got) : E_UNEXPECTED;
        }
        if (SUCCEEDED(hr) && !quitting)
            Deliver(front);
        front->sample->Release();
        front->sample = nullptr;
        spare.push_back(front);
    }
    for (Slot* slot : spare) {
        CloseHandle(slot->ov.hEvent);
        delete slot;
    }
}

STDMETHODIMP CKsStreamPin::SetFormat(AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (!m_pFilter->IsStopped())
        return VFW_E_NOT_STOPPED;
    CMediaType mt(*pmt);
    KsBytes format;
    HRESULT hr = Intersect(mt, &format);
    if (FAILED(hr))
        return hr;
    // The kernel's answer completes the type (its sample size, for one).
    CMediaType made;
    if (SUCCEEDED(KsFormatMediaType(format.data.get(), format.size, &made)))
        mt = made;
    m_preferred = mt;
    if (IsConnected() && !SameType(m_mt, mt)) {
        hr = m_filter->ReconnectPin(this, &mt);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

STDMETHODIMP CKsStreamPin::GetFormat(AM_MEDIA_TYPE** ppmt) {
    CheckPointer(ppmt, E_POINTER);
    CAutoLock lock(m_pLock);
    CMediaType mt;
    if (IsConnected())
        mt = m_mt;
    else if (m_preferred.majortype != GUID_NULL)
        mt = m_preferred;
    else if (FAILED(GetMediaType(0, &mt)))
        return VFW_E_NOT_CONNECTED;
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CKsStreamPin::GetNumberOfCapabilities(int* count, int* size) {
    CheckPointer(count, E_POINTER);
    CheckPointer(size, E_POINTER);
    std::vector<std::vector<BYTE>> ranges = Ranges();
    *count = (int)ranges.size();
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    for (const std::vector<BYTE>& r : ranges) {
        KSDATARANGE head;
        if (r.size() >= sizeof head) {
            memcpy(&head, r.data(), sizeof head);
            if (head.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
                *size = sizeof(AUDIO_STREAM_CONFIG_CAPS);
        }
    }
    return S_OK;
}

STDMETHODIMP CKsStreamPin::GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) {
    CheckPointer(ppmt, E_POINTER);
    CheckPointer(caps, E_POINTER);
    *ppmt = nullptr;
    if (index < 0)
        return E_INVALIDARG;
    std::vector<std::vector<BYTE>> ranges = Ranges();
    if ((size_t)index >= ranges.size())
        return S_FALSE;
    const std::vector<BYTE>& r = ranges[index];
    CMediaType mt;
    VIDEO_STREAM_CONFIG_CAPS video;
    HRESULT hr = KsRangeMediaType(r.data(), (ULONG)r.size(), &mt, &video);
    if (FAILED(hr))
        return hr;
    if (mt.formattype == FORMAT_WaveFormatEx) {
        KSDATARANGE_AUDIO a;
        memcpy(&a, r.data(), sizeof a);
        AUDIO_STREAM_CONFIG_CAPS audio = {};
        audio.guid = MEDIATYPE_Audio;
        audio.MinimumChannels = 1;
        audio.MaximumChannels = a.MaximumChannels;
        audio.ChannelsGranularity = 1;
        audio.MinimumBitsPerSample = a.MinimumBitsPerSample;
        audio.MaximumBitsPerSample = a.MaximumBitsPerSample;
        audio.BitsPerSampleGranularity = 8;
        audio.MinimumSampleFrequency = a.MinimumSampleFrequency;
        audio.MaximumSampleFrequency = a.MaximumSampleFrequency;
        audio.SampleFrequencyGranularity = 1;
        memcpy(caps, &audio, sizeof audio);
    } else {
        memcpy(caps, &video, sizeof video);
    }
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CKsStreamPin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* props) {
    CheckPointer(props, E_POINTER);
    CAutoLock lock(m_pLock);
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    m_suggested = *props;
    return S_OK;
}

STDMETHODIMP CKsStreamPin::GetAllocatorProperties(ALLOCATOR_PROPERTIES* props) {
    CheckPointer(props, E_POINTER);
    CAutoLock lock(m_pLock);
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    *props = m_actual;
    return S_OK;
}

HRESULT CKsStreamPin::DroppedFrames(KSPROPERTY_DROPPEDFRAMES_CURRENT_S* counts) {
    CAutoLock lock(&m_ioLock);
    if (m_ks == nullptr)
        return VFW_E_NOT_CONNECTED;
    memset(counts, 0, sizeof *counts);
    return KsGetRecord(m_ks, PROPSETID_VIDCAP_DROPPEDFRAMES, KSPROPERTY_DROPPEDFRAMES_CURRENT, counts);
}

STDMETHODIMP CKsStreamPin::GetNumDropped(long* dropped) {
    CheckPointer(dropped, E_POINTER);
    KSPROPERTY_DROPPEDFRAMES_CURRENT_S c;
    HRESULT hr = DroppedFrames(&c);
    if (SUCCEEDED(hr))
        *dropped = (long)c.DropCount;
    return hr;
}

STDMETHODIMP CKsStreamPin::GetNumNotDropped(long* notDropped) {
    CheckPointer(notDropped, E_POINTER);
    KSPROPERTY_DROPPEDFRAMES_CURRENT_S c;
    HRESULT hr = DroppedFrames(&c);
    if (SUCCEEDED(hr))
        *notDropped = (long)(c.PictureNumber - c.DropCount);
    return hr;
}

STDMETHODIMP CKsStreamPin::GetDroppedInfo(long, long* frames, long* copied) {
    CheckPointer(frames, E_POINTER);
    CheckPointer(copied, E_POINTER);
    *copied = 0;
    return E_NOTIMPL;  // the kernel pin counts drops; it does not list them
}

STDMETHODIMP CKsStreamPin::GetAverageFrameSize(long* size) {
    CheckPointer(size, E_POINTER);
    KSPROPERTY_DROPPEDFRAMES_CURRENT_S c;
    HRESULT hr = DroppedFrames(&c);
    if (SUCCEEDED(hr))
        *size = (long)c.AverageFrameSize;
    return hr;
}

STDMETHODIMP CKsStreamPin::Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data,
                               DWORD dataSize) {
    if (set == AMPROPSETID_Pin)
        return E_PROP_ID_UNSUPPORTED;
    CAutoLock lock(&m_ioLock);
    if (m_ks == nullptr)
        return VFW_E_NOT_CONNECTED;
    return KsPropertyRequest(m_ks, set, id, KSPROPERTY_TYPE_SET, instance, instanceSize, data, dataSize, nullptr);
}

STDMETHODIMP CKsStreamPin::Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceSize, LPVOID data, DWORD dataSize,
                               DWORD* returned) {
    if (set == AMPROPSETID_Pin)
        return KsPinSetGet(m_desc, set, id, data, dataSize, returned);
    CAutoLock lock(&m_ioLock);
    if (m_ks == nullptr)
        return VFW_E_NOT_CONNECTED;
    ULONG got = 0;
    HRESULT hr = KsPropertyRequest(m_ks, set, id, KSPROPERTY_TYPE_GET, instance, instanceSize, data, dataSize, &got);
    if (returned)
        *returned = got;
    return hr;
}

STDMETHODIMP CKsStreamPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (set == AMPROPSETID_Pin)
        return KsPinSetSupport(set, id, support);
    CheckPointer(support, E_POINTER);
    *support = 0;
    CAutoLock lock(&m_ioLock);
    if (m_ks == nullptr)
        return VFW_E_NOT_CONNECTED;
    ULONG access = 0, got = 0;
    HRESULT hr =
        KsPropertyRequest(m_ks, set, id, KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0, &access, sizeof access, &got);
    if (SUCCEEDED(hr))
        *support = access & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
    return hr;
}

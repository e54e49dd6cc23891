// The filter graph manager: the filters of a graph, their connections (direct and through
// registered filters by merit), the graph's state changes in downstream-first order, its
// reference clock and the event queue the application reads.
#include "quartz.h"
#include "graphaudio.h"
#include "sourcesel.h"
#include <filterdata.h>
#include <algorithm>
#include <deque>
#include <functional>
#include <set>

namespace {

// Limits the recursion of ConnectVia and RenderPin, where depth counts the registered filters
// already inserted. Depths 0 to 3 may each insert one, so a chain has at most four. At depth 4
// just a direct connection, or a renderer already in the graph, is tried.
const int kMaxConnectDepth = 4;

// Takes the pointer by reference so that it is NULL afterwards, which makes a second call on the
// same variable harmless.
template <class T>
void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = NULL;
    }
}

// Returns the pins of one direction, each with a reference that the caller gives back through
// ReleaseAll. A filter whose pins cannot be enumerated looks the same as one without such pins:
// the vector is empty.
std::vector<IPin*> Pins(IBaseFilter* f, PIN_DIRECTION dir) {
    std::vector<IPin*> pins;
    IEnumPins* e = NULL;
    if (FAILED(f->EnumPins(&e)) || e == NULL)
        return pins;
    IPin* p = NULL;
    while (e->Next(1, &p, NULL) == S_OK) {
        PIN_DIRECTION d;
        // The reference from Next either moves into the vector or is dropped here, so no extra
        // AddRef is needed.
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir)
            pins.push_back(p);
        else
            p->Release();
    }
    e->Release();
    return pins;
}

// Counterpart of Pins. Clearing the vector keeps the released pointers from being used again.
void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* p : pins)
        p->Release();
    pins.clear();
}

// The caller has to release the result. NULL means that the pin could not describe itself or named
// no filter.
IBaseFilter* PinFilter(IPin* pin) {
    PIN_INFO info;
    if (FAILED(pin->QueryPinInfo(&info)))
        return NULL;
    return info.pFilter;  // with a reference
}

// ConnectedTo hands out a reference to the peer, which has to be dropped even though just the yes
// or no is wanted.
bool IsConnected(IPin* pin) {
    IPin* peer = NULL;
    if (pin->ConnectedTo(&peer) == S_OK && peer) {
        peer->Release();
        return true;
    }
    return false;
}

// The media types an output pin offers, as major/subtype pairs (for matching registered pins).
std::vector<std::pair<GUID, GUID>> OfferedTypes(IPin* pin) {
    std::vector<std::pair<GUID, GUID>> types;
    IEnumMediaTypes* e = NULL;
    if (FAILED(pin->EnumMediaTypes(&e)) || e == NULL)
        return types;
    AM_MEDIA_TYPE* mt = NULL;
    while (e->Next(1, &mt, NULL) == S_OK && mt) {
        // The two GUIDs are copied before DeleteMediaType frees the structure. The pointer is then
        // set to NULL so that the loop test cannot see the freed block.
        types.push_back({mt->majortype, mt->subtype});
        DeleteMediaType(mt);
        mt = NULL;
    }
    e->Release();
    return types;
}

// GUID_NULL on either side is a wildcard. A pin registered for a major type with a GUID_NULL
// subtype thus takes each subtype of that major type.
bool GuidMatch(const GUID& a, const GUID& b) { return a == GUID_NULL || b == GUID_NULL || a == b; }

// Whether a registered filter has an input pin taking one of `offered` (none offered: any).
bool AcceptsInput(const WpFilterData& fd, const std::vector<std::pair<GUID, GUID>>& offered) {
    for (const WpFilterDataPin& p : fd.pins) {
        if (p.flags & REG_PINFLAG_B_OUTPUT)
            continue;
        if (offered.empty())
            return true;
        // majors[i] and minors[i] form one registered type, and both must match the same offered
        // pair. A major type from one offer and a subtype from another do not add up to a match.
        for (size_t i = 0; i < p.majors.size(); i++)
            for (const auto& o : offered)
                if (GuidMatch(p.majors[i], o.first) && GuidMatch(p.minors[i], o.second))
                    return true;
    }
    return false;
}

// One entry of the event queue. What the parameters mean depends on the code; the queue passes
// them on without freeing them.
struct Event {
    long code;
    LONG_PTR p1, p2;
};

typedef CSnapshotEnum<IEnumFilters, IBaseFilter, &IID_IEnumFilters> CEnumFilters;

// Owns the filters and drives them under two locks. m_lock covers the filters, connections and
// state; m_eventLock covers the event queue and the completion counts. ResetCompletion takes
// m_eventLock with m_lock already held, so nothing under m_eventLock may take m_lock. Notify takes
// m_eventLock alone, which lets a streaming thread report an event while another thread holds
// m_lock and waits for that filter to stop. PauseLocked, StopLocked and SetSyncSourceLocked expect
// the caller to hold m_lock; it is recursive, so public methods may call one another.
class CFilterGraph : public CUnknown,
                     public IFilterGraph2,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaEventSink,
                     public IMediaFilter,
                     public IMediaSeeking,
                     public IAMGraphStreams {
public:
    explicit CFilterGraph(LPUNKNOWN pUnk)
        : CUnknown(NAME("Filter graph"), pUnk), m_basicAudio(GetOwner(), static_cast<IFilterGraph2*>(this)) {
        // Both events are manual-reset and start unsignalled. They stay signalled until
        // ResetEvent, so a wait does not use up the signal.
        m_eventHandle = CreateEventA(NULL, TRUE, FALSE, NULL);
        m_completeHandle = CreateEventA(NULL, TRUE, FALSE, NULL);
    }
    ~CFilterGraph() {
        // Torn down while running: stop the streaming threads before the filters go.
        Stop();
        // RemoveFilter takes the entry off the list, which is what ends this loop. It also
        // disconnects the filter and drops the graph's reference.
        while (!m_filters.empty())
            RemoveFilter(m_filters.back().filter);
        // A clock that came from a filter is gone by now through RemoveFilter; this releases a
        // system clock or one the application set.
        SafeRelease(m_clock);
        CloseHandle(m_eventHandle);
        CloseHandle(m_completeHandle);
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The video interfaces are not implemented by this class. The query goes on to a helper
        // that gets the outer object and the graph.
        if (riid == IID_IBasicVideo || riid == IID_IBasicVideo2 || riid == IID_IVideoWindow)
            return QueryGraphVideoControl(GetOwner(), static_cast<IFilterGraph2*>(this), riid, ppv);
        // IFilterGraph2 derives from IGraphBuilder, which derives from IFilterGraph, so one
        // pointer serves all three.
        if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder || riid == IID_IFilterGraph2)
            return GetInterface(static_cast<IFilterGraph2*>(this), ppv);
        if (riid == IID_IMediaControl)
            return GetInterface(static_cast<IMediaControl*>(this), ppv);
        if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
            return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
        if (riid == IID_IMediaEventSink)
            return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
        if (riid == IID_IMediaFilter || riid == IID_IPersist)
            return GetInterface(static_cast<IMediaFilter*>(this), ppv);
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        // The audio control is a member built with the graph's owner, so it lives exactly as long
        // as the graph does.
        if (riid == IID_IBasicAudio)
            return GetInterface(static_cast<IBasicAudio*>(&m_basicAudio), ppv);
        if (riid == IID_IAMGraphStreams)
            return GetInterface(static_cast<IAMGraphStreams*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // ---- IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
        CheckPointer(pFilter, E_POINTER);
        CAutoLock l(&m_lock);
        if (Find(pFilter) >= 0)
            return VFW_E_DUPLICATE_NAME;  // the same filter twice would join twice
        // A NULL or empty name becomes "Filter", so each entry has a name that FindFilterByName
        // can look up.
        std::u16string base = pName && pName[0] ? std::u16string((const char16_t*)pName) : u"Filter";
        std::u16string name = base;
        HRESULT result = S_OK;
        // The plain name is tested first, then numbered ones. With "Decoder" and "Decoder 0001"
        // taken, the loop builds "Decoder 0001", finds it taken, builds "Decoder 0002" and ends
        // with VFW_S_DUPLICATE_NAME. After 9999 attempts the filter is refused.
        for (int n = 1; NameTaken(name); n++) {
            if (n > 9999)
                return VFW_E_DUPLICATE_NAME;
            char suffix[16];
            snprintf(suffix, sizeof suffix, " %04d", n);
            name = base;
            for (const char* s = suffix; *s; s++)
                name.push_back((char16_t)*s);
            result = VFW_S_DUPLICATE_NAME;
        }
        // Joining comes before the list is changed, so a filter that refuses leaves the graph as
        // it was.
        HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph2*>(this), (LPCWSTR)name.c_str());
        if (FAILED(hr))
            return hr;
        // This is the graph's own reference, given back by RemoveFilter. The caller keeps its own.
        pFilter->AddRef();
        m_filters.push_back({pFilter, name});
        // A filter added to a paused or running graph has missed the clock handed out by
        // PauseLocked, so it gets it here. In a stopped graph the next pause does this.
        if (m_clock && m_state != State_Stopped)
            pFilter->SetSyncSource(m_clock);
        // A caller that gave no name is not told about the number appended to the default one.
        return pName == NULL ? S_OK : result;
    }
    // Takes a filter out in a fixed order: stop it, disconnect its pins, take the clock away, let
    // it leave the graph, and drop the reference last.
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override {
        CheckPointer(pFilter, E_POINTER);
        CAutoLock l(&m_lock);
        int i = Find(pFilter);
        if (i < 0)
            return VFW_E_NOT_FOUND;
        FILTER_STATE fs = State_Stopped;
        // A zero timeout asks for the state without waiting for a transition to finish.
        if (SUCCEEDED(pFilter->GetState(0, &fs)) && fs != State_Stopped)
            pFilter->Stop();
        for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT}) {
            std::vector<IPin*> pins = Pins(pFilter, d);
            // Both ends have to let go, otherwise the neighbouring filter would keep a connection
            // to a pin that is no longer in the graph.
            for (IPin* p : pins)
                DisconnectBoth(p);
            ReleaseAll(pins);
        }
        // m_clockChosen stays set, so the next pause does not pick another default clock. The
        // graph has none until SetSyncSource or SetDefaultSyncSource is called.
        if (m_clockFilter == pFilter) {
            // The graph's clock came from this filter: the graph no longer has one.
            SetSyncSourceLocked(NULL);
            m_clockFilter = NULL;
        }
        pFilter->SetSyncSource(NULL);
        pFilter->JoinFilterGraph(NULL, NULL);
        // The index found above is still right, because m_lock is held and none of the steps
        // between adds or removes an entry.
        m_filters.erase(m_filters.begin() + i);
        // Has to come last: if the caller holds no reference of its own, the filter may be
        // destroyed here.
        pFilter->Release();
        return S_OK;
    }
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override {
        CheckPointer(ppEnum, E_POINTER);
        CAutoLock l(&m_lock);
        // The enumerator is built from a copy of the list taken under the lock, not from m_filters
        // itself.
        std::vector<IBaseFilter*> v;
        for (auto& e : m_filters)
            v.push_back(e.filter);
        *ppEnum = new CEnumFilters(v);
        return S_OK;
    }
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
        CheckPointer(ppFilter, E_POINTER);
        *ppFilter = NULL;
        CheckPointer(pName, E_POINTER);
        CAutoLock l(&m_lock);
        // The comparison is exact and case-sensitive, and covers any number that AddFilter
        // appended to the name.
        for (auto& e : m_filters)
            if (e.name == (const char16_t*)pName) {
                *ppFilter = e.filter;
                e.filter->AddRef();
                return S_OK;
            }
        return VFW_E_NOT_FOUND;
    }
    // Joins exactly these two pins, with no filter put between them. Unlike Connect it does not
    // ask for a stopped graph; whether a connection is possible then is left to the pins.
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
        CheckPointer(ppinOut, E_POINTER);
        CheckPointer(ppinIn, E_POINTER);
        CAutoLock l(&m_lock);
        HRESULT hr = CheckPins(ppinOut, ppinIn);
        if (FAILED(hr))
            return hr;
        return ppinOut->Connect(ppinIn, pmt);
    }
    STDMETHODIMP Reconnect(IPin* ppin) override { return ReconnectEx(ppin, NULL); }
    STDMETHODIMP Disconnect(IPin* ppin) override {
        CheckPointer(ppin, E_POINTER);
        CAutoLock l(&m_lock);
        // Just the given pin is told. The peer needs a Disconnect call of its own, as
        // DisconnectBoth does it.
        return ppin->Disconnect();
    }
    STDMETHODIMP SetDefaultSyncSource() override {
        CAutoLock l(&m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        return SetDefaultSyncSourceLocked();
    }

    // ---- IGraphBuilder
    STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override {
        CheckPointer(ppinOut, E_POINTER);
        CheckPointer(ppinIn, E_POINTER);
        CAutoLock l(&m_lock);
        HRESULT hr = CheckPins(ppinOut, ppinIn);
        if (FAILED(hr))
            return hr;
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // RemoveChain takes out what is listed in m_added. Starting empty makes filters from
        // earlier calls count as the application's, so a failed attempt leaves them alone.
        m_added.clear();
        return ConnectVia(ppinOut, ppinIn, 0);
    }
    STDMETHODIMP Render(IPin* ppinOut) override { return RenderEx(ppinOut, 0, NULL); }
    STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override {
        (void)lpcwstrPlayList;
        return RenderFileLocked(lpcwstrFile);
    }
    STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override {
        return AddSourceFilterFor(lpcwstrFileName, lpcwstrFilterName, ppFilter, NULL);
    }
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

    // ---- IFilterGraph2
    STDMETHODIMP AddSourceFilterForMoniker(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                           IBaseFilter** ppFilter) override {
        CheckPointer(pMoniker, E_POINTER);
        CheckPointer(ppFilter, E_POINTER);
        *ppFilter = NULL;
        IBaseFilter* f = NULL;
        // On success the reference from BindToObject passes to the caller, while AddFilter takes a
        // separate one for the graph. When AddFilter fails it has to be released here.
        HRESULT hr = pMoniker->BindToObject(pCtx, NULL, IID_IBaseFilter, (void**)&f);
        if (FAILED(hr))
            return hr;
        hr = AddFilter(f, lpcwstrFilterName);
        if (FAILED(hr)) {
            f->Release();
            return hr;
        }
        *ppFilter = f;
        return S_OK;
    }
    // Works from either end of a connection: the direction of the given pin decides which of the
    // two is the output.
    STDMETHODIMP ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override {
        CheckPointer(ppin, E_POINTER);
        CAutoLock l(&m_lock);
        IPin* peer = NULL;
        if (ppin->ConnectedTo(&peer) != S_OK || peer == NULL)
            return VFW_E_NOT_CONNECTED;
        PIN_DIRECTION d;
        ppin->QueryDirection(&d);
        IPin* out = d == PINDIR_OUTPUT ? ppin : peer;
        IPin* in = d == PINDIR_OUTPUT ? peer : ppin;
        // The current type must be read before the pins are disconnected, since the connection
        // holds it. It is reused when the caller names no type.
        CMediaType current;
        out->ConnectionMediaType(&current);
        // Both pins must be free before Connect, as a connected pin refuses a new connection. If
        // Connect then fails, the two stay unconnected.
        out->Disconnect();
        in->Disconnect();
        HRESULT hr = out->Connect(in, pmt ? pmt : &current);
        peer->Release();
        return hr;
    }
    STDMETHODIMP RenderEx(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) override {
        (void)pvContext;
        CheckPointer(pPinOut, E_POINTER);
        CAutoLock l(&m_lock);
        if (IsConnected(pPinOut))
            return VFW_E_ALREADY_CONNECTED;
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // With this flag no filter is added: the pin either reaches a renderer already in the
        // graph or fails.
        if (dwFlags & AM_RENDEREX_RENDERTOEXISTINGRENDERERS)
            return ConnectToExisting(pPinOut, NULL) ? S_OK : VFW_E_CANNOT_RENDER;
        m_added.clear();
        return RenderPin(pPinOut, 0);
    }

    // ---- IMediaControl
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        // Reports that there is no type information, in line with the E_NOTIMPL of the other
        // IDispatch methods.
        CheckPointer(pctinfo, E_POINTER);
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Run() override {
        CAutoLock l(&m_lock);
        if (m_state == State_Running)
            return S_OK;
        HRESULT hrPause = S_OK;
        // A stopped graph goes through pause first, so the filters are cued before they are given
        // a start time. hrPause is kept because an S_FALSE from it must still reach the caller.
        if (m_state == State_Stopped) {
            hrPause = PauseLocked();
            if (FAILED(hrPause))
                return hrPause;
        }
        // m_tStart is the clock time at which stream time is zero, in units of 100 ns, so 100000
        // is 10 ms. With the clock at 5,000,000 and a pause at 2,000,000, it becomes 3,100,000;
        // when the clock reaches 5,100,000 the stream is at 2,000,000 again. Without a clock, now
        // stays 0.
        REFERENCE_TIME now = 0;
        if (m_clock)
            m_clock->GetTime(&now);
        // A little headroom so that the first samples are not late; resumes where the pause left.
        m_tStart = now + 100000 - m_pausedAt;
        HRESULT result = ChangeEachFilter([&](IBaseFilter* f) { return f->Run(m_tStart); });
        // ChangeEachFilter has already stopped the graph by then, so the state needs no repair
        // here.
        if (FAILED(result))
            return result;
        m_state = State_Running;
        // S_FALSE tells the caller that some filter is still completing its pause or its run;
        // GetState can be used to wait for it.
        return hrPause == S_FALSE ? S_FALSE : result;
    }
    STDMETHODIMP Pause() override {
        CAutoLock l(&m_lock);
        return PauseLocked();
    }
    STDMETHODIMP Stop() override {
        CAutoLock l(&m_lock);
        StopLocked();
        return S_OK;
    }
    // Gives the graph's own state at once and then waits for the filters. The return value tells
    // whether they have all arrived there.
    STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override {
        CheckPointer(pfs, E_POINTER);
        std::vector<IBaseFilter*> filters;
        {
            CAutoLock l(&m_lock);
            *pfs = m_state;
            filters = SortedFilters();
            // The references keep the filters alive once the lock is released, since another
            // thread may remove them meanwhile.
            for (IBaseFilter* f : filters)
                f->AddRef();
        }
        // Outside the lock: a filter completing its transition may need the graph meanwhile.
        DWORD deadline = GetTickCount() + (DWORD)(msTimeout < 0 ? 0 : msTimeout);
        HRESULT result = S_OK;
        // The timeout is one budget for all filters together. With 1000 ms, a first filter that
        // takes 300 leaves about 700 for the next. The signed difference stays right when
        // GetTickCount wraps round.
        for (IBaseFilter* f : filters) {
            DWORD left = 0;
            // INFINITE is -1 as a LONG and waits without limit. Other negative values were turned
            // into a deadline of now, so they give a wait of zero.
            if (msTimeout == (LONG)INFINITE)
                left = INFINITE;
            else if ((LONG)(deadline - GetTickCount()) > 0)
                left = deadline - GetTickCount();
            FILTER_STATE fs;
            HRESULT hr = f->GetState(left, &fs);
            // VFW_S_STATE_INTERMEDIATE replaces whatever was found before. A failure or
            // VFW_S_CANT_CUE is recorded just while the result is still S_OK, so the first of
            // those stands.
            if (hr == VFW_S_STATE_INTERMEDIATE || (FAILED(hr) && result == S_OK))
                result = hr;
            else if (hr == VFW_S_CANT_CUE && result == S_OK)
                result = hr;
        }
        for (IBaseFilter* f : filters)
            f->Release();
        return result;
    }
    // A BSTR can be read as a plain wide string; the cast picks the two-argument overload.
    STDMETHODIMP RenderFile(BSTR strFilename) override { return RenderFile((LPCWSTR)strFilename, NULL); }
    STDMETHODIMP AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override {
        CheckPointer(ppUnk, E_POINTER);
        *ppUnk = NULL;
        (void)strFilename;
        return E_NOTIMPL;  // the automation filter collection is not provided
    }
    STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override {
        CheckPointer(ppUnk, E_POINTER);
        *ppUnk = NULL;
        return E_NOTIMPL;
    }
    STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override {
        CheckPointer(ppUnk, E_POINTER);
        *ppUnk = NULL;
        return E_NOTIMPL;
    }
    STDMETHODIMP StopWhenReady() override {
        CAutoLock l(&m_lock);
        // Pausing first lets the filters cue their data before they stop. If the pause fails, the
        // graph has already been stopped by ChangeEachFilter.
        HRESULT hr = PauseLocked();
        if (FAILED(hr))
            return hr;
        StopLocked();
        return S_OK;
    }

    // ---- IMediaEvent(Ex)
    STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override {
        // The handle remains the graph's, and the destructor closes it. It is signalled while
        // events are queued.
        CheckPointer(hEvent, E_POINTER);
        *hEvent = (OAEVENT)m_eventHandle;
        return S_OK;
    }
    STDMETHODIMP GetEvent(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) override {
        CheckPointer(lEventCode, E_POINTER);
        CheckPointer(lParam1, E_POINTER);
        CheckPointer(lParam2, E_POINTER);
        *lEventCode = 0;
        *lParam1 = *lParam2 = 0;
        DWORD start = GetTickCount();
        for (;;) {
            {
                // The lock covers just the look at the queue. Waiting with it held would keep
                // Notify from ever adding the event waited for.
                CAutoLock l(&m_eventLock);
                if (!m_events.empty()) {
                    Event e = m_events.front();
                    m_events.pop_front();
                    // The handle is reset together with the removal of the last event, under the
                    // same lock, so its state and the queue cannot drift apart.
                    if (m_events.empty())
                        ResetEvent(m_eventHandle);
                    *lEventCode = e.code;
                    *lParam1 = e.p1;
                    *lParam2 = e.p2;
                    return S_OK;
                }
            }
            DWORD wait = INFINITE;
            // The time left is worked out anew on each pass, because another thread may take the
            // event that ended the wait. With 500 ms and a wake-up after 200, 300 remain. A
            // timeout of 0 looks at the queue once and then gives E_ABORT.
            if (msTimeout != (long)INFINITE) {
                DWORD spent = GetTickCount() - start;
                if (spent >= (DWORD)msTimeout)
                    return E_ABORT;
                wait = (DWORD)msTimeout - spent;
            }
            if (WaitForSingleObject(m_eventHandle, wait) == WAIT_TIMEOUT)
                return E_ABORT;
        }
    }
    STDMETHODIMP WaitForCompletion(long msTimeout, long* pEvCode) override {
        CheckPointer(pEvCode, E_POINTER);
        *pEvCode = 0;
        {
            // The state is checked under the lock, which is released before the wait so that other
            // threads can still control the graph.
            CAutoLock l(&m_lock);
            if (m_state != State_Running)
                return VFW_E_WRONG_STATE;
        }
        // Any negative timeout waits without limit. The handle stays signalled until
        // ResetCompletion, so a second call during the same run returns at once. The event itself
        // stays in the queue for GetEvent.
        if (WaitForSingleObject(m_completeHandle, msTimeout < 0 ? INFINITE : (DWORD)msTimeout) != WAIT_OBJECT_0)
            return E_ABORT;
        CAutoLock l(&m_eventLock);
        *pEvCode = m_completeCode;
        return S_OK;
    }
    STDMETHODIMP CancelDefaultHandling(long lEvCode) override {
        if (lEvCode != EC_COMPLETE)
            return E_INVALIDARG;
        CAutoLock l(&m_eventLock);
        // From now on each renderer's EC_COMPLETE is queued as it comes, with its own parameters,
        // in place of the single one that Notify makes.
        m_defaultComplete = false;
        return S_OK;
    }
    STDMETHODIMP RestoreDefaultHandling(long lEvCode) override {
        if (lEvCode != EC_COMPLETE)
            return E_INVALIDARG;
        CAutoLock l(&m_eventLock);
        m_defaultComplete = true;
        return S_OK;
    }
    STDMETHODIMP FreeEventParams(long lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override {
        // The events whose parameters are strings the receiver owns.
        if (lEvCode == EC_OLE_EVENT) {
            // SysFreeString accepts NULL, so a parameter without a string needs no test.
            SysFreeString((BSTR)lParam1);
            SysFreeString((BSTR)lParam2);
        }
        return S_OK;
    }
    STDMETHODIMP SetNotifyWindow(OAHWND hwnd, long lMsg, LONG_PTR lInstanceData) override {
        // A zero handle switches the messages off; anything else must be an existing window.
        if (hwnd != 0 && !IsWindow((HWND)hwnd))
            return E_INVALIDARG;
        CAutoLock l(&m_eventLock);
        m_notifyWnd = (HWND)hwnd;
        m_notifyMsg = (UINT)lMsg;
        m_notifyData = lInstanceData;
        // Events queued before the window was set are announced too.
        if (m_notifyWnd)
            for (size_t i = 0; i < m_events.size(); i++)
                PostMessageA(m_notifyWnd, m_notifyMsg, 0, (LPARAM)m_notifyData);
        return S_OK;
    }
    STDMETHODIMP SetNotifyFlags(long lNoNotifyFlags) override {
        if (lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY)
            return E_INVALIDARG;
        CAutoLock l(&m_eventLock);
        m_noNotify = (lNoNotifyFlags & AM_MEDIAEVENT_NONOTIFY) != 0;
        // Switching notification off also drops what is queued, and Queue then discards new
        // events. The completion handle is still set by Notify, so WaitForCompletion keeps
        // working.
        if (m_noNotify) {
            m_events.clear();
            ResetEvent(m_eventHandle);
        }
        return S_OK;
    }
    STDMETHODIMP GetNotifyFlags(long* plNoNotifyFlags) override {
        CheckPointer(plNoNotifyFlags, E_POINTER);
        CAutoLock l(&m_eventLock);
        *plNoNotifyFlags = m_noNotify ? AM_MEDIAEVENT_NONOTIFY : 0;
        return S_OK;
    }

    // ---- IMediaEventSink (from the filters, on their own threads)
    STDMETHODIMP Notify(long code, LONG_PTR p1, LONG_PTR p2) override {
        // This is the one lock taken here. A filter may call from a thread that a stop under
        // m_lock is waiting for, so taking m_lock would deadlock.
        CAutoLock l(&m_eventLock);
        if (code == EC_COMPLETE && m_defaultComplete) {
            // One EC_COMPLETE for the application when every renderer has finished.
            IBaseFilter* f = (IBaseFilter*)p2;
            // The pointer is used as an identity and not called. With two renderers A and B, the
            // first event from A gives 1 of 2 and is swallowed, a repeat from A is not counted,
            // and the one from B reaches 2 and goes out.
            if (f != NULL) {
                if (!m_completed.insert(f).second)
                    return S_OK;
            } else {
                // Without a filter pointer duplicates cannot be told apart, so each such event
                // counts as one renderer.
                m_anonymousCompletes++;
            }
            if ((int)m_completed.size() + m_anonymousCompletes < m_renderers)
                return S_OK;
            // Further completions after the count was reached must not produce a second event for
            // the application.
            if (m_completeSent)
                return S_OK;
            m_completeSent = true;
            // The event now speaks for the whole graph, so it no longer names a single renderer.
            p2 = 0;
        }
        // The run ends with the first of these; WaitForCompletion answers that one, not a later
        // renderer's EC_COMPLETE after an abort.
        if ((code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT) &&
            WaitForSingleObject(m_completeHandle, 0) != WAIT_OBJECT_0) {
            // The code is stored under the lock that WaitForCompletion takes after waking, so it
            // reads the finished value. The zero-length wait above is a plain test, as a
            // manual-reset event is not reset by it.
            m_completeCode = code;
            SetEvent(m_completeHandle);
        }
        Queue(code, p1, p2);
        return S_OK;
    }

    // ---- IMediaFilter (the graph's own clock and state)
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        CheckPointer(pClassID, E_POINTER);
        *pClassID = CLSID_FilterGraph;
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override {
        (void)tStart;
        // The graph works out its own start time from its clock and the point of the last pause,
        // so the given one is not used.
        return Run();
    }
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override {
        CheckPointer(State, E_POINTER);
        OAFilterState s;
        // The two state types use the same numbers, so the value can be converted by a cast.
        HRESULT hr = GetState((LONG)dwMilliSecsTimeout, &s);
        *State = (FILTER_STATE)s;
        return hr;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override {
        CAutoLock l(&m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // Set for a NULL clock too: the graph then really runs without one, and PauseLocked does
        // not put the default clock in its place.
        m_clockChosen = true;
        // A clock set by the application is not tied to a filter here, so removing a filter does
        // not take it away.
        m_clockFilter = NULL;
        return SetSyncSourceLocked(pClock);
    }
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override {
        CheckPointer(pClock, E_POINTER);
        CAutoLock l(&m_lock);
        *pClock = m_clock;
        if (m_clock)
            m_clock->AddRef();
        // S_FALSE marks the valid case of a graph without a clock, where the returned pointer is
        // NULL.
        return m_clock ? S_OK : S_FALSE;
    }

    // ---- IMediaSeeking: passed to the renderers (which pass it upstream)
    STDMETHODIMP GetCapabilities(DWORD* p) override {
        return FirstSeeking([&](IMediaSeeking* s) { return s->GetCapabilities(p); });
    }
    STDMETHODIMP CheckCapabilities(DWORD* p) override {
        return FirstSeeking([&](IMediaSeeking* s) { return s->CheckCapabilities(p); });
    }
    STDMETHODIMP IsFormatSupported(const GUID* f) override {
        return FirstSeeking([&](IMediaSeeking* s) { return s->IsFormatSupported(f); });
    }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override {
        // The graph works in media time alone, in units of 100 ns. SetTimeFormat and
        // ConvertTimeFormat refuse other formats to match.
        CheckPointer(f, E_POINTER);
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID* f) override {
        CheckPointer(f, E_POINTER);
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override {
        CheckPointer(f, E_POINTER);
        return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP SetTimeFormat(const GUID* f) override {
        CheckPointer(f, E_POINTER);
        return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_NOTIMPL;
    }
    STDMETHODIMP GetDuration(LONGLONG* p) override {
        return FirstSeeking([&](IMediaSeeking* s) { return s->GetDuration(p); });
    }
    STDMETHODIMP GetStopPosition(LONGLONG* p) override {
        return FirstSeeking([&](IMediaSeeking* s) { return s->GetStopPosition(p); });
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override {
        CheckPointer(p, E_POINTER);
        CAutoLock l(&m_lock);
        // The position is the graph's stream time plus where the last seek started.
        REFERENCE_TIME stream = m_pausedAt;
        // After a seek to 50,000,000 (5 s) and one second of running, this gives 50,000,000 +
        // 10,000,000. During the 10 ms of headroom after a start the difference is negative and
        // counts as 0. When paused, or without a clock, m_pausedAt is used; after a stop it is 0,
        // so the last seek position is reported.
        if (m_state == State_Running && m_clock) {
            REFERENCE_TIME now = 0;
            m_clock->GetTime(&now);
            stream = now - m_tStart;
        }
        *p = m_seekBase + (stream > 0 ? stream : 0);
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override {
        CheckPointer(pTarget, E_POINTER);
        // A NULL format stands for the current one, which is media time, so the conversion is a
        // plain copy.
        if ((pTargetFormat && *pTargetFormat != TIME_FORMAT_MEDIA_TIME) ||
            (pSourceFormat && *pSourceFormat != TIME_FORMAT_MEDIA_TIME))
            return E_INVALIDARG;
        *pTarget = Source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override {
        CAutoLock l(&m_lock);
        FILTER_STATE was = m_state;
        // A running graph is paused for the seek and set running again below, since the start time
        // has to be worked out anew.
        if (was == State_Running)
            PauseLocked();
        HRESULT hr = E_NOTIMPL;
        // Each seekable renderer is asked, because different renderers may end different streams.
        // One success makes the call a success and later failures do not undo it; if all fail, the
        // first error other than E_NOTIMPL is returned.
        for (IMediaSeeking* s : SeekingRenderers()) {
            HRESULT h = s->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
            if (SUCCEEDED(h) || hr == E_NOTIMPL)
                hr = h;
            s->Release();
        }
        // Tests that the current position was really moved. A call that changes just the stop
        // position leaves the stream time and the completion counts alone.
        if (SUCCEEDED(hr) && pCurrent && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask)) {
            // After a seek the stream time starts again from zero at the new position.
            m_seekBase = *pCurrent;
            m_pausedAt = 0;
            // Playback from the new position has its own end, so completions counted before the
            // seek must not be added to it.
            ResetCompletion();
        }
        // Run uses m_pausedAt, which is 0 after a successful move. If the seek failed it still has
        // the value stored by PauseLocked, and playback goes on where it was.
        if (was == State_Running)
            Run();
        return hr;
    }
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
        if (pCurrent)
            GetCurrentPosition(pCurrent);
        if (pStop)
            return GetStopPosition(pStop);
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* la) override {
        return FirstSeeking([&](IMediaSeeking* s) { return s->GetAvailable(e, la); });
    }
    STDMETHODIMP SetRate(double dRate) override {
        if (dRate == 0)
            return E_INVALIDARG;
        CAutoLock l(&m_lock);
        HRESULT hr = E_NOTIMPL;
        // Results are combined as in SetPositions: one renderer that accepts the rate is enough.
        for (IMediaSeeking* s : SeekingRenderers()) {
            HRESULT h = s->SetRate(dRate);
            if (SUCCEEDED(h) || hr == E_NOTIMPL)
                hr = h;
            s->Release();
        }
        return hr;
    }
    STDMETHODIMP GetRate(double* p) override {
        return FirstSeeking([&](IMediaSeeking* s) { return s->GetRate(p); });
    }
    STDMETHODIMP GetPreroll(LONGLONG* p) override {
        return FirstSeeking([&](IMediaSeeking* s) { return s->GetPreroll(p); });
    }

    // ---- IAMGraphStreams: live sources synchronised by time-stamp offsets
    STDMETHODIMP FindUpstreamInterface(IPin* pPin, REFIID riid, void** ppv, DWORD dwFlags) override {
        CheckPointer(pPin, E_POINTER);
        CheckPointer(ppv, E_POINTER);
        *ppv = NULL;
        CAutoLock l(&m_lock);
        // No flags means search everywhere: 0x7 is the input pin, output pin and filter bits
        // together.
        return FindUpstream(pPin, riid, ppv, dwFlags ? dwFlags : 0x7, 0);
    }
    STDMETHODIMP SyncUsingStreamOffset(BOOL bUseStreamOffset) override {
        CAutoLock l(&m_lock);
        // Takes effect when the graph next leaves the stopped state, where PauseLocked applies the
        // offsets.
        m_syncUsingOffset = bUseStreamOffset != FALSE;
        return S_OK;
    }
    STDMETHODIMP SetMaxGraphLatency(REFERENCE_TIME rtMaxGraphLatency) override {
        CAutoLock l(&m_lock);
        // A latency limit has a meaning just while offsets are in use, so
        // SyncUsingStreamOffset(TRUE) has to come first.
        if (!m_syncUsingOffset)
            return E_FAIL;
        m_maxGraphLatency = rtMaxGraphLatency;
        for (IAMPushSource* p : PushSources()) {
            p->SetMaxStreamOffset(rtMaxGraphLatency);
            p->Release();
        }
        return S_OK;
    }

private:
    // The push-source output pins of the graph's filters, each with a reference.
    std::vector<IAMPushSource*> PushSources() {
        std::vector<IAMPushSource*> v;
        for (IBaseFilter* f : SortedFilters()) {
            std::vector<IPin*> outs = Pins(f, PINDIR_OUTPUT);
            for (IPin* pin : outs) {
                IAMPushSource* p = NULL;
                // Pins without the interface are passed over. The pin references are released
                // below; those on the push-source interface go to the caller.
                if (SUCCEEDED(pin->QueryInterface(IID_IAMPushSource, (void**)&p)) && p)
                    v.push_back(p);
            }
            ReleaseAll(outs);
        }
        return v;
    }
    // With offsets in use, every push source stamps its samples later by the largest latency of
    // the graph's live sources (at most the graph's maximum latency, when one is set), so that
    // streams of different latency line up.
    void ApplyStreamOffsets() {
        std::vector<IAMPushSource*> sources = PushSources();
        REFERENCE_TIME offset = 0;
        // The largest latency wins: sources with 300,000 and 500,000 both get 500,000, and a limit
        // of 400,000 lowers that to 400,000. A source that cannot tell its latency does not count
        // towards it but still gets the offset.
        for (IAMPushSource* p : sources) {
            REFERENCE_TIME latency = 0;
            if (SUCCEEDED(p->GetLatency(&latency)) && latency > offset)
                offset = latency;
        }
        if (m_maxGraphLatency > 0 && offset > m_maxGraphLatency)
            offset = m_maxGraphLatency;
        for (IAMPushSource* p : sources) {
            p->SetStreamOffset(offset);
            p->Release();
        }
    }
    // Searches the pin, its peer and the peer's filter, then that filter's inputs, upstream.
    HRESULT FindUpstream(IPin* pin, REFIID riid, void** ppv, DWORD flags, int depth) {
        // Ends the search in very long chains and in graphs whose connections form a loop.
        if (depth > 64)
            return E_NOINTERFACE;
        PIN_DIRECTION dir;
        if (FAILED(pin->QueryDirection(&dir)))
            return E_NOINTERFACE;
        // From here on `out` is the output pin to search from: the given pin or, for an input, its
        // peer. Both branches leave it with a reference, so the single Release at the end fits
        // both.
        IPin* out = pin;
        if (dir == PINDIR_INPUT) {
            if ((flags & AM_INTF_SEARCH_INPUT_PIN) && SUCCEEDED(pin->QueryInterface(riid, ppv)))
                return S_OK;
            out = NULL;
            if (FAILED(pin->ConnectedTo(&out)) || !out)
                return E_NOINTERFACE;
        } else {
            out->AddRef();
        }
        HRESULT hr = E_NOINTERFACE;
        if ((flags & AM_INTF_SEARCH_OUTPUT_PIN) && SUCCEEDED(out->QueryInterface(riid, ppv)))
            hr = S_OK;
        // Zeroed because QueryPinInfo is skipped once the interface was found, and pFilter is
        // tested below in either case.
        PIN_INFO info = {};
        if (hr != S_OK && SUCCEEDED(out->QueryPinInfo(&info)) && info.pFilter) {
            if ((flags & AM_INTF_SEARCH_FILTER) && SUCCEEDED(info.pFilter->QueryInterface(riid, ppv)))
                hr = S_OK;
            std::vector<IPin*> ins = Pins(info.pFilter, PINDIR_INPUT);
            // Goes up each input in turn, depth first. After a hit the remaining pins are passed
            // over, so `ppv` is not overwritten.
            for (IPin* in : ins)
                if (hr != S_OK)
                    hr = FindUpstream(in, riid, ppv, flags, depth + 1);
            ReleaseAll(ins);
        }
        if (info.pFilter)
            info.pFilter->Release();
        out->Release();
        return hr;
    }

    // One filter of the graph, with the reference AddFilter took and the unique name it was given
    // when it joined.
    struct Entry {
        IBaseFilter* filter;
        std::u16string name;
    };

    // Compares interface pointers and returns the index in m_filters, or -1. The caller must hold
    // m_lock for the index to stay right.
    int Find(IBaseFilter* f) {
        for (size_t i = 0; i < m_filters.size(); i++)
            if (m_filters[i].filter == f)
                return (int)i;
        return -1;
    }
    bool NameTaken(const std::u16string& n) {
        for (auto& e : m_filters)
            if (e.name == n)
                return true;
        return false;
    }
    bool InGraph(IPin* pin) {
        IBaseFilter* f = PinFilter(pin);
        if (!f)
            return false;
        bool in = Find(f) >= 0;
        f->Release();
        return in;
    }
    // Common test before a connection. Membership in the graph is checked first, then the
    // directions, then that both pins are free, so the first rule broken decides the error.
    HRESULT CheckPins(IPin* out, IPin* in) {
        if (!InGraph(out) || !InGraph(in))
            return VFW_E_NOT_IN_GRAPH;
        PIN_DIRECTION d1, d2;
        if (FAILED(out->QueryDirection(&d1)) || FAILED(in->QueryDirection(&d2)) || d1 != PINDIR_OUTPUT ||
            d2 != PINDIR_INPUT)
            return VFW_E_INVALID_DIRECTION;
        if (IsConnected(out) || IsConnected(in))
            return VFW_E_ALREADY_CONNECTED;
        return S_OK;
    }
    // Each pin clears just its own side of a connection, so the peer is told as well. The peer has
    // to be asked for first, while the pin still knows it.
    void DisconnectBoth(IPin* p) {
        IPin* peer = NULL;
        if (p->ConnectedTo(&peer) == S_OK && peer) {
            peer->Disconnect();
            peer->Release();
        }
        p->Disconnect();
    }

    // Downstream first: every filter comes before the filters that feed it.
    std::vector<IBaseFilter*> SortedFilters() {
        std::vector<IBaseFilter*> order;
        std::set<IBaseFilter*> seen;
        // A depth-first walk that adds a filter after everything downstream of it: source,
        // decoder, renderer come out as renderer, decoder, source. The returned pointers carry no
        // references and hold while m_lock is held, unless the caller adds some.
        std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
            // Marking a filter before going further handles branches that meet again, and also
            // ends the walk if connections form a loop.
            if (!seen.insert(f).second)
                return;
            std::vector<IPin*> outs = Pins(f, PINDIR_OUTPUT);
            for (IPin* p : outs) {
                IPin* peer = NULL;
                if (p->ConnectedTo(&peer) == S_OK && peer) {
                    IBaseFilter* g = PinFilter(peer);
                    if (g) {
                        if (Find(g) >= 0)
                            visit(g);
                        // Giving the reference back is fine for a filter now in the order, since
                        // its entry in m_filters still holds one.
                        g->Release();
                    }
                    peer->Release();
                }
            }
            ReleaseAll(outs);
            order.push_back(f);
        };
        for (auto& e : m_filters)
            visit(e.filter);
        return order;
    }

    // Asks the filter itself. One without IAMFilterMiscFlags says nothing, and IsRenderer then
    // judges it by its pins.
    static bool SaysRenderer(IBaseFilter* f) {
        IAMFilterMiscFlags* flags = NULL;
        if (FAILED(f->QueryInterface(IID_IAMFilterMiscFlags, (void**)&flags)))
            return false;
        ULONG v = flags->GetMiscFlags();
        flags->Release();
        return (v & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
    }
    // Tests whether a seeking interface is there, not whether a seek would succeed. Either
    // interface will do, and IUnknown is enough to release it.
    static bool CanSeek(IBaseFilter* f) {
        IUnknown* u = NULL;
        if (FAILED(f->QueryInterface(IID_IMediaSeeking, (void**)&u)) &&
            FAILED(f->QueryInterface(IID_IMediaPosition, (void**)&u)))
            return false;
        u->Release();
        return true;
    }

    // A filter that ends a stream: it says so, or it has inputs and no outputs.
    bool IsRenderer(IBaseFilter* f) {
        if (SaysRenderer(f))
            return true;
        // Outputs count whether connected or not, so a decoder at an open end is no renderer.
        // Neither is a filter without any pins.
        std::vector<IPin*> ins = Pins(f, PINDIR_INPUT), outs = Pins(f, PINDIR_OUTPUT);
        bool r = !ins.empty() && outs.empty();
        ReleaseAll(ins);
        ReleaseAll(outs);
        return r;
    }

    // Each pointer has a reference that the caller must release, also for those it does not use.
    std::vector<IMediaSeeking*> SeekingRenderers() {
        std::vector<IMediaSeeking*> v;
        for (IBaseFilter* f : SortedFilters()) {
            if (!IsRenderer(f))
                continue;
            IMediaSeeking* s = NULL;
            if (SUCCEEDED(f->QueryInterface(IID_IMediaSeeking, (void**)&s)))
                v.push_back(s);
        }
        return v;
    }
    // Asks the renderers in turn until one answers something other than E_NOTIMPL, which may be an
    // error. The loop still runs to its end because each entry has a reference to release. Without
    // a seekable renderer the result is E_NOTIMPL.
    HRESULT FirstSeeking(const std::function<HRESULT(IMediaSeeking*)>& fn) {
        CAutoLock l(&m_lock);
        std::vector<IMediaSeeking*> v = SeekingRenderers();
        HRESULT hr = E_NOTIMPL;
        for (IMediaSeeking* s : v) {
            if (hr == E_NOTIMPL)
                hr = fn(s);
            s->Release();
        }
        return hr;
    }

    // Starts a new count of finished renderers, on leaving the stopped state and after a seek. The
    // caller holds m_lock, which the walk over the filters needs.
    void ResetCompletion() {
        CAutoLock l(&m_eventLock);
        m_completed.clear();
        m_anonymousCompletes = 0;
        m_completeSent = false;
        m_renderers = 0;
        // The streams waited for are those of renderers fed by the graph: filters that say they
        // render, or that end a stream and can be seeked. A sink without seeking (a section
        // filter fed by a demultiplexer) takes no part in the end of playback.
        for (IBaseFilter* f : SortedFilters()) {
            if (!IsRenderer(f) || !(SaysRenderer(f) || CanSeek(f)))
                continue;
            // A renderer without a connected input gets no data and so no end of stream. Counting
            // it would hold EC_COMPLETE back for good.
            std::vector<IPin*> ins = Pins(f, PINDIR_INPUT);
            bool fed = false;
            for (IPin* p : ins)
                fed = fed || IsConnected(p);
            ReleaseAll(ins);
            if (fed)
                m_renderers++;
        }
        ResetEvent(m_completeHandle);
    }

    // Expects m_eventLock to be held. The message is posted, not sent, so a filter's thread does
    // not wait for the window to handle it.
    void Queue(long code, LONG_PTR p1, LONG_PTR p2) {
        if (m_noNotify)
            return;
        m_events.push_back({code, p1, p2});
        SetEvent(m_eventHandle);
        if (m_notifyWnd)
            PostMessageA(m_notifyWnd, m_notifyMsg, 0, (LPARAM)m_notifyData);
    }

    HRESULT SetSyncSourceLocked(IReferenceClock* pClock) {
        // The new clock gets its reference before the old one is released. PauseLocked passes
        // m_clock itself, which might otherwise be destroyed in between.
        if (pClock)
            pClock->AddRef();
        SafeRelease(m_clock);
        m_clock = pClock;
        HRESULT result = S_OK;
        // All filters are told even after a failure, so they do not end up split between the old
        // and the new clock by an early exit. The last error is returned.
        for (auto& e : m_filters) {
            HRESULT hr = e.filter->SetSyncSource(pClock);
            if (FAILED(hr))
                result = hr;
        }
        return result;
    }
    HRESULT SetDefaultSyncSourceLocked() {
        // A filter's clock from the downstream end first (the audio renderer), else the system clock.
        for (IBaseFilter* f : SortedFilters()) {
            IReferenceClock* c = NULL;
            if (SUCCEEDED(f->QueryInterface(IID_IReferenceClock, (void**)&c)) && c) {
                HRESULT hr = SetSyncSourceLocked(c);
                // SetSyncSourceLocked has taken a reference for the graph, so the one from the
                // query is dropped.
                c->Release();
                // Remembered so that RemoveFilter can take the clock away together with the filter
                // that provides it.
                m_clockFilter = f;
                m_clockChosen = true;
                return hr;
            }
        }
        HRESULT hr = S_OK;
        CUnknown* clock = CreateSystemClock(NULL, &hr);
        IReferenceClock* c = NULL;
        // A new CUnknown object starts with a count of zero. This query takes the first reference,
        // and the Release below leaves the object to the graph and its filters.
        clock->NonDelegatingQueryInterface(IID_IReferenceClock, (void**)&c);
        hr = SetSyncSourceLocked(c);
        c->Release();
        m_clockFilter = NULL;
        m_clockChosen = true;
        return hr;
    }

    // One state change over the filters, downstream first. A failure half-way stops the whole
    // graph, so nothing is left streaming; S_FALSE when some filter completes asynchronously.
    HRESULT ChangeEachFilter(const std::function<HRESULT(IBaseFilter*)>& change) {
        HRESULT result = S_OK;
        for (IBaseFilter* f : SortedFilters()) {
            HRESULT hr = change(f);
            if (FAILED(hr)) {
                // Stops all filters, also those the change had not reached yet, and sets the state
                // to stopped.
                StopLocked();
                return hr;
            }
            if (hr == S_FALSE)
                result = S_FALSE;
        }
        return result;
    }
    HRESULT PauseLocked() {
        // Without this a second pause would work out m_pausedAt again from a clock that has moved
        // on.
        if (m_state == State_Paused)
            return S_OK;
        if (m_state == State_Stopped) {
            // Counted from here: a sink that needs no clock may finish while the graph is
            // still pausing.
            ResetCompletion();
            // The offsets are set before any filter is paused, so the sources have them when they
            // start to deliver.
            if (m_syncUsingOffset)
                ApplyStreamOffsets();
            // The default clock is picked at the first start. After that, or after an explicit
            // SetSyncSource, the choice is kept.
            if (!m_clockChosen)
                SetDefaultSyncSourceLocked();
            else
                SetSyncSourceLocked(m_clock);  // filters added since then get the clock too
        } else if (m_clock) {
            REFERENCE_TIME now = 0;
            m_clock->GetTime(&now);
            // Stores the stream time reached: with m_tStart at 3,100,000 and the clock at
            // 8,100,000 it is 5,000,000, or half a second. Run subtracts it again to resume there.
            m_pausedAt = now - m_tStart;
        }
        HRESULT result = ChangeEachFilter([](IBaseFilter* f) { return f->Pause(); });
        if (FAILED(result))
            return result;
        // Reached when all filters accepted the change. After a failure StopLocked has already set
        // the state.
        m_state = State_Paused;
        return result;
    }
    void StopLocked() {
        // Downstream first matters here: stopping a renderer frees an upstream thread that is
        // blocked delivering to it, so the filter owning that thread can then stop.
        for (IBaseFilter* f : SortedFilters())
            f->Stop();
        m_state = State_Stopped;
        // The next run begins at stream time zero. m_seekBase is kept, so the reported position
        // falls back to that of the last seek.
        m_pausedAt = 0;
    }

    // Output pin -> input pin, directly or through registered filters.
    HRESULT ConnectVia(IPin* out, IPin* in, int depth) {
        // The direct connection is tried at each level, so the shortest chain from a given
        // candidate is found before another filter is inserted.
        HRESULT hr = out->Connect(in, NULL);
        if (SUCCEEDED(hr))
            return hr;
        if (depth >= kMaxConnectDepth)
            return VFW_E_CANNOT_CONNECT;
        bool ok = ThroughRegistered(out, [&](IBaseFilter* f) {
            std::vector<IPin*> outs = Pins(f, PINDIR_OUTPUT);
            bool done = false;
            // The first free output that reaches `in` ends the search. Each one is tried with
            // depth + 1, because f is now part of the chain.
            for (IPin* p : outs)
                if (!done && !IsConnected(p) && SUCCEEDED(ConnectVia(p, in, depth + 1)))
                    done = true;
            ReleaseAll(outs);
            return done;
        });
        return ok ? S_OK : VFW_E_CANNOT_CONNECT;
    }

    // Tries the registered candidates for an output pin by merit: each is created, added and
    // connected to `out`, then `finish` completes the chain from it; a candidate that does not
    // finish is taken out again with what was added after it.
    bool ThroughRegistered(IPin* out, const std::function<bool(IBaseFilter*)>& finish) {
        for (const RegisteredFilter& rf : Candidates(OfferedTypes(out))) {
            IBaseFilter* f = NULL;
            // A filter that is registered but cannot be created is passed over, and the next
            // candidate gets its turn.
            if (FAILED(CoCreateInstance(rf.clsid, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f)))
                continue;
            bool ok = false;
            if (SUCCEEDED(AddFilter(f, (LPCWSTR)rf.friendlyName.c_str()))) {
                // Recorded at once, so that an outer attempt that fails later can recognise the
                // filter as its own in RemoveChain.
                m_added.insert(f);
                ok = ConnectInputOf(f, out) && finish(f);
                if (!ok)
                    RemoveChain(f);
            }
            // Drops the reference from creation. A filter that was kept lives on through the
            // graph's reference; for one that was removed this is usually the last.
            f->Release();
            if (ok)
                return true;
        }
        return false;
    }

    // Connects `out` to the first free input that accepts it, and to no more than one. The pins
    // negotiate the media type, as none is given.
    bool ConnectInputOf(IBaseFilter* f, IPin* out) {
        std::vector<IPin*> ins = Pins(f, PINDIR_INPUT);
        bool ok = false;
        for (IPin* p : ins)
            if (!ok && !IsConnected(p) && SUCCEEDED(out->Connect(p, NULL)))
                ok = true;
        ReleaseAll(ins);
        return ok;
    }

    // Renderers already in the graph with a free input that takes this pin.
    bool ConnectToExisting(IPin* out, IBaseFilter* exclude) {
        IBaseFilter* own = PinFilter(out);
        bool ok = false;
        for (IBaseFilter* f : SortedFilters()) {
            // The filter that owns the pin is left out, so it cannot be made to feed itself.
            if (f == own || f == exclude || !IsRenderer(f))
                continue;
            if (ConnectInputOf(f, out)) {
                ok = true;
                break;
            }
        }
        if (own)
            own->Release();
        return ok;
    }

    HRESULT RenderPin(IPin* out, int depth) {
        // Renderers already in the graph come first, so one that the application added is used
        // before a new one is created.
        if (ConnectToExisting(out, NULL))
            return S_OK;
        if (depth >= kMaxConnectDepth)
            return VFW_E_CANNOT_RENDER;
        bool ok = ThroughRegistered(out, [&](IBaseFilter* f) {
            std::vector<IPin*> outs = Pins(f, PINDIR_OUTPUT);
            // A candidate without outputs leaves this true, and that is how a newly added renderer
            // completes the chain.
            bool all = true;
            int rendered = 0;
            for (IPin* p : outs) {
                // After one failure the candidate will be rejected unless partial rendering is
                // allowed, so trying its other outputs would be wasted work.
                if (IsConnected(p) || (!all && !m_renderPartial))
                    continue;
                if (SUCCEEDED(RenderPin(p, depth + 1)))
                    rendered++;
                else
                    all = false;
            }
            ReleaseAll(outs);
            // Rendering a file keeps a splitter whose other streams could not be rendered.
            if (!all && m_renderPartial && rendered > 0) {
                // Example: a splitter whose audio was rendered and whose video was not is kept
                // during RenderFile, which then reports a partial result. In a plain Render the
                // same splitter is removed again.
                m_partialRender = true;
                return true;
            }
            return all;
        });
        return ok ? S_OK : VFW_E_CANNOT_RENDER;
    }

    // ---- RenderFile and AddSourceFilter
    HRESULT AddSourceFilterFor(LPCWSTR file, LPCWSTR filterName, IBaseFilter** ppFilter, bool* knownType) {
        // Creates the source filter chosen for the file, loads the file and adds the filter to the
        // graph. On success the caller gets a reference besides the graph's; on failure *ppFilter
        // stays NULL.
        CheckPointer(file, E_POINTER);
        CheckPointer(ppFilter, E_POINTER);
        *ppFilter = NULL;
        SourceChoice choice;
        HRESULT hr = QuartzChooseSourceFilter(file, &choice);
        if (FAILED(hr))
            return hr;
        if (knownType)
            *knownType = choice.known;
        IBaseFilter* f = NULL;
        hr = CoCreateInstance(choice.clsid, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f);
        if (FAILED(hr))
            return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        IFileSourceFilter* fs = NULL;
        hr = f->QueryInterface(IID_IFileSourceFilter, (void**)&fs);
        if (SUCCEEDED(hr)) {
            CMediaType mt;
            mt.InitMediaType();
            mt.SetType(&choice.major);
            mt.SetSubtype(&choice.subtype);
            // The type found is passed on just when the file was recognised; otherwise the filter
            // gets NULL and no hint.
            hr = fs->Load(file, choice.known ? &mt : NULL);
            fs->Release();
        } else {
            hr = VFW_E_CANNOT_LOAD_SOURCE_FILTER;
        }
        // Loading comes before adding, so a file that cannot be opened leaves nothing behind in
        // the graph. Without a name the filter is named after the file.
        if (SUCCEEDED(hr))
            hr = AddFilter(f, filterName ? filterName : file);
        if (FAILED(hr)) {
            f->Release();
            return hr;
        }
        *ppFilter = f;
        return S_OK;
    }
    HRESULT RenderFileLocked(LPCWSTR file) {
        CheckPointer(file, E_POINTER);
        CAutoLock l(&m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        IBaseFilter* src = NULL;
        bool known = false;
        HRESULT hr = AddSourceFilterFor(file, file, &src, &known);
        if (FAILED(hr))
            return hr;
        std::vector<IPin*> outs = Pins(src, PINDIR_OUTPUT);
        int rendered = 0, failed = 0;
        // Read by RenderPin on all levels of the recursion. It is switched off again below, so
        // that later Render calls demand all streams.
        m_renderPartial = true;
        m_partialRender = false;
        for (IPin* p : outs) {
            // Emptied for each pin, so that a failed attempt for one stream cannot remove filters
            // that already serve an earlier one.
            m_added.clear();
            if (!IsConnected(p) && SUCCEEDED(RenderPin(p, 0)))
                rendered++;
            else
                failed++;
        }
        m_renderPartial = false;
        ReleaseAll(outs);
        // With no stream rendered the source is of no use and is taken out again. This also covers
        // a source without output pins.
        if (rendered == 0) {
            RemoveFilter(src);
            src->Release();
            // A stream of a type nothing was registered for says so.
            return known ? VFW_E_CANNOT_RENDER : VFW_E_UNKNOWN_FILE_TYPE;
        }
        src->Release();
        // Partial covers two cases: an output of the source that failed, and a splitter further
        // down that was kept with unrendered streams.
        return failed > 0 || m_partialRender ? VFW_S_PARTIAL_RENDER : S_OK;
    }

    // Removes a filter this graph building added and what it added downstream of it; filters that were
    // in the graph before (a renderer reused, the target of a connection) stay.
    void RemoveChain(IBaseFilter* f) {
        std::vector<IPin*> outs = Pins(f, PINDIR_OUTPUT);
        std::vector<IBaseFilter*> down;
        // The neighbours have to be collected first, because RemoveFilter disconnects the pins and
        // the way downstream would be lost. PinFilter's reference keeps each of them alive until
        // its turn.
        for (IPin* p : outs) {
            IPin* peer = NULL;
            if (p->ConnectedTo(&peer) == S_OK && peer) {
                if (IBaseFilter* g = PinFilter(peer))
                    down.push_back(g);
                peer->Release();
            }
        }
        ReleaseAll(outs);
        RemoveFilter(f);
        // Taken off the set so that no stale pointer stays in it.
        m_added.erase(f);
        for (IBaseFilter* g : down) {
            // Filters not added by this build stay. A neighbour joined by two connections is
            // listed twice, but the first removal erased it from m_added, so the second does
            // nothing.
            if (m_added.count(g))
                RemoveChain(g);
            g->Release();
        }
    }

    // Registered filters above MERIT_DO_NOT_USE whose inputs take one of the offered types,
    // highest merit first.
    std::vector<RegisteredFilter> Candidates(const std::vector<std::pair<GUID, GUID>>& offered) {
        std::vector<RegisteredFilter> out;
        for (RegisteredFilter& rf : ListRegisteredFilters(CLSID_LegacyAmFilterCategory)) {
            // Without filter data there are no registered pin types to compare, so such a filter
            // cannot be chosen automatically.
            if (!rf.hasFilterData || rf.merit <= MERIT_DO_NOT_USE || rf.clsid == GUID_NULL)
                continue;
            WpFilterData fd;
            // An entry whose data cannot be decoded is passed over and does not spoil the search
            // for the others.
            if (FAILED(WpDecodeFilterData(rf.filterData.data(), rf.filterData.size(), &fd)))
                continue;
            if (AcceptsInput(fd, offered))
                out.push_back(std::move(rf));
        }
        // The sort is stable, so filters of equal merit are tried in the order in which they were
        // listed.
        std::stable_sort(out.begin(), out.end(),
                         [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
        return out;
    }

    CGraphBasicAudio m_basicAudio;
    CCritSec m_lock;       // the graph: filters, connections, state
    CCritSec m_eventLock;  // the event queue (filters notify from their own threads)
    // Kept in the order of adding, from which SortedFilters starts its walk.
    std::vector<Entry> m_filters;
    std::set<IBaseFilter*> m_added;  // filters the current Connect/Render added
    bool m_renderPartial = false;    // RenderFile: a splitter may keep unrendered streams
    bool m_partialRender = false;    // ... and one did
    FILTER_STATE m_state = State_Stopped;
    IReferenceClock* m_clock = NULL;
    // An identity without a reference, so it must be cleared when the filter leaves the graph.
    IBaseFilter* m_clockFilter = NULL;
    // True once a clock was picked by default or set by the application, a NULL one included.
    bool m_clockChosen = false;
    bool m_syncUsingOffset = false;        // IAMGraphStreams::SyncUsingStreamOffset
    REFERENCE_TIME m_maxGraphLatency = 0;  // 0: no limit set
    // All in units of 100 ns: the clock time of stream time zero, the stream time at the last
    // pause, and the media position at which stream time zero lies.
    REFERENCE_TIME m_tStart = 0, m_pausedAt = 0, m_seekBase = 0;

    std::deque<Event> m_events;
    HANDLE m_eventHandle, m_completeHandle;
    // Holds the code that ended the run; meaningful once m_completeHandle is signalled.
    long m_completeCode = 0;
    HWND m_notifyWnd = NULL;
    UINT m_notifyMsg = 0;
    LONG_PTR m_notifyData = 0;
    bool m_noNotify = false;
    bool m_defaultComplete = true;
    // Renderers that have reported their end, held as identities without references.
    std::set<IBaseFilter*> m_completed;
    int m_anonymousCompletes = 0;
    // How many completions are needed before the application gets its EC_COMPLETE; counted by
    // ResetCompletion.
    int m_renderers = 0;
    bool m_completeSent = false;
};

}  // namespace

CUnknown* CALLBACK CreateFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) {
    (void)phr;
    // As with other CUnknown objects the new graph has a count of zero, and the caller's first
    // query takes the first reference.
    return new CFilterGraph(pUnk);
}

#include "splitter_filter.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <one_page.h>

namespace {

const LONGLONG kSeekWindow_100ns = 35000000;  // key frames are searched within 3.5 s of the target
const DWORD kRequestPause = 0, kRequestRun = 1, kRequestExit = 2;

// Downstream request per kind; the pin's own allocator takes the file object's properties.
struct Buffers {
    long down, downBytes;
};
const Buffers kBuffers[3] = {{1, 1024}, {20, 4096}, {20, 2048}};

const WCHAR* const kPinNames[3] = {u"Video (Out)", u"Audio (Out)", u"SubTitle (Out)"};

HRESULT NotLoaded() { return E_NOTIMPL; }

DWORD SelectedFourCC(const CMkvFile& file, int kind) {
    DWORD fourcc = 0;
    file.GetStreamFourCC(kind, &fourcc);
    return fourcc;
}

// The selected track's output type of one kind. S_FALSE when the file has none of that kind.
HRESULT OutputType(const CMkvFile& file, int kind, CMediaType* mt) {
    AM_MEDIA_TYPE am;
    int built = kind == 1   ? file.GetVideoMediaType(0, &am)
                : kind == 2 ? file.GetAudioMediaType(0, &am)
                            : file.GetSubtitleMediaType(0, &am);
    if (!built)
        return S_FALSE;
    HRESULT hr = mt->Set(am);
    if (am.pbFormat)
        CoTaskMemFree(am.pbFormat);
    return SUCCEEDED(hr) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- output pin ----------------------------------------------------------------------------

CSplitterOut::CSplitterOut(CSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int kind)
    : CBaseOutputPin(TEXT("Splitter output"), filter, lock, phr, name), splitter_(filter), kind_(kind) {
    HRESULT hr = S_OK;
    own_ = new (std::nothrow) CSplitterAllocator(TEXT("Jub Variable Size Allocator"), nullptr, &hr);
    if (own_)
        own_->AddRef();
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if ((!own_ || !event_) && phr)
        *phr = E_OUTOFMEMORY;
}

CSplitterOut::~CSplitterOut() {
    if (delivery_.ThreadExists()) {
        delivery_.CallWorker(kRequestExit);
        delivery_.Close();
    }
    EmptyQueue();
    delete[] queue_;
    if (own_)
        own_->Release();
    if (event_)
        CloseHandle(event_);
}

STDMETHODIMP CSplitterOut::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    HRESULT hr;
    if (QueryControls(riid, ppv, &hr))
        return hr;
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSplitterOut::CheckMediaType(const CMediaType* mt) {
    DWORD fourcc = SelectedFourCC(splitter_->File(), kind_);
    if (!fourcc)
        return E_FAIL;
    int ok = kind_ == 1   ? CMkvFile::CheckVideoMediaType(mt, fourcc)
             : kind_ == 2 ? CMkvFile::CheckAudioMediaType(mt, fourcc)
                          : CMkvFile::CheckSubtitleMediaType(mt, fourcc);
    return ok ? S_OK : E_FAIL;
}

HRESULT CSplitterOut::GetMediaType(int position, CMediaType* mt) {
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    HRESULT hr = OutputType(splitter_->File(), kind_, mt);
    return hr == S_FALSE ? VFW_S_NO_MORE_ITEMS : hr;
}

HRESULT CSplitterOut::ChangeType(const CMediaType& mt) {
    CAutoLock l(&queueLock_);
    HRESULT hr = nextType_.Set(mt);
    if (FAILED(hr))
        return hr;
    hr = m_mt.Set(mt);
    if (FAILED(hr))
        return hr;
    typeChanged_ = true;
    return S_OK;
}

HRESULT CSplitterOut::CompleteConnect(IPin* receivePin) {
    splitter_->File().EnableStream(kind_, 1);
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CSplitterOut::BreakConnect() {
    splitter_->File().EnableStream(kind_, 0);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CSplitterOut::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    const Buffers& b = kBuffers[kind_ - 1];
    ALLOCATOR_PROPERTIES want = {b.down, b.downBytes, 1, 0}, got = {};
    HRESULT hr = alloc->SetProperties(&want, &got);
    if (FAILED(hr))
        return hr;
    if (got.cbBuffer < want.cbBuffer)
        return E_FAIL;
    ALLOCATOR_PROPERTIES own = {};
    CMkvFile::GetAllocatorProperties(kind_, &own);
    hr = own_->SetProperties(&own, &got);
    if (FAILED(hr))
        return hr;
    CAutoLock l(&queueLock_);
    EmptyQueue();
    delete[] queue_;
    queue_ = new (std::nothrow) IMediaSample*[own.cBuffers];
    capacity_ = queue_ ? (ULONG)own.cBuffers : 0;
    count_ = write_ = read_ = 0;
    (void)request;
    return queue_ ? S_OK : E_OUTOFMEMORY;
}

HRESULT CSplitterOut::Active() {
    endOfStream_ = false;
    flushing_ = false;
    HRESULT hr = own_->Commit();
    if (FAILED(hr))
        return hr;
    hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    if (!delivery_.ThreadExists() && !delivery_.Create())
        return E_FAIL;
    delivery_.CallWorker(kRequestRun);
    return S_OK;
}

HRESULT CSplitterOut::Inactive() {
    if (delivery_.ThreadExists()) {
        delivery_.CallWorker(kRequestExit);
        delivery_.Close();
    }
    EmptyQueue();
    HRESULT hr = CBaseOutputPin::Inactive();
    own_->Decommit();
    return hr;
}

STDMETHODIMP CSplitterOut::Notify(IBaseFilter*, Quality q) {
    if (q.Type == Famine)
        SetEvent(event_);
    return S_OK;
}

HRESULT CSplitterOut::BeginFlushDown() {
    // Set first: a delivery that starts now is skipped; one under way is released by the
    // downstream flush and waited for, so no sample of before the flush arrives after it.
    flushing_ = true;
    HRESULT hr = IsConnected() ? DeliverBeginFlush() : S_OK;
    { CAutoLock l(&deliverLock_); }
    EmptyQueue();
    return hr;
}

HRESULT CSplitterOut::EndFlushDown() {
    EmptyQueue();
    HRESULT hr = IsConnected() ? DeliverEndFlush() : S_OK;
    endOfStream_ = false;
    flushing_ = false;
    return hr;
}

HRESULT CSplitterOut::NewSegmentDown(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    EmptyQueue();
    return IsConnected() ? DeliverNewSegment(start, stop, rate) : S_OK;
}

HRESULT CSplitterOut::GetSampleBuffer(IMediaSample** sample, ULONG size) {
    return own_->GetVariableBuffer(sample, size, 0);
}

HRESULT CSplitterOut::QueueSample(IMediaSample* sample) {
    bool wake = false;
    {
        CAutoLock l(&queueLock_);
        if (count_ >= capacity_) {
            sample->Release();
            return E_FAIL;
        }
        queue_[write_] = sample;
        write_ = (write_ + 1) % capacity_;
        wake = wakes_.Put(++count_);
    }
    if (wake)
        SetEvent(event_);
    return S_OK;
}

void CSplitterOut::Wake() {
    bool wake;
    {
        CAutoLock l(&queueLock_);
        wake = wakes_.Flush();
    }
    if (wake)
        SetEvent(event_);
}

bool CSplitterOut::Take(IMediaSample** s) {
    CAutoLock l(&queueLock_);
    if (!count_)
        return false;
    *s = queue_[read_];
    read_ = (read_ + 1) % capacity_;
    --count_;
    return true;
}

void CSplitterOut::EmptyQueue() {
    CAutoLock l(&queueLock_);
    while (count_) {
        queue_[read_]->Release();
        read_ = (read_ + 1) % capacity_;
        --count_;
    }
    write_ = read_ = 0;
}

// Delivers until the queue is empty and sleeps only then, woken by a sample queued into the
// empty queue, the end of the stream, a famine notice or a request.
DWORD CSplitterOut::Delivery::ThreadProc() {
    CSplitterOut* p = pin_;
    HANDLE wake[2] = {p->event_, GetRequestHandle()};
    for (;;) {
        DWORD req;
        if (CheckRequest(&req)) {
            Reply(S_OK);
            if (req == kRequestExit)
                break;
        }
        // The end is read before the queue is found empty: the worker marks it after queuing the
        // last sample, so an end seen here has all its samples delivered first.
        bool end = p->endOfStream_;
        IMediaSample* s;
        if (p->Take(&s)) {
            CAutoLock l(&p->deliverLock_);
            if (!p->flushing_ && p->splitter_->Streaming()) {
                // A type change goes with the first sample delivered after it.
                if (p->typeChanged_.exchange(false)) {
                    CAutoLock q(&p->queueLock_);
                    s->SetMediaType(&p->nextType_);
                }
                p->Deliver(s);
            }
            s->Release();
            continue;
        }
        if (end && p->endOfStream_.exchange(false))
            p->DeliverEndOfStream();
        WaitForMultipleObjects(2, wake, FALSE, INFINITE);
    }
    p->EmptyQueue();
    return 0;
}

// The pin's IMediaSeeking is the filter's.
STDMETHODIMP CSplitterOut::GetCapabilities(DWORD* p) { return splitter_->GetCapabilities(p); }
STDMETHODIMP CSplitterOut::CheckCapabilities(DWORD* p) { return splitter_->CheckCapabilities(p); }
STDMETHODIMP CSplitterOut::IsFormatSupported(const GUID* f) { return splitter_->IsFormatSupported(f); }
STDMETHODIMP CSplitterOut::QueryPreferredFormat(GUID* f) { return splitter_->QueryPreferredFormat(f); }
STDMETHODIMP CSplitterOut::GetTimeFormat(GUID* f) { return splitter_->GetTimeFormat(f); }
STDMETHODIMP CSplitterOut::IsUsingTimeFormat(const GUID* f) { return splitter_->IsUsingTimeFormat(f); }
STDMETHODIMP CSplitterOut::SetTimeFormat(const GUID* f) { return splitter_->SetTimeFormat(f); }
STDMETHODIMP CSplitterOut::GetDuration(LONGLONG* p) { return splitter_->GetDuration(p); }
STDMETHODIMP CSplitterOut::GetStopPosition(LONGLONG* p) { return splitter_->GetStopPosition(p); }
STDMETHODIMP CSplitterOut::GetCurrentPosition(LONGLONG* p) { return splitter_->GetCurrentPosition(p); }
STDMETHODIMP CSplitterOut::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
    return splitter_->ConvertTimeFormat(t, tf, s, sf);
}
STDMETHODIMP CSplitterOut::SetPositions(LONGLONG* cur, DWORD curFlags, LONGLONG* stop, DWORD stopFlags) {
    return splitter_->SeekFrom(kind_, cur, curFlags, stop, stopFlags);
}
STDMETHODIMP CSplitterOut::GetPositions(LONGLONG* cur, LONGLONG* stop) { return splitter_->GetPositions(cur, stop); }
STDMETHODIMP CSplitterOut::GetAvailable(LONGLONG* e, LONGLONG* l) { return splitter_->GetAvailable(e, l); }
STDMETHODIMP CSplitterOut::SetRate(double r) { return splitter_->SetRate(r); }
STDMETHODIMP CSplitterOut::GetRate(double* r) { return splitter_->GetRate(r); }
STDMETHODIMP CSplitterOut::GetPreroll(LONGLONG* p) { return splitter_->GetPreroll(p); }

// ---- filter --------------------------------------------------------------------------------

CUnknown* CALLBACK CSplitterFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CSplitterFilter* f = new (std::nothrow) CSplitterFilter(outer, phr);
    if (!f) {
        if (phr)
            *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (phr && FAILED(*phr)) {
        delete f;
        return nullptr;
    }
    return f;
}

CSplitterFilter::CSplitterFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(TEXT("Orla Deft Splitter"), outer, &lock_, CLSID_DeftSplitter) {
    HRESULT hr = S_OK;
    file_ = new (std::nothrow) CMkvFile();
    for (int k = 1; k <= 2; ++k)
        pins_[k - 1] = new (std::nothrow) CSplitterOut(this, &lock_, &hr, kPinNames[k - 1], k);
    if (!file_ || !pins_[0] || !pins_[1])
        hr = E_OUTOFMEMORY;
    if (file_)
        InstallCallbacks(file_);
    if (phr && FAILED(hr))
        *phr = hr;
}

CSplitterFilter::~CSplitterFilter() {
    EndWorker();
    for (CSplitterOut*& p : pins_) {
        delete p;
        p = nullptr;
    }
    delete file_;
}

void CSplitterFilter::InstallCallbacks(CMkvFile* f) {
    f->SetBufferCallback(GetBufferCallback, this);
    f->SetDeliverCallback(DeliverCallback, this);
}

STDMETHODIMP CSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IAMStreamSelect)
        return GetInterface(static_cast<IAMStreamSelect*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_ISplitterStreamInfo)
        return GetInterface(static_cast<ISplitterStreamInfo*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CSplitterFilter::GetPinCount() { return pins_[2] ? 3 : 2; }

CBasePin* CSplitterFilter::GetPin(int n) { return n >= 0 && n < GetPinCount() ? pins_[n] : nullptr; }

// ---- worker --------------------------------------------------------------------------------

// Running, the worker reads Cluster after Cluster without waiting: it is held only where a pin's
// allocator has no free sample (the slowest connected pin sets the pace) and by requests.
DWORD CSplitterFilter::Worker::ThreadProc() {
    CSplitterFilter* f = filter_;
    bool running = false;
    for (;;) {
        if (!running) {
            DWORD req = GetRequest();
            Reply(S_OK);
            if (req == kRequestExit)
                return 0;
            running = req == kRequestRun;
            continue;
        }
        DWORD req;
        if (CheckRequest(&req)) {
            Reply(S_OK);
            if (req == kRequestExit)
                return 0;
            running = req == kRequestRun;
            continue;
        }
        if (f->flushing_) {
            // A seek under way pauses this thread next: nothing is read until its request.
            WaitForSingleObject(GetRequestHandle(), INFINITE);
            continue;
        }
        bool more = f->file_->ReadNext() != 0;
        f->WakePins();
        if (!more || f->StopReached()) {
            for (CSplitterOut* p : f->pins_)
                if (p)
                    p->SetEndOfStream();
            running = false;
        }
    }
}

void CSplitterFilter::WakePins() {
    for (CSplitterOut* p : pins_)
        if (p)
            p->Wake();
}

void CSplitterFilter::EndWorker() {
    if (worker_.ThreadExists()) {
        worker_.CallWorker(kRequestExit);
        worker_.Close();
    }
}

HRESULT CSplitterFilter::GetBufferCallback(void* ctx, int kind, IMediaSample** sample, ULONG size) {
    CSplitterFilter* f = (CSplitterFilter*)ctx;
    CSplitterOut* pin = f->Pin(kind);
    if (!pin || !pin->IsConnected())
        return E_FAIL;
    // Waiting for a sample: what is queued must be on its way, or the wait may never end.
    if (!pin->HasFreeSample())
        f->WakePins();
    HRESULT hr = pin->GetSampleBuffer(sample, size);
    if (FAILED(hr)) {
        f->file_->Abort();
        for (int k = 1; k <= 2; ++k)
            if (CSplitterOut* p = f->Pin(k))
                p->EmptyQueue();
    }
    return hr;
}

HRESULT CSplitterFilter::DeliverCallback(void* ctx, int kind, IMediaSample* sample) {
    CSplitterFilter* f = (CSplitterFilter*)ctx;
    CSplitterOut* pin = f->Pin(kind);
    if (!pin) {
        sample->Release();
        return E_FAIL;
    }
    std::atomic<bool>& ended = f->ended_[kind - 1];
    if (ended) {
        sample->Release();
        return S_OK;
    }
    REFERENCE_TIME start, stop;
    if (sample->GetTime(&start, &stop) == S_OK) {
        // The stream ends after its last sample starting before the stop position; samples of
        // a block after it (laced frames, pieces of a frame) follow it.
        const LONGLONG stopAt = f->positions_.Stop(-1);
        if (stopAt >= 0 && start >= stopAt) {
            ended = true;
            sample->Release();
            pin->SetEndOfStream();
            return S_OK;
        }
        // Times are relative to the segment's start; what lies before it (from the key frame
        // before a seek target) is preroll.
        const LONGLONG base = f->timeBase_;
        if (base != 0) {
            start -= base;
            stop -= base;
        }
        sample->SetPreroll(start < 0);
        sample->SetTime(&start, &stop);
    }
    return pin->QueueSample(sample);
}

// ---- state ---------------------------------------------------------------------------------

STDMETHODIMP CSplitterFilter::Pause() {
    CAutoLock l(&lock_);
    HRESULT hr;
    if (loaded_ && file_->IsOpen()) {
        if (runState_ != 2) {
            const bool wasStopped = m_State == State_Stopped;
            hasPausedTime_ = false;
            file_->Resume();
            hr = CBaseFilter::Pause();
            if (FAILED(hr))
                return hr;
            // A seek while stopped set the segment: downstream learns of it before any sample.
            if (wasStopped)
                SendSegment();
            // Before the worker runs: the delivery threads pass on only what arrives while streaming.
            streaming_ = true;
            file_->SetActive(1);
            if (!worker_.ThreadExists() && !worker_.Create())
                return E_FAIL;
            worker_.CallWorker(kRequestRun);
        } else {
            CRefTime now;
            if (SUCCEEDED(CBaseFilter::StreamTime(now))) {
                pausedStreamTime_ = now;
                hasPausedTime_ = true;
            }
            hr = CBaseFilter::Pause();
        }
    } else {
        hr = CBaseFilter::Pause();
    }
    runState_ = 1;
    streaming_ = m_State != State_Stopped;
    return hr;
}

STDMETHODIMP CSplitterFilter::Run(REFERENCE_TIME start) {
    CAutoLock l(&lock_);
    runState_ = 2;
    HRESULT hr = CBaseFilter::Run(start);
    streaming_ = m_State != State_Stopped;
    if (loaded_ && file_->IsOpen()) {
        hasPausedTime_ = false;
        file_->SetActive(2);
    }
    return hr;
}

STDMETHODIMP CSplitterFilter::Stop() {
    CAutoLock l(&lock_);
    runState_ = 0;
    streaming_ = false;
    if (loaded_) {
        file_->Abort();
        // A worker waiting for a free sample is woken by the decommit.
        for (CSplitterOut* p : pins_)
            if (p)
                p->DecommitOwn();
        EndWorker();
    }
    HRESULT hr = CBaseFilter::Stop();
    file_->SetActive(0);
    return hr;
}

// ---- IFileSourceFilter ---------------------------------------------------------------------

STDMETHODIMP CSplitterFilter::Load(LPCOLESTR name, const AM_MEDIA_TYPE*) {
    if (!name)
        return E_POINTER;
    char narrow[512] = {};
    if (!WideCharToMultiByte(CP_ACP, 0, (LPCWSTR)name, -1, narrow, sizeof(narrow), nullptr, nullptr))
        narrow[0] = 0;
    if (!narrow[0])
        return E_FAIL;  // the loaded file stays
    CMkvFile* next = new (std::nothrow) CMkvFile();
    if (!next)
        return E_OUTOFMEMORY;
    if (!next->Open(narrow, nullptr)) {
        delete next;
        return E_FAIL;
    }
    CAutoLock l(&lock_);
    InstallCallbacks(next);
    for (int k = 1; k <= 3; ++k)
        next->EnableStream(k, Pin(k) && Pin(k)->IsConnected());
    // While paused or running, a connected pin whose type changes goes on with the new type
    // once its peer accepts it (a type change carried by the next sample); a refusal keeps the
    // loaded file playing.
    const bool streaming = runState_ != 0;
    CMediaType changed[3];
    bool changes[3] = {};
    for (int k = 1; streaming && k <= 3; ++k) {
        CSplitterOut* pin = Pin(k);
        if (!pin || !pin->IsConnected())
            continue;
        HRESULT hr = OutputType(*next, k, &changed[k - 1]);
        if (FAILED(hr)) {
            delete next;
            return hr;
        }
        if (hr == S_FALSE || changed[k - 1] == pin->ConnectedType())
            continue;
        IPin* peer = pin->GetConnected();
        if (!peer || peer->QueryAccept(&changed[k - 1]) != S_OK) {
            delete next;
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        changes[k - 1] = true;
    }
    const bool flowing = streaming && loaded_ && file_->IsOpen();
    if (flowing)
        HaltFlow();
    CMkvFile* old = file_;
    file_ = next;
    delete old;
    file_->SeekTo(0);
    HRESULT result = S_OK;
    for (int k = 1; k <= 3; ++k)
        if (changes[k - 1] && FAILED(Pin(k)->ChangeType(changed[k - 1])))
            result = E_OUTOFMEMORY;
    table_ = {};
    memcpy(&table_.tracks, &file_->Table().tracks, sizeof(table_.tracks));
    table_.durationMs = file_->Table().durationMs;
    if (table_.tracks.subtitleCount && !pins_[2]) {
        HRESULT hr = S_OK;
        pins_[2] = new (std::nothrow) CSplitterOut(this, &lock_, &hr, kPinNames[2], 3);
        if (pins_[2] && FAILED(hr)) {
            delete pins_[2];
            pins_[2] = nullptr;
        }
        if (pins_[2])
            IncrementPinVersion();
    }
    size_t n = 0;
    while (name[n] && n < 260)
        ++n;
    memcpy(fileName_, name, n * sizeof(WCHAR));
    fileName_[n] = 0;
    loaded_ = true;
    timeBase_ = 0;
    positions_.Reset();
    for (std::atomic<bool>& e : ended_)
        e = false;
    if (streaming) {
        // The new file starts now: its time 0 is the stream time of this moment.
        timeBase_ = -StreamNow();
        file_->SetActive(runState_);
        if (flowing) {
            ResumeFlow();
        } else {
            // Paused or running without a file until now: the worker starts as Pause starts it.
            if (!worker_.ThreadExists() && !worker_.Create())
                return E_FAIL;
            worker_.CallWorker(kRequestRun);
        }
    }
    return result;
}

STDMETHODIMP CSplitterFilter::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) {
    if (!name)
        return E_POINTER;
    CAutoLock l(&lock_);
    *name = nullptr;
    if (loaded_) {
        size_t n = 0;
        while (fileName_[n])
            ++n;
        *name = (LPOLESTR)CoTaskMemAlloc((n + 1) * sizeof(WCHAR));
        if (!*name)
            return E_OUTOFMEMORY;
        memcpy(*name, fileName_, (n + 1) * sizeof(WCHAR));
    }
    if (mt)
        memset(mt, 0, sizeof(*mt));
    return S_OK;
}

// ---- stream selection ----------------------------------------------------------------------

STDMETHODIMP CSplitterFilter::GetStreamInfo(StreamInfoTable* table) {
    if (!table)
        return E_POINTER;
    CAutoLock l(&lock_);
    memcpy(table, &table_, sizeof(table_));
    return S_OK;
}

// The graph reconnects the pin with the new type (IFilterGraph2), or with what the pin offers.
HRESULT CSplitterFilter::Reconnect(CSplitterOut* pin, const CMediaType* mt) {
    IFilterGraph2* g2 = nullptr;
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, (void**)&g2))) {
        HRESULT hr = g2->ReconnectEx(pin, mt);
        g2->Release();
        return hr;
    }
    return m_pGraph->Reconnect(pin);
}

HRESULT CSplitterFilter::SelectKind(int kind, int value) {
    if (value == kSelectKeep)
        return S_OK;
    DWORD before = SelectedFourCC(*file_, kind);
    const int keep[3] = {kSelectKeep, kSelectKeep, kSelectKeep};
    int v[3] = {keep[0], keep[1], keep[2]};
    v[kind - 1] = value;
    CapTrackInfo saved = file_->Table().tracks;
    file_->SelectStreams(v[0], v[1], v[2]);
    DWORD after = SelectedFourCC(*file_, kind);
    CSplitterOut* pin = Pin(kind);
    if (pin && pin->IsConnected() && after && after != before) {
        // Another codec: the downstream pin must take the new type, and the pin reconnects.
        CMediaType mt;
        IPin* peer = pin->GetConnected();
        bool ok = SUCCEEDED(pin->GetMediaType(0, &mt)) && peer && peer->QueryAccept(&mt) == S_OK && m_pGraph &&
                  SUCCEEDED(Reconnect(pin, &mt));
        if (!ok) {
            int back[3] = {kSelectKeep, kSelectKeep, kSelectKeep};
            ULONG n = kind == 1 ? saved.videoSelected : kind == 2 ? saved.audioSelected : saved.subtitleSelected;
            back[kind - 1] = before ? (int)n : -3;
            file_->SelectStreams(back[0], back[1], back[2]);
            return E_FAIL;
        }
    }
    if (value >= 0) {
        if (kind == 1)
            table_.tracks.videoSelected = (DWORD)value;
        else if (kind == 2)
            table_.tracks.audioSelected = (DWORD)value;
        else
            table_.tracks.subtitleSelected = (DWORD)value;
    }
    return S_OK;
}

STDMETHODIMP CSplitterFilter::SelectStreams(int video, int audio, int subtitle) {
    CAutoLock l(&lock_);
    HRESULT hr = S_OK;
    const int v[3] = {video, audio, subtitle};
    for (int k = 1; k <= 3; ++k) {
        HRESULT h = SelectKind(k, v[k - 1]);
        if (FAILED(h))
            hr = h;
    }
    return hr;
}

STDMETHODIMP CSplitterFilter::Count(DWORD* count) {
    if (!count)
        return E_POINTER;
    CAutoLock l(&lock_);
    *count = table_.tracks.videoCount + table_.tracks.audioCount + table_.tracks.subtitleCount + 1;
    return S_OK;
}

STDMETHODIMP CSplitterFilter::Info(long index, AM_MEDIA_TYPE**, DWORD* flags, LCID*, DWORD* group, WCHAR** name,
                                   IUnknown**, IUnknown**) {
    CAutoLock l(&lock_);
    const CapTrackInfo& t = table_.tracks;
    long nv = (long)t.videoCount, na = (long)t.audioCount, ns = (long)t.subtitleCount;
    if (index < 0 || index > nv + na + ns)
        return S_FALSE;
    char text[300];
    DWORD g, on;
    const char* trackName = nullptr;
    if (index < nv) {
        g = 0;
        on = (DWORD)index == t.videoSelected;
        trackName = (const char*)(uintptr_t)t.video[index].flags;
        char lang[4] = {};
        memcpy(lang, t.video[index].language, 3);
        snprintf(text, sizeof(text), trackName ? " V ( %s ) %s" : " V ( %s )", lang, trackName);
    } else if (index < nv + na) {
        long i = index - nv;
        g = 1;
        on = (DWORD)i == t.audioSelected;
        trackName = (const char*)(uintptr_t)t.audio[i].flags;
        char lang[4] = {};
        memcpy(lang, t.audio[i].language, 3);
        snprintf(text, sizeof(text), trackName ? " A ( %s ) %s" : " A ( %s )", lang, trackName);
    } else if (index < nv + na + ns) {
        long i = index - nv - na;
        g = 2;
        on = (DWORD)i == t.subtitleSelected;
        trackName = (const char*)(uintptr_t)t.subtitle[i].flags;
        char lang[4] = {};
        memcpy(lang, t.subtitle[i].language, 3);
        const char* f = t.subtitle[i].fourcc;
        snprintf(text, sizeof(text), " S ( %s ) %c%c%c%c %s", lang, f[0], f[1], f[2], f[3], trackName ? trackName : "");
    } else {
        g = 2;
        on = t.subtitleSelected == t.subtitleCount;
        snprintf(text, sizeof(text), " S No SubTitle");
    }
    if (flags)
        *flags = on ? 1 : 0;
    if (group)
        *group = g;
    if (name) {
        WCHAR wide[257];
        int n = MultiByteToWideChar(CP_ACP, 0, text, -1, (LPWSTR)wide, 257);
        if (n <= 0)
            n = 1, wide[0] = 0;
        wide[256] = 0;
        *name = (WCHAR*)CoTaskMemAlloc(257 * sizeof(WCHAR));
        if (!*name)
            return E_OUTOFMEMORY;
        memcpy(*name, wide, 257 * sizeof(WCHAR));
    }
    return S_OK;
}

STDMETHODIMP CSplitterFilter::Enable(long index, DWORD) {
    CAutoLock l(&lock_);
    const CapTrackInfo& t = table_.tracks;
    long nv = (long)t.videoCount, na = (long)t.audioCount, ns = (long)t.subtitleCount;
    if (index < 0 || index > nv + na + ns)
        return E_INVALIDARG;
    if (index < nv)
        return SelectKind(1, (int)index);
    if (index < nv + na)
        return SelectKind(2, (int)(index - nv));
    long n = index - nv - na;
    if (n < ns)
        return SelectKind(3, (int)n);
    HRESULT hr = SelectKind(3, -3);
    table_.tracks.subtitleSelected = (DWORD)ns;
    return hr;
}

STDMETHODIMP CSplitterFilter::GetPages(CAUUID* pages) { return OnePage(pages, CLSID_DeftSplitterPage); }

// ---- IMediaSeeking -------------------------------------------------------------------------

STDMETHODIMP CSplitterFilter::GetCapabilities(DWORD* p) {
    if (!p)
        return E_POINTER;
    *p = 0x1FF;
    return S_OK;
}

STDMETHODIMP CSplitterFilter::CheckCapabilities(DWORD*) { return S_OK; }

STDMETHODIMP CSplitterFilter::IsFormatSupported(const GUID* f) {
    if (!f)
        return E_POINTER;
    if (*f == TIME_FORMAT_MEDIA_TIME || *f == TIME_FORMAT_NONE)
        return S_OK;
    if (*f == TIME_FORMAT_FRAME || *f == TIME_FORMAT_BYTE || *f == TIME_FORMAT_SAMPLE || *f == TIME_FORMAT_FIELD)
        return E_FAIL;
    return E_NOTIMPL;
}

STDMETHODIMP CSplitterFilter::QueryPreferredFormat(GUID* f) {
    if (!loaded_)
        return NotLoaded();
    if (!f)
        return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CSplitterFilter::GetTimeFormat(GUID* f) { return QueryPreferredFormat(f); }

STDMETHODIMP CSplitterFilter::IsUsingTimeFormat(const GUID* f) {
    if (!loaded_)
        return NotLoaded();
    return IsFormatSupported(f);
}

STDMETHODIMP CSplitterFilter::SetTimeFormat(const GUID*) { return loaded_ ? S_OK : NotLoaded(); }

STDMETHODIMP CSplitterFilter::GetDuration(LONGLONG* p) {
    if (!loaded_)
        return NotLoaded();
    if (!p)
        return E_POINTER;
    *p = (LONGLONG)table_.durationMs * 10000;
    return S_OK;
}

STDMETHODIMP CSplitterFilter::GetStopPosition(LONGLONG* p) {
    if (!loaded_)
        return NotLoaded();
    if (!p)
        return E_POINTER;
    *p = StopNow();
    return S_OK;
}

LONGLONG CSplitterFilter::StopNow() const { return positions_.Stop((LONGLONG)table_.durationMs * 10000); }

bool CSplitterFilter::StopReached() const {
    if (!positions_.HasStop())
        return false;
    // Subtitles are sparse: they end with the other streams, or alone without them.
    bool any = false;
    for (int k = 0; k < 2; ++k) {
        if (!pins_[k] || !pins_[k]->IsConnected())
            continue;
        if (!ended_[k])
            return false;
        any = true;
    }
    return any || (pins_[2] && pins_[2]->IsConnected() && ended_[2]);
}

STDMETHODIMP CSplitterFilter::GetCurrentPosition(LONGLONG* p) {
    if (!loaded_)
        return NotLoaded();
    if (!p)
        return E_POINTER;
    CAutoLock l(&lock_);
    *p = timeBase_ + StreamNow();
    return S_OK;
}

REFERENCE_TIME CSplitterFilter::StreamNow() {
    REFERENCE_TIME stream = 0;
    if (hasPausedTime_) {
        stream = pausedStreamTime_;
    } else if (m_State == State_Running) {
        CRefTime now;
        if (SUCCEEDED(CBaseFilter::StreamTime(now)))
            stream = now;
    }
    return stream > 0 ? stream : 0;
}

STDMETHODIMP CSplitterFilter::ConvertTimeFormat(LONGLONG* t, const GUID*, LONGLONG s, const GUID*) {
    if (!loaded_)
        return NotLoaded();
    if (t)
        *t = s;
    return S_OK;
}

HRESULT CSplitterFilter::SeekFrom(int kind, LONGLONG* cur, DWORD curFlags, LONGLONG* stop, DWORD stopFlags) {
    if (!loaded_)
        return NotLoaded();
    CAutoLock l(&lock_);
    positions_.SetStop(stop, stopFlags, (LONGLONG)table_.durationMs * 10000);
    LONGLONG now = 0;
    if ((curFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_RelativePositioning)
        GetCurrentPosition(&now);
    LONGLONG target = 0;
    if (!CMediaTimePositions::Target(cur, curFlags, now, &target))
        return S_OK;
    // The same seek through another renderer of this graph was done already.
    if (positions_.Repeats(kind >= 1 && kind <= 3 ? kind - 1 : -1, target)) {
        if (curFlags & AM_SEEKING_ReturnTime)
            *cur = timeBase_;
        return S_OK;
    }

    bool active = m_State != State_Stopped;
    if (active)
        HaltFlow();
    for (std::atomic<bool>& e : ended_)
        e = false;
    // The new segment starts at the target; reading starts at the last key frame at or before
    // it (searched within the window), else at the first one after it.
    timeBase_ = target;
    LONGLONG low = target - kSeekWindow_100ns;
    if (low < 0)
        low = 0;
    LONGLONG key = target > 0 ? file_->FindKeyFrame(low / 10000, target / 10000, 3) : -1;
    file_->SeekTo(key >= 0 ? key : target / 10000);
    if (active)
        ResumeFlow();
    hasPausedTime_ = false;
    pausedStreamTime_ = 0;
    if (curFlags & AM_SEEKING_ReturnTime)
        *cur = timeBase_;
    return S_OK;
}

void CSplitterFilter::HaltFlow() {
    file_->Abort();
    flushing_ = true;
    for (CSplitterOut* p : pins_)
        if (p)
            p->BeginFlushDown();
    if (worker_.ThreadExists())
        worker_.CallWorker(kRequestPause);
}

void CSplitterFilter::SendSegment() {
    const LONGLONG stop = StopNow();
    for (CSplitterOut* p : pins_)
        if (p)
            p->NewSegmentDown(timeBase_, stop, 1.0);
}

void CSplitterFilter::ResumeFlow() {
    for (CSplitterOut* p : pins_)
        if (p)
            p->EndFlushDown();
    flushing_ = false;
    file_->Resume();
    SendSegment();
    if (worker_.ThreadExists())
        worker_.CallWorker(kRequestRun);
}

STDMETHODIMP CSplitterFilter::GetPositions(LONGLONG* cur, LONGLONG* stop) {
    if (!loaded_)
        return NotLoaded();
    if (cur)
        GetCurrentPosition(cur);
    if (stop)
        GetStopPosition(stop);
    return S_OK;
}

STDMETHODIMP CSplitterFilter::GetAvailable(LONGLONG* e, LONGLONG* l) {
    if (!loaded_)
        return NotLoaded();
    if (e)
        *e = 0;
    if (l)
        GetDuration(l);
    return S_OK;
}

STDMETHODIMP CSplitterFilter::SetRate(double r) {
    if (!loaded_)
        return NotLoaded();
    // Other speeds go through the audio speed filter.
    return r == 1.0 ? S_OK : E_NOTIMPL;
}

STDMETHODIMP CSplitterFilter::GetRate(double* r) {
    if (!loaded_)
        return NotLoaded();
    if (!r)
        return E_POINTER;
    *r = 1.0;
    return S_OK;
}

STDMETHODIMP CSplitterFilter::GetPreroll(LONGLONG* p) {
    if (!loaded_)
        return NotLoaded();
    if (!p)
        return E_POINTER;
    *p = 0;
    return S_OK;
}

/*
 * Takes samples on one input pin and passes them to two output pins, each of which either delivers
 * at once or, with StreamOptQueue set, through its own ring of samples and delivery thread. The
 * pins leave type checks, connection steps and received samples to the filter, whose settings and
 * conversion state are mostly guarded by lock_. On a queued output, Put fills the ring under
 * queueLock_ and signals wake_; DeliveryLoop pops, delivers and releases, and sends the end of
 * stream once the ring is empty. Pause starts the threads through Active, Stop ends them through
 * Inactive, and Run resets the state kept per run.
 */
#include "converter_filter.h"

#include <string.h>

#include <new>

#include <trace_print.h>
#include <one_page.h>

namespace {

// What a queue of a few pictures and the encoders' held frames take to reach a file, with room
// for a loaded machine.
const DWORD kDrainLimit_ms = 10000;
// How long a direct output's idle delivery thread sleeps between looks at its queue.
const DWORD kDirectIdle_ms = 100;

bool ValidOutput(int output) { return output == 0 || output == 1; }
// GetStillImageSize also answers for type 2, but GetStillImage refuses it through this check.
bool StillType(int type) { return type == 1 || type == 3 || type == 4 || type == 7; }

// Bytes in one picture row. Rows of three-byte pixels are rounded up to a multiple of four, as a
// DIB requires: width 5 gives 15 + 3 = 18, masked down to 16. The default serves types 4 and 7,
// whose four-byte pixels need no rounding.
int StillStride(int type, int width) {
    switch (type) {
    case 1: return width * 2;
    case 3: return (width * 3 + 3) & ~3;
    default: return width * 4;
    }
}

}  // namespace

// ---- input pin -----------------------------------------------------------------------------------

CStreamConverterIn::CStreamConverterIn(CStreamConverter* filter, HRESULT* phr)
    : CBaseInputPin(NAME("Stream manager input"), filter, &filter->lock_, phr, u"Stream (In)"), conv_(filter) {}

HRESULT CStreamConverterIn::CheckMediaType(const CMediaType* mt) { return conv_->CheckInputType(mt); }

// The filter judges the type first, so the pin's own type changes only when the filter has taken
// it.
HRESULT CStreamConverterIn::SetMediaType(const CMediaType* mt) {
    HRESULT hr = conv_->SetInputType(mt);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::SetMediaType(mt);
}

HRESULT CStreamConverterIn::CompleteConnect(IPin* receivePin) {
    HRESULT hr = conv_->CompleteInput(receivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CStreamConverterIn::BreakConnect() {
    conv_->BreakInput();
    return CBaseInputPin::BreakConnect();
}

// Refills the list of types offered by the upstream pin, at most kMaxTypes of them. The old
// entries are freed first because each owns its format block. With a null pin or no enumerator the
// list stays empty.
void CStreamConverterIn::ReadUpstreamTypes(IPin* upstream) {
    for (int i = 0; i < count_; ++i) {
        FreeMediaType(types_[i]);
        types_[i].InitMediaType();
    }
    count_ = 0;
    selected = -1;
    IEnumMediaTypes* e = nullptr;
    if (!upstream || FAILED(upstream->EnumMediaTypes(&e)) || !e)
        return;
    e->Reset();
    AM_MEDIA_TYPE* mt = nullptr;
    // The room check comes before Next, so no type is fetched that could be neither stored nor
    // freed.
    while (count_ < kMaxTypes && e->Next(1, &mt, nullptr) == S_OK && mt) {
        // The assignment copies the format block too, so the enumerator's own structure can be
        // deleted right after it.
        types_[count_++] = *mt;
        DeleteMediaType(mt);
        mt = nullptr;
    }
    e->Release();
}

STDMETHODIMP CStreamConverterIn::Receive(IMediaSample* sample) {
    // The base class answers S_FALSE during a flush and an error when stopped. Both end here, so
    // the filter converts only samples that belong to a running stream.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return conv_->Receive(sample);
}

STDMETHODIMP CStreamConverterIn::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    // A queued output only notes the end here and sends it from its own thread. Calling
    // DeliverEndOfStream instead would hold the upstream thread until each queue had drained.
    for (StreamOutputState& o : conv_->out_)
        if (o.pin->IsConnectedOut())
            o.pin->QueueEndOfStream();
    return S_OK;
}

STDMETHODIMP CStreamConverterIn::BeginFlush() {
    // Downstream first, without the filter lock: a direct delivery holds that lock, and the
    // renderer holding it (a paused one keeps its sample) lets it go only when the flush arrives.
    conv_->flushing_ = true;
    for (StreamOutputState& o : conv_->out_)
        if (o.pin->IsConnectedOut())
            o.pin->DeliverBeginFlush();
    // From here on the base class's Receive turns samples away until EndFlush.
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CStreamConverterIn::EndFlush() {
    // The outputs are reopened while the input pin still refuses samples; a new sample could
    // otherwise land in a queue that DeliverEndFlush is about to empty.
    for (StreamOutputState& o : conv_->out_)
        if (o.pin->IsConnectedOut())
            o.pin->DeliverEndFlush();
    conv_->flushing_ = false;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CStreamConverterIn::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    HRESULT hr = CBasePin::NewSegment(start, stop, rate);
    for (StreamOutputState& o : conv_->out_)
        if (o.pin->IsConnectedOut())
            o.pin->DeliverNewSegment(start, stop, rate);
    return hr;
}

// ---- output pin ----------------------------------------------------------------------------------

CStreamConverterOut::CStreamConverterOut(CStreamConverter* filter, HRESULT* phr, int index, LPCWSTR name)
    : CBaseOutputPin(NAME("Stream manager output"), filter, &filter->lock_, phr, name),
      CAMThread(phr),
      conv_(filter),
      index_(index) {
    // wake_ resets itself, so one signal ends one wait. drained_ stays set until a new end of
    // stream resets it, so a caller that starts waiting late still gets through.
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    drained_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if ((!wake_ || !drained_) && phr && SUCCEEDED(*phr))
        *phr = E_OUTOFMEMORY;
}

CStreamConverterOut::~CStreamConverterOut() {
    // The thread waits on both events and reads the ring, so it must be gone before they are
    // freed. Close waits for it to exit.
    if (ThreadExists()) {
        threadState_ = 2;
        CallWorker(kExit);
        Close();
    }
    ReleaseAll();
    delete[] slots_;
    if (wake_)
        CloseHandle(wake_);
    if (drained_)
        CloseHandle(drained_);
}

HRESULT CStreamConverterOut::CheckMediaType(const CMediaType* mt) { return conv_->CheckOutputType(index_, mt); }
HRESULT CStreamConverterOut::GetMediaType(int position, CMediaType* mt) {
    return conv_->OutputType(index_, position, mt);
}

HRESULT CStreamConverterOut::SetMediaType(const CMediaType* mt) {
    conv_->out_[index_].mt = *mt;
    return CBaseOutputPin::SetMediaType(mt);
}

HRESULT CStreamConverterOut::CompleteConnect(IPin* receivePin) {
    HRESULT hr = conv_->CompleteOutput(index_, receivePin);
    if (FAILED(hr))
        return hr;
    // The base class negotiates the allocator in this call and so runs DecideBufferSize; capacity_
    // is read for the ring only afterwards.
    hr = CBaseOutputPin::CompleteConnect(receivePin);
    if (FAILED(hr))
        return hr;
    CAutoLock l(&queueLock_);
    delete[] slots_;
    slots_ = nullptr;
    // BreakConnect leaves capacity_ at 0, while the ring's indexes advance modulo capacity_, so
    // there must be at least one place.
    long n = capacity_ > 0 ? capacity_ : 1;
    slots_ = new (std::nothrow) IMediaSample*[n]();
    if (!slots_) {
        capacity_ = 0;
        return E_OUTOFMEMORY;
    }
    capacity_ = n;
    put_ = get_ = count_ = 0;
    return S_OK;
}

HRESULT CStreamConverterOut::BreakConnect() {
    HRESULT hr = CBaseOutputPin::BreakConnect();
    // The samples are released while the ring still exists. Once slots_ is null, Put refuses
    // samples until the next connection builds a new ring.
    ReleaseAll();
    CAutoLock l(&queueLock_);
    delete[] slots_;
    slots_ = nullptr;
    capacity_ = 0;
    return hr;
}

HRESULT CStreamConverterOut::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return conv_->DecideOutputBuffers(index_, allocator, request);
}

HRESULT CStreamConverterOut::Active() {
    // The marks of the last run go first: an eosDone_ left set would make DeliverEndOfStream
    // return without sending anything, and an old failure would be reported against the new run.
    ClearEndOfStream();
    ended_ = 0;
    deliveryFailure_ = S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    CAutoLock l(&m_AccessLock);
    if (!ThreadExists() && !Create())
        return E_OUTOFMEMORY;
    // State 2, left by Inactive or a failed delivery, makes Put refuse samples; 1 opens the queue
    // again.
    threadState_ = 1;
    CallWorker(kRun);
    return hr;
}

HRESULT CStreamConverterOut::Inactive() {
    {
        CAutoLock l(&m_AccessLock);
        if (ThreadExists()) {
            // Set before the command is sent, so that Put refuses new samples while the thread is
            // finishing.
            threadState_ = 2;
            CallWorker(kExit);
            Close();
        }
    }
    // The thread is gone, so nothing else pops now. What is still queued goes back to the
    // allocator before the base class decommits it.
    ReleaseAll();
    return CBaseOutputPin::Inactive();
}

HRESULT CStreamConverterOut::DeliverEndOfStream() {
    {
        // Once the sample in progress is done, nothing more reaches this output.
        CAutoLock l(&conv_->lock_);
        ended_ = 1;
    }
    if (!(conv_->out_[index_].options & StreamOptQueue))
        return CBaseOutputPin::DeliverEndOfStream();
    // Outside state 1 no delivery loop is serving the queue, so a wait for drained_ would have
    // nobody to end it.
    if (threadState_ != 1)
        return VFW_E_WRONG_STATE;
    {
        CAutoLock l(&eosLock_);
        if (eosDone_)
            return S_OK;
        // An end of stream that QueueEndOfStream has already noted, or that is being delivered
        // now, is joined instead of requested twice: the caller simply waits for the same drained_
        // event.
        if (!eosPending_ && !eosDelivering_) {
            ResetEvent(drained_);
            eosPending_ = true;
        }
    }
    SetEvent(wake_);
    // A downstream that takes nothing any more (a writer stuck on its disk) does not hold the
    // caller for ever: the stop that follows lets go of the rest.
    return WaitForSingleObject(drained_, kDrainLimit_ms) == WAIT_OBJECT_0 ? S_OK : VFW_E_TIMEOUT;
}

// Notes the end of stream for the delivery thread and returns without waiting. Clearing eosDone_
// lets a further stream send its own end after an earlier one was delivered.
HRESULT CStreamConverterOut::QueueEndOfStream() {
    if (conv_->out_[index_].options & StreamOptQueue) {
        {
            CAutoLock l(&eosLock_);
            // Reset under eosLock_, the lock DeliveryLoop holds when it signals a delivered end,
            // so the reset cannot wipe out the signal that answers this request.
            ResetEvent(drained_);
            eosPending_ = true;
            eosDone_ = false;
        }
        SetEvent(wake_);
        return S_OK;
    }
    return CBaseOutputPin::DeliverEndOfStream();
}

// eosDelivering_ is left alone: it belongs to the delivery thread, which clears it when the call
// downstream returns.
void CStreamConverterOut::ClearEndOfStream() {
    CAutoLock l(&eosLock_);
    eosPending_ = eosDone_ = false;
}

HRESULT CStreamConverterOut::DeliverBeginFlush() {
    ReleaseAll();
    return CBaseOutputPin::DeliverBeginFlush();
}

HRESULT CStreamConverterOut::DeliverEndFlush() {
    // Put does not look at the flush, so samples queued since DeliverBeginFlush are dropped as
    // well. Clearing the end marks and ended_ lets the data after the flush flow and end anew.
    ReleaseAll();
    ClearEndOfStream();
    ended_ = 0;
    return CBaseOutputPin::DeliverEndFlush();
}

HRESULT CStreamConverterOut::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // Samples still queued belong to the old segment and must not arrive after the new segment's
    // times.
    ReleaseAll();
    return CBaseOutputPin::DeliverNewSegment(start, stop, rate);
}

// On S_OK the queue takes over the caller's reference without adding one, and releases it after
// delivery or in ReleaseAll. On E_FAIL nothing was stored and the reference is still the caller's.
HRESULT CStreamConverterOut::Put(IMediaSample* sample) {
    if (threadState_ == 2)
        return E_FAIL;
    bool full;
    {
        CAutoLock l(&queueLock_);
        if (!slots_)
            return E_FAIL;
        full = count_ >= capacity_;
        if (!full) {
            slots_[put_] = sample;
            // Wraps round the ring: with capacity 4, place 3 is followed by place 0. count_ tells
            // a full ring from an empty one, since put_ equals get_ in both.
            put_ = (put_ + 1) % capacity_;
            ++count_;
        }
    }
    // Set once the queue lock is let go: the thread it wakes takes that lock first, and would
    // otherwise find it still held and sleep again until this thread let go of it. A queue that
    // is full, or has one place left, wakes the thread as well.
    SetEvent(wake_);
    if (full) {
        TracePrint(" Buf_Full(%d)\r\n", index_);
        return E_FAIL;
    }
    return S_OK;
}

// Returns the oldest sample without adding a reference; the pointer holds only as long as the
// sample stays queued.
IMediaSample* CStreamConverterOut::Peek() {
    CAutoLock l(&queueLock_);
    return count_ ? slots_[get_] : nullptr;
}

// Hands the queue's reference to the caller, who must release the sample. Null means the queue is
// empty.
IMediaSample* CStreamConverterOut::Pop() {
    CAutoLock l(&queueLock_);
    if (!count_)
        return nullptr;
    IMediaSample* s = slots_[get_];
    slots_[get_] = nullptr;
    get_ = (get_ + 1) % capacity_;
    --count_;
    return s;
}

// Drops what is queued, but not a sample the delivery thread has already popped. With count_ at 0
// slots_ is not touched, so this also works when there is no ring.
void CStreamConverterOut::ReleaseAll() {
    CAutoLock l(&queueLock_);
    while (count_) {
        if (slots_[get_])
            slots_[get_]->Release();
        slots_[get_] = nullptr;
        get_ = (get_ + 1) % capacity_;
        --count_;
    }
    put_ = get_ = 0;
}

long CStreamConverterOut::Count() {
    CAutoLock l(&queueLock_);
    return count_;
}

// Tells the caller whether to go on feeding this output. With capacity 8 the limit is 6, so counts
// up to 5 pass and clear the tally. At 6 or more, three calls in a row still pass, giving the
// thread time to catch up; the fourth returns false and starts the tally again.
bool CStreamConverterOut::CheckRoom() {
    if (Count() < capacity_ * 3 / 4) {
        overflow_ = 0;
        return true;
    }
    SetEvent(wake_);
    if (++overflow_ > 3) {
        overflow_ = 0;
        return false;
    }
    return true;
}

// Reads and clears in one step, so a failure set by the delivery thread is reported once and
// cannot be lost between the two.
HRESULT CStreamConverterOut::TakeDeliveryFailure() { return InterlockedExchange(&deliveryFailure_, S_OK); }

DWORD CStreamConverterOut::ThreadProc() {
    for (;;) {
        if (WaitForSingleObject(GetRequestHandle(), 100) != WAIT_OBJECT_0)
            continue;
        DWORD command = GetRequest();
        // Answered before the loop is entered: CallWorker blocks its caller until the reply, and
        // DeliveryLoop runs until the next command, so replying later would hold Active for the
        // whole run.
        Reply(0);
        if (command == kExit)
            return 0;
        if (command == kRun)
            DeliveryLoop();
    }
}

// Each pass waits, looks for a command, delivers at most one sample, and then sends a noted end of
// stream if the queue is empty. Taking one sample at a time lets a stop be noticed between
// samples.
void CStreamConverterOut::DeliveryLoop() {
    if (conv_->InputIsAudio())
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    for (;;) {
        // A queued output looks for work every millisecond. One that delivers at once never
        // queues, so its thread sleeps until a sample is queued (the option switched on while
        // running: Put sets the wake event) or a command comes, instead of waking a thousand
        // times a second for nothing.
        if (conv_->out_[index_].options & StreamOptQueue) {
            // Several Puts can leave a single signal in wake_; the timeout brings the loop back
            // for the samples that remain.
            WaitForSingleObject(wake_, 1);
        } else {
            const HANDLE wakers[2] = {wake_, GetRequestHandle()};
            WaitForMultipleObjects(2, wakers, FALSE, kDirectIdle_ms);
        }
        DWORD command;
        // CheckRequest only looks: the command stays pending, and ThreadProc reads and answers it
        // after the return. Setting drained_ lets go of a caller waiting in DeliverEndOfStream.
        if (CheckRequest(&command)) {
            ReleaseAll();
            SetEvent(drained_);
            return;
        }
        long queued = Count();
        if (queued > 4 && conv_->acceptKind_ == kAcceptVideo)
            TracePrint(" V(%d)_[%d/%d]\r\n", index_, (int)queued, (int)capacity_);
        // Pop took the sample out of the ring, so Deliver runs without the queue lock and Put can
        // go on meanwhile. The reference that came with it is released whatever Deliver returns.
        if (IMediaSample* s = Pop()) {
            HRESULT hr = Deliver(s);
            s->Release();
            if (FAILED(hr)) {
                // The upstream learns of it at its next sample; this output delivers nothing more
                // until it is activated again.
                InterlockedExchange(&deliveryFailure_, hr);
                // Put has to refuse samples before the ring is emptied, or new ones would gather
                // with no one to deliver them.
                threadState_ = 2;
                ReleaseAll();
                SetEvent(drained_);
                DWORD c;
                while (!CheckRequest(&c))
                    WaitForSingleObject(GetRequestHandle(), 100);
                return;
            }
        }
        bool deliver = false;
        {
            CAutoLock l(&eosLock_);
            // Count takes queueLock_ inside eosLock_, so code that holds queueLock_ must not take
            // eosLock_.
            if (eosPending_ && Count() == 0) {
                eosPending_ = false;
                eosDelivering_ = deliver = true;
            }
        }
        if (deliver) {
            // Sent without eosLock_, so that a slow downstream does not block QueueEndOfStream or
            // ClearEndOfStream. eosDelivering_ stands for the request in the meantime.
            CBaseOutputPin::DeliverEndOfStream();
            CAutoLock l(&eosLock_);
            eosDelivering_ = false;
            eosDone_ = true;
            SetEvent(drained_);
        }
    }
}

// ---- filter ----------------------------------------------------------------------------------------

CUnknown* CALLBACK CStreamConverter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CStreamConverter* f = new (std::nothrow) CStreamConverter(outer, phr);
    if (!f && phr)
        *phr = E_OUTOFMEMORY;
    return f;
}

CStreamConverter::CStreamConverter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(NAME("Orla Stream Manager"), outer, &lock_, CLSID_StreamConverter), converter_(true) {
    HRESULT hr = S_OK;
    in_ = new (std::nothrow) CStreamConverterIn(this, &hr);
    out_[0].pin = new (std::nothrow) CStreamConverterOut(this, &hr, 0, u"Stream1 (Out)");
    out_[1].pin = new (std::nothrow) CStreamConverterOut(this, &hr, 1, u"Stream2 (Out)");
    if (!in_ || !out_[0].pin || !out_[1].pin)
        hr = E_OUTOFMEMORY;
    // The option and its conversion flag are set together, since RebuildFlags, which derives one
    // from the other, has not run yet.
    out_[0].options = StreamOptDeinterlace;
    out_[0].desc.flags = calyx::kConvDeinterlace;
    if (FAILED(hr) && phr)
        *phr = hr;
}

CStreamConverter::~CStreamConverter() {
    ReleasePending();
    delete in_;
    delete out_[0].pin;
    delete out_[1].pin;
    delete noise_;
}

STDMETHODIMP CStreamConverter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IStreamConverterControl)
        return GetInterface(static_cast<IStreamConverterControl*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Pin 0 is the input, 1 and 2 are the outputs; Stop and Pause walk the pins by these numbers. No
// reference is added for the caller.
CBasePin* CStreamConverter::GetPin(int n) {
    if (n == 0)
        return in_;
    if (n == 1 || n == 2)
        return out_[n - 1].pin;
    return nullptr;
}

void CStreamConverter::UseTimeSource(calyx::IStatsTimeSource* source) {
    CAutoLock l(&lock_);
    // The whole object is replaced, so the figures gathered so far are lost.
    stats_ = calyx::CStreamStats(source);
}

// The pointers are nulled as well, so the destructor can call this again after Stop without a
// double release.
void CStreamConverter::ReleasePending() {
    for (StreamOutputState& o : out_)
        if (o.pending) {
            o.pending->Release();
            o.pending = nullptr;
        }
}

STDMETHODIMP CStreamConverter::Stop() {
    CAutoLock l(&lock_);
    HRESULT result = S_OK;
    ReleasePending();
    for (int i = 0; i < 3; ++i) {
        CBasePin* p = GetPin(i);
        if (p->IsConnected()) {
            HRESULT hr = p->Inactive();
            // The first failure is kept for the caller, but the remaining pins are still made
            // inactive so that their threads end.
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
    }
    m_State = State_Stopped;
    audio_.ResetStream();
    if (noise_)
        noise_->Reset(false);
    return result;
}

STDMETHODIMP CStreamConverter::Pause() {
    CAutoLock l(&lock_);
    // Only a start from the stopped state activates the pins. Going from running to paused leaves
    // the threads and queues as they are.
    if (m_State == State_Stopped) {
        for (int i = 0; i < 3; ++i) {
            CBasePin* p = GetPin(i);
            if (p->IsConnected()) {
                HRESULT hr = p->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
        if (noise_)
            noise_->Reset(true);
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CStreamConverter::Run(REFERENCE_TIME start) {
    CAutoLock l(&lock_);
    runStart_ = start;
    // On a stopped filter the base class calls Pause first, which activates the pins. The resets
    // below therefore follow a successful start, and also apply to a resume after a pause.
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr))
        return hr;
    stats_.Restart();
    syncState_ = syncMode_;
    firstSampleDone_ = false;
    syncReference_ = 0;
    halfToggle_ = false;
    skip_ = 0;
    flushing_ = false;
    audio_.ResetRun();
    nextFlags_ = calyx::kSampleSyncPoint | calyx::kSampleDiscontinuity;
    parity_ = 1;
    for (StreamOutputState& o : out_) {
        o.timeBase = 0;
        o.firstFieldWritten = false;
    }
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetPages(CAUUID* pages) { return OnePage(pages, CLSID_StreamConverterPage); }

// ---- control interface ---------------------------------------------------------------------------

STDMETHODIMP CStreamConverter::GetAcceptMode(int* mode) {
    CheckPointer(mode, E_POINTER);
    *mode = acceptMode_;
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetAcceptMode(int mode) {
    CAutoLock l(&lock_);
    acceptMode_ = mode;
    // Only the low byte selects the kind: mode 0x0102 gives kind 2, while acceptMode_ keeps the
    // full value for GetAcceptMode.
    acceptKind_ = mode & 0xFF;
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetTimeStampGen(BOOL on) {
    CAutoLock l(&lock_);
    timeGen_ = on;
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetTimeStampGen(BOOL* on) {
    CheckPointer(on, E_POINTER);
    CAutoLock l(&lock_);
    *on = timeGen_;
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetStreamOption(int output, int* options) {
    CheckPointer(options, E_POINTER);
    if (!ValidOutput(output))
        return E_INVALIDARG;
    CAutoLock l(&lock_);
    *options = out_[output].options;
    return S_OK;
}

void CStreamConverter::RebuildFlags(StreamOutputState& o) {
    // The bits in this mask do not come from the options and are carried over. Any other flag is
    // dropped unless an option below sets it again, which is how switching an option off clears
    // its flag.
    BYTE f = o.desc.flags & (0x04 | calyx::kConvFieldDouble | calyx::kConvFieldWeave);
    if (o.options & StreamOptDeinterlace)
        f |= calyx::kConvDeinterlace;
    if (o.options & StreamOptNegative)
        f |= calyx::kConvNegative;
    // Layout 1 packs side by side and 2 top over bottom; another value sets neither flag. With 3D
    // off, view_order keeps its last value.
    if (o.options & StreamOpt3d) {
        if (mode3d_ == 1)
            f |= calyx::kConvAnaglyph;
        if (layout3d_ == 1)
            f |= calyx::kConvSideBySide;
        else if (layout3d_ == 2)
            f |= calyx::kConvTopBottom;
        o.desc.view_order = order3d_;
    }
    o.desc.flags = f;
}

STDMETHODIMP CStreamConverter::SetStreamOption(int output, int options) {
    if (!ValidOutput(output))
        return E_INVALIDARG;
    CAutoLock l(&lock_);
    StreamOutputState& o = out_[output];
    o.options = options;
    // Samples queued under the old options are dropped. The delivery thread reads the options on
    // each pass, so queueing can be switched while running.
    o.pin->ReleaseAll();
    RebuildFlags(o);
    return S_OK;
}

// Writes the header into the caller's block and leaves a request; the picture itself comes later
// from the receive path. The block is not copied, so it must stay valid until then. One request
// can be open at a time, and a second gets VFW_E_WRONG_STATE.
STDMETHODIMP CStreamConverter::GetStillImage(void* block, int type) {
    if (!block)
        return E_FAIL;
    // Only a block that the receive path fills and posts is taken: any other stays the caller's.
    if (!StillType(type))
        return E_INVALIDARG;
    CAutoLock l(&lock_);
    if (stillState_ != kStillNone)
        return VFW_E_WRONG_STATE;
    int width = inDesc_.width;
    // A single-field input carries half the lines of a picture, so 240 lines are announced as 480.
    int height = inDesc_.single_field ? inDesc_.height * 2 : inDesc_.height;
    BYTE* b = static_cast<BYTE*>(block);
    if (type == 3 || type == 4) {
        BITMAPINFOHEADER bi = {};
        bi.biSize = sizeof(bi);
        bi.biWidth = width;
        bi.biHeight = height;
        bi.biPlanes = 1;
        bi.biBitCount = type == 3 ? 24 : 32;
        bi.biCompression = BI_RGB;
        bi.biSizeImage = StillStride(type, width) * height;
        memcpy(b, &bi, sizeof(bi));
    } else {
        StillImageHeader* h = static_cast<StillImageHeader*>(block);
        h->type = type;
        h->width = width;
        h->height = height;
        h->frameTime = inHeader_.frameTime;
    }
    stillBlock_ = b;
    stillType_ = type;
    stillState_ = kStillRequested;
    return S_OK;
}

// Bytes the caller must provide, header included. For width 5 and height 2, type 3 needs 16 * 2 +
// 40 = 72 and type 1 needs 20 + 32 = 52. For an unlisted type *size is left as it was.
STDMETHODIMP CStreamConverter::GetStillImageSize(int* size, int type) {
    CheckPointer(size, E_POINTER);
    CAutoLock l(&lock_);
    int w = inDesc_.width;
    int h = inDesc_.single_field ? inDesc_.height * 2 : inDesc_.height;
    switch (type) {
    case 1:
    case 2: *size = 2 * w * h + 32; break;
    case 3: *size = ((w * 3 + 3) & ~3) * h + 40; break;
    case 4: *size = w * h * 4 + 40; break;
    case 7: *size = w * h * 4 + 32; break;
    default: break;
    }
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetFirstSampleEvent(HANDLE event) {
    firstSampleEvent_ = event;
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetAudioStreamInfo(int* kind, int* rate, int* channels) {
    const calyx::SpdifStreamInfo& info = audio_.Info();
    if (kind)
        *kind = info.kind;
    if (rate)
        *rate = info.sample_rate;
    if (channels)
        *channels = info.channels;
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetVideoInfo(int* width, int* height, int* rate) {
    CAutoLock l(&lock_);
    if (!inputTypeSet_)
        return E_FAIL;
    VideoHeader vh;
    if (!ReadVideoHeader(&inputType_, &vh))
        return E_FAIL;
    int h = vh.bmi.biHeight;
    // The limit applies to the lines of one sample, before doubling: 288 lines limited to 240 are
    // reported as 480 for single-field input.
    if (maxHeight_ != 0 && maxHeight_ < h)
        h = maxHeight_;
    if (inDesc_.single_field)
        h *= 2;
    if (width)
        *width = vh.bmi.biWidth;
    if (height)
        *height = h;
    // Two single-field samples make one picture, so a value of 50 is then reported as 25.
    if (rate) {
        int64_t value = 0, mean = 0;
        stats_.Query(2, &value, &mean);
        *rate = static_cast<int>(inDesc_.single_field ? value / 2 : value);
    }
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetSyncEvents(HANDLE a, HANDLE b) {
    CAutoLock l(&lock_);
    // Run copies syncMode_ into syncState_, so a mode set during a run reaches syncState_ at the
    // next Run.
    syncMode_ = 2;
    eventA_ = a;
    eventB_ = b;
    return S_OK;
}

// Every connected output begins its flush before any ends it. The input pin and flushing_ are not
// touched, so upstream can go on delivering.
STDMETHODIMP CStreamConverter::Flush() {
    for (StreamOutputState& o : out_)
        if (o.pin->IsConnectedOut())
            o.pin->DeliverBeginFlush();
    for (StreamOutputState& o : out_)
        if (o.pin->IsConnectedOut())
            o.pin->DeliverEndFlush();
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetNoiseFilter(int, int* level) {
    CheckPointer(level, E_POINTER);
    *level = noiseLevel_;
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetNoiseFilter(int, int level) {
    noiseLevel_ = level;
    return S_OK;
}

// Only stores the values. RebuildFlags puts the 3D ones into an output's desc when it next runs,
// as SetStreamOption makes it do, so set them before switching StreamOpt3d on.
STDMETHODIMP CStreamConverter::SetFieldOptions(int maxHeight, int mode, int layout, int order) {
    maxHeight_ = maxHeight;
    mode3d_ = mode;
    layout3d_ = layout;
    order3d_ = order;
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetAudioGain(int numerator, int denominator) {
    gainNum_ = numerator;
    gainDen_ = denominator;
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetStartTime(ORLA_REFTIME* t) {
    CheckPointer(t, E_POINTER);
    *t = runStart_;
    return S_OK;
}

STDMETHODIMP CStreamConverter::MarkStreamTime(int output) {
    if (!ValidOutput(output))
        return E_INVALIDARG;
    CRefTime now;
    // Without a clock there is no stream time, and the base becomes 0. Run also sets it to 0, so a
    // mark has to be made after Run.
    if (FAILED(StreamTime(now)))
        now = CRefTime(0LL);
    out_[output].timeBase = now;
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetTimingStats(int* bytesPerSecond4, int* interval) {
    CAutoLock l(&lock_);
    // The first result is required, while interval may be null.
    if (!inputTypeSet_ || !bytesPerSecond4)
        return E_FAIL;
    int64_t value = 0, mean = 0;
    stats_.Query(3, &value, &mean);
    *bytesPerSecond4 = static_cast<int>(value);
    if (interval)
        *interval = static_cast<int>(mean);
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetNotifyWindow(HWND window, UINT message) {
    CAutoLock l(&lock_);
    // Window and message change together under the lock, so a reader holding it cannot pair a new
    // window with an old message.
    notifyWindow_ = window;
    notifyMessage_ = message;
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetConversion(int output, int* code) {
    CheckPointer(code, E_POINTER);
    if (!ValidOutput(output))
        return E_INVALIDARG;
    CAutoLock l(&lock_);
    *code = out_[output].conversion;
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetConversion(int output, int code) {
    if (!ValidOutput(output))
        return E_INVALIDARG;
    CAutoLock l(&lock_);
    out_[output].conversion = code;
    return S_OK;
}

STDMETHODIMP CStreamConverter::GetAcceptFormat(int* code) {
    CheckPointer(code, E_POINTER);
    CAutoLock l(&lock_);
    *code = acceptFormat_;
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetAcceptFormat(int code) {
    CAutoLock l(&lock_);
    acceptFormat_ = code;
    return S_OK;
}

STDMETHODIMP CStreamConverter::SetOutputParam(int output, int count) {
    if (!ValidOutput(output))
        return E_INVALIDARG;
    CAutoLock l(&lock_);
    out_[output].bufferCount = count;
    return S_OK;
}

/*
 * Feeds one output pin from three possible sources: a file read on the pin's own thread, a
 * receiver's samples passed on inside the input pin's Receive call, or a timeshift store played
 * back on the output thread. Data from a file or receiver goes through Ingest, which records it
 * filtered and appends it whole to the store while timeshift runs; Pass then scans it and drops
 * left-out PIDs in place before delivery. Mode picks the source on each turn of the output loop,
 * so starting timeshift needs no thread restart. lock_ guards short pieces of state and is
 * released before downstream deliveries and before waits for the ingest thread, because those can
 * block on work that needs lock_ itself.
 */
#include "ts_source.h"

#include <string.h>
#include <uuids.h>

#include <new>

#include <buffer_sizes.h>

namespace {

const ULONG kPacket = CStreamScan::kPacket;
// 348 packets of 188 bytes make 65,424 bytes, just under 65,536. Because a run is a whole number
// of packets, a file that is in step at the start of one run is in step at the start of the next.
const ULONG kRunBytes = kPacket * 348;  // about 64 KB of whole packets
const ULONG kProbeBytes = 4096;
const ULONG kProgramScanBytes = 2 * 1024 * 1024;
const int kMaxLeftOut = 299;
// A file under timeshift is read in small runs, so that its pace follows its PCRs closely.
const ULONG kIngestBytes = kPacket * 64;
const ULONG kMaxPaceWait_ms = 200;
// Command 20's split size in MiB that means one file.
const DWORD kWholeStream_MB = 0x40000000;

bool IsStreamType(const GUID& subtype) {
    return subtype == MEDIASUBTYPE_MPEG2_TRANSPORT || subtype == MEDIASUBTYPE_MPEG2_PROGRAM;
}

}  // namespace

// ---- output pin -----------------------------------------------------------------------------

CTsSourceOut::CTsSourceOut(CTsStreamSource* filter, HRESULT* phr)
    : CSourceStream(NAME("TS source output"), phr, filter, u"Out"), source_(filter) {}

// The offered subtype follows the source of the moment, so a pin connected before a file is named
// offers a transport stream.
HRESULT CTsSourceOut::GetMediaType(CMediaType* mt) {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(source_->ProgramStream() ? &MEDIASUBTYPE_MPEG2_PROGRAM : &MEDIASUBTYPE_MPEG2_TRANSPORT);
    mt->SetVariableSize();
    return S_OK;
}

HRESULT CTsSourceOut::CheckMediaType(const CMediaType* mt) {
    return mt && *mt->Type() == MEDIATYPE_Stream && IsStreamType(*mt->Subtype()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// FillBuffer and FillFromStore answer E_FAIL for a sample smaller than kRunBytes, so a full run is
// the least size asked for here.
HRESULT CTsSourceOut::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return DecideAtLeast(allocator, request, 8, long(kRunBytes));
}

// The thread is created when the filter leaves the stopped state, so a file plays from its first
// packet after each stop. Under timeshift the file position belongs to the ingest thread and must
// not be moved here.
HRESULT CTsSourceOut::OnThreadCreate() {
    return source_->Mode() == CTsStreamSource::kOutputFile ? source_->Rewind() : S_OK;
}

HRESULT CTsSourceOut::DoBufferProcessingLoop() {
    Command com;
    OnThreadStartPlay();
    // The request handle is in both waits so that a stop or pause command ends an idle wait as
    // promptly as new data does.
    const HANDLE waits[2] = {GetRequestHandle(), source_->Wake()};
    do {
        while (!CheckRequest(&com)) {
            const CTsStreamSource::OutputMode mode = source_->Mode();
            if (mode == CTsStreamSource::kOutputWait) {
                WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                continue;
            }
            // The mode is read once per turn and used for both the fill and the delivery, so a
            // change between the two cannot pair a file read with a store delivery.
            IMediaSample* sample = nullptr;
            if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) {
                // Decommitted: a stop request follows.
                WaitForSingleObject(waits[0], 10);
                continue;
            }
            LONG generation = 0;
            HRESULT hr =
                mode == CTsStreamSource::kOutputFile ? FillBuffer(sample) : source_->FillFromStore(sample, &generation);
            if (hr == S_OK) {
                hr =
                    mode == CTsStreamSource::kOutputFile ? Deliver(sample) : source_->DeliverStored(sample, generation);
                sample->Release();
                // A file's run refused downstream ends the push; the store's playback waits
                // for a seek or a stop instead.
                if (hr != S_OK && mode == CTsStreamSource::kOutputFile)
                    return S_OK;
                continue;
            }
            sample->Release();
            // S_FALSE from the store means empty, held, being sought or already ended. The thread
            // then parks until the wake event or a command, instead of spinning.
            if (mode == CTsStreamSource::kOutputStore && hr == S_FALSE) {
                WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            } else if (hr == S_FALSE || hr == VFW_S_NO_MORE_ITEMS) {
                // For a file, S_FALSE is the end, and the push finishes. For the store,
                // VFW_S_NO_MORE_ITEMS comes once; the loop stays alive after it, because a seek
                // clears ended_ and playback can resume.
                DeliverEndOfStream();
                if (mode == CTsStreamSource::kOutputFile)
                    return S_OK;
            } else {
                DeliverEndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // CMD_STOP gets no reply here: the request stays pending, and the base class's ThreadProc
        // answers it once this loop has returned.
        if (com == CMD_RUN || com == CMD_PAUSE)
            Reply(NOERROR);
        else if (com != CMD_STOP)
            Reply((DWORD)E_UNEXPECTED);
    } while (com != CMD_STOP);
    return S_FALSE;
}

// Runs whose packets are all left out are skipped rather than sent empty.
HRESULT CTsSourceOut::FillBuffer(IMediaSample* sample) {
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p)) || sample->GetSize() < long(kRunBytes))
        return E_FAIL;
    const bool program = source_->ProgramStream();
    for (;;) {
        ULONG got = 0;
        HRESULT hr = source_->ReadRun(p, kRunBytes, &got);
        if (hr != S_OK)
            return hr;
        // Ingest must come before Pass. Pass closes the gaps left by dropped packets in this same
        // buffer, while the store is to receive the run whole.
        source_->Ingest(p, got);
        ULONG kept = source_->Pass(p, got, program);
        if (kept) {
            sample->SetActualDataLength(long(kept));
            sample->SetSyncPoint(TRUE);
            return S_OK;
        }
    }
}

// ---- input pin ------------------------------------------------------------------------------

CTsSourceIn::CTsSourceIn(CTsStreamSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("TS source input"), filter, lock, phr, u"In"), source_(filter) {}

HRESULT CTsSourceIn::CheckMediaType(const CMediaType* mt) {
    return mt && *mt->Type() == MEDIATYPE_Stream && *mt->Subtype() == MEDIASUBTYPE_MPEG2_TRANSPORT
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CTsSourceIn::Receive(IMediaSample* sample) {
    // Samples and the end of the stream take the same lock, so the end cannot overtake a sample
    // still being delivered.
    CAutoLock l(&receiveLock_);
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return source_->DeliverLive(sample);
}

STDMETHODIMP CTsSourceIn::EndOfStream() {
    CAutoLock l(&receiveLock_);
    HRESULT hr = CheckStreaming();
    return hr == S_OK ? source_->DeliverLiveEnd() : hr;
}

// ---- filter ---------------------------------------------------------------------------------

CUnknown* CALLBACK CTsStreamSource::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    HRESULT hr = S_OK;
    CTsStreamSource* f = new (std::nothrow) CTsStreamSource(outer, &hr);
    // GetPinCount answers 2 only when both pins were allocated, so this also catches a failed pin
    // allocation that left hr untouched.
    if (f && (FAILED(hr) || f->GetPinCount() != 2)) {
        delete f;
        f = nullptr;
        if (SUCCEEDED(hr))
            hr = E_OUTOFMEMORY;
    }
    if (!f && phr)
        *phr = FAILED(hr) ? hr : E_OUTOFMEMORY;
    return f;
}

// The output pin adds itself to the base's pin list; the input pin is this filter's own.
CTsStreamSource::CTsStreamSource(LPUNKNOWN outer, HRESULT* phr)
    : CSource(NAME("TS stream source"), outer, CLSID_TsStreamSource) {
    output_ = new (std::nothrow) CTsSourceOut(this, phr);
    if (output_)
        input_ = new (std::nothrow) CTsSourceIn(this, &m_cStateLock, phr);
    // The event is manual-reset, so one signal stays visible to both waits in IngestLoop: the
    // pacing wait leaves only the inner loop, and the outer test must still see the signal to end
    // the thread.
    ingestStop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ingestStop_ && phr && SUCCEEDED(*phr))
        *phr = E_OUTOFMEMORY;
}

CTsStreamSource::~CTsStreamSource() {
    // The ingest thread uses the file, the store and the stop event, so it has to be gone before
    // they are torn down.
    StopIngest();
    shift_.Stop();
    delete input_;
    CloseFile();
    if (ingestStop_)
        CloseHandle(ingestStop_);
}

STDMETHODIMP CTsStreamSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    if (riid == IID_ITsStreamSource)
        return GetInterface(static_cast<ITsStreamSource*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CTsStreamSource::GetPin(int n) {
    if (GetPinCount() != 2)
        return nullptr;
    return n == 0 ? static_cast<CBasePin*>(output_) : n == 1 ? static_cast<CBasePin*>(input_) : nullptr;
}

STDMETHODIMP CTsStreamSource::FindPin(LPCWSTR id, IPin** pin) {
    if (pin && id && input_ && lstrcmpW(id, u"In") == 0) {
        *pin = input_;
        // FindPin hands the caller a reference of its own, which the caller releases.
        input_->AddRef();
        return S_OK;
    }
    return CSource::FindPin(id, pin);
}

bool CTsStreamSource::ProgramStream() {
    CAutoLock l(&lock_);
    // The flag describes the loaded file only; a connected receiver overrides it, since the input
    // pin accepts nothing but transport streams.
    return program_ && !Live();
}

void CTsStreamSource::CloseFile() {
    // CCritSec may be entered again by the thread that holds it, so Load and command 51 can call
    // this with lock_ already taken.
    CAutoLock l(&lock_);
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

// The first offset where three packets in a row start with the sync byte; `length` when none.
ULONG CTsStreamSource::FindSync(const BYTE* bytes, ULONG length) const {
    for (ULONG at = 0; at < length; ++at) {
        if (bytes[at] != 0x47)
            continue;
        bool whole = true;
        // Positions past the end count as matching, so a sync near the end needs fewer witnesses.
        // With 188-byte packets, length 400 and at 30, byte 218 must be 0x47, while 406 lies
        // outside and passes.
        for (ULONG k = 1; k < 3 && whole; ++k)
            whole = at + k * kPacket >= length || bytes[at + k * kPacket] == 0x47;
        if (whole)
            return at;
    }
    return length;
}

STDMETHODIMP CTsStreamSource::Load(LPCOLESTR name, const AM_MEDIA_TYPE*) {
    if (!name)
        return E_POINTER;
    if (lstrlenW(name) > MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    // The state lock is taken before lock_ here; code that needs both must keep this order, or two
    // threads could block each other.
    CAutoLock state(&m_cStateLock);
    // Under timeshift the file feeds the store: it is not replaced beneath the ingest.
    if (m_State != State_Stopped || shift_.Active())
        return VFW_E_WRONG_STATE;
    // An empty name leaves the source without a file: a graph is built around it before the
    // file it will play is known, and a later load names it.
    if (!name[0]) {
        CAutoLock l(&lock_);
        CloseFile();
        name_[0] = 0;
        program_ = false;
        start_ = 0;
        scan_.Reset();
        return S_OK;
    }
    // Sharing for writing lets a file be opened while another program is still writing it.
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    BYTE* head = new (std::nothrow) BYTE[kProgramScanBytes];
    DWORD got = 0;
    if (!head || !::ReadFile(file, head, kProgramScanBytes, &got, nullptr)) {
        delete[] head;
        CloseHandle(file);
        return head ? HRESULT_FROM_WIN32(GetLastError()) : E_OUTOFMEMORY;
    }
    // A program stream is recognised by the MPEG pack start code 00 00 01 BA at the very first
    // byte; anything else has to show transport sync.
    const bool program = got >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA;
    // Only the first 4096 bytes are searched. FindSync returns the length it was given when it
    // finds nothing, so a result equal to that limit means no sync and the file is refused.
    ULONG sync = program ? 0 : FindSync(head, got < kProbeBytes ? got : kProbeBytes);
    if (!program && (got < kPacket || sync >= (got < kProbeBytes ? got : kProbeBytes))) {
        delete[] head;
        CloseHandle(file);
        return VFW_E_UNKNOWN_FILE_TYPE;
    }
    CAutoLock l(&lock_);
    // The old file is let go only after the new one has been opened and recognised, so a load
    // refused earlier leaves the previous source in place.
    CloseFile();
    file_ = file;
    program_ = program;
    start_ = sync;
    lstrcpynW(name_, name, MAX_PATH + 1);
    scan_.Reset();
    // Pass returns program-stream data unscanned, so the format answers for such a file come from
    // these first 2 MiB alone.
    if (program)
        scan_.ProgramStream(head, got);
    delete[] head;
    // Reading the head moved the file pointer, so it is set back to the first packet or pack.
    return Rewind();
}

STDMETHODIMP CTsStreamSource::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) {
    if (!name)
        return E_POINTER;
    CAutoLock l(&lock_);
    *name = nullptr;
    if (file_ == INVALID_HANDLE_VALUE)
        return S_FALSE;
    // The size includes the terminating zero. The copy is allocated with CoTaskMemAlloc, and the
    // caller frees it with CoTaskMemFree.
    size_t bytes = (size_t(lstrlenW(name_)) + 1) * sizeof(WCHAR);
    *name = (LPOLESTR)CoTaskMemAlloc(bytes);
    if (!*name)
        return E_OUTOFMEMORY;
    memcpy(*name, name_, bytes);
    if (mt) {
        memset(mt, 0, sizeof(*mt));
        mt->majortype = MEDIATYPE_Stream;
        mt->subtype = program_ ? MEDIASUBTYPE_MPEG2_PROGRAM : MEDIASUBTYPE_MPEG2_TRANSPORT;
        mt->bFixedSizeSamples = FALSE;
    }
    return S_OK;
}

HRESULT CTsStreamSource::Rewind() {
    CAutoLock l(&lock_);
    if (file_ == INVALID_HANDLE_VALUE)
        return VFW_E_NOT_FOUND;
    LARGE_INTEGER at;
    at.QuadPart = start_;
    return SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

HRESULT CTsStreamSource::ReadRun(BYTE* out, ULONG room, ULONG* got) {
    CAutoLock l(&lock_);
    *got = 0;
    // A source without a file reads as one already at its end, so the output loop ends the stream
    // rather than reporting an error.
    if (file_ == INVALID_HANDLE_VALUE)
        return S_FALSE;
    DWORD n = 0;
    if (!::ReadFile(file_, out, room, &n, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    *got = n;
    return n ? S_OK : S_FALSE;
}

// A packet that does not start with the sync byte is dropped up to the next sync, as is a last
// packet cut short.
ULONG CTsStreamSource::Pass(BYTE* bytes, ULONG length, bool program) {
    CAutoLock l(&lock_);
    if (program)
        return length;
    ULONG kept = 0;
    for (ULONG at = 0; at + kPacket <= length;) {
        if (bytes[at] != 0x47) {
            // The search starts one byte on. When it finds nothing it returns length - at - 1,
            // which puts at exactly on length and ends the loop.
            at += 1 + FindSync(bytes + at + 1, length - at - 1);
            continue;
        }
        const BYTE* p = bytes + at;
        // Scanning comes before the filter test, so what is learned of the stream also covers
        // packets that are then left out.
        scan_.Packet(p);
        // The PID is 13 bits: the low five of the second byte, then the third. Bytes 0x41 and 0x00
        // give 0x100, or 256. The largest value, 8191, is the last index of leaveOut_.
        DWORD pid = (DWORD(p[1] & 0x1F) << 8) | p[2];
        if (!leaveOut_[pid]) {
            // kept never passes at, so packets only move towards the front. Source and target can
            // overlap, for instance with kept 0 and at 5 after a resync, which is why memmove is
            // used.
            if (kept != at)
                memmove(bytes + kept, p, kPacket);
            kept += kPacket;
        }
        at += kPacket;
    }
    return kept;
}

HRESULT CTsStreamSource::DeliverLive(IMediaSample* in) {
    BYTE* src = nullptr;
    if (FAILED(in->GetPointer(&src)) || !src)
        return E_POINTER;
    const long length = in->GetActualDataLength();
    {
        // While holding, a sample is accepted but neither recorded, stored nor delivered. The lock
        // is released before the work below, since delivery may block downstream.
        CAutoLock l(&lock_);
        if (holding_)
            return S_OK;
    }
    if (length > 0)
        Ingest(src, ULONG(length));
    // Under timeshift the output plays back from the store.
    if (shift_.Active() || !output_->IsConnected())
        return S_OK;
    // A receiver's sample may be larger than one buffer: it goes out in runs of whole packets.
    for (long at = 0; at < length;) {
        IMediaSample* out = nullptr;
        HRESULT hr = output_->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE* p = nullptr;
        out->GetPointer(&p);
        // A sample of 700 packets of 188 bytes (131,600 bytes) goes out as reads of 65,424, 65,424
        // and 752 bytes, each filtered on its own.
        long n = length - at < long(kRunBytes) ? length - at : long(kRunBytes);
        // The bytes are copied because Pass rewrites its buffer, and the receiver's sample must
        // stay as it was delivered.
        memcpy(p, src + at, size_t(n));
        at += n;
        ULONG kept = Pass(p, ULONG(n), false);
        hr = S_OK;
        if (kept) {
            out->SetActualDataLength(long(kept));
            hr = output_->Deliver(out);
        }
        out->Release();
        if (hr != S_OK)
            return hr;
    }
    return S_OK;
}

HRESULT CTsStreamSource::DeliverLiveEnd() {
    // The flag is set before the event, so an output thread woken by it finds the stream ended.
    // Under timeshift the end goes downstream only once playback has used up the store.
    ingestDone_ = true;
    SetEvent(Wake());
    return shift_.Active() ? S_OK : output_->DeliverEndOfStream();
}

CTsStreamSource::OutputMode CTsStreamSource::Mode() {
    if (shift_.Active())
        return kOutputStore;
    return Live() ? kOutputWait : kOutputFile;
}

HRESULT CTsStreamSource::Ingest(const BYTE* bytes, ULONG length) {
    // A failed recording does not keep the data from the store. If both fail, the store's error is
    // the one returned.
    HRESULT hr = Record(bytes, length);
    if (shift_.Active()) {
        HRESULT stored = shift_.Append(bytes, length);
        if (FAILED(stored))
            hr = stored;
    }
    return hr;
}

// The packets the program filter keeps, in runs.
HRESULT CTsStreamSource::Record(const BYTE* bytes, ULONG length) {
    CAutoLock l(&lock_);
    if (!record_.IsOpen())
        return S_OK;
    ULONG runFrom = 0, runLength = 0;
    HRESULT hr = S_OK;
    // Neighbouring kept packets are written with one Append. Two kept, one left out and one kept
    // give two writes, of 376 and 188 bytes. After a failure further runs are discarded.
    auto flush = [&]() {
        if (runLength && SUCCEEDED(hr))
            hr = record_.Append(bytes + runFrom, runLength);
        runLength = 0;
    };
    for (ULONG at = 0; at + kPacket <= length && SUCCEEDED(hr);) {
        const BYTE* p = bytes + at;
        DWORD pid = (DWORD(p[1] & 0x1F) << 8) | p[2];
        if (p[0] != 0x47 || leaveOut_[pid]) {
            flush();
            // Out of step, the loop moves one byte at a time until it meets a sync byte; a
            // left-out packet is skipped whole.
            at += p[0] != 0x47 ? 1 : kPacket;
            continue;
        }
        if (!runLength)
            runFrom = at;
        runLength += kPacket;
        at += kPacket;
    }
    flush();
    // A failed write ends the recording; what was written stays, and command 21 reports it.
    if (FAILED(hr)) {
        recordError_ = hr;
        record_.Close();
    }
    return hr;
}

REFERENCE_TIME CTsStreamSource::Now() {
    REFERENCE_TIME t = 0;
    if (m_pClock && SUCCEEDED(m_pClock->GetTime(&t)))
        return t;
    // Without a graph clock the millisecond timer is scaled to 100 ns units, so 5 ms becomes
    // 50,000. The cast comes first so that the product does not overflow 32 bits.
    return REFERENCE_TIME(timeGetTime()) * 10000;
}

HRESULT CTsStreamSource::StartTimeshift(const ULONG_PTR* block) {
    // Held for the whole start, so a second start or a stop waits until the store and its thread
    // are both in place or both undone.
    CAutoLock shift(&shiftLock_);
    if (shift_.Active())
        return VFW_E_WRONG_STATE;
    bool fromFile = false;
    {
        CAutoLock l(&lock_);
        fromFile = !Live();
        if (fromFile && file_ == INVALID_HANDLE_VALUE)
            return VFW_E_NOT_CONNECTED;
    }
    HRESULT hr = shift_.Start((const char*)block[0], int(block[1]), (const char*)block[2]);
    if (FAILED(hr))
        return hr;
    {
        CAutoLock l(&lock_);
        // Leftovers of an earlier timeshift are cleared before the ingest thread exists. A short
        // file could end at once, and clearing ingestDone_ afterwards would lose that end.
        ingestDone_ = false;
        ended_ = held_ = false;
        shiftOffset_ = 0;
    }
    if (fromFile) {
        // The event stays signalled after an earlier StopIngest; without this reset the new thread
        // would leave at once. The thread reads on from the file's current position, not from its
        // start.
        ResetEvent(ingestStop_);
        ingest_ = CreateThread(nullptr, 0, IngestProc, this, 0, nullptr);
        if (!ingest_) {
            hr = HRESULT_FROM_WIN32(GetLastError());
            shift_.Stop();
            return hr;
        }
    }
    // With a receiver connected, the output thread may be parked in kOutputWait; waking it makes
    // it look at the mode again and turn to the store.
    SetEvent(Wake());
    return S_OK;
}

void CTsStreamSource::StopIngest() {
    if (!ingest_)
        return;
    SetEvent(ingestStop_);
    // The caller must not hold lock_ here: the ingest thread takes it in ReadRun and Record, and
    // would never get to its end.
    WaitForSingleObject(ingest_, INFINITE);
    CloseHandle(ingest_);
    ingest_ = nullptr;
}

HRESULT CTsStreamSource::StopTimeshift() {
    CAutoLock shift(&shiftLock_);
    if (!shift_.Active())
        return S_FALSE;
    // The thread is ended first so that nothing is appended while the store shuts down; lock_ is
    // taken only after the wait.
    StopIngest();
    shift_.Stop();
    CAutoLock l(&lock_);
    held_ = false;
    shiftOffset_ = 0;
    return S_OK;
}

DWORD WINAPI CTsStreamSource::IngestProc(void* self) { return static_cast<CTsStreamSource*>(self)->IngestLoop(); }

// The file goes into the store no faster than its stream time runs on the platform clock, as a
// broadcast would arrive.
DWORD CTsStreamSource::IngestLoop() {
    BYTE* run = new (std::nothrow) BYTE[kIngestBytes];
    const DWORD startTick = GetTickCount();
    const LONGLONG startTime_27mhz = shift_.StreamTime_27mhz();
    // If the buffer could not be allocated the loop is skipped, and the code after it reports an
    // ended stream, so playback does not wait for data that will not come.
    while (run && WaitForSingleObject(ingestStop_, 0) != WAIT_OBJECT_0) {
        ULONG got = 0;
        if (ReadRun(run, kIngestBytes, &got) != S_OK || FAILED(Ingest(run, got)))
            break;
        for (;;) {
            // Stream time in 27 MHz ticks divided by 27,000 gives milliseconds. If the stream
            // moved 5,400,000 ticks (200 ms) in 150 ms of real time, the lead is 50 ms. The
            // unsigned tick difference stays right when GetTickCount wraps.
            LONGLONG ahead_ms =
                (shift_.StreamTime_27mhz() - startTime_27mhz) / 27000 - LONGLONG(GetTickCount() - startTick);
            if (ahead_ms <= 0)
                break;
            // A long lead is waited out in steps of at most 200 ms and measured again after each;
            // a stop ends the wait at once.
            DWORD wait_ms = ahead_ms > kMaxPaceWait_ms ? kMaxPaceWait_ms : DWORD(ahead_ms);
            if (WaitForSingleObject(ingestStop_, wait_ms) == WAIT_OBJECT_0)
                break;
        }
    }
    delete[] run;
    ingestDone_ = true;
    SetEvent(Wake());
    return 0;
}

HRESULT CTsStreamSource::FillFromStore(IMediaSample* sample, LONG* generation) {
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p)) || sample->GetSize() < long(kRunBytes))
        return E_FAIL;
    {
        CAutoLock l(&lock_);
        // The generation is taken before the store is read, so a seek during the read makes this
        // run stale and DeliverStored drops it.
        if (held_ || ended_ || seeking_)
            return S_FALSE;
        *generation = seekGeneration_;
    }
    for (;;) {
        ULONG got = 0;
        HRESULT hr = shift_.Read(p, kRunBytes, &got);
        if (FAILED(hr))
            return hr;
        if (!got) {
            CAutoLock l(&lock_);
            if (!ingestDone_)
                return S_FALSE;
            // Remembered so that the end is announced once; later calls return S_FALSE until a
            // seek clears it.
            ended_ = true;
            return VFW_S_NO_MORE_ITEMS;
        }
        // The store holds all PIDs, so the filter acts at playback: a changed list also applies to
        // packets stored before the change.
        ULONG kept = Pass(p, got, false);
        if (kept) {
            sample->SetActualDataLength(long(kept));
            sample->SetSyncPoint(TRUE);
            return S_OK;
        }
    }
}

HRESULT CTsStreamSource::DeliverStored(IMediaSample* sample, LONG generation) {
    // The check and the delivery share one hold of this lock, so a seek can wait for both by
    // taking it. lock_ is dropped before Deliver, which can block while downstream is paused or
    // full.
    CAutoLock d(&deliverLock_);
    {
        CAutoLock l(&lock_);
        if (generation != seekGeneration_)
            return S_OK;
    }
    return output_->Deliver(sample);
}

// What went downstream from before the seek is flushed and what was read before it is dropped,
// so the playback goes on from the new second at once and from nowhere else.
HRESULT CTsStreamSource::SeekTimeshift(DWORD second) {
    if (!shift_.Active())
        return VFW_E_WRONG_STATE;
    {
        CAutoLock l(&lock_);
        // seeking_ keeps new reads from starting, and the raised generation discards a run already
        // read but not yet delivered.
        seeking_ = true;
        ++seekGeneration_;
        ended_ = false;
    }
    bool active = false;
    {
        CAutoLock state(&m_cStateLock);
        active = m_State != State_Stopped && output_->IsConnected();
    }
    if (active)
        output_->DeliverBeginFlush();
    {
        // A delivery under way has returned, flushed.
        CAutoLock d(&deliverLock_);
    }
    if (active)
        output_->DeliverEndFlush();
    // The store moves only when no old delivery is left, and seeking_ is cleared only after the
    // move, so the next read starts at the new second.
    shift_.Seek(second);
    {
        CAutoLock l(&lock_);
        seeking_ = false;
    }
    SetEvent(Wake());
    return S_OK;
}

STDMETHODIMP CTsStreamSource::Command(int code, void* block) {
    const bool needsBlock = code != 21 && code != 31 && code != 33 && code != 37 && code != 51;
    if (needsBlock && !block)
        return E_POINTER;
    DWORD* words = (DWORD*)block;
    ULONG_PTR* slots = (ULONG_PTR*)block;
    // Commands that wait on the ingest or on downstream take no filter lock across the wait.
    switch (code) {
    case 30: return StartTimeshift(slots);
    case 31: return StopTimeshift();
    case 34: return SeekTimeshift(words[0]);
    default: break;
    }
    CAutoLock l(&lock_);
    switch (code) {
    case 2:
        holding_ = words[0] == 0;
        if (holding_)
            scan_.Reset();
        return S_OK;
    case 3: {
        int count = int(words[1]);
        // The whole list is checked before the old one is cleared, so a refused command leaves the
        // filter as it was. A count of 0 clears it.
        if (count < 0 || count > kMaxLeftOut)
            return E_INVALIDARG;
        for (int i = 0; i < count; ++i)
            if (words[2 + i] >= 8192)
                return E_INVALIDARG;
        memset(leaveOut_, 0, sizeof(leaveOut_));
        for (int i = 0; i < count; ++i)
            leaveOut_[words[2 + i]] = 1;
        return S_OK;
    }
    case 4: scan_.SetPids(words[1], words[2]); return S_OK;
    case 5:
    case 6: {
        DWORD* a = (DWORD*)slots[1];
        DWORD* b = (DWORD*)slots[2];
        DWORD* c = (DWORD*)slots[3];
        // Mode 0 is handled before the answer pointers are checked, so a caller that only resets
        // may leave them null.
        if (slots[0] == 0) {
            scan_.Reset();
            return S_OK;
        }
        if (!a || !b || !c)
            return E_POINTER;
        const StreamFormat& f = scan_.Format();
        if (code == 5)
            *a = f.width, *b = f.height, *c = 0;
        else
            *a = f.audioKind, *b = f.sampleRate, *c = f.channels;
        return S_OK;
    }
    case 8: {
        DWORD* flags = (DWORD*)slots[1];
        if (!flags)
            return E_POINTER;
        *flags = scan_.PidFlags(DWORD(slots[0]));
        return S_OK;
    }
    case 9: value9_ = words[0]; return S_OK;
    case 20: {
        const char* name = (const char*)slots[0];
        const DWORD split_MB = words[1];
        if (!name)
            return E_POINTER;
        if (!*name || split_MB > kWholeStream_MB)
            return E_INVALIDARG;
        // A recording still running is ended, and its error is forgotten, so command 21 reports on
        // the new one alone.
        record_.Close();
        recordError_ = S_OK;
        // MiB become bytes by a shift of 20: 100 gives 104,857,600. Widening first keeps sizes of
        // 4096 MiB and more from overflowing.
        ULONGLONG split = split_MB == kWholeStream_MB ? 0 : ULONGLONG(split_MB) << 20;
        return record_.Open(name, CPartFiles::kTransport, split);
    }
    case 21: {
        // Read before Close so that the answer can tell a recording that was running (S_OK) from
        // none (S_FALSE). One ended by a failed write is already closed, and its stored error
        // takes precedence.
        const bool open = record_.IsOpen();
        record_.Close();
        HRESULT hr = recordError_;
        recordError_ = S_OK;
        return FAILED(hr) ? hr : open ? S_OK : S_FALSE;
    }
    case 22: lstrcpynA(text_, (const char*)block, sizeof(text_)); return S_OK;
    case 32:
        if (!shift_.Active())
            return VFW_E_WRONG_STATE;
        // With a graph start of 10 s and a given start of 12 s the offset is 2 s. After a 3 s hold
        // command 35 answers 15 s, and passing that back here makes the offset 5 s, which takes in
        // the hold.
        shiftOffset_ = *(const LONGLONG*)block - m_tStart;
        held_ = false;
        SetEvent(Wake());
        return S_OK;
    case 33:
        if (!shift_.Active())
            return VFW_E_WRONG_STATE;
        // A repeated hold keeps the first moment, so the time already held is not lost.
        if (!held_)
            heldAt_ = Now();
        held_ = true;
        return S_OK;
    case 35:
        if (!shift_.Active())
            return VFW_E_WRONG_STATE;
        *(LONGLONG*)block = m_tStart + shiftOffset_ + (held_ ? Now() - heldAt_ : 0);
        return S_OK;
    case 36: {
        ULONG* position = (ULONG*)slots[0];
        ULONG* duration = (ULONG*)slots[1];
        if (!position || !duration)
            return E_POINTER;
        if (!shift_.Active())
            return VFW_E_WRONG_STATE;
        shift_.Position(position, duration);
        return S_OK;
    }
    case 37: scan_.Reset(); return S_OK;
    case 41: {
        char* name = (char*)slots[1];
        ULONG* offset = (ULONG*)slots[2];
        if (!name || !offset)
            return E_POINTER;
        return shift_.Segment(DWORD(slots[0]), name, MAX_PATH, offset);
    }
    case 51: CloseFile(); return S_OK;
    case 52: {
        DWORD* audio = (DWORD*)slots[0];
        DWORD* video = (DWORD*)slots[1];
        if (!audio || !video)
            return E_POINTER;
        // Closing the file leaves program_ set, so the handle is checked as well.
        if (!program_ || file_ == INVALID_HANDLE_VALUE)
            return E_UNEXPECTED;
        *audio = scan_.Format().audioKind;
        *video = scan_.Format().hasVideo ? 1 : 0;
        return S_OK;
    }
    case 62: value62_ = words[0]; return S_OK;
    default: return E_NOTIMPL;
    }
}

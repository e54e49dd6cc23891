#include "mkv_file.h"

#include <string.h>

#include <mtype.h>

#include "mkv_media_types.h"
#include "mkv_reader_types.h"
#include "trace_print.h"

namespace {

MkvSample Describe(IMediaSample* s) {
    MkvSample d = {};
    d.sync = s->IsSyncPoint() == S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = s->GetTime(&start, &stop);
    if (SUCCEEDED(hr)) {
        d.hasStart = TRUE;
        d.start_100ns = start;
        d.hasStop = hr == S_OK;
        d.stop_100ns = stop;
    }
    LONGLONG ms = 0, me = 0;
    d.hasMediaTime = s->GetMediaTime(&ms, &me) == S_OK;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    long len = s->GetActualDataLength();
    d.data = p;
    d.length = (p && len > 0) ? (ULONG)len : 0;
    return d;
}

// A media type carried by a sample rebuilds that track's entry; a type without a mapping keeps
// the entry the connection gave.
void TakeSampleType(CMkvWriter& writer, int kind, IMediaSample* s) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (s->GetMediaType(&mt) != S_OK || !mt)
        return;
    if (!MkvSetTrackFormat(writer, kind, mt))
        TracePrint("Muxer: media type of a kind %d sample has no track entry; the old one stays\n", kind);
    DeleteMediaType(mt);
}

bool HasStart(IMediaSample* s, REFERENCE_TIME* start) {
    REFERENCE_TIME stop;
    return SUCCEEDED(s->GetTime(start, &stop));
}

}  // namespace

CMkvFile::CMkvFile() = default;

CMkvFile::~CMkvFile() {
    if (thread_)
        StopWriting();
    if (videoQueue_)
        ReleaseQueued(videoQueue_);
    if (audioQueue_)
        ReleaseQueued(audioQueue_);
    delete videoQueue_;
    delete audioQueue_;
    if (writerEvent_)
        CloseHandle(writerEvent_);
}

int CMkvFile::EnableStream(int kind, int on) {
    writer_.EnableStream(kind, on != 0);
    reader_.EnableStream(kind, on);
    return 1;
}

int CMkvFile::GetStreamFourCC(int kind, DWORD* fourcc) const {
    if (fourcc)
        *fourcc = reader_.GetStreamFourCC(kind);
    return 0;
}

int CMkvFile::GetMediaType(int kind, int position, AM_MEDIA_TYPE* mt) const {
    return position == 0 && mt && MkvReaderMediaType(reader_, kind, mt) ? 1 : 0;
}

int CMkvFile::CheckMediaType(int kind, const AM_MEDIA_TYPE* mt, DWORD fourcc) {
    if (!mt)
        return 0;
    return (fourcc ? MkvReaderCheckType(kind, fourcc, mt) : MkvCheckInputType(kind, mt)) ? 1 : 0;
}

int CMkvFile::SetFormat(int kind, const AM_MEDIA_TYPE* mt) { return MkvSetTrackFormat(writer_, kind, mt) ? 1 : 0; }

int CMkvFile::InitWriter() {
    if (!writer_.InitWriter())
        return 0;
    if (!writerEvent_)
        writerEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!videoQueue_)
        videoQueue_ = new CJubQueue(kVideoQueue, sizeof(MkvQueueRecord));
    if (!audioQueue_)
        audioQueue_ = new CJubQueue(kAudioQueue, sizeof(MkvQueueRecord));
    return writerEvent_ ? 1 : 0;
}

int CMkvFile::CreateOutputFile(const char* name) {
    file_.Close();
    if (!name || strlen(name) > 260)
        return 0;
    strcpy(outputName_, name);
    if (!file_.Create(outputName_)) {
        TracePrint("Muxer: cannot create \"%s\" (error %lu)\n", outputName_, GetLastError());
        return 0;
    }
    return 1;
}

int CMkvFile::QueueSample(int kind, IMediaSample* sample) {
    if (!sample || kind < MKV_KIND_VIDEO || kind > MKV_KIND_SUBTITLE)
        return 0;
    CJubQueue* queue = kind == MKV_KIND_AUDIO ? audioQueue_ : videoQueue_;
    if (!queue)
        return 0;
    IMediaSample* held = nullptr;
    if (kind == MKV_KIND_AUDIO) {
        // A private copy, so the upstream buffer goes back at once.
        if (!audioAllocator_)
            return 0;
        long len = sample->GetActualDataLength();
        if (len < 0)
            len = 0;
        BYTE* src = nullptr;
        sample->GetPointer(&src);
        if (FAILED(audioAllocator_->GetVariableBuffer(&held, (ULONG)len)) || !held)
            return 0;
        BYTE* dst = nullptr;
        held->GetPointer(&dst);
        if ((!dst || held->GetSize() < len) || (len && !src)) {
            // No buffer behind the copy (its heap ran out): drop instead of writing through null.
            held->Release();
            return 0;
        }
        if (len)
            memcpy(dst, src, (size_t)len);
        held->SetActualDataLength(len);
        held->SetSyncPoint(sample->IsSyncPoint() == S_OK);
        REFERENCE_TIME start = 0, stop = 0;
        HRESULT hr = sample->GetTime(&start, &stop);
        if (hr == S_OK)
            held->SetTime(&start, &stop);
        else if (SUCCEEDED(hr))
            held->SetTime(&start, nullptr);
        else
            held->SetTime(nullptr, nullptr);
        LONGLONG ms, me;
        if (sample->GetMediaTime(&ms, &me) == S_OK)
            held->SetMediaTime(&ms, &me);
        TakeSampleType(writer_, MKV_KIND_AUDIO, sample);
    } else {
        sample->AddRef();
        held = sample;
    }
    MkvQueueRecord rec = {2, (DWORD)kind, held};
    for (int attempt = 0; attempt <= 100; ++attempt) {
        if (queue->Put(sizeof(rec), &rec))
            return 1;
        if (attempt == 100)
            break;
        SetEvent(writerEvent_);
        Sleep(1);
    }
    held->Release();
    return 0;
}

HRESULT CMkvFile::StartWriting() {
    if (!writerEvent_)
        return E_FAIL;
    writer_.SetOutput(file_.IsOpen() ? &file_ : nullptr);
    writer_.StartWriting();
    writeFailed_ = failureTold_ = false;
    writing_ = true;
    if (!thread_) {
        InterlockedExchange(&exitRequest_, 0);
        DWORD id = 0;
        thread_ = CreateThread(nullptr, 0, ThreadProc, this, 0, &id);
        if (!thread_)
            return E_FAIL;
    }
    return S_OK;
}

void CMkvFile::StopWriting() {
    if (thread_) {
        InterlockedExchange(&exitRequest_, 1);
        SetEvent(writerEvent_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (writing_) {
        // Finalised whether or not a Cluster closed: a short recording keeps its header.
        if (!writer_.FinishWriting())
            writeFailed_ = true;
        writing_ = false;
    }
    writer_.SetOutput(nullptr);
    file_.Close();
}

DWORD WINAPI CMkvFile::ThreadProc(LPVOID self) {
    ((CMkvFile*)self)->WriteLoop();
    return 0;
}

void CMkvFile::WriteRecord(const MkvQueueRecord& rec) {
    MkvSample s = Describe(rec.sample);
    if (!writer_.WriteSample((int)rec.kind, s)) {
        // Once a write has failed the writer refuses every later sample; the first failure is told.
        if (writer_.WriteFailed() && !failureTold_ && writeFailedFn_) {
            failureTold_ = true;
            writeFailedFn_(writeFailedContext_, WriteFailure());
        }
        writeFailed_ = true;
    }
    rec.sample->Release();
}

HRESULT CMkvFile::WriteFailure() const {
    const DWORD error = file_.LastError();
    return HRESULT_FROM_WIN32(error ? error : ERROR_DISK_FULL);
}

bool CMkvFile::WriteAudioIfDue(LONGLONG lastVideoStart, bool draining) {
    ULONG count = 0, len = 0;
    void* p = nullptr;
    audioQueue_->GetCount(&count);
    if (!count || !audioQueue_->Peek(&len, &p))
        return false;
    MkvQueueRecord rec;
    memcpy(&rec, p, sizeof(rec));
    REFERENCE_TIME start = 0;
    if (HasStart(rec.sample, &start)) {
        ULONG videoCount = 0;
        videoQueue_->GetCount(&videoCount);
        bool due =
            start < lastVideoStart + kAudioLead_100ns || count > kAudioDrainCount || (draining && videoCount == 0);
        if (!due)
            return false;
    }
    audioQueue_->GetRecord(&len, &rec, sizeof(rec));
    WriteRecord(rec);
    return true;
}

bool CMkvFile::WriteVideo(LONGLONG* lastVideoStart) {
    ULONG len = 0;
    MkvQueueRecord rec;
    if (!videoQueue_->GetRecord(&len, &rec, sizeof(rec)))
        return false;
    REFERENCE_TIME start = 0;
    if (rec.kind == MKV_KIND_VIDEO)
        TakeSampleType(writer_, MKV_KIND_VIDEO, rec.sample);
    if (HasStart(rec.sample, &start))
        *lastVideoStart = start;
    WriteRecord(rec);
    return true;
}

// One audio and one video-or-subtitle sample per pass. The thread sleeps (1 ms, or until a
// producer wakes it) only after a pass that found nothing to write, so a backlog drains at
// disk speed. On stop everything still queued is written before the thread ends.
void CMkvFile::WriteLoop() {
    LONGLONG lastVideoStart = 0;
    for (;;) {
        bool draining = InterlockedCompareExchange(&exitRequest_, 0, 0) != 0;
        bool wrote = WriteAudioIfDue(lastVideoStart, draining);
        wrote = WriteVideo(&lastVideoStart) || wrote;
        if (wrote)
            continue;
        if (draining) {
            ULONG a = 0, v = 0;
            audioQueue_->GetCount(&a);
            videoQueue_->GetCount(&v);
            if (a == 0 && v == 0)
                break;
            continue;
        }
        WaitForSingleObject(writerEvent_, 1);
    }
}

void CMkvFile::ReleaseQueued(CJubQueue* q) {
    ULONG len;
    MkvQueueRecord rec;
    while (q->GetRecord(&len, &rec, sizeof(rec))) {
        if (rec.sample)
            rec.sample->Release();
    }
}

// The Matroska file object's writer control: two sample queues between the muxer's streaming
// threads and a writer thread that interleaves them into the writer (CMkvWriter).
//
// Video and subtitle samples are queued by reference (up to 300); audio samples are copied into
// exactly sized buffers of the owner's allocator (up to 100), so the upstream filter gets its
// buffer back at once. The writer thread keeps audio at most 200 ms ahead of the last timed
// video or subtitle sample unless more than 50 audio records wait.
#pragma once

#include <strmif.h>
#include <windows.h>

#include "jub_queue.h"
#include "mkv_file_output.h"
#include "mkv_writer.h"

// Gives out a sample whose buffer holds at least `size` bytes (the variable-size allocator).
class IMkvCopyAllocator {
public:
    virtual HRESULT GetVariableBuffer(IMediaSample** sample, ULONG size) = 0;

protected:
    ~IMkvCopyAllocator() = default;
};

// Queue record: tag 2, kind, one reference on the sample.
struct MkvQueueRecord {
    DWORD tag;
    DWORD kind;
    IMediaSample* sample;
};
static_assert(sizeof(MkvQueueRecord) == 12, "queue records are 12 bytes in the 32-bit build");

class CMkvFile {
public:
    static const ULONG kVideoQueue = 300;
    static const ULONG kAudioQueue = 100;
    static const ULONG kAudioDrainCount = 50;
    static const LONGLONG kAudioLead_100ns = 2000000;

    CMkvFile();
    ~CMkvFile();
    CMkvFile(const CMkvFile&) = delete;
    CMkvFile& operator=(const CMkvFile&) = delete;

    CMkvWriter& Writer() { return writer_; }
    int EnableStream(int kind, int on);

    int InitWriter();
    void SetAudioAllocator(IMkvCopyAllocator* allocator) { audioAllocator_ = allocator; }
    // Copies the name, closes a file still open and creates (or replaces) the file. 0 when the
    // name is too long or the file cannot be created; writing then goes on without a file.
    int CreateOutputFile(const char* name);
    bool HasOutputFile() const { return file_.IsOpen(); }
    // 1 queued; 0 dropped (no queue, no copy buffer, or the queue stayed full for 100 ms).
    int QueueSample(int kind, IMediaSample* sample);
    HRESULT StartWriting();
    // Ends the writer thread after it has written every queued sample, finalises the file and
    // closes it.
    void StopWriting();
    // The last recording could not be written in full (the disk filled or a write failed).
    bool WriteFailed() const { return writeFailed_; }

private:
    static DWORD WINAPI ThreadProc(LPVOID self);
    void WriteLoop();
    bool WriteAudioIfDue(LONGLONG lastVideoStart, bool draining);
    bool WriteVideo(LONGLONG* lastVideoStart);
    void WriteRecord(const MkvQueueRecord& rec);
    void ReleaseQueued(CJubQueue* q);

    CMkvWriter writer_;
    CMkvFileOutput file_;
    char outputName_[261] = {};
    CJubQueue* videoQueue_ = nullptr;
    CJubQueue* audioQueue_ = nullptr;
    IMkvCopyAllocator* audioAllocator_ = nullptr;
    HANDLE writerEvent_ = nullptr;
    HANDLE thread_ = nullptr;
    volatile LONG exitRequest_ = 0;
    bool writing_ = false;
    bool writeFailed_ = false;
};

// The Matroska file object through which both Matroska filters work with a file. Its reading
// half (the splitter's) opens a file, lists and selects its tracks, describes them as media types
// and delivers their blocks through two callbacks, on the reader (CMkvReader). Its writer control
// (the muxer's) keeps two sample queues between the muxer's streaming threads and a writer thread
// that interleaves them into the writer (CMkvWriter).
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
#include "mkv_reader.h"
#include "mkv_writer.h"

// Gives out a sample whose buffer holds at least `size` bytes (the variable-size allocator).
class IMkvCopyAllocator {
public:
    virtual HRESULT GetVariableBuffer(IMediaSample** sample, ULONG size) = 0;

protected:
    ~IMkvCopyAllocator() = default;
};

// Told once per recording, on the writer thread, when a write fails (the recording ends there).
typedef void (*MkvWriteFailedFn)(void* context, HRESULT why);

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
    // Kinds are 1 video, 2 audio, 3 subtitle. Reading skips the blocks of a disabled kind;
    // writing drops its samples.
    int EnableStream(int kind, int on);

    // ---- reading ----
    // 1 opened; 0 refused (not Matroska, no Info or Tracks, unreadable). `table` may be null.
    int Open(const char* name, StreamInfoTable* table) { return reader_.Open(name, table); }
    int Close() { return reader_.Close(); }
    bool IsOpen() const { return reader_.IsOpen(); }
    const StreamInfoTable& Table() const { return reader_.Table(); }
    const CMkvReader& Reader() const { return reader_; }
    // Always 0; *fourcc gets the selected track's FourCC (0 when none).
    int GetStreamFourCC(int kind, DWORD* fourcc) const;
    // -1 first, -2 keep, -3 none, n >= 0 the n-th of that kind. Always 1.
    int SelectStreams(int video, int audio, int subtitle) { return reader_.SelectStreams(video, audio, subtitle); }
    // The selected track's type at position 0 (format block in task memory, owned by the caller):
    // 1 built, 0 otherwise.
    int GetVideoMediaType(int position, AM_MEDIA_TYPE* mt) const { return GetMediaType(1, position, mt); }
    int GetAudioMediaType(int position, AM_MEDIA_TYPE* mt) const { return GetMediaType(2, position, mt); }
    int GetSubtitleMediaType(int position, AM_MEDIA_TYPE* mt) const { return GetMediaType(3, position, mt); }
    // With a FourCC the output pins' check for a track of that code; without (0) the muxer's input
    // rules. 1 accept, 0 refuse.
    static int CheckVideoMediaType(const AM_MEDIA_TYPE* mt, DWORD fourcc) { return CheckMediaType(1, mt, fourcc); }
    static int CheckAudioMediaType(const AM_MEDIA_TYPE* mt, DWORD fourcc) { return CheckMediaType(2, mt, fourcc); }
    static int CheckSubtitleMediaType(const AM_MEDIA_TYPE* mt, DWORD fourcc) { return CheckMediaType(3, mt, fourcc); }
    // Video 60 buffers of 262144 bytes, audio 100 of 8192, subtitle 20 of 2048. Always 1.
    static int GetAllocatorProperties(int kind, ALLOCATOR_PROPERTIES* props) {
        CMkvReader::GetAllocatorProperties(kind, props);
        return 1;
    }
    // Switching from 0 to non-zero marks a discontinuity on video and audio.
    int SetActive(int value) { return reader_.SetActive(value); }
    // Key-frame time in ms of the selected video track in [from, to]: mode 1 the first, 2 the
    // one nearest the middle, 3 the last; -1 when none.
    LONGLONG FindKeyFrame(LONGLONG fromMs, LONGLONG toMs, int mode) { return reader_.FindKeyFrame(fromMs, toMs, mode); }
    int SeekTo(LONGLONG ms) { return reader_.SeekTo(ms); }
    // 1 while Clusters remain, 0 at the end of the Segment.
    int ReadNext() { return reader_.ReadNext(); }
    int SetBufferCallback(MkvGetBufferFn fn, void* context) { return reader_.SetBufferCallback(fn, context); }
    int SetDeliverCallback(MkvDeliverFn fn, void* context) { return reader_.SetDeliverCallback(fn, context); }
    // Abort stops the walk at the next element; Resume lets reading go on.
    int Abort() { return reader_.Abort(); }
    int Resume() { return reader_.Resume(); }

    // ---- writing ----

    // The kind's TrackEntry from a media type: 1 built; 0 when the type has no Matroska mapping,
    // its format block is short, or the entry does not fit the header (the previous one stays).
    int SetVideoFormat(const AM_MEDIA_TYPE* mt) { return SetFormat(1, mt); }
    int SetAudioFormat(const AM_MEDIA_TYPE* mt) { return SetFormat(2, mt); }
    int SetSubtitleFormat(const AM_MEDIA_TYPE* mt) { return SetFormat(3, mt); }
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
    // Why: the failed write's error, a full disk when the output gave none.
    HRESULT WriteFailure() const;
    void SetWriteFailedCallback(MkvWriteFailedFn fn, void* context) {
        writeFailedFn_ = fn;
        writeFailedContext_ = context;
    }

private:
    int GetMediaType(int kind, int position, AM_MEDIA_TYPE* mt) const;
    static int CheckMediaType(int kind, const AM_MEDIA_TYPE* mt, DWORD fourcc);
    int SetFormat(int kind, const AM_MEDIA_TYPE* mt);
    static DWORD WINAPI ThreadProc(LPVOID self);
    void WriteLoop();
    bool WriteAudioIfDue(LONGLONG lastVideoStart, bool draining);
    bool WriteVideo(LONGLONG* lastVideoStart);
    void WriteRecord(const MkvQueueRecord& rec);
    void ReleaseQueued(CJubQueue* q);

    CMkvReader reader_;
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
    bool failureTold_ = false;
    MkvWriteFailedFn writeFailedFn_ = nullptr;
    void* writeFailedContext_ = nullptr;
};

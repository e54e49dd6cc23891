// The transport-stream source ("TS Stream Manager" in a graph): output "Out" carries a transport
// or program stream, read from the file IFileSourceFilter::Load names or passed on from what a
// receiver delivers to input "In". Commands with a block reach it through ITsStreamSource:
//    2 (value)            0 forgets what was learned of the stream and drops a receiver's
//                         stream until 1
//    3 (first, n, PIDs)   the PIDs to leave out of the output (n at most 299; 0 clears)
//    4 (PCR, video, audio) the PIDs the format answers come from
//    5 (mode, 3 answers)  mode 0 forgets; mode 1: video width, height, 0
//    6 (mode, 3 answers)  audio kind (1-3 MPEG layer, 0x10 AC-3, 0x20 DTS), sampling rate, channels
//    8 (PID, flags out)   bit 0 the PID was seen, bits 2-3 its scrambling control bits
//    9, 62 (value)        kept
//    20 (name, MB, 0)     records what passes the program filter to the name, split into
//                         base_1.ext, ... every that many MiB (0x40000000 or 0: one file)
//    21 ()                ends the recording (its write failure, if any, answered here)
//    22 (text)            kept
//    30 (folder, minutes, extension) starts timeshift: what arrives (from the receiver, or
//                         the file at its own pace) goes to the store's segments, and the
//                         output plays back from them
//    31 ()                ends timeshift, deleting its segments; the output passes on directly
//    32 (&start)          plays back again, the playback filters running from `start`
//    33 ()                holds the playback (the store keeps writing)
//    34 (second)          plays back from that second, flushing what went downstream
//    35 (&start out)      the start time the held playback continues at: the graph's, moved
//                         by every hold so far
//    36 (&pos, &dur)      playback position and stored duration in seconds
//    37 ()                forgets what was learned of the stream, as 5 with mode 0
//    41 (second, name, &offset) the segment holding that second (name of at most MAX_PATH
//                         characters) and the byte offset of the second in it
//    51 ()                the graph is torn down: the file is let go
//    52 (2 answers)       of a program-stream file: its audio kind, 1 when it has video
#pragma once

#include <streams.h>

#include <OutsideFilters.h>

#include "part_files.h"
#include "ts_scan.h"
#include "ts_timeshift.h"

class CTsStreamSource;

class CTsSourceOut : public CSourceStream {
public:
    CTsSourceOut(CTsStreamSource* filter, HRESULT* phr);
    HRESULT GetMediaType(CMediaType* mt) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    // Reads the file, or plays back the timeshift store; with a receiver on the input and no
    // timeshift it waits, the samples going out on the receiver's calls.
    HRESULT DoBufferProcessingLoop() override;
    using CSourceStream::Deliver;
    using CSourceStream::GetDeliveryBuffer;

private:
    CTsStreamSource* source_;
};

class CTsSourceIn : public CBaseInputPin {
public:
    CTsSourceIn(CTsStreamSource* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;

private:
    CTsStreamSource* source_;
    CCritSec receiveLock_;
};

class CTsStreamSource : public CSource, public IFileSourceFilter, public ITsStreamSource {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    ~CTsStreamSource() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return output_ && input_ ? 2 : 0; }
    CBasePin* GetPin(int n) override;
    // The output answers to its number, as a source's streams do; the input to its name.
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override;
    // ITsStreamSource
    STDMETHODIMP Command(int code, void* block) override;

    // From the pins.
    bool Live() { return input_ && input_->IsConnected(); }
    bool ProgramStream();
    HRESULT Rewind();
    // Reads the next run of the file into `out` (at most `room` bytes): S_FALSE at the end.
    HRESULT ReadRun(BYTE* out, ULONG room, ULONG* got);
    // Scans a run and drops the packets of left-out PIDs; the length that remains.
    ULONG Pass(BYTE* bytes, ULONG length, bool program);
    HRESULT DeliverLive(IMediaSample* in);
    HRESULT DeliverLiveEnd();
    // What arrives, from the receiver or the file: recorded filtered, stored whole while
    // timeshift runs.
    HRESULT Ingest(const BYTE* bytes, ULONG length);

    enum OutputMode { kOutputWait, kOutputFile, kOutputStore };
    OutputMode Mode();
    // Playback from the store: S_FALSE when nothing is there yet, VFW_S_NO_MORE_ITEMS once at
    // the end of a stream that ended.
    HRESULT FillFromStore(IMediaSample* sample, LONG* generation);
    // Delivers what FillFromStore read unless a seek came between.
    HRESULT DeliverStored(IMediaSample* sample, LONG generation);
    HANDLE Wake() const { return shift_.DataEvent(); }

private:
    CTsStreamSource(LPUNKNOWN outer, HRESULT* phr);
    void CloseFile();
    ULONG FindSync(const BYTE* bytes, ULONG length) const;
    HRESULT Record(const BYTE* bytes, ULONG length);
    HRESULT StartTimeshift(const ULONG_PTR* block);
    HRESULT StopTimeshift();
    HRESULT SeekTimeshift(DWORD second);
    void StopIngest();
    static DWORD WINAPI IngestProc(void* self);
    DWORD IngestLoop();
    REFERENCE_TIME Now();

    CCritSec lock_;  // the file, the filter list and the scan
    CTsSourceOut* output_ = nullptr;
    CTsSourceIn* input_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    WCHAR name_[MAX_PATH + 1] = {};
    bool program_ = false;
    bool holding_ = false;  // command 2 with 0 until 1
    BYTE leaveOut_[8192] = {};
    CStreamScan scan_;
    DWORD value9_ = 0, value62_ = 0;
    LONGLONG start_ = 0;  // the first packet or pack of the file
    char text_[MAX_PATH] = "";

    CPartFiles record_;
    HRESULT recordError_ = S_OK;

    CCritSec shiftLock_;  // starts and stops of timeshift and the ingest thread
    CTimeshiftStore shift_;
    HANDLE ingest_ = nullptr;
    HANDLE ingestStop_ = nullptr;
    volatile bool ingestDone_ = false;  // the file or the receiver's stream ended
    bool ended_ = false;                // the end went downstream
    bool held_ = false;
    REFERENCE_TIME heldAt_ = 0;
    REFERENCE_TIME shiftOffset_ = 0;  // the playback's start past the graph's
    bool seeking_ = false;
    LONG seekGeneration_ = 0;  // under lock_
    CCritSec deliverLock_;     // a stored run's check and delivery, against a seek's flush
};

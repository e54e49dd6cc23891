// "Orla Deft Splitter": plays Matroska files. A file loaded through IFileSourceFilter is read
// Cluster by Cluster by a worker thread through the Matroska reader; the selected video, audio
// and subtitle tracks leave on one output pin each, every pin with its own variable-size
// allocator, queue and delivery thread, so one slow stream does not stall the others until its
// queue is full. Seeking goes through IMediaSeeking on the filter or on the output pins (the
// renderers pass the graph's seeks upstream through them); one seek arriving through several
// renderers is done once.
#pragma once

#include <amfilter.h>
#include <mediaseek.h>
#include <ocidl.h>

#include <atomic>

#include <OrlaFilters.h>

#include "jub_var_allocator.h"
#include "mkv_file.h"
#include "pin_controls.h"
#include "wake_batch.h"

#define SPLITTER_FRIENDLY_NAME u"Orla Deft Splitter"

class CSplitterFilter;

// The pins' own allocator, which also tells whether a sample can be had without waiting.
class CSplitterAllocator : public CJubVarAllocator {
public:
    using CJubVarAllocator::CJubVarAllocator;
    bool HasFreeSample() {
        CAutoLock l(this);
        return m_lFree.GetCount() > 0;
    }
};

class CSplitterOut : public CBaseOutputPin, public CPinControls, public IMediaSeeking {
public:
    CSplitterOut(CSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int kind);
    ~CSplitterOut();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP Notify(IBaseFilter*, Quality q) override;

    // Called by the filter; passed downstream.
    HRESULT BeginFlushDown();
    HRESULT EndFlushDown();
    HRESULT NewSegmentDown(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    void SetEndOfStream() {
        endOfStream_ = true;
        SetEvent(event_);
    }

    HRESULT GetSampleBuffer(IMediaSample** sample, ULONG size);
    const CMediaType& ConnectedType() const { return m_mt; }
    // The pin's type becomes `mt`, which its peer accepted; the next delivered sample carries it.
    HRESULT ChangeType(const CMediaType& mt);
    // Takes the reference; a full queue releases it and fails. A delivery thread that found the
    // queue empty is woken once a batch has gathered, or by Wake.
    HRESULT QueueSample(IMediaSample* sample);
    // Wakes the delivery thread for what is queued: the worker calls it wherever it may stop
    // producing (the end of a Cluster, an allocator with no free sample).
    void Wake();
    bool HasFreeSample() { return own_->HasFreeSample(); }
    void EmptyQueue();
    void DecommitOwn() {
        if (own_)
            own_->Decommit();
    }
    int Kind() const { return kind_; }

    // IMediaSeeking: the filter's, with this pin as the one it came through.
    STDMETHODIMP GetCapabilities(DWORD* p) override;
    STDMETHODIMP CheckCapabilities(DWORD* p) override;
    STDMETHODIMP IsFormatSupported(const GUID* f) override;
    STDMETHODIMP QueryPreferredFormat(GUID* f) override;
    STDMETHODIMP GetTimeFormat(GUID* f) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override;
    STDMETHODIMP SetTimeFormat(const GUID* f) override;
    STDMETHODIMP GetDuration(LONGLONG* p) override;
    STDMETHODIMP GetStopPosition(LONGLONG* p) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override;
    STDMETHODIMP SetPositions(LONGLONG* cur, DWORD curFlags, LONGLONG* stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* cur, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override;
    STDMETHODIMP SetRate(double r) override;
    STDMETHODIMP GetRate(double* r) override;
    STDMETHODIMP GetPreroll(LONGLONG* p) override;

private:
    class Delivery : public CAMThread {
    public:
        explicit Delivery(CSplitterOut* pin) : pin_(pin) {}
        DWORD ThreadProc() override;

    private:
        CSplitterOut* pin_;
    };
    bool Take(IMediaSample** s);

    CSplitterFilter* splitter_;
    int kind_;
    CSplitterAllocator* own_ = nullptr;
    CCritSec queueLock_;
    CWakeBatch wakes_{8};
    CCritSec deliverLock_;  // held by the delivery thread while it delivers
    IMediaSample** queue_ = nullptr;
    ULONG capacity_ = 0, count_ = 0, write_ = 0, read_ = 0;
    HANDLE event_ = nullptr;
    std::atomic<bool> endOfStream_{false};
    std::atomic<bool> flushing_{false};
    CMediaType nextType_;
    std::atomic<bool> typeChanged_{false};
    Delivery delivery_{this};
};

class CSplitterFilter : public CBaseFilter,
                        public IFileSourceFilter,
                        public IMediaSeeking,
                        public IAMStreamSelect,
                        public ISpecifyPropertyPages,
                        public ISplitterStreamInfo {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CSplitterFilter(LPUNKNOWN outer, HRESULT* phr);
    ~CSplitterFilter();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mt) override;
    // ISplitterStreamInfo
    STDMETHODIMP GetStreamInfo(StreamInfoTable* table) override;
    STDMETHODIMP SelectStreams(int video, int audio, int subtitle) override;
    // IAMStreamSelect
    STDMETHODIMP Count(DWORD* count) override;
    STDMETHODIMP Info(long index, AM_MEDIA_TYPE** mt, DWORD* flags, LCID* lcid, DWORD* group, WCHAR** name,
                      IUnknown** object, IUnknown** unk) override;
    STDMETHODIMP Enable(long index, DWORD flags) override;
    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;
    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* p) override;
    STDMETHODIMP CheckCapabilities(DWORD* p) override;
    STDMETHODIMP IsFormatSupported(const GUID* f) override;
    STDMETHODIMP QueryPreferredFormat(GUID* f) override;
    STDMETHODIMP GetTimeFormat(GUID* f) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override;
    STDMETHODIMP SetTimeFormat(const GUID* f) override;
    STDMETHODIMP GetDuration(LONGLONG* p) override;
    STDMETHODIMP GetStopPosition(LONGLONG* p) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* p) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override;
    STDMETHODIMP SetPositions(LONGLONG* cur, DWORD curFlags, LONGLONG* stop, DWORD stopFlags) override {
        return SeekFrom(0, cur, curFlags, stop, stopFlags);
    }
    STDMETHODIMP GetPositions(LONGLONG* cur, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override;
    STDMETHODIMP SetRate(double r) override;
    STDMETHODIMP GetRate(double* r) override;
    STDMETHODIMP GetPreroll(LONGLONG* p) override;

    // For the pins. `kind` 0: the filter's own interface.
    HRESULT SeekFrom(int kind, LONGLONG* cur, DWORD curFlags, LONGLONG* stop, DWORD stopFlags);
    CMkvFile& File() { return *file_; }
    // Paused or running, read without the filter lock (which a seek holds while it flushes).
    bool Streaming() const { return streaming_; }
    CCritSec* Lock() { return &lock_; }

private:
    class Worker : public CAMThread {
    public:
        explicit Worker(CSplitterFilter* f) : filter_(f) {}
        DWORD ThreadProc() override;

    private:
        CSplitterFilter* filter_;
    };
    static HRESULT GetBufferCallback(void* ctx, int kind, IMediaSample** sample, ULONG size);
    static HRESULT DeliverCallback(void* ctx, int kind, IMediaSample* sample);
    void InstallCallbacks(CMkvFile* f);
    CSplitterOut* Pin(int kind) { return kind >= 1 && kind <= 3 ? pins_[kind - 1] : nullptr; }
    void EndWorker();
    void WakePins();
    // Selects one kind's track; a pin connected with another FourCC is reconnected or the
    // selection is refused.
    HRESULT SelectKind(int kind, int value);
    HRESULT Reconnect(CSplitterOut* pin, const CMediaType* mt);
    // A seek or a new file while paused or running: HaltFlow stops the reader, flushes the pins
    // and pauses the worker; ResumeFlow starts a new segment at the time base and runs it again.
    void HaltFlow();
    void ResumeFlow();
    // NewSegment(the segment's start, its stop) on every pin.
    void SendSegment();
    // The filter's stream time (the one saved at Pause while paused), 0 before it runs.
    REFERENCE_TIME StreamNow();
    // Where the segment ends, in the file's times: the stop position, else the file's end.
    LONGLONG StopNow() const;
    // Every connected stream has passed the stop position: reading can end.
    bool StopReached() const;

    CCritSec lock_;
    CSplitterOut* pins_[3] = {};
    CMkvFile* file_ = nullptr;
    bool loaded_ = false;
    StreamInfoTable table_ = {};
    WCHAR fileName_[261] = {};
    std::atomic<LONGLONG> timeBase_{0};
    // The stop position in the file's times (a kind whose samples reached it takes no more until
    // the next seek) and the seek rounds of the pins.
    CMediaTimePositions positions_;
    std::atomic<bool> ended_[3] = {};
    REFERENCE_TIME pausedStreamTime_ = 0;
    bool hasPausedTime_ = false;
    std::atomic<bool> flushing_{false};
    int runState_ = 0;
    std::atomic<bool> streaming_{false};
    Worker worker_{this};
};

// "Orla Stream Manager": the filter on every live capture path. One input, two outputs (live and
// record); passes any media through, converts one video format into a chosen pixel format per
// output, or turns S/PDIF bursts into compressed audio; grabs still images for the application.
#pragma once

#include <streams.h>
#include <dvdmedia.h>
#include <mmreg.h>
#include <ocidl.h>

#include <OrlaFilters.h>

#include <atomic>

#include "FrameConverter.h"
#include "NoiseFilter.h"
#include "SpdifAudio.h"
#include "StreamStats.h"

class CStreamConverter;

// Accept-mode word.
enum : int {
    kAcceptAny = 0,
    kAcceptVideo = 1,
    kAcceptSpdif = 2,
    kAcceptStereoOnly = 0x100,
    kAcceptHalfRate = 0x200,
};

// Still-image request states.
enum : int { kStillNone = 0, kStillRequested = 1, kStillFirstField = 2 };

// The video header of a media type as the filter reads it.
struct VideoHeader {
    int kind = 0;  // 1 VIDEOINFOHEADER, 2 VIDEOINFOHEADER2
    BITMAPINFOHEADER bmi = {};
    REFERENCE_TIME frameTime = 0;
    DWORD interlace = 0;
};
// Reads the header of a recognised video type; false for anything else.
bool ReadVideoHeader(const AM_MEDIA_TYPE* mt, VideoHeader* out);
int FormatOfSubtype(const GUID& subtype);

class CStreamConverterIn : public CBaseInputPin {
public:
    static constexpr int kMaxTypes = 10;

    CStreamConverterIn(CStreamConverter* filter, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

    void ReadUpstreamTypes(IPin* upstream);
    int TypeCount() const { return count_; }
    const CMediaType& Type(int i) const { return types_[i]; }
    int selected = -1;  // the upstream type an output accepted
    IMemAllocator* Allocator() const { return m_pAllocator; }

private:
    CStreamConverter* conv_;
    CMediaType types_[kMaxTypes];
    int count_ = 0;
};

class CStreamConverterOut : public CBaseOutputPin, public CAMThread {
public:
    enum Command { kIdle = 0, kRun = 1, kExit = 2 };

    CStreamConverterOut(CStreamConverter* filter, HRESULT* phr, int index, LPCWSTR name);
    ~CStreamConverterOut();

    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    // From outside the stream (a record branch that stops while the filter runs): the output
    // takes no more samples, and what it holds is delivered, then the end of stream, before this
    // returns.
    HRESULT DeliverEndOfStream() override;
    // The input's end of stream, in the stream's order: delivered after what is queued. An end
    // from outside after it waits for that one, or finds it delivered: downstream gets one.
    HRESULT QueueEndOfStream();
    // An activation or a flush begins the stream again.
    void ClearEndOfStream();
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // The delivery queue.
    HRESULT Put(IMediaSample* sample);
    IMediaSample* Peek();
    IMediaSample* Pop();
    void ReleaseAll();
    bool CheckRoom();
    long Count();
    long Capacity() const { return capacity_; }
    void SetCapacity(long n) { capacity_ = n; }
    // A delivery that failed on the queue thread, answered once to the next Receive.
    HRESULT TakeDeliveryFailure();
    // Ended from outside until the next activation or the end of a flush.
    bool Ended() const { return ended_ != 0; }
    int Index() const { return index_; }
    bool IsConnectedOut() { return IsConnected() != FALSE; }

private:
    DWORD ThreadProc() override;
    void DeliveryLoop();

    CStreamConverter* conv_;
    int index_;
    CCritSec queueLock_;
    IMediaSample** slots_ = nullptr;
    long capacity_ = 0;
    long put_ = 0, get_ = 0, count_ = 0;
    int overflow_ = 0;
    volatile LONG threadState_ = 0;  // 0 idle, 1 running, 2 stopping
    HANDLE wake_ = nullptr;
    // The end of stream: pending (queued), being delivered, delivered; under eosLock_.
    CCritSec eosLock_;
    bool eosPending_ = false, eosDelivering_ = false, eosDone_ = false;
    volatile LONG ended_ = 0;
    HANDLE drained_ = nullptr;  // set when the queue thread delivered the end of stream or quit
    volatile LONG deliveryFailure_ = S_OK;
};

// One output's record.
struct StreamOutputState {
    int options = 0;
    CStreamConverterOut* pin = nullptr;
    IMediaSample* pending = nullptr;
    REFERENCE_TIME timeBase = 0;
    CMediaType mt;
    calyx::TargetDesc desc;  // width/height: the target size
    int width = 0, height = 0, stride = 0, bitCount = 0;
    bool firstFieldWritten = false;
    long imageSize = 0;
    int conversion = 0;
    int bufferCount = 0;
};

class CStreamConverter : public CBaseFilter, public IStreamConverterControl, public ISpecifyPropertyPages {
public:
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    CStreamConverter(LPUNKNOWN outer, HRESULT* phr);
    ~CStreamConverter();

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // IStreamConverterControl
    STDMETHODIMP GetAcceptMode(int* mode) override;
    STDMETHODIMP SetAcceptMode(int mode) override;
    STDMETHODIMP SetTimeStampGen(BOOL on) override;
    STDMETHODIMP GetTimeStampGen(BOOL* on) override;
    STDMETHODIMP GetStreamOption(int output, int* options) override;
    STDMETHODIMP SetStreamOption(int output, int options) override;
    STDMETHODIMP GetStillImage(void* block, int type) override;
    STDMETHODIMP GetStillImageSize(int* size, int type) override;
    STDMETHODIMP SetFirstSampleEvent(HANDLE event) override;
    STDMETHODIMP GetAudioStreamInfo(int* kind, int* rate, int* channels) override;
    STDMETHODIMP GetVideoInfo(int* width, int* height, int* rate) override;
    STDMETHODIMP SetSyncEvents(HANDLE a, HANDLE b) override;
    STDMETHODIMP Flush() override;
    STDMETHODIMP GetNoiseFilter(int reserved, int* level) override;
    STDMETHODIMP SetNoiseFilter(int reserved, int level) override;
    STDMETHODIMP SetFieldOptions(int maxHeight, int mode, int layout, int order) override;
    STDMETHODIMP SetAudioGain(int numerator, int denominator) override;
    STDMETHODIMP GetStartTime(ORLA_REFTIME* t) override;
    STDMETHODIMP MarkStreamTime(int output) override;
    STDMETHODIMP GetTimingStats(int* bytesPerSecond4, int* interval) override;
    STDMETHODIMP SetNotifyWindow(HWND window, UINT message) override;
    STDMETHODIMP GetConversion(int output, int* code) override;
    STDMETHODIMP SetConversion(int output, int code) override;
    STDMETHODIMP GetAcceptFormat(int* code) override;
    STDMETHODIMP SetAcceptFormat(int code) override;
    STDMETHODIMP SetOutputParam(int output, int count) override;

    // The clock and statistics read this source from now on (tests drive it by hand).
    void UseTimeSource(calyx::IStatsTimeSource* source);
    // Samples dropped because a buffer was smaller than its picture.
    long ShortBufferDrops() const { return shortDrops_; }

private:
    friend class CStreamConverterIn;
    friend class CStreamConverterOut;

    // Negotiation.
    HRESULT CheckInputType(const CMediaType* mt);
    HRESULT SetInputType(const CMediaType* mt);
    HRESULT CompleteInput(IPin* upstream);
    void BreakInput();
    void ReconnectOutputs();
    HRESULT CheckOutputType(int index, const CMediaType* mt);
    HRESULT OutputType(int index, int position, CMediaType* mt);
    HRESULT VideoOutputType(int index, int position, CMediaType* mt);
    HRESULT BypassOutputType(int index, int position, CMediaType* mt);
    HRESULT AudioOutputType(CMediaType* mt);
    HRESULT CompleteOutput(int index, IPin* receivePin);
    HRESULT DecideOutputBuffers(int index, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request);
    bool InputIsAudio() const { return acceptKind_ == kAcceptAny && audioInput_; }

    // Receive path.
    HRESULT Receive(IMediaSample* sample);
    HRESULT Process(IMediaSample* sample);
    HRESULT ProcessOutput(int index, IMediaSample* in, BYTE* data, long length, HRESULT timeResult,
                          REFERENCE_TIME start, REFERENCE_TIME stop, long payload, long* taken);
    HRESULT Send(StreamOutputState& out, IMediaSample* sample);
    bool ConvertInto(StreamOutputState& out, const BYTE* src, long srcLength, BYTE* dst, long dstSize, BYTE flags);
    void StillImage(const BYTE* data, long length, REFERENCE_TIME start);
    void CopyStill(const BYTE* data, long length);
    void Post(WPARAM wParam, LPARAM lParam);
    void ApplyNextFlags(IMediaSample* sample);
    void ReleasePending();
    void RebuildFlags(StreamOutputState& out);

    CCritSec lock_;
    calyx::CStreamStats stats_;
    calyx::CFrameConverter converter_;
    calyx::CSpdifAudio audio_;
    CStreamConverterIn* in_ = nullptr;
    StreamOutputState out_[2];

    int acceptMode_ = 0;
    int acceptKind_ = 0;
    int acceptFormat_ = 0;
    int noiseLevel_ = 0;
    BOOL timeGen_ = FALSE;
    CMediaType inputType_;
    bool inputTypeSet_ = false;
    bool audioInput_ = false;
    bool convertible_ = false;
    calyx::SourceDesc inDesc_;
    VideoHeader inHeader_;
    int maxHeight_ = 0, mode3d_ = 0, layout3d_ = 0, order3d_ = 0;

    BYTE* stillBlock_ = nullptr;
    int stillType_ = 0;
    int stillState_ = kStillNone;
    HWND notifyWindow_ = nullptr;
    UINT notifyMessage_ = 0;

    int syncMode_ = 0;
    int syncState_ = 0;
    HANDLE eventA_ = nullptr, eventB_ = nullptr;
    REFERENCE_TIME syncReference_ = 0;
    HANDLE firstSampleEvent_ = nullptr;
    bool firstSampleDone_ = false;
    int gainNum_ = 100, gainDen_ = 100;
    int skip_ = 0;
    bool halfToggle_ = false;
    DWORD nextFlags_ = 0;
    // Set by the flushing thread, read by the streaming one.
    std::atomic<bool> flushing_{false};
    int parity_ = 1;
    REFERENCE_TIME runStart_ = 0;
    calyx::CNoiseFilter* noise_ = nullptr;
    long shortDrops_ = 0;
};

// The record multiplexers over libavformat: video on "Video", audio on "Audio", the multiplexed
// stream on "Output" as MEDIATYPE_Stream samples whose start times are their byte offsets. The
// header goes out with the first sample, the trailer when every connected input has ended or,
// if the graph stops first, through the downstream pin's IStream (the writer has stopped by then),
// so a stopped recording is whole; what an input delivers after the writer stopped goes there too. Takes H.264 (AVC1 or
// Annex B), H.265 and MPEG-2 video; MPEG audio, AC-3 and AAC.
#pragma once

#include <streams.h>

#include <new>

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVStream;
struct AVPacket;

struct MuxerKind {
    const CLSID* clsid;
    const char* format;   // libavformat's short name
    const char* options;  // muxer options as "key=value:key=value", or null
    const GUID* subtype;  // of the output stream
};

class CAvMuxer;

class CAvMuxerIn : public CBaseInputPin {
public:
    CAvMuxerIn(CAvMuxer* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    const CMediaType& Type() const { return m_mt; }
    bool Video() const { return video_; }
    bool ended = false;
    int stream = -1;         // its libavformat stream
    bool timed = false;      // a packet went out, at lastTime
    long long lastTime = 0;  // in the stream's time base
    bool began = false;      // a sample went to the multiplexer, stamped firstTime_100ns
    long long firstTime_100ns = 0;
    long long lastTime_100ns = 0;  // the last sample's start
    int sinceCut = 0;              // samples since the muxer last looked for a silent stream

private:
    CAvMuxer* muxer_;
    bool video_;
};

class CAvMuxerOut : public CBaseOutputPin {
public:
    CAvMuxerOut(CAvMuxer* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }
    HRESULT CompleteConnect(IPin* receive) override;
    HRESULT BreakConnect() override;
    IStream* Stream() { return stream_; }

private:
    CAvMuxer* muxer_;
    IStream* stream_ = nullptr;  // the downstream pin's, for the trailer after a stop
};

class CAvMuxer : public CBaseFilter {
public:
    static CUnknown* Create(const MuxerKind& kind, LPUNKNOWN outer, HRESULT* phr);
    // A module's own multiplexer class M, made as M(outer, phr).
    template <class M>
    static CUnknown* CALLBACK CreateAs(LPUNKNOWN outer, HRESULT* phr) {
        HRESULT hr = S_OK;
        return Checked(new (std::nothrow) M(outer, &hr), hr, phr);
    }
    ~CAvMuxer() override;

    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    const MuxerKind& Kind() const { return kind_; }
    HRESULT Receive(CAvMuxerIn* pin, IMediaSample* sample);
    HRESULT EndOfStream(CAvMuxerIn* pin);

protected:
    CAvMuxer(const MuxerKind& kind, LPUNKNOWN outer, HRESULT* phr);
    // The new filter, or null with the reason in *phr when its construction failed.
    static CUnknown* Checked(CAvMuxer* muxer, HRESULT hr, HRESULT* phr);
    // What a module's own settings change, read as each run begins: libavformat's short name,
    // options on top of the kind's, and bytes that follow the trailer.
    virtual const char* FormatName() { return kind_.format; }
    virtual void AddOptions(AVDictionary** options) {}
    virtual void EndStream(AVIOContext* io) {}
    // A container whose header waits for a sample of every stream (a fragmented MP4 whose moov
    // follows the first fragment); its flush writes the header.
    virtual bool HeaderWaitsForEveryStream() { return false; }
    // A container whose packets wait until every stream holds some data (a program stream's
    // packs): while one stream sends nothing, the file is ended and begun again every
    // interleaving limit, so what came in reaches it.
    virtual bool HoldsEveryStreamForTheOthers() { return false; }

private:
    HRESULT Begin();
    HRESULT OpenFormat();
    HRESULT Cut();
    HRESULT AddStream(CAvMuxerIn* pin);
    void Finish(bool stopping);
    void Close();
    static int WritePacket(void* self, uint8_t* data, int size);
    static int64_t Seek(void* self, int64_t offset, int whence);
    HRESULT Write(const BYTE* data, ULONG size);

    const MuxerKind& kind_;
    CCritSec lock_, muxLock_;
    CAvMuxerIn video_, audio_;
    CAvMuxerOut output_;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* packet_ = nullptr;
    // A failure ends the recording and is told once (EC_ERRORABORT), with the write's own error
    // when a write failed.
    void Fail(HRESULT hr);
    bool begun_ = false, finished_ = false, failed_ = false, stopping_ = false;
    bool streamed_ = false;      // bytes went through the stream: the stopped writer waits for the commit
    bool headerForced_ = false;  // the header went out before every stream began
    HRESULT writeError_ = S_OK;
    LONGLONG position_ = 0, end_ = 0;
    int cuts_ = 0;                 // times the file was ended and begun again
    bool cutClock_ = false;        // lastCut_100ns holds a time
    long long lastCut_100ns = 0;   // when the muxer last looked for a silent stream
    long long earliest_100ns = 0;  // the earliest time the first stretch was given
    long long shift_us_ = 0;       // how far the first stretch's times were moved
};

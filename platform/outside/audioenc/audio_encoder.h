// The record audio encoders' filter: 16-bit PCM in on "Input", one codec's frames out on
// "Output", each frame a sample stamped from the samples counted since the stream began. The
// codec work is libavcodec's encoder of the kind's name (lame, twolame, its own AC-3 and AAC).
#pragma once

#include <streams.h>
#include <mmreg.h>

#include <codec_bitrates.h>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

struct AudioEncoderKind {
    const CLSID* clsid;
    const char* encoder;  // libavcodec's name
    const GUID* subtype;
    WORD formatTag;
    int bitRate;       // bit/s
    const int* rates;  // the sampling rates the codec takes, 0-terminated
};

// ICodecAPI's mean bit rate is the codec's; the maximum is the same for these constant-rate codecs.
class CDeftAudioEncoder : public CTransformFilter, public CCodecBitRates {
public:
    static CUnknown* Create(const AudioEncoderKind& kind, LPUNKNOWN outer, HRESULT* phr);
    ~CDeftAudioEncoder() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT EndFlush() override;

protected:
    ULONG BitRate(bool) override { return ULONG(bitRate_); }
    bool SetBitRate(bool max, ULONG bitsPerSecond) override;

private:
    CDeftAudioEncoder(const AudioEncoderKind& kind, LPUNKNOWN outer);
    const WAVEFORMATEX* InputFormat(const CMediaType* mt) const;
    HRESULT Open();
    void Close();
    // Encodes the pending whole frames (all, padded with silence, at the end) and delivers.
    HRESULT Encode(bool end);
    HRESULT Drain();

    const AudioEncoderKind& kind_;
    LONG bitRate_;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    short* pending_ = nullptr;  // interleaved input not yet a whole frame
    int pendingSamples_ = 0, frameSamples_ = 0, channels_ = 0, rate_ = 0;
    LONGLONG base_ = 0;  // the first input's start, 100 ns
    // The start of the sample `n` samples after the first input's.
    LONGLONG SampleTime(LONGLONG n) const { return base_ + n * 10000000 / rate_; }
    // An input this much later than the samples before it reach follows a gap in the source.
    static const LONGLONG kGap_100ns = 1000000;
    bool started_ = false, restart_ = false;
};

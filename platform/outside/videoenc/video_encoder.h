// The record video encoders' filter: NV12 pictures in on "Input", a compressed elementary stream
// out on "Output", the picture work done by a codec engine each module brings (libx264, libx265).
// The filter answers IDeftEncoder: the twelve parameter words are read when streaming starts, so a
// change reaches the next recording.
#pragma once

#include <streams.h>

#include <OutsideFilters.h>
#include <codec_bitrates.h>

// One compressed picture in decode order; `index` is the number the filter gave its input.
struct EncodedPicture {
    const BYTE* data;
    ULONG size;
    LONGLONG index;
    bool key;
};

struct EngineSetup {
    int width, height;         // even, at most 8192
    REFERENCE_TIME frameTime;  // 100 ns units, above 0
    EncParams params;
    bool lengthPrefixed;  // 4-byte big-endian NAL lengths instead of start codes
};

// What the filter receives from an engine, once per picture ready.
class IPictureSink {
public:
    virtual HRESULT Picture(const EncodedPicture& picture) = 0;
};

// The parameter sets an engine asks its codec for once per open stream and keeps.
class CHeaderBytes {
public:
    void Clear() { size_ = 0; }
    bool Empty() const { return size_ == 0; }
    // False when the sets would not fit.
    bool Add(const void* data, ULONG size);
    HRESULT Get(const BYTE** data, ULONG* size) const;

private:
    BYTE bytes_[1024];
    ULONG size_ = 0;
};

class CEncoderEngine {
public:
    virtual ~CEncoderEngine() {}
    // S_OK with the codec open; E_INVALIDARG for parameters the codec cannot take.
    virtual HRESULT Open(const EngineSetup& setup) = 0;
    virtual void Close() = 0;
    // The parameter sets of the open stream in the stream's own framing, in the order the codec
    // writes them; the bytes stay the engine's until it closes.
    virtual HRESULT Headers(const BYTE** data, ULONG* size) = 0;
    // One NV12 picture (luma rows then interleaved chroma rows, both `stride` bytes apart).
    virtual HRESULT Encode(const BYTE* luma, const BYTE* chroma, int stride, LONGLONG index, IPictureSink* sink) = 0;
    // Hands out the pictures the codec still holds.
    virtual HRESULT Flush(IPictureSink* sink) = 0;
};

// The output types a codec offers, in order of preference.
enum EncoderOutput {
    kOutputAvc1,     // H.264, length-prefixed, the parameter sets in the format block
    kOutputH264,     // H.264 Annex B with parameter sets before every key picture
    kOutputH264Vih,  // the same stream under a VIDEOINFOHEADER, for muxers that take no other (AVI)
    kOutputHevc,     // H.265 Annex B with parameter sets before every key picture
    kOutputMpeg2,    // MPEG-2 video with a sequence header before every GOP
};

struct EncoderKind {
    const CLSID* clsid;
    const char* codecName;  // the one entry of GetCodecName
    const EncoderOutput* outputs;
    int outputCount;
    CEncoderEngine* (*newEngine)();  // nothrow; null when out of memory
};

// ICodecAPI's bit rates are the mean and maximum bit rate words (kbit/s).
class CDeftVideoEncoder : public CTransformFilter, public IDeftEncoder, public CCodecBitRates, public IPictureSink {
public:
    // The module's CreateInstance: a filter of the kind, with its engine.
    static CUnknown* Create(const EncoderKind& kind, LPUNKNOWN outer, HRESULT* phr);
    ~CDeftVideoEncoder() override;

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

    // IDeftEncoder
    STDMETHODIMP SetModel(const char* model) override;
    STDMETHODIMP GetParams(EncParams** params) override;
    STDMETHODIMP GetCodecName(unsigned* index, char* name) override;
    STDMETHODIMP SelectMftCodecByInx(int index) override;
    STDMETHODIMP StreamOnOff(int on) override;
    STDMETHODIMP GetControlPoperty(void** control) override;

    // IPictureSink
    HRESULT Picture(const EncodedPicture& picture) override;

protected:
    ULONG BitRate(bool max) override;
    bool SetBitRate(bool max, ULONG bitsPerSecond) override;

private:
    CDeftVideoEncoder(const EncoderKind& kind, CEncoderEngine* engine, LPUNKNOWN outer);
    void SetDefaults();
    // The input picture's geometry; false for a type the filter does not take.
    static bool InputGeometry(const CMediaType* mt, int* width, int* height, REFERENCE_TIME* frameTime);
    static const GUID& OutputSubtype(EncoderOutput output);
    static const GUID& OutputFormat(EncoderOutput output);
    // The output the type names among the kind's; -1 for none.
    int OutputOf(const CMediaType* mt) const;
    HRESULT OpenEngine(EncoderOutput output);
    HRESULT MakeOutputType(EncoderOutput output, CMediaType* mt);
    HRESULT MakeVideoInfoType(EncoderOutput output, CMediaType* mt);

    // What a rate-control block holds: the count, then the modes (0 CBR, 1 VBR constrained, 2 VBR
    // unconstrained, 3 quality).
    struct Control {
        DWORD count;
        DWORD modes[4];
    };

    const EncoderKind& kind_;
    CEncoderEngine* engine_;
    CCritSec paramsLock_;
    char model_[40] = "";
    EncParams params_;
    Control control_ = {4, {0, 1, 2, 3}};
    unsigned selected_ = 0;
    int streamOn_ = 1;

    // Streaming state, under the receive lock.
    bool open_ = false;
    LONG restart_ = 0;  // a flush ended: the next picture starts a new stream
    bool firstOut_ = true;
    LONGLONG nextIndex_ = 0;
    REFERENCE_TIME frameTime_ = 0;
    int width_ = 0, height_ = 0;
    static const int kTimeRing = 256;  // pictures a codec may hold back, with room to spare
    REFERENCE_TIME times_[kTimeRing] = {};
};

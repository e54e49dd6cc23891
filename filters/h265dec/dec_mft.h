// The decoder module's host of a Media Foundation HEVC decoder transform: it finds and activates
// the transform, sets its types from the DirectShow connection, queues the input pin's samples as
// Annex B access units and, on its worker thread, feeds the transform and copies each picture
// into an NV12 sample of the output pin. It also keeps the twelve encoder parameters of the
// product line's encoders under the model's registry folder.
//
// Threads: the input pin's streaming thread puts (Receive, EndOfStream), the worker takes. Every
// use of the transform by the worker and by the flush and codec operations holds the process
// lock, so a flush leaves no picture of before it in flight; BeginFlush only clears the accepting
// flag, so a downstream pin blocked in Receive is released by the flush that follows.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>

#include <atomic>

#include <OrlaFilters.h>
#include <jub_queue.h>
#include <wxutil.h>

#include "enc_params.h"
#include "jub_thread.h"

// The FourCC subtype of length-prefixed HEVC ('HVC1'), as DirectShow names it by FourCC.
WP_MF_FOURCC_GUID(MFVideoFormat_HVC1, WP_MF_FOURCC('H', 'V', 'C', '1'));
// 'AVC1', which the input type maps to MFVideoFormat_H264.
WP_MF_FOURCC_GUID(MFVideoFormat_AVC1, WP_MF_FOURCC('A', 'V', 'C', '1'));

struct DecoderEntry {
    CLSID clsid;
    UINT32 flags;  // MF_TRANSFORM_FLAGS_Attribute
};

class CDecMft : public CJubThread {
public:
    enum Request { TM_Pause = 0, TM_Start = 1, TM_Exit = 2 };
    static const int kMaxDecoders = 4;
    static const ULONG kQueueSlots = 16;
    static const UINT32 kMaxCodedWidth = 3840;
    static const UINT32 kMaxCodedHeight = 2160;

    // An output sample from the filter's output pin (a reference for the caller), and the
    // delivery of a filled one (the callee releases it); the end of the stream after the last.
    typedef HRESULT (*GetSampleProc)(void* context, IMediaSample** sample);
    typedef HRESULT (*DeliverProc)(void* context, IMediaSample* sample);
    typedef void (*EndOfStreamProc)(void* context);

    explicit CDecMft(HRESULT* phr);
    ~CDecMft() override;

    void SetCallbacks(void* context, GetSampleProc get, DeliverProc deliver, EndOfStreamProc end);

    // The registry folder of a model (cut to 39 characters) and its twelve values.
    BOOL SetModel(const char* model);
    EncParams* Params() { return store_.Params(); }
    EncControl* Control() { return &control_; }
    void StreamOnOff(int on) { streamOn_ = on; }
    int StreamFlag() const { return streamOn_; }

    // Without a name buffer: the index of the transform in use. With one (128 bytes): the
    // index-th tabled transform's name in the ANSI code page.
    HRESULT CodecName(unsigned* index, char* name);
    // Replaces the decoder by the index-th tabled transform; only while closed.
    HRESULT SelectMftCodecByInx(int index);

    BOOL CheckVinMediaType(const AM_MEDIA_TYPE* mt);
    BOOL CheckVoutMediaType(const AM_MEDIA_TYPE* mt);
    BOOL SetInMediaType(const AM_MEDIA_TYPE* mt);
    // Position 0: NV12 in VIDEOINFOHEADER2; 1: NV12 in VIDEOINFOHEADER. FALSE past them or
    // while no input type is kept.
    BOOL MakeOutMediaType(int position, AM_MEDIA_TYPE* mt);

    BOOL DecoderStart();
    void DecoderClose();
    void BeginFlush();
    void EndFlush();
    // Queues the sample as one access unit; S_FALSE when it is not taken (not started, flushing,
    // a malformed sample).
    HRESULT Receive(IMediaSample* sample);
    // The end of the stream, queued behind the samples: the worker drains the transform, delivers
    // the last pictures and then calls the end-of-stream callback.
    void EndOfStream();
    // Sets the wake event (the output pin's famine notice).
    void Wake() { SetEvent(wake_); }

    // Inspection for tests and the filter.
    int DecoderCount() const { return count_; }
    const DecoderEntry& Entry(int i) const { return table_[i]; }
    IMFTransform* Decoder() const { return decoder_; }
    DWORD FrameRate100() const { return frameRate100_; }
    const BITMAPINFOHEADER& InputHeader() const { return inHeader_; }
    DWORD SequenceHeaderBytes() const { return numSeqData_; }
    const BYTE* SequenceHeader() const { return seqData_; }
    LONG DestinationStride() const { return destStride_; }
    ULONG QueueFree() { return queue_.GetFreeCount(); }
    BOOL Started() const { return state_ == 2; }

    // The NV12 copy from one transform picture into one DirectShow buffer: FALSE (nothing
    // written) when the picture does not fit the source buffer or the destination.
    struct Nv12Copy {
        UINT32 width, height;       // the picture
        UINT32 srcStride, srcRows;  // the transform's buffer: stride and padded rows
        DWORD srcLength;
        LONG dstStride;
        DWORD dstSize;
    };
    static BOOL CopyNv12(const Nv12Copy& c, const BYTE* src, BYTE* dst);
    // A picture the transform wrote into the DirectShow buffer itself (`srcLength` bytes in its
    // own layout, a stride equal to `dstStride`): its chroma plane moved up to follow the
    // picture's rows. FALSE (nothing moved) when the layout does not fit.
    static BOOL PlaceNv12(const Nv12Copy& c, BYTE* buffer);
    // Pictures the transform wrote straight into the DirectShow sample.
    LONG DirectPictures() const { return directPictures_; }
    // A sample's NAL units as Annex B: 4-byte start codes in place of each length prefix of
    // `prefix` bytes. FALSE when a length runs past the end or the data is empty.
    static BOOL LengthPrefixedToAnnexB(const BYTE* data, DWORD size, int prefix, BYTE* out, DWORD room, DWORD* written);
    // An HEVCDecoderConfigurationRecord (ISO/IEC 14496-15 8.3.3.1): the NAL units of its arrays
    // as Annex B and the length-prefix size of the samples it describes. FALSE (nothing written)
    // for a record of another version, one cut short, a count or length past its end, or a
    // length size the standard does not allow.
    static BOOL HvccToAnnexB(const BYTE* record, DWORD size, BYTE* out, DWORD room, DWORD* written, int* lengthSize);

private:
    DWORD ThreadProc() override;
    void Process();
    void InitMftCodec();
    void ReleaseDecoder();
    BOOL DecSetInputType();
    BOOL DecSetOutputType();
    void StreamChanged();
    void SetCodecApiValues(BOOL input);
    HRESULT OutputStep(IMediaSample* out);
    void Drain();
    void ResetQueue();
    void TakeRecord();
    BOOL WaitForRoom();
    BOOL PutRecord(IMFSample* sample, IMFMediaBuffer* buffer);
    IMFSample* OutputSample(DWORD size);
    static IMFSample* SampleOver(IMediaSample* out);

    CCritSec processLock_;
    HANDLE wake_ = nullptr;
    HANDLE room_ = nullptr;
    CJubQueue queue_;
    CEncParamStore store_;
    IMFTransform* decoder_ = nullptr;
    IMFActivate* activate_ = nullptr;
    DecoderEntry table_[kMaxDecoders] = {};
    int count_ = 0;
    int selected_ = 0;
    DWORD inIds_[4] = {0, 1, 2, 3};
    DWORD outIds_[4] = {0, 1, 2, 3};
    std::atomic<LONG> state_{0};
    std::atomic<LONG> accepting_{0};
    std::atomic<LONG> discontinuity_{0};
    BITMAPINFOHEADER inHeader_ = {};
    DWORD frameRate100_ = 0;
    DWORD profile_ = 0, level_ = 0;
    int nalPrefix_ = 0;  // length-prefix bytes of 'HVC1' samples; 0 for Annex B
    BYTE* seqData_ = nullptr;
    DWORD numSeqData_ = 0;
    AM_MEDIA_TYPE* inType_ = nullptr;
    MFT_INPUT_STREAM_INFO inInfo_ = {};
    MFT_OUTPUT_STREAM_INFO outInfo_ = {};
    UINT32 outImageSize_ = 0;
    UINT32 outStride_ = 0;
    UINT32 outRows_ = 0, outWidth_ = 0;
    std::atomic<LONG> destStride_{0};
    IMFMediaBuffer* outBuffer_ = nullptr;  // reused while the transform does not provide samples
    DWORD outBufferSize_ = 0;
    std::atomic<LONG> directPictures_{0};
    bool begun_ = false;
    std::atomic<LONG> streamOn_{1};
    EncControl control_ = {1, {3}};
    bool mfStarted_ = false;
    bool comInit_ = false;
    void* context_ = nullptr;
    GetSampleProc getSample_ = nullptr;
    DeliverProc deliver_ = nullptr;
    EndOfStreamProc endOfStream_ = nullptr;
};

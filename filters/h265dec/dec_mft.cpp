#include "dec_mft.h"

#include <codecapi.h>
#include <dvdmedia.h>
#include <amvideo.h>
#include <mferror.h>
#include <mtype.h>
#include <uuids.h>

#include <string.h>

#include <new>

#include "dec_log.h"

namespace {

// One queued access unit; a record without a sample marks the end of the stream.
struct QueueRecord {
    IMFSample* sample;
    IMFMediaBuffer* buffer;
};
static_assert(sizeof(QueueRecord) == 8, "a queue record is two 32-bit pointers");

const BYTE kStartCode[4] = {0, 0, 0, 1};

template <class T>
void SafeRelease(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

HRESULT SetVariant(ICodecAPI* api, const GUID& id, VARTYPE vt, LONG value) {
    VARIANT v;
    memset(&v, 0, sizeof v);
    v.vt = vt;
    if (vt == VT_BOOL)
        v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    else
        v.lVal = value;
    return api->SetValue(&id, &v);
}

// An IMFMediaBuffer over a DirectShow sample's memory, so a transform writes its picture into
// the sample that goes downstream. It holds a reference on the sample.
class SampleBuffer final : public IMFMediaBuffer {
public:
    explicit SampleBuffer(IMediaSample* sample) : sample_(sample) {
        sample_->AddRef();
        sample_->GetPointer(&data_);
        max_ = static_cast<DWORD>(sample_->GetSize());
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMFMediaBuffer)) {
            *ppv = static_cast<IMFMediaBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG n = --refs_;
        if (!n)
            delete this;
        return n;
    }
    STDMETHODIMP Lock(BYTE** data, DWORD* max, DWORD* current) override {
        if (!data)
            return E_POINTER;
        *data = data_;
        if (max)
            *max = max_;
        if (current)
            *current = current_;
        return S_OK;
    }
    STDMETHODIMP Unlock() override { return S_OK; }
    STDMETHODIMP GetCurrentLength(DWORD* current) override {
        if (!current)
            return E_POINTER;
        *current = current_;
        return S_OK;
    }
    STDMETHODIMP SetCurrentLength(DWORD current) override {
        if (current > max_)
            return E_INVALIDARG;
        current_ = current;
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD* max) override {
        if (!max)
            return E_POINTER;
        *max = max_;
        return S_OK;
    }

private:
    ~SampleBuffer() { sample_->Release(); }
    IMediaSample* sample_;
    BYTE* data_ = nullptr;
    DWORD max_ = 0;
    std::atomic<DWORD> current_{0};
    std::atomic<ULONG> refs_{1};
};

bool IsAnnexB(const BYTE* p, DWORD n) {
    return (n >= 4 && memcmp(p, kStartCode, 4) == 0) || (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1);
}

// One NAL unit behind its `prefix`-byte length at `*at`, appended at `*put` behind a start code;
// false when the prefix or the unit runs past the data, the unit is empty or `out` is full.
bool TakeUnit(const BYTE* data, DWORD size, DWORD* at, int prefix, BYTE* out, DWORD room, DWORD* put) {
    if (size - *at < static_cast<DWORD>(prefix))
        return false;
    DWORD n = 0;
    for (int i = 0; i < prefix; ++i)
        n = (n << 8) | data[*at + i];
    *at += prefix;
    if (n == 0 || n > size - *at || room - *put < 4 + n)
        return false;
    memcpy(out + *put, kStartCode, 4);
    memcpy(out + *put + 4, data + *at, n);
    *put += 4 + n;
    *at += n;
    return true;
}

}  // namespace

CDecMft::CDecMft(HRESULT* phr) : queue_(kQueueSlots, sizeof(QueueRecord)) {
    DecLog("CDecMft::CDecMft()\r\n");
    comInit_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    mfStarted_ = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    MFT_REGISTER_TYPE_INFO in = {MFMediaType_Video, MFVideoFormat_HEVC};
    IMFActivate** list = nullptr;
    UINT32 n = 0;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_ALL, &in, nullptr, &list, &n);
    DecLog(" MFTEnumEx hr(%x) count(%u)\r\n", hr, n);
    for (UINT32 i = 0; SUCCEEDED(hr) && i < n; ++i) {
        IMFActivate* a = list[i];
        if (count_ == kMaxDecoders) {
            DecLog(" transform %u not activated: the table holds %d\r\n", i, kMaxDecoders);
            a->Release();
            continue;
        }
        WCHAR* name = nullptr;
        UINT32 len = 0;
        if (SUCCEEDED(a->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &len))) {
            char text[128];
            WideCharToMultiByte(CP_ACP, 0, name, -1, text, sizeof text, nullptr, nullptr);
            DecLog(" MFT[%u] %s\r\n", i, text);
            CoTaskMemFree(name);
        }
        DecoderEntry& e = table_[count_];
        if (FAILED(a->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &e.clsid)))
            e.clsid = GUID_NULL;
        e.flags = 0;
        a->GetUINT32(MF_TRANSFORM_FLAGS_Attribute, &e.flags);
        IMFTransform* t = nullptr;
        HRESULT ahr = a->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(&t));
        if (FAILED(ahr)) {
            DecLog(" ActivateObject hr(%x)\r\n", ahr);
            a->Release();
            continue;
        }
        // The last transform that activates is the decoder; the one it replaces is let go.
        ReleaseDecoder();
        ++count_;
        decoder_ = t;
        activate_ = a;
    }
    if (list)
        CoTaskMemFree(list);
    selected_ = count_ - 1;
    store_.SetDefaults();
    wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    room_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    store_.Load();
    if (decoder_) {
        InitMftCodec();
        *phr = S_OK;
    } else {
        *phr = E_FAIL;
    }
    DecLog("CDecMft::CDecMft()_RET hr(%x)\r\n", *phr);
}

CDecMft::~CDecMft() {
    DecLog("CDecMft::~CDecMft()\r\n");
    DecoderClose();
    store_.Save();
    ReleaseDecoder();
    SafeRelease(outBuffer_);
    if (wake_)
        CloseHandle(wake_);
    if (room_)
        CloseHandle(room_);
    if (mfStarted_)
        MFShutdown();
    if (inType_)
        DeleteMediaType(inType_);
    delete[] seqData_;
    Close();
    if (comInit_)
        CoUninitialize();
    DecLog("CDecMft::~CDecMft()_RET\r\n");
}

void CDecMft::ReleaseDecoder() {
    if (activate_) {
        activate_->ShutdownObject();
        activate_->DetachObject();
        SafeRelease(activate_);
    } else if (decoder_) {
        MFShutdownObject(decoder_);
    }
    SafeRelease(decoder_);
}

void CDecMft::SetCallbacks(void* context, GetSampleProc get, DeliverProc deliver, EndOfStreamProc end) {
    context_ = context;
    getSample_ = get;
    deliver_ = deliver;
    endOfStream_ = end;
}

BOOL CDecMft::SetModel(const char* model) {
    DecLog("CDecMft::SetModel(%s)\r\n", model ? model : "");
    store_.SetModel(model ? model : "");
    return TRUE;
}

void CDecMft::InitMftCodec() {
    DecLog("CDecMft::InitMftCodec()\r\n");
    for (DWORD i = 0; i < 4; ++i)
        inIds_[i] = outIds_[i] = i;
    IMFAttributes* attrs = nullptr;
    if (SUCCEEDED(decoder_->GetAttributes(&attrs)) && attrs) {
        attrs->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE);
        attrs->Release();
    }
    DWORD ins = 0, outs = 0;
    HRESULT hr = decoder_->GetStreamCount(&ins, &outs);
    if (SUCCEEDED(hr) && ins >= 1 && ins <= 4 && outs >= 1 && outs <= 4) {
        DWORD in[4], out[4];
        if (SUCCEEDED(decoder_->GetStreamIDs(ins, in, outs, out))) {
            memcpy(inIds_, in, ins * sizeof(DWORD));
            memcpy(outIds_, out, outs * sizeof(DWORD));
        }
    }
    DecLog("CDecMft::InitMftCodec()_RET streams(%u, %u)\r\n", ins, outs);
}

HRESULT CDecMft::CodecName(unsigned* index, char* name) {
    if (!index)
        return E_POINTER;
    if (!name) {
        *index = static_cast<unsigned>(selected_ < 0 ? 0 : selected_);
        return S_OK;
    }
    if (*index >= static_cast<unsigned>(count_))
        return E_FAIL;
    WCHAR* text = nullptr;
    HRESULT hr = MFTGetInfo(table_[*index].clsid, &text, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    name[0] = 0;
    if (text) {
        WideCharToMultiByte(CP_ACP, 0, text, -1, name, 128, nullptr, nullptr);
        name[127] = 0;
        CoTaskMemFree(text);
    }
    return S_OK;
}

HRESULT CDecMft::SelectMftCodecByInx(int index) {
    DecLog("CDecMft::SelectMftCodecByInx(%d)\r\n", index);
    if (index < 0 || index >= count_)
        return E_FAIL;
    // The worker uses the decoder from DecoderStart to DecoderClose.
    if (state_ != 0) {
        DecLog(" refused while started\r\n");
        return VFW_E_NOT_STOPPED;
    }
    CAutoLock l(&processLock_);
    WCHAR* text = nullptr;
    HRESULT hr = MFTGetInfo(table_[index].clsid, &text, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    CoTaskMemFree(text);
    IMFTransform* t = nullptr;
    hr = CoCreateInstance(table_[index].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                          reinterpret_cast<void**>(&t));
    if (SUCCEEDED(hr)) {
        ReleaseDecoder();
        decoder_ = t;
        selected_ = index;
        InitMftCodec();
    }
    DecLog("CDecMft::SelectMftCodecByInx()_RET hr(%x)\r\n", hr);
    return hr;
}

BOOL CDecMft::CheckVinMediaType(const AM_MEDIA_TYPE* mt) {
    if (!mt || !decoder_ || mt->majortype != MEDIATYPE_Video)
        return FALSE;
    if (mt->subtype != MFVideoFormat_HEVC && mt->subtype != MFVideoFormat_HVC1)
        return FALSE;
    return mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_VideoInfo2 ||
           mt->formattype == FORMAT_MPEG2Video || mt->formattype == FORMAT_MPEGVideo;
}

BOOL CDecMft::CheckVoutMediaType(const AM_MEDIA_TYPE* mt) {
    if (!mt || mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_NV12 || !mt->pbFormat)
        return FALSE;
    const BITMAPINFOHEADER* bih = nullptr;
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
        bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    else if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
        bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
    if (!bih || bih->biWidth <= 0)
        return FALSE;
    destStride_ = bih->biWidth;
    return TRUE;
}

BOOL CDecMft::SetInMediaType(const AM_MEDIA_TYPE* mt) {
    DecLog("CDecMft::SetInMediaType()\r\n");
    if (!mt || mt->majortype != MEDIATYPE_Video || !mt->pbFormat)
        return FALSE;
    const BYTE* f = mt->pbFormat;
    const ULONG cb = mt->cbFormat;
    REFERENCE_TIME avg = 0;
    const BITMAPINFOHEADER* bih = nullptr;
    bool mpeg2 = false;
    if (mt->formattype == FORMAT_VideoInfo && cb >= sizeof(VIDEOINFOHEADER)) {
        avg = reinterpret_cast<const VIDEOINFOHEADER*>(f)->AvgTimePerFrame;
        bih = reinterpret_cast<const BITMAPINFOHEADER*>(f + 48);
    } else if ((mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_MPEG2Video) &&
               cb >= sizeof(VIDEOINFOHEADER2)) {
        avg = reinterpret_cast<const VIDEOINFOHEADER2*>(f)->AvgTimePerFrame;
        bih = reinterpret_cast<const BITMAPINFOHEADER*>(f + 72);
        mpeg2 = mt->formattype == FORMAT_MPEG2Video || cb >= 113;
    }
    const bool accepted = mt->subtype == MFVideoFormat_HEVC || mt->subtype == MFVideoFormat_HVC1;
    if (!bih || !accepted) {
        DecLog("CDecMft::SetInMediaType()_RET nothing kept\r\n");
        return accepted;
    }
    profile_ = level_ = 0;
    delete[] seqData_;
    seqData_ = nullptr;
    numSeqData_ = 0;
    nalPrefix_ = mt->subtype == MFVideoFormat_HVC1 ? 4 : 0;
    if (mpeg2) {
        // The sequence header's count must lie inside the block.
        if (cb < FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader)) {
            DecLog(" MPEG2VIDEOINFO of %u bytes has no sequence header fields\r\n", cb);
        } else {
            const MPEG2VIDEOINFO* m2 = reinterpret_cast<const MPEG2VIDEOINFO*>(f);
            profile_ = m2->dwProfile;
            level_ = m2->dwLevel;
            if (nalPrefix_ && (m2->dwFlags == 1 || m2->dwFlags == 2 || m2->dwFlags == 4))
                nalPrefix_ = static_cast<int>(m2->dwFlags);
            const DWORD room = cb - FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader);
            const DWORD n = m2->cbSequenceHeader;
            if (n > room) {
                DecLog(" sequence header of %u bytes exceeds the %u in the block\r\n", n, room);
            } else if (n) {
                const BYTE* src = MPEG2_SEQUENCE_INFO(m2);
                // Parameter sets behind 2-byte lengths, or in the arrays of a Matroska or MP4
                // track's hvcC record, become Annex B; each start code adds at most 2 bytes.
                seqData_ = new (std::nothrow) BYTE[n * 3];
                int recordLength = 0;
                if (seqData_) {
                    if (IsAnnexB(src, n)) {
                        memcpy(seqData_, src, n);
                        numSeqData_ = n;
                    } else if (src[0] == 1 && HvccToAnnexB(src, n, seqData_, n * 3, &numSeqData_, &recordLength)) {
                        if (nalPrefix_)
                            nalPrefix_ = recordLength;
                    } else if (!LengthPrefixedToAnnexB(src, n, 2, seqData_, n * 3, &numSeqData_)) {
                        DecLog(" sequence header of %u bytes is neither a configuration record nor parameter "
                               "sets behind lengths\r\n",
                               n);
                        numSeqData_ = 0;
                    }
                }
            }
        }
    }
    if (inType_)
        DeleteMediaType(inType_);
    inType_ = CreateMediaType(mt);
    inHeader_ = *bih;
    frameRate100_ = avg > 0 ? static_cast<DWORD>(1000000000ULL / static_cast<ULONGLONG>(avg)) : 0;
    DecLog("CDecMft::SetInMediaType()_RET %dx%d rate(%u)\r\n", bih->biWidth, bih->biHeight, frameRate100_);
    return TRUE;
}

BOOL CDecMft::MakeOutMediaType(int position, AM_MEDIA_TYPE* mt) {
    if (!mt || !inType_ || position < 0 || position > 1)
        return FALSE;
    const LONG w = inHeader_.biWidth, h = inHeader_.biHeight < 0 ? -inHeader_.biHeight : inHeader_.biHeight;
    REFERENCE_TIME avg = 0;
    if (inType_->formattype == FORMAT_VideoInfo)
        avg = reinterpret_cast<const VIDEOINFOHEADER*>(inType_->pbFormat)->AvgTimePerFrame;
    else
        avg = reinterpret_cast<const VIDEOINFOHEADER2*>(inType_->pbFormat)->AvgTimePerFrame;
    // A VIDEOINFOHEADER is 88 bytes: the block holds exactly the structure.
    const ULONG cb = position == 0 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
    BYTE* f = static_cast<BYTE*>(CoTaskMemAlloc(cb));
    if (!f)
        return FALSE;
    memset(f, 0, cb);
    RECT rc = {0, 0, w, h};
    BITMAPINFOHEADER* bih;
    if (position == 0) {
        auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(f);
        v->rcSource = v->rcTarget = rc;
        v->AvgTimePerFrame = avg;
        v->dwPictAspectRatioX = 16;
        v->dwPictAspectRatioY = 9;
        bih = &v->bmiHeader;
    } else {
        auto* v = reinterpret_cast<VIDEOINFOHEADER*>(f);
        v->rcSource = v->rcTarget = rc;
        v->AvgTimePerFrame = avg;
        bih = &v->bmiHeader;
    }
    bih->biSize = sizeof(BITMAPINFOHEADER);
    bih->biWidth = w;
    bih->biHeight = h;
    bih->biPlanes = 1;
    bih->biBitCount = 12;
    bih->biCompression = MAKEFOURCC('N', 'V', '1', '2');
    bih->biSizeImage = static_cast<DWORD>(w * h * 3 / 2);
    bih->biXPelsPerMeter = 1;
    bih->biYPelsPerMeter = 1;
    FreeMediaType(*mt);
    memset(mt, 0, sizeof *mt);
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = MEDIASUBTYPE_NV12;
    mt->bFixedSizeSamples = TRUE;
    mt->bTemporalCompression = FALSE;
    mt->lSampleSize = 0;
    mt->formattype = position == 0 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
    mt->cbFormat = cb;
    mt->pbFormat = f;
    return TRUE;
}

void CDecMft::SetCodecApiValues(BOOL input) {
    ICodecAPI* api = nullptr;
    if (SUCCEEDED(decoder_->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(&api))) && api) {
        HRESULT hr[5] = {
            SetVariant(api, CODECAPI_AVDecVideoMaxCodedWidth, VT_I4, kMaxCodedWidth),
            SetVariant(api, CODECAPI_AVDecVideoMaxCodedHeight, VT_I4, kMaxCodedHeight),
            SetVariant(api, CODECAPI_AVDecVideoAcceleration_H264, VT_UI4, 1),
            SetVariant(api, CODECAPI_AVDecVideoThumbnailGenerationMode, VT_BOOL, FALSE),
            SetVariant(api, CODECAPI_AVLowLatencyMode, VT_BOOL, FALSE),
        };
        DecLog(" ICodecAPI hr(%x %x %x %x %x)\r\n", hr[0], hr[1], hr[2], hr[3], hr[4]);
        api->Release();
        return;
    }
    IMFAttributes* attrs = nullptr;
    if (FAILED(decoder_->GetAttributes(&attrs)) || !attrs)
        return;
    if (!input) {
        attrs->SetUINT32(MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT, 1);
        attrs->SetUINT32(MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT_PROGRESSIVE, 1);
    }
    attrs->SetUINT32(CODECAPI_AVLowLatencyMode, 0);
    if (input)
        attrs->SetUINT32(CODECAPI_AVDecVideoAcceleration_H264, 1);
    attrs->Release();
}

BOOL CDecMft::DecSetInputType() {
    DecLog("CDecMft::DecSetInputType()\r\n");
    if (!inType_)
        return FALSE;
    SetCodecApiValues(TRUE);
    IMFMediaType* t = nullptr;
    if (FAILED(MFCreateMediaType(&t)))
        return FALSE;
    const GUID subtype = inType_->subtype == MFVideoFormat_AVC1   ? MFVideoFormat_H264
                         : inType_->subtype == MFVideoFormat_HVC1 ? MFVideoFormat_HEVC
                                                                  : inType_->subtype;
    const UINT32 w = static_cast<UINT32>(inHeader_.biWidth);
    const UINT32 h = static_cast<UINT32>(inHeader_.biHeight < 0 ? -inHeader_.biHeight : inHeader_.biHeight);
    BOOL ok =
        SUCCEEDED(t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) && SUCCEEDED(t->SetGUID(MF_MT_SUBTYPE, subtype));
    if (ok) {
        t->SetUINT32(MF_MT_MPEG2_PROFILE, profile_);
        t->SetUINT32(MF_MT_MPEG2_LEVEL, level_);
        ok = SUCCEEDED(t->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 0)) &&
             SUCCEEDED(t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1));
    }
    // A type without a frame period leaves the rate unknown to the transform.
    if (ok && frameRate100_)
        ok = SUCCEEDED(MFSetAttributeRatio(t, MF_MT_FRAME_RATE, frameRate100_, 100));
    if (ok)
        ok = SUCCEEDED(MFSetAttributeRatio(t, MF_MT_PIXEL_ASPECT_RATIO, 1, 1));
    if (ok) {
        HRESULT hr = MFSetAttributeSize(t, MF_MT_FRAME_SIZE, w, h);
        HRESULT hr2 = t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        HRESULT hr3 = numSeqData_ ? t->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, seqData_, numSeqData_) : S_OK;
        DecLog(" size hr(%x) interlace hr(%x) sequence header hr(%x)\r\n", hr, hr2, hr3);
        hr = decoder_->SetInputType(inIds_[0], t, 0);
        DecLog(" SetInputType hr(%x)\r\n", hr);
        ok = SUCCEEDED(hr);
    }
    t->Release();
    DecLog("CDecMft::DecSetInputType()_RET %d\r\n", ok);
    return ok;
}

BOOL CDecMft::DecSetOutputType() {
    DecLog("CDecMft::DecSetOutputType()\r\n");
    SetCodecApiValues(FALSE);
    IMFMediaType* chosen = nullptr;
    for (DWORD i = 0; i < 4 && !chosen; ++i) {
        IMFMediaType* t = nullptr;
        if (FAILED(decoder_->GetOutputAvailableType(outIds_[0], i, &t)) || !t)
            continue;
        GUID sub = GUID_NULL;
        if (SUCCEEDED(t->GetGUID(MF_MT_SUBTYPE, &sub)) && sub == MFVideoFormat_NV12 &&
            SUCCEEDED(MFCreateMediaType(&chosen)))
            t->CopyAllItems(chosen);
        t->Release();
    }
    outImageSize_ = outStride_ = outRows_ = outWidth_ = 0;
    const UINT32 w = static_cast<UINT32>(inHeader_.biWidth);
    const UINT32 h = static_cast<UINT32>(inHeader_.biHeight < 0 ? -inHeader_.biHeight : inHeader_.biHeight);
    MFCalculateImageSize(MFVideoFormat_NV12, w, h, &outImageSize_);
    if (!chosen) {
        DecLog("CDecMft::DecSetOutputType()_RET no NV12 output\r\n");
        return TRUE;
    }
    UINT32 stride = 0;
    if (SUCCEEDED(chosen->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)))
        outStride_ = stride;
    MFGetAttributeSize(chosen, MF_MT_FRAME_SIZE, &outWidth_, &outRows_);
    if (!outStride_)
        outStride_ = outWidth_;
    HRESULT hr = decoder_->SetOutputType(outIds_[0], chosen, 0);
    chosen->Release();
    DecLog("CDecMft::DecSetOutputType()_RET hr(%x) stride(%u) rows(%u)\r\n", hr, outStride_, outRows_);
    return TRUE;
}

void CDecMft::StreamChanged() {
    DecSetOutputType();
    // Without an NV12 output (a 10-bit stream) the pictures are dropped so the stream goes on.
    if (!outWidth_) {
        DecLog(" no NV12 output for the stream: picture dropped\r\n");
        decoder_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    }
}

BOOL CDecMft::DecoderStart() {
    DecLog("CDecMft::DecoderStart()\r\n");
    if (!decoder_)
        return FALSE;
    BOOL ok;
    {
        CAutoLock l(&processLock_);
        ok = DecSetInputType() && DecSetOutputType();
        memset(&inInfo_, 0, sizeof inInfo_);
        memset(&outInfo_, 0, sizeof outInfo_);
        decoder_->GetInputStreamInfo(inIds_[0], &inInfo_);
        decoder_->GetOutputStreamInfo(outIds_[0], &outInfo_);
        DecLog(" in(%x, %u) out(%x, %u)\r\n", inInfo_.dwFlags, inInfo_.cbSize, outInfo_.dwFlags, outInfo_.cbSize);
        begun_ = false;
    }
    if (ok) {
        state_ = 2;
        discontinuity_ = 1;
        accepting_ = 1;
        Create();
        CallWorker(TM_Start);
    }
    DecLog("CDecMft::DecoderStart()_RET %d\r\n", ok);
    return ok;
}

void CDecMft::DecoderClose() {
    DecLog("CDecMft::DecoderClose()\r\n");
    state_ = 0;
    SetEvent(room_);
    if (ThreadExists()) {
        CallWorker(TM_Exit);
        Close();
    }
    ResetQueue();
    DecLog("CDecMft::DecoderClose()_RET\r\n");
}

void CDecMft::BeginFlush() {
    DecLog("CDecMft::BeginFlush()\r\n");
    if (state_ == 2)
        accepting_ = 0;
    SetEvent(room_);
}

void CDecMft::EndFlush() {
    DecLog("CDecMft::EndFlush()\r\n");
    if (state_ != 2)
        return;
    // Under the process lock the worker is between passes: nothing of before the flush is left
    // in the queue, the transform or a delivery.
    CAutoLock l(&processLock_);
    ResetQueue();
    if (decoder_)
        decoder_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    discontinuity_ = 1;
    accepting_ = 1;
    DecLog("CDecMft::EndFlush()_RET\r\n");
}

BOOL CDecMft::WaitForRoom() {
    while (queue_.GetFreeCount() == 0) {
        if (state_ != 2 || !accepting_)
            return FALSE;
        WaitForSingleObject(room_, 10);
    }
    return state_ == 2 && accepting_;
}

BOOL CDecMft::PutRecord(IMFSample* sample, IMFMediaBuffer* buffer) {
    QueueRecord r = {sample, buffer};
    if (!WaitForRoom() || !queue_.Put(sizeof r, &r))
        return FALSE;
    SetEvent(wake_);
    return TRUE;
}

BOOL CDecMft::LengthPrefixedToAnnexB(const BYTE* data, DWORD size, int prefix, BYTE* out, DWORD room, DWORD* written) {
    *written = 0;
    DWORD at = 0, put = 0;
    if (!size || prefix < 1 || prefix > 4)
        return FALSE;
    while (at < size)
        if (!TakeUnit(data, size, &at, prefix, out, room, &put))
            return FALSE;
    *written = put;
    return TRUE;
}

BOOL CDecMft::HvccToAnnexB(const BYTE* record, DWORD size, BYTE* out, DWORD room, DWORD* written, int* lengthSize) {
    *written = 0;
    // 22 bytes of profile, level and stream properties, then the count of arrays.
    const DWORD kArraysAt = 23;
    if (size < kArraysAt || record[0] != 1)
        return FALSE;
    const int length = (record[21] & 3) + 1;
    if (length == 3)
        return FALSE;
    DWORD at = kArraysAt, put = 0;
    for (int a = 0, arrays = record[22]; a < arrays; ++a) {
        // Each array: completeness and NAL unit type, then a 2-byte count of units.
        if (size - at < 3)
            return FALSE;
        const int units = (record[at + 1] << 8) | record[at + 2];
        at += 3;
        for (int u = 0; u < units; ++u)
            if (!TakeUnit(record, size, &at, 2, out, room, &put))
                return FALSE;
    }
    *written = put;
    *lengthSize = length;
    return TRUE;
}

HRESULT CDecMft::Receive(IMediaSample* in) {
    if (!decoder_ || state_ != 2 || !accepting_)
        return S_FALSE;
    BYTE* data = nullptr;
    const long n = in->GetActualDataLength();
    if (FAILED(in->GetPointer(&data)) || !data || n <= 0)
        return S_FALSE;
    // Length prefixes of p < 4 bytes each grow to 4-byte start codes.
    const DWORD room = nalPrefix_ ? static_cast<DWORD>(n) / static_cast<DWORD>(nalPrefix_) * 4 + n : n;
    IMFSample* sample = nullptr;
    IMFMediaBuffer* buffer = nullptr;
    HRESULT hr = MFCreateSample(&sample);
    if (SUCCEEDED(hr))
        hr = MFCreateMemoryBuffer(room, &buffer);
    BYTE* dst = nullptr;
    if (SUCCEEDED(hr))
        hr = buffer->Lock(&dst, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        DWORD length = static_cast<DWORD>(n);
        if (!nalPrefix_)
            memcpy(dst, data, n);
        else if (!LengthPrefixedToAnnexB(data, static_cast<DWORD>(n), nalPrefix_, dst, room, &length))
            hr = E_INVALIDARG;
        buffer->Unlock();
        if (SUCCEEDED(hr))
            hr = buffer->SetCurrentLength(length);
        else
            DecLog(" CDecMft::Receive() NAL lengths run past the %ld bytes of the sample, dropped\r\n", n);
    }
    if (SUCCEEDED(hr))
        hr = sample->AddBuffer(buffer);
    if (SUCCEEDED(hr)) {
        if (in->IsSyncPoint() == S_OK) {
            sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
            if (numSeqData_)
                sample->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, seqData_, numSeqData_);
        }
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(in->GetTime(&start, &stop))) {
            sample->SetSampleTime(start);
            sample->SetSampleDuration(stop - start);
        }
        sample->SetUINT32(MFSampleExtension_Discontinuity, discontinuity_.exchange(0) ? TRUE : FALSE);
        if (PutRecord(sample, buffer))
            return S_OK;
        hr = S_FALSE;
    }
    SafeRelease(buffer);
    SafeRelease(sample);
    return FAILED(hr) ? S_FALSE : hr;
}

void CDecMft::EndOfStream() {
    DecLog("CDecMft::EndOfStream()\r\n");
    if (!decoder_ || state_ != 2) {
        if (endOfStream_)
            endOfStream_(context_);
        return;
    }
    PutRecord(nullptr, nullptr);
}

void CDecMft::TakeRecord() {
    QueueRecord r = {};
    ULONG len = 0;
    if (!queue_.GetRecord(&len, &r, sizeof r))
        return;
    SetEvent(room_);
    SafeRelease(r.buffer);
    SafeRelease(r.sample);
}

void CDecMft::ResetQueue() {
    QueueRecord r = {};
    ULONG len = 0;
    while (queue_.GetRecord(&len, &r, sizeof r)) {
        SafeRelease(r.buffer);
        SafeRelease(r.sample);
    }
    SetEvent(room_);
}

DWORD CDecMft::ThreadProc() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    for (;;) {
        DWORD request = GetRequest();
        Reply(S_OK);
        if (request == TM_Exit)
            return 0;
        if (request == TM_Start)
            Process();
    }
}

// A new sample each picture, so no time of the last one stays on it; the buffer is reused.
IMFSample* CDecMft::OutputSample(DWORD size) {
    if (!outBuffer_ || outBufferSize_ < size) {
        SafeRelease(outBuffer_);
        outBufferSize_ = 0;
        if (FAILED(MFCreateMemoryBuffer(size, &outBuffer_))) {
            outBuffer_ = nullptr;
            return nullptr;
        }
        outBufferSize_ = size;
    }
    outBuffer_->SetCurrentLength(0);
    IMFSample* sample = nullptr;
    if (FAILED(MFCreateSample(&sample)))
        return nullptr;
    if (FAILED(sample->AddBuffer(outBuffer_)))
        SafeRelease(sample);
    return sample;
}

// A sample whose one buffer is the DirectShow sample's memory.
IMFSample* CDecMft::SampleOver(IMediaSample* out) {
    IMFSample* sample = nullptr;
    if (FAILED(MFCreateSample(&sample)))
        return nullptr;
    IMFMediaBuffer* b = new (std::nothrow) SampleBuffer(out);
    if (!b || FAILED(sample->AddBuffer(b)))
        SafeRelease(sample);
    SafeRelease(b);
    return sample;
}

BOOL CDecMft::PlaceNv12(const Nv12Copy& c, BYTE* buffer) {
    const ULONGLONG w = c.width, h = c.height, stride = c.srcStride;
    if (!w || !h || stride < w || c.srcRows < h || c.dstStride <= 0 || static_cast<ULONGLONG>(c.dstStride) != stride ||
        c.srcLength > c.dstSize)
        return FALSE;
    const ULONGLONG chroma = stride * c.srcRows, rows = stride * (h / 2);
    if (chroma + rows > c.srcLength)
        return FALSE;
    // The chroma plane moves up over the padding rows to follow the picture's last row.
    if (c.srcRows != h)
        memmove(buffer + stride * h, buffer + chroma, static_cast<size_t>(rows));
    return TRUE;
}

BOOL CDecMft::CopyNv12(const Nv12Copy& c, const BYTE* src, BYTE* dst) {
    const ULONGLONG w = c.width, h = c.height, stride = c.srcStride, dstStride = c.dstStride;
    if (!w || !h || stride < w || c.srcRows < h || c.dstStride <= 0 || dstStride < w)
        return FALSE;
    // The chroma plane follows the padded luma rows of the transform's buffer.
    const ULONGLONG chroma = stride * c.srcRows;
    if (chroma + stride * (h / 2) > c.srcLength || dstStride * (h + h / 2) > c.dstSize)
        return FALSE;
    for (ULONGLONG y = 0; y < h; ++y)
        memcpy(dst + y * dstStride, src + y * stride, static_cast<size_t>(w));
    BYTE* uv = dst + dstStride * h;
    for (ULONGLONG y = 0; y < h / 2; ++y)
        memcpy(uv + y * dstStride, src + chroma + y * stride, static_cast<size_t>(w));
    return TRUE;
}

HRESULT CDecMft::OutputStep(IMediaSample* out) {
    HRESULT hr = decoder_->GetOutputStreamInfo(outIds_[0], &outInfo_);
    if (FAILED(hr))
        return hr;
    const bool provides =
        (outInfo_.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES)) ==
        MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    MFT_OUTPUT_DATA_BUFFER buf = {};
    buf.dwStreamID = outIds_[0];
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    const UINT32 w = static_cast<UINT32>(inHeader_.biWidth);
    const UINT32 h = static_cast<UINT32>(inHeader_.biHeight < 0 ? -inHeader_.biHeight : inHeader_.biHeight);
    bool direct = false;
    if (!provides) {
        DWORD size = outImageSize_ > outInfo_.cbSize ? outImageSize_ : outInfo_.cbSize;
        if (!size)
            size = static_cast<DWORD>(out->GetSize());
        // Rows of the same stride and room for the padded picture: the transform writes into the
        // DirectShow sample, so the picture is not copied a second time.
        direct = dst && outWidth_ == w && outStride_ == static_cast<UINT32>(destStride_.load()) && outRows_ >= h &&
                 static_cast<ULONGLONG>(outStride_) * outRows_ * 3 / 2 <= static_cast<DWORD>(out->GetSize()) &&
                 size <= static_cast<DWORD>(out->GetSize());
        buf.pSample = direct ? SampleOver(out) : OutputSample(size);
        if (!buf.pSample)
            return E_OUTOFMEMORY;
    }
    DWORD status = 0;
    hr = decoder_->ProcessOutput(0, 1, &buf, &status);
    SafeRelease(buf.pEvents);
    if (FAILED(hr)) {
        if (hr != MF_E_TRANSFORM_NEED_MORE_INPUT)
            DecLog(" ProcessOutput hr(%x)\r\n", hr);
        SafeRelease(buf.pSample);
        return hr;
    }
    if (!buf.pSample)
        return E_UNEXPECTED;
    IMFMediaBuffer* b = nullptr;
    hr = buf.pSample->ConvertToContiguousBuffer(&b);
    BYTE* src = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(hr))
        hr = b->Lock(&src, nullptr, &length);
    if (SUCCEEDED(hr)) {
        Nv12Copy c = {w, h, outStride_, outRows_, length, destStride_, static_cast<DWORD>(out->GetSize())};
        // The transform may have put its own buffer in the sample: then the picture is copied.
        const bool inPlace = direct && src == dst;
        if (outWidth_ != c.width || !dst || !(inPlace ? PlaceNv12(c, dst) : CopyNv12(c, src, dst))) {
            DecLog(" picture %ux%u (stride %u, %u bytes) does not fit %ux%u, dropped\r\n", outWidth_, outRows_,
                   outStride_, length, c.width, h);
            hr = S_FALSE;
        } else {
            out->SetActualDataLength(static_cast<long>(destStride_ * (h + h / 2)));
            if (inPlace)
                ++directPictures_;
        }
        b->Unlock();
    }
    SafeRelease(b);
    if (hr == S_OK) {
        LONGLONG time = 0, duration = 0;
        if (SUCCEEDED(buf.pSample->GetSampleTime(&time))) {
            buf.pSample->GetSampleDuration(&duration);
            REFERENCE_TIME start = time, stop = time + (duration > 0 ? duration - 1 : 0);
            out->SetTime(&start, &stop);
        } else {
            out->SetTime(nullptr, nullptr);
        }
        out->SetSyncPoint(TRUE);
    }
    SafeRelease(buf.pSample);
    return hr;
}

void CDecMft::Drain() {
    DecLog("CDecMft::Drain()\r\n");
    decoder_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    for (;;) {
        IMediaSample* out = nullptr;
        if (!getSample_ || FAILED(getSample_(context_, &out)) || !out)
            break;
        HRESULT hr = OutputStep(out);
        if (hr == S_OK && accepting_) {
            deliver_(context_, out);
            continue;
        }
        out->Release();
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            StreamChanged();
            continue;
        }
        if (FAILED(hr))
            break;
    }
    if (endOfStream_ && accepting_)
        endOfStream_(context_);
    DecLog("CDecMft::Drain()_RET\r\n");
}

void CDecMft::Process() {
    DecLog("CDecMft::Process()\r\n");
    bool idle = false;
    for (;;) {
        if (idle)
            WaitForSingleObject(wake_, 1);
        DWORD request = 0;
        if (CheckRequest(&request)) {
            CAutoLock l(&processLock_);
            if (begun_)
                decoder_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
            begun_ = false;
            ResetQueue();
            DecLog("CDecMft::Process()_RET\r\n");
            return;
        }
        CAutoLock l(&processLock_);
        idle = true;
        QueueRecord* record = nullptr;
        ULONG len = 0;
        const bool queued = queue_.Peek(&len, reinterpret_cast<void**>(&record)) != 0;
        if (!begun_) {
            if (queued) {
                decoder_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
                decoder_->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
                begun_ = true;
                idle = false;
            }
            continue;
        }
        DWORD status = 0;
        if (queued && SUCCEEDED(decoder_->GetInputStatus(inIds_[0], &status)) &&
            (status & MFT_INPUT_STATUS_ACCEPT_DATA)) {
            IMFSample* sample = record->sample;
            if (!sample) {
                TakeRecord();
                Drain();
            } else {
                if (state_ == 2 && accepting_) {
                    HRESULT hr = decoder_->ProcessInput(inIds_[0], sample, 0);
                    if (FAILED(hr))
                        DecLog(" ProcessInput hr(%x)\r\n", hr);
                }
                TakeRecord();
            }
            idle = false;
        }
        if (state_ != 2)
            continue;
        status = 0;
        HRESULT hr = decoder_->GetOutputStatus(&status);
        if (SUCCEEDED(hr) && !(status & MFT_OUTPUT_STATUS_SAMPLE_READY))
            continue;
        IMediaSample* out = nullptr;
        hr = getSample_ ? getSample_(context_, &out) : E_FAIL;
        if (FAILED(hr) || !out) {
            DecLog(" m_GetSmpProc() error hr(%x)\r\n", hr);
            continue;
        }
        if (!accepting_) {
            out->Release();
            continue;
        }
        AM_MEDIA_TYPE* changed = nullptr;
        if (out->GetMediaType(&changed) == S_OK && changed) {
            CheckVoutMediaType(changed);
            DeleteMediaType(changed);
        }
        hr = OutputStep(out);
        if (hr == S_OK) {
            deliver_(context_, out);
            idle = false;
            continue;
        }
        out->Release();
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            StreamChanged();
            idle = false;
        } else if (hr == S_FALSE) {
            idle = false;
        }
    }
}

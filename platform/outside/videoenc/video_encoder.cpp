/*
 * Turns NV12 samples into a compressed video stream inside a DirectShow transform filter, leaving
 * the coding to a CEncoderEngine. During connection, each output type on offer is built by opening
 * the engine with the current parameters and copying the headers it reports. During streaming,
 * Receive gives each picture a running number and passes it to Encode; the engine calls Picture
 * with that number, which finds the start time again and delivers the result. Parameter words
 * reach the codec only through OpenEngine, so a change waits for the next type query, stream start
 * or restart after a flush.
 */
#include "video_encoder.h"

#include <dvdmedia.h>
#include <string.h>
#include <uuids.h>

#include <new>

#include <buffer_sizes.h>

namespace {

const int kMaxSide = 8192;
// 29.97 frames per second where the input type names no frame time.
const REFERENCE_TIME kDefaultFrameTime = 333667;

// The parameter words a new filter and SetModel start from, by index: RateControlMode,
// MeanBitRate, MaxBitRate (kbit/s), MaxBufSize, Quality (0..100), Num_B_Frame, KeyInterval (ms),
// AdaptiveFrameRate, OutFrameRate, Profile, ProfileLevel, PayloadType.
const DWORD kDefaults[12] = {1, 18000, 20000, 0, 70, 0, 1000, 0, 2997, 0, 41, 0};

// A compressed picture stays below the size of the raw one but for headers and a codec's worst
// cases; twice the raw size holds both.
long MaxPictureBytes(int width, int height) { return long(width) * height * 3 + 65536; }

// Big-endian, as NAL length prefixes are: the bytes 00 00 01 02 give 258.
DWORD Read32(const BYTE* p) { return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3]; }

}  // namespace

// All or nothing: a block that does not fit leaves the stored bytes as they were. size_ never
// passes 1024, so the subtraction cannot wrap, whereas size_ + size could for a huge size. With
// 1000 bytes held, 24 more fit and 25 are refused.
bool CHeaderBytes::Add(const void* data, ULONG size) {
    if (size > sizeof(bytes_) - size_)
        return false;
    memcpy(bytes_ + size_, data, size);
    size_ += size;
    return true;
}

HRESULT CHeaderBytes::Get(const BYTE** data, ULONG* size) const {
    *data = bytes_;
    *size = size_;
    // An empty store counts as a failure even though both outputs have been written. The pointer
    // leads into this object, so its bytes change after a Clear and a new Add.
    return size_ ? S_OK : E_FAIL;
}

// The engine belongs to the filter once the constructor has it. If the filter cannot be allocated,
// the engine is deleted here, which also covers a null engine. *phr is written only on failure, so
// the caller's initial value stands on success.
CUnknown* CDeftVideoEncoder::Create(const EncoderKind& kind, LPUNKNOWN outer, HRESULT* phr) {
    CEncoderEngine* engine = kind.newEngine();
    CDeftVideoEncoder* filter = engine ? new (std::nothrow) CDeftVideoEncoder(kind, engine, outer) : nullptr;
    if (!filter) {
        delete engine;
        if (phr)
            *phr = E_OUTOFMEMORY;
    }
    return filter;
}

// kind is kept by reference, not copied, so it has to outlive the filter.
CDeftVideoEncoder::CDeftVideoEncoder(const EncoderKind& kind, CEncoderEngine* engine, LPUNKNOWN outer)
    : CTransformFilter(NAME("Deft video encoder"), outer, *kind.clsid), kind_(kind), engine_(engine) {
    SetDefaults();
}

CDeftVideoEncoder::~CDeftVideoEncoder() {
    engine_->Close();
    delete engine_;
}

void CDeftVideoEncoder::SetDefaults() { memcpy(params_.value, kDefaults, sizeof(kDefaults)); }

STDMETHODIMP CDeftVideoEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // The filter has several base classes, so the cast must pick the one that matches the
    // interface asked for; another base's pointer would lead to the wrong method table.
    // GetInterface adds the caller's reference.
    if (riid == IID_IDeftEncoder)
        return GetInterface(static_cast<IDeftEncoder*>(this), ppv);
    if (riid == IID_ICodecAPI)
        return GetInterface(static_cast<ICodecAPI*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- media types ----------------------------------------------------------------------------

bool CDeftVideoEncoder::InputGeometry(const CMediaType* mt, int* width, int* height, REFERENCE_TIME* frameTime) {
    if (!mt || *mt->Type() != MEDIATYPE_Video || *mt->Subtype() != MEDIASUBTYPE_NV12 || !mt->Format())
        return false;
    const BITMAPINFOHEADER* bmi = nullptr;
    REFERENCE_TIME avg = 0;
    // The length is checked before the cast, because a short format block would otherwise be read
    // past its end.
    if (*mt->FormatType() == FORMAT_VideoInfo && mt->FormatLength() >= sizeof(VIDEOINFOHEADER)) {
        const VIDEOINFOHEADER* v = (const VIDEOINFOHEADER*)mt->Format();
        bmi = &v->bmiHeader, avg = v->AvgTimePerFrame;
    } else if (*mt->FormatType() == FORMAT_VideoInfo2 && mt->FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
        const VIDEOINFOHEADER2* v = (const VIDEOINFOHEADER2*)mt->Format();
        bmi = &v->bmiHeader, avg = v->AvgTimePerFrame;
    } else {
        return false;
    }
    // A negative height only marks top-down rows, so 1920 x -1080 is taken as 1920 x 1080.
    LONG w = bmi->biWidth, h = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    // NV12 holds one chroma pair for each 2x2 block of pixels, so both sides must be even. The
    // upper limit also keeps the size sums within a 32-bit long: 8192 x 8192 x 3 + 65536 is
    // 201392128.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || (w & 1) || (h & 1))
        return false;
    *width = int(w), *height = int(h);
    *frameTime = avg > 0 ? avg : kDefaultFrameTime;
    return true;
}

HRESULT CDeftVideoEncoder::CheckInputType(const CMediaType* mt) {
    int w, h;
    REFERENCE_TIME t;
    return InputGeometry(mt, &w, &h, &t) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The two H.264 Annex B outputs share a subtype and differ only in OutputFormat, so a type is
// identified by both together. A value added to the enum falls through to MPEG-2 until it gets a
// branch here.
const GUID& CDeftVideoEncoder::OutputSubtype(EncoderOutput output) {
    return output == kOutputAvc1                               ? MEDIASUBTYPE_AVC1
           : output == kOutputH264 || output == kOutputH264Vih ? MEDIASUBTYPE_H264
           : output == kOutputHevc                             ? MEDIASUBTYPE_HEVC
                                                               : MEDIASUBTYPE_MPEG2_VIDEO;
}

const GUID& CDeftVideoEncoder::OutputFormat(EncoderOutput output) {
    return output == kOutputH264Vih ? FORMAT_VideoInfo : FORMAT_MPEG2Video;
}

int CDeftVideoEncoder::OutputOf(const CMediaType* mt) const {
    for (int i = 0; i < kind_.outputCount; ++i)
        if (*mt->Subtype() == OutputSubtype(kind_.outputs[i]) && *mt->FormatType() == OutputFormat(kind_.outputs[i]))
            return kind_.outputs[i];
    return -1;
}

HRESULT CDeftVideoEncoder::CheckTransform(const CMediaType* in, const CMediaType* out) {
    int w, h;
    REFERENCE_TIME t;
    if (!InputGeometry(in, &w, &h, &t) || !out || *out->Type() != MEDIATYPE_Video || OutputOf(out) < 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Starts the codec afresh for the connected input and the chosen output. The parameters are copied
// under their lock, which is released before the codec opens, so a slow open does not hold up
// SetModel or the bit rate calls.
HRESULT CDeftVideoEncoder::OpenEngine(EncoderOutput output) {
    const CMediaType& in = m_pInput->CurrentMediaType();
    EngineSetup setup = {};
    if (!InputGeometry(&in, &setup.width, &setup.height, &setup.frameTime))
        return VFW_E_TYPE_NOT_ACCEPTED;
    {
        CAutoLock l(&paramsLock_);
        setup.params = params_;
    }
    setup.lengthPrefixed = output == kOutputAvc1;
    // The engine may still be open from an earlier stream, so it is closed before each open.
    engine_->Close();
    HRESULT hr = engine_->Open(setup);
    if (FAILED(hr))
        return hr;
    // Stored only after a successful open, so a failed one leaves the previous geometry in place.
    // The type builders, Receive and Picture all work from these fields.
    width_ = setup.width, height_ = setup.height, frameTime_ = setup.frameTime;
    return S_OK;
}

// A VIDEOINFOHEADER type carries no parameter sets: the stream repeats them before every key
// picture. Opening the codec still proves it takes the input's geometry and rate.
HRESULT CDeftVideoEncoder::MakeVideoInfoType(EncoderOutput output, CMediaType* mt) {
    // The open was only a trial here, and no headers are needed from it.
    engine_->Close();
    VIDEOINFOHEADER* v = (VIDEOINFOHEADER*)mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER));
    if (!v)
        return E_OUTOFMEMORY;
    memset(v, 0, sizeof *v);
    v->rcSource = {0, 0, width_, height_};
    v->rcTarget = v->rcSource;
    v->AvgTimePerFrame = frameTime_;
    v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v->bmiHeader.biWidth = width_;
    v->bmiHeader.biHeight = height_;
    v->bmiHeader.biPlanes = 1;
    v->bmiHeader.biBitCount = 24;
    // The first field of a FOURCC-based subtype is the FOURCC itself, so this field reads H264.
    v->bmiHeader.biCompression = OutputSubtype(output).Data1;
    v->bmiHeader.biSizeImage = DWORD(MaxPictureBytes(width_, height_));
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&OutputSubtype(output));
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(TRUE);
    mt->SetVariableSize();
    return S_OK;
}

// The format block names the stream's parameter sets, as the codec writes them for these
// parameters: AVC1 as 16-bit length-prefixed sets with the NAL length size in dwFlags.
HRESULT CDeftVideoEncoder::MakeOutputType(EncoderOutput output, CMediaType* mt) {
    HRESULT hr = OpenEngine(output);
    if (FAILED(hr))
        return hr;
    if (OutputFormat(output) == FORMAT_VideoInfo)
        return MakeVideoInfoType(output, mt);
    const BYTE* headers = nullptr;
    ULONG size = 0;
    hr = engine_->Headers(&headers, &size);
    if (FAILED(hr)) {
        engine_->Close();
        return hr;
    }
    BYTE sequence[1024];
    ULONG sequenceBytes = 0;
    DWORD profile = 0, level = 0;
    if (output == kOutputAvc1) {
        // Walks NAL units that each follow a 4-byte length, keeps types 7 and 8 (SPS and PPS) and
        // rewrites the length in 2 bytes. For 00 00 00 19 67 64 00 29 and so on, n is 25 and the
        // type 0x67 & 0x1F = 7; profile becomes 0x64 (100), level 0x29 (41), 27 bytes are written
        // and at moves on by 29.
        for (ULONG at = 0; at + 4 < size;) {
            ULONG n = Read32(headers + at);
            // The loop condition keeps size - at - 4 above zero, so a zero or overlong length ends
            // the walk before anything is read beyond the headers.
            if (n == 0 || n > size - at - 4)
                break;
            const BYTE* nal = headers + at + 4;
            int type = nal[0] & 0x1F;
            if ((type == 7 || type == 8) && sequenceBytes + 2 + n <= sizeof(sequence)) {
                if (type == 7 && n >= 4)
                    profile = nal[1], level = nal[3];
                sequence[sequenceBytes] = BYTE(n >> 8), sequence[sequenceBytes + 1] = BYTE(n);
                memcpy(sequence + sequenceBytes + 2, nal, n);
                sequenceBytes += 2 + n;
            }
            at += 4 + n;
        }
    } else if (size <= sizeof(sequence)) {
        memcpy(sequence, headers, size);
        sequenceBytes = size;
    }
    // The header bytes belong to the engine until it closes, so this has to come after the copy
    // into sequence. Headers that did not fit leave sequenceBytes at 0 and fail below.
    engine_->Close();
    if (!sequenceBytes)
        return E_FAIL;

    // dwSequenceHeader is the variable-length tail of the structure, so the size counts from its
    // offset rather than from sizeof.
    ULONG formatBytes = FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader) + sequenceBytes;
    MPEG2VIDEOINFO* m = (MPEG2VIDEOINFO*)mt->AllocFormatBuffer(formatBytes);
    if (!m)
        return E_OUTOFMEMORY;
    memset(m, 0, formatBytes);
    m->hdr.rcSource = {0, 0, width_, height_};
    m->hdr.rcTarget = m->hdr.rcSource;
    m->hdr.AvgTimePerFrame = frameTime_;
    // Width to height as the picture's aspect ratio means square pixels.
    m->hdr.dwPictAspectRatioX = DWORD(width_);
    m->hdr.dwPictAspectRatioY = DWORD(height_);
    m->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    m->hdr.bmiHeader.biWidth = width_;
    m->hdr.bmiHeader.biHeight = height_;
    m->hdr.bmiHeader.biPlanes = 1;
    const GUID& subtype = OutputSubtype(output);
    m->hdr.bmiHeader.biCompression = subtype.Data1;
    m->cbSequenceHeader = sequenceBytes;
    m->dwProfile = profile;
    m->dwLevel = level;
    m->dwFlags = output == kOutputAvc1 ? 4 : 0;
    memcpy(m->dwSequenceHeader, sequence, sequenceBytes);
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(&subtype);
    mt->SetFormatType(&FORMAT_MPEG2Video);
    mt->SetTemporalCompression(TRUE);
    mt->SetVariableSize();
    return S_OK;
}

HRESULT CDeftVideoEncoder::GetMediaType(int position, CMediaType* mt) {
    if (position < 0)
        return E_INVALIDARG;
    if (!mt)
        return E_POINTER;
    if (!m_pInput->IsConnected())
        return E_UNEXPECTED;
    if (position >= kind_.outputCount)
        return VFW_S_NO_MORE_ITEMS;
    // Building a type closes and reopens the one engine that Receive also uses, so it holds the
    // lock under which samples arrive.
    CAutoLock l(&m_csReceive);
    return MakeOutputType(kind_.outputs[position], mt);
}

HRESULT CDeftVideoEncoder::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    int w, h;
    REFERENCE_TIME t;
    if (!m_pInput->IsConnected() || !InputGeometry(&m_pInput->CurrentMediaType(), &w, &h, &t))
        return E_UNEXPECTED;
    // Picture rejects output larger than its buffer, so the size must cover the worst case: 1920 x
    // 1080 asks for 6286336 bytes.
    return DecideAtLeast(allocator, request, 4, MaxPictureBytes(w, h));
}

// ---- streaming ------------------------------------------------------------------------------

HRESULT CDeftVideoEncoder::StartStreaming() {
    int output = OutputOf(&m_pOutput->CurrentMediaType());
    if (output < 0)
        return VFW_E_NOT_CONNECTED;
    HRESULT hr = OpenEngine(EncoderOutput(output));
    open_ = SUCCEEDED(hr);
    // The codec is fresh at this point, so a flush left over from before must not make the first
    // picture reopen it.
    InterlockedExchange(&restart_, 0);
    firstOut_ = true;
    nextIndex_ = 0;
    return hr;
}

HRESULT CDeftVideoEncoder::StopStreaming() {
    engine_->Close();
    open_ = false;
    return S_OK;
}

// Called by the engine from within Encode or Flush. Waiting for a delivery buffer can block while
// downstream holds them all, and an error goes back to the engine as the result.
HRESULT CDeftVideoEncoder::Picture(const EncodedPicture& picture) {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* p = nullptr;
    if (FAILED(out->GetPointer(&p)) || out->GetSize() < long(picture.size)) {
        out->Release();
        return E_FAIL;
    }
    memcpy(p, picture.data, picture.size);
    out->SetActualDataLength(long(picture.size));
    // Codecs may return pictures late and out of display order, so the time is looked up by number
    // instead of taken from the latest sample. Number 300 uses slot 44, which picture 556
    // overwrites; a codec must therefore hold back fewer than 256 pictures.
    REFERENCE_TIME start = times_[picture.index % kTimeRing], stop = start + frameTime_;
    out->SetTime(&start, &stop);
    out->SetSyncPoint(picture.key ? TRUE : FALSE);
    out->SetDiscontinuity(firstOut_ ? TRUE : FALSE);
    firstOut_ = false;
    hr = m_pOutput->Deliver(out);
    out->Release();
    return hr;
}

// A picture the filter cannot encode stops the stream with EC_ERRORABORT: the source only sees
// its delivery refused, so the graph learns of it from here.
HRESULT CDeftVideoEncoder::Receive(IMediaSample* sample) {
    AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
    if (props->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(sample);
    HRESULT hr = S_OK;
    // The exchange comes first so that the flag is cleared even when the codec is closed anyway.
    // The reopen does not call Flush, so pictures held from before the flush are not requested.
    // nextIndex_ runs on, and the next output is marked as a discontinuity.
    if (InterlockedExchange(&restart_, 0) || !open_) {
        int output = OutputOf(&m_pOutput->CurrentMediaType());
        hr = output < 0 ? VFW_E_NOT_CONNECTED : OpenEngine(EncoderOutput(output));
        open_ = SUCCEEDED(hr);
        firstOut_ = true;
    }
    BYTE* p = nullptr;
    // One luma byte per pixel plus half as much chroma, with rows packed at exactly width_ bytes:
    // 1920 x 1080 needs 3110400. A shorter sample is refused before Encode could read past it.
    const long need = long(width_) * height_ * 3 / 2;
    if (SUCCEEDED(hr) && (FAILED(sample->GetPointer(&p)) || !p || sample->GetActualDataLength() < need))
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
        REFERENCE_TIME start = 0, stop = 0;
        // A sample without a time gets one from its number: picture 30 at 333667 units per frame
        // starts at 10010010, about 1.001 seconds.
        if (FAILED(sample->GetTime(&start, &stop)))
            start = nextIndex_ * frameTime_;
        // Must be stored before Encode, which may call Picture for this same number before it
        // returns.
        times_[nextIndex_ % kTimeRing] = start;
        hr = engine_->Encode(p, p + width_ * height_, width_, nextIndex_++, this);
        // Downstream refusing a delivery (stopping, flushing) is its own news, not an encoder error.
        if (hr == S_FALSE || hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED)
            return hr;
    }
    if (FAILED(hr))
        NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}

HRESULT CDeftVideoEncoder::EndOfStream() {
    // Held pictures have to go out before the base class passes the end of stream on, or they
    // would arrive after it.
    if (open_)
        engine_->Flush(this);
    return CTransformFilter::EndOfStream();
}

HRESULT CDeftVideoEncoder::EndFlush() {
    // Only a flag is set, and the engine is left to Receive, which reopens it on the streaming
    // thread. Setting it before the base call means a picture sent after the flush finds it
    // raised.
    InterlockedExchange(&restart_, 1);
    return CTransformFilter::EndFlush();
}

// ---- IDeftEncoder ---------------------------------------------------------------------------

STDMETHODIMP CDeftVideoEncoder::SetModel(const char* model) {
    if (!model)
        return E_POINTER;
    // Resets all twelve words, so parameters set earlier are lost: choose the model first, then
    // adjust. Names are cut to 39 characters plus the terminator.
    CAutoLock l(&paramsLock_);
    lstrcpynA(model_, model, sizeof(model_));
    SetDefaults();
    return S_OK;
}

STDMETHODIMP CDeftVideoEncoder::GetParams(EncParams** params) {
    if (!params)
        return E_POINTER;
    *params = &params_;
    return S_OK;
}

STDMETHODIMP CDeftVideoEncoder::GetCodecName(unsigned* index, char* name) {
    if (!index)
        return E_POINTER;
    // A null name asks for the selected index. Otherwise *index chooses the entry to copy, and the
    // name buffer must have room for 128 bytes.
    if (!name) {
        *index = selected_;
        return S_OK;
    }
    if (*index != 0)
        return E_FAIL;
    lstrcpynA(name, kind_.codecName, 128);
    return S_OK;
}

STDMETHODIMP CDeftVideoEncoder::SelectMftCodecByInx(int index) {
    if (index != 0)
        return E_FAIL;
    selected_ = unsigned(index);
    return S_OK;
}

STDMETHODIMP CDeftVideoEncoder::StreamOnOff(int on) {
    streamOn_ = on;
    return S_OK;
}

STDMETHODIMP CDeftVideoEncoder::GetControlPoperty(void** control) {
    if (!control)
        return E_POINTER;
    *control = &control_;
    return S_OK;
}

// ---- ICodecAPI ------------------------------------------------------------------------------

ULONG CDeftVideoEncoder::BitRate(bool max) {
    CAutoLock l(&paramsLock_);
    return params_.value[max ? 2 : 1] * 1000;
}

bool CDeftVideoEncoder::SetBitRate(bool max, ULONG bitsPerSecond) {
    // Rates are stored in whole kbit/s, so anything under 1000 would become 0. Others round down:
    // 2500999 is kept as 2500 and reads back as 2500000.
    if (bitsPerSecond < 1000)
        return false;
    CAutoLock l(&paramsLock_);
    params_.value[max ? 2 : 1] = bitsPerSecond / 1000;
    return true;
}

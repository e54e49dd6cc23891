// "LAV Video Decoder": MPEG-1, MPEG-2 and H.264 video to NV12, over libavcodec. H.264 comes as
// an elementary stream (H264) or as length-prefixed NAL units with the parameter sets in the
// format block (AVC1, ISO/IEC 14496-15), as the splitters deliver it. The picture last shown
// stays readable as a 24-bit bitmap through the still-picture interface the library asks the
// second MPEG-2 decoder of its codec list for.
#include <OutsideFilters.h>
#include <dvdmedia.h>

#include <emmintrin.h>
#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

#include "av_decoder.h"
#include "lavdec.h"

namespace {

bool IsFourCc(REFGUID subtype, const char* fourcc) {
    GUID g = MEDIASUBTYPE_NV12;  // the FOURCC subtype family
    g.Data1 = MAKEFOURCC(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
    return subtype == g;
}

bool IsAvc(REFGUID subtype) {
    return IsFourCc(subtype, "AVC1") || IsFourCc(subtype, "avc1") || IsFourCc(subtype, "H264") ||
           IsFourCc(subtype, "h264") || subtype == MEDIASUBTYPE_H264;
}

// One row of NV12's Cb, Cr pairs from the separate chroma rows of a 4:2:0 picture, sixteen pairs
// at a time.
void InterleaveChroma(const BYTE* u, const BYTE* v, BYTE* pairs, int n) {
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i cb = _mm_loadu_si128((const __m128i*)(u + x)), cr = _mm_loadu_si128((const __m128i*)(v + x));
        _mm_storeu_si128((__m128i*)(pairs + 2 * x), _mm_unpacklo_epi8(cb, cr));
        _mm_storeu_si128((__m128i*)(pairs + 2 * x + 16), _mm_unpackhi_epi8(cb, cr));
    }
    for (; x < n; ++x) {
        pairs[2 * x] = u[x];
        pairs[2 * x + 1] = v[x];
    }
}

// Width, height and frame time of a video format block; false for a block too short.
bool VideoGeometry(const CMediaType* mt, LONG* width, LONG* height, REFERENCE_TIME* frame_100ns) {
    const BYTE* f = mt->Format();
    const ULONG n = mt->FormatLength();
    const BITMAPINFOHEADER* h = nullptr;
    if (!f)
        return false;
    if (*mt->FormatType() == FORMAT_VideoInfo && n >= sizeof(VIDEOINFOHEADER)) {
        h = &reinterpret_cast<const VIDEOINFOHEADER*>(f)->bmiHeader;
        *frame_100ns = reinterpret_cast<const VIDEOINFOHEADER*>(f)->AvgTimePerFrame;
    } else if ((*mt->FormatType() == FORMAT_VideoInfo2 && n >= sizeof(VIDEOINFOHEADER2)) ||
               ((*mt->FormatType() == FORMAT_MPEG2Video) && n >= FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader))) {
        h = &reinterpret_cast<const VIDEOINFOHEADER2*>(f)->bmiHeader;
        *frame_100ns = reinterpret_cast<const VIDEOINFOHEADER2*>(f)->AvgTimePerFrame;
    } else if (*mt->FormatType() == FORMAT_MPEGVideo && n >= FIELD_OFFSET(MPEG1VIDEOINFO, bSequenceHeader)) {
        h = &reinterpret_cast<const MPEG1VIDEOINFO*>(f)->hdr.bmiHeader;
        *frame_100ns = reinterpret_cast<const MPEG1VIDEOINFO*>(f)->hdr.AvgTimePerFrame;
    }
    if (!h || h->biWidth <= 0 || h->biWidth > 8192 || h->biHeight == 0 || h->biHeight > 8192 || h->biHeight < -8192)
        return false;
    *width = h->biWidth;
    *height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    return true;
}

// The sequence header bytes an MPEG-2 video format block carries, checked against its length.
bool SequenceHeader(const CMediaType* mt, const BYTE** bytes, ULONG* length, DWORD* flags) {
    const ULONG head = FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader);
    if (*mt->FormatType() != FORMAT_MPEG2Video || mt->FormatLength() < head)
        return false;
    const auto* m = reinterpret_cast<const MPEG2VIDEOINFO*>(mt->Format());
    if (m->cbSequenceHeader > mt->FormatLength() - head)
        return false;
    *bytes = reinterpret_cast<const BYTE*>(m->dwSequenceHeader);
    *length = m->cbSequenceHeader;
    *flags = m->dwFlags;
    return true;
}

class CVideoDecoder : public CAvDecoder, public IDecoderB {
public:
    explicit CVideoDecoder(LPUNKNOWN outer) : CAvDecoder(NAME("LAV Video Decoder"), outer, CLSID_LavVideoDecoder) {}
    ~CVideoDecoder() override { av_frame_free(&m_shown); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IDecoderB)
            return GetInterface(static_cast<IDecoderB*>(this), out);
        return CAvDecoder::NonDelegatingQueryInterface(iid, out);
    }

    // IDecoderB: the flag word is kept for the caller; decoding does not depend on it.
    STDMETHODIMP GetFlags(DWORD* word) override {
        CheckPointer(word, E_POINTER);
        CAutoLock l(&m_stillLock);
        *word = m_flags;
        return S_OK;
    }
    STDMETHODIMP SetFlags(DWORD word) override {
        CAutoLock l(&m_stillLock);
        m_flags = word;
        return S_OK;
    }
    STDMETHODIMP GrabPicture(void* bufferOrSize, long size) override {
        CheckPointer(bufferOrSize, E_POINTER);
        CAutoLock l(&m_stillLock);
        if (!m_shown || !m_shown->data[0])
            return E_FAIL;  // nothing shown yet
        const int w = m_shown->width, h = m_shown->height;
        const long stride = long(w * 3 + 3) & ~3L;
        const long needed = long(sizeof(BITMAPINFOHEADER)) + stride * h;
        if (size == 0) {
            *static_cast<long*>(bufferOrSize) = needed;
            return S_OK;
        }
        if (size < needed)
            return E_INVALIDARG;
        auto* header = static_cast<BITMAPINFOHEADER*>(bufferOrSize);
        memset(header, 0, sizeof(*header));
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biWidth = w;
        header->biHeight = h;
        header->biPlanes = 1;
        header->biBitCount = 24;
        header->biCompression = BI_RGB;
        header->biSizeImage = DWORD(stride * h);
        BYTE* bits = reinterpret_cast<BYTE*>(header + 1);
        memset(bits, 0, size_t(stride * h));  // the rows' padding
        SwsContext* sws = sws_getContext(w, h, AVPixelFormat(m_shown->format), w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                         nullptr, nullptr, nullptr);
        if (!sws)
            return E_OUTOFMEMORY;
        // Bottom-up rows: the last row first, walking back.
        uint8_t* dst[4] = {bits + (h - 1) * stride, nullptr, nullptr, nullptr};
        int dstStride[4] = {-int(stride), 0, 0, 0};
        const int rows = sws_scale(sws, m_shown->data, m_shown->linesize, 0, h, dst, dstStride);
        sws_freeContext(sws);
        return rows == h ? S_OK : E_FAIL;
    }
    STDMETHODIMP Slot3() override { return E_NOTIMPL; }
    STDMETHODIMP Slot4() override { return E_NOTIMPL; }
    STDMETHODIMP Slot5() override { return E_NOTIMPL; }
    STDMETHODIMP Slot6() override { return E_NOTIMPL; }
    STDMETHODIMP Slot7() override { return E_NOTIMPL; }
    STDMETHODIMP Slot10() override { return E_NOTIMPL; }
    STDMETHODIMP Slot11() override { return E_NOTIMPL; }
    STDMETHODIMP Slot12() override { return E_NOTIMPL; }
    STDMETHODIMP Slot13() override { return E_NOTIMPL; }
    STDMETHODIMP Slot14() override { return E_NOTIMPL; }

protected:
    AVCodecID CodecFor(const CMediaType* mt, std::vector<BYTE>* extradata) const override {
        LONG w, h;
        REFERENCE_TIME t;
        if (*mt->Type() != MEDIATYPE_Video || !VideoGeometry(mt, &w, &h, &t))
            return AV_CODEC_ID_NONE;
        const GUID& s = *mt->Subtype();
        AVCodecID id = AV_CODEC_ID_NONE;
        if (s == MEDIASUBTYPE_MPEG2_VIDEO || IsFourCc(s, "MPG2"))
            id = AV_CODEC_ID_MPEG2VIDEO;
        else if (s == MEDIASUBTYPE_MPEG1Payload || s == MEDIASUBTYPE_MPEG1Video || IsFourCc(s, "MPG1"))
            id = AV_CODEC_ID_MPEG1VIDEO;
        else if (IsAvc(s))
            id = AV_CODEC_ID_H264;
        if (id == AV_CODEC_ID_NONE)
            return id;
        const BYTE* seq = nullptr;
        ULONG length = 0;
        DWORD flags = 0;
        if (!SequenceHeader(mt, &seq, &length, &flags))
            return id;
        if (id != AV_CODEC_ID_H264 || flags < 1 || flags > 4) {
            extradata->assign(seq, seq + length);
            return id;
        }
        // Parameter sets with 16-bit sizes: given to the decoder with start codes.
        ULONG at = 0;
        while (at + 2 <= length) {
            ULONG size = ULONG(seq[at] << 8 | seq[at + 1]);
            at += 2;
            if (size > length - at)
                return AV_CODEC_ID_NONE;
            static const BYTE kStart[4] = {0, 0, 0, 1};
            extradata->insert(extradata->end(), kStart, kStart + 4);
            extradata->insert(extradata->end(), seq + at, seq + at + size);
            at += size;
        }
        return id;
    }

    // MPEG video and H.264 with start codes may come in samples that cut through pictures.
    bool NeedsParser(AVCodecID id, int nalLength) const override {
        return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO ||
               (id == AV_CODEC_ID_H264 && nalLength == 0);
    }

    int NalLengthSize(const CMediaType* mt) const override {
        const BYTE* seq;
        ULONG length;
        DWORD flags = 0;
        if (!IsAvc(*mt->Subtype()) || !SequenceHeader(mt, &seq, &length, &flags))
            return 0;
        return flags >= 1 && flags <= 4 ? int(flags) : 0;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        LONG w, h, ow, oh;
        REFERENCE_TIME t, ot;
        if (FAILED(CheckInputType(in)) || *out->Type() != MEDIATYPE_Video || *out->Subtype() != MEDIASUBTYPE_NV12 ||
            !VideoGeometry(in, &w, &h, &t) || !VideoGeometry(out, &ow, &oh, &ot))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // With the output connected (a source that learns its picture size while it streams and
        // announces it on a sample, or an input connected again behind a running output) the
        // output follows the pictures as they come (FollowPicture), so any decodable type goes.
        if (m_pOutput->IsConnected())
            return S_OK;
        // The renderer may ask for a wider stride; the picture stays the input's size.
        return ow >= w && oh == h ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // The NV12 output type of a picture size, frame time and aspect ratio.
    static HRESULT OutputType(int position, LONG w, LONG h, REFERENCE_TIME t, DWORD aspectX, DWORD aspectY,
                              CMediaType* mt) {
        w = (w + 1) & ~1;
        h = (h + 1) & ~1;
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(&MEDIASUBTYPE_NV12);
        mt->SetTemporalCompression(FALSE);
        mt->SetSampleSize(ULONG(w * h * 3 / 2));
        BITMAPINFOHEADER* bih = nullptr;
        if (position == 0) {
            auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
            if (!v)
                return E_OUTOFMEMORY;
            memset(v, 0, sizeof(*v));
            v->AvgTimePerFrame = t;
            v->dwPictAspectRatioX = aspectX ? aspectX : DWORD(w);
            v->dwPictAspectRatioY = aspectY ? aspectY : DWORD(h);
            bih = &v->bmiHeader;
            mt->SetFormatType(&FORMAT_VideoInfo2);
        } else {
            auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
            if (!v)
                return E_OUTOFMEMORY;
            memset(v, 0, sizeof(*v));
            v->AvgTimePerFrame = t;
            bih = &v->bmiHeader;
            mt->SetFormatType(&FORMAT_VideoInfo);
        }
        bih->biSize = sizeof(BITMAPINFOHEADER);
        bih->biWidth = w;
        bih->biHeight = h;
        bih->biPlanes = 1;
        bih->biBitCount = 12;
        bih->biCompression = MAKEFOURCC('N', 'V', '1', '2');
        bih->biSizeImage = DWORD(w * h * 3 / 2);
        return S_OK;
    }

    // A picture of another size than the output's: the output takes that size when downstream
    // accepts it and the buffers hold it; the next sample announces it. False: not shown.
    bool FollowPicture(const AVFrame* frame, LONG* stride, LONG* height, REFERENCE_TIME frameTime) {
        const LONG w = (frame->width + 1) & ~1, h = (frame->height + 1) & ~1;
        if (w == *stride && h == *height)
            return true;
        // The buffers were sized for the connected picture.
        IPin* peer = m_pOutput->GetConnected();
        if (!peer || *stride * *height < w * h)
            return frame->width <= *stride && frame->height <= *height;
        CMediaType mt;
        const bool header2 = *m_pOutput->CurrentMediaType().FormatType() == FORMAT_VideoInfo2;
        if (FAILED(OutputType(header2 ? 0 : 1, w, h, frameTime, 0, 0, &mt)) || peer->QueryAccept(&mt) != S_OK ||
            FAILED(m_pOutput->SetMediaType(&mt)))
            return frame->width <= *stride && frame->height <= *height;
        m_newType = mt;
        m_typePending = true;
        *stride = w;
        *height = h;
        return true;
    }

    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 1)
            return VFW_S_NO_MORE_ITEMS;
        LONG w, h;
        REFERENCE_TIME t = 0;
        const CMediaType& in = m_pInput->CurrentMediaType();
        if (!m_pInput->IsConnected() || !VideoGeometry(&in, &w, &h, &t))
            return E_UNEXPECTED;
        DWORD aspectX = 0, aspectY = 0;
        if (*in.FormatType() == FORMAT_VideoInfo2 || *in.FormatType() == FORMAT_MPEG2Video) {
            const auto* i2 = reinterpret_cast<const VIDEOINFOHEADER2*>(in.Format());
            if (i2->dwPictAspectRatioX && i2->dwPictAspectRatioY) {
                aspectX = i2->dwPictAspectRatioX;
                aspectY = i2->dwPictAspectRatioY;
            }
        }
        return OutputType(position, w, h, t, aspectX, aspectY, mt);
    }

    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        const CMediaType& out = m_pOutput->CurrentMediaType();
        ALLOCATOR_PROPERTIES want = *props, actual;
        want.cBuffers = want.cBuffers > 4 ? want.cBuffers : 4;
        want.cbBuffer = LONG(out.GetSampleSize() ? out.GetSampleSize() : 1);
        LONG w, h;
        REFERENCE_TIME t;
        if (VideoGeometry(&out, &w, &h, &t) && w * h * 3 / 2 > want.cbBuffer)
            want.cbBuffer = w * h * 3 / 2;
        want.cbAlign = want.cbAlign ? want.cbAlign : 1;
        HRESULT hr = alloc->SetProperties(&want, &actual);
        if (FAILED(hr))
            return hr;
        return actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }

    HRESULT DeliverFrame(const AVFrame* frame, REFERENCE_TIME start, REFERENCE_TIME* stop) override {
        LONG stride, height;
        REFERENCE_TIME frameTime = 0;
        if (!VideoGeometry(&m_pOutput->CurrentMediaType(), &stride, &height, &frameTime))
            return E_UNEXPECTED;
        if (frameTime <= 0 && m_ctx->framerate.num > 0)
            frameTime = REFERENCE_TIME(10000000LL * m_ctx->framerate.den / m_ctx->framerate.num);
        *stop = start + (frameTime > 0 ? frameTime : 1);
        const AVPixelFormat format = AVPixelFormat(frame->format);
        // Frames of another layout, or of a size the output cannot take, are not shown.
        if ((format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) ||
            !FollowPicture(frame, &stride, &height, frameTime))
            return S_OK;
        KeepShown(frame);
        return DeliverFilled(start, *stop, [&](BYTE* data, long room) -> long {
            const long bytes = stride * height * 3 / 2;
            if (room < bytes)
                return -1;
            BYTE* uv = data + stride * height;
            for (int y = 0; y < frame->height; ++y)
                memcpy(data + y * stride, frame->data[0] + y * frame->linesize[0], size_t(frame->width));
            for (int y = 0; y < (frame->height + 1) / 2; ++y)
                InterleaveChroma(frame->data[1] + y * frame->linesize[1], frame->data[2] + y * frame->linesize[2],
                                 uv + y * stride, (frame->width + 1) / 2);
            return bytes;
        });
    }

private:
    // A reference to the decoder's own picture: nothing is copied until someone asks for it.
    void KeepShown(const AVFrame* frame) {
        CAutoLock l(&m_stillLock);
        if (!m_shown)
            m_shown = av_frame_alloc();
        if (!m_shown)
            return;
        av_frame_unref(m_shown);
        av_frame_ref(m_shown, frame);
    }

    CCritSec m_stillLock;
    AVFrame* m_shown = nullptr;
    DWORD m_flags = 0;
};

const AMOVIESETUP_MEDIATYPE kInTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
};
const AMOVIESETUP_MEDIATYPE kOutType = {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12};

}  // namespace

LAVDEC_MODULE(CVideoDecoder, CLSID_LavVideoDecoder, LAV_VIDEO_DECODER_NAME, kInTypes, kOutType)

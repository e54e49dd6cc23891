// "LAV Audio Decoder": AC-3, DTS, AAC and MPEG audio (layers 1 to 3) to 16-bit PCM over
// libavcodec, at most two channels (more are mixed down with the ITU-R BS.775 matrix libswresample
// applies) and at the rate the connection was made with.
#include <mmreg.h>

#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "av_decoder.h"
#include "lavdec.h"

namespace {

GUID TagSubtype(WORD tag) {
    GUID g = MEDIASUBTYPE_PCM;  // the wave-format-tag subtype family
    g.Data1 = tag;
    return g;
}

const WAVEFORMATEX* Wave(const CMediaType* mt) {
    if (*mt->FormatType() != FORMAT_WaveFormatEx || mt->FormatLength() < sizeof(WAVEFORMATEX) || !mt->Format())
        return nullptr;
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
    if (w->nChannels == 0 || w->nChannels > 8 || w->nSamplesPerSec < 8000 || w->nSamplesPerSec > 192000)
        return nullptr;
    return w;
}

class CAudioDecoder : public CAvDecoder {
public:
    explicit CAudioDecoder(LPUNKNOWN outer) : CAvDecoder(NAME("LAV Audio Decoder"), outer, CLSID_LavAudioDecoder) {}
    ~CAudioDecoder() override { swr_free(&m_swr); }

protected:
    AVCodecID CodecFor(const CMediaType* mt, std::vector<BYTE>* extradata) const override {
        const WAVEFORMATEX* w = Wave(mt);
        if (*mt->Type() != MEDIATYPE_Audio || !w)
            return AV_CODEC_ID_NONE;
        const GUID& s = *mt->Subtype();
        AVCodecID id = AV_CODEC_ID_NONE;
        if (s == MEDIASUBTYPE_DOLBY_AC3 || s == TagSubtype(0x2000))
            id = AV_CODEC_ID_AC3;
        else if (s == MEDIASUBTYPE_DTS || s == TagSubtype(WAVE_FORMAT_DTS) || s == TagSubtype(0x2001))
            id = AV_CODEC_ID_DTS;
        else if (s == TagSubtype(0x00FF) || s == TagSubtype(0x1610) || s == TagSubtype(0x1600))
            id = AV_CODEC_ID_AAC;
        else if (s == TagSubtype(WAVE_FORMAT_MPEGLAYER3))
            id = AV_CODEC_ID_MP3;
        else if (s == MEDIASUBTYPE_MPEG2_AUDIO || s == TagSubtype(WAVE_FORMAT_MPEG))
            id = AV_CODEC_ID_MP2;
        const ULONG extra = mt->FormatLength() - sizeof(WAVEFORMATEX);
        if (id != AV_CODEC_ID_NONE && w->cbSize && w->cbSize <= extra) {
            const BYTE* p = mt->Format() + sizeof(WAVEFORMATEX);
            // The MPEG-3 and MPEG-1 wave blocks carry their own fields there, not decoder bytes.
            if (id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS)
                extradata->assign(p, p + w->cbSize);
        }
        return id;
    }

    // A demultiplexer's samples are PES payloads of several frames, a frame at times split
    // across two, while the decoders take one frame a packet: the parser cuts them. A Matroska or
    // MP4 block holds one frame, which it passes as it is. AAC with its set-up bytes (no ADTS
    // headers) has nothing to cut by.
    bool NeedsParser(AVCodecID id, int) const override {
        return id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3 ||
               (id == AV_CODEC_ID_AAC && m_ctx && m_ctx->extradata_size == 0);
    }

    void Configure(AVCodecContext* ctx) override {
        const WAVEFORMATEX* w = Wave(&m_pInput->CurrentMediaType());
        if (w) {
            ctx->sample_rate = int(w->nSamplesPerSec);
            av_channel_layout_default(&ctx->ch_layout, w->nChannels);
        }
        swr_free(&m_swr);
    }

    int OutputChannels() const {
        const WAVEFORMATEX* w = Wave(&m_pInput->CurrentMediaType());
        return w && w->nChannels == 1 ? 1 : 2;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        const WAVEFORMATEX* w = Wave(in);
        const WAVEFORMATEX* o = Wave(out);
        // A source that learns the stream's format while it streams announces it on a sample; the
        // output keeps its format and the frames are converted to it.
        if (m_State != State_Stopped && m_pOutput->IsConnected() && SUCCEEDED(CheckInputType(in)))
            return S_OK;
        if (FAILED(CheckInputType(in)) || !w || !o || *out->Type() != MEDIATYPE_Audio ||
            *out->Subtype() != MEDIASUBTYPE_PCM || o->wBitsPerSample != 16 || o->nSamplesPerSec != w->nSamplesPerSec ||
            o->nChannels != (w->nChannels == 1 ? 1 : 2))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        const WAVEFORMATEX* in = m_pInput->IsConnected() ? Wave(&m_pInput->CurrentMediaType()) : nullptr;
        if (!in)
            return E_UNEXPECTED;
        auto* w = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        if (!w)
            return E_OUTOFMEMORY;
        memset(w, 0, sizeof(*w));
        w->wFormatTag = WAVE_FORMAT_PCM;
        w->nChannels = WORD(in->nChannels == 1 ? 1 : 2);
        w->nSamplesPerSec = in->nSamplesPerSec;
        w->wBitsPerSample = 16;
        w->nBlockAlign = WORD(w->nChannels * 2);
        w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
        mt->SetType(&MEDIATYPE_Audio);
        mt->SetSubtype(&MEDIASUBTYPE_PCM);
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        mt->SetSampleSize(w->nBlockAlign);
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES want = *props, actual;
        want.cBuffers = want.cBuffers > 8 ? want.cBuffers : 8;
        // A frame of any of these codecs, as 16-bit stereo, even after a rate change.
        want.cbBuffer = want.cbBuffer > 65536 ? want.cbBuffer : 65536;
        want.cbAlign = want.cbAlign ? want.cbAlign : 1;
        HRESULT hr = alloc->SetProperties(&want, &actual);
        if (FAILED(hr))
            return hr;
        return actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
    }

    HRESULT DeliverFrame(const AVFrame* frame, REFERENCE_TIME start, REFERENCE_TIME* stop) override {
        const WAVEFORMATEX* out = Wave(&m_pOutput->CurrentMediaType());
        if (!out || frame->nb_samples <= 0 || frame->sample_rate <= 0)
            return S_OK;
        if (!m_swr) {
            AVChannelLayout layout;
            av_channel_layout_default(&layout, out->nChannels);
            if (swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_S16, int(out->nSamplesPerSec),
                                    const_cast<AVChannelLayout*>(&frame->ch_layout), AVSampleFormat(frame->format),
                                    frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(m_swr) < 0) {
                swr_free(&m_swr);
                return S_OK;
            }
        }
        const int room = int(swr_get_out_samples(m_swr, frame->nb_samples));
        std::vector<BYTE>& pcm = m_pcm;
        pcm.resize(size_t(room > 0 ? room : 0) * out->nBlockAlign);
        uint8_t* planes[1] = {pcm.data()};
        const int made = pcm.empty()
                             ? 0
                             : swr_convert(m_swr, planes, room, const_cast<const uint8_t**>(frame->extended_data),
                                           frame->nb_samples);
        if (made <= 0)
            return S_OK;
        *stop = start + REFERENCE_TIME(made) * 10000000 / out->nSamplesPerSec;
        const long bytes = long(made) * out->nBlockAlign;
        return DeliverFilled(start, *stop, [&](BYTE* data, long size) -> long {
            if (size < bytes)
                return -1;
            memcpy(data, pcm.data(), size_t(bytes));
            return bytes;
        });
    }

private:
    SwrContext* m_swr = nullptr;
    std::vector<BYTE> m_pcm;
};

// Wave-format-tag subtypes the splitters give AAC, MP3, MPEG audio and DTS.
DEFINE_GUID(kSubtypeAac, 0x000000FF, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(kSubtypeMp3, 0x00000055, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(kSubtypeMpeg, 0x00000050, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(kSubtypeDts, 0x00002001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

const AMOVIESETUP_MEDIATYPE kInTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DTS},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Audio, &kSubtypeAac},
    {&MEDIATYPE_Audio, &kSubtypeMp3},
    {&MEDIATYPE_Audio, &kSubtypeMpeg},
    {&MEDIATYPE_Audio, &kSubtypeDts},
};
const AMOVIESETUP_MEDIATYPE kOutType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};

}  // namespace

LAVDEC_MODULE(CAudioDecoder, CLSID_LavAudioDecoder, LAV_AUDIO_DECODER_NAME, kInTypes, kOutType)

// The MPEG-2 video engine over libavcodec's encoder: the NV12 chroma split into planes, one
// thread, a sequence header before every GOP so that each part of a split recording starts clean.
#include <string.h>

#include <cmath>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
#include <libavutil/dict.h>
}

#include <engine_params.h>
#include <video_encoder.h>

#include "mpeg2_engine.h"

#include <cmath>

namespace {

class CMpeg2Engine : public CEncoderEngine {
public:
    ~CMpeg2Engine() override { Close(); }

    HRESULT Open(const EngineSetup& setup) override {
        Close();
        RateSettings rate;
        HRESULT hr = ReadRateSettings(setup, &rate);
        if (FAILED(hr))
            return hr;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
        codec_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!codec_ || !frame_ || !packet_) {
            Close();
            return E_OUTOFMEMORY;
        }
        codec_->width = setup.width;
        codec_->height = setup.height;
        codec_->pix_fmt = AV_PIX_FMT_YUV420P;
        // The nearest of MPEG-2's own frame rates (ISO/IEC 13818-2 frame_rate_code): a capture's
        // frame time is near one, never exactly (59.94 Hz comes as 166833 units). A frame time
        // near none is taken as it is, which the encoder then refuses.
        static const AVRational kRates[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                            {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
        AVRational pictureRate = av_inv_q(av_d2q(double(setup.frameTime) / 1e7, 100000));
        double nearest = 0.01;  // within 1 % of a standard rate
        for (const AVRational& r : kRates) {
            const double period = 1e7 * r.den / r.num;
            const double off = std::fabs(period - double(setup.frameTime)) / period;
            if (off < nearest) {
                nearest = off;
                pictureRate = r;
            }
        }
        codec_->framerate = pictureRate;
        codec_->time_base = av_inv_q(pictureRate);
        codec_->gop_size = rate.keyInterval;
        codec_->max_b_frames = rate.bFrames;
        codec_->thread_count = 1;
        // Closed GOPs decode alone; the encoder takes them only without scene-cut key pictures.
        codec_->flags |= AV_CODEC_FLAG_CLOSED_GOP;
        if (rate.mode == 3) {
            codec_->flags |= AV_CODEC_FLAG_QSCALE;
            codec_->global_quality = int(FF_QP2LAMBDA * (2 + rate.quality * 29 / 51));
        } else {
            codec_->bit_rate = int64_t(rate.meanKbps) * 1000;
            if (rate.mode < 2) {
                codec_->rc_max_rate = int64_t(rate.maxKbps) * 1000;
                codec_->rc_buffer_size = rate.bufferKbits * 1000;
            }
        }
        AVDictionary* options = nullptr;
        av_dict_set(&options, "sc_threshold", "1000000000", 0);
        int opened = avcodec_open2(codec_, codec, &options);
        av_dict_free(&options);
        if (opened < 0) {
            Close();
            return E_INVALIDARG;
        }
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = setup.width;
        frame_->height = setup.height;
        if (av_frame_get_buffer(frame_, 0) < 0) {
            Close();
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    void Close() override {
        if (codec_)
            avcodec_free_context(&codec_);
        if (frame_)
            av_frame_free(&frame_);
        if (packet_)
            av_packet_free(&packet_);
        headers_.Clear();
    }

    // The encoder writes its sequence header into the stream only: a grey picture encoded on this
    // codec gives it, the bytes before the first GOP or picture. The codec is spent afterwards; it is
    // opened for the question alone.
    HRESULT Headers(const BYTE** data, ULONG* size) override {
        if (!codec_)
            return E_UNEXPECTED;
        if (headers_.Empty()) {
            if (av_frame_make_writable(frame_) < 0)
                return E_FAIL;
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < (p ? codec_->height / 2 : codec_->height); ++y)
                    memset(frame_->data[p] + size_t(y) * frame_->linesize[p], 128,
                           size_t(p ? codec_->width / 2 : codec_->width));
            frame_->pts = 0;
            if (avcodec_send_frame(codec_, frame_) < 0 || avcodec_send_frame(codec_, nullptr) < 0 ||
                avcodec_receive_packet(codec_, packet_) < 0)
                return E_FAIL;
            ULONG end = 0;
            for (int i = 4; i + 3 < packet_->size && !end; ++i)
                if (packet_->data[i] == 0 && packet_->data[i + 1] == 0 && packet_->data[i + 2] == 1 &&
                    (packet_->data[i + 3] == 0xB8 || packet_->data[i + 3] == 0x00))
                    end = ULONG(i);
            bool ok = end && headers_.Add(packet_->data, end);
            av_packet_unref(packet_);
            if (!ok)
                return E_FAIL;
        }
        return headers_.Get(data, size);
    }

    HRESULT Encode(const BYTE* luma, const BYTE* chroma, int stride, LONGLONG index, IPictureSink* sink) override {
        if (!codec_ || av_frame_make_writable(frame_) < 0)
            return E_UNEXPECTED;
        const int w = codec_->width, h = codec_->height;
        for (int y = 0; y < h; ++y)
            memcpy(frame_->data[0] + size_t(y) * frame_->linesize[0], luma + size_t(y) * stride, size_t(w));
        for (int y = 0; y < h / 2; ++y) {
            const BYTE* row = chroma + size_t(y) * stride;
            BYTE* u = frame_->data[1] + size_t(y) * frame_->linesize[1];
            BYTE* v = frame_->data[2] + size_t(y) * frame_->linesize[2];
            for (int x = 0; x < w / 2; ++x)
                u[x] = row[2 * x], v[x] = row[2 * x + 1];
        }
        frame_->pts = index;
        frame_->quality = codec_->global_quality;  // the constant scale of quality mode
        if (avcodec_send_frame(codec_, frame_) < 0)
            return E_FAIL;
        return Drain(sink);
    }

    HRESULT Flush(IPictureSink* sink) override {
        if (!codec_ || avcodec_send_frame(codec_, nullptr) < 0)
            return S_OK;
        return Drain(sink);
    }

private:
    HRESULT Drain(IPictureSink* sink) {
        for (;;) {
            int r = avcodec_receive_packet(codec_, packet_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return S_OK;
            if (r < 0)
                return E_FAIL;
            EncodedPicture picture = {packet_->data, ULONG(packet_->size), packet_->pts,
                                      (packet_->flags & AV_PKT_FLAG_KEY) != 0};
            HRESULT hr = sink->Picture(picture);
            av_packet_unref(packet_);
            if (hr != S_OK)
                return hr;
        }
    }

    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    CHeaderBytes headers_;
};

}  // namespace

CEncoderEngine* NewMpeg2Engine() { return new (std::nothrow) CMpeg2Engine(); }

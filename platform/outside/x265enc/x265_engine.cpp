// The H.265 engine over libx265: the codec reads planar 4:2:0, so the interleaved chroma of each
// NV12 picture is split into two planes first. One frame thread and one pool thread, the fastest
// preset and no look-ahead, since a live recording must keep pace with the card.
#include <stdint.h>
#include <string.h>

#include <new>

#include <x265.h>

#include <engine_params.h>

#include "x265_engine.h"

namespace {

// Open must succeed before Headers or Encode can work. Encode splits the chroma and goes through
// Pass, which joins the codec's output into packet_ and hands it to the sink; Flush repeats Pass
// without input until nothing is left.
class CX265Engine : public CEncoderEngine {
public:
    ~CX265Engine() override { Close(); }

    HRESULT Open(const EngineSetup& setup) override {
        Close();
        RateSettings rate;
        HRESULT hr = ReadRateSettings(setup, &rate);
        if (FAILED(hr))
            return hr;
        param_ = x265_param_alloc();
        if (!param_)
            return E_OUTOFMEMORY;
        if (x265_param_default_preset(param_, "ultrafast", "zerolatency") < 0) {
            Close();
            return E_FAIL;
        }
        param_->logLevel = X265_LOG_ERROR;
        param_->frameNumThreads = 1;
        param_->numaPools = "1";
        param_->sourceWidth = setup.width;
        param_->sourceHeight = setup.height;
        param_->internalCsp = X265_CSP_I420;
        // The rate is 10000000 / frameTime, so a frame time of 400000 gives 25 pictures a second.
        param_->fpsNum = 10000000;
        param_->fpsDenom = uint32_t(setup.frameTime);
        param_->keyframeMax = rate.keyInterval;
        param_->bframes = rate.bFrames;
        param_->bRepeatHeaders = 1;
        param_->bAnnexB = 1;
        param_->bOpenGOP = 0;  // every key picture an IDR, so each part of a split file starts clean
        // Mode 3 holds a quality and ignores the bitrates. The other modes aim at the mean
        // bitrate, and modes 0 and 1 also cap it through the maximum and the buffer size.
        if (rate.mode == 3) {
            param_->rc.rateControlMode = X265_RC_CRF;
            param_->rc.rfConstant = rate.quality;
        } else {
            param_->rc.rateControlMode = X265_RC_ABR;
            param_->rc.bitrate = rate.meanKbps;
            if (rate.mode < 2) {
                param_->rc.vbvMaxBitrate = rate.maxKbps;
                param_->rc.vbvBufferSize = rate.bufferKbits;
            }
        }
        size_t chroma = size_t(setup.width / 2) * size_t(setup.height / 2);
        // One block holds both chroma planes: 1920x1080 needs 960 * 540 = 518400 bytes for each,
        // 1036800 together.
        planes_ = new (std::nothrow) BYTE[chroma * 2];
        // Three bytes a pixel is twice the size of the NV12 input, plus 65536 for small pictures:
        // 6286336 bytes at 1920x1080. Pass refuses a picture that exceeds it.
        capacity_ = ULONG(setup.width) * ULONG(setup.height) * 3 + 65536;
        packet_ = new (std::nothrow) BYTE[capacity_];
        picture_ = x265_picture_alloc();
        // Checked together because Close frees whichever of the three were obtained.
        if (!planes_ || !packet_ || !picture_) {
            Close();
            return E_OUTOFMEMORY;
        }
        codec_ = x265_encoder_open(param_);
        if (!codec_) {
            Close();
            return E_INVALIDARG;
        }
        x265_picture_init(param_, picture_);
        width_ = setup.width, height_ = setup.height;
        return S_OK;
    }

    // Also the cleanup for a half-done Open, so each pointer is tested and then cleared, and a
    // second call does nothing. The codec is closed before the parameters it was opened with are
    // freed.
    void Close() override {
        headers_.Clear();
        if (codec_)
            x265_encoder_close(codec_);
        codec_ = nullptr;
        if (picture_)
            x265_picture_free(picture_);
        picture_ = nullptr;
        if (param_)
            x265_param_free(param_);
        param_ = nullptr;
        delete[] planes_;
        planes_ = nullptr;
        delete[] packet_;
        packet_ = nullptr;
    }

    // Asked once per open codec and kept.
    HRESULT Headers(const BYTE** data, ULONG* size) override {
        if (!codec_)
            return E_UNEXPECTED;
        if (headers_.Empty()) {
            x265_nal* nals = nullptr;
            uint32_t count = 0;
            if (x265_encoder_headers(codec_, &nals, &count) < 0)
                return E_FAIL;
            for (uint32_t i = 0; i < count; ++i) {
                // Other units the codec may put among its headers, such as SEI, are left out of
                // the kept bytes.
                if (nals[i].type != NAL_UNIT_VPS && nals[i].type != NAL_UNIT_SPS && nals[i].type != NAL_UNIT_PPS)
                    continue;
                if (!headers_.Add(nals[i].payload, ULONG(nals[i].sizeBytes)))
                    return E_FAIL;
            }
        }
        return headers_.Get(data, size);
    }

    HRESULT Encode(const BYTE* luma, const BYTE* chroma, int stride, LONGLONG index, IPictureSink* sink) override {
        if (!codec_)
            return E_UNEXPECTED;
        const int cw = width_ / 2, ch = height_ / 2;
        BYTE* u = planes_;
        BYTE* v = planes_ + size_t(cw) * ch;
        // Source rows are stride bytes apart and hold U, V, U, V; the split rows are packed at cw
        // bytes. Byte 2 * x goes to U and the one after it to V.
        for (int y = 0; y < ch; ++y) {
            const BYTE* row = chroma + size_t(y) * stride;
            for (int x = 0; x < cw; ++x) {
                u[size_t(y) * cw + x] = row[2 * x];
                v[size_t(y) * cw + x] = row[2 * x + 1];
            }
        }
        // Luma needs no rearranging and is passed in place; the cast is there because the codec's
        // plane pointers are not const.
        picture_->planes[0] = const_cast<BYTE*>(luma);
        picture_->planes[1] = u;
        picture_->planes[2] = v;
        picture_->stride[0] = stride;
        picture_->stride[1] = cw;
        picture_->stride[2] = cw;
        picture_->pts = index;
        picture_->sliceType = X265_TYPE_AUTO;
        return Pass(picture_, sink);
    }

    // A null picture asks the codec for a delayed one. S_OK alone does not tell whether one came
    // out, so got_ ends the loop; any other result, the sink's included, ends it at once.
    HRESULT Flush(IPictureSink* sink) override {
        HRESULT hr = S_OK;
        while (codec_ && (hr = Pass(nullptr, sink)) == S_OK && got_) {
        }
        return hr;
    }

private:
    HRESULT Pass(x265_picture* in, IPictureSink* sink) {
        x265_nal* nals = nullptr;
        uint32_t count = 0;
        x265_picture out;
        x265_picture_init(param_, &out);
        int pictures = x265_encoder_encode(codec_, &nals, &count, in, &out);
        got_ = pictures > 0 && count > 0;
        if (pictures < 0)
            return E_FAIL;
        if (!got_)
            return S_OK;
        ULONG total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // total stays at or below capacity_, so the unsigned subtraction cannot wrap, as a sum
            // of sizes could.
            if (nals[i].sizeBytes > capacity_ - total)
                return E_FAIL;
            // The sink gets one contiguous picture. packet_ is reused, so the bytes hold only
            // until the next Pass or Close.
            memcpy(packet_ + total, nals[i].payload, nals[i].sizeBytes);
            total += nals[i].sizeBytes;
        }
        bool key = out.sliceType == X265_TYPE_IDR || out.sliceType == X265_TYPE_I;
        EncodedPicture picture = {packet_, total, out.pts, key};
        return sink->Picture(picture);
    }

    x265_param* param_ = nullptr;
    x265_encoder* codec_ = nullptr;
    x265_picture* picture_ = nullptr;
    BYTE* planes_ = nullptr;
    BYTE* packet_ = nullptr;
    ULONG capacity_ = 0;
    int width_ = 0, height_ = 0;
    bool got_ = false;
    CHeaderBytes headers_;
};

}  // namespace

CEncoderEngine* NewX265Engine() { return new (std::nothrow) CX265Engine(); }

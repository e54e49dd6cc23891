// The H.264 engine over libx264: NV12 taken as it is, one thread, the fastest preset and no
// look-ahead, since a live recording must keep pace with the card.
#include <stdint.h>
#include <string.h>

#include <new>

extern "C" {
#include <x264.h>
}

#include <engine_params.h>

#include "x264_engine.h"

namespace {

// The profile word names an H.264 profile_idc (ITU-T H.264 A.2): 0 leaves the profile to the
// features the preset uses. The level word is a level_idc (A.3) the stream signals at least: a
// stream that needs more signals what it needs, never a level it breaks; 0 leaves it to the codec.
// Null for a word that names none.
const char* ProfileName(DWORD word) {
    switch (word) {
    case 0: return "";
    case 66: return "baseline";
    case 77: return "main";
    case 100: return "high";
    default: return nullptr;
    }
}

bool KnownLevel(DWORD word) {
    static const DWORD kLevels[] = {0, 9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62};
    for (DWORD level : kLevels)
        if (word == level)
            return true;
    return false;
}

class CX264Engine : public CEncoderEngine {
public:
    ~CX264Engine() override { Close(); }

    HRESULT Open(const EngineSetup& setup) override {
        Close();
        RateSettings rate;
        HRESULT hr = ReadRateSettings(setup, &rate);
        if (FAILED(hr))
            return hr;
        x264_param_t p;
        if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0)
            return E_FAIL;
        p.i_log_level = X264_LOG_ERROR;
        p.i_threads = 1;
        p.i_width = setup.width;
        p.i_height = setup.height;
        p.i_csp = X264_CSP_NV12;
        p.b_vfr_input = 0;
        p.i_fps_num = 10000000;
        p.i_fps_den = uint32_t(setup.frameTime);
        p.i_timebase_num = uint32_t(setup.frameTime);
        p.i_timebase_den = 10000000;
        p.i_keyint_max = rate.keyInterval;
        p.i_bframe = rate.bFrames;
        p.b_repeat_headers = 1;
        p.b_annexb = setup.lengthPrefixed ? 0 : 1;
        if (rate.mode == 3) {
            p.rc.i_rc_method = X264_RC_CRF;
            p.rc.f_rf_constant = rate.quality;
        } else {
            p.rc.i_rc_method = X264_RC_ABR;
            p.rc.i_bitrate = rate.meanKbps;
            if (rate.mode < 2) {
                p.rc.i_vbv_max_bitrate = rate.maxKbps;
                p.rc.i_vbv_buffer_size = rate.bufferKbits;
            }
        }
        const char* profile = ProfileName(setup.params.value[9]);
        const DWORD level = setup.params.value[10];
        if (!profile || !KnownLevel(level))
            return E_INVALIDARG;
        if (profile[0] && x264_param_apply_profile(&p, profile) < 0)
            return E_INVALIDARG;
        codec_ = x264_encoder_open(&p);
        if (codec_ && level) {
            x264_param_t chosen;
            x264_encoder_parameters(codec_, &chosen);
            if (int(level) > chosen.i_level_idc) {
                x264_encoder_close(codec_);
                p.i_level_idc = int(level);
                codec_ = x264_encoder_open(&p);
            }
        }
        if (!codec_)
            return E_INVALIDARG;
        x264_picture_init(&picture_);
        picture_.img.i_csp = X264_CSP_NV12;
        picture_.img.i_plane = 2;
        return S_OK;
    }

    void Close() override {
        headers_.Clear();
        if (codec_)
            x264_encoder_close(codec_);
        codec_ = nullptr;
    }

    // Asked once per open codec and kept.
    HRESULT Headers(const BYTE** data, ULONG* size) override {
        if (!codec_)
            return E_UNEXPECTED;
        if (headers_.Empty()) {
            x264_nal_t* nals = nullptr;
            int count = 0;
            if (x264_encoder_headers(codec_, &nals, &count) < 0)
                return E_FAIL;
            for (int i = 0; i < count; ++i) {
                if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS)
                    continue;
                if (!headers_.Add(nals[i].p_payload, ULONG(nals[i].i_payload)))
                    return E_FAIL;
            }
        }
        return headers_.Get(data, size);
    }

    HRESULT Encode(const BYTE* luma, const BYTE* chroma, int stride, LONGLONG index, IPictureSink* sink) override {
        if (!codec_)
            return E_UNEXPECTED;
        picture_.img.plane[0] = const_cast<BYTE*>(luma);
        picture_.img.plane[1] = const_cast<BYTE*>(chroma);
        picture_.img.i_stride[0] = stride;
        picture_.img.i_stride[1] = stride;
        picture_.i_pts = index;
        picture_.i_type = X264_TYPE_AUTO;
        return Pass(&picture_, sink);
    }

    HRESULT Flush(IPictureSink* sink) override {
        while (codec_ && x264_encoder_delayed_frames(codec_) > 0) {
            HRESULT hr = Pass(nullptr, sink);
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    }

private:
    // The NAL units of one picture lie one after another in the codec's buffer.
    HRESULT Pass(x264_picture_t* in, IPictureSink* sink) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        int bytes = x264_encoder_encode(codec_, &nals, &count, in, &out);
        if (bytes < 0)
            return E_FAIL;
        if (bytes == 0 || count == 0)
            return S_OK;
        EncodedPicture picture = {nals[0].p_payload, ULONG(bytes), out.i_pts, out.b_keyframe != 0};
        return sink->Picture(picture);
    }

    x264_t* codec_ = nullptr;
    x264_picture_t picture_;
    CHeaderBytes headers_;
};

}  // namespace

CEncoderEngine* NewX264Engine() { return new (std::nothrow) CX264Engine(); }

#pragma once
// A generated video source for real graphs: colour bars with the frame number in binary cells,
// in YUY2, RGB24, RGB32 or AYUV, described by VIDEOINFOHEADER or VIDEOINFOHEADER2 (with the
// interlace bits a capture pin sets for one field per sample). The pin offers its formats in the
// order given and fills with the one connected; frame n is stamped [n, n + 1) x frameTime. Paced,
// it is live, as a capture pin: nothing while paused (GetState answers VFW_S_CANT_CUE), and each
// frame handed over when the running graph's clock reaches its start. Otherwise it pushes as fast
// as the graph takes them, from pause on. Include with the base classes (strmbase) linked.
//
//   wp::test::VideoFormat f;                       // YUY2 1920 x 1080 at 333667
//   auto* src = new wp::test::VideoSource({f}, 30);
//   std::vector<BYTE> frame7 = wp::test::BarsFrame(f, 7);   // what sample 7 carries
#include <streams.h>
#include <dvdmedia.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace wp::test {

// {5C7A2E19-8D43-4B6F-9E21-A3F4D8C06B57}
DEFINE_GUID(CLSID_GeneratedVideoSource, 0x5C7A2E19, 0x8D43, 0x4B6F, 0x9E, 0x21, 0xA3, 0xF4, 0xD8, 0xC0, 0x6B, 0x57);

struct VideoFormat {
    const GUID* subtype = &MEDIASUBTYPE_YUY2;  // YUY2, RGB24, RGB32 or AYUV
    int width = 1920;
    int height = 1080;  // the picture of one sample (one field when interlace says so)
    REFERENCE_TIME frameTime = 333667;
    bool videoInfo2 = false;
    DWORD interlace = 0;  // dwInterlaceFlags of VIDEOINFOHEADER2
};

// One field per sample, as a capture pin of interlaced video describes it.
constexpr DWORD kSingleFieldInterlace = AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample;

inline int BitsOf(const VideoFormat& f) {
    return *f.subtype == MEDIASUBTYPE_YUY2 ? 16 : *f.subtype == MEDIASUBTYPE_RGB24 ? 24 : 32;
}
inline int StrideOf(const VideoFormat& f) { return (f.width * BitsOf(f) / 8 + 3) & ~3; }
inline DWORD ImageBytesOf(const VideoFormat& f) { return (DWORD)StrideOf(f) * (DWORD)f.height; }

inline CMediaType VideoType(const VideoFormat& f) {
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = sizeof(bmi);
    bmi.biWidth = f.width;
    bmi.biHeight = f.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = (WORD)BitsOf(f);
    bmi.biCompression = *f.subtype == MEDIASUBTYPE_YUY2   ? MAKEFOURCC('Y', 'U', 'Y', '2')
                        : *f.subtype == MEDIASUBTYPE_AYUV ? MAKEFOURCC('A', 'Y', 'U', 'V')
                                                          : BI_RGB;
    bmi.biSizeImage = ImageBytesOf(f);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(f.subtype);
    if (f.videoInfo2) {
        VIDEOINFOHEADER2 v = {};
        v.AvgTimePerFrame = f.frameTime;
        v.dwInterlaceFlags = f.interlace;
        v.dwPictAspectRatioX = 16;
        v.dwPictAspectRatioY = 9;
        v.bmiHeader = bmi;
        mt.SetFormatType(&FORMAT_VideoInfo2);
        mt.SetFormat((BYTE*)&v, sizeof(v));
    } else {
        VIDEOINFOHEADER v = {};
        v.AvgTimePerFrame = f.frameTime;
        v.bmiHeader = bmi;
        mt.SetFormatType(&FORMAT_VideoInfo);
        mt.SetFormat((BYTE*)&v, sizeof(v));
    }
    mt.SetSampleSize(bmi.biSizeImage);
    mt.SetTemporalCompression(FALSE);
    return mt;
}

// The eight 75 % bars (white, yellow, cyan, green, magenta, red, blue, black) over the top
// seven eighths, and below them the frame number in 16 cells, least significant bit on the
// left, white for 1. RGB rows are stored bottom-up as a positive biHeight says; the YUV values
// are the bars' ITU-R BT.601 limited-range samples.
inline void BarRgb(int bar, BYTE* r, BYTE* g, BYTE* b) {
    static const BYTE rgb[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                   {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
    *r = rgb[bar][0];
    *g = rgb[bar][1];
    *b = rgb[bar][2];
}
inline void RgbToYuv601(int r, int g, int b, BYTE* y, BYTE* u, BYTE* v) {
    auto clip = [](double x) { return (BYTE)std::min(255.0, std::max(0.0, x + 0.5)); };
    const double yf = 0.299 * r + 0.587 * g + 0.114 * b;
    *y = clip(16 + yf * 219 / 255);
    *u = clip(128 + (b - yf) / 1.772 * 224 / 255);
    *v = clip(128 + (r - yf) / 1.402 * 224 / 255);
}

inline int CounterTop(const VideoFormat& f) { return f.height - f.height / 8; }
inline bool BottomUp(const VideoFormat& f) {
    return *f.subtype != MEDIASUBTYPE_YUY2 && *f.subtype != MEDIASUBTYPE_AYUV;
}

// Picture rows [firstRow, f.height) of frame n.
inline void DrawBarsFrame(const VideoFormat& f, long n, BYTE* out, int firstRow = 0) {
    const int stride = StrideOf(f), bits = BitsOf(f);
    const int counterTop = CounterTop(f);
    const bool yuy2 = *f.subtype == MEDIASUBTYPE_YUY2, ayuv = *f.subtype == MEDIASUBTYPE_AYUV;
    const bool bottomUp = BottomUp(f);
    for (int y = firstRow; y < f.height; ++y) {
        BYTE* row = out + (size_t)(bottomUp ? f.height - 1 - y : y) * stride;
        memset(row, 0, (size_t)stride);
        for (int x = 0; x < f.width; ++x) {
            BYTE r, g, b;
            if (y < counterTop) {
                BarRgb(x * 8 / f.width, &r, &g, &b);
            } else {
                const bool one = (n >> (x * 16 / f.width)) & 1;
                r = g = b = one ? 255 : 0;
            }
            BYTE yy, u, v;
            RgbToYuv601(r, g, b, &yy, &u, &v);
            if (yuy2) {
                row[x * 2] = yy;
                row[x * 2 + 1] = (x & 1) ? v : u;
            } else if (ayuv) {
                BYTE* p = row + x * 4;
                p[0] = v;
                p[1] = u;
                p[2] = yy;
                p[3] = 0xFF;
            } else {
                BYTE* p = row + x * bits / 8;
                p[0] = b;
                p[1] = g;
                p[2] = r;
            }
        }
    }
}

inline std::vector<BYTE> BarsFrame(const VideoFormat& f, long n) {
    std::vector<BYTE> frame(ImageBytesOf(f));
    DrawBarsFrame(f, n, frame.data());
    return frame;
}

// The frame number the cells of a picture of the format carry, read from the middle row of the
// counter band; -1 when a cell is neither black nor white.
inline long CounterOf(const VideoFormat& f, const BYTE* picture) {
    const bool yuy2 = *f.subtype == MEDIASUBTYPE_YUY2, ayuv = *f.subtype == MEDIASUBTYPE_AYUV;
    const int y = f.height - f.height / 16;
    const BYTE* row = picture + (size_t)(BottomUp(f) ? f.height - 1 - y : y) * StrideOf(f);
    long n = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int x = (2 * bit + 1) * f.width / 32;
        const BYTE level = yuy2 ? row[x * 2] : ayuv ? row[x * 4 + 2] : row[x * BitsOf(f) / 8 + 1];
        if (level > 180)
            n |= 1L << bit;
        else if (level > 60)
            return -1;
    }
    return n;
}

class VideoSource : public CSource {
public:
    // `frames` samples, then end of stream; the first format is the one offered first.
    VideoSource(std::vector<VideoFormat> formats, long frames, bool paced = false, long buffers = 4)
        : CSource(NAME("Generated video source"), NULL, CLSID_GeneratedVideoSource) {
        HRESULT hr = S_OK;
        new Pin(this, &hr, std::move(formats), frames, paced, buffers);
        paced_ = paced;
    }
    STDMETHODIMP GetState(DWORD timeout_ms, FILTER_STATE* state) override {
        HRESULT hr = CSource::GetState(timeout_ms, state);
        return SUCCEEDED(hr) && paced_ && *state == State_Paused ? VFW_S_CANT_CUE : hr;
    }

private:
    bool paced_ = false;

    class Pin : public CSourceStream {
    public:
        Pin(VideoSource* f, HRESULT* phr, std::vector<VideoFormat> formats, long frames, bool paced, long buffers)
            : CSourceStream(NAME("Generated video pin"), phr, f, (LPCWSTR)u"Video"),
              source_(f),
              formats_(std::move(formats)),
              frames_(frames),
              paced_(paced),
              buffers_(buffers) {
            if (!formats_.empty())
                current_ = formats_[0];
        }
        HRESULT GetMediaType(int position, CMediaType* mt) override {
            if (position < 0)
                return E_INVALIDARG;
            if (position >= (int)formats_.size())
                return VFW_S_NO_MORE_ITEMS;
            *mt = VideoType(formats_[(size_t)position]);
            return S_OK;
        }
        HRESULT CheckMediaType(const CMediaType* mt) override {
            for (const VideoFormat& f : formats_)
                if (*mt == VideoType(f))
                    return S_OK;
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT SetMediaType(const CMediaType* mt) override {
            for (const VideoFormat& f : formats_)
                if (*mt == VideoType(f))
                    current_ = f;
            return CSourceStream::SetMediaType(mt);
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* request) override {
            ALLOCATOR_PROPERTIES want = *request, got = {};
            want.cBuffers = std::max(want.cBuffers, buffers_);
            want.cbBuffer = std::max(want.cbBuffer, (long)ImageBytesOf(current_));
            want.cbAlign = want.cbAlign ? want.cbAlign : 1;
            HRESULT hr = a->SetProperties(&want, &got);
            if (FAILED(hr))
                return hr;
            return got.cbBuffer >= (long)ImageBytesOf(current_) ? S_OK : E_FAIL;
        }
        HRESULT OnThreadCreate() override {
            next_ = 0;
            // The bars are drawn once; each frame then only gets its counter band.
            picture_ = BarsFrame(current_, 0);
            return S_OK;
        }
        HRESULT FillBuffer(IMediaSample* s) override {
            if (next_ >= frames_)
                return S_FALSE;
            const DWORD bytes = ImageBytesOf(current_);
            BYTE* p = NULL;
            if (FAILED(s->GetPointer(&p)) || s->GetSize() < (long)bytes)
                return E_FAIL;
            DrawBarsFrame(current_, next_, picture_.data(), CounterTop(current_));
            memcpy(p, picture_.data(), bytes);
            s->SetActualDataLength((long)bytes);
            REFERENCE_TIME a = next_ * current_.frameTime, b = a + current_.frameTime;
            s->SetTime(&a, &b);
            s->SetSyncPoint(TRUE);
            s->SetDiscontinuity(next_ == 0);
            ++next_;
            if (paced_)
                WaitUntil(a);
            return S_OK;
        }

    private:
        // Until the stream time reaches `start`, or a request (pause, stop) comes in.
        void WaitUntil(REFERENCE_TIME start) {
            for (;;) {
                IReferenceClock* clock = source_->m_pClock;
                if (!clock)
                    return;
                DWORD wait_ms = 5;
                if (source_->m_State == State_Running) {
                    REFERENCE_TIME now = 0;
                    clock->GetTime(&now);
                    const REFERENCE_TIME left = source_->m_tStart + start - now;
                    if (left <= 0)
                        return;
                    wait_ms = (DWORD)std::min<REFERENCE_TIME>(left / 10000 + 1, 10);
                }
                if (WaitForSingleObject(GetRequestHandle(), wait_ms) == WAIT_OBJECT_0)
                    return;
            }
        }

        VideoSource* source_;
        std::vector<VideoFormat> formats_;
        VideoFormat current_;
        long frames_;
        bool paced_;
        long buffers_;
        long next_ = 0;
        std::vector<BYTE> picture_;
    };
};

}  // namespace wp::test

// "Orla Deft OSD" in a real graph: captions pushed into the registered filter, Stream1 mixed by
// the platform's renderers as their second stream over a video stream, the mixed image read back.
#include <gtest/gtest.h>
#include <streams.h>

#include <evr.h>
#include <vmr9.h>

#include <OrlaFilters.h>
#include <graph_testing.h>
#include <golden_image.h>
#include <push_source.h>
#include <video_source.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "caption_test_util.h"

namespace {

const LONG kW = 1280, kH = 720;
const DWORD kVideo = 0x204080;  // a colour neither the text nor the box has

CMediaType Rgb32Video() {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    ZeroMemory(v, sizeof *v);
    v->AvgTimePerFrame = 333667;
    v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v->bmiHeader.biWidth = kW;
    v->bmiHeader.biHeight = kH;
    v->bmiHeader.biPlanes = 1;
    v->bmiHeader.biBitCount = 32;
    v->bmiHeader.biCompression = BI_RGB;
    v->bmiHeader.biSizeImage = kW * kH * 4;
    mt.SetSampleSize(kW * kH * 4);
    mt.SetTemporalCompression(FALSE);
    return mt;
}

// Field-1 captions of "HI" on the bottom row in each of the styles that put text on screen.
struct CaptionCase {
    const char* name;
    std::vector<std::pair<BYTE, BYTE>> before, after;  // control pairs around the text
};

const CaptionCase kCaptions[] = {
    {"PaintOn", {{0x14, 0x20}, {0x14, 0x29}, {0x14, 0x70}}, {}},  // RCL, RDC, PAC row 15
    {"PopOn", {{0x14, 0x20}, {0x14, 0x70}}, {{0x14, 0x2F}}},      // RCL, PAC, text, EOC
    {"RollUp", {{0x14, 0x25}, {0x14, 0x2D}, {0x14, 0x70}}, {}},   // RU2, CR, PAC
};

std::vector<BYTE> Caption(const CaptionCase& c) {
    std::vector<BYTE> b;
    for (const auto& pr : c.before) {
        const auto one = ostrel_test::Field1Constructs({pr});
        b.insert(b.end(), one.begin(), one.end());
    }
    const auto text = ostrel_test::Field1TextConstructs("HI");
    b.insert(b.end(), text.begin(), text.end());
    for (const auto& pr : c.after) {
        const auto one = ostrel_test::Field1Constructs({pr});
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

// The caption payload, then null pairs at the field rate as a live caption stream sends them,
// until the test lets the stream end. The OSD switches Stream1 on at the first sample it gets
// while running, and the source already pushes while the graph pauses on its way to running.
struct CaptionSource {
    HANDLE release = CreateEventA(NULL, TRUE, FALSE, NULL);
    wp::test::PushSource* filter = nullptr;
    explicit CaptionSource(const CaptionCase& c) {
        CMediaType mt;
        mt.SetType(&MEDIATYPE_AUXLine21Data);
        mt.SetSubtype(&MEDIASUBTYPE_Line21_BytePair);
        mt.SetFormatType(&FORMAT_None);
        const std::vector<BYTE> caption = Caption(c), padding = ostrel_test::Field1Constructs({{0x80, 0x80}});
        auto sent = std::make_shared<long>(0);
        HANDLE done = release;
        filter = new wp::test::PushSource(
            mt, ULONG(caption.size()),
            [caption, padding, sent, done](IMediaSample* s) -> HRESULT {
                const long n = (*sent)++;
                if (n > 0 && WaitForSingleObject(done, 16) == WAIT_OBJECT_0)
                    return S_FALSE;
                const std::vector<BYTE>& payload = n == 0 ? caption : padding;
                BYTE* p = nullptr;
                s->GetPointer(&p);
                memcpy(p, payload.data(), payload.size());
                s->SetActualDataLength(long(payload.size()));
                REFERENCE_TIME a = n * 166833, b = a + 166833;
                s->SetTime(&a, &b);
                return S_OK;
            },
            [sent]() -> HRESULT {
                *sent = 0;
                return S_OK;
            },
            2);
        filter->AddRef();
    }
    ~CaptionSource() {
        filter->Release();
        CloseHandle(release);
    }
};

// What the mixed picture shows: white text pixels, the box's pixels (darker than the video) and
// pixels of the video, counted, with the rows where anything other than the video shows.
struct Picture {
    long white = 0, box = 0, video = 0, other = 0;
    LONG firstCaptionRow = kH, lastCaptionRow = -1;
};

// The renderer's current image as a header followed by its pixels; empty when it has none.
using ImageReader = std::vector<BYTE> (*)(IBaseFilter*);

std::vector<BYTE> BasicVideoImage(IBaseFilter* f) {
    std::vector<BYTE> dib;
    IBasicVideo* bv = nullptr;
    if (FAILED(f->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&bv))))
        return dib;
    long size = 0;
    if (bv->GetCurrentImage(&size, NULL) == S_OK && size > long(sizeof(BITMAPINFOHEADER))) {
        dib.resize(size_t(size));
        if (bv->GetCurrentImage(&size, reinterpret_cast<long*>(dib.data())) != S_OK)
            dib.clear();
    }
    return dib;
}

using wp::test::DisplayControlImage;

bool ReadPicture(ImageReader image, IBaseFilter* renderer, Picture* out) {
    const std::vector<BYTE> dib = image(renderer);
    const long size = long(dib.size());
    if (dib.size() < sizeof(BITMAPINFOHEADER))
        return false;
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    const LONG height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    if (h->biBitCount != 32 || h->biWidth != kW || height != kH || size_t(size) < sizeof *h + size_t(kW) * kH * 4)
        return false;
    const DWORD* bits = reinterpret_cast<const DWORD*>(dib.data() + h->biSize);
    Picture p;
    for (LONG y = 0; y < kH; ++y) {
        const LONG row = h->biHeight < 0 ? y : kH - 1 - y;  // picture row y, top first
        for (LONG x = 0; x < kW; ++x) {
            const DWORD c = bits[row * kW + x] & 0xFFFFFF;
            if (c == kVideo) {
                ++p.video;
                continue;
            }
            const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            if (c == 0xFFFFFF)
                ++p.white;
            else if (r <= 0x20 && g <= 0x40 && b <= 0x80)
                ++p.box;
            else
                ++p.other;
            p.firstCaptionRow = std::min(p.firstCaptionRow, y);
            p.lastCaptionRow = std::max(p.lastCaptionRow, y);
        }
    }
    *out = p;
    return true;
}

struct RendererCase {
    const char* name;
    const CLSID* clsid;
    HRESULT (*setStreams)(IBaseFilter*, DWORD);
    ImageReader image;
    // The alpha Stream1 has before Run (negative: left alone; the renderer has no stream alpha
    // when the getter is null) and the alpha it must have once running.
    float alphaBefore;
    HRESULT (*getAlpha)(IBaseFilter*, float*);
    HRESULT (*setAlpha)(IBaseFilter*, float);
};

template <class Config>
HRESULT SetStreams(IBaseFilter* f, DWORD n) {
    Config* c = nullptr;
    HRESULT hr = f->QueryInterface(__uuidof(Config), reinterpret_cast<void**>(&c));
    if (FAILED(hr))
        return hr;
    hr = c->SetNumberOfStreams(n);
    c->Release();
    return hr;
}

template <class Mixer>
HRESULT GetAlpha(IBaseFilter* f, float* a) {
    Mixer* m = nullptr;
    HRESULT hr = f->QueryInterface(__uuidof(Mixer), reinterpret_cast<void**>(&m));
    if (FAILED(hr))
        return hr;
    hr = m->GetAlpha(1, a);
    m->Release();
    return hr;
}

template <class Mixer>
HRESULT SetAlpha(IBaseFilter* f, float a) {
    Mixer* m = nullptr;
    HRESULT hr = f->QueryInterface(__uuidof(Mixer), reinterpret_cast<void**>(&m));
    if (FAILED(hr))
        return hr;
    hr = m->SetAlpha(1, a);
    m->Release();
    return hr;
}

// The OSD sets Stream1's alpha through IVMRMixerControl, which the VMR-7 serves: a lower alpha
// set there beforehand shows the OSD's own call. The VMR-9 serves IVMRMixerControl9 only, so it
// keeps its default of 1.0. The EVR has no per-stream alpha.
const RendererCase kRenderers[] = {
    {"Vmr9", &CLSID_VideoMixingRenderer9, SetStreams<IVMRFilterConfig9>, BasicVideoImage, -1.0f,
     GetAlpha<IVMRMixerControl9>, SetAlpha<IVMRMixerControl9>},
    {"Evr", &CLSID_EnhancedVideoRenderer, SetStreams<IEVRFilterConfig>, DisplayControlImage, -1.0f, nullptr, nullptr},
    {"Vmr7", &CLSID_VideoMixingRenderer, SetStreams<IVMRFilterConfig>, BasicVideoImage, 0.5f,
     GetAlpha<IVMRMixerControl>, SetAlpha<IVMRMixerControl>},
};

class OsdGraph : public ::testing::TestWithParam<std::tuple<RendererCase, CaptionCase>> {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("Ostrel.dll"));
    }
    void TearDown() override { CoUninitialize(); }
};

HRESULT Connect(IGraphBuilder* g, IPin* out, IPin* in, const AM_MEDIA_TYPE* mt = NULL) {
    HRESULT hr = out && in ? g->ConnectDirect(out, in, mt) : E_POINTER;
    if (out)
        out->Release();
    if (in)
        in->Release();
    return hr;
}

// The ARGB32 type Stream1 offers: the layout the renderers mix with per-pixel alpha.
bool Argb32Of(IPin* pin, CMediaType* mt) {
    IEnumMediaTypes* e = nullptr;
    if (FAILED(pin->EnumMediaTypes(&e)))
        return false;
    bool found = false;
    AM_MEDIA_TYPE* t = nullptr;
    while (!found && e->Next(1, &t, NULL) == S_OK) {
        if (t->subtype == MEDIASUBTYPE_ARGB32 && t->formattype == FORMAT_VideoInfo) {
            *mt = *t;
            found = true;
        }
        DeleteMediaType(t);
    }
    e->Release();
    return found;
}

// The graph of these tests: a video source into the renderer's input 0, captions into the OSD,
// the OSD's Stream1 as ARGB32 into input 1, no clock (every sample shown as it comes), running.
struct MixGraph {
    IGraphBuilder* graph = nullptr;
    IBaseFilter *osd = nullptr, *renderer = nullptr;
    IMediaControl* mc = nullptr;
    IMediaEvent* events = nullptr;
    OAEVENT handle = 0;

    ~MixGraph() {
        if (mc)
            mc->Stop();
        for (IUnknown* u : {(IUnknown*)events, (IUnknown*)mc, (IUnknown*)graph, (IUnknown*)osd, (IUnknown*)renderer})
            if (u)
                u->Release();
    }

    // `prepare` runs on the renderer once everything is connected, before Run.
    ::testing::AssertionResult Build(const CLSID& clsid, HRESULT (*setStreams)(IBaseFilter*, DWORD), IBaseFilter* video,
                                     IBaseFilter* captions,
                                     const std::function<HRESULT(IBaseFilter*)>& prepare = nullptr) {
#define WP_MIX_STEP(call)                                                                                         \
    do {                                                                                                          \
        const HRESULT hr_ = (call);                                                                               \
        if (FAILED(hr_))                                                                                          \
            return ::testing::AssertionFailure() << #call << " failed with 0x" << std::hex << (unsigned long)hr_; \
    } while (0)
        WP_MIX_STEP(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
        WP_MIX_STEP(CoCreateInstance(CLSID_OsdFilter, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&osd));
        WP_MIX_STEP(CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&renderer));
        WP_MIX_STEP(setStreams(renderer, 2));
        WP_MIX_STEP(graph->AddFilter(video, u"Video"));
        WP_MIX_STEP(graph->AddFilter(captions, u"Captions"));
        WP_MIX_STEP(graph->AddFilter(osd, u"Orla Deft OSD"));
        WP_MIX_STEP(graph->AddFilter(renderer, u"Renderer"));
        WP_MIX_STEP(Connect(graph, wp::test::PinOf(video, PINDIR_OUTPUT), wp::test::PinOf(renderer, PINDIR_INPUT, 0)));
        WP_MIX_STEP(Connect(graph, wp::test::PinOf(captions, PINDIR_OUTPUT), wp::test::PinOf(osd, PINDIR_INPUT)));
        IPin* stream1 = nullptr;
        WP_MIX_STEP(osd->FindPin((LPCWSTR)u"Stream1 (Out)", &stream1));
        CMediaType argb;
        if (!Argb32Of(stream1, &argb)) {
            stream1->Release();
            return ::testing::AssertionFailure() << "Stream1 offers no ARGB32 type";
        }
        WP_MIX_STEP(Connect(graph, stream1, wp::test::PinOf(renderer, PINDIR_INPUT, 1), &argb));
        if (prepare)
            WP_MIX_STEP(prepare(renderer));
        IMediaFilter* mf = nullptr;
        WP_MIX_STEP(graph->QueryInterface(IID_IMediaFilter, (void**)&mf));
        mf->SetSyncSource(NULL);
        mf->Release();
        WP_MIX_STEP(graph->QueryInterface(IID_IMediaControl, (void**)&mc));
        WP_MIX_STEP(graph->QueryInterface(IID_IMediaEvent, (void**)&events));
        WP_MIX_STEP(events->GetEventHandle(&handle));
        WP_MIX_STEP(mc->Run());
#undef WP_MIX_STEP
        return ::testing::AssertionSuccess();
    }
    // Waits for a graph event or a tick.
    void Pause16() { WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 16); }
};

TEST_P(OsdGraph, CaptionIsMixedOverTheVideoAsWhiteTextOnItsBox) {
    const RendererCase& c = std::get<0>(GetParam());
    std::vector<BYTE> frame(size_t(kW) * kH * 4);
    for (size_t i = 0; i < frame.size(); i += 4) {
        const DWORD px = kVideo;
        memcpy(&frame[i], &px, 4);
    }
    // One frame of video: the renderer keeps it as the picture the caption is mixed over.
    wp::test::PushSource* video = wp::test::NewFramePushSource(Rgb32Video(), {frame}, 1, 333667);
    video->AddRef();
    CaptionSource captions(std::get<1>(GetParam()));
    MixGraph g;
    std::function<HRESULT(IBaseFilter*)> prepare;
    if (c.alphaBefore >= 0)
        prepare = [&c](IBaseFilter* r) { return c.setAlpha(r, c.alphaBefore); };
    ASSERT_TRUE(g.Build(*c.clsid, c.setStreams, video, captions.filter, prepare));
    IBaseFilter* renderer = g.renderer;
    IMediaControl* mc = g.mc;

    if (c.getAlpha) {
        float alpha = 0;
        EXPECT_EQ(S_OK, c.getAlpha(renderer, &alpha));
        EXPECT_EQ(1.0f, alpha);
    }

    // The OSD delivers from its own thread at its ticks, and a loaded host may mix the caption
    // before the video frame has come: the picture is read until both show, each look after a
    // graph event or a tick, within a generous limit.
    Picture pic;
    const DWORD begin = GetTickCount();
    bool shown = false, read = false;
    while (!shown && GetTickCount() - begin < 60000) {
        read = ReadPicture(c.image, renderer, &pic);
        shown = read && pic.white > 0 && pic.box > 0 && pic.video > kW * kH / 2;
        if (!shown)
            g.Pause16();
    }
    ASSERT_TRUE(shown) << "image read " << read << ", white " << pic.white << ", box " << pic.box << ", video "
                       << pic.video;
    // Two characters of 27-pixel text on their box, within one caption row of 31 pixels, in the
    // lower part of the picture where the caption rows are; the video everywhere else.
    EXPECT_GT(pic.white, 50);
    EXPECT_GT(pic.firstCaptionRow, kH / 2) << "the caption row is drawn upside down at the top";
    EXPECT_GT(pic.box, 2 * 13 * 31 - pic.white);
    EXPECT_LE(pic.lastCaptionRow - pic.firstCaptionRow, 31 + 2);
    EXPECT_GT(pic.video, kW * kH - 31 * kW);

    // Stream1 is on while captions come in and off once paused.
    IPin* in1 = wp::test::PinOf(renderer, PINDIR_INPUT, 1);
    ASSERT_NE(nullptr, in1);
    IVMRVideoStreamControl9* sc9 = nullptr;
    IVMRVideoStreamControl* sc7 = nullptr;
    in1->QueryInterface(IID_IVMRVideoStreamControl9, (void**)&sc9);
    in1->QueryInterface(IID_IVMRVideoStreamControl, (void**)&sc7);
    auto active = [&]() -> BOOL {
        BOOL on = -1;
        if (sc9)
            sc9->GetStreamActiveState(&on);
        else if (sc7)
            sc7->GetStreamActiveState(&on);
        return on;
    };
    if (sc9 || sc7) {
        EXPECT_EQ(TRUE, active());
        ASSERT_TRUE(SUCCEEDED(mc->Pause()));
        EXPECT_EQ(FALSE, active());
    }
    for (IUnknown* u : {(IUnknown*)sc9, (IUnknown*)sc7, (IUnknown*)in1})
        if (u)
            u->Release();

    SetEvent(captions.release);
    mc->Stop();
    video->Release();
}

// The renderer's picture as a bitmap the golden comparison reads.
HBITMAP BitmapOf(const std::vector<BYTE>& dib) {
    if (dib.size() < sizeof(BITMAPINFOHEADER))
        return nullptr;
    BITMAPINFO bi = {};
    bi.bmiHeader = *reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    const LONG h = bi.bmiHeader.biHeight < 0 ? -bi.bmiHeader.biHeight : bi.bmiHeader.biHeight;
    const size_t bytes = size_t(bi.bmiHeader.biWidth) * h * 4;
    if (bi.bmiHeader.biBitCount != 32 || dib.size() < bi.bmiHeader.biSize + bytes)
        return nullptr;
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(NULL, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    if (bmp)
        memcpy(bits, dib.data() + reinterpret_cast<const BITMAPINFOHEADER*>(dib.data())->biSize, bytes);
    return bmp;
}

// The generated 1280x720 YUY2 bars into a windowless VMR-9 beside the OSD's Stream1, a pop-on
// caption pushed: the mixed picture, a translucent box with white text over the bars, is the
// golden one (antialiased text may differ a little between FreeType builds).
TEST(OsdGraphGolden, PopOnOverGeneratedBarsThroughTheVmr9) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
    ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    ASSERT_EQ(S_OK, wp::test::RegisterModule("Ostrel.dll"));
    wp::test::VideoFormat f;
    f.width = kW;
    f.height = kH;
    auto* video = new wp::test::VideoSource({f}, 1);
    video->AddRef();
    CaptionSource captions(kCaptions[1]);
    {
        MixGraph g;
        ASSERT_TRUE(g.Build(CLSID_VideoMixingRenderer9, SetStreams<IVMRFilterConfig9>, video, captions.filter));
        // Read until the caption shows over the bars: white text pixels inside the lower half, and
        // the bars above it (a loaded host may mix the caption before the video frame has come).
        std::vector<BYTE> dib;
        bool shown = false;
        const DWORD begin = GetTickCount();
        while (!shown && GetTickCount() - begin < 60000) {
            dib = BasicVideoImage(g.renderer);
            if (dib.size() >= sizeof(BITMAPINFOHEADER) + size_t(kW) * kH * 4) {
                const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
                const DWORD* px = reinterpret_cast<const DWORD*>(dib.data() + h->biSize);
                long white = 0, bars = 0;
                for (LONG y = 0; y < kH * 7 / 8; ++y) {
                    const LONG row = h->biHeight < 0 ? y : kH - 1 - y;
                    for (LONG x = 0; x < kW; ++x) {
                        const DWORD rgb = px[row * kW + x] & 0xFFFFFF;
                        if (y < kH / 2)
                            bars += rgb != 0;
                        else
                            white += rgb == 0xFFFFFF;
                    }
                }
                shown = white > 50 && bars > kW * kH / 4;
            }
            if (!shown)
                g.Pause16();
        }
        ASSERT_TRUE(shown);
        HBITMAP bmp = BitmapOf(dib);
        ASSERT_NE(nullptr, bmp);
        EXPECT_TRUE(wp::test::MatchesGolden(bmp, "osd_vmr9_popon_over_bars", 8));
        DeleteObject(bmp);
        SetEvent(captions.release);
    }
    video->Release();
    CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(Renderers, OsdGraph,
                         ::testing::Combine(::testing::ValuesIn(kRenderers), ::testing::ValuesIn(kCaptions)),
                         [](const ::testing::TestParamInfo<std::tuple<RendererCase, CaptionCase>>& i) {
                             return std::string(std::get<0>(i.param).name) + std::get<1>(i.param).name;
                         });

}  // namespace

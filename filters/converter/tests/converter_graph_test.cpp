// The registered stream manager in real graphs of the platform's stock filters, set as the
// capture library sets it: a generated bars-and-counter source -> "Stream Manager(V)", output 0
// into a video renderer, output 1 (queued, the record branch) into the AVI mux and the file
// writer. ffprobe and ffmpeg read the files back: the stream's fourcc, frame count and duration,
// the stored frames against the engine's own conversion of the same picture, RGB decoded upright.
#include <gtest/gtest.h>
#include <streams.h>

#include <dvdmedia.h>
#include <evr.h>
#include <mfidl.h>
#include <vmr9.h>

#include <sim/debugout.h>
#include <sim/machine.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <OrlaFilters.h>
#include <filter_harness.h>
#include <graph_testing.h>
#include <null_renderer.h>
#include <push_source.h>
#include <video_source.h>

#include "FrameConverter.h"
#include "NoiseFilter.h"
#include "test_pictures.h"

namespace {

using calyx_test::Shell;
using wp::test::VideoFormat;

std::string HostPath(const char* windows_path) {
    char host[1024] = {};
    WpMachineMapPath(windows_path, host, sizeof host);
    return host;
}

template <class I>
I* Query(IUnknown* u, REFIID iid) {
    I* p = nullptr;
    return SUCCEEDED(u->QueryInterface(iid, (void**)&p)) ? p : nullptr;
}

HRESULT Connect(IGraphBuilder* g, IPin* out, IPin* in, const AM_MEDIA_TYPE* mt = nullptr) {
    HRESULT hr = out && in ? g->ConnectDirect(out, in, mt) : E_POINTER;
    if (out)
        out->Release();
    if (in)
        in->Release();
    return hr;
}

// Runs the graph to its end and stops it, as wp::test::RunGraphToEnd does: the code that ended the
// run, 0 on time-out. An abort names no filter, so `account` receives what tells who raised it:
// every event of the run with its parameters (an abort's first one is the failing filter's
// HRESULT) and what the filters wrote to the debug output meanwhile.
long RunToEnd(IGraphBuilder* graph, long timeout_ms, std::string* account) {
    account->clear();
    IMediaControl* control = Query<IMediaControl>(graph, IID_IMediaControl);
    IMediaEvent* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
    long code = 0;
    if (control && events) {
        WpDebugOutClear();
        if (SUCCEEDED(control->Run()) && events->WaitForCompletion(timeout_ms, &code) != S_OK)
            code = 0;
        control->Stop();
        long ev = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
            char line[96];
            snprintf(line, sizeof line, "event 0x%lx (0x%08lx, 0x%08lx)\n", ev, (unsigned long)p1, (unsigned long)p2);
            *account += line;
            events->FreeEventParams(ev, p1, p2);
        }
        *account += "debug output:\n" + sim::DebugOutput();
    }
    if (events)
        events->Release();
    if (control)
        control->Release();
    return code;
}

// The renderer's current image as a bottom-up or top-down 32-bit DIB (header, then pixels).
std::vector<BYTE> CurrentImage(IBaseFilter* renderer) {
    std::vector<BYTE> dib;
    if (IVMRWindowlessControl9* wl = Query<IVMRWindowlessControl9>(renderer, IID_IVMRWindowlessControl9)) {
        BYTE* p = nullptr;
        if (wl->GetCurrentImage(&p) == S_OK && p) {
            const BITMAPINFOHEADER* h = (const BITMAPINFOHEADER*)p;
            const size_t size = h->biSize + (size_t)h->biWidth * std::abs(h->biHeight) * 4;
            dib.assign(p, p + size);
            CoTaskMemFree(p);
        }
        wl->Release();
    } else {
        dib = wp::test::DisplayControlImage(renderer);
    }
    return dib;
}

// A renderer set up as the application sets it: windowless, drawing into a window of its own.
struct Renderer {
    const char* name;
    const CLSID* clsid;
};
const Renderer kVmr9{"VMR-9", &CLSID_VideoMixingRenderer9};
const Renderer kEvr{"EVR", &CLSID_EnhancedVideoRenderer};

HWND VideoWindow() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "CalyxGraphVideo";
        RegisterClassA(&wc);
        registered = true;
    }
    return CreateWindowExA(0, "CalyxGraphVideo", "", WS_POPUP | WS_VISIBLE, 0, 0, 480, 270, nullptr, nullptr, nullptr,
                           nullptr);
}

IBaseFilter* CreateRenderer(const Renderer& r, HWND window) {
    IBaseFilter* f = nullptr;
    if (FAILED(CoCreateInstance(*r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f)))
        return nullptr;
    if (IVMRFilterConfig9* cfg = Query<IVMRFilterConfig9>(f, IID_IVMRFilterConfig9)) {
        cfg->SetRenderingMode(VMR9Mode_Windowless);
        cfg->Release();
        if (IVMRWindowlessControl9* wl = Query<IVMRWindowlessControl9>(f, IID_IVMRWindowlessControl9)) {
            wl->SetVideoClippingWindow(window);
            wl->Release();
        }
    } else if (IMFGetService* gs = Query<IMFGetService>(f, IID_IMFGetService)) {
        IMFVideoDisplayControl* dc = nullptr;
        if (SUCCEEDED(gs->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, (void**)&dc))) {
            dc->SetVideoWindow(window);
            dc->Release();
        }
        gs->Release();
    }
    return f;
}

// The engine's picture of one sample as the filter makes it (the reference of every case).
struct Reference {
    VideoFormat in;
    int conversion = 0;  // 0 by-pass (the input's own layout), 3, 4, 5, 6, 8
    bool deinterlace = false;
    int mode3d = -1, layout3d = 0;  // 3D when mode3d >= 0 (1 anaglyph); layout 1 side by side, 2 top and bottom
    int noise = 0;                  // the noise filter's level word (0x1000, 0x2000)

    int Format() const {
        switch (conversion) {
        case 3: return calyx::kFmtRgb24;
        case 4: return calyx::kFmtRgb32;
        case 5: return calyx::kFmtYv12;
        case 6: return calyx::kFmtNv12;
        case 8: return calyx::kFmtP010;
        default: return calyx::kFmtYuy2;
        }
    }
    bool SingleField() const { return in.videoInfo2 && (in.interlace & 3) == 3; }
    // Fields are woven in pairs; de-interlaced, each field is doubled into a frame of its own.
    int SamplesPerFrame() const { return SingleField() && !deinterlace ? 2 : 1; }
    int Height() const { return SingleField() ? in.height * 2 : in.height; }
    // Side by side, each view is half the picture's width.
    int Width() const { return mode3d >= 0 && layout3d == 1 ? in.width / 2 : in.width; }
    int Stride() const {
        switch (Format()) {
        case calyx::kFmtRgb24: return Width() * 3;
        case calyx::kFmtRgb32: return Width() * 4;
        case calyx::kFmtYv12:
        case calyx::kFmtNv12: return Width();
        case calyx::kFmtP010: return Width() * 2;
        default: return Width() * 2;
        }
    }
    size_t Bytes() const {
        const size_t area = (size_t)Width() * Height();
        switch (Format()) {
        case calyx::kFmtYv12:
        case calyx::kFmtNv12: return area * 3 / 2;
        case calyx::kFmtP010: return area * 3;
        default: return (size_t)Stride() * Height();
        }
    }
    // Output frame k: samples k (and k + 1 for woven fields) of the source. `upright` gives RGB
    // top row first, as a decoder hands it out; the sample itself is bottom-up.
    // `fill` is what the buffer held before: bytes the engine leaves unwritten keep it.
    std::vector<BYTE> Frame(long k, bool upright = false, BYTE fill = 0) const {
        const int samples = SamplesPerFrame();
        calyx::CFrameConverter engine(false);
        calyx::SourceDesc s = calyx_test::Yuy2Source(in.width, in.height);
        s.single_field = SingleField();
        calyx::TargetDesc t;
        t.format = Format();
        t.width = Width();
        t.height = Height();
        t.stride = Stride();
        t.flags = deinterlace ? calyx::kConvDeinterlace : 0;
        if (SingleField())
            t.flags |= deinterlace ? calyx::kConvFieldDouble : calyx::kConvFieldWeave;
        if (mode3d == 1)
            t.flags |= calyx::kConvAnaglyph;
        if (mode3d >= 0)
            t.flags |= layout3d == 1 ? calyx::kConvSideBySide : layout3d == 2 ? calyx::kConvTopBottom : 0;
        t.flip = !upright && (t.format == calyx::kFmtRgb24 || t.format == calyx::kFmtRgb32);
        std::vector<BYTE> out(Bytes(), fill), before(Bytes());
        // The engine keeps the first row of a first field for the second field's doubling: it
        // gets the sample before the frame's first one too.
        const long first = k * samples;
        for (long n = first > 0 ? first - 1 : 0; n < first + samples; ++n) {
            s.field_parity = n % 2 == 0 ? 1 : 0;
            const std::vector<BYTE> picture = Picture(n);
            if (!engine.Convert(s, t, picture.data(), n < first ? before.data() : out.data()))
                return {};
        }
        return out;
    }
    // The source's picture n as the filter converts it: filtered in place by the noise filter,
    // which has seen every picture of the run before it.
    std::vector<BYTE> Picture(long n) const {
        if (!noise)
            return wp::test::BarsFrame(in, n);
        calyx::CNoiseFilter filter(in.width, in.height, 2);
        filter.Reset(true);
        std::vector<BYTE> picture;
        for (long i = 0; i <= n; ++i) {
            picture = wp::test::BarsFrame(in, i);
            filter.Process(picture.data(), (long)picture.size(), noise);
        }
        return picture;
    }
};

const char* RawPixelFormat(int format) {
    switch (format) {
    case calyx::kFmtRgb24: return "bgr24";
    case calyx::kFmtRgb32: return "bgra";
    case calyx::kFmtYv12: return "yuv420p";
    case calyx::kFmtNv12: return "nv12";
    case calyx::kFmtP010: return "p010le";
    default: return "yuyv422";
    }
}

const char* FourccOf(int format) {
    switch (format) {
    case calyx::kFmtYv12: return "YV12";
    case calyx::kFmtNv12: return "NV12";
    case calyx::kFmtP010: return "P010";
    case calyx::kFmtYuy2: return "YUY2";
    default: return nullptr;  // BI_RGB
    }
}

// YV12 stores V before U; a decoder hands out the planes as U, V: the frame at `at` with its
// chroma planes swapped back.
std::string PlanesAsStored(std::string frames, size_t at, int width, int height) {
    const size_t y = (size_t)width * height, c = y / 4;
    if (frames.size() >= at + y + 2 * c)
        std::swap_ranges(frames.begin() + at + y, frames.begin() + at + y + c, frames.begin() + at + y + c);
    return frames;
}

// Where a stored picture parts from the engine's: the first differing byte and how many differ;
// empty when equal. Bytes the engine leaves as they were (a doubled second field's first row)
// are those that differ between its pictures over a buffer of zeros and one of 0xFF; the
// sample's earlier content shows there, so they are not compared.
std::string Difference(const Reference& ref, long k, bool upright, const std::string& got, size_t at) {
    const std::vector<BYTE> want = ref.Frame(k, upright, 0), over = ref.Frame(k, upright, 0xFF);
    if (want.size() != ref.Bytes() || got.size() < at + want.size())
        return "short";
    size_t first = want.size(), count = 0;
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] == over[i] && want[i] != (BYTE)got[at + i]) {
            first = std::min(first, i);
            ++count;
        }
    if (!count)
        return "";
    return std::to_string(count) + " bytes differ, first at " + std::to_string(first) + " (" +
           std::to_string(want[first]) + " wanted, " + std::to_string((BYTE)got[at + first]) + " stored)";
}

class ConverterGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("Calyx.dll"));
        CreateDirectoryA("C:\\rec", nullptr);
    }
    void TearDown() override { CoUninitialize(); }
};

struct RecordCase {
    VideoFormat in;
    int conversion;
    bool deinterlace;
    const Renderer* renderer;
    int mode3d = -1, layout3d = 0;  // output 1's 3D, as in Reference
    int noise = 0;
};

// The record branch writes what the engine makes, byte for byte; ffprobe reads the stream's
// layout and length, ffmpeg decodes it (RGB top row first), and the renderer of output 0 shows
// the bars.
TEST_F(ConverterGraph, RecordedFramesEqualTheEngineAndTheRendererShowsTheBars) {
    VideoFormat hd;  // YUY2 1920 x 1080 at 29.97
    VideoFormat field;
    field.width = 720;
    field.height = 240;
    field.frameTime = 166833;
    field.videoInfo2 = true;
    field.interlace = wp::test::kSingleFieldInterlace;
    const RecordCase cases[] = {
        {hd, 0, false, &kVmr9},
        {hd, 5, false, &kEvr},
        {hd, 6, false, &kVmr9},
        {hd, 6, true, &kEvr},
        {hd, 8, false, &kVmr9},
        {hd, 3, false, &kEvr},
        {hd, 4, false, &kVmr9},
        {hd, 4, true, &kVmr9},
        {field, 4, false, &kEvr},
        {field, 4, true, &kVmr9},
        {field, 6, false, &kVmr9},
        {field, 0, false, &kVmr9},
        {field, 6, true, &kVmr9},
        {field, 5, true, &kEvr},
        {field, 8, true, &kVmr9},
        {field, 3, true, &kEvr},
        {field, 5, false, &kVmr9},
        {field, 5, false, &kEvr},
        // 3D from side-by-side and top-and-bottom pictures, line-interleaved; anaglyph into RGB32.
        {hd, 0, false, &kVmr9, 0, 1},
        {hd, 0, false, &kEvr, 0, 2},
        {hd, 4, false, &kEvr, 1, 1},
        // The noise filter at both levels, in place on the input: it filters from the fifth picture.
        {hd, 6, false, &kEvr, -1, 0, 0x1000},
        {hd, 4, true, &kVmr9, -1, 0, 0x2000},
        {field, 6, false, &kVmr9, -1, 0, 0x2000},
        {field, 4, true, &kEvr, -1, 0, 0x1000},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.in.width) + "x" + std::to_string(c.in.height) + " conversion " +
                     std::to_string(c.conversion) + (c.deinterlace ? " de-interlaced" : "") + " " + c.renderer->name +
                     (c.mode3d >= 0 ? " 3D " + std::to_string(c.mode3d) + "/" + std::to_string(c.layout3d) : "") +
                     (c.noise ? " noise " + std::to_string(c.noise >> 12) : ""));
        Reference ref{c.in, c.conversion, c.deinterlace, c.mode3d, c.layout3d, c.noise};
        const long kFrames = c.noise ? 8 : 4;
        const long samples = kFrames * ref.SamplesPerFrame();

        ICaptureGraphBuilder2* cgb = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_ICaptureGraphBuilder2, (void**)&cgb));
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(S_OK, cgb->GetFiltergraph(&graph));
        // Paced as a capture pin is: the record queue drops frames that crowd it, as it must live.
        auto* source = new wp::test::VideoSource({c.in}, samples, true);
        source->AddRef();
        IBaseFilter* manager = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StreamConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         (void**)&manager));
        IStreamConverterControl* ctl = Query<IStreamConverterControl>(manager, IID_IStreamConverterControl);
        ASSERT_NE(nullptr, ctl);
        ASSERT_EQ(S_OK, ctl->SetAcceptMode(1));
        ASSERT_EQ(S_OK, ctl->SetAcceptFormat(1));
        // Output 0 shows the picture; output 1 records it through its queue.
        ctl->SetConversion(0, c.conversion == 8 || c.conversion == 0 ? 4 : c.conversion);
        ctl->SetStreamOption(0, c.deinterlace ? StreamOptDeinterlace : 0);
        ctl->SetConversion(1, ref.conversion);
        // The field options reach the output's flags with its next option word.
        if (c.mode3d >= 0)
            ctl->SetFieldOptions(0, c.mode3d, c.layout3d, 0);
        ctl->SetStreamOption(1, StreamOptQueue | (c.deinterlace ? StreamOptDeinterlace : 0) |
                                    (c.mode3d >= 0 ? StreamOpt3d : 0));
        ctl->SetNoiseFilter(0, c.noise);
        // Room for every frame: this looks at what is stored, and a loaded machine must not make
        // the queue drop a frame that crowds it (as it does live, tested on its own).
        ctl->SetOutputParam(1, 2 * kFrames);
        HWND window = VideoWindow();
        IBaseFilter* renderer = CreateRenderer(*c.renderer, window);
        ASSERT_NE(nullptr, renderer);
        ASSERT_EQ(S_OK, graph->AddFilter(source, u"Video Capture"));
        ASSERT_EQ(S_OK, graph->AddFilter(manager, u"Stream Manager(V)"));
        ASSERT_EQ(S_OK, graph->AddFilter(renderer, u"Video Renderer"));
        const char* file = "C:\\rec\\calyx.avi";
        DeleteFileA(file);
        IBaseFilter* mux = nullptr;
        IFileSinkFilter* writer = nullptr;
        ASSERT_EQ(S_OK, cgb->SetOutputFileName(&MEDIASUBTYPE_Avi, (LPCOLESTR)u"C:\\rec\\calyx.avi", &mux, &writer));
        ASSERT_EQ(S_OK, Connect(graph, wp::test::PinOf(source, PINDIR_OUTPUT), wp::test::PinOf(manager, PINDIR_INPUT)));
        ASSERT_EQ(S_OK,
                  Connect(graph, wp::test::PinOf(manager, PINDIR_OUTPUT, 0), wp::test::PinOf(renderer, PINDIR_INPUT)));
        ASSERT_EQ(S_OK, Connect(graph, wp::test::PinOf(manager, PINDIR_OUTPUT, 1), wp::test::PinOf(mux, PINDIR_INPUT)));
        std::string account;
        EXPECT_EQ(EC_COMPLETE, RunToEnd(graph, 60000, &account)) << account;

        // The renderer's picture: the bars' colours in the middle of each bar, within what its
        // own conversion to RGB may move them.
        const std::vector<BYTE> dib = CurrentImage(renderer);
        ASSERT_GE(dib.size(), sizeof(BITMAPINFOHEADER));
        const BITMAPINFOHEADER* h = (const BITMAPINFOHEADER*)dib.data();
        ASSERT_EQ(h->biWidth, c.in.width);
        ASSERT_EQ(std::abs(h->biHeight), ref.Height());
        const DWORD* px = (const DWORD*)(dib.data() + h->biSize);
        for (int bar = 0; bar < 8; ++bar) {
            const int x = (2 * bar + 1) * c.in.width / 16, y = ref.Height() / 3;
            const DWORD got = px[(size_t)(h->biHeight > 0 ? h->biHeight - 1 - y : y) * h->biWidth + x];
            BYTE r, g, b;
            wp::test::BarRgb(bar, &r, &g, &b);
            EXPECT_NEAR((got >> 16) & 0xFF, r, 4) << "bar " << bar;
            EXPECT_NEAR((got >> 8) & 0xFF, g, 4) << "bar " << bar;
            EXPECT_NEAR(got & 0xFF, b, 4) << "bar " << bar;
        }

        IPin* in = wp::test::PinOf(manager, PINDIR_INPUT);
        graph->RemoveFilter(source);
        graph->RemoveFilter(manager);
        graph->RemoveFilter(renderer);
        graph->RemoveFilter(mux);
        in->Release();
        writer->Release();
        mux->Release();
        renderer->Release();
        ctl->Release();
        manager->Release();
        source->Release();
        graph->Release();
        cgb->Release();
        DestroyWindow(window);

        const std::string avi = "'" + HostPath(file) + "'";
        std::string probe;
        ASSERT_TRUE(Shell("ffprobe -v error -count_packets -show_entries "
                          "stream=codec_tag_string,width,height,nb_read_packets,duration -of default=nw=1 " +
                              avi,
                          &probe))
            << probe;
        const int format = ref.Format();
        if (const char* fourcc = FourccOf(format)) {
            EXPECT_NE(std::string::npos, probe.find(std::string("codec_tag_string=") + fourcc)) << probe;
        }
        EXPECT_NE(std::string::npos, probe.find("width=" + std::to_string(ref.Width()))) << probe;
        EXPECT_NE(std::string::npos, probe.find("height=" + std::to_string(ref.Height()))) << probe;
        EXPECT_NE(std::string::npos, probe.find("nb_read_packets=" + std::to_string(kFrames))) << probe;
        const size_t at = probe.find("duration=");
        ASSERT_NE(std::string::npos, at) << probe;
        // The file's frames are counted from the stamps: a first frame that starts half a frame
        // period or more after 0 (the live offset, and a woven frame's second field) has an
        // empty frame before it.
        const REFERENCE_TIME frameTime = ref.SamplesPerFrame() * c.in.frameTime;
        const REFERENCE_TIME firstStart = (ref.SamplesPerFrame() - 1) * c.in.frameTime + 160000;
        const long lead = (long)((firstStart + frameTime / 2) / frameTime);
        EXPECT_NEAR((kFrames + lead) * frameTime / 1e7, atof(probe.c_str() + at + 9), 0.002) << probe;

        // The stored frames, as ffmpeg's demuxer takes them out, against the engine.
        std::string stored;
        ASSERT_TRUE(Shell("ffmpeg -v error -i " + avi + " -map 0:v -c copy -f rawvideo -", &stored));
        ASSERT_EQ(stored.size(), ref.Bytes() * kFrames);
        for (long k = 0; k < kFrames; ++k)
            EXPECT_EQ("", Difference(ref, k, false, stored, k * ref.Bytes())) << "frame " << k;
        // Decoded by ffmpeg: RGB top row first, the planes as a decoder names them. It has no
        // decoder for the P010 tag in AVI; the raw samples are read as p010le below.
        std::string decoded;
        if (format != calyx::kFmtP010) {
            ASSERT_TRUE(
                Shell("ffmpeg -v error -i " + avi + " -map 0:v -f rawvideo -pix_fmt " + RawPixelFormat(format) + " -",
                      &decoded));
            ASSERT_EQ(decoded.size(), ref.Bytes() * kFrames);
            for (long k = 0; k < kFrames; ++k) {
                if (format == calyx::kFmtYv12)
                    decoded = PlanesAsStored(decoded, k * ref.Bytes(), ref.Width(), ref.Height());
                EXPECT_EQ("", Difference(ref, k, true, decoded, k * ref.Bytes())) << "decoded frame " << k;
            }
        }
        // P010 as ffmpeg reads the raw samples and turns them into NV12: the engine's NV12.
        if (format == calyx::kFmtP010) {
            const std::string raw = HostPath("C:\\rec\\calyx.p010");
            std::string nv12;
            ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + avi + " -map 0:v -c copy -f rawvideo '" + raw +
                                  "' && ffmpeg -v error -f rawvideo -pix_fmt p010le -s " + std::to_string(ref.Width()) +
                                  "x" + std::to_string(ref.Height()) + " -i '" + raw + "' -f rawvideo -pix_fmt nv12 -",
                              &nv12));
            Reference asNv12 = ref;
            asNv12.conversion = 6;
            ASSERT_EQ(nv12.size(), asNv12.Bytes() * kFrames);
            for (long k = 0; k < kFrames; ++k)
                EXPECT_EQ("", Difference(asNv12, k, false, nv12, k * asNv12.Bytes())) << "NV12 of P010 frame " << k;
            DeleteFileA("C:\\rec\\calyx.p010");
        }
        DeleteFileA(file);
    }
}

CMediaType Nv12Type(int width, int height) {
    VIDEOINFOHEADER v = {};
    v.AvgTimePerFrame = 400000;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = 12;
    v.bmiHeader.biCompression = MAKEFOURCC('N', 'V', '1', '2');
    v.bmiHeader.biSizeImage = width * height * 3 / 2;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_NV12);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat((BYTE*)&v, sizeof(v));
    mt.SetSampleSize(v.bmiHeader.biSizeImage);
    return mt;
}

// The frame number an NV12 picture of the bars carries, from its luma plane; -1 when unreadable.
long Nv12Counter(const std::vector<BYTE>& picture, int width, int height) {
    const int y = height - height / 16;
    long n = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const BYTE luma = picture[(size_t)y * width + (2 * bit + 1) * width / 32];
        if (luma > 180)
            n |= 1L << bit;
        else if (luma > 60)
            return -1;
    }
    return n;
}

IBaseFilter* StreamManager() {
    IBaseFilter* f = nullptr;
    CoCreateInstance(CLSID_StreamConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f);
    return f;
}

// Three instances in one graph, as the library places them: the video stream manager, the
// "Nv12Converter" between its record output and a sink that takes NV12 only, and the stereo-only
// audio instance, which refuses six channels. A record start switches the record output off for
// 500 ms (0x200): its queue empties while the live output goes on, then frames flow again.
TEST_F(ConverterGraph, Nv12ConverterBeforeAnNv12SinkBesideTheAudioInstance) {
    const int w = 640, h = 360;
    VideoFormat in;
    in.width = w;
    in.height = h;
    in.frameTime = 400000;
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    auto* source = new wp::test::VideoSource({in}, 100, true);
    source->AddRef();
    auto* live = new wp::test::NullRenderer();
    live->AddRef();
    auto* nv12Sink = new fh::RecordingSink();
    nv12Sink->AddRef();
    nv12Sink->AcceptTypes({Nv12Type(w, h)});
    auto* audioSink = new wp::test::NullRenderer();
    audioSink->AddRef();
    auto silence = [](IMediaSample* s) -> HRESULT {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        memset(p, 0, 3840);
        s->SetActualDataLength(3840);
        return S_OK;
    };
    auto* surround = new wp::test::PushSource(calyx_test::Pcm48k(6), 3840, silence);
    surround->AddRef();
    auto* stereo = new wp::test::PushSource(calyx_test::Pcm48k(2), 3840, silence);
    stereo->AddRef();
    IBaseFilter* video = StreamManager();
    IBaseFilter* converter = StreamManager();
    IBaseFilter* audio = StreamManager();
    ASSERT_TRUE(video && converter && audio);
    IStreamConverterControl* v = Query<IStreamConverterControl>(video, IID_IStreamConverterControl);
    IStreamConverterControl* c = Query<IStreamConverterControl>(converter, IID_IStreamConverterControl);
    IStreamConverterControl* a = Query<IStreamConverterControl>(audio, IID_IStreamConverterControl);
    ASSERT_EQ(S_OK, v->SetAcceptMode(1));
    ASSERT_EQ(S_OK, v->SetAcceptFormat(1));
    ASSERT_EQ(S_OK, v->SetConversion(0, 4));
    int options = 0;
    ASSERT_EQ(S_OK, v->GetStreamOption(1, &options));
    options = (options & ~(StreamOptFrameRate | StreamOptBypassRgb32 | StreamOptBypassRgb24)) | StreamOptQueue;
    ASSERT_EQ(S_OK, v->SetStreamOption(1, options));
    ASSERT_EQ(S_OK, v->SetConversion(1, 0));
    ASSERT_EQ(S_OK, c->SetAcceptMode(1));
    ASSERT_EQ(S_OK, c->SetAcceptFormat(1));
    int nv12Options = 0;
    ASSERT_EQ(S_OK, c->GetStreamOption(0, &nv12Options));
    ASSERT_EQ(S_OK, c->SetStreamOption(0, nv12Options | StreamOptQueue));
    ASSERT_EQ(S_OK, c->GetStreamOption(0, &nv12Options));
    EXPECT_EQ(0x101, nv12Options);
    ASSERT_EQ(S_OK, c->SetOutputParam(0, 4));
    ASSERT_EQ(S_OK, a->SetAcceptMode(0x100));

    ASSERT_EQ(S_OK, graph->AddFilter(source, u"Video Capture"));
    ASSERT_EQ(S_OK, graph->AddFilter(video, u"Stream Manager(V)"));
    ASSERT_EQ(S_OK, graph->AddFilter(live, u"Video Renderer"));
    ASSERT_EQ(S_OK, graph->AddFilter(converter, u"Nv12Converter"));
    ASSERT_EQ(S_OK, graph->AddFilter(nv12Sink, u"Video Encoder"));
    ASSERT_EQ(S_OK, graph->AddFilter(surround, u"Surround"));
    ASSERT_EQ(S_OK, graph->AddFilter(stereo, u"Audio Capture"));
    ASSERT_EQ(S_OK, graph->AddFilter(audio, u"Stream Manager2nd(A)"));
    ASSERT_EQ(S_OK, graph->AddFilter(audioSink, u"Audio Renderer"));
    ASSERT_EQ(S_OK, Connect(graph, wp::test::PinOf(source, PINDIR_OUTPUT), wp::test::PinOf(video, PINDIR_INPUT)));
    ASSERT_EQ(S_OK, Connect(graph, wp::test::PinOf(video, PINDIR_OUTPUT, 0), wp::test::PinOf(live, PINDIR_INPUT)));
    ASSERT_EQ(S_OK, Connect(graph, wp::test::PinOf(video, PINDIR_OUTPUT, 1), wp::test::PinOf(converter, PINDIR_INPUT)));
    ASSERT_EQ(S_OK,
              Connect(graph, wp::test::PinOf(converter, PINDIR_OUTPUT, 0), wp::test::PinOf(nv12Sink, PINDIR_INPUT)));
    EXPECT_EQ(MEDIASUBTYPE_NV12, nv12Sink->connectionType().subtype);
    EXPECT_NE(S_OK, Connect(graph, wp::test::PinOf(surround, PINDIR_OUTPUT), wp::test::PinOf(audio, PINDIR_INPUT)));
    ASSERT_EQ(S_OK, Connect(graph, wp::test::PinOf(stereo, PINDIR_OUTPUT), wp::test::PinOf(audio, PINDIR_INPUT)));
    ASSERT_EQ(S_OK, Connect(graph, wp::test::PinOf(audio, PINDIR_OUTPUT, 0), wp::test::PinOf(audioSink, PINDIR_INPUT)));
    graph->RemoveFilter(surround);

    IMediaControl* mc = Query<IMediaControl>(graph, IID_IMediaControl);
    ASSERT_TRUE(SUCCEEDED(mc->Run()));
    ASSERT_TRUE(nv12Sink->WaitForSamples(5, 20000));
    // The record start: output 1 off, then on again 500 ms of platform time later.
    ASSERT_EQ(S_OK, v->SetStreamOption(1, options | StreamOptDeliverNothing));
    const size_t atOff = nv12Sink->SampleCount();
    const unsigned long long liveAtOff = live->samples;
    Sleep(500);
    const size_t atOn = nv12Sink->SampleCount();
    const unsigned long long liveAtOn = live->samples;
    ASSERT_EQ(S_OK, v->SetStreamOption(1, options));
    EXPECT_TRUE(nv12Sink->WaitForSamples(atOn + 5, 20000)) << "frames flow again";
    EXPECT_TRUE(nv12Sink->WaitForMark(fh::Mark::EndOfStream, 20000));
    mc->Stop();
    // What was queued on the way when output 1 went off is all that came during the 500 ms.
    EXPECT_LE(atOn - atOff, 10u);
    EXPECT_GE(liveAtOn - liveAtOff, 5u) << "the live output went on";
    EXPECT_GT(audioSink->samples, 0u);

    // Each recorded picture is the engine's NV12 of the frame it carries; numbers rise, and
    // those of the 500 ms are missing.
    const std::vector<fh::Recorded> got = nv12Sink->Samples();
    long last = -1, missing = 0;
    calyx::CFrameConverter engine(false);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].bytes.size(), (size_t)w * h * 3 / 2);
        const long n = Nv12Counter(got[i].bytes, w, h);
        ASSERT_GT(n, last);
        missing += n - last - 1;
        last = n;
        const calyx::SourceDesc s = calyx_test::Yuy2Source(w, h);
        calyx::TargetDesc t;
        t.format = calyx::kFmtNv12;
        t.width = w;
        t.height = h;
        t.stride = w;
        t.flags = calyx::kConvDeinterlace;
        std::vector<BYTE> want(got[i].bytes.size());
        ASSERT_TRUE(engine.Convert(s, t, wp::test::BarsFrame(in, n).data(), want.data()));
        EXPECT_TRUE(want == got[i].bytes) << "frame " << n;
    }
    EXPECT_GE(missing, 5) << "frames of the 500 ms";

    mc->Release();
    for (IBaseFilter* f : {(IBaseFilter*)source, (IBaseFilter*)live, (IBaseFilter*)nv12Sink, (IBaseFilter*)stereo,
                           video, converter, audio, (IBaseFilter*)audioSink})
        graph->RemoveFilter(f);
    a->Release();
    c->Release();
    v->Release();
    audio->Release();
    converter->Release();
    video->Release();
    stereo->Release();
    surround->Release();
    audioSink->Release();
    nv12Sink->Release();
    live->Release();
    source->Release();
    graph->Release();
}

// A renderer that keeps every sample it is given (a paused picture, a frame held for display),
// so the upstream's allocator runs dry and its streaming thread waits for a buffer. Full is set
// once it holds all the allocator's buffers; LetGo releases them and keeps none from then on.
class HoldingRenderer : public CBaseRenderer {
public:
    HoldingRenderer() : CBaseRenderer(CLSID_NullRenderer, NAME("Holding renderer"), NULL, NULL) {
        full_ = CreateEventA(NULL, TRUE, FALSE, NULL);
    }
    ~HoldingRenderer() override {
        LetGo();
        CloseHandle(full_);
    }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* s) override {
        CAutoLock l(&holdLock_);
        if (letGo_)
            return S_OK;
        s->AddRef();
        held_.push_back(s);
        ALLOCATOR_PROPERTIES p = {};
        IMemAllocator* a = nullptr;
        if (SUCCEEDED(m_pInputPin->GetAllocator(&a)) && a) {
            if (SUCCEEDED(a->GetProperties(&p)) && (long)held_.size() >= p.cBuffers)
                SetEvent(full_);
            a->Release();
        }
        return S_OK;
    }
    bool WaitFull(DWORD ms) { return WaitForSingleObject(full_, ms) == WAIT_OBJECT_0; }
    void LetGo() {
        CAutoLock l(&holdLock_);
        letGo_ = true;
        for (IMediaSample* s : held_)
            s->Release();
        held_.clear();
    }

private:
    CCritSec holdLock_;
    std::vector<IMediaSample*> held_;
    bool letGo_ = false;
    HANDLE full_;
};

DWORD WINAPI PauseThenStop(void* control) {
    IMediaControl* mc = static_cast<IMediaControl*>(control);
    mc->Pause();
    mc->Stop();
    return 0;
}

// A seek pauses and stops a running graph while the renderer holds every buffer of the stream
// manager's output: the state changes return while the streaming thread waits for a buffer, for
// direct and queued delivery alike.
TEST_F(ConverterGraph, PauseAndStopReturnWhileTheRendererHoldsEveryBuffer) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "direct");
        VideoFormat in;
        in.width = 320;
        in.height = 240;
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph));
        auto* source = new wp::test::VideoSource({in}, 100000, false);
        source->AddRef();
        auto* sink = new HoldingRenderer();
        sink->AddRef();
        IBaseFilter* manager = StreamManager();
        ASSERT_NE(nullptr, manager);
        IStreamConverterControl* ctl = Query<IStreamConverterControl>(manager, IID_IStreamConverterControl);
        ASSERT_EQ(S_OK, ctl->SetAcceptMode(1));
        ASSERT_EQ(S_OK, ctl->SetAcceptFormat(1));
        ASSERT_EQ(S_OK, ctl->SetConversion(0, 4));
        ASSERT_EQ(S_OK, ctl->SetStreamOption(0, queued ? StreamOptQueue : 0));
        ASSERT_EQ(S_OK, ctl->SetOutputParam(0, 3));
        ASSERT_EQ(S_OK, graph->AddFilter(source, u"Video Capture"));
        ASSERT_EQ(S_OK, graph->AddFilter(manager, u"Stream Manager(V)"));
        ASSERT_EQ(S_OK, graph->AddFilter(sink, u"Video Renderer"));
        ASSERT_EQ(S_OK, Connect(graph, wp::test::PinOf(source, PINDIR_OUTPUT), wp::test::PinOf(manager, PINDIR_INPUT)));
        ASSERT_EQ(S_OK,
                  Connect(graph, wp::test::PinOf(manager, PINDIR_OUTPUT, 0), wp::test::PinOf(sink, PINDIR_INPUT)));

        IMediaControl* mc = Query<IMediaControl>(graph, IID_IMediaControl);
        ASSERT_TRUE(SUCCEEDED(mc->Run()));
        ASSERT_TRUE(sink->WaitFull(30000)) << "the renderer holds every buffer";
        HANDLE changer = CreateThread(nullptr, 0, PauseThenStop, mc, 0, nullptr);
        ASSERT_NE(nullptr, changer);
        const bool returned = WaitForSingleObject(changer, 30000) == WAIT_OBJECT_0;
        EXPECT_TRUE(returned) << "Pause and Stop returned";
        // A hung state change is freed so the test ends: the renderer lets its buffers go and
        // stops, which ends a delivery it would hold while paused.
        if (!returned) {
            sink->LetGo();
            sink->Stop();
        }
        WaitForSingleObject(changer, INFINITE);
        CloseHandle(changer);
        mc->Stop();
        OAFilterState state = State_Running;
        EXPECT_EQ(S_OK, mc->GetState(0, &state));
        EXPECT_EQ(State_Stopped, state);

        mc->Release();
        for (IBaseFilter* f : {(IBaseFilter*)source, manager, (IBaseFilter*)sink})
            graph->RemoveFilter(f);
        ctl->Release();
        manager->Release();
        sink->Release();
        source->Release();
        graph->Release();
    }
}

}  // namespace

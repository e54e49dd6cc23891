// A file played into a test window through the library's wrappers: "File Source (Async.)" and
// "AVI Splitter" added and linked by the graph manager, the video tail built for each renderer
// choice. The AVI files are made at test time by ffmpeg (raw YUY2 and raw 24-bit RGB of its test
// pattern); the window's pixels and the renderer's current image are compared with ffmpeg's
// decoding of the file's last frame, with a small tolerance for the YUV to RGB conversion. The
// EVR's surface rectangle and the renderers' brightness change what the window shows.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <evcode.h>
#include <uuids.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FilterLookup.h"
#include "test_module.h"

namespace {

using wp::test::DrivePath;

const int kWidth = 160, kHeight = 120;
const DWORD kNoRenderer = 7;

class CWindowModule : public CTestModule {
public:
    void ChooseRenderer(const CapFilterChoice& c) { StoreRendererChoice(CapChoiceVideoRenderer, &c); }
    void SetOsMajor(DWORD v) { m_OsMajor = v; }
};

// Top-down BGRA of what a window's client area shows.
std::vector<BYTE> WindowPixels(HWND window) {
    std::vector<BYTE> out;
    HDC dc = GetDC(window);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (mem && bitmap && bits) {
        HGDIOBJ old = SelectObject(mem, bitmap);
        if (BitBlt(mem, 0, 0, kWidth, kHeight, dc, 0, 0, SRCCOPY))
            out.assign(static_cast<BYTE*>(bits), static_cast<BYTE*>(bits) + size_t(kWidth) * kHeight * 4);
        SelectObject(mem, old);
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (mem)
        DeleteDC(mem);
    ReleaseDC(window, dc);
    return out;
}

// Top-down BGRA of a packed DIB of 24 or 32 bits (either row order); empty for any other shape.
std::vector<BYTE> DibPixels(const BYTE* dib) {
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    if (h->biWidth != kWidth || height != kHeight || (h->biBitCount != 32 && h->biBitCount != 24))
        return {};
    const int bytes = h->biBitCount / 8;
    const int stride = (kWidth * bytes + 3) & ~3;
    const BYTE* bits = dib + h->biSize;
    std::vector<BYTE> out(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
        const BYTE* row = bits + size_t(h->biHeight > 0 ? kHeight - 1 - y : y) * stride;
        for (int x = 0; x < kWidth; ++x) {
            BYTE* p = &out[(size_t(y) * kWidth + x) * 4];
            p[0] = row[x * bytes], p[1] = row[x * bytes + 1], p[2] = row[x * bytes + 2], p[3] = 0xFF;
        }
    }
    return out;
}

// Mean and largest absolute difference of the colour channels of two top-down BGRA pictures.
struct Difference {
    double mean = 1e9;
    int largest = 256;
};
Difference Compare(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    Difference d;
    if (a.size() != b.size() || a.empty())
        return d;
    double sum = 0;
    d.largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const int e = std::abs(int(a[i]) - int(b[i]));
        sum += e;
        d.largest = e > d.largest ? e : d.largest;
    }
    d.mean = sum / (a.size() / 4 * 3.0);
    return d;
}

// The file's last frame as ffmpeg decodes it, top-down BGRA.
std::vector<BYTE> LastFrame(const std::string& file) {
    std::string out;
    EXPECT_EQ(0, wp::test::RunInDrive(
                     "ffmpeg -v error -y -i " + file + " -vf format=bgra -f rawvideo " + file + ".bgra", &out))
        << out;
    std::vector<BYTE> all = wp::test::ReadHostFile(DrivePath(file + ".bgra"));
    const size_t frame = size_t(kWidth) * kHeight * 4;
    if (all.size() < frame || all.size() % frame)
        return {};
    return std::vector<BYTE>(all.end() - long(frame), all.end());
}

class FileWindowTest : public ModuleWindowFixture<CWindowModule> {
protected:
    FileWindowTest() : ModuleWindowFixture(WS_POPUP | WS_VISIBLE, kWidth, kHeight) {}
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    }
    void SetUp() override {
        ModuleWindowFixture::SetUp();
        m->SetOsMajor(10);
    }
    void TearDown() override {
        Dismantle();
        ModuleWindowFixture::TearDown();
    }
    // Renderer choice `selected` (entry 4 the user's renderer, through the VMR-7's interfaces);
    // the window repainted empty.
    void ChooseRenderer(DWORD selected) {
        CapFilterChoice record = RendererChoice(m, CapChoiceVideoRenderer, selected, window);
        strcpy(record.entry[4].name, "Chosen Renderer");
        record.entry[4].clsid = CLSID_VideoRendererDefault;
        m->ChooseRenderer(record);
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
    }
    // The file's reader and splitter added and linked through the wrappers, the splitter's video
    // output the tail of the chosen renderer.
    void Assemble(const std::string& file) {
        ASSERT_EQ(1, CNamedFilter::CreateLegacy(&reader, "File Source (Async.)"));
        ASSERT_EQ(1, CNamedFilter::CreateLegacy(&splitter, "AVI Splitter"));
        ASSERT_EQ(1, m->AddNamed(reader, "File Source (Async.)"));
        ASSERT_EQ(1, reader->LoadFile(("C:\\" + file).c_str()));
        ASSERT_EQ(1, m->AddNamed(splitter, "AVI Splitter"));
        CapFailNote note = {};
        ASSERT_EQ(1, m->Graph()->ConnectDirect(reader, splitter, 0, 0, nullptr, &note));
        m->SetVideoTail(splitter, 0, "AVI Splitter");
        ASSERT_EQ(1, m->BuildVideoRenderer());
    }
    // Runs the graph to its end on its clock.
    void PlayToEnd() {
        IMediaEvent* events = nullptr;
        ASSERT_EQ(S_OK, m->Graph()->Graph()->QueryInterface(IID_IMediaEvent, (void**)&events));
        EXPECT_EQ(1, m->RunGraph());
        long code = 0;
        EXPECT_EQ(S_OK, events->WaitForCompletion(60000, &code));
        EXPECT_EQ(EC_COMPLETE, code);
        events->Release();
    }
    // Stopped, the renderer and the file's filters removed: an empty graph.
    void Dismantle() {
        m->StopGraph();
        m->RemoveVideoRenderer();
        m->SetVideoTail(nullptr, 0, "");
        CapFailNote note = {};
        for (CNamedFilter** filter : {&splitter, &reader}) {
            if (*filter)
                m->Graph()->RemoveFilter(*filter, &note);
            delete *filter;
            *filter = nullptr;
        }
        EXPECT_TRUE(wp::test::GraphNames(m->Graph()->Graph()).empty());
    }
    CNamedFilter *reader = nullptr, *splitter = nullptr;
};

// Makes an AVI of ffmpeg's test pattern in raw `pixels` and answers its last frame as ffmpeg
// decodes it.
std::vector<BYTE> MakeAvi(const std::string& file, const char* pixels) {
    std::string out;
    EXPECT_EQ(0, wp::test::RunInDrive(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 "
                                                  "-c:v rawvideo -pix_fmt ") +
                                          pixels + " " + file,
                                      &out))
        << out;
    return LastFrame(file);
}

TEST_F(FileWindowTest, EachRendererChoiceShowsTheFilesLastFrame) {
    struct File {
        const char* name;
        const char* pixels;  // ffmpeg's raw pixel format in the AVI
        double mean;         // the tolerance of the renderer's conversion to RGB
        int largest;
    } files[] = {
        {"yuy2.avi", "yuyv422", 1.5, 8},
        {"rgb24.avi", "bgr24", 0.0, 0},
    };
    struct Choice {
        DWORD selected;
        const char16_t* renderer;  // null: none in the graph
    } choices[] = {
        {0, u"Video Mixing Renderer 7"}, {1, u"Video Mixing Renderer 9"}, {2, u"Enhanced Video Renderer"},
        {4, u"Chosen Renderer"},         {kNoRenderer, nullptr},
    };
    for (const File& f : files) {
        const std::vector<BYTE> expected = MakeAvi(f.name, f.pixels);
        ASSERT_FALSE(expected.empty()) << f.name;
        for (const Choice& c : choices) {
            SCOPED_TRACE(std::string(f.name) + " choice " + std::to_string(c.selected));
            ChooseRenderer(c.selected);
            Assemble(f.name);
            IBaseFilter* renderer = nullptr;
            EXPECT_EQ(c.renderer ? 1 : 0, m->GetVideoRenderer(&renderer));
            if (c.renderer) {
                EXPECT_EQ(u"AVI Splitter", UpstreamName(m->Graph()->Graph(), c.renderer));
                PlayToEnd();
            }
            const std::vector<BYTE> shown = WindowPixels(window);
            ASSERT_FALSE(shown.empty());
            BYTE* dib = nullptr;
            EXPECT_EQ(c.renderer ? 1 : 0, m->GetCurrentImage(&dib));
            if (c.renderer) {
                const Difference window_frame = Compare(shown, expected);
                EXPECT_LE(window_frame.mean, f.mean);
                EXPECT_LE(window_frame.largest, f.largest);
                ASSERT_NE(nullptr, dib);
                EXPECT_EQ(0, Compare(DibPixels(dib), shown).largest) << "the current image is what the window shows";
            } else {
                EXPECT_EQ(nullptr, dib);
                EXPECT_GT(Compare(shown, expected).mean, 20.0) << "nothing drawn into the window";
            }
            CoTaskMemFree(dib);
            Dismantle();
        }
    }
}

// The EVR's surface rectangle crops the picture the window shows: its top-left quarter fills the
// window, each source pixel two by two.
TEST_F(FileWindowTest, EvrSurfaceRectangleCropsThePicture) {
    const std::vector<BYTE> frame = MakeAvi("crop.avi", "bgr24");
    ASSERT_FALSE(frame.empty());
    ChooseRenderer(2);
    Assemble("crop.avi");
    PlayToEnd();
    ASSERT_EQ(1, m->SetVideoSurfaceRect(0, 0, kWidth / 2, kHeight / 2));
    EXPECT_EQ(1, m->RepaintVideo(window, nullptr));
    std::vector<BYTE> quarter(frame.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            memcpy(&quarter[(size_t(y) * kWidth + x) * 4], &frame[(size_t(y / 2) * kWidth + x / 2) * 4], 4);
    EXPECT_EQ(0, Compare(WindowPixels(window), quarter).largest);
}

// The renderer's brightness at 0, 128 and 255 of the application's scale: 128 leaves the picture as
// it is, 0 darkens and 255 brightens what the window shows.
TEST_F(FileWindowTest, RendererBrightnessChangesThePicture) {
    const std::vector<BYTE> frame = MakeAvi("bright.avi", "bgr24");
    ASSERT_FALSE(frame.empty());
    auto mean = [](const std::vector<BYTE>& bgra) {
        double sum = 0;
        for (size_t i = 0; i < bgra.size(); ++i)
            sum += i % 4 == 3 ? 0 : bgra[i];
        return sum / (bgra.size() / 4 * 3.0);
    };
    for (DWORD choice : {DWORD(1), DWORD(2)}) {
        SCOPED_TRACE(choice);
        ChooseRenderer(choice);
        Assemble("bright.avi");
        PlayToEnd();
        const double plain = mean(frame);
        struct Step {
            int value;
            int direction;  // of the window's mean against the frame's
        } steps[] = {{0, -1}, {255, 1}, {128, 0}};
        for (const Step& step : steps) {
            ASSERT_EQ(1, m->SetRendererProcAmp(0, &step.value)) << step.value;
            const std::vector<BYTE> shown = WindowPixels(window);
            if (step.direction == 0) {
                EXPECT_EQ(0, Compare(shown, frame).largest) << step.value;
            } else {
                EXPECT_GT((mean(shown) - plain) * step.direction, 20.0) << step.value;
            }
        }
        Dismantle();
    }
}

}  // namespace

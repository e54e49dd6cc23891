// A file played into a test window through the library's wrappers: "File Source (Async.)" and
// "AVI Splitter" added and linked by the graph manager, the video tail built for each renderer
// choice. The AVI files are made at test time by ffmpeg (raw YUY2 and raw 24-bit RGB of its test
// pattern); the window's pixels and the renderer's current image are compared with ffmpeg's
// decoding of the file's last frame, with a small tolerance for the YUV to RGB conversion.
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
};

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
        std::string made;
        ASSERT_EQ(0, wp::test::RunInDrive(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 "
                                                      "-t 1 -c:v rawvideo -pix_fmt ") +
                                              f.pixels + " " + f.name,
                                          &made))
            << made;
        const std::vector<BYTE> expected = LastFrame(f.name);
        ASSERT_FALSE(expected.empty()) << f.name;
        for (const Choice& c : choices) {
            const std::string label = std::string(f.name) + " choice " + std::to_string(c.selected);
            CapFilterChoice record = RendererChoice(m, CapChoiceVideoRenderer, c.selected, window);
            strcpy(record.entry[4].name, "Chosen Renderer");
            record.entry[4].clsid = CLSID_VideoRendererDefault;
            m->ChooseRenderer(record);
            InvalidateRect(window, nullptr, TRUE);
            UpdateWindow(window);

            CNamedFilter *reader = nullptr, *splitter = nullptr;
            ASSERT_EQ(1, CNamedFilter::CreateLegacy(&reader, "File Source (Async.)")) << label;
            ASSERT_EQ(1, CNamedFilter::CreateLegacy(&splitter, "AVI Splitter")) << label;
            ASSERT_EQ(1, m->AddNamed(reader, "File Source (Async.)")) << label;
            ASSERT_EQ(1, reader->LoadFile((std::string("C:\\") + f.name).c_str())) << label;
            ASSERT_EQ(1, m->AddNamed(splitter, "AVI Splitter")) << label;
            CapFailNote note = {};
            ASSERT_EQ(1, m->Graph()->ConnectDirect(reader, splitter, 0, 0, nullptr, &note)) << label;
            m->SetVideoTail(splitter, 0, "AVI Splitter");
            ASSERT_EQ(1, m->BuildVideoRenderer()) << label;
            IGraphBuilder* graph = m->Graph()->Graph();
            IBaseFilter* renderer = nullptr;
            EXPECT_EQ(c.renderer ? 1 : 0, m->GetVideoRenderer(&renderer)) << label;
            if (c.renderer) {
                EXPECT_EQ(u"AVI Splitter", UpstreamName(graph, c.renderer)) << label;
                IMediaEvent* events = nullptr;
                ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEvent, (void**)&events));
                EXPECT_EQ(1, m->RunGraph()) << label;
                long code = 0;
                EXPECT_EQ(S_OK, events->WaitForCompletion(60000, &code)) << label;
                EXPECT_EQ(EC_COMPLETE, code) << label;
                events->Release();
            }

            const std::vector<BYTE> shown = WindowPixels(window);
            ASSERT_FALSE(shown.empty()) << label;
            BYTE* dib = nullptr;
            EXPECT_EQ(c.renderer ? 1 : 0, m->GetCurrentImage(&dib)) << label;
            if (c.renderer) {
                const Difference window_frame = Compare(shown, expected);
                EXPECT_LE(window_frame.mean, f.mean) << label;
                EXPECT_LE(window_frame.largest, f.largest) << label;
                ASSERT_NE(nullptr, dib) << label;
                const Difference image_window = Compare(DibPixels(dib), shown);
                EXPECT_EQ(0, image_window.largest) << label << ": the current image is what the window shows";
            } else {
                EXPECT_EQ(nullptr, dib) << label;
                EXPECT_GT(Compare(shown, expected).mean, 20.0) << label << ": nothing drawn into the window";
            }
            CoTaskMemFree(dib);
            m->StopGraph();
            m->RemoveVideoRenderer();
            m->SetVideoTail(nullptr, 0, "");
            for (CNamedFilter* filter : {splitter, reader}) {
                m->Graph()->RemoveFilter(filter, &note);
                delete filter;
            }
            EXPECT_TRUE(wp::test::GraphNames(graph).empty()) << label;
        }
    }
}

}  // namespace

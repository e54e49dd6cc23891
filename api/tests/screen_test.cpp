// Graph mode 3 on the real modules: the screen-capture source over a test window's region, the
// stream manager and the digital-audio filter, built and torn down on the application's thread as
// the worker's user-interface steps 4 and 5 ask, the VMR-9 showing the region pixel for pixel;
// a new capture size while the graph runs. The audio input device is one of the machine's
// wave-in devices, found by its name in the audio input category.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <string>
#include <vector>

#include <sim/machine.h>
#include <sim/winmm.h>
#include <stdio.h>

#include "fake_filters.h"
#include "notify_window.h"
#include "standin_filters.h"
#include "test_module.h"

namespace {

const int kWidth = 320, kHeight = 240;
const RECT kArea = {400, 300, 400 + kWidth, 300 + kHeight};
// The machine's wave-in devices, listed by quartz as audio input devices: a line input and a
// tone input, each recording a 1 kHz tone.
const char kAudioInputs[] = "name=Test Line In\nmux=analog\nanalog=tone 1000\n\n"
                            "name=Test Tone In\nmux=analog\nanalog=tone 1000\n";

// What the region shows: every 2 x 2 block its own colour, along both axes.
COLORREF ContentPixel(int x, int y) { return RGB(x / 2, y / 2, (x / 2 * 7 + y / 2 * 3) & 0xFF); }

LRESULT CALLBACK ContentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg != WM_PAINT)
        return DefWindowProcA(h, msg, w, l);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<DWORD> bits(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const COLORREF c = ContentPixel(x, y);
            bits[size_t(y) * kWidth + x] = (DWORD(GetRValue(c)) << 16) | (DWORD(GetGValue(c)) << 8) | GetBValue(c);
        }
    SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, bits.data(), &bi, DIB_RGB_COLORS);
    EndPaint(h, &ps);
    return 0;
}

// The region as BGRA rows, top row first.
std::vector<BYTE> ContentBgra() {
    std::vector<BYTE> out(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const COLORREF c = ContentPixel(x, y);
            BYTE* p = &out[(size_t(y) * kWidth + x) * 4];
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 0xFF;
        }
    return out;
}

// The region at half its size: each 2 x 2 block of the region is one colour, so any
// nearest-pixel rule gives that block's colour.
std::vector<BYTE> HalfContent() {
    const std::vector<BYTE> full = ContentBgra();
    std::vector<BYTE> out(size_t(kWidth / 2) * (kHeight / 2) * 4);
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x)
            memcpy(&out[(size_t(y) * (kWidth / 2) + x) * 4], &full[(size_t(2 * y) * kWidth + 2 * x) * 4], 4);
    return out;
}

using CScreenModule = CTestModule;

BOOL CALLBACK CountWindow(HWND, LPARAM p) {
    ++*reinterpret_cast<int*>(p);
    return TRUE;
}

int ThreadWindows() {
    int n = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountWindow, LPARAM(&n));
    return n;
}

int FilterCount(CGraphManager* graph) {
    IEnumFilters* e = nullptr;
    IBaseFilter* f = nullptr;
    int n = 0;
    while (graph->NextFilter(&e, &f) && f) {
        ++n;
        f->Release();
    }
    return n;
}

class ScreenGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "Scrivo.ax", "Calyx.dll", "SpdifAudio.ax", "Ambrel.dll", "Ferrow.dll",
                                   "DeftX264.ax", "DeftMp3.ax"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
        ASSERT_TRUE(WpWaveInSetDevices(kAudioInputs));
    }
    void SetUp() override {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ContentProc;
        wc.lpszClassName = "ScreenTestContent";
        RegisterClassA(&wc);
        content = CreateWindowExA(0, "ScreenTestContent", "", WS_POPUP | WS_VISIBLE, kArea.left, kArea.top, kWidth,
                                  kHeight, nullptr, nullptr, nullptr, nullptr);
        UpdateWindow(content);
        video = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                nullptr, nullptr);
        m = new CScreenModule;
        m->ChooseRenderers(video);
        m->Config().graphMode = CapGraphScreen;
        strcpy(m->Config().screenAudioDevice, "Test Line In");
        ASSERT_EQ(1, m->SetScreenCaptureArea(&kArea));
        NotifyWindow::api = m;
        m->SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        ASSERT_EQ(1, m->StartWorker());
    }
    void TearDown() override {
        NotifyWindow::api = nullptr;
        m->StopWorker();
        delete m;
        DestroyWindow(video);
        DestroyWindow(content);
    }
    // The worker hands the step over; this thread carries it out, as the application does.
    template <class F>
    void UiStep(int step, F work) {
        NotifyWindow::notes.clear();
        ASSERT_GT(m->RequestUiCallAsync(step), 0);
        ASSERT_TRUE(NotifyWindow::WaitFor(CapNotifyUiRequest));
        for (const NotifyWindow::Note& n : NotifyWindow::notes)
            if (n.code == CapNotifyUiRequest) {
                EXPECT_EQ(step, int(n.value));
            }
        work();
        m->ResumeWorker();
    }
    // Waits (pumping this thread's windows, the capture source's among them) until the renderer's
    // picture is w x h and equals `want` (BGRA, top row first); the last difference otherwise.
    std::string WaitForPicture(int w, int h, const std::vector<BYTE>& want) {
        if (want.size() != size_t(w) * h * 4)
            return "no reference picture";
        std::string last = "no picture";
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 20000) {
            NotifyWindow::Pump();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            BYTE* dib = nullptr;
            if (!m->GetCurrentImage(&dib) || !dib)
                continue;
            last = Compare(reinterpret_cast<const BITMAPINFOHEADER*>(dib), w, h, want);
            CoTaskMemFree(dib);
            if (last.empty())
                return last;
        }
        return last;
    }
    static std::string Compare(const BITMAPINFOHEADER* bih, int w, int h, const std::vector<BYTE>& want) {
        const int height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
        if (bih->biWidth != w || height != h || bih->biBitCount != 32)
            return "picture " + std::to_string(bih->biWidth) + "x" + std::to_string(bih->biHeight) + " at " +
                   std::to_string(bih->biBitCount) + " bits";
        const BYTE* bits = reinterpret_cast<const BYTE*>(bih) + bih->biSize;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int row = bih->biHeight < 0 ? y : h - 1 - y;
                const BYTE* p = bits + (size_t(row) * w + x) * 4;
                if (memcmp(p, &want[(size_t(y) * w + x) * 4], 3) != 0)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y);
            }
        return "";
    }
    HWND content = nullptr, video = nullptr;
    NotifyWindow notify;
    CScreenModule* m = nullptr;
};

TEST_F(ScreenGraphTest, TheRegionReachesTheRendererPixelForPixelAndANewSizeRebuildsIt) {
    const int before = ThreadWindows();
    int built = -1;
    UiStep(4, [&] { built = m->BuildGraph(0); });
    ASSERT_EQ(1, built);
    EXPECT_TRUE(NotifyWindow::WaitFor(CapNotifyResult));
    EXPECT_EQ("", NotifyWindow::BuildFrameFault());
    EXPECT_GT(ThreadWindows(), before);  // the source's region windows belong to this thread
    RECT r = {};
    ASSERT_EQ(1, m->GetScreenCaptureRect(&r));
    EXPECT_EQ(kArea.left, r.left);
    EXPECT_EQ(kArea.bottom, r.bottom);
    for (const char16_t* name : {u"Screen Capture", u"Stream Manager(V)", u"Scr Audio Capture", u"SpdifAudio"}) {
        IBaseFilter* f = nullptr;
        EXPECT_EQ(S_OK, m->Graph()->Graph()->FindFilterByName(name, &f)) << std::string(name, name + 3);
        if (f)
            f->Release();
    }

    ASSERT_EQ(1, m->WaitForCommand(m->RunGraphAsync()));
    EXPECT_EQ("", WaitForPicture(kWidth, kHeight, ContentBgra()));

    // A new size while the graph runs: stopped, reconnected at that size, run again.
    ASSERT_EQ(1, m->SetScreenCaptureSourceSync(kWidth / 2, kHeight / 2));
    int state = -1;
    ASSERT_EQ(1, m->GetGraphState(&state));
    EXPECT_EQ(int(CapGraphRunning), state);
    EXPECT_EQ("", WaitForPicture(kWidth / 2, kHeight / 2, HalfContent()));

    // The same size again does nothing at all.
    NotifyWindow::Pump();
    NotifyWindow::notes.clear();
    EXPECT_EQ(0, m->SetScreenCaptureSourceSync(kWidth / 2, kHeight / 2));
    NotifyWindow::Pump();
    EXPECT_EQ(0, NotifyWindow::Count(CapNotifyProgress));
    ASSERT_EQ(1, m->GetGraphState(&state));
    EXPECT_EQ(int(CapGraphRunning), state);
    EXPECT_EQ(0, m->SetScreenCaptureSourceSync(-1, 10));

    ASSERT_EQ(1, m->WaitForCommand(m->StopGraphAsync()));
    UiStep(5, [&] { m->DestroyGraph(); });
    EXPECT_EQ(before, ThreadWindows());
    EXPECT_EQ(0, FilterCount(m->Graph()));
    EXPECT_EQ(0, m->GetScreenCaptureRect(&r));
}

// A recording of the screen graph, built on demand and kept built with the graph: the region's
// RGB32 pictures through the colour converter pair into the H.264 encoder, the tone through the
// MP3 encoder, into Matroska; ffprobe reads both streams at the region's size.
TEST_F(ScreenGraphTest, RecordsTheRegionThroughTheConverterPair) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    strcpy(m->Config().screenAudioDevice, "Test Tone In");
    m->Config().analogRecordFormat = 6;
    strcpy(m->Config().recordFolder, "C:\\Rec");
    for (int id : {410, 411, 412}) {
        CapFilterChoice c;
        m->GetFilterChoiceDefaults(id, &c);
        c.selected = 0;
        ASSERT_EQ(1, m->WaitForCommand(m->SetFilterChoiceAsync(id, &c))) << id;
    }
    struct Case {
        DWORD kept;
        const char* file;
    };
    for (const Case& c : {Case{0, "C:\\Rec\\screen.mkv"}, Case{1, "C:\\Rec\\kept.mkv"}}) {
        SCOPED_TRACE(c.file);
        m->Config().recordFlag = c.kept;
        int built = -1;
        UiStep(4, [&] { built = m->BuildGraph(0); });
        ASSERT_EQ(1, built);
        ASSERT_EQ(1, m->WaitForCommand(m->RunGraphAsync()));
        EXPECT_EQ("", WaitForPicture(kWidth, kHeight, ContentBgra()));
        ASSERT_EQ(1, m->WaitForCommand(m->RecordAsync(1, 6, c.file, 0, 0)));
        EXPECT_EQ(1, m->GetRecordingState(nullptr));
        EXPECT_EQ(0, m->SetScreenCaptureSourceSync(kWidth / 2, kHeight / 2));  // not while recording
        const DWORD start = timeGetTime();
        while (timeGetTime() - start < 2000) {
            NotifyWindow::Pump();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        ASSERT_EQ(1, m->WaitForCommand(m->RecordAsync(0, 6, c.file, 0, 0)));
        EXPECT_EQ(0, m->GetRecordingState(nullptr));
        ASSERT_EQ(1, m->WaitForCommand(m->StopGraphAsync()));
        UiStep(5, [&] { m->DestroyGraph(); });

        char host[1024] = {};
        WpMachineMapPath(c.file, host, sizeof host);
        std::string probe;
        if (FILE* p = popen(("ffprobe -v error -count_frames -show_entries "
                             "stream=codec_name,width,height,nb_read_frames -of default=nw=1 '" +
                             std::string(host) + "' 2>&1")
                                .c_str(),
                            "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                probe.append(buf, n);
            pclose(p);
        }
        EXPECT_NE(std::string::npos, probe.find("codec_name=h264\nwidth=320\nheight=240")) << probe;
        EXPECT_NE(std::string::npos, probe.find("codec_name=mp3")) << probe;
        const size_t at = probe.find("nb_read_frames=");
        ASSERT_NE(std::string::npos, at) << probe;
        EXPECT_GE(atoi(probe.c_str() + at + 15), 10) << probe;
    }
}

// Without an audio input device of the configured name the build ends with the device's entry;
// the next tear-down leaves an empty graph and no region window.
TEST_F(ScreenGraphTest, AMissingAudioDeviceEndsTheBuildWithItsEntry) {
    strcpy(m->Config().screenAudioDevice, "Nobody Here");
    const int before = ThreadWindows();
    int built = -1;
    UiStep(4, [&] { built = m->BuildGraph(0); });
    EXPECT_EQ(0, built);
    NotifyWindow::WaitFor(CapNotifyResult);
    NotifyWindow::Pump();
    bool found = false;
    for (size_t i = 0; i < NotifyWindow::drained.size(); ++i)
        found |= NotifyWindow::drained[i] == " [ Scr Audio Capture ]" && NotifyWindow::drainedCodes[i] == 0x101000;
    EXPECT_TRUE(found);
    EXPECT_EQ("", NotifyWindow::BuildFrameFault());
    UiStep(5, [&] { m->DestroyGraph(); });
    EXPECT_EQ(before, ThreadWindows());
    EXPECT_EQ(0, FilterCount(m->Graph()));
}

}  // namespace

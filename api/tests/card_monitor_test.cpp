// The input-format monitor on the simulated card: mode 1 on its HDMI input, the source changing
// while the graph runs, the monitor's and the format refresh's periodic passes run as the worker
// runs them, and the notifications reaching the application's window.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <sim/card.h>

#include <string>

#include "GraphManager.h"
#include "TvModule.h"
#include "card_rig.h"
#include "notify_window.h"

namespace {

class CCardMonitorModule : public CCardModule {
public:
    // The worker's periodic passes: the monitor every 200 ms, the format refresh every 500 ms.
    void Passes(int monitorPasses) {
        for (int i = 1; i <= monitorPasses; ++i) {
            WaitForSingleObject(m_Never, 200);
            RunInputMonitor();
            if (i % 5 == 2 || i % 5 == 0)
                RunFormatRefresh();
            NotifyWindow::Pump();
        }
    }
    ~CCardMonitorModule() override { CloseHandle(m_Never); }
    HANDLE m_Never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

// The size of the picture the renderer holds, once it holds one (generous platform time).
bool PictureSize(CCardMonitorModule& m, int* width, int* height) {
    BYTE* dib = nullptr;
    const DWORD start = GetTickCount();
    while (!m.GetCurrentImage(&dib)) {
        if (GetTickCount() - start > 60000)
            return false;
        Sleep(50);
    }
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    *width = h->biWidth;
    *height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    CoTaskMemFree(dib);
    return true;
}

IBaseFilter* Named(IGraphBuilder* graph, const char16_t* name) {
    IBaseFilter* f = nullptr;
    if (FAILED(graph->FindFilterByName((LPCWSTR)name, &f)))
        return nullptr;
    f->Release();  // compared by identity only, while the graph holds it
    return f;
}

class CardMonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUpCardMachine("device=1236\nhdmi=1080p60\n"); }
};

// 1080p60 to 720p60 while nothing records: once the monitor has settled and seen the change, it
// rebuilds the video side only (the capture and the digital-audio filters stay the same
// objects), the renderer shows the new size, and the format refresh posts 10 with the new format.
TEST_F(CardMonitorTest, AFormatChangeRebuildsTheVideoSideAndPosts10) {
    HWND window = CreateWindowExA(0, "STATIC", "video", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 360, nullptr,
                                  nullptr, nullptr, nullptr);
    NotifyWindow notify;
    CCardMonitorModule m;
    NotifyWindow::api = &m;
    m.ChooseRenderers(window);
    m.SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
    m.Config().graphMode = CapGraphCard;
    m.Config().drv.videoInput = 4;
    m.Config().drv.audioInput = 3;
    m.Config().drv.videoFormatIndex = 0;  // automatic: the monitor follows the input
    for (DWORD& p : m.Config().drv.picture)
        p = kCapPictureNotSet;
    m.BuildGraph(0);
    ASSERT_EQ(1, m.RunGraph());
    // The first graph knows no format of the input: the monitor learns 1080p60 and rebuilds.
    auto watching = [&](DWORD width, DWORD height) {
        for (int i = 0; i < 100; ++i) {
            m.Passes(1);
            const CapVideoFormat& e = m.Config().drv.inputFormat[4];
            if (e.width == width && e.height == height && m.MonitorPending() == 0 && m.MonitorPhase() == 2)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(watching(1920, 1080));
    int width = 0, height = 0;
    ASSERT_TRUE(PictureSize(m, &width, &height));
    EXPECT_EQ(1920, width);
    EXPECT_EQ(1080, height);
    IGraphBuilder* graph = m.Graph()->Graph();
    IBaseFilter* capture = Named(graph, u"Capture");
    IBaseFilter* spdif = Named(graph, u"SpdifAudio");
    ASSERT_NE(nullptr, capture);
    ASSERT_NE(nullptr, spdif);

    wpcard::Card* card = wpcard::MachineCard(0);
    ASSERT_NE(nullptr, card);
    wpcard::HdmiSignal signal;
    signal.timing = *wpcard::FindTiming("720p60");
    NotifyWindow::notes.clear();
    card->SetHdmiSignal(signal);
    // A poll flags it, two passes later the action rebuilds, the refresh posts; then settling.
    ASSERT_TRUE(watching(1280, 720));
    m.Passes(3);
    const CapVideoFormat& e = m.Config().drv.inputFormat[4];
    EXPECT_EQ(0u, e.flags);
    EXPECT_EQ(6000u, e.frameRate_x100);
    EXPECT_EQ(capture, Named(graph, u"Capture")) << "the capture filter stays";
    EXPECT_EQ(spdif, Named(graph, u"SpdifAudio")) << "the audio side stays";
    ASSERT_TRUE(PictureSize(m, &width, &height));
    EXPECT_EQ(1280, width);
    EXPECT_EQ(720, height);
    int tens = 0;
    for (const NotifyWindow::Note& n : NotifyWindow::notes)
        tens += n.code == CapNotifyVideoFormat;
    EXPECT_GE(tens, 1) << "notification 10 for the new format";
    CapVideoFormat posted = {};
    m.CopyVideoFormat(&posted);
    EXPECT_EQ(1280u, posted.width);
    EXPECT_EQ(720u, posted.height);
    int state = -1;
    ASSERT_EQ(1, m.GetGraphState(&state));
    EXPECT_EQ(int(CapGraphRunning), state);
    m.StopGraph();
    m.DestroyGraph();
    DestroyWindow(window);
}

}  // namespace

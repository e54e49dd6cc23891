// The card recipe on the simulated card: mode 5 on its HDMI input at 1080p59.94, the card's
// filters found through the proxy, the stream manager behind the capture pin and the VMR-9
// drawing the card's pattern into a window.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <set>
#include <string>

#include "GraphManager.h"
#include "TvModule.h"
#include "card_rig.h"

namespace {

using CCardPlayModule = CCardModule;

class CardPlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUpCardMachine("device=1236\nhdmi=1080p59.94\n"); }
};

// The card's HDMI picture and sound at 1920 x 1080 progressive, drawn into `window`.
void SetUpHdmiInput(CCardModule* m, HWND window, DWORD mode) {
    m->ChooseRenderers(window);
    m->Config().graphMode = mode;
    m->Config().drv.videoInput = 4;
    m->Config().drv.audioInput = 3;
    m->Config().drv.videoFormatIndex = 9;
    for (DWORD& p : m->Config().drv.picture)
        p = kCapPictureNotSet;
}

// Mode 1 first runs the graph to learn the audio format (the probe run), then builds it again
// over the same filters; mode 5 builds it once.
TEST_F(CardPlayTest, HdmiInputReachesTheRendererThroughTheStreamManager) {
    for (DWORD mode : {CapGraphHostedCard, CapGraphCard}) {
        HWND window = VideoWindow();
        CCardPlayModule m;
        SetUpHdmiInput(&m, window, mode);
        m.BuildGraph(0);
        IGraphBuilder* graph = m.Graph()->Graph();
        EXPECT_EQ(0, m.GetMessageCount()) << mode;  // nothing failed on the way
        std::vector<std::u16string> list = wp::test::GraphNames(graph);
        std::set<std::u16string> names(list.begin(), list.end());
        for (const char16_t* name : {u"Crossbar", u"Capture", u"Stream Manager(V)", u"SpdifAudio"})
            EXPECT_TRUE(names.count(name)) << std::string(name, name + std::char_traits<char16_t>::length(name));
        EXPECT_EQ(u"Capture", UpstreamName(graph, u"Stream Manager(V)"));
        EXPECT_EQ(u"Stream Manager(V)", UpstreamName(graph, u"Video Mixing Renderer 9"));
        ASSERT_EQ(1, m.RunGraph());
        // The renderer holds a picture once the card's frames arrive (generous platform time).
        BYTE* dib = nullptr;
        const DWORD start = GetTickCount();
        while (!dib && GetTickCount() - start < 60000) {
            if (!m.GetCurrentImage(&dib))
                Sleep(50);
        }
        ASSERT_NE(nullptr, dib);
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
        EXPECT_EQ(1920, h->biWidth);
        EXPECT_EQ(1080, h->biHeight < 0 ? -h->biHeight : h->biHeight);
        // The card's pattern, not a blank picture: a middle row holds many colours.
        if (h->biBitCount == 32) {
            const DWORD* row = reinterpret_cast<const DWORD*>(dib + h->biSize) + 540 * 1920;
            std::set<DWORD> colours(row, row + 1920);
            EXPECT_GT(colours.size(), 4u);
        }
        CoTaskMemFree(dib);
        m.StopGraph();
        m.DestroyGraph();
        EXPECT_TRUE(wp::test::GraphNames(graph).empty());
        DestroyWindow(window);
    }
}

class CCardNotifyModule : public CCardModule {
public:
    using CTvModule::RequestNotify;
};

// The format notifications asked for on a running card graph carry the card's picture size, the
// stream manager's measured frame rate and the digital-audio source's sample rate.
TEST_F(CardPlayTest, RequestedFormatsCarryTheCardsRateAndSound) {
    HWND window = VideoWindow();
    CCardNotifyModule m;
    SetUpHdmiInput(&m, window, CapGraphHostedCard);
    m.BuildGraph(0);
    ASSERT_EQ(1, m.RunGraph());
    // Asked again until the stream manager has measured the frames and the sound has come
    // (generous platform time).
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CapVideoFormat f = {};
    int bits = 0, extra = 0, a = 0, b = 0, c = 0, current = 0;
    for (const DWORD start = GetTickCount(); (!extra || !current) && GetTickCount() - start < 60000;) {
        m.RequestNotify(CapNotifyVideoFormat);
        m.RequestNotify(CapNotifyAudioFormat);
        m.GetVideoFormat(&f, &bits, &extra);
        m.GetAudioFormat(&a, &b, &c, &current);
        if (!extra || !current)
            WaitForSingleObject(never, 50);
    }
    CloseHandle(never);
    EXPECT_EQ(1920u, f.width);
    EXPECT_EQ(1080u, f.height);
    EXPECT_GT(extra, 0) << "the measured frame rate, x 100";
    EXPECT_EQ(48000, current);
    m.StopGraph();
    m.DestroyGraph();
    DestroyWindow(window);
}

// The input selection on a running card graph: the capture part is taken down and built again
// for the new input, the crossbar routes it, and the graph runs again.
TEST_F(CardPlayTest, AnInputSelectionRebuildsTheCapturePartAndRunsAgain) {
    HWND window = VideoWindow();
    CCardPlayModule m;
    SetUpHdmiInput(&m, window, CapGraphHostedCard);
    m.BuildGraph(0);
    ASSERT_EQ(1, m.RunGraph());
    IGraphBuilder* graph = m.Graph()->Graph();
    auto routed = [&](long output) { return CrossbarRoute(graph, output); };
    EXPECT_EQ(1, routed(0));  // HDMI
    EXPECT_EQ(1, m.SetInputSelection(3, 1));
    CapCaptureConfig c;
    m.GetCaptureConfig(&c);
    EXPECT_EQ(3u, c.drv.videoInput);
    EXPECT_EQ(1u, c.drv.audioInput);
    EXPECT_EQ(0, routed(0));  // component
    EXPECT_EQ(2, routed(1));  // line in
    EXPECT_EQ(u"Capture", UpstreamName(graph, u"Stream Manager(V)"));
    EXPECT_EQ(u"Stream Manager(V)", UpstreamName(graph, u"Video Mixing Renderer 9"));
    int state = -1;
    ASSERT_EQ(1, m.GetGraphState(&state));
    EXPECT_EQ(int(CapGraphRunning), state);
    m.StopGraph();
    m.DestroyGraph();
    EXPECT_TRUE(wp::test::GraphNames(graph).empty());
    DestroyWindow(window);
}

}  // namespace

// The input-format monitor on the simulated card: mode 1 on its HDMI input, the source changing
// while the graph runs, the monitor's and the format refresh's periodic passes run as the worker
// runs them, and the notifications reaching the application's window.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <sim/card.h>

#include <string>
#include <utility>
#include <vector>

#include "GraphManager.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "card_rig.h"
#include "lavdec.h"
#include "notify_window.h"

namespace {

class CCardMonitorModule : public CCardModule {
public:
    using CTvModule::RequestNotify;
    using CTvModule::RunFormatRefresh;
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
    // With the digital-audio source's format event taken as the worker takes it.
    void PassesWithFormatEvent(int monitorPasses) {
        for (int i = 0; i < monitorPasses; ++i) {
            if (WaitForSingleObject(m_AudioFormatEvent, 0) == WAIT_OBJECT_0)
                OnAudioFormatEvent();
            Passes(1);
        }
    }
    // Message-log entries with their codes, drained.
    std::vector<std::pair<DWORD, std::string>> Drain() { return DrainLog(this); }
    // Card capture from the HDMI input, formats automatic; an AC-3 decoder chosen by the user
    // when `ac3Decoder` names one.
    void HdmiCapture(HWND window, const char* ac3Decoder, const GUID& clsid) {
        ChooseRenderers(window);
        m_Config.graphMode = CapGraphCard;
        m_Config.drv.videoInput = 4;
        m_Config.drv.audioInput = 3;
        m_Config.drv.videoFormatIndex = 0;  // automatic: the monitor follows the input
        for (DWORD& p : m_Config.drv.picture)
            p = kCapPictureNotSet;
        if (ac3Decoder) {
            CapFilterChoice c;
            GetFilterChoiceDefaults(5, &c);
            CapFilterEntry& user = c.entry[kCapUserFilterEntry];
            strcpy(user.name, ac3Decoder);
            user.category = CLSID_LegacyAmFilterCategory;
            user.clsid = clsid;
            c.selected = kCapUserFilterEntry;
            SetFilterChoice(5, &c);
        }
    }
    // HDMI capture running, its notifications to `notify`'s window.
    bool RunHdmiCapture(HWND window, NotifyWindow& notify) {
        NotifyWindow::api = this;
        SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        HdmiCapture(window, nullptr, GUID_NULL);
        BuildGraph(0);
        return RunGraph() == 1;
    }
    // Passes until the monitor has seen the input at this size and watches it.
    bool Watching(DWORD width, DWORD height) {
        for (int i = 0; i < 100; ++i) {
            Passes(1);
            const CapVideoFormat& e = m_Config.drv.inputFormat[4];
            if (e.width == width && e.height == height && MonitorPending() == 0 && MonitorPhase() == 2)
                return true;
        }
        return false;
    }
    // The video stream manager's output-0 option word; -1 without the stream manager.
    int VideoOptions() {
        int flags = -1;
        if (!m_VideoSM || !m_VideoSM->GetStreamOption(0, &flags))
            return -1;
        return flags;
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

// The picture the renderer holds as top-down rows of BGRA pixels, once it holds one other than
// `previous` (generous platform time); empty when none came.
std::vector<std::vector<DWORD>> NextPicture(CCardMonitorModule& m, const std::vector<std::vector<DWORD>>& previous) {
    const DWORD start = GetTickCount();
    for (;;) {
        BYTE* dib = nullptr;
        std::vector<std::vector<DWORD>> rows;
        if (m.GetCurrentImage(&dib) && dib) {
            const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
            const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
            if (h->biBitCount == 32)
                for (int y = 0; y < height; ++y) {
                    const auto* line = reinterpret_cast<const DWORD*>(dib + h->biSize) +
                                       size_t(h->biHeight < 0 ? y : height - 1 - y) * size_t(h->biWidth);
                    rows.emplace_back(line, line + h->biWidth);
                }
            CoTaskMemFree(dib);
        }
        if (!rows.empty() && rows != previous)
            return rows;
        if (GetTickCount() - start > 60000)
            return {};
        Sleep(20);
    }
}

class CardMonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUpCardMachine("device=1236\nhdmi=1080p60\n"); }
};

// 1080p60 to 720p60 while nothing records: once the monitor has settled and seen the change, it
// rebuilds the video side only (the capture and the digital-audio filters stay the same
// objects), the renderer shows the new size, and the format refresh posts 10 with the new format.
TEST_F(CardMonitorTest, AFormatChangeRebuildsTheVideoSideAndPosts10) {
    HWND window = VideoWindow();
    NotifyWindow notify;
    CCardMonitorModule m;
    ASSERT_TRUE(m.RunHdmiCapture(window, notify));
    // The first graph knows no format of the input: the monitor learns 1080p60 and rebuilds.
    ASSERT_TRUE(m.Watching(1920, 1080));
    int width = 0, height = 0;
    ASSERT_TRUE(PictureSize(m, &width, &height));
    EXPECT_EQ(1920, width);
    EXPECT_EQ(1080, height);
    IGraphBuilder* graph = m.Graph()->Graph();
    IBaseFilter* capture = Named(graph, u"Capture");
    IBaseFilter* spdif = Named(graph, u"SpdifAudio");
    ASSERT_NE(nullptr, capture);
    ASSERT_NE(nullptr, spdif);

    wpcard::Card* card = PluggedMachineCard();
    ASSERT_NE(nullptr, card);
    wpcard::HdmiSignal signal;
    signal.timing = *wpcard::FindTiming("720p60");
    NotifyWindow::notes.clear();
    card->SetHdmiSignal(signal);
    // A poll flags it, two passes later the action rebuilds, the refresh posts; then settling.
    ASSERT_TRUE(m.Watching(1280, 720));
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
    card->SetHdmiSignal(wpcard::HdmiSignal());
}

// 1080i59.94, whose measured rate moves by a hundredth of a frame per second from one read to
// the next: a steady source. Once the monitor has learned it, eight seconds of passes flag
// nothing, rebuild nothing and post no 10.
TEST_F(CardMonitorTest, AJitteringRateOfASteadySourcePostsNo10) {
    wpcard::Card* card = PluggedMachineCard();
    ASSERT_NE(nullptr, card);
    wpcard::HdmiSignal interlaced;
    interlaced.timing = *wpcard::FindTiming("1080i59.94");
    card->SetHdmiSignal(interlaced);
    HWND window = VideoWindow();
    NotifyWindow notify;
    CCardMonitorModule m;
    ASSERT_TRUE(m.RunHdmiCapture(window, notify));
    ASSERT_TRUE(m.Watching(1920, 1080));
    m.Passes(5);
    IGraphBuilder* graph = m.Graph()->Graph();
    IBaseFilter* manager = Named(graph, u"Stream Manager(V)");
    ASSERT_NE(nullptr, manager);
    NotifyWindow::notes.clear();
    for (int i = 0; i < 40; ++i) {
        m.Passes(1);
        EXPECT_EQ(0u, m.MonitorPending()) << "pass " << i;
    }
    for (const NotifyWindow::Note& n : NotifyWindow::notes)
        EXPECT_NE(DWORD(CapNotifyVideoFormat), n.code);
    EXPECT_EQ(manager, Named(graph, u"Stream Manager(V)")) << "nothing was rebuilt";
    const CapVideoFormat& e = m.Config().drv.inputFormat[4];
    EXPECT_NE(0u, e.flags);
    // 29.97 as one of the measurements gave it.
    EXPECT_GE(e.frameRate_x100, 2995u);
    EXPECT_LE(e.frameRate_x100, 2999u);
    m.StopGraph();
    m.DestroyGraph();
    DestroyWindow(window);
    card->SetHdmiSignal(wpcard::HdmiSignal());
}

// Line-interleaved 3D from the card's input taken as side by side (its eight colour bars: the
// left half begins with white, the right half with magenta): each picture line shows one half,
// the next line the other. The format refresh hands the stream manager the parity of the video
// window's top row, with its output-0 option word 3D: a window moved down one pixel swaps which
// half the even lines show, two pixels further keep it.
TEST_F(CardMonitorTest, TheFieldParityFollowsTheVideoWindowOnePixelAtATime) {
    HWND window = VideoWindow();
    NotifyWindow notify;
    CCardMonitorModule m;
    ASSERT_TRUE(m.RunHdmiCapture(window, notify));
    ASSERT_TRUE(m.Watching(1920, 1080));
    ASSERT_EQ(1, m.EnableStreamManager(1, 2, 1, 0));
    int state = -1;
    ASSERT_EQ(1, m.GetGraphState(&state));
    ASSERT_EQ(int(CapGraphRunning), state);
    // Which half the even lines of the picture show, as the colour of the first bar's middle.
    std::vector<std::vector<DWORD>> shown;
    auto evenLines = [&](int top) -> DWORD {
        EXPECT_TRUE(SetWindowPos(window, nullptr, 0, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
        m.Passes(5);  // two format refreshes
        EXPECT_EQ(StreamOpt3d, m.VideoOptions() & StreamOpt3d) << top;
        // Two pictures more, so that the one read came after the refresh.
        shown = NextPicture(m, shown);
        shown = NextPicture(m, shown);
        if (shown.size() < 200 || shown[0].size() < 200) {
            ADD_FAILURE() << "no picture at " << top;
            return 0;
        }
        const size_t x = shown[0].size() / 16;
        const DWORD even = shown[100][x] & 0xFFFFFF, odd = shown[101][x] & 0xFFFFFF;
        EXPECT_NE(even, odd) << "one half on even lines, the other on odd lines at " << top;
        EXPECT_EQ(even, shown[140][x] & 0xFFFFFF) << top;
        EXPECT_EQ(odd, shown[141][x] & 0xFFFFFF) << top;
        return even;
    };
    const DWORD at100 = evenLines(100), at101 = evenLines(101), at103 = evenLines(103), at104 = evenLines(104);
    EXPECT_NE(at100, at101) << "one pixel down flips the parity";
    EXPECT_EQ(at101, at103) << "two pixels keep it";
    EXPECT_EQ(at100, at104);
    m.StopGraph();
    m.DestroyGraph();
    DestroyWindow(window);
}

// An HDMI source whose audio is IEC 61937 AC-3: a second of a 440 Hz tone ffmpeg encodes.
bool MakeAc3Signal(wpcard::HdmiSignal* signal) {
    std::string made;
    if (wp::test::RunInDrive("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 "
                             "-c:a ac3 -b:a 192k -f spdif ac3.spdif",
                             &made) != 0) {
        ADD_FAILURE() << made;
        return false;
    }
    signal->payload = wp::test::ReadHostFile(wp::test::DrivePath("ac3.spdif"));
    return signal->payload.size() > 6144;
}

// IEC 61937 AC-3 (frames ffmpeg encodes) on the HDMI input, from the graph's build or switched
// from PCM while it runs: the digital-audio source's format event flags the audio format and the
// monitor rebuilds the audio path. With an AC-3 decoder chosen it sits between the digital-audio
// source and the audio stream manager and the re-timing filter follows; without one the log says
// so (0x201200) and the compressed stream reaches no re-timing filter. The rows without a
// decoder come first, before the decoder is installed.
TEST_F(CardMonitorTest, Ac3OnTheHdmiInputGoesThroughTheAc3Decoder) {
    wpcard::HdmiSignal ac3;
    ASSERT_TRUE(MakeAc3Signal(&ac3));
    wpcard::Card* card = PluggedMachineCard();
    ASSERT_NE(nullptr, card);
    struct Case {
        const char* decoder;
        bool fromTheBuild;
        const char16_t* beforeManager;
        const char* noDecoderText;  // the log's 0x201200 entry; null: none
    };
    const Case cases[] = {
        {nullptr, true, u"SpdifAudio", "  [ No AC3 Audio decoder ]"},
        {nullptr, false, u"SpdifAudio", " [  ]"},  // the chosen entry, which names no filter here
        {"LAV Audio Decoder", true, u"LAV Audio Decoder", nullptr},
        {"LAV Audio Decoder", false, u"LAV Audio Decoder", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.decoder ? c.decoder : "no decoder") + (c.fromTheBuild ? ", built" : ", switched"));
        // Installed only for its rows: intelligent connection would otherwise find it.
        if (c.decoder) {
            ASSERT_EQ(S_OK, wp::test::RegisterModule("LavAudio.ax"));
        }
        HWND window = VideoWindow();
        card->SetHdmiSignal(c.fromTheBuild ? ac3 : wpcard::HdmiSignal());
        CCardMonitorModule m;
        m.HdmiCapture(window, c.decoder, CLSID_LavAudioDecoder);
        m.BuildGraph(0);
        ASSERT_EQ(1, m.RunGraph());
        std::vector<std::pair<DWORD, std::string>> log = m.Drain();
        IGraphBuilder* graph = m.Graph()->Graph();
        if (!c.fromTheBuild) {
            ASSERT_TRUE(m.Watching(1920, 1080));
            EXPECT_EQ(u"SpdifAudio", UpstreamName(graph, u"Stream Manager2nd(A)")) << "PCM needs no decoder";
            EXPECT_EQ(u"Stream Manager2nd(A)", UpstreamName(graph, u"Time Filter"));
            log = m.Drain();
            card->SetHdmiSignal(ac3);
        }
        bool rebuilt = false;
        for (int i = 0; i < 150 && !rebuilt; ++i) {
            m.PassesWithFormatEvent(1);
            for (auto& entry : m.Drain())
                log.push_back(entry);
            rebuilt = UpstreamName(graph, u"Stream Manager2nd(A)") == c.beforeManager && m.MonitorPending() == 0 &&
                      m.MonitorPhase() == 2 && (c.decoder || !log.empty());
        }
        EXPECT_TRUE(rebuilt);
        std::string noDecoder;
        for (auto& entry : log)
            if (entry.first == 0x201200)
                noDecoder = entry.second;
        EXPECT_EQ(noDecoder, c.noDecoderText ? c.noDecoderText : "");
        if (c.decoder) {
            EXPECT_EQ(u"SpdifAudio", UpstreamName(graph, u"LAV Audio Decoder"));
        }
        EXPECT_EQ(c.decoder ? u"Stream Manager2nd(A)" : u"", UpstreamName(graph, u"Time Filter"));
        int state = -1;
        ASSERT_EQ(1, m.GetGraphState(&state));
        EXPECT_EQ(int(CapGraphRunning), state);
        m.StopGraph();
        m.DestroyGraph();
        DestroyWindow(window);
    }
    card->SetHdmiSignal(wpcard::HdmiSignal());
}

// The sample rate of the card capture filter's connected audio output; 0 when none.
DWORD CaptureAudioRate(IGraphBuilder* graph) {
    IBaseFilter* capture = Named(graph, u"Capture");
    IEnumPins* pins = nullptr;
    if (!capture || FAILED(capture->EnumPins(&pins)))
        return 0;
    DWORD rate = 0;
    IPin* p = nullptr;
    while (!rate && pins->Next(1, &p, nullptr) == S_OK) {
        AM_MEDIA_TYPE mt = {};
        if (SUCCEEDED(p->ConnectionMediaType(&mt))) {
            if (mt.majortype == MEDIATYPE_Audio && mt.cbFormat >= sizeof(WAVEFORMATEX))
                rate = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec;
            FreeMediaType(mt);
        }
        p->Release();
    }
    pins->Release();
    return rate;
}

// AC-3 on the HDMI input: the audio format the application is told carries the type AC3 and,
// as the current audio value, the input's sample rate, which the application keeps in the
// per-input table of its settings. A build with that table captures at the input's rate, and
// the monitor then finds no sample-rate change to rebuild for.
TEST_F(CardMonitorTest, AnAc3InputsReportedRateIsOneTheNextBuildCapturesAt) {
    wpcard::HdmiSignal ac3;
    ASSERT_TRUE(MakeAc3Signal(&ac3));
    wpcard::Card* card = PluggedMachineCard();
    ASSERT_NE(nullptr, card);
    card->SetHdmiSignal(ac3);
    HWND window = VideoWindow();
    NotifyWindow notify;
    CCardMonitorModule m;
    ASSERT_TRUE(m.RunHdmiCapture(window, notify));
    int type = -1, channels = 0, rate = 0, current = 0;
    for (int i = 0; i < 150 && (type != 1 || !current); ++i) {
        m.PassesWithFormatEvent(1);
        m.RunFormatRefresh();
        m.RequestNotify(CapNotifyAudioFormat);
        m.GetAudioFormat(&type, &channels, &rate, &current);
    }
    EXPECT_EQ(1, type) << "AC3";
    ASSERT_EQ(48000, current);
    m.StopGraph();
    m.DestroyGraph();

    CapCaptureConfig c;
    m.GetCaptureConfig(&c);
    c.drv.sampleRate[c.drv.audioInput] = DWORD(current);
    m.SetCaptureConfig(&c);
    m.BuildGraph(0);
    ASSERT_EQ(1, m.RunGraph());
    EXPECT_EQ(48000u, CaptureAudioRate(m.Graph()->Graph()));
    DWORD pending = 0;
    for (int i = 0; i < 20; ++i) {
        m.Passes(1);
        pending |= m.MonitorPending();
    }
    EXPECT_EQ(0u, pending & 0x2) << "no sample-rate change";
    m.StopGraph();
    m.DestroyGraph();
    DestroyWindow(window);
    card->SetHdmiSignal(wpcard::HdmiSignal());
}

}  // namespace

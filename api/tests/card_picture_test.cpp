// Mode 1 on the simulated card, end to end through the real modules: the picture the video window
// shows against the card's colour bars and its frame counter, per input and timing; the card's
// HDMI sound in the DirectSound renderer's record; settings and sources that do not fit.
#include <gtest/gtest.h>
#include <dvdmedia.h>
#include <graph_testing.h>
#include <mtype.h>
#include <sim/card.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "GraphManager.h"
#include "TvModule.h"
#include "card_rig.h"
#include "played_audio.h"

namespace {

// The video window's picture as top-down BGRA pixels.
struct Shot {
    int width = 0, height = 0;
    std::vector<DWORD> pixels;
    DWORD At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

class CCardPictureModule : public CCardModule {
public:
    ~CCardPictureModule() override { CloseHandle(m_Never); }
    // Mode 1 from `videoInput` and `audioInput`, the format `formatIndex`, into `window`.
    void Capture(HWND window, DWORD videoInput, DWORD audioInput, DWORD formatIndex, DWORD audioRenderer) {
        ChooseRenderers(window, 1, audioRenderer);
        m_Config.graphMode = CapGraphCard;
        m_Config.drv.videoInput = videoInput;
        m_Config.drv.audioInput = audioInput;
        m_Config.drv.videoFormatIndex = formatIndex;
        for (DWORD& p : m_Config.drv.picture)
            p = kCapPictureNotSet;
    }
    // The renderer's picture once it holds one other than `previous` (generous platform time);
    // empty when none came.
    Shot NextShot(const Shot& previous) {
        const DWORD start = GetTickCount();
        for (;;) {
            Shot s;
            BYTE* dib = nullptr;
            if (GetCurrentImage(&dib) && dib) {
                const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
                s.width = h->biWidth;
                s.height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
                if (h->biBitCount == 32)
                    for (int y = 0; y < s.height; ++y) {
                        const auto* line = reinterpret_cast<const DWORD*>(dib + h->biSize) +
                                           size_t(h->biHeight < 0 ? y : s.height - 1 - y) * size_t(s.width);
                        s.pixels.insert(s.pixels.end(), line, line + s.width);
                    }
                CoTaskMemFree(dib);
            }
            if (!s.pixels.empty() && s.pixels != previous.pixels)
                return s;
            if (GetTickCount() - start > 60000)
                return Shot();
            WaitForSingleObject(m_Never, 20);
        }
    }
    std::vector<std::pair<DWORD, std::string>> Drain() { return DrainLog(this); }
    HANDLE m_Never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

// The card's 75 % colour bars (ITU-R BT.601) as R, G, B: white, yellow, cyan, green, magenta,
// red, blue, black.
const BYTE kBarsRgb[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};

// The largest channel difference over the middle half of each bar, on rows from a quarter of the
// picture down (below the counter), against the bars.
int BarsDifference(const Shot& s) {
    int worst = 0;
    for (int y = s.height / 4; y < s.height; y += 7)
        for (int bar = 0; bar < 8; ++bar)
            for (int x = s.width * (4 * bar + 1) / 32; x < s.width * (4 * bar + 3) / 32; ++x) {
                const DWORD p = s.At(x, y);
                const int rgb[3] = {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(rgb[c] - kBarsRgb[bar][c]));
            }
    return worst;
}

// The card's field counter as the picture shows it: 32 blocks of 16 pixels from pixel 16, white
// for a one, on source lines 16 to 31 (`sourceWidth` and `sourceLines` wide and high).
uint32_t ShownCounter(const Shot& s, int sourceWidth, int sourceLines) {
    uint32_t counter = 0;
    const int y = 24 * s.height / sourceLines;
    for (int bit = 0; bit < 32; ++bit) {
        const DWORD p = s.At((16 + bit * 16 + 8) * s.width / sourceWidth, y);
        if (((p >> 8) & 0xFF) > 128)
            counter |= 1u << bit;
    }
    return counter;
}

// The format the capture pin was connected with.
bool CaptureFormat(IGraphBuilder* graph, VIDEOINFOHEADER2* vih2, bool* isVih2) {
    IBaseFilter* capture = nullptr;
    if (FAILED(graph->FindFilterByName((LPCWSTR)u"Capture", &capture)) || !capture)
        return false;
    IPin* pin = wp::test::PinOf(capture, PINDIR_OUTPUT);
    capture->Release();
    if (!pin)
        return false;
    AM_MEDIA_TYPE mt = {};
    bool ok = SUCCEEDED(pin->ConnectionMediaType(&mt));
    pin->Release();
    if (!ok)
        return false;
    *vih2 = {};
    *isVih2 = mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2);
    if (*isVih2) {
        memcpy(vih2, mt.pbFormat, sizeof(*vih2));
    } else if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        vih2->bmiHeader = vih->bmiHeader;
        vih2->AvgTimePerFrame = vih->AvgTimePerFrame;
    }
    FreeMediaType(mt);
    return true;
}

class CardPictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUpCardMachine("device=1236\nhdmi=720p60\ncomponent=480i\n"); }
};

// Each input and timing on a running mode-1 graph: the capture pin is asked for the format the
// settings give (one field per sample for an input whose entry says so: half the height, twice
// the frame time), the window shows the card's bars at the connected size, and the counter moves
// between two shots.
TEST_F(CardPictureTest, TheWindowShowsTheCardsBarsAndItsCounterMoves) {
    wpcard::Card* card = PluggedMachineCard();
    ASSERT_NE(nullptr, card);
    struct Case {
        const char* label;
        const char* hdmi;  // null: the component input
        DWORD input, formatIndex;
        CapVideoFormat entry;        // the input's entry, as the monitor keeps it
        LONG vih2Width, vih2Height;  // the VIDEOINFOHEADER2 request
        REFERENCE_TIME vih2Frame;
        int sourceWidth, sourceLines;  // and the VIDEOINFOHEADER connection
        REFERENCE_TIME frame;
    };
    const Case cases[] = {
        {"HDMI 720p60", "720p60", 4, 3, {}, 1280, 720, 166833, 1280, 720, 166833},
        {"HDMI 1080i, one field per sample",
         "1080i59.94",
         4,
         0,
         {2, 2997, 1920, 1080, 333667},
         1920,
         540,
         667334,
         1920,
         1080,
         333667},
        {"component 480i", nullptr, 3, 1, {}, 720, 480, 333667, 720, 480, 333667},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.hdmi) {
            wpcard::HdmiSignal signal;
            signal.timing = *wpcard::FindTiming(c.hdmi);
            card->SetHdmiSignal(signal);
        }
        HWND window = VideoWindow();
        CCardPictureModule m;
        m.Capture(window, c.input, c.input == 4 ? 3 : 1, c.formatIndex, kCapNoFilterSelected);
        m.Config().drv.inputFormat[c.input] = c.entry;
        wpk::ClearLog();
        m.BuildGraph(0);
        for (auto& entry : m.Drain())
            ADD_FAILURE() << std::hex << entry.first << " " << entry.second;
        // The one-field request the driver weighed against its own VIDEOINFOHEADER2 range (its
        // range follows the input's measured field time, so it takes the 88-byte request).
        char request[80];
        snprintf(request, sizeof request, "Req[ %ld x %ld  %lld ms ]", long(c.vih2Width), long(c.vih2Height),
                 (long long)c.vih2Frame);
        EXPECT_NE(std::string::npos, wpk::Log().find(request)) << request;
        IGraphBuilder* graph = m.Graph()->Graph();
        VIDEOINFOHEADER2 connected;
        bool isVih2 = true;
        ASSERT_TRUE(CaptureFormat(graph, &connected, &isVih2));
        EXPECT_FALSE(isVih2);
        EXPECT_EQ(c.sourceWidth, connected.bmiHeader.biWidth);
        EXPECT_EQ(c.sourceLines, connected.bmiHeader.biHeight);
        EXPECT_EQ(c.frame, connected.AvgTimePerFrame);
        ASSERT_EQ(1, m.RunGraph());
        const Shot first = m.NextShot(Shot());
        ASSERT_FALSE(first.pixels.empty()) << "no picture";
        const Shot second = m.NextShot(first);
        ASSERT_FALSE(second.pixels.empty()) << "the picture stood still";
        EXPECT_EQ(c.sourceWidth, second.width);
        EXPECT_EQ(c.sourceLines, second.height);
        EXPECT_LE(BarsDifference(first), 12);
        EXPECT_LE(BarsDifference(second), 12);
        const uint32_t before = ShownCounter(first, c.sourceWidth, c.sourceLines),
                       after = ShownCounter(second, c.sourceWidth, c.sourceLines);
        EXPECT_GT(after, before);
        EXPECT_LT(after - before, 1000u) << "a counter, not noise";
        m.StopGraph();
        m.DestroyGraph();
        EXPECT_TRUE(wp::test::GraphNames(graph).empty());
        DestroyWindow(window);
    }
    card->SetHdmiSignal(wpcard::HdmiSignal());
}

// The card's HDMI sound (440 Hz on the left, 660 Hz on the right, at 8000 of full scale) through
// the digital-audio source, the audio stream manager and the re-timing filter into the
// DirectSound renderer: its record holds both tones at 48 kHz at their level, not just bytes.
TEST_F(CardPictureTest, TheHdmiToneReachesTheDirectSoundRenderersRecord) {
    wpcard::Card* card = PluggedMachineCard();
    ASSERT_NE(nullptr, card);
    card->SetHdmiSignal(wpcard::HdmiSignal());
    HWND window = VideoWindow();
    const std::string record = wp::test::DrivePath("card_hdmi.played.wav");
    {
        const playtest::PlayedAudio played("card_hdmi");
        CCardPictureModule m;
        m.Capture(window, 4, 3, 0, 0);
        m.Config().volume = 100;  // no attenuation
        m.Config().audioGain = 100;
        m.BuildGraph(0);
        for (auto& entry : m.Drain())
            ADD_FAILURE() << std::hex << entry.first << " " << entry.second;
        EXPECT_EQ(u"Time Filter", UpstreamName(m.Graph()->Graph(), u"Default DirectSound Device"));
        ASSERT_EQ(1, m.RunGraph());
        // Three seconds of the card's platform time; the record is complete once the graph stops.
        WaitForSingleObject(m.m_Never, 3000);
        m.StopGraph();
        m.DestroyGraph();
    }
    DestroyWindow(window);
    const std::vector<BYTE> wav = wp::test::ReadHostFile(record);
    ASSERT_GT(wav.size(), 44u) << "nothing played";
    WORD channels = 0, bits = 0;
    DWORD rate = 0;
    memcpy(&channels, &wav[22], 2);
    memcpy(&rate, &wav[24], 4);
    memcpy(&bits, &wav[34], 2);
    ASSERT_EQ(2, channels);
    EXPECT_EQ(48000u, rate);
    ASSERT_EQ(16, bits);
    const size_t frames = (wav.size() - 44) / 4;
    EXPECT_GT(frames, size_t(rate)) << "more than a second of sound";
    // The second half, past the start's silence.
    const BYTE* half = wav.data() + 44 + frames / 2 * 4;
    const size_t count = frames - frames / 2;
    EXPECT_NEAR(440.0, playtest::ToneHz(half, count, 2, int(rate)), 440 * 0.02);
    EXPECT_NEAR(660.0, playtest::ToneHz(half + 2, count, 2, int(rate)), 660 * 0.02);
    for (int channel = 0; channel < 2; ++channel) {
        double sum = 0;
        for (size_t i = 0; i < count; ++i) {
            int16_t v;
            memcpy(&v, half + i * 4 + channel * 2, 2);
            sum += double(v) * v;
        }
        EXPECT_NEAR(8000 / std::sqrt(2.0), std::sqrt(sum / double(count)), 8000 * 0.05) << "channel " << channel;
    }
}

// Inputs the settings may hold that the card does not have ("input 7"): the build logs nothing,
// the graph runs, the input-format query refuses a video input past the table, and the teardown
// empties the graph.
TEST_F(CardPictureTest, InputsTheCardDoesNotHaveEndInAGraphTheTeardownRemoves) {
    wpcard::Card* card = PluggedMachineCard();
    ASSERT_NE(nullptr, card);
    card->SetHdmiSignal(wpcard::HdmiSignal());
    struct Case {
        DWORD video, audio;
    };
    const Case cases[] = {{7, 3}, {6, 3}, {0xFFFFFFFF, 3}, {4, 7}, {4, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.video)) + ", " + std::to_string(int(c.audio)));
        HWND window = VideoWindow();
        CCardPictureModule m;
        m.Capture(window, c.video, c.audio, 0, kCapNoFilterSelected);
        m.BuildGraph(0);
        for (auto& entry : m.Drain())
            ADD_FAILURE() << std::hex << entry.first << " " << entry.second;
        IGraphBuilder* graph = m.Graph()->Graph();
        // The side that does fit is routed as chosen (the crossbar keeps its own routing for a
        // side it is asked to route nothing to).
        if (c.video == 4)
            EXPECT_EQ(1, CrossbarRoute(graph, 0));
        if (c.audio == 3 && c.video == 4)
            EXPECT_EQ(4, CrossbarRoute(graph, 1));
        EXPECT_EQ(1, m.RunGraph());
        int w = -1, h = -1, r = -1, i = -1;
        EXPECT_EQ(c.video < DWORD(kCapVideoInputCount) ? 1 : 0, m.GetInputVideoFormat(&w, &h, &r, &i));
        m.StopGraph();
        m.DestroyGraph();
        EXPECT_TRUE(wp::test::GraphNames(graph).empty());
        DestroyWindow(window);
    }
}

// The HDMI source pulled out, or switched to another timing, before a mode-1 build or while its
// probe run streams (once the card has written its first fields): the build ends with nothing
// logged (a source without signal is no missing device), the graph runs, and the teardown
// empties it. With the source back, the next
// build shows the card's bars again.
TEST_F(CardPictureTest, ASourcePulledOrChangedDuringTheBuildLeavesAGraphTheTeardownRemoves) {
    wpcard::Card* card = PluggedMachineCard();
    ASSERT_NE(nullptr, card);
    wpcard::HdmiSignal unplugged;
    unplugged.cable = unplugged.clock = unplugged.sync = false;
    wpcard::HdmiSignal interlaced;
    interlaced.timing = *wpcard::FindTiming("1080i59.94");
    struct Case {
        const char* label;
        const wpcard::HdmiSignal* signal;
        bool duringProbe;
    };
    const Case cases[] = {
        {"pulled before the build", &unplugged, false},
        {"pulled during the probe run", &unplugged, true},
        {"changed during the probe run", &interlaced, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        card->SetHdmiSignal(wpcard::HdmiSignal());
        HWND window = VideoWindow();
        CCardPictureModule m;
        m.Capture(window, 4, 3, 0, kCapNoFilterSelected);
        if (!c.duringProbe)
            card->SetHdmiSignal(*c.signal);
        // Changed by a thread of the platform's once the probe run streams.
        struct Change {
            wpcard::Card* card;
            const wpcard::HdmiSignal* signal;
            std::atomic<bool> built{false}, changed{false};
            static DWORD WINAPI Run(LPVOID p) {
                auto* self = static_cast<Change*>(p);
                const uint64_t fields = self->card->VideoFields();
                HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
                for (const DWORD start = GetTickCount(); !self->built && GetTickCount() - start < 60000;) {
                    if (self->card->VideoFields() > fields) {
                        self->card->SetHdmiSignal(*self->signal);
                        self->changed = true;
                        break;
                    }
                    WaitForSingleObject(never, 5);
                }
                CloseHandle(never);
                return 0;
            }
        } change{card, c.signal};
        HANDLE thread = c.duringProbe ? CreateThread(nullptr, 0, Change::Run, &change, 0, nullptr) : nullptr;
        m.BuildGraph(0);
        change.built = true;
        if (thread) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 60000));
            CloseHandle(thread);
            EXPECT_TRUE(change.changed) << "the probe run streamed nothing";
        }
        for (auto& entry : m.Drain())
            ADD_FAILURE() << std::hex << entry.first << " " << entry.second;
        IGraphBuilder* graph = m.Graph()->Graph();
        EXPECT_EQ(1, m.RunGraph());
        m.StopGraph();
        m.DestroyGraph();
        EXPECT_TRUE(wp::test::GraphNames(graph).empty());
        DestroyWindow(window);
    }
    card->SetHdmiSignal(wpcard::HdmiSignal());
    HWND window = VideoWindow();
    CCardPictureModule m;
    m.Capture(window, 4, 3, 9, kCapNoFilterSelected);
    m.BuildGraph(0);
    ASSERT_EQ(1, m.RunGraph());
    const Shot shot = m.NextShot(Shot());
    ASSERT_FALSE(shot.pixels.empty()) << "no picture after the source came back";
    EXPECT_LE(BarsDifference(shot), 12);
    m.StopGraph();
    m.DestroyGraph();
    DestroyWindow(window);
}

}  // namespace

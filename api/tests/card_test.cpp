// The card recipe's tables (capture format, crossbar routing, standards) and the card graph on a
// machine without the card: its missing devices are logged and the renderers are still built.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <algorithm>
#include <string>

#include "DeviceFilters.h"
#include "SuiteFilters.h"
#include "GraphManager.h"
#include "TvModule.h"
#include "TvRecipes.h"
#include "fake_filters.h"
#include "notify_window.h"

namespace {

// A capture filter as far as its analog standard goes.
class StandardStandIn : public kit::KitFilter, public IAMAnalogVideoDecoder {
public:
    StandardStandIn() : KitFilter("o") {}
    // Both bases derive from IUnknown, so the class needs this one set of IUnknown methods, which
    // passes queries on to the filter's owner and ends in NonDelegatingQueryInterface when there
    // is no outer object.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        // The cast picks the decoder base's vtable, since a plain `this` would be ambiguous
        // between the two bases' IUnknown. Other interfaces fall through to KitFilter.
        if (iid == IID_IAMAnalogVideoDecoder)
            return GetInterface(static_cast<IAMAnalogVideoDecoder*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP get_AvailableTVFormats(long*) override { return E_NOTIMPL; }
    STDMETHODIMP put_TVFormat(long v) override {
        standard = v;
        return S_OK;
    }
    // The standard is written even when `answer` is set to a failure code, so a caller has to look
    // at the result and not just at the value.
    STDMETHODIMP get_TVFormat(long* v) override {
        *v = standard;
        return answer;
    }
    STDMETHODIMP get_HorizontalLocked(long*) override { return E_NOTIMPL; }
    STDMETHODIMP put_VCRHorizontalLocking(long) override { return E_NOTIMPL; }
    STDMETHODIMP get_VCRHorizontalLocking(long*) override { return E_NOTIMPL; }
    STDMETHODIMP get_NumberOfLines(long*) override { return E_NOTIMPL; }
    STDMETHODIMP put_OutputEnable(long) override { return E_NOTIMPL; }
    STDMETHODIMP get_OutputEnable(long*) override { return E_NOTIMPL; }
    long standard = 0;
    HRESULT answer = S_OK;
};

class CCardModule : public CTvModule {
public:
    CCardModule() : CTvModule(m_Error) {}
    CapCaptureConfig& Config() { return m_Config; }
    CGraphManager* Graph() { return m_Graph; }
    // The held pointer is replaced without freeing an earlier one, so call this at most once on a
    // fresh module, as the format test does.
    void HoldCapture(IBaseFilter* f) { m_Capture = new CCaptureDevice(f); }
    CStreamConverterCtl* Nv12() { return m_Nv12Converter; }
    // Reading takes the messages out of the module: a second call returns only what was logged
    // since. Tests therefore take the log once and search the copy.
    std::vector<std::pair<DWORD, std::string>> Log() {
        std::vector<std::pair<DWORD, std::string>> out;
        DWORD code = 0;
        // GetNextMessage is not told the buffer's size, so the longest message and its terminator
        // must fit here.
        char text[1024];
        while (GetNextMessage(&code, text))
            out.push_back({code, text});
        return out;
    }
    // Bases are constructed before members, so CTvModule's constructor receives this array's
    // address before the zeros are written.
    DWORD m_Error[2] = {0, 0};
};

// Each row fixes the index, standard, input and colour depth and gives the header expected back.
// PAL B turns index 1 from 480 lines at 333667 into 576 at 400000, but index 3 keeps 720 lines and
// only its time changes, from 166833 to 200000. Indices outside the table (-1, 5, 99) get 720 x
// 480 at 333667, whatever the standard.
TEST(CardTables, CaptureFormatByIndexStandardAndInput) {
    struct Case {
        int index;
        long standard;  // the capture filter's; 0: no capture filter held
        DWORD input, colourBits;
        // Filled only in the index 0 rows. A frame time of 0 there makes the rate count, in
        // hundredths of a hertz: 5994 gives 10,000,000 * 100 / 5994 = 166833. An all-zero entry
        // falls back to 720 x 480.
        CapVideoFormat entry;  // the input's own format
        LONG width, height;
        // Frame time in 100 ns units: 400000 is 25 frames a second. Indices 11 and 12 are expected
        // to report 0.
        LONGLONG time;
        int interlaced;
        DWORD compression;
        WORD bits;
    } cases[] = {
        {1, 0, 4, 16, {}, 720, 480, 333667, 1, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {1, AnalogVideo_PAL_B, 4, 16, {}, 720, 576, 400000, 1, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {2, AnalogVideo_NTSC_M, 4, 16, {}, 720, 480, 166833, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {3, AnalogVideo_PAL_B, 4, 16, {}, 1280, 720, 200000, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        // 1080i keeps the 60-field time on 625-line standards too.
        {4, AnalogVideo_PAL_B, 4, 16, {}, 1920, 1080, 166833, 1, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {9, AnalogVideo_PAL_B, 4, 16, {}, 1920, 1080, 200000, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {10, 0, 4, 16, {}, 640, 480, 166833, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {11, AnalogVideo_SECAM_L, 4, 16, {}, 704, 576, 0, 1, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {12, AnalogVideo_NTSC_433, 4, 16, {}, 320, 240, 0, 1, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {99, AnalogVideo_PAL_B, 4, 16, {}, 720, 480, 333667, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {-1, 0, 4, 16, {}, 720, 480, 333667, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {5, 0, 4, 16, {}, 720, 480, 333667, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        // RGB24 only on the HDMI inputs.
        {3, 0, 5, 24, {}, 1280, 720, 166833, 0, BI_RGB, 24},
        {3, 0, 3, 24, {}, 1280, 720, 166833, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        // Automatic format: the input's own entry, its frame time or else its rate.
        {0, 0, 4, 16, {2, 5994, 1920, 1080, 0}, 1920, 1080, 166833, 2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {0, 0, 3, 16, {1, 0, 720, 480, 333667}, 720, 480, 333667, 1, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {0, 0, 2, 16, {1, 0, 720, 480, 333667}, 720, 480, 333667, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
        {0, 0, 4, 16, {0, 0, 0, 0, 0}, 720, 480, 333667, 0, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
    };
    for (const Case& k : cases) {
        // A new module for each row, so no capture filter or input entry carries over from the row
        // before.
        CCardModule m;
        if (k.standard) {
            auto* standIn = new StandardStandIn;
            standIn->standard = k.standard;
            m.HoldCapture(standIn->Filter());
        }
        m.Config().drv.videoInput = k.input;
        m.Config().drv.colourBits = k.colourBits;
        // The entry goes into the slot of the row's own input, the one index 0 has to read.
        m.Config().drv.inputFormat[k.input] = k.entry;
        BITMAPINFOHEADER h;
        // No row expects a negative value, so an output left unwritten fails the comparison.
        int interlaced = -1;
        LONGLONG time = -1;
        ASSERT_EQ(1, m.GetCaptureFormat(k.index, &h, &interlaced, &time));
        // Labels can repeat: two rows are "1/4" and two are "0/4", told apart by the expected
        // values in the failure text.
        const std::string label = std::to_string(k.index) + "/" + std::to_string(k.input);
        EXPECT_EQ(k.width, h.biWidth) << label;
        EXPECT_EQ(k.height, h.biHeight) << label;
        EXPECT_EQ(k.time, time) << label;
        EXPECT_EQ(k.interlaced, interlaced) << label;
        EXPECT_EQ(k.compression, h.biCompression) << label;
        EXPECT_EQ(k.bits, h.biBitCount) << label;
        EXPECT_EQ(DWORD(sizeof(h)), h.biSize) << label;
        // Whole bytes per pixel come first: 16 / 8 * 720 * 480 = 691200. Every width here gives
        // rows that are a multiple of four bytes, so no padding enters the size.
        EXPECT_EQ(DWORD(k.bits / 8 * k.width * k.height), h.biSizeImage) << label;
    }
}

TEST(CardTables, CrossbarRoutingAndStandards) {
    struct Route {
        DWORD video, audio;
        // Expected crossbar inputs, -1 for none. Audio 1 to 3 become 2 to 4 even where the video
        // has no route, as with video 5 and 7.
        int videoIn, audioIn;
    } routes[] = {
        {3, 1, 0, 2},  {4, 2, 1, 3},   {5, 3, -1, 4},
        {4, 0, 1, -1}, {4, 4, 1, -1},  {0, 3, -1, -1},  // video input 0 routes no audio either
        {7, 1, -1, 2}, {1, 9, -1, -1},
    };
    for (const Route& r : routes) {
        EXPECT_EQ(r.videoIn, CTvModule::CrossbarVideoInput(r.video)) << r.video;
        // Audio routing needs the video input too: audio 3 gives 4 with video 5 but -1 with video
        // 0.
        EXPECT_EQ(r.audioIn, CTvModule::CrossbarAudioInput(r.video, r.audio)) << r.video << "/" << r.audio;
    }
    // Indices run from 1, and 0 is the answer for no standard. The last two rows test just past
    // index 20 and the largest DWORD.
    struct Standard {
        DWORD index;
        long flag;
    } standards[] = {{1, AnalogVideo_NTSC_M},
                     {3, AnalogVideo_NTSC_433},
                     {4, AnalogVideo_PAL_B},
                     {6, AnalogVideo_PAL_G},
                     {20, AnalogVideo_PAL_N_COMBO},
                     {0, 0},
                     {21, 0},
                     {0xFFFFFFFFu, 0}};
    for (const Standard& s : standards)
        EXPECT_EQ(s.flag, CTvModule::StandardFromIndex(s.index)) << s.index;
}

class CardGraphTest : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. SpdifAudio.ax is not registered and no driver is
    // staged, which the missing-device messages depend on.
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "Calyx.dll", "Ambrel.dll"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module));
    }
};

// Without the card: the missing devices are logged and the build stops at the digital-audio
// source this machine lacks, leaving a graph the next teardown removes.
TEST_F(CardGraphTest, WithoutTheCardTheDevicesAreLoggedAndTheTeardownEmptiesTheGraph) {
    NotifyWindow notify;
    for (DWORD mode : {CapGraphHostedCard, CapGraphCard}) {
        CCardModule m;
        NotifyWindow::api = nullptr;
        m.SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
        m.Config().graphMode = mode;
        m.Config().drv.videoInput = 4;
        // The notes are static and outlast a pass, so they are emptied just before the build to
        // keep the previous mode's out.
        NotifyWindow::notes.clear();
        m.BuildGraph(0);
        auto log = m.Log();
        // Code and text must both match exactly, including the leading space.
        auto has = [&](DWORD code, const char* text) {
            return std::find(log.begin(), log.end(), std::make_pair(code, std::string(text))) != log.end();
        };
        EXPECT_TRUE(has(0x101000, " [ Crossbar ]")) << mode;
        EXPECT_TRUE(has(0x101000, " [ Capture ]")) << mode;
        EXPECT_TRUE(has(0x4001a00, " [ SpdifAudio ]")) << mode;
        // Messages waiting for the window must be dispatched before the notes are judged.
        NotifyWindow::Pump();
        EXPECT_EQ("", NotifyWindow::BuildFrameFault()) << mode;
        m.DestroyGraph();
        EXPECT_TRUE(wp::test::GraphNames(m.Graph()->Graph()).empty()) << mode;
        // Delivers what the teardown posted now, so it cannot arrive during the next mode's pass
        // after the notes are cleared.
        NotifyWindow::Pump();
    }
}

// The external audio device's name comes from the application's record: a null address, or an
// empty name, is no name and the build ends with the device's message.
TEST_F(CardGraphTest, AnExternalAudioNameThatCannotBeReadIsNoName) {
    // The record carries only an address, so the strings must stay in place while the graph is
    // built; static storage ensures that.
    static const char empty[1] = "";
    static const char unknown[] = "No Such Line In";
    for (ULONG_PTR address : {ULONG_PTR(0), ULONG_PTR(empty), ULONG_PTR(unknown)}) {
        CCardModule m;
        m.Config().graphMode = CapGraphHostedCard;
        m.Config().extAudio = 1;
        m.Config().extAudioDevice = DWORD(address);
        m.BuildGraph(0);
        auto log = m.Log();
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(),
                                       std::make_pair(DWORD(0x101000), std::string(" [ Ext Audio Capture ]"))))
            << address;
    }
}

TEST_F(CardGraphTest, TheColourConverterChainIsAddedOnceAndItsStreamManagerSetForNv12) {
    CCardModule m;
    ASSERT_EQ(1, m.BuildColorConverter());
    ASSERT_EQ(1, m.BuildColorConverter());  // a second call adds nothing
    std::vector<std::u16string> names = wp::test::GraphNames(m.Graph()->Graph());
    // Sorting removes any dependence on enumeration order. Comparing the whole list also catches a
    // filter added twice.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::u16string>{u"Color Converter DMO", u"Nv12Converter"}), names);
    int format = 0, flags = 0;
    ASSERT_NE(nullptr, m.Nv12());
    EXPECT_EQ(1, m.Nv12()->GetAcceptFormat(&format));
    EXPECT_EQ(1, format);
    EXPECT_EQ(1, m.Nv12()->GetStreamOption(0, &flags));
    // Only this bit is checked; other option bits may be set. Both variables start at 0, so the
    // expected values must come from the calls.
    EXPECT_EQ(0x100, flags & 0x100);
    // BuildGraph never ran here, so this shows that the teardown also removes filters added by
    // BuildColorConverter alone.
    m.DestroyGraph();
    EXPECT_TRUE(wp::test::GraphNames(m.Graph()->Graph()).empty());
}

}  // namespace

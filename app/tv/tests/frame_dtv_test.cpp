// The main window opened as the application opens it (Create, Start) in digital TV over a capture
// API instance on the tuner and receiver fixtures, with the real stream source, demultiplexer,
// PSI filter and decoders, and its preview over an instance of its own. Cable 14 carries MPEG-2
// bars with two AC-3 tracks, English at 440 Hz and Korean at 1000 Hz; cable 16 carries nothing.
// The channel manager's scan finds the channel and OK tunes it; then the main window's timer asks
// the library for the signal report, whose answer shows in the status bar's video column, an
// unlocked channel says "No signal" on the picture, the language entries of the view's menu are
// the channel's tracks and choosing the second one plays it, and the preview follows the channel
// and, in timeshift, shows the stored channel where the pointer is on the seek bar.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <sim/input.h>

#include <commctrl.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ImageBar.h"
#include "DtvChannelManager.h"
#include "OsdWnd.h"
#include "PreviewWnd.h"
#include "Tuner.h"
#include "VideoView.h"
#include "broadcast_fixture.h"
#include "notify_window.h"
#include "play_testing.h"
#include "played_audio.h"
#include "resource.h"
#include "tv_fixture.h"

namespace {

using playtest::Make;

// The tone of the last `seconds` the audio renderer has written to its record so far; 0 while
// it holds less.
double LatestTone(double seconds) {
    const std::vector<BYTE> wav = wp::test::ReadHostFile(wp::test::DrivePath("frame_dtv.played.wav"));
    if (wav.size() < 44)
        return 0;
    WORD channels = 0, bits = 0;
    DWORD rate = 0;
    memcpy(&channels, &wav[22], 2);
    memcpy(&rate, &wav[24], 4);
    memcpy(&bits, &wav[34], 2);
    if (bits != 16 || !channels || !rate)
        return 0;
    const size_t frame = size_t(channels) * 2, frames = (wav.size() - 44) / frame, want = size_t(seconds * rate);
    if (frames < want)
        return 0;
    return playtest::ToneHz(wav.data() + 44 + (frames - want) * frame, want, channels, int(rate));
}

ULONG CableHz(int channel) {
    ULONG hz = 0;
    CTunerDevice::LookupChannelFrequency(channel, 0, 0, &hz);
    return hz;
}

// The preview's own instance, open to the test.
class CPreviewModule : public playtest::CPlayModule {
public:
    const DWORD* DemuxChannel() const { return m_DemuxChannel; }
};

class FrameDtvTest : public BroadcastFixture {
protected:
    static void SetUpTestSuite() {
        BroadcastFixture::SetUpTestSuite();
        Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 2 -map 0:v "
             "-map 1:a -map 2:a -metadata:s:a:0 language=eng -metadata:s:a:1 language=kor -pix_fmt yuv420p -c:a ac3 "
             "-c:v mpeg2video -mpegts_service_id 3 -mpegts_transport_stream_id 1 dtv.ts");
    }
    void SetUp() override {
        BroadcastFixture::SetUp();
        for (const char* dir : {"C:\\Data", "C:\\Data\\ChList", "C:\\Data\\Schedule", "C:\\Data\\HotKey"})
            CreateDirectoryA(dir, nullptr);
        // Every case starts from the defaults: no settings store, no channel lists.
        for (const char* file : {"C:\\Data\\ARspace.dtb", "C:\\Data\\DDAtable.dtb"})
            DeleteFileA(file);
        for (int band = 0; band < kBandCount; ++band) {
            char path[MAX_PATH];
            CChManagerDlg::ListFileName(path, "C:\\Data", band);
            DeleteFileA(path);
        }
        std::vector<BYTE> ts = wp::test::ReadHostFile(wp::test::DrivePath("dtv.ts"));
        ASSERT_GT(ts.size(), 10000u);
        tvfix::Air& air = tvfix::TheAir();
        air.Reset();
        air.channels = {{CableHz(14), 1, ts}};
        audio.reset(new playtest::PlayedAudio("frame_dtv"));
        preview = new CPreviewModule;
        FrameLinks links;
        links.api = m;
        links.previewApi = preview;
        frame.reset(new CCaptureFrame(GetModuleHandleA(nullptr), "C:\\", "C:\\Data", links));
        frame->Main()->m_CapConfig.graphMode = CapGraphDigitalTv;
        frame->Driver()->m_DrvParam.videoInput = 0;
        frame->CfgChManager()->m_CurTvMode = kBandDtvCable;
        // Opened as the resident object opens it.
        HWND outer = frame->Create(nullptr, 0x43, 4, RGB(150, 150, 150), 0, 0, 640, 480);
        ASSERT_TRUE(outer);
        ShowWindow(outer, SW_SHOW);
        frame->Start(nullptr);
        NotifyWindow::Pump();
    }
    void TearDown() override {
        if (frame) {
            frame->StopCapture();
            frame->Shutdown();
            frame.reset();
        }
        delete preview;
        preview = nullptr;
        audio.reset();
        BroadcastFixture::TearDown();
    }
    static bool PumpUntil(const std::function<bool()>& done, DWORD ms = 60000) {
        return NotifyWindow::PumpUntil(done, ms);
    }
    static void Command(HWND dlg, int id) { SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    std::string Column(int i) {
        const char* t = frame->StatusBar() ? frame->StatusBar()->PaneText(i) : nullptr;
        return t ? t : "";
    }
    // The channel manager's scan of cable 14, and OK, which tunes the found channel; its report
    // reaches the main window.
    void ScanAndTune() {
        frame->ShowChannelManager();
        CChManagerDlg* chm = frame->ChManager();
        ASSERT_TRUE(chm && chm->Window());
        HWND scan = OpenBandScan(chm, kBandDtvCable, "14", "14");
        ASSERT_TRUE(scan);
        Command(scan, kScanStart);
        ASSERT_TRUE(PumpUntil([&] { return !chm->m_ScanDlg.IsScanning(); }, 120000)) << "the scan did not end";
        ASSERT_EQ(1, chm->Count(kBandDtvCable));
        const LONG before = chm->TuneSerial();
        Command(scan, IDOK);
        ASSERT_TRUE(PumpUntil([&] { return chm->TuneSerial() != before && chm->CurrentIndex(kBandDtvCable) == 0; }));
    }
    // The text on the on-screen display, "" when it shows none; its screen rectangle.
    std::string Shown(RECT* where = nullptr) {
        CWinOsd& osd = frame->Osd();
        for (int slot = 0; slot < CWinOsd::kSlots; ++slot)
            if (HWND w = osd.BackWindow(slot); w && IsWindowVisible(w)) {
                if (where)
                    GetWindowRect(w, where);
                return osd.Item(slot).text;
            }
        return "";
    }

    std::unique_ptr<playtest::PlayedAudio> audio;
    CPreviewModule* preview = nullptr;
    std::unique_ptr<CCaptureFrame> frame;
};

// The signal report's round trip: after a tune the main window's timer asks for it every second,
// and each answer rewrites the video column with the channel's format and the tuner's strength.
// A channel without signal passes its first reports in silence, then says "No signal".
TEST_F(FrameDtvTest, TheSignalReportShowsTheStrengthAndAnUnlockedChannelSaysNoSignal) {
    ASSERT_NO_FATAL_FAILURE(ScanAndTune());
    // The tuner fixture gives 90 for a locked channel.
    const std::string locked = "\t MPG2 160 x 120p 25.0 fr 0.90 db";
    EXPECT_TRUE(PumpUntil([&] { return Column(1) == locked; })) << Column(1);

    // A record of the same program on cable 16, where nothing is on the air.
    CChManagerDlg* chm = frame->ChManager();
    CapChannelInfo dark = *chm->GetChannel(kBandDtvCable, 0);
    dark.rfChannel = 16;
    lstrcpyA(dark.name, "Dark");
    ASSERT_TRUE(chm->AppendRecord(kBandDtvCable, dark));
    const LONG before = chm->TuneSerial();
    chm->TuneChannel(kBandDtvCable, 1, FALSE);
    ASSERT_TRUE(PumpUntil([&] { return chm->TuneSerial() != before; }));
    frame->Osd().HideAll();  // the channel's display
    const DWORD tuned = GetTickCount();
    RECT box = {};
    ASSERT_TRUE(PumpUntil([&] { return Shown(&box) == "No signal"; })) << Shown();
    EXPECT_GE(GetTickCount() - tuned, 5000u) << "five reports a second apart pass in silence first";
    EXPECT_NE(std::string::npos, Column(1).find(" 0.00 db")) << Column(1);
    // The box as the screen shows it: at (120, 5) of the display's 160 x 90 grid over the view,
    // filled in its own colour.
    RECT view;
    GetWindowRect(frame->CurrentView()->Window(), &view);
    const int w = view.right - view.left, h = view.bottom - view.top;
    EXPECT_NEAR(box.left, view.left + 120 * w / 160, 2);
    EXPECT_NEAR(box.top, view.top + 5 * h / 90, 2);
    UpdateWindow(frame->Osd().BackWindow(0));
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(COLORREF(0x946800), GetPixel(screen, box.left + 1, box.top + 1));
    ReleaseDC(nullptr, screen);
}

// The view's menu lists the channel's sound tracks by language; the first plays, and choosing the
// second switches the sound the graph plays to it.
TEST_F(FrameDtvTest, TheLanguageEntriesAreTheChannelsTracksAndTheSecondOnePlays) {
    ASSERT_NO_FATAL_FAILURE(ScanAndTune());
    CImageView* view = frame->CurrentView();
    ASSERT_TRUE(view);
    view->PrepareMenu();
    HMENU language = GetSubMenu(view->Popup(), 11);
    std::vector<std::string> entries;
    for (int i = 0; i < GetMenuItemCount(language); ++i) {
        char text[64] = "";
        GetMenuStringA(language, UINT(i), text, sizeof(text), MF_BYPOSITION);
        entries.push_back(text);
    }
    EXPECT_EQ((std::vector<std::string>{"Lan( eng )", "Lan( kor )"}), entries);
    EXPECT_NE(GetMenuState(language, ID_LANGUAGE_FIRST, MF_BYCOMMAND) & MF_CHECKED, 0u);
    EXPECT_TRUE(PumpUntil([&] { return std::abs(LatestTone(0.5) - 440) < 40; })) << LatestTone(0.5);
    SendMessageA(view->Window(), WM_COMMAND, ID_LANGUAGE_FIRST + 1, 0);
    EXPECT_TRUE(PumpUntil([&] { return std::abs(LatestTone(0.5) - 1000) < 60; })) << LatestTone(0.5);
    view->PrepareMenu();
    EXPECT_NE(GetMenuState(language, ID_LANGUAGE_FIRST + 1, MF_BYCOMMAND) & MF_CHECKED, 0u);
}

// The preview follows a channel change of the main window: its own instance builds the channel's
// transport-stream playback graph and points its demultiplexer at the channel's streams.
TEST_F(FrameDtvTest, ThePreviewFollowsTheChannel) {
    ASSERT_TRUE(frame->Preview());
    ASSERT_NO_FATAL_FAILURE(ScanAndTune());
    CChManagerDlg* chm = frame->ChManager();
    struct Follow {
        const char* label;
        int track;  // the sound stream the channel record names first
    } follows[] = {{"scanned", 0}, {"its second track first", 1}};
    for (const Follow& f : follows) {
        SCOPED_TRACE(f.label);
        CapChannelInfo ch = *chm->GetChannel(kBandDtvCable, 0);
        if (f.track) {
            std::swap(ch.audio[0], ch.audio[f.track]);
            ASSERT_TRUE(chm->AppendRecord(kBandDtvCable, ch));
            const LONG before = chm->TuneSerial();
            chm->TuneChannel(kBandDtvCable, chm->Count(kBandDtvCable) - 1, FALSE);
            ASSERT_TRUE(PumpUntil([&] { return chm->TuneSerial() != before; }));
        }
        // What the instance told its demultiplexer: program, PCR, video type and PID, audio
        // type and PID.
        const DWORD expected[6] = {
            0, ch.pcrPid, ch.video.streamType, ch.video.pid, ch.audio[0].streamType, ch.audio[0].pid};
        EXPECT_TRUE(PumpUntil([&] { return memcmp(preview->DemuxChannel(), expected, sizeof(expected)) == 0; }))
            << preview->DemuxChannel()[3] << " " << preview->DemuxChannel()[5];
        const CapCaptureConfig& c = preview->Config();
        EXPECT_EQ(CapGraphPlayback, c.graphMode);
        EXPECT_EQ(2u, c.fileKind);
        EXPECT_EQ(2u, c.streamFlags);
        EXPECT_STREQ("", c.filePath);
        std::set<std::u16string> names = playtest::Names(preview->Graph()->Graph());
        EXPECT_TRUE(names.count(u"TS Stream Manager"));
        EXPECT_TRUE(names.count(u"Deft Demuxer"));
        for (const std::string& entry : preview->Log())
            ADD_FAILURE() << "the preview logged " << entry;
    }
}

// During timeshift the pointer on the seek bar shows the stored channel in the preview: its
// instance opens the segment that holds the pointed moment into the channel's graph and holds
// that segment's first picture, 160 x 120 as the channel's, paused in the window above the bar.
TEST_F(FrameDtvTest, InTimeshiftThePreviewShowsTheStoredChannel) {
    ASSERT_NO_FATAL_FAILURE(ScanAndTune());
    frame->ShowChannelManager();  // closed: it may cover the bar
    CreateDirectoryA("C:\\Shift", nullptr);
    lstrcpyA(frame->Main()->m_TimeshiftPathName[0], "C:\\Shift");
    frame->Main()->m_TimeshiftTime = 5;
    ASSERT_EQ(1, frame->ToggleTimeshift());
    CBarCtrl* bar = frame->SeekBar();
    ASSERT_TRUE(bar && bar->Window());
    ASSERT_TRUE(PumpUntil([&] {
        int pos = 0, dur = 0;
        m->GetTimeshiftPosition(&pos, &dur);
        return dur >= 3000 && bar->PlayedX() > 0;
    })) << "the stream source stores the channel and the bar shows where it plays";
    // The pointer on the bar 1.5 s into its range of the timeshift's minutes.
    RECT c;
    GetClientRect(bar->Window(), &c);
    POINT at = {LONG(1500LL * (c.right - 1) / (5 * 60000)), c.bottom / 2};
    ClientToScreen(bar->Window(), &at);
    WpSimMouseMove(at.x, at.y);
    NotifyWindow::Pump();
    CPreviewWnd* p = frame->Preview();
    EXPECT_TRUE(IsWindowVisible(p->Window()));
    RECT shown, strip;
    GetWindowRect(p->Window(), &shown);
    GetWindowRect(bar->Window(), &strip);
    EXPECT_LE(shown.bottom, strip.top) << "above the bar";
    auto picture = [&] {
        BYTE* dib = nullptr;
        bool ok = preview->GetCurrentImage(&dib) && dib;
        if (ok) {
            const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
            ok = h->biWidth == 160 && (h->biHeight == 120 || h->biHeight == -120);
        }
        CoTaskMemFree(dib);
        return ok;
    };
    EXPECT_TRUE(PumpUntil(picture)) << "the stored channel's picture in the preview";
    EXPECT_TRUE(p->IsPaused());
    for (const std::string& entry : preview->Log())
        ADD_FAILURE() << "the preview logged " << entry;
    ASSERT_EQ(1, frame->ToggleTimeshift());
}

}  // namespace

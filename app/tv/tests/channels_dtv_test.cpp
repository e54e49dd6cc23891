// The channel manager over a real capture API instance on the tuner fixture, with stand-ins of
// the PSI filter, the stream source and the demultiplexer: a scan dialog's scan builds the band's
// list from what the broadcast carries, the add dialog inserts one RF channel's services, and a
// listed channel is tuned through the worker, whose report comes back to the channel manager.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <ChManager.h>
#include <CaptureFrame.h>
#include <CfgRecords.h>

#include <memory>
#include <string>
#include <vector>

#include "DtvChannelManager.h"
#include "cable_plan.h"
#include "dtv_module.h"
#include "notify_window.h"
#include "tv_fixture.h"

namespace {

using kit::PsiServiceRow;
using tvfix::Air;
using tvfix::Cable14;
using tvfix::Hz;
using tvfix::TheAir;

class ChannelsDtvTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        tvfix::RegisterTvFixtures();
    }
    void SetUp() override {
        TheAir().Reset();
        CreateDirectoryA("C:\\Data", nullptr);
        CreateDirectoryA("C:\\Data\\ChList", nullptr);
        for (int band = 0; band < kBandCount; ++band) {
            char path[MAX_PATH];
            CChManagerDlg::ListFileName(path, "C:\\Data", band);
            DeleteFileA(path);
        }
        for (const char* file : {"C:\\Data\\ARspace.dtb", "C:\\Data\\DDAtable.dtb"})
            DeleteFileA(file);
        rig.reset(new DtvRig(true, true));
        ASSERT_TRUE(rig->tuner) << "the tuner fixture is not listed with an empty name";
        rig->m->SetMode(CapGraphDigitalTv);
        // Cable 14 carries three programs with video; 15 locks but carries only data; 16 has no signal.
        tvfix::PutCable14To16OnTheAir(rig->psi);
        OpenDtvChannelManager(rig->m.get(), frame, chm);
        ASSERT_TRUE(chm->Window());
        notify.reset(new NotifyWindow);
        rig->m->SetNotifyWindow(notify->hwnd, kNotifyMsg, kNotifyMsg + 1);
        ASSERT_EQ(1, rig->m->StartWorker());
    }
    void TearDown() override {
        if (rig)
            rig->m->StopWorker();
        chm.reset();
        frame.reset();
        notify.reset();
        rig.reset();
    }
    // Pumps the test thread's windows until `done` holds (generous limit in platform time).
    static bool PumpUntil(const std::function<bool()>& done, DWORD ms = 60000) {
        for (DWORD start = GetTickCount(); !done();) {
            if (GetTickCount() - start > ms)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            NotifyWindow::Pump();
        }
        return true;
    }
    static void Command(HWND dlg, int id) { SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (int i = 0; i < chm->Count(kBandDtvCable); ++i)
            out.push_back(chm->GetChannel(kBandDtvCable, i)->name);
        return out;
    }

    std::unique_ptr<DtvRig> rig;
    std::unique_ptr<CCaptureFrame> frame;
    std::unique_ptr<CChManagerDlg> chm;
    std::unique_ptr<NotifyWindow> notify;
};

// A scan of digital cable 14 to 16 leaves the three programs with video in the band's list, as
// the capture API found them, and the report names them; then one of them is tuned.
TEST_F(ChannelsDtvTest, AScanBuildsTheListAndAListedChannelTunes) {
    HWND scan = OpenBandScan(chm.get(), kBandDtvCable, "14", "16");
    ASSERT_TRUE(scan);
    SendDlgItemMessageA(scan, kScanReport, BM_CLICK, 0, 0);
    Command(scan, kScanStart);
    ASSERT_TRUE(chm->m_ScanDlg.IsScanning());
    ASSERT_TRUE(PumpUntil([&] { return !chm->m_ScanDlg.IsScanning(); })) << "the scan did not end";
    EXPECT_FALSE(frame->BusyBits() & kBusyScan);
    EXPECT_EQ(Names(), (std::vector<std::string>{"KBS1 HD", "", "AVC"}));
    const CapChannelInfo* avc = chm->GetChannel(kBandDtvCable, 2);
    ASSERT_TRUE(avc);
    EXPECT_EQ(avc->flags, kChInUse);
    EXPECT_EQ(avc->rfChannel, 14u);
    EXPECT_EQ(avc->programNumber, 4u);
    EXPECT_EQ(avc->major, 9u);
    EXPECT_EQ(avc->minor, 1u);
    EXPECT_EQ(avc->h264, 1u);
    char row[64] = "";
    ListView_GetItemText(chm->ListWindow(), 2, 0, row, sizeof(row));
    EXPECT_STREQ(row, "9-1 AVC(h264)");
    SendDlgItemMessageA(scan, kScanReport, BM_CLICK, 0, 0);
    HANDLE f =
        CreateFileA("C:\\Data\\ChList\\ScanLog.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char text[4096] = "";
    DWORD got = 0;
    ReadFile(f, text, sizeof(text) - 1, &got, nullptr);
    CloseHandle(f);
    EXPECT_NE(std::string(text).find("    Ch( 1026 ) \"KBS1 HD\" Program(0x1) Scrambled(0)\r\n"
                                     "       PCR : PID(0x31)\r\n"
                                     "     Video : PID(0x02,0x31)\r\n"
                                     "     Audio : PID(0x81,0x34)\r\n"
                                     "   Unknown :\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(std::string(text).find("rfCh( 16 ) locking :  No Signal"), std::string::npos) << text;
    Command(scan, IDOK);
    EXPECT_FALSE(chm->m_ScanDlg.IsOpen());

    // Tuning KBS1 HD, then AVC: the worker tunes the carrier, points the demultiplexer at the
    // program (rebuilt for H.264 first) and reports the request's serial, which the channel
    // manager takes.
    ASSERT_TRUE(PumpUntil([&] { return NotifyWindow::Count(CapNotifyChannelChanged) >= 1; }))
        << "OK tunes the scanned band's current channel";
    using Call = kit::DemuxStandIn::Call;
    struct Tune {
        int index;
        DWORD videoType;
        std::vector<Call> calls;
    } tunes[] = {
        {0, 2, {{"audio", 0x34, 129}, {"video", 0x31, 2}, {"pcr", 0x31, 0}}},
        {2, 27, {{"audio", 0, 0}, {"video", 0, 27}, {"audio", 0, 0}, {"video", 0x61, 27}, {"pcr", 0x61, 0}}},
    };
    for (const Tune& t : tunes) {
        NotifyWindow::notes.clear();
        TheAir().calls.clear();
        rig->demux->calls.clear();
        chm->TuneChannel(kBandDtvCable, t.index, FALSE);
        ASSERT_TRUE(PumpUntil([&] { return NotifyWindow::Count(CapNotifyChannelChanged) >= 1; })) << t.index;
        LPARAM serial = 0;
        for (const NotifyWindow::Note& n : NotifyWindow::notes)
            if (n.code == CapNotifyChannelChanged)
                serial = n.value;
        EXPECT_EQ(serial, LPARAM(chm->TuneSerial())) << t.index;
        EXPECT_EQ(t.calls, rig->demux->calls) << t.index;
        EXPECT_EQ(t.videoType, rig->m->VideoType()) << t.index;
        EXPECT_NE(std::find(TheAir().calls.begin(), TheAir().calls.end(), "frequency " + std::to_string(Hz(14, 0))),
                  TheAir().calls.end())
            << t.index;
        chm->OnChannelChanged(LONG(serial));
    }
    int n = 0;
    EXPECT_EQ(chm->History(&n)[0], 2);
    EXPECT_EQ(n, 2);
}

// The add dialog scans one RF channel, inserts its programs at the top of an empty band and
// tunes the last one it inserted, an H.264 program: the tune asked as the scan ends is applied,
// the decoder part rebuilt for H.264 first.
// The scan dialog closed while its band's start still waits behind a busy worker: the library is
// told to stop after that start, so no scan runs on for a window that is gone, with the gate open.
TEST_F(ChannelsDtvTest, ADialogClosedBeforeItsScanStartedLeavesNoScanRunning) {
    // The worker is held inside a one-channel tune's first frequency request.
    HANDLE inTune = CreateEventA(nullptr, TRUE, FALSE, nullptr), go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    TheAir().onFrequency = [&] {
        if (WaitForSingleObject(inTune, 0) == WAIT_TIMEOUT) {
            SetEvent(inTune);
            WaitForSingleObject(go, 60000);
        }
    };
    ASSERT_NE(0, rig->m->TuneRfChannelAsync(0, 20));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inTune, 60000));
    HWND scan = OpenBandScan(chm.get(), kBandDtvCable, "14", "135");
    ASSERT_TRUE(scan);
    Command(scan, kScanStart);
    ASSERT_TRUE(chm->m_ScanDlg.IsScanning());
    Command(scan, IDCANCEL);
    EXPECT_FALSE(chm->m_ScanDlg.IsOpen());
    EXPECT_FALSE(frame->BusyBits() & kBusyScan);
    SetEvent(go);
    // Everything queued so far has been carried out, the start among it.
    ASSERT_EQ(1, rig->m->WaitForCommand(rig->m->SetVolumeAsync(10)));
    EXPECT_TRUE(PumpUntil([&] { return !rig->m->IsChannelScanRunning(nullptr); })) << "the library scans on";
    // A scan that had begun ends at its first wait, on cable 14: the teardown waits for it.
    rig->m->DestroyGraphAsync();
    ASSERT_EQ(1, rig->m->WaitForCommand(rig->m->SetVolumeAsync(10)));
    const std::string f15 = "frequency " + std::to_string(Hz(15, 0));
    for (const std::string& call : TheAir().calls)
        EXPECT_NE(f15, call);
    TheAir().onFrequency = nullptr;
    CloseHandle(inTune);
    CloseHandle(go);
}

TEST_F(ChannelsDtvTest, AddInsertsTheServicesOfOneRfChannelAndTunesTheLast) {
    rig->psi->onReset = [] {
        Air& a = TheAir();
        CAutoLock l(&a.lock);
        if (a.hz != Hz(14, 0))
            return std::vector<PsiServiceRow>{};
        return std::vector<PsiServiceRow>{Cable14()[0], Cable14()[3]};
    };
    Command(chm->Window(), kChmAdd);
    HWND add = chm->m_AddDlg.Window();
    ASSERT_TRUE(add);
    SetDlgItemTextA(add, kChRfEdit, "14");
    Command(add, kChAddStart);
    ASSERT_TRUE(frame->BusyBits() & kBusyScan);
    ASSERT_TRUE(PumpUntil([&] { return !(frame->BusyBits() & kBusyScan); })) << "the scan did not end";
    EXPECT_EQ(chm->m_AddDlg.FoundCount(), 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"KBS1 HD", "AVC"}));
    EXPECT_EQ(chm->CurrentIndex(kBandDtvCable), 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(add, kChAddClose)));
    ASSERT_TRUE(PumpUntil([&] { return NotifyWindow::Count(CapNotifyChannelChanged) >= 1; })) << "the tune was dropped";
    EXPECT_EQ(rig->m->VideoType(), 27u);
    // The rebuilt demultiplexer's types, then the program's PIDs (its DTS sound is another stream
    // in a scan: no audio entry).
    using Call = kit::DemuxStandIn::Call;
    EXPECT_EQ(
        (std::vector<Call>{{"audio", 0, 0}, {"video", 0, 27}, {"audio", 0, 0}, {"video", 0x61, 27}, {"pcr", 0x61, 0}}),
        rig->demux->calls);
}

}  // namespace

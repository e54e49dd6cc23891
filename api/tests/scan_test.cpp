// Channel scans and tuning on the tuner fixture (found in the TV-tuner category by its empty
// name) with stand-ins of the PSI filter, the stream source and the demultiplexer: the scan's
// messages and records as the scan window receives them, the tuner requests, the tune ring.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFilters.h"
#include "Tuner.h"
#include "cable_plan.h"
#include "TvModule.h"
#include "dtv_module.h"
#include "notify_window.h"
#include "test_module.h"
#include "tv_fixture.h"

namespace {

using kit::PsiServiceRow;
using tvfix::Air;
using tvfix::Cable14;
using tvfix::Hz;
using tvfix::TheAir;

// What the scan window received, the blocks freed as the application frees them.
struct ScanWindow {
    struct Message {
        DWORD kind;
        std::string text;
        std::vector<CapChannelInfo> records;
    };
    static inline std::vector<Message> got;
    static inline UINT message = 0;
    // Runs when the end arrives, as the window's answer to it.
    static inline std::function<void()> onEnded;
    HWND hwnd = nullptr;
    ScanWindow() {
        got.clear();
        onEnded = nullptr;
        message = RegisterWindowMessageA("QV_ChScanMsg");
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "TavrinTestScan";
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, "TavrinTestScan", "", 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    }
    ~ScanWindow() { DestroyWindow(hwnd); }
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m != message)
            return DefWindowProcA(h, m, w, l);
        Message msg = {DWORD(w), "", {}};
        HGLOBAL block = HGLOBAL(l);
        if ((w == CapScanAppendLine || w == CapScanReplaceLine) && block) {
            EXPECT_EQ(sizeof(CapScanResult), GlobalSize(block));
            msg.text = static_cast<const char*>(GlobalLock(block));
            GlobalUnlock(block);
            GlobalFree(block);
        } else if (w == CapScanFound && block) {
            auto* result = static_cast<CapScanResult*>(GlobalLock(block));
            for (DWORD i = 0; i < result->count; ++i) {
                msg.records.push_back(*static_cast<const CapChannelInfo*>(GlobalLock(result->channel[i])));
                GlobalUnlock(result->channel[i]);
                GlobalFree(result->channel[i]);
            }
            GlobalUnlock(block);
            GlobalFree(block);
        }
        got.push_back(msg);
        if (w == CapScanEnded && onEnded)
            onEnded();
        return 0;
    }
    // Pumps until a message of `kind` (and `text`, when given) arrived.
    static bool WaitFor(DWORD kind, const char* text = nullptr, DWORD ms = 60000) {
        const DWORD start = GetTickCount();
        for (;;) {
            NotifyWindow::Pump();
            for (const Message& m : got)
                if (m.kind == kind && (!text || m.text == text))
                    return true;
            if (GetTickCount() - start > ms)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    static std::vector<std::pair<DWORD, std::string>> Lines() {
        std::vector<std::pair<DWORD, std::string>> lines;
        for (const Message& m : got)
            lines.push_back({m.kind, m.kind == CapScanFound ? std::to_string(m.records.size()) + " found" : m.text});
        return lines;
    }
};

// The rig with the tuner the instance finds by its empty name.
struct Rig : DtvRig {
    Rig() : DtvRig(true, true) {}
    bool found = tuner;
};

class ScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        tvfix::RegisterTvFixtures();
    }
    void SetUp() override { TheAir().Reset(); }
};

// Digital TV where only cable 14 locks (on QAM64) and carries its services.
void OnlyCable14OnTheAir(Rig& rig) {
    rig.m->SetMode(CapGraphDigitalTv);
    TheAir().channels = {{Hz(14, 0), 1, {}}};
    rig.psi->onReset = [] {
        Air& a = TheAir();
        CAutoLock l(&a.lock);
        return a.hz == Hz(14, 0) ? Cable14() : std::vector<PsiServiceRow>{};
    };
}

TEST_F(ScanTest, ADigitalScanPostsItsTextsAndTheRecordsItFound) {
    Rig rig;
    ASSERT_TRUE(rig.found) << "the tuner fixture is not listed with an empty name";
    rig.m->SetMode(CapGraphDigitalTv);
    tvfix::PutCable14To16OnTheAir(rig.psi);
    ScanWindow w;
    ASSERT_EQ(1, rig.m->StartChannelScan(w.hwnd, ScanWindow::message, 0, 14, 16));
    int running = -1;
    EXPECT_EQ(1, rig.m->IsChannelScanRunning(&running));
    EXPECT_EQ(1, running);
    ASSERT_TRUE(ScanWindow::WaitFor(CapScanEnded));
    // The scan is over when its end arrives.
    EXPECT_EQ(0, rig.m->IsChannelScanRunning(&running));
    EXPECT_EQ(0, running);
    const std::vector<std::pair<DWORD, std::string>> want = {
        {1, "[ START ] DTV (cable)"},
        {1, "rfCh( 14 ) locking : "},
        {3, " OK ( QAM64 i )"},
        {1, "   wait PSIP :"},
        {3, " OK "},
        {4, "3 found"},
        {1, "rfCh( 15 ) locking : "},
        {3, " OK ( VSB )"},
        {1, "   wait PSIP :"},
        {3, " Time Out "},
        {1, "rfCh( 16 ) locking : "},
        {3, " No Signal"},
        {1, "[ END ]======================="},
        {0, ""},
    };
    EXPECT_EQ(want, ScanWindow::Lines());

    // The records of cable 14, byte for byte: DTS is another stream in a scan.
    CapChannelInfo r[3] = {};
    const CapStreamEntry kbsVideo = {0x31, 2, 0, {}}, kbsAudio = {0x34, 129, 0, {'k', 'o', 'r', 0}};
    r[0] = {0, 14, 2, 1, 11, 1026, 0, "KBS1 HD", 0x31};
    r[0].videoCount = 1, r[0].video = kbsVideo, r[0].audioCount = 1, r[0].audio[0] = kbsAudio;
    r[1] = {0, 14, 2, 3, 0, 14, 3, "", 0x51};
    r[1].videoCount = 1, r[1].video = {0x51, 2, 0, {}}, r[1].audioCount = 1;
    r[1].audio[0] = {0x54, 129, 0, {'e', 'n', 'g', 0}};
    r[2] = {0, 14, 2, 4, 14, 9, 1, "AVC", 0x61, 0, 1};
    r[2].videoCount = 1, r[2].video = {0x61, 27, 0, {}}, r[2].otherCount = 1;
    r[2].other[0] = {0x64, 134, 0, {'k', 'o', 'r', 0}};
    for (const ScanWindow::Message& m : ScanWindow::got)
        if (m.kind == CapScanFound) {
            ASSERT_EQ(3u, m.records.size());
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(0, memcmp(&r[i], &m.records[size_t(i)], sizeof(CapChannelInfo))) << "record " << i;
        }

    // The tuner's requests: cable on input 0, then each demodulation until one locks.
    const std::string f14 = "frequency " + std::to_string(Hz(14, 0)), f15 = "frequency " + std::to_string(Hz(15, 0)),
                      f16 = "frequency " + std::to_string(Hz(16, 0));
    const std::vector<std::string> calls = {
        "input type 0 0", "input 0", f14,       "input 1", f14,       "input 0", f15,
        "input 0",        f16,       "input 1", f16,       "input 2", f16};
    EXPECT_EQ(calls, TheAir().calls);
    // The scan leaves the band it scanned.
    EXPECT_EQ(0, rig.m->Band());
}

TEST_F(ScanTest, AStopDuringTheTableWaitEndsTheScanAtOnce) {
    Rig rig;
    ASSERT_TRUE(rig.found);
    rig.m->SetMode(CapGraphDigitalTv);
    TheAir().channels = {{Hz(30, 1), 2, {}}};
    rig.psi->signalTables = false;  // the tables never complete
    rig.psi->onReset = [] { return Cable14(); };
    ScanWindow w;
    ASSERT_EQ(1, rig.m->StartChannelScan(w.hwnd, ScanWindow::message, 1, 30, 40));
    ASSERT_TRUE(ScanWindow::WaitFor(CapScanAppendLine, "   wait PSIP :"));
    ASSERT_EQ(1, rig.m->StopChannelScan());
    ASSERT_TRUE(ScanWindow::WaitFor(CapScanEnded));
    const std::vector<std::pair<DWORD, std::string>> want = {
        {1, "[ START ] DTV (air)"}, {1, "rfCh( 30 ) locking : "},          {3, " OK ( QAM256 i )"},
        {1, "   wait PSIP :"},      {1, "[ END ]======================="}, {0, ""},
    };
    EXPECT_EQ(want, ScanWindow::Lines());
    EXPECT_EQ(0, rig.m->IsChannelScanRunning(nullptr));
}

// A teardown while the scan locks a channel: the scan finishes that channel with the tuner it
// checked, ends at its next wait as a stop request ends it, and only then do the filters go.
TEST_F(ScanTest, ATeardownDuringALockAttemptEndsTheScanFirst) {
    Rig rig;
    ASSERT_TRUE(rig.found);
    rig.m->SetMode(CapGraphDigitalTv);
    // The scan is held inside its first frequency request: it has checked the tuner and will read
    // its status after the 300 ms wait.
    HANDLE inLock = CreateEventA(nullptr, TRUE, FALSE, nullptr), go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    TheAir().onFrequency = [&] {
        if (WaitForSingleObject(inLock, 0) == WAIT_TIMEOUT) {
            SetEvent(inLock);
            WaitForSingleObject(go, 60000);
        }
    };
    ScanWindow w;
    ASSERT_EQ(1, rig.m->StartChannelScan(w.hwnd, ScanWindow::message, 0, 20, 40));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inLock, 60000));
    struct Teardown {
        static DWORD WINAPI Run(void* m) { return DWORD(static_cast<CDtvModule*>(m)->DestroyGraph()); }
    };
    HANDLE destroyer = CreateThread(nullptr, 0, Teardown::Run, rig.m.get(), 0, nullptr);
    // The teardown has begun: it has taken the filters away, or it has asked the scan to stop.
    for (int i = 0; i < 6000 && rig.m->IsChannelScanRunning(nullptr); ++i)
        if (WaitForSingleObject(destroyer, 10) == WAIT_OBJECT_0)
            break;
    SetEvent(go);
    ASSERT_TRUE(ScanWindow::WaitFor(CapScanEnded));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(destroyer, 60000));
    DWORD destroyed = 0;
    GetExitCodeThread(destroyer, &destroyed);
    EXPECT_EQ(1u, destroyed);
    EXPECT_FALSE(rig.m->HasTuner());
    EXPECT_EQ(0, rig.m->IsChannelScanRunning(nullptr));
    const std::vector<std::pair<DWORD, std::string>> want = {
        {1, "[ START ] DTV (cable)"},
        {1, "rfCh( 20 ) locking : "},
        {3, " No Signal"},
        {1, "[ END ]======================="},
        {0, ""},
    };
    EXPECT_EQ(want, ScanWindow::Lines());
    const std::string f20 = "frequency " + std::to_string(Hz(20, 0));
    EXPECT_EQ((std::vector<std::string>{"input type 0 0", "input 0", f20, "input 1", f20, "input 2", f20}),
              TheAir().calls);
    TheAir().onFrequency = nullptr;
    CloseHandle(destroyer);
    CloseHandle(inLock);
    CloseHandle(go);
}

TEST_F(ScanTest, ScanEdges) {
    struct Case {
        const char* what;
        DWORD mode;
        int first, last;
        int modulationAnswer;  // what the tuner says locked
        std::vector<std::pair<DWORD, std::string>> want;
    } cases[] = {
        {"first channel above last: tried once",
         CapGraphDigitalTv,
         20,
         10,
         0,
         {{1, "[ START ] DTV (cable)"},
          {1, "rfCh( 20 ) locking : "},
          {3, " No Signal"},
          {1, "[ END ]======================="},
          {0, ""}}},
        {"no tuner in the mode: only the end",
         CapGraphPlayback,
         2,
         5,
         0,
         {{1, "[ END ]======================="}, {0, ""}}},
        {"an unknown demodulation answer: an empty line",
         CapGraphDigitalTv,
         14,
         14,
         7,
         {{1, "[ START ] DTV (cable)"},
          {1, "rfCh( 14 ) locking : "},
          {3, ""},
          {1, "   wait PSIP :"},
          {3, " OK "},
          {4, "3 found"},
          {1, "[ END ]======================="},
          {0, ""}}},
    };
    for (const Case& k : cases) {
        TheAir().Reset();
        TheAir().channels = {{Hz(14, 0), 0, {}}};
        TheAir().modulationAnswer = k.modulationAnswer;
        Rig rig;
        rig.m->SetMode(k.mode);
        rig.psi->onReset = [] { return Cable14(); };
        ScanWindow w;
        ASSERT_EQ(1, rig.m->StartChannelScan(w.hwnd, ScanWindow::message, 0, k.first, k.last)) << k.what;
        ASSERT_TRUE(ScanWindow::WaitFor(CapScanEnded)) << k.what;
        EXPECT_EQ(k.want, ScanWindow::Lines()) << k.what;
    }
}

TEST_F(ScanTest, AnAnalogScanAsksForASignal) {
    Rig rig;
    ASSERT_TRUE(rig.found);
    rig.m->SetMode(CapGraphCard);
    TheAir().analogSignal = {5};
    ScanWindow w;
    ASSERT_EQ(1, rig.m->StartChannelScan(w.hwnd, ScanWindow::message, 1, 4, 5));
    ASSERT_TRUE(ScanWindow::WaitFor(CapScanEnded));
    const std::vector<std::pair<DWORD, std::string>> want = {
        {1, "[ START ] ATV (air)"},
        {1, "rfCh( 4 ) locking : "},
        {3, " No Signal"},
        {1, "rfCh( 5 ) locking : "},
        {3, " OK "},
        {4, "1 found"},
        {1, "[ END ]======================="},
        {0, ""},
    };
    EXPECT_EQ(want, ScanWindow::Lines());
    CapChannelInfo r = {};
    r.rfChannel = r.major = 5;
    for (const ScanWindow::Message& m : ScanWindow::got)
        if (m.kind == CapScanFound) {
            EXPECT_EQ(0, memcmp(&r, &m.records[0], sizeof(r)));
        }
    EXPECT_EQ((std::vector<std::string>{"input type 0 1", "channel 4", "channel 5"}), TheAir().calls);
}

TEST_F(ScanTest, TuningSetsTheInputAndTheCarrierOfTheBandsPlan) {
    Rig rig;
    ASSERT_TRUE(rig.found);
    rig.m->SetMode(CapGraphDigitalTv);
    struct Case {
        int band, modulation, rf;
        std::vector<std::string> calls;  // after the previous case
        int result, bandAfter;
    } cases[] = {
        {1, 3, 14, {"input type 0 1", "input 2", "frequency 471250000"}, 1, 1},
        {0, 1, 14, {"input type 0 0", "input 0", "frequency 121250000"}, 1, 0},
        // -1 keeps the band, and the plan is the kept band's.
        {-1, 2, 95, {"input 1", "frequency 91250000"}, 1, 0},
        {0, 1, 1, {"input 0", "frequency 73250000"}, 1, 0},
        {1, 1, 1, {"input type 0 1", "input 0"}, 0, 0},  // air 1: not in the plan
        {0, 1, 159, {"input 0"}, 0, 0},
    };
    for (const Case& k : cases) {
        TheAir().calls.clear();
        EXPECT_EQ(k.result, rig.m->TuneRf(k.band, k.modulation, k.rf)) << k.band << "/" << k.rf;
        EXPECT_EQ(k.calls, TheAir().calls) << k.band << "/" << k.rf;
        EXPECT_EQ(k.bandAfter, rig.m->Band()) << k.band << "/" << k.rf;
    }
    // The last channel that was tuned.
    EXPECT_EQ(1u, rig.m->Modulation());
    EXPECT_EQ(1u, rig.m->Rf());

    // A tuner that does not serve the property set tunes nothing, and nothing locks.
    TheAir().servesTunerSet = false;
    EXPECT_EQ(0, rig.m->TuneRf(0, 1, 14));
    int strength = -1, locked = -1;
    EXPECT_EQ(1, rig.m->GetSignalStatus(&strength, &locked));
    EXPECT_EQ(0, locked);
    TheAir().servesTunerSet = true;
    TheAir().channels = {{Hz(14, 0), 0, {}}};
    EXPECT_EQ(1, rig.m->TuneRf(0, 1, 14));
    EXPECT_EQ(1, rig.m->GetSignalStatus(&strength, &locked));
    EXPECT_EQ(1, locked);
    EXPECT_EQ(90, strength);

    // Analog modes put the channel.
    rig.m->SetMode(CapGraphCard);
    TheAir().calls.clear();
    EXPECT_EQ(1, rig.m->TuneRf(1, 0, 7));
    EXPECT_EQ((std::vector<std::string>{"input type 0 1", "channel 7"}), TheAir().calls);
    rig.m->SetMode(CapGraphScreen);
    EXPECT_EQ(0, rig.m->TuneRf(1, 0, 7));
}

TEST_F(ScanTest, TuneChannelTunesAndPointsTheDemultiplexerOrQueuesTheRequest) {
    using Call = kit::DemuxStandIn::Call;
    Rig rig;
    ASSERT_TRUE(rig.found);
    rig.m->SetMode(CapGraphDigitalTv);
    const CapStreamEntry video = {0x31, 2, 0, {}}, audio = {0x34, 129, 0, {}};
    EXPECT_EQ(1, rig.m->TuneChannel(0, 2, 14, 3, 0x30, &video, &audio, 0));
    EXPECT_EQ((std::vector<std::string>{"input type 0 0", "input 1", "frequency 121250000"}), TheAir().calls);
    EXPECT_EQ((std::vector<Call>{{"audio", 0x34, 129}, {"video", 0x31, 2}, {"pcr", 0x30, 0}}), rig.demux->calls);
    ASSERT_FALSE(rig.source->commands.empty());
    EXPECT_EQ(3, rig.source->commands[0].first);  // the program filter cleared first
    EXPECT_EQ((std::vector<DWORD>{0, 0}), rig.source->commands[0].second);
    EXPECT_EQ(1, rig.psi->resets);

    // Deferred: the request goes into the ring with serial 0; an absent video entry is type 2.
    EXPECT_EQ(1, rig.m->TuneChannel(1, 3, 30, 7, 0x70, nullptr, &audio, 1));
    CapTuneRequest r = {};
    ASSERT_EQ(1, rig.m->PeekTuneRequest(&r));
    const CapTuneRequest want = {0, 1, 3, 30, 7, 0x70, 2, 0, 129, 0x34};
    EXPECT_EQ(0, memcmp(&want, &r, sizeof(r)));
}

TEST_F(ScanTest, OfThreeQueuedRequestsTheWorkerAppliesTheNewest) {
    using Call = kit::DemuxStandIn::Call;
    Rig rig;
    ASSERT_TRUE(rig.found);
    rig.m->SetMode(CapGraphDigitalTv);
    NotifyWindow n;
    rig.m->SetNotifyWindow(n.hwnd, kNotifyMsg, kNotifyMsg + 1);
    const CapTuneRequest requests[3] = {
        {11, 0, 1, 14, 1, 0x31, 2, 0x31, 129, 0x34},
        {12, 0, 2, 15, 2, 0x41, 2, 0x41, 129, 0x44},
        {13, 1, 3, 16, 3, 0x51, 2, 0x51, 129, 0x54},
    };
    for (const CapTuneRequest& r : requests)
        ASSERT_EQ(1, rig.m->QueueTune(&r));
    // The overlay in the graph is refreshed when the channel changes.
    kit::OsdStandIn* osd = nullptr;
    IBaseFilter* osdFilter = kit::NewStandIn(&osd);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(1, rig.m->GetFilterGraph(&graph));
    ASSERT_EQ(S_OK, graph->AddFilter(osdFilter, (LPCWSTR)u"Orla Deft OSD"));
    ASSERT_EQ(1, rig.m->StartWorker());
    ASSERT_TRUE(NotifyWindow::WaitFor(CapNotifyChannelChanged, 30000));
    rig.m->StopWorker();
    NotifyWindow::Pump();
    EXPECT_EQ(1, NotifyWindow::Count(CapNotifyChannelChanged));
    for (const NotifyWindow::Note& note : NotifyWindow::notes)
        if (note.code == CapNotifyChannelChanged) {
            EXPECT_EQ(13, note.value);
        }
    EXPECT_EQ((std::vector<std::string>{"input type 0 1", "input 2", "frequency " + std::to_string(Hz(16, 1))}),
              TheAir().calls);
    EXPECT_EQ((std::vector<Call>{{"audio", 0x54, 129}, {"video", 0x51, 2}, {"pcr", 0x51, 0}}), rig.demux->calls);
    // The program filter cleared, the stream source's stream dropped and taken again (command 2
    // with 0, then 1), its state reset after the tune (5), then the program's PIDs (4).
    std::vector<int> codes;
    for (const auto& c : rig.source->commands)
        codes.push_back(c.first * 10 + (c.first == 2 ? int(c.second[0]) : 0));
    EXPECT_EQ((std::vector<int>{30, 20, 21, 50, 40}), codes);
    EXPECT_EQ(1, osd->refreshes);
    graph->RemoveFilter(osdFilter);
    osdFilter->Release();
}

// A stream-type change with captions on hands the overlay to the application's thread and waits
// for it; afterwards the worker runs as before, also when nobody answered or could answer.
TEST_F(ScanTest, AStreamTypeChangeWaitsForTheCaptionStepAndThenRunsOn) {
    struct Case {
        const char* what;
        int captions;
        bool window, answer;
        int uiRequests;
    } cases[] = {
        {"captions off", 0, true, false, 0},
        {"captions answered", 2, true, true, 1},
        {"captions, no window to ask", 1, false, false, 0},
        {"captions, no answer", 2, true, false, 1},
    };
    for (const Case& k : cases) {
        CDtvModule m;
        m.SetMode(CapGraphDigitalTv);
        m.SetCaptionMode(k.captions);
        NotifyWindow n;
        if (k.window)
            m.SetNotifyWindow(n.hwnd, kNotifyMsg, kNotifyMsg + 1);
        ASSERT_EQ(1, m.StartWorker()) << k.what;
        const int sequence = m.SetStreamTypesAsync(27, 129);
        if (k.answer) {
            ASSERT_TRUE(NotifyWindow::WaitFor(CapNotifyUiRequest)) << k.what;
            EXPECT_EQ(1, m.RunUiRequestSync(6)) << k.what;
            m.ResumeWorker();
        }
        // Unanswered, the command ends only after the worker's own 5 s wait for the step: one
        // 5 s command wait begun before it cannot be enough.
        ASSERT_EQ(1, FinishCommand(&m, sequence)) << k.what;
        NotifyWindow::Pump();
        EXPECT_EQ(k.uiRequests, NotifyWindow::Count(CapNotifyUiRequest)) << k.what;
        EXPECT_EQ(TvWorkerRunning, m.RequestedState()) << k.what;
        EXPECT_EQ(27u, m.VideoType()) << k.what;
        // The worker takes the next command as usual.
        EXPECT_EQ(1, m.WaitForCommand(m.SetVolumeAsync(10))) << k.what;
        m.StopWorker();
    }
}

// While a digital channel is being locked the signal reads as strong and locked; outside a lock
// attempt it is the tuner's own status.
TEST_F(ScanTest, TheSignalStatusDuringALockAttempt) {
    Rig rig;
    ASSERT_TRUE(rig.found);
    rig.m->SetMode(CapGraphDigitalTv);
    std::vector<std::pair<int, int>> seen;
    TheAir().onFrequency = [&] {
        int strength = -1, locked = -1;
        rig.m->GetSignalStatus(&strength, &locked);
        seen.push_back({strength, locked});
    };
    ScanWindow w;
    ASSERT_EQ(1, rig.m->StartChannelScan(w.hwnd, ScanWindow::message, 0, 20, 20));
    ASSERT_TRUE(ScanWindow::WaitFor(CapScanEnded));
    ASSERT_EQ(3u, seen.size());  // three demodulations tried, none locks
    for (const auto& s : seen)
        EXPECT_EQ((std::pair<int, int>{2000, 1}), s);
    seen.clear();
    EXPECT_EQ(1, rig.m->TuneRf(0, 1, 20));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ((std::pair<int, int>{0, 0}), seen[0]);
}

// A tune to H.264 asked as a one-channel scan's end arrives (as the add dialog asks it) is
// applied: the scan is over by then, so the worker rebuilds the decoder part for the new stream
// types and tunes the program into the new demultiplexer; back to MPEG-2 rebuilds it again.
TEST_F(ScanTest, ATuneToOtherStreamTypesAskedAtTheScansEndIsApplied) {
    using Call = kit::DemuxStandIn::Call;
    Rig rig;
    ASSERT_TRUE(rig.found);
    OnlyCable14OnTheAir(rig);
    NotifyWindow n;
    rig.m->SetNotifyWindow(n.hwnd, kNotifyMsg, kNotifyMsg + 1);
    ASSERT_EQ(1, rig.m->StartWorker());
    struct Tune {
        const char* what;
        CapTuneRequest request;
        std::vector<Call> calls;  // the rebuilt demultiplexer's types, then the program's PIDs
    } tunes[] = {
        {"MPEG-2 and AC-3 to H.264 and DTS",
         {21, 0, 2, 14, 4, 0x61, 27, 0x61, 134, 0x64},
         {{"audio", 0, 134}, {"video", 0, 27}, {"audio", 0x64, 134}, {"video", 0x61, 27}, {"pcr", 0x61, 0}}},
        {"back to MPEG-2 and AC-3",
         {22, 0, 2, 14, 1, 0x31, 2, 0x31, 129, 0x34},
         {{"audio", 0, 129}, {"video", 0, 2}, {"audio", 0x34, 129}, {"video", 0x31, 2}, {"pcr", 0x31, 0}}},
    };
    int runningAtTheEnd = -1;
    ScanWindow w;
    ScanWindow::onEnded = [&] {
        runningAtTheEnd = rig.m->IsChannelScanRunning(nullptr);
        rig.m->QueueTune(&tunes[0].request);
    };
    ASSERT_EQ(1, rig.m->StartChannelScan(w.hwnd, ScanWindow::message, 0, 14, 14));
    ASSERT_TRUE(ScanWindow::WaitFor(CapScanEnded));
    EXPECT_EQ(0, runningAtTheEnd);
    for (const Tune& t : tunes) {
        if (&t != &tunes[0]) {
            ASSERT_EQ(1, rig.m->QueueTune(&t.request));
        }
        ASSERT_TRUE(NotifyWindow::WaitFor(CapNotifyChannelChanged, 30000)) << t.what << ": the tune was dropped";
        for (const NotifyWindow::Note& note : NotifyWindow::notes)
            if (note.code == CapNotifyChannelChanged) {
                EXPECT_EQ(t.request.serial, note.value) << t.what;
            }
        EXPECT_EQ(t.request.videoType, rig.m->VideoType()) << t.what;
        EXPECT_EQ(t.calls, rig.demux->calls) << t.what;
        EXPECT_EQ(int(t.request.programNumber), int(rig.m->DemuxChannel()[0])) << t.what;
        NotifyWindow::notes.clear();
        rig.demux->calls.clear();
    }
    rig.m->StopWorker();
}

// Command 42 tunes one RF channel as a scan step and queues the first program found there; the
// worker then carries it out and reports serial -1.
TEST_F(ScanTest, TuningAnRfChannelQueuesItsFirstProgram) {
    using Call = kit::DemuxStandIn::Call;
    Rig rig;
    ASSERT_TRUE(rig.found);
    OnlyCable14OnTheAir(rig);
    NotifyWindow n;
    rig.m->SetNotifyWindow(n.hwnd, kNotifyMsg, kNotifyMsg + 1);
    ASSERT_EQ(1, rig.m->StartWorker());
    ASSERT_NE(0, rig.m->TuneRfChannelAsync(0, 14));
    ASSERT_TRUE(NotifyWindow::WaitFor(CapNotifyChannelChanged, 30000));
    rig.m->StopWorker();
    for (const NotifyWindow::Note& note : NotifyWindow::notes)
        if (note.code == CapNotifyChannelChanged) {
            EXPECT_EQ(-1, note.value);
        }
    // The first program of the channel: KBS1 on QAM64.
    EXPECT_EQ((std::vector<Call>{{"audio", 0x34, 129}, {"video", 0x31, 2}, {"pcr", 0x31, 0}}), rig.demux->calls);
    EXPECT_EQ(0, rig.m->Band());
    EXPECT_EQ(2u, rig.m->Modulation());
    EXPECT_EQ(14u, rig.m->Rf());
}

}  // namespace

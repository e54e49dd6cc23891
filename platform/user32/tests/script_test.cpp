// The scripted person at the machine: shots, keys, clicks, and a log-off, a shut-down and a
// sleep the windows refuse; steps that wait for a file and steps timed from the one before.
#include <windows.h>

#include <sim/clock.h>
#include <sim/script.h>

#include <gtest/gtest.h>

#include <atomic>
#include <glob.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

std::vector<UINT>* g_messages = nullptr;
std::vector<UINT>* g_session = nullptr;
LPARAM lastUp = 0;

LRESULT CALLBACK Recorder(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Input is posted and the log-off sent, which overtakes posted messages: two records.
    if (g_messages && (msg == WM_KEYDOWN || msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONUP))
        g_messages->push_back(msg == WM_KEYDOWN ? UINT(0x10000 | wp) : msg);
    if (g_session && (msg == WM_QUERYENDSESSION || msg == WM_ENDSESSION))
        g_session->push_back(msg);
    if (msg == WM_LBUTTONDOWN)
        SetCapture(h);  // as a window that lets the user drag does
    if (msg == WM_LBUTTONUP) {
        lastUp = lp;
        ReleaseCapture();
    }
    if (g_session && msg == WM_POWERBROADCAST)
        g_session->push_back(UINT(0x20000 | wp));
    if (msg == WM_QUERYENDSESSION)
        return FALSE;  // this window refuses to let the session end
    if (msg == WM_POWERBROADCAST && wp == PBT_APMQUERYSUSPEND)
        return BROADCAST_QUERY_DENY;  // nor the machine sleep
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &r, red);
        DeleteObject(red);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

// A shown top-level window of its own class, in the foreground with the focus.
HWND TargetWindow(const char* className, WNDPROC proc, const char* title) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, className, title, WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr, nullptr, nullptr,
                             nullptr);
    SetForegroundWindow(w);
    SetFocus(w);
    return w;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

TEST(Script, StepsReachTheWindowsAndARefusedLogOffKeepsTheProcess) {
    std::vector<UINT> messages, session;
    g_messages = &messages;
    g_session = &session;
    HWND w = TargetWindow("script_recorder", Recorder, "Script Target");
    ASSERT_TRUE(w);
    UpdateWindow(w);

    std::string folder = std::string(std::getenv("WP_MACHINE")) + "/shots";
    std::string script = std::string(std::getenv("WP_MACHINE")) + "/script.txt";
    std::ofstream(script) << "# a comment line\n"
                          << "0 await Script Target\n"
                          << "0 shot " << folder << "\n"
                          << "0 key R\n"
                          << "0 key F5\n"
                          << "0 key NOSUCHKEY\n"
                          << "0 click 150 150\n"
                          << "0 click 150 150 right\n"
                          << "0 drag 120 120 180 150\n"
                          << "0 frobnicate\n"
                          << "0 end\n"
                          << "0 shutdown\n"
                          << "0 sleep\n";
    std::atomic<bool> done{false};
    std::thread runner([&] {
        EXPECT_TRUE(WpScriptRun(script.c_str()));
        done = true;
        PostMessageA(w, WM_NULL, 0, 0);
    });
    MSG m;
    while (!done && GetMessageA(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    runner.join();
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);

    EXPECT_TRUE(Exists(folder + "/0000.0s-screen.png"));
    EXPECT_TRUE(Exists(folder + "/0000.0s-Script_Target-1.png"));
    std::vector<UINT> expected = {0x10000 | 'R',  0x10000 | VK_F5, WM_LBUTTONDOWN, WM_LBUTTONUP,
                                  WM_RBUTTONDOWN, WM_LBUTTONDOWN,  WM_LBUTTONUP};
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(lastUp, MAKELPARAM(80, 50)) << "the drag ends at its second point";
    EXPECT_EQ(session, (std::vector<UINT>{WM_QUERYENDSESSION, WM_ENDSESSION, WM_QUERYENDSESSION, WM_ENDSESSION,
                                          0x20000 | PBT_APMQUERYSUSPEND, 0x20000 | PBT_APMQUERYSUSPENDFAILED}));
    EXPECT_FALSE(WpScriptRun((folder + "/missing.txt").c_str()));
    g_messages = nullptr;
    g_session = nullptr;
    DestroyWindow(w);
}

std::vector<std::pair<WPARAM, ULONGLONG>>* g_keys = nullptr;  // each key with its platform time

LRESULT CALLBACK KeyTimes(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_keys && msg == WM_KEYDOWN)
        g_keys->push_back({wp, WpClockNowMs()});
    return DefWindowProcA(h, msg, wp, lp);
}

// A file step holds the steps after it until a file of its pattern grows or a new one comes, and
// a "+" time counts from the end of the step before. The test changes the files a second after
// the key before each file step, so a step that did not wait would let the next key come first.
TEST(Script, AFileStepWaitsForAFileToGrowOrComeAndPlusTimesFollowIt) {
    std::vector<std::pair<WPARAM, ULONGLONG>> keys;
    g_keys = &keys;
    HWND w = TargetWindow("script_key_times", KeyTimes, "Script Files");
    ASSERT_TRUE(w);

    const std::string machine = std::getenv("WP_MACHINE");
    const std::string folder = machine + "/files", shots = machine + "/fileshots";
    mkdir(folder.c_str(), 0777);
    std::ofstream(folder + "/old.dat") << "abc";
    const std::string script = machine + "/files.txt";
    std::ofstream(script) << "0 await Script Files\n"
                          << "0 key M\n"
                          << "0 awaitfile " << folder << "/*.dat\n"
                          << "+0 key A\n"
                          << "0 awaitfile " << folder << "/*.dat\n"
                          << "+1.5 key B\n"
                          << "+0 shot " << shots << "\n";
    std::atomic<bool> done{false};
    std::thread runner([&] {
        EXPECT_TRUE(WpScriptRun(script.c_str()));
        done = true;
        PostMessageA(w, WM_NULL, 0, 0);
    });
    ULONGLONG grown = 0, added = 0;
    MSG m;
    while (!done) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
        if (!grown && keys.size() == 1 && WpClockNowMs() >= keys[0].second + 1000) {
            grown = WpClockNowMs();
            std::ofstream(folder + "/old.dat", std::ios::app) << "d";
        }
        if (!added && keys.size() == 2 && WpClockNowMs() >= keys[1].second + 1000) {
            added = WpClockNowMs();
            std::ofstream(folder + "/new.dat") << "e";
        }
    }
    runner.join();
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);

    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].first, WPARAM('M'));
    EXPECT_EQ(keys[1].first, WPARAM('A'));
    EXPECT_EQ(keys[2].first, WPARAM('B'));
    // The file changes only while the key before the file step is the last one.
    EXPECT_NE(grown, 0u) << "A came before the file grew";
    EXPECT_GE(keys[1].second, grown);
    EXPECT_NE(added, 0u) << "B came before the new file";
    EXPECT_GE(keys[2].second, added + 1500) << "B came less than a second and a half after the new file";
    glob_t g{};
    EXPECT_EQ(glob((shots + "/*-screen.png").c_str(), 0, nullptr, &g), 0) << "the shot of a \"+\" step";
    globfree(&g);
    g_keys = nullptr;
    DestroyWindow(w);
}

}  // namespace

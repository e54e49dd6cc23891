// The scripted person at the machine: shots, keys, clicks, and a log-off, a shut-down and a
// sleep the windows refuse.
#include <windows.h>

#include <sim/script.h>

#include <gtest/gtest.h>

#include <atomic>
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

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

TEST(Script, StepsReachTheWindowsAndARefusedLogOffKeepsTheProcess) {
    std::vector<UINT> messages, session;
    g_messages = &messages;
    g_session = &session;
    WNDCLASSA wc{};
    wc.lpfnWndProc = Recorder;
    wc.lpszClassName = "script_recorder";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "script_recorder", "Script Target", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    SetForegroundWindow(w);
    SetFocus(w);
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

}  // namespace

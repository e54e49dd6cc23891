// The simulated machine sleeps: SetSystemPowerState needs the shutdown privilege, tells the
// windows, lets time pass to the waitable timer armed with resume, and wakes them again.
#include <windows.h>

#include <sim/clock.h>
#include <sim/power.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<WPARAM>* g_events = nullptr;
bool g_deny = false;

LRESULT CALLBACK PowerWindow(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_POWERBROADCAST && g_events)
        g_events->push_back(w);
    if (m == WM_POWERBROADCAST && w == PBT_APMQUERYSUSPEND && g_deny)
        return BROADCAST_QUERY_DENY;
    return DefWindowProcA(h, m, w, l);
}

void EnableShutdown(bool on) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES tp = {};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid));
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    CloseHandle(token);
}

ULONGLONG LocalNowValue() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ULONGLONG(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

TEST(Power, TheMachineSleepsUntilItsResumeTimerAndTheWindowsHearOfIt) {
    std::vector<WPARAM> events;
    g_events = &events;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = PowerWindow;
    wc.lpszClassName = "power_window";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "power_window", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);

    EnableShutdown(false);
    SetLastError(0);
    EXPECT_FALSE(SetSystemPowerState(FALSE, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_TRUE(events.empty());

    // A timer without resume does not wake the machine; one with resume, ten minutes ahead, does.
    // The sleep is measured from before the timer is set: it ends ten minutes after the setting.
    ULONGLONG ticks = GetTickCount64(), wall = LocalNowValue();
    HANDLE plain = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    HANDLE wake = CreateWaitableTimerA(nullptr, TRUE, "PowerTestWake");
    LARGE_INTEGER in5 = {}, in10 = {};
    in5.QuadPart = -5LL * 60 * 10000000;
    in10.QuadPart = -10LL * 60 * 10000000;
    ASSERT_TRUE(SetWaitableTimer(plain, &in5, 0, nullptr, nullptr, FALSE));
    ASSERT_TRUE(SetWaitableTimer(wake, &in10, 0, nullptr, nullptr, TRUE));
    EnableShutdown(true);
    EXPECT_TRUE(SetSystemPowerState(FALSE, FALSE));
    ULONGLONG slept_ms = GetTickCount64() - ticks, wall_ms = (LocalNowValue() - wall) / 10000;
    EXPECT_GE(slept_ms, 600000u);
    EXPECT_LT(slept_ms, 660000u);
    EXPECT_GE(wall_ms + 1000, slept_ms) << "the wall clock moved with the tick counts";
    EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(plain, 0), WAIT_OBJECT_0) << "its time passed too";
    EXPECT_EQ(events, (std::vector<WPARAM>{PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC}));
    char log[256] = "";
    WpPowerLog(log, sizeof(log));
    EXPECT_EQ(std::string(log).substr(0, 11), "hibernated ");
    EXPECT_NE(std::string(log).find("\non "), std::string::npos);

    // With no timer armed the machine sleeps until the power button.
    CloseHandle(wake);
    events.clear();
    std::thread button([] { WpPowerButton(); });  // pressed whenever: the machine wakes once asleep
    EXPECT_TRUE(SetSystemPowerState(TRUE, FALSE));
    button.join();
    EXPECT_EQ(events, (std::vector<WPARAM>{PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC}));

    EnableShutdown(false);
    CloseHandle(plain);
    g_events = nullptr;
    DestroyWindow(w);
}

// The user's own request to sleep needs no privilege, and any window may deny it.
TEST(Power, TheUsersRequestToSleepIsAskedFirst) {
    std::vector<WPARAM> events;
    g_events = &events;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = PowerWindow;
    wc.lpszClassName = "power_query_window";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "power_query_window", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EnableShutdown(false);
    struct Case {
        bool deny;
        BOOL hibernate;
        BOOL result;
        std::vector<WPARAM> events;
        const char* state;  // what the power log adds first
    } cases[] = {
        {true, FALSE, FALSE, {PBT_APMQUERYSUSPEND, PBT_APMQUERYSUSPENDFAILED}, nullptr},
        {false, FALSE, TRUE, {PBT_APMQUERYSUSPEND, PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC}, "sleeping "},
        {false, TRUE, TRUE, {PBT_APMQUERYSUSPEND, PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC}, "hibernated "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hibernate ? "hibernate" : c.deny ? "denied" : "sleep");
        events.clear();
        g_deny = c.deny;
        char before[1024] = "";
        DWORD start = WpPowerLog(before, sizeof(before));
        HANDLE wake = CreateWaitableTimerA(nullptr, TRUE, nullptr);
        LARGE_INTEGER in1 = {};
        in1.QuadPart = -60LL * 10000000;
        ASSERT_TRUE(SetWaitableTimer(wake, &in1, 0, nullptr, nullptr, TRUE));
        SetLastError(0);
        EXPECT_EQ(WpPowerUserSuspend(c.hibernate), c.result);
        if (!c.result) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
        }
        EXPECT_EQ(events, c.events);
        char after[1024] = "";
        WpPowerLog(after, sizeof(after));
        std::string added = std::string(after).substr(start);
        if (c.state)
            EXPECT_EQ(added.substr(0, strlen(c.state)), c.state) << added;
        else
            EXPECT_EQ(added, "") << "a denied request does not sleep";
        CloseHandle(wake);
    }
    g_deny = false;
    g_events = nullptr;
    DestroyWindow(w);
}

}  // namespace

// Timers: WM_TIMER on the thread that owns the window, timer procedures, killing, and their low
// priority against posted messages.
#include <gtest/gtest.h>
#include <windows.h>

#include <sim/clock.h>

#include "user_test_util.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

HWND TimerWindow(WNDPROC proc) { return TestWindow("TimerClass", proc); }

// Pumps the calling thread's queue until done() or a generous limit.
template <class F>
bool PumpUntil(F done) {
    auto limit = Clock::now() + std::chrono::seconds(10);
    MSG m;
    while (!done() && Clock::now() < limit) {
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == 0)
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&m);
    }
    return done();
}

std::atomic<DWORD> g_timerThread{0};
std::atomic<int> g_ticks{0};

LRESULT CALLBACK TickProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_TIMER && w == 0x1234) {
        g_timerThread = GetCurrentThreadId();
        ++g_ticks;
        return 0;
    }
    if (m == WM_TIMER && w == 500) {  // a one-shot: killed in its handler
        KillTimer(h, 500);
        ++g_ticks;
        return 0;
    }
    return DefWindowProcA(h, m, w, l);
}

TEST(Timer, FiresOnTheThreadOwningTheWindow) {
    g_ticks = 0;
    g_timerThread = 0;
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<DWORD> owner{0};
    std::atomic<bool> stop{false};
    std::thread t([&] {
        HWND h = TimerWindow(TickProc);
        owner = GetCurrentThreadId();
        hwnd = h;
        PumpUntil([&] { return stop.load(); });
        DestroyWindow(h);
    });
    while (!hwnd)
        std::this_thread::yield();
    // Set from this thread, delivered on the window's.
    EXPECT_EQ(0x1234u, SetTimer(hwnd, 0x1234, 20, nullptr));
    auto limit = Clock::now() + std::chrono::seconds(10);
    while (g_ticks < 3 && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(g_ticks.load(), 3);
    EXPECT_EQ(owner.load(), g_timerThread.load());
    EXPECT_TRUE(KillTimer(hwnd, 0x1234));
    EXPECT_FALSE(KillTimer(hwnd, 0x1234));
    stop = true;
    PostThreadMessageA(owner, WM_NULL, 0, 0);
    t.join();
}

TEST(Timer, OneShotKilledInItsHandlerFiresOnce) {
    g_ticks = 0;
    HWND h = TimerWindow(TickProc);
    SetTimer(h, 500, 10, nullptr);
    EXPECT_TRUE(PumpUntil([] { return g_ticks >= 1; }));
    auto until = Clock::now() + std::chrono::milliseconds(80);
    PumpUntil([&] { return Clock::now() >= until; });
    EXPECT_EQ(1, g_ticks.load());
    DestroyWindow(h);
}

std::atomic<int> g_procCalls{0};
UINT_PTR g_procId = 0;
VOID CALLBACK TimerFn(HWND h, UINT m, UINT_PTR id, DWORD time) {
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ((UINT)WM_TIMER, m);
    EXPECT_EQ(g_procId, id);
    ++g_procCalls;
}

TEST(Timer, ThreadTimerCallsItsProcedure) {
    g_procCalls = 0;
    g_procId = SetTimer(nullptr, 0, 10, TimerFn);
    ASSERT_NE(0u, g_procId);
    EXPECT_TRUE(PumpUntil([] { return g_procCalls >= 2; }));
    EXPECT_TRUE(KillTimer(nullptr, g_procId));
    int calls = g_procCalls;
    auto until = Clock::now() + std::chrono::milliseconds(50);
    PumpUntil([&] { return Clock::now() >= until; });
    EXPECT_EQ(calls, g_procCalls.load());
}

TEST(Timer, PostedMessagesComeBeforeADueTimer) {
    HWND h = TimerWindow(DefWindowProcA);
    SetTimer(h, 7, 10, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostMessageA(h, WM_USER, 0, 0);
    MSG m;
    ASSERT_TRUE(GetMessageA(&m, h, 0, 0));
    EXPECT_EQ((UINT)WM_USER, m.message);
    ASSERT_TRUE(GetMessageA(&m, h, 0, 0));
    EXPECT_EQ((UINT)WM_TIMER, m.message);
    EXPECT_EQ(7u, m.wParam);
    // Only one WM_TIMER however long it was overdue.
    EXPECT_FALSE(PeekMessageA(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE));
    DestroyWindow(h);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));  // went with the window
}

// Timers run on the machine's clock: at 100 times real speed a one-minute timer fires well
// within the ten real seconds this test waits, and a minute has passed on the tick count.
TEST(Timer, FollowsTheMachinesSpeedFactor) {
    ASSERT_TRUE(WpClockSetSpeed(100));
    HWND h = TimerWindow(DefWindowProcA);
    DWORD start = GetTickCount();
    SetTimer(h, 60, 60000, nullptr);
    MSG m{};
    auto limit = Clock::now() + std::chrono::seconds(10);
    bool fired = false;
    while (!fired && Clock::now() < limit)
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_TIMER) == 0)
            fired = PeekMessageA(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE) != FALSE;
    WpClockSetSpeed(1);
    ASSERT_TRUE(fired);
    EXPECT_EQ(60u, m.wParam);
    EXPECT_GE(GetTickCount() - start, 60000u);
    DestroyWindow(h);
}

}  // namespace

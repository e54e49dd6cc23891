// Calendar conversions, time zones and the settable wall clock.
#include <windows.h>
#include <mmsystem.h>
#include <sim/clock.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "held_waiter.h"

namespace {
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME t{};
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
}
ULONGLONG Ft(const FILETIME& f) { return ((ULONGLONG)f.dwHighDateTime << 32) | f.dwLowDateTime; }

}  // namespace

TEST(Time, SystemTimeFileTimeRoundTripWithDayOfWeek) {
    struct Case {
        SYSTEMTIME st;
        ULONGLONG ft;
        WORD dow;
    } cases[] = {
        {St(1601, 1, 1), 0ull, 1},                                     // the epoch was a Monday
        {St(1970, 1, 1), 116444736000000000ull, 4},                    // Thursday
        {St(2000, 2, 29, 12, 30, 15, 250), 125963010152500000ull, 2},  // leap day, Tuesday
        {St(2024, 12, 31, 23, 59, 59, 999), 133801631999990000ull, 2},
    };
    for (const Case& c : cases) {
        FILETIME f;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &f));
        EXPECT_EQ(Ft(f), c.ft) << c.st.wYear;
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&f, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.dow) << c.st.wYear;
    }
    SYSTEMTIME bad[] = {St(2023, 2, 29), St(2023, 13, 1), St(1600, 12, 31), St(2023, 1, 1, 24)};
    for (const SYSTEMTIME& b : bad) {
        FILETIME f;
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&b, &f));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    }
}

TEST(Time, LocalClockStartsWhereTheTestSetsIt) {
    WpClockSetTimeZone(-540, FALSE);  // Korea
    SYSTEMTIME start = St(2025, 3, 14, 21, 59, 58);
    ASSERT_TRUE(WpClockSetLocalTime(&start));
    SYSTEMTIME local, utc;
    GetLocalTime(&local);
    GetSystemTime(&utc);
    EXPECT_EQ(local.wYear, 2025);
    EXPECT_EQ(local.wHour, 21);
    EXPECT_EQ(local.wMinute, 59);
    EXPECT_EQ(local.wDayOfWeek, 5);  // a Friday
    EXPECT_EQ(utc.wHour, 12);
    TIME_ZONE_INFORMATION tz;
    EXPECT_EQ(GetTimeZoneInformation(&tz), (DWORD)TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(tz.Bias, -540);

    FILETIME u, l, u2;
    SystemTimeToFileTime(&utc, &u);
    FileTimeToLocalFileTime(&u, &l);
    EXPECT_EQ(Ft(l) - Ft(u), 9ull * 3600 * 10000000);
    LocalFileTimeToFileTime(&l, &u2);
    EXPECT_EQ(Ft(u2), Ft(u));
}

TEST(Time, DaylightRuleApplies) {
    WpClockSetTimeZone(-60, TRUE);  // Central Europe: last Sunday of March to last Sunday of October
    SYSTEMTIME summer = St(2025, 7, 1, 10), winter = St(2025, 1, 15, 10), local;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &summer, &local));
    EXPECT_EQ(local.wHour, 12);
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &winter, &local));
    EXPECT_EQ(local.wHour, 11);
    // 2025-03-30 01:00 UTC is the change: one second before is still standard time.
    SYSTEMTIME before = St(2025, 3, 30, 0, 59, 59), after = St(2025, 3, 30, 1, 0, 0);
    SystemTimeToTzSpecificLocalTime(nullptr, &before, &local);
    EXPECT_EQ(local.wHour, 1);
    SystemTimeToTzSpecificLocalTime(nullptr, &after, &local);
    EXPECT_EQ(local.wHour, 3);
    SYSTEMTIME back;
    SYSTEMTIME noonLocal = St(2025, 7, 1, 12);
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &noonLocal, &back));
    EXPECT_EQ(back.wHour, 10);

    SYSTEMTIME july = St(2025, 7, 1, 12);
    WpClockSetLocalTime(&july);
    TIME_ZONE_INFORMATION tz;
    EXPECT_EQ(GetTimeZoneInformation(&tz), (DWORD)TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tz.DaylightBias, -60);
    EXPECT_EQ(tz.StandardDate.wMonth, 10);
}

TEST(Time, CountersShareOneBase) {
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f.QuadPart, 10000000);
    QueryPerformanceCounter(&a);
    DWORD t0 = timeGetTime(), g0 = GetTickCount();
    Sleep(30);
    QueryPerformanceCounter(&b);
    EXPECT_GE(b.QuadPart - a.QuadPart, 30 * 10000);
    EXPECT_GE(timeGetTime() - t0, 30u);
    EXPECT_GE(GetTickCount() - g0, 30u);
    EXPECT_LE((LONGLONG)(GetTickCount64() - WpClockNowMs()), 0);
    EXPECT_EQ(timeBeginPeriod(1), (MMRESULT)TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), (MMRESULT)TIMERR_NOERROR);
}

TEST(Time, TickCountStartsUpAndCanBeMovedToTheWrap) {
    EXPECT_GE(GetTickCount64(), 3600000u);
    SYSTEMTIME wall0, wall1;
    GetSystemTime(&wall0);
    ULONGLONG wrap = 0x100000000ull;
    ASSERT_TRUE(WpClockSetTickCount(wrap - 20));
    EXPECT_FALSE(WpClockSetTickCount(1000));
    DWORD before = GetTickCount();
    EXPECT_GE(before, 0xFFFFFF00u);
    Sleep(40);
    DWORD after = GetTickCount();
    EXPECT_LT(after, 1000u);                  // wrapped
    EXPECT_GE((DWORD)(after - before), 40u);  // unsigned differences stay right across the wrap
    EXPECT_GE(GetTickCount64(), wrap);
    GetSystemTime(&wall1);
    EXPECT_EQ(wall1.wYear, wall0.wYear);  // the wall clock did not jump
}

// A device's hold stops the clock at its instant however long the host takes: a time-out beyond
// it does not come; moved later, the clock runs on to the new instant; a hold in the past stops
// the clock where it stands.
TEST(Time, HoldStopsTheClockAtItsInstantUntilMovedOrReleased) {
    LARGE_INTEGER t0, now;
    QueryPerformanceCounter(&t0);
    const LONGLONG due = t0.QuadPart + 20 * 10000;
    ULONGLONG hold = WpClockHold(due);
    ASSERT_NE(0u, hold);
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> waited{~0u};
    std::thread waiter([&] { waited = WaitForSingleObject(ev, 100); });
    // Host time far beyond the instant: only real time can show that platform time stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QueryPerformanceCounter(&now);
    EXPECT_EQ(due, now.QuadPart);
    EXPECT_EQ(~0u, waited.load());

    WpClockMoveHold(hold, due + 1000 * 10000);
    waiter.join();
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, waited.load());
    QueryPerformanceCounter(&now);
    EXPECT_GE(now.QuadPart, t0.QuadPart + 100 * 10000);
    EXPECT_LE(now.QuadPart, due + 1000 * 10000);
    WpClockReleaseHold(hold);
    CloseHandle(ev);

    LARGE_INTEGER a, b;
    hold = WpClockHold(0);
    QueryPerformanceCounter(&a);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QueryPerformanceCounter(&b);
    EXPECT_EQ(a.QuadPart, b.QuadPart);
    WpClockReleaseHold(hold);
    Sleep(10);
    QueryPerformanceCounter(&b);
    EXPECT_GE(b.QuadPart - a.QuadPart, 10 * 10000);
}

// A device moves its hold many times a second: a wait only a signal can end, and a wait whose
// time-out lies beyond every instant the hold reaches, sleep through the moves.
TEST(Time, MovingAHoldLeavesWaitsItCannotEndAsleep) {
    ULONGLONG hold = WpClockHold(0);  // the clock stands where it is
    const LONGLONG t0 = Qpc();
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HeldWaiter signalOnly([&] { return WaitForSingleObject(ev, INFINITE); });
    HeldWaiter farTimeOut([&] { return WaitForSingleObject(ev, 60000); });
    ASSERT_TRUE(signalOnly.Asleep());
    ASSERT_TRUE(farTimeOut.Asleep());
    long before[] = {VoluntarySwitches(signalOnly.Tid()), VoluntarySwitches(farTimeOut.Tid())};
    const int kMoves = 400;
    for (int i = 1; i <= kMoves; ++i)
        WpClockMoveHold(hold, t0 + i * 10000LL);  // 1 ms a move
    long after[] = {VoluntarySwitches(signalOnly.Tid()), VoluntarySwitches(farTimeOut.Tid())};
    EXPECT_FALSE(signalOnly.Ended());
    EXPECT_FALSE(farTimeOut.Ended());
    // A few wakes of the host's own are allowed; one per move is the fault.
    EXPECT_LT(after[0] - before[0], 10) << "the signal-only wait woke on the moves";
    EXPECT_LT(after[1] - before[1], 10) << "the far time-out woke on the moves";
    SetEvent(ev);
    SetEvent(ev);
    EXPECT_TRUE(signalOnly.End());
    EXPECT_TRUE(farTimeOut.End());
    EXPECT_EQ(WAIT_OBJECT_0, signalOnly.Result());
    EXPECT_EQ(WAIT_OBJECT_0, farTimeOut.Result());
    WpClockReleaseHold(hold);
    CloseHandle(ev);
}

// Interrupts hold the clock where it stands for a moment, hundreds of times a second, while a
// device's hold lies further on: a wait whose instant the device's hold already reaches has its
// real deadline and sleeps through those moments, and still ends at its instant.
TEST(Time, BriefHoldsLeaveAWaitWithItsDeadlineAsleep) {
    const LONGLONG t0 = Qpc();
    ULONGLONG device = WpClockHold(t0 + 120 * 10000000LL);
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HeldWaiter distant([&] { return WaitForSingleObject(ev, 60000); });
    HeldWaiter soon([&] { return WaitForSingleObject(ev, 300); });
    ASSERT_TRUE(distant.Asleep());
    const long before = VoluntarySwitches(distant.Tid());
    const int kMoments = 400;
    for (int i = 0; i < kMoments; ++i)
        WpClockReleaseHold(WpClockHold(0));
    const long after = VoluntarySwitches(distant.Tid());
    EXPECT_FALSE(distant.Ended());
    // A few wakes of the host's own are allowed; one per moment is the fault.
    EXPECT_LT(after - before, 10) << "the wait woke on the brief holds";
    ASSERT_TRUE(soon.End());
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, soon.Result());
    EXPECT_GE(soon.EndedAt(), t0 + 300 * 10000LL);
    SetEvent(ev);
    EXPECT_TRUE(distant.End());
    EXPECT_EQ(WAIT_OBJECT_0, distant.Result());
    WpClockReleaseHold(device);
    CloseHandle(ev);
}

// Timed waits under a moving hold end when the clock reaches their instant: not before (the
// clock stands short of it), and while the clock stands exactly there (not a move later).
TEST(Time, TimedWaitsEndAtTheirInstantUnderAMovingHold) {
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE timer = CreateWaitableTimerA(nullptr, FALSE, nullptr);
    struct Case {
        const char* name;
        std::function<DWORD()> wait;
        DWORD result;
        bool armTimer;  // the timer is set once the wait sleeps on it
    } cases[] = {
        {"time-out", [&] { return WaitForSingleObject(ev, 100); }, WAIT_TIMEOUT, false},
        {"Sleep", [&] { return SleepEx(100, FALSE); }, 0, false},
        {"timer set while waited on", [&] { return WaitForSingleObject(timer, INFINITE); }, WAIT_OBJECT_0, true},
        {"timer before a later time-out", [&] { return WaitForSingleObject(timer, 5000); }, WAIT_OBJECT_0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ULONGLONG hold = WpClockHold(0);
        const LONGLONG t0 = Qpc();
        const LONGLONG due = t0 + 100 * 10000LL;
        {
            HeldWaiter waiter(c.wait);
            ASSERT_TRUE(waiter.Asleep());
            if (c.armTimer) {
                LARGE_INTEGER rel;
                rel.QuadPart = -100 * 10000LL;
                ASSERT_TRUE(SetWaitableTimer(timer, &rel, 0, nullptr, nullptr, FALSE));
            }
            for (LONGLONG at = t0 + 10 * 10000LL; at < due; at += 10 * 10000LL)
                WpClockMoveHold(hold, at);
            WpClockMoveHold(hold, due);
            ASSERT_TRUE(waiter.End());
            EXPECT_EQ(c.result, waiter.Result());
            EXPECT_EQ(due, waiter.EndedAt());
        }
        WpClockReleaseHold(hold);
    }
    CloseHandle(timer);
    CloseHandle(ev);
}

// Readings take no lock: while one thread holds the clock, moves and releases the hold, changes
// the speed and moves the clock on, hundreds of times, no reading of the counters or of the wall
// clock on the other threads is ever below the one before it.
TEST(Time, ReadingsNeverGoBackWhileTheClockChangesCourse) {
    const double speed0 = WpClockGetSpeed();
    std::atomic<bool> stop{false};
    std::atomic<long> backwards{0}, readings{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            LONGLONG last = 0;
            ULONGLONG lastWall = 0;
            while (!stop) {
                const LONGLONG now = Qpc();
                FILETIME ft;
                GetSystemTimeAsFileTime(&ft);
                if (now < last || Ft(ft) < lastWall)
                    ++backwards;
                last = now;
                lastWall = Ft(ft);
                ++readings;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        const LONGLONG now = Qpc();
        const ULONGLONG hold = WpClockHold(now + 5000);
        WpClockMoveHold(hold, now + 20000);
        ASSERT_TRUE(WpClockSetSpeed(i % 2 ? 1.0 : 3.0));
        WpClockReleaseHold(hold);
        if (i % 100 == 0)
            ASSERT_TRUE(WpClockSetTickCount(WpClockNowMs() + 1));
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    ASSERT_TRUE(WpClockSetSpeed(speed0));
    EXPECT_EQ(0, backwards.load());
    EXPECT_GT(readings.load(), 0);
}

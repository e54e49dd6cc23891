// The monitor layout: picking monitors for rectangles, points and windows, their information, and
// maximising onto the work area of a window's monitor.
#include <gtest/gtest.h>
#include <windows.h>

#include <sim/user32.h>

#include "user_test_util.h"

namespace {

class TwoMonitors : public ::testing::Test {
protected:
    void SetUp() override {
        RECT mons[2] = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
        RECT work[2] = {{0, 0, 1920, 1040}, {1920, 0, 3200, 1000}};
        ASSERT_TRUE(WpUserSetMonitors(mons, work, 2));
    }
    void TearDown() override { WpUserSetScreenSize(1920, 1080); }
};

TEST_F(TwoMonitors, PickedByLargestOverlapOrByTheFallbackAsked) {
    RECT mostlyRight{1800, 100, 2400, 300};
    HMONITOR right = MonitorFromRect(&mostlyRight, MONITOR_DEFAULTTONULL);
    MONITORINFOEXA mi{};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoA(right, (LPMONITORINFO)&mi));
    EXPECT_EQ(1920, mi.rcMonitor.left);
    EXPECT_EQ(1000, mi.rcWork.bottom);
    EXPECT_EQ(0u, mi.dwFlags);
    EXPECT_STREQ("\\\\.\\DISPLAY2", mi.szDevice);

    RECT outside{5000, 5000, 5100, 5100};
    EXPECT_EQ(nullptr, MonitorFromRect(&outside, MONITOR_DEFAULTTONULL));
    EXPECT_EQ(right, MonitorFromRect(&outside, MONITOR_DEFAULTTONEAREST));
    HMONITOR primary = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL);
    EXPECT_EQ(primary, MonitorFromRect(&outside, MONITOR_DEFAULTTOPRIMARY));
    MONITORINFO pi{};
    pi.cbSize = sizeof pi;
    ASSERT_TRUE(GetMonitorInfoA(primary, &pi));
    EXPECT_EQ((DWORD)MONITORINFOF_PRIMARY, pi.dwFlags);

    EXPECT_EQ(1920, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(3200, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(2, GetSystemMetrics(SM_CMONITORS));
    pi.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoA(primary, &pi));
    pi.cbSize = sizeof pi;
    EXPECT_FALSE(GetMonitorInfoA((HMONITOR)0x1234, &pi));
}

TEST_F(TwoMonitors, WindowMaximisesOntoItsMonitorsWorkArea) {
    HWND h = TestWindow("MonClass", nullptr);
    SetWindowLongA(h, GWL_STYLE, WS_POPUP);
    MoveWindow(h, 2000, 100, 300, 200, FALSE);
    HMONITOR m = MonitorFromWindow(h, MONITOR_DEFAULTTONULL);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoA(m, &mi));
    EXPECT_EQ(1920, mi.rcMonitor.left);
    ShowWindow(h, SW_SHOWMAXIMIZED);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_TRUE(EqualRect(&r, &mi.rcWork));  // no frame: the window is exactly the work area
    ShowWindow(h, SW_RESTORE);
    GetWindowRect(h, &r);
    EXPECT_EQ(2000, r.left);
    EXPECT_EQ(300, r.right - r.left);
    DestroyWindow(h);
}

}  // namespace

// The monitor layout: picking monitors for rectangles, points and windows, their information, and
// maximising onto the work area of a window's monitor.
#include <gtest/gtest.h>
#include <windows.h>

#include <sim/gdi.h>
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

// The screen is one size: whichever hook sets it, the framebuffer that GetDC(NULL) and the
// composed screen draw on, the monitors and the system metrics agree; a layout that cannot be
// made changes nothing.
TEST(OneScreen, FramebufferMonitorsAndMetricsAgree) {
    struct Seen {
        int horz, vert, cx, cy, cxVirtual;
        RECT monitor, work;
    };
    auto seen = [] {
        Seen s{};
        HDC dc = GetDC(NULL);
        s.horz = GetDeviceCaps(dc, HORZRES);
        s.vert = GetDeviceCaps(dc, VERTRES);
        ReleaseDC(NULL, dc);
        s.cx = GetSystemMetrics(SM_CXSCREEN);
        s.cy = GetSystemMetrics(SM_CYSCREEN);
        s.cxVirtual = GetSystemMetrics(SM_CXVIRTUALSCREEN);
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        POINT origin{0, 0};
        GetMonitorInfoA(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &mi);
        s.monitor = mi.rcMonitor;
        s.work = mi.rcWork;
        return s;
    };
    ASSERT_TRUE(WpSetScreenSize(1280, 720));
    Seen a = seen();
    EXPECT_EQ(1280, a.horz);
    EXPECT_EQ(720, a.vert);
    EXPECT_EQ(1280, a.cx);
    EXPECT_EQ(720, a.cy);
    EXPECT_EQ(1280, a.monitor.right);
    EXPECT_EQ(720, a.monitor.bottom);
    EXPECT_EQ(680, a.work.bottom) << "the work area above the taskbar";
    EXPECT_NE(CLR_INVALID, WpGetScreenPixel(1279, 719));
    EXPECT_EQ(CLR_INVALID, WpGetScreenPixel(1280, 0));

    WpUserSetScreenSize(800, 600);
    Seen b = seen();
    EXPECT_EQ(800, b.horz);
    EXPECT_EQ(600, b.vert);
    EXPECT_EQ(800, b.cx);

    RECT two[2] = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
    ASSERT_TRUE(WpUserSetMonitors(two, nullptr, 2));
    Seen c = seen();
    EXPECT_EQ(3200, c.horz);
    EXPECT_EQ(1080, c.vert);
    EXPECT_EQ(1920, c.cx);
    EXPECT_EQ(3200, c.cxVirtual);
    EXPECT_NE(CLR_INVALID, WpGetScreenPixel(3199, 1000));

    // Refused, the layout and the screen as they were.
    RECT empty[1] = {{10, 10, 10, 500}};
    RECT huge[1] = {{0, 0, 100000, 100000}};
    EXPECT_FALSE(WpUserSetMonitors(empty, nullptr, 1));
    EXPECT_FALSE(WpUserSetMonitors(huge, nullptr, 1));
    EXPECT_FALSE(WpSetScreenSize(0, 10));
    EXPECT_FALSE(WpSetScreenSize(100000, 100000));
    Seen d = seen();
    EXPECT_EQ(3200, d.horz);
    EXPECT_EQ(3200, d.cxVirtual);

    ASSERT_TRUE(WpSetScreenSize(1920, 1080));
    Seen e = seen();
    EXPECT_EQ(1920, e.horz);
    EXPECT_EQ(1040, e.work.bottom) << "the default layout again";
}

}  // namespace

// The monitor layout: one 1920 x 1080 monitor unless a test sets another layout. Monitor handles
// are small numbers, 1-based positions in the layout.
#include "kbridge.h"
#include "window.h"

#include <sim/gdi.h>
#include <sim/user32.h>
#include <wp/surface.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace wpuser {

namespace {

struct Monitor {
    RECT rc;
    RECT work;
};

std::mutex& g_monLock = *new std::mutex;
std::vector<Monitor>& g_monitors = *new std::vector<Monitor>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
constexpr uintptr_t kMonitorBase = 0x4D4F0000;
constexpr LONG kTaskbarHeight = 40;

HMONITOR handle_of(size_t i) { return (HMONITOR)(kMonitorBase + i + 1); }

long long area(const RECT& a, const RECT& b) {
    long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
    long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

long long distance2(const RECT& r, POINT p) {
    long long dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - r.right + 1 : 0;
    long long dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - r.bottom + 1 : 0;
    return dx * dx + dy * dy;
}

HMONITOR fallback(DWORD flags, const RECT& r) {
    if (flags == MONITOR_DEFAULTTOPRIMARY)
        return handle_of(0);
    if (flags != MONITOR_DEFAULTTONEAREST)
        return nullptr;
    POINT c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    size_t best = 0;
    for (size_t i = 1; i < g_monitors.size(); ++i)
        if (distance2(g_monitors[i].rc, c) < distance2(g_monitors[best].rc, c))
            best = i;
    return handle_of(best);
}

HMONITOR from_rect(const RECT& r, DWORD flags) {
    std::lock_guard<std::mutex> lk(g_monLock);
    size_t best = 0;
    long long bestArea = 0;
    for (size_t i = 0; i < g_monitors.size(); ++i) {
        long long a = area(g_monitors[i].rc, r);
        if (a > bestArea) {
            bestArea = a;
            best = i;
        }
    }
    if (bestArea > 0)
        return handle_of(best);
    // An empty rectangle still belongs to the monitor its corner lies on.
    for (size_t i = 0; i < g_monitors.size(); ++i)
        if (PtInRect(&g_monitors[i].rc, POINT{r.left, r.top}))
            return handle_of(i);
    return fallback(flags, r);
}

}  // namespace

RECT primary_rect() {
    std::lock_guard<std::mutex> lk(g_monLock);
    return g_monitors[0].rc;
}

RECT virtual_screen_rect() {
    std::lock_guard<std::mutex> lk(g_monLock);
    RECT u = g_monitors[0].rc;
    for (auto& m : g_monitors)
        UnionRect(&u, &u, &m.rc);
    return u;
}

int monitor_count() {
    std::lock_guard<std::mutex> lk(g_monLock);
    return (int)g_monitors.size();
}

RECT work_area_for(const RECT& r) {
    HMONITOR h = from_rect(r, MONITOR_DEFAULTTONEAREST);
    std::lock_guard<std::mutex> lk(g_monLock);
    size_t i = (uintptr_t)h - kMonitorBase - 1;
    return i < g_monitors.size() ? g_monitors[i].work : g_monitors[0].work;
}

}  // namespace wpuser

using namespace wpuser;

extern "C" {

HMONITOR WINAPI MonitorFromRect(LPCRECT lprc, DWORD dwFlags) {
    if (!lprc) {
        set_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return from_rect(*lprc, dwFlags);
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD dwFlags) {
    RECT r{pt.x, pt.y, pt.x + 1, pt.y + 1};
    return from_rect(r, dwFlags);
}

HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    RECT r;
    if (!GetWindowRect(hwnd, &r))
        return nullptr;
    if (IsIconic(hwnd) && GetWindowPlacement(hwnd, &wp))  // a minimised window counts where it will return
        r = wp.rcNormalPosition;
    return from_rect(r, dwFlags);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi) {
    if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXA))) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lk(g_monLock);
    size_t i = (uintptr_t)hMonitor - kMonitorBase - 1;
    if ((uintptr_t)hMonitor <= kMonitorBase || i >= g_monitors.size()) {
        set_error(ERROR_INVALID_MONITOR_HANDLE);
        return FALSE;
    }
    lpmi->rcMonitor = g_monitors[i].rc;
    lpmi->rcWork = g_monitors[i].work;
    lpmi->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
    if (lpmi->cbSize == sizeof(MONITORINFOEXA))
        snprintf(((MONITORINFOEXA*)lpmi)->szDevice, 32, "\\\\.\\DISPLAY%u", (unsigned)(i + 1));
    return TRUE;
}

// One monitor of the screen's size, its work area above a taskbar band as in the default layout.
BOOL WpSetScreenSize(int width, int height) {
    if (width <= 0 || height <= 0) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT rc{0, 0, width, height}, work = rc;
    if (height > 2 * kTaskbarHeight)
        work.bottom -= kTaskbarHeight;
    return WpUserSetMonitors(&rc, &work, 1);
}

void WINAPI WpUserSetScreenSize(int width, int height) { WpSetScreenSize(width, height); }

// The framebuffer covers every monitor from the screen's origin: what the monitors say is on
// the screen is what GetDC(NULL) and the composed screen hold.
BOOL WINAPI WpUserSetMonitors(const RECT* monitors, const RECT* work, int count) {
    if (!monitors || count <= 0) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<Monitor> v;
    LONG right = 0, bottom = 0;
    for (int i = 0; i < count; ++i) {
        if (IsRectEmpty(&monitors[i])) {
            set_error(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        v.push_back(Monitor{monitors[i], work ? work[i] : monitors[i]});
        right = std::max(right, monitors[i].right);
        bottom = std::max(bottom, monitors[i].bottom);
    }
    if (right <= 0 || bottom <= 0 || !wp::ResizeScreenSurface(right, bottom)) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lk(g_monLock);
    g_monitors = v;
    return TRUE;
}

}  // extern "C"

// Input state as a model without devices: key states (set by keybd_event, read by GetKeyState),
// the cursor position and shape. Synthetic key strokes go to the focus window of the foreground
// window's thread, as typed keys do.
#include "kbridge.h"
#include "window.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace wpuser {

namespace {

// The cursor position is read by every post from any thread: one atomic word, never torn.
std::atomic<uint64_t> g_cursor{0};

uint64_t pack_point(POINT p) { return ((uint64_t)(uint32_t)p.x << 32) | (uint32_t)p.y; }
POINT unpack_point(uint64_t v) { return POINT{(LONG)(int32_t)(v >> 32), (LONG)(int32_t)(uint32_t)v}; }

BYTE g_keys[256];
HCURSOR g_cursorShape = nullptr;
int g_cursorShow = 0;

}  // namespace

POINT cursor_pos() { return unpack_point(g_cursor.load()); }

}  // namespace wpuser

using namespace wpuser;

extern "C" {

SHORT WINAPI GetKeyState(int nVirtKey) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    BYTE k = g_keys[nVirtKey & 0xFF];
    return (SHORT)(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

SHORT WINAPI GetAsyncKeyState(int vKey) { return (SHORT)(GetKeyState(vKey) & 0x8000); }

BOOL WINAPI GetKeyboardState(PBYTE lpKeyState) {
    if (!lpKeyState)
        return FALSE;
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    memcpy(lpKeyState, g_keys, 256);
    return TRUE;
}

VOID WINAPI keybd_event(BYTE bVk, BYTE bScan, DWORD dwFlags, ULONG_PTR) {
    bool up = (dwFlags & KEYEVENTF_KEYUP) != 0;
    HWND target;
    bool alt;
    {
        std::lock_guard<std::recursive_mutex> lk(wm_lock());
        BYTE& k = g_keys[bVk];
        if (!up && !(k & 0x80))
            k ^= 1;  // toggle state flips on each press
        k = (BYTE)((k & 1) | (up ? 0 : 0x80));
        if (bVk == VK_LSHIFT || bVk == VK_RSHIFT)
            g_keys[VK_SHIFT] = (BYTE)((g_keys[VK_SHIFT] & 1) | (up ? 0 : 0x80));
        if (bVk == VK_LCONTROL || bVk == VK_RCONTROL)
            g_keys[VK_CONTROL] = (BYTE)((g_keys[VK_CONTROL] & 1) | (up ? 0 : 0x80));
        if (bVk == VK_LMENU || bVk == VK_RMENU)
            g_keys[VK_MENU] = (BYTE)((g_keys[VK_MENU] & 1) | (up ? 0 : 0x80));
        alt = (g_keys[VK_MENU] & 0x80) != 0;
        target = nullptr;
        Window* fg = find_window(foreground_window());
        if (fg && fg->queue)
            target = find_window(fg->queue->focus) ? fg->queue->focus : fg->hwnd;
    }
    if (!target)
        return;
    bool sys = alt || bVk == VK_F10 || bVk == VK_MENU;
    UINT msg = up ? (sys ? WM_SYSKEYUP : WM_KEYUP) : (sys ? WM_SYSKEYDOWN : WM_KEYDOWN);
    LPARAM lp = 1 | ((LPARAM)bScan << 16) | ((dwFlags & KEYEVENTF_EXTENDEDKEY) ? (1 << 24) : 0) |
                (alt ? (1 << 29) : 0) | (up ? (LPARAM)(3u << 30) : 0);
    PostMessageA(target, msg, bVk, lp);
}

UINT WINAPI MapVirtualKeyA(UINT uCode, UINT uMapType) {
    if (uMapType == 2) {  // MAPVK_VK_TO_CHAR
        if ((uCode >= 'A' && uCode <= 'Z') || (uCode >= '0' && uCode <= '9') || uCode == VK_SPACE)
            return uCode;
        return 0;
    }
    return 0;
}

BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint)
        return FALSE;
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    *lpPoint = cursor_pos();
    return TRUE;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    RECT v = virtual_screen_rect();  // the cursor stays on the screens
    g_cursor = pack_point(
        POINT{std::max(v.left, std::min((LONG)X, v.right - 1)), std::max(v.top, std::min((LONG)Y, v.bottom - 1))});
    return TRUE;
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    HCURSOR old = g_cursorShape;
    g_cursorShape = hCursor;
    return old;
}

HCURSOR WINAPI GetCursor(void) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    return g_cursorShape;
}

int WINAPI ShowCursor(BOOL bShow) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    return g_cursorShow += bShow ? 1 : -1;
}

UINT WINAPI GetDoubleClickTime(void) { return 500; }

}  // extern "C"

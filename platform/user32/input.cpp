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

namespace {
HotKeyHook g_hotkeyHook = nullptr;
}

void set_key_state(BYTE vk, bool down) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    BYTE& k = g_keys[vk];
    if (down && !(k & 0x80))
        k ^= 1;
    k = (BYTE)((k & 1) | (down ? 0x80 : 0));
}

void set_hotkey_hook(HotKeyHook hook) { g_hotkeyHook = hook; }

namespace {
// The key state a thread sees through GetKeyState: as of the input messages it has taken off
// its queue, so a key handler reads the shift state of its own key stroke.
thread_local BYTE t_keys[256];

void press(BYTE vk, bool down) {
    BYTE& k = t_keys[vk];
    if (down && !(k & 0x80))
        k ^= 1;
    k = (BYTE)((k & 1) | (down ? 0x80 : 0));
}
}  // namespace

void note_input_message(const MSG& m) {
    switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
        BYTE vk = (BYTE)m.wParam;
        press(vk, down);
        if (vk == VK_LSHIFT || vk == VK_RSHIFT)
            press(VK_SHIFT, down);
        if (vk == VK_LCONTROL || vk == VK_RCONTROL)
            press(VK_CONTROL, down);
        if (vk == VK_LMENU || vk == VK_RMENU)
            press(VK_MENU, down);
        break;
    }
    case WM_LBUTTONDOWN: press(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: press(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: press(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: press(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: press(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: press(VK_MBUTTON, false); break;
    default: break;
    }
}

}  // namespace wpuser

using namespace wpuser;

extern "C" {

SHORT WINAPI GetKeyState(int nVirtKey) {
    BYTE k = t_keys[nVirtKey & 0xFF];
    return (SHORT)(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

SHORT WINAPI GetAsyncKeyState(int vKey) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    return (SHORT)((g_keys[vKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

BOOL WINAPI GetKeyboardState(PBYTE lpKeyState) {
    if (!lpKeyState)
        return FALSE;
    memcpy(lpKeyState, t_keys, 256);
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
    if (g_hotkeyHook && g_hotkeyHook(bVk, up))
        return;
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

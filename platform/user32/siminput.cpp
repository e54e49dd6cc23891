// Mouse input, SendInput, hot keys and the simulated person of sim/input.h. Keyboard strokes go
// through keybd_event (input.cpp), which keeps the key states.
#include "window.h"

#include <sim/input.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace wpuser {

namespace {

struct HotKey {
    HWND hwnd;
    DWORD tid;
    int id;
    UINT mods;
    UINT vk;
};
std::vector<HotKey> g_hotkeys;  // wm_lock

UINT held_mods() {
    UINT m = 0;
    if (GetAsyncKeyState(VK_MENU) & 0x8000)
        m |= MOD_ALT;
    if (GetAsyncKeyState(VK_CONTROL) & 0x8000)
        m |= MOD_CONTROL;
    if (GetAsyncKeyState(VK_SHIFT) & 0x8000)
        m |= MOD_SHIFT;
    if ((GetAsyncKeyState(VK_LWIN) | GetAsyncKeyState(VK_RWIN)) & 0x8000)
        m |= MOD_WIN;
    return m;
}

// A registered key combination pressed: WM_HOTKEY instead of the key stroke.
bool hotkey_hook(UINT vk, bool up) {
    if (up)
        return false;
    UINT mods = held_mods();
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    for (const HotKey& h : g_hotkeys)
        if (h.vk == vk && (h.mods & (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN)) == mods) {
            LPARAM lp = MAKELPARAM(mods, vk);
            if (h.hwnd)
                PostMessageA(h.hwnd, WM_HOTKEY, (WPARAM)h.id, lp);
            else
                PostThreadMessageA(h.tid, WM_HOTKEY, (WPARAM)h.id, lp);
            return true;
        }
    return false;
}

WPARAM mouse_keys() {
    WPARAM k = 0;
    if (GetAsyncKeyState(VK_LBUTTON) & 0x8000)
        k |= MK_LBUTTON;
    if (GetAsyncKeyState(VK_RBUTTON) & 0x8000)
        k |= MK_RBUTTON;
    if (GetAsyncKeyState(VK_MBUTTON) & 0x8000)
        k |= MK_MBUTTON;
    if (GetAsyncKeyState(VK_SHIFT) & 0x8000)
        k |= MK_SHIFT;
    if (GetAsyncKeyState(VK_CONTROL) & 0x8000)
        k |= MK_CONTROL;
    return k;
}

// The window holding the mouse: the caller's capture, else the foreground thread's.
HWND capture_window() {
    HWND cap = GetCapture();
    if (cap)
        return cap;
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    if (Window* fg = find_window(foreground_window()))
        if (fg->queue && find_window(fg->queue->capture))
            return fg->queue->capture;
    return nullptr;
}

struct Candidate {
    HWND hwnd;
    DWORD tid;
};

// The windows under a screen point in the order the mouse asks them (wm_lock held): front to
// back, a window's children (the deepest first) before the window itself. Hidden windows and
// the stock controls that always answer HTTRANSPARENT are passed over with all they hold, and
// so is a disabled child; a disabled top-level window ends the list, as nothing beneath it hears
// of the mouse. Returns false once the list has ended.
bool windows_under(const Window* parent, POINT pt, std::vector<Candidate>& out) {
    for (HWND c : parent->children) {
        const Window* w = find_window(c);
        if (!w || !(w->style & WS_VISIBLE) || w->hitTransparent || !window_takes_point(w, pt))
            continue;
        if (w->style & WS_DISABLED) {
            if (w->style & WS_CHILD)
                continue;
            return false;
        }
        if (!windows_under(w, pt, out))
            return false;
        out.push_back(Candidate{c, w->tid});
    }
    return true;
}

std::vector<Candidate> windows_under(POINT pt) {
    std::vector<Candidate> out;
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    windows_under(find_window(desktop_hwnd()), pt, out);
    return out;
}

// Where a mouse event lands: the window that takes it and its hit-test answer.
struct Hit {
    HWND hwnd = nullptr;
    LRESULT code = HTCLIENT;
};

// The window that has the mouse captured takes it as client input. Otherwise WM_NCHITTEST
// asks the windows under the point, the deepest first: the first answer other than
// HTTRANSPARENT decides, and the question passes on only to windows of the thread that
// answered HTTRANSPARENT. When no window beneath takes the point, the first one asked keeps it
// as client input.
Hit hit_test_point(POINT pt) {
    if (HWND cap = capture_window())
        return Hit{cap, HTCLIENT};
    std::vector<Candidate> under = windows_under(pt);
    for (size_t i = 0; i < under.size(); ++i) {
        if (i > 0 && under[i].tid != under[i - 1].tid)
            break;
        // However long the window's thread takes to answer, its answer is where the press lands
        // (a thread that ends answers HTNOWHERE: client input to the window).
        const LRESULT ht =
            SendMessageA(under[i].hwnd, WM_NCHITTEST, 0, MAKELPARAM((WORD)(SHORT)pt.x, (WORD)(SHORT)pt.y));
        if ((LRESULT)ht != HTTRANSPARENT)
            return Hit{under[i].hwnd, (LRESULT)ht};
    }
    return under.empty() ? Hit{} : Hit{under[0].hwnd, HTCLIENT};
}

bool is_press(UINT msg) { return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN; }

// A press over a child tells its ancestors first (WM_PARENTNOTIFY), up to the first window that
// is not a child or that asked not to hear of it (WS_EX_NOPARENTNOTIFY).
void notify_parents(HWND h, UINT press, POINT pt) {
    for (int depth = 0; h && depth < 64; ++depth) {
        LONG style = GetWindowLongA(h, GWL_STYLE), ex = GetWindowLongA(h, GWL_EXSTYLE);
        if (!(style & WS_CHILD) || (ex & WS_EX_NOPARENTNOTIFY))
            return;
        HWND parent = GetParent(h);
        if (!parent)
            return;
        POINT c = pt;
        ScreenToClient(parent, &c);
        PostMessageA(parent, WM_PARENTNOTIFY, MAKEWPARAM(press, 0), MAKELPARAM((WORD)(SHORT)c.x, (WORD)(SHORT)c.y));
        h = parent;
    }
}

// The previous press, for double clicks: a second press of the same button on the same window
// within the double-click time and rectangle.
struct LastPress {
    UINT msg = 0;
    HWND hwnd = nullptr;
    DWORD tick = 0;
    POINT pt{0, 0};
};
LastPress g_lastPress;
std::mutex g_lastPressLock;  // the simulated person may act from any thread

bool double_click(UINT msg, HWND h, POINT pt) {
    std::lock_guard<std::mutex> lk(g_lastPressLock);
    DWORD now = GetTickCount();
    int cx = GetSystemMetrics(SM_CXDOUBLECLK) / 2, cy = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    bool dbl = g_lastPress.msg == msg && g_lastPress.hwnd == h && now - g_lastPress.tick <= GetDoubleClickTime() &&
               std::abs(pt.x - g_lastPress.pt.x) <= cx && std::abs(pt.y - g_lastPress.pt.y) <= cy;
    if (dbl)
        g_lastPress = LastPress();  // a third press starts over
    else
        g_lastPress = LastPress{msg, h, now, pt};
    return dbl;
}

void post_mouse(UINT msg, POINT pt) {
    Hit hit = hit_test_point(pt);
    HWND h = hit.hwnd;
    if (!h)
        return;
    // WM_xBUTTONDBLCLK is WM_xBUTTONDOWN + 2, for client and non-client messages alike.
    bool dbl = is_press(msg) && double_click(msg, h, pt);
    bool release = msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_MBUTTONUP;
    // Outside the client area the window that answered hears of the mouse as non-client input,
    // with its hit-test code and the screen point. A release is always client input: the
    // press's modal loop (drag, scroll bar, caption button) holds the mouse by the time it is
    // taken, though the simulated events are queued at once.
    LRESULT code = hit.code;
    if (!release && code != HTCLIENT && code != HTNOWHERE && code != HTERROR) {
        // Non-client double clicks come whatever the class style.
        PostMessageA(h, msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE + (dbl ? 2 : 0), (WPARAM)code,
                     MAKELPARAM((WORD)(SHORT)pt.x, (WORD)(SHORT)pt.y));
        return;
    }
    if (is_press(msg))
        notify_parents(h, msg, pt);
    if (dbl && (GetClassLongA(h, GCL_STYLE) & CS_DBLCLKS))
        msg += 2;
    POINT c = pt;
    ScreenToClient(h, &c);
    PostMessageA(h, msg, mouse_keys(), MAKELPARAM((WORD)(SHORT)c.x, (WORD)(SHORT)c.y));
}

void button(UINT vk, bool up, POINT pt) {
    set_key_state((BYTE)vk, !up);
    UINT msg;
    switch (vk) {
    case VK_RBUTTON: msg = up ? WM_RBUTTONUP : WM_RBUTTONDOWN; break;
    case VK_MBUTTON: msg = up ? WM_MBUTTONUP : WM_MBUTTONDOWN; break;
    default: msg = up ? WM_LBUTTONUP : WM_LBUTTONDOWN; break;
    }
    if (!up) {
        // A press brings the window's top level to the front, as a click does.
        // Not while a window holds the mouse (a menu or a drag), nor for windows that never
        // take activation (menus, tool palettes).
        std::vector<Candidate> under = GetCapture() ? std::vector<Candidate>() : windows_under(pt);
        HWND root = under.empty() ? nullptr : GetAncestor(under[0].hwnd, GA_ROOT);
        if (root && root != GetForegroundWindow() && !(GetWindowLongA(root, GWL_EXSTYLE) & WS_EX_NOACTIVATE))
            SetForegroundWindow(root);
    }
    post_mouse(msg, pt);
}

// The window the wheel turns for: the keyboard focus of the foreground thread, else its
// foreground window.
HWND wheel_window() {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    Window* fg = find_window(foreground_window());
    if (!fg)
        return nullptr;
    if (fg->queue && find_window(fg->queue->focus))
        return fg->queue->focus;
    return foreground_window();
}

void mouse(DWORD flags, LONG dx, LONG dy, DWORD data = 0) {
    POINT pt;
    GetCursorPos(&pt);
    if (flags & MOUSEEVENTF_MOVE) {
        if (flags & MOUSEEVENTF_ABSOLUTE) {
            // Absolute coordinates run 0..65535 over the primary screen.
            RECT p = primary_rect();
            pt.x = p.left + MulDiv(dx, p.right - p.left, 65536);
            pt.y = p.top + MulDiv(dy, p.bottom - p.top, 65536);
        } else {
            pt.x += dx;
            pt.y += dy;
        }
        SetCursorPos(pt.x, pt.y);
        GetCursorPos(&pt);
        post_mouse(WM_MOUSEMOVE, pt);
    }
    if (flags & MOUSEEVENTF_LEFTDOWN)
        button(VK_LBUTTON, false, pt);
    if (flags & MOUSEEVENTF_LEFTUP)
        button(VK_LBUTTON, true, pt);
    if (flags & MOUSEEVENTF_RIGHTDOWN)
        button(VK_RBUTTON, false, pt);
    if (flags & MOUSEEVENTF_RIGHTUP)
        button(VK_RBUTTON, true, pt);
    if (flags & MOUSEEVENTF_MIDDLEDOWN)
        button(VK_MBUTTON, false, pt);
    if (flags & MOUSEEVENTF_MIDDLEUP)
        button(VK_MBUTTON, true, pt);
    if (flags & MOUSEEVENTF_WHEEL)
        if (HWND h = wheel_window())
            PostMessageA(h, WM_MOUSEWHEEL, MAKEWPARAM(mouse_keys(), (WORD)(SHORT)(LONG)data),
                         MAKELPARAM((WORD)(SHORT)pt.x, (WORD)(SHORT)pt.y));
}

// A key pressed or released as the keyboard sends it: with its scan code and extended flag.
void stroke(UINT vk, bool up) {
    BYTE scan = 0;
    bool extended = false;
    layout_stroke(vk, &scan, &extended);
    keybd_event((BYTE)vk, scan, (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0), 0);
}

struct Registration {
    Registration() { set_hotkey_hook(hotkey_hook); }
} g_registration;

}  // namespace

}  // namespace wpuser

using namespace wpuser;

extern "C" {

VOID WINAPI mouse_event(DWORD dwFlags, DWORD dx, DWORD dy, DWORD dwData, ULONG_PTR) {
    mouse(dwFlags, (LONG)dx, (LONG)dy, dwData);
}

UINT WINAPI SendInput(UINT cInputs, LPINPUT pInputs, int cbSize) {
    if (!pInputs || cbSize != (int)sizeof(INPUT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT done = 0;
    for (; done < cInputs; ++done) {
        const INPUT& in = pInputs[done];
        if (in.type == INPUT_MOUSE)
            mouse(in.mi.dwFlags, in.mi.dx, in.mi.dy, in.mi.mouseData);
        else if (in.type == INPUT_KEYBOARD) {
            DWORD flags = in.ki.dwFlags;
            if (flags & KEYEVENTF_UNICODE) {
                // Characters without a key (VK_PACKET) are not modelled.
                SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
                break;
            }
            UINT vk = in.ki.wVk;
            if (flags & KEYEVENTF_SCANCODE) {
                // The scan code names the key; the layout gives its virtual key.
                UINT scan = (in.ki.wScan & 0xFF) | ((flags & KEYEVENTF_EXTENDEDKEY) ? 0xE000 : 0);
                vk = MapVirtualKeyA(scan, MAPVK_VSC_TO_VK_EX);
            }
            keybd_event((BYTE)vk, (BYTE)in.ki.wScan, flags & (KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP),
                        in.ki.dwExtraInfo);
        } else if (in.type != INPUT_HARDWARE) {
            SetLastError(ERROR_INVALID_PARAMETER);
            break;
        }
    }
    return done;
}

BOOL WINAPI RegisterHotKey(HWND hWnd, int id, UINT fsModifiers, UINT vk) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    if (hWnd && !get_window(hWnd))
        return FALSE;
    UINT mods = fsModifiers & (MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN);
    for (const HotKey& h : g_hotkeys)
        if ((h.vk == vk && h.mods == mods) ||
            (h.hwnd == hWnd && h.id == id && (hWnd || h.tid == GetCurrentThreadId()))) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    g_hotkeys.push_back(HotKey{hWnd, GetCurrentThreadId(), id, mods, vk});
    return TRUE;
}

BOOL WINAPI UnregisterHotKey(HWND hWnd, int id) {
    std::lock_guard<std::recursive_mutex> lk(wm_lock());
    DWORD tid = GetCurrentThreadId();
    auto it = std::find_if(g_hotkeys.begin(), g_hotkeys.end(),
                           [&](const HotKey& h) { return h.hwnd == hWnd && h.id == id && (hWnd || h.tid == tid); });
    if (it == g_hotkeys.end()) {
        SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
        return FALSE;
    }
    g_hotkeys.erase(it);
    return TRUE;
}

BOOL WINAPI WpSimMouseMove(int x, int y) {
    RECT p = primary_rect();
    if (p.right <= p.left)
        return FALSE;
    POINT cur;
    GetCursorPos(&cur);
    mouse(MOUSEEVENTF_MOVE, x - cur.x, y - cur.y);
    return TRUE;
}

BOOL WINAPI WpSimClick(int x, int y, UINT vk) {
    DWORD down, up;
    switch (vk) {
    case VK_LBUTTON: down = MOUSEEVENTF_LEFTDOWN, up = MOUSEEVENTF_LEFTUP; break;
    case VK_RBUTTON: down = MOUSEEVENTF_RIGHTDOWN, up = MOUSEEVENTF_RIGHTUP; break;
    case VK_MBUTTON: down = MOUSEEVENTF_MIDDLEDOWN, up = MOUSEEVENTF_MIDDLEUP; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    WpSimMouseMove(x, y);
    mouse(down, 0, 0);
    mouse(up, 0, 0);
    return TRUE;
}

BOOL WINAPI WpSimWheel(int x, int y, int delta) {
    if (!WpSimMouseMove(x, y))
        return FALSE;
    mouse(MOUSEEVENTF_WHEEL, 0, 0, DWORD(delta));
    return TRUE;
}

BOOL WINAPI WpSimKey(UINT vk, BOOL shift, BOOL control, BOOL alt) {
    if (vk == 0 || vk > 0xFE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (shift)
        stroke(VK_SHIFT, false);
    if (control)
        stroke(VK_CONTROL, false);
    if (alt)
        stroke(VK_MENU, false);
    stroke(vk, false);
    stroke(vk, true);
    if (alt)
        stroke(VK_MENU, true);
    if (control)
        stroke(VK_CONTROL, true);
    if (shift)
        stroke(VK_SHIFT, true);
    return TRUE;
}

BOOL WINAPI WpSimType(const char* text) {
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const char* p = text; *p; ++p) {
        UINT vk;
        bool shift;
        if (!layout_key_for(*p, &vk, &shift)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return FALSE;
        }
        WpSimKey(vk, shift, FALSE, FALSE);
    }
    return TRUE;
}

}  // extern "C"

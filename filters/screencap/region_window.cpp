#include "region_window.h"

#include <commctrl.h>
#include <stdio.h>

#include "capture_rules.h"
#include "scrivo_res.h"

namespace {

const char kFrameClass[] = "ScreenInput Class";
const char kBoxClass[] = "ScreenBox Class";
const DWORD kFrameStyle = WS_POPUP | WS_CAPTION | WS_THICKFRAME;
const DWORD kFrameExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
const DWORD kPollMs = 100;

// The dialogs reach the object that opened the frame through this one pointer.
CCaptureRegionWindow* g_current = nullptr;

HINSTANCE ModuleOfCode() {
    HMODULE m = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, (LPCSTR)&ModuleOfCode, &m);
    return (HINSTANCE)m;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

void SetSizeText(HWND dialog, int id, int w, int h) {
    if (!dialog)
        return;
    char text[48];
    snprintf(text, sizeof text, " %d x %d ", w, h);
    SetDlgItemTextA(dialog, id, text);
}

// The window rectangle less the inner rectangle, in window coordinates, as the window's shape.
void ShapeAround(HWND hwnd, RECT inner_on_screen) {
    RECT wr;
    GetWindowRect(hwnd, &wr);
    OffsetRect(&inner_on_screen, -wr.left, -wr.top);
    HRGN all = CreateRectRgn(0, 0, Width(wr), Height(wr));
    HRGN hole = CreateRectRgnIndirect(&inner_on_screen);
    CombineRgn(all, all, hole, RGN_DIFF);
    DeleteObject(hole);
    SetWindowRgn(hwnd, all, TRUE);  // the window owns the region from here on
}

CCaptureRegionWindow* FromWindow(HWND hwnd) {
    return reinterpret_cast<CCaptureRegionWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

}  // namespace

CCaptureRegionWindow::CCaptureRegionWindow() {
    InitializeCriticalSection(&lock_);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    exit_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (exit_)
        thread_ = CreateThread(nullptr, 0, PollProc, this, 0, nullptr);
}

CCaptureRegionWindow::~CCaptureRegionWindow() {
    if (thread_) {
        SetEvent(exit_);
        // The polling thread's calls on the windows (the status text, the box, the bar) wait for
        // the thread that owns them, which may be this one: those are let in while it waits.
        while (MsgWaitForMultipleObjects(1, &thread_, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
            MSG msg;
            PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
        CloseHandle(thread_);
    }
    if (exit_)
        CloseHandle(exit_);
    Close();
    if (box_)
        DestroyWindow(box_);
    box_ = nullptr;
    if (box_brush_)
        DeleteObject(box_brush_);
    if (box_class_)
        UnregisterClassA(kBoxClass, ModuleOfCode());
    DeleteCriticalSection(&lock_);
}

void CCaptureRegionWindow::SetNotify(HWND window, UINT message, WPARAM code) {
    notify_ = window;
    notify_message_ = message;
    notify_code_ = code;
}

bool CCaptureRegionWindow::Open(const RECT& region) {
    Close();
    minimized_ = maximized_ = false;
    HINSTANCE module = ModuleOfCode();
    WNDCLASSA wc{};
    wc.lpfnWndProc = FrameProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kFrameClass;
    RegisterClassA(&wc);  // already registered by another object of this module: that class serves
    RECT wr = region;
    AdjustWindowRectEx(&wr, kFrameStyle, FALSE, kFrameExStyle);
    EnterCriticalSection(&lock_);
    saved_ = region;
    LeaveCriticalSection(&lock_);
    g_current = this;
    frame_ = CreateWindowExA(kFrameExStyle, kFrameClass, "", kFrameStyle, wr.left, wr.top, Width(wr), Height(wr),
                             nullptr, nullptr, module, this);
    if (!frame_)
        return false;
    SetWindowPos(frame_, HWND_TOPMOST, wr.left, wr.top, Width(wr), Height(wr), SWP_SHOWWINDOW);
    if (!box_) {
        if (!box_brush_)
            box_brush_ = CreateSolidBrush(RGB(250, 0, 0));
        WNDCLASSA bc{};
        bc.lpfnWndProc = BoxProc;
        bc.hInstance = module;
        bc.hbrBackground = box_brush_;
        bc.lpszClassName = kBoxClass;
        box_class_ = RegisterClassA(&bc) != 0 || box_class_;
        box_ = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kBoxClass, "", WS_POPUP | WS_BORDER, 0, 0, 10, 10,
                               nullptr, nullptr, module, this);
    }
    return true;
}

void CCaptureRegionWindow::Close() {
    if (!frame_)
        return;
    if (status_)
        DestroyWindow(status_);
    status_ = nullptr;
    if (restore_)
        DestroyWindow(restore_);
    restore_ = nullptr;
    if (tooltip_)
        DestroyWindow(tooltip_);
    tooltip_ = nullptr;
    HWND f = frame_;
    frame_ = nullptr;
    bar_ = nullptr;
    DestroyWindow(f);
    UnregisterClassA(kFrameClass, ModuleOfCode());
    if (g_current == this)
        g_current = nullptr;
    picking_ = false;
}

void CCaptureRegionWindow::StartFindWindow() {
    if (!frame_)
        return;
    SetCapture(frame_);
    picking_ = true;
}

RECT CCaptureRegionWindow::GetRect() {
    EnterCriticalSection(&lock_);
    RECT r = saved_;
    LeaveCriticalSection(&lock_);
    return r;
}

void CCaptureRegionWindow::ShowCaptureSize(int width, int height) {
    EnterCriticalSection(&lock_);
    capture_width_ = width;
    capture_height_ = height;
    LeaveCriticalSection(&lock_);
    SetSizeText(status_, IDC_CAP_VALUE, width, height);
}

void CCaptureRegionWindow::ShowRate(DWORD rate) {
    EnterCriticalSection(&lock_);
    rate_ = rate;
    LeaveCriticalSection(&lock_);
}

void CCaptureRegionWindow::PostSize(int width, int height) {
    if (notify_)
        PostMessageA(notify_, notify_message_, notify_code_, (LPARAM)(((DWORD)width << 16) | (DWORD)(height & 0xFFFF)));
}

RECT CCaptureRegionWindow::ClientOnScreen(HWND hwnd) {
    RECT c{};
    GetClientRect(hwnd, &c);
    MapWindowPoints(hwnd, nullptr, (POINT*)&c, 2);
    return c;
}

void CCaptureRegionWindow::PostClientSize() {
    if (!frame_)
        return;
    RECT c;
    GetClientRect(frame_, &c);
    PostSize(Width(c), Height(c));
}

void CCaptureRegionWindow::SetClientRect(const RECT& r) {
    RECT wr = r;
    AdjustWindowRectEx(&wr, GetWindowLongA(frame_, GWL_STYLE), FALSE, kFrameExStyle);
    SetWindowPos(frame_, HWND_TOPMOST, wr.left, wr.top, Width(wr), Height(wr), SWP_SHOWWINDOW);
}

// ---- the frame -----------------------------------------------------------------------------------

LRESULT CALLBACK CCaptureRegionWindow::FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, (LONG_PTR)cs->lpCreateParams);
    }
    CCaptureRegionWindow* self = FromWindow(hwnd);
    if (!self)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    return self->OnFrameMessage(hwnd, msg, wParam, lParam);
}

LRESULT CCaptureRegionWindow::OnFrameMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE: {
        HINSTANCE module = ModuleOfCode();
        bar_ = CreateDialogParamA(module, MAKEINTRESOURCEA(IDD_BUTTON_BAR), hwnd, BarProc, (LPARAM)this);
        restore_ = CreateDialogParamA(module, MAKEINTRESOURCEA(IDD_RESTORE_BAR), hwnd, BarProc, (LPARAM)this);
        return 0;
    }
    case WM_WINDOWPOSCHANGED: {
        LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        if (frame_ == hwnd)
            OnPositionChanged();
        return r;
    }
    case WM_ENTERSIZEMOVE: {
        POINT p;
        GetCursorPos(&p);
        tooltip_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0,
                                   0, 0, 0, hwnd, nullptr, ModuleOfCode(), nullptr);
        if (tooltip_) {
            TTTOOLINFOA ti{};
            ti.cbSize = sizeof ti;
            ti.uFlags = TTF_TRACK | TTF_ABSOLUTE | TTF_IDISHWND;
            ti.hwnd = hwnd;
            ti.uId = (UINT_PTR)hwnd;
            ti.lpszText = LPSTR_TEXTCALLBACKA;
            SendMessageA(tooltip_, TTM_ADDTOOLA, 0, (LPARAM)&ti);
            SendMessageA(tooltip_, TTM_SETMAXTIPWIDTH, 0, 300);
            SendMessageA(tooltip_, TTM_TRACKPOSITION, 0, MAKELPARAM(p.x + 8, p.y + 16));
            SendMessageA(tooltip_, TTM_TRACKACTIVATE, TRUE, (LPARAM)&ti);
        }
        return 0;
    }
    case WM_EXITSIZEMOVE:
        if (tooltip_)
            DestroyWindow(tooltip_);
        tooltip_ = nullptr;
        PostClientSize();
        return 0;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr && hdr->code == TTN_GETDISPINFOA) {
            auto* di = reinterpret_cast<NMTTDISPINFOA*>(lParam);
            RECT c;
            GetClientRect(hwnd, &c);
            snprintf(di->szText, sizeof di->szText, " %d x %d ", Width(c), Height(c));
            di->lpszText = di->szText;
            return 0;
        }
        break;
    }
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
        if (picking_ && (HWND)lParam != hwnd)
            SetCapture(hwnd);
        break;
    case WM_LBUTTONDOWN:
        if (picking_) {
            POINT p{(short)LOWORD(lParam), (short)HIWORD(lParam)};
            ClientToScreen(hwnd, &p);
            Pick(p);
            return 0;
        }
        break;
    case WM_COMMAND: OnCommand(LOWORD(wParam), (HWND)lParam); return 0;
    default: break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void CCaptureRegionWindow::OnPositionChanged() {
    const RECT client = ClientOnScreen(frame_);
    ShapeAround(frame_, client);
    if (!minimized_) {
        OnRegion(client);
        if (!maximized_) {
            EnterCriticalSection(&lock_);
            saved_ = client;
            LeaveCriticalSection(&lock_);
            SetSizeText(status_, IDC_WIN_VALUE, Width(client), Height(client));
        }
    }
    PlaceBars();
    if (tooltip_) {
        POINT p;
        GetCursorPos(&p);
        SendMessageA(tooltip_, TTM_TRACKPOSITION, 0, MAKELPARAM(p.x + 8, p.y + 16));
    }
}

void CCaptureRegionWindow::PlaceBars() {
    RECT wr, client = ClientOnScreen(frame_);
    GetWindowRect(frame_, &wr);
    if (bar_ && restore_) {
        RECT br, rr;
        GetWindowRect(bar_, &br);
        GetWindowRect(restore_, &rr);
        if (maximized_) {
            ShowWindow(bar_, SW_HIDE);
            ShowWindow(restore_, SW_HIDE);
        } else if (minimized_) {
            SetWindowPos(restore_, HWND_TOPMOST, wr.right - Width(rr) - 4, (wr.top + wr.bottom - Height(rr)) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            ShowWindow(bar_, SW_HIDE);
        } else {
            // Inside the caption at its right edge, centred on it (bar coordinates are the
            // frame's client coordinates, so the caption lies above 0).
            const int caption = client.top - wr.top;
            POINT at{wr.right - Width(br) - (client.left - wr.left) - 4, wr.top + (caption - Height(br)) / 2};
            ScreenToClient(frame_, &at);
            SetWindowPos(bar_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            ShowWindow(restore_, SW_HIDE);
        }
    }
    if (status_) {
        RECT sr;
        GetWindowRect(status_, &sr);
        SetWindowPos(status_, HWND_TOPMOST, wr.right, wr.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

void CCaptureRegionWindow::Pick(POINT at) {
    ReleaseCapture();
    picking_ = false;
    SetWindowPos(box_, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    HWND under = WindowFromPoint(at);
    while (under && (GetWindowLongA(under, GWL_STYLE) & WS_CHILD))
        under = GetParent(under);
    if (!under || under == frame_)
        return;
    RECT r = ClientOnScreen(under);
    MONITORINFO mi{sizeof mi};
    GetMonitorInfoA(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT& m = mi.rcMonitor;
    if (r.left <= m.left && r.top <= m.top && r.right >= m.right && r.bottom >= m.bottom) {
        Maximize(&m);
        PostClientSize();
        PostClientSize();
        return;
    }
    SetClientRect(r);
    PostClientSize();
}

// Covers `over` (the frame's monitor when null) without caption.
void CCaptureRegionWindow::Maximize(const RECT* over) {
    EnterCriticalSection(&lock_);
    saved_ = ClientOnScreen(frame_);
    LeaveCriticalSection(&lock_);
    RECT m;
    if (over) {
        m = *over;
    } else {
        MONITORINFO mi{sizeof mi};
        GetMonitorInfoA(MonitorFromWindow(frame_, MONITOR_DEFAULTTONEAREST), &mi);
        m = mi.rcMonitor;
    }
    maximized_ = true;
    ShowWindow(frame_, SW_HIDE);
    SetWindowLongA(frame_, GWL_STYLE, GetWindowLongA(frame_, GWL_STYLE) & ~(WS_CAPTION | WS_THICKFRAME));
    SetWindowPos(frame_, HWND_TOPMOST, m.left, m.top, Width(m), Height(m), SWP_SHOWWINDOW | SWP_FRAMECHANGED);
}

void CCaptureRegionWindow::Restore() {
    if (minimized_) {
        minimized_ = false;
        ShowWindow(frame_, SW_RESTORE);
        return;
    }
    if (!maximized_)
        return;
    SetWindowLongA(frame_, GWL_STYLE, GetWindowLongA(frame_, GWL_STYLE) | WS_CAPTION | WS_THICKFRAME);
    maximized_ = false;
    ShowWindow(restore_, SW_HIDE);
    SetClientRect(GetRect());
    PostClientSize();
}

void CCaptureRegionWindow::ToggleStatus() {
    if (status_) {
        DestroyWindow(status_);
        status_ = nullptr;
        return;
    }
    status_ = CreateDialogParamA(ModuleOfCode(), MAKEINTRESOURCEA(IDD_STATUS), frame_, StatusProc, (LPARAM)this);
    if (!status_)
        return;
    RECT c;
    GetClientRect(frame_, &c);
    SetSizeText(status_, IDC_WIN_VALUE, Width(c), Height(c));
    EnterCriticalSection(&lock_);
    const int w = capture_width_, h = capture_height_;
    const DWORD rate = rate_;
    LeaveCriticalSection(&lock_);
    SetSizeText(status_, IDC_CAP_VALUE, w, h);
    char text[32];
    scrivo::FormatRate(rate, text, sizeof text);
    SetDlgItemTextA(status_, IDC_RATE_VALUE, text);
    PlaceBars();
    ShowWindow(status_, SW_SHOWNOACTIVATE);
}

void CCaptureRegionWindow::OnCommand(UINT id, HWND from) {
    if (from && id >= IDC_FIND && id <= IDC_RESTORE && frame_)
        SetActiveWindow(frame_);
    switch (id) {
    case IDC_FIND:
        if (!minimized_)
            StartFindWindow();
        break;
    case IDC_MAX:
        if (!maximized_) {
            Maximize(nullptr);
            PostClientSize();
        }
        break;
    case IDC_STATUS: ToggleStatus(); break;
    case IDC_CSIZE: {
        HMENU menu = LoadMenuA(ModuleOfCode(), MAKEINTRESOURCEA(IDR_SIZE_MENU));
        if (!menu)
            break;
        RECT b{};
        GetWindowRect(from, &b);
        TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTALIGN | TPM_TOPALIGN, b.left, b.bottom, 0, frame_, nullptr);
        DestroyMenu(menu);
        break;
    }
    case IDC_MIN:
        if (!minimized_) {
            minimized_ = true;
            EnterCriticalSection(&lock_);
            if (!maximized_)
                saved_ = ClientOnScreen(frame_);
            LeaveCriticalSection(&lock_);
            ShowWindow(frame_, SW_MINIMIZE);
        }
        break;
    case IDC_RESTORE: Restore(); break;
    case IDM_320X240: PostSize(320, 240); break;
    case IDM_640X360: PostSize(640, 360); break;
    case IDM_720X480: PostSize(720, 480); break;
    case IDM_SCREEN: PostClientSize(); break;
    default: break;
    }
}

// ---- the box, the bars and the panel -------------------------------------------------------------

LRESULT CALLBACK CCaptureRegionWindow::BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_WINDOWPOSCHANGED) {
        LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        RECT c;
        GetClientRect(hwnd, &c);
        MapWindowPoints(hwnd, nullptr, (POINT*)&c, 2);
        InflateRect(&c, -2, -2);
        ShapeAround(hwnd, c);
        return r;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

INT_PTR CALLBACK CCaptureRegionWindow::BarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)hwnd;
    if (msg == WM_INITDIALOG)
        return TRUE;
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && g_current) {
        g_current->OnCommand(LOWORD(wParam), (HWND)lParam);
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK CCaptureRegionWindow::StatusProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG ? TRUE : FALSE;
}

// ---- polling thread ------------------------------------------------------------------------------

DWORD WINAPI CCaptureRegionWindow::PollProc(LPVOID self) {
    auto* w = static_cast<CCaptureRegionWindow*>(self);
    while (WaitForSingleObject(w->exit_, kPollMs) == WAIT_TIMEOUT)
        w->Poll();
    return 0;
}

void CCaptureRegionWindow::Poll() {
    POINT p;
    GetCursorPos(&p);
    if (picking_) {
        HWND under = WindowFromPoint(p);
        while (under && (GetWindowLongA(under, GWL_STYLE) & WS_CHILD))
            under = GetParent(under);
        HMONITOR mon = MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST);
        if (under && under != frame_ && under != box_ && (under != picked_ || mon != picked_monitor_)) {
            picked_ = under;
            picked_monitor_ = mon;
            RECT r = ClientOnScreen(under);
            MONITORINFO mi{sizeof mi};
            GetMonitorInfoA(mon, &mi);
            const RECT& m = mi.rcMonitor;
            if (r.left <= m.left && r.top <= m.top && r.right >= m.right && r.bottom >= m.bottom)
                r = m;
            SetWindowPos(box_, HWND_TOPMOST, r.left - 3, r.top - 3, Width(r) + 6, Height(r) + 6,
                         SWP_NOACTIVATE | SWP_SHOWWINDOW);
        }
        return;
    }
    picked_ = nullptr;
    picked_monitor_ = nullptr;
    if (box_ && IsWindowVisible(box_)) {
        ShowWindow(box_, SW_HIDE);
        return;
    }
    if (maximized_ && restore_) {
        if (p.y < 60) {
            if (top_count_ < 6 && ++top_count_ == 6 && !IsWindowVisible(restore_))
                SetWindowPos(restore_, HWND_TOPMOST, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        } else if (top_count_ > 0 && --top_count_ == 0) {
            ShowWindow(restore_, SW_HIDE);
        }
    }
    if (status_) {
        EnterCriticalSection(&lock_);
        const DWORD rate = rate_;
        LeaveCriticalSection(&lock_);
        char text[32];
        scrivo::FormatRate(rate, text, sizeof text);
        SetDlgItemTextA(status_, IDC_RATE_VALUE, text);
    }
}

// The seek kind of the bar: the played strip, the hover time and preview, the thumb window and
// the growth on mouse activity.
#include "CaptureFrame.h"
#include "ImageBar.h"

#include <algorithm>

namespace {

const COLORREF kAvailable = RGB(100, 100, 100);
const int kSeekLow = 2, kSeekHigh = 10, kSeekReach = 8;
const char kThumbClassName[] = "CtrSeekBtnlClass";

// h:mm:ss from milliseconds; a count of seconds with bit 22 set is no position.
void SplitTime(int ms, int* h, int* m, int* s) {
    int secs = ms / 1000;
    if (secs & (1 << 22))
        secs = 0;
    *h = secs / 3600;
    *m = secs / 60 % 60;
    *s = secs % 60;
}

}  // namespace

int CBarCtrl::SeekX(int value_ms) const {
    RECT c = {0, 0, 0, 0};
    if (m_Wnd)
        GetClientRect(m_Wnd, &c);
    if (m_Duration_ms <= 0 || c.right <= 1)
        return 0;
    // 64-bit: an hour-long buffer times a wide bar passes 2^31.
    LONGLONG x = LONGLONG(std::max(0, value_ms)) * (c.right - 1) / m_Duration_ms;
    return int(std::min<LONGLONG>(x, c.right - 1));
}

int CBarCtrl::SeekMs(int x) const {
    RECT c = {0, 0, 0, 0};
    if (m_Wnd)
        GetClientRect(m_Wnd, &c);
    if (m_Duration_ms <= 0 || c.right <= 1)
        return 0;
    x = std::max(0, std::min(x, int(c.right) - 1));
    return int(LONGLONG(x) * m_Duration_ms / (c.right - 1));
}

void CBarCtrl::SetSeekPositions(int, int played_ms, int availableEnd_ms, int duration_ms) {
    if (duration_ms <= 0)
        return;
    m_Duration_ms = duration_ms;
    m_AvailEnd_ms = availableEnd_ms;
    int played = SeekX(played_ms), avail = SeekX(availableEnd_ms);
    if (m_Wnd) {
        RECT c;
        GetClientRect(m_Wnd, &c);
        RECT strip = {std::min({played, avail, m_PlayedX, m_AvailX}), 0,
                      std::max({played, avail, m_PlayedX, m_AvailX}) + 1, c.bottom};
        InvalidateRect(m_Wnd, &strip, TRUE);
    }
    m_PlayedX = played;
    m_AvailX = avail;
    if (!m_ThumbDrag) {
        m_DragPos = played;
        PlaceThumb();
    }
}

void CBarCtrl::Expand() {
    if (m_Kind != kBarSeek || !m_Wnd)
        return;
    if (!m_Growing) {
        m_Growing = TRUE;
        m_Shrinking = FALSE;
        SetTimer(m_Wnd, kTimerSeekGrow, 64, nullptr);
    }
    m_IdleTicks = 0;
}

HWND CBarCtrl::Thumb() const { return m_Panes[0].thumb; }

void CBarCtrl::DrawSeekStrip(HDC dc) {
    RECT c;
    GetClientRect(m_Wnd, &c);
    if (m_SeekBmp && m_SeekW > 0) {
        HDC src = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(src, m_SeekBmp);
        SetStretchBltMode(dc, COLORONCOLOR);
        for (int x = 0; x < m_PlayedX; x += m_SeekW) {
            int w = std::min(m_SeekW, m_PlayedX - x);
            StretchBlt(dc, x, 0, w, c.bottom, src, 0, 0, w, m_SeekH, SRCCOPY);
        }
        SelectObject(src, old);
        DeleteDC(src);
    }
    if (m_AvailX > m_PlayedX) {
        RECT r = {m_PlayedX, 0, m_AvailX, c.bottom};
        HBRUSH b = CreateSolidBrush(kAvailable);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
}

void CBarCtrl::SeekMouseMove(POINT p) {
    if (m_ThumbDrag || p.x == m_HoverX || m_Duration_ms <= 0)
        return;
    m_HoverX = p.x;
    int hover = SeekMs(p.x);
    int total = hover > m_AvailEnd_ms ? m_Duration_ms : m_AvailEnd_ms;
    POINT top = {p.x, 0};
    ClientToScreen(m_Wnd, &top);
    if (m_Main)
        m_Main->PreviewSeekPicture(std::min(hover, m_AvailEnd_ms), top);
    int hh, hm, hs, th, tm, ts;
    SplitTime(hover, &hh, &hm, &hs);
    SplitTime(total, &th, &tm, &ts);
    char text[64];
    if (th > 0)
        wsprintfA(text, " %d:%02d:%02d / %d:%02d:%02d", hh, hm, hs, th, tm, ts);
    else
        wsprintfA(text, " %d:%02d / %d:%02d", hh * 60 + hm, hs, tm, ts);
    ShowText(top, text);
}

void CBarCtrl::SeekButtonDown(POINT p) {
    RaiseThumb();
    if (!m_Panes[0].itemCount || m_Duration_ms <= 0)
        return;
    const Item& thumb = m_Items[m_Panes[0].items[0] - 1];
    int pos = SeekMs(p.x);
    PostMessageA(m_Owner, WM_COMMAND, thumb.def.command | kBarPressBit, pos);
    m_DragPos = std::max(0, int(p.x));
    PlaceThumb();
}

void CBarCtrl::OnGrowTimer() {
    int h = m_Height;
    if (m_Growing) {
        h = std::min(h + 2, kSeekHigh);
        if (h >= kSeekHigh)
            KillTimer(m_Wnd, kTimerSeekGrow);
    } else if (m_Shrinking) {
        POINT cursor;
        GetCursorPos(&cursor);
        RECT reach;
        GetWindowRect(m_Wnd, &reach);
        reach.top -= kSeekReach;
        if (m_ThumbDrag || PtInRect(&reach, cursor))
            return;
        h = std::max(h - 1, kSeekLow);
        if (h <= kSeekLow) {
            KillTimer(m_Wnd, kTimerSeekGrow);
            m_Shrinking = FALSE;
        }
    } else {
        KillTimer(m_Wnd, kTimerSeekGrow);
        return;
    }
    if (h == m_Height)
        return;
    SetHeight(h);
    RECT r = m_Placed;
    r.top = r.bottom - h;
    Place(r);
}

void CBarCtrl::CreateThumb(Pane& pane, const Item& item) {
    if (!m_Wnd)
        return;
    if (!m_ThumbClass[0]) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ThumbProc;
        wc.hInstance = reinterpret_cast<HINSTANCE>(this);
        wc.hCursor = LoadCursorA(nullptr, IDC_HAND);
        wc.hbrBackground = CreateSolidBrush(kBarKey);
        wc.lpszClassName = kThumbClassName;
        UnregisterClassA(kThumbClassName, reinterpret_cast<HINSTANCE>(this));
        if (!RegisterClassA(&wc))
            return;
        lstrcpynA(m_ThumbClass, kThumbClassName, sizeof(m_ThumbClass));
    }
    pane.thumb =
        CreateWindowExA(WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, m_ThumbClass, "", WS_POPUP, 0, 0,
                        item.bmpWidth, item.bmpHeight, m_Wnd, nullptr, reinterpret_cast<HINSTANCE>(this), nullptr);
    if (pane.thumb) {
        SetLayeredWindowAttributes(pane.thumb, kBarKey, 255, LWA_COLORKEY);
        PlaceThumb();
    }
}

void CBarCtrl::PlaceThumb() {
    HWND thumb = Thumb();
    if (!thumb || !m_Wnd || !m_Panes[0].itemCount)
        return;
    const Item& item = m_Items[m_Panes[0].items[0] - 1];
    int h = std::max(m_Height, kSeekLow);
    int w = (h - 2) * std::max(0, item.bmpWidth - 2) / 8 + 2;
    int th = (h - 2) * std::max(0, item.bmpHeight - 2) / 8 + 2;
    POINT centre = {m_DragPos, h / 2};
    ClientToScreen(m_Wnd, &centre);
    SetWindowPos(thumb, nullptr, centre.x - w / 2, centre.y - th / 2, w, th, SWP_NOACTIVATE | SWP_NOZORDER);
    if (IsWindowVisible(m_Wnd) && !IsWindowVisible(thumb))
        ShowWindow(thumb, SW_SHOWNOACTIVATE);
    InvalidateRect(thumb, nullptr, TRUE);
}

void CBarCtrl::RaiseThumb() {
    if (HWND thumb = Thumb())
        SetWindowPos(thumb, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

LRESULT CALLBACK CBarCtrl::ThumbProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CBarCtrl*>(GetClassLongA(hwnd, GCL_HMODULE));
    if (!self)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    return self->ThumbWindowProc(hwnd, msg, wParam, lParam);
}

LRESULT CBarCtrl::ThumbWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (m_Panes[0].itemCount) {
            Item& item = m_Items[m_Panes[0].items[0] - 1];
            HBITMAP bmp = item.state && item.hot ? item.hot : item.normal;
            RECT c;
            GetClientRect(hwnd, &c);
            if (bmp) {
                HDC src = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(src, bmp);
                SetStretchBltMode(dc, COLORONCOLOR);
                StretchBlt(dc, 0, 0, c.right, c.bottom, src, 0, 0, item.bmpWidth, item.bmpHeight, SRCCOPY);
                SelectObject(src, old);
                DeleteDC(src);
            }
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
        SetCapture(hwnd);
        m_ThumbDrag = TRUE;
        Hide();
        if (m_Main)
            m_Main->HideSeekPreview();
        return 0;
    case WM_MOUSEMOVE: {
        if (m_Panes[0].itemCount) {
            Item& item = m_Items[m_Panes[0].items[0] - 1];
            if (!item.state) {
                item.state = 1;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
        }
        if (!m_ThumbDrag || !m_Wnd)
            return 0;
        POINT p = {short(LOWORD(lParam)), short(HIWORD(lParam))};
        MapWindowPoints(hwnd, m_Wnd, &p, 1);
        RECT c;
        GetClientRect(m_Wnd, &c);
        int x = std::max(0, std::min(int(p.x), int(c.right) - 1));
        if (x != m_DragPos) {
            m_DragPos = x;
            m_ThumbPos_ms = SeekMs(x);
            PlaceThumb();
        }
        // The seek goes out once the pointer has rested for 200 ms.
        SetTimer(m_Wnd, kTimerThumbSeek, 200, nullptr);
        return 0;
    }
    case WM_LBUTTONUP:
        if (GetCapture() == hwnd)
            ReleaseCapture();
        m_ThumbDrag = FALSE;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

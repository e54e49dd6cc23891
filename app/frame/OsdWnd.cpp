// The on-screen display: boxes of text over the video view.
#include "OsdWnd.h"

#include <string.h>

#include <initializer_list>

namespace {

const DWORD kHorizontalAlign = DT_CENTER | DT_RIGHT;

// Where the outline copies of a line go, around its own place.
const POINT kOutline[8] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};

int TextWidth(HDC dc, const char* text, int length) {
    SIZE size = {0, 0};
    if (length > 0)
        GetTextExtentPoint32A(dc, text, length, &size);
    return size.cx;
}

void DrawLine(HDC dc, const OsdItem& item, RECT r, const char* text, int length) {
    UINT format = UINT(item.format) | DT_SINGLELINE;
    SetBkMode(dc, TRANSPARENT);
    if (item.style & kOsdOutline) {
        SetTextColor(dc, item.outlineColour);
        for (const POINT& d : kOutline) {
            RECT o = r;
            OffsetRect(&o, d.x, d.y);
            DrawTextA(dc, text, length, &o, format);
        }
    }
    SetTextColor(dc, item.textColour);
    DrawTextA(dc, text, length, &r, format);
}

}  // namespace

CWinOsd::CWinOsd() {
    memset(m_Slot, 0, sizeof(m_Slot));
    m_OsMajor = GetOsMajorVersion();
    m_KeyBrush = CreateSolidBrush(m_Key);
    lstrcpynA(m_ClassName, "WinOSD", sizeof(m_ClassName));
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WndProc;
    wc.cbWndExtra = 4;
    wc.hInstance = reinterpret_cast<HINSTANCE>(this);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = m_ClassName;
    RegisterClassA(&wc);
}

CWinOsd::~CWinOsd() {
    HideAll();
    UnregisterClassA(m_ClassName, reinterpret_cast<HINSTANCE>(this));
    if (m_KeyBrush)
        DeleteObject(m_KeyBrush);
}

void CWinOsd::SetLayout(HWND view, COLORREF key, int refWidth, int refHeight) {
    m_View = view;
    if (key != m_Key) {
        m_Key = key;
        if (m_KeyBrush)
            DeleteObject(m_KeyBrush);
        m_KeyBrush = CreateSolidBrush(key);
    }
    m_RefWidth = refWidth > 0 ? refWidth : 1;
    m_RefHeight = refHeight > 0 ? refHeight : 1;
}

int CWinOsd::OpenCount() const { return m_Shown; }

RECT CWinOsd::BoxRect(const OsdItem& item) const {
    // Multiplication first, then a truncating division.
    auto x = [&](LONG units) { return m_ScreenOrigin.x + LONG(LONGLONG(m_Width) * units / m_RefWidth); };
    auto y = [&](LONG units) { return m_ScreenOrigin.y + LONG(LONGLONG(m_Height) * units / m_RefHeight); };
    return RECT{x(item.left), y(item.top), x(item.right), y(item.bottom)};
}

void CWinOsd::Place(int x, int y, int width, int height) {
    m_ClientOrigin = {x, y};
    m_Width = width;
    m_Height = height;
    m_ScreenOrigin = m_ClientOrigin;
    if (m_View)
        ClientToScreen(m_View, &m_ScreenOrigin);
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = m_Slot[i];
        if (!s.back)
            continue;
        Move(i);
        Refresh(i);
    }
}

void CWinOsd::Move(int slot) {
    RECT r = BoxRect(m_Slot[slot].item);
    for (HWND w : {m_Slot[slot].back, m_Slot[slot].text})
        SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWinOsd::Refresh(int slot) {
    for (HWND w : {m_Slot[slot].back, m_Slot[slot].text}) {
        InvalidateRect(w, nullptr, FALSE);
        UpdateWindow(w);
    }
}

HWND CWinOsd::CreateBox(const RECT& r, HWND owner, DWORD exStyle, int slot) {
    return CreateWindowExA(exStyle, m_ClassName, "", WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top, owner,
                           nullptr, reinterpret_cast<HINSTANCE>(this), reinterpret_cast<LPVOID>(INT_PTR(slot)));
}

void CWinOsd::Show(const OsdItem& shown, UINT ms) {
    OsdItem item = shown;
    item.text[sizeof(item.text) - 1] = 0;
    item.font.lfFaceName[LF_FACESIZE - 1] = 0;
    if (m_View) {
        POINT origin = m_ClientOrigin;
        ClientToScreen(m_View, &origin);
        if (origin.x != m_ScreenOrigin.x || origin.y != m_ScreenOrigin.y)
            Place(m_ClientOrigin.x, m_ClientOrigin.y, m_Width, m_Height);
    }
    // An unfilled box shows only its text: nothing draws its background window.
    BYTE alpha = (item.style & kOsdFilled) ? BYTE(item.alpha) : 0;

    for (int i = 0; i < kSlots; ++i) {
        Slot& s = m_Slot[i];
        if (!s.back || s.item.left != item.left || s.item.top != item.top)
            continue;
        s.item = item;
        Move(i);
        if (Layered())
            SetLayeredWindowAttributes(s.back, 0, alpha, LWA_ALPHA);
        // A time of 0 keeps the box: its old time no longer runs either.
        if (ms)
            SetTimer(s.back, UINT_PTR(i), ms, nullptr);
        else
            KillTimer(s.back, UINT_PTR(i));
        Refresh(i);
        return;
    }

    int slot = 0;
    while (slot < kSlots && m_Slot[slot].back)
        ++slot;
    if (slot == kSlots)
        return;
    Slot& s = m_Slot[slot];
    s.item = item;
    RECT r = BoxRect(item);
    if (!Layered()) {
        s.back = s.text = CreateBox(r, m_View, WS_EX_NOACTIVATE, slot);
        if (!s.back)
            return;
        ShowWindow(s.back, SW_SHOWNOACTIVATE);
    } else {
        s.back = CreateBox(r, m_View, WS_EX_LAYERED | WS_EX_NOACTIVATE, slot);
        if (!s.back)
            return;
        SetLayeredWindowAttributes(s.back, 0, alpha, LWA_ALPHA);
        s.text = CreateBox(r, s.back, WS_EX_LAYERED | WS_EX_NOACTIVATE, slot);
        if (!s.text) {
            DestroyWindow(s.back);
            s.back = nullptr;
            return;
        }
        SetLayeredWindowAttributes(s.text, m_Key, 0, LWA_COLORKEY);
        ShowWindow(s.text, SW_SHOWNOACTIVATE);
        SetWindowPos(s.back, s.text, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    ++m_Shown;
    if (ms)
        SetTimer(s.back, UINT_PTR(slot), ms, nullptr);
}

void CWinOsd::Close(int slot) {
    Slot& s = m_Slot[slot];
    if (!s.back)
        return;
    HWND back = s.back, text = s.text;
    s.back = s.text = nullptr;
    --m_Shown;
    KillTimer(back, UINT_PTR(slot));
    if (text && text != back)
        DestroyWindow(text);
    DestroyWindow(back);
}

void CWinOsd::HideAll() {
    for (int i = 0; i < kSlots; ++i)
        Close(i);
}

LRESULT CALLBACK CWinOsd::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, LONG_PTR(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<CWinOsd*>(GetClassLongA(hwnd, GCL_HMODULE));
    if (!self)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    return self->WindowProc(hwnd, msg, wParam, lParam);
}

LRESULT CWinOsd::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    int slot = int(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    bool ours = slot >= 0 && slot < kSlots && (m_Slot[slot].back == hwnd || m_Slot[slot].text == hwnd);
    switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
        if (!ours)
            break;
        Paint(hwnd, slot);
        return 0;
    case WM_TIMER:
        KillTimer(hwnd, wParam);
        if (wParam < UINT_PTR(kSlots) && m_Slot[wParam].back == hwnd)
            Close(int(wParam));
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void CWinOsd::Paint(HWND hwnd, int slot) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    if (client.right > 0 && client.bottom > 0) {
        HDC mem = CreateCompatibleDC(dc);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
        HGDIOBJ old = SelectObject(mem, bitmap);
        Slot& s = m_Slot[slot];
        bool filled = (s.item.style & kOsdFilled) != 0;
        HBRUSH back = filled ? CreateSolidBrush(s.item.backColour) : nullptr;
        if (Layered() && hwnd == s.back) {
            if (back)
                FillRect(mem, &client, back);
        } else {
            FillRect(mem, &client, m_KeyBrush);
            if (!Layered() && back)
                FillRect(mem, &client, back);
            DrawItemText(mem, client, s.item);
        }
        BitBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
        if (back)
            DeleteObject(back);
        SelectObject(mem, old);
        DeleteObject(bitmap);
        DeleteDC(mem);
    }
    EndPaint(hwnd, &ps);
}

void CWinOsd::DrawItemText(HDC dc, const RECT& client, OsdItem& item) {
    int inset = (client.bottom - client.top) / 5;
    RECT r = client;
    InflateRect(&r, -inset, -inset);
    int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return;
    const char* text = item.text;
    int length = lstrlenA(text);

    // The tallest font up to the rectangle's height, shrunk down to half of it while the text
    // is too wide.
    LOGFONTA lf = item.font;
    lf.lfHeight = height;
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ oldFont = SelectObject(dc, font);
    while (TextWidth(dc, text, length) > width && lf.lfHeight > height / 2) {
        --lf.lfHeight;
        HFONT smaller = CreateFontIndirectA(&lf);
        SelectObject(dc, smaller);
        DeleteObject(font);
        font = smaller;
    }

    if (TextWidth(dc, text, length) <= width) {
        DrawLine(dc, item, r, text, length);
    } else {
        int brk = -1;
        for (int i = 0; i < length; ++i) {
            if (text[i] != ' ')
                continue;
            int first = TextWidth(dc, text, i + 1);
            if (first > width)
                break;
            brk = i;
            int rest = TextWidth(dc, text + i + 1, length - i - 1);
            if (rest <= width && rest < first)
                break;
        }
        if (brk >= 0) {
            const char* rest = text + brk + 1;
            int restLength = length - brk - 1;
            if (TextWidth(dc, rest, restLength) > width)
                item.format &= ~kHorizontalAlign;
            RECT upper = r, lower = r;
            upper.bottom = lower.top = r.top + height / 2;
            DrawLine(dc, item, upper, text, brk + 1);
            DrawLine(dc, item, lower, rest, restLength);
        } else {
            item.format &= ~kHorizontalAlign;
            DrawLine(dc, item, r, text, length);
        }
    }
    SelectObject(dc, oldFont);
    DeleteObject(font);
}

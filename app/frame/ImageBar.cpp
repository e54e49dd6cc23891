// The tip popup and the image bar: panes, texts, items, double-buffered painting and the mouse.
#include "ImageBar.h"

#include "CaptureFrame.h"

#include <commctrl.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

const COLORREF kTipBorder = RGB(120, 120, 120), kTipFill = RGB(20, 20, 20), kTipTextColour = RGB(160, 160, 160);
const COLORREF kPaneFrame = RGB(10, 10, 10), kPaneDefault = RGB(80, 110, 80);
const int kTipPointer = 8, kTipCorner = 10;
const int kFirstGap = 11, kWideGap = 8;
const char kKoreanFace[] = "\xB1\xBC\xB8\xB2";  // 굴림
int g_barCounter = 0;

int Width(const RECT& r) { return r.right - r.left; }
int RectHeight(const RECT& r) { return r.bottom - r.top; }

// The pixel width of text without its colour marks.
int TextWidth(HDC dc, const char* text, int n) {
    char buf[kPaneTextChars + 1];
    int m = 0;
    for (int i = 0; i < n && m < kPaneTextChars; ++i)
        if (text[i] != '\a')
            buf[m++] = text[i];
    SIZE s = {0, 0};
    if (m)
        GetTextExtentPoint32A(dc, buf, m, &s);
    return s.cx;
}

// Splits text into runs of spaces and words: a word ends before a space, at the end, or before
// an opening parenthesis that is not its first character.
int NextRun(const char* text, int at, int end) {
    int i = at;
    if (text[i] == ' ') {
        while (i < end && text[i] == ' ')
            ++i;
        return i;
    }
    ++i;
    while (i < end && text[i] != ' ' && text[i] != '(')
        ++i;
    return i;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CTipWnd

CTipWnd::~CTipWnd() { DestroyTip(); }

BOOL CTipWnd::Create(const char* className, HWND owner, int style, int sizeType) {
    DestroyTip();
    lstrcpynA(m_TipClass, className, sizeof(m_TipClass));
    m_TipOwner = owner;
    m_Style = style & 3;
    WNDCLASSA wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = TipProc;
    wc.hInstance = reinterpret_cast<HINSTANCE>(this);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = m_TipClass;
    UnregisterClassA(m_TipClass, reinterpret_cast<HINSTANCE>(this));
    if (!RegisterClassA(&wc))
        return FALSE;
    m_Tip = CreateWindowExA(WS_EX_LAYERED | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, m_TipClass, "", WS_POPUP, 0, 0, 16, 16,
                            owner, nullptr, reinterpret_cast<HINSTANCE>(this), nullptr);
    if (!m_Tip)
        return FALSE;
    SetLayeredWindowAttributes(m_Tip, kBarKey, 255, LWA_COLORKEY);
    static const int kHeights[3] = {14, 18, 21};
    int height = kHeights[sizeType >= 0 && sizeType <= 2 ? sizeType : 0];
    m_TipFont = CreateFontA(height, 0, 0, 0, 300, 0, 0, 0, DEFAULT_CHARSET, 0, 0, PROOF_QUALITY, 0, "Tahoma");
    return TRUE;
}

void CTipWnd::DestroyTip() {
    if (m_Tip)
        DestroyWindow(m_Tip);
    m_Tip = nullptr;
    m_Shown = FALSE;
    if (m_TipFont)
        DeleteObject(m_TipFont);
    m_TipFont = nullptr;
    if (m_TipClass[0])
        UnregisterClassA(m_TipClass, reinterpret_cast<HINSTANCE>(this));
    m_TipClass[0] = 0;
}

void CTipWnd::ShowText(POINT at, const char* text) {
    if (!text || !text[0] || !m_Tip) {
        m_Shown = TRUE;
        return;
    }
    lstrcpynA(m_Text, text, sizeof(m_Text));
    HDC dc = GetDC(m_Tip);
    HGDIOBJ old = SelectObject(dc, m_TipFont);
    SIZE extent = {0, 0};
    GetTextExtentPoint32A(dc, m_Text, lstrlenA(m_Text), &extent);
    SelectObject(dc, old);
    ReleaseDC(m_Tip, dc);
    bool pointer = !(m_Style & 2), wide = !(m_Style & 1);
    int w = extent.cx + 12;
    int h = extent.cy + (pointer ? kTipPointer : 0) + 2 * (wide ? 6 : 3);
    int left = at.x - w / 2;
    RECT monitor;
    if (GetMonitorRect(m_TipOwner, &monitor)) {
        left = std::min(left, int(monitor.right) - w);
        left = std::max(left, int(monitor.left));
    }
    SetWindowPos(m_Tip, HWND_TOP, left, at.y - h, w, h, SWP_NOACTIVATE | (m_Shown ? 0 : SWP_SHOWWINDOW));
    m_Shown = TRUE;
    InvalidateRect(m_Tip, nullptr, FALSE);
    UpdateWindow(m_Tip);
}

void CTipWnd::Hide() {
    if (m_Shown && m_Tip)
        ShowWindow(m_Tip, SW_HIDE);
    m_Shown = FALSE;
}

LRESULT CALLBACK CTipWnd::TipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CTipWnd*>(GetClassLongA(hwnd, GCL_HMODULE));
    switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (self)
            self->PaintTip(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void CTipWnd::PaintTip(HDC dc) {
    RECT client;
    GetClientRect(m_Tip, &client);
    HBRUSH key = CreateSolidBrush(kBarKey);
    FillRect(dc, &client, key);
    DeleteObject(key);
    bool pointer = !(m_Style & 2);
    RECT body = client;
    if (pointer)
        body.bottom -= kTipPointer;
    HPEN pen = CreatePen(PS_SOLID, 1, kTipBorder);
    HBRUSH fill = CreateSolidBrush(kTipFill);
    HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, fill);
    RoundRect(dc, body.left, body.top, body.right, body.bottom, kTipCorner, kTipCorner);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(fill);
    if (pointer) {
        int centre = Width(client) / 2;
        for (int row = 0; row < kTipPointer; ++row) {
            int w = 13 - 2 * row;
            int x0 = centre - w / 2, x1 = x0 + w - 1;
            int y = body.bottom - 1 + row;
            for (int x = x0; x <= x1; ++x)
                SetPixel(dc, x, y, x == x0 || x == x1 ? kTipBorder : kTipFill);
        }
    }
    HGDIOBJ oldFont = SelectObject(dc, m_TipFont);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kTipTextColour);
    DrawTextA(dc, m_Text, -1, &body, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    SelectObject(dc, oldFont);
}

// ---------------------------------------------------------------------------------------------
// CBarCtrl: construction and the window

CBarCtrl::CBarCtrl(HINSTANCE module, const char* workFolder, DWORD kind) : m_Module(module), m_Kind(kind) {
    lstrcpynA(m_WorkFolder, workFolder ? workFolder : "", sizeof(m_WorkFolder));
    memset(m_Panes, 0, sizeof(m_Panes));
    memset(m_Items, 0, sizeof(m_Items));
    for (Pane& p : m_Panes) {
        p.colours[0] = kPaneDefault;
        p.colourCount = 1;
    }
    if (m_Kind == kBarSeek) {
        char path[MAX_PATH + 32];
        wsprintfA(path, "%s\\Res\\SeekBar.bmp", m_WorkFolder);
        m_SeekBmp = static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        BITMAP bm = {};
        if (m_SeekBmp && GetObjectA(m_SeekBmp, sizeof(bm), &bm)) {
            m_SeekW = bm.bmWidth;
            m_SeekH = bm.bmHeight;
        }
    }
}

CBarCtrl::~CBarCtrl() {
    DestroyBar();
    for (Item& item : m_Items)
        FreeItem(item);
    for (HBITMAP* b : {&m_Back, &m_Cache, &m_Buffer, &m_SeekBmp}) {
        if (*b)
            DeleteObject(*b);
        *b = nullptr;
    }
}

HWND CBarCtrl::Create(CCaptureFrame* main, HWND owner, DWORD style, DWORD placement, DWORD sizeType) {
    DestroyBar();
    m_Main = main;
    m_Owner = owner;
    m_Placement = placement;
    m_SizeType = sizeType <= 2 ? sizeType : 0;
    static const int kBackHeights[3] = {26, 33, 40};
    char path[MAX_PATH + 32];
    wsprintfA(path, "%s\\Res\\ImageBar_%d.bmp", m_WorkFolder, kBackHeights[m_SizeType]);
    if (m_Back)
        DeleteObject(m_Back);
    m_Back = static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    m_BackW = m_BackH = 0;
    BITMAP bm = {};
    if (m_Back && GetObjectA(m_Back, sizeof(bm), &bm)) {
        m_BackW = bm.bmWidth;
        m_BackH = bm.bmHeight;
    }

    m_Serial = ++g_barCounter;
    wsprintfA(m_Class, "BarCtrlClass(%x.%d)", DWORD(reinterpret_cast<UINT_PTR>(GetCurrentProcess())), m_Serial);
    WNDCLASSA wc = {};
    wc.style = m_Kind == kBarSeek ? (CS_HREDRAW | CS_VREDRAW) : CS_DBLCLKS;
    wc.lpfnWndProc = BarProc;
    wc.hInstance = reinterpret_cast<HINSTANCE>(this);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_APPWORKSPACE);
    wc.lpszClassName = m_Class;
    UnregisterClassA(m_Class, reinterpret_cast<HINSTANCE>(this));
    if (!RegisterClassA(&wc))
        return nullptr;
    char title[32];
    wsprintfA(title, "StatusWin(%d)", m_Serial);
    CreateWindowExA(WS_EX_NOPARENTNOTIFY, m_Class, title, style, CW_USEDEFAULT, CW_USEDEFAULT, 16, 16, owner, nullptr,
                    reinterpret_cast<HINSTANCE>(this), nullptr);
    if (!m_Wnd)
        return nullptr;
    SetTimer(m_Wnd, kTimerBarTips, 500, nullptr);
    char tipClass[48];
    wsprintfA(tipClass, "JubToolTipClass(%x.%d)", DWORD(reinterpret_cast<UINT_PTR>(GetCurrentProcess())), m_Serial);
    CTipWnd::Create(tipClass, m_Wnd, m_Kind == kBarSeek ? 3 : 0, int(m_SizeType));
    for (int i = 0; i < m_PaneCount; ++i)
        LayoutItems(m_Panes[i]);
    return m_Wnd;
}

void CBarCtrl::DestroyBar() {
    if (m_Wnd) {
        HWND w = m_Wnd;
        DestroyWindow(w);
    }
    m_Wnd = nullptr;
    m_Edit = nullptr;
    DestroyTip();
    if (m_Class[0])
        UnregisterClassA(m_Class, reinterpret_cast<HINSTANCE>(this));
    m_Class[0] = 0;
    if (m_ThumbClass[0])
        UnregisterClassA(m_ThumbClass, reinterpret_cast<HINSTANCE>(this));
    m_ThumbClass[0] = 0;
}

LRESULT CALLBACK CBarCtrl::BarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CBarCtrl*>(GetClassLongA(hwnd, GCL_HMODULE));
    if (!self)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    return self->WindowProc(hwnd, msg, wParam, lParam);
}

LRESULT CBarCtrl::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    POINT p = {short(LOWORD(lParam)), short(HIWORD(lParam))};
    switch (msg) {
    case WM_CREATE: {
        m_Wnd = hwnd;
        // Without its background file the bar keeps the height that file would have given.
        m_Height = m_BackH ? m_BackH : 26 + 7 * int(m_SizeType);
        m_Spacing = m_Height >= 40 ? 8 : m_Height <= 32 ? 4 : 6;
        m_TipLift = 8;
        RECT owner = {0, 0, 0, 0};
        GetClientRect(m_Owner, &owner);
        RECT r = owner;
        if (m_Placement == kPlaceTop)
            r.bottom = r.top + m_Height;
        else
            r.top = r.bottom - m_Height;
        Place(r);
        return 0;
    }
    case WM_DESTROY:
        KillTimer(hwnd, kTimerBarTips);
        KillTimer(hwnd, kTimerSeekGrow);
        KillTimer(hwnd, kTimerThumbSeek);
        if (m_Kind == kBarSeek) {
            for (int i = 0; i < kBarPanes; ++i) {
                if (m_Panes[i].thumb)
                    DestroyWindow(m_Panes[i].thumb);
                m_Panes[i].thumb = nullptr;
                for (int k = 0; k < m_Panes[i].itemCount; ++k)
                    FreeItem(m_Items[m_Panes[i].items[k] - 1]);
                m_Panes[i].itemCount = 0;
            }
        }
        if (GetCapture() == hwnd)
            ReleaseCapture();
        m_Wnd = nullptr;
        return 0;
    case WM_SIZE: {
        RECT c;
        GetClientRect(hwnd, &c);
        if (m_PaneCount > 0)
            m_Panes[m_PaneCount - 1].frame.right = c.right;
        for (int i = 0; i < m_PaneCount; ++i) {
            Pane& pane = m_Panes[i];
            pane.frame.top = 0;
            pane.frame.bottom = m_Height;
            pane.content = pane.frame;
            InflateRect(&pane.content, -1, -1);
            LayoutItems(pane);
        }
        return 0;
    }
    case WM_ERASEBKGND: Paint(reinterpret_cast<HDC>(wParam)); return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_TIMER:
        if (wParam == kTimerBarTips)
            OnTipTimer();
        else if (wParam == kTimerSeekGrow)
            OnGrowTimer();
        else if (wParam == kTimerThumbSeek) {
            KillTimer(hwnd, kTimerThumbSeek);
            if (const Item* thumb = m_Panes[0].itemCount ? &m_Items[m_Panes[0].items[0] - 1] : nullptr)
                PostMessageA(m_Owner, WM_COMMAND, thumb->def.command | kBarPressBit, m_ThumbPos_ms);
        }
        return 0;
    case WM_MOUSEMOVE:
        if (m_Kind == kBarSeek)
            SeekMouseMove(p);
        else
            OnMouseMove(p);
        ReportMove(p);
        return 0;
    case WM_LBUTTONDOWN:
        if (m_Kind == kBarSeek)
            SeekButtonDown(p);
        else
            OnButtonDown(p);
        return 0;
    case WM_LBUTTONUP: OnButtonUp(p); return 0;
    case WM_LBUTTONDBLCLK:
        if (m_Placement == kPlaceTop && m_Kind != kBarSeek)
            PostMessageA(m_Owner, WM_COMMAND, kTitleMaximizeCommand, reinterpret_cast<LPARAM>(hwnd));
        return 0;
    case WM_COMMAND: return SendMessageA(m_Owner, WM_COMMAND, wParam, lParam);
    case WM_NOTIFY: {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
        if (info && info->hdr.code == TTN_NEEDTEXT) {
            RECT c;
            GetClientRect(hwnd, &c);
            wsprintfA(info->szText, " %d x %d ", int(c.right), int(c.bottom));
            SendMessageA(info->hdr.hwndFrom, TTM_SETMAXTIPWIDTH, 0, 300);
            return 0;
        }
        break;
    }
    case kBarSetTextMsg: SetPaneText(int(wParam), reinterpret_cast<const char*>(lParam)); return 0;
    case kBarSetPanesMsg: SetPanes(int(wParam), reinterpret_cast<const int*>(lParam)); return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Panes and items

void CBarCtrl::SetPanes(int count, const int* rightEdges) {
    count = std::max(0, std::min(count, kBarPanes));
    if (count == 0 || !rightEdges)
        return;
    RECT c = {0, 0, 0, 0};
    if (m_Wnd)
        GetClientRect(m_Wnd, &c);
    m_PaneCount = count;
    int left = 0;
    for (int i = 0; i < count; ++i) {
        Pane& pane = m_Panes[i];
        int right = i == count - 1 && m_Wnd ? int(c.right) : rightEdges[i];
        SetRect(&pane.frame, left, 0, right, m_Height);
        pane.content = pane.frame;
        InflateRect(&pane.content, -1, -1);
        LayoutItems(pane);
        left = right;
    }
    if (m_Wnd)
        InvalidateRect(m_Wnd, nullptr, TRUE);
}

RECT CBarCtrl::PaneRect(int pane) const {
    RECT r = {0, 0, 0, 0};
    return pane >= 0 && pane < m_PaneCount ? m_Panes[pane].frame : r;
}

void CBarCtrl::SetPaneText(int pane, const char* text) {
    if (pane < 0 || pane >= m_PaneCount)
        return;
    lstrcpynA(m_Panes[pane].text, text ? text : "", kPaneTextChars + 1);
    RepaintPane(pane);
}

const char* CBarCtrl::PaneText(int pane) const { return pane >= 0 && pane < m_PaneCount ? m_Panes[pane].text : ""; }

void CBarCtrl::SetItems(int pane, int count, const BarItemDef* defs, DWORD paneFlags) {
    if (pane < 0 || pane >= kBarPanes)
        return;
    Pane& p = m_Panes[pane];
    p.flags = paneFlags;
    for (int i = 0; i < p.itemCount; ++i)
        FreeItem(m_Items[p.items[i] - 1]);
    p.itemCount = 0;
    if (p.thumb)
        DestroyWindow(p.thumb);
    p.thumb = nullptr;
    for (int i = 0; i < count && defs && p.itemCount < kPaneItems; ++i) {
        int slot = 0;
        while (slot < kBarItemSlots && m_Items[slot].used)
            ++slot;
        if (slot == kBarItemSlots)
            continue;
        Item& item = m_Items[slot];
        memset(&item, 0, sizeof(item));
        item.used = TRUE;
        item.def = defs[i];
        item.def.tip[sizeof(item.def.tip) - 1] = 0;
        LoadItemBitmaps(item);
        p.items[p.itemCount++] = slot + 1;
        if (m_Kind == kBarSeek)
            CreateThumb(p, item);
    }
    LayoutItems(p);
    RepaintPane(pane);
}

void CBarCtrl::LoadItemBitmaps(Item& item) {
    for (HBITMAP* b : {&item.normal, &item.hot}) {
        if (*b)
            DeleteObject(*b);
        *b = nullptr;
    }
    DWORD index = item.def.imageIndex;
    if (index + 1 < 4) {
        item.normal = LoadBitmapA(m_Module, MAKEINTRESOURCEA(item.def.ids[index]));
        item.hot = LoadBitmapA(m_Module, MAKEINTRESOURCEA(item.def.ids[index + 1]));
    }
    BITMAP bm = {};
    item.bmpWidth = item.bmpHeight = 0;
    if (item.normal && GetObjectA(item.normal, sizeof(bm), &bm)) {
        item.bmpWidth = bm.bmWidth;
        item.bmpHeight = bm.bmHeight;
    }
}

void CBarCtrl::FreeItem(Item& item) {
    if (!item.used)
        return;
    for (HBITMAP b : {item.normal, item.hot})
        if (b)
            DeleteObject(b);
    memset(&item, 0, sizeof(item));
}

CBarCtrl::Item* CBarCtrl::FindItem(DWORD command) {
    for (Item& item : m_Items)
        if (item.used && item.def.command == command)
            return &item;
    return nullptr;
}

const CBarCtrl::Item* CBarCtrl::FindItem(DWORD command) const { return const_cast<CBarCtrl*>(this)->FindItem(command); }

int CBarCtrl::PaneItems(int pane, DWORD* commands, int max) const {
    if (pane < 0 || pane >= kBarPanes)
        return 0;
    int n = 0;
    for (int i = 0; i < m_Panes[pane].itemCount && n < max; ++i)
        commands[n++] = m_Items[m_Panes[pane].items[i] - 1].def.command;
    return n;
}

const BarItemDef* CBarCtrl::ItemDef(DWORD command) const {
    const Item* item = FindItem(command);
    return item ? &item->def : nullptr;
}

void CBarCtrl::SetPaneFlags(int pane, DWORD flags) {
    if (pane < 0 || pane >= kBarPanes)
        return;
    m_Panes[pane].flags = flags;
    LayoutItems(m_Panes[pane]);
    RepaintPane(pane);
}

void CBarCtrl::SetPaneStyle(int pane, int fontSize, const COLORREF* colours, int colourCount) {
    if (pane < 0 || pane >= kBarPanes)
        return;
    Pane& p = m_Panes[pane];
    p.fontSize = fontSize;
    colourCount = std::max(0, std::min(colourCount, kPaneColours));
    for (int i = 0; i < colourCount && colours; ++i)
        p.colours[i] = colours[i];
    if (colourCount > 0)
        p.colourCount = colourCount;
    RepaintPane(pane);
}

void CBarCtrl::GetPaneStyle(int pane, int* fontValue, COLORREF* colours, int* colourCount) const {
    if (pane < 0 || pane >= kBarPanes)
        return;
    const Pane& p = m_Panes[pane];
    if (fontValue)
        *fontValue = FontValue(p.fontSize);
    if (colours)
        for (int i = 0; i < p.colourCount; ++i)
            colours[i] = p.colours[i];
    if (colourCount)
        *colourCount = p.colourCount;
}

int CBarCtrl::ItemWidth(const Item& item) const {
    switch (item.def.kind & 0x7F) {
    case kItemButton: return item.bmpWidth + m_Spacing;
    case kItemSlider: return item.bmpWidth + int(item.def.sliderLength) + 2;
    case kItemEdit: return int(item.def.sliderLength) + 2;
    }
    return 0;
}

int CBarCtrl::GetPaneItemsWidth(int pane) const {
    if (pane < 0 || pane >= kBarPanes)
        return 0;
    const Pane& p = m_Panes[pane];
    int gap = (p.flags & kPaneWide) ? kWideGap : 0;
    int width = 0, visible = 0;
    for (int i = 0; i < p.itemCount; ++i) {
        const Item& item = m_Items[p.items[i] - 1];
        if (!item.def.flags)
            continue;
        width += ItemWidth(item) + (visible ? gap : 0);
        ++visible;
    }
    return visible ? width + 8 + 6 : 0;
}

void CBarCtrl::LayoutItems(Pane& p) {
    int gap = (p.flags & kPaneWide) ? kWideGap : 0;
    int n = 0, used = kFirstGap, total = 0;
    Item* shown[kPaneItems];
    for (int i = 0; i < p.itemCount; ++i) {
        Item& item = m_Items[p.items[i] - 1];
        SetRectEmpty(&item.rect);
        SetRectEmpty(&item.track);
        if (!item.def.flags)
            continue;
        int w = ItemWidth(item) + (n ? gap : 0);
        if (used + w > Width(p.content))
            continue;
        used += w;
        total += w;
        shown[n++] = &item;
    }
    if (!n)
        return;
    int cw = Width(p.content), top = p.content.top, ch = RectHeight(p.content);
    int x = p.content.left + 8;
    if (p.flags & kPaneRight)
        x = p.content.right - 8 - total;
    for (int i = 0; i < n; ++i) {
        Item& item = *shown[i];
        int w = ItemWidth(item);
        int left = x + (i ? gap : 0);
        if (p.flags & kPaneSpread)
            left = p.content.left + cw * i / n + (cw / n - w) / 2;
        int y = top + (ch - item.bmpHeight) / 2;
        switch (item.def.kind & 0x7F) {
        case kItemSlider: {
            SetRect(&item.rect, left, y, left + w, y + item.bmpHeight);
            int ty = top + (ch - 3) / 2;
            SetRect(&item.track, left + item.bmpWidth / 2, ty, left + item.bmpWidth / 2 + int(item.def.sliderLength),
                    ty + 3);
            break;
        }
        case kItemEdit: {
            int eh = std::min(ch, 20);
            SetRect(&item.rect, left, top + (ch - eh) / 2, left + w - 2, top + (ch - eh) / 2 + eh);
            break;
        }
        default: SetRect(&item.rect, left, y, left + item.bmpWidth, y + item.bmpHeight); break;
        }
        x = left + w;
    }
}

void CBarCtrl::SetItemImage(DWORD command, const BarItemDef& def) {
    Item* item = FindItem(command);
    if (!item)
        return;
    item->def = def;
    item->def.tip[sizeof(item->def.tip) - 1] = 0;
    LoadItemBitmaps(*item);
    Hide();
    item->state = 0;
    for (int i = 0; i < m_PaneCount; ++i)
        LayoutItems(m_Panes[i]);
    RepaintItem(*item);
}

void CBarCtrl::SetSliderValue(DWORD command, int value) {
    Item* item = FindItem(command);
    if (!item)
        return;
    item->def.sliderValue = value;
    RepaintItem(*item);
}

void CBarCtrl::SetItemFlags(DWORD command, DWORD flags) {
    Item* item = FindItem(command);
    if (!item)
        return;
    item->def.flags = flags;
    for (int i = 0; i < m_PaneCount; ++i)
        LayoutItems(m_Panes[i]);
    if (m_Wnd)
        InvalidateRect(m_Wnd, nullptr, TRUE);
}

BOOL CBarCtrl::GetItemRect(HWND window, DWORD command, RECT* out) const {
    const Item* item = FindItem(command);
    if (!item || !out || !m_Wnd)
        return FALSE;
    *out = item->rect;
    MapWindowPoints(m_Wnd, window, reinterpret_cast<POINT*>(out), 2);
    return TRUE;
}

int CBarCtrl::ItemAt(POINT p) const {
    for (int i = 0; i < m_PaneCount; ++i) {
        const Pane& pane = m_Panes[i];
        for (int k = 0; k < pane.itemCount; ++k) {
            const Item& item = m_Items[pane.items[k] - 1];
            if ((item.def.flags & kItemHits) && PtInRect(&item.rect, p))
                return pane.items[k];
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Placement

void CBarCtrl::Place(const RECT& r) {
    m_Placed = r;
    if (!m_Wnd)
        return;
    RECT old;
    GetClientRect(m_Wnd, &old);
    SetWindowPos(m_Wnd, nullptr, r.left, r.top, Width(r), RectHeight(r), SWP_NOACTIVATE | SWP_NOZORDER);
    m_InOwner = r;
    if (m_Kind == kBarSeek) {
        InvalidateRect(m_Wnd, nullptr, TRUE);
        PlaceThumb();
        RaiseThumb();
    }
    if (Width(old) != Width(r) || RectHeight(old) != RectHeight(r) || !m_Cache)
        RebuildCache();
}

void CBarCtrl::SetZOrder(HWND after, UINT flags) {
    if (!m_Wnd)
        return;
    UINT f = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | flags;
    if (!after)
        f |= SWP_NOZORDER;
    SetWindowPos(m_Wnd, after, 0, 0, 0, 0, f);
    if (m_Kind == kBarSeek) {
        m_Growing = FALSE;
        for (int i = 0; i < m_PaneCount; ++i)
            if (HWND thumb = m_Panes[i].thumb)
                SetWindowPos(thumb, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | flags);
    }
}

void CBarCtrl::SetHeight(int height) {
    m_Height = height;
    for (int i = 0; i < m_PaneCount; ++i) {
        m_Panes[i].frame.bottom = height;
        m_Panes[i].content = m_Panes[i].frame;
        InflateRect(&m_Panes[i].content, -1, -1);
    }
}

void CBarCtrl::RebuildCache() {
    for (HBITMAP* b : {&m_Cache, &m_Buffer}) {
        if (*b)
            DeleteObject(*b);
        *b = nullptr;
    }
    if (!m_Wnd)
        return;
    RECT c;
    GetClientRect(m_Wnd, &c);
    m_CacheW = std::max(1, int(c.right));
    m_CacheH = std::max(1, std::max(int(c.bottom), m_BackH));
    HDC wdc = GetDC(m_Wnd);
    m_Cache = CreateCompatibleBitmap(wdc, m_CacheW, m_CacheH);
    m_Buffer = CreateCompatibleBitmap(wdc, m_CacheW, m_CacheH);
    if (m_Cache && m_Back) {
        HDC to = CreateCompatibleDC(wdc), from = CreateCompatibleDC(wdc);
        HGDIOBJ o1 = SelectObject(to, m_Cache), o2 = SelectObject(from, m_Back);
        for (int x = 0; m_BackW > 0 && x < m_CacheW; x += m_BackW)
            BitBlt(to, x, 0, m_BackW, m_BackH, from, 0, 0, SRCCOPY);
        SelectObject(to, o1);
        SelectObject(from, o2);
        DeleteDC(to);
        DeleteDC(from);
    }
    ReleaseDC(m_Wnd, wdc);
}

// ---------------------------------------------------------------------------------------------
// Painting

void CBarCtrl::RepaintRect(const RECT& r) {
    if (m_Wnd)
        InvalidateRect(m_Wnd, &r, TRUE);
}

void CBarCtrl::RepaintPane(int pane) {
    if (pane >= 0 && pane < m_PaneCount)
        RepaintRect(m_Panes[pane].frame);
}

void CBarCtrl::RepaintItem(const Item& item) { RepaintRect(item.rect); }

int CBarCtrl::FontValue(int fontSize) const { return fontSize + (m_Height <= 32 ? 9 : m_Height <= 39 ? 14 : 16); }

HFONT CBarCtrl::MakeFont(int value) const {
    bool korean = IsKoreanUi() != FALSE;
    return CreateFontA(korean ? -(value + 3) : -(value + 4), 0, 0, 0, value >= 13 ? 600 : 400, 0, 0, 0, DEFAULT_CHARSET,
                       0, 0, PROOF_QUALITY, 0, korean ? kKoreanFace : "MS UI Gothic");
}

int CBarCtrl::MeasureText(const char* text, int fontSize) {
    if (!text)
        return 0;
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = MakeFont(FontValue(fontSize));
    HGDIOBJ old = SelectObject(dc, font);
    int w = TextWidth(dc, text, lstrlenA(text));
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    return w;
}

void CBarCtrl::Paint(HDC dc) {
    if (!m_Wnd)
        return;
    if (!m_Buffer)
        RebuildCache();
    if (!m_Buffer)
        return;
    RECT c;
    GetClientRect(m_Wnd, &c);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ oldBuf = SelectObject(mem, m_Buffer);
    if (m_Cache) {
        HDC cache = CreateCompatibleDC(dc);
        HGDIOBJ oldCache = SelectObject(cache, m_Cache);
        BitBlt(mem, 0, 0, m_CacheW, m_CacheH, cache, 0, 0, SRCCOPY);
        SelectObject(cache, oldCache);
        DeleteDC(cache);
    }
    if (m_Kind == kBarSeek) {
        DrawSeekStrip(mem);
    } else {
        HBRUSH frame = CreateSolidBrush(kPaneFrame);
        for (int i = 0; i < m_PaneCount; ++i) {
            Pane& pane = m_Panes[i];
            FrameRect(mem, &pane.frame, frame);
            DrawPaneText(mem, pane);
            DrawItems(mem, pane);
        }
        DeleteObject(frame);
    }
    BitBlt(dc, 0, 0, c.right, c.bottom, mem, 0, 0, SRCCOPY);
    SelectObject(mem, oldBuf);
    DeleteDC(mem);
}

void CBarCtrl::DrawPaneText(HDC dc, const Pane& pane) {
    const char* text = pane.text;
    int align = 0;
    while (*text == '\t' && align < 2) {
        ++text;
        ++align;
    }
    if (!*text)
        return;
    const char* cr = strchr(text, '\r');
    int mainEnd = cr ? int(cr - text) : lstrlenA(text);
    const char* tail = cr ? cr + 1 : "";
    HFONT font = MakeFont(FontValue(pane.fontSize));
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    const RECT& c = pane.content;
    int tailW = TextWidth(dc, tail, lstrlenA(tail));
    int room = Width(c) - tailW;
    // The runs that fit before the tail.
    int fitEnd = 0, used = 0;
    for (int at = 0; at < mainEnd;) {
        int next = NextRun(text, at, mainEnd);
        int w = TextWidth(dc, text + at, next - at);
        if (used + w > room)
            break;
        used += w;
        fitEnd = next;
        at = next;
    }
    int total = used + tailW;
    int x = c.left;
    if (align == 1)
        x = c.left + (Width(c) - total) / 2;
    else if (align == 2)
        x = c.right - total;
    SIZE probe = {0, 0};
    GetTextExtentPoint32A(dc, "Ag", 2, &probe);
    int y = c.top + (RectHeight(c) - probe.cy) / 2;
    int colour = 0;
    for (int at = 0; at < fitEnd;) {
        int next = NextRun(text, at, fitEnd);
        if (std::find(text + at, text + next, '\a') != text + next && colour + 1 < pane.colourCount)
            ++colour;
        char run[kPaneTextChars + 1];
        int n = 0;
        for (int i = at; i < next; ++i)
            if (text[i] != '\a')
                run[n++] = text[i];
        SetTextColor(dc, pane.colours[colour]);
        if (n && run[0] != ' ')
            TextOutA(dc, x, y, run, n);
        x += TextWidth(dc, text + at, next - at);
        at = next;
    }
    if (*tail) {
        SetTextColor(dc, pane.colours[colour]);
        TextOutA(dc, x, y, tail, lstrlenA(tail));
    }
    SelectObject(dc, old);
    DeleteObject(font);
}

void CBarCtrl::DrawItems(HDC dc, Pane& pane) {
    HDC src = CreateCompatibleDC(dc);
    for (int k = 0; k < pane.itemCount; ++k) {
        Item& item = m_Items[pane.items[k] - 1];
        if (!item.def.flags || IsRectEmpty(&item.rect))
            continue;
        DWORD kind = item.def.kind & 0x7F;
        bool hot = item.state != 0 && !(item.def.kind & kItemNoHot);
        HBITMAP bmp = hot && item.hot ? item.hot : item.normal;
        if (kind == kItemSlider) {
            DWORD index = item.def.imageIndex;
            COLORREF colour = index + 2 < 4 ? item.def.ids[index + 2] : RGB(10, 10, 130);
            HBRUSH track = CreateSolidBrush(colour);
            FillRect(dc, &item.track, track);
            DeleteObject(track);
            int value = std::max(0, std::min(int(item.def.sliderValue), int(item.def.sliderLength)));
            if (bmp) {
                HGDIOBJ old = SelectObject(src, bmp);
                TransparentBlt(dc, item.rect.left + value, item.rect.top, item.bmpWidth, item.bmpHeight, src, 0, 0,
                               item.bmpWidth, item.bmpHeight, kBarKey);
                SelectObject(src, old);
            }
        } else if (kind == kItemEdit) {
            if (!m_Edit && m_Wnd) {
                m_Edit = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE | ES_NUMBER | ES_CENTER, item.rect.left,
                                         item.rect.top + 1, Width(item.rect), RectHeight(item.rect) - 1, m_Wnd,
                                         reinterpret_cast<HMENU>(UINT_PTR(item.def.command)), nullptr, nullptr);
                if (m_Edit)
                    SetFocus(m_Edit);
            }
        } else if (kind == kItemButton && bmp) {
            HGDIOBJ old = SelectObject(src, bmp);
            if (m_Kind == kBarSeek)
                BitBlt(dc, item.rect.left, item.rect.top, item.bmpWidth, item.bmpHeight, src, 0, 0, SRCCOPY);
            else
                TransparentBlt(dc, item.rect.left, item.rect.top, item.bmpWidth, item.bmpHeight, src, 0, 0,
                               item.bmpWidth, item.bmpHeight, kBarKey);
            SelectObject(src, old);
        }
    }
    DeleteDC(src);
}

// ---------------------------------------------------------------------------------------------
// The mouse

void CBarCtrl::ReportMove(POINT client) {
    if (!m_Main || !m_Wnd)
        return;
    POINT s = client;
    ClientToScreen(m_Wnd, &s);
    m_Main->OnMouseMove(0, MAKELPARAM(s.x, s.y));
}

void CBarCtrl::OnMouseMove(POINT p) {
    int under = ItemAt(p);
    for (int i = 0; i < m_PaneCount; ++i) {
        Pane& pane = m_Panes[i];
        for (int k = 0; k < pane.itemCount; ++k) {
            Item& item = m_Items[pane.items[k] - 1];
            bool over = pane.items[k] == under;
            if (over && item.state == 0) {
                item.state = 1;
                if ((item.def.kind & 0x7F) != kItemEdit)
                    RepaintItem(item);
            } else if (!over && item.state != 0 && !(m_Dragging && m_DragItem == pane.items[k])) {
                item.state = 0;
                if ((item.def.kind & 0x7F) != kItemEdit)
                    RepaintItem(item);
            }
        }
    }
    if (m_Dragging && m_DragItem) {
        Item& item = m_Items[m_DragItem - 1];
        int value = int(item.def.sliderValue) + (p.x - m_Last.x);
        int length = int(item.def.sliderLength);
        int x = p.x;
        if (value < 0) {
            value = 0;
            x = item.track.left;
        } else if (value > length) {
            value = length;
            x = item.track.right;
        }
        if (value != item.def.sliderValue) {
            item.def.sliderValue = value;
            RepaintItem(item);
            PostMessageA(m_Owner, WM_COMMAND, item.def.command | kBarPressBit, value);
        }
        m_Last.x = x;
    } else {
        m_Last = p;
    }
}

void CBarCtrl::OnButtonDown(POINT p) {
    int id = ItemAt(p);
    Hide();
    if (!id) {
        POINT o = p;
        MapWindowPoints(m_Wnd, m_Owner, &o, 1);
        SendMessageA(m_Owner, WM_PARENTNOTIFY, WM_LBUTTONDOWN, MAKELPARAM(o.x, o.y));
        return;
    }
    Item& item = m_Items[id - 1];
    item.state = 8;
    m_PressItem = id;
    switch (item.def.kind & 0x7F) {
    case kItemButton:
        RepaintItem(item);
        PostMessageA(m_Owner, WM_COMMAND, item.def.command | kBarPressBit, reinterpret_cast<LPARAM>(m_Wnd));
        break;
    case kItemSlider:
        m_Dragging = TRUE;
        m_DragItem = id;
        m_Last = p;
        SetCapture(m_Wnd);
        break;
    }
}

void CBarCtrl::OnButtonUp(POINT p) {
    if (m_ThumbDrag)
        m_ThumbDrag = FALSE;
    if (m_Dragging) {
        m_Dragging = FALSE;
        m_DragItem = 0;
        if (GetCapture() == m_Wnd)
            ReleaseCapture();
    }
    int id = ItemAt(p);
    int pressed = m_PressItem;
    m_PressItem = 0;
    if (!id || id != pressed)
        return;
    Item& item = m_Items[id - 1];
    item.state = 1;
    RepaintItem(item);
    if ((item.def.kind & 0x7F) == kItemButton)
        PostMessageA(m_Owner, WM_COMMAND, item.def.command, reinterpret_cast<LPARAM>(m_Wnd));
}

void CBarCtrl::ShowItemTip(const Item& item, POINT client) {
    POINT s = {client.x, client.y - m_TipLift};
    ClientToScreen(m_Wnd, &s);
    ShowText(s, item.def.tip);
}

void CBarCtrl::OnTipTimer() {
    if (!m_Wnd)
        return;
    POINT cursor;
    GetCursorPos(&cursor);
    POINT p = cursor;
    ScreenToClient(m_Wnd, &p);
    RECT c;
    GetClientRect(m_Wnd, &c);
    bool inside = PtInRect(&c, p) && WindowFromPoint(cursor) == m_Wnd;
    if (m_Kind == kBarSeek) {
        if (m_Growing && ++m_IdleTicks > 3) {
            m_Growing = FALSE;
            m_Shrinking = TRUE;
            SetTimer(m_Wnd, kTimerSeekGrow, 64, nullptr);
        }
        if (!inside) {
            Hide();
            if (m_Main)
                m_Main->HideSeekPreview();
        }
        return;
    }
    int id = inside ? ItemAt(p) : 0;
    if (!id) {
        Hide();
        return;
    }
    Item& item = m_Items[id - 1];
    if (item.state >= 8)
        return;
    if (++item.state == 3)
        ShowItemTip(item, p);
}

// List view: report (columns under a header), list, small-icon and icon modes; items with
// sub-items, item data and selected/focused/check states; mouse and keyboard selection with
// the LVN_/NM_ notifications to the parent.
#include "comctl_internal.h"

#include <algorithm>
#include <vector>

namespace wpcc {
namespace {

struct LvItem {
    std::vector<std::string> text;  // by sub-item
    bool callbackText = false;
    int image = 0;
    LPARAM param = 0;
    UINT state = 0;
    int indent = 0;
};

struct LvColumn {
    int fmt = LVCFMT_LEFT;
    int cx = 0;
    int subItem = 0;
};

struct ListView {
    std::vector<LvItem> items;
    std::vector<LvColumn> columns;
    HWND header = nullptr;
    DWORD exStyle = 0;
    HIMAGELIST small = nullptr, normal = nullptr, stateList = nullptr;
    COLORREF bk = CLR_DEFAULT, text = CLR_DEFAULT, textBk = CLR_DEFAULT;
    int top = 0;      // first visible row (report), or first visible column (list)
    int scrollX = 0;  // report: horizontal scroll in pixels
    int listColumnWidth = 0;
    int mark = -1;  // selection mark (shift-click anchor)
    // Mouse: a press waiting to become a click or a drag.
    int pressItem = -2, pressSub = 0;
    POINT pressPt{};
    bool pressRight = false;
    DWORD lastDownTime = 0;
    POINT lastDownPt{};
    bool focused = false;
    bool updatingBars = false;
};

DWORD style_of(HWND h) { return (DWORD)GetWindowLongA(h, GWL_STYLE); }
DWORD view_of(HWND h) { return style_of(h) & LVS_TYPEMASK; }

int row_height(HWND hwnd, ListView* lv) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, control_font(hwnd));
    int h = font_height(dc) + 4;
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    int cx, cy;
    if (lv->small && ImageList_GetIconSize(lv->small, &cx, &cy))
        h = std::max(h, cy + 1);
    if (view_of(hwnd) == LVS_ICON)
        h = std::max(h, 32 + font_height(GetDC(nullptr)) + 10);
    return h;
}

int small_icon_width(ListView* lv) {
    int cx, cy;
    return lv->small && ImageList_GetIconSize(lv->small, &cx, &cy) ? cx : 0;
}

int header_bottom(HWND hwnd, ListView* lv) {
    // The header's own style: it takes its room while a hidden parent keeps the list unseen.
    if (view_of(hwnd) != LVS_REPORT || !lv->header || !(GetWindowLongA(lv->header, GWL_STYLE) & WS_VISIBLE))
        return 0;
    RECT r;
    GetWindowRect(lv->header, &r);
    return r.bottom - r.top;
}

int total_width(ListView* lv) {
    int w = 0;
    for (auto& c : lv->columns)
        w += c.cx;
    return w;
}

int column_left(ListView* lv, int col) {
    int x = 0;
    for (int i = 0; i < col && i < (int)lv->columns.size(); ++i)
        x += lv->columns[i].cx;
    return x;
}

int grid_cell_width(HWND hwnd, ListView* lv) {
    if (view_of(hwnd) == LVS_LIST)
        return lv->listColumnWidth > 0 ? lv->listColumnWidth : 100;
    return view_of(hwnd) == LVS_ICON ? 75 : 120;
}

RECT client(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    return r;
}

// Rows per column (list mode) or cells per row (icon modes).
int rows_per_column(HWND hwnd, ListView* lv) {
    RECT c = client(hwnd);
    return std::max(1, (int)(c.bottom / row_height(hwnd, lv)));
}
int cells_per_row(HWND hwnd, ListView* lv) {
    RECT c = client(hwnd);
    return std::max(1, (int)(c.right / grid_cell_width(hwnd, lv)));
}

// The whole item rectangle in client coordinates.
RECT item_bounds(HWND hwnd, ListView* lv, int i) {
    int rh = row_height(hwnd, lv);
    RECT r{};
    switch (view_of(hwnd)) {
    case LVS_REPORT: {
        int y = header_bottom(hwnd, lv) + (i - lv->top) * rh;
        r = {-lv->scrollX, y, total_width(lv) - lv->scrollX, y + rh};
        break;
    }
    case LVS_LIST: {
        int rows = rows_per_column(hwnd, lv), w = grid_cell_width(hwnd, lv);
        int col = i / rows - lv->top;
        r = {col * w, (i % rows) * rh, col * w + w, (i % rows) * rh + rh};
        break;
    }
    default: {
        int per = cells_per_row(hwnd, lv), w = grid_cell_width(hwnd, lv);
        int row = i / per - lv->top;
        r = {(i % per) * w, row * rh, (i % per) * w + w, row * rh + rh};
        break;
    }
    }
    return r;
}

bool has_state_icons(ListView* lv) { return (lv->exStyle & LVS_EX_CHECKBOXES) || lv->stateList; }

// Parts of an item: the check box (state icon), the icon and the label of column 0.
void item_parts(HWND hwnd, ListView* lv, int i, RECT* state, RECT* icon, RECT* label) {
    RECT b = item_bounds(hwnd, lv, i);
    int right = view_of(hwnd) == LVS_REPORT && !lv->columns.empty() ? b.left + lv->columns[0].cx : b.right;
    int x = b.left + 2;
    int rh = b.bottom - b.top;
    RECT s{x, b.top, x, b.bottom};
    if (has_state_icons(lv)) {
        s.right = x + 16;
        x += 18;
    }
    int iw = small_icon_width(lv);
    RECT ic{x, b.top, x + iw, b.bottom};
    x += iw ? iw + 2 : 0;
    RECT lab{x, b.top, std::max(x, right), b.top + rh};
    if (state)
        *state = s;
    if (icon)
        *icon = ic;
    if (label)
        *label = lab;
}

std::string item_text(HWND hwnd, ListView* lv, int i, int sub) {
    LvItem& it = lv->items[i];
    if (sub == 0 && it.callbackText) {
        NMLVDISPINFOA di{};
        char buf[260] = {0};
        di.item.mask = LVIF_TEXT;
        di.item.iItem = i;
        di.item.iSubItem = sub;
        di.item.pszText = buf;
        di.item.cchTextMax = sizeof buf;
        di.item.lParam = it.param;
        send_notify(hwnd, LVN_GETDISPINFOA, &di.hdr);
        if (di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACKA) {
            buf[sizeof buf - 1] = 0;
            return di.item.pszText == buf ? std::string(buf) : std::string(di.item.pszText);
        }
        return std::string();
    }
    return sub < (int)it.text.size() ? it.text[sub] : std::string();
}

void invalidate_item(HWND hwnd, ListView* lv, int i) {
    RECT r = item_bounds(hwnd, lv, i);
    r.right = std::max(r.right, client(hwnd).right);
    InvalidateRect(hwnd, &r, TRUE);
}

LRESULT notify_lv(HWND hwnd, UINT code, int item, int sub, UINT newState, UINT oldState, UINT changed,
                  POINT pt = POINT{-1, -1}) {
    NMLISTVIEW nm{};
    nm.iItem = item;
    nm.iSubItem = sub;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = changed;
    nm.ptAction = pt;
    ListView* lv = state_of<ListView>(hwnd);
    if (lv && item >= 0 && item < (int)lv->items.size())
        nm.lParam = lv->items[item].param;
    return send_notify(hwnd, code, &nm.hdr);
}

// Changes one item's state with LVN_ITEMCHANGING / LVN_ITEMCHANGED, keeping the single
// selection and the single focus.
bool set_item_state(HWND hwnd, ListView* lv, int i, UINT state, UINT mask) {
    if (i < 0 || i >= (int)lv->items.size())
        return false;
    UINT old = lv->items[i].state;
    UINT now = (old & ~mask) | (state & mask);
    if (now == old)
        return true;
    if (notify_lv(hwnd, LVN_ITEMCHANGING, i, 0, now, old, LVIF_STATE))
        return false;  // the parent refused
    if ((now & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (style_of(hwnd) & LVS_SINGLESEL))
        for (int k = 0; k < (int)lv->items.size(); ++k)
            if (k != i && (lv->items[k].state & LVIS_SELECTED))
                set_item_state(hwnd, lv, k, 0, LVIS_SELECTED);
    if ((now & LVIS_FOCUSED) && !(old & LVIS_FOCUSED))
        for (int k = 0; k < (int)lv->items.size(); ++k)
            if (k != i && (lv->items[k].state & LVIS_FOCUSED))
                set_item_state(hwnd, lv, k, 0, LVIS_FOCUSED);
    if (i >= (int)lv->items.size())
        return false;  // the parent deleted it meanwhile
    lv->items[i].state = now;
    invalidate_item(hwnd, lv, i);
    notify_lv(hwnd, LVN_ITEMCHANGED, i, 0, now, old, LVIF_STATE);
    return true;
}

void select_only(HWND hwnd, ListView* lv, int i) {
    for (int k = 0; k < (int)lv->items.size(); ++k)
        if (k != i && (lv->items[k].state & LVIS_SELECTED))
            set_item_state(hwnd, lv, k, 0, LVIS_SELECTED);
    if (i >= 0)
        set_item_state(hwnd, lv, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

int hit_test(HWND hwnd, ListView* lv, POINT pt, UINT* flags, int* sub) {
    *flags = LVHT_NOWHERE;
    if (sub)
        *sub = 0;
    RECT c = client(hwnd);
    if (pt.y < header_bottom(hwnd, lv)) {
        *flags = LVHT_ABOVE;
        return -1;
    }
    if (pt.y >= c.bottom)
        *flags = LVHT_BELOW;
    for (int i = 0; i < (int)lv->items.size(); ++i) {
        RECT b = item_bounds(hwnd, lv, i);
        if (!PtInRect(&b, pt))
            continue;
        RECT s, ic, lab;
        item_parts(hwnd, lv, i, &s, &ic, &lab);
        if (sub && view_of(hwnd) == LVS_REPORT)
            for (int col = 0, x = b.left; col < (int)lv->columns.size(); x += lv->columns[col].cx, ++col)
                if (pt.x >= x && pt.x < x + lv->columns[col].cx)
                    *sub = lv->columns[col].subItem;
        if (PtInRect(&s, pt))
            *flags = LVHT_ONITEMSTATEICON;
        else if (PtInRect(&ic, pt))
            *flags = LVHT_ONITEMICON;
        else if (PtInRect(&lab, pt) || (lv->exStyle & LVS_EX_FULLROWSELECT) || view_of(hwnd) != LVS_REPORT)
            *flags = LVHT_ONITEMLABEL;
        else
            continue;  // report view: right of column 0 without full-row selection is nowhere
        return i;
    }
    return -1;
}

void layout_header(HWND hwnd, ListView* lv) {
    if (!lv->header)
        return;
    bool show = view_of(hwnd) == LVS_REPORT && !(style_of(hwnd) & LVS_NOCOLUMNHEADER);
    RECT c = client(hwnd);
    WINDOWPOS wp{};
    HDLAYOUT l{&c, &wp};
    SendMessageA(lv->header, HDM_LAYOUT, 0, (LPARAM)&l);
    SetWindowPos(lv->header, nullptr, -lv->scrollX, 0, std::max((int)wp.cx + lv->scrollX, total_width(lv)), wp.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

int count_per_page(HWND hwnd, ListView* lv) {
    RECT c = client(hwnd);
    int rh = row_height(hwnd, lv);
    switch (view_of(hwnd)) {
    case LVS_REPORT: return std::max(0, (int)(c.bottom - header_bottom(hwnd, lv)) / rh);
    case LVS_LIST: return rows_per_column(hwnd, lv) * std::max(1, (int)(c.right / grid_cell_width(hwnd, lv)));
    default: return (int)lv->items.size();
    }
}

void clamp_top(HWND hwnd, ListView* lv) {
    int n = (int)lv->items.size();
    int maxTop;
    if (view_of(hwnd) == LVS_REPORT)
        maxTop = std::max(0, n - std::max(1, count_per_page(hwnd, lv)));
    else if (view_of(hwnd) == LVS_LIST) {
        int rows = rows_per_column(hwnd, lv);
        int cols = (n + rows - 1) / rows, visible = std::max(1, (int)(client(hwnd).right / grid_cell_width(hwnd, lv)));
        maxTop = std::max(0, cols - visible);
    } else
        maxTop = std::max(0, (n + cells_per_row(hwnd, lv) - 1) / cells_per_row(hwnd, lv) - 1);
    lv->top = std::max(0, std::min(lv->top, maxTop));
}

// The window's own scroll bars follow what is out of view; they go when everything shows.
void update_scrollbars(HWND hwnd, ListView* lv) {
    if (lv->updatingBars || (style_of(hwnd) & LVS_NOSCROLL))
        return;
    lv->updatingBars = true;  // showing a bar resizes the client area, which comes back here
    auto set = [&](int bar, int count, int page, int pos) {
        bool need = count > page && page > 0;
        ShowScrollBar(hwnd, bar, need);
        if (!need)
            return;
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = 0;
        si.nMax = count - 1;
        si.nPage = (UINT)page;
        si.nPos = pos;
        SetScrollInfo(hwnd, bar, &si, TRUE);
    };
    RECT c = client(hwnd);
    int n = (int)lv->items.size();
    switch (view_of(hwnd)) {
    case LVS_REPORT:
        set(SB_VERT, n, count_per_page(hwnd, lv), lv->top);
        set(SB_HORZ, total_width(lv), (int)c.right, lv->scrollX);
        break;
    case LVS_LIST: {
        int rows = rows_per_column(hwnd, lv);
        int cols = (n + rows - 1) / rows;
        set(SB_HORZ, cols, std::max(1, (int)(c.right / grid_cell_width(hwnd, lv))), lv->top);
        ShowScrollBar(hwnd, SB_VERT, FALSE);
        break;
    }
    default: {
        int per = cells_per_row(hwnd, lv);
        int rowsTotal = (n + per - 1) / per;
        set(SB_VERT, rowsTotal, std::max(1, (int)(c.bottom / row_height(hwnd, lv))), lv->top);
        break;
    }
    }
    lv->updatingBars = false;
}

void ensure_visible(HWND hwnd, ListView* lv, int i) {
    if (i < 0 || i >= (int)lv->items.size())
        return;
    if (view_of(hwnd) == LVS_REPORT) {
        // The page is what shows beside the bars the content needs now, painted or not.
        update_scrollbars(hwnd, lv);
        int page = std::max(1, count_per_page(hwnd, lv));
        if (i < lv->top)
            lv->top = i;
        else if (i >= lv->top + page)
            lv->top = i - page + 1;
    } else if (view_of(hwnd) == LVS_LIST) {
        int rows = rows_per_column(hwnd, lv), col = i / rows;
        int visible = std::max(1, (int)(client(hwnd).right / grid_cell_width(hwnd, lv)));
        if (col < lv->top)
            lv->top = col;
        else if (col >= lv->top + visible)
            lv->top = col - visible + 1;
    } else {
        int row = i / cells_per_row(hwnd, lv);
        if (row < lv->top)
            lv->top = row;
    }
    clamp_top(hwnd, lv);
    layout_header(hwnd, lv);
    InvalidateRect(hwnd, nullptr, TRUE);
}

COLORREF colour(COLORREF c, int sys) { return c == CLR_DEFAULT ? GetSysColor(sys) : c; }

void draw_check(HDC dc, RECT s, bool checked) {
    int cy = (s.top + s.bottom) / 2;
    RECT box{s.left + 2, cy - 6, s.left + 15, cy + 7};
    fill_rgb(dc, box, RGB(255, 255, 255));
    frame_rgb(dc, box, RGB(0, 0, 0));
    if (checked)
        for (int k = 0; k < 3; ++k) {
            line_rgb(dc, box.left + 3, cy - 1 + k, box.left + 5, cy + 1 + k, RGB(0, 0, 0));
            line_rgb(dc, box.left + 5, cy + 1 + k, box.left + 10, cy - 4 + k, RGB(0, 0, 0));
        }
}

void paint(HWND hwnd, ListView* lv, HDC dc) {
    RECT c = client(hwnd);
    COLORREF bk = colour(lv->bk, COLOR_WINDOW);
    fill_rgb(dc, c, bk);
    HGDIOBJ oldFont = SelectObject(dc, control_font(hwnd));
    DWORD style = style_of(hwnd);
    bool report = view_of(hwnd) == LVS_REPORT;
    bool showSel = lv->focused || (style & LVS_SHOWSELALWAYS);
    int hb = header_bottom(hwnd, lv);
    for (int i = 0; i < (int)lv->items.size(); ++i) {
        RECT b = item_bounds(hwnd, lv, i);
        if (b.bottom <= hb || b.top >= c.bottom || b.right <= 0 || b.left >= c.right)
            continue;
        const LvItem& it = lv->items[i];
        RECT s, ic, lab;
        item_parts(hwnd, lv, i, &s, &ic, &lab);
        bool sel = (it.state & LVIS_SELECTED) && showSel;
        COLORREF fg = colour(lv->text, COLOR_WINDOWTEXT);
        if (sel) {
            RECT hl = (report && (lv->exStyle & LVS_EX_FULLROWSELECT)) ? RECT{lab.left, b.top, b.right, b.bottom} : lab;
            if (!report || !(lv->exStyle & LVS_EX_FULLROWSELECT)) {
                int w = text_width(dc, item_text(hwnd, lv, i, 0)) + 6;
                if (!report)
                    hl.right = std::min(hl.right, hl.left + w);
            }
            fill_sys(dc, hl, lv->focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
            fg = lv->focused ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT);
        } else if (lv->textBk != CLR_DEFAULT && lv->textBk != CLR_NONE) {
            fill_rgb(dc, lab, lv->textBk);
        }
        // A report view's first column shows its check box, icon and label within its width.
        int saved = report ? SaveDC(dc) : 0;
        if (report && !lv->columns.empty())
            IntersectClipRect(dc, b.left, b.top, b.left + lv->columns[0].cx, b.bottom);
        if (lv->exStyle & LVS_EX_CHECKBOXES)
            draw_check(dc, s, ((it.state & LVIS_STATEIMAGEMASK) >> 12) == 2);
        if (lv->small && ic.right > ic.left)
            ImageList_Draw(lv->small, it.image, dc, ic.left, (ic.top + ic.bottom) / 2 - 8, ILD_TRANSPARENT);
        RECT t{lab.left + 2, lab.top, lab.right - 2, lab.bottom};
        draw_text(dc, item_text(hwnd, lv, i, 0), t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, fg);
        if (saved)
            RestoreDC(dc, saved);
        if (report)
            for (size_t col = 1; col < lv->columns.size(); ++col) {
                int x = b.left + column_left(lv, (int)col);
                RECT st{x + 6, b.top, x + lv->columns[col].cx - 6, b.bottom};
                UINT align = (lv->columns[col].fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT    ? DT_RIGHT
                             : (lv->columns[col].fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER ? DT_CENTER
                                                                                            : DT_LEFT;
                COLORREF sfg = sel && (lv->exStyle & LVS_EX_FULLROWSELECT) ? fg : colour(lv->text, COLOR_WINDOWTEXT);
                draw_text(dc, item_text(hwnd, lv, i, lv->columns[col].subItem), st,
                          align | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, sfg);
            }
        if (lv->focused && (it.state & LVIS_FOCUSED)) {
            RECT f = (report && (lv->exStyle & LVS_EX_FULLROWSELECT)) ? RECT{lab.left, b.top, b.right, b.bottom} : lab;
            DrawFocusRect(dc, &f);
        }
    }
    if (report && (lv->exStyle & LVS_EX_GRIDLINES)) {
        COLORREF g = GetSysColor(COLOR_BTNFACE);
        int rh = row_height(hwnd, lv);
        for (int y = hb + rh - 1; y < c.bottom; y += rh)
            line_rgb(dc, 0, y, c.right, y, g);
        for (size_t col = 0, x = -lv->scrollX; col < lv->columns.size(); ++col) {
            x += lv->columns[col].cx;
            line_rgb(dc, (int)x - 1, hb, (int)x - 1, c.bottom, g);
        }
    }
    SelectObject(dc, oldFont);
}

void get_item(HWND hwnd, ListView* lv, LVITEMA* out) {
    LvItem& it = lv->items[out->iItem];
    if (out->mask & LVIF_TEXT) {
        if (out->iSubItem == 0 && it.callbackText)
            out->pszText = LPSTR_TEXTCALLBACKA;
        else
            copy_text(item_text(hwnd, lv, out->iItem, out->iSubItem), out->pszText, out->cchTextMax);
    }
    if (out->iSubItem)
        return;
    if (out->mask & LVIF_IMAGE)
        out->iImage = it.image;
    if (out->mask & LVIF_PARAM)
        out->lParam = it.param;
    if (out->mask & LVIF_STATE)
        out->state = it.state & out->stateMask;
    if (out->mask & LVIF_INDENT)
        out->iIndent = it.indent;
}

bool set_item(HWND hwnd, ListView* lv, const LVITEMA* in) {
    if (!in || in->iItem < 0 || in->iItem >= (int)lv->items.size() || in->iSubItem < 0 || in->iSubItem > 255)
        return false;
    LvItem& it = lv->items[in->iItem];
    if (in->mask & LVIF_TEXT) {
        if (in->iSubItem == 0)
            it.callbackText = in->pszText == LPSTR_TEXTCALLBACKA;
        if ((int)it.text.size() <= in->iSubItem)
            it.text.resize(in->iSubItem + 1);
        it.text[in->iSubItem] = text_from(in->pszText);
    }
    if (in->iSubItem == 0) {
        if (in->mask & LVIF_IMAGE)
            it.image = in->iImage;
        if (in->mask & LVIF_PARAM)
            it.param = in->lParam;
        if (in->mask & LVIF_INDENT)
            it.indent = in->iIndent;
    }
    invalidate_item(hwnd, lv, in->iItem);
    if ((in->mask & LVIF_STATE) && in->iSubItem == 0)
        set_item_state(hwnd, lv, in->iItem, in->state, in->stateMask);
    return true;
}

int insert_item(HWND hwnd, ListView* lv, const LVITEMA* in) {
    if (!in || in->iSubItem != 0 || in->iItem < 0)
        return -1;
    LvItem it;
    it.text.resize(1);
    if (in->mask & LVIF_TEXT) {
        it.callbackText = in->pszText == LPSTR_TEXTCALLBACKA;
        it.text[0] = text_from(in->pszText);
    }
    if (in->mask & LVIF_IMAGE)
        it.image = in->iImage;
    if (in->mask & LVIF_PARAM)
        it.param = in->lParam;
    if (in->mask & LVIF_INDENT)
        it.indent = in->iIndent;
    if (lv->exStyle & LVS_EX_CHECKBOXES)
        it.state = INDEXTOSTATEIMAGEMASK(1);
    int at = std::min(in->iItem, (int)lv->items.size());
    DWORD style = style_of(hwnd);
    if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        at = 0;
        while (at < (int)lv->items.size()) {
            int cmp = lstrcmpiA(lv->items[at].text[0].c_str(), it.text[0].c_str());
            if ((style & LVS_SORTASCENDING) ? cmp > 0 : cmp < 0)
                break;
            ++at;
        }
    }
    lv->items.insert(lv->items.begin() + at, std::move(it));
    if (lv->mark >= at)
        ++lv->mark;
    notify_lv(hwnd, LVN_INSERTITEM, at, 0, 0, 0, 0);
    if ((in->mask & LVIF_STATE) && at < (int)lv->items.size())
        set_item_state(hwnd, lv, at, in->state, in->stateMask);
    InvalidateRect(hwnd, nullptr, TRUE);
    return at;
}

bool delete_item(HWND hwnd, ListView* lv, int i) {
    if (i < 0 || i >= (int)lv->items.size())
        return false;
    notify_lv(hwnd, LVN_DELETEITEM, i, 0, 0, 0, 0);
    if (i >= (int)lv->items.size())
        return false;
    lv->items.erase(lv->items.begin() + i);
    if (lv->mark == i)
        lv->mark = -1;
    else if (lv->mark > i)
        --lv->mark;
    clamp_top(hwnd, lv);
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

int next_item(HWND hwnd, ListView* lv, int start, UINT flags) {
    UINT want = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
    auto matches = [&](int i) { return (lv->items[i].state & want) == want; };
    int n = (int)lv->items.size();
    int step = 1;
    if (flags & LVNI_ABOVE)
        step = -1;
    else if (flags & (LVNI_TOLEFT | LVNI_TORIGHT)) {
        int stride = view_of(hwnd) == LVS_LIST     ? rows_per_column(hwnd, lv)
                     : view_of(hwnd) == LVS_REPORT ? 0
                                                   : cells_per_row(hwnd, lv);
        if (!stride)
            return -1;
        step = (flags & LVNI_TOLEFT) ? -stride : stride;
    }
    if (start < 0 && step < 0)
        return -1;
    for (int i = start < 0 ? 0 : start + step; i >= 0 && i < n; i += step)
        if (matches(i))
            return i;
    return -1;
}

UINT key_flags() {
    UINT f = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        f |= LVKF_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0)
        f |= LVKF_CONTROL;
    if (GetKeyState(VK_MENU) < 0)
        f |= LVKF_ALT;
    return f;
}

void send_activate(HWND hwnd, ListView* lv, UINT code, int item, int sub, POINT pt) {
    NMITEMACTIVATE nm{};
    nm.iItem = item;
    nm.iSubItem = sub;
    nm.ptAction = pt;
    if (item >= 0 && item < (int)lv->items.size())
        nm.lParam = lv->items[item].param;
    nm.uKeyFlags = key_flags();
    send_notify(hwnd, code, &nm.hdr);
}

void toggle_check(HWND hwnd, ListView* lv, int i) {
    UINT img = (lv->items[i].state & LVIS_STATEIMAGEMASK) >> 12;
    set_item_state(hwnd, lv, i, INDEXTOSTATEIMAGEMASK(img == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

void click_select(HWND hwnd, ListView* lv, int i, WPARAM keys) {
    bool single = (style_of(hwnd) & LVS_SINGLESEL) != 0;
    if (i < 0) {
        if (!(keys & (MK_CONTROL | MK_SHIFT)))
            select_only(hwnd, lv, -1);
        return;
    }
    if (!single && (keys & MK_CONTROL)) {
        set_item_state(hwnd, lv, i, (lv->items[i].state & LVIS_SELECTED) ? LVIS_FOCUSED : LVIS_SELECTED | LVIS_FOCUSED,
                       LVIS_SELECTED | LVIS_FOCUSED);
        lv->mark = i;
    } else if (!single && (keys & MK_SHIFT) && lv->mark >= 0) {
        int a = std::min(lv->mark, i), b = std::max(lv->mark, i);
        for (int k = 0; k < (int)lv->items.size(); ++k)
            set_item_state(hwnd, lv, k, (k >= a && k <= b) ? LVIS_SELECTED : 0, LVIS_SELECTED);
        set_item_state(hwnd, lv, i, LVIS_FOCUSED, LVIS_FOCUSED);
    } else {
        select_only(hwnd, lv, i);
        lv->mark = i;
    }
}

void key_down(HWND hwnd, ListView* lv, WPARAM vk) {
    NMLVKEYDOWN kd{};
    kd.wVKey = (WORD)vk;
    send_notify(hwnd, LVN_KEYDOWN, &kd.hdr);
    lv = state_of<ListView>(hwnd);
    if (!lv || lv->items.empty())
        return;
    int n = (int)lv->items.size();
    int cur = next_item(hwnd, lv, -1, LVNI_FOCUSED);
    int page = std::max(1, count_per_page(hwnd, lv));
    int rows = view_of(hwnd) == LVS_LIST ? rows_per_column(hwnd, lv) : 1;
    int to = -1;
    switch (vk) {
    case VK_UP: to = cur < 0 ? 0 : std::max(0, cur - 1); break;
    case VK_DOWN: to = cur < 0 ? 0 : std::min(n - 1, cur + 1); break;
    case VK_LEFT: to = cur < 0 ? 0 : std::max(0, cur - rows); break;
    case VK_RIGHT: to = cur < 0 ? 0 : std::min(n - 1, cur + rows); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    case VK_PRIOR: to = std::max(0, (cur < 0 ? 0 : cur) - page); break;
    case VK_NEXT: to = std::min(n - 1, (cur < 0 ? 0 : cur) + page); break;
    case VK_SPACE:
        if (cur >= 0 && (lv->exStyle & LVS_EX_CHECKBOXES))
            toggle_check(hwnd, lv, cur);
        return;
    case VK_RETURN: notify_code(hwnd, NM_RETURN); return;
    default: return;
    }
    if (vk == VK_LEFT || vk == VK_RIGHT)
        if (view_of(hwnd) == LVS_REPORT)
            return;
    select_only(hwnd, lv, to);
    lv->mark = to;
    ensure_visible(hwnd, lv, to);
}

void create_header(HWND hwnd, ListView* lv) {
    DWORD hs = WS_CHILD | HDS_HORZ | ((style_of(hwnd) & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS);
    lv->header = CreateWindowExA(0, WC_HEADERA, "", hs, 0, 0, 0, 0, hwnd, nullptr,
                                 (HINSTANCE)GetWindowLongA(hwnd, GWL_HINSTANCE), nullptr);
    SendMessageA(lv->header, WM_SETFONT, (WPARAM)control_font(hwnd), 0);
    layout_header(hwnd, lv);
}

LRESULT on_header_notify(HWND hwnd, ListView* lv, NMHEADERA* nm) {
    switch (nm->hdr.code) {
    case HDN_ITEMCLICKA:
        if (nm->iItem >= 0 && nm->iItem < (int)lv->columns.size())
            notify_lv(hwnd, LVN_COLUMNCLICK, -1, lv->columns[nm->iItem].subItem, 0, 0, 0);
        return 0;
    case HDN_TRACKA:
    case HDN_ENDTRACKA:
    case HDN_ITEMCHANGEDA:
        if (nm->iItem >= 0 && nm->iItem < (int)lv->columns.size() && nm->pitem && (nm->pitem->mask & HDI_WIDTH)) {
            lv->columns[nm->iItem].cx = nm->pitem->cxy;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        // The parent sees the header's notifications as well, as on Windows.
        return SendMessageA(GetParent(hwnd), WM_NOTIFY, nm->hdr.idFrom, (LPARAM)nm);
    default: return SendMessageA(GetParent(hwnd), WM_NOTIFY, nm->hdr.idFrom, (LPARAM)nm);
    }
}

int column_of_sub(ListView* lv, int col) { return (col >= 0 && col < (int)lv->columns.size()) ? col : -1; }

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    ListView* lv = state_of<ListView>(hwnd);
    switch (msg) {
    case WM_NCCREATE: set_state(hwnd, new ListView); return DefWindowProcA(hwnd, msg, wp, lp);
    case WM_NCDESTROY:
        delete lv;
        set_state(hwnd, nullptr);
        return DefWindowProcA(hwnd, msg, wp, lp);
    }
    if (!lv)
        return DefWindowProcA(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_CREATE: create_header(hwnd, lv); return 0;
    case WM_DESTROY:
        if (!(style_of(hwnd) & LVS_SHAREIMAGELISTS)) {
            ImageList_Destroy(lv->small);
            ImageList_Destroy(lv->normal);
            ImageList_Destroy(lv->stateList);
            lv->small = lv->normal = lv->stateList = nullptr;
        }
        return 0;
    case WM_SIZE:
    case WM_STYLECHANGED:
        layout_header(hwnd, lv);
        clamp_top(hwnd, lv);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_SETFONT:
        DefWindowProcA(hwnd, msg, wp, lp);
        if (lv->header)
            SendMessageA(lv->header, WM_SETFONT, wp, lp);
        layout_header(hwnd, lv);
        if (LOWORD(lp))
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
        lv->focused = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        notify_code(hwnd, NM_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        lv->focused = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        notify_code(hwnd, NM_KILLFOCUS);
        return 0;
    case WM_NOTIFY: {
        auto* nm = (NMHDR*)lp;
        if (nm && nm->hwndFrom == lv->header)
            return on_header_notify(hwnd, lv, (NMHEADERA*)lp);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        UINT flags;
        int sub;
        int i = hit_test(hwnd, lv, pt, &flags, &sub);
        DWORD now = (DWORD)GetMessageTime();
        bool dbl = msg == WM_LBUTTONDBLCLK ||
                   (msg == WM_LBUTTONDOWN && lv->lastDownTime && now - lv->lastDownTime <= GetDoubleClickTime() &&
                    std::abs(pt.x - lv->lastDownPt.x) <= 4 && std::abs(pt.y - lv->lastDownPt.y) <= 4);
        lv->lastDownTime = dbl || msg != WM_LBUTTONDOWN ? 0 : now;
        lv->lastDownPt = pt;
        if (msg == WM_RBUTTONDOWN) {
            if (i < 0 || !(lv->items[i].state & LVIS_SELECTED))
                click_select(hwnd, lv, i, 0);
        } else if (i >= 0 && flags == LVHT_ONITEMSTATEICON && (lv->exStyle & LVS_EX_CHECKBOXES)) {
            toggle_check(hwnd, lv, i);
        } else {
            click_select(hwnd, lv, i, wp);
        }
        if (dbl) {
            send_activate(hwnd, lv, NM_DBLCLK, i, sub, pt);
            lv->pressItem = -2;
            return 0;
        }
        lv->pressItem = i;
        lv->pressSub = sub;
        lv->pressPt = pt;
        lv->pressRight = msg == WM_RBUTTONDOWN;
        SetCapture(hwnd);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (lv->pressItem >= 0 && GetCapture() == hwnd) {
            int dx = GET_X_LPARAM(lp) - lv->pressPt.x, dy = GET_Y_LPARAM(lp) - lv->pressPt.y;
            int lim = std::max(2, GetSystemMetrics(SM_CXDRAG));
            if (std::abs(dx) > lim || std::abs(dy) > lim) {
                int item = lv->pressItem;
                bool right = lv->pressRight;
                lv->pressItem = -2;
                ReleaseCapture();
                notify_lv(hwnd, right ? LVN_BEGINRDRAG : LVN_BEGINDRAG, item, 0, 0, 0, 0, lv->pressPt);
            }
        }
        return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        if (lv->pressItem != -2) {
            int item = lv->pressItem, sub = lv->pressSub;
            bool right = lv->pressRight;
            POINT pt = lv->pressPt;
            lv->pressItem = -2;
            if (GetCapture() == hwnd)
                ReleaseCapture();
            if (right == (msg == WM_RBUTTONUP))
                send_activate(hwnd, lv, right ? NM_RCLICK : NM_CLICK, item, sub, pt);
        }
        return 0;
    case WM_CAPTURECHANGED:
        if ((HWND)lp != hwnd)
            lv->pressItem = -2;
        return 0;
    case WM_KEYDOWN: key_down(hwnd, lv, wp); return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_MOUSEWHEEL: {
        int page = std::max(1, count_per_page(hwnd, lv));
        int delta = 0;
        if (msg == WM_MOUSEWHEEL)
            delta = -(short)HIWORD(wp) / 40;
        else
            switch (LOWORD(wp)) {
            case SB_LINEUP: delta = -1; break;
            case SB_LINEDOWN: delta = 1; break;
            case SB_PAGEUP: delta = -page; break;
            case SB_PAGEDOWN: delta = page; break;
            case SB_TOP: delta = -lv->top; break;
            case SB_BOTTOM: delta = (int)lv->items.size(); break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK: delta = (short)HIWORD(wp) - lv->top; break;
            }
        if (msg == WM_HSCROLL && view_of(hwnd) == LVS_REPORT) {
            int w = (int)client(hwnd).right, x = lv->scrollX;
            switch (LOWORD(wp)) {
            case SB_LINEUP: x -= 20; break;
            case SB_LINEDOWN: x += 20; break;
            case SB_PAGEUP: x -= w; break;
            case SB_PAGEDOWN: x += w; break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK: x = (short)HIWORD(wp); break;
            }
            lv->scrollX = std::max(0, std::min(x, std::max(0, total_width(lv) - w)));
            layout_header(hwnd, lv);
        } else {
            lv->top += delta;
            clamp_top(hwnd, lv);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        update_scrollbars(hwnd, lv);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        paint(hwnd, lv, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_PRINTCLIENT: paint(hwnd, lv, (HDC)wp); return 0;

    // ---- messages of the list view ----
    case LVM_GETBKCOLOR: return colour(lv->bk, COLOR_WINDOW);
    case LVM_SETBKCOLOR:
        lv->bk = (COLORREF)lp;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETTEXTCOLOR: return colour(lv->text, COLOR_WINDOWTEXT);
    case LVM_SETTEXTCOLOR:
        lv->text = (COLORREF)lp;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETTEXTBKCOLOR: return colour(lv->textBk, COLOR_WINDOW);
    case LVM_SETTEXTBKCOLOR:
        lv->textBk = (COLORREF)lp;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETIMAGELIST:
        return (LRESULT)(wp == LVSIL_SMALL    ? lv->small
                         : wp == LVSIL_NORMAL ? lv->normal
                         : wp == LVSIL_STATE  ? lv->stateList
                                              : nullptr);
    case LVM_SETIMAGELIST: {
        HIMAGELIST* slot = wp == LVSIL_SMALL    ? &lv->small
                           : wp == LVSIL_NORMAL ? &lv->normal
                           : wp == LVSIL_STATE  ? &lv->stateList
                                                : nullptr;
        if (!slot)
            return 0;
        HIMAGELIST old = *slot;
        *slot = (HIMAGELIST)lp;
        InvalidateRect(hwnd, nullptr, TRUE);
        return (LRESULT)old;
    }
    case LVM_GETITEMCOUNT: return (LRESULT)lv->items.size();
    case LVM_SETITEMCOUNT:
        if ((int)wp >= 0)
            lv->items.reserve(std::min<size_t>(wp, 100000));
        return TRUE;
    case LVM_GETITEMA: {
        auto* it = (LVITEMA*)lp;
        if (!it || it->iItem < 0 || it->iItem >= (int)lv->items.size() || it->iSubItem < 0)
            return FALSE;
        get_item(hwnd, lv, it);
        return TRUE;
    }
    case LVM_SETITEMA: return set_item(hwnd, lv, (const LVITEMA*)lp);
    case LVM_INSERTITEMA: return insert_item(hwnd, lv, (const LVITEMA*)lp);
    case LVM_DELETEITEM: return delete_item(hwnd, lv, (int)wp);
    case LVM_DELETEALLITEMS: {
        if (lv->items.empty())
            return TRUE;
        bool quiet = notify_lv(hwnd, LVN_DELETEALLITEMS, -1, 0, 0, 0, 0) != 0;
        lv = state_of<ListView>(hwnd);
        if (!lv)
            return FALSE;
        if (!quiet)
            for (int i = 0; i < (int)lv->items.size(); ++i)
                notify_lv(hwnd, LVN_DELETEITEM, i, 0, 0, 0, 0);
        lv->items.clear();
        lv->top = 0;
        lv->mark = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETNEXTITEM: return next_item(hwnd, lv, (int)wp, LOWORD(lp));
    case LVM_FINDITEMA: {
        auto* fi = (const LVFINDINFOA*)lp;
        if (!fi)
            return -1;
        int n = (int)lv->items.size();
        int start = (int)wp + 1;
        for (int k = 0; k < n; ++k) {
            int i = start + k;
            if (i >= n) {
                if (!(fi->flags & LVFI_WRAP))
                    break;
                i -= n;
            }
            if (i < 0)
                continue;
            if ((fi->flags & LVFI_PARAM) && lv->items[i].param != fi->lParam)
                continue;
            if (fi->flags & (LVFI_STRING | LVFI_PARTIAL)) {
                std::string t = item_text(hwnd, lv, i, 0), want = fi->psz ? fi->psz : "";
                if (fi->flags & LVFI_PARTIAL) {
                    if (t.size() < want.size() || lstrcmpiA(t.substr(0, want.size()).c_str(), want.c_str()) != 0)
                        continue;
                } else if (lstrcmpiA(t.c_str(), want.c_str()) != 0)
                    continue;
            }
            return i;
        }
        return -1;
    }
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
        auto* r = (RECT*)lp;
        int i = (int)wp;
        if (!r || i < 0 || i >= (int)lv->items.size())
            return FALSE;
        int code = r->left, sub = msg == LVM_GETSUBITEMRECT ? r->top : 0;
        RECT b = item_bounds(hwnd, lv, i), s, ic, lab;
        item_parts(hwnd, lv, i, &s, &ic, &lab);
        if (sub > 0) {
            int col = -1;
            for (size_t k = 0; k < lv->columns.size(); ++k)
                if (lv->columns[k].subItem == sub)
                    col = (int)k;
            if (col < 0 || view_of(hwnd) != LVS_REPORT)
                return FALSE;
            int x = b.left + column_left(lv, col);
            *r = {x, b.top, x + lv->columns[col].cx, b.bottom};
            return TRUE;
        }
        switch (code) {
        case LVIR_ICON: *r = ic; break;
        case LVIR_LABEL: *r = lab; break;
        case LVIR_SELECTBOUNDS: *r = {ic.left, b.top, lab.right, b.bottom}; break;
        default: *r = b; break;
        }
        return TRUE;
    }
    case LVM_GETITEMPOSITION: {
        auto* p = (POINT*)lp;
        if (!p || (int)wp < 0 || (int)wp >= (int)lv->items.size())
            return FALSE;
        RECT b = item_bounds(hwnd, lv, (int)wp);
        p->x = b.left;
        p->y = b.top;
        return TRUE;
    }
    case LVM_GETSTRINGWIDTHA: {
        if (!lp)
            return 0;
        HDC dc = GetDC(hwnd);
        HGDIOBJ old = SelectObject(dc, control_font(hwnd));
        int w = text_width(dc, (LPCSTR)lp);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        return w;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
        auto* ht = (LVHITTESTINFO*)lp;
        if (!ht)
            return -1;
        int sub = 0;
        ht->iItem = hit_test(hwnd, lv, ht->pt, &ht->flags, &sub);
        if (msg == LVM_SUBITEMHITTEST)
            ht->iSubItem = ht->iItem >= 0 ? sub : 0;
        return ht->iItem;
    }
    case LVM_ENSUREVISIBLE: ensure_visible(hwnd, lv, (int)wp); return (int)wp >= 0 && (int)wp < (int)lv->items.size();
    case LVM_SCROLL: {
        int dx = (int)wp, dy = (int)lp;
        if (view_of(hwnd) == LVS_REPORT) {
            int rh = row_height(hwnd, lv);
            lv->top += dy >= 0 ? (dy + rh - 1) / rh : -((-dy + rh - 1) / rh);
            lv->scrollX =
                std::max(0, std::min(lv->scrollX + dx, std::max(0, total_width(lv) - (int)client(hwnd).right)));
        } else if (view_of(hwnd) == LVS_LIST) {
            int w = grid_cell_width(hwnd, lv);
            lv->top += dx >= 0 ? (dx + w - 1) / w : -((-dx + w - 1) / w);
        } else {
            int rh = row_height(hwnd, lv);
            lv->top += dy / rh;
        }
        clamp_top(hwnd, lv);
        layout_header(hwnd, lv);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_REDRAWITEMS:
    case LVM_UPDATE:
    case LVM_ARRANGE: InvalidateRect(hwnd, nullptr, TRUE); return TRUE;
    case LVM_GETCOLUMNA: {
        auto* c = (LVCOLUMNA*)lp;
        int col = column_of_sub(lv, (int)wp);
        if (!c || col < 0)
            return FALSE;
        if (c->mask & LVCF_FMT)
            c->fmt = lv->columns[col].fmt;
        if (c->mask & LVCF_WIDTH)
            c->cx = lv->columns[col].cx;
        if (c->mask & LVCF_SUBITEM)
            c->iSubItem = lv->columns[col].subItem;
        if (c->mask & LVCF_ORDER)
            c->iOrder = col;
        if (c->mask & LVCF_TEXT) {
            HDITEMA hd{};
            hd.mask = HDI_TEXT;
            hd.pszText = c->pszText;
            hd.cchTextMax = c->cchTextMax;
            SendMessageA(lv->header, HDM_GETITEMA, col, (LPARAM)&hd);
        }
        return TRUE;
    }
    case LVM_SETCOLUMNA:
    case LVM_INSERTCOLUMNA: {
        auto* c = (const LVCOLUMNA*)lp;
        if (!c || (int)wp < 0)
            return msg == LVM_INSERTCOLUMNA ? -1 : FALSE;
        int col;
        if (msg == LVM_INSERTCOLUMNA) {
            col = std::min((int)wp, (int)lv->columns.size());
            LvColumn nc;
            nc.subItem = col;
            lv->columns.insert(lv->columns.begin() + col, nc);
        } else {
            col = column_of_sub(lv, (int)wp);
            if (col < 0)
                return FALSE;
        }
        LvColumn& lc = lv->columns[col];
        if (c->mask & LVCF_FMT)
            lc.fmt = c->fmt;
        if (c->mask & LVCF_WIDTH)
            lc.cx = std::max(0, c->cx);
        if (c->mask & LVCF_SUBITEM)
            lc.subItem = std::max(0, std::min(c->iSubItem, 255));
        HDITEMA hd{};
        hd.mask = HDI_WIDTH | HDI_FORMAT | HDI_LPARAM;
        hd.cxy = lc.cx;
        hd.fmt = HDF_STRING | (lc.fmt & LVCFMT_JUSTIFYMASK);
        if (c->mask & LVCF_TEXT) {
            hd.mask |= HDI_TEXT;
            hd.pszText = c->pszText;
        }
        SendMessageA(lv->header, msg == LVM_INSERTCOLUMNA ? HDM_INSERTITEMA : HDM_SETITEMA, col, (LPARAM)&hd);
        layout_header(hwnd, lv);
        InvalidateRect(hwnd, nullptr, TRUE);
        return msg == LVM_INSERTCOLUMNA ? col : TRUE;
    }
    case LVM_DELETECOLUMN: {
        int col = column_of_sub(lv, (int)wp);
        if (col < 0)
            return FALSE;
        lv->columns.erase(lv->columns.begin() + col);
        SendMessageA(lv->header, HDM_DELETEITEM, col, 0);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
        if (view_of(hwnd) == LVS_LIST)
            return grid_cell_width(hwnd, lv);
        if (view_of(hwnd) != LVS_REPORT)
            return 0;
        return column_of_sub(lv, (int)wp) >= 0 ? lv->columns[(int)wp].cx : 0;
    case LVM_SETCOLUMNWIDTH: {
        int cx = (short)LOWORD(lp);
        if (view_of(hwnd) == LVS_LIST) {
            lv->listColumnWidth = cx > 0 ? cx : 0;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        int col = column_of_sub(lv, (int)wp);
        if (col < 0)
            return FALSE;
        if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
            HDC dc = GetDC(hwnd);
            HGDIOBJ old = SelectObject(dc, control_font(hwnd));
            int w = 0;
            for (int i = 0; i < (int)lv->items.size(); ++i)
                w = std::max(w, text_width(dc, item_text(hwnd, lv, i, lv->columns[col].subItem)));
            if (cx == LVSCW_AUTOSIZE_USEHEADER) {
                char buf[260] = {0};
                HDITEMA hd{};
                hd.mask = HDI_TEXT;
                hd.pszText = buf;
                hd.cchTextMax = sizeof buf;
                SendMessageA(lv->header, HDM_GETITEMA, col, (LPARAM)&hd);
                w = std::max(w, text_width(dc, buf));
            }
            SelectObject(dc, old);
            ReleaseDC(hwnd, dc);
            cx = w + 12 + (col == 0 ? small_icon_width(lv) + (has_state_icons(lv) ? 18 : 0) : 0);
        }
        lv->columns[col].cx = std::max(0, cx);
        HDITEMA hd{};
        hd.mask = HDI_WIDTH;
        hd.cxy = lv->columns[col].cx;
        SendMessageA(lv->header, HDM_SETITEMA, col, (LPARAM)&hd);
        layout_header(hwnd, lv);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETHEADER: return (LRESULT)lv->header;
    case LVM_GETVIEWRECT: {
        auto* r = (RECT*)lp;
        if (!r || view_of(hwnd) == LVS_REPORT || view_of(hwnd) == LVS_LIST)
            return FALSE;
        *r = client(hwnd);
        return TRUE;
    }
    case LVM_GETTOPINDEX:
        if (view_of(hwnd) == LVS_REPORT)
            return lv->top;
        if (view_of(hwnd) == LVS_LIST)
            return lv->top * rows_per_column(hwnd, lv);
        return 0;
    case LVM_GETCOUNTPERPAGE: update_scrollbars(hwnd, lv); return count_per_page(hwnd, lv);
    case LVM_GETORIGIN: {
        auto* p = (POINT*)lp;
        if (!p)
            return FALSE;
        DWORD v = view_of(hwnd);
        p->x = v == LVS_REPORT ? lv->scrollX : 0;
        p->y = v == LVS_REPORT ? lv->top * row_height(hwnd, lv) : 0;
        if (v == LVS_LIST || v == LVS_REPORT)
            return FALSE;  // origins belong to the icon views
        p->y = lv->top * row_height(hwnd, lv);
        return TRUE;
    }
    case LVM_SETITEMSTATE: {
        auto* it = (const LVITEMA*)lp;
        if (!it)
            return FALSE;
        if ((int)wp == -1) {
            for (int i = 0; i < (int)lv->items.size(); ++i)
                set_item_state(hwnd, lv, i, it->state, it->stateMask);
            return TRUE;
        }
        return set_item_state(hwnd, lv, (int)wp, it->state, it->stateMask);
    }
    case LVM_GETITEMSTATE:
        if ((int)wp < 0 || (int)wp >= (int)lv->items.size())
            return 0;
        return lv->items[(int)wp].state & (UINT)lp;
    case LVM_GETITEMTEXTA: {
        auto* it = (LVITEMA*)lp;
        if (!it || (int)wp < 0 || (int)wp >= (int)lv->items.size() || it->iSubItem < 0)
            return 0;
        std::string t = item_text(hwnd, lv, (int)wp, it->iSubItem);
        copy_text(t, it->pszText, it->cchTextMax);
        return it->pszText && it->cchTextMax > 0 ? (LRESULT)std::min(t.size(), (size_t)it->cchTextMax - 1) : 0;
    }
    case LVM_SETITEMTEXTA: {
        auto* it = (const LVITEMA*)lp;
        if (!it)
            return FALSE;
        LVITEMA copy = *it;
        copy.mask = LVIF_TEXT;
        copy.iItem = (int)wp;
        return set_item(hwnd, lv, &copy);
    }
    case LVM_SORTITEMS: {
        auto fn = (PFNLVCOMPARE)lp;
        if (!fn)
            return FALSE;
        LPARAM sortParam = (LPARAM)wp;
        std::stable_sort(lv->items.begin(), lv->items.end(),
                         [&](const LvItem& a, const LvItem& b) { return fn(a.param, b.param, sortParam) < 0; });
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETSELECTEDCOUNT: {
        int n = 0;
        for (auto& it : lv->items)
            n += (it.state & LVIS_SELECTED) ? 1 : 0;
        return n;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = lv->exStyle;
        DWORD mask = wp ? (DWORD)wp : 0xFFFFFFFF;
        lv->exStyle = (old & ~mask) | ((DWORD)lp & mask);
        if ((lv->exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
            for (auto& it : lv->items)
                if (!(it.state & LVIS_STATEIMAGEMASK))
                    it.state |= INDEXTOSTATEIMAGEMASK(1);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return lv->exStyle;
    case LVM_GETSELECTIONMARK: return lv->mark;
    case LVM_SETSELECTIONMARK: {
        int old = lv->mark;
        lv->mark = (int)lp >= -1 && (int)lp < (int)lv->items.size() ? (int)lp : -1;
        return old;
    }
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

void register_listview_class() {
    register_control_class(WC_LISTVIEWA, ListViewProc, CS_DBLCLKS);
    register_header_class();
}

}  // namespace wpcc

// Property sheets: a dialog holding a tab per page, the pages (dialogs from resource or
// in-memory templates, created when first shown) and OK / Cancel / Apply. Modal sheets run
// their own message loop; modeless ones return their window and end by answering
// PSM_GETCURRENTPAGEHWND with null.
#include "comctl_internal.h"
#include "dlgwalk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

struct _PSP {
    std::vector<BYTE> raw;  // the caller's PROPSHEETPAGEA, dwSize bytes (extra caller data kept)
    bool owned = false;     // taken over by a sheet
};

namespace wpcc {
namespace {

const int kTabId = 0x3020, kApplyId = 0x3021;

PROPSHEETPAGEA* psp_of(_PSP* p) { return reinterpret_cast<PROPSHEETPAGEA*>(p->raw.data()); }

struct SheetPage {
    _PSP* page = nullptr;
    std::vector<BYTE> tmpl;  // adjusted copy the page dialog is built from
    HWND hwnd = nullptr;
    bool failed = false;
};

struct Sheet {
    HWND hwnd = nullptr, tab = nullptr, ok = nullptr, cancel = nullptr, apply = nullptr;
    std::vector<SheetPage> pages;
    int cur = -1;
    DWORD flags = 0;
    HWND parent = nullptr;
    HINSTANCE inst = nullptr;
    std::string caption;
    PFNPROPSHEETCALLBACK callback = nullptr;
    int startPage = 0;
    std::string startName;
    bool done = false;
    bool applied = false;
    INT_PTR restart = 0;  // ID_PSRESTARTWINDOWS / ID_PSREBOOTSYSTEM asked by a page
    std::set<HWND> changed;
    RECT area{};        // page area in sheet client coordinates
    bool busy = false;  // inside a button action (a page may press again)
};

std::shared_ptr<Sheet>* holder(HWND hwnd) {
    return reinterpret_cast<std::shared_ptr<Sheet>*>(GetWindowLongA(hwnd, DWLP_USER));
}
Sheet* sheet_of(HWND hwnd) {
    auto* h = holder(hwnd);
    return h ? h->get() : nullptr;
}

// The page's template, loaded from its module or taken from memory, checked and copied with
// the styles a page needs (a child control parent without a frame of its own).
bool prepare_template(SheetPage* sp) {
    PROPSHEETPAGEA* psp = psp_of(sp->page);
    const void* src = nullptr;
    size_t limit = 0;
    if (psp->dwFlags & PSP_DLGINDIRECT) {
        src = psp->pResource;
        // Templates in global memory are bounded by their block; others are trusted as given.
        HGLOBAL g = src ? GlobalHandle(src) : nullptr;
        limit = g ? GlobalSize(g) : (size_t)1 << 20;
    } else {
        HRSRC r = FindResourceA(psp->hInstance, psp->pszTemplate, (LPCSTR)RT_DIALOG);
        HGLOBAL g = r ? LoadResource(psp->hInstance, r) : nullptr;
        src = g ? LockResource(g) : nullptr;
        limit = r ? SizeofResource(psp->hInstance, r) : 0;
    }
    TemplateInfo info;
    if (!src || !walk_template(src, limit, &info)) {
        OutputDebugStringA("PropertySheet: page template missing or malformed\n");
        return false;
    }
    sp->tmpl.assign((const BYTE*)src, (const BYTE*)src + info.length);
    DWORD style = info.style;
    style &= ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE | WS_DISABLED |
               WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_BORDER | WS_DLGFRAME);
    style |= WS_CHILD | DS_CONTROL | DS_3DLOOK | WS_TABSTOP;
    std::memcpy(sp->tmpl.data() + (info.extended ? 12 : 0), &style, 4);
    return true;
}

std::string page_title(Sheet* s, SheetPage& sp) {
    PROPSHEETPAGEA* psp = psp_of(sp.page);
    if (psp->dwFlags & PSP_USETITLE) {
        if (psp->pszTitle && IS_INTRESOURCE(psp->pszTitle)) {
            char buf[256] = {0};
            LoadStringA(psp->hInstance, (UINT)(UINT_PTR)psp->pszTitle, buf, sizeof buf);
            return buf;
        }
        return psp->pszTitle ? psp->pszTitle : "";
    }
    // Without a title the page's own caption names the tab.
    TemplateInfo info;
    if (sp.tmpl.empty() && !prepare_template(&sp))
        return "";
    (void)s;
    if (!walk_template(sp.tmpl.data(), sp.tmpl.size(), &info))
        return "";
    // Title string: after style fields, menu and class.
    const BYTE* p = sp.tmpl.data() + (info.extended ? 26 : 18);
    auto skip_sz_or_ord = [&](const BYTE*& q) {
        WORD w;
        std::memcpy(&w, q, 2);
        if (w == 0xFFFF)
            q += 4;
        else if (w == 0)
            q += 2;
        else {
            do {
                std::memcpy(&w, q, 2);
                q += 2;
            } while (w);
        }
    };
    skip_sz_or_ord(p);
    skip_sz_or_ord(p);
    std::u16string w;
    for (WORD c; std::memcpy(&c, p, 2), c; p += 2)
        w += char16_t(c);
    // The tab shows the caption in the ANSI code page, as every A-named text.
    std::string t(w.size() * 2 + 1, 0);
    int n = WideCharToMultiByte(CP_ACP, 0, (LPCWSTR)w.c_str(), (int)w.size(), &t[0], (int)t.size(), NULL, NULL);
    t.resize(n > 0 ? n : 0);
    return t;
}

LRESULT notify_page(Sheet* s, int i, UINT code, LPARAM lParam) {
    if (i < 0 || i >= (int)s->pages.size() || !s->pages[i].hwnd)
        return 0;
    PSHNOTIFY nm{};
    nm.hdr.hwndFrom = s->hwnd;
    nm.hdr.idFrom = 0;
    nm.hdr.code = code;
    nm.lParam = lParam;
    HWND page = s->pages[i].hwnd;
    SetWindowLongA(page, DWLP_MSGRESULT, 0);
    return SendMessageA(page, WM_NOTIFY, 0, (LPARAM)&nm);
}

bool create_page(Sheet* s, int i) {
    SheetPage& sp = s->pages[i];
    if (sp.hwnd)
        return true;
    if (sp.failed)
        return false;
    PROPSHEETPAGEA* psp = psp_of(sp.page);
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !psp->pfnCallback(nullptr, PSPCB_CREATE, psp)) {
        sp.failed = true;
        return false;
    }
    if (sp.tmpl.empty() && !prepare_template(&sp)) {
        sp.failed = true;
        return false;
    }
    HWND h = CreateDialogIndirectParamA(psp->hInstance, (LPCDLGTEMPLATE)sp.tmpl.data(), s->hwnd, psp->pfnDlgProc,
                                        (LPARAM)psp);
    if (!h) {
        sp.failed = true;
        return false;
    }
    sp.hwnd = h;
    SetWindowPos(h, HWND_TOP, s->area.left, s->area.top, s->area.right - s->area.left, s->area.bottom - s->area.top,
                 SWP_NOACTIVATE | SWP_HIDEWINDOW);
    return true;
}

bool activate(Sheet* s, int i) {
    if (i < 0 || i >= (int)s->pages.size() || !create_page(s, i))
        return false;
    if (notify_page(s, i, PSN_SETACTIVE, 0) == -1)
        return false;  // the page declined
    int old = s->cur;
    s->cur = i;
    if (old >= 0 && old != i && s->pages[old].hwnd)
        ShowWindow(s->pages[old].hwnd, SW_HIDE);
    ShowWindow(s->pages[i].hwnd, SW_SHOW);
    SendMessageA(s->tab, TCM_SETCURSEL, i, 0);
    return true;
}

// PSN_KILLACTIVE to the current page: false when it keeps the focus (invalid input).
bool leave_current(Sheet* s) { return s->cur < 0 || !notify_page(s, s->cur, PSN_KILLACTIVE, 0); }

// Apply (or OK): every page that exists gets PSN_APPLY; a page answering PSNRET_INVALID is
// brought forward and the sheet stays.
bool apply_all(Sheet* s, bool closing) {
    if (!leave_current(s))
        return false;
    for (int i = 0; i < (int)s->pages.size(); ++i) {
        if (!s->pages[i].hwnd)
            continue;
        LRESULT r = notify_page(s, i, PSN_APPLY, closing ? TRUE : FALSE);
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
            if (r == PSNRET_INVALID && i != s->cur)
                activate(s, i);  // the page that refused comes forward
            return false;
        }
    }
    s->applied = true;
    s->changed.clear();
    if (s->apply)
        EnableWindow(s->apply, FALSE);
    return true;
}

void finish(Sheet* s) {
    s->done = true;
    if (s->parent && !(s->flags & PSH_MODELESS))
        EnableWindow(s->parent, TRUE);
}

void press(Sheet* s, int button) {
    if (s->done || s->busy)
        return;
    s->busy = true;
    HWND keep = s->hwnd;
    switch (button) {
    case PSBTN_OK:
        if (apply_all(s, true) && IsWindow(keep))
            finish(s);
        break;
    case PSBTN_APPLYNOW: apply_all(s, false); break;
    case PSBTN_CANCEL:
        if (s->cur >= 0 && notify_page(s, s->cur, PSN_QUERYCANCEL, 0))
            break;  // the page asked to stay
        for (int i = 0; i < (int)s->pages.size(); ++i)
            notify_page(s, i, PSN_RESET, FALSE);
        finish(s);
        break;
    }
    s->busy = false;
}

void layout(Sheet* s, int pageW, int pageH) {
    RECT m{7, 7, 50, 14};  // margin and button size in dialog units
    MapDialogRect(s->hwnd, &m);
    int margin = m.left, bw = m.right, bh = m.bottom;
    RECT tab{0, 0, pageW, pageH};
    SendMessageA(s->tab, TCM_ADJUSTRECT, TRUE, (LPARAM)&tab);
    int tw = tab.right - tab.left, th = tab.bottom - tab.top;
    int cw = std::max(tw + 2 * margin, 3 * bw + 2 * (margin / 2) + 2 * margin);
    int chh = margin + th + margin + bh + margin;
    SetWindowPos(s->tab, nullptr, margin, margin, cw - 2 * margin, th, SWP_NOZORDER | SWP_NOACTIVATE);
    RECT disp{0, 0, cw - 2 * margin, th};
    SendMessageA(s->tab, TCM_ADJUSTRECT, FALSE, (LPARAM)&disp);
    OffsetRect(&disp, margin, margin);
    s->area = disp;
    int y = margin + th + margin, x = cw - margin - bw;
    HWND buttons[3] = {s->apply, s->cancel, s->ok};
    for (HWND b : buttons) {
        if (!b)
            continue;
        SetWindowPos(b, nullptr, x, y, bw, bh, SWP_NOZORDER | SWP_NOACTIVATE);
        x -= bw + margin / 2;
    }
    RECT wr{0, 0, cw, chh};
    AdjustWindowRectEx(&wr, GetWindowLongA(s->hwnd, GWL_STYLE), FALSE, GetWindowLongA(s->hwnd, GWL_EXSTYLE));
    int ww = wr.right - wr.left, wh = wr.bottom - wr.top;
    RECT under{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (s->parent)
        GetWindowRect(s->parent, &under);
    int px = under.left + ((under.right - under.left) - ww) / 2, py = under.top + ((under.bottom - under.top) - wh) / 2;
    SetWindowPos(s->hwnd, nullptr, std::max(0, px), std::max(0, py), ww, wh, SWP_NOZORDER | SWP_NOACTIVATE);
}

void set_title(Sheet* s, DWORD style, LPCSTR text) {
    std::string t;
    if (text && IS_INTRESOURCE(text)) {
        char buf[256] = {0};
        LoadStringA(s->inst, (UINT)(UINT_PTR)text, buf, sizeof buf);
        t = buf;
    } else if (text) {
        t = text;
    }
    if (style & PSH_PROPTITLE)
        t = "Properties for " + t;
    SetWindowTextA(s->hwnd, t.c_str());
}

HWND make_button(Sheet* s, const char* text, int id, DWORD extra) {
    HWND b = CreateWindowExA(0, "Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra, 0, 0, 10, 10, s->hwnd,
                             (HMENU)(UINT_PTR)id, s->inst, nullptr);
    SendMessageA(b, WM_SETFONT, SendMessageA(s->hwnd, WM_GETFONT, 0, 0), 0);
    return b;
}

bool init_sheet(Sheet* s) {
    HFONT font = (HFONT)SendMessageA(s->hwnd, WM_GETFONT, 0, 0);
    s->tab = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0, 10, 10,
                             s->hwnd, (HMENU)(UINT_PTR)kTabId, s->inst, nullptr);
    if (!s->tab)
        return false;
    SendMessageA(s->tab, WM_SETFONT, (WPARAM)font, 0);
    s->ok = make_button(s, "OK", IDOK, BS_DEFPUSHBUTTON);
    s->cancel = make_button(s, "Cancel", IDCANCEL, 0);
    if (!(s->flags & PSH_NOAPPLYNOW)) {
        s->apply = make_button(s, "&Apply", kApplyId, 0);
        EnableWindow(s->apply, FALSE);
    }
    // The page area is as large as the largest page template.
    int maxW = 0, maxH = 0;
    // Pages whose template is missing or malformed are left out of the sheet.
    for (size_t i = 0; i < s->pages.size();) {
        if (prepare_template(&s->pages[i])) {
            ++i;
            continue;
        }
        PROPSHEETPAGEA* psp = psp_of(s->pages[i].page);
        if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback)
            psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
        delete s->pages[i].page;
        s->pages.erase(s->pages.begin() + i);
    }
    for (size_t i = 0; i < s->pages.size(); ++i) {
        SheetPage& sp = s->pages[i];
        TemplateInfo info;
        walk_template(sp.tmpl.data(), sp.tmpl.size(), &info);
        RECT r{0, 0, info.cx, info.cy};
        MapDialogRect(s->hwnd, &r);
        maxW = std::max(maxW, (int)r.right);
        maxH = std::max(maxH, (int)r.bottom);
        std::string title = page_title(s, sp);
        TCITEMA ti{};
        ti.mask = TCIF_TEXT;
        ti.pszText = const_cast<char*>(title.c_str());
        SendMessageA(s->tab, TCM_INSERTITEMA, i, (LPARAM)&ti);
    }
    layout(s, maxW, maxH);
    set_title(s, s->flags & PSH_PROPTITLE, s->caption.c_str());
    for (size_t i = 0; i < s->pages.size(); ++i)
        if (psp_of(s->pages[i].page)->dwFlags & PSP_PREMATURE)
            create_page(s, (int)i);
    int start = s->startPage;
    if (!s->startName.empty())
        for (size_t i = 0; i < s->pages.size(); ++i) {
            char buf[256];
            TCITEMA ti{};
            ti.mask = TCIF_TEXT;
            ti.pszText = buf;
            ti.cchTextMax = sizeof buf;
            SendMessageA(s->tab, TCM_GETITEMA, i, (LPARAM)&ti);
            if (s->startName == buf)
                start = (int)i;
        }
    if (start < 0 || start >= (int)s->pages.size())
        start = 0;
    bool any = false;
    for (size_t k = 0; k < s->pages.size() && !any; ++k)
        any = activate(s, (int)((start + k) % s->pages.size()));
    if (!any)
        return false;
    if (s->callback)
        s->callback(s->hwnd, PSCB_INITIALIZED, 0);
    return true;
}

void release_pages(Sheet* s) {
    for (SheetPage& sp : s->pages) {
        PROPSHEETPAGEA* psp = psp_of(sp.page);
        if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback)
            psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
        delete sp.page;
    }
    s->pages.clear();
}

int index_of_hwnd(Sheet* s, HWND page) {
    for (size_t i = 0; i < s->pages.size(); ++i)
        if (s->pages[i].hwnd == page)
            return (int)i;
    return -1;
}

int index_of_hpage(Sheet* s, HPROPSHEETPAGE hp) {
    for (size_t i = 0; i < s->pages.size(); ++i)
        if (s->pages[i].page == hp)
            return (int)i;
    return -1;
}

bool is_sheet_window(HWND sheet, HWND h) { return h && (h == sheet || IsChild(sheet, h)); }

INT_PTR CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto* hold = reinterpret_cast<std::shared_ptr<Sheet>*>(lp);
        SetWindowLongA(hwnd, DWLP_USER, (LONG)(LONG_PTR) new std::shared_ptr<Sheet>(*hold));
        Sheet* s = hold->get();
        s->hwnd = hwnd;
        if (!init_sheet(s))
            s->done = true;  // no page could be shown: PropertySheet fails
        return FALSE;
    }
    Sheet* s = sheet_of(hwnd);
    if (!s)
        return FALSE;
    auto answer = [&](LRESULT r) {
        SetWindowLongA(hwnd, DWLP_MSGRESULT, (LONG)r);
        return TRUE;
    };
    switch (msg) {
    case WM_NOTIFY: {
        auto* nm = (NMHDR*)lp;
        if (!nm || nm->hwndFrom != s->tab)
            return FALSE;
        if (nm->code == TCN_SELCHANGING)
            return answer(leave_current(s) ? FALSE : TRUE);
        if (nm->code == TCN_SELCHANGE) {
            int want = (int)SendMessageA(s->tab, TCM_GETCURSEL, 0, 0);
            if (!activate(s, want))
                SendMessageA(s->tab, TCM_SETCURSEL, s->cur, 0);
            return answer(0);
        }
        return FALSE;
    }
    case WM_COMMAND:
        if (lp == 0 && HIWORD(wp) > 1)
            return FALSE;
        switch (LOWORD(wp)) {
        case IDOK: press(s, PSBTN_OK); return TRUE;
        case IDCANCEL: press(s, PSBTN_CANCEL); return TRUE;
        case kApplyId: press(s, PSBTN_APPLYNOW); return TRUE;
        }
        return FALSE;
    case WM_CLOSE: press(s, PSBTN_CANCEL); return TRUE;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == SC_CLOSE) {
            press(s, PSBTN_CANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY: {
        auto* hold = holder(hwnd);
        SetWindowLongA(hwnd, DWLP_USER, 0);
        if (hold) {
            Sheet* sh = hold->get();
            if (!sh->done)
                finish(sh);
            release_pages(sh);
            sh->hwnd = nullptr;
            delete hold;
        }
        return FALSE;
    }
    case PSM_SETCURSEL: {
        int i = lp ? index_of_hpage(s, (HPROPSHEETPAGE)lp) : (int)wp;
        if (i < 0 || i >= (int)s->pages.size())
            return answer(FALSE);
        if (i != s->cur && !leave_current(s))
            return answer(FALSE);
        return answer(activate(s, i));
    }
    case PSM_CHANGED:
        if (wp) {
            s->changed.insert((HWND)wp);
            if (s->apply)
                EnableWindow(s->apply, TRUE);
        }
        return answer(0);
    case PSM_UNCHANGED:
        s->changed.erase((HWND)wp);
        if (s->changed.empty() && s->apply)
            EnableWindow(s->apply, FALSE);
        return answer(0);
    case PSM_APPLY: return answer(apply_all(s, false));
    case PSM_PRESSBUTTON: press(s, (int)wp); return answer(0);
    case PSM_SETTITLEA: set_title(s, (DWORD)wp, (LPCSTR)lp); return answer(0);
    case PSM_CANCELTOCLOSE:
        if (s->cancel)
            EnableWindow(s->cancel, FALSE);
        SetWindowTextA(s->ok, "Close");
        return answer(0);
    case PSM_QUERYSIBLINGS:
        for (size_t i = 0; i < s->pages.size(); ++i)
            if (s->pages[i].hwnd)
                if (LRESULT r = SendMessageA(s->pages[i].hwnd, PSM_QUERYSIBLINGS, wp, lp))
                    return answer(r);
        return answer(0);
    case PSM_RESTARTWINDOWS: s->restart |= ID_PSRESTARTWINDOWS; return answer(0);
    case PSM_REBOOTSYSTEM: s->restart |= ID_PSREBOOTSYSTEM; return answer(0);
    case PSM_GETTABCONTROL: return answer((LRESULT)s->tab);
    case PSM_GETCURRENTPAGEHWND: return answer(s->done || s->cur < 0 ? 0 : (LRESULT)s->pages[s->cur].hwnd);
    case PSM_HWNDTOINDEX: return answer(index_of_hwnd(s, (HWND)wp));
    case PSM_INDEXTOHWND:
        return answer((int)wp >= 0 && (int)wp < (int)s->pages.size() ? (LRESULT)s->pages[(int)wp].hwnd : 0);
    case PSM_GETRESULT: return answer(s->done ? (s->restart ? s->restart : s->applied ? 1 : 0) : -1);
    case PSM_ISDIALOGMESSAGE: {
        auto* m = (MSG*)lp;
        if (!m || !is_sheet_window(hwnd, m->hwnd))
            return answer(FALSE);
        // Ctrl+Tab and Ctrl+Shift+Tab step through the pages.
        if (m->message == WM_KEYDOWN && m->wParam == VK_TAB && GetKeyState(VK_CONTROL) < 0 && !s->pages.empty()) {
            int n = (int)s->pages.size();
            int to = (s->cur + (GetKeyState(VK_SHIFT) < 0 ? n - 1 : 1)) % n;
            if (leave_current(s))
                activate(s, to);
            return answer(TRUE);
        }
        return answer(IsDialogMessageA(hwnd, m));
    }
    case PSM_ADDPAGE: {
        auto* hp = (HPROPSHEETPAGE)lp;
        if (!hp || hp->owned)
            return answer(FALSE);
        hp->owned = true;
        SheetPage sp;
        sp.page = hp;
        if (!prepare_template(&sp))
            sp.failed = true;
        s->pages.push_back(std::move(sp));
        std::string title = page_title(s, s->pages.back());
        TCITEMA ti{};
        ti.mask = TCIF_TEXT;
        ti.pszText = const_cast<char*>(title.c_str());
        SendMessageA(s->tab, TCM_INSERTITEMA, s->pages.size() - 1, (LPARAM)&ti);
        return answer(TRUE);
    }
    case PSM_REMOVEPAGE: {
        int i = lp ? index_of_hpage(s, (HPROPSHEETPAGE)lp) : (int)wp;
        if (i < 0 || i >= (int)s->pages.size())
            return answer(0);
        if (i == s->cur) {
            int other = i + 1 < (int)s->pages.size() ? i + 1 : i - 1;
            if (other >= 0)
                activate(s, other);
        }
        SheetPage sp = std::move(s->pages[i]);
        s->pages.erase(s->pages.begin() + i);
        if (s->cur > i)
            --s->cur;
        else if (s->cur == i)
            s->cur = -1;
        SendMessageA(s->tab, TCM_DELETEITEM, i, 0);
        if (s->cur >= 0)
            SendMessageA(s->tab, TCM_SETCURSEL, s->cur, 0);
        if (sp.hwnd)
            DestroyWindow(sp.hwnd);
        s->changed.erase(sp.hwnd);
        PROPSHEETPAGEA* psp = psp_of(sp.page);
        if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback)
            psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
        delete sp.page;
        return answer(0);
    }
    }
    return FALSE;
}

// The sheet's own dialog: a captioned popup with the shell's dialog font and no items.
std::vector<BYTE> sheet_template(DWORD flags) {
    std::vector<BYTE> t;
    auto put16 = [&](WORD w) {
        t.push_back(BYTE(w));
        t.push_back(BYTE(w >> 8));
    };
    auto put32 = [&](DWORD d) {
        put16(WORD(d));
        put16(WORD(d >> 16));
    };
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_SETFONT | WS_CLIPCHILDREN;
    (void)flags;
    put32(style);
    put32(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT);
    put16(0);  // no items
    put16(0);
    put16(0);
    put16(212);
    put16(188);  // resized once the pages are known
    put16(0);    // no menu
    put16(0);    // dialog class
    put16(0);    // title set later
    put16(8);
    for (const char* f = "MS Shell Dlg"; *f; ++f)
        put16((WORD)*f);
    put16(0);
    return t;
}

INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace

// Pages given in pixels are laid out by the sheet in its own dialog units: measure with a hidden
// dialog of the sheet's own template so the conversion back gives at least the pixels asked for.
SIZE sheet_units_for_pixels(SIZE px) {
    std::vector<BYTE> tmpl = sheet_template(0);
    HWND probe = CreateDialogIndirectParamA(nullptr, (LPCDLGTEMPLATE)tmpl.data(), nullptr, MeasureProc, 0);
    if (!probe)
        return SIZE{0, 0};
    RECT base{0, 0, 4, 8};
    MapDialogRect(probe, &base);
    auto pixels = [&](LONG w, LONG h) {
        RECT r{0, 0, w, h};
        MapDialogRect(probe, &r);
        return SIZE{r.right, r.bottom};
    };
    LONG cx = base.right > 0 ? MulDiv(std::max<LONG>(0, px.cx), 4, base.right) : 0;
    LONG cy = base.bottom > 0 ? MulDiv(std::max<LONG>(0, px.cy), 8, base.bottom) : 0;
    while (pixels(cx, 0).cx < px.cx && cx < 0x7fff)
        ++cx;
    while (cx > 0 && pixels(cx - 1, 0).cx >= px.cx)
        --cx;
    while (pixels(0, cy).cy < px.cy && cy < 0x7fff)
        ++cy;
    while (cy > 0 && pixels(0, cy - 1).cy >= px.cy)
        --cy;
    DestroyWindow(probe);
    return SIZE{cx, cy};
}

namespace {

_PSP* new_page(LPCPROPSHEETPAGEA src) {
    if (!src || src->dwSize < PROPSHEETPAGEA_V1_SIZE || src->dwSize > 4096)
        return nullptr;
    auto* p = new _PSP;
    p->raw.assign((const BYTE*)src, (const BYTE*)src + src->dwSize);
    if (p->raw.size() < sizeof(PROPSHEETPAGEA))
        p->raw.resize(sizeof(PROPSHEETPAGEA), 0);  // later fields read as absent
    return p;
}

}  // namespace
}  // namespace wpcc

using namespace wpcc;

extern "C" {

HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA constPropSheetPagePointer) {
    _PSP* p = new_page(constPropSheetPagePointer);
    if (!p) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    PROPSHEETPAGEA* psp = psp_of(p);
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && psp->dwSize > PROPSHEETPAGEA_V2_SIZE)
        psp->pfnCallback(nullptr, PSPCB_ADDREF, psp);
    return p;
}

BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE hPage) {
    if (!hPage || hPage->owned)
        return FALSE;  // a sheet destroys the pages it took over
    PROPSHEETPAGEA* psp = psp_of(hPage);
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback)
        psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
    delete hPage;
    return TRUE;
}

INT_PTR WINAPI PropertySheetA(LPCPROPSHEETHEADERA h) {
    if (!h || (h->dwSize != PROPSHEETHEADERA_V1_SIZE && h->dwSize != PROPSHEETHEADERA_V2_SIZE) || h->nPages > 1000 ||
        (h->nPages && !h->ppsp)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (h->dwFlags & PSH_WIZARD) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);  // no wizard frame here
        return -1;
    }
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES};
    InitCommonControlsEx(&icc);
    auto sheet = std::make_shared<Sheet>();
    Sheet* s = sheet.get();
    s->flags = h->dwFlags;
    s->parent = h->hwndParent;
    s->inst = h->hInstance;
    if (h->pszCaption && IS_INTRESOURCE(h->pszCaption)) {
        char buf[256] = {0};
        LoadStringA(h->hInstance, (UINT)(UINT_PTR)h->pszCaption, buf, sizeof buf);
        s->caption = buf;
    } else if (h->pszCaption) {
        s->caption = h->pszCaption;
    }
    s->callback = (h->dwFlags & PSH_USECALLBACK) ? h->pfnCallback : nullptr;
    if ((h->dwFlags & PSH_USEPSTARTPAGE) && h->pStartPage)
        s->startName = IS_INTRESOURCE(h->pStartPage) ? std::string() : std::string(h->pStartPage);
    else
        s->startPage = (int)h->nStartPage;
    const BYTE* cursor = (const BYTE*)h->ppsp;
    for (UINT i = 0; i < h->nPages; ++i) {
        _PSP* p;
        if (h->dwFlags & PSH_PROPSHEETPAGE) {
            auto* src = (LPCPROPSHEETPAGEA)cursor;
            p = new_page(src);
            if (p)
                cursor += src->dwSize;  // the array steps by each page's own size
        } else {
            p = h->phpage[i];
            if (p && p->owned)
                p = nullptr;
        }
        if (!p) {
            release_pages(s);
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        p->owned = true;
        SheetPage sp;
        sp.page = p;
        s->pages.push_back(std::move(sp));
    }
    std::vector<BYTE> tmpl = sheet_template(h->dwFlags);
    if (s->callback)
        s->callback(nullptr, PSCB_PRECREATE, (LPARAM)tmpl.data());
    if (s->parent && !(s->flags & PSH_MODELESS))
        EnableWindow(s->parent, FALSE);
    HWND w =
        CreateDialogIndirectParamA(h->hInstance, (LPCDLGTEMPLATE)tmpl.data(), h->hwndParent, SheetProc, (LPARAM)&sheet);
    if (!w || s->done) {
        if (s->parent && !(s->flags & PSH_MODELESS))
            EnableWindow(s->parent, TRUE);
        if (w)
            DestroyWindow(w);
        else
            release_pages(s);
        return -1;
    }
    ShowWindow(w, SW_SHOW);
    if (s->flags & PSH_MODELESS)
        return (INT_PTR)w;
    MSG m;
    bool quit = false;
    int quitCode = 0;
    while (!s->done && IsWindow(w)) {
        BOOL got = GetMessageA(&m, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = (int)m.wParam;
            break;
        }
        if (got < 0)
            break;
        if (!SendMessageA(w, PSM_ISDIALOGMESSAGE, 0, (LPARAM)&m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    INT_PTR result = s->restart ? s->restart : s->applied ? 1 : 0;
    if (s->parent)
        EnableWindow(s->parent, TRUE);
    if (IsWindow(w))
        DestroyWindow(w);
    if (s->parent)
        SetActiveWindow(s->parent);
    if (quit)
        PostQuitMessage(quitCode);  // the loop above took the application's WM_QUIT
    return result;
}

}  // extern "C"

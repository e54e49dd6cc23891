// Property sheets over in-memory page templates: tab switching by click, the PSN_ order,
// OK with a page that refuses, the result, modeless sheets through PSM_ISDIALOGMESSAGE, and
// pages whose templates are cut short.
#include <commctrl.h>
#include <sim/input.h>

#include <gtest/gtest.h>

#include <sim/machine.h>
#include "golden_image.h"
#include "pump.h"

#include <cstring>
#include <string>
#include <vector>

using wpcc_test::Pump;
using wpcc_test::PumpUntil;

namespace {

// A page template as the API library's frame makes it: a child with caption and thick frame
// (0x46C40040), the "MS UI Gothic" 9 point font, and optionally one edit control.
std::vector<BYTE> PageTemplate(WORD cx, WORD cy, bool withEdit, const char16_t* caption = u"DxDialog") {
    std::vector<BYTE> t;
    auto put16 = [&](WORD w) {
        t.push_back(BYTE(w));
        t.push_back(BYTE(w >> 8));
    };
    auto put32 = [&](DWORD d) {
        put16(WORD(d));
        put16(WORD(d >> 16));
    };
    auto str = [&](const char* s) {
        for (; *s; ++s)
            put16((WORD)*s);
        put16(0);
    };
    put32(0x46C40040);
    put32(0);
    put16(withEdit ? 1 : 0);
    put16(0);
    put16(0);
    put16(cx);
    put16(cy);
    put16(0);  // menu
    put16(0);  // class
    for (const char16_t* c = caption; *c; ++c)
        put16(WORD(*c));
    put16(0);
    put16(9);
    str("MS UI Gothic");
    if (withEdit) {
        while (t.size() % 4)
            t.push_back(0);
        put32(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP);
        put32(0);
        put16(10);
        put16(10);
        put16(60);
        put16(12);
        put16(100);
        put16(0xFFFF);
        put16(0x0081);  // Edit
        put16(0);       // no text
        put16(0);       // no creation data
    }
    return t;
}

// A copy in zero-initialised global memory, as the frame keeps its templates.
HGLOBAL InGlobal(const std::vector<BYTE>& bytes, size_t keep) {
    HGLOBAL g = GlobalAlloc(GPTR, keep);
    std::memcpy((void*)g, bytes.data(), std::min(keep, bytes.size()));
    return g;
}

struct Event {
    int page;
    UINT code;
    LPARAM lParam;
};
std::vector<Event> g_events;
HWND g_pages[2];
int g_refuseApply = 0;   // page 1 answers PSNRET_INVALID this many times
int g_refuseCancel = 0;  // page 0 answers PSN_QUERYCANCEL with TRUE this many times

INT_PTR CALLBACK PageProc(HWND h, UINT msg, WPARAM, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* psp = (PROPSHEETPAGEA*)lp;
        int page = (int)psp->lParam;
        SetWindowLongA(h, DWLP_USER, page);
        g_pages[page] = h;
        g_events.push_back(Event{page, WM_INITDIALOG, 0});
        return TRUE;
    }
    case WM_NOTIFY: {
        auto* nm = (PSHNOTIFY*)lp;
        int page = (int)GetWindowLongA(h, DWLP_USER);
        g_events.push_back(Event{page, nm->hdr.code, nm->lParam});
        LRESULT answer = 0;
        if (nm->hdr.code == PSN_APPLY && page == 1 && g_refuseApply > 0) {
            --g_refuseApply;
            answer = PSNRET_INVALID;
        }
        if (nm->hdr.code == PSN_QUERYCANCEL && page == 0 && g_refuseCancel > 0) {
            --g_refuseCancel;
            answer = TRUE;
        }
        SetWindowLongA(h, DWLP_MSGRESULT, (LONG)answer);
        return TRUE;
    }
    }
    return FALSE;
}

struct SheetTest : ::testing::Test {
    std::vector<BYTE> t0 = PageTemplate(120, 80, true), t1 = PageTemplate(150, 60, false);
    HGLOBAL g0 = nullptr, g1 = nullptr;
    PROPSHEETPAGEA pages[2]{};
    PROPSHEETHEADERA header{};
    HWND owner = nullptr;

    void SetUp() override {
        g_events.clear();
        g_pages[0] = g_pages[1] = nullptr;
        g_refuseApply = g_refuseCancel = 0;
        g0 = InGlobal(t0, t0.size());
        g1 = InGlobal(t1, t1.size());
        const char* titles[] = {"General", "Advanced"};
        for (int i = 0; i < 2; ++i) {
            pages[i].dwSize = PROPSHEETPAGEA_V2_SIZE;  // 48 bytes, as the frame describes its pages
            pages[i].dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
            pages[i].pResource = (LPCDLGTEMPLATE)(i ? g1 : g0);
            pages[i].pszTitle = titles[i];
            pages[i].pfnDlgProc = PageProc;
            pages[i].lParam = i;
        }
        owner = CreateWindowExA(0, "Static", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr, nullptr,
                                nullptr);
        header.dwSize = PROPSHEETHEADERA_V2_SIZE;
        header.dwFlags = PSH_PROPSHEETPAGE;
        header.hwndParent = owner;
        header.pszCaption = "Filter";
        header.nPages = 2;
        header.ppsp = pages;
    }
    void TearDown() override {
        DestroyWindow(owner);
        GlobalFree(g0);
        GlobalFree(g1);
        Pump();
    }
    static std::vector<std::pair<int, UINT>> Psn() {
        std::vector<std::pair<int, UINT>> out;
        for (const Event& e : g_events)
            if (e.code != WM_INITDIALOG)
                out.push_back({e.page, e.code});
        return out;
    }
};

// Steps run from a timer while the sheet's own loop runs.
std::vector<void (*)()>* g_script = nullptr;
size_t g_step = 0;
void CALLBACK ScriptTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (g_script && g_step < g_script->size())
        (*g_script)[g_step++]();
}

HWND Sheet() { return g_pages[0] ? GetParent(g_pages[0]) : nullptr; }

void ClickCenter(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, VK_LBUTTON);
}

void ClickTab(int i) {
    HWND tab = PropSheet_GetTabControl(Sheet());
    RECT r;
    TabCtrl_GetItemRect(tab, i, &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tab, &p);
    WpSimClick(p.x, p.y, VK_LBUTTON);
}

TEST_F(SheetTest, ModalSheetSwitchesByClickAndKeepsARefusingPageOpen) {
    g_refuseApply = 1;
    static bool applyEnabled = false, sawPage1 = false, stillOpen = false;
    static std::string tab1;
    applyEnabled = sawPage1 = stillOpen = false;
    std::vector<void (*)()> script = {
        [] {
            char buf[32] = {0};
            TCITEMA ti{};
            ti.mask = TCIF_TEXT;
            ti.pszText = buf;
            ti.cchTextMax = sizeof buf;
            TabCtrl_GetItem(PropSheet_GetTabControl(Sheet()), 1, &ti);
            tab1 = buf;
            ClickTab(1);
        },
        [] {
            sawPage1 = PropSheet_GetCurrentPageHwnd(Sheet()) == g_pages[1] && IsWindowVisible(g_pages[1]) &&
                       !IsWindowVisible(g_pages[0]);
            PropSheet_Changed(Sheet(), g_pages[1]);
            applyEnabled = IsWindowEnabled(GetDlgItem(Sheet(), 0x3021)) != FALSE;
            ClickCenter(GetDlgItem(Sheet(), IDOK));
        },
        [] {
            stillOpen = IsWindow(Sheet()) && PropSheet_GetCurrentPageHwnd(Sheet()) == g_pages[1];
            ClickCenter(GetDlgItem(Sheet(), IDOK));
        },
    };
    g_script = &script;
    g_step = 0;
    UINT_PTR timer = SetTimer(nullptr, 0, 100, ScriptTimer);
    INT_PTR result = PropertySheetA(&header);
    KillTimer(nullptr, timer);
    g_script = nullptr;
    EXPECT_EQ(1, result);
    EXPECT_EQ("Advanced", tab1);
    EXPECT_TRUE(sawPage1);
    EXPECT_TRUE(applyEnabled);
    EXPECT_TRUE(stillOpen);
    std::vector<std::pair<int, UINT>> want = {
        {0, PSN_SETACTIVE},  {0, PSN_KILLACTIVE}, {1, PSN_SETACTIVE},  // the tab click
        {1, PSN_KILLACTIVE}, {0, PSN_APPLY},      {1, PSN_APPLY},      // OK: page 1 refuses
        {1, PSN_KILLACTIVE}, {0, PSN_APPLY},      {1, PSN_APPLY},      // OK again
    };
    EXPECT_EQ(want, Psn());
    for (const Event& e : g_events)
        if (e.code == PSN_APPLY) {
            EXPECT_EQ(TRUE, e.lParam);  // applied by OK: the sheet closes after
        }
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(g_pages[0]));
}

TEST_F(SheetTest, CancelAsksTheCurrentPageThenResetsTheCreatedPages) {
    g_refuseCancel = 1;
    std::vector<void (*)()> script = {
        [] { ClickCenter(GetDlgItem(Sheet(), IDCANCEL)); },
        [] { ClickCenter(GetDlgItem(Sheet(), IDCANCEL)); },
    };
    g_script = &script;
    g_step = 0;
    UINT_PTR timer = SetTimer(nullptr, 0, 100, ScriptTimer);
    INT_PTR result = PropertySheetA(&header);
    KillTimer(nullptr, timer);
    g_script = nullptr;
    EXPECT_EQ(0, result);
    // Page 1 was never shown: it has no window and gets no PSN_RESET.
    std::vector<std::pair<int, UINT>> want = {
        {0, PSN_SETACTIVE}, {0, PSN_QUERYCANCEL}, {0, PSN_QUERYCANCEL}, {0, PSN_RESET}};
    EXPECT_EQ(want, Psn());
    EXPECT_EQ(nullptr, g_pages[1]);
}

TEST_F(SheetTest, ModelessSheetRunsThroughTheCallersLoop) {
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS | PSH_NOAPPLYNOW | PSH_NOCONTEXTHELP | PSH_USEPAGELANG;
    header.dwSize = PROPSHEETHEADERA_V1_SIZE;
    pages[1].dwFlags |= PSP_PREMATURE;  // created with the sheet, before it is shown
    HWND sheet = (HWND)PropertySheetA(&header);
    ASSERT_TRUE(IsWindow(sheet));
    EXPECT_EQ(nullptr, GetDlgItem(sheet, 0x3021));  // no Apply button
    ASSERT_TRUE(g_pages[1]);
    EXPECT_EQ(g_pages[0], PropSheet_GetCurrentPageHwnd(sheet));
    char title[64];
    GetWindowTextA(sheet, title, sizeof title);
    EXPECT_STREQ("Filter", title);
    PropSheet_SetTitle(sheet, PSH_PROPTITLE, "Decoder");
    GetWindowTextA(sheet, title, sizeof title);
    EXPECT_STREQ("Properties for Decoder", title);
    // Keys typed into the page's edit go through the sheet's dialog manager.
    HWND edit = GetDlgItem(g_pages[0], 100);
    ASSERT_TRUE(edit);
    SetFocus(edit);
    WpSimType("42");
    int routed = 0;
    auto loop = [&] {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (PropSheet_IsDialogMessage(sheet, &m)) {
                ++routed;
                continue;
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    };
    loop();
    EXPECT_GT(routed, 0);
    char text[16];
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ("42", text);
    // A message for another window is not the sheet's.
    MSG other{owner, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_FALSE(PropSheet_IsDialogMessage(sheet, &other));
    // Page by index, then OK: the sheet says it is done by having no current page.
    EXPECT_TRUE(SendMessageA(sheet, PSM_SETCURSEL, 1, 0));
    EXPECT_EQ(g_pages[1], PropSheet_GetCurrentPageHwnd(sheet));
    PropSheet_PressButton(sheet, PSBTN_OK);
    ASSERT_TRUE(PumpUntil([&] {
        loop();
        return PropSheet_GetCurrentPageHwnd(sheet) == nullptr;
    }));
    EXPECT_EQ(1, (int)PropSheet_GetResult(sheet));
    DestroyWindow(sheet);
    EXPECT_FALSE(IsWindow(g_pages[1]));
}

TEST_F(SheetTest, SheetLooksAsItShould) {
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS;
    HWND sheet = (HWND)PropertySheetA(&header);
    ASSERT_TRUE(sheet);
    Pump();
    EXPECT_TRUE(wp::test::WindowMatchesGolden(sheet, "propsheet", 40));
    DestroyWindow(sheet);
}

TEST_F(SheetTest, TruncatedAndMissingTemplatesFailCleanly) {
    // The first page's template ends in its title: it is left out, the other page shows.
    GlobalFree(g0);
    g0 = InGlobal(t0, 24);
    pages[0].pResource = (LPCDLGTEMPLATE)g0;
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS;
    HWND sheet = (HWND)PropertySheetA(&header);
    ASSERT_TRUE(IsWindow(sheet));
    EXPECT_EQ(1, TabCtrl_GetItemCount(PropSheet_GetTabControl(sheet)));
    EXPECT_EQ(g_pages[1], PropSheet_GetCurrentPageHwnd(sheet));
    DestroyWindow(sheet);
    // With no page left there is no sheet.
    header.nPages = 1;
    EXPECT_EQ(-1, PropertySheetA(&header));
    // A resource template that does not exist.
    pages[0].dwFlags = PSP_USETITLE;
    pages[0].hInstance = GetModuleHandleA(nullptr);
    pages[0].pszTemplate = MAKEINTRESOURCEA(4321);
    EXPECT_EQ(-1, PropertySheetA(&header));
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Bad headers and pages.
    EXPECT_EQ(-1, PropertySheetA(nullptr));
    PROPSHEETHEADERA odd = header;
    odd.dwSize = 44;
    EXPECT_EQ(-1, PropertySheetA(&odd));
    PROPSHEETPAGEA small = pages[1];
    small.dwSize = 12;
    odd = header;
    odd.ppsp = &small;
    EXPECT_EQ(-1, PropertySheetA(&odd));
    EXPECT_EQ(nullptr, CreatePropertySheetPageA(&small));
}

TEST_F(SheetTest, PageHandlesMakeASheetAndAreOwnedByIt) {
    HPROPSHEETPAGE h[2] = {CreatePropertySheetPageA(&pages[0]), CreatePropertySheetPageA(&pages[1])};
    ASSERT_TRUE(h[0] && h[1]);
    HPROPSHEETPAGE spare = CreatePropertySheetPageA(&pages[1]);
    EXPECT_TRUE(DestroyPropertySheetPage(spare));
    header.dwFlags = PSH_MODELESS;
    header.phpage = h;
    HWND sheet = (HWND)PropertySheetA(&header);
    ASSERT_TRUE(IsWindow(sheet));
    EXPECT_FALSE(DestroyPropertySheetPage(h[0]));  // the sheet has it
    EXPECT_TRUE(PropSheet_SetCurSel(sheet, h[1], 0));
    EXPECT_EQ(1, PropSheet_HwndToIndex(sheet, g_pages[1]));
    EXPECT_EQ(g_pages[1], PropSheet_IndexToHwnd(sheet, 1));
    DestroyWindow(sheet);
}

}  // namespace

namespace {

INT_PTR CALLBACK ResourcePageProc(HWND h, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        g_pages[((PROPSHEETPAGEA*)lp)->lParam] = h;
        return TRUE;
    }
    return FALSE;
}

TEST(ResourceSheet, PagesFromTheModulesTemplatesWithTitlesFromStringsOrCaptions) {
    g_pages[0] = g_pages[1] = nullptr;
    PROPSHEETPAGEA p[2]{};
    for (int i = 0; i < 2; ++i) {
        p[i].dwSize = sizeof(PROPSHEETPAGEA);
        p[i].dwFlags = PSP_PREMATURE | (i ? PSP_USETITLE : 0);
        p[i].hInstance = GetModuleHandleA(nullptr);
        p[i].pszTemplate = MAKEINTRESOURCEA(201);
        p[i].pszTitle = MAKEINTRESOURCEA(7);
        p[i].pfnDlgProc = ResourcePageProc;
        p[i].lParam = i;
    }
    PROPSHEETHEADERA h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS;
    h.hInstance = GetModuleHandleA(nullptr);
    h.pszCaption = "Settings";
    h.nPages = 2;
    h.nStartPage = 1;
    h.ppsp = p;
    HWND sheet = (HWND)PropertySheetA(&h);
    ASSERT_TRUE(IsWindow(sheet));
    ASSERT_TRUE(g_pages[0] && g_pages[1]);  // both made at once
    EXPECT_EQ(g_pages[1], PropSheet_GetCurrentPageHwnd(sheet));
    HWND tab = PropSheet_GetTabControl(sheet);
    char buf[32];
    TCITEMA ti{};
    ti.mask = TCIF_TEXT;
    ti.pszText = buf;
    ti.cchTextMax = sizeof buf;
    TabCtrl_GetItem(tab, 0, &ti);
    EXPECT_STREQ("Recorder", buf);  // no PSP_USETITLE: the template's caption
    ti.cchTextMax = sizeof buf;
    TabCtrl_GetItem(tab, 1, &ti);
    EXPECT_STREQ("Encoder", buf);
    // The page is a child control parent without a frame of its own.
    LONG style = GetWindowLongA(g_pages[0], GWL_STYLE);
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_EQ(sheet, GetParent(g_pages[0]));
    EXPECT_TRUE(GetDlgItem(g_pages[0], 1050));
    DestroyWindow(sheet);
    Pump();
}

// A page's caption names its tab in the ANSI code page of the machine, Hangul included.
TEST(ResourceSheet, PageCaptionsNameTheirTabsInTheAnsiCodePage) {
    WpMachineSetLangId(0x0412);
    const char16_t* captions[2] = {u"\uB4DC\uB77C\uC774\uBC84", u"Main"};  // "드라이버" and "Main"
    std::vector<BYTE> bytes[2];
    PROPSHEETPAGEA p[2]{};
    for (int i = 0; i < 2; ++i) {
        bytes[i] = PageTemplate(100, 60, false, captions[i]);
        p[i].dwSize = sizeof(PROPSHEETPAGEA);
        p[i].dwFlags = PSP_DLGINDIRECT;
        p[i].pResource = (LPCDLGTEMPLATE)bytes[i].data();
        p[i].pfnDlgProc = ResourcePageProc;
        p[i].lParam = i;
    }
    PROPSHEETHEADERA h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS;
    h.pszCaption = "Settings";
    h.nPages = 2;
    h.ppsp = p;
    HWND sheet = (HWND)PropertySheetA(&h);
    ASSERT_TRUE(IsWindow(sheet));
    HWND tab = PropSheet_GetTabControl(sheet);
    const char* expected[2] = {"\xB5\xE5\xB6\xF3\xC0\xCC\xB9\xF6", "Main"};  // CP949
    for (int i = 0; i < 2; ++i) {
        char buf[32] = "";
        TCITEMA ti{};
        ti.mask = TCIF_TEXT;
        ti.pszText = buf;
        ti.cchTextMax = sizeof buf;
        TabCtrl_GetItem(tab, i, &ti);
        EXPECT_STREQ(expected[i], buf) << i;
    }
    DestroyWindow(sheet);
    Pump();
    WpMachineSetLangId(0x0409);
}

}  // namespace

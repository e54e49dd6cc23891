// Dialogs: templates (compiled and in memory, truncated and malformed), creation, the dialog
// manager's keyboard interface, the modal loop, and the standard buttons and statics.
#include <windows.h>

#include <sim/input.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialog_ids.h"

namespace {

HINSTANCE Module() { return GetModuleHandleA(nullptr); }

// Takes everything queued for this thread through the dialog's keyboard interface.
void Pump(HWND dlg) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        if (!dlg || !IsDialogMessageA(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
}

// What a dialog procedure heard: the commands, in order.
struct Log {
    std::vector<int> commands;
    std::vector<WORD> codes;
    HWND initFocus = nullptr;
    LPARAM initParam = 0;
    INT_PTR initReturn = TRUE;
};

INT_PTR CALLBACK LoggingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongA(h, DWLP_USER, (LONG)lp);
        Log* log = (Log*)lp;
        if (log) {
            log->initFocus = (HWND)wp;
            log->initParam = lp;
            return log->initReturn;
        }
        return TRUE;
    }
    Log* log = (Log*)(LONG_PTR)GetWindowLongA(h, DWLP_USER);
    if (msg == WM_COMMAND && log) {
        log->commands.push_back(LOWORD(wp));
        log->codes.push_back(HIWORD(wp));
        return TRUE;
    }
    return FALSE;
}

// A small DLGTEMPLATE writer for in-memory templates.
struct TemplateWriter {
    std::vector<BYTE> b;
    void word(WORD v) {
        b.push_back(BYTE(v));
        b.push_back(BYTE(v >> 8));
    }
    void dword(DWORD v) {
        word(WORD(v));
        word(WORD(v >> 16));
    }
    void str(const char16_t* s) {
        for (; *s; ++s)
            word(*s);
        word(0);
    }
    void align() {
        while (b.size() % 4)
            b.push_back(0);
    }
    // Header of a classic template with a font.
    void header(DWORD style, WORD count, short cx, short cy, const char16_t* title) {
        dword(style | DS_SETFONT);
        dword(0);
        word(count);
        word(0);
        word(0);
        word(WORD(cx));
        word(WORD(cy));
        word(0);  // no menu
        word(0);  // the dialog class
        str(title);
        word(9);
        str(u"Tahoma");
    }
    void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD clsOrd, const char16_t* text) {
        align();
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        word(WORD(x));
        word(WORD(y));
        word(WORD(cx));
        word(WORD(cy));
        word(id);
        word(0xFFFF);
        word(clsOrd);
        str(text);
        word(0);  // no creation data
    }
};

std::vector<BYTE> TwoButtonTemplate() {
    TemplateWriter w;
    w.header(WS_POPUP, 2, 100, 50, u"Mem");
    w.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 5, 30, 40, 14, IDOK, 0x80, u"OK");
    w.item(BS_PUSHBUTTON | WS_TABSTOP, 55, 30, 40, 14, IDCANCEL, 0x80, u"Cancel");
    return w.b;
}

// A copy of some bytes in a global memory block, so the dialog manager knows where it ends.
struct GlobalCopy {
    explicit GlobalCopy(const std::vector<BYTE>& bytes, size_t n) {
        h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, n ? n : 1);
        p = GlobalLock(h);
        memcpy(p, bytes.data(), n);
    }
    ~GlobalCopy() {
        GlobalUnlock(h);
        GlobalFree(h);
    }
    HGLOBAL h;
    void* p;
};

TEST(DialogTemplate, EveryTruncationFailsCleanly) {
    std::vector<BYTE> full = TwoButtonTemplate();
    {
        GlobalCopy g(full, full.size());
        HWND dlg = CreateDialogIndirectParamA(Module(), (LPCDLGTEMPLATEA)g.p, nullptr, LoggingProc, 0);
        ASSERT_TRUE(dlg != nullptr);
        EXPECT_TRUE(GetDlgItem(dlg, IDOK) != nullptr);
        EXPECT_TRUE(GetDlgItem(dlg, IDCANCEL) != nullptr);
        DestroyWindow(dlg);
    }
    // The last item's creation-data word ends the template: any shorter copy is cut short.
    for (size_t n = 0; n < full.size(); ++n) {
        GlobalCopy g(full, n);
        SetLastError(0);
        HWND dlg = CreateDialogIndirectParamA(Module(), (LPCDLGTEMPLATEA)g.p, nullptr, LoggingProc, 0);
        EXPECT_TRUE(dlg == nullptr) << "cut at " << n;
        EXPECT_EQ((DWORD)ERROR_INVALID_DATA, GetLastError()) << "cut at " << n;
        if (dlg)
            DestroyWindow(dlg);
    }
}

TEST(DialogTemplate, MalformedTemplatesAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(std::vector<BYTE>&);
    } cases[] = {
        {"more items than the template holds", [](std::vector<BYTE>& b) { b[8] = 9; }},
        {"a title that never ends", [](std::vector<BYTE>& b) {
             b.resize(22);
             for (size_t i = 18; i < b.size(); ++i) b[i] = 'x';
         }},
        {"an extended header cut after its signature", [](std::vector<BYTE>& b) { b = {1, 0, 0xFF, 0xFF, 0, 0}; }},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> b = TwoButtonTemplate();
        c.spoil(b);
        GlobalCopy g(b, b.size());
        SetLastError(0);
        HWND dlg = CreateDialogIndirectParamA(Module(), (LPCDLGTEMPLATEA)g.p, nullptr, LoggingProc, 0);
        EXPECT_TRUE(dlg == nullptr) << c.what;
        EXPECT_EQ((DWORD)ERROR_INVALID_DATA, GetLastError()) << c.what;
        if (dlg)
            DestroyWindow(dlg);
    }
    EXPECT_TRUE(CreateDialogIndirectParamA(Module(), nullptr, nullptr, LoggingProc, 0) == nullptr);
    EXPECT_TRUE(CreateDialogParamA(Module(), MAKEINTRESOURCEA(4321), nullptr, LoggingProc, 0) == nullptr)
        << "no such dialog resource";
}

TEST(Dialog, FromCompiledTemplateWithUnitsFontAndItems) {
    Log log;
    HWND dlg = CreateDialogParamA(Module(), MAKEINTRESOURCEA(IDD_FORM), nullptr, LoggingProc, (LPARAM)&log);
    ASSERT_TRUE(dlg != nullptr);
    char cls[32];
    GetClassNameA(dlg, cls, sizeof cls);
    EXPECT_STREQ("#32770", cls);
    char title[32];
    GetWindowTextA(dlg, title, sizeof title);
    EXPECT_STREQ("Form", title);
    EXPECT_EQ((LPARAM)&log, log.initParam);
    EXPECT_EQ(GetDlgItem(dlg, IDC_FIRST), log.initFocus) << "WM_INITDIALOG names the first tab stop";
    EXPECT_TRUE(GetWindowLongA(dlg, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);

    // Dialog units follow the template font: MapDialogRect and the items' rectangles agree.
    // (Position and size are each mapped, as the template gives them.)
    RECT pos{50, 7, 50, 14};
    ASSERT_TRUE(MapDialogRect(dlg, &pos));
    RECT item;
    GetWindowRect(GetDlgItem(dlg, IDC_FIRST), &item);
    MapWindowPoints(nullptr, dlg, (POINT*)&item, 2);
    EXPECT_EQ(pos.left, item.left);
    EXPECT_EQ(pos.top, item.top);
    EXPECT_EQ(pos.right, item.right - item.left);
    EXPECT_EQ(pos.bottom, item.bottom - item.top);
    RECT client;
    GetClientRect(dlg, &client);
    RECT whole{0, 0, 180, 110};
    MapDialogRect(dlg, &whole);
    EXPECT_EQ(whole.right, client.right);
    EXPECT_EQ(whole.bottom, client.bottom);

    // The units are those of the font, measured as the alphabet's average width and its height.
    HFONT font = (HFONT)SendMessageA(dlg, WM_GETFONT, 0, 0);
    ASSERT_TRUE(font != nullptr);
    EXPECT_EQ(font, (HFONT)SendDlgItemMessageA(dlg, IDC_CHECK, WM_GETFONT, 0, 0)) << "items get the dialog font";
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    SIZE sz;
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &sz);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    RECT unit{0, 0, 4, 8};
    MapDialogRect(dlg, &unit);
    EXPECT_EQ((sz.cx / 26 + 1) / 2, unit.right);
    EXPECT_EQ(tm.tmHeight, unit.bottom);

    char text[32];
    GetDlgItemTextA(dlg, IDC_LABEL, text, sizeof text);
    EXPECT_STREQ("Name:", text);
    GetClassNameA(GetDlgItem(dlg, IDC_RADIO1), cls, sizeof cls);
    EXPECT_STREQ("Button", cls);
    EXPECT_EQ(MAKELRESULT(IDOK, DC_HASDEFID), SendMessageA(dlg, DM_GETDEFID, 0, 0));
    EXPECT_FALSE(IsWindowVisible(dlg)) << "the template has no WS_VISIBLE";
    DestroyWindow(dlg);
}

TEST(Dialog, BaseUnitsOfTheSystemFont) {
    LONG units = GetDialogBaseUnits();
    EXPECT_GT(LOWORD(units), 0);
    EXPECT_GT(HIWORD(units), LOWORD(units));
    EXPECT_FALSE(MapDialogRect(nullptr, nullptr));
}

}  // namespace

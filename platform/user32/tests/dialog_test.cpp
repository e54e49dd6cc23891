// Dialogs: templates (compiled and in memory, truncated and malformed), creation, the dialog
// manager's keyboard interface, the modal loop, and the standard buttons and statics.
#include <windows.h>

#include <sim/input.h>
#include <sim/msgbox.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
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
    WORD points = 9;  // the font size the header names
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
        word(points);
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

TEST(DialogTemplate, FontSizesAreCappedAtSeventyTwoPoints) {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    struct Case {
        WORD asked, used;
    } cases[] = {{9, 9}, {72, 72}, {73, 72}, {0xFFFF, 72}};
    for (const Case& c : cases) {
        TemplateWriter w;
        w.points = c.asked;
        w.header(WS_POPUP, 1, 100, 50, u"Big");
        w.item(SS_LEFT, 5, 5, 90, 20, 100, 0x82, u"Text");
        GlobalCopy g(w.b, w.b.size());
        HWND dlg = CreateDialogIndirectParamA(Module(), (LPCDLGTEMPLATEA)g.p, nullptr, LoggingProc, 0);
        ASSERT_TRUE(dlg != nullptr) << c.asked;
        LOGFONTA lf{};
        ASSERT_EQ(int(sizeof(lf)), GetObjectA((HFONT)SendMessageA(dlg, WM_GETFONT, 0, 0), sizeof(lf), &lf));
        EXPECT_EQ(-MulDiv(c.used, dpi, 72), lf.lfHeight) << c.asked;
        DestroyWindow(dlg);
    }
}

TEST(DialogTemplate, MalformedTemplatesAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(std::vector<BYTE>&);
    } cases[] = {
        {"more items than the template holds", [](std::vector<BYTE>& b) { b[8] = 9; }},
        {"a title that never ends",
         [](std::vector<BYTE>& b) {
             b.resize(22);
             for (size_t i = 18; i < b.size(); ++i)
                 b[i] = 'x';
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

// A visible modeless dialog of the form, in the foreground, with the focus on its first stop.
struct FormDialog {
    Log log;
    HWND dlg = nullptr;
    FormDialog() {
        dlg = CreateDialogParamA(Module(), MAKEINTRESOURCEA(IDD_FORM), nullptr, LoggingProc, (LPARAM)&log);
        CheckRadioButton(dlg, IDC_RADIO1, IDC_RADIO2, IDC_RADIO1);
        ShowWindow(dlg, SW_SHOW);
        SetForegroundWindow(dlg);
        Pump(dlg);
    }
    ~FormDialog() { DestroyWindow(dlg); }
    HWND Item(int id) const { return GetDlgItem(dlg, id); }
    void Key(UINT vk, bool shift = false) {
        WpSimKey(vk, shift, FALSE, FALSE);
        Pump(dlg);
    }
};

TEST(DialogManager, KeyboardDefaults) {
    // Each row starts from a fresh dialog with the focus on `from`.
    struct Row {
        const char* what;
        int from;
        UINT vk;
        bool shift;
        int focusAfter;  // 0: unchanged
        int command;     // the WM_COMMAND the dialog procedure hears (0: none)
    } rows[] = {
        {"Tab goes to the next stop", IDC_FIRST, VK_TAB, false, IDC_SECOND, 0},
        {"Tab skips items without WS_TABSTOP", IDC_CHECK, VK_TAB, false, IDC_RADIO1, 0},
        {"Tab leaves a group at its checked stop", IDC_RADIO1, VK_TAB, false, IDOK, 0},
        {"Tab wraps round", IDCANCEL, VK_TAB, false, IDC_FIRST, 0},
        {"Shift+Tab goes back and wraps", IDC_FIRST, VK_TAB, true, IDCANCEL, 0},
        {"an arrow moves within the group", IDC_RADIO1, VK_DOWN, false, IDC_RADIO2, IDC_RADIO2},
        {"an arrow wraps within the group", IDC_RADIO1, VK_UP, false, IDC_RADIO2, IDC_RADIO2},
        {"Enter presses the default button", IDC_CHECK, VK_RETURN, false, 0, IDOK},
        {"Enter on a push button presses that one", IDC_SECOND, VK_RETURN, false, 0, IDC_SECOND},
        {"Esc cancels", IDC_FIRST, VK_ESCAPE, false, 0, IDCANCEL},
        {"Space clicks the focused button", IDC_CHECK, VK_SPACE, false, 0, IDC_CHECK},
    };
    for (const Row& r : rows) {
        FormDialog f;
        ASSERT_EQ(f.Item(IDC_FIRST), GetFocus()) << "the first tab stop has the focus";
        SendMessageA(f.dlg, WM_NEXTDLGCTL, (WPARAM)f.Item(r.from), TRUE);
        ASSERT_EQ(f.Item(r.from), GetFocus()) << r.what;
        f.log.commands.clear();
        f.Key(r.vk, r.shift);
        EXPECT_EQ(f.Item(r.focusAfter ? r.focusAfter : r.from), GetFocus()) << r.what;
        if (r.command) {
            ASSERT_EQ(1u, f.log.commands.size()) << r.what;
            EXPECT_EQ(r.command, f.log.commands[0]) << r.what;
            EXPECT_EQ(BN_CLICKED, f.log.codes[0]) << r.what;
        } else {
            EXPECT_TRUE(f.log.commands.empty()) << r.what;
        }
    }
}

TEST(DialogManager, ButtonStatesAndTheDefaultButton) {
    FormDialog f;
    // Space on the automatic check box toggles it; the arrow onto a radio button selects it
    // and leaves its group mate unchecked.
    SendMessageA(f.dlg, WM_NEXTDLGCTL, (WPARAM)f.Item(IDC_CHECK), TRUE);
    f.Key(VK_SPACE);
    EXPECT_EQ((UINT)BST_CHECKED, IsDlgButtonChecked(f.dlg, IDC_CHECK));
    f.Key(VK_SPACE);
    EXPECT_EQ((UINT)BST_UNCHECKED, IsDlgButtonChecked(f.dlg, IDC_CHECK));
    SendMessageA(f.dlg, WM_NEXTDLGCTL, (WPARAM)f.Item(IDC_RADIO1), TRUE);
    f.Key(VK_DOWN);
    EXPECT_EQ((UINT)BST_UNCHECKED, IsDlgButtonChecked(f.dlg, IDC_RADIO1));
    EXPECT_EQ((UINT)BST_CHECKED, IsDlgButtonChecked(f.dlg, IDC_RADIO2));
    EXPECT_TRUE(GetWindowLongA(f.Item(IDC_RADIO2), GWL_STYLE) & WS_TABSTOP) << "the checked radio is the stop";
    EXPECT_FALSE(GetWindowLongA(f.Item(IDC_RADIO1), GWL_STYLE) & WS_TABSTOP);

    // A focused push button looks like the default; the default id comes back after.
    SendMessageA(f.dlg, WM_NEXTDLGCTL, (WPARAM)f.Item(IDC_SECOND), TRUE);
    EXPECT_EQ(BS_DEFPUSHBUTTON, GetWindowLongA(f.Item(IDC_SECOND), GWL_STYLE) & BS_TYPEMASK);
    EXPECT_EQ(BS_PUSHBUTTON, GetWindowLongA(f.Item(IDOK), GWL_STYLE) & BS_TYPEMASK);
    SendMessageA(f.dlg, WM_NEXTDLGCTL, (WPARAM)f.Item(IDC_CHECK), TRUE);
    EXPECT_EQ(BS_PUSHBUTTON, GetWindowLongA(f.Item(IDC_SECOND), GWL_STYLE) & BS_TYPEMASK);
    EXPECT_EQ(BS_DEFPUSHBUTTON, GetWindowLongA(f.Item(IDOK), GWL_STYLE) & BS_TYPEMASK);
    SendMessageA(f.dlg, DM_SETDEFID, IDC_FIRST, 0);
    EXPECT_EQ(MAKELRESULT(IDC_FIRST, DC_HASDEFID), SendMessageA(f.dlg, DM_GETDEFID, 0, 0));
    EXPECT_EQ(BS_DEFPUSHBUTTON, GetWindowLongA(f.Item(IDC_FIRST), GWL_STYLE) & BS_TYPEMASK);
    f.log.commands.clear();
    f.Key(VK_RETURN);
    ASSERT_EQ(1u, f.log.commands.size());
    EXPECT_EQ(IDC_FIRST, f.log.commands[0]);

    // A disabled default button answers nothing.
    EnableWindow(f.Item(IDC_FIRST), FALSE);
    f.log.commands.clear();
    f.Key(VK_RETURN);
    EXPECT_TRUE(f.log.commands.empty());

    // Three states, push state, BM_CLICK.
    HWND check = f.Item(IDC_CHECK);
    SendMessageA(check, BM_SETSTYLE, BS_AUTO3STATE, FALSE);
    SendMessageA(check, BM_SETCHECK, BST_INDETERMINATE, 0);
    EXPECT_EQ(BST_INDETERMINATE, SendMessageA(check, BM_GETCHECK, 0, 0));
    SendMessageA(check, BM_CLICK, 0, 0);
    EXPECT_EQ(BST_UNCHECKED, SendMessageA(check, BM_GETCHECK, 0, 0)) << "indeterminate -> unchecked";
    SendMessageA(check, BM_SETSTATE, TRUE, 0);
    EXPECT_TRUE(SendMessageA(check, BM_GETSTATE, 0, 0) & BST_PUSHED);
    SendMessageA(check, BM_SETSTATE, FALSE, 0);
    EXPECT_FALSE(SendMessageA(check, BM_GETSTATE, 0, 0) & BST_PUSHED);
    SendMessageA(f.Item(IDOK), BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(0, SendMessageA(f.Item(IDOK), BM_GETCHECK, 0, 0)) << "push buttons have no check";
}

TEST(DialogManager, WmCloseAndMessageResults) {
    // WM_CLOSE presses Cancel; DWLP_MSGRESULT carries a handler's answer.
    static LRESULT answer = 0;
    struct P {
        static INT_PTR CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
            if (msg == WM_APP) {
                SetWindowLongA(h, DWLP_MSGRESULT, 1234);
                return TRUE;
            }
            if (msg == WM_APP + 1)
                return 77;  // not a direct-result message: DWLP_MSGRESULT (0) is the answer
            if (msg == WM_CTLCOLORDLG)
                return (INT_PTR)GetStockObject(WHITE_BRUSH);
            return LoggingProc(h, msg, wp, lp);
        }
    };
    Log log;
    HWND dlg = CreateDialogParamA(Module(), MAKEINTRESOURCEA(IDD_FORM), nullptr, P::Proc, (LPARAM)&log);
    ASSERT_TRUE(dlg != nullptr);
    answer = SendMessageA(dlg, WM_APP, 0, 0);
    EXPECT_EQ(1234, answer);
    EXPECT_EQ(0, SendMessageA(dlg, WM_APP + 1, 0, 0));
    EXPECT_EQ((LRESULT)GetStockObject(WHITE_BRUSH), SendMessageA(dlg, WM_CTLCOLORDLG, 0, (LPARAM)dlg));
    SendMessageA(dlg, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(dlg)) << "a dialog is not destroyed by WM_CLOSE";
    Pump(dlg);
    ASSERT_EQ(1u, log.commands.size());
    EXPECT_EQ(IDCANCEL, log.commands[0]);
    EXPECT_EQ((LONG)(LONG_PTR)&log, GetWindowLongA(dlg, DWLP_USER));
    DestroyWindow(dlg);
}

// The modal loop: the owner is disabled while the dialog runs, and EndDialog's value comes back.
struct ModalProbe {
    HWND owner = nullptr;
    bool ownerDisabled = false;
    bool dialogVisible = false;
    UINT key = VK_RETURN;
};

INT_PTR CALLBACK ModalProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    ModalProbe* p = (ModalProbe*)(LONG_PTR)GetWindowLongA(h, DWLP_USER);
    switch (msg) {
    case WM_INITDIALOG:
        SetWindowLongA(h, DWLP_USER, (LONG)lp);
        PostMessageA(h, WM_APP, 0, 0);  // runs inside the modal loop
        return TRUE;
    case WM_APP:
        p->ownerDisabled = !IsWindowEnabled(p->owner);
        p->dialogVisible = IsWindowVisible(h) != FALSE;
        // Off the push buttons, so that Enter means the default button.
        SendMessageA(h, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(h, IDC_CHECK), TRUE);
        WpSimKey(p->key, FALSE, FALSE, FALSE);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK)
            EndDialog(h, 4242);
        else if (LOWORD(wp) == IDCANCEL)
            EndDialog(h, -7);
        return TRUE;
    }
    return FALSE;
}

TEST(DialogManager, DialogBoxRunsUntilEndDialogWithTheOwnerDisabled) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DialogOwner";
    RegisterClassA(&wc);
    HWND owner = CreateWindowExA(0, "DialogOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner != nullptr);
    SetForegroundWindow(owner);
    struct Row {
        UINT key;
        INT_PTR result;
    } rows[] = {{VK_RETURN, 4242}, {VK_ESCAPE, -7}};
    for (const Row& r : rows) {
        ModalProbe p;
        p.owner = owner;
        p.key = r.key;
        EXPECT_EQ(r.result, DialogBoxParamA(Module(), MAKEINTRESOURCEA(IDD_FORM), owner, ModalProc, (LPARAM)&p));
        EXPECT_TRUE(p.ownerDisabled);
        EXPECT_TRUE(p.dialogVisible);
        EXPECT_TRUE(IsWindowEnabled(owner)) << "enabled again afterwards";
        EXPECT_EQ(owner, GetActiveWindow());
    }
    // No template, no dialog.
    EXPECT_EQ(-1, DialogBoxParamA(Module(), MAKEINTRESOURCEA(4321), owner, ModalProc, 0));
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

TEST(DialogManager, EndDialogDuringInitNeverShows) {
    struct P {
        static INT_PTR CALLBACK Proc(HWND h, UINT msg, WPARAM, LPARAM) {
            if (msg == WM_INITDIALOG) {
                EndDialog(h, 5);
                return TRUE;
            }
            if (msg == WM_SHOWWINDOW)
                ADD_FAILURE() << "shown";
            return FALSE;
        }
    };
    std::vector<BYTE> t = TwoButtonTemplate();
    GlobalCopy g(t, t.size());
    EXPECT_EQ(5, DialogBoxIndirectParamA(Module(), (LPCDLGTEMPLATEA)g.p, nullptr, P::Proc, 0));
}

// Answers the next message box from another thread, as a person at the screen would.
struct Answerer {
    enum Kind { Click, Key } kind;
    int buttonOrKey;
    HWND owner;
    std::string text, caption, okLabel;
    UINT type = 0;
    bool ownerDisabled = false;
    bool textFits = false;
    std::thread thread;

    void Start() {
        thread = std::thread([this] {
            HWND box = WpUserWaitMessageBox(10000);
            if (!box)
                return;
            char t[256], c[256];
            WpUserMessageBoxInfo(box, t, sizeof t, c, sizeof c, &type);
            text = t;
            caption = c;
            ownerDisabled = owner && !IsWindowEnabled(owner);
            // The text's static is at least as wide as the text's extent, within the box.
            HWND label = GetDlgItem(box, 0xFFFF);
            RECT lr, br;
            GetWindowRect(label, &lr);
            GetWindowRect(box, &br);
            textFits = label && lr.right <= br.right && lr.right - lr.left > 0;
            char l[64] = "";
            GetWindowTextA(GetDlgItem(box, IDOK), l, sizeof l);
            okLabel = l;
            if (kind == Click) {
                RECT r;
                GetWindowRect(GetDlgItem(box, buttonOrKey), &r);
                WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, VK_LBUTTON);
            } else {
                WpSimKey((UINT)buttonOrKey, FALSE, FALSE, FALSE);
            }
        });
    }
    void Join() { thread.join(); }
};

TEST(MessageBox, AnsweredThroughTheInputHook) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "BoxOwner";
    RegisterClassA(&wc);
    HWND owner = CreateWindowExA(0, "BoxOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner != nullptr);
    SetForegroundWindow(owner);
    struct Row {
        const char* what;
        UINT type;
        Answerer::Kind kind;
        int buttonOrKey;
        int expected;
    } rows[] = {
        {"a click on No", MB_YESNO | MB_ICONQUESTION, Answerer::Click, IDNO, IDNO},
        {"a click on Retry", MB_ABORTRETRYIGNORE | MB_ICONWARNING, Answerer::Click, IDRETRY, IDRETRY},
        {"Enter on the second default", MB_OKCANCEL | MB_DEFBUTTON2, Answerer::Key, VK_RETURN, IDCANCEL},
        {"Enter on the third default", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, Answerer::Key, VK_RETURN, IDIGNORE},
        {"Esc on OK alone", MB_OK | MB_ICONERROR | MB_TOPMOST, Answerer::Key, VK_ESCAPE, IDOK},
        {"Esc with a Cancel", MB_YESNOCANCEL, Answerer::Key, VK_ESCAPE, IDCANCEL},
    };
    for (const Row& r : rows) {
        Answerer a{r.kind, r.buttonOrKey, owner};
        a.Start();
        int got = MessageBoxA(owner, "Invalid channel number !\nTry another.", "Add CH", r.type);
        a.Join();
        EXPECT_EQ(r.expected, got) << r.what;
        EXPECT_EQ("Invalid channel number !\nTry another.", a.text) << r.what;
        EXPECT_EQ("Add CH", a.caption) << r.what;
        EXPECT_EQ(r.type, a.type) << r.what;
        EXPECT_TRUE(a.ownerDisabled) << r.what;
        EXPECT_TRUE(a.textFits) << r.what;
        EXPECT_TRUE(IsWindowEnabled(owner)) << r.what;
        if ((r.type & 0xF) <= MB_OKCANCEL) {
            EXPECT_EQ(GetACP() == 949 ? "\xC8\xAE\xC0\xCE" : "OK", a.okLabel) << "OK in the machine's language";
        }
    }
    EXPECT_TRUE(WpUserWaitMessageBox(0) == nullptr) << "no box is left open";
    DestroyWindow(owner);
}

TEST(MessageBox, WithoutOwnerAndWithABadOne) {
    Answerer a{Answerer::Key, VK_RETURN, nullptr};
    a.Start();
    EXPECT_EQ(IDOK, MessageBoxA(nullptr, "\xC7\xD1\xB1\xDB", nullptr, MB_OK));  // Korean text, default caption
    a.Join();
    EXPECT_EQ("Error", a.caption);
    EXPECT_EQ(0, MessageBoxA((HWND)(UINT_PTR)0x7FFF0000, "x", "y", MB_OK)) << "a window that does not exist";
}

TEST(Dialog, BaseUnitsOfTheSystemFont) {
    LONG units = GetDialogBaseUnits();
    EXPECT_GT(LOWORD(units), 0);
    EXPECT_GT(HIWORD(units), LOWORD(units));
    EXPECT_FALSE(MapDialogRect(nullptr, nullptr));
}

}  // namespace

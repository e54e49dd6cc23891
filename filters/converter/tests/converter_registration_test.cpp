// The stream manager module as the system sees it.
#include <graph_testing.h>
#include <module_contract.h>
#include <page_site.h>

#include <golden_image.h>

#include <ocidl.h>
#include <olectl.h>
#include <prsht.h>
#include <sim/input.h>
#include <sim/shell.h>

#include <string>

#include <OrlaFilters.h>

namespace {

WP_MODULE_CONTRACT("Calyx.dll", CLSID_StreamConverter, u"Orla Stream Manager", CLSID_StreamConverterPage,
                   IID_IStreamConverterControl);

TEST(CalyxModule, ServesTheConverterPage) {
    EXPECT_EQ(wp::test::PageTitle("Calyx.dll", CLSID_StreamConverterPage), u"Stream convert option");
}

}  // namespace

namespace {

void Click(HWND dlg, int id) { SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dlg, id)); }

std::string Text(HWND dlg, int id) {
    char text[300] = {};
    GetDlgItemTextA(dlg, id, text, sizeof(text));
    return text;
}

// ---- the page driven by a simulated person ------------------------------------------------------

void Drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

void ClickAt(HWND dlg, int id) {
    RECT r = {};
    GetWindowRect(GetDlgItem(dlg, id), &r);
    WpSimClick((r.left + r.right) / 2, (r.top + r.bottom) / 2, VK_LBUTTON);
    Drain();
}

void Key(UINT vk) {
    WpSimKey(vk, FALSE, FALSE, FALSE);
    Drain();
}

// The file dialog answered, then cancelled (which empties the path), through a click on "...".
void FileDialogAnsweredThenCancelled(HWND dlg, void (*click)(HWND, int)) {
    WpShellAnswerFileDialog("C:\\grab.bmp");
    click(dlg, 1018);
    EXPECT_EQ(Text(dlg, 1017), "C:\\grab.bmp");
    WpShellAnswerFileDialog(NULL);
    click(dlg, 1018);
    EXPECT_EQ(Text(dlg, 1017), "");
}

void Close(IPropertyPage* page, HWND frame) {
    EXPECT_EQ(S_OK, page->Deactivate());
    DestroyWindow(frame);
    page->SetObjects(0, NULL);
    page->SetPageSite(NULL);
    page->Release();
}

// "To P010" picked from output 1's list with the mouse and keys sets its conversion to 8,
// "Accept [ RGB24 ]" clicked keeps the half-rate bit, the file dialog answered and cancelled.
void PersonPicksP010AndRGB24(HWND dlg, IStreamConverterControl* ctl) {
    ClickAt(dlg, 1037);  // drops output 1's list
    for (int i = 0; i < 3; ++i)
        Key(VK_DOWN);
    Key(VK_RETURN);
    EXPECT_EQ(SendMessageA(GetDlgItem(dlg, 1037), CB_GETCURSEL, 0, 0), 3);
    int code = 0;
    ctl->GetConversion(1, &code);
    EXPECT_EQ(code, 8);
    ClickAt(dlg, 1026);
    int mode = 0, format = 0;
    ctl->GetAcceptMode(&mode);
    ctl->GetAcceptFormat(&format);
    EXPECT_EQ(mode, 0x201);
    EXPECT_EQ(format, 3);
    FileDialogAnsweredThenCancelled(dlg, ClickAt);
}

// The real filter, set as the video stream manager at a high frame rate, and its page.
class CalyxPage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("Calyx.dll"));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StreamConverter, NULL, CLSCTX_INPROC_SERVER, IID_IStreamConverterControl,
                                         (void**)&ctl));
        ctl->SetAcceptMode(0x201);
        ctl->SetAcceptFormat(1);
        ctl->SetConversion(0, 6);
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StreamConverterPage, NULL, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                         (void**)&page));
    }
    void TearDown() override {
        if (ctl)
            ctl->Release();
        CoUninitialize();
    }
    IStreamConverterControl* ctl = nullptr;
    IPropertyPage* page = nullptr;  // released by Close
};

// The page on the real filter: each control reaches the filter through its control interface.
TEST_F(CalyxPage, ControlsSetTheFilter) {
    wp::test::PageSite site;
    IUnknown* obj = ctl;
    ASSERT_EQ(S_OK, page->SetObjects(1, &obj));
    ASSERT_EQ(S_OK, page->SetPageSite(&site));
    HWND frame = CreateWindowExA(0, "#32770", "frame", WS_POPUP, 0, 0, 400, 300, NULL, NULL, NULL, NULL);
    RECT rc = {0, 0, 360, 280};
    ASSERT_EQ(S_OK, page->Activate(frame, &rc, FALSE));
    HWND dlg = GetWindow(frame, GW_CHILD);
    ASSERT_TRUE(dlg != NULL);
    // Initial state read from the filter.
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1024), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 1011), BST_CHECKED);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 1011)));
    EXPECT_EQ(SendMessageA(GetDlgItem(dlg, 1036), CB_GETCURSEL, 0, 0), 2);  // "To NV12"
    EXPECT_EQ(Text(dlg, 1017), "C:\\test.bmp");

    // "To P010" on output 1.
    HWND combo = GetDlgItem(dlg, 1037);
    SendMessageA(combo, CB_SETCURSEL, 3, 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1037, CBN_SELCHANGE), (LPARAM)combo);
    int code = 0;
    ctl->GetConversion(1, &code);
    EXPECT_EQ(code, 8);
    // "Accept [ RGB24 ]" keeps the half-rate bit.
    CheckRadioButton(dlg, 1023, 1027, 1026);
    Click(dlg, 1026);
    int mode = 0, format = 0;
    ctl->GetAcceptMode(&mode);
    ctl->GetAcceptFormat(&format);
    EXPECT_EQ(mode, 0x201);
    EXPECT_EQ(format, 3);
    // Queue and noise.
    CheckDlgButton(dlg, 1020, BST_CHECKED);
    Click(dlg, 1020);
    int options = 0;
    ctl->GetStreamOption(1, &options);
    EXPECT_EQ(options, 0x100);
    Click(dlg, 1035);
    int level = 0;
    ctl->GetNoiseFilter(0, &level);
    EXPECT_EQ(level, 8192);
    FileDialogAnsweredThenCancelled(dlg, Click);
    Close(page, frame);
}

// The page at the size it asks for, on the real filter, under the simulated mouse and keyboard:
// "To P010" picked from output 1's list sets its conversion to 8, "Accept [ RGB24 ]" keeps the
// half-rate bit, the file dialog answered and cancelled; the page as drawn is a golden image.
TEST_F(CalyxPage, APersonsInputReachesTheFilter) {
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    ASSERT_EQ(S_OK, page->GetPageInfo(&info));
    CoTaskMemFree(info.pszTitle);
    EXPECT_GT(info.size.cx, 300);
    EXPECT_GT(info.size.cy, 200);
    wp::test::PageSite site;
    IUnknown* obj = ctl;
    ASSERT_EQ(S_OK, page->SetObjects(1, &obj));
    ASSERT_EQ(S_OK, page->SetPageSite(&site));
    HWND frame = CreateWindowExA(0, "#32770", "Orla Stream Manager", WS_POPUP | WS_VISIBLE, 20, 20, info.size.cx,
                                 info.size.cy, NULL, NULL, NULL, NULL);
    RECT rc = {0, 0, info.size.cx, info.size.cy};
    ASSERT_EQ(S_OK, page->Activate(frame, &rc, FALSE));
    ASSERT_EQ(S_OK, page->Show(SW_SHOW));
    HWND dlg = GetWindow(frame, GW_CHILD);
    ASSERT_TRUE(dlg != NULL);
    InvalidateRect(dlg, NULL, TRUE);
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        InvalidateRect(c, NULL, TRUE);
    Drain();
    EXPECT_TRUE(wp::test::WindowMatchesGolden(dlg, "converter_page", 40));

    PersonPicksP010AndRGB24(dlg, ctl);
    Close(page, frame);
}

// The same person's input through the system property frame on the real filter: the frame sizes
// itself for the page, so every control the person uses lies inside it; the frame as drawn, page
// inside, is a golden image.
struct FrameRun {
    IStreamConverterControl* ctl = nullptr;
    bool found = false, pageInside = false;
};
FrameRun* g_run = nullptr;

bool Inside(HWND outer, HWND inner) {
    RECT o = {}, i = {};
    GetClientRect(outer, &o);
    MapWindowPoints(outer, NULL, (POINT*)&o, 2);
    GetWindowRect(inner, &i);
    return i.left >= o.left && i.top >= o.top && i.right <= o.right && i.bottom <= o.bottom;
}

void CALLBACK DriveFrame(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(NULL, id);  // once: the nested pumping below would fire it again
    FrameRun& run = *g_run;
    HWND sheet = FindWindowA(NULL, "Orla Stream Manager Properties");
    HWND area = sheet ? PropSheet_GetCurrentPageHwnd(sheet) : NULL;
    HWND dlg = area ? GetWindow(area, GW_CHILD) : NULL;
    run.found = dlg != NULL;
    if (!run.found) {
        if (sheet)
            PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    run.pageInside = true;
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (IsWindowVisible(c) && !(Inside(area, c) && Inside(sheet, c)))
            run.pageInside = false;
    InvalidateRect(sheet, NULL, TRUE);
    RedrawWindow(sheet, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    Drain();
    EXPECT_TRUE(wp::test::WindowMatchesGolden(sheet, "converter_page_frame", 40));

    PersonPicksP010AndRGB24(dlg, run.ctl);
    ClickAt(sheet, IDOK);
}

TEST_F(CalyxPage, APersonsInputThroughThePropertyFrame) {
    page->Release();  // the frame makes its own
    page = nullptr;
    HWND owner = CreateWindowExA(0, "#32770", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, NULL, NULL, NULL, NULL);
    FrameRun run;
    run.ctl = ctl;
    g_run = &run;
    UINT_PTR timer = SetTimer(NULL, 0, 100, DriveFrame);
    IUnknown* obj = ctl;
    CLSID pages[] = {CLSID_StreamConverterPage};
    EXPECT_EQ(S_OK, OleCreatePropertyFrame(owner, 20, 20, u"Orla Stream Manager", 1, &obj, 1, pages, 0, 0, NULL));
    KillTimer(NULL, timer);
    g_run = nullptr;
    DestroyWindow(owner);
    ASSERT_TRUE(run.found);
    EXPECT_TRUE(run.pageInside);
    int code = 0;
    ctl->GetConversion(1, &code);
    EXPECT_EQ(code, 8);  // still so once the frame closed on OK
}

}  // namespace

// The main window's key table and its key-command window: the key file read when the main window
// object is made and written when it goes; the window's list, keys pressed in its key edit by the
// simulated keyboard, its size and column widths kept, and what it shows.
#include <FrameFixture.h>

#include <golden_image.h>
#include <sim/input.h>
#include <sim/machine.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "FileIo.h"
#include "KbdCommandDlg.h"

namespace {

const char kKeyFile[] = "C:\\Data\\HotKey\\HotKey.def";

class KbdCommandTest : public FrameTest {
protected:
    void SetUp() override {
        DeleteFileA(kKeyFile);
        FrameTest::SetUp();
    }
    CKbdCommandDlg* Keys() { return frame->KbdCommand(); }
    HWND Dlg() { return Keys()->Window(); }
    HWND List() { return GetDlgItem(Dlg(), kKbdList); }
    HWND KeyEdit() { return GetDlgItem(Dlg(), kKbdKeyEdit); }

    // Opens the main window and the key-command window from it.
    void OpenWindow() {
        Open();
        frame->ShowKbdCommandDlg();
        ASSERT_TRUE(Dlg());
        SetForegroundWindow(Dlg());
        Pump();
    }
    // The application's message loop: the main window's pre-translation first.
    void Pump() {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (frame && frame->PreTranslateMessage(&m))
                continue;
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    std::string Cell(int row, int column) {
        char text[128] = "";
        LVITEMA item = {};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = sizeof(text);
        SendMessageA(List(), LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
        return text;
    }
    std::string KeyEditText() {
        char text[128] = "";
        GetWindowTextA(KeyEdit(), text, sizeof(text));
        return text;
    }
    void ClickRow(int row) {
        SendMessageA(List(), LVM_ENSUREVISIBLE, row, FALSE);
        RECT r = {LVIR_BOUNDS, 0, 0, 0};
        ASSERT_TRUE(SendMessageA(List(), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r)));
        POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(List(), &p);
        WpSimClick(p.x, p.y, VK_LBUTTON);
        Pump();
    }
    // One key going down or up, with the scan code and extended flag a keyboard sends.
    void Stroke(BYTE vk, BYTE scan, bool extended, bool down) {
        keybd_event(vk, scan, (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP), 0);
        Pump();
    }
    bool Entry(int index, DWORD modifiers, DWORD scan, DWORD vk) {
        const HotKeyEntry& e = Keys()->Table()[index];
        return e.modifiers == modifiers && e.scan == scan && e.vk == vk;
    }
};

TEST_F(KbdCommandTest, TheMainWindowReadsTheKeyFileAndWritesItWhenItGoes) {
    int index = -1;
    ASSERT_TRUE(Keys());
    ASSERT_EQ(Keys()->FindCommand(0, 'R', 19, &index), 1);
    EXPECT_EQ(index, kKeyRecord);
    frame.reset();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(fileio::ReadAll(kKeyFile, &bytes, 1 << 20), fileio::ReadResult::ok);
    ASSERT_EQ(bytes.size(), kHotKeyFileBytes);

    // Record moved to F9: the next main window finds it there and no longer at R.
    HotKeyEntry f9 = {0, 67, 0x78};
    memcpy(bytes.data() + 8 + kKeyRecord * sizeof(HotKeyEntry), &f9, sizeof(f9));
    ASSERT_TRUE(fileio::WriteAll(kKeyFile, bytes.data(), DWORD(bytes.size())));
    FrameLinks links;
    links.api = &api;
    frame.reset(new CCaptureFrame(GetModuleHandleA(nullptr), "C:\\", "C:\\Data", links));
    EXPECT_EQ(Keys()->FindCommand(0, 'R', 19, &index), 0);
    ASSERT_EQ(Keys()->FindCommand(0, VK_F9, 67, &index), 1);
    EXPECT_EQ(index, kKeyRecord);
}

TEST_F(KbdCommandTest, TheListShowsEveryCommandWithItsKey) {
    OpenWindow();
    ASSERT_EQ(SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0), kHotKeyCount);
    char key[kKeyTextSize];
    for (int i = 0; i < kHotKeyCount; ++i) {
        Keys()->KeyText(i, key);
        EXPECT_EQ(Cell(i, 1), Keys()->CommandName(i)) << i;
        EXPECT_EQ(Cell(i, 2), key) << i;
    }
    EXPECT_EQ(Cell(kKeyStopRecord, 2), " Ctrl + Space");
    EXPECT_EQ(SendMessageA(List(), LVM_GETITEMSTATE, 0, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(SendMessageA(List(), LVM_GETCOLUMNWIDTH, 0, 0), 0);
    EXPECT_EQ(SendMessageA(List(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & (LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES),
              LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    EXPECT_EQ(Keys()->SelectedRow(), -1);  // shown selected, but no row is chosen until clicked
}

TEST_F(KbdCommandTest, AKeyPressedInTheKeyEditBecomesTheChosenCommands) {
    OpenWindow();
    ClickRow(kKeyVolumeMute);
    ASSERT_EQ(Keys()->SelectedRow(), kKeyVolumeMute);
    char name[64] = "";
    GetDlgItemTextA(Dlg(), kKbdCommandEdit, name, sizeof(name));
    EXPECT_STREQ(name, "Volume Mute");
    EXPECT_EQ(KeyEditText(), " M");
    EXPECT_EQ(GetFocus(), KeyEdit());

    // Ctrl + Shift + F7, released while the modifiers are still held.
    Stroke(VK_CONTROL, 29, false, true);
    EXPECT_EQ(KeyEditText(), " Ctrl");
    Stroke(VK_SHIFT, 42, false, true);
    EXPECT_EQ(KeyEditText(), " Ctrl + Shift");
    Stroke(VK_F7, 65, false, true);
    EXPECT_EQ(KeyEditText(), " Ctrl + Shift + F7");
    EXPECT_TRUE(Entry(kKeyVolumeMute, 0, 50, 0x4D)) << "stored only when the key is released";
    Stroke(VK_F7, 65, false, false);
    EXPECT_TRUE(Entry(kKeyVolumeMute, kModCtrl | kModShift, 65, 0x76));
    EXPECT_EQ(Cell(kKeyVolumeMute, 2), " Ctrl + Shift + F7");
    EXPECT_EQ(KeyEditText(), " Ctrl + Shift + F7");
    Stroke(VK_SHIFT, 42, false, false);
    Stroke(VK_CONTROL, 29, false, false);
    EXPECT_EQ(KeyEditText(), " Ctrl + Shift + F7");  // a key-up shows the row's key again
    int index = -1;
    ASSERT_EQ(Keys()->FindCommand(kModCtrl | kModShift, VK_F7, 65, &index), 1);
    EXPECT_EQ(index, kKeyVolumeMute);
    EXPECT_EQ(Keys()->FindCommand(0, 'M', 50, &index), 0);

    // Shift alone shows itself and stores nothing.
    Stroke(VK_SHIFT, 42, false, true);
    EXPECT_EQ(KeyEditText(), " Shift");
    Stroke(VK_SHIFT, 42, false, false);
    EXPECT_TRUE(Entry(kKeyVolumeMute, kModCtrl | kModShift, 65, 0x76));

    // A key the name table lacks (F13 with its own virtual key) shows the modifiers only and is
    // not stored.
    Stroke(VK_CONTROL, 29, false, true);
    Stroke(VK_F13, 100, false, true);
    EXPECT_EQ(KeyEditText(), " Ctrl");
    Stroke(VK_F13, 100, false, false);
    Stroke(VK_CONTROL, 29, false, false);
    EXPECT_TRUE(Entry(kKeyVolumeMute, kModCtrl | kModShift, 65, 0x76));

    // An extended key carries + 256: the navigation block's Left, not the numeric pad's.
    Stroke(VK_LEFT, 75, true, true);
    EXPECT_EQ(KeyEditText(), " Left");
    Stroke(VK_LEFT, 75, true, false);
    EXPECT_TRUE(Entry(kKeyVolumeMute, 0, 331, VK_LEFT));
    EXPECT_EQ(Keys()->FindCommand(0, VK_LEFT, 331, &index), 1);
    EXPECT_EQ(index, kKeyVolumeDown) << "Volume Down keeps Left: the lower index wins";
}

// A held key repeats its key-down unchanged: the repeats change nothing.
TEST_F(KbdCommandTest, AHeldKeysRepeatsChangeNothing) {
    OpenWindow();
    ClickRow(kKeyRecord);
    Stroke(VK_F8, 66, false, true);
    EXPECT_EQ(KeyEditText(), " F8");
    Stroke(VK_F8, 66, false, true);  // the first repeat carries the previous-state bit
    SetWindowTextA(KeyEdit(), "");
    Stroke(VK_F8, 66, false, true);  // a repeat like the one before
    EXPECT_EQ(KeyEditText(), "");
    Stroke(VK_F8, 66, false, false);
    EXPECT_TRUE(Entry(kKeyRecord, 0, 66, VK_F8));
    EXPECT_EQ(KeyEditText(), " F8");
}

TEST_F(KbdCommandTest, SpaceGivenToChangeModeIsNoLongerPlayPause) {
    OpenWindow();
    ClickRow(kKeyChangeMode);
    Stroke(VK_SPACE, 57, false, true);
    Stroke(VK_SPACE, 57, false, false);
    int index = -1;
    ASSERT_EQ(Keys()->FindCommand(0, VK_SPACE, 57, &index), 1);
    EXPECT_EQ(index, kKeyChangeMode);
    EXPECT_EQ(Cell(kKeyChangeMode, 2), " Space");
    EXPECT_EQ(Cell(kKeyPlayPause, 2), " Space");
    // Enter in the key edit is a key like any other, not the dialog's close.
    ClickRow(kKeyOpenFile);
    Stroke(VK_RETURN, 28, false, true);
    Stroke(VK_RETURN, 28, false, false);
    ASSERT_TRUE(Dlg());
    EXPECT_TRUE(Entry(kKeyOpenFile, 0, 28, VK_RETURN));
    // The main window writes the new keys when it goes.
    frame.reset();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(fileio::ReadAll(kKeyFile, &bytes, 1 << 20), fileio::ReadResult::ok);
    ASSERT_EQ(bytes.size(), kHotKeyFileBytes);
    const uint8_t space[12] = {0, 0, 0, 0, 57, 0, 0, 0, 0x20, 0, 0, 0};
    EXPECT_EQ(0, memcmp(bytes.data() + 8, space, sizeof(space)));
}

TEST_F(KbdCommandTest, ClosingKeepsTheOffsetTheSizeAndTheColumnWidths) {
    OpenWindow();
    HWND outer = frame->OuterWindow();
    RECT main, r;
    GetWindowRect(outer, &main);
    GetWindowRect(Dlg(), &r);
    EXPECT_EQ(r.left - main.left, frame->Main()->m_HotKeyWinPos.x);
    EXPECT_EQ(r.top - main.top, frame->Main()->m_HotKeyWinPos.y);
    int width0 = r.right - r.left;
    MoveWindow(Dlg(), main.left + 40, main.top + 30, width0 + 50, 400, TRUE);
    RECT list, client;
    GetWindowRect(List(), &list);
    GetClientRect(Dlg(), &client);
    EXPECT_EQ(list.right - list.left, client.right) << "the list follows the window's width";
    POINT bottom = {list.right, list.bottom};
    ScreenToClient(Dlg(), &bottom);
    EXPECT_EQ(bottom.y, client.bottom);
    SendMessageA(List(), LVM_SETCOLUMNWIDTH, 1, 111);

    // Esc asks the main window to close it; the main window keeps its offset and destroys it.
    SendMessageA(Dlg(), WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(Dlg());
    Pump();
    EXPECT_EQ(Dlg(), nullptr);
    EXPECT_EQ(frame->Main()->m_HotKeyWinPos.x, 40);
    EXPECT_EQ(frame->Main()->m_HotKeyWinPos.y, 30);
    CCfgHotKey* cfg = frame->CfgHotKey();
    EXPECT_EQ(cfg->m_HotKeyRecSize[0], DWORD(width0 + 50));
    EXPECT_EQ(cfg->m_HotKeyRecSize[1], 400u);
    EXPECT_EQ(cfg->m_HotKeyColWd[0], 111u);

    // Opened again where and as large as it was left.
    frame->ShowKbdCommandDlg();
    ASSERT_TRUE(Dlg());
    GetWindowRect(Dlg(), &r);
    EXPECT_EQ(r.left, main.left + 40);
    EXPECT_EQ(r.top, main.top + 30);
    EXPECT_EQ(r.right - r.left, width0 + 50);
    EXPECT_EQ(r.bottom - r.top, 400);
    EXPECT_EQ(SendMessageA(List(), LVM_GETCOLUMNWIDTH, 1, 0), 111);
}

TEST_F(KbdCommandTest, AWindowOffEveryMonitorOpensAtTheCorner) {
    Open();
    int cx = GetSystemMetrics(SM_CXVIRTUALSCREEN), cy = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    struct {
        POINT at;
        POINT expected;
    } cases[] = {
        {{cx + 500, cy + 500}, {0, 0}},  // off every monitor
        {{30, -20}, {30, 0}},            // above the top
        {{30, 40}, {30, 40}},
    };
    for (const auto& c : cases) {
        Keys()->Show(GetModuleHandleA(nullptr), frame->FrameWindow(), frame->m_HotKeyCloseMsg, frame.get(), c.at.x,
                     c.at.y);
        ASSERT_TRUE(Dlg());
        RECT r;
        GetWindowRect(Dlg(), &r);
        EXPECT_EQ(r.left, c.expected.x) << c.at.x << "," << c.at.y;
        EXPECT_EQ(r.top, c.expected.y) << c.at.x << "," << c.at.y;
        DestroyWindow(Dlg());
    }
}

struct Language {
    LANGID id;
    const char* name;
};

class KbdCommandUiTest : public KbdCommandTest, public ::testing::WithParamInterface<Language> {
protected:
    void SetUp() override {
        WpMachineSetLangId(GetParam().id);
        KbdCommandTest::SetUp();
    }
    void TearDown() override {
        KbdCommandTest::TearDown();
        WpMachineSetLangId(0x0409);
    }
};

TEST_P(KbdCommandUiTest, TheWindowAfterAKeyWasGiven) {
    EXPECT_EQ(Keys()->TemplateId(), GetParam().id == 0x0412 ? 239 : 641);
    OpenWindow();
    ClickRow(kKeyRecordS);
    Stroke(VK_CONTROL, 29, false, true);
    Stroke(VK_MENU, 56, false, true);
    Stroke('Q', 16, false, true);
    Stroke('Q', 16, false, false);
    Stroke(VK_MENU, 56, false, false);
    Stroke(VK_CONTROL, 29, false, false);
    EXPECT_EQ(Cell(kKeyRecordS, 2), " Ctrl + Alt + Q");
    UpdateWindow(Dlg());
    Pump();
    EXPECT_TRUE(wp::test::WindowMatchesGolden(Dlg(), std::string("kbd_command_") + GetParam().name, 40));
}

INSTANTIATE_TEST_SUITE_P(Languages, KbdCommandUiTest,
                         ::testing::Values(Language{0x0409, "english"}, Language{0x0412, "korean"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A key given in the key-command window runs its command on the main window: F9 for "Open
// Schedule" opens the reservation window, F2 no longer does.
TEST_F(KbdCommandTest, ANewKeyRunsItsCommandOnTheMainWindow) {
    OpenWindow();
    ClickRow(kKeyOpenSchedule);
    Stroke(VK_F9, 67, false, true);
    Stroke(VK_F9, 67, false, false);
    ASSERT_TRUE(Entry(kKeyOpenSchedule, 0, 67, VK_F9));
    SendMessageA(Dlg(), WM_COMMAND, IDCANCEL, 0);
    Pump();
    ASSERT_EQ(Dlg(), nullptr);

    HWND outer = frame->OuterWindow();
    SetForegroundWindow(outer);
    SetFocus(outer);
    Stroke(VK_F2, 60, false, true);
    Stroke(VK_F2, 60, false, false);
    EXPECT_EQ(frame->ScheduleDlg().Window(), nullptr);
    Stroke(VK_F9, 67, false, true);
    Stroke(VK_F9, 67, false, false);
    EXPECT_TRUE(frame->ScheduleDlg().Window());
}

}  // namespace

// Mouse and keyboard input from the simulated person, SendInput and hot keys.
#include <windows.h>

#include <sim/input.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    HWND hwnd;
};
std::vector<Seen>* g_seen = nullptr;

LRESULT CALLBACK Recorder(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_seen && ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||
                   msg == WM_HOTKEY || msg == WM_PARENTNOTIFY))
        g_seen->push_back(Seen{msg, wp, lp, h});
    return DefWindowProcA(h, msg, wp, lp);
}

void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

struct InputTest : ::testing::Test {
    std::vector<Seen> seen;
    HWND back = nullptr, front = nullptr;
    void SetUp() override {
        g_seen = &seen;
        WNDCLASSA wc{};
        wc.lpfnWndProc = Recorder;
        wc.lpszClassName = "input_recorder";
        RegisterClassA(&wc);
        back = CreateWindowExA(0, "input_recorder", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr, nullptr,
                               nullptr, nullptr);
        front = CreateWindowExA(0, "input_recorder", "", WS_POPUP | WS_VISIBLE, 250, 250, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
        ASSERT_TRUE(back && front);
        Pump();
        seen.clear();
    }
    void TearDown() override {
        DestroyWindow(front);
        DestroyWindow(back);
        g_seen = nullptr;
    }
    std::vector<Seen> Only(UINT msg) const {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.msg == msg)
                out.push_back(s);
        return out;
    }
};

TEST_F(InputTest, ClickGoesToTheWindowUnderThePointInClientCoordinates) {
    ASSERT_TRUE(WpSimClick(120, 130, VK_LBUTTON));
    Pump();
    auto downs = Only(WM_LBUTTONDOWN), ups = Only(WM_LBUTTONUP);
    ASSERT_EQ(1u, downs.size());
    ASSERT_EQ(1u, ups.size());
    EXPECT_EQ(back, downs[0].hwnd);
    EXPECT_EQ(20, GET_X_LPARAM(downs[0].lp));
    EXPECT_EQ(30, GET_Y_LPARAM(downs[0].lp));
    EXPECT_EQ(WPARAM(MK_LBUTTON), downs[0].wp);
    EXPECT_EQ(WPARAM(0), ups[0].wp);
    EXPECT_EQ(back, GetForegroundWindow());  // the click brought it forward
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(120, p.x);
    EXPECT_EQ(130, p.y);

    // Where the two overlap, the front one takes it.
    seen.clear();
    WpSimClick(260, 260, VK_RBUTTON);
    Pump();
    ASSERT_EQ(1u, Only(WM_RBUTTONDOWN).size());
    EXPECT_EQ(front, Only(WM_RBUTTONDOWN)[0].hwnd);
    EXPECT_EQ(10, GET_X_LPARAM(Only(WM_RBUTTONDOWN)[0].lp));
}

TEST_F(InputTest, CaptureTakesTheMouseEverywhere) {
    SetCapture(front);
    WpSimMouseMove(110, 110);
    Pump();
    ReleaseCapture();
    auto moves = Only(WM_MOUSEMOVE);
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(front, moves.back().hwnd);
    EXPECT_EQ(-140, GET_X_LPARAM(moves.back().lp));  // left of the window: negative
}

TEST_F(InputTest, TypedTextArrivesAsCharacters) {
    SetForegroundWindow(back);
    SetFocus(back);
    const std::string typed = "Ab1!:;[{\\|]}'\"`~,<.>/?-_=+ )@#$%^&*(";
    ASSERT_TRUE(WpSimType(typed.c_str()));
    ASSERT_TRUE(WpSimKey('A', FALSE, TRUE, FALSE));  // Ctrl+A is the control character 0x01
    Pump();
    std::string chars;
    for (const Seen& s : Only(WM_CHAR))
        chars += char(s.wp);
    EXPECT_EQ(typed + "\x01", chars);
    auto downs = Only(WM_KEYDOWN);
    ASSERT_FALSE(downs.empty());
    EXPECT_EQ(1, LOWORD(downs[0].lp));        // repeat count
    auto ups = Only(WM_KEYUP);
    ASSERT_FALSE(ups.empty());
    EXPECT_NE(0, ups[0].lp & (1 << 31));      // transition state
    EXPECT_EQ(0, GetKeyState(VK_SHIFT) & 0x8000);  // shift released again
    EXPECT_FALSE(WpSimType("\x01"));
    EXPECT_FALSE(WpSimType(nullptr));
}

// A second press soon after and near the first is a double click for classes that ask for them.
TEST_F(InputTest, DoubleClicksAndParentNotification) {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = Recorder;
    wc.lpszClassName = "input_dblclk";
    ASSERT_TRUE(RegisterClassA(&wc));
    HWND child = CreateWindowExA(0, "input_dblclk", "", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, back, nullptr,
                                 nullptr, nullptr);
    HWND quiet = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "input_dblclk", "", WS_CHILD | WS_VISIBLE, 70, 10, 50, 50,
                                 back, nullptr, nullptr, nullptr);
    ASSERT_TRUE(child && quiet);
    Pump();
    struct Case {
        const char* what;
        HWND target;
        int x2;           // screen x of the second press (the first is at 120)
        std::vector<UINT> presses;  // what the three presses give
    } cases[] = {
        {"double click, then a third press that starts over", child, 120,
         {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}},
        {"second press too far: it is the first of the next pair", child, 130,
         {WM_LBUTTONDOWN, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK}},
        {"class without CS_DBLCLKS", front, 0, {WM_LBUTTONDOWN, WM_LBUTTONDOWN, WM_LBUTTONDOWN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int x1 = c.target == front ? 260 : 120, x2 = c.target == front ? 260 : c.x2;
        int y = c.target == front ? 260 : 120;
        ASSERT_TRUE(WpSimClick(x1, y, VK_RBUTTON));  // another button: whatever came before is no first press
        Pump();
        seen.clear();
        ASSERT_TRUE(WpSimClick(x1, y, VK_LBUTTON));
        ASSERT_TRUE(WpSimClick(x2, y, VK_LBUTTON));
        ASSERT_TRUE(WpSimClick(x2, y, VK_LBUTTON));
        Pump();
        std::vector<UINT> presses;
        for (const Seen& s : seen)
            if (s.hwnd == c.target && (s.msg == WM_LBUTTONDOWN || s.msg == WM_LBUTTONDBLCLK))
                presses.push_back(s.msg);
        EXPECT_EQ(c.presses, presses);
    }
    // The parent hears of each press on its child, in its own client coordinates, before the child.
    seen.clear();
    ASSERT_TRUE(WpSimClick(125, 130, VK_RBUTTON));
    ASSERT_TRUE(WpSimClick(175, 130, VK_RBUTTON));  // on the child that asked not to tell
    Pump();
    std::vector<Seen> notes = Only(WM_PARENTNOTIFY);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(back, notes[0].hwnd);
    EXPECT_EQ((WPARAM)WM_RBUTTONDOWN, notes[0].wp);
    EXPECT_EQ(25, GET_X_LPARAM(notes[0].lp));
    EXPECT_EQ(30, GET_Y_LPARAM(notes[0].lp));
    DestroyWindow(quiet);
    DestroyWindow(child);
}

TEST_F(InputTest, HotKeyReplacesTheKeyStroke) {
    SetForegroundWindow(back);
    ASSERT_TRUE(RegisterHotKey(front, 7, MOD_CONTROL, 'K'));
    EXPECT_FALSE(RegisterHotKey(back, 8, MOD_CONTROL, 'K'));  // taken
    WpSimKey('K', FALSE, TRUE, FALSE);
    WpSimKey('K', FALSE, FALSE, FALSE);  // without the modifier: an ordinary key
    Pump();
    auto hot = Only(WM_HOTKEY);
    ASSERT_EQ(1u, hot.size());
    EXPECT_EQ(front, hot[0].hwnd);
    EXPECT_EQ(WPARAM(7), hot[0].wp);
    EXPECT_EQ(LPARAM(MAKELPARAM(MOD_CONTROL, 'K')), hot[0].lp);
    int plainK = 0;
    for (const Seen& s : Only(WM_KEYDOWN))
        plainK += s.wp == 'K';
    EXPECT_EQ(1, plainK);
    EXPECT_TRUE(UnregisterHotKey(front, 7));
    EXPECT_FALSE(UnregisterHotKey(front, 7));
}

TEST_F(InputTest, SendInputCountsWhatItDid) {
    INPUT in[2]{};
    in[0].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[0].mi.dx = 0;
    in[0].mi.dy = 0;
    in[1].type = 99;  // not an input type
    EXPECT_EQ(1u, SendInput(2, in, sizeof(INPUT)));
    EXPECT_EQ(0u, SendInput(1, in, 3));
    EXPECT_EQ(0u, SendInput(1, nullptr, sizeof(INPUT)));
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(0, p.x);
}

}  // namespace

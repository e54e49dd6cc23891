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
                   msg == WM_HOTKEY))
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

// Scroll bars: the control's values and its mouse tracking, and the standard bars of windows.
#include "controls_test_util.h"

#include "controls/scrollbar.h"

#include <atomic>
#include <thread>

namespace {

using ctltest::ControlTest;
using ctltest::Pump;

struct ScrollTest : ControlTest {
    HWND bar = nullptr;
    // A horizontal bar 200 x 17: arrows of 17 at each end.
    HWND Make(DWORD style = SBS_HORZ, int w = 200, int h = 17) {
        bar = Child("ScrollBar", "", style, 20, 20, w, h, 300);
        EXPECT_TRUE(bar);
        UpdateWindow(parent);
        rec.notes.clear();
        return bar;
    }
};

TEST_F(ScrollTest, ControlValuesClampToTheRangeAndPage) {
    Make();
    int lo = -1, hi = -1;
    GetScrollRange(bar, SB_CTL, &lo, &hi);
    EXPECT_EQ(0, lo);
    EXPECT_EQ(0, hi) << "a scroll bar control starts with an empty range";
    EXPECT_TRUE(SetScrollRange(bar, SB_CTL, 0, 10, TRUE));
    EXPECT_EQ(0, SetScrollPos(bar, SB_CTL, 3, TRUE));
    EXPECT_EQ(3, GetScrollPos(bar, SB_CTL));
    EXPECT_EQ(3, SendMessageA(bar, SBM_GETPOS, 0, 0));
    EXPECT_EQ(3, SetScrollPos(bar, SB_CTL, 25, TRUE));
    EXPECT_EQ(10, GetScrollPos(bar, SB_CTL));
    SendMessageA(bar, SBM_GETRANGE, (WPARAM)&lo, (LPARAM)&hi);
    EXPECT_EQ(0, lo);
    EXPECT_EQ(10, hi);
    SCROLLINFO si{sizeof si, SIF_PAGE, 0, 0, 4, 0, 0};
    EXPECT_EQ(7, SetScrollInfo(bar, SB_CTL, &si, TRUE)) << "the last page starts at max - page + 1";
    si = SCROLLINFO{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &si));
    EXPECT_EQ(0, si.nMin);
    EXPECT_EQ(10, si.nMax);
    EXPECT_EQ(4u, si.nPage);
    EXPECT_EQ(7, si.nPos);
    EXPECT_EQ(7, si.nTrackPos);
    si.cbSize = 3;
    EXPECT_FALSE(SetScrollInfo(bar, SB_CTL, &si, TRUE));
    HWND plain = Child("Edit", "", 0, 0, 100, 50, 20, 301);
    EXPECT_FALSE(SetScrollPos(plain, SB_CTL, 1, TRUE)) << "SB_CTL names only scroll bar controls";
}

TEST_F(ScrollTest, ArrowAndPageClicksNotifyTheParentThenEndScroll) {
    Make();
    SetScrollRange(bar, SB_CTL, 0, 100, TRUE);
    SetScrollPos(bar, SB_CTL, 50, TRUE);
    Click(bar, 195, 8);  // right arrow
    ASSERT_EQ((std::vector<WORD>{SB_LINERIGHT, SB_ENDSCROLL}), Codes(WM_HSCROLL, bar));
    rec.notes.clear();
    Click(bar, 5, 8);  // left arrow
    EXPECT_EQ((std::vector<WORD>{SB_LINELEFT, SB_ENDSCROLL}), Codes(WM_HSCROLL, bar));
    rec.notes.clear();
    Click(bar, 25, 8);  // between the left arrow and the thumb in the middle
    EXPECT_EQ((std::vector<WORD>{SB_PAGELEFT, SB_ENDSCROLL}), Codes(WM_HSCROLL, bar));
    rec.notes.clear();
    Click(bar, 175, 8);
    EXPECT_EQ((std::vector<WORD>{SB_PAGERIGHT, SB_ENDSCROLL}), Codes(WM_HSCROLL, bar));
    EXPECT_EQ(50, GetScrollPos(bar, SB_CTL)) << "the owner moves the bar, not the bar itself";
    EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(ScrollTest, VerticalControlSendsVScroll) {
    Make(SBS_VERT, 17, 150);
    SetScrollRange(bar, SB_CTL, 0, 10, TRUE);
    Click(bar, 8, 145);
    EXPECT_EQ((std::vector<WORD>{SB_LINEDOWN, SB_ENDSCROLL}), Codes(WM_VSCROLL, bar));
}

TEST_F(ScrollTest, DraggingTheThumbTracksThenSetsThePosition) {
    Make();
    rec.followScroll = true;
    SetScrollRange(bar, SB_CTL, 0, 100, TRUE);
    SetScrollPos(bar, SB_CTL, 0, TRUE);
    // The thumb (17 wide) starts right after the left arrow.
    POINT p = At(bar, 17 + 8, 8);
    WpSimMouseMove(p.x, p.y);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    WpSimMouseMove(p.x + 40, p.y);
    WpSimMouseMove(p.x + 83, p.y);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    Pump();
    std::vector<WORD> codes = Codes(WM_HSCROLL, bar);
    ASSERT_GE(codes.size(), 4u);
    EXPECT_EQ(SB_THUMBTRACK, codes[0]);
    EXPECT_EQ(SB_THUMBPOSITION, codes[codes.size() - 2]);
    EXPECT_EQ(SB_ENDSCROLL, codes.back());
    // 83 pixels of a 149-pixel track: a bit over half way.
    int pos = GetScrollPos(bar, SB_CTL);
    EXPECT_GE(pos, 50);
    EXPECT_LE(pos, 65);
    WORD last = 0;
    for (const auto& n : rec.notes)
        if (n.code == SB_THUMBTRACK) {
            EXPECT_GT(n.pos, last);
            last = n.pos;
        }
}

TEST_F(ScrollTest, HeldArrowRepeatsOnTheTimer) {
    Make();
    SetScrollRange(bar, SB_CTL, 0, 100, TRUE);
    POINT p = At(bar, 195, 8);
    WpSimMouseMove(p.x, p.y);
    // The button comes up from another thread once a few repeats have been seen.
    std::atomic<int> seen{0};
    std::atomic<bool> stop{false};
    struct Counter {
        static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
            if (m == WM_HSCROLL && LOWORD(w) == SB_LINERIGHT)
                ++*counter();
            return ctltest::HostProc(h, m, w, l);
        }
        static std::atomic<int>*& counter() {
            static std::atomic<int>* c = nullptr;
            return c;
        }
    };
    Counter::counter() = &seen;
    WNDPROC old = (WNDPROC)SetWindowLongA(parent, GWL_WNDPROC, (LONG)(uintptr_t)&Counter::Proc);
    std::thread releaser([&] {
        for (int i = 0; i < 1000 && seen < 4 && !stop; ++i)
            Sleep(10);
        mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    });
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    Pump();
    stop = true;
    releaser.join();
    Pump();
    SetWindowLongA(parent, GWL_WNDPROC, (LONG)(uintptr_t)old);
    EXPECT_GE(seen.load(), 4);
    EXPECT_EQ(SB_ENDSCROLL, Codes(WM_HSCROLL, bar).back());
}

TEST_F(ScrollTest, DisabledArrowsAndEmptyRangeIgnoreClicks) {
    Make();
    Click(bar, 195, 8);
    EXPECT_TRUE(Codes(WM_HSCROLL, bar).empty()) << "nothing to scroll";
    SetScrollRange(bar, SB_CTL, 0, 10, TRUE);
    EXPECT_TRUE(EnableScrollBar(bar, SB_CTL, ESB_DISABLE_RTDN));
    Click(bar, 195, 8);
    EXPECT_TRUE(Codes(WM_HSCROLL, bar).empty());
    Click(bar, 5, 8);
    EXPECT_EQ((std::vector<WORD>{SB_LINELEFT, SB_ENDSCROLL}), Codes(WM_HSCROLL, bar));
}

TEST_F(ScrollTest, KeysOfTheFocusedControl) {
    Make();
    SetScrollRange(bar, SB_CTL, 0, 10, TRUE);
    SetFocus(bar);
    WpSimKey(VK_RIGHT, FALSE, FALSE, FALSE);
    WpSimKey(VK_HOME, FALSE, FALSE, FALSE);
    Pump();
    EXPECT_EQ((std::vector<WORD>{SB_LINERIGHT, SB_ENDSCROLL, SB_LEFT, SB_ENDSCROLL}), Codes(WM_HSCROLL, bar));
    EXPECT_EQ(DLGC_WANTARROWS, SendMessageA(bar, WM_GETDLGCODE, 0, 0));
}

TEST_F(ScrollTest, WindowBarsShowWhenThereIsSomethingToScroll) {
    HWND w = Child("ctl_host", "", WS_VSCROLL, 10, 10, 200, 100, 310);
    RECT c;
    GetClientRect(w, &c);
    EXPECT_EQ(200 - GetSystemMetrics(SM_CXVSCROLL), c.right);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 40, 0};
    EXPECT_EQ(40, SetScrollInfo(w, SB_VERT, &si, TRUE));
    si = SCROLLINFO{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(w, SB_VERT, &si));
    EXPECT_EQ(99, si.nMax);
    EXPECT_EQ(10u, si.nPage);
    EXPECT_EQ(40, GetScrollPos(w, SB_VERT));
    // Everything fits: the bar goes and the client area takes its room.
    si = SCROLLINFO{sizeof si, SIF_RANGE | SIF_PAGE, 0, 9, 20, 0, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    EXPECT_FALSE(GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL);
    GetClientRect(w, &c);
    EXPECT_EQ(200, c.right);
    // Unless it is kept, disabled.
    si = SCROLLINFO{sizeof si, SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 9, 20, 0, 0};
    ShowScrollBar(w, SB_VERT, TRUE);
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL);
    EXPECT_TRUE(SetScrollRange(w, SB_HORZ, 0, 50, TRUE));
    EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_HSCROLL);
    GetClientRect(w, &c);
    EXPECT_EQ(100 - GetSystemMetrics(SM_CYHSCROLL), c.bottom);
}

TEST_F(ScrollTest, WindowBarsTrackFromTheNonClientPress) {
    HWND w = Child("ctl_host", "", WS_VSCROLL, 10, 10, 200, 100, 311);
    SetScrollRange(w, SB_VERT, 0, 20, TRUE);
    RECT wr;
    GetWindowRect(w, &wr);
    POINT down{wr.right - 8, wr.bottom - 8};  // the lower arrow
    EXPECT_EQ(HTVSCROLL, wpuser::scrollbar_hit_test(w, down));
    EXPECT_EQ(0, wpuser::scrollbar_hit_test(w, POINT{wr.left + 5, wr.top + 5}));
    WpSimMouseMove(down.x, down.y);
    PostMessageA(w, WM_LBUTTONUP, 0, 0);  // the release, queued before the press is handled
    rec.notes.clear();
    EXPECT_TRUE(wpuser::scrollbar_nc_mouse(w, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(down.x, down.y)));
    EXPECT_EQ((std::vector<WORD>{SB_LINEDOWN, SB_ENDSCROLL}), Codes(WM_VSCROLL, nullptr));
    EXPECT_FALSE(wpuser::scrollbar_nc_mouse(w, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(down.x, down.y)));
    // A release no message reports (the button is up, nothing is queued) still ends the drag.
    rec.notes.clear();
    EXPECT_TRUE(wpuser::scrollbar_nc_mouse(w, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(down.x, down.y)));
    EXPECT_EQ((std::vector<WORD>{SB_LINEDOWN, SB_ENDSCROLL}), Codes(WM_VSCROLL, nullptr));
    EXPECT_EQ(nullptr, GetCapture());
}

}  // namespace

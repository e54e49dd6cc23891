// The bar control on its own: panes and items, commands from the simulated mouse, tips, text
// fitting, the backgrounds of the "Res" folder, and the seek kind's strip, times and thumb.
#include "BarFixture.h"

#include <string.h>

#include <algorithm>

namespace {

const char* kNames[] = {"Minimize", "Maximize", "Close Program"};

// Three buttons and a slider in pane 0 of a bar with two panes.
void FillBar(CBarCtrl* bar) {
    int edges[2] = {400, 800};
    bar->SetPanes(2, edges);
    BarItemDef items[5] = {BarTest::Button(1140, 156, 157, kItemShown, kNames[0]),
                           BarTest::Button(1141, 148, 143, kItemShown, kNames[1]),
                           BarTest::Button(1142, 160, 159, kItemHidden, kNames[2]),
                           BarTest::Button(1135, 169, 170, kItemDrawn, "Recording time"),
                           BarTest::Button(1143, 149, 150, kItemShown, "Audio volume")};
    items[4].kind = kItemSlider;
    items[4].sliderLength = 50;
    items[4].sliderValue = 25;
    items[4].ids[2] = 0x0A0A82;
    bar->SetItems(0, 5, items, kPaneLeft);
}

TEST_F(BarTest, ClassAndWindowAreNamedByTheProcessAndACounter) {
    MakeBar();
    char cls[64] = "", title[64] = "";
    GetClassNameA(bar->Window(), cls, sizeof(cls));
    GetWindowTextA(bar->Window(), title, sizeof(title));
    int n = 0;
    ASSERT_EQ(sscanf(cls, "BarCtrlClass(ffffffff.%d)", &n), 1) << cls;
    EXPECT_EQ(std::string(title), "StatusWin(" + std::to_string(n) + ")");
    GetClassNameA(bar->TipWindow(), cls, sizeof(cls));
    EXPECT_EQ(std::string(cls), "JubToolTipClass(ffffffff." + std::to_string(n) + ")");
    // Placed across the bottom of the owner, as high as its background.
    RECT r, o;
    GetWindowRect(bar->Window(), &r);
    GetWindowRect(owner, &o);
    EXPECT_EQ(r.bottom, o.bottom);
    EXPECT_EQ(r.right - r.left, o.right - o.left);
    EXPECT_EQ(r.bottom - r.top, 26);
}

// The background of each size type, its height, the item spacing and the pane font value.
TEST_F(BarTest, SizeTypesTakeTheirBackgroundsAndSpacing) {
    struct Case {
        DWORD sizeType;
        int height, spacing, fontAdd;
    } cases[] = {{0, 26, 4, 9}, {1, 33, 6, 14}, {2, 40, 8, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeType);
        MakeBar(kBarImage, kPlaceBottom, c.sizeType);
        EXPECT_EQ(bar->Height(), c.height);
        EXPECT_EQ(bar->Spacing(), c.spacing);
        COLORREF colour = 0x123456;
        bar->SetPaneStyle(0, -1, &colour, 1);
        int value = 0, count = 0;
        COLORREF got[4] = {};
        bar->GetPaneStyle(0, &value, got, &count);
        EXPECT_EQ(value, c.fontAdd - 1);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(got[0], colour);
    }
}

TEST_F(BarTest, MissingFilesLeaveABarWithoutPictures) {
    MakeBar(kBarImage, kPlaceTop, 1, "C:\\Nowhere");
    EXPECT_EQ(bar->Height(), 33);
    BarItemDef missing = Button(1200, 9999, 9998, kItemShown, "none");
    bar->SetItems(0, 1, &missing, kPaneLeft);
    RECT r;
    ASSERT_TRUE(bar->GetItemRect(bar->Window(), 1200, &r));
    EXPECT_TRUE(IsRectEmpty(&r));
    UpdateWindow(bar->Window());
    PumpMessages();
}

// Bad indexes and overfull tables are ignored or cut, never written past.
TEST_F(BarTest, PanesTextsAndItemTablesHaveTheirLimits) {
    MakeBar();
    int edges[20];
    for (int i = 0; i < 20; ++i)
        edges[i] = 40 * (i + 1);
    bar->SetPanes(20, edges);
    EXPECT_EQ(bar->PaneCount(), 16);
    EXPECT_EQ(bar->PaneRect(15).right, 801);  // the last pane ends at the bar's width
    std::string longText(200, 'x');
    bar->SetPaneText(3, longText.c_str());
    EXPECT_EQ(strlen(bar->PaneText(3)), 79u);
    bar->SetPaneText(16, "ignored");
    bar->SetPaneText(-1, "ignored");
    // 24 item slots in all, at most 10 in a pane.
    BarItemDef defs[12];
    for (int i = 0; i < 12; ++i)
        defs[i] = Button(2000 + i, 156, 157, kItemShown, "x");
    for (int pane = 0; pane < 3; ++pane)
        bar->SetItems(pane, 12, defs, kPaneLeft);
    DWORD commands[16];
    EXPECT_EQ(bar->PaneItems(0, commands, 16), 10);
    EXPECT_EQ(bar->PaneItems(1, commands, 16), 10);
    EXPECT_EQ(bar->PaneItems(2, commands, 16), 4);
    bar->SetItemFlags(9999, kItemHidden);  // no such command
    bar->SetItems(2, 0, nullptr, kPaneLeft);
    EXPECT_EQ(bar->PaneItems(2, commands, 16), 0);
    bar->SetItems(2, 12, defs, kPaneLeft);
    EXPECT_EQ(bar->PaneItems(2, commands, 16), 4);
}

// Presses and releases through the simulated mouse, by item kind and flags.
TEST_F(BarTest, ClicksPostTheItemsCommandsToTheOwner) {
    MakeBar();
    FillBar(bar.get());
    PumpMessages();
    HWND w = bar->Window();
    LPARAM barParam = reinterpret_cast<LPARAM>(w);
    POINT p = ItemCentre(1141);
    WpSimClick(p.x, p.y, VK_LBUTTON);
    PumpMessages();
    auto c = Commands();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].wParam, WPARAM(1141 | kBarPressBit));
    EXPECT_EQ(c[0].lParam, barParam);
    EXPECT_EQ(c[1].wParam, WPARAM(1141));
    EXPECT_EQ(c[1].lParam, barParam);

    // A drawn item that does not take part in hit-testing, and the empty part of the bar, pass
    // the press on as a parent notification at the point in the owner's client area.
    s_messages.clear();
    RECT drawn;
    ASSERT_TRUE(bar->GetItemRect(nullptr, 1135, &drawn));
    EXPECT_FALSE(IsRectEmpty(&drawn));
    for (POINT at : {POINT{(drawn.left + drawn.right) / 2, (drawn.top + drawn.bottom) / 2}, BarPoint(600, 10)}) {
        s_messages.clear();
        WpSimClick(at.x, at.y, VK_LBUTTON);
        PumpMessages();
        ASSERT_EQ(s_messages.size(), 1u);
        EXPECT_EQ(s_messages[0].msg, UINT(WM_PARENTNOTIFY));
        EXPECT_EQ(LOWORD(s_messages[0].wParam), WM_LBUTTONDOWN);
        POINT inOwner = at;
        ScreenToClient(owner, &inOwner);
        EXPECT_EQ(short(LOWORD(s_messages[0].lParam)), inOwner.x);
        EXPECT_EQ(short(HIWORD(s_messages[0].lParam)), inOwner.y);
    }
    // A hidden item has no place.
    RECT hidden;
    ASSERT_TRUE(bar->GetItemRect(nullptr, 1142, &hidden));
    EXPECT_TRUE(IsRectEmpty(&hidden));

    // Pressed on one button and released on another: only the press.
    s_messages.clear();
    POINT a = ItemCentre(1140), b = ItemCentre(1141);
    WpSimMouseMove(a.x, a.y);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    WpSimMouseMove(b.x, b.y);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    PumpMessages();
    c = Commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].wParam, WPARAM(1140 | kBarPressBit));
}

TEST_F(BarTest, DraggingTheSliderPostsItsValueWithinItsLength) {
    MakeBar();
    FillBar(bar.get());
    PumpMessages();
    RECT r;
    ASSERT_TRUE(bar->GetItemRect(nullptr, 1143, &r));
    // The knob sits at the value: press on it and drag.
    POINT knob = {r.left + 25 + 5, (r.top + r.bottom) / 2};
    struct Step {
        int dx;
        int value;
    } steps[] = {{10, 35}, {-20, 15}, {100, 50}, {-5, 45}, {-200, 0}, {3, 3}};
    WpSimMouseMove(knob.x, knob.y);
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    PumpMessages();
    int x = knob.x;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.dx);
        s_messages.clear();
        x += s.dx;
        WpSimMouseMove(x, knob.y);
        PumpMessages();
        auto c = Commands();
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c.back().wParam, WPARAM(1143 | kBarPressBit));
        EXPECT_EQ(c.back().lParam, s.value);
        EXPECT_EQ(bar->ItemDef(1143)->sliderValue, s.value);
        // At a clamp the drag continues from the track's end.
        if (s.value == 0 || s.value == 50)
            x = s.value == 0 ? r.left + 5 : r.left + 5 + 50;
    }
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    PumpMessages();
}

TEST_F(BarTest, ADoubleClickOnATopBarAsksToMaximize) {
    for (DWORD placement : {kPlaceTop, kPlaceBottom}) {
        SCOPED_TRACE(placement);
        s_messages.clear();
        MakeBar(kBarImage, placement);
        PumpMessages();
        POINT p = BarPoint(600, 10);
        WpSimClick(p.x, p.y, VK_LBUTTON);
        WpSimClick(p.x, p.y, VK_LBUTTON);
        PumpMessages();
        auto c = Commands();
        if (placement == kPlaceTop) {
            ASSERT_EQ(c.size(), 1u);
            EXPECT_EQ(c[0].wParam, WPARAM(kTitleMaximizeCommand));
        } else {
            EXPECT_TRUE(c.empty());
        }
    }
}

TEST_F(BarTest, ATipShowsAfterTwoTicksOfRestAndGoesAwayFromTheItems) {
    WpClockSetSpeed(10);
    MakeBar();
    FillBar(bar.get());
    PumpMessages();
    POINT p = ItemCentre(1140);
    WpSimMouseMove(p.x, p.y);
    ASSERT_TRUE(PumpUntil([&] { return bar->TipShown() != FALSE; }));
    EXPECT_STREQ(bar->TipText(), "Minimize");
    EXPECT_TRUE(IsWindowVisible(bar->TipWindow()));
    RECT tip;
    GetWindowRect(bar->TipWindow(), &tip);
    EXPECT_EQ(tip.bottom, p.y - 8);  // 8 pixels above the pointer
    EXPECT_LE(tip.left, p.x);
    EXPECT_GE(tip.right, p.x);
    POINT away = BarPoint(600, 10);
    WpSimMouseMove(away.x, away.y);
    ASSERT_TRUE(PumpUntil([&] { return !bar->TipShown(); }));
    EXPECT_FALSE(IsWindowVisible(bar->TipWindow()));
}

// Text fitting, with the drawing as its own oracle: a pane too narrow for its text draws what a
// pane given only the words that fit draws, tail included.
TEST_F(BarTest, APaneTooNarrowDropsWordsFromTheEndAndKeepsItsTail) {
    struct Case {
        const char* full;
        const char* fitted;
    } cases[] = {
        {"alpha beta gamma delta epsilon\r +12", "alpha beta\r +12"},
        {"\tcentred words that do not fit\r!", "\tcentred words\r!"},
        {"\t\tright aligned words here", "\t\tright aligned"},
    };
    MakeBar();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        // The pane holds the fitted words and the tail with one pixel to spare: too little for
        // the blank before the next word.
        std::string fitted = c.fitted + strspn(c.fitted, "\t");
        size_t cr = fitted.find('\r');
        std::string main = fitted.substr(0, cr), tail = cr == std::string::npos ? "" : fitted.substr(cr + 1);
        int width = bar->MeasureText(main.c_str(), 0) + bar->MeasureText(tail.c_str(), 0) + 3;
        int two[2] = {width, 801};
        bar->SetPanes(2, two);
        auto pixels = [&](const char* text) {
            bar->SetPaneText(0, text);
            UpdateWindow(bar->Window());
            HDC dc = GetDC(bar->Window());
            std::vector<COLORREF> out;
            for (int y = 0; y < bar->Height(); ++y)
                for (int x = 0; x < width; ++x)
                    out.push_back(GetPixel(dc, x, y));
            ReleaseDC(bar->Window(), dc);
            return out;
        };
        std::vector<COLORREF> shown = pixels(c.fitted), full = pixels(c.full), empty = pixels("");
        EXPECT_TRUE(shown == full);
        EXPECT_FALSE(shown == empty);
    }
}

// A word with the mark character 7 switches to the pane's next colour.
TEST_F(BarTest, MarkedWordsTakeThePanesNextColour) {
    MakeBar();
    int edges[1] = {801};
    bar->SetPanes(1, edges);
    COLORREF colours[2] = {RGB(255, 0, 0), RGB(0, 255, 0)};
    bar->SetPaneStyle(0, 4, colours, 2);
    bar->SetPaneText(0, "RED \aGREEN");
    UpdateWindow(bar->Window());
    HDC dc = GetDC(bar->Window());
    int red = 0, green = 0, split = bar->MeasureText("RED ", 4);
    for (int y = 0; y < bar->Height(); ++y)
        for (int x = 0; x < 400; ++x) {
            COLORREF c = GetPixel(dc, x, y);
            if (c == colours[0]) {
                ++red;
                EXPECT_LT(x, split + 2);
            } else if (c == colours[1]) {
                ++green;
                EXPECT_GE(x, split - 1);
            }
        }
    ReleaseDC(bar->Window(), dc);
    EXPECT_GT(red, 10);
    EXPECT_GT(green, 10);
}

// ---------------------------------------------------------------------------------------------
// The seek kind

class SeekBarTest : public BarTest {
protected:
    // A seek bar 1001 pixels wide (x = 1000 at the end) and 10 high at the owner's bottom.
    void MakeSeekBar() {
        SetWindowPos(owner, nullptr, 100, 100, 1001, 200, SWP_NOZORDER | SWP_NOACTIVATE);
        MakeBar(kBarSeek);
        BarItemDef thumb = Button(1146, 217, 218, kItemShown, "");
        bar->SetItems(0, 1, &thumb, kPaneLeft);
        bar->SetHeight(10);
        RECT r = {0, 190, 1001, 200};
        bar->Place(r);
        bar->SetZOrder(nullptr, SWP_SHOWWINDOW);
        PumpMessages();
    }
};

TEST_F(SeekBarTest, PositionsBecomeXWithoutOverflowOnLongBuffers) {
    MakeSeekBar();
    struct Case {
        int played, avail, duration;
        int playedX, availX;
    } cases[] = {
        {0, 0, 1000, 0, 0},
        {500, 1000, 1000, 500, 1000},
        {3600000, 7200000, 7200000, 500, 1000},
        // Three hours: ms x width passes 2^31.
        {9000000, 10000000, 10800000, 833, 925},
        {20000000, 20000000, 10800000, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        bar->SetSeekPositions(0, c.played, c.avail, c.duration);
        EXPECT_EQ(bar->PlayedX(), c.playedX);
        EXPECT_EQ(bar->AvailableX(), c.availX);
    }
    bar->SetSeekPositions(0, 10, 10, 0);  // no duration: ignored
    EXPECT_EQ(bar->PlayedX(), 1000);
    // The strip: played in the seek bitmap's colours, then grey up to the available end.
    bar->SetSeekPositions(0, 2000, 6000, 10000);
    UpdateWindow(bar->Window());
    HDC dc = GetDC(bar->Window());
    EXPECT_EQ(GetPixel(dc, 300, 5), RGB(100, 100, 100));
    EXPECT_NE(GetPixel(dc, 100, 5), RGB(100, 100, 100));
    EXPECT_NE(GetPixel(dc, 700, 5), RGB(100, 100, 100));
    ReleaseDC(bar->Window(), dc);
}

TEST_F(SeekBarTest, HoverShowsTheTimeUnderThePointerAndTheEnd) {
    MakeSeekBar();
    struct Case {
        int avail, duration, x;
        const char* tip;
    } cases[] = {
        {3600000, 7200000, 750, " 1:30:00 / 2:00:00"},
        {3600000, 7200000, 250, " 0:30:00 / 1:00:00"},
        {600000, 600000, 500, " 5:00 / 10:00"},
        {600000, 600000, 1000, " 10:00 / 10:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip);
        bar->SetSeekPositions(0, 0, c.avail, c.duration);
        POINT p = BarPoint(c.x, 5);
        WpSimMouseMove(p.x, p.y);
        PumpMessages();
        EXPECT_STREQ(bar->TipText(), c.tip);
        RECT tip;
        GetWindowRect(bar->TipWindow(), &tip);
        EXPECT_EQ(tip.bottom, BarPoint(0, 0).y);  // on the bar's top edge
        WpSimMouseMove(p.x, p.y - 100);
        PumpMessages();
    }
}

TEST_F(SeekBarTest, AClickSeeksAndADraggedThumbSeeksOnceItRests) {
    MakeSeekBar();
    bar->SetSeekPositions(0, 1000, 10000, 10000);
    POINT p = BarPoint(400, 5);
    WpSimClick(p.x, p.y, VK_LBUTTON);
    PumpMessages();
    auto c = Commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].wParam, WPARAM(1146 | kBarPressBit));
    EXPECT_EQ(c[0].lParam, 4000);

    s_messages.clear();
    bar->SetSeekPositions(0, 1000, 10000, 10000);
    HWND thumb = bar->Thumb();
    ASSERT_TRUE(thumb);
    RECT t;
    GetWindowRect(thumb, &t);
    EXPECT_EQ(t.right - t.left, (10 - 2) * (18 - 2) / 8 + 2);
    POINT centre = {(t.left + t.right) / 2, (t.top + t.bottom) / 2};
    EXPECT_EQ(centre.x, BarPoint(100, 0).x);
    {
        // With the clock held, the moves of the drag come with no pause between them.
        ClockStill still;
        WpSimMouseMove(centre.x, centre.y);
        mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
        for (int x = 150; x <= 600; x += 50) {
            POINT m = BarPoint(x, 5);
            WpSimMouseMove(m.x, m.y);
            PumpMessages();
        }
        EXPECT_TRUE(Commands().empty());
        GetWindowRect(thumb, &t);
        EXPECT_EQ((t.left + t.right) / 2, BarPoint(600, 0).x);
    }
    ASSERT_TRUE(PumpUntil([&] { return !Commands().empty(); }));
    c = Commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].wParam, WPARAM(1146 | kBarPressBit));
    EXPECT_EQ(c[0].lParam, 6000);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    PumpMessages();
}

TEST_F(SeekBarTest, GrowsOnActivityAndShrinksAfterTheMouseRests) {
    WpClockSetSpeed(10);
    MakeSeekBar();
    bar->SetHeight(2);
    RECT r = {0, 198, 1001, 200};
    bar->Place(r);
    POINT away = BarPoint(500, -100);
    WpSimMouseMove(away.x, away.y);
    bar->Expand();
    ASSERT_TRUE(PumpUntil([&] { return bar->Height() == 10; }));
    RECT w;
    GetWindowRect(bar->Window(), &w);
    EXPECT_EQ(w.bottom - w.top, 10);
    EXPECT_EQ(w.bottom, BarPoint(0, 10).y);  // the bottom stays where it was
    ASSERT_TRUE(PumpUntil([&] { return bar->Height() == 2; }));
    GetWindowRect(bar->Window(), &w);
    EXPECT_EQ(w.bottom - w.top, 2);
}

}  // namespace

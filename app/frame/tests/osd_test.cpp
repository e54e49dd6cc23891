// The on-screen display over a view window: boxes by grid position, their times, their windows
// by system version, the text fitting, and what the screen shows through and around them.
#include <gtest/gtest.h>

#include <sim/clock.h>
#include <sim/machine.h>

#include "OsdWnd.h"

#include <memory>
#include <string>

namespace {

const COLORREF kViewColour = RGB(0, 160, 0);
const COLORREF kKey = RGB(0, 0, 255);

LRESULT CALLBACK ViewProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        HBRUSH b = CreateSolidBrush(kViewColour);
        FillRect(dc, &r, b);
        DeleteObject(b);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcA(h, m, w, l);
}

void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
}

// Runs the message loop until `done` holds, at most 20 s of platform time.
template <typename F>
bool PumpUntil(F done) {
    ULONGLONG end = GetTickCount64() + 20000;
    while (!done()) {
        if (GetTickCount64() > end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        Pump();
    }
    return true;
}

OsdItem Box(LONG left, LONG top, LONG right, LONG bottom, const char* text, DWORD style = kOsdFilled,
            DWORD alpha = 255) {
    OsdItem item = {};
    item.style = style;
    item.left = left;
    item.top = top;
    item.right = right;
    item.bottom = bottom;
    item.alpha = alpha;
    item.textColour = RGB(220, 220, 220);
    item.outlineColour = RGB(0, 60, 0);
    item.backColour = RGB(200, 0, 0);
    item.format = DT_CENTER | DT_VCENTER;
    item.font.lfWeight = 600;
    item.font.lfQuality = PROOF_QUALITY;
    lstrcpyA(item.font.lfFaceName, "Tahoma");
    lstrcpynA(item.text, text, sizeof(item.text));
    return item;
}

class OsdTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ViewProc;
        wc.lpszClassName = "osd_test_view";
        RegisterClassA(&wc);
        view = CreateWindowExA(0, "osd_test_view", "", WS_POPUP | WS_VISIBLE, 200, 150, 320, 180, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_TRUE(view);
        UpdateWindow(view);
        Make();
    }
    void TearDown() override {
        osd.reset();
        DestroyWindow(view);
        UnregisterClassA("osd_test_view", nullptr);
        WpMachineSetVersion(10, 0, 19045);
        WpClockSetSpeed(1);
    }
    // A display for the system version the machine reports now.
    void Make() {
        osd.reset();
        osd.reset(new CWinOsd);
        osd->SetLayout(view, kKey, 160, 90);
        osd->Place(0, 0, 320, 180);
    }
    int SlotOf(const char* text) {
        for (int i = 0; i < CWinOsd::kSlots; ++i)
            if (osd->BackWindow(i) && lstrcmpA(osd->Item(i).text, text) == 0)
                return i;
        return -1;
    }
    static RECT WindowRect(HWND w) {
        RECT r = {};
        GetWindowRect(w, &r);
        return r;
    }
    static COLORREF ScreenPixel(int x, int y) {
        HDC dc = GetDC(nullptr);
        COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(nullptr, dc);
        return c;
    }

    HWND view = nullptr;
    std::unique_ptr<CWinOsd> osd;
};

TEST_F(OsdTest, BoxesAreReplacedByPositionAndAnEleventhIsDropped) {
    for (int i = 0; i < 10; ++i)
        osd->Show(Box(10 * i, 5, 10 * i + 8, 13, ("box " + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(osd->OpenCount(), 10);
    osd->Show(Box(120, 60, 150, 70, "eleventh"), 0);
    EXPECT_EQ(osd->OpenCount(), 10);
    EXPECT_EQ(SlotOf("eleventh"), -1);

    // The same left and top take the new text in the same windows, whatever the other corner.
    int slot = SlotOf("box 3");
    ASSERT_GE(slot, 0);
    HWND back = osd->BackWindow(slot), text = osd->TextWindow(slot);
    osd->Show(Box(30, 5, 60, 20, "replaced"), 0);
    EXPECT_EQ(osd->OpenCount(), 10);
    EXPECT_EQ(SlotOf("replaced"), slot);
    EXPECT_EQ(osd->BackWindow(slot), back);
    EXPECT_EQ(osd->TextWindow(slot), text);
    RECT r = WindowRect(text);
    EXPECT_EQ(r.right - r.left, 60);
    EXPECT_EQ(r.bottom - r.top, 30);

    osd->HideAll();
    EXPECT_EQ(osd->OpenCount(), 0);
    EXPECT_FALSE(IsWindow(back));
    EXPECT_FALSE(IsWindow(text));
    // Slots are free again.
    osd->Show(Box(120, 60, 150, 70, "eleventh"), 0);
    EXPECT_GE(SlotOf("eleventh"), 0);
}

// A box goes when its time is over; replacing it restarts its time, and a time of 0 keeps it.
TEST_F(OsdTest, TimesEndBoxesAndReplacementsRestartThem) {
    WpClockSetSpeed(10);
    osd->Show(Box(0, 0, 30, 8, "kept"), 300);
    osd->Show(Box(0, 20, 30, 28, "later"), 900);
    osd->Show(Box(0, 40, 30, 48, "soon"), 0);
    osd->Show(Box(0, 0, 30, 8, "kept now"), 0);
    osd->Show(Box(0, 40, 30, 48, "soon now"), 100);
    HWND soon = osd->BackWindow(SlotOf("soon now"));
    ASSERT_TRUE(PumpUntil([&] { return SlotOf("soon now") < 0; }));
    EXPECT_FALSE(IsWindow(soon));
    // Once the 900 ms box has gone, the 300 ms that the replacement cancelled are long over.
    ASSERT_TRUE(PumpUntil([&] { return SlotOf("later") < 0; }));
    EXPECT_GE(SlotOf("kept now"), 0) << "its 300 ms were replaced by a time of 0";
    EXPECT_EQ(osd->OpenCount(), 1);
}

TEST_F(OsdTest, BoxesSitOnTheGridOverTheView) {
    const struct {
        LONG left, top, right, bottom;
        RECT screen;
    } cases[] = {
        {120, 5, 150, 13, {200 + 240, 150 + 10, 200 + 300, 150 + 26}},
        {0, 0, 160, 90, {200, 150, 520, 330}},
        {10, 74, 40, 82, {220, 150 + 148, 280, 150 + 164}},
    };
    for (const auto& c : cases) {
        osd->Show(Box(c.left, c.top, c.right, c.bottom, "grid"), 0);
        int slot = SlotOf("grid");
        ASSERT_GE(slot, 0);
        for (HWND w : {osd->BackWindow(slot), osd->TextWindow(slot)}) {
            RECT r = WindowRect(w);
            EXPECT_TRUE(EqualRect(&r, &c.screen))
                << c.left << "," << c.top << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        }
        osd->HideAll();
    }

    // The view moves and grows: Place puts the open boxes over it again.
    osd->Show(Box(80, 45, 160, 90, "grid"), 0);
    SetWindowPos(view, nullptr, 260, 170, 640, 360, SWP_NOZORDER | SWP_NOACTIVATE);
    osd->Place(0, 0, 640, 360);
    RECT r = WindowRect(osd->TextWindow(SlotOf("grid")));
    RECT expected = {260 + 320, 170 + 180, 260 + 640, 170 + 360};
    EXPECT_TRUE(EqualRect(&r, &expected));
    // A move alone is found when the next box is shown.
    SetWindowPos(view, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    osd->Show(Box(0, 0, 10, 10, "next"), 0);
    r = WindowRect(osd->TextWindow(SlotOf("grid")));
    expected = {100 + 320, 100 + 180, 100 + 640, 100 + 360};
    EXPECT_TRUE(EqualRect(&r, &expected));
}

// From system version 6 a box is a layered background window at the item's opacity under a
// colour-keyed text window; before it, one plain popup.
TEST_F(OsdTest, WindowsBySystemVersion) {
    const struct {
        DWORD major;
        bool layered;
    } cases[] = {{5, false}, {6, true}, {10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.major);
        WpMachineSetVersion(c.major, 0, 1000);
        Make();
        osd->Show(Box(0, 0, 40, 10, "filled", kOsdFilled, 128), 0);
        osd->Show(Box(0, 20, 40, 30, "bare", kOsdOutline, 128), 0);
        for (const char* name : {"filled", "bare"}) {
            int slot = SlotOf(name);
            ASSERT_GE(slot, 0);
            HWND back = osd->BackWindow(slot), text = osd->TextWindow(slot);
            EXPECT_TRUE(IsWindowVisible(back));
            EXPECT_TRUE(IsWindowVisible(text));
            EXPECT_NE(GetWindowLongA(back, GWL_EXSTYLE) & WS_EX_NOACTIVATE, 0);
            EXPECT_EQ(GetWindowLongA(back, GWL_STYLE) & WS_POPUP, DWORD(WS_POPUP));
            EXPECT_EQ(GetWindow(back, GW_OWNER), view);
            if (!c.layered) {
                EXPECT_EQ(back, text);
                EXPECT_EQ(GetWindowLongA(back, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
                continue;
            }
            EXPECT_NE(back, text);
            EXPECT_EQ(GetWindow(text, GW_OWNER), back);
            COLORREF key = 0;
            BYTE alpha = 0;
            DWORD flags = 0;
            ASSERT_TRUE(GetLayeredWindowAttributes(back, &key, &alpha, &flags));
            EXPECT_EQ(flags, DWORD(LWA_ALPHA));
            EXPECT_EQ(alpha, lstrcmpA(name, "filled") == 0 ? 128 : 0) << "an unfilled box has no background";
            ASSERT_TRUE(GetLayeredWindowAttributes(text, &key, &alpha, &flags));
            EXPECT_EQ(flags, DWORD(LWA_COLORKEY));
            EXPECT_EQ(key, kKey);
            // The text window lies directly over its background.
            EXPECT_EQ(GetWindow(text, GW_HWNDNEXT), back);
        }
    }
}

// Text that is too wide shrinks to half the line's height, then breaks at a space into two
// lines; what still does not fit is drawn from the left.
TEST_F(OsdTest, WideTextsShrinkThenBreakOrAlignLeft) {
    const struct {
        const char* text;
        bool centred;
        bool twoLines;
    } cases[] = {
        {"CH 7", true, false},
        {"NEWS AT NINE TONIGHT ON SEVEN", true, true},
        {"BIG WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", false, true},
        {"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        osd->Show(Box(0, 0, 80, 20, c.text, kOsdFilled), 0);
        int slot = SlotOf(c.text);
        ASSERT_GE(slot, 0);
        HWND text = osd->TextWindow(slot);
        UpdateWindow(text);
        EXPECT_EQ((osd->Item(slot).format & DT_CENTER) != 0, c.centred);
        EXPECT_NE(osd->Item(slot).format & DT_VCENTER, 0u) << "only the horizontal flags are cleared";
        // The box is 160 x 40 pixels, its text rectangle 8 pixels in from each side.
        HDC dc = GetDC(text);
        auto inkIn = [&](int top, int bottom) {
            int n = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = 8; x < 152; ++x)
                    n += GetPixel(dc, x, y) != kKey;
            return n;
        };
        int upper = inkIn(8, 18), lower = inkIn(22, 32), middle = inkIn(18, 22);
        ReleaseDC(text, dc);
        EXPECT_GT(upper + middle + lower, 0) << "the text is drawn";
        if (c.twoLines) {
            EXPECT_GT(upper, 0);
            EXPECT_GT(lower, 0);
        } else {
            EXPECT_GT(middle, 0);
        }
        osd->HideAll();
    }
}

// What the screen shows: a filled box's background at its opacity over the view, an unfilled
// box only its text.
TEST_F(OsdTest, TheScreenShowsTheBoxesOverTheView) {
    Make();
    osd->Show(Box(0, 0, 40, 20, "", kOsdFilled, 255), 0);
    osd->Show(Box(40, 0, 80, 20, "", kOsdFilled, 128), 0);
    osd->Show(Box(80, 0, 160, 40, "TV", kOsdOutline, 255), 0);
    for (int i = 0; i < CWinOsd::kSlots; ++i)
        if (osd->BackWindow(i)) {
            UpdateWindow(osd->BackWindow(i));
            UpdateWindow(osd->TextWindow(i));
        }
    Pump();
    // Box corners in screen pixels: the view is at (200, 150), 2 pixels per grid unit.
    EXPECT_EQ(ScreenPixel(202, 152), RGB(200, 0, 0));
    COLORREF half = ScreenPixel(282, 152);
    EXPECT_NEAR(GetRValue(half), 100, 3);
    EXPECT_NEAR(GetGValue(half), 80, 3);
    EXPECT_EQ(GetBValue(half), 0);
    EXPECT_EQ(ScreenPixel(362, 152), kViewColour) << "an unfilled box shows the view around its text";
    EXPECT_EQ(ScreenPixel(202, 260), kViewColour) << "below the boxes";
    // The text of the unfilled box is drawn in its colour over the view.
    int text = 0;
    for (int y = 166; y < 214; ++y)
        for (int x = 376; x < 504; ++x)
            text += ScreenPixel(x, y) == RGB(220, 220, 220);
    EXPECT_GT(text, 20);
}

}  // namespace

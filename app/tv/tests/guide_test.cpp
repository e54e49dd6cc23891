// The programme-guide pane over a store seeded by each test, on the platform's local clock: a
// day's 20-minute rows, the day buttons, the texts of an event row, reservations from the list,
// the saved scroll position of each day, the pane's size and columns kept by its owner, the top
// edge's drag, and what the pane shows with an English and a Korean user interface.
#include <gtest/gtest.h>

#include <golden_image.h>
#include <sim/clock.h>
#include <sim/machine.h>

#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include "EpgGuideDlg.h"

namespace {

const char kRoot[] = "C:\\GuideTest\\EpgData";
const int kBand = 0, kMajor = 7, kMinor = 1;

SYSTEMTIME At(int d, int h = 0, int mi = 0, int s = 0) {
    return SYSTEMTIME{2026, 12, 0, WORD(d), WORD(h), WORD(mi), WORD(s), 0};
}

FILETIME Ft(const SYSTEMTIME& st) {
    FILETIME ft = {};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// A multiple-string structure of one string: mode 0 bytes, or UTF-16 big-endian when `wide`.
void PutText(BYTE* field, DWORD* length, const std::u16string& text, bool wide) {
    std::vector<BYTE> b = {0x01, 'k', 'o', 'r', 0x01, 0x00, BYTE(wide ? 0x3F : 0x00), 0};
    for (char16_t c : text) {
        if (wide)
            b.push_back(BYTE(c >> 8));
        b.push_back(BYTE(c));
    }
    b[7] = BYTE(b.size() - 8);
    memcpy(field, b.data(), b.size());
    *length = DWORD(b.size());
}

struct Ev {
    SYSTEMTIME start;
    DWORD duration_s;
    std::u16string title;
    std::u16string description;
};

class GuideTest : public ::testing::Test, public IEpgGuideOwner {
protected:
    static LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

    void SetUp() override {
        DeleteFileA("C:\\GuideTest\\EpgData\\ARspace.dtb");
        DeleteFileA("C:\\GuideTest\\EpgData\\DDAtable.dtb");
        CreateDirectoryA("C:\\GuideTest", nullptr);
        WpClockSetTimeZone(-540, FALSE);
        SetNow(At(20, 12, 10));
        ASSERT_EQ(store.Open(kRoot), 1);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ParentProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
        wc.lpszClassName = "GuideTestParent";
        RegisterClassA(&wc);
        parent = CreateWindowExA(0, "GuideTestParent", "Ch Manager", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 720, 420,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_TRUE(parent);
    }
    void TearDown() override {
        guide.reset();
        DestroyWindow(parent);
        UnregisterClassA("GuideTestParent", GetModuleHandleA(nullptr));
        WpMachineSetLangId(0x0409);
    }
    void SetNow(const SYSTEMTIME& st) { ASSERT_TRUE(WpClockSetLocalTime(&st)); }

    // The owner's side.
    HWND GuideParent() override { return parent; }
    CEpgStore* GuideStore() override { return &store; }
    RECT* GuideRect() override { return &rect; }
    DWORD* GuideColumns() override { return columns; }
    void GuideHeight(int height) override { heights.push_back(height); }
    void GuideLayout() override { ++layouts; }
    int GuideCurrentChannel(int* band, int* major, int* minor) override {
        *band = kBand;
        *major = kMajor;
        *minor = kMinor;
        return 1;
    }
    void ReserveProgramme(int band, int major, int minor, const FILETIME& start, DWORD duration_s,
                          const char* title) override {
        char line[160];
        SYSTEMTIME st = {};
        FileTimeToSystemTime(&start, &st);
        snprintf(line, sizeof(line), "%d %d-%d %02d %02d:%02d %lu %s", band, major, minor, st.wDay, st.wHour,
                 st.wMinute, (unsigned long)duration_s, title);
        reserved.push_back(line);
    }

    void Store(const SYSTEMTIME& blockStart, DWORD version, const std::vector<Ev>& events) {
        PsiEvent b = {};
        b.blockStart = Ft(blockStart);
        b.version = version;
        for (const Ev& e : events) {
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(EpgEventRec));
            auto* r = static_cast<EpgEventRec*>(GlobalLock(h));
            r->kind = 1;
            FILETIME ft = Ft(e.start);
            r->startLow = ft.dwLowDateTime;
            r->startHigh = ft.dwHighDateTime;
            r->duration_s = e.duration_s;
            bool wide = false;
            for (char16_t c : e.title + e.description)
                wide |= c > 0x7F;
            PutText(r->title, &r->titleLength, e.title, wide);
            PutText(r->description, &r->descriptionLength, e.description, wide);
            GlobalUnlock(h);
            b.event[b.count++] = h;
        }
        ASSERT_NE(store.WriteBlock(kBand, kMajor, kMinor, &b, 0) & kEpgStored, 0);
    }
    void Open() {
        guide.reset(new CEpgGuideDlg);
        guide->Show(GetModuleHandleA(nullptr), this);
        ASSERT_TRUE(guide->Window());
    }
    std::string Text(int row, int column) {
        char text[300] = "";
        ListView_GetItemText(guide->List(), row, column, text, sizeof(text));
        return text;
    }
    LPARAM Data(int row) {
        LVITEMA item = {};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        ListView_GetItem(guide->List(), &item);
        return item.lParam;
    }
    // Each row as its time text, "-" for an empty row.
    std::string RowText() {
        std::string out;
        for (const std::string& r : Rows())
            out += r + " ";
        return out;
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        for (int i = 0; i < ListView_GetItemCount(guide->List()); ++i)
            out.push_back(Data(i) < 0 ? "-" : Text(i, 1));
        return out;
    }
    std::string DayButton(int offset) {
        char text[32] = "";
        GetDlgItemTextA(guide->Window(), 1136 + offset, text, sizeof(text));
        return text;
    }
    void Click(int id) { SendMessageA(guide->Window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    void Select(int row) {
        ListView_SetItemState(guide->List(), -1, 0, LVIS_SELECTED);
        ListView_SetItemState(guide->List(), row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    void DoubleClick() {
        NMHDR nm = {guide->List(), 1130, UINT(NM_DBLCLK)};
        SendMessageA(guide->Window(), WM_NOTIFY, 1130, LPARAM(&nm));
    }

    CEpgStore store;
    HWND parent = nullptr;
    std::unique_ptr<CEpgGuideDlg> guide;
    RECT rect = {512, 384, 1132, 650};
    DWORD columns[4] = {0, 0, 0, 0};
    std::vector<int> heights;
    int layouts = 0;
    std::vector<std::string> reserved;
};

std::vector<std::string> Empty(int n) { return std::vector<std::string>(n, "-"); }

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(GuideTest, ADayWithoutEventsIsSeventyTwoEmptyRowsAndItsButtonIsDisabled) {
    Store(At(21, 9), 1, {{At(21, 9), 600, u"Tomorrow", u""}});
    Open();
    EXPECT_EQ(Rows(), Empty(72));
    // The ten buttons: today's reads "Today", the others the day of the month and the weekday,
    // and only days with stored data are enabled; today's is shown pushed.
    const char* labels[] = {"17 Thu", "18 Fri", "19 Sat", "Today",  "21 Mon",
                            "22 Tue", "23 Wed", "24 Thu", "25 Fri", "26 Sat"};
    for (int k = -3; k <= 6; ++k) {
        HWND b = GetDlgItem(guide->Window(), 1136 + k);
        EXPECT_EQ(DayButton(k), labels[k + 3]);
        EXPECT_EQ(IsWindowEnabled(b) != 0, k == 1) << k;
        EXPECT_EQ((SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0, k == 0) << k;
    }
    char text[32] = "";
    GetDlgItemTextA(guide->Window(), 1132, text, sizeof(text));
    EXPECT_STREQ(text, "Schedule");
    Click(1137);
    EXPECT_EQ(guide->ShownDay(), 1);
    // The event ends inside its slot, which gets a row of its own after it; once every event is
    // shown, the rows end after the 73rd.
    EXPECT_EQ(Rows(), Empty(27) + std::vector<std::string>{"09:00.00"} + Empty(45));
    EXPECT_TRUE((SendMessageA(GetDlgItem(guide->Window(), 1137), BM_GETSTATE, 0, 0) & BST_PUSHED) != 0);
}

// Rows of one day: an event takes the row of the slot it starts in; an event that ends inside
// its slot leaves the slot to the next one; events begun the day before, or before their slot
// because the one before overlaps them, take the current slot's row.
TEST_F(GuideTest, EachEventTakesARowOfItsOwnInTheSlotItStartsIn) {
    Store(At(20, 21), 1, {{At(20, 20), 7200, u"Film", u""}, {At(20, 22), 1800, u"News", u""}});
    Store(At(20, 9), 1,
          {{At(20, 10), 300, u"Short", u""},
           {At(20, 10, 10), 1800, u"Quiz", u""},
           {At(20, 10, 15), 600, u"Overlap", u""},
           {At(20, 10, 50), 3600, u"Long", u""}});
    Store(At(20, 0), 1, {{At(19, 23, 30), 3600, u"Night", u""}, {At(20, 0, 40), 600, u"Early", u""}});
    Open();
    std::vector<std::string> rows = Rows();
    std::vector<std::string> expected =
        std::vector<std::string>{"23:30.00", "-", "00:40.00"} + Empty(28)  // 00:40 (after the short event) to 09:40
        + std::vector<std::string>{"10:00.00", "10:10.00", "10:15.00", "-", "10:50.00"} + Empty(27)  // 11:00 to 19:40
        + std::vector<std::string>{"20:00.00"} + Empty(5) + std::vector<std::string>{"22:00.00"} +
        Empty(3);  // 73 rows once every event is shown
    std::string want;
    for (const std::string& r : expected)
        want += r + " ";
    EXPECT_EQ(RowText(), want);
    EXPECT_EQ(Text(0, 3), "Night");
}

TEST_F(GuideTest, AnEventRowShowsItsTimeDurationAndTextsAndIsSelectedOnAir) {
    SetNow(At(20, 18, 5));
    Store(At(20, 18), 1,
          {{At(20, 18, 0, 30), 3725, u"Evening News", u"Headlines of the day"}, {At(20, 19, 5), 600, u"Weather", u""}});
    Open();
    int row = 18 * 3;
    EXPECT_EQ(Text(row, 1), "18:00.30");
    EXPECT_EQ(Text(row, 2), "M 62.05");
    EXPECT_EQ(Text(row, 3), "Evening News");
    EXPECT_EQ(Text(row, 4), "Headlines of the day");
    EXPECT_EQ(Data(row), 0);
    EXPECT_EQ(ListView_GetItemState(guide->List(), row, LVIS_SELECTED | LVIS_FOCUSED),
              UINT(LVIS_SELECTED | LVIS_FOCUSED));
    EXPECT_EQ(ListView_GetItemState(guide->List(), row + 3, LVIS_SELECTED), 0u);
    EXPECT_EQ(Data(row + 3), 1);
    // The row on air was scrolled into view when the pane opened.
    int top = ListView_GetTopIndex(guide->List());
    int per = ListView_GetCountPerPage(guide->List());
    EXPECT_TRUE(row >= top && row < top + std::max(per, 1)) << top << " " << per;

    char text[32];
    CEpgGuideDlg::FormatTime(Ft(At(20, 7, 5, 9)), text, FALSE);
    EXPECT_STREQ(text, "07:05");
    CEpgGuideDlg::FormatTime(Ft(At(20, 7, 5, 9)), text, TRUE);
    EXPECT_STREQ(text, "07:05.09");
}

// A DVB event's texts are the first (language, length, text) entries of its blocks.
TEST_F(GuideTest, ADvbEventShowsItsFirstEntries) {
    PsiEvent b = {};
    b.blockStart = Ft(At(20, 6));
    b.version = 1;
    b.count = 1;
    b.event[0] = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(EpgEventRec));
    auto* r = static_cast<EpgEventRec*>(b.event[0]);
    r->kind = 2;
    FILETIME ft = Ft(At(20, 6, 40));
    r->startLow = ft.dwLowDateTime;
    r->startHigh = ft.dwHighDateTime;
    r->duration_s = 1200;
    const BYTE title[] = {2, 'e', 'n', 'g', 5, 'M', 'a', 't', 'c', 'h', 'f', 'r', 'e', 3, 'M', 'a', 't'};
    const BYTE text[] = {1, 'e', 'n', 'g', 8, 'S', 'e', 'm', 'i', ' ', 'f', 'i', 'n'};
    memcpy(r->title, title, sizeof(title));
    r->titleLength = sizeof(title);
    memcpy(r->description, text, sizeof(text));
    r->descriptionLength = sizeof(text);
    ASSERT_EQ(store.WriteBlock(kBand, kMajor, kMinor, &b, 0), kEpgStored);
    Open();
    EXPECT_EQ(Text(20, 1), "06:40.00");
    EXPECT_EQ(Text(20, 3), "Match");
    EXPECT_EQ(Text(20, 4), "Semi fin");
    Select(20);
    Click(1132);
    ASSERT_EQ(reserved.size(), 1u);
    EXPECT_EQ(reserved[0], "0 7-1 20 06:40 1200 Match");
}

// The selected event becomes a reservation through the owner (title cut to 80 bytes); an empty
// row or no selection does nothing.
TEST_F(GuideTest, TheSelectedEventIsReservedAndAnEmptyRowIsNot) {
    std::u16string longTitle(100, u'x');
    Store(At(20, 21), 1, {{At(20, 21, 30), 1800, u"Late Show", u""}, {At(20, 22), 600, longTitle, u""}});
    Open();
    Click(1132);
    EXPECT_TRUE(reserved.empty()) << "nothing selected";
    Select(5);
    DoubleClick();
    EXPECT_TRUE(reserved.empty()) << "an empty row";
    Select(21 * 3 + 1);
    DoubleClick();
    Select(22 * 3);
    Click(1132);
    ASSERT_EQ(reserved.size(), 2u);
    EXPECT_EQ(reserved[0], "0 7-1 20 21:30 1800 Late Show");
    EXPECT_EQ(reserved[1], "0 7-1 20 22:00 600 " + std::string(80, 'x'));
}

// Each day keeps the scroll position it was left at; a stored block shows again only on its own
// channel and date.
TEST_F(GuideTest, DaysKeepTheirScrollPositionAndBlocksRefreshTheirDay) {
    Store(At(21, 6), 1, {{At(21, 6), 600, u"Morning", u""}});
    Open();
    ListView_EnsureVisible(guide->List(), 0, FALSE);
    ListView_Scroll(guide->List(), 0, 40 * 1000);
    int todayTop = ListView_GetTopIndex(guide->List());
    ASSERT_GT(todayTop, 0);
    Click(1137);
    EXPECT_EQ(ListView_GetTopIndex(guide->List()), 0) << "a day first shown is not scrolled";
    ListView_Scroll(guide->List(), 0, 10 * 1000);
    int tomorrowTop = ListView_GetTopIndex(guide->List());
    Click(1136);
    EXPECT_EQ(ListView_GetTopIndex(guide->List()), todayTop);
    Click(1137);
    EXPECT_EQ(ListView_GetTopIndex(guide->List()), tomorrowTop);

    Store(At(21, 9), 1, {{At(21, 9), 600, u"Added", u""}});
    guide->OnBlockWritten(kBand, kMajor, kMinor + 1, Ft(At(21, 9)));
    EXPECT_EQ(Rows()[28], "-") << "another channel's block";
    guide->OnBlockWritten(kBand, kMajor, kMinor, Ft(At(22, 9)));
    EXPECT_EQ(Rows()[28], "-") << "another date's block";
    guide->OnBlockWritten(kBand, kMajor, kMinor, Ft(At(21, 9)));
    EXPECT_EQ(Rows()[28], "09:00.00");

    // Another channel shows today.
    guide->SetChannel(kBand, 0, 9, 0, 0);
    EXPECT_EQ(guide->ShownDay(), 0);
    EXPECT_EQ(Rows(), Empty(72));
}

// The pane takes its saved size, tells the owner its height, measures the columns that have no
// saved width, and on its end gives back its rectangle and column widths.
TEST_F(GuideTest, TheOwnerKeepsThePanesSizeAndColumnWidths) {
    columns[2] = 333;
    Open();
    RECT r = {};
    GetWindowRect(guide->Window(), &r);
    EXPECT_EQ(r.right - r.left, 620);
    EXPECT_EQ(r.bottom - r.top, 266);
    EXPECT_EQ(heights, std::vector<int>{266});
    EXPECT_GE(layouts, 1);
    HWND list = guide->List();
    EXPECT_EQ(ListView_GetColumnWidth(list, 0), 0);
    EXPECT_EQ(ListView_GetColumnWidth(list, 3), 333);
    EXPECT_GT(ListView_GetColumnWidth(list, 1), 0);
    EXPECT_GT(ListView_GetColumnWidth(list, 4), ListView_GetColumnWidth(list, 2));
    RECT lr = {}, cr = {};
    GetWindowRect(list, &lr);
    GetClientRect(guide->Window(), &cr);
    EXPECT_EQ(lr.right - lr.left, cr.right) << "the list fills the pane's width";
    ListView_SetColumnWidth(list, 4, 120);
    DestroyWindow(guide->Window());
    EXPECT_EQ(guide->Window(), nullptr);
    EXPECT_EQ(heights, (std::vector<int>{266, 0}));
    EXPECT_EQ(rect.right - rect.left, 620);
    EXPECT_EQ(columns[2], 333u);
    EXPECT_EQ(columns[3], 120u);
    EXPECT_GT(columns[0], 0u);

    // A saved rectangle of no size leaves the template's size.
    rect = RECT{0, 0, 0, 0};
    heights.clear();
    Open();
    GetWindowRect(guide->Window(), &r);
    EXPECT_GT(r.right - r.left, 0);
    ASSERT_EQ(heights.size(), 1u);
    EXPECT_EQ(heights[0], r.bottom - r.top);
}

// Dragging the grip band at the top moves the pane's top edge; the other edges stay.
TEST_F(GuideTest, TheTopEdgeFollowsTheGrip) {
    Open();
    HWND w = guide->Window();
    MoveWindow(w, 10, 100, 620, 266, TRUE);
    auto place = [&] {
        RECT r = {};
        GetWindowRect(w, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    RECT before = place();
    SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 1));
    EXPECT_EQ(guide->DragState(), 0) << "left of the grip band";
    SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 5));
    EXPECT_EQ(guide->DragState(), 0) << "below the grip band";
    SendMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 1));
    EXPECT_EQ(guide->DragState(), 0xF003);
    EXPECT_EQ(GetCapture(), w);
    // The point is in the pane's own coordinates, which move with its top.
    SendMessageA(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 1 - 30));
    SendMessageA(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 1 + 10));
    RECT after = place();
    EXPECT_EQ(after.top, before.top - 20);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    SendMessageA(w, WM_LBUTTONUP, 0, MAKELPARAM(100, 11));
    EXPECT_EQ(guide->DragState(), 0);
    EXPECT_NE(GetCapture(), w);
    SendMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(100, 50));
    EXPECT_EQ(place().top, after.top);
    RECT lr = {}, cr = {};
    GetWindowRect(guide->List(), &lr);
    GetClientRect(w, &cr);
    MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&lr), 2);
    EXPECT_EQ(lr.bottom, cr.bottom) << "the list reaches the pane's bottom";

    POINT inside = {0, 0}, edge = {10, 4};
    RECT box = {0, 0, 10, 4};
    EXPECT_TRUE(IsPointInRect(inside, box));
    EXPECT_FALSE(IsPointInRect(edge, box));
}

struct Language {
    LANGID id;
    const char* name;
};

class GuideUiTest : public GuideTest, public ::testing::WithParamInterface<Language> {};

TEST_P(GuideUiTest, ADayOfEvents) {
    WpMachineSetLangId(GetParam().id);
    bool korean = GetParam().id == 0x0412;
    SetNow(At(20, 19, 10));
    Store(At(20, 18), 1,
          {{At(20, 18), 3600, korean ? u"\uC800\uB141 \uB274\uC2A4" : u"Evening News",
            korean ? u"\uC624\uB298\uC758 \uC18C\uC2DD" : u"Headlines of the day"},
           {At(20, 19), 1800, korean ? u"\uB0A0\uC528" : u"Weather", korean ? u"\uC804\uAD6D" : u"Nationwide"},
           {At(20, 19, 30), 5400, korean ? u"\uC601\uD654" : u"Film",
            korean ? u"\uAE34 \uC774\uC57C\uAE30" : u"A long story"}});
    Store(At(21, 6), 1, {{At(21, 6), 600, u"Morning", u""}});
    Open();
    UpdateWindow(parent);
    UpdateWindow(guide->Window());
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
    EXPECT_TRUE(wp::test::WindowMatchesGolden(guide->Window(), std::string("guide_") + GetParam().name, 40));
}

INSTANTIATE_TEST_SUITE_P(Languages, GuideUiTest,
                         ::testing::Values(Language{0x0409, "english"}, Language{0x0412, "korean"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.name); });

}  // namespace

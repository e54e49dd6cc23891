// List view: columns, items and sub-items, selection driven by simulated clicks with the
// notifications the parent sees, and a report view's pixels.
#include <commctrl.h>
#include <sim/input.h>

#include <gtest/gtest.h>

#include "golden_image.h"
#include "pump.h"

#include <string>
#include <vector>

using wpcc_test::Pump;

namespace {

// One WM_NOTIFY in flat form. What item and sub mean depends on code: for LVN_KEYDOWN, item is the
// virtual key. A code that ParentProc does not unpack keeps -9 in both, distinct from the -1 that
// a list view reports for no item.
struct Note {
    UINT code;
    int item, sub;
    UINT newState, oldState;
};
// Lets the window procedure reach the running fixture's notes. It is set in SetUp and cleared in
// TearDown; while it is null, ParentProc passes WM_NOTIFY on to the default procedure and records
// nothing.
std::vector<Note>* g_notes = nullptr;
// The parent's answer to LVN_ITEMCHANGING: 0 allows the change, TRUE refuses it. SetUp resets it
// so that one test's refusal cannot leak into the next.
LRESULT g_changingAnswer = 0;

LRESULT CALLBACK ParentProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NOTIFY && g_notes) {
        auto* hdr = (NMHDR*)lp;
        Note n{hdr->code, -9, -9, 0, 0};
        // The code decides which structure lp points to. A new code must be added to the branch
        // with its own structure, or the fields read would be unrelated memory.
        if (hdr->code == LVN_ITEMCHANGED || hdr->code == LVN_ITEMCHANGING || hdr->code == LVN_COLUMNCLICK ||
            hdr->code == LVN_BEGINDRAG || hdr->code == LVN_DELETEITEM || hdr->code == LVN_INSERTITEM) {
            auto* nm = (NMLISTVIEW*)lp;
            n = Note{hdr->code, nm->iItem, nm->iSubItem, nm->uNewState, nm->uOldState};
        } else if (hdr->code == NM_CLICK || hdr->code == NM_DBLCLK || hdr->code == NM_RCLICK) {
            auto* nm = (NMITEMACTIVATE*)lp;
            n = Note{hdr->code, nm->iItem, nm->iSubItem, 0, 0};
        } else if (hdr->code == LVN_KEYDOWN) {
            n = Note{hdr->code, ((NMLVKEYDOWN*)lp)->wVKey, 0, 0, 0};
        }
        g_notes->push_back(n);
        // The note is already stored at this point, so a refused change still shows up as
        // LVN_ITEMCHANGING in the notes.
        if (hdr->code == LVN_ITEMCHANGING)
            return g_changingAnswer;
        return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
}

// Holds a visible parent that records notifications and the list under test as its child. SetUp
// creates only the parent; a test calls Make with its styles first, then usually Fill, since the
// other helpers send their messages to list.
struct ListViewTest : ::testing::Test {
    std::vector<Note> notes;
    HWND parent = nullptr, list = nullptr;

    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        WNDCLASSA wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = "lv_parent";
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        // The class stays registered for the whole process, so this call fails from the second
        // test on, and its result is not checked. The window creation below is what has to
        // succeed.
        RegisterClassA(&wc);
        parent = CreateWindowExA(0, "lv_parent", "", WS_POPUP | WS_VISIBLE, 100, 100, 360, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_TRUE(parent);
        g_notes = &notes;
        g_changingAnswer = 0;
    }
    void TearDown() override {
        // Recording stops before the windows go, because destroying the parent also destroys the
        // list, and notifications sent on the way out are of no interest.
        g_notes = nullptr;
        DestroyWindow(parent);
        Pump();
    }

    // Overwrites list without destroying the previous window, so a test that calls this twice
    // destroys the first list itself. Both would otherwise lie at the same place in the parent.
    void Make(DWORD style, DWORD ex = 0) {
        list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | style, 10, 10, 320, 160, parent, (HMENU)77,
                               nullptr, nullptr);
        ASSERT_TRUE(list);
        ListView_SetExtendedListViewStyle(list, ex);
    }
    // Gives every row values that follow from its index, so tests can state them outright: row 2
    // reads "file2", "300", "audio" and has lParam 1002. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void Fill(int rows) {
        const char* titles[] = {"Name", "Size", "Kind"};
        int widths[] = {120, 80, 90};
        for (int c = 0; c < 3; ++c) {
            LVCOLUMNA col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
            col.fmt = c == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
            col.cx = widths[c];
            col.pszText = const_cast<char*>(titles[c]);
            col.iSubItem = c;
            ASSERT_EQ(c, ListView_InsertColumn(list, c, &col));
        }
        for (int r = 0; r < rows; ++r) {
            std::string name = "file" + std::to_string(r), size = std::to_string((r + 1) * 100),
                        kind = r % 2 ? "video" : "audio";
            LVITEMA it{};
            it.mask = LVIF_TEXT | LVIF_PARAM;
            it.iItem = r;
            it.pszText = const_cast<char*>(name.c_str());
            it.lParam = 1000 + r;
            ASSERT_EQ(r, ListView_InsertItem(list, &it));
            ListView_SetItemText(list, r, 1, const_cast<char*>(size.c_str()));
            ListView_SetItemText(list, r, 2, const_cast<char*>(kind.c_str()));
        }
        // Inserting rows sends notifications of its own. They are dropped here so that a test
        // counts only what its own actions cause.
        Pump();
        notes.clear();
    }
    // Returns the centre of a cell in screen coordinates, as the simulated mouse needs them.
    // Column 0 uses the label rectangle because the bounds of an item span the whole row: with
    // widths 120, 80 and 90 their centre would be at 145, inside the second column.
    POINT ItemPoint(int item, int sub = 0) {
        RECT r{};
        if (sub) {
            // LVM_GETSUBITEMRECT reads its request from the rectangle it fills: top carries the
            // sub-item index and left the part wanted.
            r.top = sub;
            r.left = LVIR_BOUNDS;
            SendMessageA(list, LVM_GETSUBITEMRECT, item, (LPARAM)&r);
        } else {
            ListView_GetItemRect(list, item, &r, LVIR_LABEL);
        }
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(list, &p);
        return p;
    }
    // Pumps after the click so that the list has handled the input and the parent has its
    // notifications when this returns.
    void Click(POINT p, UINT button = VK_LBUTTON) {
        ASSERT_TRUE(WpSimClick(p.x, p.y, button));
        Pump();
    }
    std::vector<Note> Only(UINT code) const {
        std::vector<Note> out;
        for (const Note& n : notes)
            if (n.code == code)
                out.push_back(n);
        return out;
    }
    // Masks to two bits, so tests can compare for equality whatever other state the item carries.
    UINT State(int i) { return ListView_GetItemState(list, i, LVIS_SELECTED | LVIS_FOCUSED); }
};

TEST_F(ListViewTest, ColumnsItemsAndSubItemsReadBack) {
    Make(LVS_REPORT);
    Fill(4);
    EXPECT_EQ(4, ListView_GetItemCount(list));
    EXPECT_EQ(80, ListView_GetColumnWidth(list, 1));
    char buf[32];
    ListView_GetItemText(list, 2, 1, buf, sizeof buf);
    EXPECT_STREQ("300", buf);
    // Four bytes hold three characters and the terminator, so "video" comes back as "vid".
    ListView_GetItemText(list, 3, 2, buf, 4);  // truncated to the buffer
    EXPECT_STREQ("vid", buf);
    LVITEMA it{};
    it.mask = LVIF_PARAM;
    it.iItem = 1;
    ASSERT_TRUE(ListView_GetItem(list, &it));
    EXPECT_EQ(1001, it.lParam);
    HWND header = ListView_GetHeader(list);
    ASSERT_TRUE(header);
    EXPECT_EQ(3, (int)SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    LVFINDINFOA fi{};
    fi.flags = LVFI_PARAM;
    fi.lParam = 1003;
    // A start of -1 searches from the first item on. Fill gave row 3 the lParam 1003.
    EXPECT_EQ(3, ListView_FindItem(list, -1, &fi));
    // The notification carries the index the row had before it went. The rows behind it move up by
    // one, so "file1" is then row 0.
    ASSERT_TRUE(ListView_DeleteItem(list, 0));
    EXPECT_EQ(3, ListView_GetItemCount(list));
    ASSERT_EQ(1u, Only(LVN_DELETEITEM).size());
    EXPECT_EQ(0, Only(LVN_DELETEITEM)[0].item);
    ListView_GetItemText(list, 0, 0, buf, sizeof buf);
    EXPECT_STREQ("file1", buf);
    // Bad indices and null structures are refused, not followed.
    EXPECT_FALSE(ListView_GetItem(list, (LVITEMA*)nullptr));
    it.iItem = 99;
    EXPECT_FALSE(ListView_GetItem(list, &it));
    EXPECT_EQ(-1, (int)SendMessageA(list, LVM_INSERTITEMA, 0, 0));
    EXPECT_EQ(0, (int)SendMessageA(list, LVM_FIRST + 200, 1, 2));
}

TEST_F(ListViewTest, ClicksSelectWithChangeNotificationsAndNmClick) {
    Make(LVS_REPORT | LVS_SHOWSELALWAYS, LVS_EX_FULLROWSELECT);
    Fill(5);
    Click(ItemPoint(1, 2));  // full-row selection: a sub-item's cell selects the row
    EXPECT_EQ(UINT(LVIS_SELECTED | LVIS_FOCUSED), State(1));
    auto changed = Only(LVN_ITEMCHANGED);
    // Selection and focus must arrive as a single change with both bits in newState; two separate
    // notifications would fail here.
    ASSERT_EQ(1u, changed.size());
    EXPECT_EQ(1, changed[0].item);
    EXPECT_EQ(UINT(LVIS_SELECTED | LVIS_FOCUSED), changed[0].newState);
    EXPECT_EQ(0u, changed[0].oldState);
    auto clicks = Only(NM_CLICK);
    ASSERT_EQ(1u, clicks.size());
    EXPECT_EQ(1, clicks[0].item);
    EXPECT_EQ(2, clicks[0].sub);
    // NM_CLICK follows the state change.
    EXPECT_EQ(UINT(NM_CLICK), notes.back().code);

    notes.clear();
    // A click without a modifier key replaces the selection, so row 1 loses both its selected and
    // its focused bit.
    Click(ItemPoint(3));
    EXPECT_EQ(0u, State(1));
    EXPECT_EQ(UINT(LVIS_SELECTED | LVIS_FOCUSED), State(3));
    EXPECT_EQ(3, ListView_GetNextItem(list, -1, LVNI_SELECTED));
    // The search begins after the given item, so starting from 3 shows that no later row is
    // selected.
    EXPECT_EQ(-1, ListView_GetNextItem(list, 3, LVNI_SELECTED));
    EXPECT_EQ(1u, ListView_GetSelectedCount(list));

    // A parent that refuses the change keeps the old selection.
    notes.clear();
    // Selecting row 0 and deselecting row 3 both need the parent's consent, so the refusal must
    // leave both rows as they were. The answer goes back to 0 below, or the click on empty space
    // could not clear the selection.
    g_changingAnswer = TRUE;
    Click(ItemPoint(0));
    EXPECT_EQ(UINT(LVIS_SELECTED | LVIS_FOCUSED), State(3));
    EXPECT_EQ(0u, State(0));
    EXPECT_TRUE(Only(LVN_ITEMCHANGED).empty());
    g_changingAnswer = 0;

    // A click below the last row clears the selection and reports no item.
    notes.clear();
    RECT last;
    ListView_GetItemRect(list, 4, &last, LVIR_BOUNDS);
    // Row 4 is the last of the five, so ten pixels under its bottom edge is empty list area. The
    // point is in client coordinates until the conversion.
    POINT below{20, last.bottom + 10};
    ClientToScreen(list, &below);
    Click(below);
    EXPECT_EQ(0u, ListView_GetSelectedCount(list));
    ASSERT_EQ(1u, Only(NM_CLICK).size());
    EXPECT_EQ(-1, Only(NM_CLICK)[0].item);
}

TEST_F(ListViewTest, SingleSelectionAndMultipleSelectionWithControl) {
    Make(LVS_REPORT);
    Fill(4);
    ListView_SetItemState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(2u, ListView_GetSelectedCount(list));
    DestroyWindow(list);
    Make(LVS_REPORT | LVS_SINGLESEL);
    Fill(4);
    // With LVS_SINGLESEL the second request wins: row 2 replaces row 0 and is not refused. The
    // same two calls left both rows selected in the first list.
    ListView_SetItemState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(1u, ListView_GetSelectedCount(list));
    EXPECT_EQ(2, ListView_GetNextItem(list, -1, LVNI_SELECTED));
    // Without full-row selection, a click right of the first column hits nothing.
    notes.clear();
    // Row 2 is still selected from above. The click lands in the third column, counts as empty
    // space and therefore clears that selection, which is why the count drops to 0.
    Click(ItemPoint(1, 2));
    EXPECT_EQ(0u, ListView_GetSelectedCount(list));
}

TEST_F(ListViewTest, HeaderClickReportsTheColumnUnlessTheHeaderIsNotSorting) {
    // Runs the same click twice, with a normal header and with LVS_NOSORTHEADER, so the empty
    // result of the second round cannot come from a badly aimed click.
    for (DWORD extra : {DWORD(0), DWORD(LVS_NOSORTHEADER)}) {
        Make(LVS_REPORT | extra);
        Fill(2);
        RECT r;
        // The rectangle is relative to the header window, not the list, so the header also has to
        // do the conversion to screen coordinates.
        SendMessageA(ListView_GetHeader(list), HDM_GETITEMRECT, 1, (LPARAM)&r);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(ListView_GetHeader(list), &p);
        Click(p);
        auto cols = Only(LVN_COLUMNCLICK);
        if (extra) {
            EXPECT_TRUE(cols.empty());
        } else {
            ASSERT_EQ(1u, cols.size());
            EXPECT_EQ(1, cols[0].sub);
            // A column click concerns no row: iItem is -1 and the column index travels in
            // iSubItem.
            EXPECT_EQ(-1, cols[0].item);
        }
        DestroyWindow(list);
        notes.clear();
    }
}

TEST_F(ListViewTest, DoubleAndRightClicksAndKeys) {
    Make(LVS_LIST);
    // Six rows leave row 5 below the right-clicked row 4, which gives the Down key somewhere to
    // go.
    Fill(6);
    POINT p = ItemPoint(2);
    Click(p);
    Click(p);  // at once and at the same place: a double click
    ASSERT_EQ(1u, Only(NM_DBLCLK).size());
    EXPECT_EQ(2, Only(NM_DBLCLK)[0].item);
    Click(ItemPoint(4), VK_RBUTTON);
    ASSERT_EQ(1u, Only(NM_RCLICK).size());
    EXPECT_EQ(4, Only(NM_RCLICK)[0].item);
    EXPECT_EQ(UINT(LVIS_SELECTED | LVIS_FOCUSED), State(4));
    notes.clear();
    // The simulated key goes to the focused window, so the list takes the focus first. Down then
    // moves both selection and focus from row 4 to row 5.
    SetFocus(list);
    ASSERT_TRUE(WpSimKey(VK_DOWN, FALSE, FALSE, FALSE));
    Pump();
    ASSERT_FALSE(Only(LVN_KEYDOWN).empty());
    EXPECT_EQ(VK_DOWN, Only(LVN_KEYDOWN)[0].item);
    EXPECT_EQ(UINT(LVIS_SELECTED | LVIS_FOCUSED), State(5));
}

TEST_F(ListViewTest, DragFromAnItemBeginsADrag) {
    Make(LVS_REPORT | LVS_SINGLESEL);
    Fill(3);
    POINT p = ItemPoint(0);
    // The button events below carry no position and act where the pointer is, so the pointer has
    // to be on the item before the press.
    ASSERT_TRUE(WpSimMouseMove(p.x, p.y));
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    Pump();
    // Thirty pixels down is well beyond the usual drag threshold of a few pixels. The press was
    // pumped separately, so the list already knows the starting item when the move arrives.
    ASSERT_TRUE(WpSimMouseMove(p.x + 2, p.y + 30));
    Pump();
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    Pump();
    ASSERT_EQ(1u, Only(LVN_BEGINDRAG).size());
    EXPECT_EQ(0, Only(LVN_BEGINDRAG)[0].item);
    EXPECT_TRUE(Only(NM_CLICK).empty());  // a drag is no click
}

TEST_F(ListViewTest, CheckBoxesToggleThroughTheStateImage) {
    Make(LVS_REPORT, LVS_EX_CHECKBOXES);
    Fill(2);
    EXPECT_EQ(0u, (UINT)ListView_GetCheckState(list, 1));
    RECT r;
    ListView_GetItemRect(list, 1, &r, LVIR_BOUNDS);
    // Eight pixels in from the row's left edge lies on the check box, not on the label, where a
    // click would select the row instead.
    POINT p{r.left + 8, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    Click(p);
    EXPECT_EQ(1u, (UINT)ListView_GetCheckState(list, 1));
    ListView_SetCheckState(list, 1, FALSE);
    EXPECT_EQ(0u, (UINT)ListView_GetCheckState(list, 1));
}

TEST_F(ListViewTest, ScrollingAndVisibility) {
    Make(LVS_REPORT);
    Fill(30);
    int page = ListView_GetCountPerPage(list);
    // The checks below need a page that is shorter than the 30 rows; otherwise nothing would
    // scroll.
    ASSERT_GT(page, 2);
    ASSERT_LT(page, 30);
    EXPECT_EQ(0, ListView_GetTopIndex(list));
    ListView_EnsureVisible(list, 20, FALSE);
    // Scrolling down stops once row 20 is the last whole row. With a page of 8 the top index is
    // 13, and rows 13 to 20 are in view.
    EXPECT_EQ(20 - page + 1, ListView_GetTopIndex(list));
    RECT r;
    ListView_GetItemRect(list, 0, &r, LVIR_BOUNDS);
    // The distance is in pixels, here 100 row heights upwards. That is far past the start, so the
    // list must stop at row 0.
    ListView_Scroll(list, 0, -(r.bottom - r.top) * 100);
    EXPECT_EQ(0, ListView_GetTopIndex(list));
    POINT origin{5, 5};
    EXPECT_FALSE(ListView_GetOrigin(list, &origin));  // report view has no origin of its own
    Pump();
    EXPECT_TRUE(GetWindowLongA(list, GWL_STYLE) & WS_VSCROLL);  // rows out of view: a scroll bar
    SCROLLINFO si{sizeof si, SIF_ALL};
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
    // The bar counts rows, not pixels: 30 rows give the range 0 to 29, and thumb position 5 makes
    // row 5 the top one.
    EXPECT_EQ(29, si.nMax);
    EXPECT_EQ(0, si.nPos);
    SendMessageA(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 5), 0);
    EXPECT_EQ(5, ListView_GetTopIndex(list));
    ListView_DeleteAllItems(list);
    Pump();
    EXPECT_FALSE(GetWindowLongA(list, GWL_STYLE) & WS_VSCROLL);
}

// Before the first paint, the rows a report view counts as one page are those beside the scroll
// bars its content needs: columns wider than the list take a horizontal bar's height.
TEST_F(ListViewTest, APageBeforeThePaintLeavesRoomForTheBars) {
    Make(LVS_REPORT);
    LVCOLUMNA col{};
    col.mask = LVCF_WIDTH;
    // Far wider than the 320-pixel list, so a horizontal bar is needed. Forty rows need a vertical
    // one too.
    col.cx = 900;
    ASSERT_EQ(0, ListView_InsertColumn(list, 0, &col));
    for (int r = 0; r < 40; ++r) {
        LVITEMA it{};
        it.iItem = r;
        ASSERT_EQ(r, ListView_InsertItem(list, &it));
    }
    // Nothing has been pumped yet, and that is the point of the test: a Pump before this line
    // would let the list paint and settle its bars first.
    ListView_EnsureVisible(list, 30, FALSE);
    int page = ListView_GetCountPerPage(list);
    EXPECT_EQ(30 - page + 1, ListView_GetTopIndex(list));
    RECT item{}, client{};
    ListView_GetItemRect(list, 30, &item, LVIR_BOUNDS);
    GetClientRect(list, &client);
    EXPECT_LE(item.bottom, client.bottom) << "the row is whole in view beside the horizontal bar";
    Pump();
    EXPECT_TRUE(GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL);
    EXPECT_EQ(page, ListView_GetCountPerPage(list)) << "painting changes nothing";

    // A hidden parent hides the list, whose header still takes its room.
    ShowWindow(parent, SW_HIDE);
    EXPECT_EQ(page, ListView_GetCountPerPage(list));
    ListView_EnsureVisible(list, 35, FALSE);
    EXPECT_EQ(35 - page + 1, ListView_GetTopIndex(list));
}

TEST_F(ListViewTest, ListModeScrollsSideways) {
    Make(LVS_LIST);
    Fill(4);
    EXPECT_FALSE(GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL);
    // Continues after the four rows from Fill. Sixty items need more columns than fit the width,
    // and list mode scrolls by whole columns sideways.
    for (int r = 4; r < 60; ++r) {
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = r;
        it.pszText = const_cast<char*>("channel");
        ListView_InsertItem(list, &it);
    }
    Pump();
    EXPECT_TRUE(GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL);
    ListView_EnsureVisible(list, 59, FALSE);
    EXPECT_GT(ListView_GetTopIndex(list), 0);
    RECT r;
    ListView_GetItemRect(list, 59, &r, LVIR_BOUNDS);
    RECT c;
    GetClientRect(list, &c);
    EXPECT_LE(r.right, c.right);
}

TEST_F(ListViewTest, ReportViewLooksAsItShould) {
    Make(LVS_REPORT | LVS_SHOWSELALWAYS, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    Fill(5);
    ListView_SetItemState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
    Pump();
    // Each colour channel may differ from the reference by up to 40 of 255. The Pump before it
    // makes sure the selection has been painted.
    EXPECT_TRUE(wp::test::WindowMatchesGolden(list, "listview_report", 40));
}

}  // namespace

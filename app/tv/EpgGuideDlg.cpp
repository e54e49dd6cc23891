/*
 * Shows one channel's programme guide for one day at a time in a modeless pane whose top edge can
 * be dragged. Channel changes, day buttons and newly written guide blocks all lead to ShowDay,
 * which reads the day's events from the owner's store and lays them out over fixed time slots.
 * Each row carries the event's index in that day's list, or -1 for a blank slot, and
 * ReserveSelected uses it to read the event again and pass it to the owner. The owner also
 * supplies the saved size and column widths, which are written back when the window is destroyed,
 * so it must outlive the window.
 */
#include "EpgGuideDlg.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <resource.h>

namespace {

CEpgGuideDlg* g_creating = nullptr;  // the object whose dialog is being created

// FILETIME counts units of 100 ns: 60 seconds of 10,000,000 units each.
const ULONGLONG kMinute_100ns = 600000000ull;
const ULONGLONG kDay_100ns = 24 * 60 * kMinute_100ns;
// The code tests m_Drag only against zero, so this value just marks a drag in progress.
const int kDragTop = 0xF003;
const int kGripHeight = 4, kGripInset = 6;
// ShowDay never adds more than kMaxRows rows. Once the events are used up it stops when the row
// count has passed kEmptyDayRows, so blank rows fill a day up to row 73 at most.
const int kMaxRows = 144, kEmptyDayRows = 72;
const int kColumnMargin = 12;      // the list's own space beside a column's text
const POINT kUnscrolled = {0, 0};  // the origin of a list scrolled neither way

ULONGLONG Ticks(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }
FILETIME FileTimeOf(ULONGLONG ticks) { return FILETIME{DWORD(ticks), DWORD(ticks >> 32)}; }

ULONGLONG Midnight(const SYSTEMTIME& day) {
    // The third member is the day of the week, which SystemTimeToFileTime ignores; 0 will do for
    // any date.
    SYSTEMTIME m = {day.wYear, day.wMonth, 0, day.wDay, 0, 0, 0, 0};
    FILETIME ft = {};
    SystemTimeToFileTime(&m, &ft);
    return Ticks(ft);
}

bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

// Local time is put into ticks without a time zone conversion. Comparing it with event times works
// only while those are local time as well.
ULONGLONG NowTicks() {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    FILETIME ft = {};
    SystemTimeToFileTime(&now, &ft);
    return Ticks(ft);
}

// Texts of the pane; the Korean ones in the ANSI code page 949.
struct GuideTexts {
    const char* today;
    const char* weekday[7];
    // Index 0 of the titles and samples belongs to the zero-width first column. The samples are
    // never shown; InsertColumns measures them to get default widths.
    const char* title[5];
    const char* sample[5];
    const char* duration;  // minutes and seconds
};

const GuideTexts kEnglish = {
    "Today",
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    {"", "Time", "Duration", "Program", "Description"},
    {"", "WW:WW WW", "DurationW", "WWWWWWWWWWWWWWWWWWWWWWWWWWW", "WWWWWWWWWWWWWWWWWWWWWWWWWWW"},
    "M %02d.%02d",
};

// A Korean sample of 19 characters: 가나다라마바사아자차카타파하거너더러머
#define KOREAN_SAMPLE                                                                                              \
    "\xB0\xA1\xB3\xAA\xB4\xD9\xB6\xF3\xB8\xB6\xB9\xD9\xBB\xE7\xBE\xC6\xC0\xDA\xC2\xF7\xC4\xAB\xC5\xB8\xC6\xC4\xC7" \
    "\xCF\xB0\xC5\xB3\xCA\xB4\xF5\xB7\xAF\xB8\xD3"

const GuideTexts kKorean = {
    "\xBF\xC0\xB4\xC3",  // 오늘
    // 일 월 화 수 목 금 토
    {"\xC0\xCF", "\xBF\xF9", "\xC8\xAD", "\xBC\xF6", "\xB8\xF1", "\xB1\xDD", "\xC5\xE4"},
    // 시간, 동안, 프로그램, 설 명
    {"", "\xBD\xC3\xB0\xA3", "\xB5\xBF\xBE\xC8", "\xC7\xC1\xB7\xCE\xB1\xD7\xB7\xA5", "\xBC\xB3 \xB8\xED"},
    // 오후 W4:44.44, 44---44 분
    {"", "\xBF\xC0\xC8\xC4 W4:44.44", "44---44 \xBA\xD0", KOREAN_SAMPLE, KOREAN_SAMPLE},
    "%02d.%02d \xBA\xD0",  // 분
};

const GuideTexts& Texts() { return CAppBase::IsKoreanUi() ? kKorean : kEnglish; }

}  // namespace

// Left and top edges belong to the rectangle, right and bottom do not.
BOOL IsPointInRect(POINT point, const RECT& rect) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

CEpgGuideDlg::CEpgGuideDlg() {
    for (POINT& p : m_Origin)
        p = kUnscrolled;
}

CEpgGuideDlg::~CEpgGuideDlg() {
    // DestroyWindow runs OnDestroy before it returns, and that calls the owner, so the owner must
    // still exist here.
    if (m_Wnd && IsWindow(m_Wnd))
        DestroyWindow(m_Wnd);
}

int CEpgGuideDlg::Show(HINSTANCE instance, IEpgGuideOwner* owner) {
    if (m_Wnd)
        return 1;
    m_Instance = instance;
    m_Owner = owner;
    // The dialog procedure gets messages before CreateDialogParamA returns, so the object must be
    // known beforehand. It is cleared afterwards so that no later window is bound to it.
    g_creating = this;
    CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_GUIDE), owner ? owner->GuideParent() : nullptr, DialogProc, 0);
    g_creating = nullptr;
    return 1;
}

INT_PTR CALLBACK CEpgGuideDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<CEpgGuideDlg*>(GetWindowLongA(hwnd, GWLP_USERDATA));
    // Binding happens at the first message instead of WM_INITDIALOG. Handle may therefore run
    // before m_List is set, which LayoutList checks for.
    if (self == nullptr && g_creating) {
        self = g_creating;
        self->m_Wnd = hwnd;
        SetWindowLongA(hwnd, GWLP_USERDATA, LONG(reinterpret_cast<LONG_PTR>(self)));
    }
    return self ? self->Handle(msg, wp, lp) : FALSE;
}

INT_PTR CEpgGuideDlg::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: return OnInitDialog();
    case WM_DESTROY: OnDestroy(); return FALSE;
    case WM_SIZE:
        LayoutList();
        if (m_Owner)
            m_Owner->GuideLayout();
        return FALSE;
    case WM_NOTIFY: {
        const NMHDR* nm = reinterpret_cast<const NMHDR*>(lp);
        if (nm && nm->hwndFrom == m_List && nm->code == UINT(NM_DBLCLK))
            ReserveSelected();
        return FALSE;
    }
    case WM_COMMAND: {
        if (HIWORD(wp) != BN_CLICKED)
            return FALSE;
        // Day buttons have consecutive ids in the order of the offsets, so the first one stands
        // for kFirstDay.
        int id = LOWORD(wp);
        if (id == IDOK) {
            DestroyWindow(m_Wnd);
        } else if (id == IDC_GUIDE_RESERVE) {
            ReserveSelected();
        } else if (id >= IDC_GUIDE_DAY_FIRST && id <= IDC_GUIDE_DAY_LAST) {
            ShowDay(id - IDC_GUIDE_DAY_FIRST + kFirstDay, nullptr);
            SetFocus(m_List);
        }
        return TRUE;
    }
    case WM_MOUSEMOVE: {
        // The casts to short keep the sign: while the mouse is captured, positions above or left
        // of the window are negative.
        POINT p = {short(LOWORD(lp)), short(HIWORD(lp))};
        if (m_Drag == 0) {
            if (InGrip(p))
                SetCursor(LoadCursorA(nullptr, IDC_SIZENS));
        } else if (wp & MK_LBUTTON) {
            // The top edge follows the mouse; the other edges stay where they are.
            ClientToScreen(m_Wnd, &p);
            RECT r = {};
            GetWindowRect(m_Wnd, &r);
            // MoveWindow expects a child's position in its parent's client coordinates, while
            // GetWindowRect gives screen coordinates.
            MapWindowPoints(nullptr, GetParent(m_Wnd), reinterpret_cast<POINT*>(&r), 2);
            // The drag point is kept in screen coordinates because the client origin moves along
            // with the top edge. A move from y 300 to 290 lowers r.top by 10 and makes the pane 10
            // higher; the bottom stays.
            r.top += p.y - m_DragPoint.y;
            if (r.top > r.bottom)
                r.top = r.bottom;
            m_DragPoint = p;
            MoveWindow(m_Wnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        }
        return FALSE;
    }
    case WM_LBUTTONDOWN: {
        POINT p = {short(LOWORD(lp)), short(HIWORD(lp))};
        if (InGrip(p)) {
            // The grip is only a few pixels high; without the capture the drag would lose the
            // mouse as soon as it left the window.
            SetCapture(m_Wnd);
            m_Drag = kDragTop;
            ClientToScreen(m_Wnd, &p);
            m_DragPoint = p;
            GetWindowRect(m_Wnd, &m_DragRect);
        }
        return FALSE;
    }
    case WM_LBUTTONUP:
        if (m_Drag) {
            m_Drag = 0;
            ReleaseCapture();
        }
        return FALSE;
    }
    return FALSE;
}

// The grip is a strip along the top edge, inset at both ends. In a client area 300 wide it covers
// x 6 to 293 and y 0 to 3.
BOOL CEpgGuideDlg::InGrip(POINT client) const {
    RECT c = {};
    GetClientRect(m_Wnd, &c);
    RECT grip = {c.left + kGripInset, c.top, c.right - kGripInset, c.top + kGripHeight};
    return IsPointInRect(client, grip);
}

BOOL CEpgGuideDlg::OnInitDialog() {
    m_List = GetDlgItem(m_Wnd, IDC_GUIDE_LIST);
    RECT window = {};
    GetWindowRect(m_Wnd, &window);
    // Only the size of the saved rectangle is used, not its position. An empty rectangle leaves
    // the size given by the template.
    const RECT* saved = m_Owner ? m_Owner->GuideRect() : nullptr;
    if (saved && saved->right > saved->left && saved->bottom > saved->top) {
        SetWindowPos(m_Wnd, nullptr, 0, 0, saved->right - saved->left, saved->bottom - saved->top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetWindowRect(m_Wnd, &window);
    }
    if (m_Owner)
        m_Owner->GuideHeight(window.bottom - window.top);
    ListView_SetExtendedListViewStyle(m_List, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    m_Images = ImageList_Create(16, 16, ILC_MASK | ILC_COLOR32, 1, 1);
    ImageList_SetBkColor(m_Images, GetSysColor(COLOR_WINDOW));
    ImageList_AddIcon(m_Images, LoadIconA(m_Instance, MAKEINTRESOURCEA(IDI_GUIDE_EVENT)));
    (void)ListView_SetImageList(m_List, m_Images, LVSIL_SMALL);
    // The columns must exist before ShowDay fills rows, because the texts go into subitems 1 to 4.
    InsertColumns();
    LayoutList();
    if (m_Owner)
        m_Owner->GuideLayout();
    if (!IsKoreanUi())
        SetDlgItemTextA(m_Wnd, IDC_GUIDE_RESERVE, "Schedule");
    for (POINT& p : m_Origin)
        p = kUnscrolled;
    ShowDay(0, nullptr);
    SetFocus(m_List);
    // FALSE tells the dialog manager to leave the focus where it was just set.
    return FALSE;
}

void CEpgGuideDlg::InsertColumns() {
    const GuideTexts& t = Texts();
    const DWORD* saved = m_Owner ? m_Owner->GuideColumns() : nullptr;
    HDC dc = GetDC(m_Wnd);
    // A fresh device context holds the system font, so the dialog's own font is selected for
    // measuring and the old one is put back before the release.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(m_Wnd, WM_GETFONT, 0, 0)));
    for (int c = 0; c < 5; ++c) {
        SIZE extent = {0, 0};
        if (c > 0)
            GetTextExtentPoint32A(dc, t.sample[c], int(strlen(t.sample[c])), &extent);
        LVCOLUMNA col = {};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        // A list view's first column is always left-aligned. The empty first column takes that
        // place, so the time column can be centred.
        col.fmt = c > 0 ? LVCFMT_CENTER : LVCFMT_LEFT;
        // A saved width other than 0 wins; otherwise the sample decides, so a sample 80 pixels
        // wide gives a column of 92. Column 0 gets no width, and saved[0] belongs to column 1.
        col.cx = c > 0 && saved && saved[c - 1] ? int(saved[c - 1]) : c > 0 ? extent.cx + kColumnMargin : 0;
        col.pszText = const_cast<char*>(t.title[c]);
        col.iSubItem = c;
        ListView_InsertColumn(m_List, c, &col);
    }
    SelectObject(dc, old);
    ReleaseDC(m_Wnd, dc);
}

// The list keeps its top and takes the full width and all the height below it. If the pane is
// lower than the list's top, the height is held at 0.
void CEpgGuideDlg::LayoutList() {
    if (!m_List)
        return;
    RECT c = {}, l = {};
    GetClientRect(m_Wnd, &c);
    GetWindowRect(m_List, &l);
    MapWindowPoints(nullptr, m_Wnd, reinterpret_cast<POINT*>(&l), 2);
    int height = c.bottom - l.top;
    MoveWindow(m_List, 0, l.top, c.right, height > 0 ? height : 0, TRUE);
}

// Child windows still exist during WM_DESTROY, so the column widths can still be read. Clearing
// m_Wnd lets Show create the window again and turns ShowDay into a no-op meanwhile.
void CEpgGuideDlg::OnDestroy() {
    if (m_Owner) {
        RECT r = {};
        GetWindowRect(m_Wnd, &r);
        if (RECT* saved = m_Owner->GuideRect())
            *saved = r;
        if (DWORD* widths = m_Owner->GuideColumns()) {
            for (int c = 1; c <= 4; ++c)
                widths[c - 1] = DWORD(ListView_GetColumnWidth(m_List, c));
        }
        m_Owner->GuideHeight(0);
    }
    if (m_Images)
        ImageList_Destroy(m_Images);
    m_Images = nullptr;
    m_Wnd = nullptr;
    m_List = nullptr;
}

// With the window closed, ShowDay returns at once but the channel is kept. The next Show then uses
// it and does not ask the owner, since m_Band is no longer negative.
void CEpgGuideDlg::SetChannel(int band, int, int major, int minor, int) {
    m_Band = band;
    m_Major = major;
    m_Minor = minor;
    ShowDay(0, nullptr);
}

void CEpgGuideDlg::Refresh() { ShowDay(0, nullptr); }

// Passing the block's start makes ShowDay renew the day buttons in any case, but the rows only if
// the block belongs to the day on show.
void CEpgGuideDlg::OnBlockWritten(int band, int major, int minor, const FILETIME& blockStart) {
    if (m_Wnd && band == m_Band && major == m_Major && minor == m_Minor)
        ShowDay(m_Offset, &blockStart);
}

SYSTEMTIME CEpgGuideDlg::DayAt(int offset) const {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    // The product is signed and then added as unsigned. For offset -1 the wraparound of the 64-bit
    // sum takes exactly one day away.
    FILETIME ft = FileTimeOf(Midnight(now) + ULONGLONG(LONGLONG(offset) * LONGLONG(kDay_100ns)));
    SYSTEMTIME day = {};
    FileTimeToSystemTime(&ft, &day);
    return day;
}

// The caller's buffer needs 9 bytes with seconds and 6 without. 9:05:07 becomes "09:05.07".
void CEpgGuideDlg::FormatTime(const FILETIME& time, char* text, BOOL withSeconds) {
    SYSTEMTIME st = {};
    FileTimeToSystemTime(&time, &st);
    char hour[8];
    snprintf(hour, sizeof(hour), "%02d", st.wHour);
    if (withSeconds)
        sprintf(text, "%s:%02d.%02d", hour, st.wMinute, st.wSecond);
    else
        sprintf(text, "%s:%02d", hour, st.wMinute);
}

void CEpgGuideDlg::ShowDay(int offset, const FILETIME* blockStart) {
    if (!m_Wnd || offset < kFirstDay || offset > kLastDay)
        return;
    CEpgStore* store = m_Owner ? m_Owner->GuideStore() : nullptr;
    // A negative band means that no channel has been set yet, so the owner's current one is
    // adopted and kept.
    if (m_Band < 0 && m_Owner) {
        int band = -1, major = 0, minor = 0;
        if (m_Owner->GuideCurrentChannel(&band, &major, &minor)) {
            m_Band = band;
            m_Major = major;
            m_Minor = minor;
        }
    }
    const GuideTexts& t = Texts();
    for (int k = kFirstDay; k <= kLastDay; ++k) {
        SYSTEMTIME d = DayAt(k);
        HWND button = GetDlgItem(m_Wnd, IDC_GUIDE_DAY_FIRST + k - kFirstDay);
        char label[32];
        if (k == 0)
            snprintf(label, sizeof(label), "%s", t.today);
        else
            snprintf(label, sizeof(label), "%d %s", d.wDay, t.weekday[d.wDayOfWeek % 7]);
        SetWindowTextA(button, label);
        EnableWindow(button, store && m_Band >= 0 && store->HasDay(m_Band, m_Major, m_Minor, &d));
        // Shows the chosen day's button as pressed and releases the others.
        SendMessageA(button, BM_SETSTATE, k == offset, 0);
    }
    SYSTEMTIME day = DayAt(offset);
    if (blockStart) {
        SYSTEMTIME b = {};
        FileTimeToSystemTime(blockStart, &b);
        // A block for another day may have enabled its button above, but the rows on show stay
        // untouched.
        if (!SameDay(b, day))
            return;
    }
    if (ListView_GetItemCount(m_List) > 0 && m_Offset >= kFirstDay && m_Offset <= kLastDay)
        ListView_GetOrigin(m_List, &m_Origin[m_Offset - kFirstDay]);
    ListView_DeleteAllItems(m_List);

    _LISTMANAGER list = {};
    if (store && m_Band >= 0)
        store->ListDay(m_Band, m_Major, m_Minor, &day, &list);
    const ULONGLONG slot = kRowMinutes * kMinute_100ns;
    const ULONGLONG dayEnd = Midnight(day) + kDay_100ns;
    const ULONGLONG now = NowTicks();
    ULONGLONG w = Midnight(day);
    int next = 0, rows = 0, onAirRow = -1;
    // `w` is the start of the slot that the next row stands for. An event 2.5 slots after `w`
    // first gets two blank rows, then its own row in the third slot.
    while (w < dayEnd && rows < kMaxRows) {
        bool eventsLeft = next < list.count;
        if (!eventsLeft && rows > kEmptyDayRows)
            break;
        EpgEventRec rec;
        if (eventsLeft && !store->ReadEvent(next, &list, &rec)) {
            ++next;  // an event that cannot be read takes no row
            continue;
        }
        // With no event left, a start one day ahead always selects the blank-row branch, so `rec`
        // is not read.
        ULONGLONG start = eventsLeft ? Ticks(FILETIME{rec.startLow, rec.startHigh}) : w + kDay_100ns;
        ULONGLONG end = start + ULONGLONG(eventsLeft ? rec.duration_s : 0) * 10000000ull;
        if (start >= w + slot) {
            AddRow(rows, -1, nullptr);
            w += slot;
        } else {
            // An event begun before this slot (on the day before, or overlapping the one before)
            // takes this slot's row, so that every later event still gets its own.
            AddRow(rows, next, &rec);
            // The end is exclusive, so of two events that follow each other directly only the
            // later one is on air at the moment of change.
            if (now >= start && now < end)
                onAirRow = rows;
            // An event that ends inside this slot leaves `w` where it is, so the next event can
            // begin in the same slot on a row of its own. Otherwise `w` moves one slot, and blank
            // rows cover the rest of a long event.
            if (!(end >= w && end < w + slot))
                w += slot;
            ++next;
        }
        ++rows;
    }
    CEpgStore::FreeList(&list);

    POINT at = {};
    ListView_GetOrigin(m_List, &at);
    const POINT& want = m_Origin[offset - kFirstDay];
    ListView_Scroll(m_List, want.x - at.x, want.y - at.y);
    if (m_ScrollToOnAir) {
        if (onAirRow >= 0)
            ListView_EnsureVisible(m_List, onAirRow, FALSE);
        // The flag is cleared by the first complete fill even when no event is on air, so later
        // refreshes don't move the list to that row.
        m_ScrollToOnAir = FALSE;
    }
    m_Offset = offset;
    // The date is stored as well as the offset, because an offset means another day once midnight
    // has passed. ReserveSelected lists by this date.
    m_ShownDate = day;
}

// Adds a blank slot when `rec` is null, otherwise an event row. The event on air is inserted
// already selected and focused.
void CEpgGuideDlg::AddRow(int row, int eventIndex, const EpgEventRec* rec) {
    LVITEMA item = {};
    item.mask = LVIF_PARAM | LVIF_STATE;
    item.iItem = row;
    item.lParam = rec ? eventIndex : -1;
    if (rec) {
        ULONGLONG start = Ticks(FILETIME{rec->startLow, rec->startHigh});
        ULONGLONG now = NowTicks();
        if (now >= start && now < start + ULONGLONG(rec->duration_s) * 10000000ull) {
            item.state = LVIS_SELECTED | LVIS_FOCUSED;
            item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        }
    }
    int at = ListView_InsertItem(m_List, &item);
    if (at < 0 || rec == nullptr)
        return;
    char text[261];
    FormatTime(FILETIME{rec->startLow, rec->startHigh}, text, TRUE);
    ListView_SetItemText(m_List, at, 1, text);
    // Minutes are not split into hours: 5400 seconds read "M 90.00" in English.
    snprintf(text, sizeof(text), Texts().duration, int(rec->duration_s / 60), int(rec->duration_s % 60));
    ListView_SetItemText(m_List, at, 2, text);
    CEpgStore::DecodeEventText(*rec, FALSE, text, sizeof(text));
    ListView_SetItemText(m_List, at, 3, text);
    CEpgStore::DecodeEventText(*rec, TRUE, text, sizeof(text));
    ListView_SetItemText(m_List, at, 4, text);
}

void CEpgGuideDlg::ReserveSelected() {
    if (!m_List || !m_Owner || m_Band < 0)
        return;
    int selected = ListView_GetNextItem(m_List, -1, LVNI_SELECTED);
    if (selected < 0)
        return;
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = selected;
    // A blank slot carries -1 and can't be reserved.
    if (!ListView_GetItem(m_List, &item) || item.lParam < 0)
        return;
    CEpgStore* store = m_Owner->GuideStore();
    _LISTMANAGER list = {};
    EpgEventRec rec;
    // The row holds only an index, so the same day is listed again. The index is right as long as
    // the store returns the events in the order ShowDay saw.
    if (store && store->ListDay(m_Band, m_Major, m_Minor, &m_ShownDate, &list) &&
        store->ReadEvent(int(item.lParam), &list, &rec)) {
        char title[81];
        CEpgStore::DecodeEventText(rec, FALSE, title, sizeof(title));
        m_Owner->ReserveProgramme(m_Band, m_Major, m_Minor, FILETIME{rec.startLow, rec.startHigh}, rec.duration_s,
                                  title);
    }
    CEpgStore::FreeList(&list);
}

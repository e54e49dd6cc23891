/*
 * Runs a dialog that lists timed recordings and commands and lets the user add, edit, delete and
 * reorder them. One working record, m_Work, sits between the controls and the list:
 * RefreshControls copies it to the controls, OnCommand and OnNotify copy the user's changes back,
 * and m_Refreshing keeps the first from triggering the second. The list is reached through the
 * frame by small wrappers, and rows are rewritten from it after a change. WM_INITDIALOG fills the
 * window that Show creates, and OnDestroy stores its layout and drops an open edit. Dragging runs
 * from BeginDrag through OnDragMove to EndDrag under mouse capture.
 */
#include "ScheduleDlg.h"
#include "ToolWindowPlace.h"

#include <CaptureFrame.h>
#include <ChManager.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

// Day check boxes, Sunday first. The position in this table is also the bit number in m_WeekDays
// and the wDayOfWeek value, so the order must stay; the ids are not consecutive and cannot be
// computed from a day.
const int kSchDayBoxes[7] = {6050, 5869, 5870, 6046, 6047, 6048, 6049};

namespace {

const int kTemplateKorean = 194, kTemplateEnglish = 282;
const int kCursorOverRow = 900, kCursorOffRow = 901;
// FILETIME counts steps of 100 ns, so a second is 10,000,000 of them and a day 86,400 times that.
const ULONGLONG kUnitsPerSecond = 10000000ull;
const ULONGLONG kUnitsPerDay = 864000000000ull;
// Lengths without the terminator: the edit control is limited to them, and copies into the record
// pass one more.
const DWORD kTitleChars = 30, kCmdChars = 518;
// Start action codes of a command record. They are the item data of its combo entries and are
// stored in m_CmdKind, apart from the small numbers kept in m_StartAction.
const DWORD kKindMessage = 16, kKindExecute = 17;
// The marker straddles the upper edge of a row, two pixels above it and two below.
const int kMarkerHeight = 4;

CScheduleDlg* g_creating = nullptr;  // the object whose window is being created

// Indexed by the day bit of m_WeekDays, like kSchDayBoxes.
const char* const kDayNames[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
const char* const kDayNamesKorean[7] = {"\xC0\xCF", "\xBF\xF9", "\xC8\xAD", "\xBC\xF6",
                                        "\xB8\xF1", "\xB1\xDD", "\xC5\xE4"};  // 일 월 화 수 목 금 토
const char* const kInputNames[5] = {"TV", "Video", "SVideo", "Component", "HDMI"};
// Indexed by m_Input. Entry 0 is blank because CellText writes a TV record as band and channel
// instead.
const char* const kListInputs[5] = {"", "Video", "SVideo", "Component", "HDMI(V)"};
// Both band tables are indexed by m_Band, so a band must be checked to be below 4 before it is
// used here.
const char* const kBandShort[4] = {"D(c)", "A(c)", "D(a)", "A(a)"};
const char* const kBandLong[4] = {"DTV(C)", "ATV(C)", "DTV(A)", "ATV(A)"};

// Message texts in one language. dateButton is a wsprintfA format whose argument order differs
// between the two sets, so SetDateButton must pass the date parts to match.
struct Texts {
    const char *noDay, *overlap, *full, *addCaption, *editCaption, *dateButton;
};
const Texts kEnglishTexts = {"The day of week is not checked !",
                             "The time is overlapped with the selected one !",
                             "Item counter exceeds the max one.",
                             "Add schedule",
                             "Edit schedule",
                             "%02d/%02d/%04d M/D/Y"};
const Texts kKoreanTexts = {
    " \xBF\xE4\xC0\xCF\xC0\xCC \xBC\xB1\xC5\xC3\xB5\xC7\xC1\xF6 \xBE\xCA\xBE\xD2\xBD\xC0\xB4\xCF\xB4\xD9 !",
    "\xBC\xB1\xC5\xC3\xB5\xC8 \xBE\xC6\xC0\xCC\xC5\xDB\xB0\xFA \xBD\xC3\xB0\xA3 \xBC\xB3\xC1\xA4\xC0\xCC "
    "\xC1\xDF\xC3\xB8 \xB5\xC7\xBE\xFA\xBD\xC0\xB4\xCF\xB4\xD9.",
    "\xC3\xD6\xB4\xEB \xBF\xB9\xBE\xE0 \xB0\xB9\xBC\xF6\xB8\xA6 \xC3\xCA\xB0\xFA \xC7\xCF\xBF\xB4\xBD\xC0\xB4\xCF"
    "\xB4\xD9.",
    "\xBF\xB9\xBE\xE0\xC3\xDF\xB0\xA1",  // 예약추가
    "\xBF\xB9\xBE\xE0\xC6\xED\xC1\xFD",  // 예약편집
    "%04d\xB3\xE2 %02d\xBF\xF9 %02d\xC0\xCF",
};
const Texts& UiTexts() { return CAppBase::IsKoreanUi() ? kKoreanTexts : kEnglishTexts; }

// Turns a date and time into one number that can be added to and compared. The fields are taken as
// they stand, with no time zone shift, and FromUnits reverses this. A date that cannot be
// converted gives 0, because ft starts at zero and a failed call leaves it so.
ULONGLONG Units(const SYSTEMTIME& st) {
    FILETIME ft = {0, 0};
    SystemTimeToFileTime(&st, &ft);
    return ULONGLONG(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// The reverse of Units. The conversion also works out wDayOfWeek, which OnDaySelected uses to get
// the weekday of a new date.
SYSTEMTIME FromUnits(ULONGLONG units) {
    FILETIME ft = {DWORD(units), DWORD(units >> 32)};
    SYSTEMTIME st = {};
    FileTimeToSystemTime(&ft, &st);
    return st;
}

// A command record uses m_CmdKind and m_CmdText where the others use m_StartAction and m_Title, so
// much of the dialog branches on this.
bool IsCommand(const ScheduleRec& rec) { return rec.m_Input == kInputCommand; }

// Covers the states of TV and video records only; a running command has kSchCmdRun and is tested
// separately in OnEdit.
bool IsRunning(DWORD state) { return state == kSchRun || state == kSchSwitched || state == kSchDoing; }

// Measures with the dialog's own font, since a fresh DC would measure with the system font. The
// old font must be selected back before the DC is released.
int TextWidth(HWND dlg, const char* text) {
    HDC dc = GetDC(dlg);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(dlg, WM_GETFONT, 0, 0)));
    SIZE size = {0, 0};
    GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
    SelectObject(dc, old);
    ReleaseDC(dlg, dc);
    return size.cx;
}

// Ties the value to the index the combo returned, so later code can look entries up by value and
// need not rely on their position.
void AddEntry(HWND combo, const char* text, DWORD data) {
    int at = int(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    SendMessageA(combo, CB_SETITEMDATA, at, LPARAM(data));
}

// Selects the entry whose item data is value; none when no entry has it.
void SelectData(HWND combo, DWORD value) {
    int count = int(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    // Only the first 20 entries are searched.
    if (count > 20)
        count = 20;
    // Staying at -1 makes CB_SETCURSEL clear the selection.
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
        if (DWORD(SendMessageA(combo, CB_GETITEMDATA, i, 0)) == value)
            found = i;
    SendMessageA(combo, CB_SETCURSEL, found, 0);
}

// Returns false and leaves *value untouched when nothing is selected.
bool SelectedData(HWND combo, DWORD* value) {
    int at = int(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    if (at < 0)
        return false;
    *value = DWORD(SendMessageA(combo, CB_GETITEMDATA, at, 0));
    return true;
}

void SetPicker(HWND picker, const SYSTEMTIME& st) {
    SendMessageA(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
}

// Appends as much as fits in size bytes, terminator included, and cuts the rest. With size 8 and
// "Mo,We" in place, three bytes remain, so two more characters go in.
void AppendText(char* text, int size, const char* more) {
    int used = lstrlenA(text);
    if (used < size - 1)
        lstrcpynA(text + used, more, size - used);
}

}  // namespace

CScheduleDlg::CScheduleDlg() {
    memset(&m_Work, 0, sizeof(m_Work));
    memset(&m_Saved, 0, sizeof(m_Saved));
    // A 50 % checker: rows alternate between 0x5555 and the same shifted by one bit.
    WORD rows[8];
    for (int i = 0; i < 8; ++i)
        rows[i] = WORD((i & 1) ? 0x5555 << 1 : 0x5555);
    // One-bit bitmap rows are padded to 16 bits, hence a WORD for each row of 8 pixels. DrawMarker
    // uses the brush made from it.
    m_CheckerBits = CreateBitmap(8, 8, 1, 1, rows);
    m_Checker = m_CheckerBits ? CreatePatternBrush(m_CheckerBits) : nullptr;
}

CScheduleDlg::~CScheduleDlg() {
    // The window goes first: its WM_DESTROY runs OnDestroy on this object, which still needs the
    // members.
    if (m_Dlg && IsWindow(m_Dlg))
        DestroyWindow(m_Dlg);
    if (m_Checker)
        DeleteObject(m_Checker);
    if (m_CheckerBits)
        DeleteObject(m_CheckerBits);
}

int CScheduleDlg::TemplateId() const { return IsKoreanUi() ? kTemplateKorean : kTemplateEnglish; }

// Without a frame the texts come from UiTextSet(false), so labels can be fetched in that case too.
const char* CScheduleDlg::Txt(int id) const { return m_Frame ? m_Frame->Text(UiText(id)) : UiTextSet(false)[id]; }

// This and the wrappers below forward to the frame's schedule list and give a harmless failure
// value when there is no frame or no list.
int CScheduleDlg::LoadList(const char* path) {
    return m_Frame && m_Frame->Schedule() ? m_Frame->Schedule()->Load(path) : 0;
}
int CScheduleDlg::SaveList() { return m_Frame && m_Frame->Schedule() ? m_Frame->Schedule()->Save() : 0; }
// kAddInvalid falls into the default case of OnAdd, which shows no message and changes nothing.
int CScheduleDlg::AddItem(ScheduleRec* rec, UINT* index) {
    return m_Frame && m_Frame->Schedule() ? m_Frame->Schedule()->AddItem(rec, index) : kAddInvalid;
}
int CScheduleDlg::DeleteItem(UINT index) {
    return m_Frame && m_Frame->Schedule() ? m_Frame->Schedule()->DeleteItem(index) : 0;
}
int CScheduleDlg::GetItem(UINT index, ScheduleRec* dst, UINT* count) {
    // With no list, a caller asking for the count gets 0 and success, so RefreshList just shows an
    // empty list; a caller that wants only a record gets failure.
    if (!m_Frame || !m_Frame->Schedule()) {
        if (count)
            *count = 0;
        return count ? 1 : 0;
    }
    return m_Frame->Schedule()->GetItem(index, dst, count);
}
int CScheduleDlg::GetNextStart(ULONGLONG* start) {
    return m_Frame && m_Frame->Schedule() ? m_Frame->Schedule()->GetNextStart(start) : 0;
}
int CScheduleDlg::InsertItem(UINT index, const ScheduleRec* rec) {
    return m_Frame && m_Frame->Schedule() ? m_Frame->Schedule()->InsertItem(index, rec) : 0;
}

// Does nothing while the window is open. The owner later receives closeMsg, posted by Close.
void CScheduleDlg::Show(HINSTANCE instance, HWND owner, UINT closeMsg, CCaptureFrame* frame, int x, int y) {
    if (m_Dlg)
        return;
    m_Instance = instance;
    m_Owner = owner;
    m_CloseMsg = closeMsg;
    m_Frame = frame;
    m_Cfg = frame ? frame->CfgSchedule() : nullptr;
    m_Pos = {x, y};
    // CreateDialogParamA sends WM_INITDIALOG before it returns, and DlgProc picks the object up
    // from this variable. It has to be set before the call and is cleared straight after.
    g_creating = this;
    CreateDialogParamA(instance, MAKEINTRESOURCEA(TemplateId()), owner, DlgProc, 0);
    g_creating = nullptr;
    m_CursorIn = LoadCursorA(instance, MAKEINTRESOURCEA(kCursorOverRow));
    m_CursorOut = LoadCursorA(instance, MAKEINTRESOURCEA(kCursorOffRow));
}

// Only stores the flag. The Add button follows it when the dialog is initialised and when an edit
// ends.
void CScheduleDlg::SetScheduleOnly(BOOL on) { m_ScheduleOnly = on; }

// Makes the working record a TV record for the given channel; an open dialog shows it at once.
void CScheduleDlg::SetTvChannel(DWORD band, DWORD major, DWORD minor) {
    m_Work.m_Input = kInputTv;
    m_Work.m_Band = band;
    m_Work.m_MajorCh = major;
    m_Work.m_MinorCh = minor;
    if (m_Dlg)
        RefreshControls();
}

// Copies band and channel from the channel manager but leaves m_Input alone. Returns FALSE, with
// the record unchanged, when there is no manager or it reports a negative band.
BOOL CScheduleDlg::TakeCurrentChannel() {
    CChManagerDlg* channels = m_Frame ? m_Frame->ChManager() : nullptr;
    if (!channels)
        return FALSE;
    int band = -1;
    DWORD major = 0, minor = 0;
    channels->GetCurrentChannel(&band, &major, &minor, nullptr);
    if (band < 0)
        return FALSE;
    m_Work.m_Band = DWORD(band);
    m_Work.m_MajorCh = major;
    m_Work.m_MinorCh = minor;
    return TRUE;
}

// Takes the start in the 100 ns units of FromUnits and the duration in seconds. A null title
// becomes an empty one.
void CScheduleDlg::SetProgramme(ULONGLONG start, DWORD duration, const char* title) {
    m_Work.m_StartTime = FromUnits(start);
    m_Work.m_Duration = duration;
    CopyTextDbcsSafe(m_Work.m_Title, title ? title : "", int(sizeof(m_Work.m_Title)));
    if (m_Dlg)
        RefreshControls();
}

BOOL CScheduleDlg::OnInitDialog(HWND dlg) {
    // DlgProc drops messages while m_Dlg is null, so it is set before any control is touched.
    m_Dlg = dlg;
    PlaceToolWindow(dlg, m_Pos, m_Cfg ? m_Cfg->m_SchRecSize : nullptr);
    OnSize();

    HWND input = GetDlgItem(dlg, kSchInput);
    SendMessageA(input, CB_RESETCONTENT, 0, 0);
    for (DWORD i = 0; i < 5; ++i)
        AddEntry(input, kInputNames[i], i);
    // The command entry carries kInputCommand as its data, so its code is independent of its place
    // after the five inputs.
    AddEntry(input, Txt(kTxtCommand), kInputCommand);

    // Each opening starts from a fresh record: now, once, for 3000 seconds, which is 50 minutes.
    memset(&m_Work, 0, sizeof(m_Work));
    CCfgDriver* driver = m_Frame ? m_Frame->Driver() : nullptr;
    // Without a driver object the input falls back to 1, "Video" in kInputNames.
    m_Work.m_Input = driver ? driver->m_DrvParam.videoInput : 1;
    m_Work.m_StartAction = 1;
    m_Work.m_CmdKind = kKindMessage;
    m_Work.m_EndAction = 2;
    GetLocalTime(&m_Work.m_StartTime);
    m_Work.m_StartTime.wMilliseconds = 0;
    m_Work.m_Repeat = kRepeatOnce;
    // Ticks today's day in bit form. On a Wednesday, wDayOfWeek 3, this is 8 plus the flag that
    // marks the value as a bit mask.
    m_Work.m_WeekDays = (1u << m_Work.m_StartTime.wDayOfWeek) | kWeekMaskForm;
    m_Work.m_Duration = 3000;
    if (m_Work.m_Input == kInputTv)
        TakeCurrentChannel();

    // The item data are the m_EndAction codes; CellText uses the same numbers as indexes into its
    // own table.
    HWND end = GetDlgItem(dlg, kSchEndAction);
    SendMessageA(end, CB_RESETCONTENT, 0, 0);
    AddEntry(end, Txt(kTxtStay), 1);
    AddEntry(end, Txt(kTxtClose), 2);
    AddEntry(end, Txt(kTxtHibernate), 3);
    AddEntry(end, Txt(kTxtPcClose), 4);
    SendDlgItemMessageA(dlg, kSchText, EM_LIMITTEXT, kTitleChars, 0);
    for (int id : {kSchStartPicker, kSchEndPicker, kSchDurationPicker})
        SendDlgItemMessageA(dlg, id, DTM_SETFORMATA, 0, reinterpret_cast<LPARAM>(" HH : mm : ss "));
    EnableWindow(GetDlgItem(dlg, kSchAdd), !m_ScheduleOnly);

    RefreshControls();

    HWND list = GetDlgItem(dlg, kSchList);
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    char doing[64];
    wsprintfA(doing, "[ %s ]", Txt(kTxtDoing));
    // The sample text gives a column its width when the settings hold none. The status sample has
    // the brackets that mark an edited row, the wider of the two forms.
    const struct {
        int header;
        int format;
        const char* sample;
    } columns[kSchColumns] = {
        {-1, LVCFMT_LEFT, nullptr},
        {kTxtStatus, LVCFMT_CENTER, doing},
        {kTxtInput, LVCFMT_LEFT, "Da WW4-44"},
        {kTxtDate, LVCFMT_CENTER, "WW44-44-44"},
        {kTxtStartTime, LVCFMT_CENTER, " 44:44.44 "},
        {kTxtEndTime, LVCFMT_CENTER, " 44:44.44 "},
        {kTxtDuration, LVCFMT_CENTER, "WW.WW"},
        {kTxtOnStart, LVCFMT_CENTER, "On Start"},
        {kTxtOnEnd, LVCFMT_CENTER, "On End  "},
        {kTxtContents, LVCFMT_CENTER, "Whenever you are coming"},
    };
    for (int c = 0; c < kSchColumns; ++c) {
        LVCOLUMNA col = {};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = columns[c].format;
        // Column 0 is an empty column of zero width: a list view keeps its first column
        // left-aligned, while most columns here are centred. It has no stored width, hence the c -
        // 1. A stored width of 0 counts as none.
        DWORD stored = c > 0 && m_Cfg ? m_Cfg->m_SchColWd[c - 1] : 0;
        col.cx = c == 0 ? 0 : stored ? int(stored) : TextWidth(dlg, columns[c].sample);
        col.pszText = const_cast<char*>(c == 0 ? "" : Txt(columns[c].header));
        col.iSubItem = c;
        SendMessageA(list, LVM_INSERTCOLUMNA, c, reinterpret_cast<LPARAM>(&col));
    }
    // Needs the columns to be there already, because WriteRow fills their cells.
    RefreshList(TRUE, 0);
    SetTimer(dlg, kSchClockTimer, 1000, nullptr);
    return TRUE;
}

// Commands and recordings offer different actions, so the combo is rebuilt for the kind of record.
// Action 4, which CellText can show, is not offered here; a record that has it leaves the combo
// without a selection.
void CScheduleDlg::FillStartActions() {
    HWND start = GetDlgItem(m_Dlg, kSchStartAction);
    SendMessageA(start, CB_RESETCONTENT, 0, 0);
    if (IsCommand(m_Work)) {
        AddEntry(start, Txt(kTxtMessage), kKindMessage);
        AddEntry(start, Txt(kTxtExecute), kKindExecute);
        SelectData(start, m_Work.m_CmdKind);
    } else {
        AddEntry(start, Txt(kTxtWatch), 0);
        AddEntry(start, Txt(kTxtRecord), 1);
        AddEntry(start, Txt(kTxtRecordS), 2);
        AddEntry(start, Txt(kTxtFrameCapture), 3);
        SelectData(start, m_Work.m_StartAction);
    }
}

void CScheduleDlg::SetDateButton() {
    const SYSTEMTIME& st = m_Work.m_StartTime;
    char text[64];
    // The Korean format wants year, month, day and the English one month, day, year. For 5 March
    // 2024 the English button reads "03/05/2024 M/D/Y".
    if (IsKoreanUi())
        wsprintfA(text, UiTexts().dateButton, st.wYear, st.wMonth, st.wDay);
    else
        wsprintfA(text, UiTexts().dateButton, st.wMonth, st.wDay, st.wYear);
    SetDlgItemTextA(m_Dlg, kSchDateButton, text);
}

// The record holds no end time, only start and duration, so the end is worked out each time. A
// start of 23:30:00 with 3000 seconds gives 00:20:00 on the next day; the picker format shows only
// the time.
void CScheduleDlg::SetEndPicker() {
    SetPicker(GetDlgItem(m_Dlg, kSchEndPicker),
              FromUnits(Units(m_Work.m_StartTime) + ULONGLONG(m_Work.m_Duration) * kUnitsPerSecond));
}

void CScheduleDlg::SetPickers() {
    SetPicker(GetDlgItem(m_Dlg, kSchStartPicker), m_Work.m_StartTime);
    SetEndPicker();
    // The duration as a time of day; a day or more cannot be shown and leaves the picker as it was.
    if (m_Work.m_Duration < 24 * 3600) {
        // The picker needs a full valid date, so the start's date is borrowed. 3000 seconds
        // becomes hour 0, minute 3000 / 60 % 60 = 50, second 0.
        SYSTEMTIME d = m_Work.m_StartTime;
        d.wHour = WORD(m_Work.m_Duration / 3600);
        d.wMinute = WORD(m_Work.m_Duration / 60 % 60);
        d.wSecond = WORD(m_Work.m_Duration % 60);
        d.wMilliseconds = 0;
        SetPicker(GetDlgItem(m_Dlg, kSchDurationPicker), d);
    }
}

// Copies the whole working record to the controls. Call it after m_Work is changed by anything
// other than the control concerned.
void CScheduleDlg::RefreshControls() {
    if (!m_Dlg)
        return;
    // Setting the text box sends EN_CHANGE, for example, and OnCommand would write it back into
    // the record. OnCommand and OnNotify ignore everything until the flag is cleared at the end,
    // so no return may be added in between.
    m_Refreshing = TRUE;
    SelectData(GetDlgItem(m_Dlg, kSchInput), m_Work.m_Input);
    FillStartActions();
    SelectData(GetDlgItem(m_Dlg, kSchEndAction), m_Work.m_EndAction);
    char channel[64] = "";
    // The band indexes kBandLong, so a value of 4 or more leaves the channel text empty. A minor
    // channel of 0 means there is none, and only the major one is printed.
    if (m_Work.m_Input == kInputTv && m_Work.m_Band < 4) {
        if (m_Work.m_MinorCh)
            wsprintfA(channel, "%s %d-%d", kBandLong[m_Work.m_Band], int(m_Work.m_MajorCh), int(m_Work.m_MinorCh));
        else
            wsprintfA(channel, "%s %d", kBandLong[m_Work.m_Band], int(m_Work.m_MajorCh));
    }
    SetDlgItemTextA(m_Dlg, kSchChannel, channel);
    HWND text = GetDlgItem(m_Dlg, kSchText);
    bool command = IsCommand(m_Work);
    // Titles and command texts have different limits, so the limit changes with the kind of
    // record.
    SendMessageA(text, EM_LIMITTEXT, command ? kCmdChars : kTitleChars, 0);
    SetWindowTextA(text, command ? m_Work.m_CmdText : m_Work.m_Title);
    SetDateButton();
    SetPickers();
    DWORD days = m_Work.m_WeekDays;
    for (int d = 0; d < 7; ++d) {
        // m_WeekDays comes in two forms. With kWeekMaskForm set, bit d stands for day d; without
        // it the value is a single day number, so a plain 3 ticks only Wednesday.
        bool marked = (days & kWeekMaskForm) ? ((days >> d) & 1) != 0 : days == DWORD(d);
        CheckDlgButton(m_Dlg, kSchDayBoxes[d], marked ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(m_Dlg, kSchDayBoxes[d]), FALSE);
    }
    CheckRadioButton(m_Dlg, kSchOnce, kSchWeekly,
                     m_Work.m_Repeat == kRepeatDaily    ? kSchDaily
                     : m_Work.m_Repeat == kRepeatWeekly ? kSchWeekly
                                                        : kSchOnce);
    // The boxes were all disabled above; only a weekly record lets the user change them.
    if (m_Work.m_Repeat == kRepeatWeekly)
        for (int id : kSchDayBoxes)
            EnableWindow(GetDlgItem(m_Dlg, id), TRUE);
    m_Refreshing = FALSE;
}

// Builds the text of one list cell in a local buffer, then cuts it to the caller's size. A column
// or value with no text of its own gives an empty string.
void CScheduleDlg::CellText(const ScheduleRec& rec, int column, BOOL edited, char* text, int size) const {
    char buf[600] = "";
    const SYSTEMTIME& st = rec.m_StartTime;
    bool command = IsCommand(rec);
    switch (column) {
    case 1: {
        const char* state = "";
        switch (rec.m_State) {
        case kSchReady:
        case kSchCmdReady: state = Txt(kTxtReady); break;
        case kSchRun:
        case kSchCmdRun: state = Txt(kTxtRun); break;
        case kSchSwitched:
        case kSchDoing: state = Txt(kTxtDoing); break;
        case kSchDone:
        case kSchCmdDone: state = Txt(kTxtDoneUpper); break;
        case kSchCancel: state = Txt(kTxtCancel); break;
        case kSchStop:
        case kSchCmdStop: state = Txt(kTxtStop); break;
        }
        // Brackets mark the row being edited. OnEdit rewrites the row when an edit starts and ends
        // so that they appear and go.
        wsprintfA(buf, edited ? "[ %s ]" : " %s ", state);
        break;
    }
    case 2:
        if (rec.m_Input == kInputTv) {
            const char* band = rec.m_Band < 4 ? kBandShort[rec.m_Band] : "";
            if (rec.m_MinorCh)
                wsprintfA(buf, "%s %d-%d", band, int(rec.m_MajorCh), int(rec.m_MinorCh));
            else
                wsprintfA(buf, "%s %d", band, int(rec.m_MajorCh));
        } else if (rec.m_Input >= 1 && rec.m_Input <= kInputHdmi) {
            lstrcpyA(buf, kListInputs[rec.m_Input]);
        } else if (command) {
            lstrcpyA(buf, Txt(kTxtCommand));
        }
        break;
    case 3:
        if (rec.m_Repeat == kRepeatDaily) {
            lstrcpyA(buf, Txt(kTxtDaily));
        } else if (rec.m_Repeat == kRepeatWeekly) {
            const char* const* names = IsKoreanUi() ? kDayNamesKorean : kDayNames;
            for (int d = 0; d < 7; ++d) {
                if (!((rec.m_WeekDays >> d) & 1))
                    continue;
                // The comma goes in only when a day is already there, so bits 1 and 3 give
                // "Mo,We".
                if (buf[0])
                    AppendText(buf, sizeof(buf), ",");
                AppendText(buf, sizeof(buf), names[d]);
            }
        } else if (IsKoreanUi()) {
            wsprintfA(buf, "%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
        } else {
            wsprintfA(buf, "%02d/%02d/%04d", st.wMonth, st.wDay, st.wYear);
        }
        break;
    case 4: wsprintfA(buf, "%02d:%02d.%02d", st.wHour, st.wMinute, st.wSecond); break;
    case 5: {
        SYSTEMTIME e = FromUnits(Units(st) + ULONGLONG(rec.m_Duration) * kUnitsPerSecond);
        wsprintfA(buf, "%02d:%02d.%02d", e.wHour, e.wMinute, e.wSecond);
        break;
    }
    // Minutes and seconds with no hours: 5400 seconds shows as "90.00".
    case 6: wsprintfA(buf, "%02d.%02d", int(rec.m_Duration / 60), int(rec.m_Duration % 60)); break;
    case 7:
        if (command) {
            lstrcpyA(buf, Txt(rec.m_CmdKind == kKindExecute ? kTxtExecute : kTxtMessage));
        } else {
            // Indexed by m_StartAction; a code of 5 or more leaves the cell empty.
            const int actions[5] = {kTxtWatch, kTxtRecord, kTxtRecordS, kTxtFrameCapture, kTxtRecordN};
            if (rec.m_StartAction < 5)
                lstrcpyA(buf, Txt(actions[rec.m_StartAction]));
        }
        break;
    case 8: {
        const int ends[5] = {kTxtStay, kTxtStay, kTxtClose, kTxtHibernate, kTxtPcClose};
        // With no duration, or with an end code outside the table, the record is shown as staying
        // on, which is entry 1.
        DWORD e = rec.m_Duration == 0 || rec.m_EndAction > 4 ? 1 : rec.m_EndAction;
        lstrcpyA(buf, Txt(ends[e]));
        break;
    }
    case 9: lstrcpynA(buf, command ? rec.m_CmdText : rec.m_Title, sizeof(buf)); break;
    }
    lstrcpynA(text, buf, size);
}

// Fills the cells of a row that is already in the list view, reading the record afresh. If the
// record cannot be read, the row keeps its old text.
void CScheduleDlg::WriteRow(int row) {
    ScheduleRec rec;
    if (!GetItem(UINT(row), &rec, nullptr))
        return;
    HWND list = GetDlgItem(m_Dlg, kSchList);
    char text[600];
    for (int c = 1; c < kSchColumns; ++c) {
        CellText(rec, c, m_Editing && row == m_EditIndex, text, sizeof(text));
        LVITEMA item = {};
        item.iSubItem = c;
        item.pszText = text;
        SendMessageA(list, LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    }
}

void CScheduleDlg::SelectRow(int row) {
    HWND list = GetDlgItem(m_Dlg, kSchList);
    LVITEMA state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // Item -1 addresses all rows, and a zero state under this mask clears selection and focus
    // everywhere, leaving only the requested row selected afterwards.
    SendMessageA(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&state));
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    SendMessageA(list, LVM_ENSUREVISIBLE, row, FALSE);
}

// Rebuilds every row, or rewrites just one, and then selects index. Use the full form when rows
// were added, removed or moved.
void CScheduleDlg::RefreshList(BOOL all, int index) {
    if (!m_Dlg)
        return;
    HWND list = GetDlgItem(m_Dlg, kSchList);
    if (index < 0) {
        // A negative index means the current selection, or row 0 if there is none. It must be read
        // before the rows are deleted, which loses the selection.
        index = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
        if (index < 0)
            index = 0;
    }
    if (all) {
        SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
        UINT count = 0;
        // A null destination with a count pointer asks only for the number of records.
        GetItem(0, nullptr, &count);
        for (UINT i = 0; i < count; ++i) {
            LVITEMA item = {};
            item.mask = LVIF_TEXT;
            item.iItem = int(i);
            item.pszText = const_cast<char*>("");
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
            WriteRow(int(i));
        }
        SetFocus(list);
    } else {
        WriteRow(index);
    }
    SelectRow(index);
}

void CScheduleDlg::ShowError(const char* text, const char* caption) { MessageBoxA(m_Dlg, text, caption, MB_ICONERROR); }

void CScheduleDlg::OnAdd() {
    // While a record is edited the working record is that record, and "Add" is disabled.
    if (m_Editing)
        return;
    const Texts& t = UiTexts();
    // Only a weekly record needs a day. The mask looks at the low bits that hold the days, so the
    // form flag does not pass for one.
    if (m_Work.m_Repeat == kRepeatWeekly && !(m_Work.m_WeekDays & 0x7FFF)) {
        ShowError(t.noDay, t.addCaption);
        return;
    }
    ScheduleRec rec = m_Work;
    // The working record may carry an older state, so a new entry is set to ready in the form that
    // fits its kind.
    rec.m_State = IsCommand(rec) ? kSchCmdReady : kSchReady;
    UINT index = 0;
    switch (AddItem(&rec, &index)) {
    case kAddAdded:
        SaveList();
        RefreshList(TRUE, int(index));
        break;
    // The index now points at the entry that is in the way; it is selected before the message that
    // speaks of the selected one. Nothing was added, so nothing is saved.
    case kAddCollision:
        RefreshList(TRUE, int(index));
        ShowError(t.overlap, t.addCaption);
        break;
    case kAddFull: ShowError(t.full, t.addCaption); break;
    default: break;
    }
}

// Used while a running record is edited. End, duration, end action and text stay open, so a
// recording under way can still be made longer or shorter.
void CScheduleDlg::LockRunning(BOOL lock) {
    for (int id : {kSchInput, kSchStartAction, kSchOnce, kSchDaily, kSchWeekly, kSchDateButton, kSchStartPicker})
        EnableWindow(GetDlgItem(m_Dlg, id), !lock);
}

// One button does both halves of an edit: the first press loads the selected record into the
// controls, the next writes it back and returns to normal.
void CScheduleDlg::OnEdit() {
    HWND list = GetDlgItem(m_Dlg, kSchList);
    if (!m_Editing) {
        int row = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
        ScheduleRec rec;
        if (row < 0 || !GetItem(UINT(row), &rec, nullptr))
            return;
        m_EditIndex = row;
        // Keeps the unsaved entry the user was preparing, which comes back when the edit ends. The
        // edit state is set before RefreshList so that the row gets its brackets.
        m_Saved = m_Work;
        m_Editing = TRUE;
        m_Work = rec;
        RefreshControls();
        RefreshList(FALSE, row);
        SetDlgItemTextA(m_Dlg, kSchEdit, Txt(kTxtDoneState));
        EnableWindow(GetDlgItem(m_Dlg, kSchAdd), FALSE);
        EnableWindow(GetDlgItem(m_Dlg, kSchDelete), FALSE);
        if (IsRunning(rec.m_State))
            LockRunning(TRUE);
        return;
    }
    // The state is read again from the list, because it may have moved on since the edit began and
    // m_Work still has the old one.
    ScheduleRec stored;
    if (!GetItem(UINT(m_EditIndex), &stored, nullptr))
        memset(&stored, 0, sizeof(stored));
    ScheduleRec rec = m_Work;
    // A running record keeps its running state. Any other becomes ready again, so editing a
    // finished or cancelled entry rearms it.
    if (IsCommand(rec))
        rec.m_State = stored.m_State == kSchCmdRun ? kSchCmdRun : kSchCmdReady;
    else
        rec.m_State = IsRunning(stored.m_State) ? stored.m_State : kSchReady;
    UINT hit = 0;
    CScheduleList* listData = m_Frame ? m_Frame->Schedule() : nullptr;
    // A nonzero result means the new time overlaps the entry at hit. That row is selected and the
    // edit stays open, so the user can correct the time and press again.
    if (listData && listData->SetItem(UINT(m_EditIndex), &rec, &hit)) {
        RefreshList(FALSE, int(hit));
        ShowError(UiTexts().overlap, UiTexts().editCaption);
        return;
    }
    int row = m_EditIndex;
    // Cleared before the row is rewritten, or CellText would put the brackets back.
    m_Editing = FALSE;
    m_EditIndex = -1;
    RefreshList(FALSE, row);
    SaveList();
    SetDlgItemTextA(m_Dlg, kSchEdit, Txt(kTxtEdit));
    EnableWindow(GetDlgItem(m_Dlg, kSchAdd), !m_ScheduleOnly);
    EnableWindow(GetDlgItem(m_Dlg, kSchDelete), TRUE);
    LockRunning(FALSE);
    // Restored before RefreshControls, which also sets the day boxes to fit this record.
    m_Work = m_Saved;
    RefreshControls();
}

void CScheduleDlg::OnDelete() {
    HWND list = GetDlgItem(m_Dlg, kSchList);
    int row = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
    ScheduleRec rec;
    if (row < 0 || !GetItem(UINT(row), &rec, nullptr))
        return;
    // A recording under way is stopped by its end, not by deleting its reservation.
    bool recording = rec.m_StartAction == 1 || rec.m_StartAction == 2 || rec.m_StartAction == 4;
    if (!IsCommand(rec) && IsRunning(rec.m_State) && recording)
        return;
    DeleteItem(UINT(row));
    UINT count = 0;
    GetItem(0, nullptr, &count);
    // Keeps the selection on a valid row: deleting row 4 of five leaves four, so row 3 is
    // selected. When the list is empty, row is -1 and 0 is passed instead.
    if (row >= int(count))
        row = int(count) - 1;
    RefreshList(TRUE, row < 0 ? 0 : row);
    SaveList();
}

// Does not destroy the window. It posts the close message to the owner with how as its lParam, 0
// or kSchCloseHibernate, and leaves the rest to the owner.
void CScheduleDlg::Close(LPARAM how) {
    KillTimer(m_Dlg, kSchClockTimer);
    if (m_Calendar)
        ToggleCalendar();
    PostMessageA(m_Owner, m_CloseMsg, 0, how);
}

// Runs on WM_DESTROY, when the child controls still exist, so the column widths can still be read.
void CScheduleDlg::OnDestroy() {
    if (m_Dragging) {
        // Cleared first because ReleaseCapture sends WM_CAPTURECHANGED at once, and DlgProc would
        // otherwise handle it as a drag still going on.
        m_Dragging = FALSE;
        ReleaseCapture();
    }
    if (m_Calendar && IsWindow(m_Calendar))
        DestroyWindow(m_Calendar);
    m_Calendar = nullptr;
    if (m_Cfg) {
        RECT r;
        GetWindowRect(m_Dlg, &r);
        if (r.right - r.left)
            m_Cfg->m_SchRecSize[0] = DWORD(r.right - r.left);
        if (r.bottom - r.top)
            m_Cfg->m_SchRecSize[1] = DWORD(r.bottom - r.top);
        HWND list = GetDlgItem(m_Dlg, kSchList);
        for (int c = 1; c < kSchColumns; ++c)
            m_Cfg->m_SchColWd[c - 1] = DWORD(SendMessageA(list, LVM_GETCOLUMNWIDTH, c, 0));
    }
    KillTimer(m_Dlg, kSchClockTimer);
    // From here DlgProc ignores further messages, and Show may create the window again.
    m_Dlg = nullptr;
    m_MarkerShown = FALSE;
    // Closing in the middle of an edit discards it: the list was not changed, and the set-aside
    // record returns.
    if (m_Editing) {
        m_Editing = FALSE;
        m_EditIndex = -1;
        m_Work = m_Saved;
    }
}

// Stretches the list from its present top edge to the bottom of the dialog and over its full
// width. The controls above it stay where they are.
void CScheduleDlg::OnSize() {
    HWND list = GetDlgItem(m_Dlg, kSchList);
    RECT client, r;
    GetClientRect(m_Dlg, &client);
    GetWindowRect(list, &r);
    POINT top = {r.left, r.top};
    ScreenToClient(m_Dlg, &top);
    MoveWindow(list, client.left, top.y, client.right - client.left, client.bottom - top.y, TRUE);
}

void CScheduleDlg::ToggleCalendar() {
    // A non-null m_Calendar means it is open, so a second call closes it.
    if (m_Calendar) {
        DestroyWindow(m_Calendar);
        m_Calendar = nullptr;
        return;
    }
    RECT b;
    GetWindowRect(GetDlgItem(m_Dlg, kSchDateButton), &b);
    // A popup is placed in screen coordinates, hence GetWindowRect. The 10 by 10 size is
    // temporary: the control must exist before it can be asked how much room it needs.
    m_Calendar = CreateWindowExA(0, MONTHCAL_CLASSA, "", WS_POPUP | WS_BORDER, b.left, b.bottom, 10, 10, m_Dlg, nullptr,
                                 m_Instance, nullptr);
    if (!m_Calendar)
        return;
    RECT need = {0, 0, 0, 0};
    SendMessageA(m_Calendar, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&need));
    SendMessageA(m_Calendar, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&m_Work.m_StartTime));
    SetWindowPos(m_Calendar, nullptr, b.left, b.bottom, need.right - need.left, need.bottom - need.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(m_Calendar, SW_SHOW);
}

// Takes only the date and keeps the time of day, so the end moves along with the start.
void CScheduleDlg::OnDaySelected(const SYSTEMTIME& day) {
    SYSTEMTIME& st = m_Work.m_StartTime;
    st.wYear = day.wYear;
    st.wMonth = day.wMonth;
    st.wDay = day.wDay;
    // Units ignores the weekday field, so converting there and back gives the right one for the
    // new date.
    st.wDayOfWeek = FromUnits(Units(st)).wDayOfWeek;
    SetEndPicker();
    SetDateButton();
    ToggleCalendar();
}

void CScheduleDlg::OnCommand(int id, int code) {
    if (m_Refreshing)
        return;
    switch (id) {
    case IDOK:
    case IDCANCEL: Close(0); return;
    case kSchHibernate: Close(kSchCloseHibernate); return;
    case kSchAdd: OnAdd(); return;
    case kSchEdit: OnEdit(); return;
    case kSchDelete: OnDelete(); return;
    case kSchDateButton: ToggleCalendar(); return;
    case kSchOnce:
    case kSchDaily:
        m_Work.m_Repeat = id == kSchOnce ? kRepeatOnce : kRepeatDaily;
        for (int box : kSchDayBoxes)
            EnableWindow(GetDlgItem(m_Dlg, box), FALSE);
        return;
    // Choosing weekly starts with no day ticked, and OnAdd refuses the record until one is.
    case kSchWeekly:
        m_Work.m_Repeat = kRepeatWeekly;
        m_Work.m_WeekDays = kWeekMaskForm;
        for (int box : kSchDayBoxes) {
            EnableWindow(GetDlgItem(m_Dlg, box), TRUE);
            CheckDlgButton(m_Dlg, box, BST_UNCHECKED);
        }
        return;
    case kSchText:
        if (code == EN_CHANGE) {
            // Large enough for the longer kind of text plus its terminator. The copy is then cut
            // to the limit of the field it goes to.
            char text[kCmdChars + 2] = "";
            GetDlgItemTextA(m_Dlg, kSchText, text, sizeof(text));
            if (IsCommand(m_Work))
                CopyTextDbcsSafe(m_Work.m_CmdText, text, int(kCmdChars) + 1);
            else
                CopyTextDbcsSafe(m_Work.m_Title, text, int(kTitleChars) + 1);
        }
        return;
    case kSchInput: {
        DWORD input = 0;
        if (code != CBN_SELCHANGE || !SelectedData(GetDlgItem(m_Dlg, kSchInput), &input))
            return;
        bool wasCommand = IsCommand(m_Work);
        m_Work.m_Input = input;
        // A full refresh is needed for a newly taken channel, and when the record turns into a
        // command or back, because the action list and the text box then show other fields.
        if (input == kInputTv && TakeCurrentChannel())
            RefreshControls();
        else if (wasCommand != IsCommand(m_Work))
            RefreshControls();
        return;
    }
    case kSchStartAction: {
        DWORD value = 0;
        if (code != CBN_SELCHANGE || !SelectedData(GetDlgItem(m_Dlg, kSchStartAction), &value))
            return;
        if (IsCommand(m_Work)) {
            // Message text and program path share m_CmdText, so the old content is dropped when
            // the kind changes.
            if (value != m_Work.m_CmdKind)
                m_Work.m_CmdText[0] = 0;
            m_Work.m_CmdKind = value;
            char path[MAX_PATH + 1] = "";
            // The path is stored in quotes, which keeps one with spaces together. If the user
            // backs out of the file dialog, the text stays as it is.
            if (value == kKindExecute && BrowseExecutable(m_Dlg, nullptr, path) && path[0])
                snprintf(m_Work.m_CmdText, sizeof(m_Work.m_CmdText), "\"%s\"", path);
        } else {
            m_Work.m_StartAction = value;
        }
        RefreshControls();
        return;
    }
    case kSchEndAction: {
        DWORD value = 0;
        if (code == CBN_SELCHANGE && SelectedData(GetDlgItem(m_Dlg, kSchEndAction), &value))
            m_Work.m_EndAction = value;
        return;
    }
    }
    // Reached only by ids the switch did not handle. A click on any day box rebuilds the whole
    // mask from all seven: Monday and Wednesday give 2 + 8 = 10 plus the form flag.
    for (int d = 0; d < 7; ++d) {
        if (id != kSchDayBoxes[d])
            continue;
        m_Work.m_Repeat = kRepeatWeekly;
        DWORD days = kWeekMaskForm;
        for (int k = 0; k < 7; ++k)
            if (IsDlgButtonChecked(m_Dlg, kSchDayBoxes[k]) == BST_CHECKED)
                days |= 1u << k;
        m_Work.m_WeekDays = days;
        CheckDlgButton(m_Dlg, kSchOnce, BST_UNCHECKED);
        CheckDlgButton(m_Dlg, kSchDaily, BST_UNCHECKED);
    }
}

void CScheduleDlg::OnNotify(NMHDR* hdr, LPARAM lParam) {
    if (m_Refreshing)
        return;
    // The calendar is recognised by its window, since it was created without a control id. The
    // casts to UINT are there because notification codes are negative.
    if (hdr->hwndFrom == m_Calendar && hdr->code == UINT(MCN_SELECT)) {
        OnDaySelected(reinterpret_cast<NMSELCHANGE*>(lParam)->stSelStart);
        return;
    }
    switch (hdr->idFrom) {
    case kSchList:
        if (hdr->code == UINT(LVN_BEGINDRAG))
            BeginDrag();
        return;
    case kSchStartPicker:
    case kSchEndPicker:
    case kSchDurationPicker: break;
    default: return;
    }
    // Past this point only the three time pickers remain.
    if (hdr->code != UINT(DTN_DATETIMECHANGE))
        return;
    const SYSTEMTIME& value = reinterpret_cast<NMDATETIMECHANGE*>(lParam)->st;
    SYSTEMTIME& start = m_Work.m_StartTime;
    if (hdr->idFrom == kSchStartPicker) {
        // Only the time is taken; the date belongs to the calendar. The duration stays, so the end
        // picker moves.
        start.wHour = value.wHour;
        start.wMinute = value.wMinute;
        start.wSecond = value.wSecond;
        SetEndPicker();
    } else if (hdr->idFrom == kSchDurationPicker) {
        // The picker's time of day is read as a length: 01:30:00 is 5400 seconds.
        m_Work.m_Duration = DWORD(value.wHour) * 3600 + value.wMinute * 60 + value.wSecond;
        SetEndPicker();
    } else {
        // The end is a time of day: on the start's day, or the day after when it is earlier.
        ULONGLONG s = Units(start);
        // Copying the start gives the end the same date and milliseconds, so the difference is in
        // whole seconds.
        SYSTEMTIME e = start;
        e.wHour = value.wHour;
        e.wMinute = value.wMinute;
        e.wSecond = value.wSecond;
        e.wMilliseconds = start.wMilliseconds;
        ULONGLONG end = Units(e);
        if (end < s)
            end += kUnitsPerDay;
        // With a start of 23:30:00 and an end of 00:20:00, the end lies before the start, gains a
        // day and gives 3000 seconds. Equal times give 0.
        m_Work.m_Duration = DWORD((end - s) / kUnitsPerSecond);
        if (m_Work.m_Duration < 24 * 3600) {
            SYSTEMTIME d = start;
            d.wHour = WORD(m_Work.m_Duration / 3600);
            d.wMinute = WORD(m_Work.m_Duration / 60 % 60);
            d.wSecond = WORD(m_Work.m_Duration % 60);
            SetPicker(GetDlgItem(m_Dlg, kSchDurationPicker), d);
        }
    }
}

// Capture sends the mouse messages to the dialog instead of the list, even outside the window. The
// list rectangle is kept in screen coordinates, as OnDragMove compares it with screen points.
void CScheduleDlg::BeginDrag() {
    if (m_Dragging)
        return;
    GetWindowRect(GetDlgItem(m_Dlg, kSchList), &m_DragListRect);
    m_Dragging = TRUE;
    m_CursorBefore = SetCursor(m_CursorOut);
    SetCapture(m_Dlg);
}

// Finds the row under a screen point, starting at the first one in view, or returns -1. Each row
// is clipped to the client area, so a partly hidden row counts only where it can be seen.
int CScheduleDlg::RowAt(POINT screen) const {
    HWND list = GetDlgItem(m_Dlg, kSchList);
    POINT p = screen;
    ScreenToClient(list, &p);
    RECT client;
    GetClientRect(list, &client);
    int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = int(SendMessageA(list, LVM_GETTOPINDEX, 0, 0)); row >= 0 && row < count; ++row) {
        // LVM_GETITEMRECT reads the wanted kind of rectangle from the left field and then
        // overwrites it, so it must be set anew for each call.
        RECT r = {LVIR_BOUNDS, 0, 0, 0};
        if (!SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r)))
            continue;
        RECT visible;
        if (!IntersectRect(&visible, &r, &client))
            continue;
        if (PtInRect(&visible, p))
            return row;
    }
    return -1;
}

// Fills the position only while the marker is shown; at may be null.
BOOL CScheduleDlg::MarkerAt(POINT* at) const {
    if (m_MarkerShown && at)
        *at = POINT{m_MarkerLeft, m_MarkerTop};
    return m_MarkerShown;
}

// Shows, moves or hides the drop marker, given in the list's client coordinates. A call that
// changes nothing returns early, which avoids flicker and keeps the inversions in pairs.
void CScheduleDlg::DrawMarker(BOOL show, int left, int top, int width) {
    if (show && m_MarkerShown && left == m_MarkerLeft && top == m_MarkerTop && width == m_MarkerWidth)
        return;
    if (!show && !m_MarkerShown)
        return;
    HWND list = GetDlgItem(m_Dlg, kSchList);
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, m_Checker);
    // Inverting twice restores the pixels: the old band is undone before the new one is drawn.
    if (m_MarkerShown)
        PatBlt(dc, m_MarkerLeft, m_MarkerTop - kMarkerHeight / 2, m_MarkerWidth, kMarkerHeight, PATINVERT);
    m_MarkerShown = show;
    if (show) {
        m_MarkerLeft = left;
        m_MarkerTop = top;
        m_MarkerWidth = width;
        PatBlt(dc, left, top - kMarkerHeight / 2, width, kMarkerHeight, PATINVERT);
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
}

void CScheduleDlg::OnDragMove(POINT screen) {
    HWND list = GetDlgItem(m_Dlg, kSchList);
    int row = RowAt(screen);
    if (row >= 0) {
        RECT r = {LVIR_BOUNDS, 0, 0, 0};
        SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
        // The marker lies on the upper edge of the row because dropped rows are put in before it.
        DrawMarker(TRUE, r.left, r.top, r.right - r.left);
        SetCursor(m_CursorIn);
        return;
    }
    SetCursor(m_CursorOut);
    // The marker is erased before any scrolling, since LVM_SCROLL would carry the inverted pixels
    // away from the remembered place.
    DrawMarker(FALSE, 0, 0, 0);
    if (screen.x < m_DragListRect.left || screen.x > m_DragListRect.right)
        return;
    RECT r = {LVIR_BOUNDS, 0, 0, 0};
    SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    // LVM_SCROLL counts in pixels, so the height of one row moves the list by one line for each
    // mouse move above or below it.
    int line = r.bottom - r.top;
    if (screen.y < m_DragListRect.top)
        SendMessageA(list, LVM_SCROLL, 0, -line);
    else if (screen.y > m_DragListRect.bottom)
        SendMessageA(list, LVM_SCROLL, 0, line);
}

// The flag is cleared before ReleaseCapture for the same reason as in OnDestroy. A drop that is
// not on a row moves nothing.
void CScheduleDlg::EndDrag(POINT screen) {
    m_Dragging = FALSE;
    SetCursor(m_CursorBefore);
    ReleaseCapture();
    DrawMarker(FALSE, 0, 0, 0);
    int row = RowAt(screen);
    if (row >= 0)
        MoveSelectedRows(row);
}

namespace {

// Where a row is after the row at `from` was taken out and put in at `to`.
int MovedIndex(int index, int from, int to) {
    // The value of to is counted after the removal. Moving row 1 to 3 turns row 3 into 2, while
    // row 4 first becomes 3 and then 4 again.
    if (index == from)
        return to;
    if (index > from)
        --index;
    if (index >= to)
        ++index;
    return index;
}

}  // namespace

// Moves the selected rows, in their order, to just before target. With rows A to E, A and B
// selected and target 3, A goes in at 2 (B C A D E); B is now row 0 and also goes in at 2, giving
// C A B D E.
void CScheduleDlg::MoveSelectedRows(int target) {
    HWND list = GetDlgItem(m_Dlg, kSchList);
    int selected[kMaxSchedules];
    int count = 0;
    // The whole selection is collected first because RefreshList changes it after each move.
    for (int i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
         i >= 0 && count < int(kMaxSchedules); i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED)))
        selected[count++] = i;
    for (int k = 0; k < count; ++k) {
        int from = selected[k];
        ScheduleRec rec;
        if (!GetItem(UINT(from), &rec, nullptr) || !DeleteItem(UINT(from)))
            continue;
        // Taking out a row above the target shifts the target up by one.
        if (from < target)
            --target;
        InsertItem(UINT(target), &rec);
        // The record being edited is written back to its own place when editing ends.
        if (m_Editing)
            m_EditIndex = MovedIndex(m_EditIndex, from, target);
        SaveList();
        RefreshList(TRUE, target);
        // The rows still waiting have shifted too, so their numbers are brought up to date after
        // each move.
        for (int j = k + 1; j < count; ++j)
            selected[j] = MovedIndex(selected[j], from, target);
        // The next row goes directly after this one, which keeps the selected rows in order.
        ++target;
    }
}

INT_PTR CALLBACK CScheduleDlg::DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CScheduleDlg*>(GetWindowLongA(dlg, DWL_USER));
    switch (msg) {
    case WM_INITDIALOG:
        self = g_creating;
        // Stores the object in the window, so later messages find it without g_creating.
        SetWindowLongA(dlg, DWL_USER, LONG(reinterpret_cast<LONG_PTR>(self)));
        return self ? self->OnInitDialog(dlg) : TRUE;
    }
    // Covers messages that arrive before WM_INITDIALOG and after OnDestroy.
    if (!self || !self->m_Dlg)
        return FALSE;
    switch (msg) {
    case WM_COMMAND: self->OnCommand(LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_NOTIFY: self->OnNotify(reinterpret_cast<NMHDR*>(lParam), lParam); return FALSE;
    case WM_TIMER:
        if (wParam == kSchClockTimer) {
            SYSTEMTIME now;
            GetLocalTime(&now);
            char title[96];
            wsprintfA(title, " %s ( %02d:%02d.%02d )", self->Txt(kTxtSchedule), now.wHour, now.wMinute, now.wSecond);
            SetWindowTextA(dlg, title);
            return TRUE;
        }
        break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        if (self->m_Dragging) {
            // The cast to short keeps the sign: under capture the mouse can be left of or above
            // the dialog, where the coordinates are negative.
            POINT p = {short(LOWORD(lParam)), short(HIWORD(lParam))};
            ClientToScreen(dlg, &p);
            if (msg == WM_MOUSEMOVE)
                self->OnDragMove(p);
            else
                self->EndDrag(p);
            return TRUE;
        }
        break;
    case WM_CAPTURECHANGED:
        // Another window took the capture, so the drag ends with no row moved.
        if (self->m_Dragging && reinterpret_cast<HWND>(lParam) != dlg) {
            self->m_Dragging = FALSE;
            self->DrawMarker(FALSE, 0, 0, 0);
        }
        break;
    case WM_SIZE: self->OnSize(); break;
    case WM_DESTROY: self->OnDestroy(); break;
    }
    return FALSE;
}

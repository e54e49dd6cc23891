// CScheduleDlg: the modeless reservation window. It lists the main window object's reservations
// and adds, edits, deletes and reorders them through a working record that its controls show.
#pragma once

#include <AppBase.h>

#include "ScheduleList.h"
#include "ScheduleRec.h"

class CCaptureFrame;
class CCfgSchedule;

// Controls of the reservation window.
enum ScheduleControl : int {
    kSchInput = 1154,
    kSchStartAction = 1155,
    kSchEndAction = 1156,
    kSchChannel = 1098,
    kSchText = 1128,
    kSchOnce = 1067,
    kSchDaily = 1068,
    kSchWeekly = 1069,
    kSchDateButton = 1172,
    kSchStartPicker = 1168,
    kSchEndPicker = 1169,
    kSchDurationPicker = 1175,
    kSchHibernate = 1096,
    kSchDelete = 1115,
    kSchEdit = 1109,
    kSchAdd = 1095,
    kSchList = 1126,
};
// The weekday boxes, Sunday first.
extern const int kSchDayBoxes[7];
const UINT kSchClockTimer = 1124;
const int kSchColumns = 10;
const int kSchCloseHibernate = 2;  // close message lParam: hibernate after closing

class CScheduleDlg : public CAppBase {
public:
    CScheduleDlg();
    ~CScheduleDlg() override;

    virtual BOOL OnInitDialog(HWND dlg);
    // The main window object's reservation list.
    virtual int LoadList(const char* path);
    virtual int SaveList();
    virtual int AddItem(ScheduleRec* rec, UINT* index);
    virtual int DeleteItem(UINT index);
    virtual int GetItem(UINT index, ScheduleRec* dst, UINT* count);
    virtual int GetNextStart(ULONGLONG* start);
    virtual int InsertItem(UINT index, const ScheduleRec* rec);

    // Opens the window at (x, y) unless it is open; it posts closeMsg (0, 0, or 2 for hibernate)
    // to the owner when the user closes it, and the owner destroys it.
    void Show(HINSTANCE instance, HWND owner, UINT closeMsg, CCaptureFrame* frame, int x, int y);
    void SetTvChannel(DWORD band, DWORD major, DWORD minor);
    // A programme's start (a local FILETIME value), duration in seconds and title.
    void SetProgramme(ULONGLONG start, DWORD duration, const char* title);
    void OnAdd();
    void SetScheduleOnly(BOOL on);
    // Rewrites every row (all) or the one row index; index -1 is the first selected row, or 0.
    void RefreshList(BOOL all, int index);

    HWND Window() const { return m_Dlg; }
    int TemplateId() const;
    const ScheduleRec& WorkingRecord() const { return m_Work; }
    BOOL Editing() const { return m_Editing; }
    BOOL Dragging() const { return m_Dragging; }
    // Where the insertion marker is drawn (list client coordinates); FALSE when none is shown.
    BOOL MarkerAt(POINT* at) const;
    // The text of a list cell for a record, as the list shows it.
    void CellText(const ScheduleRec& rec, int column, BOOL edited, char* text, int size) const;

private:
    static INT_PTR CALLBACK DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
    const char* Txt(int id) const;
    // The channel manager's current channel into the working record; FALSE without one.
    BOOL TakeCurrentChannel();
    void RefreshControls();
    void FillStartActions();
    void SetPickers();
    void SetEndPicker();
    void SetDateButton();
    void OnCommand(int id, int code);
    void OnNotify(NMHDR* hdr, LPARAM lParam);
    void OnEdit();
    void OnDelete();
    void Close(LPARAM how);
    void OnDestroy();
    void OnSize();
    void ToggleCalendar();
    void OnDaySelected(const SYSTEMTIME& day);
    void LockRunning(BOOL lock);
    void BeginDrag();
    void OnDragMove(POINT screen);
    void EndDrag(POINT screen);
    int RowAt(POINT screen) const;
    void DrawMarker(BOOL show, int left, int top, int width);
    void MoveSelectedRows(int target);
    void ShowError(const char* text, const char* caption);
    void SelectRow(int row);
    void WriteRow(int row);

    HWND m_Dlg = nullptr;
    HWND m_Owner = nullptr;
    UINT m_CloseMsg = 0;
    CCaptureFrame* m_Frame = nullptr;
    CCfgSchedule* m_Cfg = nullptr;
    HINSTANCE m_Instance = nullptr;
    POINT m_Pos = {0, 0};
    ScheduleRec m_Work;
    BOOL m_Editing = FALSE;
    int m_EditIndex = -1;
    ScheduleRec m_Saved;
    BOOL m_ScheduleOnly = FALSE;
    BOOL m_Dragging = FALSE;
    RECT m_DragListRect = {0, 0, 0, 0};
    HCURSOR m_CursorOut = nullptr;  // 901: not over a row
    HCURSOR m_CursorIn = nullptr;   // 900: over a row
    HCURSOR m_CursorBefore = nullptr;
    BOOL m_MarkerShown = FALSE;
    int m_MarkerLeft = 0, m_MarkerTop = 0, m_MarkerWidth = 0;
    HBITMAP m_CheckerBits = nullptr;
    HBRUSH m_Checker = nullptr;
    HWND m_Calendar = nullptr;
    BOOL m_Refreshing = FALSE;
};

// The add, edit and delete dialogs of the channel manager, their common shell, and the readers
// of the scan-message blocks.
#include "ChannelDlg.h"

#include "AppBase.h"
#include "CaptureFrame.h"
#include "ChManager.h"
#include "CfgRecords.h"

#include <CCapApi.h>
#include <commctrl.h>

#include <string.h>

#include <vector>

namespace {

const UINT kRepeatTimer = 1;
const UINT kRepeatDelay_ms = 500;

template <typename T>
T* LockedBlock(HGLOBAL block, SIZE_T need) {
    // Null comes back for a missing block, a block shorter than `need` or a failed lock, so a
    // caller unlocks only after it got a pointer.
    if (!block || GlobalSize(block) < need)
        return nullptr;
    return static_cast<T*>(GlobalLock(block));
}

}  // namespace

// `size` counts the terminator: with size 5 at most 4 characters are copied. The block needs no
// terminator of its own, since the loop also stops at its end; a null or unreadable block leaves
// the text empty.
void TakeScanText(HGLOBAL block, char* text, int size) {
    text[0] = 0;
    if (!block)
        return;
    SIZE_T have = GlobalSize(block);
    if (const char* p = have ? static_cast<const char*>(GlobalLock(block)) : nullptr) {
        SIZE_T n = 0;
        while (n < have && n + 1 < SIZE_T(size) && p[n])
            ++n;
        memcpy(text, p, n);
        text[n] = 0;
        GlobalUnlock(block);
    }
    GlobalFree(block);
}

void TakeScanRecords(HGLOBAL block, const std::function<void(const CapChannelInfo&)>& found) {
    if (!block)
        return;
    if (auto* result = LockedBlock<CapScanResult>(block, sizeof(CapScanResult))) {
        DWORD n = result->count > DWORD(kCapChannelTableSize) ? DWORD(kCapChannelTableSize) : result->count;
        for (DWORD i = 0; i < n; ++i) {
            HGLOBAL h = result->channel[i];
            if (auto* ch = LockedBlock<CapChannelInfo>(h, sizeof(CapChannelInfo))) {
                // The record is copied so that its handle is unlocked before the callback runs,
                // and SanitizeChannel changes the copy instead of the block.
                CapChannelInfo copy = *ch;
                GlobalUnlock(h);
                SanitizeChannel(&copy);
                found(copy);
            }
            // A record too short to read is skipped without a call to `found`, but its handle is
            // freed all the same.
            if (h)
                GlobalFree(h);
        }
        GlobalUnlock(block);
    }
    GlobalFree(block);
}

// Returns the new line's index plus one, which in an unsorted list is the number of lines. A
// failed add that gives LB_ERR (-1) returns 0.
int AddProgressLine(HWND list, const char* text) {
    int line = int(SendMessageA(list, LB_ADDSTRING, 0, LPARAM(text)));
    SendMessageA(list, LB_SETCURSEL, WPARAM(line), 0);
    return line + 1;
}

// A list box has no message that changes an item's text, so the last line is read, deleted and
// inserted again at the same index.
void AppendToLastLine(HWND list, const char* text) {
    int last = int(SendMessageA(list, LB_GETCOUNT, 0, 0)) - 1;
    if (last < 0) {
        AddProgressLine(list, text);
        return;
    }
    // Room for the old text, the addition and the terminator: 10 characters plus 4 need 15 bytes.
    // lstrcatA checks no size itself.
    std::vector<char> line(size_t(SendMessageA(list, LB_GETTEXTLEN, WPARAM(last), 0)) + size_t(lstrlenA(text)) + 1);
    SendMessageA(list, LB_GETTEXT, WPARAM(last), LPARAM(line.data()));
    lstrcatA(line.data(), text);
    SendMessageA(list, LB_DELETESTRING, WPARAM(last), 0);
    SendMessageA(list, LB_INSERTSTRING, WPARAM(last), LPARAM(line.data()));
    SendMessageA(list, LB_SETCURSEL, WPARAM(last), 0);
}

// ---- the dialog shell --------------------------------------------------------------------------

CChChildDlg::~CChChildDlg() { Destroy(); }

BOOL CChChildDlg::OnInitDialog() {
    if (m_Manager)
        m_Manager->PlaceChildDialog(m_Dlg);
    return TRUE;
}

void CChChildDlg::Show(HINSTANCE module, CChManagerDlg* manager) {
    if (m_Dlg)
        return;
    m_Module = module;
    m_Manager = manager;
    // The band is fixed when the dialog opens. The list may show another band later, which is why
    // the dialogs compare ShownBand() with m_Band before they touch rows.
    m_Band = manager->ShownBand();
    int id = m_Template[CAppBase::IsKoreanUi() ? 1 : 0];
    // DlgProc sets m_Dlg from WM_INITDIALOG during this call, so the result is dropped and m_Dlg
    // is tested instead.
    CreateDialogParamA(module, MAKEINTRESOURCEA(id), manager->Window(), DlgProc, reinterpret_cast<LPARAM>(this));
    if (m_Dlg)
        ShowWindow(m_Dlg, SW_SHOW);
}

// DestroyWindow delivers WM_DESTROY before it returns, so OnDestroyed runs inside this call. From
// the base destructor a virtual call would reach only the empty base OnDestroyed; CAddChDlg
// therefore calls Destroy in its own destructor.
void CChChildDlg::Destroy() {
    if (m_Dlg && IsWindow(m_Dlg))
        DestroyWindow(m_Dlg);
    m_Dlg = nullptr;
}

INT_PTR CALLBACK CChChildDlg::DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CChChildDlg*>(GetWindowLongA(dlg, DWL_USER));
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<CChChildDlg*>(lParam);
        SetWindowLongA(dlg, DWL_USER, LONG(lParam));
        self->m_Dlg = dlg;
        return self->OnInitDialog();
    }
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is attached yet.
    if (!self)
        return FALSE;
    if (msg == WM_DESTROY) {
        // The hook runs while m_Dlg is still set, because an override may need the window, as
        // KillTimer does in the add dialog.
        self->OnDestroyed();
        self->m_Dlg = nullptr;
        self->FocusManagerList();
        return TRUE;
    }
    return self->OnMessage(msg, wParam, lParam);
}

INT_PTR CChChildDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_CLOSE || (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL)) {
        Destroy();
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
        OnOk();
        return TRUE;
    }
    return FALSE;
}

int CChChildDlg::ShowMessage(const char* english, const char* korean, const char* titleEnglish,
                             const char* titleKorean) {
    BOOL k = CAppBase::IsKoreanUi();
    return MessageBoxA(m_Dlg, k ? korean : english, k ? titleKorean : titleEnglish, MB_ICONERROR);
}

void CChChildDlg::FocusManagerList() {
    if (m_Manager && m_Manager->ListWindow())
        SetFocus(m_Manager->ListWindow());
}

// ---- add ---------------------------------------------------------------------------------------

CAddChDlg::~CAddChDlg() { Destroy(); }

BOOL CAddChDlg::OnInitDialog() {
    m_ScanMsg = RegisterWindowMessageA("QV_ChScanMsg");
    CChChildDlg::OnInitDialog();
    EnableWindow(GetDlgItem(m_Dlg, kChAddStop), FALSE);
    m_UntilReceive = FALSE;
    m_StopRequested = FALSE;
    m_Scanning = FALSE;
    m_InsertRow = m_InsertIndex = -1;
    m_Lines = 0;
    return TRUE;
}

void CChChildDlg::StopScanOfClosedDialog(CCapApi* api) {
    if (!api)
        return;
    api->StopChannelScan();
    // The scan's start may still wait in the library's queue, behind a busy worker: a stop queued
    // after it ends that scan too, or the library would scan on for nobody with the gate open.
    api->StopChannelScanAsync();
}

// m_Scanning marks that this dialog holds the operation gate. Both this method and the
// CapScanEnded case clear it, so the gate is given back once per scan.
void CAddChDlg::OnDestroyed() {
    KillTimer(m_Dlg, kRepeatTimer);
    // The scan holds the operation gate until its end, which will not be heard any more.
    if (m_Scanning && m_Manager && m_Manager->Frame()) {
        StopScanOfClosedDialog(m_Manager->Frame()->Api());
        m_Manager->Frame()->EndOperation(kBusyScan);
    }
    m_Scanning = FALSE;
}

// Runs for the Start button and again for each tick of the repeat timer, so the channel number and
// the insert position are read afresh for every attempt.
void CAddChDlg::OnStart() {
    CCaptureFrame* frame = m_Manager->Frame();
    // Taking the gate and giving it back at once tests that no other operation runs, before any
    // state changes or a message box opens. The gate is taken for the scan itself further down.
    if (!frame->BeginOperation(kBusyScan))
        return;
    frame->EndOperation(kBusyScan);
    // Stop pressed during an unsuccessful scan takes effect here, when the timer calls again: the
    // flag is used up, no new scan starts and Close becomes available.
    if (m_StopRequested) {
        m_StopRequested = FALSE;
        EnableWindow(GetDlgItem(m_Dlg, kChAddClose), TRUE);
        return;
    }
    m_Manager->MakeBandCurrent(m_Band);
    m_Found = 0;
    m_LastInserted = -1;
    char text[32] = "";
    GetDlgItemTextA(m_Dlg, kChRfEdit, text, sizeof(text));
    int rf = 0;
    if (!CAppBase::ParseDecimal(text, &rf) || rf == 0) {
        ShowMessage("Invalid channel number !",
                    "\xC3\xA4\xB3\xCE\xB9\xF8\xC8\xA3\xB0\xA1 \xBE\xF8\xB0\xC5\xB3\xAA \xC0\xDF\xB8\xF8\xB5\xC8 "
                    "\xB9\xF8\xC8\xA3 \xC0\xD4\xB4\xCF\xB4\xD9.",
                    "Add CH", "\xC3\xA4\xB3\xCE\xC3\xDF\xB0\xA1");
        EnableWindow(GetDlgItem(m_Dlg, kChAddClose), TRUE);
        return;
    }
    int rows[1];
    // New channels go behind the selected one: row 4 with index 4 gives row 5 and index 5. On the
    // end row they go before that row and to the end of the table; without a usable selection they
    // go to the front.
    if (m_Manager->ShownBand() == m_Band && m_Manager->SelectedRows(rows, 1) == 1) {
        int index = m_Manager->RowData(rows[0]);
        if (index == kChEndRow) {
            m_InsertRow = rows[0];
            m_InsertIndex = m_Manager->Count(m_Band);
        } else {
            m_InsertRow = rows[0] + 1;
            m_InsertIndex = index + 1;
        }
    } else {
        m_InsertRow = 0;
        m_InsertIndex = 0;
    }
    SetFocus(m_Manager->ListWindow() ? m_Manager->ListWindow() : m_Manager->Window());
    // From here the gate stays held until CapScanEnded arrives or the dialog is destroyed.
    if (!frame->BeginOperation(kBusyScan))
        return;
    m_Scanning = TRUE;
    frame->Api()->StartChannelScanAsync(m_Dlg, m_ScanMsg, (m_Band & 2) ? 1 : 0, rf, rf);
    // With Close disabled, WM_CLOSE is ignored too, so the user can't close the dialog in the
    // middle of a scan.
    EnableWindow(GetDlgItem(m_Dlg, kChAddClose), FALSE);
}

// Takes over the block of each message: the two readers free it, and the remaining cases free it
// themselves.
void CAddChDlg::OnScanMessage(DWORD kind, HGLOBAL block) {
    HWND progress = GetDlgItem(m_Dlg, kChAddProgress);
    char text[sizeof(CapScanResult) + 1];
    switch (kind) {
    case CapScanAppendLine:
        TakeScanText(block, text, sizeof(text));
        m_Lines = AddProgressLine(progress, text);
        return;
    case CapScanReplaceLine:
        // In spite of the kind's name, the text is added to the end of the last line and replaces
        // nothing.
        TakeScanText(block, text, sizeof(text));
        AppendToLastLine(progress, text);
        return;
    case CapScanFound:
        TakeScanRecords(block, [this](const CapChannelInfo& ch) {
            // A channel received counts even when the band is full and takes no more: the
            // repeat of "Until Receive" ends then.
            ++m_Found;
            if (!m_Manager->InsertRecord(m_Band, m_InsertIndex, ch))
                return;
            if (m_Manager->ShownBand() == m_Band) {
                // The record table has just grown at m_InsertIndex, so rows behind it must point
                // one further. Shifting before the new row exists keeps that row's own index out
                // of the shift.
                m_Manager->ShiftRowData(m_InsertIndex, 1);
                m_Manager->InsertChannelRow(m_InsertRow, m_InsertIndex, TRUE);
            }
            m_LastInserted = m_InsertIndex;
            // Both positions advance so that several channels keep the order they were found in:
            // starting at index 5, two channels land at 5 and 6, and 6 is the one tuned at the
            // end.
            ++m_InsertRow;
            ++m_InsertIndex;
        });
        return;
    case CapScanEnded: {
        if (block)
            GlobalFree(block);
        // An end message that belongs to no running scan of this dialog must not release a gate
        // that another operation may hold.
        if (!m_Scanning)
            return;
        m_Scanning = FALSE;
        m_Manager->Frame()->EndOperation(kBusyScan);
        if (m_Found) {
            if (m_UntilReceive)
                MessageBeep(MB_OK);
            if (m_LastInserted >= 0)
                m_Manager->TuneChannel(m_Band, m_LastInserted, TRUE);
        } else if (m_UntilReceive) {
            // The gate was released above, which the timer's OnStart needs in order to begin.
            // Close stays disabled during the wait.
            SetTimer(m_Dlg, kRepeatTimer, kRepeatDelay_ms, nullptr);
            return;
        }
        EnableWindow(GetDlgItem(m_Dlg, kChAddClose), TRUE);
        return;
    }
    default:
        if (block)
            GlobalFree(block);
    }
}

// The base handler is left out on purpose of the ids: kChAddStart and kChAddStop have the values
// of IDOK and IDCANCEL, and the base would destroy the dialog on Stop.
INT_PTR CAddChDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // The id is 0 if registration failed; without the second test WM_NULL, which is also 0, would
    // be taken for a scan message.
    if (msg == m_ScanMsg && m_ScanMsg) {
        OnScanMessage(DWORD(wParam), reinterpret_cast<HGLOBAL>(lParam));
        return TRUE;
    }
    switch (msg) {
    case WM_TIMER:
        if (wParam == kRepeatTimer) {
            // Windows timers repeat, so this one is killed at its first tick; OnScanMessage sets
            // it again after another empty scan.
            KillTimer(m_Dlg, kRepeatTimer);
            OnStart();
        }
        return TRUE;
    case WM_CLOSE:
        if (IsWindowEnabled(GetDlgItem(m_Dlg, kChAddClose)))
            Destroy();
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kChAddStart: OnStart(); return TRUE;
        case kChAddStop:
            m_StopRequested = TRUE;
            m_Manager->Frame()->Api()->StopChannelScan();
            return TRUE;
        case kChAddClose: Destroy(); return TRUE;
        case kChUntilReceive:
            m_UntilReceive = IsDlgButtonChecked(m_Dlg, kChUntilReceive) == BST_CHECKED;
            EnableWindow(GetDlgItem(m_Dlg, kChAddStop), m_UntilReceive);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// ---- edit --------------------------------------------------------------------------------------

BOOL CEditChDlg::OnInitDialog() {
    CChChildDlg::OnInitDialog();
    // TBM_SETRANGE packs both ends into 16-bit words, where -10 becomes 65526. TBM_SETRANGEMIN
    // then gives the lower end at full width.
    SendDlgItemMessageA(m_Dlg, kChVolumeTrim, TBM_SETRANGE, TRUE, MAKELPARAM(WORD(-10), 10));
    SendDlgItemMessageA(m_Dlg, kChVolumeTrim, TBM_SETRANGEMIN, TRUE, -10);
    // The limit applies to typing, not to text set by the program, so a longer stored name still
    // appears whole.
    SendDlgItemMessageA(m_Dlg, kChNameEdit, EM_LIMITTEXT, 30, 0);
    m_Row = m_Index = -1;
    int rows[1];
    if (m_Manager->SelectedRows(rows, 1) == 1)
        Fill(m_Band, m_Manager->ListWindow(), rows[0]);
    EnableWindow(GetDlgItem(m_Dlg, kChAlwaysMono), (m_Band & 1) ? TRUE : FALSE);
    return TRUE;
}

// Points the dialog at a record: OnOk later writes to the band, row and index kept here. If the
// row has no record, the previous target and contents stay.
void CEditChDlg::Fill(int band, HWND, int row) {
    int index = m_Manager->RowData(row);
    const CapChannelInfo* ch = m_Manager->GetChannel(band, index);
    if (!m_Dlg || !ch)
        return;
    m_Band = band;
    m_Row = row;
    m_Index = index;
    char text[128];
    CChManagerDlg::FormatChannelNumber(ch->major, ch->minor, text);
    SetDlgItemTextA(m_Dlg, kChNumberEdit, text);
    SetDlgItemTextA(m_Dlg, kChNameEdit, ch->name);
    // Two buffers take turns because wsprintfA must not read from the buffer it writes. RF channel
    // 14 with modulation 1 and program 3 gives " rfCh(14) DTV VSB Program(0x3)".
    char info[160], step[160];
    wsprintfA(info, " rfCh(%d) %s", int(ch->rfChannel), (band & 1) ? "ATV" : "DTV");
    static const char* const kModulation[4] = {nullptr, "%s VSB", "%s QAM64 i", "%s QAM256 i"};
    if (ch->modulation >= 1 && ch->modulation <= 3) {
        wsprintfA(step, kModulation[ch->modulation], info);
        lstrcpyA(info, step);
    }
    wsprintfA(step, "%s Program(0x%x)", info, int(ch->programNumber));
    SetDlgItemTextA(m_Dlg, kChInfoText, step);
    struct Entries {
        int id;
        const CapStreamEntry* entry;
        DWORD count;
    };
    // The video member is a single entry whose address serves as an array of one, so videoCount
    // must not exceed 1.
    const Entries lists[3] = {{kChVideoPids, &ch->video, ch->videoCount},
                              {kChAudioPids, ch->audio, ch->audioCount},
                              {kChOtherPids, ch->other, ch->otherCount}};
    for (const Entries& l : lists) {
        HWND box = GetDlgItem(m_Dlg, l.id);
        SendMessageA(box, CB_RESETCONTENT, 0, 0);
        for (DWORD i = 0; i < l.count; ++i) {
            wsprintfA(text, "0x%02x,0x%03x", int(l.entry[i].streamType), int(l.entry[i].pid));
            SendMessageA(box, CB_ADDSTRING, 0, LPARAM(text));
        }
        SendMessageA(box, CB_SETCURSEL, 0, 0);
    }
    CheckDlgButton(m_Dlg, kChGuideOffCheck, (ch->flags & kChGuideOff) ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageA(m_Dlg, kChVolumeTrim, TBM_SETPOS, TRUE, LPARAM(LONG(ch->volumeTrim)));
}

void CEditChDlg::OnOk() {
    char text[64] = "";
    GetDlgItemTextA(m_Dlg, kChNumberEdit, text, sizeof(text));
    int major = 0, minor = 0;
    // ParseDecimal's result is used as the offset behind the digits: for "7-1" it is 1, text[1] is
    // the dash and the minor number is read from offset 2. Plain "7" leaves the minor number 0.
    int digits = CAppBase::ParseDecimal(text, &major);
    if (text[digits] == '-')
        CAppBase::ParseDecimal(text + digits + 1, &minor);
    // The name field of a channel record holds 31 characters and its terminator.
    char name[32] = "";
    GetDlgItemTextA(m_Dlg, kChNameEdit, name, sizeof(name));
    CapChannelInfo* ch = m_Manager->GetChannel(m_Band, m_Index);
    if (!ch)
        return;
    // The list may have changed since Fill, so the row is redrawn only if it still shows this
    // record.
    BOOL sameRow = m_Manager->ShownBand() == m_Band && m_Manager->RowData(m_Row) == m_Index;
    // HasNumber is asked only about a changed number, as an unchanged one would find this very
    // channel. A refused number returns before anything is written to the record.
    if (DWORD(major) != ch->major || DWORD(minor) != ch->minor) {
        if (major <= 0 || minor < 0 || m_Manager->HasNumber(m_Band, DWORD(major), DWORD(minor))) {
            ShowMessage("Invalid CH number.",
                        "\xC3\xA4\xB3\xCE\xB9\xF8\xC8\xA3\xB0\xA1 \xC0\xCC\xB9\xCC \xC0\xD6\xB0\xC5\xB3\xAA "
                        "\xC0\xDF\xB8\xF8\xB5\xC8 \xB9\xF8\xC8\xA3 \xC0\xD4\xB4\xCF\xB4\xD9.",
                        "Edit CH", "\xC3\xA4\xB3\xCE\xC6\xED\xC1\xFD");
            return;
        }
        ch->major = DWORD(major);
        ch->minor = DWORD(minor);
    }
    lstrcpynA(ch->name, name, sizeof(ch->name));
    if (IsDlgButtonChecked(m_Dlg, kChGuideOffCheck) == BST_CHECKED)
        ch->flags |= kChGuideOff;
    else
        ch->flags &= ~kChGuideOff;
    if (sameRow)
        m_Manager->RedrawRow(m_Row);
}

// ---- delete ------------------------------------------------------------------------------------

void CDeleteChDlg::OnOk() {
    int rows[1024];
    int n = m_Manager->SelectedRows(rows, 1024);
    std::vector<int> indices;
    for (int k = 0; k < n; ++k) {
        int index = m_Manager->RowData(rows[k]);
        // Rows with a negative value stand for no channel and are left alone.
        if (index >= 0)
            indices.push_back(index);
    }
    // Rows hold table indices taken before any removal: removing from the bottom keeps the
    // indices of the rows above valid.
    int band = m_Manager->ShownBand();
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        // Read again in each pass, since an earlier removal may have moved it. With current 7,
        // removing 5 and then 2 gives 6 and then 5; removing the current channel itself resets it
        // to 0.
        int current = m_Manager->CurrentIndex(band);
        if (!m_Manager->RemoveRecord(band, *it))
            continue;
        if (*it < current)
            m_Manager->SetCurrentIndex(band, current - 1);
        else if (*it == current)
            m_Manager->SetCurrentIndex(band, 0);
    }
    // The remaining rows still hold indices from before the removals, so the list is built anew.
    m_Manager->FillList(band);
    Destroy();
}

// The Main and Recorder pages.
#include "CfgPages.h"

#include <CCapApi.h>
#include <CfgRecords.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Edits the display, caption, sound and recording settings held in the host's main record. The
// Main page writes each change at once and asks the host to rebuild or refresh what it affects.
// The Recorder page also stores its options directly, but folders, timeshift length and the
// restart of capture wait for Apply. Flags note what changed, so capture is restarted only for
// options that need it. On both pages m_Filling keeps OnCommand from acting on notifications
// caused by OnInit.
const int kBarLists[3] = {1149, 1060, 1061};  // title, control, status
const int kAlign[3] = {1240, 1241, 1242};     // auto, left, right
const int kBarSizes[3] = {1272, 1273, 1274};  // "26", "33", "40"
const int kCcWin = 1211, kCcMix = 1212;
const int kCcColBar = 1213, kCcColText = 1214, kCcRowBar = 1092, kCcRowText = 1216;
const int kPcmInput = 1229, kPcmBar = 1215, kPcmText = 1228;
const int kHistory = 1231;
const int kWheelChannel = 1246, kWheelVolume = 1248;
const int kDisableAtv = 1230, kAvSync = 1225;
// Limits of the caption offsets and the amplification; the latter is in hundredths, so 30 to 500
// means x 0.30 to x 5.00.
const int kCcColMin = -40, kCcColMax = 40, kCcRowMin = -15, kCcRowMax = 15, kPcmMin = 30, kPcmMax = 500;
const DWORD kHistoryMin = 2, kHistoryMax = 8;

// The view value is stored as item data because the list order differs from it: "None" comes last
// but is 0.
const struct {
    DWORD view;
    const char* text;
} kBarViews[] = {{1, "Fixed"}, {2, "OnMouse"}, {0, "None"}};
// The input number is also the index into m_PcmAmp, so each input keeps its own amplification.
const struct {
    DWORD input;
    DWORD caps;
    const char* text;
} kPcmInputs[] = {{0, kCapsTuner, "Tuner Audio"},
                  {1, kCapsLineIn, "Line In"},
                  {2, kCapsSpdif, "SPDIF"},
                  {3, kCapsHdmiAudio, "HDMI Audio"}};

const int kDispRecSize = 1153, kRecordPlay = 1154, kRecDeinterlace = 1155, kHalfFrame = 1156, kYearMonth = 1157;
// The folder lists, their buttons, m_FolderChanged and the folders array in OnInit all share this
// order.
const int kFolderLists[3] = {1123, 1124, 1089};    // record, timeshift, snapshot
const int kFolderButtons[3] = {1112, 1119, 1115};  // their "Folder" buttons
const int kTimeshiftLength = 1125;
const int kBmp = 1180, kJpeg = 1117, kFramesPerClick = 1178, kFrameTerm = 1181;
const DWORD kTimeshiftMin = 5, kTimeshiftMax = 180;
// These are suggestions only; Apply takes any number typed and brings it within the two limits
// above.
const char* const kTimeshiftLengths[] = {"6", "10", "30", "60", "120", "180"};

}  // namespace

// ---- Main --------------------------------------------------------------------------------------

void CMainPage::ShowAmplification() {
    CCfgMain* main = m_Host->Main();
    LPARAM input = SelectedData(kPcmInput, 0);
    // With an input outside the eight stored ones the bar shows 100, which is x 1.00.
    DWORD value = input >= 0 && input < 8 ? main->m_PcmAmp[input] : 100;
    SetScroll(kPcmBar, kPcmMin, kPcmMax, int(value));
    char text[32];
    // Splits hundredths into whole and fraction: 250 gives " x 2.50", and %02d keeps 105 as " x
    // 1.05".
    snprintf(text, sizeof(text), " x %d.%02d", int(value / 100), int(value % 100));
    SetDlgItemTextA(m_Wnd, kPcmText, text);
}

void CMainPage::OnInit() {
    // SetNumber on the history field can raise EN_CHANGE, which OnCommand must not take for
    // typing.
    m_Filling = TRUE;
    CCfgMain* main = m_Host->Main();
    const CapDrvParam& drv = m_Host->Driver()->m_DrvParam;
    for (int b = 0; b < 3; ++b) {
        for (const auto& v : kBarViews)
            AddItem(kBarLists[b], v.text, LPARAM(v.view));
        SelectByData(kBarLists[b], LPARAM(main->m_BarView[b]), TRUE);
    }
    for (int i = 0; i < 3; ++i) {
        Check(kAlign[i], main->m_CtrlAlign == DWORD(i));
        Check(kBarSizes[i], main->m_BarSize == DWORD(i));
    }
    // Any mode other than 1 or 2 leaves both caption boxes clear.
    Check(kCcWin, main->m_DtvCcMode == 1);
    Check(kCcMix, main->m_DtvCcMode == 2);
    SetScroll(kCcColBar, kCcColMin, kCcColMax, int(main->m_CcAdjCol));
    SetNumber(kCcColText, int(main->m_CcAdjCol));
    SetScroll(kCcRowBar, kCcRowMin, kCcRowMax, int(main->m_CcAdjRow));
    SetNumber(kCcRowText, int(main->m_CcAdjRow));

    DWORD caps = m_Host->HwCaps();
    for (const auto& p : kPcmInputs)
        if (caps & p.caps)
            AddItem(kPcmInput, p.text, LPARAM(p.input));
    // Video input 0 goes with sound input 0; the others use the audio input of the driver record.
    // OnScroll compares against this to decide whether a new gain is sent.
    m_CurrentInput = drv.videoInput == 0 ? 0 : drv.audioInput;
    SelectByData(kPcmInput, LPARAM(m_CurrentInput), FALSE);
    ShowAmplification();

    SendDlgItemMessageA(m_Wnd, kHistory, EM_LIMITTEXT, 3, 0);
    // Without a channel manager the field shows 3, and OnCommand then has nowhere to store an
    // edit.
    SetNumber(kHistory, int(m_Host->ChManager() ? m_Host->ChManager()->m_Qchmax : kHistoryMin + 1));
    Check(kWheelChannel, main->m_MouseWheelOpt == 0);
    Check(kWheelVolume, main->m_MouseWheelOpt == 1);
    // Asks CardCaps rather than HwCaps, because this very box switches the tuner bit through
    // SetHwCapsBit. The box has to remain visible so the tuner can be turned on again.
    ShowItem(kDisableAtv, (m_Host->CardCaps() & kCapsTuner) != 0);
    Check(kDisableAtv, main->m_DisableAtv);
    AddItem(kAvSync, "Graph Default", 0);
    AddItem(kAvSync, "Audio Master", 1);
    SelectByData(kAvSync, LPARAM(main->m_CapConfig.clockChoice), FALSE);
    m_Filling = FALSE;
}

BOOL CMainPage::OnCommand(int id, int code, HWND control) {
    CCfgMain* main = m_Host->Main();
    if (m_Filling)
        return FALSE;
    for (int b = 0; b < 3; ++b) {
        if (id != kBarLists[b] || code != CBN_SELCHANGE)
            continue;
        LPARAM view = SelectedData(id);
        if (view < 0)
            return TRUE;
        // In full screen the choice goes to the host alone, and the view stored for the normal
        // window is kept.
        if (m_Host->IsFullScreen()) {
            m_Host->SetFullScreenBar(b, DWORD(view));
        } else {
            // Stored before CreateBar, so the bar is made with the new view.
            main->m_BarView[b] = DWORD(view);
            m_Host->CreateBar(b);
        }
        return TRUE;
    }
    for (int i = 0; i < 3; ++i) {
        if (id == kAlign[i] && code == BN_CLICKED) {
            main->m_CtrlAlign = DWORD(i);
            m_Host->UpdateCtrlAlignButton();
            // The control bar is laid out again only outside full screen; the button is updated in
            // both cases.
            if (!m_Host->IsFullScreen())
                m_Host->LayoutControlBar();
            return TRUE;
        }
        if (id == kBarSizes[i] && code == BN_CLICKED) {
            // The boxes are set by hand so that exactly one size is ticked, whatever the click
            // itself did.
            for (int k = 0; k < 3; ++k)
                Check(kBarSizes[k], k == i);
            main->m_BarSize = DWORD(i);
            m_Host->RebuildBars();
            return TRUE;
        }
    }
    if ((id == kCcWin || id == kCcMix) && code == BN_CLICKED) {
        main->m_DtvCcMode = id == kCcWin ? 1 : 2;
        m_Host->ApplyCaptionSettings();
        return TRUE;
    }
    if (id == kPcmInput && code == CBN_SELCHANGE) {
        // Choosing an input here only changes which amplification is shown and edited;
        // m_CurrentInput stays as OnInit set it.
        ShowAmplification();
        return TRUE;
    }
    if (id == kHistory && code == EN_CHANGE) {
        char text[8] = "";
        GetDlgItemTextA(m_Wnd, kHistory, text, sizeof(text));
        DWORD depth = DWORD(atoi(text));
        // Text out of range is ignored and the last good depth stays: an empty field reads as 0,
        // and "12" is above 8.
        if (depth >= kHistoryMin && depth <= kHistoryMax && m_Host->ChManager())
            m_Host->ChManager()->m_Qchmax = depth;
        return TRUE;
    }
    if ((id == kWheelChannel || id == kWheelVolume) && code == BN_CLICKED) {
        main->m_MouseWheelOpt = id == kWheelVolume ? 1 : 0;
        return TRUE;
    }
    if (id == kAvSync && code == CBN_SELCHANGE) {
        LPARAM sync = SelectedData(kAvSync);
        if (sync >= 0)
            main->m_CapConfig.clockChoice = DWORD(sync);
        return TRUE;
    }
    if (id == kDisableAtv && code == BN_CLICKED) {
        main->m_DisableAtv = IsChecked(kDisableAtv);
        // The bit is the reverse of the box: ticking "disable" clears the tuner capability.
        m_Host->SetHwCapsBit(kCapsTuner, !main->m_DisableAtv);
        return TRUE;
    }
    return FALSE;
}

void CMainPage::OnScroll(HWND bar, int code, int position) {
    CCfgMain* main = m_Host->Main();
    if (bar == Item(kCcColBar) || bar == Item(kCcRowBar)) {
        // One branch serves both caption bars; col picks the value, limits and text field that
        // belong together.
        bool col = bar == Item(kCcColBar);
        int value = int(col ? main->m_CcAdjCol : main->m_CcAdjRow);
        if (!ScrollValue(code, position, col ? kCcColMin : kCcRowMin, col ? kCcColMax : kCcRowMax, &value))
            return;
        (col ? main->m_CcAdjCol : main->m_CcAdjRow) = value;
        SetScrollPos(bar, SB_CTL, value, TRUE);
        SetNumber(col ? kCcColText : kCcRowText, value);
        m_Host->ApplyCaptionSettings();
    } else if (bar == Item(kPcmBar)) {
        LPARAM input = SelectedData(kPcmInput);
        // Checked before the input is used as an index; a negative value means nothing is
        // selected.
        if (input < 0 || input >= 8)
            return;
        int value = int(main->m_PcmAmp[input]);
        if (!ScrollValue(code, position, kPcmMin, kPcmMax, &value))
            return;
        main->m_PcmAmp[input] = DWORD(value);
        ShowAmplification();
        // The stored value changes for any input, but the gain is sent only when the edited input
        // is the current one.
        if (DWORD(input) == m_CurrentInput && m_Host->Api())
            m_Host->Api()->SetAudioGainAsync(value);
    }
}

void CMainPage::Apply() {
    // The settings were stored as they were made, so only the record format text is left to
    // refresh.
    if (m_Host->Api())
        m_Host->UpdateRecFormatText();
}

// ---- Recorder ----------------------------------------------------------------------------------

void CRecorderPage::OnInit() {
    m_Filling = TRUE;
    CCfgMain* main = m_Host->Main();
    Check(kDispRecSize, main->m_DispRecSize);
    Check(kRecordPlay, main->m_CapConfig.recordFlag);
    Check(kRecDeinterlace, main->m_CapConfig.recordDeinterlace);
    Check(kHalfFrame, main->m_CapConfig.halfFrameRate);
    Check(kYearMonth, main->m_YearMonthFolder);
    // Each entry points to the first path of a set of kPathSlots paths, which lets one loop fill
    // all three lists.
    char(*folders[3])[MAX_PATH] = {main->m_RecPathName, main->m_TimeshiftPathName, main->m_ImagePathName};
    for (int f = 0; f < 3; ++f) {
        // 259 characters at most, which leaves room for the terminator in a MAX_PATH buffer.
        SendDlgItemMessageA(m_Wnd, kFolderLists[f], CB_LIMITTEXT, MAX_PATH - 1, 0);
        for (int s = 0; s < kPathSlots; ++s)
            SendDlgItemMessageA(m_Wnd, kFolderLists[f], CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(folders[f][s]));
        // Slot 0 is the folder in use, so it is the one shown.
        SendDlgItemMessageA(m_Wnd, kFolderLists[f], CB_SETCURSEL, 0, 0);
        m_FolderChanged[f] = FALSE;
    }
    for (const char* length : kTimeshiftLengths)
        SendDlgItemMessageA(m_Wnd, kTimeshiftLength, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(length));
    // Goes into the text of the control, so a stored length such as 45 shows even though the list
    // doesn't offer it.
    SetNumber(kTimeshiftLength, int(main->m_TimeshiftTime));
    Check(kBmp, main->m_ImageFormat == 0);
    Check(kJpeg, main->m_ImageFormat == 2);
    SetNumber(kFramesPerClick, int(main->m_ClickFrame));
    SetNumber(kFrameTerm, int(main->m_FrameSec));
    m_OptionsChanged = FALSE;
    m_Filling = FALSE;
}

BOOL CRecorderPage::OnCommand(int id, int code, HWND control) {
    CCfgMain* main = m_Host->Main();
    if (m_Filling)
        return FALSE;
    // Cases that return are only stored. Those that break reach m_OptionsChanged below, which
    // makes Apply restart capture.
    if (code == BN_CLICKED) {
        switch (id) {
        case kDispRecSize: main->m_DispRecSize = IsChecked(id); return TRUE;
        case kYearMonth: main->m_YearMonthFolder = IsChecked(id); return TRUE;
        case kRecordPlay: main->m_CapConfig.recordFlag = IsChecked(id); break;
        case kRecDeinterlace: main->m_CapConfig.recordDeinterlace = IsChecked(id); break;
        case kHalfFrame: main->m_CapConfig.halfFrameRate = IsChecked(id); break;
        case kBmp: main->m_ImageFormat = 0; return TRUE;
        case kJpeg: main->m_ImageFormat = 2; return TRUE;
        default: {
            for (int f = 0; f < 3; ++f) {
                if (id != kFolderButtons[f])
                    continue;
                char path[MAX_PATH] = "";
                // When no folder is chosen, the text and the flag stay as they were. The flag is
                // set directly here and doesn't depend on a notification from the list.
                if (m_Host->BrowseFolder(m_Wnd, path)) {
                    SetDlgItemTextA(m_Wnd, kFolderLists[f], path);
                    m_FolderChanged[f] = TRUE;
                }
                return TRUE;
            }
            return FALSE;
        }
        }
        m_OptionsChanged = TRUE;
        return TRUE;
    }
    for (int f = 0; f < 3; ++f)
        if (id == kFolderLists[f] && (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)) {
            // Only notes the change; the text is read in Apply, once editing is over.
            m_FolderChanged[f] = TRUE;
            return TRUE;
        }
    if ((id == kFramesPerClick || id == kFrameTerm) && code == EN_CHANGE) {
        char text[16] = "";
        // atoi turns empty or non-numeric text into 0, which is stored as it is.
        GetDlgItemTextA(m_Wnd, id, text, sizeof(text));
        (id == kFramesPerClick ? main->m_ClickFrame : main->m_FrameSec) = DWORD(atoi(text));
        return TRUE;
    }
    return FALSE;
}

// The list's text as the first of the four folders, the others moved down one place.
BOOL CRecorderPage::TakeFolder(int list, char (*folders)[MAX_PATH]) {
    char text[MAX_PATH] = "";
    HWND combo = Item(list);
    // The index is -1 when the text was typed or set by the folder button and matches no selected
    // entry.
    int at = int(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    // The reported length leaves out the terminator, so 259 still fits and anything longer is not
    // copied.
    if (at >= 0 && SendMessageA(combo, CB_GETLBTEXTLEN, at, 0) < MAX_PATH)
        SendMessageA(combo, CB_GETLBTEXT, at, reinterpret_cast<LPARAM>(text));
    // Text in the edit field wins over the list entry, so a path typed after a selection is the
    // one taken. The list entry counts only while that field is empty.
    if (at < 0 || GetWindowTextLengthA(combo) > 0)
        GetWindowTextA(combo, text, sizeof(text));
    // An empty choice leaves the stored folders as they are.
    if (!text[0])
        return FALSE;
    // The areas overlap, hence memmove. With four slots, 0 to 2 move to 1 to 3 and the oldest path
    // drops out, freeing slot 0 for the new one.
    memmove(folders[1], folders[0], (kPathSlots - 1) * MAX_PATH);
    lstrcpynA(folders[0], text, MAX_PATH);
    return TRUE;
}

void CRecorderPage::Apply() {
    CCfgMain* main = m_Host->Main();
    CCapApi* api = m_Host->Api();
    // Done before the restart below, which passes slot 0 as the recording folder.
    if (m_FolderChanged[0])
        TakeFolder(kFolderLists[0], main->m_RecPathName);
    // BeginMode stands last so that it is entered only when a restart is due and the library is
    // there; EndMode must follow each success.
    if ((m_OptionsChanged || m_FolderChanged[0]) && api && m_Host->BeginMode()) {
        const CapCaptureConfig& cfg = main->m_CapConfig;
        api->RestartCaptureAsync(0, int(cfg.recordFlag), int(cfg.digitalRecordFormat), int(cfg.analogRecordFormat),
                                 int(cfg.recordDeinterlace), int(cfg.halfFrameRate), main->m_RecPathName[0]);
        m_Host->EndMode();
    }
    if (m_FolderChanged[1])
        TakeFolder(kFolderLists[1], main->m_TimeshiftPathName);
    if (m_FolderChanged[2])
        TakeFolder(kFolderLists[2], main->m_ImagePathName);
    char text[16] = "";
    GetDlgItemTextA(m_Wnd, kTimeshiftLength, text, sizeof(text));
    // Negative numbers become 0 before the value is unsigned. Otherwise -1 would turn into
    // 4294967295 and be limited to 180 instead of 5.
    DWORD length = DWORD(atoi(text) < 0 ? 0 : atoi(text));
    // So 3 becomes 5, 45 stays and 500 becomes 180.
    length = length < kTimeshiftMin ? kTimeshiftMin : length > kTimeshiftMax ? kTimeshiftMax : length;
    if (m_FolderChanged[1] || length != main->m_TimeshiftTime) {
        main->m_TimeshiftTime = length;
        if (m_Host->IsTimeshiftOn()) {
            // Two toggles switch a running timeshift off and on again, so it starts with the new
            // length and folder. When it is off, the values simply wait in the record.
            m_Host->ToggleTimeshift();
            m_Host->ToggleTimeshift();
        }
    }
    // Cleared at the end because the tests above still need them; a second Apply without edits
    // then restarts nothing.
    m_OptionsChanged = FALSE;
    for (BOOL& changed : m_FolderChanged)
        changed = FALSE;
    if (api)
        m_Host->UpdateRecFormatText();
}

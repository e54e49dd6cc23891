// What every settings page does, the filter-choice lists and the per-kind applications of a
// changed choice.
#include "CfgPage.h"

#include <AppBase.h>
#include <AudioMixer.h>
#include <CCapApi.h>
#include <CaptureFrame.h>
#include <CfgRecords.h>
#include <Tavrin.h>
#include <FilterDlg.h>
#include <shlobj.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---- the main window as the pages reach it ----------------------------------------------------

CCapApi* CSettingsHost::Api() { return m_Frame->Api(); }
CCfgMain* CSettingsHost::Main() { return m_Frame->Main(); }
CCfgDriver* CSettingsHost::Driver() { return m_Frame->Driver(); }
CCfgExtDevice* CSettingsHost::ExtDevice() { return m_Frame->ExtDevice(); }
CCfgDecoder30* CSettingsHost::Decoder() { return m_Frame->Decoder(); }
CCfgEncoder30* CSettingsHost::Encoder() { return m_Frame->Encoder(); }
CCfgRenderer30* CSettingsHost::Renderer() { return m_Frame->Renderer(); }
CCfgChManager* CSettingsHost::ChManager() { return m_Frame->CfgChManager(); }
DWORD CSettingsHost::CardCaps() {
    DWORD caps = 0;
    GetHWCapability(&caps);
    return caps;
}
DWORD CSettingsHost::HwCaps() { return m_Frame->HwCaps(); }
void CSettingsHost::SetHwCapsBit(DWORD bit, BOOL on) { m_Frame->SetHwCapsBit(bit, on); }
int CSettingsHost::BeginMode() { return m_Frame->BeginOperation(kBusyMode); }
void CSettingsHost::EndMode() { m_Frame->EndOperation(kBusyMode); }
int CSettingsHost::RestartSource() { return m_Frame->RestartSource(); }
void CSettingsHost::UpdateRecFormatText() { m_Frame->UpdateRecFormatText(); }
BOOL CSettingsHost::IsFullScreen() { return m_Frame->IsMaximized(); }
void CSettingsHost::SetFullScreenBar(int bar, DWORD view) {
    // While maximized the main window shows its bars by m_BarView and keeps the normal layout's
    // modes aside, to be restored and stored: the choice changes only the full-screen bars.
    m_Frame->Main()->m_BarView[bar] = view;
    CreateBar(bar);
}
void CSettingsHost::CreateBar(int bar) {
    if (bar == 0)
        m_Frame->CreateTitleBar(TRUE);
    else if (bar == 1)
        m_Frame->CreateControlBar(TRUE);
    else
        m_Frame->CreateStatusBar(TRUE);
}
void CSettingsHost::UpdateCtrlAlignButton() { m_Frame->UpdateCtrlAlignButton(); }
void CSettingsHost::LayoutControlBar() { m_Frame->LayoutControlBar(); }
void CSettingsHost::RebuildBars() { m_Frame->RebuildBars(); }
void CSettingsHost::ApplyCaptionSettings() { m_Frame->ApplyCaptionSettings(FALSE); }
BOOL CSettingsHost::IsTimeshiftOn() { return m_Frame->IsTimeshiftOn(); }
void CSettingsHost::ToggleTimeshift() { m_Frame->ToggleTimeshift(); }
BOOL CSettingsHost::IsHwPlayMode1() {
    return m_Frame->SourceKind() == kSrcCard && m_Frame->Main() &&
           m_Frame->Main()->m_CapConfig.graphMode == CapGraphCard;
}
BOOL CSettingsHost::IsScreenSource() { return m_Frame->IsScreenSource(); }

BOOL CSettingsHost::BrowseFolder(HWND owner, char* path) {
    BROWSEINFOA info = {};
    info.hwndOwner = owner;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderA(&info);
    if (!list)
        return FALSE;
    BOOL got = SHGetPathFromIDListA(list, path);
    CoTaskMemFree(list);
    return got;
}

int CSettingsHost::ChooseFilter(HINSTANCE module, HWND owner, const GUID& category, CapFilterEntry* chosen) {
    CFilterDlg dlg;
    dlg.Show(module, owner, TRUE, &category);
    char name[kFilterDlgNameChars + 1] = "";
    GUID picked = {}, clsid = {};
    if (!dlg.GetSelection(&picked, &clsid, name))
        return 0;
    lstrcpynA(chosen->name, name, sizeof(chosen->name));
    chosen->category = picked;
    chosen->clsid = clsid;
    return 1;
}

// ---- every page ------------------------------------------------------------------------------

CCfgPage::CCfgPage(int englishTemplate, int koreanTemplate)
    : m_Template(CAppBase::IsKoreanUi() ? koreanTemplate : englishTemplate) {}

CCfgPage::~CCfgPage() {}

void CCfgPage::InitPage(HINSTANCE instance, HWND notifyWindow, CSettingsHost* host, PROPSHEETPAGEA* page,
                        UINT notifyMessage, int index) {
    m_Inst = instance;
    m_NotifyWnd = notifyWindow;
    m_Host = host;
    m_NotifyMsg = notifyMessage;
    m_Index = index;
    memset(page, 0, sizeof(*page));
    page->dwSize = sizeof(*page);
    page->dwFlags = PSP_PREMATURE;
    page->hInstance = instance;
    page->pszTemplate = MAKEINTRESOURCEA(m_Template);
    page->pfnDlgProc = DlgProc;
    page->lParam = reinterpret_cast<LPARAM>(this);
}

INT_PTR CALLBACK CCfgPage::DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CCfgPage*>(GetWindowLongA(dlg, DWL_USER));
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<CCfgPage*>(reinterpret_cast<PROPSHEETPAGEA*>(lParam)->lParam);
        SetWindowLongA(dlg, DWL_USER, LONG(reinterpret_cast<UINT_PTR>(self)));
        self->m_Wnd = dlg;
    }
    return self ? self->Dispatch(msg, wParam, lParam) : FALSE;
}

INT_PTR CCfgPage::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: OnInit(); return TRUE;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        switch (hdr->code) {
        case PSN_SETACTIVE:
            m_Active = TRUE;
            PostMessageA(m_NotifyWnd, m_NotifyMsg, kCfgNotifyPageShown, m_Index);
            break;
        case PSN_KILLACTIVE: m_Active = FALSE; break;
        case PSN_APPLY: Apply(); break;
        case PSN_RESET: Cancel(); break;
        default: return OnMessage(msg, wParam, lParam);
        }
        SetWindowLongA(m_Wnd, DWL_MSGRESULT, 0);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            if (LOWORD(wParam) == IDOK)
                Apply();
            else
                Cancel();
            DestroyWindow(m_Wnd);
            return TRUE;
        }
        return OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (lParam)
            OnScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam), short(HIWORD(wParam)));
        return TRUE;
    case WM_DESTROY:
        OnMessage(msg, wParam, lParam);
        m_Wnd = nullptr;
        m_Active = FALSE;
        return FALSE;
    }
    return OnMessage(msg, wParam, lParam);
}

int CCfgPage::AddItem(int combo, const char* text, LPARAM data) {
    int at = int(SendDlgItemMessageA(m_Wnd, combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    if (at >= 0)
        SendDlgItemMessageA(m_Wnd, combo, CB_SETITEMDATA, at, data);
    return at;
}

int CCfgPage::SelectByData(int combo, LPARAM data, BOOL firstWhenNone, int within) {
    int count = int(SendDlgItemMessageA(m_Wnd, combo, CB_GETCOUNT, 0, 0));
    int found = -1;
    for (int i = 0; i < count && i < within && found < 0; ++i)
        if (SendDlgItemMessageA(m_Wnd, combo, CB_GETITEMDATA, i, 0) == data)
            found = i;
    if (found < 0 && firstWhenNone && count > 0)
        found = 0;
    SendDlgItemMessageA(m_Wnd, combo, CB_SETCURSEL, found, 0);
    return found;
}

LPARAM CCfgPage::SelectedData(int combo, LPARAM none) const {
    int at = int(SendDlgItemMessageA(m_Wnd, combo, CB_GETCURSEL, 0, 0));
    return at < 0 ? none : SendDlgItemMessageA(m_Wnd, combo, CB_GETITEMDATA, at, 0);
}

void CCfgPage::SetNumber(int id, int value, const char* format) {
    char text[32];
    snprintf(text, sizeof(text), format, value);
    SetDlgItemTextA(m_Wnd, id, text);
}

void CCfgPage::SetScroll(int id, int minimum, int maximum, int position) {
    SetScrollRange(Item(id), SB_CTL, minimum, maximum, FALSE);
    SetScrollPos(Item(id), SB_CTL, position, TRUE);
}

BOOL CCfgPage::ScrollValue(int code, int thumb, int minimum, int maximum, int* value) {
    int v = *value;
    switch (code) {
    case SB_LINELEFT: --v; break;
    case SB_LINERIGHT: ++v; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: v = thumb; break;
    default: return FALSE;
    }
    *value = v < minimum ? minimum : v > maximum ? maximum : v;
    return TRUE;
}

void CCfgPage::PostSelection(int id, HWND control) {
    PostMessageA(m_Wnd, WM_COMMAND, MAKEWPARAM(id, kCfgSelectionPosted), reinterpret_cast<LPARAM>(control));
}

// ---- filter-choice pages ----------------------------------------------------------------------

namespace {
const LPARAM kItemUserDefine = 6;
const LPARAM kItemNotUsed = 7;
const int kChoiceListSearch = 8;  // the items searched for the record's selection
}  // namespace

void CCfgChoicePage::FillChoiceList(int i, const char* notUsed) {
    Choice c = ChoiceAt(i);
    SendDlgItemMessageA(m_Wnd, c.list, CB_RESETCONTENT, 0, 0);
    for (DWORD e = 0; e < 5; ++e) {
        const CapFilterEntry& entry = c.record->entry[e];
        if (!entry.name[0])
            continue;
        char text[160];
        if (e < kCapUserFilterEntry)
            snprintf(text, sizeof(text), " %d. %.127s", int(e + 1), entry.name);
        else
            snprintf(text, sizeof(text), " U. %.127s", entry.name);
        AddItem(c.list, text, LPARAM(e));
    }
    AddItem(c.list, " User define", kItemUserDefine);
    AddItem(c.list, notUsed, kItemNotUsed);
    SelectByData(c.list, LPARAM(c.record->selected), FALSE, kChoiceListSearch);
}

void CCfgChoicePage::OnChoiceSelected(int i) {
    Choice c = ChoiceAt(i);
    LPARAM data = SelectedData(c.list);
    if (data < 0)
        return;
    if (data == kItemUserDefine) {
        const GUID& category = c.userCategory ? *c.userCategory : c.record->entry[kCapUserFilterEntry].category;
        CapFilterEntry chosen = {};
        if (!m_Host->ChooseFilter(m_Inst, m_Wnd, category, &chosen)) {
            SelectByData(c.list, LPARAM(c.record->selected), FALSE, kChoiceListSearch);
            return;
        }
        c.record->entry[kCapUserFilterEntry] = chosen;
        c.record->selected = kCapUserFilterEntry;
        char text[160];
        snprintf(text, sizeof(text), " U. %.127s", chosen.name);
        int count = int(SendDlgItemMessageA(m_Wnd, c.list, CB_GETCOUNT, 0, 0));
        int user = -1, define = -1;
        for (int k = 0; k < count; ++k) {
            LPARAM d = SendDlgItemMessageA(m_Wnd, c.list, CB_GETITEMDATA, k, 0);
            if (d == LPARAM(kCapUserFilterEntry) && user < 0)
                user = k;
            if (d == kItemUserDefine && define < 0)
                define = k;
        }
        if (user >= 0)
            SendDlgItemMessageA(m_Wnd, c.list, CB_DELETESTRING, user, 0);
        else
            user = define;
        int at = int(SendDlgItemMessageA(m_Wnd, c.list, CB_INSERTSTRING, user, reinterpret_cast<LPARAM>(text)));
        SendDlgItemMessageA(m_Wnd, c.list, CB_SETITEMDATA, at, LPARAM(kCapUserFilterEntry));
        SendDlgItemMessageA(m_Wnd, c.list, CB_SETCURSEL, at, 0);
    } else {
        c.record->selected = DWORD(data);
    }
    ApplyChoice(i);
}

void CCfgChoicePage::OnConfig(int i) {
    CfgProbeSlot& slot = m_Slots[i];
    if (slot.OpenCount() != 0 || !m_Host->Api())
        return;
    if (m_Host->Api()->ProbeFilter(m_Wnd, int(ChoiceAt(i).id), nullptr, &slot.record))
        ++slot.OpenCount();
}

BOOL CCfgChoicePage::ChoiceCommand(int id, int code, HWND control) {
    for (int i = 0; i < ChoiceCount(); ++i) {
        Choice c = ChoiceAt(i);
        if (id == c.list && code == CBN_SELCHANGE) {
            PostSelection(id, control);
            return TRUE;
        }
        if (id == c.list && code == kCfgSelectionPosted) {
            OnChoiceSelected(i);
            return TRUE;
        }
        if (id == c.config && code == BN_CLICKED) {
            OnConfig(i);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CCfgChoicePage::PreTranslateMessage(MSG* msg) {
    for (int i = 0; i < ChoiceCount(); ++i) {
        CfgProbeSlot& slot = m_Slots[i];
        HWND window = slot.Window();
        if (slot.OpenCount() == 0 || !window)
            continue;
        if (SendMessageA(window, 1141, 0, reinterpret_cast<LPARAM>(msg)))
            return TRUE;
        if (SendMessageA(window, 1142, 0, 0) == 0) {
            DestroyWindow(window);
            slot.record.word[2] = 0;
            m_Host->Api()->ReleaseProbedFilter(&slot.record);
            --slot.OpenCount();
            OnProbeClosed(i);
        }
    }
    return FALSE;
}

// ---- applying one choice ----------------------------------------------------------------------

void ApplyDecoderChoice(CSettingsHost* host, DWORD id) {
    CCapApi* api = host->Api();
    CCfgDecoder30* decoder = host->Decoder();
    const CapFilterChoice* record = decoder->Choice(id);
    if (!api || !record)
        return;
    if (!api->IsFilterChoiceActive(int(id))) {
        api->SetFilterChoiceAsync(int(id), record);
        return;
    }
    if (!host->BeginMode())
        return;
    api->StopGraphAsync();
    if (id == 7 || id == 8) {
        // A different audio decoder changes the graph's shape: it is built again.
        api->DestroyGraphAsync();
        api->SetFilterChoiceAsync(int(id), record);
        api->BuildGraphAsync();
    } else {
        api->SetFilterChoiceAsync(int(id), record);
        if (id == 1)
            api->SetDecoderOptionAsync(int(decoder->m_HwDxva), 0);
        api->ReloadDecoderAsync(int(id));
    }
    api->RunGraphAsync();
    host->EndMode();
}

void ApplyRendererChoice(CSettingsHost* host, DWORD id) {
    CCapApi* api = host->Api();
    CCfgRenderer30* renderer = host->Renderer();
    if (!api || !host->BeginMode())
        return;
    api->StopGraphAsync();
    if (id == CapChoiceVideoRenderer) {
        api->SetRendererChoiceAsync(int(id), &renderer->m_RenerVideo);
        api->BuildVideoRendererAsync();
    } else if (id == CapChoiceAudioRenderer) {
        api->SetRendererChoiceAsync(int(id), &renderer->m_RenerAudio);
        api->BuildAudioRendererAsync();
    } else {
        api->SetFilterChoiceAsync(int(id), &renderer->m_VolumeAudio);
        api->RebuildCaptureGraphAsync();
    }
    api->RunGraphAsync();
    host->EndMode();
}

void ApplyEncoderRole(CSettingsHost* host, int role) {
    CCapApi* api = host->Api();
    CCfgEncoder30* encoder = host->Encoder();
    if (!api || !host->BeginMode())
        return;
    for (const CfgEncoderKey& key : kEncoderKeys)
        api->SetFilterChoiceAsync(int(key.choiceId[role]), encoder->Choice(key.choiceId[role]));
    host->EndMode();
}

// ---- rates -------------------------------------------------------------------------------------

void FormatRate(DWORD rate_x100, char* text, int size) {
    if (rate_x100 % 100 == 0)
        snprintf(text, size, "%d", int(rate_x100 / 100));
    else
        snprintf(text, size, "%d.%02d", int(rate_x100 / 100), int(rate_x100 % 100));
}

DWORD ParseRate(const char* text) {
    DWORD whole = 0, hundredths = 0;
    const char* p = text;
    while (*p == ' ')
        ++p;
    for (; *p >= '0' && *p <= '9' && whole < 100000; ++p)
        whole = whole * 10 + DWORD(*p - '0');
    if (*p == '.') {
        ++p;
        // The digits after the point are tenths and hundredths: "59.9" is 59.90.
        if (*p >= '0' && *p <= '9')
            hundredths += 10 * DWORD(*p++ - '0');
        if (*p >= '0' && *p <= '9')
            hundredths += DWORD(*p - '0');
    }
    return whole * 100 + hundredths;
}

// The channel scan dialog and its report.
#include "ScanDlg.h"

#include "AppBase.h"
#include "CaptureFrame.h"
#include "ChManager.h"
#include "CfgRecords.h"

#include <CCapApi.h>

#include <stdio.h>
#include <string.h>

namespace {

const char kSeparator[] = "   ===============================================\r\n";

DWORD* ScanKey(CCfgChManager* cfg, int band) {
    DWORD* keys[kBandCount] = {&cfg->m_DTVCableScan, &cfg->m_ATVCableScan, &cfg->m_DTVAirScan, &cfg->m_ATVAirScan};
    return keys[band];
}

}  // namespace

CScanChDlg::~CScanChDlg() { Destroy(); }

void CScanChDlg::ReportFileName(char* out, const char* dataFolder) {
    wsprintfA(out, "%s\\ChList\\ScanLog.txt", dataFolder);
}

BOOL CScanChDlg::OnInitDialog() {
    m_ScanMsg = RegisterWindowMessageA("QV_ChScanMsg");
    CChChildDlg::OnInitDialog();
    if (!CAppBase::IsKoreanUi()) {
        SetWindowTextA(m_Dlg, "Scan CH");
        SetDlgItemTextA(m_Dlg, kScanKeepOrder, "Keeping the order of previous CH list");
        SetDlgItemTextA(m_Dlg, kScanStart, "Start");
        SetDlgItemTextA(m_Dlg, kScanNext, "Next");
        SetDlgItemTextA(m_Dlg, kScanRecover, "Recover");
        SetDlgItemTextA(m_Dlg, IDOK, "OK");
    }
    Enable(kScanNext, FALSE);
    Enable(kScanRecover, FALSE);
    m_KeepOrder = TRUE;
    m_Counter = 0;
    m_ScannedBand = -1;
    m_Scanning = FALSE;
    m_HoldsGate = FALSE;
    CheckDlgButton(m_Dlg, kScanKeepOrder, BST_CHECKED);
    CCfgChManager* cfg = m_Manager->Cfg();
    for (int band = 0; band < kBandCount; ++band) {
        CheckDlgButton(m_Dlg, kScanBandCheck + band, *ScanKey(cfg, band) ? BST_CHECKED : BST_UNCHECKED);
        SendDlgItemMessageA(m_Dlg, kScanRangeEdit + 2 * band, EM_LIMITTEXT, 3, 0);
        SendDlgItemMessageA(m_Dlg, kScanRangeEdit + 2 * band + 1, EM_LIMITTEXT, 3, 0);
    }
    DWORD range[8];
    memcpy(range, cfg->m_ChMinMax, sizeof(range));
    for (int k = 0; k < 8; ++k)
        SetDlgItemInt(m_Dlg, kScanRangeEdit + k, range[k], FALSE);
    CheckDlgButton(m_Dlg, kScanReport, BST_UNCHECKED);
    SetReport(FALSE);
    return TRUE;
}

void CScanChDlg::OnDestroyed() {
    CCaptureFrame* frame = m_Manager ? m_Manager->Frame() : nullptr;
    if (m_Scanning) {
        m_Counter = 4;
        if (frame)
            StopScanOfClosedDialog(frame->Api());
    }
    if (m_HoldsGate && frame)
        frame->EndOperation(kBusyScan);
    m_HoldsGate = FALSE;
    m_Scanning = FALSE;
    m_Manager->FreeScanBackup();
    SetReport(FALSE);
}

void CScanChDlg::SetReport(BOOL on) {
    if (m_Report != INVALID_HANDLE_VALUE) {
        CloseHandle(m_Report);
        m_Report = INVALID_HANDLE_VALUE;
    }
    if (!on)
        return;
    char folder[MAX_PATH + 16], path[MAX_PATH + 32];
    wsprintfA(folder, "%s\\ChList", m_Manager->DataFolder());
    CreateDirectoryA(folder, nullptr);
    ReportFileName(path, m_Manager->DataFolder());
    m_Report = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CScanChDlg::Write(const char* text) {
    if (m_Report == INVALID_HANDLE_VALUE || !text || !text[0])
        return;
    SetFilePointer(m_Report, 0, nullptr, FILE_END);
    DWORD done = 0;
    WriteFile(m_Report, text, DWORD(lstrlenA(text)), &done, nullptr);
}

void CScanChDlg::OnStart() {
    CCaptureFrame* frame = m_Manager->Frame();
    if (!frame->BeginOperation(kBusyScan))
        return;
    frame->EndOperation(kBusyScan);
    Enable(kScanStart, FALSE);
    Enable(IDOK, FALSE);
    Enable(kScanRecover, FALSE);
    m_Manager->TakeScanBackup();
    SendDlgItemMessageA(m_Dlg, kScanProgress, LB_RESETCONTENT, 0, 0);
    m_Lines = 0;
    m_Counter = 0;
    m_Scanning = TRUE;
    if (!StartNextBand())
        Finish();
}

BOOL CScanChDlg::StartNextBand() {
    CCfgChManager* cfg = m_Manager->Cfg();
    int band = m_Counter;
    while (band < kBandCount && !*ScanKey(cfg, band))
        ++band;
    if (band >= kBandCount)
        return FALSE;
    m_Counter = band;
    Enable(kScanNext, FALSE);
    m_Manager->ClearBand(band);
    m_Manager->MakeBandCurrent(band);
    m_Manager->ShowBand(band);
    m_ScannedBand = band;
    Enable(kScanNext, TRUE);
    CCaptureFrame* frame = m_Manager->Frame();
    if (!frame->BeginOperation(kBusyScan)) {
        // The band was emptied for a scan that cannot run: it gets its list back, and the
        // dialog leaves its scanning state so that the other bands can be recovered too.
        m_Manager->RecoverBand(band);
        m_Manager->ShowBand(band);
        return FALSE;
    }
    m_HoldsGate = TRUE;
    const DWORD* range = &cfg->m_ChMinMax[2 * band];
    frame->Api()->StartChannelScanAsync(m_Dlg, m_ScanMsg, (band & 2) ? 1 : 0, int(range[0]), int(range[1]));
    return TRUE;
}

void CScanChDlg::Finish() {
    m_Scanning = FALSE;
    Enable(kScanStart, TRUE);
    Enable(IDOK, TRUE);
    Enable(kScanRecover, TRUE);
    Enable(kScanNext, FALSE);
}

void CScanChDlg::OnOk() {
    m_Manager->FreeScanBackup();
    if (m_ScannedBand >= 0)
        m_Manager->TuneChannel(m_ScannedBand, -1, FALSE);
    SetReport(FALSE);
    Destroy();
}

void CScanChDlg::ReportFound(const CapChannelInfo& ch) {
    char number[24], line[256];
    CChManagerDlg::FormatChannelNumber(ch.major, ch.minor, number);
    snprintf(line, sizeof(line), "    Ch( %s ) \"%s\" Program(0x%x) Scrambled(%d)\r\n", number, ch.name,
             unsigned(ch.programNumber), int(ch.scrambled));
    Write(line);
    if (m_ScannedBand & 1)
        return;
    snprintf(line, sizeof(line), "       PCR : PID(0x%02x)\r\n", unsigned(ch.pcrPid));
    Write(line);
    struct Entries {
        const char* head;
        const CapStreamEntry* entry;
        DWORD count;
    };
    const Entries kinds[3] = {{"     Video :", &ch.video, ch.videoCount},
                              {"     Audio :", ch.audio, ch.audioCount},
                              {"   Unknown :", ch.other, ch.otherCount}};
    for (const Entries& k : kinds) {
        Write(k.head);
        for (DWORD i = 0; i < k.count; ++i) {
            snprintf(line, sizeof(line), " PID(0x%02x,0x%02x)", unsigned(k.entry[i].streamType),
                     unsigned(k.entry[i].pid));
            Write(line);
        }
        Write("\r\n");
    }
}

void CScanChDlg::OnScanMessage(DWORD kind, HGLOBAL block) {
    HWND progress = GetDlgItem(m_Dlg, kScanProgress);
    char text[sizeof(CapScanResult) + 1];
    switch (kind) {
    case CapScanAppendLine:
        TakeScanText(block, text, sizeof(text));
        Write("\r\n");
        Write(text);
        m_Lines = AddProgressLine(progress, text);
        return;
    case CapScanReplaceLine:
        TakeScanText(block, text, sizeof(text));
        Write(text);
        AppendToLastLine(progress, text);
        return;
    case CapScanFound: {
        Write("\r\n");
        Write(kSeparator);
        int band = m_ScannedBand;
        TakeScanRecords(block, [this, band](const CapChannelInfo& ch) {
            ReportFound(ch);
            // A full band takes no more channels.
            if (band < 0 || !m_Manager->AppendRecord(band, ch))
                return;
            if (m_Manager->ShownBand() == band) {
                HWND list = m_Manager->ListWindow();
                int end = list ? ListView_GetItemCount(list) - 1 : 0;
                m_Manager->InsertChannelRow(end < 0 ? 0 : end, m_Manager->Count(band) - 1, TRUE);
            }
        });
        Write(kSeparator);
        return;
    }
    case CapScanEnded:
        if (block)
            GlobalFree(block);
        if (!m_Scanning)
            return;
        Enable(kScanNext, TRUE);
        Write("\r\n\r\n");
        if (m_KeepOrder)
            m_Manager->MergeWithBackup(m_ScannedBand);
        m_Manager->ShowBand(m_ScannedBand);
        if (m_HoldsGate)
            m_Manager->Frame()->EndOperation(kBusyScan);
        m_HoldsGate = FALSE;
        if (m_Counter < 3) {
            ++m_Counter;
            if (StartNextBand())
                return;
        }
        Finish();
        return;
    default:
        if (block)
            GlobalFree(block);
    }
}

INT_PTR CScanChDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == m_ScanMsg && m_ScanMsg) {
        OnScanMessage(DWORD(wParam), reinterpret_cast<HGLOBAL>(lParam));
        return TRUE;
    }
    if (msg == WM_CLOSE) {
        Destroy();
        return TRUE;
    }
    if (msg != WM_COMMAND)
        return FALSE;
    int id = LOWORD(wParam), code = HIWORD(wParam);
    CCfgChManager* cfg = m_Manager->Cfg();
    if (id >= kScanRangeEdit && id < kScanRangeEdit + 8) {
        if (code == EN_CHANGE) {
            char text[16] = "";
            GetDlgItemTextA(m_Dlg, id, text, sizeof(text));
            int value = 0;
            CAppBase::ParseDecimal(text, &value);
            cfg->m_ChMinMax[id - kScanRangeEdit] = DWORD(value);
        }
        return TRUE;
    }
    if (code != BN_CLICKED)
        return FALSE;
    if (id >= kScanBandCheck && id < kScanBandCheck + kBandCount) {
        *ScanKey(cfg, id - kScanBandCheck) = IsDlgButtonChecked(m_Dlg, id) == BST_CHECKED ? 1 : 0;
        return TRUE;
    }
    if (id >= kScanResetRange && id < kScanResetRange + kBandCount) {
        int band = id - kScanResetRange;
        DWORD last = (band & 2) ? 69 : 135;
        SetDlgItemInt(m_Dlg, kScanRangeEdit + 2 * band, 2, FALSE);
        SetDlgItemInt(m_Dlg, kScanRangeEdit + 2 * band + 1, last, FALSE);
        cfg->m_ChMinMax[2 * band] = 2;
        cfg->m_ChMinMax[2 * band + 1] = last;
        return TRUE;
    }
    switch (id) {
    case kScanKeepOrder: m_KeepOrder = IsDlgButtonChecked(m_Dlg, id) == BST_CHECKED; return TRUE;
    case kScanReport: SetReport(IsDlgButtonChecked(m_Dlg, id) == BST_CHECKED); return TRUE;
    case kScanStart: OnStart(); return TRUE;
    case kScanNext:
        if (m_Scanning)
            m_Manager->Frame()->Api()->StopChannelScan();
        return TRUE;
    case kScanRecover:
        m_Manager->RecoverScanBackup();
        m_Manager->ShowBand(m_Manager->ShownBand());
        return TRUE;
    case IDOK: OnOk(); return TRUE;
    case IDCANCEL: Destroy(); return TRUE;
    }
    return FALSE;
}

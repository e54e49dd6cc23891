// The channel scan dialog: scans the ticked bands one after another through the capture API,
// rebuilds each band's list from what it finds (keeping the previous order and attributes when
// asked), gives the previous lists back ("Recover") and writes the scan report "ScanLog.txt".
#pragma once

#include "ChannelDlg.h"

// Control ids of the scan dialog.
enum ScanDlgId : int {
    kScanBandCheck = 1039,   // 1039 to 1042, band by band
    kScanRangeEdit = 1181,   // 1181 to 1188: first and last RF channel, band by band
    kScanResetRange = 1198,  // 1198 to 1201
    kScanProgress = 1046,
    kScanKeepOrder = 1158,
    kScanReport = 1193,
    kScanStart = 1044,
    kScanNext = 1047,
    kScanRecover = 1045,
};

class CScanChDlg : public CChChildDlg {
public:
    CScanChDlg() : CChChildDlg(261, 234) {}
    ~CScanChDlg() override;
    BOOL OnInitDialog() override;

    BOOL IsScanning() const { return m_Scanning; }
    int ScannedBand() const { return m_ScannedBand; }
    UINT ScanMessage() const { return m_ScanMsg; }
    BOOL IsReportOpen() const { return m_Report != INVALID_HANDLE_VALUE; }
    static void ReportFileName(char* out, const char* dataFolder);

protected:
    INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroyed() override;

private:
    void OnStart();
    BOOL StartNextBand();
    void Finish();
    void OnOk();
    void OnScanMessage(DWORD kind, HGLOBAL block);
    void ReportFound(const CapChannelInfo& ch);
    void Write(const char* text);
    void SetReport(BOOL on);
    void Enable(int id, BOOL on) { EnableWindow(GetDlgItem(m_Dlg, id), on); }

    UINT m_ScanMsg = 0;
    int m_Counter = 0;
    int m_ScannedBand = -1;
    BOOL m_Scanning = FALSE;
    BOOL m_HoldsGate = FALSE;
    int m_Lines = 0;
    BOOL m_KeepOrder = TRUE;
    HANDLE m_Report = INVALID_HANDLE_VALUE;
};

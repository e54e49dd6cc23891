// CHwMonitorDlg: the modeless hardware monitor (template 267). Once a second it shows what the
// driver reports of the card: the bus type, the link speed with the largest video mode the link
// carries, and the status texts of the input receiver and the HDMI splitter.
#pragma once

#include "AppBase.h"

class CCaptureFrame;

const int kHwMonitorTemplate = 267;
const UINT kHwMonitorTimer = 4096;
const UINT kHwMonitorPeriodMs = 1000;

// The monitor's value fields.
enum HwMonitorField : int {
    kHwBusSpeed = 1253,
    kHwBusType = 1254,
    kHwReceiverVideo = 1257,
    kHwReceiverStatus = 1258,
    kHwReceiverInput = 1261,
    kHwSplitterStatus = 1264,
    kHwSplitterOut = 1266,
    kHwSplitterIn = 1268,
};

// The bus-speed text of a link word (bits 16-19 speed code, 20-25 lanes, 4-9 largest width
// code); false when the word names no known rate or width, which leaves the field as it was.
bool FormatBusSpeed(DWORD word, char* text, int size);

class CHwMonitorDlg : public CAppBase {
public:
    CHwMonitorDlg() {}
    ~CHwMonitorDlg() override;

    // Creates the dialog unless it is open.
    void Show(HINSTANCE module, HWND owner, UINT closeMessage, CCaptureFrame* frame);
    void Destroy();
    HWND Window() const { return m_Dlg; }
    // One refresh of the fields, as the timer does.
    void Refresh();

private:
    static INT_PTR CALLBACK DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnInit(HWND dlg);
    void ShowText(int field, int subQuery, int index, const char* format);

    HWND m_Dlg = nullptr;
    HWND m_Owner = nullptr;
    UINT m_CloseMsg = 0;
    int m_Template = kHwMonitorTemplate;
    HINSTANCE m_Module = nullptr;
    CCaptureFrame* m_Frame = nullptr;
};

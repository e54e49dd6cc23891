// The hardware monitor dialog.
#include "HwMonitorDlg.h"

#include "CaptureFrame.h"

#include <CCapApi.h>

#include <stdio.h>
#include <string.h>

namespace {

CHwMonitorDlg* g_creating = nullptr;  // the object whose dialog is being created

const int kAnswerBytes = 80;
const int kAnswerText = 40;  // the answer's text follows its ten result words

}  // namespace

bool FormatBusSpeed(DWORD word, char* text, int size) {
    DWORD speed = (word >> 16) & 0xF, lanes = (word >> 20) & 0x3F, width = (word >> 4) & 0x3F;
    // Transfer rate per lane in tenths of GT/s, by link speed code; other codes name no rate.
    static const DWORD kRate[] = {0, 25, 50, 80};
    if (speed == 0 || speed >= sizeof(kRate) / sizeof(kRate[0]))
        return false;
    DWORD d = lanes * kRate[speed] * 10 / 16;  // tenths of Gbit/s
    if (width == 2)
        snprintf(text, size, "%d.%d Gbps, 1920 x 1080p %d Hz (Max)", int(d / 10), int(d % 10), d < 20 ? 30 : 60);
    else if (width == 4)
        snprintf(text, size, "%d.%d Gbps, 3840 x 2160p %d Hz (Max)", int(d / 10), int(d % 10), d < 100 ? 30 : 60);
    else
        return false;
    return true;
}

CHwMonitorDlg::~CHwMonitorDlg() { Destroy(); }

void CHwMonitorDlg::Destroy() {
    if (m_Dlg && IsWindow(m_Dlg))
        DestroyWindow(m_Dlg);
    m_Dlg = nullptr;
}

void CHwMonitorDlg::Show(HINSTANCE module, HWND owner, UINT closeMessage, CCaptureFrame* frame) {
    m_Module = module;
    m_Owner = owner;
    m_CloseMsg = closeMessage;
    m_Frame = frame;
    if (m_Dlg)
        return;
    g_creating = this;
    CreateDialogParamA(module, MAKEINTRESOURCEA(m_Template), owner, DlgProc, 0);
    g_creating = nullptr;
}

void CHwMonitorDlg::OnInit(HWND dlg) {
    m_Dlg = dlg;
    POINT p;
    GetCursorPos(&p);
    RECT r;
    GetWindowRect(dlg, &r);
    SetWindowPos(dlg, nullptr, p.x - (r.right - r.left) / 2, p.y - 10, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
    SetTimer(dlg, kHwMonitorTimer, kHwMonitorPeriodMs, nullptr);
}

void CHwMonitorDlg::ShowText(int field, int subQuery, int index, const char* format) {
    char answer[kAnswerBytes] = {};
    if (!m_Frame->Api()->GetHwStatus(answer, subQuery, index))
        return;
    char text[kAnswerText + 1];
    memcpy(text, answer + kAnswerText, kAnswerText);
    text[kAnswerText] = 0;
    char shown[96];
    snprintf(shown, sizeof(shown), format, text);
    SetDlgItemTextA(m_Dlg, field, shown);
}

void CHwMonitorDlg::Refresh() {
    if (!m_Dlg || !m_Frame || !m_Frame->Api())
        return;
    CCapApi* api = m_Frame->Api();
    ShowText(kHwBusType, 1, 0, "%s");
    char answer[kAnswerBytes] = {};
    if (api->GetHwStatus(answer, 2, 0)) {
        DWORD word;
        memcpy(&word, answer, sizeof(word));
        char text[64];
        if (FormatBusSpeed(word, text, sizeof(text)))
            SetDlgItemTextA(m_Dlg, kHwBusSpeed, text);
    }
    DWORD input = m_Frame->Driver() ? m_Frame->Driver()->m_DrvParam.videoInput : 0;
    if (input == 3)
        ShowText(kHwReceiverInput, 3, 2, "   I2C_MC_%s");
    else if (input == 4 || input == 5)
        ShowText(kHwReceiverInput, 3, 1, "   I2C_MH_%s");
    ShowText(kHwReceiverStatus, 3, 5, "   I2C_MS_%s");
    ShowText(kHwReceiverVideo, 4, 1, "   %s");
    ShowText(kHwSplitterStatus, 5, 1, "   %s");
    ShowText(kHwSplitterOut, 5, 4, "   %s");
    ShowText(kHwSplitterIn, 5, 5, "   %s");
}

INT_PTR CALLBACK CHwMonitorDlg::DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CHwMonitorDlg*>(GetWindowLongA(dlg, DWL_USER));
    switch (msg) {
    case WM_INITDIALOG:
        self = g_creating;
        SetWindowLongA(dlg, DWL_USER, LONG(reinterpret_cast<UINT_PTR>(self)));
        if (self)
            self->OnInit(dlg);
        return TRUE;
    case WM_TIMER:
        if (self && wParam == kHwMonitorTimer)
            self->Refresh();
        return TRUE;
    case WM_COMMAND:
        if (self && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            PostMessageA(self->m_Owner, self->m_CloseMsg, 0, LOWORD(wParam) == IDOK ? 0 : 1);
            return TRUE;
        }
        break;
    case WM_DESTROY:
        KillTimer(dlg, kHwMonitorTimer);
        if (self && self->m_Dlg == dlg)
            self->m_Dlg = nullptr;
        break;
    }
    return FALSE;
}

// The settings sheet, and the main window object's operations that open, close and feed it.
#include "SettingsSheet.h"

#include <CaptureFrame.h>
#include <Tavrin.h>

#include <stdio.h>

namespace {
const int kPages = 7;
const int kSheetOffsetDefault = 20;
}  // namespace

CSettingsSheet::CSettingsSheet(CCaptureFrame* frame) : m_OwnHost(frame), m_Host(&m_OwnHost) {}

CSettingsSheet::~CSettingsSheet() {
    if (m_Sheet && IsWindow(m_Sheet))
        DestroyWindow(m_Sheet);
    if (m_Owner && IsWindow(m_Owner))
        DestroyWindow(m_Owner);
}

BOOL CSettingsSheet::Open(HINSTANCE module, HWND frameWindow, UINT notifyMessage, RECT* offset, DWORD startPage,
                          const char* configText) {
    if (m_Sheet)
        return TRUE;
    if (offset->left == offset->right) {
        offset->left = kSheetOffsetDefault;
        offset->top = kSheetOffsetDefault;
    }
    POINT origin = {0, 0};
    ClientToScreen(frameWindow, &origin);
    m_Owner = CreateWindowExA(0, "STATIC", "", WS_POPUP, origin.x + offset->left, origin.y + offset->top, 20, 20,
                              nullptr, nullptr, module, nullptr);
    PROPSHEETPAGEA pages[kPages];
    CCfgPage* order[kPages] = {&m_Driver, &m_ExtDevice, &m_Main, &m_Recorder, &m_Encoder, &m_Decoder, &m_Renderer};
    for (int i = 0; i < kPages; ++i)
        order[i]->InitPage(module, frameWindow, m_Host, &pages[i], notifyMessage, i);
    char product[64] = "", caption[160];
    GetProductName(product);
    snprintf(caption, sizeof(caption), "%s ( %s ) - %s ", configText, "Version 3.2", product);
    PROPSHEETHEADERA header = {};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_MODELESS | PSH_USEPAGELANG | PSH_NOCONTEXTHELP;
    header.hwndParent = m_Owner;
    header.hInstance = module;
    header.pszCaption = caption;
    header.nPages = kPages;
    header.nStartPage = startPage < DWORD(kPages) ? startPage : 0;
    header.ppsp = pages;
    m_Sheet = reinterpret_cast<HWND>(PropertySheetA(&header));
    if (!m_Sheet || m_Sheet == reinterpret_cast<HWND>(-1)) {
        m_Sheet = nullptr;
        DestroyWindow(m_Owner);
        m_Owner = nullptr;
        return FALSE;
    }
    return TRUE;
}

void CSettingsSheet::Close(HWND frameWindow, RECT* offset) {
    if (m_Sheet && IsWindow(m_Sheet)) {
        RECT r;
        GetWindowRect(m_Sheet, &r);
        POINT origin = {0, 0};
        ClientToScreen(frameWindow, &origin);
        *offset = RECT{r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y};
        DestroyWindow(m_Sheet);
    }
    if (m_Owner && IsWindow(m_Owner))
        DestroyWindow(m_Owner);
    m_Sheet = m_Owner = nullptr;
}

BOOL CSettingsSheet::PreTranslateMessage(MSG* msg, BOOL* closed) {
    *closed = FALSE;
    if (!m_Sheet)
        return FALSE;
    if (m_Decoder.PreTranslateMessage(msg) || m_Encoder.PreTranslateMessage(msg) || m_Renderer.PreTranslateMessage(msg))
        return TRUE;
    BOOL consumed = SendMessageA(m_Sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(msg)) != 0;
    if (!SendMessageA(m_Sheet, PSM_GETCURRENTPAGEHWND, 0, 0))
        *closed = TRUE;
    return consumed;
}

// ---- the main window object's side -------------------------------------------------------------

void CCaptureFrame::ToggleSettingsSheet() {
    if (!m_Settings || !m_Main)
        return;
    if (m_Settings->IsOpen()) {
        m_Settings->Close(m_FrameWnd, &m_Main->m_ConfigWinPos);
        OnToolWindowClosed();
        return;
    }
    if (m_Settings->Open(m_Module, m_FrameWnd, m_CfgNotifyMsg, &m_Main->m_ConfigWinPos, m_Main->m_MainStatus,
                         Text(kTxtConfig))) {
        ++m_ToolWindows;
        ++m_CursorHide;
    }
}

BOOL CCaptureFrame::PreTranslateSettings(MSG* msg) {
    if (!m_Settings || !m_Settings->IsOpen())
        return FALSE;
    BOOL closed = FALSE;
    BOOL consumed = m_Settings->PreTranslateMessage(msg, &closed);
    if (closed) {
        m_Settings->Close(m_FrameWnd, &m_Main->m_ConfigWinPos);
        OnToolWindowClosed();
    }
    return consumed;
}

void CCaptureFrame::OnToolWindowClosed() {
    if (m_CursorHide > 0)
        --m_CursorHide;
    if (m_ToolWindows > 0)
        --m_ToolWindows;
}

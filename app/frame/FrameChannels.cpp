// The main window's side of the channel manager: its window as a tool window, and the channel
// display.
#include "CaptureFrame.h"

#include "ChManager.h"

void CCaptureFrame::ShowChannelManager() {
    if (!m_ChManager)
        return;
    if (m_ChManager->Window()) {
        PostMessageA(m_FrameWnd, m_ChManCloseMsg, 0, 0);
        return;
    }
    POINT at = ToolWindowPlace(m_Main->m_ChManWinPos);
    m_ChManager->Show(m_Module, m_FrameWnd, m_ChManCloseMsg, at.x, at.y);
    if (m_ChManager->Window())
        ++m_ToolWindows;
}

void CCaptureFrame::CloseChannelManager() {
    if (!m_ChManager || !m_ChManager->Window())
        return;
    HWND outer = OuterWindow();
    if (!outer || !IsIconic(outer))
        StoreToolOffset(m_ChManager->Window(), &m_Main->m_ChManWinPos);
    m_ChManager->Destroy();
}

void CCaptureFrame::ShowChannelOsd(int, int, BOOL) {}

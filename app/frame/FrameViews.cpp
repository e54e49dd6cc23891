// The main window's video views: their slots, the cursor and tool-window holds of their menu,
// and the entry points their messages reach.
#include "CaptureFrame.h"

#include "PreviewWnd.h"
#include "VideoView.h"

#include "ChManager.h"
#include <initializer_list>

HWND CCaptureFrame::VideoWindow() const {
    CImageView* view = CurrentView();
    return view ? view->Window() : nullptr;
}

int CCaptureFrame::CreateView() {
    int index = 0;
    while (index < CImageView::kSlots && m_Views[index])
        ++index;
    if (index == CImageView::kSlots)
        return -1;
    auto* view = new CImageView(m_Module, m_FrameWnd, index, kViewCloseMsg);
    if (!view->Window()) {
        delete view;
        return -1;
    }
    view->SetVideoOwner(1, this);
    m_Views[index] = view;
    m_CurrentView = index;
    BringWindowToTop(view->Window());
    return index;
}

void CCaptureFrame::DestroyView(int index) {
    if (index < 0 || index >= CImageView::kSlots || !m_Views[index])
        return;
    delete m_Views[index];
    m_Views[index] = nullptr;
    if (m_CurrentView == index) {
        m_CurrentView = -1;
        for (int i = 0; i < CImageView::kSlots && m_CurrentView < 0; ++i)
            if (m_Views[i])
                m_CurrentView = i;
    }
}

void CCaptureFrame::PlaceOsd() {
    HWND view = VideoWindow();
    if (!view)
        return;
    RECT r;
    GetClientRect(view, &r);
    m_Osd.Place(0, 0, r.right, r.bottom);
}

void CCaptureFrame::ShowOsdBox(const RECT& grid, const char* text, DWORD ms, DWORD alpha, COLORREF textColour,
                               COLORREF outline, COLORREF back) {
    OsdItem item = {};
    item.style = kOsdFilled;
    item.left = grid.left;
    item.top = grid.top;
    item.right = grid.right;
    item.bottom = grid.bottom;
    item.alpha = alpha;
    item.textColour = textColour;
    item.outlineColour = outline;
    item.backColour = back;
    item.format = DT_LEFT;
    item.font.lfWeight = 600;
    item.font.lfCharSet = DEFAULT_CHARSET;
    item.font.lfQuality = PROOF_QUALITY;
    lstrcpynA(item.font.lfFaceName, "\xB1\xBC\xB8\xB2", LF_FACESIZE);  // 굴림
    lstrcpynA(item.text, text ? text : "", sizeof(item.text));
    m_Osd.Show(item, ms);
}

void CCaptureFrame::FollowChannelInPreview() {
    CapChannelInfo channel;
    if (m_Preview && m_ChManager && m_ChManager->GetCurrentChannelInfo(&channel))
        m_Preview->OpenDigitalChannel(channel);
}

void CCaptureFrame::MirrorDecodersToPreview() {
    if (!m_Preview || !m_Decoder)
        return;
    for (DWORD id : {1u, 2u, 3u, 5u, 6u, 7u, 8u})
        m_Preview->SetFilterChoice(int(id), m_Decoder->Choice(id));
}

void CCaptureFrame::ShowCursorAgain() {
    if (m_CursorHide > 0) {
        while (ShowCursor(TRUE) < 0) {
        }
        m_CursorHide = 0;
    }
}

void CCaptureFrame::CountToolWindow(int release) {
    if (!release)
        ++m_ToolWindows;
    else if (m_ToolWindows > 0)
        --m_ToolWindows;
}

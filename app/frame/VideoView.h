// CImageView: the child window in which the capture API renders the main window's video. It
// tells the API its size, repaints the video on demand, passes mouse activity and double clicks
// to the main window and shows the context menu, rebuilt from the current state each time.
#pragma once

#include "AppBase.h"

class CCaptureFrame;

class CImageView : public CAppBase {
public:
    static const int kSlots = 8;  // views a main window keeps

    CImageView(HINSTANCE module, HWND parent, int index, UINT closeMessage);
    ~CImageView() override;

    void SetVideoOwner(DWORD flag, CCaptureFrame* frame);
    HWND Window() const { return m_Wnd; }
    int Index() const { return m_Index; }
    // The context menu's popup.
    HMENU Popup() const { return m_Menu ? GetSubMenu(m_Menu, 0) : nullptr; }
    // Brings the popup's entries, checks and dynamic submenus up to the current state.
    void PrepareMenu();

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void OnSize(int width, int height);
    void OnPaint(HWND hwnd);
    void OnDoubleClick();
    void OpenMenu(POINT client);
    void RemoveMissingSources(HMENU popup);
    void CheckGroups(HMENU popup);
    void RebuildChoices(HMENU popup);
    DWORD AudioLanguageChoice() const;
    void NameMagnifier(HMENU popup);

    HWND m_Parent;
    UINT m_CloseMsg;
    int m_Index;
    HWND m_Wnd = nullptr;
    char m_ClassName[32];
    DWORD m_Video = 0;
    CCaptureFrame* m_Frame = nullptr;
    SIZE m_CreatedSize;
    HMENU m_Menu = nullptr;
};

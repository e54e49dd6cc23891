#pragma once
// Scroll bars of windows with WS_HSCROLL/WS_VSCROLL, drawn and driven from the non-client code.
#include <windows.h>

namespace wpuser {

// Draws the window's standard scroll bars into its window DC (window coordinates).
void paint_window_scrollbars(HWND hwnd, HDC hdc);
// A non-client mouse message over a window scroll bar (HTHSCROLL/HTVSCROLL); true when handled.
bool scrollbar_nc_mouse(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace wpuser

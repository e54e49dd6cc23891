#pragma once
// Scroll bars of windows with WS_HSCROLL/WS_VSCROLL, drawn and driven from the non-client code.
#include <windows.h>

namespace wpuser {

// Draws the window's standard scroll bars into its window DC (window coordinates).
void paint_window_scrollbars(HWND hwnd, HDC hdc);
// A non-client mouse message over a window scroll bar (HTHSCROLL/HTVSCROLL); true when handled.
bool scrollbar_nc_mouse(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// HTVSCROLL or HTHSCROLL when a screen point is over one of the window's scroll bars, else 0.
int scrollbar_hit_test(HWND hwnd, POINT screen);
// Draws the window's scroll bars now through a window DC (controls that keep them current).
void redraw_window_scrollbars(HWND hwnd);

}  // namespace wpuser

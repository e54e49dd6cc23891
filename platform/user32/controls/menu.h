#pragma once
// Menus shared between the menu manager (menu.cpp) and the non-client area (nonclient.cpp):
// the menu bar of a top-level window is laid out, drawn and tracked by the menu manager inside
// the frame that the non-client code draws.
#include <windows.h>

namespace wpuser {

// Draws the menu bar of a window into its window DC; `bar` is the bar's rectangle in window
// coordinates. No lock held.
void draw_menu_bar(HWND hwnd, HDC hdc, const RECT& bar);
// Runs the menu bar's modal loop: opened by a click at a screen point (SC_MOUSEMENU), or from
// the keyboard (SC_KEYMENU; `key` is the mnemonic character, 0 for Alt or F10 alone).
void track_menu_bar_mouse(HWND hwnd, POINT screen);
void track_menu_bar_key(HWND hwnd, UINT key);
// The system menu of a window tracked below its icon (HTSYSMENU); commands go back as WM_SYSCOMMAND.
void track_system_menu(HWND hwnd, POINT screen);

}  // namespace wpuser

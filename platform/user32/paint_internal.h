#pragma once
// Shared between the painting, screen and dialog files of the user layer.
#include "window.h"

#include <wp/surface.h>

#include <memory>
#include <vector>

namespace wpuser {

// What a window keeps in its surface slot: the pixels of a top-level window, in shared memory
// (`fd`, -1 when only this process can see them) so other processes' screens show them too.
struct PaintState {
    std::shared_ptr<wp::Surface> pixels;
    int fd = -1;
};

// Where a DC of a window draws: the top-level surface, the DC origin and bounds in surface
// coordinates, and the visible children to leave out (DC coordinates).
struct DcTarget {
    std::shared_ptr<wp::Surface> surface;
    POINT origin{};
    RECT bounds{};
    std::vector<RECT> exclude;
};

// wm_lock held.
Window* root_of(Window* w);
std::shared_ptr<wp::Surface> root_surface(Window* root);
bool dc_target(HWND hwnd, bool whole, DcTarget* t);
// No lock held: builds the DC, clipped to `limit` (DC coordinates) when given.
HDC make_dc(HWND hwnd, const DcTarget& t, const RECT* limit);

// The screen (screen.cpp): composes the visible top-level windows into the screen surface.
// Composes an area of the screen (null: all of it) from the windows that show there.
void compose_screen(const RECT* area);
// Hands gdi32 the window surfaces and the screen's composition, once: from the first window
// surface or screen DC of the process on.
void ensure_screen_composer();
HDC screen_dc();
bool is_screen_dc(HDC hdc);

// Asks for the window and all its children to be drawn again, their backgrounds erased.
void invalidate_window_tree(HWND hwnd);
// Asks for the window's frame to be drawn again (WM_NCPAINT before its next WM_PAINT).
void invalidate_frame(HWND hwnd);
// The non-client area's part of DefWindowProc (controls/nonclient.cpp).
bool nonclient_defproc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

// The dialog manager's part of DefWindowProc (dialog.cpp).
bool dialog_defproc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

}  // namespace wpuser

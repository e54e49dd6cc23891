#include "scrollbar.h"

namespace wpuser {

void paint_window_scrollbars(HWND, HDC) {}
bool scrollbar_nc_mouse(HWND, UINT, WPARAM, LPARAM) { return false; }

}  // namespace wpuser

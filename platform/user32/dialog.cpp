// The dialog manager.
#include "paint_internal.h"

namespace wpuser {

bool dialog_defproc(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }

}  // namespace wpuser

#pragma once
// Between the combo box and its drop-down list (listbox.cpp, combobox.cpp).
#include <windows.h>

namespace wpuser {

// Sent by the drop-down list to its combo box: close the list, keeping the choice (wParam TRUE)
// or taking it back (FALSE). A message of the system's own classes, above what programs use.
constexpr UINT kComboCloseUp = WM_USER + 0x7F01;

}  // namespace wpuser

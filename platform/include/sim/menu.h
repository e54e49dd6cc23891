#pragma once
// Test hooks of the menu manager (not part of any Windows interface).
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// A menu from template bytes (MENU or MENUEX format) of a known size, read as LoadMenuA reads a
// resource: NULL with ERROR_INVALID_DATA for a template that does not fit in `size` bytes.
HMENU WINAPI WpUserLoadMenuTemplate(const void* data, DWORD size);

#ifdef __cplusplus
}
#endif

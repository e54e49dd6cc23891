#pragma once
// Simulation hooks: write what a device context, a bitmap, the screen or a window shows to a PNG file.
#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

// `object` is an HDC (its selected surface, or the window surface under it) or an HBITMAP.
// The path is a Linux path. FALSE with GetLastError on a bad handle or a file that cannot be written.
BOOL WpSaveSurfacePng(HANDLE object, const char* path);
BOOL WpSaveScreenPng(const char* path);
// What a window shows, as the window manager reports it (wp::SetWindowSurfaceProvider); fails
// with ERROR_CALL_NOT_IMPLEMENTED while no window manager has registered, and
// ERROR_INVALID_WINDOW_HANDLE for a window it does not know.
BOOL WpSaveWindowPng(HWND hwnd, const char* path);

#ifdef __cplusplus
}
#endif

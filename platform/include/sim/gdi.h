#pragma once
// Simulation hooks of the drawing layer: the virtual screen and direct pixel access for tests.
#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Resizes the virtual screen (default 1920x1080, 32 bits); its contents are cleared to black. The
// monitor layout follows: one monitor of this size, its work area above a 40-row taskbar.
BOOL WpSetScreenSize(int width, int height);
// Reads one pixel of the screen as a COLORREF, CLR_INVALID outside it.
DWORD WpGetScreenPixel(int x, int y);
// How many GDI objects are alive (stock objects not counted): a leak check for tests.
DWORD WpGdiObjectCount(void);

#ifdef __cplusplus
}
#endif

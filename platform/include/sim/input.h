#pragma once
// Simulated person at the screen: moves, clicks, types and presses keys at screen points, as
// the mouse and keyboard would. The messages are queued for the windows' threads; they run
// when those threads pump their queues.
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Moves the cursor to a screen point (WM_MOUSEMOVE to the window under it, or the capture).
BOOL WINAPI WpSimMouseMove(int x, int y);
// Presses and releases a mouse button (VK_LBUTTON, VK_RBUTTON or VK_MBUTTON) at a screen point.
BOOL WINAPI WpSimClick(int x, int y, UINT button);
// Moves the cursor to a screen point and turns the wheel by `delta` (WHEEL_DELTA, 120, a notch;
// positive away from the user): WM_MOUSEWHEEL to the foreground thread's focus window.
BOOL WINAPI WpSimWheel(int x, int y, int delta);
// Presses and releases one virtual key (with VK_SHIFT/VK_CONTROL/VK_MENU held down if asked).
BOOL WINAPI WpSimKey(UINT vk, BOOL shift, BOOL control, BOOL alt);
// Types text of printable ASCII characters as key strokes (letters, digits, space, and the
// characters of the US layout); FALSE for a character no key makes.
BOOL WINAPI WpSimType(const char* text);

#ifdef __cplusplus
}
#endif

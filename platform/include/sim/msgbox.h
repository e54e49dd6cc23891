#pragma once
// Simulation hooks of message boxes: tests find the box a MessageBoxA call shows and answer it
// through the simulated mouse and keyboard.
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// The oldest message box of this process that is open and ready for input; waits up to
// timeout_ms for one to open. NULL on time-out.
HWND WINAPI WpUserWaitMessageBox(DWORD timeout_ms);
// What an open message box says: its text, caption and MB_ flags. FALSE for a window that is
// not an open message box. Either buffer may be null.
BOOL WINAPI WpUserMessageBoxInfo(HWND box, char* text, int textSize, char* caption, int captionSize, UINT* type);

#ifdef __cplusplus
}
#endif

#pragma once
// Simulation hook: the machine's screen on the user's own desktop (not part of any Windows
// interface).
//
// The composed screen is presented in one window of the user's X11 or Wayland session (through
// SDL2), about sixty times a second, each time repainting only the parts that changed. The
// window's mouse and keyboard become the machine's input, the same input the simulated person
// of sim/input.h gives: moves, presses and releases of the three buttons, and key strokes by
// virtual key (the US layout's keys, function, navigation and keypad keys). Closing the window
// logs the user off (ExitWindowsEx with EWX_LOGOFF). A smaller window shows the screen scaled.
//
// It starts with the process when the environment variable WP_DISPLAY is "1"; without it the
// machine stays headless. The display runs in real time, whatever the clock's speed.
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opens the window and starts presenting. TRUE when it shows (or already showed); FALSE with
// ERROR_MOD_NOT_FOUND when the display library is missing, ERROR_NOT_READY when no desktop
// session could be reached (standard error says why).
BOOL WINAPI WpDisplayStart(void);
// Starts the display when WP_DISPLAY is "1" (called at process start).
void WINAPI WpDisplayStartFromEnvironment(void);
// Waits (real milliseconds) until a screen composed after the call has been presented. FALSE on
// the time-out or when no display runs.
BOOL WINAPI WpDisplayWaitPresented(DWORD timeout_ms);

typedef struct WP_DISPLAY_STATS {
    DWORD frames;          // screens composed and compared
    DWORD changed_frames;  // of them, those that differed from the one shown
    DWORD last_repainted;  // pixels sent to the window for the last changed frame
    ULONGLONG repainted;   // pixels sent to the window in all
    ULONGLONG window_id;   // the desktop's name for the window: its X11 window id (0 elsewhere)
} WP_DISPLAY_STATS;
// FALSE when no display runs.
BOOL WINAPI WpDisplayGetStats(WP_DISPLAY_STATS* stats);

#ifdef __cplusplus
}
#endif

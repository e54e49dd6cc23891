#pragma once
// Test and simulation hooks of the window manager (not part of any Windows interface).
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size of a single monitor (the default layout is one 1920 x 1080 monitor, work area 1920 x 1040),
// as WpSetScreenSize: the screen's framebuffer takes the same size.
void WINAPI WpUserSetScreenSize(int width, int height);
// A layout of several monitors, the primary first; work may be null (work areas = monitors). The
// framebuffer is resized to cover them from the origin; FALSE (nothing changed) for an empty
// monitor or a layout too large for one.
BOOL WINAPI WpUserSetMonitors(const RECT* monitors, const RECT* work, int count);
// The widest stores a large screen read streams its pixels with, in bytes (0: the widest the
// processor has), so a test reads the screen as a processor with narrower ones does.
void WINAPI WpUserLimitScreenReadStores(int bytes);
// This process's number in the machine-wide window-handle space (0 before its first window).
DWORD WINAPI WpUserProcessNumber(void);
// The socket address (a sockaddr_un) on which a process of the machine takes messages for its
// windows (processNumber 0: this process); returns its length, 0 when size is too small.
int WINAPI WpUserDesktopAddress(DWORD processNumber, void* address, int size);
// Delivers WM_POWERBROADCAST/PBT_POWERSETTINGCHANGE to every window registered for the setting.
// Returns how many windows it was sent to.
int WINAPI WpUserPowerSettingChange(const GUID* setting, const void* data, DWORD size);
// How many times MessageBeep was called, and with which type last.
int WINAPI WpUserMessageBeeps(UINT* lastType);
// What ExitWindowsEx was last asked (FALSE if never).
BOOL WINAPI WpUserLastExitWindows(UINT* flags, DWORD* reason);
// Whether a session that ends makes this process exit (TRUE, the default, as Windows ends it).
// A test that ends the session from its own process keeps the process with FALSE; the
// machine's other processes still end.
void WINAPI WpUserSetSessionEndExits(BOOL exits);
// Waits (platform milliseconds) until a session end that ExitWindowsEx started has run; *ended
// tells whether the session ended (FALSE: a window refused). FALSE on the time-out.
BOOL WINAPI WpUserWaitSessionEnd(DWORD timeout_ms, BOOL* ended);
// The last value SystemParametersInfoA set for an SPI_SETxxx action (FALSE if never set).
BOOL WINAPI WpUserSystemParameter(UINT action, UINT* value);

#ifdef __cplusplus
}
#endif

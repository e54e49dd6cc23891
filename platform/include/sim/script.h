#pragma once
// Simulation hook: a person at the machine following a script (not part of any Windows interface).
//
// When the environment variable WP_SCRIPT names a file, a thread of the process reads it at start
// and carries out its steps at their times, counted in platform milliseconds from the start of
// the process (so a faster clock runs the script faster); a time written "+<seconds>" counts from
// the end of the step before instead. One step a line, "#" starts a comment:
//
//   <seconds> shot <folder>      PNGs of the screen ("<seconds>s-screen.png") and of every
//                                visible top-level window ("<seconds>s-<title>.png") in the
//                                (Linux) folder, which is created when missing; a "+" step's
//                                are named by the time they are taken
//   <seconds> key <key>          presses and releases a key: a letter or digit, a name (RETURN,
//                                ESCAPE, SPACE, TAB, LEFT, RIGHT, UP, DOWN, F1 .. F12) or 0x..
//   <seconds> click <x> <y> [left|right|middle|double]
//                                a click (or double click) at a screen point
//   <seconds> drag <x1> <y1> <x2> <y2>
//                                the left button pressed at one point, moved in ten steps to the
//                                other and released there
//   <seconds> await <title>      waits (up to a minute) until a top-level window of the machine
//                                has this title and its thread answers a message; the
//                                steps after it keep their times, or follow at once when late
//   <seconds> awaitfile <pattern>
//                                waits (up to a minute) until a (Linux) file that matches the
//                                glob pattern is new or longer than when the step began
//   <seconds> end                logs the user off: WM_QUERYENDSESSION to the process's top-level
//                                windows, then WM_ENDSESSION (TRUE when none refused, with
//                                ENDSESSION_LOGOFF); when none refused the process exits with 0
//   <seconds> shutdown           shuts the machine down as the user would from the start menu:
//                                the machine's windows are asked and told as ExitWindowsEx asks
//                                them, and when none refused its processes end and it is off
//   <seconds> sleep              the user puts the machine to sleep (WpPowerUserSuspend); a
//   <seconds> hibernate          window may deny it
//
// A line that cannot be read is reported on standard error and skipped.
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called by every program before its main: starts the script that WP_SCRIPT names, if any, on a
// thread of its own, and marks the start from which step times count.
void WINAPI WpScriptStartFromEnvironment(void);
// Runs a script file now, on the calling thread, with step times counted from the process start.
// FALSE when the file cannot be read.
BOOL WINAPI WpScriptRun(const char* path);

#ifdef __cplusplus
}
#endif

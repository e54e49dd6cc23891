#pragma once
// Simulation hooks of the machine's power (not part of any Windows interface).
//
// SetSystemPowerState really puts the simulated machine to sleep: with SeShutdownPrivilege
// enabled it sends PBT_APMSUSPEND to the process's top-level windows, then time passes at once,
// wall clock and tick counts together, to the earliest waitable timer armed with resume (without
// one the machine sleeps until the power button is pressed), and PBT_APMRESUMEAUTOMATIC is sent
// before the call returns TRUE. Each state is logged with the local time it began, and so is
// "off" when a shut-down (ExitWindowsEx) ended the session.
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// The machine's states since the process started, one line each: "<state> YYYY-MM-DD HH:MM:SS"
// with the state "on", "sleeping", "hibernated" or "off". Returns the full length without the NUL.
DWORD WINAPI WpPowerLog(LPSTR buffer, DWORD size);
// Presses the power button: a machine that sleeps with no timer to wake it wakes.
void WINAPI WpPowerButton(void);
// The user asks the machine to sleep (or hibernate), as from the start menu: the process's
// top-level windows are asked first (PBT_APMQUERYSUSPEND); when one answers
// BROADCAST_QUERY_DENY they hear PBT_APMQUERYSUSPENDFAILED and the call fails with
// ERROR_CANCELLED. Otherwise the machine sleeps as SetSystemPowerState puts it to sleep (no
// privilege needed: the user asked) and TRUE comes once it is on again.
BOOL WINAPI WpPowerUserSuspend(BOOL hibernate);

#ifdef __cplusplus
}
#endif

#pragma once
// The machine's log of what programs asked of the system that is never carried out on the host:
// token privilege changes and shutdown requests (not part of any Windows interface). Each entry is
// one line of text, e.g. "AdjustTokenPrivileges SeShutdownPrivilege enabled" or
// "InitiateSystemShutdownEx ... refused: the host is never shut down". The entries of every
// process of a machine folder are also appended to $WP_MACHINE/syslog.txt, one per line.
#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

DWORD WINAPI WpSysLogCount(void);
// Copies entry `index` (0 = oldest); returns its length, or 0 when there is no such entry or it
// does not fit with its NUL.
DWORD WINAPI WpSysLogGet(DWORD index, LPSTR buffer, DWORD size);
void WINAPI WpSysLogClear(void);

#ifdef __cplusplus
}
#endif

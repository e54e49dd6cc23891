#pragma once
// Test hooks of the registry (not part of any Windows interface).
#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Lines of $WP_MACHINE/registry.reg the last read of the file could not use (0 for a sound file).
int WINAPI WpRegistryBadLines(void);
// Key handles this process has open (a leak check for tests).
DWORD WINAPI WpRegistryOpenKeyCount(void);

#ifdef __cplusplus
}
#endif

// Anchor of the user-mode platform library; the components add their own sources.
#include <windows.h>

extern "C" DWORD WINAPI WpPlatformVersion(void) { return 1; }

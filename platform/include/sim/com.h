#pragma once
// Test and platform hooks of the COM library (not part of any Windows interface).
#include <combaseapi.h>

#ifdef __cplusplus
extern "C" {
#endif

// Modules CoGetClassObject has loaded and not yet freed (CoFreeUnusedLibraries frees them).
DWORD WINAPI WpComLoadedModuleCount(void);
// Serves a module built into winplat under a module name ("quartz.dll"): an InprocServer32
// value naming that file (any folder, any case) is served by these functions, no file loaded.
void WINAPI WpComRegisterBuiltinModule(LPCSTR module_name, LPFNGETCLASSOBJECT get_class_object,
                                       LPFNCANUNLOADNOW can_unload_now);
// The host file an InprocServer32 value names: a host path as it is, a Windows path mapped into
// the machine folder, a bare name looked up in the module folder ($WP_MODULE_DIR). Returns the
// length written, or 0 when nothing exists there.
DWORD WINAPI WpComResolveModulePath(LPCSTR server, LPSTR buffer, DWORD size);

#ifdef __cplusplus
}
#endif

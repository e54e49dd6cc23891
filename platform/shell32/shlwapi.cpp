// Registry helpers of the shell.
#include <windows.h>
#include <shlwapi.h>

extern "C" LSTATUS WINAPI SHDeleteKeyA(HKEY hkey, LPCSTR pszSubKey) {
    // An empty name means the open key: its contents go, the handle stays valid.
    return RegDeleteTreeA(hkey, pszSubKey && *pszSubKey ? pszSubKey : nullptr);
}

#pragma once
// Shell light-weight helpers: registry trees.
#include <windef.h>
#include <winreg.h>

#ifdef __cplusplus
extern "C" {
#endif

// Deletes a key with all its subkeys and values.
LSTATUS WINAPI SHDeleteKeyA(HKEY hkey, LPCSTR pszSubKey);
#define SHDeleteKey SHDeleteKeyA

#ifdef __cplusplus
}
#endif

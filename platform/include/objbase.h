#pragma once
// COM, as a module that creates and serves objects sees it.
#include <combaseapi.h>
#include <oaidl.h>

#ifdef __cplusplus
extern "C" {
#endif

HRESULT WINAPI CreateBindCtx(DWORD reserved, LPBC* ppbc);

#ifdef __cplusplus
}
#endif

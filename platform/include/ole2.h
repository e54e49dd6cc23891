#pragma once
// OLE: the COM library plus automation, with OLE's own initialisation.
#include <objbase.h>
#include <oleauto.h>

#ifdef __cplusplus
extern "C" {
#endif

HRESULT WINAPI OleInitialize(LPVOID pvReserved);
void WINAPI OleUninitialize(void);

#ifdef __cplusplus
}
#endif

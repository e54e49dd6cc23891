#pragma once
// Between each module's entry points (dllentry.cpp, compiled into the module) and the shared
// base-class library: the module passes its own template table and module handle.
#include <combase.h>

HRESULT WINAPI WpDllGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rClsID, REFIID riid,
                                   void** pv);
HRESULT WINAPI WpDllCanUnloadNow();
HRESULT WINAPI WpDllRegisterTemplates(HMODULE hModule, const CFactoryTemplate* templates, int count, BOOL bRegister);

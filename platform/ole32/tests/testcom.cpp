// WpTestCom.dll: a small in-process server the COM tests register and create by class id.
#include <windows.h>
#include <objbase.h>
#include <winreg.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include <com_object.h>

#include "testcom.h"

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class Counter final : public wp::test::ComObject<Counter, IWpTestCounter, IPersist> {
public:
    Counter() { ++g_objects; }
    ~Counter() { --g_objects; }
    HRESULT STDMETHODCALLTYPE Add(LONG n, LONG* total) override {
        if (!total)
            return E_POINTER;
        *total = (value_ += n);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        if (!id)
            return E_POINTER;
        *id = CLSID_WpTestCounter;
        return S_OK;
    }

private:
    LONG value_ = 0;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static; holding it counts as a server lock, as the module must stay loaded.
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++g_locks; }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--g_locks; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Counter* c = new Counter;
        HRESULT hr = c->QueryInterface(riid, ppv);
        c->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lock ? ++g_locks : --g_locks;
        return S_OK;
    }
};

Factory g_factory;

std::string ClsidKey() {
    OLECHAR w[CHARS_IN_GUID];
    StringFromGUID2(CLSID_WpTestCounter, w, CHARS_IN_GUID);
    std::string k = "CLSID\\";
    for (int i = 0; w[i]; ++i)
        k.push_back((char)w[i]);
    return k;
}

}  // namespace

extern "C" {

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(rclsid, CLSID_WpTestCounter))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow(void) { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer(void) {
    // The module's own name as Windows gives it (its load base is its HMODULE).
    Dl_info info;
    char path[1024];
    if (!dladdr((void*)&DllRegisterServer, &info) || !GetModuleFileNameA((HMODULE)info.dli_fbase, path, sizeof path))
        return E_UNEXPECTED;
    HKEY k;
    std::string key = ClsidKey() + "\\InprocServer32";
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    LONG rc = RegSetValueExA(k, nullptr, 0, REG_SZ, (const BYTE*)path, (DWORD)strlen(path) + 1);
    rc |= RegSetValueExA(k, "ThreadingModel", 0, REG_SZ, (const BYTE*)"Both", 5);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer(void) {
    LONG rc = RegDeleteTreeA(HKEY_CLASSES_ROOT, ClsidKey().c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

}  // extern "C"

// Creating objects from a module registered in the fresh machine folder: through regsvr32 and
// through the module's own export, with the errors COM documents for what is missing.
#include <windows.h>
#include <objbase.h>
#include <winreg.h>
#include <sim/com.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>

#include "testcom.h"

DEFINE_GUID(kOther, 0x6B1F0D54, 0x9C3A, 0x4E8B, 0xA1, 0x57, 0x2D, 0x40, 0x91, 0xC6, 0x3E, 0x18);

namespace {

int RunRegsvr32(const std::string& args) {
    std::string cmd = std::string("'") + WP_REGSVR32 + "' " + args;
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string ClsidKey(REFCLSID id) {
    LPOLESTR text = nullptr;
    EXPECT_EQ(S_OK, StringFromCLSID(id, &text));
    std::string k = "CLSID\\";
    for (int i = 0; text && text[i]; ++i)
        k.push_back((char)text[i]);
    CoTaskMemFree(text);
    return k;
}

class Com : public ::testing::Test {
protected:
    void TearDown() override {
        RunRegsvr32(std::string("/s /u '") + WP_TESTCOM_DLL + "'");
        CoFreeUnusedLibraries();
    }
};

TEST_F(Com, CreatesFromAModuleRegisteredByRegsvr32) {
    IWpTestCounter* c = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_WpTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IWpTestCounter, (void**)&c));
    EXPECT_EQ(nullptr, c);
    ASSERT_EQ(0, RunRegsvr32(std::string("/s '") + WP_TESTCOM_DLL + "'"));
    // Works on a thread that never called CoInitialize.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_WpTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&c)));
    LONG total = 0;
    EXPECT_EQ(S_OK, c->Add(5, &total));
    EXPECT_EQ(S_OK, c->Add(2, &total));
    EXPECT_EQ(7, total);
    IPersist* p = nullptr;
    ASSERT_EQ(S_OK, c->QueryInterface(IID_PPV_ARGS(&p)));
    CLSID id;
    EXPECT_EQ(S_OK, p->GetClassID(&id));
    EXPECT_TRUE(IsEqualGUID(CLSID_WpTestCounter, id));
    p->Release();
    IClassFactory* wrong = nullptr;
    EXPECT_EQ(E_NOINTERFACE, c->QueryInterface(IID_IClassFactory, (void**)&wrong));

    // DllCanUnloadNow says no while an object lives, yes once the last one is gone.
    EXPECT_EQ(1u, WpComLoadedModuleCount());
    CoFreeUnusedLibraries();
    EXPECT_EQ(1u, WpComLoadedModuleCount());
    EXPECT_EQ(0u, c->Release());
    CoFreeUnusedLibraries();
    EXPECT_EQ(0u, WpComLoadedModuleCount());

    // And it loads again on the next creation, on another thread.
    std::thread t([] {
        IWpTestCounter* again = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_WpTestCounter, nullptr, CLSCTX_ALL, IID_IWpTestCounter, (void**)&again));
        if (again)
            again->Release();
    });
    t.join();

    ASSERT_EQ(0, RunRegsvr32(std::string("/s /u '") + WP_TESTCOM_DLL + "'"));
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_WpTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IWpTestCounter, (void**)&c));
}

TEST_F(Com, RegisteringThroughTheExportWorksTooAndWrongIdsAreRefused) {
    void* dl = dlopen(WP_TESTCOM_DLL, RTLD_NOW);
    ASSERT_NE(nullptr, dl);
    auto reg = (HRESULT(STDAPICALLTYPE*)(void))dlsym(dl, "DllRegisterServer");
    ASSERT_NE(nullptr, reg);
    ASSERT_EQ(S_OK, reg());
    dlclose(dl);

    void* p = nullptr;
    EXPECT_EQ(E_NOINTERFACE,
              CoCreateInstance(CLSID_WpTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_WpTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr));
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_WpTestCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p));
    IUnknown* outer = (IUnknown*)&p;
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(CLSID_WpTestCounter, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
}

// kernel32 names a module outside the machine folder "Z:\<host path>"; a module registered
// under that name loads.
TEST_F(Com, LoadsAModuleRegisteredUnderItsWindowsName) {
    std::string win = std::string("Z:") + WP_TESTCOM_DLL;
    for (auto& c : win)
        if (c == '/')
            c = '\\';
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyA(HKEY_CLASSES_ROOT, (ClsidKey(CLSID_WpTestCounter) + "\\InprocServer32").c_str(), &k));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, nullptr, 0, REG_SZ, (const BYTE*)win.c_str(), (DWORD)win.size() + 1));
    RegCloseKey(k);
    IWpTestCounter* c = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_WpTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&c)));
    c->Release();
}

TEST_F(Com, BrokenRegistrationsGetDocumentedErrors) {
    struct Case {
        const char* server;  // nullptr: key without a default value
        HRESULT expected;
    };
    const Case cases[] = {
        {"C:\\Windows\\System32\\NoSuchModule.dll", CO_E_DLLNOTFOUND},
        {"/nonexistent/module.dll", CO_E_DLLNOTFOUND},
        {nullptr, REGDB_E_CLASSNOTREG},
        // A real module that does not serve this class.
        {WP_TESTCOM_DLL, CLASS_E_CLASSNOTAVAILABLE},
        // A module whose DllMain refuses the attach, and one without DllGetClassObject.
        {WP_LOADER_REFUSE_DLL, HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED)},
        {WP_LOADER_BARE_DLL, CO_E_ERRORINDLL},
    };
    std::string key = ClsidKey(kOther) + "\\InprocServer32";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server ? c.server : "(no value)");
        HKEY k;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k));
        if (c.server)
            RegSetValueExA(k, nullptr, 0, REG_SZ, (const BYTE*)c.server, (DWORD)strlen(c.server) + 1);
        RegCloseKey(k);
        void* p = (void*)1;
        EXPECT_EQ(c.expected, CoCreateInstance(kOther, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
        EXPECT_EQ(nullptr, p);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, ClsidKey(kOther).c_str());
    }
}

TEST_F(Com, Regsvr32ReportsFailures) {
    EXPECT_EQ(3, RunRegsvr32("/s /nonexistent/NoSuch.dll"));
    EXPECT_EQ(1, RunRegsvr32("/s"));
    // A library without the entry point.
    EXPECT_EQ(4, RunRegsvr32("/s /lib/i386-linux-gnu/libm.so.6"));
    EXPECT_EQ(4, RunRegsvr32(std::string("/s '") + WP_LOADER_BARE_DLL + "'"));
    EXPECT_EQ(3, RunRegsvr32(std::string("/s '") + WP_LOADER_REFUSE_DLL + "'"));
}

// Modules look the COM library up by name at run time ("ole32.dll", CoInitializeEx).
TEST(ComInit, FoundThroughLoadLibrary) {
    HMODULE ole = LoadLibraryA("ole32.dll");
    ASSERT_NE(nullptr, ole);
    auto init = (HRESULT(WINAPI*)(LPVOID, DWORD))(void*)GetProcAddress(ole, "CoInitializeEx");
    ASSERT_NE(nullptr, init);
    std::thread t([&] {
        EXPECT_EQ(S_OK, init(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE));
        CoUninitialize();
    });
    t.join();
    FreeLibrary(ole);
}

TEST(ComInit, CountsAndModes) {
    std::thread t([] {
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitialize(nullptr));
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(S_OK, CoInitialize(nullptr));
        CoUninitialize();
    });
    t.join();
}

TEST(ComGuid, TextRoundTripsAndBadTextIsRefused) {
    OLECHAR buf[CHARS_IN_GUID];
    EXPECT_EQ(0, StringFromGUID2(IID_IClassFactory, buf, CHARS_IN_GUID - 1));
    ASSERT_EQ(CHARS_IN_GUID, StringFromGUID2(IID_IClassFactory, buf, CHARS_IN_GUID));
    EXPECT_EQ(std::u16string(u"{00000001-0000-0000-C000-000000000046}"), std::u16string(buf));
    CLSID id;
    ASSERT_EQ(S_OK, CLSIDFromString(u"{6b1f0d52-9C3A-4e8b-A157-2D4091C63E18}", &id));
    EXPECT_TRUE(IsEqualGUID(CLSID_WpTestCounter, id));
    const char16_t* bad[] = {u"",
                             u"{6B1F0D52-9C3A-4E8B-A157-2D4091C63E1}",
                             u"{6B1F0D52-9C3A-4E8B-A157-2D4091C63E18",
                             u"{6B1F0D52-9C3A-4E8B-A157-2D4091C63E18}x",
                             u"{6B1F0D52+9C3A-4E8B-A157-2D4091C63E18}",
                             u"{6B1F0D52-9C3A-4E8B-A157-2D4091C63EG8}",
                             u"NoSuch.ProgId"};
    for (const char16_t* s : bad) {
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromString(s, &id));
        EXPECT_EQ(E_INVALIDARG, IIDFromString(s, &id));
    }
    ASSERT_EQ(S_OK, CLSIDFromString(nullptr, &id));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, id));
    GUID a, b;
    ASSERT_EQ(S_OK, CoCreateGuid(&a));
    ASSERT_EQ(S_OK, CoCreateGuid(&b));
    EXPECT_FALSE(IsEqualGUID(a, b));
    EXPECT_EQ(0x4000, a.Data3 & 0xF000);
}

TEST(ComMemory, TaskAllocatorAndBindContext) {
    IMalloc* m = nullptr;
    ASSERT_EQ(S_OK, CoGetMalloc(1, &m));
    void* p = m->Alloc(10);
    ASSERT_NE(nullptr, p);
    p = CoTaskMemRealloc(p, 100);
    ASSERT_NE(nullptr, p);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
    EXPECT_NE(nullptr, p = CoTaskMemAlloc(0));
    CoTaskMemFree(p);

    IBindCtx* bc = nullptr;
    ASSERT_EQ(S_OK, CreateBindCtx(0, &bc));
    IBindCtx* other = nullptr;
    ASSERT_EQ(S_OK, CreateBindCtx(0, &other));
    EXPECT_EQ(S_OK, bc->RegisterObjectBound(other));
    EXPECT_EQ(S_OK, bc->RegisterObjectParam((LPOLESTR)u"key", other));
    IUnknown* got = nullptr;
    EXPECT_EQ(S_OK, bc->GetObjectParam((LPOLESTR)u"key", &got));
    EXPECT_EQ((IUnknown*)other, got);
    got->Release();
    EXPECT_EQ(E_FAIL, bc->GetObjectParam((LPOLESTR)u"nope", &got));
    // The bind context holds two references until it goes.
    other->AddRef();
    EXPECT_EQ(3u, other->Release());
    bc->Release();
    EXPECT_EQ(0u, other->Release());
}

}  // namespace

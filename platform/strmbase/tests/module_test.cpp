// A filter module loaded from disk: registration through its own entry points, creation through
// CoCreateInstance, and its template table kept apart from the program's.
#include <base_test_filters.h>
#include <objbase.h>
#include <winreg.h>
#include <stdlib.h>

DEFINE_GUID(CLSID_ModuleTransform, 0x7B0D5E11, 0x2C3A, 0x4F6E, 0x8A, 0x19, 0x3D, 0x5C, 0x7E, 0x9F, 0x1A, 0x05);

namespace {

typedef HRESULT(WINAPI* EntryFn)();
typedef HRESULT(WINAPI* GetClassObjectFn)(REFCLSID, REFIID, void**);

TEST(FilterModule, RegistersAndCreatesThroughCom) {
    const char* dir = getenv("WP_MODULE_DIR");
    ASSERT_NE(nullptr, dir);
    std::string path = std::string(dir) + "/WpDsTestModule.dll";
    HMODULE h = LoadLibraryA(path.c_str());
    ASSERT_NE(nullptr, h) << path;
    EntryFn reg = (EntryFn)GetProcAddress(h, "DllRegisterServer");
    GetClassObjectFn gco = (GetClassObjectFn)(void*)GetProcAddress(h, "DllGetClassObject");
    ASSERT_NE(nullptr, reg);
    ASSERT_NE(nullptr, gco);
    ASSERT_EQ(S_OK, reg());

    // The module serves its own table only, not the program's (which has CLSID_TestTransform).
    IClassFactory* cf = NULL;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, gco(CLSID_TestTransform, IID_IClassFactory, (void**)&cf));

    IBaseFilter* f = NULL;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ModuleTransform, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f));
    {
        fh::FilterHarness harness(f);
        harness.source().OfferTypes({VideoType(MEDIASUBTYPE_YUY2)});
        ASSERT_EQ(S_OK, harness.ConnectInput());
        ASSERT_EQ(S_OK, harness.ConnectOutput());
        ASSERT_EQ(S_OK, harness.Run());
        ASSERT_EQ(S_OK, harness.Push(fh::Sample().Bytes({0x0F})));
        ASSERT_TRUE(harness.sink().WaitForSamples(1));
        EXPECT_EQ((std::vector<BYTE>{0xF0}), harness.sink().Samples()[0].bytes);
    }
    f->Release();

    EntryFn unreg = (EntryFn)GetProcAddress(h, "DllUnregisterServer");
    ASSERT_NE(nullptr, unreg);
    EXPECT_EQ(S_OK, unreg());
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_ModuleTransform, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f));
    FreeLibrary(h);
}

}  // namespace

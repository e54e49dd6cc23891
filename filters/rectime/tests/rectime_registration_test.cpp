// The module as the system sees it: registered by its DllRegisterServer into the machine, found
// by friendly name among the legacy filters, created by CLSID.
#include <gtest/gtest.h>
#include <objbase.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>

#include <string>

#include <OrlaFilters.h>

namespace {

TEST(RecTimeModule, RegistersAndIsCreatedByClsid) {
    const char* dir = getenv("WP_MODULE_DIR");
    ASSERT_NE(dir, nullptr);
    std::string path = std::string(dir) + "/Ambrel.dll";
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << path;
    for (const char* name : {"DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllUnregisterServer"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    typedef HRESULT(STDMETHODCALLTYPE * RegisterFn)();
    RegisterFn reg = (RegisterFn)GetProcAddress(module, "DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);

    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // Found by its friendly name in the legacy filter category.
    HKEY key = nullptr;
    std::string instance = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
                           "{20C56561-1BC3-435A-BF52-AC5AE03057BC}";
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, instance.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[64] = {};
    DWORD size = sizeof(name), type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "FriendlyName", nullptr, &type, (BYTE*)name, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Orla Deft Volume");
    RegCloseKey(key);

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_RecTimeFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               (void**)&filter), S_OK);
    IRecTimeControl* control = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IRecTimeControl, (void**)&control), S_OK);
    EXPECT_EQ(control->SetLiveMode(TRUE), S_OK);
    control->Release();
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, (void**)&specify), S_OK);
    CAUUID pages = {};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(pages.pElems[0] == CLSID_RecTimePage);
    CoTaskMemFree(pages.pElems);
    specify->Release();
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_RecTimePage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               (void**)&page), S_OK);
    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::u16string((const char16_t*)info.pszTitle), u"Input buffer negotiation");
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    page->Release();
    filter->Release();
    CoUninitialize();
}

}  // namespace

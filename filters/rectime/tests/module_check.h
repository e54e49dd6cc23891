// Registration check shared by the re-timing and the audio speed modules: the module registers
// with its DllRegisterServer into the machine, is found by friendly name among the legacy
// filters and is created by CLSID, with its custom interface and its buffer page.
#pragma once

#include <gtest/gtest.h>
#include <objbase.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>

#include <string>

#include <OrlaFilters.h>

struct ModuleExpectation {
    const char* dll;
    const char* filterKey;  // the CLSID as the registry writes it
    const char* friendlyName;
    CLSID filter;
    CLSID page;
    IID custom;
};

inline void CheckModule(const ModuleExpectation& m) {
    const char* dir = getenv("WP_MODULE_DIR");
    ASSERT_NE(dir, nullptr);
    std::string path = std::string(dir) + "/" + m.dll;
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << path;
    for (const char* name : {"DllMain", "DllGetClassObject", "DllCanUnloadNow", "DllUnregisterServer"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    typedef HRESULT(STDMETHODCALLTYPE * RegisterFn)();
    RegisterFn reg = (RegisterFn)GetProcAddress(module, "DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);

    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    HKEY key = nullptr;
    std::string instance = std::string("CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\") + m.filterKey;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, instance.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[64] = {};
    DWORD size = sizeof(name), type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "FriendlyName", nullptr, &type, (BYTE*)name, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, m.friendlyName);
    RegCloseKey(key);

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(m.filter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter), S_OK);
    IUnknown* custom = nullptr;
    ASSERT_EQ(filter->QueryInterface(m.custom, (void**)&custom), S_OK);
    custom->Release();
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, (void**)&specify), S_OK);
    CAUUID pages = {};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(pages.pElems[0] == m.page);
    CoTaskMemFree(pages.pElems);
    specify->Release();
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(m.page, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, (void**)&page), S_OK);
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

// The module as the system sees it: registered by its DllRegisterServer, then created by CLSID.
#include <gtest/gtest.h>
#include <objbase.h>
#include <ocidl.h>
#include <strmif.h>

#include <string>

#include "../muxer_iface.h"

namespace {

TEST(MuxerModule, RegistersAndIsCreatedByClsid) {
    const char* dir = getenv("WP_MODULE_DIR");
    ASSERT_NE(dir, nullptr);
    std::string path = std::string(dir) + "/Ferrow.dll";
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << path;
    typedef HRESULT(STDMETHODCALLTYPE * RegisterFn)();
    RegisterFn reg = (RegisterFn)GetProcAddress(module, "DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);

    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DeftMuxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               (void**)&filter), S_OK);
    CLSID clsid = {};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_DeftMuxer);
    IFileSinkFilter* sink = nullptr;
    EXPECT_EQ(filter->QueryInterface(IID_IFileSinkFilter, (void**)&sink), S_OK);
    if (sink) sink->Release();

    // Its one property page, created by its CLSID from the same module.
    ISpecifyPropertyPages* specify = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, (void**)&specify), S_OK);
    CAUUID pages = {};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(pages.pElems[0] == CLSID_DeftMuxerPage);
    CoTaskMemFree(pages.pElems);
    specify->Release();
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DeftMuxerPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               (void**)&page), S_OK);
    PROPPAGEINFO info = {};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::u16string((const char16_t*)info.pszTitle), u"Deft Muxer");
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    IUnknown* objects[1] = {filter};
    EXPECT_EQ(page->SetObjects(1, objects), S_OK);
    EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    page->Release();
    filter->Release();
    CoUninitialize();
}

}  // namespace

// The module as the system sees it: registered by its DllRegisterServer, then created by CLSID.
#include <gtest/gtest.h>
#include <objbase.h>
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
    filter->Release();
    CoUninitialize();
}

}  // namespace

// ksproxy.ax as the system sees it: registered by class id only (kernel-streaming filters are
// listed by the device enumerator, never among the legacy filters), created by CoCreateInstance,
// unbound until its property bag names a device, and refusing paths that lead nowhere.
#include <com_object.h>
#include <gtest/gtest.h>

#include <dshow.h>
#include <ksproxy.h>
#include <ocidl.h>
#include <oleauto.h>

#include <graph_testing.h>

namespace {

// {17CCA71B-ECD7-11D0-B908-00A0C9223196}
const CLSID kProxy = {0x17CCA71B, 0xECD7, 0x11D0, {0xB9, 0x08, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Checks the proxy's registration and its behaviour before binding, with no driver or device
// plugged in. The fixture registers the module before each test; one test then reads the resulting
// registry keys, and the other follows a single filter from creation through several failed `Load`
// calls to its last release. This bag feeds those calls: it offers a path chosen by the test as
// `DevicePath` and refuses every other name.
class CPathBag : public wp::test::StaticComObject<IPropertyBag> {
public:
    // Only the pointer is kept, so the string has to outlive the bag, as the literals used below
    // do.
    explicit CPathBag(const char16_t* path) : m_path(path) {}
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override {
        if (std::u16string((const char16_t*)name) != u"DevicePath")
            return E_INVALIDARG;
        v->vt = VT_BSTR;
        v->bstrVal = SysAllocString((const OLECHAR*)m_path);
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

private:
    const char16_t* m_path;
};

class KsProxyModule : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, wp::test::RegisterModule("ksproxy.ax")); }
};

TEST_F(KsProxyModule, RegisteredByClassIdOnly) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{17CCA71B-ECD7-11D0-B908-00A0C9223196}\\InprocServer32", 0,
                            KEY_READ, &key));
    char path[512] = {};
    // One byte is held back so that the path stays terminated even if the stored string has no
    // terminator.
    DWORD size = sizeof path - 1;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, nullptr, nullptr, nullptr, (BYTE*)path, &size));
    RegCloseKey(key);
    EXPECT_NE(std::string(path).find("ksproxy.ax"), std::string::npos) << path;
    // The open is expected to fail, so there is no key to close.
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT,
                                           "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
                                           "{17CCA71B-ECD7-11D0-B908-00A0C9223196}",
                                           0, KEY_READ, &key))
        << "not among the legacy filters";
}

TEST_F(KsProxyModule, UnboundUntilItsBagNamesADevice) {
    IBaseFilter* f = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(kProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f));
    CLSID clsid = {};
    EXPECT_EQ(S_OK, f->GetClassID(&clsid));
    EXPECT_EQ(clsid, kProxy);
    IEnumPins* pins = nullptr;
    ASSERT_EQ(S_OK, f->EnumPins(&pins));
    IPin* pin = nullptr;
    EXPECT_EQ(S_FALSE, pins->Next(1, &pin, nullptr)) << "no pins before binding";
    pins->Release();
    void* p = nullptr;
    EXPECT_EQ(E_NOINTERFACE, f->QueryInterface(IID_IAMCrossbar, &p)) << "no control before its set is known";
    IPersistPropertyBag* persist = nullptr;
    ASSERT_EQ(S_OK, f->QueryInterface(IID_IPersistPropertyBag, (void**)&persist));
    for (const char16_t* path :
         {u"", u"\\\\?\\root#nothing#0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}", u"C:\\not-a-device"}) {
        // Each path gets a new bag but goes to the same filter, so a failed `Load` must leave it
        // fit to be called again.
        CPathBag bag(path);
        EXPECT_TRUE(FAILED(persist->Load(&bag, nullptr)));
    }
    persist->Release();
    // The pin enumerator and `persist` are released first, so a count of zero shows that the
    // failed loads left no reference behind.
    EXPECT_EQ(0u, f->Release());
}

}  // namespace

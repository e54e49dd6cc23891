// DetectDriver against a scripted device enumerator: the video input devices it lists, by name.
#include <com_object.h>
#include <gtest/gtest.h>
#include <string.h>

#include <objbase.h>
#include <oaidl.h>
#include <oleauto.h>
#include <sim/com.h>
#include <strmif.h>
#include <uuids.h>

#include <string>
#include <vector>

#include "Tavrin.h"

namespace {

// Friendly names of the video input devices; a null entry is a device without a readable name.
std::vector<const char*> g_devices;
bool g_registered = false;

class CBag final : public wp::test::ComObject<CBag, IPropertyBag> {
public:
    explicit CBag(const char* name) : m_name(name) {}
    STDMETHODIMP Read(LPCOLESTR prop, VARIANT* v, IErrorLog*) override {
        if (!m_name || std::u16string(reinterpret_cast<const char16_t*>(prop)) != u"FriendlyName")
            return E_INVALIDARG;
        std::u16string w(m_name, m_name + strlen(m_name));
        v->vt = VT_BSTR;
        v->bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(w.c_str()));
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }

private:
    const char* m_name;
};

class CDevice final : public wp::test::ComObject<CDevice, IMoniker> {
public:
    explicit CDevice(const char* name) : m_name(name) {}
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        if (riid != IID_IPropertyBag)
            return E_NOINTERFACE;
        *ppv = static_cast<IPropertyBag*>(new CBag(m_name));
        return S_OK;
    }
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP Enum(BOOL, IEnumMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP IsEqual(IMoniker*) override { return S_FALSE; }
    STDMETHODIMP Hash(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR*) override { return E_NOTIMPL; }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP IsSystemMoniker(DWORD*) override { return S_FALSE; }

private:
    const char* m_name;
};

class CDeviceList final : public wp::test::ComObject<CDeviceList, IEnumMoniker> {
public:
    STDMETHODIMP Next(ULONG n, IMoniker** out, ULONG* fetched) override {
        if (n != 1 || m_at >= g_devices.size())
            return S_FALSE;
        out[0] = new CDevice(g_devices[m_at++]);
        if (fetched)
            *fetched = 1;
        return S_OK;
    }
    STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP Reset() override {
        m_at = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMoniker**) override { return E_NOTIMPL; }

private:
    size_t m_at = 0;
};

class CEnumerator final : public wp::test::ComObject<CEnumerator, ICreateDevEnum> {
public:
    STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
        *out = nullptr;
        if (category != CLSID_VideoInputDeviceCategory || g_devices.empty())
            return S_FALSE;
        *out = new CDeviceList;
        return S_OK;
    }
};

class CFactory final : public wp::test::ComObject<CFactory, IClassFactory> {
public:
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        CEnumerator* e = new CEnumerator;
        HRESULT hr = e->QueryInterface(riid, ppv);
        e->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

HRESULT STDAPICALLTYPE GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid != CLSID_SystemDeviceEnum)
        return CLASS_E_CLASSNOTAVAILABLE;
    CFactory* f = new CFactory;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}
HRESULT STDAPICALLTYPE CanUnloadNow() { return S_FALSE; }

void RegisterEnumerator() {
    if (g_registered)
        return;
    WpComRegisterBuiltinModule("scripted_devenum.dll", GetClassObject, CanUnloadNow);
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}\\InprocServer32", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    const char dll[] = "scripted_devenum.dll";
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll), sizeof(dll));
    RegSetValueExA(key, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Both"), 5);
    RegCloseKey(key);
    g_registered = true;
}

TEST(DetectDriver, FindsTheCardsCaptureFilterByExactName) {
    CoInitialize(nullptr);
    EXPECT_EQ(0, DetectDriver()) << "no enumerator";
    RegisterEnumerator();
    std::string tooLong(300, 'n');
    struct Case {
        std::vector<const char*> devices;
        int expected;
    } cases[] = {
        {{}, 0},
        {{"USB Camera"}, 0},
        {{"USB Camera", "Vantor T4 Capture"}, 1},
        {{"vantor t4 capture", "Vantor T4 Capture 2"}, 0},  // exact and case-sensitive
        {{"USB Camera", nullptr}, 1},                       // a name that cannot be read
        {{tooLong.c_str()}, 1},                             // one that does not fit 260 bytes
    };
    for (const Case& k : cases) {
        g_devices = k.devices;
        EXPECT_EQ(k.expected, DetectDriver()) << k.devices.size() << " devices";
    }
    CoUninitialize();
}

}  // namespace

// The system device enumerator: one moniker per filter registered in a category (the instance
// keys under HKCR\CLSID\{category}\Instance) and per enabled kernel-streaming interface of the
// category (the video input category: the capture interfaces that are video ones too), a property
// bag over the instance's or the interface's key ("DevicePath" from the interface), and binding
// that creates the filter from its "CLSID" value and loads it from the bag.
#include "quartz.h"
#include <dmo.h>
#include <dmodshow.h>
#include <ocidl.h>
#include <oleauto.h>
#include <ks.h>
#include <ksmedia.h>
#include <setupapi.h>
#include <mmsystem.h>

#include <algorithm>

#ifndef MK_S_REDUCED_TO_SELF
#define MK_S_REDUCED_TO_SELF ((HRESULT)0x000401E2L)
#endif
#ifndef MK_E_NOINVERSE
#define MK_E_NOINVERSE ((HRESULT)0x800401ECL)
#endif
#ifndef MKSYS_NONE
#define MKSYS_NONE 0
#endif

namespace {

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A small COM object base for the objects here (not aggregated, not filters).
template <class Iface>
class CSimpleObject : public Iface {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG r = InterlockedDecrement(&m_ref);
        if (r == 0)
            delete this;
        return r;
    }
    virtual ~CSimpleObject() = default;

protected:
    LONG m_ref = 1;
};

class CRegPropertyBag : public CSimpleObject<IPropertyBag> {
public:
    explicit CRegPropertyBag(const RegisteredFilter& f)
        : m_root(f.root),
          m_key(f.instanceKey),
          m_path(f.devicePath),
          m_waveIn(f.waveInId),
          m_name(f.friendlyName),
          m_clsid(f.clsid) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
            *ppv = static_cast<IPropertyBag*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* pVar, IErrorLog*) override {
        CheckPointer(name, E_POINTER);
        CheckPointer(pVar, E_POINTER);
        std::string n;
        for (const char16_t* p = (const char16_t*)name; *p; p++)
            n.push_back(*p < 0x80 ? (char)*p : '?');
        if (n == "DevicePath" && !m_path.empty() && (pVar->vt == VT_EMPTY || pVar->vt == VT_BSTR)) {
            pVar->vt = VT_BSTR;
            pVar->bstrVal = SysAllocString((const OLECHAR*)m_path.c_str());
            return pVar->bstrVal ? S_OK : E_OUTOFMEMORY;
        }
        if (m_waveIn >= 0)
            return ReadWaveIn(n, pVar);
        HKEY h = NULL;
        if (RegOpenKeyExA(m_root, m_key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
            return E_FAIL;
        DWORD type = 0, size = 0;
        LONG l = RegQueryValueExA(h, n.c_str(), NULL, &type, NULL, &size);
        std::vector<BYTE> data(size + 2, 0);
        if (l == ERROR_SUCCESS)
            l = RegQueryValueExA(h, n.c_str(), NULL, &type, data.data(), &size);
        RegCloseKey(h);
        if (l != ERROR_SUCCESS)
            return E_INVALIDARG;
        VARTYPE want = pVar->vt;
        if (type == REG_SZ && (want == VT_EMPTY || want == VT_BSTR)) {
            const char* s = (const char*)data.data();
            int wn = MultiByteToWideChar(CP_ACP, 0, s, -1, NULL, 0);
            std::u16string w(wn > 0 ? wn : 1, 0);
            MultiByteToWideChar(CP_ACP, 0, s, -1, (LPWSTR)&w[0], wn);
            pVar->vt = VT_BSTR;
            pVar->bstrVal = SysAllocString((const OLECHAR*)w.c_str());
            return pVar->bstrVal ? S_OK : E_OUTOFMEMORY;
        }
        if (type == REG_DWORD && (want == VT_EMPTY || want == VT_I4 || want == VT_UI4)) {
            DWORD v = 0;
            memcpy(&v, data.data(), sizeof v);
            pVar->vt = want == VT_UI4 ? VT_UI4 : VT_I4;
            pVar->lVal = (LONG)v;
            return S_OK;
        }
        // Binary values ("FilterData") come as a one-dimensional byte array, as on Windows.
        if (type == REG_BINARY && (want == VT_EMPTY || want == (VT_ARRAY | VT_UI1))) {
            SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, size);
            if (!psa)
                return E_OUTOFMEMORY;
            void* p = NULL;
            if (size > 0 && SUCCEEDED(SafeArrayAccessData(psa, &p))) {
                memcpy(p, data.data(), size);
                SafeArrayUnaccessData(psa);
            }
            pVar->vt = VT_ARRAY | VT_UI1;
            pVar->parray = psa;
            return S_OK;
        }
        return E_NOTIMPL;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

private:
    // A wave-in device's bag holds its name, the capture source's class and the device's index.
    HRESULT ReadWaveIn(const std::string& n, VARIANT* pVar) {
        VARTYPE want = pVar->vt;
        if (n == "WaveInID" && (want == VT_EMPTY || want == VT_I4 || want == VT_UI4)) {
            pVar->vt = want == VT_UI4 ? VT_UI4 : VT_I4;
            pVar->lVal = m_waveIn;
            return S_OK;
        }
        std::u16string text;
        if (n == "FriendlyName")
            text = m_name;
        else if (n == "CLSID")
            text = Widen(QuartzGuidString(m_clsid));
        else
            return E_INVALIDARG;
        if (want != VT_EMPTY && want != VT_BSTR)
            return E_NOTIMPL;
        pVar->vt = VT_BSTR;
        pVar->bstrVal = SysAllocString((const OLECHAR*)text.c_str());
        return pVar->bstrVal ? S_OK : E_OUTOFMEMORY;
    }

    HKEY m_root;
    std::string m_key;
    std::u16string m_path;
    int m_waveIn;
    std::u16string m_name;
    CLSID m_clsid;
};

class CDeviceMoniker : public CSimpleObject<IMoniker> {
public:
    CDeviceMoniker(REFCLSID category, const RegisteredFilter& f) : m_category(category), m_filter(f) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        if (riid == IID_IUnknown || riid == IID_IMoniker || riid == IID_IPersist || riid == IID_IPersistStream) {
            *ppv = static_cast<IMoniker*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        *ppv = NULL;
        if (m_filter.clsid == GUID_NULL)
            return MK_E_NOOBJECT;
        IUnknown* unk = NULL;
        HRESULT hr = CoCreateInstance(m_filter.clsid, NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&unk);
        if (FAILED(hr))
            return hr;
        hr = WrapDmo(&unk);
        if (FAILED(hr))
            return hr;
        // Device filters learn which device they are from the instance's property bag.
        IPersistPropertyBag* ppb = NULL;
        if (SUCCEEDED(unk->QueryInterface(IID_IPersistPropertyBag, (void**)&ppb))) {
            CRegPropertyBag* bag = new CRegPropertyBag(m_filter);
            hr = ppb->Load(bag, NULL);
            bag->Release();
            ppb->Release();
            if (FAILED(hr)) {
                unk->Release();
                return hr;
            }
        }
        hr = unk->QueryInterface(riid, ppv);
        unk->Release();
        return hr;
    }
    // A DMO comes as a filter: the DMO wrapper filter initialised with it.
    HRESULT WrapDmo(IUnknown** unk) {
        IBaseFilter* f = NULL;
        if (SUCCEEDED((*unk)->QueryInterface(IID_IBaseFilter, (void**)&f))) {
            f->Release();
            return S_OK;
        }
        IMediaObject* dmo = NULL;
        if (FAILED((*unk)->QueryInterface(IID_IMediaObject, (void**)&dmo)))
            return S_OK;
        dmo->Release();
        IDMOWrapperFilter* w = NULL;
        HRESULT hr =
            CoCreateInstance(CLSID_DMOWrapperFilter, NULL, CLSCTX_INPROC_SERVER, IID_IDMOWrapperFilter, (void**)&w);
        if (SUCCEEDED(hr))
            hr = w->Init(m_filter.clsid, m_category);
        (*unk)->Release();
        *unk = w;
        if (FAILED(hr) && w) {
            w->Release();
            *unk = NULL;
        }
        return hr;
    }
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        *ppv = NULL;
        if (riid != IID_IPropertyBag)
            return E_NOINTERFACE;
        *ppv = static_cast<IPropertyBag*>(new CRegPropertyBag(m_filter));
        return S_OK;
    }
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** ppmkReduced) override {
        CheckPointer(ppmkReduced, E_POINTER);
        *ppmkReduced = this;
        AddRef();
        return MK_S_REDUCED_TO_SELF;
    }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP Enum(BOOL, IEnumMoniker** pp) override {
        CheckPointer(pp, E_POINTER);
        *pp = NULL;
        return S_OK;
    }
    STDMETHODIMP IsEqual(IMoniker* other) override {
        if (other == NULL)
            return E_INVALIDARG;
        LPOLESTR a = NULL, b = NULL;
        HRESULT result = S_FALSE;
        if (SUCCEEDED(GetDisplayName(NULL, NULL, &a)) && SUCCEEDED(other->GetDisplayName(NULL, NULL, &b)))
            result = std::u16string((const char16_t*)a) == (const char16_t*)b ? S_OK : S_FALSE;
        CoTaskMemFree(a);
        CoTaskMemFree(b);
        return result;
    }
    STDMETHODIMP Hash(DWORD* p) override {
        CheckPointer(p, E_POINTER);
        DWORD h = 0;
        for (char c : m_filter.instanceKey)
            h = h * 31 + (BYTE)c;
        *p = h;
        return S_OK;
    }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, struct _FILETIME*) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker**) override { return MK_E_NOINVERSE; }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppsz) override {
        CheckPointer(ppsz, E_POINTER);
        // "@device:sw:{category}\{instance}", "@device:pnp:<device path>" or, for a wave-in
        // device, "@device:cm:{category}\<name>"
        std::string inst = m_filter.instanceKey.substr(m_filter.instanceKey.rfind('\\') + 1);
        std::u16string s = m_filter.waveInId >= 0
                               ? u"@device:cm:" + Widen(QuartzGuidString(m_category)) + u"\\" + m_filter.friendlyName
                           : !m_filter.devicePath.empty()
                               ? u"@device:pnp:" + m_filter.devicePath
                               : u"@device:sw:" + Widen(QuartzGuidString(m_category)) + u"\\" + Widen(inst);
        *ppsz = (LPOLESTR)CoTaskMemAlloc((s.size() + 1) * sizeof(char16_t));
        if (!*ppsz)
            return E_OUTOFMEMORY;
        memcpy(*ppsz, s.c_str(), (s.size() + 1) * sizeof(char16_t));
        return S_OK;
    }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP IsSystemMoniker(DWORD* p) override {
        CheckPointer(p, E_POINTER);
        *p = MKSYS_NONE;
        return S_FALSE;
    }

private:
    CLSID m_category;
    RegisteredFilter m_filter;
};

typedef CSnapshotEnum<IEnumMoniker, IMoniker, &IID_IEnumMoniker> CEnumDeviceMonikers;

// The user-mode paths of the enabled interfaces of a kernel-streaming category.
std::vector<std::u16string> InterfacePaths(const GUID& category) {
    std::vector<std::u16string> paths;
    HDEVINFO set = SetupDiGetClassDevsW(&category, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA data = {sizeof(SP_DEVICE_INTERFACE_DATA)};
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, NULL, &category, i, &data); ++i) {
        DWORD need = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, NULL, 0, &need, NULL);
        std::vector<BYTE> buf(need + sizeof(WCHAR));
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buf.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, need, NULL, NULL))
            paths.push_back((const char16_t*)detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

std::string Narrow(const std::u16string& s) {
    std::string r;
    for (char16_t c : s)
        r.push_back(c < 0x80 ? (char)c : '?');
    return r;
}

// A path without its "#{class}" part: the same filter under another category has the same.
std::u16string FilterOfPath(const std::u16string& path) {
    size_t slash = path.rfind(u'\\');
    size_t hash = path.rfind(u'#', slash);
    if (slash == std::u16string::npos || hash == std::u16string::npos || slash < 4)
        return path;
    return path.substr(0, hash) + path.substr(slash);
}

// The interface's key: Control\DeviceClasses\{class}\##?#<device>#{class}\#<ref>\Device Parameters.
std::string InterfaceKey(const GUID& category, const std::u16string& path) {
    std::u16string rest = path.substr(4);  // without "\\?\"
    size_t slash = rest.rfind(u'\\');
    std::u16string device = slash == std::u16string::npos ? rest : rest.substr(0, slash);
    std::u16string ref = slash == std::u16string::npos ? u"" : rest.substr(slash + 1);
    return "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + QuartzGuidString(category) + "\\##?#" +
           Narrow(device) + "\\#" + Narrow(ref) + "\\Device Parameters";
}

// The kernel-streaming filters of a category, with what their interface keys hold.
std::vector<RegisteredFilter> DeviceFilters(REFCLSID category) {
    std::vector<RegisteredFilter> result;
    // The categories kernel-streaming filters join; other categories are software filters only.
    static const GUID* const kDeviceCategories[] = {&CLSID_VideoInputDeviceCategory,
                                                    &KSCATEGORY_CAPTURE,
                                                    &KSCATEGORY_CROSSBAR,
                                                    &KSCATEGORY_AUDIO,
                                                    &KSCATEGORY_VIDEO,
                                                    &KSCATEGORY_RENDER,
                                                    &KSCATEGORY_TVTUNER,
                                                    &KSCATEGORY_TVAUDIO,
                                                    &KSCATEGORY_VBICODEC};
    if (std::none_of(std::begin(kDeviceCategories), std::end(kDeviceCategories),
                     [&](const GUID* g) { return IsEqualGUID(*g, category); }))
        return result;
    bool video_input = IsEqualGUID(category, CLSID_VideoInputDeviceCategory);
    const GUID& ks = video_input ? KSCATEGORY_CAPTURE : category;
    std::vector<std::u16string> video;
    if (video_input)
        for (const std::u16string& p : InterfacePaths(KSCATEGORY_VIDEO))
            video.push_back(FilterOfPath(p));
    for (const std::u16string& path : InterfacePaths(ks)) {
        if (video_input && std::find(video.begin(), video.end(), FilterOfPath(path)) == video.end())
            continue;
        RegisteredFilter f;
        f.root = HKEY_LOCAL_MACHINE;
        f.instanceKey = InterfaceKey(ks, path);
        f.devicePath = path;
        HKEY h = NULL;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, f.instanceKey.c_str(), 0, KEY_READ, &h) == ERROR_SUCCESS) {
            char text[256];
            DWORD size = sizeof text - 1, type = 0;
            if (RegQueryValueExA(h, "CLSID", NULL, &type, (BYTE*)text, &size) == ERROR_SUCCESS && type == REG_SZ) {
                text[size] = 0;
                std::u16string w(text, text + strlen(text));
                if (FAILED(CLSIDFromString((LPCOLESTR)w.c_str(), &f.clsid)))
                    f.clsid = GUID_NULL;
            }
            size = sizeof text - 1;
            if (RegQueryValueExA(h, "FriendlyName", NULL, &type, (BYTE*)text, &size) == ERROR_SUCCESS &&
                type == REG_SZ) {
                text[size] = 0;
                f.friendlyName = std::u16string(text, text + strlen(text));
            }
            RegCloseKey(h);
        }
        result.push_back(f);
    }
    return result;
}

// The audio input category's capture sources, one per wave-in device, named as the device.
std::vector<RegisteredFilter> WaveInFilters(REFCLSID category) {
    std::vector<RegisteredFilter> result;
    if (!IsEqualGUID(category, CLSID_AudioInputDeviceCategory))
        return result;
    const UINT count = waveInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        WAVEINCAPSA caps = {};
        if (waveInGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR)
            continue;
        caps.szPname[MAXPNAMELEN - 1] = 0;
        RegisteredFilter f;
        f.instanceKey = "CLSID\\" + QuartzGuidString(category) + "\\Instance\\" + caps.szPname;
        f.clsid = CLSID_AudioRecord;
        f.friendlyName = Widen(caps.szPname);
        f.waveInId = (int)i;
        result.push_back(f);
    }
    return result;
}

class CSystemDeviceEnum : public CUnknown, public ICreateDevEnum {
public:
    explicit CSystemDeviceEnum(LPUNKNOWN pUnk) : CUnknown(NAME("System device enumerator"), pUnk) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ICreateDevEnum)
            return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** ppEnum, DWORD dwFlags) override {
        (void)dwFlags;
        CheckPointer(ppEnum, E_POINTER);
        *ppEnum = NULL;
        std::vector<RegisteredFilter> filters = ListRegisteredFilters(category);
        std::vector<RegisteredFilter> devices = DeviceFilters(category);
        filters.insert(filters.end(), devices.begin(), devices.end());
        std::vector<RegisteredFilter> waveIn = WaveInFilters(category);
        filters.insert(filters.end(), waveIn.begin(), waveIn.end());
        // An empty category gives S_FALSE and no enumerator, as callers test for.
        if (filters.empty())
            return S_FALSE;
        std::vector<IMoniker*> monikers;
        for (const RegisteredFilter& f : filters)
            monikers.push_back(new CDeviceMoniker(category, f));
        *ppEnum = new CEnumDeviceMonikers(monikers);
        for (IMoniker* m : monikers)
            m->Release();  // the enumerator holds them
        return S_OK;
    }
};

}  // namespace

CUnknown* CALLBACK CreateSystemDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr) {
    (void)phr;
    return new CSystemDeviceEnum(pUnk);
}

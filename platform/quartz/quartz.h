#pragma once
// Objects of quartz.dll, created through its class factory table.
#include <streams.h>
#include <oleauto.h>
#include <stdio.h>
#include <string>
#include <string.h>
#include <vector>

CUnknown* CALLBACK CreateFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateSystemClock(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateSystemDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateCaptureGraphBuilder2(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateMemAllocatorObject(LPUNKNOWN pUnk, HRESULT* phr);
// The audio capture source over a wave-in device (audiocap.cpp).
CUnknown* CALLBACK CreateAudioCapture(LPUNKNOWN pUnk, HRESULT* phr);
// The graph's IBasicVideo2 and IVideoWindow, handed on to its video renderer (fgraph_video.cpp).
HRESULT QueryGraphVideoControl(IUnknown* graph, IFilterGraph* filters, REFIID riid, void** ppv);

// The registered filters of a category (HKCR\CLSID\{category}\Instance), in a stable order:
// the instance key names sorted.
struct RegisteredFilter {
    std::string instanceKey;  // "CLSID\{category}\Instance\{instance}"
    // A kernel-streaming device's filter: its interface key (under HKLM) and its device path.
    HKEY root = HKEY_CLASSES_ROOT;
    std::u16string devicePath;
    CLSID clsid = GUID_NULL;
    std::u16string friendlyName;
    // A wave-in device's capture source: the device's index (its bag's "WaveInID"), else -1.
    int waveInId = -1;
    DWORD merit = 0;
    bool hasFilterData = false;
    std::vector<BYTE> filterData;
};
std::vector<RegisteredFilter> ListRegisteredFilters(REFCLSID category);
std::string QuartzGuidString(REFGUID g);

// An enumerator over a fixed list of COM objects taken when it was made (IEnumFilters,
// IEnumMoniker): each holds a reference to every item, Next hands out more.
template <class IEnum, class IItem, const IID* kIid>
class CSnapshotEnum final : public IEnum {
public:
    explicit CSnapshotEnum(const std::vector<IItem*>& items, size_t pos = 0) : m_items(items), m_pos(pos) {
        for (IItem* p : m_items)
            p->AddRef();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        if (riid == IID_IUnknown || riid == *kIid) {
            *ppv = static_cast<IEnum*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG r = InterlockedDecrement(&m_ref);
        if (r == 0) {
            for (IItem* p : m_items)
                p->Release();
            delete this;
        }
        return r;
    }
    STDMETHODIMP Next(ULONG c, IItem** pp, ULONG* fetched) override {
        CheckPointer(pp, E_POINTER);
        if (c > 1 && fetched == NULL)
            return E_INVALIDARG;
        ULONG n = 0;
        while (n < c && m_pos < m_items.size()) {
            pp[n] = m_items[m_pos++];
            pp[n]->AddRef();
            n++;
        }
        if (fetched)
            *fetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG c) override {
        m_pos += c;
        if (m_pos > m_items.size()) {
            m_pos = m_items.size();
            return S_FALSE;
        }
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnum** pp) override {
        CheckPointer(pp, E_POINTER);
        *pp = new CSnapshotEnum(m_items, m_pos);
        return S_OK;
    }

private:
    LONG m_ref = 1;
    std::vector<IItem*> m_items;
    size_t m_pos;
};

// GetCurFile of the file filters: the name in task memory and, when asked, a copy of the type.
inline HRESULT CopyCurFile(const std::u16string& name, const AM_MEDIA_TYPE& type, LPOLESTR* ppszFileName,
                           AM_MEDIA_TYPE* pmt) {
    size_t bytes = (name.size() + 1) * sizeof(char16_t);
    *ppszFileName = (LPOLESTR)CoTaskMemAlloc(bytes);
    if (!*ppszFileName)
        return E_OUTOFMEMORY;
    memcpy(*ppszFileName, name.c_str(), bytes);
    if (pmt)
        CopyMediaType(pmt, &type);
    return S_OK;
}

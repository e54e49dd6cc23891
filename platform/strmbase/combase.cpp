// CBaseObject, CUnknown and the small COM helpers of the class library.
#include <combase.h>
#include <objbase.h>

LONG CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(LPCTSTR pName) : m_pName(pName) { InterlockedIncrement(&m_cObjects); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&m_cObjects); }

// A non-aggregated object is its own owner: its IUnknown is the non-delegating one.
CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName),
      m_pUnknown(pUnk != NULL ? pUnk : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this))),
      m_cRef(0) {}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk) { (void)phr; }

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown) {
        GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
        return NOERROR;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    LONG lRef = InterlockedIncrement(&m_cRef);
    return (ULONG)(lRef > 1 ? lRef : 1);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    LONG lRef = InterlockedDecrement(&m_cRef);
    if (lRef == 0) {
        // Guard against the destructor's own AddRef/Release pairs deleting us twice.
        m_cRef++;
        delete this;
        return ULONG(0);
    }
    return (ULONG)(lRef > 1 ? lRef : 1);
}

STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    *ppv = pUnk;
    pUnk->AddRef();
    return NOERROR;
}

STDAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
    CheckPointer(ppszReturn, E_POINTER);
    *ppszReturn = NULL;
    CheckPointer(psz, E_POINTER);
    size_t nameLen = 0;
    while (psz[nameLen] != 0)
        nameLen++;
    DWORD bytes = (DWORD)((nameLen + 1) * sizeof(WCHAR));
    *ppszReturn = (LPWSTR)CoTaskMemAlloc(bytes);
    if (*ppszReturn == NULL)
        return E_OUTOFMEMORY;
    memcpy(*ppszReturn, psz, bytes);
    return NOERROR;
}

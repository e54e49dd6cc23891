#pragma once
// CSystemClock: the system reference clock (CLSID_SystemClock) on the platform time base.
#include <refclock.h>
#include <uuids.h>

class CSystemClock : public CBaseReferenceClock, public IPersist {
public:
    CSystemClock(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr) : CBaseReferenceClock(pName, pUnk, phr) {}
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
        return new CSystemClock(NAME("System reference clock"), pUnk, phr);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPersist)
            return GetInterface(static_cast<IPersist*>(this), ppv);
        return CBaseReferenceClock::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* pClsID) override {
        CheckPointer(pClsID, E_POINTER);
        *pClsID = CLSID_SystemClock;
        return NOERROR;
    }
};

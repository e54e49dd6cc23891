#include "proxy_pin.h"

#include <string.h>

namespace {

bool IsStandardMedium(const REGPINMEDIUM& m) {
    return m.clsMedium == GUID_NULL || m.clsMedium == KSMEDIUMSETID_Standard;
}

}  // namespace

CKsProxyPin::CKsProxyPin(CKsProxyFilter* filter, CCritSec* lock, HRESULT* phr, const KsPinDesc& desc)
    : CBasePin(NAME("KS proxy pin"), filter, lock, phr, (LPCWSTR)desc.name.c_str(), desc.direction), m_desc(desc) {}

STDMETHODIMP CKsProxyPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IKsPropertySet)
        return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKsProxyPin::CheckMediaType(const CMediaType* mt) {
    if (!m_desc.connects)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_desc.majorTypes.empty())
        return S_OK;
    for (size_t i = 0; i < m_desc.majorTypes.size(); i++) {
        bool major = m_desc.majorTypes[i] == GUID_NULL || m_desc.majorTypes[i] == mt->majortype;
        bool sub = m_desc.subTypes[i] == GUID_NULL || m_desc.subTypes[i] == mt->subtype;
        if (major && sub)
            return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CKsProxyPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0)
        return E_INVALIDARG;
    if (!m_desc.connects || (size_t)position >= m_desc.majorTypes.size())
        return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&m_desc.majorTypes[position]);
    mt->SetSubtype(&m_desc.subTypes[position]);
    return S_OK;
}

HRESULT CKsProxyPin::CheckConnect(IPin* peer) {
    HRESULT hr = CBasePin::CheckConnect(peer);
    if (FAILED(hr))
        return hr;
    if (!m_desc.connects)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Pins wired on the card name one medium; a pin of a private medium takes no other peer.
    REGPINMEDIUM mine = KsPinMedium(this);
    REGPINMEDIUM theirs = KsPinMedium(peer);
    if (IsStandardMedium(mine) && IsStandardMedium(theirs))
        return S_OK;
    if (mine.clsMedium == theirs.clsMedium && mine.dw1 == theirs.dw1)
        return S_OK;
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

STDMETHODIMP CKsProxyPin::Set(REFGUID set, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    return set == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

STDMETHODIMP CKsProxyPin::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataSize, DWORD* returned) {
    return KsPinSetGet(m_desc, set, id, data, dataSize, returned);
}

STDMETHODIMP CKsProxyPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    return KsPinSetSupport(set, id, support);
}

HRESULT KsPinSetGet(const KsPinDesc& desc, REFGUID set, DWORD id, LPVOID data, DWORD dataSize, DWORD* returned) {
    if (set != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (id == AMPROPERTY_PIN_CATEGORY) {
        CheckPointer(data, E_POINTER);
        if (dataSize < sizeof(GUID))
            return E_UNEXPECTED;
        memcpy(data, &desc.category, sizeof(GUID));
        if (returned)
            *returned = sizeof(GUID);
        return S_OK;
    }
    if (id == AMPROPERTY_PIN_MEDIUM) {
        CheckPointer(data, E_POINTER);
        if (dataSize < sizeof(REGPINMEDIUM))
            return E_UNEXPECTED;
        REGPINMEDIUM m = {KSMEDIUMSETID_Standard, 0, 0};
        if (!desc.mediums.empty())
            m = REGPINMEDIUM{desc.mediums[0].Set, desc.mediums[0].Id, desc.mediums[0].Flags};
        memcpy(data, &m, sizeof m);
        if (returned)
            *returned = sizeof m;
        return S_OK;
    }
    return E_PROP_ID_UNSUPPORTED;
}

HRESULT KsPinSetSupport(REFGUID set, DWORD id, DWORD* support) {
    CheckPointer(support, E_POINTER);
    if (set != AMPROPSETID_Pin)
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY && id != AMPROPERTY_PIN_MEDIUM)
        return E_PROP_ID_UNSUPPORTED;
    *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

REGPINMEDIUM KsPinMedium(IPin* pin) {
    REGPINMEDIUM m = {KSMEDIUMSETID_Standard, 0, 0};
    IKsPropertySet* props = nullptr;
    if (pin == nullptr || FAILED(pin->QueryInterface(IID_IKsPropertySet, (void**)&props)))
        return m;
    REGPINMEDIUM got = {};
    DWORD size = 0;
    if (SUCCEEDED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, nullptr, 0, &got, sizeof got, &size)) &&
        size >= sizeof got)
        m = got;
    props->Release();
    return m;
}

// BSTR and VARIANT. A BSTR is UTF-16 preceded by its length in bytes (a 32-bit word) and followed
// by a NUL that the length does not count, so it may hold NULs of its own.
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

namespace {

BSTR AllocBytes(const void* src, UINT bytes) {
    if (bytes > 0x7FFFFFF0u)
        return nullptr;
    auto* block = (unsigned char*)malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR) + 1);
    if (!block)
        return nullptr;
    DWORD len = bytes;
    memcpy(block, &len, sizeof len);
    if (src)
        memcpy(block + sizeof(DWORD), src, bytes);
    else
        memset(block + sizeof(DWORD), 0, bytes);
    memset(block + sizeof(DWORD) + bytes, 0, sizeof(OLECHAR) + 1);
    return (BSTR)(block + sizeof(DWORD));
}

UINT Length(const OLECHAR* s) {
    UINT n = 0;
    while (s[n])
        ++n;
    return n;
}

}  // namespace

extern "C" {

BSTR WINAPI SysAllocString(const OLECHAR* psz) { return psz ? AllocBytes(psz, Length(psz) * sizeof(OLECHAR)) : nullptr; }

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    if (ui > 0x3FFFFFF0u)
        return nullptr;
    return AllocBytes(strIn, ui * (UINT)sizeof(OLECHAR));
}

BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString)
        free((unsigned char*)bstrString - sizeof(DWORD));
}

UINT WINAPI SysStringByteLen(BSTR bstr) {
    if (!bstr)
        return 0;
    DWORD len;
    memcpy(&len, (unsigned char*)bstr - sizeof(DWORD), sizeof len);
    return len;
}

UINT WINAPI SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr)
        return FALSE;
    BSTR fresh = SysAllocStringLen(psz, len);  // psz may point into the old string
    if (!fresh)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    return psz ? SysReAllocStringLen(pbstr, psz, Length(psz)) : FALSE;
}

void WINAPI VariantInit(VARIANTARG* pvarg) {
    if (pvarg) {
        pvarg->vt = VT_EMPTY;
        pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    }
}

HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
    if (!pvarg)
        return E_INVALIDARG;
    VARTYPE vt = pvarg->vt;
    if (!(vt & VT_BYREF)) {
        if (vt & (VT_ARRAY | VT_VECTOR))
            return DISP_E_BADVARTYPE;  // no safe arrays here
        switch (vt) {
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
            break;
        case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2:
        case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR:
        case VT_CY: case VT_DATE: case VT_HRESULT:
            break;
        default:
            return DISP_E_BADVARTYPE;
        }
    }
    pvarg->vt = VT_EMPTY;
    pvarg->llVal = 0;
    return S_OK;
}

HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr))
        return hr;
    VARIANT copy = *pvargSrc;
    if (!(copy.vt & VT_BYREF)) {
        if (copy.vt & (VT_ARRAY | VT_VECTOR))
            return DISP_E_BADVARTYPE;
        if (copy.vt == VT_BSTR && copy.bstrVal) {
            copy.bstrVal = SysAllocStringByteLen((LPCSTR)pvargSrc->bstrVal, SysStringByteLen(pvargSrc->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal) {
            copy.punkVal->AddRef();
        }
    }
    *pvargDest = copy;
    return S_OK;
}

}  // extern "C"

// The filter selection dialog and the category enumeration it is built on.
#include "FilterDlg.h"

#include <commctrl.h>
#include <oleauto.h>
#include <strmif.h>
#include <uuids.h>

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

CFilterDlg* g_filterDlg = nullptr;  // the one dialog's object, for its dialog procedure

// A property bag string as ANSI text; false when it cannot be read as a string.
bool ReadBagText(IPropertyBag* bag, LPCOLESTR name, char* out, int size) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    if (FAILED(bag->Read(name, &v, nullptr)) || v.vt != VT_BSTR || !v.bstrVal) {
        VariantClear(&v);
        return false;
    }
    int n = WideCharToMultiByte(CP_ACP, 0, v.bstrVal, -1, out, size, nullptr, nullptr);
    if (n == 0) {
        // Longer than the field: the text up to what fits, always terminated.
        int length = lstrlenW(v.bstrVal);
        out[0] = 0;
        for (int keep = length; keep > 0 && n == 0; --keep)
            n = WideCharToMultiByte(CP_ACP, 0, v.bstrVal, keep, out, size - 1, nullptr, nullptr);
        out[n] = 0;
    }
    out[size - 1] = 0;
    VariantClear(&v);
    return true;
}

}  // namespace

CFilterDlg::CFilterDlg() {}

CFilterDlg::~CFilterDlg() {
    if (m_Dlg && IsWindow(m_Dlg) && !m_Modal)
        DestroyWindow(m_Dlg);
    if (g_filterDlg == this)
        g_filterDlg = nullptr;
    if (m_Items) {
        GlobalUnlock(m_Items);
        GlobalFree(m_Items);
    }
}

HRESULT CFilterDlg::ClsidToText(REFCLSID clsid, char* text) {
    WCHAR wide[40];
    text[0] = 0;
    HRESULT hr = StringFromGUID2(clsid, wide, 40) ? S_OK : E_INVALIDARG;
    if (SUCCEEDED(hr)) {
        int i = 0;
        for (; i < 39 && wide[i]; ++i)
            text[i] = char(wide[i]);
        text[i] = 0;
    }
    return hr;
}

int CFilterDlg::EnumCategory(REFGUID category, FilterEntry* entries, int capacity, int* count) {
    *count = 0;
    ICreateDevEnum* devEnum = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devEnum))))
        return 0;
    IEnumMoniker* monikers = nullptr;
    HRESULT hr = devEnum->CreateClassEnumerator(category, &monikers, 0);
    devEnum->Release();
    if (hr != S_OK || !monikers)
        return 1;
    IMoniker* moniker = nullptr;
    while (*count < capacity && monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            FilterEntry& entry = entries[*count];
            if (ReadBagText(bag, u"FriendlyName", entry.name, sizeof(entry.name))) {
                char clsid[64];
                if (ReadBagText(bag, u"CLSID", clsid, sizeof(clsid))) {
                    WCHAR wide[64];
                    MultiByteToWideChar(CP_ACP, 0, clsid, -1, wide, 64);
                    CLSID value;
                    if (SUCCEEDED(CLSIDFromString(wide, &value)))
                        entry.clsid = value;
                }
                ++*count;
            }
            bag->Release();
        }
        moniker->Release();
    }
    monikers->Release();
    return 1;
}

INT_PTR CFilterDlg::Show(HINSTANCE module, HWND owner, BOOL modal, const GUID* presetCategory) {
    m_Preset = presetCategory;
    if (presetCategory)
        m_PresetGuid = *presetCategory;
    m_Modal = modal;
    g_filterDlg = this;
    if (modal)
        return DialogBoxParamA(module, MAKEINTRESOURCEA(kFilterDlgTemplate), owner, DlgProc, 0);
    if (!m_Dlg)
        CreateDialogParamA(module, MAKEINTRESOURCEA(kFilterDlgTemplate), owner, DlgProc, 0);
    return 0;
}

int CFilterDlg::GetSelection(GUID* category, CLSID* filter, char* name) const {
    if (m_Category > 0 && category)
        *category = *ItemGuid(m_Category);
    if (m_Filter > 0 && filter)
        *filter = *ItemGuid(m_Filter);
    if (name)
        lstrcpynA(name, m_Name, kFilterDlgNameChars + 1);
    return m_Filter > 0 ? 1 : 0;
}

const GUID* CFilterDlg::ItemGuid(int item) const { return m_ItemGuids + (item - 1); }

HTREEITEM CFilterDlg::Insert(HTREEITEM parent, const FilterEntry& entry) {
    if (m_ItemCount >= kFilterDlgItems)
        return nullptr;
    m_ItemGuids[m_ItemCount] = entry.clsid;
    ++m_ItemCount;
    TVINSERTSTRUCTA insert = {};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_SORT;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = const_cast<char*>(entry.name);
    insert.item.lParam = m_ItemCount;
    return reinterpret_cast<HTREEITEM>(
        SendDlgItemMessageA(m_Dlg, kFilterDlgTree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
}

BOOL CFilterDlg::OnInitDialog(HWND dlg) {
    m_Dlg = dlg;
    m_Category = m_Filter = 0;
    m_Name[0] = 0;
    m_ItemCount = 0;
    if (!m_Items) {
        m_Items = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, kFilterDlgItems * sizeof(GUID));
        m_ItemGuids = static_cast<GUID*>(GlobalLock(m_Items));
    }
    if (!m_ItemGuids)
        return TRUE;
    std::vector<FilterEntry> categories(kFilterDlgCategories), filters(kFilterDlgPerCategory);
    int categoryCount = 0;
    EnumCategory(CLSID_ActiveMovieCategories, categories.data(), kFilterDlgCategories, &categoryCount);
    HTREEITEM preset = nullptr;
    for (int c = 0; c < categoryCount; ++c) {
        HTREEITEM root = Insert(TVI_ROOT, categories[c]);
        if (!root)
            break;
        if (m_Preset && IsEqualGUID(categories[c].clsid, m_PresetGuid))
            preset = root;
        filters.assign(kFilterDlgPerCategory, FilterEntry{});
        int filterCount = 0;
        EnumCategory(categories[c].clsid, filters.data(), kFilterDlgPerCategory, &filterCount);
        for (int f = 0; f < filterCount; ++f)
            if (!Insert(root, filters[f]))
                break;
    }
    if (preset)
        SendDlgItemMessageA(dlg, kFilterDlgTree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(preset));
    return TRUE;
}

void CFilterDlg::OnCancel() {
    m_Category = m_Filter = 0;
    m_Name[0] = 0;
}

void CFilterDlg::OnDoubleClick() {
    HWND tree = GetDlgItem(m_Dlg, kFilterDlgTree);
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!item)
        return;
    TVITEMA tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = m_Name;
    tv.cchTextMax = sizeof(m_Name);
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
}

void CFilterDlg::OnSelChanged(HTREEITEM item) {
    HWND tree = GetDlgItem(m_Dlg, kFilterDlgTree);
    char text[kFilterDlgNameChars + 1] = "";
    TVITEMA tv = {};
    tv.mask = TVIF_TEXT | TVIF_PARAM;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = sizeof(text);
    if (!item || !SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv)))
        return;
    int number = int(tv.lParam);
    if (number < 1 || number > m_ItemCount)
        return;
    auto parent =
        reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)));
    if (parent) {
        TVITEMA up = {};
        up.mask = TVIF_PARAM;
        up.hItem = parent;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&up));
        m_Category = int(up.lParam);
        m_Filter = number;
        lstrcpynA(m_Name, text, sizeof(m_Name));
    }
    ShowServer(*ItemGuid(number));
}

void CFilterDlg::ShowServer(const GUID& guid) {
    char clsid[48], key[128];
    ClsidToText(guid, clsid);
    wsprintfA(key, "Software\\Classes\\CLSID\\%s\\InprocServer32", clsid);
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return;
    char path[MAX_PATH + 1] = "";
    DWORD size = MAX_PATH, type = 0;
    if (RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        path[0] = 0;
    path[size < MAX_PATH ? size : MAX_PATH] = 0;
    RegCloseKey(h);
    SetDlgItemTextA(m_Dlg, kFilterDlgServer, path);
}

void CFilterDlg::Close(INT_PTR result) {
    if (m_Modal)
        EndDialog(m_Dlg, result);
    else
        DestroyWindow(m_Dlg);
}

INT_PTR CALLBACK CFilterDlg::DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    CFilterDlg* self = g_filterDlg;
    if (!self)
        return FALSE;
    switch (msg) {
    case WM_INITDIALOG: return self->OnInitDialog(dlg);
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            self->OnOK();
            self->Close(1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            self->OnCancel();
            self->Close(2);
            return TRUE;
        }
        break;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr->idFrom != kFilterDlgTree)
            break;
        if (hdr->code == NM_CLICK) {
            self->OnClick();
        } else if (hdr->code == NM_DBLCLK) {
            self->OnDoubleClick();
            self->Close(1);
            SetWindowLongA(dlg, DWL_MSGRESULT, 1);
            return TRUE;
        } else if (hdr->code == TVN_SELCHANGEDA) {
            self->OnSelChanged(reinterpret_cast<NMTREEVIEWA*>(lParam)->itemNew.hItem);
        }
        break;
    }
    case WM_DESTROY:
        if (self->m_Dlg == dlg)
            self->OnDestroyed();
        break;
    }
    return FALSE;
}

// CFilterDlg: the filter selection dialog (template 117). A tree of the system device
// enumerator's categories, each with its registered filters below it; the selected item's server
// file is shown, and the chosen category, filter CLSID and name are handed back. EnumCategory
// lists one category's filters or devices by friendly name and CLSID for the settings pages too.
#pragma once

#include "AppBase.h"

#include <commctrl.h>
#include <objbase.h>

// One listed filter or device: its friendly name in the ANSI code page and its CLSID.
struct FilterEntry {
    char name[64];
    CLSID clsid;
};
static_assert(sizeof(FilterEntry) == 80, "a filter entry is 80 bytes");

const int kFilterDlgTemplate = 117;
const int kFilterDlgTree = 1048;
const int kFilterDlgServer = 1050;
const int kFilterDlgItems = 1024;       // tree items the item list holds
const int kFilterDlgCategories = 80;    // categories listed
const int kFilterDlgPerCategory = 500;  // filters listed per category
const int kFilterDlgNameChars = 128;

class CFilterDlg : public CAppBase {
public:
    CFilterDlg();
    ~CFilterDlg() override;

    virtual BOOL OnInitDialog(HWND dlg);
    virtual void OnOK() {}
    virtual void OnCancel();
    virtual void OnDestroyed() { m_Dlg = nullptr; }
    virtual void OnClick() {}
    virtual void OnDoubleClick();
    virtual void OnSelChanged(HTREEITEM item);

    // The registry form of a CLSID ("{...}"), at most 40 characters.
    static HRESULT ClsidToText(REFCLSID clsid, char* text);
    // Lists a category's monikers: the friendly name (cut to 63 characters) and "CLSID" of each,
    // at most `capacity`; monikers without a readable friendly name are skipped. 1 when listed
    // (0 entries when the category cannot be enumerated or is empty).
    static int EnumCategory(REFGUID category, FilterEntry* entries, int capacity, int* count);

    // Modal: runs the dialog and answers its result (1 OK, 2 cancelled); modeless: creates it
    // unless it is open and answers 0. One filter dialog exists at a time.
    INT_PTR Show(HINSTANCE module, HWND owner, BOOL modal, const GUID* presetCategory);
    // Copies the selected category and filter when there are such selections and always the
    // name; 1 only when a filter is selected.
    int GetSelection(GUID* category, CLSID* filter, char* name) const;
    HWND Window() const { return m_Dlg; }

private:
    static INT_PTR CALLBACK DlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
    void Close(INT_PTR result);
    HTREEITEM Insert(HTREEITEM parent, const FilterEntry& entry);
    const GUID* ItemGuid(int item) const;
    void ShowServer(const GUID& guid);

    const GUID* m_Preset = nullptr;
    GUID m_PresetGuid = {};
    int m_Category = 0;  // item numbers, 1-based, 0 = none
    int m_Filter = 0;
    char m_Name[kFilterDlgNameChars + 1] = "";
    int m_ItemCount = 0;
    BOOL m_Modal = FALSE;
    HWND m_Dlg = nullptr;
    HGLOBAL m_Items = nullptr;  // one GUID per tree item, item n at index n - 1
    GUID* m_ItemGuids = nullptr;
};

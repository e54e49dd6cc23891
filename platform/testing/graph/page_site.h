#pragma once
// A property-page site for tests that show a filter's page in a frame window of their own:
// answers the page's calls and keeps nothing.
#include <com_object.h>
#include <ocidl.h>
#include <windows.h>

#include <string>
#include <vector>

namespace wp::test {

class PageSite : public StaticComObject<IPropertyPageSite> {
public:
    STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
    STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(struct tagMSG*) override { return E_NOTIMPL; }
};

// A page shown on one object in a frame window of its own, as a property frame shows it:
//
//   wp::test::ShownPage shown(page, filter);   // SetObjects, SetPageSite, Activate
//   HWND dlg = shown.dialog;                    // the page's dialog (NULL when it failed)
//
// The destructor deactivates the page and lets go of the object and the site.
struct ShownPage {
    IPropertyPage* page;
    PageSite site;
    HWND frame = NULL, dialog = NULL;
    ShownPage(IPropertyPage* p, IUnknown* object) : page(p) {
        if (page->SetObjects(1, &object) != S_OK || page->SetPageSite(&site) != S_OK)
            return;
        frame = CreateWindowExA(0, "#32770", "frame", WS_POPUP, 0, 0, 400, 300, NULL, NULL, NULL, NULL);
        RECT rc = {0, 0, 360, 280};
        if (page->Activate(frame, &rc, FALSE) == S_OK)
            dialog = GetWindow(frame, GW_CHILD);
    }
    ~ShownPage() {
        page->Deactivate();
        if (frame)
            DestroyWindow(frame);
        page->SetObjects(0, NULL);
        page->SetPageSite(NULL);
    }
    ShownPage(const ShownPage&) = delete;
    ShownPage& operator=(const ShownPage&) = delete;
};

// The texts of a combo box's items, in order.
inline std::vector<std::string> ComboItems(HWND box) {
    std::vector<std::string> items;
    LRESULT n = SendMessageA(box, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[256] = {};
        if (SendMessageA(box, CB_GETLBTEXTLEN, (WPARAM)i, 0) < (LRESULT)sizeof(text))
            SendMessageA(box, CB_GETLBTEXT, (WPARAM)i, (LPARAM)text);
        items.push_back(text);
    }
    return items;
}

}  // namespace wp::test

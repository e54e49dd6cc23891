#pragma once
// CBasePropertyPage: a filter's property page over a dialog template (m_DialogId) and a title
// string (m_TitleId) in the resources of the module that defines the page class.
// Resource scripts may include a page's header for its control ids; they see nothing of this.
#ifndef RC_INVOKED
#include <combase.h>
#include <ocidl.h>

class CBasePropertyPage : public IPropertyPage, public CUnknown {
    CBasePropertyPage(const CBasePropertyPage&) = delete;
    CBasePropertyPage& operator=(const CBasePropertyPage&) = delete;

protected:
    LPPROPERTYPAGESITE m_pPageSite;
    HWND m_hwnd;  // the page's dialog while active
    HWND m_Dlg;   // the dialog being created (WM_INITDIALOG arrives before CreateDialogParam returns)
    BOOL m_bDirty;
    int m_TitleId;
    int m_DialogId;
    bool m_bObjectSet;

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The module of the derived page class (its dialog and strings live there).
    HINSTANCE ResourceModule() const;

public:
    CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
    CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId, HRESULT* phr);
    virtual ~CBasePropertyPage() {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    virtual HRESULT OnConnect(IUnknown* /*pUnknown*/) { return NOERROR; }
    virtual HRESULT OnDisconnect() { return NOERROR; }
    virtual HRESULT OnActivate() { return NOERROR; }
    virtual HRESULT OnDeactivate() { return NOERROR; }
    virtual HRESULT OnApplyChanges() { return NOERROR; }
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // IPropertyPage
    STDMETHODIMP SetPageSite(LPPROPERTYPAGESITE pPageSite) override;
    STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) override;
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT prect) override;
    STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR /*lpszHelpDir*/) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(struct tagMSG* /*lpMsg*/) override { return E_NOTIMPL; }
};
#endif  // RC_INVOKED

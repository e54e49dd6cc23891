// OleCreatePropertyFrame: a modal property sheet whose pages are COM property pages. Each page
// gets a child dialog of the sheet to live in, a page site that turns its status changes into
// PSM_CHANGED, and Apply when the sheet applies while the page says it is dirty.
#include "comctl_internal.h"

#include <objbase.h>
#include <olectl.h>

#include <memory>
#include <vector>

namespace wpcc {
namespace {

class FrameSite final : public IPropertyPageSite {
public:
    FrameSite(IPropertyPage* page, LCID lcid) : page_(page), lcid_(lcid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IPropertyPageSite)) {
            *ppv = static_cast<IPropertyPageSite*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0)
            delete this;
        return (ULONG)n;
    }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        if ((flags & (PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE)) && sheet && window)
            SendMessageA(sheet, PSM_CHANGED, (WPARAM)window, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* id) override {
        if (!id)
            return E_POINTER;
        *id = lcid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) override {
        if (ppUnk)
            *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(struct tagMSG*) override { return E_NOTIMPL; }

    IPropertyPage* page() const { return page_; }
    HWND sheet = nullptr, window = nullptr;

private:
    ~FrameSite() = default;
    IPropertyPage* page_;
    LCID lcid_;
    LONG refs_ = 1;
};

struct Frame;

struct FramePage {
    Frame* frame = nullptr;
    IPropertyPage* page = nullptr;
    FrameSite* site = nullptr;
    std::string title;
    std::vector<BYTE> tmpl;
};

struct Frame {
    std::vector<IUnknown*> objects;
    std::vector<FramePage> pages;
    POINT at{};
    HWND owner = nullptr;
};

Frame* g_building = nullptr;  // the frame whose sheet is starting (one modal frame per thread)

std::vector<BYTE> page_template(SIZE px) {
    SIZE du = sheet_units_for_pixels(px);
    std::vector<BYTE> t;
    auto put16 = [&](WORD w) {
        t.push_back(BYTE(w));
        t.push_back(BYTE(w >> 8));
    };
    auto put32 = [&](DWORD d) {
        put16(WORD(d));
        put16(WORD(d >> 16));
    };
    put32(WS_CHILD | DS_CONTROL | DS_3DLOOK);
    put32(WS_EX_CONTROLPARENT);
    put16(0);
    put16(0);
    put16(0);
    put16((WORD)du.cx);
    put16((WORD)du.cy);
    put16(0);
    put16(0);
    put16(0);
    return t;
}

INT_PTR CALLBACK FramePageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* fp = reinterpret_cast<FramePage*>(GetWindowLongA(hwnd, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        auto* psp = reinterpret_cast<PROPSHEETPAGEA*>(lp);
        fp = psp ? reinterpret_cast<FramePage*>(psp->lParam) : nullptr;
        SetWindowLongA(hwnd, DWLP_USER, (LONG)(LONG_PTR)fp);
        if (!fp)
            return TRUE;
        fp->site->sheet = GetParent(hwnd);
        fp->site->window = hwnd;
        Frame* f = fp->frame;
        fp->page->SetPageSite(fp->site);
        if (f && !f->objects.empty())
            fp->page->SetObjects((ULONG)f->objects.size(), f->objects.data());
        RECT r;
        GetClientRect(hwnd, &r);
        fp->page->Activate(hwnd, &r, TRUE);
        fp->page->Show(SW_SHOW);
        return TRUE;
    }
    case WM_SIZE:
        if (fp) {
            RECT r;
            GetClientRect(hwnd, &r);
            fp->page->Move(&r);
        }
        return FALSE;
    case WM_NOTIFY: {
        auto* nm = (NMHDR*)lp;
        if (!fp || !nm)
            return FALSE;
        if (nm->code == PSN_APPLY) {
            LRESULT r = PSNRET_NOERROR;
            if (fp->page->IsPageDirty() == S_OK && FAILED(fp->page->Apply()))
                r = PSNRET_INVALID;  // the page could not take its values: it stays up
            SetWindowLongA(hwnd, DWLP_MSGRESULT, (LONG)r);
            return TRUE;
        }
        if (nm->code == PSN_SETACTIVE) {
            fp->page->Show(SW_SHOW);
            SetWindowLongA(hwnd, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    }
    case WM_DESTROY:
        if (fp) {
            fp->page->Deactivate();
            fp->page->SetObjects(0, nullptr);
            fp->page->SetPageSite(nullptr);
            fp->site->sheet = fp->site->window = nullptr;
            SetWindowLongA(hwnd, DWLP_USER, 0);
        }
        return FALSE;
    }
    return FALSE;
}

int CALLBACK FrameSheetCallback(HWND hwnd, UINT msg, LPARAM) {
    if (msg == PSCB_INITIALIZED && g_building && g_building->owner) {
        POINT p = g_building->at;
        ClientToScreen(g_building->owner, &p);
        SetWindowPos(hwnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return 0;
}

std::string narrow(LPCOLESTR s) {
    if (!s)
        return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_ACP, 0, s, -1, &out[0], n, nullptr, nullptr);
    out.resize((size_t)n - 1);
    return out;
}

}  // namespace
}  // namespace wpcc

using namespace wpcc;

extern "C" HRESULT WINAPI OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                                                 LPUNKNOWN* ppUnk, ULONG cPages, LPCLSID pPageClsID, LCID lcid,
                                                 DWORD dwReserved, LPVOID pvReserved) {
    (void)dwReserved;
    (void)pvReserved;
    if ((cObjects && !ppUnk) || (cPages && !pPageClsID) || cPages > 256 || cObjects > 256)
        return E_INVALIDARG;
    if (g_building)
        return E_UNEXPECTED;  // one modal frame at a time
    Frame frame;
    frame.owner = hwndOwner;
    frame.at = POINT{(LONG)x, (LONG)y};
    for (ULONG i = 0; i < cObjects; ++i)
        if (ppUnk[i]) {
            ppUnk[i]->AddRef();
            frame.objects.push_back(ppUnk[i]);
        }
    HRESULT last = S_OK;
    for (ULONG i = 0; i < cPages; ++i) {
        IPropertyPage* page = nullptr;
        HRESULT hr = CoCreateInstance(pPageClsID[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, (void**)&page);
        if (FAILED(hr) || !page) {
            last = FAILED(hr) ? hr : E_NOINTERFACE;
            continue;  // a page that cannot be made is left out
        }
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        if (FAILED(page->GetPageInfo(&info))) {
            page->Release();
            last = E_FAIL;
            continue;
        }
        FramePage fp;
        fp.frame = &frame;
        fp.page = page;
        fp.site = new FrameSite(page, lcid ? lcid : GetUserDefaultLCID());
        fp.title = narrow(info.pszTitle);
        fp.tmpl = page_template(info.size);
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        frame.pages.push_back(std::move(fp));
    }
    HRESULT result;
    if (frame.pages.empty()) {
        result = cPages ? last : E_INVALIDARG;
    } else {
        std::vector<PROPSHEETPAGEA> psp(frame.pages.size());
        for (size_t i = 0; i < frame.pages.size(); ++i) {
            psp[i] = PROPSHEETPAGEA{};
            psp[i].dwSize = sizeof(PROPSHEETPAGEA);
            psp[i].dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
            psp[i].pResource = (LPCDLGTEMPLATE)frame.pages[i].tmpl.data();
            psp[i].pszTitle = frame.pages[i].title.c_str();
            psp[i].pfnDlgProc = FramePageProc;
            psp[i].lParam = (LPARAM)&frame.pages[i];
        }
        std::string caption = narrow(lpszCaption) + " Properties";
        PROPSHEETHEADERA h{};
        h.dwSize = sizeof h;
        h.dwFlags = PSH_PROPSHEETPAGE | PSH_USECALLBACK;
        h.hwndParent = hwndOwner;
        h.pszCaption = caption.c_str();
        h.nPages = (UINT)psp.size();
        h.ppsp = psp.data();
        h.pfnCallback = FrameSheetCallback;
        g_building = &frame;
        INT_PTR r = PropertySheetA(&h);
        g_building = nullptr;
        result = r < 0 ? E_FAIL : S_OK;
    }
    for (FramePage& fp : frame.pages) {
        fp.site->Release();
        fp.page->Release();
    }
    for (IUnknown* o : frame.objects)
        o->Release();
    return result;
}

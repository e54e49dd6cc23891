// The filter graph's IBasicVideo2 and IVideoWindow: the graph offers both even before it holds
// a video renderer, and hands every call to the first filter of the graph that has the
// interface; without one the calls answer E_NOINTERFACE.
#include "quartz.h"
#include <control.h>

namespace {

// A separate object with its own reference count that stands in for the graph's video interfaces.
// It keeps no video state and remembers no renderer, so a caller may hold it while filters come
// and go, and each call finds its target afresh.
class CGraphVideo final : public IBasicVideo2, public IVideoWindow {
public:
    // Takes one reference on the graph, given back in Release when the count reaches zero. The
    // filters pointer gets no AddRef of its own, so both arguments must belong to the same object.
    CGraphVideo(IUnknown* graph, IFilterGraph* filters) : m_graph(graph), m_filters(filters) { m_graph->AddRef(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        // IBasicVideo2 derives from IBasicVideo, so one pointer serves both. The casts matter
        // because the two base classes have separate vtables, and a plain pointer to this stored
        // through void** could reach the wrong one.
        if (riid == IID_IBasicVideo || riid == IID_IBasicVideo2) {
            *ppv = static_cast<IBasicVideo2*>(this);
        } else if (riid == IID_IVideoWindow) {
            *ppv = static_cast<IVideoWindow*>(this);
        } else {
            // IUnknown lands here too, so a client comparing identities sees the graph and not
            // this object. The graph counts the reference it hands out, which is why this branch
            // returns before the AddRef below.
            return m_graph->QueryInterface(riid, ppv);  // the graph's identity and other interfaces
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG r = InterlockedDecrement(&m_ref);
        if (r == 0) {
            // The graph reference must go before the delete, while the member can still be read.
            // The count returned below is a local copy, as the object no longer exists by then.
            m_graph->Release();
            delete this;
        }
        return r;
    }

    // Both interfaces derive from IDispatch. Zero says that there is no type information, in line
    // with the E_NOTIMPL of the three methods below, so only calls through the vtable work, not
    // late-bound ones by name or DISPID.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        CheckPointer(pctinfo, E_POINTER);
        *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

// Defines one forwarding method. The params and args carry their own parentheses, so their commas
// do not split the macro's arguments. For get_VideoWidth, Target looks for IID_IBasicVideo, the
// call goes to that filter, and the reference Target took is released. The filter's result is
// returned unchanged, so success codes such as S_FALSE from IsUsingDefaultSource reach the caller.
// A value put while no filter has the interface is not stored for later.
#define FORWARD(I, name, params, args)                  \
    STDMETHODIMP name params override {                 \
        I* target_ = NULL;                              \
        HRESULT hr = Target(IID_##I, (void**)&target_); \
        if (FAILED(hr))                                 \
            return hr;                                  \
        hr = target_->name args;                        \
        target_->Release();                             \
        return hr;                                      \
    }

    // IBasicVideo
    FORWARD(IBasicVideo, get_AvgTimePerFrame, (REFTIME * p), (p))
    FORWARD(IBasicVideo, get_BitRate, (long* p), (p))
    FORWARD(IBasicVideo, get_BitErrorRate, (long* p), (p))
    FORWARD(IBasicVideo, get_VideoWidth, (long* p), (p))
    FORWARD(IBasicVideo, get_VideoHeight, (long* p), (p))
    FORWARD(IBasicVideo, put_SourceLeft, (long v), (v))
    FORWARD(IBasicVideo, get_SourceLeft, (long* p), (p))
    FORWARD(IBasicVideo, put_SourceWidth, (long v), (v))
    FORWARD(IBasicVideo, get_SourceWidth, (long* p), (p))
    FORWARD(IBasicVideo, put_SourceTop, (long v), (v))
    FORWARD(IBasicVideo, get_SourceTop, (long* p), (p))
    FORWARD(IBasicVideo, put_SourceHeight, (long v), (v))
    FORWARD(IBasicVideo, get_SourceHeight, (long* p), (p))
    FORWARD(IBasicVideo, put_DestinationLeft, (long v), (v))
    FORWARD(IBasicVideo, get_DestinationLeft, (long* p), (p))
    FORWARD(IBasicVideo, put_DestinationWidth, (long v), (v))
    FORWARD(IBasicVideo, get_DestinationWidth, (long* p), (p))
    FORWARD(IBasicVideo, put_DestinationTop, (long v), (v))
    FORWARD(IBasicVideo, get_DestinationTop, (long* p), (p))
    FORWARD(IBasicVideo, put_DestinationHeight, (long v), (v))
    FORWARD(IBasicVideo, get_DestinationHeight, (long* p), (p))
    FORWARD(IBasicVideo, SetSourcePosition, (long l, long t, long w, long h), (l, t, w, h))
    FORWARD(IBasicVideo, GetSourcePosition, (long* l, long* t, long* w, long* h), (l, t, w, h))
    FORWARD(IBasicVideo, SetDefaultSourcePosition, (), ())
    FORWARD(IBasicVideo, SetDestinationPosition, (long l, long t, long w, long h), (l, t, w, h))
    FORWARD(IBasicVideo, GetDestinationPosition, (long* l, long* t, long* w, long* h), (l, t, w, h))
    FORWARD(IBasicVideo, SetDefaultDestinationPosition, (), ())
    FORWARD(IBasicVideo, GetVideoSize, (long* w, long* h), (w, h))
    FORWARD(IBasicVideo, GetVideoPaletteEntries, (long s, long n, long* r, long* p), (s, n, r, p))
    FORWARD(IBasicVideo, GetCurrentImage, (long* size, long* image), (size, image))
    FORWARD(IBasicVideo, IsUsingDefaultSource, (), ())
    FORWARD(IBasicVideo, IsUsingDefaultDestination, (), ())
    FORWARD(IBasicVideo2, GetPreferredAspectRatio, (long* x, long* y), (x, y))

    // IVideoWindow
    FORWARD(IVideoWindow, put_Caption, (BSTR s), (s))
    FORWARD(IVideoWindow, get_Caption, (BSTR * s), (s))
    FORWARD(IVideoWindow, put_WindowStyle, (long v), (v))
    FORWARD(IVideoWindow, get_WindowStyle, (long* p), (p))
    FORWARD(IVideoWindow, put_WindowStyleEx, (long v), (v))
    FORWARD(IVideoWindow, get_WindowStyleEx, (long* p), (p))
    FORWARD(IVideoWindow, put_AutoShow, (long v), (v))
    FORWARD(IVideoWindow, get_AutoShow, (long* p), (p))
    FORWARD(IVideoWindow, put_WindowState, (long v), (v))
    FORWARD(IVideoWindow, get_WindowState, (long* p), (p))
    FORWARD(IVideoWindow, put_BackgroundPalette, (long v), (v))
    FORWARD(IVideoWindow, get_BackgroundPalette, (long* p), (p))
    FORWARD(IVideoWindow, put_Visible, (long v), (v))
    FORWARD(IVideoWindow, get_Visible, (long* p), (p))
    FORWARD(IVideoWindow, put_Left, (long v), (v))
    FORWARD(IVideoWindow, get_Left, (long* p), (p))
    FORWARD(IVideoWindow, put_Width, (long v), (v))
    FORWARD(IVideoWindow, get_Width, (long* p), (p))
    FORWARD(IVideoWindow, put_Top, (long v), (v))
    FORWARD(IVideoWindow, get_Top, (long* p), (p))
    FORWARD(IVideoWindow, put_Height, (long v), (v))
    FORWARD(IVideoWindow, get_Height, (long* p), (p))
    FORWARD(IVideoWindow, put_Owner, (OAHWND v), (v))
    FORWARD(IVideoWindow, get_Owner, (OAHWND * p), (p))
    FORWARD(IVideoWindow, put_MessageDrain, (OAHWND v), (v))
    FORWARD(IVideoWindow, get_MessageDrain, (OAHWND * p), (p))
    FORWARD(IVideoWindow, get_BorderColor, (long* p), (p))
    FORWARD(IVideoWindow, put_BorderColor, (long v), (v))
    FORWARD(IVideoWindow, get_FullScreenMode, (long* p), (p))
    FORWARD(IVideoWindow, put_FullScreenMode, (long v), (v))
    FORWARD(IVideoWindow, SetWindowForeground, (long v), (v))
    FORWARD(IVideoWindow, NotifyOwnerMessage, (OAHWND h, long m, LONG_PTR w, LONG_PTR l), (h, m, w, l))
    FORWARD(IVideoWindow, SetWindowPosition, (long l, long t, long w, long h), (l, t, w, h))
    FORWARD(IVideoWindow, GetWindowPosition, (long* l, long* t, long* w, long* h), (l, t, w, h))
    FORWARD(IVideoWindow, GetMinIdealImageSize, (long* w, long* h), (w, h))
    FORWARD(IVideoWindow, GetMaxIdealImageSize, (long* w, long* h), (w, h))
    FORWARD(IVideoWindow, GetRestorePosition, (long* l, long* t, long* w, long* h), (l, t, w, h))
    FORWARD(IVideoWindow, HideCursor, (long v), (v))
    FORWARD(IVideoWindow, IsCursorHidden, (long* p), (p))
#undef FORWARD

private:
    // The first filter, in the graph's order, that has the interface.
    HRESULT Target(REFIID iid, void** out) {
        *out = NULL;
        IEnumFilters* e = NULL;
        // A failed enumeration is reported just like a graph without a renderer.
        if (FAILED(m_filters->EnumFilters(&e)) || !e)
            return E_NOINTERFACE;
        IBaseFilter* f = NULL;
        // The test of *out comes first, so no further filter is fetched once one has matched. Next
        // must be compared with S_OK, since the S_FALSE that marks the end is also a success code.
        while (!*out && e->Next(1, &f, NULL) == S_OK) {
            // Clearing the pointer after a failure keeps the loop condition and the final result
            // dependable, whatever the filter left there.
            if (FAILED(f->QueryInterface(iid, out)))
                *out = NULL;
            // Each fetched filter is released, matching or not; a match stays alive through the
            // interface reference in *out, which the caller must release.
            f->Release();
        }
        e->Release();
        return *out ? S_OK : E_NOINTERFACE;
    }

    // Starts at one for the creator, which has to call Release once.
    LONG m_ref = 1;
    IUnknown* m_graph;
    IFilterGraph* m_filters;  // the graph itself, kept alive through m_graph
};

}  // namespace

// Makes a new object on each call. With IID_IVideoWindow the count goes from 1 to 2 in
// QueryInterface and back to 1 at Release, leaving the caller the sole owner. If the query fails,
// or the graph answers it with a pointer of its own, Release takes the count from 1 to 0 and the
// object is deleted here.
HRESULT QueryGraphVideoControl(IUnknown* graph, IFilterGraph* filters, REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    CGraphVideo* v = new CGraphVideo(graph, filters);
    HRESULT hr = v->QueryInterface(riid, ppv);
    v->Release();
    return hr;
}

// The Video Mixing Renderer 7, windowless or in its own window, over the shared mixing
// renderer: its filter configuration, windowless control, mixer (alpha, z order, output
// rectangles, background) and aspect-ratio control. The mixer exists once the stream count is set.
#include "vrender.h"
#include "stock.h"

namespace {

class CVmr7 : public CVideoMixingRenderer,
              public IVMRFilterConfig,
              public IVMRWindowlessControl,
              public IVMRMixerControl,
              public IVMRAspectRatioControl {
public:
    CVmr7(REFCLSID clsid, LPUNKNOWN pUnk, HRESULT* phr)
        : CVideoMixingRenderer(clsid, NAME("VMR-7"), pUnk, phr, kVmr7) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IVMRFilterConfig)
            return GetInterface(static_cast<IVMRFilterConfig*>(this), ppv);
        if (riid == IID_IVMRMixerControl) {
            if (!m_mixing) {
                *ppv = NULL;
                return E_NOINTERFACE;
            }
            return GetInterface(static_cast<IVMRMixerControl*>(this), ppv);
        }
        if (riid == IID_IVMRAspectRatioControl)
            return GetInterface(static_cast<IVMRAspectRatioControl*>(this), ppv);
        // The windowless control exists once the filter is in windowless mode.
        if (riid == IID_IVMRWindowlessControl) {
            if (m_mode != VMRMode_Windowless) {
                *ppv = NULL;
                return E_NOINTERFACE;
            }
            return GetInterface(static_cast<IVMRWindowlessControl*>(this), ppv);
        }
        return CVideoMixingRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    // IVMRFilterConfig
    STDMETHODIMP SetImageCompositor(IVMRImageCompositor*) override { return E_NOTIMPL; }
    STDMETHODIMP SetNumberOfStreams(DWORD n) override {
        CAutoLock l(&m_InterfaceLock);
        if (n < 1 || n > MAX_MIXER_STREAMS)
            return E_INVALIDARG;
        if (m_mixing)
            return E_FAIL;  // the mixer is configured once
        if (AnyConnected())
            return VFW_E_WRONG_STATE;
        HRESULT hr = AddStreams(n);
        if (SUCCEEDED(hr))
            m_mixing = true;
        return hr;
    }
    STDMETHODIMP GetNumberOfStreams(DWORD* n) override {
        CheckPointer(n, E_POINTER);
        if (!m_mixing)
            return VFW_E_VMR_NOT_IN_MIXER_MODE;
        *n = StreamCount();
        return S_OK;
    }
    STDMETHODIMP SetRenderingPrefs(DWORD f) override {
        if (f & ~(DWORD)RenderPrefs_Mask)
            return E_INVALIDARG;
        m_prefs = f;
        return S_OK;
    }
    STDMETHODIMP GetRenderingPrefs(DWORD* f) override {
        CheckPointer(f, E_POINTER);
        *f = m_prefs;
        return S_OK;
    }
    STDMETHODIMP SetRenderingMode(DWORD mode) override {
        // Windowed (the default) and windowless presentation; no custom presenter.
        if (mode == VMRMode_Renderless)
            return E_NOTIMPL;
        if (mode != VMRMode_Windowed && mode != VMRMode_Windowless)
            return E_INVALIDARG;
        CAutoLock l(&m_InterfaceLock);
        // The mode is chosen before the inputs connect, and never goes back to windowed.
        if (m_mode != mode && (AnyConnected() || mode == VMRMode_Windowed))
            return VFW_E_WRONG_STATE;
        m_mode = mode;
        SetWindowed(mode == VMRMode_Windowed);
        return S_OK;
    }
    STDMETHODIMP GetRenderingMode(DWORD* mode) override {
        CheckPointer(mode, E_POINTER);
        *mode = m_mode;
        return S_OK;
    }

    // IVMRWindowlessControl
    STDMETHODIMP GetNativeVideoSize(LONG* w, LONG* h, LONG* arw, LONG* arh) override {
        return NativeSize(w, h, arw, arh);
    }
    STDMETHODIMP GetMinIdealVideoSize(LONG* w, LONG* h) override { return NativeSize(w, h, NULL, NULL); }
    STDMETHODIMP GetMaxIdealVideoSize(LONG* w, LONG* h) override { return NativeSize(w, h, NULL, NULL); }
    STDMETHODIMP SetVideoPosition(const LPRECT src, const LPRECT dst) override { return SetPositions(src, dst); }
    STDMETHODIMP GetVideoPosition(LPRECT src, LPRECT dst) override {
        CAutoLock l(ImageLock());
        if (src)
            *src = Presenter().Source();
        if (dst)
            *dst = Presenter().dstSet ? Presenter().dst : RECT{};
        return S_OK;
    }
    STDMETHODIMP GetAspectRatioMode(DWORD* m) override {
        CheckPointer(m, E_POINTER);
        CAutoLock l(ImageLock());
        *m = Presenter().letterbox ? VMR_ARMODE_LETTER_BOX : VMR_ARMODE_NONE;
        return S_OK;
    }
    STDMETHODIMP SetAspectRatioMode(DWORD m) override {
        if (m != VMR_ARMODE_NONE && m != VMR_ARMODE_LETTER_BOX)
            return E_INVALIDARG;
        CAutoLock l(ImageLock());
        Presenter().letterbox = m == VMR_ARMODE_LETTER_BOX;
        return S_OK;
    }
    STDMETHODIMP SetVideoClippingWindow(HWND hwnd) override { return SetClippingWindow(hwnd); }
    STDMETHODIMP RepaintVideo(HWND hwnd, HDC hdc) override { return Repaint(hwnd, hdc); }
    STDMETHODIMP DisplayModeChanged() override { return S_OK; }
    STDMETHODIMP GetCurrentImage(BYTE** dib) override { return CurrentImage(dib); }
    using CVideoMixingRenderer::GetCurrentImage;
    STDMETHODIMP SetBorderColor(COLORREF c) override {
        CAutoLock l(ImageLock());
        Presenter().border = c;
        return S_OK;
    }
    STDMETHODIMP GetBorderColor(COLORREF* c) override {
        CheckPointer(c, E_POINTER);
        CAutoLock l(ImageLock());
        *c = Presenter().border;
        return S_OK;
    }

    // IVMRMixerControl
    STDMETHODIMP SetAlpha(DWORD id, float alpha) override { return SetStreamAlpha(id, alpha); }
    STDMETHODIMP GetAlpha(DWORD id, float* alpha) override { return GetStreamAlpha(id, alpha); }
    STDMETHODIMP SetZOrder(DWORD id, DWORD z) override { return SetStreamZ(id, z, true); }
    STDMETHODIMP GetZOrder(DWORD id, DWORD* z) override { return GetStreamZ(id, z, true); }
    STDMETHODIMP SetOutputRect(DWORD id, const NORMALIZEDRECT* r) override {
        CheckPointer(r, E_POINTER);
        return SetStreamRect(id, r->left, r->top, r->right, r->bottom, true);
    }
    STDMETHODIMP GetOutputRect(DWORD id, NORMALIZEDRECT* r) override {
        CheckPointer(r, E_POINTER);
        return GetStreamRect(id, &r->left, &r->top, &r->right, &r->bottom, true);
    }
    STDMETHODIMP SetBackgroundClr(COLORREF c) override {
        CAutoLock l(ImageLock());
        Presenter().background = c;
        Presenter().Draw(NULL);
        return S_OK;
    }
    STDMETHODIMP GetBackgroundClr(COLORREF* c) override {
        CheckPointer(c, E_POINTER);
        CAutoLock l(ImageLock());
        *c = Presenter().background;
        return S_OK;
    }
    STDMETHODIMP SetMixingPrefs(DWORD prefs) override {
        m_mixingPrefs = prefs;
        return S_OK;
    }
    STDMETHODIMP GetMixingPrefs(DWORD* prefs) override {
        CheckPointer(prefs, E_POINTER);
        *prefs = m_mixingPrefs;
        return S_OK;
    }
    // IVMRWindowlessControl colour key
    STDMETHODIMP SetColorKey(COLORREF c) override {
        CAutoLock l(ImageLock());
        m_colorKey = c;
        return S_OK;
    }
    STDMETHODIMP GetColorKey(COLORREF* c) override {
        CheckPointer(c, E_POINTER);
        CAutoLock l(ImageLock());
        *c = m_colorKey;
        return S_OK;
    }

private:
    DWORD m_mode = VMRMode_Windowed;
    DWORD m_prefs = 0;
    DWORD m_mixingPrefs = 0;
    bool m_mixing = false;
};

}  // namespace

CUnknown* CALLBACK CreateVmr7(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CVmr7(CLSID_VideoMixingRenderer, pUnk, phr);
}
// The default video renderer is the VMR-7 under its own class.
CUnknown* CALLBACK CreateVmr7Default(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CVmr7(CLSID_VideoRendererDefault, pUnk, phr);
}

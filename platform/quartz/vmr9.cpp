// The Video Mixing Renderer 9, windowless or in its own window, over the shared mixing
// renderer: its filter configuration, windowless control, mixer (alpha, z order, output
// rectangles, background, proc amp) and aspect-ratio control.
#include "vrender.h"
#include "stock.h"

namespace {

class CVmr9 : public CVideoMixingRenderer,
              public IVMRFilterConfig9,
              public IVMRWindowlessControl9,
              public IVMRMixerControl9,
              public IVMRAspectRatioControl9 {
public:
    CVmr9(LPUNKNOWN pUnk, HRESULT* phr)
        : CVideoMixingRenderer(CLSID_VideoMixingRenderer9, NAME("VMR-9"), pUnk, phr, kVmr9) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IVMRFilterConfig9)
            return GetInterface(static_cast<IVMRFilterConfig9*>(this), ppv);
        if (riid == IID_IVMRMixerControl9)
            return GetInterface(static_cast<IVMRMixerControl9*>(this), ppv);
        if (riid == IID_IVMRAspectRatioControl9)
            return GetInterface(static_cast<IVMRAspectRatioControl9*>(this), ppv);
        // The windowless control exists once the filter is in windowless mode.
        if (riid == IID_IVMRWindowlessControl9) {
            if (m_mode != VMR9Mode_Windowless) {
                *ppv = NULL;
                return E_NOINTERFACE;
            }
            return GetInterface(static_cast<IVMRWindowlessControl9*>(this), ppv);
        }
        return CVideoMixingRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    // IVMRFilterConfig9
    STDMETHODIMP SetImageCompositor(IVMRImageCompositor9*) override { return E_NOTIMPL; }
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
        *n = StreamCount();
        return S_OK;
    }
    STDMETHODIMP SetRenderingPrefs(DWORD f) override {
        if (f & ~(DWORD)RenderPrefs9_Mask)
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
        if (mode == VMR9Mode_Renderless)
            return E_NOTIMPL;
        if (mode != VMR9Mode_Windowed && mode != VMR9Mode_Windowless)
            return E_INVALIDARG;
        CAutoLock l(&m_InterfaceLock);
        // The mode is chosen before the inputs connect, and never goes back to windowed.
        if (m_mode != mode && (AnyConnected() || mode == VMR9Mode_Windowed))
            return VFW_E_WRONG_STATE;
        m_mode = mode;
        SetWindowed(mode == VMR9Mode_Windowed);
        return S_OK;
    }
    STDMETHODIMP GetRenderingMode(DWORD* mode) override {
        CheckPointer(mode, E_POINTER);
        *mode = m_mode;
        return S_OK;
    }

    // IVMRWindowlessControl9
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
        *m = Presenter().letterbox ? VMR9ARMode_LetterBox : VMR9ARMode_None;
        return S_OK;
    }
    STDMETHODIMP SetAspectRatioMode(DWORD m) override {
        if (m != VMR9ARMode_None && m != VMR9ARMode_LetterBox)
            return E_INVALIDARG;
        CAutoLock l(ImageLock());
        Presenter().letterbox = m == VMR9ARMode_LetterBox;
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

    // IVMRMixerControl9
    STDMETHODIMP SetAlpha(DWORD id, float alpha) override { return SetStreamAlpha(id, alpha); }
    STDMETHODIMP GetAlpha(DWORD id, float* alpha) override { return GetStreamAlpha(id, alpha); }
    STDMETHODIMP SetZOrder(DWORD id, DWORD z) override { return SetStreamZ(id, z, true); }
    STDMETHODIMP GetZOrder(DWORD id, DWORD* z) override { return GetStreamZ(id, z, true); }
    STDMETHODIMP SetOutputRect(DWORD id, const VMR9NormalizedRect* r) override {
        CheckPointer(r, E_POINTER);
        return SetStreamRect(id, r->left, r->top, r->right, r->bottom, true);
    }
    STDMETHODIMP GetOutputRect(DWORD id, VMR9NormalizedRect* r) override {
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
    STDMETHODIMP SetProcAmpControl(DWORD id, VMR9ProcAmpControl* c) override {
        CheckPointer(c, E_POINTER);
        if (c->dwSize != sizeof(VMR9ProcAmpControl))
            return E_INVALIDARG;
        VideoProcAmp v;
        v.brightness = c->Brightness;
        v.contrast = c->Contrast;
        v.hue = c->Hue;
        v.saturation = c->Saturation;
        return SetProcAmp(id, c->dwFlags, v);
    }
    STDMETHODIMP GetProcAmpControl(DWORD id, VMR9ProcAmpControl* c) override {
        CheckPointer(c, E_POINTER);
        if (c->dwSize != sizeof(VMR9ProcAmpControl))
            return E_INVALIDARG;
        VideoProcAmp v;
        HRESULT hr = GetProcAmp(id, &v);
        if (FAILED(hr))
            return hr;
        c->dwFlags = ProcAmpControl9_Mask;
        c->Brightness = v.brightness;
        c->Contrast = v.contrast;
        c->Hue = v.hue;
        c->Saturation = v.saturation;
        return S_OK;
    }
    STDMETHODIMP GetProcAmpControlRange(DWORD id, VMR9ProcAmpControlRange* r) override {
        CheckPointer(r, E_POINTER);
        if (r->dwSize != sizeof(VMR9ProcAmpControlRange))
            return E_INVALIDARG;
        int i;
        switch (r->dwProperty) {
        case ProcAmpControl9_Brightness: i = 0; break;
        case ProcAmpControl9_Contrast: i = 1; break;
        case ProcAmpControl9_Hue: i = 2; break;
        case ProcAmpControl9_Saturation: i = 3; break;
        default: return E_INVALIDARG;
        }
        VideoProcAmp v;
        HRESULT hr = GetProcAmp(id, &v);
        if (FAILED(hr))
            return hr;
        r->MinValue = kProcAmpRanges[i].min;
        r->MaxValue = kProcAmpRanges[i].max;
        r->DefaultValue = kProcAmpRanges[i].def;
        r->StepSize = kProcAmpRanges[i].step;
        return S_OK;
    }

private:
    DWORD m_mode = VMR9Mode_Windowed;
    DWORD m_prefs = 0;
    DWORD m_mixingPrefs = 0;
    bool m_mixing = false;
};

}  // namespace

CUnknown* CALLBACK CreateVmr9(LPUNKNOWN pUnk, HRESULT* phr) { return new CVmr9(pUnk, phr); }

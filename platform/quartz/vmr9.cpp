// The Video Mixing Renderer 9 in windowless mode: each frame it presents is drawn into the
// clipping window (source rectangle to destination rectangle, letterboxed when asked, borders
// in the border colour) and kept for GetCurrentImage and repaints. One stream; RGB32 or RGB24.
#include "quartz.h"
#include "stock.h"
#include <vmr9.h>
#include <string.h>

namespace {

class CVmr9 : public CBaseRenderer, public IVMRFilterConfig9, public IVMRWindowlessControl9 {
public:
    CVmr9(LPUNKNOWN pUnk, HRESULT* phr) : CBaseRenderer(CLSID_VideoMixingRenderer9, NAME("VMR-9"), pUnk, phr) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IVMRFilterConfig9)
            return GetInterface(static_cast<IVMRFilterConfig9*>(this), ppv);
        // The windowless control exists once the filter is in windowless mode.
        if (riid == IID_IVMRWindowlessControl9) {
            if (m_mode != VMR9Mode_Windowless) {
                *ppv = NULL;
                return E_NOINTERFACE;
            }
            return GetInterface(static_cast<IVMRWindowlessControl9*>(this), ppv);
        }
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (*mt->Type() != MEDIATYPE_Video || *mt->FormatType() != FORMAT_VideoInfo ||
            mt->FormatLength() < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const VIDEOINFOHEADER* vih = (const VIDEOINFOHEADER*)mt->Format();
        const BITMAPINFOHEADER& b = vih->bmiHeader;
        bool rgb32 = *mt->Subtype() == MEDIASUBTYPE_RGB32 && b.biBitCount == 32;
        bool rgb24 = *mt->Subtype() == MEDIASUBTYPE_RGB24 && b.biBitCount == 24;
        if (!(rgb32 || rgb24) || b.biCompression != BI_RGB || b.biWidth <= 0 || b.biHeight == 0 ||
            b.biWidth > 8192 || b.biHeight > 8192 || b.biHeight < -8192)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT SetMediaType(const CMediaType* mt) override {
        CAutoLock l(&m_imageLock);
        m_header = ((const VIDEOINFOHEADER*)mt->Format())->bmiHeader;
        m_header.biSizeImage = Stride() * (DWORD)abs(m_header.biHeight);
        m_bits.clear();
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        BYTE* p = NULL;
        s->GetPointer(&p);
        CAutoLock l(&m_imageLock);
        // A sample shorter than a frame is not drawn: nothing is read past its end.
        if ((DWORD)s->GetActualDataLength() < m_header.biSizeImage)
            return S_OK;
        m_bits.assign(p, p + m_header.biSizeImage);
        Draw(NULL);
        return S_OK;
    }

    // IVMRFilterConfig9
    STDMETHODIMP SetImageCompositor(IVMRImageCompositor9*) override { return E_NOTIMPL; }
    STDMETHODIMP SetNumberOfStreams(DWORD n) override { return n == 1 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetNumberOfStreams(DWORD* n) override {
        CheckPointer(n, E_POINTER);
        *n = 1;
        return S_OK;
    }
    STDMETHODIMP SetRenderingPrefs(DWORD f) override {
        m_prefs = f;
        return S_OK;
    }
    STDMETHODIMP GetRenderingPrefs(DWORD* f) override {
        CheckPointer(f, E_POINTER);
        *f = m_prefs;
        return S_OK;
    }
    STDMETHODIMP SetRenderingMode(DWORD mode) override {
        // Only windowless presentation is provided: no video window, no custom presenter.
        if (mode != VMR9Mode_Windowless)
            return mode == VMR9Mode_Windowed || mode == VMR9Mode_Renderless ? E_NOTIMPL : E_INVALIDARG;
        CAutoLock l(&m_imageLock);
        m_mode = mode;
        return S_OK;
    }
    STDMETHODIMP GetRenderingMode(DWORD* mode) override {
        CheckPointer(mode, E_POINTER);
        *mode = m_mode;
        return S_OK;
    }

    // IVMRWindowlessControl9
    STDMETHODIMP GetNativeVideoSize(LONG* w, LONG* h, LONG* arw, LONG* arh) override {
        CAutoLock l(&m_imageLock);
        if (!m_pInputPin || !m_pInputPin->IsConnected())
            return VFW_E_NOT_CONNECTED;
        if (w)
            *w = m_header.biWidth;
        if (h)
            *h = abs(m_header.biHeight);
        if (arw)
            *arw = m_header.biWidth;
        if (arh)
            *arh = abs(m_header.biHeight);
        return S_OK;
    }
    STDMETHODIMP GetMinIdealVideoSize(LONG* w, LONG* h) override { return GetNativeVideoSize(w, h, NULL, NULL); }
    STDMETHODIMP GetMaxIdealVideoSize(LONG* w, LONG* h) override { return GetNativeVideoSize(w, h, NULL, NULL); }
    STDMETHODIMP SetVideoPosition(const LPRECT src, const LPRECT dst) override {
        if (!src && !dst)
            return E_POINTER;
        if ((src && (src->right < src->left || src->bottom < src->top)) ||
            (dst && (dst->right < dst->left || dst->bottom < dst->top)))
            return E_INVALIDARG;
        CAutoLock l(&m_imageLock);
        if (src) {
            m_src = *src;
            m_srcSet = true;
        }
        if (dst) {
            m_dst = *dst;
            m_dstSet = true;
        }
        Draw(NULL);
        return S_OK;
    }
    STDMETHODIMP GetVideoPosition(LPRECT src, LPRECT dst) override {
        CAutoLock l(&m_imageLock);
        if (src)
            *src = Source();
        if (dst)
            *dst = m_dst;
        return S_OK;
    }
    STDMETHODIMP GetAspectRatioMode(DWORD* m) override {
        CheckPointer(m, E_POINTER);
        *m = m_arMode;
        return S_OK;
    }
    STDMETHODIMP SetAspectRatioMode(DWORD m) override {
        if (m != VMR9ARMode_None && m != VMR9ARMode_LetterBox)
            return E_INVALIDARG;
        CAutoLock l(&m_imageLock);
        m_arMode = m;
        return S_OK;
    }
    STDMETHODIMP SetVideoClippingWindow(HWND hwnd) override {
        if (hwnd && !IsWindow(hwnd))
            return E_INVALIDARG;
        CAutoLock l(&m_imageLock);
        m_window = hwnd;
        return S_OK;
    }
    STDMETHODIMP RepaintVideo(HWND hwnd, HDC hdc) override {
        CAutoLock l(&m_imageLock);
        if (hwnd != m_window)
            return E_INVALIDARG;
        Draw(hdc);
        return S_OK;
    }
    STDMETHODIMP DisplayModeChanged() override { return S_OK; }
    STDMETHODIMP GetCurrentImage(BYTE** dib) override {
        CheckPointer(dib, E_POINTER);
        *dib = NULL;
        CAutoLock l(&m_imageLock);
        if (m_bits.empty())
            return E_FAIL;  // nothing presented yet
        // A packed DIB: the header, then the rows as presented.
        *dib = (BYTE*)CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + m_bits.size());
        if (!*dib)
            return E_OUTOFMEMORY;
        memcpy(*dib, &m_header, sizeof(BITMAPINFOHEADER));
        memcpy(*dib + sizeof(BITMAPINFOHEADER), m_bits.data(), m_bits.size());
        return S_OK;
    }
    STDMETHODIMP SetBorderColor(COLORREF c) override {
        m_border = c;
        return S_OK;
    }
    STDMETHODIMP GetBorderColor(COLORREF* c) override {
        CheckPointer(c, E_POINTER);
        *c = m_border;
        return S_OK;
    }

private:
    DWORD Stride() const { return ((DWORD)m_header.biWidth * m_header.biBitCount / 8 + 3) & ~3u; }
    RECT Source() const {
        if (m_srcSet)
            return m_src;
        RECT r = {0, 0, m_header.biWidth, abs(m_header.biHeight)};
        return r;
    }
    // With the image lock held.
    void Draw(HDC given) {
        if (!m_window || m_bits.empty())
            return;
        RECT dst = m_dst;
        if (!m_dstSet)
            GetClientRect(m_window, &dst);
        RECT src = Source();
        LONG sw = src.right - src.left, sh = src.bottom - src.top;
        LONG dw = dst.right - dst.left, dh = dst.bottom - dst.top;
        if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
            return;
        HDC dc = given ? given : GetDC(m_window);
        if (!dc)
            return;
        RECT pic = dst;
        if (m_arMode == VMR9ARMode_LetterBox) {
            // The largest rectangle of the source's shape centred in the destination.
            if ((LONGLONG)dw * sh > (LONGLONG)dh * sw) {
                LONG w = (LONG)((LONGLONG)dh * sw / sh);
                pic.left = dst.left + (dw - w) / 2;
                pic.right = pic.left + w;
            } else {
                LONG h = (LONG)((LONGLONG)dw * sh / sw);
                pic.top = dst.top + (dh - h) / 2;
                pic.bottom = pic.top + h;
            }
            HBRUSH b = CreateSolidBrush(m_border);
            RECT bars[4] = {{dst.left, dst.top, dst.right, pic.top},
                            {dst.left, pic.bottom, dst.right, dst.bottom},
                            {dst.left, pic.top, pic.left, pic.bottom},
                            {pic.right, pic.top, dst.right, pic.bottom}};
            for (RECT& r : bars)
                if (r.right > r.left && r.bottom > r.top)
                    FillRect(dc, &r, b);
            DeleteObject(b);
        }
        BITMAPINFO bi = {};
        bi.bmiHeader = m_header;
        // Source rows count from the top of the picture; a bottom-up DIB counts from its bottom.
        LONG h = abs(m_header.biHeight);
        LONG ySrc = m_header.biHeight > 0 ? h - src.bottom : src.top;
        StretchDIBits(dc, pic.left, pic.top, pic.right - pic.left, pic.bottom - pic.top, src.left, ySrc, sw, sh,
                      m_bits.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
        if (!given)
            ReleaseDC(m_window, dc);
    }

    CCritSec m_imageLock;
    DWORD m_mode = VMR9Mode_Windowed;
    DWORD m_prefs = 0;
    DWORD m_arMode = VMR9ARMode_None;
    COLORREF m_border = RGB(0, 0, 0);
    HWND m_window = NULL;
    RECT m_src = {}, m_dst = {};
    bool m_srcSet = false, m_dstSet = false;
    BITMAPINFOHEADER m_header = {};
    std::vector<BYTE> m_bits;
};

}  // namespace

CUnknown* CALLBACK CreateVmr9(LPUNKNOWN pUnk, HRESULT* phr) { return new CVmr9(pUnk, phr); }

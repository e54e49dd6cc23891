// The video mixing renderer shared by the VMR-7, VMR-9 and EVR: the formats it takes, the
// mixer, the window drawing, the input pins and IBasicVideo.
#include "vrender.h"
#include <wp/surface.h>
#include <algorithm>
#include <math.h>

const ProcAmpRange kProcAmpRanges[4] = {
    {-100.0f, 100.0f, 0.0f, 1.0f},  // brightness
    {0.0f, 10.0f, 1.0f, 0.01f},     // contrast
    {-180.0f, 180.0f, 0.0f, 1.0f},  // hue
    {0.0f, 10.0f, 1.0f, 0.01f},     // saturation
};

namespace {

BYTE Clamp(float v) { return v <= 0 ? 0 : v >= 255 ? 255 : (BYTE)(v + 0.5f); }

// Brightness, contrast, hue and saturation applied in BT.601 YCbCr, kept fractional until the
// adjusted pixel goes back to RGB.
DWORD AdjustPixel(DWORD px, const VideoProcAmp& p) {
    const float rgb[3] = {(float)((px >> 16) & 0xFF), (float)((px >> 8) & 0xFF), (float)(px & 0xFF)};
    float yuv[3];
    for (int k = 0; k < 3; k++)
        yuv[k] = (kBt601FromRgb[k][0] * rgb[0] + kBt601FromRgb[k][1] * rgb[1] + kBt601FromRgb[k][2] * rgb[2]) / 256;
    float y = yuv[0] * p.contrast + 16 + p.brightness, u = yuv[1], v = yuv[2];
    float rad = p.hue * 3.14159265f / 180.0f, cs = cosf(rad), sn = sinf(rad);
    float u2 = (u * cs - v * sn) * p.saturation, v2 = (v * cs + u * sn) * p.saturation;
    return Bt601ToArgb((int)lroundf(std::max(0.0f, std::min(255.0f, y))), (int)lroundf(u2 + 128),
                       (int)lroundf(v2 + 128), px >> 24);
}

}  // namespace

bool VideoMixerAcceptsType(const CMediaType* mt, VideoPicture* bitmap) {
    VideoPicture pic;
    if (!DescribePicture(mt, &pic))
        return false;
    const BITMAPINFOHEADER* b = VideoHeader(mt);
    const PixelFormat& f = *pic.format;
    if (b->biBitCount != f.bits ||
        (b->biCompression != f.compression && !(f.bitfields && b->biCompression == BI_BITFIELDS)))
        return false;
    // A source rectangle lies inside the bitmap.
    const RECT& src = *VideoSourceRect(mt);
    if (!IsRectEmpty(&src) && (src.left < 0 || src.top < 0 || src.right > pic.width || src.bottom > pic.height))
        return false;
    if (bitmap)
        *bitmap = pic;
    return true;
}

// ---- CVideoPresenter --------------------------------------------------------------------------

HRESULT CVideoPresenter::SetFormat(size_t stream, const CMediaType* mt) {
    VideoPicture bitmap;
    if (stream >= streams.size() || !VideoMixerAcceptsType(mt, &bitmap))
        return VFW_E_TYPE_NOT_ACCEPTED;
    VideoStream& s = streams[stream];
    s.hasFormat = true;
    s.bitmap = bitmap;
    // The picture is the source rectangle of the bitmap (all of it when the rectangle is empty),
    // so a bitmap wider than the picture carries its stride.
    RECT src = *VideoSourceRect(mt);
    if (IsRectEmpty(&src))
        SetRect(&src, 0, 0, bitmap.width, bitmap.height);
    s.cropLeft = src.left;
    s.cropTop = src.top;
    s.width = src.right - src.left;
    s.height = src.bottom - src.top;
    s.aspectX = (DWORD)s.width;
    s.aspectY = (DWORD)s.height;
    if (*mt->FormatType() == FORMAT_VideoInfo) {
        const VIDEOINFOHEADER* v = (const VIDEOINFOHEADER*)mt->Format();
        s.avgTimePerFrame = v->AvgTimePerFrame;
        s.bitRate = v->dwBitRate;
        s.bitErrorRate = v->dwBitErrorRate;
    } else {
        const VIDEOINFOHEADER2* v = (const VIDEOINFOHEADER2*)mt->Format();
        s.avgTimePerFrame = v->AvgTimePerFrame;
        s.bitRate = v->dwBitRate;
        s.bitErrorRate = v->dwBitErrorRate;
        if (v->dwPictAspectRatioX && v->dwPictAspectRatioY) {
            s.aspectX = v->dwPictAspectRatioX;
            s.aspectY = v->dwPictAspectRatioY;
        }
    }
    s.frame.clear();
    s.delivered.clear();
    s.held.Release();
    s.frameStale = false;
    return S_OK;
}

void CVideoPresenter::ClearFormat(size_t stream) {
    if (stream >= streams.size())
        return;
    VideoStream& s = streams[stream];
    s.hasFormat = false;
    s.width = s.height = 0;
    s.frame.clear();
    s.delivered.clear();
    s.held.Release();
    s.frameStale = false;
}

void CVideoPresenter::LetSamplesGo() {
    for (VideoStream& s : streams)
        if (const BYTE* bytes = s.held.Bytes()) {
            s.delivered.assign(bytes, bytes + s.bitmap.FrameBytes());
            s.held.Release();
        }
}

bool CVideoPresenter::Present(size_t stream, IMediaSample* sample, bool hold) {
    if (stream >= streams.size())
        return false;
    AM_MEDIA_TYPE* pmt = NULL;
    if (sample->GetMediaType(&pmt) == S_OK && pmt) {
        CMediaType mt(*pmt);
        DeleteMediaType(pmt);
        if (FAILED(SetFormat(stream, &mt)))
            return false;
    }
    VideoStream& s = streams[stream];
    BYTE* data = NULL;
    long length = sample->GetActualDataLength();
    if (!s.hasFormat || FAILED(sample->GetPointer(&data)) || !data || length < 0 ||
        (DWORD)length < s.bitmap.FrameBytes())
        return false;
    if (CArgbRows::Takes(*s.bitmap.format)) {
        if (hold) {
            s.held.Hold(sample, data);
            s.delivered.clear();
        } else {
            s.delivered.assign(data, data + s.bitmap.FrameBytes());
            s.held.Release();
        }
        s.frameStale = true;
    } else {
        RECT area = {s.cropLeft, s.cropTop, s.cropLeft + s.width, s.cropTop + s.height};
        PictureToArgb(s.bitmap, data, area, &s.frame);
        s.delivered.clear();
        s.held.Release();
        s.frameStale = false;
    }
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop)))
        start = 0;
    s.frameTime = start;
    Draw(NULL);
    return true;
}

RECT CVideoPresenter::Source() const {
    if (srcNormalized) {
        RECT r = {(LONG)lroundf(srcNorm[0] * Width()), (LONG)lroundf(srcNorm[1] * Height()),
                  (LONG)lroundf(srcNorm[2] * Width()), (LONG)lroundf(srcNorm[3] * Height())};
        return r;
    }
    if (srcSet)
        return src;
    RECT r = {0, 0, Width(), Height()};
    return r;
}

RECT CVideoPresenter::Destination() const {
    if (dstSet)
        return dst;
    RECT r = {};
    if (window)
        GetClientRect(window, &r);
    return r;
}

bool CVideoPresenter::HasPicture() const {
    if (streams.empty() || !streams[0].hasFormat)
        return false;
    for (const VideoStream& s : streams)
        if (s.HasFrame())
            return true;
    return false;
}

RECT CVideoPresenter::Placement(const VideoStream& s) const {
    LONG W = Width(), H = Height();
    RECT r = {(LONG)lroundf(s.outLeft * W), (LONG)lroundf(s.outTop * H), (LONG)lroundf(s.outRight * W),
              (LONG)lroundf(s.outBottom * H)};
    return r;
}

bool CVideoPresenter::Opaque(const VideoStream& s) const {
    return s.keyLow == 0xFFFFFFFF && !s.bitmap.format->alpha && s.alpha >= 1;
}

std::vector<size_t> CVideoPresenter::DrawnStreams() const {
    std::vector<size_t> order;
    for (size_t i = 0; i < streams.size(); i++) {
        const VideoStream& s = streams[i];
        RECT r = Placement(s);
        if (s.active && s.HasFrame() && s.alpha > 0 && r.right > r.left && r.bottom > r.top)
            order.push_back(i);
    }
    // Drawn back to front; streams of equal z in pin order, so later pins cover earlier ones.
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return higherZOnTop ? streams[a].z < streams[b].z : streams[a].z > streams[b].z;
    });
    return order;
}

const VideoStream* CVideoPresenter::SoleStream() const {
    const std::vector<size_t> order = DrawnStreams();
    if (order.empty())
        return NULL;
    // The front stream, opaque and unadjusted at its own size over the whole picture, hides
    // everything behind it.
    const VideoStream& s = streams[order.back()];
    RECT r = Placement(s);
    if (Opaque(s) && s.procAmp.IsIdentity() && r.left == 0 && r.top == 0 && r.right == Width() &&
        r.bottom == Height() && s.width == Width() && s.height == Height())
        return &s;
    return NULL;
}

const std::vector<DWORD>& CVideoPresenter::Frame(const VideoStream& s) const {
    if (s.frameStale) {
        RECT area = {s.cropLeft, s.cropTop, s.cropLeft + s.width, s.cropTop + s.height};
        PictureToArgb(s.bitmap, s.Delivered(), area, &s.frame);
        s.frameStale = false;
    }
    return s.frame;
}

void CVideoPresenter::Compose(std::vector<DWORD>* out) const {
    LONG W = Width(), H = Height();
    DWORD bg =
        0xFF000000 | ((DWORD)GetRValue(background) << 16) | ((DWORD)GetGValue(background) << 8) | GetBValue(background);
    const std::vector<size_t> order = DrawnStreams();
    out->resize((size_t)W * H);
    // The background shows only where the back stream, when opaque, leaves the picture uncovered.
    RECT covered = {};
    if (!order.empty() && Opaque(streams[order[0]])) {
        RECT r = Placement(streams[order[0]]), all = {0, 0, W, H};
        if (!IntersectRect(&covered, &r, &all))
            SetRectEmpty(&covered);
    }
    for (LONG y = 0; y < H; y++) {
        DWORD* row = out->data() + (size_t)y * W;
        if (y < covered.top || y >= covered.bottom) {
            std::fill(row, row + W, bg);
            continue;
        }
        std::fill(row, row + covered.left, bg);
        std::fill(row + covered.right, row + W, bg);
    }
    for (size_t i : order) {
        const VideoStream& s = streams[i];
        RECT placed = Placement(s);
        LONG x0 = placed.left, y0 = placed.top, x1 = placed.right, y1 = placed.bottom;
        LONG dw = x1 - x0, dh = y1 - y0;
        bool adjust = !s.procAmp.IsIdentity();
        bool keyed = s.keyLow != 0xFFFFFFFF;
        if (!adjust && Opaque(s) && x0 == 0 && y0 == 0 && dw == W && dh == H && s.width == W && s.height == H) {
            const std::vector<DWORD>& frame = Frame(s);
            std::copy(frame.begin(), frame.end(), out->begin());  // covers everything at its own size
            continue;
        }
        for (LONG y = std::max(0L, (long)y0); y < std::min((long)H, (long)y1); y++) {
            LONG sy = (LONG)((LONGLONG)(y - y0) * s.height / dh);
            const DWORD* srow = Frame(s).data() + (size_t)sy * s.width;
            DWORD* orow = out->data() + (size_t)y * W;
            for (LONG x = std::max(0L, (long)x0); x < std::min((long)W, (long)x1); x++) {
                DWORD px = srow[(LONGLONG)(x - x0) * s.width / dw];
                if (keyed) {
                    DWORD rgb = px & 0xFFFFFF;
                    if (rgb >= s.keyLow && rgb <= s.keyHigh)
                        continue;
                }
                if (adjust)
                    px = AdjustPixel(px, s.procAmp);
                float a = (px >> 24) / 255.0f * s.alpha;
                if (a >= 1) {
                    orow[x] = 0xFF000000 | px;
                    continue;
                }
                DWORD d = orow[x], mixed = 0xFF000000;
                for (int shift = 0; shift <= 16; shift += 8) {
                    float c = ((px >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (1 - a);
                    mixed |= (DWORD)Clamp(c) << shift;
                }
                orow[x] = mixed;
            }
        }
    }
}

bool CVideoPresenter::Picture(BITMAPINFOHEADER* header, std::vector<BYTE>* bits) const {
    if (!HasPicture())
        return false;
    std::vector<DWORD> canvas;
    const VideoStream* sole = SoleStream();
    const std::vector<DWORD>* pixels = sole ? &Frame(*sole) : &canvas;
    if (!sole)
        Compose(&canvas);
    LONG W = Width(), H = Height();
    memset(header, 0, sizeof *header);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = W;
    header->biHeight = H;
    header->biPlanes = 1;
    header->biBitCount = 32;
    header->biCompression = BI_RGB;
    header->biSizeImage = (DWORD)(W * H * 4);
    bits->resize(header->biSizeImage);
    for (LONG y = 0; y < H; y++)
        memcpy(bits->data() + (size_t)(H - 1 - y) * W * 4, pixels->data() + (size_t)y * W, (size_t)W * 4);
    return true;
}

void CVideoPresenter::Draw(HDC given) const {
    if (!window || !HasPicture())
        return;
    RECT d = Destination(), s = Source();
    // A source kept from an earlier, larger format is cut to the picture.
    s.left = std::max(0L, std::min(s.left, Width()));
    s.right = std::max(0L, std::min(s.right, Width()));
    s.top = std::max(0L, std::min(s.top, Height()));
    s.bottom = std::max(0L, std::min(s.bottom, Height()));
    LONG sw = s.right - s.left, sh = s.bottom - s.top;
    LONG dw = d.right - d.left, dh = d.bottom - d.top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return;
    HDC dc = given ? given : GetDC(window);
    if (!dc)
        return;
    RECT pic = d;
    if (letterbox) {
        // The largest rectangle of the source's picture shape centred in the destination.
        const VideoStream& v = streams[0];
        LONGLONG aw = (LONGLONG)sw * v.aspectX * v.height, ah = (LONGLONG)sh * v.aspectY * v.width;
        if ((LONGLONG)dw * ah > (LONGLONG)dh * aw) {
            LONG w = (LONG)((LONGLONG)dh * aw / ah);
            pic.left = d.left + (dw - w) / 2;
            pic.right = pic.left + w;
        } else {
            LONG h = (LONG)((LONGLONG)dw * ah / aw);
            pic.top = d.top + (dh - h) / 2;
            pic.bottom = pic.top + h;
        }
        HBRUSH b = CreateSolidBrush(border);
        RECT bars[4] = {{d.left, d.top, d.right, pic.top},
                        {d.left, pic.bottom, d.right, d.bottom},
                        {d.left, pic.top, pic.left, pic.bottom},
                        {pic.right, pic.top, d.right, pic.bottom}};
        for (RECT& r : bars)
            if (r.right > r.left && r.bottom > r.top)
                FillRect(dc, &r, b);
        DeleteObject(b);
    }
    const VideoStream* sole = SoleStream();
    if (pic.right > pic.left && pic.bottom > pic.top && sole && sole->frameStale && DrawRows(dc, *sole, pic, s)) {
        if (!given)
            ReleaseDC(window, dc);
        return;
    }
    const std::vector<DWORD>* pixels = sole ? &Frame(*sole) : &m_canvas;
    if (!sole)
        Compose(&m_canvas);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = Width();
    bi.bmiHeader.biHeight = -Height();  // the canvas runs top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    if (pic.right > pic.left && pic.bottom > pic.top)
        StretchDIBits(dc, pic.left, pic.top, pic.right - pic.left, pic.bottom - pic.top, s.left, s.top, sw, sh,
                      pixels->data(), &bi, DIB_RGB_COLORS, SRCCOPY);
    if (!given)
        ReleaseDC(window, dc);
}

bool CVideoPresenter::DrawRows(HDC dc, const VideoStream& v, const RECT& pic, const RECT& src) const {
    CArgbRows rows;
    RECT area = {v.cropLeft, v.cropTop, v.cropLeft + v.width, v.cropTop + v.height};
    if (!rows.Start(v.bitmap, v.Delivered(), area))
        return false;
    auto make = [](void* context, int y, int x, int n, uint32_t* out) {
        static_cast<CArgbRows*>(context)->Span(y, x, n, (DWORD*)out);
    };
    return wp::StretchPictureRows(dc, pic.left, pic.top, pic.right - pic.left, pic.bottom - pic.top, src.left, src.top,
                                  src.right - src.left, src.bottom - src.top, v.width, v.height, make, &rows);
}

// ---- pins -------------------------------------------------------------------------------------

HRESULT CMixerPinControl::QueryControl(REFIID riid, void** ppv) {
    CVideoMixingRenderer::Family f = m_renderer->GetFamily();
    if (riid == IID_IVMRVideoStreamControl && f == CVideoMixingRenderer::kVmr7)
        return GetInterface(static_cast<IVMRVideoStreamControl*>(this), ppv);
    // The EVR's stream control has the VMR-9 interface's identifier and methods.
    if (riid == IID_IVMRVideoStreamControl9 && f != CVideoMixingRenderer::kVmr7)
        return GetInterface(static_cast<IVMRVideoStreamControl9*>(this), ppv);
    if (riid == IID_IOverlay && f != CVideoMixingRenderer::kEvr)
        return GetInterface(static_cast<IOverlay*>(this), ppv);
    *ppv = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP CMixerPinControl::SetColorKey(LPDDCOLORKEY key) {
    CheckPointer(key, E_POINTER);
    CAutoLock l(m_renderer->ImageLock());
    if (!m_renderer->StreamConnected(m_stream))
        return VFW_E_NOT_CONNECTED;
    VideoStream& s = m_renderer->Presenter().streams[m_stream];
    s.keyLow = key->dwColorSpaceLowValue;
    s.keyHigh = key->dwColorSpaceHighValue;
    m_renderer->Presenter().Draw(NULL);
    return S_OK;
}

STDMETHODIMP CMixerPinControl::GetColorKey(LPDDCOLORKEY key) {
    CheckPointer(key, E_POINTER);
    CAutoLock l(m_renderer->ImageLock());
    if (!m_renderer->StreamConnected(m_stream))
        return VFW_E_NOT_CONNECTED;
    const VideoStream& s = m_renderer->Presenter().streams[m_stream];
    key->dwColorSpaceLowValue = s.keyLow;
    key->dwColorSpaceHighValue = s.keyHigh;
    return S_OK;
}

STDMETHODIMP CMixerPinControl::SetStreamActiveState(BOOL active) {
    CAutoLock l(m_renderer->ImageLock());
    if (!m_renderer->StreamConnected(m_stream))
        return VFW_E_NOT_CONNECTED;
    m_renderer->Presenter().streams[m_stream].active = active != FALSE;
    m_renderer->Presenter().Draw(NULL);
    return S_OK;
}

STDMETHODIMP CMixerPinControl::GetStreamActiveState(BOOL* active) {
    CheckPointer(active, E_POINTER);
    CAutoLock l(m_renderer->ImageLock());
    if (!m_renderer->StreamConnected(m_stream))
        return VFW_E_NOT_CONNECTED;
    *active = m_renderer->Presenter().streams[m_stream].active;
    return S_OK;
}

// The overlay key is the renderer's colour key: no overlay surface exists, so nothing is keyed.
STDMETHODIMP CMixerPinControl::GetDefaultColorKey(COLORKEY* key) {
    CheckPointer(key, E_POINTER);
    key->KeyType = CK_RGB;
    key->PaletteIndex = 0;
    key->LowColorValue = key->HighColorValue = RGB(16, 0, 16);
    return S_OK;
}

STDMETHODIMP CMixerPinControl::GetColorKey(COLORKEY* key) {
    CheckPointer(key, E_POINTER);
    CAutoLock l(m_renderer->ImageLock());
    key->KeyType = CK_RGB;
    key->PaletteIndex = 0;
    key->LowColorValue = key->HighColorValue = m_renderer->m_colorKey;
    return S_OK;
}

STDMETHODIMP CMixerPinControl::SetColorKey(COLORKEY* key) {
    CheckPointer(key, E_POINTER);
    if (!(key->KeyType & CK_RGB))
        return E_INVALIDARG;
    CAutoLock l(m_renderer->ImageLock());
    m_renderer->m_colorKey = key->LowColorValue;
    return S_OK;
}

STDMETHODIMP CMixerPinControl::GetWindowHandle(HWND* hwnd) {
    CheckPointer(hwnd, E_POINTER);
    CAutoLock l(m_renderer->ImageLock());
    *hwnd = m_renderer->Presenter().window;
    return *hwnd ? S_OK : VFW_E_WRONG_STATE;
}

STDMETHODIMP CMixerPinControl::GetVideoPosition(RECT* src, RECT* dst) {
    CheckPointer(src, E_POINTER);
    CheckPointer(dst, E_POINTER);
    CAutoLock l(m_renderer->ImageLock());
    *src = m_renderer->Presenter().Source();
    *dst = m_renderer->Presenter().Destination();
    return S_OK;
}

class CVideoMixingRenderer::CPrimaryPin : public CRendererInputPin, public CMixerPinControl {
public:
    CPrimaryPin(CVideoMixingRenderer* r, HRESULT* phr, LPCWSTR name)
        : CRendererInputPin(r, phr, name), CMixerPinControl(r, 0) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        if (SUCCEEDED(QueryControl(riid, ppv)))
            return S_OK;
        return CRendererInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
    // The allocator upstream delivers from.
    IMemAllocator* Allocator() const { return m_pAllocator; }
};

// A further input: its frames are shown as they arrive and stay until replaced; the first
// stream's timing paces the picture.
class CVideoMixingRenderer::CSubstreamPin : public CBaseInputPin, public CMixerPinControl {
public:
    CSubstreamPin(CVideoMixingRenderer* r, size_t stream, HRESULT* phr, LPCWSTR name)
        : CBaseInputPin(NAME("Mixer input"), r, &r->m_InterfaceLock, phr, name), CMixerPinControl(r, stream) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        if (SUCCEEDED(QueryControl(riid, ppv)))
            return S_OK;
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return VideoMixerAcceptsType(mt, NULL) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(const CMediaType* mt) override {
        HRESULT hr = CBaseInputPin::SetMediaType(mt);
        if (FAILED(hr))
            return hr;
        CAutoLock l(m_renderer->ImageLock());
        return m_renderer->Presenter().SetFormat(m_stream, mt);
    }
    HRESULT BreakConnect() override {
        {
            CAutoLock l(m_renderer->ImageLock());
            m_renderer->Presenter().ClearFormat(m_stream);
        }
        return CBaseInputPin::BreakConnect();
    }
    STDMETHODIMP Receive(IMediaSample* s) override {
        HRESULT hr = CBaseInputPin::Receive(s);
        if (hr != S_OK)
            return hr;
        CAutoLock l(m_renderer->ImageLock());
        m_renderer->Presenter().Present(m_stream, s);
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        HRESULT hr = CheckStreaming();
        return hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_CONNECTED ? hr : S_OK;
    }
};

// ---- CVideoMixingRenderer ---------------------------------------------------------------------

namespace {
std::u16string PinName(CVideoMixingRenderer::Family f, size_t i) {
    std::u16string n = f == CVideoMixingRenderer::kEvr ? u"EVR Input" : u"VMR Input";
    std::string digits = std::to_string(i);
    n.append(digits.begin(), digits.end());
    return n;
}
}  // namespace

CVideoMixingRenderer::CVideoMixingRenderer(REFCLSID clsid, LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr, Family family)
    : CBaseRenderer(clsid, name, pUnk, phr), m_family(family), m_windowed(family != kEvr) {
    m_presenter.streams.resize(1);
    m_presenter.higherZOnTop = family == kEvr;
    m_pInputPin = new CPrimaryPin(this, phr, (LPCWSTR)PinName(family, 0).c_str());
}

CVideoMixingRenderer::~CVideoMixingRenderer() {
    if (m_videoWindow) {
        // Cut the window loose first: a window of another thread may outlive this call.
        SetWindowLongA(m_videoWindow, GWL_USERDATA, 0);
        DestroyWindow(m_videoWindow);
    }
    for (CSubstreamPin* p : m_substreams)
        delete p;
}

STDMETHODIMP CVideoMixingRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (m_windowed && (riid == IID_IBasicVideo || riid == IID_IBasicVideo2))
        return GetInterface(static_cast<IBasicVideo2*>(this), ppv);
    if (m_windowed && riid == IID_IVideoWindow)
        return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    if (riid == IID_IQualProp)
        return GetInterface(static_cast<IQualProp*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

int CVideoMixingRenderer::GetPinCount() {
    CAutoLock l(&m_InterfaceLock);
    return 1 + (int)m_substreams.size();
}

CBasePin* CVideoMixingRenderer::GetPin(int n) {
    CAutoLock l(&m_InterfaceLock);
    if (n == 0)
        return m_pInputPin;
    if (n < 0 || (size_t)n > m_substreams.size())
        return NULL;
    return m_substreams[n - 1];
}

STDMETHODIMP CVideoMixingRenderer::FindPin(LPCWSTR Id, IPin** ppPin) {
    CheckPointer(ppPin, E_POINTER);
    *ppPin = NULL;
    CheckPointer(Id, E_POINTER);
    CAutoLock l(&m_InterfaceLock);
    for (int i = 0; i < GetPinCount(); i++) {
        CBasePin* p = GetPin(i);
        if (lstrcmpW(p->Name(), Id) == 0) {
            *ppPin = p;
            p->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CVideoMixingRenderer::Stop() {
    CAutoLock l(&m_InterfaceLock);
    HRESULT hr = CBaseRenderer::Stop();
    for (CSubstreamPin* p : m_substreams)
        if (p->IsConnected())
            p->Inactive();
    return hr;
}

STDMETHODIMP CVideoMixingRenderer::Pause() {
    CAutoLock l(&m_InterfaceLock);
    FILTER_STATE old = m_State;
    HRESULT hr = CBaseRenderer::Pause();
    // An auto-shown video window appears when the graph starts.
    if (SUCCEEDED(hr) && old == State_Stopped && m_videoWindow && m_autoShow != OAFALSE)
        ShowWindow(m_videoWindow, SW_SHOWNORMAL);
    return hr;
}

HRESULT CVideoMixingRenderer::CheckMediaType(const CMediaType* mt) {
    return VideoMixerAcceptsType(mt, NULL) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoMixingRenderer::SetMediaType(const CMediaType* mt) {
    CAutoLock l(&m_imageLock);
    return m_presenter.SetFormat(0, mt);
}

HRESULT CVideoMixingRenderer::BreakConnect() {
    CAutoLock l(&m_imageLock);
    m_presenter.ClearFormat(0);
    return S_OK;
}

// The VMRs tell the application how they draw once the first input is connected; drawing into
// the window's surface counts as system memory.
HRESULT CVideoMixingRenderer::CompleteConnect(IPin*) {
    if (m_windowed)
        CreateVideoWindow();
    if (m_family != kEvr)
        NotifyEvent(EC_VMR_RENDERDEVICE_SET, VMR_RENDER_DEVICE_SYSMEM, 0);
    return S_OK;
}

HRESULT CVideoMixingRenderer::DoRenderSample(IMediaSample* s) {
    CAutoLock l(&m_imageLock);
    if (!m_presenter.Present(0, s, m_holdSamples)) {
        ++m_figures.dropped;
        return S_OK;
    }
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    REFERENCE_TIME start = 0, stop = 0, clock = 0;
    const bool hasTime = m_pClock && SUCCEEDED(s->GetTime(&start, &stop)) && SUCCEEDED(m_pClock->GetTime(&clock));
    m_figures.Drawn((LONGLONG)((double)now.QuadPart * 10000000.0 / (double)freq.QuadPart), hasTime,
                    clock - m_tStart - start);
    return S_OK;
}

void CVideoMixingRenderer::OnReceiveFirstSample(IMediaSample* s) {
    CAutoLock l(&m_imageLock);
    m_presenter.Present(0, s, m_holdSamples);
}

HRESULT CVideoMixingRenderer::Active() {
    ALLOCATOR_PROPERTIES props = {};
    IMemAllocator* allocator = static_cast<CPrimaryPin*>(m_pInputPin)->Allocator();
    const bool spare = allocator && SUCCEEDED(allocator->GetProperties(&props)) && props.cBuffers >= 3;
    CAutoLock l(&m_imageLock);
    m_holdSamples = spare;
    return CBaseRenderer::Active();
}

HRESULT CVideoMixingRenderer::Inactive() {
    {
        CAutoLock l(&m_imageLock);
        m_holdSamples = false;
        m_presenter.LetSamplesGo();
    }
    return CBaseRenderer::Inactive();
}

HRESULT CVideoMixingRenderer::OnStartStreaming() {
    CAutoLock l(&m_imageLock);
    m_figures = RenderFigures();
    return CBaseRenderer::OnStartStreaming();
}

namespace {
int Deviation(double sum, double squares, int n) {
    if (n < 2)
        return 0;
    const double mean = sum / n, var = squares / n - mean * mean;
    return var > 0 ? (int)(sqrt(var) + 0.5) : 0;
}
}  // namespace

void RenderFigures::Drawn(LONGLONG now_100ns, bool hasTime, LONGLONG late_100ns) {
    if (drawn > 0) {
        const double gap = (now_100ns - last_100ns) / 10000.0;
        gapSum_ms += gap;
        gapSquares_ms2 += gap * gap;
    } else {
        first_100ns = now_100ns;
    }
    last_100ns = now_100ns;
    ++drawn;
    if (hasTime) {
        const double late = late_100ns / 10000.0;
        ++timed;
        lateSum_ms += late;
        lateSquares_ms2 += late * late;
    }
}

int RenderFigures::AvgFrameRate_x100() const {
    if (drawn < 2 || last_100ns <= first_100ns)
        return 0;
    return (int)((drawn - 1) * 100.0 * 10000000.0 / (double)(last_100ns - first_100ns) + 0.5);
}

int RenderFigures::Jitter_ms() const { return Deviation(gapSum_ms, gapSquares_ms2, drawn - 1); }

int RenderFigures::AvgSyncOffset_ms() const { return timed ? (int)lround(lateSum_ms / timed) : 0; }

int RenderFigures::DevSyncOffset_ms() const { return Deviation(lateSum_ms, lateSquares_ms2, timed); }

#define WP_QUAL_FIGURE(method, expr)                      \
    STDMETHODIMP CVideoMixingRenderer::method(int* out) { \
        CheckPointer(out, E_POINTER);                     \
        CAutoLock l(&m_imageLock);                        \
        *out = (expr);                                    \
        return S_OK;                                      \
    }
WP_QUAL_FIGURE(get_FramesDroppedInRenderer, m_figures.dropped)
WP_QUAL_FIGURE(get_FramesDrawn, m_figures.drawn)
WP_QUAL_FIGURE(get_AvgFrameRate, m_figures.AvgFrameRate_x100())
WP_QUAL_FIGURE(get_Jitter, m_figures.Jitter_ms())
WP_QUAL_FIGURE(get_AvgSyncOffset, m_figures.AvgSyncOffset_ms())
WP_QUAL_FIGURE(get_DevSyncOffset, m_figures.DevSyncOffset_ms())
#undef WP_QUAL_FIGURE

HRESULT CVideoMixingRenderer::AddStreams(DWORD count) {
    if (count < 1 || count > MAX_MIXER_STREAMS)
        return E_INVALIDARG;
    CAutoLock l(&m_InterfaceLock);
    HRESULT hr = S_OK;
    while (1 + m_substreams.size() < count) {
        size_t i = 1 + m_substreams.size();
        CSubstreamPin* p = new CSubstreamPin(this, i, &hr, (LPCWSTR)PinName(m_family, i).c_str());
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        m_substreams.push_back(p);
    }
    CAutoLock li(&m_imageLock);
    if (m_presenter.streams.size() < count) {
        m_presenter.streams.resize(count);
        if (m_family == kEvr)  // substreams above the reference stream, in pin order
            for (size_t i = 1; i < count; i++)
                m_presenter.streams[i].z = (DWORD)i;
    }
    IncrementPinVersion();
    return S_OK;
}

DWORD CVideoMixingRenderer::StreamCount() {
    CAutoLock l(&m_InterfaceLock);
    return (DWORD)(1 + m_substreams.size());
}

bool CVideoMixingRenderer::StreamConnected(size_t stream) {
    if (stream == 0)
        return m_pInputPin && m_pInputPin->IsConnected();
    return stream <= m_substreams.size() && m_substreams[stream - 1]->IsConnected();
}

bool CVideoMixingRenderer::AnyConnected() {
    for (size_t i = 0; i <= m_substreams.size(); i++)
        if (StreamConnected(i))
            return true;
    return false;
}

HRESULT CVideoMixingRenderer::SetClippingWindow(HWND hwnd) {
    if (hwnd && !IsWindow(hwnd))
        return E_INVALIDARG;
    CAutoLock l(&m_imageLock);
    m_presenter.window = hwnd;
    return S_OK;
}

HRESULT CVideoMixingRenderer::SetPositions(const RECT* src, const RECT* dst) {
    if (!src && !dst)
        return E_POINTER;
    CAutoLock l(&m_imageLock);
    if (src) {
        // The source lies inside the video once its size is known.
        bool known = m_presenter.Width() > 0;
        if (src->right <= src->left || src->bottom <= src->top || src->left < 0 || src->top < 0 ||
            (known && (src->right > m_presenter.Width() || src->bottom > m_presenter.Height())))
            return E_INVALIDARG;
    }
    if (dst && (dst->right < dst->left || dst->bottom < dst->top))
        return E_INVALIDARG;
    if (src) {
        m_presenter.src = *src;
        m_presenter.srcSet = true;
        m_presenter.srcNormalized = false;
    }
    if (dst) {
        m_presenter.dst = *dst;
        m_presenter.dstSet = true;
    }
    m_presenter.Draw(NULL);
    return S_OK;
}

HRESULT CVideoMixingRenderer::Repaint(HWND hwnd, HDC hdc) {
    CAutoLock l(&m_imageLock);
    if (!m_presenter.window || hwnd != m_presenter.window)
        return E_INVALIDARG;
    m_presenter.Draw(hdc);
    return S_OK;
}

HRESULT CVideoMixingRenderer::CurrentImage(BYTE** dib) {
    CheckPointer(dib, E_POINTER);
    *dib = NULL;
    CAutoLock l(&m_imageLock);
    BITMAPINFOHEADER h;
    std::vector<BYTE> bits;
    if (!m_presenter.Picture(&h, &bits))
        return E_FAIL;  // nothing presented yet
    *dib = (BYTE*)CoTaskMemAlloc(sizeof h + bits.size());
    if (!*dib)
        return E_OUTOFMEMORY;
    memcpy(*dib, &h, sizeof h);
    memcpy(*dib + sizeof h, bits.data(), bits.size());
    return S_OK;
}

HRESULT CVideoMixingRenderer::NativeSize(LONG* w, LONG* h, LONG* arw, LONG* arh) {
    CAutoLock l(&m_imageLock);
    if (!StreamConnected(0))
        return VFW_E_NOT_CONNECTED;
    const VideoStream& s = m_presenter.streams[0];
    if (w)
        *w = s.width;
    if (h)
        *h = s.height;
    if (arw)
        *arw = (LONG)s.aspectX;
    if (arh)
        *arh = (LONG)s.aspectY;
    return S_OK;
}

HRESULT CVideoMixingRenderer::CheckStream(DWORD stream, bool mustBeConnected) {
    if (stream >= m_presenter.streams.size())
        return E_INVALIDARG;
    if (mustBeConnected && !StreamConnected(stream))
        return VFW_E_NOT_CONNECTED;
    return S_OK;
}

HRESULT CVideoMixingRenderer::SetStreamAlpha(DWORD stream, float alpha) {
    CAutoLock l(&m_imageLock);
    HRESULT hr = CheckStream(stream, true);
    if (FAILED(hr))
        return hr;
    if (!(alpha >= 0 && alpha <= 1))
        return E_INVALIDARG;
    m_presenter.streams[stream].alpha = alpha;
    m_presenter.Draw(NULL);
    return S_OK;
}

HRESULT CVideoMixingRenderer::GetStreamAlpha(DWORD stream, float* alpha) {
    CheckPointer(alpha, E_POINTER);
    CAutoLock l(&m_imageLock);
    HRESULT hr = CheckStream(stream, true);
    if (SUCCEEDED(hr))
        *alpha = m_presenter.streams[stream].alpha;
    return hr;
}

HRESULT CVideoMixingRenderer::SetStreamZ(DWORD stream, DWORD z, bool mustBeConnected) {
    CAutoLock l(&m_imageLock);
    HRESULT hr = CheckStream(stream, mustBeConnected);
    if (FAILED(hr))
        return hr;
    m_presenter.streams[stream].z = z;
    m_presenter.Draw(NULL);
    return S_OK;
}

HRESULT CVideoMixingRenderer::GetStreamZ(DWORD stream, DWORD* z, bool mustBeConnected) {
    CheckPointer(z, E_POINTER);
    CAutoLock l(&m_imageLock);
    HRESULT hr = CheckStream(stream, mustBeConnected);
    if (SUCCEEDED(hr))
        *z = m_presenter.streams[stream].z;
    return hr;
}

HRESULT CVideoMixingRenderer::SetStreamRect(DWORD stream, float left, float top, float right, float bottom,
                                            bool mustBeConnected) {
    CAutoLock l(&m_imageLock);
    HRESULT hr = CheckStream(stream, mustBeConnected);
    if (FAILED(hr))
        return hr;
    if (!(right > left && bottom > top))
        return E_INVALIDARG;
    VideoStream& s = m_presenter.streams[stream];
    s.outLeft = left;
    s.outTop = top;
    s.outRight = right;
    s.outBottom = bottom;
    m_presenter.Draw(NULL);
    return S_OK;
}

HRESULT CVideoMixingRenderer::GetStreamRect(DWORD stream, float* left, float* top, float* right, float* bottom,
                                            bool mustBeConnected) {
    CAutoLock l(&m_imageLock);
    HRESULT hr = CheckStream(stream, mustBeConnected);
    if (FAILED(hr))
        return hr;
    const VideoStream& s = m_presenter.streams[stream];
    *left = s.outLeft;
    *top = s.outTop;
    *right = s.outRight;
    *bottom = s.outBottom;
    return S_OK;
}

// flags: bit 0 brightness, 1 contrast, 2 hue, 3 saturation (the VMR-9 and DXVA2 flag values).
HRESULT CVideoMixingRenderer::SetProcAmp(DWORD stream, DWORD flags, const VideoProcAmp& v) {
    CAutoLock l(&m_imageLock);
    HRESULT hr = CheckStream(stream, false);
    if (FAILED(hr))
        return hr;
    if (flags & ~0xFu)
        return E_INVALIDARG;
    const float values[4] = {v.brightness, v.contrast, v.hue, v.saturation};
    for (int i = 0; i < 4; i++)
        if ((flags & (1u << i)) && !(values[i] >= kProcAmpRanges[i].min && values[i] <= kProcAmpRanges[i].max))
            return E_INVALIDARG;
    VideoProcAmp& p = m_presenter.streams[stream].procAmp;
    if (flags & 1)
        p.brightness = v.brightness;
    if (flags & 2)
        p.contrast = v.contrast;
    if (flags & 4)
        p.hue = v.hue;
    if (flags & 8)
        p.saturation = v.saturation;
    m_presenter.Draw(NULL);
    return S_OK;
}

HRESULT CVideoMixingRenderer::GetProcAmp(DWORD stream, VideoProcAmp* v) {
    CAutoLock l(&m_imageLock);
    HRESULT hr = CheckStream(stream, false);
    if (SUCCEEDED(hr))
        *v = m_presenter.streams[stream].procAmp;
    return hr;
}

HRESULT CVideoMixingRenderer::SetBorder(COLORREF c) {
    CAutoLock l(&m_imageLock);
    m_presenter.border = c;
    return S_OK;
}

HRESULT CVideoMixingRenderer::GetBorder(COLORREF* c) {
    CheckPointer(c, E_POINTER);
    CAutoLock l(&m_imageLock);
    *c = m_presenter.border;
    return S_OK;
}

HRESULT CVideoMixingRenderer::SetBackground(COLORREF c) {
    CAutoLock l(&m_imageLock);
    m_presenter.background = c;
    m_presenter.Draw(NULL);
    return S_OK;
}

HRESULT CVideoMixingRenderer::GetBackground(COLORREF* c) {
    CheckPointer(c, E_POINTER);
    CAutoLock l(&m_imageLock);
    *c = m_presenter.background;
    return S_OK;
}

HRESULT CVideoMixingRenderer::NumberOfStreams(DWORD* n) {
    CheckPointer(n, E_POINTER);
    *n = StreamCount();
    return S_OK;
}

HRESULT CVideoMixingRenderer::SetPrefs(DWORD flags, DWORD mask) {
    if (flags & ~mask)
        return E_INVALIDARG;
    m_prefs = flags;
    return S_OK;
}

HRESULT CVideoMixingRenderer::GetPrefs(DWORD* flags) {
    CheckPointer(flags, E_POINTER);
    *flags = m_prefs;
    return S_OK;
}

// ---- IBasicVideo2 -----------------------------------------------------------------------------

STDMETHODIMP CVideoMixingRenderer::GetTypeInfoCount(UINT* pctinfo) {
    CheckPointer(pctinfo, E_POINTER);
    *pctinfo = 0;
    return S_OK;
}

#define VIDEO_QUERY(p)              \
    CheckPointer(p, E_POINTER);     \
    CAutoLock lock_(&m_imageLock);  \
    if (!StreamConnected(0))        \
        return VFW_E_NOT_CONNECTED; \
    const VideoStream& s0_ = m_presenter.streams[0]

STDMETHODIMP CVideoMixingRenderer::get_AvgTimePerFrame(REFTIME* p) {
    VIDEO_QUERY(p);
    *p = s0_.avgTimePerFrame / 10000000.0;
    return S_OK;
}
STDMETHODIMP CVideoMixingRenderer::get_BitRate(long* p) {
    VIDEO_QUERY(p);
    *p = (long)s0_.bitRate;
    return S_OK;
}
STDMETHODIMP CVideoMixingRenderer::get_BitErrorRate(long* p) {
    VIDEO_QUERY(p);
    *p = (long)s0_.bitErrorRate;
    return S_OK;
}
STDMETHODIMP CVideoMixingRenderer::get_VideoWidth(long* p) {
    VIDEO_QUERY(p);
    *p = s0_.width;
    return S_OK;
}
STDMETHODIMP CVideoMixingRenderer::get_VideoHeight(long* p) {
    VIDEO_QUERY(p);
    *p = s0_.height;
    return S_OK;
}
STDMETHODIMP CVideoMixingRenderer::GetVideoSize(long* w, long* h) {
    CheckPointer(w, E_POINTER);
    VIDEO_QUERY(h);
    *w = s0_.width;
    *h = s0_.height;
    return S_OK;
}
STDMETHODIMP CVideoMixingRenderer::GetPreferredAspectRatio(long* x, long* y) {
    CheckPointer(x, E_POINTER);
    VIDEO_QUERY(y);
    *x = (long)s0_.aspectX;
    *y = (long)s0_.aspectY;
    return S_OK;
}
#undef VIDEO_QUERY

HRESULT CVideoMixingRenderer::GetRect(bool source, long* l, long* t, long* w, long* h) {
    CheckPointer(l, E_POINTER);
    CheckPointer(t, E_POINTER);
    CheckPointer(w, E_POINTER);
    CheckPointer(h, E_POINTER);
    CAutoLock lock(&m_imageLock);
    if (!StreamConnected(0))
        return VFW_E_NOT_CONNECTED;
    RECT r = source ? m_presenter.Source() : m_presenter.Destination();
    *l = r.left;
    *t = r.top;
    *w = r.right - r.left;
    *h = r.bottom - r.top;
    return S_OK;
}

HRESULT CVideoMixingRenderer::SetRect(bool source, long l, long t, long w, long h) {
    RECT r = {l, t, l + w, t + h};
    {
        CAutoLock lock(&m_imageLock);
        if (!StreamConnected(0))
            return VFW_E_NOT_CONNECTED;
    }
    if (w <= 0 || h <= 0)
        return E_INVALIDARG;
    return source ? SetPositions(&r, NULL) : SetPositions(NULL, &r);
}

// field: 0 left, 1 width, 2 top, 3 height; a moved edge keeps the size.
HRESULT CVideoMixingRenderer::PutField(bool source, int field, long v) {
    long r[4];
    HRESULT hr = GetRect(source, &r[0], &r[2], &r[1], &r[3]);
    if (FAILED(hr))
        return hr;
    r[field] = v;
    return SetRect(source, r[0], r[2], r[1], r[3]);
}

HRESULT CVideoMixingRenderer::GetField(bool source, int field, long* p) {
    CheckPointer(p, E_POINTER);
    long r[4];
    HRESULT hr = GetRect(source, &r[0], &r[2], &r[1], &r[3]);
    if (SUCCEEDED(hr))
        *p = r[field];
    return hr;
}

STDMETHODIMP CVideoMixingRenderer::put_SourceLeft(long v) { return PutField(true, 0, v); }
STDMETHODIMP CVideoMixingRenderer::get_SourceLeft(long* p) { return GetField(true, 0, p); }
STDMETHODIMP CVideoMixingRenderer::put_SourceWidth(long v) { return PutField(true, 1, v); }
STDMETHODIMP CVideoMixingRenderer::get_SourceWidth(long* p) { return GetField(true, 1, p); }
STDMETHODIMP CVideoMixingRenderer::put_SourceTop(long v) { return PutField(true, 2, v); }
STDMETHODIMP CVideoMixingRenderer::get_SourceTop(long* p) { return GetField(true, 2, p); }
STDMETHODIMP CVideoMixingRenderer::put_SourceHeight(long v) { return PutField(true, 3, v); }
STDMETHODIMP CVideoMixingRenderer::get_SourceHeight(long* p) { return GetField(true, 3, p); }
STDMETHODIMP CVideoMixingRenderer::put_DestinationLeft(long v) { return PutField(false, 0, v); }
STDMETHODIMP CVideoMixingRenderer::get_DestinationLeft(long* p) { return GetField(false, 0, p); }
STDMETHODIMP CVideoMixingRenderer::put_DestinationWidth(long v) { return PutField(false, 1, v); }
STDMETHODIMP CVideoMixingRenderer::get_DestinationWidth(long* p) { return GetField(false, 1, p); }
STDMETHODIMP CVideoMixingRenderer::put_DestinationTop(long v) { return PutField(false, 2, v); }
STDMETHODIMP CVideoMixingRenderer::get_DestinationTop(long* p) { return GetField(false, 2, p); }
STDMETHODIMP CVideoMixingRenderer::put_DestinationHeight(long v) { return PutField(false, 3, v); }
STDMETHODIMP CVideoMixingRenderer::get_DestinationHeight(long* p) { return GetField(false, 3, p); }

STDMETHODIMP CVideoMixingRenderer::SetSourcePosition(long l, long t, long w, long h) {
    return SetRect(true, l, t, w, h);
}
STDMETHODIMP CVideoMixingRenderer::GetSourcePosition(long* l, long* t, long* w, long* h) {
    return GetRect(true, l, t, w, h);
}
STDMETHODIMP CVideoMixingRenderer::SetDestinationPosition(long l, long t, long w, long h) {
    return SetRect(false, l, t, w, h);
}
STDMETHODIMP CVideoMixingRenderer::GetDestinationPosition(long* l, long* t, long* w, long* h) {
    return GetRect(false, l, t, w, h);
}

STDMETHODIMP CVideoMixingRenderer::SetDefaultSourcePosition() {
    CAutoLock l(&m_imageLock);
    if (!StreamConnected(0))
        return VFW_E_NOT_CONNECTED;
    m_presenter.srcSet = m_presenter.srcNormalized = false;
    m_presenter.Draw(NULL);
    return S_OK;
}
STDMETHODIMP CVideoMixingRenderer::SetDefaultDestinationPosition() {
    CAutoLock l(&m_imageLock);
    if (!StreamConnected(0))
        return VFW_E_NOT_CONNECTED;
    m_presenter.dstSet = false;
    m_presenter.Draw(NULL);
    return S_OK;
}
STDMETHODIMP CVideoMixingRenderer::IsUsingDefaultSource() {
    CAutoLock l(&m_imageLock);
    if (!StreamConnected(0))
        return VFW_E_NOT_CONNECTED;
    return m_presenter.srcSet || m_presenter.srcNormalized ? S_FALSE : S_OK;
}
STDMETHODIMP CVideoMixingRenderer::IsUsingDefaultDestination() {
    CAutoLock l(&m_imageLock);
    if (!StreamConnected(0))
        return VFW_E_NOT_CONNECTED;
    return m_presenter.dstSet ? S_FALSE : S_OK;
}

STDMETHODIMP CVideoMixingRenderer::GetVideoPaletteEntries(long, long, long* retrieved, long* palette) {
    CheckPointer(retrieved, E_POINTER);
    CheckPointer(palette, E_POINTER);
    *retrieved = 0;
    CAutoLock l(&m_imageLock);
    if (!StreamConnected(0))
        return VFW_E_NOT_CONNECTED;
    return VFW_E_NO_PALETTE_AVAILABLE;  // the mixer works in 32-bit colour
}

STDMETHODIMP CVideoMixingRenderer::GetCurrentImage(long* pBufferSize, long* pDIBImage) {
    CheckPointer(pBufferSize, E_POINTER);
    CAutoLock l(&m_imageLock);
    if (!StreamConnected(0))
        return VFW_E_NOT_CONNECTED;
    BITMAPINFOHEADER h;
    std::vector<BYTE> bits;
    if (!m_presenter.Picture(&h, &bits))
        return E_FAIL;
    long need = (long)(sizeof h + bits.size());
    if (!pDIBImage) {  // the size query
        *pBufferSize = need;
        return S_OK;
    }
    if (*pBufferSize < need)
        return E_OUTOFMEMORY;
    memcpy(pDIBImage, &h, sizeof h);
    memcpy((BYTE*)pDIBImage + sizeof h, bits.data(), bits.size());
    *pBufferSize = need;
    return S_OK;
}

// "Color Converter DMO": one video input, one video output, the same picture size, between the
// packed and planar YUV formats and RGB. Pictures go through full-resolution Y, U and V planes;
// chroma is repeated when upsampled and averaged when subsampled; RGB is converted with the
// ITU-R BT.601 studio-range equations. Odd sizes for subsampled formats and other formats are
// refused.
#include "quartz.h"
#include "stock.h"
#include <dmo.h>
#include <dvdmedia.h>
#include <mmsystem.h>

namespace {

enum class Layout { YUY2, UYVY, NV12, YV12, RGB24, RGB32 };

struct Format {
    const GUID* subtype;
    Layout layout;
    WORD bits;
    DWORD fourcc;  // biCompression
};

const Format kFormats[] = {
    {&MEDIASUBTYPE_YUY2, Layout::YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    {&MEDIASUBTYPE_UYVY, Layout::UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
    {&MEDIASUBTYPE_NV12, Layout::NV12, 12, MAKEFOURCC('N', 'V', '1', '2')},
    {&MEDIASUBTYPE_YV12, Layout::YV12, 12, MAKEFOURCC('Y', 'V', '1', '2')},
    {&MEDIASUBTYPE_RGB24, Layout::RGB24, 24, BI_RGB},
    {&MEDIASUBTYPE_RGB32, Layout::RGB32, 32, BI_RGB},
};
const int kFormatCount = sizeof kFormats / sizeof kFormats[0];

const Format* FindFormat(const GUID& subtype) {
    for (const Format& f : kFormats)
        if (*f.subtype == subtype)
            return &f;
    return NULL;
}

bool Rgb(Layout l) { return l == Layout::RGB24 || l == Layout::RGB32; }

DWORD ImageSize(Layout l, LONG w, LONG h) {
    switch (l) {
    case Layout::YUY2:
    case Layout::UYVY:
        return (DWORD)(w * 2 * h);
    case Layout::NV12:
    case Layout::YV12:
        return (DWORD)(w * h * 3 / 2);
    case Layout::RGB24:
        return (DWORD)(((w * 3 + 3) & ~3) * h);
    case Layout::RGB32:
        return (DWORD)(w * 4 * h);
    }
    return 0;
}

// The picture of a media type: its format, size and whether RGB rows run bottom up.
struct Picture {
    const Format* format = NULL;
    LONG width = 0, height = 0;
    bool bottomUp = false;
};

const BITMAPINFOHEADER* Header(const AM_MEDIA_TYPE* mt) {
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat)
        return &((const VIDEOINFOHEADER*)mt->pbFormat)->bmiHeader;
    if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2) && mt->pbFormat)
        return &((const VIDEOINFOHEADER2*)mt->pbFormat)->bmiHeader;
    return NULL;
}

HRESULT Describe(const AM_MEDIA_TYPE* mt, Picture* pic) {
    if (mt->majortype != MEDIATYPE_Video)
        return DMO_E_TYPE_NOT_ACCEPTED;
    const Format* f = FindFormat(mt->subtype);
    const BITMAPINFOHEADER* bih = Header(mt);
    if (!f || !bih)
        return DMO_E_TYPE_NOT_ACCEPTED;
    LONG w = bih->biWidth, h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192)
        return DMO_E_TYPE_NOT_ACCEPTED;
    if (!Rgb(f->layout) && ((w & 1) || ((f->layout == Layout::NV12 || f->layout == Layout::YV12) && (h & 1))))
        return DMO_E_TYPE_NOT_ACCEPTED;  // chroma pairs need even sizes
    pic->format = f;
    pic->width = w;
    pic->height = h;
    pic->bottomUp = Rgb(f->layout) && bih->biHeight > 0;
    return S_OK;
}

BYTE Clip(int v) { return (BYTE)(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Planes {
    LONG w, h;
    std::vector<BYTE> y, u, v;
    Planes(LONG width, LONG height) : w(width), h(height), y(w * h), u(w * h), v(w * h) {}
};

void Unpack(const Picture& pic, const BYTE* src, Planes& p) {
    LONG w = pic.width, h = pic.height;
    switch (pic.format->layout) {
    case Layout::YUY2:
    case Layout::UYVY: {
        bool yuy2 = pic.format->layout == Layout::YUY2;
        for (LONG r = 0; r < h; r++)
            for (LONG c = 0; c < w; c += 2) {
                const BYTE* q = src + (r * w + c) * 2;
                BYTE y0 = yuy2 ? q[0] : q[1], y1 = yuy2 ? q[2] : q[3], u = yuy2 ? q[1] : q[0], v = yuy2 ? q[3] : q[2];
                size_t i = r * w + c;
                p.y[i] = y0;
                p.y[i + 1] = y1;
                p.u[i] = p.u[i + 1] = u;
                p.v[i] = p.v[i + 1] = v;
            }
        break;
    }
    case Layout::NV12:
    case Layout::YV12: {
        memcpy(p.y.data(), src, w * h);
        const BYTE* c0 = src + w * h;
        for (LONG r = 0; r < h; r++)
            for (LONG c = 0; c < w; c++) {
                size_t ci = (r / 2) * (w / 2) + c / 2;
                BYTE u, v;
                if (pic.format->layout == Layout::NV12) {
                    u = c0[ci * 2];
                    v = c0[ci * 2 + 1];
                } else {  // YV12: the V plane comes first
                    v = c0[ci];
                    u = c0[(w / 2) * (h / 2) + ci];
                }
                p.u[r * w + c] = u;
                p.v[r * w + c] = v;
            }
        break;
    }
    case Layout::RGB24:
    case Layout::RGB32: {
        int bpp = pic.format->layout == Layout::RGB24 ? 3 : 4;
        LONG stride = pic.format->layout == Layout::RGB24 ? ((w * 3 + 3) & ~3) : w * 4;
        for (LONG r = 0; r < h; r++) {
            const BYTE* row = src + (pic.bottomUp ? h - 1 - r : r) * stride;
            for (LONG c = 0; c < w; c++) {
                int b = row[c * bpp], g = row[c * bpp + 1], rr = row[c * bpp + 2];
                size_t i = r * w + c;
                p.y[i] = Clip(16 + ((66 * rr + 129 * g + 25 * b + 128) >> 8));
                p.u[i] = Clip(128 + ((-38 * rr - 74 * g + 112 * b + 128) >> 8));
                p.v[i] = Clip(128 + ((112 * rr - 94 * g - 18 * b + 128) >> 8));
            }
        }
        break;
    }
    }
}

void Pack(const Planes& p, const Picture& pic, BYTE* dst) {
    LONG w = pic.width, h = pic.height;
    switch (pic.format->layout) {
    case Layout::YUY2:
    case Layout::UYVY: {
        bool yuy2 = pic.format->layout == Layout::YUY2;
        for (LONG r = 0; r < h; r++)
            for (LONG c = 0; c < w; c += 2) {
                size_t i = r * w + c;
                BYTE u = (BYTE)((p.u[i] + p.u[i + 1] + 1) / 2), v = (BYTE)((p.v[i] + p.v[i + 1] + 1) / 2);
                BYTE* q = dst + i * 2;
                if (yuy2) {
                    q[0] = p.y[i];
                    q[1] = u;
                    q[2] = p.y[i + 1];
                    q[3] = v;
                } else {
                    q[0] = u;
                    q[1] = p.y[i];
                    q[2] = v;
                    q[3] = p.y[i + 1];
                }
            }
        break;
    }
    case Layout::NV12:
    case Layout::YV12: {
        memcpy(dst, p.y.data(), w * h);
        BYTE* c0 = dst + w * h;
        for (LONG r = 0; r < h; r += 2)
            for (LONG c = 0; c < w; c += 2) {
                size_t a = r * w + c, b = a + 1, d = a + w, e = d + 1;
                BYTE u = (BYTE)((p.u[a] + p.u[b] + p.u[d] + p.u[e] + 2) / 4);
                BYTE v = (BYTE)((p.v[a] + p.v[b] + p.v[d] + p.v[e] + 2) / 4);
                size_t ci = (r / 2) * (w / 2) + c / 2;
                if (pic.format->layout == Layout::NV12) {
                    c0[ci * 2] = u;
                    c0[ci * 2 + 1] = v;
                } else {
                    c0[ci] = v;
                    c0[(w / 2) * (h / 2) + ci] = u;
                }
            }
        break;
    }
    case Layout::RGB24:
    case Layout::RGB32: {
        int bpp = pic.format->layout == Layout::RGB24 ? 3 : 4;
        LONG stride = pic.format->layout == Layout::RGB24 ? ((w * 3 + 3) & ~3) : w * 4;
        for (LONG r = 0; r < h; r++) {
            BYTE* row = dst + (pic.bottomUp ? h - 1 - r : r) * stride;
            memset(row, 0, stride);
            for (LONG c = 0; c < w; c++) {
                size_t i = r * w + c;
                int C = p.y[i] - 16, D = p.u[i] - 128, E = p.v[i] - 128;
                row[c * bpp] = Clip((298 * C + 516 * D + 128) >> 8);
                row[c * bpp + 1] = Clip((298 * C - 100 * D - 208 * E + 128) >> 8);
                row[c * bpp + 2] = Clip((298 * C + 409 * E + 128) >> 8);
                if (bpp == 4)
                    row[c * bpp + 3] = 0;
            }
        }
        break;
    }
    }
}

class CColorConvertDMO : public CUnknown, public IMediaObject {
public:
    explicit CColorConvertDMO(LPUNKNOWN pUnk) : CUnknown(NAME("Color Converter DMO"), pUnk) {
        memset(&m_in, 0, sizeof m_in);
        memset(&m_out, 0, sizeof m_out);
    }
    ~CColorConvertDMO() {
        FreeMediaType(m_in);
        FreeMediaType(m_out);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaObject)
            return GetInterface(static_cast<IMediaObject*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetStreamCount(DWORD* pIn, DWORD* pOut) override {
        CheckPointer(pIn, E_POINTER);
        CheckPointer(pOut, E_POINTER);
        *pIn = *pOut = 1;
        return S_OK;
    }
    STDMETHODIMP GetInputStreamInfo(DWORD i, DWORD* pdwFlags) override {
        CheckPointer(pdwFlags, E_POINTER);
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        *pdwFlags = DMO_INPUT_STREAMF_WHOLE_SAMPLES | DMO_INPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER |
                    DMO_INPUT_STREAMF_FIXED_SAMPLE_SIZE;
        return S_OK;
    }
    STDMETHODIMP GetOutputStreamInfo(DWORD i, DWORD* pdwFlags) override {
        CheckPointer(pdwFlags, E_POINTER);
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        *pdwFlags = DMO_OUTPUT_STREAMF_WHOLE_SAMPLES | DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER |
                    DMO_OUTPUT_STREAMF_FIXED_SAMPLE_SIZE;
        return S_OK;
    }
    // Input types name the formats only; the size comes with the type that is set.
    STDMETHODIMP GetInputType(DWORD i, DWORD index, DMO_MEDIA_TYPE* pmt) override {
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        if (index >= (DWORD)kFormatCount)
            return DMO_E_NO_MORE_ITEMS;
        if (!pmt)
            return S_OK;
        memset(pmt, 0, sizeof *pmt);
        pmt->majortype = MEDIATYPE_Video;
        pmt->subtype = *kFormats[index].subtype;
        pmt->bFixedSizeSamples = TRUE;
        return S_OK;
    }
    // Output types: the input's picture in each format, once the input type is set.
    STDMETHODIMP GetOutputType(DWORD i, DWORD index, DMO_MEDIA_TYPE* pmt) override {
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        CAutoLock l(&m_lock);
        if (!m_haveIn)
            return DMO_E_TYPE_NOT_SET;
        if (index >= (DWORD)kFormatCount)
            return DMO_E_NO_MORE_ITEMS;
        if (!pmt)
            return S_OK;
        return OutputType(kFormats[index], pmt);
    }
    STDMETHODIMP SetInputType(DWORD i, const DMO_MEDIA_TYPE* pmt, DWORD flags) override {
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        CAutoLock l(&m_lock);
        if (flags & DMO_SET_TYPEF_CLEAR) {
            FreeMediaType(m_in);
            m_haveIn = false;
            return S_OK;
        }
        CheckPointer(pmt, E_POINTER);
        Picture pic;
        HRESULT hr = Describe(pmt, &pic);
        if (FAILED(hr) || (flags & DMO_SET_TYPEF_TEST_ONLY))
            return hr;
        FreeMediaType(m_in);
        CopyMediaType(&m_in, pmt);
        m_inPic = pic;
        m_haveIn = true;
        return S_OK;
    }
    STDMETHODIMP SetOutputType(DWORD i, const DMO_MEDIA_TYPE* pmt, DWORD flags) override {
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        CAutoLock l(&m_lock);
        if (flags & DMO_SET_TYPEF_CLEAR) {
            FreeMediaType(m_out);
            m_haveOut = false;
            return S_OK;
        }
        CheckPointer(pmt, E_POINTER);
        if (!m_haveIn)
            return DMO_E_TYPE_NOT_SET;
        Picture pic;
        HRESULT hr = Describe(pmt, &pic);
        if (FAILED(hr))
            return hr;
        if (pic.width != m_inPic.width || pic.height != m_inPic.height)
            return DMO_E_TYPE_NOT_ACCEPTED;  // converts, does not scale
        if (flags & DMO_SET_TYPEF_TEST_ONLY)
            return S_OK;
        FreeMediaType(m_out);
        CopyMediaType(&m_out, pmt);
        m_outPic = pic;
        m_haveOut = true;
        return S_OK;
    }
    STDMETHODIMP GetInputCurrentType(DWORD i, DMO_MEDIA_TYPE* pmt) override {
        CheckPointer(pmt, E_POINTER);
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        CAutoLock l(&m_lock);
        return m_haveIn ? CopyMediaType(pmt, &m_in) : DMO_E_TYPE_NOT_SET;
    }
    STDMETHODIMP GetOutputCurrentType(DWORD i, DMO_MEDIA_TYPE* pmt) override {
        CheckPointer(pmt, E_POINTER);
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        CAutoLock l(&m_lock);
        return m_haveOut ? CopyMediaType(pmt, &m_out) : DMO_E_TYPE_NOT_SET;
    }
    STDMETHODIMP GetInputSizeInfo(DWORD i, DWORD* pcbSize, DWORD* pcbMaxLookahead, DWORD* pcbAlignment) override {
        CheckPointer(pcbSize, E_POINTER);
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        CAutoLock l(&m_lock);
        if (!m_haveIn)
            return DMO_E_TYPE_NOT_SET;
        *pcbSize = ImageSize(m_inPic.format->layout, m_inPic.width, m_inPic.height);
        if (pcbMaxLookahead)
            *pcbMaxLookahead = 0;
        if (pcbAlignment)
            *pcbAlignment = 1;
        return S_OK;
    }
    STDMETHODIMP GetOutputSizeInfo(DWORD i, DWORD* pcbSize, DWORD* pcbAlignment) override {
        CheckPointer(pcbSize, E_POINTER);
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        CAutoLock l(&m_lock);
        if (!m_haveOut)
            return DMO_E_TYPE_NOT_SET;
        *pcbSize = ImageSize(m_outPic.format->layout, m_outPic.width, m_outPic.height);
        if (pcbAlignment)
            *pcbAlignment = 1;
        return S_OK;
    }
    STDMETHODIMP GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP Flush() override {
        CAutoLock l(&m_lock);
        ReleasePending();
        return S_OK;
    }
    STDMETHODIMP Discontinuity(DWORD i) override { return i == 0 ? S_OK : DMO_E_INVALIDSTREAMINDEX; }
    STDMETHODIMP AllocateStreamingResources() override { return S_OK; }
    STDMETHODIMP FreeStreamingResources() override { return Flush(); }
    STDMETHODIMP GetInputStatus(DWORD i, DWORD* dwFlags) override {
        CheckPointer(dwFlags, E_POINTER);
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        CAutoLock l(&m_lock);
        *dwFlags = m_pending ? 0 : DMO_INPUT_STATUSF_ACCEPT_DATA;
        return S_OK;
    }
    STDMETHODIMP ProcessInput(DWORD i, IMediaBuffer* pBuffer, DWORD dwFlags, REFERENCE_TIME rtTimestamp,
                              REFERENCE_TIME rtTimelength) override {
        CheckPointer(pBuffer, E_POINTER);
        if (i != 0)
            return DMO_E_INVALIDSTREAMINDEX;
        CAutoLock l(&m_lock);
        if (!m_haveIn || !m_haveOut)
            return DMO_E_TYPE_NOT_SET;
        if (m_pending)
            return DMO_E_NOTACCEPTING;
        BYTE* p = NULL;
        DWORD len = 0;
        HRESULT hr = pBuffer->GetBufferAndLength(&p, &len);
        if (FAILED(hr))
            return hr;
        if (len < ImageSize(m_inPic.format->layout, m_inPic.width, m_inPic.height))
            return E_INVALIDARG;  // less than one picture
        pBuffer->AddRef();
        m_pending = pBuffer;
        m_flags = dwFlags;
        m_time = rtTimestamp;
        m_length = rtTimelength;
        return S_OK;
    }
    STDMETHODIMP ProcessOutput(DWORD dwFlags, DWORD count, DMO_OUTPUT_DATA_BUFFER* out, DWORD* pdwStatus) override {
        (void)dwFlags;
        CheckPointer(out, E_POINTER);
        if (count != 1)
            return E_INVALIDARG;
        if (pdwStatus)
            *pdwStatus = 0;
        CAutoLock l(&m_lock);
        out[0].dwStatus = 0;
        if (!m_pending)
            return S_FALSE;  // nothing to give
        if (!out[0].pBuffer)
            return E_POINTER;
        DWORD need = ImageSize(m_outPic.format->layout, m_outPic.width, m_outPic.height), max = 0;
        BYTE* dst = NULL;
        DWORD ignored = 0;
        HRESULT hr = out[0].pBuffer->GetMaxLength(&max);
        if (SUCCEEDED(hr))
            hr = out[0].pBuffer->GetBufferAndLength(&dst, &ignored);
        if (FAILED(hr))
            return hr;
        if (max < need)
            return E_INVALIDARG;  // the buffer cannot hold the picture
        BYTE* src = NULL;
        DWORD len = 0;
        m_pending->GetBufferAndLength(&src, &len);
        if (m_inPic.format == m_outPic.format && m_inPic.bottomUp == m_outPic.bottomUp) {
            memcpy(dst, src, need);
        } else {
            Planes planes(m_inPic.width, m_inPic.height);
            Unpack(m_inPic, src, planes);
            Pack(planes, m_outPic, dst);
        }
        out[0].pBuffer->SetLength(need);
        if (m_flags & DMO_INPUT_DATA_BUFFERF_SYNCPOINT)
            out[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
        if (m_flags & DMO_INPUT_DATA_BUFFERF_TIME) {
            out[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIME;
            out[0].rtTimestamp = m_time;
        }
        if (m_flags & DMO_INPUT_DATA_BUFFERF_TIMELENGTH) {
            out[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
            out[0].rtTimelength = m_length;
        }
        ReleasePending();
        return S_OK;
    }
    STDMETHODIMP Lock(LONG bLock) override {
        if (bLock)
            m_lock.Lock();
        else
            m_lock.Unlock();
        return S_OK;
    }

private:
    HRESULT OutputType(const Format& f, DMO_MEDIA_TYPE* pmt) {
        const BITMAPINFOHEADER* in = Header(&m_in);
        bool vih2 = m_in.formattype == FORMAT_VideoInfo2;
        ULONG size = vih2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
        memset(pmt, 0, sizeof *pmt);
        pmt->pbFormat = (BYTE*)CoTaskMemAlloc(size);
        if (!pmt->pbFormat)
            return E_OUTOFMEMORY;
        memcpy(pmt->pbFormat, m_in.pbFormat, size);  // rectangles, frame time, aspect
        BITMAPINFOHEADER* bih = vih2 ? &((VIDEOINFOHEADER2*)pmt->pbFormat)->bmiHeader
                                     : &((VIDEOINFOHEADER*)pmt->pbFormat)->bmiHeader;
        *bih = *in;
        bih->biSize = sizeof(BITMAPINFOHEADER);
        bih->biBitCount = f.bits;
        bih->biCompression = f.fourcc;
        bih->biPlanes = 1;
        // RGB bottom up as DIBs are; YUV top down.
        bih->biHeight = m_inPic.height;
        bih->biSizeImage = ImageSize(f.layout, m_inPic.width, m_inPic.height);
        pmt->majortype = MEDIATYPE_Video;
        pmt->subtype = *f.subtype;
        pmt->formattype = m_in.formattype;
        pmt->cbFormat = size;
        pmt->bFixedSizeSamples = TRUE;
        pmt->lSampleSize = bih->biSizeImage;
        return S_OK;
    }
    void ReleasePending() {
        if (m_pending) {
            m_pending->Release();
            m_pending = NULL;
        }
    }

    CCritSec m_lock;
    AM_MEDIA_TYPE m_in, m_out;
    bool m_haveIn = false, m_haveOut = false;
    Picture m_inPic, m_outPic;
    IMediaBuffer* m_pending = NULL;
    DWORD m_flags = 0;
    REFERENCE_TIME m_time = 0, m_length = 0;
};

}  // namespace

CUnknown* CALLBACK CreateColorConvertDMO(LPUNKNOWN pUnk, HRESULT* phr) {
    (void)phr;
    return new CColorConvertDMO(pUnk);
}

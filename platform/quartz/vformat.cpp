// The pixel format table and the planes every conversion goes through.
#include "vformat.h"

#include "bt601rows.h"

namespace {

//   kind, subtype, bits, compression, bitfields, alpha, pairs, rowPairs
const PixelFormat kFormats[] = {
    {PixelKind::Rgb32, &MEDIASUBTYPE_RGB32, 32, BI_RGB, false, false, false, false},
    {PixelKind::Argb32, &MEDIASUBTYPE_ARGB32, 32, BI_RGB, false, true, false, false},
    {PixelKind::Rgb24, &MEDIASUBTYPE_RGB24, 24, BI_RGB, false, false, false, false},
    {PixelKind::Argb4444, &MEDIASUBTYPE_ARGB4444, 16, BI_RGB, true, true, false, false},
    {PixelKind::Ayuv, &MEDIASUBTYPE_AYUV, 32, MAKEFOURCC('A', 'Y', 'U', 'V'), false, true, false, false},
    {PixelKind::Yuy2, &MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2'), false, false, true, false},
    {PixelKind::Uyvy, &MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y'), false, false, true, false},
    {PixelKind::Nv12, &MEDIASUBTYPE_NV12, 12, MAKEFOURCC('N', 'V', '1', '2'), false, false, true, true},
    {PixelKind::Yv12, &MEDIASUBTYPE_YV12, 12, MAKEFOURCC('Y', 'V', '1', '2'), false, false, true, true},
    {PixelKind::Rgb565, &MEDIASUBTYPE_RGB565, 16, BI_RGB, true, false, false, false},
    {PixelKind::Rgb555, &MEDIASUBTYPE_RGB555, 16, BI_RGB, false, false, false, false},
};

inline BYTE Clip(int v) { return (BYTE)(v < 0 ? 0 : v > 255 ? 255 : v); }
// 4-, 5- and 6-bit channels widened to 8 bits by repeating their top bits.
inline BYTE Widen4(DWORD v) { return (BYTE)(v * 0x11); }
inline BYTE Widen5(DWORD v) { return (BYTE)((v << 3) | (v >> 2)); }
inline BYTE Widen6(DWORD v) { return (BYTE)((v << 2) | (v >> 4)); }

bool Planar(const PixelFormat& f) { return f.rowPairs; }
DWORD PackedStride(const PixelFormat& f, LONG w) { return ((DWORD)w * f.bits / 8 + 3) & ~3u; }

// Full-resolution planes: Y, U, V or R, G, B, and alpha.
struct Planes {
    LONG w, h;
    bool yuv;
    std::vector<BYTE> c[3], a;
    Planes(LONG width, LONG height, bool isYuv) : w(width), h(height), yuv(isYuv) {
        for (auto& p : c)
            p.resize((size_t)w * h);
        a.assign((size_t)w * h, 0xFF);
    }
    void Set(size_t i, BYTE x, BYTE y, BYTE z) {
        c[0][i] = x;
        c[1][i] = y;
        c[2][i] = z;
    }
};

void Read(const VideoPicture& pic, const BYTE* src, Planes& p) {
    const PixelFormat& f = *pic.format;
    LONG w = pic.width, h = pic.height;
    if (Planar(f)) {
        const BYTE* chroma = src + (size_t)w * h;
        size_t quarter = (size_t)(w / 2) * (h / 2);
        for (LONG r = 0; r < h; r++)
            for (LONG x = 0; x < w; x++) {
                size_t i = (size_t)r * w + x, ci = (size_t)(r / 2) * (w / 2) + x / 2;
                if (f.kind == PixelKind::Nv12)
                    p.Set(i, src[i], chroma[ci * 2], chroma[ci * 2 + 1]);
                else  // YV12: the V plane, then the U plane
                    p.Set(i, src[i], chroma[quarter + ci], chroma[ci]);
            }
        return;
    }
    DWORD stride = PackedStride(f, w);
    for (LONG r = 0; r < h; r++) {
        const BYTE* row = src + (size_t)(pic.bottomUp ? h - 1 - r : r) * stride;
        for (LONG x = 0; x < w; x++) {
            size_t i = (size_t)r * w + x;
            const BYTE* q = row + (size_t)x * f.bits / 8;
            WORD v16 = (WORD)(q[0] | q[1] << 8);
            switch (f.kind) {
            case PixelKind::Rgb32:
            case PixelKind::Argb32:
                p.Set(i, q[2], q[1], q[0]);
                if (f.alpha)
                    p.a[i] = q[3];
                break;
            case PixelKind::Rgb24: p.Set(i, q[2], q[1], q[0]); break;
            case PixelKind::Argb4444:
                p.Set(i, Widen4((v16 >> 8) & 0xF), Widen4((v16 >> 4) & 0xF), Widen4(v16 & 0xF));
                p.a[i] = Widen4(v16 >> 12);
                break;
            case PixelKind::Rgb565: p.Set(i, Widen5(v16 >> 11), Widen6((v16 >> 5) & 0x3F), Widen5(v16 & 0x1F)); break;
            case PixelKind::Rgb555:
                p.Set(i, Widen5((v16 >> 10) & 0x1F), Widen5((v16 >> 5) & 0x1F), Widen5(v16 & 0x1F));
                break;
            case PixelKind::Ayuv:  // bytes V, U, Y, A
                p.Set(i, q[2], q[1], q[0]);
                p.a[i] = q[3];
                break;
            case PixelKind::Yuy2:
            case PixelKind::Uyvy: {
                const BYTE* pair = row + (size_t)(x & ~1) * 2;
                bool yuy2 = f.kind == PixelKind::Yuy2;
                p.Set(i, yuy2 ? pair[(x & 1) * 2] : pair[(x & 1) * 2 + 1], yuy2 ? pair[1] : pair[0],
                      yuy2 ? pair[3] : pair[2]);
                break;
            }
            default: break;
            }
        }
    }
}

void Write(const Planes& p, const VideoPicture& pic, BYTE* dst) {
    const PixelFormat& f = *pic.format;
    LONG w = pic.width, h = pic.height;
    if (Planar(f)) {
        memcpy(dst, p.c[0].data(), (size_t)w * h);
        BYTE* chroma = dst + (size_t)w * h;
        size_t quarter = (size_t)(w / 2) * (h / 2);
        for (LONG r = 0; r < h; r += 2)
            for (LONG x = 0; x < w; x += 2) {
                size_t a = (size_t)r * w + x, b = a + 1, d = a + w, e = d + 1;
                BYTE u = (BYTE)((p.c[1][a] + p.c[1][b] + p.c[1][d] + p.c[1][e] + 2) / 4);
                BYTE v = (BYTE)((p.c[2][a] + p.c[2][b] + p.c[2][d] + p.c[2][e] + 2) / 4);
                size_t ci = (size_t)(r / 2) * (w / 2) + x / 2;
                if (f.kind == PixelKind::Nv12) {
                    chroma[ci * 2] = u;
                    chroma[ci * 2 + 1] = v;
                } else {
                    chroma[ci] = v;
                    chroma[quarter + ci] = u;
                }
            }
        return;
    }
    DWORD stride = PackedStride(f, w);
    for (LONG r = 0; r < h; r++) {
        BYTE* row = dst + (size_t)(pic.bottomUp ? h - 1 - r : r) * stride;
        memset(row, 0, stride);
        for (LONG x = 0; x < w; x++) {
            size_t i = (size_t)r * w + x;
            BYTE* q = row + (size_t)x * f.bits / 8;
            BYTE c0 = p.c[0][i], c1 = p.c[1][i], c2 = p.c[2][i], a = p.a[i];
            WORD v16 = 0;
            switch (f.kind) {
            case PixelKind::Rgb32:  // the fourth byte stays 0
            case PixelKind::Argb32:
                q[0] = c2;
                q[1] = c1;
                q[2] = c0;
                if (f.alpha)
                    q[3] = a;
                break;
            case PixelKind::Rgb24:
                q[0] = c2;
                q[1] = c1;
                q[2] = c0;
                break;
            case PixelKind::Argb4444: v16 = (WORD)((a >> 4) << 12 | (c0 >> 4) << 8 | (c1 >> 4) << 4 | c2 >> 4); break;
            case PixelKind::Rgb565: v16 = (WORD)((c0 >> 3) << 11 | (c1 >> 2) << 5 | c2 >> 3); break;
            case PixelKind::Rgb555: v16 = (WORD)((c0 >> 3) << 10 | (c1 >> 3) << 5 | c2 >> 3); break;
            case PixelKind::Ayuv:
                q[0] = c2;
                q[1] = c1;
                q[2] = c0;
                q[3] = a;
                break;
            case PixelKind::Yuy2:
            case PixelKind::Uyvy:
                if (x & 1) {
                    BYTE u = (BYTE)((p.c[1][i - 1] + c1 + 1) / 2), v = (BYTE)((p.c[2][i - 1] + c2 + 1) / 2);
                    BYTE* pair = q - 2;
                    bool yuy2 = f.kind == PixelKind::Yuy2;
                    pair[yuy2 ? 0 : 1] = p.c[0][i - 1];
                    pair[yuy2 ? 2 : 3] = c0;
                    pair[yuy2 ? 1 : 0] = u;
                    pair[yuy2 ? 3 : 2] = v;
                }
                break;
            default: break;
            }
            if (f.bits == 16 && !f.Yuv()) {
                q[0] = (BYTE)v16;
                q[1] = (BYTE)(v16 >> 8);
            }
        }
    }
}

void ToYuv(Planes& p) {
    const int(&m)[3][3] = kBt601FromRgb;
    for (size_t i = 0; i < p.c[0].size(); i++) {
        int r = p.c[0][i], g = p.c[1][i], b = p.c[2][i];
        p.Set(i, Clip(16 + ((m[0][0] * r + m[0][1] * g + m[0][2] * b + 128) >> 8)),
              Clip(128 + ((m[1][0] * r + m[1][1] * g + m[1][2] * b + 128) >> 8)),
              Clip(128 + ((m[2][0] * r + m[2][1] * g + m[2][2] * b + 128) >> 8)));
    }
    p.yuv = true;
}

void ToRgb(Planes& p) {
    std::vector<DWORD> row((size_t)p.w);
    for (LONG r = 0; r < p.h; r++) {
        size_t at = (size_t)r * p.w;
        Bt601RowToArgb(&p.c[0][at], &p.c[1][at], &p.c[2][at], 0, row.data(), p.w);
        for (LONG x = 0; x < p.w; x++)
            p.Set(at + x, (BYTE)(row[x] >> 16), (BYTE)(row[x] >> 8), (BYTE)row[x]);
    }
    p.yuv = false;
}

// The `area` of a YUV picture without alpha, converted from its own rows a row at a time.
bool YuvRowsToArgb(const VideoPicture& pic, const BYTE* src, const RECT& area, std::vector<DWORD>* out) {
    CArgbRows rows;
    if (!rows.Start(pic, src, area))
        return false;
    LONG w = area.right - area.left, h = area.bottom - area.top;
    out->resize((size_t)w * h);
    for (LONG r = 0; r < h; r++)
        rows.Row(r, out->data() + (size_t)r * w);
    return true;
}

Planes ReadPlanes(const VideoPicture& pic, const BYTE* src) {
    Planes p(pic.width, pic.height, pic.format->Yuv());
    Read(pic, src, p);
    return p;
}

}  // namespace

// The chroma of each row is repeated to full width and the luma read in place where it is planar.
bool CArgbRows::Start(const VideoPicture& pic, const BYTE* src, const RECT& area) {
    if (!Takes(*pic.format))
        return false;
    m_pic = pic;
    m_src = src;
    m_area = area;
    m_rows.resize((size_t)(area.right - area.left) * 2);
    return true;
}

void CArgbRows::Row(LONG r, DWORD* out) { Span(r, 0, m_area.right - m_area.left, out); }

void CArgbRows::Span(LONG r, LONG x, LONG n, DWORD* out) {
    const PixelFormat& f = *m_pic.format;
    const LONG W = m_pic.width, H = m_pic.height, sy = m_area.top + r, sx = m_area.left + x;
    if (Planar(f)) {
        const BYTE* y = m_src + (size_t)sy * W + sx;
        const BYTE* chroma = m_src + (size_t)W * H;
        if (f.kind == PixelKind::Nv12) {
            Bt601PairsRowToArgb(y, chroma + (size_t)(sy / 2) * W, sx, 0xFF, out, n);
        } else {  // YV12: the V plane, then the U plane
            size_t ci = (size_t)(sy / 2) * (W / 2);
            const BYTE *vp = chroma + ci, *up = chroma + (size_t)(W / 2) * (H / 2) + ci;
            BYTE *u = m_rows.data(), *v = u + n;
            RepeatChromaRows(up, vp, sx, u, v, n);
            Bt601RowToArgb(y, u, v, 0xFF, out, n);
        }
    } else {
        Bt601PackedRowToArgb(m_src + (size_t)sy * PackedStride(f, W), f.kind == PixelKind::Yuy2, sx, 0xFF, out, n);
    }
}

DWORD Bt601ToArgb(int y, int cb, int cr, DWORD alpha) {
    int c = 298 * (y - 16) + 128, d = cb - 128, e = cr - 128;
    return alpha << 24 | (DWORD)Clip((c + 409 * e) >> 8) << 16 | (DWORD)Clip((c - 100 * d - 208 * e) >> 8) << 8 |
           Clip((c + 516 * d) >> 8);
}

const PixelFormat* FindPixelFormat(const GUID& subtype) {
    for (const PixelFormat& f : kFormats)
        if (*f.subtype == subtype)
            return &f;
    return NULL;
}

const PixelFormat& PixelFormatOf(PixelKind kind) { return kFormats[(int)kind]; }

DWORD VideoPicture::FrameBytes() const {
    if (Planar(*format))
        return (DWORD)(width * height + 2 * (width / 2) * (height / 2));
    return PackedStride(*format, width) * (DWORD)height;
}

const BITMAPINFOHEADER* VideoHeader(const AM_MEDIA_TYPE* mt) {
    if (!mt->pbFormat)
        return NULL;
    if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
        return &((const VIDEOINFOHEADER*)mt->pbFormat)->bmiHeader;
    if (mt->formattype == FORMAT_VideoInfo2 && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &((const VIDEOINFOHEADER2*)mt->pbFormat)->bmiHeader;
    return NULL;
}

const RECT* VideoSourceRect(const AM_MEDIA_TYPE* mt) {
    if (!VideoHeader(mt))
        return NULL;
    return mt->formattype == FORMAT_VideoInfo ? &((const VIDEOINFOHEADER*)mt->pbFormat)->rcSource
                                              : &((const VIDEOINFOHEADER2*)mt->pbFormat)->rcSource;
}

bool DescribePicture(const AM_MEDIA_TYPE* mt, VideoPicture* pic) {
    const PixelFormat* f = FindPixelFormat(mt->subtype);
    const BITMAPINFOHEADER* b = VideoHeader(mt);
    if (mt->majortype != MEDIATYPE_Video || !f || !b)
        return false;
    LONG w = b->biWidth, h = b->biHeight < 0 ? -b->biHeight : b->biHeight;
    if (w <= 0 || h == 0 || w > kMaxPictureSide || h > kMaxPictureSide)
        return false;
    if ((f->pairs && (w & 1)) || (f->rowPairs && (h & 1)))
        return false;  // chroma pairs need even sizes
    pic->format = f;
    pic->width = w;
    pic->height = h;
    pic->bottomUp = !f->Yuv() && b->biHeight > 0;
    return true;
}

void ConvertPicture(const VideoPicture& in, const BYTE* src, const VideoPicture& out, BYTE* dst) {
    Planes p = ReadPlanes(in, src);
    if (p.yuv && !out.format->Yuv())
        ToRgb(p);
    else if (!p.yuv && out.format->Yuv())
        ToYuv(p);
    Write(p, out, dst);
}

void PictureToArgb(const VideoPicture& pic, const BYTE* src, const RECT& area, std::vector<DWORD>* out) {
    if (YuvRowsToArgb(pic, src, area, out))
        return;
    Planes p = ReadPlanes(pic, src);
    if (p.yuv)
        ToRgb(p);
    LONG w = area.right - area.left, h = area.bottom - area.top;
    out->resize((size_t)w * h);
    for (LONG y = 0; y < h; y++)
        for (LONG x = 0; x < w; x++) {
            size_t i = (size_t)(area.top + y) * p.w + area.left + x;
            (*out)[(size_t)y * w + x] =
                (DWORD)p.a[i] << 24 | (DWORD)p.c[0][i] << 16 | (DWORD)p.c[1][i] << 8 | p.c[2][i];
        }
}

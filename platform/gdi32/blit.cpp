// Block transfers between surfaces: BitBlt, StretchBlt, DIB-to-device copies, colour-keyed and
// alpha-blended copies.
#include <wp/gdi_objects.h>
#include <wp/streamed_rows.h>

#include <immintrin.h>

#include <algorithm>

using namespace wp::gdi;

namespace {

enum class Op { Rop, Transparent, Alpha };

struct Source {
    const wp::Surface* s = nullptr;
    std::shared_ptr<wp::Surface> keep;  // a private copy when source and destination overlap
    bool mono_to_color = false;         // monochrome DDB: 0 = text colour, 1 = background colour
    bool color_to_mono = false;         // colour into monochrome: the source background becomes white
    uint32_t fore = 0, back = 0, src_bk = 0;
    // Rows made on demand (StretchPictureRows): `s` is one row seen at every row index, made
    // into before the row is read.
    wp::PictureRowSource make = nullptr;
    void* make_context = nullptr;
    mutable int made = -1;

    void Ready(int row) const {
        if (make && row != made) {
            make(make_context, row, 0, s->width, s->Row32(0));
            made = row;
        }
    }
    // Makes `row` straight into `out` (a whole row's room) instead of into `s`.
    void MakeInto(int row, uint32_t* out) const {
        make(make_context, row, 0, s->width, out);
        made = -1;
    }
    // Makes pixels x .. x + n - 1 of `row` into `out`; `s` is left as it was.
    void MakeSpan(int row, int x, int n, uint32_t* out) const { make(make_context, row, x, n, out); }
    uint32_t At(int x, int y) const {
        uint32_t c = s->Get(x, y);
        if (mono_to_color)
            return c == 0 ? fore : back;
        if (color_to_mono)
            return c == src_bk ? 0xFFFFFF : 0;
        return c;
    }
    uint32_t Argb(int x, int y) const {
        if (s->bpp == 32)
            return s->Row32(y)[x];
        return 0xFF000000u | At(x, y);
    }
};

struct Params {
    Op op = Op::Rop;
    DWORD rop = SRCCOPY;
    uint32_t key = 0;
    BLENDFUNCTION blend{};
    int stretch_mode = COLORONCOLOR;
};

Source MakeSource(const DC& dst, const wp::Surface* src, COLORREF src_bk) {
    Source so;
    so.s = src;
    wp::Surface* d = dst.Target();
    bool src_mono = src->bpp == 1 && src->monochrome_ddb;
    bool dst_mono = d && d->bpp == 1 && d->monochrome_ddb;
    if (src_mono && !dst_mono) {
        so.mono_to_color = true;
        so.fore = ToRgb(dst.state.text_color);
        so.back = ToRgb(dst.state.bk_color);
    } else if (!src_mono && dst_mono) {
        so.color_to_mono = true;
        so.src_bk = ToRgb(src_bk);
    }
    return so;
}

// Average of the source box that one destination pixel covers (HALFTONE when shrinking).
uint32_t BoxAverage(const Source& so, int x0, int x1, int y0, int y1) {
    unsigned r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint32_t c = so.At(x, y);
            r += (c >> 16) & 255;
            g += (c >> 8) & 255;
            b += c & 255;
            ++n;
        }
    if (!n)
        return so.At(x0, y0);
    return ((r / n) << 16) | ((g / n) << 8) | (b / n);
}

// A video row into a surface with streaming stores: a frame is far larger than the caches and is
// not read back before the next one, so its lines need not be fetched before they are written. The
// row comes from a staged line in the caches, so it is not fetched ahead.
void StreamRow(uint32_t* d, const uint32_t* s, int n) {
    wp::StreamSpan<true, false>(d, s, n, 0xFFFFFFFF, 0, wp::ProcessorWidestStore());
}

// Destination pixels of a made row through its column map, streamed out in whole lines: sixteen
// at a time from the 32 made pixels that begin at the first one's column, while the map shrinks by
// no more than half (the rest of the row goes one pixel at a time). `s` has room for 32 pixels
// past the last column the map names.
__attribute__((target("avx512f"))) int GatherLines(uint32_t* d, const uint32_t* s, const int* xmap, int n) {
    int i = 0;
    for (; i + 16 <= n && xmap[i + 15] - xmap[i] < 32; i += 16) {
        const uint32_t* from = s + xmap[i];
        const __m512i at = _mm512_sub_epi32(_mm512_loadu_si512(xmap + i), _mm512_set1_epi32(xmap[i]));
        _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i),
                            _mm512_permutex2var_epi32(_mm512_loadu_si512(from), at, _mm512_loadu_si512(from + 16)));
    }
    return i;
}

bool GatherLinesRun() {
    static const bool run = __builtin_cpu_supports("avx512f");
    return run;
}

// `n` pixels d[i] = s[xmap[i]] of an ascending map; false (nothing written) without AVX-512.
bool GatherStreamRow(uint32_t* d, const uint32_t* s, const int* xmap, int n) {
    if (!GatherLinesRun())
        return false;
    int i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 63); ++i)
        d[i] = s[xmap[i]];
    i += GatherLines(d + i, s, xmap + i, n - i);
    for (; i < n; ++i)
        d[i] = s[xmap[i]];
    return true;
}

uint32_t BlendPixel(uint32_t d, uint32_t s, const BLENDFUNCTION& bf) {
    unsigned sca = bf.SourceConstantAlpha;
    unsigned sa = (bf.AlphaFormat & AC_SRC_ALPHA) ? (s >> 24) & 255 : 255;
    // With AC_SRC_ALPHA the source is premultiplied: scale it by the constant alpha only.
    unsigned a = sa * sca / 255;
    uint32_t out = 0;
    for (int sh = 0; sh <= 24; sh += 8) {
        unsigned sc = (s >> sh) & 255, dc = (d >> sh) & 255;
        unsigned v = (bf.AlphaFormat & AC_SRC_ALPHA) ? (sc * sca / 255 + dc * (255 - a) / 255)
                                                     : (sc * sca + dc * (255 - sca)) / 255;
        out |= std::min(v, 255u) << sh;
    }
    return out;
}

// The source index whose centre lies nearest a destination pixel's, (2 * off + 1) * s / (2 * d)
// for off = first, first + step, ... (step 1 or -1; off and s not negative, d positive): one
// division for the first, then the quotient and remainder move by a step's, so the indexes of a
// row or a column cost no 64-bit division each (a call into libgcc in an i386 build).
class CentreSteps {
public:
    CentreSteps(int first, int s, int d, int step) : den_(int64_t(d) * 2), step_(step) {
        const int64_t num = (int64_t(first) * 2 + 1) * s, inc = int64_t(s) * 2;
        q_ = num / den_, r_ = num % den_;
        dq_ = inc / den_, dr_ = inc % den_;
    }
    int Value() const { return int(q_); }
    void Next() {
        if (step_ > 0) {
            q_ += dq_, r_ += dr_;
            if (r_ >= den_)
                r_ -= den_, ++q_;
        } else {
            q_ -= dq_, r_ -= dr_;
            if (r_ < 0)
                r_ += den_, --q_;
        }
    }

private:
    int64_t den_, q_ = 0, r_ = 0, dq_ = 0, dr_ = 0;
    int step_;
};

// The common engine: a destination rectangle (device coordinates, possibly mirrored) filled from
// a source rectangle, scaled by nearest pixel (or box average in HALFTONE), clipped to the DC.
bool Transfer(DC& dst, int dx, int dy, int dw, int dh, const Source& so, int sx, int sy, int sw, int sh,
              const Params& p) {
    wp::Surface* d = dst.Target();
    if (!d)
        return false;
    // Sizes past the coordinate range reach no further than its end, and negate as ints.
    dw = ClampCoord(dw), dh = ClampCoord(dh), sw = ClampCoord(sw), sh = ClampCoord(sh);
    bool mirror_x = false, mirror_y = false;
    if (dw < 0) {
        dx += dw + 1;
        dw = -dw;
        mirror_x = !mirror_x;
    }
    if (dh < 0) {
        dy += dh + 1;
        dh = -dh;
        mirror_y = !mirror_y;
    }
    if (sw < 0) {
        sx += sw + 1;
        sw = -sw;
        mirror_x = !mirror_x;
    }
    if (sh < 0) {
        sy += sh + 1;
        sh = -sh;
        mirror_y = !mirror_y;
    }
    if (!dw || !dh)
        return true;
    bool use_src = p.op != Op::Rop || RopUsesSource(p.rop);
    if (use_src && (!so.s || !sw || !sh))
        return false;
    BrushPaint brush = MakePaint(dst, dst.state.brush);
    unsigned code = (p.rop >> 16) & 0xFF;
    bool uses_dest = (((code >> 1) ^ code) & 0x55) != 0;
    bool uses_pattern = RopUsesPattern(p.rop);
    bool halftone = p.stretch_mode == HALFTONE && (sw > dw || sh > dh);
    std::vector<RECT> vis = IntersectRects(dst.VisibleRects(), {RECT{dx, dy, dx + dw, dy + dh}});
    std::vector<int> xmap, xstart, xnext;
    // A made row's destination pixels, gathered before they are streamed out.
    std::vector<uint32_t> staged;
    // Runs of destination pixels whose source pixels follow each other: (first, length).
    std::vector<std::pair<int, int>> runs;
    for (const RECT& r : vis) {
        int w = r.right - r.left;
        xmap.resize(size_t(w));
        // The boxes of source pixels only halftone reads.
        xnext.resize(halftone ? size_t(w) : 0);
        xstart.resize(halftone ? size_t(w) : 0);
        CentreSteps column(mirror_x ? dw - 1 - (r.left - dx) : r.left - dx, sw, dw, mirror_x ? -1 : 1);
        for (int i = 0; i < w; ++i, column.Next()) {
            int off = r.left + i - dx;
            if (mirror_x)
                off = dw - 1 - off;
            xmap[i] = sx + column.Value();
            if (halftone) {
                xstart[i] = sx + int(int64_t(off) * sw / dw);
                xnext[i] = sx + int((int64_t(off) + 1) * sw / dw);
            }
        }
        // A row scaled by little is a few runs of whole source pixels, each copied as a block;
        // they are used only when every source column lies inside the source.
        runs.clear();
        if (use_src && w > 0 && xmap[0] >= 0 && xmap[0] < so.s->width) {
            runs.push_back({0, 1});
            for (int i = 1; i < w && runs.size() <= size_t(w / 8); ++i) {
                if (xmap[i] < 0 || xmap[i] >= so.s->width) {
                    runs.clear();
                    break;
                }
                if (xmap[i] == xmap[i - 1] + 1)
                    runs.back().second++;
                else
                    runs.push_back({i, 1});
            }
            if (runs.size() > size_t(w / 8))
                runs.clear();
        }
        CentreSteps row(mirror_y ? dh - 1 - (r.top - dy) : r.top - dy, sh, dh, mirror_y ? -1 : 1);
        for (int y = r.top; y < r.bottom; ++y, row.Next()) {
            int offy = y - dy;
            if (mirror_y)
                offy = dh - 1 - offy;
            int srow = sy + row.Value();
            const int srow_start = halftone ? sy + int(int64_t(offy) * sh / dh) : 0;
            const int srow_end = halftone ? sy + int((int64_t(offy) + 1) * sh / dh) : 0;
            if (use_src && (srow < 0 || srow >= so.s->height))
                continue;
            const bool plain32 =
                p.op == Op::Rop && p.rop == SRCCOPY && d->bpp == 32 && so.s->bpp == 32 && !so.mono_to_color;
            // A made row shown whole at its own width, each source row once, is made in place.
            if (so.make && plain32 && !mirror_x && sw == dw && dh <= sh && xmap[0] == 0 && w == so.s->width) {
                so.MakeInto(srow, d->Row32(y) + r.left);
                continue;
            }
            const bool whole_columns = plain32 && !mirror_x && sw == dw && xmap[0] >= 0 && xmap[w - 1] < so.s->width;
            // A made row scaled in width is made whole and streamed out through the column map.
            if (so.make && plain32 && !mirror_x && !whole_columns && xmap[0] >= 0 && xmap[w - 1] < so.s->width) {
                so.Ready(srow);
                if (GatherStreamRow(d->Row32(y) + r.left, so.s->Row32(srow), xmap.data(), w))
                    continue;
            }
            // Without that, a made row shown once (the picture is not stretched taller), in runs
            // of whole columns: only the columns shown are made, into the staged row.
            const bool spans = so.make && plain32 && dh <= sh && (whole_columns || !runs.empty());
            if (use_src && !spans)
                so.Ready(srow);
            if (whole_columns) {
                if (spans) {
                    staged.resize(size_t(w));
                    so.MakeSpan(srow, xmap[0], w, staged.data());
                    StreamRow(d->Row32(y) + r.left, staged.data(), w);
                } else if (so.make) {
                    StreamRow(d->Row32(y) + r.left, so.s->Row32(srow) + xmap[0], w);
                } else {
                    memcpy(d->Row32(y) + r.left, so.s->Row32(srow) + xmap[0], size_t(w) * 4);
                }
                continue;
            }
            if (p.op == Op::Rop && p.rop == SRCCOPY && d->bpp == 32 && !halftone && !so.mono_to_color &&
                !so.color_to_mono && (so.s->bpp == 24 || so.s->bpp == 32)) {
                // Video frames: a plain scaled copy of 24- or 32-bit rows, without the per-pixel dispatch.
                uint32_t* out = d->Row32(y) + r.left;
                const uint8_t* in = so.s->Row(srow);
                int limit = so.s->width;
                if (so.s->bpp == 32 && !runs.empty()) {
                    const uint32_t* in32 = reinterpret_cast<const uint32_t*>(in);
                    uint32_t* to = out;
                    if (so.make) {
                        staged.resize(size_t(w));
                        to = staged.data();
                    }
                    for (const auto& run : runs)
                        if (spans)
                            so.MakeSpan(srow, xmap[run.first], run.second, to + run.first);
                        else
                            memcpy(to + run.first, in32 + xmap[run.first], size_t(run.second) * 4);
                    if (so.make)
                        StreamRow(out, staged.data(), w);
                } else if (so.s->bpp == 32) {
                    const uint32_t* in32 = reinterpret_cast<const uint32_t*>(in);
                    for (int i = 0; i < w; ++i)
                        if (xmap[i] >= 0 && xmap[i] < limit)
                            out[i] = in32[xmap[i]];
                } else {
                    for (int i = 0; i < w; ++i)
                        if (xmap[i] >= 0 && xmap[i] < limit) {
                            const uint8_t* q = in + xmap[i] * 3;
                            out[i] = uint32_t(q[0]) | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16);
                        }
                }
                continue;
            }
            for (int i = 0; i < w; ++i) {
                int x = r.left + i;
                uint32_t s = 0;
                if (use_src) {
                    int scol = xmap[i];
                    if (scol < 0 || scol >= so.s->width)
                        continue;
                    if (halftone && p.op == Op::Rop) {
                        // The box of source pixels this destination pixel covers (mirroring only
                        // changes which box, not its contents).
                        int x0 = std::max(xstart[i], 0), x1 = std::min(std::max(xnext[i], x0 + 1), so.s->width);
                        int y0 = std::max(srow_start, 0), y1 = std::min(std::max(srow_end, y0 + 1), so.s->height);
                        s = BoxAverage(so, x0, x1, y0, y1);
                    } else if (p.op == Op::Alpha) {
                        s = so.Argb(scol, srow);
                    } else {
                        s = so.At(scol, srow);
                    }
                }
                switch (p.op) {
                case Op::Rop: {
                    uint32_t v = Rop3(p.rop, uses_pattern ? brush.At(x, y) : 0, s, uses_dest ? d->Get(x, y) : 0);
                    if (d->bpp == 32)
                        d->Row32(y)[x] = v;
                    else
                        d->Put(x, y, v);
                    break;
                }
                case Op::Transparent:
                    if (s != p.key)
                        d->Put(x, y, s);
                    break;
                case Op::Alpha: {
                    uint32_t dv = d->bpp == 32 ? d->Row32(y)[x] : d->Get(x, y);
                    uint32_t v = BlendPixel(dv, s, p.blend);
                    if (d->bpp == 32)
                        d->Row32(y)[x] = v;
                    else
                        d->Put(x, y, v & 0xFFFFFF);
                    break;
                }
                }
            }
        }
    }
    return true;
}

// Source DC surface, or a private copy when it is also the destination (overlapping scrolls).
bool SourceOf(DC& dst, HDC hsrc, Source* so, std::shared_ptr<DC>* src_dc) {
    *src_dc = GetDC(hsrc);
    if (!*src_dc)
        return false;
    wp::Surface* s = (*src_dc)->Target();
    if (!s)
        return false;
    *so = MakeSource(dst, s, (*src_dc)->state.bk_color);
    if (s == dst.Target()) {
        so->keep = OwnedCopy(*s);
        if (!so->keep)
            return false;
        so->s = so->keep.get();
    }
    return true;
}

// A 1:1 copy from a screen DC composed on read into a 32-bit picture that shows all of it: the
// windows are composed straight into the picture, which is then written once.
bool GrabDirect(HDC hdc, int x, int y, int w, int h, HDC hsrc, int xs, int ys) {
    if (w <= 0 || h <= 0)
        return false;
    std::shared_ptr<wp::Surface> keep;  // the picture stays while it is written without the lock
    RECT area;
    uint32_t* dst = nullptr;
    ptrdiff_t stride = 0;
    {
        std::lock_guard<GdiLock> g(Lock());
        auto sdc = GetDC(hsrc), dc = GetDC(hdc);
        if (!sdc || !sdc->composed_on_read || !dc)
            return false;
        keep = dc->TargetShared();
        if (!keep || keep->bpp != 32)
            return false;
        const int dx = dc->DevX(x), dy = dc->DevY(y);
        bool whole = false;
        for (const RECT& r : dc->VisibleRects())
            whole = whole || (r.left <= dx && r.top <= dy && r.right >= dx + w && r.bottom >= dy + h);
        if (!whole)
            return false;
        const int sx = sdc->DevX(xs), sy = sdc->DevY(ys);
        area = RECT{sx, sy, sx + w, sy + h};
        dst = keep->Row32(dy) + dx;
        stride = keep->stride / 4;
    }
    return wp::ComposeScreenInto(area, dst, stride);
}

BOOL BltCommon(HDC hdc, int x, int y, int w, int h, HDC hsrc, int xs, int ys, int ws, int hs, const Params& p,
               bool stretch) {
    if (p.op != Op::Rop || RopUsesSource(p.rop)) {
        if (p.op == Op::Rop && p.rop == SRCCOPY && (!stretch || (ws == w && hs == h)) &&
            GrabDirect(hdc, x, y, w, h, hsrc, xs, ys))
            return TRUE;
        ComposeRead(hsrc, xs, ys, stretch ? ws : w, stretch ? hs : h);
    }
    std::lock_guard<GdiLock> g(Lock());
    auto dc = GetDC(hdc);
    if (!dc) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Source so;
    std::shared_ptr<DC> sdc;
    bool needs_src = p.op != Op::Rop || RopUsesSource(p.rop);
    if (needs_src) {
        if (!SourceOf(*dc, hsrc, &so, &sdc)) {
            SetError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        xs = sdc->DevX(xs);
        ys = sdc->DevY(ys);
    }
    if (!stretch) {
        ws = w;
        hs = h;
    }
    return Transfer(*dc, dc->DevX(x), dc->DevY(y), w, h, so, xs, ys, ws, hs, p) ? TRUE : FALSE;
}

}  // namespace

extern "C" BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    Params p;
    p.rop = rop;
    // BitBlt never mirrors: negative sizes draw nothing.
    if (cx < 0 || cy < 0)
        return TRUE;
    return BltCommon(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, p, false);
}

extern "C" BOOL WINAPI StretchBlt(HDC hdc, int x, int y, int w, int h, HDC hsrc, int xs, int ys, int ws, int hs,
                                  DWORD rop) {
    Params p;
    p.rop = rop;
    if (auto dc = GetDC(hdc))
        p.stretch_mode = dc->state.stretch_mode;
    return BltCommon(hdc, x, y, w, h, hsrc, xs, ys, ws, hs, p, true);
}

extern "C" BOOL WINAPI TransparentBlt(HDC hdc, int x, int y, int w, int h, HDC hsrc, int xs, int ys, int ws, int hs,
                                      UINT key) {
    if (w <= 0 || h <= 0 || ws <= 0 || hs <= 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Params p;
    p.op = Op::Transparent;
    p.key = ToRgb(key);
    return BltCommon(hdc, x, y, w, h, hsrc, xs, ys, ws, hs, p, true);
}

extern "C" BOOL WINAPI GdiTransparentBlt(HDC hdc, int x, int y, int w, int h, HDC hsrc, int xs, int ys, int ws, int hs,
                                         UINT key) {
    return TransparentBlt(hdc, x, y, w, h, hsrc, xs, ys, ws, hs, key);
}

extern "C" BOOL WINAPI AlphaBlend(HDC hdc, int x, int y, int w, int h, HDC hsrc, int xs, int ys, int ws, int hs,
                                  BLENDFUNCTION bf) {
    std::lock_guard<GdiLock> g(Lock());
    auto sdc = GetDC(hsrc);
    if (!GetDC(hdc) || !sdc || !sdc->Target()) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    wp::Surface* s = sdc->Target();
    int sx = sdc->DevX(xs), sy = sdc->DevY(ys);
    // The source rectangle must lie inside the source surface, and nothing is mirrored.
    if (bf.BlendOp != AC_SRC_OVER || w < 0 || h < 0 || ws < 0 || hs < 0 || sx < 0 || sy < 0 ||
        (long long)sx + ws > s->width || (long long)sy + hs > s->height ||
        ((bf.AlphaFormat & AC_SRC_ALPHA) && s->bpp != 32)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Params p;
    p.op = Op::Alpha;
    p.blend = bf;
    return BltCommon(hdc, x, y, w, h, hsrc, xs, ys, ws, hs, p, true);
}

extern "C" BOOL WINAPI GdiAlphaBlend(HDC hdc, int x, int y, int w, int h, HDC hsrc, int xs, int ys, int ws, int hs,
                                     BLENDFUNCTION bf) {
    return AlphaBlend(hdc, x, y, w, h, hsrc, xs, ys, ws, hs, bf);
}

extern "C" int WINAPI StretchDIBits(HDC hdc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs,
                                    const void* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return 0;
    wp::Surface view;
    if (!CallerDib(bmi, bits, usage, &view))
        return 0;
    // For bottom-up DIBs the source origin is the lower-left corner.
    int top = bmi->bmiHeader.biHeight > 0 ? view.height - ys - hs : ys;
    Params p;
    p.rop = rop;
    p.stretch_mode = dc->state.stretch_mode;
    Source so = MakeSource(*dc, &view, RGB(255, 255, 255));
    so.mono_to_color = so.color_to_mono = false;  // DIB colours come from their own table
    if (!Transfer(*dc, dc->DevX(xd), dc->DevY(yd), wd, hd, so, xs, top, ws, hs, p))
        return 0;
    return std::abs(hs);
}

namespace wp {

bool StretchPictureRows(HDC hdc, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs, int width, int height,
                        PictureRowSource row, void* context) {
    if (!row || width <= 0 || height <= 0 || width > 16384 || height > gdi::kMaxCoord)
        return false;
    // Room past the row for the whole lines a column map reads.
    std::vector<uint32_t> line(static_cast<size_t>(width) + 32);
    std::lock_guard<gdi::GdiLock> g(gdi::Lock());
    auto dc = gdi::GetDC(hdc);
    // Halftone averages boxes of several source rows.
    if (!dc || !dc->Target() || dc->state.stretch_mode == HALFTONE)
        return false;
    wp::Surface view;
    view.width = width;
    view.height = height;
    view.bpp = 32;
    view.bits = reinterpret_cast<uint8_t*>(line.data());
    view.stride = 0;
    Params p;
    p.stretch_mode = dc->state.stretch_mode;
    Source so = MakeSource(*dc, &view, RGB(255, 255, 255));
    so.mono_to_color = so.color_to_mono = false;
    so.make = row;
    so.make_context = context;
    const bool done = Transfer(*dc, dc->DevX(xd), dc->DevY(yd), wd, hd, so, xs, ys, ws, hs, p);
    _mm_sfence();  // the streamed rows are seen by whoever takes the lock next
    return done;
}

}  // namespace wp

extern "C" int WINAPI SetDIBitsToDevice(HDC hdc, int xd, int yd, DWORD w, DWORD h, int xs, int ys, UINT start,
                                        UINT lines, const void* bits, const BITMAPINFO* bmi, UINT usage) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return 0;
    wp::Surface view;
    if (!CallerDib(bmi, bits, usage, &view))
        return 0;
    if (w > 16384 || h > 16384) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool bottom_up = bmi->bmiHeader.biHeight > 0;
    lines = std::min<UINT>(lines, UINT(view.height) > start ? UINT(view.height) - start : 0);
    size_t stride = wp::DibStride(view.width, view.bpp);
    // `bits` holds scan lines start..start+lines-1; each is copied to the row it shows.
    wp::Surface line = view;
    line.height = 1;
    line.stride = ptrdiff_t(stride);
    Params p;
    Source so;
    so.s = &line;
    int copied = 0;
    for (UINT i = 0; i < lines; ++i) {
        int scan = int(start + i);
        int dest_y;
        if (bottom_up) {
            if (scan < ys || scan >= ys + int(h))
                continue;
            dest_y = yd + (ys + int(h) - 1 - scan);
        } else {
            if (scan < ys || scan >= ys + int(h))
                continue;
            dest_y = yd + (scan - ys);
        }
        line.bits = const_cast<uint8_t*>(static_cast<const uint8_t*>(bits)) + size_t(i) * stride;
        Transfer(*dc, dc->DevX(xd), dc->DevY(dest_y), int(w), 1, so, xs, 0, int(w), 1, p);
        ++copied;
    }
    return int(lines);
}

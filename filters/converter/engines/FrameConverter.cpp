#include "FrameConverter.h"

#include <algorithm>
#include <cstring>

#include "EnginePlatform.h"
#include "RowSimd.h"

namespace calyx {

namespace {

constexpr int kMaxDimension = 16384;

int BytesPerPixel(int format) {
    switch (format) {
    case kFmtYuy2: return 2;
    case kFmtRgb24: return 3;
    case kFmtRgb32: return 4;
    default: return 0;
    }
}

// Averages a dropped row into the row read next. The blend goes into a private row, so the
// source picture (which the other output and a still image read afterwards) stays untouched.
const BYTE* Blend(std::vector<BYTE>& scratch, const BYTE* dropped, const BYTE* next, int row_bytes, bool keep_fourth) {
    if (scratch.size() < static_cast<size_t>(row_bytes))
        scratch.resize(row_bytes);
    BYTE* b = scratch.data();
    for (int j = 0; j < row_bytes; ++j)
        b[j] = (keep_fourth && (j & 3) == 3) ? next[j] : static_cast<BYTE>((dropped[j] + next[j]) >> 1);
    return b;
}

// Walks n source rows onto t target rows: each row adds n - t to an accumulator and is dropped
// when the sum reaches n (which then loses n). Emits (source index, row, target index).
template <class RowAt, class Emit>
void WalkRows(int n, int t, bool blend, bool keep_fourth, int row_bytes, std::vector<BYTE>& scratch, RowAt row_at,
              Emit emit) {
    const int d = std::max(0, n - t);
    int acc = 0;
    int out = 0;
    const BYTE* carry = nullptr;
    for (int k = 0; k < n && out < t; ++k) {
        const BYTE* cur = carry ? carry : row_at(k);
        carry = nullptr;
        acc += d;
        if (acc < n) {
            emit(k, cur, out++);
            continue;
        }
        acc -= n;
        if (blend && k + 1 < n)
            carry = Blend(scratch, cur, row_at(k + 1), row_bytes, keep_fourth);
    }
}

// Top-and-bottom walk: row k of each half, both halves dropped and blended alike.
template <class RowAt, class Emit>
void WalkTopBottom(int half, int t, bool keep_fourth, int row_bytes, std::vector<BYTE>& top_scratch,
                   std::vector<BYTE>& bottom_scratch, RowAt row_at, Emit emit) {
    const int d = std::max(0, half - t);
    int acc = 0;
    int out = 0;
    const BYTE* carry_top = nullptr;
    const BYTE* carry_bottom = nullptr;
    for (int k = 0; k < half && out < t; ++k) {
        const BYTE* top = carry_top ? carry_top : row_at(k);
        const BYTE* bottom = carry_bottom ? carry_bottom : row_at(half + k);
        carry_top = carry_bottom = nullptr;
        acc += d;
        if (acc < half) {
            emit(top, bottom, out++);
            continue;
        }
        acc -= half;
        if (k + 1 < half) {
            carry_top = Blend(top_scratch, top, row_at(k + 1), row_bytes, keep_fourth);
            carry_bottom = Blend(bottom_scratch, bottom, row_at(half + k + 1), row_bytes, keep_fourth);
        }
    }
}

// Pixel p of a YUY2 row: its own luma and its pair's chroma.
inline int PixelY(const BYTE* r, int p) { return r[4 * (p >> 1) + 2 * (p & 1)]; }
inline int PixelU(const BYTE* r, int p) { return r[4 * (p >> 1) + 1]; }
inline int PixelV(const BYTE* r, int p) { return r[4 * (p >> 1) + 3]; }

}  // namespace

CFrameConverter::CFrameConverter(bool fast) : CFrameConverter(fast ? simd::BestLevel() : simd::kPlain) {}

CFrameConverter::CFrameConverter(simd::Level level)
    : level_(std::min(level, simd::BestLevel())), fast_(level_ != simd::kPlain) {
    clamp_ = static_cast<BYTE*>(EngineHeapAlloc(65536));
    colour_ = static_cast<uint32_t*>(EngineHeapAlloc(kColourEntries * sizeof(uint32_t)));
    line_.assign(kLineBufferBytes, 0);
    if (!clamp_ || !colour_)
        return;
    for (int v = 0; v < 65536; ++v)
        clamp_[v] = v < 256 ? static_cast<BYTE>(v) : (v < 32768 ? 255 : 0);
    for (int y = 0; y < 256; y += 2)
        for (int u = 0; u < 256; u += 4)
            for (int v = 0; v < 256; v += 4) {
                int r, g, b;
                YuvToRgb(y, u, v, r, g, b);
                const uint32_t l = static_cast<uint32_t>((2 * g + b + r) / 4);
                colour_[((y >> 1) * 64 + (u >> 2)) * 64 + (v >> 2)] = l << 16 | static_cast<uint32_t>(g) << 8 | b;
            }
    // Conversions run on the capture thread: keep the hot part of the table resident.
    if (colour_)
        EngineLockMemory(colour_, 1 << 20);
    EngineLockMemory(line_.data(), line_.size());
}

CFrameConverter::~CFrameConverter() {
    EngineUnlockMemory(colour_, 1 << 20);
    EngineUnlockMemory(line_.data(), line_.size());
    EngineHeapFree(colour_);
    EngineHeapFree(clamp_);
}

void CFrameConverter::Copy(const BYTE* src, BYTE* dst, size_t bytes) {
    if (bytes)
        std::memmove(dst, src, bytes);
}

void CFrameConverter::YuvToRgb(int y, int u, int v, int& r, int& g, int& b) const {
    r = clamp_[static_cast<uint16_t>((298 * y + 409 * v - 56992) >> 8)];
    g = clamp_[static_cast<uint16_t>((298 * y - 208 * v - 100 * u + 34784) >> 8)];
    b = clamp_[static_cast<uint16_t>((298 * y + 516 * u - 70688) >> 8)];
}

BYTE* CFrameConverter::TargetRow(const TargetDesc& t, BYTE* dp, int row, int rows, bool reverse) const {
    const int r = reverse ? rows - 1 - row : row;
    if (r < 0 || r >= t.height)
        return nullptr;
    return dp + static_cast<ptrdiff_t>(r) * t.stride;
}

// ---- row converters -------------------------------------------------------------------------

void CFrameConverter::RowCopy(const BYTE* s, const BYTE*, BYTE* d, int bytes, BYTE) {
    if (fast_)
        simd::CopyRow(level_, d, s, bytes, stream_);
    else
        std::memcpy(d, s, bytes);
}

// YUY2 line averaging with the row below: luma averaged, chroma of the row itself.
void CFrameConverter::RowYuy2Average(const BYTE* s, const BYTE* below, BYTE* d, int width, BYTE) {
    const int bytes = (width / 2) * 4;
    if (!below) {
        std::memcpy(d, s, bytes);
        return;
    }
    if (fast_) {
        simd::Yuy2AverageLuma(level_, s, below, d, width / 2, ahead_, stream_);
        return;
    }
    for (int i = 0; i < bytes; i += 4) {
        d[i] = static_cast<BYTE>((s[i] + below[i]) >> 1);
        d[i + 1] = s[i + 1];
        d[i + 2] = static_cast<BYTE>((s[i + 2] + below[i + 2]) >> 1);
        d[i + 3] = s[i + 3];
    }
}

void CFrameConverter::PrepPair(const BYTE* s, const BYTE* above, int i, BYTE flags, int& y0, int& u, int& y1,
                               int& v) const {
    y0 = s[4 * i];
    u = s[4 * i + 1];
    y1 = s[4 * i + 2];
    v = s[4 * i + 3];
    if ((flags & kConvDeinterlace) && above) {
        y0 = (y0 + above[4 * i]) >> 1;
        y1 = (y1 + above[4 * i + 2]) >> 1;
    }
    if (flags & kConvNegative) {
        y0 ^= 0xFF;
        u ^= 0xFF;
        y1 ^= 0xFF;
        v ^= 0xFF;
    }
    // Studio range first: luma 16..235, chroma 16..240.
    y0 = y0 < 16 ? 16 : (y0 > 234 ? 235 : y0);
    y1 = y1 < 16 ? 16 : (y1 > 234 ? 235 : y1);
    u = u < 16 ? 16 : (u >= 240 ? 240 : u);
    v = v < 16 ? 16 : (v >= 240 ? 240 : v);
}

// BGR (bpp 3) or BGR0 (bpp 4) pixels from YUY2 pairs.
void CFrameConverter::RowYuy2ToRgb(const BYTE* s, const BYTE* above, BYTE* d, int width, BYTE flags, int bpp) {
    const int pairs = width / 2;
    int i = 0;
    if (fast_)
        i = simd::Yuy2ToRgb(level_, s, (flags & kConvDeinterlace) ? above : nullptr, d, pairs,
                            (flags & kConvNegative) != 0, bpp, ahead_, stream_);
    for (; i < pairs; ++i) {
        int y[2], u, v;
        PrepPair(s, above, i, flags, y[0], u, y[1], v);
        for (int k = 0; k < 2; ++k) {
            int r, g, b;
            YuvToRgb(y[k], u, v, r, g, b);
            BYTE* o = d + (2 * i + k) * bpp;
            o[0] = static_cast<BYTE>(b);
            o[1] = static_cast<BYTE>(g);
            o[2] = static_cast<BYTE>(r);
            if (bpp == 4)
                o[3] = 0;
        }
    }
}

void CFrameConverter::RowYuy2ToRgb24(const BYTE* s, const BYTE* above, BYTE* d, int width, BYTE flags) {
    RowYuy2ToRgb(s, above, d, width, flags, 3);
}

void CFrameConverter::RowYuy2ToRgb32(const BYTE* s, const BYTE* above, BYTE* d, int width, BYTE flags) {
    RowYuy2ToRgb(s, above, d, width, flags, 4);
}

void CFrameConverter::RowRgb24ToRgb32(const BYTE* s, const BYTE*, BYTE* d, int width, BYTE) {
    for (int x = 0; x < width; ++x) {
        d[4 * x] = s[3 * x];
        d[4 * x + 1] = s[3 * x + 1];
        d[4 * x + 2] = s[3 * x + 2];
        d[4 * x + 3] = 0;
    }
}

void CFrameConverter::RowRgb32ToRgb24(const BYTE* s, const BYTE*, BYTE* d, int width, BYTE) {
    for (int x = 0; x < width; ++x) {
        d[3 * x] = s[4 * x];
        d[3 * x + 1] = s[4 * x + 1];
        d[3 * x + 2] = s[4 * x + 2];
    }
}

// ---- row placement --------------------------------------------------------------------------

void CFrameConverter::DropRows(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp, RowFn fn, int width,
                               BYTE flags, int adjacent) {
    const int n = s.height;
    auto row_at = [&](int k) { return sp + static_cast<ptrdiff_t>(k) * s.stride; };
    std::vector<BYTE>& none = blend_;
    // The kernels prefetch the source row about two written rows ahead.
    const int step = n > t.height ? (2 * n + t.height - 1) / t.height : 2;
    WalkRows(n, t.height, false, false, 0, none, row_at, [&](int k, const BYTE* cur, int out) {
        const BYTE* adj = nullptr;
        if (adjacent < 0 && k > 0)
            adj = row_at(k - 1);
        if (adjacent > 0 && k + 1 < n)
            adj = row_at(k + 1);
        ahead_ = row_at(std::min(k + step + (adjacent > 0 ? 1 : 0), n - 1));
        if (BYTE* d = TargetRow(t, dp, out, t.height, t.flip))
            (this->*fn)(cur, adj, d, width, flags);
    });
    ahead_ = nullptr;
}

// Source row i of a single field in reading order.
static const BYTE* FieldRow(const SourceDesc& s, const BYTE* sp, int i) {
    const int r = s.bottom_up ? s.height - 1 - i : i;
    return sp + static_cast<ptrdiff_t>(r) * s.stride;
}

void CFrameConverter::Weave(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp, RowFn fn, int width,
                            BYTE flags) {
    const int n = s.height;
    const int off = s.field_parity == 1 ? 0 : 1;
    const bool reverse = s.bottom_up != t.flip;
    for (int i = 0; i < n; ++i)
        if (BYTE* d = TargetRow(t, dp, 2 * i + off, 2 * n, reverse))
            (this->*fn)(FieldRow(s, sp, i), nullptr, d, width, flags);
}

void CFrameConverter::Double(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp, RowFn fn, int width,
                             BYTE flags, int src_row_bytes) {
    const int n = s.height;
    const bool reverse = s.bottom_up != t.flip;
    // Rows wider than the fixed 12288-byte buffer get a larger one instead of overrunning it.
    if (line_.size() < static_cast<size_t>(src_row_bytes)) {
        EngineUnlockMemory(line_.data(), line_.size());
        line_.resize(src_row_bytes, 0);
        EngineLockMemory(line_.data(), line_.size());
    }
    auto put = [&](const BYTE* row, int r) {
        if (BYTE* d = TargetRow(t, dp, r, 2 * n, reverse))
            (this->*fn)(row, nullptr, d, width, flags);
    };
    if (s.field_parity == 1) {
        std::memcpy(line_.data(), FieldRow(s, sp, 0), src_row_bytes);
        for (int i = 0; i < n; ++i) {
            put(FieldRow(s, sp, i), 2 * i);
            put(FieldRow(s, sp, i), 2 * i + 1);
        }
        return;
    }
    put(line_.data(), 0);
    for (int i = 0; i < n; ++i) {
        put(FieldRow(s, sp, i), 2 * i + 1);
        if (i + 1 < n)
            put(FieldRow(s, sp, i), 2 * i + 2);
    }
}

// ---- dispatch -------------------------------------------------------------------------------

// Pictures whose source and target together pass this many bytes have their stores skip the
// cache, so the memory bus carries no read of the target's lines before they are written
// (3840x2160 YUY2 to RGB32: 0.6 -> 1.0 of a memcpy's rate). From 1920x1080 RGB24, RGB32 and P010
// up the target is larger than what a busy shared cache keeps between frames, and in a graph the
// source's copy of each picture competes for it too: streamed, 1920x1080 YUY2 to RGB32 converts
// in 0.8 ms instead of 1.45 on a loaded machine, and with the next reader's copy of the target
// added still in 2.7 ms instead of 3.3. Smaller pictures (NV12, YV12, YUY2 copies) keep ordinary
// stores: streamed, 1920x1080 NV12 costs the filter's streaming thread in a graph as much as before
// and the engine alone a tenth more (the threshold lowered to take it in, load 64-73).
constexpr int64_t kStreamBytes = 9 << 20;

bool CFrameConverter::Convert(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp) {
    int64_t target = static_cast<int64_t>(t.stride) * t.height;
    // A planar target's stride is its luma rows'; the chroma planes add half as much.
    if (t.format == kFmtYv12 || t.format == kFmtNv12 || t.format == kFmtP010)
        target += target / 2;
    stream_ = fast_ && static_cast<int64_t>(s.stride) * s.height + target >= kStreamBytes;
    const bool done = ConvertPicture(s, t, sp, dp);
    if (stream_)
        simd::StoreFence();
    stream_ = false;
    return done;
}

bool CFrameConverter::ConvertPicture(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp) {
    if (!clamp_ || !colour_ || !sp || !dp)
        return false;
    if (s.width <= 0 || s.height <= 0 || s.width > kMaxDimension || s.height > kMaxDimension)
        return false;
    if (t.width <= 0 || t.height <= 0 || t.width > kMaxDimension || t.height > 2 * kMaxDimension)
        return false;
    const int sbpp = BytesPerPixel(s.format);
    const int src_row = sbpp ? s.width * sbpp : s.width * (s.bit_count / 8);
    if (src_row <= 0 || s.stride < src_row)
        return false;
    // Row offsets are computed in 32 bits: pictures must be addressable with them.
    if (static_cast<int64_t>(s.stride) * s.height > INT32_MAX || t.stride < 0 ||
        static_cast<int64_t>(t.stride) * t.height > INT32_MAX)
        return false;

    if (s.format == t.format)
        return ConvertSame(s, t, sp, dp, src_row);
    if (s.format == kFmtYuy2 && (t.format == kFmtYv12 || t.format == kFmtNv12 || t.format == kFmtP010))
        return ConvertPlanar(s, t, sp, dp);

    const int tbpp = BytesPerPixel(t.format);
    if (!tbpp)
        return false;
    const BYTE f = t.flags;
    const bool is3d = (f & (kConvSideBySide | kConvTopBottom)) != 0;
    if (s.format == kFmtYuy2 && t.format == kFmtRgb32 && is3d)
        return Convert3D(s, t, sp, dp);

    const int width = std::min(s.width, t.width);
    if (t.stride < width * tbpp)
        return false;
    if (s.format == kFmtYuy2) {
        const RowFn fn = t.format == kFmtRgb24 ? &CFrameConverter::RowYuy2ToRgb24 : &CFrameConverter::RowYuy2ToRgb32;
        if (t.format != kFmtRgb24 && t.format != kFmtRgb32)
            return false;
        const BYTE pix = f & (kConvDeinterlace | kConvNegative);
        if (f & kConvFieldWeave) {
            Weave(s, t, sp, dp, fn, width, 0);
        } else if (f & kConvFieldDouble) {
            // A doubled single field fills the whole frame its type describes.
            Double(s, t, sp, dp, fn, width, f & kConvNegative, src_row);
        } else {
            DropRows(s, t, sp, dp, fn, width, pix, -1);
        }
        return true;
    }
    RowFn fn = nullptr;
    if (s.format == kFmtRgb24 && t.format == kFmtRgb32)
        fn = &CFrameConverter::RowRgb24ToRgb32;
    if (s.format == kFmtRgb32 && t.format == kFmtRgb24)
        fn = &CFrameConverter::RowRgb32ToRgb24;
    if (!fn)
        return false;
    if (f & kConvFieldDouble)
        Double(s, t, sp, dp, fn, width, 0, src_row);
    else if (f & kConvFieldWeave)
        Weave(s, t, sp, dp, fn, width, 0);
    else
        DropRows(s, t, sp, dp, fn, width, 0, 0);
    return true;
}

bool CFrameConverter::ConvertSame(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp, int src_row) {
    const BYTE f = t.flags;
    const int bpp = BytesPerPixel(s.format);
    if (f && !bpp)
        return false;
    if (f && (s.format == kFmtYuy2 || s.format == kFmtRgb32) && (f & (kConvSideBySide | kConvTopBottom)))
        return Convert3D(s, t, sp, dp);
    // Plain copies of formats without a pixel size keep the source row length.
    const int row = bpp ? std::min(s.width, t.width) * bpp : src_row;
    if (t.stride < row)
        return false;
    const RowFn copy = &CFrameConverter::RowCopy;
    if (!f || s.format == kFmtRgb32) {
        DropRows(s, t, sp, dp, copy, row, 0, 0);
    } else if (f & kConvFieldDouble) {
        Double(s, t, sp, dp, copy, row, 0, src_row);
    } else if (f & kConvFieldWeave) {
        Weave(s, t, sp, dp, copy, row, 0);
    } else if (s.format == kFmtYuy2) {
        DropRows(s, t, sp, dp, &CFrameConverter::RowYuy2Average, row / 2, f, +1);
    } else {
        DropRows(s, t, sp, dp, copy, row, 0, 0);
    }
    return true;
}

// ---- planar targets -------------------------------------------------------------------------

bool CFrameConverter::ConvertPlanar(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp) {
    const bool weave = (t.flags & kConvFieldWeave) != 0;
    // A doubled field fills the frame its type describes, not a half-height picture in it.
    const bool dbl = (t.flags & kConvFieldDouble) && !weave && s.single_field;
    // The plane layout follows the picture actually written, never more than the target holds.
    const int w = std::min(s.width, t.width) & ~1;
    const int frame_rows = weave || dbl ? 2 * s.height : s.height;
    const int h = std::min(frame_rows, t.height);
    if (w <= 0 || h <= 0)
        return false;
    const int cw = w / 2;
    auto field_row = [&](int r) { return sp + static_cast<ptrdiff_t>(r) * s.stride; };
    // Line doubling as for packed targets: a first field's rows twice each (its first row kept
    // for the next field); a second field starts with that kept row, one row down.
    if (dbl) {
        const size_t row_bytes = static_cast<size_t>(s.stride);
        if (line_.size() < row_bytes) {
            EngineUnlockMemory(line_.data(), line_.size());
            line_.resize(row_bytes, 0);
            EngineLockMemory(line_.data(), line_.size());
        }
        if (s.field_parity == 1)
            std::memcpy(line_.data(), field_row(0), row_bytes);
    }
    auto src_row = [&](int y) -> const BYTE* {
        if (!dbl)
            return field_row(y);
        if (s.field_parity == 1)
            return field_row(std::min(y / 2, s.height - 1));
        return y == 0 ? line_.data() : field_row(std::min((y - 1) / 2, s.height - 1));
    };

    if (t.format == kFmtYv12) {
        BYTE* vp = dp + static_cast<ptrdiff_t>(w) * h;
        BYTE* up = vp + static_cast<ptrdiff_t>(cw) * (h / 2);
        if (weave) {
            // As for NV12: each field's luma on its own rows of the frame, the chroma planes from
            // the first field's rows (the frame's even rows). Unwoven, a field would fill only the
            // top half of the frame its type describes, its chroma planes where the frame's luma is.
            const int off = s.field_parity == 1 ? 0 : 1;
            for (int i = 0; i < s.height; ++i) {
                if (2 * i + off >= h)
                    break;
                const BYTE* r = src_row(i);
                BYTE* d = dp + static_cast<ptrdiff_t>(2 * i + off) * w;
                if (fast_)
                    simd::Yuy2Luma(level_, r, d, cw);
                else
                    for (int x = 0; x < w; ++x)
                        d[x] = r[2 * x];
            }
            if (s.field_parity == 1)
                for (int cy = 0; cy < s.height && cy < h / 2; ++cy) {
                    const BYTE* r = src_row(cy);
                    for (int cx = 0; cx < cw; ++cx) {
                        up[cy * cw + cx] = r[4 * cx + 1];
                        vp[cy * cw + cx] = r[4 * cx + 3];
                    }
                }
            return true;
        }
        if (fast_) {
            // One pass over the source: an even row gives its luma and both chroma rows.
            for (int y = 0; y < h; ++y) {
                const bool chroma = (y & 1) == 0 && y / 2 < h / 2;
                const ptrdiff_t c = static_cast<ptrdiff_t>(y / 2) * cw;
                simd::Yuy2LumaPlanes(level_, src_row(y), dp + static_cast<ptrdiff_t>(y) * w, chroma ? up + c : nullptr,
                                     chroma ? vp + c : nullptr, cw, src_row(std::min(y + 2, frame_rows - 1)));
            }
            return true;
        }
        for (int y = 0; y < h; ++y) {
            const BYTE* r = src_row(y);
            BYTE* d = dp + static_cast<ptrdiff_t>(y) * w;
            if (fast_)
                simd::Yuy2Luma(level_, r, d, cw);
            else
                for (int x = 0; x < w; ++x)
                    d[x] = r[2 * x];
        }
        for (int cy = 0; cy < h / 2; ++cy) {
            const BYTE* r = src_row(2 * cy);
            for (int cx = 0; cx < cw; ++cx) {
                up[cy * cw + cx] = r[4 * cx + 1];
                vp[cy * cw + cx] = r[4 * cx + 3];
            }
        }
        return true;
    }

    const bool p010 = t.format == kFmtP010;
    const int sample = p010 ? 2 : 1;
    BYTE* chroma = dp + static_cast<ptrdiff_t>(w) * h * sample;
    auto luma_row = [&](const BYTE* r, int y) {
        BYTE* d = dp + static_cast<ptrdiff_t>(y) * w * sample;
        if (!p010) {
            if (fast_)
                simd::Yuy2Luma(level_, r, d, cw);
            else
                for (int x = 0; x < w; ++x)
                    d[x] = r[2 * x];
        } else if (fast_) {
            simd::Yuy2ToP010(level_, r, d, nullptr, cw);
        } else {
            for (int x = 0; x < w; ++x) {
                d[2 * x] = 0;
                d[2 * x + 1] = r[2 * x];
            }
        }
    };
    auto chroma_row = [&](const BYTE* r, int cy) {
        BYTE* d = chroma + static_cast<ptrdiff_t>(cy) * w * sample;
        if (!p010) {
            if (fast_)
                simd::Yuy2Chroma(r, d, cw);
            else
                for (int cx = 0; cx < cw; ++cx) {
                    d[2 * cx] = r[4 * cx + 1];
                    d[2 * cx + 1] = r[4 * cx + 3];
                }
        } else {
            for (int cx = 0; cx < cw; ++cx) {
                d[4 * cx] = 0;
                d[4 * cx + 1] = r[4 * cx + 1];
                d[4 * cx + 2] = 0;
                d[4 * cx + 3] = r[4 * cx + 3];
            }
        }
    };

    if (weave) {
        const int off = s.field_parity == 1 ? 0 : 1;
        for (int i = 0; i < s.height; ++i)
            if (2 * i + off < h)
                luma_row(src_row(i), 2 * i + off);
        if (s.field_parity == 1)
            for (int i = 0; i < s.height && i < h / 2; ++i)
                chroma_row(src_row(i), i);
        return true;
    }
    if (fast_ && !dbl) {
        // One pass over the source: an even row gives its luma and chroma rows together.
        for (int y = 0; y < h; ++y) {
            BYTE* d = dp + static_cast<ptrdiff_t>(y) * w * sample;
            BYTE* c = (y & 1) == 0 && y / 2 < h / 2 ? chroma + static_cast<ptrdiff_t>(y / 2) * w * sample : nullptr;
            if (p010)
                simd::Yuy2ToP010(level_, src_row(y), d, c, cw, stream_);
            else
                simd::Yuy2LumaChroma(level_, src_row(y), d, c, cw, src_row(std::min(y + 2, s.height - 1)), stream_);
        }
        return true;
    }
    for (int y = 0; y < h; ++y)
        luma_row(src_row(y), y);
    for (int cy = 0; cy < h / 2; ++cy)
        chroma_row(src_row(2 * cy), cy);
    return true;
}

// ---- 3D frame packing -----------------------------------------------------------------------

bool CFrameConverter::Convert3D(const SourceDesc& s, const TargetDesc& t, const BYTE* sp, BYTE* dp) {
    const BYTE f = t.flags;
    const bool sbs = (f & kConvSideBySide) != 0;
    const bool anaglyph = (f & kConvAnaglyph) != 0;
    const bool yuy2_src = s.format == kFmtYuy2;
    const bool rgb32_src = s.format == kFmtRgb32;
    const int n = s.height;
    const int w = s.width;
    const int hw = w / 2;
    const int sbpp = yuy2_src ? 2 : 4;
    const bool keep4 = rgb32_src;
    auto row_at = [&](int k) { return sp + static_cast<ptrdiff_t>(k) * s.stride; };
    auto target = [&](int r) { return TargetRow(t, dp, r, t.height, t.flip); };
    const bool order = t.view_order != 0;

    if (!anaglyph) {
        if (t.format != s.format)
            return false;
        if (sbs) {
            // Every other source row; its two half-width views become two target rows.
            const int view_bytes = hw * sbpp;
            if (t.stride < view_bytes)
                return false;
            const int rows = (n + 1) / 2;
            const int first = order ? 0 : view_bytes;
            const int second = order ? view_bytes : 0;
            WalkRows(
                rows, t.height / 2, true, keep4, w * sbpp, blend_, [&](int k) { return row_at(2 * k); },
                [&](int, const BYTE* cur, int out) {
                    if (BYTE* d = target(2 * out))
                        std::memcpy(d, cur + first, view_bytes);
                    if (BYTE* d = target(2 * out + 1))
                        std::memcpy(d, cur + second, view_bytes);
                });
            return true;
        }
        // Top-and-bottom: row i of each half to two consecutive target rows.
        const int row_bytes = w * sbpp;
        if (t.stride < row_bytes)
            return false;
        const int half = n / 2;
        WalkTopBottom(half, t.height / 2, keep4, row_bytes, blend_, blend2_, row_at,
                      [&](const BYTE* top, const BYTE* bottom, int out) {
                          const BYTE* a = order ? bottom : top;
                          const BYTE* b = order ? top : bottom;
                          if (BYTE* d = target(2 * out))
                              std::memcpy(d, a, row_bytes);
                          if (BYTE* d = target(2 * out + 1))
                              std::memcpy(d, b, row_bytes);
                      });
        return true;
    }

    // Anaglyphs: the first view gives red, the second green and blue.
    if (yuy2_src && t.format == kFmtYuy2) {
        if (!sbs)
            return false;
        if (t.stride < hw * 4)
            return false;
        const int first = order ? hw : 0;
        const int second = order ? 0 : hw;
        WalkRows(n, t.height, true, false, w * 2, blend_, row_at, [&](int, const BYTE* cur, int out) {
            BYTE* d = target(out);
            if (!d)
                return;
            for (int x = 0; x < hw; ++x) {
                int r, g, b, r2, g2, b2;
                YuvToRgb(PixelY(cur, first + x), PixelU(cur, first + x), PixelV(cur, first + x), r, g, b);
                YuvToRgb(PixelY(cur, second + x), PixelU(cur, second + x), PixelV(cur, second + x), r2, g2, b2);
                g = g2;
                b = b2;
                const BYTE y = static_cast<BYTE>(((65 * r + 129 * g + 25 * b) >> 8) + 16);
                const BYTE u = static_cast<BYTE>(((112 * b - 38 * r - 74 * g) >> 8) + 128);
                const BYTE v = static_cast<BYTE>(((112 * r - 94 * g - 18 * b) >> 8) + 128);
                d[4 * x] = y;
                d[4 * x + 1] = u;
                d[4 * x + 2] = y;
                d[4 * x + 3] = v;
            }
        });
        return true;
    }
    if (t.format != kFmtRgb32)
        return false;

    // One anaglyph pixel from the two views' pixels at the same position.
    auto pixel = [&](const BYTE* a, int xa, const BYTE* b, int xb, BYTE* d) {
        if (yuy2_src) {
            const uint32_t e1 = colour_[((PixelY(a, xa) >> 1) * 64 + (PixelU(a, xa) >> 2)) * 64 + (PixelV(a, xa) >> 2)];
            const uint32_t e2 = colour_[((PixelY(b, xb) >> 1) * 64 + (PixelU(b, xb) >> 2)) * 64 + (PixelV(b, xb) >> 2)];
            d[0] = static_cast<BYTE>(e2);
            d[1] = static_cast<BYTE>(e2 >> 8);
            d[2] = static_cast<BYTE>(e1 >> 16);
            d[3] = 0;
        } else {
            const BYTE* p = a + 4 * xa;
            const BYTE* q = b + 4 * xb;
            d[0] = q[0];
            d[1] = q[1];
            d[2] = static_cast<BYTE>((2 * p[1] + p[0] + p[2]) / 4);
            d[3] = q[3];
        }
    };
    if (sbs) {
        if (t.stride < hw * 4)
            return false;
        const int first = order ? hw : 0;
        const int second = order ? 0 : hw;
        WalkRows(n, t.height, true, keep4, w * sbpp, blend_, row_at, [&](int, const BYTE* cur, int out) {
            BYTE* d = target(out);
            if (!d)
                return;
            for (int x = 0; x < hw; ++x)
                pixel(cur, first + x, cur, second + x, d + 4 * x);
        });
        return true;
    }
    if (t.stride < w * 4)
        return false;
    WalkTopBottom(n / 2, t.height / 2, keep4, w * sbpp, blend_, blend2_, row_at,
                  [&](const BYTE* top, const BYTE* bottom, int out) {
                      const BYTE* a = order ? bottom : top;
                      const BYTE* b = order ? top : bottom;
                      BYTE* d0 = target(2 * out);
                      BYTE* d1 = target(2 * out + 1);
                      if (!d0 && !d1)
                          return;
                      BYTE* d = d0 ? d0 : d1;
                      for (int x = 0; x < w; ++x)
                          pixel(a, x, b, x, d + 4 * x);
                      if (d0 && d1)
                          std::memcpy(d1, d0, static_cast<size_t>(w) * 4);
                  });
    return true;
}

}  // namespace calyx

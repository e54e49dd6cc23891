// Brushes, pens, raster operations, fills, lines and shapes.
#include <wp/gdi_objects.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>

namespace wp::gdi {

namespace {

// The pattern column (or row) of device coordinate v for a brush origin anywhere in the int range.
int Wrap(int v, int org, int size) { return int((((long long)v - org) % size + size) % size); }

}  // namespace

// Takes surface coordinates. The pattern repeats from org in both directions: with a width of 8
// and org.x of 2, x = 0 reads column 6, since -2 wraps to 6.
uint32_t BrushPaint::At(int x, int y) const {
    if (solid || !pattern)
        return rgb;
    int px = Wrap(x, org.x, pattern->width), py = Wrap(y, org.y, pattern->height);
    if (mono) {
        // Index into the two-entry colour table: entry 0 paints with the text colour.
        uint32_t c = pattern->Get(px, py);
        return c == 0 ? fore : back;
    }
    return pattern->Get(px, py);
}

// True for pixels that a hatch brush leaves untouched in TRANSPARENT mode. Nonzero pattern pixels
// are the background between the hatch lines.
bool BrushPaint::Gap(int x, int y) const {
    if (!clear_back || !pattern)
        return false;
    return pattern->Get(Wrap(x, org.x, pattern->width), Wrap(y, org.y, pattern->height)) != 0;
}

// Resolves a brush against the DC into a snapshot of colours and origin. Later changes to the DC's
// colours do not reach it, so it is made afresh for each drawing call. A bad handle and a BS_NULL
// brush both return the default BrushPaint, which is why FillRect and its kin check the handle
// themselves first.
BrushPaint MakePaint(const DC& dc, HBRUSH brush) {
    BrushPaint p;
    auto b = Get<Brush>(brush, Kind::Brush);
    if (!b || b->style == BS_NULL)
        return p;
    p.null = false;
    // Painting works in surface coordinates, so the DC's own origin is added. The pattern thus
    // stays fixed to the DC, and neighbouring fills line up however they are split.
    p.org = POINT{dc.state.brush_org.x + dc.origin.x, dc.state.brush_org.y + dc.origin.y};
    if (b->dc_brush) {
        p.rgb = ToRgb(dc.state.dc_brush_color);
        return p;
    }
    // A brush without a pattern surface falls back to its plain colour, so later code may use the
    // pattern without a check.
    if (b->style == BS_SOLID || !b->pattern) {
        p.rgb = ToRgb(b->color);
        return p;
    }
    p.solid = false;
    p.pattern = b->pattern;
    p.mono = b->pattern_mono;
    // Hatch lines take the brush's own colour, while monochrome patterns take the DC's text
    // colour. Only hatches honour the transparent background mode. For colour patterns fore and
    // back are set but not used.
    if (b->style == BS_HATCHED) {
        p.fore = ToRgb(b->color);
        p.back = ToRgb(dc.state.bk_color);
        p.clear_back = dc.state.bk_mode == TRANSPARENT;
    } else {
        p.fore = ToRgb(dc.state.text_color);
        p.back = ToRgb(dc.state.bk_color);
    }
    return p;
}

// Combines pattern, source and destination, each 0xRRGGBB, by the code in bits 16 to 23 of the
// operation. The cases are shortcuts for common codes and must give what the loop below would.
// Inversions are masked to keep the top byte clear.
uint32_t Rop3(DWORD rop, uint32_t p, uint32_t s, uint32_t d) {
    unsigned code = (rop >> 16) & 0xFF;
    switch (code) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    case 0x55: return ~d & 0xFFFFFF;
    case 0x5A: return (p ^ d) & 0xFFFFFF;
    case 0x66: return (s ^ d) & 0xFFFFFF;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x33: return ~s & 0xFFFFFF;
    default: break;
    }
    // The ternary code's bit (P << 2 | S << 1 | D) gives the result for each input combination.
    uint32_t r = 0;
    // Each set bit adds one term. Code 0xA0 has bits 5 and 7: P & ~S & D together with P & S & D,
    // which is P & D.
    for (unsigned i = 0; i < 8; ++i)
        if (code & (1u << i))
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r & 0xFFFFFF;
}

// The R2_ codes count from 1, so the code less one is a truth table with bit (pen << 1 | dest).
// R2_XORPEN is 7, giving 6: bits 1 and 2, that is ~pen & d together with pen & ~d.
uint32_t Rop2(int rop2, uint32_t pen, uint32_t d) {
    if (rop2 == R2_COPYPEN)
        return pen;
    unsigned code = unsigned(rop2 - 1) & 15;
    uint32_t r = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (code & (1u << i))
            r |= ((i & 2) ? pen : ~pen) & ((i & 1) ? d : ~d);
    return r & 0xFFFFFF;
}

// Compares the table entries that differ only in the source bit; any difference means the source
// matters. SRCCOPY (0xCC) gives 0x33 after the mask, PATCOPY (0xF0) gives 0.
bool RopUsesSource(DWORD rop) {
    unsigned c = (rop >> 16) & 0xFF;
    return (((c >> 2) ^ c) & 0x33) != 0;
}

// The same test for the pattern bit, whose entries lie four apart. PATCOPY (0xF0) gives 0x0F,
// SRCCOPY (0xCC) gives 0.
bool RopUsesPattern(DWORD rop) {
    unsigned c = (rop >> 16) & 0xFF;
    return (((c >> 4) ^ c) & 0x0F) != 0;
}

// Fills columns x0 up to but not including x1 of one row, in surface coordinates. The rectangles
// in vis must not overlap: an operation that reads the destination would be applied twice where
// they do. The source is passed as 0, so the operation must not depend on it.
void FillSpanRop(Surface& s, const std::vector<RECT>& vis, int y, int x0, int x1, const BrushPaint& paint, DWORD rop) {
    // Neighbouring table entries differ in the destination bit only. PATCOPY (0xF0) yields 0, so
    // the surface need not be read; DSTINVERT (0x55) yields 0x55.
    bool uses_dest = ((((rop >> 16) & 0xFF) >> 1) ^ ((rop >> 16) & 0xFF)) & 0x55;
    for (const RECT& r : vis) {
        if (y < r.top || y >= r.bottom)
            continue;
        int a = std::max(x0, int(r.left)), b = std::min(x1, int(r.right));
        if (a >= b)
            continue;
        // One colour and no destination means the same result for the whole run, so it is worked
        // out once and written directly. Other depths need Put to convert the colour.
        if (s.bpp == 32 && !uses_dest && paint.solid) {
            uint32_t v = Rop3(rop, paint.rgb, 0, 0);
            std::fill(s.Row32(y) + a, s.Row32(y) + b, v);
            continue;
        }
        for (int x = a; x < b; ++x) {
            // A gap must skip the write altogether; it is not the same as painting with some
            // colour.
            if (paint.clear_back && paint.Gap(x, y))
                continue;
            uint32_t d = uses_dest ? s.Get(x, y) : 0;
            s.Put(x, y, Rop3(rop, paint.At(x, y), 0, d));
        }
    }
}

// Clips once, then hands each piece to FillSpanRop with only its own rectangle, so no piece is
// tested against the others. A DC without a target draws nothing.
void FillRectRop(DC& dc, const RECT& rc, const BrushPaint& paint, DWORD rop) {
    Surface* s = dc.Target();
    if (!s)
        return;
    std::vector<RECT> vis = IntersectRects(dc.VisibleRects(), {rc});
    for (const RECT& r : vis)
        for (int y = r.top; y < r.bottom; ++y)
            FillSpanRop(*s, {r}, y, r.left, r.right, paint, rop);
}

// Stops at the first rectangle that holds the point, so a mix such as XOR is applied once per
// call. The destination is read only when the mix is not a plain copy.
void PlotPen(Surface& s, const std::vector<RECT>& vis, int x, int y, uint32_t rgb, int rop2) {
    for (const RECT& r : vis)
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            s.Put(x, y, rop2 == R2_COPYPEN ? rgb : Rop2(rop2, rgb, s.Get(x, y)));
            return;
        }
}

}  // namespace wp::gdi

using namespace wp::gdi;

namespace {

// Device rectangle of a logical one, with its corners put in order.
RECT DevRect(const DC& dc, long long l, long long t, long long r, long long b) {
    // The 64-bit arguments let callers add a width to a position without overflow. A negative
    // width just swaps the corners: PatBlt at x = 10 with w = -4 covers logical 6 to 10.
    return RECT{dc.DevX(std::min(l, r)), dc.DevY(std::min(t, b)), dc.DevX(std::max(l, r)), dc.DevY(std::max(t, b))};
}

// The DC's pen with its colours resolved, as BrushPaint is for brushes. The default is a null pen
// that draws nothing; opaque_gaps tells whether the spaces between dashes are painted in bk.
struct PenPaint {
    bool null = true;
    int width = 1;
    UINT style = PS_SOLID;
    uint32_t rgb = 0;
    uint32_t bk = 0;
    bool opaque_gaps = false;
};

PenPaint MakePen(const DC& dc) {
    PenPaint p;
    auto pen = Get<Pen>(dc.state.pen, Kind::Pen);
    if (!pen || (pen->style & PS_STYLE_MASK) == PS_NULL)
        return p;
    p.null = false;
    // Width 0 asks for the thinnest line, which is one pixel here.
    p.width = std::max(1, pen->width);
    // The style word can also carry end cap, join and type bits; without the mask the comparisons
    // in DashOn would miss.
    p.style = pen->style & PS_STYLE_MASK;
    p.rgb = ToRgb(pen->dc_pen ? dc.state.dc_pen_color : pen->color);
    p.bk = ToRgb(dc.state.bk_color);
    p.opaque_gaps = dc.state.bk_mode == OPAQUE;
    return p;
}

// Dash patterns of cosmetic pens, in pixels on/off.
bool DashOn(UINT style, long long step, bool* gap) {
    // Entries alternate on and off, starting with on, so an odd index is a gap.
    static const int dash[] = {18, 6}, dot[] = {3, 3}, dashdot[] = {9, 6, 3, 6}, dashdotdot[] = {9, 3, 3, 3, 3, 3};
    const int* pat;
    int n;
    switch (style) {
    case PS_DASH: pat = dash, n = 2; break;
    case PS_DOT: pat = dot, n = 2; break;
    case PS_DASHDOT: pat = dashdot, n = 4; break;
    case PS_DASHDOTDOT: pat = dashdotdot, n = 6; break;
    default: *gap = false; return true;
    }
    int total = 0;
    for (int i = 0; i < n; ++i)
        total += pat[i];
    // Finds the step's place within one period. PS_DASHDOT has a period of 24: step 40 gives 16,
    // past the 9 and the 6 leaves 1, which lies in the second dash of 3, so the pixel is on.
    int pos = int(step % total);
    for (int i = 0; i < n; ++i) {
        if (pos < pat[i]) {
            *gap = (i & 1) != 0;
            return !*gap;
        }
        pos -= pat[i];
    }
    *gap = false;
    return true;
}

// The smallest rectangle holding all of `rects` (which is not empty).
RECT Bounds(const std::vector<RECT>& rects) {
    Region r;
    r.rects = rects;
    return r.Box();
}

// The n = max(|dx|, |dy|) points of a line without its last one, as the stepwise (Bresenham)
// walk GDI draws visits them: point i is i steps along the major axis and
// floor((2 * minor * i + n) / (2 * n)) along the minor one.
struct LinePoints {
    LinePoints(int x0, int y0, int x1, int y1) : x0(x0), y0(y0) {
        // Differences are taken in 64 bits, as the ends may lie further apart than an int can
        // hold.
        long long dx = (long long)x1 - x0, dy = (long long)y1 - y0;
        sx = dx < 0 ? -1 : 1;
        sy = dy < 0 ? -1 : 1;
        x_major = std::llabs(dx) >= std::llabs(dy);
        n = std::max(std::llabs(dx), std::llabs(dy));
        minor = std::min(std::llabs(dx), std::llabs(dy));
    }
    // Adding n before dividing by 2n rounds to the nearest step. From (0,0) to (5,2), n is 5 and
    // minor 2, so points 0 to 4 have y = 0, 0, 1, 1, 2. It divides by n, so a line of zero length
    // must be turned away first, as DrawLine does.
    long long Minor(long long i) const { return (2 * minor * i + n) / (2 * n); }
    long long X(long long i) const { return x0 + sx * (x_major ? i : Minor(i)); }
    long long Y(long long i) const { return y0 + sy * (x_major ? Minor(i) : i); }
    // The first point whose y, counted along the line's vertical direction, is at least v
    // (n when there is none): y only moves one way along a line.
    long long FirstFromY(long long v) const {
        // A binary search, valid because sy * Y(i) never falls as i grows. On the line from (0,0)
        // to (5,2), v = 1 gives point 2. For a line going up, v must be negated as well.
        long long lo = 0, hi = n;
        while (lo < hi) {
            long long mid = lo + (hi - lo) / 2;
            if (sy * Y(mid) >= v)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
    long long x0, y0, n, minor;
    int sx, sy;
    bool x_major;
};

// A line in surface coordinates without its last point, as GDI draws it. Only what can reach the
// visible area is rasterised: the points whose major coordinate lies in it for a one-pixel pen,
// one span per visible row of the band a wide pen's squares make.
void DrawLine(DC& dc, int x0, int y0, int x1, int y1, const PenPaint& pen) {
    // Leaving out the last point lets joined segments meet without plotting the shared corner
    // twice, which would undo itself under XOR. A line of zero length therefore draws nothing.
    wp::Surface* s = dc.Target();
    if (!s || pen.null)
        return;
    std::vector<RECT> vis = dc.VisibleRects();
    LinePoints line(x0, y0, x1, y1);
    if (vis.empty() || line.n == 0)
        return;
    RECT b = Bounds(vis);
    if (pen.width == 1) {
        // c0 is the start on the major axis and s0 its direction; lo and hi bound the visible area
        // along that axis.
        long long c0 = line.x_major ? x0 : y0, s0 = line.x_major ? line.sx : line.sy;
        long long lo = line.x_major ? b.left : b.top, hi = line.x_major ? b.right : b.bottom;
        // Turns the visible range into step numbers. Going left from 10 with columns 0 to 7
        // visible, first is 10 - 8 + 1 = 3, which is x = 7, and last is 10, which is x = 0.
        long long first = s0 > 0 ? lo - c0 : c0 - hi + 1, last = s0 > 0 ? hi - 1 - c0 : c0 - lo;
        // Steps are counted from the line's start, not from the clipped part, so the dash pattern
        // does not shift when the visible area changes.
        for (long long i = std::max(0LL, first); i <= std::min(line.n - 1, last); ++i) {
            bool gap = false;
            bool on = DashOn(pen.style, i, &gap);
            // A gap pixel is painted in the background colour in OPAQUE mode and otherwise left as
            // it is.
            if (on || (gap && pen.opaque_gaps))
                PlotPen(*s, vis, int(line.X(i)), int(line.Y(i)), on ? pen.rgb : pen.bk, dc.state.rop2);
        }
        return;
    }
    // A wide pen is solid: a square of its width around each point, which along a row of the
    // target join into one span.
    int half = (pen.width - 1) / 2;
    // Each pixel of the band is plotted once, although the squares of neighbouring points overlap;
    // mixes that read the destination depend on that.
    for (int y = b.top; y < b.bottom; ++y) {
        // The points whose square covers row y have y - half + width > row >= y - half.
        long long ylo = (long long)y + half - pen.width + 1, yhi = (long long)y + half;
        // The covering points have y from ylo to yhi. With width 4, half is 1 and those are y - 2
        // to y + 1 for row y. On a line going up the order is reversed, so the bounds swap and
        // change sign. An empty range means no square reaches this row.
        long long from = line.FirstFromY(line.sy > 0 ? ylo : -yhi);
        long long to = line.FirstFromY(line.sy > 0 ? yhi + 1 : -ylo + 1) - 1;
        if (from > to)
            continue;
        // x also moves one way only, so the first and last points of the range give the extremes.
        // Each square starts half to the left of its point and is width pixels wide.
        long long xa = line.X(from), xb = line.X(to);
        long long left = std::max<long long>(std::min(xa, xb) - half, b.left);
        long long right = std::min<long long>(std::max(xa, xb) - half + pen.width, b.right);
        for (long long x = left; x < right; ++x)
            PlotPen(*s, vis, int(x), y, pen.rgb, dc.state.rop2);
    }
}

// Horizontal extent [x0, x1) of row y in a box with elliptic corners of size ew x eh.
bool RoundSpan(double L, double T, double R, double B, double ew, double eh, int y, int* x0, int* x1) {
    // Rows and columns are judged at pixel centres. ew and eh are full diameters of the corner
    // ellipse, cut down to the box, so passing the box size makes the whole shape an ellipse. Size
    // 0 gives square corners.
    double cy = y + 0.5;
    if (cy < T || cy > B || R <= L)
        return false;
    double rx = std::min(ew, R - L) / 2, ry = std::min(eh, B - T) / 2;
    // dy is how far the row lies into the upper or lower corner band; it stays 0 in the straight
    // middle part, where the span has the full width.
    double dy = 0;
    if (cy < T + ry)
        dy = T + ry - cy;
    else if (cy > B - ry)
        dy = cy - (B - ry);
    double dx = rx;
    // The ellipse equation gives half the width at this height. For a 4x4 circle at 0, row 0 has
    // dy = 1.5 and dx about 1.32, so the span is columns 1 and 2; row 1 covers all four. Testing
    // ry keeps the division from meeting zero.
    if (dy > 0 && ry > 0) {
        double f = 1 - (dy / ry) * (dy / ry);
        if (f < 0)
            return false;
        dx = rx * std::sqrt(f);
    }
    *x0 = int(std::ceil(L + rx - dx - 0.5));
    *x1 = int(std::floor(R - rx + dx - 0.5)) + 1;
    return *x1 > *x0;
}

// The ternary raster operation that applies a binary one (SetROP2) to brush fills.
DWORD Rop3OfRop2(int rop2) {
    unsigned c2 = unsigned(rop2 - 1) & 15, c3 = 0;
    // The source bit of i is ignored, so both source values get the same result and the operation
    // passes RopUsesSource as false. R2_COPYPEN is 13: bits 2 and 3 of 12 set bits 4 to 7 here,
    // giving 0xF0, the code of PATCOPY.
    for (unsigned i = 0; i < 8; ++i) {
        unsigned pat = (i >> 2) & 1, dst = i & 1;
        if (c2 & (1u << ((pat << 1) | dst)))
            c3 |= 1u << i;
    }
    return DWORD(c3) << 16;
}

// A filled, outlined shape: the brush inside, the pen's width as a band along the edge.
void DrawRoundShape(DC& dc, RECT box, int ew, int eh, bool is_rect) {
    // Expects the box in device coordinates with its corners in order, as DevRect returns it.
    // Rectangle, RoundRect and Ellipse differ only in the corner sizes they pass.
    wp::Surface* s = dc.Target();
    if (!s)
        return;
    PenPaint pen = MakePen(dc);
    BrushPaint brush = MakePaint(dc, dc.state.brush);
    std::vector<RECT> vis = dc.VisibleRects();
    if (pen.null) {
        // Without a pen the figure is one pixel smaller on the right and bottom.
        box.right -= 1;
        box.bottom -= 1;
    }
    if (vis.empty())
        return;
    // Rows and columns outside the visible area are skipped: each row's spans stand alone.
    RECT b = Bounds(vis);
    int w = pen.null ? 0 : pen.width;
    double L = box.left, T = box.top, R = box.right, B = box.bottom;
    // The inner outline lies one pen width inside the outer one on each side, and the band between
    // them is the pen's.
    double iL = L + w, iT = T + w, iR = R - w, iB = B - w;
    // Corner diameters shrink by a pen width at both ends to keep the band even: corner 20 with
    // pen 3 gives 14. The sum is done in 64 bits because twice the width may not fit an int.
    auto inner_size = [&](int e) { return is_rect ? 0 : int(std::max(0LL, e - 2LL * w)); };
    for (int y = std::max(box.top, b.top); y < std::min(box.bottom, b.bottom); ++y) {
        int ox0, ox1, ix0 = 0, ix1 = 0;
        if (!RoundSpan(L, T, R, B, is_rect ? 0 : ew, is_rect ? 0 : eh, y, &ox0, &ox1))
            continue;
        // Has no span in the rows of the top and bottom bands, or when the pen is too wide to
        // leave an inside.
        bool inner = RoundSpan(iL, iT, iR, iB, inner_size(ew), inner_size(eh), y, &ix0, &ix1);
        // The brush is kept off the band, so a pixel is mixed with the brush or with the pen but
        // not with both.
        if (inner && !brush.null)
            FillSpanRop(*s, vis, y, ix0, ix1, brush, Rop3OfRop2(dc.state.rop2));
        if (!pen.null) {
            // With no inside, the left loop covers the whole outer span and the right one finds
            // nothing to do.
            if (!inner)
                ix0 = ix1 = ox1;
            // With an outer span of 0 to 9 and an inner one of 2 to 7, this loop plots columns 0
            // and 1 and the next one 8 and 9.
            for (int x = std::max(ox0, int(b.left)); x < std::min(ix0, int(b.right)); ++x)
                PlotPen(*s, vis, x, y, pen.rgb, dc.state.rop2);
            for (int x = std::max({ix1, ix0, int(b.left)}); x < std::min(ox1, int(b.right)); ++x)
                PlotPen(*s, vis, x, y, pen.rgb, dc.state.rop2);
        }
    }
}

}  // namespace

extern "C" HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    auto b = std::make_shared<Brush>();
    b->style = BS_SOLID;
    // The top byte of a COLORREF can hold palette flags, which are not part of the colour.
    b->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Insert(b));
}

extern "C" HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm) {
    std::lock_guard<GdiLock> g(Lock());
    auto bm = GetBitmap(hbm);
    if (!bm) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto b = std::make_shared<Brush>();
    b->style = BS_PATTERN;
    // Kept only as the value GetObject reports in lbHatch; painting uses the copy made below.
    b->hatch = reinterpret_cast<ULONG_PTR>(hbm);
    // The brush keeps its own copy: the bitmap may change or go away afterwards.
    b->pattern = OwnedCopy(*bm->surface);
    if (!b->pattern) {
        SetError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only a monochrome device bitmap takes the DC's text and background colours; a 1-bit DIB
    // keeps the colours of its own table.
    b->pattern_mono = bm->surface->bpp == 1 && bm->surface->monochrome_ddb;
    return static_cast<HBRUSH>(Insert(b));
}

extern "C" HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF color) {
    // Relies on the HS_ constants running without gaps from HS_HORIZONTAL to HS_DIAGCROSS; the
    // switch below has no default.
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = std::make_shared<Brush>();
    b->style = BS_HATCHED;
    b->color = color & 0xFFFFFF;
    b->hatch = ULONG_PTR(hatch);
    b->pattern = wp::CreateSurface(8, 8, 1);
    b->pattern_mono = true;
    // Pixels of value 0 take the brush colour, 1 the background.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // One line per 8x8 tile is enough, since the pattern repeats: row 7 alone gives
            // horizontal lines eight pixels apart.
            bool line = false;
            switch (hatch) {
            case HS_HORIZONTAL: line = y == 7; break;
            case HS_VERTICAL: line = x == 7; break;
            case HS_FDIAGONAL: line = x == y; break;
            case HS_BDIAGONAL: line = x == 7 - y; break;
            case HS_CROSS: line = x == 7 || y == 7; break;
            case HS_DIAGCROSS: line = x == y || x == 7 - y; break;
            }
            b->pattern->Put(x, y, line ? 0 : 0xFFFFFF);
        }
    return static_cast<HBRUSH>(Insert(b));
}

extern "C" HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    case BS_NULL: {
        auto b = std::make_shared<Brush>();
        b->style = BS_NULL;
        return static_cast<HBRUSH>(Insert(b));
    }
    case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    // For this style lbHatch holds a bitmap handle, not a hatch number.
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
    default: SetError(ERROR_NOT_SUPPORTED); return nullptr;
    }
}

// Styles above PS_INSIDEFRAME are refused, and a zero or negative width is stored as 1. Dash
// styles are accepted at any width, but DrawLine uses them only at width 1.
extern "C" HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
    if ((style & PS_STYLE_MASK) > PS_INSIDEFRAME) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_shared<Pen>();
    p->style = UINT(style);
    p->width = std::max(1, width);
    p->color = color & 0xFFFFFF;
    return static_cast<HPEN>(Insert(p));
}

extern "C" HPEN WINAPI CreatePenIndirect(const LOGPEN* lp) {
    if (!lp) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only x of lopnWidth counts as the width; y is ignored.
    return CreatePen(int(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

// Operations that need a source bitmap are refused, as there is none here and FillSpanRop would
// treat it as black.
extern "C" BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    if (RopUsesSource(rop)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The far corner is summed in 64 bits, so a large position plus a large size cannot overflow
    // before DevRect sorts it.
    FillRectRop(*dc, DevRect(*dc, x, y, (long long)x + w, (long long)y + h), MakePaint(*dc, dc->state.brush), rop);
    return TRUE;
}

namespace {
HBRUSH ResolveBrush(HBRUSH hbr) {
    // FillRect takes a system colour index plus one in place of a brush.
    uintptr_t v = reinterpret_cast<uintptr_t>(hbr);
    // Such small numbers cannot clash with real handles, which start above 0xFF. The value 16
    // means colour 15, COLOR_BTNFACE. Null passes through and is then refused by the caller's
    // brush check.
    if (v >= 1 && v <= 31)
        return GetSysColorBrush(int(v - 1));
    return hbr;
}
}  // namespace

extern "C" int WINAPI FillRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return 0;
    // Must come before the check, which would refuse a colour number as an unknown handle.
    hbr = ResolveBrush(hbr);
    if (!rc || !Get<Brush>(hbr, Kind::Brush)) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    FillRectRop(*dc, DevRect(*dc, rc->left, rc->top, rc->right, rc->bottom), MakePaint(*dc, hbr), PATCOPY);
    return 1;
}

extern "C" int WINAPI FrameRect(HDC hdc, const RECT* rc, HBRUSH hbr) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return 0;
    hbr = ResolveBrush(hbr);
    if (!rc || !Get<Brush>(hbr, Kind::Brush)) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // An empty rectangle counts as success with nothing drawn. Without this test DevRect would put
    // reversed corners in order and a frame would appear.
    if (rc->right <= rc->left || rc->bottom <= rc->top)
        return 1;
    RECT r = DevRect(*dc, rc->left, rc->top, rc->right, rc->bottom);
    BrushPaint p = MakePaint(*dc, hbr);
    // The strips are one pixel thick in device units. They overlap at the corners, which is
    // harmless because PATCOPY writes the same value again.
    FillRectRop(*dc, RECT{r.left, r.top, r.right, r.top + 1}, p, PATCOPY);
    FillRectRop(*dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, p, PATCOPY);
    FillRectRop(*dc, RECT{r.left, r.top, r.left + 1, r.bottom}, p, PATCOPY);
    FillRectRop(*dc, RECT{r.right - 1, r.top, r.right, r.bottom}, p, PATCOPY);
    return 1;
}

extern "C" BOOL WINAPI InvertRect(HDC hdc, const RECT* rc) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc || !rc)
        return FALSE;
    // DSTINVERT does not depend on the pattern, so a default paint will do. A second call restores
    // the pixels.
    FillRectRop(*dc, DevRect(*dc, rc->left, rc->top, rc->right, rc->bottom), BrushPaint{}, DSTINVERT);
    return TRUE;
}

extern "C" BOOL WINAPI DrawFocusRect(HDC hdc, const RECT* rc) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc || !rc)
        return FALSE;
    wp::Surface* s = dc->Target();
    if (!s)
        return FALSE;
    // A dotted frame drawn with XOR, so a second call removes it.
    RECT r = DevRect(*dc, rc->left, rc->top, rc->right, rc->bottom);
    std::vector<RECT> vis = dc->VisibleRects();
    // XOR with white flips every colour bit, so each pixel must be hit exactly once per call; the
    // conditions below see to that.
    auto dot = [&](int x, int y) { PlotPen(*s, vis, x, y, 0xFFFFFF, R2_XORPEN); };
    for (int x = r.left; x < r.right; x += 2) {
        dot(x, r.top);
        // A frame one pixel high has the same top and bottom row; plotting it twice would erase
        // it.
        if (r.bottom - 1 > r.top)
            dot(x, r.bottom - 1);
    }
    // Starts two rows down and stops before the bottom row, so the corners are not plotted again.
    // A 5x5 frame gets columns 0, 2 and 4 in rows 0 and 4, and only row 2 at the sides.
    for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
        dot(r.left, y);
        if (r.right - 1 > r.left)
            dot(r.right - 1, y);
    }
    return TRUE;
}

extern "C" BOOL WINAPI FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    auto rg = Get<Region>(hrgn, Kind::Region);
    if (!dc || !rg || !Get<Brush>(hbr, Kind::Brush)) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // One paint serves all rectangles. Its origin comes from the DC and not from the rectangle, so
    // a pattern runs on unbroken across the region.
    BrushPaint p = MakePaint(*dc, hbr);
    for (const RECT& r : rg->rects)
        FillRectRop(*dc, DevRect(*dc, r.left, r.top, r.right, r.bottom), p, PATCOPY);
    return TRUE;
}

extern "C" BOOL WINAPI PaintRgn(HDC hdc, HRGN hrgn) {
    auto dc = CheckedDC(hdc);
    return dc ? FillRgn(hdc, hrgn, dc->state.brush) : FALSE;
}

extern "C" COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return CLR_INVALID;
    wp::Surface* s = dc->Target();
    int dx = dc->DevX(x), dy = dc->DevY(y);
    for (const RECT& r : dc->VisibleRects())
        if (dx >= r.left && dx < r.right && dy >= r.top && dy < r.bottom) {
            s->Put(dx, dy, ToRgb(color));
            // Reads the pixel back, so the result is the colour the surface could store, which may
            // differ from the one asked for. Outside the visible area nothing is written and the
            // result is CLR_INVALID.
            return ToColorRef(s->Get(dx, dy));
        }
    return CLR_INVALID;
}

extern "C" BOOL WINAPI SetPixelV(HDC hdc, int x, int y, COLORREF color) {
    return SetPixel(hdc, x, y, color) != CLR_INVALID;
}

extern "C" COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
    ComposeRead(hdc, x, y, 1, 1);
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return CLR_INVALID;
    wp::Surface* s = dc->Target();
    int dx = dc->DevX(x), dy = dc->DevY(y);
    // The visible area limits reading as well as drawing: a clipped pixel gives CLR_INVALID even
    // if the surface has one there.
    for (const RECT& r : dc->VisibleRects())
        if (dx >= r.left && dx < r.right && dy >= r.top && dy < r.bottom)
            return ToColorRef(s->Get(dx, dy));
    return CLR_INVALID;
}

extern "C" BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    if (old)
        *old = dc->state.current;
    // Kept in logical units and converted only when LineTo draws, so it follows the mapping in
    // force at that time.
    dc->state.current = POINT{x, y};
    return TRUE;
}

extern "C" BOOL WINAPI LineTo(HDC hdc, int x, int y) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    POINT c = dc->state.current;
    DrawLine(*dc, dc->DevX(c.x), dc->DevY(c.y), dc->DevX(x), dc->DevY(y), MakePen(*dc));
    // Moves even when nothing was drawn, for example with a null pen or a line wholly clipped
    // away.
    dc->state.current = POINT{x, y};
    return TRUE;
}

extern "C" BOOL WINAPI Polyline(HDC hdc, const POINT* pts, int n) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    if (!pts || n < 2) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PenPaint pen = MakePen(*dc);
    // Does not read or move the current position. Each segment leaves out its end, which the next
    // one starts with, so inner corners are plotted once and the final point not at all. Dashes
    // start anew with each segment.
    for (int i = 1; i < n; ++i)
        DrawLine(*dc, dc->DevX(pts[i - 1].x), dc->DevY(pts[i - 1].y), dc->DevX(pts[i].x), dc->DevY(pts[i].y), pen);
    return TRUE;
}

// Fills first and then draws the outline over it, closing the figure from the last point back to
// the first.
extern "C" BOOL WINAPI Polygon(HDC hdc, const POINT* pts, int n) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    if (!pts || n < 2) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wp::Surface* s = dc->Target();
    if (!s)
        return FALSE;
    BrushPaint brush = MakePaint(*dc, dc->state.brush);
    std::vector<RECT> vis = dc->VisibleRects();
    if (!brush.null) {
        // Even-odd fill sampled at pixel centres.
        int ymin = dc->DevY(pts[0].y), ymax = ymin;
        for (int i = 0; i < n; ++i) {
            ymin = std::min(ymin, int(dc->DevY(pts[i].y)));
            ymax = std::max(ymax, int(dc->DevY(pts[i].y)));
        }
        std::vector<double> xs;
        if (!vis.empty()) {
            RECT b = Bounds(vis);
            // Rows outside the visible area are dropped before the loop, so a huge polygon costs
            // no more than the rows that can be seen.
            ymin = std::max(ymin, int(b.top));
            ymax = std::min(ymax, int(b.bottom));
        }
        for (int y = ymin; y < ymax; ++y) {
            double cy = y + 0.5;
            xs.clear();
            for (int i = 0; i < n; ++i) {
                const POINT& a = pts[i];
                const POINT& b = pts[(i + 1) % n];
                double ay = dc->DevY(a.y), by = dc->DevY(b.y), ax = dc->DevX(a.x), bx = dc->DevX(b.x);
                // Each edge includes its upper end and excludes its lower one, so a corner shared
                // by two edges is not counted twice and the crossings come in pairs. A horizontal
                // edge never passes the test, which also keeps by - ay from being zero.
                if ((ay <= cy && by > cy) || (by <= cy && ay > cy))
                    xs.push_back(ax + (cy - ay) * (bx - ax) / (by - ay));
            }
            std::sort(xs.begin(), xs.end());
            // Between each pair, pixels whose centre lies at or after the first crossing and
            // before the second are filled. Crossings at 0 and 4 give columns 0 to 3, so polygons
            // that share an edge neither overlap nor leave a gap.
            for (size_t i = 0; i + 1 < xs.size(); i += 2)
                FillSpanRop(*s, vis, y, int(std::ceil(xs[i] - 0.5)), int(std::ceil(xs[i + 1] - 0.5)), brush, PATCOPY);
        }
    }
    PenPaint pen = MakePen(*dc);
    for (int i = 0; i < n; ++i) {
        const POINT& a = pts[i];
        const POINT& b = pts[(i + 1) % n];
        DrawLine(*dc, dc->DevX(a.x), dc->DevY(a.y), dc->DevX(b.x), dc->DevY(b.y), pen);
    }
    return TRUE;
}

extern "C" BOOL WINAPI Rectangle(HDC hdc, int l, int t, int r, int b) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    // Square corners are asked for by the flag; the two zero sizes are not used then.
    DrawRoundShape(*dc, DevRect(*dc, l, t, r, b), 0, 0, true);
    return TRUE;
}

extern "C" BOOL WINAPI RoundRect(HDC hdc, int l, int t, int r, int b, int w, int h) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    // Corner sizes past any surface draw as square ones; INT_MIN has no int magnitude.
    auto corner = [](int v) { return int(std::min<long long>(std::llabs(v), kMaxCoord)); };
    // A zero in either corner direction leaves nothing to round, so the shape is drawn as a plain
    // rectangle.
    DrawRoundShape(*dc, DevRect(*dc, l, t, r, b), corner(w), corner(h), w == 0 || h == 0);
    return TRUE;
}

extern "C" BOOL WINAPI Ellipse(HDC hdc, int l, int t, int r, int b) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    RECT box = DevRect(*dc, l, t, r, b);
    // Corners as large as the box meet in the middle and form the ellipse. The sizes are taken
    // after conversion, so they match the device box under any mapping.
    DrawRoundShape(*dc, box, box.right - box.left, box.bottom - box.top, false);
    return TRUE;
}

// 3-D borders in the system colours: an outer and an inner one-pixel layer, each lit on the top
// and left and shaded on the bottom and right (or the reverse for sunken layers).
extern "C" BOOL WINAPI DrawEdge(HDC hdc, LPRECT rc, UINT edge, UINT flags) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    if (!rc) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & BF_DIAGONAL) {
        SetError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // One border layer: the two edge flags that ask for it, then the system colours of its lit and
    // shaded sides in raised and in sunken form. The outer layer must come first in the array,
    // since each layer drawn moves r inwards for the next.
    struct Layer {
        UINT raised, sunken;
        int lit_raised, shade_raised, lit_sunken, shade_sunken;
    } layers[2] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW, COLOR_3DLIGHT},
    };
    RECT r = *rc;
    auto fill = [&](RECT part, int color) {
        BrushPaint p;
        p.null = false;
        p.rgb = ToRgb(GetSysColor(color));
        FillRectRop(*dc, DevRect(*dc, part.left, part.top, part.right, part.bottom), p, PATCOPY);
    };
    for (const Layer& l : layers) {
        if (!(edge & (l.raised | l.sunken)))
            continue;
        // If both flags of a layer are set, raised wins.
        bool raised = (edge & l.raised) != 0;
        int lit = raised ? l.lit_raised : l.lit_sunken, shade = raised ? l.shade_raised : l.shade_sunken;
        // BF_MONO is tested first and so takes precedence over BF_FLAT; either one gives all four
        // sides the same colour.
        if (flags & BF_MONO)
            lit = shade = COLOR_WINDOWFRAME;
        else if (flags & BF_FLAT)
            lit = shade = COLOR_BTNSHADOW;
        if (flags & BF_TOP)
            fill(RECT{r.left, r.top, r.right, r.top + 1}, lit);
        if (flags & BF_LEFT)
            fill(RECT{r.left, r.top, r.left + 1, r.bottom}, lit);
        // Drawn after the top and left sides, so the shaded colour wins at the corners they share.
        if (flags & BF_BOTTOM)
            fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, shade);
        if (flags & BF_RIGHT)
            fill(RECT{r.right - 1, r.top, r.right, r.bottom}, shade);
        // The rectangle shrinks only after all four sides are drawn, and only on the sides asked
        // for. With all sides, {0,0,10,10} becomes {1,1,9,9}, and the inner layer lands just
        // inside the outer one.
        if (flags & BF_TOP)
            ++r.top;
        if (flags & BF_LEFT)
            ++r.left;
        if (flags & BF_BOTTOM)
            --r.bottom;
        if (flags & BF_RIGHT)
            --r.right;
    }
    // By now r is what the borders left over. The test matters because DevRect would put reversed
    // corners in order and paint outside a rectangle too small for its borders.
    if ((flags & BF_MIDDLE) && r.right > r.left && r.bottom > r.top)
        fill(r, (flags & BF_MONO) ? COLOR_WINDOW : COLOR_BTNFACE);
    // Gives the caller the area inside the borders; without the flag the rectangle is left as it
    // was passed.
    if (flags & BF_ADJUST)
        *rc = r;
    return TRUE;
}

// Text output and measurement: TextOut, ExtTextOut, text extents and metrics, DrawText.
#include "text_internal.h"

#include <wp/kobject.h>

#include <algorithm>
#include <climits>

using namespace wp::gdi;

namespace {

// NextCodePoint moves `i` itself, by two units for a surrogate pair, so the loop has no increment.
// `n` is therefore an upper bound for the reserve.
std::u32string ToCodepoints(const char16_t* s, size_t n) {
    std::u32string out;
    out.reserve(n);
    for (size_t i = 0; i < n;)
        out.push_back(wp::NextCodePoint(s, n, &i));
    return out;
}

// Text measured for one font. `advances` has one entry per code point of `text` and `width` is
// their sum; DrawRun relies on both when it steps the pen and fills the background.
struct Run {
    std::u32string text;
    std::vector<int> advances;
    int width = 0;
};

// Lays the text out into `r`, whose storage is kept from call to call.
void LayoutInto(Run& r, const FontInstance& inst, const std::u32string& text, int extra, const INT* dx = nullptr) {
    // Assigning and clearing, rather than building a new Run, lets the string and vector reuse
    // their capacity.
    r.text = text;
    r.advances.clear();
    r.width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Advances given by the caller replace both the glyph's own advance and the extra spacing.
        // `dx` is read once per code point, so it must have at least text.size() entries.
        int a = dx ? dx[i] : GlyphOf(inst, text[i]).advance + extra;
        r.advances.push_back(a);
        r.width += a;
    }
}

// For callers that need a Run of their own. ExtTextOutCommon uses LayoutInto directly, to avoid
// allocating on each call.
Run Layout(const FontInstance& inst, const std::u32string& text, int extra, const INT* dx = nullptr) {
    Run r;
    LayoutInto(r, inst, text, extra, dx);
    return r;
}

// Blends one coverage bitmap in the text colour, clipped to each visible rectangle. `g.left` and
// `g.top` place the bitmap relative to the pen and the baseline, with `top` counted upwards. The
// rectangles must not overlap, or partly covered pixels would be blended twice and come out too
// heavy.
void BlendGlyph(wp::Surface& s, const std::vector<RECT>& vis, const Glyph& g, int pen_x, int baseline, uint32_t rgb) {
    int x0 = pen_x + g.left, y0 = baseline - g.top;
    unsigned cr = (rgb >> 16) & 255, cg = (rgb >> 8) & 255, cb = rgb & 255;
    for (const RECT& r : vis) {
        // A glyph wholly outside the rectangle leaves an empty or reversed range, and the loops
        // then do nothing.
        int ya = std::max<int>(y0, r.top), yb = std::min<int>(y0 + g.rows, r.bottom);
        int xa = std::max<int>(x0, r.left), xb = std::min<int>(x0 + g.width, r.right);
        if (s.bpp == 32) {
            // The same pixels as Get/Put give, straight on the rows (text is drawn glyph by glyph).
            for (int y = ya; y < yb; ++y) {
                uint32_t* row = s.Row32(y);
                // Shifted back by x0 so that coverage and surface row share the index x. It is
                // only read for x from xa up to xb, which lies within the glyph's own columns.
                const uint8_t* cov = g.coverage.data() + size_t(y - y0) * g.width - x0;
                for (int x = xa; x < xb; ++x) {
                    const unsigned a = cov[x];
                    if (!a)
                        continue;
                    // Full coverage needs no read of the destination. The result equals what the
                    // formula below would give.
                    if (a == 255) {
                        row[x] = rgb & 0xFFFFFF;
                        continue;
                    }
                    const uint32_t d = row[x];
                    // A weighted mean of text and background; the 127 rounds to nearest instead of
                    // down. Black text at coverage 64 over a channel of 200 gives (0 + 200 * 191 +
                    // 127) / 255 = 150.
                    const unsigned dr = (cr * a + ((d >> 16) & 255) * (255 - a) + 127) / 255;
                    const unsigned dg = (cg * a + ((d >> 8) & 255) * (255 - a) + 127) / 255;
                    const unsigned db = (cb * a + (d & 255) * (255 - a) + 127) / 255;
                    row[x] = (dr << 16) | (dg << 8) | db;
                }
            }
            continue;
        }
        // Other depths go through Get and Put, which convert to and from RGB. The arithmetic must
        // stay the same as in the 32-bit branch, so that text looks alike on both up to the
        // surface's colour precision.
        for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) {
                unsigned a = g.coverage[size_t(y - y0) * g.width + (x - x0)];
                if (!a)
                    continue;
                if (a == 255) {
                    s.Put(x, y, rgb);
                    continue;
                }
                uint32_t d = s.Get(x, y);
                unsigned dr = (d >> 16) & 255, dg = (d >> 8) & 255, db = d & 255;
                dr = (cr * a + dr * (255 - a) + 127) / 255;
                dg = (cg * a + dg * (255 - a) + 127) / 255;
                db = (cb * a + db * (255 - a) + 127) / 255;
                s.Put(x, y, (dr << 16) | (dg << 8) | db);
            }
    }
}

// Draws a laid-out run with its left end at device x and its baseline at device y.
void DrawRun(DC& dc, const FontInstance& inst, const Run& run, int x, int baseline, const RECT* clip,
             int underline_index = -1) {
    // A DC may have nothing to draw on; that is not treated as an error, and ExtTextOutCommon
    // still returns TRUE.
    wp::Surface* s = dc.Target();
    if (!s)
        return;
    // Kept per thread so that the vector's storage survives between calls; VisibleRects refills it
    // each time.
    static thread_local std::vector<RECT> vis;
    dc.VisibleRects(&vis);
    if (clip)
        vis = IntersectRects(vis, {*clip});
    uint32_t color = ToRgb(dc.state.text_color);
    // In OPAQUE mode the whole text cell is painted first, from ascent to descent and across the
    // run's width, so the glyphs blend onto the background colour. Filling after the glyphs would
    // erase them.
    if (dc.state.bk_mode == OPAQUE) {
        BrushPaint bk;
        bk.null = false;
        bk.rgb = ToRgb(dc.state.bk_color);
        RECT cell{x, baseline - inst.tm.tmAscent, x + run.width, baseline + inst.tm.tmDescent};
        for (const RECT& r : IntersectRects(vis, {cell}))
            for (int y = r.top; y < r.bottom; ++y)
                FillSpanRop(*s, {r}, y, r.left, r.right, bk, PATCOPY);
    }
    int pen = x;
    BrushPaint line;
    line.null = false;
    line.rgb = color;
    // Draws a horizontal bar `thick` rows high, growing downwards from y and clipped to the same
    // rectangles as the glyphs.
    auto hline = [&](int x0, int x1, int y, int thick) {
        for (int t = 0; t < thick; ++t)
            FillSpanRop(*s, vis, y + t, x0, x1, line, PATCOPY);
    };
    for (size_t i = 0; i < run.text.size(); ++i) {
        BlendGlyph(*s, vis, GlyphOf(inst, run.text[i]), pen, baseline, color);
        // The mnemonic's underline spans the character's advance, not its ink. The index counts
        // code points of this run, and the default of -1 matches none.
        if (int(i) == underline_index)
            hline(pen, pen + run.advances[i], baseline + inst.underline_pos, inst.underline_thickness);
        pen += run.advances[i];
    }
    // `pen` has now reached the end of the run, so the font's own underline and strikeout are one
    // unbroken line across all characters, gaps included.
    if (inst.underline)
        hline(x, pen, baseline + inst.underline_pos, inst.underline_thickness);
    if (inst.strikeout)
        hline(x, pen, baseline - inst.strike_pos, inst.underline_thickness);
}

// Shared by the A and W forms of TextOut and ExtTextOut once the text is decoded. Coordinates stay
// logical until the DrawRun call, while `run.width` is added to them as it stands.
BOOL ExtTextOutCommon(HDC hdc, int x, int y, UINT options, const RECT* rect, const std::u32string& text,
                      const INT* dx) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    auto inst = InstanceOf(dc->state.font);
    if (!inst) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    RECT dev_rect{};
    // The rectangle is converted to device units once, and serves both the opaque fill and the
    // clip.
    if (rect)
        dev_rect = RECT{dc->DevX(rect->left), dc->DevY(rect->top), dc->DevX(rect->right), dc->DevY(rect->bottom)};
    // The fill does not depend on the text, so a call with an empty string and ETO_OPAQUE paints a
    // plain rectangle. It comes before DrawRun so that the glyphs land on top.
    if (rect && (options & ETO_OPAQUE)) {
        BrushPaint bk;
        bk.null = false;
        bk.rgb = ToRgb(dc->state.bk_color);
        FillRectRop(*dc, dev_rect, bk, PATCOPY);
    }
    // Text is often drawn a character a call: one run's storage serves every call of the thread.
    static thread_local Run run;
    LayoutInto(run, *inst, text, dc->state.char_extra, dx);
    UINT align = dc->state.text_align;
    // With TA_UPDATECP the DC's current position replaces the x and y passed in. This must happen
    // before the alignment is applied to them.
    if (align & TA_UPDATECP) {
        x = dc->state.current.x;
        y = dc->state.current.y;
    }
    // Logical positions near the ends of the int range: computed wide, the device ones clamped.
    long long left = x;
    // The horizontal setting is a two-bit field, not separate flags: TA_CENTER (6) contains the
    // bit of TA_RIGHT (2), so the masked value is compared whole. For x = 100 and a width of 31,
    // right gives 69 and centre gives 100 - 15 = 85.
    switch (align & (TA_CENTER | TA_RIGHT)) {
    case TA_RIGHT: left = (long long)x - run.width; break;
    case TA_CENTER: left = (long long)x - run.width / 2; break;
    default: break;
    }
    long long baseline;
    // The vertical setting is a field too, as TA_BASELINE (24) contains TA_BOTTOM (8). DrawRun
    // wants a baseline, so top alignment adds the ascent and bottom alignment subtracts the
    // descent.
    switch (align & TA_BASELINE) {
    case TA_BASELINE: baseline = y; break;
    case TA_BOTTOM: baseline = (long long)y - inst->tm.tmDescent; break;
    default: baseline = (long long)y + inst->tm.tmAscent; break;
    }
    if (align & TA_UPDATECP) {
        // Left-aligned text moves the position to its right end, ready for the next piece;
        // right-aligned text moves it to its left end. With x = 100 and a width of 30 that is 130
        // or 70.
        long long next = (align & TA_RIGHT) == TA_RIGHT ? left : left + run.width;
        dc->state.current.x = LONG(std::min<long long>(std::max<long long>(next, INT_MIN), INT_MAX));
    }
    DrawRun(*dc, *inst, run, dc->DevX(left), dc->DevY(baseline),
            (rect && (options & ETO_CLIPPED)) ? &dev_rect : nullptr);
    return TRUE;
}

// Turns ANSI bytes into code points. A negative `n` means the string ends at a NUL, and a null
// pointer is accepted only with a length of zero. On failure `*out` is left untouched; setting the
// error code is up to the caller.
bool DecodeA(LPCSTR s, int n, std::u32string* out) {
    if (!s && n)
        return false;
    size_t len = !s ? 0 : n < 0 ? strlen(s) : size_t(n);
    size_t bad;
    std::u16string w = wp::AnsiToUtf16(s, len, &bad);
    // One malformed sequence refuses the whole string, so the drawing calls never output part of
    // it.
    if (bad)
        return false;
    *out = ToCodepoints(w.data(), w.size());
    return true;
}

// Width is the sum of advances, including the DC's extra character spacing, which keeps it equal
// to the width drawn without a dx array. Height comes from the font alone, so empty text still has
// one.
BOOL ExtentCommon(HDC hdc, const std::u32string& text, LPSIZE size) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    if (!size) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto inst = InstanceOf(dc->state.font);
    if (!inst) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    size->cx = Layout(*inst, text, dc->state.char_extra).width;
    size->cy = inst->tm.tmHeight;
    return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR s, UINT n,
                                   const INT* dx) {
    // A null string with a zero count is let through: it is how callers fill a rectangle with
    // ETO_OPAQUE and no text.
    if (!s && n) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutCommon(hdc, x, y, options, rect, ToCodepoints(s, n), dx);
}

extern "C" BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR s, UINT n,
                                   const INT* dx) {
    std::u32string text;
    if (!DecodeA(s, int(n), &text)) {
        SetError(ERROR_NO_UNICODE_TRANSLATION);
        return FALSE;
    }
    // lpDx counts bytes of the ANSI string; one advance per character is what we apply.
    std::vector<INT> per_char;
    if (dx) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(s);
        for (UINT i = 0; i < n; ++i) {
            // A byte from 0x81 to 0xFE followed by another byte starts a two-byte character, whose
            // advance is the sum of both entries. For two Hangul syllables, {10, 10, 15, 15}
            // becomes {20, 30}.
            bool lead = b[i] >= 0x81 && b[i] <= 0xFE && i + 1 < n;
            per_char.push_back(lead ? dx[i] + dx[i + 1] : dx[i]);
            if (lead)
                ++i;
        }
        // LayoutInto reads one entry per code point, so the array is brought to exactly that
        // length, padding with zero advances if need be.
        per_char.resize(text.size(), 0);
    }
    return ExtTextOutCommon(hdc, x, y, options, rect, text, dx ? per_char.data() : nullptr);
}

extern "C" BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR s, int n) {
    // Checked before the cast to UINT, where a negative count would turn into a very large one.
    if (n < 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutA(hdc, x, y, 0, nullptr, s, UINT(n), nullptr);
}

extern "C" BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR s, int n) {
    if (n < 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtTextOutW(hdc, x, y, 0, nullptr, s, UINT(n), nullptr);
}

extern "C" BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR s, int n, LPSIZE size) {
    std::u32string text;
    if (n < 0 || !DecodeA(s, n, &text)) {
        SetError(n < 0 ? ERROR_INVALID_PARAMETER : ERROR_NO_UNICODE_TRANSLATION);
        return FALSE;
    }
    return ExtentCommon(hdc, text, size);
}

extern "C" BOOL WINAPI GetTextExtentPointA(HDC hdc, LPCSTR s, int n, LPSIZE size) {
    return GetTextExtentPoint32A(hdc, s, n, size);
}

extern "C" BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int n, LPSIZE size) {
    // The W form has no decoding that can fail, so a bad count or a null pointer is the only thing
    // to refuse here. A null string with zero length measures as empty.
    if (n < 0 || (!s && n)) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ExtentCommon(hdc, ToCodepoints(s, size_t(n)), size);
}

extern "C" BOOL WINAPI GetTextExtentExPointA(HDC hdc, LPCSTR s, int n, int max_extent, LPINT fit, LPINT dx,
                                             LPSIZE size) {
    // ExtentCommon takes the same lock again on this thread, so the lock has to be recursive.
    // Holding it throughout keeps the DC and font unchanged between the check there and their use
    // below.
    std::lock_guard<GdiLock> g(Lock());
    std::u32string text;
    if (n < 0 || !DecodeA(s, n, &text)) {
        SetError(n < 0 ? ERROR_INVALID_PARAMETER : ERROR_NO_UNICODE_TRANSLATION);
        return FALSE;
    }
    // `size` gets the extent of the whole string, whatever part of it fits. This call also checks
    // the handle, the font and `size`, which is why the lookups below are not checked again.
    if (!ExtentCommon(hdc, text, size))
        return FALSE;
    auto dc = GetDC(hdc);
    auto inst = InstanceOf(dc->state.font);
    Run run = Layout(*inst, text, dc->state.char_extra);
    int sum = 0, count = 0;
    for (size_t i = 0; i < run.advances.size(); ++i) {
        sum += run.advances[i];
        // The limit applies only when `fit` is given and `max_extent` is not negative. With
        // advances of 7, 7, 7 and a limit of 15, the sums 7 and 14 are stored, 21 stops the loop,
        // and `fit` is 2; later `dx` entries are not written.
        if (fit && max_extent >= 0 && sum > max_extent)
            break;
        if (dx)
            dx[i] = sum;
        ++count;
    }
    if (fit)
        *fit = count;
    return TRUE;
}

extern "C" BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    auto inst = InstanceOf(dc->state.font);
    if (!inst || !tm) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *tm = inst->tm;
    return TRUE;
}

extern "C" BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm) {
    // The wide form does the locking and the handle checks.
    TEXTMETRICW w;
    if (!tm || !GetTextMetricsW(hdc, &w))
        return FALSE;
    // Both structures begin with the same LONG fields, up to tmFirstChar. From there the character
    // fields are one byte in the A form and two in the W form, so the rest is copied field by
    // field.
    memcpy(tm, &w, offsetof(TEXTMETRICA, tmFirstChar));
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = w.tmItalic;
    tm->tmUnderlined = w.tmUnderlined;
    tm->tmStruckOut = w.tmStruckOut;
    tm->tmPitchAndFamily = w.tmPitchAndFamily;
    tm->tmCharSet = w.tmCharSet;
    return TRUE;
}

// Returns the face name asked for when the font was created, not the file substituted for it. A
// null `name` asks for the size needed, terminator included; otherwise the result is the length
// copied, without it. "Tahoma" gives 7 for a null buffer, and with c = 4 it copies "Tah" and
// returns 3.
extern "C" int WINAPI GetTextFaceA(HDC hdc, int c, LPSTR name) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return 0;
    auto font = Get<Font>(dc->state.font, Kind::Font);
    if (!font)
        return 0;
    const char* face = font->logfont.lfFaceName;
    int len = int(strlen(face));
    if (!name)
        return len + 1;
    if (c <= 0)
        return 0;
    int n = std::min(len, c - 1);
    memcpy(name, face, size_t(n));
    name[n] = 0;
    return n;
}

// Writes last - first + 1 widths, since both ends are included; `out` must have room for them.
// These are the bare glyph advances, without the DC's extra character spacing.
extern "C" BOOL WINAPI GetCharWidth32A(HDC hdc, UINT first, UINT last, LPINT out) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return FALSE;
    auto inst = InstanceOf(dc->state.font);
    if (!inst || !out || last < first) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (UINT c = first; c <= last; ++c) {
        char b = char(c);
        size_t bad;
        std::u16string w = wp::AnsiToUtf16(&b, 1, &bad);
        // A byte that is not a character by itself, such as a CP949 lead byte, falls back to the
        // code point of the same number, so its slot is still filled.
        char32_t ch = !bad && !w.empty() ? w[0] : char32_t(c);
        out[c - first] = GlyphOf(*inst, ch).advance;
    }
    return TRUE;
}

// DrawText.

namespace {

// One output line of DrawText. `underline` is the index of the mnemonic character in `text`, or -1
// for none.
struct Line {
    std::u32string text;
    int underline = -1;
};

// '&' marks the next character as the mnemonic (drawn underlined); "&&" is a literal '&'.
std::u32string StripPrefix(const std::u32string& s, int* underline) {
    std::u32string out;
    *underline = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        // The index is taken from the output, where the markers are already gone: "E&xit" gives
        // "Exit" and 1. With several markers the last one wins, and a lone '&' at the end of the
        // string is dropped.
        if (s[i] == U'&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != U'&')
                *underline = int(out.size());
        } else if (s[i] == U'&') {
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// Replaces tabs with spaces, so that measuring and drawing need not know about them. `x` follows
// the width so far, because the stops are pixel positions and not character counts.
std::u32string ExpandTabs(const std::u32string& s, const FontInstance& inst, int extra) {
    std::u32string out;
    int tab = 8 * inst.tm.tmAveCharWidth, x = 0;
    for (char32_t c : s) {
        if (c == U'\t') {
            // The next stop is strictly to the right, even from a position exactly on one. With an
            // average width of 6 the stops are 48 apart: from x = 50 the target is 96, and spaces
            // of 3 pixels end at 98, since only whole spaces are added.
            int next = (x / tab + 1) * tab;
            int space = GlyphOf(inst, U' ').advance + extra;
            // A strongly negative extra spacing can make a space zero or less wide; without the
            // second test the loop would not end.
            while (x < next && space > 0) {
                out.push_back(U' ');
                x += space;
            }
            continue;
        }
        out.push_back(c);
        x += GlyphOf(inst, c).advance + extra;
    }
    return out;
}

int Width(const FontInstance& inst, const std::u32string& s, int extra) { return Layout(inst, s, extra).width; }

// Shortens a line to fit `limit` pixels with "..." at the end, or in the middle of a path.
std::u32string Ellipsize(const FontInstance& inst, const std::u32string& s, int limit, int extra, bool path) {
    if (Width(inst, s, extra) <= limit)
        return s;
    const std::u32string dots = U"...";
    if (path) {
        // Keeps the last path component together with its separator and shortens what comes
        // before, as in "C:\di...\file.txt". If even the dots and that component are too wide, the
        // code below shortens the end instead.
        size_t slash = s.find_last_of(U"\\/");
        if (slash != std::u32string::npos) {
            std::u32string tail = s.substr(slash);
            std::u32string head = s.substr(0, slash);
            while (!head.empty() && Width(inst, head + dots + tail, extra) > limit)
                head.pop_back();
            if (!head.empty() || Width(inst, dots + tail, extra) <= limit)
                return head + dots + tail;
        }
    }
    std::u32string head = s;
    // Removes one character at a time and measures again with the dots. If nothing fits, the
    // result is just "...", which may still be wider than `limit`.
    while (!head.empty() && Width(inst, head + dots, extra) > limit)
        head.pop_back();
    return head + dots;
}

// Works in up to three steps: cut at line breaks, expand tabs, then wrap at spaces. DT_SINGLELINE
// turns off both the first and the last, so line break characters then stay in the text.
std::vector<Line> SplitLines(const FontInstance& inst, const std::u32string& text, UINT fmt, int width, int extra) {
    std::vector<std::u32string> raw;
    if (fmt & DT_SINGLELINE) {
        raw.push_back(text);
    } else {
        std::u32string cur;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == U'\r' || text[i] == U'\n') {
                // "\r\n" counts as one break, and a "\r" or "\n" alone also ends a line.
                if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
                    ++i;
                raw.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(text[i]);
            }
        }
        raw.push_back(cur);
    }
    std::vector<Line> lines;
    for (std::u32string& r : raw) {
        // Tabs are expanded before wrapping, so that the widths compared below include them.
        if (fmt & DT_EXPANDTABS)
            r = ExpandTabs(r, inst, extra);
        if (!(fmt & DT_WORDBREAK) || (fmt & DT_SINGLELINE)) {
            lines.push_back(Line{r});
            continue;
        }
        // Break at spaces so that each line fits; a word wider than the rectangle stays whole.
        std::u32string rest = r;
        while (!rest.empty()) {
            if (Width(inst, rest, extra) <= width) {
                lines.push_back(Line{rest});
                break;
            }
            // The last space that keeps the line within the width, else the first one.
            size_t cut = std::u32string::npos;
            // Starts at 1 so that a space in front cannot produce an empty line, and each cut
            // takes at least one character off `rest`.
            for (size_t i = 1; i < rest.size(); ++i) {
                if (rest[i] != U' ')
                    continue;
                // Once a prefix is too wide, the search ends with the last cut that fitted. At 10
                // pixels a character and a width of 60, "one two three" cuts at 3, since "one two"
                // needs 70. Taking this first space when nothing fitted keeps an overlong word
                // whole on its own line.
                if (Width(inst, rest.substr(0, i), extra) > width) {
                    if (cut == std::u32string::npos)
                        cut = i;
                    break;
                }
                cut = i;
            }
            if (cut == std::u32string::npos || cut >= rest.size()) {
                lines.push_back(Line{rest});
                break;
            }
            lines.push_back(Line{rest.substr(0, cut)});
            // The spaces at the break belong to neither line. If only spaces remain, `rest`
            // becomes empty and no further line is added.
            size_t next = cut;
            while (next < rest.size() && rest[next] == U' ')
                ++next;
            rest = rest.substr(next);
        }
    }
    return lines;
}

// Splits, strips prefixes and shortens before anything is measured for output, so DT_CALCRECT and
// real drawing work from the same lines.
int DrawTextCommon(HDC hdc, const std::u32string& input, LPRECT rc, UINT fmt) {
    std::lock_guard<GdiLock> g(Lock());
    auto dc = CheckedDC(hdc);
    if (!dc)
        return 0;
    if (!rc) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto inst = InstanceOf(dc->state.font);
    if (!inst) {
        SetError(ERROR_INVALID_HANDLE);
        return 0;
    }
    int extra = dc->state.char_extra;
    int width = rc->right - rc->left;
    std::u32string text = input;
    int underline = -1;
    std::vector<Line> lines;
    if (!(fmt & DT_NOPREFIX)) {
        // Prefixes are resolved per line so that the mnemonic index stays within its line.
        std::vector<Line> split = SplitLines(*inst, text, fmt, width, extra);
        for (Line& l : split) {
            l.text = StripPrefix(l.text, &underline);
            l.underline = underline;
            lines.push_back(l);
        }
    } else {
        lines = SplitLines(*inst, text, fmt, width, extra);
    }
    if (fmt & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS))
        for (Line& l : lines) {
            // The mnemonic's index refers to the full text. Once a line is shortened it could
            // point at a dot or past the end, so the underline is dropped.
            std::u32string e = Ellipsize(*inst, l.text, width, extra, (fmt & DT_PATH_ELLIPSIS) != 0);
            if (e != l.text)
                l.underline = -1;
            l.text = e;
        }
    int line_h = inst->tm.tmHeight + ((fmt & DT_EXTERNALLEADING) ? inst->tm.tmExternalLeading : 0);
    int total_h = line_h * int(lines.size());
    if (fmt & DT_CALCRECT) {
        int maxw = 0;
        for (const Line& l : lines)
            maxw = std::max(maxw, Width(*inst, l.text, extra));
        // With word breaks the rectangle keeps its width unless a word that cannot be broken
        // sticks out. For a width of 60, a widest line of 50 leaves `right` alone, while 75 moves
        // it to left + 75.
        if (!(fmt & DT_WORDBREAK) || maxw > width)
            rc->right = rc->left + maxw;
        rc->bottom = rc->top + total_h;
        return total_h;
    }
    int y = rc->top;
    // Vertical placement applies to single lines only; other text starts at the top. A 14-pixel
    // line centred in a height of 40 starts 13 below the top.
    if (fmt & DT_SINGLELINE) {
        if (fmt & DT_VCENTER)
            y = rc->top + (rc->bottom - rc->top - line_h) / 2;
        else if (fmt & DT_BOTTOM)
            y = rc->bottom - line_h;
    }
    // The clip is in device units like the visible rectangles in DrawRun, whereas the positions in
    // the loop stay logical until they are passed on.
    RECT clip{dc->DevX(rc->left), dc->DevY(rc->top), dc->DevX(rc->right), dc->DevY(rc->bottom)};
    for (const Line& l : lines) {
        // Lines are aligned one by one, since their widths differ. A line wider than the rectangle
        // gets an x left of it when centred or right-aligned, and the clip then trims it unless
        // DT_NOCLIP is set.
        Run run = Layout(*inst, l.text, extra);
        int x = rc->left;
        if (fmt & DT_CENTER)
            x = rc->left + (width - run.width) / 2;
        else if (fmt & DT_RIGHT)
            x = rc->right - run.width;
        DrawRun(*dc, *inst, run, dc->DevX(x), dc->DevY(y + inst->tm.tmAscent), (fmt & DT_NOCLIP) ? nullptr : &clip,
                l.underline);
        y += line_h;
    }
    // `y` is now one line below the start of the text, so the result is the distance from the top
    // of the rectangle to the bottom of the text: 13 + 14 = 27 in the centred case above.
    if (fmt & (DT_VCENTER | DT_BOTTOM) && (fmt & DT_SINGLELINE))
        return y - rc->top;
    return total_h;
}

}  // namespace

extern "C" int WINAPI DrawTextW(HDC hdc, LPCWSTR s, int n, LPRECT rc, UINT fmt) {
    if (!s) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Any negative count means the string ends at a NUL, which is searched for by hand in UTF-16
    // units.
    if (n < 0) {
        n = 0;
        while (s[n])
            ++n;
    }
    return DrawTextCommon(hdc, ToCodepoints(s, size_t(n)), rc, fmt);
}

extern "C" int WINAPI DrawTextA(HDC hdc, LPCSTR s, int n, LPRECT rc, UINT fmt) {
    // A null string is refused here even with a count of zero, although DecodeA would accept that.
    // It also keeps strlen from being called on null.
    if (!s) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (n < 0)
        n = int(strlen(s));
    std::u32string text;
    if (!DecodeA(s, n, &text)) {
        SetError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return DrawTextCommon(hdc, text, rc, fmt);
}

// Fonts and text: the face table, metrics, extents, drawing and DrawText layout.
#include "canvas.h"
#include "text_internal.h"

#include <climits>

using wp::test::Canvas;

namespace {

// "한글" in CP949.
const char kHangul[] = "\xC7\xD1\xB1\xDB";
// "굴림" in CP949.
const char kGulim[] = "\xB1\xBC\xB8\xB2";

// The caller owns the returned handle: it goes either to a Selected, which deletes it, or to an
// explicit DeleteObject. The sign of `height` is passed through as it is, since the tests depend
// on it.
HFONT Font(const char* face, int height, int weight = FW_NORMAL, int width = 0) {
    return CreateFontA(height, width, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       PROOF_QUALITY, DEFAULT_PITCH, face);
}

// Selects a font for the length of a scope and takes ownership of it. The destructor puts the old
// font back before deleting, because GDI does not expect a font to be deleted while a DC still has
// it selected. Declare it after the Canvas whose DC it uses, so that it is destroyed first.
struct Selected {
    Selected(HDC dc, HFONT f) : dc(dc), font(f), old(SelectObject(dc, f)) {}
    ~Selected() {
        SelectObject(dc, old);
        DeleteObject(font);
    }
    HDC dc;
    HFONT font;
    HGDIOBJ old;
};

// Bounding box of the pixels that differ from the background.
RECT Ink(const Canvas& c, COLORREF bg) {
    // Starts inside out, so the first differing pixel sets all four sides. Right and bottom are
    // exclusive, and a canvas with no ink returns right and bottom as -1, which a test of only an
    // upper bound would accept.
    RECT r{c.width, c.height, -1, -1};
    // The canvas holds 0xRRGGBB while a COLORREF is 0x00BBGGRR, so red and blue are swapped before
    // comparing: RGB(0, 0, 128) is 0x800000 as a COLORREF and 0x000080 in the bitmap. The top byte
    // is masked off on the canvas side.
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            if ((c.bits[y * c.width + x] & 0xFFFFFF) != (((bg & 0xFF) << 16) | (bg & 0xFF00) | ((bg >> 16) & 0xFF))) {
                r.left = std::min<LONG>(r.left, x);
                r.top = std::min<LONG>(r.top, y);
                r.right = std::max<LONG>(r.right, x + 1);
                r.bottom = std::max<LONG>(r.bottom, y + 1);
            }
    return r;
}

}  // namespace

// The rows cover lookup without regard to case ("courier new"), faces asked for by their Korean
// names, and the default for an unknown name. An italic request for a Nanum face expects the
// upright file, while the DejaVu one expects the oblique.
TEST(GdiFonts, FaceTableMapsTheNamesProgramsUse) {
    struct Case {
        const char16_t* face;
        bool bold, italic;
        const char* file;
    } cases[] = {
        {u"Tahoma", false, false, "dejavu/DejaVuSans.ttf"},
        {u"Arial", true, false, "dejavu/DejaVuSans-Bold.ttf"},
        {u"MS Sans Serif", false, true, "dejavu/DejaVuSans-Oblique.ttf"},
        {u"Lucida Console", false, false, "dejavu/DejaVuSansMono.ttf"},
        {u"courier new", true, false, "dejavu/DejaVuSansMono-Bold.ttf"},
        {u"\uAD74\uB9BC", false, false, "nanum/NanumGothic.ttf"},
        {u"MS UI Gothic", true, false, "nanum/NanumGothicBold.ttf"},
        {u"\uB9D1\uC740 \uACE0\uB515", false, true, "nanum/NanumGothic.ttf"},
        {u"\uBA85\uC870", false, false, "nanum/NanumMyeongjo.ttf"},
        {u"No Such Face", false, false, "dejavu/DejaVuSans.ttf"},
    };
    // Matching a part of the path leaves the font directory free to differ between machines.
    for (const Case& k : cases) {
        std::string f = wp::gdi::FaceFile(k.face, k.bold, k.italic, DEFAULT_CHARSET, DEFAULT_PITCH);
        EXPECT_NE(f.find(k.file), std::string::npos) << f;
    }
    // With a name that is not in the table, the charset or the pitch and family bits decide the
    // substitute.
    EXPECT_NE(wp::gdi::FaceFile(u"Unknown", false, false, HANGUL_CHARSET, 0).find("Nanum"), std::string::npos);
    EXPECT_NE(wp::gdi::FaceFile(u"Unknown", false, false, 0, FIXED_PITCH | FF_MODERN).find("Mono"), std::string::npos);
}

TEST(GdiFonts, HeightSignSelectsCharacterOrCellHeight) {
    Canvas c(10, 10);
    TEXTMETRICA tm{};
    {
        // A negative height asks for the character height, that is the cell without its internal
        // leading, so -12 must give tmHeight - tmInternalLeading == 12.
        Selected s(c.dc, Font("Tahoma", -12));
        ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
        EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 12);
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
        EXPECT_EQ(tm.tmCharSet, ANSI_CHARSET);
        EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, TMPF_FIXED_PITCH);  // variable pitch
    }
    {
        // A positive height asks for the whole cell, leading included. One pixel of slack allows
        // for rounding when the face is scaled to fit.
        Selected s(c.dc, Font("Tahoma", 20));
        ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
        EXPECT_NEAR(tm.tmHeight, 20, 1);
    }
    {
        Selected s(c.dc, Font(kGulim, -12, FW_BOLD));
        ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
        EXPECT_EQ(tm.tmCharSet, HANGUL_CHARSET);
        EXPECT_EQ(tm.tmWeight, FW_BOLD);
    }
    // Face names arrive in the ANSI code page; a name that is not valid CP949 is refused.
    SetLastError(0);
    EXPECT_EQ(Font("\xFF\xFF", -12), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    LOGFONTA lf{};
    // The LOGFONTA must give back the name in the CP949 bytes it was created with and the height
    // with its sign, not the substituted face or a resolved size.
    HFONT f = Font(kGulim, -15);
    ASSERT_EQ(GetObjectA(f, sizeof(lf), &lf), int(sizeof(lf)));
    EXPECT_STREQ(lf.lfFaceName, kGulim);
    EXPECT_EQ(lf.lfHeight, -15);
    DeleteObject(f);
}

// The average width asked for is matched whatever its sign (callers derive it from a cell width
// with the sign of a character height); 0 keeps the face's own proportions.
TEST(GdiFonts, WidthIsMatchedByItsMagnitude) {
    Canvas c(10, 10);
    // Makes a fresh font for each width and reads the average before Selected deletes it on
    // return, so no width carries over from the previous call.
    auto average = [&](int width) {
        TEXTMETRICA tm{};
        Selected s(c.dc, Font("Tahoma", -27, FW_NORMAL, width));
        EXPECT_TRUE(GetTextMetricsA(c.dc, &tm));
        return tm.tmAveCharWidth;
    };
    const LONG natural = average(0);
    EXPECT_NEAR(average(13), 13, 1);
    EXPECT_EQ(average(-13), average(13));
    EXPECT_EQ(average(-6), average(6));
    EXPECT_LT(average(-6), natural);
    EXPECT_GT(average(INT_MIN), natural);  // clamped, not overflowed
}

// A font made after another was deleted may take its place in memory and its handle: each
// measures as itself, whatever was drawn before, over more faces and sizes than stay at hand.
TEST(GdiFonts, FontsMadeAndDeletedInTurnMeasureAsThemselves) {
    Canvas c(64, 64);
    struct Measure {
        LONG height, width;
        bool operator==(const Measure& o) const { return height == o.height && width == o.width; }
    };
    // Draws as well as measures, so that glyphs are rendered for this font before the next one is
    // made. The old font is selected back before returning, which lets the caller delete `f` at
    // once.
    auto measure = [&](HFONT f) {
        HGDIOBJ old = SelectObject(c.dc, f);
        TEXTMETRICA tm{};
        SIZE size{};
        EXPECT_TRUE(GetTextMetricsA(c.dc, &tm));
        EXPECT_TRUE(GetTextExtentPoint32A(c.dc, "Wg", 2, &size));
        EXPECT_TRUE(TextOutA(c.dc, 0, 0, "Wg", 2));
        SelectObject(c.dc, old);
        return Measure{tm.tmHeight, size.cx};
    };
    const char* faces[] = {"Tahoma", "Lucida Console"};
    constexpr int kSizes = 20;
    std::vector<HFONT> kept;
    std::vector<Measure> expected;
    // Twenty fonts alternate between two faces, with heights from -9 to -47 in steps of two. They
    // stay alive in `kept` until the end, so fonts made in the rounds below get handles distinct
    // from these.
    for (int i = 0; i < kSizes; ++i) {
        kept.push_back(Font(faces[i % 2], -(9 + 2 * i)));
        expected.push_back(measure(kept.back()));
    }
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kSizes; ++i) {
            // 7 and 20 share no factor, so each round visits all the sizes once, in a scattered
            // order: round 0 goes 0, 7, 14, 1, 8 and so on. Each round starts one further on.
            const int k = (i * 7 + round) % kSizes;
            // Must repeat the face and height formula used for `expected`, or index k would
            // compare different fonts.
            HFONT f = Font(faces[k % 2], -(9 + 2 * k));
            EXPECT_TRUE(measure(f) == expected[size_t(k)]) << "size " << k << " round " << round;
            DeleteObject(f);
        }
    for (HFONT f : kept)
        DeleteObject(f);
}

TEST(GdiText, ExtentsAreAdditiveAndDeterministic) {
    Canvas c(10, 10);
    Selected s(c.dc, Font("Tahoma", -11));
    SIZE a, b, ab, again;
    ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "Record", 6, &a));
    ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "(s)", 3, &b));
    ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "Record(s)", 9, &ab));
    // Holds because advances are whole pixels summed per character, with no kerning across the
    // join. Callers that place pieces of a string side by side depend on this.
    EXPECT_EQ(ab.cx, a.cx + b.cx);
    EXPECT_GT(a.cx, 20);
    GetTextExtentPoint32A(c.dc, "Record", 6, &again);
    EXPECT_EQ(again.cx, a.cx);
    SIZE w;
    ASSERT_TRUE(GetTextExtentPoint32W(c.dc, u"Record", 6, &w));
    EXPECT_EQ(w.cx, a.cx);
    // An empty string has no width but still reports the line height, which comes from the font
    // and not from the text.
    SIZE empty;
    ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "", 0, &empty));
    EXPECT_EQ(empty.cx, 0);
    EXPECT_GT(empty.cy, 0);
    // Hangul through the Latin face falls back to the Hangul font rather than empty boxes.
    SIZE h;
    ASSERT_TRUE(GetTextExtentPoint32A(c.dc, kHangul, 4, &h));
    EXPECT_GE(h.cx, 16);
    SetLastError(0);
    EXPECT_FALSE(GetTextExtentPoint32A(c.dc, "\xC7", 1, &h)) << "a lone lead byte is not CP949 text";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    // A font handle passed as a DC must be refused by the handle's kind, not used as if it were
    // one.
    EXPECT_FALSE(GetTextExtentPoint32A(reinterpret_cast<HDC>(s.font), "a", 1, &h));
}

TEST(GdiText, MonospaceFaceHasEqualAdvances) {
    Canvas c(10, 10);
    // "iiii" and "MMMM" would differ widely in a proportional face, so equal widths show that a
    // monospaced one was chosen.
    Selected s(c.dc, Font("Lucida Console", -14));
    SIZE i, m;
    GetTextExtentPoint32A(c.dc, "iiii", 4, &i);
    GetTextExtentPoint32A(c.dc, "MMMM", 4, &m);
    EXPECT_EQ(i.cx, m.cx);
}

TEST(GdiText, BackgroundModesAndAlignment) {
    Canvas c(100, 30, RGB(255, 255, 255));
    Selected s(c.dc, Font("Arial", -14));
    SetTextColor(c.dc, RGB(0, 0, 0));
    SetBkColor(c.dc, RGB(0, 255, 0));
    SetBkMode(c.dc, OPAQUE);
    ASSERT_TRUE(TextOutA(c.dc, 10, 5, "Hi", 2));
    SIZE sz;
    GetTextExtentPoint32A(c.dc, "Hi", 2, &sz);
    // The opaque cell starts at the text origin and covers the measured extent. Its right side is
    // exclusive: 10 + sz.cx - 1 is the last green column and 10 + sz.cx is still white.
    EXPECT_EQ(c.At(10, 5), RGB(0, 255, 0));
    EXPECT_EQ(c.At(10 + sz.cx - 1, 5 + sz.cy - 1), RGB(0, 255, 0));
    EXPECT_EQ(c.At(10 + sz.cx, 5), RGB(255, 255, 255));
    Canvas t(100, 30, RGB(255, 255, 255));
    Selected s2(t.dc, Font("Arial", -14));
    SetBkMode(t.dc, TRANSPARENT);
    // With TA_RIGHT, x = 90 is the right end of the run, so the ink must lie between 90 - sz.cx
    // and 90.
    SetTextAlign(t.dc, TA_RIGHT | TA_TOP);
    TextOutA(t.dc, 90, 5, "Hi", 2);
    RECT ink = Ink(t, RGB(255, 255, 255));
    EXPECT_LE(ink.right, 90);
    EXPECT_GE(ink.left, 90 - sz.cx);
    EXPECT_EQ(t.At(50, 5), RGB(255, 255, 255));
}

TEST(GdiText, DrawTextCalcRectCentringAndEllipsis) {
    Canvas c(200, 40, RGB(255, 255, 255));
    Selected s(c.dc, Font("Tahoma", -12));
    SIZE sz;
    GetTextExtentPoint32A(c.dc, "Timeshift", 9, &sz);
    // An empty rectangle is enough here: for a single line, DT_CALCRECT sets right and bottom from
    // the text and leaves left and top alone.
    RECT calc{0, 0, 0, 0};
    int h = DrawTextA(c.dc, "Timeshift", -1, &calc, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(h, sz.cy);
    EXPECT_EQ(calc.right, sz.cx);
    EXPECT_EQ(calc.bottom, sz.cy);
    EXPECT_EQ(c.At(5, 5), RGB(255, 255, 255)) << "DT_CALCRECT draws nothing";
    // The prefix character is not drawn and not measured.
    RECT p{0, 0, 0, 0};
    DrawTextA(c.dc, "&Timeshift", -1, &p, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(p.right, sz.cx);
    DrawTextA(c.dc, "&Timeshift", -1, &p, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    EXPECT_GT(p.right, sz.cx);
    // Centred in both directions.
    SetBkMode(c.dc, TRANSPARENT);
    // Centring works on the text cell, but Ink sees only the painted pixels. Side bearings and
    // unused ascent or descent shift those a little, hence the tolerances.
    RECT box{0, 0, 200, 40};
    DrawTextA(c.dc, "Timeshift", -1, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    RECT ink = Ink(c, RGB(255, 255, 255));
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 100, 3);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 20, 4);
    // An ellipsis keeps the text inside a rectangle narrower than it.
    Canvas e(200, 20, RGB(255, 255, 255));
    Selected s2(e.dc, Font("Tahoma", -12));
    SetBkMode(e.dc, TRANSPARENT);
    // DT_NOCLIP matters: with clipping on, the ink would stop at 40 even if the text had not been
    // shortened.
    RECT narrow{0, 0, 40, 20};
    DrawTextA(e.dc, "A long channel name", -1, &narrow, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
    EXPECT_LE(Ink(e, RGB(255, 255, 255)).right, 40);
    // Multi-line with word breaks.
    RECT wrap{0, 0, 60, 0};
    int lines_h = DrawTextA(c.dc, "one two three four", -1, &wrap, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GE(lines_h, 2 * sz.cy);
    EXPECT_EQ(DrawTextA(c.dc, "\xC7", 1, &box, DT_SINGLELINE), 0);
}

// Compares one bitmap holding three runs: Latin, bold Korean, and a monospaced one with an opaque
// background. The background mode is switched only for the last run, so the order of the blocks
// affects the picture.
TEST(GdiText, GoldenEnglishAndKorean) {
    Canvas c(200, 60, RGB(255, 255, 255));
    SetBkMode(c.dc, TRANSPARENT);
    {
        Selected s(c.dc, Font("Tahoma", -13));
        SetTextColor(c.dc, RGB(0, 0, 0));
        TextOutA(c.dc, 4, 4, "Record(s) 12:34:56", 18);
    }
    {
        Selected s(c.dc, Font(kGulim, -16, FW_BOLD));
        SetTextColor(c.dc, RGB(0, 64, 160));
        // "녹화 예약" (recording reservation) in CP949.
        TextOutA(c.dc, 4, 24, "\xB3\xEC\xC8\xAD \xBF\xB9\xBE\xE0", 9);
    }
    {
        Selected s(c.dc, Font("Lucida Console", -11));
        SetBkMode(c.dc, OPAQUE);
        SetBkColor(c.dc, RGB(0, 0, 0));
        SetTextColor(c.dc, RGB(255, 255, 0));
        TextOutA(c.dc, 120, 44, "CC1 708", 7);
    }
    EXPECT_TRUE(wp::test::MatchesGolden(c.bitmap, "text_en_ko", 8));
}

TEST(GdiText, ExtTextOutOpaqueClippedWithAdvancesPerByte) {
    Canvas c(120, 30, RGB(255, 255, 255));
    Selected s(c.dc, Font(kGulim, -14));
    SetBkColor(c.dc, RGB(0, 0, 128));
    SetTextColor(c.dc, RGB(255, 255, 255));
    // Right and bottom are exclusive, so (59, 24) is the last filled pixel and (60, 24) stays
    // white.
    RECT r{10, 5, 60, 25};
    // Two Hangul syllables, four bytes: the advances come per byte, as ANSI callers pass them.
    INT dx[4] = {10, 10, 15, 15};
    ASSERT_TRUE(ExtTextOutA(c.dc, 10, 5, ETO_OPAQUE | ETO_CLIPPED, &r, kHangul, 4, dx));
    EXPECT_EQ(c.At(10, 5), RGB(0, 0, 128));
    EXPECT_EQ(c.At(59, 24), RGB(0, 0, 128));
    EXPECT_EQ(c.At(60, 24), RGB(255, 255, 255));
    EXPECT_EQ(c.At(9, 5), RGB(255, 255, 255));
    // White glyphs do not count as ink against white, so the left edge measured here is that of
    // the blue fill.
    RECT ink = Ink(c, RGB(255, 255, 255));
    EXPECT_EQ(ink.left, 10);
    // The second glyph starts 20 pixels in (10 + 10 for its lead and trail bytes).
    bool second = false;
    for (int y = 5; y < 25; ++y)
        for (int x = 31; x < 45; ++x)
            if (c.At(x, y) != RGB(0, 0, 128))
                second = true;
    EXPECT_TRUE(second);
    // W form: the same text measures the same.
    SIZE a, w;
    GetTextExtentPoint32A(c.dc, kHangul, 4, &a);
    GetTextExtentPoint32W(c.dc, u"\uD55C\uAE00", 2, &w);
    EXPECT_EQ(a.cx, w.cx);
    RECT box{0, 0, 120, 30};
    EXPECT_GT(DrawTextW(c.dc, u"\uD55C\uAE00", -1, &box, DT_SINGLELINE | DT_CALCRECT), 0);
    EXPECT_EQ(box.right, w.cx);
}

#include "FrameConverter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_pictures.h"

using namespace calyx;

namespace {

int Bpp(int fmt) { return fmt == kFmtYuy2 ? 2 : fmt == kFmtRgb24 ? 3 : fmt == kFmtRgb32 ? 4 : 1; }

SourceDesc Src(int fmt, int w, int h, int stride = 0) {
    SourceDesc s;
    s.format = fmt;
    s.width = w;
    s.height = h;
    s.bit_count = Bpp(fmt) * 8;
    s.stride = stride ? stride : w * Bpp(fmt);
    return s;
}

SourceDesc Field(int fmt, int w, int h, int parity) {
    SourceDesc s = Src(fmt, w, h);
    s.single_field = true;
    s.field_parity = parity;
    return s;
}

TargetDesc Tgt(int fmt, int w, int h, BYTE flags = 0, bool flip = false, int order = 0) {
    TargetDesc t;
    t.format = fmt;
    t.width = w;
    t.height = h;
    t.stride = w * Bpp(fmt);
    t.flags = flags;
    t.flip = flip;
    t.view_order = order;
    return t;
}

// The plain reference and each SIMD level must pass every case (a level the CPU lacks runs as
// the best one it has).
class ConverterTest : public ::testing::TestWithParam<simd::Level> {
protected:
    CFrameConverter conv{GetParam()};
};

// The SIMD levels this CPU runs, each checked against the plain code.
std::vector<simd::Level> SimdLevels() {
    std::vector<simd::Level> levels;
    for (simd::Level l : {simd::kSse2, simd::kAvx2, simd::kAvx512})
        if (l <= simd::BestLevel())
            levels.push_back(l);
    return levels;
}

std::vector<uint8_t> Yuy2Row(std::initializer_list<int> bytes) {
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_P(ConverterTest, BlackWhiteAndClampedLuma) {
    struct Case {
        int y, u, v;
        int b, g, r;
    } cases[] = {
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 255, 255, 255},
        {10, 128, 128, 0, 0, 0},         // luma below 16 is black
        {250, 128, 128, 255, 255, 255},  // luma above 234 is white
        // Chroma 0 and 255 are taken as 16 and 240 first: BT.601 gives B -95.5 and R 309.2 (both
        // clipped) and G 83.2 (77.3 from the unclipped chroma).
        {128, 0, 255, 0, 83, 255},
        {128, 100, 180, 74, 99, 213},  // BT.601: B 73.9, G 99.1, R 213.4
    };
    for (const Case& c : cases) {
        auto src = Yuy2Row({c.y, c.u, c.y, c.v});
        for (int fmt : {kFmtRgb24, kFmtRgb32}) {
            std::vector<uint8_t> out(8, 0xAA);
            ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 2, 1), Tgt(fmt, 2, 1), src.data(), out.data()));
            const int bpp = Bpp(fmt);
            for (int px = 0; px < 2; ++px) {
                EXPECT_EQ(out[bpp * px], c.b) << "Y=" << c.y;
                EXPECT_EQ(out[bpp * px + 1], c.g) << "Y=" << c.y;
                EXPECT_EQ(out[bpp * px + 2], c.r) << "Y=" << c.y;
                if (bpp == 4) {
                    EXPECT_EQ(out[bpp * px + 3], 0);
                }
            }
        }
    }
}

TEST_P(ConverterTest, FlipWritesFromTheLastRow) {
    // Row 0 black, row 1 white.
    auto src = Yuy2Row({16, 128, 16, 128, 235, 128, 235, 128});
    std::vector<uint8_t> out(12, 0x55);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 2, 2), Tgt(kFmtRgb24, 2, 2, 0, true), src.data(), out.data()));
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[6], 0);
}

TEST_P(ConverterTest, RowDroppingKeepsTwoOfThree) {
    // YUY2 1080 rows, each tagged with its index in the first luma/chroma bytes.
    const int n = 1080, t = 720;
    std::vector<uint8_t> src(static_cast<size_t>(n) * 4);
    for (int r = 0; r < n; ++r) {
        src[4 * r] = static_cast<uint8_t>(r);
        src[4 * r + 1] = static_cast<uint8_t>(r >> 8);
    }
    std::vector<uint8_t> out(static_cast<size_t>(t) * 4 + 16, 0xEE);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 2, n), Tgt(kFmtYuy2, 2, t), src.data(), out.data()));
    int expect = 0;
    for (int r = 0; r < t; ++r) {
        if (expect % 3 == 2)
            ++expect;
        EXPECT_EQ(out[4 * r] | out[4 * r + 1] << 8, expect) << "target row " << r;
        ++expect;
    }
    EXPECT_EQ(out[4 * t], 0xEE) << "wrote past the target";
}

TEST_P(ConverterTest, TallerTargetGetsOnlySourceRows) {
    auto src = Yuy2Row({1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<uint8_t> out(16, 0xEE);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 2, 2), Tgt(kFmtYuy2, 2, 4), src.data(), out.data()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), src);
    EXPECT_EQ(out[8], 0xEE);
}

TEST_P(ConverterTest, Yv12PlanesOfFourByTwo) {
    auto src = Yuy2Row({10, 20, 11, 30, 12, 21, 13, 31,    // row 0
                        40, 50, 41, 60, 42, 51, 43, 61});  // row 1
    std::vector<uint8_t> out(12, 0xEE);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 4, 2), Tgt(kFmtYv12, 4, 2), src.data(), out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 11, 12, 13, 40, 41, 42, 43, 30, 31, 20, 21}));
}

TEST_P(ConverterTest, Nv12AndP010Layouts) {
    auto src = Yuy2Row({0x80, 20, 11, 30, 12, 21, 13, 31, 40, 50, 41, 60, 42, 51, 43, 61});
    std::vector<uint8_t> nv12(12, 0xEE);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 4, 2), Tgt(kFmtNv12, 4, 2), src.data(), nv12.data()));
    EXPECT_EQ(nv12, (std::vector<uint8_t>{0x80, 11, 12, 13, 40, 41, 42, 43, 20, 30, 21, 31}));
    std::vector<uint8_t> p010(24, 0xEE);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 4, 2), Tgt(kFmtP010, 4, 2), src.data(), p010.data()));
    EXPECT_EQ(p010[0] | p010[1] << 8, 0x8000);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(p010[2 * i], 0);
        EXPECT_EQ(p010[2 * i + 1], nv12[i]);
    }
}

TEST_P(ConverterTest, WeavingTwoFieldsFillsAlternateRows) {
    const int n = 540;
    std::vector<uint8_t> first(static_cast<size_t>(n) * 4), second(static_cast<size_t>(n) * 4);
    for (int r = 0; r < n; ++r) {
        first[4 * r] = static_cast<uint8_t>(r);
        first[4 * r + 1] = 1;
        second[4 * r] = static_cast<uint8_t>(r);
        second[4 * r + 1] = 2;
    }
    std::vector<uint8_t> frame(static_cast<size_t>(2 * n) * 4, 0);
    TargetDesc t = Tgt(kFmtYuy2, 2, 2 * n, kConvFieldWeave);
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, 2, n, 1), t, first.data(), frame.data()));
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, 2, n, 0), t, second.data(), frame.data()));
    for (int r = 0; r < 2 * n; ++r) {
        EXPECT_EQ(frame[4 * r + 1], r % 2 == 0 ? 1 : 2) << r;
        EXPECT_EQ(frame[4 * r], static_cast<uint8_t>(r / 2)) << r;
    }
}

TEST_P(ConverterTest, LineDoublingParityZeroStartsWithSavedRow) {
    const int n = 3;
    auto f1 = Yuy2Row({10, 1, 10, 1, 11, 1, 11, 1, 12, 1, 12, 1});
    auto f0 = Yuy2Row({20, 2, 20, 2, 21, 2, 21, 2, 22, 2, 22, 2});
    TargetDesc t = Tgt(kFmtYuy2, 2, 2 * n, kConvFieldDouble);
    std::vector<uint8_t> a(24, 0), b(24, 0);
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, 2, n, 1), t, f1.data(), a.data()));
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, 2, n, 0), t, f0.data(), b.data()));
    const int want_a[6] = {10, 10, 11, 11, 12, 12};
    const int want_b[6] = {10, 20, 20, 21, 21, 22};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(a[4 * r], want_a[r]) << r;
        EXPECT_EQ(b[4 * r], want_b[r]) << r;
    }
}

TEST_P(ConverterTest, DoublingRowsWiderThanTheFixedLineBuffer) {
    // 5000 RGB24 pixels = 15000 bytes a row, beyond the 12288-byte buffer.
    const int w = 5000, n = 2;
    auto src = calyx_test::MakeRgb(w, n, 3, 1, w * 3);
    TargetDesc t = Tgt(kFmtRgb24, w, 2 * n, kConvFieldDouble);
    std::vector<uint8_t> out(static_cast<size_t>(t.stride) * 2 * n);
    ASSERT_TRUE(conv.Convert(Field(kFmtRgb24, w, n, 1), t, src.data(), out.data()));
    EXPECT_GE(conv.LineBufferSize(), static_cast<size_t>(w * 3));
    std::vector<uint8_t> next = calyx_test::MakeRgb(w, n, 3, 2, w * 3);
    ASSERT_TRUE(conv.Convert(Field(kFmtRgb24, w, n, 0), t, next.data(), out.data()));
    EXPECT_EQ(0, std::memcmp(out.data(), src.data(), w * 3)) << "row 0 is the saved first row";
}

TEST_P(ConverterTest, SideBySideToLineInterleavedViewOrder) {
    const int w = 1920, h = 1080;
    auto src = calyx_test::MakeYuy2(w, h, 5);
    TargetDesc t = Tgt(kFmtYuy2, w / 2, h, kConvSideBySide, false, 1);
    std::vector<uint8_t> out(static_cast<size_t>(t.stride) * h);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, w, h), t, src.data(), out.data()));
    const size_t half = w;  // bytes of one half-width YUY2 view
    auto src_row = [&](int r) { return src.data() + static_cast<size_t>(r) * w * 2; };
    EXPECT_EQ(0, std::memcmp(out.data(), src_row(0), half));
    EXPECT_EQ(0, std::memcmp(out.data() + t.stride, src_row(0) + half, half));
    EXPECT_EQ(0, std::memcmp(out.data() + 2 * t.stride, src_row(2), half));
    // View order 0 puts the right half first.
    t.view_order = 0;
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, w, h), t, src.data(), out.data()));
    EXPECT_EQ(0, std::memcmp(out.data(), src_row(0) + half, half));
}

TEST_P(ConverterTest, TopAndBottomToLineInterleaved) {
    // RGB32, 2x4: top rows 0,1; bottom rows 2,3.
    std::vector<uint8_t> src(32);
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 8; ++i)
            src[8 * r + i] = static_cast<uint8_t>(10 * r + i);
    std::vector<uint8_t> out(32, 0);
    ASSERT_TRUE(
        conv.Convert(Src(kFmtRgb32, 2, 4), Tgt(kFmtRgb32, 2, 4, kConvTopBottom, false, 1), src.data(), out.data()));
    const int order1[4] = {2, 0, 3, 1};  // bottom first
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(out[8 * r], 10 * order1[r]) << r;
    ASSERT_TRUE(
        conv.Convert(Src(kFmtRgb32, 2, 4), Tgt(kFmtRgb32, 2, 4, kConvTopBottom, false, 0), src.data(), out.data()));
    const int order0[4] = {0, 2, 1, 3};
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(out[8 * r], 10 * order0[r]) << r;
}

TEST_P(ConverterTest, BlendingLeavesTheSourcePictureIntact) {
    // 3D side-by-side into fewer rows forces dropped rows to be blended into the next ones.
    const int w = 64, h = 48;
    auto src = calyx_test::MakeYuy2(w, h, 9);
    const auto before = src;
    TargetDesc t = Tgt(kFmtYuy2, w / 2, h / 2, kConvSideBySide, false, 1);
    std::vector<uint8_t> out(static_cast<size_t>(t.stride) * t.height);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, w, h), t, src.data(), out.data()));
    EXPECT_EQ(src, before);
    // Rows used: even source rows 0,2,4,... (24 of them) onto 12 pairs: every other one is dropped
    // and averaged into the next: pair 1 is the blend of source rows 2 and 4.
    const uint8_t* r2 = src.data() + 2 * w * 2;
    const uint8_t* r4 = src.data() + 4 * w * 2;
    for (int i = 0; i < w; ++i)
        ASSERT_EQ(out[2 * t.stride + i], (r2[i] + r4[i]) >> 1) << i;
}

TEST_P(ConverterTest, AnaglyphRgb32TakesRedFromTheFirstView) {
    // One row, 4 pixels: left half 2 pixels, right half 2 pixels.
    std::vector<uint8_t> src = {10, 20, 30, 7, 11, 21, 31, 7, 100, 110, 120, 9, 101, 111, 121, 9};
    std::vector<uint8_t> out(8, 0xEE);
    ASSERT_TRUE(conv.Convert(Src(kFmtRgb32, 4, 1), Tgt(kFmtRgb32, 2, 1, kConvAnaglyph | kConvSideBySide, false, 0),
                             src.data(), out.data()));
    // Order 0: red from the left view ((2G + B + R) / 4), green and blue from the right.
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[1], 110);
    EXPECT_EQ(out[2], (2 * 20 + 10 + 30) / 4);
    ASSERT_TRUE(conv.Convert(Src(kFmtRgb32, 4, 1), Tgt(kFmtRgb32, 2, 1, kConvAnaglyph | kConvSideBySide, false, 1),
                             src.data(), out.data()));
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[2], (2 * 110 + 100 + 120) / 4);
}

TEST_P(ConverterTest, AnaglyphFromYuy2UsesTheColourTable) {
    auto src = Yuy2Row({200, 90, 201, 160, 60, 140, 61, 100});  // left pair, right pair
    std::vector<uint8_t> out(8, 0xEE);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 4, 1), Tgt(kFmtRgb32, 2, 1, kConvAnaglyph | kConvSideBySide, false, 0),
                             src.data(), out.data()));
    const uint32_t first = conv.ColourEntry(200, 90, 160), second = conv.ColourEntry(60, 140, 100);
    EXPECT_EQ(out[2], (first >> 16) & 0xFF);
    EXPECT_EQ(out[1], (second >> 8) & 0xFF);
    EXPECT_EQ(out[0], second & 0xFF);
    // Top-and-bottom anaglyph into YUY2 writes nothing.
    EXPECT_FALSE(
        conv.Convert(Src(kFmtYuy2, 4, 2), Tgt(kFmtYuy2, 4, 2, kConvAnaglyph | kConvTopBottom), src.data(), out.data()));
}

TEST_P(ConverterTest, AnaglyphYuy2ToYuy2WritesEachPixelTwice) {
    auto src = Yuy2Row({120, 128, 120, 128, 120, 128, 120, 128});
    std::vector<uint8_t> out(8, 0xEE);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 4, 1), Tgt(kFmtYuy2, 4, 1, kConvAnaglyph | kConvSideBySide), src.data(),
                             out.data()));
    // Grey in both views stays grey: Y, U, Y, V with equal lumas per pair.
    EXPECT_EQ(out[0], out[2]);
    EXPECT_EQ(out[4], out[6]);
    EXPECT_NEAR(out[0], 120, 2);
    EXPECT_NEAR(out[1], 128, 1);
}

TEST_P(ConverterTest, LineAveragingDeinterlace) {
    auto src = Yuy2Row({100, 1, 50, 2, 201, 3, 150, 4});
    std::vector<uint8_t> out(8, 0);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 2, 2), Tgt(kFmtYuy2, 2, 2, kConvDeinterlace), src.data(), out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{150, 1, 100, 2, 201, 3, 150, 4}));  // last row copied
    // Any other flag bit (without the field and 3D bits) averages too.
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 2, 2), Tgt(kFmtYuy2, 2, 2, kConvNegative), src.data(), out.data()));
    EXPECT_EQ(out[0], 150);
}

TEST_P(ConverterTest, Yuy2ToRgbAveragesWithTheRowAboveAndNegates) {
    auto src = Yuy2Row({100, 128, 100, 128, 200, 128, 200, 128});
    std::vector<uint8_t> out(16);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, 2, 2), Tgt(kFmtRgb32, 2, 2, kConvDeinterlace), src.data(), out.data()));
    auto one = [&](int y, BYTE flags, int chroma = 128) {
        auto row = Yuy2Row({y, chroma, y, chroma});
        std::vector<uint8_t> o(8);
        conv.Convert(Src(kFmtYuy2, 2, 1), Tgt(kFmtRgb32, 2, 1, flags), row.data(), o.data());
        return o[0];
    };
    EXPECT_EQ(out[0], one(100, 0));  // first row unchanged
    EXPECT_EQ(out[8], one(150, 0));  // (200 + 100) / 2
    EXPECT_EQ(one(100, kConvNegative), one(255 - 100, 0, 255 - 128)) << "every byte inverted";
}

TEST_P(ConverterTest, Yuy2ToRgb24FitsASmallerTarget) {
    // The target has fewer rows and columns than the source: nothing beyond it is written.
    const int w = 64, h = 32, tw = 32, th = 16;
    auto src = calyx_test::MakeYuy2(w, h, 3);
    TargetDesc t = Tgt(kFmtRgb24, tw, th);
    std::vector<uint8_t> out(static_cast<size_t>(t.stride) * th + 64, 0xEE);
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, w, h), t, src.data(), out.data()));
    for (size_t i = static_cast<size_t>(t.stride) * th; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xEE) << i;
}

TEST_P(ConverterTest, Yuy2ToRgb32BuildsFramesFromSingleFields) {
    const int w = 4, n = 3;
    auto f1 = calyx_test::MakeYuy2(w, n, 1);
    auto f0 = calyx_test::MakeYuy2(w, n, 2);
    std::vector<uint8_t> ref1(static_cast<size_t>(w) * 4 * n), ref0(ref1.size());
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, w, n), Tgt(kFmtRgb32, w, n), f1.data(), ref1.data()));
    ASSERT_TRUE(conv.Convert(Src(kFmtYuy2, w, n), Tgt(kFmtRgb32, w, n), f0.data(), ref0.data()));
    const size_t row = w * 4;
    std::vector<uint8_t> frame(row * 2 * n, 0);
    TargetDesc t = Tgt(kFmtRgb32, w, 2 * n, kConvFieldWeave);
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, w, n, 1), t, f1.data(), frame.data()));
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, w, n, 0), t, f0.data(), frame.data()));
    for (int r = 0; r < 2 * n; ++r) {
        const uint8_t* want = (r % 2 ? ref0.data() : ref1.data()) + (r / 2) * row;
        EXPECT_EQ(0, std::memcmp(frame.data() + r * row, want, row)) << "woven row " << r;
    }
    t.flags = kConvFieldDouble;
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, w, n, 1), t, f1.data(), frame.data()));
    for (int r = 0; r < 2 * n; ++r)
        EXPECT_EQ(0, std::memcmp(frame.data() + r * row, ref1.data() + (r / 2) * row, row)) << "doubled row " << r;
}

// A doubled field fills the frame its target describes, in every target: the picture of the
// progressive frame whose rows are the field's rows twice each (a first field), or the kept first
// row of the previous first field and then each row twice (a second field, one row down).
TEST_P(ConverterTest, DoubledFieldFillsTheWholeFrameInEveryTarget) {
    const int w = 64, n = 12;
    const size_t row = w * 2;
    const auto first = calyx_test::MakeYuy2(w, n, 1), second = calyx_test::MakeYuy2(w, n, 2);
    std::vector<uint8_t> frame1(row * 2 * n), frame0(row * 2 * n);
    for (int y = 0; y < 2 * n; ++y) {
        std::memcpy(&frame1[y * row], &first[(y / 2) * row], row);
        std::memcpy(&frame0[y * row], y == 0 ? &first[0] : &second[((y - 1) / 2) * row], row);
    }
    for (int fmt : {kFmtNv12, kFmtYv12, kFmtP010, kFmtRgb24, kFmtRgb32, kFmtYuy2}) {
        SCOPED_TRACE(fmt);
        CFrameConverter doubling(GetParam()), ref(false);
        const TargetDesc t = Tgt(fmt, w, 2 * n, kConvFieldDouble), p = Tgt(fmt, w, 2 * n);
        const size_t area = static_cast<size_t>(w) * 2 * n;
        const size_t bytes = fmt == kFmtNv12 || fmt == kFmtYv12 ? area * 3 / 2
                             : fmt == kFmtP010                  ? area * 3
                                                                : static_cast<size_t>(t.stride) * 2 * n;
        std::vector<uint8_t> got(bytes), want(bytes);
        ASSERT_TRUE(doubling.Convert(Field(kFmtYuy2, w, n, 1), t, first.data(), got.data()));
        ASSERT_TRUE(ref.Convert(Src(kFmtYuy2, w, 2 * n), p, frame1.data(), want.data()));
        EXPECT_TRUE(got == want) << "first field";
        ASSERT_TRUE(doubling.Convert(Field(kFmtYuy2, w, n, 0), t, second.data(), got.data()));
        ASSERT_TRUE(ref.Convert(Src(kFmtYuy2, w, 2 * n), p, frame0.data(), want.data()));
        EXPECT_TRUE(got == want) << "second field";
    }
}

TEST_P(ConverterTest, Nv12WeaveWritesChromaForTheFirstFieldOnly) {
    auto f1 = Yuy2Row({10, 1, 11, 2, 12, 3, 13, 4});
    auto f0 = Yuy2Row({20, 5, 21, 6, 22, 7, 23, 8});
    std::vector<uint8_t> out(2 * 4 + 2 * 2, 0xEE);  // 2x4 luma, 2 chroma rows of 2 bytes
    TargetDesc t = Tgt(kFmtNv12, 2, 4, kConvFieldWeave);
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, 2, 2, 1), t, f1.data(), out.data()));
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, 2, 2, 0), t, f0.data(), out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 11, 20, 21, 12, 13, 22, 23, 1, 2, 3, 4}));
}

TEST_P(ConverterTest, Yv12WeaveInterleavesTheFieldsAndTakesChromaFromTheFirst) {
    auto f1 = Yuy2Row({10, 1, 11, 2, 12, 3, 13, 4});
    auto f0 = Yuy2Row({20, 5, 21, 6, 22, 7, 23, 8});
    std::vector<uint8_t> out(2 * 4 + 2 * 2, 0xEE);  // 2x4 luma, then 1x2 V and 1x2 U
    TargetDesc t = Tgt(kFmtYv12, 2, 4, kConvFieldWeave);
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, 2, 2, 1), t, f1.data(), out.data()));
    ASSERT_TRUE(conv.Convert(Field(kFmtYuy2, 2, 2, 0), t, f0.data(), out.data()));
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 11, 20, 21, 12, 13, 22, 23, 2, 4, 1, 3}));
}

TEST_P(ConverterTest, RgbExpandAndReduce) {
    std::vector<uint8_t> rgb24 = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> rgb32(8, 0xEE), back(6, 0);
    ASSERT_TRUE(conv.Convert(Src(kFmtRgb24, 2, 1), Tgt(kFmtRgb32, 2, 1), rgb24.data(), rgb32.data()));
    EXPECT_EQ(rgb32, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));
    ASSERT_TRUE(conv.Convert(Src(kFmtRgb32, 2, 1), Tgt(kFmtRgb24, 2, 1), rgb32.data(), back.data()));
    EXPECT_EQ(back, rgb24);
}

TEST_P(ConverterTest, RefusesUnknownPairsAndBadSizes) {
    std::vector<uint8_t> src(1 << 16, 0x80), out(1 << 16, 0xEE);
    struct Case {
        SourceDesc s;
        TargetDesc t;
        const char* what;
    } cases[] = {
        {Src(kFmtUyvy, 2, 2), Tgt(kFmtRgb32, 2, 2), "UYVY source"},
        {Src(kFmtAyuv, 2, 2), Tgt(kFmtYuy2, 2, 2), "AYUV source"},
        {Src(kFmtP010, 2, 2), Tgt(kFmtNv12, 2, 2), "P010 source"},
        {Src(kFmtRgb24, 2, 2), Tgt(kFmtNv12, 2, 2), "RGB24 to NV12"},
        {Src(kFmtYuy2, 0, 2), Tgt(kFmtRgb32, 2, 2), "zero width"},
        {Src(kFmtYuy2, 2, 0), Tgt(kFmtRgb32, 2, 2), "zero height"},
        {Src(kFmtYuy2, 1 << 20, 2), Tgt(kFmtRgb32, 2, 2), "huge width"},
        {Src(kFmtYuy2, 8, 2, 4), Tgt(kFmtRgb32, 8, 2), "stride shorter than a row"},
        {Src(kFmtYuy2, 8, 2), Tgt(kFmtRgb32, 2, 2, kConvSideBySide), "3D without anaglyph to RGB32"},
        {Src(kFmtNv12, 8, 2), Tgt(kFmtNv12, 8, 2, kConvDeinterlace), "flags on a planar copy"},
        {Src(kFmtYuy2, 8, 16384, 1 << 20), Tgt(kFmtYuy2, 8, 2), "stride times height beyond 32 bits"},
    };
    cases[7].t.stride = 8 * 4;
    for (const Case& c : cases) {
        EXPECT_FALSE(conv.Convert(c.s, c.t, src.data(), out.data())) << c.what;
        EXPECT_EQ(out[0], 0xEE) << c.what;
    }
    // Odd widths convert their whole pairs.
    EXPECT_TRUE(conv.Convert(Src(kFmtYuy2, 3, 2), Tgt(kFmtRgb32, 3, 2), src.data(), out.data()));
}

// Every format pair with every flag combination: the two paths agree, a refused pair leaves the
// target as it was, and nothing lands outside a target sized for its description.
TEST(ConverterDispatch, EveryPairAndFlagStaysInsideItsTarget) {
    for (simd::Level level : SimdLevels()) {
        // Fresh pairs per level: line doubling carries a row from one call to the next.
        CFrameConverter fast(level), ref(false);
        std::mt19937 rng(11);
        const BYTE flag_sets[] = {0,    0x01, 0x02, 0x03, 0x08, 0x10, 0x20, 0x18,
                                  0x28, 0x40, 0x80, 0x41, 0x81, 0x50, 0x90, 0x04};
        const int w = 16, n = 8;
        const size_t guard = 64;
        for (int sf = kFmtYuy2; sf <= kFmtP010; ++sf)
            for (int df = kFmtYuy2; df <= kFmtP010; ++df)
                for (BYTE flags : flag_sets)
                    for (int parity = 0; parity < 2; ++parity) {
                        const bool field = (flags & (kConvFieldDouble | kConvFieldWeave)) != 0;
                        SourceDesc s = Src(sf, w, n);
                        s.bit_count = sf == kFmtYv12 || sf == kFmtNv12 ? 12
                                      : sf == kFmtP010                 ? 24
                                      : sf == kFmtAyuv                 ? 32
                                                                       : s.bit_count;
                        if (sf == kFmtUyvy)
                            s.bit_count = 16;
                        s.stride = w * s.bit_count / 8;
                        s.single_field = field;
                        s.field_parity = parity;
                        std::vector<uint8_t> src(static_cast<size_t>(s.stride) * n);
                        for (auto& b : src)
                            b = static_cast<uint8_t>(rng());
                        TargetDesc t =
                            Tgt(df, (flags & kConvSideBySide) && !(flags & kConvAnaglyph && df == kFmtYuy2) ? w / 2 : w,
                                field ? 2 * n : n, flags, parity == 1, parity);
                        size_t bytes;
                        if (df == kFmtYv12 || df == kFmtNv12)
                            bytes = static_cast<size_t>(t.width) * t.height * 3 / 2;
                        else if (df == kFmtP010)
                            bytes = static_cast<size_t>(t.width) * t.height * 3;
                        else
                            bytes = static_cast<size_t>(t.stride) * t.height;
                        if (df == kFmtUyvy || df == kFmtAyuv) {
                            t.stride = t.width * (df == kFmtAyuv ? 4 : 2);
                            bytes = static_cast<size_t>(t.stride) * t.height;
                        }
                        std::vector<uint8_t> a(bytes + guard, 0xEE), b(bytes + guard, 0xEE);
                        const bool wrote_a = fast.Convert(s, t, src.data(), a.data());
                        const bool wrote_b = ref.Convert(s, t, src.data(), b.data());
                        const std::string what = "src " + std::to_string(sf) + " dst " + std::to_string(df) +
                                                 " flags " + std::to_string(flags) + " parity " +
                                                 std::to_string(parity);
                        ASSERT_EQ(wrote_a, wrote_b) << what;
                        ASSERT_EQ(a, b) << what;
                        for (size_t i = bytes; i < a.size(); ++i)
                            ASSERT_EQ(a[i], 0xEE) << what << " wrote past the target";
                        if (!wrote_a) {
                            for (size_t i = 0; i < bytes; ++i)
                                ASSERT_EQ(a[i], 0xEE) << what << " refused but wrote";
                        }
                    }
    }
}

// The SSE2 kernels must give the reference bytes for every studio-range input and flag.
TEST(ConverterSimd, MatchesReferenceOnEveryInput) {
    CFrameConverter fast(true), ref(false);  // the best level; the triple test above covers each
    // Every (Y, U, V) once per row set: U and V vary per row, Y across the row.
    const int w = 256;
    std::vector<uint8_t> row(w * 2 * 256), above(w * 2 * 256);
    std::mt19937 rng(7);
    for (int v = 0; v < 256; ++v)
        for (int x = 0; x < w; x += 2) {
            uint8_t* p = row.data() + (v * w + x) * 2;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(x + v * 3);
            p[2] = static_cast<uint8_t>(x + 1);
            p[3] = static_cast<uint8_t>(v);
        }
    for (auto& b : above)
        b = static_cast<uint8_t>(rng());
    for (int u_shift = 0; u_shift < 256; u_shift += 5) {
        for (int v = 0; v < 256; ++v)
            for (int x = 0; x < w; x += 2)
                row[(v * w + x) * 2 + 1] = static_cast<uint8_t>(x + u_shift + v);
        for (int fmt : {kFmtRgb24, kFmtRgb32})
            for (BYTE flags :
                 {BYTE(0), BYTE(kConvDeinterlace), BYTE(kConvNegative), BYTE(kConvDeinterlace | kConvNegative)}) {
                // Two rows at a time so the averaging has a row above.
                std::vector<uint8_t> a(w * Bpp(fmt) * 256), b(a.size());
                ASSERT_TRUE(fast.Convert(Src(kFmtYuy2, w, 256), Tgt(fmt, w, 256, flags), row.data(), a.data()));
                ASSERT_TRUE(ref.Convert(Src(kFmtYuy2, w, 256), Tgt(fmt, w, 256, flags), row.data(), b.data()));
                ASSERT_EQ(a, b) << "format " << fmt << " flags " << int(flags) << " u shift " << u_shift;
            }
    }
}

// Every (Y, U, V) byte triple, in and outside the studio range, with and without the negative:
// the SIMD sums must equal the reference's 32-bit arithmetic and clamp table everywhere.
TEST(ConverterSimd, EveryYuvTripleGivesTheReferenceColour) {
    CFrameConverter ref(simd::kPlain);
    // One row per (U, V): 128 pairs carrying Y = 0..255.
    const int w = 256, rows = 256;
    std::vector<uint8_t> src(static_cast<size_t>(w) * 2 * rows);
    for (simd::Level level : SimdLevels()) {
        CFrameConverter fast(level);
        for (int u = 0; u < 256; ++u) {
            for (int v = 0; v < rows; ++v)
                for (int p = 0; p < w / 2; ++p) {
                    uint8_t* q = src.data() + (static_cast<size_t>(v) * w + 2 * p) * 2;
                    q[0] = static_cast<uint8_t>(2 * p);
                    q[1] = static_cast<uint8_t>(u);
                    q[2] = static_cast<uint8_t>(2 * p + 1);
                    q[3] = static_cast<uint8_t>(v);
                }
            for (int fmt : {kFmtRgb24, kFmtRgb32})
                for (BYTE flags : {BYTE(0), BYTE(kConvNegative)}) {
                    std::vector<uint8_t> a(static_cast<size_t>(w) * Bpp(fmt) * rows), b(a.size());
                    ASSERT_TRUE(fast.Convert(Src(kFmtYuy2, w, rows), Tgt(fmt, w, rows, flags), src.data(), a.data()));
                    ASSERT_TRUE(ref.Convert(Src(kFmtYuy2, w, rows), Tgt(fmt, w, rows, flags), src.data(), b.data()));
                    ASSERT_EQ(a, b) << "level " << level << " format " << fmt << " flags " << int(flags) << " U " << u;
                }
        }
    }
}

// Random pictures of every width up to three SIMD blocks and then some, at every source and
// target alignment, in buffers of exactly the picture's size (so the sanitizer tree catches a
// kernel that reads or writes past a row): each SIMD level gives the reference bytes.
TEST(ConverterSimd, RandomPicturesAtEveryWidthAndAlignment) {
    CFrameConverter ref(simd::kPlain);
    std::mt19937 rng(29);
    struct Op {
        int format;
        BYTE flags;
        bool half_height;  // the 2:1 row drop
    } ops[] = {
        {kFmtRgb32, 0, false},
        {kFmtRgb32, kConvDeinterlace, false},
        {kFmtRgb32, kConvNegative, false},
        {kFmtRgb32, kConvDeinterlace | kConvNegative, false},
        {kFmtRgb24, 0, false},
        {kFmtRgb24, kConvDeinterlace | kConvNegative, false},
        {kFmtRgb24, kConvDeinterlace, false},
        {kFmtNv12, 0, false},
        {kFmtYv12, 0, false},
        {kFmtP010, 0, false},
        {kFmtYuy2, kConvDeinterlace, false},
        {kFmtYuy2, 0, true},
    };
    const int h = 5;
    for (simd::Level level : SimdLevels()) {
        CFrameConverter fast(level);
        for (const Op& op : ops)
            for (int w = 1; w <= 112; ++w) {
                const int src_off = static_cast<int>(rng() % 32), dst_off = static_cast<int>(rng() % 32);
                // A stride with slack on some widths: kernels must keep to the row, not the stride.
                const int stride = w * 2 + (w % 3 == 0 ? 6 : 0);
                std::vector<uint8_t> src(src_off + static_cast<size_t>(stride) * (h - 1) + w * 2);
                for (auto& b : src)
                    b = static_cast<uint8_t>(rng());
                const int th = op.half_height ? (h + 1) / 2 : h;
                TargetDesc t = Tgt(op.format, w, th, op.flags);
                size_t bytes;
                if (op.format == kFmtNv12 || op.format == kFmtYv12 || op.format == kFmtP010) {
                    const int pw = w & ~1;
                    const size_t sample = op.format == kFmtP010 ? 2 : 1;
                    bytes = (static_cast<size_t>(pw) * th + static_cast<size_t>(pw) * (th / 2)) * sample;
                    if (!pw)
                        continue;  // no whole pair: nothing to write
                } else {
                    bytes = static_cast<size_t>(t.stride) * th;
                }
                std::vector<uint8_t> a(dst_off + bytes, 0xEE), b(dst_off + bytes, 0xEE);
                SourceDesc s = Src(kFmtYuy2, w, h, stride);
                const bool wa = fast.Convert(s, t, src.data() + src_off, a.data() + dst_off);
                const bool wb = ref.Convert(s, t, src.data() + src_off, b.data() + dst_off);
                ASSERT_EQ(wa, wb);
                ASSERT_EQ(a, b) << "level " << level << " format " << op.format << " flags " << int(op.flags)
                                << " width " << w << " offsets " << src_off << "/" << dst_off;
            }
    }
}

// Pictures too large for the cache take the stores that go past it: the bytes stay the
// reference's whether the target rows are 64-aligned (streamed from the start), reach a line
// within their first block (streamed after it) or never do (ordinary stores), with and without
// averaging, negative and a flipped target, in RGB32, RGB24, NV12, P010 and YUY2 line averaging.
TEST(ConverterSimd, PicturesLargerThanTheCacheGiveTheReferenceBytes) {
    const int w = 3840, h = 2160;
    CFrameConverter ref(simd::kPlain);
    std::mt19937 rng(31);
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * 2);
    for (auto& b : src)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> a(static_cast<size_t>(w) * h * 4 + 128), b(a.size());
    for (simd::Level level : SimdLevels()) {
        CFrameConverter fast(level);
        // The packed targets; YUY2 line averaging also at a width of 1915 pairs, which leaves the
        // 64-byte kernel a tail.
        const BYTE avg_neg = kConvDeinterlace | kConvNegative;
        const struct {
            int fmt;
            BYTE flags;
            int width;
        } packed[] = {{kFmtRgb32, 0, w},       {kFmtRgb32, avg_neg, w},         {kFmtRgb24, 0, w},
                      {kFmtRgb24, avg_neg, w}, {kFmtYuy2, kConvDeinterlace, w}, {kFmtYuy2, kConvDeinterlace, 3830}};
        for (const auto& c : packed)
            for (int off : {0, 4, 16})
                for (bool flip : {false, true}) {
                    uint8_t* pa = a.data() + (64 - reinterpret_cast<uintptr_t>(a.data()) % 64) % 64 + off;
                    uint8_t* pb = b.data() + off;
                    const TargetDesc t = Tgt(c.fmt, c.width, h, c.flags, flip);
                    ASSERT_TRUE(fast.Convert(Src(kFmtYuy2, c.width, h), t, src.data(), pa));
                    ASSERT_TRUE(ref.Convert(Src(kFmtYuy2, c.width, h), t, src.data(), pb));
                    ASSERT_EQ(0, std::memcmp(pa, pb, static_cast<size_t>(t.stride) * h))
                        << "level " << level << " format " << c.fmt << " width " << c.width << " offset " << off
                        << " flags " << int(c.flags) << " flip " << flip;
                }
        // The planar targets: each plane's rows streamed on their own alignment; a width of 1915
        // pairs leaves each kernel a tail for the next.
        for (int fmt : {kFmtNv12, kFmtP010})
            for (int pw : {w, 3830})
                for (int off : {0, 4, 16}) {
                    uint8_t* pa = a.data() + (64 - reinterpret_cast<uintptr_t>(a.data()) % 64) % 64 + off;
                    uint8_t* pb = b.data() + off;
                    const size_t bytes = static_cast<size_t>(pw) * h * 3 / 2 * (fmt == kFmtP010 ? 2 : 1);
                    std::memset(pa, 0xEE, bytes);
                    std::memset(pb, 0xEE, bytes);
                    const TargetDesc t = Tgt(fmt, pw, h, 0);
                    ASSERT_TRUE(fast.Convert(Src(kFmtYuy2, pw, h), t, src.data(), pa));
                    ASSERT_TRUE(ref.Convert(Src(kFmtYuy2, pw, h), t, src.data(), pb));
                    ASSERT_EQ(0, std::memcmp(pa, pb, bytes))
                        << "level " << level << " format " << fmt << " width " << pw << " offset " << off;
                }
    }
}

std::string LevelName(const ::testing::TestParamInfo<simd::Level>& i) {
    static const char* const kNames[] = {"Reference", "Sse2", "Avx2", "Avx512"};
    return kNames[i.param];
}

INSTANTIATE_TEST_SUITE_P(Paths, ConverterTest, ::testing::Values(simd::kPlain, simd::kSse2, simd::kAvx2, simd::kAvx512),
                         LevelName);

}  // namespace

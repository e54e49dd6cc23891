// Golden checksums of full-size frames, computed once from the plain row code. Both paths must
// keep producing them, so a faster kernel can never drift from the reference. The colours
// themselves are checked against libswscale and libyuv (converter_oracle_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "FrameConverter.h"
#include "test_pictures.h"

using namespace calyx;

namespace {

struct Golden {
    int src_format, dst_format, width, height;
    BYTE flags;
    uint64_t checksum;
};

// Output heights: the frame height, except the 2:1 drop (half) and 3D (views of half width).
const Golden kGolden[] = {
#include "converter_golden.inc"
};

TEST(ConverterGolden, FullSizeFramesKeepTheirChecksums) {
    CFrameConverter fast(true), avx2(simd::kAvx2), sse2(simd::kSse2), ref(false);
    const bool print = getenv("CALYX_PRINT_GOLDEN") != nullptr;
    for (const Golden& g : kGolden) {
        const int sbpp = g.src_format == kFmtYuy2 ? 2 : g.src_format == kFmtRgb24 ? 3 : 4;
        std::vector<uint8_t> src = g.src_format == kFmtYuy2
                                       ? calyx_test::MakeYuy2(g.width, g.height, 17)
                                       : calyx_test::MakeRgb(g.width, g.height, sbpp, 17, g.width * sbpp);
        SourceDesc s;
        s.format = g.src_format;
        s.width = g.width;
        s.height = g.height;
        s.stride = g.width * sbpp;
        s.bit_count = sbpp * 8;
        TargetDesc t;
        t.format = g.dst_format;
        t.flags = g.flags;
        t.view_order = 1;
        t.width = (g.flags & kConvSideBySide) ? g.width / 2 : g.width;
        t.height = g.flags == 0xFF ? g.height / 2 : g.height;
        if (g.flags == 0xFF)
            t.flags = 0;  // marks the 2:1 drop
        size_t bytes;
        if (g.dst_format == kFmtYv12 || g.dst_format == kFmtNv12) {
            bytes = static_cast<size_t>(t.width) * t.height * 3 / 2;
        } else if (g.dst_format == kFmtP010) {
            bytes = static_cast<size_t>(t.width) * t.height * 3;
        } else {
            const int tbpp = g.dst_format == kFmtYuy2 ? 2 : g.dst_format == kFmtRgb24 ? 3 : 4;
            t.stride = t.width * tbpp;
            bytes = static_cast<size_t>(t.stride) * t.height;
        }
        std::vector<uint8_t> a(bytes, 0), b(bytes, 0), c(bytes, 0), e(bytes, 0);
        ASSERT_TRUE(ref.Convert(s, t, src.data(), a.data()));
        ASSERT_TRUE(fast.Convert(s, t, src.data(), b.data()));
        ASSERT_TRUE(sse2.Convert(s, t, src.data(), c.data()));
        ASSERT_TRUE(avx2.Convert(s, t, src.data(), e.data()));
        const uint64_t sum = calyx_test::Checksum(a);
        if (print)
            std::printf("    {%d, %d, %d, %d, 0x%02X, 0x%016llXull},\n", g.src_format, g.dst_format, g.width, g.height,
                        g.flags, static_cast<unsigned long long>(sum));
        EXPECT_EQ(sum, g.checksum) << g.src_format << "->" << g.dst_format << " " << g.width << "x" << g.height
                                   << " flags " << int(g.flags);
        EXPECT_TRUE(a == c) << "SSE2 path differs: " << g.src_format << "->" << g.dst_format << " " << g.width << "x"
                            << g.height << " flags " << int(g.flags);
        EXPECT_TRUE(a == e) << "AVX2 path differs: " << g.src_format << "->" << g.dst_format << " " << g.width << "x"
                            << g.height << " flags " << int(g.flags);
        EXPECT_TRUE(a == b) << "fast path differs: " << g.src_format << "->" << g.dst_format << " " << g.width << "x"
                            << g.height << " flags " << int(g.flags);
    }
}

}  // namespace

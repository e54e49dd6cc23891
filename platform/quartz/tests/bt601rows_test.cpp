// The vector rows of the BT.601 colour conversion give the bytes of the one-pixel-at-a-time
// equations over random rows of many widths, every level the processor runs.
#include "../bt601rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The BT.601 studio-range equations in 8.8 fixed point, one pixel at a time.
DWORD Reference(int y, int cb, int cr, BYTE alpha) {
    auto clip = [](int v) { return (DWORD)(v < 0 ? 0 : v > 255 ? 255 : v); };
    int c = 298 * (y - 16) + 128, d = cb - 128, e = cr - 128;
    return (DWORD)alpha << 24 | clip((c + 409 * e) >> 8) << 16 | clip((c - 100 * d - 208 * e) >> 8) << 8 |
           clip((c + 516 * d) >> 8);
}

TEST(Bt601Rows, EveryLevelGivesTheReferenceBytesAtEveryWidth) {
    std::mt19937 random(601);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int level = kBt601RowPlain; level <= Bt601RowBestLevel(); level++) {
        for (LONG n : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 100, 640, 1279, 1920}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << n << " pixels");
            // One byte past each row and a misaligned start: the rows are read and written
            // within their n pixels from any address.
            std::vector<BYTE> planes(3 * (size_t)(n + 2));
            for (BYTE& b : planes)
                b = (BYTE)byte(random);
            const BYTE *y = planes.data() + 1, *cb = y + n + 2, *cr = cb + n + 2;
            const BYTE alpha = (BYTE)byte(random);
            std::vector<DWORD> out((size_t)n + 2, 0xDEADBEEF);
            Bt601RowToArgb(y, cb, cr, alpha, out.data() + 1, n, level);
            EXPECT_EQ(0xDEADBEEFu, out[0]);
            EXPECT_EQ(0xDEADBEEFu, out[(size_t)n + 1]);
            LONG wrong = 0;
            for (LONG i = 0; i < n; i++)
                if (out[(size_t)i + 1] != Reference(y[i], cb[i], cr[i], alpha) && wrong++ < 4)
                    ADD_FAILURE() << "pixel " << i << ": " << std::hex << out[(size_t)i + 1] << " for Y " << std::dec
                                  << int(y[i]) << " Cb " << int(cb[i]) << " Cr " << int(cr[i]);
            EXPECT_EQ(0, wrong);
        }
    }
}

// The corners of the colour cube: each channel's clipping at both ends on every lane.
TEST(Bt601Rows, ExtremesClipAlikeOnEveryLane) {
    std::vector<BYTE> y, cb, cr;
    for (int a : {0, 16, 128, 235, 255})
        for (int b : {0, 16, 128, 240, 255})
            for (int c : {0, 16, 128, 240, 255}) {
                y.push_back((BYTE)a);
                cb.push_back((BYTE)b);
                cr.push_back((BYTE)c);
            }
    const LONG n = (LONG)y.size();
    for (int level = kBt601RowPlain; level <= Bt601RowBestLevel(); level++) {
        SCOPED_TRACE(level);
        std::vector<DWORD> out((size_t)n);
        Bt601RowToArgb(y.data(), cb.data(), cr.data(), 0xFF, out.data(), n, level);
        for (LONG i = 0; i < n; i++)
            EXPECT_EQ(Reference(y[i], cb[i], cr[i], 0xFF), out[i]) << i;
    }
}

// Every Y, Cb, Cr triple gives the reference pixel on every level: the vector levels regroup the
// fixed-point sums, and only the whole code space shows that no triple rounds or clips apart.
TEST(Bt601Rows, EveryTripleOfTheCodeSpaceGivesTheReferencePixel) {
    std::vector<BYTE> y(256), cb(256), cr(256);
    for (int i = 0; i < 256; i++)
        y[(size_t)i] = (BYTE)i;
    std::vector<DWORD> out(256);
    for (int level = kBt601RowPlain; level <= Bt601RowBestLevel(); level++) {
        LONG wrong = 0;
        for (int u = 0; u < 256; u++)
            for (int v = 0; v < 256; v++) {
                std::fill(cb.begin(), cb.end(), (BYTE)u);
                std::fill(cr.begin(), cr.end(), (BYTE)v);
                Bt601RowToArgb(y.data(), cb.data(), cr.data(), 0x80, out.data(), 256, level);
                for (int i = 0; i < 256; i++)
                    if (out[(size_t)i] != Reference(i, u, v, 0x80) && wrong++ < 4)
                        ADD_FAILURE() << "level " << level << ": Y " << i << " Cb " << u << " Cr " << v << " gives "
                                      << std::hex << out[(size_t)i];
            }
        EXPECT_EQ(0, wrong) << "level " << level;
    }
}

// Half-width chroma widened to every pixel from any first pixel, odd or even, at any width: each
// pixel takes the pair it belongs to, and nothing past the n pixels is written.
TEST(Bt601Rows, ChromaOfPixelPairsRepeatsToEveryPixelFromAnyStart) {
    std::mt19937 random(420);
    std::uniform_int_distribution<int> byte(0, 255);
    const LONG width = 1920;
    std::vector<BYTE> pairs((size_t)width), cbPairs((size_t)width / 2), crPairs((size_t)width / 2);
    for (std::vector<BYTE>* row : {&pairs, &cbPairs, &crPairs})
        for (BYTE& b : *row)
            b = (BYTE)byte(random);
    for (bool interleaved : {true, false})
        for (LONG left : {0, 1, 2, 7, 16, 33})
            for (LONG n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 100, 1886}) {
                if (left + n > width)
                    continue;
                SCOPED_TRACE(testing::Message()
                             << (interleaved ? "pairs" : "rows") << ", from " << left << ", " << n << " pixels");
                std::vector<BYTE> cb((size_t)n + 2, 0xA5), cr((size_t)n + 2, 0x5A);
                if (interleaved)
                    RepeatChromaPairs(pairs.data(), left, cb.data() + 1, cr.data() + 1, n);
                else
                    RepeatChromaRows(cbPairs.data(), crPairs.data(), left, cb.data() + 1, cr.data() + 1, n);
                EXPECT_EQ(0xA5, cb[0]);
                EXPECT_EQ(0xA5, cb[(size_t)n + 1]);
                EXPECT_EQ(0x5A, cr[0]);
                EXPECT_EQ(0x5A, cr[(size_t)n + 1]);
                LONG wrong = 0;
                for (LONG i = 0; i < n; i++) {
                    size_t pair = (size_t)(left + i) / 2;
                    BYTE u = interleaved ? pairs[pair * 2] : cbPairs[pair];
                    BYTE v = interleaved ? pairs[pair * 2 + 1] : crPairs[pair];
                    if ((cb[(size_t)i + 1] != u || cr[(size_t)i + 1] != v) && wrong++ < 4)
                        ADD_FAILURE() << "pixel " << i << ": " << int(cb[(size_t)i + 1]) << ","
                                      << int(cr[(size_t)i + 1]) << " for " << int(u) << "," << int(v);
                }
                EXPECT_EQ(0, wrong);
            }
}

// NV12 and packed 4:2:2 rows converted straight from their own bytes give the reference pixels
// of each pixel's luma and its pair's chroma, from any first pixel, odd or even, at any width, on
// every level; nothing past the pixels is written, nor read: each row ends its buffer.
TEST(Bt601Rows, PairedRowsGiveTheReferencePixelsFromAnyStart) {
    std::mt19937 random(12);
    std::uniform_int_distribution<int> byte(0, 255);
    const LONG width = 1920;
    for (int kind = 0; kind < 3; kind++) {  // NV12, YUY2, UYVY
        // Luma, then pairs (NV12) or the packed row alone, each in a buffer of its own size.
        std::vector<BYTE> luma(kind ? 0 : (size_t)width), bytes((size_t)width * (kind ? 2 : 1));
        for (std::vector<BYTE>* row : {&luma, &bytes})
            for (BYTE& b : *row)
                b = (BYTE)byte(random);
        for (int level = kBt601RowPlain; level <= Bt601RowBestLevel(); level++)
            for (LONG left : {0, 1, 2, 16, 33, 34})
                for (LONG n : {0L, 1L, 2L, 15L, 16L, 17L, 31L, 32L, 33L, 63L, 100L, 1886L, width - left}) {
                    if (left + n > width)
                        continue;
                    SCOPED_TRACE(testing::Message() << "kind " << kind << ", level " << level << ", from " << left
                                                    << ", " << n << " pixels");
                    // The rows' last bytes end their heap blocks, so the sanitizer sees a read past them.
                    std::vector<BYTE> tailLuma(kind ? luma.end() : luma.begin() + left, luma.end());
                    std::vector<DWORD> out((size_t)n + 1, 0xDEADBEEF);
                    const BYTE alpha = (BYTE)byte(random);
                    if (kind == 0)
                        Bt601PairsRowToArgb(tailLuma.data(), bytes.data(), left, alpha, out.data(), n, level);
                    else
                        Bt601PackedRowToArgb(bytes.data(), kind == 1, left, alpha, out.data(), n, level);
                    EXPECT_EQ(0xDEADBEEFu, out[(size_t)n]);
                    LONG wrong = 0;
                    for (LONG i = 0; i < n; i++) {
                        const size_t pair = (size_t)(left + i) / 2;
                        const int odd = (left + i) & 1;
                        BYTE y, u, v;
                        if (kind == 0) {
                            y = luma[(size_t)(left + i)], u = bytes[pair * 2], v = bytes[pair * 2 + 1];
                        } else {
                            // Y0 Cb Y1 Cr, or Cb Y0 Cr Y1.
                            const BYTE* q = bytes.data() + pair * 4;
                            y = kind == 1 ? q[odd * 2] : q[1 + odd * 2];
                            u = kind == 1 ? q[1] : q[0];
                            v = kind == 1 ? q[3] : q[2];
                        }
                        const DWORD want = Reference(y, u, v, alpha);
                        if (out[(size_t)i] != want && wrong++ < 4)
                            ADD_FAILURE() << "pixel " << i << ": " << std::hex << out[(size_t)i] << " for " << want;
                    }
                    EXPECT_EQ(0, wrong);
                }
    }
}

// Packed 4:2:2 rows split into full rows from any first pixel at any width, in both byte orders:
// each pixel takes its own luma byte and its pair's chroma, and nothing past n pixels is written.
TEST(Bt601Rows, PackedPairsSplitToEveryPixelFromAnyStart) {
    std::mt19937 random(422);
    std::uniform_int_distribution<int> byte(0, 255);
    const LONG width = 1920;
    std::vector<BYTE> row((size_t)width * 2);
    for (BYTE& b : row)
        b = (BYTE)byte(random);
    for (bool lumaFirst : {true, false})
        for (LONG left : {0, 1, 2, 7, 16, 33})
            for (LONG n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 100, 1886}) {
                if (left + n > width)
                    continue;
                SCOPED_TRACE(testing::Message()
                             << (lumaFirst ? "YUY2" : "UYVY") << ", from " << left << ", " << n << " pixels");
                std::vector<BYTE> y((size_t)n + 2, 0x3C), cb((size_t)n + 2, 0xA5), cr((size_t)n + 2, 0x5A);
                SplitPackedPairs(row.data(), lumaFirst, left, y.data() + 1, cb.data() + 1, cr.data() + 1, n);
                for (const std::vector<BYTE>* out : {&y, &cb, &cr}) {
                    EXPECT_EQ((*out)[0], out == &y ? 0x3C : out == &cb ? 0xA5 : 0x5A);
                    EXPECT_EQ((*out)[(size_t)n + 1], out == &y ? 0x3C : out == &cb ? 0xA5 : 0x5A);
                }
                LONG wrong = 0;
                for (LONG i = 0; i < n; i++) {
                    // Bytes of a pair: Y0 Cb Y1 Cr, or Cb Y0 Cr Y1.
                    const BYTE* pair = row.data() + (size_t)((left + i) / 2) * 4;
                    const int odd = (left + i) & 1;
                    BYTE ey = lumaFirst ? pair[odd * 2] : pair[1 + odd * 2];
                    BYTE eu = lumaFirst ? pair[1] : pair[0], ev = lumaFirst ? pair[3] : pair[2];
                    const size_t at = (size_t)i + 1;
                    if ((y[at] != ey || cb[at] != eu || cr[at] != ev) && wrong++ < 4)
                        ADD_FAILURE() << "pixel " << i << ": " << int(y[at]) << "," << int(cb[at]) << "," << int(cr[at])
                                      << " for " << int(ey) << "," << int(eu) << "," << int(ev);
                }
                EXPECT_EQ(0, wrong);
            }
}

}  // namespace

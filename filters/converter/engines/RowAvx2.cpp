#include "RowAvx2.h"

#include <immintrin.h>
#include <stdint.h>

// Only intrinsics and plain code here: an inline function from a shared header compiled with
// -mavx2 could be picked by the linker for callers on CPUs without it.
namespace calyx {
namespace simd {
namespace avx2 {

namespace {

#define WP_INLINE inline __attribute__((always_inline))

// Asks for a line of a row read a little later: the hardware prefetcher stops at page ends, and
// large pictures run at memory speed.
WP_INLINE void Ahead(const BYTE* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }

WP_INLINE void Put32(BYTE* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// A store past the caches, for pictures too large to stay in them: the line is not read first
// (no read-for-ownership), which leaves the memory bus to the picture's own bytes. p is 16-aligned.
WP_INLINE void Stream32(BYTE* p, __m256i v) {
    __m128i* o = reinterpret_cast<__m128i*>(p);
    _mm_stream_si128(o, _mm256_castsi256_si128(v));
    _mm_stream_si128(o + 1, _mm256_extracti128_si256(v, 1));
}

template <bool kStream>
WP_INLINE void Store32(BYTE* p, __m256i v) {
    if (kStream)
        Stream32(p, v);
    else
        Put32(p, v);
}

WP_INLINE bool Aligned16(const BYTE* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// Truncating byte average (a + b) >> 1: the rounding average less the carried-out low bit.
WP_INLINE __m256i AverageDown(__m256i a, __m256i b) {
    const __m256i odd = _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), odd);
}

// 16 pixels (8 pairs) of YUY2 to BGR0. With Y in 16..235 and U, V in 16..240 each BT.601 sum
// splits into 256 times a whole part plus a remainder that fits a signed 16-bit lane:
//   298Y + 409V - 56992        = 256 (Y + 2V - 223)  + (42Y - 103V + 96)
//   298Y - 208V - 100U + 34784 = 256 (Y - V + 135)   + (42Y + 48V - 100U + 224)
//   298Y + 516U - 70688        = 256 (Y + 2U - 277)  + (42Y + 4U + 224)
// so the arithmetic shift of the remainder added to the whole part is the exact result, and
// every term is a byte pair times small signed byte weights (pmaddubsw, which cannot saturate
// within these ranges). packus then clamps as the clamp table does.
// q0 receives pixels 0..7, q1 pixels 8..15.
template <bool kAvg, bool kNeg>
WP_INLINE void Pixels(const BYTE* s, const BYTE* above, __m256i& q0, __m256i& q1) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    if (kAvg) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above));
        x = _mm256_blendv_epi8(x, AverageDown(x, a), _mm256_set1_epi16(0x00FF));
    }
    if (kNeg)
        x = _mm256_xor_si256(x, _mm256_set1_epi8(-1));
    // Quarters 0, 2 | 1, 3: after the in-lane unpacks below, pixels come out in order.
    x = _mm256_permute4x64_epi64(x, _MM_SHUFFLE(3, 1, 2, 0));
    x = _mm256_min_epu8(_mm256_max_epu8(x, _mm256_set1_epi8(16)), _mm256_set1_epi16(static_cast<short>(0xF0EB)));
    // Per pixel: (Y, V), (Y, U) and (U, V) byte pairs.
    const __m256i yv = _mm256_shuffle_epi8(x, _mm256_setr_epi8(0, 3, 2, 3, 4, 7, 6, 7, 8, 11, 10, 11, 12, 15, 14, 15, 0,
                                                               3, 2, 3, 4, 7, 6, 7, 8, 11, 10, 11, 12, 15, 14, 15));
    const __m256i yu = _mm256_shuffle_epi8(x, _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, 0,
                                                               1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13));
    const __m256i uv = _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 3, 1, 3, 5, 7, 5, 7, 9, 11, 9, 11, 13, 15, 13, 15, 1,
                                                               3, 1, 3, 5, 7, 5, 7, 9, 11, 9, 11, 13, 15, 13, 15));
    auto weights = [](int a, int b) { return _mm256_set1_epi16(static_cast<short>((b & 0xFF) << 8 | (a & 0xFF))); };
    __m256i f = _mm256_add_epi16(_mm256_maddubs_epi16(yv, weights(42, -103)), _mm256_set1_epi16(96));
    const __m256i r = _mm256_add_epi16(_mm256_maddubs_epi16(yv, weights(1, 2)),
                                       _mm256_sub_epi16(_mm256_srai_epi16(f, 8), _mm256_set1_epi16(223)));
    f = _mm256_add_epi16(_mm256_maddubs_epi16(yv, weights(42, 48)), _mm256_maddubs_epi16(uv, weights(-100, 0)));
    f = _mm256_srai_epi16(_mm256_add_epi16(f, _mm256_set1_epi16(224)), 8);
    const __m256i g =
        _mm256_add_epi16(_mm256_maddubs_epi16(yv, weights(1, -1)), _mm256_add_epi16(f, _mm256_set1_epi16(135)));
    f = _mm256_add_epi16(_mm256_maddubs_epi16(yu, weights(42, 4)), _mm256_set1_epi16(224));
    const __m256i b = _mm256_add_epi16(_mm256_maddubs_epi16(yu, weights(1, 2)),
                                       _mm256_sub_epi16(_mm256_srai_epi16(f, 8), _mm256_set1_epi16(277)));
    const __m256i br = _mm256_packus_epi16(b, r);
    const __m256i g0 = _mm256_packus_epi16(g, _mm256_setzero_si256());
    const __m256i bg = _mm256_unpacklo_epi8(br, g0);
    const __m256i r0 = _mm256_unpackhi_epi8(br, g0);
    q0 = _mm256_unpacklo_epi16(bg, r0);
    q1 = _mm256_unpackhi_epi16(bg, r0);
}

template <bool kAvg, bool kNeg, bool kStream>
int Rgb32Row(const BYTE* s, const BYTE* above, BYTE* d, int pairs, const BYTE* ahead) {
    const int done = pairs & ~7;
    for (int i = 0; i < done; i += 8) {
        __m256i q0, q1;
        Ahead(ahead + 4 * i);
        Pixels<kAvg, kNeg>(s + 4 * i, above + 4 * i, q0, q1);
        Store32<kStream>(d + 8 * i, q0);
        Store32<kStream>(d + 8 * i + 32, q1);
    }
    return done;
}

template <bool kAvg, bool kNeg>
int Rgb32Row(const BYTE* s, const BYTE* above, BYTE* d, int pairs, const BYTE* ahead, bool stream) {
    return stream && Aligned16(d) ? Rgb32Row<kAvg, kNeg, true>(s, above, d, pairs, ahead)
                                  : Rgb32Row<kAvg, kNeg, false>(s, above, d, pairs, ahead);
}

// 16 BGR0 pixels to 48 bytes of BGR: each 128-bit lane packs its four pixels into 12 bytes and is
// stored whole, the next store overwriting the 4 spare bytes. The loop therefore stops while at
// least one pair is left after a block; the caller writes that tail exactly.
template <bool kAvg, bool kNeg>
int Rgb24Row(const BYTE* s, const BYTE* above, BYTE* d, int pairs, const BYTE* ahead) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    for (; i + 8 < pairs; i += 8) {
        __m256i q0, q1;
        Ahead(ahead + 4 * i);
        Pixels<kAvg, kNeg>(s + 4 * i, above + 4 * i, q0, q1);
        const __m256i s0 = _mm256_shuffle_epi8(q0, pack);
        const __m256i s1 = _mm256_shuffle_epi8(q1, pack);
        BYTE* o = d + 6 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(s0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(s0, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 24), _mm256_castsi256_si128(s1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 36), _mm256_extracti128_si256(s1, 1));
    }
    return i;
}

int AverageRow(const BYTE* s, const BYTE* below, BYTE* d, int pairs, const BYTE* ahead) {
    const __m256i luma = _mm256_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {
        Ahead(ahead + 4 * i);
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + 4 * i));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + 4 * i + 32));
        Put32(d + 4 * i, _mm256_blendv_epi8(x0, AverageDown(x0, b0), luma));
        Put32(d + 4 * i + 32, _mm256_blendv_epi8(x1, AverageDown(x1, b1), luma));
    }
    for (; i + 8 <= pairs; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + 4 * i));
        Put32(d + 4 * i, _mm256_blendv_epi8(x, AverageDown(x, b), luma));
    }
    return i;
}

// 16 pairs: 32 luma bytes and, with uv, 32 chroma bytes.
template <bool kChroma>
int SplitRow(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead) {
    const __m256i mask = _mm256_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {
        Ahead(ahead + 4 * i);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 32));
        const __m256i y = _mm256_packus_epi16(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask));
        Put32(luma + 2 * i, _mm256_permute4x64_epi64(y, _MM_SHUFFLE(3, 1, 2, 0)));
        if (kChroma) {
            const __m256i c = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
            Put32(uv + 2 * i, _mm256_permute4x64_epi64(c, _MM_SHUFFLE(3, 1, 2, 0)));
        }
    }
    return i;
}

}  // namespace

int Yuy2ToRgb(const BYTE* s, const BYTE* above, BYTE* d, int pairs, bool negative, int bpp, const BYTE* ahead,
              bool stream) {
    if (!ahead)
        ahead = s;
    if (bpp == 4) {
        if (above)
            return negative ? Rgb32Row<true, true>(s, above, d, pairs, ahead, stream)
                            : Rgb32Row<true, false>(s, above, d, pairs, ahead, stream);
        return negative ? Rgb32Row<false, true>(s, s, d, pairs, ahead, stream)
                        : Rgb32Row<false, false>(s, s, d, pairs, ahead, stream);
    }
    if (above)
        return negative ? Rgb24Row<true, true>(s, above, d, pairs, ahead)
                        : Rgb24Row<true, false>(s, above, d, pairs, ahead);
    return negative ? Rgb24Row<false, true>(s, s, d, pairs, ahead) : Rgb24Row<false, false>(s, s, d, pairs, ahead);
}

int Yuy2AverageLuma(const BYTE* s, const BYTE* below, BYTE* d, int pairs, const BYTE* ahead) {
    return AverageRow(s, below, d, pairs, ahead ? ahead : s);
}

size_t Copy(BYTE* d, const BYTE* s, size_t bytes) {
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
        Put32(d + i, a);
        Put32(d + i + 32, b);
    }
    return i;
}

int Yuy2Split(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead) {
    if (!ahead)
        ahead = s;
    return uv ? SplitRow<true>(s, luma, uv, pairs, ahead) : SplitRow<false>(s, luma, uv, pairs, ahead);
}

}  // namespace avx2
}  // namespace simd
}  // namespace calyx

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

// Keeps a constant multiplier in a register: the compiler otherwise turns a multiply by 298 into
// five shifts and adds.
WP_INLINE __m256i Opaque(__m256i v) {
    __asm__("" : "+x"(v));
    return v;
}

WP_INLINE __m256i Words(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
// pmaddubsw weights of the (low, high) bytes of each word.
WP_INLINE __m256i Weights(int lo, int hi) { return Words((hi & 0xFF) << 8 | (lo & 0xFF)); }

// 16 pixels (8 pairs) of YUY2 to BGR0. With Y' = Y - 16 and C' = C - 128 (Y in 16..235, U, V in
// 16..240), each BT.601 sum is S = 298Y' + 128 + (chroma terms), and the reference's byte is S >> 8
// clamped to 0..255, i.e. (S clamped to 0..65535) >> 8. Held as S - 32768 in signed saturating
// words the clamp is the saturation itself: 298Y' + 128 - 32768 fits a word, and the chroma terms
// are added in pieces that each fit one and share its sign, so saturating once stays saturated:
//   R: + 204V' + 205V'     G: - 2 (104V' + 50U')     B: + 3 (172U')
// The high byte of each word, its top bit flipped, is the exact result.
// q0 receives pixels 0..7, q1 pixels 8..15.
template <bool kAvg, bool kNeg>
WP_INLINE void Pixels(const BYTE* s, const BYTE* above, __m256i& q0, __m256i& q1) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    if (kAvg) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above));
        x = _mm256_blendv_epi8(x, AverageDown(x, a), Words(0x00FF));
    }
    if (kNeg)
        x = _mm256_xor_si256(x, _mm256_set1_epi8(-1));
    // Quarters 0, 2 | 1, 3: after the in-lane unpacks below, pixels come out in order.
    x = _mm256_permute4x64_epi64(x, _MM_SHUFFLE(3, 1, 2, 0));
    x = _mm256_min_epu8(_mm256_max_epu8(x, _mm256_set1_epi8(16)), Words(0xF0EB));
    // Per pixel word: 298Y' + 128 - 32768 (wrapping arithmetic, the result fits).
    const __m256i a =
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(x, Words(0x00FF)), Opaque(Words(298))), Words(-37408));
    // Per pixel word: its pair's V', U' as signed bytes.
    const __m256i vu = _mm256_shuffle_epi8(_mm256_xor_si256(x, Words(0x8000)),
                                           _mm256_setr_epi8(3, 1, 3, 1, 7, 5, 7, 5, 11, 9, 11, 9, 15, 13, 15, 13, 3, 1,
                                                            3, 1, 7, 5, 7, 5, 11, 9, 11, 9, 15, 13, 15, 13));
    const __m256i r = _mm256_adds_epi16(_mm256_adds_epi16(a, _mm256_maddubs_epi16(Weights(204, 0), vu)),
                                        _mm256_maddubs_epi16(Weights(205, 0), vu));
    const __m256i gc = _mm256_maddubs_epi16(Weights(104, 50), vu);
    const __m256i g = _mm256_subs_epi16(_mm256_subs_epi16(a, gc), gc);
    const __m256i bc = _mm256_maddubs_epi16(Weights(0, 172), vu);
    const __m256i b = _mm256_adds_epi16(_mm256_adds_epi16(_mm256_adds_epi16(a, bc), bc), bc);
    const __m256i bg =
        _mm256_xor_si256(_mm256_or_si256(_mm256_srli_epi16(b, 8), _mm256_and_si256(g, Words(0xFF00))), Words(0x8080));
    const __m256i r0 = _mm256_xor_si256(_mm256_srli_epi16(r, 8), Words(0x0080));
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
WP_INLINE void SplitBlock(const BYTE* s, BYTE* luma, BYTE* uv, bool chroma) {
    const __m256i mask = _mm256_set1_epi16(0x00FF);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
    const __m256i y = _mm256_packus_epi16(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask));
    Put32(luma, _mm256_permute4x64_epi64(y, _MM_SHUFFLE(3, 1, 2, 0)));
    if (chroma) {
        const __m256i c = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
        Put32(uv, _mm256_permute4x64_epi64(c, _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

// Stores split across two lines cost more than the pairs they save (targets from the allocators
// sit 16 bytes past one: 1080p NV12 8 % slower than aligned, measured): where both planes' rows
// reach a 32-byte boundary at the same pair, the first block is written unaligned and the next
// ones start there, writing its last bytes again.
template <bool kChroma>
int SplitRow(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead) {
    if (pairs < 16)
        return 0;
    const uintptr_t m = reinterpret_cast<uintptr_t>(luma) & 31;
    const bool together = !kChroma || (reinterpret_cast<uintptr_t>(uv) & 31) == m;
    int i = 0;
    if (m && (m & 1) == 0 && together) {
        SplitBlock(s, luma, uv, kChroma);
        i = static_cast<int>((32 - m) / 2);
    }
    for (; i + 16 <= pairs; i += 16) {
        Ahead(ahead + 4 * i);
        SplitBlock(s + 4 * i, luma + 2 * i, kChroma ? uv + 2 * i : nullptr, kChroma);
    }
    return i > 16 ? i : 16;  // the first block at least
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

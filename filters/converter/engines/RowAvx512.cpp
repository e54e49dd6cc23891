#include "RowAvx512.h"

#include <immintrin.h>
#include <stdint.h>

// Only intrinsics and plain code here, as in RowAvx2.cpp. The arithmetic is the AVX2 kernel's
// (see its Pixels), on 32 pixels a step: 512-bit operations issue on two ports where 256-bit ones
// issue on three, so twice the width is about a third more pixels a cycle.
namespace calyx {
namespace simd {
namespace avx512 {

namespace {

#define WP_INLINE inline __attribute__((always_inline))

// Keeps a constant multiplier in a register (the compiler would expand it into shifts and adds).
WP_INLINE __m512i Opaque(__m512i v) {
    __asm__("" : "+v"(v));
    return v;
}

WP_INLINE __m512i Words(int v) { return _mm512_set1_epi16(static_cast<short>(v)); }
WP_INLINE __m512i Weights(int lo, int hi) { return Words((hi & 0xFF) << 8 | (lo & 0xFF)); }

WP_INLINE __m512i AverageDown(__m512i a, __m512i b) {
    const __m512i odd = _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_set1_epi8(1));
    return _mm512_sub_epi8(_mm512_avg_epu8(a, b), odd);
}

// 32 pixels (16 pairs) of YUY2 to BGR0: q0 receives pixels 0..15, q1 pixels 16..31.
template <bool kAvg, bool kNeg>
WP_INLINE void Pixels(const BYTE* s, const BYTE* above, __m512i& q0, __m512i& q1) {
    __m512i x = _mm512_loadu_si512(s);
    if (kAvg)
        x = _mm512_mask_blend_epi8(0x5555555555555555ull, x, AverageDown(x, _mm512_loadu_si512(above)));
    if (kNeg)
        x = _mm512_xor_si512(x, _mm512_set1_epi8(-1));
    // Lane k takes quarters k and k + 4 (zeroing forms here and below: the plain ones trip a false
    // uninitialised warning in GCC 12):
    // after the in-lane unpacks below, pixels come out in order.
    x = _mm512_maskz_permutexvar_epi64(0xFF, _mm512_setr_epi64(0, 4, 1, 5, 2, 6, 3, 7), x);
    x = _mm512_min_epu8(_mm512_max_epu8(x, _mm512_set1_epi8(16)), Words(0xF0EB));
    const __m512i a =
        _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(x, Words(0x00FF)), Opaque(Words(298))), Words(-37408));
    // Bytes 3, 1, 3, 1, 7, 5, ... of each lane: a pixel word's V', U'.
    const __m512i vu = _mm512_shuffle_epi8(_mm512_xor_si512(x, Words(0x8000)),
                                           _mm512_set4_epi32(0x0D0F0D0F, 0x090B090B, 0x05070507, 0x01030103));
    const __m512i r = _mm512_adds_epi16(_mm512_adds_epi16(a, _mm512_maddubs_epi16(Weights(204, 0), vu)),
                                        _mm512_maddubs_epi16(Weights(205, 0), vu));
    const __m512i gc = _mm512_maddubs_epi16(Weights(104, 50), vu);
    const __m512i g = _mm512_subs_epi16(_mm512_subs_epi16(a, gc), gc);
    const __m512i bc = _mm512_maddubs_epi16(Weights(0, 172), vu);
    const __m512i b = _mm512_adds_epi16(_mm512_adds_epi16(_mm512_adds_epi16(a, bc), bc), bc);
    // (g & 0xFF00) | (b >> 8) in one operation (0xCA: the first operand selects the second's bits,
    // else the third's).
    const __m512i bg =
        _mm512_xor_si512(_mm512_ternarylogic_epi32(Words(0xFF00), g, _mm512_srli_epi16(b, 8), 0xCA), Words(0x8080));
    const __m512i r0 = _mm512_xor_si512(_mm512_srli_epi16(r, 8), Words(0x0080));
    q0 = _mm512_unpacklo_epi16(bg, r0);
    q1 = _mm512_unpackhi_epi16(bg, r0);
}

enum Store { kCached, kStreamLines, kStreamPieces };

// A store past the caches writes whole lines where the target is 64-aligned, else 16-byte pieces
// (a target 16-aligned); the line is not read first, which leaves the memory bus to the picture's
// own bytes.
template <Store kStore>
WP_INLINE void Put(BYTE* p, __m512i v) {
    if (kStore == kCached) {
        _mm512_storeu_si512(p, v);
    } else if (kStore == kStreamLines) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
    } else {
        __m128i* o = reinterpret_cast<__m128i*>(p);
        _mm_stream_si128(o, _mm512_maskz_extracti32x4_epi32(0xF, v, 0));
        _mm_stream_si128(o + 1, _mm512_maskz_extracti32x4_epi32(0xF, v, 1));
        _mm_stream_si128(o + 2, _mm512_maskz_extracti32x4_epi32(0xF, v, 2));
        _mm_stream_si128(o + 3, _mm512_maskz_extracti32x4_epi32(0xF, v, 3));
    }
}

template <bool kAvg, bool kNeg, Store kStore>
int Rgb32Row(const BYTE* s, const BYTE* above, BYTE* d, int pairs, const BYTE* ahead) {
    const int done = pairs & ~15;
    for (int i = 0; i < done; i += 16) {
        __m512i q0, q1;
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i), _MM_HINT_T0);
        Pixels<kAvg, kNeg>(s + 4 * i, above + 4 * i, q0, q1);
        Put<kStore>(d + 8 * i, q0);
        Put<kStore>(d + 8 * i + 64, q1);
    }
    return done;
}

template <bool kAvg, bool kNeg>
int Rgb32Row(const BYTE* s, const BYTE* above, BYTE* d, int pairs, const BYTE* ahead, bool stream) {
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(d) & 63;
    if (stream && misalign == 0)
        return Rgb32Row<kAvg, kNeg, kStreamLines>(s, above, d, pairs, ahead);
    if (stream && (misalign & 15) == 0)
        return Rgb32Row<kAvg, kNeg, kStreamPieces>(s, above, d, pairs, ahead);
    return Rgb32Row<kAvg, kNeg, kCached>(s, above, d, pairs, ahead);
}

}  // namespace

int Yuy2ToRgb(const BYTE* s, const BYTE* above, BYTE* d, int pairs, bool negative, int bpp, const BYTE* ahead,
              bool stream) {
    if (bpp != 4)
        return 0;
    if (!ahead)
        ahead = s;
    if (above)
        return negative ? Rgb32Row<true, true>(s, above, d, pairs, ahead, stream)
                        : Rgb32Row<true, false>(s, above, d, pairs, ahead, stream);
    return negative ? Rgb32Row<false, true>(s, s, d, pairs, ahead, stream)
                    : Rgb32Row<false, false>(s, s, d, pairs, ahead, stream);
}

}  // namespace avx512
}  // namespace simd
}  // namespace calyx

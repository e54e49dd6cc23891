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

// The store for a target row: past the caches where asked and the row allows it.
Store StoreFor(const BYTE* d, bool stream) {
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(d) & 63;
    return !stream ? kCached : misalign == 0 ? kStreamLines : (misalign & 15) == 0 ? kStreamPieces : kCached;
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
    switch (StoreFor(d, stream)) {
    case kStreamLines: return Rgb32Row<kAvg, kNeg, kStreamLines>(s, above, d, pairs, ahead);
    case kStreamPieces: return Rgb32Row<kAvg, kNeg, kStreamPieces>(s, above, d, pairs, ahead);
    default: return Rgb32Row<kAvg, kNeg, kCached>(s, above, d, pairs, ahead);
    }
}

// Bytes of BGR0 pixels 0..63 (q0..q3) that make 192 bytes of BGR: output block k (64 bytes)
// picks from the pair (q[k], q[k + 1]), byte 4p + c of the four less 64k.
struct PackTable {
    alignas(64) BYTE index[3][64];
};
constexpr PackTable MakePackTable() {
    PackTable t{};
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 64; ++j) {
            const int out = 64 * k + j;
            t.index[k][j] = static_cast<BYTE>(4 * (out / 3) + out % 3 - 64 * k);
        }
    return t;
}
constexpr PackTable kPack = MakePackTable();

WP_INLINE __m512i Pack(const __m512i& a, int k, const __m512i& b) {
    return _mm512_permutex2var_epi8(a, _mm512_load_si512(kPack.index[k]), b);
}

// 64 pixels (32 pairs) a step into 192 bytes: three whole 64-byte blocks, so a 64-aligned row
// stays aligned block after block.
template <bool kAvg, bool kNeg, Store kStore>
int Rgb24Row(const BYTE* s, const BYTE* above, BYTE* d, int pairs, const BYTE* ahead) {
    const int done = pairs & ~31;
    for (int i = 0; i < done; i += 32) {
        __m512i q0, q1, q2, q3;
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i + 64), _MM_HINT_T0);
        Pixels<kAvg, kNeg>(s + 4 * i, above + 4 * i, q0, q1);
        Pixels<kAvg, kNeg>(s + 4 * i + 64, above + 4 * i + 64, q2, q3);
        BYTE* o = d + 6 * i;
        Put<kStore>(o, Pack(q0, 0, q1));
        Put<kStore>(o + 64, Pack(q1, 1, q2));
        Put<kStore>(o + 128, Pack(q2, 2, q3));
    }
    return done;
}

template <bool kAvg, bool kNeg>
int Rgb24Row(const BYTE* s, const BYTE* above, BYTE* d, int pairs, const BYTE* ahead, bool stream) {
    switch (StoreFor(d, stream)) {
    case kStreamLines: return Rgb24Row<kAvg, kNeg, kStreamLines>(s, above, d, pairs, ahead);
    case kStreamPieces: return Rgb24Row<kAvg, kNeg, kStreamPieces>(s, above, d, pairs, ahead);
    default: return Rgb24Row<kAvg, kNeg, kCached>(s, above, d, pairs, ahead);
    }
}

// Even bytes (luma) and odd bytes (U, V) of two registers of YUY2, in order.
struct SplitTable {
    alignas(64) BYTE even[64], odd[64];
};
constexpr SplitTable MakeSplitTable() {
    SplitTable t{};
    for (int j = 0; j < 64; ++j) {
        t.even[j] = static_cast<BYTE>(2 * j);
        t.odd[j] = static_cast<BYTE>(2 * j + 1);
    }
    return t;
}
constexpr SplitTable kSplit = MakeSplitTable();

// 32 pairs a step: 64 luma bytes and, with uv, 64 chroma bytes.
template <bool kChroma, Store kLuma, Store kUv>
int SplitRow(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead) {
    const int done = pairs & ~31;
    for (int i = 0; i < done; i += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i + 64), _MM_HINT_T0);
        const __m512i a = _mm512_loadu_si512(s + 4 * i);
        const __m512i b = _mm512_loadu_si512(s + 4 * i + 64);
        Put<kLuma>(luma + 2 * i, _mm512_permutex2var_epi8(a, _mm512_load_si512(kSplit.even), b));
        if (kChroma)
            Put<kUv>(uv + 2 * i, _mm512_permutex2var_epi8(a, _mm512_load_si512(kSplit.odd), b));
    }
    return done;
}

template <bool kChroma, Store kLuma>
int SplitRow(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead, Store uvStore) {
    if (!kChroma)
        return SplitRow<false, kLuma, kCached>(s, luma, uv, pairs, ahead);
    switch (uvStore) {
    case kStreamLines: return SplitRow<true, kLuma, kStreamLines>(s, luma, uv, pairs, ahead);
    case kStreamPieces: return SplitRow<true, kLuma, kStreamPieces>(s, luma, uv, pairs, ahead);
    default: return SplitRow<true, kLuma, kCached>(s, luma, uv, pairs, ahead);
    }
}

template <bool kChroma>
int SplitRow(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead, bool stream) {
    const Store uvStore = kChroma ? StoreFor(uv, stream) : kCached;
    switch (StoreFor(luma, stream)) {
    case kStreamLines: return SplitRow<kChroma, kStreamLines>(s, luma, uv, pairs, ahead, uvStore);
    case kStreamPieces: return SplitRow<kChroma, kStreamPieces>(s, luma, uv, pairs, ahead, uvStore);
    default: return SplitRow<kChroma, kCached>(s, luma, uv, pairs, ahead, uvStore);
    }
}

// P010 from 16 pairs a step: each YUY2 word (Y | C << 8) shifted up is Y as a 16-bit sample,
// masked it is C as one.
template <Store kLuma, Store kUv>
int P010Row(const BYTE* s, BYTE* luma, BYTE* uv, int pairs) {
    const int done = pairs & ~15;
    for (int i = 0; i < done; i += 16) {
        const __m512i x = _mm512_loadu_si512(s + 4 * i);
        Put<kLuma>(luma + 4 * i, _mm512_slli_epi16(x, 8));
        if (uv)
            Put<kUv>(uv + 4 * i, _mm512_and_si512(x, Words(0xFF00)));
    }
    return done;
}

template <Store kLuma>
int P010Row(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, Store uvStore) {
    switch (uvStore) {
    case kStreamLines: return P010Row<kLuma, kStreamLines>(s, luma, uv, pairs);
    case kStreamPieces: return P010Row<kLuma, kStreamPieces>(s, luma, uv, pairs);
    default: return P010Row<kLuma, kCached>(s, luma, uv, pairs);
    }
}

}  // namespace

int Yuy2Split(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead, bool stream) {
    if (!ahead)
        ahead = s;
    return uv ? SplitRow<true>(s, luma, uv, pairs, ahead, stream) : SplitRow<false>(s, luma, uv, pairs, ahead, stream);
}

int Yuy2ToP010(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, bool stream) {
    const Store uvStore = uv ? StoreFor(uv, stream) : kCached;
    switch (StoreFor(luma, stream)) {
    case kStreamLines: return P010Row<kStreamLines>(s, luma, uv, pairs, uvStore);
    case kStreamPieces: return P010Row<kStreamPieces>(s, luma, uv, pairs, uvStore);
    default: return P010Row<kCached>(s, luma, uv, pairs, uvStore);
    }
}

int Yuy2ToRgb(const BYTE* s, const BYTE* above, BYTE* d, int pairs, bool negative, int bpp, const BYTE* ahead,
              bool stream) {
    if (!ahead)
        ahead = s;
    if (bpp == 3) {
        if (above)
            return negative ? Rgb24Row<true, true>(s, above, d, pairs, ahead, stream)
                            : Rgb24Row<true, false>(s, above, d, pairs, ahead, stream);
        return negative ? Rgb24Row<false, true>(s, s, d, pairs, ahead, stream)
                        : Rgb24Row<false, false>(s, s, d, pairs, ahead, stream);
    }
    if (above)
        return negative ? Rgb32Row<true, true>(s, above, d, pairs, ahead, stream)
                        : Rgb32Row<true, false>(s, above, d, pairs, ahead, stream);
    return negative ? Rgb32Row<false, true>(s, s, d, pairs, ahead, stream)
                    : Rgb32Row<false, false>(s, s, d, pairs, ahead, stream);
}

}  // namespace avx512
}  // namespace simd
}  // namespace calyx

#include "RowAvx512.h"

#include <immintrin.h>
#include <stddef.h>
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

// How a block's 64-byte results go into a target row (`at` bytes from its start): through the
// cache; past it (whole lines, the line not read first, which leaves the memory bus to the
// picture's own bytes; row + at 64-aligned); or, for the bytes of a streamed row before its first
// whole line, through the cache and only the first `bytes` of the row.
struct Cached {};
struct Streamed {};
struct Head {
    int bytes;
};

WP_INLINE void Put(Cached, BYTE* row, int at, __m512i v) { _mm512_storeu_si512(row + at, v); }
WP_INLINE void Put(Streamed, BYTE* row, int at, __m512i v) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(row + at), v);
}
WP_INLINE void Put(Head h, BYTE* row, int at, __m512i v) {
    const int n = h.bytes - at;
    if (n > 0)
        _mm512_mask_storeu_epi8(row + at, n >= 64 ? ~0ull : (1ull << n) - 1, v);
}

// Pairs from the row's start to where a target of `bytes` bytes a pair is 64-aligned, below
// `step`; -1 where no such place is (the row is stored through the cache).
int Lead(const BYTE* d, int bytes, int step) {
    for (int k = 0; k < step; ++k)
        if ((reinterpret_cast<uintptr_t>(d + static_cast<ptrdiff_t>(k) * bytes) & 63) == 0)
            return k;
    return -1;
}

// Runs block(store, i) over a row in steps of `step` pairs and returns the pairs done from the
// row's start (the target taking `bytes` a pair). Streamed (lead >= 0), the blocks start `lead`
// pairs in, on whole lines, and the pairs before them come last, from a block at 0 that writes
// only their bytes, through the cache. A streamed store into a line the cache holds costs more
// than an ordinary one (pieces of lines streamed from a misaligned row were measured slower than
// ordinary stores): 1920x1080 RGB32 into a target 16 bytes past a line took 0.92-1.06 ms a
// picture with the first block written whole and its end streamed again, 0.84 with that block
// first on its own lines, 0.80-0.83 as here, and 0.63-0.68 into an aligned target (RGB24
// 1.02-1.14, 0.89, 0.78-0.83 and 0.67-0.70; engine alone, load 15-45).
template <class Block>
WP_INLINE int Walk(int pairs, int step, int lead, int bytes, const Block& block) {
    if (lead < 0) {
        int i = 0;
        for (; i + step <= pairs; i += step)
            block(Cached(), i);
        return i;
    }
    if (lead > 0 && pairs < step)
        return 0;
    const int end = lead + (pairs - lead) / step * step;
    for (int i = lead; i < end; i += step)
        block(Streamed(), i);
    if (lead > 0)
        block(Head{lead * bytes}, 0);
    return end;
}

template <bool kAvg, bool kNeg>
int Rgb32Row(const BYTE* s, const BYTE* above, BYTE* d, int pairs, const BYTE* ahead, bool stream) {
    return Walk(pairs, 16, stream ? Lead(d, 8, 16) : -1, 8, [&](auto store, int i) {
        __m512i q0, q1;
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i), _MM_HINT_T0);
        Pixels<kAvg, kNeg>(s + 4 * i, above + 4 * i, q0, q1);
        Put(store, d, 8 * i, q0);
        Put(store, d, 8 * i + 64, q1);
    });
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
template <bool kAvg, bool kNeg>
int Rgb24Row(const BYTE* s, const BYTE* above, BYTE* d, int pairs, const BYTE* ahead, bool stream) {
    return Walk(pairs, 32, stream ? Lead(d, 6, 32) : -1, 6, [&](auto store, int i) {
        __m512i q0, q1, q2, q3;
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i + 64), _MM_HINT_T0);
        Pixels<kAvg, kNeg>(s + 4 * i, above + 4 * i, q0, q1);
        Pixels<kAvg, kNeg>(s + 4 * i + 64, above + 4 * i + 64, q2, q3);
        Put(store, d, 6 * i, Pack(q0, 0, q1));
        Put(store, d, 6 * i + 64, Pack(q1, 1, q2));
        Put(store, d, 6 * i + 128, Pack(q2, 2, q3));
    });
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

// The lead of a row of two planes: streamed only where both reach a line at the same pair.
int Lead(const BYTE* luma, const BYTE* uv, int bytes, int step) {
    const int k = Lead(luma, bytes, step);
    return !uv || k == Lead(uv, bytes, step) ? k : -1;
}

}  // namespace

int Yuy2Split(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead, bool stream) {
    if (!ahead)
        ahead = s;
    // 32 pairs a step: 64 luma bytes and, with uv, 64 chroma bytes.
    return Walk(pairs, 32, stream ? Lead(luma, uv, 2, 32) : -1, 2, [&](auto store, int i) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i + 64), _MM_HINT_T0);
        const __m512i a = _mm512_loadu_si512(s + 4 * i);
        const __m512i b = _mm512_loadu_si512(s + 4 * i + 64);
        Put(store, luma, 2 * i, _mm512_permutex2var_epi8(a, _mm512_load_si512(kSplit.even), b));
        if (uv)
            Put(store, uv, 2 * i, _mm512_permutex2var_epi8(a, _mm512_load_si512(kSplit.odd), b));
    });
}

int Yuy2ToP010(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, bool stream) {
    // 16 pairs a step: each YUY2 word (Y | C << 8) shifted up is Y as a 16-bit sample, masked it
    // is C as one.
    return Walk(pairs, 16, stream ? Lead(luma, uv, 4, 16) : -1, 4, [&](auto store, int i) {
        const __m512i x = _mm512_loadu_si512(s + 4 * i);
        Put(store, luma, 4 * i, _mm512_slli_epi16(x, 8));
        if (uv)
            Put(store, uv, 4 * i, _mm512_and_si512(x, Words(0xFF00)));
    });
}

int Yuy2AverageLuma(const BYTE* s, const BYTE* below, BYTE* d, int pairs, const BYTE* ahead, bool stream) {
    if (!ahead)
        ahead = s;
    // 16 pairs a step: the luma bytes (the even ones) averaged with the row below, chroma kept.
    return Walk(pairs, 16, stream ? Lead(d, 4, 16) : -1, 4, [&](auto store, int i) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * i), _MM_HINT_T0);
        const __m512i x = _mm512_loadu_si512(s + 4 * i);
        const __m512i avg = AverageDown(x, _mm512_loadu_si512(below + 4 * i));
        Put(store, d, 4 * i, _mm512_mask_blend_epi8(0x5555555555555555ull, x, avg));
    });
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

#include "bt601rows.h"

#include <emmintrin.h>
#include <immintrin.h>

namespace {

inline int Clip(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void PlainRow(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out, LONG n) {
    for (LONG i = 0; i < n; i++) {
        int c = 298 * (y[i] - 16) + 128, d = cb[i] - 128, e = cr[i] - 128;
        out[i] = (DWORD)alpha << 24 | (DWORD)Clip((c + 409 * e) >> 8) << 16 |
                 (DWORD)Clip((c - 100 * d - 208 * e) >> 8) << 8 | (DWORD)Clip((c + 516 * d) >> 8);
    }
}

// The channels of eight pixels in 16-bit lanes (Y - 16, Cb - 128, Cr - 128): each sum is taken in
// 32 bits by multiplying pairs of lanes, shifted, clipped and packed with the alpha byte.
void Sse2Row(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out, LONG n) {
    const __m128i zero = _mm_setzero_si128(), k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    const __m128i round = _mm_set1_epi32(128), top = _mm_set1_epi16(255);
    const __m128i yr = _mm_set_epi16(409, 298, 409, 298, 409, 298, 409, 298);
    const __m128i yb = _mm_set_epi16(516, 298, 516, 298, 516, 298, 516, 298);
    const __m128i yg = _mm_set_epi16(-100, 298, -100, 298, -100, 298, -100, 298);
    const __m128i eg = _mm_set_epi16(0, -208, 0, -208, 0, -208, 0, -208);
    const __m128i a16 = _mm_set1_epi16((short)(alpha << 8));
    LONG i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i Y = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(y + i)), zero), k16);
        __m128i D = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(cb + i)), zero), k128);
        __m128i E = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(cr + i)), zero), k128);
        __m128i ye[2] = {_mm_unpacklo_epi16(Y, E), _mm_unpackhi_epi16(Y, E)};
        __m128i yd[2] = {_mm_unpacklo_epi16(Y, D), _mm_unpackhi_epi16(Y, D)};
        __m128i e0[2] = {_mm_unpacklo_epi16(E, zero), _mm_unpackhi_epi16(E, zero)};
        __m128i r32[2], g32[2], b32[2];
        for (int h = 0; h < 2; h++) {
            r32[h] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ye[h], yr), round), 8);
            b32[h] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yd[h], yb), round), 8);
            g32[h] = _mm_srai_epi32(
                _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yd[h], yg), _mm_madd_epi16(e0[h], eg)), round), 8);
        }
        __m128i R = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(r32[0], r32[1]), zero), top);
        __m128i G = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(g32[0], g32[1]), zero), top);
        __m128i B = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(b32[0], b32[1]), zero), top);
        __m128i bg = _mm_or_si128(B, _mm_slli_epi16(G, 8)), ra = _mm_or_si128(R, a16);
        _mm_storeu_si128((__m128i*)(out + i), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128((__m128i*)(out + i + 4), _mm_unpackhi_epi16(bg, ra));
    }
    PlainRow(y + i, cb + i, cr + i, alpha, out + i, n - i);
}

// As Sse2Row over sixteen pixels; the unpacks and packs work within each 128-bit half, so the
// halves of the two results are put back in pixel order when stored.
__attribute__((target("avx2"))) void Avx2Row(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out,
                                             LONG n) {
    const __m256i zero = _mm256_setzero_si256(), k16 = _mm256_set1_epi16(16), k128 = _mm256_set1_epi16(128);
    const __m256i round = _mm256_set1_epi32(128), top = _mm256_set1_epi16(255);
    const __m256i yr = _mm256_set1_epi32(409 << 16 | 298);
    const __m256i yb = _mm256_set1_epi32(516 << 16 | 298);
    const __m256i yg = _mm256_set1_epi32((int)(0xFF9Cu << 16 | 298u));
    const __m256i eg = _mm256_set1_epi32(0xFF30);  // -208 in the low lane
    const __m256i a16 = _mm256_set1_epi16((short)(alpha << 8));
    LONG i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i Y = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(y + i))), k16);
        __m256i D = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(cb + i))), k128);
        __m256i E = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(cr + i))), k128);
        __m256i ye[2] = {_mm256_unpacklo_epi16(Y, E), _mm256_unpackhi_epi16(Y, E)};
        __m256i yd[2] = {_mm256_unpacklo_epi16(Y, D), _mm256_unpackhi_epi16(Y, D)};
        __m256i e0[2] = {_mm256_unpacklo_epi16(E, zero), _mm256_unpackhi_epi16(E, zero)};
        __m256i r32[2], g32[2], b32[2];
        for (int h = 0; h < 2; h++) {
            r32[h] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(ye[h], yr), round), 8);
            b32[h] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yd[h], yb), round), 8);
            g32[h] = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(yd[h], yg), _mm256_madd_epi16(e0[h], eg)), round),
                8);
        }
        __m256i R = _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(r32[0], r32[1]), zero), top);
        __m256i G = _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(g32[0], g32[1]), zero), top);
        __m256i B = _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(b32[0], b32[1]), zero), top);
        __m256i bg = _mm256_or_si256(B, _mm256_slli_epi16(G, 8)), ra = _mm256_or_si256(R, a16);
        __m256i lo = _mm256_unpacklo_epi16(bg, ra), hi = _mm256_unpackhi_epi16(bg, ra);
        _mm256_storeu_si256((__m256i*)(out + i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256((__m256i*)(out + i + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    Sse2Row(y + i, cb + i, cr + i, alpha, out + i, n - i);
}

}  // namespace

int Bt601RowBestLevel() {
    static const int best = __builtin_cpu_supports("avx2") ? kBt601RowAvx2 : kBt601RowSse2;
    return best;
}

void Bt601RowToArgb(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out, LONG n, int level) {
    if (n <= 0)
        return;
    if (level > Bt601RowBestLevel())
        level = Bt601RowBestLevel();
    if (level >= kBt601RowAvx2)
        Avx2Row(y, cb, cr, alpha, out, n);
    else if (level == kBt601RowSse2)
        Sse2Row(y, cb, cr, alpha, out, n);
    else
        PlainRow(y, cb, cr, alpha, out, n);
}

void RepeatChromaPairs(const BYTE* pairs, LONG left, BYTE* cb, BYTE* cr, LONG n) {
    LONG x = 0;
    if (n > 0 && (left & 1)) {
        cb[0] = pairs[(left / 2) * 2];
        cr[0] = pairs[(left / 2) * 2 + 1];
        x = 1;
    }
    // Sixteen pixels from eight pairs: Cb in the low byte of each 16-bit lane, Cr in the high one,
    // each copied into the other half of its lane.
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; x + 16 <= n; x += 16) {
        __m128i both = _mm_loadu_si128((const __m128i*)(pairs + (left + x)));
        __m128i u = _mm_and_si128(both, low), v = _mm_srli_epi16(both, 8);
        _mm_storeu_si128((__m128i*)(cb + x), _mm_or_si128(u, _mm_slli_epi16(u, 8)));
        _mm_storeu_si128((__m128i*)(cr + x), _mm_or_si128(v, _mm_slli_epi16(v, 8)));
    }
    for (; x < n; x++) {
        const BYTE* pair = pairs + ((left + x) / 2) * 2;
        cb[x] = pair[0];
        cr[x] = pair[1];
    }
}

void RepeatChromaRows(const BYTE* cbPairs, const BYTE* crPairs, LONG left, BYTE* cb, BYTE* cr, LONG n) {
    LONG x = 0;
    if (n > 0 && (left & 1)) {
        cb[0] = cbPairs[left / 2];
        cr[0] = crPairs[left / 2];
        x = 1;
    }
    for (; x + 16 <= n; x += 16) {
        __m128i u = _mm_loadl_epi64((const __m128i*)(cbPairs + (left + x) / 2));
        __m128i v = _mm_loadl_epi64((const __m128i*)(crPairs + (left + x) / 2));
        _mm_storeu_si128((__m128i*)(cb + x), _mm_unpacklo_epi8(u, u));
        _mm_storeu_si128((__m128i*)(cr + x), _mm_unpacklo_epi8(v, v));
    }
    for (; x < n; x++) {
        cb[x] = cbPairs[(left + x) / 2];
        cr[x] = crPairs[(left + x) / 2];
    }
}

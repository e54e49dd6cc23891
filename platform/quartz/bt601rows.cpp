#include "bt601rows.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>

namespace {

// Pixels a piece of the rows that go by full-width chroma takes.
const LONG kPiece = 256;

inline int Clip(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

void PlainRow(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out, LONG n) {
    for (LONG i = 0; i < n; i++) {
        int c = 298 * (y[i] - 16) + 128, d = cb[i] - 128, e = cr[i] - 128;
        out[i] = (DWORD)alpha << 24 | (DWORD)Clip((c + 409 * e) >> 8) << 16 |
                 (DWORD)Clip((c - 100 * d - 208 * e) >> 8) << 8 | (DWORD)Clip((c + 516 * d) >> 8);
    }
}

// The vector rows work in 16-bit lanes. Each 8.8 sum is split so that its multiple of 256 is
// added after the shift: with Y = y - 16, D = cb - 128, E = cr - 128,
//   (298Y + 409E + 128) >> 8        = Y + E  + ((42Y + 153E + 128) >> 8)
//   (298Y - 100D - 208E + 128) >> 8 = Y - E  + ((42Y - 100D + 48E + 128) >> 8)
//   (298Y + 516D + 128) >> 8        = Y + 2D + ((42Y + 4D + 128) >> 8)
// which is exact (the shifts are floors), and every bracket lies within [-20128, 29597], so no
// lane overflows; the saturating pack to bytes is the clip.

// Eight pixels: the Y, Cb and Cr bytes widened, red, green and blue in 16-bit lanes.
inline void Sse2Channels(const BYTE* y, const BYTE* cb, const BYTE* cr, __m128i* r, __m128i* g, __m128i* b) {
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    __m128i Y = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)y), zero), _mm_set1_epi16(16));
    __m128i D = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)cb), zero), round);
    __m128i E = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)cr), zero), round);
    __m128i y42 = _mm_add_epi16(_mm_mullo_epi16(Y, _mm_set1_epi16(42)), round);
    *r = _mm_add_epi16(_mm_add_epi16(Y, E),
                       _mm_srai_epi16(_mm_add_epi16(y42, _mm_mullo_epi16(E, _mm_set1_epi16(153))), 8));
    *g = _mm_add_epi16(_mm_sub_epi16(Y, E),
                       _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(y42, _mm_mullo_epi16(D, _mm_set1_epi16(-100))),
                                                    _mm_mullo_epi16(E, _mm_set1_epi16(48))),
                                      8));
    *b = _mm_add_epi16(_mm_add_epi16(Y, _mm_add_epi16(D, D)),
                       _mm_srai_epi16(_mm_add_epi16(y42, _mm_slli_epi16(D, 2)), 8));
}

void Sse2Row(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out, LONG n) {
    const __m128i a16 = _mm_set1_epi16(alpha);
    LONG i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i r, g, b;
        Sse2Channels(y + i, cb + i, cr + i, &r, &g, &b);
        // Bytes B0..B7 R0..R7 and G0..G7 A0..A7, then B G pairs and R A pairs, then pixels.
        __m128i br = _mm_packus_epi16(b, r), ga = _mm_packus_epi16(g, a16);
        __m128i bg = _mm_unpacklo_epi8(br, ga), ra = _mm_unpackhi_epi8(br, ga);
        _mm_storeu_si128((__m128i*)(out + i), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128((__m128i*)(out + i + 4), _mm_unpackhi_epi16(bg, ra));
    }
    PlainRow(y + i, cb + i, cr + i, alpha, out + i, n - i);
}

// As Sse2Row over sixteen pixels, from the pixels' Y - 16, Cb - 128 and Cr - 128 in 16-bit lanes;
// the packs and unpacks work within each 128-bit half (pixels 0-7 and 8-15), so the halves of
// the two results are put back in pixel order when stored.
__attribute__((target("avx2"), always_inline)) inline void Avx2Pixels(__m256i Y, __m256i D, __m256i E, __m256i a16,
                                                                      DWORD* out) {
    const __m256i round = _mm256_set1_epi16(128);
    __m256i y42 = _mm256_add_epi16(_mm256_mullo_epi16(Y, _mm256_set1_epi16(42)), round);
    __m256i r =
        _mm256_add_epi16(_mm256_add_epi16(Y, E),
                         _mm256_srai_epi16(_mm256_add_epi16(y42, _mm256_mullo_epi16(E, _mm256_set1_epi16(153))), 8));
    __m256i g = _mm256_add_epi16(
        _mm256_sub_epi16(Y, E),
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(y42, _mm256_mullo_epi16(D, _mm256_set1_epi16(-100))),
                                           _mm256_mullo_epi16(E, _mm256_set1_epi16(48))),
                          8));
    __m256i b = _mm256_add_epi16(_mm256_add_epi16(Y, _mm256_add_epi16(D, D)),
                                 _mm256_srai_epi16(_mm256_add_epi16(y42, _mm256_slli_epi16(D, 2)), 8));
    __m256i br = _mm256_packus_epi16(b, r), ga = _mm256_packus_epi16(g, a16);
    __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
    __m256i lo = _mm256_unpacklo_epi16(bg, ra), hi = _mm256_unpackhi_epi16(bg, ra);
    _mm256_storeu_si256((__m256i*)out, _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256((__m256i*)(out + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
}

__attribute__((target("avx2"))) void Avx2Row(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out,
                                             LONG n) {
    const __m256i round = _mm256_set1_epi16(128), a16 = _mm256_set1_epi16(alpha);
    LONG i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i Y =
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(y + i))), _mm256_set1_epi16(16));
        __m256i D = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(cb + i))), round);
        __m256i E = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(cr + i))), round);
        Avx2Pixels(Y, D, E, a16, out + i);
    }
    _mm256_zeroupper();
    Sse2Row(y + i, cb + i, cr + i, alpha, out + i, n - i);
}

// Sixteen pixels at a time with their chroma read from eight Cb, Cr pairs: Cb in the low byte of
// each 16-bit lane, Cr in the high one, each lane then given to both pixels of its pair.
__attribute__((target("avx2"))) LONG Avx2PairsRow(const BYTE* y, const BYTE* pairs, BYTE alpha, DWORD* out, LONG n) {
    const __m256i round = _mm256_set1_epi16(128), a16 = _mm256_set1_epi16(alpha);
    const __m128i low = _mm_set1_epi16(0x00FF);
    LONG i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i Y =
            _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(y + i))), _mm256_set1_epi16(16));
        __m128i both = _mm_loadu_si128((const __m128i*)(pairs + i));
        __m128i u = _mm_and_si128(both, low), v = _mm_srli_epi16(both, 8);
        __m256i D = _mm256_sub_epi16(
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(u, u)), _mm_unpackhi_epi16(u, u), 1),
            round);
        __m256i E = _mm256_sub_epi16(
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(v, v)), _mm_unpackhi_epi16(v, v), 1),
            round);
        Avx2Pixels(Y, D, E, a16, out + i);
    }
    _mm256_zeroupper();
    return i;
}

// AVX-512 (BW for the 16-bit lanes, VL for the 256-bit masked loads, VBMI for the byte
// permutes): 32 pixels a step, as Avx2Pixels. Each value is put in its word lane by one byte
// permute from the bytes as they lie, its high byte taken from a zero byte, and in the order the
// in-lane packs and unpacks need to store the pixels in pixel order: the lanes of 128-bit
// quarter q hold pixels 4q .. 4q + 3, then 16 + 4q .. 16 + 4q + 3. The last step is masked, so a
// row of any length is taken whole: bytes past it are neither read nor written.
#define WP_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
// The compiler's own intrinsics start some registers from an undefined value it then warns of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The low `k` bits set (all for k of 32 or more).
inline unsigned Low32(LONG k) { return k >= 32 ? 0xFFFFFFFFu : (1u << k) - 1; }

// Byte indexes of the permutes: for each word lane, the byte its value comes from, then a zero
// byte (byte 63 of a register loaded with 32 bytes; for 64, byte 0 of a zero register beside
// them). The luma, Cb and Cr of planar rows, of NV12 pairs, and of YUY2 and UYVY.
struct LaneBytes {
    alignas(64) BYTE plain[64], pairCb[64], pairCr[64], yuy2[3][64], uyvy[3][64];
    LaneBytes() {
        for (int lane = 0; lane < 32; lane++) {
            const int q = lane / 8, at = lane % 8;
            const int pixel = at < 4 ? 4 * q + at : 16 + 4 * q + at - 4, pair = pixel / 2;
            BYTE* const rows[] = {plain, pairCb, pairCr, yuy2[0], yuy2[1], yuy2[2], uyvy[0], uyvy[1], uyvy[2]};
            const int from[] = {pixel,        2 * pair,      2 * pair + 1, 2 * pixel,   4 * pair + 1,
                                4 * pair + 3, 2 * pixel + 1, 4 * pair,     4 * pair + 2};
            for (int i = 0; i < 9; i++) {
                rows[i][2 * lane] = (BYTE)from[i];
                rows[i][2 * lane + 1] = i < 3 ? 63 : 64;
            }
        }
    }
};
const LaneBytes kLaneBytes;

// The word lanes that `index` names of 64 bytes as they lie, or of 32. (No 64-bit mask: in a
// 32-bit build one goes through memory, a stall each time it is made.)
WP_AVX512 inline __m512i Lanes(const BYTE* index, __m512i bytes) {
    return _mm512_permutex2var_epi8(bytes, _mm512_load_si512(index), _mm512_setzero_si512());
}
WP_AVX512 inline __m512i Lanes(const BYTE* index, __m256i bytes) {
    return _mm512_permutexvar_epi8(_mm512_load_si512(index), _mm512_zextsi256_si512(bytes));
}

// The factors as values the compiler cannot see through: it would otherwise trade each multiply
// for shifts and adds, more instructions on the two ports that take 512-bit work.
struct Avx512Factors {
    __m512i f42, f153, fm100, f48;
    WP_AVX512 Avx512Factors() {
        f42 = _mm512_set1_epi16(42), f153 = _mm512_set1_epi16(153), fm100 = _mm512_set1_epi16(-100),
        f48 = _mm512_set1_epi16(48);
        __asm__("" : "+v"(f42), "+v"(f153), "+v"(fm100), "+v"(f48));
    }
};

// 32 pixels from their y, cb and cr in word lanes (in the lane order above) into `out`, the
// first `k` of them when `kTail`.
template <bool kTail>
WP_AVX512 inline void Avx512Pixels(const Avx512Factors& f, __m512i y, __m512i cb, __m512i cr, __m512i a16, DWORD* out,
                                   LONG k) {
    const __m512i round = _mm512_set1_epi16(128);
    __m512i Y = _mm512_sub_epi16(y, _mm512_set1_epi16(16)), D = _mm512_sub_epi16(cb, round),
            E = _mm512_sub_epi16(cr, round);
    __m512i y42 = _mm512_add_epi16(_mm512_mullo_epi16(Y, f.f42), round);
    __m512i r = _mm512_add_epi16(_mm512_add_epi16(Y, E),
                                 _mm512_srai_epi16(_mm512_add_epi16(y42, _mm512_mullo_epi16(E, f.f153)), 8));
    __m512i g = _mm512_add_epi16(
        _mm512_sub_epi16(Y, E),
        _mm512_srai_epi16(
            _mm512_add_epi16(_mm512_add_epi16(y42, _mm512_mullo_epi16(D, f.fm100)), _mm512_mullo_epi16(E, f.f48)), 8));
    __m512i b = _mm512_add_epi16(_mm512_add_epi16(Y, _mm512_add_epi16(D, D)),
                                 _mm512_srai_epi16(_mm512_add_epi16(y42, _mm512_slli_epi16(D, 2)), 8));
    __m512i br = _mm512_packus_epi16(b, r), ga = _mm512_packus_epi16(g, a16);
    __m512i bg = _mm512_unpacklo_epi8(br, ga), ra = _mm512_unpackhi_epi8(br, ga);
    __m512i first = _mm512_unpacklo_epi16(bg, ra), second = _mm512_unpackhi_epi16(bg, ra);
    if (kTail) {
        _mm512_mask_storeu_epi32(out, (__mmask16)Low32(k), first);
        _mm512_mask_storeu_epi32(out + 16, (__mmask16)Low32(k > 16 ? k - 16 : 0), second);
    } else {
        _mm512_storeu_si512(out, first);
        _mm512_storeu_si512(out + 16, second);
    }
}

// The loops below run whole steps of 32 pixels, then one masked step for the rest.
WP_AVX512 void Avx512Row(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out, LONG n) {
    const Avx512Factors f;
    const __m512i a16 = _mm512_set1_epi16(alpha);
    const BYTE* at = kLaneBytes.plain;
    LONG i = 0;
    for (; i + 32 <= n; i += 32)
        Avx512Pixels<false>(f, Lanes(at, _mm256_loadu_si256((const __m256i*)(y + i))),
                            Lanes(at, _mm256_loadu_si256((const __m256i*)(cb + i))),
                            Lanes(at, _mm256_loadu_si256((const __m256i*)(cr + i))), a16, out + i, 32);
    if (i < n) {
        const __mmask32 m = (__mmask32)Low32(n - i);
        Avx512Pixels<true>(f, Lanes(at, _mm256_maskz_loadu_epi8(m, y + i)),
                           Lanes(at, _mm256_maskz_loadu_epi8(m, cb + i)), Lanes(at, _mm256_maskz_loadu_epi8(m, cr + i)),
                           a16, out + i, n - i);
    }
}

// From an even first pixel: `pairs` at its Cb, Cr pair.
WP_AVX512 void Avx512PairsRow(const BYTE* y, const BYTE* pairs, BYTE alpha, DWORD* out, LONG n) {
    const Avx512Factors f;
    const __m512i a16 = _mm512_set1_epi16(alpha);
    LONG i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i P = _mm256_loadu_si256((const __m256i*)(pairs + i));
        Avx512Pixels<false>(f, Lanes(kLaneBytes.plain, _mm256_loadu_si256((const __m256i*)(y + i))),
                            Lanes(kLaneBytes.pairCb, P), Lanes(kLaneBytes.pairCr, P), a16, out + i, 32);
    }
    if (i < n) {
        // The pairs of the last k pixels: k rounded up to whole pairs.
        const LONG k = n - i;
        const __m256i P = _mm256_maskz_loadu_epi8((__mmask32)Low32((k + 1) & ~1L), pairs + i);
        Avx512Pixels<true>(f, Lanes(kLaneBytes.plain, _mm256_maskz_loadu_epi8((__mmask32)Low32(k), y + i)),
                           Lanes(kLaneBytes.pairCb, P), Lanes(kLaneBytes.pairCr, P), a16, out + i, k);
    }
}

// From an even first pixel: `row` at its pair's first byte.
WP_AVX512 void Avx512PackedRow(const BYTE* row, bool lumaFirst, BYTE alpha, DWORD* out, LONG n) {
    const Avx512Factors f;
    const __m512i a16 = _mm512_set1_epi16(alpha);
    const BYTE(&at)[3][64] = lumaFirst ? kLaneBytes.yuy2 : kLaneBytes.uyvy;
    LONG i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m512i both = _mm512_loadu_si512(row + (size_t)i * 2);
        Avx512Pixels<false>(f, Lanes(at[0], both), Lanes(at[1], both), Lanes(at[2], both), a16, out + i, 32);
    }
    if (i < n) {
        // Whole pairs: four bytes for each two pixels begun, in two halves of 32.
        const LONG bytes = ((n - i + 1) & ~1L) * 2;
        const BYTE* tail = row + (size_t)i * 2;
        const __m512i both =
            _mm512_inserti64x4(_mm512_zextsi256_si512(_mm256_maskz_loadu_epi8((__mmask32)Low32(bytes), tail)),
                               _mm256_maskz_loadu_epi8((__mmask32)Low32(bytes > 32 ? bytes - 32 : 0), tail + 32), 1);
        Avx512Pixels<true>(f, Lanes(at[0], both), Lanes(at[1], both), Lanes(at[2], both), a16, out + i, n - i);
    }
}

#pragma GCC diagnostic pop

}  // namespace

int Bt601RowBestLevel() {
    static const int best =
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi")
            ? kBt601RowAvx512
        : __builtin_cpu_supports("avx2") ? kBt601RowAvx2
                                         : kBt601RowSse2;
    return best;
}

void Bt601RowToArgb(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out, LONG n, int level) {
    if (n <= 0)
        return;
    if (level > Bt601RowBestLevel())
        level = Bt601RowBestLevel();
    if (level >= kBt601RowAvx512)
        Avx512Row(y, cb, cr, alpha, out, n);
    else if (level == kBt601RowAvx2)
        Avx2Row(y, cb, cr, alpha, out, n);
    else if (level == kBt601RowSse2)
        Sse2Row(y, cb, cr, alpha, out, n);
    else
        PlainRow(y, cb, cr, alpha, out, n);
}

void Bt601PairsRowToArgb(const BYTE* y, const BYTE* pairs, LONG left, BYTE alpha, DWORD* out, LONG n, int level) {
    if (n <= 0)
        return;
    level = std::min(level, Bt601RowBestLevel());
    if (left & 1) {
        // The first pixel shares its pair with the one before it.
        PlainRow(y, pairs + left - 1, pairs + left, alpha, out, 1);
        if (--n == 0)
            return;
        y++, out++, left++;
    }
    if (level >= kBt601RowAvx512)
        return Avx512PairsRow(y, pairs + left, alpha, out, n);
    const LONG done = level >= kBt601RowAvx2 ? Avx2PairsRow(y, pairs + left, alpha, out, n) : 0;
    // The rest by full-width chroma, a piece at a time.
    BYTE cb[kPiece], cr[kPiece];
    for (LONG x = done; x < n; x += kPiece) {
        const LONG c = std::min(kPiece, n - x);
        RepeatChromaPairs(pairs, left + x, cb, cr, c);
        Bt601RowToArgb(y + x, cb, cr, alpha, out + x, c, level);
    }
}

void Bt601PackedRowToArgb(const BYTE* row, bool lumaFirst, LONG left, BYTE alpha, DWORD* out, LONG n, int level) {
    if (n <= 0)
        return;
    level = std::min(level, Bt601RowBestLevel());
    BYTE luma[kPiece], cb[kPiece], cr[kPiece];
    // Below AVX-512 all of it, and an odd first pixel (its pair begins before it), by full rows.
    const LONG split = level >= kBt601RowAvx512 ? (left & 1) : n;
    for (LONG x = 0; x < split; x += kPiece) {
        const LONG c = std::min(kPiece, split - x);
        SplitPackedPairs(row, lumaFirst, left + x, luma, cb, cr, c);
        Bt601RowToArgb(luma, cb, cr, alpha, out + x, c, level);
    }
    if (split < n)
        Avx512PackedRow(row + (size_t)(left + split) * 2, lumaFirst, alpha, out + split, n - split);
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

void SplitPackedPairs(const BYTE* row, bool lumaFirst, LONG left, BYTE* luma, BYTE* cb, BYTE* cr, LONG n) {
    const int y0 = lumaFirst ? 0 : 1, u = lumaFirst ? 1 : 0, v = lumaFirst ? 3 : 2;
    LONG x = 0;
    if (n > 0 && (left & 1)) {
        const BYTE* pair = row + (size_t)(left - 1) * 2;
        luma[0] = pair[y0 + 2];
        cb[0] = pair[u];
        cr[0] = pair[v];
        x = 1;
    }
    // Sixteen pixels from two loads of eight pairs' bytes: the luma bytes and the chroma bytes
    // each packed to sixteen, the chroma then in Cb, Cr pairs as RepeatChromaPairs takes them.
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (; x + 16 <= n; x += 16) {
        const BYTE* at = row + (size_t)(left + x) * 2;
        __m128i a = _mm_loadu_si128((const __m128i*)at), b = _mm_loadu_si128((const __m128i*)(at + 16));
        __m128i ya = lumaFirst ? _mm_and_si128(a, low) : _mm_srli_epi16(a, 8);
        __m128i yb = lumaFirst ? _mm_and_si128(b, low) : _mm_srli_epi16(b, 8);
        __m128i ca = lumaFirst ? _mm_srli_epi16(a, 8) : _mm_and_si128(a, low);
        __m128i cbb = lumaFirst ? _mm_srli_epi16(b, 8) : _mm_and_si128(b, low);
        _mm_storeu_si128((__m128i*)(luma + x), _mm_packus_epi16(ya, yb));
        __m128i pairs = _mm_packus_epi16(ca, cbb);
        __m128i us = _mm_and_si128(pairs, low), vs = _mm_srli_epi16(pairs, 8);
        _mm_storeu_si128((__m128i*)(cb + x), _mm_or_si128(us, _mm_slli_epi16(us, 8)));
        _mm_storeu_si128((__m128i*)(cr + x), _mm_or_si128(vs, _mm_slli_epi16(vs, 8)));
    }
    for (; x < n; x++) {
        const BYTE* pair = row + (size_t)((left + x) & ~1L) * 2;
        luma[x] = pair[y0 + ((left + x) & 1) * 2];
        cb[x] = pair[u];
        cr[x] = pair[v];
    }
}

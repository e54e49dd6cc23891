#include "RowSimd.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <cstring>

#include "RowAvx2.h"
#include "RowAvx512.h"

namespace calyx {
namespace simd {

namespace {

// Truncating byte average (a + b) >> 1 without widening.
inline __m128i AverageDown(__m128i a, __m128i b) {
    const __m128i low7 = _mm_set1_epi8(0x7F);
    return _mm_add_epi8(_mm_and_si128(a, b), _mm_and_si128(_mm_srli_epi16(_mm_xor_si128(a, b), 1), low7));
}

// Eight pixels (four pairs) of studio-range YUY2 to R, G and B words.
// With Y in 16..235 and U, V in 16..240 the BT.601 sums split into a whole part and a remainder
// that stays inside 16 unsigned bits, so 16-bit lanes give the exact 32-bit results:
//   R = Y + V - 222 + ((42Y + 153V - 160) >> 8)
//   G = Y - U - V + 135 + ((42Y + 48V + 156U + 224) >> 8)
//   B = Y + 2U - 277 + ((42Y + 4U + 224) >> 8)
inline void PairsToRgb(__m128i px, __m128i& r, __m128i& g, __m128i& b) {
    const __m128i y = _mm_and_si128(px, _mm_set1_epi16(0x00FF));
    const __m128i c = _mm_srli_epi16(px, 8);
    const __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    const __m128i y42 = _mm_mullo_epi16(y, _mm_set1_epi16(42));
    __m128i t = _mm_add_epi16(y42, _mm_mullo_epi16(v, _mm_set1_epi16(153)));
    t = _mm_srli_epi16(_mm_sub_epi16(t, _mm_set1_epi16(160)), 8);
    r = _mm_add_epi16(_mm_add_epi16(y, v), _mm_sub_epi16(t, _mm_set1_epi16(222)));
    t = _mm_add_epi16(_mm_add_epi16(y42, _mm_mullo_epi16(v, _mm_set1_epi16(48))),
                      _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(156)), _mm_set1_epi16(224)));
    t = _mm_srli_epi16(t, 8);
    g = _mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(y, u), v), _mm_add_epi16(t, _mm_set1_epi16(135)));
    t = _mm_add_epi16(_mm_add_epi16(y42, _mm_slli_epi16(u, 2)), _mm_set1_epi16(224));
    t = _mm_srli_epi16(t, 8);
    b = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(u, u)), _mm_sub_epi16(t, _mm_set1_epi16(277)));
}

// Four BGR0 pixels to 12 bytes of BGR at the start of the register.
inline __m128i PackBgr(__m128i q) {
    const __m128i lo24 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i hi24 =
        _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF, static_cast<int>(0xFF000000));
    const __m128i x = _mm_or_si128(_mm_and_si128(q, lo24), _mm_and_si128(_mm_srli_epi64(q, 8), hi24));
    return _mm_or_si128(_mm_move_epi64(x), _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), x), 2));
}

}  // namespace

bool Available() { return __builtin_cpu_supports("sse2"); }

Level BestLevel() {
    static const Level level = [] {
        __builtin_cpu_init();  // the answer may be wanted before the runtime's own constructors ran
        // The runtime's AVX2 and AVX-512 bits include the operating system's consent to the
        // register state they need.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi"))
            return kAvx512;
        return __builtin_cpu_supports("avx2") ? kAvx2 : Available() ? kSse2 : kPlain;
    }();
    return level;
}

int Yuy2ToRgb(Level level, const BYTE* s, const BYTE* above, BYTE* d, int pairs, bool negative, int bpp,
              const BYTE* ahead, bool stream) {
    int i = level >= kAvx512 ? avx512::Yuy2ToRgb(s, above, d, pairs, negative, bpp, ahead, stream) : 0;
    if (level >= kAvx2 && i < pairs)
        i += avx2::Yuy2ToRgb(s + 4 * i, above ? above + 4 * i : nullptr, d + 2 * bpp * i, pairs - i, negative, bpp,
                             ahead ? ahead + 4 * i : nullptr, stream);
    const __m128i luma_mask = _mm_set1_epi16(0x00FF);
    const __m128i lo = _mm_set1_epi8(16);
    const __m128i hi = _mm_set1_epi16(static_cast<short>(0xF0EB));  // Y 235, chroma 240
    const __m128i inv = _mm_set1_epi8(negative ? -1 : 0);
    const __m128i zero = _mm_setzero_si128();
    // The wider kernels may stop at any pair (a streamed row starts its lines where the target is
    // aligned): each step checks its own end.
    for (; i + 4 <= pairs; i += 4) {
        // Four pairs (eight pixels) per step keeps the working set inside the eight i386 registers.
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        if (above) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * i));
            const __m128i avg = AverageDown(x, a);
            x = _mm_or_si128(_mm_and_si128(avg, luma_mask), _mm_andnot_si128(luma_mask, x));
        }
        x = _mm_min_epu8(_mm_max_epu8(_mm_xor_si128(x, inv), lo), hi);
        __m128i r, g, b;
        PairsToRgb(x, r, g, b);
        const __m128i bg = _mm_packus_epi16(b, g);
        const __m128i bgi = _mm_unpacklo_epi8(bg, _mm_srli_si128(bg, 8));
        const __m128i r0 = _mm_unpacklo_epi8(_mm_packus_epi16(r, zero), zero);
        const __m128i q0 = _mm_unpacklo_epi16(bgi, r0);
        const __m128i q1 = _mm_unpackhi_epi16(bgi, r0);
        if (bpp == 4) {
            BYTE* o = d + 8 * i;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), q0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), q1);
        } else {
            // BGR0 to BGR: 8 pixels into 24 bytes; the first store's last 4 bytes are overwritten by
            // the second, which is exact.
            BYTE* o = d + 6 * i;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), PackBgr(q0));
            const __m128i last = PackBgr(q1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 12), last);
            const int tail = _mm_cvtsi128_si32(_mm_srli_si128(last, 8));
            std::memcpy(o + 20, &tail, 4);
        }
    }
    return i;
}

void Yuy2Luma(Level level, const BYTE* s, BYTE* d, int pairs) { Yuy2LumaChroma(level, s, d, nullptr, pairs); }

void Yuy2LumaChroma(Level level, const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead, bool stream) {
    const __m128i mask = _mm_set1_epi16(0x00FF);
    // The 64-byte blocks pay where their stores skip the cache; rows kept in the cache are done
    // faster in 32-byte ones (measured at 1920x1080 and 3840x2160, the filter and the engine alone).
    int i = level >= kAvx512 && stream ? avx512::Yuy2Split(s, luma, uv, pairs, ahead, stream) : 0;
    if (level >= kAvx2 && i < pairs)
        i += avx2::Yuy2Split(s + 4 * i, luma + 2 * i, uv ? uv + 2 * i : nullptr, pairs - i,
                             ahead ? ahead + 4 * i : nullptr);
    for (; i + 8 <= pairs; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + 2 * i),
                         _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
        if (uv)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * i),
                             _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
    for (; i < pairs; ++i) {
        luma[2 * i] = s[4 * i];
        luma[2 * i + 1] = s[4 * i + 2];
        if (uv) {
            uv[2 * i] = s[4 * i + 1];
            uv[2 * i + 1] = s[4 * i + 3];
        }
    }
}

void Yuy2LumaPlanes(Level level, const BYTE* s, BYTE* luma, BYTE* u, BYTE* v, int pairs, const BYTE* ahead) {
    if (!u || !v) {
        Yuy2LumaChroma(level, s, luma, nullptr, pairs, ahead);
        return;
    }
    const __m128i mask = _mm_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i* p = reinterpret_cast<const __m128i*>(s + 4 * i);
        const __m128i a0 = _mm_loadu_si128(p), a1 = _mm_loadu_si128(p + 1);
        const __m128i a2 = _mm_loadu_si128(p + 2), a3 = _mm_loadu_si128(p + 3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + 2 * i),
                         _mm_packus_epi16(_mm_and_si128(a0, mask), _mm_and_si128(a1, mask)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + 2 * i + 16),
                         _mm_packus_epi16(_mm_and_si128(a2, mask), _mm_and_si128(a3, mask)));
        // U V U V ... of 16 pairs, then each plane's bytes of them.
        const __m128i c0 = _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8));
        const __m128i c1 = _mm_packus_epi16(_mm_srli_epi16(a2, 8), _mm_srli_epi16(a3, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i),
                         _mm_packus_epi16(_mm_and_si128(c0, mask), _mm_and_si128(c1, mask)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i),
                         _mm_packus_epi16(_mm_srli_epi16(c0, 8), _mm_srli_epi16(c1, 8)));
    }
    for (; i < pairs; ++i) {
        luma[2 * i] = s[4 * i];
        luma[2 * i + 1] = s[4 * i + 2];
        u[i] = s[4 * i + 1];
        v[i] = s[4 * i + 3];
    }
}

void Yuy2ToP010(Level level, const BYTE* s, BYTE* luma, BYTE* uv, int pairs, bool stream) {
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
    int i = level >= kAvx512 && stream ? avx512::Yuy2ToP010(s, luma, uv, pairs, stream) : 0;  // as above
    for (; i + 4 <= pairs; i += 4) {
        // Words Y | C << 8: shifted up they are Y as a 16-bit sample, masked C as one.
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + 4 * i), _mm_slli_epi16(a, 8));
        if (uv)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 4 * i), _mm_and_si128(a, high));
    }
    for (; i < pairs; ++i) {
        luma[4 * i] = 0;
        luma[4 * i + 1] = s[4 * i];
        luma[4 * i + 2] = 0;
        luma[4 * i + 3] = s[4 * i + 2];
        if (uv) {
            uv[4 * i] = 0;
            uv[4 * i + 1] = s[4 * i + 1];
            uv[4 * i + 2] = 0;
            uv[4 * i + 3] = s[4 * i + 3];
        }
    }
}

void Yuy2Chroma(const BYTE* s, BYTE* d, int pairs) {
    int i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i),
                         _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
    }
    for (; i < pairs; ++i) {
        d[2 * i] = s[4 * i + 1];
        d[2 * i + 1] = s[4 * i + 3];
    }
}

void Yuy2AverageLuma(Level level, const BYTE* s, const BYTE* below, BYTE* d, int pairs, const BYTE* ahead,
                     bool stream) {
    const __m128i mask = _mm_set1_epi16(0x00FF);
    // Rows of pictures past the cache are streamed in 64-byte blocks (no read of the target's
    // lines before they are written); rows kept in the cache stay on the 32-byte kernel.
    int i = level >= kAvx512 && stream ? avx512::Yuy2AverageLuma(s, below, d, pairs, ahead, stream) : 0;
    if (level >= kAvx2 && i < pairs)
        i += avx2::Yuy2AverageLuma(s + 4 * i, below + 4 * i, d + 4 * i, pairs - i, ahead ? ahead + 4 * i : nullptr);
    for (; i + 4 <= pairs; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + 4 * i));
        const __m128i avg = AverageDown(x, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i),
                         _mm_or_si128(_mm_and_si128(avg, mask), _mm_andnot_si128(mask, x)));
    }
    for (; i < pairs; ++i) {
        d[4 * i] = static_cast<BYTE>((s[4 * i] + below[4 * i]) >> 1);
        d[4 * i + 1] = s[4 * i + 1];
        d[4 * i + 2] = static_cast<BYTE>((s[4 * i + 2] + below[4 * i + 2]) >> 1);
        d[4 * i + 3] = s[4 * i + 3];
    }
}

namespace {

// Enhanced REP MOVSB (CPUID leaf 7, EBX bit 9): the string move then writes whole lines without
// reading them first.
bool FastStringMove() {
    static const bool erms = [] {
        unsigned a, b, c, d;
        return __get_cpuid_max(0, nullptr) >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 9));
    }();
    return erms;
}

}  // namespace

void CopyRow(Level level, BYTE* d, const BYTE* s, size_t bytes, bool large) {
    // Measured on rows of 3840x2160 and 1920x1080 YUY2 pictures: the string move beats the C
    // library's copy on pictures past the cache (its stores skip the read of each line), the
    // 32-byte blocks beat it on pictures in the cache.
    if (large && FastStringMove()) {
        asm volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(bytes) : : "memory");
        return;
    }
    const size_t done = level >= kAvx2 ? avx2::Copy(d, s, bytes) : 0;
    std::memcpy(d + done, s + done, bytes - done);
}

void StoreFence() { _mm_sfence(); }

}  // namespace simd
}  // namespace calyx

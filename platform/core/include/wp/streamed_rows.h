#pragma once
// Rows of 32-bit pixels written with streamed (non-temporal) stores, for the platform's copies into
// pictures nobody reads back before they leave the caches (a screen read of a megabyte or more,
// video rows drawn into a surface): a streamed store spares reading each destination line from
// memory before writing it. The caller fences (_mm_sfence) before it hands the picture on.
// The widest stores the processor has fill a write-combining line at once (on 1080p screen reads
// 64-byte stores cost a tenth less than 16-byte ones); 32-byte AVX2 stores cost twice the 16-byte
// ones on these rows, so they are not used.
#include <immintrin.h>
#include <stdint.h>

#include <algorithm>

namespace wp {

// 16 bytes with SSE2 (every processor this runs on), 64 with AVX-512.
enum StoreWidth { kStore16 = 16, kStore64 = 64 };

inline StoreWidth ProcessorWidestStore() {
    static const StoreWidth widest = [] {
        __builtin_cpu_init();  // may be asked before the runtime's own constructors ran
        // The runtime's AVX bits include the operating system's consent to the register state.
        return __builtin_cpu_supports("avx512f") ? kStore64 : kStore16;
    }();
    return widest;
}

namespace streamed {

// A source far from this processor's caches is fetched 2 KB ahead, across the page ends where the
// hardware's prefetch stops.
constexpr int kFetchAheadPixels = 512;

// Streamed runs of whole 64-byte lines (16 pixels), the destination aligned to the store width:
// each returns the pixels it wrote, Lines16 also the whole 16-byte pieces of a last part line. A
// copy writes src & `mask`, a fill `value`.
template <bool Copy, bool Fetch>
int Lines16(uint32_t* dst, const uint32_t* src, int n, uint32_t mask, uint32_t value) {
    const __m128i m = _mm_set1_epi32(int(mask)), v = _mm_set1_epi32(int(value));
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i p[4] = {v, v, v, v};
        if (Copy) {
            if (Fetch)
                _mm_prefetch(reinterpret_cast<const char*>(src + x + kFetchAheadPixels), _MM_HINT_T0);
            for (int k = 0; k < 4; ++k)
                p[k] = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 4 * k)), m);
        }
        for (int k = 0; k < 4; ++k)
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x + 4 * k), p[k]);
    }
    for (; x + 4 <= n; x += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x),
                         Copy ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)), m) : v);
    return x;
}

template <bool Copy, bool Fetch>
__attribute__((target("avx512f"))) int Lines64(uint32_t* dst, const uint32_t* src, int n, uint32_t mask,
                                               uint32_t value) {
    const __m512i m = _mm512_set1_epi32(int(mask)), v = _mm512_set1_epi32(int(value));
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m512i a = v;
        if (Copy) {
            if (Fetch)
                _mm_prefetch(reinterpret_cast<const char*>(src + x + kFetchAheadPixels), _MM_HINT_T0);
            a = _mm512_and_si512(_mm512_loadu_si512(src + x), m);
        }
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + x), a);
    }
    _mm256_zeroupper();
    return x;
}

}  // namespace streamed

// `n` pixels of a row streamed with stores of `width` (one the processor has): src & `mask` when
// Copy (src fetched ahead when Fetch), else `value`. Only the pixels before the first 16-byte
// boundary and after the last go one at a time as ordinary stores: the part lines around 64-byte
// ones take 16-byte streamed stores, since an ordinary store there first reads its line from
// memory (a picture whose rows start off a 64-byte boundary has one at every span's ends).
template <bool Copy, bool Fetch = Copy>
void StreamSpan(uint32_t* dst, const uint32_t* src, int n, uint32_t mask, uint32_t value, StoreWidth width) {
    const int head = std::min(n, int(((16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15) / 4));
    int x = 0;
    for (; x < head; ++x)
        dst[x] = Copy ? src[x] & mask : value;
    if (width == kStore64) {
        const int lead = std::min(n - x, int(((64 - (reinterpret_cast<uintptr_t>(dst + x) & 63)) & 63) / 4));
        x += streamed::Lines16<Copy, Fetch>(dst + x, Copy ? src + x : nullptr, lead, mask, value);
        x += streamed::Lines64<Copy, Fetch>(dst + x, Copy ? src + x : nullptr, n - x, mask, value);
    }
    x += streamed::Lines16<Copy, Fetch>(dst + x, Copy ? src + x : nullptr, n - x, mask, value);
    for (; x < n; ++x)
        dst[x] = Copy ? src[x] & mask : value;
}

}  // namespace wp

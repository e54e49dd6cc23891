#pragma once
// Pictures go into samples that another thread copies out, right after the grab, on another core:
// their copies stream past the caches (non-temporal stores), which never reads a destination line
// before writing it and costs the whole capture less than ordinary stores do (what a pass leaves
// in the caches is gone by the next tick, 40 ms on).
// Measured on 1080p pictures, a frame a tick: the widest stores the processor has fill a
// write-combining line at once (64-byte stores a fifth cheaper than 16-byte ones), and the source
// is fetched 2 KB ahead, across the page ends where the hardware's prefetch stops (16-byte
// stores a sixth cheaper with it).
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace scrivo {

// Bytes a streamed store writes: 16 with SSE2 (every processor this runs on), 64 with AVX-512.
// 32-byte AVX2 stores were measured too: no better than 16-byte ones on a whole picture, and
// twice their cost on rows of a few kilobytes.
enum StoreWidth { kStore16 = 16, kStore64 = 64 };

inline StoreWidth WidestStore() {
    static const StoreWidth widest = [] {
        __builtin_cpu_init();  // may be asked before the runtime's own constructors ran
        // The runtime's AVX bits include the operating system's consent to the register state.
        return __builtin_cpu_supports("avx512f") ? kStore64 : kStore16;
    }();
    return widest;
}

namespace detail {

constexpr size_t kFetchAhead = 2048;

inline void Fetch(const uint8_t* line) { _mm_prefetch(reinterpret_cast<const char*>(line + kFetchAhead), _MM_HINT_T0); }

// Each copies whole 64-byte lines to a destination aligned to its store width and returns how
// many bytes it copied.
inline size_t StreamLines16(uint8_t* d, const uint8_t* s, size_t n) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        Fetch(s + i);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
    return i;
}

__attribute__((target("avx512f"))) inline size_t StreamLines64(uint8_t* d, const uint8_t* s, size_t n) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        Fetch(s + i);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i), _mm512_loadu_si512(s + i));
    }
    _mm256_zeroupper();
    return i;
}

}  // namespace detail

// Copies n bytes with streamed stores of the given width (one the processor has).
inline void StreamCopyWith(StoreWidth width, void* dst, const void* src, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    const size_t align = size_t(width);
    const size_t head = (align - (reinterpret_cast<uintptr_t>(d) & (align - 1))) & (align - 1);
    if (n < head + 64) {
        memcpy(d, s, n);
        return;
    }
    memcpy(d, s, head);
    d += head;
    s += head;
    n -= head;
    const size_t done = width == kStore64 ? detail::StreamLines64(d, s, n) : detail::StreamLines16(d, s, n);
    memcpy(d + done, s + done, n - done);
}

inline void StreamCopy(void* dst, const void* src, size_t n) { StreamCopyWith(WidestStore(), dst, src, n); }
// Streamed stores are ordered before what follows (the sample handed on) only after this.
inline void StreamCopyDone() { _mm_sfence(); }

}  // namespace scrivo

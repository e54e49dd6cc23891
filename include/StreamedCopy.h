#pragma once
// Copies into buffers that another thread or device reads after this one is done, far from this
// processor's caches (a frame the card has just written, into a stream buffer; a grabbed picture,
// into a sample): their stores stream past the caches (non-temporal stores), which never reads a
// destination line before writing it and costs the whole capture less than ordinary stores do
// (what a pass leaves in the caches is gone by the next frame).
// Measured on 1080p pictures, a frame a tick: the widest stores the processor has fill a
// write-combining line at once (64-byte stores a fifth cheaper than 16-byte ones), and the source
// is fetched 2 KB ahead, across the page ends where the hardware's prefetch stops (16-byte stores
// a sixth cheaper with it). Kernel-mode code keeps to 16-byte stores: the wider registers are
// not saved for it.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace streamed {

// Bytes a streamed store writes: 16 with SSE2 (every processor this runs on), 64 with AVX-512.
// 32-byte AVX2 stores were measured too: no better than 16-byte ones on a whole picture, and
// twice their cost on rows of a few kilobytes.
enum StoreWidth { kStore16 = 16, kStore64 = 64 };

// The widest store of this processor (user mode only).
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

// Whole 64-byte lines, then the whole 16-byte pieces of a last part line, to a destination on a
// 16-byte boundary; returns how many bytes it copied.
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
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    return i;
}

// Whole 64-byte lines to a destination on a 64-byte boundary; returns how many bytes it copied.
__attribute__((target("avx512f"))) inline size_t StreamLines64(uint8_t* d, const uint8_t* s, size_t n) {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        Fetch(s + i);
        _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i), _mm512_loadu_si512(s + i));
    }
    _mm256_zeroupper();
    return i;
}

inline size_t Below(size_t a, size_t b) { return a < b ? a : b; }

}  // namespace detail

// Copies n bytes with streamed stores of the given width (one the processor has). Only the bytes
// before the first 16-byte boundary and after the last go as ordinary stores: the part lines
// around 64-byte ones take 16-byte streamed stores, since an ordinary store there first reads its
// line from memory (a woven field's lines, or a picture's rows that start off a 64-byte
// boundary, have one at each end).
inline void CopyWith(StoreWidth width, void* dst, const void* src, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    size_t i = detail::Below(n, (16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15);
    memcpy(d, s, i);
    if (width == kStore64) {
        const size_t lead = detail::Below(n - i, (64 - (reinterpret_cast<uintptr_t>(d + i) & 63)) & 63);
        i += detail::StreamLines16(d + i, s + i, lead);
        i += detail::StreamLines64(d + i, s + i, n - i);
    }
    i += detail::StreamLines16(d + i, s + i, n - i);
    memcpy(d + i, s + i, n - i);
}

inline void Copy(void* dst, const void* src, size_t n) { CopyWith(WidestStore(), dst, src, n); }

// Streamed stores are ordered before what follows (the buffer handed on) only after this.
inline void Done() { _mm_sfence(); }

}  // namespace streamed

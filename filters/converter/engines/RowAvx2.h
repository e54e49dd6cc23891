// AVX2 row kernels. Built in their own file with -mavx2 and called only after a CPU check
// (simd::BestLevel). Each returns how many pairs (or bytes) it did; the caller finishes the rest
// with the SSE2 or plain code, so a kernel never reads or writes past the row it is given.
#pragma once

#include <windef.h>

namespace calyx {
namespace simd {
namespace avx2 {

// ahead: a row that is read later (prefetched as this one is worked), or nullptr.
// stream: store past the caches (where the row is 16-aligned); the caller fences after the picture.
int Yuy2ToRgb(const BYTE* s, const BYTE* above, BYTE* d, int pairs, bool negative, int bpp, const BYTE* ahead,
              bool stream);
int Yuy2AverageLuma(const BYTE* s, const BYTE* below, BYTE* d, int pairs, const BYTE* ahead);
// Luma bytes of a row; with uv, also its U, V bytes (a row of an NV12 chroma plane).
int Yuy2Split(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead);
// Copies whole 64-byte blocks of a row; returns the bytes done.
size_t Copy(BYTE* d, const BYTE* s, size_t bytes);

}  // namespace avx2
}  // namespace simd
}  // namespace calyx

// AVX-512 (BW) row kernels. Built in their own file with -mavx512bw and called only after a CPU
// check (simd::BestLevel). Each returns how many pairs it did; the caller finishes the rest with
// the AVX2, SSE2 or plain code, so a kernel never reads or writes past the row it is given.
#pragma once

#include <windef.h>

namespace calyx {
namespace simd {
namespace avx512 {

// YUY2 pairs to BGR0 in blocks of 16 pairs, the bytes of the AVX2 kernel (bpp 3 is left to it:
// returns 0). ahead: a row read later, prefetched meanwhile, or nullptr. stream: store past the
// caches where the row is 16-aligned; the caller fences after the picture.
int Yuy2ToRgb(const BYTE* s, const BYTE* above, BYTE* d, int pairs, bool negative, int bpp, const BYTE* ahead,
              bool stream);

}  // namespace avx512
}  // namespace simd
}  // namespace calyx

// AVX-512 (F, BW and VBMI) row kernels. Built in their own file with -mavx512bw -mavx512vbmi and
// called only after a CPU check (simd::BestLevel). Each returns how many pairs it did; the caller
// finishes the rest with the AVX2, SSE2 or plain code, so a kernel never reads or writes past the
// row it is given.
#pragma once

#include <windef.h>

namespace calyx {
namespace simd {
namespace avx512 {

// YUY2 pairs to BGR0 in blocks of 16 pairs, or BGR (bpp 3) in blocks of 32, the bytes of the
// AVX2 kernel. ahead: a row read later, prefetched meanwhile, or nullptr. stream: store past the
// caches in whole lines, from the row's start or from where it reaches a line within its first
// block (otherwise through the cache); the caller fences after the picture.
int Yuy2ToRgb(const BYTE* s, const BYTE* above, BYTE* d, int pairs, bool negative, int bpp, const BYTE* ahead,
              bool stream);
// Luma bytes of a row in blocks of 32 pairs; with uv, also its U, V bytes (a row of an NV12
// chroma plane). stream as above, for each plane's row.
int Yuy2Split(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead, bool stream);
// YUY2 luma averaged (truncating) with the row below, chroma kept, in blocks of 16 pairs; stream
// as above.
int Yuy2AverageLuma(const BYTE* s, const BYTE* below, BYTE* d, int pairs, const BYTE* ahead, bool stream);
// P010 samples of a row (and with uv its chroma row) in blocks of 16 pairs; stream as above.
int Yuy2ToP010(const BYTE* s, BYTE* luma, BYTE* uv, int pairs, bool stream);

}  // namespace avx512
}  // namespace simd
}  // namespace calyx

// SIMD row kernels of the conversion engine: SSE2, and AVX2 (RowAvx2.h) and AVX-512 (RowAvx512.h)
// blocks first where the level allows. Each gives exactly the bytes of the plain row code; the tests compare them.
#pragma once

#include <windef.h>

namespace calyx {
namespace simd {

// Instruction sets the kernels use: SSE2 on every target; AVX2 and AVX-512 (F, BW and VBMI) only
// where the CPU and the operating system have them.
enum Level : int { kPlain = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };
Level BestLevel();
bool Available();

// YUY2 pairs to BGR (bpp 3) or BGR0 (bpp 4), studio-range clamped, optional luma averaging with
// the row above and negative. Returns the pairs done; the caller finishes the rest.
// ahead (may be nullptr): a source row read a little later, fetched into the cache meanwhile.
// stream: store past the caches where the row allows it (see StoreFence).
int Yuy2ToRgb(Level level, const BYTE* s, const BYTE* above, BYTE* d, int pairs, bool negative, int bpp,
              const BYTE* ahead = nullptr, bool stream = false);
// Luma bytes of YUY2 pairs (2 per pair) and the U, V bytes (2 per pair).
void Yuy2Luma(Level level, const BYTE* s, BYTE* d, int pairs);
void Yuy2Chroma(const BYTE* s, BYTE* d, int pairs);
// One pass over a row for both planes: luma, and U, V interleaved (NV12 chroma). stream as for
// Yuy2ToRgb; the AVX-512 kernel runs only then.
void Yuy2LumaChroma(Level level, const BYTE* s, BYTE* luma, BYTE* uv, int pairs, const BYTE* ahead = nullptr,
                    bool stream = false);
// One pass for YV12: luma, and (when u is given) the U and V bytes into their own planes.
void Yuy2LumaPlanes(Level level, const BYTE* s, BYTE* luma, BYTE* u, BYTE* v, int pairs, const BYTE* ahead = nullptr);
// One pass for P010: each byte as the high byte of a 16-bit sample, luma and (when uv is given)
// U, V interleaved. stream as for Yuy2ToRgb; the AVX-512 kernel runs only then.
void Yuy2ToP010(Level level, const BYTE* s, BYTE* luma, BYTE* uv, int pairs, bool stream = false);
// Luma averaged (truncating) with the row below, chroma kept. stream as for Yuy2ToRgb; the
// AVX-512 kernel runs only then.
void Yuy2AverageLuma(Level level, const BYTE* s, const BYTE* below, BYTE* d, int pairs, const BYTE* ahead = nullptr,
                     bool stream = false);

// One row copied: in 32-byte blocks where AVX2 runs (rows of pictures that stay in the cache), or
// as one string move where the CPU makes it fast and the picture is too large for the cache.
void CopyRow(Level level, BYTE* d, const BYTE* s, size_t bytes, bool large);
// Orders the streamed stores before whatever follows, so the picture is whole before it is handed on.
void StoreFence();

}  // namespace simd
}  // namespace calyx

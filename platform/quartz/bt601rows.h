#pragma once
// Rows of ITU-R BT.601 studio-range Y, Cb, Cr as 0xAARRGGBB pixels, with the rounding and
// clipping of Bt601ToArgb, on the widest vector unit the processor has.
#include <windows.h>

// 0: one pixel at a time, 1: SSE2, 2: AVX2, 3: AVX-512 (BW, VL and VBMI).
const int kBt601RowPlain = 0, kBt601RowSse2 = 1, kBt601RowAvx2 = 2, kBt601RowAvx512 = 3;
// The widest level this processor runs.
int Bt601RowBestLevel();
// `n` pixels of full-resolution rows into `out`, each with `alpha` in its top byte; `level`
// above the best is taken as the best.
void Bt601RowToArgb(const BYTE* y, const BYTE* cb, const BYTE* cr, BYTE alpha, DWORD* out, LONG n,
                    int level = kBt601RowAvx512);

// `n` pixels of an NV12 row from pixel `left`, as Bt601RowToArgb of its chroma repeated: `y` at
// that pixel's luma, `pairs` at the row's first Cb, Cr pair. Nothing past the pixels' own bytes
// is read.
void Bt601PairsRowToArgb(const BYTE* y, const BYTE* pairs, LONG left, BYTE alpha, DWORD* out, LONG n,
                         int level = kBt601RowAvx512);
// `n` pixels of a packed 4:2:2 row (`row` at its first pair; YUY2 with `lumaFirst`, else UYVY)
// from pixel `left`, as Bt601RowToArgb of SplitPackedPairs.
void Bt601PackedRowToArgb(const BYTE* row, bool lumaFirst, LONG left, BYTE alpha, DWORD* out, LONG n,
                          int level = kBt601RowAvx512);

// Chroma of pixel pairs repeated to full width: `n` pixels from pixel `left` of a row, into `cb`
// and `cr`. `pairs` holds a Cb, Cr byte pair for each pixel pair of the row (NV12).
void RepeatChromaPairs(const BYTE* pairs, LONG left, BYTE* cb, BYTE* cr, LONG n);
// As RepeatChromaPairs from separate rows of one Cb and one Cr byte for each pixel pair (YV12).
void RepeatChromaRows(const BYTE* cbPairs, const BYTE* crPairs, LONG left, BYTE* cb, BYTE* cr, LONG n);
// One row of packed 4:2:2 pixel pairs, Y0 Cb Y1 Cr (YUY2) or Cb Y0 Cr Y1 (UYVY), split into full
// rows of `n` pixels from pixel `left`, the chroma of each pair repeated to both its pixels.
void SplitPackedPairs(const BYTE* row, bool lumaFirst, LONG left, BYTE* luma, BYTE* cb, BYTE* cr, LONG n);

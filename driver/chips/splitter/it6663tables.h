#pragma once
// The splitter's fixed tables: colour conversion rows, output drive by video clock, equaliser
// codes, the down-scale VICs, the reference timings an EDID's descriptors are matched against, and
// the built-in EDID that the card's own receiver presents through port 2.
#include <wdm.h>

struct It6663CscRow {
    const char* Name;
    UCHAR Bytes[18];
};
struct It6663Offsets {
    const char* Name;
    UCHAR Bytes[3];
};
extern const It6663Offsets kOfsA, kOfsB, kOfsC, kOfsD, kOfsE;
extern const It6663CscRow kRgb2Yuv601A, kRgb2Yuv709A, kRgb2Yuv601B, kRgb2Yuv709B, kRgb2Yuv2020;
extern const It6663CscRow kYuv2Rgb601, kYuv2Rgb709, kYuv2Rgb2020;

// Output drive by video clock, highest band first.
struct It6663DriveRow {
    ULONG AboveKhz;  // the band holds clocks above this
    UCHAR Hdmi20;
    UCHAR Data, Clock, Reg89;
    UCHAR TermOn, Term, NoPe;
};
extern const It6663DriveRow kTxDrive[4];

extern const UCHAR EQ_RS_CODES[14];
extern const UCHAR kManualEqCodes[8];
extern const UCHAR kManualEqRows[8];
// The 2.0 manual coefficients by row and channel (all zero: nothing calibrates them).
extern const UCHAR kEq20Manual[13][3][3];

struct It6663DownScaleVic {
    UCHAR In, Out;
};
extern const It6663DownScaleVic kDownScaleVics[10];
constexpr UCHAR kDownScaleDefaultVic = 16;

// A detailed timing matches a code when its bytes 0-10 equal the reference's.
struct It6663TimingRef {
    UCHAR Code;
    UCHAR Dtd[18];
};
extern const It6663TimingRef kTimingRefs[5];
constexpr ULONG kTimingCompareBytes = 11;

// The built-in two-block EDID with both checksums.
void It6663BuiltInEdid(UCHAR out[256]);
// The byte that makes a 128-byte block sum to 0.
UCHAR EdidBlockChecksum(const UCHAR* block);

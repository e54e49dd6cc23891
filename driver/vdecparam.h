#pragma once
// The video parameter record every video input chip fills, as 19 32-bit words.
#include <wdm.h>

struct VDEC_PARAM {
    ULONG Word[19];
};
static_assert(sizeof(VDEC_PARAM) == 76, "VDEC_PARAM is 19 words");

// Words the bridge reads.
enum : ULONG {
    kVdecHStart = 1,
    kVdecHActive = 3,
    kVdecVStart = 7,
    kVdecVActive = 8,  // per field when interlaced
    kVdecFlags = 12,
};
constexpr ULONG kVdecFlagHdmi = 0x01;         // set by the HDMI receiver
constexpr ULONG kVdecFlagPixelRepeat = 0x10;  // the source carries each pixel twice

// The twelve parameter words turned into what both codecs ask: rate control, bit rates, key
// interval in pictures, B pictures.
#pragma once

#include "video_encoder.h"

struct RateSettings {
    int mode;         // 0 CBR, 1 VBR constrained, 2 VBR unconstrained, 3 quality
    int meanKbps;     // modes 0-2
    int maxKbps;      // modes 0-1: the VBV rate
    int bufferKbits;  // modes 0-1
    float quality;    // mode 3: the codec's constant rate factor, 0 (best) .. 51
    int keyInterval;  // pictures between key pictures, at least 1
    int bFrames;      // 0..2
};

// E_INVALIDARG for a mode past 3 or a rate mode without a mean bit rate.
HRESULT ReadRateSettings(const EngineSetup& setup, RateSettings* out);

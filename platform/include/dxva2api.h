#pragma once
// DirectX Video Acceleration 2 processor values: 16.16 fixed-point numbers and the proc amp
// ranges and values a video processor reports.
#include <windows.h>

typedef struct _DXVA2_Fixed32 {
    union {
        struct {
            USHORT Fraction;
            SHORT Value;
        };
        LONG ll;
    };
} DXVA2_Fixed32;

typedef struct _DXVA2_ValueRange {
    DXVA2_Fixed32 MinValue;
    DXVA2_Fixed32 MaxValue;
    DXVA2_Fixed32 DefaultValue;
    DXVA2_Fixed32 StepSize;
} DXVA2_ValueRange;

typedef struct _DXVA2_ProcAmpValues {
    DXVA2_Fixed32 Brightness;
    DXVA2_Fixed32 Contrast;
    DXVA2_Fixed32 Hue;
    DXVA2_Fixed32 Saturation;
} DXVA2_ProcAmpValues;

#define DXVA2_ProcAmp_None 0x0000
#define DXVA2_ProcAmp_Brightness 0x0001
#define DXVA2_ProcAmp_Contrast 0x0002
#define DXVA2_ProcAmp_Hue 0x0004
#define DXVA2_ProcAmp_Saturation 0x0008
#define DXVA2_ProcAmp_Mask 0x000F

struct _DXVA2_VideoProcessorCaps;

inline float DXVA2FixedToFloat(const DXVA2_Fixed32 _fixed_) {
    return (float)_fixed_.Value + (float)_fixed_.Fraction / 0x10000;
}
inline DXVA2_Fixed32 DXVA2FloatToFixed(const float _float_) {
    DXVA2_Fixed32 _fixed_;
    _fixed_.ll = (LONG)(_float_ * 0x10000);
    return _fixed_;
}
inline DXVA2_Fixed32 DXVA2_Fixed32OpaqueAlpha() {
    DXVA2_Fixed32 _fixed_;
    _fixed_.ll = 0x10000;
    return _fixed_;
}
inline DXVA2_Fixed32 DXVA2_Fixed32TransparentAlpha() {
    DXVA2_Fixed32 _fixed_;
    _fixed_.ll = 0;
    return _fixed_;
}

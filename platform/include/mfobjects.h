#pragma once
// Media Foundation basic types the video renderer's controls use.
#include <windows.h>

typedef struct _MFARGB {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbAlpha;
} MFARGB;
static_assert(sizeof(MFARGB) == 4, "MFARGB is 4 bytes");

#pragma once
// The summary of a video pin's connection format that the stream manager and the parsers use.
#include <wdm.h>

struct VIDEO_PIN_FORMAT {
    LONG Height;  // signed, as biHeight
    ULONG Width;
    ULONG Stride;  // bytes per line, a multiple of 4
    ULONG BitsPerPixel;
    ULONG Interlaced;
    ULONG SingleField;
    ULONG FramesPerSecond;  // 60, 50, 30, 25, 24 or 0
    ULONG Compression;      // biCompression
    ULONG Duration;         // AvgTimePerFrame, low 32 bits
};
static_assert(sizeof(VIDEO_PIN_FORMAT) == 36, "nine 32-bit fields");

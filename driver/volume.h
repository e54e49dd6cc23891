#pragma once
// The sound pin's volume: KS volume values in 1/65536 dB against the levels 0..100 that scale
// its samples (level 50 over the reference 50 is unity gain).
#include <wdm.h>

constexpr ULONG kVolumeEntries = 21;
constexpr ULONG kReferenceVolumeLevel = 50;

struct VOLUME_ENTRY {
    ULONG Level;
    LONG Decibel;  // 1/65536 dB
};
extern const VOLUME_ENTRY kVolumeTable[kVolumeEntries];

// The level of a volume value: 100 at 0 dB and above, 0 at the table's floor and below, and
// between two entries the upper level less the fifths of their span the value lies below it.
ULONG decibelToLevel(LONG decibel);

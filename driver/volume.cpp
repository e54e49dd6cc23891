#include "volume.h"

const VOLUME_ENTRY kVolumeTable[kVolumeEntries] = {
    {100, 0},      {95, -29197},  {90, -59974},  {85, -92510},   {80, -127019},  {75, -163756}, {70, -203029},
    {65, -245213}, {60, -290775}, {55, -340304}, {50, -394557},  {45, -454530},  {40, -521574}, {35, -597582},
    {30, -685326}, {25, -789105}, {20, -916117}, {15, -1079862}, {10, -1310638}, {5, -1705114}, {0, -2920547},
};

ULONG decibelToLevel(LONG decibel) {
    ULONG level = 0;
    if (decibel >= 0) {
        level = 100;
    } else {
        for (ULONG i = 1; i < kVolumeEntries; ++i) {
            const LONG c = kVolumeTable[i].Decibel;
            if (c >= decibel)
                continue;
            const LONG p = kVolumeTable[i - 1].Decibel;
            const ULONG l = kVolumeTable[i - 1].Level;
            const LONG step = (p - c) / 5;
            const LONG dif = p - decibel;
            DbgPrint(" SecInt(%d) Dif(%d)", step, dif);
            const ULONG below = step ? (ULONG)((dif + step - 1) / step) : 0;
            // A fifth rounded down can make the ceiling six: the level stays at the lower entry's.
            level = below < l - kVolumeTable[i].Level ? l - below : kVolumeTable[i].Level;
            break;
        }
    }
    DbgPrint(" Decibel(%d) RetVal(%d)", decibel, level);
    return level;
}

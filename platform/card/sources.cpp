// The video timings the simulated sources send (CEA-861-F and VESA DMT / CVT-RB).
#include <sim/card.h>

#include <cstring>

namespace wpcard {

namespace {
const VideoTiming kTimings[] = {
    // name, HT, HA, HFP, HSYNC, VT, VA, VFP, interlaced, repetition, fps, pixel clock kHz
    {"480i", 1716, 1440, 38, 124, 262, 240, 4, true, 2, 30000.0 / 1001, 27000},
    {"576i", 1728, 1440, 24, 126, 312, 288, 2, true, 2, 25.0, 27000},
    {"480p", 858, 720, 16, 62, 525, 480, 9, false, 1, 60000.0 / 1001, 27000},
    {"576p", 864, 720, 12, 64, 625, 576, 5, false, 1, 50.0, 27000},
    {"720p50", 1980, 1280, 440, 40, 750, 720, 5, false, 1, 50.0, 74250},
    {"720p59.94", 1650, 1280, 110, 40, 750, 720, 5, false, 1, 60000.0 / 1001, 74176},
    {"720p60", 1650, 1280, 110, 40, 750, 720, 5, false, 1, 60.0, 74250},
    {"1080i50", 2640, 1920, 528, 44, 562, 540, 2, true, 1, 25.0, 74250},
    {"1080i59.94", 2200, 1920, 88, 44, 562, 540, 2, true, 1, 30000.0 / 1001, 74176},
    {"1080p24", 2750, 1920, 638, 44, 1125, 1080, 4, false, 1, 24.0, 74250},
    {"1080p50", 2640, 1920, 528, 44, 1125, 1080, 4, false, 1, 50.0, 148500},
    {"1080p59.94", 2200, 1920, 88, 44, 1125, 1080, 4, false, 1, 60000.0 / 1001, 148352},
    {"1080p60", 2200, 1920, 88, 44, 1125, 1080, 4, false, 1, 60.0, 148500},
    {"720(1440)x480i", 1716, 1440, 38, 124, 262, 240, 4, true, 2, 30000.0 / 1001, 27000},
    {"720(1440)x576i", 1728, 1440, 24, 126, 312, 288, 2, true, 2, 25.0, 27000},
    {"1920x1200", 2080, 1920, 48, 32, 1235, 1200, 3, false, 1, 59.95, 154000},
    {"800x600", 1056, 800, 40, 128, 628, 600, 1, false, 1, 60.32, 40000},
    {"2160p30", 4400, 3840, 176, 88, 2250, 2160, 8, false, 1, 30.0, 297000},
    {"2160p60", 4400, 3840, 176, 88, 2250, 2160, 8, false, 1, 60.0, 594000},
};
}  // namespace

const VideoTiming* Timings(int* count) {
    *count = (int)(sizeof kTimings / sizeof kTimings[0]);
    return kTimings;
}

const VideoTiming* FindTiming(const char* name) {
    for (const VideoTiming& t : kTimings)
        if (strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

}  // namespace wpcard

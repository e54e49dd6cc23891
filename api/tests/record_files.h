#pragma once
// Reading what a recording from the card left: host paths of the machine's files, the output of
// a shell command, the card's frame counter in every picture of a file as ffmpeg decodes it and
// in the picture the live view shows.
#include <sim/clock.h>
#include <sim/machine.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "CCapApi.h"

// The card draws its frame counter as 32 blocks of 16 x 16 pixels from x = 16 on lines 16-31.
const int kCounterRow = 24, kCounterWidth = 16 + 32 * 16;

inline std::string HostPath(const char* windows_path) {
    char host[1024] = {};
    WpMachineMapPath(windows_path, host, sizeof host);
    return host;
}

inline bool Shell(const std::string& cmd, std::string* out) {
    FILE* p = popen(("(" + cmd + ")").c_str(), "r");
    if (!p)
        return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    return pclose(p) == 0;
}

// The frame counters of every picture of the file's video, as ffmpeg decodes them.
inline std::vector<long long> FrameCounters(const std::string& file) {
    std::string raw;
    Shell("ffmpeg -v error -i '" + file + "' -map 0:v:0 -vsync passthrough -vf format=gray,crop=" +
              std::to_string(kCounterWidth) + ":1:0:" + std::to_string(kCounterRow) + " -f rawvideo - 2>/dev/null",
          &raw);
    std::vector<long long> counters;
    for (size_t at = 0; at + kCounterWidth <= raw.size(); at += kCounterWidth) {
        long long n = 0;
        for (int bit = 0; bit < 32; ++bit)
            if (BYTE(raw[at + 16 + bit * 16 + 8]) > 125)
                n |= 1ll << bit;
        counters.push_back(n);
    }
    return counters;
}

// The frame counter of the picture the live view shows; -1 without one.
inline long long LiveCounter(CCapApi* m) {
    BYTE* dib = nullptr;
    if (!m->GetCurrentImage(&dib) || !dib)
        return -1;
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    long long n = -1;
    if (h->biBitCount == 32 && h->biWidth >= kCounterWidth) {
        const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
        const int row = h->biHeight < 0 ? kCounterRow : height - 1 - kCounterRow;
        const BYTE* line = dib + h->biSize + size_t(row) * h->biWidth * 4;
        n = 0;
        for (int bit = 0; bit < 32; ++bit)
            if (line[(16 + bit * 16 + 8) * 4 + 1] > 125)
                n |= 1ll << bit;
    }
    CoTaskMemFree(dib);
    return n;
}

// Waits (generous platform time) until the live view shows a picture counted after `after`:
// the card's frames flow, also after a start that ran the graph again.
inline long long ShowsPicturesAfter(CCapApi* m, long long after) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const ULONGLONG deadline = WpClockNowMs() + 60000;
    long long n = LiveCounter(m);
    while (n <= after && WpClockNowMs() < deadline) {
        WaitForSingleObject(never, 20);
        n = LiveCounter(m);
    }
    CloseHandle(never);
    return n;
}

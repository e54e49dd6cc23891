#include "test_pictures.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace calyx_test {

namespace {
// 75% bars: white, yellow, cyan, green, magenta, red, blue, black (Y, U, V).
const uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                             {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

bool InBlock(int x, int y, int width, int height, int frame) {
    const int bw = width / 8 + 1, bh = height / 8 + 1;
    const int bx = (frame * 7) % (width - bw > 0 ? width - bw : 1);
    const int by = (frame * 3) % (height - bh > 0 ? height - bh : 1);
    return x >= bx && x < bx + bw && y >= by && y < by + bh;
}
}  // namespace

std::vector<uint8_t> MakeYuy2(int width, int height, int frame, int stride) {
    if (!stride)
        stride = width * 2;
    std::vector<uint8_t> p(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* r = p.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x + 1 < width; x += 2) {
            const uint8_t* c = kBars[(x * 8) / width];
            int y0 = c[0] + (y & 7) + ((x * 3) & 3), y1 = c[0] + (y & 7) + (((x + 1) * 3) & 3);
            int u = c[1], v = c[2];
            if (InBlock(x, y, width, height, frame)) {
                y0 = y1 = (frame * 37 + y) & 0xFF;
                u = (frame * 11) & 0xFF;
                v = 255 - u;
            }
            r[2 * x] = static_cast<uint8_t>(y0);
            r[2 * x + 1] = static_cast<uint8_t>(u);
            r[2 * x + 2] = static_cast<uint8_t>(y1);
            r[2 * x + 3] = static_cast<uint8_t>(v);
        }
    }
    return p;
}

std::vector<uint8_t> MakeRgb(int width, int height, int bpp, int frame, int stride) {
    if (!stride)
        stride = (width * bpp + 3) & ~3;
    std::vector<uint8_t> p(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* r = p.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int bar = (x * 8) / width;
            uint8_t b = (bar & 1) ? 191 : 0, g = (bar & 4) ? 0 : 191, rr = (bar & 2) ? 0 : 191;
            if (InBlock(x, y, width, height, frame))
                b = g = rr = static_cast<uint8_t>(frame * 37 + y);
            r[bpp * x] = static_cast<uint8_t>(b + (y & 3));
            r[bpp * x + 1] = g;
            r[bpp * x + 2] = static_cast<uint8_t>(rr + (x & 3));
            if (bpp == 4)
                r[bpp * x + 3] = static_cast<uint8_t>(x + y);
        }
    }
    return p;
}

uint64_t Checksum(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

calyx::SourceDesc Yuy2Source(int width, int height) {
    calyx::SourceDesc s;
    s.format = calyx::kFmtYuy2;
    s.width = width;
    s.height = height;
    s.stride = width * 2;
    s.bit_count = 16;
    return s;
}

CMediaType Pcm48k(WORD channels) {
    WAVEFORMATEX wf = {};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = channels;
    wf.nSamplesPerSec = 48000;
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = (WORD)(channels * 2);
    wf.nAvgBytesPerSec = 48000 * wf.nBlockAlign;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat((BYTE*)&wf, sizeof(wf));
    return mt;
}

bool Shell(const std::string& cmd, std::string* out) {
    const char* machine = getenv("WP_MACHINE");
    FILE* p = popen(("cd \"" + std::string(machine ? machine : ".") + "\" && (" + cmd + ") 2>&1").c_str(), "r");
    if (!p)
        return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out)
            out->append(buf, n);
    return pclose(p) == 0;
}

}  // namespace calyx_test

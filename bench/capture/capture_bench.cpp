// The capture path's copy, in one run: the driver's video parser (copyFrame from the two DMA
// buffers into the frame buffers of a ring of six stream pointers, as a capture pin queues them)
// against memcpy of the same bytes from the same two buffers into the same ring, for
//   - 1080p60 progressive (one 1920 x 1080 YUY2 frame per buffer),
//   - 1080i woven (two 540-line fields per frame, lines interleaved),
//   - 720(1440) x 480i halved (every other pixel pair of 1440-pixel fields, woven),
//   - 2160p30 with bench-sized buffers (the card's own buffers stop at 1920 x 1080).
// Figures: ms per frame (median of rounds), GB/s of frame bytes written, the share of one core at
// the format's frame rate, and the parser over memcpy. Goals: progressive and woven at least 1.0x
// memcpy's speed (one copy per frame, none extra).
// Then the whole path (whole_path.h): card -> KS -> proxy -> Null Renderer at 1080p59.94 with
// 48 kHz audio, its delivered rate and the CPU of the driver's and the proxy's threads (the card
// model's apart) against the memcpy share of the same bytes. Goal: at most 1.25x that share.
//
// Usage: capture_bench [rounds [seconds]]    (15 rounds, 30 s of the whole path by default;
//        0 seconds leaves the whole path out)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bench_support.h>
#include <vector>

#include "parsebuffer.h"
#include "whole_path.h"

namespace {

using wp::bench::Clock;
using wp::bench::Median;
using wp::bench::Seconds;

constexpr int kRing = 6;

// A pin whose frame buffers go round a ring of six.
struct RingPin : IStreamPin {
    explicit RingPin(ULONG extent) {
        for (auto& f : frames) {
            f.bytes.assign(extent, 0);
            f.header.FrameExtent = extent;
            f.header.Data = f.bytes.data();
            f.pointer.StreamHeader = &f.header;
        }
    }
    ULONG getPinType() override { return 0; }
    PKSSTREAM_POINTER firstClone() override { return &frames[at].pointer; }
    void completeFrame(ULONG, ULONG) override {
        at = (at + 1) % kRing;
        ++completed;
    }
    struct Frame {
        KSSTREAM_HEADER header = {};
        KSSTREAM_POINTER pointer = {};
        std::vector<UCHAR> bytes;
    } frames[kRing];
    int at = 0;
    unsigned long completed = 0;
};

VDEC_PARAM Record(ULONG width, ULONG lines, ULONG interlaced, ULONG flags = 0) {
    VDEC_PARAM r = {};
    r.Word[kVdecHActive] = width;
    r.Word[kVdecVActive] = lines;
    r.Word[kVdecInterlaced] = interlaced;
    r.Word[kVdecFlags] = flags;
    r.Word[kVdecBitsPerPixel] = 16;
    r.Word[kVdecFourcc] = kFourccYUY2;
    return r;
}

struct Case {
    const char* name;
    VDEC_PARAM in, out;
    double fps;
};

struct Figures {
    double parse_ms, copy_ms;
};

Figures Run(const Case& c, int rounds) {
    const ULONG outLine = c.out.Word[kVdecHActive] * 2, outLines = c.out.Word[kVdecVActive];
    const ULONG extent = outLine * outLines;
    const ULONG step = IParseBuffer::sourceStepOf(c.in);
    const ULONG bufferBytes = step * c.in.Word[kVdecVActive];
    const bool interlaced = c.in.Word[kVdecInterlaced] != 0;
    const int buffersPerFrame = interlaced ? 2 : 1;
    std::vector<UCHAR> dma[2] = {std::vector<UCHAR>(bufferBytes), std::vector<UCHAR>(bufferBytes)};
    for (int b = 0; b < 2; ++b)
        for (ULONG i = 0; i < bufferBytes; ++i)
            dma[b][i] = (UCHAR)(i * 7 + b);

    CVideoParseBuffer parser;
    parser.video().setSourceLimit(bufferBytes);
    RingPin pin(extent);
    parser.setParameters(&c.in, &c.out);
    parser.setPin(&pin);
    parser.setState(2);
    const int frames = 60;
    // memcpy of what the frame holds from the same buffers: one frame's bytes, taken from both
    // buffers when the frame is woven from two fields.
    auto parse = [&](int count) {
        for (int f = 0; f < count * buffersPerFrame; ++f)
            parser.parse(dma[f & 1].data(), f & 1, 0);
    };
    auto copy = [&](int count) {
        for (int f = 0; f < count; ++f) {
            UCHAR* dst = pin.frames[f % kRing].bytes.data();
            if (interlaced) {
                memcpy(dst, dma[0].data(), extent / 2);
                memcpy(dst + extent / 2, dma[1].data(), extent / 2);
            } else {
                memcpy(dst, dma[f & 1].data(), extent);
            }
        }
    };
    // Each is timed in its own steady state: a turn of the ring first, so neither meets the cache
    // as the other left it.
    std::vector<double> parse_ms, copy_ms;
    for (int r = 0; r < rounds; ++r) {
        parse(kRing);
        auto t0 = Clock::now();
        parse(frames);
        auto t1 = Clock::now();
        copy(kRing);
        auto t2 = Clock::now();
        copy(frames);
        auto t3 = Clock::now();
        parse_ms.push_back(Seconds(t0, t1) * 1000 / frames);
        copy_ms.push_back(Seconds(t2, t3) * 1000 / frames);
    }
    parser.releasePin(&pin);
    if (pin.completed != (unsigned long)((frames + kRing) * rounds))
        fprintf(stderr, "%s: %lu frames completed of %d\n", c.name, pin.completed, (frames + kRing) * rounds);
    return {Median(parse_ms), Median(copy_ms)};
}

}  // namespace

int main(int argc, char** argv) {
    if (!getenv("WP_MODULE_DIR"))
        setenv("WP_MODULE_DIR", WP_BENCH_MODULE_DIR, 1);
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    const double seconds = argc > 2 ? atof(argv[2]) : 30;
    const Case cases[] = {
        {"1080p60 progressive", Record(1920, 1080, 0), Record(1920, 1080, 0), 60},
        {"1080i woven", Record(1920, 540, 1), Record(1920, 1080, 1), 29.97},
        {"720(1440)x480i halved", Record(720, 240, 1, kVdecFlagPixelRepeat), Record(720, 480, 1), 29.97},
        {"2160p30 (bench buffers)", Record(3840, 2160, 0), Record(3840, 2160, 0), 30},
    };
    printf("%-26s %10s %10s %9s %9s %8s %8s %7s\n", "format", "parse ms", "memcpy ms", "parse GB/s", "copy GB/s",
           "core %", "copy %", "ratio");
    for (const Case& c : cases) {
        Figures f = Run(c, rounds);
        const double bytes = (double)c.out.Word[kVdecHActive] * 2 * c.out.Word[kVdecVActive];
        printf("%-26s %10.3f %10.3f %9.2f %9.2f %8.2f %8.2f %6.2fx\n", c.name, f.parse_ms, f.copy_ms,
               bytes / (f.parse_ms * 1e6), bytes / (f.copy_ms * 1e6), f.parse_ms * c.fps / 10, f.copy_ms * c.fps / 10,
               f.copy_ms / f.parse_ms);
    }
    printf("ratio: memcpy's time over the parser's (1.0x or more: the parser copies as fast as memcpy)\n");
    if (seconds > 0 && !RunWholePath(seconds))
        return 1;
    return 0;
}

#pragma once
// A pin for the parsers alone: a queue of frame buffers as clone stream pointers, a record of
// every completed frame with its bytes, and the geometry and gain a test gives it.
#include <deque>
#include <memory>
#include <vector>

#include "parsebuffer.h"

struct FakeStreamPin : IStreamPin {
    struct Frame {
        KSSTREAM_HEADER header = {};
        KSSTREAM_POINTER pointer = {};
        std::vector<UCHAR> bytes;
    };
    struct Completed {
        ULONG field, flags, dataUsed;
        std::vector<UCHAR> bytes;
    };

    explicit FakeStreamPin(ULONG type = 0) : type(type) {}

    // Queues `count` frame buffers of `extent` bytes, filled with `fill`.
    void queue(ULONG count, ULONG extent, UCHAR fill = 0xEE) {
        for (ULONG i = 0; i < count; ++i) {
            auto f = std::make_unique<Frame>();
            f->bytes.assign(extent, fill);
            f->header.Size = sizeof(KSSTREAM_HEADER);
            f->header.FrameExtent = extent;
            f->header.Data = f->bytes.data();
            f->pointer.StreamHeader = &f->header;
            queued.push_back(std::move(f));
        }
    }

    ULONG getPinType() override { return type; }
    PKSSTREAM_POINTER firstClone() override { return queued.empty() ? nullptr : &queued.front()->pointer; }
    void completeFrame(ULONG field, ULONG flags) override {
        if (queued.empty())
            return;
        Frame& f = *queued.front();
        completed.push_back({field, flags, f.header.DataUsed, f.bytes});
        queued.pop_front();
    }
    void frameDropped() override { ++drops; }
    void releaseClones() override { queued.clear(); }
    ULONG stride() override { return strideBytes; }
    ULONG lineSize() override { return lineBytes; }
    ULONG linesPerFrame() override { return lines; }
    BOOLEAN correlatedTime(LONGLONG* t) override {
        if (!hasClock)
            return FALSE;
        *t = clock;
        return TRUE;
    }
    const volatile ULONG* volumeLevel() override { return withGain ? &level : nullptr; }

    ULONG type;
    std::deque<std::unique_ptr<Frame>> queued;
    std::vector<Completed> completed;
    ULONG drops = 0;
    ULONG strideBytes = 1440, lineBytes = 1440, lines = 480;
    BOOLEAN hasClock = FALSE;
    LONGLONG clock = 0;
    BOOLEAN withGain = FALSE;
    volatile ULONG level = 50;
};

// The pins' format rules as tables: video intersection against the ten ranges, the size answers,
// the audio intersection, and the pin format of a connection format.
#include <gtest/gtest.h>

#include <vector>

#include "audiopin.h"
#include "capturepin.h"
#include "dataranges.h"

namespace {

// A caller's range: `width` x `height` YUY2 at `avg`, with the flags of our ranges.
KS_DATARANGE_VIDEO CallerRange(LONG width, LONG height, LONGLONG avg) {
    // Starting from fixed range 0 gives a range whose GUIDs, flags and FormatSize are already
    // valid, so a refusal can be put down to the fields set below. Everything not set here, such
    // as biSizeImage, stays as range 0 has it and need not agree with the new width and height.
    KS_DATARANGE_VIDEO r;
    BuildFixedVideoRange(0, &r);
    r.VideoInfoHeader.bmiHeader.biWidth = width;
    r.VideoInfoHeader.bmiHeader.biHeight = height;
    r.VideoInfoHeader.AvgTimePerFrame = avg;
    return r;
}

// The first of the ten ranges that intersects `caller`, or -1; `size` gets the answer's size.
int FirstMatch(KS_DATARANGE_VIDEO& caller, ULONG* size = nullptr) {
    // The vector below holds pointers into these three locals, so they must stay in place until
    // the loop has finished. The push order fixes the index a case expects: the fixed ranges
    // first, then the custom range at 8 and the VIDEOINFO2 one at 9.
    KS_DATARANGE_VIDEO fixed[kFixedVideoRanges];
    KS_DATARANGE_VIDEO custom;
    KS_DATARANGE_VIDEO2 custom2;
    std::vector<PKSDATARANGE> ranges;
    for (ULONG i = 0; i < kFixedVideoRanges; ++i) {
        BuildFixedVideoRange(i, &fixed[i]);
        ranges.push_back(&fixed[i].DataRange);
    }
    BuildCustomVideoRange(&custom);
    BuildCustomVideoRange2(&custom2);
    ranges.push_back(&custom.DataRange);
    ranges.push_back(&custom2.DataRange);
    // Order decides when a caller fits more than one range, since the first success ends the
    // search. Any other status, whether no match or an error, just moves on to the next range, so
    // -1 does not tell why a caller was refused.
    for (size_t i = 0; i < ranges.size(); ++i) {
        KS_DATAFORMAT_VIDEOINFOHEADER out = {};
        ULONG got = 0;
        // The call is static and gets null for its first three arguments, so the format rules run
        // here without a pin object.
        if (CVideoOutPin::intersectRange(nullptr, nullptr, nullptr, &caller.DataRange, ranges[i], sizeof out, &out,
                                         &got) == STATUS_SUCCESS) {
            if (size)
                *size = got;
            return (int)i;
        }
    }
    return -1;
}

TEST(VideoPinFormats, IntersectionPicksTheRange) {
    struct {
        const char* name;
        LONG width, height;
        // Frame time in units of 100 ns: 166833 is about 59.94 frames a second, 333667 about
        // 29.97.
        LONGLONG avg;
        // Index into the list FirstMatch builds, -1 for no match. For 1920 x 1080 both edges count
        // as inside: 41266 and 500400 match range 7, while 41265 does not. The 640 x 480 range
        // also takes 0 and 5000000.
        int range;
    } cases[] = {
        {"640 x 480 at 60", 640, 480, 166833, 1},
        {"640 x 480 at any frame time", 640, 480, 5000000, 1},
        {"640 x 480 at 0", 640, 480, 0, 1},
        {"1920 x 1080 at 333667", 1920, 1080, 333667, 7},
        {"1920 x 1080 at 500400, the edge", 1920, 1080, 500400, 7},
        {"1920 x 1080 at 600000", 1920, 1080, 600000, -1},
        {"1920 x 1080 at 41266, the lower edge", 1920, 1080, 41266, 7},
        {"1920 x 1080 at 41265", 1920, 1080, 41265, -1},
        {"1280 x 720", 1280, 720, 166833, 6},
        {"320 x 240", 320, 240, 333667, 0},
        {"640 x 360, the first custom", 640, 360, 166833, 8},
        {"3840 x 2160", 3840, 2160, 333667, -1},
        {"1000 x 1000", 1000, 1000, 333667, -1},
    };
    for (auto& c : cases) {
        KS_DATARANGE_VIDEO caller = CallerRange(c.width, c.height, c.avg);
        EXPECT_EQ(c.range, FirstMatch(caller)) << c.name;
    }
    // RGB24 is no range's.
    KS_DATARANGE_VIDEO rgb = CallerRange(640, 480, 166833);
    // Size and frame time are those of the first case, which matches range 1, and the subtype GUID
    // is untouched. The refusal therefore has to come from the compression and bit count in the
    // bitmap header.
    rgb.VideoInfoHeader.bmiHeader.biCompression = 0;
    rgb.VideoInfoHeader.bmiHeader.biBitCount = 24;
    EXPECT_EQ(-1, FirstMatch(rgb));
}

TEST(VideoPinFormats, IntersectionAnswersAndRefusals) {
    KS_DATARANGE_VIDEO range;
    BuildFixedVideoRange(7, &range);
    KS_DATARANGE_VIDEO2 range2;
    BuildCustomVideoRange2(&range2);
    KS_DATARANGE_VIDEO caller = CallerRange(1920, 1080, 333667);
    // A copy of our own VIDEOINFO2 range, so size and frame time are sure to agree and its cases
    // test only the answer's size and status.
    KS_DATARANGE_VIDEO2 caller2 = range2;
    struct {
        const char* name;
        PKSDATARANGE caller, ours;
        ULONG bufferSize;
        NTSTATUS status;
        // 152 is the 64-byte KSDATAFORMAT plus the 88-byte KS_VIDEOINFOHEADER; 176 is 64 plus the
        // 112 bytes of KS_VIDEOINFOHEADER2. A 0 means the returned size is not checked.
        ULONG size;
    } cases[] = {
        {"size query, VIDEOINFO", &caller.DataRange, &range.DataRange, 0, STATUS_BUFFER_OVERFLOW, 152},
        {"short buffer", &caller.DataRange, &range.DataRange, 100, STATUS_BUFFER_TOO_SMALL, 152},
        {"answer", &caller.DataRange, &range.DataRange, 200, STATUS_SUCCESS, 152},
        {"size query, VIDEOINFO2", &caller2.DataRange, &range2.DataRange, 0, STATUS_BUFFER_OVERFLOW, 176},
        {"answer, VIDEOINFO2", &caller2.DataRange, &range2.DataRange, 200, STATUS_SUCCESS, 176},
        {"specifiers differ", &caller.DataRange, &range2.DataRange, 200, STATUS_NO_MATCH, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is real and larger than any bufferSize in the table, even for the size
        // queries. A query is thus recognised by its length of 0, not by a null pointer.
        std::vector<UCHAR> out(256, 0);
        ULONG size = 0;
        EXPECT_EQ(c.status, CVideoOutPin::intersectRange(nullptr, nullptr, nullptr, c.caller, c.ours, c.bufferSize,
                                                         out.data(), &size));
        if (c.size) {
            EXPECT_EQ(c.size, size);
        }
        // Only a successful VIDEOINFO answer has this layout; the 176-byte one carries a different
        // header after the KSDATAFORMAT.
        if (c.status == STATUS_SUCCESS && c.size == 152) {
            auto* f = reinterpret_cast<KS_DATAFORMAT_VIDEOINFOHEADER*>(out.data());
            EXPECT_EQ(152u, f->DataFormat.FormatSize);
            // 1920 * 1080 * 2 bytes of YUY2 = 4147200. The caller's biSizeImage is still that of
            // range 0, so the answer has to work the size out for the agreed width and height.
            EXPECT_EQ(4147200u, f->VideoInfoHeader.bmiHeader.biSizeImage);
            EXPECT_EQ(4147200u, f->DataFormat.SampleSize);
            EXPECT_EQ(333667, f->VideoInfoHeader.AvgTimePerFrame);
        }
    }
    // Sizes from outside: a range shorter than its kind, a FormatSize other than biSize + 256.
    KS_DATARANGE_VIDEO shortRange = caller;
    shortRange.DataRange.FormatSize = 200;
    KS_DATARANGE_VIDEO odd = caller;
    // FormatSize stays at 296, which fits a biSize of 40 (40 + 256). With 44 the sum is 300, so
    // the two no longer agree.
    odd.VideoInfoHeader.bmiHeader.biSize = 44;
    std::vector<UCHAR> out(256);
    ULONG size = 0;
    // The output buffer has room for the 152-byte answer, so its length cannot be the cause of
    // these two refusals.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, CVideoOutPin::intersectRange(nullptr, nullptr, nullptr, &shortRange.DataRange,
                                                                     &range.DataRange, 256, out.data(), &size));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, CVideoOutPin::intersectRange(nullptr, nullptr, nullptr, &odd.DataRange,
                                                                     &range.DataRange, 256, out.data(), &size));
}

TEST(VideoPinFormats, PinFormatOfAConnection) {
    struct {
        LONGLONG avg;
        // A KS_VIDEOINFOHEADER has no interlace flags, so the rate decides: 30 and 25 count as
        // interlaced, while 60, 50 and 24 do not. 10000000 / 166833 is 59.94 and is reported as
        // 60. 500000 would be 20 frames a second, which is reported as 0.
        ULONG fps, interlaced;
    } cases[] = {{166833, 60, 0}, {200000, 50, 0}, {333667, 30, 1}, {400000, 25, 1}, {416666, 24, 0}, {500000, 0, 0}};
    for (auto& c : cases) {
        KS_VIDEOINFOHEADER v = {};
        v.AvgTimePerFrame = c.avg;
        v.bmiHeader.biWidth = 1918;
        // A negative height marks a top-down bitmap; the sign must survive into the pin format, as
        // the check on Height below shows.
        v.bmiHeader.biHeight = -1080;
        v.bmiHeader.biBitCount = 16;
        v.bmiHeader.biCompression = kFourccYUY2;
        VIDEO_PIN_FORMAT f = toPinFormat(v);
        EXPECT_EQ(c.fps, f.FramesPerSecond) << c.avg;
        EXPECT_EQ(c.interlaced, f.Interlaced) << c.avg;
        EXPECT_EQ(0u, f.SingleField);
        EXPECT_EQ(-1080, f.Height);
        EXPECT_EQ(3836u, f.Stride);  // 3836 is a multiple of 4
    }
    KS_VIDEOINFOHEADER2 v2 = {};
    // This frame time alone gave a progressive 60 in the table above. Here the header's own flags
    // decide, so flag 1 makes the same rate interlaced.
    v2.AvgTimePerFrame = 166833;
    v2.bmiHeader.biWidth = 720;
    v2.bmiHeader.biHeight = 240;
    v2.bmiHeader.biBitCount = 16;
    struct {
        // Bit 1 means interlaced and bit 2 one field per sample. Bit 4, which field comes first,
        // changes neither result: 5 gives the same as 1, and 7 the same as 3.
        ULONG flags, interlaced, single;
    } flags[] = {{0, 0, 0}, {1, 1, 0}, {3, 1, 1}, {7, 1, 1}, {5, 1, 0}};
    for (auto& c : flags) {
        v2.dwInterlaceFlags = c.flags;
        VIDEO_PIN_FORMAT f = toPinFormat2(v2);
        EXPECT_EQ(c.interlaced, f.Interlaced) << c.flags;
        EXPECT_EQ(c.single, f.SingleField) << c.flags;
    }
    // A target rectangle narrower than the bitmap gives the width.
    KS_VIDEOINFOHEADER t = {};
    t.bmiHeader.biWidth = 1920;
    t.rcTarget = {0, 0, 1280, 720};
    EXPECT_EQ(1280u, toPinFormat(t).Width);
}

TEST(AudioPinFormats, Intersection) {
    // The values after the header are, in order, the maximum channels, the minimum and maximum
    // bits, and the minimum and maximum sample rate.
    KSDATARANGE_AUDIO ours = {
        {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx}},
        2,
        16,
        16,
        44100,
        48000};
    // Copying our range keeps the size and GUIDs equal, so only these five numbers can cause a
    // refusal.
    auto caller = [&](ULONG channels, ULONG minBits, ULONG maxBits, ULONG minHz, ULONG maxHz) {
        KSDATARANGE_AUDIO c = ours;
        c.MaximumChannels = channels;
        c.MinimumBitsPerSample = minBits;
        c.MaximumBitsPerSample = maxBits;
        c.MinimumSampleFrequency = minHz;
        c.MaximumSampleFrequency = maxHz;
        return c;
    };
    struct {
        const char* name;
        KSDATARANGE_AUDIO range;
        // Overlap is not enough for the rate: 44100-96000 and 22050-48000 both share rates with
        // ours and are still refused, so the caller's rates must lie within ours. Channels and
        // bits may not exceed our maximum, yet a minimum of 8 bits is accepted and answered with
        // 16.
        NTSTATUS status;
    } cases[] = {
        {"1-2 channels, 8-16 bits, 44.1-48 kHz", caller(2, 8, 16, 44100, 48000), STATUS_SUCCESS},
        {"up to 96 kHz", caller(2, 8, 16, 44100, 96000), STATUS_NO_MATCH},
        {"from 22.05 kHz", caller(2, 16, 16, 22050, 48000), STATUS_NO_MATCH},
        {"6 channels", caller(6, 16, 16, 44100, 48000), STATUS_NO_MATCH},
        {"24 bits", caller(2, 16, 24, 44100, 48000), STATUS_NO_MATCH},
    };
    for (auto& c : cases) {
        KSDATAFORMAT_WAVEFORMATEX out = {};
        ULONG size = 0;
        EXPECT_EQ(c.status, AudioPin::pinIntersectFormat(nullptr, nullptr, nullptr, &c.range.DataRange, &ours.DataRange,
                                                         sizeof out, &out, &size))
            << c.name;
        if (c.status != STATUS_SUCCESS)
            continue;
        // 64 bytes of KSDATAFORMAT plus the 18 bytes of WAVEFORMATEX.
        EXPECT_EQ(82u, size);
        EXPECT_EQ(82u, out.DataFormat.FormatSize);
        EXPECT_EQ(1, out.WaveFormatEx.wFormatTag);
        EXPECT_EQ(2, out.WaveFormatEx.nChannels);
        // The top of the shared rate range is chosen. The rest follows from it: 2 channels * 16
        // bits / 8 = 4 bytes a block, and 48000 * 4 = 192000 bytes a second.
        EXPECT_EQ(48000u, out.WaveFormatEx.nSamplesPerSec);
        EXPECT_EQ(192000u, out.WaveFormatEx.nAvgBytesPerSec);
        EXPECT_EQ(4, out.WaveFormatEx.nBlockAlign);
        EXPECT_EQ(16, out.WaveFormatEx.wBitsPerSample);
    }
    KSDATARANGE_AUDIO c = caller(2, 16, 16, 48000, 48000);
    ULONG size = 0;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, AudioPin::pinIntersectFormat(nullptr, nullptr, nullptr, &c.DataRange,
                                                                   &ours.DataRange, 0, nullptr, &size));
    EXPECT_EQ(82u, size);
    // Neither 0 nor the full 82 bytes, so this is a buffer that is too short and not a size query.
    UCHAR small[40];
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, AudioPin::pinIntersectFormat(nullptr, nullptr, nullptr, &c.DataRange,
                                                                    &ours.DataRange, sizeof small, small, &size));
}

// A completed frame's KS_FRAME_INFO: field flags by the field value, picture numbers counting
// every frame period (a drop takes one too), the drop count; the dropped-frames property answers
// the same counts, so picture number less drops is the frames captured; a header too short for
// it keeps its bytes.
TEST(VideoPinFormats, FrameInfoOfACompletedFrame) {
    // One pin serves the whole table because the counters live in it. Each row builds on those
    // before it, so rows cannot be reordered or removed alone.
    CVideoOutPin pin(nullptr, nullptr, 0);
    alignas(8) UCHAR header[kVideoFrameHeaderBytes] = {};
    auto* h = reinterpret_cast<PKSSTREAM_HEADER>(header);
    // The frame info lies directly behind the stream header in the same buffer.
    auto* info = reinterpret_cast<PKS_FRAME_INFO>(h + 1);
    EXPECT_EQ(112u, kVideoFrameHeaderBytes);
    EXPECT_EQ(136u, kVbiFrameHeaderBytes);
    // fillExtendedHeader goes by this size to see whether the frame info fits, so it has to be set
    // before the first call.
    h->Size = kVideoFrameHeaderBytes;
    // Stands in the field column for a dropped frame; the flags of such a row are not checked.
    constexpr ULONG kDrop = ~0u;
    const struct {
        ULONG field, flags;
        LONGLONG picture, drops;
    } cases[] = {
        {kDrop, 0, 1, 1}, {0, 5, 2, 1},           {1, 6, 3, 1}, {kDrop, 0, 4, 2},
        {kDrop, 0, 5, 3}, {kFieldFrame, 0, 6, 3}, {0, 5, 7, 3},
    };
    LONGLONG captured = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.picture);
        if (c.field == kDrop) {
            pin.frameDropped();
        } else {
            // This call itself advances the picture number, so it belongs once to each captured
            // frame. After the drops that took 4 and 5, the next frame gets 6.
            pin.fillExtendedHeader(h, c.field);
            ++captured;
            EXPECT_EQ(sizeof(KS_FRAME_INFO), info->ExtendedHeaderSize);
            EXPECT_EQ(c.flags, info->dwFrameFlags) << c.field;
            EXPECT_EQ(c.picture, info->PictureNumber);
            EXPECT_EQ(c.drops, info->DropCount);
        }
        KSPROPERTY_DROPPEDFRAMES_CURRENT_S d = {};
        // Asked after every row, drops included. Reading must not move the counters, or the next
        // row's numbers would be off.
        EXPECT_EQ(STATUS_SUCCESS, pin.getDroppedFrames(&d));
        EXPECT_EQ(c.picture, d.PictureNumber);
        EXPECT_EQ(c.drops, d.DropCount);
        // At the last row, 7 pictures less 3 drops leaves the 4 frames filled.
        EXPECT_EQ(captured, d.PictureNumber - d.DropCount);
    }
    memset(header, 0xAB, sizeof header);
    // Set after the memset, which overwrites Size as well. The buffer still has its full length,
    // so a stray write would land inside it and show up as a changed pattern.
    h->Size = sizeof(KSSTREAM_HEADER);
    pin.fillExtendedHeader(h, 0);
    EXPECT_EQ(0xABABABABu, info->dwFrameFlags);
}

}  // namespace

// Frame lengths of audio tracks without DefaultDuration, over the edges of each header's code
// space: reserved and escape codes, headers cut short, the codec set-up's options.
#include "../mkv_frame_timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "../mkv_codec.h"

namespace {

MkvTrackRecord Track(DWORD fourcc, double rate, std::vector<BYTE>* setup = nullptr) {
    MkvTrackRecord t = {};
    t.type = 2;
    t.fourcc = fourcc;
    t.hasFourCC = true;
    t.samplingFrequency = rate;
    if (setup) {
        t.codecPrivate = setup->data();
        t.privateBytes = ULONG(setup->size());
    }
    return t;
}

LONGLONG At(ULONG samples, ULONG rate) { return ((LONGLONG)samples * 10000000 + rate / 2) / rate; }

struct Row {
    const char* what;
    std::vector<BYTE> bytes;
    LONGLONG duration_100ns;
};

void Check(const MkvTrackRecord& t, const std::vector<Row>& rows) {
    for (const Row& r : rows)
        EXPECT_EQ(r.duration_100ns, MkvFrameDuration_100ns(t, r.bytes.data(), ULONG(r.bytes.size()))) << r.what;
}

TEST(MkvFrameTiming, MpegAudioHeaders) {
    Check(Track(MkvFourCC("MPL3"), 44100), {
                                               {"MPEG-1 Layer III 44.1 kHz", {0xFF, 0xFB, 0x90, 0x64}, At(1152, 44100)},
                                               {"MPEG-1 Layer III 48 kHz", {0xFF, 0xFB, 0x94, 0x64}, At(1152, 48000)},
                                               {"MPEG-1 Layer III 32 kHz", {0xFF, 0xFB, 0x98, 0x64}, At(1152, 32000)},
                                               {"MPEG-2 Layer III 22.05 kHz", {0xFF, 0xF3, 0x90, 0x64}, At(576, 22050)},
                                               {"MPEG-2.5 Layer III 8 kHz", {0xFF, 0xE3, 0x98, 0x64}, At(576, 8000)},
                                               {"MPEG-1 Layer II", {0xFF, 0xFD, 0x94, 0x64}, At(1152, 48000)},
                                               {"MPEG-2 Layer II", {0xFF, 0xF5, 0x94, 0x64}, At(1152, 24000)},
                                               {"MPEG-1 Layer I", {0xFF, 0xFF, 0x94, 0x64}, At(384, 48000)},
                                               {"reserved version", {0xFF, 0xEB, 0x90, 0x64}, 0},
                                               {"reserved layer", {0xFF, 0xF9, 0x90, 0x64}, 0},
                                               {"reserved rate", {0xFF, 0xFB, 0x9C, 0x64}, 0},
                                               {"no sync", {0xFF, 0x1B, 0x90, 0x64}, 0},
                                               {"cut short", {0xFF, 0xFB, 0x90}, 0},
                                           });
}

TEST(MkvFrameTiming, FlacFrameHeaders) {
    // Sync, blocking strategy, then block size and rate codes, channels and sample size, the
    // coded number, then what the codes send to.
    Check(Track(MkvFourCC("FLAC"), 44100),
          {
              {"4608 at 44.1 kHz", {0xFF, 0xF8, 0x59, 0x08, 0x00}, At(4608, 44100)},
              {"192 samples", {0xFF, 0xF8, 0x19, 0x08, 0x00}, At(192, 44100)},
              {"576 samples", {0xFF, 0xF8, 0x29, 0x08, 0x00}, At(576, 44100)},
              {"256 samples", {0xFF, 0xF8, 0x89, 0x08, 0x00}, At(256, 44100)},
              {"32768 samples", {0xFF, 0xF8, 0xF9, 0x08, 0x00}, At(32768, 44100)},
              {"8-bit size after the number", {0xFF, 0xF8, 0x69, 0x08, 0x00, 0x63}, At(100, 44100)},
              {"16-bit size after a two-byte number", {0xFF, 0xF9, 0x79, 0x08, 0xC2, 0x80, 0x01, 0x00}, At(257, 44100)},
              {"16-bit size cut short", {0xFF, 0xF8, 0x79, 0x08, 0x00, 0x01}, 0},
              {"the stream's rate", {0xFF, 0xF8, 0x50, 0x08, 0x00}, At(4608, 44100)},
              {"rate in kHz", {0xFF, 0xF8, 0x5C, 0x08, 0x00, 0x30}, At(4608, 48000)},
              {"rate in Hz", {0xFF, 0xF8, 0x5D, 0x08, 0x00, 0x3E, 0x80}, At(4608, 16000)},
              {"rate in tens of Hz", {0xFF, 0xF8, 0x5E, 0x08, 0x00, 0x04, 0xB0}, At(4608, 12000)},
              {"size and rate after the number", {0xFF, 0xF8, 0x6C, 0x08, 0x00, 0x63, 0x08}, At(100, 8000)},
              {"reserved block size", {0xFF, 0xF8, 0x09, 0x08, 0x00}, 0},
              {"invalid rate", {0xFF, 0xF8, 0x5F, 0x08, 0x00}, 0},
              {"number with a continuation byte first", {0xFF, 0xF8, 0x59, 0x08, 0x80}, 0},
              {"number of eight bytes", {0xFF, 0xF8, 0x59, 0x08, 0xFF}, 0},
              {"no sync", {0xFF, 0xF0, 0x59, 0x08, 0x00}, 0},
              {"cut short", {0xFF, 0xF8, 0x59, 0x08}, 0},
          });
}

TEST(MkvFrameTiming, AacFromTheTracksSetUp) {
    struct Case {
        const char* what;
        std::vector<BYTE> setup;
        double trackRate;
        LONGLONG duration_100ns;
    } cases[] = {
        {"LC at 48 kHz", {0x11, 0x90}, 48000, At(1024, 48000)},
        {"LC at 44.1 kHz", {0x12, 0x10}, 44100, At(1024, 44100)},
        {"LC, 960-sample frames", {0x11, 0x94}, 48000, At(960, 48000)},
        {"explicit SBR: the core's rate", {0x2B, 0x11, 0x88, 0x00}, 48000, At(1024, 24000)},
        {"rate given in 24 bits", {0x17, 0x80, 0x5D, 0xC0, 0x10}, 48000, At(1024, 48000)},
        {"reserved rate index", {0x16, 0x90}, 48000, 0},
        {"cut short", {0x17, 0x80, 0x5D}, 48000, 0},
        {"no set-up: the track's rate", {}, 32000, At(1024, 32000)},
    };
    for (Case& c : cases) {
        MkvTrackRecord t = Track(MkvFourCC("AAC "), c.trackRate, c.setup.empty() ? nullptr : &c.setup);
        const BYTE frame[2] = {0x21, 0x00};
        EXPECT_EQ(c.duration_100ns, MkvFrameDuration_100ns(t, frame, 2)) << c.what;
    }
}

TEST(MkvFrameTiming, OnlyAudioWithoutADurationOfItsOwn) {
    MkvTrackRecord t = Track(MkvFourCC("MPL3"), 44100);
    EXPECT_TRUE(MkvCodecTimesFrames(t));
    t.frameDuration_100ns = 261224;
    EXPECT_FALSE(MkvCodecTimesFrames(t)) << "DefaultDuration holds";
    t = Track(MkvFourCC("VORB"), 44100);
    EXPECT_FALSE(MkvCodecTimesFrames(t)) << "no frame length known";
    const BYTE frame[4] = {0xFF, 0xFB, 0x90, 0x64};
    EXPECT_EQ(0, MkvFrameDuration_100ns(t, frame, 4));
    t = Track(MkvFourCC("MPL3"), 44100);
    t.type = 1;
    EXPECT_FALSE(MkvCodecTimesFrames(t)) << "video";
}

}  // namespace

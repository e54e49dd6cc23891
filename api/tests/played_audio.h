// What the audio renderer of a recipe played, against ffmpeg's decoding of the same file: the
// renderer's WAV record (WP_AUDIO_RECORD) while a graph plays, and the tone of 16-bit frames.
#pragma once

#include <gtest/gtest.h>
#include <graph_testing.h>
#include <sim/quartz.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace playtest {

// The frequency of the tone in the first channel of 16-bit frames of `channels` at `rate_hz`, by
// its upward crossings through a band around zero (coding noise near zero crosses it too).
inline double ToneHz(const BYTE* bytes, size_t frames, int channels, int rate_hz) {
    if (frames < 2 || channels < 1)
        return 0;
    const int band = 500;
    int crossings = 0;
    bool below = false;
    for (size_t i = 0; i < frames; ++i) {
        int16_t v;
        memcpy(&v, bytes + i * size_t(channels) * 2, 2);
        if (v < -band)
            below = true;
        else if (v > band && below) {
            ++crossings;
            below = false;
        }
    }
    return crossings * double(rate_hz) / double(frames);
}

// The audio renderer records what it plays into the machine's `name`.played.wav while it lives.
class PlayedAudio {
public:
    explicit PlayedAudio(const std::string& name) : path_(wp::test::DrivePath(name + ".played.wav")) {
        remove(path_.c_str());
        setenv(WP_AUDIO_RECORD_ENV, path_.c_str(), 1);
    }
    ~PlayedAudio() { unsetenv(WP_AUDIO_RECORD_ENV); }
    // The recording against ffmpeg's decoding of `media` (a file of the machine's drive) to 16-bit
    // stereo at 48 kHz: as long within 10%, and the same tone, ffmpeg's near the source's `hz`.
    void Expect(const std::string& media, double hz, const std::string& label) const {
        std::string out;
        ASSERT_EQ(0, wp::test::RunInDrive(
                         "ffmpeg -v error -y -i " + media + " -vn -ac 2 -ar 48000 -f s16le " + media + ".pcm", &out))
            << out;
        const std::vector<BYTE> wav = wp::test::ReadHostFile(path_);
        const std::vector<BYTE> pcm = wp::test::ReadHostFile(wp::test::DrivePath(media + ".pcm"));
        ASSERT_GT(wav.size(), 44u) << label << ": nothing played";
        ASSERT_FALSE(pcm.empty()) << label;
        // The renderer's record is a canonical 16-bit PCM WAV file of the format it was given.
        WORD channels = 0;
        DWORD rate_hz = 0;
        memcpy(&channels, &wav[22], 2);
        memcpy(&rate_hz, &wav[24], 4);
        ASSERT_TRUE(channels >= 1 && rate_hz > 0) << label;
        const size_t frames = (wav.size() - 44) / (2 * channels), expected = pcm.size() / 4;
        EXPECT_NEAR(double(frames) / rate_hz, expected / 48000.0, expected / 48000.0 * 0.1) << label;
        // The coders' leading and trailing silence counts in the frames: the tone is held against
        // ffmpeg's, which comes near the source's.
        const double reference = ToneHz(pcm.data(), expected, 2, 48000);
        EXPECT_NEAR(hz, reference, hz * 0.06) << label;
        EXPECT_NEAR(reference, ToneHz(wav.data() + 44, frames, channels, int(rate_hz)), reference * 0.03) << label;
    }

private:
    std::string path_;
};

}  // namespace playtest

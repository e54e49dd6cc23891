// Deterministic test pictures (colour bars with a moving counter block), checksums, and the
// shell the tests run the packaged readers in.
#pragma once

#include <streams.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FrameConverter.h"

namespace calyx_test {

// YUY2 bars: eight vertical bars of studio-range colours, plus a block whose position and
// luma follow the frame number, and a gentle luma ramp so neighbouring rows differ.
std::vector<uint8_t> MakeYuy2(int width, int height, int frame, int stride = 0);
// RGB24 (bpp 3) or RGB32 (bpp 4) bars with the same structure.
std::vector<uint8_t> MakeRgb(int width, int height, int bpp, int frame, int stride = 0);
// FNV-1a, 64-bit.
uint64_t Checksum(const std::vector<uint8_t>& bytes);
// A packed YUY2 picture as the engine reads it.
calyx::SourceDesc Yuy2Source(int width, int height);
// 48 kHz 16-bit PCM of `channels` channels.
CMediaType Pcm48k(WORD channels);
// The shell's answer and exit status of a command run in the test's machine folder.
bool Shell(const std::string& cmd, std::string* out = nullptr);

}  // namespace calyx_test

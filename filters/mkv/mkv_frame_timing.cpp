#include "mkv_frame_timing.h"

#include "mkv_codec.h"
#include "mpeg_header_parser.h"

namespace {

LONGLONG SamplesAt_100ns(ULONG samples, ULONG rate_hz) {
    return rate_hz ? ((LONGLONG)samples * 10000000 + rate_hz / 2) / rate_hz : 0;
}

// 1536 samples (ATSC A/52 5.4) at the rate of the syncinfo; bsid above 8 is another syntax.
LONGLONG Ac3Duration(const MkvTrackRecord&, const BYTE* p, ULONG n) {
    AudioFrameInfo info = {};
    if (n < 6 || (p[5] >> 3) > 8 || !CMpegHeaderParser::ParseAc3Header(p, n, &info))
        return 0;
    return SamplesAt_100ns(1536, info.sampleRate_hz);
}

// ISO/IEC 11172-3 2.4.1.3 and 13818-3 2.4.2.3: Layer I frames hold 384 samples, Layer II 1152,
// Layer III 1152 at the MPEG-1 rates and 576 at the lower ones (MPEG-2 and 2.5).
LONGLONG MpegAudioDuration(const MkvTrackRecord&, const BYTE* p, ULONG n) {
    if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const int layer = (p[1] >> 1) & 3;    // 1 Layer III, 2 Layer II, 3 Layer I
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || rateIndex == 3)
        return 0;
    static const ULONG kRates[3] = {44100, 48000, 32000};
    const ULONG rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const ULONG samples = layer == 3 ? 384 : layer == 2 || version == 3 ? 1152 : 576;
    return SamplesAt_100ns(samples, rate);
}

// ISO/IEC 14496-3 1.6.2.1: the AudioSpecificConfig in CodecPrivate gives the core's rate (with
// SBR the output holds twice the samples at twice the rate: the same time) and the
// GASpecificConfig's frameLengthFlag 960 samples instead of 1024. Without it, the track's rate.
LONGLONG AacDuration(const MkvTrackRecord& t, const BYTE*, ULONG) {
    static const ULONG kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    ULONG rate = t.samplingFrequency > 0 && t.samplingFrequency < 1e6 ? (ULONG)t.samplingFrequency : 0;
    ULONG samples = 1024;
    if (t.codecPrivate && t.privateBytes >= 2 && !(t.compressed && (t.compScope & 2))) {
        MpegBitReader r(t.codecPrivate, t.privateBytes);
        DWORD type = r.ReadBits(5);
        if (type == 31)
            type = 32 + r.ReadBits(6);
        const DWORD index = r.ReadBits(4);
        const DWORD explicitRate = index == 15 ? r.ReadBits(24) : 0;
        r.ReadBits(4);  // channelConfiguration
        if (type == 5 || type == 29) {
            if (r.ReadBits(4) == 15)  // extensionSamplingFrequencyIndex
                r.ReadBits(24);
            type = r.ReadBits(5);
            if (type == 31)
                type = 32 + r.ReadBits(6);
        }
        const bool general = type == 1 || type == 2 || type == 3 || type == 4 || type == 6 || type == 7 || type == 17 ||
                             (type >= 19 && type <= 23);
        const bool frameLengthFlag = general && r.ReadBits(1);
        if (r.Overrun() || (index > 12 && index != 15))
            return 0;
        rate = index == 15 ? explicitRate : kRates[index];
        samples = frameLengthFlag ? 960 : 1024;
    }
    return SamplesAt_100ns(samples, rate);
}

// FLAC frame header (RFC 9639 9.1): the block size code and the sample rate code, either of
// which may send to bytes after the coded frame or sample number; rate code 0 takes the
// stream's rate (the track's).
LONGLONG FlacDuration(const MkvTrackRecord& t, const BYTE* p, ULONG n) {
    if (n < 5 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
        return 0;
    const int sizeCode = p[2] >> 4, rateCode = p[2] & 15;
    if (sizeCode == 0 || rateCode == 15)
        return 0;
    // The coded number: UTF-8 style, up to 7 bytes.
    ULONG at = 4;
    int follow = 0;
    for (BYTE lead = p[at]; lead & 0x80; lead <<= 1)
        ++follow;
    if (follow == 1 || follow > 7)
        return 0;
    at += follow ? follow : 1;
    ULONG samples = 0;
    if (sizeCode == 1) {
        samples = 192;
    } else if (sizeCode <= 5) {
        samples = 576u << (sizeCode - 2);
    } else if (sizeCode == 6) {
        if (at + 1 > n)
            return 0;
        samples = p[at] + 1u;
        at += 1;
    } else if (sizeCode == 7) {
        if (at + 2 > n)
            return 0;
        samples = ((ULONG)p[at] << 8 | p[at + 1]) + 1u;
        at += 2;
    } else {
        samples = 256u << (sizeCode - 8);
    }
    static const ULONG kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    ULONG rate = 0;
    if (rateCode == 0) {
        rate = t.samplingFrequency > 0 && t.samplingFrequency < 1e6 ? (ULONG)t.samplingFrequency : 0;
    } else if (rateCode < 12) {
        rate = kRates[rateCode];
    } else if (rateCode == 12) {
        rate = at + 1 <= n ? p[at] * 1000u : 0;
    } else if (at + 2 <= n) {
        const ULONG v = (ULONG)p[at] << 8 | p[at + 1];
        rate = rateCode == 13 ? v : v * 10;
    }
    return SamplesAt_100ns(samples, rate);
}

struct CodecTiming {
    DWORD fourcc;
    LONGLONG (*duration)(const MkvTrackRecord& t, const BYTE* p, ULONG n);
};

const CodecTiming kTimings[] = {
    {MkvFourCC("AC3 "), Ac3Duration},       {MkvFourCC("MPL1"), MpegAudioDuration},
    {MkvFourCC("MPL2"), MpegAudioDuration}, {MkvFourCC("MPL3"), MpegAudioDuration},
    {MkvFourCC("AAC "), AacDuration},       {MkvFourCC("FLAC"), FlacDuration},
};

const CodecTiming* TimingOf(const MkvTrackRecord& t) {
    if (t.type != 2 || t.frameDuration_100ns > 0)
        return nullptr;
    for (const CodecTiming& c : kTimings)
        if (t.fourcc == c.fourcc)
            return &c;
    return nullptr;
}

}  // namespace

bool MkvCodecTimesFrames(const MkvTrackRecord& t) { return TimingOf(t) != nullptr; }

LONGLONG MkvFrameDuration_100ns(const MkvTrackRecord& t, const BYTE* p, ULONG n) {
    const CodecTiming* c = TimingOf(t);
    return c && p ? c->duration(t, p, n) : 0;
}

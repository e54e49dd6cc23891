// Media types and kernel formats of the proxy's stream pins, over ranges of each kind: the type a
// range offers, the caller range an intersection sends (its size rules), the media type of a
// kernel format and its short answers refused, and the stream header size of each kind.
#include <gtest/gtest.h>

#include <dvdmedia.h>
#include <string.h>

#include <vector>

#include "ks_formats.h"

namespace {

template <class T>
std::vector<BYTE> Bytes(const T& v) {
    return std::vector<BYTE>((const BYTE*)&v, (const BYTE*)&v + sizeof v);
}

KSDATARANGE Head(ULONG size, const GUID& major, const GUID& sub, const GUID& specifier) {
    KSDATARANGE r = {};
    r.FormatSize = size;
    r.MajorFormat = major;
    r.SubFormat = sub;
    r.Specifier = specifier;
    return r;
}

std::vector<BYTE> VideoRange() {
    KS_DATARANGE_VIDEO r = {};
    r.DataRange = Head(sizeof r, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_YUY2, KSDATAFORMAT_SPECIFIER_VIDEOINFO);
    r.bFixedSizeSamples = TRUE;
    r.StreamDescriptionFlags = 2;
    r.ConfigCaps.InputSize = {1920, 1080};
    r.ConfigCaps.MinFrameInterval = 41666;
    r.VideoInfoHeader.AvgTimePerFrame = 166833;
    r.VideoInfoHeader.bmiHeader = {sizeof(KS_BITMAPINFOHEADER), 1920, 1080, 1, 16, 0x32595559, 4147200, 0, 0, 0, 0};
    return Bytes(r);
}
std::vector<BYTE> Video2Range() {
    KS_DATARANGE_VIDEO2 r = {};
    r.DataRange = Head(sizeof r, KSDATAFORMAT_TYPE_VIDEO, KSDATAFORMAT_SUBTYPE_YUY2, KSDATAFORMAT_SPECIFIER_VIDEOINFO2);
    r.VideoInfoHeader.dwInterlaceFlags = 7;
    r.VideoInfoHeader.bmiHeader = {sizeof(KS_BITMAPINFOHEADER), 720, 240, 1, 16, 0x32595559, 345600, 0, 0, 0, 0};
    return Bytes(r);
}
std::vector<BYTE> VbiRange() {
    KS_DATARANGE_VIDEO_VBI r = {};
    r.DataRange = Head(sizeof r, KSDATAFORMAT_TYPE_VBI, KSDATAFORMAT_SUBTYPE_RAW8, KSDATAFORMAT_SPECIFIER_VBI);
    r.VBIInfoHeader.StartLine = 10;
    r.VBIInfoHeader.EndLine = 21;
    r.VBIInfoHeader.SamplesPerLine = 1440;
    r.VBIInfoHeader.BufferSize = 1440 * 12;
    return Bytes(r);
}
std::vector<BYTE> AudioRange() {
    KSDATARANGE_AUDIO r = {};
    r.DataRange =
        Head(sizeof r, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    r.MaximumChannels = 2;
    r.MinimumBitsPerSample = r.MaximumBitsPerSample = 16;
    r.MinimumSampleFrequency = 32000;
    r.MaximumSampleFrequency = 48000;
    return Bytes(r);
}

}  // namespace

// Each kind of range: the type it offers, the caller range made of that type, the type of the
// format the kernel answers, and the stream header size.
TEST(KsFormats, EachKindOfRange) {
    struct Case {
        const char* what;
        std::vector<BYTE> range;
        GUID formatType;
        ULONG formatBlock, sampleSize, callerRange, headerSize;
    } cases[] = {
        {"VIDEOINFOHEADER", VideoRange(), FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), 4147200, 296, 112},
        {"VIDEOINFOHEADER2", Video2Range(), FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2), 345600, 320, 112},
        {"VBI", VbiRange(), KSDATAFORMAT_SPECIFIER_VBI, sizeof(KS_VBIINFOHEADER), 1440 * 12, 256, 136},
        {"PCM", AudioRange(), FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), 4, sizeof(KSDATARANGE_AUDIO), 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMediaType mt;
        VIDEO_STREAM_CONFIG_CAPS caps;
        ASSERT_EQ(S_OK, KsRangeMediaType(c.range.data(), (ULONG)c.range.size(), &mt, &caps));
        EXPECT_EQ(c.formatType, mt.formattype);
        EXPECT_EQ(c.formatBlock, mt.cbFormat);
        EXPECT_EQ(c.sampleSize, mt.lSampleSize);
        EXPECT_EQ(c.headerSize, KsStreamHeaderSize(mt));
        KsBytes caller;
        ASSERT_EQ(S_OK, KsIntersectionRange(mt, c.range.data(), (ULONG)c.range.size(), &caller));
        EXPECT_EQ(c.callerRange, caller.size);
        KSDATARANGE head;
        memcpy(&head, caller.data.get(), sizeof head);
        EXPECT_EQ(c.callerRange, head.FormatSize);
        EXPECT_EQ(mt.majortype, head.MajorFormat);
        // The range's own fields after the header travel with it (flags, stream caps).
        EXPECT_EQ(0, memcmp(caller.data.get() + sizeof head, c.range.data() + sizeof head,
                            (c.formatType == FORMAT_WaveFormatEx ? 0 : 16)));
        // A kernel format of the type: the type again, whole; one byte short is refused.
        std::vector<BYTE> format(sizeof(KSDATAFORMAT) + mt.cbFormat);
        KSDATAFORMAT f = head;
        f.FormatSize = (ULONG)format.size();
        f.SampleSize = mt.lSampleSize;
        memcpy(format.data(), &f, sizeof f);
        memcpy(format.data() + sizeof f, mt.pbFormat, mt.cbFormat);
        CMediaType back;
        ASSERT_EQ(S_OK, KsFormatMediaType(format.data(), (ULONG)format.size(), &back));
        EXPECT_EQ(mt.formattype, back.formattype);
        EXPECT_EQ(0, memcmp(mt.pbFormat, back.pbFormat, mt.cbFormat));
        f.FormatSize = sizeof f + (c.formatType == FORMAT_WaveFormatEx ? 15 : mt.cbFormat - 1);
        memcpy(format.data(), &f, sizeof f);
        EXPECT_TRUE(FAILED(KsFormatMediaType(format.data(), (ULONG)format.size(), &back)));
        f.FormatSize = (ULONG)format.size() + 1;
        memcpy(format.data(), &f, sizeof f);
        EXPECT_TRUE(FAILED(KsFormatMediaType(format.data(), (ULONG)format.size(), &back))) << "past the answer";
    }
}

// The caller range's size follows the type's bitmap header (biSize + 256), so a header of
// another size reaches the kernel as a range the driver refuses; a type of another kind, or a
// format block too short for its kind, is no caller range at all.
TEST(KsFormats, CallerRangesOfBadTypes) {
    std::vector<BYTE> video = VideoRange();
    CMediaType mt;
    ASSERT_EQ(S_OK, KsRangeMediaType(video.data(), (ULONG)video.size(), &mt, nullptr));
    ((VIDEOINFOHEADER*)mt.pbFormat)->bmiHeader.biSize = sizeof(BITMAPINFOHEADER) + 4;
    KsBytes caller;
    ASSERT_EQ(S_OK, KsIntersectionRange(mt, video.data(), (ULONG)video.size(), &caller));
    KSDATARANGE head;
    memcpy(&head, caller.data.get(), sizeof head);
    EXPECT_EQ(300u, head.FormatSize);
    EXPECT_EQ(296u, caller.size);

    CMediaType audio;
    std::vector<BYTE> pcm = AudioRange();
    ASSERT_EQ(S_OK, KsRangeMediaType(pcm.data(), (ULONG)pcm.size(), &audio, nullptr));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, KsIntersectionRange(audio, video.data(), (ULONG)video.size(), &caller));
    CMediaType shortVideo;
    ASSERT_EQ(S_OK, KsRangeMediaType(video.data(), (ULONG)video.size(), &shortVideo, nullptr));
    shortVideo.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, KsIntersectionRange(shortVideo, video.data(), (ULONG)video.size(), &caller));
    // A range shorter than its kind's record offers nothing.
    EXPECT_TRUE(FAILED(KsRangeMediaType(video.data(), (ULONG)video.size() - 1, &mt, nullptr)));
}

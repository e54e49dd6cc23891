#include "../mkv_writer.h"

#include <gtest/gtest.h>

#include <limits.h>

#include "../mkv_codec.h"
#include <mkv_test_support.h>

namespace {

MkvSample Timed(LONGLONG start_100ns, const std::vector<BYTE>& payload, bool key = true) {
    MkvSample s = {};
    s.sync = key;
    s.hasStart = TRUE;
    s.start_100ns = start_100ns;
    s.data = payload.data();
    s.length = (ULONG)payload.size();
    return s;
}

MkvVideoTrack PlainVideo(const char* codecId = "V_MJPEG") {
    MkvVideoTrack v = {};
    v.codecId = codecId;
    v.avgTimePerFrame_100ns = 400000;
    v.width = 320;
    v.height = 240;
    return v;
}

MkvAudioTrack PlainAudio() {
    MkvAudioTrack a = {};
    a.codecId = "A_AC3";
    a.sampleRate_hz = 48000;
    a.channels = 2;
    return a;
}

struct Recording {
    CMkvWriter writer;
    MemoryOutput out;
    explicit Recording(ULONGLONG limit = ~0ull) : out(limit) {
        EXPECT_TRUE(writer.InitWriter());
        writer.SetOutput(&out);
    }
};

std::vector<EbmlElement> Find(const std::vector<EbmlElement>& all, DWORD id) {
    std::vector<EbmlElement> r;
    for (const EbmlElement& e : all)
        if (e.id == id)
            r.push_back(e);
    return r;
}

TEST(MkvWriter, HeaderLayoutClustersAndCues) {
    Recording r;
    ASSERT_TRUE(r.writer.BuildVideoTrack(PlainVideo()));
    r.writer.EnableStream(MKV_KIND_VIDEO, true);
    r.writer.StartWriting();
    std::vector<BYTE> frame(1000, 0x11);
    for (int i = 0; i < 75; ++i)  // 3 s at 25 frames per second, a key frame every second
        ASSERT_TRUE(r.writer.WriteSample(MKV_KIND_VIDEO, Timed(i * 400000LL, frame, i % 25 == 0)));
    ASSERT_TRUE(r.writer.FinishWriting());
    const std::vector<BYTE>& b = r.out.bytes;

    const BYTE ebml[] = {0x1A, 0x45, 0xDF, 0xA3, 0xA3};  // a 35-byte body: 40 bytes in all
    EXPECT_EQ(0, memcmp(b.data(), ebml, 5));
    const BYTE segment[] = {0x18, 0x53, 0x80, 0x67, 0x01};
    EXPECT_EQ(0, memcmp(b.data() + 40, segment, 5));
    EXPECT_EQ(b[52], 0x11);    // SeekHead
    EXPECT_EQ(b[108], 0xEC);   // Void to 4096
    EXPECT_EQ(b[4096], 0x15);  // Info
    EXPECT_EQ(b[8192], 0x1F);  // first Cluster

    std::vector<EbmlElement> all = WalkEbml(b, 0, b.size());
    std::vector<EbmlElement> seg = Find(all, MkvId::Segment);
    ASSERT_EQ(seg.size(), 1u);
    EXPECT_EQ(seg[0].dataOffset, 52u);
    EXPECT_EQ(seg[0].dataOffset + seg[0].size, b.size());
    std::vector<EbmlElement> pos = Find(all, MkvId::SeekPosition);
    ASSERT_EQ(pos.size(), 3u);
    EXPECT_EQ(ReadUintAt(b, pos[0]), 4044u);
    EXPECT_EQ(ReadUintAt(b, pos[2]) + 52, Find(all, MkvId::Cues)[0].offset);

    std::vector<EbmlElement> clusters = Find(all, MkvId::Cluster);
    std::vector<EbmlElement> times = Find(all, MkvId::Timecode);
    ASSERT_EQ(clusters.size(), 3u);
    for (size_t i = 0; i < clusters.size(); ++i) {
        EXPECT_EQ(ReadUintAt(b, times[i]), i * 1000) << i;
        EXPECT_EQ(clusters[i].dataOffset - clusters[i].offset, 8u);  // 4-byte ID, 4-byte size
    }
    // Cue points: the first closed Cluster, then the next (a cue time of 0 counts as none);
    // the last Cluster closes at stop without one.
    std::vector<EbmlElement> cueTimes = Find(all, MkvId::CueTime);
    std::vector<EbmlElement> cuePos = Find(all, MkvId::CueClusterPosition);
    ASSERT_EQ(cueTimes.size(), 2u);
    EXPECT_EQ(ReadUintAt(b, cueTimes[0]), 0u);
    EXPECT_EQ(ReadUintAt(b, cuePos[0]), 8140u);
    EXPECT_EQ(ReadUintAt(b, cueTimes[1]), 1000u);
    EXPECT_EQ(ReadUintAt(b, cuePos[1]) + 52, clusters[1].offset);
    EXPECT_EQ(Find(all, MkvId::SimpleBlock).size(), 75u);
    EXPECT_FLOAT_EQ(r.writer.DurationMs(), 2960.0f);  // the largest start, not the end
    // The SegmentUID is fixed.
    std::vector<EbmlElement> uid = Find(all, MkvId::SegmentUid);
    ASSERT_EQ(uid.size(), 1u);
    const BYTE kUid[16] = {0x3B, 0xD8, 0x9D, 0xDF, 0x67, 0xFD, 0x0F, 0x45,
                           0x93, 0x0A, 0xC6, 0xDA, 0xFC, 0x23, 0x50, 0xCF};
    EXPECT_EQ(0, memcmp(&b[uid[0].dataOffset], kUid, 16));
}

// A recording that never closed a Cluster still gets its header and a cue point.
TEST(MkvWriter, ShortRecordingIsFinalised) {
    Recording r;
    ASSERT_TRUE(r.writer.BuildVideoTrack(PlainVideo()));
    r.writer.EnableStream(MKV_KIND_VIDEO, true);
    r.writer.StartWriting();
    std::vector<BYTE> frame(500, 0x22);
    for (int i = 0; i < 12; ++i)
        r.writer.WriteSample(MKV_KIND_VIDEO, Timed(i * 400000LL, frame));
    EXPECT_EQ(r.writer.CuePointCount(), 0u);
    ASSERT_TRUE(r.writer.FinishWriting());
    std::vector<EbmlElement> all = WalkEbml(r.out.bytes, 0, r.out.bytes.size());
    ASSERT_EQ(Find(all, MkvId::Tracks).size(), 1u);
    std::vector<EbmlElement> cuePos = Find(all, MkvId::CueClusterPosition);
    ASSERT_EQ(cuePos.size(), 1u);
    EXPECT_EQ(ReadUintAt(r.out.bytes, cuePos[0]), 8140u);
    EXPECT_EQ(Find(all, MkvId::SimpleBlock).size(), 12u);
}

// Audio-only Clusters close by size, but a block's timecode is a signed 16-bit offset: a
// Cluster is also closed before a sample it cannot express.
TEST(MkvWriter, AudioOnlyTimecodesNeverWrap) {
    Recording r;
    ASSERT_TRUE(r.writer.BuildAudioTrack(PlainAudio()));
    r.writer.EnableStream(MKV_KIND_AUDIO, true);
    r.writer.StartWriting();
    std::vector<BYTE> frame(192, 0x33);  // 48 kbit/s in 32 ms frames: 100 s stay below 1.5 MB
    const int kFrames = 3125;
    for (int i = 0; i < kFrames; ++i)
        ASSERT_TRUE(r.writer.WriteSample(MKV_KIND_AUDIO, Timed(i * 320000LL, frame)));
    ASSERT_TRUE(r.writer.FinishWriting());
    const std::vector<BYTE>& b = r.out.bytes;
    std::vector<EbmlElement> all = WalkEbml(b, 0, b.size());
    LONGLONG clusterTime = 0;
    int index = 0;
    for (const EbmlElement& e : all) {
        if (e.id == MkvId::Timecode)
            clusterTime = (LONGLONG)ReadUintAt(b, e);
        if (e.id != MkvId::SimpleBlock)
            continue;
        SHORT rel = (SHORT)(b[e.dataOffset + 1] << 8 | b[e.dataOffset + 2]);
        EXPECT_EQ(clusterTime + rel, index * 32LL) << index;
        ++index;
    }
    EXPECT_EQ(index, kFrames);
    EXPECT_GE(Find(all, MkvId::Cluster).size(), 4u);
    EXPECT_GE(r.writer.CuePointCount(), 2u);
}

TEST(MkvWriter, SubtitleBlockDuration) {
    struct Row {
        LONGLONG start_ms, stop_ms;
        bool hasDuration;
        ULONGLONG duration;
    };
    const Row rows[] = {{2000, 4500, true, 2500}, {3000, 3000, false, 0}, {100, 400, true, 300}};
    for (const Row& row : rows) {
        Recording r;
        MkvSubtitleTrack t = {"S_TEXT/UTF8", nullptr, 0, {'e', 'n', 'g'}};
        ASSERT_TRUE(r.writer.BuildSubtitleTrack(t));
        r.writer.EnableStream(MKV_KIND_SUBTITLE, true);
        r.writer.StartWriting();
        std::vector<BYTE> text = {'h', 'i'};
        MkvSample s = Timed(row.start_ms * 10000, text);
        s.hasStop = TRUE;
        s.stop_100ns = row.stop_ms * 10000;
        ASSERT_TRUE(r.writer.WriteSample(MKV_KIND_SUBTITLE, s));
        ASSERT_TRUE(r.writer.FinishWriting());
        std::vector<EbmlElement> all = WalkEbml(r.out.bytes, 0, r.out.bytes.size());
        std::vector<EbmlElement> d = Find(all, MkvId::BlockDuration);
        ASSERT_EQ(d.size(), row.hasDuration ? 1u : 0u) << row.start_ms;
        if (row.hasDuration) {
            EXPECT_EQ(ReadUintAt(r.out.bytes, d[0]), row.duration);
        }
        ASSERT_EQ(Find(all, MkvId::Block).size(), 1u);
        EXPECT_EQ(r.out.bytes[Find(all, MkvId::Block)[0].dataOffset], 0x83);
    }
}

TEST(MkvWriter, AudioDefaultDurationEstimate) {
    struct Row {
        LONGLONG first_100ns, step_100ns;
        ULONGLONG expect_ns;
    };
    // A stream starting at 0 takes its first start from the second sample.
    const Row rows[] = {{0, 213333, 21333300}, {5000000, 320000, 32000000}, {10, 1000, 100000}};
    for (const Row& row : rows) {
        Recording r;
        ASSERT_TRUE(r.writer.BuildAudioTrack(PlainAudio()));
        r.writer.EnableStream(MKV_KIND_AUDIO, true);
        r.writer.StartWriting();
        std::vector<BYTE> frame(64, 1);
        for (int i = 0; i < 100; ++i)
            r.writer.WriteSample(MKV_KIND_AUDIO, Timed(row.first_100ns + i * row.step_100ns, frame));
        ASSERT_TRUE(r.writer.FinishWriting());
        EXPECT_EQ(r.writer.AudioDefaultDuration(), row.expect_ns);
        std::vector<EbmlElement> all = WalkEbml(r.out.bytes, 0, r.out.bytes.size());
        std::vector<EbmlElement> dd = Find(all, MkvId::DefaultDuration);
        ASSERT_EQ(dd.size(), 1u);
        EXPECT_EQ(dd[0].size, 4u);
        EXPECT_EQ(ReadUintAt(r.out.bytes, dd[0]), row.expect_ns);
    }
}

// Upstream start times at the ends of the 64-bit range after 64 sound samples: the estimate is
// left unknown (0) instead of overflowing the interval or the 4-byte field.
TEST(MkvWriter, AudioDefaultDurationAtExtremeStartTimes) {
    const LONGLONG rows[] = {LLONG_MIN, LLONG_MIN + 1, -1, 5, LLONG_MAX};
    for (LONGLONG extreme : rows) {
        Recording r;
        ASSERT_TRUE(r.writer.BuildAudioTrack(PlainAudio()));
        r.writer.EnableStream(MKV_KIND_AUDIO, true);
        r.writer.StartWriting();
        std::vector<BYTE> frame(16, 1);
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(r.writer.WriteSample(MKV_KIND_AUDIO, Timed(10 + i * 1000LL, frame)));
        EXPECT_TRUE(r.writer.WriteSample(MKV_KIND_AUDIO, Timed(extreme, frame))) << extreme;
        ASSERT_TRUE(r.writer.FinishWriting());
        EXPECT_EQ(r.writer.AudioDefaultDuration(), 0u) << extreme;
    }
}

TEST(MkvWriter, TrackEntriesThatDoNotFitAreRefused) {
    Recording r;
    std::vector<BYTE> big(5200, 7);
    MkvAudioTrack a = PlainAudio();
    a.codecPrivate = big.data();
    a.privateBytes = (ULONG)big.size();
    EXPECT_FALSE(r.writer.BuildAudioTrack(a));  // past its 5120-byte buffer
    EXPECT_EQ(r.writer.TrackEntryBytes(MKV_KIND_AUDIO), 0u);
    MkvVideoTrack v = PlainVideo();
    v.codecPrivate = big.data();
    v.privateBytes = 1900;
    EXPECT_TRUE(r.writer.BuildVideoTrack(v));
    a.privateBytes = 1500;
    EXPECT_TRUE(r.writer.BuildAudioTrack(a));
    r.writer.EnableStream(MKV_KIND_VIDEO, true);
    r.writer.EnableStream(MKV_KIND_AUDIO, true);
    r.writer.StartWriting();
    EXPECT_EQ(r.writer.HeaderRegion(), 8192u);
    // While writing, the header region is fixed: an entry that needs the larger one is refused.
    a.privateBytes = 3000;
    EXPECT_FALSE(r.writer.BuildAudioTrack(a));
    ASSERT_TRUE(r.writer.FinishWriting());
    std::vector<EbmlElement> all = WalkEbml(r.out.bytes, 0, r.out.bytes.size());
    EXPECT_EQ(Find(all, MkvId::TrackEntry).size(), 2u);
    // Disabling a track empties its entry.
    r.writer.EnableStream(MKV_KIND_AUDIO, false);
    EXPECT_EQ(r.writer.TrackEntryBytes(MKV_KIND_AUDIO), 0u);
}

// Entries beyond the standard region (a stereo Vorbis setup header) get the 16384-byte one; three
// entries near their buffers' sizes pass even that and the last is refused.
TEST(MkvWriter, LargeTrackEntriesMoveTheClustersBehindALargerHeader) {
    std::vector<BYTE> big(5200, 7);
    {
        Recording r;
        MkvVideoTrack v = PlainVideo();
        v.codecPrivate = big.data();
        v.privateBytes = 1900;
        ASSERT_TRUE(r.writer.BuildVideoTrack(v));
        MkvAudioTrack a = PlainAudio();
        a.codecPrivate = big.data();
        a.privateBytes = 3000;  // beside the video entry, past offset 8189
        ASSERT_TRUE(r.writer.BuildAudioTrack(a));
        r.writer.EnableStream(MKV_KIND_VIDEO, true);
        r.writer.EnableStream(MKV_KIND_AUDIO, true);
        r.writer.StartWriting();
        EXPECT_EQ(r.writer.HeaderRegion(), 16384u);
        std::vector<BYTE> frame(1000, 0x55);
        for (int i = 0; i < 10; ++i) {
            MkvSample smp = {TRUE, TRUE, FALSE, i * 400000LL, 0, FALSE, frame.data(), (ULONG)frame.size()};
            ASSERT_TRUE(r.writer.WriteSample(MKV_KIND_VIDEO, smp));
        }
        ASSERT_TRUE(r.writer.FinishWriting());
        ASSERT_GT(r.out.bytes.size(), 16384u);
        EXPECT_EQ(r.out.bytes[16384], 0x1F);  // first Cluster
        std::vector<EbmlElement> all = WalkEbml(r.out.bytes, 0, r.out.bytes.size());
        EXPECT_EQ(Find(all, MkvId::TrackEntry).size(), 2u);
        EXPECT_EQ(Find(all, MkvId::Cluster).size(), 1u);
    }
    {
        Recording r;
        MkvVideoTrack v = PlainVideo();
        v.codecPrivate = big.data();
        v.privateBytes = 1950;
        ASSERT_TRUE(r.writer.BuildVideoTrack(v));
        MkvAudioTrack a = PlainAudio();
        a.codecPrivate = big.data();
        a.privateBytes = 5050;
        ASSERT_TRUE(r.writer.BuildAudioTrack(a));
        MkvSubtitleTrack t = {"S_TEXT/UTF8", big.data(), 5080, {'e', 'n', 'g'}};
        EXPECT_FALSE(r.writer.BuildSubtitleTrack(t));
        t.privateBytes = 4800;
        EXPECT_TRUE(r.writer.BuildSubtitleTrack(t));
    }
}

TEST(MkvWriter, ElementSizesNeverOverflowTheirFields) {
    MkvElementBuffer b;
    ASSERT_TRUE(b.Create(512));
    b.Open(MkvId::Video, 1);
    std::vector<BYTE> body(127, 0);
    b.PutBytes(body.data(), (ULONG)body.size());
    b.Close();  // 127 does not fit a 1-byte size field
    EXPECT_TRUE(b.Failed());
    b.Reset();
    b.Open(MkvId::Video, 1);
    b.PutBytes(body.data(), 126);
    b.Close();
    EXPECT_FALSE(b.Failed());
    EXPECT_EQ(b.Data()[1], 0xFE);
    std::vector<BYTE> huge(600, 0);
    b.PutBytes(huge.data(), (ULONG)huge.size());
    EXPECT_TRUE(b.Failed());
    EXPECT_EQ(b.Length(), 128u);
}

TEST(MkvCodec, PrivateDataBuilders) {
    // SPS and PPS behind 2-byte lengths, as an MPEG2VIDEOINFO holds them.
    const BYTE seq[] = {0, 4, 0x67, 0x64, 0x00, 0x28, 0, 3, 0x68, 0xEB, 0xE3};
    BYTE rec[64];
    ULONG n = MkvBuildAvcConfig(rec, sizeof(rec), 100, 40, 4, seq, sizeof(seq));
    const BYTE expect[] = {1, 100, 0, 40, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0x00, 0x28, 1, 0, 3, 0x68, 0xEB, 0xE3};
    ASSERT_EQ(n, sizeof(expect));
    EXPECT_EQ(0, memcmp(rec, expect, n));
    EXPECT_EQ(MkvBuildAvcConfig(rec, sizeof(rec), 100, 40, 4, seq, 5), 0u);  // cut short
    EXPECT_EQ(MkvBuildAvcConfig(rec, 10, 100, 40, 4, seq, sizeof(seq)), 0u);

    std::vector<BYTE> packets(255 + 30 + 600, 9);
    const DWORD sizes[3] = {255, 30, 600};
    std::vector<BYTE> out(2000);
    n = MkvBuildVorbisPrivate(out.data(), (ULONG)out.size(), sizes, packets.data(), (ULONG)packets.size());
    ASSERT_EQ(n, 1 + 2 + 1 + packets.size());
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 0);  // 255 is laced as 255, 0
    EXPECT_EQ(out[3], 30);
    bool found = false;
    EXPECT_EQ(MkvFourCCForCodecId(1, "V_MPEGH/ISO/HEVC", &found), MkvFourCC("HVC1"));
    EXPECT_TRUE(found);
    EXPECT_EQ(MkvFourCCForCodecId(1, "V_MPEG4/MS/V3", &found), MkvFourCC("MP43"));
    EXPECT_TRUE(found);
    EXPECT_EQ(MkvFourCCForCodecId(2, "A_PCM/INT/LIT", &found), 0u);
    EXPECT_FALSE(found);
}

TEST(MkvWriter, FullDiskKeepsWhatWasWrittenReadable) {
    Recording r(300000);
    ASSERT_TRUE(r.writer.BuildVideoTrack(PlainVideo()));
    r.writer.EnableStream(MKV_KIND_VIDEO, true);
    r.writer.StartWriting();
    std::vector<BYTE> frame(7000, 0x44);
    int written = 0;
    bool refused = false;
    for (int i = 0; i < 100; ++i) {
        if (r.writer.WriteSample(MKV_KIND_VIDEO, Timed(i * 400000LL, frame, i % 25 == 0))) {
            EXPECT_FALSE(refused) << "a sample was taken after a refusal";
            ++written;
        } else {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(r.writer.WriteFailed());
    EXPECT_FALSE(r.writer.FinishWriting());
    std::vector<BYTE> b(r.out.bytes.begin(), r.out.bytes.begin() + (size_t)r.writer.FilePos());
    std::vector<EbmlElement> all = WalkEbml(b, 0, b.size());
    EXPECT_EQ((int)Find(all, MkvId::SimpleBlock).size(), written);
    EXPECT_EQ(Find(all, MkvId::Tracks).size(), 1u);
}

// A disk that fills after the first Cluster closed (one cue point): the header names Cues only
// where they landed and the Segment ends with the bytes written, so the image up to the Segment's
// end (what a cut file holds) reads in ffprobe block for block without a complaint.
TEST(MkvWriter, FullDiskHeaderDescribesWhatLanded) {
    int rc = 0;
    std::string jpeg =
        RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 -c:v mjpeg -f image2pipe -", &rc);
    if (rc != 0 || jpeg.size() < 1000)
        GTEST_SKIP() << "ffmpeg missing (tools/setup.sh installs it)";
    std::vector<BYTE> frame(jpeg.begin(), jpeg.end());
    auto sample = [&](int i) { return Timed(i * 400000LL, frame, i % 25 == 0); };
    // Where each sample ends on an endless disk.
    std::vector<ULONGLONG> ends;
    {
        Recording r;
        ASSERT_TRUE(r.writer.BuildVideoTrack(PlainVideo()));
        r.writer.EnableStream(MKV_KIND_VIDEO, true);
        r.writer.StartWriting();
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(r.writer.WriteSample(MKV_KIND_VIDEO, sample(i)));
            ends.push_back(r.writer.FilePos());
        }
    }
    struct Row {
        ULONGLONG room;  // past the end of block 30
        bool cues;
    };
    const Row rows[] = {{0, false}, {12, false}, {100, true}, {1000, true}};
    for (const Row& row : rows) {
        Recording r(ends[29] + row.room);
        ASSERT_TRUE(r.writer.BuildVideoTrack(PlainVideo()));
        r.writer.EnableStream(MKV_KIND_VIDEO, true);
        r.writer.StartWriting();
        int written = 0;
        for (int i = 0; i < 40 && r.writer.WriteSample(MKV_KIND_VIDEO, sample(i)); ++i)
            ++written;
        EXPECT_EQ(written, 30) << row.room;
        EXPECT_FALSE(r.writer.FinishWriting());
        std::vector<BYTE>& b = r.out.bytes;
        std::vector<EbmlElement> segment = Find(WalkEbml(b, 0, b.size()), MkvId::Segment);
        ASSERT_EQ(segment.size(), 1u);
        ULONGLONG segmentEnd = 52 + segment[0].size;
        ASSERT_LE(segmentEnd, b.size()) << row.room;
        b.resize((size_t)segmentEnd);
        std::vector<EbmlElement> all = WalkEbml(b, 0, b.size());
        EXPECT_EQ((int)Find(all, MkvId::SimpleBlock).size(), 30) << row.room;
        std::vector<EbmlElement> cues = Find(all, MkvId::Cues);
        ASSERT_EQ(cues.size(), row.cues ? 1u : 0u) << row.room;
        std::vector<EbmlElement> seeks = Find(all, MkvId::SeekPosition);
        ASSERT_EQ(seeks.size(), row.cues ? 3u : 2u) << row.room;
        if (row.cues) {
            EXPECT_EQ(52 + ReadUintAt(b, seeks[2]), cues[0].offset);
            EXPECT_EQ(cues[0].dataOffset + cues[0].size, segmentEnd);
        } else {
            EXPECT_EQ(segmentEnd, ends[29]);
        }
        std::string path = WriteTempFile(b, "full_disk.mkv");
        std::string out = RunCommand("ffprobe -v warning -show_entries packet=pts -of csv=p=0 \"" + path + "\"", &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(CountOf(out, "\n"), 30u) << out;
        EXPECT_EQ(out.find_first_not_of("0123456789\n"), std::string::npos) << row.room << ": " << out;
    }
}

}  // namespace

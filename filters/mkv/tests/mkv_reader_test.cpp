// The Matroska reader on hand-built files: lacing, times at any TimecodeScale, content
// encodings, track tables and selection, seeking by Cues and by Cluster scan, files without Cues
// or with unknown sizes, and damaged input.
#include "../mkv_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <dvdmedia.h>
#include <mmreg.h>
#include <objbase.h>

#include <random>

#include "../mkv_codec.h"
#include "../mkv_reader_types.h"
#include <mkv_reader_testing.h>

using namespace mkvtest;

namespace {

const DWORD kContentEncodings = 0x6D80, kContentEncoding = 0x6240, kContentCompression = 0x5034,
            kContentCompAlgo = 0x4254, kContentCompSettings = 0x4255;

std::string Save(const Bytes& b, const std::string& name) {
    const char* machine = getenv("WP_MACHINE");
    RunCommand(std::string("mkdir -p \"") + (machine ? machine : "/tmp") + "/drive_c\"");
    WriteTempFile(b, ("drive_c/" + name).c_str());
    return "C:\\" + name;
}

Bytes TrackEntry(int number, int type, const char* codec, const Bytes& extra = {}) {
    return El(MkvId::TrackEntry,
              Cat({Uint(MkvId::TrackNumber, number), Uint(MkvId::TrackType, type), Str(MkvId::CodecId, codec), extra}));
}

struct FileSpec {
    Bytes tracks;
    std::vector<Bytes> clusters;
    std::vector<std::pair<ULONGLONG, size_t>> cues;  // time (ticks), cluster index
    ULONGLONG scale = 1000000;
    double duration = 0;  // ticks; 0: no Duration
    bool unknownSegment = false;
};

Bytes Build(const FileSpec& s) {
    Bytes info = Uint(MkvId::TimecodeScale, s.scale);
    if (s.duration > 0)
        info = Cat({info, Double(MkvId::Duration, s.duration)});
    Bytes head = Cat({El(MkvId::Info, info), El(MkvId::Tracks, s.tracks)});
    Bytes body = head;
    std::vector<ULONGLONG> at;
    for (const Bytes& c : s.clusters) {
        at.push_back(body.size());
        body = Cat({body, c});
    }
    if (!s.cues.empty()) {
        Bytes points;
        for (auto& c : s.cues)
            points =
                Cat({points,
                     El(MkvId::CuePoint,
                        Cat({Uint(MkvId::CueTime, c.first),
                             El(MkvId::CueTrackPositions,
                                Cat({Uint(MkvId::CueTrack, 1), Uint(MkvId::CueClusterPosition, at[c.second])}))}))});
        body = Cat({body, El(MkvId::Cues, points)});
    }
    return Cat({EbmlHeader(), El(MkvId::Segment, body, s.unknownSegment)});
}

Bytes Cluster(ULONGLONG time, const std::vector<Bytes>& blocks, bool unknown = false) {
    Bytes body = Uint(MkvId::Timecode, time);
    for (const Bytes& b : blocks)
        body = Cat({body, b});
    return El(MkvId::Cluster, body, unknown);
}

struct Opened {
    CMkvReader reader;
    Recorder rec;
    StreamInfoTable table = {};
    bool Open(const Bytes& file, const char* name) {
        reader.SetBufferCallback(Recorder::Get, &rec);
        reader.SetDeliverCallback(Recorder::Deliver, &rec);
        return reader.Open(Save(file, name).c_str(), &table) == 1;
    }
    void ReadAll() {
        for (int i = 0; i < 100000 && reader.ReadNext(); ++i) {
        }
    }
};

const Bytes kVideoDuration = Uint(MkvId::DefaultDuration, 40000000);  // 40 ms

TEST(MkvReaderLacing, FramesOfEachLacingAreDeliveredWithOnlyTheFirstTimed) {
    struct Case {
        const char* name;
        BYTE lacing;
        Bytes header;
        std::vector<ULONG> sizes;
    };
    Bytes many = {0xFE};  // 255 frames of fixed lacing
    std::vector<ULONG> manySizes(255, 2);
    // 255 Xiph-laced frames of 4000 bytes: a size list of 4064 bytes, longer than most headers.
    Bytes longList = {0xFE};
    for (int i = 0; i < 254; ++i) {
        longList.insert(longList.end(), 15, 0xFF);
        longList.push_back(4000 - 15 * 255);
    }
    std::vector<ULONG> longSizes(255, 4000);
    const Case cases[] = {
        {"xiph 02 FF 2D 64", 0x02, {0x02, 0xFF, 0x2D, 0x64}, {300, 100, 50}},
        {"fixed 405 bytes", 0x04, {0x03}, {100, 100, 100, 100}},
        {"ebml 0x41F4 0x5F9B", 0x06, {0x02, 0x41, 0xF4, 0x5F, 0x9B}, {500, 400, 70}},
        {"fixed 255 frames", 0x04, many, manySizes},
        {"xiph 255 frames, a 4064-byte size list", 0x02, longList, longSizes},
        {"no lacing", 0x00, {}, {77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ULONG total = 0;
        for (ULONG s : c.sizes)
            total += s;
        Bytes data = Pattern(total, 3);
        Bytes block = SimpleBlock(1, 0, true, c.lacing, c.header, data);
        if (c.lacing == 0x04 && c.sizes.size() == 4) {
            EXPECT_EQ(block.size() - 9, 405u);  // the block's data: 4-byte header, count, 400 bytes
        }
        FileSpec f;
        f.tracks = TrackEntry(1, 2, "A_AC3", Uint(MkvId::DefaultDuration, 32000000));
        f.clusters = {Cluster(1000, {block})};
        Opened o;
        ASSERT_TRUE(o.Open(Build(f), "lacing.mkv"));
        o.ReadAll();
        ASSERT_EQ(o.rec.samples.size(), c.sizes.size());
        ULONG at = 0;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const Recorded& s = o.rec.samples[i];
            EXPECT_EQ(s.bytes, Bytes(data.begin() + at, data.begin() + at + c.sizes[i]));
            EXPECT_EQ(s.timed, i == 0);
            EXPECT_EQ(s.key, i == 0);
            at += c.sizes[i];
        }
        EXPECT_EQ(o.rec.samples[0].start, 10000000);
        EXPECT_EQ(o.rec.samples[0].stop, 10000000 + 320000);
    }
}

TEST(MkvReaderLacing, SizesPastTheBlockSkipTheBlockOnly) {
    FileSpec f;
    f.tracks = TrackEntry(1, 2, "A_AC3");
    Bytes bad = SimpleBlock(1, 0, true, 0x02, {0x01, 0xFF, 0xFF, 0x10}, Pattern(20, 1));      // 525 listed
    Bytes badEbml = SimpleBlock(1, 1, true, 0x06, {0x02, 0x40, 0x20, 0x20}, Pattern(40, 1));  // delta below 0
    Bytes good = SimpleBlock(1, 2, true, 0, {}, Pattern(9, 5));
    f.clusters = {Cluster(0, {bad, badEbml, good})};
    Opened o;
    ASSERT_TRUE(o.Open(Build(f), "badlace.mkv"));
    o.ReadAll();
    ASSERT_EQ(o.rec.samples.size(), 1u);
    EXPECT_EQ(o.rec.samples[0].bytes, Pattern(9, 5));
}

// Bytes without a period, so a frame copied from a wrong offset cannot compare equal.
Bytes Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (BYTE& v : b)
        v = (BYTE)rng();
    return b;
}

// Frames small and large side by side: a frame may begin inside the bytes read for the headers
// before it and end far behind them.
TEST(MkvReaderBlocks, FramesAcrossReadWindowsKeepEveryByte) {
    const ULONG sizes[] = {100, 40000, 7, 100, 300000, 16000, 16384, 1, 131072, 131073, 50};
    std::vector<Bytes> blocks;
    std::vector<Bytes> want;
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i) {
        want.push_back(Noise(sizes[i], (unsigned)i + 1));
        blocks.push_back(SimpleBlock(1, (int)i, true, 0, {}, want.back()));
    }
    FileSpec f;
    f.tracks = TrackEntry(1, 1, "V_MPEG4/ISO/AVC", kVideoDuration);
    want.push_back(Noise(70000, 99));
    f.clusters = {Cluster(0, blocks), Cluster(100, {SimpleBlock(1, 0, true, 0, {}, want.back())})};
    Opened o;
    ASSERT_TRUE(o.Open(Build(f), "windows.mkv"));
    o.ReadAll();
    ASSERT_EQ(o.rec.samples.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o.rec.samples[i].bytes, want[i]);
    }
}

TEST(MkvReaderTimes, BlockTimesAreTicksOfTheTimecodeScale) {
    struct Case {
        ULONGLONG scale, cluster;
        SHORT rel;
        LONGLONG start;
    };
    const Case cases[] = {
        {1000000, 5000, -20, 49800000},
        {20832, 48000, 480, (48000 + 480) * 20832LL / 100},  // mkvmerge's audio-only ticks
        {100000, 7, 3, 10 * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        FileSpec f;
        f.scale = c.scale;
        f.tracks = TrackEntry(1, 1, "V_MPEG4/ISO/AVC", kVideoDuration);
        f.clusters = {Cluster(c.cluster, {SimpleBlock(1, c.rel, true, 0, {}, Pattern(10, 0))})};
        Opened o;
        ASSERT_TRUE(o.Open(Build(f), "times.mkv"));
        o.ReadAll();
        ASSERT_EQ(o.rec.samples.size(), 1u);
        EXPECT_EQ(o.rec.samples[0].start, c.start);
        // DefaultDuration is nanoseconds at any scale.
        EXPECT_EQ(o.rec.samples[0].stop, c.start + 400000);
        EXPECT_EQ(o.table.tracks.video[0].frameTime_100ns, 400000u);
    }
}

TEST(MkvReaderBlocks, BlockGroupsTwoByteTrackNumbersAndDisabledKinds) {
    FileSpec f;
    f.tracks = Cat({TrackEntry(1, 1, "V_MPEG2", kVideoDuration), TrackEntry(200, 2, "A_AC3")});
    // Track 200 as a 2-byte vint (0x40C8).
    Bytes audio = El(MkvId::SimpleBlock, Cat({{0x40, 0xC8, 0x00, 0x05, 0x80}, Pattern(6, 9)}));
    Bytes ref = El(MkvId::BlockGroup,
                   Cat({El(MkvId::Block, Cat({{0x81, 0x00, 0x0A, 0x00}, Pattern(5, 1)})), El(0xFB, {0xFF})}));
    Bytes key =
        El(MkvId::BlockGroup,
           Cat({El(MkvId::Block, Cat({{0x81, 0x00, 0x14, 0x00}, Pattern(4, 2)})), Uint(MkvId::BlockDuration, 30)}));
    f.clusters = {Cluster(0, {audio, ref, key})};
    Opened o;
    ASSERT_TRUE(o.Open(Build(f), "groups.mkv"));
    o.ReadAll();
    ASSERT_EQ(o.rec.samples.size(), 3u);
    EXPECT_EQ(o.rec.samples[0].kind, 2);
    EXPECT_EQ(o.rec.samples[0].bytes, Pattern(6, 9));
    EXPECT_EQ(o.rec.samples[0].start, 50000);
    EXPECT_FALSE(o.rec.samples[1].key);  // a ReferenceBlock: not a key frame
    EXPECT_TRUE(o.rec.samples[2].key);
    EXPECT_EQ(o.rec.samples[2].start, 200000);

    Opened off;
    ASSERT_TRUE(off.Open(Build(f), "groups2.mkv"));
    off.reader.EnableStream(2, 0);
    off.ReadAll();
    EXPECT_EQ(off.rec.OfKind(2).size(), 0u);
    EXPECT_EQ(off.rec.OfKind(1).size(), 2u);
}

Bytes Compression(int algo, const Bytes& settings = {}) {
    Bytes c = Uint(kContentCompAlgo, algo);
    if (!settings.empty())
        c = Cat({c, El(kContentCompSettings, settings)});
    return El(kContentEncodings, El(kContentEncoding, El(kContentCompression, c)));
}

Bytes Deflate(const Bytes& in) {
    uLongf n = compressBound(in.size());
    Bytes out(n);
    compress(out.data(), &n, in.data(), in.size());
    out.resize(n);
    return out;
}

TEST(MkvReaderEncodings, HeaderStrippingAndZlibOnEveryKind) {
    Bytes text = Pattern(3000, 4);
    Bytes bomb(100u << 20, 0);
    FileSpec f;
    f.tracks = Cat({TrackEntry(1, 17, "S_VOBSUB", Compression(3, {0x1F, 0x8B})),
                    TrackEntry(2, 2, "A_AAC", Compression(0)), TrackEntry(3, 1, "V_MPEG2", Compression(0))});
    Bytes video = Pattern(70000, 8);
    f.clusters = {Cluster(
        0, {SimpleBlock(1, 0, true, 0, {}, Pattern(20, 1)), SimpleBlock(2, 1, true, 0, {}, Deflate(text)),
            SimpleBlock(2, 2, true, 0, {}, Pattern(50, 2)),  // not a zlib stream
            SimpleBlock(2, 3, true, 0, {}, Deflate(bomb)), SimpleBlock(2, 4, true, 0, {}, Deflate(Pattern(10, 1))),
            SimpleBlock(3, 5, true, 0, {}, Deflate(video))})};
    Opened o;
    ASSERT_TRUE(o.Open(Build(f), "encodings.mkv"));
    o.ReadAll();
    auto subs = o.rec.OfKind(3);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].bytes, Cat({{0x1F, 0x8B}, Pattern(20, 1)}));
    auto audio = o.rec.OfKind(2);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].bytes, text);
    EXPECT_FALSE(audio[0].discontinuity);
    EXPECT_EQ(audio[1].bytes, Pattern(10, 1));
    EXPECT_TRUE(audio[1].discontinuity);  // frames were dropped before it
    auto v = o.rec.OfKind(1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].bytes, video);
}

TEST(MkvReaderTable, TracksListedSelectedAndDescribed) {
    Bytes tracks;
    for (int i = 1; i <= 5; ++i)
        tracks = Cat({tracks, TrackEntry(i, 1, "V_MPEGH/ISO/HEVC", El(MkvId::CodecPrivate, Pattern(30, 1)))});
    tracks = Cat(
        {tracks, TrackEntry(6, 2, "A_AAC", Str(MkvId::Language, "eng")),
         TrackEntry(7, 2, "A_AC3",
                    Cat({Str(MkvId::Language, "kor"),
                         El(MkvId::Audio, Cat({Double(MkvId::SamplingFrequency, 44100), Uint(MkvId::Channels, 6)}))})),
         TrackEntry(8, 17, "S_TEXT/SSA"), TrackEntry(9, 17, "S_TEXT/UTF8"), TrackEntry(10, 17, "S_HDMV/PGS"),
         TrackEntry(11, 1, "V_MPEG4/MS/V3")});
    FileSpec f;
    f.tracks = tracks;
    f.duration = 90000.0;
    f.clusters = {Cluster(0, {SimpleBlock(1, 0, true, 0, {}, Pattern(4, 0))})};
    Opened o;
    ASSERT_TRUE(o.Open(Build(f), "table.mkv"));
    const BYTE* t = (const BYTE*)&o.table;
    EXPECT_EQ(*(const DWORD*)(t + 4), 4u);  // five video tracks list four
    EXPECT_EQ(*(const DWORD*)(t + 172), 2u);
    EXPECT_EQ(*(const DWORD*)(t + 628), 3u);
    EXPECT_EQ(*(const ULONGLONG*)(t + 1152), 90000u);
    EXPECT_EQ(memcmp(o.table.tracks.video[0].fourcc, "HVC1", 4), 0);
    EXPECT_EQ(memcmp(o.table.tracks.audio[1].fourcc, "AC3 ", 4), 0);
    EXPECT_EQ(memcmp(o.table.tracks.audio[1].language, "kor", 4), 0);
    EXPECT_EQ(o.table.tracks.audio[1].track, 7u);
    EXPECT_EQ(o.table.tracks.audio[1].sampleRate, 44100u);
    EXPECT_EQ(o.table.tracks.audio[1].channels, 6u);

    AM_MEDIA_TYPE mt;
    ASSERT_TRUE(MkvReaderMediaType(o.reader, 1, &mt));
    EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);  // HEVC with its configuration record
    EXPECT_EQ(((MPEG2VIDEOINFO*)mt.pbFormat)->cbSequenceHeader, 30u);
    EXPECT_TRUE(MkvReaderCheckType(1, MkvFourCC("HVC1"), &mt));
    CoTaskMemFree(mt.pbFormat);
    ASSERT_TRUE(MkvReaderMediaType(o.reader, 2, &mt));
    EXPECT_EQ(((WAVEFORMATEX*)mt.pbFormat)->nSamplesPerSec, 48000u);  // AAC without SamplingFrequency
    EXPECT_EQ(((WAVEFORMATEX*)mt.pbFormat)->wFormatTag, 0x00FF);
    CoTaskMemFree(mt.pbFormat);

    o.reader.SelectStreams(-2, 1, -2);
    EXPECT_EQ(o.reader.GetStreamFourCC(2), MkvFourCC("AC3 "));
    EXPECT_EQ(o.reader.Table().tracks.audioSelected, 1u);
    EXPECT_EQ(o.reader.GetStreamFourCC(1), MkvFourCC("HVC1"));
    o.reader.SelectStreams(-2, -2, 2);
    EXPECT_EQ(o.reader.GetStreamFourCC(3), MkvFourCC("PGS "));
    o.reader.SelectStreams(-2, -2, 5);  // past the three subtitles: none
    EXPECT_EQ(o.reader.GetStreamFourCC(3), 0u);
    EXPECT_EQ(o.reader.GetStreamFourCC(2), MkvFourCC("AC3 "));
    o.reader.SelectStreams(-3, -2, -2);
    EXPECT_FALSE(MkvReaderMediaType(o.reader, 1, &mt));
}

TEST(MkvReaderTable, CodecPrivateBoundsAndTrackLimits) {
    // An AVC record whose SPS length runs past CodecPrivate, and a VFW header too short to hold
    // biCompression.
    Bytes lying = {1, 100, 0, 40, 0xFF, 0xE1, 0x10, 0x00, 0x67};
    Bytes tracks = Cat({TrackEntry(1, 1, "V_MPEG4/ISO/AVC", El(MkvId::CodecPrivate, lying)),
                        TrackEntry(2, 1, "V_MS/VFW/FOURCC", El(MkvId::CodecPrivate, Pattern(12, 0))),
                        TrackEntry(3, 2, "A_VORBIS", El(MkvId::CodecPrivate, {0x02, 0xFF, 0xFF, 0x01}))});
    for (int i = 0; i < 40; ++i)
        tracks = Cat({tracks, TrackEntry(10 + i, 17, "S_TEXT/UTF8")});
    FileSpec f;
    f.tracks = tracks;
    Opened o;
    ASSERT_TRUE(o.Open(Build(f), "bounds.mkv"));
    EXPECT_EQ(o.reader.TrackCount(), 32u);
    EXPECT_EQ(o.table.tracks.subtitleCount, 29u);
    AM_MEDIA_TYPE mt;
    ASSERT_TRUE(MkvReaderMediaType(o.reader, 1, &mt));
    const MPEG2VIDEOINFO* m = (const MPEG2VIDEOINFO*)mt.pbFormat;
    EXPECT_EQ(m->cbSequenceHeader, 0u);
    EXPECT_EQ(m->dwProfile, 100u);
    EXPECT_EQ(m->dwFlags, 4u);
    CoTaskMemFree(mt.pbFormat);
    EXPECT_FALSE(MkvReaderMediaType(o.reader, 2, &mt));  // the Vorbis lace sizes lie
    o.reader.SelectStreams(1, -2, -2);
    EXPECT_EQ(o.reader.GetStreamFourCC(1), 0u);  // no FourCC from a short header
}

// Video key frames every `keyEvery` blocks of 40 ms, plus an audio block beside each, in
// Clusters of `perCluster` blocks.
FileSpec Movie(int blocks, int keyEvery, int perCluster, bool cues, bool unknown = false) {
    FileSpec f;
    f.tracks = Cat({TrackEntry(1, 1, "V_MPEG2", kVideoDuration), TrackEntry(2, 2, "A_AC3")});
    for (int c = 0; c * perCluster < blocks; ++c) {
        std::vector<Bytes> bs;
        for (int i = c * perCluster; i < blocks && i < (c + 1) * perCluster; ++i) {
            SHORT rel = (SHORT)((i - c * perCluster) * 40);
            bs.push_back(SimpleBlock(1, rel, i % keyEvery == 0, 0, {}, Pattern(8, (BYTE)i)));
            bs.push_back(SimpleBlock(2, rel, true, 0, {}, Pattern(4, (BYTE)i)));
        }
        f.clusters.push_back(Cluster((ULONGLONG)c * perCluster * 40, bs, unknown));
        if (cues)
            f.cues.push_back({(ULONGLONG)c * perCluster * 40, (size_t)c});
    }
    f.unknownSegment = unknown;
    if (!unknown)
        f.duration = blocks * 40.0;
    return f;
}

TEST(MkvReaderSeek, SeeksLandOnKeyFramesByCuesAndByClusterScan) {
    struct Case {
        const char* name;
        bool cues, unknown;
    };
    const Case cases[] = {{"cues", true, false}, {"cluster scan", false, false}, {"unknown sizes", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o;
        // 40 ms frames, a key frame every 25 (1 s), Clusters of 125 (5 s); 20 s in all.
        ASSERT_TRUE(o.Open(Build(Movie(500, 25, 125, c.cues, c.unknown)), "seek.mkv"));
        EXPECT_EQ(o.table.durationMs, 20000u);
        EXPECT_TRUE(o.reader.HasCues());  // a Cluster scan stands in for missing Cues

        // SeekTo(12345) starts at the Cluster of the 10000 cue and lands on the key at 13000.
        o.reader.SeekTo(12345);
        ASSERT_TRUE(o.reader.ReadNext());
        ASSERT_FALSE(o.rec.samples.empty());
        EXPECT_EQ(o.rec.samples[0].kind, 1);
        EXPECT_EQ(o.rec.samples[0].start, 130000000);
        EXPECT_TRUE(o.rec.samples[0].key);
        EXPECT_TRUE(o.rec.samples[0].discontinuity);
        for (const Recorded& s : o.rec.samples)
            EXPECT_GE(s.start, 123450000);

        EXPECT_EQ(o.reader.FindKeyFrame(56500, 63500, 2), -1);  // past the end
        EXPECT_EQ(o.reader.FindKeyFrame(8500, 15500, 2), 12000);
        EXPECT_EQ(o.reader.FindKeyFrame(8500, 15500, 1), 9000);
        EXPECT_EQ(o.reader.FindKeyFrame(8500, 15500, 3), 15000);
        EXPECT_EQ(o.reader.FindKeyFrame(8100, 8900, 2), -1);  // no key frame in the window
        // A found key is an exact index hit.
        o.rec.samples.clear();
        ASSERT_EQ(o.reader.FindKeyFrame(8500, 15500, 2), 12000);
        o.reader.SeekTo(12000);
        o.reader.ReadNext();
        ASSERT_FALSE(o.rec.samples.empty());
        EXPECT_EQ(o.rec.samples[0].start, 120000000);

        o.rec.samples.clear();
        o.reader.SeekTo(0);
        o.ReadAll();
        EXPECT_EQ(o.rec.samples.size(), 1000u);
    }
}

TEST(MkvReaderSeek, KeyFrameIndexHoldsAllIntraWindows) {
    Opened o;
    // 200 key frames a second in 40 ms blocks is not possible; use 1 ms ticks with rel steps.
    FileSpec f;
    f.tracks = TrackEntry(1, 1, "V_MJPEG", Uint(MkvId::DefaultDuration, 5000000));
    std::vector<Bytes> bs;
    for (int i = 0; i < 1500; ++i)
        bs.push_back(SimpleBlock(1, (SHORT)(i * 5), true, 0, {}, Pattern(2, 0)));
    f.clusters = {Cluster(0, bs)};
    ASSERT_TRUE(o.Open(Build(f), "intra.mkv"));
    LONGLONG k = o.reader.FindKeyFrame(0, 7000, 1);
    EXPECT_EQ(k, 0);
    EXPECT_LE(o.reader.FindKeyFrame(0, 7000, 3), 7000);
}

TEST(MkvReaderOpen, RefusesWhatIsNotMatroskaAndReadsCutOffFiles) {
    CMkvReader r;
    EXPECT_EQ(r.Open(Save(Bytes(100, 0x41), "text.mkv").c_str(), nullptr), 0);
    EXPECT_EQ(r.Open("C:\\missing.mkv", nullptr), 0);
    EXPECT_EQ(r.Open("", nullptr), 0);
    FileSpec noTracks;
    Bytes info = El(MkvId::Info, Uint(MkvId::TimecodeScale, 1000000));
    EXPECT_EQ(r.Open(Save(Cat({EbmlHeader(), El(MkvId::Segment, info)}), "notracks.mkv").c_str(), nullptr), 0);
    // A 5-byte ID where the first element should be.
    EXPECT_EQ(r.Open(Save(Cat({{0x08, 1, 2, 3, 4, 0x81, 0}, EbmlHeader()}), "id5.mkv").c_str(), nullptr), 0);

    // A recording cut off inside a Cluster plays what was written.
    Bytes full = Build(Movie(100, 25, 50, false));
    Bytes cut(full.begin(), full.begin() + full.size() * 3 / 4);
    Opened o;
    ASSERT_TRUE(o.Open(cut, "cut.mkv"));
    o.ReadAll();
    EXPECT_GT(o.rec.samples.size(), 100u);
    EXPECT_LT(o.rec.samples.size(), 200u);
    for (size_t i = 0; i + 1 < o.rec.samples.size(); ++i)
        EXPECT_EQ(o.rec.samples[i].bytes.size(), o.rec.samples[i].kind == 1 ? 8u : 4u);
}

TEST(MkvReaderOpen, CallbackFailuresEndTheClusterAndAbortStopsReading) {
    Opened o;
    ASSERT_TRUE(o.Open(Build(Movie(100, 25, 50, true)), "fail.mkv"));
    o.rec.failGetAfter = 3;
    EXPECT_EQ(o.reader.ReadNext(), 1);
    EXPECT_EQ(o.rec.samples.size(), 3u);
    o.rec.failGetAfter = -1;
    o.reader.Abort();
    EXPECT_EQ(o.reader.ReadNext(), 1);
    EXPECT_EQ(o.rec.samples.size(), 3u);
    o.reader.Resume();
    o.ReadAll();
    EXPECT_EQ(o.rec.samples.size(), 3u + 100u);  // the second Cluster

    // Samples smaller than the frame carry the rest.
    Opened small;
    small.rec.maxSample = 3;
    ASSERT_TRUE(small.Open(Build(Movie(2, 1, 2, false)), "small.mkv"));
    small.ReadAll();
    auto v = small.rec.OfKind(1);
    ASSERT_EQ(v.size(), 6u);  // 8 bytes as 3 + 3 + 2, twice
    EXPECT_TRUE(v[0].timed);
    EXPECT_FALSE(v[1].timed);
    EXPECT_EQ(Cat({v[0].bytes, v[1].bytes, v[2].bytes}), Pattern(8, 0));
}

// Mutations of small files: sizes, IDs, lace bytes, cut-offs. Every run opens, reads, seeks and
// reads again without a crash, a read outside a buffer or a loop that does not end.
TEST(MkvReaderFuzz, MutatedFilesNeverCrash) {
    std::vector<Bytes> seeds = {Build(Movie(60, 10, 20, true)), Build(Movie(60, 10, 20, false, true))};
    FileSpec laced;
    laced.tracks = Cat({TrackEntry(1, 2, "A_VORBIS", El(MkvId::CodecPrivate, {0x02, 0x03, 0x02, 1, 2, 3, 4, 5, 6})),
                        TrackEntry(2, 17, "S_VOBSUB", Compression(0))});
    laced.clusters = {Cluster(0, {SimpleBlock(1, 0, true, 0x02, {0x02, 0xFF, 0x2D, 0x64}, Pattern(450, 1)),
                                  SimpleBlock(1, 5, true, 0x06, {0x02, 0x41, 0xF4, 0x5F, 0x9B}, Pattern(970, 2)),
                                  SimpleBlock(1, 9, true, 0x04, {0x03}, Pattern(400, 3)),
                                  SimpleBlock(2, 9, true, 0, {}, Deflate(Pattern(300, 3)))})};
    seeds.push_back(Build(laced));
    std::mt19937 rng(22);
    for (int run = 0; run < 600; ++run) {
        Bytes b = seeds[run % seeds.size()];
        int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % b.size();
            switch (rng() % 4) {
            case 0: b[at] = (BYTE)rng(); break;
            case 1: b[at] = 0xFF; break;
            case 2: b[at] = (BYTE)(b[at] ^ (1u << (rng() % 8))); break;
            case 3: b.resize(at + 1); break;
            }
        }
        Opened o;
        if (!o.Open(b, "fuzz.mkv"))
            continue;
        o.reader.SelectStreams(-1, -1, -1);
        o.ReadAll();
        o.reader.SeekTo(700);
        o.reader.FindKeyFrame(100, 1500, 2);
        o.ReadAll();
        AM_MEDIA_TYPE mt;
        for (int k = 1; k <= 3; ++k)
            if (MkvReaderMediaType(o.reader, k, &mt))
                CoTaskMemFree(mt.pbFormat);
    }
}

}  // namespace

namespace {

// A Segment whose Clusters lie past 4 GB behind a sparse Void: positions and reads are 64-bit.
TEST(MkvReaderOpen, ClustersPastFourGigabytesPlayAndSeek) {
    const ULONGLONG gap = (4ull << 30) + 12345;
    Bytes tracks = Cat({TrackEntry(1, 1, "V_MPEG2", kVideoDuration), TrackEntry(2, 2, "A_AC3")});
    Bytes head = Cat({El(MkvId::Info, Cat({Uint(MkvId::TimecodeScale, 1000000), Double(MkvId::Duration, 2000)})),
                      El(MkvId::Tracks, tracks)});
    Bytes voidHeader = {0xEC, 0x01, 0, 0, 0, 0, 0, 0, 0};
    Ebml::WriteSize(voidHeader.data() + 1, gap, 8);
    ULONGLONG firstCluster = head.size() + voidHeader.size() + gap;  // relative to the Segment data
    std::vector<Bytes> clusters = {
        Cluster(0, {SimpleBlock(1, 0, true, 0, {}, Pattern(8, 1)), SimpleBlock(2, 0, true, 0, {}, Pattern(4, 2))}),
        Cluster(1000, {SimpleBlock(1, 0, true, 0, {}, Pattern(8, 3)), SimpleBlock(2, 0, true, 0, {}, Pattern(4, 4))})};
    ULONGLONG second = firstCluster + clusters[0].size();
    Bytes cues = El(MkvId::Cues,
                    Cat({El(MkvId::CuePoint,
                            Cat({Uint(MkvId::CueTime, 0),
                                 El(MkvId::CueTrackPositions,
                                    Cat({Uint(MkvId::CueTrack, 1), Uint(MkvId::CueClusterPosition, firstCluster)}))})),
                         El(MkvId::CuePoint,
                            Cat({Uint(MkvId::CueTime, 1000),
                                 El(MkvId::CueTrackPositions,
                                    Cat({Uint(MkvId::CueTrack, 1), Uint(MkvId::CueClusterPosition, second)}))}))}));
    Bytes tail = Cat({clusters[0], clusters[1], cues});
    Bytes start = Cat({EbmlHeader(), El(MkvId::Segment, {}, true), head, voidHeader});
    std::string name = Save(start, "big.mkv");
    std::string tailPath = Save(tail, "big_tail.bin");
    const char* machine = getenv("WP_MACHINE");
    std::string dir = std::string(machine ? machine : "/tmp") + "/drive_c/";
    int status = 0;
    RunCommand("dd if=\"" + dir + "big_tail.bin\" of=\"" + dir +
                   "big.mkv\" bs=1 seek=" + std::to_string(start.size() + gap) + " conv=notrunc",
               &status);
    ASSERT_EQ(status, 0);

    Opened o;
    o.reader.SetBufferCallback(Recorder::Get, &o.rec);
    o.reader.SetDeliverCallback(Recorder::Deliver, &o.rec);
    ASSERT_EQ(o.reader.Open(name.c_str(), &o.table), 1);
    EXPECT_TRUE(o.reader.HasCues());
    o.ReadAll();
    ASSERT_EQ(o.rec.samples.size(), 4u);
    EXPECT_EQ(o.rec.samples[2].bytes, Pattern(8, 3));
    EXPECT_EQ(o.rec.samples[2].start, 10000000);
    o.rec.samples.clear();
    o.reader.SeekTo(1000);
    o.ReadAll();
    ASSERT_EQ(o.rec.samples.size(), 2u);
    EXPECT_EQ(o.rec.samples[0].bytes, Pattern(8, 3));
    o.reader.Close();
    RunCommand("rm -f \"" + dir + "big.mkv\"");
}

}  // namespace

namespace {

TEST(MkvReaderTypes, AvcSequenceHeaderGetsASquareAspectOnlyWhereItParses) {
    // Baseline SPS: VUI present, aspect_ratio_info_present_flag 0 as the last bit of byte 7.
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x01, 0x41, 0xFA, 0x00, 0x80};
    const Bytes patched = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x01, 0x41, 0xFB, 0xFF, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80};
    Bytes noVui = sps;
    noVui[7] = 0xF9;  // VUI flag 0, then the stop bit
    struct Case {
        const char* name;
        Bytes sps;
        Bytes want;
    };
    const Case cases[] = {
        {"aspect added", sps, patched}, {"no VUI", noVui, noVui}, {"cut short", {0x67, 0x42}, {0x67, 0x42}}};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes config = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, (BYTE)c.sps.size()};
        config = Cat({config, c.sps, {1, 0, (BYTE)pps.size()}, pps});
        Bytes out(config.size() + 5);
        DWORD profile, level, nal;
        ULONG n = MkvAvcSequenceHeader(config.data(), (ULONG)config.size(), out.data(), (ULONG)out.size(), &profile,
                                       &level, &nal);
        out.resize(n);
        EXPECT_EQ(out, Cat({{0, (BYTE)c.want.size()}, c.want, {0, (BYTE)pps.size()}, pps}));
        // Without the room the SPS stays as it is.
        Bytes tight(4 + c.sps.size() + pps.size());
        n = MkvAvcSequenceHeader(config.data(), (ULONG)config.size(), tight.data(), (ULONG)tight.size(), &profile,
                                 &level, &nal);
        tight.resize(n);
        EXPECT_EQ(tight, Cat({{0, (BYTE)c.sps.size()}, c.sps, {0, (BYTE)pps.size()}, pps}));
        EXPECT_EQ(nal, 4u);
    }
}

}  // namespace

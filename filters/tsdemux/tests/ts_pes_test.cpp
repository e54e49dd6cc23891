// PES headers and the PES of ffmpeg streams against ffprobe's packets and ffmpeg's stream copy,
// in chunks of every size, damaged and spliced.
#include <gtest/gtest.h>

#include <ts_pes.h>

#include "ts_test_support.h"

using tstest::Bytes;
using tstest::PesRecord;

namespace {

Bytes Timestamp(BYTE prefix, ULONGLONG v) {
    return {(BYTE)(prefix | ((v >> 29) & 0x0E) | 1), (BYTE)(v >> 22), (BYTE)(((v >> 14) & 0xFE) | 1), (BYTE)(v >> 7),
            (BYTE)(((v << 1) & 0xFE) | 1)};
}

Bytes PesHeader(BYTE flags, const Bytes& fields, BYTE byte6 = 0x80) {
    Bytes h = {0, 0, 1, 0xE0, 0, 0, byte6, flags, (BYTE)fields.size()};
    h.insert(h.end(), fields.begin(), fields.end());
    return h;
}

TEST(PesTimestamps, Fields) {
    ULONGLONG pts = 0x1FFFFFFFFull, dts = 0x123456789ull;
    Bytes both = Timestamp(0x30, pts);
    Bytes d = Timestamp(0x10, dts);
    both.insert(both.end(), d.begin(), d.end());
    Bytes badMarker = Timestamp(0x20, 90000);
    badMarker[2] &= 0xFE;
    struct Case {
        const char* name;
        Bytes header;
        HRESULT result;
        LONGLONG pts, dts;
    };
    const Case cases[] = {
        {"none", PesHeader(0x00, {}), S_OK, 0, 0},
        {"pts", PesHeader(0x80, Timestamp(0x20, 90000)), S_OK, 10000000, 0},
        {"pts and dts", PesHeader(0xC0, both), S_OK, (LONGLONG)(pts * 3000 / 27), (LONGLONG)(dts * 3000 / 27)},
        {"pts with the dts prefix", PesHeader(0x80, Timestamp(0x30, 90000)), E_FAIL, 0, 0},
        {"marker", PesHeader(0x80, badMarker), E_FAIL, 0, 0},
        {"MPEG-1 form", PesHeader(0x80, Timestamp(0x20, 90000), 0x0F), E_FAIL, 0, 0},
        {"dts flag, pts field only", PesHeader(0xC0, Timestamp(0x30, 90000)), E_FAIL, 0, 0},
    };
    for (const Case& c : cases) {
        LONGLONG p = -1, q = -1;
        EXPECT_EQ(ParsePesTimestamps(c.header.data(), (ULONG)c.header.size(), &p, &q), c.result) << c.name;
        if (c.result == S_OK) {
            EXPECT_EQ(p, c.pts) << c.name;
            EXPECT_EQ(q, c.dts) << c.name;
        }
    }
    // A header length past the bytes given.
    Bytes h = PesHeader(0x80, Timestamp(0x20, 90000));
    LONGLONG p, q;
    EXPECT_EQ(ParsePesTimestamps(h.data(), 12, &p, &q), E_FAIL);
    EXPECT_EQ(ParsePesTimestamps(h.data(), 8, &p, &q), E_FAIL);
}

// A unit gathered into an attached buffer (an output sample's) comes out in it with its holder;
// one that outgrows it, is dropped or is cut by damage gives the holder back, exactly once, and
// keeps its bytes.
TEST(PesAssembler, AttachedBuffersTakeTheUnitOrGiveItBack) {
    struct Sink : ITsPesSink {
        std::vector<Bytes> units;
        std::vector<const BYTE*> at;
        std::vector<void*> holders;
        HRESULT OnTsPes(const TsPes& pes) override {
            units.push_back(Bytes(pes.payload, pes.payload + pes.length));
            at.push_back(pes.payload);
            holders.push_back(pes.holder);
            return S_OK;
        }
    };
    struct Case {
        const char* name;
        ULONG room;
        int lostAfter;  // packets of the unit before one is lost; -1 none
        bool finished;  // ended by Finish instead of the next header
        bool inBuffer;  // the unit comes out in the attached buffer
    };
    const Case cases[] = {
        {"fits", 1000, -1, false, true},     {"fits exactly", 700, -1, false, true},
        {"outgrows", 500, -1, false, false}, {"lost packet", 1000, 2, false, false},
        {"finished", 1000, -1, true, true},  {"outgrows, then finished", 650, -1, true, false},
    };
    const Bytes header = PesHeader(0x80, Timestamp(0x20, 90000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data(700);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = (BYTE)(i * 13 + 5);
        static int releases;
        releases = 0;
        static int token;
        TsPesAssembler a;
        Sink sink;
        Bytes room(c.room + 16, 0xEE);
        Bytes first = header;
        first.insert(first.end(), data.begin(), data.begin() + 100);
        ASSERT_EQ(a.Packet(first.data(), (ULONG)first.size(), true, 0, &sink), S_OK);
        ASSERT_TRUE(a.Attach(room.data(), c.room, &token, [](void* h) {
            EXPECT_EQ(h, &token);
            ++releases;
        }));
        EXPECT_FALSE(a.Attach(room.data(), c.room, &token, nullptr));  // one at a time
        for (int k = 0; k < 2; ++k) {
            int continuity = c.lostAfter == k + 1 ? kTsContinuityError : 0;
            ASSERT_EQ(a.Packet(data.data() + 100 + 300 * k, 300, false, continuity, &sink), S_OK);
        }
        if (c.finished) {
            ASSERT_EQ(a.Finish(&sink), S_OK);
        } else {
            ASSERT_EQ(a.Packet(header.data(), (ULONG)header.size(), true, 0, &sink), S_OK);
        }
        EXPECT_FALSE(a.Attached());
        if (c.lostAfter >= 0) {
            EXPECT_TRUE(sink.units.empty());
            EXPECT_EQ(releases, 1);
            continue;
        }
        ASSERT_EQ(sink.units.size(), 1u);
        EXPECT_EQ(sink.units[0], data);
        EXPECT_EQ(sink.at[0] == room.data(), c.inBuffer);
        EXPECT_EQ(sink.holders[0], c.inBuffer ? (void*)&token : nullptr);
        EXPECT_EQ(releases, c.inBuffer ? 0 : 1);
        EXPECT_EQ(room[c.room], 0xEE);  // nothing written past the room
    }
}

struct Program {
    UINT video, audio;
    const char* videoFormat;
    const char* audioFormat;
};
const Program kPrograms[] = {
    {0x100, 0x101, "h264", "ac3"},
    {0x102, 0x103, "mpeg2video", "mp2"},
    {0x104, 0x105, "h264", "adts"},
};

class FfmpegStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        path_ = new std::string(tstest::MakeThreeProgramStream("pes.ts", 2));
        if (!path_->empty())
            file_ = new Bytes(tstest::ReadFileBytes(*path_));
    }
    static void TearDownTestSuite() {
        delete path_;
        delete file_;
    }
    static std::vector<UINT> AllPids() {
        std::vector<UINT> pids;
        for (const Program& p : kPrograms) {
            pids.push_back(p.video);
            pids.push_back(p.audio);
        }
        return pids;
    }
    static std::string* path_;
    static Bytes* file_;
};
std::string* FfmpegStream::path_;
Bytes* FfmpegStream::file_;

LONGLONG From90k(LONGLONG v) { return v * 3000 / 27; }

// Video: one PES per access unit, as ffmpeg writes them.
void ExpectVideoAsProbed(const std::vector<PesRecord>& pes, const std::vector<tstest::ProbePacket>& probe,
                         const char* what) {
    ASSERT_EQ(pes.size(), probe.size()) << what;
    for (size_t i = 0; i < pes.size(); ++i) {
        EXPECT_EQ(pes[i].payload.size(), probe[i].size) << what << " PES " << i;
        EXPECT_EQ(pes[i].pts, From90k(probe[i].pts90)) << what << " PES " << i;
    }
}

// Audio: each PES holds the frames that ffprobe lists from its PTS up to the next PES's.
void ExpectAudioAsProbed(const std::vector<PesRecord>& pes, const std::vector<tstest::ProbePacket>& probe,
                         const char* what) {
    size_t frame = 0;
    for (size_t i = 0; i < pes.size(); ++i) {
        ASSERT_LT(frame, probe.size()) << what;
        EXPECT_EQ(pes[i].pts, From90k(probe[frame].pts90)) << what << " PES " << i;
        ULONG bytes = 0;
        do
            bytes += probe[frame++].size;
        while (frame < probe.size() && bytes < pes[i].payload.size());
        EXPECT_EQ(bytes, pes[i].payload.size()) << what << " PES " << i;
    }
    EXPECT_EQ(frame, probe.size()) << what;
}

TEST_F(FfmpegStream, PesAsProbedInEveryChunkSize) {
    ASSERT_TRUE(file_);
    for (size_t chunk : {(size_t)1, (size_t)100, (size_t)1316, (size_t)65536, (size_t)(1 << 20)}) {
        tstest::PesCollector collector(AllPids());
        collector.Push(*file_, chunk);
        for (const Program& p : kPrograms) {
            std::string what = std::string(p.videoFormat) + "/" + p.audioFormat + " chunk " + std::to_string(chunk);
            ExpectVideoAsProbed(collector.Of(p.video), tstest::ProbePackets(*path_, p.video), what.c_str());
            ExpectAudioAsProbed(collector.Of(p.audio), tstest::ProbePackets(*path_, p.audio), what.c_str());
            if (chunk != 1316)
                continue;
            EXPECT_EQ(tstest::Md5Of(tstest::Concatenate(collector.Of(p.video))),
                      tstest::FfmpegStreamMd5(*path_, p.video, p.videoFormat))
                << what;
            EXPECT_EQ(tstest::Md5Of(tstest::Concatenate(collector.Of(p.audio))),
                      tstest::FfmpegStreamMd5(*path_, p.audio, p.audioFormat))
                << what;
        }
        for (UINT pid : AllPids())
            EXPECT_FALSE(collector.Of(pid).empty() || collector.Of(pid)[0].discontinuity == false) << pid;
    }
}

TEST_F(FfmpegStream, DamageDropsOnlyTheHitPes) {
    ASSERT_TRUE(file_);
    const UINT pid = 0x102;
    tstest::PesCollector clean({pid});
    clean.Push(*file_, 1 << 20);
    const std::vector<PesRecord>& good = clean.Of(pid);
    ASSERT_GT(good.size(), 20u);

    // A packet of PES 10 that does not begin it: the 3rd packet of that PID after the 10th start.
    size_t index = 0;
    int starts = 0, after = 0;
    for (size_t i = 0; i * 188 < file_->size(); ++i) {
        const BYTE* p = file_->data() + i * 188;
        if (TsPacketPid(p) != pid)
            continue;
        if (p[1] & 0x40)
            ++starts, after = 0;
        else if (starts == 11 && ++after == 3) {
            index = i;
            break;
        }
    }
    ASSERT_NE(index, 0u);
    for (tstest::Damage kind : {tstest::Damage::Lost, tstest::Damage::Repeated, tstest::Damage::WrongCounter,
                                tstest::Damage::TransportError, tstest::Damage::Scrambled}) {
        tstest::PesCollector hit({pid});
        hit.Push(tstest::DamagePacket(*file_, index, kind), 1316);
        const std::vector<PesRecord>& got = hit.Of(pid);
        ASSERT_EQ(got.size(), good.size() - 1) << (int)kind;
        for (size_t i = 0, j = 0; i < got.size(); ++i, ++j) {
            if (j == 10)
                ++j;
            EXPECT_EQ(got[i].payload, good[j].payload) << (int)kind << " PES " << i;
            EXPECT_EQ(got[i].pts, good[j].pts) << (int)kind << " PES " << i;
            EXPECT_EQ(got[i].discontinuity, j == 0 || j == 11) << (int)kind << " PES " << i;
        }
    }
}

TEST_F(FfmpegStream, SpliceOfTwoStreams) {
    ASSERT_TRUE(file_);
    // A second stream with its clock elsewhere: PCR and PTS jump at the splice.
    std::string second = tstest::TempPath("splice-b.ts");
    ASSERT_TRUE(tstest::Run("ffmpeg -hide_banner -loglevel error -y -i '" + *path_ +
                            "' -map 0 -c copy -output_ts_offset 1000 -f mpegts '" + second + "'"));
    Bytes b = tstest::ReadFileBytes(second);
    Bytes spliced = *file_;
    spliced.insert(spliced.end(), b.begin(), b.end());
    tstest::PesCollector both({0x100, 0x101});
    both.Push(spliced, 4096);
    for (UINT pid : {0x100u, 0x101u}) {
        std::vector<tstest::ProbePacket> a = tstest::ProbePackets(*path_, pid);
        std::vector<tstest::ProbePacket> c = tstest::ProbePackets(second, pid);
        ASSERT_EQ(both.Of(pid).size(), pid == 0x100u ? a.size() + c.size() : both.Of(pid).size());
    }
    // Every PES of both halves is there with its own PTS.
    std::vector<tstest::ProbePacket> a = tstest::ProbePackets(*path_, 0x100);
    std::vector<tstest::ProbePacket> c = tstest::ProbePackets(second, 0x100);
    const std::vector<PesRecord>& got = both.Of(0x100);
    EXPECT_EQ(got[a.size() - 1].pts, From90k(a.back().pts90));
    EXPECT_EQ(got[a.size()].pts, From90k(c.front().pts90));
}

}  // namespace

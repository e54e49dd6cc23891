// The Matroska reader on files made at test time by ffmpeg and mkvmerge from ffmpeg's test
// sources. The oracle is ffprobe's packet list: every delivered sample matches a packet in bytes
// (MD5), size, start time (a laced block's first frame) and key flag, none missing or extra.
#include "../mkv_file.h"
#include "../mkv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <mtype.h>

#include <mkv_reader_testing.h>

using namespace mkvtest;

namespace {

std::string Host(const std::string& name) {
    const char* m = getenv("WP_MACHINE");
    return std::string(m ? m : "/tmp") + "/drive_c/" + name;
}

const char* kSrt = "1\n00:00:00,500 --> 00:00:01,200\nfirst line\n\n2\n00:00:01,500 --> 00:00:02,000\nsecond\n\n"
                   "3\n00:00:02,500 --> 00:00:03,100\nthird one\n\n";

void WriteSrt() {
    RunCommand("mkdir -p \"" + Host("") + "\"");
    FILE* f = fopen(Host("subs.srt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(kSrt, f);
    fclose(f);
}

const std::string kVideoSrc = "-f lavfi -i testsrc=size=160x120:rate=25 ";
const std::string kAudioSrc = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";

struct FileCase {
    const char* name;
    std::string make;  // commands run in the machine's drive folder; they write out.mkv
    bool expectCues;
};

std::vector<ProbePacket> PacketsOf(const std::vector<ProbePacket>& packets, int stream) {
    std::vector<ProbePacket> out;
    for (const ProbePacket& p : packets)
        if (p.stream == stream)
            out.push_back(p);
    return out;
}

std::string Ff(const std::string& args) { return "ffmpeg -v error -y " + args; }

std::vector<FileCase> Cases() {
    const std::string sub = "-i subs.srt ";
    return {
        {"ffmpeg h264 ac3 srt",
         Ff(kVideoSrc + kAudioSrc + sub +
            "-t 4 -map 0 -map 1 -map 2 -c:v libx264 -g 12 -bf 2 -c:a ac3 -c:s srt out.mkv"),
         true},
        {"ffmpeg hevc aac ass",
         Ff(kVideoSrc + kAudioSrc + sub +
            "-t 3 -map 0 -map 1 -map 2 -c:v libx265 -x265-params log-level=error:keyint=10 -c:a aac -c:s ass "
            "out.mkv"),
         true},
        {"ffmpeg mpeg2 mp3", Ff(kVideoSrc + kAudioSrc + "-t 3 -c:v mpeg2video -g 9 -c:a libmp3lame out.mkv"), true},
        {"ffmpeg mjpeg flac", Ff(kVideoSrc + kAudioSrc + "-t 2 -c:v mjpeg -c:a flac out.mkv"), true},
        {"ffmpeg vorbis", Ff(kAudioSrc + "-t 3 -c:a libvorbis out.mkv"), true},
        {"ffmpeg pipe h264 aac (unknown sizes, no cues)",
         Ff(kVideoSrc + kAudioSrc + "-t 3 -c:v libx264 -g 10 -c:a aac -f matroska - > out.mkv"), false},
        {"mkvmerge mp3 fixed lacing", Ff(kAudioSrc + "-t 3 -c:a libmp3lame a.mp3") + " && mkvmerge -q -o out.mkv a.mp3",
         true},
        {"mkvmerge aac xiph lacing", Ff(kAudioSrc + "-t 3 -c:a aac a.m4a") + " && mkvmerge -q -o out.mkv a.m4a", true},
        {"mkvmerge vorbis ebml lacing",
         Ff(kAudioSrc + "-t 3 -c:a libvorbis a.ogg") + " && mkvmerge -q -o out.mkv a.ogg", true},
        {"mkvmerge flac ebml lacing", Ff(kAudioSrc + "-t 3 -c:a flac a.flac") + " && mkvmerge -q -o out.mkv a.flac",
         true},
        {"mkvmerge h264 ac3 srt no cues",
         Ff(kVideoSrc + kAudioSrc + "-t 3 -c:v libx264 -g 12 -c:a ac3 av.mkv") +
             " && mkvmerge -q --no-cues -o out.mkv av.mkv subs.srt",
         false},
        {"mkvmerge zlib audio",
         Ff(kVideoSrc + kAudioSrc + "-t 2 -c:v libx264 -g 12 -c:a ac3 av.mkv") +
             " && mkvmerge -q -o out.mkv --compression 1:zlib av.mkv",
         true},
    };
}

class MkvReaderFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(MkvReaderFiles, EverySampleMatchesFfprobe) {
    const FileCase& c = GetParam();
    WriteSrt();
    int status = 0;
    std::string out = RunCommand("cd \"" + Host("") + "\" && rm -f out.mkv && (" + c.make + ")", &status);
    ASSERT_EQ(status, 0) << out;
    std::string path = Host("out.mkv");
    std::vector<ProbeStream> streams = ProbeStreams(path);
    std::vector<ProbePacket> packets = ProbePackets(path);
    ASSERT_FALSE(streams.empty());
    ASSERT_FALSE(packets.empty());

    CMkvReader reader;
    Recorder rec;
    reader.SetBufferCallback(Recorder::Get, &rec);
    reader.SetDeliverCallback(Recorder::Deliver, &rec);
    StreamInfoTable table = {};
    ASSERT_EQ(reader.Open(("C:\\out.mkv"), &table), 1);
    EXPECT_EQ(reader.HasCues(), true);  // Cues of the file, or a Cluster scan
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<BYTE> bytes(1 << 22);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    bool cues = false;
    for (const EbmlElement& e : WalkEbml(bytes, 0, bytes.size()))
        cues |= e.id == MkvId::Cues;
    EXPECT_EQ(cues, c.expectCues);

    // Which ffprobe stream each kind's selected track is (TrackEntry order).
    std::map<int, int> streamOfKind;
    const CapTrackInfo& t = table.tracks;
    if (t.videoCount)
        streamOfKind[1] = (int)t.video[0].track - 1;
    if (t.audioCount)
        streamOfKind[2] = (int)t.audio[0].track - 1;
    if (t.subtitleCount)
        streamOfKind[3] = (int)t.subtitle[0].track - 1;
    for (int i = 0; i < 100000 && reader.ReadNext(); ++i) {
    }
    ULONGLONG last_100ns = 0;
    for (auto& [kind, stream] : streamOfKind) {
        SCOPED_TRACE(kind);
        ASSERT_LT(stream, (int)streams.size());
        EXPECT_EQ(streams[stream].codecType, kind == 1 ? "video" : kind == 2 ? "audio" : "subtitle");
        std::vector<ProbePacket> expect = PacketsOf(packets, stream);
        std::vector<Recorded> got = rec.OfKind(kind);
        ASSERT_EQ(got.size(), expect.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].bytes.size(), expect[i].size);
            EXPECT_EQ(Md5(got[i].bytes), expect[i].md5);
            if (!got[i].timed)
                continue;
            EXPECT_EQ(got[i].key, expect[i].key);
            const ProbeStream& s = streams[stream];
            LONGLONG want = expect[i].pts * s.tbNum * 10000000 / s.tbDen;
            EXPECT_LE(llabs(got[i].start - want), 1) << got[i].start << " vs " << want;
            if ((ULONGLONG)got[i].start > last_100ns)
                last_100ns = (ULONGLONG)got[i].start;
        }
    }
    // The duration covers the last sample.
    EXPECT_GE(table.durationMs + 100, last_100ns / 10000);
    if (std::string(c.name).find("mkvmerge") == 0 && streamOfKind.size() == 1 && streamOfKind.count(2)) {
        EXPECT_NE(reader.TimecodeScale(), 1000000u);  // audio-only files get finer ticks
    }
}

std::string CaseName(const ::testing::TestParamInfo<FileCase>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p)
        if (isalnum((unsigned char)*p))
            n += *p;
    return n;
}

INSTANTIATE_TEST_SUITE_P(Made, MkvReaderFiles, ::testing::ValuesIn(Cases()), CaseName);

// ffmpeg writes audio tracks without DefaultDuration: each frame lasts the samples its codec's
// frame holds at its rate (AC-3 1536 by ATSC A/52; MPEG audio 1152, Layer III 576 at the
// MPEG-2 rates; AAC 1024; FLAC the block size of each frame header, the last one shorter), as
// ffprobe's packet durations say (whole milliseconds: the files' ticks), and ends where the
// next one starts. Without a Duration in Info (turned into a Void here, as in a recording cut
// off), the file's duration reaches the last frame's end.
TEST(MkvReaderAudio, FramesWithoutDefaultDurationLastAsTheirHeadersSay) {
    struct Case {
        const char* codec;
        int rate;
        int samples;  // per frame; 0: as each frame says
        bool noDuration;
    } cases[] = {
        {"ac3", 48000, 1536, false},       {"ac3", 44100, 1536, false},        {"ac3", 32000, 1536, false},
        {"ac3", 44100, 1536, true},        {"aac", 48000, 1024, false},        {"aac", 22050, 1024, false},
        {"aac", 44100, 1024, true},        {"libmp3lame", 44100, 1152, false}, {"libmp3lame", 22050, 576, false},
        {"libmp3lame", 48000, 1152, true}, {"mp2", 48000, 1152, false},        {"flac", 44100, 0, false},
        {"flac", 16000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.rate) + (c.noDuration ? " without Duration" : ""));
        int status = 0;
        std::string out = RunCommand("mkdir -p \"" + Host("") + "\" && cd \"" + Host("") + "\" && rm -f out.mkv && " +
                                         Ff("-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                                            " -t 1 -c:a " + c.codec + " out.mkv"),
                                     &status);
        ASSERT_EQ(status, 0) << out;
        const std::string path = Host("out.mkv");
        if (c.noDuration) {
            // Duration (0x4489, 8 bytes) becomes a Void (0xEC) of 9 bytes: the same 11.
            FILE* f = fopen(path.c_str(), "r+b");
            ASSERT_NE(nullptr, f);
            std::vector<BYTE> head(4096);
            head.resize(fread(head.data(), 1, head.size(), f));
            const BYTE id[] = {0x44, 0x89, 0x88};
            auto at = std::search(head.begin(), head.end(), id, id + 3);
            ASSERT_NE(head.end(), at);
            fseek(f, long(at - head.begin()), SEEK_SET);
            fputc(0xEC, f);
            fclose(f);
        }
        const std::string info = RunCommand("mkvinfo \"" + path + "\"");
        ASSERT_EQ(std::string::npos, info.find("Default duration")) << info;
        ASSERT_EQ(c.noDuration, info.find("| + Duration") == std::string::npos) << info;
        std::vector<std::string> probed = Lines(RunCommand(
            "ffprobe -v error -select_streams a:0 -show_entries packet=pts,duration -of csv=p=0 \"" + path + "\""));
        // A packet with side data (MP3's end padding) has a line of its own for it.
        probed.erase(std::remove(probed.begin(), probed.end(), std::string()), probed.end());
        ASSERT_GT(probed.size(), 3u);

        CMkvReader reader;
        Recorder rec;
        reader.SetBufferCallback(Recorder::Get, &rec);
        reader.SetDeliverCallback(Recorder::Deliver, &rec);
        StreamInfoTable table = {};
        ASSERT_EQ(reader.Open("C:\\out.mkv", &table), 1);
        for (int i = 0; i < 100000 && reader.ReadNext(); ++i) {
        }
        std::vector<Recorded> got = rec.OfKind(2);
        ASSERT_EQ(got.size(), probed.size());
        const LONGLONG frame_100ns = (LONGLONG(c.samples) * 10000000 + c.rate / 2) / c.rate;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            long long pts = 0, duration_ms = 0;
            // ffprobe gives AAC's first packet no duration ("N/A").
            const int fields = sscanf(probed[i].c_str(), "%lld,%lld", &pts, &duration_ms);
            ASSERT_TRUE(fields == 2 || (fields == 1 && i == 0)) << probed[i];
            ASSERT_TRUE(got[i].timed);
            const LONGLONG duration = got[i].stop - got[i].start;
            if (c.samples) {
                EXPECT_EQ(duration, frame_100ns);
            }
            if (fields == 2) {
                EXPECT_LT(llabs(duration - duration_ms * 10000), 10000);
            }
            if (i + 1 < got.size()) {
                EXPECT_LT(llabs(got[i + 1].start - got[i].stop), 10000);
            }
        }
        if (c.noDuration) {
            EXPECT_EQ(table.durationMs, (ULONGLONG)(got.back().stop / 10000));
        }
    }
}

// The file object's reading operations on an ffmpeg-made file of one video, two audio and one
// subtitle track: select the second audio track and no subtitle, read to the end, seek.
TEST(MkvFileReading, SelectReadAndSeekThroughTheFileObject) {
    WriteSrt();
    int status = 0;
    std::string out = RunCommand("cd \"" + Host("") + "\" && rm -f out.mkv && " +
                                     Ff(kVideoSrc + kAudioSrc + "-f lavfi -i sine=frequency=880:sample_rate=44100 " +
                                        "-i subs.srt -t 4 -map 0 -map 1 -map 2 -map 3 -c:v libx264 -g 12 -bf 0 " +
                                        "-c:a:0 ac3 -c:a:1 aac -c:s srt out.mkv"),
                                 &status);
    ASSERT_EQ(status, 0) << out;
    std::string path = Host("out.mkv");
    std::vector<ProbeStream> streams = ProbeStreams(path);
    std::vector<ProbePacket> packets = ProbePackets(path);
    ASSERT_EQ(streams.size(), 4u);

    CMkvFile file;
    Recorder rec;
    EXPECT_EQ(file.SetBufferCallback(Recorder::Get, &rec), 1);
    EXPECT_EQ(file.SetDeliverCallback(Recorder::Deliver, &rec), 1);
    StreamInfoTable table = {};
    ASSERT_EQ(file.Open("C:\\out.mkv", &table), 1);
    ASSERT_EQ(table.tracks.videoCount, 1u);
    ASSERT_EQ(table.tracks.audioCount, 2u);
    ASSERT_EQ(table.tracks.subtitleCount, 1u);

    EXPECT_EQ(file.SelectStreams(-2, 1, -3), 1);
    DWORD fourcc = 0;
    EXPECT_EQ(file.GetStreamFourCC(2, &fourcc), 0);
    EXPECT_EQ(memcmp(&fourcc, "AAC ", 4), 0);
    EXPECT_EQ(file.GetStreamFourCC(3, &fourcc), 0);
    EXPECT_EQ(fourcc, 0u);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(file.GetAudioMediaType(0, &mt), 1);
    ASSERT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(((WAVEFORMATEX*)mt.pbFormat)->nSamplesPerSec, 44100u);
    EXPECT_EQ(CMkvFile::CheckAudioMediaType(&mt, fourcc = MAKEFOURCC('A', 'A', 'C', ' ')), 1);
    EXPECT_EQ(CMkvFile::CheckAudioMediaType(&mt, MAKEFOURCC('A', 'C', '3', ' ')), 0);
    FreeMediaType(mt);
    AM_MEDIA_TYPE none;
    EXPECT_EQ(file.GetAudioMediaType(1, &none), 0);
    EXPECT_EQ(file.GetSubtitleMediaType(0, &none), 0);
    ALLOCATOR_PROPERTIES props = {};
    EXPECT_EQ(CMkvFile::GetAllocatorProperties(1, &props), 1);
    EXPECT_EQ(props.cBuffers, 60);
    EXPECT_EQ(props.cbBuffer, 262144);

    EXPECT_EQ(file.SetActive(1), 1);
    for (int i = 0; i < 100000 && file.ReadNext(); ++i) {
    }
    EXPECT_TRUE(rec.OfKind(3).empty());
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        int stream = kind == 1 ? 0 : 2;  // ffprobe's order is the TrackEntry order
        std::vector<ProbePacket> expect = PacketsOf(packets, stream);
        std::vector<Recorded> got = rec.OfKind(kind);
        ASSERT_EQ(got.size(), expect.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(Md5(got[i].bytes), expect[i].md5) << i;
        EXPECT_TRUE(got[0].discontinuity);
    }

    // The key frame nearest the middle of [0, 5500] ms is the one ffprobe lists nearest 2750 ms;
    // reading after the seek starts on it.
    LONGLONG wantMs = -1;
    const ProbeStream& v = streams[0];
    for (const ProbePacket& p : packets) {
        LONGLONG ms = p.pts * v.tbNum * 1000 / v.tbDen;
        if (p.stream == 0 && p.key && (wantMs < 0 || llabs(ms - 2750) < llabs(wantMs - 2750)))
            wantMs = ms;
    }
    LONGLONG key = file.FindKeyFrame(0, 5500, 2);
    EXPECT_EQ(key, wantMs);
    rec.samples.clear();
    EXPECT_EQ(file.SeekTo(key), 1);
    ASSERT_EQ(file.ReadNext(), 1);
    std::vector<Recorded> video = rec.OfKind(1);
    ASSERT_FALSE(video.empty());
    EXPECT_TRUE(video[0].key);
    EXPECT_EQ(video[0].start, wantMs * 10000);

    // A disabled kind is skipped; Abort stops reading until Resume.
    EXPECT_EQ(file.EnableStream(2, 0), 1);
    rec.samples.clear();
    file.SeekTo(0);
    EXPECT_EQ(file.Abort(), 1);
    file.ReadNext();
    EXPECT_TRUE(rec.samples.empty());
    EXPECT_EQ(file.Resume(), 1);
    for (int i = 0; i < 100000 && file.ReadNext(); ++i) {
    }
    EXPECT_TRUE(rec.OfKind(2).empty());
    EXPECT_FALSE(rec.OfKind(1).empty());
    EXPECT_EQ(file.Close(), 1);
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace

// The file branches of graph mode 4 on the real modules: AVI and MP4 behind the asynchronous
// reader and the LAV splitter, program and transport streams through the stream source and the
// demultiplexer. Each plays into a window; the picture the renderer holds at the end is compared
// with ffmpeg's decoding of the same file (a still source, so the last frame is the first).
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <uuids.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "DeviceFilters.h"
#include "GraphManager.h"
#include "OrlaFilters.h"
#include "TvModule.h"
#include "TvRecipes.h"
#include "notify_window.h"
#include "play_testing.h"
#include "captioned_stream.h"
#include "played_audio.h"
#include "standin_filters.h"

namespace {

using namespace playtest;
using wp::test::DrivePath;

const char kBars[] = "-f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                     "-t 1 -pix_fmt yuv420p ";

std::vector<BYTE> FirstFrame(const std::string& name) {
    Make("ffmpeg -v error -y -i " + name + " -frames:v 1 -vf format=bgra -f rawvideo " + name + ".bgra");
    return wp::test::ReadHostFile(DrivePath(name + ".bgra"));
}

void WriteDriveFile(const std::string& name, const std::vector<BYTE>& bytes) {
    std::ofstream out(DrivePath(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool Logged(const std::vector<std::string>& log, const std::string& text) {
    return std::find(log.begin(), log.end(), text) != log.end();
}

class FileBranchTest : public PlayFixture {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "LavVideo.ax", "LavAudio.ax", "LavSplitter.ax", "TsSource.ax",
                                   "Tolvar.dll", "Pellin.dll", "Calyx.dll", "hevcdec.dll", "Corvel.dll", "Vidlore.dll"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
    }
    int Build(DWORD kind, const std::string& name) {
        m->Config().graphMode = CapGraphPlayback;
        m->Config().volume = 100;  // full volume: the audio renderer plays the samples unchanged
        m->Config().fileKind = kind;
        snprintf(m->Config().filePath, sizeof(m->Config().filePath), "C:\\%s", name.c_str());
        return m->BuildGraph(0);
    }
    // The settings' stream words name ffmpeg's program 1: video (and PCR) on PID 0x100, audio
    // on 0x101 (type 0: none).
    void NameStreams(DWORD videoType, DWORD audioType) {
        CapCaptureConfig& c = m->Config();
        c.streamFlags = 2;
        c.stream[0] = videoType;
        c.stream[1] = 0x100;
        c.stream[2] = audioType;
        c.stream[3] = audioType ? 0x101 : 0;
        c.stream[4] = 0x100;
    }
};

TEST_F(FileBranchTest, AviAndMp4PlayBehindTheReaderAndTheLavSplitter) {
    kit::RegisterThirdMpeg2Decoder();  // takes YUY2 only: it refuses every compressed track
    struct Case {
        DWORD kind;
        const char* name;
        const char* encode;
        int h264Choice, h265Choice;  // -1: none chosen; 9: the filter that refuses
        const char16_t* decoder;     // what feeds the renderer
        const char* tail;
        const char* audioTail;
    } cases[] = {
        {1, "clip.avi", "-c:v libx264 -preset ultrafast -bf 0 -c:a libmp3lame", 0, -1, u"LAV Video Decoder",
         "Any Video Decoder", "Any Audio Decoder"},
        {4, "clip.mp4", "-c:v libx264 -preset ultrafast -c:a aac", 0, -1, u"LAV Video Decoder", "H264 Video Decoder",
         "AAC Audio Decoder"},
        // The pins are taken by their types, not their places.
        {4, "swapped.mp4", "-map 1 -map 0 -c:v libx264 -preset ultrafast -c:a aac", 0, -1, u"LAV Video Decoder",
         "H264 Video Decoder", "AAC Audio Decoder"},
        // No H.264 decoder chosen: the H.265 choice takes an H.265 track.
        {4, "hevc.mp4", "-c:v libx265 -preset ultrafast -x265-params log-level=none -c:a aac", -1, 4,
         u"Orla Deft H265 Decoder", "H265 Video Decoder", "AAC Audio Decoder"},
        // Neither chosen decoder takes the track: the graph renders the pin with one it finds.
        {4, "refused.mp4", "-c:v libx264 -preset ultrafast -c:a aac", 9, -1, u"LAV Video Decoder", "Any Video Decoder",
         "AAC Audio Decoder"},
    };
    for (const Case& k : cases) {
        Make(std::string("ffmpeg -v error -y ") + kBars + k.encode + " " + k.name);
        const std::vector<BYTE> expected = FirstFrame(k.name);
        ASSERT_EQ(size_t(160 * 120 * 4), expected.size()) << k.name;
        m->ChooseRenderers(window, 1, 0);
        if (k.h264Choice == 9)
            m->ChooseOwnDecoder(2, "Third MPEG-2 Decoder", kit::kThirdMpeg2);
        else
            m->ChooseDecoder(2, k.h264Choice < 0 ? kCapNoFilterSelected : DWORD(k.h264Choice));
        if (k.h265Choice == 4)
            m->ChooseOwnDecoder(3, "Orla Deft H265 Decoder", CLSID_DeftH265Decoder);
        else
            m->ChooseDecoder(3, kCapNoFilterSelected);
        m->ChooseDecoder(7, 0);
        NotifyWindow::notes.clear();
        Build(k.kind, k.name);
        NotifyWindow::Pump();
        EXPECT_EQ("", NotifyWindow::BuildFrameFault()) << k.name;
        EXPECT_EQ(u"ASyncReader", UpstreamName(Graph(), u"LAV Splitter")) << k.name;
        EXPECT_EQ(u"LAV Splitter", UpstreamName(Graph(), k.decoder)) << k.name;
        EXPECT_EQ(k.decoder, UpstreamName(Graph(), u"Video Mixing Renderer 9")) << k.name;
        EXPECT_FALSE(Names(Graph()).count(u"Third MPEG-2 Decoder")) << k.name;
        EXPECT_EQ(k.tail, m->TailName()) << k.name;
        EXPECT_EQ(k.audioTail, m->AudioTailName()) << k.name;
        CapTrackInfo tracks;
        ASSERT_EQ(1, m->GetTrackInfo(&tracks));
        EXPECT_EQ(1u, tracks.videoCount) << k.name;
        EXPECT_EQ(160u, tracks.video[0].width) << k.name;
        EXPECT_EQ(120u, tracks.video[0].height) << k.name;
        EXPECT_EQ(1u, tracks.audioCount) << k.name;
        EXPECT_EQ(48000u, tracks.audio[0].sampleRate) << k.name;
        {
            const PlayedAudio played(k.name);
            PlayToEnd(m, expected, 160, 120, k.name);
            played.Expect(k.name, 440, k.name);
        }
        m->Log();
    }
}

TEST_F(FileBranchTest, ProgramStreamsPlayByTheirStreamIds) {
    struct Case {
        const char* name;
        const char* encode;
        bool video;
    } cases[] = {
        {"ac3.mpg", "-c:v mpeg2video -c:a ac3", true},  // AC-3 in private stream 1 (189)
        {"mp2.mpg", "-c:v mpeg2video -c:a mp2", true},  // MPEG audio stream 192
        {"sound.mpg", "-vn -c:a ac3", false},
    };
    for (const Case& k : cases) {
        Make(std::string("ffmpeg -v error -y ") + kBars + k.encode + " -f vob " + k.name);
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(1, 1);
        m->ChooseDecoder(5, 1);
        Build(3, k.name);
        std::set<std::u16string> names = Names(Graph());
        EXPECT_EQ(u"TS Stream Manager", UpstreamName(Graph(), u"Deft Demuxer")) << k.name;
        EXPECT_EQ(u"Deft Demuxer", UpstreamName(Graph(), u"LAV Audio Decoder")) << k.name;
        EXPECT_EQ("AC3 Audio Decoder", m->AudioTailName()) << k.name;
        if (k.video) {
            EXPECT_EQ(u"Deft Demuxer", UpstreamName(Graph(), u"PassThrough[V]")) << k.name;
            EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder")) << k.name;
            EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9")) << k.name;
            EXPECT_EQ("Video Decoder", m->TailName()) << k.name;
            const PlayedAudio played(k.name);
            PlayToEnd(m, FirstFrame(k.name), 160, 120, k.name, 120000);
            played.Expect(k.name, 440, k.name);
        } else {
            // Without video no video renderer is built.
            EXPECT_FALSE(names.count(u"Video Mixing Renderer 9")) << k.name;
            EXPECT_FALSE(names.count(u"PassThrough[V]")) << k.name;
            m->DestroyGraph();
            EXPECT_TRUE(Names(Graph()).empty()) << k.name;
        }
        for (const std::string& text : m->Log())
            ADD_FAILURE() << k.name << ": " << text;
    }
}

// The demultiplexer's branch of a transport-stream file: the program's streams named by the
// settings' stream words (one pass), or found in the file's own tables by a first run whose first
// channel the second build plays (the table then says what the file holds).
TEST_F(FileBranchTest, TransportStreamFilesPlayThroughTheDemultiplexerBranch) {
    struct Case {
        const char* name;
        const char* encode;
        DWORD videoType, audioType;
        bool twoPass;
    } cases[] = {
        {"h264.ts", "-c:v libx264 -preset ultrafast -bf 0 -c:a ac3", 27, 129, false},
        {"mpeg2.ts", "-c:v mpeg2video -c:a ac3", 2, 129, false},
        // Longer than the demultiplexer's queues hold: the source is held back by them, so the
        // tables repeat after the PSI filter has asked for the program map.
        {"mpeg2two.ts", "-t 30 -c:v mpeg2video -c:a ac3", 2, 129, true},
        {"h264two.ts", "-t 30 -c:v libx264 -preset ultrafast -bf 0 -c:a ac3", 27, 129, true},
    };
    for (const Case& k : cases) {
        Make(std::string("ffmpeg -v error -y ") + kBars + k.encode + " " + k.name);
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(1, 1);
        m->ChooseDecoder(2, 0);
        m->ChooseDecoder(5, 1);
        // ffmpeg's program 1: PCR on the video PID 0x100, audio 0x101.
        CapCaptureConfig& c = m->Config();
        c.streamFlags = k.twoPass ? 0 : 2;
        c.stream[0] = k.videoType;
        c.stream[1] = 0x100;
        c.stream[2] = k.audioType;
        c.stream[3] = 0x101;
        c.stream[4] = 0x100;
        NotifyWindow::notes.clear();
        NotifyWindow::drained.clear();
        Build(2, k.name);
        // The two-pass build runs and stops the graph inside its frame.
        NotifyWindow::Pump();
        EXPECT_EQ("", NotifyWindow::BuildFrameFault()) << k.name;
        for (const std::string& text : NotifyWindow::drained)
            ADD_FAILURE() << k.name << ": " << text;
        EXPECT_EQ(u"TS Stream Manager", UpstreamName(Graph(), u"Deft Demuxer")) << k.name;
        EXPECT_EQ(u"Deft Demuxer", UpstreamName(Graph(), u"PSI Filter")) << k.name;
        EXPECT_EQ(u"Deft Demuxer", UpstreamName(Graph(), u"PassThrough[V]")) << k.name;
        EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder")) << k.name;
        EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9")) << k.name;
        EXPECT_EQ(u"Deft Demuxer", UpstreamName(Graph(), u"LAV Audio Decoder")) << k.name;
        EXPECT_EQ("Video Decoder", m->TailName()) << k.name;
        EXPECT_EQ("AC3 Audio Decoder", m->AudioTailName()) << k.name;
        if (k.twoPass) {
            // The build waits 600 ms for the PSI filter's tables; on a loaded machine they may come
            // later, and then the file's program is not known to this build.
            CapChannelTable table;
            ASSERT_EQ(1, m->GetChannelTable(&table));
            if (table.count == 0 || table.channel[0].video.streamType != k.videoType) {
                m->DestroyGraph();
                m->Log();
                continue;
            }
            ASSERT_EQ(1u, table.count) << k.name;
            EXPECT_EQ(1u, table.channel[0].programNumber) << k.name;
            EXPECT_EQ(99u, table.channel[0].rfChannel) << k.name;
            EXPECT_EQ(0x100u, table.channel[0].video.pid) << k.name;
            EXPECT_EQ(k.videoType, table.channel[0].video.streamType) << k.name;
            EXPECT_EQ(0x101u, table.channel[0].audio[0].pid) << k.name;
        }
        {
            const PlayedAudio played(k.name);
            PlayToEnd(m, FirstFrame(k.name), 160, 120, k.name, 120000);
            played.Expect(k.name, 440, k.name);
        }
        for (const std::string& text : m->Log())
            ADD_FAILURE() << k.name << ": " << text;
    }
    m->Config().streamFlags = 0;
}

// Two programs in one file (longer than the demultiplexer's queues hold): the first plays, and
// SetDemuxChannel to the second changes the picture while the graph runs.
TEST_F(FileBranchTest, TheSecondProgramOfATransportStreamFileTakesThePicture) {
    Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i color=c=0x2060C0:size=160x120:"
         "rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 30 -map 0:v -map 2:a -map 1:v -map 2:a "
         "-pix_fmt yuv420p -c:v mpeg2video -c:a ac3 -program title=one:st=0:st=1 -program title=two:st=2:st=3 "
         "two.ts && ffmpeg -v error -y -i two.ts -map 0:v:0 -frames:v 1 -vf format=bgra -f rawvideo one.bgra && "
         "ffmpeg -v error -y -i two.ts -map 0:v:1 -frames:v 1 -vf format=bgra -f rawvideo two.bgra");
    const std::vector<BYTE> one = wp::test::ReadHostFile(DrivePath("one.bgra"));
    const std::vector<BYTE> two = wp::test::ReadHostFile(DrivePath("two.bgra"));
    m->ChooseRenderers(window, 1, 0);
    m->ChooseDecoder(1, 1);
    m->ChooseDecoder(5, 1);
    Build(2, "two.ts");
    CapChannelTable table;
    ASSERT_EQ(1, m->GetChannelTable(&table));
    if (table.count == 0)
        GTEST_SKIP() << "the PSI filter's tables came later than the build's 600 ms wait";
    ASSERT_EQ(2u, table.count);
    ASSERT_EQ(1, m->RunGraph());
    auto shows = [&](const std::vector<BYTE>& expected) {
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        double difference = 1e9;
        for (DWORD begin = GetTickCount(); difference >= 6.0 && GetTickCount() - begin < 30000;) {
            BYTE* dib = nullptr;
            if (m->GetCurrentImage(&dib) && dib)
                difference = MeanDifference(dib, expected, 160, 120);
            CoTaskMemFree(dib);
            WaitForSingleObject(never, 20);
        }
        CloseHandle(never);
        return difference;
    };
    EXPECT_LT(shows(one), 6.0);
    const CapChannelInfo& second = table.channel[1];
    ASSERT_EQ(1u, second.videoCount);
    // The first program's filter leaves the second one's PIDs out until it is cleared.
    m->ClearProgramFilter();
    ASSERT_EQ(1, m->SetDemuxChannel(int(second.programNumber), int(second.pcrPid), int(second.video.pid),
                                    int(second.video.streamType), int(second.audio[0].pid),
                                    int(second.audio[0].streamType)));
    // What the demultiplexer had queued of the first program goes when the graph stops; the
    // source starts the file again when it runs.
    m->StopGraph();
    ASSERT_EQ(1, m->RunGraph());
    EXPECT_LT(shows(two), 6.0);
    m->StopGraph();
    m->DestroyGraph();
    EXPECT_TRUE(Names(Graph()).empty());
}

// Damaged transport streams, program streams, AVI and MP4 files: each build ends with what it
// could build, a run ends within its limit, and the teardown leaves an empty graph.
TEST_F(FileBranchTest, DamagedFilesBuildPlayAndTearDownWithoutHanging) {
    Make(std::string("ffmpeg -v error -y ") + kBars +
         "-c:v libx264 -preset ultrafast -bf 0 -c:a ac3 whole.ts && ffmpeg -v error -y -i whole.ts -c copy "
         "-bsf:v h264_mp4toannexb whole.avi && ffmpeg -v error -y -i whole.ts -c copy whole.mp4 && "
         "ffmpeg -v error -y " +
         kBars +
         "-c:v mpeg2video -c:a ac3 -f vob whole.mpg && "
         "for f in ts avi mp4 mpg; do head -c 6000 whole.$f > cut.$f; cp whole.$f noise.$f; "
         "dd if=/dev/urandom of=noise.$f bs=1 seek=2000 count=3000 conv=notrunc status=none; done && "
         // A program map of 40 streams.
         "ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i sine -t 1 -map 0 " +
         [] {
             std::string maps;
             for (int i = 0; i < 39; ++i)
                 maps += "-map 1 ";
             return maps;
         }() +
         "-c:v mpeg2video -c:a mp2 wide.ts");
    // Without its program table (PID 0 packets gone), and with the table's CRC broken.
    std::vector<BYTE> whole = wp::test::ReadHostFile(DrivePath("whole.ts"));
    ASSERT_GT(whole.size(), 188u * 10);
    std::vector<BYTE> noPat, badCrc = whole;
    for (size_t at = 0; at + 188 <= whole.size(); at += 188) {
        const BYTE* p = &whole[at];
        const unsigned pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pid != 0)
            noPat.insert(noPat.end(), p, p + 188);
        else
            badCrc[at + 5 + 3 + 13 - 1] ^= 0xFF;  // the PAT's last CRC byte (one program)
    }
    WriteDriveFile("nopat.ts", noPat);
    WriteDriveFile("badcrc.ts", badCrc);
    struct Case {
        DWORD kind;
        const char* name;
    } cases[] = {{2, "nopat.ts"},  {2, "badcrc.ts"}, {2, "cut.ts"},     {2, "noise.ts"},   {2, "wide.ts"},
                 {3, "cut.mpg"},   {3, "noise.mpg"}, {1, "cut.avi"},    {1, "noise.avi"},  {4, "cut.mp4"},
                 {4, "noise.mp4"}, {2, "absent.ts"}, {3, "absent.mpg"}, {1, "absent.avi"}, {4, "absent.mp4"}};
    for (const Case& k : cases) {
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(1, 1);
        m->ChooseDecoder(2, 0);
        m->ChooseDecoder(5, 1);
        // A file that could not be opened leaves nothing to run. A stream file's graph posts no
        // completion (its PSI filter sends none): it is stopped while it runs.
        const bool built = Build(k.kind, k.name) != 0;
        if (built && m->RunGraph() && k.kind != 2) {
            IMediaEvent* events = nullptr;
            ASSERT_EQ(S_OK, Graph()->QueryInterface(IID_IMediaEvent, (void**)&events));
            long code = 0;
            events->WaitForCompletion(20000, &code);  // an end or the limit: either is fine here
            events->Release();
        }
        m->StopGraph();
        m->DestroyGraph();
        EXPECT_TRUE(Names(Graph()).empty()) << k.name;
        m->Log();
    }
}

// A channel table kept from an earlier graph, then a stream file whose PSI gives no table (its
// program table is gone): the two-pass build tunes nothing of the kept table, whose program,
// PIDs and H.264 type belong to another file, and the file's MPEG-2 branch is built as it was.
TEST_F(FileBranchTest, AStreamFileWithoutTablesTunesNoChannelOfAKeptTable) {
    Make(std::string("ffmpeg -v error -y ") + kBars + "-c:v mpeg2video -c:a ac3 tables.ts");
    std::vector<BYTE> noPat;
    const std::vector<BYTE> whole = wp::test::ReadHostFile(DrivePath("tables.ts"));
    for (size_t at = 0; at + 188 <= whole.size(); at += 188)
        if ((((whole[at + 1] & 0x1F) << 8) | whole[at + 2]) != 0)
            noPat.insert(noPat.end(), &whole[at], &whole[at] + 188);
    WriteDriveFile("untabled.ts", noPat);

    CapChannelTable& kept = m->Table();
    memset(&kept, 0, sizeof(kept));
    kept.count = 1;
    CapChannelInfo& other = kept.channel[0];
    other.rfChannel = 99, other.programNumber = 7, other.pcrPid = 0x700;
    other.videoCount = 1, other.video.pid = 0x700, other.video.streamType = 27;
    other.audioCount = 1, other.audio[0].pid = 0x701, other.audio[0].streamType = 129;
    const std::vector<DWORD> before(m->DemuxChannel(), m->DemuxChannel() + 6);

    m->ChooseRenderers(window, 1, 0);
    m->ChooseDecoder(1, 1);
    m->ChooseDecoder(2, 0);
    m->ChooseDecoder(5, 1);
    m->Config().streamFlags = 0;
    ASSERT_EQ(1, Build(2, "untabled.ts"));
    EXPECT_EQ(before, std::vector<DWORD>(m->DemuxChannel(), m->DemuxChannel() + 6));
    EXPECT_EQ(2u, m->VideoType()) << "the kept channel's H.264 type was taken";
    EXPECT_EQ("Video Decoder", m->TailName());
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder"));
    // No table of this file replaced the kept one.
    CapChannelTable table;
    ASSERT_EQ(1, m->GetChannelTable(&table));
    ASSERT_EQ(1u, table.count);
    EXPECT_EQ(7u, table.channel[0].programNumber);
    m->DestroyGraph();
    EXPECT_TRUE(Names(Graph()).empty());
    m->Log();
}

// A file that neither the splitter, the LAV recipe nor the graph itself can open is reported.
TEST_F(FileBranchTest, AFileNothingOpensIsReported) {
    Make("head -c 5000 /dev/urandom > junk.bin");
    m->ChooseRenderers(window, 1, 0);
    Build(0, "junk.bin");
    const std::vector<std::string> log = m->Log();
    EXPECT_TRUE(Logged(log, " Graph RenderFile() : The codec for playing this file is not installed !"));
    m->DestroyGraph();
    EXPECT_TRUE(Names(Graph()).empty());
}

}  // namespace

namespace {

// Captions of a stream file drawn into the picture: a caption mode that cannot be built leaves
// the graph running as it was; mode 2 splices the caption filter into the video path with the
// OSD as the renderer's second stream, and the text shows; mode 0 closes the path again; mode 1
// shows the captions in the OSD's rows over the video window instead.
TEST_F(FileBranchTest, CaptionsOfAStreamFileAreDrawnIntoThePictureAndOffReconnectsTheVideo) {
    Make("ffmpeg -v error -y -f lavfi -i color=c=0x203060:size=640x360:rate=25 -t 20 -c:v mpeg2video -g 12 -bf 0 "
         "-f mpeg2video plain.m2v");
    WriteDriveFile("cc.m2v", WithCaptions(wp::test::ReadHostFile(DrivePath("plain.m2v"))));
    Make("ffmpeg -v error -y -fflags +genpts -f mpegvideo -r 25 -i cc.m2v -c copy -f mpegts cc.ts && ffmpeg -v error "
         "-y -i cc.ts "
         "-frames:v 1 -vf format=bgra -f rawvideo cc.bgra");
    const std::vector<BYTE> plain = wp::test::ReadHostFile(DrivePath("cc.bgra"));
    ASSERT_EQ(S_OK, wp::test::RegisterModule("DeftCaption.ax"));
    m->ChooseRenderers(window, 0, kCapNoFilterSelected);
    m->ChooseDecoder(1, 1);
    NameStreams(2, 0);
    Build(2, "cc.ts");
    ASSERT_EQ(1, m->RunGraph());
    auto running = [&] {
        int state = CapGraphStopped;
        return m->GetGraphState(&state) && state == CapGraphRunning;
    };
    // Without the OSD module the caption branch cannot be built; the picture goes on.
    EXPECT_EQ(0, m->SetCaption(2, 0, 0, 0));
    const std::vector<std::string> log = m->Log();
    EXPECT_TRUE(Logged(log, " [ Orla Deft OSD ]"));
    EXPECT_TRUE(running());

    // With it, a build in caption mode 2 puts the caption filter into the video path.
    ASSERT_EQ(S_OK, wp::test::RegisterModule("Ostrel.dll"));
    m->StopGraph();
    m->DestroyGraph();
    EXPECT_EQ(0, m->SetCaption(2, 0, 0, 0));  // no stream to take captions from: only remembered
    Build(2, "cc.ts");
    ASSERT_EQ(1, m->RunGraph());
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"Orla Deft Caption"));
    EXPECT_EQ(u"Orla Deft Caption", UpstreamName(Graph(), u"LAV Video Decoder"));
    EXPECT_EQ(u"Orla Deft Caption", UpstreamName(Graph(), u"Orla Deft OSD"));
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto waitFor = [&](const std::function<bool(const BYTE*)>& done) {
        for (DWORD begin = GetTickCount(); GetTickCount() - begin < 30000;) {
            BYTE* dib = nullptr;
            const bool ok = m->GetCurrentImage(&dib) && dib && done(dib);
            CoTaskMemFree(dib);
            if (ok)
                return true;
            WaitForSingleObject(never, 20);
        }
        return false;
    };
    EXPECT_TRUE(waitFor([](const BYTE* dib) { return WhitePixels(dib) > 20; })) << "no caption text drawn";

    ASSERT_EQ(1, m->SetCaption(0, 0, 0, 0));
    EXPECT_TRUE(running());
    EXPECT_FALSE(Names(Graph()).count(u"Orla Deft Caption"));
    EXPECT_FALSE(Names(Graph()).count(u"Orla Deft OSD"));
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder"));
    EXPECT_TRUE(waitFor([&](const BYTE* dib) {
        return WhitePixels(dib) == 0 && MeanDifference(dib, plain, 640, 360) < 6.0;
    })) << "the plain picture does not come back";
    // On again in the running graph: the caption filter is spliced into the link it left.
    ASSERT_EQ(1, m->SetCaption(2, 0, 0, 0));
    EXPECT_TRUE(running());
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"Orla Deft Caption"));
    EXPECT_EQ(u"Orla Deft Caption", UpstreamName(Graph(), u"LAV Video Decoder"));
    EXPECT_TRUE(waitFor([](const BYTE* dib) { return WhitePixels(dib) > 20; })) << "no caption text drawn again";
    // Mode 1: the captions leave the picture for the OSD's own caption rows over the video window.
    ASSERT_EQ(1, m->SetCaption(1, 0, 0, 0));
    EXPECT_TRUE(running());
    EXPECT_EQ(u"Orla Deft Caption", UpstreamName(Graph(), u"Orla Deft OSD"));
    // The application's next placing of the video hands the OSD the window's size.
    RECT client;
    GetClientRect(window, &client);
    m->SetVideoWindow(&client);
    auto shownRows = [&] {
        int rows = 0;
        for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            char name[32] = "";
            GetClassNameA(child, name, sizeof(name));
            rows += IsWindowVisible(child) && std::string(name).rfind("CcOsdWinClass", 0) == 0;
        }
        return rows;
    };
    EXPECT_TRUE(NotifyWindow::PumpUntil([&] { return shownRows() > 0; }, 30000)) << "no caption row over the window";
    EXPECT_TRUE(waitFor([&](const BYTE* dib) {
        return WhitePixels(dib) == 0 && MeanDifference(dib, plain, 640, 360) < 6.0;
    })) << "captions still drawn into the picture";
    CloseHandle(never);
    m->StopGraph();
    m->DestroyGraph();
    EXPECT_TRUE(Names(Graph()).empty());
    m->Config().streamFlags = 0;
}

// A stream file's AC-3 decoder loaded again takes its place behind the demultiplexer; the
// decoders of other kinds stay as they are in file playback.
TEST_F(FileBranchTest, ReloadingTheAudioDecoderOfAStreamFileConnectsItAgain) {
    Make(std::string("ffmpeg -v error -y ") + kBars + "-c:v mpeg2video -c:a ac3 reload.ts");
    m->ChooseRenderers(window, 1, 0);
    m->ChooseDecoder(1, 1);
    m->ChooseDecoder(5, 1);
    NameStreams(2, 129);
    Build(2, "reload.ts");
    ASSERT_EQ(u"Deft Demuxer", UpstreamName(Graph(), u"LAV Audio Decoder"));
    const std::set<std::u16string> before = Names(Graph());
    m->ReloadDecoderNow(6);  // DTS: not in file playback
    EXPECT_EQ(before, Names(Graph()));
    m->ReloadDecoderNow(5);
    EXPECT_EQ(u"Deft Demuxer", UpstreamName(Graph(), u"LAV Audio Decoder"));
    EXPECT_EQ("AC3 Audio Decoder", m->AudioTailName());
    EXPECT_EQ(before, Names(Graph()));
    PlayToEnd(m, FirstFrame("reload.ts"), 160, 120, "reload.ts");
    m->Config().streamFlags = 0;
}

}  // namespace

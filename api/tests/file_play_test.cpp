// General media files played through the recipes on the real modules: the Matroska splitter, the
// video decoder of the codec list (or the one the graph itself finds), quartz's renderer drawing
// into a window. The picture the renderer holds at the end is compared with ffmpeg's decoding of
// the same file; the colour conversions differ in rounding, so the comparison allows a small
// mean difference rather than asking for equal bytes.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <mtype.h>
#include <uuids.h>

#include <algorithm>
#include <set>
#include <string>

#include "GraphManager.h"
#include "OrlaFilters.h"
#include "TvModule.h"
#include "TvRecipes.h"
#include "notify_window.h"
#include "play_testing.h"
#include "played_audio.h"
#include "standin_filters.h"
#include "subtitle_filter.h"

namespace {

using wp::test::DrivePath;
using namespace playtest;

class FilePlayTest : public PlayFixture {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "Plexon.dll", "LavVideo.ax", "LavAudio.ax", "LavSplitter.ax",
                                   "hevcdec.dll", "Corvel.dll", "Vidlore.dll"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
    }
    void PlayToEnd(const std::vector<BYTE>& expected, const std::string& label) {
        playtest::PlayToEnd(m, expected, 160, 120, label);
    }
    // A second of bars and a tone encoded by `encode` into `name`, and the file's first picture as
    // ffmpeg decodes it, in BGRA.
    static std::vector<BYTE> MakeClip(const char* name, const std::string& encode) {
        Make(std::string("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i "
                         "sine=frequency=440:sample_rate=48000 -t 1 -pix_fmt yuv420p ") +
             encode + " " + name + " && ffmpeg -v error -y -i " + name + " -frames:v 1 -vf format=bgra -f rawvideo " +
             name + ".bgra");
        return wp::test::ReadHostFile(DrivePath(std::string(name) + ".bgra"));
    }
};

TEST_F(FilePlayTest, MatroskaVideoPlaysThroughTheChosenOrTheGraphsDecoder) {
    Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 "
         "-preset ultrafast bars.mkv && ffmpeg -v error -y -i bars.mkv -frames:v 1 -vf format=bgra -f rawvideo "
         "bars.bgra");
    const std::vector<BYTE> expected = wp::test::ReadHostFile(DrivePath("bars.bgra"));
    ASSERT_EQ(size_t(160 * 120 * 4), expected.size());
    struct Case {
        DWORD decoderChoice;  // 0: the codec list's first entry; 7: none chosen
        const char* tail;
    } cases[] = {{0, "Video Decoder"}, {7, "Any Video Decoder"}};
    for (const Case& k : cases) {
        m->ChooseRenderers(window, 1, kCapNoFilterSelected);
        m->ChooseDecoder(2, k.decoderChoice);
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = 0;
        strcpy(m->Config().filePath, "C:\\bars.mkv");
        m->BuildGraph(0);
        IGraphBuilder* graph = m->Graph()->Graph();
        std::set<std::u16string> names = Names(graph);
        EXPECT_TRUE(names.count(u"Orla Deft Splitter")) << k.decoderChoice;
        EXPECT_EQ(u"LAV Video Decoder", UpstreamName(graph, u"Video Mixing Renderer 9")) << k.decoderChoice;
        EXPECT_EQ(u"Orla Deft Splitter", UpstreamName(graph, u"LAV Video Decoder")) << k.decoderChoice;
        EXPECT_EQ(k.tail, m->TailName()) << k.decoderChoice;
        CapTrackInfo tracks;
        ASSERT_EQ(1, m->GetTrackInfo(&tracks));
        EXPECT_EQ(1u, tracks.videoCount);
        EXPECT_EQ(0, memcmp(tracks.video[0].fourcc, "AVC1", 4));
        EXPECT_EQ(160u, tracks.video[0].width);

        PlayToEnd(expected, std::to_string(k.decoderChoice));
    }
}

// Matroska video and audio through the decoders of the codec list: the track's code picks the
// choice (H.264 2, H.265 3, AC-3 5, AAC 7), the audio type follows the track, the decoder feeds
// the audio renderer with PCM of the track's rate and channels, and the picture matches ffmpeg's.
TEST_F(FilePlayTest, MatroskaH265AacAndAc3PlayThroughTheirChosenDecoders) {
    struct Case {
        const char* name;
        const char* encode;
        const char* videoCode;
        const char16_t* videoDecoder;
        const char* audioCode;
        DWORD audioKind;
        const char* audioTail;
        DWORD channels, pcmChannels;  // the decoder mixes more than two channels down to two
    } cases[] = {
        {"aac.mkv", "-c:v libx264 -preset ultrafast -c:a aac -ac 2", "AVC1", u"LAV Video Decoder", "AAC ", CapAudioAac,
         "DTS Decoder", 2, 2},
        {"ac3.mkv", "-c:v libx264 -preset ultrafast -c:a ac3 -ac 6", "AVC1", u"LAV Video Decoder", "AC3 ", CapAudioAc3,
         "AC3 Decoder", 6, 2},
        // The splitter lists V_MPEGH/ISO/HEVC tracks as "HVC1" and hands the track's hvcC record
        // (ISO/IEC 14496-15 8.3.3) as the sequence header.
        {"hevc.mkv", "-c:v libx265 -preset ultrafast -x265-params log-level=none -c:a aac -ac 2", "HVC1",
         u"Orla Deft H265 Decoder", "AAC ", CapAudioAac, "DTS Decoder", 2, 2},
        {"hevcac3.mkv", "-c:v libx265 -preset ultrafast -x265-params log-level=none -c:a ac3 -ac 6", "HVC1",
         u"Orla Deft H265 Decoder", "AC3 ", CapAudioAc3, "AC3 Decoder", 6, 2},
    };
    for (const Case& k : cases) {
        const std::vector<BYTE> expected = MakeClip(k.name, k.encode);
        ASSERT_EQ(size_t(160 * 120 * 4), expected.size()) << k.name;
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(2, 0);
        m->ChooseOwnDecoder(3, "Orla Deft H265 Decoder", CLSID_DeftH265Decoder);
        m->ChooseDecoder(5, 1);
        m->ChooseDecoder(7, 0);
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = 0;
        m->Config().volume = 100;  // full volume: the renderer plays the samples unchanged
        snprintf(m->Config().filePath, sizeof(m->Config().filePath), "C:\\%s", k.name);
        m->BuildGraph(0);
        IGraphBuilder* graph = m->Graph()->Graph();
        for (const std::string& text : m->Log())
            ADD_FAILURE() << k.name << ": " << text;
        CapTrackInfo tracks;
        ASSERT_EQ(1, m->GetTrackInfo(&tracks));
        ASSERT_EQ(1u, tracks.videoCount) << k.name;
        EXPECT_EQ(std::string(k.videoCode), std::string(tracks.video[0].fourcc, 4)) << k.name;
        ASSERT_EQ(1u, tracks.audioCount) << k.name;
        EXPECT_EQ(std::string(k.audioCode), std::string(tracks.audio[0].fourcc, 4)) << k.name;
        EXPECT_EQ(k.channels, tracks.audio[0].channels) << k.name;
        EXPECT_EQ(48000u, tracks.audio[0].sampleRate) << k.name;
        EXPECT_EQ(k.audioKind, m->AudioKind()) << k.name;
        EXPECT_EQ(u"Orla Deft Splitter", UpstreamName(graph, k.videoDecoder)) << k.name;
        EXPECT_EQ(k.videoDecoder, UpstreamName(graph, u"Video Mixing Renderer 9")) << k.name;
        EXPECT_EQ("Video Decoder", m->TailName()) << k.name;
        EXPECT_EQ(u"Orla Deft Splitter", UpstreamName(graph, u"LAV Audio Decoder")) << k.name;
        EXPECT_EQ(k.audioTail, m->AudioTailName()) << k.name;
        // The decoder hands PCM of the track's rate and channels towards the renderer.
        IBaseFilter* decoder = nullptr;
        ASSERT_EQ(S_OK, graph->FindFilterByName((LPCWSTR)u"LAV Audio Decoder", &decoder)) << k.name;
        IPin* out = wp::test::PinOf(decoder, PINDIR_OUTPUT);
        ASSERT_NE(nullptr, out) << k.name;
        AM_MEDIA_TYPE mt;
        ASSERT_EQ(S_OK, out->ConnectionMediaType(&mt)) << k.name;
        EXPECT_TRUE(mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM) << k.name;
        ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX)) << k.name;
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        EXPECT_EQ(48000u, wave->nSamplesPerSec) << k.name;
        EXPECT_EQ(k.pcmChannels, wave->nChannels) << k.name;
        FreeMediaType(mt);
        out->Release();
        decoder->Release();
        {
            const PlayedAudio played(k.name);
            PlayToEnd(expected, k.name);
            // What the audio renderer played: the track's length and the source's tone.
            played.Expect(k.name, 440, k.name);
        }
    }
}

// Files the suite's splitter does not open go to the LAV recipe: the asynchronous reader, the LAV
// splitter, and the decoders the graph finds for its pins; the survey describes the tracks.
TEST_F(FilePlayTest, AviAndMp4PlayThroughTheLavRecipe) {
    struct Case {
        const char* name;
        const char* encode;
        const char* fourcc;
    } cases[] = {
        {"clip.mp4", "-c:v libx264 -preset ultrafast -c:a aac", "AVC1"},
        {"clip.avi", "-c:v libx264 -preset ultrafast -bf 0 -c:a libmp3lame", "H264"},
        // Audio first: the splitter's pins are taken by their types, not their places.
        {"swapped.mp4", "-map 1 -map 0 -c:v libx264 -preset ultrafast -c:a aac", "AVC1"},
    };
    for (const Case& k : cases) {
        const std::vector<BYTE> expected = MakeClip(k.name, k.encode);
        ASSERT_EQ(size_t(160 * 120 * 4), expected.size()) << k.name;
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(2, kCapNoFilterSelected);
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = 0;
        snprintf(m->Config().filePath, sizeof(m->Config().filePath), "C:\\%s", k.name);
        m->BuildGraph(0);
        IGraphBuilder* graph = m->Graph()->Graph();
        EXPECT_EQ(u"ASyncReader", UpstreamName(graph, u"LAV Splitter")) << k.name;
        EXPECT_EQ(u"LAV Splitter", UpstreamName(graph, u"LAV Video Decoder")) << k.name;
        EXPECT_EQ(u"LAV Video Decoder", UpstreamName(graph, u"Video Mixing Renderer 9")) << k.name;
        EXPECT_EQ(u"LAV Splitter", UpstreamName(graph, u"LAV Audio Decoder")) << k.name;
        EXPECT_FALSE(Names(graph).count(u"Orla Deft Splitter")) << k.name;
        CapTrackInfo tracks;
        ASSERT_EQ(1, m->GetTrackInfo(&tracks));
        EXPECT_EQ(1u, tracks.videoCount) << k.name;
        EXPECT_EQ(0, memcmp(tracks.video[0].fourcc, k.fourcc, 4)) << k.name;
        EXPECT_EQ(160u, tracks.video[0].width) << k.name;
        EXPECT_EQ(1u, tracks.audioCount) << k.name;
        EXPECT_EQ(48000u, tracks.audio[0].sampleRate) << k.name;

        PlayToEnd(expected, k.name);
    }
}

// A chosen decoder that refuses the splitter's track is reported, and the graph renders the pin
// with a decoder of its own: the branch still reaches its renderer.
TEST_F(FilePlayTest, ADecoderRefusingTheTrackIsLoggedAndTheGraphRendersThePin) {
    kit::RegisterThirdMpeg2Decoder();  // a filter whose input takes YUY2 only
    Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 1 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a ac3 "
         "refuse.mkv && ffmpeg -v error -y -i refuse.mkv -frames:v 1 -vf format=bgra -f rawvideo refuse.bgra");
    const std::vector<BYTE> expected = wp::test::ReadHostFile(DrivePath("refuse.bgra"));
    m->ChooseRenderers(window, 1, 0);
    m->ChooseOwnDecoder(2, "Third MPEG-2 Decoder", kit::kThirdMpeg2);
    m->ChooseOwnDecoder(5, "Third MPEG-2 Decoder", kit::kThirdMpeg2);
    m->Config().graphMode = CapGraphPlayback;
    m->Config().fileKind = 0;
    strcpy(m->Config().filePath, "C:\\refuse.mkv");
    m->BuildGraph(0);
    std::vector<std::string> log = m->Log();
    for (const char* text :
         {"  [ Deft Splitter ]  --->  [ Video Decoder ]", "  [ Deft Splitter ]  --->  [ Audio Decoder ]"})
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(), text)) << text;
    IGraphBuilder* graph = m->Graph()->Graph();
    EXPECT_FALSE(Names(graph).count(u"Third MPEG-2 Decoder"));
    EXPECT_EQ(u"LAV Video Decoder", UpstreamName(graph, u"Video Mixing Renderer 9"));
    EXPECT_EQ(u"Orla Deft Splitter", UpstreamName(graph, u"LAV Audio Decoder"));
    EXPECT_EQ("Any Video Decoder", m->TailName());
    PlayToEnd(expected, "refuse.mkv");
}

// A companion SAMI file is subtitle track 0 in Korean, the file's own subtitles follow it, and a
// selection counts it: subtitle 2 is the splitter's second track, its number 1.
TEST_F(FilePlayTest, ACompanionSamiFileShiftsTheSubtitleTracks) {
    Make("printf '1\\n00:00:00,100 --> 00:00:00,500\\nfirst\\n\\n' > subs.srt && "
         "ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -i subs.srt -i subs.srt -t 1 "
         "-map 0 -map 1 -map 2 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:s srt sami.mkv && "
         "printf '<SAMI><BODY><SYNC Start=0><P>x</SAMI>' > sami.smi");
    m->ChooseRenderers(window, 1, kCapNoFilterSelected);
    m->ChooseDecoder(2, 0);
    m->Config().graphMode = CapGraphPlayback;
    m->Config().fileKind = 0;
    strcpy(m->Config().filePath, "C:\\sami.mkv");
    m->BuildGraph(0);
    CapTrackInfo t;
    ASSERT_EQ(1, m->GetTrackInfo(&t));
    ASSERT_EQ(3u, t.subtitleCount);
    EXPECT_EQ(0, memcmp(t.subtitle[0].fourcc, "SAMI", 4));
    EXPECT_STREQ("kor", t.subtitle[0].language);
    EXPECT_EQ(0u, t.subtitle[0].track);
    EXPECT_EQ(0, memcmp(t.subtitle[1].fourcc, "UTF8", 4));
    EXPECT_EQ(0, memcmp(t.subtitle[2].fourcc, "UTF8", 4));
    EXPECT_EQ(0u, t.subtitleSelected);
    // No audio renderer: no subtitle filter either.
    EXPECT_FALSE(Names(m->Graph()->Graph()).count(u"SAMI decoder"));

    ASSERT_EQ(1, m->SelectTracks(-1, -1, 2));
    ASSERT_EQ(1, m->GetTrackInfo(&t));
    EXPECT_EQ(2u, t.subtitleSelected);
    IBaseFilter* splitter = nullptr;
    ASSERT_EQ(S_OK, m->Graph()->Graph()->FindFilterByName((LPCWSTR)u"Orla Deft Splitter", &splitter));
    ISplitterStreamInfo* info = nullptr;
    ASSERT_EQ(S_OK, splitter->QueryInterface(IID_ISplitterStreamInfo, (void**)&info));
    StreamInfoTable own;
    ASSERT_EQ(S_OK, info->GetStreamInfo(&own));
    EXPECT_EQ(1u, own.tracks.subtitleSelected);
    EXPECT_EQ(2u, own.tracks.subtitleCount);
    info->Release();
    splitter->Release();
    // The rebuild below the splitter brought the video branch back.
    EXPECT_EQ(u"LAV Video Decoder", UpstreamName(m->Graph()->Graph(), u"Video Mixing Renderer 9"));
    m->DestroyGraph();
}

// The subtitle filter between the video decoder and the renderer: for the file's own text
// subtitles "DirectVobSub" takes the splitter's subtitle output on its second input; for a
// companion SAMI file "DirectVobSub (auto-loading version)" reads that file itself; a request of
// -3 builds the file without one. The pictures pass through it unchanged.
TEST_F(FilePlayTest, TheSubtitleFilterTakesTheDecodedPicturesAndTheSplittersTextTrack) {
    ASSERT_EQ(S_OK, wp::test::RegisterModule("SubtitleFilter.ax"));
    Make("printf '1\\n00:00:00,100 --> 00:00:00,900\\nfirst line\\n\\n' > text.srt && "
         "ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -i text.srt -t 1 -map 0 -map 1 -map 2 -pix_fmt yuv420p -c:v libx264 "
         "-preset ultrafast -c:a aac -c:s srt text.mkv && cp text.mkv companion.mkv && "
         "printf '<SAMI><BODY><SYNC Start=0><P>x</SAMI>' > companion.smi && "
         "ffmpeg -v error -y -i text.mkv -frames:v 1 -vf format=bgra -f rawvideo text.bgra");
    const std::vector<BYTE> expected = wp::test::ReadHostFile(DrivePath("text.bgra"));
    ASSERT_EQ(size_t(160 * 120 * 4), expected.size());
    struct Case {
        const char* name;
        int request;  // SelectTracks' subtitle value before a rebuild; 0: none made
        const CLSID* filter;
        bool textLinked;  // the splitter's subtitle output feeds the filter's second input
    } cases[] = {
        {"text.mkv", 0, &CLSID_SubtitleFilter, true},
        {"companion.mkv", 0, &CLSID_SubtitleFilterAuto, false},
        {"text.mkv", -3, nullptr, false},
    };
    for (const Case& k : cases) {
        const std::string label = std::string(k.name) + " " + std::to_string(k.request);
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(2, 0);
        m->ChooseDecoder(7, 0);
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = 0;
        snprintf(m->Config().filePath, sizeof(m->Config().filePath), "C:\\%s", k.name);
        m->BuildGraph(0);
        if (k.request) {
            ASSERT_EQ(1, m->SelectTracks(-1, -1, k.request)) << label;
        }
        IGraphBuilder* graph = m->Graph()->Graph();
        IBaseFilter* subtitles = nullptr;
        graph->FindFilterByName((LPCWSTR)u"SAMI decoder", &subtitles);
        if (!k.filter) {
            EXPECT_EQ(nullptr, subtitles) << label;
            EXPECT_EQ(u"LAV Video Decoder", UpstreamName(graph, u"Video Mixing Renderer 9")) << label;
            EXPECT_EQ("Video Decoder", m->TailName()) << label;
        } else {
            ASSERT_NE(nullptr, subtitles) << label;
            CLSID clsid = GUID_NULL;
            subtitles->GetClassID(&clsid);
            EXPECT_TRUE(clsid == *k.filter) << label;
            EXPECT_EQ(u"LAV Video Decoder", UpstreamName(graph, u"SAMI decoder")) << label;
            EXPECT_EQ(u"SAMI decoder", UpstreamName(graph, u"Video Mixing Renderer 9")) << label;
            EXPECT_EQ("SAMI Decoder", m->TailName()) << label;
            IPin* text = wp::test::PinOf(subtitles, PINDIR_INPUT, 1);
            ASSERT_NE(nullptr, text) << label;
            IPin* peer = nullptr;
            text->ConnectedTo(&peer);
            EXPECT_EQ(k.textLinked, peer != nullptr) << label;
            if (peer) {
                IBaseFilter* up = wp::test::PinFilter(peer);
                EXPECT_EQ(u"Orla Deft Splitter", wp::test::FilterName(up)) << label;
                up->Release();
                peer->Release();
            }
            text->Release();
        }
        // Run to the end: the picture passed the filter unchanged, and the text reached it.
        ISubtitleProbe* probe = nullptr;
        if (subtitles)
            subtitles->QueryInterface(IID_ISubtitleProbe, (void**)&probe);
        if (subtitles)
            subtitles->Release();
        PlayToEnd(expected, label);
        if (probe) {
            LONG pictures = 0, texts = 0;
            EXPECT_EQ(S_OK, probe->GetCounts(&pictures, &texts));
            EXPECT_GT(pictures, 0) << label;
            EXPECT_EQ(k.textLinked, texts > 0) << label;
            BYTE last[64];
            LONG length = 0;
            probe->GetLastSubtitle(last, sizeof(last), &length);
            if (k.textLinked) {
                EXPECT_NE(std::string::npos, std::string((const char*)last, size_t(length)).find("first line"))
                    << label;
            }
            probe->Release();
        }
        m->Log();
    }
}

// Damaged companion SAMI files: the filter reads the companion itself, so whatever its bytes the
// build gives the SAMI track and the auto-loading filter, the file plays to its end and the
// teardown empties the graph. A companion that cannot be opened for reading (a folder of that
// name) is no companion; "sami" is looked for after it.
TEST_F(FilePlayTest, DamagedCompanionSamiFilesLeaveTheFilePlaying) {
    ASSERT_EQ(S_OK, wp::test::RegisterModule("SubtitleFilter.ax"));
    const std::vector<BYTE> expected = MakeClip("media.mkv", "-c:v libx264 -preset ultrafast -c:a aac");
    ASSERT_EQ(size_t(160 * 120 * 4), expected.size());
    Make("for n in cut nosync noise huge wide korean empty folder folderthen; do cp media.mkv $n.mkv; done && "
         "printf '<SAMI><HEAD><STYLE><!-- P {fo' > cut.smi && "
         "printf '<SAMI><BODY><P Class=KRCC>no sync</P></BODY></SAMI>' > nosync.smi && "
         "head -c 8192 /dev/urandom > noise.smi && "
         "{ printf '<SAMI><BODY><SYNC Start=0><P>'; head -c 3000000 /dev/zero | tr '\\0' x; printf '</SAMI>'; } "
         "> huge.smi && "
         "printf '<SAMI><BODY><SYNC Start=0><P>wide</SAMI>' | iconv -f UTF-8 -t UTF-16 > wide.smi && "
         "printf '<SAMI><BODY><SYNC Start=0><P>\\307\\321\\261\\333</SAMI>' > korean.smi && "
         ": > empty.smi && mkdir -p folder.smi folderthen.smi && "
         "printf '<SAMI><BODY><SYNC Start=0><P>x</SAMI>' > folderthen.sami");
    struct Case {
        const char* name;
        bool companion;
    } cases[] = {{"cut", true},    {"nosync", true}, {"noise", true},   {"huge", true},      {"wide", true},
                 {"korean", true}, {"empty", true},  {"folder", false}, {"folderthen", true}};
    for (const Case& k : cases) {
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(2, 0);
        m->ChooseDecoder(7, 0);
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = 0;
        snprintf(m->Config().filePath, sizeof(m->Config().filePath), "C:\\%s.mkv", k.name);
        ASSERT_EQ(1, m->BuildGraph(0)) << k.name;
        CapTrackInfo t;
        ASSERT_EQ(1, m->GetTrackInfo(&t)) << k.name;
        IGraphBuilder* graph = m->Graph()->Graph();
        if (k.companion) {
            ASSERT_EQ(1u, t.subtitleCount) << k.name;
            EXPECT_EQ(0, memcmp(t.subtitle[0].fourcc, "SAMI", 4)) << k.name;
            EXPECT_EQ(u"SAMI decoder", UpstreamName(graph, u"Video Mixing Renderer 9")) << k.name;
            EXPECT_EQ("SAMI Decoder", m->TailName()) << k.name;
        } else {
            EXPECT_EQ(0u, t.subtitleCount) << k.name;
            EXPECT_FALSE(Names(graph).count(u"SAMI decoder")) << k.name;
            EXPECT_EQ("Video Decoder", m->TailName()) << k.name;
        }
        PlayToEnd(expected, k.name);
        for (const std::string& text : m->Log())
            ADD_FAILURE() << k.name << ": " << text;
        m->DestroyGraph();
        EXPECT_TRUE(Names(m->Graph()->Graph()).empty()) << k.name;
    }
}

// Damaged files of every container the recipes open: each build ends, a run of what was built
// ends within its limit, and the teardown leaves an empty graph.
TEST_F(FilePlayTest, DamagedFilesBuildPlayAndTearDownWithoutHanging) {
    Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 1 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac "
         "whole.mp4 && ffmpeg -v error -y -i whole.mp4 -c copy -bsf:v h264_mp4toannexb whole.avi && "
         "ffmpeg -v error -y -i whole.mp4 -c copy whole.mkv && "
         "for f in mp4 avi mkv; do head -c 6000 whole.$f > cut.$f; cp whole.$f noise.$f; "
         "dd if=/dev/urandom of=noise.$f bs=1 seek=2000 count=3000 conv=notrunc status=none; done && "
         "head -c 3000 whole.mp4 | tail -c 1000 > headless.mp4");
    for (const char* name : {"cut.mp4", "cut.avi", "cut.mkv", "noise.mp4", "noise.avi", "noise.mkv", "headless.mp4"}) {
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(2, kCapNoFilterSelected);
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = 0;
        snprintf(m->Config().filePath, sizeof(m->Config().filePath), "C:\\%s", name);
        m->BuildGraph(0);
        IGraphBuilder* graph = m->Graph()->Graph();
        if (m->RunGraph()) {
            IMediaEvent* events = nullptr;
            ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEvent, (void**)&events));
            long code = 0;
            events->WaitForCompletion(20000, &code);  // an end or the limit: either is fine here
            events->Release();
        }
        m->StopGraph();
        m->DestroyGraph();
        EXPECT_TRUE(Names(graph).empty()) << name;
        m->Log();
    }
}

}  // namespace

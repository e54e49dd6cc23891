// The video decoder behind the Matroska splitter in a real graph, on files ffmpeg makes at test
// time. The oracle is ffmpeg's own decoding of the same file to NV12: every frame the renderer
// got must equal ffmpeg's frame of that index byte for byte (both decode with libavcodec, so
// equality is the right test here), and no frame may be missing.
#include <gtest/gtest.h>
#include <filter_harness.h>
#include <graph_testing.h>
#include <mmreg.h>
#include <recording_renderer.h>
#include <streams.h>

#include <algorithm>
#include <string>

#include <OrlaFilters.h>

#include "lavdec.h"

using wp::test::RecordingRenderer;

namespace {

using wp::test::DrivePath;

void Make(const std::string& commands) {
    std::string out;
    ASSERT_EQ(0, wp::test::RunInDrive(commands, &out)) << out;
}

class DecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("Plexon.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("LavVideo.ax"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("LavAudio.ax"));
    }

    // splitter video out -> decoder -> recording renderer, run to the end; the NV12 frames.
    std::vector<wp::test::RenderedSample> Play(const char16_t* file, CMediaType* type,
                                               REFCLSID decoderClsid = CLSID_LavVideoDecoder, int pin = 0) {
        std::vector<wp::test::RenderedSample> out;
        IGraphBuilder* graph = nullptr;
        IBaseFilter *splitter = nullptr, *decoder = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph));
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DeftSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         (void**)&splitter));
        EXPECT_EQ(S_OK,
                  CoCreateInstance(decoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&decoder));
        if (!graph || !splitter || !decoder)
            return out;
        RecordingRenderer* sink = new RecordingRenderer;
        sink->AddRef();
        graph->AddFilter(splitter, u"splitter");
        graph->AddFilter(decoder, u"decoder");
        graph->AddFilter(sink, u"sink");
        IFileSourceFilter* fs = nullptr;
        splitter->QueryInterface(IID_IFileSourceFilter, (void**)&fs);
        EXPECT_EQ(S_OK, fs->Load((LPCOLESTR)file, nullptr));
        fs->Release();
        IPin* video = wp::test::PinOf(splitter, PINDIR_OUTPUT, pin);
        IPin* in = wp::test::PinOf(decoder, PINDIR_INPUT);
        IPin* decoded = wp::test::PinOf(decoder, PINDIR_OUTPUT);
        IPin* sinkIn = wp::test::PinOf(sink, PINDIR_INPUT);
        EXPECT_EQ(S_OK, graph->ConnectDirect(video, in, nullptr));
        EXPECT_EQ(S_OK, graph->ConnectDirect(decoded, sinkIn, nullptr));
        EXPECT_EQ(EC_COMPLETE, wp::test::RunUntilRenderersComplete(graph, {sink}, 60000));
        IMediaControl* control = nullptr;
        graph->QueryInterface(IID_IMediaControl, (void**)&control);
        control->Stop();
        control->Release();
        out = sink->Samples();
        *type = sink->Type();
        for (IPin* p : {video, in, decoded, sinkIn})
            p->Release();
        graph->Release();
        splitter->Release();
        decoder->Release();
        sink->Release();
        return out;
    }
};

TEST_F(DecoderTest, FramesEqualFfmpegsDecodingOfTheSameFile) {
    struct Case {
        const char* name;
        const char* encode;
        const char16_t* path;
        const char* size;  // a width whose chroma rows are not whole blocks of sixteen too
        size_t frameBytes;
    } cases[] = {
        {"h264.mkv", "-c:v libx264 -preset ultrafast -bf 2 -g 12", u"C:\\h264.mkv", "160x120", 160 * 120 * 3 / 2},
        {"mpeg2.mkv", "-c:v mpeg2video -bf 2 -g 12 -q:v 4", u"C:\\mpeg2.mkv", "160x120", 160 * 120 * 3 / 2},
        {"h264w.mkv", "-c:v libx264 -preset ultrafast -bf 2 -g 12", u"C:\\h264w.mkv", "232x96", 232 * 96 * 3 / 2},
    };
    for (const Case& k : cases) {
        Make(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + k.size + ":rate=25 -t 2 -pix_fmt yuv420p " +
             k.encode + " " + k.name + " && ffmpeg -v error -y -i " + k.name + " -pix_fmt nv12 -f rawvideo " + k.name +
             ".nv12");
        CMediaType type;
        std::vector<wp::test::RenderedSample> frames = Play(k.path, &type);
        std::vector<BYTE> expected = wp::test::ReadHostFile(DrivePath(std::string(k.name) + ".nv12"));
        const size_t frameBytes = k.frameBytes;
        ASSERT_EQ(MEDIASUBTYPE_NV12, *type.Subtype()) << k.name;
        ASSERT_EQ(expected.size() / frameBytes, frames.size()) << k.name;
        REFERENCE_TIME last = -1;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frameBytes, frames[i].bytes.size()) << k.name << " frame " << i;
            EXPECT_TRUE(std::equal(frames[i].bytes.begin(), frames[i].bytes.end(), expected.begin() + i * frameBytes))
                << k.name << " frame " << i;
            EXPECT_TRUE(frames[i].timed) << k.name << " frame " << i;
            EXPECT_GT(frames[i].start, last) << k.name << " frame " << i;  // presentation order
            last = frames[i].start;
        }
    }
}

TEST_F(DecoderTest, DamagedStreamsPlayWhatDecodesAndEnd) {
    // The middle of the file overwritten: the graph still reaches its end, never hangs.
    Make("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -preset "
         "ultrafast "
         "damaged.mkv && dd if=/dev/urandom of=damaged.mkv bs=1 seek=3000 count=4000 conv=notrunc status=none");
    CMediaType type;
    std::vector<wp::test::RenderedSample> frames = Play(u"C:\\damaged.mkv", &type);
    EXPECT_LE(frames.size(), 50u);
}

// The audio decoder's PCM against ffmpeg's decoding of the same track to 16-bit stereo (mono
// stays mono). The decoders are the same; AC-3's mix-down rounds one step apart from ffmpeg's,
// and ffmpeg drops the encoder's padding at the end of an MP3 track, which is played here.
TEST_F(DecoderTest, AudioTracksDecodeToFfmpegsPcm) {
    struct Case {
        const char* name;
        const char* encode;
        const char16_t* path;
        int channels;
        int tolerance;    // largest sample difference
        int tailSamples;  // samples per channel the ends may differ by
    } cases[] = {
        {"ac3.mkv", "-ac 6 -c:a ac3 -b:a 384k", u"C:\\ac3.mkv", 2, 1, 0},
        {"aac.mkv", "-ac 2 -c:a aac", u"C:\\aac.mkv", 2, 0, 0},
        {"mp3.mkv", "-ac 2 -c:a libmp3lame", u"C:\\mp3.mkv", 2, 1, 1152},
        {"mp2.mkv", "-ac 1 -c:a mp2", u"C:\\mp2.mkv", 1, 0, 0},
        {"dts.mkv", "-ac 2 -c:a dca -strict -2", u"C:\\dts.mkv", 2, 0, 0},
    };
    for (const Case& k : cases) {
        Make(std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 ") + k.encode + " " +
             k.name + " && ffmpeg -v error -y -i " + k.name + " -ac " + std::to_string(k.channels) + " -f s16le " +
             k.name + ".pcm");
        CMediaType type;
        std::vector<wp::test::RenderedSample> blocks = Play(k.path, &type, CLSID_LavAudioDecoder, 1);
        ASSERT_EQ(MEDIASUBTYPE_PCM, *type.Subtype()) << k.name;
        const WAVEFORMATEX* w = (const WAVEFORMATEX*)type.Format();
        EXPECT_EQ(k.channels, w->nChannels) << k.name;
        EXPECT_EQ(48000u, w->nSamplesPerSec) << k.name;
        std::vector<BYTE> pcm;
        for (const auto& b : blocks)
            pcm.insert(pcm.end(), b.bytes.begin(), b.bytes.end());
        std::vector<BYTE> expected = wp::test::ReadHostFile(DrivePath(std::string(k.name) + ".pcm"));
        ASSERT_FALSE(expected.empty()) << k.name;
        const size_t apart = expected.size() > pcm.size() ? expected.size() - pcm.size() : pcm.size() - expected.size();
        EXPECT_LE(apart, size_t(k.tailSamples) * 2 * k.channels) << k.name;
        int worst = 0;
        const size_t samples = std::min(pcm.size(), expected.size()) / 2;
        const auto* got = reinterpret_cast<const short*>(pcm.data());
        const auto* want = reinterpret_cast<const short*>(expected.data());
        for (size_t i = 0; i < samples; ++i)
            worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, k.tolerance) << k.name;
    }
}

// A demultiplexer hands the decoder PES payloads: several frames to a sample, a frame split
// across two. Every frame of such a stream decodes, as ffmpeg decodes the elementary stream.
TEST_F(DecoderTest, StreamSamplesOfSeveralFramesDecodeWhole) {
    struct Case {
        const char* name;
        const char* encode;
        const GUID* subtype;
        WORD tag;
        int tolerance;  // largest sample difference
    } cases[] = {
        {"pes.ac3", "-c:a ac3 -f ac3", &MEDIASUBTYPE_DOLBY_AC3, 0x2000, 1},
        {"pes.mp2", "-c:a mp2 -f mp2", &MEDIASUBTYPE_MPEG2_AUDIO, WAVE_FORMAT_MPEG, 0},
    };
    for (const Case& k : cases) {
        Make(std::string("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 ") + k.encode +
             " " + k.name + " && ffmpeg -v error -y -i " + k.name + " -f s16le " + k.name + ".pcm");
        const std::vector<BYTE> stream = wp::test::ReadHostFile(DrivePath(k.name));
        const std::vector<BYTE> expected = wp::test::ReadHostFile(DrivePath(std::string(k.name) + ".pcm"));
        ASSERT_GT(stream.size(), 10000u) << k.name;
        ASSERT_FALSE(expected.empty()) << k.name;
        CMediaType in;
        in.SetType(&MEDIATYPE_Audio);
        in.SetSubtype(k.subtype);
        in.SetFormatType(&FORMAT_WaveFormatEx);
        auto* w = reinterpret_cast<WAVEFORMATEX*>(in.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        memset(w, 0, sizeof(*w));
        w->wFormatTag = k.tag;
        w->nChannels = 2;
        w->nSamplesPerSec = 48000;
        IBaseFilter* decoder = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_LavAudioDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         (void**)&decoder));
        std::vector<BYTE> pcm;
        {
            fh::FilterHarness h(decoder);
            h.source().OfferTypes({in});
            ASSERT_EQ(S_OK, h.ConnectInput()) << k.name;
            ASSERT_EQ(S_OK, h.ConnectOutput()) << k.name;
            h.Run();
            // Samples of 3000 bytes: two to five frames each, none cut at a frame's edge.
            for (size_t at = 0; at < stream.size(); at += 3000) {
                std::vector<BYTE> chunk(stream.begin() + long(at),
                                        stream.begin() + long(std::min(stream.size(), at + 3000)));
                fh::Sample sample;
                sample.Bytes(chunk);
                if (at == 0)
                    sample.Times(0, 1);
                ASSERT_EQ(S_OK, h.Push(sample)) << k.name;
            }
            h.EndOfStream();
            ASSERT_TRUE(h.sink().WaitForMark(fh::Mark::EndOfStream, 30000)) << k.name;
            for (const fh::Recorded& r : h.sink().Samples())
                pcm.insert(pcm.end(), r.bytes.begin(), r.bytes.end());
            h.Stop();
        }
        decoder->Release();
        // All frames: the lengths agree to less than one frame (1152 samples of MPEG audio).
        const size_t apart = expected.size() > pcm.size() ? expected.size() - pcm.size() : pcm.size() - expected.size();
        EXPECT_LT(apart, size_t(1152 * 4)) << k.name << ": " << pcm.size() << " bytes of " << expected.size();
        int worst = 0;
        const size_t samples = std::min(pcm.size(), expected.size()) / 2;
        const auto* got = reinterpret_cast<const short*>(pcm.data());
        const auto* want = reinterpret_cast<const short*>(expected.data());
        for (size_t i = 0; i < samples; ++i)
            worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, k.tolerance) << k.name;
    }
}

}  // namespace

// The video decoder behind the Matroska splitter in a real graph, on files ffmpeg makes at test
// time. The oracle is ffmpeg's own decoding of the same file to NV12: every frame the renderer
// got must equal ffmpeg's frame of that index byte for byte (both decode with libavcodec, so
// equality is the right test here), and no frame may be missing.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <recording_renderer.h>
#include <streams.h>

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

class VideoDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("Plexon.dll"));
        ASSERT_EQ(S_OK, wp::test::RegisterModule("LavVideo.ax"));
    }

    // splitter video out -> decoder -> recording renderer, run to the end; the NV12 frames.
    std::vector<wp::test::RenderedSample> Play(const char16_t* file, CMediaType* type) {
        std::vector<wp::test::RenderedSample> out;
        IGraphBuilder* graph = nullptr;
        IBaseFilter *splitter = nullptr, *decoder = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         (void**)&graph));
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_DeftSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         (void**)&splitter));
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_LavVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         (void**)&decoder));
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
        IPin* video = wp::test::PinOf(splitter, PINDIR_OUTPUT, 0);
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

TEST_F(VideoDecoderTest, FramesEqualFfmpegsDecodingOfTheSameFile) {
    struct Case {
        const char* name;
        const char* encode;
        const char16_t* path;
    } cases[] = {
        {"h264.mkv", "-c:v libx264 -preset ultrafast -bf 2 -g 12", u"C:\\h264.mkv"},
        {"mpeg2.mkv", "-c:v mpeg2video -bf 2 -g 12 -q:v 4", u"C:\\mpeg2.mkv"},
    };
    for (const Case& k : cases) {
        Make(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -pix_fmt yuv420p ") +
             k.encode + " " + k.name + " && ffmpeg -v error -y -i " + k.name + " -pix_fmt nv12 -f rawvideo " + k.name +
             ".nv12");
        CMediaType type;
        std::vector<wp::test::RenderedSample> frames = Play(k.path, &type);
        std::vector<BYTE> expected = wp::test::ReadHostFile(DrivePath(std::string(k.name) + ".nv12"));
        const size_t frameBytes = 160 * 120 * 3 / 2;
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

TEST_F(VideoDecoderTest, DamagedStreamsPlayWhatDecodesAndEnd) {
    // The middle of the file overwritten: the graph still reaches its end, never hangs.
    Make("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -preset "
         "ultrafast "
         "damaged.mkv && dd if=/dev/urandom of=damaged.mkv bs=1 seek=3000 count=4000 conv=notrunc status=none");
    CMediaType type;
    std::vector<wp::test::RenderedSample> frames = Play(u"C:\\damaged.mkv", &type);
    EXPECT_LE(frames.size(), 50u);
}

}  // namespace

// Recipe steps on the real modules, into a window: the stream manager's 3D step after a file
// branch, the decoder's still pictures in a graph without a stream manager.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <uuids.h>
#include <sim/user32.h>
#include <vmr9.h>

#include <algorithm>
#include <string>

#include "GraphManager.h"
#include "TvModule.h"
#include "TvRecipes.h"
#include "notify_window.h"
#include "SuiteFilters.h"
#include "play_testing.h"

namespace {

using namespace playtest;
using wp::test::DrivePath;

// A one-second clip of still colour bars and a tone, encoded by `encode`, and its first picture
// as ffmpeg decodes it (top-down BGRA): every picture of the clip is that one.
std::vector<BYTE> MakeClip(const std::string& name, const std::string& encode) {
    Make("ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
         "-pix_fmt yuv420p " +
         encode + " " + name + " && ffmpeg -v error -y -i " + name + " -frames:v 1 -vf format=bgra -f rawvideo " +
         name + ".bgra");
    return wp::test::ReadHostFile(DrivePath(name + ".bgra"));
}

class CRecipeModule : public CPlayModule {
public:
    CStreamConverterCtl* VideoStreamManager() { return m_VideoSM; }
    const CDsFilter* Tail() const { return m_VideoTail; }
};

class RecipePlayTest : public PlayFixture {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "LavVideo.ax", "LavAudio.ax", "LavSplitter.ax", "TsSource.ax",
                                   "Tolvar.dll", "Pellin.dll", "Calyx.dll", "Vidlore.dll"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
    }
    void SetUp() override {
        PlayFixture::SetUp();
        delete m;
        m = r = new CRecipeModule;
        NotifyWindow::api = m;
        m->SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
    }
    void TearDown() override {
        WpUserSetScreenSize(1920, 1080);
        PlayFixture::TearDown();
    }
    // Plays `name` as file kind `kind`; a transport stream's program is named by the settings'
    // stream words: ffmpeg's program 1, video (and PCR) on PID 0x100 of `videoType`, audio on
    // 0x101 of `audioType`.
    int BuildFile(DWORD kind, const std::string& name, DWORD videoType, DWORD audioType) {
        CapCaptureConfig& c = m->Config();
        const DWORD words[5] = {videoType, 0x100, audioType, 0x101, 0x100};
        std::copy(words, words + 5, c.stream);
        c.streamFlags = 2;
        c.graphMode = CapGraphPlayback;
        c.fileKind = kind;
        snprintf(c.filePath, sizeof(c.filePath), "C:\\%s", name.c_str());
        return m->BuildGraph(0);
    }
    CRecipeModule* r = nullptr;
};

const struct FileCase {
    DWORD kind;
    const char* name;
    const char* encode;
    const char* tail;  // the branch's own video tail
} kFileCases[] = {
    {1, "clip.avi", "-c:v libx264 -preset ultrafast -bf 0 -c:a libmp3lame", "Any Video Decoder"},
    {2, "clip.ts", "-c:v mpeg2video -c:a ac3", "Video Decoder"},
    {3, "clip.mpg", "-c:v mpeg2video -c:a ac3 -f vob", "Video Decoder"},
    {4, "clip.mp4", "-c:v libx264 -preset ultrafast -c:a aac", "H264 Video Decoder"},
};

// The bottom of the video renderer's destination rectangle.
LONG DestinationBottom(CPlayModule* m) {
    IBaseFilter* renderer = nullptr;
    IVMRWindowlessControl9* control = nullptr;
    RECT source = {}, destination = {};
    if (!m->GetVideoRenderer(&renderer) || !renderer ||
        FAILED(renderer->QueryInterface(IID_IVMRWindowlessControl9, (void**)&control)))
        return -1;
    control->GetVideoPosition(&source, &destination);
    control->Release();
    return destination.bottom;
}

// With 3D on, each file branch's video is led through the stream manager into the renderer and
// the stream manager becomes the tail; the window shows the stream manager's picture, whose height
// the monitor under the window limits. A stream manager that refuses the decoder's pictures (as
// the 3D options leave it: one accepted input format, none chosen) is taken out again and the
// decoder feeds the renderer. Switching 3D off takes the stream manager out and the renderer is
// fed by the decoder; the file then plays to its end with the decoder's picture.
TEST_F(RecipePlayTest, ThreeDModeLeadsEveryFileBranchThroughTheStreamManager) {
    const RECT monitor = {0, 0, 1920, 100};
    ASSERT_TRUE(WpUserSetMonitors(&monitor, nullptr, 1));
    for (const FileCase& k : kFileCases) {
        const std::vector<BYTE> expected = MakeClip(k.name, k.encode);
        ASSERT_EQ(size_t(160 * 120 * 4), expected.size()) << k.name;
        for (bool takes : {false, true}) {
            const std::string label = std::string(k.name) + (takes ? " taken" : " refused");
            m->ChooseRenderers(window, 1, 0);
            m->ChooseDecoder(1, 1);
            m->ChooseDecoder(2, 0);
            m->ChooseDecoder(5, 1);
            m->ChooseDecoder(7, 0);
            m->Config().graphMode = CapGraphPlayback;
            ASSERT_EQ(1, m->EnableStreamManager(1, 2, 0, 0)) << label;
            ASSERT_NE(nullptr, r->VideoStreamManager()) << label;
            if (takes)
                r->VideoStreamManager()->SetAcceptMode(0);  // any input
            m->Log();
            BuildFile(k.kind, k.name, 2, 129);
            for (const std::string& text : m->Log())
                ADD_FAILURE() << label << ": " << text;
            if (takes) {
                EXPECT_EQ(u"Stream Manager(V)", UpstreamName(Graph(), u"Video Mixing Renderer 9")) << label;
                EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Stream Manager(V)")) << label;
                EXPECT_EQ("StreamManager(V)", m->TailName()) << label;
                int w = 0, h = 0;
                EXPECT_EQ(0, m->GetNativeVideoSize(&w, &h)) << label;  // the stream manager's answer
                EXPECT_EQ(100, h) << label;
                EXPECT_EQ(100, DestinationBottom(m)) << label;
            } else {
                EXPECT_FALSE(Names(Graph()).count(u"Stream Manager(V)")) << label;
                EXPECT_EQ(nullptr, r->VideoStreamManager()) << label;
                EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9")) << label;
                EXPECT_EQ(k.tail, m->TailName()) << label;
                // Switched on again over the built graph: the refusing stream manager is not left
                // in the renderer's way.
                ASSERT_EQ(1, m->EnableStreamManager(0, 0, 0, 0)) << label;
                ASSERT_EQ(1, m->EnableStreamManager(1, 2, 0, 0)) << label;
                EXPECT_EQ(nullptr, r->VideoStreamManager()) << label;
                EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9")) << label;
                EXPECT_EQ(k.tail, m->TailName()) << label;
            }
            ASSERT_EQ(1, m->EnableStreamManager(0, 0, 0, 0)) << label;
            EXPECT_FALSE(Names(Graph()).count(u"Stream Manager(V)")) << label;
            EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9")) << label;
            PlayToEnd(m, expected, 160, 120, label, 120000);
            for (const std::string& text : m->Log())
                ADD_FAILURE() << label << ": " << text;
        }
    }
}

}  // namespace

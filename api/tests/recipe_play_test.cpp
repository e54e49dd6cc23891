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
#include "ProductInterfaces.h"
#include "RecordFilters.h"
#include "SuiteFilters.h"
#include "Tuner.h"
#include "play_testing.h"
#include "tv_fixture.h"

namespace {

using namespace playtest;
using wp::test::DrivePath;

// A one-second clip of still colour bars and a tone, encoded by `encode`, and its first picture
// as ffmpeg decodes it (top-down BGRA): every picture of the clip is that one. The files of an
// earlier round go first, so an encoding that fails leaves no picture to compare with.
std::vector<BYTE> MakeClip(const std::string& name, const std::string& encode) {
    Make("rm -f " + name + " " + name +
         ".bgra && ffmpeg -v error -y -f lavfi -i smptebars=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t "
         "1 "
         "-pix_fmt yuv420p " +
         encode + " " + name + " && ffmpeg -v error -y -i " + name + " -frames:v 1 -vf format=bgra -f rawvideo " +
         name + ".bgra");
    return wp::test::ReadHostFile(DrivePath(name + ".bgra"));
}

class CRecipeModule : public CPlayModule {
public:
    CStreamConverterCtl* VideoStreamManager() { return m_VideoSM; }
    const CDsFilter* Tail() const { return m_VideoTail; }
    void ChangeStreamTypesNow(int video, int audio) { ChangeStreamTypes(video, audio); }
};

class RecipePlayTest : public PlayFixture {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module : {"quartz.dll", "LavVideo.ax", "LavAudio.ax", "LavSplitter.ax", "TsSource.ax",
                                   "Tolvar.dll", "Pellin.dll", "Calyx.dll", "Vidlore.dll"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
        tvfix::RegisterTvFixtures();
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
    // How far the picture the renderer holds is from `expected` (160 x 120, top-down BGRA).
    double Shown(const std::vector<BYTE>& expected) { return ShownDifference(m, expected, 160, 120); }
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
            const std::vector<std::string> built = m->Log();
            for (const std::string& text : built)
                ADD_FAILURE() << label << ": " << text;
            ASSERT_TRUE(built.empty()) << label << ": a graph whose build failed is not played";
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

// Without a stream manager the stream frames come from the MPEG-2 decoder of entry 1 through its
// still interface: the size a block needs, then the picture shown, as ffmpeg decodes the file,
// posted to the capture-notify pair with the block's address. Its flag word reads bit 31 as the
// capture media flag; a buffer one byte short is refused and left as it was.
TEST_F(RecipePlayTest, StreamFramesComeFromTheSecondMpeg2Decoder) {
    const FileCase files[] = {kFileCases[1], kFileCases[2]};  // the MPEG-2 streams
    for (const FileCase& k : files) {
        const std::vector<BYTE> expected = MakeClip(k.name, k.encode);
        ASSERT_EQ(size_t(160 * 120 * 4), expected.size()) << k.name;
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(1, 1);
        m->ChooseDecoder(5, 1);
        int size = -1;
        EXPECT_EQ(0, m->GetFrameSize(&size, 1)) << k.name;  // no decoder yet
        BuildFile(k.kind, k.name, 2, 129);
        const std::vector<std::string> built = m->Log();
        for (const std::string& text : built)
            ADD_FAILURE() << k.name << ": " << text;
        ASSERT_TRUE(built.empty()) << k.name << ": a graph whose build failed is not played";
        ASSERT_EQ(1, m->RunGraph()) << k.name;
        IMediaEvent* events = nullptr;
        ASSERT_EQ(S_OK, Graph()->QueryInterface(IID_IMediaEvent, (void**)&events));
        long code = 0;
        EXPECT_EQ(S_OK, events->WaitForCompletion(120000, &code)) << k.name;
        events->Release();

        const long rows = 160 * 3 * 120;
        ASSERT_EQ(1, m->GetFrameSize(&size, 1)) << k.name;
        EXPECT_EQ(long(sizeof(BITMAPINFOHEADER)) + rows, size) << k.name;
        std::vector<BYTE> block(size_t(size), 0xEE);
        m->SetCaptureNotify(notify.hwnd, kNotifyMsg);          // kept; no stream manager to hand it to
        EXPECT_EQ(0, m->GetFrame(block.data(), 1)) << k.name;  // told by the message alone
        auto posted = [&] {
            for (const NotifyWindow::Note& n : NotifyWindow::notes)
                if (n.code == 0 && n.value == LPARAM(block.data()))
                    return true;
            return false;
        };
        EXPECT_TRUE(NotifyWindow::PumpUntil(posted, 5000)) << k.name;
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(block.data());
        EXPECT_EQ(24, header->biBitCount) << k.name;
        EXPECT_EQ(DWORD(rows), header->biSizeImage) << k.name;
        EXPECT_LT(MeanDifference(block.data(), expected, 160, 120), 3.0) << k.name;

        IBaseFilter* decoder = nullptr;
        ASSERT_EQ(S_OK, Graph()->FindFilterByName((LPCWSTR)u"LAV Video Decoder", &decoder)) << k.name;
        IDecoderB* still = nullptr;
        ASSERT_EQ(S_OK, decoder->QueryInterface(IID_IDecoderB, (void**)&still)) << k.name;
        const struct {
            DWORD word;
            int flag;
        } words[] = {{0, 0}, {0x80000000u, 1}, {0x7FFFFFFFu, 0}, {0xFFFFFFFFu, 1}};
        for (const auto& w : words) {
            ASSERT_EQ(S_OK, still->SetFlags(w.word));
            int flag = -1;
            EXPECT_EQ(1, m->GetCaptureMediaInfo(&flag)) << k.name;
            EXPECT_EQ(w.flag, flag) << k.name << " " << w.word;
        }
        // The wrapper's flag writes bit 31 alone.
        decoder->AddRef();
        CDecoderCtlB wrapper(decoder);
        CapFailNote note;
        const struct {
            DWORD before;
            int value;
            DWORD after;
        } sets[] = {{0xFFFFFFFFu, 0, 0x7FFFFFFFu}, {0x00001234u, 1, 0x80001234u}, {0x80000000u, 7, 0x80000000u}};
        for (const auto& w : sets) {
            ASSERT_EQ(S_OK, still->SetFlags(w.before));
            EXPECT_EQ(1, wrapper.SetFlag(w.value, &note)) << k.name;
            DWORD word = 0;
            EXPECT_EQ(S_OK, still->GetFlags(&word));
            EXPECT_EQ(w.after, word) << k.name << " " << w.before;
        }
        std::vector<BYTE> shorter(size_t(size - 1), 0xEE);
        EXPECT_EQ(E_INVALIDARG, still->GrabPicture(shorter.data(), long(shorter.size()))) << k.name;
        EXPECT_EQ(std::vector<BYTE>(shorter.size(), 0xEE), shorter) << k.name;
        EXPECT_EQ(E_POINTER, still->GrabPicture(nullptr, 0)) << k.name;
        still->Release();
        decoder->Release();
        m->StopGraph();
        m->DestroyGraph();
        EXPECT_TRUE(Names(Graph()).empty()) << k.name;
        EXPECT_EQ(0, m->GetFrameSize(&size, 1)) << k.name;
        for (const std::string& text : m->Log())
            ADD_FAILURE() << k.name << ": " << text;
    }
}

// The digital-TV branch with 3D on: the current video decoder feeds the stream manager, which
// feeds the renderer with the height the monitor allows, also once a channel plays; a stream
// manager that refuses the decoder's pictures is taken out. Off, the decoder feeds the renderer
// and the channel's picture comes.
TEST_F(RecipePlayTest, ThreeDModeLeadsTheDigitalBranchThroughTheStreamManager) {
    const std::vector<BYTE> bars = MakeClip("ch14.ts", "-c:v mpeg2video -c:a ac3 -mpegts_service_id 3");
    ASSERT_EQ(size_t(160 * 120 * 4), bars.size());
    MakeClip("ch15.ts", "-c:v libx264 -preset ultrafast -bf 0 -c:a ac3 -mpegts_service_id 3");
    ULONG hz14 = 0, hz15 = 0;
    ASSERT_TRUE(CTunerDevice::LookupChannelFrequency(14, 0, 0, &hz14));
    ASSERT_TRUE(CTunerDevice::LookupChannelFrequency(15, 0, 0, &hz15));
    tvfix::Air& air = tvfix::TheAir();
    air.Reset();
    air.channels = {{hz14, 1, wp::test::ReadHostFile(DrivePath("ch14.ts"))},
                    {hz15, 1, wp::test::ReadHostFile(DrivePath("ch15.ts"))}};
    const RECT monitor = {0, 0, 1920, 100};
    ASSERT_TRUE(WpUserSetMonitors(&monitor, nullptr, 1));
    const CapStreamEntry video = {0x100, 2, 0, ""}, audio = {0x101, 129, 0, ""}, h264 = {0x100, 27, 0, ""};
    for (bool takes : {false, true}) {
        const char* label = takes ? "taken" : "refused";
        m->ChooseRenderers(window, 1, 0);
        m->ChooseDecoder(1, 1);
        m->ChooseDecoder(2, 0);
        m->ChooseDecoder(5, 1);
        m->Config().graphMode = CapGraphDigitalTv;
        ASSERT_EQ(1, m->EnableStreamManager(1, 2, 0, 0)) << label;
        ASSERT_NE(nullptr, r->VideoStreamManager()) << label;
        if (takes)
            r->VideoStreamManager()->SetAcceptMode(0);  // any input
        m->Log();
        ASSERT_EQ(1, m->BuildGraph(0)) << label;
        // The first tune keeps the branch; the H.264 channel and the way back build its decoder
        // anew, the video decoder loaded again is connected anew and a stream-type change builds
        // the branch anew: each keeps the 3D step.
        for (int step = 0; step < 5; ++step) {
            if (step == 4) {
                m->StopGraph();
                r->ChangeStreamTypesNow(2, 129);
                EXPECT_EQ(1, m->SetDemuxChannel(3, 0x100, 0x100, 2, 0x101, 129)) << label;
                EXPECT_EQ(1, m->RunGraph()) << label;
            } else if (step == 3) {
                // As the application does: stopped, reloaded, run again.
                m->StopGraph();
                m->ReloadDecoderNow(1);
                EXPECT_EQ(1, m->RunGraph()) << label;
            } else {
                const bool second = step == 1;
                EXPECT_EQ(1, m->TuneChannel(0, 2, second ? 15 : 14, 3, 0x100, second ? &h264 : &video, &audio, 0));
            }
            for (const std::string& text : m->Log())
                ADD_FAILURE() << label << " " << step << ": " << text;
            EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder")) << label << " " << step;
            if (takes)
                EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Stream Manager(V)")) << label << " " << step;
            else
                EXPECT_FALSE(Names(Graph()).count(u"Stream Manager(V)")) << label << " " << step;
        }
        if (takes) {
            EXPECT_EQ(u"Stream Manager(V)", UpstreamName(Graph(), u"Video Mixing Renderer 9")) << label;
            EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Stream Manager(V)")) << label;
            EXPECT_EQ("StreamManager(V)", m->TailName()) << label;
            int w = 0, h = 0;
            EXPECT_EQ(0, m->GetNativeVideoSize(&w, &h)) << label;
            EXPECT_EQ(100, h) << label;
            EXPECT_EQ(100, DestinationBottom(m)) << label;
        } else {
            EXPECT_FALSE(Names(Graph()).count(u"Stream Manager(V)")) << label;
            EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9")) << label;
            EXPECT_EQ("Video Decoder", m->TailName()) << label;
        }
        ASSERT_EQ(1, m->EnableStreamManager(0, 0, 0, 0)) << label;
        EXPECT_FALSE(Names(Graph()).count(u"Stream Manager(V)")) << label;
        EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9")) << label;
        EXPECT_EQ("Video Decoder", m->TailName()) << label;
        EXPECT_TRUE(NotifyWindow::PumpUntil([&] { return Shown(bars) < 6.0; }, 60000)) << label << " " << Shown(bars);
        m->StopGraph();
        m->DestroyGraph();
        EXPECT_TRUE(Names(Graph()).empty()) << label;
        for (const std::string& text : m->Log())
            ADD_FAILURE() << label << ": " << text;
    }
}

// An MPEG-1 video service (stream type 1, ISO/IEC 13818-1 table 2-34) in the digital-TV branch:
// the branch decodes it with the MPEG-2 decoder of the choice, which the recipe makes the tail,
// and its picture comes into the window.
TEST_F(RecipePlayTest, AnMpeg1VideoServicePlaysThroughTheDigitalBranch) {
    const std::vector<BYTE> bars = MakeClip("mpeg1.ts", "-c:v mpeg1video -c:a ac3 -mpegts_service_id 3");
    ASSERT_EQ(size_t(160 * 120 * 4), bars.size());
    ULONG hz = 0;
    ASSERT_TRUE(CTunerDevice::LookupChannelFrequency(14, 0, 0, &hz));
    tvfix::Air& air = tvfix::TheAir();
    air.Reset();
    air.channels = {{hz, 1, wp::test::ReadHostFile(DrivePath("mpeg1.ts"))}};
    m->ChooseRenderers(window, 1, 0);
    m->ChooseDecoder(1, 1);
    m->ChooseDecoder(5, 1);
    m->Config().graphMode = CapGraphDigitalTv;
    ASSERT_EQ(1, m->BuildGraph(0));
    const CapStreamEntry video = {0x100, 1, 0, ""}, audio = {0x101, 129, 0, ""};
    EXPECT_EQ(1, m->TuneChannel(0, 2, 14, 3, 0x100, &video, &audio, 0));
    for (const std::string& text : m->Log())
        ADD_FAILURE() << text;
    EXPECT_EQ(u"PassThrough[V]", UpstreamName(Graph(), u"LAV Video Decoder"));
    EXPECT_EQ(u"LAV Video Decoder", UpstreamName(Graph(), u"Video Mixing Renderer 9"));
    EXPECT_EQ("Video Decoder", m->TailName());
    EXPECT_TRUE(NotifyWindow::PumpUntil([&] { return Shown(bars) < 6.0; }, 60000)) << Shown(bars);
    m->StopGraph();
    m->DestroyGraph();
    EXPECT_TRUE(Names(Graph()).empty());
}

}  // namespace

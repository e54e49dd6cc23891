// Recording from a live graph on the real modules: a paced generated source into the stream
// manager, its live output into a renderer and its record output through the record branch the
// instance builds; ffprobe reads the files the branch wrote.
#include <gtest/gtest.h>
#include <graph_testing.h>
#include <null_renderer.h>
#include <sim/clock.h>
#include <sim/machine.h>
#include <video_source.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "GraphManager.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "test_module.h"

namespace {

std::string HostPath(const char* windows_path) {
    char host[1024] = {};
    WpMachineMapPath(windows_path, host, sizeof host);
    return host;
}

bool Shell(const std::string& cmd, std::string* out) {
    FILE* p = popen(("(" + cmd + ") 2>&1").c_str(), "r");
    if (!p)
        return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    return pclose(p) == 0;
}

// What ffprobe reads of a recorded Matroska file: the codec, the size, at least `frames` frames.
void ExpectMatroska(const char* file, const char* codec, int width, int height, int frames) {
    std::string probe;
    ASSERT_TRUE(Shell("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames "
                      "-of default=nw=1 '" +
                          HostPath(file) + "'",
                      &probe))
        << probe;
    EXPECT_NE(std::string::npos, probe.find(std::string("codec_name=") + codec)) << probe;
    EXPECT_NE(std::string::npos, probe.find("width=" + std::to_string(width))) << probe;
    EXPECT_NE(std::string::npos, probe.find("height=" + std::to_string(height))) << probe;
    const size_t at = probe.find("nb_read_frames=");
    ASSERT_NE(std::string::npos, at) << probe;
    EXPECT_GE(atoi(probe.c_str() + at + 15), frames) << probe;
}

// The library's message log, which says why a record start failed.
std::string Messages(CTvModule& m) {
    std::string all;
    DWORD code = 0;
    char text[kCapMessageTextSize];
    while (m.GetNextMessage(&code, text)) {
        char head[16];
        snprintf(head, sizeof head, "%08lX", (unsigned long)code);
        all += std::string(head) + text + "\n";
    }
    return all;
}

// Waits, on the platform's clock, until the renderer has shown `more` further samples.
bool ShowsMore(wp::test::NullRenderer* r, unsigned long long more) {
    const unsigned long long target = r->samples + more;
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const ULONGLONG deadline = WpClockNowMs() + 20000;
    while (r->samples < target && WpClockNowMs() < deadline)
        WaitForSingleObject(never, 20);
    CloseHandle(never);
    return r->samples >= target;
}

// A paced 320 x 240 source of `frames` frames and the renderer of the live view.
struct Live {
    explicit Live(long frames) {
        wp::test::VideoFormat f;
        f.width = 320;
        f.height = 240;
        auto* s = new wp::test::VideoSource({f}, frames, true);
        s->AddRef();
        source = s;
        renderer = new wp::test::NullRenderer;
        renderer->AddRef();
    }
    ~Live() {
        source->Release();
        renderer->Release();
    }
    IBaseFilter* source;
    wp::test::NullRenderer* renderer;
};

class CLiveModule : public CTvModule {
public:
    CLiveModule() : CTvModule(m_Error) {}
    CapCaptureConfig& Config() { return m_Config; }
    CGraphManager* Graph() { return m_Graph; }
    // The card's live part: the source into "Stream Manager(V)", output 0 into a renderer.
    bool BuildLive(IBaseFilter* source, IBaseFilter* renderer) {
        CapFailNote note;
        if (!CStreamConverterCtl::Create(&m_VideoSM, &note) || !AddNamed(m_VideoSM, "Stream Manager(V)"))
            return false;
        m_VideoSM->SetAcceptMode(1);
        m_VideoSM->SetAcceptFormat(1);
        IGraphBuilder* g = m_Graph->Graph();
        if (FAILED(g->AddFilter(source, u"Video Capture")) || FAILED(g->AddFilter(renderer, u"Video Renderer")))
            return false;
        IPin* out = wp::test::PinOf(source, PINDIR_OUTPUT);
        IPin* in = wp::test::PinOf(m_VideoSM->GetFilter(), PINDIR_INPUT);
        IPin* live = wp::test::PinOf(m_VideoSM->GetFilter(), PINDIR_OUTPUT, 0);
        IPin* shown = wp::test::PinOf(renderer, PINDIR_INPUT);
        bool ok = SUCCEEDED(g->ConnectDirect(out, in, nullptr)) && SUCCEEDED(g->Connect(live, shown));
        for (IPin* p : {out, in, live, shown})
            p->Release();
        return ok;
    }
    // Card capture without audio recording `format`, the record branch kept built or not;
    // Matroska goes through "Orla Deft Muxer" and the H.264 encoder.
    bool LiveCapture(DWORD format, DWORD recordFlag, IBaseFilter* source, IBaseFilter* renderer) {
        CapCaptureConfig c = {};
        c.graphMode = CapGraphCard;
        c.analogRecordFormat = format;
        c.recordFlag = recordFlag;
        strcpy(c.recordFolder, "C:\\Rec");
        SetCaptureConfig(&c);
        Choose(410, 0);
        Choose(411, 0);
        Choose(412, kCapNoFilterSelected);
        return BuildLive(source, renderer);
    }
    void Choose(int id, DWORD selected) {
        CapFilterChoice c;
        GetFilterChoiceDefaults(id, &c);
        c.selected = selected;
        SetFilterChoice(id, &c);
    }
    DWORD m_Error[2] = {0, 0};
};

class RecordGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        for (const char* module :
             {"quartz.dll", "Calyx.dll", "Ambrel.dll", "Ferrow.dll", "DeftX264.ax", "DeftX265.ax", "DeftWriter.ax"})
            ASSERT_EQ(S_OK, wp::test::RegisterModule(module)) << module;
    }
};

TEST_F(RecordGraphTest, MatroskaBuiltOnDemandFromTheLiveGraph) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const char* file = "C:\\Rec\\live.mkv";
    Live live(300);
    IBaseFilter* source = live.source;
    wp::test::NullRenderer* renderer = live.renderer;
    {
        CLiveModule m;
        ASSERT_TRUE(m.LiveCapture(6, 0, source, renderer));
        ASSERT_EQ(1, m.RunGraph());
        ASSERT_EQ(1, m.StartWorker());
        int seq = m.RecordAsync(1, 6, file, 0, 0);
        ASSERT_GT(seq, 0);
        ASSERT_EQ(1, FinishCommand(&m, seq));
        EXPECT_EQ(1, m.GetRecordingState(nullptr));
        // The record outputs open half a second after the start; the file then grows.
        EXPECT_TRUE(ShowsMore(renderer, 45)) << "the live view runs on";
        ULONGLONG size = 0;
        seq = m.RecordAsync(0, 6, file, 0, 0);
        ASSERT_GT(seq, 0);
        ASSERT_EQ(1, FinishCommand(&m, seq));
        EXPECT_EQ(0, m.GetRecordingState(nullptr));
        EXPECT_EQ(0, m.GetRecordFileSize(&size));
        m.StopWorker();
        m.StopGraph();
        m.Graph()->RemoveAllFilters(nullptr);
    }

    ExpectMatroska(file, "h264", 320, 240, 10);
}

TEST_F(RecordGraphTest, MatroskaKeptBuiltChangesOnlyTheBranchsState) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const char* file = "C:\\Rec\\kept.mkv";
    const char* scratch = "C:\\Rec\\DumRec\\RecPlay";
    DeleteFileA(scratch);
    Live live(600);
    IBaseFilter* source = live.source;
    wp::test::NullRenderer* renderer = live.renderer;
    {
        CLiveModule m;
        ASSERT_TRUE(m.LiveCapture(6, 1, source, renderer));
        ASSERT_EQ(1, m.PrepareKeptRecordBranch());
        ASSERT_EQ(1, m.RunGraph());
        EXPECT_TRUE(ShowsMore(renderer, 10));
        ASSERT_EQ(1, m.StartWorker());
        for (int round = 0; round < 2; ++round) {
            int seq = m.RecordAsync(1, 6, file, 0, 0);
            ASSERT_EQ(1, FinishCommand(&m, seq));
            ASSERT_EQ(1, m.GetRecordingState(nullptr));
            EXPECT_TRUE(ShowsMore(renderer, 30));
            seq = m.RecordAsync(0, 6, file, 0, 0);
            ASSERT_EQ(1, FinishCommand(&m, seq));
            int state = -1;
            m.GetGraphState(&state);
            EXPECT_EQ(int(CapGraphRunning), state) << "a record start and stop leave the graph running";
            EXPECT_TRUE(ShowsMore(renderer, 5));
            if (round == 0)
                ExpectMatroska(file, "h264", 320, 240, 10);
        }
        m.StopWorker();
        EXPECT_EQ(1, m.StopGraph());
        m.Graph()->RemoveAllFilters(nullptr);
    }
    ExpectMatroska(file, "h264", 320, 240, 10);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(scratch)) << "the stop ran the branch on the scratch file";
}

// Kept built for Matroska, a start of the transport stream would write Matroska under its name:
// it is refused and nothing is written there; the branch's own format records as before.
TEST_F(RecordGraphTest, AKeptStartOfAnotherFormatIsRefused) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const char* asked = "C:\\Rec\\asked.ts";
    const char* file = "C:\\Rec\\own.mkv";
    Live live(600);
    {
        CLiveModule m;
        ASSERT_TRUE(m.LiveCapture(6, 1, live.source, live.renderer));
        ASSERT_EQ(1, m.PrepareKeptRecordBranch());
        ASSERT_EQ(1, m.RunGraph());
        ASSERT_EQ(1, m.StartWorker());
        ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(1, 3, asked, 0, 0)));
        EXPECT_EQ(0, m.GetRecordingState(nullptr)) << "the start is refused";
        DWORD code = 0;
        char text[400] = "";
        EXPECT_TRUE(m.GetNextMessage(&code, text));
        EXPECT_NE(nullptr, strstr(text, "format 3")) << text;
        EXPECT_TRUE(ShowsMore(live.renderer, 30));
        ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(1, 6, file, 0, 0)));
        EXPECT_TRUE(ShowsMore(live.renderer, 30));
        ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(0, 6, file, 0, 0)));
        m.StopWorker();
        m.StopGraph();
        m.Graph()->RemoveAllFilters(nullptr);
    }
    std::string probe;
    EXPECT_FALSE(Shell("ffprobe -v error -show_entries format=format_name '" + HostPath(asked) + "'", &probe))
        << "nothing readable under the refused name: " << probe;
    ExpectMatroska(file, "h264", 320, 240, 10);
}

TEST_F(RecordGraphTest, EncoderChangeDuringAKeptRecordingTakesEffectAtItsStop) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const char* first = "C:\\Rec\\before.mkv";
    const char* second = "C:\\Rec\\after.mkv";
    Live live(900);
    IBaseFilter* source = live.source;
    wp::test::NullRenderer* renderer = live.renderer;
    {
        CLiveModule m;
        ASSERT_TRUE(m.LiveCapture(6, 1, source, renderer));
        ASSERT_EQ(1, m.PrepareKeptRecordBranch());
        ASSERT_EQ(1, m.RunGraph());
        ASSERT_EQ(1, m.StartWorker());
        ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(1, 6, first, 0, 0)));
        EXPECT_TRUE(ShowsMore(renderer, 15));
        CapFilterChoice h265;
        m.GetFilterChoiceDefaults(411, &h265);
        h265.selected = 1;
        ASSERT_EQ(1, FinishCommand(&m, m.SetFilterChoiceAsync(411, &h265)));
        EXPECT_TRUE(ShowsMore(renderer, 30));
        ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(0, 6, first, 0, 0)));
        ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(1, 6, second, 0, 0)));
        EXPECT_TRUE(ShowsMore(renderer, 20));
        ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(0, 6, second, 0, 0)));
        m.StopWorker();
        m.StopGraph();
        m.Graph()->RemoveAllFilters(nullptr);
    }
    // The first recording holds the frames from its start to its stop, in the encoder it began
    // with; the next one is made by the new encoder.
    ExpectMatroska(first, "h264", 320, 240, 35);
    // The muxer stores H.265 under its VFW code, which mkvinfo names.
    std::string info;
    ASSERT_TRUE(Shell("mkvinfo '" + HostPath(second) + "'", &info)) << info;
    EXPECT_NE(std::string::npos, info.find("\"HEVC\"")) << info;
}

TEST_F(RecordGraphTest, AviWithoutAnEncoderThroughTheWriter) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const char* file = "C:\\Rec\\live.avi";
    Live live(300);
    {
        CLiveModule m;
        ASSERT_TRUE(m.LiveCapture(0, 0, live.source, live.renderer));
        m.Choose(100, 0);  // the AVI multiplexer
        m.Choose(101, kCapNoFilterSelected);
        m.Choose(102, kCapNoFilterSelected);
        ASSERT_EQ(1, m.RunGraph());
        ASSERT_EQ(1, m.StartWorker());
        ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(1, 0, file, 0, 0))) << Messages(m);
        ASSERT_EQ(1, m.GetRecordingState(nullptr)) << Messages(m);
        EXPECT_TRUE(ShowsMore(live.renderer, 45));
        ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(0, 0, file, 0, 0)));
        m.StopWorker();
        m.StopGraph();
        m.Graph()->RemoveAllFilters(nullptr);
    }
    std::string probe;
    ASSERT_TRUE(
        Shell("ffprobe -v error -count_packets -show_entries stream=codec_tag_string,width,height,nb_read_packets "
              "-of default=nw=1 '" +
                  HostPath(file) + "'",
              &probe))
        << probe;
    EXPECT_NE(std::string::npos, probe.find("codec_tag_string=YUY2")) << probe;
    EXPECT_NE(std::string::npos, probe.find("width=320")) << probe;
    const size_t at = probe.find("nb_read_packets=");
    ASSERT_NE(std::string::npos, at) << probe;
    EXPECT_GE(atoi(probe.c_str() + at + 16), 10) << probe;
}

// A stop right behind the start: the recording holds no picture (built on demand, the record
// output opens half a second after the start; kept built, a tenth of a second) or hardly any,
// and its file still opens in ffprobe as the track it was made for.
TEST_F(RecordGraphTest, MatroskaStoppedRightAfterItsStartReadsInFfprobe) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    for (DWORD kept : {0u, 1u}) {
        SCOPED_TRACE(kept ? "kept built" : "built on demand");
        const char* file = kept ? "C:\\Rec\\kept_at_once.mkv" : "C:\\Rec\\live_at_once.mkv";
        Live live(600);
        {
            CLiveModule m;
            ASSERT_TRUE(m.LiveCapture(6, kept, live.source, live.renderer));
            if (kept)
                ASSERT_EQ(1, m.PrepareKeptRecordBranch());
            ASSERT_EQ(1, m.RunGraph());
            ASSERT_EQ(1, m.StartWorker());
            ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(1, 6, file, 0, 0)));
            ASSERT_EQ(1, FinishCommand(&m, m.RecordAsync(0, 6, file, 0, 0)));
            m.StopWorker();
            m.StopGraph();
            m.Graph()->RemoveAllFilters(nullptr);
        }
        std::string probe;
        EXPECT_TRUE(Shell("ffprobe -v error -show_entries stream=codec_name,width,height -of default=nw=1 '" +
                              HostPath(file) + "'",
                          &probe))
            << probe;
        EXPECT_EQ("codec_name=h264\nwidth=320\nheight=240\n", probe);
    }
}

}  // namespace

// The mode dispatch of graph building, the teardown, and the removal of filter groups, on a real
// quartz graph whose members are kit filters placed in the instance's wrapper slots.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "DeviceFilters.h"
#include "FilterLookup.h"
#include "GraphManager.h"
#include "PinFormats.h"
#include "Renderers.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "TvRecipes.h"
#include "fake_filters.h"
#include "notify_window.h"

namespace {

using Notes = std::vector<std::pair<DWORD, LPARAM>>;

class CBuildModule : public CTvModule {
public:
    CBuildModule() : CTvModule(m_Error) {}
    CGraphManager* Graph() { return m_Graph; }
    CapCaptureConfig& Config() { return m_Config; }
    DWORD AudioValue() const { return m_AudioKindValue; }

    // Every slot the removal groups name holds a kit filter added to the graph under `name`.
    template <class W>
    void Place(W** slot, const char* name) {
        *slot = new W(kit::NewFilter("io"));
        AddNamed(*slot, name);
    }
    void PlaceAll() {
        Place(&m_Splitter, "splitter");
        Place(&m_FileSource, "file source");
        Place(&m_Capture, "capture");
        Place(&m_Writer, "writer");
        Place(&m_Record[0][0], "record muxer");
        Place(&m_ColorConverter, "colour converter");
        Place(&m_Nv12Converter, "nv12");
        Place(&m_TimeFilter, "time filter");
        Place(&m_AudioSM, "audio sm");
        Place(&m_StreamSource, "stream source");
        Place(&m_Spdif, "spdif");
        Place(&m_VideoSM, "video sm");
        Place(&m_LavSplitter, "lav");
        Place(&m_AudioSpeed, "audio speed");
        Place(&m_VolumeFilter, "volume");
        Place(&m_Decoders[3][0], "ac3 decoder");
        Place(&m_AnyAudioDecoder, "any audio");
        Place(&m_SubtitleFilter, "subtitle");
        Place(&m_Decoders[1][0], "h264 decoder");
        Place(&m_AnyVideoDecoder, "any video");
        Place(&m_Psi, "psi");
        Place(&m_Vmr7, "video renderer");
        Place(&m_DSound, "audio renderer");
        SetVideoTail(m_AnyVideoDecoder, 0, "tail");
        SetAudioTail(m_AnyAudioDecoder, 0, "tail");
        SetAudioKind(CapAudioAc3, 7);
    }
    bool VideoTail() const { return m_VideoTail != nullptr; }
    bool AudioTail() const { return m_AudioTail != nullptr; }
    DWORD m_Error[2] = {0, 0};
};

std::set<std::string> FilterNames(CGraphManager* graph) {
    std::set<std::string> names;
    IEnumFilters* walk = nullptr;
    IBaseFilter* f = nullptr;
    while (graph->NextFilter(&walk, &f) && f) {
        char name[128];
        GetFilterName(f, name);
        names.insert(name);
        f->Release();
    }
    graph->NextFilter(&walk, nullptr);
    return names;
}

const std::set<std::string> kAll = {
    "splitter",     "file source", "capture",  "writer",         "record muxer",  "colour converter",
    "nv12",         "time filter", "audio sm", "stream source",  "spdif",         "video sm",
    "lav",          "audio speed", "volume",   "ac3 decoder",    "any audio",     "subtitle",
    "h264 decoder", "any video",   "psi",      "video renderer", "audio renderer"};

std::set<std::string> Without(std::set<std::string> names, std::initializer_list<const char*> gone) {
    for (const char* g : gone)
        names.erase(g);
    return names;
}

class BuildTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    }
    void SetUp() override {
        m = new CBuildModule;
        NotifyWindow::api = m;
        m->SetNotifyWindow(notify.hwnd, kNotifyMsg, kNotifyMsg + 1);
    }
    void TearDown() override {
        NotifyWindow::api = nullptr;
        delete m;
    }
    std::vector<std::pair<DWORD, LPARAM>> Posted() {
        NotifyWindow::Pump();
        std::vector<std::pair<DWORD, LPARAM>> out;
        for (const auto& n : NotifyWindow::notes)
            out.push_back({n.code, n.value});
        NotifyWindow::notes.clear();
        return out;
    }
    NotifyWindow notify;
    CBuildModule* m = nullptr;
};

TEST_F(BuildTest, ModesOutsideTheRecipesPostOnlyBeginDoneAndResult) {
    for (DWORD mode : {0u, 6u, 7u, 9u, 0xFFFFFFFFu}) {
        m->Config().graphMode = mode;
        EXPECT_EQ(0, m->BuildGraph(0)) << mode;
        EXPECT_EQ((Notes{{CapNotifyProgress, CapProgressBuildBegin},
                         {CapNotifyProgress, CapProgressBuildDone},
                         {CapNotifyResult, 0}}),
                  Posted())
            << mode;
        EXPECT_TRUE(FilterNames(m->Graph()).empty()) << mode;
        EXPECT_EQ(0, m->GetMessageCount()) << mode;
        // Every build, also a failed one, leaves the input-format monitor settling on the graph.
        EXPECT_EQ(1u, m->MonitorPhase()) << mode;
    }
}

TEST_F(BuildTest, TeardownOfAnEmptyGraphPostsBeginAndDoneOnly) {
    m->DestroyGraph();
    EXPECT_EQ((Notes{{CapNotifyProgress, CapProgressTeardownBegin}, {CapNotifyProgress, CapProgressTeardownDone}}),
              Posted());
    EXPECT_EQ(0, m->GetMessageCount());
}

TEST_F(BuildTest, HostedCardClearsTheRecordFlagOfTheInstancesCopy) {
    CapCaptureConfig c;
    memset(&c, 0, sizeof(c));
    c.graphMode = CapGraphHostedCard;
    c.recordFlag = 1;
    m->SetCaptureConfig(&c);
    m->BuildGraph(0);
    CapCaptureConfig back;
    m->GetCaptureConfig(&back);
    EXPECT_EQ(0u, back.recordFlag);
    EXPECT_EQ(1u, c.recordFlag);  // the caller's record stays as it was
}

TEST_F(BuildTest, RemovalMasksTakeTheirGroupsOut) {
    struct Case {
        DWORD mask;
        std::set<std::string> left;
        bool videoTail, audioTail;
    } cases[] = {
        {0xFFFF, {}, false, false},
        // Everything below the splitter: only the splitter stays.
        {0x0F07, {"splitter"}, false, false},
        {0x0303,
         Without(kAll, {"audio speed", "volume", "time filter", "audio sm", "ac3 decoder", "any audio", "subtitle",
                        "h264 decoder", "any video", "psi", "video renderer", "audio renderer"}),
         false, false},
        {0x0101, Without(kAll, {"video renderer"}), true, true},
        // The audio speed filter sits in front of the audio renderer and goes with it.
        {0x0102, Without(kAll, {"audio renderer", "audio speed"}), true, true},
        {0x0100, kAll, true, true},
        {0x0204, Without(kAll, {"subtitle"}), false, true},
        {0x0201, Without(kAll, {"subtitle", "h264 decoder", "any video", "psi"}), false, true},
        {0x0202, Without(kAll, {"audio speed", "volume", "time filter", "audio sm", "ac3 decoder", "any audio"}), true,
         false},
        {0x0800, Without(kAll, {"stream source"}), true, true},
        {0x0803, Without(kAll, {"stream source", "spdif", "video sm"}), true, true},
        {0x0400, Without(kAll, {"lav"}), true, true},
        {0x4000, Without(kAll, {"writer", "record muxer", "colour converter", "nv12"}), true, true},
        {0x8000, Without(kAll, {"splitter", "file source", "capture"}), true, true},
        {0x2000, kAll, true, true},
    };
    const LONG alive = kit::Alive();
    for (const Case& k : cases) {
        CBuildModule* mod = new CBuildModule;
        mod->PlaceAll();
        ASSERT_EQ(kAll, FilterNames(mod->Graph()));
        mod->RemoveFilters(k.mask);
        std::set<std::string> left = FilterNames(mod->Graph());
        // The splitter put back alone is named as the recipes name it.
        if (k.mask == 0x0F07) {
            ASSERT_EQ(std::set<std::string>{"Orla Deft Splitter"}, left);
            left = {"splitter"};
        }
        EXPECT_EQ(k.left, left) << std::hex << k.mask;
        EXPECT_EQ(k.videoTail, mod->VideoTail()) << std::hex << k.mask;
        EXPECT_EQ(k.audioTail, mod->AudioTail()) << std::hex << k.mask;
        // Only the stream group's audio side takes the digital-audio source, and with it the type.
        bool spdifGone = (k.mask & 0x0800) && (k.mask & 0x0002);
        EXPECT_EQ(spdifGone ? DWORD(CapAudioPcm) : DWORD(CapAudioAc3), mod->AudioKind()) << std::hex << k.mask;
        EXPECT_EQ(spdifGone ? 2u : 7u, mod->AudioValue()) << std::hex << k.mask;
        delete mod;
    }
    EXPECT_EQ(alive, kit::Alive());
}

TEST_F(BuildTest, TeardownAfterABuildLeavesAnEmptyGraph) {
    m->PlaceAll();
    // A filter no wrapper holds, as the graph's own rendering leaves them.
    IBaseFilter* stray = kit::NewFilter("io");
    m->Graph()->Graph()->AddFilter(stray, u"stray");
    stray->Release();
    m->DestroyGraph();
    EXPECT_TRUE(FilterNames(m->Graph()).empty());
    EXPECT_EQ((Notes{{CapNotifyProgress, CapProgressTeardownBegin}, {CapNotifyProgress, CapProgressTeardownDone}}),
              Posted());
}

}  // namespace

namespace {

using wp::test::DrivePath;

void WriteHostFile(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(DrivePath(""));
    FILE* f = fopen(DrivePath(name).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

class FileRecipeTest : public BuildTest {
protected:
    static void SetUpTestSuite() {
        BuildTest::SetUpTestSuite();
        ASSERT_EQ(S_OK, wp::test::RegisterModule("Plexon.dll"));
    }
    std::vector<std::string> Log() {
        std::vector<std::string> texts;
        DWORD code = 0;
        char text[1024];
        while (m->GetNextMessage(&code, text))
            texts.push_back(text);
        return texts;
    }
};

TEST_F(FileRecipeTest, AFileNothingOpensIsReportedAndTornDown) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage.mkv", std::string(4096, '\x5A')},
        {"truncated.mkv", std::string("\x1A\x45\xDF\xA3\x9F\x42\x86\x81", 8)},  // an EBML head cut short
        {"empty.avi", std::string()},
    };
    for (const Case& k : cases) {
        WriteHostFile(k.name, k.bytes);
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = 0;
        snprintf(m->Config().filePath, sizeof(m->Config().filePath), "C:\\%s", k.name);
        NotifyWindow::notes.clear();
        m->BuildGraph(0);
        std::vector<std::string> log = Log();
        EXPECT_NE(log.end(), std::find(log.begin(), log.end(),
                                       " Graph RenderFile() : The codec for playing this file is not installed !"))
            << k.name;
        NotifyWindow::Pump();
        EXPECT_EQ("", NotifyWindow::BuildFrameFault()) << k.name;
        NotifyWindow::notes.clear();
        CapTrackInfo tracks;
        memset(&tracks, 0x5A, sizeof(tracks));
        EXPECT_EQ(1, m->GetTrackInfo(&tracks));
        EXPECT_EQ(0u, tracks.videoCount + tracks.audioCount + tracks.subtitleCount) << k.name;
        m->DestroyGraph();
        EXPECT_TRUE(FilterNames(m->Graph()).empty()) << k.name;
    }
}

// Each file kind's recipe on a file that is not there: the build ends with the first filter that
// could not load it, logged by its entry, and is framed by its begin, done and result notes.
TEST_F(FileRecipeTest, EachFileKindOnAnAbsentFileEndsWithItsEntryInsideTheBuildsFrame) {
    struct Case {
        DWORD kind;
        std::vector<std::pair<DWORD, std::string>> log;
    } cases[] = {
        // The general recipes in turn: the LAV recipe lacks its splitter on this machine, the
        // graph's own rendering finds no file, and the tails have no renderers chosen.
        {0,
         {{0x20001400, " [ LAV Splitter ]"},
          {0x2001500, " [  ]"},
          {0x2001600, " [  ]"},
          {0x10000, " Graph RenderFile() : The codec for playing this file is not installed !"}}},
        // The reader's load fails: the build ends without an entry.
        {1, {}},
        {2, {{0x8001800, " [ TsStreamSourcer ]"}}},
        {3, {{0x8001800, " [ TsStreamSourcer ]"}}},
        {4, {}},
    };
    for (const Case& k : cases) {
        m->Config().graphMode = CapGraphPlayback;
        m->Config().fileKind = k.kind;
        strcpy(m->Config().filePath, "C:\\nowhere\\absent.ts");
        NotifyWindow::notes.clear();
        EXPECT_EQ(0, m->BuildGraph(0)) << k.kind;
        std::vector<std::pair<DWORD, std::string>> log;
        DWORD code = 0;
        char text[1024];
        while (m->GetNextMessage(&code, text))
            log.push_back({code, text});
        EXPECT_EQ(k.log, log) << k.kind;
        NotifyWindow::Pump();
        EXPECT_EQ("", NotifyWindow::BuildFrameFault()) << k.kind;
        m->DestroyGraph();
        EXPECT_TRUE(FilterNames(m->Graph()).empty()) << k.kind;
    }
}

TEST_F(FileRecipeTest, CompanionSubtitleFilesByExtension) {
    WriteHostFile("movie.mkv", "x");
    EXPECT_EQ(0, CTvModule::HasSamiFile("C:\\movie.mkv"));
    WriteHostFile("movie.sami", "<SAMI></SAMI>");
    EXPECT_EQ(1, CTvModule::HasSamiFile("C:\\movie.mkv"));
    WriteHostFile("clip.smi", "<SAMI></SAMI>");
    EXPECT_EQ(1, CTvModule::HasSamiFile("C:\\clip.mkv"));
    EXPECT_EQ(1, CTvModule::HasSamiFile("C:\\clip"));
    EXPECT_EQ(0, CTvModule::HasSamiFile("C:\\dir.v2\\clip"));
    EXPECT_EQ(0, CTvModule::HasSamiFile(""));
    EXPECT_EQ(0, CTvModule::HasSamiFile(nullptr));
    EXPECT_EQ(0, CTvModule::HasSamiFile(std::string(400, 'a').c_str()));
}

}  // namespace

// The digital-TV record branches on a real quartz graph with kit filters: the pass-throughs'
// record outputs into the MPEG-2 program-stream multiplexer and the writer, or into the suite's
// multiplexer, the one message-log entry of a failed link, and the handlers that build, start and
// stop them kept built or on demand.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <string>
#include <utility>
#include <vector>

#include "DeviceFilters.h"
#include "FilterLookup.h"
#include "GraphManager.h"
#include "ProductInterfaces.h"
#include "RecordFilters.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "standin_filters.h"

namespace {

// Overrides one method of the settings interface that these tests give no behaviour: MUX_SLOT(3)
// becomes Reserved3, which answers E_NOTIMPL. The class can only be created once every pure
// virtual has an override, and since these do not go through Keep, a call to one leaves no entry
// in `calls`.
#define MUX_SLOT(n) \
    STDMETHODIMP Reserved##n() override { return E_NOTIMPL; }

// The program-stream multiplexer's settings interface, every value kept by its slot.
class Mpeg2MuxerStandIn : public kit::KitFilter, public IMpeg2MuxerSettings {
public:
    // The layout string has one letter per pin: two inputs, for video and audio, and one output
    // for the writer.
    Mpeg2MuxerStandIn() : KitFilter("iio") {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IMpeg2MuxerSettings)
            return GetInterface(static_cast<IMpeg2MuxerSettings*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP SetStreamKind(DWORD v) override { return Keep(8, v); }
    STDMETHODIMP SetMuxRate(DWORD v) override { return Keep(9, v); }
    // With refuseRate set it is this call, slot 10, that fails, and it is not recorded. In the
    // expected order, slots 9 and 15 come before it and slot 8 after it.
    STDMETHODIMP SetPreload(DWORD v) override { return refuseRate ? E_FAIL : Keep(10, v); }
    STDMETHODIMP SetEndCode(DWORD v) override { return Keep(15, v); }
    MUX_SLOT(3)
    MUX_SLOT(4)
    MUX_SLOT(5)
    MUX_SLOT(6)
    MUX_SLOT(7)
    MUX_SLOT(11)
    MUX_SLOT(12)
    MUX_SLOT(13)
    MUX_SLOT(14)
    HRESULT Keep(int slot, DWORD v) {
        // Appends in call order, so a test can check the sequence of the settings as well as their
        // values.
        calls.push_back({slot, v});
        return S_OK;
    }
    std::vector<std::pair<int, DWORD>> calls;
    bool refuseRate = false;
};

// The suite's multiplexer: inputs for video and audio and the file name it writes.
class SuiteMuxerStandIn : public kit::KitFilter, public IFileSinkFilter {
public:
    // A shorter layout makes a link fail on purpose: "i" has no pin left for the second stream, ""
    // none at all.
    explicit SuiteMuxerStandIn(const char* layout = "ii") : KitFilter(layout) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), out);
        return KitFilter::NonDelegatingQueryInterface(iid, out);
    }
    STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
        // A later name replaces the earlier one instead of being appended to it.
        file.clear();
        // Narrows each character to one byte, which is enough for the plain ASCII paths used here.
        // The name must not be null.
        for (const WCHAR* p = name; *p; ++p)
            file += char(*p);
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    std::string file;
};

class CDigitalModule : public CTvModule {
public:
    // The base class gets the address of m_Error before that member is initialised: bases are
    // constructed first, so the zeros are written after the CTvModule constructor returns.
    CDigitalModule() : CTvModule(m_Error) {
        CapCaptureConfig c = {};
        c.graphMode = CapGraphDigitalTv;
        strcpy(c.recordFolder, "C:\\Rec");
        SetCaptureConfig(&c);
    }
    // HoldSource does not add its wrapper to the graph by name as the other Hold methods do, so it
    // is dropped here. This body runs before the base destructor, while m_Graph can still be used.
    ~CDigitalModule() override { DropWrapper(m_Graph, &m_StreamSource); }
    CapCaptureConfig& Config() { return m_Config; }
    kit::StreamManagerStandIn* HoldPass(int which) {
        kit::StreamManagerStandIn* s = nullptr;
        m_TsPass[which] = new CStreamConverterCtl(kit::NewStandIn(&s));
        AddNamed(m_TsPass[which], which ? "PassThrough[A]" : "PassThrough[V]");
        return s;
    }
    Mpeg2MuxerStandIn* HoldMpeg2Muxer() {
        Mpeg2MuxerStandIn* s = nullptr;
        m_Mpeg2Muxer = new CMpeg2MuxerCtl(kit::NewStandIn(&s));
        AddNamed(m_Mpeg2Muxer, "MPEG2 Muxer");
        return s;
    }
    // A kit filter in the multiplexer's place that has no settings interface.
    void HoldPlainMpeg2Muxer() {
        m_Mpeg2Muxer = new CMpeg2MuxerCtl(kit::NewFilter("iio"));
        AddNamed(m_Mpeg2Muxer, "MPEG2 Muxer");
    }
    SuiteMuxerStandIn* HoldSuiteMuxer(const char* layout = "ii") {
        // Created directly because the layout has to reach the constructor, and NewStandIn as used
        // here is given only the pointer to fill.
        auto* s = new SuiteMuxerStandIn(layout);
        m_SuiteMuxer = new CNamedFilter(s->Filter());
        AddNamed(m_SuiteMuxer, "Orla Deft Muxer");
        return s;
    }
    kit::WriterStandIn* HoldWriter() {
        kit::WriterStandIn* w = nullptr;
        m_Writer = new CNamedFilter(kit::NewStandIn(&w));
        AddNamed(m_Writer, "Orla Deft Writer");
        return w;
    }
    void HoldWriterWithoutInput() {
        // A filter with just an output: the multiplexer finds no input to link to, which brings
        // about the failed last link.
        m_Writer = new CNamedFilter(kit::NewFilter("o"));
        AddNamed(m_Writer, "Orla Deft Writer");
    }
    kit::TsSourceStandIn* HoldSource() {
        kit::TsSourceStandIn* s = nullptr;
        m_StreamSource = new CStreamSourceCtl(kit::NewStandIn(&s));
        return s;
    }
    bool Linked(const CDsFilter* f, PIN_DIRECTION d, int pin) { return m_Graph->IsPinConnected(f, d, pin) != 0; }
    IGraphBuilder* Graph() { return m_Graph->Graph(); }
    bool Watchdog() const { return HasTask(TaskWriterWatchdog); }
    bool OpenTask() const { return HasTask(TaskOpenRecordOutputs); }
    bool DiskGuard() const { return HasTask(TaskDiskGuard); }
    // The id alone is not enough: an entry counts only while it is active.
    bool HasTask(DWORD id) const {
        for (const TimedTask& t : m_Tasks)
            if (t.active && t.id == id)
                return true;
        return false;
    }
    // Reads the log until it is empty, so a second call returns just what was logged in between.
    // Tests that look at the messages more than once must keep the result.
    std::vector<std::pair<DWORD, std::string>> Messages() {
        std::vector<std::pair<DWORD, std::string>> all;
        DWORD code = 0;
        char text[400] = "";
        while (GetNextMessage(&code, text))
            all.push_back({code, text});
        return all;
    }
    using CTvModule::m_Mpeg2Muxer;
    using CTvModule::m_SuiteMuxer;
    using CTvModule::m_TsPass;
    using CTvModule::m_VideoType;
    using CTvModule::m_Writer;
    DWORD m_Error[2] = {0, 0};
};

class RecordDigitalTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        // A failed assertion returns from this function at once, so the folder is not created
        // either.
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
        // The result is ignored, since the folder may be there from an earlier run.
        CreateDirectoryA("C:\\Rec", nullptr);
    }
};

TEST_F(RecordDigitalTest, ProgramStreamBranchLinksSettingsAndMessages) {
    struct Case {
        const char* what;
        bool video, audio, settings, refuseRate, writerTakes;
        int result;
        DWORD code;
        const char* text;
    } cases[] = {
        {"both pass-throughs into the multiplexer, it into the writer", true, true, true, false, true, 1, 0, nullptr},
        {"no video pass-through", false, true, true, false, true, 0, 0x802000,
         "  [ PassThrough(V) ]  --->  [ MPEG2 Muxer ]"},
        {"no audio pass-through", true, false, true, false, true, 0, 0x802000,
         "  [ PassThrough(A) ]  --->  [ MPEG2 Muxer ]"},
        {"a multiplexer without its settings does not reach the writer", true, true, false, false, true, 0, 0, nullptr},
        {"a refused mux rate ends the block", true, true, true, true, true, 0, 0, nullptr},
        {"a writer that takes nothing", true, true, true, false, false, 0, 0x40002000,
         "  [ MPEG2 Muxer ]  --->  [ FileWriter ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDigitalModule m;
        // An absent pass-through stays null, and the loop over the stream options below skips it.
        kit::StreamManagerStandIn* pass[2] = {c.video ? m.HoldPass(0) : nullptr, c.audio ? m.HoldPass(1) : nullptr};
        Mpeg2MuxerStandIn* muxer = nullptr;
        if (c.settings) {
            muxer = m.HoldMpeg2Muxer();
            // Has to be set before the branch is connected, because the settings are made during
            // that call.
            muxer->refuseRate = c.refuseRate;
        } else {
            m.HoldPlainMpeg2Muxer();
        }
        if (c.writerTakes)
            m.HoldWriter();
        else
            m.HoldWriterWithoutInput();
        EXPECT_EQ(c.result, m.ConnectMpeg2MuxRecordBranch());
        const auto messages = m.Messages();
        if (c.text) {
            // An assertion rather than an expectation, because the next lines read messages[0].
            ASSERT_EQ(1u, messages.size());
            EXPECT_EQ(c.code, messages[0].first);
            EXPECT_EQ(c.text, messages[0].second);
        } else {
            // The streamed text is evaluated only when the check fails, that is when there is a
            // message, so messages[0] is not read from an empty vector.
            EXPECT_TRUE(messages.empty()) << messages[0].second;
        }
        // A linked pass-through's record output stays blocked until the record start opens it.
        for (int i = 0; i < 2; ++i)
            if (pass[i] && m.Linked(m.m_TsPass[i], PINDIR_OUTPUT, 1)) {
                // Bit 0x200 in the options of stream 1 marks the record output as blocked. A
                // failed case may have linked just one of the two, so each is checked on its own.
                EXPECT_EQ(0x200, pass[i]->streamOptions[1] & 0x200) << i;
            }
        if (c.result) {
            EXPECT_TRUE(m.Linked(m.m_Mpeg2Muxer, PINDIR_INPUT, 0));
            EXPECT_TRUE(m.Linked(m.m_Mpeg2Muxer, PINDIR_INPUT, 1));
            EXPECT_TRUE(m.Linked(m.m_Writer, PINDIR_INPUT, 0));
            // The mux rate and end code with the video, the preload before the writer's link, the
            // mode after it.
            const std::vector<std::pair<int, DWORD>> expected = {{9, 0x1300000}, {15, 1}, {10, 384000}, {8, 2}};
            // Comparing whole vectors also fails on a repeated or an additional setting.
            EXPECT_EQ(expected, muxer->calls);
        } else {
            EXPECT_FALSE(m.Linked(m.m_Writer, PINDIR_INPUT, 0));
        }
    }
    // No filter is held here. The answer is 0 as for a failed link, but nothing is logged, because
    // no link was tried.
    CDigitalModule none;
    EXPECT_EQ(0, none.ConnectMpeg2MuxRecordBranch()) << "nothing to connect without the multiplexer and the writer";
    EXPECT_TRUE(none.Messages().empty());
}

TEST_F(RecordDigitalTest, SuiteMuxerTakesThePassThroughsThatExist) {
    struct Case {
        const char* what;
        bool video, audio;
        const char* muxerLayout;
        int result;
        const char* text;
    } cases[] = {
        {"video and audio", true, true, "ii", 1, nullptr},
        {"video only", true, false, "ii", 1, nullptr},
        {"audio only", false, true, "ii", 1, nullptr},
        {"a multiplexer with one input refuses the audio", true, true, "i", 0,
         "  [ PassThrough(A) ]  --->  [ Deft Muxer ]"},
        {"a multiplexer without inputs refuses the video", true, true, "", 0,
         "  [ PassThrough(V) ]  --->  [ Deft Muxer ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDigitalModule m;
        if (c.video)
            m.HoldPass(0);
        if (c.audio)
            m.HoldPass(1);
        m.HoldSuiteMuxer(c.muxerLayout);
        EXPECT_EQ(c.result, m.ConnectDeftMuxer());
        const auto messages = m.Messages();
        if (c.text) {
            // One entry even when neither stream can be linked: with layout "" the video fails
            // first and the audio is not reported. With "i" the video takes the only input, so the
            // entry names the audio.
            ASSERT_EQ(1u, messages.size());
            EXPECT_EQ(0x802000u, messages[0].first);
            EXPECT_EQ(c.text, messages[0].second);
        } else {
            EXPECT_TRUE(messages.empty());
            // The left operand keeps Linked from being asked about a pass-through that was never
            // held; such a case compares false with false.
            EXPECT_EQ(c.video, c.video && m.Linked(m.m_TsPass[0], PINDIR_OUTPUT, 1));
            EXPECT_EQ(c.audio, c.audio && m.Linked(m.m_TsPass[1], PINDIR_OUTPUT, 1));
        }
    }
}

TEST_F(RecordDigitalTest, RemoveRecordMuxersTakesAllThreeOut) {
    CDigitalModule m;
    m.HoldMpeg2Muxer();
    m.HoldSuiteMuxer();
    m.HoldWriter();
    m.RemoveRecordMuxers();
    EXPECT_EQ(nullptr, m.m_Writer);
    EXPECT_EQ(nullptr, m.m_Mpeg2Muxer);
    EXPECT_EQ(nullptr, m.m_SuiteMuxer);
    // The three filters were all that was added by name, so an empty graph shows that they left it
    // and that the module did not merely clear its pointers.
    EXPECT_TRUE(wp::test::GraphNames(m.Graph()).empty());
}

// The kept branch by digital record format and the broadcast's video type: an H.264 broadcast
// goes to the suite's muxer even when the program stream is asked for.
TEST_F(RecordDigitalTest, KeptBranchByFormatAndVideoType) {
    struct Case {
        DWORD format, videoType;
        bool programStream, suite;
    } cases[] = {{2, 2, true, false}, {2, 27, false, true}, {6, 2, false, true}, {3, 2, false, false}};
    // Format 2 with video type 2 takes the program stream, and with 27 the suite's multiplexer;
    // format 6 takes the suite's; format 3 links neither, and preparing still answers 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.videoType);
        CDigitalModule m;
        m.Config().recordFlag = 1;
        m.Config().digitalRecordFormat = c.format;
        m.m_VideoType = c.videoType;
        m.HoldPass(0);
        m.HoldPass(1);
        m.HoldMpeg2Muxer();
        // The writer belongs to the program stream; the suite's muxer writes its file itself.
        kit::WriterStandIn* w = c.format == 2 && c.videoType != 27 ? m.HoldWriter() : nullptr;
        // Both multiplexers are present in every case, so the links show which one the module
        // chose.
        SuiteMuxerStandIn* suite = m.HoldSuiteMuxer();
        ASSERT_EQ(1, m.PrepareKeptRecordBranch());
        EXPECT_EQ(c.programStream, m.Linked(m.m_Mpeg2Muxer, PINDIR_INPUT, 0));
        EXPECT_EQ(c.suite, m.Linked(m.m_SuiteMuxer, PINDIR_INPUT, 0));
        // Without a writer both sides are empty, so the check says something only for the
        // program-stream case.
        EXPECT_EQ(w ? "C:\\Rec\\DumRec\\RecPlay" : "", w ? w->name : "");
        EXPECT_EQ(c.suite ? "C:\\Rec\\DumRec\\RecPlay" : "", suite->file);
    }
}

TEST_F(RecordDigitalTest, KeptProgramStreamRecordingRunsTheWatchdogAndBacksToTheScratchFile) {
    CDigitalModule m;
    m.Config().recordFlag = 1;
    m.Config().digitalRecordFormat = 2;
    kit::StreamManagerStandIn* pass[2] = {m.HoldPass(0), m.HoldPass(1)};
    m.HoldMpeg2Muxer();
    kit::WriterStandIn* w = m.HoldWriter();
    ASSERT_EQ(1, m.PrepareKeptRecordBranch());
    ASSERT_EQ(1, m.Record(1, 2, "C:\\Rec\\news.mpg", 0, 700));
    EXPECT_EQ("C:\\Rec\\news.mpg", w->name);
    // The last argument of Record is a size in units of 2^20 bytes: 700 becomes 734,003,200.
    EXPECT_EQ(700ull << 20, w->split) << "the writer cuts the parts";
    EXPECT_TRUE(m.Watchdog());
    for (auto* p : pass)
        EXPECT_EQ(0, p->streamOptions[1] & 0x200) << "the record outputs deliver";
    EXPECT_EQ(1, m.GetRecordingState(nullptr));
    // The stop renames the writer's file back to the scratch name and blocks the outputs again,
    // which leaves the branch as PrepareKeptRecordBranch had set it up.
    ASSERT_EQ(1, m.Record(0, 2, "C:\\Rec\\news.mpg", 0, 0));
    EXPECT_FALSE(m.Watchdog());
    EXPECT_EQ("C:\\Rec\\DumRec\\RecPlay", w->name);
    for (auto* p : pass)
        EXPECT_EQ(0x200, p->streamOptions[1] & 0x200);
    EXPECT_NE(nullptr, m.m_Mpeg2Muxer) << "the kept branch stays";
}

TEST_F(RecordDigitalTest, OnDemandRecordingsBuildAndRemoveTheirBranch) {
    struct Case {
        int format;
        bool watchdog, sourceCommands;
    } cases[] = {{2, true, true}, {6, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        CDigitalModule m;
        m.HoldPass(0);
        m.HoldPass(1);
        kit::TsSourceStandIn* source = m.HoldSource();
        kit::WriterStandIn* w = nullptr;
        SuiteMuxerStandIn* suite = nullptr;
        if (c.format == 2) {
            m.HoldMpeg2Muxer();
            w = m.HoldWriter();
        } else {
            suite = m.HoldSuiteMuxer();
        }
        const char* file = c.format == 2 ? "C:\\Rec\\demand.mpg" : "C:\\Rec\\demand.mkv";
        ASSERT_EQ(1, m.Record(1, c.format, file, 0, 0));
        // Just one of the two pointers is set in each case, so the null one is not dereferenced.
        EXPECT_EQ(file, w ? w->name : suite->file);
        // Unlike the kept branch, whose outputs deliver as soon as Record returns, a branch built
        // on demand leaves the opening to a timed task.
        EXPECT_TRUE(m.OpenTask()) << "the outputs open half a second later";
        EXPECT_EQ(c.watchdog, m.Watchdog());
        std::vector<std::pair<int, std::vector<DWORD>>> twos;
        // Picks out the commands with code 2 and ignores whatever else the source was sent. They
        // are gathered before the stop, so both expected ones, argument 0 and then 1, belong to
        // the start.
        for (const auto& cmd : source->commands)
            if (cmd.first == 2)
                twos.push_back(cmd);
        const std::vector<std::pair<int, std::vector<DWORD>>> expected =
            c.sourceCommands ? std::vector<std::pair<int, std::vector<DWORD>>>{{2, {0}}, {2, {1}}}
                             : std::vector<std::pair<int, std::vector<DWORD>>>{};
        EXPECT_EQ(expected, twos);
        ASSERT_EQ(1, m.Record(0, c.format, file, 0, 0));
        // From here on only the module's own fields are checked; `w` and `suite` belong to the
        // branch that the stop has just removed.
        EXPECT_EQ(nullptr, m.m_Writer);
        EXPECT_EQ(nullptr, m.m_Mpeg2Muxer);
        EXPECT_EQ(nullptr, m.m_SuiteMuxer);
        EXPECT_FALSE(m.Watchdog());
        EXPECT_EQ(0, m.GetRecordingState(nullptr));
    }
}

// A branch that cannot be built leaves no recording and no multiplexer behind.
TEST_F(RecordDigitalTest, OnDemandStartThatCannotConnectFails) {
    // Only the video pass-through is held, so the multiplexer's audio link is the one that cannot
    // be made.
    CDigitalModule m;
    m.HoldPass(0);
    m.HoldMpeg2Muxer();
    m.HoldWriter();
    EXPECT_EQ(0, m.Record(1, 2, "C:\\Rec\\fails.mpg", 0, 0));
    EXPECT_EQ(0, m.GetRecordingState(nullptr));
    EXPECT_EQ(nullptr, m.m_Mpeg2Muxer);
    EXPECT_FALSE(m.Watchdog());
    // Neither timed task may outlive the failed start, as there is no recording for it to watch.
    EXPECT_FALSE(m.DiskGuard());
}

}  // namespace

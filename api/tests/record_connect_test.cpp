// The record branch's wiring as a table: record format, encoder present or not, the kit
// filters' media types deciding which link holds, and the one message-log entry of a failure.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include <string>
#include <utility>
#include <vector>

#include "FilterLookup.h"
#include "GraphManager.h"
#include "PinFormats.h"
#include "RecordFilters.h"
#include "SuiteFilters.h"
#include "TvModule.h"
#include "standin_filters.h"

namespace {

const GUID kPsEncodingMuxer = {0x5083B9E8, 0x713F, 0x40AA, {0xB5, 0xF3, 0x2A, 0xD3, 0x5D, 0x3D, 0x74, 0x98}};
const GUID kPsMuxerB = {0x4B5C6BC0, 0xD60E, 0x11D2, {0x8F, 0x3F, 0x00, 0x80, 0xC8, 0x4E, 0x98, 0x06}};

class CConnectModule : public CTvModule {
public:
    CConnectModule() : CTvModule(m_Error) {}
    ~CConnectModule() override { DropWrapper(m_Graph, &m_Spdif); }
    CapCaptureConfig& Config() { return m_Config; }
    CGraphManager* Graph() { return m_Graph; }
    kit::StreamManagerStandIn* HoldManager() {
        kit::StreamManagerStandIn* s = nullptr;
        m_VideoSM = new CStreamConverterCtl(kit::NewStandIn(&s));
        AddNamed(m_VideoSM, "Stream Manager(V)");
        return s;
    }
    void HoldSpdif() {
        auto* s = new kit::SpdifStandIn("iaa");
        m_Spdif = new CSpdifAudioCtl(s->Filter());
        AddNamed(m_Spdif, "SpdifAudio");
    }
    // A kit filter in a family's role, its choice entry named (or not) and selected.
    void Member(int family, int role, const char* layout, const char* name, const GUID& clsid = GUID_NULL,
                DWORD selected = 1) {
        static const int kIds[] = {100, 200, 300, 400, 410};
        CapFilterChoice* c = ChoiceRecord(kIds[family] + role);
        c->selected = selected;
        strcpy(c->entry[selected].name, name);
        c->entry[selected].clsid = clsid;
        if (layout)
            Hold(family, role, kit::NewFilter(layout), name);
    }
    void Hold(int family, int role, IBaseFilter* filter, const char* name) {
        m_Record[family][role] = new CDsFilter(filter);
        AddNamed(m_Record[family][role], name[0] ? name : "member");
    }
    void HoldWriter(const char* layout) {
        m_Writer = new CNamedFilter(kit::NewFilter(layout));
        AddNamed(m_Writer, "Orla Deft Writer");
    }
    bool Linked(const CDsFilter* f, int output) { return m_Graph->IsPinConnected(f, PINDIR_OUTPUT, output) != 0; }
    const CDsFilter* MemberOf(int family, int role) const { return m_Record[family][role]; }
    const CDsFilter* Manager() const { return m_VideoSM; }
    const CDsFilter* Writer() const { return m_Writer; }
    DWORD m_Error[2] = {0, 0};
};

class RecordConnectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    }
};

TEST_F(RecordConnectTest, LinksAndMessagesByFormat) {
    struct Case {
        const char* what;
        int format;
        const char* muxer;    // kit layout; "iia" hands on audio, which a writer or muxer refuses
        const char* encoder;  // null: none
        const char* writer;
        bool spdif;
        const char* muxerName;
        const char* encoderName;
        int result;
        DWORD code;
        const char* text;
        GUID muxerClsid = GUID_NULL;
        DWORD muxerSelected = 1;
    } cases[] = {
        {"Matroska straight from the stream manager", 6, "iio", nullptr, nullptr, false, "Orla Deft Muxer", "", 1, 0,
         nullptr},
        {"MP4 through an encoder into the writer", 5, "iio", "io", "i", false, "MP4 Muxer", "H264", 1, 0, nullptr},
        {"MP4 whose multiplexer reaches no writer", 5, "iia", nullptr, "i", false, "MP4 Muxer", "", 0, 0x40002000,
         "  [ MP4 Muxer ]  --->  [ Orla Deft Writer ]"},
        {"TS without names at the writer", 3, "iia", nullptr, "i", false, "", "", 0, 0x40002000,
         " [ Muxer ]  --->  [ Orla Deft Writer ]"},
        {"TS encoder the multiplexer refuses", 3, "iio", "ia", "i", false, "TS Muxer", "TS Enc", 0, 0x802000,
         "  [ TS Enc ]  --->  [ TS Muxer ]"},
        {"TS encoder refused, no names", 3, "iio", "ia", "i", false, "", "", 0, 0x802000,
         " [ V Encoder ]  --->  [ Muxer ]"},
        {"AVI encoder refused, no names", 0, "iio", "ia", "i", false, "", "", 0, 0x802000,
         " [ Encoder(V) ]  --->  [ Muxer ]"},
        {"encoder that takes no video", 6, "iio", "", nullptr, false, "Orla Deft Muxer", "Audio Only", 0, 0x402100,
         "  [ StreamManager(V) ]  --->  [ Audio Only ]"},
        {"Matroska with PCM and no audio encoder on entry 0", 6, "iio", nullptr, nullptr, true, "Orla Deft Muxer", "",
         0, 0x802000,
         "  [ SpdifAudio ]  --->  [ Orla Deft Muxer ]\r\n    MKV muxer can not support this Digital Audio format",
         GUID_NULL, 0},
        {"program stream of the encoding multiplexer at 640 x 480", 2, "iio", nullptr, "i", false, "PS Enc Muxer", "",
         0, 0x802000,
         "  [ StreamManager(V) ]  --->  [ PS Enc Muxer ]\r\n    Mp2 muxer can not support this video resolution",
         kPsEncodingMuxer},
        {"format 1 has no branch", 1, "iio", nullptr, nullptr, false, "", "", 0, 0, nullptr},
        {"format 4 has no branch", 4, "iio", nullptr, nullptr, false, "", "", 0, 0, nullptr},
        {"no multiplexer: no message of its own", 6, nullptr, nullptr, nullptr, false, "Orla Deft Muxer", "", 0, 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CConnectModule m;
        m.Config().analogRecordFormat = DWORD(c.format);
        kit::StreamManagerStandIn* sm = m.HoldManager();
        sm->size[0] = 640;
        sm->size[1] = 480;
        sm->streamOptions[1] = 0x200 | 0x80 | 0x40 | 0x10 | 0x1;
        const int family = CTvModule::RecordFamily(c.format);
        if (family >= 0) {
            m.Member(family, 0, c.muxer, c.muxerName, c.muxerClsid, c.muxerSelected);
            if (c.encoder)
                m.Member(family, 1, c.encoder[0] ? c.encoder : "o", c.encoderName);
        }
        if (c.writer)
            m.HoldWriter(c.writer);
        if (c.spdif)
            m.HoldSpdif();
        EXPECT_EQ(c.result, m.ConnectRecordBranch());
        DWORD code = 0;
        char text[128] = "";
        int logged = 0;
        std::string first;
        DWORD firstCode = 0;
        while (m.GetNextMessage(&code, text)) {
            if (!logged++) {
                first = text;
                firstCode = code;
            }
        }
        if (c.text) {
            EXPECT_EQ(1, logged);
            EXPECT_EQ(c.text, first);
            EXPECT_EQ(c.code, firstCode);
        } else {
            EXPECT_EQ(0, logged) << first;
        }
        if (c.result) {
            EXPECT_TRUE(m.Linked(m.Manager(), 1));
            if (c.encoder) {
                EXPECT_TRUE(m.Linked(m.MemberOf(family, 1), 0));
            }
            if (c.writer) {
                EXPECT_TRUE(m.Linked(m.MemberOf(family, 0), 0));
            }
            // Record output: no longer blocked for MP4 and Matroska, queued, bypass bits cleared.
            EXPECT_EQ(0x100 | 0x1 | (c.format == 5 || c.format == 6 ? 0 : 0x200), sm->streamOptions[1]);
        }
    }
}

TEST_F(RecordConnectTest, ProgramStreamMultiplexerTakesTheFrameRateOptionAndTheNv12Rule) {
    struct Case {
        int format;
        GUID muxer;
        int accept, conversion, optionBits;
    } cases[] = {
        {2, kPsMuxerB, 1, 0, 0x310}, {2, GUID_NULL, 1, 0, 0x300}, {6, GUID_NULL, 1, 6, 0x100},
        {6, GUID_NULL, 2, 0, 0x100}, {5, GUID_NULL, 1, 6, 0x100}, {3, GUID_NULL, 1, 0, 0x300},
    };
    for (const Case& c : cases) {
        CConnectModule m;
        m.Config().analogRecordFormat = DWORD(c.format);
        kit::StreamManagerStandIn* sm = m.HoldManager();
        sm->acceptFormat = c.accept;
        sm->streamOptions[1] = 0x200;
        m.Member(CTvModule::RecordFamily(c.format), 0, "iio", "Muxer", c.muxer);
        m.ConnectRecordBranch();
        EXPECT_EQ(c.conversion, sm->conversion[1]) << c.format;
        EXPECT_EQ(c.optionBits, sm->streamOptions[1]) << c.format;
    }
}

TEST_F(RecordConnectTest, EncodingProgramStreamMultiplexerGetsItsSettingsAndTakes720x480) {
    CConnectModule m;
    m.Config().analogRecordFormat = 2;
    kit::StreamManagerStandIn* sm = m.HoldManager();
    sm->size[0] = 720;
    sm->size[1] = 480;
    sm->rate = 5994;
    m.Member(1, 0, nullptr, "PS Enc Muxer", kPsEncodingMuxer);
    kit::EncoderStandIn* muxer = nullptr;
    m.Hold(1, 0, kit::NewStandIn(&muxer), "PS Enc Muxer");
    m.HoldWriter("i");
    ASSERT_EQ(1, m.ConnectRecordBranch());
    const std::vector<std::pair<int, DWORD>> expected = {{3, 2}, {5, 5000000}, {8, 4}, {12, 6}, {19, 1}, {23, 0}};
    EXPECT_EQ(expected, muxer->calls);
    EXPECT_TRUE(m.Linked(m.Manager(), 1));
    EXPECT_TRUE(m.Linked(m.MemberOf(1, 0), 0));
    EXPECT_EQ(5994, sm->rate) << "the size check leaves the measured rate to notification 10";
}

}  // namespace

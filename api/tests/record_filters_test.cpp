// The Line 21, multiplexer, encoder and decoder wrappers over quartz and stand-ins.
#include <gtest/gtest.h>
#include <graph_testing.h>

#include "RecordFilters.h"
#include "standin_filters.h"

namespace {

class RecordFiltersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        ASSERT_EQ(S_OK, wp::test::RegisterModule("quartz.dll"));
    }
};

TEST_F(RecordFiltersTest, CreationNotes) {
    // Starts at non-zero values, so the check for code 0 proves that a successful Create clears
    // the note.
    CapFailNote note = {1, 1};
    CLine21Ctl* line21 = nullptr;
    ASSERT_EQ(1, CLine21Ctl::Create(&line21, &note));
    EXPECT_EQ(0u, note.code);
    delete line21;
    CLine21Ctl2* second = nullptr;
    ASSERT_EQ(1, CLine21Ctl2::Create(&second, &note));
    delete second;
    CMpeg2MuxerCtl* muxer = nullptr;
    EXPECT_EQ(0, CMpeg2MuxerCtl::Create(&muxer, &note));  // not installed here
    EXPECT_EQ(0x40154u, note.code);
    EXPECT_EQ(0x10001u, note.origin);

    CMpeg2MuxerCtl plain(kit::NewFilter("io"));
    // On a filter without the interface the slot decides the code, while the origin is the same
    // for both slots.
    struct Case {
        int slot;
        DWORD code;
    } cases[] = {{8, 0x20004}, {10, 0x40004}};
    for (const Case& c : cases) {
        // Cleared for each case, or the values of the case before could satisfy the checks.
        note = {0, 0};
        EXPECT_EQ(0, plain.SetSetting(c.slot, 1, &note));
        EXPECT_EQ(c.code, note.code);
        EXPECT_EQ(0x2b0001u, note.origin);
    }
    EXPECT_EQ(0, plain.SetSetting(9, 1, &note));
}

TEST_F(RecordFiltersTest, EncoderSettingsBySlot) {
    CDsFilter none(kit::NewFilter("io"));
    // Slot 3 gives 1 even where the filter has no interface for it; the other slots give 0.
    struct Case {
        int slot;
        int withoutInterface;
    } cases[] = {{3, 1}, {5, 0}, {8, 0}, {12, 0}, {19, 0}, {23, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.withoutInterface, SetEncoderSetting(&none, c.slot, 7)) << c.slot;

    kit::EncoderStandIn* e = nullptr;
    CDsFilter encoder(kit::NewStandIn(&e));
    // The program-stream multiplexer's sequence; slot 23 is given the inverse of its value.
    for (auto [slot, value] :
         std::vector<std::pair<int, DWORD>>{{3, 2}, {5, 5000000}, {8, 4}, {12, 6}, {19, 1}, {23, 1}})
        EXPECT_EQ(1, SetEncoderSetting(&encoder, slot, value));
    // The whole list is compared, so the order and the number of calls count as well as the
    // values: slot 23 was given 1 and must arrive as 0.
    std::vector<std::pair<int, DWORD>> want = {{3, 2}, {5, 5000000}, {8, 4}, {12, 6}, {19, 1}, {23, 0}};
    EXPECT_EQ(want, e->calls);
    EXPECT_EQ(0, SetEncoderValues(&none, 63, 32, 32, 16));
    EXPECT_EQ(0, SetMp4MuxerOptions(&none));
}

// The multiplexers' settings on the installed stand-ins: the program-stream values by slot and
// the MP4 parameters the library sets; refused values and filters without the interface give 0.
TEST_F(RecordFiltersTest, MultiplexerSettingsOnTheInstalledMultiplexers) {
    ASSERT_EQ(S_OK, wp::test::RegisterModule("DeftPsMux.ax"));
    ASSERT_EQ(S_OK, wp::test::RegisterModule("DeftMp4Mux.ax"));
    const CLSID kPsMux = {0x4B5C6BC0, 0xD60E, 0x11D2, {0x8F, 0x3F, 0x00, 0x80, 0xC8, 0x4E, 0x98, 0x06}};
    const CLSID kMp4Mux = {0xEBA0A777, 0x129A, 0x44BE, {0xBB, 0x5F, 0x2B, 0x0C, 0x51, 0xA1, 0x0D, 0x99}};
    // EXPECT is used inside because gtest's ASSERT macros need a function that returns nothing.
    auto make = [](REFCLSID clsid) {
        IBaseFilter* f = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f));
        return f;
    };
    CMpeg2MuxerCtl ps(make(kPsMux));
    // Each slot has its own range: slot 8 takes 1 and 2 but not 3, slot 10 takes 768000 but not
    // 20000000, and slot 11 is refused even with 1.
    struct Case {
        int slot;
        DWORD value;
        int result;
    } cases[] = {{8, 2, 1},       {8, 1, 1},         {8, 3, 0},  {9, 40000000, 1}, {9, 0x1300000, 1},
                 {10, 768000, 1}, {10, 20000000, 0}, {15, 1, 1}, {15, 2, 0},       {11, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.result, SetPsMuxerValue(&ps, c.slot, c.value)) << c.slot << "/" << c.value;
    CapFailNote note;
    EXPECT_EQ(1, ps.SetSetting(10, 384000, &note));
    EXPECT_EQ(1, ps.SetSetting(8, 2, &note));
    CDsFilter none(kit::NewFilter("io"));
    EXPECT_EQ(0, SetPsMuxerValue(&none, 9, 1));
    EXPECT_EQ(0, SetPsMuxerValue(nullptr, 9, 1));

    CDsFilter mp4(make(kMp4Mux));
    EXPECT_EQ(1, SetMp4MuxerOptions(&mp4));
}

TEST_F(RecordFiltersTest, DecoderFlags) {
    CDsFilter none(kit::NewFilter("io"));
    // Starts at 5 and 5, so the zeros below prove that the call resets the note although it sets
    // no flag.
    CapFailNote note = {5, 5};
    EXPECT_EQ(1, SetDecoderFlag(&none, 1, &note));  // no property interface: nothing to set
    EXPECT_EQ(0u, note.code);
    EXPECT_EQ(0u, note.origin);

    kit::EncoderStandIn* e = nullptr;
    CDecoderCtlB b(kit::NewStandIn(&e));
    // Bit 31 holds the flag: 0x80001234 reads as 1, setting 0 leaves 0x00001234, and setting 5
    // counts as true and brings back 0x80001234.
    e->word = 0x80001234;
    int flag = 0;
    EXPECT_EQ(1, b.GetFlag(&flag, &note));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(1, b.SetFlag(0, &note));
    EXPECT_EQ(0x00001234u, e->word);  // only bit 31 changes
    EXPECT_EQ(1, b.SetFlag(5, &note));
    EXPECT_EQ(0x80001234u, e->word);

    CDecoderCtlA a(kit::NewFilter("io"));
    // The 9 must survive, since a failed read leaves the caller's value alone.
    DWORD setting = 9;
    EXPECT_EQ(0, a.GetSetting(&setting, &note));
    EXPECT_EQ(StepCode(E_NOINTERFACE, 2), note.code);
    EXPECT_EQ(0x290001u, note.origin);
    EXPECT_EQ(9u, setting);
}

TEST_F(RecordFiltersTest, Mpeg2DecoderOfTheCodecList) {
    CLSID clsid = GUID_NULL;
    char name[256] = "";
    const LONG alive = kit::Alive();  // filters an earlier test left in a graph on purpose
    kit::RegisterThirdMpeg2Decoder();
    ASSERT_EQ(S_OK, FindMpeg2DecoderClsid(&clsid, name));
    EXPECT_TRUE(IsEqualGUID(kit::kThirdMpeg2, clsid));
    EXPECT_STREQ("Third MPEG-2 Decoder", name);
    EXPECT_EQ(alive, kit::Alive());  // the bound decoder was released
}

}  // namespace

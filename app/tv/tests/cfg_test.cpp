// The settings records in the settings store: defaults on first start, round trips through a
// fresh store and another process, records renewed or replaced, and "Reset Config".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "CfgRecords.h"
#include "FakeCapApi.h"
#include "FileIo.h"

namespace {

// Folder of the store. Reset() and the "Reset Config" test spell out the same folder in the paths
// they delete, so a change here has to be made there too, or one test's settings would leak into
// the next.
const char kData[] = "C:\\Data";
const DWORD kCaps = kCapHwCapsThisCard;

// One start of the program in miniature: its own engine on the store in kData, a fake library, and
// all nine records on top. Building a second Records after the first is destroyed stands for a
// restart. The records are handed raw pointers to api and engine, so those two members stay
// declared first: members are destroyed in reverse order, and the records must go before what they
// point to.
struct Records {
    FakeCapApi api;
    CAREngine engine;
    std::unique_ptr<CCfgMain> main;
    std::unique_ptr<CCfgDriver> driver;
    std::unique_ptr<CCfgExtDevice> ext;
    std::unique_ptr<CCfgChManager> chm;
    std::unique_ptr<CCfgDecoder30> dec;
    std::unique_ptr<CCfgEncoder30> enc;
    std::unique_ptr<CCfgRenderer30> ren;
    std::unique_ptr<CCfgHotKey> hot;
    std::unique_ptr<CCfgSchedule> sch;

    // The result of AR_Create, kept for the tests to check, because a gtest ASSERT cannot be used
    // inside a constructor.
    int open = 0;
    // The order matters. The library's default lists (501 for the renderer, 2 for the decoder) are
    // filled in before any record is built, since the records take their lists while being
    // constructed. Other ids get no list, so their choices start as kCapNoFilterSelected.
    Records() {
        engine.AR_ChangeConfig(1024);
        open = engine.AR_Create(kData);
        CapFilterChoice c = {};
        c.count = 2;
        c.selected = 0;
        strcpy(c.entry[0].name, "Api Default Renderer");
        c.category.Data1 = 0xE0F158E1;
        api.defaults[501] = c;
        c.category.Data1 = 0x083863F1;
        strcpy(c.entry[0].name, "Api Default Decoder");
        api.defaults[2] = c;
        main.reset(new CCfgMain(&engine, nullptr, &api, kData));
        driver.reset(new CCfgDriver(&engine, nullptr, &api, kCaps));
        ext.reset(new CCfgExtDevice(&engine, nullptr, &api));
        chm.reset(new CCfgChManager(&engine, nullptr, &api));
        dec.reset(new CCfgDecoder30(&engine, nullptr, &api));
        enc.reset(new CCfgEncoder30(&engine, nullptr, &api));
        ren.reset(new CCfgRenderer30(&engine, nullptr, &api));
        hot.reset(new CCfgHotKey(&engine, nullptr, &api));
        sch.reset(new CCfgSchedule(&engine, nullptr, &api));
        // These names are the source of later expectations: "Line In (Orla)" becomes the default
        // external audio device and "Stereo Mix (Orla)" the default of m_ScrAudio.
        const char* devices[] = {"Line In (Orla)", "Stereo Mix (Orla)", "Mic"};
        ext->SetDeviceDefaults("Line In (Orla)", devices, 3);
    }
    // Built afresh on each call from the current owners. Do not keep the result across a reset()
    // of a member, as the ninth test replaces enc and an older list would then hold a dangling
    // pointer.
    std::vector<CCfgRecord*> All() {
        return {main.get(), driver.get(), ext.get(), chm.get(), dec.get(), enc.get(), ren.get(), hot.get(), sch.get()};
    }
    // Loading also creates each missing key from the field's current value, so on an empty store
    // this fills the store. A failed ASSERT returns from this helper only; the calling test goes
    // on with the remaining records not loaded.
    void LoadAll() {
        for (CCfgRecord* r : All())
            ASSERT_EQ(1, r->Load()) << r->Folder();
    }
    void SaveAll() {
        for (CCfgRecord* r : All())
            ASSERT_EQ(1, r->Save()) << r->Folder();
    }
};

// Reads a key past the records, straight from the engine. An empty result means the key could not
// be opened, could not be read, or holds nothing. The read is limited to 4096 bytes, so a longer
// key would fail a size comparison.
std::vector<BYTE> KeyBytes(CAREngine& e, const std::string& path, int area = 0) {
    int h = e.AR_CreateFile(path.c_str(), AR_MODE_OPEN);
    if (h < 0)
        return {};
    std::vector<BYTE> b(4096);
    int n = e.AR_ReadFile(h, b.data(), int(b.size()), area);
    e.AR_CloseFile(h);
    b.resize(n < 0 ? 0 : n);
    return b;
}

// Writes raw bytes under a key without going through a record, which lets a test store sizes and
// contents that a record's own Save would not produce. It is used both on an empty store and over
// keys that LoadAll has just created.
void PutKey(CAREngine& e, const std::string& path, const void* data, int size, int area = 0) {
    int h = e.AR_CreateFile(path.c_str(), AR_MODE_CREATE);
    ASSERT_GE(h, 0);
    e.AR_SetFilePoniter(h, 0, 0);
    e.AR_WriteFile(h, data, size, area);
    e.AR_CloseFile(h);
}

class CfgTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    // Called before each test, and again for each row of the table-driven test, at points where no
    // Records is alive to hold the store open.
    void Reset() {
        DeleteFileA("C:\\Data\\ARspace.dtb");
        DeleteFileA("C:\\Data\\DDAtable.dtb");
    }
};

TEST_F(CfgTest, FirstStartCreatesEveryKeyWithItsDefault) {
    Records r;
    EXPECT_EQ(AR_OK, r.open);
    r.LoadAll();
    size_t total = 0;
    for (CCfgRecord* rec : r.All()) {
        // The folder is opened like a file to get a handle for counting its entries. Equal counts,
        // together with the per-key check below, show that the folder holds the record's keys and
        // no others.
        int h = r.engine.AR_CreateFile(rec->Folder(), AR_MODE_OPEN);
        int count = 0;
        r.engine.AR_GetDirCount(h, &count);
        r.engine.AR_CloseFile(h);
        EXPECT_EQ(int(rec->KeyCount()), count) << rec->Folder();
        for (size_t i = 0; i < rec->KeyCount(); ++i) {
            const CfgKey& k = rec->Key(i);
            std::vector<BYTE> stored = KeyBytes(r.engine, std::string(rec->Folder()) + "\\" + k.name, k.area);
            ASSERT_EQ(k.size, stored.size()) << k.name;
            // Compares the stored bytes with the live field after Load, so it shows that store and
            // memory agree; the literal values further down pin what the defaults are.
            EXPECT_EQ(0, memcmp(stored.data(), k.field, k.size)) << k.name;
        }
        total += rec->KeyCount();
    }
    EXPECT_EQ(44u, r.main->KeyCount());
    EXPECT_EQ(14u, r.chm->KeyCount());
    EXPECT_EQ(300, r.main->m_MainWinPos.left);
    EXPECT_EQ(727, r.main->m_MainWinPos.bottom);
    EXPECT_STREQ("C:\\Data\\Record", r.main->m_RecPathName[0]);
    EXPECT_EQ(80u, r.main->m_CapConfig.volume);
    EXPECT_EQ(100u, r.main->m_CapConfig.audioGain);
    EXPECT_EQ(1u, r.main->m_CapConfig.recordFlag);
    EXPECT_EQ(4u, r.driver->m_DrvParam.videoInput);  // HDMI on this card
    EXPECT_EQ(3u, r.driver->m_DrvParam.audioInput);
    EXPECT_EQ(82u, r.driver->m_DrvParam.countryCode);
    EXPECT_EQ(1280u, r.driver->m_DrvParam.inputFormat[4].width);
    EXPECT_EQ(720u, r.driver->m_DrvParam.inputFormat[4].height);
    EXPECT_EQ(6000u, r.driver->m_DrvParam.inputFormat[4].frameRate_x100);
    EXPECT_EQ(48000u, r.driver->m_DrvParam.sampleRate[3]);
    EXPECT_EQ(0u, r.driver->m_DrvParam.videoFormatIndex);  // m_SrcParam[4]
    EXPECT_EQ(0u, r.driver->m_DrvParam.audioFormatIndex);  // m_SrcParam[8 + 3]
    EXPECT_STREQ("Line In (Orla)", r.ext->m_ExtAudioFields.name);
    EXPECT_STREQ("Stereo Mix (Orla)", r.ext->m_ScrAudio);
    EXPECT_EQ(6u, r.enc->m_AnlEncFormat);
    EXPECT_EQ(135u, r.chm->m_ChMinMax[1]);
    EXPECT_EQ(3u, r.chm->m_Qchmax);
}

// Used by both the reopening in this process and the forked child. The numbers mirror the
// assignments in the round trip test, so the two lists must be changed together.
void CheckChangedRecords(Records& r) {
    r.LoadAll();
    EXPECT_EQ(3, r.main->m_MainWinPos.right);
    EXPECT_STREQ("D:\\Shots", r.main->m_ImagePathName[2]);
    EXPECT_EQ(-40, r.main->m_CcAdjCol);
    EXPECT_EQ(450u, r.main->m_PcmAmp[7]);
    EXPECT_EQ(1u, r.main->m_CapConfig.recordDeinterlace);
    EXPECT_EQ(3u, r.driver->m_DrvParam.videoInput);
    EXPECT_EQ(7u, r.driver->m_DrvParam.videoFormatIndex);  // m_SrcParam of the video input
    EXPECT_EQ(1u, r.driver->m_FrameCtrl_Enable);
    EXPECT_EQ(1u, r.ext->m_UseExtAudio);
    EXPECT_STREQ("Deck (Orla)", r.ext->m_ExtAudioFields.name);
    EXPECT_EQ(2u, r.ext->m_ExtAudioFields.mixerIndex);
    EXPECT_EQ(3u, r.ext->m_ExtAudioFields.line[2]);
    EXPECT_STREQ("Other Device", r.ext->m_ScrAudio);
    EXPECT_EQ(2u, r.chm->m_CurTvMode);
    EXPECT_EQ(41u, r.chm->m_ChIndex[2]);
    EXPECT_EQ(1u, r.dec->m_HwDxva);
    EXPECT_EQ(4u, r.dec->Choice(2)->selected);
    EXPECT_STREQ("My H.264", r.dec->Choice(2)->entry[4].name);
    // Entry 4 above holds the user's own filter and comes from the store, while entry 0 is again
    // the one the library offers.
    EXPECT_STREQ("Api Default Decoder", r.dec->Choice(2)->entry[0].name);
    EXPECT_EQ(6u, r.enc->m_DgtEncFormat);
    EXPECT_EQ(1u, r.enc->Choice(411)->selected);
    EXPECT_EQ(4u, r.ren->m_RenerAudio.selected);
    EXPECT_STREQ("My Speakers", r.ren->m_RenerAudio.entry[4].name);
    EXPECT_EQ(123u, r.hot->m_HotKeyColWd[1]);
    EXPECT_EQ(77u, r.sch->m_SchColWd[8]);
}

// Every record survives a save, the end of the store object, and a second process opening it.
TEST_F(CfgTest, RoundTripThroughAFreshStoreAndASecondProcess) {
    {
        Records r;
        r.LoadAll();
        r.main->m_MainWinPos = RECT{1, 2, 3, 4};
        strcpy(r.main->m_ImagePathName[2], "D:\\Shots");
        r.main->m_CcAdjCol = -40;
        r.main->m_PcmAmp[7] = 450;
        r.main->m_CapConfig.recordDeinterlace = 1;
        r.driver->m_DrvParam.videoInput = 3;
        // The slot is set, not videoFormatIndex. With videoInput 3, slot 3 holds 7, and after the
        // next load videoFormatIndex is expected to be 7.
        r.driver->m_SrcParam[3] = 7;
        r.driver->m_FrameCtrl_Enable = 1;
        r.ext->m_UseExtAudio = 1;
        strcpy(r.ext->m_ExtAudioFields.name, "Deck (Orla)");
        r.ext->m_ExtAudioFields.mixerIndex = 2;
        r.ext->m_ExtAudioFields.line[2] = 3;
        strcpy(r.ext->m_ScrAudio, "Other Device");
        r.chm->m_CurTvMode = 2;
        r.chm->m_ChIndex[2] = 41;
        r.dec->m_HwDxva = 1;
        r.dec->Choice(2)->selected = 4;
        strcpy(r.dec->Choice(2)->entry[4].name, "My H.264");
        r.enc->m_DgtEncFormat = 6;
        r.enc->Choice(411)->selected = 1;
        r.ren->m_RenerAudio.selected = 4;
        strcpy(r.ren->m_RenerAudio.entry[4].name, "My Speakers");
        r.hot->m_HotKeyColWd[1] = 123;
        r.sch->m_SchColWd[8] = 77;
        r.SaveAll();
    }
    {
        Records r;
        CheckChangedRecords(r);
    }
    // Forked only after both Records blocks have ended, so the child inherits no open engine and
    // has to open the store itself.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Records r;
        CheckChangedRecords(r);
        // Failures recorded in the child do not reach the parent's gtest, so they travel as the
        // exit code. HasFailure also counts failures copied from before the fork. _exit keeps the
        // child from going on to run the remaining tests and exit handlers.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code to read, so that case is caught first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(CfgTest, ShortDriverRecordIsWrittenBackWithItsDefault) {
    {
        Records r;
        BYTE junk[100];
        memset(junk, 0x55, sizeof(junk));
        // Stores 100 bytes where the record expects 256. No Load runs in this block, so the short
        // key is what the next start finds.
        PutKey(r.engine, "\\Config\\Driver\\m_DrvParam", junk, sizeof(junk));
    }
    Records r;
    ASSERT_EQ(1, r.driver->Load());
    EXPECT_EQ(82u, r.driver->m_DrvParam.countryCode);
    std::vector<BYTE> stored = KeyBytes(r.engine, "\\Config\\Driver\\m_DrvParam");
    ASSERT_EQ(256u, stored.size());
    // Built but not loaded, and without a library, so its m_DrvParam holds the plain constructor
    // defaults. All 256 stored bytes must match them, which shows that none of the 0x55 filler was
    // kept.
    CCfgDriver fresh(&r.engine, nullptr, nullptr, kCaps);
    EXPECT_EQ(0, memcmp(stored.data(), &fresh.m_DrvParam, 256));
}

// Values that are used as indices, counts or texts are checked: out of range, the default.
TEST_F(CfgTest, StoredValuesOutOfRangeGiveTheDefault) {
    {
        Records r;
        r.LoadAll();
        r.driver->m_DrvParam.videoInput = 99;
        r.driver->m_DrvParam.colourBits = 0;
        r.main->m_TimeshiftTime = 1000;
        r.main->m_MainStatus = 0xFFFFFFFF;
        memset(r.main->m_RecPathName[1], 'x', MAX_PATH);  // no terminating zero
        // Out of range here, although the round trip test stores -40 in m_CcAdjCol and gets it
        // back: the two fields have different limits.
        r.main->m_CcAdjRow = -16;
        r.chm->m_CurTvMode = 4;
        // 200 and 300 are in rising order, so a check of order alone would accept them; the load
        // has to compare them with the channel limits, giving 2 and 135 back.
        r.chm->m_ChMinMax[2] = 200;
        r.chm->m_ChMinMax[3] = 300;
        r.enc->m_AnlEncFormat = 2;
        r.dec->Choice(1)->selected = 9;
        memset(r.ext->m_ExtAudioFields.name, 'n', sizeof(r.ext->m_ExtAudioFields.name));
        r.ext->m_ExtAudioFields.mixerIndex = 16;
        // With the top bit set this is negative when read as a signed int, so a signed check
        // against an upper limit alone would let it through. line[2] holds a valid 5 beside it, to
        // show that one bad line does not reset its neighbour.
        r.ext->m_ExtAudioFields.line[1] = 0x80000000u;
        r.ext->m_ExtAudioFields.line[2] = 5;
        r.SaveAll();
    }
    Records r;
    r.LoadAll();
    EXPECT_EQ(4u, r.driver->m_DrvParam.videoInput);
    EXPECT_EQ(16u, r.driver->m_DrvParam.colourBits);
    EXPECT_EQ(30u, r.main->m_TimeshiftTime);
    EXPECT_EQ(0u, r.main->m_MainStatus);
    EXPECT_STREQ("C:\\Data\\Record", r.main->m_RecPathName[0]);
    EXPECT_EQ(0, r.main->m_RecPathName[1][0]);
    EXPECT_EQ(0, r.main->m_CcAdjRow);
    EXPECT_EQ(0u, r.chm->m_CurTvMode);
    EXPECT_EQ(2u, r.chm->m_ChMinMax[2]);
    EXPECT_EQ(135u, r.chm->m_ChMinMax[3]);
    // A translation and not a fallback: the default is 6, but a stored 2 comes back as 3.
    EXPECT_EQ(3u, r.enc->m_AnlEncFormat);  // ".mpg" is recorded as ".ts"
    EXPECT_EQ(kCapNoFilterSelected, r.dec->Choice(1)->selected);
    EXPECT_STREQ("Line In (Orla)", r.ext->m_ExtAudioFields.name);
    EXPECT_EQ(0u, r.ext->m_ExtAudioFields.mixerIndex);
    EXPECT_EQ(0u, r.ext->m_ExtAudioFields.line[1]);
    EXPECT_EQ(5u, r.ext->m_ExtAudioFields.line[2]);
}

// A stored choice is merged with the library's list, not copied over it. The user's entry 4
// supplies its name and clsid; count, the offered entries and the category stay as the library
// gave them. An empty stored text likewise leaves the default in place.
TEST_F(CfgTest, ChoiceAndTextReadsTakeOnlyTheirParts) {
    {
        Records r;
        r.LoadAll();
        // Starts from a loaded record so that only the parts changed below differ from what the
        // library offers.
        CapFilterChoice stored = r.ren->m_RenerAudio;
        stored.count = 0;
        strcpy(stored.entry[0].name, "Stale List Entry");
        stored.entry[4].category.Data1 = 0x33D9A760;  // another category
        strcpy(stored.entry[4].name, "User Renderer");
        stored.entry[4].clsid.Data1 = 0x1234;
        PutKey(r.engine, "\\Config\\Renderer30\\m_RenerAudio", &stored, sizeof(stored));
        char empty[64] = {};
        PutKey(r.engine, "\\Config\\ExtDevice\\m_ScrAudio", empty, sizeof(empty));
        DWORD dual = 1;
        PutKey(r.engine, "\\Config\\Decoder30\\m_DualMon", &dual, 4);
    }
    Records r;
    r.LoadAll();
    EXPECT_EQ(2u, r.ren->m_RenerAudio.count);
    EXPECT_STREQ("Api Default Renderer", r.ren->m_RenerAudio.entry[0].name);
    EXPECT_STREQ("User Renderer", r.ren->m_RenerAudio.entry[4].name);
    EXPECT_EQ(0x1234u, r.ren->m_RenerAudio.entry[4].clsid.Data1);
    EXPECT_EQ(0u, r.ren->m_RenerAudio.entry[4].category.Data1);  // keeps the API's
    EXPECT_STREQ("Stereo Mix (Orla)", r.ext->m_ScrAudio);
    EXPECT_EQ(1u, r.dec->m_DualMon);
    // The stored 1 was loaded, so a Save that wrote this field would turn the key into 0; finding
    // 1 afterwards proves it was skipped.
    r.dec->m_DualMon = 0;
    r.dec->Save();
    DWORD stored = 0;
    std::vector<BYTE> b = KeyBytes(r.engine, "\\Config\\Decoder30\\m_DualMon");
    memcpy(&stored, b.data(), 4);
    EXPECT_EQ(1u, stored);  // m_DualMon is never saved
}

// A stored "Not used" is the user's choice only where the stored record named a filter to choose;
// one stored while the library offered nothing gives way to what the library offers now.
TEST_F(CfgTest, NotUsedStoredWhileNothingWasOfferedTakesTheOfferedDefault) {
    // Row one has no names and nothing selected, so the offered entry 0 wins. Rows two and three
    // each name a filter, so "Not used" stands. Row four selected entry 1, which is kept even
    // though the stored names are empty.
    struct Case {
        const char* offeredName;  // entry 0 of the stored record
        const char* userName;     // entry 4 of the stored record
        DWORD storedSelected;
        DWORD expected;
    } cases[] = {
        {"", "", kCapNoFilterSelected, 0},
        {"MP3 Audio Encoder", "", kCapNoFilterSelected, kCapNoFilterSelected},
        {"", "User Encoder", kCapNoFilterSelected, kCapNoFilterSelected},
        {"", "", 1, 1},
    };
    for (const Case& c : cases) {
        Reset();
        SCOPED_TRACE(std::string(c.offeredName) + "|" + c.userName + "|" + std::to_string(c.storedSelected));
        CapFilterChoice offered = {};
        offered.count = 2;
        offered.selected = 0;
        strcpy(offered.entry[0].name, "MP3 Audio Encoder");
        strcpy(offered.entry[1].name, "AC3 Audio Encoder");
        {
            Records r;
            r.LoadAll();
            // The key holds three choices in one block, and the last is read back as Choice(412).
            // All three are set to kCapNoFilterSelected first, because a zeroed selected would
            // mean entry 0 was chosen.
            CapFilterChoice stored[3] = {};
            for (CapFilterChoice& s : stored)
                s.selected = kCapNoFilterSelected;
            CapFilterChoice& audio = stored[2];
            audio.selected = c.storedSelected;
            strcpy(audio.entry[0].name, c.offeredName);
            strcpy(audio.entry[4].name, c.userName);
            audio.count = c.offeredName[0] ? 1 : 0;
            PutKey(r.engine, "\\Config\\Encoder30\\m_EncMkvParam", stored, sizeof(stored));
        }
        Records r;
        r.api.defaults[412] = offered;
        // The record built by Records took its list before 412 was offered, so it is replaced by
        // one built after the list is in place.
        r.enc.reset(new CCfgEncoder30(&r.engine, nullptr, &r.api));
        ASSERT_EQ(1, r.enc->Load());
        EXPECT_EQ(c.expected, r.enc->Choice(412)->selected);
        EXPECT_STREQ("MP3 Audio Encoder", r.enc->Choice(412)->entry[0].name);
    }
}

// The records take their choice lists from the library and hand their choices back to it.
TEST_F(CfgTest, ChoicesAndFrameRateReachTheLibrary) {
    Records r;
    EXPECT_STREQ("Api Default Decoder", r.dec->Choice(2)->entry[0].name);
    EXPECT_EQ(kCapNoFilterSelected, r.dec->Choice(1)->selected);  // no defaults for id 1
    // Drops the calls recorded during construction, so that the comparison at the end sees only
    // those made by Load and ApplyToApi.
    r.api.calls.clear();
    r.driver->m_FrameCtrl_Enable = 1;
    ASSERT_EQ(1, r.driver->Load());
    r.dec->Choice(5)->selected = 1;
    EXPECT_EQ(1, r.dec->ApplyToApi());
    // Order counts: the frame rate call comes from the driver's Load, the rest from ApplyToApi in
    // rising id order. Decoder 2 sends 0 because the library offered it a default, 5 sends the 1
    // set above, and the others send 7, the value of kCapNoFilterSelected.
    std::vector<std::string> expected = {
        "SetFrameRateControl(1,14400,5994)",  // a missing key is created from the field
        "SetFilterChoiceAsync(1,7)",         "SetFilterChoiceAsync(2,0)", "SetFilterChoiceAsync(3,7)",
        "SetFilterChoiceAsync(5,1)",         "SetFilterChoiceAsync(6,7)", "SetFilterChoiceAsync(7,7)",
        "SetFilterChoiceAsync(8,7)"};
    EXPECT_EQ(expected, r.api.calls);
}

// The copy must be taken after loading and before the edits. Only fields belonging to the page are
// put back; m_FrameCtrl_Enable and m_DgtEncFormat keep their new values after the restore.
TEST_F(CfgTest, CancelledPagePutsItsFieldsBack) {
    Records r;
    r.LoadAll();
    r.driver->KeepPageCopy();
    r.enc->KeepPageCopy();
    r.driver->m_DrvParam.videoStandard = 12;
    r.driver->m_SrcParam[4] = 3;
    r.driver->m_FrameCtrl_Enable = 1;  // not a page copy field
    r.enc->m_AnlEncFormat = 0;
    r.enc->Choice(301)->selected = 2;
    r.enc->m_DgtEncFormat = 2;  // not a page copy field
    r.driver->RestorePageCopy();
    r.enc->RestorePageCopy();
    EXPECT_EQ(1u, r.driver->m_DrvParam.videoStandard);
    EXPECT_EQ(0u, r.driver->m_SrcParam[4]);
    EXPECT_EQ(1u, r.driver->m_FrameCtrl_Enable);
    EXPECT_EQ(6u, r.enc->m_AnlEncFormat);
    EXPECT_EQ(kCapNoFilterSelected, r.enc->Choice(301)->selected);
    EXPECT_EQ(2u, r.enc->m_DgtEncFormat);
}

TEST_F(CfgTest, ResetConfigGivesDefaultsAtTheNextStart) {
    {
        Records r;
        r.LoadAll();
        r.main->m_CapConfig.volume = 10;
        r.chm->m_Qchmax = 8;
        r.SaveAll();
    }
    // DeleteFileA fails for a file that does not exist, so these checks also show that the store
    // had written both files.
    EXPECT_TRUE(DeleteFileA("C:\\Data\\ARspace.dtb"));
    EXPECT_TRUE(DeleteFileA("C:\\Data\\DDAtable.dtb"));
    Records r;
    EXPECT_EQ(AR_OK, r.open);
    r.LoadAll();
    EXPECT_EQ(80u, r.main->m_CapConfig.volume);
    EXPECT_EQ(3u, r.chm->m_Qchmax);
}

// Creating keys is Load's job. On an empty store Save returns 0 and leaves the key absent; after
// Load has created it, the same Save succeeds.
TEST_F(CfgTest, SaveCreatesNoKeyAndStopsAtTheFirstMissingOne) {
    Records r;
    EXPECT_EQ(0, r.hot->Save());
    std::vector<BYTE> b = KeyBytes(r.engine, "\\HotKey\\m_HotKeyRecSize", 1);
    EXPECT_TRUE(b.empty());
    ASSERT_EQ(1, r.hot->Load());
    r.hot->m_HotKeyRecSize[0] = 640;
    EXPECT_EQ(1, r.hot->Save());
    b = KeyBytes(r.engine, "\\HotKey\\m_HotKeyRecSize", 1);
    ASSERT_EQ(8u, b.size());
    // 640 is 0x280, stored low byte first: 0x80, then 0x02.
    EXPECT_EQ(0x80, b[0]);
    EXPECT_EQ(0x02, b[1]);
}

}  // namespace

// The channel lists of the main window: the four .chl files (read, written, damaged files), tuning
// through the capture API (the 40-byte requests), channel up and down over the favourite and
// pay-channel views, the history, audio tracks, table edits and the scan backup.
#include "ChannelFixture.h"

#include <algorithm>

namespace {

using ChannelListTest = ChannelTest;

// ---- files -------------------------------------------------------------------------------------

// Loading a band's file: the header's count is cut to the capacity, short files load what they
// hold in whole records, and a file cut short is kept aside before the next save rewrites it.
TEST_F(ChannelListTest, ListFilesLoadTheirWholeRecordsUpToTheCapacity) {
    struct Case {
        const char* what;
        int band;
        int headerCount;  // -1: no header
        int records;      // whole records in the file
        int tail;         // bytes of a further, partial record
        int loaded;
        bool keptAside;
    } cases[] = {
        {"missing file", kBandAtvAir, -2, 0, 0, 0, false},
        {"shorter than its header", kBandDtvAir, -1, 0, 5, 0, false},
        {"header of count 0", kBandAtvCable, 0, 0, 0, 0, false},
        {"three records", kBandDtvAir, 3, 3, 0, 3, false},
        {"900 said and written in DTV cable", kBandDtvCable, 900, 900, 0, 804, false},
        {"records end before the count", kBandAtvCable, 5, 2, 100, 2, true},
        {"count above capacity, records short of it", kBandAtvAir, 500, 50, 0, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = ListPath(c.band);
        DeleteFileA(path.c_str());
        DeleteFileA((path + ".bad").c_str());
        std::vector<uint8_t> bytes;
        if (c.headerCount >= 0)
            bytes = ListBytes(c.band, c.headerCount, c.records);
        bytes.resize(bytes.size() + size_t(c.tail), 0x5A);
        if (c.headerCount != -2)
            WriteBytes(path, bytes);
        CChManagerDlg chm("C:\\Data", nullptr, Cfg());
        ASSERT_TRUE(chm.LoadBand(c.band));
        EXPECT_EQ(chm.Count(c.band), c.loaded);
        for (int i = 0; i < chm.Count(c.band); ++i)
            ASSERT_EQ(chm.GetChannel(c.band, i)->rfChannel, DWORD(10 + i)) << i;
        // A missing file is created empty.
        EXPECT_EQ(GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES, true);
        EXPECT_EQ(ReadBytes(path + ".bad") == bytes, c.keptAside);
    }
}

// The file written is the header {0x12345678, 256, count} and the records in list order, flags
// included; the band's current index goes to m_ChIndex; a second object reads the same list.
TEST_F(ChannelListTest, SavedListsAreTheHeaderAndTheRecordsAndReadBack) {
    CChManagerDlg chm("C:\\Data", nullptr, Cfg());
    chm.LoadChannelLists();
    CapChannelInfo a = Channel(20, 3, 7, 1, "Seven"), b = Channel(21, 4, 9, 0, "Nine");
    b.flags = kChFavorite | kChGuideOff;
    ASSERT_TRUE(chm.AppendRecord(kBandDtvAir, a));
    ASSERT_TRUE(chm.AppendRecord(kBandDtvAir, b));
    chm.SetCurrentIndex(kBandDtvAir, 1);
    chm.SaveChannelLists();
    EXPECT_EQ(Cfg()->m_ChIndex[kBandDtvAir], 1u);

    std::vector<uint8_t> bytes = ReadBytes(ListPath(kBandDtvAir));
    ASSERT_EQ(bytes.size(), 12u + 2 * 520u);
    const uint8_t head[12] = {0x78, 0x56, 0x34, 0x12, /* magic */ 0x00, 0x01, 0x00, 0x00, /* version 256 */
                              0x02, 0x00, 0x00, 0x00 /* count */};
    EXPECT_EQ(0, memcmp(bytes.data(), head, 12));
    a.flags |= kChInUse;
    b.flags |= kChInUse;
    EXPECT_EQ(0, memcmp(bytes.data() + 12, &a, 520));
    EXPECT_EQ(0, memcmp(bytes.data() + 12 + 520, &b, 520));
    // The other bands are written as empty lists.
    EXPECT_EQ(ReadBytes(ListPath(kBandAtvCable)).size(), 12u);

    CChManagerDlg again("C:\\Data", nullptr, Cfg());
    again.LoadChannelLists();
    ASSERT_EQ(again.Count(kBandDtvAir), 2);
    EXPECT_EQ(again.CurrentIndex(kBandDtvAir), 1);
    EXPECT_EQ(0, memcmp(again.GetChannel(kBandDtvAir, 1), &b, 520));
}

// Records of a file are outside input: an unterminated name and counts beyond their arrays are
// kept inside their fields (the sanitizer tree reads every entry the counts name).
TEST_F(ChannelListTest, RecordsOfAFileStayInsideTheirFields) {
    std::vector<uint8_t> bytes = ListBytes(kBandDtvCable, 1, 1);
    CapChannelInfo* ch = reinterpret_cast<CapChannelInfo*>(bytes.data() + 12);
    memset(ch->name, 'A', sizeof(ch->name));
    ch->videoCount = 0xFFFFFFFF;
    ch->audioCount = 1000;
    ch->otherCount = 17;
    WriteBytes(ListPath(kBandDtvCable), bytes);
    CChManagerDlg chm("C:\\Data", nullptr, Cfg());
    chm.LoadBand(kBandDtvCable);
    const CapChannelInfo* got = chm.GetChannel(kBandDtvCable, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(strlen(got->name), 31u);
    EXPECT_EQ(got->videoCount, 1u);
    EXPECT_EQ(got->audioCount, 8u);
    EXPECT_EQ(got->otherCount, 16u);
}

// The lists live with the main window: loaded when it is created, saved with its settings.
TEST_F(ChannelListTest, TheMainWindowLoadsAndSavesTheLists) {
    WriteBytes(ListPath(kBandAtvCable), ListBytes(kBandAtvCable, 4, 4));
    Open();
    ASSERT_TRUE(Chm());
    EXPECT_EQ(Chm()->Count(kBandAtvCable), 4);
    Chm()->RemoveRecord(kBandAtvCable, 0);
    frame->SaveSettings();
    std::vector<uint8_t> bytes = ReadBytes(ListPath(kBandAtvCable));
    ASSERT_EQ(bytes.size(), 12u + 3 * 520u);
    EXPECT_EQ(reinterpret_cast<const CapChannelInfo*>(bytes.data() + 12)->rfChannel, 11u);
}

// A stored current index outside the list counts as its first channel.
TEST_F(ChannelListTest, AStoredCurrentIndexOutsideTheListIsTheFirst) {
    WriteBytes(ListPath(kBandAtvAir), ListBytes(kBandAtvAir, 3, 3));
    for (DWORD stored : {0x7FFFFFFFu, 3u, 0x80000000u}) {
        Cfg()->m_ChIndex[kBandAtvAir] = stored;
        CChManagerDlg chm("C:\\Data", nullptr, Cfg());
        chm.LoadBand(kBandAtvAir);
        EXPECT_EQ(chm.CurrentIndex(kBandAtvAir), 0) << stored;
    }
    Cfg()->m_ChIndex[kBandAtvAir] = 2;
    CChManagerDlg chm("C:\\Data", nullptr, Cfg());
    chm.LoadBand(kBandAtvAir);
    EXPECT_EQ(chm.CurrentIndex(kBandAtvAir), 2);
}

// ---- tuning ------------------------------------------------------------------------------------

// A tune request carries the serial, the air bit of the band, the record's tuning words and the
// selected audio track (lowered to the channel's last track); an analog channel names no track.
TEST_F(ChannelListTest, TuneRequestsCarryTheChannelAndItsTrack) {
    Open();
    CapChannelInfo d = Channel(33, 5, 12, 2, "Twelve");
    d.modulation = 1;
    d.pcrPid = 0x31;
    d.videoCount = 1;
    d.video = {0x31, 0x02, 0, "und"};
    d.audioCount = 2;
    d.audio[0] = {0x34, 0x81, 0, "eng"};
    d.audio[1] = {0x35, 0x81, 0, "spa"};
    CapChannelInfo analog = Channel(4, 0, 4, 0, "Four");
    Chm()->AppendRecord(kBandDtvAir, d);
    Chm()->AppendRecord(kBandAtvAir, analog);
    Cfg()->m_CurTvMode = kBandDtvAir;
    api.tunes.clear();

    Chm()->TuneChannel(kBandDtvAir, 0, FALSE);
    Chm()->SelectAudioTrack(5);  // beyond the two tracks: the last one
    EXPECT_EQ(Chm()->SelectedAudioTrack(), 1);
    EXPECT_EQ(api.Count("SetDemuxChannelAsync(5,49,-1,-1,53,129)"), 1);
    Chm()->TuneChannel(-1, -1, FALSE);
    Chm()->TuneChannel(kBandAtvAir, 7, FALSE);  // an index beyond the count tunes the first
    ASSERT_EQ(api.tunes.size(), 3u);
    struct Expect {
        LONG serial, band;
        DWORD modulation, rf, program, pcr, videoType, videoPid, audioType, audioPid;
    } expect[] = {{1, 1, 1, 33, 5, 0x31, 0x02, 0x31, 0x81, 0x34},
                  {2, 1, 1, 33, 5, 0x31, 0x02, 0x31, 0x81, 0x35},
                  {3, 1, 0, 4, 0, 0, 0, 0, 0, 0}};
    for (size_t i = 0; i < 3; ++i) {
        const CapTuneRequest& r = api.tunes[i];
        const Expect& e = expect[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.serial, e.serial);
        EXPECT_EQ(r.band, e.band);
        EXPECT_EQ(r.modulation, e.modulation);
        EXPECT_EQ(r.rfChannel, e.rf);
        EXPECT_EQ(r.programNumber, e.program);
        EXPECT_EQ(r.pcrPid, e.pcr);
        EXPECT_EQ(r.videoType, e.videoType);
        EXPECT_EQ(r.videoPid, e.videoPid);
        EXPECT_EQ(r.audioType, e.audioType);
        EXPECT_EQ(r.audioPid, e.audioPid);
    }
    // A channel without audio entries has no track to select.
    Cfg()->m_CurTvMode = kBandAtvAir;
    api.Clear();
    Chm()->SelectAudioTrack(0);
    EXPECT_EQ(api.Made(), std::vector<std::string>{});
}

// Channel up and down walk the eligible channels with wrap-around: scrambled ones only with
// "PAY Ch", only favourites with "Favorites"; nothing is tuned in a band without one.
TEST_F(ChannelListTest, StepsWalkTheEligibleChannelsWithWrapAround) {
    Open();
    Cfg()->m_CurTvMode = kBandDtvCable;
    // rf 10 plain, 11 scrambled, 12 favourite, 13 scrambled favourite, 14 plain
    for (int i = 0; i < 5; ++i) {
        CapChannelInfo ch = Channel(DWORD(10 + i), DWORD(i + 1), DWORD(i + 2), 0, "ch");
        ch.scrambled = (i == 1 || i == 3);
        ch.flags = (i == 2 || i == 3) ? kChFavorite : 0;
        Chm()->AppendRecord(kBandDtvCable, ch);
    }
    struct Case {
        const char* what;
        DWORD pay, favorites;
        int from, step;
        std::vector<DWORD> rf;  // tuned, one step after another
    } cases[] = {
        {"up, wrapping past the end", 0, 0, 2, 1, {14, 10, 12, 14}},
        {"down, wrapping before the start", 0, 0, 0, -1, {14, 12, 10, 14}},
        {"pay channels included", 1, 0, 0, 1, {11, 12, 13, 14, 10}},
        {"favourites only", 0, 1, 0, 1, {12, 12}},
        {"favourites with pay channels", 1, 1, 2, 1, {13, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cfg()->m_PayTvView = c.pay;
        Cfg()->m_FavoriteView = c.favorites;
        Chm()->SetCurrentIndex(kBandDtvCable, c.from);
        api.tunes.clear();
        for (size_t k = 0; k < c.rf.size(); ++k)
            EXPECT_TRUE(Chm()->StepChannel(c.step));
        ASSERT_EQ(api.tunes.size(), c.rf.size());
        for (size_t k = 0; k < c.rf.size(); ++k)
            EXPECT_EQ(api.tunes[k].rfChannel, c.rf[k]) << k;
    }
    // A band whose channels are all scrambled has nothing to step to.
    Cfg()->m_PayTvView = 0;
    Cfg()->m_FavoriteView = 0;
    Cfg()->m_CurTvMode = kBandAtvCable;
    CapChannelInfo locked = Channel(50, 0, 50, 0, "locked");
    locked.scrambled = 1;
    Chm()->AppendRecord(kBandAtvCable, locked);
    api.tunes.clear();
    EXPECT_FALSE(Chm()->StepChannel(1));
    EXPECT_FALSE(Chm()->StepChannel(-1));
    EXPECT_TRUE(api.tunes.empty());
    int first = -1;
    EXPECT_EQ(Chm()->FindNextChannel(kBandDtvCable, 0, 1, &first), 3);
    EXPECT_EQ(first, 2);
}

// A change is reported back by serial: only the latest request's report pushes the history and
// tells the PSI filter the channel; recall tunes the previous entry and rotates the history.
TEST_F(ChannelListTest, ReportedChangesFeedTheHistoryThatRecallWalks) {
    Open();
    Cfg()->m_CurTvMode = kBandDtvAir;
    Cfg()->m_Qchmax = 3;
    for (int i = 0; i < 4; ++i) {
        CapChannelInfo ch = Channel(DWORD(20 + i), DWORD(i + 1), DWORD(i + 5), 0, "ch");
        ch.sourceId = DWORD(100 + i);
        Chm()->AppendRecord(kBandDtvAir, ch);
    }
    auto tuneAndReport = [&](int index) {
        Chm()->TuneChannel(-1, index, FALSE);
        Chm()->OnChannelChanged(Chm()->TuneSerial());
    };
    auto history = [&] {
        int n = 0;
        const int* h = Chm()->History(&n);
        return std::vector<int>(h, h + n);
    };
    api.Clear();
    tuneAndReport(2);
    EXPECT_EQ(api.Count("PsiCall8(1)"), 1);
    EXPECT_EQ(api.Count("PsiCall9(102,3)"), 1);
    EXPECT_EQ(api.Count("GetSignalStatus"), 1);
    EXPECT_TRUE(Chm()->IsGuideAllowed());
    tuneAndReport(1);
    tuneAndReport(0);
    EXPECT_EQ(history(), (std::vector<int>{0, 1, 2}));  // A=0, B=1, C=2
    tuneAndReport(3);
    EXPECT_EQ(history(), (std::vector<int>{3, 0, 1})) << "the oldest falls off beyond m_Qchmax";
    // A stale report changes nothing.
    Chm()->TuneChannel(-1, 2, FALSE);
    api.Clear();
    EXPECT_EQ(Chm()->OnChannelChanged(Chm()->TuneSerial() - 1), 0);
    EXPECT_EQ(api.Made(), std::vector<std::string>{});
    EXPECT_EQ(history(), (std::vector<int>{3, 0, 1}));
    Chm()->OnChannelChanged(Chm()->TuneSerial());
    EXPECT_EQ(history(), (std::vector<int>{2, 3, 0}));
    api.tunes.clear();
    Chm()->RecallPreviousChannel();
    ASSERT_EQ(api.tunes.size(), 1u);
    EXPECT_EQ(api.tunes[0].rfChannel, 23u);
    Chm()->OnChannelChanged(Chm()->TuneSerial());
    EXPECT_EQ(history(), (std::vector<int>{3, 0, 2}));
    // One entry: nothing to recall.
    Chm()->ClearHistory();
    tuneAndReport(1);
    api.tunes.clear();
    Chm()->RecallPreviousChannel();
    EXPECT_TRUE(api.tunes.empty());
}

// The frame's notification 2 reports a change; a tune refused by the gate queues nothing and
// still makes the channel current.
TEST_F(ChannelListTest, TheGateDecidesWhetherATuneIsQueued) {
    Open();
    CloseBoxes();
    Cfg()->m_CurTvMode = kBandAtvCable;
    Chm()->AppendRecord(kBandAtvCable, Channel(5, 0, 5, 0, "Five"));
    Chm()->AppendRecord(kBandAtvCable, Channel(6, 0, 6, 0, "Six"));
    ASSERT_TRUE(frame->BeginOperation(kBusyScan));
    api.tunes.clear();
    Chm()->TuneChannel(-1, 1, TRUE);
    EXPECT_TRUE(api.tunes.empty());
    EXPECT_EQ(Chm()->CurrentIndex(kBandAtvCable), 1);
    EXPECT_EQ(BoxTexts().size(), 1u) << "the gate shows its own refusal";
    CloseBoxes();
    frame->EndOperation(kBusyScan);
    Chm()->TuneChannel(-1, 0, TRUE);
    ASSERT_EQ(api.tunes.size(), 1u);
    EXPECT_EQ(frame->BusyBits() & kBusyChannel, 0u);
    api.Clear();
    Notify(CapNotifyChannelChanged, LPARAM(Chm()->TuneSerial()));
    int n = 0;
    Chm()->History(&n);
    EXPECT_EQ(n, 1);
}

// The guide poll fetches the current channel's guide block while its guide is allowed and the
// command queue has room, and stores its events under the band and number; the records are
// taken from the block.
TEST_F(ChannelListTest, ThePollStoresTheCurrentChannelsGuideBlocks) {
    Open();
    Cfg()->m_CurTvMode = kBandDtvAir;
    CapChannelInfo off = Channel(31, 2, 8, 2, "no guide");
    off.flags = kChGuideOff;
    Chm()->AppendRecord(kBandDtvAir, Channel(30, 1, 7, 1, "guide"));
    Chm()->AppendRecord(kBandDtvAir, off);
    SYSTEMTIME today;
    FILETIME nine = TodayAt(9, &today);
    std::vector<HGLOBAL> handed;
    api.onPsiCall10 = GuideBlocks(nine, &handed);
    auto polled = [&] {
        int before = api.Count("PsiCall10");
        Chm()->PollEpg();
        return api.Count("PsiCall10") - before;
    };
    EXPECT_EQ(polled(), 0) << "no channel tuned yet";
    Chm()->TuneChannel(-1, 0, FALSE);
    Chm()->OnChannelChanged(Chm()->TuneSerial());
    api.room = false;
    EXPECT_EQ(polled(), 0) << "no room in the command queue";
    api.room = true;
    EXPECT_EQ(polled(), 1);
    EXPECT_EQ(Chm()->EpgStore()->HasDay(kBandDtvAir, 7, 1, &today), 1);
    EXPECT_EQ(Chm()->EpgStore()->HasDay(kBandDtvAir, 8, 2, &today), 0);
    for (HGLOBAL h : handed)
        EXPECT_EQ(GlobalFlags(h), UINT(GMEM_INVALID_HANDLE)) << "an event record was kept";
    // A channel whose guide reception is off is not polled.
    Chm()->TuneChannel(-1, 1, FALSE);
    Chm()->OnChannelChanged(Chm()->TuneSerial());
    EXPECT_FALSE(Chm()->IsGuideAllowed());
    EXPECT_EQ(polled(), 0);
}

// ---- table edits and the scan backup -----------------------------------------------------------

// No band takes a record beyond its capacity: appends and inserts are refused once it is full.
TEST_F(ChannelListTest, AFullBandRefusesFurtherRecords) {
    CChManagerDlg chm("C:\\Data", nullptr, Cfg());
    chm.LoadChannelLists();
    for (int band = 0; band < kBandCount; ++band) {
        SCOPED_TRACE(band);
        for (int i = 0; i < kChCapacity[band]; ++i)
            ASSERT_TRUE(chm.AppendRecord(band, Channel(DWORD(i), 0, DWORD(i), 0, "x")));
        EXPECT_FALSE(chm.AppendRecord(band, Channel(1, 0, 1, 0, "over")));
        EXPECT_FALSE(chm.InsertRecord(band, 0, Channel(1, 0, 1, 0, "over")));
        EXPECT_EQ(chm.Count(band), kChCapacity[band]);
        EXPECT_STREQ(chm.GetChannel(band, 0)->name, "x");
    }
}

// Insert and remove keep the list without holes; an insert before the current channel moves the
// current index with it.
TEST_F(ChannelListTest, InsertsAndRemovalsKeepTheListInOrder) {
    CChManagerDlg chm("C:\\Data", nullptr, Cfg());
    chm.LoadChannelLists();
    for (DWORD rf : {1u, 2u, 3u})
        chm.AppendRecord(kBandAtvAir, Channel(rf, 0, rf, 0, "x"));
    chm.SetCurrentIndex(kBandAtvAir, 1);
    chm.InsertRecord(kBandAtvAir, 0, Channel(9, 0, 9, 0, "new"));
    EXPECT_EQ(chm.CurrentIndex(kBandAtvAir), 2);
    EXPECT_EQ(chm.GetChannel(kBandAtvAir, 2)->rfChannel, 2u);
    EXPECT_EQ(Rfs(chm, kBandAtvAir), (std::vector<DWORD>{9, 1, 2, 3}));
    CapChannelInfo out;
    ASSERT_TRUE(chm.RemoveRecord(kBandAtvAir, 1, &out));
    EXPECT_EQ(out.rfChannel, 1u);
    EXPECT_FALSE(chm.RemoveRecord(kBandAtvAir, 3));
    EXPECT_EQ(Rfs(chm, kBandAtvAir), (std::vector<DWORD>{9, 2, 3}));
    EXPECT_TRUE(chm.HasNumber(kBandAtvAir, 2, 0));
    EXPECT_FALSE(chm.HasNumber(kBandAtvAir, 1, 0));
}

// After a scan, channels found again take their old name, number, flags and place; new ones
// follow in scan order; Recover gives every band its previous list and current channel back.
TEST_F(ChannelListTest, MergeKeepsTheOldOrderAndRecoverGivesTheListsBack) {
    CChManagerDlg chm("C:\\Data", nullptr, Cfg());
    chm.LoadChannelLists();
    CapChannelInfo a = Channel(30, 1, 30, 1, "Old A"), b = Channel(31, 1, 31, 1, "Old B"),
                   c = Channel(32, 2, 32, 2, "Old C");
    b.flags = kChFavorite;
    for (const CapChannelInfo& ch : {a, b, c})
        chm.AppendRecord(kBandDtvCable, ch);
    chm.SetCurrentIndex(kBandDtvCable, 2);
    chm.TakeScanBackup();
    chm.ClearBand(kBandDtvCable);
    // Scan order: a new channel, then B and A found again (renamed by the broadcast); C is gone.
    for (const CapChannelInfo& ch :
         {Channel(40, 9, 40, 0, "New"), Channel(31, 1, 99, 0, "B now"), Channel(30, 1, 98, 0, "A now")})
        chm.AppendRecord(kBandDtvCable, ch);
    chm.MergeWithBackup(kBandDtvCable);
    EXPECT_EQ(Rfs(chm, kBandDtvCable), (std::vector<DWORD>{30, 31, 40}));
    const CapChannelInfo* mb = chm.GetChannel(kBandDtvCable, 1);
    EXPECT_STREQ(mb->name, "Old B");
    EXPECT_EQ(mb->major, 31u);
    EXPECT_EQ(mb->minor, 1u);
    EXPECT_EQ(mb->flags & kChFavorite, kChFavorite);
    EXPECT_STREQ(chm.GetChannel(kBandDtvCable, 2)->name, "New");

    chm.AppendRecord(kBandAtvAir, Channel(7, 0, 7, 0, "scanned into an empty band"));
    chm.RecoverScanBackup();
    EXPECT_EQ(Rfs(chm, kBandDtvCable), (std::vector<DWORD>{30, 31, 32}));
    EXPECT_EQ(chm.CurrentIndex(kBandDtvCable), 2);
    EXPECT_EQ(chm.Count(kBandAtvAir), 0);
}

// The source switch tells the channel manager the TV mode: digital or analog of the same half.
TEST_F(ChannelListTest, ASwitchToTvPicksTheBandOfTheSameHalf) {
    Open();
    struct Case {
        DWORD from, mode, videoInput, flag, to;
    } cases[] = {
        {kBandAtvAir, CapGraphDigitalTv, 0, 0, kBandDtvAir},
        {kBandDtvAir, CapGraphCard, 0, 0, kBandAtvAir},
        {kBandDtvCable, CapGraphCard, 0, 0, kBandAtvCable},
        {kBandAtvCable, CapGraphDigitalTv, 0, 0, kBandDtvCable},
        {kBandAtvCable, CapGraphDigitalTv, 0, 1, kBandAtvCable},
        {kBandAtvCable, CapGraphCard, 4, 0, kBandAtvCable},
        {7, CapGraphCard, 0, 0, kBandAtvCable},  // a stored value above 3 counts as 1
    };
    for (const Case& c : cases) {
        Cfg()->m_CurTvMode = c.from;
        Chm()->SetTvModeForSource(c.mode, c.videoInput, 0, c.flag);
        EXPECT_EQ(Chm()->CurrentBand(), int(c.to)) << c.from << " " << c.mode;
    }
}

// A switch to the tuner with the TV flag (the DTV and ATV buttons) makes the band of that kind
// current and tunes its current channel again between the build and the run.
TEST_F(ChannelListTest, ASwitchToTheTunerTunesTheBandsCurrentChannel) {
    Open();
    Cfg()->m_CurTvMode = kBandAtvAir;
    Chm()->AppendRecord(kBandDtvAir, Channel(30, 1, 7, 1, "a"));
    Chm()->AppendRecord(kBandDtvAir, Channel(31, 2, 8, 0, "b"));
    Chm()->SetCurrentIndex(kBandDtvAir, 1);
    api.Clear();
    api.tunes.clear();
    SourceRequest dtv = {CapGraphDigitalTv, nullptr, 0, kKeepAudioInput, 0, 1};
    ASSERT_EQ(frame->SwitchSource(dtv), 1);
    EXPECT_EQ(Chm()->CurrentBand(), kBandDtvAir);
    ASSERT_EQ(api.tunes.size(), 1u);
    EXPECT_EQ(api.tunes[0].rfChannel, 31u);
    std::vector<std::string> made = api.Made();
    auto at = [&](const char* call) { return std::find(made.begin(), made.end(), call) - made.begin(); };
    EXPECT_LT(at("BuildGraphAsync"), at("QueueTuneAsync"));
    EXPECT_LT(at("QueueTuneAsync"), at("RunGraphAsync"));
    // Without the flag (a reservation's switch) the band stays and nothing is tuned by the switch.
    Cfg()->m_CurTvMode = kBandDtvAir;
    api.tunes.clear();
    SourceRequest atv = {CapGraphCard, nullptr, 0, kKeepAudioInput, 0, 0};
    ASSERT_EQ(frame->SwitchSource(atv), 1);
    EXPECT_EQ(Chm()->CurrentBand(), kBandDtvAir);
    EXPECT_TRUE(api.tunes.empty());
}

// A channel table from the capture API brings the audio tracks of the current band's channels.
TEST_F(ChannelListTest, AChannelTableUpdatesTheAudioTracks) {
    Open();
    Cfg()->m_CurTvMode = kBandDtvAir;
    Chm()->AppendRecord(kBandDtvAir, Channel(22, 3, 22, 1, "x"));
    Chm()->AppendRecord(kBandDtvAir, Channel(22, 4, 22, 2, "y"));
    std::unique_ptr<CapChannelTable> table(new CapChannelTable());
    table->count = 1;
    table->channel[0] = Channel(22, 4, 0, 0, "");
    table->channel[0].audioCount = 3;
    table->channel[0].audio[2] = {0x44, 0x81, 0, "fra"};
    Chm()->UpdateAudioTracks(table.get());
    EXPECT_EQ(Chm()->GetChannel(kBandDtvAir, 0)->audioCount, 0u);
    EXPECT_EQ(Chm()->GetChannel(kBandDtvAir, 1)->audioCount, 3u);
    EXPECT_EQ(Chm()->GetChannel(kBandDtvAir, 1)->audio[2].pid, 0x44u);
    EXPECT_STREQ(Chm()->GetChannel(kBandDtvAir, 1)->name, "y");
}

// The texts other windows show of the current channel.
TEST_F(ChannelListTest, CurrentChannelTexts) {
    Open();
    Cfg()->m_CurTvMode = kBandDtvCable;
    char band[16], number[16], name[32], codec[8];
    Chm()->GetChannelTexts(band, number, name, codec);
    EXPECT_STREQ(band, "DTV (C)");
    EXPECT_STREQ(number, "");
    int b = 0;
    DWORD major = 1, minor = 1;
    Chm()->GetCurrentChannel(&b, &major, &minor, name);
    EXPECT_EQ(b, -1);
    CapChannelInfo ch = Channel(40, 1, 7, 3, "Seven");
    ch.h264 = 1;
    ch.videoCount = 1;
    ch.video.streamType = 0x1B;
    Chm()->AppendRecord(kBandDtvCable, ch);
    Chm()->SetCurrentIndex(kBandDtvCable, 0);
    Chm()->GetChannelTexts(band, number, name, codec);
    EXPECT_STREQ(number, "7-3");
    EXPECT_STREQ(name, "Seven");
    EXPECT_STREQ(codec, "H264");
    EXPECT_EQ(Chm()->GetVideoStreamType(), 0x1Bu);
    Chm()->GetCurrentChannel(&b, &major, &minor, name);
    EXPECT_EQ(b, kBandDtvCable);
    EXPECT_EQ(major, 7u);
    EXPECT_EQ(minor, 3u);
    char text[16];
    CChManagerDlg::FormatChannelNumber(9, 0, text);
    EXPECT_STREQ(text, "9");
}

}  // namespace

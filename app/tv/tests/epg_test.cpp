// The programme-guide store: blocks stored per band, channel and date with their versions, days
// listed for display, now/next answers, purging, refused and damaged input, and the decoding of
// broadcast texts, on the platform's local clock set by each test.
#include <gtest/gtest.h>

#include <sim/clock.h>
#include <sim/machine.h>

#include <cstring>
#include <string>
#include <vector>

#include "EpgStore.h"

namespace {

const char kRoot[] = "C:\\EpgTest\\EpgData";

// A local time; the guide reads no weekday.
SYSTEMTIME At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return SYSTEMTIME{WORD(y), WORD(mo), 0, WORD(d), WORD(h), WORD(mi), WORD(s), 0};
}

FILETIME Ft(const SYSTEMTIME& st) {
    FILETIME ft = {};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// A multiple-string structure of one string of one uncompressed mode-0 segment.
std::vector<BYTE> Mss(const std::string& text) {
    std::vector<BYTE> b(8 + text.size());
    const BYTE head[8] = {0x01, 'k', 'o', 'r', 0x01, 0x00, 0x00, BYTE(text.size())};
    memcpy(b.data(), head, sizeof(head));
    memcpy(b.data() + 8, text.data(), text.size());
    return b;
}

HGLOBAL Event(const SYSTEMTIME& start, DWORD duration_s, const std::string& title, DWORD id = 1) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(EpgEventRec));
    EpgEventRec* r = static_cast<EpgEventRec*>(GlobalLock(h));
    r->kind = 1;
    r->channelKey = 7;
    r->eventId = id;
    FILETIME ft = Ft(start);
    r->startLow = ft.dwLowDateTime;
    r->startHigh = ft.dwHighDateTime;
    r->duration_s = duration_s;
    std::vector<BYTE> t = Mss(title);
    r->titleLength = DWORD(t.size());
    memcpy(r->title, t.data(), t.size());
    std::vector<BYTE> d = Mss("about " + title);
    r->descriptionLength = DWORD(d.size());
    memcpy(r->description, d.data(), d.size());
    GlobalUnlock(h);
    return h;
}

struct Ev {
    SYSTEMTIME start;
    DWORD duration_s;
    const char* title;
};

PsiEvent Block(const SYSTEMTIME& start, DWORD version, const std::vector<Ev>& events) {
    PsiEvent b = {};
    b.blockStart = Ft(start);
    b.version = version;
    for (const Ev& e : events) {
        b.event[b.count] = Event(e.start, e.duration_s, e.title, b.count + 1);
        ++b.count;
    }
    return b;
}

std::string Title(const EpgEventRec& r) {
    char out[128];
    CEpgStore::DecodeMultipleString(r.title, int(r.titleLength), out, sizeof(out));
    return out;
}

class EpgStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeleteFileA("C:\\EpgTest\\EpgData\\ARspace.dtb");
        DeleteFileA("C:\\EpgTest\\EpgData\\DDAtable.dtb");
        CreateDirectoryA("C:\\EpgTest", nullptr);
        WpClockSetTimeZone(-540, FALSE);
        SetNow(At(2026, 12, 20, 12, 10));
        blocks = WpGlobalBlockCount();
        ASSERT_EQ(store.Open(kRoot), 1);
    }
    void TearDown() override { EXPECT_EQ(WpGlobalBlockCount(), blocks) << "every record of a block is freed"; }
    void SetNow(const SYSTEMTIME& st) { ASSERT_TRUE(WpClockSetLocalTime(&st)); }

    int Write(int band, int major, int minor, PsiEvent block) {
        int r = store.WriteBlock(band, major, minor, &block, 0);
        EXPECT_EQ(block.count, 0u);
        for (HGLOBAL h : block.event)
            EXPECT_EQ(h, nullptr);
        return r;
    }
    // The names of a store folder in the store's own order.
    std::vector<std::string> Names(const char* folder) {
        std::vector<std::string> out;
        CAREngine* e = store.Engine();
        int h = e->AR_CreateFile(folder, AR_MODE_OPEN);
        if (h < 0)
            return out;
        int count = 0;
        e->AR_GetDirCount(h, &count);
        std::vector<_LISTENTRY> entries(count + 1);
        _LISTMANAGER list = {};
        list.entries = entries.data();
        e->AR_GetDirName(h, 0, count, &list);
        e->AR_CloseFile(h);
        for (int i = list.head; i >= 0; i = entries[i].next)
            out.push_back(entries[i].name);
        return out;
    }
    std::vector<std::string> Day(int band, int major, int minor, const SYSTEMTIME& day) {
        _LISTMANAGER list = {};
        std::vector<std::string> out;
        if (store.ListDay(band, major, minor, &day, &list)) {
            for (int i = list.head; i >= 0; i = list.entries[i].next)
                out.push_back(list.entries[i].name);
        }
        CEpgStore::FreeList(&list);
        return out;
    }
    std::vector<BYTE> Area(const std::string& name, int area) {
        CAREngine* e = store.Engine();
        int h = e->AR_CreateFile(name.c_str(), AR_MODE_OPEN);
        if (h < 0)
            return {};
        std::vector<BYTE> b(1024);
        int n = e->AR_ReadFile(h, b.data(), int(b.size()), area);
        e->AR_CloseFile(h);
        b.resize(n < 0 ? 0 : n);
        return b;
    }

    DWORD blocks = 0;
    CEpgStore store;
};

const char kDay20[] = "\\EpgData\\DTV(c)\\Ch(7-1)\\Data\\2026-12-20";
const char kVersion20[] = "\\EpgData\\DTV(c)\\Ch(7-1)\\Version\\2026-12-20";

TEST(EpgPath, NamesOfEveryKindAndBand) {
    SYSTEMTIME d = At(2026, 1, 5);
    struct Case {
        int band, kind;
        const SYSTEMTIME* date;
        const char* path;
    } cases[] = {
        {0, kEpgData, &d, "\\EpgData\\DTV(c)\\Ch(11-2)\\Data\\2026-01-05"},
        {1, kEpgVersion, &d, "\\EpgData\\ATV(c)\\Ch(11-2)\\Version\\2026-01-05"},
        {2, kEpgMaster, nullptr, "\\EpgData\\DTV(a)\\Ch(11-2)\\MasterCH"},
        {3, kEpgShared, nullptr, "\\EpgData\\ATV(a)\\Ch(11-2)\\SharedCH"},
        {3, kEpgBand, &d, "\\EpgData\\ATV(a)"},
        {4, kEpgData, &d, "\\EpgData"},
        {-1, kEpgData, &d, "\\EpgData"},
    };
    for (const Case& c : cases) {
        char path[260];
        CEpgStore::BuildPath(path, c.band, 11, 2, c.date, c.kind);
        EXPECT_STREQ(path, c.path) << c.band << " " << c.kind;
    }
}

// Each event's record is stored unchanged under its start; the version file holds the stamp in
// area 1 and the start list in area 0; an event on air sets 0x80; storage survives a reopen.
TEST_F(EpgStoreTest, BlockStoresEachRecordUnderItsStartWithItsStampAndList) {
    PsiEvent b = Block(At(2026, 12, 20, 12), 5,
                       {{At(2026, 12, 20, 12), 1800, "Noon News"}, {At(2026, 12, 20, 12, 30), 3600, "Weather"}});
    EpgEventRec first;
    memcpy(&first, GlobalLock(b.event[0]), sizeof(first));
    GlobalUnlock(b.event[0]);
    EXPECT_EQ(Write(0, 7, 1, b), kEpgStored | kEpgOnAir);
    EXPECT_EQ(Names(kDay20), (std::vector<std::string>{"12:00", "12:30"}));
    std::vector<BYTE> stored = Area(std::string(kDay20) + "\\12:00", 0);
    ASSERT_EQ(stored.size(), sizeof(EpgEventRec));
    EXPECT_EQ(memcmp(stored.data(), &first, sizeof(first)), 0);
    EXPECT_EQ(Area(std::string(kVersion20) + "\\12", 1), (std::vector<BYTE>{5, 0, 0, 0, 2, 0, 0, 0}));
    std::vector<BYTE> list = Area(std::string(kVersion20) + "\\12", 0);
    ASSERT_EQ(list.size(), 220u);
    EXPECT_EQ(list[0], 2);
    FILETIME second = Ft(At(2026, 12, 20, 12, 30));
    EXPECT_EQ(memcmp(list.data() + 12, &second, 8), 0);

    // Nothing on air: only the stored bit.
    EXPECT_EQ(Write(0, 7, 1, Block(At(2026, 12, 20, 15), 1, {{At(2026, 12, 20, 15), 600, "Later"}})), kEpgStored);

    CEpgStore again;
    ASSERT_EQ(again.Open(kRoot), 1);
    SYSTEMTIME day = At(2026, 12, 20);
    EXPECT_EQ(again.HasDay(0, 7, 1, &day), 1);
    SYSTEMTIME other = At(2026, 12, 21);
    EXPECT_EQ(again.HasDay(0, 7, 1, &other), 0);
    EXPECT_EQ(again.HasDay(1, 7, 1, &day), 0);
    EXPECT_EQ(again.HasDay(0, 7, 2, &day), 0);
}

// A block already stored (equal version and count) writes nothing and still frees its records;
// a new version first deletes the event files of the previous list.
TEST_F(EpgStoreTest, VersionsStoreOnceAndReplaceTheirEvents) {
    SYSTEMTIME s = At(2026, 12, 20, 18);
    EXPECT_EQ(Write(0, 7, 1, Block(s, 1, {{At(2026, 12, 20, 18), 1800, "A"}, {At(2026, 12, 20, 18, 30), 1800, "B"}})),
              kEpgStored);
    EXPECT_EQ(Write(0, 7, 1, Block(s, 1, {{At(2026, 12, 20, 18), 1800, "X"}, {At(2026, 12, 20, 18, 30), 60, "Y"}})), 0);
    EpgEventRec r;
    _LISTMANAGER list = {};
    SYSTEMTIME day = At(2026, 12, 20);
    ASSERT_EQ(store.ListDay(0, 7, 1, &day, &list), 1);
    ASSERT_EQ(store.ReadEvent(0, &list, &r), 1);
    EXPECT_EQ(Title(r), "A") << "the equal stamp kept the first block";

    EXPECT_EQ(Write(0, 7, 1, Block(s, 2, {{At(2026, 12, 20, 18), 900, "C"}, {At(2026, 12, 20, 19, 15), 900, "D"}})),
              kEpgStored);
    EXPECT_EQ(Day(0, 7, 1, day), (std::vector<std::string>{"18:00", "19:15"}));
    ASSERT_EQ(store.ListDay(0, 7, 1, &day, &list), 1);
    ASSERT_EQ(store.ReadEvent(0, &list, &r), 1);
    EXPECT_EQ(Title(r), "C");
    EXPECT_EQ(store.ReadEvent(2, &list, &r), 0) << "past the listing";
    EXPECT_EQ(store.ReadEvent(-1, &list, &r), 0);
    CEpgStore::FreeList(&list);
    // The same version with another count is another block.
    EXPECT_EQ(Write(0, 7, 1, Block(s, 2, {{At(2026, 12, 20, 20), 900, "E"}})), kEpgStored);
    EXPECT_EQ(Day(0, 7, 1, day), (std::vector<std::string>{"20:00"}));
}

// An event begun on the date before its block is stored as "P" in the block's date; the listing
// shows it before the day's own events wherever the engine placed it.
TEST_F(EpgStoreTest, EventsBegunTheDayBeforeAreListedFirst) {
    EXPECT_EQ(Write(0, 7, 1, Block(At(2026, 12, 20, 3), 1, {{At(2026, 12, 20, 3), 3600, "Three"}})), kEpgStored);
    EXPECT_EQ(Write(0, 7, 1,
                    Block(At(2026, 12, 20, 0), 1,
                          {{At(2026, 12, 20, 1, 40), 600, "Late"},
                           {At(2026, 12, 19, 23, 30), 3600, "Film"},
                           {At(2026, 12, 20, 0, 30), 3600, "Talk"}})),
              kEpgStored);
    EXPECT_EQ(Names(kDay20), (std::vector<std::string>{"03:00", "01:40", "P23:30", "00:30"}));
    SYSTEMTIME day = At(2026, 12, 20);
    EXPECT_EQ(Day(0, 7, 1, day), (std::vector<std::string>{"P23:30", "00:30", "01:40", "03:00"}));
    EXPECT_TRUE(Day(0, 7, 1, At(2026, 12, 19)).empty()) << "the P event belongs to its block's date";

    // A new version of the block deletes its P file too.
    EXPECT_EQ(Write(0, 7, 1, Block(At(2026, 12, 20, 0), 2, {{At(2026, 12, 20, 0, 30), 3600, "Talk"}})), kEpgStored);
    EXPECT_EQ(Day(0, 7, 1, day), (std::vector<std::string>{"00:30", "03:00"}));
}

TEST_F(EpgStoreTest, NowAndNextOfADay) {
    EXPECT_EQ(Write(0, 7, 1,
                    Block(At(2026, 12, 20, 0), 1,
                          {{At(2026, 12, 19, 23, 30), 3600, "Film"},
                           {At(2026, 12, 20, 1), 86400, "Loop"},
                           {At(2026, 12, 20, 2, 30), 1800, "Short"}})),
              kEpgStored | kEpgOnAir)
        << "the day-long announcement is on air at noon";
    EXPECT_EQ(Write(0, 7, 1, Block(At(2026, 12, 20, 21), 1, {{At(2026, 12, 20, 22), 3600, "Last"}})), kEpgStored);
    struct Case {
        SYSTEMTIME at;
        int found;
        const char* title;
        int upcoming;
    } cases[] = {
        {At(2026, 12, 20, 0, 5), 1, "Film", 0},       // begun the day before, still on air
        {At(2026, 12, 20, 0, 30), 1, "Loop", 1},      // the gap before the next event
        {At(2026, 12, 20, 2, 29, 59), 1, "Loop", 0},  // a day-long announcement lasts to the next start
        {At(2026, 12, 20, 2, 30), 1, "Short", 0},     {At(2026, 12, 20, 12), 1, "Last", 1},
        {At(2026, 12, 20, 22, 59, 59), 1, "Last", 0}, {At(2026, 12, 20, 23), 0, "", 0},  // the day's last event is over
        {At(2026, 12, 21, 0, 10), 0, "", 0},                                             // a day without data
    };
    for (int useCache = 0; useCache < 2; ++useCache) {
        for (const Case& c : cases) {
            FILETIME t = Ft(c.at);
            EpgEventRec r = {};
            int upcoming = -1;
            ASSERT_EQ(store.GetNowNext(0, 7, 1, &t, &r, &upcoming, useCache), c.found)
                << c.at.wDay << " " << c.at.wHour << ":" << c.at.wMinute << " cache " << useCache;
            if (c.found) {
                EXPECT_EQ(Title(r), c.title) << c.at.wHour << ":" << c.at.wMinute;
                EXPECT_EQ(upcoming, c.upcoming) << c.at.wHour << ":" << c.at.wMinute;
            }
        }
    }
    // A cached day learns of a block stored since.
    FILETIME t = Ft(At(2026, 12, 20, 12));
    EpgEventRec r = {};
    int upcoming = -1;
    ASSERT_EQ(store.GetNowNext(0, 7, 1, &t, &r, &upcoming, 1), 1);
    EXPECT_EQ(Title(r), "Last");
    EXPECT_EQ(Write(0, 7, 1, Block(At(2026, 12, 20, 12), 1, {{At(2026, 12, 20, 11, 50), 1800, "Noon"}})),
              kEpgStored | kEpgOnAir);
    ASSERT_EQ(store.GetNowNext(0, 7, 1, &t, &r, &upcoming, 1), 1);
    EXPECT_EQ(Title(r), "Noon");
    EXPECT_EQ(upcoming, 0);
    // Another channel has no guide.
    EXPECT_EQ(store.GetNowNext(0, 7, 2, &t, &r, &upcoming, 1), 0);
}

// The status line: the event on air until its end, the next one flagged until its start, and
// the event 5 minutes on once the one on air ends within 5 minutes.
TEST_F(EpgStoreTest, TheStatusLineShowsTheEventOnAirOrTheNextOne) {
    std::string longTitle = "\xB0\xA1" + std::string(30, 'x') + "\xB3\xAA";  // 가 x*30 나
    EXPECT_EQ(Write(0, 7, 1,
                    Block(At(2026, 12, 20, 18), 1,
                          {{At(2026, 12, 20, 18), 3600, "News"},
                           {At(2026, 12, 20, 19), 1800, "Weather"},
                           {At(2026, 12, 20, 20), 600, longTitle.c_str()}})),
              kEpgStored);
    struct Case {
        SYSTEMTIME at;
        int found;
        const char* text;
        DWORD expiry_ms;
        int targetHour, targetMinute;
    } cases[] = {
        {At(2026, 12, 20, 18, 10), 1, "News\r +50", 10000, 19, 0},
        {At(2026, 12, 20, 18, 59, 55), 1, "N > Weather\r +0", 5000, 19, 0},  // the next event 5 minutes on
        {At(2026, 12, 20, 19, 26), 1, "N > \xB0\xA1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xB3\xAA\r +34", 10000, 20, 0},
        {At(2026, 12, 20, 20, 6), 1, "\xB0\xA1xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xB3\xAA\r +4", 10000, 20,
         10},  // nothing on
        {At(2026, 12, 20, 17, 0), 1, "N > News\r +60", 10000, 18, 0},
        {At(2026, 12, 20, 20, 30), 0, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EpgGuideLine line;
        FILETIME t = Ft(c.at);
        ASSERT_EQ(store.GuideLine(0, 7, 1, t, &line), c.found) << c.text;
        EXPECT_STREQ(line.text, c.text);
        EXPECT_EQ(line.expiry_ms, c.expiry_ms) << c.text;
        if (c.found) {
            SYSTEMTIME target = {};
            FileTimeToSystemTime(&line.target, &target);
            EXPECT_EQ(target.wHour, c.targetHour) << c.text;
            EXPECT_EQ(target.wMinute, c.targetMinute) << c.text;
        }
    }
    EpgGuideLine line;
    ASSERT_EQ(store.GuideLine(0, 7, 1, Ft(At(2026, 12, 20, 19, 45)), &line), 1);
    EXPECT_EQ(std::string(line.windowTitle), "\xB0\xA1" + std::string(30, 'x')) << "32 bytes, 나 left whole";
    EXPECT_EQ(std::string(line.title), longTitle);
}

// Purging with a date deletes the Data and Version folders of every earlier date, in every band
// and channel, and keeps that date's and later ones and names that are no dates.
TEST_F(EpgStoreTest, PurgeDeletesTheDaysBeforeTheDate) {
    const int channels[][3] = {{0, 7, 1}, {2, 9, 0}, {3, 5, 3}};
    for (const auto& c : channels) {
        for (int d = 17; d <= 21; ++d)
            EXPECT_EQ(Write(c[0], c[1], c[2], Block(At(2026, 12, d, 6), 1, {{At(2026, 12, d, 6), 600, "Day"}})),
                      kEpgStored);
    }
    CAREngine* e = store.Engine();
    int h = e->AR_CreateFile("\\EpgData\\DTV(c)\\Ch(7-1)\\Data\\notes\\x", AR_MODE_CREATE);
    ASSERT_GE(h, 0);
    e->AR_CloseFile(h);
    SYSTEMTIME today = At(2026, 12, 20);
    EXPECT_EQ(store.PurgeBefore(&today), 0);
    for (const auto& c : channels) {
        for (int kind : {kEpgData, kEpgVersion}) {
            char path[260];
            CEpgStore::BuildPath(path, c[0], c[1], c[2], nullptr, kind);
            std::vector<std::string> expected = {"2026-12-20", "2026-12-21"};
            if (c[0] == 0 && kind == kEpgData)
                expected.push_back("notes");
            std::vector<std::string> names = Names(path);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, expected) << path;
        }
    }
    FILETIME t = Ft(At(2026, 12, 19, 6, 5));
    EpgEventRec r;
    int upcoming = 0;
    EXPECT_EQ(store.GetNowNext(0, 7, 1, &t, &r, &upcoming, 1), 0);
}

// Blocks refused whole (a band outside 0 to 3, more than 18 events) and records that cannot be
// stored (no handle, a block too small) change nothing else; every record is freed.
TEST_F(EpgStoreTest, RefusedBlocksAndRecordsFreeEverything) {
    SYSTEMTIME s = At(2026, 12, 20, 9);
    EXPECT_EQ(Write(4, 7, 1, Block(s, 1, {{s, 60, "A"}})), 0);
    EXPECT_EQ(Write(-1, 7, 1, Block(s, 1, {{s, 60, "A"}})), 0);
    PsiEvent many = Block(s, 1, {});
    for (int i = 0; i < 18; ++i)
        many.event[i] = Event(At(2026, 12, 20, 9, i), 60, "M");
    many.count = 19;
    EXPECT_EQ(Write(0, 7, 1, many), 0);
    EXPECT_TRUE(Names("\\EpgData\\DTV(c)").empty());

    PsiEvent holes = Block(s, 1, {{At(2026, 12, 20, 9), 60, "A"}, {At(2026, 12, 20, 9, 5), 60, "B"}});
    holes.event[2] = nullptr;
    holes.event[3] = GlobalAlloc(GMEM_ZEROINIT, 100);
    holes.count = 4;
    EXPECT_EQ(Write(0, 7, 1, holes), kEpgStored);
    EXPECT_EQ(Names(kDay20), (std::vector<std::string>{"09:00", "09:05"}));
    EXPECT_EQ(store.WriteBlock(0, 7, 1, nullptr, 0), 0);
}

// A start list of a length other than 220 bytes stops the write before any event file is touched,
// and the stamp stays as it was, so that the block is not taken as stored.
TEST_F(EpgStoreTest, ADamagedStartListKeepsTheEventsAndTheStamp) {
    SYSTEMTIME s = At(2026, 12, 20, 12);
    EXPECT_EQ(Write(0, 7, 1, Block(s, 1, {{s, 600, "A"}})), kEpgStored);
    CAREngine* e = store.Engine();
    std::string version = std::string(kVersion20) + "\\12";
    int h = e->AR_CreateFile(version.c_str(), AR_MODE_OPEN);
    ASSERT_GE(h, 0);
    std::vector<BYTE> list = Area(version, 0);
    e->AR_DeleteFile(h);
    e->AR_CloseFile(h);
    h = e->AR_CreateFile(version.c_str(), AR_MODE_CREATE);
    const BYTE stamp[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    e->AR_WriteFile(h, stamp, 8, 1);
    e->AR_WriteFile(h, list.data(), 100, 0);
    e->AR_CloseFile(h);

    EXPECT_EQ(Write(0, 7, 1, Block(s, 2, {{At(2026, 12, 20, 12, 30), 600, "B"}})), 0);
    EXPECT_EQ(Names(kDay20), (std::vector<std::string>{"12:00"}));
    EXPECT_EQ(Area(version, 1), std::vector<BYTE>(stamp, stamp + 8));
}

// A channel's MasterCH record that says 1 lists the channel it names instead.
TEST_F(EpgStoreTest, MasterRecordRedirectsTheListingOnce) {
    SYSTEMTIME s = At(2026, 12, 20, 12);
    EXPECT_EQ(Write(2, 9, 0, Block(s, 1, {{s, 600, "Shared"}})), kEpgStored);
    EpgMasterRecord m = {};
    m.redirect = 1;
    m.band = 2;
    m.major = 9;
    m.minor = 0;
    CAREngine* e = store.Engine();
    int h = e->AR_CreateFile("\\EpgData\\DTV(c)\\Ch(7-1)\\MasterCH", AR_MODE_CREATE);
    e->AR_WriteFile(h, &m, sizeof(m), 0);
    e->AR_CloseFile(h);
    EpgMasterRecord read = {};
    EXPECT_EQ(store.ReadMasterRecord(0, 7, 1, &read), 1);
    EXPECT_EQ(read.band, 2u);
    SYSTEMTIME day = At(2026, 12, 20);
    EXPECT_EQ(Day(0, 7, 1, day), (std::vector<std::string>{"12:00"}));
    m.redirect = 0;
    h = e->AR_CreateFile("\\EpgData\\DTV(c)\\Ch(7-1)\\MasterCH", AR_MODE_CREATE);
    e->AR_WriteFile(h, &m, sizeof(m), 0);
    e->AR_CloseFile(h);
    EXPECT_TRUE(Day(0, 7, 1, day).empty());
    // A short record is no record.
    h = e->AR_CreateFile("\\EpgData\\DTV(c)\\Ch(7-2)\\MasterCH", AR_MODE_CREATE);
    e->AR_WriteFile(h, &m, 20, 0);
    e->AR_CloseFile(h);
    EXPECT_EQ(store.ReadMasterRecord(0, 7, 2, &read), 0);
}

// Texts of the broadcast: each case's bytes are given exactly (a vector of their own length, so
// that the sanitizer tree sees any read past them), decoded into an output of the given size.
TEST(EpgText, MultipleStringsDecodeWithinTheirBytesAndTheOutput) {
    // "한국" in UTF-16 big-endian; the Korean ANSI code page (949) spells it C7 D1 B1 B9.
    struct Case {
        const char* what;
        std::vector<BYTE> in;
        int outSize;
        std::string text;
        int consumed;
    } cases[] = {
        {"mode 0", {1, 'e', 'n', 'g', 1, 0, 0, 4, 'N', 'e', 'w', 's'}, 64, "News", 12},
        {"UTF-16", {1, 'k', 'o', 'r', 1, 0, 0x3F, 4, 0xD5, 0x5C, 0xAD, 0x6D}, 64, "\xC7\xD1\xB1\xB9", 12},
        {"two segments", {1, 'k', 'o', 'r', 2, 0, 0, 2, 'A', ' ', 0, 0x3F, 2, 0xD5, 0x5C}, 64, "A \xC7\xD1", 15},
        {"unknown mode", {1, 'e', 'n', 'g', 1, 0, 0x40, 2, 'A', 'B'}, 64, "", 10},
        {"compressed", {1, 'e', 'n', 'g', 1, 1, 0, 2, 'A', 'B'}, 64, "", 10},
        {"second string left out", {2, 'e', 'n', 'g', 1, 0, 0, 1, 'E', 'k', 'o', 'r', 1, 0, 0, 1, 'K'}, 64, "E", 17},
        {"segment longer than its bytes", {1, 'e', 'n', 'g', 1, 0, 0, 200, 'A', 'B'}, 64, "", 10},
        {"more segments than bytes", {1, 'e', 'n', 'g', 9, 0, 0, 1, 'A', 0, 0}, 64, "A", 9},
        {"more strings than bytes", {7, 'e', 'n', 'g', 1, 0, 0, 1, 'A', 'k', 'o'}, 64, "A", 9},
        {"header only", {1, 'e', 'n'}, 64, "", 1},
        {"empty", {}, 64, "", 0},
        {"output cut", {1, 'e', 'n', 'g', 1, 0, 0, 6, 'a', 'b', 'c', 'd', 'e', 'f'}, 4, "abc", 14},
        {"cut between characters", {1, 'k', 'o', 'r', 1, 0, 0x3F, 4, 0xD5, 0x5C, 0xAD, 0x6D}, 4, "\xC7\xD1", 12},
        {"odd UTF-16 length", {1, 'k', 'o', 'r', 1, 0, 0x3F, 3, 0xD5, 0x5C, 0xAD}, 64, "\xC7\xD1", 11},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> in = c.in;
        std::vector<char> out(c.outSize, '#');
        int consumed =
            CEpgStore::DecodeMultipleString(in.empty() ? nullptr : in.data(), int(in.size()), out.data(), c.outSize);
        EXPECT_EQ(std::string(out.data()), c.text) << c.what;
        EXPECT_EQ(consumed, c.consumed) << c.what;
    }
    char none[4] = "xyz";
    EXPECT_EQ(CEpgStore::DecodeMultipleString(nullptr, 10, none, sizeof(none)), 0);
    EXPECT_STREQ(none, "");
}

// DVB text fields (EN 300 468 Annex A): the character table selector is skipped whole; UCS-2 and
// UTF-8 are converted to the ANSI code page, other tables copied; "뉴스" is B4 BA BD BA in 949.
TEST(EpgText, DvbTextsDecodeByTheirCharacterTable) {
    struct Case {
        const char* what;
        std::vector<BYTE> in;
        int outSize;
        std::string text;
    } cases[] = {
        {"default table", {'N', 'e', 'w', 's'}, 64, "News"},
        {"UCS-2", {0x11, 0xB2, 0x74, 0xC2, 0xA4}, 64, "\xB4\xBA\xBD\xBA"},
        {"UTF-8", {0x15, 0xEB, 0x89, 0xB4, 0xEC, 0x8A, 0xA4}, 64, "\xB4\xBA\xBD\xBA"},
        {"KS X 1001", {0x12, 0xB4, 0xBA, 0xBD, 0xBA}, 64, "\xB4\xBA\xBD\xBA"},
        {"ISO 8859 by three bytes", {0x10, 0x00, 0x05, 'A', 'B'}, 64, "AB"},
        {"ISO 8859-5", {0x01, 'A'}, 64, "A"},
        {"selector alone", {0x10, 0x00}, 64, ""},
        {"odd UCS-2", {0x11, 0xB2, 0x74, 0xC2}, 64, "\xB4\xBA"},
        {"cut between characters", {0x12, 0xB4, 0xBA, 0xBD, 0xBA}, 4, "\xB4\xBA"},
        {"empty", {}, 64, ""},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> in = c.in;
        std::vector<char> out(c.outSize, '#');
        EXPECT_EQ(CEpgStore::DecodeDvbText(in.empty() ? nullptr : in.data(), int(in.size()), out.data(), c.outSize),
                  int(in.size()))
            << c.what;
        EXPECT_EQ(std::string(out.data()), c.text) << c.what;
    }
    // A DVB event's title is its first entry; an ATSC event's its multiple-string structure.
    EpgEventRec r = {};
    r.kind = 2;
    const BYTE dvb[] = {2, 'k', 'o', 'r', 5, 0x11, 0xB2, 0x74, 0xC2, 0xA4, 'e', 'n', 'g', 4, 'N', 'e', 'w', 's'};
    memcpy(r.title, dvb, sizeof(dvb));
    r.titleLength = sizeof(dvb);
    const BYTE claims[] = {1, 'e', 'n', 'g', 200, 'A', 'B'};
    memcpy(r.description, claims, sizeof(claims));
    r.descriptionLength = sizeof(claims);
    char out[64];
    CEpgStore::DecodeEventText(r, FALSE, out, sizeof(out));
    EXPECT_STREQ(out, "\xB4\xBA\xBD\xBA");
    CEpgStore::DecodeEventText(r, TRUE, out, sizeof(out));
    EXPECT_STREQ(out, "AB") << "an entry longer than its block ends with the block";
    r.titleLength = 4000;
    CEpgStore::DecodeEventText(r, FALSE, out, sizeof(out));
    EXPECT_STREQ(out, "\xB4\xBA\xBD\xBA") << "a length past the 400-byte field reads the field only";
    r.kind = 1;
    const BYTE atsc[] = {1, 'e', 'n', 'g', 1, 0, 0, 2, 'O', 'K'};
    memcpy(r.title, atsc, sizeof(atsc));
    r.titleLength = sizeof(atsc);
    CEpgStore::DecodeEventText(r, FALSE, out, sizeof(out));
    EXPECT_STREQ(out, "OK");
}

}  // namespace

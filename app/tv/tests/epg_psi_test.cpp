// Guide events as the PSI filter builds them from a broadcast's DVB event information section
// (EN 300 468 5.2.4), stored and read back by the guide store: their texts against the filter's
// own text converter, their times against the section's.
#include <gtest/gtest.h>

#include <psi_guide.h>
#include <psi_text.h>
#include <sim/clock.h>

#include <cstring>
#include <string>
#include <vector>

#include "EpgStore.h"
#include "ts_test_support.h"

using tstest::Bytes;

namespace {

// Appends the bytes of a range one by one (GCC 12 misjudges inserts into a short vector).
void Put(Bytes& to, const BYTE* from, size_t count) {
    for (size_t i = 0; i < count; ++i)
        to.push_back(from[i]);
}

// A short event descriptor (tag 0x4D): language, name and text.
Bytes ShortEvent(const char* language, const Bytes& name, const Bytes& text) {
    Bytes d;
    d.push_back(0x4D);
    d.push_back(BYTE(3 + 1 + name.size() + 1 + text.size()));
    Put(d, reinterpret_cast<const BYTE*>(language), 3);
    d.push_back(BYTE(name.size()));
    Put(d, name.data(), name.size());
    d.push_back(BYTE(text.size()));
    Put(d, text.data(), text.size());
    return d;
}

// One event: id, start as MJD and BCD hh mm ss (UTC), duration as BCD, its descriptors.
Bytes Event(WORD id, WORD mjd, BYTE hh, BYTE mm, BYTE durationHours, const Bytes& descriptors) {
    const BYTE head[] = {BYTE(id >> 8),
                         BYTE(id),
                         BYTE(mjd >> 8),
                         BYTE(mjd),
                         hh,
                         mm,
                         0x00,
                         durationHours,
                         0x00,
                         0x00,
                         BYTE(0x80 | (descriptors.size() >> 8)),
                         BYTE(descriptors.size())};
    Bytes e;
    Put(e, head, sizeof(head));
    Put(e, descriptors.data(), descriptors.size());
    return e;
}

Bytes Text(const std::string& bytes) { return Bytes(bytes.begin(), bytes.end()); }

TEST(EpgFromPsi, TheFiltersDvbEventsAreStoredAndReadWithTheirTexts) {
    WpClockSetTimeZone(-540, FALSE);
    SYSTEMTIME now = {2026, 7, 0, 15, 12, 0, 0, 0};
    ASSERT_TRUE(WpClockSetLocalTime(&now));
    DeleteFileA("C:\\EpgPsi\\EpgData\\ARspace.dtb");
    DeleteFileA("C:\\EpgPsi\\EpgData\\DDAtable.dtb");
    CreateDirectoryA("C:\\EpgPsi", nullptr);

    // Service 1, schedule table 0x50: 2026-07-15 (MJD 0xEF34) 12:30 UTC, 21:30 in the zone, an
    // hour with a Korean name in UCS-2, then 13:30 UTC with a plain one.
    const Bytes korean = {0x11, 0xB2, 0x74, 0xC2, 0xA4};  // "뉴스"
    Bytes events = Event(0x1234, 0xEF34, 0x12, 0x30, 0x01, ShortEvent("kor", korean, Text("Today")));
    Bytes second = Event(0x1235, 0xEF34, 0x13, 0x30, 0x01, ShortEvent("eng", Text("Film"), Text("A long story")));
    Put(events, second.data(), second.size());
    const BYTE head[] = {0x00, 0x01, 0x00, 0x02, 0x00, 0x50};  // stream, network, last section and table
    Bytes body;
    Put(body, head, sizeof(head));
    Put(body, events.data(), events.size());
    Bytes eit = tstest::MakeSection(0x50, 1, body, 3, 0, 0);

    PsiGuide guide;
    guide.Select(1);
    // A broadcast repeats its sections; the cycle is whole once a section comes again.
    guide.ParseDvbEit(eit.data(), ULONG(eit.size()));
    guide.ParseDvbEit(eit.data(), ULONG(eit.size()));
    PsiEvent block = {};
    ASSERT_EQ(guide.NextEventBatch(&block), S_OK);
    ASSERT_EQ(block.count, 2u);
    SYSTEMTIME blockStart = {};
    FileTimeToSystemTime(&block.blockStart, &blockStart);
    EXPECT_EQ(blockStart.wHour, 21);

    CEpgStore store;
    ASSERT_EQ(store.Open("C:\\EpgPsi\\EpgData"), 1);
    EXPECT_EQ(store.WriteBlock(0, 11, 1, &block, 0), kEpgStored);
    EXPECT_EQ(block.count, 0u);

    SYSTEMTIME day = {2026, 7, 0, 15, 0, 0, 0, 0};
    _LISTMANAGER list = {};
    ASSERT_EQ(store.ListDay(0, 11, 1, &day, &list), 1);
    ASSERT_EQ(list.count, 2);
    struct Want {
        const char* name;
        Bytes title, description;
        DWORD duration_s;
    } want[] = {{"21:30", korean, Text("Today"), 3600}, {"22:30", Text("Film"), Text("A long story"), 3600}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(list.entries[i].name, want[i].name);
        EpgEventRec r;
        ASSERT_EQ(store.ReadEvent(i, &list, &r), 1);
        EXPECT_EQ(r.kind, 2u);
        EXPECT_EQ(r.duration_s, want[i].duration_s);
        char ours[128], theirs[128];
        CEpgStore::DecodeEventText(r, FALSE, ours, sizeof(ours));
        DecodeDvbText(want[i].title.data(), ULONG(want[i].title.size()), theirs, sizeof(theirs));
        EXPECT_STREQ(ours, theirs) << i;
        CEpgStore::DecodeEventText(r, TRUE, ours, sizeof(ours));
        DecodeDvbText(want[i].description.data(), ULONG(want[i].description.size()), theirs, sizeof(theirs));
        EXPECT_STREQ(ours, theirs) << i;
    }
    char title[64];
    EpgEventRec r;
    ASSERT_EQ(store.ReadEvent(0, &list, &r), 1);
    CEpgStore::DecodeEventText(r, FALSE, title, sizeof(title));
    EXPECT_STREQ(title, "\xB4\xBA\xBD\xBA");  // 뉴스 in the Korean ANSI page
    CEpgStore::FreeList(&list);

    // At 22:00 local the first event is on air.
    SYSTEMTIME at = {2026, 7, 0, 15, 22, 0, 0, 0};
    FILETIME t = {};
    SystemTimeToFileTime(&at, &t);
    int upcoming = -1;
    ASSERT_EQ(store.GetNowNext(0, 11, 1, &t, &r, &upcoming, 0), 1);
    EXPECT_EQ(r.eventId, 0x1234u);
    EXPECT_EQ(upcoming, 0);
}

}  // namespace

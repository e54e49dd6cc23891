// CEpgStore: the programme guide kept in a file-engine store of its own, one folder per band,
// channel and date, so that guide data outlives the broadcast and can be browsed by day.
//
// Names inside the store:
//   \EpgData\<band>\Ch(<major>-<minor>)\Data\YYYY-MM-DD\HH:MM     one 844-byte EpgEventRec
//   \EpgData\<band>\Ch(<major>-<minor>)\Data\YYYY-MM-DD\PHH:MM    an event begun on an earlier date
//   \EpgData\<band>\Ch(<major>-<minor>)\Version\YYYY-MM-DD\HH     a block's stamp and start list
//   \EpgData\<band>\Ch(<major>-<minor>)\MasterCH                  a redirection to another channel
// with the band folders "DTV(c)", "ATV(c)", "DTV(a)", "ATV(a)" for band indices 0 to 3.
//
// A version file's area 1 holds the block's stamp {version, count}, area 0 the list of the start
// times stored for the block {count, 27 FILETIME}. The stamp is written last, once the block's
// events and list are stored, so a block whose write failed is written again when it comes back.
//
// Every operation runs on the user-interface thread. Texts come from the broadcast: the decoders
// read no byte past the length they are given and write no byte past the output's size.
#pragma once

#include <windows.h>

#include <OrlaFilters.h>

#include "AREngine.h"

// One day of a channel as the now/next answers need it.
struct EpgDayTable {
    DWORD count;
    FILETIME start[144];
    DWORD duration_s[144];
};
static_assert(sizeof(EpgDayTable) == 1732, "a day table is 1732 bytes");

// The record a channel's "MasterCH" file holds: word 1 = 1 redirects the channel to the band
// index, major and minor of words 2 to 4.
struct EpgMasterRecord {
    DWORD word0;
    DWORD redirect;
    DWORD band;
    DWORD major;
    DWORD minor;
    BYTE rest[276];
};
static_assert(sizeof(EpgMasterRecord) == 296, "a MasterCH record is 296 bytes");

// The band folders and their number.
const int kEpgBands = 4;
// Kinds of CEpgStore::BuildPath.
enum EpgPathKind : int { kEpgData = 0, kEpgVersion = 1, kEpgMaster = 2, kEpgShared = 3, kEpgBand = 4 };
// Result bits of CEpgStore::WriteBlock.
const int kEpgStored = 0x1;
const int kEpgOnAir = 0x80;
// Events of one block and start times of one version list.
const int kEpgBlockEvents = 18;
const int kEpgListTimes = 27;

// What the main window's status line shows of a channel's guide at a time: the event on air
// (its title, until its end) or, flagged "N > ", the next one (until its start); an event on air
// that ends within 5 minutes gives way to the event 5 minutes on.
struct EpgGuideLine {
    char text[160];        // "%s\r +%d": the line and the whole minutes to the target
    char title[129];       // the event's title
    char windowTitle[33];  // the title cut to 32 bytes, no double-byte character split
    FILETIME target;
    DWORD expiry_ms;  // to the target, at most 10 s
};

class CEpgStore {
public:
    CEpgStore();
    virtual ~CEpgStore();

    // Opens (or makes) the store under the given root folder; 0 when it cannot be used.
    int Open(const char* root);

    // Builds a store name of at most 260 characters; a band index outside 0 to 3 gives the top
    // folder alone. The date (kinds 0 to 3) adds its date folder.
    static void BuildPath(char* buffer, int band, int major, int minor, const SYSTEMTIME* date, int kind);

    // Stores a block of events; the block's records are freed on every path and its count is 0
    // afterwards. Result bits kEpgStored and kEpgOnAir; 0 when the block was stored before, was
    // refused (a band outside 0 to 3, more than 18 events) or the store failed.
    int WriteBlock(int band, int major, int minor, PsiEvent* block, int unused);

    int HasDay(int band, int major, int minor, const SYSTEMTIME* date);
    // Names the day's event files in display order: the events begun on an earlier date first,
    // then the others by start. The listing's entries are allocated here; FreeList frees them.
    int ListDay(int band, int major, int minor, const SYSTEMTIME* date, _LISTMANAGER* list);
    // Reads the event at a position of the display order; 1 when a whole record was read.
    int ReadEvent(int position, const _LISTMANAGER* list, EpgEventRec* out);
    // Lists the day of `time` and reads each event's start and duration (at most 144); events
    // that cannot be read are left out; `positions` (144 entries, may be null) receives each row's
    // position in the listing. Returns the count.
    int LoadDayTable(int band, int major, int minor, const FILETIME* time, _LISTMANAGER* list, EpgDayTable* table,
                     int* positions = nullptr);
    static void FreeList(_LISTMANAGER* list);

    // The event on air at `time` (upcoming 0) or else the next one of that day (upcoming 1).
    // With useCache the channel's day table of an earlier call is used again when it is of the
    // same channel and day and no block of that channel has been stored since.
    int GetNowNext(int band, int major, int minor, const FILETIME* time, EpgEventRec* out, int* upcoming, int useCache);

    // The status line at `now`; 0 when the channel has no event then (the line reads "No EPG").
    int GuideLine(int band, int major, int minor, const FILETIME& now, EpgGuideLine* out);

    // Deletes every Data and Version date folder of a date before the given one.
    int PurgeBefore(const SYSTEMTIME* date);

    // An ATSC multiple-string structure (A/65 6.10) of `length` bytes into a zero-terminated text
    // of at most outSize bytes; the first string is kept. Returns the bytes consumed.
    static int DecodeMultipleString(const BYTE* text, int length, char* out, int outSize);
    // `count` segments of at most `length` bytes, their texts one after the other.
    static int DecodeSegments(const BYTE* segments, int length, int count, char* out, int outSize);

    // A DVB text field (EN 300 468 Annex A) of `length` bytes: its character table selector is
    // skipped, UCS-2 (0x11) and UTF-8 (0x15) are converted to the ANSI code page, the other tables
    // copied. Returns the bytes consumed.
    static int DecodeDvbText(const BYTE* text, int length, char* out, int outSize);
    // An event's title (or description) as the guide shows it: the multiple-string structure of
    // an ATSC event, the first (language, length, text) entry of a DVB event.
    static void DecodeEventText(const EpgEventRec& rec, BOOL description, char* out, int outSize);

    int ReadMasterRecord(int band, int major, int minor, EpgMasterRecord* out);

    CAREngine* Engine() { return &m_Engine; }

private:
    int ReadRecord(const char* name, void* out, int size);
    void Redirect(int* band, int* major, int* minor);
    void ForgetCache();

    CAREngine m_Engine;
    bool m_Open = false;
    int m_CacheBand = -1, m_CacheMajor = -1, m_CacheMinor = -1;
    SYSTEMTIME m_CacheDay = {};
    _LISTMANAGER m_CacheList = {};
    EpgDayTable m_CacheTable = {};
    int m_CachePosition[144] = {};
};

// Frees the records of a block and sets its count to 0.
void FreeEpgBlock(PsiEvent* block);

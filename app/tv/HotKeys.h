// The key commands of the main window: their default keys and names, the fixed table of key
// names, and the key file "HotKey.def" that keeps the user's keys.
#pragma once

#include <windows.h>

#include "ScheduleRec.h"

const int kHotKeyCount = 23;
const int kKeyNameCount = 151;
const DWORD kHotKeyFileFormat = 256;
const DWORD kHotKeyTableBytes = kHotKeyCount * sizeof(HotKeyEntry);    // 276
const DWORD kHotKeyFileBytes = 2 * sizeof(DWORD) + kHotKeyTableBytes;  // 284
const int kKeyTextSize = 64;  // room for the longest key text with every modifier

// Modifier bits of HotKeyEntry::modifiers.
const DWORD kModCtrl = 1, kModAlt = 2, kModShift = 4;

// Command indexes.
enum HotKeyCommand : int {
    kKeyChangeMode,
    kKeyChannelUp,
    kKeyChannelDown,
    kKeyVolumeUp,
    kKeyVolumeDown,
    kKeyVolumeMute,
    kKeyFrameCapture,
    kKeyRecord,
    kKeyRecordS,
    kKeyStopRecord,
    kKeyPlayPause,
    kKeyMaximizeRatio,
    kKeyMaximizeFree,
    kKeyMinimize,
    kKeyScreenRatio,
    kKeyDeinterlace,
    kKeyOpenFile,
    kKeyOpenConfig,
    kKeyOpenSchedule,
    kKeyOpenChManager,
    kKeyPlayRateNormal,
    kKeyPlayRateFaster,
    kKeyPlayRateSlower,
};

struct KeyNameRow {
    DWORD scan;
    DWORD vk;
    const char* name;
};

namespace hotkeys {

// The 23 default keys, in command order.
const HotKeyEntry* Defaults();
// The command names, English or Korean (CP949).
const char* const* CommandNames(bool korean);
// The 151 rows of the key-name table.
const KeyNameRow* KeyNames();
// The name of the first row whose scan code and virtual key both equal the key's; null without one.
const char* KeyName(DWORD scan, DWORD vk);

// " Ctrl", then " %s" (first) or "%s + %s" (after another) for Alt and Shift.
void ModifierText(DWORD modifiers, char* text);
// Appends a name as ModifierText appends a modifier.
void AppendKeyText(char* text, const char* name);
// The modifiers and the key's name of an entry; an unnamed key adds nothing.
void EntryText(const HotKeyEntry& entry, char* text);

// The index of the first entry whose modifiers, scan code and virtual key all equal the given ones.
int Find(const HotKeyEntry* table, DWORD modifiers, DWORD vk, DWORD scan, int* index);

// Reads the key file over the table: nothing without a whole header; then each whole entry the
// file holds. 0 when the file could not be opened.
int LoadFile(const char* path, HotKeyEntry* table);
// Writes the header {256, 23} and the table at the start of the file; bytes beyond them stay.
int SaveFile(const char* path, const HotKeyEntry* table);

}  // namespace hotkeys

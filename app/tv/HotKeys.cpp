// The key commands' tables and the key file.
#include "HotKeys.h"

#include <cstring>
#include <vector>

#include "FileIo.h"

namespace {

const HotKeyEntry kDefaults[kHotKeyCount] = {
    {kModCtrl, 23, 0x49},  // Ctrl + I
    {0, 328, 0x26},        // Up
    {0, 336, 0x28},        // Down
    {0, 333, 0x27},        // Right
    {0, 331, 0x25},        // Left
    {0, 50, 0x4D},         // M
    {kModCtrl, 46, 0x43},  // Ctrl + C
    {0, 19, 0x52},         // R
    {kModCtrl, 19, 0x52},  // Ctrl + R
    {kModCtrl, 57, 0x20},  // Ctrl + Space
    {0, 57, 0x20},         // Space
    {0, 28, 0x0D},         // Enter
    {kModCtrl, 28, 0x0D},  // Ctrl + Enter
    {kModCtrl, 50, 0x4D},  // Ctrl + M
    {kModCtrl, 20, 0x54},  // Ctrl + T
    {kModCtrl, 32, 0x44},  // Ctrl + D
    {kModCtrl, 24, 0x4F},  // Ctrl + O
    {0, 59, 0x70},         // F1
    {0, 60, 0x71},         // F2
    {0, 61, 0x72},         // F3
    {0, 62, 0x73},         // F4
    {0, 63, 0x74},         // F5
    {0, 64, 0x75},         // F6
};

const char* const kEnglishNames[kHotKeyCount] = {
    "Change Mode",    "Channel Up",      "Channel Down",    "Volume Up",       "Volume Down",     "Volume Mute",
    "Frame Capture",  "Record",          "Record_S",        "Stop Record",     "Play/Pause",      "Maximize(Ratio)",
    "Maximize(Free)", "Minimize",        "Screen Raio",     "Deinterlace",     "Open File",       "Open Config",
    "Open Schedule",  "Open Ch Manager", "PlayRate Normal", "PlayRate Faster", "PlayRate Slower",
};

const char* const kKoreanNames[kHotKeyCount] = {
    "\xC0\xD4\xB7\xC2\xBA\xAF\xB0\xE6",                           // 입력변경
    "\xC3\xA4\xB3\xCE \xC0\xA7\xB7\xCE",                          // 채널 위로
    "\xC3\xA4\xB3\xCE \xBE\xC6\xB7\xA1\xB7\xCE",                  // 채널 아래로
    "\xBA\xBC\xB7\xFD +",                                         // 볼륨 +
    "\xBA\xD2\xB7\xFD -",                                         // 불륨 -
    "\xC0\xBD\xBC\xD2\xB0\xC5",                                   // 음소거
    "\xC7\xC1\xB7\xB9\xC0\xD3 \xC4\xB8\xC3\xB3",                  // 프레임 캡처
    "\xB3\xEC\xC8\xAD",                                           // 녹화
    "\xB3\xEC\xC8\xAD(s)",                                        // 녹화(s)
    "\xB3\xEC\xC8\xAD \xC1\xDF\xC1\xF6",                          // 녹화 중지
    "\xC0\xE7\xBB\xFD/\xC1\xA4\xC1\xF6",                          // 재생/정지
    "\xC3\xD6\xB4\xEB\xC8\xAD(\xBA\xF1\xC0\xB2)",                 // 최대화(비율)
    "\xB2\xCB\xC2\xF9\xC8\xAD\xB8\xE9",                           // 꽉찬화면
    "\xC3\xD6\xBC\xD2\xC8\xAD",                                   // 최소화
    "\xC8\xAD\xB8\xE9\xBA\xF1\xC0\xB2",                           // 화면비율
    "\xB5\xF0\xC0\xCE\xC5\xCD\xB7\xB9\xC0\xCC\xBD\xBA",           // 디인터레이스
    "\xC6\xC4\xC0\xCF \xBF\xAD\xB1\xE2",                          // 파일 열기
    "\xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4",                           // 환경설정
    "\xBF\xB9\xBE\xE0\xBC\xB3\xC1\xA4",                           // 예약설정
    "\xC3\xA4\xB3\xCE \xB0\xFC\xB8\xAE\xC0\xDA",                  // 채널 관리자
    "\xC0\xE7\xBB\xFD\xBC\xD3\xB5\xB5 \xC1\xA4\xBB\xF3",          // 재생속도 정상
    "\xC0\xE7\xBB\xFD\xBC\xD3\xB5\xB5 \xBA\xFC\xB8\xA3\xB0\xD4",  // 재생속도 빠르게
    "\xC0\xE7\xBB\xFD\xBC\xD3\xB5\xB5 \xB4\xC0\xB8\xAE\xB0\xD4",  // 재생속도 느리게
};

// Extended keys carry + 256 in their scan code, so the navigation block's keys differ from the
// numeric pad's; rows with virtual key 0 name scan codes without a key of their own.
const KeyNameRow kKeyNames[kKeyNameCount] = {
    {1, 0x1B, "Esc"},
    {2, 0x31, "1"},
    {3, 0x32, "2"},
    {4, 0x33, "3"},
    {5, 0x34, "4"},
    {6, 0x35, "5"},
    {7, 0x36, "6"},
    {8, 0x37, "7"},
    {9, 0x38, "8"},
    {10, 0x39, "9"},
    {11, 0x30, "0"},
    {12, 0xBD, "-"},
    {13, 0xBB, "="},
    {14, 0x08, "Back"},
    {15, 0x09, "Tab"},
    {16, 0x51, "Q"},
    {272, 0xB1, "MED_Prev"},
    {17, 0x57, "W"},
    {18, 0x45, "E"},
    {19, 0x52, "R"},
    {20, 0x54, "T"},
    {21, 0x59, "Y"},
    {22, 0x55, "U"},
    {23, 0x49, "I"},
    {24, 0x4F, "O"},
    {25, 0x50, "P"},
    {281, 0xB0, "MED_Next"},
    {26, 0xDB, "["},
    {27, 0xDD, "]"},
    {28, 0x0D, "Enter"},
    {284, 0x0D, "NUM_Enter"},
    {29, 0xA2, "Ctrl"},
    {285, 0xA3, "Ctrl"},
    {30, 0x41, "A"},
    {31, 0x53, "S"},
    {32, 0x44, "D"},
    {288, 0xAD, "VOL_Mute"},
    {33, 0x46, "F"},
    {289, 0xB7, "LCH_App2"},
    {34, 0x47, "G"},
    {290, 0xB3, "MED_Play"},
    {35, 0x48, "H"},
    {36, 0x4A, "J"},
    {292, 0xB2, "MED_Stop"},
    {37, 0x4B, "K"},
    {38, 0x4C, "L"},
    {39, 0xBA, ";"},
    {40, 0xDE, "'"},
    {41, 0xC0, "`"},
    {42, 0xA0, "Shift"},
    {43, 0xDC, "\\"},
    {44, 0x5A, "Z"},
    {45, 0x58, "X"},
    {46, 0x43, "C"},
    {302, 0xAE, "VOL_Down"},
    {47, 0x56, "V"},
    {48, 0x42, "B"},
    {304, 0xAF, "VOL_Up"},
    {49, 0x4E, "N"},
    {50, 0x4D, "M"},
    {306, 0xAC, "BR_Home"},
    {51, 0xBC, ","},
    {52, 0xBE, "."},
    {53, 0xBF, "/"},
    {309, 0x6F, "NUM_/"},
    {310, 0xA1, "Shift"},
    {55, 0x6A, "NUM_*"},
    {311, 0x2C, "Print Scr"},
    {56, 0xA4, "Alt"},
    {312, 0xA5, "Alt"},
    {57, 0x20, "Space"},
    {58, 0x14, "Caps"},
    {59, 0x70, "F1"},
    {60, 0x71, "F2"},
    {61, 0x72, "F3"},
    {62, 0x73, "F4"},
    {63, 0x74, "F5"},
    {64, 0x75, "F6"},
    {65, 0x76, "F7"},
    {66, 0x77, "F8"},
    {67, 0x78, "F9"},
    {68, 0x79, "F10"},
    {69, 0x13, "Pause Brk"},
    {325, 0x90, "Num Lock"},
    {70, 0x91, "Scroll"},
    {71, 0x67, "NUM_7"},
    {71, 0x24, "NUM_Home"},
    {327, 0x24, "Home"},
    {72, 0x68, "NUM_8"},
    {72, 0x26, "NUM_Up"},
    {328, 0x26, "Up"},
    {73, 0x69, "NUM_9"},
    {73, 0x21, "NUM_PgUp"},
    {329, 0x21, "PageUp"},
    {74, 0x6D, "NUM_-"},
    {75, 0x64, "NUM_4"},
    {75, 0x25, "NUM_Left"},
    {331, 0x25, "Left"},
    {76, 0x65, "NUM_5"},
    {76, 0x0C, "NUM_5"},
    {77, 0x66, "NUM_6"},
    {77, 0x27, "NUM_Right"},
    {333, 0x27, "Right"},
    {78, 0x6B, "NUM_+"},
    {79, 0x61, "NUM_1"},
    {79, 0x23, "NUM_End"},
    {335, 0x23, "End"},
    {80, 0x62, "NUM_2"},
    {80, 0x28, "NUM_Down"},
    {336, 0x28, "Down"},
    {81, 0x63, "NUM_3"},
    {81, 0x22, "NUM_PgDn"},
    {337, 0x22, "PageDn"},
    {82, 0x60, "NUM_0"},
    {82, 0x2D, "NUM_Ins"},
    {338, 0x2D, "Insert"},
    {83, 0x6E, "NUM_."},
    {83, 0x2E, "NUM_Del"},
    {339, 0x2E, "Delete"},
    {84, 0x00, "Scan(54)"},
    {85, 0x00, "Scan(55)"},
    {86, 0xE2, "\\"},
    {87, 0x7A, "F11"},
    {88, 0x7B, "F12"},
    {89, 0x00, "Scan(59)"},
    {90, 0x00, "Scan(5A)"},
    {347, 0x5B, "LWin"},
    {348, 0x5C, "RWin"},
    {349, 0x5D, "App"},
    {94, 0x00, "Scan(5E)"},
    {351, 0x5F, "PWR_Save"},
    {96, 0x00, "Scan(60)"},
    {97, 0x00, "Scan(61)"},
    {98, 0x00, "Scan(62)"},
    {99, 0x00, "Scan(63)"},
    {100, 0x00, "F13"},
    {357, 0xAA, "BR_Search"},
    {358, 0xAB, "BR_Favorites"},
    {359, 0xA8, "BR_Refresh"},
    {360, 0xA9, "BR_Stop"},
    {361, 0xA7, "BR_Forward"},
    {362, 0xA6, "BR_Back"},
    {363, 0xB6, "LCH_APP1"},
    {364, 0xB4, "LCH_Mail"},
    {365, 0xB5, "LCH_Media"},
    {110, 0x00, "Scan(6E)"},
    {111, 0x00, "Scan(6F)"},
    {497, 0x19, "Hanja"},
    {497, 0xE5, "Hanja"},
    {498, 0x15, "Hangul"},
    {498, 0xE5, "Hangul"},
};

}  // namespace

namespace hotkeys {

const HotKeyEntry* Defaults() { return kDefaults; }

const char* const* CommandNames(bool korean) { return korean ? kKoreanNames : kEnglishNames; }

const KeyNameRow* KeyNames() { return kKeyNames; }

const char* KeyName(DWORD scan, DWORD vk) {
    for (const KeyNameRow& row : kKeyNames)
        if (row.scan == scan && row.vk == vk)
            return row.name;
    return nullptr;
}

void AppendKeyText(char* text, const char* name) {
    size_t used = strlen(text);
    if (used == 0)
        wsprintfA(text, " %s", name);
    else if (used + 3 + strlen(name) < size_t(kKeyTextSize))
        wsprintfA(text + used, " + %s", name);
}

void ModifierText(DWORD modifiers, char* text) {
    text[0] = 0;
    if (modifiers & kModCtrl)
        AppendKeyText(text, "Ctrl");
    if (modifiers & kModAlt)
        AppendKeyText(text, "Alt");
    if (modifiers & kModShift)
        AppendKeyText(text, "Shift");
}

void EntryText(const HotKeyEntry& entry, char* text) {
    ModifierText(entry.modifiers, text);
    if (const char* name = KeyName(entry.scan, entry.vk))
        AppendKeyText(text, name);
}

int Find(const HotKeyEntry* table, DWORD modifiers, DWORD vk, DWORD scan, int* index) {
    for (int i = 0; i < kHotKeyCount; ++i) {
        const HotKeyEntry& e = table[i];
        if (e.modifiers == modifiers && e.scan == scan && e.vk == vk) {
            if (index)
                *index = i;
            return 1;
        }
    }
    return 0;
}

int LoadFile(const char* path, HotKeyEntry* table) {
    HANDLE f = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    BYTE bytes[kHotKeyFileBytes];
    DWORD got = 0;
    if (!::ReadFile(f, bytes, sizeof(bytes), &got, nullptr))
        got = 0;
    CloseHandle(f);
    // The header is not checked; only whole entries are taken, so a short file never gives a
    // command a key mixed from its own and the file's.
    if (got >= 2 * sizeof(DWORD)) {
        DWORD entries = (got - 2 * sizeof(DWORD)) / sizeof(HotKeyEntry);
        memcpy(table, bytes + 2 * sizeof(DWORD), entries * sizeof(HotKeyEntry));
    }
    return 1;
}

int SaveFile(const char* path, const HotKeyEntry* table) {
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(f);
    // Written over the start of the file, what lies beyond stays; the new file replaces the old
    // one whole, so a process ended during the write leaves the old keys.
    std::vector<uint8_t> image;
    fileio::ReadAll(path, &image, 1u << 20);
    if (image.size() < kHotKeyFileBytes)
        image.resize(kHotKeyFileBytes);
    const DWORD header[2] = {kHotKeyFileFormat, DWORD(kHotKeyCount)};
    memcpy(image.data(), header, sizeof(header));
    memcpy(image.data() + sizeof(header), table, kHotKeyTableBytes);
    return fileio::ReplaceAll(path, image.data(), DWORD(image.size())) ? 1 : 0;
}

}  // namespace hotkeys

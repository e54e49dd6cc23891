// The shared helpers: the token reader, bounded copies, the prefix match, the media sniffer over
// files ffmpeg makes and over hand-made edge cases, the message boxes, the frame's zones, and
// starting and closing programs.
#include <gtest/gtest.h>

#include <sim/clock.h>
#include <sim/machine.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <csignal>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AppBase.h"
#include "GrpFrameWnd.h"
#include "MsgBoxWnd.h"

namespace {

std::string Linux(const char* windowsPath) {
    char buf[1024];
    WpMachineMapPath(windowsPath, buf, sizeof(buf));
    return buf;
}

void WriteBytes(const char* windowsPath, const std::vector<unsigned char>& bytes) {
    CreateDirectoryA("C:\\Media", nullptr);
    std::ofstream(Linux(windowsPath), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(NextToken, Table) {
    struct Case {
        const char* source;
        const char* token;
        int consumed;
    } cases[] = {
        {"\"C:\\My Videos\\a b.ts\" /x", "C:\\My Videos\\a b.ts", 21},
        {"name;more", "name", 4},
        {"plain rest", "plain", 5},
        {"line\r\nnext", "line", 4},
        {"", "", 0},
        {"\"open quote without end", "open quote without end", 23},
        {"ab\"cd ef\"gh", "abcd ef", 9},
    };
    for (const Case& c : cases) {
        char token[300];
        EXPECT_EQ(NextToken(token, c.source), c.consumed) << c.source;
        EXPECT_STREQ(token, c.token) << c.source;
    }
    // A token stops after 260 characters and is terminated there.
    std::string longer(400, 'x');
    char token[300];
    EXPECT_EQ(NextToken(token, longer.c_str()), 260);
    EXPECT_EQ(std::string(token), std::string(260, 'x'));
}

TEST(CopyHelpers, Table) {
    char dst[300];
    // A source longer than the 256-character destination is cut and terminated.
    std::string longer(400, 'y');
    EXPECT_EQ(CAppBase::CopyText(dst, longer.c_str()), 255);
    EXPECT_EQ(std::string(dst), std::string(255, 'y'));
    EXPECT_EQ(CAppBase::CopyText(dst, "short"), 5);
    EXPECT_STREQ(dst, "short");

    int found = -1;
    EXPECT_EQ(CAppBase::MatchPrefix("/Rsd", "/Rsd rest", &found), 4);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(CAppBase::MatchPrefix("/Rsd", "/R", &found), 2);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(CAppBase::MatchPrefix("/Rsd", "/rsd", &found), 1);
    EXPECT_EQ(found, 0);

    EXPECT_EQ(CAppBase::SkipSpaces(" \t x"), 3);
    int value = -1;
    EXPECT_EQ(CAppBase::ParseDecimal("0042x", &value), 4);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(CAppBase::ParseDecimal("x", &value), 0);
    EXPECT_EQ(value, 0);
}

TEST(CopyHelpers, DoubleByteCharactersAreNeverCutWithAKoreanUi) {
    const char twoKorean[] = "\xC7\xD1\xB1\xDB";  // "한글" in CP949
    char dst[16];
    WpMachineSetLangId(0x0412);
    EXPECT_STREQ(CAppBase::CopyTextDbcsSafe(dst, twoKorean, 4), "\xC7\xD1");
    EXPECT_STREQ(CAppBase::CopyTextDbcsSafe(dst, twoKorean, 5), twoKorean);
    EXPECT_STREQ(CAppBase::CopyTextDbcsSafe(dst, "abc", 2), "a");
    WpMachineSetLangId(0x0409);
    EXPECT_STREQ(CAppBase::CopyTextDbcsSafe(dst, twoKorean, 4), "\xC7\xD1\xB1");
}

// Media files made by ffmpeg, the independent maker of each container.
class Sniffer : public ::testing::Test {
protected:
    static bool Make(const char* windowsPath, const char* format) {
        CreateDirectoryA("C:\\Media", nullptr);
        std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 0.5 ") + format +
                          " '" + Linux(windowsPath) + "' > /dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
};

TEST_F(Sniffer, FilesOfEachContainer) {
    struct Case {
        const char* path;
        const char* format;
        int kind;
    } cases[] = {
        {"C:\\Media\\a.avi", "-c:v mpeg4 -f avi", kMediaAvi},
        {"C:\\Media\\b.ts", "-c:v mpeg2video -f mpegts", kMediaTs188},
        {"C:\\Media\\c.mp4", "-c:v mpeg4 -f mp4", kMediaMp4},
        {"C:\\Media\\d.mpg", "-c:v mpeg2video -f vob", kMediaMpeg2Ps},
        {"C:\\Media\\e.mpg", "-c:v mpeg1video -f mpeg", kMediaMpeg1Ps},
        {"C:\\Media\\f.m2ts", "-c:v mpeg2video -mpegts_m2ts_mode 1 -f mpegts", kMediaTs192},
        {"C:\\Media\\g.mkv", "-c:v mpeg4 -f matroska", kMediaUnknown},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Make(c.path, c.format)) << c.format;
        int kind = -1;
        EXPECT_EQ(CAppBase::SniffMediaFile(c.path, &kind), 1) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
    int kind = -1;
    EXPECT_EQ(CAppBase::SniffMediaFile("C:\\Media\\missing.ts", &kind), 0);
}

TEST_F(Sniffer, EdgeCases) {
    std::vector<unsigned char> riffWave(64, 0);
    memcpy(riffWave.data(), "RIFF\0\0\0\0WAVE", 12);
    std::vector<unsigned char> allFF(4096, 0xFF);
    // Transport stream packets after 100 bytes of a cut packet.
    std::vector<unsigned char> partialTs(100 + 188 * 5, 0x11);
    for (int i = 0; i < 5; ++i)
        partialTs[100 + 188 * i] = 0x47;
    // A pack header with an invalid byte after it, then a packet, then a valid MPEG-2 pack header:
    // the scan passes the invalid one and goes on to find the MPEG-2 stream.
    std::vector<unsigned char> badPack = {0, 0, 1, 0xBA, 0x80, 1, 2, 3, 0, 0, 1, 0xE0, 0, 4, 9, 9, 9, 9};
    std::vector<unsigned char> mpeg2 = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    badPack.insert(badPack.end(), mpeg2.begin(), mpeg2.end());
    // A packet whose length runs past the first 32 KB read: the jump carries into the next read.
    std::vector<unsigned char> longJump(160 * 1024, 0);
    unsigned char head[] = {0, 0, 1, 0xE0, 0xFF, 0xFF};
    memcpy(longJump.data() + 32 * 1024 - 10, head, 6);
    memcpy(longJump.data() + 32 * 1024 - 4 + 0xFFFF, mpeg2.data(), mpeg2.size());
    struct Case {
        const char* path;
        const std::vector<unsigned char>* bytes;
        int kind;
    } cases[] = {
        {"C:\\Media\\wave.avi", &riffWave, kMediaUnknown}, {"C:\\Media\\ff.bin", &allFF, kMediaUnknown},
        {"C:\\Media\\cut.ts", &partialTs, kMediaTs188},    {"C:\\Media\\bad.mpg", &badPack, kMediaMpeg2Ps},
        {"C:\\Media\\jump.mpg", &longJump, kMediaMpeg2Ps},
    };
    for (const Case& c : cases) {
        WriteBytes(c.path, *c.bytes);
        int kind = -1;
        EXPECT_EQ(CAppBase::SniffMediaFile(c.path, &kind), 1) << c.path;
        EXPECT_EQ(kind, c.kind) << c.path;
    }
}

TEST(FileKind, SniffedKindsMapToSourceKinds) {
    const int expected[7] = {0, 1, 2, 0, 0, 3, 4};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(FileKindOfMedia(k), expected[k]) << k;
}

LRESULT CALLBACK Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST(MsgBox, FiveBoxesStackBelowTheOwnersTopRightCornerAndASixthIsRefused) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = "msgbox_owner";
    RegisterClassA(&wc);
    HWND owner = CreateWindowExA(0, "msgbox_owner", "owner", WS_POPUP | WS_VISIBLE, 100, 100, 800, 600, nullptr,
                                 nullptr, nullptr, nullptr);
    CMsgBoxWnd boxes;
    std::vector<HWND> shown;
    for (int i = 0; i < 5; ++i) {
        HWND box = boxes.Show(nullptr, owner, " Error Message ", "line one\r\nline two", 0);
        ASSERT_TRUE(box) << i;
        shown.push_back(box);
    }
    EXPECT_EQ(boxes.Show(nullptr, owner, " Error Message ", "sixth", 0), nullptr);
    EXPECT_EQ(boxes.OpenCount(), 5);
    RECT previous = {0, 0, 0, 0};
    for (size_t i = 0; i < shown.size(); ++i) {
        RECT r;
        GetWindowRect(shown[i], &r);
        EXPECT_EQ(r.right, 900) << i;
        EXPECT_EQ(r.top, i == 0 ? 126 : previous.bottom) << i;
        previous = r;
    }
    EXPECT_FALSE(boxes.IsClosed(shown[2]));
    SendMessageA(shown[2], WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(boxes.IsClosed(shown[2]));
    EXPECT_EQ(boxes.OpenCount(), 4);
    EXPECT_TRUE(boxes.Show(nullptr, owner, "again", "text", 0));
    DestroyWindow(owner);
}

TEST(GrpFrame, SizingZones) {
    const RECT client = {0, 0, 400, 300};
    struct Case {
        POINT p;
        int zone;
    } cases[] = {
        {{3, 20}, SC_SIZE + WMSZ_LEFT},
        {{6, 6}, SC_SIZE + WMSZ_TOPLEFT},
        {{200, 2}, SC_SIZE + WMSZ_TOP},
        {{395, 5}, SC_SIZE + WMSZ_TOPRIGHT},
        {{398, 150}, SC_SIZE + WMSZ_RIGHT},
        {{5, 295}, SC_SIZE + WMSZ_BOTTOMLEFT},
        {{200, 297}, SC_SIZE + WMSZ_BOTTOM},
        {{395, 297}, SC_SIZE + WMSZ_BOTTOMRIGHT},
        {{395, 293}, 0},  // below the right zone, above the one-border-high bottom-right zone
        {{200, 150}, 0},
        {{8, 150}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGrpFrameWnd::ZoneAt(client, 4, c.p), c.zone) << c.p.x << "," << c.p.y;
}

TEST(GrpFrame, SnapsWithinSixteenPixelsOfTheMonitorsEdges) {
    const RECT monitor = {0, 0, 1920, 1080};
    struct Case {
        RECT dropped;
        POINT at;
    } cases[] = {
        {{10, 300, 510, 600}, {0, 300}},       // 10 px from the left edge: flush
        {{20, 300, 520, 600}, {20, 300}},      // 20 px: stays
        {{1410, 10, 1910, 310}, {1420, 0}},    // right and top edges
        {{600, 770, 1100, 1070}, {600, 780}},  // bottom edge
        {{-5, 300, 495, 600}, {-5, 300}},      // already past the edge: stays
    };
    for (const Case& c : cases) {
        RECT r = CGrpFrameWnd::Snapped(c.dropped, monitor);
        EXPECT_EQ(r.left, c.at.x) << c.dropped.left;
        EXPECT_EQ(r.top, c.at.y) << c.dropped.top;
        EXPECT_EQ(r.right - r.left, c.dropped.right - c.dropped.left);
    }
}

}  // namespace

namespace {

// The other processes of the machine that Tool Help lists.
std::set<DWORD> OtherProcesses() {
    std::set<DWORD> pids;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 pe = {};
    pe.dwSize = sizeof(pe);
    for (BOOL more = Process32First(snap, &pe); more; more = Process32Next(snap, &pe))
        if (pe.th32ProcessID != GetCurrentProcessId())
            pids.insert(pe.th32ProcessID);
    CloseHandle(snap);
    return pids;
}

BOOL CALLBACK TakeFirst(HWND hwnd, LPARAM lParam) {
    *reinterpret_cast<HWND*>(lParam) = hwnd;
    return FALSE;
}

// The top-level window of a process's main thread (Tool Help gives it the process's id).
HWND WindowOf(DWORD pid) {
    HWND found = nullptr;
    EnumThreadWindows(pid, TakeFirst, reinterpret_cast<LPARAM>(&found));
    return found;
}

template <typename F>
bool WaitFor(F done) {
    ULONGLONG limit = WpClockNowMs() + 30000;
    while (!done()) {
        if (WpClockNowMs() > limit)
            return false;
        Sleep(20);
    }
    return true;
}

}  // namespace

// Ends the programs a test started that are still there when it ends, so none outlives it.
struct EndLeftPrograms {
    ~EndLeftPrograms() {
        for (DWORD pid : OtherProcesses())
            kill(pid_t(pid), SIGKILL);
    }
};

TEST(Programs, ClosingOneClosesTheProcessItStartedNotAnotherOfThatName) {
    EndLeftPrograms cleanup;
    ASSERT_TRUE(CreateDirectoryA("C:\\Tools", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_EQ(symlink(WP_TEST_PROGRAM, Linux("C:\\Tools\\Viewer.exe").c_str()), 0);
    // A program of the same name that the user started apart.
    ASSERT_GT(INT_PTR(ShellExecuteA(nullptr, "open", "C:\\Tools\\Viewer.exe", "Other", nullptr, SW_SHOWNORMAL)), 32);
    std::set<DWORD> before;
    ASSERT_TRUE(WaitFor([&] { return (before = OtherProcesses()).size() == 1 && WindowOf(*before.begin()); }));
    DWORD other = *before.begin();

    CAppBase::RunProgram("C:\\Tools\\Viewer.exe Mine");
    DWORD mine = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (DWORD pid : OtherProcesses())
            if (pid != other)
                mine = pid;
        return mine && WindowOf(mine);
    }));
    CAppBase::CloseProgram("c:\\tools\\viewer.exe");
    EXPECT_TRUE(WaitFor([&] { return OtherProcesses().count(mine) == 0; })) << "the started one closes";
    EXPECT_EQ(OtherProcesses().count(other), 1u) << "the other one runs on";
    // Nothing of this process's is left to close: a second close leaves the other alone too.
    CAppBase::CloseProgram("C:\\Tools\\Viewer.exe");

    HWND otherWindow = WindowOf(other);
    ASSERT_TRUE(otherWindow);
    PostMessageA(otherWindow, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return OtherProcesses().count(other) == 0; }));
}

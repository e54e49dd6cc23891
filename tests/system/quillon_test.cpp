// Quillon.exe as its own processes on this test's machine folder: the tray-only start, the
// single instance and its hand-over, the exit through the close sequence, screenshots of the
// running program, and settings kept from one run to the next.
#include <windows.h>

#include <gtest/gtest.h>
#include <golden_image.h>
#include <xserver.h>
#include <ScheduleList.h>

#include <shlobj.h>
#include <sim/clock.h>
#include <sim/machine.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char kResidentTitle[] = "OrlaCapture [ Vantor T4 ]";
const char kMainTitle[] = "OrlaCap [ Vantor T4 ]";

std::string Machine() { return std::getenv("WP_MACHINE"); }

struct Child {
    pid_t pid = -1;
    std::string log;
};

// Starts Quillon.exe with these arguments; `script` (a file of this test) becomes its WP_SCRIPT.
// `machine`, when given, is the machine folder the child runs on instead of this test's.
Child Start(const std::vector<std::string>& args, const std::string& script = "", const char* program = WP_QUILLON,
            const std::string& machine = "") {
    static int n = 0;
    Child c;
    c.log = Machine() + "/child-" + std::to_string(++n) + ".log";
    std::string exe = program;
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "WP_SCRIPT=", 10) != 0 && (machine.empty() || std::strncmp(*e, "WP_MACHINE=", 11) != 0))
            env.push_back(*e);
    if (!script.empty())
        env.push_back("WP_SCRIPT=" + script);
    if (!machine.empty())
        env.push_back("WP_MACHINE=" + machine);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, c.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    EXPECT_EQ(posix_spawn(&c.pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

// The child's exit status, waited for in real time (a child runs in real time unless told
// otherwise); -1 when it had to be killed.
int Wait(Child& c, int limit_s = 120) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    int status = 0;
    while (waitpid(c.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
            ADD_FAILURE() << "Quillon did not end; its output:\n" << std::ifstream(c.log).rdbuf();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A copy of the default machine folder as set-up leaves it, without the desktop of programs run
// on it before (tools/run.sh runs there): their window records name processes that ended, and a
// pid used again since would make one look alive, so a program started on the copy would hand
// its start over to it and end at once.
bool CopyDefaultMachine(const std::string& machine) {
    return std::system(("cp -a '" + std::string(WP_DEFAULT_MACHINE) + "/.' '" + machine + "/' && rm -rf '" + machine +
                        "/desktop'")
                           .c_str()) == 0;
}

// A top-level window of the machine with this title, waited for up to `limit_s`.
HWND WaitForWindow(const char* title, int limit_s = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (HWND w = FindWindowA(nullptr, title))
            return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The program's data folder: the user's profile folder (the application-data folder up to its
// third backslash), "ORLA Capture", the product.
std::string DataFolder() {
    char appData[MAX_PATH] = "";
    SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, appData);
    std::string profile = appData;
    size_t cut = 0;
    for (int i = 0; i < 3 && cut != std::string::npos; ++i)
        cut = profile.find('\\', cut + (i ? 1 : 0));
    return profile.substr(0, cut) + "\\ORLA Capture\\Vantor T4";
}

std::string DataFile(const char* name) {
    char path[1024];
    std::string windows = DataFolder() + "\\" + name;
    WpMachineMapPath(windows.c_str(), path, sizeof(path));
    return path;
}

TEST(Quillon, StartsInTheTrayHandsASecondStartOverAndExitsThroughTheCloseSequence) {
    Child first = Start({"/Rsd"});
    HWND resident = WaitForWindow(kResidentTitle);
    ASSERT_TRUE(resident) << std::ifstream(first.log).rdbuf();
    EXPECT_FALSE(FindWindowA(nullptr, kMainTitle)) << "\"/Rsd\" starts in the tray only";

    Child again = Start({"/Rsd"});
    EXPECT_EQ(Wait(again), 0) << "a second \"/Rsd\" ends at once";
    EXPECT_FALSE(FindWindowA(nullptr, kMainTitle));

    Child other = Start({"/rsd"});  // not the switch: its line goes to the running instance
    EXPECT_EQ(Wait(other), 0);
    EXPECT_TRUE(WaitForWindow(kMainTitle)) << "the running instance opened its main window";

    // "Exit" from the tray menu: the main window closes, the settings are saved, the process ends.
    EXPECT_EQ(SendMessageA(resident, WM_COMMAND, 40059, 0), 0);
    EXPECT_EQ(Wait(first), 0) << std::ifstream(first.log).rdbuf();
    EXPECT_FALSE(FindWindowA(nullptr, kResidentTitle));
    EXPECT_TRUE(Exists(DataFile("ARspace.dtb")) || Exists(DataFile("DDAtable.dtb")));
}

TEST(Quillon, ScreenshotsOfTheRunningProgramAndItsSettingsKeptToTheNextRun) {
    std::string shots = Machine() + "/shots";
    std::string script = Machine() + "/run.script";
    // Once the main window is there, its right border at its default place (300, 200)-(1020, 727)
    // is dragged 100 pixels to the right; the shot follows, then the user logs off.
    std::ofstream(script) << "0 await OrlaCap [ Vantor T4 ]\n"
                          << "2 drag 1018 460 1118 460\n"
                          << "3 shot " << shots << "\n"
                          << "4 end\n";
    Child run = Start({}, script);
    EXPECT_EQ(Wait(run), 0) << std::ifstream(run.log).rdbuf();
    ASSERT_TRUE(Exists(shots + "/0003.0s-screen.png"));
    wp::test::Image screen;
    ASSERT_TRUE(wp::test::ReadPng(shots + "/0003.0s-screen.png", &screen));
    EXPECT_EQ(screen.width, 1920);
    EXPECT_EQ(screen.height, 1080);
    // The frame's border, in its colour, on the screen at the window's left edge.
    const uint8_t* p = &screen.rgb[(460 * screen.width + 301) * 3];
    EXPECT_EQ(p[0], 150);
    EXPECT_EQ(p[1], 150);
    EXPECT_EQ(p[2], 150);
    // The main window's own picture.
    std::string mainShot;
    for (int i = 1; i < 20 && mainShot.empty(); ++i) {
        std::string f = shots + "/0003.0s-OrlaCap___Vantor_T4__-" + std::to_string(i) + ".png";
        if (Exists(f))
            mainShot = f;
    }
    ASSERT_FALSE(mainShot.empty());
    wp::test::Image main;
    ASSERT_TRUE(wp::test::ReadPng(mainShot, &main));
    EXPECT_EQ(main.width, 820) << "the drag widened the window";

    // The next run opens the window where the last one left it.
    std::string second = Machine() + "/second.script";
    std::string shots2 = Machine() + "/shots2";
    std::ofstream(second) << "0 await OrlaCap [ Vantor T4 ]\n"
                          << "2 shot " << shots2 << "\n"
                          << "3 end\n";
    Child next = Start({}, second);
    EXPECT_EQ(Wait(next), 0) << std::ifstream(next.log).rdbuf();
    std::string again;
    for (int i = 1; i < 20 && again.empty(); ++i) {
        std::string f = shots2 + "/0002.0s-OrlaCap___Vantor_T4__-" + std::to_string(i) + ".png";
        if (Exists(f))
            again = f;
    }
    ASSERT_FALSE(again.empty());
    wp::test::Image kept;
    ASSERT_TRUE(wp::test::ReadPng(again, &kept));
    EXPECT_EQ(kept.width, main.width);
    EXPECT_EQ(kept.height, main.height);
}

// The main window on a machine as set-up leaves it (the modules registered, the card's driver
// installed, the card plugged with its HDMI pattern): the card's picture is in the window and
// lives. Of shots 4 s apart, two in a row show the bars unchanged while the frame counter in the
// picture's top row of cells moves on. The shots go on for a minute: the sanitizer build on a
// loaded machine was seen still building the graph ("Load Wt") 22 s after the start.
TEST(Quillon, TheCardsPictureLivesInTheMainWindow) {
    const std::string machine = Machine() + "/installed";
    ASSERT_TRUE(CopyDefaultMachine(machine)) << "the default machine folder (the `machine` target) is missing";
    const std::string shots = Machine() + "/live";
    const std::string script = Machine() + "/live.script";
    std::vector<int> times;
    for (int t = 6; t <= 62; t += 4)
        times.push_back(t);
    {
        std::ofstream steps(script);
        steps << "0 await OrlaCap [ Vantor T4 ]\n";
        for (int t : times)
            steps << t << " shot " << shots << "/" << t << "\n";
        steps << times.back() + 1 << " end\n";
    }
    for (int t : times)
        ASSERT_EQ(std::system(("mkdir -p '" + shots + "/" + std::to_string(t) + "'").c_str()), 0);
    Child run = Start({}, script, WP_QUILLON, machine);
    EXPECT_EQ(Wait(run), 0) << std::ifstream(run.log).rdbuf();
    auto mainShot = [&](int t) {
        wp::test::Image image;
        char at[16];
        std::snprintf(at, sizeof(at), "%04d.0s", t);
        for (int i = 1; i < 20; ++i) {
            const std::string f =
                shots + "/" + std::to_string(t) + "/" + at + "-OrlaCap___Vantor_T4__-" + std::to_string(i) + ".png";
            if (Exists(f) && wp::test::ReadPng(f, &image))
                break;
        }
        return image;
    };
    auto px = [](const wp::test::Image& im, int x, int y) { return &im.rgb[(size_t(y) * im.width + x) * 3]; };
    // Eight 75 % bars across the window's middle row: white, yellow, cyan, green, magenta, red,
    // blue, black, each channel 0 or about 191.
    auto bars = [&](const wp::test::Image& im) {
        static const int expected[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                           {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
        if (im.width < 200 || im.height < 100)
            return false;
        for (int bar = 0; bar < 8; ++bar)
            for (int c = 0; c < 3; ++c)
                if (std::abs(px(im, im.width * (2 * bar + 1) / 16, im.height / 2)[c] - expected[bar][c] * 191) > 12)
                    return false;
        return true;
    };
    wp::test::Image before = mainShot(times[0]);
    bool lives = false;
    for (size_t i = 1; i < times.size() && !lives; ++i) {
        wp::test::Image now = mainShot(times[i]);
        if (bars(before) && bars(now) && before.width == now.width && before.height == now.height) {
            // The counter's cells: the picture's top eighth of rows differs between the shots.
            for (int row = 0; row < now.height / 8 && !lives; ++row)
                lives = std::memcmp(px(before, 0, row), px(now, 0, row), size_t(now.width) * 3) != 0;
            EXPECT_TRUE(lives) << "the frame counter did not move between " << times[i - 1] << " s and " << times[i]
                               << " s";
            break;
        }
        before = now;
    }
    EXPECT_TRUE(lives) << "no two shots in a row show the card's bars; the program said:\n"
                       << std::ifstream(run.log).rdbuf();
}

using wp::test::Shell;

// The "Record" key R records the card: on a machine as set-up leaves it with a user who never ran
// the program, and again on the same machine with the settings that first run kept. Each run
// leaves one new Matroska file in the record folder that ffprobe reads as the card's H.264
// picture with its sound while the key held it. The first press (at 6 s) is a command queued
// behind the start-up's graph build, which on a loaded machine (the sanitizer build under load)
// ends seconds after the window shows: the script waits for the recording's file, and the shot
// and the second press follow it by 4 and 5 seconds.
TEST(Quillon, TheRecordKeyRecordsTheCardOnAFreshAndOnAKeptMachine) {
    const std::string machine = Machine() + "/recorder";
    ASSERT_TRUE(CopyDefaultMachine(machine)) << "the default machine folder (the `machine` target) is missing";
    const std::string user = machine + "/drive_c/Users/User/ORLA Capture";
    ASSERT_EQ(std::system(("rm -rf '" + user + "'").c_str()), 0);
    const std::string script = Machine() + "/record.script";
    const std::string shots = Machine() + "/recording";
    std::ofstream(script) << "0 await OrlaCap [ Vantor T4 ]\n"
                          << "6 key R\n"
                          << "6 awaitfile " << user << "/*/Record/*/*.mkv\n"
                          << "+4 shot " << shots << "\n"
                          << "+1 key R\n"
                          << "+1 end\n";
    std::vector<std::string> seen;
    for (const char* round : {"fresh", "kept"}) {
        SCOPED_TRACE(round);
        ASSERT_EQ(std::system(("rm -rf '" + shots + "'").c_str()), 0);
        Child run = Start({}, script, WP_QUILLON, machine);
        ASSERT_EQ(Wait(run), 0) << std::ifstream(run.log).rdbuf();
        // While it records, the record-time box shows its red figures at the window's right end
        // above the bottom bars (the card's red bar there has no green in it).
        std::string mainShot;
        ASSERT_TRUE(Shell("ls '" + shots + "' | grep -- '-OrlaCap___Vantor_T4__-' | head -1", &mainShot));
        ASSERT_FALSE(mainShot.empty()) << "no shot of the main window; the program said:\n"
                                       << std::ifstream(run.log).rdbuf();
        mainShot = shots + "/" + mainShot.substr(0, mainShot.find('\n'));
        wp::test::Image shot;
        ASSERT_TRUE(wp::test::ReadPng(mainShot, &shot));
        int figures = 0;
        for (int y = shot.height / 2; y < shot.height; ++y)
            for (int x = shot.width / 2; x < shot.width; ++x) {
                const uint8_t* p = &shot.rgb[(size_t(y) * shot.width + x) * 3];
                figures += p[0] > 200 && p[1] >= 40 && p[1] <= 110 && p[2] >= 30 && p[2] <= 100;
            }
        EXPECT_GT(figures, 10) << "the record-time box in " << mainShot;
        std::string list;
        ASSERT_TRUE(Shell("find '" + user + "' -name '*.mkv' | sort", &list));
        std::vector<std::string> files;
        for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1)
            files.push_back(list.substr(at, end - at));
        std::vector<std::string> added;
        for (const std::string& f : files)
            if (std::find(seen.begin(), seen.end(), f) == seen.end())
                added.push_back(f);
        ASSERT_EQ(1u, added.size()) << "recordings: " << list << "; the program said:\n"
                                    << std::ifstream(run.log).rdbuf();
        seen = files;
        std::string streams;
        ASSERT_TRUE(Shell("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 '" + added[0] + "'",
                          &streams));
        EXPECT_NE(std::string::npos, streams.find("h264,video")) << streams;
        EXPECT_NE(std::string::npos, streams.find(",audio")) << streams;
        std::string duration;
        ASSERT_TRUE(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + added[0] + "'", &duration));
        EXPECT_GT(std::atof(duration.c_str()), 0.8) << duration;
        EXPECT_LT(std::atof(duration.c_str()), 16.0) << duration;
        std::string frames;
        ASSERT_TRUE(Shell("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                          "-of csv=p=0 '" +
                              added[0] + "'",
                          &frames));
        EXPECT_GT(std::atoi(frames.c_str()), 30) << "pictures ffmpeg decodes";
    }
}

// The tray icon by the simulated mouse: a double click opens the main window, a right click
// opens the menu at the cursor, and its last item "Exit" ends the program.
TEST(Quillon, TheTrayIconByTheMouse) {
    std::string shots = Machine() + "/trayshots";
    std::string script = Machine() + "/tray.script";
    std::ofstream(script) << "0 await OrlaCapture [ Vantor T4 ]\n"
                          << "1 click 1900 1060 double\n"
                          << "1 await OrlaCap [ Vantor T4 ]\n"
                          << "3 shot " << shots << "\n"
                          << "4 click 1900 1060 right\n"
                          << "5 shot " << shots << "\n"
                          << "6 key UP\n"
                          << "6.5 key RETURN\n";
    Child run = Start({"/Rsd"}, script);
    EXPECT_EQ(Wait(run), 0) << std::ifstream(run.log).rdbuf();
    EXPECT_TRUE(Exists(shots + "/0003.0s-screen.png"));
    wp::test::Image screen;
    ASSERT_TRUE(wp::test::ReadPng(shots + "/0005.0s-screen.png", &screen));
    const uint8_t* band = &screen.rgb[(1075 * screen.width + 10) * 3];
    EXPECT_EQ(band[0], 32) << "the taskbar band is drawn below the work area";
    // Untitled windows: the band at 3 s, the band and the menu at 5 s; the on-screen display's
    // boxes with the source's name (small, and lower than the menu) may be there at both.
    bool mainShown = false;
    int bands3 = 0, bands5 = 0, menus3 = 0, menus5 = 0;
    for (int i = 1; i < 20; ++i) {
        mainShown |= Exists(shots + "/0003.0s-OrlaCap___Vantor_T4__-" + std::to_string(i) + ".png");
        for (const char* at : {"0003", "0005"}) {
            wp::test::Image w;
            if (!wp::test::ReadPng(shots + "/" + at + ".0s-window-" + std::to_string(i) + ".png", &w))
                continue;
            bool three = at[3] == '3';
            if (w.width == screen.width)
                ++(three ? bands3 : bands5);
            else if (w.height > 60)
                ++(three ? menus3 : menus5);
        }
    }
    EXPECT_TRUE(mainShown);
    EXPECT_EQ(bands3, 1);
    EXPECT_EQ(menus3, 0);
    EXPECT_EQ(bands5, 1);
    EXPECT_EQ(menus5, 1);
}

// The screen in a window of an X desktop (WP_DISPLAY=1): the X server's mouse double-clicks the
// tray icon in that window and the main window opens; a right click opens the menu, and the
// keyboard's Up and Return choose its last item, "Exit".
TEST(Quillon, TheDesktopWindowsMouseAndKeysWorkTheProgram) {
    std::string display = wp::test::StartXServer();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start (tools/setup.sh installs it)";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("WP_DISPLAY", "1", 1);
    Child run = Start({"/Rsd"});
    unsetenv("WP_DISPLAY");
    ASSERT_TRUE(WaitForWindow(kResidentTitle)) << std::ifstream(run.log).rdbuf();
    std::string found;
    ASSERT_TRUE(wp::test::Shell("timeout 60 xdotool search --sync --name '^Desktop$'", &found));
    std::string window = found.substr(0, found.find('\n'));
    EXPECT_TRUE(wp::test::Shell("xdotool mousemove --window " + window + " 1900 1060 click --repeat 2 --delay 80 1"));
    EXPECT_TRUE(WaitForWindow(kMainTitle)) << "the double click opened the main window";
    EXPECT_TRUE(wp::test::Shell("xdotool mousemove --window " + window + " 1900 1060 click 3"));
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!FindWindowA("#32768", nullptr) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(FindWindowA("#32768", nullptr)) << "the right click opened the tray menu";
    EXPECT_TRUE(wp::test::Shell("xdotool key Up Return"));
    EXPECT_EQ(Wait(run), 0) << "\"Exit\" ended the program: " << std::ifstream(run.log).rdbuf();
}

// At ten times real time, a reservation a minute ahead: the resident opens the main window 10 s
// before it, the main window's runner carries it out and its end action "Close" closes the
// window again; the record is left "DONE" in the file, and the resident runs on.
TEST(Quillon, AReservationOpensTheMainWindowAndItsEndClosesIt) {
    std::string folder = DataFolder();
    for (std::string f : {folder.substr(0, folder.rfind('\\')), folder, folder + "\\Schedule"})
        CreateDirectoryA(f.c_str(), nullptr);
    std::string file = folder + "\\Schedule\\Schedule.sch";
    DeleteFileA(file.c_str());
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    ULONGLONG start = (ULONGLONG(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) + 60 * 10000000ull;
    start -= start % 10000000ull;
    ft = {DWORD(start), DWORD(start >> 32)};
    ScheduleRec rec = {};
    FileTimeToSystemTime(&ft, &rec.m_StartTime);
    rec.m_State = kSchReady;
    rec.m_Duration = 30;
    rec.m_Input = 1;
    rec.m_StartAction = 0;
    rec.m_EndAction = 2;
    {
        CScheduleList list;
        ASSERT_EQ(list.Load(file.c_str()), 1);
        UINT index = 0;
        ASSERT_EQ(list.AddItem(&rec, &index), kAddAdded);
        ASSERT_EQ(list.Save(), 1);
    }

    setenv("WP_SPEED", "10", 1);
    Child run = Start({"/Rsd"});
    unsetenv("WP_SPEED");
    HWND resident = WaitForWindow(kResidentTitle);
    ASSERT_TRUE(resident);
    EXPECT_FALSE(FindWindowA(nullptr, kMainTitle));
    EXPECT_TRUE(WaitForWindow(kMainTitle, 60)) << "opened before the start";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FindWindowA(nullptr, kMainTitle) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(FindWindowA(nullptr, kMainTitle)) << "\"Close\" at the end";
    EXPECT_TRUE(IsWindow(resident));
    SendMessageA(resident, WM_COMMAND, 40059, 0);
    EXPECT_EQ(Wait(run), 0) << std::ifstream(run.log).rdbuf();

    CScheduleList after;
    ASSERT_EQ(after.Load(file.c_str()), 1);
    ScheduleRec done = {};
    UINT count = 0;
    ASSERT_TRUE(after.GetItem(0, &done, &count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(done.m_State, kSchDone);
}

TEST(Quillon, RemoteKeysGoToTelvaneWhileItRunsElseToTheResident) {
    std::string keys = Machine() + "/telvane.keys";
    Child telvane = Start({keys}, "", WP_TELVANE);
    HWND remote = WaitForWindow("Telvane [ Vantor T4 ]");
    ASSERT_TRUE(remote);
    Child quillon = Start({"/Rsd"});
    HWND resident = WaitForWindow(kResidentTitle);
    ASSERT_TRUE(resident);
    UINT remoteNotify = RegisterWindowMessageA("QV_RemoteNotifyMsg");
    SendMessageA(resident, remoteNotify, 7, 0);
    SendMessageA(resident, remoteNotify, 1, 0);
    PostMessageA(remote, WM_CLOSE, 0, 0);
    EXPECT_EQ(Wait(telvane), 0);
    std::ifstream in(keys);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "key 7 mark 0x1234\nkey 1 mark 0x1234\n");
    EXPECT_FALSE(FindWindowA(nullptr, kMainTitle)) << "the keys went to Telvane";

    // Without Telvane, key 1 opens the main window and closes it again.
    SendMessageA(resident, remoteNotify, 1, 0);
    EXPECT_TRUE(WaitForWindow(kMainTitle));
    SendMessageA(resident, remoteNotify, 1, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FindWindowA(nullptr, kMainTitle) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(FindWindowA(nullptr, kMainTitle));
    SendMessageA(resident, WM_COMMAND, 40059, 0);
    EXPECT_EQ(Wait(quillon), 0);
}

}  // namespace

// The scripted person at the machine (sim/script.h).
#include "window.h"

#include <windows.h>
#include <sim/clock.h>
#include <sim/input.h>
#include <sim/power.h>
#include <sim/screenshot.h>
#include <sim/script.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <glob.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Plays a text script of timed steps against this machine: mouse and key input, screenshots, waits
// for a window or a file, and the end or suspension of the session. A step's time counts from
// g_startMs, or with a leading + from the moment the step before ended. Steps run one after
// another on the calling thread, so a slow step delays those after it. A step that fails or times
// out is reported on stderr and the script goes on with the next line.
ULONGLONG g_startMs = 0;  // platform time at process start
const DWORD kAwaitLimit_ms = 60000;
const DWORD kPressLimit_ms = 2000;

struct KeyName {
    const char* name;
    UINT vk;
};
// Matched exactly, so these names must be written in capitals in a script.
const KeyName kKeys[] = {
    {"RETURN", VK_RETURN}, {"ESCAPE", VK_ESCAPE}, {"SPACE", VK_SPACE}, {"TAB", VK_TAB},       {"LEFT", VK_LEFT},
    {"RIGHT", VK_RIGHT},   {"UP", VK_UP},         {"DOWN", VK_DOWN},   {"DELETE", VK_DELETE}, {"BACK", VK_BACK},
};

// Tries a single letter or digit, then a hex code, then F1 to F12, then the name table. Leaves *vk
// untouched when it returns false.
bool KeyOf(const std::string& s, UINT* vk) {
    if (s.size() == 1 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= '0' && s[0] <= '9'))) {
        *vk = UINT(s[0]);
        return true;
    }
    // Virtual-key codes of letters equal their capital ASCII codes, so a and A both give 0x41;
    // Shift is not implied.
    if (s.size() == 1 && s[0] >= 'a' && s[0] <= 'z') {
        *vk = UINT(s[0] - 'a' + 'A');
        return true;
    }
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        char* end = nullptr;
        unsigned long v = std::strtoul(s.c_str() + 2, &end, 16);
        // The whole text must be hex and fit a key code: 0x1B gives 27, while 0x100, 0x0 and 0x1G
        // are refused.
        if (*end == 0 && v > 0 && v < 256) {
            *vk = UINT(v);
            return true;
        }
        return false;
    }
    if (s.size() >= 2 && s[0] == 'F') {
        // F5 gives VK_F1 + 4. F13 is out of range, falls through to the table and is refused
        // there.
        int n = std::atoi(s.c_str() + 1);
        if (n >= 1 && n <= 12) {
            *vk = UINT(VK_F1 + n - 1);
            return true;
        }
    }
    for (const KeyName& k : kKeys)
        if (s == k.name) {
            *vk = k.vk;
            return true;
        }
    return false;
}

// Passed by address through EnumWindows, so index counts on across the windows of one shot.
struct Shot {
    std::string folder, prefix;
    int index = 0;
};

// Returns TRUE even when a window is skipped or cannot be saved, since FALSE would stop the
// enumeration and lose the remaining windows.
BOOL CALLBACK ShootWindow(HWND hwnd, LPARAM lParam) {
    auto* shot = reinterpret_cast<Shot*>(lParam);
    if (!IsWindowVisible(hwnd))
        return TRUE;
    RECT r;
    if (!GetWindowRect(hwnd, &r) || r.right <= r.left || r.bottom <= r.top)
        return TRUE;
    char title[128] = "";
    GetWindowTextA(hwnd, title, sizeof(title));
    std::string name;
    for (const char* p = title; *p; ++p) {
        // isalnum is undefined for negative values, which a plain char above 127 can be.
        unsigned char c = static_cast<unsigned char>(*p);
        // Keeps slashes and spaces out of the file name: "Save As..." becomes "Save_As___".
        name += (std::isalnum(c) || c == '-' || c == '_') ? char(c) : '_';
    }
    if (name.empty())
        name = "window";
    char number[16];
    // The number keeps windows with the same title from overwriting each other. Skipped windows
    // use none up, so the first one saved gets -1.
    std::snprintf(number, sizeof(number), "-%d", ++shot->index);
    std::string path = shot->folder + "/" + shot->prefix + "-" + name + number + ".png";
    if (!WpSaveWindowPng(hwnd, path.c_str()))
        std::fprintf(stderr, "script: could not save %s\n", path.c_str());
    return TRUE;
}

void TakeShot(const std::string& folder, const std::string& prefix) {
    // Makes only the last folder of the path. The result is ignored because the folder usually
    // exists already from an earlier shot.
    mkdir(folder.c_str(), 0777);
    std::string screen = folder + "/" + prefix + "-screen.png";
    if (!WpSaveScreenPng(screen.c_str()))
        std::fprintf(stderr, "script: could not save %s\n", screen.c_str());
    Shot shot{folder, prefix};
    EnumWindows(ShootWindow, reinterpret_cast<LPARAM>(&shot));
}

void LogOff() {
    // With machine false only this process's own windows are asked and told. When the end is not
    // refused, end_session may exit the process and not return here.
    if (!wpuser::end_session(EWX_LOGOFF, false))
        std::fprintf(stderr, "script: the log-off was refused\n");
}

std::string Prefix(double seconds) {
    char b[32];
    // Zero-padded to six characters so that file names sort by time: 12.34 gives 0012.3s.
    std::snprintf(b, sizeof(b), "%06.1fs", seconds);
    return b;
}

// The sizes of the (Linux) files that match a pattern.
std::map<std::string, long long> Matches(const std::string& pattern) {
    std::map<std::string, long long> sizes;
    glob_t g{};
    // No match makes glob return nonzero, which leaves the map empty.
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i) {
            struct stat st;
            if (stat(g.gl_pathv[i], &st) == 0 && S_ISREG(st.st_mode))
                sizes[g.gl_pathv[i]] = st.st_size;
        }
    globfree(&g);
    return sizes;
}

// Whether a file of `now` is not in `before` or is longer than it was.
bool Grown(const std::map<std::string, long long>& before, const std::map<std::string, long long>& now) {
    for (const auto& f : now) {
        auto was = before.find(f.first);
        // A new file counts only once it has content, and one that shrank does not count: 0 to 5
        // bytes is growth, 5 to 3 is not.
        if (f.second > 0 && (was == before.end() || f.second > was->second))
            return true;
    }
    return false;
}

}  // namespace

extern "C" void WINAPI WpScriptStartFromEnvironment(void) {
    // Taken before the environment is looked at and before the thread starts, as the script's
    // absolute times are measured from it.
    g_startMs = WpClockNowMs();
    const char* path = std::getenv("WP_SCRIPT");
    if (!path || !*path)
        return;
    // The detached thread outlives this call, so it captures its own copy of the path.
    std::string file = path;
    std::thread([file] { WpScriptRun(file.c_str()); }).detach();
}

extern "C" BOOL WINAPI WpScriptRun(const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "script: cannot read %s\n", path);
        return FALSE;
    }
    std::string line;
    int number = 0;
    ULONGLONG lastEnd = g_startMs;  // when the step before ended
    // The last clause also runs on continue, so blank and faulty lines move lastEnd on too.
    for (; std::getline(in, line); lastEnd = WpClockNowMs()) {
        ++number;
        // Cuts at the first # anywhere, so a window title or file pattern cannot contain one.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        words >> std::ws;
        // The sign is taken off by hand, because reading a double would swallow it and +2 would
        // look like 2.
        const bool relative = words.peek() == '+';
        if (relative)
            words.get();
        double seconds = 0;
        std::string verb;
        if (!(words >> seconds))
            continue;  // blank or comment line
        if (!(words >> verb) || seconds < 0) {
            std::fprintf(stderr, "script: line %d: no step\n", number);
            continue;
        }
        // With lastEnd at 4000, +1.5 is due at 5500. A time already past runs at once; the check
        // below keeps the unsigned difference from wrapping.
        ULONGLONG due = (relative ? lastEnd : g_startMs) + ULONGLONG(seconds * 1000.0);
        ULONGLONG now = WpClockNowMs();
        if (due > now)
            Sleep(DWORD(due - now));
        if (relative)
            seconds = double(WpClockNowMs() - g_startMs) / 1000.0;  // a shot is named by when it is taken
        if (verb == "shot") {
            std::string folder;
            if (words >> folder)
                TakeShot(folder, Prefix(seconds));
            else
                std::fprintf(stderr, "script: line %d: shot needs a folder\n", number);
        } else if (verb == "key") {
            std::string key;
            UINT vk = 0;
            if ((words >> key) && KeyOf(key, &vk))
                WpSimKey(vk, FALSE, FALSE, FALSE);
            else
                std::fprintf(stderr, "script: line %d: unknown key\n", number);
        } else if (verb == "click") {
            int x = 0, y = 0;
            std::string button = "left";
            if (!(words >> x >> y)) {
                std::fprintf(stderr, "script: line %d: click needs x and y\n", number);
                continue;
            }
            // The button is optional: with nothing left to read, the string keeps "left".
            words >> button;
            UINT vk = button == "right" ? VK_RBUTTON : button == "middle" ? VK_MBUTTON : VK_LBUTTON;
            WpSimClick(x, y, vk);
            // The second press follows at the same point, which is how double_click in
            // siminput.cpp recognises a pair.
            if (button == "double")
                WpSimClick(x, y, vk);
        } else if (verb == "drag") {
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            if (!(words >> x1 >> y1 >> x2 >> y2)) {
                std::fprintf(stderr, "script: line %d: drag needs two points\n", number);
                continue;
            }
            WpSimMouseMove(x1, y1);
            mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
            // Input is given its window when it is queued: the moves follow once the pressed
            // window's thread has taken the press and holds the mouse (or after two seconds,
            // for a window that does not capture it).
            ULONGLONG limit = WpClockNowMs() + kPressLimit_ms;
            while (!GetCapture() && WpClockNowMs() < limit)
                Sleep(10);
            const int kSteps = 10;
            // Multiplying before dividing makes the last step land exactly on the end point: from
            // 100 to 205 the moves go 110, 121 and so on to 205.
            for (int i = 1; i <= kSteps; ++i)
                WpSimMouseMove(x1 + (x2 - x1) * i / kSteps, y1 + (y2 - y1) * i / kSteps);
            mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
        } else if (verb == "await") {
            std::string title;
            // Takes the rest of the line, so a title may contain spaces. Trailing blanks and the
            // carriage return of a CRLF file are then removed.
            std::getline(words >> std::ws, title);
            while (!title.empty() && (title.back() == ' ' || title.back() == '\r'))
                title.pop_back();
            ULONGLONG limit = WpClockNowMs() + kAwaitLimit_ms;
            HWND found = nullptr;
            while (!(found = FindWindowA(nullptr, title.c_str()))) {
                if (WpClockNowMs() > limit) {
                    std::fprintf(stderr, "script: line %d: no window \"%s\"\n", number, title.c_str());
                    break;
                }
                Sleep(20);
            }
            // The window's thread has finished what it was doing when it answers.
            if (found)
                SendMessageTimeoutA(found, WM_NULL, 0, 0, SMTO_NORMAL, kAwaitLimit_ms, nullptr);
        } else if (verb == "awaitfile") {
            std::string pattern;
            std::getline(words >> std::ws, pattern);
            while (!pattern.empty() && (pattern.back() == ' ' || pattern.back() == '\r'))
                pattern.pop_back();
            // The baseline is taken when the step begins, so a file already written by then must
            // grow further to count. Each poll matches the pattern afresh and so notices new
            // files.
            const std::map<std::string, long long> before = Matches(pattern);
            ULONGLONG limit = WpClockNowMs() + kAwaitLimit_ms;
            while (!Grown(before, Matches(pattern))) {
                if (WpClockNowMs() > limit) {
                    std::fprintf(stderr, "script: line %d: no file \"%s\" grew\n", number, pattern.c_str());
                    break;
                }
                Sleep(20);
            }
        } else if (verb == "end") {
            LogOff();
        } else if (verb == "shutdown") {
            // Calls end_session directly, without the privilege check of ExitWindowsEx. With
            // machine true, other processes' windows are asked too, and those processes are killed
            // if none refuses.
            if (!wpuser::end_session(EWX_SHUTDOWN | EWX_POWEROFF, true))
                std::fprintf(stderr, "script: the shut-down was refused\n");
        } else if (verb == "sleep" || verb == "hibernate") {
            if (!WpPowerUserSuspend(verb == "hibernate"))
                std::fprintf(stderr, "script: line %d: the machine did not %s\n", number, verb.c_str());
        } else {
            std::fprintf(stderr, "script: line %d: unknown step %s\n", number, verb.c_str());
        }
    }
    // TRUE means the script could be read, not that its steps succeeded.
    return TRUE;
}

// Helpers of CAppBase.
#include "AppBase.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <string.h>

#include <vector>

namespace {

const int kTextCopyMax = 256;
const int kTokenMax = 260;
const char kKoreanFace[] = "\xB1\xBC\xB8\xB2";  // "굴림" in CP949

BOOL Browse(HWND owner, const char* folder, char* path, const char* filter) {
    char file[MAX_PATH] = "";
    char start[MAX_PATH] = "";
    if (folder)
        lstrcpynA(start, folder, sizeof(start));
    else if (FAILED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, start)))
        start[0] = 0;
    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof(file);
    ofn.lpstrInitialDir = start[0] ? start : nullptr;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING;
    if (!GetOpenFileNameA(&ofn))
        return FALSE;
    wsprintfA(path, "%s", file);
    return TRUE;
}

// The program and its one parameter token of a command line.
void SplitCommand(const char* line, char* program, char* parameters) {
    int used = NextToken(program, line);
    used += CAppBase::SkipSpaces(line + used);
    NextToken(parameters, line + used);
}

struct WindowSearch {
    HWND found;
};

BOOL CALLBACK FindVisible(HWND hwnd, LPARAM lParam) {
    auto* search = reinterpret_cast<WindowSearch*>(lParam);
    if (IsWindowVisible(hwnd)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

bool At(const BYTE* b, const char* text) { return memcmp(b, text, strlen(text)) == 0; }

int SniffHead(const BYTE* b, DWORD n) {
    if (n >= 12 && At(b, "RIFF") && At(b + 8, "AVI "))
        return kMediaAvi;
    if (n >= 12 && At(b + 4, "ftyp") &&
        (At(b + 8, "mp42") || At(b + 8, "MP42") || At(b + 8, "isom") || At(b + 8, "m4v") || At(b + 8, "M4V")))
        return kMediaMp4;
    // ISO/IEC 13818-1: sync bytes every 188 bytes, or every 192 with a 4-byte time-stamp prefix.
    for (DWORD i = 0; i < 192 && i < n; ++i) {
        if (b[i] != 0x47)
            continue;
        if (i + 564 < n && b[i + 188] == 0x47 && b[i + 376] == 0x47 && b[i + 564] == 0x47)
            return kMediaTs188;
        if (i + 576 < n && b[i + 192] == 0x47 && b[i + 384] == 0x47 && b[i + 576] == 0x47)
            return kMediaTs192;
    }
    return kMediaUnknown;
}

// Start codes after which a 16-bit packet length follows and the packet is skipped whole.
bool HasNoLength(BYTE code) {
    return code == 0xBC || code == 0xBE || code == 0xBF || code == 0xF0 || code == 0xF1 || code == 0xF2 || code == 0xF8;
}

}  // namespace

BOOL CAppBase::IsKoreanUi() { return (GetUserDefaultLangID() & 0x3FF) == LANG_KOREAN; }

HFONT CAppBase::CreateUiFont(HDC dc, int points) {
    int height = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    return CreateFontA(height, 0, 0, 0, 500, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH, IsKoreanUi() ? kKoreanFace : "Tahoma");
}

int CAppBase::ParseDecimal(const char* text, int* value) {
    int n = 0, v = 0;
    while (n < 128 && text[n] >= '0' && text[n] <= '9')
        v = v * 10 + (text[n++] - '0');
    *value = v;
    return n;
}

int CAppBase::CopyText(char* dst, const char* src) {
    int n = 0;
    while (n < kTextCopyMax - 1 && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
    return n;
}

char* CAppBase::CopyTextDbcsSafe(char* dst, const char* src, int size) {
    if (size <= 0)
        return dst;
    const BYTE* s = reinterpret_cast<const BYTE*>(src);
    int n = 0;
    bool lead = false;  // whether the last copied byte opens a double-byte pair
    while (n < size - 1 && s[n]) {
        lead = !lead && s[n] > 0x9F;
        dst[n] = char(s[n]);
        ++n;
    }
    if (s[n] && lead && IsKoreanUi())
        --n;
    dst[n] = 0;
    return dst;
}

int CAppBase::SkipSpaces(const char* text) {
    int n = 0;
    while (n < 256 && (text[n] == ' ' || text[n] == '\t'))
        ++n;
    return n;
}

int CAppBase::MatchPrefix(const char* keyword, const char* text, int* found) {
    *found = 1;
    int n = 0;
    for (; n < 256 && keyword[n]; ++n) {
        if (keyword[n] != text[n]) {
            *found = 0;
            break;
        }
    }
    return n;
}

BOOL CAppBase::BrowseMediaFile(HWND owner, const char* folder, char* path) {
    return Browse(owner, folder, path,
                  "Movie Files ( avi, mpg, mp4, ts, tp, mkv )\0*.avi;*.mpg;*.mp4;*.ts;*.tp;*.mkv\0"
                  "All Files (*.*)\0*.*\0");
}

BOOL CAppBase::BrowseExecutable(HWND owner, const char* folder, char* path) {
    return Browse(owner, folder, path, "Executable Files (*.exe)\0*.exe\0All Files (*.*)\0*.*\0");
}

namespace {

// The programs this process started, so that closing one closes the process it started and not
// another program of that name. Both runners and the main window share it.
struct StartedProgram {
    char program[kTokenMax + 1];
    HANDLE process;
};
std::vector<StartedProgram>& StartedPrograms() {
    static std::vector<StartedProgram> started;
    return started;
}
CRITICAL_SECTION* StartedLock() {
    static CRITICAL_SECTION lock;
    static bool made = (InitializeCriticalSection(&lock), true);
    (void)made;
    return &lock;
}

// Drops the programs that have ended; the caller holds the lock.
void ForgetEndedPrograms() {
    std::vector<StartedProgram>& started = StartedPrograms();
    for (size_t i = started.size(); i-- > 0;)
        if (WaitForSingleObject(started[i].process, 0) != WAIT_TIMEOUT) {
            CloseHandle(started[i].process);
            started.erase(started.begin() + long(i));
        }
}

}  // namespace

int CAppBase::RunProgram(const char* commandLine) {
    char program[kTokenMax + 1], parameters[kTokenMax + 1];
    SplitCommand(commandLine, program, parameters);
    SHELLEXECUTEINFOA run = {};
    run.cbSize = sizeof(run);
    run.fMask = SEE_MASK_NOCLOSEPROCESS;
    run.lpFile = program;
    run.lpParameters = parameters[0] ? parameters : nullptr;
    run.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExA(&run) && run.hProcess) {
        EnterCriticalSection(StartedLock());
        ForgetEndedPrograms();
        StartedProgram p = {};
        lstrcpynA(p.program, program, sizeof(p.program));
        p.process = run.hProcess;
        StartedPrograms().push_back(p);
        LeaveCriticalSection(StartedLock());
    }
    return 1;
}

int CAppBase::CloseProgram(const char* commandLine) {
    char program[kTokenMax + 1], parameters[kTokenMax + 1];
    SplitCommand(commandLine, program, parameters);
    if (!strrchr(program, '\\'))
        return 1;
    // The latest still running start of this program; one this process did not start is left.
    DWORD pid = 0;
    EnterCriticalSection(StartedLock());
    ForgetEndedPrograms();
    const std::vector<StartedProgram>& started = StartedPrograms();
    for (size_t i = started.size(); i-- > 0 && !pid;)
        if (lstrcmpiA(started[i].program, program) == 0)
            pid = GetProcessId(started[i].process);
    LeaveCriticalSection(StartedLock());
    if (!pid)
        return 1;
    HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (threads == INVALID_HANDLE_VALUE)
        return 1;
    THREADENTRY32 te = {};
    te.dwSize = sizeof(te);
    WindowSearch search = {nullptr};
    for (BOOL more = Thread32First(threads, &te); more && !search.found; more = Thread32Next(threads, &te))
        if (te.th32OwnerProcessID == pid)
            EnumThreadWindows(te.th32ThreadID, FindVisible, reinterpret_cast<LPARAM>(&search));
    CloseHandle(threads);
    if (search.found)
        PostMessageA(search.found, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 1;
}

int CAppBase::SniffMediaFile(const char* path, int* kind) {
    *kind = kMediaUnknown;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD kRead = 32 * 1024;
    std::vector<BYTE> buffer(128 * 1024);
    DWORD got = 0;
    if (ReadFile(file, buffer.data(), 960, &got, nullptr))
        *kind = SniffHead(buffer.data(), got);
    if (*kind == kMediaUnknown) {
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        // The scan works over a window of the file: `skip` bytes still to jump over carry from
        // one read to the next, and the last three bytes of a read are kept to complete a word.
        DWORD skip = 0, kept = 0;
        for (int read = 0; read < 64 && *kind == kMediaUnknown; ++read) {
            DWORD n = 0;
            if (!ReadFile(file, buffer.data() + kept, kRead, &n, nullptr) || n == 0)
                break;
            DWORD end = kept + n, i = 0;
            if (skip >= end) {
                skip -= end;
                kept = 0;
                continue;
            }
            i = skip;
            skip = 0;
            const BYTE* b = buffer.data();
            while (i + 4 <= end && *kind == kMediaUnknown) {
                if (b[i] == 0xFF && b[i + 1] == 0xFF && b[i + 2] == 0xFF && b[i + 3] == 0xFF) {
                    i += 4;
                } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 0x1C) {
                    if (i + 12 > end)
                        break;
                    if (At(b + i + 4, "ftyp") && At(b + i + 8, "M4V "))
                        *kind = kMediaMp4;
                    i += 12;
                } else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
                    BYTE code = b[i + 3];
                    if (code < 0xB0) {
                        i += 4;
                    } else if (code == 0xBA) {
                        if (i + 5 > end)
                            break;
                        BYTE next = b[i + 4];
                        if (next < 0x40)
                            *kind = kMediaMpeg1Ps;
                        else if (next < 0x80 && i + 14 <= end)
                            *kind = kMediaMpeg2Ps;
                        else if (next < 0x80)
                            break;  // the pack header goes on in the next read
                        i += 4;
                    } else if (HasNoLength(code)) {
                        i += 4;
                    } else {
                        if (i + 6 > end)
                            break;
                        i += 6 + ((DWORD(b[i + 4]) << 8) | b[i + 5]);
                    }
                } else {
                    ++i;
                }
            }
            // A jump past what was read carries over; otherwise keep the unread tail.
            if (i >= end) {
                skip = i - end;
                kept = 0;
            } else {
                kept = end - i;
                memmove(buffer.data(), buffer.data() + i, kept);
            }
        }
    }
    CloseHandle(file);
    return 1;
}

BOOL CAppBase::GetMonitorRect(HWND window, RECT* rect) {
    RECT wr;
    if (!GetWindowRect(window, &wr))
        return FALSE;
    POINT centre = {(wr.left + wr.right) / 2, (wr.top + wr.bottom) / 2};
    HMONITOR monitor = MonitorFromPoint(centre, MONITOR_DEFAULTTONULL);
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (!monitor || !GetMonitorInfoA(monitor, &info))
        return FALSE;
    *rect = info.rcMonitor;
    return TRUE;
}

int FileKindOfMedia(int mediaKind) {
    switch (mediaKind) {
    case kMediaAvi: return 1;
    case kMediaTs188: return 2;
    case kMediaMpeg2Ps: return 3;
    case kMediaMp4: return 4;
    default: return 0;
    }
}

int NextToken(char* dst, const char* src) {
    int used = 0, n = 0;
    bool quoted = false;
    while (used < kTokenMax && src[used]) {
        char c = src[used];
        if (c == '"') {
            ++used;
            if (quoted)
                break;
            quoted = true;
            continue;
        }
        if (!quoted && (c == ' ' || c == ';' || c == '\r' || c == '\n'))
            break;
        dst[n++] = c;
        ++used;
    }
    dst[n] = 0;
    return used;
}

DWORD GetOsMajorVersion() {
    OSVERSIONINFOEXA ex = {};
    ex.dwOSVersionInfoSize = sizeof(ex);
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)))
        return ex.dwMajorVersion;
    OSVERSIONINFOA plain = {};
    plain.dwOSVersionInfoSize = sizeof(plain);
    if (GetVersionExA(&plain))
        return plain.dwMajorVersion;
    return 0;
}

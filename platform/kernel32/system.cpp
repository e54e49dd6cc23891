// Initialisation files, Tool Help snapshots, power requests and system messages.
#include "kinternal.h"

#include <sim/machine.h>
#include <sim/power.h>
#include <tlhelp32.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace wp {
namespace {

// ---- initialisation files --------------------------------------------------------------------

struct IniLine {
    std::string text;
};

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A file name without a folder is looked for in the Windows folder, as Windows does.
std::string IniPath(LPCSTR file) {
    std::string f = file ? file : "win.ini";
    if (f.find_first_of("\\/") == std::string::npos)
        f = "C:\\Windows\\" + f;
    return MapPath(f.c_str());
}

std::vector<std::string> ReadLines(const std::string& host) {
    std::vector<std::string> lines;
    std::ifstream in(host, std::ios::binary);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

bool SectionHeader(const std::string& line, std::string* name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[')
        return false;
    size_t close = t.find(']');
    *name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

bool KeyLine(const std::string& line, std::string* key, std::string* value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';')
        return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    *key = Trim(t.substr(0, eq));
    *value = Trim(t.substr(eq + 1));
    return true;
}

// Copies a list of NUL-terminated strings ending in an extra NUL, cut as Windows cuts it.
DWORD CopyList(const std::vector<std::string>& items, LPSTR out, DWORD size) {
    if (!out || size == 0)
        return 0;
    if (size == 1) {
        out[0] = 0;
        return 0;
    }
    std::string all;
    for (const std::string& s : items) {
        all += s;
        all.push_back('\0');
    }
    if (all.size() + 1 <= size) {
        std::memcpy(out, all.data(), all.size());
        out[all.size()] = 0;
        return static_cast<DWORD>(all.size() == 0 ? 0 : all.size());
    }
    std::memcpy(out, all.data(), size - 2);
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

DWORD CopyValue(const std::string& v, LPSTR out, DWORD size) {
    if (!out || size == 0)
        return 0;
    size_t n = std::min<size_t>(v.size(), size - 1);
    std::memcpy(out, v.data(), n);
    out[n] = 0;
    return static_cast<DWORD>(n);
}

// ---- Tool Help ---------------------------------------------------------------------------------

struct ProcessRow {
    DWORD pid;
    std::string exe;
    std::vector<DWORD> threads;
};
std::mutex g_procLock;
std::map<DWORD, ProcessRow> g_otherProcesses;

struct Snapshot : KObject {
    Snapshot() : KObject(KType::Snapshot) {}
    std::vector<PROCESSENTRY32> processes;
    std::vector<THREADENTRY32> threads;
    size_t nextProcess = 0, nextThread = 0;
};

std::mutex g_powerLock;

std::string g_powerLog;  // guarded by g_powerLock

void NotePowerState(const char* state) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char line[64];
    snprintf(line, sizeof(line), "%s %04u-%02u-%02u %02u:%02u:%02u\n", state, t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond);
    std::lock_guard<std::mutex> lk(g_powerLock);
    g_powerLog += line;
}

HANDLE PowerButton() {
    static HANDLE button = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return button;
}

BOOL CALLBACK SendPower(HWND hwnd, LPARAM event) {
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(hwnd, WM_POWERBROADCAST, WPARAM(event), 0, SMTO_NORMAL, 20000, &answer);
    return TRUE;
}

// Every top-level window of the process hears of the power event, and has answered when this
// returns.
void BroadcastPower(UINT event) { EnumWindows(SendPower, LPARAM(event)); }

// A user's request to sleep is asked first (the request may show interface, lParam bit 0).
BOOL CALLBACK QuerySuspend(HWND hwnd, LPARAM denied) {
    DWORD_PTR answer = TRUE;
    if (SendMessageTimeoutA(hwnd, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 1, SMTO_NORMAL, 20000, &answer) &&
        LRESULT(answer) == BROADCAST_QUERY_DENY)
        *reinterpret_cast<bool*>(denied) = true;
    return TRUE;
}
bool g_powerAsked = false;
BOOL g_powerSuspend = FALSE, g_powerForce = FALSE;

}  // namespace
}  // namespace wp

bool WpPrivilegeEnabledInProcess(const char* name);  // advapi32

namespace {
// The machine sleeps (or hibernates) until its resume timer or the power button.
void PowerDown(BOOL suspend);
}  // namespace

// For user32: a shut-down ended the session, and the machine is off.
void WpNotePowerOff() { wp::NotePowerState("off"); }

using namespace wp;

extern "C" {

DWORD WINAPI GetPrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR def, LPSTR out, DWORD size, LPCSTR file) {
    std::vector<std::string> lines = ReadLines(IniPath(file));
    std::vector<std::string> names;
    std::string section;
    bool inSection = false;
    for (const std::string& l : lines) {
        std::string k, v;
        if (SectionHeader(l, &section)) {
            if (!app)
                names.push_back(section);
            inSection = app && EqualNoCase(section, app);
            continue;
        }
        if (!inSection || !KeyLine(l, &k, &v))
            continue;
        if (!key) {
            names.push_back(k);
        } else if (EqualNoCase(k, key)) {
            if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
                v = v.substr(1, v.size() - 2);
            return CopyValue(v, out, size);
        }
    }
    if (!app || !key)
        return CopyList(names, out, size);
    std::string d = def ? def : "";
    while (!d.empty() && d.back() == ' ')
        d.pop_back();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyValue(d, out, size);
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR app, LPCSTR key, INT def, LPCSTR file) {
    char buf[64];
    char marker[] = "\x01";
    GetPrivateProfileStringA(app, key, marker, buf, sizeof buf, file);
    if (std::strcmp(buf, marker) == 0)
        return static_cast<UINT>(def);
    long v = std::strtol(buf, nullptr, 10);
    return v < 0 ? 0u : static_cast<UINT>(v);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR value, LPCSTR file) {
    if (!app)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::string host = IniPath(file);
    std::vector<std::string> lines = ReadLines(host);
    std::vector<std::string> out;
    std::string section;
    bool inSection = false, sectionSeen = false, done = false;
    size_t sectionEnd = 0;
    for (const std::string& l : lines) {
        std::string k, v;
        if (SectionHeader(l, &section)) {
            if (inSection && !done && key && value) {
                out.insert(out.begin() + static_cast<long>(sectionEnd), std::string(key) + "=" + value);
                done = true;
            }
            inSection = EqualNoCase(section, app);
            if (inSection) {
                sectionSeen = true;
                if (!key)
                    continue;  // the whole section goes
            }
            out.push_back(l);
            sectionEnd = out.size();
            continue;
        }
        if (inSection) {
            if (!key)
                continue;
            if (KeyLine(l, &k, &v) && EqualNoCase(k, key)) {
                if (value && !done)
                    out.push_back(k + "=" + value);
                done = true;
                sectionEnd = out.size();
                continue;
            }
            out.push_back(l);
            if (!Trim(l).empty())
                sectionEnd = out.size();
            continue;
        }
        out.push_back(l);
    }
    if (key && value && !done) {
        if (inSection) {
            out.insert(out.begin() + static_cast<long>(sectionEnd), std::string(key) + "=" + value);
        } else if (!sectionSeen) {
            out.push_back(std::string("[") + app + "]");
            out.push_back(std::string(key) + "=" + value);
        }
    }
    std::string tmp = host + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f)
            return Fail(ERROR_PATH_NOT_FOUND, FALSE);
        for (const std::string& l : out)
            f << l << "\r\n";
        if (!f.flush())
            return Fail(ERROR_WRITE_FAULT, FALSE);
    }
    if (std::rename(tmp.c_str(), host.c_str()) != 0)
        return Fail(ErrnoToWin(errno), FALSE);
    return TRUE;
}

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
    auto* s = new Snapshot;
    Ref<Snapshot> ref = Ref<Snapshot>::Adopt(s);
    std::vector<ProcessRow> rows;
    {
        ProcessRow self;
        self.pid = GetCurrentProcessId();
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
        self.exe = exe.substr(exe.find_last_of('/') + 1);
        if (DIR* d = opendir("/proc/self/task")) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    self.threads.push_back(static_cast<DWORD>(std::strtoul(e->d_name, nullptr, 10)));
            closedir(d);
        }
        rows.push_back(self);
        std::lock_guard<std::mutex> lk(g_procLock);
        for (auto& kv : g_otherProcesses)
            rows.push_back(kv.second);
    }
    for (const ProcessRow& r : rows) {
        if (dwFlags & TH32CS_SNAPPROCESS) {
            PROCESSENTRY32 pe{};
            pe.dwSize = sizeof pe;
            pe.th32ProcessID = r.pid;
            pe.cntThreads = static_cast<DWORD>(r.threads.size());
            pe.pcPriClassBase = 8;
            std::string exe = Utf8ToAnsi(r.exe).substr(0, MAX_PATH - 1);
            std::memcpy(pe.szExeFile, exe.c_str(), exe.size() + 1);
            s->processes.push_back(pe);
        }
        if (dwFlags & TH32CS_SNAPTHREAD) {
            for (DWORD t : r.threads) {
                THREADENTRY32 te{};
                te.dwSize = sizeof te;
                te.th32ThreadID = t;
                te.th32OwnerProcessID = r.pid;
                te.tpBasePri = 8;
                s->threads.push_back(te);
            }
        }
    }
    return InsertHandle(s);
}

}  // extern "C"

namespace {
template <class T>
BOOL NextEntry(HANDLE h, T* out, bool first, std::vector<T> Snapshot::*list, size_t Snapshot::*pos) {
    Ref<Snapshot> s = ReferenceHandle<Snapshot>(h, KType::Snapshot);
    if (!s)
        return FALSE;
    if (!out || out->dwSize < sizeof(T))
        return Fail(ERROR_BAD_LENGTH, FALSE);
    std::lock_guard<std::mutex> lk(g_procLock);
    if (first)
        (*s).*pos = 0;
    if ((*s).*pos >= ((*s).*list).size())
        return Fail(ERROR_NO_MORE_FILES, FALSE);
    *out = ((*s).*list)[((*s).*pos)++];
    return TRUE;
}
}  // namespace

extern "C" {

BOOL WINAPI Process32First(HANDLE h, LPPROCESSENTRY32 pe) {
    return NextEntry(h, pe, true, &Snapshot::processes, &Snapshot::nextProcess);
}
BOOL WINAPI Process32Next(HANDLE h, LPPROCESSENTRY32 pe) {
    return NextEntry(h, pe, false, &Snapshot::processes, &Snapshot::nextProcess);
}
BOOL WINAPI Thread32First(HANDLE h, LPTHREADENTRY32 te) {
    return NextEntry(h, te, true, &Snapshot::threads, &Snapshot::nextThread);
}
BOOL WINAPI Thread32Next(HANDLE h, LPTHREADENTRY32 te) {
    return NextEntry(h, te, false, &Snapshot::threads, &Snapshot::nextThread);
}

BOOL WINAPI WpMachineAddProcess(DWORD pid, LPCSTR exe_file, const DWORD* thread_ids, DWORD thread_count) {
    if (!exe_file || pid == GetCurrentProcessId())
        return FALSE;
    std::lock_guard<std::mutex> lk(g_procLock);
    if (g_otherProcesses.count(pid))
        return FALSE;
    ProcessRow r;
    r.pid = pid;
    r.exe = AnsiToUtf8(exe_file);
    if (thread_ids)
        r.threads.assign(thread_ids, thread_ids + thread_count);
    g_otherProcesses[pid] = r;
    return TRUE;
}

BOOL WINAPI WpMachineRemoveProcess(DWORD pid) {
    std::lock_guard<std::mutex> lk(g_procLock);
    return g_otherProcesses.erase(pid) ? TRUE : FALSE;
}

BOOL WINAPI SetSystemPowerState(BOOL fSuspend, BOOL fForce) {
    {
        std::lock_guard<std::mutex> lk(g_powerLock);
        g_powerAsked = true;
        g_powerSuspend = fSuspend;
        g_powerForce = fForce;
    }
    if (!WpPrivilegeEnabledInProcess("SeShutdownPrivilege"))
        return wp::Fail(ERROR_PRIVILEGE_NOT_HELD, FALSE);
    PowerDown(fSuspend);
    return TRUE;
}

BOOL WINAPI WpPowerUserSuspend(BOOL hibernate) {
    bool denied = false;
    EnumWindows(QuerySuspend, LPARAM(&denied));
    if (denied) {
        BroadcastPower(PBT_APMQUERYSUSPENDFAILED);
        return wp::Fail(ERROR_CANCELLED, FALSE);
    }
    PowerDown(!hibernate);
    return TRUE;
}

}  // extern "C"

namespace {

void PowerDown(BOOL suspend) {
    BroadcastPower(PBT_APMSUSPEND);
    NotePowerState(suspend ? "sleeping" : "hibernated");
    int64_t due = 0;
    if (wp::EarliestResumeDue(&due)) {
        if (due > wp::NowTicks100ns())
            wp::MoveClockTo(due, true);
    } else {
        WaitForSingleObject(PowerButton(), INFINITE);
    }
    NotePowerState("on");
    BroadcastPower(PBT_APMRESUMEAUTOMATIC);
}

}  // namespace

extern "C" {

DWORD WINAPI WpPowerLog(LPSTR buffer, DWORD size) {
    std::lock_guard<std::mutex> lk(g_powerLock);
    if (buffer && size) {
        DWORD n = DWORD(std::min<size_t>(g_powerLog.size(), size - 1));
        memcpy(buffer, g_powerLog.data(), n);
        buffer[n] = 0;
    }
    return DWORD(g_powerLog.size());
}

void WINAPI WpPowerButton(void) { SetEvent(PowerButton()); }

BOOL WINAPI WpMachineLastPowerState(BOOL* suspend, BOOL* force) {
    std::lock_guard<std::mutex> lk(g_powerLock);
    if (suspend)
        *suspend = g_powerSuspend;
    if (force)
        *force = g_powerForce;
    return g_powerAsked ? TRUE : FALSE;
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                            va_list*) {
    std::string text;
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        text = lpSource ? static_cast<const char*>(lpSource) : "";
    } else if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Error %lu.\r\n", dwMessageId);
        text = buf;
    } else {
        return Fail(ERROR_INVALID_PARAMETER, (DWORD)0);
    }
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        HLOCAL h = LocalAlloc(LMEM_FIXED, std::max<size_t>(text.size() + 1, nSize));
        if (!h || !lpBuffer)
            return Fail(ERROR_NOT_ENOUGH_MEMORY, (DWORD)0);
        std::memcpy(h, text.c_str(), text.size() + 1);
        *reinterpret_cast<LPSTR*>(lpBuffer) = static_cast<LPSTR>(h);
        return static_cast<DWORD>(text.size());
    }
    if (!lpBuffer || nSize <= text.size())
        return Fail(ERROR_INSUFFICIENT_BUFFER, (DWORD)0);
    std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // extern "C"

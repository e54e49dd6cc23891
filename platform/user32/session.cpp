// The end of the session: ExitWindowsEx and the scripted person's log-off. The top-level windows
// are asked (WM_QUERYENDSESSION) unless the end is forced, then told (WM_ENDSESSION, TRUE only
// when none refused). When the session ends, the machine's other processes that have windows
// are ended after their windows were told, and this process exits last, as Windows ends
// them without unwinding.
#include "window.h"

#include <sim/user32.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>
#include <vector>

bool WpPrivilegeEnabledInProcess(const char* name);  // advapi32
void WpNotePowerOff();                               // kernel32

namespace wpuser {

namespace {

// How long a window may take over its answer before it counts as hung.
const DWORD kAnswer_ms = 5000;

std::mutex g_lock;
bool g_exits = true;
HANDLE g_finished = nullptr;  // auto-reset: a session end has run
bool g_lastEnded = false;

BOOL CALLBACK CollectOwn(HWND hwnd, LPARAM lParam) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == GetCurrentProcessId())
        reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
    return TRUE;
}

HANDLE finished_event() {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!g_finished)
        g_finished = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return g_finished;
}

void finish(bool ended) {
    HANDLE done = finished_event();
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_lastEnded = ended;
    }
    SetEvent(done);
}

}  // namespace

bool end_session(UINT flags, bool machine) {
    std::vector<HWND> windows;
    EnumWindows(CollectOwn, reinterpret_cast<LPARAM>(&windows));
    std::vector<DWORD> others;
    if (machine)
        for (HWND hwnd : desktop_windows()) {
            DWORD pid = 0;
            if (!remote_alive(hwnd, &pid, nullptr) || pid == GetCurrentProcessId())
                continue;
            windows.push_back(hwnd);
            if (std::find(others.begin(), others.end(), pid) == others.end())
                others.push_back(pid);
        }
    LPARAM reason = (flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) ? 0 : ENDSESSION_LOGOFF;
    bool refused = false;
    if (!(flags & EWX_FORCE))
        for (HWND hwnd : windows) {
            DWORD_PTR answer = TRUE;
            if (!IsWindow(hwnd))
                continue;
            if (!SendMessageTimeoutA(hwnd, WM_QUERYENDSESSION, 0, reason, SMTO_ABORTIFHUNG, kAnswer_ms, &answer)) {
                // A window that does not answer holds the session unless it was asked to be forced.
                if (!(flags & EWX_FORCEIFHUNG))
                    refused = true;
            } else if (answer == 0)
                refused = true;
        }
    for (HWND hwnd : windows)
        if (IsWindow(hwnd))
            SendMessageTimeoutA(hwnd, WM_ENDSESSION, refused ? FALSE : TRUE, reason, SMTO_ABORTIFHUNG, kAnswer_ms,
                                nullptr);
    if (refused) {
        finish(false);
        return false;
    }
    for (DWORD pid : others)
        kill(pid_t(pid), SIGKILL);
    // A restart ends the session without turning the machine off.
    if ((flags & (EWX_SHUTDOWN | EWX_POWEROFF)) && !(flags & EWX_REBOOT))
        WpNotePowerOff();
    bool exits;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        exits = g_exits;
    }
    if (exits) {
        std::fflush(nullptr);
        _exit(0);
    }
    finish(true);
    return true;
}

}  // namespace wpuser

using namespace wpuser;

extern "C" {

BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason) {
    note_exit_windows(uFlags, dwReason);
    if ((uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) && !WpPrivilegeEnabledInProcess("SeShutdownPrivilege")) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    finished_event();
    // The end runs apart from the caller, whose own windows answer from its message loop.
    std::thread([uFlags] { end_session(uFlags, true); }).detach();
    return TRUE;
}

void WINAPI WpUserSetSessionEndExits(BOOL exits) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_exits = exits != FALSE;
}

BOOL WINAPI WpUserWaitSessionEnd(DWORD timeout_ms, BOOL* ended) {
    if (WaitForSingleObject(finished_event(), timeout_ms) != WAIT_OBJECT_0)
        return FALSE;
    std::lock_guard<std::mutex> lk(g_lock);
    if (ended)
        *ended = g_lastEnded ? TRUE : FALSE;
    return TRUE;
}

}  // extern "C"

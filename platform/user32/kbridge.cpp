// The window manager's view of kernel32.
#include "kbridge.h"

#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>


namespace wpuser {

void set_error(DWORD code) { SetLastError(code); }
DWORD thread_id() { return GetCurrentThreadId(); }
DWORD process_id() { return GetCurrentProcessId(); }

uint64_t now_ms() {
    // GetTickCount wraps after 49.7 days; the queue keeps a 64-bit extension of it.
    static thread_local uint32_t last = 0;
    static thread_local uint64_t high = 0;
    uint32_t t = GetTickCount();
    if (t < last)
        high += 1ull << 32;
    last = t;
    return high + t;
}

std::chrono::steady_clock::time_point real_deadline(uint64_t span_ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(span_ms);
}

std::string machine_root() {
    const char* m = std::getenv("WP_MACHINE");
    std::string s = m && *m ? m : "/tmp/wpmachine";
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

}  // namespace wpuser

// Stand-ins used only while kernel32 is not part of the library; its definitions take over.
extern "C" {
static thread_local DWORD g_lastError;
__attribute__((weak)) void WINAPI SetLastError(DWORD dwErrCode) { g_lastError = dwErrCode; }
__attribute__((weak)) DWORD WINAPI GetLastError(void) { return g_lastError; }
__attribute__((weak)) DWORD WINAPI GetCurrentThreadId(void) { return (DWORD)syscall(SYS_gettid); }
__attribute__((weak)) DWORD WINAPI GetCurrentProcessId(void) { return (DWORD)getpid(); }
__attribute__((weak)) DWORD WINAPI GetTickCount(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (DWORD)((uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}
}

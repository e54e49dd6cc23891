// The display of sim/display.h lives in a library of its own beside this one (libwpdisplay.so),
// so that only a process that shows its screen loads SDL2 and the desktop's libraries.
#include <sim/display.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

using StartFn = BOOL (*)();
using WaitFn = BOOL (*)(DWORD);
using StatsFn = BOOL (*)(WP_DISPLAY_STATS*);

struct Entries {
    StartFn start = nullptr;
    WaitFn wait = nullptr;
    StatsFn stats = nullptr;
};

std::mutex g_lock;
Entries g_entries;
bool g_loaded = false;

// The display library is kept in the folder of this library.
std::string LibraryPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&WpDisplayStart), &info) || !info.dli_fname)
        return "libwpdisplay.so";
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    return slash == std::string::npos ? "libwpdisplay.so" : self.substr(0, slash + 1) + "libwpdisplay.so";
}

Entries Load() {
    std::lock_guard<std::mutex> lk(g_lock);
    if (!g_loaded) {
        g_loaded = true;
        std::string path = LibraryPath();
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "display: cannot load %s: %s\n", path.c_str(), dlerror());
            return g_entries;
        }
        Entries e;
        e.start = reinterpret_cast<StartFn>(dlsym(lib, "WpDisplayLibraryStart"));
        e.wait = reinterpret_cast<WaitFn>(dlsym(lib, "WpDisplayLibraryWaitPresented"));
        e.stats = reinterpret_cast<StatsFn>(dlsym(lib, "WpDisplayLibraryGetStats"));
        if (e.start && e.wait && e.stats)
            g_entries = e;
        else
            std::fprintf(stderr, "display: %s lacks its entry points\n", path.c_str());
    }
    return g_entries;
}

// What a display started in this process offers; nothing when none was started.
Entries Loaded() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_entries;
}

}  // namespace

extern "C" {

BOOL WINAPI WpDisplayStart(void) {
    Entries e = Load();
    if (!e.start) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (!e.start()) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    return TRUE;
}

void WINAPI WpDisplayStartFromEnvironment(void) {
    const char* v = std::getenv("WP_DISPLAY");
    if (v && std::strcmp(v, "1") == 0 && !WpDisplayStart())
        std::fprintf(stderr, "display: the screen stays headless\n");
}

BOOL WINAPI WpDisplayWaitPresented(DWORD timeout_ms) {
    Entries e = Loaded();
    return e.wait ? e.wait(timeout_ms) : FALSE;
}

BOOL WINAPI WpDisplayGetStats(WP_DISPLAY_STATS* stats) {
    if (!stats)
        return FALSE;
    Entries e = Loaded();
    return e.stats ? e.stats(stats) : FALSE;
}

}  // extern "C"

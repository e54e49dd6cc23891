// Memory running out inside a registry call is an error code, never an exception out of the
// call: every allocation of a call is made to fail in turn, and after each the call returned
// ERROR_OUTOFMEMORY, the registry holds what it held before or the whole change, and the file
// lock is free for other processes.
#include <windows.h>
#include <sim/registry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <new>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {
std::atomic<long> g_allocations_left{-1};  // -1: never fail
}

// The process's allocator, failing when the count runs out.
void* operator new(size_t n) {
    if (g_allocations_left.load() >= 0 && g_allocations_left.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// GCC pairs free() with the operator new it sees replaced, not with the malloc that one calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

bool FileLockIsFree() {
    int fd = open((std::string(getenv("WP_MACHINE")) + "/registry.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

DWORD ReadDword(HKEY k, const char* name) {
    DWORD v = 0, cb = 4;
    return RegQueryValueExA(k, name, nullptr, nullptr, (BYTE*)&v, &cb) == ERROR_SUCCESS ? v : 0;
}

TEST(RegistryOutOfMemory, EveryFailedAllocationIsAnErrorCode) {
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Oom", &k));
    DWORD one = 1;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, ("v" + std::to_string(i)).c_str(), 0, REG_DWORD, (BYTE*)&one, 4));

    struct Call {
        const char* what;
        std::function<LONG()> run;
        std::function<bool()> done;  // the change is in the registry (none for a read)
    };
    DWORD two = 2;
    const Call calls[] = {
        {"set a value", [&] { return RegSetValueExA(k, "v7", 0, REG_DWORD, (BYTE*)&two, 4); },
         [&] { return ReadDword(k, "v7") == 2; }},
        {"create a key",
         [&] {
             HKEY sub;
             LONG rc = RegCreateKeyA(k, "Sub\\Deeper", &sub);
             if (rc == ERROR_SUCCESS)
                 RegCloseKey(sub);
             return rc;
         },
         [&] {
             HKEY sub;
             if (RegOpenKeyExA(k, "Sub\\Deeper", 0, KEY_READ, &sub) != ERROR_SUCCESS)
                 return false;
             RegCloseKey(sub);
             return true;
         }},
        {"delete a value", [&] { return RegDeleteValueA(k, "v9"); }, [&] { return ReadDword(k, "v9") == 0; }},
        {"read a value", [&] { return ReadDword(k, "v3") == 1 ? ERROR_SUCCESS : ERROR_OUTOFMEMORY; }, nullptr},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        bool reached_the_end = false;
        long failed = 0;
        for (long fail_at = 0; fail_at < 100000 && !reached_the_end; ++fail_at) {
            SCOPED_TRACE(fail_at);
            // Another process's write makes every call read the file again, as in use.
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, "stamp", 0, REG_DWORD, (BYTE*)&fail_at, 4));
            g_allocations_left = fail_at;
            LONG rc = ERROR_SUCCESS;
            try {
                rc = c.run();
            } catch (...) {
                g_allocations_left = -1;
                FAIL() << "an exception left the call";
            }
            reached_the_end = g_allocations_left.load() >= 0;
            g_allocations_left = -1;
            EXPECT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_OUTOFMEMORY) << rc;
            failed += rc == ERROR_OUTOFMEMORY;
            EXPECT_TRUE(FileLockIsFree());
            if (c.done) {
                EXPECT_EQ(rc == ERROR_SUCCESS, c.done());
            }
            EXPECT_EQ(1u, ReadDword(k, "v3")) << "the rest of the key is kept";
            EXPECT_EQ(0, WpRegistryBadLines());
            if (HasFailure())
                return;
        }
        EXPECT_TRUE(reached_the_end);
        EXPECT_GT(failed, 0) << "the allocations of the call were made to fail";
    }
    RegCloseKey(k);
}

}  // namespace

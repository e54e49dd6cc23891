// Records keep their 32-bit Windows sizes and field offsets: they cross module boundaries and
// some are stored in files.
#include <windows.h>
#include <process.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <cstddef>

static_assert(sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(FILETIME) == 8);
static_assert(sizeof(SECURITY_ATTRIBUTES) == 12);
static_assert(sizeof(OSVERSIONINFOA) == 148);
static_assert(sizeof(OSVERSIONINFOEXA) == 156);
static_assert(sizeof(OVERLAPPED) == 20);
static_assert(sizeof(CRITICAL_SECTION) == 24);
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);
static_assert(sizeof(WIN32_FIND_DATAA) == 320);
static_assert(sizeof(SYSTEM_INFO) == 36);
static_assert(sizeof(MEMORYSTATUSEX) == 64);
static_assert(sizeof(MEMORYSTATUS) == 32);
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52);
static_assert(offsetof(TIME_ZONE_INFORMATION, StandardDate) == 68);
static_assert(offsetof(TIME_ZONE_INFORMATION, DaylightBias) == 168);
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44);
static_assert(offsetof(OSVERSIONINFOEXA, wServicePackMajor) == 148);
static_assert(offsetof(OVERLAPPED, hEvent) == 16);

TEST(Records, ConstantsHaveTheirWindowsValues) {
    EXPECT_EQ(WAIT_OBJECT_0, 0u);
    EXPECT_EQ(WAIT_ABANDONED_0, 0x80u);
    EXPECT_EQ(WAIT_TIMEOUT, 0x102);
    EXPECT_EQ(WAIT_FAILED, 0xFFFFFFFFu);
    EXPECT_EQ(INFINITE, 0xFFFFFFFFu);
    EXPECT_EQ(STILL_ACTIVE, 259u);
    EXPECT_EQ((uintptr_t)INVALID_HANDLE_VALUE, 0xFFFFFFFFu);
    EXPECT_EQ(CREATE_NEW, 1);
    EXPECT_EQ(TRUNCATE_EXISTING, 5);
    EXPECT_EQ(GHND, 0x42);
    EXPECT_EQ(GPTR, 0x40);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, 0x80);
    EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, 15);
}

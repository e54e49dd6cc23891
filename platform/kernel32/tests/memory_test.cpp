// Global memory handles, heaps and virtual memory.
#include <windows.h>
#include <sim/machine.h>

#include <gtest/gtest.h>

TEST(GlobalMemory, FixedAndMoveableHandles) {
    DWORD before = WpGlobalBlockCount();
    HGLOBAL fixed = GlobalAlloc(GPTR, 532);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), (LPVOID)fixed);  // a fixed block's handle is its address
    auto* bytes = static_cast<unsigned char*>(fixed);
    for (int i = 0; i < 532; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(GlobalSize(fixed), 532u);
    EXPECT_EQ(GlobalHandle(fixed), fixed);

    HGLOBAL mov = GlobalAlloc(GHND, 100);
    ASSERT_NE(mov, nullptr);
    void* p = GlobalLock(mov);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, (void*)mov);
    EXPECT_EQ(GlobalFlags(mov) & GMEM_LOCKCOUNT, 1u);
    EXPECT_EQ(GlobalLock(mov), p);
    EXPECT_TRUE(GlobalUnlock(mov));  // still locked once
    SetLastError(1);
    EXPECT_FALSE(GlobalUnlock(mov));
    EXPECT_EQ(GetLastError(), (DWORD)NO_ERROR);
    EXPECT_EQ(GlobalHandle(p), mov);
    HGLOBAL grown = GlobalReAlloc(mov, 4000, GMEM_MOVEABLE | GMEM_ZEROINIT);
    ASSERT_EQ(grown, mov);  // a moveable block keeps its handle
    EXPECT_EQ(GlobalSize(mov), 4000u);
    EXPECT_EQ(static_cast<char*>(GlobalLock(mov))[3999], 0);
    GlobalUnlock(mov);
    EXPECT_EQ(WpGlobalBlockCount(), before + 2);

    EXPECT_EQ(GlobalFree(fixed), nullptr);
    EXPECT_EQ(GlobalFree(mov), nullptr);
    EXPECT_EQ(WpGlobalBlockCount(), before);
    // Freed, stale and foreign handles are refused, not freed twice.
    SetLastError(0);
    EXPECT_EQ(GlobalFree(mov), mov);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    int local = 0;
    EXPECT_EQ(GlobalLock(&local), nullptr);
    EXPECT_EQ(GlobalSize(&local), 0u);
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
}

TEST(Heap, PrivateHeapsAndTheProcessHeap) {
    HANDLE h = HeapCreate(0, 0, 0);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<char*>(HeapAlloc(h, HEAP_ZERO_MEMORY, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[63], 0);
    EXPECT_EQ(HeapSize(h, 0, p), 64u);
    p = static_cast<char*>(HeapReAlloc(h, HEAP_ZERO_MEMORY, p, 128));
    EXPECT_EQ(p[127], 0);
    EXPECT_FALSE(HeapFree(GetProcessHeap(), 0, p));  // not that heap's block
    EXPECT_TRUE(HeapFree(h, 0, p));
    EXPECT_FALSE(HeapFree(h, 0, p));
    HeapAlloc(h, 0, 10);  // left for HeapDestroy
    EXPECT_TRUE(HeapDestroy(h));
    EXPECT_FALSE(HeapDestroy(h));
    HANDLE small = HeapCreate(0, 0, 100);
    EXPECT_EQ(HeapAlloc(small, 0, 200), nullptr);  // a fixed-size heap does not grow
    HeapDestroy(small);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    EXPECT_EQ(si.dwPageSize, 4096u);
    EXPECT_EQ(si.dwAllocationGranularity, 65536u);
}

TEST(Virtual, ReserveCommitRelease) {
    auto* p = static_cast<char*>(VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(VirtualAlloc(p + 8192, 4096, MEM_COMMIT, PAGE_READWRITE), p + 8192);
    p[8192] = 1;
    EXPECT_EQ(VirtualAlloc(p + (2 << 20), 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_FALSE(VirtualFree(p, 4096, MEM_RELEASE));  // release takes the whole region, size 0
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

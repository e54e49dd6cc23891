#pragma once
// The driver's pool tag and the allocation of its objects from non-paged pool.
#include <wdm.h>

#include <stddef.h>

constexpr ULONG kDriverPoolTag = 0x617A695A;  // "Ziza" in memory order

// Driver objects derive from this to live in non-paged pool under the driver's tag.
struct CPoolObject {
    // Non-throwing, as in the kernel: `new` gives null when the pool is exhausted and the
    // constructor does not run.
    static void* operator new(size_t size) noexcept {
        return ExAllocatePoolWithTag(NonPagedPool, size, kDriverPoolTag);
    }
    static void operator delete(void* p) noexcept {
        if (p)
            ExFreePoolWithTag(p, kDriverPoolTag);
    }
};

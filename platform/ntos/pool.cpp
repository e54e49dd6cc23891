// Pool allocations with their tags, so that an unload can report what each tag left behind.
#include "ntos_internal.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace wpk {
namespace {

struct Block {
    ULONG tag;
    size_t size;
};
std::mutex g_pool_lock;
std::map<void*, Block>& Blocks() {
    static auto* m = new std::map<void*, Block>;
    return *m;
}

std::string TagText(ULONG tag) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = (char)((tag >> (8 * i)) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return s;
}

}  // namespace

size_t PoolAllocations(ULONG tag) {
    std::lock_guard<std::mutex> lk(g_pool_lock);
    size_t n = 0;
    for (auto& b : Blocks())
        n += (tag == 0 || b.second.tag == tag);
    return n;
}

size_t PoolBytes(ULONG tag) {
    std::lock_guard<std::mutex> lk(g_pool_lock);
    size_t n = 0;
    for (auto& b : Blocks())
        if (tag == 0 || b.second.tag == tag)
            n += b.second.size;
    return n;
}

std::string PoolLeakReport() {
    std::map<ULONG, std::pair<size_t, size_t>> per_tag;
    {
        std::lock_guard<std::mutex> lk(g_pool_lock);
        for (auto& b : Blocks()) {
            auto& e = per_tag[b.second.tag];
            ++e.first;
            e.second += b.second.size;
        }
    }
    std::string out;
    for (auto& t : per_tag)
        out += TagText(t.first) + ": " + std::to_string(t.second.first) + " allocations, " +
               std::to_string(t.second.second) + " bytes\n";
    if (!out.empty())
        DbgPrint("Pool left allocated:\n%s", out.c_str());
    return out;
}

}  // namespace wpk

using namespace wpk;

constexpr ULONG kUntagged = 0x656E6F4E;  // "None", as the system tags ExAllocatePool

extern "C" PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    if (PoolType == PagedPool || PoolType == PagedPoolCacheAligned) {
        if (CurrentIrql() > APC_LEVEL) {
            BugCheck(kBadPoolCaller, "paged pool allocated at a raised IRQL");
            return nullptr;
        }
    } else if (CurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(kBadPoolCaller, "pool allocated above DISPATCH_LEVEL");
        return nullptr;
    }
    if (NumberOfBytes == 0)
        NumberOfBytes = 1;
    // Pool blocks are 8-byte aligned on 32-bit Windows, 16 on x64; 16 serves both.
    void* p = nullptr;
    if (posix_memalign(&p, 16, NumberOfBytes) != 0)
        return nullptr;
    std::lock_guard<std::mutex> lk(g_pool_lock);
    Blocks()[p] = Block{Tag, NumberOfBytes};
    return p;
}

extern "C" PVOID NTAPI ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
    return ExAllocatePoolWithTag(PoolType, NumberOfBytes, kUntagged);
}

extern "C" void NTAPI ExFreePoolWithTag(PVOID P, ULONG Tag) {
    if (!P) {
        BugCheck(kBadPoolCaller, "free of a null pool block");
        return;
    }
    size_t size;
    {
        std::lock_guard<std::mutex> lk(g_pool_lock);
        auto it = Blocks().find(P);
        if (it == Blocks().end()) {
            BugCheck(kBadPoolCaller, "free of memory that is not a live pool block");
            return;
        }
        if (Tag != 0 && it->second.tag != Tag) {
            BugCheck(kBadPoolCaller, "pool block freed with another tag");
            return;
        }
        size = it->second.size;
        Blocks().erase(it);
    }
    ForgetObjectsIn(P, size);
    free(P);
}

extern "C" void NTAPI ExFreePool(PVOID P) { ExFreePoolWithTag(P, 0); }

#include "EnginePlatform.h"

#include <sys/mman.h>
#include <time.h>

#include <cstdlib>

// The process heap, VirtualLock, QueryPerformanceCounter and timeGetTime are not yet part of
// the platform layer; these stand in with the same behaviour until they are.
namespace calyx {

void* EngineHeapAlloc(size_t bytes) { return std::calloc(1, bytes); }

void EngineHeapFree(void* p) { std::free(p); }

void EngineLockMemory(void* p, size_t bytes) {
  if (p && bytes) (void)mlock(p, bytes);
}

void EngineUnlockMemory(void* p, size_t bytes) {
  if (p && bytes) (void)munlock(p, bytes);
}

bool EngineQueryFrequency(int64_t* frequency) {
  *frequency = 10000000;  // 100-ns ticks of the monotonic clock
  return true;
}

int64_t EngineQueryCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

DWORD EngineMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace calyx

#include "EnginePlatform.h"

#include <mmsystem.h>
#include <sys/mman.h>
#include <windows.h>

#include <cstdlib>

// The process heap and VirtualLock are not yet part of the platform layer; calloc and mlock stand
// in with the same behaviour until they are. The clock sources are the platform's.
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
  LARGE_INTEGER f;
  if (!QueryPerformanceFrequency(&f)) return false;
  *frequency = f.QuadPart;
  return true;
}

int64_t EngineQueryCounter() {
  LARGE_INTEGER c;
  return QueryPerformanceCounter(&c) ? c.QuadPart : 0;
}

DWORD EngineMilliseconds() { return timeGetTime(); }

}  // namespace calyx

// The few system services the engines use, in one place.
#pragma once

#include <windef.h>
#include <cstddef>
#include <cstdint>

namespace calyx {

void* EngineHeapAlloc(size_t bytes);
void EngineHeapFree(void* p);
// Keeps a block resident; advisory (a failure only costs paging).
void EngineLockMemory(void* p, size_t bytes);
void EngineUnlockMemory(void* p, size_t bytes);

// High-resolution counter and millisecond timer, the clock's sources.
bool EngineQueryFrequency(int64_t* frequency);
int64_t EngineQueryCounter();
DWORD EngineMilliseconds();

}  // namespace calyx

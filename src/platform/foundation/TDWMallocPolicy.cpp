#include "platform/foundation/TDWMallocPolicy.h"

#include <cstdlib>
#include <malloc.h>

void TDWMallocPolicy::applyToProcess()
{
    mallopt(M_ARENA_MAX, ArenaLimit);
    mallopt(M_MMAP_THRESHOLD, int(LargeBlock));
    mallopt(M_TRIM_THRESHOLD, int(TrimThreshold));
}

void TDWMallocPolicy::releaseFreeMemory()
{
    malloc_trim(0);
}

void TDWMallocPolicy::reserveThreadArena()
{
    // Held in a volatile so that the compiler keeps the pair of calls.
    void *volatile block = std::malloc(ThreadArenaReserve);
    std::free(block);
}

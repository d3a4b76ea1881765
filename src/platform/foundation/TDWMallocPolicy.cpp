/*
 * Applies the header's allocator limits through glibc's mallopt, and gives free arena memory back
 * through malloc_trim.
 */
#include "platform/foundation/TDWMallocPolicy.h"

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

#include "platform/foundation/TDWMallocPolicy.h"

#include <malloc.h>

void TDWMallocPolicy::capArenas()
{
    mallopt(M_ARENA_MAX, ArenaLimit);
}

void TDWMallocPolicy::releaseFreeMemory()
{
    malloc_trim(0);
}

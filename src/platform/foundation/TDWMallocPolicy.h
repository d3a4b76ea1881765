#pragma once

// How the process uses the C library's allocator. By default glibc gives
// threads arenas of their own (up to eight per core) and keeps what they free:
// a backup's worker and connection threads each held megabytes they no longer
// used, and every arena added its own fragmentation to the peak.
class TDWMallocPolicy
{
public:
    // At most `ArenaLimit` arenas for the whole process; the start-up calls it
    // before any backup starts its threads (threads that already have an arena
    // keep it).
    static void capArenas();

    // Gives the free memory of every arena back to the system; for a thread
    // that has just finished a piece of work, never inside a tight loop.
    static void releaseFreeMemory();

    static constexpr int ArenaLimit = 2;
};

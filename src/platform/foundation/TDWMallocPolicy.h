#pragma once

#include <cstddef>

// How the process uses the C library's allocator. By default glibc gives
// threads arenas of their own (up to eight per core) and keeps what they free:
// a backup's worker and connection threads each held megabytes they no longer
// used, and every arena added its own fragmentation to the peak.
class TDWMallocPolicy
{
public:
    // At most `ArenaLimit` arenas for the whole process, blocks of
    // `LargeBlock` bytes or more each mapped on their own, and an arena's
    // free top kept up to `TrimThreshold`; the start-up calls
    // it before any backup starts its worker and connection threads (threads
    // that already have an arena keep it).
    static void applyToProcess();

    // Gives the free memory of every arena back to the system; for a thread
    // that has just finished a piece of work, never inside a loop: each free
    // run of pages goes back with a call of its own (a TLB shoot-down on
    // every CPU) under its arena's lock, and the next allocations fault them
    // in again.
    static void releaseFreeMemory();

    // Three, weighed at 20,000 items: two kept the mail backup's own memory
    // lowest, but the list retrieval's six busy threads then waited for the
    // arenas' locks (first runs about a fifth slower, CPU a sixth higher);
    // with three the mail backup stays within its aim of 1.5x the comparator's
    // peak (at most 1.44x), with four it went to 1.56x and with eight to 1.75x.
    static constexpr int ArenaLimit = 3;
    // By default the size above which a block is mapped on its own rises to
    // that of each such block freed (up to 32 MB): once a listing's large
    // answer was freed, the next ones were carved out of the arenas, whose
    // high-water mark stayed. A fixed size returns each large block to the
    // system as soon as it is freed.
    static constexpr std::size_t LargeBlock = std::size_t(512) << 10;
    // An arena gives back the free memory at its top only once this much has
    // gathered there (glibc's default, fixed by the size above, is 128 KB,
    // and a give-back keeps 128 KB). Below it, a block freed at the top went
    // back at once and the next one faulted in again: each give-back is a TLB
    // shoot-down on every CPU the process runs on, a few hundred in a cold
    // mail backup of 20,000 messages, half of them a large message's
    // read-back buffer (256 KB at most), which now stays under it.
    static constexpr std::size_t TrimThreshold = LargeBlock;
};

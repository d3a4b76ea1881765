#include "platform/foundation/TDWMallocPolicy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace {

// Kept where the compiler cannot see a block is never used.
void *volatile kept = nullptr;

// Blocks mapped on their own now.
size_t mappedBlocks()
{
    return mallinfo2().hblks;
}

} // namespace

// A large block freed does not raise the size above which blocks are mapped
// on their own: the next block of LargeBlock bytes is mapped too (returned
// to the system when freed), not carved out of an arena.
TEST(TDWMallocPolicy, ALargeBlockFreedKeepsTheNextOnesMappedOnTheirOwn)
{
    TDWMallocPolicy::applyToProcess();
    kept = std::malloc(size_t(8) << 20);
    ASSERT_NE(kept, nullptr);
    std::memset(kept, 1, 4096);
    std::free(kept);
    const size_t before = mappedBlocks();
    kept = std::malloc(TDWMallocPolicy::LargeBlock);
    ASSERT_NE(kept, nullptr);
    std::memset(kept, 1, 4096);
    EXPECT_EQ(mappedBlocks(), before + 1);
    std::free(kept);
    EXPECT_EQ(mappedBlocks(), before);
}

// A block carved from the top of the main arena and freed stays there for
// the next one, instead of being given back at once (and faulted in again).
TEST(TDWMallocPolicy, ABlockFreedAtAnArenasTopIsKeptForTheNext)
{
    TDWMallocPolicy::applyToProcess();
    // The top as small as it gets, so that the block comes from it.
    malloc_trim(0);
    const size_t size = TDWMallocPolicy::TrimThreshold / 2;
    kept = std::malloc(size);
    ASSERT_NE(kept, nullptr);
    std::memset(kept, 1, size);
    std::free(kept);
    EXPECT_GE(mallinfo2().keepcost, size);
}

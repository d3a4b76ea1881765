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

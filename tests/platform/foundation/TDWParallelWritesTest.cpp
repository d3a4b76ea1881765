#include "platform/foundation/TDWParallelWrites.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// No more than the writes allowed run at once, however many are added, and
// finish() comes back only once every one has run.
TEST(TDWParallelWrites, RunsEveryWriteWithAFewAtATime)
{
    constexpr int InFlight = 3;
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    std::atomic<int> ran = 0;
    TDWParallelWrites writes(InFlight);
    for (int n = 0; n < 60; ++n) {
        ASSERT_TRUE(writes.add([&](TDWError *) {
            const int now = ++running;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --running;
            ++ran;
            return true;
        }));
    }
    TDWError error;
    EXPECT_TRUE(writes.finish(&error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(ran.load(), 60);
    EXPECT_LE(most.load(), InFlight);
    EXPECT_GE(most.load(), 2) << "the writes ran one at a time";
}

// The first failure is the one reported; nothing added after it runs.
TEST(TDWParallelWrites, TheFirstFailureStopsTheRest)
{
    TDWParallelWrites writes(2);
    std::atomic<int> ran = 0;
    ASSERT_TRUE(writes.add([](TDWError *error) {
        tdwSetError(error, TDWError(QStringLiteral("test"), ENOSPC));
        return false;
    }));
    TDWError error;
    EXPECT_FALSE(writes.finish(&error));
    EXPECT_EQ(error.code(), ENOSPC);
    EXPECT_FALSE(writes.add([&](TDWError *) {
        ++ran;
        return true;
    }));
    EXPECT_FALSE(writes.finish(&error));
    EXPECT_EQ(ran.load(), 0);
}

} // namespace

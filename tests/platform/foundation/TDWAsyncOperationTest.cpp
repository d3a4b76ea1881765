#include "platform/foundation/TDWAsyncOperation.h"

#include "HeldOperation.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using foundationtest::HeldOperation;

namespace {

// Every thread waiting for the same result gets it, and every one waiting
// when the operation is cancelled returns: one answer wakes them all.
TEST(TDWAsyncOperation, WakesEveryThreadWaitingForOneResult)
{
    for (const bool cancelling : {false, true}) {
        HeldOperation held;
        const auto pending = held.operation->begin();
        std::vector<int> results(4, -1);
        std::vector<qint64> codes(4, -1);
        std::vector<std::thread> waiters;
        for (std::size_t i = 0; i < results.size(); ++i)
            waiters.emplace_back([&, i] {
                TDWError error;
                results[i] = held.operation->wait(pending, &error);
                codes[i] = error.code();
            });
        if (cancelling)
            held.operation->cancel();
        else
            held.deliver(TDWError(), 5);
        for (std::thread &waiter : waiters)
            waiter.join();
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i], cancelling ? 0 : 5) << cancelling;
            EXPECT_EQ(codes[i], cancelling ? HeldOperation::CancelledCode : 0) << cancelling;
        }
    }
}

} // namespace

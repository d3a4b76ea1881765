/*
 * Checks how TDWFetchAhead<int> holds fetches started before their answers are needed. start()
 * launches an operation and drops any fetch not yet taken, while startNext() launches more behind
 * it. take() blocks until the oldest fetch answers, then returns its value, or zero with the error
 * set. HeldOperation counts launches and answers only when the test calls deliver(), so each test
 * decides whether an answer arrives before or after take() waits. A TDWStallWatch passed to
 * start() counts the request as outstanding until it is answered.
 */
#include "platform/foundation/TDWFetchAhead.h"

#include "HeldOperation.h"

#include <gtest/gtest.h>

#include <thread>

using foundationtest::HeldOperation;

TEST(TDWFetchAhead, TakesTheAnswerOfTheFetchStartedLast)
{
    TDWFetchAhead<int> ahead;
    EXPECT_FALSE(ahead.isStarted());
    HeldOperation first;
    ahead.start(first.operation);
    EXPECT_EQ(first.launches, 1);
    EXPECT_TRUE(ahead.isStarted());

    // The answer may come before or after the taker waits for it.
    std::thread answering([&] { first.deliver(TDWError(), 7); });
    TDWError error;
    EXPECT_EQ(ahead.take(&error), 7);
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(ahead.isStarted());
    answering.join();

    // A second start drops the fetch not taken: it is cancelled, never waited for.
    HeldOperation dropped;
    HeldOperation kept;
    ahead.start(dropped.operation);
    ahead.start(kept.operation);
    // Only the dropped fetch is cancelled; the kept one still answers and take() returns its 8.
    EXPECT_TRUE(dropped.operation->isCancelled());
    kept.deliver(TDWError(), 8);
    EXPECT_EQ(ahead.take(&error), 8);
}

TEST(TDWFetchAhead, FetchesStartedBehindOthersAreTakenInTheOrderStarted)
{
    TDWFetchAhead<int> ahead;
    HeldOperation first;
    HeldOperation second;
    HeldOperation third;
    ahead.start(first.operation);
    ahead.startNext(second.operation);
    ahead.startNext(third.operation);
    EXPECT_EQ(ahead.startedCount(), 3);
    // startNext() launches each fetch at once rather than when the one before is taken, so each of
    // the two launch counts is 1.
    EXPECT_EQ(second.launches + third.launches, 2);

    // Answers arriving out of order are still taken in the order started.
    third.deliver(TDWError(), 3);
    second.deliver(TDWError(), 2);
    std::thread answering([&] { first.deliver(TDWError(), 1); });
    TDWError error;
    // take() returns the first fetch's 1, even though the answers 3 and 2 were already in.
    EXPECT_EQ(ahead.take(&error), 1);
    answering.join();
    EXPECT_EQ(ahead.take(&error), 2);
    // After two takes, only the third fetch is still counted.
    EXPECT_EQ(ahead.startedCount(), 1);

    // A start drops every fetch not taken; cancel ends all in flight.
    HeldOperation restarted;
    HeldOperation behind;
    ahead.start(restarted.operation);
    // start() cancels the third fetch, which was answered but never taken.
    EXPECT_TRUE(third.operation->isCancelled());
    ahead.startNext(behind.operation);
    ahead.cancel();
    EXPECT_TRUE(restarted.operation->isCancelled());
    EXPECT_TRUE(behind.operation->isCancelled());
    // With every fetch cancelled, take() returns int's default 0 and passes on the cancellation's
    // error code.
    EXPECT_EQ(ahead.take(&error), 0);
    EXPECT_EQ(error.code(), HeldOperation::CancelledCode);
}

TEST(TDWFetchAhead, CancelFromAnotherThreadEndsTheWaitWithTheCancelledError)
{
    TDWFetchAhead<int> ahead;
    HeldOperation held;
    ahead.start(held.operation);
    // cancel() may run before or while take() blocks; either way take() must wake and report the
    // cancellation.
    std::thread cancelling([&] { ahead.cancel(); });
    TDWError error;
    EXPECT_EQ(ahead.take(&error), 0);
    EXPECT_EQ(error.code(), HeldOperation::CancelledCode);
    cancelling.join();
}

TEST(TDWFetchAhead, UnderAWatchTheRequestEndsWithItsAnswer)
{
    auto watch = std::make_shared<TDWStallWatch>(std::chrono::seconds(300), QStringLiteral("stuck"));
    TDWFetchAhead<int> ahead;
    HeldOperation held;
    ahead.start(held.operation, watch);
    // While the request is unanswered, a moment 301 s later is past the watch's 300 s, so it
    // reports a stall.
    EXPECT_TRUE(watch->stalled(TDWStallWatch::Clock::now() + std::chrono::seconds(301)));
    held.deliver(TDWError(), 1);
    // Once answered, the request no longer counts, so even an hour later nothing is stalled.
    EXPECT_FALSE(watch->stalled(TDWStallWatch::Clock::now() + std::chrono::hours(1)));
    // A cancelled watch asks nothing more.
    watch->cancel();
    HeldOperation refused;
    ahead.start(refused.operation, watch);
    // start() under a cancelled watch never launches the operation, so its launch count stays 0.
    EXPECT_EQ(refused.launches, 0);
}

/*
 * Checks TDWOperationQueue and TDWOperation. A queue runs operations on reused worker threads
 * under a concurrency limit, reports its count through operationCountChanged, and can be waited on
 * until empty or until a given count. Gate holds each operation at one point, so the test decides
 * when slots free up and can read how many ran at once. A TestOperation made concurrent stays
 * executing after main() until finish() is called. The tests cover cancelling before and during a
 * run, finishing from another thread, destroying a busy queue, runOperation() lending the calling
 * thread, and adds racing with workers that are going idle.
 */
#include "platform/foundation/TDWBlockOperation.h"
#include "platform/foundation/TDWOperationQueue.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Counts how many operations run at once; each one waits at the gate until
// the test lets it go, so the test decides when slots free up.
struct Gate
{
    // Raised when an operation enters pass() and lowered only after the test opens the gate, so it
    // counts operations holding a slot at the gate.
    std::atomic<int> running = 0;
    // Highest value running reached, kept so a test can check the limit was never passed.
    std::atomic<int> peak = 0;
    std::atomic<int> ran = 0;
    // One release per entry, so acquire(n) returns once n operations are inside.
    QSemaphore arrived;
    // One release lets one operation leave the gate.
    QSemaphore open;

    void pass()
    {
        const int now = ++running;
        int seen = peak;
        // Raises peak to now unless another thread already raised it higher, because a failed
        // compare_exchange_weak reloads seen. Example: with peak at 2 and now at 3, the exchange
        // writes 3; if another thread wrote 4 first, seen becomes 4 and the loop stops.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        ++ran;
        // Signalled before blocking, so the test knows the operation holds its slot while it is
        // still waiting at the gate.
        arrived.release();
        open.acquire();
        --running;
    }
};

// An operation whose work gets the operation itself; a concurrent one stays
// executing after its work until someone calls finish().
class TestOperation : public TDWOperation
{
public:
    TestOperation(bool concurrent, std::function<void(TestOperation *)> work) : m_concurrent(concurrent), m_work(std::move(work)) {}
    bool isConcurrent() const override { return m_concurrent; }

protected:
    // The work gets the operation itself, so it can read isCancelled() or keep the pointer to call
    // finish() later.
    void main() override { m_work(this); }

private:
    const bool m_concurrent;
    std::function<void(TestOperation *)> m_work;
};

// Concurrent, so the queue keeps its slot taken after main() returns, until finish() is called.
std::shared_ptr<TestOperation> asyncOperation(std::function<void(TestOperation *)> work)
{
    return std::make_shared<TestOperation>(true, std::move(work));
}

TEST(TDWOperationQueue, NeverRunsMoreThanTheLimitAtOnce)
{
    for (int limit : {1, 3}) {
        SCOPED_TRACE(limit);
        TDWOperationQueue queue;
        queue.setMaxConcurrentOperationCount(limit);
        Gate gate;
        constexpr int Rounds = 3;
        // Three rounds of limit operations, alternating plain and asynchronous ones, so each round
        // fills every slot.
        for (int i = 0; i < Rounds * limit; ++i) {
            // Asynchronous operations hold their slot just like plain ones.
            if (i % 2)
                queue.addOperation(asyncOperation([&gate](TestOperation *op) {
                    // The detached thread reaches the gate after main() has returned, so only
                    // finish() gives the slot back.
                    std::thread([&gate, op] {
                        gate.pass();
                        op->finish();
                    }).detach();
                }));
            else
                queue.addOperation([&gate] { gate.pass(); });
        }
        for (int round = 0; round < Rounds; ++round) {
            // Waits until a full round of limit operations is inside the gate before checking the
            // counts.
            gate.arrived.acquire(limit);
            EXPECT_EQ(gate.running, limit);
            // Operations stay counted until they finish: with limit 3, round 0 sees all 9 counted,
            // and each later round sees 3 fewer.
            EXPECT_EQ(queue.operationCount(), (Rounds - round) * limit);
            gate.open.release(limit);
        }
        queue.waitUntilAllOperationsAreFinished();
        // The limit was reached and never passed.
        EXPECT_EQ(gate.peak, limit);
        EXPECT_EQ(gate.ran, Rounds * limit);
        EXPECT_EQ(queue.operationCount(), 0);
    }
}

TEST(TDWOperationQueue, DefaultLimitIsTheNumberOfCores)
{
    TDWOperationQueue queue;
    EXPECT_EQ(queue.maxConcurrentOperationCount(), TDWOperationQueue::DefaultMaxConcurrentOperationCount);
    // Clamped to at least 1, then used as the limit the default should give.
    const int cores = std::max(1, QThread::idealThreadCount());
    Gate gate;
    // Two more than the cores, so two must wait while the first ones hold the gate.
    for (int i = 0; i < cores + 2; ++i)
        queue.addOperation([&gate] { gate.pass(); });
    gate.arrived.acquire(cores);
    EXPECT_EQ(gate.running, cores);
    // Releases enough for every operation, including the two still waiting to start.
    gate.open.release(cores + 2);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(gate.peak, cores);
}

TEST(TDWOperationQueue, WorkersAreReusedNotStartedPerOperation)
{
    for (int limit : {1, 3}) {
        SCOPED_TRACE(limit);
        TDWOperationQueue queue;
        queue.setMaxConcurrentOperationCount(limit);
        std::mutex idsMutex;
        std::set<std::thread::id> ids;
        // Three hundred short operations; the set collects every distinct thread that ran one.
        for (int i = 0; i < 300; ++i) {
            queue.addOperation([&] {
                std::lock_guard lock(idsMutex);
                ids.insert(std::this_thread::get_id());
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        // Workers are kept between operations, so no more threads ever run operations than the
        // limit.
        EXPECT_LE(int(ids.size()), limit);
    }
}

TEST(TDWOperationQueue, CancelledBeforeStartFinishesWithoutRunning)
{
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::atomic<int> laterRan = 0;
    // The blocker holds the single slot, so both waiting operations stay queued.
    auto blocker = std::make_shared<TDWBlockOperation>([&gate] { gate.pass(); });
    auto waiting1 = std::make_shared<TDWBlockOperation>([&laterRan] { ++laterRan; });
    auto waiting2 = std::make_shared<TDWBlockOperation>([&laterRan] { ++laterRan; });
    // The spies record every executing and finished change of waiting1, to show it never started.
    QSignalSpy executing(waiting1.get(), &TDWOperation::executingChanged);
    QSignalSpy finished(waiting1.get(), &TDWOperation::finishedChanged);
    queue.addOperation(blocker);
    queue.addOperation(waiting1);
    queue.addOperation(waiting2);
    gate.arrived.acquire();
    ASSERT_TRUE(blocker->isExecuting());

    waiting1->cancel();
    EXPECT_TRUE(waiting1->isFinished()) << "a waiting operation that is cancelled finishes at once";
    // Three were added and the cancelled one has already left the count, leaving the blocker and
    // waiting2.
    EXPECT_EQ(queue.operationCount(), 2);
    EXPECT_EQ(executing.count(), 0);
    EXPECT_EQ(finished.count(), 1);

    // cancelAllOperations() finishes waiting2 at once but only marks the running blocker as
    // cancelled.
    queue.cancelAllOperations();
    EXPECT_TRUE(waiting2->isFinished());
    EXPECT_TRUE(blocker->isCancelled());
    EXPECT_TRUE(blocker->isExecuting()) << "cancel only asks a running operation to stop";
    EXPECT_EQ(queue.operationCount(), 1);

    gate.open.release();
    queue.waitUntilAllOperationsAreFinished();
    // Neither waiting operation ran its block, although both finished.
    EXPECT_EQ(laterRan, 0);
    EXPECT_TRUE(blocker->isFinished());

    // Outside any queue, start() of a cancelled operation only finishes it.
    std::atomic<bool> ran = false;
    // Not on any queue, so start() runs on this thread and checks the cancellation itself.
    TDWBlockOperation alone([&ran] { ran = true; });
    alone.cancel();
    alone.start();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(alone.isFinished());
}

TEST(TDWOperationQueue, RunningOperationSeesItsCancellation)
{
    TDWOperationQueue queue;
    Gate gate;
    std::atomic<bool> sawCancel = false;
    // Non-concurrent: it reads its cancellation only after the gate opens.
    auto op = std::make_shared<TestOperation>(false, [&](TestOperation *self) {
        gate.pass();
        sawCancel = self->isCancelled();
    });
    queue.addOperation(op);
    gate.arrived.acquire();
    // Cancelled while it is held inside its work, so it sees the flag when it resumes.
    queue.cancelAllOperations();
    gate.open.release();
    op->waitUntilFinished();
    EXPECT_TRUE(sawCancel);
}

TEST(TDWOperationQueue, AsynchronousOperationFinishesFromAnotherThread)
{
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    std::mutex eventsMutex;
    QStringList events;
    auto record = [&](const QString &event) {
        std::lock_guard lock(eventsMutex);
        events << event;
    };
    std::thread finisher;
    std::thread::id finisherId;
    std::thread::id completionThread;
    QSemaphore mainReturned;
    auto async = asyncOperation([&](TestOperation *op) {
        record(QStringLiteral("async main"));
        // The finisher waits for the test's signal, so finish() comes after main() has returned.
        finisher = std::thread([&, op] {
            // The reply arrives well after main() returned; the slot stays taken meanwhile.
            mainReturned.acquire();
            QThread::msleep(30);
            record(QStringLiteral("async finish"));
            op->finish();
        });
        // Read here so it can be compared with the thread that runs the completion callback.
        finisherId = finisher.get_id();
    });
    async->setCompletionCallback([&] { completionThread = std::this_thread::get_id(); });
    QSignalSpy executing(async.get(), &TDWOperation::executingChanged);
    QSignalSpy finished(async.get(), &TDWOperation::finishedChanged);

    queue.addOperation(async);
    queue.addOperation([&] { record(QStringLiteral("next")); });
    // Wait for main() to have run, then let the reply come.
    while (!async->isExecuting() || [&] { std::lock_guard lock(eventsMutex); return events.isEmpty(); }())
        QThread::yieldCurrentThread();
    mainReturned.release();
    queue.waitUntilAllOperationsAreFinished();
    finisher.join();

    // "next" comes after "async finish": the single slot stayed taken from main() returning until
    // finish().
    EXPECT_EQ(events, (QStringList{QStringLiteral("async main"), QStringLiteral("async finish"), QStringLiteral("next")}));
    // executingChanged fired twice, true when it started and false at finish(); finishedChanged
    // fired once.
    ASSERT_EQ(executing.count(), 2);
    EXPECT_TRUE(executing.at(0).at(0).toBool());
    EXPECT_FALSE(executing.at(1).at(0).toBool());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(async->isFinished());
    EXPECT_FALSE(async->isExecuting());
    // The completion callback ran on the thread that called finish(), not on a queue worker.
    EXPECT_EQ(completionThread, finisherId);

    async->finish(); // a second finish changes nothing
    EXPECT_EQ(finished.count(), 1);
}

TEST(TDWOperationQueue, MainThreadWaitIsNotBlockedByOperationsPostingToIt)
{
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(4);
    int delivered = 0; // touched on the main thread only
    constexpr int Operations = 16;
    for (int i = 0; i < Operations; ++i) {
        queue.addOperation([&delivered] {
            // Posts to the main thread's event loop; the main thread takes it up only when it
            // processes events.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&delivered] { ++delivered; }, Qt::QueuedConnection);
        });
    }
    // Returns even though the main thread processes no events while it waits.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue.operationCount(), 0);
    EXPECT_EQ(delivered, 0) << "posts run only when the main thread returns to its loop";
    QCoreApplication::processEvents();
    // Every post arrives once the main thread processes its events.
    EXPECT_EQ(delivered, Operations);
}

TEST(TDWOperationQueue, CountObserverSeesEveryChangeInOrder)
{
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    std::mutex seenMutex;
    QList<int> seen;
    QList<int> countAtCompletion;
    QObject::connect(
        &queue, &TDWOperationQueue::operationCountChanged, &queue,
        [&](int count) {
            std::lock_guard lock(seenMutex);
            seen << count;
        },
        Qt::DirectConnection);

    Gate gate;
    QList<std::shared_ptr<TDWOperation>> ops;
    for (int i = 0; i < 3; ++i) {
        auto op = std::make_shared<TDWBlockOperation>([&gate] { gate.pass(); });
        // Records the count as the callback runs, before the operation leaves the queue.
        op->setCompletionCallback([&] {
            std::lock_guard lock(seenMutex);
            countAtCompletion << queue.operationCount();
        });
        ops << op;
        queue.addOperation(op);
    }
    for (const auto &op : ops) {
        // Lets one operation through at a time and waits for it, so the counts fall one by one.
        gate.open.release();
        op->waitUntilFinished();
        // The count has already fallen when finishing is over.
        EXPECT_EQ(queue.operationCount(), 2 - ops.indexOf(op));
    }
    // Three adds report 1, 2 and 3; each finish then reports one less, down to 0.
    EXPECT_EQ(seen, (QList<int>{1, 2, 3, 2, 1, 0}));
    // Each completion callback still sees its own operation counted: 3, then 2, then 1.
    EXPECT_EQ(countAtCompletion, (QList<int>{3, 2, 1}));
}

TEST(TDWOperationQueue, CountsStayOrderedUnderConcurrentAddsAndFinishes)
{
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(4);
    QList<int> seen; // appended under the queue's own serialisation of emissions
    QObject::connect(&queue, &TDWOperationQueue::operationCountChanged, &queue, [&seen](int count) { seen << count; }, Qt::DirectConnection);
    constexpr int PerThread = 100;
    std::vector<std::thread> adders;
    for (int t = 0; t < 3; ++t) {
        adders.emplace_back([&queue] {
            for (int i = 0; i < PerThread; ++i)
                queue.addOperation([] { QThread::yieldCurrentThread(); });
        });
    }
    for (auto &adder : adders)
        adder.join();
    queue.waitUntilAllOperationsAreFinished();

    // Each add and each finish reports once: 3 threads times 100 operations, twice each, is 600
    // reports.
    ASSERT_EQ(seen.size(), 2 * 3 * PerThread);
    int previous = 0;
    for (int count : seen) {
        // Starting from 0, each report must differ from the last by exactly one; a swapped pair of
        // reports would show a jump of 2 or 0.
        ASSERT_EQ(std::abs(count - previous), 1) << "a count was reported out of order";
        previous = count;
    }
    EXPECT_EQ(seen.last(), 0);
}

// How long a test waits for what must happen at once before it calls it lost
// (a hang made a failure, not a measure of speed).
constexpr int LostAfterMs = 30000;

TEST(TDWOperationQueue, OperationAddedAsItsWorkersParkIsRun)
{
    // Each operation ends before the next is added, so its worker is on its
    // way to park as the next arrives: one lost hand-over strands it.
    for (int limit : {1, 4}) {
        SCOPED_TRACE(limit);
        TDWOperationQueue queue;
        queue.setMaxConcurrentOperationCount(limit);
        QSemaphore ran;
        for (int round = 0; round < 3000; ++round) {
            // Bursts of 1, 2 and 3 operations in turn, each taken only after the last burst has
            // run.
            const int burst = 1 + round % 3;
            for (int i = 0; i < burst; ++i)
                queue.addOperation([&ran] { ran.release(); });
            // A lost hand-over shows as a timeout here rather than a hang.
            ASSERT_TRUE(ran.tryAcquire(burst, LostAfterMs)) << "round " << round;
        }
        // The same where the worker ends its wait for more just as one comes.
        for (int round = 0; round < 8; ++round) {
            // Sleeps step from 96 ms to 103 ms, so the add lands at a different point of an idle
            // worker's wait each round.
            QThread::msleep(96 + round);
            queue.addOperation([&ran] { ran.release(); });
            ASSERT_TRUE(ran.tryAcquire(1, LostAfterMs)) << "round " << round;
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(queue.operationCount(), 0);
    }
}

TEST(TDWOperationQueue, BurstsFromManyThreadsKeepTheLimitAndTheOrder)
{
    for (int limit : {1, 3}) {
        SCOPED_TRACE(limit);
        TDWOperationQueue queue;
        queue.setMaxConcurrentOperationCount(limit);
        std::atomic<int> running = 0;
        std::atomic<int> peak = 0;
        std::mutex orderMutex;
        QList<int> order;
        std::mutex idsMutex;
        std::set<std::thread::id> ids;
        constexpr int Adders = 4;
        constexpr int PerAdder = 2000;
        // Each run records its peak concurrency, its index in run order and the thread that ran
        // it.
        auto work = [&](int index) {
            const int now = ++running;
            int seen = peak;
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            {
                std::lock_guard lock(orderMutex);
                order << index;
            }
            {
                std::lock_guard lock(idsMutex);
                ids.insert(std::this_thread::get_id());
            }
            --running;
        };
        std::vector<std::thread> adders;
        for (int t = 0; t < Adders; ++t) {
            adders.emplace_back([&queue, &work, t] {
                for (int i = 0; i < PerAdder; ++i)
                    queue.addOperation([&work, index = t * PerAdder + i] { work(index); });
            });
        }
        for (auto &adder : adders)
            adder.join();
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(queue.operationCount(), 0);
        EXPECT_LE(peak, limit);
        EXPECT_LE(int(ids.size()), limit);
        ASSERT_EQ(order.size(), Adders * PerAdder);
        if (limit == 1) {
            // One at a time, each adder's operations run in the order it added them.
            std::vector<int> last(Adders, -1);
            for (int index : std::as_const(order)) {
                // Within each adder, indices must rise strictly in run order.
                ASSERT_GT(index, last[index / PerAdder]);
                last[index / PerAdder] = index;
            }
        }
    }
}

TEST(TDWOperationQueue, CancelledWhileQueuedUnderABurstNeverRuns)
{
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(2);
    Gate gate;
    for (int i = 0; i < 2; ++i)
        queue.addOperation([&gate] { gate.pass(); });
    gate.arrived.acquire(2); // both slots held: everything added next waits
    constexpr int Adders = 3;
    constexpr int PerAdder = 1000;
    // Sized up front, so the adders write disjoint slots and never resize the vectors while others
    // use them.
    std::vector<std::atomic<bool>> ran(Adders * PerAdder);
    std::vector<std::shared_ptr<TDWOperation>> ops(Adders * PerAdder);
    std::atomic<int> finishedAtOnce = 0;
    std::vector<std::thread> adders;
    for (int t = 0; t < Adders; ++t) {
        adders.emplace_back([&, t] {
            for (int i = t * PerAdder; i < (t + 1) * PerAdder; ++i) {
                ops[i] = queue.addOperation([&ran, i] { ran[i] = true; });
                // Odd indices are cancelled right after being added, while the full slots keep
                // them waiting.
                if (i % 2) {
                    ops[i]->cancel();
                    finishedAtOnce += ops[i]->isFinished();
                }
            }
        });
    }
    for (auto &adder : adders)
        adder.join();
    // Half of the 3000 operations, 1500, are cancelled, and each must finish at once.
    EXPECT_EQ(finishedAtOnce, Adders * PerAdder / 2);
    // Two held at the gate plus 1500 uncancelled and waiting makes 1502; the cancelled ones have
    // already left the count.
    EXPECT_EQ(queue.operationCount(), 2 + Adders * PerAdder / 2);
    gate.open.release(2);
    queue.waitUntilAllOperationsAreFinished();
    for (int i = 0; i < Adders * PerAdder; ++i) {
        ASSERT_TRUE(ops[i]->isFinished()) << i;
        // Even indices ran and odd ones did not, but all finished.
        ASSERT_EQ(ran[i], i % 2 == 0) << i;
    }
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(TDWOperationQueue, ObserverConnectedWhileBusySeesCountsInOrder)
{
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(3);
    std::atomic<bool> stop = false;
    std::thread adder([&queue, &stop] {
        while (!stop)
            queue.addOperation([] {});
    });
    // Connects only once the queue is busy, so the first report seen starts from whatever count
    // was current.
    while (queue.operationCount() == 0)
        QThread::yieldCurrentThread();
    QList<int> seen; // appended under the queue's own serialisation of emissions
    QObject::connect(&queue, &TDWOperationQueue::operationCountChanged, &queue, [&seen](int count) { seen << count; }, Qt::DirectConnection);
    QThread::msleep(20);
    stop = true;
    adder.join();
    queue.waitUntilAllOperationsAreFinished();

    // Each report must still be one away from the report before it.
    ASSERT_FALSE(seen.isEmpty());
    for (qsizetype i = 1; i < seen.size(); ++i)
        ASSERT_EQ(std::abs(seen.at(i) - seen.at(i - 1)), 1) << "a count was reported out of order at " << i;
    EXPECT_EQ(seen.last(), 0);
}

TEST(TDWOperationQueue, DestroyingTheQueueCancelsWhatWaitsAndWaitsForWhatRuns)
{
    Gate gate;
    std::atomic<int> waitingRan = 0;
    std::shared_ptr<TDWOperation> running;
    std::shared_ptr<TDWOperation> waiting;
    std::shared_ptr<TestOperation> async;
    {
        TDWOperationQueue queue;
        queue.setMaxConcurrentOperationCount(2);
        QSemaphore asyncStarted;
        // Signals once main() runs and never finishes itself.
        async = asyncOperation([&asyncStarted](TestOperation *) { asyncStarted.release(); }); // finishes only when told
        queue.addOperation(async);
        running = queue.addOperation([&gate] { gate.pass(); });
        waiting = queue.addOperation([&waitingRan] { ++waitingRan; });
        gate.arrived.acquire();
        asyncStarted.acquire();
        // Opens the gate 20 ms later, so the destructor must wait for the running operation rather
        // than find it already done.
        std::thread opener([&gate] {
            QThread::msleep(20);
            gate.open.release();
        });
        opener.detach();
    }
    // After destruction, the running operation was marked cancelled and waited for, and the
    // waiting one finished without running.
    EXPECT_TRUE(running->isFinished());
    EXPECT_TRUE(running->isCancelled());
    EXPECT_TRUE(waiting->isFinished());
    EXPECT_EQ(waitingRan, 0);
    // The asynchronous operation is still executing: destroying the queue did not end it, and it
    // can still finish on its own.
    EXPECT_TRUE(async->isExecuting());
    async->finish(); // after its queue is gone
    EXPECT_TRUE(async->isFinished());
}

TEST(TDWOperationQueue, WaitForACountReturnsOnlyOnceEnoughHaveFinished)
{
    Gate gate;
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    for (int i = 0; i < 3; ++i)
        queue.addOperation([&gate] { gate.pass(); });
    std::atomic<int> countAtReturn = -1;
    std::thread waiter([&queue, &countAtReturn] {
        // Blocks until no more than one operation is counted.
        queue.waitUntilOperationCountIsAtMost(1);
        countAtReturn = queue.operationCount();
    });
    gate.arrived.acquire();
    gate.open.release(); // the first finishes: two are left, one too many
    gate.arrived.acquire();
    EXPECT_EQ(queue.operationCount(), 2);
    // Two are still counted, so the waiter has not returned.
    EXPECT_EQ(countAtReturn, -1);
    gate.open.release(); // the second finishes: the wait is over
    waiter.join();
    // Returned at 1, with the third still counted while it waits at the gate.
    EXPECT_EQ(countAtReturn, 1); // the third still waits at the gate
    gate.open.release();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(gate.ran, 3);
}

// runOperation() from a thread that is not the main thread, with the queue
// free: the operation runs on that thread, keeps its place against the limit
// and the cancellation reaches it; the call returns once the queue is empty.
TEST(TDWOperationQueue, RunOperationLendsTheCallingThreadWhenTheQueueIsFree)
{
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::thread::id ranOn;
    std::atomic<bool> sawCancel = false;
    auto here = std::make_shared<TestOperation>(false, [&](TestOperation *self) {
        ranOn = std::this_thread::get_id();
        gate.pass();
        sawCancel = self->isCancelled();
    });
    std::thread::id caller;
    int countAtReturn = -1;
    std::thread thread([&] {
        caller = std::this_thread::get_id();
        // The admit callback accepts, so the operation runs on this calling thread.
        EXPECT_TRUE(queue.runOperation(here, [] { return true; }));
        countAtReturn = queue.operationCount();
    });
    gate.arrived.acquire();
    EXPECT_EQ(ranOn, caller);
    // The calling thread's operation holds the only slot, so this one waits.
    auto later = queue.addOperation([&gate] { gate.pass(); });
    EXPECT_EQ(queue.operationCount(), 2);
    // Nothing else enters the gate within 100 ms.
    EXPECT_FALSE(gate.arrived.tryAcquire(1, 100)) << "the caller's operation holds the only place";
    queue.cancelAllOperations();
    // The waiting operation finished at once without running; the running one was only marked
    // cancelled.
    EXPECT_TRUE(later->isFinished()) << "one that waited is cancelled before it starts";
    gate.open.release();
    thread.join();
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(here->isFinished());
    // The call returned once the queue was empty, after the cancelled later operation had left it.
    EXPECT_EQ(countAtReturn, 0);
    EXPECT_EQ(gate.ran, 1);
    EXPECT_EQ(gate.peak, 1);
}

// Where the queue could not start it at once, or on the main thread, a
// worker runs it in its turn; refused by `admit`, it is neither added nor run.
TEST(TDWOperationQueue, RunOperationLeavesTheWorkToAWorkerOtherwise)
{
    TDWOperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::mutex eventsMutex;
    QStringList events;
    auto record = [&](const QString &event) {
        std::lock_guard lock(eventsMutex);
        events << event;
    };
    queue.addOperation([&] {
        gate.pass();
        record(QStringLiteral("first"));
    });
    gate.arrived.acquire();
    std::thread::id caller;
    std::thread::id ranOn;
    std::thread thread([&] {
        caller = std::this_thread::get_id();
        // With the only slot taken, the operation is queued and the call blocks until a worker has
        // run it.
        queue.runOperation(std::make_shared<TDWBlockOperation>([&] {
            ranOn = std::this_thread::get_id();
            record(QStringLiteral("second"));
        }));
        record(QStringLiteral("returned"));
    });
    // Opens the gate only once the second operation is counted, so it waits in the queue behind
    // the first.
    while (queue.operationCount() < 2)
        std::this_thread::yield();
    gate.open.release();
    thread.join();
    // "returned" comes last: runOperation() came back only after the worker ran the operation.
    EXPECT_EQ(events, QStringList({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("returned")}));
    EXPECT_NE(ranOn, caller);

    const std::thread::id main = std::this_thread::get_id();
    // From the main thread the operation still runs on a worker.
    EXPECT_TRUE(queue.runOperation(std::make_shared<TDWBlockOperation>([&] { ranOn = std::this_thread::get_id(); })));
    EXPECT_NE(ranOn, main) << "the main thread never runs it";

    std::atomic<bool> ran = false;
    auto refused = std::make_shared<TDWBlockOperation>([&ran] { ran = true; });
    // admit refuses, so runOperation() returns false without adding or running the operation.
    std::thread([&] { EXPECT_FALSE(queue.runOperation(refused, [] { return false; })); }).join();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(refused->isFinished());
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(TDWOperationQueue, RefusesOperationsThatCannotRunAgain)
{
    TDWOperationQueue first;
    TDWOperationQueue second;
    auto op = std::make_shared<TDWBlockOperation>([] {});
    EXPECT_TRUE(first.addOperation(op));
    // An operation already in one queue is refused by another, and by its own queue a second time.
    EXPECT_FALSE(second.addOperation(op));
    EXPECT_FALSE(first.addOperation(op));
    first.waitUntilAllOperationsAreFinished();
    // Still refused after it has finished, as is a null pointer.
    EXPECT_FALSE(second.addOperation(op));
    EXPECT_FALSE(second.addOperation(std::shared_ptr<TDWOperation>()));
    EXPECT_EQ(second.operationCount(), 0);
}

TEST(TDWOperationQueue, OperationThatThrowsStillFinishes)
{
    tdwtest::LogCapture log;
    TDWOperationQueue queue;
    // addOperation() with a lambda wraps it and returns the operation, so its state can be read
    // later.
    auto op = queue.addOperation([] { throw std::runtime_error("boom"); });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(op->isFinished());
    // The exception's message is logged with an "ERROR: " prefix.
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("boom")));
}

} // namespace

#include "platform/foundation/TDWBlockOperation.h"
#include "platform/foundation/TDWWorkerPool.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

TEST(TDWWorkerPool, JobsThatWaitForEachOtherAllRunAtOnceOffTheCaller)
{
    // Each job waits until all have started: a pool that made a job wait for
    // a free worker would never get them all going.
    constexpr int Jobs = 24;
    TDWWorkerPool pool;
    QSemaphore started;
    QSemaphore allStarted;
    std::mutex idsMutex;
    std::set<std::thread::id> ids;
    for (int i = 0; i < Jobs; ++i) {
        pool.run([&] {
            {
                std::lock_guard lock(idsMutex);
                ids.insert(std::this_thread::get_id());
            }
            started.release();
            allStarted.acquire();
        });
    }
    ASSERT_TRUE(started.tryAcquire(Jobs, 30000));
    allStarted.release(Jobs);
    ASSERT_TRUE(pool.waitForDone(30s));
    EXPECT_EQ(int(ids.size()), Jobs);
    EXPECT_FALSE(ids.contains(std::this_thread::get_id()));
}

TEST(TDWWorkerPool, AnIdleWorkerTakesTheNextJob)
{
    TDWWorkerPool pool;
    std::set<std::thread::id> ids;
    for (int i = 0; i < 50; ++i) {
        pool.run([&] { ids.insert(std::this_thread::get_id()); });
        ASSERT_TRUE(pool.waitForDone(30s));
    }
    EXPECT_EQ(ids.size(), 1u);
}

TEST(TDWWorkerPool, WaitForDoneAnswersFalseWhileAJobRuns)
{
    TDWWorkerPool pool;
    QSemaphore release;
    pool.run([&] { release.acquire(); });
    EXPECT_FALSE(pool.waitForDone(50ms));
    release.release();
    EXPECT_TRUE(pool.waitForDone(30s));
}

namespace {

// Resident memory of the process in megabytes.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024 * 1024) : 0;
}

// 64 MB in small blocks, each written to, as a job's many small buffers are.
std::vector<std::unique_ptr<char[]>> touchedBlocks()
{
    constexpr int Blocks = 64 * 1024;
    constexpr size_t BlockSize = 1024;
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(Blocks);
    for (int i = 0; i < Blocks; ++i) {
        blocks.push_back(std::make_unique<char[]>(BlockSize));
        std::memset(blocks.back().get(), 1, BlockSize);
    }
    return blocks;
}

} // namespace

TEST(TDWWorkerPool, WhatAJobFreedGoesBackToTheSystemOnceNoJobFollows)
{
    // Small blocks, which the allocator keeps for reuse rather than unmapping
    // them as it frees them.
    TDWWorkerPool pool;
    const double before = residentMegabytes();
    double heldByTheJob = 0;
    pool.run([&] {
        std::vector<std::unique_ptr<char[]>> blocks = touchedBlocks();
        heldByTheJob = residentMegabytes() - before;
    });
    ASSERT_TRUE(pool.waitForDone(30s));
    ASSERT_GT(heldByTheJob, 48);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (residentMegabytes() - before > heldByTheJob / 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_LT(residentMegabytes() - before, heldByTheJob / 4);
}

// A pause of one worker while another still works is no end of the work:
// giving the memory back then walked every arena and unmapped what the
// running jobs took straight back (a download's writers pause between files
// all the time). It goes back once no job has run for a while.
TEST(TDWWorkerPool, WhatAJobFreedStaysWhileAnotherJobRuns)
{
    TDWWorkerPool pool;
    QSemaphore freed;
    QSemaphore endTheOther;
    pool.run([&] { endTheOther.acquire(); });
    const double before = residentMegabytes();
    double heldByTheJob = 0;
    pool.run([&] {
        std::vector<std::unique_ptr<char[]>> blocks = touchedBlocks();
        heldByTheJob = residentMegabytes() - before;
        blocks.clear();
        freed.release();
    });
    ASSERT_TRUE(freed.tryAcquire(1, 30000));
    ASSERT_GT(heldByTheJob, 48);
    // Several times the pause after which an idle pool gives memory back.
    std::this_thread::sleep_for(1s);
    EXPECT_GT(residentMegabytes() - before, heldByTheJob * 3 / 4);
    endTheOther.release();
    ASSERT_TRUE(pool.waitForDone(30s));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (residentMegabytes() - before > heldByTheJob / 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_LT(residentMegabytes() - before, heldByTheJob / 4);
}

TEST(TDWWorkerPool, DestroyingThePoolWaitsForItsJobs)
{
    std::atomic<bool> finished = false;
    {
        TDWWorkerPool pool;
        pool.run([&] {
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

namespace {

// The threads the process runs now.
int processThreads()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Writes to `path` as the thread that made it ends.
struct MarkThreadEnd
{
    QString path;
    ~MarkThreadEnd()
    {
        if (!path.isEmpty())
            QFile(path).open(QIODevice::WriteOnly);
    }
};
thread_local MarkThreadEnd t_markThreadEnd;

} // namespace

// A pool that leaves its idle workers to the process's exit still ends only
// once every job has returned, those its jobs started too: a job may be
// making a write durable that the process's end must not cut short.
TEST(TDWWorkerPool, APoolLeavingItsIdleWorkersToTheExitWaitsForItsJobs)
{
    std::atomic<bool> first = false;
    std::atomic<bool> second = false;
    auto pool = std::make_unique<TDWWorkerPool>(TDWWorkerPool::IdleWorkers::LeftToExit);
    TDWWorkerPool *const running = pool.get();
    pool->run([&] {
        std::this_thread::sleep_for(50ms);
        first = true;
        running->run([&] {
            std::this_thread::sleep_for(50ms);
            second = true;
        });
    });
    pool.reset();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

// Its idle workers neither end nor let go of their threads' state, then or
// later (the pause after which an idle worker gives memory back included):
// the libraries that state belongs to may be tearing down at exit by then.
TEST(TDWWorkerPool, IdleWorkersLeftToTheExitNeverEnd)
{
    constexpr int Workers = 4;
    const QString marks = tdwtest::freshDir(QStringLiteral("worker-ends"));
    const int before = processThreads();
    auto pool = std::make_unique<TDWWorkerPool>(TDWWorkerPool::IdleWorkers::LeftToExit);
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < Workers; ++i) {
        pool->run([&, i] {
            t_markThreadEnd.path = marks + QStringLiteral("/%1").arg(i);
            started.release();
            release.acquire();
        });
    }
    ASSERT_TRUE(started.tryAcquire(Workers, 30000));
    release.release(Workers);
    pool.reset();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(processThreads() - before, Workers);
    EXPECT_TRUE(QDir(marks).isEmpty());
}

// The process's own pool: a job still running when the process exits
// finishes before it ends.
TEST(TDWWorkerPool, TheSharedPoolsJobsFinishBeforeTheProcessEnds)
{
    // A fresh process: in a forked one, the pool may hold workers the fork left behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QSemaphore started;
            TDWWorkerPool::shared().run([&] {
                started.release();
                std::this_thread::sleep_for(100ms);
                std::fputs("the job finished\n", stderr);
            });
            started.acquire();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("the job finished"));
}

// An operation that says it must not block the main thread, started there,
// runs its work on a worker and finishes from there; any other runs in the caller.
TEST(TDWWorkerPool, OperationsThatMustNotBlockTheMainThreadLeaveIt)
{
    class Blocking : public TDWBlockOperation
    {
    public:
        Blocking(bool mustLeave, std::function<void()> block) : TDWBlockOperation(std::move(block)), m_mustLeave(mustLeave) {}
        bool mustNotBlockMainThread() const override { return m_mustLeave; }

    private:
        const bool m_mustLeave;
    };
    for (const bool mustLeave : {true, false}) {
        SCOPED_TRACE(mustLeave);
        std::atomic<bool> ranInCaller = false;
        QSemaphore release;
        const auto caller = std::this_thread::get_id();
        auto operation = std::make_shared<Blocking>(mustLeave, [&] {
            ranInCaller = std::this_thread::get_id() == caller;
            if (!ranInCaller)
                release.acquire();
        });
        operation->start();
        EXPECT_EQ(operation->isFinished(), !mustLeave);
        release.release();
        operation->waitUntilFinished();
        EXPECT_EQ(ranInCaller, !mustLeave);
    }
}

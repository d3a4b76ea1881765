#include "platform/foundation/TDWWorkerPool.h"

#include "platform/foundation/TDWMallocPolicy.h"

#include <QList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unordered_map>
#include <vector>

// Workers hold the core, so one that ends after the pool is gone touches nothing freed.
struct TDWWorkerPool::Core : std::enable_shared_from_this<Core>
{
    static constexpr std::chrono::seconds IdleWorkerLifetime{30};
    // How long the whole pool has had no job before a worker gives what the
    // jobs freed back to the system. Giving it back after every job cost a
    // pipeline of short jobs (a list page processed, then saved) more
    // than the work: the memory came straight back, a page fault at a time,
    // while the unmapping stopped the other threads' faults. So did one
    // worker's pause while the others still worked (a download's writers
    // each waiting for their next file): each release walks every arena.
    static constexpr std::chrono::milliseconds ReleaseDelay{200};

    std::mutex mutex;
    std::condition_variable work;        // a job is waiting, or stopping
    std::condition_variable workersGone; // the last worker ended
    std::condition_variable idle;        // no job waits or runs
    std::condition_variable never;       // what a worker left to the exit waits on
    QList<std::function<void()>> jobs;   // not yet taken by a worker
    // Every worker's thread is joined, never detached: a thread's own state in
    // the libraries it used (OpenSSL's error queue, for one) is let go only
    // when it has ended, which must come before the program's exit.
    std::unordered_map<std::thread::id, std::thread> threads; // started, not yet ended
    std::vector<std::thread> ended;                           // ended, not yet joined
    int workers = 0;
    int idleWorkers = 0;
    int running = 0;
    bool stopping = false;
    // The pool has ended and left its idle workers to the process's exit.
    bool leftToExit = false;
    // A job ended since memory was last given back, and when the last one did.
    bool memoryToRelease = false;
    std::chrono::steady_clock::time_point lastJobEnded;

    static void workerLoop(std::shared_ptr<Core> self)
    {
        pthread_setname_np(pthread_self(), "tdw-worker");
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (!self->jobs.isEmpty()) {
                std::function<void()> job = self->jobs.takeFirst();
                ++self->running;
                lock.unlock();
                job();
                // What the job held goes before the worker counts as idle.
                job = nullptr;
                lock.lock();
                self->memoryToRelease = true;
                self->lastJobEnded = std::chrono::steady_clock::now();
                if (--self->running == 0 && self->jobs.isEmpty())
                    self->idle.notify_all();
                continue;
            }
            if (self->stopping)
                break;
            if (self->leftToExit)
                self->waitForExit(lock);
            const auto jobOrStop = [&] { return !self->jobs.isEmpty() || self->stopping || self->leftToExit; };
            ++self->idleWorkers;
            bool woken = false;
            if (self->memoryToRelease) {
                woken = self->work.wait_for(lock, ReleaseDelay, jobOrStop);
                // No job came, none runs and none ended meanwhile: the work it
                // was part of is over. Otherwise the worker whose job ends last
                // looks again.
                if (!woken && self->memoryToRelease && self->running == 0
                    && std::chrono::steady_clock::now() - self->lastJobEnded >= ReleaseDelay) {
                    self->memoryToRelease = false;
                    lock.unlock();
                    TDWMallocPolicy::releaseFreeMemory();
                    lock.lock();
                }
            }
            if (!woken)
                woken = self->work.wait_for(lock, IdleWorkerLifetime, jobOrStop);
            --self->idleWorkers;
            if (!woken)
                break;
        }
        if (const auto own = self->threads.find(std::this_thread::get_id()); own != self->threads.end()) {
            self->ended.push_back(std::move(own->second));
            self->threads.erase(own);
        }
        if (--self->workers == 0)
            self->workersGone.notify_all();
    }

    // Neither a timeout nor a job ends this wait: the worker's thread goes
    // with the process, its own state with it.
    [[noreturn]] void waitForExit(std::unique_lock<std::mutex> &lock)
    {
        for (;;)
            never.wait(lock);
    }

    // Joins the workers that have ended; with `mutex` not held.
    void joinEnded()
    {
        std::vector<std::thread> done;
        {
            std::lock_guard lock(mutex);
            done.swap(ended);
        }
        for (std::thread &thread : done)
            thread.join();
    }
};

TDWWorkerPool &TDWWorkerPool::shared()
{
    static TDWWorkerPool pool(IdleWorkers::LeftToExit);
    return pool;
}

TDWWorkerPool::TDWWorkerPool(IdleWorkers idleWorkersAtEnd)
    : m_core(std::make_shared<Core>())
    , m_idleWorkersAtEnd(idleWorkersAtEnd)
{
}

TDWWorkerPool::~TDWWorkerPool()
{
    std::unique_lock lock(m_core->mutex);
    if (m_idleWorkersAtEnd == IdleWorkers::LeftToExit) {
        m_core->idle.wait(lock, [this] { return m_core->running == 0 && m_core->jobs.isEmpty(); });
        // The workers hold the core, so what they wait on outlives the pool.
        m_core->leftToExit = true;
        lock.unlock();
        m_core->joinEnded();
        return;
    }
    m_core->stopping = true;
    m_core->work.notify_all();
    m_core->workersGone.wait(lock, [this] { return m_core->workers == 0; });
    lock.unlock();
    m_core->joinEnded();
}

bool TDWWorkerPool::waitForDone(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_core->mutex);
    return m_core->idle.wait_for(lock, limit, [this] { return m_core->running == 0 && m_core->jobs.isEmpty(); });
}

void TDWWorkerPool::run(std::function<void()> job)
{
    m_core->joinEnded();
    std::lock_guard lock(m_core->mutex);
    m_core->jobs.append(std::move(job));
    // Each waiting job has an idle worker of its own, or starts one. The
    // worker waits for the lock held here before it can look itself up.
    if (m_core->jobs.size() > m_core->idleWorkers) {
        ++m_core->workers;
        std::thread thread(&Core::workerLoop, m_core);
        const std::thread::id id = thread.get_id();
        m_core->threads.emplace(id, std::move(thread));
    } else {
        m_core->work.notify_one();
    }
}

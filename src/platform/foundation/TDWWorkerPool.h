#pragma once

#include <chrono>
#include <functional>
#include <memory>

// The program's one set of worker threads: operation queues run their
// operations on it, asynchronous operations their blocking work, and any
// other work that must leave the calling thread goes through it.
//
// A job runs at once on an idle worker, or on a new one: jobs may block (a
// network exchange, a queue waiting for its operations), so the pool never
// makes one wait for another. A worker that finishes a job with none waiting
// gives the memory freed so far back to the system (TDWMallocPolicy), so a
// backup's phases do not leave their peaks behind. A worker idle for 30
// seconds ends.
//
// There is one pool per process, not one per engine context: its threads are
// the process's, a job holds no engine state beyond what it captured, and two
// pools would only compete for the same cores and split the return of idle
// memory. What must not be shared between contexts lives in the context.
class TDWWorkerPool
{
public:
    // What the pool's end does with the workers that have no job.
    enum class IdleWorkers {
        // Ended and joined: a pool that ends before the process does.
        Join,
        // Left waiting for the process's exit to end them, as the shared pool
        // does: a run of a few seconds ended with its thirty workers woken,
        // each letting go of its library state and its stack (a shoot-down
        // on every core) and joined one by one, 12-50 ms after its stores
        // had closed. A worker left so never wakes again, so none ends while
        // the libraries tear down at exit, which joining guards against in
        // the other case.
        LeftToExit,
    };

    static TDWWorkerPool &shared();

    explicit TDWWorkerPool(IdleWorkers idleWorkersAtEnd = IdleWorkers::Join);
    // Waits for every job to return, those it starts included.
    ~TDWWorkerPool();
    TDWWorkerPool(const TDWWorkerPool &) = delete;
    TDWWorkerPool &operator=(const TDWWorkerPool &) = delete;

    // Runs `job` on a worker, never in the caller.
    void run(std::function<void()> job);

    // Blocks until no job waits or runs, or `limit` has passed; answers
    // whether the pool is idle. Never call it from a job.
    bool waitForDone(std::chrono::milliseconds limit);

private:
    struct Core;

    std::shared_ptr<Core> m_core;
    const IdleWorkers m_idleWorkersAtEnd;
};

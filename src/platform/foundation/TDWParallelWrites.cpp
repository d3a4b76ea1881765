/*
 * Runs caller-supplied writes on the shared worker pool, with at most m_inFlight running at once,
 * counted in a State that each job shares. add() blocks under the mutex until a slot frees or a
 * failure is recorded, then counts the write and posts it. Each job records the first failure and
 * lowers the count. finish() and the destructor both wait for the count to reach zero, so every
 * job has ended before the error is read or the owner goes away.
 */
#include "platform/foundation/TDWParallelWrites.h"

#include "platform/foundation/TDWWorkerPool.h"

#include <condition_variable>
#include <mutex>

struct TDWParallelWrites::State
{
    std::mutex mutex;
    std::condition_variable changed; // a write ended
    int running = 0;
    bool failed = false;
    TDWError error;
};

TDWParallelWrites::TDWParallelWrites(int inFlight)
    : m_inFlight(inFlight < 1 ? 1 : inFlight)
    , m_state(std::make_shared<State>())
{
}

TDWParallelWrites::~TDWParallelWrites()
{
    // The writes may refer to what their owner holds.
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [this] { return m_state->running == 0; });
}

bool TDWParallelWrites::add(Write write)
{
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [this] { return m_state->running < m_inFlight || m_state->failed; });
        if (m_state->failed)
            return false;
        ++m_state->running;
    }
    TDWWorkerPool::shared().run([state = m_state, write = std::move(write)] {
        bool failedBefore = false;
        {
            std::lock_guard lock(state->mutex);
            failedBefore = state->failed; // then dropped, as a write not yet added is
        }
        TDWError error;
        const bool done = failedBefore || write(&error);
        std::lock_guard lock(state->mutex);
        // Only the first failure's error is kept; a write skipped because of an earlier failure
        // counts as done and records nothing.
        if (!done && !state->failed) {
            state->failed = true;
            state->error = error;
        }
        --state->running;
        state->changed.notify_all();
    });
    return true;
}

bool TDWParallelWrites::finish(TDWError *error)
{
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [this] { return m_state->running == 0; });
    if (m_state->failed)
        tdwSetError(error, m_state->error);
    return !m_state->failed;
}

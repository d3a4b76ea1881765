/*
 * Wraps a POSIX unnamed semaphore used only by the threads of one process, with a count starting
 * at zero, so the first wait() blocks until some thread calls post().
 */
#include "platform/foundation/TDWSemaphore.h"

#include <cerrno>
#include <ctime>

TDWSemaphore::TDWSemaphore()
{
    sem_init(&m_semaphore, 0, 0);
}

TDWSemaphore::~TDWSemaphore()
{
    sem_destroy(&m_semaphore);
}

void TDWSemaphore::post()
{
    sem_post(&m_semaphore);
}

void TDWSemaphore::wait()
{
    // Only a signal handler's interruption ends the wait early.
    while (sem_wait(&m_semaphore) != 0) {
    }
}

bool TDWSemaphore::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    // Splits the nanosecond count into seconds and the rest, the absolute time sem_clockwait
    // expects: 2,500,000,000 ns becomes 2 s and 500,000,000 ns.
    const timespec until{time_t(since / 1'000'000'000), long(since % 1'000'000'000)};
    while (sem_clockwait(&m_semaphore, CLOCK_MONOTONIC, &until) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

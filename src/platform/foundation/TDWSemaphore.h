#pragma once

#include <chrono>

#include <semaphore.h>

// A counting semaphore for one thread's wake-up by another. Not a condition
// with its lock: a thread woken from a condition takes the lock back marked
// as contended, and letting go of it then makes a system call to wake nobody.
// post() makes a call only when a thread waits; one that finds the count up
// does not wait at all.
class TDWSemaphore
{
public:
    TDWSemaphore();
    ~TDWSemaphore();
    TDWSemaphore(const TDWSemaphore &) = delete;
    TDWSemaphore &operator=(const TDWSemaphore &) = delete;

    void post();
    // Waits until the count is up, then takes one.
    void wait();
    // As wait(), but false once the monotonic clock reaches `deadline`.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);

private:
    sem_t m_semaphore;
};

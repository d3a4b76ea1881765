#pragma once

#include <atomic>

// Wakes a connection's thread from its poll: an eventfd that any thread
// signals and the connection's thread drains once its poll saw it. A signal
// while one is still pending writes nothing: the pool signals every idle
// connection for each command it queues, and one still starting would
// otherwise take a system call from each of them.
class TDWImapWake
{
public:
    TDWImapWake();
    ~TDWImapWake();
    TDWImapWake(const TDWImapWake &) = delete;
    TDWImapWake &operator=(const TDWImapWake &) = delete;

    // The descriptor to poll for reading.
    int fd() const { return m_fd; }
    // From any thread.
    void signal();
    // On the polling thread, once `fd()` polled readable; it then looks at
    // what the signal was for: a later signal writes again.
    void drain();

private:
    int m_fd = -1;
    std::atomic<bool> m_pending = false;
};

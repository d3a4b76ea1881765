#include "platform/imap/TDWImapWake.h"

#include <QtGlobal>

#include <sys/eventfd.h>
#include <unistd.h>

TDWImapWake::TDWImapWake()
    : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

TDWImapWake::~TDWImapWake()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TDWImapWake::signal()
{
    if (m_pending.exchange(true))
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

void TDWImapWake::drain()
{
    // One read takes the whole count. Cleared after it, never before: a
    // signal between the two would leave the flag set over an empty counter
    // and every later signal unwritten.
    quint64 value;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &value, sizeof value);
    m_pending.store(false);
}

// A connection's wake: signals while one is pending write nothing more, and
// every signal after a drain wakes the poll again, whatever came before.
#include "platform/imap/TDWImapWake.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace {

bool readable(const TDWImapWake &wake, int timeoutMs = 0)
{
    pollfd fd{wake.fd(), POLLIN, 0};
    return ::poll(&fd, 1, timeoutMs) == 1 && (fd.revents & POLLIN);
}

} // namespace

TEST(ImapWake, EverySignalAfterADrainWakesThePollAgain)
{
    TDWImapWake wake;
    ASSERT_GE(wake.fd(), 0);
    EXPECT_FALSE(readable(wake));
    wake.signal();
    wake.signal();
    EXPECT_TRUE(readable(wake));
    wake.drain();
    EXPECT_FALSE(readable(wake)) << "one drain takes every signal before it";
    wake.signal();
    EXPECT_TRUE(readable(wake)) << "a signal after the drain is written, not taken for the pending one";
    wake.drain();
    EXPECT_FALSE(readable(wake));
}

/*
 * Counts the process's durable writes in one atomic counter and, when the environment names a
 * positive number, raises SIGKILL just as the count reaches it.
 */
#include "platform/foundation/TDWTestKillPoint.h"

#include <QByteArray>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

// -1 when the variable is not set.
int killAt()
{
    // Read once on first use; a value that is not a whole number, or is negative, counts as unset.
    static const int value = [] {
        const char *text = std::getenv("TDW_TEST_KILL_AT_WRITE");
        if (!text)
            return -1;
        bool ok = false;
        const int n = QByteArray(text).toInt(&ok);
        return ok && n >= 0 ? n : -1;
    }();
    return value;
}

std::atomic<int> g_writes = 0;

} // namespace

namespace TDWTestKillPoint {

void beforeDurableWrite()
{
    const int at = killAt();
    if (at < 0)
        return;
    // The count goes 1, 2, 3…, so with the variable at 0 it never matches and writes are only
    // counted.
    if (++g_writes == at)
        std::raise(SIGKILL);
}

void atStepBoundary()
{
    beforeDurableWrite();
}

int writesSoFar()
{
    return g_writes;
}

} // namespace TDWTestKillPoint

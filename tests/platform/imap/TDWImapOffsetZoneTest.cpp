#include "platform/imap/TDWImapOffsetZone.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <thread>

namespace {

// Kept zones and those made each time alike give the zone QTimeZone makes for
// the offset, asked for again and on another thread.
TEST(TDWImapOffsetZone, IsTheZoneOfTheOffsetWhetherKeptOrNot)
{
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(1'263'083'506, QTimeZone::utc());
    // Quarter hours within fourteen hours are kept; a minute's offset, one
    // past fourteen hours and one past a day are not.
    const int offsets[] = {0, 3600, -(5 * 3600 + 30 * 60), 45 * 60, 14 * 3600, -14 * 3600, 60, 14 * 3600 + 15 * 60, -25 * 3600};
    auto check = [&] {
        for (const int seconds : offsets)
            for (int round = 0; round < 2; ++round) {
                const QTimeZone zone = TDWImapOffsetZone::forOffset(seconds);
                EXPECT_EQ(zone, QTimeZone(seconds)) << seconds;
                EXPECT_EQ(zone.isValid(), QTimeZone(seconds).isValid()) << seconds;
                if (zone.isValid())
                    EXPECT_EQ(instant.toTimeZone(zone).offsetFromUtc(), seconds) << seconds;
            }
    };
    check();
    std::thread other(check);
    other.join();
}

} // namespace

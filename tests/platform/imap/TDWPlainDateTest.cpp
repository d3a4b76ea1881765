/*
 * Checks that TDWPlainDate::read takes only one strict form of Date value and, for each one it
 * takes, gives the moment, UTC offset and time zone that GMime gives. Each case is read by the
 * plain reader, by GMime through a block that an 8-bit field forces through its full parser, and
 * by the header's reading of a 7-bit block. That last reading must agree with GMime in every case.
 * A second test pins down one date's numbers.
 */
#include "ImapTestPrinters.h"

#include "platform/imap/TDWImapMessageHeader.h"
#include "platform/imap/TDWPlainDate.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// GMime's reading of a Date field: an 8-bit field beside it sends the block
// through GMime's whole message parser, which never takes the plain way.
QDateTime gmimeReading(const QByteArray &value)
{
    TDWError error;
    const auto header = TDWImapMessageHeader::fromBytes("Date: " + value + "\r\nX-Note: caf\xe9\r\n", &error);
    EXPECT_TRUE(header) << qPrintable(error.localizedDescription());
    // On a failed parse the expectation above has already failed; the invalid QDateTime keeps the
    // comparisons running.
    return header ? header->date : QDateTime();
}

QDateTime plainReading(const QByteArray &value)
{
    TDWError error;
    const auto header = TDWImapMessageHeader::fromBytes("Date: " + value + "\r\n", &error);
    EXPECT_TRUE(header) << qPrintable(error.localizedDescription());
    return header ? header->date : QDateTime();
}

TEST(PlainDate, ReadsWhatItTakesAsGMimeReadsIt)
{
    const struct
    {
        QByteArray value;
        // Whether read should take the value. Leap days follow the calendar: 29 Feb 2020 is taken
        // and 29 Feb 2019 refused, and 2100 is no leap year, so its February ends on the 28th.
        // Two-digit years, the years 1899 and 0001, named zones, comments, single-digit hours and
        // stray blanks are refused.
        bool plain;
    } cases[] = {
        {"Sat, 14 Jul 2018 07:38:09 -0000", true},
        {"Sat, 14 Jul 2018 07:38:09 +0000", true},
        {"Tue, 1 Jul 2003 10:52:37 +0200", true},
        {"Wed, 01 Jan 2020 00:00:00 -1130", true},
        {"Mon, 14 Jul 2018 07:38:09 -0000", true}, // a wrong day's name is not checked
        {"29 Feb 2020 23:59:59 +1459", true},
        {"Sun, 31 Dec 2023 12:00:00 -2359", true},
        {"Thu, 1 Jan 1970 00:00:00 +0100", true},
        {"Fri, 31 Dec 9999 23:59:59 +2300", true},
        {"Fri, 28 Feb 2100 10:00:00 +0530", true},
        {"Mon, 1 Mar 2100 10:00:00 -0930", true},
        {"Sat, 29 Feb 2019 07:38:09 +0000", false},
        {"Sat, 31 Apr 2018 07:38:09 +0000", false},
        {"Sat, 0 Jul 2018 07:38:09 +0000", false},
        {"Sat, 14 Jul 2018 24:00:00 +0000", false},
        {"Sat, 14 Jul 2018 07:60:09 +0000", false},
        {"Sat, 14 Jul 2018 07:38:60 +0000", false},
        {"Sat, 14 Jul 2018 07:38:09 +2400", false},
        {"Sat, 14 Jul 2018 07:38:09 +1460", false},
        {"Sat, 14 Jul 2018 07:38:09 +9959", false},
        {"Sat, 14 Jul 18 07:38:09 +0000", false},
        {"Sat, 1 Jan 0001 00:00:00 +0000", false},
        {"Sat, 14 Jul 1899 07:38:09 +0000", false},
        {"Sat, 14 jul 2018 07:38:09 +0000", false},
        {"Sat, 14 Jul 2018 7:38:09 +0000", false},
        {"Sat, 14 Jul 2018 07:38 +0000", false},
        {"Sat, 14 Jul 2018 07:38:09 GMT", false},
        {"Sat, 14 Jul 2018 07:38:09 +0000 (UTC)", false},
        {"Sat, 14 Jul 2018 07:38:09 +0000 ", false},
        {"Sat,  14 Jul 2018 07:38:09 +0000", false},
        {"Sat 14 Jul 2018 07:38:09 +0000", false},
        {"Sat, 014 Jul 2018 07:38:09 +0000", false},
        {"not a date", false},
        {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const std::optional<QDateTime> read = TDWPlainDate::read(c.value);
        EXPECT_EQ(read.has_value(), c.plain);
        const QDateTime gmime = gmimeReading(c.value);
        if (read) {
            // QDateTime equality compares only the moment, so the offset and the zone are checked
            // separately to tie the reading to the value's own offset.
            EXPECT_EQ(*read, gmime);
            EXPECT_EQ(read->offsetFromUtc(), gmime.offsetFromUtc());
            EXPECT_EQ(read->timeZone(), gmime.timeZone());
        }
        // The header's reading must match GMime's for refused values as well as taken ones.
        const QDateTime header = plainReading(c.value);
        EXPECT_EQ(header, gmime);
        EXPECT_EQ(header.offsetFromUtc(), gmime.offsetFromUtc());
    }
}

TEST(PlainDate, ReadsTheTimeAtItsOwnOffset)
{
    const std::optional<QDateTime> date = TDWPlainDate::read("Tue, 1 Jul 2003 10:52:37 +0200");
    ASSERT_TRUE(date);
    // 10:52:37 at +0200 is 08:52:37 UTC on 1 July 2003: 12234 days after the epoch times 86400 is
    // 1057017600, and adding 31957 seconds gives 1057049557.
    EXPECT_EQ(date->toSecsSinceEpoch(), 1057049557);
    // 7200 is two hours in seconds, and time() stays 10:52:37, the clock at that offset rather
    // than in UTC.
    EXPECT_EQ(date->offsetFromUtc(), 7200);
    EXPECT_EQ(date->time(), QTime(10, 52, 37));
}

} // namespace

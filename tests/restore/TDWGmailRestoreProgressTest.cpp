// What the status window of a restore into a mail account says: the counts
// while it runs and at its end, which keep the window open, and a failure
// that stopped it with the counts so far.
#include "PinnedZoneAndLocale.h"

#include "restore/TDWGmailRestoreProgress.h"
#include "restore/TDWRecoveryError.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Outcome = TDWMessageAppender::Outcome;
using State = TDWRecoveryProgress::State;

// One scenario for a fresh progress object, with the state, text and bar value it must show at the
// end.
struct Row
{
    const char *name;
    // -1 means setTotal is never called, the case where the message count is not yet known.
    qint64 total;
    // Fed to messageDone in this order.
    QList<Outcome> outcomes;
    bool finished;
    // When set, recoveryFailure is reported before finish would be; the table's only failed row is
    // not finished.
    bool failed;
    State state;
    const char *text;
    // nullopt means no bar value is expected at all.
    std::optional<double> bar;
};

// In these rows the bar is outcomes so far over total. "under way" has 3 of 4 done, giving 0.75,
// and the lost connection has 2 of 1200. NoMessageId outcomes count toward the bar but toward none
// of the three counts in the text. Where no message is done yet, the rows expect no bar value.
const Row Rows[] = {
    {"before the messages are known", -1, {}, false, false, State::InProgress, "Restoring…", std::nullopt},
    {"nothing done yet", 4, {}, false, false, State::InProgress,
     "Restoring 4 messages to alice@example.com…\n0 added, 0 already there, 0 failed.", std::nullopt},
    {"under way", 4, {Outcome::Added, Outcome::AlreadyThere, Outcome::Failed}, false, false, State::InProgress,
     "Restoring 4 messages to alice@example.com…\n1 added, 1 already there, 1 failed.", 0.75},
    {"one message", 1, {Outcome::Added}, true, false, State::FinishedWithSummary,
     "Finished restoring 1 message to alice@example.com.\n1 added, 0 already there, 0 failed.", 1.0},
    {"one left out", 3, {Outcome::Added, Outcome::NoMessageId, Outcome::AlreadyThere}, true, false, State::FinishedWithSummary,
     "Finished restoring 3 messages to alice@example.com.\n1 added, 1 already there, 0 failed.\n"
     "1 message has no Message-ID and was left out, so that restoring again cannot add it twice.",
     1.0},
    {"several left out", 2, {Outcome::NoMessageId, Outcome::NoMessageId}, true, false, State::FinishedWithSummary,
     "Finished restoring 2 messages to alice@example.com.\n0 added, 0 already there, 0 failed.\n"
     "2 messages have no Message-ID and were left out, so that restoring again cannot add them twice.",
     1.0},
    {"stopped by a lost connection", 1200, {Outcome::Added, Outcome::Added}, false, true, State::Failed,
     "Unable to restore messages to alice@example.com. The connection was lost.\n2 added, 0 already there, 0 failed.", 2.0 / 1200},
};

TEST(TDWGmailRestoreProgress, TextsAndBar)
{
    // Pins the time zone and locale, so the numbers and wording in the texts do not depend on the
    // machine that runs the test.
    const PinnedZoneAndLocale pinned("UTC", "en_US");
    for (const Row &row : Rows) {
        SCOPED_TRACE(row.name);
        TDWGmailRestoreProgress progress(QStringLiteral("alice@example.com"));
        if (row.total >= 0)
            progress.setTotal(row.total);
        for (Outcome outcome : row.outcomes)
            progress.messageDone(outcome);
        if (row.failed)
            progress.recoveryFailure(TDWError::withDescription(TDWRecoveryError::Domain, 1, QStringLiteral("The connection was lost.")));
        if (row.finished)
            progress.finish();
        EXPECT_EQ(progress.state(), row.state);
        EXPECT_EQ(progress.text().toStdString(), row.text);
        const std::optional<double> bar = progress.barValue();
        // First whether a value is present must agree; the value itself is compared only when both
        // sides have one.
        EXPECT_EQ(bar.has_value(), row.bar.has_value());
        if (bar && row.bar) {
            EXPECT_DOUBLE_EQ(*bar, *row.bar);
        }
    }
}

// Cancelling after a message is done ends in Cancelled. The finished summary is not shown.
TEST(TDWGmailRestoreProgress, AStoppedRestoreIsCancelled)
{
    TDWGmailRestoreProgress progress(QStringLiteral("alice@example.com"));
    progress.setTotal(3);
    progress.messageDone(Outcome::Added);
    progress.recoveryCancelled();
    EXPECT_EQ(progress.state(), State::Cancelled);
}

} // namespace

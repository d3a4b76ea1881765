// The counting rules and texts of a restore's progress, as its window shows them.
#include "PinnedZoneAndLocale.h"

#include "restore/TDWRecoveryProgress.h"

#include <gtest/gtest.h>

namespace {

using State = TDWRecoveryProgress::State;

// One table row per case: the request's shape, the plan handed to setPlan, how many files and
// mailboxes report success, whether a failure is reported, and the state and text expected after
// all of that.
struct Row
{
    const char *name;
    // Becomes the third plan field, the figure after "of" in the texts, which can exceed numDocs
    // when revisions were purged.
    qint64 numFileItems;
    const char *title;
    // False with a title gives texts that name the item, as in "Unable to restore “Budget” …".
    bool multipleTopLevel;
    bool asMailbox;
    qint64 numNoBackup;
    qint64 numDocs;
    // Progress is done over this count; for messages it includes one step per mailbox, so five
    // messages in one mailbox make six.
    qint64 numSteps;
    qint64 filesDone;
    qint64 mailboxesDone;
    bool failed;
    State state;
    const char *text;
};

const Row Rows[] = {
    {"everything restored", 3, "", true, false, 0, 3, 3, 3, 0, false, State::Finished, "Restoring…"},
    {"under way", 3, "", true, false, 0, 3, 3, 1, 0, false, State::InProgress, "Restoring…"},
    {"single titled item not backed up", 1, "Budget", false, false, 1, 1, 0, 0, 0, false, State::FinishedNotBackedUp,
     "Unable to restore “Budget” because it is not backed up."},
    {"one of several not backed up, none restored", 1, "", true, false, 1, 1, 0, 0, 0, false, State::FinishedNotBackedUp,
     "Unable to restore 1 item because it is not backed up."},
    {"a folder of two files never backed up", 2, "Projects", true, false, 2, 2, 0, 0, 0, false, State::FinishedNotBackedUp,
     "Unable to restore 2 items because they are not backed up."},
    {"seven of ten", 10, "", true, false, 3, 10, 7, 7, 0, false, State::FinishedNotBackedUp,
     "Restored 7 of 10 items.  The others were not backed up."},
    {"purged revisions: the of figure is every file item", 10, "", true, false, 3, 7, 7, 7, 0, false, State::FinishedNotBackedUp,
     "Restored 7 of 10 items.  The others were not backed up."},
    {"four of five messages", 5, "", true, true, 1, 5, 5, 4, 1, false, State::FinishedNotBackedUp,
     "Restored 4 of 5 messages.  The other was not backed up."},
    {"mailbox steps count: not finished before the last message", 5, "", true, true, 0, 5, 6, 4, 1, false, State::InProgress, "Restoring…"},
    {"thousands grouped", 1235, "", true, false, 1, 1235, 1234, 1234, 0, false, State::FinishedNotBackedUp,
     "Restored 1,234 of 1,235 items.  The other was not backed up."},
    {"failure, several items", 3, "", true, false, 0, 3, 3, 1, 0, true, State::Failed, "Unable to restore items."},
    {"failure, single titled item", 1, "Lease", false, false, 0, 1, 1, 0, 0, true, State::Failed, "Unable to restore item."},
    {"failure of messages", 3, "", true, true, 0, 3, 4, 1, 1, true, State::Failed, "Unable to restore messages."},
};

TEST(TDWRecoveryProgress, StatesAndTextsFollowTheCounts)
{
    // Pins the locale so the grouped figure "1,234" is deterministic.
    const PinnedZoneAndLocale pinned("UTC", "en_US");
    for (const Row &row : Rows) {
        SCOPED_TRACE(row.name);
        TDWRecoveryProgress progress(QString::fromUtf8(row.title), row.multipleTopLevel, row.asMailbox);
        // The fourth field is the byte total; zero here since texts and states do not depend on
        // it.
        progress.setPlan({row.numNoBackup, row.numDocs, row.numFileItems, 0, row.numSteps});
        // Mailbox reports come before file reports, and each file report adds 10 bytes.
        for (qint64 i = 0; i < row.mailboxesDone; ++i)
            progress.dirRecoverySuccessful();
        for (qint64 i = 0; i < row.filesDone; ++i)
            progress.docRecoverySuccessful(10);
        if (row.failed)
            progress.recoveryFailure(TDWError::withDescription(QStringLiteral("Test"), 28, QStringLiteral("No space left on device")));
        EXPECT_EQ(progress.state(), row.state);
        EXPECT_EQ(progress.text(), QString::fromUtf8(row.text));
    }
}

TEST(TDWRecoveryProgress, NothingCountsAfterTheFirstFailure)
{
    TDWRecoveryProgress progress(QString(), true, false);
    // Plan of three files totalling 30 bytes in three steps.
    progress.setPlan({0, 3, 3, 30, 3});
    progress.docRecoverySuccessful(10);
    const TDWError first = TDWError::withDescription(QStringLiteral("Test"), 1, QStringLiteral("first"));
    progress.recoveryFailure(first);
    // Only the first error is kept; the second is ignored.
    progress.recoveryFailure(TDWError::withDescription(QStringLiteral("Test"), 2, QStringLiteral("second")));
    // Reports after a failure change no counter, so docs stay at 1 and bytes at 10.
    progress.docRecoverySuccessful(10);
    progress.dirRecoverySuccessful();
    EXPECT_EQ(progress.failureError(), first);
    EXPECT_EQ(progress.numDocsRecovered(), 1);
    EXPECT_EQ(progress.numDirsRecovered(), 0);
    EXPECT_EQ(progress.bytesRecovered(), 10);
}

TEST(TDWRecoveryProgress, TheBarIsTheShareOfStepsDoneWithinZeroAndOne)
{
    TDWRecoveryProgress progress(QString(), true, true);
    // Before the plan is known, and before the first file: indeterminate.
    EXPECT_FALSE(progress.barValue());
    // Six steps are two mailboxes plus four messages.
    progress.setPlan({0, 4, 4, 0, 6}); // two mailboxes and four messages; no bytes at all
    EXPECT_FALSE(progress.barValue());
    progress.dirRecoverySuccessful();
    progress.dirRecoverySuccessful();
    // Two mailbox steps done, but no file yet, so the bar stays indeterminate.
    EXPECT_FALSE(progress.barValue()) << "busy until the first file is copied";
    progress.docRecoverySuccessful(0);
    ASSERT_TRUE(progress.barValue());
    // Three of six steps done (two mailboxes, one message): 3 / 6 = 0.5.
    EXPECT_DOUBLE_EQ(*progress.barValue(), 0.5);
    for (int i = 0; i < 3; ++i)
        progress.docRecoverySuccessful(0);
    EXPECT_EQ(progress.state(), State::Finished);
    // All six steps done: 6 / 6 = 1.0.
    EXPECT_DOUBLE_EQ(*progress.barValue(), 1.0);
    // More reports than steps (a plan handed over late) never push it past 1.
    TDWRecoveryProgress late(QString(), true, false);
    late.docRecoverySuccessful(5);
    late.docRecoverySuccessful(5);
    late.setPlan({0, 1, 1, 5, 1});
    // Two reports against a plan of one step would be 2 / 1; the bar is held at 1.0.
    EXPECT_DOUBLE_EQ(*late.barValue(), 1.0);
}

// Steps that run while the rest is planned count against the most steps the
// request may queue, then against the plan's own count once it is known; the
// request is never finished before its plan is, however many steps reported.
TEST(TDWRecoveryProgress, StepsBeforeThePlanCountAgainstTheStepsExpected)
{
    TDWRecoveryProgress progress(QString(), true, true);
    // Eight is an upper bound before the plan exists; the bar divides by it until setPlan replaces
    // it.
    progress.setExpectedSteps(8);
    EXPECT_FALSE(progress.barValue()) << "busy until the first file is copied";
    progress.docRecoverySuccessful(10);
    progress.docRecoverySuccessful(10);
    ASSERT_TRUE(progress.barValue());
    // Two of at most eight: 2 / 8 = 0.25.
    EXPECT_DOUBLE_EQ(*progress.barValue(), 0.25);
    for (int i = 0; i < 4; ++i)
        progress.docRecoverySuccessful(10);
    // Six of eight: 6 / 8 = 0.75.
    EXPECT_DOUBLE_EQ(*progress.barValue(), 0.75);
    EXPECT_EQ(progress.state(), State::InProgress) << "six of at most eight: the plan may hold six";
    // Two of the eight records had no backup: six steps in all, every one done.
    progress.setPlan({2, 8, 8, 60, 6});
    EXPECT_EQ(progress.state(), State::FinishedNotBackedUp);
    EXPECT_DOUBLE_EQ(*progress.barValue(), 1.0);
    // The of figure comes from the plan's third field (8), not the six steps.
    EXPECT_EQ(progress.text(), QStringLiteral("Restored 6 of 8 messages.  The others were not backed up."));
}

TEST(TDWRecoveryProgress, ACancelledRequestIsNoLongerInProgress)
{
    TDWRecoveryProgress progress(QString(), true, false);
    // A cancel is reported with no plan and no steps, yet state() is Cancelled.
    progress.recoveryCancelled();
    EXPECT_EQ(progress.state(), State::Cancelled);
}

} // namespace

/*
 * Tests the backup-iteration queries: which iterations count as snapshots or as complete, cut-offs
 * by start time, whether any iteration exists, and which one is the latest. Each test builds
 * iterations through the `iteration` helper, which saves them at once into the stack's context.
 * The latest iteration is looked up first through the URI stored in the engine's defaults under
 * `LatestBackupIterationUrl`, and the tests check what happens when that URI is stale, unknown or
 * missing. One test breaks the master store's table to check how failures are reported.
 */
#include "DataObjectsTestSupport.h"

#include "TestSupport.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <gtest/gtest.h>

namespace {

using dotest::at;

class TDWBackupIterationTest : public ::testing::Test
{
protected:
    // An iteration started at hour `start`, ended at `end` unless it is 0.
    TDWBackupIteration::Ptr iteration(int start, int end, bool outdated = false)
    {
        // Saved at once, so that queries run against the store see each iteration; a failed save
        // is recorded by `EXPECT_TRUE` and the iteration is still returned.
        auto iteration = TDWBackupIteration::newWithMoc(*stack.moc);
        iteration->setIterationStartTime(at(start));
        if (end)
            iteration->setIterationEndTime(at(end));
        iteration->setOutdated(outdated);
        EXPECT_TRUE(stack.moc->save(nullptr));
        return iteration;
    }

    // A `std::nullopt` (a failed query) and an empty list both give an empty result here, so
    // callers that must tell them apart compare the optional directly, as the first test does.
    static QList<QDateTime> starts(const std::optional<QList<TDWBackupIteration::Ptr>> &iterations)
    {
        QList<QDateTime> times;
        for (const auto &iteration : iterations.value_or(QList<TDWBackupIteration::Ptr>()))
            times << iteration->iterationStartTime();
        return times;
    }

    dotest::MetadataStack stack;
};

// On an empty store both list queries return an engaged, empty list rather than `std::nullopt`,
// there is no snapshot, and there is no latest iteration.
TEST_F(TDWBackupIterationTest, WithNoIterationsEverythingIsEmpty)
{
    EXPECT_EQ(TDWBackupIteration::allSnapshots(*stack.moc), std::optional<QList<TDWBackupIteration::Ptr>>(QList<TDWBackupIteration::Ptr>()));
    EXPECT_EQ(TDWBackupIteration::allComplete(*stack.moc), std::optional<QList<TDWBackupIteration::Ptr>>(QList<TDWBackupIteration::Ptr>()));
    EXPECT_FALSE(TDWBackupIteration::hasAtLeastOneShapshot(*stack.moc));
    EXPECT_FALSE(TDWBackupIteration::latestBackupIteration(stack.engine->defaults(), *stack.moc, nullptr));
}

// An iteration without an end time is left out of the snapshot list, yet it is enough for
// `hasAtLeastOneShapshot` and is returned as the latest.
TEST_F(TDWBackupIterationTest, AnUnfinishedIterationIsNoSnapshotButCounts)
{
    iteration(1, 0);
    EXPECT_TRUE(starts(TDWBackupIteration::allSnapshots(*stack.moc)).isEmpty());
    EXPECT_TRUE(TDWBackupIteration::hasAtLeastOneShapshot(*stack.moc));
    EXPECT_EQ(TDWBackupIteration::latestBackupIteration(stack.engine->defaults(), *stack.moc, nullptr)->iterationStartTime(), at(1));
}

// Of the five iterations, the one starting at hour 3 is unfinished and the one starting at hour 0
// is outdated. Both lists keep only the finished ones that are not outdated, in start order: 1, 4,
// 6. The cut-off at hour 4 leaves only 6, because a start equal to the cut-off is excluded.
TEST_F(TDWBackupIterationTest, SnapshotListsAndCutOffs)
{
    iteration(4, 5);
    iteration(1, 2);
    iteration(3, 0);
    iteration(0, 1, true);
    iteration(6, 7);
    EXPECT_EQ(starts(TDWBackupIteration::allSnapshots(*stack.moc)), (QList<QDateTime>{at(1), at(4), at(6)}));
    EXPECT_EQ(starts(TDWBackupIteration::allComplete(*stack.moc)), (QList<QDateTime>{at(1), at(4), at(6)}));
    // Strictly later only.
    EXPECT_EQ(starts(TDWBackupIteration::allCompleteSinceReferenceDate(at(4), *stack.moc)), (QList<QDateTime>{at(6)}));
    // Unfinished ones count as history; outdated ones do not.
    QList<QDateTime> candidates = starts(TDWBackupIteration::backupIterationsNotOutdatedBefore(at(4), *stack.moc));
    // Sorted because the test checks which iterations come back, not their order.
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, (QList<QDateTime>{at(1), at(3)}));
}

TEST_F(TDWBackupIterationTest, LatestIsTheOneTheDefaultNamesAcrossARestart)
{
    auto named = iteration(1, 2);
    iteration(5, 0);
    // The default stores the named iteration's object URI as a string. After the reopen it still
    // selects the iteration starting at hour 1, although the one starting at hour 5 is newer.
    stack.engine->defaults().setString(named->objectID().uriRepresentation().toString(), TDWSettingsKeys::LatestBackupIterationUrl);
    stack.reopen();
    EXPECT_EQ(TDWBackupIteration::latestBackupIteration(stack.engine->defaults(), *stack.moc, nullptr)->iterationStartTime(), at(1));

    // A default naming a deleted iteration, or nothing this coordinator knows, falls back to the newest start.
    stack.moc->deleteObject(TDWBackupIteration::latestBackupIteration(stack.engine->defaults(), *stack.moc, nullptr));
    // With the named iteration deleted, the lookup falls back to the newest start time, which here
    // is the unfinished iteration from hour 5.
    ASSERT_TRUE(stack.moc->save(nullptr));
    EXPECT_EQ(TDWBackupIteration::latestBackupIteration(stack.engine->defaults(), *stack.moc, nullptr)->iterationStartTime(), at(5));
    // A URI that names no known store also falls back to the newest start.
    stack.engine->defaults().setString(QStringLiteral("x-tidewell://nowhere/BackupIteration/p1"), TDWSettingsKeys::LatestBackupIterationUrl);
    EXPECT_EQ(TDWBackupIteration::latestBackupIteration(stack.engine->defaults(), *stack.moc, nullptr)->iterationStartTime(), at(5));
}

// The table is dropped straight in the master store's file, and the helper is expected to return
// an empty string on success. The existence check then answers false and logs the cause, and the
// latest lookup returns nothing and fills in the error it was given.
TEST_F(TDWBackupIterationTest, AFailedCountIsNoSnapshot)
{
    iteration(1, 2);
    const QString master = stack.engine->masterStore().masterStore()->path();
    ASSERT_EQ(dotest::sqlite(master, QStringLiteral("DROP TABLE BackupIteration")), QString());
    tdwtest::LogCapture log;
    EXPECT_FALSE(TDWBackupIteration::hasAtLeastOneShapshot(*stack.moc));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to determine if there is at least one snapshot: ")));
    TDWError error;
    EXPECT_FALSE(TDWBackupIteration::latestBackupIteration(stack.engine->defaults(), *stack.moc, &error));
    EXPECT_FALSE(error.isNull());
}

} // namespace

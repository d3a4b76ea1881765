/*
 * Runs a completeness check for one account and service and asserts on its answer. Fresh counters
 * decide the answer alone, while stale counters or a snapshot date make the operation count the
 * revisions seeded in the store. An unknown account yields false with an error logged.
 */
#include "BookkeepingFixture.h"

#include "TestSupport.h"
#include "agent/TDWCompletenessCheckOperation.h"

namespace {

using namespace bktest;

class TDWCompletenessCheckOperationTest : public BookkeepingTest
{
protected:
    // Each call builds, runs and queries a new operation, so it sees the counters and rows as they
    // stand at that moment; the default date is what the tests pass when they want no snapshot.
    bool check(const QDateTime &snapshotDate = {}, const QString &username = Alice)
    {
        TDWCompletenessCheckOperation operation(*stack.engine, username, Docs, snapshotDate);
        operation.main();
        return operation.complete();
    }
};

// Fresh counters are trusted: the store (all backed up) is not looked at.
TEST_F(TDWCompletenessCheckOperationTest, FreshCountersAnswerWithoutCounting)
{
    seed({{.status = TDWDocRev::BackedUp}});
    // Fresh counters with a nonzero fourth argument give incomplete even though the only seeded
    // revision is backed up, so the store was not consulted.
    setCounts(Docs, true, 0, 3, 0);
    EXPECT_FALSE(check());
    // A nonzero sixth argument alone does not stop completeness.
    setCounts(Docs, true, 0, 0, 0, 12);
    EXPECT_TRUE(check());
}

TEST_F(TDWCompletenessCheckOperationTest, StaleCountersOrASnapshotDateCountTheStore)
{
    seed({{.status = TDWDocRev::BackedUp},
          {.status = TDWDocRev::DownloadPending, .latest = false},
          {.status = TDWDocRev::FileMissing, .deleted = true},
          {.status = TDWDocRev::ExcludedByRule},
          {.status = TDWDocRev::NothingToDownload}});
    setCounts(Docs, false, 5, 5, 5);
    EXPECT_TRUE(check());

    // A pending revision of an item left out of the status still counts here.
    seed({{.includeInStatus = false}});
    setCounts(Docs, true, 0, 0, 0);
    EXPECT_TRUE(check());
    // The same fresh counters with a snapshot date make the store be counted, and the pending
    // revision left out of the status turns the answer to incomplete.
    EXPECT_FALSE(check(dotest::at(1)));
    setCounts(Docs, false, 0, 0, 0);
    EXPECT_FALSE(check());
}

TEST_F(TDWCompletenessCheckOperationTest, AnUnknownAccountIsNotComplete)
{
    tdwtest::LogCapture log;
    EXPECT_FALSE(check({}, QStringLiteral("nobody@example.com")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to find account in TDWCompletenessCheckOperation.")));
}

} // namespace

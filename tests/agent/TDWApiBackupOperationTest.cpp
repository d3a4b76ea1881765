#include "ApiBackupFixture.h"

#include "common/BKSNotUtils.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <gtest/gtest.h>

#include <optional>

namespace apitest {
namespace {

const QString Docs = QStringLiteral("docs");
const QString Contacts = QStringLiteral("contacts");
const QString Reader = QStringLiteral("reader");

class TDWApiBackupOperationTest : public ApiBackupTest
{
protected:
    // Marks the service's download counters stale with wrong values, so that
    // a recount shows.
    void spoilCounts(const QString &service)
    {
        const std::unique_ptr<TDWManagedObjectContext> moc = stack.engine->masterStore().newMoc();
        TDWError error;
        const TDWAccountServiceSetting::Ptr setting = TDWAccount::byUsername(Alice, *moc, &error)->settingForService(service);
        setting->setDownloadCountsUpToDate(false);
        // No test seeds 99 revisions, so a later numDownloadsPending equal to the seeded count
        // shows a recount happened.
        setting->setNumDownloadsPending(99);
        ASSERT_TRUE(moc->save(&error)) << error.description().toStdString();
    }
    TDWAccountServiceSetting::Ptr setting(const QString &service)
    {
        // The context is kept in a member so it outlives this call along with the returned
        // setting; each call replaces it.
        m_moc = stack.engine->masterStore().newMoc();
        TDWError error;
        return TDWAccount::byUsername(Alice, *m_moc, &error)->settingForService(service);
    }
    void expectRecounted(const QString &service, qint64 pending)
    {
        const TDWAccountServiceSetting::Ptr counted = setting(service);
        EXPECT_TRUE(counted->downloadCountsUpToDate());
        EXPECT_EQ(counted->numDownloadsPending(), pending);
    }

private:
    std::unique_ptr<TDWManagedObjectContext> m_moc;
};

TEST_F(TDWApiBackupOperationTest, DriveListsThenDownloadsMissingThenFailedThenNewRevisionsOneAtATimeAndRecounts)
{
    // One Drive download at a time, so the start order is exactly the order the operation queues
    // them.
    stack.engine->defaults().setInteger(1, QStringLiteral("googleDriveSimultaneous"));
    const TDWManagedObjectID newOlder = seed(Docs, TDWDocRev::DownloadPending, 5);
    const TDWManagedObjectID failed = seed(Docs, TDWDocRev::DownloadFailed, 3);
    const TDWManagedObjectID missingOlder = seed(Docs, TDWDocRev::FileMissing, 2);
    const TDWManagedObjectID newNewer = seed(Docs, TDWDocRev::DownloadPending, 8);
    // Expected order below: both missing revisions newest first (hours 9, 2), then the failed one,
    // then the pending ones newest first (hours 8, 5).
    const TDWManagedObjectID missingNewer = seed(Docs, TDWDocRev::FileMissing, 9);
    // Nothing to fetch: backed up, an older revision, a deleted item, another account.
    seed(Docs, TDWDocRev::BackedUp, 12);
    seed(Docs, TDWDocRev::DownloadPending, 13, false);
    seed(Docs, TDWDocRev::DownloadPending, 14, true, true);
    seed(Docs, TDWDocRev::DownloadPending, 15, true, false, Bob);
    spoilCounts(Docs);

    // The first download waits until the monitor has been told what was queued.
    std::optional<TDWActivityMonitorBackupStatus> queued;
    // Runs on the download's thread under the Script's mutex; it latches the first monitor record
    // seen in Downloading, so its counts can be checked after the run.
    Script::shared().downloadsMayEnd = [&](int, int) {
        if (!queued) {
            const auto record = monitor.indexRetrievalStatusForUsername(Alice, Docs);
            if (record && record->status == TDWActivityMonitor::Downloading)
                queued = record;
        }
        return queued.has_value();
    };
    auto operation = std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs);
    // A run that does not finish ends the test before the Script's records are read.
    ASSERT_TRUE(runToEnd(operation));

    const QList<Script::ListRun> lists = Script::shared().listRuns();
    // One list run per operation, for Alice's Docs in the SetUp iteration.
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists.first().username, Alice);
    EXPECT_EQ(lists.first().service, Docs);
    EXPECT_EQ(lists.first().backupIterationId, iterationId);
    EXPECT_NE(lists.first().downloadQueue, nullptr);
    EXPECT_FALSE(lists.first().cancelled);

    EXPECT_EQ(Script::shared().downloaded(), (QList<TDWManagedObjectID>{missingNewer, missingOlder, failed, newNewer, newOlder}));
    EXPECT_EQ(Script::shared().mostAtOnce(), 1);
    ASSERT_TRUE(queued);
    // Five queued, and no more batches to come.
    EXPECT_EQ(queued->numQueuedItems, 5);
    EXPECT_FALSE(queued->moreBatches);
    // Queueing, queued, done; the record is gone.
    EXPECT_EQ(statusChangesPosted(Alice, Docs), 3);
    // The record for Alice's Docs is dropped once the run is done.
    EXPECT_FALSE(monitor.indexRetrievalStatusForUsername(Alice, Docs));
    expectRecounted(Docs, 2);
    EXPECT_FALSE(operation->isCancelled());
}

TEST_F(TDWApiBackupOperationTest, ServicesOtherThanDriveKeepFourDownloadsAtOnce)
{
    // The Drive limit of 1 is set to show it does not apply to contacts.
    stack.engine->defaults().setInteger(1, QStringLiteral("googleDriveSimultaneous"));
    for (int hour = 1; hour <= 8; ++hour)
        seed(Contacts, TDWDocRev::DownloadPending, hour);
    // The first four wait until four run together, which a narrower queue
    // never reaches and a wider one passes; the rest end at once.
    Script::shared().downloadsMayEnd = [](int running, int started) { return running >= 4 || started > 4; };
    // If the queue let only three run, the first three would wait out the 20-second Patience and
    // mostAtOnce would be 3.
    ASSERT_TRUE(runToEnd(std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Contacts)));
    EXPECT_EQ(Script::shared().downloaded().size(), 8);
    // Exactly 4: four ran together, and none beyond four ran at once.
    EXPECT_EQ(Script::shared().mostAtOnce(), 4);
}

// How the downloads meet failures: an item's failure (or a cancel) leaves the
// others to run; a refused sign-in or a lost connection, in a download or in
// the list before them, stops every download not yet begun, told in one line.
// What was not downloaded waits for the next run.
TEST_F(TDWApiBackupOperationTest, AnItemsFailureIsSkippedAndTheSignInOrConnectionStopsTheDownloads)
{
    // Every failure carries the same description, which the stop line must end with.
    const auto failure = [](TDWError::Scope scope) {
        return TDWError::withDescription(QStringLiteral("TestDomain"), 1, QStringLiteral("the server said no")).withScope(scope);
    };
    // downloaded counts the starts; stopped means one stop line in the log.
    const struct {
        const char *name;
        TDWError listFailure;
        std::optional<TDWError::Scope> secondDownloadFails;
        int downloaded;
        bool stopped;
    } cases[] = {
        {"no failure", {}, std::nullopt, 5, false},
        {"an item's failure", {}, TDWError::Scope::Item, 5, false},
        {"a request's failure", {}, TDWError::Scope::Request, 5, false},
        {"a cancelled download", {}, TDWError::Scope::Cancelled, 5, false},
        {"the sign-in refused", {}, TDWError::Scope::SignIn, 2, true},
        {"the connection lost", {}, TDWError::Scope::Connection, 2, true},
        {"the list's sign-in refused", failure(TDWError::Scope::SignIn), std::nullopt, 0, true},
        {"the list's item failure", failure(TDWError::Scope::Item), std::nullopt, 5, false},
    };
    stack.engine->defaults().setInteger(1, QStringLiteral("googleDriveSimultaneous"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting per case clears the previous case's downloadFailure, since cases without a
        // failing download never set it.
        Script::shared().reset();
        QList<TDWManagedObjectID> ids;
        for (int hour = 1; hour <= 5; ++hour)
            ids << seed(Docs, TDWDocRev::DownloadPending, hour);
        Script::shared().listFailure = c.listFailure;
        if (c.secondDownloadFails) {
            const TDWError second = failure(*c.secondDownloadFails);
            // Only the second download to start fails; with Scope::SignIn that gives 2 counted
            // starts, the other three never begun, and one stop line logged.
            Script::shared().downloadFailure = [second](int started) { return started == 2 ? second : TDWError(); };
        }
        // Only lines logged by this case are searched.
        const qsizetype linesBefore = log.size();
        ASSERT_TRUE(runToEnd(std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs)));
        EXPECT_EQ(Script::shared().downloaded().size(), c.downloaded);
        const QStringList stops = log.mid(linesBefore).filter(QStringLiteral("ERROR: Stopped downloading docs items of %1: ").arg(Alice));
        EXPECT_EQ(stops.size(), c.stopped ? 1 : 0) << log.mid(linesBefore).join(u'\n').toStdString();
        if (c.stopped) {
            // Only the first stop line is read, and it must end with the failure's description.
            EXPECT_TRUE(stops.first().endsWith(QStringLiteral("the server said no"))) << stops.first().toStdString();
        }
        // Out of the way of the next case.
        for (const TDWManagedObjectID &id : ids) {
            const std::unique_ptr<TDWManagedObjectContext> moc = stack.engine->masterStore().newMoc();
            const auto rev = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(id, nullptr));
            // BackedUp is not fetched, as the first test's backed-up seed shows, so each case
            // downloads only its own five.
            rev->setExportStatus(TDWDocRev::BackedUp);
            ASSERT_TRUE(moc->save(nullptr));
        }
    }
}

TEST_F(TDWApiBackupOperationTest, ReaderRetrievesItsListOnlyAndStillRecounts)
{
    seed(Reader, TDWDocRev::DownloadPending, 3);
    spoilCounts(Reader);
    ASSERT_TRUE(runToEnd(std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Reader)));
    EXPECT_EQ(Script::shared().listRuns().size(), 1);
    EXPECT_TRUE(Script::shared().downloaded().isEmpty());
    // Done once before the closing steps and once at their end.
    EXPECT_EQ(statusChangesPosted(Alice, Reader), 2);
    // The pending Reader revision is still counted, replacing the spoiled 99.
    expectRecounted(Reader, 1);
}

TEST_F(TDWApiBackupOperationTest, WithExportsTurnedOffNothingIsDownloadedButTheClosingStepsRun)
{
    // DontDoExports turns off the downloads but not the list or the recount; TearDown removes it.
    stack.engine->defaults().setBool(true, QStringLiteral("DontDoExports"));
    seed(Docs, TDWDocRev::DownloadPending, 3);
    seed(Docs, TDWDocRev::DownloadPending, 4);
    spoilCounts(Docs);
    ASSERT_TRUE(runToEnd(std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs)));
    EXPECT_EQ(Script::shared().listRuns().size(), 1);
    // The list still runs once with exports off.
    EXPECT_TRUE(Script::shared().downloaded().isEmpty());
    // Only the closing "done".
    EXPECT_EQ(statusChangesPosted(Alice, Docs), 1);
    expectRecounted(Docs, 2);
}

TEST_F(TDWApiBackupOperationTest, TheClosingStepsApplyTheExclusionRulesBeforeTheyCount)
{
    stack.engine->defaults().setBool(true, QStringLiteral("DontDoExports"));
    // Every seed title starts with Item, so the rule excludes the seeded revision before the
    // recount, leaving 0 pending.
    stack.engine->defaults().setString(QStringLiteral("title BEGINSWITH \"Item\""), QStringLiteral("dontbackuppredicate"));
    const TDWManagedObjectID excluded = seed(Docs, TDWDocRev::DownloadPending, 3);
    spoilCounts(Docs);
    ASSERT_TRUE(runToEnd(std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs)));
    EXPECT_EQ(statusOf(excluded), TDWDocRev::ExcludedByRule);
    expectRecounted(Docs, 0);
}

TEST_F(TDWApiBackupOperationTest, WithNothingToDownloadTheMonitorGoesFromQueueingToDone)
{
    seed(Docs, TDWDocRev::BackedUp, 3);
    ASSERT_TRUE(runToEnd(std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs)));
    EXPECT_TRUE(Script::shared().downloaded().isEmpty());
    // Queueing and done only, one fewer than the first test's three.
    EXPECT_EQ(statusChangesPosted(Alice, Docs), 2);
    EXPECT_FALSE(monitor.indexRetrievalStatusForUsername(Alice, Docs));
}

TEST_F(TDWApiBackupOperationTest, DisablingTheServiceOrDeletingTheAccountDuringTheListCancelsItAndNothingIsDownloaded)
{
    // Carried across cases: the first case's revision is never downloaded and stays pending, so
    // the second case expects 2.
    qint64 pending = 0;
    for (const TDWNotificationName name : {TDWNotifications::AccountUpdate, TDWNotifications::DeletedAccount}) {
        SCOPED_TRACE(name.toString().toStdString());
        Script::shared().reset();
        // Re-enables Docs, which the previous case's hook turned off.
        setEnabled(Alice, Docs, true);
        seed(Docs, TDWDocRev::DownloadPending, 3);
        ++pending;
        spoilCounts(Docs);
        // Posted from the list's thread, and delivered on the main thread before the list goes on.
        Script::shared().duringList = [this, name] {
            setEnabled(Alice, Docs, false);
            BKSNotUtils::postNotificationName(name, nullptr, {{TDWNotifications::AccountUsernameKey, Alice}}, true);
        };
        auto operation = std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs);
        ASSERT_TRUE(runToEnd(operation));
        EXPECT_TRUE(operation->isCancelled());
        ASSERT_EQ(Script::shared().listRuns().size(), 1);
        EXPECT_TRUE(Script::shared().listRuns().first().cancelled);
        EXPECT_TRUE(Script::shared().downloaded().isEmpty());
        expectRecounted(Docs, pending);
    }
}

TEST_F(TDWApiBackupOperationTest, DisablingTheServiceWhileTheDownloadsAreQueuedStopsTheQueueing)
{
    stack.engine->defaults().setInteger(1, QStringLiteral("googleDriveSimultaneous"));
    for (int hour = 1; hour <= 5; ++hour)
        seed(Docs, TDWDocRev::DownloadPending, hour);
    // The first download is held, so that nothing but the queueing goes on.
    Script::shared().downloadsMayEnd = [](int, int) { return Script::shared().made() >= 2; };
    // Runs on the thread that builds the downloads, at the second one's construction, disabling
    // the service and posting the update then.
    Script::shared().downloadMade = [this](int made) {
        if (made != 2)
            return;
        setEnabled(Alice, Docs, false);
        BKSNotUtils::postNotificationName(TDWNotifications::AccountUpdate, nullptr, {{TDWNotifications::AccountUsernameKey, Alice}}, true);
    };
    auto operation = std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs);
    ASSERT_TRUE(runToEnd(operation));
    EXPECT_TRUE(operation->isCancelled());
    // The one made when the cancel came is not queued; none after it is made.
    EXPECT_EQ(Script::shared().made(), 2);
    // At most the first, held download started; whether it started before the cancel is not fixed.
    EXPECT_LE(Script::shared().downloaded().size(), 1);
}

TEST_F(TDWApiBackupOperationTest, ANotificationAboutAnotherAccountChangesNothing)
{
    seed(Docs, TDWDocRev::DownloadPending, 3);
    // Bob's service is disabled and both notifications name Bob, so Alice's operation must ignore
    // them.
    Script::shared().duringList = [this] {
        setEnabled(Bob, Docs, false);
        BKSNotUtils::postNotificationName(TDWNotifications::AccountUpdate, nullptr, {{TDWNotifications::AccountUsernameKey, Bob}}, true);
        BKSNotUtils::postNotificationName(TDWNotifications::DeletedAccount, nullptr, {{TDWNotifications::AccountUsernameKey, Bob}}, true);
    };
    auto operation = std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs);
    ASSERT_TRUE(runToEnd(operation));
    EXPECT_FALSE(operation->isCancelled());
    EXPECT_FALSE(Script::shared().listRuns().first().cancelled);
    EXPECT_EQ(Script::shared().downloaded().size(), 1);
}

TEST_F(TDWApiBackupOperationTest, AnAccountUpdateThatLeavesTheServiceOnChangesNothing)
{
    seed(Docs, TDWDocRev::DownloadPending, 3);
    Script::shared().duringList = [] {
        // Alice's update with Docs still enabled: the notification alone does not cancel.
        BKSNotUtils::postNotificationName(TDWNotifications::AccountUpdate, nullptr, {{TDWNotifications::AccountUsernameKey, Alice}}, true);
    };
    auto operation = std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs);
    ASSERT_TRUE(runToEnd(operation));
    EXPECT_FALSE(operation->isCancelled());
    EXPECT_EQ(Script::shared().downloaded().size(), 1);
}

TEST_F(TDWApiBackupOperationTest, AnAccountGoneByTheQueueingQueuesNothing)
{
    seed(Docs, TDWDocRev::DownloadPending, 3);
    // Removed without a notification, so the operation is not cancelled.
    Script::shared().duringList = [this] {
        const std::unique_ptr<TDWManagedObjectContext> moc = stack.engine->masterStore().newMoc();
        TDWError error;
        // The account goes before the queueing looks it up, which logs the error checked below.
        moc->deleteObject(TDWAccount::byUsername(Alice, *moc, &error));
        ASSERT_TRUE(moc->save(&error)) << error.description().toStdString();
    };
    auto operation = std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs);
    ASSERT_TRUE(runToEnd(operation));
    // log holds every line logged since SetUp.
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to find account in TDWApiBackupOperation doExports.")));
    EXPECT_TRUE(Script::shared().downloaded().isEmpty());
    // Queueing, then the closing "done".
    EXPECT_EQ(statusChangesPosted(Alice, Docs), 2);
}

TEST_F(TDWApiBackupOperationTest, WithoutAnAccountServiceStoreNothingHappens)
{
    // carol has no account in the stack, so there is no account/service store.
    ASSERT_TRUE(runToEnd(std::make_shared<TDWApiBackupOperation>(*stack.engine, QStringLiteral("carol@example.com"), Docs)));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to find account/service store.")));
    // Stops before the list: no run recorded and no monitor post.
    EXPECT_TRUE(Script::shared().listRuns().isEmpty());
    EXPECT_EQ(statusChangesPosted(QStringLiteral("carol@example.com"), Docs), 0);
}

TEST_F(TDWApiBackupOperationTest, WithoutABackupIterationTheOperationCancelsItself)
{
    seed(Docs, TDWDocRev::DownloadPending, 3);
    spoilCounts(Docs);
    // Deletes the only iteration, the one made in SetUp.
    stack.moc->deleteObject(stack.moc->objectWithID(iterationId));
    TDWError error;
    ASSERT_TRUE(stack.moc->save(&error));
    auto operation = std::make_shared<TDWApiBackupOperation>(*stack.engine, Alice, Docs);
    ASSERT_TRUE(runToEnd(operation));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to find backup iteration in TDWApiBackupOperation.")));
    EXPECT_TRUE(operation->isCancelled());
    // Cancelled before the list, so nothing is recorded and no monitor post is made.
    EXPECT_TRUE(Script::shared().listRuns().isEmpty());
    EXPECT_EQ(statusChangesPosted(Alice, Docs), 0);
    // Still stale from spoilCounts: a run without an iteration stops before the closing recount.
    EXPECT_FALSE(setting(Docs)->downloadCountsUpToDate());
}

} // namespace
} // namespace apitest

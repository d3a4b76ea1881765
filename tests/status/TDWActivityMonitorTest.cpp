/*
 * Checks the activity monitor, which keeps one status record per account and service, a global
 * record and a set of revisions being downloaded, and posts notifications for its reports.
 * Notifications are posted to the main thread rather than delivered inside the report, so each
 * test drains them with deliverQueued and then checks name, sender, user info and thread. A
 * notification log observes the default centre; download tests save a revision so the monitor can
 * look it up by object ID. Other tests cover record order, clearing by a backup cycle, fractions,
 * comparison keys and reports from worker threads.
 */
#include "../dataobjects/DataObjectsTestSupport.h"

#include "TestSupport.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Two accounts and several services, so records and failures can be told apart by key.
const QString Alice = QStringLiteral("alice@example.com");
const QString Bob = QStringLiteral("bob@example.com");
const QString Docs = QStringLiteral("docs");
const QString Contacts = QStringLiteral("contacts");
const TDWNotificationName StatusChange = TDWNotifications::IndexRetrievalStatusChange;

// One delivered notification as the observer saw it; onMainThread is decided at delivery, not when
// it was posted.
struct Delivered
{
    TDWNotificationName name;
    QObject *object = nullptr;
    TDWNotificationInfo userInfo;
    bool onMainThread = false;
};

// Records every notification that reaches the default centre.
class NotificationLog
{
public:
    // The mutex guards the vector, since the callback may run on a thread other than the one
    // reading the log.
    NotificationLog()
        : m_token(TDWNotificationCenter::defaultCenter().addObserver({}, [this](const TDWNotification &notification) {
            std::lock_guard lock(m_mutex);
            m_delivered.push_back({notification.name(), notification.object(), notification.userInfo(),
                                   QThread::currentThread() == QCoreApplication::instance()->thread()});
        }))
    {
    }
    // The observer captures this, so it is removed before the log goes away.
    ~NotificationLog() { TDWNotificationCenter::defaultCenter().removeObserver(m_token); }

    std::vector<Delivered> delivered()
    {
        std::lock_guard lock(m_mutex);
        return m_delivered;
    }
    // Lets the main thread deliver what was queued for it, then hands it over.
    std::vector<Delivered> deliverQueued()
    {
        // Posted events are dispatched before the lock is taken, since delivery calls the
        // observer, which takes the same non-recursive mutex.
        QCoreApplication::sendPostedEvents();
        std::lock_guard lock(m_mutex);
        // exchange empties the log, so the next call returns only what arrived since.
        return std::exchange(m_delivered, {});
    }

private:
    std::mutex m_mutex;
    std::vector<Delivered> m_delivered;
    TDWNotificationCenter::Token m_token;
};

TDWNotificationInfo accountInfo(const QString &username, const QString &service)
{
    return {{TDWNotifications::AccountUsernameKey, username}, {TDWNotifications::ServiceKey, service}};
}

// Members are built in order: the stack first, since the monitor is made from its master store,
// and the log last, so its observer is removed first on teardown.
class TDWActivityMonitorTest : public ::testing::Test
{
protected:
    dotest::MetadataStack stack;
    TDWActivityMonitor monitor{stack.engine->masterStore()};
    NotificationLog log;
};

// before brings a fresh monitor into the state the case needs, and its notifications are drained;
// report is the one call checked; expected matters only when recordExpected is true.
struct ReportCase
{
    const char *label;
    std::function<void(TDWActivityMonitor &)> before;
    std::function<void(TDWActivityMonitor &)> report;
    bool recordExpected;
    TDWActivityMonitorBackupStatus expected; // the fields compared below
    TDWNotificationName notification;
};

// An expected record for Alice and Docs; fields not passed stay at zero or false.
TDWActivityMonitorBackupStatus record(qint64 status, qint64 items = 0, bool initial = false, qint64 queued = 0,
                                      qint64 processed = 0, bool moreBatches = false)
{
    TDWActivityMonitorBackupStatus value;
    value.accountUsername = Alice;
    value.service = Docs;
    value.status = status;
    value.numItemsRetrieved = items;
    value.initial = initial;
    value.numQueuedItems = queued;
    value.numQueuedItemsProcessed = processed;
    value.moreBatches = moreBatches;
    return value;
}

// Setup step for cases that start from an empty monitor.
void nothing(TDWActivityMonitor &) {}

} // namespace

TEST_F(TDWActivityMonitorTest, EachReportSetsTheRecordAndPostsItsNotificationOnTheMainThread)
{
    // Reused as setup by later cases: queueing 9 items with more batches to come, and starting a
    // list as an initial retrieval.
    const auto queued = [](TDWActivityMonitor &m) { m.queuedIndividualItemBackupsForAccountUsername(Alice, Docs, 9, true); };
    const auto started = [](TDWActivityMonitor &m) { m.startedRetrievingApiListForAccountUsername(Alice, Docs, true); };
    // Notable cases: a restart resets the item count to 0; a count with no record creates one at
    // status 0; a done call with 0 posts IndexRetrievalSucceeded and keeps a record or makes none,
    // while 1 and 2 give status 3 and a status change; done backing up removes the record yet
    // still posts.
    const ReportCase cases[] = {
        {"list started", nothing, started, true, record(1, 0, true), StatusChange},
        {"list restarted resets the count", [](TDWActivityMonitor &m) { m.updateApiListForAccountUsername(Alice, Docs, 40); },
         [](TDWActivityMonitor &m) { m.startedRetrievingApiListForAccountUsername(Alice, Docs, false); }, true, record(1, 0, false),
         StatusChange},
        {"count without a record creates one at status 0", nothing,
         [](TDWActivityMonitor &m) { m.updateApiListForAccountUsername(Alice, Docs, 25); }, true, record(0, 25), StatusChange},
        {"count keeps the status", started, [](TDWActivityMonitor &m) { m.updateApiListForAccountUsername(Alice, Docs, 7); }, true,
         record(1, 7, true), StatusChange},
        {"list done leaves the record", started,
         [](TDWActivityMonitor &m) { m.doneRetrievingListForAccountUsername(Alice, Docs, 0); }, true, record(1, 0, true),
         TDWNotifications::IndexRetrievalSucceeded},
        {"list done without a record makes none", nothing,
         [](TDWActivityMonitor &m) { m.doneRetrievingListForAccountUsername(Alice, Docs, 0); }, false, {},
         TDWNotifications::IndexRetrievalSucceeded},
        {"list cancelled fails the record", started,
         [](TDWActivityMonitor &m) { m.doneRetrievingListForAccountUsername(Alice, Docs, 1); }, true, record(3, 0, true), StatusChange},
        {"list failed without a record creates one", nothing,
         [](TDWActivityMonitor &m) { m.doneRetrievingListForAccountUsername(Alice, Docs, 2); }, true, record(3), StatusChange},
        {"validating clears initial", started,
         [](TDWActivityMonitor &m) { m.startedValidatingBackupsForAccountUsername(Alice, Docs); }, true, record(12, 0, false),
         StatusChange},
        {"queueing downloads", nothing,
         [](TDWActivityMonitor &m) { m.queueingIndividualItemBackupsForAccountUsername(Alice, Docs); }, true, record(6),
         StatusChange},
        {"downloads queued", nothing, queued, true, record(7, 0, false, 9, 0, true), StatusChange},
        {"backing up done removes the record", queued,
         [](TDWActivityMonitor &m) { m.doneBackingUpAccountUsername(Alice, Docs); }, false, {}, StatusChange},
        {"backing up done without a record", nothing,
         [](TDWActivityMonitor &m) { m.doneBackingUpAccountUsername(Alice, Docs); }, false, {}, StatusChange},
    };
    for (const ReportCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own monitor, so records from earlier cases cannot leak in.
        TDWActivityMonitor fresh(stack.engine->masterStore());
        c.before(fresh);
        // Drains what the setup posted, so only the report's own notification is counted.
        log.deliverQueued();

        c.report(fresh);
        // Even on the main thread a report only queues its notification; it arrives when posted
        // events are processed.
        EXPECT_TRUE(log.delivered().empty()) << "delivered before the main thread went back to its event loop";
        const auto delivered = log.deliverQueued();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].name, c.notification);
        // The sender is the monitor itself and the user info names only the account and service.
        EXPECT_EQ(delivered[0].object, &fresh);
        EXPECT_EQ(delivered[0].userInfo, accountInfo(Alice, Docs));
        EXPECT_TRUE(delivered[0].onMainThread);

        const auto found = fresh.indexRetrievalStatusForUsername(Alice, Docs);
        ASSERT_EQ(found.has_value(), c.recordExpected);
        // At most one record can exist, since every case touches only Alice's Docs.
        EXPECT_EQ(fresh.currentStatusValues().size(), c.recordExpected ? 1 : 0);
        if (!found)
            continue;
        EXPECT_EQ(found->accountUsername, Alice);
        EXPECT_EQ(found->service, Docs);
        EXPECT_EQ(found->status, c.expected.status);
        EXPECT_EQ(found->numItemsRetrieved, c.expected.numItemsRetrieved);
        EXPECT_EQ(found->initial, c.expected.initial);
        EXPECT_EQ(found->numQueuedItems, c.expected.numQueuedItems);
        EXPECT_EQ(found->numQueuedItemsProcessed, c.expected.numQueuedItemsProcessed);
        EXPECT_EQ(found->moreBatches, c.expected.moreBatches);
    }
}

TEST_F(TDWActivityMonitorTest, RecordsKeepTheOrderOfTheirFirstReportAndACycleClearsThem)
{
    // Bob's record is created first, so it stays first although Alice's was started in between and
    // Bob's updated later.
    monitor.startedRetrievingApiListForAccountUsername(Bob, Contacts, false);
    monitor.startedRetrievingApiListForAccountUsername(Alice, Docs, false);
    monitor.updateApiListForAccountUsername(Bob, Contacts, 3);
    auto order = [this] {
        QStringList keys;
        for (const auto &value : monitor.currentStatusValues())
            keys.append(value.accountUsername + QLatin1Char('/') + value.service);
        return keys;
    };
    EXPECT_EQ(order(), (QStringList{QStringLiteral("bob@example.com/contacts"), QStringLiteral("alice@example.com/docs")}));

    // Done backing up removes Bob's record; queueing makes a new one, which now goes after
    // Alice's.
    monitor.doneBackingUpAccountUsername(Bob, Contacts);
    monitor.queueingIndividualItemBackupsForAccountUsername(Bob, Contacts);
    EXPECT_EQ(order(), (QStringList{QStringLiteral("alice@example.com/docs"), QStringLiteral("bob@example.com/contacts")}));
    log.deliverQueued();

    // A new cycle drops every record; the two notifications then delivered are the cycle start's
    // and the cycle end's, both without user info.
    monitor.beganBackupCycle();
    EXPECT_TRUE(monitor.currentStatusValues().isEmpty());
    EXPECT_FALSE(monitor.indexRetrievalStatusForUsername(Alice, Docs));
    monitor.endedBackupCycle();
    const auto delivered = log.deliverQueued();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].name, TDWNotifications::BackupInProgress);
    EXPECT_EQ(delivered[1].name, TDWNotifications::FailedBackup);
    for (const Delivered &d : delivered) {
        EXPECT_EQ(d.object, &monitor);
        EXPECT_TRUE(d.userInfo.isEmpty());
    }
}

// A failed list outlives its record, which the end of the account and
// service's backup and a new cycle remove, until its list is tried again:
// by the next retrieval, of either kind, or its success.
TEST_F(TDWActivityMonitorTest, AFailedListOutlivesItsRecordUntilTheListIsTriedAgain)
{
    const QString Mail = QStringLiteral("mail");
    // Each case fails a list, clears its record, then tries one way of retrying that must clear
    // the kept failure too.
    const struct
    {
        const char *name;
        QString service;
        std::function<void(TDWActivityMonitor &)> tryAgain;
    } cases[] = {
        {"api list", Docs, [](TDWActivityMonitor &m) { m.startedRetrievingApiListForAccountUsername(Alice, Docs, false); }},
        {"mail list", Mail, [](TDWActivityMonitor &m) { m.startedRetrievingMailListForAccountUsername(Alice, false); }},
        {"success", Docs, [](TDWActivityMonitor &m) { m.doneRetrievingListForAccountUsername(Alice, Docs, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Also shows that the previous case left no failure behind.
        EXPECT_FALSE(monitor.failedListRetrievalForUsername(Alice, c.service));
        monitor.startedRetrievingApiListForAccountUsername(Alice, c.service, true);
        monitor.updateApiListForAccountUsername(Alice, c.service, 7);
        monitor.doneRetrievingListForAccountUsername(Alice, c.service, 2);
        // Neither the end of this backup nor a new cycle removes the failure, which is kept apart
        // from the record.
        monitor.doneBackingUpAccountUsername(Alice, c.service);
        monitor.beganBackupCycle();
        EXPECT_FALSE(monitor.indexRetrievalStatusForUsername(Alice, c.service));
        const auto failed = monitor.failedListRetrievalForUsername(Alice, c.service);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, TDWActivityMonitor::ListRetrievalFailed);
        // The failure keeps the count reached before it, 7 here.
        EXPECT_EQ(failed->numItemsRetrieved, 7);
        // Another account or service has no failure of its own.
        EXPECT_FALSE(monitor.failedListRetrievalForUsername(Bob, c.service));
        EXPECT_FALSE(monitor.failedListRetrievalForUsername(Alice, Contacts));
        c.tryAgain(monitor);
        EXPECT_FALSE(monitor.failedListRetrievalForUsername(Alice, c.service));
        // Resets for the next case: records cleared and notifications drained.
        monitor.beganBackupCycle();
        log.deliverQueued();
    }
}

TEST_F(TDWActivityMonitorTest, DoneGlobalAndDoneEachPostTheGlobalStatusChange)
{
    // Both are called through member pointers; each must leave no global record and post one
    // global status change.
    for (auto report : {&TDWActivityMonitor::doneGlobal, &TDWActivityMonitor::done}) {
        (monitor.*report)();
        EXPECT_FALSE(monitor.globalOperationStatus());
        const auto delivered = log.deliverQueued();
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].name, TDWNotifications::GlobalBackupStatusChange);
        EXPECT_TRUE(delivered[0].userInfo.isEmpty());
    }
}

TEST_F(TDWActivityMonitorTest, MailListReportsSetTheMailRecordAndItsFraction)
{
    const QString Mail = QStringLiteral("mail");
    monitor.startedRetrievingMailListForAccountUsername(Alice, true);
    auto found = monitor.indexRetrievalStatusForUsername(Alice, Mail);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, TDWActivityMonitor::RetrievingList);
    EXPECT_TRUE(found->initial);
    EXPECT_EQ(found->pctComplete, 0.0);
    // A copy taken now; the next update must not reach it, since records are handed out by value.
    const TDWActivityMonitorBackupStatus before = *found;

    monitor.updateRetrievingAllMailListForAccountUsername(Alice, 10, 110, 60);
    found = monitor.indexRetrievalStatusForUsername(Alice, Mail);
    EXPECT_EQ(found->pctComplete, 0.5);
    EXPECT_TRUE(found->initial);
    EXPECT_EQ(before.pctComplete, 0.0) << "a record handed out earlier changed with the monitor's";
    // The copy and the updated record still compare equal, as the key is only username and
    // service.
    EXPECT_EQ(before.compareKey(*found), 0);

    // A restart of the list keeps the fraction reached.
    monitor.doneRetrievingListForAccountUsername(Alice, Mail, 2);
    EXPECT_EQ(monitor.indexRetrievalStatusForUsername(Alice, Mail)->status, TDWActivityMonitor::ListRetrievalFailed);
    monitor.startedRetrievingMailListForAccountUsername(Alice, false);
    found = monitor.indexRetrievalStatusForUsername(Alice, Mail);
    EXPECT_EQ(found->status, TDWActivityMonitor::RetrievingList);
    EXPECT_FALSE(found->initial);
    EXPECT_EQ(found->pctComplete, 0.5);

    // A progress report without a start creates the record.
    monitor.updateRetrievingAllMailListForAccountUsername(Bob, 1, 2001, 1001);
    found = monitor.indexRetrievalStatusForUsername(Bob, Mail);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, TDWActivityMonitor::RetrievingList);
    EXPECT_EQ(found->pctComplete, 0.5);

    const auto delivered = log.deliverQueued();
    // Five status changes: Alice's start, update, failure and restart, then Bob's update.
    ASSERT_EQ(delivered.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(delivered[i].userInfo, accountInfo(Alice, Mail));
    EXPECT_EQ(delivered[4].userInfo, accountInfo(Bob, Mail));
    for (const Delivered &d : delivered)
        EXPECT_EQ(d.name, StatusChange);
}

TEST_F(TDWActivityMonitorTest, TheFractionIsZeroForNothingDoneAndOneForNothingToDo)
{
    struct Case
    {
        qint64 numerator, denominator;
        double expected;
    };
    // 0/0 gives 0 and a positive count over 0 gives 1; results are neither clamped nor rounded, so
    // -10/100 is -0.1 and 150/100 is 1.5.
    for (const Case c : {Case{0, 0, 0.0}, Case{0, 100, 0.0}, Case{5, 0, 1.0}, Case{50, 100, 0.5}, Case{-10, 100, -0.1},
                         Case{150, 100, 1.5}}) {
        SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator);
        EXPECT_DOUBLE_EQ(TDWActivityMonitor::getPctWithNumerator(c.numerator, c.denominator), c.expected);
    }
}

TEST_F(TDWActivityMonitorTest, RecordsCompareByUsernameThenService)
{
    TDWActivityMonitorBackupStatus aliceDocs = record(1);
    TDWActivityMonitorBackupStatus aliceContacts = record(1);
    aliceContacts.service = Contacts;
    TDWActivityMonitorBackupStatus bobContacts = aliceContacts;
    bobContacts.accountUsername = Bob;
    // docs sorts after contacts, so Alice's Docs compares greater; alice sorts before bob, and the
    // username decides first although the services differ the other way; status plays no part, so
    // 7 equals 1.
    EXPECT_GT(aliceDocs.compareKey(aliceContacts), 0);
    EXPECT_LT(aliceContacts.compareKey(aliceDocs), 0);
    EXPECT_LT(aliceDocs.compareKey(bobContacts), 0);
    EXPECT_EQ(aliceDocs.compareKey(record(7)), 0);
}

TEST_F(TDWActivityMonitorTest, TheGlobalRecordFollowsRulesAndStatusCacheWork)
{
    // A per-account record exists first, so the global one can be seen to come after it in
    // currentStatusValues.
    monitor.startedRetrievingApiListForAccountUsername(Alice, Docs, false);
    monitor.startedCheckingRules();
    auto global = monitor.globalOperationStatus();
    ASSERT_TRUE(global);
    EXPECT_EQ(global->status, TDWActivityMonitor::CheckingRules);
    EXPECT_TRUE(global->accountUsername.isNull());
    EXPECT_TRUE(global->service.isNull());
    // Starting the status cache replaces the global record's status rather than adding a second
    // record.
    monitor.startedStatusCache();
    EXPECT_EQ(monitor.globalOperationStatus()->status, TDWActivityMonitor::UpdatingStatusCache);
    const auto values = monitor.currentStatusValues();
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[1].status, TDWActivityMonitor::UpdatingStatusCache);
    // The global record is not found as if it belonged to an empty username and service.
    EXPECT_FALSE(monitor.indexRetrievalStatusForUsername(QString(), QString()));
    monitor.doneGlobal();
    EXPECT_FALSE(monitor.globalOperationStatus());
    EXPECT_EQ(monitor.currentStatusValues().size(), 1);

    const auto delivered = log.deliverQueued();
    // The first is the per-account start; the next three are the global changes for rules, status
    // cache and done.
    ASSERT_EQ(delivered.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(delivered[i].name, TDWNotifications::GlobalBackupStatusChange);
        EXPECT_TRUE(delivered[i].userInfo.isEmpty());
    }
}

TEST_F(TDWActivityMonitorTest, ReportsFromWorkerThreadsAreDeliveredOnTheMainThreadAndNoneIsLost)
{
    // Four threads of 200 updates each, every thread on its own account, so 800 notifications are
    // expected.
    constexpr int Threads = 4;
    constexpr int ReportsEach = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([this, t] {
            const QString username = QStringLiteral("user%1@example.com").arg(t);
            for (int i = 1; i <= ReportsEach; ++i)
                monitor.updateApiListForAccountUsername(username, Docs, i);
        });
    for (std::thread &worker : workers)
        worker.join();

    // The joined workers have posted everything, yet nothing is delivered until the main thread
    // processes posted events.
    EXPECT_TRUE(log.delivered().empty());
    const auto delivered = log.deliverQueued();
    EXPECT_EQ(delivered.size(), size_t(Threads * ReportsEach));
    for (const Delivered &d : delivered)
        ASSERT_TRUE(d.onMainThread);
    const auto values = monitor.currentStatusValues();
    ASSERT_EQ(values.size(), Threads);
    // Each record ends with its thread's last count, 200.
    for (const auto &value : values)
        EXPECT_EQ(value.numItemsRetrieved, ReportsEach);
}

class TDWActivityMonitorDownloadTest : public TDWActivityMonitorTest
{
protected:
    // Saves one document of Alice's Docs with one BackedUp revision, so the monitor can find the
    // revision by object ID through the master store.
    void SetUp() override
    {
        stack.addAccount(Alice, {Docs});
        auto doc = TDWDoc::newWithMoc(*stack.moc, stack.store(Alice, Docs));
        doc->setDocId(QStringLiteral("doc-1"));
        doc->setAccountUsername(Alice);
        doc->setService(Docs);
        auto revision = TDWDocRev::newWithMoc(*stack.moc, doc->persistentStore());
        revision->setDoc(doc);
        revision->setExportStatus(TDWDocRev::BackedUp);
        TDWError error;
        ASSERT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
        revisionId = revision->objectID();
    }

    // A download notification carries the account, service, document id and revision object ID.
    TDWNotificationInfo downloadInfo() const
    {
        TDWNotificationInfo info = accountInfo(Alice, Docs);
        info.insert(TDWNotifications::DocIdKey, QStringLiteral("doc-1"));
        info.insert(TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(revisionId));
        return info;
    }

    TDWManagedObjectID revisionId;
};

TEST_F(TDWActivityMonitorDownloadTest, ABeganDownloadOutlivesTheCycleAndCountsWhenItStopsForGood)
{
    // Queues two items so the processed count can be checked.
    monitor.queuedIndividualItemBackupsForAccountUsername(Alice, Docs, 2, false);
    log.deliverQueued();

    monitor.downloadBeganForDocRevObjectId(revisionId);
    EXPECT_TRUE(monitor.docRevExportRetrievalInProgress(revisionId));
    auto delivered = log.deliverQueued();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].name, TDWNotifications::RetrievalStarted);
    EXPECT_EQ(delivered[0].userInfo, downloadInfo());

    // This stop takes the revision out of the set but leaves the processed count at 0.
    monitor.downloadStoppedForDocRevObjectId(revisionId, 1, true);
    EXPECT_FALSE(monitor.docRevExportRetrievalInProgress(revisionId));
    EXPECT_EQ(monitor.indexRetrievalStatusForUsername(Alice, Docs)->numQueuedItemsProcessed, 0);
    monitor.downloadBeganForDocRevObjectId(revisionId);
    // A revision begun again stays in the set across a new cycle, while the cycle clears the
    // records, so two items are queued again.
    monitor.beganBackupCycle();
    EXPECT_TRUE(monitor.docRevExportRetrievalInProgress(revisionId));
    monitor.queuedIndividualItemBackupsForAccountUsername(Alice, Docs, 2, false);
    log.deliverQueued();

    // This stop counts one processed item and posts RetrievalAttempted, whose user info adds the
    // revision's status.
    monitor.downloadStoppedForDocRevObjectId(revisionId, 0, false);
    EXPECT_EQ(monitor.indexRetrievalStatusForUsername(Alice, Docs)->numQueuedItemsProcessed, 1);
    delivered = log.deliverQueued();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].name, TDWNotifications::RetrievalAttempted);
    TDWNotificationInfo expected = downloadInfo();
    expected.insert(TDWNotifications::DocRevStatusKey, qint64(TDWDocRev::BackedUp));
    EXPECT_EQ(delivered[0].userInfo, expected);
}

// Counts the hand-overs posted to the main thread while it lives.
class HandOverCounter : public QObject
{
public:
    // Installed on the application, the filter sees events for every object; queued calls arrive
    // as MetaCall events, only those sent to the application object are counted, and returning
    // false lets them through.
    HandOverCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~HandOverCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

// Downloads begun and stopped together, from a worker: each joins the set and
// leaves it, and their notifications reach the main thread in their order,
// told apart or in one hand-over.
TEST_F(TDWActivityMonitorDownloadTest, DownloadsBegunAndStoppedTogetherKeepTheirOrder)
{
    TDWDownloadedRevision first{revisionId, QStringLiteral("doc-1"), Alice, Docs};
    TDWDownloadedRevision second = first;
    // The second revision is the next row ID in the same store, with its own document id.
    second.docRevId = TDWManagedObjectID::permanent(revisionId.storeIdentifier(), QStringLiteral("DocRev"), revisionId.rowId() + 1);
    second.docId = QStringLiteral("doc-2");
    // The second revision stops first, so the attempted notifications must follow this order, not
    // the begin order.
    const QList<std::pair<TDWDownloadedRevision, qint64>> stopped = {{second, TDWDocRev::BackedUp}, {first, TDWDocRev::DownloadFailed}};
    // apart begins both from one worker and stops both from another, two hand-overs; together does
    // both in one call, one hand-over.
    const struct
    {
        const char *label;
        std::function<void(TDWActivityMonitor &)> tell;
        int handOvers;
    } cases[] = {
        {"apart", [&](TDWActivityMonitor &m) { m.downloadsBegan({first, second}); }, 2},
        {"together", [&](TDWActivityMonitor &m) { m.downloadsBeganAndStopped({first, second}, stopped); }, 1},
    };
    const auto info = [](const TDWDownloadedRevision &revision, std::optional<qint64> status = std::nullopt) {
        TDWNotificationInfo expected = accountInfo(Alice, Docs);
        expected.insert(TDWNotifications::DocIdKey, revision.docId);
        expected.insert(TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(revision.docRevId));
        if (status)
            expected.insert(TDWNotifications::DocRevStatusKey, *status);
        return expected;
    };
    const std::vector<std::pair<TDWNotificationName, TDWNotificationInfo>> expected = {
        {TDWNotifications::RetrievalStarted, info(first)},
        {TDWNotifications::RetrievalStarted, info(second)},
        {TDWNotifications::RetrievalAttempted, info(second, qint64(TDWDocRev::BackedUp))},
        {TDWNotifications::RetrievalAttempted, info(first, qint64(TDWDocRev::DownloadFailed))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TDWActivityMonitor fresh(stack.engine->masterStore());
        fresh.queuedIndividualItemBackupsForAccountUsername(Alice, Docs, 2, false);
        log.deliverQueued();
        HandOverCounter handOvers;

        // Each report runs on a worker thread that is joined before anything is checked.
        std::thread([&] { c.tell(fresh); }).join();
        if (c.handOvers == 2) {
            EXPECT_TRUE(fresh.docRevExportRetrievalInProgress(first.docRevId));
            EXPECT_TRUE(fresh.docRevExportRetrievalInProgress(second.docRevId));
            std::thread([&] { fresh.downloadsStopped(stopped); }).join();
        }
        EXPECT_FALSE(fresh.docRevExportRetrievalInProgress(first.docRevId));
        EXPECT_FALSE(fresh.docRevExportRetrievalInProgress(second.docRevId));
        // Both stops count, whatever status they carry.
        EXPECT_EQ(fresh.indexRetrievalStatusForUsername(Alice, Docs)->numQueuedItemsProcessed, 2);

        const auto delivered = log.deliverQueued();
        // The hand-overs are counted only after the main thread has processed them.
        EXPECT_EQ(handOvers.count, c.handOvers);
        ASSERT_EQ(delivered.size(), 4u);
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(delivered[i].name, expected[i].first) << i;
            EXPECT_EQ(delivered[i].userInfo, expected[i].second) << i;
            EXPECT_TRUE(delivered[i].onMainThread) << i;
            EXPECT_EQ(delivered[i].object, &fresh) << i;
        }
    }
}

TEST_F(TDWActivityMonitorDownloadTest, AnUnknownRevisionIsLoggedAndPostsNothing)
{
    // The ID is copied before the revision is deleted, so it names a row that no longer exists.
    TDWManagedObjectID unknown = revisionId;
    {
        auto revision = stack.moc->existingObjectWithID(revisionId, nullptr);
        stack.moc->deleteObject(revision);
        ASSERT_TRUE(stack.moc->save(nullptr));
    }
    tdwtest::LogCapture logged;
    monitor.downloadBeganForDocRevObjectId(unknown);
    monitor.downloadStoppedForDocRevObjectId(unknown, 1, false);
    // Both calls log an error, post nothing and leave the set without the ID.
    EXPECT_TRUE(logged.contains(QStringLiteral("ERROR: Unexpected number of results for fetch request in downloadBeganForDocRevObjectId: 0")));
    EXPECT_TRUE(logged.contains(
        QStringLiteral("ERROR: Called TDWActivityMonitor downloadStoppedForDocRevObjectId with Object ID that could not be found.")));
    EXPECT_FALSE(monitor.docRevExportRetrievalInProgress(unknown));
    EXPECT_TRUE(log.deliverQueued().empty());
}

TEST_F(TDWActivityMonitorDownloadTest, SeveralBeganDownloadsPostUpToTheFirstUnknownOneAndAllStayInTheSet)
{
    // Makes a second revision, saves it for a permanent ID, then deletes it.
    TDWManagedObjectID gone;
    {
        auto doc = TDWDoc::newWithMoc(*stack.moc, stack.store(Alice, Docs));
        doc->setDocId(QStringLiteral("doc-2"));
        auto revision = TDWDocRev::newWithMoc(*stack.moc, doc->persistentStore());
        revision->setDoc(doc);
        ASSERT_TRUE(stack.moc->save(nullptr));
        gone = revision->objectID();
        stack.moc->deleteObject(revision);
        ASSERT_TRUE(stack.moc->save(nullptr));
    }
    tdwtest::LogCapture logged;
    // The known revision, the deleted one, then the known one again.
    monitor.downloadBeganForDocRevObjectIds({revisionId, gone, revisionId});
    EXPECT_TRUE(monitor.docRevExportRetrievalInProgress(revisionId));
    EXPECT_TRUE(monitor.docRevExportRetrievalInProgress(gone));
    EXPECT_TRUE(logged.contains(
        QStringLiteral("ERROR: Called TDWActivityMonitor downloadBeganForDocRevObjectId with Object ID that could not be found.")));
    // Only one RetrievalStarted: posting stops at the first unknown revision, while the IDs still
    // join the set.
    const auto delivered = log.deliverQueued();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].name, TDWNotifications::RetrievalStarted);
    EXPECT_EQ(delivered[0].userInfo, downloadInfo());
}

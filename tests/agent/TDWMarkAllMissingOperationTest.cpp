/*
 * Tests the operation that turns the export status of every backed-up revision into file-missing.
 * It then posts an AllMissing notification, delivered on the main thread, and asks the backup
 * scheduler for a run. The fixture's scheduler sees the network as offline, and its backup
 * operation is an empty block that only counts how many runs were made. runOnWorker starts the
 * operation on a worker thread while the main thread keeps processing events, because both the
 * notification and the scheduler's request are carried out there.
 */
#include "agent/TDWMarkAllMissingOperation.h"

#include "BackupFolderFixture.h"
#include "SaveRecorder.h"

#include "SchedulerTestSupport.h"

#include "agent/TDWBackupScheduler.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWBlockOperation.h"
#include "platform/foundation/TDWRunLoopTimer.h"
#include "platform/notify/TDWNotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class TDWMarkAllMissingOperationTest : public BackupFolderFixture
{
protected:
    void SetUp() override
    {
        BackupFolderFixture::SetUp();
        // Offline, Back Up Now queues a run at once.
        TDWBackupSchedulerEnvironment environment;
        environment.reachability = std::make_unique<schedtest::FakeReachability>(false);
        environment.sleepNotices = std::make_unique<TDWSleepNotices>();
        environment.makeTimer = &TDWRunLoopTimer::scheduled;
        // Each run the scheduler makes adds one, so a test can see that a backup was asked for
        // without running one.
        environment.makeBackupOperation = [this] {
            ++m_backupRunsMade;
            return std::make_shared<TDWBlockOperation>([] {});
        };
        environment.globalStatus = [] { return 0; };
        // Built after the base SetUp, which provides the engine and the store coordinator it is
        // given.
        m_scheduler = std::make_unique<TDWBackupScheduler>(*m_stack.engine, m_stack.engine->serviceTable().serviceConfigs(),
                                                           m_moc->persistentStoreCoordinator(), std::move(environment));
        m_token = TDWNotificationCenter::defaultCenter().addObserver(TDWNotifications::AllMissing, [this](const TDWNotification &notification) {
            // Delivered on the main thread, where the item lists live.
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            m_posted.append(notification.object());
        });
    }

    // Runs in the reverse order of SetUp, so the scheduler is gone before the base fixture tears
    // down the store it used.
    void TearDown() override
    {
        TDWNotificationCenter::defaultCenter().removeObserver(m_token);
        m_scheduler.reset();
        BackupFolderFixture::TearDown();
    }

    // Runs the operation on a worker thread, as the restore queue does, while
    // the main thread delivers its notification.
    std::shared_ptr<TDWMarkAllMissingOperation> runOnWorker()
    {
        auto operation = std::make_shared<TDWMarkAllMissingOperation>(*m_stack.engine, *m_scheduler);
        // Atomic because the worker writes it and the main thread reads it.
        std::atomic<bool> done = false;
        std::thread worker([&] {
            operation->start();
            done = true;
        });
        // Keeps delivering queued events while the worker runs, so whatever the operation hands to
        // the main thread is carried out. The join comes only after the worker has left start(),
        // and the captured locals outlive it.
        while (!done)
            QCoreApplication::processEvents();
        worker.join();
        return operation;
    }

    std::unique_ptr<TDWBackupScheduler> m_scheduler;
    int m_backupRunsMade = 0;
    TDWNotificationCenter::Token m_token = 0;
    QList<QObject *> m_posted;
};

TEST_F(TDWMarkAllMissingOperationTest, EveryBackedUpRevisionBecomesMissingAndABackupIsAskedFor)
{
    QList<TDWDocRev::Ptr> revs;
    // Each item has an old backed-up revision and a newer one with one of the statuses from
    // NothingToDownload to ExcludedByRule.
    for (qint64 status = TDWDocRev::NothingToDownload; status <= TDWDocRev::ExcludedByRule; ++status)
        revs += addItem(QStringLiteral("doc%1").arg(status), QStringLiteral("Item%1").arg(status),
                        {{QStringLiteral("Old"), TDWDocRev::BackedUp}, {QStringLiteral("New"), status}});

    const auto operation = runOnWorker();

    for (const TDWDocRev::Ptr &rev : revs) {
        // rev still holds the status it was seeded with, while storedExportStatus reads what the
        // operation saved. Only revisions that were BackedUp become FileMissing, and the others
        // stay as they were.
        const qint64 expected = rev->exportStatus() == TDWDocRev::BackedUp ? TDWDocRev::FileMissing : rev->exportStatus();
        EXPECT_EQ(storedExportStatus(rev->objectID()), expected) << rev->title().toStdString() << " " << rev->exportStatus();
    }
    // Posted from the worker without waiting, carried out on the main thread.
    ASSERT_TRUE(schedtest::waitFor([this] { return m_backupRunsMade == 1; }));
    // Exactly one post, and it names this operation.
    EXPECT_EQ(m_posted, QList<QObject *>{operation.get()});
}

TEST_F(TDWMarkAllMissingOperationTest, WithNothingBackedUpTheListsAreStillToldAndABackupAskedFor)
{
    // A single pending revision gives the operation nothing to change.
    addItem(QStringLiteral("doc1"), QStringLiteral("Plan"), {{QStringLiteral("Plan"), TDWDocRev::DownloadPending, false}});

    const auto operation = runOnWorker();

    // Posted from the worker without waiting, carried out on the main thread.
    ASSERT_TRUE(schedtest::waitFor([this] { return m_backupRunsMade == 1; }));
    EXPECT_EQ(m_posted, QList<QObject *>{operation.get()});
}

TEST_F(TDWMarkAllMissingOperationTest, RevisionsAreChangedInBatchesOfAThousand)
{
    // 2500 backed-up revisions of one item.
    QList<Revision> many(2500, Revision{QStringLiteral("Done.txt"), TDWDocRev::BackedUp, false});
    addItem(QStringLiteral("doc1"), QStringLiteral("Many"), many);
    SaveRecorder saves(m_moc->persistentStoreCoordinator());

    runOnWorker();

    // 2500 is saved as 1000, 1000 and then 500, so each save holds at most a thousand changed
    // revisions and the rest goes in a last, smaller save.
    EXPECT_EQ(saves.updatedCounts(), (QList<qsizetype>{1000, 1000, 500}));
}

} // namespace

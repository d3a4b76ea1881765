// The mail list step of a backup run against the fake Gmail server: the
// stages in order, what the store holds after them, and what the activity
// monitor hears.
#include "mail/TDWMailListRetrievalOperation.h"

#include "MailSyncFixture.h"

#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupSettingHistory.h"
#include "mail/TDWDeletedMessages.h"
#include "mail/TDWMailFolderListUpdateOperation.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace std::chrono_literals;

namespace {

// Service key under which the monitor record, the account's settings and the backed-up files of
// every test here are looked up.
const QString Mail = QStringLiteral("mail");
// Only these four notifications are kept by the fixture's observer; any other name posted during a
// test is dropped.
const TDWNotificationName StatusChange = TDWNotifications::IndexRetrievalStatusChange;
const TDWNotificationName Succeeded = TDWNotifications::IndexRetrievalSucceeded;
const TDWNotificationName FolderListChanged = TDWNotifications::MailFolderListChanged;
const TDWNotificationName RetrievalAttempted = TDWNotifications::RetrievalAttempted;

// Records, in posting order and with their user info, the monitor-related notifications a step
// posts, so that a test can compare the sequence and then ask the activity monitor for the state
// it ended in.
class MailListRetrievalTest : public MailSyncFixture
{
protected:
    void SetUp() override
    {
        MailSyncFixture::SetUp();
        m_engine->setActivityMonitor(&m_monitor);
        // The observer is added with no name and does its own filtering by name; each kept entry
        // pairs the name with a copy of the user info.
        m_observer = TDWNotificationCenter::defaultCenter().addObserver({}, [this](const TDWNotification &notification) {
            if (QList<TDWNotificationName>{StatusChange, Succeeded, FolderListChanged, RetrievalAttempted}.contains(notification.name()))
                m_notifications.append({notification.name(), notification.userInfo()});
        });
    }

    void TearDown() override
    {
        // Removed first, so that the lambda, which captures this fixture, is not called while the
        // monitor and the fixture are being torn down.
        TDWNotificationCenter::defaultCenter().removeObserver(m_observer);
        m_engine->setActivityMonitor(nullptr);
        MailSyncFixture::TearDown();
    }

    // Runs the list step for Alice on the given iteration and expects exactly one completion; the
    // operation is returned even when that check fails, so callers can inspect it.
    std::shared_ptr<TDWMailListRetrievalOperation> retrieve(const TDWManagedObjectID &iteration)
    {
        auto operation = std::make_shared<TDWMailListRetrievalOperation>(*m_engine, Alice, iteration);
        EXPECT_EQ(runCountingCompletions(operation), 1);
        return operation;
    }

    // True only when the monitor still shows RetrievingList and the newest recorded notification
    // is Succeeded; m_notifications keeps earlier runs' entries, so only its last entry speaks for
    // this run.
    bool retrieveOk(int days)
    {
        retrieve(newIteration(days));
        const auto record = m_monitor.indexRetrievalStatusForUsername(Alice, Mail);
        return record && record->status == TDWActivityMonitor::RetrievingList && !m_notifications.isEmpty()
            && m_notifications.last().first == Succeeded;
    }

    QList<TDWNotificationName> notificationNames() const
    {
        QList<TDWNotificationName> names;
        for (const auto &[name, userInfo] : m_notifications)
            names.append(name);
        return names;
    }

    // Null when no list run has been recorded for the account's mail; the account itself is
    // dereferenced unchecked and must exist.
    TDWBackupIteration::Ptr lastListIteration()
    {
        const auto moc = m_engine->masterStore().newMoc();
        return TDWAccount::byUsername(Alice, *moc, nullptr)->lastListIterationForService(Mail);
    }

    TDWActivityMonitor m_monitor{m_engine->masterStore()};
    TDWNotificationCenter::Token m_observer;
    QList<std::pair<TDWNotificationName, TDWNotificationInfo>> m_notifications;
};

TEST_F(MailListRetrievalTest, AFirstListingRunsEveryStageAndTellsTheMonitorInOrder)
{
    ASSERT_TRUE(startServer({{"generate", 1500}}));
    const TDWManagedObjectID iteration = newIteration(0);
    // A completed listing leaves the step not cancelled.
    EXPECT_FALSE(retrieve(iteration)->isCancelled());

    // Started; folders; batch 1 light, found unknown to the store and so
    // fetched again in full; batch 1001; done.
    EXPECT_EQ(notificationNames(), (QList<TDWNotificationName>{StatusChange, FolderListChanged, StatusChange, StatusChange, StatusChange, Succeeded}));
    // Every kept notification must carry Alice's username; only the first is also checked for the
    // service.
    for (const auto &[name, userInfo] : m_notifications)
        EXPECT_EQ(userInfo.value(TDWNotifications::AccountUsernameKey).toString(), Alice) << name.toString().toStdString();
    EXPECT_EQ(m_notifications.first().second.value(TDWNotifications::ServiceKey).toString(), Mail);
    const auto record = m_monitor.indexRetrievalStatusForUsername(Alice, Mail);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, TDWActivityMonitor::RetrievingList);
    EXPECT_TRUE(record->initial);
    // Expected exactly 1000/1499, about 0.667, rather than 1.0; EXPECT_DOUBLE_EQ allows only a few
    // units in the last place, so the same division must produce the value.
    EXPECT_DOUBLE_EQ(record->pctComplete, 1000.0 / 1499.0);

    // Folders, All Mail and the run's record, as the sqlite3 shell reads them.
    EXPECT_EQ(sqlite3(QStringLiteral("SELECT count(*) FROM \"Doc\" WHERE \"deleted\" = 0")), QStringLiteral("1500"));
    EXPECT_EQ(sqlite3(QStringLiteral("SELECT \"backup\" FROM \"MailFolder\" WHERE \"current\" = 1 AND \"messageTag\" = 'Work'")),
              QStringLiteral("1"));
    // Exactly one current history row each: Work enabled for backup, and the unlabeled-mail
    // setting.
    EXPECT_EQ(count(QStringLiteral("BackupSettingHistory"), QStringLiteral("settingName = 'backupmailfolder:Work' and current = 1 and backupEnabled = 1")), 1);
    EXPECT_EQ(count(QStringLiteral("BackupSettingHistory"), QStringLiteral("settingName = 'backupunlabeled' and current = 1")), 1);
    const TDWBackupIteration::Ptr recorded = lastListIteration();
    ASSERT_TRUE(recorded);
    // The recorded last listing is the very iteration this run was given.
    EXPECT_EQ(recorded->objectID(), iteration);
    {
        const auto moc = m_engine->masterStore().newMoc();
        EXPECT_EQ(TDWAccount::byUsername(Alice, *moc, nullptr)->lastStatus(), 1);
    }

    // The next run is an update; a setting that did not change keeps its record,
    // one that did is closed and a new one opened.
    m_notifications.clear();
    // Baseline row count: unchanged after the day-1 run, one more after the day-2 run.
    const qint64 settings = count(QStringLiteral("BackupSettingHistory"), QStringLiteral("TRUEPREDICATE"));
    ASSERT_TRUE(retrieveOk(1));
    EXPECT_FALSE(m_monitor.indexRetrievalStatusForUsername(Alice, Mail)->initial);
    EXPECT_EQ(count(QStringLiteral("BackupSettingHistory"), QStringLiteral("TRUEPREDICATE")), settings);
    {
        const auto moc = m_engine->masterStore().newMoc();
        // Turns off backup of Work in a separate context and saves it, so the day-2 listing finds
        // a setting that differs from its current history row.
        const TDWMailFolder::Ptr work = TDWMailFolder::currentByStore(m_mailStore, QStringLiteral("Work"), *moc, nullptr);
        ASSERT_TRUE(work);
        work->setBackup(false);
        ASSERT_TRUE(moc->save(nullptr));
    }
    ASSERT_TRUE(retrieveOk(2));
    // One row more, not two: the old Work row is closed in place (current 0, obsoleted on day 2)
    // and one new row is opened, first seen on day 2.
    EXPECT_EQ(count(QStringLiteral("BackupSettingHistory"), QStringLiteral("TRUEPREDICATE")), settings + 1);
    EXPECT_EQ(count(QStringLiteral("BackupSettingHistory"),
                    QStringLiteral("settingName = 'backupmailfolder:Work' and current = 0 and obsoletedDate = %@"), {m_start.addDays(2)}),
              1);
    EXPECT_EQ(count(QStringLiteral("BackupSettingHistory"),
                    QStringLiteral("settingName = 'backupmailfolder:Work' and current = 1 and backupEnabled = 0 and firstSeenDate = %@"),
                    {m_start.addDays(2)}),
              1);
}

// A localized account: the folder list update finds All Mail and the system
// folders by their special-use attributes, and All Mail follows.
TEST_F(MailListRetrievalTest, ALocalizedAccountIsListedThroughItsOwnFolderNames)
{
    // The fake server names its folders for pt-BR, so only the special-use attributes identify
    // them.
    ASSERT_TRUE(startServer({{"generate", 40}, {"language", "pt-BR"}}));
    ASSERT_TRUE(retrieveOk(0));
    // The current folder of type 5 must sit at its localized path.
    EXPECT_EQ(sqlite3(QStringLiteral("SELECT \"encodedFolderPath\" FROM \"MailFolder\" WHERE \"current\" = 1 AND \"folderType\" = 5")),
              QStringLiteral("[Gmail]/Todos os e-mails"));
    // The Sent folder is still tagged \Sent although its name is localized.
    EXPECT_EQ(count(QStringLiteral("MailFolder"), QStringLiteral("current = 1 and folderType = 3 and messageTag = %@"), {QStringLiteral("\\Sent")}), 1);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 40);
    // Inbox label links exist, so the messages' labels were mapped through the localized folders.
    EXPECT_GT(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and mailFolder.messageTag = %@"), {QStringLiteral("\\Inbox")}), 0);
}

// A failed folder list stops the run before All Mail: nothing is listed, the
// run is not recorded as the account's last listing, and the monitor shows the failure.
TEST_F(MailListRetrievalTest, AFailedFolderListStopsTheRunBeforeAllMail)
{
    ASSERT_TRUE(startServer({{"generate", 20}}));
    // LIST answers NO up to 100 times, enough for every attempt in the run to fail.
    m_server.control({{"op", "fault"}, {"type", "no"}, {"command", "LIST"}, {"times", 100}});
    retrieve(newIteration(0));

    // Not a single Doc is made, deleted or not.
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("TRUEPREDICATE")), 0);
    EXPECT_FALSE(lastListIteration());
    EXPECT_EQ(m_monitor.indexRetrievalStatusForUsername(Alice, Mail)->status, TDWActivityMonitor::ListRetrievalFailed);
    // Only two status changes, the start and the failure: no folder-list change and no Succeeded.
    EXPECT_EQ(notificationNames(), (QList<TDWNotificationName>{StatusChange, StatusChange}));
    bool logged = false;
    // Any logged line with this prefix counts; once found, logged stays true.
    for (const QString &line : loggedLines())
        logged = logged || line.startsWith(QLatin1String("ERROR: Unable to retrieve foldersWithFlags in TDWMailFolderListUpdateOperation: "));
    EXPECT_TRUE(logged);
}

// A folder list that never comes: the watchdog cancels the update, which
// finishes once, as failed, and changes nothing.
TEST_F(MailListRetrievalTest, AStalledFolderListIsCancelledByTheWatchdogAndFinishesOnce)
{
    ASSERT_TRUE(startServer({{"generate", 5}}));
    // The session's own time-out must not end the request before the watchdog sees it.
    session()->setTimeout(3600);
    // With no seconds given, the server holds the LIST request without answering it.
    m_server.control({{"op", "fault"}, {"type", "stall"}, {"command", "LIST"}});
    const TDWManagedObjectID iteration = newIteration(0);
    // Durations measured through TDWClock are scaled by 0.01 so that the watchdog's wait ends
    // within the test.
    TDWClock::setDurationScale(0.01);
    // The folder list update runs alone here, not inside the list step, so none of the step's
    // notifications are expected.
    auto operation = std::make_shared<TDWMailFolderListUpdateOperation>(*m_engine, Alice, iteration);
    // One completion, although the stalled request and the watchdog's cancel could each end the
    // operation.
    EXPECT_EQ(runCountingCompletions(operation), 1);
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_FALSE(operation->success());
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("ERROR: Timeout when retrieving the list of folders.")));
    EXPECT_EQ(count(QStringLiteral("MailFolder"), QStringLiteral("TRUEPREDICATE")), 0);
    EXPECT_TRUE(notificationNames().isEmpty());
}

// Cancelling the step (the account's mail was switched off) ends the stage
// waiting on the server at once; no later stage runs.
TEST_F(MailListRetrievalTest, CancellingEndsTheStageInFlightAndStopsTheRun)
{
    ASSERT_TRUE(startServer({{"generate", 5}}));
    m_server.control({{"op", "fault"}, {"type", "stall"}, {"command", "LIST"}});
    auto operation = std::make_shared<TDWMailListRetrievalOperation>(*m_engine, Alice, newIteration(0));
    TDWOperationQueue queue;
    queue.addOperation(operation);
    // The folder list is asked for, and held by the server.
    ASSERT_TRUE(tdwtest::waitUntil([&] { return m_server.control({{"op", "stalled"}}).toObject().value(QStringLiteral("stalled")).toInt() > 0; }));
    // The monitor already has a record for the account before the cancel.
    ASSERT_TRUE(m_monitor.indexRetrievalStatusForUsername(Alice, Mail).has_value());
    operation->cancel();
    // The stall never ends by itself, so the queue empties within 60 s only if the cancel ends the
    // stage in flight.
    EXPECT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; }, 60s));
    // Delivers events still queued after the operation ends, so that the monitor's record is up to
    // date before it is read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_monitor.indexRetrievalStatusForUsername(Alice, Mail)->status, TDWActivityMonitor::ListRetrievalFailed);
    EXPECT_FALSE(lastListIteration());
    EXPECT_EQ(count(QStringLiteral("MailFolder"), QStringLiteral("TRUEPREDICATE")), 0);
    EXPECT_FALSE(notificationNames().contains(Succeeded));
}

// Folders gone from the server for longer than the keeping time leave the
// store with their label links, and old iterations are outdated; with the
// keeping time off everything stays.
TEST_F(MailListRetrievalTest, ExpiredFoldersLinksAndIterationsGoAfterTheKeepingTime)
{
    ASSERT_TRUE(startServer({{"generate", 30}}));
    // Minus one turns the keeping time off, as the expiry test below shows.
    m_engine->defaults().setInteger(-1, DeleteReferenceDeltaSeconds);
    ASSERT_TRUE(retrieveOk(0));
    const qint64 workLinks = count(QStringLiteral("MailItem"), QStringLiteral("mailFolder.messageTag = 'Work'"));
    ASSERT_GT(workLinks, 0);
    // Work disappears from the server's folder list from the day-1 run onward.
    m_server.control({{"op", "hide"}, {"folders", QJsonArray{"Work"}}});
    ASSERT_TRUE(retrieveOk(1));
    ASSERT_TRUE(retrieveOk(2));
    // Work is marked gone on day 1, yet both it and its label links remain on day 2 because
    // nothing expires.
    EXPECT_EQ(count(QStringLiteral("MailFolder"), QStringLiteral("messageTag = 'Work' and current = 0 and obsoletedDate = %@"), {m_start.addDays(1)}), 1);
    // The label links of Work are all still there, none removed with the hidden folder.
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("mailFolder.messageTag = 'Work'")), workLinks);
    EXPECT_EQ(count(QStringLiteral("MailFolder"), QStringLiteral("current = 1 and messageTag = %@"), {QStringLiteral("\\Inbox")}), 1);

    // With an hour's keeping time, Work, gone since day 1, is two days or 172,800 s old on day 3
    // and expires.
    m_engine->defaults().setInteger(3600, DeleteReferenceDeltaSeconds);
    ASSERT_TRUE(retrieveOk(3));
    EXPECT_EQ(sqlite3(QStringLiteral("SELECT count(*) FROM \"MailFolder\" WHERE \"messageTag\" = 'Work'")), QStringLiteral("0"));
    // No label link is left pointing at no folder: the links go with the expired folder.
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("mailFolder = nil")), 0);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 30);
    const auto moc = m_engine->masterStore().newMoc();
    // Four iterations were made, one per run on days 0 to 3; all but the newest are expected to be
    // outdated.
    qint64 outdated = 0, kept = 0;
    const auto iterations = TDWEntityFetch(*moc, QStringLiteral("BackupIteration")).objects<TDWBackupIteration>(nullptr);
    ASSERT_TRUE(iterations);
    for (const TDWBackupIteration::Ptr &iteration : *iterations)
        (iteration->outdated() ? outdated : kept) += 1;
    EXPECT_EQ(outdated, 3);
    EXPECT_EQ(kept, 1);
}

// The keeping time of the expiry here and of the purge of All Mail.
TEST(MailListRetrievalExpiry, TheKeepingTimeIsNinetyDaysUnlessSetAndNoneWhenOff)
{
    struct Case
    {
        std::optional<qint64> setting; // none: unset
        std::optional<qint64> seconds; // none: nothing expires
    };
    // Unset and 0 both give 7,776,000 s, which is 90 × 86,400, or ninety days; -1 gives no keeping
    // time; 3600 is taken as it stands.
    const Case cases[] = {{std::nullopt, 7776000}, {0, 7776000}, {-1, std::nullopt}, {3600, 3600}};
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    // One engine for all cases; each case sets or removes the key, so no earlier case's value
    // carries over.
    for (const Case &c : cases) {
        // -99 labels the unset case in the failure trace.
        SCOPED_TRACE(c.setting ? *c.setting : -99);
        if (c.setting)
            engine->defaults().setInteger(*c.setting, DeleteReferenceDeltaSeconds);
        else
            engine->defaults().removeObjectForKey(DeleteReferenceDeltaSeconds);
        EXPECT_EQ(TDWDeletedMessages::keepingSeconds(*engine), c.seconds);
    }
}

TEST(MailListRetrievalRepair, AMessageFileLooksEmptyByItsBytesOnly)
{
    struct Case
    {
        const char *label;
        QByteArray bytes;
        bool empty;
    };
    // The rule these cases pin down: under 11 bytes is empty, a count line reading 0 is empty
    // whatever follows it, and a nonzero count or 8-bit bytes are not.
    const Case cases[] = {
        {"nothing", QByteArray(), true},
        {"ten bytes", QByteArrayLiteral("1234567890"), true},
        {"eleven bytes", QByteArrayLiteral("12345678901"), false},
        {"count line of zero", QByteArrayLiteral("0         \n<?xml"), true},
        {"count line of zero, exactly", QByteArrayLiteral("0         \n"), true},
        {"count of 120", QByteArrayLiteral("120       \nFrom"), false},
        {"8-bit bytes", QByteArray("27        \nSubject: caf\xe9 \xff\xfe\x80"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Only the first 11 bytes are passed, a 10-character count field and its newline, so the
        // bytes after them never matter.
        EXPECT_EQ(TDWMailListRetrievalOperation::messageFileLooksEmpty(c.bytes.left(11)), c.empty);
    }
}

// The one-time repair: backed-up revisions whose files are missing or empty
// are downloaded again; a message of 8-bit bytes is a good backup and stays.
TEST_F(MailListRetrievalTest, TheOneTimeRepairMarksEmptyAndMissingFilesAndKeepsEightBitMessages)
{
    // No server: the run fails at the folder list, after the repair.
    m_engine->defaults().setString(QStringLiteral("127.0.0.1:1"), QStringLiteral("Hostname"));
    const QDir mailFolder(TDWFileMgr::backedUpItemsPathForService(Mail));
    // One planted revision: its name, its file bytes if any, the status it starts with and whether
    // the repair must reset it.
    struct File
    {
        QString name;
        std::optional<QByteArray> bytes; // none: no file
        qint64 status;
        bool repaired;
    };
    // "queued" starts with status 1 and an empty count line yet is not repaired, so only backed-up
    // revisions are examined.
    const QList<File> files = {
        {QStringLiteral("missing"), std::nullopt, TDWDocRev::BackedUp, true},
        {QStringLiteral("ten"), QByteArrayLiteral("1234567890"), TDWDocRev::BackedUp, true},
        {QStringLiteral("empty"), QByteArrayLiteral("0         \n<?xml version=\"1.0\"?>\n"), TDWDocRev::BackedUp, true},
        {QStringLiteral("latin1"), QByteArray("30        \nSubject: Gr\xfc\xdf" "e\n\nCaf\xe9 \xa3" "5\n"), TDWDocRev::BackedUp, false},
        {QStringLiteral("ascii"), QByteArrayLiteral("12        \nSubject: x\n"), TDWDocRev::BackedUp, false},
        {QStringLiteral("queued"), QByteArrayLiteral("0         \n"), 1, false},
    };
    QHash<QString, TDWManagedObjectID> revisions;
    for (const File &file : files) {
        auto doc = TDWDoc::newWithMoc(*m_moc, m_mailStore);
        doc->setDocId(file.name);
        doc->setDocType(QStringLiteral("message"));
        doc->setAccountUsername(Alice);
        doc->setService(Mail);
        auto revision = TDWDocRev::newWithMoc(*m_moc, m_mailStore);
        revision->setDoc(doc);
        revision->setLatest(true);
        revision->setExportStatus(file.status);
        // A path relative to the mail backup folder, joined to it when the file is written and
        // when its existence is checked.
        revision->setFilePath(m_account->dirPath() + QStringLiteral("/") + file.name + QStringLiteral(".emlx"));
        if (file.bytes) {
            const QString path = mailFolder.filePath(revision->filePath());
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(*file.bytes);
            out.close();
            // Files are locked after writing; "ascii" must be unlocked again before the second run
            // truncates it.
            ASSERT_TRUE(TDWFileLock::setLocked(path, true));
        }
        save();
        revisions.insert(file.name, revision->objectID());
    }

    // Hostname points at a closed port, so the run fails at the folder list after the repair has
    // already run.
    retrieve(newIteration(0));
    const auto moc = m_engine->masterStore().newMoc();
    int attempted = 0;
    for (const File &file : files) {
        SCOPED_TRACE(file.name.toStdString());
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(revisions.value(file.name), nullptr));
        ASSERT_TRUE(revision);
        // Repaired revisions become DownloadFailed so they are fetched again; the others keep the
        // status they were given.
        EXPECT_EQ(revision->exportStatus(), file.repaired ? qint64(TDWDocRev::DownloadFailed) : file.status);
        // A file remains only where one was written and the repair left it; repaired revisions
        // lose their files.
        EXPECT_EQ(QFile::exists(mailFolder.filePath(revision->filePath())), file.bytes && !file.repaired);
        attempted += file.repaired;
    }
    // One RetrievalAttempted per repaired revision, each carrying the DownloadFailed status.
    EXPECT_EQ(notificationNames().count(RetrievalAttempted), attempted);
    for (const auto &[name, userInfo] : m_notifications) {
        if (name == RetrievalAttempted) {
            EXPECT_EQ(userInfo.value(TDWNotifications::DocRevStatusKey).toLongLong(), qint64(TDWDocRev::DownloadFailed));
        }
    }
    // This setting flag records that the repair was done, so it is not run again.
    EXPECT_TRUE(TDWAccountServiceSetting::byAccountUsername(Alice, Mail, *moc)->fixedMailData211BugFix());
    EXPECT_EQ(m_monitor.indexRetrievalStatusForUsername(Alice, Mail)->status, TDWActivityMonitor::ListRetrievalFailed);

    // Once done, the repair does not run again.
    QFile emptied(mailFolder.filePath(m_account->dirPath() + QStringLiteral("/ascii.emlx")));
    // The lock set when the file was planted must be lifted before it can be truncated.
    ASSERT_TRUE(TDWFileLock::setLocked(emptied.fileName(), false));
    ASSERT_TRUE(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
    emptied.close();
    // Now the "ascii" file is empty, yet it stays and keeps BackedUp, because the flag set by the
    // first run skips the repair.
    retrieve(newIteration(1));
    EXPECT_TRUE(QFile::exists(emptied.fileName()));
    // Drops cached objects, so the revision is read again from the store after the second run.
    moc->reset();
    EXPECT_EQ(std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(revisions.value(QStringLiteral("ascii")), nullptr))->exportStatus(),
              qint64(TDWDocRev::BackedUp));
}

} // namespace

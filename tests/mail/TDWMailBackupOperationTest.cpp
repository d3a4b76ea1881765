// The mail backup of one account in a backup run, made by name through the
// program's own class registration, against the fake Gmail server: the list,
// the download batch and its limit, and how a pass that fails or is stopped
// ends.
#include "common/TDWNotifications.h"
#include "mail/TDWMailBackupOperation.h"
#include "mail/TDWMultiMessageExportOperation.h"

#include "MailSyncFixture.h"

#include "agent/TDWBackupOperationClasses.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/notify/TDWNotification.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "status/TDWActivityMonitor.h"
#include "status/TDWStatusMgr.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using namespace std::chrono_literals;

namespace {

const QString Mail = QStringLiteral("mail");

class MailBackupOperationTest : public MailSyncFixture
{
protected:
    void SetUp() override
    {
        MailSyncFixture::SetUp();
        TDWRegisterClasses(*m_engine);
        m_engine->setActivityMonitor(&m_monitor);
    }

    void TearDown() override
    {
        m_engine->setActivityMonitor(nullptr);
        MailSyncFixture::TearDown();
    }

    std::shared_ptr<TDWOperation> makeBackup()
    {
        return m_engine->part<TDWBackupOperationClasses>().create(QStringLiteral("TDWMailBackupOperation"), *m_engine, Alice, Mail);
    }

    // One backup run of the account's mail, `days` after the test's start.
    void backUp(int days, const std::function<void(TDWOperation &)> &whileRunning = {})
    {
        newIteration(days);
        const std::shared_ptr<TDWOperation> operation = makeBackup();
        ASSERT_TRUE(operation);
        TDWOperationQueue queue;
        queue.addOperation(operation);
        if (whileRunning)
            whileRunning(*operation);
        ASSERT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; }, 300s));
        QCoreApplication::sendPostedEvents();
    }

    qint64 withStatus(qint64 status) { return count(QStringLiteral("DocRev"), QStringLiteral("latest = 1 and exportStatus = %@"), {status}); }

    // Message files in the backup folder, by path, with their modification times.
    QMap<QString, QDateTime> messageFiles()
    {
        QMap<QString, QDateTime> files;
        QDirIterator it(TDWFileMgr::backedUpItemsPathForService(Mail), {QStringLiteral("*.emlx")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(path, QFileInfo(path).lastModified());
        }
        return files;
    }

    std::optional<bool> allQueuedExportsBackedUpLast()
    {
        const auto moc = m_engine->masterStore().newMoc();
        const auto setting = TDWAccountServiceSetting::byAccountUsername(Alice, Mail, *moc);
        return setting ? std::optional<bool>(setting->allQueuedExportsBackedUpLast()) : std::nullopt;
    }

    TDWActivityMonitor m_monitor{m_engine->masterStore()};
};

// "moderate" downloads after the listing, at most 1,000 messages; "fast"
// downloads everything, starting while the listing stores its batches.
class MailBackupAtLevelTest : public MailBackupOperationTest, public ::testing::WithParamInterface<const char *>
{
protected:
    void SetUp() override
    {
        MailBackupOperationTest::SetUp();
        m_engine->defaults().setString(QString::fromLatin1(GetParam()), QStringLiteral("ThrottleLevel"));
    }
};

INSTANTIATE_TEST_SUITE_P(Levels, MailBackupAtLevelTest, ::testing::Values("moderate", "fast"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

TEST_P(MailBackupAtLevelTest, ABackupRunListsAndDownloadsEveryMessageAndASecondOneWritesNothing)
{
    ASSERT_TRUE(startServer({{"generate", 40}}));
    // What the monitor tells of each download, from the values the download read.
    QList<TDWNotificationInfo> attempted;
    const auto token = TDWNotificationCenter::defaultCenter().addObserver(
        TDWNotifications::RetrievalAttempted, [&attempted](const TDWNotification &notification) { attempted.append(notification.userInfo()); });
    backUp(0);
    QCoreApplication::processEvents();
    TDWNotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(attempted.size(), 40);
    QSet<QString> docIds;
    for (const TDWNotificationInfo &info : std::as_const(attempted)) {
        EXPECT_EQ(info.value(TDWNotifications::DocRevStatusKey).toLongLong(), qint64(TDWDocRev::BackedUp));
        EXPECT_EQ(info.value(TDWNotifications::AccountUsernameKey).toString(), Alice);
        EXPECT_EQ(info.value(TDWNotifications::ServiceKey).toString(), Mail);
        docIds.insert(info.value(TDWNotifications::DocIdKey).toString());
    }
    EXPECT_EQ(docIds.size(), 40);
    EXPECT_FALSE(docIds.contains(QString()));
    EXPECT_EQ(withStatus(TDWDocRev::BackedUp), 40);
    const QMap<QString, QDateTime> files = messageFiles();
    EXPECT_EQ(files.size(), 40);
    EXPECT_EQ(allQueuedExportsBackedUpLast(), true);
    EXPECT_FALSE(m_monitor.indexRetrievalStatusForUsername(Alice, Mail));

    backUp(1);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("1 = 1")), 40);
    EXPECT_EQ(messageFiles(), files);
    EXPECT_EQ(allQueuedExportsBackedUpLast(), true);

    // A flag change opens a revision, whose message is downloaded again.
    m_server.control({{"op", "flag"}, {"uid", serverMessages().at(7).toObject().value(QStringLiteral("uid"))}, {"add", QJsonArray{"\\Flagged"}}});
    backUp(2);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("1 = 1")), 41);
    EXPECT_EQ(withStatus(TDWDocRev::BackedUp), 40);
    EXPECT_EQ(messageFiles().size(), 41);
}

// The check for missing files runs beside the listing; what it finds gone is
// still downloaded again in the same run.
TEST_P(MailBackupAtLevelTest, FilesGoneSinceTheLastRunAreDownloadedAgain)
{
    ASSERT_TRUE(startServer({{"generate", 40}}));
    backUp(0);
    const QMap<QString, QDateTime> files = messageFiles();
    ASSERT_EQ(files.size(), 40);
    const QStringList gone{files.firstKey(), files.lastKey(), std::next(files.begin(), 17).key()};
    for (const QString &path : gone)
        ASSERT_TRUE(QFile::remove(path));

    backUp(1);
    EXPECT_EQ(messageFiles().keys(), files.keys());
    EXPECT_EQ(withStatus(TDWDocRev::BackedUp), 40);
    EXPECT_EQ(withStatus(TDWDocRev::FileMissing), 0);
}

// The download counters after a run are those a recount gives, whether the
// run wrote nothing they count (they are then kept, not counted again) or
// changed messages; counters already stale when a run begins are counted again.
TEST_F(MailBackupOperationTest, TheDownloadCountersAfterARunAreThoseARecountGives)
{
    struct Change
    {
        const char *name;
        std::function<void()> make;
    };
    const auto uidAt = [this](int position) { return serverMessages().at(position).toObject().value(QStringLiteral("uid")); };
    const auto setCounters = [this](bool upToDate) {
        const auto moc = m_engine->masterStore().newMoc();
        const auto setting = TDWAccountServiceSetting::byAccountUsername(Alice, Mail, *moc);
        ASSERT_TRUE(setting);
        setting->setNumDownloadsDone(999);
        setting->setDownloadCountsUpToDate(upToDate);
        ASSERT_TRUE(moc->save(nullptr));
    };
    const QList<Change> changes{
        {"nothing", [] {}},
        {"nothing, the counters stale before the run", [&] { setCounters(false); }},
        {"a new message", [this] { m_server.control({{"op", "add_message"}, {"raw", "From: a@example.org\r\nSubject: late\r\n\r\nx\r\n"}}); }},
        {"a flag", [&] { m_server.control({{"op", "flag"}, {"uid", uidAt(3)}, {"add", QJsonArray{"\\Flagged"}}}); }},
        {"a message gone", [&] { m_server.control({{"op", "expunge"}, {"uid", uidAt(5)}}); }},
        {"a file removed by hand", [this] { ASSERT_TRUE(QFile::remove(messageFiles().lastKey())); }},
        {"a new message whose download fails",
         [this] {
             m_server.control({{"op", "add_message"}, {"raw", "From: b@example.org\r\nSubject: later\r\n\r\ny\r\n"}});
             m_server.control({{"op", "fault"}, {"type", "no"}, {"command", "UID FETCH"}, {"contains", "BODY"}, {"times", 1}});
         }},
        // Only the download's status writes change the store.
        {"nothing but the failed download again", [] {}},
        {"nothing again", [] {}},
    };
    ASSERT_TRUE(startServer({{"generate", 12}}));
    backUp(0);
    int days = 0;
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        backUp(++days);
        const auto moc = m_engine->masterStore().newMoc();
        const auto setting = TDWAccountServiceSetting::byAccountUsername(Alice, Mail, *moc);
        ASSERT_TRUE(setting);
        EXPECT_TRUE(setting->downloadCountsUpToDate());
        const std::optional<QHash<qint64, qint64>> recount = TDWDocRev::countsOfCountedByExportStatus(m_engine->masterStore().storeMgr()->storeForAccountUsername(Alice, Mail), *moc, nullptr);
        ASSERT_TRUE(recount);
        EXPECT_EQ(setting->numDownloadsDone(), recount->value(TDWDocRev::BackedUp));
        EXPECT_EQ(setting->numDownloadsPending(), recount->value(TDWDocRev::DownloadPending));
        EXPECT_EQ(setting->numDownloadsFailed(), recount->value(TDWDocRev::DownloadFailed));
        EXPECT_EQ(setting->numDownloadsMissing(), recount->value(TDWDocRev::FileMissing));
        EXPECT_EQ(setting->numDownloadsNoBackup(), recount->value(TDWDocRev::ExcludedByRule));
    }
}

// "slow" downloads at most 250 messages a run: the rest waits for the next run.
TEST_F(MailBackupOperationTest, ARunDownloadsAtMostTheThrottleLevelsBatch)
{
    m_engine->defaults().setString(QStringLiteral("slow"), QStringLiteral("ThrottleLevel"));
    ASSERT_TRUE(startServer({{"generate", 252}}));
    backUp(0);
    EXPECT_EQ(withStatus(TDWDocRev::BackedUp), 250);
    EXPECT_EQ(withStatus(TDWDocRev::DownloadPending), 2);
    EXPECT_EQ(allQueuedExportsBackedUpLast(), true);
    backUp(1);
    EXPECT_EQ(withStatus(TDWDocRev::BackedUp), 252);
}

TEST_P(MailBackupAtLevelTest, AFailedDownloadIsRecordedOnTheMailSetting)
{
    ASSERT_TRUE(startServer({{"generate", 5}}));
    m_server.control({{"op", "fault"}, {"type", "no"}, {"command", "UID FETCH"}, {"contains", "BODY"}, {"times", 1}});
    backUp(0);
    EXPECT_EQ(withStatus(TDWDocRev::BackedUp), 4);
    EXPECT_EQ(withStatus(TDWDocRev::DownloadFailed), 1);
    EXPECT_EQ(allQueuedExportsBackedUpLast(), false);
    // Failed messages are asked for again.
    backUp(1);
    EXPECT_EQ(withStatus(TDWDocRev::BackedUp), 5);
    EXPECT_EQ(allQueuedExportsBackedUpLast(), true);
}

// A connection that drops at every message ends the download at once (no
// tenth failure awaited), and the account is shown as needing attention.
TEST_P(MailBackupAtLevelTest, ADroppedConnectionStopsTheDownloadAtOnceAndTheAccountNeedsAttention)
{
    ASSERT_TRUE(startServer({{"generate", 40}}));
    m_server.control({{"op", "fault"}, {"type", "drop"}, {"command", "UID FETCH"}, {"contains", "BODY"}, {"times", 1000}});
    backUp(0);
    EXPECT_EQ(withStatus(TDWDocRev::BackedUp), 0);
    EXPECT_GE(withStatus(TDWDocRev::DownloadFailed), 1);
    EXPECT_LE(withStatus(TDWDocRev::DownloadFailed), TDWMultiMessageExportOperation::MaxRequestsInFlight);
    EXPECT_EQ(loggedLines().filter(QStringLiteral("ERROR: Stopped downloading messages of %1: ").arg(Alice)).size(), 1);
    EXPECT_EQ(allQueuedExportsBackedUpLast(), false);

    TDWStatusMgr status(*m_engine);
    const auto moc = m_engine->masterStore().newMoc();
    EXPECT_EQ(status.statusForAccount(TDWAccount::byUsername(Alice, *moc, nullptr), Mail, *moc), TDWStatusMgr::ItemsNotBackedUp);
    EXPECT_EQ(status.globalStatus(), TDWStatusMgr::NeedsAttention);
}

TEST_F(MailBackupOperationTest, DontDoExportsListsWithoutDownloading)
{
    m_engine->defaults().setBool(true, QStringLiteral("DontDoExports"));
    ASSERT_TRUE(startServer({{"generate", 5}}));
    backUp(0);
    EXPECT_EQ(withStatus(TDWDocRev::DownloadPending), 5);
    EXPECT_TRUE(messageFiles().isEmpty());
}

// Mail turned off for the account while its backup runs stops the backup;
// the closing steps still run and the monitor hears that the account is done.
TEST_P(MailBackupAtLevelTest, TurningMailOffStopsTheBackup)
{
    ASSERT_TRUE(startServer({{"generate", 200}}));
    // Long enough that a loaded machine stops the backup while the first
    // requests wait, short enough that requests already in flight when it
    // stops (up to MaxRequestsInFlight, answered one after the other before
    // the download ends) are answered well within the run's wait.
    m_server.control({{"op", "fault"}, {"type", "stall"}, {"command", "UID FETCH"}, {"seconds", 10}, {"times", 1000}});
    backUp(0, [&](TDWOperation &) {
        ASSERT_TRUE(tdwtest::waitUntil([&] { return withStatus(TDWDocRev::DownloadPending) == 200; }));
        // Another account's change is no concern of this backup.
        TDWNotificationCenter::defaultCenter().post(TDWNotifications::AccountUpdate, nullptr, {{TDWNotifications::AccountUsernameKey, QStringLiteral("bob@example.com")}});
        m_account->setEnabled(false, Mail);
        save();
        TDWNotificationCenter::defaultCenter().post(TDWNotifications::AccountUpdate, nullptr, {{TDWNotifications::AccountUsernameKey, Alice}});
    });
    // Only the requests made before the stop were answered and written.
    EXPECT_LE(withStatus(TDWDocRev::BackedUp), TDWMultiMessageExportOperation::MaxRequestsInFlight);
    EXPECT_EQ(allQueuedExportsBackedUpLast(), false);
    EXPECT_FALSE(m_monitor.indexRetrievalStatusForUsername(Alice, Mail));
}

} // namespace

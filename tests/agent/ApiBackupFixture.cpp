#include "ApiBackupFixture.h"

#include "FakeGoogleServer.h"
#include "TestSupport.h"

#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"

#include <QCoreApplication>

namespace apitest {

namespace {

// A safety net against a stand-in that would wait for ever, not a timing check.
constexpr auto Patience = std::chrono::seconds(20);

} // namespace

Script &Script::shared()
{
    // A function-local static gives one Script for the whole test process, built on first use;
    // reset() is what keeps one test's hooks and records from leaking into the next.
    static Script script;
    return script;
}

void Script::reset()
{
    std::lock_guard lock(m_mutex);
    duringList = nullptr;
    listFailure = {};
    downloadFailure = nullptr;
    downloadsMayEnd = nullptr;
    downloadMade = nullptr;
    m_made = 0;
    m_listRuns.clear();
    m_downloaded.clear();
    m_running = 0;
    m_mostAtOnce = 0;
}

QList<Script::ListRun> Script::listRuns() const
{
    std::lock_guard lock(m_mutex);
    return m_listRuns;
}

QList<TDWManagedObjectID> Script::downloaded() const
{
    std::lock_guard lock(m_mutex);
    return m_downloaded;
}

int Script::mostAtOnce() const
{
    std::lock_guard lock(m_mutex);
    return m_mostAtOnce;
}

int Script::made() const
{
    // Read without taking m_mutex, so a downloadsMayEnd condition, which runs while
    // downloadStarted holds that non-recursive mutex, can call it without deadlocking.
    return m_made;
}

void Script::madeDownload()
{
    // Runs on whichever thread builds the download and outside the mutex; the hook gets this
    // download's count, so the second download made passes 2.
    const int made = ++m_made;
    if (downloadMade)
        downloadMade(made);
}

void Script::listStarted(const ListRun &run)
{
    std::lock_guard lock(m_mutex);
    m_listRuns.append(run);
}

void Script::listEnded(bool cancelled)
{
    std::lock_guard lock(m_mutex);
    // Marks the latest run only, so listStarted must have come first, as
    // ScriptedListRetrieval::main does.
    m_listRuns.last().cancelled = cancelled;
}

int Script::downloadStarted(const TDWManagedObjectID &id, const QString &username)
{
    std::unique_lock lock(m_mutex);
    EXPECT_EQ(username, Alice);
    m_downloaded.append(id);
    const int number = int(m_downloaded.size());
    ++m_running;
    m_mostAtOnce = std::max(m_mostAtOnce, m_running);
    m_changed.notify_all();
    if (downloadsMayEnd) {
        // Copied so the condition stays the same while the lock is released during the wait.
        const std::function<bool(int, int)> mayEnd = downloadsMayEnd;
        // The condition may read other objects, so it is polled rather than notified.
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        // wait_for releases the mutex every 5 ms, letting other downloads start and end, until the
        // condition holds or the 20-second Patience runs out. With running >= 4 || started > 4,
        // downloads 1 to 3 wait; the fourth makes running 4 and passes; from the fifth start on,
        // started > 4 lets every waiter pass.
        while (!mayEnd(m_running, int(m_downloaded.size())) && std::chrono::steady_clock::now() < deadline)
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return number;
}

void Script::downloadEnded()
{
    std::lock_guard lock(m_mutex);
    --m_running;
    m_changed.notify_all();
}

ScriptedListRetrieval::ScriptedListRetrieval(TDWEngineContext &, const QString &username, const QString &service,
                                             const TDWManagedObjectID &backupIterationId, TDWOperationQueue *downloadQueue)
    : TDWListRetrievalOperation(username, backupIterationId, service)
    , m_downloadQueue(downloadQueue)
{
}

void ScriptedListRetrieval::main()
{
    Script &script = Script::shared();
    script.listStarted({accountUsername(), service(), backupIterationObjectID(), m_downloadQueue, false});
    if (script.duringList)
        script.duringList();
    setFailureCause(script.listFailure);
    script.listEnded(isCancelled());
}

RecordingDownload::RecordingDownload(TDWEngineContext &, const TDWManagedObjectID &docRevId, const QString &username)
    : m_docRevId(docRevId)
    , m_username(username)
{
    // Counted at construction, not at start, so made() also covers downloads built but never
    // queued or run.
    Script::shared().madeDownload();
}

void RecordingDownload::main()
{
    Script &script = Script::shared();
    const int number = script.downloadStarted(m_docRevId, m_username);
    // The failure is chosen by start number: a hook returning an error for 2 fails only the second
    // download to start.
    if (script.downloadFailure)
        m_failure = script.downloadFailure(number);
    script.downloadEnded();
}

void ApiBackupTest::SetUp()
{
    Script::shared().reset();
    registerStandIns();
    // A registered default, which tests override with setInteger; TearDown removes the override,
    // leaving this 4.
    stack.engine->defaults().registerDefaults({{QStringLiteral("googleDriveSimultaneous"), 4}});

    stack.addAccount(Alice, {QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("reader")});
    stack.addAccount(Bob, {QStringLiteral("docs")});
    const TDWBackupIteration::Ptr iteration = TDWBackupIteration::newWithMoc(*stack.moc);
    iteration->setIterationStartTime(dotest::at(10));
    TDWError error;
    ASSERT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
    iterationId = iteration->objectID();

    stack.engine->setActivityMonitor(&monitor);
    m_statusToken = TDWNotificationCenter::defaultCenter().addObserver(TDWNotifications::IndexRetrievalStatusChange,
                                                                       [this](const TDWNotification &notification) {
                                                                           m_statusChanges.append(notification.userInfo());
                                                                       });
    TDWLog::setObserver([this](const QString &line) {
        // One mutex for every fixture instance, so lines appended from other threads do not race
        // on log.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        log.append(line);
    });
}

void ApiBackupTest::registerStandIns()
{
    stack.engine->part<TDWListRetrievalClasses>().registerClass<ScriptedListRetrieval>(TDWApiBackupOperation::ListRetrievalClass);
    stack.engine->part<TDWExportOperationClasses>().registerClass<RecordingDownload>(QStringLiteral("TDWStraightDownloadOperation"));
    stack.engine->part<TDWExportOperationClasses>().registerClass<RecordingDownload>(QStringLiteral("TDWContactExportOperation"));
}

void ApiBackupTest::TearDown()
{
    TDWLog::setObserver({});
    TDWNotificationCenter::defaultCenter().removeObserver(m_statusToken);
    stack.engine->setActivityMonitor(nullptr);
    for (const QString &key : {QStringLiteral("googleDriveSimultaneous"), QStringLiteral("DontDoExports"), QStringLiteral("dontbackuppredicate")})
        stack.engine->defaults().removeObjectForKey(key);
}

TDWManagedObjectID ApiBackupTest::seed(const QString &service, qint64 exportStatus, int modifiedHour, bool latest, bool deleted,
                                       const QString &username)
{
    const TDWPersistentStorePtr store = stack.store(username, service);
    EXPECT_TRUE(store);
    const TDWDoc::Ptr doc = TDWDoc::newWithMoc(*stack.moc, store);
    doc->setAccountUsername(username);
    doc->setService(service);
    // The counter is bumped here and read again for the title, so the first seed gets docId doc-1
    // and title Item 2.
    doc->setDocId(QStringLiteral("doc-%1").arg(m_nextDocId++));
    doc->setDocType(service == QLatin1String("contacts") ? QStringLiteral("contact") : QStringLiteral("document"));
    doc->setDeleted(deleted);
    doc->setIncludeInStatus(true);
    const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(*stack.moc, store);
    rev->setDoc(doc);
    rev->setTitle(QStringLiteral("Item %1").arg(m_nextDocId));
    rev->setExportStatus(exportStatus);
    rev->setLatest(latest);
    rev->setLastModifiedDate(dotest::at(modifiedHour));
    rev->setFirstSeenDate(dotest::at(1));
    rev->setLastSeenDate(dotest::at(1));
    TDWError error;
    EXPECT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
    return rev->objectID();
}

qint64 ApiBackupTest::statusOf(const TDWManagedObjectID &id)
{
    // A fresh context from the master store, so the value is the one saved, not one cached in
    // stack.moc; -1 when the object is missing or not a revision.
    const std::unique_ptr<TDWManagedObjectContext> moc = stack.engine->masterStore().newMoc();
    const auto rev = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(id, nullptr));
    return rev ? rev->exportStatus() : -1;
}

void ApiBackupTest::setEnabled(const QString &username, const QString &service, bool enabled)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = stack.engine->masterStore().newMoc();
    TDWError error;
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, &error);
    ASSERT_TRUE(account);
    account->setEnabled(enabled, service);
    ASSERT_TRUE(moc->save(&error)) << error.description().toStdString();
}

bool ApiBackupTest::runToEnd(const std::shared_ptr<TDWApiBackupOperation> &operation)
{
    TDWOperationQueue queue;
    queue.addOperation(operation);
    // finished is false when waitUntil stops waiting before the operation finished.
    const bool finished = tdwtest::waitUntil([&] { return operation->isFinished(); });
    // What the operation posted last reaches its observers too.
    QCoreApplication::processEvents();
    return finished;
}

int ApiBackupTest::statusChangesPosted(const QString &username, const QString &service) const
{
    const TDWNotificationInfo wanted{{TDWNotifications::AccountUsernameKey, username}, {TDWNotifications::ServiceKey, service}};
    // Counted only where a notification's info equals these two entries as a whole.
    return int(std::count(m_statusChanges.begin(), m_statusChanges.end(), wanted));
}

} // namespace apitest

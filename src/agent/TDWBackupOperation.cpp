#include "agent/TDWBackupOperation.h"

#include "accounts/TDWAccessTokenRetriever.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWBackupOperationClasses.h"
#include "agent/TDWLockUnlockAllBackupFilesOperation.h"
#include "agent/TDWStoreBackups.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/foundation/TDWWorkerPool.h"
#include "platform/store/TDWContextReset.h"
#include "status/TDWActivityMonitor.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <chrono>

TDWBackupOperation::TDWBackupOperation(TDWEngineContext &engine, TDWBackupScope scope)
    : m_engine(engine)
    , m_scope(std::move(scope))
    , m_queue(std::make_unique<TDWOperationQueue>())
{
}

TDWBackupOperation::~TDWBackupOperation()
{
    TDWNotificationCenter::defaultCenter().removeObserver(m_newAccountObserver);
    TDWNotificationCenter::defaultCenter().removeObserver(m_accountUpdateObserver);
}

QString TDWBackupOperation::keyForAccountUsername(const QString &username, const QString &service)
{
    return QStringLiteral("%1,%2").arg(username, service);
}

TDWManagedObjectID TDWBackupOperation::backupIterationId() const
{
    std::lock_guard lock(m_mutex);
    return m_backupIterationId;
}

void TDWBackupOperation::main()
{
    if (TDWMainThread::isCurrent()) {
        startOnMainThread();
        return;
    }
    // Not waited for: the backup queue's thread must never block on the main
    // thread, which may itself be waiting for that queue (at quit).
    TDWMainThread::post([self = std::static_pointer_cast<TDWBackupOperation>(shared_from_this())] { self->startOnMainThread(); });
}

void TDWBackupOperation::startOnMainThread()
{
    // Cancelled while the start was on its way here: ended like a run cancelled
    // in the backup queue, without an iteration that would pass for a backup
    // and with "last_cancelled" left as the cancellation set it.
    if (isCancelled()) {
        complete();
        return;
    }
    // Every change of the inner queue's count may complete the run. The test
    // runs on the main thread, so that a queue thread never waits for the
    // run's lock while the queue holds its own (the main thread queues
    // operations under the run's lock).
    connect(m_queue.get(), &TDWOperationQueue::operationCountChanged, m_queue.get(),
            [weak = weak_from_this()](int) {
                TDWMainThread::post([weak] {
                    if (const auto self = std::static_pointer_cast<TDWBackupOperation>(weak.lock()))
                        self->checkDone();
                });
            },
            Qt::DirectConnection);
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    const auto onAccountChange = [this](const TDWNotification &notification) { handleAccountChangeNotification(notification); };
    m_newAccountObserver = center.addObserver(TDWNotifications::NewAccount, onAccountChange, this);
    m_accountUpdateObserver = center.addObserver(TDWNotifications::AccountUpdate, onAccountChange, this);

    m_engine.defaults().setBool(false, TDWSettingsKeys::LastCancelled);
    if (!TDWFileMgr::checkBackupFolder() || !openIteration()) {
        complete();
        return;
    }
    if (!isCancelled()) {
        if (TDWActivityMonitor *monitor = m_engine.activityMonitor())
            monitor->doneGlobal();
    }
    {
        std::lock_guard lock(m_mutex);
        m_queuedAccountServices.clear();
        m_queue->setMaxConcurrentOperationCount(MaxConcurrentServiceOperations);
        m_mainBackupRunning = true;
        requestAccessTokens();
    }
    checkDone();
}

bool TDWBackupOperation::openIteration()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc) {
        tdwLog(QStringLiteral("ERROR: Unable to save moc in BackupOperation: %1").arg(QStringLiteral("no store is open")));
        return false;
    }
    const TDWContextReset reset{moc.get()};
    const auto iteration = TDWBackupIteration::newWithMoc(*moc);
    iteration->setIterationStartTime(TDWClock::now());
    iteration->setOutdated(false);
    TDWError error;
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save moc in BackupOperation: %1").arg(error.localizedDescription()));
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_backupIterationId = iteration->objectID();
    }
    m_engine.defaults().setString(iteration->objectID().uriRepresentation().toString(), TDWSettingsKeys::LatestBackupIterationUrl);
    m_engine.defaults().synchronize();
    return true;
}

void TDWBackupOperation::requestAccessTokens()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    const TDWContextReset reset{moc.get()};
    TDWError error;
    const auto accounts = TDWAccount::all(*moc, &error);
    if (!accounts) {
        tdwLog(QStringLiteral("ERROR: Unable to fetch the accounts in BackupOperation: %1").arg(error.localizedDescription()));
        return;
    }
    for (const TDWAccount::Ptr &account : *accounts) {
        if (m_scope.covers(m_engine.serviceTable(), *account))
            requestAccessToken(account->username());
    }
    // The locking setting changed since the files were last brought in line with it.
    if (m_engine.defaults().integerForKey(TDWSettingsKeys::LockBackupFilesLastChanged)
        != m_engine.defaults().integerForKey(TDWSettingsKeys::LockBackupFilesLastPerformed))
        m_queue->addOperation(std::make_shared<TDWLockUnlockAllBackupFilesOperation>(m_engine));
}

void TDWBackupOperation::requestAccessToken(const QString &username)
{
    auto *retriever = new TDWAccessTokenRetriever(m_engine, username, this, this);
    retriever->start();
    // A newer request replaces an older one, whose late answer is then ignored.
    if (TDWAccessTokenRetriever *previous = m_accessTokenRetrieversByAccountUsername.value(username))
        previous->deleteLater();
    m_accessTokenRetrieversByAccountUsername.insert(username, retriever);
}

void TDWBackupOperation::accessTokenRetrieverReceivedAccessToken(TDWAccessTokenRetriever *retriever, const QString &)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_mainBackupRunning || m_completing)
            return;
        const QString username = retriever->accountUsername();
        if (m_accessTokenRetrieversByAccountUsername.value(username) == retriever) {
            startBackupsForAccountUsername(username);
            m_haveAccessTokenAccountUsernames.insert(username);
            m_failedAccessTokenAccountUsernames.remove(username);
            const auto credential = m_engine.keychain().credentialForUsername(username);
            if (credential)
                scheduleRenewal(username, credential->accessTokenExpires());
            else
                tdwLog(QStringLiteral("ERROR: In TDWBackupOperation -- got access token, but could not find it in keychain."));
        }
    }
    // Every answer counts towards the end of the run, or nothing would ever end it.
    checkDone();
}

void TDWBackupOperation::accessTokenRetrieverEncounteredError(TDWAccessTokenRetriever *retriever, const TDWError &)
{
    {
        std::lock_guard lock(m_mutex);
        const QString username = retriever->accountUsername();
        if (m_accessTokenRetrieversByAccountUsername.value(username) == retriever) {
            m_failedAccessTokenAccountUsernames.insert(username);
            m_haveAccessTokenAccountUsernames.remove(username);
        }
    }
    checkDone();
}

void TDWBackupOperation::scheduleRenewal(const QString &username, const QDateTime &expires)
{
    if (QTimer *previous = m_accessTokenTimersByAccountUsername.take(username))
        previous->deleteLater();
    // A token that expires within the lead time (or has no expiry) is renewed
    // after the lead time instead of at once, so a short-lived token cannot
    // make the run ask for tokens without pause.
    const QDateTime now = TDWClock::now();
    qint64 seconds = expires.isValid() ? now.secsTo(expires.addSecs(-RenewalLeadSeconds)) : 0;
    if (seconds <= 0)
        seconds = RenewalLeadSeconds;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(TDWClock::duration(std::chrono::seconds(seconds)));
    connect(timer, &QTimer::timeout, this, [this, username] { renewAccessToken(username); });
    m_accessTokenTimersByAccountUsername.insert(username, timer);
    timer->start();
}

void TDWBackupOperation::renewAccessToken(const QString &username)
{
    std::lock_guard lock(m_mutex);
    if (m_completing)
        return;
    // An account whose operations are done needs no fresh token.
    if (hasRunningOperationFor(username))
        requestAccessToken(username);
}

bool TDWBackupOperation::hasRunningOperationFor(const QString &username)
{
    std::erase_if(m_serviceOperations, [](const auto &entry) {
        const auto operation = entry.first.lock();
        return !operation || operation->isFinished();
    });
    return std::any_of(m_serviceOperations.cbegin(), m_serviceOperations.cend(), [&](const auto &entry) { return entry.second == username; });
}

void TDWBackupOperation::handleAccountChangeNotification(const TDWNotification &notification)
{
    const QString username = notification.userInfo().value(TDWNotifications::AccountUsernameKey).toString();
    if (!TDWMainThread::isCurrent()) {
        // The retriever answers on the thread that started it: the main thread's.
        TDWMainThread::post([self = std::static_pointer_cast<TDWBackupOperation>(shared_from_this()), notification] {
            self->handleAccountChangeNotification(notification);
        });
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_completing || !m_mainBackupRunning)
        return;
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    const TDWContextReset reset{moc.get()};
    TDWError error;
    const auto account = TDWAccount::byUsername(username, *moc, &error);
    if (!account || !m_scope.covers(m_engine.serviceTable(), *account))
        return;
    m_haveAccessTokenAccountUsernames.remove(username);
    m_failedAccessTokenAccountUsernames.remove(username);
    requestAccessToken(username);
}

void TDWBackupOperation::startBackupsForAccountUsername(const QString &username)
{
    std::lock_guard lock(m_mutex);
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    const TDWContextReset reset{moc.get()};
    TDWError error;
    const auto account = TDWAccount::byUsername(username, *moc, &error);
    if (!account)
        return;
    for (const TDWServiceConfig &service : m_engine.serviceTable().serviceConfigs()) {
        if (isCancelled() || m_completing)
            return;
        if (!account->enabledForService(service.id) || !m_scope.includes(username, service.id)
            || m_queuedAccountServices.contains(keyForAccountUsername(username, service.id)))
            continue;
        m_queuedAccountServices.insert(keyForAccountUsername(username, service.id));
        queueServiceOperation(username, service.id, service.backupOperationClass);
    }
}

void TDWBackupOperation::queueServiceOperation(const QString &username, const QString &service, const QString &className)
{
    std::shared_ptr<TDWOperation> operation = m_engine.part<TDWBackupOperationClasses>().create(className, m_engine, username, service);
    if (!operation) {
        tdwLog(QStringLiteral("ERROR: No backup operation \"%1\" for service %2").arg(className, service));
        return;
    }
    m_serviceOperations.emplace_back(operation, username);
    m_queue->addOperation(operation);
}

void TDWBackupOperation::requeueCalendar()
{
    std::lock_guard lock(m_mutex);
    if (m_completing || !m_mainBackupRunning)
        return;
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    const TDWContextReset reset{moc.get()};
    const auto accounts = TDWAccount::all(*moc, nullptr);
    if (!accounts)
        return;
    for (const TDWAccount::Ptr &account : *accounts) {
        if (!account->enabledForService(TDWServiceIds::Calendar))
            continue;
        m_queuedAccountServices.remove(keyForAccountUsername(account->username(), TDWServiceIds::Calendar));
        startBackupsForAccountUsername(account->username());
    }
}

void TDWBackupOperation::cancel()
{
    // A run that has ended stays as it ended: a late Stop makes no finished run a cancelled one.
    if (isFinished())
        return;
    m_engine.defaults().setBool(true, TDWSettingsKeys::LastCancelled);
    TDWOperation::cancel();
    m_queue->cancelAllOperations();
}

bool TDWBackupOperation::isComplete() const
{
    std::lock_guard lock(m_mutex);
    // Before the start sequence has asked for the tokens nothing is complete.
    return m_mainBackupRunning && m_queue->operationCount() == 0
        && m_accessTokenRetrieversByAccountUsername.size()
               == m_haveAccessTokenAccountUsernames.size() + m_failedAccessTokenAccountUsernames.size();
}

void TDWBackupOperation::checkDone()
{
    {
        std::lock_guard lock(m_mutex);
        // Decided under the lock, so that no account's operations can be
        // queued between the test and the end.
        if (!isComplete() || m_completing.exchange(true))
            return;
    }
    if (!TDWMainThread::isCurrent()) {
        complete();
        return;
    }
    // The store copies may take a while: not on the main thread.
    m_engine.workerPool().run([self = std::static_pointer_cast<TDWBackupOperation>(shared_from_this())]() mutable {
        self->complete();
        TDWMainThread::post([self = std::move(self)] {});
    });
}

void TDWBackupOperation::complete()
{
    m_completing = true;
    if (m_mainBackupRunning)
        TDWStoreBackups::backUpStoresIfNecessary(m_engine);
    finishBackup();
}

void TDWBackupOperation::finishBackup()
{
    TDWNotificationCenter::defaultCenter().removeObserver(m_newAccountObserver);
    TDWNotificationCenter::defaultCenter().removeObserver(m_accountUpdateObserver);
    stampIterationEndTime();
    if (TDWActivityMonitor *monitor = m_engine.activityMonitor())
        monitor->done();
    // The backup queue may let go of the run here; the last reference is then
    // dropped on the main thread, where the run's timers and retrievers live.
    auto self = std::static_pointer_cast<TDWBackupOperation>(shared_from_this());
    finish();
    TDWMainThread::post([self = std::move(self)] {
        std::lock_guard lock(self->m_mutex);
        for (QTimer *timer : std::as_const(self->m_accessTokenTimersByAccountUsername))
            timer->stop();
    });
}

void TDWBackupOperation::stampIterationEndTime()
{
    const TDWManagedObjectID iterationId = backupIterationId();
    if (iterationId.isNull())
        return;
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    const TDWContextReset reset{moc.get()};
    TDWError error;
    const auto iteration = std::dynamic_pointer_cast<TDWBackupIteration>(moc->existingObjectWithID(iterationId, &error));
    if (iteration)
        iteration->setIterationEndTime(TDWClock::now());
    if (!iteration || !moc->save(&error))
        tdwLog(QStringLiteral("ERROR: Unable to save new iteration end time: %1").arg(error.localizedDescription()));
}

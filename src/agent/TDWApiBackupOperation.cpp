/*
 * Backs up one service of one account. main() finds the account-service store and the latest
 * backup iteration, then runs the list retrieval on its own queue. Next it queues one export
 * download per item needing retrieval on m_queue, waits for them, and finally updates rules and
 * download counts. m_queueMutex guards m_listOpQueue and m_downloadStop and orders cancellation
 * against queueing. An error that ends the run, whether from the list or from a download, is
 * recorded once in m_downloadStop and cancels the remaining downloads.
 */
#include "agent/TDWApiBackupOperation.h"

#include "agent/TDWDownloadCountUpdateOperation.h"
#include "agent/TDWItemDownload.h"
#include "agent/TDWRuleUpdateOperation.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "status/TDWActivityMonitor.h"

namespace {

int exportWidthForService(const TDWUserDefaults &defaults, const QString &service)
{
    // Only the Docs service reads the width setting; every other service uses the fixed default.
    // For example, a setting of 0 gives 1, and 8 gives 8.
    if (service != TDWServiceIds::Docs)
        return TDWApiBackupOperation::DefaultExportWidth;
    // A width of 0 or less would stop the downloads or lift every limit.
    return int(std::max<qint64>(1, defaults.integerForKey(TDWSettingsKeys::GoogleDriveSimultaneous)));
}

} // namespace

TDWApiBackupOperation::TDWApiBackupOperation(TDWEngineContext &engine, const QString &username, const QString &service)
    : m_engine(engine)
    , m_username(username)
    , m_service(service)
    , m_queue(std::make_shared<TDWOperationQueue>())
    , m_enabledWatch(std::make_unique<TDWBackupEnabledWatch>(engine, username, service, [this] { cancel(); }))
{
    // The width is read once, at construction, so later changes to the setting do not affect this
    // operation.
    m_queue->setMaxConcurrentOperationCount(exportWidthForService(engine.defaults(), service));
}

TDWApiBackupOperation::~TDWApiBackupOperation() = default;

void TDWApiBackupOperation::cancel()
{
    // Marked first, so that whatever main() queues after the queues below were
    // cancelled sees the flag (main() checks it under the same lock).
    TDWOperation::cancel();
    std::shared_ptr<TDWOperationQueue> list;
    {
        std::lock_guard lock(m_queueMutex);
        // Copied under the lock so the queue stays alive while it is cancelled outside the lock,
        // even if main() replaces m_listOpQueue meanwhile.
        list = m_listOpQueue;
    }
    m_queue->cancelAllOperations();
    if (list)
        list->cancelAllOperations();
}

void TDWApiBackupOperation::checkDisabled(const TDWNotification &notification)
{
    m_enabledWatch->checkDisabled(notification);
}

void TDWApiBackupOperation::checkBackupEnabled()
{
    m_enabledWatch->checkBackupEnabled();
}

void TDWApiBackupOperation::main()
{
    // May be null; every use below checks it.
    m_monitor = m_engine.activityMonitor();
    {
        std::lock_guard lock(m_queueMutex);
        // Made before any other work, so a cancel() that comes during main() finds a list queue to
        // cancel.
        m_listOpQueue = std::make_shared<TDWOperationQueue>();
    }
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    m_accountServiceStore = storeMgr ? storeMgr->storeForAccountUsername(m_username, m_service) : nullptr;
    // Without a store the run returns at once, with no closing steps and no done notice to the
    // monitor.
    if (!m_accountServiceStore) {
        tdwLog(QStringLiteral("ERROR: Unable to find account/service store."));
        return;
    }
    // Counted again when the run ends.
    TDWDownloadCountUpdateOperation::markStale(m_engine, m_username, m_service);
    const TDWManagedObjectID backupIterationId = latestBackupIterationId();
    if (backupIterationId.isNull()) {
        tdwLog(QStringLiteral("ERROR: Unable to find backup iteration in TDWApiBackupOperation."));
        // A missing iteration also cancels this operation, unlike a missing store above.
        cancel();
        return;
    }
    try {
        mainPhase(backupIterationId);
    } catch (...) {
        closingSteps();
        throw;
    }
    closingSteps();
}

TDWManagedObjectID TDWApiBackupOperation::latestBackupIterationId()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return {};
    const TDWBackupIteration::Ptr iteration = TDWBackupIteration::latestBackupIteration(m_engine.defaults(), *moc, nullptr);
    const TDWManagedObjectID id = iteration ? iteration->objectID() : TDWManagedObjectID();
    // The context is reset before it is destroyed; only the object ID leaves this method.
    moc->reset();
    return id;
}

void TDWApiBackupOperation::mainPhase(const TDWManagedObjectID &backupIterationId)
{
    if (isCancelled())
        return;
    // A list failure that ends the run sets m_downloadStop inside stopDownloadsFor(), so no
    // exports are queued afterwards.
    const bool listEndedRun = stopDownloadsFor(listWithBackupIterationId(backupIterationId));
    // Reader items are never downloaded.
    if (isCancelled() || m_service == TDWServiceIds::Reader) {
        if (m_monitor)
            m_monitor->doneBackingUpAccountUsername(m_username, m_service);
        return;
    }
    // The list retrieval was also given m_queue, so the count and the wait below cover whatever it
    // queued, even when exports are skipped.
    if (!listEndedRun && !m_engine.defaults().boolForKey(TDWSettingsKeys::DontDoExports))
        queueExports();
    const int queued = m_queue->operationCount();
    if (queued > 0 && m_monitor)
        m_monitor->queuedIndividualItemBackupsForAccountUsername(m_username, m_service, queued, false);
    // Blocks this thread until every queued download has ended or been cancelled.
    m_queue->waitUntilAllOperationsAreFinished();
}

void TDWApiBackupOperation::closingSteps()
{
    // On this thread and after every download has ended, so both see the final export statuses.
    TDWRuleUpdateOperation(m_engine, QStringList{m_username}, QStringList{m_service}).main();
    TDWDownloadCountUpdateOperation(m_engine, m_username, m_service).main();
    if (m_monitor)
        m_monitor->doneBackingUpAccountUsername(m_username, m_service);
}

TDWError TDWApiBackupOperation::listWithBackupIterationId(const TDWManagedObjectID &backupIterationId)
{
    std::unique_ptr<TDWListRetrievalOperation> made =
        m_engine.part<TDWListRetrievalClasses>().create(ListRetrievalClass, m_engine, m_username, m_service, backupIterationId, m_queue.get());
    if (!made) {
        // Handled as a list retrieval that failed: the downloads go on over what the store holds.
        tdwLog(QStringLiteral("ERROR: No list retrieval class \"%1\"").arg(ListRetrievalClass));
        return {};
    }
    // Held as shared_ptr because the list queue takes the same retrieval and this method reads its
    // failure afterwards.
    const std::shared_ptr<TDWListRetrievalOperation> retrieval(std::move(made));
    std::shared_ptr<TDWOperationQueue> list = std::make_shared<TDWOperationQueue>();
    {
        std::lock_guard lock(m_queueMutex);
        // Swapped in and filled under the lock. A cancel() that came earlier is seen through
        // isCancelled() here, and one that comes later finds this queue.
        m_listOpQueue = list;
        list->addOperation(retrieval);
        if (isCancelled())
            retrieval->cancel();
    }
    // Waits outside the lock, so cancel() can take the lock meanwhile.
    list->waitUntilAllOperationsAreFinished();
    // mainPhase() uses this error to decide whether the run stops before exports.
    return retrieval->failureCause();
}

void TDWApiBackupOperation::queueExports()
{
    if (m_monitor)
        m_monitor->queueingIndividualItemBackupsForAccountUsername(m_username, m_service);
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    TDWError error;
    // If the account cannot be found, nothing is queued; mainPhase() still waits and the closing
    // steps still run.
    if (!moc || !TDWAccount::byUsername(m_username, *moc, &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to find account in TDWApiBackupOperation doExports."));
        if (moc)
            moc->reset();
        return;
    }
    // A failed lookup gives an empty list, so no download is queued.
    const QList<TDWManagedObjectID> ids =
        TDWDocRev::idsNeedingRetrievalByService(m_service, m_accountServiceStore, TDWDocRev::NoLimit, *moc, &error).value_or(QList<TDWManagedObjectID>());
    // The context is reset before any download starts; only object IDs are passed on.
    moc->reset();
    const QString className = m_engine.serviceTable().serviceConfig(m_service).exportOperationClass;
    if (className.isEmpty()) {
        tdwLog(QStringLiteral("ERROR: No exportOperationClass defined."));
        return;
    }
    for (const TDWManagedObjectID &id : ids) {
        std::unique_ptr<TDWOperation> made = m_engine.part<TDWExportOperationClasses>().create(className, m_engine, id, m_username);
        // An unknown class stops the queueing at the first item, and downloads already queued go
        // on.
        if (!made) {
            tdwLog(QStringLiteral("ERROR: No export operation class \"%1\"").arg(className));
            return;
        }
        const std::shared_ptr<TDWOperation> download(std::move(made));
        TDWOperation *ended = download.get();
        // Captures a raw pointer, because capturing the shared pointer would make the download own
        // itself.
        download->setCompletionCallback([this, ended] { downloadEnded(*ended); });
        // The lock is taken per item, so cancel() and stopDownloadsFor() can interleave between
        // additions.
        std::lock_guard lock(m_queueMutex);
        // A cancel (the service disabled) or a download that ended the run
        // stops the queueing as well as the queued downloads.
        if (isCancelled() || !m_downloadStop.isNull())
            return;
        m_queue->addOperation(download);
    }
}

void TDWApiBackupOperation::downloadEnded(const TDWOperation &download)
{
    // Only item downloads report a failure cause; any other operation ends without effect here.
    if (const auto *item = dynamic_cast<const TDWItemDownload *>(&download))
        stopDownloadsFor(item->failureCause());
}

bool TDWApiBackupOperation::stopDownloadsFor(const TDWError &failure)
{
    // An item's failure leaves the others to try; a cancel was asked for.
    if (!failure.endsRun() || failure.scope() == TDWError::Scope::Cancelled)
        return false;
    {
        // The first run-ending failure wins. Later ones return true without logging or cancelling
        // again.
        std::lock_guard lock(m_queueMutex);
        if (!m_downloadStop.isNull())
            return true;
        m_downloadStop = failure;
    }
    // Told once; what was not asked for stays to fetch in the next run.
    tdwLog(QStringLiteral("ERROR: Stopped downloading %1 items of %2: %3").arg(m_service, m_username, failure.localizedDescription()));
    // Cancelling happens outside the lock. queueExports() checks m_downloadStop under the lock, so
    // it adds nothing after this point.
    m_queue->cancelAllOperations();
    return true;
}

#include "mail/TDWMailBackupOperation.h"

#include "agent/TDWCheckForMissingOperation.h"
#include "agent/TDWDownloadCountUpdateOperation.h"
#include "agent/TDWRuleUpdateOperation.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWDownloadCountChanges.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWImapConnectionMgr.h"
#include "mail/TDWMailListRetrievalOperation.h"
#include "mail/TDWMultiMessageExportOperation.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/imap/TDWImapSession.h"
#include "platform/store/TDWContextReset.h"
#include "status/TDWActivityMonitor.h"

#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <utility>

TDWMailBackupOperation::TDWMailBackupOperation(TDWEngineContext &engine, const QString &username, const QString &service)
    : m_engine(engine)
    , m_username(username)
    , m_service(service)
    , m_enabledWatch(std::make_unique<TDWBackupEnabledWatch>(engine, username, TDWServiceIds::Mail, [this] { cancel(); }))
{
    m_queue.setMaxConcurrentOperationCount(1);
}

TDWMailBackupOperation::~TDWMailBackupOperation() = default;

void TDWMailBackupOperation::cancel()
{
    std::lock_guard lock(m_queueMutex);
    TDWOperation::cancel();
    m_queue.cancelAllOperations();
    m_downloadQueue.cancelAllOperations();
}

void TDWMailBackupOperation::main()
{
    m_monitor = m_engine.activityMonitor();
    const std::shared_ptr<TDWStoreMgr> storeMgr = m_engine.masterStore().storeMgr();
    m_accountServiceStore = storeMgr ? storeMgr->storeForAccountUsername(m_username, TDWServiceIds::Mail) : nullptr;
    if (!m_accountServiceStore) {
        tdwLog(QStringLiteral("ERROR: Unable to find account/service store."));
        return;
    }
    // Watching before the counters are marked stale: nothing the run writes goes
    // unseen. Counters that were not right are counted again whatever the run does.
    m_countChanges = std::make_unique<TDWDownloadCountChanges>(m_accountServiceStore);
    m_countsUpToDateAtStart = TDWDownloadCountUpdateOperation::markStale(m_engine, m_username, m_service);
    if (!m_countsUpToDateAtStart)
        m_countChanges.reset();
    try {
        backUp();
    } catch (const std::exception &e) {
        tdwLog(QStringLiteral("ERROR: Unexpected exception in MailBackupOperation: %1").arg(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        closingSteps();
        throw;
    }
    closingSteps();
}

void TDWMailBackupOperation::backUp()
{
    m_enabledWatch->checkBackupEnabled();
    if (isCancelled())
        return;
    // The listing's first command then finds the connection signed in, or
    // nearly: its connect, TLS handshake and sign-in run while the stores
    // are readied below.
    if (const std::shared_ptr<TDWImapSession> session = TDWImapConnectionMgr::imapSessionForUsername(m_engine, m_username))
        session->openConnection();
    // The check runs while the listing waits for the server; however the backup
    // ends from here, it has ended before the backup does.
    m_checkQueue.addOperation(std::make_shared<TDWCheckForMissingOperation>(m_engine, m_username, TDWServiceIds::Mail));
    const auto checked = qScopeGuard([this] { waitForCheck(); });
    const bool exports = !m_engine.defaults().boolForKey(TDWSettingsKeys::DontDoExports);
    const std::shared_ptr<TDWMultiMessageExportOperation> download = exports ? startDownloadDuringListing() : nullptr;
    // However the backup ends from here, the download has ended before it does.
    const auto ended = qScopeGuard([&] {
        if (download)
            endDownload(download);
    });
    list(download);
    if (m_monitor)
        m_monitor->doneBackingUpAccountUsername(m_username, m_service);
    if (isCancelled())
        return;
    if (exports)
        doExports(download);
}

std::shared_ptr<TDWMultiMessageExportOperation> TDWMailBackupOperation::startDownloadDuringListing()
{
    if (m_engine.serviceTable().getThrottleLevel(m_engine.defaults()).value(QStringLiteral("messagesperiteration")).toLongLong() >= 0)
        return nullptr;
    if (!setAllQueuedExportsBackedUpLast(false))
        return nullptr;
    // Queued at the first batch with messages to download: a run with none
    // (a warm one with nothing changed) starts no thread to wait for them.
    return std::make_shared<TDWMultiMessageExportOperation>(m_engine, m_username);
}

void TDWMailBackupOperation::queueDownload(const std::shared_ptr<TDWMultiMessageExportOperation> &download)
{
    std::lock_guard lock(m_queueMutex);
    if (m_downloadQueued || isCancelled())
        return;
    m_downloadQueued = true;
    m_downloadQueue.addOperation(download);
}

namespace {

// Adds the range to ranges ordered by sequence number, merged with the last one where they touch.
void joinSequences(QList<std::pair<qint64, qint64>> &ranges, qint64 first, qint64 last)
{
    if (!ranges.isEmpty() && ranges.last().second + 1 >= first && ranges.last().first <= last + 1)
        ranges.last() = {std::min(first, ranges.last().first), std::max(last, ranges.last().second)};
    else
        ranges.append({first, last});
}

} // namespace

void TDWMailBackupOperation::addStoredBatch(const std::shared_ptr<TDWMultiMessageExportOperation> &download, qint64 first, qint64 last)
{
    // Nothing is taken before the check has ended: what it finds gone must be
    // taken too. A batch with nothing to download holds neither the listing up
    // behind the check nor a thread for the download; it is handed over with
    // the next one stored, or else found with what the listing did not queue.
    joinSequences(m_sequencesAwaitingCheck, first, last);
    if (!m_downloadQueued || m_checkQueue.operationCount() != 0) {
        if (const auto waiting = numNeedingRetrieval(first, last); waiting && *waiting == 0)
            return;
        waitForCheck();
    }
    // The download reads each range's waiting revisions when it nears them.
    for (const auto &[from, to] : std::exchange(m_sequencesAwaitingCheck, {})) {
        download->addSequences(from, to);
        joinSequences(m_queuedSequences, from, to);
    }
    queueDownload(download);
}

std::optional<qint64> TDWMailBackupOperation::numNeedingRetrieval(qint64 first, qint64 last) const
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return std::nullopt;
    const TDWContextReset resetOnExit{moc.get()};
    return TDWDocRev::mailCountNeedingRetrievalInSequences(m_accountServiceStore, first, last, *moc, nullptr);
}

void TDWMailBackupOperation::waitForCheck()
{
    m_checkQueue.waitUntilAllOperationsAreFinished();
}

void TDWMailBackupOperation::endDownload(const std::shared_ptr<TDWMultiMessageExportOperation> &download)
{
    download->finishAdding();
    bool queued = false;
    {
        std::lock_guard lock(m_queueMutex);
        queued = std::exchange(m_downloadQueued, true);
    }
    // One never queued runs here, on the thread that waits for it: it takes
    // what the run's end gave it, or ends at once as one that found nothing.
    // cancel() sets the flag before it cancels the queue.
    if (queued)
        m_downloadQueue.waitUntilAllOperationsAreFinished();
    else
        m_downloadQueue.runOperation(download, [this] { return !isCancelled(); });
}

void TDWMailBackupOperation::closingSteps()
{
    // After every download has ended, so both see the final export statuses.
    TDWRuleUpdateOperation(m_engine, QStringList{m_username}, QStringList{m_service}).main();
    // A recount reads every latest revision: counters that were right are
    // moved by what the run changed, or left as they are when it changed nothing.
    // The watch ends here: later writes are no part of this run.
    const std::unique_ptr<TDWDownloadCountChanges> changes = std::move(m_countChanges);
    if (!changes || !movedCounts(*changes))
        TDWDownloadCountUpdateOperation(m_engine, m_username, m_service).main();
    if (m_monitor)
        m_monitor->doneBackingUpAccountUsername(m_username, m_service);
}

bool TDWMailBackupOperation::movedCounts(const TDWDownloadCountChanges &changes)
{
    if (!changes.written()) {
        TDWDownloadCountUpdateOperation::markUpToDate(m_engine, m_username, m_service);
        return true;
    }
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return false;
    const TDWContextReset resetOnExit{moc.get()};
    const std::optional<QHash<qint64, qint64>> moved = changes.countChanges(*moc, nullptr);
    return moved && TDWDownloadCountUpdateOperation::moveBy(m_engine, m_username, m_service, *moved);
}

void TDWMailBackupOperation::list(const std::shared_ptr<TDWMultiMessageExportOperation> &download)
{
    TDWManagedObjectID iterationId;
    if (const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc()) {
        const TDWContextReset resetOnExit{moc.get()};
        TDWError error;
        if (const TDWBackupIteration::Ptr iteration = TDWBackupIteration::latestBackupIteration(m_engine.defaults(), *moc, &error))
            iterationId = iteration->objectID();
    }
    if (iterationId.isNull()) {
        tdwLog(QStringLiteral("ERROR: Unable to find backup iteration in TDWMailBackupOperation."));
        cancel();
        return;
    }
    // Its outcome reaches the activity monitor; the downloads go on over what the store holds.
    const auto listing = std::make_shared<TDWMailListRetrievalOperation>(m_engine, m_username, iterationId);
    if (download)
        listing->setBatchStored([this, download](qint64 first, qint64 last) { addStoredBatch(download, first, last); });
    runOnQueue(listing);
}

void TDWMailBackupOperation::doExports(const std::shared_ptr<TDWMultiMessageExportOperation> &download)
{
    waitForCheck();
    if (!download && !setAllQueuedExportsBackedUpLast(false))
        return;
    const qint64 limit = m_engine.serviceTable().getThrottleLevel(m_engine.defaults()).value(QStringLiteral("messagesperiteration")).toLongLong();
    if (m_monitor)
        m_monitor->queueingIndividualItemBackupsForAccountUsername(m_username, TDWServiceIds::Mail);

    std::optional<QList<TDWManagedObjectID>> ids;
    bool moreBatches = false;
    if (const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc()) {
        const TDWContextReset resetOnExit{moc.get()};
        // One more than the limit tells whether another pass is needed; it is never downloaded in this one.
        const quint64 maxResults = download || limit < 0 ? TDWDocRev::NoLimit : quint64(limit) + 1;
        if (download)
            ids = TDWDocRev::mailIdsNeedingRetrievalOutsideSequences(m_queuedSequences, m_accountServiceStore, *moc, nullptr);
        else
            ids = TDWDocRev::idsNeedingRetrievalByService(TDWServiceIds::Mail, m_accountServiceStore, maxResults, *moc, nullptr);
        if (ids && !download && limit >= 0 && ids->size() == qsizetype(maxResults)) {
            ids->resize(qsizetype(limit));
            moreBatches = true;
        }
    }
    if (!ids) {
        tdwLog(QStringLiteral("ERROR: Unable to determine ids needing retrieval for mail in BackupOperation."));
        return;
    }

    if (download) {
        // Those queued while the listing ran and not yet done count with the rest.
        download->add(*ids, true);
        const qsizetype waiting = download->numWaiting();
        if (m_monitor && waiting > 0)
            m_monitor->queuedIndividualItemBackupsForAccountUsername(m_username, m_service, waiting, false);
        endDownload(download);
        setAllQueuedExportsBackedUpLast(download->isFinished() && download->completeSuccess());
        return;
    }
    std::shared_ptr<TDWMultiMessageExportOperation> batch;
    if (!ids->isEmpty()) {
        // The monitor hears how many are queued before the first download can end.
        if (m_monitor)
            m_monitor->queuedIndividualItemBackupsForAccountUsername(m_username, m_service, ids->size(), moreBatches);
        batch = std::make_shared<TDWMultiMessageExportOperation>(m_engine, m_username, std::move(*ids));
        runOnQueue(batch);
    }
    setAllQueuedExportsBackedUpLast(!batch || (batch->isFinished() && batch->completeSuccess()));
}

void TDWMailBackupOperation::runOnQueue(const std::shared_ptr<TDWOperation> &operation)
{
    // cancel() sets the flag before it cancels the queue.
    m_queue.runOperation(operation, [this] { return !isCancelled(); });
}

bool TDWMailBackupOperation::setAllQueuedExportsBackedUpLast(bool backedUp)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    const TDWAccount::Ptr account = moc ? TDWAccount::byUsername(m_username, *moc, nullptr) : nullptr;
    const auto setting = account ? account->settingForService(TDWServiceIds::Mail) : nullptr;
    if (!setting) {
        tdwLog(QStringLiteral("ERROR: Unable to find account while doing exports in TDWMailBackupOperation."));
        return false;
    }
    setting->setAllQueuedExportsBackedUpLast(backedUp);
    TDWError error;
    if (!moc->save(&error))
        tdwLog(QStringLiteral("ERROR: Unable to save in TDWMailBackupOperation doExports: %1").arg(error.localizedDescription()));
    return true;
}

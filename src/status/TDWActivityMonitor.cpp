/*
 * Tracks backup progress for the displays: one record per account and service, keyed "username,
 * service", plus one under the global key; a list of those keys in the order they were created; a
 * separate map of failed list retrievals; and the set of revisions being downloaded. A cycle
 * begins by clearing the records. Each stage report then creates its record on demand, sets its
 * status or counters and posts a change notification, and doneBackingUpAccountUsername() removes
 * the record. The mutex is recursive because public methods call one another while holding it,
 * e.g. downloadBeganForDocRevObjectId() reaching downloadsBeganAndStopped().
 */
#include "status/TDWActivityMonitor.h"

#include "common/BKSNotUtils.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWStoreError.h"

#include <atomic>
#include <memory>

namespace {

// Key of the record for work not tied to an account; that record is created with an empty username
// and service.
const QString GlobalKey = QStringLiteral("global");

TDWDownloadedRevision downloadedRevision(const TDWDoc &doc, const TDWManagedObjectID &docRevId)
{
    // Collects the four values a download notification carries, taking them from the revision's
    // document.
    return {docRevId, doc.docId(), doc.accountUsername(), doc.service()};
}

TDWNotificationInfo downloadUserInfo(const TDWDownloadedRevision &revision)
{
    // User info shared by the RetrievalStarted and RetrievalAttempted notifications; the revision
    // id travels wrapped in a QVariant.
    return {{TDWNotifications::DocIdKey, revision.docId},
            {TDWNotifications::AccountUsernameKey, revision.accountUsername},
            {TDWNotifications::ServiceKey, revision.service},
            {TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(revision.docRevId)}};
}

} // namespace

TDWActivityMonitor::TDWActivityMonitor(const TDWMasterStore &masterStore)
    : m_masterStore(masterStore)
{
}

TDWActivityMonitor::~TDWActivityMonitor() = default;

void TDWActivityMonitor::beganBackupCycle()
{
    std::lock_guard lock(m_mutex);
    // Records and their order are cleared together, so currentStatusValues() never meets a key
    // without a record. Failed list retrievals and current downloads are kept across cycles.
    m_indexRetrievalStatusValues.clear();
    m_orderedAccountServiceKeys.clear();
    BKSNotUtils::postNotificationName(TDWNotifications::BackupInProgress, this, {}, false);
}

void TDWActivityMonitor::endedBackupCycle()
{
    std::lock_guard lock(m_mutex);
    BKSNotUtils::postNotificationName(TDWNotifications::FailedBackup, this, {}, false);
}

void TDWActivityMonitor::startedCheckingRules()
{
    setGlobalStatus(CheckingRules);
}

void TDWActivityMonitor::startedStatusCache()
{
    setGlobalStatus(UpdatingStatusCache);
}

void TDWActivityMonitor::doneGlobal()
{
    std::lock_guard lock(m_mutex);
    // Removing the global record is how a global stage ends; globalOperationStatus() then returns
    // nothing.
    removeKey(GlobalKey);
    notifyGlobal();
}

void TDWActivityMonitor::done()
{
    // Ends only the global stage; per-account records go through doneBackingUpAccountUsername().
    doneGlobal();
}

void TDWActivityMonitor::startedRetrievingMailListForAccountUsername(const QString &username, bool initial)
{
    std::lock_guard lock(m_mutex);
    TDWActivityMonitorBackupStatus &record = recordCreatingIfNecessary(username, TDWServiceIds::Mail);
    record.status = RetrievingList;
    record.initial = initial;
    // A new retrieval clears an earlier failure for the same account and service.
    m_failedListRetrievals.remove(keyFor(username, TDWServiceIds::Mail));
    notifyWithAccountUsername(username, TDWServiceIds::Mail);
}

void TDWActivityMonitor::updateRetrievingAllMailListForAccountUsername(const QString &username, qint64 startIndex, qint64 messageCount,
                                                                       qint64 currentIndex)
{
    std::lock_guard lock(m_mutex);
    TDWActivityMonitorBackupStatus &record = recordCreatingIfNecessary(username, TDWServiceIds::Mail);
    record.status = RetrievingList;
    // Progress counts from startIndex: with startIndex 100, messageCount 500 and currentIndex 300
    // it is 200 / 400 = 0.5.
    record.pctComplete = getPctWithNumerator(currentIndex - startIndex, messageCount - startIndex);
    notifyWithAccountUsername(username, TDWServiceIds::Mail);
}

void TDWActivityMonitor::startedRetrievingApiListForAccountUsername(const QString &username, const QString &service, bool initial)
{
    std::lock_guard lock(m_mutex);
    TDWActivityMonitorBackupStatus &record = recordCreatingIfNecessary(username, service);
    record.status = RetrievingList;
    // The count restarts for each retrieval, so no count line shows until the first update
    // arrives.
    record.numItemsRetrieved = 0;
    record.initial = initial;
    m_failedListRetrievals.remove(keyFor(username, service));
    notifyWithAccountUsername(username, service);
}

void TDWActivityMonitor::updateApiListForAccountUsername(const QString &username, const QString &service, qint64 numItemsRetrieved)
{
    std::lock_guard lock(m_mutex);
    recordCreatingIfNecessary(username, service).numItemsRetrieved = numItemsRetrieved;
    notifyWithAccountUsername(username, service);
}

void TDWActivityMonitor::doneRetrievingListForAccountUsername(const QString &username, const QString &service, qint32 reason)
{
    std::lock_guard lock(m_mutex);
    // On success the record is left unchanged and only IndexRetrievalSucceeded is posted, not a
    // status change.
    if (reason == 0) {
        m_failedListRetrievals.remove(keyFor(username, service));
        BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalSucceeded, this,
                                          {{TDWNotifications::AccountUsernameKey, username}, {TDWNotifications::ServiceKey, service}},
                                          false);
        return;
    }
    TDWActivityMonitorBackupStatus &record = recordCreatingIfNecessary(username, service);
    record.status = ListRetrievalFailed;
    // A copy is stored, so it survives the record's removal at the end of the account's backup or
    // at the next cycle.
    m_failedListRetrievals.insert(keyFor(username, service), record);
    notifyWithAccountUsername(username, service);
}

void TDWActivityMonitor::startedValidatingBackupsForAccountUsername(const QString &username, const QString &service)
{
    std::lock_guard lock(m_mutex);
    TDWActivityMonitorBackupStatus &record = recordCreatingIfNecessary(username, service);
    record.status = ValidatingBackups;
    record.initial = false;
    notifyWithAccountUsername(username, service);
}

void TDWActivityMonitor::queueingIndividualItemBackupsForAccountUsername(const QString &username, const QString &service)
{
    std::lock_guard lock(m_mutex);
    recordCreatingIfNecessary(username, service).status = QueueingDownloads;
    notifyWithAccountUsername(username, service);
}

void TDWActivityMonitor::queuedIndividualItemBackupsForAccountUsername(const QString &username, const QString &service,
                                                                       qint64 numItems, bool moreBatches)
{
    std::lock_guard lock(m_mutex);
    TDWActivityMonitorBackupStatus &record = recordCreatingIfNecessary(username, service);
    record.status = Downloading;
    record.numQueuedItems = numItems;
    // A new batch restarts the processed count, so the fraction describes this batch alone: 50
    // done of 200 queued reads 0.25.
    record.numQueuedItemsProcessed = 0;
    record.moreBatches = moreBatches;
    notifyWithAccountUsername(username, service);
}

void TDWActivityMonitor::doneBackingUpAccountUsername(const QString &username, const QString &service)
{
    std::lock_guard lock(m_mutex);
    // The key also leaves the ordered list; the notification still names the account and service
    // whose record is now gone.
    removeKey(keyFor(username, service));
    notifyWithAccountUsername(username, service);
}

void TDWActivityMonitor::downloadBeganForDocRevObjectId(const TDWManagedObjectID &docRevId)
{
    std::lock_guard lock(m_mutex);
    // The revision counts as downloading before the lookup, so it stays in the set even when the
    // lookup below fails.
    m_currentDownloads.insert(docRevId);

    const std::unique_ptr<TDWManagedObjectContext> moc = m_masterStore.newMoc();
    // Without an open store there is no context to read the revision from.
    if (!moc) {
        tdwLog(QStringLiteral("ERROR: Unable to execute fetch request in downloadBeganForDocRevObjectId: %1")
                   .arg(QStringLiteral("no store is open")));
        return;
    }
    const TDWContextReset resetOnExit{moc.get()};
    TDWError error;
    const auto docRev = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(docRevId, &error));
    const auto doc = docRev ? docRev->doc() : nullptr;
    if (!doc) {
        // A store error other than a missing object is logged with its description. A missing
        // object, an error from another domain, or a revision without a document is logged as zero
        // results.
        if (!docRev && error.domain() == TDWStoreError::Domain && error.code() != TDWStoreError::ObjectNotFound)
            tdwLog(QStringLiteral("ERROR: Unable to execute fetch request in downloadBeganForDocRevObjectId: %1")
                       .arg(error.localizedDescription()));
        else
            tdwLog(QStringLiteral("ERROR: Unexpected number of results for fetch request in downloadBeganForDocRevObjectId: %1").arg(0));
        return;
    }
    // downloadBegan() takes the lock again, which the recursive mutex allows, and inserts the id
    // once more, which leaves the set unchanged.
    downloadBegan(downloadedRevision(*doc, docRevId));
}

void TDWActivityMonitor::downloadBegan(const TDWDownloadedRevision &revision)
{
    downloadsBegan({revision});
}

void TDWActivityMonitor::downloadsBegan(const QList<TDWDownloadedRevision> &revisions)
{
    downloadsBeganAndStopped(revisions, {});
}

void TDWActivityMonitor::downloadBeganForDocRevObjectIds(const QList<TDWManagedObjectID> &docRevIds)
{
    {
        // Only the insertion is locked; the store is read and each RetrievalStarted is posted
        // without holding the mutex.
        std::lock_guard lock(m_mutex);
        for (const TDWManagedObjectID &docRevId : docRevIds)
            m_currentDownloads.insert(docRevId);
    }
    const std::unique_ptr<TDWManagedObjectContext> moc = m_masterStore.newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    for (const TDWManagedObjectID &docRevId : docRevIds) {
        // Every id is looked up in the same context; a null context makes every lookup fail.
        const auto docRev = moc ? std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(docRevId, nullptr)) : nullptr;
        const auto doc = docRev ? docRev->doc() : nullptr;
        if (!doc) {
            tdwLog(QStringLiteral("ERROR: Called TDWActivityMonitor downloadBeganForDocRevObjectId with Object ID that could not be found."));
            // Stops at the first id that cannot be resolved; the later ids stay in the download
            // set without a started notification.
            return;
        }
        BKSNotUtils::postNotificationName(TDWNotifications::RetrievalStarted, this, downloadUserInfo(downloadedRevision(*doc, docRevId)), false);
    }
}

void TDWActivityMonitor::downloadStoppedForDocRevObjectId(const TDWManagedObjectID &docRevId, qint32 /*reason*/, bool willRetry)
{
    std::lock_guard lock(m_mutex);
    // Removed before the lookup, so the set is updated even when the revision can no longer be
    // found.
    m_currentDownloads.remove(docRevId);

    const std::unique_ptr<TDWManagedObjectContext> moc = m_masterStore.newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    const auto docRev = moc ? std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(docRevId, nullptr)) : nullptr;
    const auto doc = docRev ? docRev->doc() : nullptr;
    if (!doc) {
        tdwLog(QStringLiteral("ERROR: Called TDWActivityMonitor downloadStoppedForDocRevObjectId with Object ID that could not be found."));
        return;
    }
    // The status passed on is the revision's export status as stored at this moment.
    downloadStopped(downloadedRevision(*doc, docRevId), docRev->exportStatus(), willRetry);
}

void TDWActivityMonitor::downloadStopped(const TDWDownloadedRevision &revision, qint64 exportStatus, bool willRetry)
{
    std::lock_guard lock(m_mutex);
    m_currentDownloads.remove(revision.docRevId);
    const auto record = m_indexRetrievalStatusValues.find(keyFor(revision.accountUsername, revision.service));
    // Only a final stop advances the batch, because a download that will be retried is reported
    // again later. Stops for a record that is gone, because the account finished or a cycle
    // restarted, are not counted.
    if (!willRetry && record != m_indexRetrievalStatusValues.end())
        ++record->numQueuedItemsProcessed;
    TDWNotificationInfo userInfo = downloadUserInfo(revision);
    userInfo.insert(TDWNotifications::DocRevStatusKey, exportStatus);
    BKSNotUtils::postNotificationName(TDWNotifications::RetrievalAttempted, this, userInfo, false);
}

void TDWActivityMonitor::downloadsStopped(const QList<std::pair<TDWDownloadedRevision, qint64>> &revisionsAndStatuses)
{
    downloadsBeganAndStopped({}, revisionsAndStatuses);
}

void TDWActivityMonitor::downloadsBeganAndStopped(const QList<TDWDownloadedRevision> &began,
                                                  const QList<std::pair<TDWDownloadedRevision, qint64>> &stopped)
{
    QList<TDWNotification> notifications;
    // One notification per revision: all the started ones first, then all the stopped ones, each
    // group in its list order.
    notifications.reserve(began.size() + stopped.size());
    // Posted under the lock, as one at a time are: the notifications keep the order of the changes.
    std::lock_guard lock(m_mutex);
    for (const TDWDownloadedRevision &revision : began) {
        m_currentDownloads.insert(revision.docRevId);
        notifications.append(TDWNotification(TDWNotifications::RetrievalStarted, this, downloadUserInfo(revision)));
    }
    for (const auto &[revision, exportStatus] : stopped) {
        m_currentDownloads.remove(revision.docRevId);
        // Every stop here counts as processed, since these downloads are not retried.
        if (const auto record = m_indexRetrievalStatusValues.find(keyFor(revision.accountUsername, revision.service));
            record != m_indexRetrievalStatusValues.end())
            ++record->numQueuedItemsProcessed;
        TDWNotificationInfo userInfo = downloadUserInfo(revision);
        userInfo.insert(TDWNotifications::DocRevStatusKey, exportStatus);
        notifications.append(TDWNotification(TDWNotifications::RetrievalAttempted, this, userInfo));
    }
    BKSNotUtils::postNotifications(std::move(notifications));
}

std::optional<TDWActivityMonitorBackupStatus> TDWActivityMonitor::indexRetrievalStatusForUsername(const QString &username,
                                                                                                  const QString &service) const
{
    std::lock_guard lock(m_mutex);
    const auto record = m_indexRetrievalStatusValues.constFind(keyFor(username, service));
    if (record == m_indexRetrievalStatusValues.cend())
        return std::nullopt;
    return *record;
}

std::optional<TDWActivityMonitorBackupStatus> TDWActivityMonitor::failedListRetrievalForUsername(const QString &username,
                                                                                                 const QString &service) const
{
    std::lock_guard lock(m_mutex);
    const auto record = m_failedListRetrievals.constFind(keyFor(username, service));
    if (record == m_failedListRetrievals.cend())
        return std::nullopt;
    return *record;
}

std::optional<TDWActivityMonitorBackupStatus> TDWActivityMonitor::globalOperationStatus() const
{
    std::lock_guard lock(m_mutex);
    const auto record = m_indexRetrievalStatusValues.constFind(GlobalKey);
    if (record == m_indexRetrievalStatusValues.cend())
        return std::nullopt;
    return *record;
}

QList<TDWActivityMonitorBackupStatus> TDWActivityMonitor::currentStatusValues() const
{
    std::lock_guard lock(m_mutex);
    QList<TDWActivityMonitorBackupStatus> values;
    values.reserve(m_orderedAccountServiceKeys.size());
    for (const QString &key : m_orderedAccountServiceKeys)
        values.append(m_indexRetrievalStatusValues.value(key));
    return values;
}

bool TDWActivityMonitor::docRevExportRetrievalInProgress(const TDWManagedObjectID &docRevId) const
{
    std::lock_guard lock(m_mutex);
    return m_currentDownloads.contains(docRevId);
}

double TDWActivityMonitor::getPctWithNumerator(qint64 numerator, qint64 denominator)
{
    // Example: 30 of 120 gives 0.25, 0 of 0 gives 0, and 5 of 0 gives 1.
    if (numerator == 0)
        return 0.0;
    if (denominator == 0)
        return 1.0;
    return double(numerator) / double(denominator);
}

QString TDWActivityMonitor::keyFor(const QString &username, const QString &service)
{
    // Example: username "u" and service "s" give the key "u, s".
    return QStringLiteral("%1, %2").arg(username, service);
}

TDWActivityMonitorBackupStatus &TDWActivityMonitor::recordCreatingIfNecessary(const QString &username, const QString &service)
{
    const QString key = keyFor(username, service);
    auto record = m_indexRetrievalStatusValues.find(key);
    if (record == m_indexRetrievalStatusValues.end()) {
        TDWActivityMonitorBackupStatus created;
        created.accountUsername = username;
        created.service = service;
        // The new key goes to the end of the ordered list, so records are listed in the order they
        // first appeared.
        record = m_indexRetrievalStatusValues.insert(key, created);
        m_orderedAccountServiceKeys.append(key);
    }
    return *record;
}

TDWActivityMonitorBackupStatus &TDWActivityMonitor::globalRecordCreatingIfNecessary()
{
    auto record = m_indexRetrievalStatusValues.find(GlobalKey);
    if (record == m_indexRetrievalStatusValues.end()) {
        // The global record joins the ordered list like any other, so currentStatusValues()
        // includes it.
        record = m_indexRetrievalStatusValues.insert(GlobalKey, TDWActivityMonitorBackupStatus());
        m_orderedAccountServiceKeys.append(GlobalKey);
    }
    return *record;
}

void TDWActivityMonitor::setGlobalStatus(qint64 status)
{
    std::lock_guard lock(m_mutex);
    // Sets only the status; any other value the global record holds is kept.
    globalRecordCreatingIfNecessary().status = status;
    notifyGlobal();
}

void TDWActivityMonitor::removeKey(const QString &key)
{
    m_indexRetrievalStatusValues.remove(key);
    // Each key is appended once, so removing its first occurrence removes it entirely.
    m_orderedAccountServiceKeys.removeOne(key);
}

void TDWActivityMonitor::notifyWithAccountUsername(const QString &username, const QString &service)
{
    BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalStatusChange, this,
                                      {{TDWNotifications::AccountUsernameKey, username}, {TDWNotifications::ServiceKey, service}}, false);
}

void TDWActivityMonitor::notifyGlobal()
{
    BKSNotUtils::postNotificationName(TDWNotifications::GlobalBackupStatusChange, this, {}, false);
}

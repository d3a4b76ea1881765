/*
 * Prunes one account's service store and its files on disk after a list retrieval.
 * deleteOldBackups() computes the cut-off from the user default, lets pruneStore() delete the
 * expired objects in a fresh master-store context while collecting the paths they held in
 * Removals, saves, and only then passes those paths to removeFromDisk(). deleteOldDocListFiles()
 * works apart from that, judging kept list pages by the number their names begin with rather than
 * by the store.
 */
#include "services/TDWListRetrievalPruner.h"

#include "agent/TDWLockUnlockAllBackupFilesOperation.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/store/TDWContextReset.h"
#include "services/TDWDocListRetrievalOperation.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

QString eventStoresFolder()
{
    // The calendar event stores live in a "calendarevents" folder under the application support
    // folder, apart from the service's backed-up items folder.
    return QDir(TDWMasterStore::applicationSupportFolder()).filePath(QStringLiteral("calendarevents"));
}

// The revision's file and then its folder, so that the folder goes once its last file has.
void appendFileOf(const TDWDocRev::Ptr &rev, QStringList *paths)
{
    const QString filePath = rev->filePath();
    if (filePath.isEmpty())
        return;
    paths->append(filePath);
    paths->append(QFileInfo(filePath).path());
}

void appendFoldersOf(const TDWDoc::Ptr &doc, QStringList *paths, QStringList *eventStores)
{
    if (!doc->dirPath().isEmpty())
        paths->append(doc->dirPath());
    if (!doc->databaseFilePath().isEmpty())
        eventStores->append(doc->databaseFilePath());
}

// The integer that the name begins with (after blanks and a sign), 0 when none:
// the run folders are named by their start time in seconds.
qint64 leadingInteger(const QString &name)
{
    qsizetype i = 0;
    while (i < name.size() && name.at(i).isSpace())
        ++i;
    const qsizetype signAt = i;
    if (i < name.size() && (name.at(i) == u'-' || name.at(i) == u'+'))
        ++i;
    qsizetype end = i;
    while (end < name.size() && name.at(end) >= u'0' && name.at(end) <= u'9')
        ++end;
    // Examples: "  +42.xml" gives 42, "-7x" gives -7, while "abc" and "-" give 0. The digits are
    // taken with the sign, so a run too long for qint64 makes toLongLong() fail and also answers
    // 0.
    return end == i ? 0 : name.mid(signAt, end - signAt).toLongLong();
}

} // namespace

TDWListRetrievalPruner::TDWListRetrievalPruner(const TDWEngineContext &engine, const QString &accountUsername, const QString &service,
                                               TDWPersistentStorePtr accountServiceStore)
    : m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_service(service)
    , m_store(std::move(accountServiceStore))
{
}

std::optional<QDateTime> TDWListRetrievalPruner::cutOff(const QDateTime &now) const
{
    // -1 means keep everything and 0 means the default of DefaultKeepSeconds; any other value is
    // the keep time in seconds, so 3600 puts the cut-off an hour before now.
    const qint32 delta = qint32(m_engine.defaults().integerForKey(TDWSettingsKeys::DeleteReferenceDeltaSeconds));
    if (delta == -1)
        return std::nullopt;
    return now.addSecs(-(delta == 0 ? DefaultKeepSeconds : qint64(delta)));
}

void TDWListRetrievalPruner::deleteOldBackups(bool limitedFullRun)
{
    const std::optional<QDateTime> before = cutOff(TDWClock::now());
    if (!before)
        return;
    Removals removals;
    {
        const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        const TDWContextReset reset(moc.get());
        // A missing context or a failed prune leaves both the store and the disk untouched; the
        // reset runs when this block ends, before any file is removed.
        if (!moc || !pruneStore(*before, limitedFullRun, *moc, &removals))
            return;
    }
    removeFromDisk(removals);
}

bool TDWListRetrievalPruner::pruneStore(const QDateTime &cutOff, bool limitedFullRun, TDWManagedObjectContext &moc, Removals *removals)
{
    TDWError error;
    // The account is only checked for existence here; without it nothing is pruned.
    if (!TDWAccount::byUsername(m_accountUsername, moc, &error)) {
        tdwLog(QStringLiteral("ERROR: deleteOldBackups failed - unable to retrieve account"));
        return false;
    }
    const std::optional<QList<TDWDocRev::Ptr>> oldRevs = TDWDocRev::olderThan(cutOff, m_store, moc, &error);
    if (!oldRevs) {
        tdwLog(QStringLiteral("ERROR: deleteOldBackups failed - unable to retrieve list of old docrev's: %1").arg(error.localizedDescription()));
        return false;
    }
    // Each item's old revisions, from the one query: a query per item would
    // weigh every deletion made so far again, which after a large deletion
    // cost a pass over all of them for each item.
    QList<TDWDoc::Ptr> docs;
    QHash<const TDWDoc *, QList<TDWDocRev::Ptr>> revsOfDoc;
    for (const TDWDocRev::Ptr &rev : *oldRevs) {
        const TDWDoc::Ptr doc = rev->doc();
        if (!doc)
            continue;
        // An item's list is empty only the first time the item is met, so docs holds each item
        // once, in the order of its first old revision.
        QList<TDWDocRev::Ptr> &revs = revsOfDoc[doc.get()];
        if (revs.isEmpty())
            docs.append(doc);
        revs.append(rev);
    }
    for (const TDWDoc::Ptr &doc : docs) {
        for (const TDWDocRev::Ptr &rev : std::as_const(revsOfDoc[doc.get()])) {
            appendFileOf(rev, &removals->paths);
            moc.deleteObject(rev);
            // An item is deleted, and its folders queued after its files, as soon as every
            // revision it has is deleted; an item still keeping a revision that is not deleted
            // stays.
            if (TDWMetadataObject::allDeleted(doc->docRevs())) {
                appendFoldersOf(doc, &removals->paths, &removals->eventStores);
                moc.deleteObject(doc);
            }
        }
    }
    // Only for the Docs service: a limited full run also drops every item whose type is not a
    // Google document type, whatever its age.
    if (limitedFullRun && m_service == TDWServiceIds::Docs && !removeOtherThanGoogleDocs(moc, removals))
        return false;
    // A failed query of folder links or of iterations just skips that step; the rest is still
    // saved.
    for (const TDWDocParent::Ptr &link : TDWDocParent::obsoletedBefore(cutOff, m_store, moc).value_or(QList<TDWDocParent::Ptr>()))
        moc.deleteObject(link);
    for (const TDWBackupIteration::Ptr &iteration :
         TDWBackupIteration::backupIterationsNotOutdatedBefore(cutOff, moc).value_or(QList<TDWBackupIteration::Ptr>()))
        iteration->setOutdated(true);
    if (!moc.save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save in deleteOldBackups: %1").arg(error.localizedDescription()));
        return false;
    }
    return true;
}

bool TDWListRetrievalPruner::removeOtherThanGoogleDocs(TDWManagedObjectContext &moc, Removals *removals)
{
    QStringList keep;
    for (const QVariant &item : m_engine.serviceTable().docTypeConfigs()) {
        const QVariantMap docType = item.toMap();
        if (TDWDocListRetrievalOperation::googleDocMimeTypes().contains(docType.value(QStringLiteral("googleMimeType")).toString()))
            keep.append(docType.value(QStringLiteral("id")).toString());
    }
    TDWError error;
    const std::optional<QList<TDWDoc::Ptr>> docs = TDWDoc::byDocTypesNotIn(keep, m_store, moc, &error);
    if (!docs) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve docs that need deleting: %1").arg(error.localizedDescription()));
        return false;
    }
    for (const TDWDoc::Ptr &doc : *docs) {
        for (const TDWDocRev::Ptr &rev : doc->docRevs()) {
            appendFileOf(rev, &removals->paths);
            moc.deleteObject(rev);
        }
        appendFoldersOf(doc, &removals->paths, &removals->eventStores);
        moc.deleteObject(doc);
    }
    return true;
}

void TDWListRetrievalPruner::removeFromDisk(const Removals &removals) const
{
    // Every path is resolved against the service's backed-up items folder; paths no longer there,
    // such as a folder queued again after it was removed, are passed over.
    const QDir items(TDWFileMgr::backedUpItemsPathForService(m_service));
    for (const QString &relative : removals.paths) {
        const QString path = items.filePath(relative);
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        if (info.isDir()) {
            // A folder is removed only when TDWFileUtils::emptyDir() answers true for it;
            // otherwise it is kept without a log line.
            if (TDWFileUtils::emptyDir(path) && !QDir(path).removeRecursively())
                tdwLog(QStringLiteral("ERROR: Error deleting directory at “%1”: %2").arg(path, QStringLiteral("unable to remove")));
            continue;
        }
        // Backed-up files may be locked; the outcome is seen in the removal.
        TDWLockUnlockAllBackupFilesOperation::lock(false, path);
        tdwLog(QStringLiteral("Deleting file at %1").arg(path));
        QFile file(path);
        if (!file.remove())
            tdwLog(QStringLiteral("ERROR: Error deleting file at “%1”: %2").arg(path, file.errorString()));
    }
    const QDir eventStores(eventStoresFolder());
    for (const QString &relative : removals.eventStores) {
        const QString path = eventStores.filePath(relative);
        QFile file(path);
        // Event store paths are resolved against the event stores folder instead, and one already
        // gone is not an error.
        if (file.exists() && !file.remove())
            tdwLog(QStringLiteral("ERROR: Error deleting file at “%1”: %2").arg(path, file.errorString()));
    }
}

void TDWListRetrievalPruner::deleteOldDocListFiles()
{
    QString accountDirPath;
    {
        const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        const TDWContextReset reset(moc.get());
        TDWError error;
        if (const TDWAccount::Ptr account = moc ? TDWAccount::byUsername(m_accountUsername, *moc, &error) : nullptr)
            accountDirPath = account->dirPath();
    }
    // No context, no account, or an account without a folder all end here without touching the
    // disk.
    if (accountDirPath.isEmpty())
        return;
    const QDir folder(QDir(TDWFileMgr::itemListXmlPathForService(m_service)).filePath(accountDirPath));
    // Worked case: at now = 1,000,000 seconds the limit is 395,200, so an entry named "395199…"
    // goes while "395200…" stays; names without a leading number answer 0 and are always kept.
    const qint64 limit = TDWClock::now().toSecsSinceEpoch() - ListPageKeepSeconds;
    for (const QString &name : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const qint64 stamp = leadingInteger(name);
        if (stamp == 0 || stamp >= limit)
            continue;
        const QString path = folder.filePath(name);
        // Entries are removed whether file or folder, and a failed removal is not logged.
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

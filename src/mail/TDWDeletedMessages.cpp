/*
 * Ends a pass over All Mail in two steps. The first marks as deleted the message items that this
 * backup iteration did not see again, stamping them with the iteration date. The second purges
 * revisions obsoleted before a cutoff that keepingSeconds derives. In the purge, anyExpired first
 * does a cheap check. Expired revisions, items left without revisions (with their mail item links)
 * and expired setting history are then deleted in one save. The backed-up files go only after that
 * save succeeds, through removeFile.
 */
#include "mail/TDWDeletedMessages.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceIds.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupSettingHistory.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMailItem.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/store/TDWSqliteStatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString MessageDocType = QStringLiteral("message");
// 7776000 seconds is 90 × 86400, i.e. 90 days.
constexpr qint64 DefaultKeepingSeconds = 7776000;

} // namespace

TDWDeletedMessages::TDWDeletedMessages(TDWAllMailSyncContext context)
    : m_context(std::move(context))
{
}

std::optional<qint64> TDWDeletedMessages::keepingSeconds(const TDWEngineContext &engine)
{
    // The setting is narrowed to 32 bits. -1 switches the purge off, and 0 falls back to the
    // default. A setting of 86400, for example, keeps revisions for one day.
    const qint32 seconds = qint32(engine.defaults().integerForKey(TDWSettingsKeys::DeleteReferenceDeltaSeconds));
    if (seconds == -1)
        return std::nullopt;
    return seconds == 0 ? DefaultKeepingSeconds : seconds;
}

bool TDWDeletedMessages::virtuallyDeleteOldWithSequenceGreaterThan(qint64 sequence)
{
    const auto moc = m_context.engine.masterStore().newMoc();
    // Without its iteration the pass cannot tell which revisions it stamped, so nothing is marked.
    if (!moc->existingObjectWithID(m_context.backupIterationObjectID, nullptr)) {
        tdwLog(QStringLiteral("ERROR: virtuallyDeleteOldWithSequenceGreaterThan unable to find backup iteration."));
        return false;
    }
    // The date serves twice. In the filter, lastSeenDate != date excludes the revisions this pass
    // saw. In the loop, it is the obsoleted and deleted date written.
    const QDateTime date = m_context.backupIterationDate;
    TDWError error;
    // The items past the number first, through its index: the predicate alone reads every revision of the store.
    const auto vanished =
        TDWEntityFetch(*moc, QStringLiteral("DocRev"))
            .whereSql(QStringLiteral("t.\"doc\" IN (SELECT pk FROM \"Doc\" WHERE \"allMailSeq\" > ?)"), {qint32(sequence)})
            .where(QStringLiteral("doc.deleted = 0 and doc.docType = %@ and doc.allMailSeq > %@ and latest = 1 and lastSeenDate != %@"),
                   {MessageDocType, qint32(sequence), date})
            .in(m_context.store)
            .objects<TDWDocRev>(&error);
    if (!vanished) {
        tdwLog(QStringLiteral("ERROR: virtuallyDeleteOldWithSequenceGreaterThan could not find docRev's: %1").arg(error.description()));
        return false;
    }
    // The revisions and items stay in the store. Only their dates change, so a later purge can
    // remove them once the keeping time has passed.
    for (const TDWDocRev::Ptr &revision : *vanished) {
        revision->setObsoletedDate(date);
        const TDWDoc::Ptr doc = revision->doc();
        doc->setDeleted(true);
        doc->setDeletedDate(date);
    }
    const bool saved = moc->save(&error);
    if (!saved)
        tdwLog(QStringLiteral("ERROR: Unable to save in virtuallyDeleteOldWithSequenceGreaterThan: %1").arg(error.description()));
    // Reset drops the fetched objects from the context whether the save succeeded or not.
    moc->reset();
    return saved;
}

void TDWDeletedMessages::purgeOldDeletedBackups()
{
    const auto moc = m_context.engine.masterStore().newMoc();
    // Without the account, nothing is purged.
    if (!TDWAccount::byUsername(m_context.accountUsername, *moc, nullptr)) {
        tdwLog(QString::fromUtf8("ERROR: Unable to retrieve account for “%1”").arg(m_context.accountUsername));
        return;
    }
    const std::optional<qint64> keeping = keepingSeconds(m_context.engine);
    if (!keeping)
        return;
    // With the default 7776000, a run now takes revisions obsoleted more than 90 days ago.
    const QDateTime cutoff = TDWClock::now().addSecs(-*keeping);
    // When the cheap query finds nothing older than the cutoff, the purge stops before fetching
    // any revisions.
    if (!anyExpired(cutoff, *moc))
        return;
    TDWError error;
    // Those obsoleted before the cutoff are picked out of the index of ended
    // revisions alone, where the predicate alone reads every revision's wide row.
    const auto expired = TDWEntityFetch(*moc, QStringLiteral("DocRev"))
                             .whereSql(QStringLiteral("t.pk IN (SELECT pk FROM \"DocRev\" WHERE \"obsoletedDate\" < ?)"), {cutoff})
                             .where(QStringLiteral("doc.docType = %@ and (doc.deleted = 1 or latest = 0) and (obsoletedDate < %@)"), {MessageDocType, cutoff})
                             .in(m_context.store)
                             .prefetching({QStringLiteral("doc")})
                             .objects<TDWDocRev>(&error);
    if (!expired) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve list of old docrev's: %1").arg(error.description()));
        return;
    }
    QStringList files;
    for (const TDWDocRev::Ptr &revision : *expired) {
        const TDWDoc::Ptr doc = revision->doc();
        // A revision whose item is missing or not a message is left untouched.
        if (!doc || doc->docType() != MessageDocType)
            continue;
        // Only backed-up revisions have a file on disk. Its path is collected now and removed only
        // after the save.
        if (revision->exportStatus() == TDWDocRev::BackedUp)
            files.append(revision->filePath());
        moc->deleteObject(revision);
        // The item and its mail item links are deleted when allDeleted reports every revision
        // deleted, counting the one deleted just above.
        if (TDWMetadataObject::allDeleted(doc->docRevs())) {
            for (const TDWMailItem::Ptr &link : doc->mailItems())
                moc->deleteObject(link);
            moc->deleteObject(doc);
        }
    }
    // A failed history lookup yields an empty list, so the revisions are still purged.
    for (const auto &history : TDWBackupSettingHistory::obsoletedByStore(m_context.store, cutoff, *moc).value_or(QList<TDWBackupSettingHistory::Ptr>()))
        moc->deleteObject(history);
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to delete old messages: %1, %2").arg(error.localizedDescription(), error.description()));
        // Rollback discards the pending deletions, and the collected files stay on disk, matching
        // the store.
        moc->rollback();
        moc->reset();
        return;
    }
    // The store no longer names these files: only now may they go.
    for (const QString &path : std::as_const(files))
        removeFile(path);
    moc->reset();
}

bool TDWDeletedMessages::anyExpired(const QDateTime &cutoff, TDWManagedObjectContext &moc) const
{
    // A superset of what the purge takes, from the index of ended revisions and
    // the small history table: most runs find nothing, and spare the fetch of
    // the revisions with their items, the history's and a save.
    bool found = false;
    // LIMIT 1 applies to the whole UNION ALL, so at most one row is read.
    const bool read = moc.executeSql(m_context.store,
                                     QStringLiteral("SELECT 1 FROM \"DocRev\" WHERE \"obsoletedDate\" < ? "
                                                    "UNION ALL SELECT 1 FROM \"BackupSettingHistory\" WHERE \"obsoletedDate\" < ? LIMIT 1"),
                                     {cutoff, cutoff},
                                     [&found](const TDWSqliteStatement &) {
                                         found = true;
                                         // Returning false stops stepping after the first row.
                                         return false;
                                     },
                                     nullptr);
    // A failed look leaves the decision to the purge itself, which logs its failures.
    return found || !read;
}

void TDWDeletedMessages::removeFile(const QString &relativePath) const
{
    // An empty path names no file.
    if (relativePath.isEmpty())
        return;
    // Relative paths are resolved under the mail service's backed-up items folder.
    const QString fullPath = QDir(TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Mail)).filePath(relativePath);
    // A locked file must be unlocked to go; a failure shows in the removal.
    TDWFileLock::setLocked(fullPath, false);
    if (!QFile::remove(fullPath)) {
        tdwLog(QStringLiteral("ERROR: Unable to delete file at: %1").arg(fullPath));
        return;
    }
    // The folder that held the file is removed once it is left empty.
    const QString folder = QFileInfo(fullPath).absolutePath();
    if (TDWFileUtils::emptyDir(folder))
        QDir().rmdir(folder);
}

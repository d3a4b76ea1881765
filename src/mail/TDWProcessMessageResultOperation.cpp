#include "mail/TDWProcessMessageResultOperation.h"

#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "mail/TDWMessageFile.h"
#include "mail/TDWMessageFileWriter.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/imap/TDWImapError.h"
#include "platform/store/TDWContextReset.h"
#include "status/TDWActivityMonitor.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <exception>
#include <utility>

namespace {

void save(TDWManagedObjectContext &moc, const QString &failure)
{
    TDWError error;
    if (!moc.save(&error))
        tdwLog(failure.arg(error.localizedDescription()));
}

// The revision by its identifier, in `moc`.
std::shared_ptr<TDWDocRev> revisionIn(TDWManagedObjectContext *moc, const TDWManagedObjectID &docRevId)
{
    return moc ? std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(docRevId, nullptr)) : nullptr;
}

// The folders above `folder` whose entries a new file in it needs on disk
// (the file's own name is synced as the file is saved): the folder holding
// it, always (another download may have made `folder` a moment ago), and
// each one that making the missing folders on the way changes.
QStringList foldersToSyncAbove(const QString &folder)
{
    QStringList folders{QFileInfo(folder).path()};
    for (QString at = folders.last(); !QFileInfo::exists(at) && QFileInfo(at).path() != at; at = QFileInfo(at).path())
        folders.append(QFileInfo(at).path());
    return folders;
}

// Syncs each folder; answers the error of each one that failed.
QHash<QString, TDWError> syncFolders(const QSet<QString> &folders)
{
    QHash<QString, TDWError> failed;
    for (const QString &folder : folders) {
        TDWError error;
        if (!TDWSafeFile::syncFolder(folder, &error))
            failed.insert(folder, error);
    }
    return failed;
}

} // namespace

TDWProcessMessageResultOperation::TDWProcessMessageResultOperation(const TDWManagedObjectID &docRevId)
    : m_revision{docRevId, {}, {}, {}}
{
}

std::shared_ptr<TDWMessageFileWriter> TDWProcessMessageResultOperation::prepareFile()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = TDWMasterStore::shared().newMoc();
    const TDWContextReset resetOnExit{moc.get()};
    const auto revision = revisionIn(moc.get(), m_revision.docRevId);
    // Read once here, so that the monitor looks nothing up for this download.
    if (const TDWDoc::Ptr doc = revision ? revision->doc() : nullptr)
        m_revision = {m_revision.docRevId, doc->docId(), doc->accountUsername(), doc->service()};
    // Told before the request goes out, so that its end can never be reported first.
    if (TDWActivityMonitor *monitor = TDWActivityMonitor::shared()) {
        if (m_revision.docId.isNull())
            monitor->downloadBeganForDocRevObjectId(m_revision.docRevId);
        else
            monitor->downloadBegan(m_revision);
    }
    const QString itemsPath = TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Mail);
    // Revision paths are relative to the backup folder; without either there is nowhere to write.
    if (!revision || itemsPath.isEmpty() || revision->filePath().isEmpty()) {
        tdwLog(QStringLiteral("ERROR: Unable to find where to save message for %1").arg(m_revision.docRevId.uriRepresentation().toString()));
        tellMonitorStopped(revision ? revision->exportStatus() : -1);
        return nullptr;
    }
    m_path = QDir(itemsPath).filePath(revision->filePath());
    const QString folder = QFileInfo(m_path).path();
    m_foldersToSync = foldersToSyncAbove(folder);
    if (!TDWPrivateFiles::makeFolder(folder)) {
        tdwLog(QStringLiteral("ERROR: Unable to create directory at %1: %2").arg(folder, QStringLiteral("the folder could not be created")));
        tellMonitorStopped(revision->exportStatus());
        return nullptr;
    }
    m_file = std::make_shared<TDWMessageFileWriter>(m_path, TDWMessageFile::flagWordFor(*revision));
    return m_file;
}

void TDWProcessMessageResultOperation::main()
{
    saveFile();
    record({this});
}

void TDWProcessMessageResultOperation::saveFile()
{
    // Let go of in any case: a file the download did not complete leaves nothing behind.
    const std::shared_ptr<TDWMessageFileWriter> file = std::exchange(m_file, nullptr);
    if (!m_inputError.isNull())
        return;
    TDWError error;
    if (!file || !file->save(&error))
        m_inputError = TDWImapError::make(TDWImapError::File, error.isNull() ? QStringLiteral("No message file was written.") : error.localizedDescription());
}

void TDWProcessMessageResultOperation::record(const QList<TDWProcessMessageResultOperation *> &results)
{
    if (results.isEmpty())
        return;
    // Once per batch for all of them: the folders above the files' own (a
    // folder made for a file), before any status says a file is there.
    QSet<QString> folders;
    for (const TDWProcessMessageResultOperation *result : results)
        if (result->m_inputError.isNull())
            folders.unite(QSet<QString>(result->m_foldersToSync.cbegin(), result->m_foldersToSync.cend()));
    const QHash<QString, TDWError> unsynced = syncFolders(folders);
    for (TDWProcessMessageResultOperation *result : results)
        for (const QString &folder : std::as_const(result->m_foldersToSync))
            if (unsynced.contains(folder) && result->m_inputError.isNull())
                result->m_inputError = TDWImapError::make(TDWImapError::File, unsynced.value(folder).localizedDescription());

    const bool lock = TDWUserDefaults::standard()->boolForKey(TDWSettingsKeys::LockBackupFiles);
    QList<TDWManagedObjectID> ids;
    bool anyBackedUp = false;
    for (const TDWProcessMessageResultOperation *result : results) {
        ids.append(result->m_revision.docRevId);
        if (!result->m_inputError.isNull()) {
            result->logFailure();
            continue;
        }
        anyBackedUp = true;
        TDWFileLock::setLocked(result->m_path, lock);
    }
    // Statuses the store holds now; -1 for a revision that is gone.
    QHash<TDWManagedObjectID, qint64> statuses;
    try {
        const std::unique_ptr<TDWManagedObjectContext> moc = TDWMasterStore::shared().newMoc();
        const TDWContextReset resetOnExit{moc.get()};
        const auto revisions = moc ? moc->existingObjectsWithIDs(ids, nullptr) : std::nullopt;
        QHash<TDWManagedObjectID, std::shared_ptr<TDWDocRev>> byId;
        for (const TDWManagedObjectPtr &object : revisions.value_or(QList<TDWManagedObjectPtr>()))
            if (const auto revision = std::dynamic_pointer_cast<TDWDocRev>(object))
                byId.insert(revision->objectID(), revision);
        for (const TDWProcessMessageResultOperation *result : results) {
            if (const auto revision = byId.value(result->m_revision.docRevId)) {
                revision->setExportStatus(result->m_inputError.isNull() ? TDWDocRev::BackedUp : TDWDocRev::DownloadFailed);
                statuses.insert(revision->objectID(), revision->exportStatus());
            }
        }
        if (!byId.isEmpty())
            save(*moc, anyBackedUp ? QStringLiteral("ERROR: Unable to save message status: %1") : QStringLiteral("ERROR: Unable to save failed download status: %1"));
    } catch (const std::exception &e) {
        tdwLog(QStringLiteral("ERROR: Unable to save message: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    for (const TDWProcessMessageResultOperation *result : results)
        result->tellMonitorStopped(statuses.value(result->m_revision.docRevId, -1));
}

void TDWProcessMessageResultOperation::logFailure() const
{
    if (m_inputError.domain() == TDWImapError::Domain && m_inputError.code() == TDWImapError::File)
        tdwLog(QStringLiteral("ERROR: Failed to write message to “%1”").arg(m_path));
    else
        tdwLog(QStringLiteral("ERROR: Unable to retrieve message: %1").arg(m_inputError.localizedDescription()));
}

// reason 1: the download is over, whatever came of it; it is not retried in this pass.
void TDWProcessMessageResultOperation::tellMonitorStopped(qint64 exportStatus) const
{
    TDWActivityMonitor *monitor = TDWActivityMonitor::shared();
    if (!monitor)
        return;
    // Without the values (the revision was not found), the monitor looks for itself and logs what it misses.
    if (m_revision.docId.isNull() || exportStatus < 0)
        monitor->downloadStoppedForDocRevObjectId(m_revision.docRevId, 1, false);
    else
        monitor->downloadStopped(m_revision, exportStatus, false);
}

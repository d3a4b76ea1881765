#include "mail/TDWProcessMessageResultOperation.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileDigest.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "mail/TDWMessageFile.h"
#include "mail/TDWMessageFileWriter.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/imap/TDWImapError.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteStatement.h"
#include "status/TDWActivityMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include <sys/stat.h>

namespace {

// The rows one statement records with their files' sizes and digests.
constexpr qsizetype RowsAStatement = 32;

// The export status (with the modification date, unless the row holds the
// status already) and the file's size and digest of RowsAStatement
// revisions, bound as the status, the date, then each row's pk, size and
// digest; a row of nulls matches none, so one statement, compiled once a
// connection, serves any number of rows. Each row is read and written once,
// where a statement for the statuses and one for each file wrote every row
// twice.
const QString &statusWithFilesSql()
{
    static const QString sql = [] {
        QString text = QStringLiteral("UPDATE \"DocRev\" SET \"exportStatus\" = ?1, "
                                      "\"modifiedDate\" = CASE WHEN \"exportStatus\" IS NOT ?1 THEN ?2 ELSE \"modifiedDate\" END, "
                                      "\"fileSize\" = v.column2, \"fileDigest\" = v.column3 FROM (VALUES (?, ?, ?)");
        for (qsizetype row = 1; row < RowsAStatement; ++row)
            text += QStringLiteral(", (?, ?, ?)");
        return text + QStringLiteral(") AS v WHERE \"DocRev\".pk = v.column1");
    }();
    return sql;
}

// Records each revision's export status in one store save, as plain updates
// of the rows (with the modification date a saved object gets), where loading
// each revision's wide row only to change its status was most of the cost of
// recording. Answers the status the store holds now of each revision that
// still exists, found inside the save's transaction (a row removed before it
// is left out; an update of a row that is not there changes nothing); none
// when the save fails, which is logged with `failure`.
QHash<TDWManagedObjectID, qint64> saveStatuses(const TDWEngineContext &engine, const QList<std::pair<TDWManagedObjectID, qint64>> &wanted,
                                               const QHash<TDWManagedObjectID, TDWFileDigest> &files, const QString &failure)
{
    QHash<TDWManagedObjectID, qint64> statuses;
    try {
        const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
        if (!moc || !moc->persistentStoreCoordinator())
            return statuses;
        // Row ids by store and by status.
        QMap<QString, QMap<qint64, QList<qint64>>> rows;
        for (const auto &[id, status] : wanted)
            if (!id.isTemporaryID() && id.entityName() == QLatin1String("DocRev"))
                rows[id.storeIdentifier()][status].append(id.rowId());
        const QVariant now = TDWSqlValueCodec::storageValue(TDWClock::now());
        // The revisions still there, by store (a map: each store's set stays
        // where its statement's callback finds it as others are added), each
        // looked up by its id as factsSql() does.
        std::map<QString, QSet<qint64>> existing;
        for (auto store = rows.cbegin(); store != rows.cend(); ++store) {
            const TDWPersistentStorePtr persistentStore = moc->persistentStoreCoordinator()->persistentStoreForIdentifier(store.key());
            if (!persistentStore)
                continue;
            QList<qint64> all;
            for (const QList<qint64> &ofStatus : store.value())
                all += ofStatus;
            QSet<qint64> &found = existing[store.key()];
            moc->addSqlToSave(persistentStore, QStringLiteral("SELECT r.pk FROM json_each(?) j CROSS JOIN \"DocRev\" r ON r.pk = j.value"),
                              {TDWSqlValueCodec::rowIdArray(all)}, [&found](const TDWSqliteStatement &row) {
                                  found.insert(row.int64At(0));
                                  return true;
                              });
            for (auto status = store.value().cbegin(); status != store.value().cend(); ++status) {
                QList<qint64> present;
                QList<std::pair<qint64, const TDWFileDigest *>> withFiles;
                for (const qint64 row : status.value()) {
                    const TDWManagedObjectID id = TDWManagedObjectID::permanent(store.key(), QStringLiteral("DocRev"), row);
                    if (const auto file = files.constFind(id); file != files.cend())
                        withFiles.append({row, &file.value()});
                    else
                        present.append(row);
                }
                // A row that holds the status already is left as it is, as an object set to its own value is not saved.
                if (!present.isEmpty())
                    moc->addSqlToSave(persistentStore,
                                      QStringLiteral("UPDATE \"DocRev\" SET \"exportStatus\" = ?, \"modifiedDate\" = ? "
                                                     "WHERE pk IN (SELECT value FROM json_each(?)) AND \"exportStatus\" IS NOT ?"),
                                      {status.key(), now, TDWSqlValueCodec::rowIdArray(present), status.key()});
                for (qsizetype first = 0; first < withFiles.size(); first += RowsAStatement) {
                    QVariantList bindings{status.key(), now};
                    bindings.reserve(2 + 3 * RowsAStatement);
                    for (const auto &[row, file] : withFiles.sliced(first, std::min(RowsAStatement, withFiles.size() - first)))
                        bindings << row << file->size() << file->digest();
                    bindings.resize(2 + 3 * RowsAStatement);
                    moc->addSqlToSave(persistentStore, statusWithFilesSql(), bindings);
                }
            }
        }
        TDWError error;
        if (!moc->save(&error)) {
            tdwLog(failure.arg(error.localizedDescription()));
            return statuses;
        }
        for (const auto &[id, status] : wanted)
            if (const auto found = existing.find(id.storeIdentifier());
                found != existing.end() && found->second.contains(id.rowId()) && id.entityName() == QLatin1String("DocRev") && !id.isTemporaryID())
                statuses.insert(id, status);
    } catch (const std::exception &e) {
        tdwLog(QStringLiteral("ERROR: Unable to save message: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    return statuses;
}

using Facts = TDWProcessMessageResultOperation::Facts;

// The query of revisions' facts (their row ids bound as one array), from
// each revision's row and its item's, read as one narrow row where loading
// the revision and its item as objects read two wide rows per message. The
// array is walked and each row looked up by its id: as an IN list it was
// first copied into a temporary table, with a page cache of its own (85 KB
// taken and let go of at every run). A row id given twice reads its row twice.
const QString &factsSql()
{
    static const QString sql = QStringLiteral(
        "SELECT r.pk, r.\"filePath\", r.\"exportStatus\", r.\"messageFlags\", r.\"isUnread\", r.\"starred\", d.pk, d.\"docId\", "
        "d.\"accountUsername\", d.\"service\" FROM json_each(?) j CROSS JOIN \"DocRev\" r ON r.pk = j.value "
        "LEFT JOIN \"Doc\" d ON d.pk = r.\"doc\"");
    return sql;
}

// The facts in a row of factsSql(), as the objects' accessors read them
// (read by type where each value went through a QVariant).
Facts factsOfRow(const TDWSqliteStatement &row)
{
    const auto flag = [&row](int column) { return !row.isNull(column) && row.int64At(column) != 0; };
    const QVariant imapFlags = row.isNull(3) ? QVariant() : QVariant(qlonglong(row.int64At(3)));
    return Facts{!row.isNull(6),
                 row.textAt(7),
                 row.textAt(8),
                 row.textAt(9),
                 row.textAt(1),
                 row.isNull(2) ? 0 : row.int64At(2),
                 TDWMessageFile::flagWordFor(imapFlags, flag(4), flag(5))};
}

// The folder holding `path`, as QFileInfo(path).path() gives it: a file's
// path has its folder before its last slash (two a message, where a
// QFileInfo each was 1 k instructions).
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash > 0 ? path.first(slash) : QFileInfo(path).path();
}

// The folders above `folder` whose entries a new file in it needs on disk
// (the file's own name is synced as the file is saved): the folder holding
// it, always (another download may have made `folder` a moment ago), and
// each one that making the missing folders on the way changes.
QStringList foldersToSyncAbove(const QString &folder)
{
    QStringList folders{folderOf(folder)};
    for (QString at = folders.last(); !QFileInfo::exists(at) && QFileInfo(at).path() != at; at = QFileInfo(at).path())
        folders.append(QFileInfo(at).path());
    return folders;
}

// Makes the message folder `folder`, and answers in `foldersToSync` the
// folders above it whose entries a new file in it needs on disk (as
// foldersToSyncAbove()). A message's folder is mostly new, in a folder that
// is there: one mkdir makes it, or finds it there, without a look first;
// the way down is looked at only when that fails.
bool makeMessageFolder(const QString &folder, QStringList *foldersToSync)
{
    const QByteArray path = QFile::encodeName(folder);
    const int made = ::mkdir(path.constData(), TDWPrivateFiles::FolderMode) == 0 ? 0 : errno;
    struct stat info;
    if (made == 0 || (made == EEXIST && ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))) {
        *foldersToSync = {folderOf(folder)};
        return true;
    }
    *foldersToSync = foldersToSyncAbove(folder);
    return TDWPrivateFiles::makeFolder(folder);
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

TDWProcessMessageResultOperation::TDWProcessMessageResultOperation(const TDWEngineContext &engine, const TDWManagedObjectID &docRevId)
    : m_engine(engine)
    , m_revision{docRevId, {}, {}, {}}
{
}

TDWProcessMessageResultOperation::Destination TDWProcessMessageResultOperation::destination(const TDWEngineContext &engine)
{
    const QString itemsPath = TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Mail);
    return {itemsPath.isEmpty() ? std::nullopt : std::optional(QDir(itemsPath)), engine.defaults().boolForKey(TDWSettingsKeys::LockBackupFiles)};
}

std::optional<Facts> TDWProcessMessageResultOperation::readFacts(const TDWEngineContext &engine, const TDWManagedObjectID &docRevId)
{
    if (docRevId.isTemporaryID())
        return std::nullopt;
    const std::optional<QHash<qint64, Facts>> facts = readFacts(engine, docRevId.storeIdentifier(), {docRevId.rowId()});
    if (!facts || !facts->contains(docRevId.rowId()))
        return std::nullopt;
    return facts->value(docRevId.rowId());
}

std::optional<QHash<qint64, Facts>> TDWProcessMessageResultOperation::readFacts(const TDWEngineContext &engine, const QString &storeIdentifier,
                                                                               const QList<qint64> &docRevRows)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWPersistentStorePtr store =
        moc && moc->persistentStoreCoordinator() ? moc->persistentStoreCoordinator()->persistentStoreForIdentifier(storeIdentifier) : nullptr;
    if (!store)
        return std::nullopt;
    QHash<qint64, Facts> facts;
    facts.reserve(docRevRows.size());
    TDWError error;
    const bool read = moc->executeSql(store, factsSql(),
                                      {TDWSqlValueCodec::rowIdArray(docRevRows)},
                                      [&facts](const TDWSqliteStatement &row) {
                                          facts.insert(row.int64At(0), factsOfRow(row));
                                          return true;
                                      },
                                      &error);
    return read ? std::optional(std::move(facts)) : std::nullopt;
}

std::shared_ptr<TDWMessageFileWriter> TDWProcessMessageResultOperation::prepareFile(QList<TDWDownloadedRevision> *beganToTell,
                                                                                   const QString &recordedFolder, const Facts *known,
                                                                                   const Destination *destination)
{
    const std::optional<Facts> revision = known ? std::optional(*known) : readFacts(m_engine, m_revision.docRevId);
    // Read once here, so that the monitor looks nothing up for this download.
    if (revision && revision->docFound)
        m_revision = {m_revision.docRevId, revision->docId, revision->accountUsername, revision->service};
    // A copy for this thread: the run's is shared by its lanes, and a QDir is
    // safe across threads only as copies of one another.
    const Destination to = destination ? *destination : TDWProcessMessageResultOperation::destination(m_engine);
    // Revision paths are relative to the backup folder; without either there is nowhere to write.
    if (!revision || !to.items || revision->filePath.isEmpty()) {
        tellMonitorBegan(nullptr);
        tdwLog(QStringLiteral("ERROR: Unable to find where to save message for %1").arg(m_revision.docRevId.uriRepresentation().toString()));
        tellMonitorStopped(revision ? revision->exportStatus : -1);
        return nullptr;
    }
    m_path = to.items->filePath(revision->filePath);
    const QString folder = folderOf(m_path);
    if (folder == recordedFolder)
        m_foldersToSync.clear();
    else if (!makeMessageFolder(folder, &m_foldersToSync)) {
        tellMonitorBegan(nullptr);
        tdwLog(QStringLiteral("ERROR: Unable to create directory at %1: %2").arg(folder, QStringLiteral("the folder could not be created")));
        tellMonitorStopped(revision->exportStatus);
        return nullptr;
    }
    // Told (or handed to the caller to tell) before the request goes out, so that its end can never be reported first.
    tellMonitorBegan(beganToTell);
    m_file = std::make_shared<TDWMessageFileWriter>(m_path, revision->flagWord, to.lockFiles);
    return m_file;
}

void TDWProcessMessageResultOperation::main()
{
    saveFile();
    record(m_engine, {this});
}

void TDWProcessMessageResultOperation::saveFile()
{
    // Let go of in any case: a file the download did not complete leaves nothing behind.
    const std::shared_ptr<TDWMessageFileWriter> file = std::exchange(m_file, nullptr);
    if (!m_inputError.isNull())
        return;
    TDWError error;
    if (!file || !file->save(&error)) {
        m_inputError = TDWImapError::make(TDWImapError::File, error.isNull() ? QStringLiteral("No message file was written.") : error.localizedDescription());
        return;
    }
    // A held message's digest was taken from the bytes written; any other is
    // read back while its pages are still in memory. A file that cannot be is
    // backed up all the same, checked by presence only.
    m_writtenFile = file->heldDigest() ? file->heldDigest() : TDWFileDigest::ofFile(m_path, &error);
    if (!m_writtenFile)
        tdwLog(QStringLiteral("ERROR: Unable to record the message file “%1”: %2").arg(m_path, error.description()));
}

void TDWProcessMessageResultOperation::record(const TDWEngineContext &engine, const QList<TDWProcessMessageResultOperation *> &results,
                                              const TellEnded &tellEnded)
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

    // Each file took its name locked or not as the setting was when its run
    // began (prepareFile); a change of the setting since locks or unlocks all
    // files at the next backup.
    bool anyBackedUp = false;
    for (const TDWProcessMessageResultOperation *result : results) {
        if (!result->m_inputError.isNull()) {
            result->logFailure();
            continue;
        }
        anyBackedUp = true;
    }
    QList<std::pair<TDWManagedObjectID, qint64>> wanted;
    QHash<TDWManagedObjectID, TDWFileDigest> files;
    wanted.reserve(results.size());
    for (const TDWProcessMessageResultOperation *result : results) {
        wanted.append({result->m_revision.docRevId, result->m_inputError.isNull() ? TDWDocRev::BackedUp : TDWDocRev::DownloadFailed});
        if (result->m_inputError.isNull() && result->m_writtenFile)
            files.insert(result->m_revision.docRevId, *result->m_writtenFile);
    }
    const QHash<TDWManagedObjectID, qint64> statuses = saveStatuses(
        engine, wanted, files, anyBackedUp ? QStringLiteral("ERROR: Unable to save message status: %1") : QStringLiteral("ERROR: Unable to save failed download status: %1"));
    // Those whose values are known are told together, in one hand-over to
    // the main thread; the others after them, so that none is told ended
    // before the caller's hand-over tells it began.
    TDWActivityMonitor *monitor = engine.activityMonitor();
    Ended stopped;
    QList<std::pair<const TDWProcessMessageResultOperation *, qint64>> others;
    for (const TDWProcessMessageResultOperation *result : results) {
        const qint64 status = statuses.value(result->m_revision.docRevId, -1);
        if (monitor && !result->m_revision.docId.isNull() && status >= 0)
            stopped.append({result->m_revision, status});
        else
            others.append({result, status});
    }
    if (tellEnded)
        tellEnded(stopped);
    else if (!stopped.isEmpty())
        monitor->downloadsStopped(stopped);
    for (const auto &[result, status] : std::as_const(others))
        result->tellMonitorStopped(status);
}

void TDWProcessMessageResultOperation::logFailure() const
{
    if (m_inputError.domain() == TDWImapError::Domain && m_inputError.code() == TDWImapError::File)
        tdwLog(QStringLiteral("ERROR: Failed to write message to “%1”").arg(m_path));
    else
        tdwLog(QStringLiteral("ERROR: Unable to retrieve message: %1").arg(m_inputError.localizedDescription()));
}

void TDWProcessMessageResultOperation::tellMonitorBegan(QList<TDWDownloadedRevision> *beganToTell) const
{
    TDWActivityMonitor *monitor = m_engine.activityMonitor();
    if (!monitor)
        return;
    // Without the values (the revision was not found), the monitor looks for itself and logs what it misses.
    if (m_revision.docId.isNull())
        monitor->downloadBeganForDocRevObjectId(m_revision.docRevId);
    else if (beganToTell)
        beganToTell->append(m_revision);
    else
        monitor->downloadBegan(m_revision);
}

// reason 1: the download is over, whatever came of it; it is not retried in this pass.
void TDWProcessMessageResultOperation::tellMonitorStopped(qint64 exportStatus) const
{
    TDWActivityMonitor *monitor = m_engine.activityMonitor();
    if (!monitor)
        return;
    // Without the values (the revision was not found), the monitor looks for itself and logs what it misses.
    if (m_revision.docId.isNull() || exportStatus < 0)
        monitor->downloadStoppedForDocRevObjectId(m_revision.docRevId, 1, false);
    else
        monitor->downloadStopped(m_revision, exportStatus, false);
}

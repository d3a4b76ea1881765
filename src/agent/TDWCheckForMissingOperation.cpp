#include "agent/TDWCheckForMissingOperation.h"

#include "common/BKSNotUtils.h"
#include "common/TDWNotifications.h"

#include "agent/TDWDocDirRenameHandler.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWWorkerPool.h"
#include "platform/store/TDWSqliteStatement.h"
#include "status/TDWActivityMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <latch>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TDWPersistentStorePtr storeFor(const TDWEngineContext &engine, const QString &username, const QString &service)
{
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine.masterStore().storeMgr();
    return storeMgr ? storeMgr->storeForAccountUsername(username, service) : nullptr;
}

// Anything there, a dangling link too: one lstat, where QFileInfo costs
// several times that for each of the mailbox's files.
bool existsAt(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Removes the folders in `relativeFolder` (relative to `items`, as the rows'
// folders are) that `named` does not hold; answers the others, relative too.
QStringList removeUnnamedFolders(const QDir &items, const QString &relativeFolder, const QSet<QString> &named)
{
    QStringList kept;
    const QStringList folders = QDir(items.filePath(relativeFolder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : folders) {
        const QString relative = relativeFolder + QLatin1Char('/') + name;
        if (named.contains(relative)) {
            kept << relative;
            continue;
        }
        const QString path = items.filePath(relative);
        tdwLog(QStringLiteral("Removing the folder “%1”, which no backed-up item names").arg(path));
        if (!QDir(path).removeRecursively())
            tdwLog(QStringLiteral("ERROR: Unable to remove the folder “%1”").arg(path));
    }
    return kept;
}

// Whether each path is there, anything at all (a dangling link too), one
// lookup each that follows no link (an access check, which spares the
// attributes a stat reads and copies out); a relative path from `folder` (an
// open folder, or AT_FDCWD). The lookups are most of a warm check's time and do
// not wait for one another, so a batch's share out over a few workers as well
// as the caller.
QList<bool> presentPaths(TDWWorkerPool &workers, int folder, const QList<const char *> &paths)
{
    constexpr qsizetype Parts = 4;
    constexpr qsizetype LeastPerPart = 64;
    QList<bool> present(paths.size(), false);
    bool *const found = present.data();
    const qsizetype parts = std::clamp<qsizetype>(paths.size() / LeastPerPart, 1, Parts);
    const auto lookUp = [folder, &paths, found, parts](qsizetype part) {
        for (qsizetype k = paths.size() * part / parts, end = paths.size() * (part + 1) / parts; k < end; ++k) {
            found[k] = ::faccessat(folder, paths[k], F_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
        }
    };
    std::latch done(parts - 1);
    for (qsizetype part = 1; part < parts; ++part)
        workers.run([&lookUp, &done, part] {
            lookUp(part);
            done.count_down();
        });
    lookUp(0);
    done.wait();
    return present;
}

} // namespace

TDWCheckForMissingOperation::TDWCheckForMissingOperation(const TDWEngineContext &engine, const QString &username, const QString &service)
    : m_engine(engine)
    , m_username(username)
    , m_service(service)
    , m_accountServiceStore(storeFor(engine, username, service))
{
}

void TDWCheckForMissingOperation::main()
{
    // A file is looked for where the store says once the folder is there too.
    TDWDocDirRenameHandler::finishInterruptedRenames(m_engine, m_service, m_accountServiceStore);
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    const TDWAccountServiceSetting::Ptr setting = TDWAccountServiceSetting::byAccountUsername(m_username, m_service, *moc);
    // A list never retrieved completely has promised no files yet.
    const bool listRetrieved = setting && setting->lastListIteration();
    moc->reset();
    if (!listRetrieved)
        return;
    // Without its own store the fetch below would search every account's.
    if (!m_accountServiceStore) {
        tdwLog(QStringLiteral("ERROR: No store for %1 %2 to check for missing files in.").arg(m_username, m_service));
        return;
    }
    if (TDWActivityMonitor *monitor = m_engine.activityMonitor())
        monitor->startedValidatingBackupsForAccountUsername(m_username, m_service);

    // A store whose downloads are all still to come has nothing to check,
    // and the batches would read every revision to find that out.
    if (!anyBackedUp())
        return;
    // Batch by batch in row order, so that what is held stays one batch
    // whatever the size of the backup.
    qint64 afterRowId = -1;
    for (;;) {
        const std::optional<Rows> rows = backedUpRowsAfter(afterRowId);
        if (!rows || rows->size() == 0)
            return;
        checkRows(*rows);
        if (rows->size() < BatchSize)
            return;
        afterRowId = rows->rowIds.last();
    }
}

bool TDWCheckForMissingOperation::anyBackedUp()
{
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    bool found = false;
    const bool read = moc
                      && moc->executeSql(m_accountServiceStore, QStringLiteral("SELECT 1 FROM \"DocRev\" WHERE \"exportStatus\" = ? LIMIT 1"),
                                         {qlonglong(TDWDocRev::BackedUp)},
                                         [&found](const TDWSqliteStatement &) {
                                             found = true;
                                             return false;
                                         },
                                         nullptr);
    return found || !read;
}

std::optional<TDWCheckForMissingOperation::Rows> TDWCheckForMissingOperation::backedUpRowsAfter(qint64 afterRowId)
{
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return std::nullopt;
    // Plain rows: the check needs no objects unless a file is gone. Read from the
    // index of status, row id and path alone, in row order, without the table's
    // wide rows.
    // Paths of a hundred-odd bytes: the buffer grows a few times at most.
    Rows rows;
    rows.rowIds.reserve(BatchSize);
    rows.starts.reserve(BatchSize);
    rows.paths.reserve(BatchSize * 128);
    TDWError error;
    const bool read = moc->executeSql(m_accountServiceStore,
                                      QStringLiteral("SELECT pk, \"filePath\" FROM \"DocRev\" WHERE \"exportStatus\" = ? AND pk > ? ORDER BY pk LIMIT ?"),
                                      {qlonglong(TDWDocRev::BackedUp), afterRowId, qlonglong(BatchSize)},
                                      [&rows](const TDWSqliteStatement &row) {
                                          rows.rowIds.append(row.int64At(0));
                                          rows.starts.append(rows.paths.size());
                                          rows.paths.append(row.blobViewAt(1));
                                          rows.paths.append('\0');
                                          return true;
                                      },
                                      &error);
    if (!read) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve docRevDics in TDWCheckForMissingOperation: %1").arg(error.description()));
        return std::nullopt;
    }
    return rows;
}

void TDWCheckForMissingOperation::checkRows(const Rows &rows)
{
    const QString itemsPath = TDWFileMgr::backedUpItemsPathForService(m_service);
    // Revision paths are relative to it; without it they would name places in the working folder.
    if (itemsPath.isEmpty() || !m_accountServiceStore)
        return;
    // A chosen folder that is absent (a volume not mounted) proves nothing missing.
    const QString chosenFolder = TDWFileMgr::altBackupLocation();
    if (!chosenFolder.isEmpty() && !existsAt(chosenFolder))
        return;

    const QDir items(itemsPath);
    const QByteArray itemsFolder = QFile::encodeName(items.path());
    // Looked up from the open folder of the items, each lookup walks only the
    // row's own part of the path: the walk from the root was a third of the
    // lookups' time. Without it open, from the whole path as before.
    const int itemsFd = ::open(itemsFolder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const auto closeItems = qScopeGuard([itemsFd] {
        if (itemsFd >= 0)
            ::close(itemsFd);
    });
    // A stored absolute path stands as it is, as QDir::filePath() takes it.
    QList<QByteArray> prefixed;
    if (itemsFd < 0) {
        prefixed.reserve(rows.size());
        for (qsizetype k = 0; k < rows.size(); ++k)
            prefixed.append(rows.path(k)[0] == '/' ? QByteArray(rows.path(k)) : itemsFolder + '/' + rows.path(k));
    }
    QList<const char *> paths;
    paths.reserve(rows.size());
    for (qsizetype k = 0; k < rows.size(); ++k)
        paths.append(itemsFd >= 0 ? rows.path(k) : prefixed[k].constData());
    const QList<bool> present = presentPaths(m_engine.workerPool(), itemsFd >= 0 ? itemsFd : AT_FDCWD, paths);
    QVariantList missingRows;
    QSet<QString> foldersMade;
    for (qsizetype k = 0; k < rows.size(); ++k) {
        // A file there also proves its folder is.
        if (present[k])
            continue;
        const QString missingPath = items.filePath(QString::fromUtf8(rows.path(k)));
        tdwLog(QStringLiteral("ERROR: Missing file at path “%1”").arg(missingPath));
        missingRows.append(rows.rowIds[k]);
        // The download writes into this folder again.
        const QString folder = QFileInfo(missingPath).path();
        if (!foldersMade.contains(folder)) {
            foldersMade.insert(folder);
            if (!existsAt(folder))
                TDWPrivateFiles::makeFolder(folder);
        }
    }
    if (missingRows.isEmpty())
        return;
    // A failure is logged; the next check finds the same files missing again.
    [[maybe_unused]] const bool marked = markMissing(m_engine, m_accountServiceStore, missingRows, nullptr);
}

bool TDWCheckForMissingOperation::markMissing(const TDWEngineContext &engine, const TDWPersistentStorePtr &store, const QVariantList &rowIds,
                                              TDWError *outError)
{
    std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    if (!moc)
        return false;
    TDWError error;
    const QString placeholders = QStringList(rowIds.size(), QStringLiteral("?")).join(QLatin1Char(','));
    const auto revisions = moc->objectsForSql(QStringLiteral("DocRev"), store,
                                              QStringLiteral("SELECT pk FROM \"DocRev\" WHERE pk IN (%1)").arg(placeholders), rowIds, &error);
    if (!revisions) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve docRevDics in TDWCheckForMissingOperation: %1").arg(error.description()));
        tdwSetError(outError, error);
        return false;
    }
    QList<TDWDocRev::Ptr> missing;
    for (const TDWManagedObjectPtr &object : *revisions)
        if (const auto rev = std::dynamic_pointer_cast<TDWDocRev>(object)) {
            rev->setExportStatus(TDWDocRev::FileMissing);
            missing.append(rev);
        }
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save in checkDocRevIds: %1").arg(error.description()));
        moc->reset();
        tdwSetError(outError, error);
        return false;
    }
    // Lists that show these revisions read their new status from the store.
    for (const TDWDocRev::Ptr &rev : std::as_const(missing))
        if (const TDWDoc::Ptr doc = rev->doc())
            BKSNotUtils::postNotificationName(TDWNotifications::ExportMissing, nullptr,
                                              {{TDWNotifications::DocIdKey, doc->docId()},
                                               {TDWNotifications::AccountUsernameKey, doc->accountUsername()},
                                               {TDWNotifications::ServiceKey, doc->service()},
                                               {TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(rev->objectID())}});
    moc->reset();
    return true;
}

void TDWCheckForMissingOperation::removeOrphanFolders()
{
    const QString itemsPath = TDWFileMgr::backedUpItemsPathForService(m_service);
    const QString chosenFolder = TDWFileMgr::altBackupLocation();
    if (itemsPath.isEmpty() || !m_accountServiceStore || (!chosenFolder.isEmpty() && !existsAt(chosenFolder)))
        return;
    // A folder that a stopped rename left under its old name is no orphan.
    TDWDocDirRenameHandler::finishInterruptedRenames(m_engine, m_service, m_accountServiceStore);
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    const TDWAccount::Ptr account = TDWAccount::byUsername(m_username, *moc, nullptr);
    TDWError error;
    // Nothing is removed unless every name in use could be read.
    const std::optional<QSet<QString>> named = account ? TDWDoc::folderPathsInUse(m_accountServiceStore, *moc, &error) : std::nullopt;
    const QString accountPath = account ? account->dirPath() : QString();
    moc->reset();
    if (!named || accountPath.isEmpty())
        return;
    // Item folders below the account's folder, then revision folders below each item's.
    const QDir items(itemsPath);
    for (const QString &item : removeUnnamedFolders(items, accountPath, *named))
        removeUnnamedFolders(items, item, *named);
}

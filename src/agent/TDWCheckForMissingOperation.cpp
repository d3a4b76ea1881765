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
#include <atomic>
#include <condition_variable>
#include <deque>
#include <latch>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/resource.h>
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

// A batch's paths as its lookups take them, and the whole paths made for
// them where the items folder could not be held open.
struct LookupPaths
{
    QList<QByteArray> prefixed;
    QList<const char *> paths;
};

// Whether each path of one batch is there, anything at all (a dangling link
// too), one lookup each that follows no link (an access check, which spares
// the attributes a stat reads and copies out); a relative path from `folder`
// (an open folder, or AT_FDCWD). The lookups are cut into small slices that
// the check's crew (below) and the caller take in turn: a worker the system
// runs late holds up one slice, not a quarter of the batch.
class PathLookups
{
public:
    PathLookups(int folder, LookupPaths lookup)
        : m_folder(folder)
        , m_prefixed(std::move(lookup.prefixed))
        , m_paths(std::move(lookup.paths))
        , m_present(m_paths.size(), false)
        , m_found(m_present.data())
        , m_slices((m_paths.size() + SliceSize - 1) / SliceSize)
        , m_done(m_slices)
    {
    }

    qsizetype slices() const { return m_slices; }

    // Whether a lookup so far has waited (its thread slept): the files are
    // read from the disk, not found in memory.
    bool waited() const { return m_waited.load(std::memory_order_relaxed); }

    // Looks up the slices no one has taken yet; returns when none is left
    // to take, though others may still be looking theirs up.
    void lookUpSlices()
    {
        for (qsizetype slice = m_next++; slice < m_slices; slice = m_next++) {
            const long sleptBefore = voluntarySwitches();
            for (qsizetype k = slice * SliceSize, end = std::min(k + SliceSize, m_paths.size()); k < end; ++k)
                m_found[k] = ::faccessat(m_folder, m_paths[k], F_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
            if (voluntarySwitches() != sleptBefore)
                m_waited.store(true, std::memory_order_relaxed);
            m_done.count_down();
        }
    }

    // Takes the slices no one has taken yet, waits for the others; then
    // whether each path is there, in the paths' order.
    QList<bool> present()
    {
        lookUpSlices();
        m_done.wait();
        return std::move(m_present);
    }

private:
    static constexpr qsizetype SliceSize = 64;

    // The calling thread's sleeps so far: a lookup answered from memory never sleeps.
    static long voluntarySwitches()
    {
        struct rusage usage;
        return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
    }

    const int m_folder;
    const QList<QByteArray> m_prefixed;
    const QList<const char *> m_paths;
    QList<bool> m_present;
    bool *const m_found;
    const qsizetype m_slices;
    std::atomic<qsizetype> m_next{0};
    std::atomic<bool> m_waited{false};
    std::latch m_done;
};

// The workers that look up the check's batches, from its first batch to its
// end: each goes from one batch's slices to the next batch's, and waits for
// the next batch where none is there yet. Jobs started for each batch instead
// made the pool start a thread for every job that found no worker idle at
// that moment, about twenty in a warm run of twenty batches, each thread
// made, run, ended and unmapped again for a millisecond of lookups.
class LookupCrew
{
public:
    // Workers while the files' inodes are in memory: the lookups are
    // processor work, and more threads only take processors from the rest of
    // the run. Where they are not, each lookup waits for the disk, which
    // answers many at once: more workers keep more of them in flight.
    static constexpr qsizetype Helpers = 4;
    static constexpr qsizetype HelpersWhileWaiting = 16;

    explicit LookupCrew(TDWWorkerPool &workers)
        : m_workers(workers)
        , m_shared(std::make_shared<Shared>())
    {
    }
    // Lets the workers go back to the pool. Each batch handed out has been
    // waited for (present()) by then.
    ~LookupCrew()
    {
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->ended = true;
        }
        m_shared->handedOut.notify_all();
    }
    LookupCrew(const LookupCrew &) = delete;
    LookupCrew &operator=(const LookupCrew &) = delete;

    // Hands the batch's lookups to the crew, grown to `helpers` workers (or
    // as many as the batch has slices) where it is smaller.
    std::shared_ptr<PathLookups> lookUp(int folder, LookupPaths paths, qsizetype helpers)
    {
        auto batch = std::make_shared<PathLookups>(folder, std::move(paths));
        qsizetype joining = 0;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->batches.push_back(batch);
            joining = std::max<qsizetype>(0, std::min(helpers, batch->slices()) - m_shared->helpers);
            m_shared->helpers += joining;
        }
        m_shared->handedOut.notify_all();
        if (joining > 0)
            m_workers.run([shared = m_shared, &workers = m_workers, joining] { shared->join(workers, joining); });
        return batch;
    }

private:
    // Held by the workers' jobs too: one the system starts only after the
    // check has ended finds it ended and touches nothing else.
    struct Shared : std::enable_shared_from_this<Shared>
    {
        // Each worker that joins starts the next one before it helps: the
        // system's start of a thread, a few milliseconds each on a busy
        // machine, is then no part of the caller's path to its lookups.
        void join(TDWWorkerPool &workers, qsizetype joining)
        {
            if (joining > 1)
                workers.run([shared = shared_from_this(), &workers, joining] { shared->join(workers, joining - 1); });
            help();
        }

        void help()
        {
            std::unique_lock lock(mutex);
            for (;;) {
                handedOut.wait(lock, [this] { return ended || !batches.empty(); });
                if (ended)
                    return;
                const std::shared_ptr<PathLookups> batch = batches.front();
                lock.unlock();
                batch->lookUpSlices();
                lock.lock();
                // Every slice of it is taken: the next batch's are next.
                if (!batches.empty() && batches.front() == batch)
                    batches.pop_front();
            }
        }

        std::mutex mutex;
        std::condition_variable handedOut;
        // Batches whose slices may not all be taken yet, oldest first.
        std::deque<std::shared_ptr<PathLookups>> batches;
        qsizetype helpers = 0;
        bool ended = false;
    };

    TDWWorkerPool &m_workers;
    const std::shared_ptr<Shared> m_shared;
};

// The folder of the items held open while the lookups run: each lookup
// then walks only the row's own part of the path (the walk from the root was
// a third of the lookups' time). Without it open, the whole paths as before.
class ItemsFolder
{
public:
    explicit ItemsFolder(const QDir &items)
        : m_path(QFile::encodeName(items.path()))
        , m_fd(::open(m_path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~ItemsFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ItemsFolder(const ItemsFolder &) = delete;
    ItemsFolder &operator=(const ItemsFolder &) = delete;

    int fd() const { return m_fd >= 0 ? m_fd : AT_FDCWD; }

    // The stored paths as lookups from fd() take them; valid while this and
    // the stored paths live. A stored absolute path stands as it is, as
    // QDir::filePath() takes it.
    LookupPaths lookupPaths(const QList<const char *> &stored) const
    {
        LookupPaths lookup;
        if (m_fd >= 0) {
            lookup.paths = stored;
            return lookup;
        }
        lookup.prefixed.reserve(stored.size());
        lookup.paths.reserve(stored.size());
        for (const char *path : stored) {
            lookup.prefixed.append(path[0] == '/' ? QByteArray(path) : m_path + '/' + path);
            lookup.paths.append(lookup.prefixed.last().constData());
        }
        return lookup;
    }

private:
    const QByteArray m_path;
    const int m_fd;
};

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
    // The batches read the status index a page at a time in its own order,
    // each page a wait of its own where the store is out of memory; read in
    // file order ahead of them, the whole file takes a fraction of that.
    m_accountServiceStore->readAhead();
    if (TDWActivityMonitor *monitor = m_engine.activityMonitor())
        monitor->startedValidatingBackupsForAccountUsername(m_username, m_service);

    // A store whose downloads are all still to come has nothing to check,
    // and the batches would read every revision to find that out.
    if (!anyBackedUp())
        return;
    const QString itemsPath = TDWFileMgr::backedUpItemsPathForService(m_service);
    // Revision paths are relative to it; without it they would name places in the working folder.
    if (itemsPath.isEmpty())
        return;
    const QDir items(itemsPath);
    // Batch by batch in row order, so that what is held stays two batches (the
    // one being marked and the next, read and looked up meanwhile) whatever the
    // size of the backup.
    ItemsFolder folder(items);
    LookupCrew crew(m_engine.workerPool());
    const auto lookUp = [&](const std::optional<Rows> &batch, qsizetype helpers) {
        return batch && batch->size() != 0 ? crew.lookUp(folder.fd(), folder.lookupPaths(batch->pathList()), helpers) : nullptr;
    };
    bool waiting = false;
    std::optional<Rows> rows = backedUpRowsAfter(-1);
    std::shared_ptr<PathLookups> lookups = lookUp(rows, LookupCrew::Helpers);
    while (lookups) {
        std::optional<Rows> next = rows->size() < BatchSize ? std::make_optional<Rows>() : backedUpRowsAfter(rows->rowIds.last());
        // The next batch's lookups are queued as soon as it is read: the
        // workers go on to them as they finish here, not after this batch's
        // slowest slice. More of them once lookups have slept.
        waiting = waiting || lookups->waited();
        std::shared_ptr<PathLookups> nextLookups = lookUp(next, waiting ? LookupCrew::HelpersWhileWaiting : LookupCrew::Helpers);
        markGone(items, *rows, lookups->present());
        waiting = lookups->waited();
        rows = std::move(next);
        lookups = std::move(nextLookups);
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

QList<const char *> TDWCheckForMissingOperation::Rows::pathList() const
{
    QList<const char *> list;
    list.reserve(size());
    for (qsizetype k = 0; k < size(); ++k)
        list.append(path(k));
    return list;
}

std::optional<TDWCheckForMissingOperation::Rows> TDWCheckForMissingOperation::backedUpRowsAfter(qint64 afterRowId)
{
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return std::nullopt;
    // Plain rows: the check needs no objects unless a file is gone. Read from the
    // index of status, row id and path alone, in row order, without the table's
    // wide rows; each of its pages once, so they are not kept.
    // Paths of a hundred-odd bytes (131 on average in the benchmark's
    // mailbox): a batch seldom outgrows the room for 160 each, and a growth
    // copies the whole buffer.
    Rows rows;
    rows.rowIds.reserve(BatchSize);
    rows.starts.reserve(BatchSize);
    rows.paths.reserve(BatchSize * 160);
    TDWError error;
    const bool read = moc->executeSql(m_accountServiceStore,
                                      QStringLiteral("SELECT pk, \"filePath\" FROM \"DocRev\" WHERE \"exportStatus\" = ? AND pk > ? ORDER BY pk LIMIT ?"),
                                      {qlonglong(TDWDocRev::BackedUp), afterRowId, qlonglong(BatchSize)},
                                      [&rows](const TDWSqliteStatement &row) {
                                          rows.rowIds.append(row.int64At(0));
                                          // Appended with its terminator to a plain buffer: a
                                          // QByteArray's resize took a third of the row's own time.
                                          const QByteArrayView path = row.blobViewAt(1);
                                          rows.starts.append(qsizetype(rows.paths.size()));
                                          rows.paths.insert(rows.paths.end(), path.begin(), path.end());
                                          rows.paths.push_back('\0');
                                          return true;
                                      },
                                      &error, TDWManagedObjectContext::PageUse::ReadOnce);
    if (!read) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve docRevDics in TDWCheckForMissingOperation: %1").arg(error.description()));
        return std::nullopt;
    }
    return rows;
}

void TDWCheckForMissingOperation::markGone(const QDir &items, const Rows &rows, const QList<bool> &present)
{
    // A chosen folder that is absent (a volume not mounted, or gone during the
    // lookups) proves nothing missing.
    const QString chosenFolder = TDWFileMgr::altBackupLocation();
    if (!chosenFolder.isEmpty() && !existsAt(chosenFolder))
        return;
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

#include "platform/store/TDWPersistentStore.h"

#include "platform/foundation/TDWTestKillPoint.h"
#include "platform/foundation/TDWWorkerPool.h"
#include "platform/store/TDWManagedObjectModel.h"
#include "platform/store/TDWRowChangeLog.h"
#include "platform/store/TDWSqliteTransaction.h"
#include "platform/store/TDWStoreLayoutMigrator.h"
#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreMetadataKeys.h"
#include "platform/store/TDWStoreSchema.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include <sys/mman.h>

namespace {

// Idle connections kept per store; more are opened when threads need them at once.
constexpr size_t MaxIdleConnections = 4;

// Log pages after which a commit asks for a checkpoint (SQLite's own default),
// and after which the committing thread makes it itself: a worker that falls
// behind a run of large saves must not let the log grow without bound.
constexpr int CheckpointFrames = 1000;
constexpr int CheckpointInlineFrames = 8 * CheckpointFrames;

// A log shorter than this is left as it is when its store closes with its
// coordinator: folding it in took two syncs of the log and the file, and the
// next run's first commit two more to start a new log and record it in the
// folder, for a run that wrote a few pages. Reading it back costs the next
// opener about a millisecond at this length.
constexpr qint64 ShortLogBytes = 1 << 20;

// The step in which a store is asked of the system's cache ahead of a scan:
// the smallest readahead window disks are given.
constexpr sqlite3_int64 ReadAheadWindow = 128 * 1024;

std::atomic<quint64> g_nextSequenceNumber{1};

} // namespace

TDWPersistentStore::Lease::Lease(std::shared_ptr<TDWPersistentStore> store, std::unique_ptr<TDWSqliteConnection> connection)
    : m_store(std::move(store))
    , m_connection(std::move(connection))
{
}

TDWPersistentStore::Lease &TDWPersistentStore::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        giveBack();
        m_store = std::move(other.m_store);
        m_connection = std::move(other.m_connection);
    }
    return *this;
}

TDWPersistentStore::Lease::~Lease()
{
    giveBack();
}

void TDWPersistentStore::Lease::giveBack()
{
    if (m_store && m_connection)
        m_store->giveBack(std::move(m_connection));
    m_connection.reset();
    m_store.reset();
}

TDWPersistentStore::TDWPersistentStore(std::shared_ptr<const TDWManagedObjectModel> model, QString configuration, QString path,
                                       Options options)
    : m_model(std::move(model))
    , m_configuration(std::move(configuration))
    , m_path(std::move(path))
    , m_options(options)
    , m_sequenceNumber(g_nextSequenceNumber.fetch_add(1))
{
}

std::unique_ptr<TDWSqliteConnection> TDWPersistentStore::openConnection(bool create, TDWError *error)
{
    TDWSqliteConnection::Options options;
    options.readOnly = m_options.readOnly;
    options.create = create;
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(m_path, options, error);
    // Replaces SQLite's checkpoint after the commit that makes the log long,
    // which held the saving thread for the copy and its two syncs (a fifth of
    // a large save). A connection never outlives its store: idle ones are the
    // store's, leased ones hold it.
    if (connection && !m_options.readOnly) {
        sqlite3_wal_hook(connection->handle(), &TDWPersistentStore::logCommitted, this);
        sqlite3_preupdate_hook(connection->handle(), &TDWPersistentStore::rowChanging, this);
    }
    return connection;
}

int TDWPersistentStore::logCommitted(void *context, sqlite3 *db, const char *name, int frames)
{
    auto *const store = static_cast<TDWPersistentStore *>(context);
    if (frames >= CheckpointInlineFrames) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (frames < CheckpointFrames)
        return SQLITE_OK;
    {
        std::lock_guard lock(store->m_mutex);
        if (store->m_checkpointing || store->m_removed)
            return SQLITE_OK;
        store->m_checkpointing = true;
    }
    TDWWorkerPool::shared().run([weak = store->weak_from_this()] {
        if (const std::shared_ptr<TDWPersistentStore> store = weak.lock())
            store->checkpointInBackground();
    });
    return SQLITE_OK;
}

void TDWPersistentStore::rowChanging(void *context, sqlite3 *db, int operation, const char *database, const char *table, qint64 oldRowId,
                                     qint64 newRowId)
{
    auto *const store = static_cast<TDWPersistentStore *>(context);
    if (store->m_rowChangeLogCount.load(std::memory_order_acquire) == 0 || std::strcmp(database, "main") != 0)
        return;
    std::lock_guard lock(store->m_rowChangeLogMutex);
    for (TDWRowChangeLog *log : store->m_rowChangeLogs)
        log->rowChanging(db, operation, table, oldRowId, newRowId);
}

void TDWPersistentStore::addRowChangeLog(TDWRowChangeLog *log)
{
    std::lock_guard lock(m_rowChangeLogMutex);
    m_rowChangeLogs.push_back(log);
    m_rowChangeLogCount.store(int(m_rowChangeLogs.size()), std::memory_order_release);
}

void TDWPersistentStore::removeRowChangeLog(TDWRowChangeLog *log)
{
    std::lock_guard lock(m_rowChangeLogMutex);
    std::erase(m_rowChangeLogs, log);
    m_rowChangeLogCount.store(int(m_rowChangeLogs.size()), std::memory_order_release);
}

void TDWPersistentStore::checkpointInBackground()
{
    {
        // A passive checkpoint takes no lock a reader or writer waits for; one
        // already running elsewhere makes this one a no-op.
        Lease lease = acquire(nullptr);
        if (lease.isValid())
            sqlite3_wal_checkpoint_v2(lease->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    std::lock_guard lock(m_mutex);
    m_checkpointing = false;
    m_checkpointDone.notify_all();
}

std::shared_ptr<TDWPersistentStore> TDWPersistentStore::open(std::shared_ptr<const TDWManagedObjectModel> model, const QString &configuration,
                                                             const QString &path, const Options &options, TDWError *error)
{
    if (!model->hasConfiguration(configuration)) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::UnknownConfiguration,
                                               QStringLiteral("The model has no configuration \"%1\"").arg(configuration)));
        return nullptr;
    }
    const bool existed = QFile::exists(path);
    std::shared_ptr<TDWPersistentStore> store(new TDWPersistentStore(model, configuration, path, options));
    std::unique_ptr<TDWSqliteConnection> connection = store->openConnection(!options.readOnly, error);
    if (!connection)
        return nullptr;
    // A store of the current layout, as nearly every one is, goes on with the
    // connection it keeps; any other is looked at and brought forward as if
    // this connection had never been: it leaves without folding the log into
    // the file, which a file of a newer layout must keep as it is.
    if (existed && !store->needsNoLayoutStep(*connection)) {
        sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        connection.reset();
        if (!bringLayoutForward(model, configuration, path, options, error))
            return nullptr;
        connection = store->openConnection(!options.readOnly, error);
    }
    if (!connection || !store->initialize(std::move(connection), error))
        return nullptr;
    return store;
}

bool TDWPersistentStore::needsNoLayoutStep(TDWSqliteConnection &connection) const
{
    TDWError readError;
    const QVariantMap metadata = TDWStoreSchema::readMetadata(connection, &readError);
    // An empty file is not a store yet: initialize() makes its schema or refuses it.
    if (readError.isNull() && metadata.isEmpty())
        return true;
    return readError.isNull() && m_model->layoutStateOfStoreMetadata(m_configuration, metadata) == TDWStoreLayoutState::Current;
}

bool TDWPersistentStore::bringLayoutForward(const std::shared_ptr<const TDWManagedObjectModel> &model, const QString &configuration,
                                            const QString &path, const Options &options, TDWError *error)
{
    // Looked at read-only: a writer's connection would fold the log into the
    // file when it closes, and a file of a newer layout must stay as it is.
    TDWStoreLayoutMigrator migrator(model, configuration, path);
    TDWError inspectError;
    if (!migrator.inspect(&inspectError)) {
        // Not (yet) one of ours: initialize() creates an empty file's schema or refuses it.
        if (inspectError.code() == TDWStoreError::NotAStore)
            return true;
        tdwSetError(error, inspectError);
        return false;
    }
    switch (migrator.state()) {
    case TDWStoreLayoutState::Current:
    case TDWStoreLayoutState::Unknown: // refused by initialize(), with the file's own words
        return true;
    case TDWStoreLayoutState::Newer:
        return migrator.migrate({}, error); // refuses it (NewerLayout), touching nothing
    case TDWStoreLayoutState::Older:
        if (options.migrate && !options.readOnly)
            return migrator.migrate({}, error);
        tdwSetError(error, TDWStoreError::make(TDWStoreError::OlderLayout, QStringLiteral("%1 has layout %2 of \"%3\"; it must be migrated to layout %4")
                                                                               .arg(path)
                                                                               .arg(migrator.fileVersion())
                                                                               .arg(configuration)
                                                                               .arg(model->layoutVersion(configuration))));
        return false;
    }
    return false;
}

bool TDWPersistentStore::initialize(std::unique_ptr<TDWSqliteConnection> connection, TDWError *error)
{
    TDWError readError;
    QVariantMap metadata = TDWStoreSchema::readMetadata(*connection, &readError);
    if (!readError.isNull()) {
        tdwSetError(error, readError);
        return false;
    }
    if (metadata.isEmpty()) {
        bool empty = false;
        if (!TDWStoreSchema::isEmpty(*connection, &empty, error))
            return false;
        // A file that is not ours is left exactly as it is.
        if (!empty || m_options.readOnly) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::NotAStore, QStringLiteral("%1 is not a Tidewell store").arg(m_path)));
            return false;
        }
        if (!connection->exec(QStringLiteral("PRAGMA journal_mode=WAL"), error))
            return false;
        // Another process may be creating the same file; the write lock decides who does,
        // and the loser finds the metadata on its second look.
        TDWSqliteTransaction transaction(*connection);
        if (!transaction.begin(error))
            return false;
        metadata = TDWStoreSchema::readMetadata(*connection, error);
        if (metadata.isEmpty()) {
            const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
            if (!TDWStoreSchema::create(*connection, *m_model, m_configuration, identifier, error))
                return false;
            metadata = TDWStoreSchema::readMetadata(*connection, error);
        }
        if (!transaction.commit(error))
            return false;
    }
    if (!m_model->isConfigurationCompatibleWithStoreMetadata(m_configuration, metadata)) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::IncompatibleVersion,
                                               QStringLiteral("%1 holds configuration \"%2\" of model %3, not configuration \"%4\" of model %5")
                                                   .arg(m_path, metadata.value(TDWStoreMetadataKeys::Configuration).toString(),
                                                        metadata.value(TDWStoreMetadataKeys::ModelVersion).toString(), m_configuration,
                                                        m_model->versionIdentifier()),
                                               {{QStringLiteral("metadata"), metadata}}));
        return false;
    }
    if (!m_options.readOnly && !connection->exec(QStringLiteral("PRAGMA journal_mode=WAL"), error))
        return false;
    if (!m_options.readOnly && metadata.value(TDWStoreMetadataKeys::IndexHash).toString() != m_model->indexHash(m_configuration)) {
        TDWSqliteTransaction transaction(*connection);
        if (!transaction.begin(error) || !TDWStoreSchema::rebuildIndexes(*connection, *m_model, m_configuration, error)
            || !transaction.commit(error))
            return false;
        metadata.insert(TDWStoreMetadataKeys::IndexHash, m_model->indexHash(m_configuration));
    }
    m_identifier = metadata.value(TDWStoreMetadataKeys::StoreIdentifier).toString().toLower();
    m_metadata = metadata;
    m_idle.push_back(std::move(connection));
    return true;
}

QVariantMap TDWPersistentStore::metadataForFile(const QString &path, TDWError *error)
{
    if (!QFile::exists(path)) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::FileOperation, QStringLiteral("No store file at %1").arg(path)));
        return {};
    }
    TDWSqliteConnection::Options options;
    options.readOnly = true;
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(path, options, error);
    if (!connection)
        return {};
    TDWError readError;
    const QVariantMap metadata = TDWStoreSchema::readMetadata(*connection, &readError);
    if (metadata.isEmpty())
        tdwSetError(error, readError.isNull()
                               ? TDWStoreError::make(TDWStoreError::NotAStore, QStringLiteral("%1 is not a Tidewell store").arg(path))
                               : readError);
    return metadata;
}

bool TDWPersistentStore::holdsEntity(const TDWEntityDescription &entity) const
{
    return entity.belongsToConfiguration(m_configuration);
}

QVariantMap TDWPersistentStore::metadata() const
{
    std::lock_guard lock(m_mutex);
    return m_metadata;
}

bool TDWPersistentStore::setMetadata(const QVariantMap &values, TDWError *error)
{
    if (!canWriteMetadata(values, error))
        return false;
    Lease connection = acquire(error);
    if (!connection.isValid())
        return false;
    std::lock_guard writeLock(m_writeMutex);
    TDWSqliteTransaction transaction(*connection);
    if (!transaction.begin(error) || !TDWStoreSchema::writeMetadata(*connection, values, error) || !transaction.commit(error))
        return false;
    rememberMetadata(values);
    return true;
}

bool TDWPersistentStore::canWriteMetadata(const QVariantMap &values, TDWError *error) const
{
    if (m_options.readOnly) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::ReadOnly, QStringLiteral("%1 is read-only").arg(m_path)));
        return false;
    }
    for (const QString &key : {TDWStoreMetadataKeys::Configuration, TDWStoreMetadataKeys::StoreIdentifier, TDWStoreMetadataKeys::ModelVersion,
                               TDWStoreMetadataKeys::VersionHash, TDWStoreMetadataKeys::IndexHash}) {
        if (values.contains(key)) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidArgument, QStringLiteral("Metadata key \"%1\" is the store's own").arg(key)));
            return false;
        }
    }
    return true;
}

void TDWPersistentStore::rememberMetadata(const QVariantMap &values)
{
    std::lock_guard lock(m_mutex);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (it.value().isNull())
            m_metadata.remove(it.key());
        else
            m_metadata.insert(it.key(), it.value());
    }
}

bool TDWPersistentStore::copyToPath(const QString &destination, TDWError *error)
{
    Lease source = acquire(error);
    return source.isValid() && copyDatabase(*source, destination, error);
}

bool TDWPersistentStore::copyFile(const QString &source, const QString &destination, TDWError *error)
{
    if (!QFile::exists(source)) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::FileOperation, QStringLiteral("No store file at %1").arg(source)));
        return false;
    }
    TDWSqliteConnection::Options options;
    options.readOnly = true;
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(source, options, error);
    return connection && copyDatabase(*connection, destination, error);
}

bool TDWPersistentStore::copyDatabase(TDWSqliteConnection &source, const QString &destination, TDWError *error)
{
    TDWSqliteConnection::Options options;
    options.create = true;
    std::unique_ptr<TDWSqliteConnection> target = TDWSqliteConnection::open(destination, options, error);
    if (!target)
        return false;
    const auto copied = [&] {
        sqlite3_backup *backup = sqlite3_backup_init(target->handle(), "main", source.handle(), "main");
        if (!backup) {
            tdwSetError(error, target->errorFor(sqlite3_errcode(target->handle()), QStringLiteral("backup")));
            return false;
        }
        // One step copies everything within one read transaction of the source,
        // so the copy is one consistent state even while others write.
        TDWTestKillPoint::beforeDurableWrite();
        const int rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) {
            tdwSetError(error, target->errorFor(rc, QStringLiteral("backup")));
            return false;
        }
        // The copy stands alone: no log file next to it.
        return target->exec(QStringLiteral("PRAGMA journal_mode=DELETE"), error) && checkIntegrity(*target, error);
    }();
    target.reset();
    if (!copied) {
        // A copy that cannot be trusted must not pass for one.
        for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(destination + suffix);
    }
    return copied;
}

bool TDWPersistentStore::checkIntegrity(TDWSqliteConnection &connection, TDWError *error)
{
    TDWSqliteStatement check = connection.prepare(QStringLiteral("PRAGMA integrity_check"), error);
    if (!check.isValid())
        return false;
    QStringList problems;
    TDWSqliteStatement::StepResult result;
    while ((result = check.step(error)) == TDWSqliteStatement::Row)
        problems.append(check.textAt(0));
    if (result == TDWSqliteStatement::Failed)
        return false;
    if (problems == QStringList{QStringLiteral("ok")})
        return true;
    tdwSetError(error, TDWStoreError::make(TDWStoreError::Sqlite, QStringLiteral("%1 failed its integrity check: %2")
                                                                      .arg(connection.path(), problems.join(QStringLiteral("; ")))));
    return false;
}

bool TDWPersistentStore::isRemoved() const
{
    std::lock_guard lock(m_mutex);
    return m_removed;
}

void TDWPersistentStore::readAhead() const
{
    // Through SQLite's own file layer, not a descriptor of our own: closing
    // any descriptor of a file drops every lock the process holds on it, its
    // connections' shared lock included, and another process's reader then
    // takes itself for the file's last connection, folds the log in and
    // deletes it under this process's later commits. SQLite keeps a
    // descriptor of a file the process holds locks on until they are gone.
    sqlite3_vfs *const vfs = sqlite3_vfs_find(nullptr);
    if (!vfs)
        return;
    const QByteArray path = QFile::encodeName(m_path);
    const std::unique_ptr<const char, decltype(&sqlite3_free_filename)> name(sqlite3_create_filename(path.constData(), "", "", 0, nullptr),
                                                                           &sqlite3_free_filename);
    const std::unique_ptr<sqlite3_file, decltype(&sqlite3_free)> file(static_cast<sqlite3_file *>(sqlite3_malloc(vfs->szOsFile)), &sqlite3_free);
    if (!name || !file)
        return;
    std::memset(file.get(), 0, size_t(vfs->szOsFile));
    int openedAs = 0;
    const bool opened = vfs->xOpen(vfs, name.get(), file.get(), SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &openedAs) == SQLITE_OK;
    const sqlite3_io_methods *const methods = file->pMethods;
    if (!methods)
        return;
    sqlite3_int64 size = 0;
    if (opened && methods->iVersion >= 3 && methods->xFileSize(file.get(), &size) == SQLITE_OK && size > 0) {
        // Mapped, never touched: the pages come into the system's cache, not
        // into this process. The system reads no more than its readahead
        // window for one request (as little as 128 KB on some disks) and
        // drops the rest, so the file is asked for a window at a time.
        sqlite3_int64 mapLimit = size;
        methods->xFileControl(file.get(), SQLITE_FCNTL_MMAP_SIZE, &mapLimit);
        mapLimit = -1; // reads back the limit SQLite took
        methods->xFileControl(file.get(), SQLITE_FCNTL_MMAP_SIZE, &mapLimit);
        const sqlite3_int64 mapped = std::min({size, mapLimit, sqlite3_int64(std::numeric_limits<int>::max())});
        void *pages = nullptr;
        if (mapped > 0 && methods->xFetch(file.get(), 0, int(mapped), &pages) == SQLITE_OK && pages) {
            for (sqlite3_int64 offset = 0; offset < mapped; offset += ReadAheadWindow)
                (void)::madvise(static_cast<char *>(pages) + offset, size_t(std::min(ReadAheadWindow, mapped - offset)), MADV_WILLNEED);
            methods->xUnfetch(file.get(), 0, pages);
        }
    }
    methods->xClose(file.get());
}

TDWPersistentStore::Lease TDWPersistentStore::acquire(TDWError *error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_removed) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreRemoved, QStringLiteral("The store %1 has been removed").arg(m_path)));
            return {};
        }
        if (!m_idle.empty()) {
            std::unique_ptr<TDWSqliteConnection> connection = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(shared_from_this(), std::move(connection));
        }
    }
    std::unique_ptr<TDWSqliteConnection> connection = openConnection(false, error);
    if (!connection)
        return {};
    return Lease(shared_from_this(), std::move(connection));
}

void TDWPersistentStore::giveBack(std::unique_ptr<TDWSqliteConnection> connection)
{
    // A connection must never go back with a transaction open (a failed path that
    // forgot to roll back would otherwise hold the write lock forever).
    connection->rollback();
    std::unique_lock lock(m_mutex);
    if (!m_removed) {
        if (m_idle.size() < MaxIdleConnections)
            m_idle.push_back(std::move(connection));
        return;
    }
    const LogAtClose log = m_logAtClose;
    lock.unlock();
    closeConnection(std::move(connection), log);
}

void TDWPersistentStore::markRemoved(LogAtClose log)
{
    std::vector<std::unique_ptr<TDWSqliteConnection>> closing;
    {
        // A removed store's file may be moved or deleted next: no checkpoint
        // may still be writing to it.
        std::unique_lock lock(m_mutex);
        m_removed = true;
        m_logAtClose = log;
        m_checkpointDone.wait(lock, [this] { return !m_checkpointing; });
        closing.swap(m_idle);
    }
    for (std::unique_ptr<TDWSqliteConnection> &connection : closing)
        closeConnection(std::move(connection), log);
}

bool TDWPersistentStore::leavesLogAtClose(LogAtClose log) const
{
    // The log's length from its file: earlier runs' commits count too.
    return log == LogAtClose::ShortOneLeft && QFileInfo(m_path + QStringLiteral("-wal")).size() < ShortLogBytes;
}

void TDWPersistentStore::closeConnection(std::unique_ptr<TDWSqliteConnection> connection, LogAtClose log) const
{
    // Only the process's last connection to the file folds the log in, so
    // every one is told.
    if (leavesLogAtClose(log))
        sqlite3_db_config(connection->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    connection.reset();
}

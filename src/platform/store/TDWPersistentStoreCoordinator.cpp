/*
 * Keeps the open stores of one finalized model in a list and in a hash by identifier, guarded by a
 * shared mutex so that lookups can run together while adding and removing take it alone. Adding a
 * store makes the path absolute, refuses a path already held, clears leftover side files when a
 * writable file does not exist yet, opens the store, and only then checks for an identifier
 * already held before recording it in both containers. Removing takes the store out of both
 * containers under the lock and marks it removed after the lock is released. Destroying a store
 * removes it and then deletes its files. The destructor closes every store still held, and save
 * notifications pass through postSaveNotification to the contextDidSave signal.
 */
#include "platform/store/TDWPersistentStoreCoordinator.h"

#include "platform/store/TDWManagedObjectModel.h"
#include "platform/store/TDWStoreError.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <thread>
#include <vector>

namespace {

// The suffixes SQLite adds to a database path for its write-ahead log, its shared-memory index and
// its rollback journal; both removeSideFiles and isSideFileName read this one list.
const QStringList SideFileSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

// Makes paths comparable as strings: relative paths are resolved against the current directory,
// but symbolic links are not followed, so two links to one file give different strings.
QString canonicalPath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

// A side file that does not exist is skipped, not an error; the first one that exists but cannot
// be deleted stops the loop and leaves the later suffixes untouched.
bool removeSideFiles(const QString &path, TDWError *error)
{
    for (const QString &suffix : SideFileSuffixes) {
        QFile side(path + suffix);
        if (side.exists() && !side.remove()) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::FileOperation,
                                                   QStringLiteral("Unable to delete %1: %2").arg(side.fileName(), side.errorString())));
            return false;
        }
    }
    return true;
}

} // namespace

// The model must be non-null and finalized, which the assert checks only in debug builds;
// registering the metatypes lets TDWSaveNotification and object IDs travel through queued
// connections.
TDWPersistentStoreCoordinator::TDWPersistentStoreCoordinator(std::shared_ptr<const TDWManagedObjectModel> model)
    : m_model(std::move(model))
{
    Q_ASSERT(m_model && m_model->isFinalized());
    qRegisterMetaType<TDWSaveNotification>();
    TDWManagedObjectID::registerMetaTypes();
}

TDWPersistentStoreCoordinator::~TDWPersistentStoreCoordinator()
{
    // A store's short log stays beside its file, as a kill leaves it: the
    // process ends without waiting for the disk, and what it saved is as safe
    // as any save not yet folded in (see TDWSqliteConnection). A long log is
    // folded in as the last connection closes (three or four syncs): those
    // stores close side by side, each on a thread of its own but one, and all
    // have closed on return. Threads of their own, not the worker pool's: a
    // coordinator kept in a static (a test's program) goes after the pool at
    // the process's end.
    constexpr auto log = TDWPersistentStore::LogAtClose::ShortOneLeft;
    TDWPersistentStorePtr foldingHere;
    std::vector<std::thread> folding;
    // A store that leaves its log is closed inline; the first store that must fold is kept back
    // for this thread, and every further one gets a thread started now.
    for (const TDWPersistentStorePtr &store : std::as_const(m_stores)) {
        if (store->leavesLogAtClose(log))
            store->markRemoved(log);
        else if (!foldingHere)
            foldingHere = store;
        else
            folding.emplace_back([store] { store->markRemoved(log); });
    }
    // This runs only after every thread has started, so the fold on this thread overlaps theirs
    // instead of coming before them.
    if (foldingHere)
        foldingHere->markRemoved(log);
    // The join makes every store closed when the destructor returns.
    for (std::thread &thread : folding)
        thread.join();
}

TDWPersistentStorePtr TDWPersistentStoreCoordinator::addPersistentStore(const QString &configuration, const QString &path,
                                                                        const TDWPersistentStore::Options &options, TDWError *error)
{
    const QString absolute = canonicalPath(path);
    // The path is checked before opening, while the identifier can only be compared below, once
    // the opened store reports it.
    if (persistentStoreForPath(absolute)) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidArgument, QStringLiteral("%1 is already open").arg(absolute)));
        return nullptr;
    }
    // Read-only opens skip this, and so does a file that exists, because its side files belong to
    // it and may hold saved data.
    if (!options.readOnly && !QFile::exists(absolute) && !removeSideFiles(absolute, error))
        return nullptr;
    TDWPersistentStorePtr store = TDWPersistentStore::open(m_model, configuration, absolute, options, error);
    if (!store)
        return nullptr;
    // One exclusive lock covers the identifier check and both inserts, so m_stores and
    // m_storesByIdentifier never disagree.
    std::unique_lock lock(m_mutex);
    for (const TDWPersistentStorePtr &existing : std::as_const(m_stores)) {
        if (existing->identifier() == store->identifier()) {
            // A copy of a store file added beside its original would make identifiers ambiguous.
            store->markRemoved();
            // By this point the duplicate has already been closed with markRemoved, and the error
            // names both paths.
            tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidArgument,
                                                   QStringLiteral("%1 has the identifier of %2").arg(absolute, existing->path())));
            return nullptr;
        }
    }
    // m_stores keeps the order of adding, which persistentStoresForEntity reports.
    m_stores.append(store);
    m_storesByIdentifier.insert(store->identifier(), store);
    return store;
}

bool TDWPersistentStoreCoordinator::removePersistentStore(const TDWPersistentStorePtr &store, TDWError *error)
{
    {
        std::unique_lock lock(m_mutex);
        // A null store, or one this coordinator does not hold, fails with StoreNotFound, so
        // removing the same store twice fails the second time.
        if (!store || !m_stores.removeOne(store)) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("The coordinator does not hold this store")));
            return false;
        }
        m_storesByIdentifier.remove(store->identifier());
    }
    // Closing the connections happens outside the lock, so lookups by other threads are not held
    // up while it runs.
    store->markRemoved();
    return true;
}

bool TDWPersistentStoreCoordinator::destroyPersistentStoreAtPath(const QString &path, TDWError *error)
{
    // A path the coordinator does not hold goes straight to deletion; a failed removal returns
    // before any file is touched.
    if (TDWPersistentStorePtr store = persistentStoreForPath(path); store && !removePersistentStore(store, error))
        return false;
    // deleteStoreFiles is static and uses its path as given, so the absolute form is made here.
    return deleteStoreFiles(canonicalPath(path), error);
}

bool TDWPersistentStoreCoordinator::deleteStoreFiles(const QString &path, TDWError *error)
{
    if (!removeSideFiles(path, error))
        return false;
    QFile file(path);
    if (!file.remove()) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::FileOperation,
                                               QStringLiteral("Unable to delete %1: %2").arg(path, file.errorString())));
        return false;
    }
    return true;
}

QList<TDWPersistentStorePtr> TDWPersistentStoreCoordinator::persistentStores() const
{
    // Returns a copy, so the caller can iterate it without the lock while stores are added or
    // removed.
    std::shared_lock lock(m_mutex);
    return m_stores;
}

bool TDWPersistentStoreCoordinator::copyStoreFileAtPath(const QString &path, const QString &destination, TDWError *error) const
{
    // A held store is copied through its own connections; any other path is copied as a plain
    // file.
    if (const TDWPersistentStorePtr store = persistentStoreForPath(path))
        return store->copyToPath(destination, error);
    return TDWPersistentStore::copyFile(path, destination, error);
}

bool TDWPersistentStoreCoordinator::isSideFileName(const QString &fileName)
{
    // Matches on the ending only, so an unrelated name such as "notes-wal" also counts as a side
    // file.
    return std::any_of(SideFileSuffixes.cbegin(), SideFileSuffixes.cend(), [&](const QString &suffix) { return fileName.endsWith(suffix); });
}

TDWPersistentStorePtr TDWPersistentStoreCoordinator::persistentStoreForPath(const QString &path) const
{
    // The path is made absolute before the lock is taken; the search is linear and compares whole
    // absolute paths.
    const QString absolute = canonicalPath(path);
    std::shared_lock lock(m_mutex);
    for (const TDWPersistentStorePtr &store : m_stores)
        if (store->path() == absolute)
            return store;
    return nullptr;
}

TDWPersistentStorePtr TDWPersistentStoreCoordinator::persistentStoreForIdentifier(const QString &identifier) const
{
    // Identifiers are lower case everywhere (URI hosts are lowered by QUrl too).
    std::shared_lock lock(m_mutex);
    // An exact hash lookup: an identifier the coordinator does not hold, or one in a different
    // case, gives null.
    return m_storesByIdentifier.value(identifier);
}

QList<TDWPersistentStorePtr> TDWPersistentStoreCoordinator::persistentStoresForEntity(const TDWEntityDescription &entity) const
{
    QList<TDWPersistentStorePtr> result;
    std::shared_lock lock(m_mutex);
    for (const TDWPersistentStorePtr &store : m_stores)
        if (store->holdsEntity(entity))
            result.append(store);
    return result;
}

// A null identifier comes back unless the URI parses, its entity is in the model, its store is
// held, and that store's configuration holds the entity, checked in that order.
TDWManagedObjectID TDWPersistentStoreCoordinator::managedObjectIDForURIRepresentation(const QUrl &uri) const
{
    const TDWManagedObjectID id = TDWManagedObjectID::fromURIRepresentation(uri);
    if (id.isNull())
        return {};
    const TDWEntityDescription *entity = m_model->entity(id.entityName());
    const TDWPersistentStorePtr store = persistentStoreForIdentifier(id.storeIdentifier());
    if (!entity || !store || !store->holdsEntity(*entity))
        return {};
    return id;
}

QVariantMap TDWPersistentStoreCoordinator::metadataForStoreAtPath(const QString &path, TDWError *error)
{
    return TDWPersistentStore::metadataForFile(path, error);
}

// The signal is emitted on the caller's thread, so direct connections run inside the saving thread
// before this returns.
void TDWPersistentStoreCoordinator::postSaveNotification(const TDWSaveNotification &notification)
{
    emit contextDidSave(notification);
}

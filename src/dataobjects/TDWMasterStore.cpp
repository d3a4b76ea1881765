/*
 * Keeps the model, the shared coordinator and the store manager behind one mutex, handing out
 * shared_ptr copies so that a caller's reference outlives a later reset. Opening is split in two:
 * persistentStoreCoordinatorMigrating() builds a coordinator from the current model, and the
 * caller stores it with setPersistentStoreCoordinator(). masterStore(), newMoc() and
 * objectIdForUrl() each take one snapshot of the coordinator and give a null result while there is
 * none.
 */
#include "dataobjects/TDWMasterStore.h"

#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMetadataModel.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

TDWMasterStore::~TDWMasterStore()
{
    // Dropped as closing down drops them, under the lock: a worker still asking
    // for the coordinator gets its own reference or none, never a copy of one
    // being let go, which would close the stores a second time beside this thread.
    setStoreMgr(nullptr);
    setPersistentStoreCoordinator(nullptr);
}

std::shared_ptr<const TDWManagedObjectModel> TDWMasterStore::managedObjectModel() const
{
    {
        // The lock covers only the read, so loading the application's model below runs outside the
        // mutex.
        std::lock_guard lock(m_mutex);
        if (m_model)
            return m_model;
    }
    return TDWMetadataModel::model();
}

void TDWMasterStore::setManagedObjectModel(std::shared_ptr<const TDWManagedObjectModel> model)
{
    std::lock_guard lock(m_mutex);
    m_model = std::move(model);
}

std::shared_ptr<TDWPersistentStoreCoordinator> TDWMasterStore::persistentStoreCoordinatorMigrating(bool)
{
    const QString folder = applicationSupportFolder();
    // The parent is made first, then the folder itself; an existing folder skips both.
    if (!QFileInfo::exists(folder)) {
        TDWPrivateFiles::makeFolder(QFileInfo(folder).absolutePath());
        // A failure is logged and handed to the file layout's fatal handler,
        // which shows it and ends the application; opening still goes on.
        TDWFileMgr::createDir(folder);
    }
    // The model is read once, so a model set meanwhile cannot change between this check and
    // building the coordinator.
    const std::shared_ptr<const TDWManagedObjectModel> model = managedObjectModel();
    if (!model) {
        tdwLog(QStringLiteral("ERROR: exception: the metadata model cannot be built"));
        return nullptr;
    }
    auto coordinator = std::make_shared<TDWPersistentStoreCoordinator>(model);
    TDWError error;
    // On failure the new coordinator is dropped along with this function's reference, and nothing
    // is kept in m_coordinator.
    if (!coordinator->addPersistentStore(TDWMetadataModel::MasterConfiguration, TDWFileMgr::dataFilePath(), {}, &error)) {
        tdwLog(QStringLiteral("detail: %1").arg(error.localizedDescription()));
        return nullptr;
    }
    return coordinator;
}

std::shared_ptr<TDWPersistentStoreCoordinator> TDWMasterStore::persistentStoreCoordinator() const
{
    std::lock_guard lock(m_mutex);
    return m_coordinator;
}

void TDWMasterStore::setPersistentStoreCoordinator(std::shared_ptr<TDWPersistentStoreCoordinator> coordinator)
{
    std::lock_guard lock(m_mutex);
    m_coordinator = std::move(coordinator);
}

TDWPersistentStorePtr TDWMasterStore::masterStore() const
{
    // The copy is taken under the lock, so the store search runs without holding the mutex, and
    // the coordinator stays alive even if it is reset meanwhile.
    const std::shared_ptr<TDWPersistentStoreCoordinator> coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return nullptr;
    // The first store whose configuration is master wins.
    for (const TDWPersistentStorePtr &store : coordinator->persistentStores())
        if (store->configurationName() == TDWMetadataModel::MasterConfiguration)
            return store;
    return nullptr;
}

std::unique_ptr<TDWManagedObjectContext> TDWMasterStore::newMoc() const
{
    const std::shared_ptr<TDWPersistentStoreCoordinator> coordinator = persistentStoreCoordinator();
    return coordinator ? std::make_unique<TDWManagedObjectContext>(coordinator) : nullptr;
}

TDWManagedObjectID TDWMasterStore::objectIdForUrl(const QUrl &url) const
{
    const std::shared_ptr<TDWPersistentStoreCoordinator> coordinator = persistentStoreCoordinator();
    return coordinator ? coordinator->managedObjectIDForURIRepresentation(url) : TDWManagedObjectID();
}

std::shared_ptr<TDWStoreMgr> TDWMasterStore::storeMgr() const
{
    std::lock_guard lock(m_mutex);
    return m_storeMgr;
}

void TDWMasterStore::setStoreMgr(std::shared_ptr<TDWStoreMgr> storeMgr)
{
    std::lock_guard lock(m_mutex);
    m_storeMgr = std::move(storeMgr);
}

QString TDWMasterStore::unableToReadCoreDataMsg()
{
    // The text is looked up for translation under the class name as its context.
    return QCoreApplication::translate("TDWMasterStore",
                                       "The backup database is either corrupt or was created by a newer version of Tidewell. "
                                       "Please write to support@tidewell.org for assistance with this issue.");
}

QString TDWMasterStore::applicationSupportFolder()
{
    return TDWFileMgr::defaultDataDir();
}

QString TDWMasterStore::oauthUserDir()
{
    // Only the path is composed here; the folder is not created.
    return QDir(applicationSupportFolder()).filePath(QStringLiteral("oauthuserfiles"));
}

QString TDWMasterStore::quickLookFolder()
{
    return QDir(TDWFileMgr::defaultTempDir()).filePath(QStringLiteral("quicklook"));
}

#include "app/TDWEngineStartup.h"

#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWMoveBackupsOperation.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "migration/TDWMigrationManager.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {

// The maker's secure web site, where the mailing list is.
const QString SecureWebSite = QStringLiteral("https://www.tidewell.org");

void registerDefaults(const TDWEngineContext &engine)
{
    // The Gmail host comes from the service table, so tests and the demo can point it elsewhere.
    const QString imapHost = engine.serviceTable().serviceConfig(TDWServiceIds::Mail).imapHost;
    QVariantMap registered{
        {TDWSettingsKeys::OAuth2Enabled, true},
        {TDWSettingsKeys::CalendarAccessLevel, 1},
        {TDWSettingsKeys::GoogleDriveTimeout, 60},
        {TDWSettingsKeys::GoogleDriveSimultaneous, 4},
        {TDWSettingsKeys::LockBackupFiles, true},
        {TDWSettingsKeys::SecureWebSiteUrl, SecureWebSite},
    };
    if (!imapHost.isEmpty())
        registered.insert(TDWSettingsKeys::Hostname, imapHost);
    engine.defaults().registerDefaults(registered);
}

void writeKnownServices(const TDWEngineContext &engine)
{
    QStringList ids;
    for (const TDWServiceConfig &service : engine.serviceTable().serviceConfigs())
        ids.append(service.id);
    engine.defaults().setObject(ids, TDWSettingsKeys::KnownServices);
}

} // namespace

namespace TDWEngineStartup {

void setApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tidewell"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TDW_VERSION));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tidewell.org"));
}

QString dataFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Tidewell"));
}

QString configFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("Tidewell"));
}

QString settingsFile()
{
    return QDir(configFolder()).filePath(QStringLiteral("defaults.plist"));
}

void startLog()
{
    TDWLog::setLogFile(QDir(dataFolder()).filePath(QStringLiteral("Logs/Tidewell.log")));
}

bool serviceTableLoaded(const TDWEngineContext &engine)
{
    return !engine.serviceTable().serviceConfigs().isEmpty();
}

void prepareEngine(TDWEngineContext &engine)
{
    TDWRegisterClasses(engine);
    // Before anything asks for a path.
    TDWFileMgr::initData(engine);
    registerDefaults(engine);
    // Passwords given to account updates stay in memory for this run only.
    TDWAccount::setPasswordCache(engine, [&keychain = engine.keychain()](const QString &password, const QString &username) {
        keychain.cachePassword(password, username);
    });
    // A peer that hangs up must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The HTTP back-off draws from the C library's generator.
    std::srand(static_cast<unsigned>(std::clock()) ^ static_cast<unsigned>(std::time(nullptr)));
}

void upkeepAtStartup(const TDWEngineContext &engine)
{
    // Before anything uses the backup folder: a move a kill cut short is ended.
    TDWMoveBackupsOperation::finishInterruptedMove(engine);
    writeKnownServices(engine);
}

bool openMasterStore(const TDWEngineContext &engine, QString *failure)
{
    TDWMasterStore &store = engine.masterStore();
    if (!store.persistentStoreCoordinator())
        store.setPersistentStoreCoordinator(store.persistentStoreCoordinatorMigrating(false));
    if (store.persistentStoreCoordinator() && !TDWMigrationManager(engine).storesNeedMigration(TDWFileMgr::dataFilePath()))
        return true;
    store.setPersistentStoreCoordinator(nullptr);
    *failure = QCoreApplication::translate("TDWEngineStartup", "Tidewell's backups need an upgrade first: start Tidewell once, and it upgrades them.");
    return false;
}

bool openStoreMgr(const TDWEngineContext &engine)
{
    TDWMasterStore &store = engine.masterStore();
    const auto coordinator = store.persistentStoreCoordinator();
    if (coordinator && !store.storeMgr())
        store.setStoreMgr(TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, store.masterStore()));
    return coordinator && store.storeMgr();
}

} // namespace TDWEngineStartup

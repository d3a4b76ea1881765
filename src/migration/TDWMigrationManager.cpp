/*
 * Migrates the stores in two stages within migrateFrom. First, a legacy master store is converted
 * as a whole. Then storeMigrators builds one layout migrator for the master and one for each
 * non-empty account store the master names; each is inspected and counted before any of them
 * migrates. Progress flows through publishProgress, fed first by the legacy conversion's counts
 * and then by stepDone once per layout step. Because m_progress only rises, the second stage's
 * fraction shows only once it passes what the first stage reached. storesNeedMigration runs the
 * same checks without changing any file.
 */
#include "migration/TDWMigrationManager.h"

#include "migration/TDWLegacyStoreMigration.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWMetadataModel.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWSqliteConnection.h"
#include "platform/store/TDWStoreLayoutMigrator.h"

#include <QElapsedTimer>
#include <QFileInfo>

TDWMigrationManager::TDWMigrationManager(const TDWEngineContext &engine, std::shared_ptr<const TDWManagedObjectModel> model)
    : m_engine(engine)
    , m_model(model ? std::move(model) : engine.masterStore().managedObjectModel())
{
}

TDWMigrationManager::~TDWMigrationManager() = default;

QList<std::shared_ptr<TDWStoreLayoutMigrator>> TDWMigrationManager::storeMigrators(const QString &dataPath)
{
    // The master store's migrator is always first in the list.
    QList<std::shared_ptr<TDWStoreLayoutMigrator>> migrators{
        std::make_shared<TDWStoreLayoutMigrator>(m_model, TDWMetadataModel::MasterConfiguration, dataPath)};
    // Read with plain SQL, not the model: the master store may still have an earlier layout.
    TDWSqliteConnection::Options readOnly;
    readOnly.readOnly = true;
    TDWError error;
    // If the master cannot be opened or has no such table, the statement is invalid and the list
    // comes back empty. migrateFrom then returns null, and storesNeedMigration finds nothing.
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(dataPath, readOnly, &error);
    TDWSqliteStatement names =
        connection ? connection->prepare(QStringLiteral("SELECT storeFilename FROM AccountServiceSetting WHERE storeFilename IS NOT NULL"), &error)
                   : TDWSqliteStatement();
    if (!names.isValid()) {
        tdwLog(QStringLiteral("ERROR: Unable to find source objects: %1").arg(error.localizedDescription()));
        return {};
    }
    // The loop steps until Done; a Failed step logs and discards the whole list, returning it
    // empty.
    for (TDWSqliteStatement::StepResult result; (result = names.step(&error)) != TDWSqliteStatement::Done;) {
        if (result == TDWSqliteStatement::Failed) {
            tdwLog(QStringLiteral("ERROR: Unable to retrieve objects in batch: %1").arg(error.localizedDescription()));
            return {};
        }
        // QFileInfo::size() is 0 both for a missing file and for an empty one, so neither gets a
        // migrator.
        const QString path = TDWStoreMgr::pathForStoreFilename(names.textAt(0));
        // A store not made yet is made with the current layout on first use.
        if (QFileInfo(path).size() > 0)
            migrators.append(std::make_shared<TDWStoreLayoutMigrator>(m_model, TDWMetadataModel::AccountServiceConfiguration, path));
    }
    return migrators;
}

std::shared_ptr<TDWPersistentStoreCoordinator> TDWMigrationManager::migrateFrom(const QString &dataPath)
{
    QElapsedTimer totalTime;
    totalTime.start();
    // A master store of an older release is first converted to the current
    // model as a whole; its stores then go on as any others.
    if (const int version = TDWLegacyStoreMigration::sourceVersionOfStoreAt(dataPath)) {
        // The legacy conversion reports migrated over total. For example, 250 of 1000 objects
        // publishes 0.25.
        TDWLegacyStoreMigration legacy(m_engine, m_model, [this](qint64 migrated, qint64 total) { publishProgress(float(double(migrated) / double(total))); });
        if (!legacy.migrate(dataPath, version))
            return nullptr;
    }
    const QList<std::shared_ptr<TDWStoreLayoutMigrator>> migrators = storeMigrators(dataPath);
    if (migrators.isEmpty())
        return nullptr;
    // The first pass inspects every file and sums its pending steps before any file is changed.
    // For example, a master with 2 steps and two account stores with 3 and 0 give a total of 5, so
    // each stepDone adds 0.2.
    qint64 total = 0;
    for (const auto &migrator : migrators) {
        TDWError error;
        if (!migrator->inspect(&error)) {
            tdwLog(QStringLiteral("ERROR: Unable to find source objects: %1").arg(error.localizedDescription()));
            return nullptr;
        }
        // A newer program's file, or one of no layout we know: never read as ours.
        if (migrator->state() == TDWStoreLayoutState::Newer || migrator->state() == TDWStoreLayoutState::Unknown) {
            tdwLog(QStringLiteral("ERROR: Unable to find source model."));
            return nullptr;
        }
        total += migrator->pendingSteps();
    }
    m_numRecordsTotal = total;
    // Files already current are skipped; stepDone runs once per step of the others.
    for (const auto &migrator : migrators) {
        if (migrator->state() == TDWStoreLayoutState::Current)
            continue;
        tdwLog(QStringLiteral("before %1").arg(QFileInfo(migrator->path()).fileName()));
        TDWError error;
        if (!migrator->migrate([this] { stepDone(); }, &error)) {
            tdwLog(QStringLiteral("Exception migrating data: %1").arg(error.localizedDescription()));
            return nullptr;
        }
    }
    // A fresh coordinator opens the now-current master under the master configuration; no account
    // store is added to it.
    auto coordinator = std::make_shared<TDWPersistentStoreCoordinator>(m_model);
    TDWError error;
    if (!coordinator->addPersistentStore(TDWMetadataModel::MasterConfiguration, dataPath, {}, &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to add persistent store to destination persistent store coodinator: %1").arg(error.localizedDescription()));
        return nullptr;
    }
    // Converts nanoseconds to seconds with six decimals. For example, 1500000000 ns logs
    // "1.500000".
    tdwLog(QStringLiteral("totalTime: %1").arg(double(totalTime.nsecsElapsed()) / 1e9, 0, 'f', 6));
    return coordinator;
}

bool TDWMigrationManager::storesNeedMigration(const QString &dataPath)
{
    // A legacy master always needs migration, before any layout is checked.
    if (TDWLegacyStoreMigration::sourceVersionOfStoreAt(dataPath) != 0)
        return true;
    // A file that cannot be read at all is no matter of layouts: opening it reports that.
    for (const auto &migrator : storeMigrators(dataPath))
        if (migrator->inspect(nullptr) && migrator->state() != TDWStoreLayoutState::Current)
            return true;
    return false;
}

void TDWMigrationManager::stepDone()
{
    ++m_numRecordsMigrated;
    // Steps beyond the counted total publish nothing, so this path never reports a fraction above
    // 1.
    if (m_numRecordsMigrated > m_numRecordsTotal)
        return;
    publishProgress(float(double(m_numRecordsMigrated) / double(m_numRecordsTotal)));
}

void TDWMigrationManager::publishProgress(float progress)
{
    // Equal or lower values are dropped. For example, with m_progress at 0.5, a later 0.4 from the
    // layout stage is ignored.
    if (progress <= m_progress)
        return;
    m_progress = progress;
    emit tdwMigrationProgressChanged(progress);
}

/*
 * Converts a master store of one of the legacy versions into a new store of the current model,
 * then puts the new file in place of the old one. migrate first undoes whatever an interrupted
 * attempt left, then convert opens the old store read-only and the new store for writing. It runs
 * the entity migrators in a fixed order, one entity at a time and in batches, making the store
 * manager between the two step lists. On success the file is swapped and the created-paths journal
 * discarded; on failure the leftovers are removed again and any moved backup folders go back. The
 * moved and made folder lists, the record counters and the unconverted count are the state shared
 * across these steps.
 */
#include "migration/TDWLegacyStoreMigration.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMetadataModel.h"
#include "dataobjects/TDWStoreMgr.h"
#include "migration/TDWAccountMigrationClass.h"
#include "migration/TDWAccountServiceSettingMigrationClass.h"
#include "migration/TDWBackupIterationMigrationClass.h"
#include "migration/TDWBackupSettingHistoryMigrationClass.h"
#include "migration/TDWCreatedPathsJournal.h"
#include "migration/TDWDocMigrationClass.h"
#include "migration/TDWDocParentMigrationClass.h"
#include "migration/TDWDocRevMigrationClass.h"
#include "migration/TDWLegacyMigrationRun.h"
#include "migration/TDWLegacyModels.h"
#include "migration/TDWMailFolderMigrationClass.h"
#include "migration/TDWMailItemMigrationClass.h"
#include "platform/foundation/TDWClassRegistry.h"
#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWTestKillPoint.h"
#include "platform/store/TDWPersistentStore.h"
#include "platform/store/TDWSqliteConnection.h"
#include "platform/store/TDWStoreLayoutMigrator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace {

// The entity migrators by class name, a part of the engine context, filled
// when the context first makes it: only this migration makes them.
class MigratorRegistry : public TDWClassRegistry<TDWEntityMigrator, const TDWEngineContext &, TDWLegacyMigrationRun &>
{
public:
    // Registers each migrator under the exact string the step lists use as migratorClass; create
    // returns null for a name not registered here, and migrateEntity treats that as a failed
    // conversion.
    MigratorRegistry()
    {
        registerClass<TDWBackupIterationMigrationClass>(QStringLiteral("TDWBackupIterationMigrationClass"));
        registerClass<TDWAccountMigrationClass>(QStringLiteral("TDWAccountMigrationClass"));
        registerClass<TDWAccountServiceSettingMigrationClass>(QStringLiteral("TDWAccountServiceSettingMigrationClass"));
        registerClass<TDWDocMigrationClass>(QStringLiteral("TDWDocMigrationClass"));
        registerClass<TDWDocRevMigrationClass>(QStringLiteral("TDWDocRevMigrationClass"));
        registerClass<TDWDocParentMigrationClass>(QStringLiteral("TDWDocParentMigrationClass"));
        registerClass<TDWBackupSettingHistoryMigrationClass>(QStringLiteral("TDWBackupSettingHistoryMigrationClass"));
        registerClass<TDWMailFolderMigrationClass>(QStringLiteral("TDWMailFolderMigrationClass"));
        registerClass<TDWMailItemMigrationClass>(QStringLiteral("TDWMailItemMigrationClass"));
    }
};

// Objects fetched, migrated and saved per batch: an entity of 2500 objects runs at offsets 0, 1000
// and 2000, and the last batch holds 500.
const int BatchSize = 1000;

// One step of the conversion: an entity of the old store and its migrator,
// run when the source version is at least minVersion.
struct EntityStep
{
    // Entity name fetched from the old store and counted before its batches.
    QString entity;
    // Key into MigratorRegistry.
    QString migratorClass;
    // Compared with the source version: MailFolder has 9, so a v8 store skips it, while v10 and
    // v11 stores run it.
    int minVersion;
    // Logged before the step runs; empty means nothing is logged.
    QString logLine;
};

// Accounts come after the iterations they point at, items after accounts,
// revisions after items; mail folders before the mail items that name them.
const QList<EntityStep> StepsBeforeStoreManager{
    {QStringLiteral("BackupIteration"), QStringLiteral("TDWBackupIterationMigrationClass"), 0, QStringLiteral("before BackupIteration")},
    {QStringLiteral("Account"), QStringLiteral("TDWAccountMigrationClass"), 0, QStringLiteral("before Account")},
};
// Run only after the store manager exists and is handed to the run, so these migrators can use it.
const QList<EntityStep> StepsAfterStoreManager{
    {QStringLiteral("AccountServiceSetting"), QStringLiteral("TDWAccountServiceSettingMigrationClass"), 8, QStringLiteral("before AccountServiceSetting")},
    {QStringLiteral("Doc"), QStringLiteral("TDWDocMigrationClass"), 0, QStringLiteral("before Doc")},
    {QStringLiteral("DocRev"), QStringLiteral("TDWDocRevMigrationClass"), 0, QStringLiteral("before DocRev")},
    {QStringLiteral("DocParent"), QStringLiteral("TDWDocParentMigrationClass"), 11, QStringLiteral("before DocParent")},
    {QStringLiteral("BackupSettingHistory"), QStringLiteral("TDWBackupSettingHistoryMigrationClass"), 11, QString()},
    {QStringLiteral("MailFolder"), QStringLiteral("TDWMailFolderMigrationClass"), 9, QStringLiteral("** before mailfolder")},
    {QStringLiteral("MailItem"), QStringLiteral("TDWMailItemMigrationClass"), 9, QStringLiteral("** before mailitem")},
};

// The entities whose objects the progress counts.
const QStringList CountedEntities{QStringLiteral("Account"), QStringLiteral("BackupIteration"), QStringLiteral("AccountServiceSetting"),
                                  QStringLiteral("Doc"),     QStringLiteral("DocRev"),          QStringLiteral("MailFolder"),
                                  QStringLiteral("MailItem")};

// removeLeftovers and migrate both derive the new path here, so they look for the same file.
QString newStorePath(const QString &dataPath)
{
    return TDWStoreLayoutMigrator::rebuildPath(dataPath);
}

// The store files an interrupted conversion named in its new master store:
// the store manager names a file in the setting before it makes it.
QStringList storeFilesNamedBy(const QString &newPath)
{
    // Returns an empty list when the file cannot be opened or the query cannot be prepared, for
    // example if the table is missing. Reading stops at the first step that is not a row, keeping
    // the names read so far.
    QStringList files;
    TDWError error;
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(newPath, {}, &error);
    TDWSqliteStatement names = connection ? connection->prepare(
                                                QStringLiteral("SELECT storeFilename FROM AccountServiceSetting WHERE storeFilename IS NOT NULL"), &error)
                                          : TDWSqliteStatement();
    if (!names.isValid())
        return files;
    while (names.step(&error) == TDWSqliteStatement::Row)
        files.append(TDWStoreMgr::pathForStoreFilename(names.textAt(0)));
    return files;
}

} // namespace

// Metadata is read without error reporting. Empty metadata, such as for a missing or unreadable
// file, gives 0; otherwise the legacy model that wrote it decides, with 0 when none matches.
int TDWLegacyStoreMigration::sourceVersionOfStoreAt(const QString &dataPath)
{
    const QVariantMap metadata = TDWPersistentStore::metadataForFile(dataPath, nullptr);
    return metadata.isEmpty() ? 0 : TDWLegacyModels::versionOfStoreMetadata(metadata);
}

// Acts only while the file at dataPath still reads as a legacy store; otherwise there is nothing
// of a conversion to undo. It undoes the journal first, then deletes the store files the new
// master names, then the new master itself.
bool TDWLegacyStoreMigration::removeLeftovers(const QString &dataPath, TDWError *error)
{
    if (sourceVersionOfStoreAt(dataPath) == 0)
        return true;
    // A failed undo stops here, before anything else is deleted.
    if (!TDWCreatedPathsJournal(TDWCreatedPathsJournal::pathForDataPath(dataPath)).undo(error))
        return false;
    const QString newPath = newStorePath(dataPath);
    if (!QFileInfo::exists(newPath))
        return true;
    // The new master is removed last because it holds these names: if a delete fails, it is still
    // there for a later call to read again.
    for (const QString &store : storeFilesNamedBy(newPath))
        if (QFileInfo::exists(store) && !TDWPersistentStoreCoordinator::deleteStoreFiles(store, error))
            return false;
    TDWStoreLayoutMigrator::removeLeftover(newPath);
    return true;
}

// model is the destination model; progress receives the migrated count and the total.
TDWLegacyStoreMigration::TDWLegacyStoreMigration(const TDWEngineContext &engine, std::shared_ptr<const TDWManagedObjectModel> model,
                                                 Progress progress)
    : m_engine(engine)
    , m_model(std::move(model))
    , m_progress(std::move(progress))
{
}

TDWLegacyStoreMigration::~TDWLegacyStoreMigration() = default;

// Returns true only when the conversion succeeded and the new file replaced the old one.
bool TDWLegacyStoreMigration::migrate(const QString &dataPath, int sourceVersion)
{
    TDWError error;
    if (!removeLeftovers(dataPath, &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to remove what an interrupted upgrade left: %1").arg(error.description()));
        return false;
    }
    const QString newPath = newStorePath(dataPath);
    // Cleared so that restoreOldBackupFolders only undoes moves made by this attempt.
    m_movedFolders.clear();
    m_madeFolders.clear();
    const bool converted = convert(dataPath, newPath, sourceVersion);
    // A failed replace is logged and falls through to the same cleanup as a failed conversion.
    if (converted && !TDWStoreLayoutMigrator::replaceFile(newPath, dataPath, &error))
        tdwLog(QStringLiteral("Unable to move %1 to %2: %3").arg(newPath, dataPath, error.description()));
    else if (converted) {
        finish(dataPath);
        return true;
    }
    // The old store is as it was: so are the files it names, and nothing this attempt made stays.
    removeLeftovers(dataPath, nullptr);
    // Undoes folder moves in reverse order and removes the parent folders this attempt made.
    restoreOldBackupFolders();
    return false;
}

// The journal is discarded only after the swap, so a later removeLeftovers no longer undoes paths
// the new store uses.
void TDWLegacyStoreMigration::finish(const QString &dataPath)
{
    // The new master now names what the journal lists.
    TDWCreatedPathsJournal(TDWCreatedPathsJournal::pathForDataPath(dataPath)).discard();
    if (m_unconverted > 0)
        tdwLog(QStringLiteral("WARNING: %1 rows of the old store were not converted; they are kept in its dated copy.").arg(m_unconverted));
}

bool TDWLegacyStoreMigration::convert(const QString &dataPath, const QString &newPath, int sourceVersion)
{
    // The source coordinator uses the legacy model of the source version and opens the old file
    // read-only under the "master" configuration.
    auto source = std::make_shared<TDWPersistentStoreCoordinator>(TDWLegacyModels::model(sourceVersion));
    TDWPersistentStore::Options readOnly;
    readOnly.readOnly = true;
    TDWError error;
    if (!source->addPersistentStore(TDWLegacyModels::Configuration, dataPath, readOnly, &error)) {
        tdwLog(QStringLiteral("Exception migrating data: Unable to add source to persistent store: %1").arg(error.description()));
        return false;
    }
    auto dest = std::make_shared<TDWPersistentStoreCoordinator>(m_model);
    if (!dest->addPersistentStore(TDWMetadataModel::MasterConfiguration, newPath, {}, &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to add persistent store to destination persistent store coodinator: %1").arg(error.description()));
        return false;
    }
    QElapsedTimer totalTime;
    totalTime.start();
    // The total is counted only for sources above 8. For older sources it stays 0, and
    // migrateEntity then never reports progress.
    m_numRecordsTotal = m_numRecordsMigrated = 0;
    if (sourceVersion > 8)
        determineNumRecords(source);
    // The run records the paths that migrators create in the journal kept beside dataPath, which
    // removeLeftovers can undo.
    TDWLegacyMigrationRun run(TDWCreatedPathsJournal::pathForDataPath(dataPath));
    // The initial snapshot is made only for v10 sources, and only after every step succeeded.
    bool converted = doCustomMigration(source, dest, sourceVersion, run) && (sourceVersion != 10 || createInitialSnapshot(dest));
    // Read before the run gives up its store manager.
    m_unconverted = run.unconvertedCount();
    // Drops the run's hold on the store manager before the destination stores are removed.
    run.setStoreMgr(nullptr);
    // Closed before the swap: every store's log folded in by its last connection.
    for (const TDWPersistentStorePtr &store : dest->persistentStores())
        converted = dest->removePersistentStore(store, &error) && converted;
    // The old stores are only read: nothing of them is lost if one stays open.
    for (const TDWPersistentStorePtr &store : source->persistentStores())
        (void)source->removePersistentStore(store, nullptr);
    // Seconds to six places: 2.5e9 ns logs as "2.500000".
    if (converted)
        tdwLog(QStringLiteral("totalTime: %1").arg(double(totalTime.nsecsElapsed()) / 1e9, 0, 'f', 6));
    return converted;
}

// Old backup folders move only for sources below 7. The store manager is made on the first
// destination store, which is the master added in convert, between the two step lists.
bool TDWLegacyStoreMigration::doCustomMigration(const std::shared_ptr<TDWPersistentStoreCoordinator> &source,
                                                const std::shared_ptr<TDWPersistentStoreCoordinator> &dest, int sourceVersion,
                                                TDWLegacyMigrationRun &run)
{
    if (sourceVersion < 7 && !moveOldBackupFolders())
        return false;
    // Stops at the first failing step; steps below their minVersion are skipped.
    const auto runSteps = [&](const QList<EntityStep> &steps) {
        for (const EntityStep &step : steps) {
            if (sourceVersion < step.minVersion)
                continue;
            if (!step.logLine.isEmpty())
                tdwLog(step.logLine);
            if (!migrateEntity(step.entity, step.migratorClass, source, dest, sourceVersion, run))
                return false;
        }
        return true;
    };
    if (!runSteps(StepsBeforeStoreManager))
        return false;
    const std::shared_ptr<TDWStoreMgr> storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(dest, dest->persistentStores().first());
    // A null store manager fails the conversion without a log line here.
    if (!storeMgr)
        return false;
    run.setStoreMgr(storeMgr);
    if (!runSteps(StepsAfterStoreManager))
        return false;
    if (sourceVersion >= 9)
        tdwLog(QStringLiteral("after mailitem"));
    return true;
}

// Runs the migrator through its phases: start, batches, then done. Each phase gets a fresh pair of
// contexts and ends by saving the destination context, and any failure returns false at once.
bool TDWLegacyStoreMigration::migrateEntity(const QString &entityName, const QString &className,
                                            const std::shared_ptr<TDWPersistentStoreCoordinator> &source,
                                            const std::shared_ptr<TDWPersistentStoreCoordinator> &dest, int sourceVersion, TDWLegacyMigrationRun &run)
{
    // The registry is a part of the engine context; an unknown class name gives null.
    const std::unique_ptr<TDWEntityMigrator> migrator = m_engine.part<MigratorRegistry>().create(className, m_engine, run);
    if (!migrator) {
        tdwLog(QStringLiteral("Exception migrating data: no migrator class %1").arg(className));
        return false;
    }
    TDWError error;
    qint64 count = 0;
    {
        TDWManagedObjectContext counting(source);
        // The count is taken once, and the batches cover offsets below it. With a count of 0 no
        // batch runs, but willStartFromSourceMoc and doneMigrating still do.
        count = counting.countForFetchRequest(TDWFetchRequest(entityName), &error);
        if (count == TDWManagedObjectContext::NotFound) {
            tdwLog(QStringLiteral("ERROR: Unable to find source objects: %1").arg(error.description()));
            return false;
        }
    }
    // Logs the save error twice, once with the entity name.
    const auto saved = [&](TDWManagedObjectContext &destMoc) {
        if (destMoc.save(&error))
            return true;
        tdwLog(QStringLiteral("ERROR: Unable to save after migrating %1 entities: %2").arg(entityName, error.description()));
        tdwLog(QStringLiteral("error: %1").arg(error.description()));
        return false;
    };
    {
        TDWManagedObjectContext sourceMoc(source);
        TDWManagedObjectContext destMoc(dest);
        if (!migrator->willStartFromSourceMoc(sourceMoc, sourceVersion, destMoc)) {
            tdwLog(QStringLiteral("Error calling beginEntityMapping for %1.").arg(entityName));
            return false;
        }
        if (!saved(destMoc))
            return false;
    }
    const QStringList prefetch = migrator->relationshipKeyPathsForPrefetching(sourceVersion);
    // The old store is opened read-only, so row order is the same for every batch.
    for (qint64 offset = 0; offset < count; offset += BatchSize) {
        TDWManagedObjectContext sourceMoc(source);
        TDWManagedObjectContext destMoc(dest);
        if (!migrator->newBatch(sourceMoc, destMoc))
            return false;
        // Each batch fetches a window of the entity's rows, with the migrator's relationship key
        // paths prefetched.
        const auto objects = TDWEntityFetch(sourceMoc, entityName).offset(offset).limit(BatchSize).prefetching(prefetch).objects(&error);
        if (!objects) {
            tdwLog(QStringLiteral("ERROR: Unable to retrieve objects in batch: %1").arg(error.description()));
            return false;
        }
        for (const TDWManagedObjectPtr &object : *objects) {
            if (!migrator->migrateObject(object, sourceMoc, sourceVersion, destMoc)) {
                tdwLog(QStringLiteral("ERROR in createDestinationInstancesForSourceInstance from %1 with %2")
                           .arg(className, object->objectID().uriRepresentation().toString()));
                return false;
            }
        }
        // DocParent and BackupSettingHistory are not in CountedEntities but still add here. So the
        // migrated count can pass the total, and reports stop: with a total of 5000 reached, 1000
        // DocParent rows make 6000, which is not reported.
        m_numRecordsMigrated += objects->size();
        if (m_numRecordsTotal != 0 && m_numRecordsMigrated <= m_numRecordsTotal && m_progress)
            m_progress(m_numRecordsMigrated, m_numRecordsTotal);
        if (!saved(destMoc))
            return false;
    }
    TDWManagedObjectContext sourceMoc(source);
    TDWManagedObjectContext destMoc(dest);
    // Runs after the last batch has been saved.
    if (!migrator->doneMigrating(sourceMoc, sourceVersion, destMoc)) {
        tdwLog(QStringLiteral("Error calling endInstanceCreationForEntityMapping for %1").arg(entityName));
        return false;
    }
    return saved(destMoc);
}

// Sums the counts of CountedEntities and reports (0, total) once. A failed count returns early,
// leaving the partial sum and making no initial report.
void TDWLegacyStoreMigration::determineNumRecords(const std::shared_ptr<TDWPersistentStoreCoordinator> &source)
{
    TDWManagedObjectContext moc(source);
    m_numRecordsTotal = 0;
    for (const QString &entity : CountedEntities) {
        TDWError error;
        const qint64 count = moc.countForFetchRequest(TDWFetchRequest(entity), &error);
        if (count == TDWManagedObjectContext::NotFound) {
            tdwLog(QStringLiteral("ERROR: Unable to find number of %1 entity records: %2").arg(entity, error.description()));
            return;
        }
        m_numRecordsTotal += count;
    }
    if (m_progress)
        m_progress(0, m_numRecordsTotal);
}

// Looks for the finished iteration with the latest start time and clears its outdated flag. If
// there are none, this is logged but still returns true, so the conversion goes on; only a failed
// fetch or save fails it.
bool TDWLegacyStoreMigration::createInitialSnapshot(const std::shared_ptr<TDWPersistentStoreCoordinator> &dest)
{
    TDWManagedObjectContext moc(dest);
    TDWError error;
    const auto newest = TDWEntityFetch(moc, QStringLiteral("BackupIteration"))
                            .where(QStringLiteral("iterationEndTime != nil"))
                            .sortedBy({TDWSortDescriptor(QStringLiteral("iterationStartTime"), false)})
                            .limit(1)
                            .objects(&error);
    if (!newest) {
        tdwLog(QStringLiteral("ERROR: Unable to find first backup iteration in TDWMigrationManager: %1").arg(error.description()));
        return false;
    }
    if (newest->isEmpty()) {
        tdwLog(QStringLiteral("ERROR: No backup iterations found."));
        return true;
    }
    newest->first()->setValue(QStringLiteral("outdated"), false);
    if (!moc.save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save after making single snapshot: %1").arg(error.description()));
        return false;
    }
    return true;
}

bool TDWLegacyStoreMigration::moveOldBackupFolders()
{
    // Each old folder goes to where this release keeps the items of its
    // service, so the paths of the converted store lead to its files. A folder
    // whose new place is taken stays where it is (logged): nothing is merged
    // or replaced. Each move is one rename, so an interrupted run is taken up
    // by the next; a failed conversion moves them back.
    const QString appSupport = TDWFileMgr::appSupportDir();
    const QList<std::pair<QString, QString>> oldFolders{
        {QStringLiteral("docs"), TDWServiceIds::Docs},
        {QStringLiteral("calendars"), TDWServiceIds::Calendar},
        {QStringLiteral("contacts"), TDWServiceIds::Contacts},
    };
    for (const auto &[name, service] : oldFolders) {
        const QString from = QDir(appSupport).filePath(name);
        // Missing folders and symbolic links are left alone.
        if (!QFileInfo(from).isDir() || QFileInfo(from).isSymLink())
            continue;
        const QString to = TDWFileMgr::backedUpItemsPathForService(service);
        // QFileInfo::exists follows links, so a dangling link at the destination would read as
        // absent; isSymLink catches it.
        if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
            tdwLog(QStringLiteral("WARNING: %1 stays where it is: %2 exists already.").arg(from, to));
            continue;
        }
        // The parent is made only when missing, and is recorded so that a failed conversion can
        // remove it again.
        const QString parent = QFileInfo(to).absolutePath();
        if (!QFileInfo(parent).isDir()) {
            if (!TDWPrivateFiles::makeFolder(parent)) {
                tdwLog(QStringLiteral("ERROR: aborting createBackupsDirIfNecessary -- unable to create backups directory."));
                return false;
            }
            m_madeFolders.append(parent);
        }
        // A test hook placed just before the rename.
        TDWTestKillPoint::beforeDurableWrite();
        TDWError error;
        if (!TDWFileUtils::moveDirectory(from, to, &error)) {
            // The error code is logged as errno text.
            tdwLog(QStringLiteral("ERROR: Unable to move %1 to %2: %3").arg(from, to, TDWError::errnoText(int(error.code()))));
            return false;
        }
        // Recorded only after the move succeeded, so the restore moves back only what actually
        // moved.
        m_movedFolders.append({from, to});
    }
    return true;
}

// Moves folders back newest first; a failed move back is logged and the rest are still tried.
void TDWLegacyStoreMigration::restoreOldBackupFolders()
{
    for (auto it = m_movedFolders.crbegin(); it != m_movedFolders.crend(); ++it) {
        TDWError error;
        if (!TDWFileUtils::moveDirectory(it->second, it->first, &error))
            tdwLog(QStringLiteral("ERROR: Unable to move %1 back to %2: %3").arg(it->second, it->first, TDWError::errnoText(int(error.code()))));
    }
    // Only once empty again: nothing of anyone else's goes.
    for (const QString &folder : std::as_const(m_madeFolders))
        QDir().rmdir(folder);
    // Cleared so that a second call does nothing.
    m_movedFolders.clear();
    m_madeFolders.clear();
}

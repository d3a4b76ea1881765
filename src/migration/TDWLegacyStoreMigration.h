#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/store/TDWManagedObjectModel.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TDWEngineContext;
class TDWLegacyMigrationRun;

// Converts a master store of an older release (TDWLegacyModels, versions 3 to
// 11) into stores of the current model: a new master store beside it
// ("TidewellDataNew.sqlite3") and the account-and-service stores the new
// master names, entity by entity in a fixed order and in batches of 1000
// objects (TDWEntityMigrator), with the backup-folder changes the old layouts
// need. Only when everything is converted does the new master replace the old
// file, in one rename; until then the old store is as it was, and the next
// attempt first takes away what an interrupted one made
// (removeLeftovers). The caller keeps the dated copy of the old store, which
// also holds the rows that could not be converted (logged).
class TDWLegacyStoreMigration
{
public:
    // The old version of the master store at dataPath; 0 when it is none of them.
    static int sourceVersionOfStoreAt(const QString &dataPath);
    // Takes away the new stores and the backup-folder entries an interrupted
    // conversion of the (still old) master store at dataPath made. Does nothing
    // unless that store is an old one.
    static bool removeLeftovers(const QString &dataPath, TDWError *error);

    // progress(migrated, total): objects converted so far of those counted
    // (stores of version 10 and later are counted first).
    using Progress = std::function<void(qint64 migrated, qint64 total)>;
    TDWLegacyStoreMigration(const TDWEngineContext &engine, std::shared_ptr<const TDWManagedObjectModel> model, Progress progress);
    ~TDWLegacyStoreMigration();

    // Converts the master store at dataPath, of the given old version, and puts
    // the new master in its place. False on failure (logged), the old store
    // then as it was.
    bool migrate(const QString &dataPath, int sourceVersion);

private:
    bool convert(const QString &dataPath, const QString &newPath, int sourceVersion);
    // After the swap: forgets the journal and reports what was not converted.
    void finish(const QString &dataPath);
    bool doCustomMigration(const std::shared_ptr<TDWPersistentStoreCoordinator> &source,
                           const std::shared_ptr<TDWPersistentStoreCoordinator> &dest, int sourceVersion, TDWLegacyMigrationRun &run);
    bool migrateEntity(const QString &entityName, const QString &className, const std::shared_ptr<TDWPersistentStoreCoordinator> &source,
                       const std::shared_ptr<TDWPersistentStoreCoordinator> &dest, int sourceVersion, TDWLegacyMigrationRun &run);
    void determineNumRecords(const std::shared_ptr<TDWPersistentStoreCoordinator> &source);
    static bool createInitialSnapshot(const std::shared_ptr<TDWPersistentStoreCoordinator> &dest);
    // Before version 7 the item folders lay in the data folder itself: moved
    // to where this release keeps them, each move kept in m_movedFolders.
    bool moveOldBackupFolders();
    // Moves them back (a conversion that failed), newest first.
    void restoreOldBackupFolders();

    const TDWEngineContext &m_engine;
    std::shared_ptr<const TDWManagedObjectModel> m_model;
    Progress m_progress;
    qint64 m_numRecordsTotal = 0;
    qint64 m_numRecordsMigrated = 0;
    int m_unconverted = 0;
    QList<std::pair<QString, QString>> m_movedFolders; // from, to
    QStringList m_madeFolders;                        // made to move them into
};

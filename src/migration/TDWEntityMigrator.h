#pragma once

#include "platform/store/TDWManagedObject.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QStringList>

class TDWEngineContext;
class TDWLegacyMigrationRun;

// Converts the objects of one entity of an old master store (TDWLegacyModels)
// into objects of the current model. The legacy migration makes one per entity
// run, by its class name, and calls, in this order: willStartFromSourceMoc once,
// relationshipKeyPathsForPrefetching once, then for every batch newBatch and
// migrateObject per object, and doneMigrating once. The contexts are replaced
// for every batch, so what lasts between batches is kept as dates and object
// identifiers only. A false answer ends the migration.
//
// Objects are read under the old model's names and written under the current
// ones; objects of an account-and-service store are assigned to the store of
// their account and service (TDWLegacyMigrationRun::storeForAccountUsername).
class TDWEntityMigrator
{
public:
    TDWEntityMigrator(const TDWEngineContext &engine, TDWLegacyMigrationRun &run)
        : m_engine(engine)
        , m_run(run)
    {
    }
    virtual ~TDWEntityMigrator() = default;

    virtual bool willStartFromSourceMoc(TDWManagedObjectContext &source, int sourceVersion, TDWManagedObjectContext &dest);
    virtual QStringList relationshipKeyPathsForPrefetching(int sourceVersion) const;
    virtual bool newBatch(TDWManagedObjectContext &source, TDWManagedObjectContext &dest);
    virtual bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                               TDWManagedObjectContext &dest) = 0;
    virtual bool doneMigrating(TDWManagedObjectContext &source, int sourceVersion, TDWManagedObjectContext &dest);

protected:
    const TDWEngineContext &m_engine;
    TDWLegacyMigrationRun &m_run;
};

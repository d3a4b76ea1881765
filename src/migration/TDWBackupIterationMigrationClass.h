#pragma once

#include "migration/TDWEntityMigrator.h"

// Old backup iterations, into the master store. Iterations of stores before
// version 11 are marked outdated (the version-10 migration then makes the
// newest complete one a snapshot again).
class TDWBackupIterationMigrationClass : public TDWEntityMigrator
{
public:
    using TDWEntityMigrator::TDWEntityMigrator;
    bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                       TDWManagedObjectContext &dest) override;
};

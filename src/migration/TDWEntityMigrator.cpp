/*
 * Default hooks of an entity migrator: each returns true so the migration goes on, and no
 * relationship is prefetched; subclasses override only what they need.
 */
#include "migration/TDWEntityMigrator.h"

bool TDWEntityMigrator::willStartFromSourceMoc(TDWManagedObjectContext &, int, TDWManagedObjectContext &)
{
    return true;
}

QStringList TDWEntityMigrator::relationshipKeyPathsForPrefetching(int) const
{
    return {};
}

bool TDWEntityMigrator::newBatch(TDWManagedObjectContext &, TDWManagedObjectContext &)
{
    return true;
}

bool TDWEntityMigrator::doneMigrating(TDWManagedObjectContext &, int, TDWManagedObjectContext &)
{
    return true;
}

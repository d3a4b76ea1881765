#pragma once

#include "migration/TDWEntityMigrator.h"

// The item-parent links of version-11 stores, into the store of their item.
class TDWDocParentMigrationClass : public TDWEntityMigrator
{
public:
    using TDWEntityMigrator::TDWEntityMigrator;
    QStringList relationshipKeyPathsForPrefetching(int sourceVersion) const override;
    bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                       TDWManagedObjectContext &dest) override;

    // The new item of the store with the old item's "docId"; null unless exactly one (logged).
    static TDWManagedObjectPtr newDocFor(const TDWManagedObjectPtr &oldDoc, const TDWPersistentStorePtr &store, TDWManagedObjectContext &dest);
};

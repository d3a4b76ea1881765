#pragma once

#include "migration/TDWEntityMigrator.h"

// The setting history of version-11 stores, into the account-and-service
// store of each record's account and service.
class TDWBackupSettingHistoryMigrationClass : public TDWEntityMigrator
{
public:
    using TDWEntityMigrator::TDWEntityMigrator;
    bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                       TDWManagedObjectContext &dest) override;
};

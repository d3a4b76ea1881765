#pragma once

#include "migration/TDWEntityMigrator.h"

// Old accounts, into the master store. Up to version 7 an account kept its
// per-service settings as flags and iterations of its own: they become the
// account's "docs", "calendar", "contacts" and "reader" settings. A version-3
// account gets its folder in the Docs items folder.
class TDWAccountMigrationClass : public TDWEntityMigrator
{
public:
    using TDWEntityMigrator::TDWEntityMigrator;
    bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                       TDWManagedObjectContext &dest) override;

    // A new setting of the account for the service; its last list iteration the
    // new iteration that started when the old one did.
    TDWManagedObjectPtr serviceObjectForAccount(const TDWManagedObjectPtr &account, const QString &service,
                                                const TDWManagedObjectPtr &lastListIteration, bool enabled, TDWManagedObjectContext &dest);

private:
    bool createAccountFolder(const TDWManagedObjectPtr &account);
};

#pragma once

#include "migration/TDWEntityMigrator.h"

#include <QDateTime>
#include <QHash>

// The service settings of stores of version 8 and later, into the master
// store. Each is saved at once, so the store manager (which reads settings in
// a context of its own) finds it. A mail setting of a store before version 11
// that was listed also records the account's unlabeled-mail choice as history.
class TDWAccountServiceSettingMigrationClass : public TDWEntityMigrator
{
public:
    using TDWEntityMigrator::TDWEntityMigrator;
    bool newBatch(TDWManagedObjectContext &source, TDWManagedObjectContext &dest) override;
    bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                       TDWManagedObjectContext &dest) override;

    // A new "backupunlabeled" record in the account's mail store; not yet current.
    TDWManagedObjectPtr createBackupUnlabeledHistoryForAccount(const TDWManagedObjectPtr &account, bool enabled, const QDateTime &firstSeenDate,
                                                               const QDateTime &obsoletedDate, TDWManagedObjectContext &dest);

private:
    QHash<QString, TDWManagedObjectPtr> m_accountsByUsername;
};

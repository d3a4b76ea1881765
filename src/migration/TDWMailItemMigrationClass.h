#pragma once

#include "migration/TDWEntityMigrator.h"

#include <QDateTime>
#include <QHash>

// The links between messages and mail folders of stores of version 10 and
// later, into the account's mail store. A link whose message is not among the
// new items is not converted (reported; it stays in the dated copy).
class TDWMailItemMigrationClass : public TDWEntityMigrator
{
public:
    using TDWEntityMigrator::TDWEntityMigrator;
    bool willStartFromSourceMoc(TDWManagedObjectContext &source, int sourceVersion, TDWManagedObjectContext &dest) override;
    QStringList relationshipKeyPathsForPrefetching(int sourceVersion) const override;
    bool newBatch(TDWManagedObjectContext &source, TDWManagedObjectContext &dest) override;
    bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                       TDWManagedObjectContext &dest) override;

private:
    QHash<QString, QHash<QString, TDWManagedObjectID>> m_messageDocIdsByAccountAndHash;
    QDateTime m_firstBackupIterationStartDate;
    QHash<QString, QHash<QString, TDWManagedObjectPtr>> m_mailFoldersByUsernameAndFolderPath;
};

#pragma once

#include "migration/TDWEntityMigrator.h"

#include <QDateTime>

// The Gmail labels and folders of stores of version 10 and later, into the
// account's mail store, with their message tags; before version 11 their
// count, type and encoded path come from their extensible properties, and
// each folder's backup choice is recorded as current history.
class TDWMailFolderMigrationClass : public TDWEntityMigrator
{
public:
    using TDWEntityMigrator::TDWEntityMigrator;
    bool willStartFromSourceMoc(TDWManagedObjectContext &source, int sourceVersion, TDWManagedObjectContext &dest) override;
    bool migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &source, int sourceVersion,
                       TDWManagedObjectContext &dest) override;

    // The tag the mail code matches a folder by, from its type.
    static QString messageTagForFolderType(qint64 folderType, const QString &encodedFolderPath);

private:
    QDateTime m_lastBackupIterationStartDate;
};

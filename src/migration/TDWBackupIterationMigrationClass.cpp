#include "migration/TDWBackupIterationMigrationClass.h"

#include "migration/TDWMigrationUtils.h"

bool TDWBackupIterationMigrationClass::migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &, int sourceVersion,
                                                     TDWManagedObjectContext &dest)
{
    const TDWManagedObjectPtr iteration = dest.insertNewObject(QStringLiteral("BackupIteration"));
    TDWMigrationUtils::copyValues(object, iteration,
                                  {QStringLiteral("iterationStartTime"), QStringLiteral("iterationEndTime"), QStringLiteral("insertDate"),
                                   QStringLiteral("modifiedDate")});
    iteration->setValue(QStringLiteral("outdated"), sourceVersion >= 11 ? object->boolValue(QStringLiteral("outdated")) : true);
    // The extensible properties that iterations had from version 7 on have no
    // place in the current model, whose iterations keep none: nothing read them.
    return true;
}

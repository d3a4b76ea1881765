/*
 * Copies each old setting history record into the store that the run keeps for the record's
 * account username and service. A record whose store cannot be found is reported as unconverted
 * and skipped rather than failed, so the migration goes on.
 */
#include "migration/TDWBackupSettingHistoryMigrationClass.h"

#include "migration/TDWLegacyMigrationRun.h"
#include "migration/TDWMigrationUtils.h"

bool TDWBackupSettingHistoryMigrationClass::migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &, int,
                                                          TDWManagedObjectContext &dest)
{
    const TDWManagedObjectPtr account = object->objectValue(QStringLiteral("account"));
    const QString username = account ? account->stringValue(QStringLiteral("username")) : QString();
    const TDWPersistentStorePtr store = m_run.storeForAccountUsername(username, object->stringValue(QStringLiteral("service")));
    if (!store) {
        m_run.reportUnconverted(QStringLiteral("the setting history"),
                                QStringLiteral("\"%1\" of %2").arg(object->stringValue(QStringLiteral("settingName")), username));
        return true;
    }
    const TDWManagedObjectPtr history = dest.insertNewObject(QStringLiteral("BackupSettingHistory"), store);
    // insertDate and modifiedDate are not copied into the new record.
    TDWMigrationUtils::copyValues(object, history,
                                  {QStringLiteral("service"), QStringLiteral("settingName"), QStringLiteral("current"), QStringLiteral("firstSeenDate"),
                                   QStringLiteral("obsoletedDate"), QStringLiteral("backupEnabled")});
    return true;
}

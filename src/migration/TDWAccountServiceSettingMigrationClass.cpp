/*
 * Moves each old AccountServiceSetting into the master store. Each one is linked to the new
 * account found by username, in a map that newBatch builds once per batch, gets its last iteration
 * rebuilt, and is saved after every object. For a mail setting that has a last iteration and comes
 * from a store before version 11, it then adds a current "backupunlabeled" history record to the
 * account's mail store, built from the new account's backupUnlabeled flag.
 */
#include "migration/TDWAccountServiceSettingMigrationClass.h"

#include "common/TDWServiceIds.h"
#include "migration/TDWLegacyMigrationRun.h"
#include "migration/TDWMigrationUtils.h"
#include "platform/foundation/TDWLog.h"

bool TDWAccountServiceSettingMigrationClass::newBatch(TDWManagedObjectContext &, TDWManagedObjectContext &dest)
{
    // The map is read from dest, so settings link to the accounts already migrated there; a failed
    // lookup fails the whole batch.
    auto accounts = TDWMigrationUtils::accountsByUsername(dest);
    if (!accounts)
        return false;
    m_accountsByUsername = std::move(*accounts);
    return true;
}

bool TDWAccountServiceSettingMigrationClass::migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &, int sourceVersion,
                                                           TDWManagedObjectContext &dest)
{
    const TDWManagedObjectPtr oldAccount = object->objectValue(QStringLiteral("account"));
    const QString username = oldAccount ? oldAccount->stringValue(QStringLiteral("username")) : QString();
    // A missing or unknown username gives a null account, and the setting is still inserted
    // without one.
    const TDWManagedObjectPtr account = m_accountsByUsername.value(username);
    const TDWManagedObjectPtr setting = dest.insertNewObject(QStringLiteral("AccountServiceSetting"));
    setting->setObjectValue(QStringLiteral("account"), account);
    const TDWManagedObjectPtr oldIteration = object->objectValue(QStringLiteral("lastListIteration"));
    // Decided from the old object before anything is copied into the new setting.
    const bool unlabeledHistory = object->stringValue(QStringLiteral("service")) == TDWServiceIds::Mail && oldIteration;
    // firstIterationStartTime is copied from version 11 on; earlier stores take it from the
    // rebuilt iteration below, and a copied value is never overwritten.
    if (sourceVersion >= 11)
        TDWMigrationUtils::copyValues(object, setting, {QStringLiteral("firstIterationStartTime")});
    if (oldIteration) {
        const TDWManagedObjectPtr iteration =
            TDWMigrationUtils::backupIterationWithStartTime(oldIteration->dateValue(QStringLiteral("iterationStartTime")), dest);
        setting->setObjectValue(QStringLiteral("lastListIteration"), iteration);
        if (iteration && !setting->value(QStringLiteral("firstIterationStartTime")).isValid())
            setting->setValue(QStringLiteral("firstIterationStartTime"), iteration->value(QStringLiteral("iterationStartTime")));
    }
    TDWMigrationUtils::copyValues(object, setting, {QStringLiteral("service")});
    // Reader settings are migrated as disabled, whatever the old flag says.
    setting->setValue(QStringLiteral("enabled"),
                      object->stringValue(QStringLiteral("service")) == TDWServiceIds::Reader ? false : object->boolValue(QStringLiteral("enabled")));
    TDWMigrationUtils::copyValues(object, setting,
                                  {QStringLiteral("extensiblePropertiesData"), QStringLiteral("insertDate"), QStringLiteral("modifiedDate")});
    TDWError error;
    // A failed save stops this object's migration before any history is made.
    if (!dest.save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save dest moc in account service setting migration: %1").arg(error.description()));
        return false;
    }
    // Version-11 stores bring their own setting history records, so none is made here for them.
    if (!unlabeledHistory || sourceVersion >= 11)
        return true;
    if (!account) {
        // Without its account the setting names no store to keep the record in.
        m_run.reportUnconverted(QStringLiteral("the unlabeled-mail setting of"), username);
        return true;
    }
    // firstSeenDate is the current time and obsoletedDate an empty QDateTime.
    const TDWManagedObjectPtr history = createBackupUnlabeledHistoryForAccount(account, account->boolValue(QStringLiteral("backupUnlabeled")),
                                                                               QDateTime::currentDateTimeUtc(), {}, dest);
    // Null only when the run has no mail store for the username, which fails the object, unlike
    // the missing account above.
    if (!history)
        return false;
    history->setValue(QStringLiteral("current"), true);
    return true;
}

TDWManagedObjectPtr TDWAccountServiceSettingMigrationClass::createBackupUnlabeledHistoryForAccount(const TDWManagedObjectPtr &account, bool enabled,
                                                                                                   const QDateTime &firstSeenDate,
                                                                                                   const QDateTime &obsoletedDate,
                                                                                                   TDWManagedObjectContext &dest)
{
    // The record goes into the account's mail store rather than the context's default store.
    const TDWPersistentStorePtr store = m_run.storeForAccountUsername(account->stringValue(QStringLiteral("username")), TDWServiceIds::Mail);
    if (!store)
        return nullptr;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const TDWManagedObjectPtr history = dest.insertNewObject(QStringLiteral("BackupSettingHistory"), store);
    history->setValue(QStringLiteral("service"), TDWServiceIds::Mail);
    history->setValue(QStringLiteral("settingName"), QStringLiteral("backupunlabeled"));
    history->setValue(QStringLiteral("firstSeenDate"), firstSeenDate);
    history->setValue(QStringLiteral("obsoletedDate"), obsoletedDate);
    history->setValue(QStringLiteral("backupEnabled"), enabled);
    // The record is created as not current; migrateObject marks its own record current afterwards.
    history->setValue(QStringLiteral("current"), false);
    history->setValue(QStringLiteral("insertDate"), now);
    history->setValue(QStringLiteral("modifiedDate"), now);
    return history;
}

/*
 * Turns one old account object into a master-store Account, copying the fields each source version
 * has and defaulting the rest. For stores up to version 7 it also adds four AccountServiceSetting
 * objects built from the account's own flags and last iterations. An account from before version 4
 * gets a new folder, named from its username, created through the run's journal so that an
 * interrupted upgrade can remove it.
 */
#include "migration/TDWAccountMigrationClass.h"

#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWEntityFetch.h"
#include "migration/TDWLegacyMigrationRun.h"
#include "migration/TDWMigrationUtils.h"
#include "platform/foundation/TDWLog.h"

#include <QFileInfo>

bool TDWAccountMigrationClass::migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &, int sourceVersion,
                                             TDWManagedObjectContext &dest)
{
    const TDWManagedObjectPtr account = dest.insertNewObject(QStringLiteral("Account"));
    TDWMigrationUtils::copyValues(object, account,
                                  {QStringLiteral("username"), QStringLiteral("lastStatus"), QStringLiteral("insertDate"), QStringLiteral("modifiedDate")});
    // extensiblePropertiesData is read only from version 7 on.
    if (sourceVersion >= 7)
        TDWMigrationUtils::copyValues(object, account, {QStringLiteral("extensiblePropertiesData")});
    if (sourceVersion >= 10) {
        TDWMigrationUtils::copyValues(object, account, {QStringLiteral("autoAddNewLabels"), QStringLiteral("backupUnlabeled")});
    } else {
        account->setValue(QStringLiteral("autoAddNewLabels"), true);
        account->setValue(QStringLiteral("backupUnlabeled"), true);
    }
    if (sourceVersion >= 4)
        TDWMigrationUtils::copyValues(object, account, {QStringLiteral("dirPath")});
    else if (!createAccountFolder(account))
        return false;
    // From version 8 on there are no per-account flags left to turn into settings, so the account
    // is done.
    if (sourceVersion > 7)
        return true;

    const auto flag = [&](const char *key) { return object->boolValue(QLatin1String(key)); };
    const auto iteration = [&](const char *key) { return object->objectValue(QLatin1String(key)); };
    // Up to version 4 a single "enabled" flag drives Docs, Calendar and, through contactsEnabled,
    // Contacts.
    const bool oneFlag = sourceVersion <= 4;
    bool contactsEnabled = flag("enabled");
    // Version 5 reads no contacts flag, so Contacts follow Calendar or Docs: calendarEnabled false
    // and docsEnabled true give true.
    if (sourceVersion == 5)
        contactsEnabled = flag("calendarEnabled") || flag("docsEnabled");
    else if (sourceVersion >= 6)
        contactsEnabled = flag("contactsEnabled");
    serviceObjectForAccount(account, TDWServiceIds::Docs, iteration("lastDocListIteration"), oneFlag ? flag("enabled") : flag("docsEnabled"), dest);
    // Calendar iterations are read from version 5, Contacts from version 6, and the Reader one
    // only at version 7. A null iteration leaves the setting without a lastListIteration.
    serviceObjectForAccount(account, TDWServiceIds::Calendar, sourceVersion >= 5 ? iteration("lastCalendarListIteration") : nullptr,
                            oneFlag ? flag("enabled") : flag("calendarEnabled"), dest);
    serviceObjectForAccount(account, TDWServiceIds::Contacts, sourceVersion >= 6 ? iteration("lastContactListIteration") : nullptr,
                            contactsEnabled, dest);
    // Reader settings always start disabled.
    serviceObjectForAccount(account, TDWServiceIds::Reader, sourceVersion == 7 ? iteration("lastReaderListIteration") : nullptr, false, dest);
    return true;
}

bool TDWAccountMigrationClass::createAccountFolder(const TDWManagedObjectPtr &account)
{
    const QString docsFolder = TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Docs);
    QString name = account->stringValue(QStringLiteral("username"));
    name.replace(QLatin1Char('@'), QStringLiteral(" at "));
    name.replace(QLatin1Char('.'), QStringLiteral(" dot "));
    TDWError error;
    const QString folder = m_run.journal().createDirectoryIn(docsFolder, name, &error);
    if (folder.isEmpty()) {
        tdwLog(QStringLiteral("ERROR: Unable to create the folder of account %1: %2")
                   .arg(account->stringValue(QStringLiteral("username")), error.description()));
        return false;
    }
    account->setValue(QStringLiteral("dirPath"), QFileInfo(folder).fileName());
    return true;
}

TDWManagedObjectPtr TDWAccountMigrationClass::serviceObjectForAccount(const TDWManagedObjectPtr &account, const QString &service,
                                                                      const TDWManagedObjectPtr &lastListIteration, bool enabled,
                                                                      TDWManagedObjectContext &dest)
{
    const TDWManagedObjectPtr setting = dest.insertNewObject(QStringLiteral("AccountServiceSetting"));
    setting->setObjectValue(QStringLiteral("account"), account);
    setting->setValue(QStringLiteral("service"), service);
    // The dates come from the new account, which has already copied them from the old one.
    TDWMigrationUtils::copyValues(account, setting, {QStringLiteral("insertDate"), QStringLiteral("modifiedDate")});
    // A null old iteration leaves both lastListIteration and firstIterationStartTime unset.
    if (lastListIteration) {
        const TDWManagedObjectPtr iteration = TDWMigrationUtils::backupIterationWithStartTime(lastListIteration->dateValue(QStringLiteral("iterationStartTime")), dest);
        setting->setObjectValue(QStringLiteral("lastListIteration"), iteration);
        // firstIterationStartTime is set only when the helper returned an iteration.
        if (iteration)
            setting->setValue(QStringLiteral("firstIterationStartTime"), iteration->value(QStringLiteral("iterationStartTime")));
    }
    setting->setValue(QStringLiteral("enabled"), enabled);
    return setting;
}

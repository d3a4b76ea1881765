/*
 * Converts each old mail folder into a MailFolder in the mail store of its account, which the run
 * finds by the account's username. willStartFromSourceMoc runs before the objects and reads the
 * start time of the newest backup iteration. That time becomes both sighting dates of folders from
 * stores before version 11, and the first sighting of their setting history. migrateObject copies
 * the plain attributes and turns the archived extensible properties into attributes. It then
 * derives the message tag from the folder type and, for versions up to 10, adds one current
 * BackupSettingHistory row that records the folder's backup choice.
 */
#include "migration/TDWMailFolderMigrationClass.h"

#include "common/TDWServiceIds.h"
#include "dataobjects/TDWEntityFetch.h"
#include "migration/TDWLegacyMigrationRun.h"
#include "migration/TDWMigrationUtils.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWJsonArchive.h"

#include <limits>

// Sorting on iterationStartTime in descending order with a limit of 1 yields the newest iteration.
// A failed fetch returns false. A store with no iterations is logged and falls back to the current
// UTC time, so the dates set later are never left empty.
bool TDWMailFolderMigrationClass::willStartFromSourceMoc(TDWManagedObjectContext &source, int, TDWManagedObjectContext &)
{
    TDWError error;
    const auto newest = TDWEntityFetch(source, QStringLiteral("BackupIteration"))
                            .sortedBy({TDWSortDescriptor(QStringLiteral("iterationStartTime"), false)})
                            .limit(1)
                            .objects(&error);
    if (!newest)
        return false;
    if (newest->isEmpty()) {
        tdwLog(QStringLiteral("ERROR: No backup iterations found"));
        m_lastBackupIterationStartDate = QDateTime::currentDateTimeUtc();
    } else {
        m_lastBackupIterationStartDate = newest->first()->dateValue(QStringLiteral("iterationStartTime"));
    }
    return true;
}

// Types 2 to 5 map to fixed tags; every other type uses the encoded folder path as its tag. For
// example, type 3 gives "\Sent", and type 9 with the encoded path "Work" gives "Work".
QString TDWMailFolderMigrationClass::messageTagForFolderType(qint64 folderType, const QString &encodedFolderPath)
{
    switch (folderType) {
    case 2:
        return QStringLiteral("\\Inbox");
    case 3:
        return QStringLiteral("\\Sent");
    case 4:
        return QStringLiteral("\\Draft");
    case 5:
        return QStringLiteral("-----allmail-----");
    default:
        return encodedFolderPath;
    }
}

bool TDWMailFolderMigrationClass::migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &, int sourceVersion,
                                                TDWManagedObjectContext &dest)
{
    // A folder with no account yields an empty username, which then selects the store like any
    // other name.
    const TDWManagedObjectPtr account = object->objectValue(QStringLiteral("account"));
    const QString username = account ? account->stringValue(QStringLiteral("username")) : QString();
    const TDWPersistentStorePtr store = m_run.storeForAccountUsername(username, TDWServiceIds::Mail);
    // A folder whose account has no mail store is reported through the run and not converted; the
    // method still returns true after the report.
    if (!store) {
        m_run.reportUnconverted(QStringLiteral("the mail folder"), QStringLiteral("%1 of %2").arg(object->stringValue(QStringLiteral("folderPath")), username));
        return true;
    }
    const TDWManagedObjectPtr folder = dest.insertNewObject(QStringLiteral("MailFolder"), store);
    folder->setValue(QStringLiteral("accountUsername"), username);
    TDWMigrationUtils::copyValues(object, folder, {QStringLiteral("folderPath"), QStringLiteral("backup")});
    const QByteArray archived = object->dataValue(QStringLiteral("extensiblePropertiesData"));
    // An empty archive yields an empty map; otherwise the archive is unarchived and read as a map.
    // Any key missing from it reads as an invalid QVariant in the lookups below.
    const QVariantMap properties = archived.isEmpty() ? QVariantMap() : TDWJsonArchive::unarchive(archived, nullptr).toMap();
    // The current model keeps no extensible properties on folders: what they held becomes attributes.
    folder->setValue(QStringLiteral("numMessages"), properties.contains(QStringLiteral("extMailFolderNumMessages"))
                                                        ? properties.value(QStringLiteral("extMailFolderNumMessages")).toLongLong()
                                                        : std::numeric_limits<qint64>::max());
    // From version 11 the old folders carry their sighting dates, state, type and encoded path,
    // and these are copied. Older folders take both sighting dates from the newest iteration,
    // count as current, and read their type and encoded path from the extensible properties.
    if (sourceVersion >= 11) {
        TDWMigrationUtils::copyValues(object, folder,
                                      {QStringLiteral("firstSeenDate"), QStringLiteral("lastSeenDate"), QStringLiteral("obsoletedDate"),
                                       QStringLiteral("current"), QStringLiteral("folderType"), QStringLiteral("encodedFolderPath")});
    } else {
        folder->setValue(QStringLiteral("firstSeenDate"), m_lastBackupIterationStartDate);
        folder->setValue(QStringLiteral("lastSeenDate"), m_lastBackupIterationStartDate);
        folder->setValue(QStringLiteral("current"), true);
        folder->setValue(QStringLiteral("folderType"), properties.value(QStringLiteral("extMailFolderType")));
        folder->setValue(QStringLiteral("encodedFolderPath"), properties.value(QStringLiteral("extEncodedFolderPath")));
    }
    TDWMigrationUtils::copyValues(object, folder, {QStringLiteral("insertDate"), QStringLiteral("modifiedDate")});
    // The type and path are read back from the new folder, so the tag follows whichever branch
    // above set them.
    folder->setValue(QStringLiteral("messageTag"), messageTagForFolderType(folder->integerValue(QStringLiteral("folderType")),
                                                                           folder->stringValue(QStringLiteral("encodedFolderPath"))));
    // Only stores up to version 10 get a history entry here: one current entry per folder, in the
    // same store as the folder. Its setting name is "backupmailfolder:" followed by the folder
    // path, e.g. "backupmailfolder:INBOX", and its first sighting is the newest iteration's start.
    if (sourceVersion <= 10) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const TDWManagedObjectPtr history = dest.insertNewObject(QStringLiteral("BackupSettingHistory"), store);
        history->setValue(QStringLiteral("service"), TDWServiceIds::Mail);
        history->setValue(QStringLiteral("settingName"), QStringLiteral("backupmailfolder:%1").arg(object->stringValue(QStringLiteral("folderPath"))));
        history->setValue(QStringLiteral("current"), true);
        history->setValue(QStringLiteral("firstSeenDate"), m_lastBackupIterationStartDate);
        history->setValue(QStringLiteral("backupEnabled"), object->boolValue(QStringLiteral("backup")));
        history->setValue(QStringLiteral("insertDate"), now);
        history->setValue(QStringLiteral("modifiedDate"), now);
    }
    return true;
}

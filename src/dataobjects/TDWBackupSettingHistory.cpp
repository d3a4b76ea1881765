/*
 * Reads and writes the dated records of one mail backup setting in a single store. A lookup either
 * takes the record flagged current or the one whose span from firstSeenDate to obsoletedDate
 * covers a date. Both go through firstOf, which logs a failed fetch or duplicates and hands back
 * the first match. recordSetting closes the current record it finds before it opens a new one.
 * Nothing here saves the context.
 */
#include "dataobjects/TDWBackupSettingHistory.h"

#include "common/TDWDateUtils.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWLog.h"

namespace {

const QString EntityName = QStringLiteral("BackupSettingHistory");
// A record is valid at time T when it was first seen at or before T and is still open or was
// obsoleted after T. Because the end is exclusive, a record obsoleted at 20 and its successor
// first seen at 20 never both match at T = 20: only the successor does.
const QString ValidAtDate = QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@)");

QString duplicateAtDateLine(const QString &settingName, const QDateTime &snapshotDate)
{
    // Shared by the dated single-setting lookup and validAtDateForStore, so both report a
    // duplicate in the same words.
    return QStringLiteral("ERROR: Found more than one backup history setting for %1/%2").arg(settingName, TDWDateUtils::description(snapshotDate));
}

// Null when the fetch fails (logged) or finds nothing; with several matches it logs duplicateLine
// and still returns the first in fetch order.
TDWBackupSettingHistory::Ptr firstOf(TDWEntityFetch &fetch, const QString &duplicateLine)
{
    TDWError error;
    const auto found = fetch.objects<TDWBackupSettingHistory>(&error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Error trying to find a backup history setting: %1").arg(error.description()));
        return nullptr;
    }
    if (found->size() > 1)
        tdwLog(duplicateLine);
    return found->isEmpty() ? nullptr : found->first();
}

} // namespace

TDWBackupSettingHistory::Ptr TDWBackupSettingHistory::newWithMoc(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store)
{
    return insertIntoStore<TDWBackupSettingHistory>(moc, EntityName, store);
}

TDWBackupSettingHistory::Ptr TDWBackupSettingHistory::currentForStore(const TDWPersistentStorePtr &store, const QString &settingName,
                                                                      TDWManagedObjectContext &moc)
{
    // Matches on the current flag alone and ignores dates.
    return firstOf(TDWEntityFetch(moc, EntityName).where(QStringLiteral("settingName = %@ and current = 1"), {settingName}).in(store),
                   QStringLiteral("ERROR: Found more than one backup history setting for %1").arg(settingName));
}

TDWBackupSettingHistory::Ptr TDWBackupSettingHistory::currentForStore(const TDWPersistentStorePtr &store, const QString &settingName,
                                                                      const QDateTime &snapshotDate, TDWManagedObjectContext &moc)
{
    // An invalid date, such as a default-constructed QDateTime, falls back to the current record
    // instead of comparing against an invalid date.
    if (!snapshotDate.isValid())
        return currentForStore(store, settingName, moc);
    // The date is bound twice because ValidAtDate holds two %@ placeholders.
    return firstOf(TDWEntityFetch(moc, EntityName).where(QStringLiteral("settingName = %@ and ") + ValidAtDate, {settingName, snapshotDate, snapshotDate}).in(store),
                   duplicateAtDateLine(settingName, snapshotDate));
}

std::optional<QHash<QString, TDWBackupSettingHistory::Ptr>> TDWBackupSettingHistory::validAtDateForStore(const TDWPersistentStorePtr &store,
                                                                                                          const QDateTime &snapshotDate,
                                                                                                          TDWManagedObjectContext &moc)
{
    TDWError error;
    // One fetch covers every setting at the date, with the date bound to both placeholders of
    // ValidAtDate.
    const auto found = TDWEntityFetch(moc, EntityName).where(ValidAtDate, {snapshotDate, snapshotDate}).in(store).objects<TDWBackupSettingHistory>(&error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Error trying to find a backup history setting: %1").arg(error.description()));
        return std::nullopt;
    }
    QHash<QString, Ptr> byName;
    // The first record per name in fetch order is kept; each later one with that name is only
    // logged.
    for (const Ptr &record : *found) {
        if (byName.contains(record->settingName()))
            tdwLog(duplicateAtDateLine(record->settingName(), snapshotDate));
        else
            byName.insert(record->settingName(), record);
    }
    return byName;
}

std::optional<QList<TDWBackupSettingHistory::Ptr>> TDWBackupSettingHistory::obsoletedByStore(const TDWPersistentStorePtr &store,
                                                                                             const QDateTime &sinceBefore,
                                                                                             TDWManagedObjectContext &moc)
{
    TDWError error;
    // Closed records obsoleted strictly before sinceBefore; current = 0 keeps the open record out.
    // A failed fetch is logged and returned as nullopt.
    auto found = TDWEntityFetch(moc, EntityName)
                     .where(QStringLiteral("current = 0 and obsoletedDate < %@"), {sinceBefore})
                     .in(store)
                     .objects<TDWBackupSettingHistory>(&error);
    if (!found)
        tdwLog(QStringLiteral("ERROR: Unable to find obsolete backup setting history records: %1").arg(error.description()));
    return found;
}

void TDWBackupSettingHistory::recordSetting(const TDWPersistentStorePtr &store, const QString &settingName, bool backupEnabled,
                                            const QDateTime &date, TDWManagedObjectContext &moc)
{
    // Uses the undated lookup, so the comparison is against the open record. Example: the open
    // record has backupEnabled true; calling with true returns and writes nothing; calling with
    // false closes it at date and opens a record first seen at date, which ValidAtDate then picks
    // for date.
    const Ptr current = currentForStore(store, settingName, moc);
    if (current && current->backupEnabled() == backupEnabled)
        return;
    if (current) {
        current->setCurrent(false);
        current->setObsoletedDate(date);
    }
    const Ptr record = newWithMoc(moc, store);
    if (!record)
        return;
    // The service is always set to mail, whatever setting name is passed.
    record->setService(TDWServiceIds::Mail);
    record->setSettingName(settingName);
    record->setCurrent(true);
    record->setFirstSeenDate(date);
    record->setBackupEnabled(backupEnabled);
}

/*
 * Converts each old link between a mail message and its folder into a MailItem, placed in the same
 * store as the message's new Doc. Before any object is converted, willStartFromSourceMoc indexes
 * every mail Doc already in the destination by account username and message hash, and reads the
 * start of the oldest backup iteration. newBatch reloads the new MailFolders by username and
 * folder path from the destination. migrateObject then joins each old link to both maps, so the
 * mail Docs and MailFolders must already be in dest when this entity runs.
 */
#include "migration/TDWMailItemMigrationClass.h"

#include "common/TDWServiceIds.h"
#include "dataobjects/TDWEntityFetch.h"
#include "migration/TDWLegacyMigrationRun.h"
#include "migration/TDWMigrationUtils.h"
#include "platform/foundation/TDWLog.h"

bool TDWMailItemMigrationClass::willStartFromSourceMoc(TDWManagedObjectContext &source, int, TDWManagedObjectContext &dest)
{
    // Fetches only the object ID, hash and username of each mail Doc, as dictionaries rather than
    // whole objects. A failed fetch is logged and returns false.
    TDWFetchRequest request(QStringLiteral("Doc"));
    request.setPredicate(TDWPredicate::parse(QStringLiteral("service = %@"), {TDWServiceIds::Mail}));
    request.setPropertiesToFetch({TDWFetchRequest::ObjectIDKey, QStringLiteral("messageHash"), QStringLiteral("accountUsername")});
    TDWError error;
    const auto messages = dest.executeDictionaryFetchRequest(request, &error);
    if (!messages) {
        tdwLog(QStringLiteral("ERROR: Unable to pre-retrieve docs"));
        return false;
    }
    // The index has two levels: username, then hash, leading to the object ID. A later Doc with
    // the same username and hash replaces the earlier one's ID, because QHash::insert overwrites.
    for (const QVariantMap &message : *messages)
        m_messageDocIdsByAccountAndHash[message.value(QStringLiteral("accountUsername")).toString()].insert(
            message.value(QStringLiteral("messageHash")).toString(), message.value(TDWFetchRequest::ObjectIDKey).value<TDWManagedObjectID>());
    // Sorting in ascending order with a limit of 1 yields the oldest iteration; its start becomes
    // firstSeenDate for items from stores before version 11. With no iterations, the code logs and
    // uses the current UTC time.
    const auto iterations = TDWEntityFetch(source, QStringLiteral("BackupIteration"))
                                .sortedBy({TDWSortDescriptor(QStringLiteral("iterationStartTime"))})
                                .limit(1)
                                .objects(&error);
    if (!iterations)
        return false;
    if (iterations->isEmpty()) {
        tdwLog(QStringLiteral("ERROR: No backup iterations found"));
        m_firstBackupIterationStartDate = QDateTime::currentDateTimeUtc();
    } else {
        m_firstBackupIterationStartDate = iterations->first()->dateValue(QStringLiteral("iterationStartTime"));
    }
    return true;
}

QStringList TDWMailItemMigrationClass::relationshipKeyPathsForPrefetching(int) const
{
    // These are the two hops migrateObject walks from an item to its username, fetched together
    // with each item.
    return {QStringLiteral("mailFolder"), QStringLiteral("mailFolder.account")};
}

bool TDWMailItemMigrationClass::newBatch(TDWManagedObjectContext &, TDWManagedObjectContext &dest)
{
    TDWError error;
    const auto folders = TDWEntityFetch(dest, QStringLiteral("MailFolder")).objects(&error);
    if (!folders) {
        tdwLog(QStringLiteral("ERROR: Unable to load mail folder in TDWMailItemMigrationClass: %1").arg(error.description()));
        return false;
    }
    // Each call clears the map and rebuilds it from dest, so folders inserted into dest before
    // this batch are found. A failed fetch has already returned false before the clear. The keys
    // are accountUsername, then folderPath.
    m_mailFoldersByUsernameAndFolderPath.clear();
    for (const auto &folder : *folders)
        m_mailFoldersByUsernameAndFolderPath[folder->stringValue(QStringLiteral("accountUsername"))].insert(
            folder->stringValue(QStringLiteral("folderPath")), folder);
    return true;
}

bool TDWMailItemMigrationClass::migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &, int sourceVersion,
                                              TDWManagedObjectContext &dest)
{
    const TDWManagedObjectPtr oldFolder = object->objectValue(QStringLiteral("mailFolder"));
    const TDWManagedObjectPtr account = oldFolder ? oldFolder->objectValue(QStringLiteral("account")) : nullptr;
    const QString username = account ? account->stringValue(QStringLiteral("username")) : QString();
    const QString hash = object->stringValue(QStringLiteral("messageHash"));
    // The lookup needs both the username and the hash, so a hash known only under another account
    // finds no message. The ID is then resolved to an object in dest.
    const auto byHash = m_messageDocIdsByAccountAndHash.constFind(username);
    const TDWManagedObjectPtr message =
        byHash != m_messageDocIdsByAccountAndHash.constEnd() && byHash->contains(hash) ? dest.existingObjectWithID(byHash->value(hash), nullptr) : nullptr;
    // A link with no matching message is reported through the run and skipped; the method still
    // returns true.
    if (!message) {
        m_run.reportUnconverted(QStringLiteral("the mail item"), QStringLiteral("%1 of %2 (its message is not in the backup)").arg(hash, username));
        return true;
    }
    const TDWManagedObjectPtr item = dest.insertNewObject(QStringLiteral("MailItem"), message->persistentStore());
    // When no new folder matches the username and path, value() returns a null pointer and the
    // item gets no folder. An item with no old folder gets no folder either.
    if (oldFolder)
        item->setObjectValue(QStringLiteral("mailFolder"),
                             m_mailFoldersByUsernameAndFolderPath.value(username).value(oldFolder->stringValue(QStringLiteral("folderPath"))));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    item->setValue(QStringLiteral("insertDate"), now);
    item->setValue(QStringLiteral("modifiedDate"), now);
    item->setValue(QStringLiteral("messageHash"), hash);
    // From version 11 the sighting fields are copied as they are. Older items count as current and
    // take the oldest iteration's start as their first sighting.
    if (sourceVersion >= 11) {
        TDWMigrationUtils::copyValues(object, item, {QStringLiteral("current"), QStringLiteral("firstSeenDate"), QStringLiteral("obsoletedDate")});
    } else {
        item->setValue(QStringLiteral("current"), true);
        item->setValue(QStringLiteral("firstSeenDate"), m_firstBackupIterationStartDate);
    }
    item->setObjectValue(QStringLiteral("messageDoc"), message);
    return true;
}

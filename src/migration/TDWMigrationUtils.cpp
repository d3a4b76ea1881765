/*
 * Helpers the entity migrators share for reading old stores across their versions: the service a
 * Doc belongs to, whether a Doc was deleted, copying attributes, and lookups of accounts and
 * backup iterations. Each failed fetch is logged and returned as false, nullopt or a null pointer
 * rather than passed up as an error.
 */
#include "migration/TDWMigrationUtils.h"

#include "common/TDWServiceIds.h"
#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWEntityDescription.h"

QString TDWMigrationUtils::serviceOfDoc(const TDWManagedObjectPtr &doc, int sourceVersion)
{
    // Before version 5 a Doc has no service attribute, and every Doc counts as a Docs document.
    return sourceVersion >= 5 ? doc->stringValue(QStringLiteral("service")) : TDWServiceIds::Docs;
}

QString TDWMigrationUtils::lastListIterationKey(const QString &service)
{
    if (service == TDWServiceIds::Calendar)
        return QStringLiteral("lastCalendarListIteration");
    if (service == TDWServiceIds::Contacts)
        return QStringLiteral("lastContactListIteration");
    if (service == TDWServiceIds::Reader)
        return QStringLiteral("lastReaderListIteration");
    // Every other service, Mail included, falls back to lastDocListIteration.
    return QStringLiteral("lastDocListIteration");
}

bool TDWMigrationUtils::docIsDeleted(const TDWManagedObjectPtr &doc, int sourceVersion)
{
    // From version 11 the Doc's own flag decides, and from version 5 mail Docs are decided by a
    // valid deletedDate. Any other Doc counts as deleted when none of its revisions was seen in
    // the last list iteration of its account and service.
    if (sourceVersion > 10)
        return doc->boolValue(QStringLiteral("deleted"));
    const QString service = serviceOfDoc(doc, sourceVersion);
    if (service == TDWServiceIds::Mail)
        return doc->dateValue(QStringLiteral("deletedDate")).isValid();
    TDWManagedObjectContext &moc = *doc->managedObjectContext();
    const TDWManagedObjectPtr account = doc->objectValue(QStringLiteral("account"));
    TDWManagedObjectPtr iteration;
    TDWError error;
    // From version 8, the last list iteration hangs on the AccountServiceSetting for the account
    // and service. Exactly one setting must match; otherwise the code logs and returns false.
    if (sourceVersion > 7) {
        const auto settings = TDWEntityFetch(moc, QStringLiteral("AccountServiceSetting"))
                                  .where(QStringLiteral("account = %@ and service = %@"), {TDWEntityFetch::argument(account), service})
                                  .objects(&error);
        if (!settings) {
            tdwLog(QStringLiteral("ERROR: Unable to find accountservice to determine if Doc is deleted: %1").arg(error.description()));
            return false;
        }
        if (settings->size() != 1) {
            tdwLog(QStringLiteral("ERROR: No accountservice found to determine if Doc is deleted."));
            return false;
        }
        iteration = settings->first()->objectValue(QStringLiteral("lastListIteration"));
    } else {
        // Earlier versions keep one relationship per service on the account, named by
        // lastListIterationKey. The entity is checked first, so a key the account lacks yields no
        // iteration.
        const QString key = lastListIterationKey(service);
        iteration = account && account->entity().relationship(key) ? account->objectValue(key) : nullptr;
    }
    // The search goes on without an iteration and then matches revisions whose iterationLastSeen
    // is nil.
    if (!iteration)
        tdwLog(QStringLiteral("ERROR: No list iteration to determine if Doc is deleted."));
    // Before version 5 sightings are kept on DocMetaRev and reach the Doc through docRev.doc; from
    // version 5 a DocRev refers to its doc directly.
    const bool sightings = sourceVersion < 5;
    const QString condition = sightings ? QStringLiteral("docRev.doc = %@ and ") : QStringLiteral("doc = %@ and ");
    TDWEntityFetch seen(moc, sightings ? QStringLiteral("DocMetaRev") : QStringLiteral("DocRev"));
    if (iteration)
        seen.where(condition + QStringLiteral("iterationLastSeen = %@"), {TDWEntityFetch::argument(doc), TDWEntityFetch::argument(iteration)});
    else
        seen.where(condition + QStringLiteral("iterationLastSeen = nil"), {TDWEntityFetch::argument(doc)});
    const qint64 count = seen.count(&error);
    if (count == TDWManagedObjectContext::NotFound) {
        tdwLog(QStringLiteral("ERROR: Unable to determine whether document is deleted: %1").arg(error.description()));
        return false;
    }
    // For example, a count of 0 gives true (deleted) and a count of 2 gives false. A failed count
    // returns false.
    return count == 0;
}

std::optional<QHash<QString, TDWManagedObjectPtr>> TDWMigrationUtils::accountsByUsername(TDWManagedObjectContext &moc)
{
    TDWError error;
    const auto accounts = TDWEntityFetch(moc, QStringLiteral("Account")).objects(&error);
    if (!accounts) {
        tdwLog(QStringLiteral("ERROR: Unable to find accounts: %1").arg(error.description()));
        return std::nullopt;
    }
    QHash<QString, TDWManagedObjectPtr> byName;
    for (const auto &account : *accounts)
        byName.insert(account->stringValue(QStringLiteral("username")), account);
    return byName;
}

void TDWMigrationUtils::copyValues(const TDWManagedObjectPtr &from, const TDWManagedObjectPtr &to, const QStringList &keys)
{
    for (const QString &key : keys)
        to->setValue(key, from->value(key));
}

TDWManagedObjectPtr TDWMigrationUtils::backupIterationWithStartTime(const QDateTime &startTime, TDWManagedObjectContext &moc)
{
    TDWError error;
    // With a limit of 1, the first matching iteration is returned. A failed fetch and an empty
    // result are each logged and give a null pointer.
    const auto found = TDWEntityFetch(moc, QStringLiteral("BackupIteration")).where(QStringLiteral("iterationStartTime = %@"), {startTime}).limit(1).objects(&error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Unable to find backup iteration with start time %1: %2").arg(startTime.toString(Qt::ISODateWithMs), error.description()));
        return nullptr;
    }
    if (found->isEmpty()) {
        tdwLog(QStringLiteral("ERROR: No backup iteration with start time %1 found.").arg(startTime.toString(Qt::ISODateWithMs)));
        return nullptr;
    }
    return found->first();
}

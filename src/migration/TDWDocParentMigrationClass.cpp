/*
 * Converts item-parent links: each goes into the store the run picks for its old item, with its
 * seen and obsoleted dates copied. Its doc and parent are pointed at the new Docs already in that
 * store, found by docId. The new Docs must therefore exist in the destination before these links
 * are migrated. A missing or ambiguous match leaves that relationship empty and is only logged.
 */
#include "migration/TDWDocParentMigrationClass.h"

#include "dataobjects/TDWEntityFetch.h"
#include "migration/TDWLegacyMigrationRun.h"
#include "migration/TDWMigrationUtils.h"
#include "platform/foundation/TDWLog.h"

QStringList TDWDocParentMigrationClass::relationshipKeyPathsForPrefetching(int) const
{
    // The two paths migrateObject reads for every link, fetched ahead of time.
    return {QStringLiteral("doc"), QStringLiteral("doc.account")};
}

bool TDWDocParentMigrationClass::migrateObject(const TDWManagedObjectPtr &object, TDWManagedObjectContext &, int sourceVersion,
                                               TDWManagedObjectContext &dest)
{
    const TDWManagedObjectPtr doc = object->objectValue(QStringLiteral("doc"));
    const TDWPersistentStorePtr store = m_run.storeForOldDoc(doc, sourceVersion);
    // A link whose item has no store is reported and skipped; true keeps the batch going.
    if (!store) {
        m_run.reportUnconverted(QStringLiteral("the parent link of item"), doc ? doc->stringValue(QStringLiteral("docId")) : QString());
        return true;
    }
    const TDWManagedObjectPtr link = dest.insertNewObject(QStringLiteral("DocParent"), store);
    TDWMigrationUtils::copyValues(object, link,
                                  {QStringLiteral("assocCurrent"), QStringLiteral("firstSeenDate"), QStringLiteral("lastSeenDate"),
                                   QStringLiteral("obsoletedDate")});
    // Both ends are looked up only in the store of the link's own item, so a parent living in
    // another store is not found and stays empty.
    link->setObjectValue(QStringLiteral("doc"), newDocFor(doc, store, dest));
    if (const TDWManagedObjectPtr parent = object->objectValue(QStringLiteral("parentDoc")))
        link->setObjectValue(QStringLiteral("parentDoc"), newDocFor(parent, store, dest));
    return true;
}

TDWManagedObjectPtr TDWDocParentMigrationClass::newDocFor(const TDWManagedObjectPtr &oldDoc, const TDWPersistentStorePtr &store,
                                                          TDWManagedObjectContext &dest)
{
    TDWError error;
    const auto found =
        TDWEntityFetch(dest, QStringLiteral("Doc")).where(QStringLiteral("docId = %@"), {oldDoc->stringValue(QStringLiteral("docId"))}).in(store).objects(&error);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Unable to find associated doc: %1").arg(error.description()));
        return nullptr;
    }
    // Zero matches and several matches both give null; with several, no Doc is picked.
    if (found->size() != 1) {
        tdwLog(QStringLiteral("ERROR: Unexpected number of matching documents (%1) found.").arg(found->size()));
        return nullptr;
    }
    return found->first();
}

/*
 * Queries the backed-up items of one store and follows their relations. Most lookups run a
 * TDWEntityFetch scoped to the store and report a failure in one way: they log it only when the
 * caller passes no error pointer, then copy it into that pointer. byDocIds picks a predicate or
 * raw SQL depending on whether the context holds changed items. The two folder queries skip object
 * loading and read the needed columns straight from the tables row by row. The store's schema maps
 * attribute names to column names.
 */
#include "dataobjects/TDWDoc.h"

#include "common/TDWServiceTable.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMailItem.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWEntityDescription.h"
#include "platform/store/TDWJsonArchive.h"
#include "platform/store/TDWManagedObjectModel.h"
#include "platform/store/TDWSqliteStatement.h"
#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreSchema.h"
#include "platform/store/TDWStoreSqlSchema.h"

#include <QFileInfo>

#include <QSet>

#include <algorithm>

namespace {

const QString EntityName = QStringLiteral("Doc");

// Whether the context holds items of the store that are unsaved or changed:
// a predicate finds those by their values in memory, SQL only by stored rows.
bool holdsChangedItems(const TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store)
{
    // A Doc counts when it belongs to this store or has no store assigned yet.
    const auto isItem = [&store](const TDWManagedObjectPtr &object) {
        return object->entity().name() == EntityName && (object->persistentStore() == store || !object->persistentStore());
    };
    const QList<TDWManagedObjectPtr> inserted = moc.insertedObjects();
    const QList<TDWManagedObjectPtr> updated = moc.updatedObjects();
    // Only inserted and updated objects are checked; deleted ones are not.
    return std::any_of(inserted.cbegin(), inserted.cend(), isItem) || std::any_of(updated.cbegin(), updated.cend(), isItem);
}

} // namespace

QList<std::shared_ptr<TDWDocRev>> TDWDoc::docRevs() const
{
    return TDWEntityFetch::cast<TDWDocRev>(objectsValue(QStringLiteral("docRevs")));
}

QList<std::shared_ptr<TDWMailItem>> TDWDoc::mailItems() const
{
    return TDWEntityFetch::cast<TDWMailItem>(objectsValue(QStringLiteral("mailItems")));
}

QList<std::shared_ptr<TDWDocParent>> TDWDoc::parentDocs() const
{
    return TDWEntityFetch::cast<TDWDocParent>(objectsValue(QStringLiteral("parentDocs")));
}

QList<std::shared_ptr<TDWDocParent>> TDWDoc::childDocs() const
{
    return TDWEntityFetch::cast<TDWDocParent>(objectsValue(QStringLiteral("childDocs")));
}

bool TDWDoc::isGrouping(const TDWServiceTable &services) const
{
    return isGroupingType(services, docType());
}

bool TDWDoc::isGroupingType(const TDWServiceTable &services, const QString &docType)
{
    return services.isGroupingType(docType);
}

TDWDoc::Ptr TDWDoc::newWithMoc(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store)
{
    return insertIntoStore<TDWDoc>(moc, EntityName, store);
}

std::optional<QHash<QString, TDWDoc::Ptr>> TDWDoc::byDocIds(const QStringList &docIds, const TDWPersistentStorePtr &store,
                                                            TDWManagedObjectContext &moc, TDWError *error)
{
    TDWError failure;
    TDWEntityFetch fetch(moc, EntityName);
    // Example: if the context holds an unsaved Doc with docId "a", the predicate matches it by its
    // in-memory values, while the SQL path reads stored rows only and would miss it. So SQL is
    // used only when no such item exists.
    if (holdsChangedItems(moc, store)) {
        fetch.where(QStringLiteral("docId in %@"), {docIds});
    } else {
        // Only stored rows can match: one JSON array bound once. A page names a
        // thousand items, and a predicate of a thousand arguments costs more to
        // turn into SQL than to run.
        fetch.whereSql(QStringLiteral("t.\"docId\" IN (SELECT value FROM json_each(?))"), {TDWJsonArchive::stringArray(docIds)});
    }
    const auto found = fetch.in(store).objects<TDWDoc>(&failure);
    if (!found) {
        // The failure is logged only when the caller passed no error pointer; otherwise the caller
        // gets it through error.
        if (!error)
            tdwLog(QStringLiteral("ERROR: [Doc byDocId...] -- NSError error: %1").arg(failure.localizedDescription()));
        tdwSetError(error, failure);
        return std::nullopt;
    }
    QHash<QString, Ptr> byId;
    byId.reserve(found->size());
    // Requested ids with no item are absent from the hash rather than mapped to null.
    for (const Ptr &doc : *found)
        byId.insert(doc->docId(), doc);
    return byId;
}

std::optional<QSet<QString>> TDWDoc::folderNamesInUse(const TDWServiceTable &services, const TDWPersistentStorePtr &store,
                                                      TDWManagedObjectContext &moc, TDWError *error)
{
    // With no store, fails with StoreNotFound and runs no query.
    if (!store) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("No store given")));
        return std::nullopt;
    }
    // Raw SQL needs real column and table names, which the schema resolves from attribute and
    // entity names for this store.
    const TDWStoreSqlSchema schema(moc.model(), store->identifier());
    // Column 0 is docType and column 1 is dirPath; the row callback reads them by these indexes.
    const QString sql = QStringLiteral("SELECT \"%1\", \"%2\" FROM %3")
                            .arg(schema.attribute(EntityName, QStringLiteral("docType"))->column,
                                 schema.attribute(EntityName, QStringLiteral("dirPath"))->column,
                                 TDWStoreSchema::tableName(*moc.model().entity(EntityName)));
    // Caches the grouping answer per docType, so the service table is asked once per distinct
    // type. For example, 100,000 rows of 3 types cost 3 lookups.
    QHash<QString, bool> grouping;
    QSet<QString> names;
    const bool read = moc.executeSql(store, sql, {},
                                     [&](const TDWSqliteStatement &row) {
                                         const QString dirPath = row.textAt(1);
                                         // Rows without a folder are skipped before any type
                                         // lookup.
                                         if (dirPath.isEmpty())
                                             return true;
                                         const QString docType = row.textAt(0);
                                         auto known = grouping.constFind(docType);
                                         if (known == grouping.constEnd())
                                             known = grouping.insert(docType, isGroupingType(services, docType));
                                         // Only the last path component is kept, lower-cased: a
                                         // dirPath of "a/b/Report" adds "report".
                                         if (!*known)
                                             names.insert(QFileInfo(dirPath).fileName().toLower());
                                         return true;
                                     },
                                     error);
    // On failure executeSql has filled error, and names gathered so far are dropped.
    if (!read)
        return std::nullopt;
    return names;
}

std::optional<QSet<QString>> TDWDoc::folderPathsInUse(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc, TDWError *error)
{
    if (!store) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("No store given")));
        return std::nullopt;
    }
    const TDWStoreSqlSchema schema(moc.model(), store->identifier());
    QSet<QString> paths;
    // Reads both the item table and the revision table, so a folder named only by a revision is
    // included; the set keeps each path once.
    for (const QString &entity : {EntityName, QStringLiteral("DocRev")}) {
        const QString sql = QStringLiteral("SELECT \"%1\" FROM %2")
                                .arg(schema.attribute(entity, QStringLiteral("dirPath"))->column, TDWStoreSchema::tableName(*moc.model().entity(entity)));
        const bool read = moc.executeSql(store, sql, {},
                                         [&](const TDWSqliteStatement &row) {
                                             if (const QString dirPath = row.textAt(0); !dirPath.isEmpty())
                                                 paths.insert(dirPath);
                                             return true;
                                         },
                                         error);
        // A failure on the item table returns before the revision table is read, and no partial
        // set is returned.
        if (!read)
            return std::nullopt;
    }
    return paths;
}

TDWDoc::Ptr TDWDoc::byDocId(const QString &docId, const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc, TDWError *error)
{
    TDWError failure;
    // The function-local static builds the predicate shape once and reuses it on every call
    // instead of rebuilding it from text.
    static const TDWPredicateShapePtr byId = TDWPredicateShape::make(QStringLiteral("docId = %@"));
    const auto found = TDWEntityFetch(moc, EntityName).where(byId, {docId}).in(store).objects<TDWDoc>(&failure);
    if (!found) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: [Doc byDocId...] -- NSError error: %1").arg(failure.localizedDescription()));
        tdwSetError(error, failure);
        return nullptr;
    }
    // A duplicate is logged but the first match is still returned, unlike
    // byAllMailMessageSequence, which returns null for several.
    if (found->size() > 1)
        tdwLog(QStringLiteral("ERROR: Multiple document results for ID %1").arg(docId));
    return found->isEmpty() ? nullptr : found->first();
}

std::optional<QList<TDWDoc::Ptr>> TDWDoc::byDocTypesNotIn(const QStringList &docTypes, const TDWPersistentStorePtr &store,
                                                          TDWManagedObjectContext &moc, TDWError *error)
{
    TDWError failure;
    // Items whose docType is none of those listed. A failure comes back as nullopt and is reported
    // the same way as in the other lookups.
    auto found = TDWEntityFetch(moc, EntityName).where(QStringLiteral("not(docType in %@)"), {docTypes}).in(store).objects<TDWDoc>(&failure);
    if (!found) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: [Doc byDocTypesNotIn...] -- NSError error: %1").arg(failure.localizedDescription()));
        tdwSetError(error, failure);
    }
    return found;
}

std::optional<QList<TDWDoc::Ptr>> TDWDoc::allByStore(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc, TDWError *error)
{
    TDWError failure;
    auto found = TDWEntityFetch(moc, EntityName).in(store).objects<TDWDoc>(&failure);
    if (!found) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: [Doc allByStore...] -- NSError error: %1").arg(failure.localizedDescription()));
        tdwSetError(error, failure);
    }
    return found;
}

qint64 TDWDoc::countByStore(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc, TDWError *error)
{
    TDWError failure;
    const qint64 count = TDWEntityFetch(moc, EntityName).in(store).count(&failure);
    // The same NotFound value is returned on failure, so callers must test for it before using the
    // count.
    if (count == TDWManagedObjectContext::NotFound) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: Doc countByStore failed with error: %1").arg(failure.localizedDescription()));
        tdwSetError(error, failure);
    }
    return count;
}

std::optional<QList<TDWDoc::Ptr>> TDWDoc::byGmailMessageIds(const QStringList &gmailMessageIds, const TDWPersistentStorePtr &store,
                                                            TDWManagedObjectContext &moc, TDWError *error)
{
    // Duplicate ids are removed before binding, so ["m1", "m1", "m2"] binds two ids. The set does
    // not keep input order, so the result does not follow it.
    const QStringList distinct(QSet<QString>(gmailMessageIds.begin(), gmailMessageIds.end()).values());
    TDWError failure;
    auto found = TDWEntityFetch(moc, EntityName).where(QStringLiteral("gmailMessageId in %@"), {distinct}).in(store).objects<TDWDoc>(&failure);
    if (!found) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: Unable to retrieve messages by hashes in byGmailMessageIds: %1").arg(failure.description()));
        tdwSetError(error, failure);
    }
    return found;
}

TDWDoc::Ptr TDWDoc::byAllMailMessageSequence(qint32 sequence, const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc,
                                             TDWError *error)
{
    TDWError failure;
    const auto found = TDWEntityFetch(moc, EntityName)
                           .where(QStringLiteral("allMailSeq = %@ and deleted = 0"), {sequence})
                           .in(store)
                           .objects<TDWDoc>(&failure);
    if (!found) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: byAllMailMessageSequence failed -- %1").arg(failure.description()));
        tdwSetError(error, failure);
        return nullptr;
    }
    // Several live matches give null rather than a guess, so the caller never acts on an ambiguous
    // sequence number.
    if (found->size() > 1) {
        tdwLog(QStringLiteral("ERROR: multiple results in byAllMailMessageSequence"));
        return nullptr;
    }
    return found->isEmpty() ? nullptr : found->first();
}

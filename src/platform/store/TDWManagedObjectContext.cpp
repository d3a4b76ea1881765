/*
 * Implements the context that holds a working set of managed objects. It registers them weakly by
 * identifier, creates faults and fills them from SQLite rows, and keeps strong sets of inserted,
 * updated, relinked and deleted objects for TDWSaveTransaction. Objects call back into it from
 * their setters (objectWillChange, objectDidChange, linkDidChange) and on destruction, which keeps
 * those sets and any savepoint images current. loadRows reads rows in batches and valuesForRow
 * turns each into slot values, which either fill fresh objects or are merged into existing ones
 * with local changes kept. Rollback, savepoints and reset undo or drop this state; detach cuts an
 * object off so it no longer calls back.
 */
#include "platform/store/TDWManagedObjectContext.h"

#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWFetchExecutor.h"
#include "platform/store/TDWManagedObjectModel.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "platform/store/TDWSaveTransaction.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteStatement.h"
#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreSchema.h"

#include <QScopeGuard>

#include <algorithm>

namespace {

// Row ids per "IN (json_each(?))" query when loading many rows.
constexpr int RowsPerBatch = 500;

} // namespace

QList<TDWManagedObjectPtr> TDWManagedObjectContext::sortedByInsertion(const QHash<TDWManagedObject *, TDWManagedObjectPtr> &set)
{
    // A hash gives no stable order; m_insertOrder, taken from a counter, restores creation order.
    QList<TDWManagedObjectPtr> objects = set.values();
    std::sort(objects.begin(), objects.end(), [](const auto &a, const auto &b) { return a->m_insertOrder < b->m_insertOrder; });
    return objects;
}

TDWManagedObjectContext::TDWManagedObjectContext(std::shared_ptr<TDWPersistentStoreCoordinator> coordinator)
    : m_coordinator(std::move(coordinator))
    , m_model(m_coordinator->model())
{
}

TDWManagedObjectContext::~TDWManagedObjectContext()
{
    // reset detaches every live object, so none calls back into a context that no longer exists.
    reset();
}

TDWManagedObjectPtr TDWManagedObjectContext::registeredObject(const TDWManagedObjectID &id) const
{
    auto it = m_registered.constFind(id);
    // The registry holds weak pointers. lock gives null for an object already destroyed whose
    // entry has not yet been erased.
    return it == m_registered.constEnd() ? nullptr : it->lock();
}

void TDWManagedObjectContext::registerObject(const TDWManagedObjectPtr &object)
{
    // insert replaces any entry under the same identifier, such as an expired one.
    m_registered.insert(object->m_id, object);
}

void TDWManagedObjectContext::objectDestroyed(TDWManagedObject *object)
{
    auto it = m_registered.find(object->m_id);
    // The entry is erased only if it has expired. Another live object registered since under the
    // same identifier keeps its entry.
    if (it != m_registered.end() && it->expired())
        m_registered.erase(it);
}

void TDWManagedObjectContext::detach(TDWManagedObject *object)
{
    // Clearing the cached destinations drops this object's strong references to other objects.
    object->m_context = nullptr;
    object->m_destinations.clear();
}

void TDWManagedObjectContext::linkDidChange(TDWManagedObject *object)
{
    // Inserts are excluded because toManyObjects already scans m_inserted. Deleted objects are
    // excluded because they can point at nothing.
    if (!object->m_inserted && !object->m_deleted)
        m_relinked.insert(object, object->shared_from_this());
}

void TDWManagedObjectContext::objectDidChange(TDWManagedObject *object)
{
    if (object->m_inserted || object->m_deleted)
        return;
    // An object whose bits have all cleared, for example a value set back to its committed one,
    // leaves the updated set.
    if (object->m_changed.count(true) > 0)
        m_updated.insert(object, object->shared_from_this());
    else
        m_updated.remove(object);
}

TDWManagedObjectPtr TDWManagedObjectContext::insertNewObject(const QString &entityName, const TDWPersistentStorePtr &store)
{
    const TDWEntityDescription *entity = m_model->entity(entityName);
    if (!entity) {
        tdwLog(QStringLiteral("ERROR: No entity \"%1\" in the model").arg(entityName));
        return nullptr;
    }
    // The entity makes an instance of its own class. The object is not a fault, starts from the
    // entity's default values and keeps a temporary identifier until a permanent one is reserved.
    TDWManagedObjectPtr object = entity->newObject();
    object->m_context = this;
    object->m_entity = entity;
    object->m_id = TDWManagedObjectID::temporary(entity->name());
    object->m_inserted = true;
    object->m_fault = false;
    object->m_insertOrder = m_nextInsertOrder++;
    object->m_values = entity->defaultValues();
    registerObject(object);
    m_inserted.insert(object.get(), object);
    // A failed assignment is logged but the object is still returned; its store is then resolved
    // when IDs are obtained.
    if (store && !assignObjectToStore(object, store))
        tdwLog(QStringLiteral("ERROR: The store %1 does not hold %2").arg(store->path(), entityName));
    // Called after registration and filing, so setters run inside it reach this context. Because
    // m_inserted is set, they store values without tracking changes.
    object->awakeFromInsert();
    return object;
}

bool TDWManagedObjectContext::assignObjectToStore(const TDWManagedObjectPtr &object, const TDWPersistentStorePtr &store, TDWError *error)
{
    // Only a temporary identifier can change store: a permanent one already names its store.
    if (!object || !object->m_inserted || object->m_context != this || !object->m_id.isTemporaryID()) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidArgument, QStringLiteral("Only unsaved inserts of this context can be assigned")));
        return false;
    }
    // The store must hold the entity and must still be known to the coordinator under its
    // identifier.
    if (!store || !store->holdsEntity(object->entity()) || !m_coordinator->persistentStoreForIdentifier(store->identifier())) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("The store does not hold %1").arg(object->entity().name())));
        return false;
    }
    object->m_store = store;
    return true;
}

TDWPersistentStorePtr TDWManagedObjectContext::storeForID(const TDWManagedObjectID &id) const
{
    TDWPersistentStorePtr store = m_coordinator->persistentStoreForIdentifier(id.storeIdentifier());
    const TDWEntityDescription *entity = m_model->entity(id.entityName());
    // The store and the entity must both exist and match, so a stale identifier yields no object.
    return store && entity && store->holdsEntity(*entity) ? store : nullptr;
}

TDWManagedObjectPtr TDWManagedObjectContext::objectWithID(const TDWManagedObjectID &id)
{
    if (id.isNull())
        return nullptr;
    // A registered object, temporary or not, is returned as it is. A temporary identifier with no
    // registration has no row to load.
    if (TDWManagedObjectPtr registered = registeredObject(id))
        return registered;
    if (id.isTemporaryID())
        return nullptr;
    TDWPersistentStorePtr store = storeForID(id);
    if (!store)
        return nullptr;
    const TDWEntityDescription *entity = m_model->entity(id.entityName());
    // The new object keeps m_fault's initial true and has no values; its row loads on first
    // access. The entity is known to exist because storeForID found it.
    TDWManagedObjectPtr object = entity->newObject();
    object->m_context = this;
    object->m_entity = entity;
    object->m_id = id;
    object->m_store = store;
    registerObject(object);
    return object;
}

TDWManagedObjectPtr TDWManagedObjectContext::existingObjectWithID(const TDWManagedObjectID &id, TDWError *error)
{
    TDWManagedObjectPtr object = objectWithID(id);
    if (!object) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::ObjectNotFound,
                                               QStringLiteral("No object for %1").arg(id.uriRepresentation().toString())));
        return nullptr;
    }
    // An object that is both deleted and detached reads as not found. A deleted object still
    // attached is returned as it stands.
    if (object->m_deleted && !object->m_context) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::ObjectNotFound, QStringLiteral("The object has been deleted")));
        return nullptr;
    }
    // A fault is loaded here, so the caller gets either values or an error.
    if (object->m_fault && !fulfillFault(object.get(), error))
        return nullptr;
    return object;
}

std::optional<QList<TDWManagedObjectPtr>> TDWManagedObjectContext::existingObjectsWithIDs(const QList<TDWManagedObjectID> &ids, TDWError *error)
{
    // Group the ids that need a load by store and entity, then load each group at once.
    QHash<QPair<QString, QString>, QList<qint64>> toLoad;
    for (const TDWManagedObjectID &id : ids) {
        TDWManagedObjectPtr registered = registeredObject(id);
        // Loaded objects, null identifiers and temporary ones (which have no row) need no load.
        if ((registered && !registered->m_fault) || id.isNull() || id.isTemporaryID())
            continue;
        toLoad[{id.storeIdentifier(), id.entityName()}].append(id.rowId());
    }
    QList<TDWManagedObjectPtr> loaded; // keeps the new objects alive until the result holds them
    for (auto it = toLoad.constBegin(); it != toLoad.constEnd(); ++it) {
        // The identifier is built only to reach storeForID, which uses just its store identifier
        // and entity name; the row id plays no part in that lookup.
        TDWPersistentStorePtr store = storeForID(TDWManagedObjectID::permanent(it.key().first, it.key().second, 1));
        if (!store)
            continue;
        const TDWEntityDescription &entity = *m_model->entity(it.key().second);
        const bool ok = loadRows(entity, store, it.value(),
                                 [&](qint64, const TDWSqliteStatement &row) { loaded.append(objectForRow(entity, store, row, 0)); }, error);
        // An error in any group fails the whole call. Objects already loaded from earlier groups
        // stay registered.
        if (!ok)
            return std::nullopt;
    }
    QList<TDWManagedObjectPtr> result;
    result.reserve(ids.size());
    // The result follows the order of ids. Identifiers without a row are left out, and a repeated
    // identifier appears once for each time it is listed.
    for (const TDWManagedObjectID &id : ids) {
        TDWManagedObjectPtr object = registeredObject(id);
        if (object && !object->m_fault && !(object->m_deleted && !object->m_context))
            result.append(object);
    }
    return result;
}

bool TDWManagedObjectContext::loadRows(const TDWEntityDescription &entity, const TDWPersistentStorePtr &store, const QList<qint64> &rowIds,
                                       const std::function<void(qint64, const TDWSqliteStatement &)> &onRow, TDWError *error)
{
    // An empty list returns at once without leasing a connection.
    if (rowIds.isEmpty())
        return true;
    TDWPersistentStore::Lease connection = store->acquire(error);
    if (!connection.isValid())
        return false;
    const QString single = QStringLiteral("SELECT %1 FROM %2 AS t WHERE t.pk = ?").arg(entity.selectListSql(),
                                                                                          TDWStoreSchema::tableName(entity));
    const QString many = QStringLiteral("SELECT %1 FROM %2 AS t WHERE t.pk IN (SELECT value FROM json_each(?))")
                             .arg(entity.selectListSql(), TDWStoreSchema::tableName(entity));
    // With 500 ids per query, 1201 ids run as batches of 500, 500 and 201. A batch of one uses the
    // single-row query with an integer binding.
    for (qsizetype from = 0; from < rowIds.size(); from += RowsPerBatch) {
        const qsizetype count = std::min<qsizetype>(RowsPerBatch, rowIds.size() - from);
        TDWSqliteStatement statement = connection->prepare(count == 1 ? single : many, error);
        if (!statement.isValid())
            return false;
        if (count == 1)
            statement.bindInt64(1, rowIds[from]);
        else
            statement.bindText(1, TDWSqlValueCodec::rowIdArray(rowIds.mid(from, count)));
        for (;;) {
            const TDWSqliteStatement::StepResult result = statement.step(error);
            if (result == TDWSqliteStatement::Failed)
                return false;
            if (result == TDWSqliteStatement::Done)
                break;
            // Rows come in SQLite's order, not the order of rowIds. An id with no row produces no
            // call, which is how callers detect missing rows.
            onRow(statement.int64At(0), statement);
        }
    }
    return true;
}

QList<QVariant> TDWManagedObjectContext::valuesForRow(const TDWEntityDescription &entity, const TDWPersistentStore &store,
                                                      const TDWSqliteStatement &row, int first) const
{
    QList<QVariant> values(entity.slotCount());
    for (int slot = 0; slot < entity.slotCount(); ++slot) {
        // The row starts at `first` with the primary key, then has one column per slot in slot
        // order. With first 0, slot 2 is read from column 3.
        const int column = first + 1 + slot;
        const TDWEntityDescription::Slot &description = entity.slot(slot);
        if (description.attribute >= 0) {
            values[slot] = row.attributeValueAt(column, entity.attributes()[description.attribute].type);
        } else if (!row.isNull(column)) {
            const QString &destination = entity.relationships()[description.relationship].destinationEntity;
            values[slot] = QVariant::fromValue(TDWManagedObjectID::permanent(store.identifier(), destination, row.int64At(column)));
        }
    }
    return values;
}

TDWManagedObjectPtr TDWManagedObjectContext::objectForRow(const TDWEntityDescription &entity, const TDWPersistentStorePtr &store,
                                                          const TDWSqliteStatement &row, int first)
{
    const TDWManagedObjectID id = TDWManagedObjectID::permanent(store->identifier(), entity.name(), row.int64At(first));
    TDWManagedObjectPtr object = registeredObject(id);
    // A loaded registered object keeps its values, including unsaved changes.
    if (object && !object->m_fault)
        return object; // the context's copy wins until it is refreshed
    // A registered fault is filled in place, so every holder of that pointer sees the values.
    if (!object) {
        object = entity.newObject();
        object->m_context = this;
        object->m_entity = &entity;
        object->m_id = id;
        object->m_store = store;
        registerObject(object);
    }
    object->m_values = valuesForRow(entity, *store, row, first);
    object->m_fault = false;
    object->awakeFromFetch();
    return object;
}

bool TDWManagedObjectContext::fulfillFault(TDWManagedObject *object, TDWError *error)
{
    if (!object->m_fault)
        return true;
    // A fault without a store has nowhere to load from.
    if (!object->m_store) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("The object has no store")));
        return false;
    }
    bool found = false;
    const bool ok = loadRows(object->entity(), object->m_store, {object->m_id.rowId()},
                             [&](qint64, const TDWSqliteStatement &row) {
                                 object->m_values = valuesForRow(object->entity(), *object->m_store, row, 0);
                                 found = true;
                             },
                             error);
    if (!ok)
        return false;
    // No row means it is gone from the store; the error lets loadFault blank the object.
    if (!found) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::ObjectNotFound,
                                               QStringLiteral("No row for %1").arg(object->m_id.uriRepresentation().toString())));
        return false;
    }
    object->m_fault = false;
    object->awakeFromFetch();
    return true;
}

void TDWManagedObjectContext::turnIntoFault(TDWManagedObject *object)
{
    // Unsaved changes, values and cached destinations are all dropped; the next access loads the
    // row again.
    m_updated.remove(object);
    object->clearChanges();
    object->m_values.clear();
    object->m_destinations.clear();
    object->m_fault = true;
    object->didTurnIntoFault();
}

void TDWManagedObjectContext::mergeCommittedValues(TDWManagedObject *object, const QList<QVariant> &committed)
{
    // A fault simply takes the row as its loaded values.
    if (object->m_fault) {
        object->m_values = committed;
        object->m_fault = false;
        object->awakeFromFetch();
        return;
    }
    // Changed keys keep this context's values; the others take the store's.
    for (int slot = 0; slot < committed.size(); ++slot) {
        if (object->slotChanged(slot))
            continue;
        // A slot whose value moves drops its cached destination.
        if (object->m_values[slot] != committed[slot])
            object->forgetDestination(slot);
        object->m_values[slot] = committed[slot];
    }
    // The committed copy takes the store's row. A changed bit stays set only while the local value
    // still differs from it. For example, a local title "B" over a committed "A" clears its bit
    // once the store also holds "B".
    if (object->m_committed) {
        *object->m_committed = committed;
        for (int slot = 0; slot < committed.size(); ++slot)
            object->m_changed.setBit(slot, object->slotChanged(slot) && object->m_values[slot] != committed[slot]);
    }
    // The object is filed again by its bits, so it can leave the updated set.
    objectDidChange(object);
}

void TDWManagedObjectContext::refreshObject(const TDWManagedObjectPtr &object, bool mergeChanges)
{
    // Inserts, deleted objects and objects of other contexts are left alone.
    if (!object || object->m_context != this || object->m_inserted || object->m_deleted)
        return;
    if (!mergeChanges) {
        turnIntoFault(object.get());
        return;
    }
    TDWError error;
    QList<QVariant> committed;
    const bool ok = loadRows(object->entity(), object->m_store, {object->m_id.rowId()},
                             [&](qint64, const TDWSqliteStatement &row) { committed = valuesForRow(object->entity(), *object->m_store, row, 0); },
                             &error);
    // A row no longer in the store leaves the object as it is. Only a failed query is logged.
    if (!ok || committed.isEmpty()) {
        if (!ok)
            tdwLog(QStringLiteral("ERROR: Unable to refresh %1: %2").arg(object->m_id.uriRepresentation().toString(), error.localizedDescription()));
        return;
    }
    mergeCommittedValues(object.get(), committed);
}

QList<TDWManagedObjectPtr> TDWManagedObjectContext::toManyObjects(const TDWManagedObject *object, const TDWRelationshipDescription &relationship)
{
    const TDWEntityDescription &destination = *m_model->entity(relationship.destinationEntity);
    const int inverseSlot = destination.slotForKey(relationship.inverseName);
    const TDWManagedObjectID id = object->m_id;
    // As this context has it now: a row may say it points here while its object points elsewhere.
    const auto pointsHere = [&](const TDWManagedObject &candidate) {
        // Entity descriptions are compared by address. Each candidate is judged by this context's
        // current value of its inverse slot, not by what its row says.
        return &candidate.entity() == &destination && candidate.m_context == this && !candidate.m_deleted
               && candidate.m_values.value(inverseSlot).value<TDWManagedObjectID>() == id;
    };
    QList<TDWManagedObjectPtr> result;
    QSet<const TDWManagedObject *> seen;
    // Only a stored object can be pointed at by rows; a temporary one has none.
    if (!id.isTemporaryID() && object->m_store) {
        TDWFetchRequest request(destination.name());
        request.setAffectedStores({object->m_store});
        request.setSqlCondition(QStringLiteral("t.%1 = ?").arg(TDWStoreSchema::quoted(relationship.inverseName)), {id.rowId()});
        // The rows as stored, this context's changes weighed below object by
        // object: a query that left out every deleted row would cost a context
        // deleting many objects a pass over all of them for each one.
        request.setIncludesPendingChanges(false);
        TDWError error;
        std::optional<QList<TDWManagedObjectPtr>> stored = TDWFetchExecutor(*this, request).objects(&error);
        // A failed fetch is logged and counted as no stored rows; unsaved candidates are still
        // added.
        if (!stored)
            tdwLog(QStringLiteral("ERROR: Unable to read %1.%2: %3").arg(object->entity().name(), relationship.name, error.localizedDescription()));
        for (const TDWManagedObjectPtr &candidate : stored.value_or(QList<TDWManagedObjectPtr>())) {
            if (pointsHere(*candidate)) {
                result.append(candidate);
                seen.insert(candidate.get());
            }
        }
    }
    // Unsaved objects that point here: inserts, and stored objects whose link
    // this context has set. Only those can point elsewhere than their rows.
    QHash<TDWManagedObject *, TDWManagedObjectPtr> inserted;
    // Inserts of the destination entity are taken in creation order. Relinked objects follow in
    // hash order, and only those whose inverse slot changed. seen stops an object from being added
    // twice.
    for (auto it = m_inserted.constBegin(); it != m_inserted.constEnd(); ++it)
        if (&it.key()->entity() == &destination)
            inserted.insert(it.key(), it.value());
    QList<TDWManagedObjectPtr> pending = sortedByInsertion(inserted);
    for (const TDWManagedObjectPtr &candidate : std::as_const(m_relinked))
        if (candidate->slotChanged(inverseSlot))
            pending.append(candidate);
    for (const TDWManagedObjectPtr &candidate : std::as_const(pending)) {
        if (!seen.contains(candidate.get()) && pointsHere(*candidate)) {
            result.append(candidate);
            seen.insert(candidate.get());
        }
    }
    return result;
}

std::optional<QList<TDWManagedObjectPtr>> TDWManagedObjectContext::executeFetchRequest(const TDWFetchRequest &request, TDWError *error)
{
    // Each request runs on a TDWFetchExecutor made for that one call.
    return TDWFetchExecutor(*this, request).objects(error);
}

std::optional<QList<TDWManagedObjectID>> TDWManagedObjectContext::executeIDFetchRequest(const TDWFetchRequest &request, TDWError *error)
{
    return TDWFetchExecutor(*this, request).objectIDs(error);
}

std::optional<QList<QVariantMap>> TDWManagedObjectContext::executeDictionaryFetchRequest(const TDWFetchRequest &request, TDWError *error)
{
    return TDWFetchExecutor(*this, request).dictionaries(error);
}

qint64 TDWManagedObjectContext::countForFetchRequest(const TDWFetchRequest &request, TDWError *error)
{
    return TDWFetchExecutor(*this, request).count(error);
}

bool TDWManagedObjectContext::executeSql(const TDWPersistentStorePtr &store, const QString &sql, const QVariantList &bindings,
                                         const std::function<bool(const TDWSqliteStatement &)> &onRow, TDWError *error, PageUse pages)
{
    // Without a store there is no connection to run the statement on.
    if (!store) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("No store given")));
        return false;
    }
    TDWPersistentStore::Lease connection = store->acquire(error);
    if (!connection.isValid())
        return false;
    // The connection goes back to the pool with its usual cache size, for whoever takes it next.
    const bool readOnce = pages == PageUse::ReadOnce;
    if (readOnce)
        connection->limitPageCache(ReadOncePages);
    // The guard runs on every return below, including a failed prepare.
    const auto restored = qScopeGuard([&] {
        if (readOnce)
            connection->limitPageCache(0);
    });
    TDWSqliteStatement statement = connection->prepare(sql, error);
    if (!statement.isValid())
        return false;
    // SQLite parameters count from 1, so bindings[0] fills the first "?".
    for (int i = 0; i < bindings.size(); ++i)
        statement.bindValue(i + 1, bindings[i]);
    return statement.forEachRow(onRow, error);
}

std::optional<QList<TDWManagedObjectPtr>> TDWManagedObjectContext::objectsForSql(const QString &entityName, const TDWPersistentStorePtr &store,
                                                                                 const QString &sql, const QVariantList &bindings, TDWError *error)
{
    const TDWEntityDescription *entity = m_model->entity(entityName);
    // The entity must be known and held by the given store, or no identifiers could name it.
    if (!entity || !store || !store->holdsEntity(*entity)) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidArgument, QStringLiteral("The store does not hold \"%1\"").arg(entityName)));
        return std::nullopt;
    }
    QList<TDWManagedObjectID> ids;
    const bool ok = executeSql(store, sql, bindings,
                               [&](const TDWSqliteStatement &row) {
                                   // The statement must give the primary key of the entity's table
                                   // in column 0; each becomes a permanent identifier in this
                                   // store.
                                   ids.append(TDWManagedObjectID::permanent(store->identifier(), entity->name(), row.int64At(0)));
                                   return true;
                               },
                               error);
    if (!ok)
        return std::nullopt;
    // Rows are then loaded in batches, and identifiers with no row are left out.
    return existingObjectsWithIDs(ids, error);
}

void TDWManagedObjectContext::deleteObject(const TDWManagedObjectPtr &object)
{
    // The m_deleted check also ends cascades that come back around a cycle: A cascading to B,
    // which cascades back to A, finds A already deleted.
    if (!object || object->m_context != this || object->m_deleted)
        return;
    // The savepoint image is taken before any flag changes.
    objectWillChange(object.get());
    // An insert that was never written leaves m_inserted and is not added to m_deleted, so nothing
    // is written for it.
    if (object->m_inserted) {
        // Never written: it simply leaves the context.
        m_inserted.remove(object.get());
        object->m_inserted = false;
    } else {
        // The row is loaded first, so the object keeps values for its own to-one cascades and for
        // a rollback to restore.
        object->fireFault();
        m_updated.remove(object.get());
        m_deleted.insert(object.get(), object);
    }
    object->m_deleted = true;
    const TDWEntityDescription &entity = object->entity();
    for (const TDWRelationshipDescription &relationship : entity.relationships()) {
        // NoAction and Deny act on nothing here. Any other rule on a to-one acts only if it is
        // Cascade; on a to-many, Cascade deletes and every other rule clears the inverse.
        if (relationship.deleteRule == TDWDeleteRule::NoAction || relationship.deleteRule == TDWDeleteRule::Deny)
            continue;
        if (!relationship.toMany) {
            if (relationship.deleteRule == TDWDeleteRule::Cascade)
                deleteObject(object->objectValue(relationship.name));
            continue;
        }
        // Destinations are found through their inverse. Clearing each live destination's link
        // files it as updated and relinked.
        for (const TDWManagedObjectPtr &destination : toManyObjects(object.get(), relationship)) {
            if (relationship.deleteRule == TDWDeleteRule::Cascade)
                deleteObject(destination);
            else if (!destination->m_deleted)
                destination->setObjectValue(relationship.inverseName, nullptr);
        }
    }
    // A deleted insert leaves the registry and is detached. A stored deletion stays registered and
    // attached until it is saved or rolled back.
    if (!object->m_inserted && !m_deleted.contains(object.get())) {
        m_registered.remove(object->m_id);
        detach(object.get());
    }
}

bool TDWManagedObjectContext::save(TDWError *error)
{
    // The savepoint is released only on success, so after a failed save rollbackToSavepoint can
    // still undo work since the mark.
    if (!hasChanges()) {
        releaseSavepoint();
        return true;
    }
    const bool saved = TDWSaveTransaction(*this).run(error);
    if (saved)
        releaseSavepoint();
    return saved;
}

void TDWManagedObjectContext::setMetadataToSave(const TDWPersistentStorePtr &store, const QVariantMap &values)
{
    // Values merge per store: a later value for the same key replaces the earlier one.
    QVariantMap &pending = m_metadataToSave[store];
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        pending.insert(it.key(), it.value());
}

void TDWManagedObjectContext::addSqlToSave(const TDWPersistentStorePtr &store, const QString &sql, const QVariantList &bindings,
                                           const std::function<bool(const TDWSqliteStatement &row)> &onRow)
{
    // The statement is kept with its bindings and row handler until the next save; rollback and
    // reset discard it.
    m_sqlToSave[store].append({sql, bindings, onRow});
}

void TDWManagedObjectContext::rollback()
{
    // Savepoint images describe state that is about to be discarded, so they go first.
    releaseSavepoint();
    m_metadataToSave.clear();
    m_sqlToSave.clear();
    // Inserts are unregistered, marked deleted and detached, so setters on them no longer reach
    // the context.
    for (const TDWManagedObjectPtr &object : std::as_const(m_inserted)) {
        m_registered.remove(object->m_id);
        object->m_inserted = false;
        object->m_deleted = true;
        detach(object.get());
    }
    // Updated objects take back their committed values; deleted ones also lose their deleted flag.
    // An object with no committed copy keeps its current values, which are the committed ones.
    auto restore = [](TDWManagedObject *object) {
        if (object->m_committed)
            object->m_values = *object->m_committed;
        object->clearChanges();
        object->m_destinations.clear();
        object->m_deleted = false;
    };
    for (const TDWManagedObjectPtr &object : std::as_const(m_updated))
        restore(object.get());
    for (const TDWManagedObjectPtr &object : std::as_const(m_deleted))
        restore(object.get());
    m_inserted.clear();
    m_updated.clear();
    m_relinked.clear();
    m_deleted.clear();
}

void TDWManagedObjectContext::reset()
{
    // Pending metadata and SQL go too; afterwards nothing is registered and every surviving object
    // reports a null context.
    releaseSavepoint();
    m_metadataToSave.clear();
    m_sqlToSave.clear();
    // Detach first: releasing the sets may destroy objects, which must not call back.
    for (auto it = m_registered.constBegin(); it != m_registered.constEnd(); ++it)
        if (TDWManagedObjectPtr object = it->lock())
            detach(object.get());
    m_registered.clear();
    m_inserted.clear();
    m_updated.clear();
    m_relinked.clear();
    m_deleted.clear();
}

void TDWManagedObjectContext::beginSavepoint()
{
    releaseSavepoint();
    // Objects inserted from here on are told apart by insert order. Older objects are imaged
    // lazily on their first change through objectWillChange. A mark of 0 stands for no savepoint.
    m_savepointInsertOrder = m_nextInsertOrder;
}

void TDWManagedObjectContext::releaseSavepoint()
{
    m_savepointInsertOrder = 0;
    m_savepointImages.clear();
}

void TDWManagedObjectContext::objectWillChange(TDWManagedObject *object)
{
    // Each object is imaged once, on its first change after the mark. Objects inserted after the
    // mark are not imaged, because rolling back drops them whole.
    if (m_savepointInsertOrder == 0 || object->m_insertOrder >= m_savepointInsertOrder || m_savepointImages.contains(object))
        return;
    // The row is loaded so the image holds real values, not a fault's empty list.
    object->fireFault();
    SavepointImage image;
    image.object = object->shared_from_this();
    image.id = object->m_id;
    image.store = object->m_store;
    image.values = object->m_values;
    if (object->m_committed)
        image.committed = *object->m_committed;
    image.changed = object->m_changed;
    image.inserted = object->m_inserted;
    image.deleted = object->m_deleted;
    // Only objects attached at the mark are attached again on rollback. This covers one that was
    // later detached, such as a deleted insert or a deletion merged from another context.
    image.attached = object->m_context == this;
    m_savepointImages.insert(object, std::move(image));
}

void TDWManagedObjectContext::rollbackToSavepoint()
{
    if (m_savepointInsertOrder == 0)
        return;
    // Inserted since the mark: dropped as rollback() drops every insert.
    for (auto it = m_inserted.begin(); it != m_inserted.end();) {
        TDWManagedObject *object = it.key();
        // Inserts made before the mark stay; their images, if any, restore them below.
        if (object->m_insertOrder < m_savepointInsertOrder) {
            ++it;
            continue;
        }
        m_registered.remove(object->m_id);
        object->m_inserted = false;
        object->m_deleted = true;
        detach(object);
        it = m_inserted.erase(it);
    }
    // Each imaged object is taken out of every set, given back its whole state and then filed
    // again by its restored flags.
    for (SavepointImage &image : m_savepointImages) {
        TDWManagedObject *object = image.object.get();
        m_inserted.remove(object);
        m_updated.remove(object);
        m_deleted.remove(object);
        object->m_id = image.id;
        object->m_store = image.store;
        object->m_values = std::move(image.values);
        object->m_committed = image.committed ? std::make_unique<QList<QVariant>>(std::move(*image.committed)) : nullptr;
        object->m_changed = image.changed;
        object->m_inserted = image.inserted;
        object->m_deleted = image.deleted;
        object->m_destinations.clear();
        // An object detached at the mark gets its state back but stays detached.
        if (!image.attached)
            continue;
        object->m_context = this;
        registerObject(image.object);
        if (object->m_inserted)
            m_inserted.insert(object, image.object);
        else if (object->m_deleted)
            m_deleted.insert(object, image.object);
        else if (object->m_changed.count(true) > 0)
            m_updated.insert(object, image.object);
    }
    // A savepoint serves one rollback; beginSavepoint sets a new mark.
    releaseSavepoint();
}

bool TDWManagedObjectContext::hasChanges() const
{
    // Pending metadata or SQL counts as a change even with no object changed, so save still runs a
    // transaction for them.
    return !m_inserted.isEmpty() || !m_updated.isEmpty() || !m_deleted.isEmpty() || !m_metadataToSave.empty() || !m_sqlToSave.empty();
}

QList<TDWManagedObjectPtr> TDWManagedObjectContext::insertedObjects() const
{
    return sortedByInsertion(m_inserted);
}

QList<TDWManagedObjectPtr> TDWManagedObjectContext::updatedObjects() const
{
    // Updated and deleted objects come in hash order, unlike inserted ones.
    return m_updated.values();
}

QList<TDWManagedObjectPtr> TDWManagedObjectContext::deletedObjects() const
{
    return m_deleted.values();
}

int TDWManagedObjectContext::registeredObjectCount() const
{
    return int(m_registered.size());
}

bool TDWManagedObjectContext::resolveStores(const QList<TDWManagedObjectPtr> &objects, TDWError *error)
{
    // Links decide first: an unassigned object joins the store of an object it points
    // at or that points at it, repeated until nothing more is learnt.
    QList<TDWManagedObject *> unassigned;
    // For example, a new comment C points at a new doc D, which points at a stored folder F. If C
    // is checked first, D has no store yet and C learns nothing; D then takes F's store. The next
    // pass gives C that store through D.
    for (const TDWManagedObjectPtr &object : objects)
        if (!object->m_store)
            unassigned.append(object.get());
    bool progress = true;
    while (progress && !unassigned.isEmpty()) {
        progress = false;
        for (TDWManagedObject *object : std::as_const(unassigned)) {
            for (int slot = 0; slot < object->m_values.size() && !object->m_store; ++slot) {
                if (object->entity().slot(slot).relationship < 0)
                    continue;
                const TDWManagedObjectID target = object->m_values[slot].value<TDWManagedObjectID>();
                if (target.isNull())
                    continue;
                // A registered destination's store comes first, which covers inserts already
                // assigned. A permanent identifier names its store through storeForID.
                if (TDWManagedObjectPtr destination = registeredObject(target); destination && destination->m_store)
                    object->m_store = destination->m_store;
                else if (!target.isTemporaryID())
                    object->m_store = storeForID(target);
            }
            if (object->m_store)
                continue;
            // The reverse direction: an object with a store whose link points here shares that
            // store; the last match wins.
            for (const TDWManagedObjectPtr &other : objects) {
                if (!other->m_store)
                    continue;
                for (int slot = 0; slot < other->m_values.size(); ++slot)
                    if (other->entity().slot(slot).relationship >= 0 && other->m_values[slot].value<TDWManagedObjectID>() == object->m_id)
                        object->m_store = other->m_store;
            }
        }
        const qsizetype before = unassigned.size();
        unassigned.removeIf([](TDWManagedObject *object) { return object->m_store != nullptr; });
        // The loop stops once a pass assigns no store.
        progress = unassigned.size() != before;
    }
    for (TDWManagedObject *object : std::as_const(unassigned)) {
        const QList<TDWPersistentStorePtr> stores = m_coordinator->persistentStoresForEntity(object->entity());
        if (stores.isEmpty()) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound,
                                                   QStringLiteral("No store holds the entity \"%1\"").arg(object->entity().name())));
            return false;
        }
        // Objects that no link reaches take the first store the coordinator lists for their
        // entity.
        object->m_store = stores.first();
    }
    return true;
}

void TDWManagedObjectContext::remapTemporaryIDs(const QHash<TDWManagedObjectID, TDWManagedObjectID> &permanentIDs)
{
    if (permanentIDs.isEmpty())
        return;
    // The registry is re-keyed under each new identifier; a mapped identifier with no registered
    // object is skipped.
    for (auto it = permanentIDs.constBegin(); it != permanentIDs.constEnd(); ++it) {
        TDWManagedObjectPtr object = registeredObject(it.key());
        if (!object)
            continue;
        m_registered.remove(it.key());
        object->m_id = it.value();
        registerObject(object);
    }
    // Only objects with unsaved changes can point at an unsaved object.
    QList<TDWManagedObjectPtr> changed = m_inserted.values();
    // Link slots are rewritten directly through the map. A temporary identifier missing from the
    // map stays as it is.
    changed.append(m_updated.values());
    for (const TDWManagedObjectPtr &object : std::as_const(changed)) {
        for (int slot = 0; slot < object->m_values.size(); ++slot) {
            if (object->entity().slot(slot).relationship < 0)
                continue;
            const TDWManagedObjectID target = object->m_values[slot].value<TDWManagedObjectID>();
            if (target.isTemporaryID())
                object->m_values[slot] = QVariant::fromValue(permanentIDs.value(target, target));
        }
    }
}

bool TDWManagedObjectContext::obtainPermanentIDsForObjects(const QList<TDWManagedObjectPtr> &objects, TDWError *error)
{
    // Only this context's inserts that still have temporary identifiers need one reserved.
    QList<TDWManagedObjectPtr> pending;
    for (const TDWManagedObjectPtr &object : objects)
        if (object && object->m_context == this && object->m_inserted && object->m_id.isTemporaryID())
            pending.append(object);
    if (pending.isEmpty())
        return true;
    // Stores are resolved first because a permanent identifier names its store.
    if (!resolveStores(pending, error))
        return false;
    QHash<TDWManagedObjectID, TDWManagedObjectID> permanentIDs;
    // The objects stay inserted; only their identifiers and the links to them change.
    if (!TDWSaveTransaction::reserveRowIds(pending, &permanentIDs, error))
        return false;
    remapTemporaryIDs(permanentIDs);
    return true;
}

void TDWManagedObjectContext::mergeChangesFromSaveNotification(const TDWSaveNotification &notification)
{
    // A context's own save needs no merge: it already holds the values it wrote.
    if (notification.sender == this)
        return;
    // An object deleted elsewhere leaves every set and the registry, loses its unsaved changes and
    // is detached. Holders of its pointer then see it as deleted, with no context.
    for (const TDWManagedObjectID &id : notification.deleted) {
        TDWManagedObjectPtr object = registeredObject(id);
        if (!object)
            continue;
        m_updated.remove(object.get());
        m_deleted.remove(object.get());
        m_registered.remove(id);
        object->m_deleted = true;
        object->clearChanges();
        detach(object.get());
    }
    // Reload the changed objects this context holds, one query per store and entity.
    QHash<QPair<QString, QString>, QList<qint64>> toReload;
    for (const TDWManagedObjectID &id : notification.updated) {
        TDWManagedObjectPtr object = registeredObject(id);
        // Faults are skipped because they load fresh rows on first access; deleted objects are
        // skipped too.
        if (object && !object->m_fault && !object->m_deleted)
            toReload[{id.storeIdentifier(), id.entityName()}].append(id.rowId());
    }
    for (auto it = toReload.constBegin(); it != toReload.constEnd(); ++it) {
        // As in existingObjectsWithIDs, the row id only serves the store lookup.
        TDWPersistentStorePtr store = storeForID(TDWManagedObjectID::permanent(it.key().first, it.key().second, 1));
        if (!store)
            continue;
        const TDWEntityDescription &entity = *m_model->entity(it.key().second);
        TDWError error;
        const bool ok = loadRows(entity, store, it.value(),
                                 [&](qint64 rowId, const TDWSqliteStatement &row) {
                                     // The row id from column 0 finds the registered object; its
                                     // local changes survive the merge.
                                     if (TDWManagedObjectPtr object = registeredObject(TDWManagedObjectID::permanent(store->identifier(), entity.name(), rowId)))
                                         mergeCommittedValues(object.get(), valuesForRow(entity, *store, row, 0));
                                 },
                                 &error);
        // A failed reload is logged, and the other groups are still merged.
        if (!ok)
            tdwLog(QStringLiteral("ERROR: Unable to merge saved changes: %1").arg(error.localizedDescription()));
    }
}

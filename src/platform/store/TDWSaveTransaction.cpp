/*
 * Carries out one save of a context across every store its changed objects belong to. run calls
 * willSave in passes, takes snapshots of the inserted, updated and deleted objects, and validates
 * them. It then groups the work per store in store sequence order, and for each store leases a
 * connection, takes its write mutex and begins a transaction. Next it reserves permanent row ids,
 * writes rows, statements and metadata, checks deferred foreign keys in every store, and commits
 * store by store. Any failure before a commit resets every open transaction while the locks are
 * still held. finish then remaps temporary IDs, clears the context's change sets, calls didSave
 * and posts the notification through the coordinator.
 */
#include "platform/store/TDWSaveTransaction.h"

#include "platform/foundation/TDWTestKillPoint.h"
#include "platform/store/TDWEntityDescription.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteConnection.h"
#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreSchema.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

// willSave may change further objects; their willSave runs in later passes, up to this many.
constexpr int MaxWillSavePasses = 8;

TDWError validationError(const QString &text)
{
    return TDWStoreError::make(TDWStoreError::Validation, text);
}

// Used in error text: the entity name followed by the object's URI.
QString describe(const TDWManagedObject &object)
{
    return QStringLiteral("%1 %2").arg(object.entity().name(), object.objectID().uriRepresentation().toString());
}

} // namespace

TDWSaveTransaction::TDWSaveTransaction(TDWManagedObjectContext &context)
    : m_context(context)
{
}

// The notified set makes willSave run once per object; objects that willSave changes are picked up
// by the next pass. For example, if A's willSave changes B, pass 0 notifies A, pass 1 notifies B,
// and pass 2 finds nothing due and returns. Objects still due after the last pass are saved
// without a willSave call.
void TDWSaveTransaction::notifyWillSave()
{
    // Sized once for the first pass; a later pass (objects its willSave()
    // calls changed) reuses the list.
    const qsizetype changed = m_context.m_inserted.size() + m_context.m_updated.size() + m_context.m_deleted.size();
    QSet<TDWManagedObject *> notified;
    notified.reserve(changed);
    QList<TDWManagedObjectPtr> due;
    due.reserve(changed);
    for (int pass = 0; pass < MaxWillSavePasses; ++pass) {
        due.clear();
        for (const auto *set : {&m_context.m_inserted, &m_context.m_updated, &m_context.m_deleted})
            for (const TDWManagedObjectPtr &object : *set)
                if (!notified.contains(object.get()))
                    due.append(object);
        if (due.isEmpty())
            return;
        for (const TDWManagedObjectPtr &object : std::as_const(due)) {
            notified.insert(object.get());
            object->willSave();
        }
    }
}

bool TDWSaveTransaction::run(TDWError *error)
{
    notifyWillSave();
    // The snapshots are taken after willSave, so changes made inside willSave are saved too.
    m_inserted = m_context.insertedObjects();
    m_updated = m_context.updatedObjects();
    m_deleted = m_context.deletedObjects();
    // Stores are resolved first because validation reads each object's persistentStore.
    if (!m_context.resolveStores(m_inserted, error) || !validate(error))
        return false;

    // One unit of work per store, in the global store order so that two saves never
    // wait for each other's locks in opposite orders.
    auto workFor = [this](const TDWPersistentStorePtr &store) -> StoreWork & {
        // Each reference returned is used at once, before the next call can grow m_work and move
        // its entries.
        for (StoreWork &work : m_work)
            if (work.store == store)
                return work;
        m_work.push_back(StoreWork{store, {}, {}, {}, {}, {}, {}, {}});
        return m_work.back();
    };
    for (const TDWManagedObjectPtr &object : std::as_const(m_inserted))
        workFor(object->persistentStore()).inserted.append(object);
    for (const TDWManagedObjectPtr &object : std::as_const(m_updated))
        workFor(object->persistentStore()).updated.append(object);
    for (const TDWManagedObjectPtr &object : std::as_const(m_deleted))
        workFor(object->persistentStore()).deleted.append(object);
    for (const auto &[store, metadata] : m_context.m_metadataToSave) {
        // Metadata is checked before any connection or lock is taken, so a refusal costs nothing.
        if (!store->canWriteMetadata(metadata, error))
            return false;
        workFor(store).metadata = metadata;
    }
    for (const auto &[store, statements] : m_context.m_sqlToSave) {
        workFor(store).statements = statements;
        // Passed on to the notification in finish, because these statements' rows are in none of
        // the object lists.
        m_statementStores.append(store->identifier());
    }
    std::sort(m_work.begin(), m_work.end(), [](const StoreWork &a, const StoreWork &b) { return a.store->sequenceNumber() < b.store->sequenceNumber(); });

    // Declared before the loops so that, on every early return, abort's rollbacks run before this
    // vector's destructor releases the mutexes.
    std::vector<std::unique_lock<std::mutex>> locks;
    // Rolled back while the write locks are still held.
    auto abort = [this]() {
        for (StoreWork &work : m_work)
            work.transaction.reset();
        return false;
    };
    for (StoreWork &work : m_work) {
        // A failure part way through this loop rolls back the stores already begun; the lease is
        // taken before the store's write mutex.
        work.connection = work.store->acquire(error);
        if (!work.connection.isValid())
            return abort();
        locks.emplace_back(work.store->writeMutex());
        work.transaction.emplace(*work.connection);
        if (!work.transaction->begin(error))
            return abort();
    }
    // Every reservation comes before any row is written, so bindSlots can resolve a temporary link
    // target through m_permanentIDs.
    for (StoreWork &work : m_work) {
        if (!reserveInTransaction(*work.connection, work.inserted, work.store->identifier(), &m_permanentIDs, error))
            return abort();
    }
    // Within each store, rows are written first, then the added statements, then metadata, so the
    // statements see this save's rows.
    for (StoreWork &work : m_work)
        if (!writeStore(work, error) || !runStatements(work, error) || (!work.metadata.isEmpty() && !TDWStoreSchema::writeMetadata(*work.connection, work.metadata, error)))
            return abort();
    // Every store is checked before any commits, so a dangling link fails the whole save.
    for (StoreWork &work : m_work) {
        // SQLITE_DBSTATUS_DEFERRED_FKS reports the deferred foreign-key violations still
        // unresolved in the open transaction; any nonzero count fails the save.
        int pending = 0;
        int highWater = 0;
        sqlite3_db_status(work.connection->handle(), SQLITE_DBSTATUS_DEFERRED_FKS, &pending, &highWater, 0);
        if (pending != 0) {
            tdwSetError(error, validationError(QStringLiteral("The save would leave a row of %1 pointing at a deleted object").arg(work.store->path())));
            return abort();
        }
    }
    TDWTestKillPoint::beforeDurableWrite();
    // Stores commit one at a time, so a failure at a later store returns after the earlier stores
    // have already committed.
    for (StoreWork &work : m_work)
        if (!work.transaction->commit(error))
            return abort();
    // The store's cached metadata is updated only after every commit has succeeded.
    for (StoreWork &work : m_work)
        work.store->rememberMetadata(work.metadata);
    m_context.m_metadataToSave.clear();
    m_context.m_sqlToSave.clear();
    // Clearing m_work destroys the transactions and leases before the mutexes are released, and
    // finish runs with no store lock held.
    m_work.clear();
    locks.clear();
    finish();
    return true;
}

bool TDWSaveTransaction::runStatements(StoreWork &work, TDWError *error)
{
    // Statements run in the order they were added; bindings are numbered from 1, and onRow sees
    // each result row.
    for (const auto &[sql, bindings, onRow] : std::as_const(work.statements)) {
        TDWSqliteStatement statement = work.connection->prepare(sql, error);
        if (!statement.isValid())
            return false;
        for (int i = 0; i < bindings.size(); ++i)
            statement.bindValue(i + 1, bindings[i]);
        if (!statement.forEachRow(onRow, error))
            return false;
    }
    return true;
}

bool TDWSaveTransaction::validate(TDWError *error)
{
    // Read-only and removed stores are checked for every object before any link, so those errors
    // come first.
    QList<TDWManagedObjectPtr> writing = m_inserted + m_updated + m_deleted;
    for (const TDWManagedObjectPtr &object : std::as_const(writing)) {
        const TDWPersistentStorePtr &store = object->persistentStore();
        if (store->isReadOnly()) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::ReadOnly, QStringLiteral("%1 is read-only").arg(store->path())));
            return false;
        }
        if (store->isRemoved()) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreRemoved, QStringLiteral("%1 has been removed").arg(store->path())));
            return false;
        }
    }
    for (const TDWManagedObjectPtr &object : std::as_const(m_inserted))
        if (!validateLinks(object, error))
            return false;
    for (const TDWManagedObjectPtr &object : std::as_const(m_updated))
        if (!validateLinks(object, error))
            return false;
    for (const TDWManagedObjectPtr &object : std::as_const(m_deleted))
        if (!validateDeleteRules(object, error))
            return false;
    return true;
}

// Only relationship slots with a target are checked. The target's store comes from its registered
// object, or else from a permanent ID; a temporary ID with no registered object has no store and
// fails.
bool TDWSaveTransaction::validateLinks(const TDWManagedObjectPtr &object, TDWError *error)
{
    const TDWEntityDescription &entity = object->entity();
    for (int slot = 0; slot < entity.slotCount(); ++slot) {
        if (entity.slot(slot).relationship < 0)
            continue;
        const TDWManagedObjectID target = object->m_values[slot].value<TDWManagedObjectID>();
        if (target.isNull())
            continue;
        const TDWManagedObjectPtr destination = m_context.registeredObject(target);
        TDWPersistentStorePtr store = destination ? destination->persistentStore() : nullptr;
        if (!store && !target.isTemporaryID())
            store = m_context.storeForID(target);
        // An insert that was deleted again is no longer registered and has no store.
        if (!store) {
            tdwSetError(error, validationError(QStringLiteral("%1.%2 points at an object that will not be saved")
                                                   .arg(describe(*object), entity.keyForSlot(slot))));
            return false;
        }
        if (store != object->persistentStore()) {
            // Each store must stand on its own: a row never names a row of another file.
            tdwSetError(error, validationError(QStringLiteral("%1.%2 points at an object of another store")
                                                   .arg(describe(*object), entity.keyForSlot(slot))));
            return false;
        }
    }
    return true;
}

// Only Deny rules can refuse. A to-many relationship is in use if any destination is not deleted,
// so a folder whose two messages include one that is not being deleted cannot be deleted.
bool TDWSaveTransaction::validateDeleteRules(const TDWManagedObjectPtr &object, TDWError *error)
{
    for (const TDWRelationshipDescription &relationship : object->entity().relationships()) {
        if (relationship.deleteRule != TDWDeleteRule::Deny)
            continue;
        bool inUse = false;
        if (relationship.toMany) {
            for (const TDWManagedObjectPtr &destination : m_context.toManyObjects(object.get(), relationship))
                inUse = inUse || !destination->isDeleted();
        } else {
            const TDWManagedObjectPtr destination = object->objectValue(relationship.name);
            inUse = destination && !destination->isDeleted();
        }
        if (inUse) {
            tdwSetError(error, validationError(QStringLiteral("%1 cannot be deleted while \"%2\" is not empty").arg(describe(*object), relationship.name)));
            return false;
        }
    }
    return true;
}

// Each entity's range comes from its sqlite_sequence row: seq is raised by the count and the new
// value is the last id of the range. For example, with seq 100 and 3 pending objects, 103 is
// returned and the objects get 101, 102 and 103 in insertion order. Objects that already have
// permanent IDs are skipped.
bool TDWSaveTransaction::reserveInTransaction(TDWSqliteConnection &connection, const QList<TDWManagedObjectPtr> &objects,
                                              const QString &storeIdentifier, QHash<TDWManagedObjectID, TDWManagedObjectID> *permanentIDs,
                                              TDWError *error)
{
    // Count per entity, in insertion order, then take one range of ids per entity.
    QList<const TDWEntityDescription *> entities;
    QHash<const TDWEntityDescription *, QList<TDWManagedObjectPtr>> byEntity;
    for (const TDWManagedObjectPtr &object : objects) {
        if (!object->objectID().isTemporaryID())
            continue;
        if (!byEntity.contains(&object->entity()))
            entities.append(&object->entity());
        byEntity[&object->entity()].append(object);
    }
    for (const TDWEntityDescription *entity : std::as_const(entities)) {
        const QList<TDWManagedObjectPtr> &pending = byEntity[entity];
        TDWSqliteStatement reserve = connection.prepare(QStringLiteral("UPDATE sqlite_sequence SET seq = seq + ?1 WHERE name = ?2 RETURNING seq"), error);
        if (!reserve.isValid())
            return false;
        reserve.bindInt64(1, pending.size());
        reserve.bindText(2, entity->name());
        const TDWSqliteStatement::StepResult result = reserve.step(error);
        if (result != TDWSqliteStatement::Row) {
            // Done means the entity has no sqlite_sequence row; other failures already set the
            // error in step.
            if (result == TDWSqliteStatement::Done)
                tdwSetError(error, TDWStoreError::make(TDWStoreError::NotAStore, QStringLiteral("No row id sequence for \"%1\"").arg(entity->name())));
            return false;
        }
        const qint64 last = reserve.int64At(0);
        // Steps the statement to completion, so the reservation is finished before the statement
        // is dropped.
        if (!reserve.execute(error)) // finishes the RETURNING statement
            return false;
        qint64 next = last - pending.size() + 1;
        for (const TDWManagedObjectPtr &object : pending)
            permanentIDs->insert(object->objectID(), TDWManagedObjectID::permanent(storeIdentifier, entity->name(), next++));
    }
    return true;
}

// Reserves ids outside a save, with one short transaction per store under that store's write
// mutex, taken after the lease as in run.
bool TDWSaveTransaction::reserveRowIds(const QList<TDWManagedObjectPtr> &objects, QHash<TDWManagedObjectID, TDWManagedObjectID> *permanentIDs,
                                       TDWError *error)
{
    QHash<TDWPersistentStore *, QList<TDWManagedObjectPtr>> byStore;
    for (const TDWManagedObjectPtr &object : objects)
        byStore[object->persistentStore().get()].append(object);
    for (auto it = byStore.constBegin(); it != byStore.constEnd(); ++it) {
        const TDWPersistentStorePtr store = it.value().first()->persistentStore();
        if (store->isReadOnly()) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::ReadOnly, QStringLiteral("%1 is read-only").arg(store->path())));
            return false;
        }
        TDWPersistentStore::Lease connection = store->acquire(error);
        if (!connection.isValid())
            return false;
        std::lock_guard lock(store->writeMutex());
        TDWSqliteTransaction transaction(*connection);
        if (!transaction.begin(error) || !reserveInTransaction(*connection, it.value(), store->identifier(), permanentIDs, error)
            || !transaction.commit(error))
            return false;
    }
    return true;
}

qint64 TDWSaveTransaction::rowIdFor(const TDWManagedObjectID &id) const
{
    // Temporary IDs are looked up in m_permanentIDs, which reserveInTransaction filled; permanent
    // IDs already carry their row id.
    return id.isTemporaryID() ? m_permanentIDs.value(id).rowId() : id.rowId();
}

// Advances index once per bound parameter: a relationship slot binds the target's row id or null,
// and an attribute binds its value plus, for a case-insensitive key, a second case-folded value.
// The statement's placeholders must line up with this sequence.
void TDWSaveTransaction::bindSlots(TDWSqliteStatement &statement, int &index, const TDWManagedObject &object, const QList<int> &slotList)
{
    const TDWEntityDescription &entity = object.entity();
    for (int slot : slotList) {
        const QVariant &value = object.m_values[slot];
        const TDWEntityDescription::Slot &description = entity.slot(slot);
        if (description.relationship >= 0) {
            if (TDWSqlValueCodec::isNull(value))
                statement.bindNull(index++);
            else
                statement.bindInt64(index++, rowIdFor(value.value<TDWManagedObjectID>()));
            continue;
        }
        const TDWAttributeDescription &attribute = entity.attributes()[description.attribute];
        statement.bindAttributeValue(index++, value, attribute.type);
        if (attribute.options.caseInsensitiveKey) {
            if (TDWSqlValueCodec::isNull(value))
                statement.bindNull(index++);
            else
                statement.bindText(index++, TDWSqlValueCodec::caseFolded(value.toString()));
        }
    }
}

bool TDWSaveTransaction::writeStore(StoreWork &work, TDWError *error)
{
    return insertRows(work, error) && updateRows(work, error) && deleteRows(work, error);
}

bool TDWSaveTransaction::insertRows(StoreWork &work, TDWError *error)
{
    // Rows of one entity are written together, InsertBatchRows to a statement while
    // that many are left: each statement run pays for opening the table's and its
    // indexes' cursors, the row id sequence and its own journal, once for the batch.
    QList<TDWManagedObjectPtr> inserted = work.inserted;
    // stable_sort groups the rows by entity while keeping insertion order within each entity.
    std::stable_sort(inserted.begin(), inserted.end(),
                     [](const TDWManagedObjectPtr &a, const TDWManagedObjectPtr &b) { return a->entity().index() < b->entity().index(); });
    for (qsizetype first = 0; first < inserted.size();) {
        const TDWEntityDescription &entity = inserted[first]->entity();
        qsizetype end = first;
        while (end < inserted.size() && &inserted[end]->entity() == &entity)
            ++end;
        QList<int> allSlots;
        for (int slot = 0; slot < entity.slotCount(); ++slot)
            allSlots.append(slot);
        while (first < end) {
            // For example, with a batch size of 4 and 10 rows, the batch statement runs twice for
            // rows 0 to 7, then the single-row statement runs for rows 8 and 9.
            const bool batch = end - first >= TDWEntityDescription::InsertBatchRows;
            TDWSqliteStatement insert = work.connection->prepare(batch ? entity.batchInsertSql() : entity.insertSql(), error);
            if (!insert.isValid())
                return false;
            do {
                const qsizetype rows = batch ? TDWEntityDescription::InsertBatchRows : 1;
                int index = 1;
                for (qsizetype row = first; row < first + rows; ++row) {
                    // Each row's parameters are its row id followed by every slot in order.
                    insert.bindInt64(index++, rowIdFor(inserted[row]->objectID()));
                    bindSlots(insert, index, *inserted[row], allSlots);
                }
                if (!insert.execute(error))
                    return false;
                first += rows;
            } while (batch ? end - first >= TDWEntityDescription::InsertBatchRows : first < end);
        }
    }
    return true;
}

bool TDWSaveTransaction::updateRows(StoreWork &work, TDWError *error)
{
    for (const TDWManagedObjectPtr &object : std::as_const(work.updated)) {
        const TDWEntityDescription &entity = object->entity();
        QList<int> changed;
        // Only changed slots are written; an object with none issues no statement.
        for (int slot = 0; slot < entity.slotCount(); ++slot) {
            if (object->slotChanged(slot))
                changed.append(slot);
        }
        if (changed.isEmpty())
            continue;
        TDWSqliteStatement update = work.connection->prepare(updateSql(entity, changed), error);
        if (!update.isValid())
            return false;
        int index = 1;
        bindSlots(update, index, *object, changed);
        // The pk placeholder comes last, after the SET values; updated objects already have
        // permanent IDs.
        update.bindInt64(index, object->objectID().rowId());
        if (!update.execute(error))
            return false;
        // Any count other than exactly one row changed is treated as the row having been deleted.
        if (sqlite3_changes(work.connection->handle()) != 1) {
            // Another context deleted the row; writing the changes would resurrect nothing.
            tdwSetError(error, TDWStoreError::make(TDWStoreError::ObjectNotFound,
                                                   QStringLiteral("%1 was deleted before the save").arg(describe(*object))));
            return false;
        }
    }
    return true;
}

const QString &TDWSaveTransaction::updateSql(const TDWEntityDescription &entity, const QList<int> &changed)
{
    // Cached per entity and changed-slot list, so repeated updates of the same shape build the SQL
    // once; the reference is used by the caller at once.
    QString &sql = m_updateSql[qMakePair(&entity, changed)];
    if (sql.isEmpty()) {
        QStringList assignments;
        for (int slot : changed) {
            for (const QString &column : TDWStoreSchema::columnsForSlot(entity, slot))
                assignments.append(column + QStringLiteral(" = ?"));
        }
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE pk = ?").arg(TDWStoreSchema::tableName(entity), assignments.join(QStringLiteral(", ")));
    }
    return sql;
}

bool TDWSaveTransaction::deleteRows(StoreWork &work, TDWError *error)
{
    // One DELETE per object; unlike updateRows, a row that is already gone is not an error.
    for (const TDWManagedObjectPtr &object : std::as_const(work.deleted)) {
        TDWSqliteStatement remove =
            work.connection->prepare(QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(TDWStoreSchema::tableName(object->entity())), error);
        if (!remove.isValid())
            return false;
        remove.bindInt64(1, object->objectID().rowId());
        if (!remove.execute(error))
            return false;
    }
    return true;
}

void TDWSaveTransaction::finish()
{
    // IDs are remapped first, so the notification and the registry use permanent IDs.
    m_context.remapTemporaryIDs(m_permanentIDs);
    TDWSaveNotification notification;
    notification.sender = &m_context;
    notification.statementStores = std::move(m_statementStores);
    for (const TDWManagedObjectPtr &object : std::as_const(m_inserted)) {
        object->m_inserted = false;
        object->clearChanges();
        notification.inserted.append(object->objectID());
    }
    for (const TDWManagedObjectPtr &object : std::as_const(m_updated)) {
        object->clearChanges();
        notification.updated.append(object->objectID());
    }
    for (const TDWManagedObjectPtr &object : std::as_const(m_deleted)) {
        object->clearChanges();
        // Deleted objects are dropped from the registry and detached before didSave runs.
        m_context.m_registered.remove(object->objectID());
        m_context.detach(object.get());
        notification.deleted.append(object->objectID());
    }
    m_context.m_inserted.clear();
    m_context.m_updated.clear();
    m_context.m_relinked.clear();
    m_context.m_deleted.clear();
    // didSave runs only after every change set has been cleared, and the notification is posted
    // after all didSave calls.
    for (const QList<TDWManagedObjectPtr> *list : {&m_inserted, &m_updated, &m_deleted})
        for (const TDWManagedObjectPtr &object : *list)
            object->didSave();
    m_context.persistentStoreCoordinator()->postSaveNotification(notification);
}

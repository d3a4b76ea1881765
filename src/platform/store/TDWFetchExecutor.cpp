/*
 * Runs one fetch request against every searched persistent store that holds its entity, and merges
 * the rows with the context's unsaved changes. plan() must run first, and its steps run in order:
 * resolve() picks the entity, the stores and the sort terms; translatePredicate() makes each
 * store's SQL; resolveAfter() turns a keyset cursor into per-store conditions;
 * collectPendingChanges() lists the row ids to exclude and the in-memory objects that match.
 * querySql() and run() then build and step the statement, binding values in the order the
 * placeholders were written. When useSingleQuery() holds, the store windows the result in SQL.
 * Otherwise mergedWindow() gathers rows from every store and the pending objects, sorts them with
 * lessThan() and cuts the window.
 */
#include "platform/store/TDWFetchExecutor.h"

#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "platform/store/TDWManagedObjectModel.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteStatement.h"
#include "platform/store/TDWStorageValueComparator.h"
#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreSchema.h"
#include "platform/store/TDWStoreSqlSchema.h"

#include <algorithm>

namespace {

// Plain Compare adds no clause. The other comparisons append a COLLATE clause with the matching
// collation name, and resolveSortTerm uses it only for string columns.
QString collationFor(TDWSortDescriptor::Comparison comparison)
{
    switch (comparison) {
    case TDWSortDescriptor::CaseInsensitive:
        return QStringLiteral(" COLLATE TDW_NOCASE");
    case TDWSortDescriptor::Localized:
        return QStringLiteral(" COLLATE TDW_LOCALIZED");
    case TDWSortDescriptor::LocalizedCaseInsensitive:
        return QStringLiteral(" COLLATE TDW_LOCALIZED_NOCASE");
    case TDWSortDescriptor::Compare:
        break;
    }
    return {};
}

TDWError invalid(const QString &text)
{
    return TDWStoreError::make(TDWStoreError::InvalidArgument, text);
}

} // namespace

TDWFetchExecutor::TDWFetchExecutor(TDWManagedObjectContext &context, const TDWFetchRequest &request)
    : m_context(context)
    , m_request(request)
{
}

bool TDWFetchExecutor::plan(TDWError *error)
{
    // Stops at the first step that fails. Pending changes are collected only when the request
    // includes them; otherwise m_excluded keeps its empty strings and m_pending stays empty.
    return resolve(error) && translatePredicate(error) && resolveAfter(error)
           && (!m_request.includesPendingChanges() || collectPendingChanges(error));
}

bool TDWFetchExecutor::resolve(TDWError *error)
{
    m_entity = m_context.model().entity(m_request.entityName());
    if (!m_entity) {
        tdwSetError(error, invalid(QStringLiteral("No entity \"%1\" in the model").arg(m_request.entityName())));
        return false;
    }
    // Affected stores given in the request replace the coordinator's list. Either way, null
    // stores, stores that do not hold the entity and duplicates are dropped, so every later source
    // index refers to m_stores.
    const QList<TDWPersistentStorePtr> candidates = m_request.affectedStores().isEmpty()
                                                        ? m_context.persistentStoreCoordinator()->persistentStoresForEntity(*m_entity)
                                                        : m_request.affectedStores();
    for (const TDWPersistentStorePtr &store : candidates)
        if (store && store->holdsEntity(*m_entity) && !m_stores.contains(store))
            m_stores.append(store);
    // Sort terms are resolved here so that their joins are already in m_joins when resolveAfter()
    // builds SQL that reads the sort values.
    for (const TDWSortDescriptor &descriptor : m_request.sortDescriptors()) {
        SortTerm term;
        if (!resolveSortTerm(descriptor, &term, error))
            return false;
        m_terms.append(term);
    }
    // One slot per store, indexed like m_stores; an empty string or fragment means no condition
    // for that store.
    m_excluded = QList<QString>(m_stores.size());
    m_predicateSql = QList<TDWSqlFragment>(m_stores.size());
    return true;
}

bool TDWFetchExecutor::translatePredicate(TDWError *error)
{
    if (!m_request.hasPredicate())
        return true;
    // Translated per store: an object named in the predicate matches rows of its own store only.
    const TDWPredicateShapePtr &shape = m_request.predicateShape();
    for (int source = 0; source < m_stores.size(); ++source) {
        const TDWStoreSqlSchema schema(m_context.model(), m_stores[source]->identifier());
        TDWError translationError;
        // A shape's placeholder values are passed apart from the shape so that they are bound; a
        // plain predicate is translated whole. In both cases the table alias is t, the alias
        // querySql() gives the entity's table.
        const bool translated = shape ? shape->toSql(schema, m_entity->name(), QStringLiteral("t"), m_request.predicateShapeValues(),
                                                     &m_predicateSql[source], &translationError)
                                      : m_request.predicate().toSql(schema, m_entity->name(), QStringLiteral("t"), &m_predicateSql[source],
                                                                    &translationError);
        if (!translated) {
            tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidArgument,
                                                   QStringLiteral("The predicate \"%1\" does not apply to %2: %3")
                                                       .arg(m_request.predicate().predicateFormat(), m_entity->name(),
                                                            translationError.localizedDescription())));
            return false;
        }
    }
    return true;
}

bool TDWFetchExecutor::resolveAfter(TDWError *error)
{
    const TDWManagedObjectID &after = m_request.fetchAfter();
    m_afterSql = QList<TDWSqlFragment>(m_stores.size());
    // Without a cursor, every store keeps an empty after condition.
    if (after.isNull())
        return true;
    // Finds the cursor row's store among the searched stores; source stays -1 if it is not one of
    // them.
    int source = -1;
    for (int i = 0; i < m_stores.size() && source < 0; ++i)
        if (m_stores[i]->identifier() == after.storeIdentifier())
            source = i;
    // A temporary ID has no stored row, and a row of another entity or of an unsearched store has
    // no place in this order.
    if (source < 0 || after.isTemporaryID() || after.entityName() != m_entity->name()) {
        tdwSetError(error, invalid(QStringLiteral("The row to page after is not a saved %1 of the searched stores").arg(m_entity->name())));
        return false;
    }
    Entry entry;
    entry.source = source;
    entry.order = after.rowId();
    bool found = false;
    // Reads the cursor row's current sort values through the same joins the fetch uses, so key i
    // lines up with m_terms[i]. The leading 1 fills column 0, so key i is read from column 1 + i.
    const QString sql = QStringLiteral("SELECT 1%1 FROM %2 AS t%3 WHERE t.pk = ?")
                            .arg(sortValueColumns(), TDWStoreSchema::tableName(*m_entity), m_joins);
    TDWPersistentStore::Lease connection = m_stores[source]->acquire(error);
    if (!connection.isValid())
        return false;
    TDWSqliteStatement statement = connection->prepare(sql, error);
    if (!statement.isValid())
        return false;
    statement.bindInt64(1, after.rowId());
    for (;;) {
        const TDWSqliteStatement::StepResult result = statement.step(error);
        if (result == TDWSqliteStatement::Failed)
            return false;
        if (result == TDWSqliteStatement::Done)
            break;
        found = true;
        for (int i = 0; i < m_terms.size(); ++i)
            entry.keys.append(statement.storageValueAt(1 + i));
    }
    // Done without any row means no row with this id exists in the store.
    if (!found) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::ObjectNotFound, QStringLiteral("The row to page after is gone")));
        return false;
    }
    m_after = std::move(entry);
    // Each store gets its own condition, because the tie-break on stores and row ids depends on
    // where the store stands relative to the cursor's store.
    for (int i = 0; i < m_stores.size(); ++i)
        m_afterSql[i] = afterCondition(i);
    return true;
}

// The rows that sort after m_after, in the order's own terms: for each key, the
// rows equal on the keys before it and after it on this one; then, equal on all
// keys, the later stores and, in the row's own store, the higher row ids. Nulls
// sort first in ascending order, last in descending order, as in SQLite. The
// first key also bounds the range on its own, so an index on the order is read
// from the row on.
TDWSqlFragment TDWFetchExecutor::afterCondition(int source) const
{
    TDWSqlFragment fragment;
    QStringList alternatives;
    QStringList equalSoFar;
    QVariantList equalBindings;
    for (int i = 0; i < m_terms.size(); ++i) {
        const SortTerm &term = m_terms[i];
        const QVariant &value = m_after->keys[i];
        QString later;
        QVariantList laterBindings;
        // With a nil value in ascending order, the later rows on this key are exactly the non-null
        // ones. In descending order nulls sort last, so no row is later on this key alone and only
        // equality carries on to the next key.
        if (value.isNull())
            later = term.ascending ? term.compareSql + QStringLiteral(" IS NOT NULL") : QString();
        else if (term.ascending)
            later = term.compareSql + QStringLiteral(" > ?");
        else
            later = QStringLiteral("(%1 < ? OR %2 IS NULL)").arg(term.compareSql, term.valueSql);
        if (!value.isNull())
            laterBindings.append(value);
        if (!later.isEmpty()) {
            // For keys (a ASC, b DESC) and a cursor of (3, 7), this yields (a > ?) OR (a = ? AND
            // (b < ? OR b IS NULL)), with bindings 3, then 3 and 7.
            alternatives.append(QLatin1Char('(') + (equalSoFar + QStringList{later}).join(QStringLiteral(" AND ")) + QLatin1Char(')'));
            fragment.bindings += equalBindings + laterBindings;
        }
        // A nil key is matched with IS NULL, because = ? never holds for NULL in SQL.
        if (value.isNull()) {
            equalSoFar.append(term.valueSql + QStringLiteral(" IS NULL"));
        } else {
            equalSoFar.append(term.compareSql + QStringLiteral(" = ?"));
            equalBindings.append(value);
        }
    }
    // On a full tie, only higher row ids follow in the cursor's own store, every row of a later
    // store follows, and an earlier store adds no alternative.
    if (source == m_after->source) {
        alternatives.append(QLatin1Char('(') + (equalSoFar + QStringList{QStringLiteral("t.pk > ?")}).join(QStringLiteral(" AND ")) + QLatin1Char(')'));
        fragment.bindings += equalBindings;
        fragment.bindings.append(m_after->order);
    } else if (source > m_after->source) {
        // With no sort terms, equalSoFar is empty and the whole of a later store qualifies.
        alternatives.append(QLatin1Char('(') + (equalSoFar.isEmpty() ? QStringLiteral("1") : equalSoFar.join(QStringLiteral(" AND "))) + QLatin1Char(')'));
        fragment.bindings += equalBindings;
    }
    // This happens only for a store before the cursor's store with no alternative left, for
    // example with one descending term whose cursor value is nil. The condition 0 then matches
    // none of its rows.
    if (alternatives.isEmpty()) {
        fragment.sql = QStringLiteral("0");
        return fragment;
    }
    fragment.sql = alternatives.join(QStringLiteral(" OR "));
    if (!m_terms.isEmpty() && !m_after->keys[0].isNull()) {
        const SortTerm &first = m_terms[0];
        // Redundant with the alternatives, but a plain range the planner can use.
        const QString bound = first.ascending ? first.compareSql + QStringLiteral(" >= ?")
                                              : QStringLiteral("(%1 <= ? OR %2 IS NULL)").arg(first.compareSql, first.valueSql);
        fragment.sql = QStringLiteral("%1 AND (%2)").arg(bound, fragment.sql);
        // Prepended because the bound's placeholder now comes first in the SQL.
        fragment.bindings.prepend(m_after->keys[0]);
    }
    return fragment;
}

// Rows deleted in the context are left out. So are rows of objects changed in
// it, unless the request has hand-written SQL: their current values are tested
// in memory instead, so a fetch sees the context's own changes.
bool TDWFetchExecutor::collectPendingChanges(TDWError *error)
{
    // Without in-memory testing, changed and inserted objects are neither excluded nor tested. The
    // fetch then returns their stored rows and leaves unsaved inserts out.
    const bool testsInMemory = m_request.sqlCondition().isEmpty();
    QHash<int, QList<qint64>> excludedBySource;
    for (const TDWManagedObjectPtr &object : std::as_const(m_context.m_deleted)) {
        // Only objects of exactly this entity that belong to a searched store count, and their
        // index in m_stores is the source.
        const int source = &object->entity() == m_entity ? int(m_stores.indexOf(object->persistentStore())) : -1;
        if (source >= 0)
            excludedBySource[source].append(object->objectID().rowId());
    }
    // A key the predicate requires to hold one value rules most objects out cheaply.
    // Looked for only when there are objects to test: a shape's predicate is made then.
    RequiredValue required;
    QList<TDWManagedObjectPtr> unsavedOrChanged;
    if (testsInMemory && (!m_context.m_updated.isEmpty() || !m_context.m_inserted.isEmpty())) {
        required = requiredValue();
        for (const TDWManagedObjectPtr &object : std::as_const(m_context.m_updated)) {
            const int source = &object->entity() == m_entity ? int(m_stores.indexOf(object->persistentStore())) : -1;
            if (source < 0)
                continue;
            // Ruled out by a key it has not changed: its stored row fails the same test in SQL.
            if (!required.admits(*object) && !object->slotChanged(required.slot))
                continue;
            // The object is excluded from that store's SQL and tested here instead, so its current
            // values decide rather than its saved row.
            excludedBySource[source].append(object->objectID().rowId());
            unsavedOrChanged.append(object);
        }
        // In any order: the merge sorts what matches by insertion order.
        for (const TDWManagedObjectPtr &object : std::as_const(m_context.m_inserted))
            if (&object->entity() == m_entity && required.admits(*object) && sourceFor(object) >= 0)
                unsavedOrChanged.append(object);
    }
    // Each store's row ids become JSON array text, for example [4,9], which is bound to the
    // json_each placeholder written first by querySql().
    for (auto it = excludedBySource.constBegin(); it != excludedBySource.constEnd(); ++it) {
        QStringList ids;
        for (qint64 id : it.value())
            ids.append(QString::number(id));
        m_excluded[it.key()] = QLatin1Char('[') + ids.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return keepMatching(unsavedOrChanged, required, error);
}

// A false evaluation with no error means no match, while an evaluation error aborts the whole
// fetch. A null predicate keeps every candidate that the required value admits.
bool TDWFetchExecutor::keepMatching(const QList<TDWManagedObjectPtr> &candidates, const RequiredValue &required, TDWError *error)
{
    for (const TDWManagedObjectPtr &object : candidates) {
        if (!required.admits(*object))
            continue;
        TDWError evaluationError;
        if (!m_request.predicate().isNull() && !m_request.predicate().evaluate(*object, &evaluationError)) {
            if (evaluationError.isNull())
                continue;
            tdwSetError(error, evaluationError);
            return false;
        }
        m_pending.append(object);
    }
    return true;
}

// A slot below 0 means no required value was found, and every object passes. For a string key, the
// stored value must be a QString that equals text exactly; case matters, since requiredValue
// accepts only comparisons without options. For a to-one key, the stored value must be a permanent
// ID that refers to the same object as reference.
bool TDWFetchExecutor::RequiredValue::admits(const TDWManagedObject &object) const
{
    if (slot < 0)
        return true;
    const QVariant &stored = object.m_values[slot];
    // The meta type is checked before constData() is cast.
    if (!isObject)
        return stored.metaType().id() == QMetaType::QString && *static_cast<const QString *>(stored.constData()) == text;
    if (stored.metaType() != QMetaType::fromType<TDWManagedObjectID>())
        return false;
    // Row ids first: they tell almost every object apart without touching a string.
    const auto *id = static_cast<const TDWManagedObjectID *>(stored.constData());
    return id->rowId() == reference.primaryKey() && !id->isTemporaryID() && id->predicateObjectRef().refersToSameObject(reference);
}

// Looks only at the top level: the predicate itself or, for an AND, each of its terms. It returns
// the first key == value on a string attribute or a to-one link. A term under OR or NOT is never
// taken, because it does not require the value. With no such term, it returns a default
// RequiredValue, which admits everything.
TDWFetchExecutor::RequiredValue TDWFetchExecutor::requiredValue() const
{
    const TDWPredicate &predicate = m_request.predicate();
    const QList<TDWPredicate> terms = predicate.kind() == TDWPredicate::Kind::And ? predicate.subpredicates() : QList<TDWPredicate>{predicate};
    for (const TDWPredicate &term : terms) {
        const std::optional<TDWPredicate::KeyPathComparison> comparison = term.keyPathComparison();
        if (!comparison || comparison->operatorText != QLatin1String("==") || comparison->options != 0)
            continue;
        const int slot = m_entity->slotForKey(comparison->keyPath);
        if (slot < 0)
            continue;
        const TDWEntityDescription::Slot &kind = m_entity->slot(slot);
        if (kind.attribute >= 0 && m_entity->attributes()[kind.attribute].type == TDWAttributeType::String
            && comparison->value.metaType().id() == QMetaType::QString)
            return RequiredValue{slot, false, comparison->value.toString(), {}};
        if (kind.relationship >= 0 && comparison->value.metaType() == QMetaType::fromType<TDWPredicateObjectRef>())
            return RequiredValue{slot, true, {}, comparison->value.value<TDWPredicateObjectRef>()};
    }
    return {};
}

bool TDWFetchExecutor::resolveSortTerm(const TDWSortDescriptor &descriptor, SortTerm *term, TDWError *error)
{
    // A computed descriptor supplies its own SQL, which is bracketed so it compares and orders as
    // one term, with no collation and no joins.
    if (descriptor.isComputed()) {
        term->computed = descriptor;
        term->keyPath = {descriptor.keyPath()};
        term->ascending = descriptor.ascending();
        term->valueSql = QLatin1Char('(') + descriptor.computedSql() + QLatin1Char(')');
        term->compareSql = term->valueSql;
        term->orderSql = term->compareSql + (descriptor.ascending() ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
        return true;
    }
    const QStringList keys = descriptor.keyPath().split(QLatin1Char('.'));
    const TDWEntityDescription *entity = m_entity;
    QString alias = QStringLiteral("t");
    QString prefix;
    // Every key but the last must be a to-one relationship. Each distinct prefix gets one LEFT
    // JOIN, aliased j1, j2 and so on in order of creation and shared with later terms on the same
    // path, so a row whose link is nil is kept with NULL sort values. For example, owner.team.name
    // adds j1 for owner and j2 for team, then reads j2.name.
    for (int i = 0; i + 1 < keys.size(); ++i) {
        const TDWRelationshipDescription *relationship = entity->relationship(keys[i]);
        if (!relationship || relationship->toMany) {
            tdwSetError(error, invalid(QStringLiteral("Cannot sort %1 by \"%2\"").arg(m_entity->name(), descriptor.keyPath())));
            return false;
        }
        prefix += (prefix.isEmpty() ? QString() : QStringLiteral(".")) + keys[i];
        QString joined = m_joinAliases.value(prefix);
        if (joined.isEmpty()) {
            joined = QStringLiteral("j%1").arg(m_joinAliases.size() + 1);
            m_joinAliases.insert(prefix, joined);
            m_joins += QStringLiteral(" LEFT JOIN %1 AS %2 ON %2.pk = %3.%4")
                           .arg(TDWStoreSchema::quoted(relationship->destinationEntity), joined, alias, TDWStoreSchema::quoted(relationship->name));
        }
        alias = joined;
        entity = m_context.model().entity(relationship->destinationEntity);
    }
    const QString &last = keys.last();
    const TDWAttributeDescription *attribute = entity->attribute(last);
    const TDWRelationshipDescription *relationship = entity->relationship(last);
    // The last key must be an attribute or a to-one link; a link orders by the destination row id
    // stored in its column.
    if (!attribute && !(relationship && !relationship->toMany)) {
        tdwSetError(error, invalid(QStringLiteral("Cannot sort %1 by \"%2\"").arg(m_entity->name(), descriptor.keyPath())));
        return false;
    }
    const QString column = alias + QLatin1Char('.') + TDWStoreSchema::quoted(last);
    term->keyPath = keys;
    term->comparison = descriptor.comparison();
    term->ascending = descriptor.ascending();
    term->valueSql = column;
    const bool textual = attribute && attribute->type == TDWAttributeType::String;
    // A case-insensitive sort on an attribute that keeps a case-folded column reads and compares
    // that column directly, without a collation. The cursor's keys then come from that column too.
    if (textual && descriptor.comparison() == TDWSortDescriptor::CaseInsensitive && attribute->options.caseInsensitiveKey) {
        term->valueSql = alias + QLatin1Char('.') + TDWStoreSchema::quoted(attribute->caseInsensitiveColumn());
        term->compareSql = term->valueSql;
    } else {
        // Only strings get a collation; other types order by their plain stored value.
        term->compareSql = column + (textual ? collationFor(descriptor.comparison()) : QString());
    }
    term->orderSql = term->compareSql + (descriptor.ascending() ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    return true;
}

// An object that has no store yet is counted in the first store holding the entity, and the result
// is -1 when that store is not searched.
int TDWFetchExecutor::sourceFor(const TDWManagedObjectPtr &object) const
{
    TDWPersistentStorePtr store = object->persistentStore();
    if (!store) {
        const QList<TDWPersistentStorePtr> holding = m_context.persistentStoreCoordinator()->persistentStoresForEntity(*m_entity);
        store = holding.isEmpty() ? nullptr : holding.first();
    }
    return store ? int(m_stores.indexOf(store)) : -1;
}

// ordered adds ORDER BY with t.pk ASC as the last tie-break, which matches lessThan for stored
// rows of one store. windowed adds LIMIT and OFFSET placeholders, which run() binds last.
QString TDWFetchExecutor::querySql(int source, const QString &columns, bool ordered, bool windowed) const
{
    // Made for every fetch, lookups included: written once into room reserved for it.
    const QString table = TDWStoreSchema::tableName(*m_entity);
    const bool joined = ordered || m_after; // the keyset condition names the sort keys too
    // 64 and 80 leave room for the fixed keywords. The estimate only sizes the reservation, so a
    // short estimate costs a reallocation and nothing more.
    qsizetype length = 64 + columns.size() + table.size() + (joined ? m_joins.size() : 0) + m_request.sqlCondition().size()
                       + m_predicateSql[source].sql.size() + m_afterSql[source].sql.size();
    for (const SortTerm &term : m_terms)
        length += term.orderSql.size() + 2;
    QString sql;
    sql.reserve(length + 80);
    // Appended piece by piece: a sum of strings would copy the long column list twice.
    sql += QLatin1String("SELECT ");
    sql += columns;
    sql += QLatin1String(" FROM ");
    sql += table;
    sql += QLatin1String(" AS t");
    if (joined)
        sql += m_joins;
    bool first = true;
    // Joins the conditions with WHERE, then AND. Hand-written SQL and translated fragments are
    // bracketed so that an OR inside them stays inside.
    const auto condition = [&](const QString &text, bool bracketed) {
        sql += first ? QLatin1String(" WHERE ") : QLatin1String(" AND ");
        first = false;
        if (bracketed)
            sql += QLatin1Char('(');
        sql += text;
        if (bracketed)
            sql += QLatin1Char(')');
    };
    // The exclusion comes first so its placeholder is the first one.
    if (!m_excluded[source].isEmpty())
        condition(QStringLiteral("t.pk NOT IN (SELECT value FROM json_each(?))"), false);
    // This order must match run()'s binding order: exclusion, request bindings, predicate, cursor,
    // then limit and offset.
    if (!m_request.sqlCondition().isEmpty())
        condition(m_request.sqlCondition(), true);
    if (!m_predicateSql[source].sql.isEmpty())
        condition(m_predicateSql[source].sql, true);
    if (!m_afterSql[source].sql.isEmpty())
        condition(m_afterSql[source].sql, true);
    if (ordered) {
        sql += QLatin1String(" ORDER BY ");
        for (const SortTerm &term : m_terms) {
            sql += term.orderSql;
            sql += QLatin1String(", ");
        }
        sql += QLatin1String("t.pk ASC");
    }
    if (windowed)
        sql += QLatin1String(" LIMIT ? OFFSET ?");
    return sql;
}

// Binds from placeholder 1 in the same order querySql() wrote the conditions. A limit of 0 or less
// binds -1, which SQLite reads as no limit. onRow sees each row while the statement is positioned
// on it.
bool TDWFetchExecutor::run(int source, const QString &sql, bool windowed, qint64 limit, qint64 offset,
                           const std::function<void(const TDWSqliteStatement &)> &onRow, TDWError *error)
{
    TDWPersistentStore::Lease connection = m_stores[source]->acquire(error);
    if (!connection.isValid())
        return false;
    TDWSqliteStatement statement = connection->prepare(sql, error);
    if (!statement.isValid())
        return false;
    int index = 1;
    if (!m_excluded[source].isEmpty())
        statement.bindText(index++, m_excluded[source]);
    for (const QVariant &binding : m_request.sqlBindings())
        statement.bindValue(index++, binding);
    for (const QVariant &binding : std::as_const(m_predicateSql[source].bindings))
        statement.bindValue(index++, binding);
    for (const QVariant &binding : std::as_const(m_afterSql[source].bindings))
        statement.bindValue(index++, binding);
    if (windowed) {
        statement.bindInt64(index++, limit > 0 ? limit : -1);
        statement.bindInt64(index++, offset);
    }
    for (;;) {
        const TDWSqliteStatement::StepResult result = statement.step(error);
        if (result == TDWSqliteStatement::Failed)
            return false;
        if (result == TDWSqliteStatement::Done)
            return true;
        onRow(statement);
    }
}

// Each term's value column with a leading comma, so the list appends after t.pk or the constant 1.
QString TDWFetchExecutor::sortValueColumns() const
{
    QString columns;
    for (const SortTerm &term : m_terms)
        columns += QStringLiteral(", ") + term.valueSql;
    return columns;
}

// Computes the same sort keys for an in-memory object, converted to storage values so they compare
// like stored ones. A nil link part way along the path gives a null key, as the LEFT JOIN does in
// SQL.
QList<QVariant> TDWFetchExecutor::keysFor(const TDWManagedObjectPtr &object) const
{
    QList<QVariant> keys;
    for (const SortTerm &term : m_terms) {
        if (term.computed) {
            keys.append(TDWSqlValueCodec::storageValue(term.computed->computedValue(*object)));
            continue;
        }
        TDWManagedObjectPtr current = object;
        for (int i = 0; current && i + 1 < term.keyPath.size(); ++i)
            current = current->objectValue(term.keyPath[i]);
        keys.append(current ? TDWSqlValueCodec::storageValue(current->value(term.keyPath.last())) : QVariant());
    }
    return keys;
}

// Orders entries the way the SQL orders rows: the sort keys through the comparator, with each
// term's comparison and direction, then the store index, then stored rows before unsaved inserts,
// then row id or insertion order.
bool TDWFetchExecutor::lessThan(const Entry &a, const Entry &b) const
{
    for (int i = 0; i < m_terms.size(); ++i) {
        const int result = m_comparator.compare(a.keys[i], b.keys[i], m_terms[i].comparison);
        if (result != 0)
            return m_terms[i].ascending ? result < 0 : result > 0;
    }
    if (a.source != b.source)
        return a.source < b.source;
    // Stored rows (changed ones included) before unsaved inserts: those get the higher row ids when saved.
    const bool aInserted = a.pending && a.pending->isInserted();
    const bool bInserted = b.pending && b.pending->isInserted();
    if (aInserted != bInserted)
        return !aInserted;
    return a.order < b.order;
}

std::optional<QList<TDWFetchExecutor::Entry>> TDWFetchExecutor::mergedWindow(
    const QString &extraColumns, const std::function<void(Entry &, const TDWSqliteStatement &, int)> &fill, TDWError *error)
{
    const qint64 limit = m_request.fetchLimit();
    const qint64 offset = m_request.fetchOffset();
    // Each source can contribute at most offset+limit rows to the window.
    const qint64 perSource = limit > 0 ? offset + limit : 0;
    QList<Entry> entries;
    for (int source = 0; source < m_stores.size(); ++source) {
        // Each store is read from offset 0, so the rows before the window are fetched too; only
        // after merging can the offset be applied. For example, offset 20 and limit 10 over three
        // stores read up to 30 rows from each, sort up to 90 rows plus the pending objects, and
        // return entries 20 to 29.
        const QString sql = querySql(source, QStringLiteral("t.pk") + sortValueColumns() + extraColumns, true, true);
        const bool ok = run(source, sql, true, perSource, 0,
                            [&](const TDWSqliteStatement &row) {
                                Entry entry;
                                entry.source = source;
                                entry.order = row.int64At(0);
                                for (int i = 0; i < m_terms.size(); ++i)
                                    entry.keys.append(row.storageValueAt(1 + i));
                                // fill is handed the first column after the key columns, where
                                // extraColumns begin.
                                if (fill)
                                    fill(entry, row, 1 + int(m_terms.size()));
                                entries.append(std::move(entry));
                            },
                            error);
        if (!ok)
            return std::nullopt;
    }
    for (const TDWManagedObjectPtr &object : std::as_const(m_pending)) {
        Entry entry;
        entry.source = sourceFor(object);
        // Unsaved inserts are ordered by their insertion order, and changed objects by their row
        // id.
        entry.order = object->isInserted() ? object->m_insertOrder : object->objectID().rowId();
        entry.pending = object;
        entry.keys = keysFor(object);
        // The stores applied the keyset condition in SQL; unsaved objects are tested here.
        if (!m_after || lessThan(*m_after, entry))
            entries.append(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [this](const Entry &a, const Entry &b) { return lessThan(a, b); });
    // An offset past all entries gives an empty window; without a limit, everything from the
    // offset on is returned.
    if (offset >= entries.size())
        return QList<Entry>();
    const qint64 count = limit > 0 ? std::min<qint64>(limit, entries.size() - offset) : entries.size() - offset;
    return entries.mid(offset, count);
}

std::optional<QList<TDWManagedObjectPtr>> TDWFetchExecutor::objects(TDWError *error)
{
    if (!plan(error))
        return std::nullopt;
    QList<TDWManagedObjectPtr> result;
    if (useSingleQuery() && m_request.fetchOffset() > 0) {
        // The rows before the window are skipped reading row ids only, which an
        // index holding the order and the tested columns answers without touching
        // the rows; then the window's rows are loaded.
        const TDWPersistentStorePtr &store = m_stores.first();
        QList<qint64> rowIds;
        if (!run(0, querySql(0, QStringLiteral("t.pk"), true, true), true, m_request.fetchLimit(), m_request.fetchOffset(),
                 [&](const TDWSqliteStatement &row) { rowIds.append(row.int64At(0)); }, error))
            return std::nullopt;
        QList<TDWManagedObjectPtr> loaded; // keeps the new objects alive until the result holds them
        // Loads the window's rows into the context. The result is then built from rowIds in query
        // order, with each object looked up in the context, so the order in which rows load does
        // not matter. Ids that are unregistered or still faults are left out.
        if (!m_context.loadRows(*m_entity, store, rowIds,
                                [&](qint64, const TDWSqliteStatement &row) { loaded.append(m_context.objectForRow(*m_entity, store, row, 0)); },
                                error))
            return std::nullopt;
        for (qint64 rowId : std::as_const(rowIds)) {
            const TDWManagedObjectPtr object = m_context.registeredObject(TDWManagedObjectID::permanent(store->identifier(), m_entity->name(), rowId));
            if (object && !object->isFault())
                result.append(object);
        }
        prefetch(result);
        return result;
    }
    // A single query without an offset reads full rows and turns them into objects in one pass.
    if (useSingleQuery()) {
        const TDWPersistentStorePtr &store = m_stores.first();
        const bool ok = run(0, querySql(0, m_entity->selectListSql(), true, true), true, m_request.fetchLimit(),
                            m_request.fetchOffset(),
                            [&](const TDWSqliteStatement &row) { result.append(m_context.objectForRow(*m_entity, store, row, 0)); }, error);
        if (!ok)
            return std::nullopt;
        prefetch(result);
        return result;
    }
    std::optional<QList<Entry>> window = mergedWindow({}, {}, error);
    if (!window)
        return std::nullopt;
    auto idOf = [this](const Entry &entry) {
        return TDWManagedObjectID::permanent(m_stores[entry.source]->identifier(), m_entity->name(), entry.order);
    };
    // Load the window's rows that are not in memory yet: one query per store.
    QHash<int, QList<qint64>> toLoad;
    // Pending entries are already in memory. Stored rows are loaded only when they are not
    // registered or are still faults, grouped by store.
    for (const Entry &entry : std::as_const(*window)) {
        if (entry.pending)
            continue;
        const TDWManagedObjectPtr known = m_context.registeredObject(idOf(entry));
        if (!known || known->isFault())
            toLoad[entry.source].append(entry.order);
    }
    QList<TDWManagedObjectPtr> loaded; // keeps the new objects alive until the result holds them
    for (auto it = toLoad.constBegin(); it != toLoad.constEnd(); ++it) {
        const TDWPersistentStorePtr &store = m_stores[it.key()];
        const bool ok = m_context.loadRows(*m_entity, store, it.value(),
                                           [&](qint64, const TDWSqliteStatement &row) { loaded.append(m_context.objectForRow(*m_entity, store, row, 0)); },
                                           error);
        if (!ok)
            return std::nullopt;
    }
    for (const Entry &entry : std::as_const(*window)) {
        TDWManagedObjectPtr object = entry.pending ? entry.pending : m_context.registeredObject(idOf(entry));
        // A row deleted by another context between the two queries is left out.
        if (object && !object->isFault())
            result.append(object);
    }
    prefetch(result);
    return result;
}

// Reads row ids only. On the merged path, pending objects keep their own IDs, and stored rows get
// permanent IDs in their store.
std::optional<QList<TDWManagedObjectID>> TDWFetchExecutor::objectIDs(TDWError *error)
{
    if (!plan(error))
        return std::nullopt;
    QList<TDWManagedObjectID> result;
    if (useSingleQuery()) {
        const QString identifier = m_stores.first()->identifier();
        const bool ok = run(0, querySql(0, QStringLiteral("t.pk"), true, true), true, m_request.fetchLimit(), m_request.fetchOffset(),
                            [&](const TDWSqliteStatement &row) {
                                result.append(TDWManagedObjectID::permanent(identifier, m_entity->name(), row.int64At(0)));
                            },
                            error);
        if (!ok)
            return std::nullopt;
        return result;
    }
    std::optional<QList<Entry>> window = mergedWindow({}, {}, error);
    if (!window)
        return std::nullopt;
    for (const Entry &entry : std::as_const(*window))
        result.append(entry.pending ? entry.pending->objectID()
                                    : TDWManagedObjectID::permanent(m_stores[entry.source]->identifier(), m_entity->name(), entry.order));
    return result;
}

// Without propertiesToFetch, the keys are every stored slot, attributes first and then to-one
// links, so to-many relationships are never included.
QStringList TDWFetchExecutor::dictionaryKeys() const
{
    if (!m_request.propertiesToFetch().isEmpty())
        return m_request.propertiesToFetch();
    QStringList keys;
    for (int slot = 0; slot < m_entity->slotCount(); ++slot)
        keys.append(m_entity->keyForSlot(slot));
    return keys;
}

// ObjectIDKey gives the object's ID; every other key is read through value().
QVariantMap TDWFetchExecutor::dictionaryForObject(const TDWManagedObjectPtr &object, const QStringList &keys) const
{
    QVariantMap map;
    for (const QString &key : keys)
        map.insert(key, key == TDWFetchRequest::ObjectIDKey ? QVariant::fromValue(object->objectID()) : object->value(key));
    return map;
}

// Columns start at first, one per key in order. A to-one column holds the destination's row id,
// which becomes a permanent ID in the same store, or nil when the column is NULL.
QVariantMap TDWFetchExecutor::dictionaryForRow(const TDWSqliteStatement &row, int first, const QStringList &keys, int source) const
{
    QVariantMap map;
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i] == TDWFetchRequest::ObjectIDKey) {
            map.insert(keys[i], QVariant::fromValue(TDWManagedObjectID::permanent(m_stores[source]->identifier(), m_entity->name(),
                                                                                  row.int64At(first + i))));
            continue;
        }
        // dictionaries() has already rejected unknown keys, so slot is valid here.
        const int slot = m_entity->slotForKey(keys[i]);
        const TDWEntityDescription::Slot &description = m_entity->slot(slot);
        if (description.attribute >= 0) {
            map.insert(keys[i], row.attributeValueAt(first + i, m_entity->attributes()[description.attribute].type));
        } else {
            const QString &destination = m_entity->relationships()[description.relationship].destinationEntity;
            map.insert(keys[i], row.isNull(first + i) ? QVariant()
                                                      : QVariant::fromValue(TDWManagedObjectID::permanent(
                                                            m_stores[source]->identifier(), destination, row.int64At(first + i))));
        }
    }
    return map;
}

std::optional<QList<QVariantMap>> TDWFetchExecutor::dictionaries(TDWError *error)
{
    if (!plan(error))
        return std::nullopt;
    const QStringList keys = dictionaryKeys();
    QString columns;
    // Each key is checked before any query runs. Each column is written with a leading comma so
    // that it follows t.pk.
    for (const QString &key : keys) {
        if (key == TDWFetchRequest::ObjectIDKey) {
            columns += QStringLiteral(", t.pk");
            continue;
        }
        if (m_entity->slotForKey(key) < 0) {
            tdwSetError(error, invalid(QStringLiteral("%1 has no key \"%2\"").arg(m_entity->name(), key)));
            return std::nullopt;
        }
        columns += QStringLiteral(", t.") + TDWStoreSchema::quoted(key);
    }
    QList<QVariantMap> result;
    if (useSingleQuery()) {
        // Column 0 is t.pk, so the dictionary's columns begin at 1.
        const bool ok = run(0, querySql(0, QStringLiteral("t.pk") + columns, true, true), true, m_request.fetchLimit(), m_request.fetchOffset(),
                            [&](const TDWSqliteStatement &row) { result.append(dictionaryForRow(row, 1, keys, 0)); }, error);
        if (!ok)
            return std::nullopt;
        return result;
    }
    std::optional<QList<Entry>> window = mergedWindow(
        columns, [&](Entry &entry, const TDWSqliteStatement &row, int first) { entry.row = dictionaryForRow(row, first, keys, entry.source); },
        error);
    if (!window)
        return std::nullopt;
    // Pending objects are read from memory with the same keys, so they show their current values.
    for (const Entry &entry : std::as_const(*window))
        result.append(entry.pending ? dictionaryForObject(entry.pending, keys) : entry.row);
    return result;
}

// Adds the pending matches to each store's SQL count, taken without ordering or window, then
// applies offset and limit by arithmetic. For example, 25 matches with offset 20 and limit 10 give
// min(5, 10) = 5. Any failure returns NotFound.
qint64 TDWFetchExecutor::count(TDWError *error)
{
    if (!plan(error))
        return TDWManagedObjectContext::NotFound;
    qint64 total = m_pending.size();
    for (int source = 0; source < m_stores.size(); ++source) {
        const QString sql = querySql(source, QStringLiteral("count(*)"), false, false);
        if (!run(source, sql, false, 0, 0, [&](const TDWSqliteStatement &row) { total += row.int64At(0); }, error))
            return TDWManagedObjectContext::NotFound;
    }
    total = std::max<qint64>(0, total - m_request.fetchOffset());
    return m_request.fetchLimit() > 0 ? std::min(total, m_request.fetchLimit()) : total;
}

// For each key path, walks its to-one steps level by level. At each step it collects the link
// targets that are not loaded, loads them with one batch per store (sorted and without
// duplicates), then moves on to the loaded targets. A failed batch is logged and the walk
// continues, so prefetching never fails the fetch.
void TDWFetchExecutor::prefetch(const QList<TDWManagedObjectPtr> &objects)
{
    for (const QString &keyPath : m_request.relationshipKeyPathsForPrefetching()) {
        QList<TDWManagedObjectPtr> sources = objects;
        const TDWEntityDescription *entity = m_entity;
        for (const QString &key : keyPath.split(QLatin1Char('.'))) {
            const TDWRelationshipDescription *relationship = entity->relationship(key);
            // To-many sets are read afresh on every access, so there is nothing to keep
            // for them; only to-one steps are loaded ahead.
            if (!relationship || relationship->toMany || sources.isEmpty())
                break;
            const TDWEntityDescription &destination = *m_context.model().entity(relationship->destinationEntity);
            const int slot = relationship->slot;
            QHash<TDWPersistentStore *, QPair<TDWPersistentStorePtr, QList<qint64>>> toLoad;
            for (const TDWManagedObjectPtr &source : std::as_const(sources)) {
                // A fault has no values to read, and an object without a store has no stored links
                // to load.
                if (source->isFault() || !source->persistentStore())
                    continue;
                const TDWManagedObjectID id = source->m_values[slot].value<TDWManagedObjectID>();
                // Nil links and temporary IDs have no stored row to load.
                if (id.isNull() || id.isTemporaryID())
                    continue;
                const TDWManagedObjectPtr known = m_context.registeredObject(id);
                if (!known || known->isFault()) {
                    auto &group = toLoad[source->persistentStore().get()];
                    group.first = source->persistentStore();
                    group.second.append(id.rowId());
                }
            }
            QList<TDWManagedObjectPtr> loaded; // alive until the sources hold them
            for (auto it = toLoad.constBegin(); it != toLoad.constEnd(); ++it) {
                const TDWPersistentStorePtr store = it->first;
                QList<qint64> ids = it->second;
                std::sort(ids.begin(), ids.end());
                ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
                TDWError error;
                if (!m_context.loadRows(destination, store, ids,
                                        [&](qint64, const TDWSqliteStatement &row) { loaded.append(m_context.objectForRow(destination, store, row, 0)); },
                                        &error))
                    tdwLog(QStringLiteral("ERROR: Unable to prefetch %1: %2").arg(keyPath, error.localizedDescription()));
            }
            QList<TDWManagedObjectPtr> next;
            // Only targets that are now in memory go on to the next step; a target left as a fault
            // ends its branch of the path.
            for (const TDWManagedObjectPtr &source : std::as_const(sources)) {
                if (source->isFault())
                    continue;
                if (TDWManagedObjectPtr target = source->objectValue(key); target && !target->isFault())
                    next.append(target);
            }
            sources = next;
            entity = &destination;
        }
    }
}

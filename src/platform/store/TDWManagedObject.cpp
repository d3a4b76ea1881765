/*
 * Implements a stored object's value access and change tracking. Reads go through fireFault, so a
 * fault loads its row from the context before any slot is read. Writes go through assignSlot,
 * which checks the slot's kind, skips values already held and converts them to the attribute's
 * type; storeSlot then records the change. On a stored object's first change, storeSlot copies the
 * whole row as committed values and keeps one bit per slot that differs from that copy, telling
 * the context before and after each change. Resolved to-one destinations are cached per slot and
 * dropped whenever that slot's value moves; to-many relationships have no slot and are changed
 * through the destination's inverse to-one.
 */
#include "platform/store/TDWManagedObject.h"

#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWEntityDescription.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "platform/store/TDWSqlValueCodec.h"

TDWManagedObject::TDWManagedObject() = default;

// The context drops its registry entry only if the weak pointer under this ID has expired; a
// detached object has no context and skips the call.
TDWManagedObject::~TDWManagedObject()
{
    if (m_context)
        m_context->objectDestroyed(this);
}

// Inserts and deletions count as their own kinds of change, so only a live stored object with at
// least one changed bit reads as updated.
bool TDWManagedObject::isUpdated() const
{
    return !m_inserted && !m_deleted && m_changed.count(true) > 0;
}

void TDWManagedObject::loadFault() const
{
    // Loading a fault is a cache fill reached from const readers through fireFault, hence the
    // const_cast.
    auto *self = const_cast<TDWManagedObject *>(this);
    TDWError error;
    if (!m_context || !m_context->fulfillFault(self, &error)) {
        // The row is gone (or the context with it): the object reads as empty rather
        // than as stale or half-loaded values.
        tdwLog(QStringLiteral("ERROR: Unable to load %1: %2")
                   .arg(m_id.uriRepresentation().toString(), error.isNull() ? QStringLiteral("no context") : error.localizedDescription()));
        // One null per slot, so later slot reads index a list of the entity's size. Clearing
        // m_fault stops every later read from retrying the load.
        self->m_values = QList<QVariant>(m_entity->slotCount());
        self->m_fault = false;
    }
}

quint64 TDWManagedObject::layoutSerial() const
{
    return m_entity->layoutSerial();
}

// The kind must match: toOne true asks for a relationship slot, false for an attribute slot. For
// example, setValue on a to-one key logs and gets -1, and so does objectValue on an attribute key.
int TDWManagedObject::requireSlot(const QString &key, bool toOne) const
{
    const int slot = m_entity->slotForKey(key);
    const bool isToOne = slot >= 0 && m_entity->slot(slot).relationship >= 0;
    if (slot < 0 || isToOne != toOne) {
        tdwLog(QStringLiteral("ERROR: %1 has no %2 \"%3\"")
                   .arg(m_entity->name(), toOne ? QStringLiteral("to-one relationship") : QStringLiteral("attribute"), key));
        return -1;
    }
    return slot;
}

QVariant TDWManagedObject::valueAtSlot(int slot) const
{
    fireFault();
    // QList::value gives a null QVariant for a slot outside the list instead of reading past it.
    return m_values.value(slot);
}

QVariant TDWManagedObject::value(const QString &key) const
{
    // Unlike setValue, this takes both attribute and to-one keys, since it only reads.
    const int slot = m_entity->slotForKey(key);
    if (slot < 0) {
        tdwLog(QStringLiteral("ERROR: %1 has no key \"%2\"").arg(m_entity->name(), key));
        return {};
    }
    return valueAtSlot(slot);
}

void TDWManagedObject::setValue(const QString &key, const QVariant &value)
{
    const int slot = requireSlot(key, false);
    if (slot >= 0)
        setValueAtSlot(slot, value);
}

template<typename Value>
void TDWManagedObject::assignSlot(int slot, Value &&value)
{
    // An attribute is first compared raw with holdsAlready, and only then converted. A
    // relationship slot accepts only a null value or a TDWManagedObjectID.
    const TDWEntityDescription::Slot &description = m_entity->slot(slot);
    if (description.attribute >= 0) {
        if (holdsAlready(slot, value))
            return;
        const TDWAttributeDescription &attribute = m_entity->attributes()[description.attribute];
        // A value of the attribute's own type is what the conversion would
        // give, so it is stored as it is (most setters pass one).
        if (value.metaType() != tdwMetaTypeForAttributeType(attribute.type) || TDWSqlValueCodec::isNoValue(value)) {
            // A value of another type, or a no-value (null string, invalid date, null data), goes
            // through coerce. An input that cannot be converted is logged and leaves the slot as
            // it was.
            bool ok = true;
            QVariant converted = TDWSqlValueCodec::coerce(value, attribute.type, &ok);
            if (!ok) {
                tdwLog(QStringLiteral("ERROR: %1.%2 cannot hold a value of type %3")
                           .arg(m_entity->name(), attribute.name, QLatin1String(value.typeName())));
                return;
            }
            // A fault has an empty m_values, so the row must be loaded before storeSlot indexes it
            // and copies it as the committed values.
            fireFault();
            storeSlot(slot, std::move(converted));
            return;
        }
    } else if (!value.isNull() && value.metaType() != QMetaType::fromType<TDWManagedObjectID>()) {
        tdwLog(QStringLiteral("ERROR: %1.%2 holds object identifiers only").arg(m_entity->name(), m_entity->keyForSlot(slot)));
        return;
    }
    fireFault();
    storeSlot(slot, std::forward<Value>(value));
}

// The template is defined in this file, so the two forms the header's setValueAtSlot overloads
// call are instantiated here.
template void TDWManagedObject::assignSlot<const QVariant &>(int slot, const QVariant &value);
template void TDWManagedObject::assignSlot<QVariant>(int slot, QVariant &&value);

bool TDWManagedObject::holdsAlready(int slot, const QVariant &value) const
{
    // An insert never matches, so each set on it is stored; its row is written whole anyway.
    if (m_inserted)
        return false;
    fireFault();
    if (slot >= m_values.size())
        return false;
    const QVariant &current = m_values[slot];
    // Slots hold no null string, invalid date or null data: those are stored as null.
    if (TDWSqlValueCodec::isNull(current) || TDWSqlValueCodec::isNoValue(value))
        return TDWSqlValueCodec::isNull(current) && TDWSqlValueCodec::isNoValue(value);
    // QVariant's == compares numbers of different types by value (qlonglong 1 equals double 1.0).
    // A value of another type still needs coercion, so it never counts as already held.
    if (current.metaType() != value.metaType())
        return false;
    return current == value;
}

template<typename Value>
void TDWManagedObject::storeSlot(int slot, Value &&value)
{
    // The context is told before anything changes, so a savepoint image it takes still holds the
    // old values.
    if (m_context)
        m_context->objectWillChange(this);
    if (m_inserted) {
        // Every column of an insert is written anyway: no change to track.
        m_values[slot] = std::forward<Value>(value);
        // Only links keep destinations: an attribute's set, most of them, has none to forget.
        if (!m_destinations.isEmpty())
            forgetDestination(slot);
        return;
    }
    // == alone can treat a null value as equal to an empty one of the same type (a null and an
    // empty QString), so nullness is compared too. A true no-op returns without touching the
    // change state.
    if (m_values[slot] == value && m_values[slot].isNull() == value.isNull())
        return;
    // The first change since load or save copies the whole row. Later sets compare against this
    // copy, so setting a value back to its committed one clears its bit.
    if (!m_committed)
        m_committed = std::make_unique<QList<QVariant>>(m_values);
    // The bits grow on demand; slotChanged reads a missing bit as unchanged.
    if (m_changed.size() < m_values.size())
        m_changed.resize(m_values.size());
    const QVariant &committed = (*m_committed)[slot];
    // Told before the value is stored: a value taken over is left empty.
    m_changed.setBit(slot, !(committed == value && committed.isNull() == value.isNull()));
    m_values[slot] = std::forward<Value>(value);
    // A cached destination no longer matches the new identifier. setObjectValue remembers the new
    // one after this call.
    forgetDestination(slot);
    if (!m_context)
        return;
    // Link changes are reported so the context can find stored objects whose to-one moved when it
    // answers to-many reads.
    if (m_entity->slot(slot).relationship >= 0)
        m_context->linkDidChange(this);
    m_context->objectDidChange(this);
}

QString TDWManagedObject::stringValue(const QString &key) const
{
    return value(key).toString();
}

qint64 TDWManagedObject::integerValue(const QString &key, qint64 absent) const
{
    const QVariant v = value(key);
    // A missing key also gives a null value here, so it too yields `absent`.
    return v.isNull() ? absent : v.toLongLong();
}

double TDWManagedObject::doubleValue(const QString &key, double absent) const
{
    const QVariant v = value(key);
    return v.isNull() ? absent : v.toDouble();
}

bool TDWManagedObject::boolValue(const QString &key, bool absent) const
{
    const QVariant v = value(key);
    return v.isNull() ? absent : v.toBool();
}

QDateTime TDWManagedObject::dateValue(const QString &key) const
{
    return value(key).toDateTime();
}

QByteArray TDWManagedObject::dataValue(const QString &key) const
{
    return value(key).toByteArray();
}

TDWManagedObjectID TDWManagedObject::objectIDValue(const QString &key) const
{
    const int slot = requireSlot(key, true);
    return slot < 0 ? TDWManagedObjectID() : valueAtSlot(slot).value<TDWManagedObjectID>();
}

TDWManagedObjectPtr TDWManagedObject::objectValue(const QString &key) const
{
    const int slot = requireSlot(key, true);
    if (slot < 0)
        return nullptr;
    // A forgotten entry holds a null pointer, so the lookup falls through and resolves again.
    if (TDWManagedObjectPtr known = knownDestination(slot))
        return known;
    const TDWManagedObjectID id = valueAtSlot(slot).value<TDWManagedObjectID>();
    if (id.isNull() || !m_context)
        return nullptr;
    // objectWithID gives the registered object or a new fault, so resolving a link does not load
    // the destination's row.
    TDWManagedObjectPtr destination = m_context->objectWithID(id);
    rememberDestination(slot, destination);
    return destination;
}

TDWManagedObjectPtr TDWManagedObject::knownDestination(int slot) const
{
    // A linear scan: an entity has few to-one links.
    for (const auto &[known, destination] : m_destinations)
        if (known == slot)
            return destination;
    return nullptr;
}

void TDWManagedObject::rememberDestination(int slot, const TDWManagedObjectPtr &destination) const
{
    for (auto &[known, kept] : m_destinations) {
        if (known == slot) {
            kept = destination;
            return;
        }
    }
    m_destinations.append({slot, destination});
}

void TDWManagedObject::forgetDestination(int slot) const
{
    // The entry is emptied but kept, so rememberDestination can reuse it without growing the
    // array.
    for (auto &[known, kept] : m_destinations)
        if (known == slot)
            kept.reset();
}

void TDWManagedObject::setObjectValue(const QString &key, const TDWManagedObjectPtr &object)
{
    const int slot = requireSlot(key, true);
    if (slot < 0)
        return;
    const TDWRelationshipDescription &relationship = m_entity->relationships()[m_entity->slot(slot).relationship];
    // Only objects of the same context and of the relationship's destination entity are accepted;
    // a null object clears the link.
    if (object && (object->m_context != m_context || object->entity().name() != relationship.destinationEntity)) {
        tdwLog(QStringLiteral("ERROR: %1.%2 cannot point at %3 of another context or entity")
                   .arg(m_entity->name(), relationship.name, object->entity().name()));
        return;
    }
    fireFault();
    // The slot holds the destination's identifier. The pointer is cached after storeSlot, which
    // has just forgotten the old one.
    storeSlot(slot, object ? QVariant::fromValue(object->objectID()) : QVariant());
    if (object)
        rememberDestination(slot, object);
}

QList<TDWManagedObjectPtr> TDWManagedObject::objectsValue(const QString &key) const
{
    const TDWRelationshipDescription *relationship = m_entity->relationship(key);
    if (!relationship || !relationship->toMany) {
        tdwLog(QStringLiteral("ERROR: %1 has no to-many relationship \"%2\"").arg(m_entity->name(), key));
        return {};
    }
    if (!m_context)
        return {};
    return m_context->toManyObjects(this, *relationship);
}

void TDWManagedObject::addObject(const QString &key, const TDWManagedObjectPtr &object)
{
    const TDWRelationshipDescription *relationship = m_entity->relationship(key);
    if (!relationship || !relationship->toMany || !object) {
        tdwLog(QStringLiteral("ERROR: %1 has no to-many relationship \"%2\"").arg(m_entity->name(), key));
        return;
    }
    // The to-many side is read through the inverse, so setting the inverse is the change.
    object->setObjectValue(relationship->inverseName, const_cast<TDWManagedObject *>(this)->shared_from_this());
}

void TDWManagedObject::removeObject(const QString &key, const TDWManagedObjectPtr &object)
{
    const TDWRelationshipDescription *relationship = m_entity->relationship(key);
    if (!relationship || !relationship->toMany || !object) {
        tdwLog(QStringLiteral("ERROR: %1 has no to-many relationship \"%2\"").arg(m_entity->name(), key));
        return;
    }
    // The link is cleared only if it points at this object, so removing an object that belongs
    // elsewhere leaves it untouched.
    if (object->objectIDValue(relationship->inverseName) == m_id)
        object->setObjectValue(relationship->inverseName, nullptr);
}

QVariantMap TDWManagedObject::changedValues() const
{
    QVariantMap result;
    // An insert reports every slot, whether or not it was set.
    for (int slot = 0; slot < m_values.size(); ++slot)
        if (m_inserted || slotChanged(slot))
            result.insert(m_entity->keyForSlot(slot), m_values[slot]);
    return result;
}

QVariantMap TDWManagedObject::committedValues(const QStringList &keys) const
{
    if (m_inserted)
        return {};
    fireFault();
    // Without a committed copy there is no unsaved change, so the current values are the committed
    // ones.
    const QList<QVariant> &committed = m_committed ? *m_committed : m_values;
    QVariantMap result;
    for (int slot = 0; slot < committed.size(); ++slot) {
        const QString key = m_entity->keyForSlot(slot);
        if (keys.isEmpty() || keys.contains(key))
            result.insert(key, committed[slot]);
    }
    return result;
}

TDWPredicateValue TDWManagedObject::valueForKey(const QString &key) const
{
    const int slot = m_entity->slotForKey(key);
    // A slot key gives an attribute as a scalar, or a to-one as the resolved object. Any other key
    // must name a to-many relationship; an unknown key yields an empty value.
    if (slot >= 0) {
        if (m_entity->slot(slot).attribute >= 0)
            return TDWPredicateValue::fromScalar(valueAtSlot(slot));
        return TDWPredicateValue::fromObject(objectValue(key));
    }
    const TDWRelationshipDescription *relationship = m_entity->relationship(key);
    if (!relationship)
        return {};
    QList<std::shared_ptr<const TDWPredicateSubject>> objects;
    for (const TDWManagedObjectPtr &object : objectsValue(key))
        objects.append(object);
    return TDWPredicateValue::fromObjects(objects);
}

TDWPredicateObjectRef TDWManagedObject::objectRef() const
{
    return m_id.predicateObjectRef();
}

void TDWManagedObject::clearChanges()
{
    // Only the tracking is dropped; the current values stay and become the new baseline.
    m_committed.reset();
    m_changed.clear();
}

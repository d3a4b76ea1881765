#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/predicate/TDWPredicateSubject.h"
#include "platform/store/TDWManagedObjectID.h"
#include "platform/store/TDWPersistentStore.h"

#include <QBitArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVarLengthArray>
#include <QVariantMap>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

class TDWEntityDescription;
class TDWManagedObjectContext;
class TDWManagedObject;

// An accessor's key spelled where it is compiled (u"title"), for
// TDWManagedObject::setValue<Key>.
template<std::size_t N>
struct TDWAttributeKey
{
    constexpr TDWAttributeKey(const char16_t (&name)[N]) { std::copy_n(name, N, text); }
    QString name() const { return QString::fromRawData(reinterpret_cast<const QChar *>(text), qsizetype(N - 1)); }

    char16_t text[N];
};

using TDWManagedObjectPtr = std::shared_ptr<TDWManagedObject>;

// The base of every entity class: one stored object as seen by one context, used on
// that context's thread only. Entity classes add typed accessors over the generic
// ones, e.g. `QString TDWDoc::docId() const { return stringValue("docId"); }`.
//
// An object fetched as a target of a relationship starts as a fault (no values
// loaded) and loads its row on first access. Values are QVariants of the attribute's
// type (QString, qlonglong, double, bool, QDateTime, QByteArray; a null QVariant when
// absent); to-one values are the destination's identifier.
class TDWManagedObject : public std::enable_shared_from_this<TDWManagedObject>, public TDWPredicateSubject
{
public:
    TDWManagedObject();
    virtual ~TDWManagedObject();
    TDWManagedObject(const TDWManagedObject &) = delete;
    TDWManagedObject &operator=(const TDWManagedObject &) = delete;

    const TDWEntityDescription &entity() const { return *m_entity; }
    TDWManagedObjectID objectID() const { return m_id; }
    // Null once the context is reset or destroyed, or the object's insert was rolled back.
    TDWManagedObjectContext *managedObjectContext() const { return m_context; }
    // The store the object lives in (or is assigned to); null for an unassigned insert.
    TDWPersistentStorePtr persistentStore() const { return m_store; }

    bool isInserted() const { return m_inserted; }
    bool isUpdated() const;
    bool isDeleted() const { return m_deleted; }
    bool isFault() const { return m_fault; }
    bool hasChanges() const { return m_inserted || m_deleted || isUpdated(); }

    // Attribute and to-one values by key (a to-one value is a TDWManagedObjectID).
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    // The same, the key's slot kept by each thread for the entity it last
    // served: entity classes' setters run tens of times for every item a
    // listing stores, and finding the slot by name was a fifth of each.
    // The value is taken by value: setters pass one made for the call, and a
    // new object's slot then takes it over instead of copying it.
    template<TDWAttributeKey Key>
    void setValue(QVariant value)
    {
        static thread_local SlotCache cache;
        if (cache.layoutSerial != layoutSerial() || cache.slot < 0)
            cache = {layoutSerial(), requireSlot(Key.name(), false)};
        if (cache.slot >= 0)
            setValueAtSlot(cache.slot, std::move(value));
    }

    QString stringValue(const QString &key) const;
    qint64 integerValue(const QString &key, qint64 absent = 0) const;
    double doubleValue(const QString &key, double absent = 0) const;
    bool boolValue(const QString &key, bool absent = false) const;
    QDateTime dateValue(const QString &key) const;
    QByteArray dataValue(const QString &key) const;

    // To-one relationships.
    TDWManagedObjectPtr objectValue(const QString &key) const;
    TDWManagedObjectID objectIDValue(const QString &key) const;
    void setObjectValue(const QString &key, const TDWManagedObjectPtr &object);

    // To-many relationships: the objects whose inverse to-one points here, including
    // unsaved changes of this context, in row order then insertion order.
    QList<TDWManagedObjectPtr> objectsValue(const QString &key) const;
    void addObject(const QString &key, const TDWManagedObjectPtr &object);
    void removeObject(const QString &key, const TDWManagedObjectPtr &object);

    // Values of the keys changed since the object was loaded or last saved.
    QVariantMap changedValues() const;
    // Values as last loaded from or saved to the store, for the given keys (all
    // attribute and to-one keys when empty). Empty for an unsaved insert.
    QVariantMap committedValues(const QStringList &keys = {}) const;

    // For predicates evaluated in memory: attributes as scalars, relationships as objects.
    TDWPredicateValue valueForKey(const QString &key) const override;
    // The stored identity; null while the object has a temporary identifier.
    TDWPredicateObjectRef objectRef() const override;

    // By stored slot (TDWEntityDescription::slotForKey), for hot paths.
    QVariant valueAtSlot(int slot) const;
    void setValueAtSlot(int slot, const QVariant &value) { assignSlot(slot, value); }
    void setValueAtSlot(int slot, QVariant &&value) { assignSlot(slot, std::move(value)); }

protected:
    // Called once, right after the object was inserted into a context.
    virtual void awakeFromInsert() {}
    // Called after the object's values were loaded from the store.
    virtual void awakeFromFetch() {}
    // Called on inserted, updated and deleted objects just before they are written;
    // values set here are written in the same save.
    virtual void willSave() {}
    virtual void didSave() {}
    // Called when the object's values are dropped (refresh without merging, reset).
    virtual void didTurnIntoFault() {}

private:
    friend class TDWManagedObjectContext;
    friend class TDWFetchExecutor;
    friend class TDWSaveTransaction;

    struct SlotCache
    {
        quint64 layoutSerial = 0;
        int slot = -1;
    };

    // Inline: every read and set asks it, and few objects are faults by then.
    void fireFault() const
    {
        if (m_fault) [[unlikely]]
            loadFault();
    }
    void loadFault() const;
    quint64 layoutSerial() const;
    int requireSlot(const QString &key, bool toOne) const;
    // setValueAtSlot's work, for a value to copy (const QVariant &) or to take
    // over (QVariant &&).
    template<typename Value>
    void assignSlot(int slot, Value &&value);
    template<typename Value>
    void storeSlot(int slot, Value &&value);
    // Whether a stored object holds this very value at the attribute's slot
    // already, told without converting it (most sets write what is there).
    bool holdsAlready(int slot, const QVariant &value) const;
    bool slotChanged(int slot) const { return m_changed.size() > slot && m_changed.testBit(slot); }
    void clearChanges();
    TDWManagedObjectPtr knownDestination(int slot) const;
    void rememberDestination(int slot, const TDWManagedObjectPtr &destination) const;
    void forgetDestination(int slot) const;

    TDWManagedObjectContext *m_context = nullptr;
    const TDWEntityDescription *m_entity = nullptr;
    TDWManagedObjectID m_id;
    TDWPersistentStorePtr m_store;
    QList<QVariant> m_values;
    // Values as committed, kept only while the object has unsaved changes.
    std::unique_ptr<QList<QVariant>> m_committed;
    QBitArray m_changed;
    // Destinations of to-one relationships, with their slots, once resolved
    // (or prefetched); kept in the object for the few an entity has, so that
    // setting a link allocates nothing.
    mutable QVarLengthArray<std::pair<int, TDWManagedObjectPtr>, 2> m_destinations;
    qint64 m_insertOrder = 0;
    bool m_fault = true;
    bool m_inserted = false;
    bool m_deleted = false;
};

Q_DECLARE_METATYPE(TDWManagedObjectPtr)

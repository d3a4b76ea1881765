#pragma once

#include "platform/predicate/TDWPredicateObjectRef.h"

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QUrl>

// Names one stored object: the identifier of its store, its entity and its row id.
// A plain value: it may be copied to and used on any thread, and its URI form
// ("x-tidewell://<store-identifier>/<Entity>/p<rowid>") names the same object after
// a restart. Objects inserted and not yet saved have a temporary identifier
// ("x-tidewell:///<Entity>/t<n>"), which names nothing outside its context.
//
// The store identifier and entity name are kept once per pair for the whole
// process, and an identifier points at its pair: copies are three words with
// no reference counts to touch (every thread's copies of one store's
// identifiers would otherwise count on the same two strings), and a QVariant
// holds one without allocating.
class TDWManagedObjectID
{
public:
    static inline const QString UriScheme = QStringLiteral("x-tidewell");

    TDWManagedObjectID() = default;
    static TDWManagedObjectID permanent(const QString &storeIdentifier, const QString &entityName, qint64 rowId);
    static TDWManagedObjectID temporary(const QString &entityName);

    // Parses the URI form without asking any store whether the object exists;
    // TDWPersistentStoreCoordinator::managedObjectIDForURIRepresentation also checks
    // that the coordinator holds the store and the entity. A malformed URI gives a null identifier.
    static TDWManagedObjectID fromURIRepresentation(const QUrl &uri);

    bool isNull() const { return !m_names; }
    bool isTemporaryID() const { return m_temporary; }
    const QString &storeIdentifier() const { return names().storeIdentifier; }
    const QString &entityName() const { return names().entityName; }
    // The row id of a permanent identifier; the sequence number of a temporary one.
    qint64 rowId() const { return m_rowId; }

    QUrl uriRepresentation() const;
    // The identity predicates compare objects by; null for a temporary identifier.
    // Identifiers (and lists of them) passed to TDWPredicate::parse as %@ are
    // converted to it.
    TDWPredicateObjectRef predicateObjectRef() const;
    // Makes QVariants of identifiers and objects usable as predicate arguments.
    static void registerMetaTypes();

    // Equal pairs are one pair: comparing the pointers compares the names.
    bool operator==(const TDWManagedObjectID &other) const
    {
        return m_rowId == other.m_rowId && m_names == other.m_names && m_temporary == other.m_temporary;
    }
    bool operator!=(const TDWManagedObjectID &other) const { return !(*this == other); }

private:
    // One store identifier and entity name, made once and never freed.
    struct Names
    {
        QString storeIdentifier;
        QString entityName;
    };

    // The one Names of the pair; null for an empty entity name.
    static const Names *intern(const QString &storeIdentifier, const QString &entityName);
    const Names &names() const
    {
        static const Names none;
        return m_names ? *m_names : none;
    }

    const Names *m_names = nullptr;
    qint64 m_rowId = 0;
    bool m_temporary = false;
};

// Row ids rarely repeat within one map, so the strings are left to the equality test.
inline size_t qHash(const TDWManagedObjectID &id, size_t seed = 0)
{
    return qHashMulti(seed, id.rowId(), id.isTemporaryID());
}

// Lists of hundreds of thousands of identifiers grow by moving bytes; a
// QVariant keeps one in its own space.
Q_DECLARE_TYPEINFO(TDWManagedObjectID, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(TDWManagedObjectID)

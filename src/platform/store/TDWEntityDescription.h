#pragma once

#include "platform/store/TDWAttributeDescription.h"
#include "platform/store/TDWRelationshipDescription.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>

class TDWManagedObject;

using TDWObjectFactory = std::function<std::shared_ptr<TDWManagedObject>()>;

// One entity of a model: its attributes, relationships, extra indexes, the
// configurations (store kinds) it lives in and the class its objects are made of.
// Declared through TDWManagedObjectModel::addEntity and read-only once the model
// is finalised.
class TDWEntityDescription
{
public:
    // What a stored slot of an object holds: an attribute or a to-one relationship.
    struct Slot
    {
        int attribute = -1;    // index into attributes(), or -1
        int relationship = -1; // index into relationships(), or -1
    };

    TDWEntityDescription(QString name, QStringList configurations, TDWObjectFactory factory);

    TDWEntityDescription &addAttribute(const QString &name, TDWAttributeType type, const TDWAttributeOptions &options = {});
    TDWEntityDescription &addToOne(const QString &name, const QString &destination, const QString &inverse = {},
                                   TDWDeleteRule rule = TDWDeleteRule::Nullify);
    TDWEntityDescription &addToMany(const QString &name, const QString &destination, const QString &inverse,
                                    TDWDeleteRule rule = TDWDeleteRule::Nullify);
    // A compound index over attribute or to-one keys; "title[c]" names the
    // case-folded copy of a string attribute declared with caseInsensitiveKey, and
    // "pk" the row id; "key DESC" the key in descending order. Fetches break ties of their order by row id, so an index meant
    // to serve an order lists "pk" right after the sort keys (then SQLite reads the
    // rows in index order and sorts nothing).
    TDWEntityDescription &addIndex(const QStringList &keys);
    // An index of only the rows whose attribute `setKey` is set (not nil): small
    // where few rows have it, and taken only by queries that compare that
    // attribute (never by those that also accept it unset).
    TDWEntityDescription &addIndexWhereSet(const QStringList &keys, const QString &setKey);

    const QString &name() const { return m_name; }
    int index() const { return m_index; }
    const QStringList &configurations() const { return m_configurations; }
    // The empty configuration name stands for every entity of the model.
    bool belongsToConfiguration(const QString &configuration) const;

    const QList<TDWAttributeDescription> &attributes() const { return m_attributes; }
    const QList<TDWRelationshipDescription> &relationships() const { return m_relationships; }
    const QList<QStringList> &indexes() const { return m_indexes; }
    // The indexes of addIndexWhereSet(): keys, and the attribute that must be set.
    const QList<std::pair<QStringList, QString>> &indexesWhereSet() const { return m_indexesWhereSet; }
    const TDWAttributeDescription *attribute(const QString &name) const;
    const TDWRelationshipDescription *relationship(const QString &name) const;

    // Stored slots: attributes first, then to-one relationships, in declaration order.
    int slotCount() const { return m_slots.size(); }
    const Slot &slot(int index) const { return m_slots[index]; }
    // Slot of an attribute or to-one key, or -1.
    int slotForKey(const QString &key) const;
    QString keyForSlot(int slot) const;
    // Tells this entity's slots from any other's, whatever their addresses
    // (no two finalised layouts of a process share one): what a cache of
    // slots keeps beside them.
    quint64 layoutSerial() const { return m_layoutSerial; }
    QString columnForSlot(int slot) const;
    // A new object's values before any is set: each attribute's default, links
    // null. Made once when the model is finalised; an insert shares it until its
    // first set.
    const QList<QVariant> &defaultValues() const { return m_defaultValues; }

    std::shared_ptr<TDWManagedObject> newObject() const;

    // SQL made once when the model is finalised: the select list of the entity's
    // table under the alias "t" (row id, then the slots), the INSERT of a whole row,
    // and the INSERT of InsertBatchRows whole rows in one statement.
    static constexpr int InsertBatchRows = 16;
    const QString &selectListSql() const { return m_selectListSql; }
    const QString &insertSql() const { return m_insertSql; }
    const QString &batchInsertSql() const { return m_batchInsertSql; }

private:
    friend class TDWManagedObjectModel;
    void finalizeSlots(int entityIndex);

    QString m_name;
    QStringList m_configurations;
    TDWObjectFactory m_factory;
    QList<TDWAttributeDescription> m_attributes;
    QList<TDWRelationshipDescription> m_relationships;
    QList<QStringList> m_indexes;
    QList<std::pair<QStringList, QString>> m_indexesWhereSet;
    QList<Slot> m_slots;
    QList<QVariant> m_defaultValues;
    QHash<QString, int> m_slotByKey;
    int m_index = -1;
    quint64 m_layoutSerial = 0;
    QString m_selectListSql;
    QString m_insertSql;
    QString m_batchInsertSql;
};

#pragma once

#include "browser/TDWTreeNode.h"

#include <QAbstractItemModel>
#include <QHash>

// The source tree as the tree view reads it: section headings at the top
// level (not selectable), their entries below. A rebuild replaces the whole
// tree at once on the main thread; nodes are found again by persistent id.
class TDWSourceTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role {
        PersistentIdRole = Qt::UserRole + 1,
        IconNameRole,
        ServiceRole,
        IsLeafRole,
        IndentRole,
        TagRole,
    };

    explicit TDWSourceTreeModel(QObject *parent = nullptr);

    void setTopLevelNodes(const QList<TDWTreeNode::Ptr> &headings);
    const QList<TDWTreeNode::Ptr> &topLevelNodes() const { return m_headings; }
    TDWTreeNode::Ptr nodeForPersistentId(const QString &persistentId) const { return m_byPersistentId.value(persistentId); }
    TDWTreeNode *node(const QModelIndex &index) const;
    QModelIndex indexForPersistentId(const QString &persistentId) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    const QList<TDWTreeNode::Ptr> &childrenOf(const TDWTreeNode *node) const;
    int rowOf(const TDWTreeNode *node) const;

    QList<TDWTreeNode::Ptr> m_headings;
    QHash<QString, TDWTreeNode::Ptr> m_byPersistentId;
};

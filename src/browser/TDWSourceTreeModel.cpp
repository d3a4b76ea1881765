/*
 * Presents the builder's headings as a Qt item model: headings at the top and their leaves below.
 * Each index carries a raw pointer to its node, so the shared pointers in m_headings must keep the
 * nodes alive while indexes are in use; setTopLevelNodes replaces them inside a model reset. Rows
 * are found by scanning the siblings reached through each node's parent pointer. A hash from
 * persistent id to node lets callers get an index from a key.
 */
#include "browser/TDWSourceTreeModel.h"
#include "common/TDWServiceIds.h"

TDWSourceTreeModel::TDWSourceTreeModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

void TDWSourceTreeModel::setTopLevelNodes(const QList<TDWTreeNode::Ptr> &headings)
{
    beginResetModel();
    m_headings = headings;
    // Only headings and their direct children are indexed. With duplicate ids, QHash::insert keeps
    // the last node.
    m_byPersistentId.clear();
    for (const TDWTreeNode::Ptr &heading : headings) {
        m_byPersistentId.insert(heading->persistentId, heading);
        for (const TDWTreeNode::Ptr &child : heading->children)
            m_byPersistentId.insert(child->persistentId, child);
    }
    endResetModel();
}

TDWTreeNode *TDWSourceTreeModel::node(const QModelIndex &index) const
{
    // The internal pointer is the TDWTreeNode passed to createIndex by index(), parent() and
    // indexForPersistentId().
    return index.isValid() ? static_cast<TDWTreeNode *>(index.internalPointer()) : nullptr;
}

QModelIndex TDWSourceTreeModel::indexForPersistentId(const QString &persistentId) const
{
    const TDWTreeNode::Ptr found = m_byPersistentId.value(persistentId);
    return found ? createIndex(rowOf(found.get()), 0, found.get()) : QModelIndex();
}

const QList<TDWTreeNode::Ptr> &TDWSourceTreeModel::childrenOf(const TDWTreeNode *node) const
{
    // A null node stands for the invisible root, whose children are the headings.
    return node ? node->children : m_headings;
}

int TDWSourceTreeModel::rowOf(const TDWTreeNode *node) const
{
    // The scan is linear in the number of siblings and gives -1 when the node is not among them.
    const QList<TDWTreeNode::Ptr> &siblings = childrenOf(node->parent);
    for (int row = 0; row < siblings.size(); ++row)
        if (siblings[row].get() == node)
            return row;
    return -1;
}

QModelIndex TDWSourceTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only column 0 exists, at every level.
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    const QList<TDWTreeNode::Ptr> &children = childrenOf(node(parent));
    // A row past the end gives an invalid index rather than reading out of range.
    return row < children.size() ? createIndex(row, 0, children[row].get()) : QModelIndex();
}

QModelIndex TDWSourceTreeModel::parent(const QModelIndex &child) const
{
    const TDWTreeNode *found = node(child);
    // A heading has no parent node, so it maps to the invisible root.
    if (!found || !found->parent)
        return {};
    return createIndex(rowOf(found->parent), 0, found->parent);
}

int TDWSourceTreeModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(childrenOf(node(parent)).size());
}

int TDWSourceTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant TDWSourceTreeModel::data(const QModelIndex &index, int role) const
{
    const TDWTreeNode *found = node(index);
    if (!found)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return found->nodeTitle;
    case PersistentIdRole:
        return found->persistentId;
    case IconNameRole:
        // Headings have no icon.
        return found->isLeaf ? QVariant(found->iconName) : QVariant();
    case ServiceRole:
        return found->service;
    case IsLeafRole:
        return found->isLeaf;
    case IndentRole:
        return found->indent;
    case TagRole:
        return found->tag;
    default:
        return {};
    }
}

Qt::ItemFlags TDWSourceTreeModel::flags(const QModelIndex &index) const
{
    const TDWTreeNode *found = node(index);
    if (!found)
        return Qt::NoItemFlags;
    // Headings are enabled but cannot be selected.
    if (!found->isLeaf)
        return Qt::ItemIsEnabled;
    const Qt::ItemFlags leaf = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Mail entries can be dragged out as mailboxes.
    return found->service == TDWServiceIds::Mail ? leaf | Qt::ItemIsDragEnabled : leaf;
}

QHash<int, QByteArray> TDWSourceTreeModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
    names.insert(PersistentIdRole, "persistentId");
    names.insert(IconNameRole, "iconName");
    names.insert(ServiceRole, "service");
    names.insert(IsLeafRole, "isLeaf");
    names.insert(IndentRole, "indent");
    names.insert(TagRole, "tag");
    return names;
}

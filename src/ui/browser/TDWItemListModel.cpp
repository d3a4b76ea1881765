/*
 * Runs the item list as a lazily loaded Qt tree model, in which each row is a Node and each
 * grouping row can later take its own data set of children. Every QModelIndex carries its parent
 * node as the internal pointer, and its row number counts the parent's placeholder, so a
 * "Loading…" row can sit at row 0 ahead of the real children. fetchMore files the node in
 * m_loading under a new request number and emits childrenWanted; setChildren takes the node back
 * out, inserts the children and removes the placeholder. setDataSet empties m_loading, so an
 * answer for rows that have since been replaced finds no node and is ignored.
 */
#include "ui/browser/TDWItemListModel.h"

#include "common/TDWEngineContext.h"
#include "ui/browser/TDWFileIcons.h"

#include <QColor>

// A row of the list, or the invisible root, with the rows below it.
struct TDWItemListModel::Node
{
    // Unasked until the first fetchMore, Loading while its request is pending, and Loaded
    // afterwards, even when nothing came back.
    enum class State { Unasked, Loading, Loaded };

    // The rowsRefreshed handler captures this node's raw pointer, so it must be disconnected
    // before the node is freed.
    ~Node() { QObject::disconnect(refreshed); }

    Node *parent = nullptr;
    // The row's index in its parent's data set.
    qint64 item = -1;
    State state = State::Unasked;
    // 1 while the "Loading…" row stands before the children.
    int placeholder = 0;
    // The data set the children were built from; it stays null for the root until setDataSet
    // attaches one, and for any row whose load brought no rows.
    std::shared_ptr<TDWDataSet> set;
    // Holds one node per item of `set`, in the set's order, so a child's `item` equals its
    // position here.
    std::vector<std::unique_ptr<Node>> children;
    QMetaObject::Connection refreshed;
};

// The root is never fetched, since nodeOf of the invalid index is null, so it starts out Loaded.
TDWItemListModel::TDWItemListModel(const TDWEngineContext &engine, QObject *parent)
    : QAbstractItemModel(parent)
    , m_engine(engine)
    , m_root(std::make_unique<Node>())
{
    m_root->state = Node::State::Loaded;
    // The read column has no header text.
    m_headers[ReadColumn] = QString();
    m_headers[StatusColumn] = tr("Status");
    setHeaders(tr("Type"), tr("Name"), tr("Last Modified"));
}

TDWItemListModel::~TDWItemListModel() = default;

// Every old node is destroyed along with its connection. Clearing m_loading makes a late
// setChildren for an old request return without touching anything.
void TDWItemListModel::setDataSet(std::shared_ptr<TDWDataSet> dataSet)
{
    beginResetModel();
    m_loading.clear();
    m_root = std::make_unique<Node>();
    m_root->state = Node::State::Loaded;
    m_dataSet = std::move(dataSet);
    if (m_dataSet)
        attach(m_root.get(), m_dataSet);
    endResetModel();
}

// Builds a node for each item of the set. On rowsRefreshed it repaints every row and column under
// the node. For example, 3 items and no placeholder give dataChanged over rows 0–2 and columns
// 0–4. For the root, indexOf gives the invalid index, which means the top-level rows.
void TDWItemListModel::attach(Node *node, std::shared_ptr<TDWDataSet> set)
{
    node->set = std::move(set);
    node->children.reserve(node->set->itemCount());
    for (qint64 i = 0; i < node->set->itemCount(); ++i) {
        auto child = std::make_unique<Node>();
        child->parent = node;
        child->item = i;
        node->children.push_back(std::move(child));
    }
    node->refreshed = connect(node->set.get(), &TDWDataSet::rowsRefreshed, this, [this, node] {
        const int rows = rowCount(indexOf(node));
        if (rows > 0)
            emit dataChanged(index(0, 0, indexOf(node)), index(rows - 1, ColumnCount - 1, indexOf(node)));
    });
}

void TDWItemListModel::setHeaders(const QString &typeOrWho, const QString &name, const QString &date)
{
    m_headers[TypeOrWhoColumn] = typeOrWho;
    m_headers[NameColumn] = name;
    m_headers[DateColumn] = date;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// Any column not listed, DateColumn included, falls through to "date".
QString TDWItemListModel::columnKey(int column)
{
    switch (column) {
    case ReadColumn: return QStringLiteral("read");
    case NameColumn: return QStringLiteral("name");
    case TypeOrWhoColumn: return QStringLiteral("type_or_who");
    case StatusColumn: return QStringLiteral("status");
    default: return QStringLiteral("date");
    }
}

// Subtracts the parent's placeholder from the row. With a placeholder of 1, row 0 gives -1, which
// is the "Loading…" row and returns null, and row 3 gives children[2].
TDWItemListModel::Node *TDWItemListModel::nodeOf(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const auto *parent = static_cast<const Node *>(index.internalPointer());
    const qint64 item = index.row() - parent->placeholder;
    return item >= 0 && item < qint64(parent->children.size()) ? parent->children[item].get() : nullptr;
}

// The root has no row of its own, so it maps to the invalid index. Any other node sits at its
// parent's placeholder plus its item, in column 0.
QModelIndex TDWItemListModel::indexOf(const Node *node) const
{
    if (!node || !node->parent)
        return {};
    return createIndex(int(node->parent->placeholder + node->item), 0, node->parent);
}

// Must not be given the root, which has no parent and therefore no row.
const TDWItemRow &TDWItemListModel::rowOf(const Node *node) const
{
    return node->parent->set->itemAtIndex(node->item);
}

// Stops below the root, because the root has no row to compare.
bool TDWItemListModel::repeatsAnAncestor(const Node *node) const
{
    const TDWManagedObjectID &item = rowOf(node).docObjectId;
    for (const Node *ancestor = node->parent; ancestor && ancestor->parent; ancestor = ancestor->parent)
        if (rowOf(ancestor).docObjectId == item)
            return true;
    return false;
}

bool TDWItemListModel::expandable(const Node *node) const
{
    return rowOf(node).isGrouping && !repeatsAnAncestor(node);
}

const TDWItemRow *TDWItemListModel::rowAt(const QModelIndex &index) const
{
    const Node *node = nodeOf(index);
    return node ? &rowOf(node) : nullptr;
}

bool TDWItemListModel::childrenLoaded(const QModelIndex &index) const
{
    const Node *node = nodeOf(index);
    return node && node->state == Node::State::Loaded && node->set;
}

// take() removes the entry, so a second answer to the same request is ignored. A null or empty
// answer inserts nothing and leaves `set` null, which is why childrenLoaded then reports false.
// For example, 4 children are inserted as rows 1–4 behind the placeholder; once row 0 goes, they
// become rows 0–3.
void TDWItemListModel::setChildren(quint64 request, const std::shared_ptr<TDWDataSet> &children)
{
    Node *node = m_loading.take(request);
    if (!node)
        return;
    node->state = Node::State::Loaded;
    const QModelIndex parent = indexOf(node);
    // The children go in below the "Loading…" row before it leaves, so the row
    // never stands without children and the view keeps it open.
    if (children && children->itemCount() > 0) {
        beginInsertRows(parent, 1, int(children->itemCount()));
        attach(node, children);
        endInsertRows();
        children->observe();
    }
    // The placeholder is removed whether or not any children came.
    beginRemoveRows(parent, 0, 0);
    node->placeholder = 0;
    endRemoveRows();
    emit childrenArrived(parent);
}

// The index stores the parent node, not the row's own node; nodeOf resolves it later.
QModelIndex TDWItemListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount || row >= rowCount(parent))
        return {};
    Node *node = parent.isValid() ? nodeOf(parent) : m_root.get();
    return createIndex(row, column, node);
}

QModelIndex TDWItemListModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOf(static_cast<const Node *>(child.internalPointer()));
}

int TDWItemListModel::rowCount(const QModelIndex &parent) const
{
    // Only column 0 has children.
    if (parent.column() > 0)
        return 0;
    const Node *node = parent.isValid() ? nodeOf(parent) : m_root.get();
    return node ? int(node->placeholder + node->children.size()) : 0;
}

int TDWItemListModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

bool TDWItemListModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return rowCount() > 0;
    const Node *node = nodeOf(parent);
    if (!node || parent.column() > 0)
        return false;
    // Before any request, isGrouping alone decides whether an expand arrow shows. A node that is
    // loading counts its placeholder, so it stays expandable.
    return node->state == Node::State::Unasked ? expandable(node) : rowCount(parent) > 0;
}

bool TDWItemListModel::canFetchMore(const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    return node && node->state == Node::State::Unasked && expandable(node);
}

// The placeholder must be in place before the signal is emitted. setChildren always removes row 0,
// even when the answer arrives synchronously inside the emit. Request numbers only ever grow, so
// one is never reused.
void TDWItemListModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    Node *node = nodeOf(parent);
    node->state = Node::State::Loading;
    const quint64 request = ++m_lastRequest;
    m_loading.insert(request, node);
    beginInsertRows(indexOf(node), 0, 0);
    node->placeholder = 1;
    endInsertRows();
    emit childrenWanted(request, rowOf(node));
}

Qt::ItemFlags TDWItemListModel::flags(const QModelIndex &index) const
{
    // The "Loading…" row gets only ItemNeverHasChildren, so it is neither enabled nor selectable.
    if (index.isValid() && !rowAt(index))
        return Qt::ItemNeverHasChildren;
    // Rows are dragged out as restored copies.
    return index.isValid() ? QAbstractItemModel::flags(index) | Qt::ItemIsDragEnabled : QAbstractItemModel::flags(index);
}

QVariant TDWItemListModel::data(const QModelIndex &index, int role) const
{
    const TDWItemRow *found = rowAt(index);
    // The placeholder shows its text in the name column only.
    if (!found)
        return index.isValid() && index.column() == NameColumn && role == Qt::DisplayRole ? QVariant(tr("Loading…")) : QVariant();
    const TDWItemRow &row = *found;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ReadColumn: return row.read;
        case NameColumn: return row.name;
        case TypeOrWhoColumn: return row.typeOrWho;
        case DateColumn: return row.date;
        case StatusColumn: return row.status;
        }
        return {};
    case Qt::DecorationRole:
        return index.column() == NameColumn ? QVariant(m_engine.part<TDWFileIcons>().iconForItem(row.ext, row.isGrouping)) : QVariant();
    case Qt::ForegroundRole:
        return index.column() == StatusColumn && row.statusRed ? QVariant(QColor(Qt::red)) : QVariant();
    case ExtensionRole:
        return row.ext;
    case IsGroupingRole:
        return row.isGrouping;
    case PersistentIdRole:
        return row.persistentId;
    }
    return {};
}

QVariant TDWItemListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return m_headers[section];
}

// The rows are not reordered here. The request goes out, and a data set fetched in the new order
// replaces this one.
void TDWItemListModel::sort(int column, Qt::SortOrder order)
{
    emit sortRequested(column, order);
}

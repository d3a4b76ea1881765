#include "ui/browser/TDWSourceListView.h"

#include "browser/TDWSourceTreeModel.h"
#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "ui/browser/TDWSourceListDelegate.h"
#include "ui/browser/TDWSourceTreeCommands.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

TDWSourceListView::TDWSourceListView(const TDWEngineContext &engine, TDWSourceTreeModel *model, QWidget *parent)
    : QTreeView(parent)
    , m_engine(engine)
    , m_model(model)
    , m_memory(engine)
{
    setModel(model);
    setItemDelegate(new TDWSourceListDelegate(m_engine, this));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(8);
    // Rows of their own heights: the first is a heading, smaller and without
    // an icon, and uniform rows would all take its height.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Mail entries are dragged out as mailboxes: copies, never moves.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    connect(model, &QAbstractItemModel::modelReset, this, &TDWSourceListView::modelReset);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TDWSourceListView::selectionMoved);
    modelReset();
}

void TDWSourceListView::setAutosaveName(const QString &name)
{
    m_memory.setAutosaveName(name);
}

QString TDWSourceListView::selectedPersistentId() const
{
    return m_memory.selected().value(0);
}

bool TDWSourceListView::selectPersistentId(const QString &persistentId)
{
    const QModelIndex index = m_model->indexForPersistentId(persistentId);
    if (!index.isValid() || !(m_model->flags(index) & Qt::ItemIsSelectable))
        return false;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
    return true;
}

void TDWSourceListView::modelReset()
{
    expandAll();
    if (m_model->rowCount() == 0)
        return;
    // The same entry in the new tree when it has one: its selection reports the new node.
    if (const QString selected = selectedPersistentId(); !selected.isEmpty() && selectPersistentId(selected))
        return;
    for (int heading = 0; heading < m_model->rowCount(); ++heading) {
        const QModelIndex parent = m_model->index(heading, 0);
        if (m_model->rowCount(parent) > 0) {
            selectionModel()->setCurrentIndex(m_model->index(0, 0, parent), QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
}

void TDWSourceListView::selectionMoved()
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    const TDWTreeNode *node = selected.isEmpty() ? nullptr : m_model->node(selected.first());
    // A rebuild clears the selection on its way: the entry to select again is kept.
    if (!node)
        return;
    m_memory.setSelected({node->persistentId});
    emit nodeSelected(m_model->nodeForPersistentId(node->persistentId));
}

bool TDWSourceListView::isEntry(const QModelIndex &index) const
{
    return index.isValid() && (m_model->flags(index) & Qt::ItemIsSelectable);
}

QModelIndex TDWSourceListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex target = QTreeView::moveCursor(cursorAction, modifiers);
    if (isEntry(target))
        return target;
    // Left goes up to an entry's heading: the cursor stays.
    if (!target.isValid() || cursorAction == MoveLeft || cursorAction == MoveRight)
        return currentIndex();
    // Past a heading in the direction of the move; at the list's end, the
    // nearest entry the other way; with none, the cursor stays.
    const bool down = cursorAction == MoveDown || cursorAction == MoveNext || cursorAction == MovePageDown || cursorAction == MoveHome;
    for (const bool forward : {down, !down}) {
        QModelIndex next = target;
        while (next.isValid() && !isEntry(next))
            next = forward ? indexBelow(next) : indexAbove(next);
        if (next.isValid())
            return next;
    }
    return currentIndex();
}

QItemSelectionModel::SelectionFlags TDWSourceListView::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    return isEntry(index) ? QTreeView::selectionCommand(index, event) : QItemSelectionModel::NoUpdate;
}

TDWTreeNode::Ptr TDWSourceListView::entryAt(const QPoint &pos) const
{
    const TDWTreeNode *node = m_model->node(indexAt(pos));
    return node ? m_model->nodeForPersistentId(node->persistentId) : nullptr;
}

void TDWSourceListView::contextMenuEvent(QContextMenuEvent *event)
{
    const std::unique_ptr<QMenu> menu(m_commands ? m_commands->menuForEntry(entryAt(event->pos())) : nullptr);
    if (menu)
        menu->exec(event->globalPos());
}

void TDWSourceListView::mousePressEvent(QMouseEvent *event)
{
    m_pressedEntry = entryAt(event->position().toPoint());
    QTreeView::mousePressEvent(event);
}

void TDWSourceListView::startDrag(Qt::DropActions supportedActions)
{
    if (!m_commands || !m_pressedEntry || !(supportedActions & Qt::CopyAction))
        return;
    QMimeData *data = m_commands->mimeDataForDrag(m_pressedEntry);
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

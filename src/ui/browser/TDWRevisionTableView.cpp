/*
 * A tree widget that drags only outward and only as copies; each drag carries what the installed
 * callback builds, with the current row's icon at 48 pixels as its image.
 */
#include "ui/browser/TDWRevisionTableView.h"

#include <QDrag>
#include <QMimeData>

TDWRevisionTableView::TDWRevisionTableView(QWidget *parent)
    : QTreeWidget(parent)
{
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
}

void TDWRevisionTableView::startDrag(Qt::DropActions)
{
    QMimeData *data = m_dragData ? m_dragData() : nullptr;
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    if (QTreeWidgetItem *item = currentItem())
        drag->setPixmap(item->icon(0).pixmap(48));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

#pragma once

#include <QTreeWidget>

#include <functional>

class QMimeData;

// The table of the revision history. A revision dragged out is restored for
// the drop target (copy only), with the row's icon as the drag image.
class TDWRevisionTableView : public QTreeWidget
{
    Q_OBJECT

public:
    explicit TDWRevisionTableView(QWidget *parent = nullptr);

    // What a drag of the selected row carries; null refuses the drag.
    void setDragData(std::function<QMimeData *()> dragData) { m_dragData = std::move(dragData); }

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    std::function<QMimeData *()> m_dragData;
};

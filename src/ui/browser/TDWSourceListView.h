#pragma once

#include "browser/TDWTreeNode.h"
#include "ui/browser/TDWOutlineMemory.h"

#include <QTreeView>

class TDWEngineContext;
class TDWSourceTreeCommands;
class TDWSourceTreeModel;

// The source list on the left of the browser: the source tree's sections,
// always expanded and without branch arrows, their entries below; only an
// entry is ever selected. Selecting an entry reports its node; after a
// rebuild the entry with the same persistent id is selected again, else the
// first selectable entry. The selection is remembered across launches under
// "selected_" and the autosave name, written at most once a second while the
// user moves through the list.
class TDWSourceListView : public QTreeView
{
    Q_OBJECT

public:
    explicit TDWSourceListView(const TDWEngineContext &engine, TDWSourceTreeModel *model, QWidget *parent = nullptr);

    // The name the selection is remembered under (one per account); a new name
    // selects what was remembered under it once the tree has the entry.
    void setAutosaveName(const QString &name);

    // The persistent id of the selected entry, or empty.
    QString selectedPersistentId() const;
    // Selects the entry; false when the tree has none with that id.
    bool selectPersistentId(const QString &persistentId);

    // What gives the entries their context menus and drags; none: neither.
    void setCommands(TDWSourceTreeCommands *commands) { m_commands = commands; }
    // The entry under `pos` (viewport coordinates), or null.
    TDWTreeNode::Ptr entryAt(const QPoint &pos) const;

signals:
    // An entry was selected, or the entry selected was rebuilt.
    void nodeSelected(const TDWTreeNode::Ptr &node);

protected:
    // The keys move from entry to entry over the section headings.
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    // Only an entry is selected: a click on a heading or below the last entry
    // leaves the entry selected, and its rows in the list.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event = nullptr) const override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    // Drags the entry the press was on, which need not be the selected one.
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool isEntry(const QModelIndex &index) const;
    void modelReset();
    void selectionMoved();

    const TDWEngineContext &m_engine;
    TDWSourceTreeModel *m_model;
    TDWOutlineMemory m_memory;
    TDWSourceTreeCommands *m_commands = nullptr;
    TDWTreeNode::Ptr m_pressedEntry;
};

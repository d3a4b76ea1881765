#pragma once

#include "browser/TDWDataSet.h"
#include "browser/TDWSelectionFacts.h"
#include "ui/browser/TDWOutlineMemory.h"

#include <QTreeView>

#include <optional>

class QAction;
class QMenu;
class QMimeData;
class TDWDocRev;
class TDWEngineContext;
class TDWItemListActions;
class TDWItemListModel;

// The item list's view: the right-click menu of the selection, the enabling
// and titles of its commands, Copy of the selected names. It holds no data:
// the rows are the model's, and every command goes to the list's actions.
// It remembers, per autosave name and across launches, which rows were
// expanded and selected (by their persistent ids), and restores both when the
// rows are rebuilt and as children arrive; ids that the whole current list no
// longer holds are forgotten.
class TDWDataView : public QTreeView
{
    Q_OBJECT

public:
    // The commands a menu item stands for; kept in the action's data.
    enum Command {
        RestoreSelection = 1,
        RestoreAsMailbox,
        ShowHistory,
        Reveal,
        Copy,
        CopyLink,
        ToggleIncludeInStatus,
        PerformDiagnostic,
        Open,
        RestoreToGmail,
    };

    explicit TDWDataView(const TDWEngineContext &engine, QWidget *parent = nullptr);

    // Takes the item list's model (another model is refused).
    void setModel(QAbstractItemModel *model) override;
    // The name expansion and selection are remembered under (one per account
    // and node); empty: nothing is remembered.
    void setAutosaveName(const QString &name);

    void setActions(TDWItemListActions *actions) { m_actions = actions; }
    // Whether a past snapshot is shown (no diagnostics then).
    void setHistorical(bool historical) { m_historical = historical; }

    // The rows of the selection, in the order the list shows them.
    QList<TDWItemRow> selectedRows() const;
    // The selected row when the selection is that one row, else null.
    const TDWItemRow *soleSelectedRow() const;
    // The same without the rows inside a selected folder, which a restore or
    // a drag carries with the folder: what those act on.
    QList<TDWItemRow> selectedTopLevelRows() const;
    // More than one of the selected rows is outside any folder.
    bool multipleTopLevelSelected() const;

    // The menu for a right-click at `pos` (viewport coordinates), the
    // selection adjusted as the click does; null where there is none.
    QMenu *contextMenuAt(const QPoint &pos);
    // Enables and titles the items as their commands ask for the selection,
    // from the facts of the selected rows read once for all of them.
    void validate(const QList<QAction *> &actions) const;
    // The rows a drag that starts on `pressed` carries: that row alone when
    // it is outside the selection, else the selection's top-level rows.
    QList<TDWItemRow> draggedRows(const QModelIndex &pressed) const;
    // What dragging the rows hands over (their restored copies); null when
    // nothing can be dragged.
    QMimeData *dragData(const QList<TDWItemRow> &rows) const;

signals:
    // The revision history of the row is wanted.
    void historyRequested(const TDWItemRow &row);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    TDWItemListModel *itemModel() const;
    // The selected rows' indexes (first column), in the order the list shows them.
    QModelIndexList orderedSelection() const;
    bool hasSelectedAncestor(const QModelIndex &index) const;
    void rememberExpansion(const QModelIndex &index, bool expanded);
    void rememberSelection();
    // Expands and selects the remembered rows among the loaded ones under
    // `parent`, and forgets the ids that its complete rows do not hold.
    void restoreBelow(const QModelIndex &parent);
    bool forgetsUnresolvedBelow(const QModelIndex &parent) const;

    QAction *addCommand(QMenu *menu, const QString &title, Command command);
    // The Open With submenu for the candidate's file, when an application can open it.
    void addOpenWith(QMenu *menu, const TDWDocRev &candidate, bool ownRevision);
    void perform(Command command);
    // The facts of the selected rows: those read for this menu when the
    // selection is the same, else read now.
    const TDWSelectionFacts &selectionFacts() const;

    const TDWEngineContext &m_engine;
    TDWItemListActions *m_actions = nullptr;
    bool m_historical = false;
    QPersistentModelIndex m_pressed;
    mutable std::optional<TDWSelectionFacts> m_facts;
    TDWOutlineMemory m_memory;
    // Set while the rows are replaced or the remembered selection is restored.
    bool m_restoring = false;
};

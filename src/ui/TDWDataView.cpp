/*
 * Runs the item list's tree view: it builds a right-click menu of restore, history, copy, open,
 * status and diagnostic commands for the selected rows, enables and retitles them against the
 * store, and hands the chosen command with the current selection to the item-list actions object.
 * Each command action keeps its Command number in its data, so validate and perform recognise it
 * later. Each check opens a fresh managed object context from the master store and resets it when
 * done. The menu, the copy shortcut and drags are refused while the settings flag the backup
 * folder as missing. Commands and drags do nothing while no actions object is set.
 */
#include "ui/TDWDataView.h"

#include "browser/TDWDataSet.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "ui/TDWItemListActions.h"
#include "ui/TDWFileIcons.h"
#include "ui/TDWItemListModel.h"
#include "ui/TDWOpenFileUtils.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QCoreApplication>
#include <QMenu>
#include <QScopeGuard>

namespace {

// Looks the text up under the "TDWDataView" translation context.
QString localized(const char *text)
{
    return QCoreApplication::translate("TDWDataView", text);
}

// Read afresh on every call, so a change to the setting takes effect at the next menu, copy or
// drag.
bool backupFolderMissing()
{
    return TDWUserDefaults::standard()->boolForKey(TDWSettingsKeys::BackupDirIsMissing);
}

} // namespace

// Items can be dragged out but nothing can be dropped onto the view, and a drag offers a copy
// rather than a move.
TDWDataView::TDWDataView(QWidget *parent)
    : QTreeView(parent)
{
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
}

// Maps the selected rows to data set items in ascending row order. The list is empty when the
// model is not a TDWItemListModel, has no data set, or there is no selection model.
QList<TDWItemRow> TDWDataView::selectedRows() const
{
    const auto *model = qobject_cast<const TDWItemListModel *>(this->model());
    QList<TDWItemRow> rows;
    if (!model || !model->dataSet() || !selectionModel())
        return rows;
    QModelIndexList selected = selectionModel()->selectedRows();
    // Selection order follows clicks: picking row 5 and then row 2 would otherwise yield items 5,
    // 2 instead of 2, 5.
    std::sort(selected.begin(), selected.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &index : std::as_const(selected))
        rows << model->dataSet()->itemAtIndex(index.row());
    return rows;
}

// Counts only whole selected rows, so several cells selected in one row still count as one.
bool TDWDataView::multipleTopLevelSelected() const
{
    return selectionModel() && selectionModel()->selectedRows().size() > 1;
}

// The command number is stored in the action's data because validate reads it back to decide how
// to enable and title the action.
QAction *TDWDataView::addCommand(QMenu *menu, const QString &title, Command command)
{
    QAction *action = menu->addAction(title);
    action->setData(int(command));
    connect(action, &QAction::triggered, this, [this, command] { perform(command); });
    return action;
}

// Returns null when the backup folder is missing, the click hits no row, or nothing ends up
// selected. The menu is parented to the view; the caller decides when it is shown and deleted.
QMenu *TDWDataView::contextMenuAt(const QPoint &pos)
{
    if (backupFolderMissing())
        return nullptr;
    const QModelIndex clicked = indexAt(pos);
    if (!clicked.isValid())
        return nullptr;
    // Right-clicking outside the selection selects that row alone; right-clicking a selected row
    // keeps the whole selection.
    if (!selectionModel()->isRowSelected(clicked.row(), clicked.parent()))
        selectionModel()->select(clicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QList<TDWItemRow> rows = selectedRows();
    if (rows.isEmpty())
        return nullptr;

    auto *menu = new QMenu(localized("Backup"), this);
    // Provisional title; validate, run before the menu returns, retitles it taking grouping rows
    // into account.
    addCommand(menu, rows.size() == 1 ? localized("Restore to file…") : localized("Restore to folder…"), RestoreSelection);
    // Messages also restore as one mailbox folder; the window has no menu of
    // its own for item commands, so the list's menu offers it.
    if (std::all_of(rows.begin(), rows.end(), [](const TDWItemRow &row) { return row.service == TDWServiceIds::Mail && !row.isGrouping; })) {
        // Offered only when every selected row is a mail message and none is a grouping.
        QAction *mailbox = addCommand(menu, localized("Restore as Mailbox Folder…"), RestoreAsMailbox);
        mailbox->setToolTip(localized("A folder ending in .mbox with one file per message, as the backup keeps them; "
                                      "mail programs on Linux do not import it."));
    }
    if (rows.size() == 1) {
        const TDWItemRow &row = rows.first();
        // The guard resets this context on every exit from the block, so the objects fetched for
        // the menu do not stay loaded.
        const std::unique_ptr<TDWManagedObjectContext> moc = TDWMasterStore::shared().newMoc();
        const auto reset = qScopeGuard([&moc] { moc->reset(); });
        const TDWDoc::Ptr doc = std::dynamic_pointer_cast<TDWDoc>(moc->existingObjectWithID(row.docObjectId, nullptr));
        // Stays null when the row's document no longer exists in the store.
        const TDWDocRev::Ptr latest = doc ? TDWDocRev::latestForDoc(doc, {}, *moc, nullptr) : nullptr;
        const QVariantMap docType = TDWServiceTable::shared().docTypeConfig(row.docType);
        // History is offered only for document types whose configuration sets "showRevs".
        if (docType.value(QStringLiteral("showRevs")).toBool())
            addCommand(menu, localized("History of “%1”").arg(row.name), ShowHistory);
        if (!row.isGrouping) {
            menu->addSeparator();
            addCommand(menu, QStringLiteral("Copy"), Copy);
            // Offered only for bookmarks and subscriptions; validate then enables it only when a
            // link can actually be derived.
            if (doc && (doc->docType() == QLatin1String("bookmark") || doc->docType() == QLatin1String("subscription")))
                addCommand(menu, QStringLiteral("Copy link"), CopyLink);
            // Reveal and Open get empty titles here; validate fills them in just below.
            addCommand(menu, QString(), Reveal);
            addCommand(menu, QString(), Open);
            // The second argument is true when the candidate is the row's own revision rather than
            // another one.
            if (const TDWDocRev::Ptr candidate = TDWItemListActions::retrievalCandidate(row, *moc))
                addOpenWith(menu, *candidate, candidate->objectID() == row.docRevId);
        }
        const bool present = doc && !doc->deleted();
        // Diagnostics need a present document, a service with a diagnostic class, a non-grouping
        // document type, and a view that is not showing historical data.
        const bool diagnostics = present && !TDWServiceTable::shared().serviceConfig(row.service).diagnosticClass.isEmpty()
                                 && !docType.value(QStringLiteral("isGrouping")).toBool() && !m_historical;
        // The toggle appears for a failed or pending download, and also for any item already
        // excluded, so that it can be included again.
        const bool toggle = present && latest && !row.isGrouping
                            && (latest->exportStatus() == TDWDocRev::DownloadFailed || latest->exportStatus() == TDWDocRev::DownloadPending
                                || !doc->includeInStatus());
        // One separator serves both the toggle and the diagnostics entries.
        if (diagnostics || toggle)
            menu->addSeparator();
        if (toggle)
            addCommand(menu,
                       doc->includeInStatus() ? localized("Exclude item from status determination")
                                              : localized("Include item in status determination"),
                       ToggleIncludeInStatus);
        if (diagnostics)
            addCommand(menu, localized("Perform diagnostics…"), PerformDiagnostic);
    }
    // The selection and the store can change between building the menu and showing it, so every
    // action is checked again right before display.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction *action : menu->actions())
            validate(action);
    });
    for (QAction *action : menu->actions())
        validate(action);
    return menu;
}

void TDWDataView::addOpenWith(QMenu *menu, const TDWDocRev &candidate, bool ownRevision)
{
    // No submenu is added when no application is found for the backed-up file.
    QMenu *apps = TDWOpenFileUtils::appMenuForPath(TDWItemListActions::backedUpPath(candidate), menu);
    if (!apps)
        return;
    // The capitalisation of the title differs depending on whether the candidate is the row's own
    // revision.
    apps->setTitle(ownRevision ? localized("Open With") : localized("Open with"));
    connect(apps, &QMenu::triggered, this, [this](QAction *chosen) {
        // The application is applied to the rows selected at the moment of choice; an action
        // without a desktop id is ignored.
        if (const QString desktopId = chosen->property(TDWOpenFileUtils::AppNameProperty).toString(); m_actions && !desktopId.isEmpty())
            m_actions->openSelectionWithApp(selectedRows(), desktopId);
    });
    menu->addMenu(apps);
}

void TDWDataView::validate(QAction *action) const
{
    const int command = action->data().toInt();
    // Actions with no stored command read as 0 and are left unchanged.
    if (command == 0)
        return;
    const QList<TDWItemRow> rows = selectedRows();
    const std::unique_ptr<TDWManagedObjectContext> moc = TDWMasterStore::shared().newMoc();
    const auto reset = qScopeGuard([&moc] { moc->reset(); });
    const auto hasCandidate = [&](const TDWItemRow &row) { return TDWItemListActions::retrievalCandidate(row, *moc) != nullptr; };
    switch (command) {
    case RestoreAsMailbox:
        action->setEnabled(std::any_of(rows.begin(), rows.end(), hasCandidate));
        break;
    case RestoreSelection:
        // For example, a single folder row enables the action when it is a grouping and is titled
        // "Restore to folder…"; "file" is used only for one non-grouping row.
        action->setEnabled(std::any_of(rows.begin(), rows.end(), [&](const TDWItemRow &row) { return row.isGrouping || hasCandidate(row); }));
        action->setText(rows.size() == 1 && !rows.first().isGrouping ? localized("Restore to file…") : localized("Restore to folder…"));
        break;
    case Reveal: {
        // Judged from the first row's revision only: the action is enabled only when that
        // revision's export status is BackedUp.
        const auto revision = rows.isEmpty() ? nullptr : std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(rows.first().docRevId, nullptr));
        action->setEnabled(revision && revision->exportStatus() == TDWDocRev::BackedUp);
        action->setText(localized("Show in Folder"));
        break;
    }
    case Open: {
        const TDWDocRev::Ptr candidate = rows.size() == 1 ? TDWItemListActions::retrievalCandidate(rows.first(), *moc) : nullptr;
        action->setEnabled(candidate != nullptr);
        // Titled "Open most recent" when the file to open is a revision other than the row's own.
        action->setText(candidate && candidate->objectID() != rows.first().docRevId ? localized("Open most recent") : localized("Open"));
        break;
    }
    case ShowHistory:
        // Enabled only while the first row's document still exists in the store.
        action->setEnabled(!rows.isEmpty() && moc->existingObjectWithID(rows.first().docObjectId, nullptr) != nullptr);
        break;
    case Copy:
        action->setEnabled(!rows.isEmpty());
        break;
    case CopyLink: {
        const auto revision = rows.isEmpty() ? nullptr : std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(rows.first().docRevId, nullptr));
        const TDWDoc::Ptr doc = revision ? revision->doc() : nullptr;
        // A link exists for a subscription whose id starts with "feed/", or for a bookmark whose
        // revision has a content URL; only the first row is checked.
        action->setEnabled(doc
                           && ((doc->docType() == QLatin1String("subscription") && doc->docId().startsWith(QLatin1String("feed/")))
                               || (doc->docType() == QLatin1String("bookmark") && !revision->contentUrl().isEmpty())));
        break;
    }
    // Covers ToggleIncludeInStatus and PerformDiagnostic, whose conditions were already checked
    // when the menu was built.
    default:
        action->setEnabled(true);
    }
}

void TDWDataView::perform(Command command)
{
    // Uses the selection at the time the action is triggered, not the one the menu was built for.
    const QList<TDWItemRow> rows = selectedRows();
    if (!m_actions || rows.isEmpty())
        return;
    switch (command) {
    case RestoreSelection: m_actions->restoreSelection(rows, false); break;
    case RestoreAsMailbox: m_actions->restoreSelection(rows, true); break;
    // The history shows only the first selected row.
    case ShowHistory: emit historyRequested(rows.first()); break;
    case Reveal: m_actions->revealSelection(rows); break;
    case Open: m_actions->openSelection(rows); break;
    case Copy: m_actions->copyNames(rows); break;
    case CopyLink: m_actions->copyLinks(rows); break;
    case ToggleIncludeInStatus: m_actions->toggleIncludeInStatus(rows); break;
    case PerformDiagnostic: m_actions->performDiagnostic(rows); break;
    }
}

void TDWDataView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = contextMenuAt(event->pos());
    if (!menu)
        return;
    // popup does not block, so the menu deletes itself on close instead of being deleted here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TDWDataView::keyPressEvent(QKeyEvent *event)
{
    // With no actions object or a missing backup folder, the copy shortcut falls through to the
    // tree view's own handling.
    if (event->matches(QKeySequence::Copy) && m_actions && !backupFolderMissing()) {
        m_actions->copyNames(selectedRows());
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TDWDataView::mousePressEvent(QMouseEvent *event)
{
    // Recorded before the base class runs, so startDrag knows which row the drag began on even if
    // that row is not selected.
    m_pressed = indexAt(event->position().toPoint());
    QTreeView::mousePressEvent(event);
}

// The supported actions argument is ignored; the drag always offers copy only.
void TDWDataView::startDrag(Qt::DropActions)
{
    if (!m_actions || backupFolderMissing())
        return;
    QList<TDWItemRow> rows = selectedRows();
    // A drag that starts on a row outside the selection carries that row.
    const auto *model = qobject_cast<const TDWItemListModel *>(this->model());
    // Dragging from a row outside the selection carries only that row, regardless of what is
    // selected.
    if (m_pressed.isValid() && model && model->dataSet() && !selectionModel()->isRowSelected(m_pressed.row(), QModelIndex()))
        rows = {model->dataSet()->itemAtIndex(m_pressed.row())};
    QStringList names;
    for (const TDWItemRow &row : std::as_const(rows))
        names << row.name;
    // The names, one per line, become the drag's plain text; a null result cancels the drag.
    QMimeData *data = m_actions->dragData(rows, names.join(QLatin1Char('\n')));
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // Several rows show a 32-pixel folder icon; a single row shows its own item icon at 48 pixels.
    drag->setPixmap(rows.size() > 1 ? TDWFileIcons::shared().iconNamed(QStringLiteral("folder")).pixmap(32)
                                    : TDWFileIcons::shared().iconForItem(rows.first().ext, rows.first().isGrouping).pixmap(48));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

/*
 * Shows the backup's item list as a tree over a TDWItemListModel, remembers which rows are
 * expanded and selected by their persistent ids under an autosave name, and restores that memory
 * whenever the model resets or a row's children arrive. Right-clicking builds a context menu of
 * commands. Each command's enabled state and title come from TDWSelectionFacts, which is cached
 * per selected row list, and the chosen command runs through the TDWItemListActions object in
 * m_actions. Dragging hands the selected top-level rows, or the pressed row, to the same actions
 * object as copy-only mime data. The context menu, the Copy shortcut and dragging all do nothing
 * while the settings flag says the backup folder is missing.
 */
#include "ui/browser/TDWDataView.h"

#include "browser/TDWDataSet.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/store/TDWContextReset.h"
#include "ui/browser/TDWItemListActions.h"
#include "ui/browser/TDWFileIcons.h"
#include "ui/browser/TDWItemListModel.h"
#include "ui/common/TDWOpenFileUtils.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QItemSelection>
#include <QMimeData>
#include <QCoreApplication>
#include <QMenu>
#include <QSet>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWDataView", text);
}

// The menu, the Copy shortcut and dragging check this flag first and do nothing while it is set.
bool backupFolderMissing(const TDWEngineContext &engine)
{
    return engine.defaults().boolForKey(TDWSettingsKeys::BackupDirIsMissing);
}

// More selected rows than this are remembered as no selection.
constexpr qsizetype MaxRememberedSelection = 1000;

// The rows from the top down to the index: the order the list shows rows in.
QList<int> rowPath(QModelIndex index)
{
    QList<int> path;
    // Comparing two such lists element by element gives the order the tree shows rows in. For
    // example, [0, 2] sorts before [1], which sorts before [1, 0].
    for (; index.isValid(); index = index.parent())
        path.prepend(index.row());
    return path;
}

// The id of the row under `parent` that leads to `id`, which lies below `prefix`.
QString levelId(const QString &id, const QString &prefix)
{
    // With prefix "a/", the id "a/b/c" gives "a/b". With an empty prefix, "x/y" gives "x".
    return prefix + id.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
}

} // namespace

TDWDataView::TDWDataView(const TDWEngineContext &engine, QWidget *parent)
    : QTreeView(parent)
    , m_engine(engine)
    , m_memory(engine)
{
    // Only drags out of the list are supported, and they always copy.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) { rememberExpansion(index, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &index) { rememberExpansion(index, false); });
}

void TDWDataView::setModel(QAbstractItemModel *model)
{
    auto *items = qobject_cast<TDWItemListModel *>(model);
    // itemModel() uses a static_cast that relies on this being a TDWItemListModel.
    Q_ASSERT(items);
    QTreeView::setModel(items);
    // A reset clears the selection, and m_restoring keeps rememberSelection from saving that empty
    // selection over the memory.
    connect(items, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_restoring = true; });
    connect(items, &QAbstractItemModel::modelReset, this, [this] {
        m_restoring = false;
        restoreBelow({});
    });
    connect(items, &TDWItemListModel::childrenArrived, this, &TDWDataView::restoreBelow);
    // Connected after the base setModel because that call installs a new selection model.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TDWDataView::rememberSelection);
}

TDWItemListModel *TDWDataView::itemModel() const
{
    return static_cast<TDWItemListModel *>(model());
}

void TDWDataView::setAutosaveName(const QString &name)
{
    m_memory.setAutosaveName(name);
}

void TDWDataView::rememberExpansion(const QModelIndex &index, bool expanded)
{
    const QString id = index.data(TDWItemListModel::PersistentIdRole).toString();
    if (id.isEmpty())
        return;
    QStringList ids = m_memory.expanded();
    // A collapsed row's descendants stay remembered: they open again with it.
    if (expanded && !ids.contains(id))
        ids.append(id);
    else if (!expanded)
        ids.removeAll(id);
    m_memory.setExpanded(ids);
    // When the children are not loaded yet, the childrenArrived connection restores below this row
    // once they come.
    if (expanded && itemModel()->childrenLoaded(index))
        restoreBelow(index);
}

void TDWDataView::rememberSelection()
{
    // An empty model selects nothing, so remembering at that point would wipe the memory.
    if (m_restoring || itemModel()->rowCount() == 0)
        return;
    QStringList ids;
    const QModelIndexList selected = orderedSelection();
    // For example, 1001 selected rows leave ids empty, so the memory is set to no selection.
    if (selected.size() <= MaxRememberedSelection)
        for (const QModelIndex &index : selected)
            ids << index.data(TDWItemListModel::PersistentIdRole).toString();
    m_memory.setSelected(ids);
}

bool TDWDataView::forgetsUnresolvedBelow(const QModelIndex &parent) const
{
    const TDWDataSet *set = itemModel()->dataSet().get();
    // A past snapshot may lack what the present holds, and a page the rest of the list.
    if (!set || set->query().snapshotDate.isValid())
        return false;
    // Pruning is allowed only when every row under parent is known: the parent's children are
    // loaded, or at top level the data set has not failed and holds all of its items.
    return parent.isValid() ? itemModel()->childrenLoaded(parent) : !set->failed() && set->itemCount() == set->totalItemCount();
}

void TDWDataView::restoreBelow(const QModelIndex &parent)
{
    TDWItemListModel *items = itemModel();
    // Without an autosave name there is no memory to restore. Rows under a parent whose children
    // are not loaded are handled later, through childrenArrived.
    if (m_memory.autosaveName().isEmpty() || (parent.isValid() && !items->childrenLoaded(parent)))
        return;
    const QSet<QString> expandedSet(m_memory.expanded().begin(), m_memory.expanded().end());
    const QSet<QString> selectedSet(m_memory.selected().begin(), m_memory.selected().end());
    QSet<QString> present;
    QItemSelection selection;
    // Neighbouring rows go in as one range: a page selected whole is one, which
    // keeps every later look at the selection (each painted row asks) short.
    QModelIndex runFirst;
    QModelIndex runLast;
    const auto endRun = [&] {
        if (runFirst.isValid())
            selection.select(runFirst, runLast);
        runFirst = runLast = {};
    };
    // For example, selected rows 0–2, an unselected row 3 and a selected row 4 give two ranges,
    // 0–2 and 4–4.
    for (int row = 0; row < items->rowCount(parent); ++row) {
        const QModelIndex index = items->index(row, 0, parent);
        const TDWItemRow *item = items->rowAt(index);
        if (!item)
            continue;
        present.insert(item->persistentId);
        if (selectedSet.contains(item->persistentId)) {
            if (!runFirst.isValid())
                runFirst = index;
            runLast = index;
        } else {
            endRun();
        }
        if (!expandedSet.contains(item->persistentId))
            continue;
        // Expanding restores below the row once its children are there; they
        // are asked for now, since a view not yet laid out asks only when it is.
        if (isExpanded(index))
            restoreBelow(index);
        else
            expand(index);
        if (items->canFetchMore(index))
            items->fetchMore(index);
    }
    endRun();
    if (!selection.isEmpty()) {
        // m_restoring stops the selectionChanged handler from saving this partial selection.
        // Saving it would drop remembered ids that lie under parents not yet loaded.
        m_restoring = true;
        selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_restoring = false;
    }
    // Remembered ids that lead to no present row are forgotten only when the list below parent is
    // complete.
    if (!forgetsUnresolvedBelow(parent))
        return;
    const QString prefix = parent.isValid() ? parent.data(TDWItemListModel::PersistentIdRole).toString() + QLatin1Char('/') : QString();
    // An id lies under parent when it starts with the prefix. It is unresolved when the row at
    // this level that leads to it, for example "a/b" for "a/b/c" under "a/", is not among the
    // present rows.
    const auto unresolved = [&](const QString &id) { return id.startsWith(prefix) && !present.contains(levelId(id, prefix)); };
    // What is remembered now: restoring the rows below may have forgotten some already.
    QStringList keptExpanded = m_memory.expanded();
    keptExpanded.removeIf(unresolved);
    QStringList keptSelected = m_memory.selected();
    keptSelected.removeIf(unresolved);
    m_memory.setExpanded(keptExpanded);
    m_memory.setSelected(keptSelected);
}

QModelIndexList TDWDataView::orderedSelection() const
{
    // selectedRows() does not list rows in display order, so they are sorted by their row paths.
    QModelIndexList selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    std::sort(selected.begin(), selected.end(), [](const QModelIndex &a, const QModelIndex &b) { return rowPath(a) < rowPath(b); });
    return selected;
}

QList<TDWItemRow> TDWDataView::selectedRows() const
{
    QList<TDWItemRow> rows;
    for (const QModelIndex &index : orderedSelection())
        if (const TDWItemRow *row = itemModel()->rowAt(index))
            rows << *row;
    return rows;
}

const TDWItemRow *TDWDataView::soleSelectedRow() const
{
    if (!selectionModel())
        return nullptr;
    // From the selection's ranges: listing its rows costs a look at every range for each row.
    QModelIndex sole;
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        const QModelIndex first = range.model()->index(range.top(), 0, range.parent());
        // Several ranges are accepted only when they all start at the same row, which happens when
        // the same row is selected in separate column ranges. Any range more than one row tall
        // fails.
        if (range.height() != 1 || (sole.isValid() && first != sole))
            return nullptr;
        sole = first;
    }
    return itemModel()->rowAt(sole);
}

bool TDWDataView::hasSelectedAncestor(const QModelIndex &index) const
{
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent())
        if (selectionModel()->isRowSelected(ancestor.row(), ancestor.parent()))
            return true;
    return false;
}

QList<TDWItemRow> TDWDataView::selectedTopLevelRows() const
{
    QList<TDWItemRow> rows;
    for (const QModelIndex &index : orderedSelection())
        if (const TDWItemRow *row = itemModel()->rowAt(index); row && !hasSelectedAncestor(index))
            rows << *row;
    return rows;
}

bool TDWDataView::multipleTopLevelSelected() const
{
    const QModelIndexList selected = orderedSelection();
    return std::count_if(selected.begin(), selected.end(), [](const QModelIndex &index) { return !index.parent().isValid(); }) > 1;
}

QAction *TDWDataView::addCommand(QMenu *menu, const QString &title, Command command)
{
    QAction *action = menu->addAction(title);
    action->setData(int(command));
    connect(action, &QAction::triggered, this, [this, command] { perform(command); });
    return action;
}

QMenu *TDWDataView::contextMenuAt(const QPoint &pos)
{
    if (backupFolderMissing(m_engine))
        return nullptr;
    const QModelIndex clicked = indexAt(pos);
    if (!clicked.isValid())
        return nullptr;
    // Right-clicking a row outside the selection replaces the selection with that row.
    // Right-clicking a selected row keeps a multiple selection.
    if (!selectionModel()->isRowSelected(clicked.row(), clicked.parent()))
        selectionModel()->select(clicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QList<TDWItemRow> rows = selectedRows();
    if (rows.isEmpty())
        return nullptr;
    // A menu about to show reads the selection's facts afresh, once for all its items.
    m_facts.reset();

    auto *menu = new QMenu(localized("Backup"), this);
    addCommand(menu, rows.size() == 1 ? localized("Restore to file…") : localized("Restore to folder…"), RestoreSelection);
    // Messages also restore as one mailbox folder; the window has no menu of
    // its own for item commands, so the list's menu offers it.
    if (std::all_of(rows.begin(), rows.end(), [](const TDWItemRow &row) { return row.service == TDWServiceIds::Mail && !row.isGrouping; })) {
        QAction *mailbox = addCommand(menu, localized("Restore as Mailbox Folder…"), RestoreAsMailbox);
        mailbox->setToolTip(localized("A folder ending in .mbox with one file per message, as the backup keeps them; "
                                      "mail programs on Linux do not import it."));
        addCommand(menu, localized("Restore to Gmail…"), RestoreToGmail);
    }
    if (rows.size() == 1) {
        const TDWItemRow &row = rows.first();
        const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        const TDWContextReset reset(moc.get());
        const TDWDoc::Ptr doc = std::dynamic_pointer_cast<TDWDoc>(moc->existingObjectWithID(row.docObjectId, nullptr));
        const TDWDocRev::Ptr latest = doc ? TDWDocRev::latestForDoc(doc, {}, *moc, nullptr) : nullptr;
        const QVariantMap docType = m_engine.serviceTable().docTypeConfig(row.docType);
        if (docType.value(QStringLiteral("showRevs")).toBool())
            addCommand(menu, localized("History of “%1”").arg(row.name), ShowHistory);
        if (!row.isGrouping) {
            menu->addSeparator();
            addCommand(menu, QStringLiteral("Copy"), Copy);
            if (doc && (doc->docType() == QLatin1String("bookmark") || doc->docType() == QLatin1String("subscription")))
                addCommand(menu, QStringLiteral("Copy link"), CopyLink);
            // Reveal and Open get their titles in validate, which runs just below and again before
            // each showing.
            addCommand(menu, QString(), Reveal);
            addCommand(menu, QString(), Open);
            if (const TDWDocRev::Ptr candidate = TDWItemListActions::retrievalCandidate(row, *moc))
                addOpenWith(menu, *candidate, candidate->objectID() == row.docRevId);
        }
        const bool present = doc && !doc->deleted();
        // Diagnostics need a present document, a diagnostic class for the row's service and a
        // document type that is not a grouping, and are not offered while m_historical is set.
        const bool diagnostics = present && !m_engine.serviceTable().serviceConfig(row.service).diagnosticClass.isEmpty()
                                 && !docType.value(QStringLiteral("isGrouping")).toBool() && !m_historical;
        // Offered when the latest revision's download failed or is pending, and also when the
        // document is already excluded, so that it can be included again.
        const bool toggle = present && latest && !row.isGrouping
                            && (latest->exportStatus() == TDWDocRev::DownloadFailed || latest->exportStatus() == TDWDocRev::DownloadPending
                                || !doc->includeInStatus());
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
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validate(menu->actions()); });
    validate(menu->actions());
    return menu;
}

void TDWDataView::addOpenWith(QMenu *menu, const TDWDocRev &candidate, bool ownRevision)
{
    // When no application menu is returned for the backed-up path, no Open With submenu is added.
    QMenu *apps = TDWOpenFileUtils::appMenuForPath(TDWItemListActions::backedUpPath(candidate), menu);
    if (!apps)
        return;
    apps->setTitle(ownRevision ? localized("Open With") : localized("Open with"));
    connect(apps, &QMenu::triggered, this, [this](QAction *chosen) {
        // Entries without a desktop id are ignored. The rows are read again when the entry is
        // triggered.
        if (const QString desktopId = chosen->property(TDWOpenFileUtils::AppNameProperty).toString(); m_actions && !desktopId.isEmpty())
            m_actions->openSelectionWithApp(selectedRows(), desktopId);
    });
    menu->addMenu(apps);
}

const TDWSelectionFacts &TDWDataView::selectionFacts() const
{
    const QList<TDWItemRow> rows = selectedRows();
    // The facts are read again only when the selected rows differ from the rows they were read
    // for. contextMenuAt clears them before each new menu.
    if (!m_facts || m_facts->rows() != rows)
        m_facts = TDWSelectionFacts::read(m_engine, rows);
    return *m_facts;
}

void TDWDataView::validate(const QList<QAction *> &actions) const
{
    const TDWSelectionFacts &facts = selectionFacts();
    const QList<TDWItemRow> &rows = facts.rows();
    const auto hasBackup = [&facts](const TDWItemRow &row) { return facts.hasBackup(row); };
    for (QAction *action : actions) {
        switch (action->data().toInt()) {
        // Separators and the Open With submenu entry carry no data, read here as 0, and are left
        // as they are.
        case 0:
            break;
        case RestoreAsMailbox:
        case RestoreToGmail:
            action->setEnabled(std::any_of(rows.begin(), rows.end(), hasBackup));
            break;
        case RestoreSelection: {
            action->setEnabled(std::any_of(rows.begin(), rows.end(), [&](const TDWItemRow &row) { return row.isGrouping || hasBackup(row); }));
            // Named by what is restored: a row inside another selected one goes with it.
            const QList<TDWItemRow> topLevel = selectedTopLevelRows();
            // For example, a folder selected together with a file inside it leaves one grouping
            // top-level row, so the title is "Restore to folder…". A single selected file gives
            // "Restore to file…".
            action->setText(topLevel.size() == 1 && !topLevel.first().isGrouping ? localized("Restore to file…") : localized("Restore to folder…"));
            break;
        }
        case Reveal:
            action->setEnabled(!rows.isEmpty() && facts.backedUp(rows.first()));
            action->setText(localized("Show in Folder"));
            break;
        case Open: {
            // Another revision of the item stands in for one not backed up itself.
            const bool one = rows.size() == 1 && hasBackup(rows.first());
            action->setEnabled(one);
            action->setText(one && !facts.backedUp(rows.first()) ? localized("Open most recent") : localized("Open"));
            break;
        }
        case ShowHistory:
            action->setEnabled(!rows.isEmpty() && facts.exists(rows.first()));
            break;
        case Copy:
            action->setEnabled(!rows.isEmpty());
            break;
        case CopyLink: {
            const TDWItemRow *row = rows.isEmpty() ? nullptr : &rows.first();
            // A subscription needs a docId starting with "feed/", and a bookmark needs a content
            // URL among the facts.
            action->setEnabled(row && facts.exists(*row)
                               && ((row->docType == QLatin1String("subscription") && row->docId.startsWith(QLatin1String("feed/")))
                                   || (row->docType == QLatin1String("bookmark") && !facts.contentUrl(*row).isEmpty())));
            break;
        }
        default:
            // Every other command is enabled, including the status toggle and diagnostics, which
            // were only added when they apply.
            action->setEnabled(true);
        }
    }
}

void TDWDataView::perform(Command command)
{
    // The rows are read when the command runs, not when the menu was built.
    const QList<TDWItemRow> rows = selectedRows();
    if (!m_actions || rows.isEmpty())
        return;
    switch (command) {
    // The restore commands take only top-level rows so that a row inside a selected folder is not
    // restored twice.
    case RestoreSelection: m_actions->restoreSelection(selectedTopLevelRows(), false); break;
    case RestoreAsMailbox: m_actions->restoreSelection(selectedTopLevelRows(), true); break;
    case RestoreToGmail: m_actions->restoreToGmail(selectedTopLevelRows()); break;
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
    // popup does not block, so the menu deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TDWDataView::keyPressEvent(QKeyEvent *event)
{
    // The Copy shortcut copies the names of the selected rows instead of running the tree view's
    // own copy handling.
    if (event->matches(QKeySequence::Copy) && m_actions && !backupFolderMissing(m_engine)) {
        m_actions->copyNames(selectedRows());
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TDWDataView::mousePressEvent(QMouseEvent *event)
{
    // The pressed row is kept because startDrag is not given the press position.
    m_pressed = indexAt(event->position().toPoint());
    QTreeView::mousePressEvent(event);
}

QList<TDWItemRow> TDWDataView::draggedRows(const QModelIndex &pressed) const
{
    // A drag that starts on a row outside the selection carries that row.
    if (const TDWItemRow *row = itemModel()->rowAt(pressed); row && !selectionModel()->isRowSelected(pressed.row(), pressed.parent()))
        return {*row};
    return selectedTopLevelRows();
}

QMimeData *TDWDataView::dragData(const QList<TDWItemRow> &rows) const
{
    if (!m_actions || backupFolderMissing(m_engine) || rows.isEmpty())
        return nullptr;
    QStringList names;
    for (const TDWItemRow &row : rows)
        names << row.name;
    // The names go in one per line. For example, rows named "a" and "b" give "a\nb".
    return m_actions->dragData(rows, names.join(QLatin1Char('\n')));
}

void TDWDataView::startDrag(Qt::DropActions)
{
    const QList<TDWItemRow> rows = draggedRows(m_pressed);
    QMimeData *data = dragData(rows);
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // Data is only returned for a non-empty row list, so rows.first() exists here. Several rows
    // are shown with a 32-pixel folder icon, and one row with its own 48-pixel icon.
    drag->setPixmap(rows.size() > 1 ? m_engine.part<TDWFileIcons>().iconNamed(QStringLiteral("folder")).pixmap(32)
                                    : m_engine.part<TDWFileIcons>().iconForItem(rows.first().ext, rows.first().isGrouping).pixmap(48));
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

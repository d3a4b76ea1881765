/*
 * Builds and runs a tool window that lists every revision of one backed-up item, newest first. The
 * constructor builds the widgets, loads rows from a fresh managed object context and shows them.
 * It then subscribes to retrieval and list-refresh notifications, whose handlers rebuild one row
 * or all rows. Each Row caches what the table needs, so display and selection work without the
 * store, while reveal and open fetch the live revision again by its object id. Restoring and
 * dragging go through the shared TDWItemListActions, and opening and closing the preview is left
 * to whoever listens to the preview signals.
 */
#include "ui/browser/TDWHistoryViewController.h"

#include "browser/TDWDataSet.h"
#include "browser/TDWStatusLabels.h"
#include "common/BKSDateFormatUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/desktop/TDWFileManager.h"
#include "platform/store/TDWContextReset.h"
#include "restore/TDWRestorePaths.h"
#include "ui/common/BKSErrorAlerts.h"
#include "ui/browser/TDWFileIcons.h"
#include "ui/browser/TDWItemListActions.h"
#include "ui/common/TDWOpenFileUtils.h"
#include "ui/browser/TDWRevisionTableView.h"
#include "ui/browser/TDWViewControllerUtilities.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWHistoryViewController", text);
}

// Copies into a Row what the table shows and what later selection, sorting and actions need, so
// none of them reads the store. sortOrder is always firstSeenDate, while the date label prefers
// lastModifiedDate, so the date shown and the sort key may differ.
TDWHistoryViewController::Row rowFor(const TDWEngineContext &engine, const TDWDocRev::Ptr &revision, const TDWDoc &doc)
{
    TDWHistoryViewController::Row row;
    row.docRevId = revision->objectID();
    row.title = revision->title();
    row.sortOrder = revision->firstSeenDate();
    row.status = TDWStatusLabels::statusLabelFor(engine, revision);
    // Only non-grouping documents are marked red, and only for the DownloadFailed and FileMissing
    // statuses; showRows colours just the Status column with it.
    row.red = !doc.isGrouping(engine.serviceTable()) && (revision->exportStatus() == TDWDocRev::DownloadFailed || revision->exportStatus() == TDWDocRev::FileMissing);
    const QDateTime date = revision->lastModifiedDate().isValid() ? revision->lastModifiedDate() : revision->firstSeenDate();
    row.label = BKSDateFormatUtils::formatDate(date, true);
    row.filePath = revision->filePath();
    row.exportStatus = revision->exportStatus();
    return row;
}

} // namespace

// Notifications are subscribed only after the first load and display. If the item has no latest
// revision at construction, loadRows returns false here and the window starts with no rows and an
// empty heading.
TDWHistoryViewController::TDWHistoryViewController(const TDWEngineContext &engine, const TDWManagedObjectID &docObjectId, TDWItemListActions *actions,
                                                   QWidget *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_docObjectId(docObjectId)
    , m_actions(actions)
{
    buildWindow();
    loadRows();
    showRows();
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    // The three retrieval notifications rebuild only the affected row; the two refresh
    // notifications reload every row. Each token is kept so the destructor can unsubscribe.
    for (const TDWNotificationName name : {TDWNotifications::RetrievalStarted, TDWNotifications::RetrievalAttempted, TDWNotifications::ExportMissing})
        m_observers << center.addObserver(name, [this](const TDWNotification &n) { retrievalStatusChanged(n); }, this);
    for (const TDWNotificationName name : {TDWNotifications::IndexRetrievalSucceeded, TDWNotifications::ExcludeRulesChanged})
        m_observers << center.addObserver(name, [this](const TDWNotification &n) { docListRefresh(n); }, this);
}

TDWHistoryViewController::~TDWHistoryViewController()
{
    // Unsubscribes before anything else, so no handler runs while members are being destroyed.
    for (TDWNotificationCenter::Token token : std::as_const(m_observers))
        TDWNotificationCenter::defaultCenter().removeObserver(token);
    // The window's parent is the browser's window, not this controller, so it is deleted here. The
    // QPointer is null when the browser window already deleted it, and deleting null does nothing.
    delete m_window.data();
}

void TDWHistoryViewController::buildWindow()
{
    // parent() is the QObject parent given to the constructor. When it is a widget, the window
    // hangs off that widget's top-level window; otherwise the window has no parent.
    auto *parentWindow = qobject_cast<QWidget *>(parent());
    // A tool window of the browser: it stays in front of it without grabbing the mouse.
    m_window = new QWidget(parentWindow ? parentWindow->window() : nullptr, Qt::Tool);
    m_window->setObjectName(QStringLiteral("TDWHistoryView"));
    m_window->resize(520, 360);
    // Watches its own window, so eventFilter emits closed() for every close: from the Close
    // button, from the title bar or from docListRefresh.
    m_window->installEventFilter(this);
    m_titleField = new QLabel(m_window);
    m_titleField->setTextFormat(Qt::PlainText);
    QFont bold = m_titleField->font();
    bold.setBold(true);
    m_titleField->setFont(bold);

    // The table takes its drag contents from dragData, which gives null for a row that is not
    // backed up.
    m_table = new TDWRevisionTableView(m_window);
    m_table->setDragData([this] { return dragData(); });
    m_table->setColumnCount(3);
    m_table->setHeaderLabels({localized("Name"), localized("Date"), localized("Status")});
    m_table->setRootIsDecorated(false);
    m_table->setUniformRowHeights(true);
    m_table->setIconSize(QSize(32, 32));
    // With single selection, the first selected item that selectedRow reads is the only one.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Name takes all spare width, and Date and Status keep 140 pixels each, because the last
    // section no longer stretches.
    m_table->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->header()->setStretchLastSection(false);
    m_table->header()->resizeSection(1, 140);
    m_table->header()->resizeSection(2, 140);
    connect(m_table, &QTreeWidget::itemSelectionChanged, this, &TDWHistoryViewController::selectionChanged);
    connect(m_table, &QTreeWidget::itemDoubleClicked, this, [this] { openSelection(); });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // A right-click on empty space below the rows shows no menu.
        if (!m_table->itemAt(pos))
            return;
        QMenu *menu = contextMenu();
        // contextMenu builds a new menu for each click, with the window as parent;
        // WA_DeleteOnClose frees it once it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(pos));
    });

    // Both shortcuts act only while the table has focus (WidgetShortcut), so a Space typed
    // anywhere else is not taken.
    for (const auto &[key, command] : {std::pair{Qt::Key_Space, &TDWHistoryViewController::togglePreview},
                                       std::pair{Qt::Key_Escape, &TDWHistoryViewController::previewClosed}}) {
        auto *action = new QAction(m_table);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut);
        connect(action, &QAction::triggered, this, command);
        m_table->addAction(action);
    }

    m_restoreButton = new QPushButton(localized("Restore…"), m_window);
    m_revealButton = new QPushButton(localized("Show in Folder"), m_window);
    m_previewButton = new QPushButton(localized("Preview"), m_window);
    // The button leaves the keyboard with the table, where Space closes the preview again.
    m_previewButton->setFocusPolicy(Qt::NoFocus);
    auto *close = new QPushButton(localized("Close"), m_window);
    connect(m_restoreButton, &QPushButton::clicked, this, &TDWHistoryViewController::restoreSelection);
    connect(m_revealButton, &QPushButton::clicked, this, &TDWHistoryViewController::revealSelection);
    connect(m_previewButton, &QPushButton::clicked, this, &TDWHistoryViewController::togglePreview);
    // Close goes through QWidget::close, so the event filter sees the Close event and emits
    // closed().
    connect(close, &QPushButton::clicked, m_window, &QWidget::close);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_restoreButton);
    buttons->addWidget(m_revealButton);
    buttons->addWidget(m_previewButton);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(m_window);
    layout->addWidget(m_titleField);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    TDWWindowUtilities::placeWindow(m_engine, m_window);
}

// Passes every event on unchanged; the close is only observed, never refused or consumed.
bool TDWHistoryViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close)
        emit closed();
    return QObject::eventFilter(watched, event);
}

QString TDWHistoryViewController::title() const
{
    // Holds whatever loadRows last set, and is empty until a load succeeds.
    return m_titleField->text();
}

// Reads the item from a fresh context on each call. It returns false when the item's object no
// longer exists or has no latest revision, and then leaves the rows, heading and cached ids
// untouched; docListRefresh closes the window in that case.
bool TDWHistoryViewController::loadRows()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    const TDWDoc::Ptr doc = std::dynamic_pointer_cast<TDWDoc>(moc->existingObjectWithID(m_docObjectId, nullptr));
    const TDWDocRev::Ptr latest = doc ? TDWDocRev::latestForDoc(doc, {}, *moc, nullptr) : nullptr;
    if (!latest)
        return false;
    // Cached for filtering notifications: retrievalStatusChanged matches m_docId, and
    // docListRefresh matches the username and service.
    m_docId = doc->docId();
    m_accountUsername = doc->accountUsername();
    m_service = doc->service();
    // The heading uses the latest revision's title, even when older revisions carry other titles.
    m_titleField->setText(localized("History of “%1”").arg(latest->title()));
    // Named as its heading, so that the window list tells one history from another.
    m_window->setWindowTitle(m_titleField->text());
    m_rows.clear();
    // Every revision the backup holds, whatever snapshot the browser shows.
    for (const TDWDocRev::Ptr &revision : doc->docRevs())
        m_rows << rowFor(m_engine, revision, *doc);
    // Newest first by firstSeenDate. For first-seen days 3, 1 and 2 the order becomes 3, 2, 1, and
    // because the sort is stable, revisions first seen at the same time keep their docRevs()
    // order.
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const Row &a, const Row &b) { return a.sortOrder > b.sortOrder; });
    return true;
}

// Rebuilds every table item from m_rows and keeps the selection by revision id, not by index, so a
// revision that moved after a reload stays selected. When there was no selection, or the revision
// is gone, row 0, the newest, is selected.
void TDWHistoryViewController::showRows()
{
    // Read before clear(), which drops the selection. value() gives a default Row with a null id
    // when the index lies past the end of m_rows.
    const TDWManagedObjectID selected = selectedRow() >= 0 ? m_rows.value(selectedRow()).docRevId : TDWManagedObjectID();
    // Blocks itemSelectionChanged while items are cleared and added again; selectionChanged is
    // called once at the end instead.
    const QSignalBlocker blocker(m_table);
    m_table->clear();
    int select = 0;
    for (int index = 0; index < m_rows.size(); ++index) {
        const Row &row = m_rows.at(index);
        auto *item = new QTreeWidgetItem(m_table, {row.title, row.label, row.status});
        // The icon depends only on the file's extension.
        item->setIcon(0, m_engine.part<TDWFileIcons>().iconForItem(TDWRestorePaths::extensionOf(row.filePath), false));
        if (row.red)
            item->setForeground(2, Qt::red);
        if (row.docRevId == selected)
            select = index;
    }
    // The table never has an empty selection.
    if (!m_rows.isEmpty())
        m_table->setCurrentItem(m_table->topLevelItem(select));
    // Also runs for an empty list, which disables the buttons and emits a null revision if one was
    // selected before.
    selectionChanged();
}

// Returns -1 when nothing is selected; otherwise the index among top-level items, which matches
// m_rows while the table mirrors it.
int TDWHistoryViewController::selectedRow() const
{
    const QList<QTreeWidgetItem *> selected = m_table->selectedItems();
    return selected.isEmpty() ? -1 : m_table->indexOfTopLevelItem(selected.first());
}

// Out-of-range rows are ignored, since topLevelItem returns null for them.
void TDWHistoryViewController::selectRow(int row)
{
    if (QTreeWidgetItem *item = m_table->topLevelItem(row))
        m_table->setCurrentItem(item);
}

// Only BackedUp counts. DownloadFailed, FileMissing and every other status give a null id, which
// disables the buttons.
TDWManagedObjectID TDWHistoryViewController::previewableRevision() const
{
    const int row = selectedRow();
    return row >= 0 && m_rows.at(row).exportStatus == TDWDocRev::BackedUp ? m_rows.at(row).docRevId : TDWManagedObjectID();
}

// Keeps the table from ending with no selection, then aligns the three buttons and the followed
// preview with previewableRevision.
void TDWHistoryViewController::selectionChanged()
{
    // A Ctrl-click on the selected row or a click below the rows leaves it selected.
    if (selectedRow() < 0 && !m_rows.isEmpty()) {
        const int current = m_table->indexOfTopLevelItem(m_table->currentItem());
        // Falls back to the current item, or to row 0 when there is none. Outside a signal blocker
        // the reselection raises itemSelectionChanged again, and that nested call does the rest,
        // so this call returns.
        selectRow(current >= 0 ? current : 0);
        return;
    }
    // Example: a refresh that reselects the same backed-up revision X leaves m_selectedRevision at
    // X and emits nothing; moving to a revision that is not backed up stores and emits a null id.
    const TDWManagedObjectID revision = previewableRevision();
    m_restoreButton->setEnabled(!revision.isNull());
    m_revealButton->setEnabled(!revision.isNull());
    m_previewButton->setEnabled(!revision.isNull());
    // A refresh that keeps the selection leaves the preview as it is.
    if (std::exchange(m_selectedRevision, revision) != revision)
        emit previewFollowed(revision);
}

// Emits a null id when the selected revision is not backed up; the button is disabled then, but
// Space still reaches this method.
void TDWHistoryViewController::togglePreview()
{
    emit previewToggled(previewableRevision());
}

// Checks the cached status before the save dialog opens. The proposed file name comes from the
// title plus the backed-up file's extension, which also sets the dialog's filter.
void TDWHistoryViewController::restoreSelection()
{
    const int row = selectedRow();
    if (row < 0 || !m_actions)
        return;
    const Row &selected = m_rows.at(row);
    if (selected.exportStatus != TDWDocRev::BackedUp) {
        BKSErrorAlerts::showError(localized("This revision is not backed up."), m_window);
        return;
    }
    const QString extension = TDWRestorePaths::extensionOf(selected.filePath);
    // The dialog outlives this call; the QPointer turns the answer into a no-op if the controller
    // was destroyed in the meantime.
    QPointer<TDWHistoryViewController> self(this);
    m_actions->askForPath(TDWFileUtils::generateFilenameFromString(selected.title, extension), extension, [self](const QString &path) {
        if (self)
            self->restoreSelectionTo(path);
    });
}

// Uses the row selected when the path arrives, not the row selected when the dialog opened. Only
// the revision id and the name are filled in, which are the only fields restoreRevision reads.
void TDWHistoryViewController::restoreSelectionTo(const QString &path)
{
    const int row = selectedRow();
    if (row < 0 || !m_actions)
        return;
    TDWItemRow item;
    item.docRevId = m_rows.at(row).docRevId;
    item.name = m_rows.at(row).title;
    m_actions->restoreRevision(item, path);
}

void TDWHistoryViewController::revealSelection()
{
    // backedUpPath joins the service's backed-up items folder with the revision's file path after
    // passing it through safeComponents.
    withSelectedRevision([](const TDWDocRev &revision) { TDWFileManager::revealItem(TDWItemListActions::backedUpPath(revision)); });
}

void TDWHistoryViewController::openSelection()
{
    withSelectedRevision([](const TDWDocRev &revision) { TDWViewControllerUtilities::openDocRev(revision); });
}

void TDWHistoryViewController::openSelectionWithApp(const QString &desktopId)
{
    withSelectedRevision([&desktopId](const TDWDocRev &revision) { TDWViewControllerUtilities::openDocRevWithApplication(revision, desktopId); });
}

// Fetches the revision again from a fresh context instead of trusting the Row, so a status that
// changed since the last refresh is caught. When the revision is gone or not BackedUp, the alert
// is shown and act never runs.
void TDWHistoryViewController::withSelectedRevision(const std::function<void(const TDWDocRev &)> &act)
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(m_rows.at(row).docRevId, nullptr));
    if (!revision || revision->exportStatus() != TDWDocRev::BackedUp) {
        BKSErrorAlerts::showError(localized("Unable to open “%1” because it is not backed up.").arg(m_rows.at(row).title), m_window);
        return;
    }
    // act gets a reference to an object of this context, which ends when the function returns.
    act(*revision);
}

// A new menu is built for each request, from the selected row's cached status. Restore…, Show in
// Folder and Open are all disabled when that status is not BackedUp, and then no Open With submenu
// is added.
QMenu *TDWHistoryViewController::contextMenu()
{
    const int row = selectedRow();
    const bool backedUp = row >= 0 && m_rows.at(row).exportStatus == TDWDocRev::BackedUp;
    auto *menu = new QMenu(m_window);
    for (const auto &[title, command] : {std::pair{localized("Restore…"), &TDWHistoryViewController::restoreSelection},
                                         std::pair{localized("Show in Folder"), &TDWHistoryViewController::revealSelection},
                                         std::pair{localized("Open"), &TDWHistoryViewController::openSelection}})
        menu->addAction(title, this, command)->setEnabled(backedUp);
    if (!backedUp)
        return menu;
    // The same backed-up items folder that backedUpPath uses, joined here with QDir::filePath on
    // the row's cached path rather than on its safeComponents.
    const QString path = QDir(TDWFileMgr::backedUpItemsPathForService(m_service)).filePath(m_rows.at(row).filePath);
    if (QMenu *apps = TDWOpenFileUtils::appMenuForPath(path, menu)) {
        // Only actions that carry an application id in AppNameProperty open the revision; any
        // other entry of the submenu does nothing here.
        connect(apps, &QMenu::triggered, this, [this](QAction *chosen) {
            if (const QString desktopId = chosen->property(TDWOpenFileUtils::AppNameProperty).toString(); !desktopId.isEmpty())
                openSelectionWithApp(desktopId);
        });
        menu->addMenu(apps);
    }
    return menu;
}

// Reacts only to notifications whose docId is this item's; a revision id matching no row changes
// nothing.
void TDWHistoryViewController::retrievalStatusChanged(const TDWNotification &notification)
{
    const TDWNotificationInfo &info = notification.userInfo();
    if (info.value(TDWNotifications::DocIdKey).toString() != m_docId)
        return;
    const TDWManagedObjectID id = info.value(TDWNotifications::DocRevObjectIdKey).value<TDWManagedObjectID>();
    for (int index = 0; index < m_rows.size(); ++index) {
        if (m_rows.at(index).docRevId != id)
            continue;
        // Fetches the revision again so the rebuilt Row carries its new status. If the revision or
        // its document is gone, the rows stay as they were.
        const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
        const TDWContextReset reset(moc.get());
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(id, nullptr));
        if (!revision || !revision->doc())
            return;
        // Replaces only this row, without sorting m_rows again; showRows then redraws all rows and
        // keeps the selection by id.
        m_rows[index] = rowFor(m_engine, revision, *revision->doc());
        showRows();
        return;
    }
}

// An empty username or service in the notification matches any account or service, so such a
// notification refreshes every open history.
void TDWHistoryViewController::docListRefresh(const TDWNotification &notification)
{
    const TDWNotificationInfo &info = notification.userInfo();
    const QString username = info.value(TDWNotifications::AccountUsernameKey).toString();
    const QString service = info.value(TDWNotifications::ServiceKey).toString();
    if ((!username.isEmpty() && username != m_accountUsername) || (!service.isEmpty() && service != m_service))
        return;
    // The ids before and after the reload decide whether the current selection is kept.
    QList<TDWManagedObjectID> before;
    for (const Row &row : std::as_const(m_rows))
        before << row.docRevId;
    if (!loadRows()) {
        // The item or its revisions are gone; closing the window emits closed() through the event
        // filter.
        m_window->close();
        return;
    }
    QList<TDWManagedObjectID> after;
    for (const Row &row : std::as_const(m_rows))
        after << row.docRevId;
    // Other revisions listed: the newest is selected, as when the window opened.
    if (after != before) {
        // Blocked so that clearing does not run selectionChanged, which would emit a null preview
        // before showRows picks the new row.
        const QSignalBlocker blocker(m_table);
        m_table->clearSelection();
    }
    showRows();
}

// Returns null when nothing is selected, when the actions object is gone or when the cached status
// is not BackedUp. Only docRevId is set on the item row, and the text line uses the date label as
// shown.
QMimeData *TDWHistoryViewController::dragData() const
{
    const int row = selectedRow();
    if (row < 0 || !m_actions || m_rows.at(row).exportStatus != TDWDocRev::BackedUp)
        return nullptr;
    const Row &selected = m_rows.at(row);
    TDWItemRow item;
    item.docRevId = selected.docRevId;
    return m_actions->dragData({item}, QStringLiteral("%1 (%2): %3").arg(selected.title, selected.label, selected.status));
}

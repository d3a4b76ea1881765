/*
 * Builds and shows the item list for the selected account node, or for a search, in a widget with
 * a stack (the list or the retrieval overlay) over a bar holding the preview button, a spinner,
 * the count and a pager. Selection, search, sort, page and index notifications all end in
 * startBuild. It raises a generation number, shows the list gathering, and queues one request on a
 * queue that runs one operation at a time. The result is posted back to the main thread and
 * applied only if its generation is still the latest. Folder children load through the same queue,
 * and the preview and history windows are made on demand and follow the sole selected backed-up
 * revision.
 */
#include "ui/browser/TDWDataViewController.h"

#include "browser/TDWChildItemsRequest.h"
#include "browser/TDWPreviewItem.h"
#include "browser/TDWStatusLabels.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "ui/browser/TDWDataView.h"
#include "ui/browser/TDWHistoryViewController.h"
#include "ui/common/TDWImageAndTextCell.h"
#include "ui/common/BKSErrorAlerts.h"
#include "ui/browser/TDWItemListActions.h"
#include "ui/browser/TDWItemListModel.h"
#include "ui/browser/TDWPreviewWindowController.h"
#include "ui/browser/TDWRetrievingProgressIndicatorController.h"
#include "ui/browser/TDWViewControllerUtilities.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWDataViewController", text);
}

// Selection changes closer together than this are one move through the
// source list: longer than the keyboard's repeat interval.
constexpr int SelectionPauseMs = 100;

// A null node, as in a search, takes the mail columns.
bool isMailLayout(const TDWTreeNode *node)
{
    return !node || node->service == TDWServiceIds::Mail;
}

// Wide enough for every status a row can show, with the mark of a rule's
// exclusion: "Backup Complete" must not end in an ellipsis.
int statusColumnWidth(const QFontMetrics &metrics)
{
    // Measures every status label the column can show and keeps the widest.
    int widest = 0;
    TDWStatusLabels::Facts facts;
    for (qint64 status : {TDWDocRev::NothingToDownload, TDWDocRev::DownloadPending, TDWDocRev::DownloadFailed, TDWDocRev::BackedUp,
                          TDWDocRev::FileMissing, TDWDocRev::ExcludedByRule}) {
        facts.exportStatus = status;
        // The two bits of `flags` give all four combinations: bit 0 is downloading and bit 1 is
        // current, so flags 3 sets both.
        for (int flags = 0; flags < 4; ++flags) {
            facts.downloading = flags & 1;
            facts.current = flags & 2;
            widest = qMax(widest, metrics.horizontalAdvance(TDWStatusLabels::label(facts) + QLatin1Char('*')));
        }
    }
    // The row that is not a revision is measured without the '*' mark; the last status and flags
    // of the loop stay set in `facts`.
    facts.revision = false;
    widest = qMax(widest, metrics.horizontalAdvance(TDWStatusLabels::label(facts)));
    // The cell's margins on either side.
    return widest + 2 * metrics.averageCharWidth();
}

// What the list remembers its expansion and selection under: the account
// and node; nothing for a search.
QString autosaveName(const QString &username, const TDWTreeNode *node)
{
    // For example "TDWDataView_<username>_<persistentId>"; the empty string for a null node means
    // the view remembers nothing.
    return node ? QStringLiteral("TDWDataView_%1_%2").arg(username, node->persistentId) : QString();
}

} // namespace

// m_view is made without a parent and is deleted by the destructor unless something has reparented
// it. m_latest and m_buildsRun are shared pointers, so queued operations can still read them after
// the controller is gone.
TDWDataViewController::TDWDataViewController(const TDWEngineContext &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_view(new QWidget)
    , m_stack(new QStackedWidget(m_view))
    , m_list(new TDWDataView(m_engine))
    , m_actions(new TDWItemListActions(m_engine, this))
    , m_model(new TDWItemListModel(m_engine, this))
    , m_countLabel(new QLabel)
    , m_pager(new QWidget)
    , m_previous(new QToolButton(m_pager))
    , m_pageLabel(new QLabel(m_pager))
    , m_next(new QToolButton(m_pager))
    , m_spinner(new QProgressBar)
    , m_quickLookButton(new QToolButton)
    , m_closePreviewAction(new QAction(m_list))
    , m_overlay(new TDWRetrievingProgressIndicatorController(m_engine, this))
    , m_queue(new TDWOperationQueue(this))
    , m_sortColumn(TDWItemListModel::DateColumn)
    , m_latest(std::make_shared<std::atomic<quint64>>(0))
    , m_buildsRun(std::make_shared<std::atomic<int>>(0))
{
    // At most one build or child load runs at a time.
    m_queue->setMaxConcurrentOperationCount(1);
    // Single-shot, and restarted on each closely following selection change, so it fires only once
    // the changes pause for SelectionPauseMs.
    m_buildSoon.setSingleShot(true);
    m_buildSoon.setInterval(SelectionPauseMs);
    connect(&m_buildSoon, &QTimer::timeout, this, &TDWDataViewController::startBuild);

    m_list->setModel(m_model);
    m_list->setActions(m_actions);
    m_actions->setWindow(m_list);
    connect(m_list, &TDWDataView::historyRequested, this, &TDWDataViewController::showHistoryFor);
    // The read column comes first and is hidden outside mail: folders open in the name column.
    m_list->setTreePosition(TDWItemListModel::NameColumn);
    connect(m_model, &TDWItemListModel::childrenWanted, this, &TDWDataViewController::loadChildren);
    // The count includes the children of expanded rows (see shownRows), so expanding, collapsing,
    // inserting or removing rows refreshes it.
    for (auto signal : {&QTreeView::expanded, &QTreeView::collapsed})
        connect(m_list, signal, this, &TDWDataViewController::updateCountText);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(m_model, signal, this, &TDWDataViewController::updateCountText);
    m_list->setUniformRowHeights(true);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setItemDelegateForColumn(TDWItemListModel::NameColumn, new TDWImageAndTextCell(m_list));
    m_list->header()->setSortIndicator(m_sortColumn, m_sortOrder);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(TDWItemListModel::NameColumn, QHeaderView::Stretch);
    m_list->header()->resizeSection(TDWItemListModel::ReadColumn, 24);
    m_list->header()->resizeSection(TDWItemListModel::TypeOrWhoColumn, 160);
    m_list->header()->resizeSection(TDWItemListModel::DateColumn, 150);
    m_list->header()->resizeSection(TDWItemListModel::StatusColumn, statusColumnWidth(m_list->fontMetrics()));
    // A click on a header moves the indicator, and sortBy rebuilds from page 0.
    connect(m_list->header(), &QHeaderView::sortIndicatorChanged, this, &TDWDataViewController::sortBy);

    connect(m_list, &QTreeView::doubleClicked, this, &TDWDataViewController::openRow);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TDWDataViewController::selectionChanged);
    // When the rows are replaced, the preview button and the followed revision are checked again.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDWDataViewController::selectionChanged);
    // A selected row's download that finishes makes it previewable; the preview itself follows the selection only.
    // Downloads finish many rows at a time: the button is looked at once for them all.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        // Coalesces a burst of dataChanged signals: only the first queues the update, and later
        // ones return until that update has run and cleared the flag.
        if (std::exchange(m_previewButtonUpdatePending, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_previewButtonUpdatePending = false;
                m_quickLookButton->setEnabled(!selectedRevision().isNull());
            },
            Qt::QueuedConnection);
    });
    auto *previewAction = new QAction(localized("Preview"), m_list);
    // WidgetShortcut limits Space to when the list has focus, so typing a space in the search
    // field never toggles the preview.
    previewAction->setShortcut(Qt::Key_Space);
    previewAction->setShortcutContext(Qt::WidgetShortcut);
    connect(previewAction, &QAction::triggered, this, &TDWDataViewController::togglePreview);
    m_list->addAction(previewAction);
    m_closePreviewAction->setShortcut(Qt::Key_Escape);
    m_closePreviewAction->setShortcutContext(Qt::WidgetShortcut);
    // It stays disabled until the preview window reports it is shown (connected in preview()).
    m_closePreviewAction->setEnabled(false);
    connect(m_closePreviewAction, &QAction::triggered, this, [this] {
        if (m_preview)
            m_preview->close();
    });
    m_list->addAction(m_closePreviewAction);
    m_quickLookButton->setObjectName(QStringLiteral("quickLookButton"));
    m_quickLookButton->setIcon(QIcon::fromTheme(QStringLiteral("document-preview")));
    m_quickLookButton->setText(localized("Preview"));
    m_quickLookButton->setToolTip(localized("Preview"));
    m_quickLookButton->setEnabled(false);
    connect(m_quickLookButton, &QToolButton::clicked, this, &TDWDataViewController::togglePreview);

    // Index 0 is the list and index 1 is the overlay; setOverlayShown switches between them.
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_overlay->view());

    m_previous->setArrowType(Qt::LeftArrow);
    m_next->setArrowType(Qt::RightArrow);
    m_pageLabel->setTextFormat(Qt::PlainText);
    auto *pagerLayout = new QHBoxLayout(m_pager);
    pagerLayout->setContentsMargins(0, 0, 0, 0);
    pagerLayout->addWidget(m_previous);
    pagerLayout->addWidget(m_pageLabel);
    pagerLayout->addWidget(m_next);
    m_pager->hide();
    // goToPage ignores a page below 0 and any click while a build runs.
    connect(m_previous, &QToolButton::clicked, this, [this] { goToPage(m_pageNum - 1); });
    connect(m_next, &QToolButton::clicked, this, [this] { goToPage(m_pageNum + 1); });

    m_countLabel->setTextFormat(Qt::PlainText);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    m_spinner->setRange(0, 0);
    m_spinner->setFixedWidth(60);
    m_spinner->setTextVisible(false);
    m_spinner->hide();
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(6, 2, 6, 2);
    bottom->addWidget(m_quickLookButton);
    bottom->addWidget(m_spinner);
    bottom->addStretch(1);
    bottom->addWidget(m_countLabel);
    bottom->addWidget(m_pager);
    bottom->addStretch(1);
    auto *layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack, 1);
    layout->addLayout(bottom);
    // Starts in the mail layout until a node's rows arrive.
    setHeadersFor(nullptr);
}

TDWDataViewController::~TDWDataViewController()
{
    // Observers go first, so no notification reaches a controller being torn down.
    removeAsObserver();
    // Queued builds then find their generation is not the latest and skip. A build already running
    // still posts its result, but through a QPointer that is null by then.
    m_latest->store(0);
    m_queue->cancelAllOperations();
    // m_view is a guarded pointer: it is null if its parent already deleted it, and it is deleted
    // here only while no parent owns it.
    if (m_view && !m_view->parent())
        delete m_view.data();
}

bool TDWDataViewController::overlayShown() const
{
    return m_stack->currentWidget() == m_overlay->view();
}

QString TDWDataViewController::countText() const
{
    return m_countLabel->text();
}

QString TDWDataViewController::pagerText() const
{
    return m_pageLabel->text();
}

bool TDWDataViewController::pagerShown() const
{
    return !m_pager->isHidden();
}

void TDWDataViewController::setSearchField(QLineEdit *field)
{
    m_searchField = field;
}

void TDWDataViewController::changeSelectionToUsername(const QString &username, const TDWTreeNode::Ptr &node, const QDateTime &snapshotDate)
{
    // sameNode is false whenever either node is null, so moving into or out of a search always
    // rebuilds.
    const bool snapshotChanged = snapshotDate != m_snapshotDate;
    const bool sameNode = username == m_username && node && m_node && node->persistentId == m_node->persistentId;
    m_username = username;
    m_node = node;
    m_snapshotDate = snapshotDate;
    // The actions' context and the historical flag are updated even when the list itself stays as
    // it is.
    m_actions->setContext(username, snapshotDate);
    m_list->setHistorical(snapshotDate.isValid());
    if (sameNode && !snapshotChanged)
        return;
    m_overlay->changeSelection(username, node ? node->service : QString(), snapshotDate, snapshotChanged);
    // Emptied with the search already forgotten: the field's own change
    // (its clear button hides) starts no second build.
    m_searchText.clear();
    if (m_searchField)
        m_searchField->clear();
    // A different entry starts on page 0 and hides the old rows while the new ones gather.
    m_hideWhileGathering = true;
    m_pageNum = 0;
    // Moving through the source list with the keys selects an entry every few
    // tens of milliseconds: building and showing each entry's rows on the way
    // would keep the main thread busy. The first change builds at once; one
    // that follows it closely shows the list gathering and builds once the
    // changes pause.
    const bool following = m_buildSoon.isActive() || (m_sinceSelectionChange.isValid() && m_sinceSelectionChange.elapsed() < SelectionPauseMs);
    // Restarted on every change, so the elapsed time is always measured from the latest change.
    m_sinceSelectionChange.start();
    if (!following) {
        startBuild();
        return;
    }
    // Raising the generation here means builds queued for the entries passed over are dropped.
    beginGathering();
    m_buildSoon.start();
}

void TDWDataViewController::enterSearchField(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Trimming means adding only surrounding whitespace, such as "abc " after "abc", starts no
    // build.
    if (trimmed == m_searchText)
        return;
    m_searchText = trimmed;
    m_hideWhileGathering = true;
    m_pageNum = 0;
    startBuild();
}

void TDWDataViewController::addAsObserver()
{
    // Adding is done at most once: a second call while registered does nothing.
    if (!m_observers.isEmpty())
        return;
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    for (const TDWNotificationName name : {TDWNotifications::IndexRetrievalSucceeded, TDWNotifications::AllMissing, TDWNotifications::ExcludeRulesChanged})
        m_observers << center.addObserver(name, [this](const TDWNotification &n) { docListRefresh(n); }, this);
    m_overlay->addAsObserver();
}

void TDWDataViewController::removeAsObserver()
{
    for (TDWNotificationCenter::Token token : std::as_const(m_observers))
        TDWNotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
    m_overlay->removeAsObserver();
}

// Raising and storing the generation drops the result of a running build in apply and makes queued
// ones skip. Clearing m_building lets goToPage work again.
void TDWDataViewController::clearData()
{
    m_username.clear();
    m_node.reset();
    m_buildSoon.stop();
    ++m_generation;
    m_latest->store(m_generation);
    m_queue->cancelAllOperations();
    m_building = false;
    m_spinner->hide();
    m_model->setDataSet(nullptr);
    m_countLabel->clear();
    m_pager->hide();
    setOverlayShown(false);
    if (m_preview)
        m_preview->close();
}

void TDWDataViewController::goToPage(qint64 pageNum)
{
    // Page changes are refused while a build runs, so clicks cannot stack up page requests.
    if (m_building || pageNum < 0 || pageNum == m_pageNum)
        return;
    m_pageNum = pageNum;
    startBuild();
}

void TDWDataViewController::sortBy(int column, Qt::SortOrder order)
{
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    m_hideWhileGathering = true;
    m_pageNum = 0;
    startBuild();
}

TDWTreeNode::Ptr TDWDataViewController::listedNode() const
{
    // A non-empty search lists without the node. That null also selects the mail columns and an
    // empty autosave name.
    return m_searchText.isEmpty() ? m_node : nullptr;
}

// Returns the new generation for the request it precedes. The rows are cleared only when the
// caller asked to hide them and there are rows to clear.
quint64 TDWDataViewController::beginGathering()
{
    m_latest->store(++m_generation);
    if (m_hideWhileGathering && m_model->dataSet())
        m_model->setDataSet(nullptr);
    m_countLabel->setText(localized("Updating…"));
    m_pager->hide();
    setOverlayShown(false);
    m_spinner->show();
    m_building = true;
    // Waiting builds are overtaken; the running one's result is dropped when it arrives.
    m_queue->cancelAllOperations();
    return m_generation;
}

void TDWDataViewController::startBuild()
{
    // Stops a pending delayed build, so the same change is not built twice.
    m_buildSoon.stop();
    TDWItemListRequest request;
    request.generation = beginGathering();
    request.username = m_username;
    request.node = listedNode();
    request.snapshotDate = m_snapshotDate;
    request.pageNum = m_pageNum;
    request.sortDescriptors = TDWItemListRequest::fetchOrder(m_engine, TDWItemListModel::columnKey(m_sortColumn), m_sortOrder == Qt::AscendingOrder, request.node.get());
    request.searchText = m_searchText;

    // The operation can outlive the controller: it holds a guarded pointer and its own copies of
    // the shared counters.
    QPointer<TDWDataViewController> self(this);
    const std::shared_ptr<std::atomic<quint64>> latest = m_latest;
    const std::shared_ptr<std::atomic<int>> buildsRun = m_buildsRun;
    m_queue->addOperation([&engine = m_engine, self, request, latest, buildsRun] {
        // A build superseded while it waited returns without running its request.
        if (latest->load() != request.generation)
            return;
        // Counts only the builds that actually ran, not the skipped ones.
        ++*buildsRun;
        const TDWItemListRequest::Result result = request.run(engine);
        // The result goes to the main thread, and `self` is checked again there because the
        // controller may have been destroyed during the request.
        TDWMainThread::post(self.data(), [self, generation = request.generation, result] {
            if (self)
                self->apply(generation, result);
        });
    });
}

void TDWDataViewController::apply(quint64 generation, const TDWItemListRequest::Result &result)
{
    // Example: a result for generation 5 arriving after a change raised the counter to 6 is
    // ignored.
    if (generation != m_generation)
        return;
    m_building = false;
    m_spinner->hide();
    // Later gatherings keep the current rows unless a caller asks to hide them again.
    m_hideWhileGathering = false;
    switch (result.outcome) {
    case TDWItemListRequest::Outcome::Nothing:
        m_model->setDataSet(nullptr);
        m_countLabel->clear();
        break;
    case TDWItemListRequest::Outcome::Overlay:
        m_model->setDataSet(nullptr);
        m_countLabel->clear();
        setOverlayShown(true);
        break;
    case TDWItemListRequest::Outcome::Rows: {
        const TDWDataSet &set = *result.dataSet;
        // The total shrank under a page past the last: show the last page instead.
        if (!set.failed() && set.itemCount() == 0 && m_pageNum > 0) {
            // With total T, the last page is (T - 1) / PageSize. If PageSize were 50 and T 120,
            // that is page 2; a total of 0 gives page 0. The rebuild then replaces this empty
            // result.
            m_pageNum = set.totalItemCount() > 0 ? (set.totalItemCount() - 1) / TDWDataSet::PageSize : 0;
            startBuild();
            return;
        }
        // Headers and the autosave name are set before the model takes the data set, so the rows
        // it rebuilds are restored under this list's name.
        setHeadersFor(listedNode().get());
        m_list->setAutosaveName(autosaveName(m_username, listedNode().get()));
        result.dataSet->observe();
        m_model->setDataSet(result.dataSet);
        showRows();
        break;
    }
    }
}

void TDWDataViewController::loadChildren(quint64 request, const TDWItemRow &row)
{
    const TDWTreeNode::Ptr node = listedNode();
    // Children use the list's current sort and the node's service, so they order like their
    // parents. A search passes an empty service.
    const TDWChildItemsRequest children{row, m_username, m_snapshotDate,
                                        TDWItemListRequest::fetchOrder(m_engine, TDWItemListModel::columnKey(m_sortColumn), m_sortOrder == Qt::AscendingOrder, node.get()),
                                        node ? node->service : QString()};
    ++m_childLoadsAsked;
    QPointer<TDWDataViewController> self(this);
    // These loads are not gated by the generation: the model matches each result to its request id
    // in setChildren.
    m_queue->addOperation([&engine = m_engine, self, request, children] {
        const std::shared_ptr<TDWDataSet> loaded = children.run(engine);
        TDWMainThread::post(self.data(), [self, request, loaded] {
            if (self)
                self->m_model->setChildren(request, loaded);
        });
    });
}

// Counts every row the user can see. Indexes with no row behind them are skipped, and only
// expanded rows are descended into. Example: three top rows, one expanded with two children, gives
// 5.
qint64 TDWDataViewController::shownRows(const QModelIndex &parent) const
{
    qint64 shown = 0;
    for (int row = 0; row < m_model->rowCount(parent); ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        if (!m_model->rowAt(index))
            continue;
        ++shown;
        if (m_list->isExpanded(index))
            shown += shownRows(index);
    }
    return shown;
}

void TDWDataViewController::updateCountText()
{
    const auto &set = m_model->dataSet();
    // A paged list shows the pager instead of a count, and no count is shown while a build runs.
    if (!m_building && set && set->pageText().isEmpty())
        m_countLabel->setText(set->countText(shownRows({})));
}

void TDWDataViewController::showRows()
{
    const TDWDataSet &set = *m_model->dataSet();
    const QString pageText = set.pageText();
    if (pageText.isEmpty()) {
        m_countLabel->setText(set.countText(shownRows({})));
        m_pager->hide();
        return;
    }
    m_countLabel->clear();
    m_pageLabel->setText(pageText);
    m_previous->setEnabled(m_pageNum > 0);
    // Next is enabled only if rows remain past this page. With a total of 250 and a PageSize of
    // 100, page 1 is enabled (250 > 200) but page 2 is not (250 > 300 fails).
    m_next->setEnabled(set.totalItemCount() > (m_pageNum + 1) * TDWDataSet::PageSize);
    m_pager->show();
}

void TDWDataViewController::setHeadersFor(const TDWTreeNode *node)
{
    const bool mail = isMailLayout(node);
    m_list->setColumnHidden(TDWItemListModel::ReadColumn, !mail);
    if (mail)
        m_model->setHeaders(localized("Who"), localized("Subject"), localized("Date"));
    else if (node->service == TDWServiceIds::Reader && node->tag != TDWTreeNode::Subscriptions)
        m_model->setHeaders(localized("Source"), localized("Name"), localized("Date"));
    else
        m_model->setHeaders(localized("Type"), localized("Name"), localized("Last Modified"));
    // Indentation shows only for nodes whose rows nest; other lists stay flat.
    m_list->setIndentation(node && node->indent ? 17 : 0);
}

void TDWDataViewController::docListRefresh(const TDWNotification &notification)
{
    // Snapshots do not change with new indexes, and with no account there is nothing to refresh.
    if (m_snapshotDate.isValid() || m_username.isEmpty())
        return;
    const TDWNotificationInfo &info = notification.userInfo();
    const QString username = info.value(TDWNotifications::AccountUsernameKey).toString();
    const QString service = info.value(TDWNotifications::ServiceKey).toString();
    // An empty username or service in the notification means it applies to every account or
    // service.
    if (!username.isEmpty() && username != m_username)
        return;
    const TDWTreeNode::Ptr node = listedNode();
    // A search lists no node, so any service's notification rebuilds it.
    if (!service.isEmpty() && node && !node->service.isEmpty() && service != node->service)
        return;
    // The old rows stay until the new page replaces them.
    m_hideWhileGathering = false;
    startBuild();
}

void TDWDataViewController::setOverlayShown(bool shown)
{
    // The cast gives both branches of the conditional one type.
    m_stack->setCurrentWidget(shown ? m_overlay->view() : static_cast<QWidget *>(m_list));
}

TDWManagedObjectID TDWDataViewController::selectedRevision() const
{
    const TDWItemRow *row = m_list->soleSelectedRow();
    // Only a single selected row that is backed up has a revision to preview; anything else gives
    // a null id.
    return row && row->exportStatus == TDWDocRev::BackedUp ? row->docRevId : TDWManagedObjectID();
}

void TDWDataViewController::selectionChanged()
{
    const TDWManagedObjectID revision = selectedRevision();
    m_quickLookButton->setEnabled(!revision.isNull());
    // Rows rebuilt with the same selection leave the preview as it is (it may show a revision of the history).
    if (std::exchange(m_selectedRevision, revision) != revision && m_preview)
        m_preview->followRevision(revision);
}

TDWPreviewWindowController *TDWDataViewController::preview()
{
    // Made on first use. Its shown state drives the Escape action, so Escape is enabled only while
    // the preview is shown.
    if (!m_preview) {
        m_preview = new TDWPreviewWindowController(m_engine, this);
        connect(m_preview, &TDWPreviewWindowController::shownChanged, m_closePreviewAction, &QAction::setEnabled);
    }
    return m_preview;
}

void TDWDataViewController::previewSelection()
{
    if (const TDWManagedObjectID revision = selectedRevision(); !revision.isNull())
        preview()->showRevision(revision);
}

void TDWDataViewController::togglePreview()
{
    if (m_preview && m_preview->isVisible())
        m_preview->close();
    else
        previewSelection();
}

void TDWDataViewController::openRow(const QModelIndex &index)
{
    const TDWItemRow *row = m_model->rowAt(index);
    // Grouping rows and indexes without a row have nothing to open.
    if (!row || row->isGrouping)
        return;
    const TDWItemRow item = *row;
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    TDWError error;
    // When no copy can be retrieved, the user gets an alert on the view's window instead of an
    // open.
    const TDWDocRev::Ptr candidate = TDWDocRev::bestRetrievalCandidateForDocRevId(item.docRevId, *moc, &error);
    if (!candidate)
        BKSErrorAlerts::showError(localized("Unable to open “%1” because it is not backed up.").arg(item.name), m_view->window());
    else
        TDWViewControllerUtilities::openDocRev(*candidate);
    moc->reset();
}

TDWHistoryViewController *TDWDataViewController::showHistoryFor(const TDWItemRow &row)
{
    // Only one history window exists at a time: the previous one is deleted first.
    closeHistory();
    m_history = new TDWHistoryViewController(m_engine, row.docObjectId, m_actions, m_list);
    // The guarded m_history turns null once the window is deleted, so a late close signal, or
    // closeHistory, finds nothing to delete.
    connect(m_history, &TDWHistoryViewController::closed, this, [this] {
        if (m_history)
            m_history->deleteLater();
    });
    // The history previews its revisions in the list's preview window.
    connect(m_history, &TDWHistoryViewController::previewToggled, this, [this](const TDWManagedObjectID &revision) { preview()->toggleRevision(revision); });
    connect(m_history, &TDWHistoryViewController::previewFollowed, this, [this](const TDWManagedObjectID &revision) {
        if (m_preview)
            m_preview->followRevision(revision);
    });
    connect(m_history, &TDWHistoryViewController::previewClosed, this, [this] {
        if (m_preview)
            m_preview->close();
    });
    m_history->window()->show();
    return m_history;
}

void TDWDataViewController::closeHistory()
{
    // Deleted at once, not later, so the new history made right after never overlaps the old one.
    if (m_history)
        delete m_history.data();
}

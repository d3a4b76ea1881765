/*
 * Builds the main browsing window and keeps it in step with the chosen account and snapshot date.
 * The window has an account popup, a snapshot chooser button, an export button and a search field
 * above a splitter holding the source tree and the item list. selectAccountWithUsername and
 * setSnapshotDate pass the account and date to the source view controller. A node picked in the
 * tree goes to the data view controller together with the current account and date. Notifications
 * from the default center keep the popup and snapshot button current and close the window when the
 * shown account goes away. The window's Close event is caught once, through m_closing, to stop
 * observing and clear data before closed is emitted.
 */
#include "ui/browser/TDWMainWindowController.h"

#include "browser/TDWSourceViewController.h"
#include "common/BKSDateFormatUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "ui/browser/TDWDataViewController.h"
#include "ui/browser/TDWFluxCapacitorViewController.h"
#include "ui/browser/TDWSourceListView.h"
#include "ui/browser/TDWSourceTreeCommands.h"
#include "ui/common/TDWWindowUtilities.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Translates under the class's context, so the free functions share the class's translations.
QString localized(const char *text)
{
    return QCoreApplication::translate("TDWMainWindowController", text);
}

// Whether a backup of the account had begun by the date: before it the
// account has nothing to export.
bool backedUpBy(const TDWEngineContext &engine, const QString &username, const QDateTime &date)
{
    // Returns false when no context can be made, when the account is not found (its settings list
    // is then empty), or when none of its service settings had begun by the date.
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    if (!moc)
        return false;
    const TDWContextReset reset(moc.get());
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, nullptr);
    const QList<TDWAccountServiceSetting::Ptr> settings = account ? account->serviceSettings() : QList<TDWAccountServiceSetting::Ptr>();
    return std::any_of(settings.begin(), settings.end(), [&date](const TDWAccountServiceSetting::Ptr &setting) { return setting->begunBy(date); });
}

// The item list keeps at least this width when the window narrows.
constexpr int MinimumListWidth = 480;
// The tree keeps at least this width.
constexpr int MinimumTreeWidth = 200;

} // namespace

// The window must exist before updateTitle, updateSnapshotButton and populateAccountPopup, since
// all three touch its widgets. The popup is filled while m_username is still empty.
TDWMainWindowController::TDWMainWindowController(const TDWEngineContext &engine, const QList<QMenu *> &menus, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_window(std::make_unique<QMainWindow>())
    , m_sourceViewController(new TDWSourceViewController(m_engine, this))
    , m_dataViewController(new TDWDataViewController(m_engine, this))
{
    buildWindow(menus);
    updateTitle();
    updateSnapshotButton();
    populateAccountPopup();
    observe();
    m_dataViewController->addAsObserver();
}

// Observers are removed first, so no notification handler runs against a controller being torn
// down.
TDWMainWindowController::~TDWMainWindowController()
{
    stopObserving();
    if (m_chooser)
        delete m_chooser.data();
}

void TDWMainWindowController::buildWindow(const QList<QMenu *> &menus)
{
    for (QMenu *menu : menus)
        m_window->menuBar()->addMenu(menu);

    m_accountPopup = new QComboBox;
    m_accountPopup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_searchField = new QLineEdit;
    m_searchField->setPlaceholderText(localized("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMaximumWidth(260);
    m_snapshotButton = new QToolButton;
    m_snapshotButton->setText(localized("Snapshots"));
    m_snapshotButton->setIcon(QIcon::fromTheme(QStringLiteral("document-open-recent")));
    m_snapshotButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_exportButton = new QPushButton(localized("Export…"));
    // Starts disabled; updateExportButton enables it once an account is shown.
    m_exportButton->setEnabled(false);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(8, 6, 8, 6);
    top->addWidget(m_accountPopup);
    top->addWidget(m_snapshotButton);
    top->addWidget(m_exportButton);
    top->addStretch(1);
    top->addWidget(m_searchField);

    m_sourceList = new TDWSourceListView(m_engine, m_sourceViewController->model());
    m_sourceList->setMinimumWidth(MinimumTreeWidth);
    // The tree commands' three requests are passed on as this controller's own signals.
    m_treeCommands = new TDWSourceTreeCommands(m_engine, m_sourceViewController, m_sourceList, m_window.get(), this);
    m_sourceList->setCommands(m_treeCommands);
    connect(m_treeCommands, &TDWSourceTreeCommands::recoveryRequested, this, &TDWMainWindowController::recoveryRequested);
    connect(m_treeCommands, &TDWSourceTreeCommands::gmailRestoreRequested, this, &TDWMainWindowController::gmailRestoreRequested);
    connect(m_treeCommands, &TDWSourceTreeCommands::recoveryBlockRequested, this, &TDWMainWindowController::recoveryBlockRequested);
    QWidget *list = m_dataViewController->view();
    list->setMinimumWidth(MinimumListWidth);
    m_splitter = new QSplitter;
    m_splitter->addWidget(m_sourceList);
    m_splitter->addWidget(list);
    // Extra width goes to the list, and neither pane can collapse.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    // The starting sizes, 240 + 660, add up to the window's starting width of 900.
    m_splitter->setSizes({240, 660});

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(m_splitter, 1);
    m_window->setCentralWidget(central);
    m_window->resize(900, 600);
    // Lets eventFilter see the window's Close event.
    m_window->installEventFilter(this);
    m_dataViewController->setSearchField(m_searchField);
    // Find, wherever the focus is in the window, goes to the search field.
    auto *find = new QAction(localized("Find"), m_window.get());
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WindowShortcut);
    connect(find, &QAction::triggered, this, [this] {
        m_searchField->setFocus(Qt::ShortcutFocusReason);
        m_searchField->selectAll();
    });
    m_window->addAction(find);

    // Each tree selection is sent with the account and snapshot date current at that moment.
    connect(m_sourceList, &TDWSourceListView::nodeSelected, this,
            [this](const TDWTreeNode::Ptr &node) { m_dataViewController->changeSelectionToUsername(m_username, node, m_snapshotDate); });
    connect(m_searchField, &QLineEdit::textChanged, m_dataViewController, &TDWDataViewController::enterSearchField);
    connect(m_snapshotButton, &QToolButton::clicked, this, &TDWMainWindowController::handleSnapshotButton);
    // Export does nothing while no account is shown.
    connect(m_exportButton, &QPushButton::clicked, this, [this] {
        if (!m_username.isEmpty())
            emit exportRequested(m_username, m_snapshotDate);
    });
    // Only reports the chosen name; the account is switched over by whoever calls
    // selectAccountWithUsername.
    connect(m_accountPopup, &QComboBox::activated, this, [this](int index) { emit accountChosen(m_accountPopup->itemText(index)); });
}

void TDWMainWindowController::showWindow()
{
    TDWWindowUtilities::placeWindow(m_engine, m_window.get());
    // Clears only the minimized bit, so a minimized window is restored and other states are kept.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// The previous status menu is removed first; a null menu just removes it.
void TDWMainWindowController::setStatusMenu(QMenu *menu)
{
    if (m_statusMenuAction)
        m_window->menuBar()->removeAction(m_statusMenuAction);
    m_statusMenuAction = menu ? m_window->menuBar()->addMenu(menu) : nullptr;
}

// Choosing the current account again does nothing. The tree's autosave name is set per account, so
// each account keeps its own saved tree state.
void TDWMainWindowController::selectAccountWithUsername(const QString &username)
{
    if (username == m_username)
        return;
    m_username = username;
    updateExportButton();
    m_accountPopup->setCurrentIndex(m_accountPopup->findText(username));
    m_sourceList->setAutosaveName(QStringLiteral("TDWSourceView_") + username);
    m_sourceViewController->changeSelectionToUsername(username, m_snapshotDate, false);
}

// The date is always passed on, even when it is unchanged, and then the title and export button
// are refreshed.
void TDWMainWindowController::setSnapshotDate(const QDateTime &date)
{
    m_snapshotDate = date;
    m_sourceViewController->changeSelectionToUsername(m_username, date, true);
    updateTitle();
    updateExportButton();
}

// Toggles the chooser: a visible chooser is closed; otherwise a new one is created and placed just
// below the button.
void TDWMainWindowController::handleSnapshotButton()
{
    if (m_chooser && m_chooser->isVisible()) {
        closePopover();
        return;
    }
    m_chooser = new TDWFluxCapacitorViewController(m_engine, this);
    m_chooser->move(m_snapshotButton->mapToGlobal(QPoint(0, m_snapshotButton->height())));
    m_chooser->show();
}

void TDWMainWindowController::closePopover()
{
    if (m_chooser)
        m_chooser->close();
}

void TDWMainWindowController::clearData()
{
    m_username.clear();
    updateExportButton();
    m_dataViewController->clearData();
    m_sourceViewController->clearData();
}

void TDWMainWindowController::updateTitle()
{
    m_window->setWindowTitle(m_snapshotDate.isValid() ? localized("Tidewell Backups from %1").arg(BKSDateFormatUtils::formatDate(m_snapshotDate, true))
                                                      : localized("Tidewell Backups"));
}

void TDWMainWindowController::updateExportButton()
{
    // Enabled while an account is shown, at a state that holds some of its backup.
    m_exportButton->setEnabled(!m_username.isEmpty() && (!m_snapshotDate.isValid() || backedUpBy(m_engine, m_username, m_snapshotDate)));
}

void TDWMainWindowController::updateSnapshotButton()
{
    // The chooser's own query: the button opens it only when it has something to list.
    const auto dates = TDWFluxCapacitorViewController::readSnapshotDates(m_engine);
    // A null or empty list of dates disables the button.
    m_snapshotButton->setEnabled(dates && !dates->isEmpty());
}

// If loading fails, the error is logged and the popup stays empty. The popup is shown only when
// there are at least two accounts.
void TDWMainWindowController::populateAccountPopup()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc)
        return;
    TDWError error;
    const auto accounts = TDWAccount::all(*moc, &error);
    if (!accounts) {
        tdwLog(QStringLiteral("ERROR: can't populate account popup: %1").arg(error.description()));
        moc->reset();
        return;
    }
    for (const TDWAccount::Ptr &account : *accounts)
        m_accountPopup->addItem(account->username());
    moc->reset();
    m_accountPopup->setVisible(m_accountPopup->count() > 1);
    m_accountPopup->setCurrentIndex(m_accountPopup->findText(m_username));
}

// Each token is kept so stopObserving can remove it. A failed backup refreshes the snapshot
// button, since the list of dates may have changed.
void TDWMainWindowController::observe()
{
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    auto on = [this, &center](TDWNotificationName name, std::function<void(const TDWNotification &)> handler) {
        m_observers << center.addObserver(name, std::move(handler), this);
    };
    on(TDWNotifications::NewAccount, [this](const TDWNotification &n) { accountAdded(n); });
    on(TDWNotifications::DeletedAccount, [this](const TDWNotification &n) { accountDeleted(n); });
    on(TDWNotifications::UsernameSelected, [this](const TDWNotification &n) { accountSelectedExternal(n); });
    on(TDWNotifications::FailedBackup, [this](const TDWNotification &) { updateSnapshotButton(); });
}

void TDWMainWindowController::stopObserving()
{
    for (TDWNotificationCenter::Token token : std::as_const(m_observers))
        TDWNotificationCenter::defaultCenter().removeObserver(token);
    m_observers.clear();
}

// Empty and already listed names are ignored. The name goes before the first entry that sorts
// after it, for example "bob" into "amy", "cara" lands at 1.
void TDWMainWindowController::accountAdded(const TDWNotification &notification)
{
    const QString username = notification.userInfo().value(TDWNotifications::AccountUsernameKey).toString();
    if (username.isEmpty() || m_accountPopup->findText(username) >= 0)
        return;
    int at = 0;
    while (at < m_accountPopup->count() && m_accountPopup->itemText(at) <= username)
        ++at;
    m_accountPopup->insertItem(at, username);
    m_accountPopup->setVisible(m_accountPopup->count() > 1);
}

// The popup entry is removed for any deleted account, but only the shown one clears the data and
// closes the window.
void TDWMainWindowController::accountDeleted(const TDWNotification &notification)
{
    const QString username = notification.userInfo().value(TDWNotifications::AccountUsernameKey).toString();
    const int index = m_accountPopup->findText(username);
    if (index >= 0)
        m_accountPopup->removeItem(index);
    m_accountPopup->setVisible(m_accountPopup->count() > 1);
    // The account browsed is gone: its builds stop and the window closes.
    if (!username.isEmpty() && username == m_username) {
        clearData();
        m_window->close();
        emit shownAccountDeleted();
    }
}

// An empty name means no account is selected. The window is then cleared and closed, unless it is
// already closing.
void TDWMainWindowController::accountSelectedExternal(const TDWNotification &notification)
{
    const QString username = notification.userInfo().value(TDWNotifications::AccountUsernameKey).toString();
    if (username.isEmpty()) {
        if (m_closing)
            return;
        clearData();
        m_window->close();
        return;
    }
    selectAccountWithUsername(username);
}

// m_closing is set first, so the event filter and accountSelectedExternal do not run this again
// when the close comes back around.
void TDWMainWindowController::windowClosing()
{
    m_closing = true;
    closePopover();
    stopObserving();
    m_dataViewController->removeAsObserver();
    m_dataViewController->clearData();
    emit closed();
}

// Watches for the window's Close event and runs windowClosing the first time, without blocking the
// close, since the base eventFilter's result is returned.
bool TDWMainWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Close && !m_closing)
        windowClosing();
    return QObject::eventFilter(watched, event);
}

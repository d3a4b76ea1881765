/*
 * Runs the tray icon and its menu. draw() builds the menu, registers the notification handlers,
 * starts the status line's quarter-hour refresh and, after a short delay, shows the item. The menu
 * holds the status line, a separator, Back Up Now, then the account area from index 3, then the
 * application items. The account area holds groups built by TDWStatusAccountItems, located through
 * m_accountUsernames and closed by the separator m_itemAfterAccounts. Handlers keep
 * m_backupInProgress, the status line, the account groups, Back Up Now and the icon in step. Each
 * store read uses a fresh context that is reset when its scope ends. draw() must run before any
 * handler, since all of them use the menu's items.
 */
#include "ui/statusmenu/TDWStatusItemMgr.h"

#include "agent/TDWBackupScheduler.h"
#include "common/BKSDateFormatUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWRunLoopTimer.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "status/TDWStatusMgr.h"
#include "ui/statusmenu/TDWStatusAccountItems.h"
#include "ui/statusmenu/TDWStatusIconDrawing.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <exception>
#include <utility>

namespace {

// Where the status line's first refresh falls after the quarter-hour boundary.
constexpr qint64 StatusUpdateOffset = 5;
// Both delays run through the single draw timer, so a newer request replaces a pending one.
constexpr std::chrono::milliseconds CreationDelay(25);
constexpr std::chrono::milliseconds AccountUpdateDelay(50);
// The status line sits above its separator and Back Up Now; the account area starts here.
constexpr qsizetype AccountAreaIndex = 3;

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWStatusItemMgr", text);
}

// A missing key gives an empty name.
QString usernameOf(const TDWNotification &notification)
{
    return notification.userInfo().value(TDWNotifications::AccountUsernameKey).toString();
}

QAction *newSeparator(QObject *parent)
{
    auto *separator = new QAction(parent);
    separator->setSeparator(true);
    return separator;
}

// Whether the desktop's panels are dark, judged by the application's palette
// (the desktop's theme): the icon is then drawn white instead of black.
bool panelIsDark()
{
    // Lightness is 0 to 255; below 128 counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QIcon iconForStatus(qint32 globalStatus, bool backupInProgress)
{
    // White shapes on dark panels, black on light ones.
    const double grey = panelIsDark() ? 1.0 : 0.0;
    QIcon icon;
    // Three sizes (18, 36 and 72 pixels), so the icon can supply a pixmap close to the tray's size
    // and pixel ratio.
    for (qreal scale : {1.0, 2.0, 4.0}) {
        icon.addPixmap(QPixmap::fromImage(TDWStatusIconDrawing::getImageForStatus(globalStatus, grey, backupInProgress, scale)));
        // The opposite colour while the item is highlighted.
        icon.addPixmap(QPixmap::fromImage(TDWStatusIconDrawing::getImageForStatus(globalStatus, 1.0 - grey, backupInProgress, scale)),
                       QIcon::Selected);
    }
    return icon;
}

} // namespace

TDWStatusItemMgr::TDWStatusItemMgr(const TDWEngineContext &engine, TDWBackupScheduler *scheduler,
                                   std::shared_ptr<TDWPersistentStoreCoordinator> coordinator, std::shared_ptr<TDWStatusMgr> statusMgr,
                                   std::function<QString()> currentAccountUsername, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_backupScheduler(scheduler)
    , m_storeCoordinator(std::move(coordinator))
    , m_statusMgr(std::move(statusMgr))
    , m_currentAccountUsername(std::move(currentAccountUsername))
    , m_accountItems(std::make_unique<TDWStatusAccountItems>(m_statusMgr, m_engine.serviceTable().serviceConfigs()))
    , m_statusItem(new QSystemTrayIcon(this))
{
    // Single-shot, so each scheduled step runs once.
    m_drawTimer.setSingleShot(true);
    // Most Linux trays report a left click as activation, not as a request for the menu.
    connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // m_menu is null until getMenu() runs, so an early click does nothing.
        if (reason == QSystemTrayIcon::Trigger && m_menu)
            m_menu->popup(QCursor::pos());
    });
}

TDWStatusItemMgr::~TDWStatusItemMgr() = default;

void TDWStatusItemMgr::draw()
{
    // The menu is built first, because the handlers registered next and the timers all use its
    // items.
    getMenu();
    observe();
    // 5 s after each quarter-hour boundary, so "Today" turns into "Yesterday" in time.
    const qint64 now = TDWClock::now().toSecsSinceEpoch();
    // Rounds now down to an interval boundary, adds one interval and then the offset; if the
    // interval were 900 s and now were 1000, the first refresh would fire at 1805. A time exactly
    // on a boundary still moves to the next boundary.
    const QDateTime firstFire = QDateTime::fromSecsSinceEpoch(now - now % StatusUpdateInterval + StatusUpdateInterval + StatusUpdateOffset, Qt::UTC);
    // Then repeats every interval; it is kept in m_statusUpdateTimer.
    m_statusUpdateTimer = TDWRunLoopTimer::scheduled(firstFire, std::chrono::seconds(StatusUpdateInterval), [this] { updateDateFormat(); });
    scheduleDrawTimer(CreationDelay, &TDWStatusItemMgr::drawOnMain);
}

std::unique_ptr<TDWManagedObjectContext> TDWStatusItemMgr::newMoc() const
{
    return std::make_unique<TDWManagedObjectContext>(m_storeCoordinator);
}

void TDWStatusItemMgr::scheduleDrawTimer(std::chrono::milliseconds delay, void (TDWStatusItemMgr::*step)())
{
    // A newer request replaces the pending one.
    m_drawTimer.disconnect(this);
    connect(&m_drawTimer, &QTimer::timeout, this, step);
    m_drawTimer.start(TDWClock::duration(delay));
}

void TDWStatusItemMgr::drawOnMain()
{
    // Reads the scheduler once, at showing time; after that the flag follows the backup
    // notifications.
    m_backupInProgress = m_backupScheduler->backupInProgress();
    if (m_backupInProgress)
        displayBackupStarted();
    else
        resetTopStatusIndicator();
    m_statusItem->setToolTip(QStringLiteral("Tidewell"));
    // The context menu covers requests for the menu; a left click is handled by the connection
    // made in the constructor.
    m_statusItem->setContextMenu(m_menu.get());
    m_statusItem->show();
}

// ---------------------------------------------------------------------------
// The menu

void TDWStatusItemMgr::getMenu()
{
    // Replaces any previous menu, and the actions parented to the old menu go with it.
    m_menu = std::make_unique<QMenu>(QStringLiteral("Tidewell"));

    // Cleared first, so with no cycle found the line reads "Not backed up".
    m_lastBackupDate = QDateTime();
    {
        std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
        TDWContextReset reset(moc.get());
        // Uses the end time, or the start time when the cycle has no valid end time.
        if (const TDWBackupIteration::Ptr latest = TDWBackupIteration::latestBackupIteration(m_engine.defaults(), *moc, nullptr))
            m_lastBackupDate = latest->iterationEndTime().isValid() ? latest->iterationEndTime() : latest->iterationStartTime();
    }

    // A backup folder gone since the last look (moved or deleted, the program
    // perhaps not running) is told before the menu shows "Backed up.".
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TDWStatusItemMgr::checkBackupFolder);

    // The status line is index 0, the separator 1 and Back Up Now 2, so the account area begins at
    // AccountAreaIndex.
    m_currentStatusItem = m_menu->addAction(lastBackupMenuItemTitle());
    m_currentStatusItem->setEnabled(false);
    m_menu->addSeparator();
    m_backUpNowItem = m_menu->addAction(localized("Back Up Now"), this, &TDWStatusItemMgr::handleNow);
    resetBackupNowEnabled();
    addStatusMenuItems();
    addApplicationItems();
}

QAction *TDWStatusItemMgr::addItem(const QString &title, void (TDWStatusItemMgr::*signal)())
{
    return m_menu->addAction(title, this, signal);
}

void TDWStatusItemMgr::addApplicationItems()
{
    // The tag lets firstTimeUserDone find this item whatever its translated text.
    addItem(localized("Preferences…"), &TDWStatusItemMgr::showPrefsWindowRequested)->setData(PreferencesTag);
    m_menu->addSeparator();
    addItem(localized("About Tidewell"), &TDWStatusItemMgr::showAboutRequested);
    addItem(localized("Activity"), &TDWStatusItemMgr::showActivityWindowRequested);
    // No "Check for Updates…": the distribution's packages update the program.
    if (m_engine.defaults().boolForKey(TDWSettingsKeys::ShowDebugMenuItems)) {
        m_menu->addSeparator();
        addItem(QStringLiteral("Throw Exception"), &TDWStatusItemMgr::throwExceptionRequested);
        addItem(QStringLiteral("Remove startup item"), &TDWStatusItemMgr::removeStartupItemRequested);
        addItem(QStringLiteral("Check startup item status"), &TDWStatusItemMgr::checkStartupItemStatusRequested);
    }
    m_menu->addSeparator();
    m_quitItem = addItem(localized("Quit Tidewell"), &TDWStatusItemMgr::quitRequested);
}

void TDWStatusItemMgr::addStatusMenuItems()
{
    std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
    TDWContextReset reset(moc.get());
    TDWError error;
    // On failure, an error line and its separator fill the account area and m_itemAfterAccounts
    // stays unset; accountAdded checks for that and replaces exactly these two items.
    const std::optional<QList<TDWAccount::Ptr>> accounts = TDWAccount::all(*moc, &error);
    if (!accounts) {
        tdwLog(QStringLiteral("ERROR: Unable to retrieve account status summaries: %1").arg(error.localizedDescription()));
        m_menu->addAction(localized("Error checking backup status"))->setEnabled(false);
        m_menu->addSeparator();
        return;
    }
    m_menu->addActions(accountStatusItems(*accounts, *moc));
}

QAction *TDWStatusItemMgr::noAccountsItem()
{
    auto *item = new QAction(localized("No accounts configured"), m_menu.get());
    item->setEnabled(false);
    return item;
}

// With no accounts, a separator and the placeholder line take the area; these are the two items
// that accountAdded removes when the first account arrives.
QList<QAction *> TDWStatusItemMgr::accountStatusItems(const QList<TDWAccount::Ptr> &accounts, TDWManagedObjectContext &moc)
{
    QList<QAction *> items;
    if (accounts.isEmpty())
        items << newSeparator(m_menu.get()) << noAccountsItem();
    for (const TDWAccount::Ptr &account : accounts) {
        // Names are appended in the order the store returned the accounts.
        m_accountUsernames.append(account->username());
        items.append(menuItemsForAccount(account, moc));
    }
    // The closing separator ends the last group; an account at the end of the list is located by
    // it.
    m_itemAfterAccounts = newSeparator(m_menu.get());
    items.append(m_itemAfterAccounts);
    return items;
}

QList<QAction *> TDWStatusItemMgr::menuItemsForAccount(const TDWAccount::Ptr &account, TDWManagedObjectContext &moc)
{
    // The account matching the current user name gets the check mark.
    const bool checked = account->username() == m_currentAccountUsername();
    QList<QAction *> items =
        m_accountItems->menuItemsForAccount(account, moc, checked, m_menu.get(), [this] { emit throttlingHelpRequested(); });
    // The title sits at index 1 of the group, after its separator.
    QAction *title = items.at(1);
    connect(title, &QAction::triggered, this, [this, title](bool checkedNow) { handleAccountSelection(title, checkedNow); });
    return items;
}

void TDWStatusItemMgr::handleAccountSelection(QAction *sender, bool checkedNow)
{
    // Triggering a checkable line flips its mark; the mark follows the selection instead.
    const bool wasOn = !checkedNow;
    sender->setChecked(wasOn);
    if (!wasOn)
        emit selectAccountRequested(sender->text());
    emit showMainWindowRequested();
}

qsizetype TDWStatusItemMgr::indexOfTitle(const QString &title) const
{
    // Separators are skipped; the first non-separator whose text equals the title wins.
    const QList<QAction *> actions = m_menu->actions();
    for (qsizetype i = 0; i < actions.size(); ++i)
        if (!actions.at(i)->isSeparator() && actions.at(i)->text() == title)
            return i;
    return -1;
}

// Returns the index just past the group: the separator before the next account's title, or the
// closing separator for the last account. For example, with 3 a separator, 4 "alice", 5 a line, 6
// a separator, 7 "bob", 8 a line and 9 the closing separator, alice gives 6 and bob gives 9. It
// gives -1 when the name is not listed or the next title is not found.
qsizetype TDWStatusItemMgr::indexOfMenuItemAfterThoseForUsername(const QString &username) const
{
    const qsizetype position = m_accountUsernames.indexOf(username);
    if (position < 0)
        return -1;
    if (position + 1 < m_accountUsernames.size()) {
        const qsizetype next = indexOfTitle(m_accountUsernames.at(position + 1));
        return next < 0 ? -1 : next - 1;
    }
    return m_menu->actions().indexOf(m_itemAfterAccounts);
}

void TDWStatusItemMgr::insertItems(qsizetype index, const QList<QAction *> &items)
{
    // An index past the end gives a null anchor, and inserting before null appends at the end.
    m_menu->insertActions(m_menu->actions().value(index, nullptr), items);
}

void TDWStatusItemMgr::removeItems(qsizetype first, qsizetype count)
{
    // Copies the slice first, because removing actions shifts the menu's list.
    const QList<QAction *> actions = m_menu->actions().mid(first, count);
    for (QAction *action : actions) {
        m_menu->removeAction(action);
        delete action;
    }
}

void TDWStatusItemMgr::updateAllAccountMenuItems()
{
    std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
    TDWContextReset reset(moc.get());
    TDWError error;
    const std::optional<QList<TDWAccount::Ptr>> accounts = TDWAccount::all(*moc, &error);
    if (!accounts) {
        tdwLog(QStringLiteral("ERROR:  Unable to get list of accounts: %1").arg(error.localizedDescription()));
        return;
    }
    for (const TDWAccount::Ptr &account : *accounts)
        updateAccountMenuItemsForUsername(account->username(), *moc);
}

void TDWStatusItemMgr::updateAccountMenuItemsForUsername(const QString &username, TDWManagedObjectContext &moc)
{
    TDWError error;
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, moc, &error);
    if (!account) {
        // An account that is not (or no longer) in the store is no failure.
        if (!error.isNull())
            tdwLog(QStringLiteral("ERROR: Unable to retrieve account in updateAccountMenuItemsForUsername: %1").arg(error.localizedDescription()));
        return;
    }
    const qsizetype title = indexOfTitle(username);
    const qsizetype after = indexOfMenuItemAfterThoseForUsername(username);
    // A user name without a group in the menu leaves the menu as it is.
    if (title < 1 || after < title)
        return;
    // In the layout above, alice's group is indices 3 to 5: three items are removed and the new
    // group, with its own separator, goes in at 3.
    const qsizetype first = title - 1;
    removeItems(first, after - first);
    insertItems(first, menuItemsForAccount(account, moc));
}

// ---------------------------------------------------------------------------
// Notifications

void TDWStatusItemMgr::observe()
{
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    auto on = [this, &center](TDWNotificationName name, std::function<void(const TDWNotification &)> handler) {
        // Registered with this as the observer.
        center.addObserver(name, std::move(handler), this);
    };
    on(TDWNotifications::BackupInProgress, [this](const TDWNotification &) { backupStarted(); });
    on(TDWNotifications::FailedBackup, [this](const TDWNotification &) { backupStopped(); });
    on(TDWNotifications::NewAccount, [this](const TDWNotification &n) { accountAdded(n); });
    on(TDWNotifications::DeletedAccount, [this](const TDWNotification &n) { accountDeleted(n); });
    on(TDWNotifications::AccountUpdate, [this](const TDWNotification &n) { accountUpdated(n); });
    on(TDWNotifications::ToggleIncludeInStatus, [this](const TDWNotification &n) { toggledIncludeInStatus(n); });
    on(TDWNotifications::UsernameSelected, [this](const TDWNotification &n) { clientSelectedUsername(n); });
    on(TDWNotifications::OutsideOpStarted, [this](const TDWNotification &) { outsideOpStarted(); });
    on(TDWNotifications::OutsideOpFinished, [this](const TDWNotification &) { outsideOpFinished(); });
    on(TDWNotifications::FirstTimeDone, [this](const TDWNotification &) { firstTimeUserDone(); });
}

void TDWStatusItemMgr::backupStarted()
{
    // Set before display, so the icon is drawn with the arrow.
    m_backupInProgress = true;
    displayBackupStarted();
}

void TDWStatusItemMgr::displayBackupStarted()
{
    m_currentStatusItem->setText(localized("Backup in progress…"));
    m_backUpNowItem->setText(localized("Stop Backing Up"));
    resetTopStatusIndicator();
    // Each group is rebuilt, so the service lines show the in-progress codes.
    updateAllAccountMenuItems();
}

void TDWStatusItemMgr::backupStopped()
{
    // Cleared first, so the icon and Back Up Now are worked out as stopped.
    m_backupInProgress = false;
    {
        std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
        TDWContextReset reset(moc.get());
        // Only a finished cycle counts here, unlike the menu's first build.
        const TDWBackupIteration::Ptr latest = TDWBackupIteration::latestBackupIteration(m_engine.defaults(), *moc, nullptr);
        m_lastBackupDate = latest ? latest->iterationEndTime() : QDateTime();
    }
    m_currentStatusItem->setText(lastBackupMenuItemTitle());
    m_backUpNowItem->setText(localized("Back Up Now"));
    resetTopStatusIndicator();
    updateAllAccountMenuItems();
    // Back Up Now is re-checked only here, after the status may have changed.
    resetBackupNowEnabled();
}

void TDWStatusItemMgr::accountAdded(const TDWNotification &notification)
{
    const QString username = usernameOf(notification);
    std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
    TDWContextReset reset(moc.get());
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, nullptr);
    // An unknown account, or one already listed, as from a repeated notification, leaves the menu
    // as it is.
    if (!account || indexOfTitle(account->username()) >= 0)
        return;
    if (!m_itemAfterAccounts) {
        // The first build could not read the accounts: the area has no anchor,
        // so it is built afresh in place of its error line.
        const std::optional<QList<TDWAccount::Ptr>> accounts = TDWAccount::all(*moc, nullptr);
        if (!accounts)
            return;
        // Removes the error line and its separator (two items) starting at index 3.
        removeItems(AccountAreaIndex, 2);
        insertItems(AccountAreaIndex, accountStatusItems(*accounts, *moc));
        resetBackupNowEnabled();
        return;
    }
    if (m_accountUsernames.isEmpty()) {
        // The placeholder separator and "No accounts configured".
        removeItems(AccountAreaIndex, 2);
    }
    m_accountUsernames.append(account->username());
    // Sorted, so the new group is placed just before the group of the next name; adding "bob"
    // between "alice" and "carol" inserts before carol's separator.
    m_accountUsernames.sort();
    insertItems(indexOfMenuItemAfterThoseForUsername(account->username()), menuItemsForAccount(account, *moc));
    resetBackupNowEnabled();
    if (!account->enabledForAnyService(m_engine.serviceTable()))
        resetTopStatusIndicator();
}

void TDWStatusItemMgr::accountDeleted(const TDWNotification &notification)
{
    const QString username = usernameOf(notification);
    const qsizetype title = indexOfTitle(username);
    const qsizetype after = indexOfMenuItemAfterThoseForUsername(username);
    // Only a group found whole is removed; Back Up Now and the icon are refreshed either way.
    if (title >= 1 && after >= title) {
        removeItems(title - 1, after - (title - 1));
        m_accountUsernames.removeAll(username);
        if (m_accountUsernames.isEmpty())
            insertItems(AccountAreaIndex, {newSeparator(m_menu.get()), noAccountsItem()});
    }
    resetBackupNowEnabled();
    resetTopStatusIndicator();
}

void TDWStatusItemMgr::accountUpdated(const TDWNotification &notification)
{
    {
        std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
        TDWContextReset reset(moc.get());
        updateAccountMenuItemsForUsername(usernameOf(notification), *moc);
    }
    resetBackupNowEnabled();
    // The icon refresh waits 50 ms on the draw timer and replaces any step still pending there.
    scheduleDrawTimer(AccountUpdateDelay, &TDWStatusItemMgr::resetTopStatusIndicator);
}

void TDWStatusItemMgr::toggledIncludeInStatus(const TDWNotification &notification)
{
    {
        std::unique_ptr<TDWManagedObjectContext> moc = newMoc();
        TDWContextReset reset(moc.get());
        updateAccountMenuItemsForUsername(usernameOf(notification), *moc);
    }
    resetTopStatusIndicator();
}

void TDWStatusItemMgr::clientSelectedUsername(const TDWNotification &notification)
{
    const QString username = usernameOf(notification);
    // Every checkable item whose text is the user name gets checked, and every other item is
    // unchecked.
    for (QAction *item : m_menu->actions())
        item->setChecked(item->isCheckable() && item->text() == username);
}

void TDWStatusItemMgr::outsideOpStarted()
{
    // Created only if absent, so a second start appends to the same list. Items already disabled,
    // such as the status lines, are not recorded and stay disabled afterwards.
    if (!m_menuItemsDisabledForOutsideOp)
        m_menuItemsDisabledForOutsideOp.emplace();
    for (QAction *item : m_menu->actions()) {
        if (item->isSeparator() || !item->isEnabled())
            continue;
        m_menuItemsDisabledForOutsideOp->append(item);
        item->setEnabled(false);
    }
}

void TDWStatusItemMgr::outsideOpFinished()
{
    if (!m_menuItemsDisabledForOutsideOp)
        return;
    // QPointer skips items deleted meanwhile, such as those of a group rebuilt during the
    // operation.
    for (const QPointer<QAction> &item : std::as_const(*m_menuItemsDisabledForOutsideOp))
        if (item)
            item->setEnabled(true);
    m_menuItemsDisabledForOutsideOp.reset();
}

void TDWStatusItemMgr::firstTimeUserDone()
{
    // Matched by the tag set in addApplicationItems, not by text.
    for (QAction *item : m_menu->actions())
        if (item->data() == PreferencesTag)
            item->setEnabled(true);
}

// ---------------------------------------------------------------------------
// The status line, Back Up Now and the icon

QString TDWStatusItemMgr::lastBackupMenuItemTitle() const
{
    if (!m_lastBackupDate.isValid())
        return localized("Not backed up");
    return localized("Most recent backup cycle: %1").arg(BKSDateFormatUtils::formatDate(m_lastBackupDate, false));
}

void TDWStatusItemMgr::updateDateFormat()
{
    // While a backup runs, the line keeps "Backup in progress…".
    if (!m_backupInProgress)
        m_currentStatusItem->setText(lastBackupMenuItemTitle());
}

void TDWStatusItemMgr::handleNow()
{
    // The manager's own flag decides: it follows the cycle's notifications.
    if (m_backupInProgress) {
        m_currentStatusItem->setText(localized("Cancelling Backup"));
        m_backupScheduler->userRequestedCancel();
    } else {
        m_backupScheduler->userRequestedImmediateBackup();
    }
}

void TDWStatusItemMgr::checkBackupFolder()
{
    const bool wasMissing = m_engine.defaults().boolForKey(TDWSettingsKeys::BackupDirIsMissing);
    // Carries on only when the check's result equals the stored flag; otherwise nothing is
    // refreshed.
    if (TDWFileMgr::checkBackupFolder() != wasMissing)
        return;
    updateAllAccountMenuItems();
    // The icon is left alone during a backup, as displayBackupStarted already set it.
    if (!m_backupInProgress)
        resetTopStatusIndicator();
}

void TDWStatusItemMgr::resetBackupNowEnabled()
{
    // Stays enabled during a backup so it can act as Stop Backing Up, even when nothing is
    // enabled.
    m_backUpNowItem->setEnabled(m_backupInProgress || m_statusMgr->globalStatus() != TDWStatusMgr::NothingEnabled);
}

void TDWStatusItemMgr::resetTopStatusIndicator()
{
    // An exception from the status query or the drawing is logged, and the icon is left as it was.
    try {
        const qint32 globalStatus = m_statusMgr->globalStatus();
        m_statusItem->setIcon(iconForStatus(globalStatus, m_backupInProgress));
    } catch (const std::exception &exception) {
        tdwLog(QStringLiteral("ERROR: Unable to perform updateAnimation: %1").arg(QString::fromUtf8(exception.what())));
    }
}

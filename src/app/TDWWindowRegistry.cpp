/*
 * Owns the application's window controllers. The one main window is created on demand and deleted
 * after it closes. The activity, open-source and list-diagnostic windows are each kept once made.
 * Any number of item-diagnostic and export windows are tracked in a list until they close. Showing
 * the main window first settles a current account, from the saved setting or else the first
 * account, and each change of current account is saved and posted as UsernameSelected. The main
 * window's requests come out as this object's own signals, and the screenshot commands place
 * windows at fixed frames.
 */
#include "app/TDWWindowRegistry.h"

#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "prefs/TDWDiagnosticWindowController.h"
#include "prefs/TDWListDiagnosticWindowController.h"
#include "prefs/TDWTidewellPrefsWindowController.h"
#include "restore/TDWExportBackupWindowController.h"
#include "ui/statusmenu/TDWActivityWindowController.h"
#include "ui/browser/TDWDataViewController.h"
#include "ui/browser/TDWItemListActions.h"
#include "ui/browser/TDWMainWindowController.h"
#include "ui/common/TDWOpenSourceWindowController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

namespace {

// The screenshots' window frames: x and y of the lower-left corner, counted
// from the lower-left corner of the primary screen, then width and height.
const QRect ScreenShotMainWindowFrame(50, 50, 1340, 800);
// The narrow frame ends at x 50 + 867 = 917, leaving a 50 gap before the activity frame at 967.
// That frame ends at 967 + 423 = 1390, the same right edge as the full frame (50 + 1340). Its top,
// 541 + 309 = 850, matches the main frame's 50 + 800.
const QRect ScreenShotNarrowMainWindowFrame(50, 50, 867, 800);
const QRect ScreenShotActivityWindowFrame(967, 541, 423, 309);
const QRect ScreenShotStatusMenuMainWindowFrame(50, 50, 920, 800);

// Places the window's frame, title bar included, given from the lower left as above.
void setFrameFromLowerLeft(QWidget *window, const QRect &frame)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Converts from a lower-left origin to Qt's top-left one. On a 1440×900 primary screen at
    // (0,0), ScreenShotMainWindowFrame gets top = 900 − 50 − 800 = 50, so it spans y 50 to 850
    // from the top.
    const QRect placed(screen.x() + frame.x(), screen.y() + screen.height() - frame.y() - frame.height(), frame.width(), frame.height());
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    // The decoration is the gap between frame and client geometry on each side, taken from the
    // window's current state. Removing it makes the outer frame, not the client area, fill placed.
    const QMargins decoration(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                              outer.bottom() - inner.bottom());
    window->setGeometry(placed.marginsRemoved(decoration));
}

} // namespace

TDWWindowRegistry::TDWWindowRegistry(TDWEngineContext &engine, QList<QMenu *> menus, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_menus(std::move(menus))
{
}

TDWWindowRegistry::~TDWWindowRegistry()
{
    delete m_mainWindowController;
    // Uses a de-duplicated copy without deleted entries, so each controller is deleted exactly
    // once.
    const QList<QObject *> kept = miscWindowControllers();
    qDeleteAll(kept);
}

void TDWWindowRegistry::setStatusMenu(QMenu *menu)
{
    m_statusMenu = menu;
    // A menu set before the main window exists is handed over when the window is created.
    if (m_mainWindowController)
        m_mainWindowController->setStatusMenu(menu);
}

void TDWWindowRegistry::showMainWindow()
{
    // Runs only when no account is current. The saved username is kept if that account still
    // exists; otherwise the first account from TDWAccount::all is used.
    if (m_currentAccountUsername.isEmpty()) {
        QString username = m_engine.defaults().stringForKey(TDWSettingsKeys::LastCurrentAccountUsername);
        if (std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc()) {
            if (!username.isEmpty() && !TDWAccount::byUsername(username, *moc, nullptr))
                username.clear();
            if (username.isEmpty()) {
                const auto accounts = TDWAccount::all(*moc, nullptr);
                if (accounts && !accounts->isEmpty())
                    username = accounts->first()->username();
            }
            moc->reset();
        } else {
            // Without a context no account can be checked, so the window is not shown.
            username.clear();
        }
        // With no accounts at all, there is no main window. bringForward relies on this null
        // controller.
        if (username.isEmpty())
            return;
        // Saves and posts the choice before the controller exists, so the new window gets it from
        // the explicit selection below.
        setCurrentAccountUsername(username);
    }
    if (!m_mainWindowController) {
        auto *controller = new TDWMainWindowController(m_engine, m_menus, this);
        m_mainWindowController = controller;
        connect(controller, &TDWMainWindowController::closed, this, &TDWWindowRegistry::closedMainWindow);
        connect(controller, &TDWMainWindowController::shownAccountDeleted, this, &TDWWindowRegistry::shownAccountDeleted);
        connect(controller, &TDWMainWindowController::accountChosen, this, &TDWWindowRegistry::setCurrentAccountUsername);
        connect(controller, &TDWMainWindowController::recoveryRequested, this, &TDWWindowRegistry::recoveryRequested);
        connect(controller, &TDWMainWindowController::gmailRestoreRequested, this, &TDWWindowRegistry::gmailRestoreRequested);
        connect(controller, &TDWMainWindowController::recoveryBlockRequested, this, &TDWWindowRegistry::recoveryBlockRequested);
        connect(controller, &TDWMainWindowController::exportRequested, this,
                [this](const QString &username, const QDateTime &snapshotDate) { showExportWindow(username, snapshotDate); });
        controller->setStatusMenu(m_statusMenu);
        TDWItemListActions *actions = controller->dataViewController()->actions();
        // The item list's actions get the registry's enqueue only here, when the window is
        // created.
        actions->setEnqueue(m_recoveryEnqueue);
        connect(actions, &TDWItemListActions::diagnosticRequested, this, &TDWWindowRegistry::showItemDiagnosticWindow);
        connect(actions, &TDWItemListActions::gmailRestoreRequested, this, &TDWWindowRegistry::gmailRestoreRequested);
        // Later choices reach the window as "usernameSelected".
        controller->selectAccountWithUsername(m_currentAccountUsername);
    }
    m_mainWindowController->showWindow();
}

void TDWWindowRegistry::showActivityWindow()
{
    // Made on first show and kept for the registry's lifetime.
    if (!m_activityWindowController)
        m_activityWindowController = std::make_unique<TDWActivityWindowController>(m_engine, m_activityMonitor);
    m_activityWindowController->showWindow();
}

void TDWWindowRegistry::showOssWindow()
{
    if (!m_ossWindowController)
        m_ossWindowController = std::make_unique<TDWOpenSourceWindowController>(m_engine);
    m_ossWindowController->showWindow();
}

void TDWWindowRegistry::showListDiagnosticWindow()
{
    if (!m_listDiagnosticWindowController)
        m_listDiagnosticWindowController = std::make_unique<TDWListDiagnosticWindowController>(m_engine);
    m_listDiagnosticWindowController->showWindow();
}

TDWDiagnosticWindowController *TDWWindowRegistry::showItemDiagnosticWindow(const QString &accountUsername, const QString &docId,
                                                                          const QString &service)
{
    // Builds a new window on every call, so the same item can have several diagnostic windows open
    // at once.
    auto *controller = new TDWDiagnosticWindowController(m_engine, accountUsername, docId, service);
    connect(controller, &TDWDiagnosticWindowController::windowClosed, this, [this](TDWDiagnosticWindowController *closed) {
        removeWindowController(closed);
    });
    addWindowController(controller);
    controller->showWindow();
    return controller;
}

TDWExportBackupWindowController *TDWWindowRegistry::showExportWindow(const QString &accountUsername, const QDateTime &snapshotDate)
{
    auto *controller = new TDWExportBackupWindowController(m_engine, accountUsername, snapshotDate);
    connect(controller, &TDWExportBackupWindowController::windowClosed, this, [this](TDWExportBackupWindowController *closed) {
        removeWindowController(closed);
    });
    addWindowController(controller);
    controller->showWindow();
    return controller;
}

void TDWWindowRegistry::showPrefsWindow()
{
    // The shared prefs controller is made and kept by the prefs class, not by this registry.
    TDWTidewellPrefsWindowController::sharedPrefsWindowController(m_engine)->showWindow();
}

void TDWWindowRegistry::bringForward()
{
    // The main window, shown again if it was closed and restored if minimised.
    // Whatever else is open (the status icon among them) does not stand in for it.
    showMainWindow();
    // A non-null controller means an account was found and the main window is now shown.
    if (m_mainWindowController)
        return;
    // No account yet: the window the user is working in (the first run) comes forward.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        // Every visible plain window or dialog is unminimised and raised. When there are several,
        // the last one activated keeps focus.
        if (window->isVisible() && (window->windowType() == Qt::Window || window->windowType() == Qt::Dialog)) {
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->raise();
            window->activateWindow();
        }
    }
}

void TDWWindowRegistry::closedMainWindow()
{
    // Dropped from the event loop: the window is still inside its close event.
    if (m_mainWindowController)
        m_mainWindowController->deleteLater();
    // Cleared at once, so showMainWindow builds a fresh controller even before the old one is
    // deleted.
    m_mainWindowController = nullptr;
    // No account is browsed without the window.
    if (!m_currentAccountUsername.isEmpty())
        setCurrentAccountUsername(QString());
}

void TDWWindowRegistry::userNotificationActivated(const QVariantMap &userInfo)
{
    // Only login-required notices act; every other type is ignored.
    if (userInfo.value(QStringLiteral("notificationType")).toString() != QLatin1String("loginrequired"))
        return;
    const QString username = userInfo.value(QStringLiteral("accountUsername")).toString();
    // Stays false when no context can be made, so the notice then only beeps.
    bool exists = false;
    if (std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc()) {
        exists = TDWAccount::byUsername(username, *moc, nullptr) != nullptr;
        moc->reset();
    }
    if (!exists) {
        // Deleted since the notice was shown.
        QApplication::beep();
        return;
    }
    showPrefsWindow();
    // Opens the account sheet on the shared prefs window that was just shown.
    TDWTidewellPrefsWindowController::sharedPrefsWindowController(m_engine)->showAccountSheetFor(username);
}

void TDWWindowRegistry::screenShotsMainWindow()
{
    showMainWindow();
    if (m_mainWindowController)
        setFrameFromLowerLeft(m_mainWindowController->window(), ScreenShotMainWindowFrame);
}

void TDWWindowRegistry::screenShotsActivityWindow()
{
    showActivityWindow();
    showMainWindow();
    // showActivityWindow always creates the controller, so it is used unchecked. The main window
    // may be missing when there is no account.
    setFrameFromLowerLeft(m_activityWindowController->window(), ScreenShotActivityWindowFrame);
    if (m_mainWindowController)
        setFrameFromLowerLeft(m_mainWindowController->window(), ScreenShotNarrowMainWindowFrame);
}

void TDWWindowRegistry::screenShotsStatusMenu()
{
    showMainWindow();
    if (m_mainWindowController)
        setFrameFromLowerLeft(m_mainWindowController->window(), ScreenShotStatusMenuMainWindowFrame);
}

void TDWWindowRegistry::addWindowController(QObject *controller)
{
    if (controller)
        m_miscWindowControllers.append(controller);
}

void TDWWindowRegistry::removeWindowController(QObject *controller)
{
    // removeAll returns 0 for a controller that is not listed, such as one sending a second
    // windowClosed, so it is deleted only once.
    if (!controller || m_miscWindowControllers.removeAll(controller) == 0)
        return;
    // Later: the controller may be inside its own close handler.
    controller->deleteLater();
}

QList<QObject *> TDWWindowRegistry::miscWindowControllers() const
{
    // Each once, and none that was deleted elsewhere meanwhile.
    QList<QObject *> controllers;
    // QPointer entries turn null when their object is destroyed elsewhere, and those entries are
    // skipped.
    for (const QPointer<QObject> &controller : m_miscWindowControllers)
        if (controller && !controllers.contains(controller.data()))
            controllers.append(controller.data());
    return controllers;
}

void TDWWindowRegistry::setCurrentAccountUsername(const QString &username)
{
    m_currentAccountUsername = username;
    TDWNotificationInfo userInfo;
    if (!username.isEmpty()) {
        userInfo.insert(TDWNotifications::AccountUsernameKey, username);
        // Only a non-empty username is saved as the last current account.
        m_engine.defaults().setString(username, TDWSettingsKeys::LastCurrentAccountUsername);
    }
    BKSNotUtils::postNotificationName(TDWNotifications::UsernameSelected, this, userInfo, true);
}

TDWMainWindowController *TDWWindowRegistry::mainWindowController() const
{
    return m_mainWindowController;
}

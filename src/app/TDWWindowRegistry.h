#pragma once

#include "restore/TDWGmailRestoreRequest.h"
#include "restore/TDWStagedRestore.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QMenu;
class TDWActivityMonitor;
class TDWActivityWindowController;
class TDWDiagnosticWindowController;
class TDWEngineContext;
class TDWExportBackupWindowController;
class TDWListDiagnosticWindowController;
class TDWMainWindowController;
class TDWOpenSourceWindowController;
class TDWRecoveryUserOperation;

// The program's windows after start-up: the main window of the current
// account, the Activity, notices and list-diagnostic windows (each made when
// first shown and kept to the end), the preferences, and the window
// controllers of other parts, kept alive here until they close.
class TDWWindowRegistry : public QObject
{
    Q_OBJECT

public:
    // The menus go into the main window's menu bar.
    TDWWindowRegistry(TDWEngineContext &engine, QList<QMenu *> menus, QObject *parent = nullptr);
    ~TDWWindowRegistry() override;

    // A menu the main window carries at the end of its menu bar (the status
    // menu while there is no tray), or none.
    void setStatusMenu(QMenu *menu);

    // What the Activity window shows; set once start-up has made it.
    void setActivityMonitor(TDWActivityMonitor *monitor) { m_activityMonitor = monitor; }
    // The application's restore queue, which the browser's restores go to.
    void setRecoveryEnqueue(TDWStagedRestore::Enqueue enqueue) { m_recoveryEnqueue = std::move(enqueue); }

    // The main window for the current account, or for the one used last (or
    // else the first) when none is chosen; nothing without an account.
    void showMainWindow();
    void showActivityWindow();
    void showOssWindow();
    void showListDiagnosticWindow();
    // A new item diagnostics window ("Perform diagnostics…"), kept here until it closes.
    TDWDiagnosticWindowController *showItemDiagnosticWindow(const QString &accountUsername, const QString &docId, const QString &service);
    // A new whole-account export window for the account as it stood at the
    // snapshot date (invalid: now), kept here until it closes.
    TDWExportBackupWindowController *showExportWindow(const QString &accountUsername, const QDateTime &snapshotDate);
    void showPrefsWindow();
    // Brings the program forward: the main window (or, before there is an
    // account, the open windows), shown or restored and raised.
    void bringForward();
    void closedMainWindow();
    // A click on one of the program's desktop notifications.
    void userNotificationActivated(const QVariantMap &userInfo);

    // Arrange the windows for the product's screenshots.
    void screenShotsMainWindow();
    void screenShotsActivityWindow();
    void screenShotsStatusMenu();

    // Keeps another part's window controller alive (and owns it) until it is
    // removed; removing drops every occurrence and deletes it from the event loop.
    void addWindowController(QObject *controller);
    void removeWindowController(QObject *controller);
    QList<QObject *> miscWindowControllers() const;

    QString currentAccountUsername() const { return m_currentAccountUsername; }
    // Remembered as the last one chosen, and posted as "usernameSelected".
    void setCurrentAccountUsername(const QString &username);

    // Null until first shown (the main window: while closed).
    TDWMainWindowController *mainWindowController() const;
    TDWActivityWindowController *activityWindowController() const { return m_activityWindowController.get(); }
    TDWOpenSourceWindowController *ossWindowController() const { return m_ossWindowController.get(); }
    TDWListDiagnosticWindowController *listDiagnosticWindowController() const { return m_listDiagnosticWindowController.get(); }

signals:
    // A restore started in one of the windows, for the application's restore queue.
    void recoveryRequested(const std::shared_ptr<TDWRecoveryUserOperation> &request);
    // A confirmed restore into a mail account, from the tree or the list.
    void gmailRestoreRequested(const TDWGmailRestoreRequest &request);
    void recoveryBlockRequested(const std::function<void()> &block);
    // The main window closed because the account it showed was deleted.
    void shownAccountDeleted();

private:
    TDWEngineContext &m_engine;
    QList<QMenu *> m_menus;
    QPointer<QMenu> m_statusMenu;
    TDWActivityMonitor *m_activityMonitor = nullptr;
    TDWStagedRestore::Enqueue m_recoveryEnqueue;
    QString m_currentAccountUsername;
    QPointer<TDWMainWindowController> m_mainWindowController;
    QList<QPointer<QObject>> m_miscWindowControllers;
    std::unique_ptr<TDWActivityWindowController> m_activityWindowController;
    std::unique_ptr<TDWOpenSourceWindowController> m_ossWindowController;
    std::unique_ptr<TDWListDiagnosticWindowController> m_listDiagnosticWindowController;
};

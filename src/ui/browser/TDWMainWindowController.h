#pragma once

#include "platform/notify/TDWNotificationCenter.h"
#include "restore/TDWGmailRestoreRequest.h"
#include "ui/browser/TDWFluxCapacitorViewController.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class TDWDataViewController;

class TDWEngineContext;
class TDWRecoveryUserOperation;
class TDWSourceListView;
class TDWSourceTreeCommands;
class TDWSourceViewController;

// The backup browser's window: the account pop-up, the search field, the
// snapshot button and its chooser, the export button, the source list on the
// left and the item list on the right. It holds the account browsed and the
// snapshot date (null for the current state) that the rest of the browser
// reads. Its menu bar carries the application's menus. It follows the
// account the application selects ("usernameSelected"); closing it stops
// every build and listing it started.
class TDWMainWindowController : public QObject
{
    Q_OBJECT

public:
    // The menus stay owned by the caller and must outlive the window.
    explicit TDWMainWindowController(const TDWEngineContext &engine, const QList<QMenu *> &menus, QObject *parent = nullptr);
    ~TDWMainWindowController() override;

    // Shows the window, restored if minimised, in front.
    void showWindow();
    QMainWindow *window() const { return m_window.get(); }
    // A menu shown at the end of the menu bar (the status menu on a desktop
    // without a tray), or none; it stays owned by the caller.
    void setStatusMenu(QMenu *menu);

    const QString &currentAccountUsername() const { return m_username; }
    const QDateTime &snapshotDate() const { return m_snapshotDate; }
    bool isHistorical() const { return m_snapshotDate.isValid(); }
    TDWSourceViewController *sourceViewController() const { return m_sourceViewController; }
    TDWSourceListView *sourceList() const { return m_sourceList; }
    // The source tree's commands, which the application's menus forward to.
    TDWSourceTreeCommands *treeCommands() const { return m_treeCommands; }
    TDWDataViewController *dataViewController() const { return m_dataViewController; }
    QComboBox *accountPopup() const { return m_accountPopup; }
    QToolButton *snapshotButton() const { return m_snapshotButton; }
    QPushButton *exportButton() const { return m_exportButton; }
    QLineEdit *searchField() const { return m_searchField; }
    // The chooser while it is open.
    TDWFluxCapacitorViewController *snapshotChooser() const { return m_chooser; }

    void selectAccountWithUsername(const QString &username);
    // Null for the current state: rebuilds the tree and the list for that date.
    void setSnapshotDate(const QDateTime &date);
    // Opens the snapshot chooser under its button, or closes it when open.
    void handleSnapshotButton();
    void closePopover();
    void clearData();

signals:
    // The user closed the window.
    void closed();
    // The account shown was deleted, and the window closed with it.
    void shownAccountDeleted();
    // The user chose an account in the pop-up: the application makes it current.
    void accountChosen(const QString &username);
    // A restore the user started, for the application's restore queue.
    void recoveryRequested(const std::shared_ptr<TDWRecoveryUserOperation> &request);
    // A confirmed restore into a mail account (from the tree or the list), for the application to start.
    void gmailRestoreRequested(const TDWGmailRestoreRequest &request);
    // Work the user started (an export), for the application's restore queue.
    void recoveryBlockRequested(const std::function<void()> &block);
    // The user pressed Export…: the application opens the export window for
    // the account and snapshot date shown (invalid: the current state).
    void exportRequested(const QString &username, const QDateTime &snapshotDate);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow(const QList<QMenu *> &menus);
    void observe();
    void stopObserving();
    void populateAccountPopup();
    void updateSnapshotButton();
    void updateExportButton();
    void updateTitle();
    void accountAdded(const TDWNotification &notification);
    void accountDeleted(const TDWNotification &notification);
    void accountSelectedExternal(const TDWNotification &notification);
    void windowClosing();

    const TDWEngineContext &m_engine;
    std::unique_ptr<QMainWindow> m_window;
    QAction *m_statusMenuAction = nullptr;
    QComboBox *m_accountPopup = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_snapshotButton = nullptr;
    QPushButton *m_exportButton = nullptr;
    QSplitter *m_splitter = nullptr;
    TDWSourceViewController *m_sourceViewController;
    TDWSourceListView *m_sourceList = nullptr;
    TDWSourceTreeCommands *m_treeCommands = nullptr;
    TDWDataViewController *m_dataViewController;
    QPointer<TDWFluxCapacitorViewController> m_chooser;
    QString m_username;
    QDateTime m_snapshotDate;
    bool m_closing = false;
    QList<TDWNotificationCenter::Token> m_observers;
};

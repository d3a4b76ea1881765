/*
 * Builds the accounts pane: a label, a TDWAccountTable with one row widget per username, and an
 * Add button, with the controller parented to the pane so both go together. Usernames are read
 * from a fresh store context. Each row's services line comes from the account's enabled services
 * and a cached sign-in state, which is looked up in the keychain on the worker pool and posted
 * back to the main thread. New-account and deleted-account notifications reload the list and
 * table; account updates and auth changes reload one row and ask the keychain again. Add and edit
 * open one reused window-modal sheet with a new TDWAccountFlowController each time; delete opens a
 * confirmation dialog that deletes itself when closed.
 */
#include "prefs/TDWAccountPrefController.h"

#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWWorkerPool.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "platform/store/TDWContextReset.h"
#include "prefs/TDWAccountDeleteConfirmationWindowController.h"
#include "prefs/TDWAccountPrefCellView.h"
#include "prefs/TDWAccountTable.h"
#include "ui/accounts/TDWAccountFlowController.h"

#include <QDialog>
#include <QItemSelectionModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString usernameOf(const TDWNotification &notification)
{
    // Empty when the notification carries no username.
    return notification.userInfo().value(TDWNotifications::AccountUsernameKey).toString();
}

TDWAccountPrefController::SignIn lookUp(TDWKeychainMgr &keychain, const QString &username)
{
    TDWKeychainLookup outcome = TDWKeychainLookup::NotFound;
    const std::shared_ptr<TDWCredential> credential = keychain.credentialForUsername(username, &outcome);
    // An unavailable keyring comes first; a missing credential, or one whose refresh token is
    // invalid, means sign-in is required.
    if (outcome == TDWKeychainLookup::Unavailable)
        return TDWAccountPrefController::SignIn::KeyringUnavailable;
    if (!credential || credential->refreshTokenInvalid())
        return TDWAccountPrefController::SignIn::Required;
    return TDWAccountPrefController::SignIn::Valid;
}

} // namespace

TDWAccountPrefController::TDWAccountPrefController(TDWEngineContext &engine)
    : m_engine(engine)
    , m_view(new QWidget)
    , m_tableView(new TDWAccountTable)
    , m_addButton(new QPushButton(tr("Add Account…")))
{
    // Goes with its view.
    setParent(m_view);
    m_view->setObjectName(QStringLiteral("accountsPane"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(new QLabel(tr("Tidewell backs up these Google accounts:")));
    layout->addWidget(m_tableView);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_addButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    // In the pane's layout, not on the pane: the window counts only the shown
    // pane's layout, but every pane's own minimum size.
    layout->addStrut(520);
    m_tableView->setMinimumHeight(240);

    connect(m_addButton, &QPushButton::clicked, this, &TDWAccountPrefController::showNewAccountSheet);
    connect(m_tableView, &QTableWidget::cellDoubleClicked, this, &TDWAccountPrefController::showEditAccountSheet);
    connect(m_tableView, &TDWAccountTable::editRequested, this, &TDWAccountPrefController::showEditAccountSheet);
    connect(m_tableView, &TDWAccountTable::editFromMenuRequested, this, &TDWAccountPrefController::showEditAccountSheet);
    connect(m_tableView, &TDWAccountTable::deleteRequested, this, &TDWAccountPrefController::deleteAccount);
    connect(m_tableView, &TDWAccountTable::deleteFromMenuRequested, this, &TDWAccountPrefController::deleteAccount);
    // Any selection change recolours every row, because the rows that lost the selection need
    // updating as well as the new one.
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        for (int row = 0; row < m_tableView->rowCount(); ++row)
            showRowSelection(row);
    });

    loadAccountUsernameList();
    reloadTable();
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    for (const TDWNotificationName name : {TDWNotifications::NewAccount, TDWNotifications::DeletedAccount})
        center.addObserver(name, [this](const TDWNotification &) { accountListChanged(); }, this);
    for (const TDWNotificationName name : {TDWNotifications::AccountUpdate, TDWNotifications::NeedsAuthChange})
        center.addObserver(name, [this](const TDWNotification &n) { accountUpdated(usernameOf(n)); }, this);
}

TDWAccountPrefController::~TDWAccountPrefController()
{
    // The flow's views leave the sheet before the sheet goes.
    m_accountFlowController.reset();
    // The sheet and the confirmation dialog are parented to the pane's window rather than the
    // pane, so they are deleted here.
    delete m_accountSheet;
    delete m_deleteConfirmationWindowController;
}

void TDWAccountPrefController::loadAccountUsernameList()
{
    QStringList usernames;
    if (std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc()) {
        const TDWContextReset reset(moc.get());
        if (const auto accounts = TDWAccount::all(*moc, nullptr))
            for (const TDWAccount::Ptr &account : *accounts)
                usernames << account->username();
    }
    // A null context leaves the list empty, which empties the table.
    m_accountUsernames = usernames;
}

void TDWAccountPrefController::reloadTable()
{
    // The selection is kept by username across the rebuild, so it follows an account whose row
    // moved; if that account is gone, nothing stays selected.
    const QString selected = selectedUsername();
    // Setting the row count to 0 first removes every cell widget, so each row gets a new view.
    m_tableView->setRowCount(0);
    m_tableView->setRowCount(int(m_accountUsernames.size()));
    for (int row = 0; row < m_accountUsernames.size(); ++row)
        reloadRow(row);
    if (!selected.isEmpty())
        selectUsername(selected);
}

void TDWAccountPrefController::showRowSelection(int row)
{
    if (TDWAccountPrefCellView *cell = rowView(row))
        cell->setSelected(m_tableView->selectionModel()->isRowSelected(row, QModelIndex()));
}

TDWAccountPrefCellView *TDWAccountPrefController::rowView(int row) const
{
    return qobject_cast<TDWAccountPrefCellView *>(m_tableView->cellWidget(row, 0));
}

void TDWAccountPrefController::reloadRow(int row)
{
    // value() gives an empty string for a row past the end of the list.
    const QString username = m_accountUsernames.value(row);
    QStringList labels;
    if (std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc()) {
        const TDWContextReset reset(moc.get());
        if (const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, nullptr))
            for (const TDWServiceConfig &service : m_engine.serviceTable().serviceConfigs())
                if (account->enabledForService(service.id))
                    labels << service.serviceLabel;
    }
    // Updated in place: a replaced row view would linger until the event loop deletes it.
    TDWAccountPrefCellView *cell = rowView(row);
    if (!cell || cell->objectValue() != username) {
        cell = new TDWAccountPrefCellView(username);
        connect(cell, &TDWAccountPrefCellView::editClicked, this, &TDWAccountPrefController::handleEditClick);
        m_tableView->setCellWidget(row, 0, cell);
        showRowSelection(row);
    }
    // Precedence: no enabled service shows Disabled whatever the sign-in state; next comes Login
    // required in red, then Keyring unavailable, and otherwise the service labels joined with
    // commas.
    const SignIn signIn = signInState(username);
    if (labels.isEmpty())
        cell->setServicesText(tr("Disabled"), false);
    else if (signIn == SignIn::Required)
        cell->setServicesText(tr("Login required"), true);
    else if (signIn == SignIn::KeyringUnavailable)
        cell->setServicesText(tr("Keyring unavailable"), false);
    else
        cell->setServicesText(labels.join(QStringLiteral(", ")), false);
    // A username seen for the first time starts a keychain lookup; after that, its cached answer
    // is used until accountUpdated asks again.
    if (!m_signIn.contains(username))
        lookUpSignIn(username);
}

void TDWAccountPrefController::lookUpSignIn(const QString &username)
{
    // One question at a time per account; a change meanwhile asks again after it.
    if (m_lookingUp.contains(username)) {
        m_lookUpAgain.insert(username);
        return;
    }
    m_lookingUp.insert(username);
    // The QPointer is checked on the main thread, so an answer that arrives after the pane is gone
    // is dropped.
    QPointer<TDWAccountPrefController> self(this);
    // The context outlives its pool's jobs.
    m_engine.workerPool().run([self, username, &keychain = m_engine.keychain()] {
        const SignIn answer = lookUp(keychain, username);
        TDWMainThread::post([self, username, answer] {
            if (!self)
                return;
            self->m_lookingUp.remove(username);
            self->m_signIn.insert(username, answer);
            // The row is found again by name because the list may have changed during the lookup;
            // an account no longer listed still has its answer cached and signalled.
            if (const qsizetype row = self->m_accountUsernames.indexOf(username); row >= 0)
                self->reloadRow(int(row));
            emit self->signInStateChanged(username);
            // Requests that came in while this lookup ran lead to one more lookup; several of them
            // collapse into one, since the set holds each name only once.
            if (self->m_lookUpAgain.remove(username))
                self->lookUpSignIn(username);
        });
    });
}

void TDWAccountPrefController::accountListChanged()
{
    loadAccountUsernameList();
    reloadTable();
}

void TDWAccountPrefController::accountUpdated(const QString &username)
{
    // Unknown usernames are ignored; a known one is redrawn now from the cached state and then
    // asked about again.
    const qsizetype row = m_accountUsernames.indexOf(username);
    if (row < 0)
        return;
    reloadRow(int(row));
    lookUpSignIn(username);
}

QString TDWAccountPrefController::selectedUsername() const
{
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    // Only the first selected row counts.
    return rows.isEmpty() ? QString() : m_accountUsernames.value(rows.first().row());
}

void TDWAccountPrefController::selectUsername(const QString &username)
{
    const qsizetype row = m_accountUsernames.indexOf(username);
    if (row < 0)
        return;
    m_tableView->clearSelection();
    m_tableView->selectRow(int(row));
}

void TDWAccountPrefController::openAccountSheet(const QString &username, bool forAuth)
{
    // The sheet is created once and reused; its rejected connection is therefore made only once.
    if (!m_accountSheet) {
        m_accountSheet = new QDialog(m_view->window());
        m_accountSheet->setObjectName(QStringLiteral("accountSheet"));
        m_accountSheet->setWindowModality(Qt::WindowModal);
        m_accountSheet->resize(560, 420);
        // Escape: the flow, with its sign-in under way, goes.
        connect(m_accountSheet, &QDialog::rejected, this, [this] { m_accountFlowController.reset(); });
    }
    // The previous flow, if any, is destroyed when the new one replaces it.
    m_accountFlowController = std::make_unique<TDWAccountFlowController>(m_engine, m_accountSheet, this, username);
    if (forAuth)
        m_accountFlowController->populateForAuth();
    else
        m_accountFlowController->populate();
    // An empty username means a new account.
    m_accountSheet->setWindowTitle(username.isEmpty() ? tr("Add Account") : username);
    m_accountSheet->open();
}

void TDWAccountPrefController::showNewAccountSheet()
{
    openAccountSheet(QString(), false);
}

void TDWAccountPrefController::showEditAccountSheet()
{
    const QString username = selectedUsername();
    if (!username.isEmpty())
        openAccountSheet(username, false);
}

void TDWAccountPrefController::handleEditClick(const QString &username)
{
    selectUsername(username);
    openAccountSheet(username, false);
}

void TDWAccountPrefController::showAuthForUsername(const QString &username)
{
    selectUsername(username);
    openAccountSheet(username, true);
}

void TDWAccountPrefController::deleteAccount()
{
    const QString username = selectedUsername();
    if (username.isEmpty())
        return;
    // The dialog offers Disable only if some service is enabled; an account no longer in the store
    // opens nothing, and a null context leaves enabled false.
    bool enabled = false;
    if (std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc()) {
        const TDWContextReset reset(moc.get());
        const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, nullptr);
        if (!account)
            return;
        enabled = account->enabledForAnyService(m_engine.serviceTable());
    }
    // A previous confirmation dialog that is still held is deleted from the event loop before the
    // new one replaces it.
    if (m_deleteConfirmationWindowController)
        m_deleteConfirmationWindowController->deleteLater();
    m_deleteConfirmationWindowController = new TDWAccountDeleteConfirmationWindowController(m_engine, username, enabled, m_view->window());
    // Deletes itself once closed, whichever button ends it.
    m_deleteConfirmationWindowController->setAttribute(Qt::WA_DeleteOnClose);
    m_deleteConfirmationWindowController->open();
}

void TDWAccountPrefController::cancelAccountFlow()
{
    // Both hide the sheet without resetting the flow; the next opening replaces it.
    if (m_accountSheet)
        m_accountSheet->hide();
}

void TDWAccountPrefController::doneAccountFlow()
{
    if (m_accountSheet)
        m_accountSheet->hide();
}

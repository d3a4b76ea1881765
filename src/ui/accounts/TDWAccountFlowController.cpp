/*
 * Drives the account sheet through its steps by swapping the window's content among an account
 * view, a sign-in view and a label view, each of which calls back into this controller. The
 * account view is created on the first showAccountView and reused after that. A new sign-in view
 * is made for each sign-in. The label view is kept for one address and rebuilt for another.
 * m_foldersWithFlags carries the Gmail folder list from a passed check to the label step, and the
 * finishing paths all end in applySettings, which saves through the views, posts a notification
 * and tells the delegate.
 */
#include "ui/accounts/TDWAccountFlowController.h"

#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "mail/TDWMailPreflightOperation.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "ui/common/BKSErrorAlerts.h"
#include "ui/accounts/TDWAccountViewController.h"
#include "ui/accounts/TDWAccountViewDelegate.h"
#include "ui/accounts/TDWAuthViewController.h"
#include "ui/common/TDWContentView.h"
#include "ui/accounts/TDWLabelViewController.h"

#include <QWidget>

TDWAccountFlowController::TDWAccountFlowController(TDWEngineContext &engine, QWidget *window, TDWAccountViewDelegate *delegate,
                                                   const QString &accountUsername, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_window(window)
    , m_delegate(delegate)
    , m_accountUsername(accountUsername)
{
}

TDWAccountFlowController::~TDWAccountFlowController()
{
    // Deleted here so the sign-in view goes while the account and label views it may reach still
    // exist; QObject's own child deletion would only run after those members are destroyed.
    delete m_authViewController.data();
}

std::optional<TDWFoldersWithFlags> TDWAccountFlowController::foldersWithFlagsOf(const TDWPreflight *mailPreflightOperation)
{
    // Only a mail preflight carries a folder list; any other type, or null, gives none.
    if (const auto *mail = dynamic_cast<const TDWMailPreflightOperation *>(mailPreflightOperation))
        return mail->foldersWithFlags();
    return std::nullopt;
}

TDWAuthViewController *TDWAccountFlowController::authViewController() const
{
    return m_authViewController;
}

void TDWAccountFlowController::populate()
{
    showAccountView();
}

void TDWAccountFlowController::populateForAuth()
{
    // The context is reset on leaving through TDWContextReset. Both failures log the same message
    // and leave the window's content as it was.
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (!moc) {
        tdwLog(QStringLiteral("ERROR: Unable to find account in TDWAccountFlowController populateForAuth."));
        return;
    }
    const TDWContextReset reset(moc.get());
    const TDWAccount::Ptr account = TDWAccount::byUsername(m_accountUsername, *moc, nullptr);
    if (!account) {
        tdwLog(QStringLiteral("ERROR: Unable to find account in TDWAccountFlowController populateForAuth."));
        return;
    }
    // The services are the stored settings' enabled ones, in the store's order rather than the
    // service table's.
    QStringList serviceIds;
    for (const auto &setting : account->serviceSettings())
        if (setting->enabled())
            serviceIds << setting->service();
    showAuthViewFor(m_accountUsername, serviceIds);
}

QString TDWAccountFlowController::accountUsername() const
{
    // An empty username means a new account, so the address typed in the account view is used;
    // before that view exists the result is empty.
    if (!m_accountUsername.isEmpty())
        return m_accountUsername;
    return m_accountViewController ? m_accountViewController->accountUsername() : QString();
}

bool TDWAccountFlowController::canGoBackFromAccountView() const
{
    return m_delegate->canGoBackFromAccountView();
}

void TDWAccountFlowController::backFromAccountView()
{
    m_delegate->backFromAccountView();
}

void TDWAccountFlowController::cancelledAccountView()
{
    m_delegate->cancelAccountFlow();
}

void TDWAccountFlowController::showAccountView()
{
    // The first call creates the view and fills it once, with the given account or empty for a new
    // one. Later calls put the same view back, keeping what the user entered, and let it restore
    // focus and buttons.
    if (!m_accountViewController) {
        m_accountViewController = std::make_unique<TDWAccountViewController>(this);
        TDWContentView::set(m_window, m_accountViewController->view());
        if (!m_accountUsername.isEmpty())
            m_accountViewController->showAccountForUsername(m_accountUsername);
        else
            m_accountViewController->showNewAccount();
        return;
    }
    TDWContentView::set(m_window, m_accountViewController->view());
    m_accountViewController->shownAgain();
}

void TDWAccountFlowController::doneAccountView(bool signInNeeded)
{
    if (signInNeeded) {
        showAuthView();
        return;
    }
    // Without a sign-in, Gmail being on leads to the label step first; any other choice saves at
    // once.
    if (m_accountViewController->enabledForService(TDWServiceIds::Mail))
        showLabelView();
    else
        applySettings();
}

void TDWAccountFlowController::showAuthView()
{
    QStringList serviceIds;
    // Services come in the service table's order, filtered by the account view's check boxes, and
    // the sign-in is for the typed address.
    for (const TDWServiceConfig &config : m_engine.serviceTable().serviceConfigs())
        if (m_accountViewController->enabledForService(config.id))
            serviceIds << config.id;
    showAuthViewFor(m_accountViewController->accountUsername(), serviceIds);
}

void TDWAccountFlowController::showAuthViewFor(const QString &username, const QStringList &serviceIds)
{
    if (m_authViewController)
        m_authViewController->deleteLater();
    // The pointer is overwritten at once, so authViewController returns the new view even before
    // the old one is gone.
    m_authViewController = new TDWAuthViewController(this, username, serviceIds, this);
    TDWContentView::set(m_window, m_authViewController->view());
    m_authViewController->start();
}

void TDWAccountFlowController::doneAuthView(const std::optional<TDWFoldersWithFlags> &foldersWithFlags)
{
    // Without an account view (the re-login path) or with Gmail off there is no label step:
    // settings are saved straight away.
    if (!m_accountViewController || !m_accountViewController->enabledForService(TDWServiceIds::Mail)) {
        applySettings();
        return;
    }
    // The list of the check that has just passed, never that of a sign-in
    // abandoned earlier in this flow (which may have none, or an empty one).
    m_foldersWithFlags = foldersWithFlags;
    showLabelView();
}

void TDWAccountFlowController::backFromAuthView()
{
    showAccountView();
}

void TDWAccountFlowController::backFromAuthViewWithError(const QString &message)
{
    showAccountView();
    m_accountViewController->handleAuthFailureWithMessage(message);
}

void TDWAccountFlowController::showLabelViewOnExistingAccount()
{
    showLabelView();
}

void TDWAccountFlowController::doneLabelView()
{
    applySettings();
}

void TDWAccountFlowController::backFromLabelView()
{
    showAccountView();
}

void TDWAccountFlowController::showLabelView()
{
    // Expects the account view to exist. m_foldersWithFlags stays set across calls, so a later
    // call for the same address hands the same list over again, while a different address drops
    // the old view.
    const QString username = m_accountViewController->accountUsername();
    if (!m_labelViewController || m_labelViewController->username() != username) {
        m_labelViewController = m_foldersWithFlags ? std::make_unique<TDWLabelViewController>(this, username, *m_foldersWithFlags)
                                                   : std::make_unique<TDWLabelViewController>(this, username);
    } else if (m_foldersWithFlags) {
        m_labelViewController->setFoldersWithFlags(*m_foldersWithFlags);
    }
    TDWContentView::set(m_window, m_labelViewController->view());
}

void TDWAccountFlowController::applySettings()
{
    // A failed account save keeps the flow open on the account view and stops there.
    if (m_accountViewController && !m_accountViewController->applySettings()) {
        // A finished sign-in view has nothing left to press, Cancel included:
        // the user stays on the account view instead.
        if (TDWContentView::current(m_window) != m_accountViewController->view())
            showAccountView();
        BKSErrorAlerts::showError(tr("Unable to save the account entry."), m_window);
        return;
    }
    // A failed label save only shows an alert, with no parent window, and the flow still finishes.
    if (m_labelViewController && m_accountViewController && m_accountViewController->enabledForService(TDWServiceIds::Mail)
        && !m_labelViewController->applySettings())
        BKSErrorAlerts::showError(tr("Unable to save excluded labels."));
    // The account view's address is preferred, since a new account has no username of its own in
    // the flow.
    const QString username = m_accountViewController ? m_accountViewController->accountUsername() : m_accountUsername;
    // The kind of notification follows whether the flow began with a username, not whether the
    // save added or updated an account.
    BKSNotUtils::postNotificationName(m_accountUsername.isEmpty() ? TDWNotifications::NewAccount : TDWNotifications::AccountUpdate, this,
                                      {{TDWNotifications::AccountUsernameKey, username}}, true);
    m_delegate->doneAccountFlow();
}

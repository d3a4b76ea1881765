/*
 * Builds and drives the account settings view: the address field or label, one check box per
 * service, the Drive choice, the mail buttons, a status row and the sheet buttons. Continue first
 * looks up a new address for a duplicate. It then saves at once, sends the user to sign-in, or
 * verifies the stored credential: an expired access token is renewed, and a current one is used to
 * fetch the account's address, which must match the field. Either route leads to a preflight of
 * the selected services. Each outcome reaches the flow through doneAccountView or doneAuthView, or
 * shows as an error here, and the flow calls applySettings at the end to store the address,
 * services, Drive choice and status.
 */
#include "ui/accounts/TDWAccountViewController.h"

#include "accounts/TDWAccessTokenRetriever.h"
#include "accounts/TDWAccountEmailAddressRetriever.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "accounts/TDWPreflightMgr.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "ui/accounts/TDWSheetButtons.h"
#include "ui/accounts/TDWUIUtilities.h"
#include "ui/common/TDWContentView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The services this view has a check box for, in the order shown.
const QStringList CheckboxServices = {TDWServiceIds::Mail, TDWServiceIds::Contacts, TDWServiceIds::Calendar,
                                      TDWServiceIds::Tasks, TDWServiceIds::Docs};
// The status handed to the save of an account not stored yet.
constexpr qint64 NewAccountStatus = -1;
// The Drive choice's button ids.
constexpr int AllGoogleDocs = 0;
// The ids also pick which button is checked when the view is filled and what applySettings saves:
// only LimitGoogleDocs saves the limit.
constexpr int LimitGoogleDocs = 1;
// The maker's page on the Gmail settings that mail backup needs.
const QUrl RequiredImapSettingsPage(QStringLiteral("https://www.tidewell.org/enableimap/"));

} // namespace

// The view is built before the Back button's visibility is set from the flow's answer; the view
// has no parent here and is disposed in the destructor.
TDWAccountViewController::TDWAccountViewController(TDWAccountFlowController *flow, QObject *parent)
    : QObject(parent)
    , m_flow(flow)
    , m_view(new QWidget)
{
    buildView();
    m_backButton->setVisible(m_flow->canGoBackFromAccountView());
}

TDWAccountViewController::~TDWAccountViewController()
{
    // The view has no parent of its own, so its end is left to TDWContentView here.
    TDWContentView::dispose(m_view.data());
}

void TDWAccountViewController::buildView()
{
    auto *title = new QLabel(tr("Google Account"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);

    m_usernameField = new QLineEdit;
    m_usernameField->setObjectName(QStringLiteral("usernameField"));
    m_usernameField->setPlaceholderText(tr("name@gmail.com"));
    // textChanged fires on every change, including setText in showAccountForUsername;
    // editingFinished fires when focus leaves or Return is pressed.
    connect(m_usernameField, &QLineEdit::textChanged, this, &TDWAccountViewController::usernameTextChanged);
    connect(m_usernameField, &QLineEdit::editingFinished, this, &TDWAccountViewController::usernameEditingFinished);
    m_usernameLabel = new QLabel;
    m_usernameLabel->setObjectName(QStringLiteral("usernameLabel"));
    m_usernameLabel->setTextFormat(Qt::PlainText);
    auto *username = new QVBoxLayout;
    username->addWidget(m_usernameField);
    username->addWidget(m_usernameLabel);

    const QStringList titles = {tr("Gmail"), tr("Contacts"), tr("Calendar"), tr("Tasks"), tr("Google Drive")};
    auto *services = new QVBoxLayout;
    // The titles and CheckboxServices are paired by index, so both must keep the same order and
    // length. Each box's object name is its service id, and the map finds the box for a service.
    for (qsizetype i = 0; i < CheckboxServices.size(); ++i) {
        auto *checkbox = new QCheckBox(titles[i]);
        checkbox->setObjectName(CheckboxServices[i]);
        // clicked fires only for user clicks, so the setChecked calls that fill the view do not
        // run the Gmail and Drive reactions.
        connect(checkbox, &QCheckBox::clicked, this, [this, checkbox] { enabledCheckboxClicked(checkbox); });
        m_enabledCheckboxesByService.insert(CheckboxServices[i], checkbox);
        services->addWidget(checkbox);
    }
    m_limitedGoogleDocsRadioGroup = new QButtonGroup(this);
    auto *allDocs = new QRadioButton(tr("Back up every file"));
    allDocs->setObjectName(QStringLiteral("allGoogleDocs"));
    auto *limitDocs = new QRadioButton(tr("Back up only Google Docs, Sheets, Slides and Drawings"));
    limitDocs->setObjectName(QStringLiteral("limitGoogleDocs"));
    m_limitedGoogleDocsRadioGroup->addButton(allDocs, AllGoogleDocs);
    m_limitedGoogleDocsRadioGroup->addButton(limitDocs, LimitGoogleDocs);
    auto *docsChoice = new QVBoxLayout;
    docsChoice->setContentsMargins(24, 0, 0, 0);
    docsChoice->addWidget(allDocs);
    docsChoice->addWidget(limitDocs);
    services->addLayout(docsChoice);

    m_labelButton = new QPushButton(tr("Gmail Labels…"));
    m_labelButton->setObjectName(QStringLiteral("labels"));
    // Goes straight to the flow, which shows the label step for the current address.
    connect(m_labelButton, &QPushButton::clicked, m_flow, &TDWAccountFlowController::showLabelViewOnExistingAccount);
    m_requiredImapSettingsButton = new QPushButton(tr("Required Gmail Settings…"));
    m_requiredImapSettingsButton->setObjectName(QStringLiteral("requiredImapSettings"));
    connect(m_requiredImapSettingsButton, &QPushButton::clicked, this, &TDWAccountViewController::showRequiredImapSettings);
    auto *mailButtons = new QHBoxLayout;
    mailButtons->addWidget(m_labelButton);
    mailButtons->addWidget(m_requiredImapSettingsButton);
    mailButtons->addStretch();
    services->addLayout(mailButtons);

    auto *form = new QFormLayout;
    form->addRow(tr("Account:"), username);
    form->addRow(tr("Back up:"), services);

    m_errorImageView = new QLabel;
    m_errorImageView->setObjectName(QStringLiteral("errorImage"));
    const int iconSize = m_view->style()->pixelMetric(QStyle::PM_SmallIconSize);
    m_errorImageView->setPixmap(m_view->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
    m_progressIndicator = new QProgressBar;
    m_progressIndicator->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 0 turns the bar into a busy indicator without a value.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setMaximumSize(60, 12);
    m_progressIndicator->hide();
    m_statusTextLabel = new QLabel;
    m_statusTextLabel->setObjectName(QStringLiteral("statusText"));
    m_statusTextLabel->setTextFormat(Qt::PlainText);
    m_statusTextLabel->setWordWrap(true);
    auto *status = new QHBoxLayout;
    status->addWidget(m_errorImageView);
    status->addWidget(m_progressIndicator);
    status->addWidget(m_statusTextLabel, 1);

    const TDWSheetButtons buttons;
    m_continueButton = buttons.continueButton;
    m_backButton = buttons.backButton;
    m_cancelButton = buttons.cancelButton;
    connect(m_continueButton, &QPushButton::clicked, this, &TDWAccountViewController::continueAccountSheet);
    // Return in the address field is Continue (a disabled button ignores it).
    connect(m_usernameField, &QLineEdit::returnPressed, m_continueButton, &QPushButton::click);
    connect(m_backButton, &QPushButton::clicked, m_flow, &TDWAccountFlowController::backFromAccountView);
    connect(m_cancelButton, &QPushButton::clicked, m_flow, &TDWAccountFlowController::cancelledAccountView);

    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(title);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(status);
    layout->addWidget(buttons.box);
}

// ---------------------------------------------------------------------------
// Shown by the flow

void TDWAccountViewController::showNewAccount()
{
    // Every service is checked by default, with the Drive choice set to all files, and the status
    // is the one used for an account not stored yet.
    m_existingAccount = false;
    resetSheet();
    m_usernameField->clear();
    m_usernameField->show();
    m_usernameLabel->hide();
    for (QCheckBox *checkbox : std::as_const(m_enabledCheckboxesByService))
        checkbox->setChecked(true);
    for (QAbstractButton *button : m_limitedGoogleDocsRadioGroup->buttons())
        button->setEnabled(true);
    m_usernameField->setFocus();
    m_requiredImapSettingsButton->show();
    // Set explicitly because clearing an already empty field emits no textChanged; typing turns
    // Continue on through usernameTextChanged.
    m_continueButton->setEnabled(false);
    m_limitedGoogleDocsRadioGroup->button(AllGoogleDocs)->setChecked(true);
    m_currentAccountStatus = NewAccountStatus;
}

// An address not in the store, or no context, is treated as new: every box is unchecked, Drive is
// set to all files and the status is NewAccountStatus, yet the address shows as a label rather
// than a field. Continue is on from the start.
void TDWAccountViewController::showAccountForUsername(const QString &username)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_flow->engine().masterStore().newMoc();
    const TDWAccount::Ptr account = moc ? TDWAccount::byUsername(username, *moc, nullptr) : nullptr;
    m_existingAccount = account != nullptr;
    resetSheet();
    // Before the labels button shows: typing in the field disables it.
    m_usernameLabel->setText(username);
    m_usernameField->setText(username);
    m_usernameField->hide();
    m_usernameLabel->show();
    // resetSheet hid the labels button; it returns only for a stored account with Gmail enabled.
    if (account && account->enabledForService(TDWServiceIds::Mail))
        m_labelButton->show();
    for (auto it = m_enabledCheckboxesByService.cbegin(); it != m_enabledCheckboxesByService.cend(); ++it)
        it.value()->setChecked(account && account->enabledForService(it.key()));
    // Reads the box just set, so the Drive choice is enabled only when Drive is on.
    const bool docs = enabledForService(TDWServiceIds::Docs);
    for (QAbstractButton *button : m_limitedGoogleDocsRadioGroup->buttons())
        button->setEnabled(docs);
    m_limitedGoogleDocsRadioGroup->button(account && account->limitGoogleDocs() ? LimitGoogleDocs : AllGoogleDocs)->setChecked(true);
    m_currentAccountStatus = account ? account->lastStatus() : NewAccountStatus;
    m_continueButton->setEnabled(true);
    m_backButton->setEnabled(true);
    // Reset once everything needed from the account has been read.
    if (moc)
        moc->reset();
}

void TDWAccountViewController::shownAgain()
{
    // Keeps everything the user entered; only focus returns to the field, and Continue and Cancel
    // are turned on.
    m_usernameField->setFocus();
    m_continueButton->setEnabled(true);
    m_cancelButton->setEnabled(true);
}

QString TDWAccountViewController::accountUsername() const
{
    // For a stored account the field is hidden but still holds the username, so this is the
    // address in either case.
    return m_usernameField->text();
}

bool TDWAccountViewController::enabledForService(const QString &service) const
{
    const QCheckBox *checkbox = m_enabledCheckboxesByService.value(service);
    // A service without a check box is never enabled.
    return checkbox && checkbox->isChecked();
}

void TDWAccountViewController::handleAuthFailureWithMessage(const QString &message)
{
    showError(message);
}

// ---------------------------------------------------------------------------
// Controls

void TDWAccountViewController::setControlsEnabled(bool enabled)
{
    // The Drive choice and the two mail buttons are left as they are; only the field, the boxes
    // and the three sheet buttons follow.
    m_usernameField->setEnabled(enabled);
    for (QCheckBox *checkbox : std::as_const(m_enabledCheckboxesByService))
        checkbox->setEnabled(enabled);
    m_continueButton->setEnabled(enabled);
    m_backButton->setEnabled(enabled);
    m_cancelButton->setEnabled(enabled);
}

void TDWAccountViewController::resetSheet()
{
    // Hides both mail buttons for the callers to show again as needed; the progress bar is not
    // touched.
    m_statusTextLabel->hide();
    m_errorImageView->hide();
    setControlsEnabled(true);
    m_labelButton->hide();
    m_labelButton->setEnabled(true);
    m_requiredImapSettingsButton->hide();
    m_requiredImapSettingsButton->setEnabled(true);
}

QStringList TDWAccountViewController::selectedServiceIds() const
{
    // Uses the service table's order, not the boxes'. This is the list the credential and the
    // preflight are checked against.
    QStringList ids;
    for (const TDWServiceConfig &config : m_flow->engine().serviceTable().serviceConfigs())
        if (enabledForService(config.id))
            ids << config.id;
    return ids;
}

bool TDWAccountViewController::enabledForAnyService() const
{
    // With no box checked, Continue saves without any sign-in or check.
    return std::any_of(m_enabledCheckboxesByService.cbegin(), m_enabledCheckboxesByService.cend(),
                       [](const QCheckBox *checkbox) { return checkbox->isChecked(); });
}

void TDWAccountViewController::usernameTextChanged()
{
    // Another account: its own credential decides again.
    m_signInAgain = false;
    // For a stored account Continue stays on even with an empty field, while a new account needs
    // some text. Once the address is edited, a shown labels button stays disabled until the sheet
    // is reset.
    m_continueButton->setEnabled(m_existingAccount || !m_usernameField->text().isEmpty());
    if (!m_labelButton->isHidden())
        m_labelButton->setEnabled(false);
    m_errorImageView->hide();
    m_statusTextLabel->hide();
}

void TDWAccountViewController::usernameEditingFinished()
{
    TDWUIUtilities::fixUsernameField(m_usernameField);
}

void TDWAccountViewController::enabledCheckboxClicked(QCheckBox *checkbox)
{
    // Turning Gmail on or off disables a shown labels button. The settings-page button is hidden
    // when Gmail goes off and shown when it goes on, but only while the labels button is hidden.
    const QString service = m_enabledCheckboxesByService.key(checkbox);
    if (service == TDWServiceIds::Mail) {
        const bool labelsShown = !m_labelButton->isHidden();
        if (labelsShown)
            m_labelButton->setEnabled(false);
        if (!checkbox->isChecked())
            m_requiredImapSettingsButton->hide();
        else if (!labelsShown)
            m_requiredImapSettingsButton->show();
    } else if (service == TDWServiceIds::Docs) {
        // The Drive choice follows its box.
        for (QAbstractButton *button : m_limitedGoogleDocsRadioGroup->buttons())
            button->setEnabled(checkbox->isChecked());
    }
}

void TDWAccountViewController::showRequiredImapSettings()
{
    QDesktopServices::openUrl(RequiredImapSettingsPage);
}

void TDWAccountViewController::startVerifying()
{
    // Input is disabled during the check; the status row shows the progress bar and text, with the
    // warning icon hidden.
    m_errorImageView->hide();
    m_progressIndicator->show();
    setControlsEnabled(false);
    showStatusText(tr("Verifying access…"));
}

void TDWAccountViewController::stopVerifying()
{
    // Also hides the status text, so any error has to be shown after this call, as the failure
    // handlers do.
    m_progressIndicator->hide();
    m_statusTextLabel->hide();
    setControlsEnabled(true);
}

void TDWAccountViewController::showStatusText(const QString &message)
{
    m_statusTextLabel->setText(message);
    m_statusTextLabel->show();
}

void TDWAccountViewController::showError(const QString &message)
{
    showStatusText(message);
    m_errorImageView->show();
}

// ---------------------------------------------------------------------------
// Continue: save as it is, check access with the stored credential, or sign in

void TDWAccountViewController::continueAccountSheet()
{
    // Only a new address is checked against the store, after the field is normalised; an address
    // left empty disables Continue and stops.
    if (!m_existingAccount) {
        TDWUIUtilities::fixUsernameField(m_usernameField);
        if (m_usernameField->text().isEmpty()) {
            m_continueButton->setEnabled(false);
            return;
        }
        const std::unique_ptr<TDWManagedObjectContext> moc = m_flow->engine().masterStore().newMoc();
        TDWError error;
        const TDWAccount::Ptr duplicate = moc ? TDWAccount::byUsername(accountUsername(), *moc, &error) : nullptr;
        if (moc)
            moc->reset();
        // A lookup that found nothing counts as failed when there was no context or an error came
        // back; only a miss without an error lets the new address through.
        if (!duplicate && (!moc || !error.isNull())) {
            tdwLog(QStringLiteral("ERROR: Unable to perform duplicate check: %1").arg(error.localizedDescription()));
            showStatusText(tr("Error adding account."));
            return;
        }
        if (duplicate) {
            showStatusText(tr("This account is already in the list."));
            return;
        }
    }

    // With nothing to sign in to, the status is set to "no service" and the flow saves at once, as
    // Gmail is off.
    if (!enabledForAnyService()) {
        m_currentAccountStatus = TDWAccount::NoServiceEnabledStatus;
        setControlsEnabled(true);
        m_flow->doneAccountView(false);
        return;
    }

    const std::shared_ptr<TDWCredential> credential = m_flow->engine().keychain().credentialForUsername(accountUsername());
    // Sign-in is needed when no credential is stored, it does not cover every selected service,
    // its refresh token is marked invalid, or Google refused it in an earlier check on this sheet.
    if (!credential || !credential->validForServiceIds(selectedServiceIds()) || credential->refreshTokenInvalid() || m_signInAgain) {
        setControlsEnabled(true);
        m_flow->doneAccountView(true);
        return;
    }
    startVerifying();
    // An expired token is renewed and then goes straight to the preflight. A current one is first
    // used to fetch the account's address. Each helper is held in a member so it lives until it
    // calls back.
    if (credential->accessTokenExpired()) {
        m_accessTokenRetriever = std::make_unique<TDWAccessTokenRetriever>(m_flow->engine(), accountUsername(), static_cast<TDWAccessTokenDelegate *>(this));
        m_accessTokenRetriever->dontNotifyIfFail();
        m_accessTokenRetriever->start();
        return;
    }
    m_emailAddressRetriever = std::make_unique<TDWAccountEmailAddressRetriever>(
        m_flow->engine(), credential->accessToken(), static_cast<TDWAccountEmailAddressRetrieverDelegate *>(this));
    m_emailAddressRetriever->start();
}

void TDWAccountViewController::startPreflight(const QString &accessToken)
{
    // The manager is kept as a member until its delegate call; a later Continue replaces it.
    m_preflightMgr = std::make_unique<TDWPreflightMgr>(m_flow->engine(), accountUsername(), accessToken, selectedServiceIds(),
                                                      static_cast<TDWPreflightDelegate *>(this));
    m_preflightMgr->start();
}

void TDWAccountViewController::accessTokenRetrieverReceivedAccessToken(TDWAccessTokenRetriever *, const QString &accessToken)
{
    startPreflight(accessToken);
}

void TDWAccountViewController::accessTokenRetrieverEncounteredError(TDWAccessTokenRetriever *, const TDWError &error)
{
    // A failed renewal sends the user to sign in rather than showing the error here.
    tdwLog(QStringLiteral("ERROR: Unable to get an access token: %1").arg(error.localizedDescription()));
    stopVerifying();
    m_flow->doneAccountView(true);
}

void TDWAccountViewController::emailAddressRetrieverReceivedEmailAddress(TDWAccountEmailAddressRetriever *, const QString &address)
{
    // A token of another address cannot stand for this account, so the user signs in again.
    if (address != accountUsername()) {
        tdwLog(QStringLiteral("ERROR: Got mismatched email address in TDWAccountViewController."));
        stopVerifying();
        m_flow->doneAccountView(true);
        return;
    }
    const std::shared_ptr<TDWCredential> credential = m_flow->engine().keychain().credentialForUsername(accountUsername());
    if (!credential) {
        // Gone from the keyring while its token was being checked.
        stopVerifying();
        m_flow->doneAccountView(true);
        return;
    }
    // The credential is read again for its current token instead of reusing the one the address
    // check used.
    startPreflight(credential->accessToken());
}

void TDWAccountViewController::emailAddressRetrieverEncounteredAuthorizationError(TDWAccountEmailAddressRetriever *)
{
    stopVerifying();
    m_flow->doneAccountView(true);
}

void TDWAccountViewController::emailAddressRetrieverEncounteredError(TDWAccountEmailAddressRetriever *, const TDWError &error)
{
    // Other errors of the address check stay on this view; a sign-in-scoped one also routes the
    // next Continue to sign-in.
    stopVerifying();
    showCheckFailure(error);
}

void TDWAccountViewController::handlePreflightSuccess()
{
    // The folder list comes from the mail check, if one ran; the flow then goes to the label step
    // when Gmail is on, or saves.
    const std::optional<TDWFoldersWithFlags> foldersWithFlags
        = TDWAccountFlowController::foldersWithFlagsOf(m_preflightMgr->mailPreflightOperation());
    // Enabled again, so that Cancel works should saving fail.
    stopVerifying();
    m_errorImageView->hide();
    m_flow->doneAuthView(foldersWithFlags);
}

void TDWAccountViewController::handlePreflightFailure(const TDWError &error)
{
    stopVerifying();
    showCheckFailure(error);
}

void TDWAccountViewController::showCheckFailure(const TDWError &error)
{
    // Errors outside the sign-in scope show their own text and leave m_signInAgain as it was. A
    // refused sign-in sets it, so the next Continue goes to the sign-in view instead of checking
    // again, until the address is edited.
    if (error.scope() != TDWError::Scope::SignIn) {
        showError(error.localizedDescription());
        return;
    }
    tdwLog(QStringLiteral("ERROR: Google refused the stored credential of %1: %2").arg(accountUsername(), error.localizedDescription()));
    m_signInAgain = true;
    showError(tr("Google no longer accepts Tidewell\u2019s sign-in for this account. Click Continue to sign in again."));
}

// ---------------------------------------------------------------------------
// Saving

bool TDWAccountViewController::applySettings()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_flow->engine().masterStore().newMoc();
    // False when no context can be made; nothing is saved then.
    if (!moc)
        return false;
    // Services are collected in the check boxes' order.
    QStringList enabledServices;
    for (const QString &service : CheckboxServices)
        if (enabledForService(service))
            enabledServices << service;
    const bool limit = m_limitedGoogleDocsRadioGroup->checkedId() == LimitGoogleDocs;
    // The status is narrowed to 32 bits; -1 and any stored status that fits pass through
    // unchanged.
    const auto status = static_cast<qint32>(m_currentAccountStatus);
    // Accounts signed in with OAuth have no password: none is passed on.
    const bool saved = m_existingAccount
        ? TDWAccount::updateAccountWithUsername(m_flow->engine(), accountUsername(), QString(), status, enabledServices, limit, *moc)
        : TDWAccount::addAccountWithUsername(m_flow->engine(), accountUsername(), QString(), status, enabledServices, limit, *moc);
    // Reset after saving, whatever the outcome.
    moc->reset();
    return saved;
}

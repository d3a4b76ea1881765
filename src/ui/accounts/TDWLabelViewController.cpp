/*
 * Runs the label step of the account sheet: a table of check boxes for the Gmail labels to back
 * up, options for new labels and unlabeled mail, and a refresh that lists the folders anew over
 * IMAP. Two public constructors pick where the labels come from: a stored account reads them from
 * its mail store, a fresh sign-in passes the folders found during its check. The listed labels, in
 * order, live in m_userLabels and the chosen ones in m_includedUserLabels; reloadTable rebuilds
 * the table from them and applySettings writes them to the account. A refresh renews an expired
 * token if needed, then runs one folder fetch watched by a timeout timer.
 */
#include "ui/accounts/TDWLabelViewController.h"

#include "accounts/TDWAccessTokenRetriever.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWImapConnectionMgr.h"
#include "mail/TDWMailUtils.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWLog.h"
#include "platform/imap/TDWImapSession.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "ui/common/BKSErrorAlerts.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "ui/accounts/TDWSheetButtons.h"
#include "ui/common/TDWContentView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// Fixed height, in pixels, of every table row.
constexpr int RowHeight = 18;
// Left margin of user label rows, so they sit under the Custom Labels row; the other rows use 2.
constexpr int LabelIndent = 20;

TDWPersistentStorePtr mailStoreFor(const TDWEngineContext &engine, const QString &username)
{
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine.masterStore().storeMgr();
    // Null when the master store has no store manager; callers treat a null store as having no
    // folders.
    return storeMgr ? storeMgr->storeForAccountUsername(username, TDWServiceIds::Mail) : nullptr;
}

// The account in a fresh context, which the caller resets.
TDWAccount::Ptr fetchAccount(const QString &username, TDWManagedObjectContext *moc)
{
    // Null when no context could be made.
    return moc ? TDWAccount::byUsername(username, *moc, nullptr) : nullptr;
}

// The current mail folders of the store, by folder path; none without a store.
QList<TDWMailFolder::Ptr> currentFolders(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc)
{
    if (!store)
        return {};
    // A failed fetch gives an empty list, the same as no store.
    return TDWMailFolder::byStore(store, QDateTime(), moc, nullptr).value_or(QList<TDWMailFolder::Ptr>());
}

} // namespace

// Shared by both public constructors; it builds no view and leaves that to them. The refresh
// timeout is 60 seconds passed through TDWClock::duration.
TDWLabelViewController::TDWLabelViewController(TDWAccountFlowController *flow, const QString &username,
                                               std::optional<TDWFoldersWithFlags> foldersWithFlags, QObject *parent)
    : QObject(parent)
    , m_flow(flow)
    , m_view(new QWidget)
    , m_username(username)
    , m_foldersWithFlags(std::move(foldersWithFlags))
    , m_refreshTimeout(TDWClock::duration(60s))
{
}

// For a stored account: the labels and both options come from the stored records, with no folder
// list from a sign-in.
TDWLabelViewController::TDWLabelViewController(TDWAccountFlowController *flow, const QString &username, QObject *parent)
    : TDWLabelViewController(flow, username, std::nullopt, parent)
{
    m_existingAccount = true;
    m_accountServiceStore = mailStoreFor(m_flow->engine(), m_username);
    retrieveLabelsFromDataStore();
    const std::unique_ptr<TDWManagedObjectContext> moc = m_flow->engine().masterStore().newMoc();
    const TDWAccount::Ptr account = fetchAccount(m_username, moc.get());
    // A missing account leaves both options off.
    m_autoAddNewLabels = account && account->autoAddNewLabels();
    m_backupUnlabeled = account && account->backupUnlabeled();
    // Reset by hand before the context goes out of scope, since no TDWContextReset guard is used
    // here.
    if (moc)
        moc->reset();
    buildView();
}

// For a sign-in that brought a folder list; the account may already be stored (a new sign-in) or
// be new.
TDWLabelViewController::TDWLabelViewController(TDWAccountFlowController *flow, const QString &username,
                                               const TDWFoldersWithFlags &foldersWithFlags, QObject *parent)
    : TDWLabelViewController(flow, username, std::optional(foldersWithFlags), parent)
{
    m_userLabels = TDWMailUtils::userLabelsBasedOnFoldersWithFlags(m_flow->engine(), foldersWithFlags);
    QSet<QString> knownPaths;
    const std::unique_ptr<TDWManagedObjectContext> moc = m_flow->engine().masterStore().newMoc();
    const TDWAccount::Ptr account = fetchAccount(m_username, moc.get());
    if (account) {
        m_existingAccount = true;
        m_accountServiceStore = mailStoreFor(m_flow->engine(), m_username);
        for (const TDWMailFolder::Ptr &folder : currentFolders(m_accountServiceStore, *moc)) {
            knownPaths.insert(folder->folderPath());
            // Only labels already set to be backed up start as chosen; other folder types are
            // skipped.
            if (folder->backup() && folder->folderType() == TDWMailFolder::LabelFolderType)
                m_includedUserLabels.insert(folder->folderPath());
        }
    }
    // Labels missing from the store start as chosen for a new account or one that adds new labels
    // automatically. Example: the store has A (backed up) and B (not) and the list holds A, B and
    // C; then A and C are chosen and B stays off.
    if (!account || account->autoAddNewLabels()) {
        for (const QString &label : std::as_const(m_userLabels))
            if (!knownPaths.contains(label))
                m_includedUserLabels.insert(label);
    }
    // A stored account keeps its own choices; a new one starts with everything on.
    m_autoAddNewLabels = !account || account->autoAddNewLabels();
    m_backupUnlabeled = !account || account->backupUnlabeled();
    if (moc)
        moc->reset();
    buildView();
}

TDWLabelViewController::~TDWLabelViewController()
{
    TDWNotificationCenter::defaultCenter().removeObserver(m_labelsChangedObserver);
    stopRefreshRequest();
    TDWContentView::dispose(m_view.data());
}

// ---------------------------------------------------------------------------
// The view

void TDWLabelViewController::buildView()
{
    // Row order is forced labels, then Unlabeled, then Custom Labels, then user labels. Example:
    // two forced labels put Unlabeled at row 2, Custom Labels at row 3 and the first user label at
    // row 4; labelCheckboxClicked relies on these indices.
    const qsizetype forced = m_flow->engine().serviceTable().forcedMailLabels().size();
    m_unlabeledIndex = forced;
    m_allUserLabelsIndex = forced + 1;
    m_firstLabelIndex = forced + 2;

    m_titleField = new QLabel(tr("Choose the Gmail labels to back up for %1:").arg(m_username));
    m_titleField->setObjectName(QStringLiteral("titleField"));
    m_titleField->setTextFormat(Qt::PlainText);
    m_titleField->setWordWrap(true);
    QFont titleFont = m_titleField->font();
    titleFont.setBold(true);
    m_titleField->setFont(titleFont);

    m_labelTable = new QTableWidget(0, 1);
    m_labelTable->setObjectName(QStringLiteral("labelTable"));
    m_labelTable->horizontalHeader()->hide();
    m_labelTable->horizontalHeader()->setStretchLastSection(true);
    m_labelTable->verticalHeader()->hide();
    m_labelTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_labelTable->verticalHeader()->setDefaultSectionSize(RowHeight);
    m_labelTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_labelTable->setFocusPolicy(Qt::NoFocus);
    m_labelTable->setShowGrid(false);
    m_labelTable->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_autoAddNewLabelsCheckbox = new QCheckBox(tr("Back up new labels automatically"));
    m_autoAddNewLabelsCheckbox->setObjectName(QStringLiteral("autoAddNewLabels"));
    m_autoAddNewLabelsCheckbox->setChecked(m_autoAddNewLabels);
    // Kept only in the member until applySettings writes it to the account.
    connect(m_autoAddNewLabelsCheckbox, &QCheckBox::clicked, this, [this](bool on) { m_autoAddNewLabels = on; });

    m_refreshLabelButton = new QPushButton(tr("Refresh Labels"));
    m_refreshLabelButton->setObjectName(QStringLiteral("refreshLabels"));
    connect(m_refreshLabelButton, &QPushButton::clicked, this, &TDWLabelViewController::refreshLabelButtonClicked);
    m_refreshingProgressIndicator = new QProgressBar;
    m_refreshingProgressIndicator->setObjectName(QStringLiteral("refreshing"));
    m_refreshingProgressIndicator->setRange(0, 0);
    m_refreshingProgressIndicator->setTextVisible(false);
    m_refreshingProgressIndicator->setMaximumSize(60, 12);
    auto *options = new QHBoxLayout;
    options->addWidget(m_autoAddNewLabelsCheckbox);
    options->addStretch();
    options->addWidget(m_refreshingProgressIndicator);
    options->addWidget(m_refreshLabelButton);

    const TDWSheetButtons buttons;
    m_continueButton = buttons.continueButton;
    m_backButton = buttons.backButton;
    m_cancelButton = buttons.cancelButton;
    // The sheet buttons go straight to the flow controller, not through this controller.
    connect(m_continueButton, &QPushButton::clicked, m_flow, &TDWAccountFlowController::doneLabelView);
    connect(m_backButton, &QPushButton::clicked, m_flow, &TDWAccountFlowController::backFromLabelView);
    connect(m_cancelButton, &QPushButton::clicked, m_flow, &TDWAccountFlowController::cancelledAccountView);

    auto *layout = new QVBoxLayout(m_view);
    layout->addWidget(m_titleField);
    layout->addWidget(m_labelTable, 1);
    layout->addLayout(options);
    layout->addWidget(buttons.box);

    // Parented to this controller, so it lives as long as the controller does.
    m_timeoutTimer = new QTimer(this);
    m_timeoutTimer->setSingleShot(true);
    connect(m_timeoutTimer, &QTimer::timeout, this, &TDWLabelViewController::refreshTimedOut);

    // Removed in the destructor; labelsChanged filters out other accounts and posts marked
    // SetNewKey.
    m_labelsChangedObserver = TDWNotificationCenter::defaultCenter().addObserver(
        TDWNotifications::MailFolderListChanged, [this](const TDWNotification &notification) { labelsChanged(notification); }, this);

    // Puts the button, the progress bar, Back and Continue in the idle state before the first
    // table is shown.
    setRefreshing(false);
    // Back leads to the account view only where the sheet's owner lets it go back.
    m_backButton->setVisible(m_flow->canGoBackFromAccountView());
    reloadTable();
}

void TDWLabelViewController::reloadTable()
{
    // Removing the rows deletes their cell widgets and check boxes; each rebuild connects fresh
    // boxes.
    m_labelTable->setRowCount(0);
    for (const TDWSpecialMailLabel &label : m_flow->engine().serviceTable().forcedMailLabels())
        addRow(label.label, "forced", false, false)->setChecked(true);
    addRow(tr("Unlabeled"), "unlabeled", true, false)->setChecked(m_backupUnlabeled);
    // Disabled when there are no user labels to choose.
    QCheckBox *customLabels = addRow(tr("Custom Labels"), "customLabels", !m_userLabels.isEmpty(), false);
    // Tristate so the box can show that only some labels are chosen.
    customLabels->setTristate(true);
    customLabels->setCheckState(customLabelsState());
    // Named as the browser names them: "[Gmail]/Important" is "Important".
    for (const QString &label : std::as_const(m_userLabels))
        addRow(TDWMailFolder::shownPath(label), "label", true, true)->setChecked(m_includedUserLabels.contains(label));
}

QCheckBox *TDWLabelViewController::addRow(const QString &title, const char *name, bool enabled, bool indented)
{
    // The row is captured by the click handler; it stays right because reloadTable always rebuilds
    // from row 0.
    const int row = m_labelTable->rowCount();
    m_labelTable->insertRow(row);
    auto *cell = new QWidget;
    auto *checkbox = new QCheckBox(title, cell);
    checkbox->setObjectName(QString::fromLatin1(name));
    checkbox->setEnabled(enabled);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(indented ? LabelIndent : 2, 0, 2, 0);
    layout->addWidget(checkbox);
    m_labelTable->setCellWidget(row, 0, cell);
    connect(checkbox, &QCheckBox::clicked, this, [this, row, checkbox] { labelCheckboxClicked(row, checkbox); });
    return checkbox;
}

QCheckBox *TDWLabelViewController::checkboxAt(qsizetype row) const
{
    QWidget *cell = m_labelTable->cellWidget(int(row), 0);
    // Null when the row has no cell widget.
    return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

// Derives the Custom Labels box from the chosen set, counting only listed labels: e.g. 2 of 5
// chosen gives PartiallyChecked, 5 of 5 Checked, none Unchecked. With no user labels it is
// Unchecked.
Qt::CheckState TDWLabelViewController::customLabelsState() const
{
    qsizetype included = 0;
    for (const QString &label : m_userLabels)
        included += m_includedUserLabels.contains(label) ? 1 : 0;
    if (included == 0)
        return Qt::Unchecked;
    return included == m_userLabels.size() ? Qt::Checked : Qt::PartiallyChecked;
}

void TDWLabelViewController::labelCheckboxClicked(int row, QCheckBox *checkbox)
{
    // The Unlabeled row only sets its option.
    if (row == m_unlabeledIndex) {
        m_backupUnlabeled = checkbox->isChecked();
        return;
    }
    if (row == m_allUserLabelsIndex) {
        // The user moves this box between on and off only; mixed is what the labels show.
        if (checkbox->checkState() == Qt::PartiallyChecked)
            checkbox->setCheckState(Qt::Checked);
        // After the click, Qt's tristate cycle can leave the box partly checked; it has been moved
        // on to checked just above, so on and off are the only outcomes here.
        const bool on = checkbox->checkState() == Qt::Checked;
        if (on)
            m_includedUserLabels = QSet<QString>(m_userLabels.cbegin(), m_userLabels.cend());
        else
            m_includedUserLabels.clear();
        // setChecked emits no clicked signal, so this does not call labelCheckboxClicked again for
        // each label.
        for (qsizetype i = 0; i < m_userLabels.size(); ++i)
            checkboxAt(m_firstLabelIndex + i)->setChecked(on);
        return;
    }
    // Forced label rows change nothing; their boxes are disabled anyway.
    if (row < m_firstLabelIndex)
        return;
    // The row, less the first label index, indexes m_userLabels: with the first label at row 4,
    // row 6 is the third label.
    const QString &label = m_userLabels.at(row - m_firstLabelIndex);
    if (checkbox->isChecked())
        m_includedUserLabels.insert(label);
    else
        m_includedUserLabels.remove(label);
    // Keeps the Custom Labels box in step with the individual boxes.
    checkboxAt(m_allUserLabelsIndex)->setCheckState(customLabelsState());
}

// ---------------------------------------------------------------------------
// The labels

void TDWLabelViewController::setFoldersWithFlags(const TDWFoldersWithFlags &foldersWithFlags)
{
    // Replaces the listed labels with those of the new folder list; the chosen set is left as it
    // was.
    m_foldersWithFlags = foldersWithFlags;
    m_userLabels = TDWMailUtils::userLabelsBasedOnFoldersWithFlags(m_flow->engine(), foldersWithFlags);
    reloadTable();
}

void TDWLabelViewController::retrieveLabelsFromDataStore()
{
    // Snapshots taken before the lists are cleared, so a reload keeps the user's unsaved choices.
    const QSet<QString> listedBefore(m_userLabels.cbegin(), m_userLabels.cend());
    const QSet<QString> includedBefore = m_includedUserLabels;
    const std::unique_ptr<TDWManagedObjectContext> moc = m_flow->engine().masterStore().newMoc();
    // Without the account both lists are left as they were.
    if (!fetchAccount(m_username, moc.get())) {
        tdwLog(QStringLiteral("ERROR: Unable to find account in retrieveLabelsFromDataStore."));
        if (moc)
            moc->reset();
        return;
    }
    // From here the guard resets the context on every return.
    const TDWContextReset reset(moc.get());
    m_userLabels.clear();
    m_includedUserLabels.clear();
    for (const TDWMailFolder::Ptr &folder : currentFolders(m_accountServiceStore, *moc)) {
        if (folder->folderType() != TDWMailFolder::LabelFolderType)
            continue;
        const QString path = folder->folderPath();
        m_userLabels.append(path);
        // The user's unsaved choice wins over the stored one.
        if (listedBefore.contains(path) ? includedBefore.contains(path) : folder->backup())
            m_includedUserLabels.insert(path);
    }
}

void TDWLabelViewController::labelsChanged(const TDWNotification &notification)
{
    const TDWNotificationInfo &userInfo = notification.userInfo();
    // Skips other accounts and SetNewKey posts, which applySettings makes, so saving does not
    // reload the table over itself.
    if (userInfo.value(TDWNotifications::AccountUsernameKey).toString() != m_username || userInfo.contains(TDWNotifications::SetNewKey))
        return;
    retrieveLabelsFromDataStore();
    reloadTable();
}

// Writes the chosen labels and both options to the account and posts the folder list and selection
// notifications; it returns false when the account is gone, the records cannot be updated or the
// save fails.
bool TDWLabelViewController::applySettings()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = m_flow->engine().masterStore().newMoc();
    const TDWAccount::Ptr account = fetchAccount(m_username, moc.get());
    if (!account) {
        tdwLog(QStringLiteral("ERROR: TDWLabelViewController - can't find account in applySettings."));
        if (moc)
            moc->reset();
        return false;
    }
    const TDWContextReset reset(moc.get());
    // With a folder list (from the sign-in or a refresh) the records follow that list first,
    // stamped with the current time; without one only the chosen set is applied.
    const bool updated = m_foldersWithFlags
                             ? TDWMailUtils::updateAccount(m_flow->engine(), *account, *m_foldersWithFlags, m_includedUserLabels, TDWClock::now())
                             : TDWMailUtils::updateAccount(m_flow->engine(), *account, m_includedUserLabels);
    // A folder list the records cannot follow must not be saved as the user's choice.
    if (!updated) {
        tdwLog(QStringLiteral("ERROR: TDWLabelViewController - unable to update the account's labels in applySettings."));
        // The guard resets the context on this return, so the unsaved changes do not stay in it.
        return false;
    }
    account->setAutoAddNewLabels(m_autoAddNewLabels);
    account->setBackupUnlabeled(m_backupUnlabeled);
    TDWError error;
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save in TDWLabelViewController: %1").arg(error.localizedDescription()));
        return false;
    }
    // SetNewKey marks these posts as this sheet's own saves, which labelsChanged ignores.
    const TDWNotificationInfo userInfo = {{TDWNotifications::AccountUsernameKey, m_username}, {TDWNotifications::SetNewKey, true}};
    BKSNotUtils::postNotificationName(TDWNotifications::MailFolderListChanged, this, userInfo);
    BKSNotUtils::postNotificationName(TDWNotifications::MailFolderSelectionsChanged, this, userInfo);
    return true;
}

// ---------------------------------------------------------------------------
// Refresh

void TDWLabelViewController::refreshLabelButtonClicked()
{
    // Every path below ends in handleRefreshError or handleRefreshResult, and both leave the
    // refreshing state.
    setRefreshing(true);
    const std::shared_ptr<TDWCredential> credential = m_flow->engine().keychain().credentialForUsername(m_username);
    // Only an expired token is renewed first; otherwise the stored token is used, or an empty one
    // when there is no credential.
    if (credential && credential->accessTokenExpired()) {
        // Replacing the pointer drops any earlier retriever.
        m_accessTokenRetriever = std::make_unique<TDWAccessTokenRetriever>(m_flow->engine(), m_username, static_cast<TDWAccessTokenDelegate *>(this));
        m_accessTokenRetriever->start();
        return;
    }
    // An empty token leads to the IMAP error message in startLabelRefresh.
    startLabelRefresh(credential ? credential->accessToken() : QString());
}

void TDWLabelViewController::accessTokenRetrieverReceivedAccessToken(TDWAccessTokenRetriever *, const QString &accessToken)
{
    startLabelRefresh(accessToken);
}

void TDWLabelViewController::accessTokenRetrieverEncounteredError(TDWAccessTokenRetriever *, const TDWError &error)
{
    handleRefreshError(error);
}

void TDWLabelViewController::startLabelRefresh(const QString &accessToken)
{
    if (accessToken.isEmpty()) {
        handleRefreshError(tr("Unable to connect to Google Mail via IMAP."));
        return;
    }
    // Session and operation are kept as members so the timeout or the destructor can cancel them.
    m_session = TDWImapConnectionMgr::imapSessionForUsername(m_flow->engine(), m_username, accessToken);
    m_operation = m_session->fetchAllFoldersOperation();
    // The timer starts before the fetch, so an answer slower than m_refreshTimeout is cut off.
    m_timeoutTimer->start(m_refreshTimeout);
    m_operation->start([this](const TDWError &error, const QList<TDWImapFolder> &folders) { handleFolders(error, folders); });
}

void TDWLabelViewController::stopRefreshRequest()
{
    // Cancelled on the main thread, its completion never runs: an answer
    // arriving after the user was told the request timed out changes nothing.
    if (m_operation)
        m_operation->cancel();
    // Also stops the timer, so no timeout fires after a cancel.
    releaseRefreshRequest();
}

void TDWLabelViewController::releaseRefreshRequest()
{
    // Stopping the timer first keeps a late timeout from reporting an error once the request is
    // done.
    m_timeoutTimer->stop();
    m_operation.reset();
    m_session.reset();
}

void TDWLabelViewController::refreshTimedOut()
{
    // Cancelled first, so the fetch's answer cannot follow the timeout message.
    stopRefreshRequest();
    handleRefreshError(tr("Request for list of labels timed out."));
}

void TDWLabelViewController::handleFolders(const TDWError &error, const QList<TDWImapFolder> &folders)
{
    // The answer has arrived, so the timer must not also report a timeout.
    releaseRefreshRequest();
    if (!error.isNull()) {
        handleRefreshError(error);
        return;
    }
    const std::unique_ptr<TDWManagedObjectContext> moc = m_flow->engine().masterStore().newMoc();
    // Resets the context on every return below.
    const auto reset = qScopeGuard([&moc] {
        if (moc)
            moc->reset();
    });
    const TDWFoldersWithFlags foldersWithFlags = TDWMailUtils::foldersWithFlagsFrom(folders);
    if (m_existingAccount) {
        const TDWAccount::Ptr account = fetchAccount(m_username, moc.get());
        TDWError saveError;
        // For a stored account the fetched list is written to the records at once, with the chosen
        // labels unchanged (nullopt), before it is shown.
        if (!account || !TDWMailUtils::updateAccount(m_flow->engine(), *account, foldersWithFlags, std::nullopt, TDWClock::now()) || !moc->save(&saveError)) {
            tdwLog(QStringLiteral("ERROR: Unable to save updated list of labels in TDWLabelViewController startLabelRefresh."));
            // The user can go on with the list shown, or try again.
            handleRefreshError(tr("Unable to save the updated list of labels."));
            return;
        }
    }
    m_foldersWithFlags = foldersWithFlags;
    if (m_existingAccount) {
        // Reloads from the records just written; the snapshot in retrieveLabelsFromDataStore keeps
        // unsaved choices.
        retrieveLabelsFromDataStore();
    } else {
        // For a new account, labels seen for the first time start as chosen and earlier choices
        // stay. Example: A and B were listed with B off; a refresh giving A, B and C turns C on
        // and leaves B off.
        const QSet<QString> listedBefore(m_userLabels.cbegin(), m_userLabels.cend());
        m_userLabels = TDWMailUtils::userLabelsBasedOnFoldersWithFlags(m_flow->engine(), foldersWithFlags);
        for (const QString &label : std::as_const(m_userLabels))
            if (!listedBefore.contains(label))
                m_includedUserLabels.insert(label);
    }
    handleRefreshResult();
}

void TDWLabelViewController::setRefreshing(bool refreshing)
{
    // While refreshing, the progress bar replaces the button and Back and Continue are disabled;
    // Cancel stays usable.
    m_refreshLabelButton->setVisible(!refreshing);
    m_refreshingProgressIndicator->setVisible(refreshing);
    m_backButton->setEnabled(!refreshing);
    m_continueButton->setEnabled(!refreshing);
}

void TDWLabelViewController::handleRefreshError(const QString &message)
{
    setRefreshing(false);
    BKSErrorAlerts::showError(message);
}

void TDWLabelViewController::handleRefreshError(const TDWError &error)
{
    // Only sign-in errors get the message about signing in again; other errors show their own
    // description.
    if (error.scope() != TDWError::Scope::SignIn) {
        handleRefreshError(error.localizedDescription());
        return;
    }
    tdwLog(QStringLiteral("ERROR: Google refused the stored credential of %1: %2").arg(m_username, error.localizedDescription()));
    handleRefreshError(tr("Google no longer accepts Tidewell\u2019s sign-in for %1, so the labels cannot be listed. "
                          "Sign in again: go back and click Continue.").arg(m_username));
}

void TDWLabelViewController::handleRefreshResult()
{
    setRefreshing(false);
    reloadTable();
}

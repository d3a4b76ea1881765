/*
 * A window-modal dialog that offers Cancel, Disable or Delete for one account named by username.
 * Disable works synchronously on a fresh managed object context, posts an account update and
 * closes the dialog accepted. Delete replaces the buttons with a busy label and an indeterminate
 * bar, then starts an asynchronous deleter operation held in m_deletion. The operation's
 * completion callback closes the dialog accepted or rejected, and endSheet drops the operation
 * before closing. While m_deletion is set, reject does nothing, so neither Escape nor the close
 * box ends the dialog mid-deletion.
 */
#include "prefs/TDWAccountDeleteConfirmationWindowController.h"

#include "accounts/TDWAccountDeleter.h"
#include "common/BKSNotUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "ui/common/BKSErrorAlerts.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TDWAccountDeleteConfirmationWindowController::TDWAccountDeleteConfirmationWindowController(TDWEngineContext &engine, const QString &username,
                                                                                           bool enabled, QWidget *parent)
    : QDialog(parent)
    , m_engine(engine)
    , m_accountUsername(username)
    , m_accountEnabled(enabled)
    , m_questionLabel(new QLabel(tr("Delete the account \u201c%1\u201d and its backups?").arg(username)))
    , m_warningTextLabel(new QLabel(tr("Disabling the account stops its backups and keeps what has been backed up. Deleting the account "
                                       "will delete both the account information and associated backups.  This is not undoable.")))
    , m_cancelButton(new QPushButton(tr("Cancel")))
    , m_disableButton(new QPushButton(tr("Disable")))
    , m_deleteButton(new QPushButton(tr("Delete")))
    , m_deletingLabel(new QLabel)
    , m_progressIndicator(new QProgressBar)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Delete Account"));
    m_questionLabel->setObjectName(QStringLiteral("questionLabel"));
    // Plain text, so a username containing markup characters shows as typed.
    m_questionLabel->setTextFormat(Qt::PlainText);
    m_questionLabel->setWordWrap(true);
    QFont bold = m_questionLabel->font();
    bold.setBold(true);
    m_questionLabel->setFont(bold);
    m_warningTextLabel->setWordWrap(true);
    m_deletingLabel->setTextFormat(Qt::PlainText);
    m_progressIndicator->setRange(0, 0); // busy, with no known end
    m_progressIndicator->setTextVisible(false);

    auto *buttons = new QDialogButtonBox;
    buttons->addButton(m_cancelButton, QDialogButtonBox::RejectRole);
    buttons->addButton(m_disableButton, QDialogButtonBox::ActionRole);
    buttons->addButton(m_deleteButton, QDialogButtonBox::DestructiveRole);
    // Return keeps the account, whichever button the dialog would give the focus to.
    m_cancelButton->setDefault(true);
    for (QPushButton *button : {m_disableButton, m_deleteButton})
        button->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &TDWAccountDeleteConfirmationWindowController::cancelButtonClick);
    connect(m_disableButton, &QPushButton::clicked, this, &TDWAccountDeleteConfirmationWindowController::disableButtonClick);
    connect(m_deleteButton, &QPushButton::clicked, this, &TDWAccountDeleteConfirmationWindowController::deleteButtonClick);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_questionLabel);
    layout->addWidget(m_warningTextLabel);
    layout->addWidget(m_deletingLabel);
    layout->addWidget(m_progressIndicator);
    layout->addWidget(buttons);

    m_progressIndicator->hide();
    m_deletingLabel->hide();
    // For an account with no enabled service, the warning loses its sentence about disabling and
    // the Disable button is hidden.
    if (!m_accountEnabled) {
        m_warningTextLabel->setText(
            tr("Deleting the account will delete both the account information and associated backups.  This is not undoable."));
        m_disableButton->hide();
    }
}

TDWAccountDeleteConfirmationWindowController::~TDWAccountDeleteConfirmationWindowController()
{
    // A deletion under way goes on to its end; only its report to this sheet is dropped.
    if (m_deletion)
        m_deletion->cancel();
}

void TDWAccountDeleteConfirmationWindowController::cancelButtonClick()
{
    endSheet(QDialog::Rejected);
}

void TDWAccountDeleteConfirmationWindowController::reject()
{
    if (!m_deletion)
        cancelButtonClick();
}

void TDWAccountDeleteConfirmationWindowController::disableButtonClick()
{
    // Each click gets a fresh context; if none is available the change is skipped, but the
    // notification is still posted and the dialog closes accepted.
    std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    if (moc) {
        // An account not found by that username is skipped without any message.
        if (const TDWAccount::Ptr account = TDWAccount::byUsername(m_accountUsername, *moc, nullptr)) {
            account->disable(m_engine.serviceTable());
            TDWError error;
            // A failed save is only logged; the dialog still closes accepted.
            if (!moc->save(&error))
                tdwLog(QStringLiteral("ERROR: Unable to save disabling of account in AccountDeleteConfirmationWindowController disableButtonClick: %1")
                           .arg(error.localizedDescription()));
        }
        // Reset whether or not the account was found.
        moc->reset();
    }
    BKSNotUtils::postNotificationName(TDWNotifications::AccountUpdate, this, {{TDWNotifications::AccountUsernameKey, m_accountUsername}}, false);
    endSheet(QDialog::Accepted);
}

void TDWAccountDeleteConfirmationWindowController::deleteButtonClick()
{
    // A second click while a deletion is running is ignored.
    if (m_deletion)
        return;
    // Cancel is hidden as well; with reject also blocked, the user waits for the deletion to end.
    m_cancelButton->hide();
    m_disableButton->hide();
    m_deleteButton->hide();
    m_questionLabel->hide();
    m_deletingLabel->setText(tr("Deleting \u201c%1\u201d account and backups\u2026").arg(m_accountUsername));
    m_deletingLabel->show();
    m_progressIndicator->show();
    m_deletion = TDWAccountDeleter::operationForUsername(m_engine, m_accountUsername);
    // The bool result is ignored; success is decided only by an error that isNull.
    m_deletion->start([this](const TDWError &error, bool) {
        if (error.isNull())
            deleteFinished();
        else
            deleteFailed();
    });
}

void TDWAccountDeleteConfirmationWindowController::deleteFailed()
{
    // The parent is read before the dialog closes, so the error alert appears on the window
    // beneath it.
    QWidget *window = parentWidget();
    endSheet(QDialog::Rejected);
    BKSErrorAlerts::showError(tr("Unable to delete the account entry."), window);
}

void TDWAccountDeleteConfirmationWindowController::deleteFinished()
{
    BKSNotUtils::postNotificationName(TDWNotifications::DeletedAccount, this, {{TDWNotifications::AccountUsernameKey, m_accountUsername}});
    endSheet(QDialog::Accepted);
}

void TDWAccountDeleteConfirmationWindowController::endSheet(int result)
{
    // Dropping the operation first leaves the destructor nothing to cancel and lifts the block on
    // reject.
    m_deletion.reset();
    done(result);
}

/*
 * The confirmation dialog for restoring messages to an account. `ask` reads the account usernames
 * from the store, opens the dialog window-modal and, only on confirmation, calls back with the
 * chosen username. The bold question is rebuilt from the count and the combo's current account
 * each time the choice changes.
 */
#include "ui/browser/TDWGmailRestoreDialog.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

TDWGmailRestoreDialog::TDWGmailRestoreDialog(qint64 count, const QStringList &accounts, const QString &browsed, QWidget *parent)
    : QDialog(parent)
    , m_count(count)
{
    setObjectName(QStringLiteral("gmailRestoreDialog"));
    setWindowTitle(tr("Restore to Gmail"));
    m_question = new QLabel;
    m_question->setObjectName(QStringLiteral("question"));
    m_question->setTextFormat(Qt::PlainText);
    QFont bold = m_question->font();
    bold.setBold(true);
    m_question->setFont(bold);
    auto *details = new QLabel(tr("Each message keeps its date, flags and labels. Messages already in the account are skipped; "
                                  "nothing there is deleted or changed."));
    details->setObjectName(QStringLiteral("details"));
    details->setTextFormat(Qt::PlainText);
    details->setWordWrap(true);
    m_accounts = new QComboBox;
    m_accounts->setObjectName(QStringLiteral("accountChoice"));
    m_accounts->addItems(accounts);
    // `indexOf` returns -1 when the browsed account is not listed, and the max then picks the
    // first account.
    m_accounts->setCurrentIndex(std::max<qsizetype>(accounts.indexOf(browsed), 0));
    connect(m_accounts, &QComboBox::currentIndexChanged, this, &TDWGmailRestoreDialog::updateQuestion);

    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *restore = buttons->addButton(tr("Restore"), QDialogButtonBox::AcceptRole);
    restore->setObjectName(QStringLiteral("restoreButton"));
    // Without this, focusing Restore would make it the default button and Return would trigger it.
    restore->setAutoDefault(false);
    // With no accounts there is nothing to restore to, so Restore is disabled.
    restore->setEnabled(!accounts.isEmpty());
    // Adding to an account cannot be undone here: Return must not do it.
    cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *form = new QFormLayout;
    form->addRow(tr("Restore to:"), m_accounts);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_question);
    layout->addWidget(details);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(440);
    updateQuestion();
    cancel->setFocus();
}

void TDWGmailRestoreDialog::ask(const TDWEngineContext &engine, QWidget *window, qint64 count, const QString &browsed,
                                std::function<void(const QString &)> chosen)
{
    QStringList accounts;
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    // A failed query leaves the list empty, and the dialog then opens with Restore disabled.
    if (const auto all = TDWAccount::all(*moc, nullptr))
        for (const TDWAccount::Ptr &account : *all)
            accounts << account->username();
    // The usernames have already been copied into `accounts`, so the context can be reset before
    // the dialog opens.
    moc->reset();
    auto *dialog = new TDWGmailRestoreDialog(count, accounts, browsed, window);
    // `open()` returns at once; the dialog deletes itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Reject never runs `chosen`; the connection's context is the dialog, so the connection ends
    // with it.
    connect(dialog, &QDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] { chosen(dialog->chosenAccount()); });
    dialog->open();
}

QString TDWGmailRestoreDialog::question(qint64 count, const QString &account)
{
    // A count of one takes the singular. Any other count, zero included, takes the plural with
    // locale digit grouping: 1500 reads "1,500" in an English locale.
    if (count == 1)
        return tr("Restore 1 message to %1?").arg(account);
    return tr("Restore %1 messages to %2?").arg(QLocale().toString(count), account);
}

QString TDWGmailRestoreDialog::chosenAccount() const
{
    // Empty when no accounts were listed.
    return m_accounts->currentText();
}

void TDWGmailRestoreDialog::updateQuestion()
{
    m_question->setText(question(m_count, chosenAccount()));
}

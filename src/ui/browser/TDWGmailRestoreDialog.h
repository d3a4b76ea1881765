#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class TDWEngineContext;
class QLabel;
class QPushButton;

// The confirmation of "Restore to Gmail…": how many messages go into which
// account, the account chosen among those added in the program (the one
// browsed at first), Cancel the default button.
class TDWGmailRestoreDialog : public QDialog
{
    Q_OBJECT

public:
    TDWGmailRestoreDialog(qint64 count, const QStringList &accounts, const QString &browsed, QWidget *parent = nullptr);

    // Opens the dialog window-modal on `window` with the context's accounts;
    // `chosen` runs with the account once the user confirms.
    static void ask(const TDWEngineContext &engine, QWidget *window, qint64 count, const QString &browsed,
                    std::function<void(const QString &account)> chosen);

    // "Restore 32 messages to alice@example.com?"
    static QString question(qint64 count, const QString &account);

    QString chosenAccount() const;

private:
    void updateQuestion();

    const qint64 m_count;
    QLabel *m_question = nullptr;
    QComboBox *m_accounts = nullptr;
};

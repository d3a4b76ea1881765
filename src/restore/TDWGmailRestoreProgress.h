#pragma once

#include "mail/TDWMessageAppender.h"
#include "restore/TDWRecoveryProgress.h"

#include <QString>

// What a restore of messages into a mail account (TDWGmailRestoreOperation)
// has done, for its status window: how many messages it has added, found
// already there, failed, and left out for want of a Message-ID. Its window
// stays open at the end to show those counts. On the main thread, as its base.
class TDWGmailRestoreProgress : public TDWRecoveryProgress
{
    Q_OBJECT

public:
    // `account`: the account the messages go to, as the texts name it.
    explicit TDWGmailRestoreProgress(const QString &account);

    // The messages of the request, known before the first is tried.
    void setTotal(qint64 total);
    void messageDone(TDWMessageAppender::Outcome outcome);
    // Every message has been tried (or the request stopped).
    void finish();

    State state() const override;
    QString text() const override;
    std::optional<double> barValue() const override;

    const QString &account() const { return m_account; }
    qint64 total() const { return m_total; }
    qint64 added() const { return m_added; }
    qint64 alreadyThere() const { return m_alreadyThere; }
    qint64 failed() const { return m_failed; }
    qint64 leftOut() const { return m_leftOut; }

private:
    QString countsText() const;

    const QString m_account;
    qint64 m_total = -1; // unknown
    qint64 m_added = 0;
    qint64 m_alreadyThere = 0;
    qint64 m_failed = 0;
    qint64 m_leftOut = 0;
    bool m_finished = false;
};

/*
 * Counts the outcomes of a restore into a mail account and turns them into the status window's
 * text and bar value. setTotal, messageDone and finish each change the counters and call
 * updateProgress, so the window refreshes after every change. The state comes first from the
 * base's failure error and cancelled flag, then from m_finished. The total stays -1 until setTotal
 * is called, and the texts and the bar read that as unknown.
 */
#include "restore/TDWGmailRestoreProgress.h"

#include <QLocale>

#include <algorithm>

namespace {

QString formatted(qint64 number)
{
    return QLocale().toString(number);
}

} // namespace

TDWGmailRestoreProgress::TDWGmailRestoreProgress(const QString &account)
    : TDWRecoveryProgress(QString(), true, true)
    , m_account(account)
{
}

void TDWGmailRestoreProgress::setTotal(qint64 total)
{
    m_total = total;
    updateProgress();
}

void TDWGmailRestoreProgress::messageDone(TDWMessageAppender::Outcome outcome)
{
    // Each outcome raises exactly one counter. A message without a Message-ID is counted as left
    // out, not as failed.
    switch (outcome) {
    case TDWMessageAppender::Outcome::Added:
        ++m_added;
        break;
    case TDWMessageAppender::Outcome::AlreadyThere:
        ++m_alreadyThere;
        break;
    case TDWMessageAppender::Outcome::NoMessageId:
        ++m_leftOut;
        break;
    case TDWMessageAppender::Outcome::Failed:
        ++m_failed;
        break;
    }
    updateProgress();
}

void TDWGmailRestoreProgress::finish()
{
    m_finished = true;
    updateProgress();
}

TDWRecoveryProgress::State TDWGmailRestoreProgress::state() const
{
    // A failure outranks a cancel, and both outrank finishing.
    if (!failureError().isNull())
        return State::Failed;
    if (wasCancelled())
        return State::Cancelled;
    return m_finished ? State::FinishedWithSummary : State::InProgress;
}

QString TDWGmailRestoreProgress::countsText() const
{
    QString counts = tr("%1 added, %2 already there, %3 failed.").arg(formatted(m_added), formatted(m_alreadyThere), formatted(m_failed));
    // The left-out sentence appears only when some message was left out, with separate wording for
    // one and for several.
    if (m_leftOut == 1)
        counts += QLatin1Char('\n') + tr("1 message has no Message-ID and was left out, so that restoring again cannot add it twice.");
    else if (m_leftOut > 1)
        counts += QLatin1Char('\n')
                  + tr("%1 messages have no Message-ID and were left out, so that restoring again cannot add them twice.").arg(formatted(m_leftOut));
    return counts;
}

QString TDWGmailRestoreProgress::text() const
{
    switch (state()) {
    case State::Failed: {
        const QString reason = failureError().localizedDescription();
        return tr("Unable to restore messages to %1.").arg(m_account) + (reason.isEmpty() ? QString() : QLatin1Char(' ') + reason)
               + QLatin1Char('\n') + countsText();
    }
    case State::FinishedWithSummary:
        return (m_total == 1 ? tr("Finished restoring 1 message to %1.").arg(m_account)
                             : tr("Finished restoring %1 messages to %2.").arg(formatted(m_total), m_account))
               + QLatin1Char('\n') + countsText();
    default:
        break;
    }
    // Before the total is known, the text names neither the account nor any counts.
    if (m_total < 0)
        return tr("Restoring…");
    return (m_total == 1 ? tr("Restoring 1 message to %1…").arg(m_account) : tr("Restoring %1 messages to %2…").arg(formatted(m_total), m_account))
           + QLatin1Char('\n') + countsText();
}

std::optional<double> TDWGmailRestoreProgress::barValue() const
{
    // All four outcomes count as done, failures and left-out messages included.
    const qint64 done = m_added + m_alreadyThere + m_failed + m_leftOut;
    if (m_finished)
        return 1.0;
    // The bar stays indeterminate until the total is known and at least one message is done. With
    // a total of 4 and 1 done it shows 0.25. The clamp keeps the value at 1 if more outcomes
    // arrive than the total.
    if (m_total <= 0 || done < 1)
        return std::nullopt;
    return std::clamp(double(done) / double(m_total), 0.0, 1.0);
}

/*
 * Keeps the counts of one restore request and turns them into the window's state, text and bar
 * value. Planning reports through setExpectedSteps and setPlan, and the steps report successes, a
 * failure or a cancel. Each report emits updated() so the window reads the state again. The first
 * failure is kept and freezes the counts, and it outranks a cancel, which in turn outranks
 * finishing.
 */
#include "restore/TDWRecoveryProgress.h"

#include "platform/foundation/TDWLog.h"
#include "restore/TDWRecoveryError.h"

#include <QLocale>

#include <algorithm>

namespace {

// Decimal style, with the user's grouping separators.
QString formatted(qint64 number)
{
    return QLocale().toString(number);
}

} // namespace

TDWRecoveryProgress::TDWRecoveryProgress(const QString &title, bool multipleTopLevel, bool asMailbox)
    : m_title(title)
    , m_multipleTopLevel(multipleTopLevel)
    , m_asMailbox(asMailbox)
{
}

TDWRecoveryProgress::~TDWRecoveryProgress() = default;

void TDWRecoveryProgress::setExpectedSteps(qint64 steps)
{
    // Read by barValue() only while no plan has arrived.
    m_expectedSteps = steps;
}

void TDWRecoveryProgress::setPlan(const Plan &plan)
{
    m_plan = plan;
    // Until this is set, state() stays InProgress however many steps have reported.
    m_planKnown = true;
}

void TDWRecoveryProgress::docRecoverySuccessful(qint64 bytes)
{
    // After a failure, successes no longer count, so the counts stay as they were when it
    // happened.
    if (!m_failureError.isNull())
        return;
    ++m_numDocsRecovered;
    m_bytesRecovered += bytes;
    updateProgress();
}

void TDWRecoveryProgress::dirRecoverySuccessful()
{
    if (!m_failureError.isNull())
        return;
    ++m_numDirsRecovered;
    updateProgress();
}

void TDWRecoveryProgress::recoveryFailure(const TDWError &error)
{
    if (!m_failureError.isNull())
        return;
    // A null error is replaced by a code-0 error of the restore domain, so that the failure still
    // registers as one.
    m_failureError = error.isNull() ? TDWError(TDWRecoveryError::Domain, 0) : error;
    tdwLog(QStringLiteral("Unable to restore: %1").arg(m_failureError.description()));
    updateProgress();
}

void TDWRecoveryProgress::recoveryCancelled()
{
    // Not guarded by a failure: the flag is still set, but state() reports Failed first.
    m_cancelled = true;
    updateProgress();
}

void TDWRecoveryProgress::updateProgress()
{
    emit updated();
}

TDWRecoveryProgress::State TDWRecoveryProgress::state() const
{
    if (!m_failureError.isNull())
        return State::Failed;
    if (m_cancelled)
        return State::Cancelled;
    // Every queued step counts, mailbox folders included, so the request is
    // finished only after its last step whatever the mode.
    if (!m_planKnown || m_numDocsRecovered + m_numDirsRecovered < m_plan.numSteps)
        return State::InProgress;
    return m_plan.numNoBackup > 0 ? State::FinishedNotBackedUp : State::Finished;
}

QString TDWRecoveryProgress::noun(bool plural) const
{
    if (m_asMailbox)
        return plural ? tr("messages") : tr("message");
    return plural ? tr("items") : tr("item");
}

QString TDWRecoveryProgress::notBackedUpText() const
{
    // Nothing restored: the title is named when there is one titled top-level item, else the
    // missing items are counted.
    if (m_numDocsRecovered == 0) {
        if (!m_title.isEmpty() && !m_multipleTopLevel)
            return tr("Unable to restore “%1” because it is not backed up.").arg(m_title);
        if (m_plan.numNoBackup == 1)
            return tr("Unable to restore 1 %1 because it is not backed up.").arg(noun(false));
        return tr("Unable to restore %1 %2 because they are not backed up.").arg(formatted(m_plan.numNoBackup), noun(true));
    }
    // The "of" figure is every file item of the request, those whose
    // revisions were purged meanwhile included.
    const QString format = m_plan.numNoBackup == 1 ? tr("Restored %1 of %2 %3.  The other was not backed up.")
                                              : tr("Restored %1 of %2 %3.  The others were not backed up.");
    // With 3 restored of 5 file items and 2 not backed up: "Restored 3 of 5 items.  The others
    // were not backed up."
    return format.arg(formatted(m_numDocsRecovered), formatted(m_plan.numFileItems), noun(true));
}

QString TDWRecoveryProgress::text() const
{
    switch (state()) {
    case State::Failed:
        // Singular for a single titled top-level item or exactly one item without backup;
        // otherwise plural, as in "Unable to restore items."
        return tr("Unable to restore %1.").arg(noun(!((!m_title.isEmpty() && !m_multipleTopLevel) || m_plan.numNoBackup == 1)));
    case State::FinishedNotBackedUp:
        return notBackedUpText();
    case State::Finished:
    case State::FinishedWithSummary:
    case State::Cancelled:
    case State::InProgress:
        break;
    }
    return tr("Restoring…");
}

std::optional<double> TDWRecoveryProgress::barValue() const
{
    // Finished always gives a full bar.
    if (state() == State::Finished)
        return 1.0;
    const qint64 done = m_numDocsRecovered + m_numDirsRecovered;
    const qint64 steps = m_planKnown ? m_plan.numSteps : m_expectedSteps;
    // Indeterminate until at least one file is copied, since mailbox steps alone do not move the
    // bar; also indeterminate when no steps are known. Otherwise 3 of 8 steps gives 0.375, and the
    // clamp holds the value in [0, 1].
    if (steps <= 0 || m_numDocsRecovered < 1)
        return std::nullopt;
    return std::clamp(double(done) / double(steps), 0.0, 1.0);
}

/*
 * Relays one restore request's worker-side events. Steps are queued through it under a mutex that
 * also guards the stopped flag and the queue pointer, so addOperation, stop and detachQueue never
 * interleave. Outcomes are posted to the progress on the main thread. Each lambda holds its own
 * copy of the shared progress pointer, so the progress lives until the lambda has run.
 */
#include "restore/TDWRecoveryRelay.h"

#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperationQueue.h"

TDWRecoveryRelay::TDWRecoveryRelay(TDWOperationQueue *queue, std::shared_ptr<TDWRecoveryProgress> progress)
    : m_queue(queue)
    , m_progress(std::move(progress))
{
}

bool TDWRecoveryRelay::addOperation(const std::shared_ptr<TDWOperation> &operation)
{
    // Under the lock: a stop() that has begun is never followed by a new step.
    const std::lock_guard lock(m_mutex);
    // A stopped request or a detached queue refuses the step without touching the queue; otherwise
    // the queue's own answer is returned.
    return !m_stopped && m_queue && m_queue->addOperation(operation);
}

void TDWRecoveryRelay::stop()
{
    const std::lock_guard lock(m_mutex);
    // The flag is set before the cancel and under the same lock, so a racing addOperation either
    // finished before this or sees the flag.
    m_stopped = true;
    if (m_queue)
        m_queue->cancelAllOperations();
}

bool TDWRecoveryRelay::isStopped() const
{
    const std::lock_guard lock(m_mutex);
    return m_stopped;
}

void TDWRecoveryRelay::detachQueue()
{
    const std::lock_guard lock(m_mutex);
    m_queue = nullptr;
}

void TDWRecoveryRelay::setExpectedSteps(qint64 steps)
{
    // Posted before any step is queued, so it reaches the main thread ahead of every step's report.
    TDWMainThread::post(m_progress.get(), [progress = m_progress, steps] { progress->setExpectedSteps(steps); });
}

void TDWRecoveryRelay::setPlan(const TDWRecoveryProgress::Plan &plan)
{
    TDWMainThread::post(m_progress.get(), [progress = m_progress, plan] {
        progress->setPlan(plan);
        // The progress is recomputed as soon as the plan lands, because steps may already have
        // reported.
        progress->updateProgress();
    });
}

void TDWRecoveryRelay::docRecoverySuccessful(qint64 bytes)
{
    TDWMainThread::post(m_progress.get(), [progress = m_progress, bytes] { progress->docRecoverySuccessful(bytes); });
}

void TDWRecoveryRelay::dirRecoverySuccessful()
{
    TDWMainThread::post(m_progress.get(), [progress = m_progress] { progress->dirRecoverySuccessful(); });
}

void TDWRecoveryRelay::recoveryFailure(const TDWError &error)
{
    // Stopping comes before the post, so the queue is cancelled without waiting for the main
    // thread.
    stop();
    TDWMainThread::post(m_progress.get(), [progress = m_progress, error] { progress->recoveryFailure(error); });
}

void TDWRecoveryRelay::recoveryCancelled()
{
    stop();
    TDWMainThread::post(m_progress.get(), [progress = m_progress] { progress->recoveryCancelled(); });
}

/*
 * Drives one staged restore through worker-pool disk steps and a queued request. start prepares
 * the target off the main thread. prepared then builds the TDWRecoveryUserOperation aimed at the
 * staged path and hands it to the enqueue callback. settle waits until the request has finished
 * and its progress has left InProgress, then commits or discards the target on the worker. end
 * emits ended and schedules deletion. A file-wide count of restores under way, with the event
 * loops waiting on it, lets waitUntilNoneUnderWay hold back quitting until every started restore
 * has ended.
 */
#include "restore/TDWStagedRestore.h"

#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"

#include <QEventLoop>
#include <QPointer>

namespace {

// On the main thread only.
int g_underWay = 0;
// Event loops of the waitUntilNoneUnderWay calls now running; end quits all of them when the count
// drops to zero.
QList<QEventLoop *> g_waiting;

} // namespace

TDWStagedRestore::TDWStagedRestore(const TDWEngineContext &engine, const Request &request, const Enqueue &enqueue)
    : m_engine(engine)
    , m_request(request)
    , m_enqueue(enqueue)
{
    m_target->setPlaceholder(request.placeholder);
}

TDWStagedRestore *TDWStagedRestore::start(const TDWEngineContext &engine, const Request &request, const Enqueue &enqueue)
{
    auto *self = new TDWStagedRestore(engine, request, enqueue);
    // Counted before any disk work begins, so a quit that arrives while the target is still being
    // prepared waits for this restore too; end takes the count back down.
    ++g_underWay;
    self->onWorker(
        [path = request.path, kind = request.kind, uuid = request.mailboxUUID](TDWRestoreTarget &target, TDWError *error) {
            if (target.prepare(path, kind, uuid, error))
                return true;
            // A failed prepare is cleaned up in the same worker step, so whatever staging folder
            // or placeholder it got to is removed before the restore ends.
            target.discard();
            return false;
        },
        [self](bool ok, const TDWError &error) { self->prepared(ok, error); });
    return self;
}

void TDWStagedRestore::onWorker(std::function<bool(TDWRestoreTarget &, TDWError *)> work, std::function<void(bool, const TDWError &)> done)
{
    // Once begun, a step runs to its end: the application waits for restores
    // under way before it quits (waitUntilNoneUnderWay).
    m_diskWork = std::make_shared<DiskWork>(nullptr,
                                            DiskWork::onWorkerPool([target = m_target, work = std::move(work)](const DiskWork::Progress &, TDWError *error) {
                                                return work(*target, error);
                                            }),
                                            nullptr, TDWError());
    // If the object is gone by the time the disk work reports, the guard drops the callback and
    // `done` never runs.
    QPointer<TDWStagedRestore> guard(this);
    m_diskWork->start([guard, done = std::move(done)](const TDWError &error, bool ok) {
        if (guard)
            done(ok, error);
    });
}

void TDWStagedRestore::prepared(bool ok, const TDWError &error)
{
    if (!ok) {
        end(false, error);
        return;
    }
    const Request &request = m_request;
    m_operation = std::make_shared<TDWRecoveryUserOperation>(m_engine, request.records, m_target->stagedPath(), request.multipleTopLevel,
                                                             request.title, request.asMailbox, request.mailboxUUID, request.snapshotDate);
    m_operation->setMailboxFormat(request.mailboxFormat);
    m_operation->setStagingFolder(m_target->stagingFolder());
    // The result moves only once the request has finished and its last step
    // has reported, so nothing writes into the staging folder any more.
    QPointer<TDWStagedRestore> guard(this);
    // settle is reached both from progress updates and from the completion callback, because
    // either may come last; it acts only once both say the request is over.
    connect(m_operation->progress().get(), &TDWRecoveryProgress::updated, this, &TDWStagedRestore::settle);
    m_operation->setCompletionCallback([guard] {
        // The completion callback is posted to the main thread, where this object and its state
        // live; the guard skips it if the restore has already been deleted.
        TDWMainThread::post([guard] {
            if (guard)
                guard->settle();
        });
    });
    // From here operation() is non-null; the queue runs the request, which writes only into the
    // staging folder.
    m_enqueue(m_operation);
}

void TDWStagedRestore::settle()
{
    const TDWRecoveryProgress::State state = m_operation->progress()->state();
    // Returns until the request is finished and its progress has left InProgress. m_settled keeps
    // the later of the two triggers from committing or discarding a second time.
    if (m_settled || !m_operation->isFinished() || state == TDWRecoveryProgress::State::InProgress)
        return;
    m_settled = true;
    // Only these two states place the result; every other final state falls through to the discard
    // step.
    if (state == TDWRecoveryProgress::State::Finished || state == TDWRecoveryProgress::State::FinishedNotBackedUp) {
        onWorker([](TDWRestoreTarget &target, TDWError *error) { return target.commit(error); },
                 [this](bool placed, const TDWError &error) {
                     if (!placed)
                         tdwLog(QStringLiteral("ERROR: Unable to place the restore at %1: %2").arg(m_target->path(), error.description()));
                     end(placed, error);
                 });
        return;
    }
    onWorker(
        [](TDWRestoreTarget &target, TDWError *) {
            target.discard();
            return false;
        },
        [this, failure = m_operation->progress()->failureError()](bool, const TDWError &) { end(false, failure); });
}

void TDWStagedRestore::end(bool placed, const TDWError &error)
{
    emit ended(placed, error);
    // end is reached from inside this object's own callbacks, so the object is deleted only after
    // control returns to the event loop.
    deleteLater();
    if (--g_underWay == 0)
        for (QEventLoop *loop : std::as_const(g_waiting))
            loop->quit();
}

int TDWStagedRestore::underWay()
{
    return g_underWay;
}

void TDWStagedRestore::waitUntilNoneUnderWay()
{
    // A restore started after the quit keeps the count above zero, so the while waits again with a
    // fresh loop.
    while (g_underWay > 0) {
        QEventLoop loop;
        g_waiting.append(&loop);
        loop.exec();
        g_waiting.removeOne(&loop);
    }
}

#include "restore/TDWStagedRestore.h"

#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"

#include <QPointer>

TDWStagedRestore *TDWStagedRestore::start(const TDWEngineContext &engine, const Request &request, const Enqueue &enqueue, TDWError *error)
{
    std::unique_ptr<TDWStagedRestore> restore(new TDWStagedRestore);
    restore->m_target.setPlaceholder(request.placeholder);
    if (!restore->m_target.prepare(request.path, request.kind, request.mailboxUUID, error)) {
        restore->m_target.discard();
        return nullptr;
    }
    restore->m_operation = std::make_shared<TDWRecoveryUserOperation>(engine, request.records, restore->m_target.stagedPath(),
                                                                      request.multipleTopLevel, request.title, request.asMailbox, request.mailboxUUID,
                                                                      request.snapshotDate);
    restore->m_operation->setMailboxFormat(request.mailboxFormat);
    restore->m_operation->setStagingFolder(restore->m_target.stagingFolder());
    TDWStagedRestore *self = restore.release();
    // The result moves only once the request has finished and its last step
    // has reported, so nothing writes into the staging folder any more.
    QPointer<TDWStagedRestore> guard(self);
    connect(self->m_operation->progress().get(), &TDWRecoveryProgress::updated, self, &TDWStagedRestore::settle);
    self->m_operation->setCompletionCallback([guard] {
        TDWMainThread::post([guard] {
            if (guard)
                guard->settle();
        });
    });
    enqueue(self->m_operation);
    return self;
}

void TDWStagedRestore::settle()
{
    const TDWRecoveryProgress::State state = m_operation->progress()->state();
    if (m_settled || !m_operation->isFinished() || state == TDWRecoveryProgress::State::InProgress)
        return;
    m_settled = true;
    TDWError error;
    bool placed = false;
    if (state == TDWRecoveryProgress::State::Finished || state == TDWRecoveryProgress::State::FinishedNotBackedUp) {
        placed = m_target.commit(&error);
        if (!placed)
            tdwLog(QStringLiteral("ERROR: Unable to place the restore at %1: %2").arg(m_target.path(), error.description()));
    } else {
        m_target.discard();
        error = m_operation->progress()->failureError();
    }
    emit ended(placed, error);
    deleteLater();
}

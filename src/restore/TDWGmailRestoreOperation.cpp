/*
 * Runs one restore of messages into a mail account off the main thread. main first gathers the
 * revision ids, both the explicit ones and the predicate's matches. It then reads their entries
 * through TDWGmailRestoreMessages, posts the total, prepares the appender and adds each entry in
 * turn. Every change to the progress goes through report, which posts it to the main thread; the
 * shared pointer captured there keeps the progress alive until the change runs. cancel may be
 * called from any thread and stops both this operation and the appender.
 */
#include "restore/TDWGmailRestoreOperation.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "mail/TDWMessageAppender.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "restore/TDWGmailRestoreMessages.h"
#include "restore/TDWGmailRestoreProgress.h"

TDWGmailRestoreOperation::TDWGmailRestoreOperation(const TDWEngineContext &engine, TDWGmailRestoreRequest request,
                                                   std::shared_ptr<TDWImapSession> session)
    : m_engine(engine)
    , m_request(std::move(request))
    , m_appender(std::make_shared<TDWMessageAppender>(std::move(session)))
    // Deleted on the main thread, whichever thread lets it go last.
    , m_progress(new TDWGmailRestoreProgress(m_request.accountName), [](TDWGmailRestoreProgress *p) { p->deleteLater(); })
{
}

TDWGmailRestoreOperation::~TDWGmailRestoreOperation() = default;

void TDWGmailRestoreOperation::cancel()
{
    // The operation is marked cancelled before the appender is stopped. An add interrupted by that
    // stop is then seen as a cancel in main and is not counted as a failure.
    TDWOperation::cancel();
    m_appender->cancel();
    report([](TDWGmailRestoreProgress &progress) { progress.recoveryCancelled(); });
}

void TDWGmailRestoreOperation::report(std::function<void(TDWGmailRestoreProgress &)> change)
{
    // Posted in order from this thread: the progress sees the outcomes as they happened.
    TDWMainThread::post(m_progress.get(), [progress = m_progress, change = std::move(change)] { change(*progress); });
}

void TDWGmailRestoreOperation::fail(const TDWError &error)
{
    // Logged here and sent to the progress, whose state then becomes Failed.
    tdwLog(QStringLiteral("ERROR: Unable to restore messages to %1 -- %2").arg(m_request.accountName, error.description()));
    report([error](TDWGmailRestoreProgress &progress) { progress.recoveryFailure(error); });
}

bool TDWGmailRestoreOperation::readRevisions(QList<TDWManagedObjectID> *ids, TDWError *error) const
{
    *ids = m_request.docRevIds;
    // Without a store the predicate is not consulted and only the explicit ids are restored.
    if (!m_request.store)
        return true;
    const std::unique_ptr<TDWManagedObjectContext> moc = m_engine.masterStore().newMoc();
    const std::optional<QList<TDWManagedObjectID>> matched = TDWDocRev::idsWithPredicate(m_request.predicate, m_request.store, *moc, error);
    // Only ids leave this method, so the context is reset as soon as they are copied out.
    moc->reset();
    if (!matched)
        return false;
    *ids << *matched;
    return true;
}

void TDWGmailRestoreOperation::main()
{
    if (isCancelled())
        return;
    TDWError error;
    QList<TDWManagedObjectID> ids;
    if (!readRevisions(&ids, &error)) {
        fail(error);
        return;
    }
    const std::optional<QList<TDWGmailRestoreMessages::Entry>> entries =
        TDWGmailRestoreMessages::read(m_engine, ids, m_request.snapshotDate, [this] { return isCancelled(); }, &error);
    if (!entries) {
        // A null result after a cancel is a stop, not a failure. Nothing more is reported, since
        // cancel has already told the progress.
        if (!isCancelled())
            fail(error);
        return;
    }
    // Posted before prepare, so the window shows the count even if signing in fails.
    report([total = entries->size()](TDWGmailRestoreProgress &progress) { progress.setTotal(total); });
    if (!m_appender->prepare(&error)) {
        if (!isCancelled())
            fail(error);
        return;
    }
    for (const TDWGmailRestoreMessages::Entry &entry : *entries) {
        if (isCancelled())
            return;
        // An entry with a sourceError never reaches the appender and counts as Failed with that
        // error.
        TDWError messageError = entry.sourceError;
        const TDWMessageAppender::Outcome outcome =
            messageError.isNull() ? m_appender->add(entry.message, &messageError) : TDWMessageAppender::Outcome::Failed;
        // Checked again after the add, so a message interrupted by a cancel is not reported as an
        // outcome.
        if (isCancelled())
            return;
        if (outcome == TDWMessageAppender::Outcome::Failed) {
            // An error that ends the run stops the restore as failed. Any other error is logged,
            // counted as a failure, and the next message is tried.
            if (messageError.endsRun()) {
                fail(messageError);
                return;
            }
            tdwLog(QStringLiteral("ERROR: Unable to restore the message %1 to %2 -- %3")
                       .arg(entry.message.storedPath, m_request.accountName, messageError.description()));
        }
        report([outcome](TDWGmailRestoreProgress &progress) { progress.messageDone(outcome); });
    }
    // Reached only when every entry was tried without a cancel or a run-ending error.
    report([](TDWGmailRestoreProgress &progress) { progress.finish(); });
}

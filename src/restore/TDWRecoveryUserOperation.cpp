/*
 * Runs one restore request from a serial queue it owns, through a relay shared with the scheduling
 * operation and its steps. The progress is created here and handed to the relay. main first
 * appends any records from m_recordsSource, queues the scheduling operation and waits until every
 * step has finished. Then, if a replacing target is prepared, it syncs the staging folder and
 * commits only when nothing failed or cancelled; otherwise it discards. Any failure reaches the
 * progress through the relay.
 */
#include "restore/TDWRecoveryUserOperation.h"

#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWParallelWrites.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryRelay.h"
#include "restore/TDWRecoverySchedulingOperation.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The destination's folder resolved once, before names are joined to it, so
// that a link there is the user's choice and none below it is followed.
QString resolvedDestination(const QString &dest, bool destIsFolder)
{
    const QFileInfo info(QDir::cleanPath(dest));
    if (destIsFolder) {
        const QString canonical = info.canonicalFilePath();
        // canonicalFilePath is empty when the path does not exist yet, so a new folder keeps its
        // absolute, unresolved path.
        return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    }
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // For a named item, only the parent is canonicalised. Example: "/a/b/../c/f" becomes "/a/c/f";
    // if "/a/c" exists, its canonical path is joined with "f".
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

} // namespace

TDWRecoveryUserOperation::TDWRecoveryUserOperation(const TDWEngineContext &engine, QList<TDWQueuedRecovery> queuedRecoveries, const QString &dest,
                                                   bool multipleTopLevel, const QString &title, bool asMailbox, const QString &rootUUID,
                                                   const QDateTime &snapshotDate)
    : m_engine(engine)
    , m_queuedRecoveries(std::move(queuedRecoveries))
    , m_dest(resolvedDestination(dest, multipleTopLevel || asMailbox))
    , m_multipleTopLevel(multipleTopLevel)
    , m_title(title)
    , m_asMailbox(asMailbox)
    , m_rootUUID(rootUUID)
    , m_snapshotDate(snapshotDate)
    , m_opQueue(std::make_unique<TDWOperationQueue>())
{
    // This holds until runSteps knows whether the request writes into a staging folder.
    m_opQueue->setMaxConcurrentOperationCount(1);
    // Deleted on the main thread, whichever thread lets it go last.
    std::shared_ptr<TDWRecoveryProgress> progress(new TDWRecoveryProgress(title, multipleTopLevel, asMailbox),
                                                  [](TDWRecoveryProgress *p) { p->deleteLater(); });
    // The relay gets a raw pointer; m_opQueue owns the queue, which is why the destructor detaches
    // it.
    m_relay = std::make_shared<TDWRecoveryRelay>(m_opQueue.get(), std::move(progress));
}

TDWRecoveryUserOperation::~TDWRecoveryUserOperation()
{
    // An operation still holding the relay must not reach the queue once it is gone.
    m_relay->detachQueue();
    // A request cancelled before it ran leaves no staging behind (after a commit there is none).
    m_replacing.discard();
}

void TDWRecoveryUserOperation::setReplacing(const TDWRestoreTarget &replacing)
{
    m_replacing = replacing;
    m_stagingFolder = replacing.stagingFolder();
}

const std::shared_ptr<TDWRecoveryProgress> &TDWRecoveryUserOperation::progress() const
{
    return m_relay->progress();
}

void TDWRecoveryUserOperation::cancel()
{
    // The base cancel comes first, so isCancelled already holds when the relay stops and cancels
    // the queued steps.
    TDWOperation::cancel();
    m_relay->recoveryCancelled();
}

void TDWRecoveryUserOperation::main()
{
    if (m_recordsSource && !isCancelled()) {
        TDWError error;
        const std::optional<QList<TDWQueuedRecovery>> records = m_recordsSource(&error);
        // Failing to load the records fails the request before any step is queued, and the staging
        // is dropped.
        if (!records) {
            m_relay->recoveryFailure(error);
            m_replacing.discard();
            return;
        }
        m_queuedRecoveries << *records;
    }
    runSteps();
    // Short-circuit: nothing is synced after a failure or a cancel.
    const bool durable = succeeded() && syncStaged();
    // Without a prepared target, the steps wrote straight to the destination and there is nothing
    // to commit.
    if (!m_replacing.isPrepared())
        return;
    TDWError error;
    // A cancel may have come during the sync.
    if (durable && succeeded())
        m_replacing.commit(&error);
    else
        m_replacing.discard();
    if (!error.isNull())
        m_relay->recoveryFailure(error);
}

bool TDWRecoveryUserOperation::succeeded() const
{
    // The relay is stopped by any failure, whether from a step, the scheduling or the sync.
    return !isCancelled() && !m_relay->isStopped();
}

bool TDWRecoveryUserOperation::syncStaged()
{
    if (m_stagingFolder.isEmpty())
        return true;
    TDWError error;
    if (TDWSafeFile::syncStaged(m_stagingFolder, &error))
        return true;
    tdwLog(QStringLiteral("ERROR: Unable to recover -- destPath: %1 -- %2").arg(m_dest, error.description()));
    m_relay->recoveryFailure(error);
    return false;
}

void TDWRecoveryUserOperation::runSteps()
{
    // Staged writes may run several at once; the scheduling operation is still the first one
    // queued.
    if (!m_stagingFolder.isEmpty())
        m_opQueue->setMaxConcurrentOperationCount(TDWParallelWrites::DefaultInFlight);
    auto scheduling = std::make_shared<TDWRecoverySchedulingOperation>(m_engine, m_relay, m_queuedRecoveries, m_dest, m_multipleTopLevel,
                                                                       m_asMailbox, m_rootUUID, m_snapshotDate);
    scheduling->setMailboxFormat(m_mailboxFormat);
    scheduling->setStaged(!m_stagingFolder.isEmpty());
    // False when a cancel or failure already stopped the request; there is then nothing to wait
    // for.
    if (!m_relay->addOperation(scheduling))
        return;
    m_opQueue->waitUntilAllOperationsAreFinished();
}

/*
 * Runs one export in three stages. prepare checks the destination and makes a staging target.
 * build runs the services' builders on an operation queue, then copies the files they list through
 * TDWParallelWrites. run syncs the staged tree and commits it under the destination's name.
 * cancel() sets an atomic flag and cancels the queue under m_queueMutex; build checks the flag
 * between stages, so a cancel from another thread ends the export at its next check. A failed or
 * cancelled build, or a failed sync, discards the staging folder.
 */
#include "restore/TDWAccountExport.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWParallelWrites.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWRestorePaths.h"
#include "restore/TDWRestoreQueueOperation.h"
#include "restore/TDWRestoreTargetError.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Bounds only the builder queue; the file copies go through TDWParallelWrites.
constexpr int BuildersAtOnce = 4;

} // namespace

TDWAccountExport::TDWAccountExport(TDWEngineContext &engine, const QString &accountUsername, const QDateTime &snapshotDate,
                                   const QString &destination, const QStringList &serviceIds)
    : m_engine(engine)
    , m_accountUsername(accountUsername)
    , m_snapshotDate(snapshotDate)
    , m_destination(QDir::cleanPath(destination))
    , m_serviceIds(serviceIds)
{
}

TDWAccountExport::~TDWAccountExport()
{
    // Prepared but never run: its staging folder goes.
    m_target.discard();
}

bool TDWAccountExport::prepare(TDWError *error)
{
    // Only an empty folder is replaced: nothing of the user's goes with it.
    const QFileInfo existing(m_destination);
    // A symbolic link is never taken as an empty folder, even one that points at an empty folder.
    const bool emptyFolder = existing.isDir() && !existing.isSymLink() && QDir(m_destination).isEmpty();
    // isSymLink is checked too because exists() follows the link: a dangling link reports false
    // yet still holds the name.
    if ((existing.exists() || existing.isSymLink()) && !emptyFolder) {
        tdwSetError(error, TDWRestoreTargetError::make(TDWRestoreTargetError::Taken,
                                                       QStringLiteral("Unable to export to “%1”: something else is there.").arg(m_destination)));
        return false;
    }
    return m_target.prepare(m_destination, TDWRestoreTarget::Kind::Folder, QString(), error);
}

void TDWAccountExport::cancel()
{
    // The flag is set before the lock. build checks it under the same lock after making the queue,
    // so it either sees the flag and adds no builders, or has already added them and they are
    // cancelled here.
    m_cancelled = true;
    std::lock_guard lock(m_queueMutex);
    if (m_queue)
        m_queue->cancelAllOperations();
}

TDWAccountExport::Result TDWAccountExport::run(const std::function<void(double)> &progress)
{
    TDWError error;
    // A target that is already prepared is not prepared twice; otherwise the destination check
    // runs here.
    if (!m_target.isPrepared() && !prepare(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to perform export: %1").arg(error.description()));
        return Result::Failed;
    }
    const Result result = build(progress);
    if (result != Result::Succeeded) {
        // This runs on cancellation as well, so a cancelled export leaves no staging folder
        // behind.
        m_target.discard();
        return result;
    }
    // Its files were written without syncs of their own: all are made durable before the export takes its name.
    if (!TDWSafeFile::syncStaged(m_target.stagingFolder(), &error)) {
        tdwLog(QStringLiteral("ERROR: Unable to place the export at %1: %2").arg(m_destination, error.description()));
        m_target.discard();
        return Result::Failed;
    }
    if (!m_target.commit(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to place the export at %1: %2").arg(m_destination, error.description()));
        return Result::Failed;
    }
    return Result::Succeeded;
}

TDWAccountExport::Result TDWAccountExport::build(const std::function<void(double)> &progress)
{
    const QString destination = m_target.stagedPath();
    QList<std::shared_ptr<TDWRestoreQueueOperation>> builders;
    for (const QString &serviceId : m_serviceIds) {
        const TDWServiceConfig config = m_engine.serviceTable().serviceConfig(serviceId);
        QString topLevel = destination;
        // With one service its files go straight into the staged folder. With two, say mail and
        // calendar, each gets a subfolder named from its label (or from its id when the label is
        // empty), made safe for a path.
        if (m_serviceIds.size() > 1) {
            const QString label = TDWRestorePaths::safeComponent(config.serviceLabel.isEmpty() ? serviceId : config.serviceLabel);
            topLevel = TDWRestorePaths::join(destination, {label});
            // The builder then fails on the missing folder, with its own line.
            if (!TDWRestorePaths::makeFolders(destination, {label}, nullptr))
                tdwLog(QStringLiteral("ERROR: Unable to create directory at %1").arg(topLevel));
        }
        // The builder is chosen by the class name the service table gives. An unknown name gives
        // null and stops the whole export before any builder runs.
        std::unique_ptr<TDWRestoreQueueOperation> builder = m_engine.part<TDWRestoreQueueOperationClasses>().create(
            config.restoreQueueOperationClass, m_engine, m_accountUsername, serviceId, topLevel, m_snapshotDate);
        if (!builder) {
            tdwLog(QStringLiteral("ERROR: Unable to perform export because the service %1 names no export builder (“%2”)")
                       .arg(serviceId, config.restoreQueueOperationClass));
            return Result::Failed;
        }
        builder->setMailboxFormat(m_mailboxFormat);
        builders.append(std::move(builder));
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_queue = std::make_unique<TDWOperationQueue>();
        m_queue->setMaxConcurrentOperationCount(BuildersAtOnce);
        // Checked only after the queue exists, and under the lock; see cancel().
        if (isCancelled())
            return Result::Cancelled;
        for (const std::shared_ptr<TDWRestoreQueueOperation> &builder : std::as_const(builders))
            m_queue->addOperation(builder);
    }
    // Waited on outside the lock, so that cancel() can take it and cancel the queued builders
    // meanwhile.
    m_queue->waitUntilAllOperationsAreFinished();
    if (isCancelled())
        return Result::Cancelled;

    QList<TDWQueuedFileCopyRestore> copies;
    for (const std::shared_ptr<TDWRestoreQueueOperation> &builder : std::as_const(builders)) {
        // A builder that ended without a list of copies fails the whole export.
        if (!builder->results()) {
            tdwLog(QStringLiteral("ERROR: Unable to perform export because %1 was unable to determine exports to queue")
                       .arg(m_engine.serviceTable().serviceConfig(builder->service()).restoreQueueOperationClass));
            return Result::Failed;
        }
        copies += *builder->results();
    }
    // Progress starts at 0 only once the copy list is known. With 4 copies it then reports 0.25,
    // 0.5, 0.75 and 1, as each copy is handed to the writer.
    if (progress)
        progress(0);
    qsizetype done = 0;
    TDWParallelWrites writes;
    for (const TDWQueuedFileCopyRestore &copy : std::as_const(copies)) {
        if (isCancelled())
            return Result::Cancelled;
        // The copy is captured by value, since the writer may run the lambda after this loop
        // iteration has moved on.
        const bool started = writes.add([copy](TDWError *error) {
            if (TDWSafeFile::copy(copy.sourceFilePath, copy.destFilePath, error, TDWSafeFile::DefaultMode, TDWSafeFile::Target::Staged))
                return true;
            tdwLog(QStringLiteral("ERROR: Unable to copy %1 to %2: %3").arg(copy.sourceFilePath, copy.destFilePath, error->localizedDescription()));
            return false;
        });
        if (!started)
            break; // a copy failed: its line is logged
        ++done;
        if (progress)
            progress(double(done) / double(copies.size()));
    }
    TDWError error;
    // finish collects the copies that were handed over; a failed copy fails the export here.
    if (!writes.finish(&error))
        return Result::Failed;
    // A cancel that arrives during the last copies is still reported, and run then discards the
    // staging folder.
    return isCancelled() ? Result::Cancelled : Result::Succeeded;
}

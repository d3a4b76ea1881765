#include "restore/TDWAccountExport.h"

#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWRestorePaths.h"
#include "restore/TDWRestoreQueueOperation.h"

#include <QDir>

namespace {

constexpr int BuildersAtOnce = 4;

} // namespace

TDWAccountExport::TDWAccountExport(const QString &accountUsername, const QDateTime &snapshotDate, const QString &destination,
                                   const QStringList &serviceIds)
    : m_accountUsername(accountUsername)
    , m_snapshotDate(snapshotDate)
    , m_destination(QDir::cleanPath(destination))
    , m_serviceIds(serviceIds)
{
}

TDWAccountExport::~TDWAccountExport() = default;

void TDWAccountExport::cancel()
{
    m_cancelled = true;
    std::lock_guard lock(m_queueMutex);
    if (m_queue)
        m_queue->cancelAllOperations();
}

TDWAccountExport::Result TDWAccountExport::cancelled()
{
    QDir(m_destination).removeRecursively();
    return Result::Cancelled;
}

TDWAccountExport::Result TDWAccountExport::run(const std::function<void(double)> &progress)
{
    QList<std::shared_ptr<TDWRestoreQueueOperation>> builders;
    for (const QString &serviceId : m_serviceIds) {
        const TDWServiceConfig config = TDWServiceTable::shared().serviceConfig(serviceId);
        QString topLevel = m_destination;
        if (m_serviceIds.size() > 1) {
            const QString label = TDWRestorePaths::safeComponent(config.serviceLabel.isEmpty() ? serviceId : config.serviceLabel);
            topLevel = TDWRestorePaths::join(m_destination, {label});
            // The builder then fails on the missing folder, with its own line.
            if (!TDWRestorePaths::makeFolders(m_destination, {label}, nullptr))
                tdwLog(QStringLiteral("ERROR: Unable to create directory at %1").arg(topLevel));
        }
        std::unique_ptr<TDWRestoreQueueOperation> builder =
            TDWRestoreQueueOperationClasses::shared().create(config.restoreQueueOperationClass, m_accountUsername, serviceId, topLevel, m_snapshotDate);
        if (!builder) {
            tdwLog(QStringLiteral("ERROR: Unable to perform export because the service %1 names no export builder (“%2”)")
                       .arg(serviceId, config.restoreQueueOperationClass));
            return Result::Failed;
        }
        builders.append(std::move(builder));
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_queue = std::make_unique<TDWOperationQueue>();
        m_queue->setMaxConcurrentOperationCount(BuildersAtOnce);
        if (isCancelled())
            return cancelled();
        for (const std::shared_ptr<TDWRestoreQueueOperation> &builder : std::as_const(builders))
            m_queue->addOperation(builder);
    }
    m_queue->waitUntilAllOperationsAreFinished();
    if (isCancelled())
        return cancelled();

    QList<TDWQueuedFileCopyRestore> copies;
    for (const std::shared_ptr<TDWRestoreQueueOperation> &builder : std::as_const(builders)) {
        if (!builder->results()) {
            tdwLog(QStringLiteral("ERROR: Unable to perform export because %1 was unable to determine exports to queue")
                       .arg(TDWServiceTable::shared().serviceConfig(builder->service()).restoreQueueOperationClass));
            return Result::Failed;
        }
        copies += *builder->results();
    }
    if (progress)
        progress(0);
    qsizetype done = 0;
    for (const TDWQueuedFileCopyRestore &copy : std::as_const(copies)) {
        if (isCancelled())
            return cancelled();
        TDWError error;
        if (!TDWSafeFile::copy(copy.sourceFilePath, copy.destFilePath, &error, TDWSafeFile::DefaultMode, TDWSafeFile::Target::CreateOnly)) {
            tdwLog(QStringLiteral("ERROR: Unable to copy %1 to %2: %3").arg(copy.sourceFilePath, copy.destFilePath, error.localizedDescription()));
            return Result::Failed;
        }
        ++done;
        if (progress)
            progress(double(done) / double(copies.size()));
    }
    return Result::Succeeded;
}

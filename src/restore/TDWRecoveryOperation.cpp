#include "restore/TDWRecoveryOperation.h"

#include "mail/TDWMailUtils.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWRecoveryError.h"
#include "restore/TDWRecoveryRelay.h"
#include "restore/TDWRestoreFolders.h"
#include "restore/TDWRestorePaths.h"

TDWRecoveryOperation::TDWRecoveryOperation(std::shared_ptr<TDWRecoveryRelay> relay, RecoveryType type,
                                           std::shared_ptr<TDWRestoreFolders> folders, const QStringList &targetComponents)
    : m_relay(std::move(relay))
    , m_recoveryType(type)
    , m_folders(std::move(folders))
    , m_destRoot(m_folders->root())
    , m_targetComponents(targetComponents)
{
}

std::shared_ptr<TDWRecoveryOperation> TDWRecoveryOperation::forFile(std::shared_ptr<TDWRecoveryRelay> relay, const QString &sourcePath, qint64 sourceSize,
                                                                    const TDWError &sourceError, std::shared_ptr<TDWRestoreFolders> folders,
                                                                    const QStringList &targetComponents, TDWSafeFile::Target target)
{
    std::shared_ptr<TDWRecoveryOperation> step(new TDWRecoveryOperation(std::move(relay), File, std::move(folders), targetComponents));
    step->m_sourcePath = sourcePath;
    step->m_sourceSize = sourceSize;
    step->m_sourceError = sourceError;
    step->m_target = target;
    return step;
}

std::shared_ptr<TDWRecoveryOperation> TDWRecoveryOperation::forMailbox(std::shared_ptr<TDWRecoveryRelay> relay,
                                                                       std::shared_ptr<TDWRestoreFolders> folders,
                                                                       const QStringList &targetComponents, const QString &uuid)
{
    std::shared_ptr<TDWRecoveryOperation> step(new TDWRecoveryOperation(std::move(relay), Mailbox, std::move(folders), targetComponents));
    step->m_uuid = uuid;
    return step;
}

QString TDWRecoveryOperation::destPath() const
{
    return TDWRestorePaths::join(m_destRoot, m_targetComponents);
}

bool TDWRecoveryOperation::isBelowDestination(TDWError *error) const
{
    // The planning names every target from safe names, but a step writes only
    // below its destination, whatever components it was given.
    if (TDWRestorePaths::isBelow(m_destRoot, m_targetComponents))
        return true;
    tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::OutsideDestination,
                                              QStringLiteral("“%1” is not inside “%2”.").arg(destPath(), m_destRoot)));
    return false;
}

bool TDWRecoveryOperation::copyFile(TDWError *error) const
{
    if (m_sourcePath.isEmpty()) {
        tdwSetError(error, m_sourceError);
        return false;
    }
    if (!m_folders->make(m_targetComponents.mid(0, m_targetComponents.size() - 1), error))
        return false;
    // Never over anything already there nor through a link at the name; the
    // copy takes the usual mode, so a locked backup file is restored writable.
    return TDWSafeFile::copy(m_sourcePath, destPath(), error, TDWSafeFile::DefaultMode, m_target);
}

bool TDWRecoveryOperation::makeMailbox(TDWError *error) const
{
    if (!m_folders->make(m_targetComponents, error))
        return false;
    if (!TDWMailUtils::createMailboxDirectoryAtPath(destPath(), m_uuid)) {
        tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::MailboxNotCreated,
                                                  QStringLiteral("Unable to create the mailbox “%1”.").arg(destPath())));
        return false;
    }
    return true;
}

void TDWRecoveryOperation::main()
{
    if (isCancelled())
        return;
    TDWError error;
    const bool done = isBelowDestination(&error) && (m_recoveryType == File ? copyFile(&error) : makeMailbox(&error));
    if (isCancelled())
        return;
    if (!done) {
        tdwLog(QStringLiteral("ERROR: Unable to recover -- sourcePath: %1, destPath: %2 -- %3").arg(m_sourcePath, destPath(), error.description()));
        m_relay->recoveryFailure(error);
        return;
    }
    if (m_recoveryType == Mailbox)
        m_relay->dirRecoverySuccessful();
    else
        m_relay->docRecoverySuccessful(m_sourceSize);
}

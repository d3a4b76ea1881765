/*
 * Carries out one restore step. The factories build a file step from one or several FileCopy
 * entries, or a mailbox step from its components and uuid. main() checks that each target stays
 * below the destination root, makes the folders on its way through the shared TDWRestoreFolders,
 * then copies or creates. It reports each success through the relay. A failure is logged and
 * reported, and it ends the step; a cancel noticed before or after an action returns with no
 * report for that entry.
 */
#include "restore/TDWRecoveryOperation.h"

#include "mail/TDWMailUtils.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWRecoveryError.h"
#include "restore/TDWRecoveryRelay.h"
#include "restore/TDWRestoreFolders.h"
#include "restore/TDWRestorePaths.h"

// The root is read from folders once, so every target of the step is joined to the same
// destination.
TDWRecoveryOperation::TDWRecoveryOperation(std::shared_ptr<TDWRecoveryRelay> relay, RecoveryType type, std::shared_ptr<TDWRestoreFolders> folders)
    : m_relay(std::move(relay))
    , m_recoveryType(type)
    , m_folders(std::move(folders))
    , m_destRoot(m_folders->root())
{
}

std::shared_ptr<TDWRecoveryOperation> TDWRecoveryOperation::forFile(std::shared_ptr<TDWRecoveryRelay> relay, const QString &sourcePath, qint64 sourceSize,
                                                                    const TDWError &sourceError, std::shared_ptr<TDWRestoreFolders> folders,
                                                                    const QStringList &targetComponents, TDWSafeFile::Target target)
{
    // A single file becomes a one-entry forFiles step.
    return forFiles(std::move(relay), {{sourcePath, sourceSize, sourceError, targetComponents}}, std::move(folders), target);
}

std::shared_ptr<TDWRecoveryOperation> TDWRecoveryOperation::forFiles(std::shared_ptr<TDWRecoveryRelay> relay, QList<FileCopy> files,
                                                                     std::shared_ptr<TDWRestoreFolders> folders, TDWSafeFile::Target target)
{
    // Uses new rather than make_shared because the constructor is private.
    std::shared_ptr<TDWRecoveryOperation> step(new TDWRecoveryOperation(std::move(relay), File, std::move(folders)));
    step->m_files = std::move(files);
    step->m_target = target;
    return step;
}

std::shared_ptr<TDWRecoveryOperation> TDWRecoveryOperation::forMailbox(std::shared_ptr<TDWRecoveryRelay> relay,
                                                                       std::shared_ptr<TDWRestoreFolders> folders,
                                                                       const QStringList &targetComponents, const QString &uuid)
{
    std::shared_ptr<TDWRecoveryOperation> step(new TDWRecoveryOperation(std::move(relay), Mailbox, std::move(folders)));
    step->m_mailboxComponents = targetComponents;
    step->m_uuid = uuid;
    return step;
}

bool TDWRecoveryOperation::isBelowDestination(const QStringList &components, const QString &destPath, TDWError *error) const
{
    // The planning names every target from safe names, but a step writes only
    // below its destination, whatever components it was given.
    if (TDWRestorePaths::isBelow(m_destRoot, components))
        return true;
    // The error carries EXDEV as its code, with both the target and the root in its text.
    tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::OutsideDestination,
                                              QStringLiteral("“%1” is not inside “%2”.").arg(destPath, m_destRoot)));
    return false;
}

bool TDWRecoveryOperation::copyFile(const FileCopy &file, const QString &destPath, TDWError *error) const
{
    // An empty source path marks an item the planning could not check; its stored error becomes
    // this file's failure.
    if (file.sourcePath.isEmpty()) {
        tdwSetError(error, file.sourceError);
        return false;
    }
    // Makes only the parent folders: for ["A", "B", "f.txt"] it makes A/B, and the copy creates
    // the file name itself.
    if (!m_folders->make(file.targetComponents.mid(0, file.targetComponents.size() - 1), error))
        return false;
    // Never over anything already there nor through a link at the name; the
    // copy takes the usual mode, so a locked backup file is restored writable.
    return TDWSafeFile::copy(file.sourcePath, destPath, error, TDWSafeFile::DefaultMode, m_target);
}

bool TDWRecoveryOperation::makeMailbox(const QString &destPath, TDWError *error) const
{
    // Every folder down to the mailbox itself is made through the shared folders.
    // createMailboxDirectoryAtPath then fills it under m_uuid, and its false becomes
    // MailboxNotCreated (EIO).
    if (!m_folders->make(m_mailboxComponents, error))
        return false;
    if (!TDWMailUtils::createMailboxDirectoryAtPath(destPath, m_uuid)) {
        tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::MailboxNotCreated,
                                                  QStringLiteral("Unable to create the mailbox “%1”.").arg(destPath)));
        return false;
    }
    return true;
}

void TDWRecoveryOperation::fail(const QString &sourcePath, const QString &destPath, const TDWError &error)
{
    // The source path is empty for a mailbox step.
    tdwLog(QStringLiteral("ERROR: Unable to recover -- sourcePath: %1, destPath: %2 -- %3").arg(sourcePath, destPath, error.description()));
    m_relay->recoveryFailure(error);
}

void TDWRecoveryOperation::main()
{
    if (m_recoveryType == Mailbox) {
        if (isCancelled())
            return;
        TDWError error;
        const QString destPath = TDWRestorePaths::join(m_destRoot, m_mailboxComponents);
        // The && keeps makeMailbox from running when the target leaves the destination; either
        // failure leaves its error in error.
        const bool done = isBelowDestination(m_mailboxComponents, destPath, &error) && makeMailbox(destPath, &error);
        // A cancel during the work drops the report, so this step then sends neither success nor
        // failure.
        if (isCancelled())
            return;
        if (done)
            m_relay->dirRecoverySuccessful();
        else
            fail(QString(), destPath, error);
        return;
    }
    // std::as_const avoids detaching the shared QList in the range-for.
    for (const FileCopy &file : std::as_const(m_files)) {
        if (isCancelled())
            return;
        TDWError error;
        const QString destPath = TDWRestorePaths::join(m_destRoot, file.targetComponents);
        const bool done = isBelowDestination(file.targetComponents, destPath, &error) && copyFile(file, destPath, &error);
        if (isCancelled())
            return;
        if (!done) {
            fail(file.sourcePath, destPath, error);
            // The remaining files are not attempted and get no report of their own.
            return;
        }
        // Reports the size the check found, not a count of the bytes written.
        m_relay->docRecoverySuccessful(file.sourceSize);
    }
}

#include "restore/TDWRestoreTarget.h"

#include "common/TDWFileMgr.h"
#include "mail/TDWMailUtils.h"
#include "restore/TDWExportDestination.h"
#include "restore/TDWRecoveryError.h"
#include "restore/TDWRestoreTargetError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TDWError systemError(int code, const QString &what, const QString &path)
{
    return TDWError::fromErrno(TDWRestoreTargetError::Domain, code, QStringLiteral("%1 “%2”").arg(what, path));
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

bool TDWRestoreTarget::isRefused(const QString &path)
{
    return TDWExportDestination::check(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), TDWExportDestination::protectedFolders()) ==
           TDWExportDestination::Verdict::Refused;
}

TDWRestoreTarget::Kind TDWRestoreTarget::kindOfMailbox(TDWMailboxFormat format)
{
    switch (format) {
    case TDWMailboxFormat::Maildir: return Kind::Folder;
    case TDWMailboxFormat::Mbox: return Kind::File;
    case TDWMailboxFormat::MailboxFolder: break;
    }
    return Kind::Mailbox;
}

bool TDWRestoreTarget::prepare(const QString &path, Kind kind, const QString &mailboxUUID, TDWError *error)
{
    m_path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (isRefused(m_path)) {
        tdwSetError(error, TDWRestoreTargetError::make(TDWRestoreTargetError::Refused,
                                                       QStringLiteral("Unable to restore to “%1”: the backups are kept there.").arg(m_path)));
        return false;
    }
    // Only what is there now is replaced: a name found free must still be free at the end.
    m_replacing = exists(m_path);
    m_record = TDWFileMgr::stagingRecordPath();
    // Next to the path, on its volume, so that the result moves in by a rename.
    TDWError stagingError;
    m_stagingFolder = TDWSafeFile::createStagingFolder(m_path, m_record, &stagingError);
    if (m_stagingFolder.isEmpty()) {
        tdwSetError(error, systemError(int(stagingError.code()), QStringLiteral("Unable to restore next to"), m_path));
        return false;
    }
    m_stagedPath = QDir(m_stagingFolder).filePath(QFileInfo(m_path).fileName());
    bool made = true;
    if (kind == Kind::Folder)
        made = ::mkdir(QFile::encodeName(m_stagedPath).constData(), 0755) == 0;
    else if (kind == Kind::Mailbox)
        made = TDWMailUtils::createMailboxDirectoryAtPath(m_stagedPath, mailboxUUID);
    if (!made) {
        tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::MailboxNotCreated,
                                                  kind == Kind::Mailbox ? QStringLiteral("Unable to create mailbox at %1").arg(m_path)
                                                                        : QStringLiteral("Unable to create the folder “%1”.").arg(m_path)));
        discard();
        return false;
    }
    return true;
}

bool TDWRestoreTarget::commit(TDWError *error)
{
    if (!exists(m_stagedPath)) {
        tdwSetError(error, systemError(TDWRestoreTargetError::NothingRestored, QStringLiteral("Nothing was restored to"), m_path));
        discard();
        return false;
    }
    TDWError moveError;
    const TDWSafeFile::Placing placing = m_replacing ? TDWSafeFile::Placing::Exchange : TDWSafeFile::Placing::NoReplace;
    if (!TDWSafeFile::commitStaged(m_stagedPath, m_path, placing, m_record, &moveError)) {
        tdwSetError(error, systemError(int(moveError.code()), QStringLiteral("Unable to replace"), m_path));
        m_placeholder = false; // the placeholder, if it was one, stays the user's to see
        discard();
        return false;
    }
    m_stagingFolder.clear(); // gone with the commit
    m_placeholder = false;
    return true;
}

void TDWRestoreTarget::discard()
{
    if (!m_stagingFolder.isEmpty())
        TDWSafeFile::removeStagingFolder(m_stagingFolder, m_record);
    m_stagingFolder.clear();
    if (m_placeholder) {
        // Only an empty placeholder is ours to take back.
        const QByteArray name = QFile::encodeName(m_path);
        if (QFileInfo(m_path).isDir())
            ::rmdir(name.constData());
        else if (QFileInfo(m_path).size() == 0)
            ::unlink(name.constData());
        m_placeholder = false;
    }
}

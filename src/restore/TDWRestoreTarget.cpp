#include "restore/TDWRestoreTarget.h"

#include "common/TDWFileUtils.h"
#include "mail/TDWMailUtils.h"
#include "restore/TDWExportDestination.h"
#include "restore/TDWRecoveryError.h"
#include "restore/TDWRestoreTargetError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TDWError systemError(int code, const QString &what, const QString &path)
{
    return TDWRestoreTargetError::make(TDWRestoreTargetError::Code(code), QStringLiteral("%1 “%2”: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(code))));
}

bool exists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Swaps the two names in one step; the second form, for file systems without
// the exchange, moves the old item aside into the staging folder first.
bool exchange(const QString &staged, const QString &path, const QString &aside)
{
    const QByteArray from = QFile::encodeName(staged);
    const QByteArray to = QFile::encodeName(path);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    const QByteArray old = QFile::encodeName(aside);
    if (::rename(to.constData(), old.constData()) != 0)
        return false;
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    const int saved = errno;
    ::rename(old.constData(), to.constData());
    errno = saved;
    return false;
}

} // namespace

bool TDWRestoreTarget::isRefused(const QString &path)
{
    return TDWExportDestination::check(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), TDWExportDestination::protectedFolders()) ==
           TDWExportDestination::Verdict::Refused;
}

bool TDWRestoreTarget::prepare(const QString &path, Kind kind, const QString &mailboxUUID, TDWError *error)
{
    m_path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (isRefused(m_path)) {
        tdwSetError(error, TDWRestoreTargetError::make(TDWRestoreTargetError::Refused,
                                                       QStringLiteral("Unable to restore to “%1”: the backups are kept there.").arg(m_path)));
        return false;
    }
    // Next to the path, on its volume, so that the result moves in by a rename.
    QByteArray pattern = QFile::encodeName(QDir(QFileInfo(m_path).path()).filePath(StagingPrefix + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(pattern.data())) {
        tdwSetError(error, systemError(errno, QStringLiteral("Unable to restore next to"), m_path));
        return false;
    }
    m_stagingFolder = QFile::decodeName(pattern);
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
    const QString aside = QDir(m_stagingFolder).filePath(QStringLiteral(".replaced"));
    // Only what was there when the user chose the path is replaced: a name
    // found empty is taken by a move that fails on whatever appeared since.
    const bool replacing = exists(m_path);
    TDWError moveError;
    const bool moved = replacing ? exchange(m_stagedPath, m_path, aside) : TDWFileUtils::moveDirectory(m_stagedPath, m_path, &moveError);
    if (!moved) {
        const int code = replacing ? errno : int(moveError.code());
        tdwSetError(error, systemError(code, QStringLiteral("Unable to replace"), m_path));
        m_placeholder = false; // the placeholder, if it was one, stays the user's to see
        discard();
        return false;
    }
    m_placeholder = false;
    discard();
    return true;
}

void TDWRestoreTarget::discard()
{
    if (!m_stagingFolder.isEmpty())
        QDir(m_stagingFolder).removeRecursively();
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

#include "restore/TDWReplacingDestination.h"

#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "restore/TDWRecoveryError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

TDWError systemError(int code, const QString &what, const QString &path)
{
    return TDWError::withDescription(TDWRecoveryError::Domain, code, QStringLiteral("%1 “%2”: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(code))));
}

bool renamePath(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

bool TDWReplacingDestination::touchesBackupFolder(const QString &target)
{
    const QString backups = TDWFileMgr::backedUpItemsPath();
    if (backups.isEmpty())
        return false;
    return TDWFileUtils::isSamePath(target, backups) || TDWFileUtils::isInside(backups, target) || TDWFileUtils::isInside(target, backups);
}

TDWReplacingDestination TDWReplacingDestination::prepare(const QString &target, TDWError *error)
{
    TDWReplacingDestination destination;
    const QFileInfo info(QDir::cleanPath(target));
    if (touchesBackupFolder(info.absoluteFilePath())) {
        tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::OutsideDestination,
                                                  QObject::tr("Unable to restore into the backup folder or a folder that holds it.")));
        return destination;
    }
    // Beside the target, so the final move is a rename on one file system.
    const QString staging = TDWFileUtils::createTempDir(info.absolutePath(), QStringLiteral(".tidewell-restore.XXXXXX"));
    if (staging.isEmpty()) {
        tdwSetError(error, systemError(errno, QObject::tr("Unable to restore to"), info.absoluteFilePath()));
        return destination;
    }
    destination.m_target = info.absoluteFilePath();
    destination.m_staging = staging;
    return destination;
}

QString TDWReplacingDestination::stagingPath() const
{
    return QDir(m_staging).filePath(QFileInfo(m_target).fileName());
}

bool TDWReplacingDestination::commit(TDWError *error) const
{
    // The old item waits in the staging folder under a name of its own until the new one is in place.
    const QString aside = QDir(m_staging).filePath(QStringLiteral(".replaced"));
    const bool existed = QFileInfo(m_target).exists() || QFileInfo(m_target).isSymLink();
    if (existed && !renamePath(m_target, aside)) {
        tdwSetError(error, systemError(errno, QObject::tr("Unable to move aside"), m_target));
        return false;
    }
    if (!renamePath(stagingPath(), m_target)) {
        const int code = errno;
        if (existed)
            renamePath(aside, m_target);
        tdwSetError(error, systemError(code, QObject::tr("Unable to restore to"), m_target));
        return false;
    }
    discard();
    return true;
}

void TDWReplacingDestination::discard() const
{
    if (!m_staging.isEmpty())
        QDir(m_staging).removeRecursively();
}

#include "agent/TDWMoveBackupsOperation.h"

#include "agent/TDWLockUnlockAllBackupFilesOperation.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWFileUtilsError.h"
#include "common/TDWFolderManifest.h"
#include "common/TDWSettingsKeys.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/foundation/TDWTestKillPoint.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString From = QStringLiteral("from");
const QString To = QStringLiteral("to");
const QString Made = QStringLiteral("made");

bool failed(TDWError *error, const QString &what, int code)
{
    tdwSetError(error, TDWError::fromErrno(TDWFileUtilsError::Domain, code, what));
    return false;
}

// Gives the copied folder `to` the attributes, permission bits and time of `from`, then syncs it.
bool finishFolder(const QString &from, const QString &to, const struct stat &info, TDWError *error)
{
    const int sourceFd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sourceFd < 0)
        return failed(error, QStringLiteral("Unable to read “%1”").arg(from), errno);
    const auto closeSource = qScopeGuard([sourceFd] { ::close(sourceFd); });
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(error, QStringLiteral("Unable to open “%1”").arg(to), errno);
    const auto closeCopy = qScopeGuard([fd] { ::close(fd); });
    if (!TDWSafeFile::copyUserAttributes(sourceFd, fd, error))
        return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    if (::fchmod(fd, info.st_mode & 07777) != 0 || ::futimens(fd, times) != 0 || ::fsync(fd) != 0)
        return failed(error, QStringLiteral("Unable to write “%1”").arg(to), errno);
    return true;
}

// Copies what `from` holds into the empty folder `to`, depth first; links are
// copied as links, never followed.
bool copyEntries(const QString &from, const QString &to, TDWError *error)
{
    const std::optional<QStringList> names = TDWFileUtils::entryNames(from, error);
    if (!names)
        return false;
    for (const QString &name : *names) {
        const QString source = QDir(from).filePath(name);
        const QString copy = QDir(to).filePath(name);
        const QByteArray sourceName = QFile::encodeName(source);
        const QByteArray copyName = QFile::encodeName(copy);
        struct stat info;
        if (::lstat(sourceName.constData(), &info) != 0)
            return failed(error, QStringLiteral("Unable to read “%1”").arg(source), errno);
        if (S_ISREG(info.st_mode)) {
            if (!TDWSafeFile::copy(source, copy, error, int(info.st_mode & 07777), TDWSafeFile::Target::CreateOnly, TDWSafeFile::Times::Source))
                return false;
        } else if (S_ISDIR(info.st_mode)) {
            if (::mkdir(copyName.constData(), 0700) != 0)
                return failed(error, QStringLiteral("Unable to create “%1”").arg(copy), errno);
            if (!copyEntries(source, copy, error) || !finishFolder(source, copy, info, error))
                return false;
        } else if (S_ISLNK(info.st_mode)) {
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t n = ::readlink(sourceName.constData(), target.data(), size_t(target.size()));
            if (n < 0)
                return failed(error, QStringLiteral("Unable to read “%1”").arg(source), errno);
            if (::symlink(target.left(n).constData(), copyName.constData()) != 0)
                return failed(error, QStringLiteral("Unable to create “%1”").arg(copy), errno);
        } else {
            // A device, pipe or socket is no backup's; the move leaves nothing behind.
            return failed(error, QStringLiteral("Unable to copy “%1”, which is neither a file, a folder nor a link").arg(source), EINVAL);
        }
    }
    return TDWSafeFile::syncFolder(to, error);
}

// The device and inode of the folder at `path` ("" when there is none): what
// tells the tree a move put at its destination from one that was there before.
QString folderIdentity(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return QStringLiteral("%1:%2").arg(qulonglong(info.st_dev)).arg(qulonglong(info.st_ino));
}

bool isFolderWithIdentity(const QString &path, const QString &identity)
{
    return !identity.isEmpty() && folderIdentity(path) == identity;
}

void clearRecord(const TDWEngineContext &engine)
{
    engine.defaults().removeObjectForKey(TDWSettingsKeys::BackupFolderMove);
    engine.defaults().synchronize();
}

bool saveAsBackupFolder(const QString &path)
{
    return TDWFileMgr::saveAltBackupLocation(TDWFileUtils::isSamePath(path, TDWFileMgr::defaultBackupLocation()) ? QString() : path);
}

void removeFolder(const QString &path)
{
    if (!QDir(path).removeRecursively())
        tdwLog(QStringLiteral("ERROR: Unable to remove %1 after moving the backup folder").arg(path));
    (void)TDWSafeFile::syncFolder(QFileInfo(path).path(), nullptr);
}

// The temporary folders a copy to `path` may have left beside it.
void removeTemporariesBeside(const QString &path)
{
    const QFileInfo info(path);
    const std::optional<QStringList> names = TDWFileUtils::entryNames(info.path());
    if (!names)
        return;
    const QString prefix = QLatin1Char('.') + info.fileName() + QStringLiteral(".tdw-");
    for (const QString &name : *names) {
        const QFileInfo entry(QDir(info.path()).filePath(name));
        if (name.startsWith(prefix) && TDWSafeFile::isTemporaryName(name) && entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
    }
}

} // namespace

TDWMoveBackupsOperation::TDWMoveBackupsOperation(const TDWEngineContext &engine, QString src, QString dest)
    : m_engine(engine), m_src(QDir::cleanPath(src)), m_dest(QDir::cleanPath(dest))
{
}

bool TDWMoveBackupsOperation::success() const
{
    std::lock_guard lock(m_mutex);
    return m_success;
}

QString TDWMoveBackupsOperation::errorMessage() const
{
    std::lock_guard lock(m_mutex);
    return m_errorMessage;
}

void TDWMoveBackupsOperation::unlockAllInPath(const QString &path)
{
    TDWLockUnlockAllBackupFilesOperation::lock(false, path);
}

void TDWMoveBackupsOperation::lockAllInPath(const TDWEngineContext &engine, const QString &path)
{
    TDWLockUnlockAllBackupFilesOperation::lock(engine.defaults().boolForKey(TDWSettingsKeys::LockBackupFiles), path);
}

void TDWMoveBackupsOperation::recordMove(const QString &made)
{
    m_made = made;
    m_engine.defaults().setObject(QVariantMap{{From, m_src}, {To, m_dest}, {Made, made}}, TDWSettingsKeys::BackupFolderMove);
    m_engine.defaults().synchronize();
}

void TDWMoveBackupsOperation::main()
{
    if (!QFileInfo::exists(m_src))
        QDir().mkdir(m_src);
    // Recorded first: a kill from here on is ended at the next start, the files locked again.
    recordMove(folderIdentity(m_src));
    unlockAllInPath(m_src);
    TDWError error;
    const bool moved = move(&error);
    // Whatever is at the destination after a refused or undone move was never
    // the move's: from here on the next start only locks the files again.
    if (!moved && !isFolderWithIdentity(m_dest, m_made))
        recordMove({});
    TDWTestKillPoint::atStepBoundary();
    lockAllInPath(m_engine, moved ? m_dest : m_src);
    clearRecord(m_engine);
    if (!moved)
        tdwLog(QStringLiteral("ERROR: Unable to move the backup folder: %1").arg(error.description()));
    std::lock_guard lock(m_mutex);
    m_success = moved;
    m_errorMessage = moved ? QString() : error.localizedDescription();
}

bool TDWMoveBackupsOperation::move(TDWError *error)
{
    TDWTestKillPoint::atStepBoundary();
    TDWError renameError;
    if (!TDWFileUtils::moveDirectory(m_src, m_dest, &renameError)) {
        if (renameError.code() == EXDEV)
            return moveByCopy(error);
        tdwSetError(error, renameError);
        return false;
    }
    // A failure leaves only the rename's durability in doubt, not the folder.
    (void)TDWSafeFile::syncFolder(QFileInfo(m_dest).path(), nullptr);
    (void)TDWSafeFile::syncFolder(QFileInfo(m_src).path(), nullptr);
    TDWTestKillPoint::atStepBoundary();
    if (saveAsBackupFolder(m_dest))
        return true;
    // The settings still name the old place: the folder goes back there.
    TDWFileUtils::moveDirectory(m_dest, m_src);
    return failed(error, QStringLiteral("Unable to save the new location of the backup folder"), EIO);
}

bool TDWMoveBackupsOperation::moveByCopy(TDWError *error)
{
    struct stat info;
    // Refused before anything is copied; the rename into place checks again.
    if (::lstat(QFile::encodeName(m_dest).constData(), &info) == 0)
        return failed(error, QStringLiteral("Unable to move the backup folder to “%1”").arg(m_dest), EEXIST);
    if (::stat(QFile::encodeName(m_src).constData(), &info) != 0)
        return failed(error, QStringLiteral("Unable to read “%1”").arg(m_src), errno);
    const QString copy = TDWSafeFile::createTemporaryFolder(m_dest, 0700, error);
    if (copy.isEmpty())
        return false;
    auto removeCopy = qScopeGuard([&copy] { QDir(copy).removeRecursively(); });
    // The copy, not the source, is what a kill may leave at the destination.
    recordMove(folderIdentity(copy));
    if (!copyEntries(m_src, copy, error) || !finishFolder(m_src, copy, info, error))
        return false;
    TDWTestKillPoint::atStepBoundary();

    const std::optional<TDWFolderManifest> original = TDWFolderManifest::of(m_src, error);
    const std::optional<TDWFolderManifest> copied = original ? TDWFolderManifest::of(copy, error) : std::nullopt;
    if (!copied)
        return false;
    if (!(*original == *copied))
        return failed(error, QStringLiteral("The copy of “%1” differs from the backup folder").arg(original->firstDifference(*copied)), EIO);
    TDWTestKillPoint::atStepBoundary();

    removeCopy.dismiss();
    if (!TDWSafeFile::commitFolder(copy, m_dest, error))
        return false;
    TDWTestKillPoint::atStepBoundary();
    if (!saveAsBackupFolder(m_dest)) {
        removeFolder(m_dest);
        return failed(error, QStringLiteral("Unable to save the new location of the backup folder"), EIO);
    }
    TDWTestKillPoint::atStepBoundary();

    // The backups are whole at their new place, and the settings name it.
    removeFolder(m_src);
    return true;
}

void TDWMoveBackupsOperation::finishInterruptedMove(const TDWEngineContext &engine)
{
    const QVariantMap record = engine.defaults().dictionaryForKey(TDWSettingsKeys::BackupFolderMove);
    if (record.isEmpty())
        return;
    const QString from = record.value(From).toString();
    const QString to = record.value(To).toString();
    if (!from.isEmpty() && !to.isEmpty()) {
        removeTemporariesBeside(to);
        const QString named = TDWFileMgr::backedUpItemsPath();
        const bool fromThere = QFileInfo::exists(from);
        // Only the tree the move put there: a folder that was at the
        // destination before (a refused move) is the user's, never adopted nor removed.
        const bool toThere = isFolderWithIdentity(to, record.value(Made).toString());
        if (TDWFileUtils::isSamePath(named, from) && !fromThere && toThere) {
            // Renamed, not yet saved.
            saveAsBackupFolder(to);
            tdwLog(QStringLiteral("Finished moving the backup folder to %1").arg(to));
        } else if (TDWFileUtils::isSamePath(named, from) && fromThere && toThere) {
            // A copy put in place but not yet saved: the settings keep the
            // source, so the copy goes, and the move is to be made again.
            removeFolder(to);
            tdwLog(QStringLiteral("The move of the backup folder to %1 was interrupted; it stays at %2").arg(to, from));
        } else if (TDWFileUtils::isSamePath(named, to) && fromThere && toThere) {
            // Saved after its check: what is left at the old place is a second copy.
            removeFolder(from);
            tdwLog(QStringLiteral("Finished moving the backup folder to %1").arg(to));
        }
        // The files were unlocked for the move.
        lockAllInPath(engine, TDWFileMgr::backedUpItemsPath());
    }
    clearRecord(engine);
}

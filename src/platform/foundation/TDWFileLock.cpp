/*
 * Locks a backup file by clearing every write bit and unlocks it by giving the owner's back. lstat
 * first checks that the path is a regular file, and the mode is changed only when it differs.
 */
#include "platform/foundation/TDWFileLock.h"

#include "platform/foundation/TDWFileLockError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr mode_t AllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Turns an errno value, or a domain code such as NotARegularFile, into the file-lock error and
// returns false, so that callers can return its result directly.
bool fail(TDWError *error, const QString &path, int code)
{
    tdwSetError(error, TDWError::fromErrno(TDWFileLockError::Domain, code, QStringLiteral("Could not change the lock of “%1”").arg(path)));
    return false;
}

} // namespace

bool TDWFileLock::setLocked(const QString &path, bool locked, TDWError *error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return fail(error, path, errno);
    if (!S_ISREG(info.st_mode))
        return fail(error, path, TDWFileLockError::NotARegularFile);
    // Keeps the permission bits and the setuid, setgid and sticky bits, and drops the file type,
    // so that the comparison and fchmodat see only mode bits.
    const mode_t permissions = info.st_mode & 07777;
    const auto wanted = mode_t(TDWFileLock::permissions(int(permissions), locked));
    if (wanted == permissions)
        return true;
    // AT_SYMLINK_NOFOLLOW refuses a link that replaced the file since the lstat.
    if (::fchmodat(AT_FDCWD, name.constData(), wanted, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(error, path, errno);
    return true;
}

int TDWFileLock::permissions(int permissions, bool locked)
{
    // Locking 0664 gives 0444, and unlocking 0444 gives 0644: group and others never get their
    // write bit back.
    return locked ? permissions & ~int(AllWriteBits) : permissions | int(S_IWUSR);
}

#include "platform/foundation/TDWSafeFile.h"

#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWSafeFileError.h"
#include "platform/foundation/TDWTestKillPoint.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const char TemporaryMarker[] = ".tdw-";
const char UserAttributePrefix[] = "user.";

// Writes at the file position, or at `offset` when one is given.
bool writeAll(int fd, const char *at, qint64 left, std::optional<qint64> offset = std::nullopt)
{
    while (left > 0) {
        const ssize_t n = offset ? ::pwrite(fd, at, size_t(left), off_t(*offset)) : ::write(fd, at, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += n;
        left -= n;
        if (offset)
            *offset += n;
    }
    return true;
}

QByteArray temporaryName(const QByteArray &finalName)
{
    // A dot name keeps half-written files out of folder listings.
    return '.' + finalName + TemporaryMarker + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

// Creates a new, unique file beside the target. open() lets the kernel apply
// the umask, as for any new file (mkstemp would force 0600).
int createTemporary(int folderFd, const QByteArray &finalName, mode_t mode, QByteArray *name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = temporaryName(finalName);
        const int fd = ::openat(folderFd, name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Renames without ever replacing what is at `to`. Some file systems (older
// network ones) lack the no-replace rename: a file then gets a second link,
// which fails just as surely on a taken name; a folder, which cannot be
// linked, is renamed after a look, and a rename can then replace at most an
// empty folder or a link that appeared in between, never the content of one.
int renameNoReplace(int folderFd, const char *from, const char *to)
{
    if (::renameat2(folderFd, from, folderFd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    struct stat info;
    if (::fstatat(folderFd, from, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(info.st_mode)) {
        if (::fstatat(folderFd, to, &info, AT_SYMLINK_NOFOLLOW) == 0)
            return EEXIST;
        return ::renameat(folderFd, from, folderFd, to) == 0 ? 0 : errno;
    }
    if (::linkat(folderFd, from, folderFd, to, 0) != 0)
        return errno;
    ::unlinkat(folderFd, from, 0);
    return 0;
}

int syncFolderFd(int folderFd)
{
    return ::fsync(folderFd) == 0 ? 0 : errno;
}

// The folder of `path` opened for *at() calls; with `followLink` false a link
// in its place is refused instead of followed.
int openFolder(const QByteArray &folder, bool followLink)
{
    return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

bool setError(TDWError *error, const QString &what, int err)
{
    tdwSetError(error, TDWError::fromErrno(TDWSafeFileError::Domain, err, what));
    return false;
}

// Reads one extended attribute whole; nothing (errno set) when it cannot be read.
std::optional<QByteArray> readAttribute(int fd, const char *name)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        const ssize_t read = ::fgetxattr(fd, name, value.data(), size_t(value.size()));
        if (read >= 0)
            return value.left(qsizetype(read));
        if (errno != ERANGE) // ERANGE: it grew since it was measured
            return std::nullopt;
    }
}

// The names of a file's extended attributes; empty when its file system keeps
// none; nothing (errno set) when they cannot be listed.
std::optional<QList<QByteArray>> attributeNames(int fd)
{
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? std::optional<QList<QByteArray>>(QList<QByteArray>()) : std::nullopt;
        QByteArray list(qsizetype(size), Qt::Uninitialized);
        const ssize_t read = ::flistxattr(fd, list.data(), size_t(list.size()));
        if (read >= 0) {
            QList<QByteArray> names = list.left(qsizetype(read)).split('\0');
            names.removeAll(QByteArray());
            return names;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
}

// Swaps the two names in one step. File systems without the exchange get
// the old item moved aside to `aside` first, and back should the move in fail.
int exchange(int folderFd, const char *from, const char *to, const char *aside)
{
    if (::renameat2(folderFd, from, folderFd, to, RENAME_EXCHANGE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::renameat(folderFd, to, folderFd, aside) != 0)
        return errno;
    if (::renameat(folderFd, from, folderFd, to) == 0)
        return 0;
    const int err = errno;
    ::renameat(folderFd, aside, folderFd, to);
    return err;
}

// The staging folders' list is read, changed and written whole, by one thread at a time.
std::mutex &recordMutex()
{
    static std::mutex mutex;
    return mutex;
}

// One staging folder a line, its path's bytes percent-encoded: a name may hold a line break.
QList<QByteArray> readRecord(const QString &record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> paths;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            paths.append(QByteArray::fromPercentEncoding(line));
    }
    return paths;
}

bool writeRecord(const QString &record, const QList<QByteArray> &paths, TDWError *error)
{
    if (paths.isEmpty()) {
        QFile::remove(record);
        return true;
    }
    QByteArray bytes;
    for (const QByteArray &path : paths)
        bytes += path.toPercentEncoding("/") + '\n';
    return TDWSafeFile::write(record, bytes, error, TDWPrivateFiles::FileMode);
}

void strikeOff(const QString &record, const QByteArray &path)
{
    std::lock_guard lock(recordMutex());
    QList<QByteArray> paths = readRecord(record);
    if (paths.removeAll(path) > 0)
        writeRecord(record, paths, nullptr);
}

// Whether `path` is a folder this program staged: a real folder, not a link, with our prefix.
bool isStagingFolder(const QByteArray &path)
{
    struct stat info;
    return QFile::decodeName(path).section(QLatin1Char('/'), -1).startsWith(TDWSafeFile::StagingPrefix) &&
           ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

TDWSafeFile::TDWSafeFile(QString path, int mode, Target target)
    : m_path(std::move(path)), m_mode(mode), m_target(target)
{
}

TDWSafeFile::~TDWSafeFile()
{
    abort();
}

bool TDWSafeFile::open(TDWError *error)
{
    abort();
    const bool createOnly = m_target != Target::Replace;
    if (!openFolderOf(m_path, !createOnly))
        return fail(error, "open folder", errno);
    // One look at the name answers both whether it is taken and whether it
    // is a link; only a link to follow needs another, in its target's folder.
    struct stat existing;
    bool taken = ::fstatat(m_folderFd, m_name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (taken && !createOnly && S_ISLNK(existing.st_mode)) {
        if (!openFolderOf(QFileInfo(m_path).symLinkTarget(), true))
            return fail(error, "open folder", errno);
        taken = ::fstatat(m_folderFd, m_name.constData(), &existing, 0) == 0;
    }
    if (taken && createOnly)
        return fail(error, "create only", EEXIST);
    if (taken && S_ISDIR(existing.st_mode))
        return fail(error, "it is a folder", EISDIR);
    m_keepMode = (taken && m_mode == DefaultMode) ? int(existing.st_mode & 07777) : -1;
    const mode_t createMode = m_mode != DefaultMode ? mode_t(m_mode) : m_keepMode >= 0 ? mode_t(m_keepMode) : 0666;

    if (m_target == Target::Staged) {
        // Its own until commit(): a failure removes it under that name.
        m_fd = ::openat(m_folderFd, m_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        m_temporary = m_name;
    } else {
        m_fd = createTemporary(m_folderFd, m_name, createMode, &m_temporary);
    }
    if (m_fd < 0) {
        const int err = errno;
        m_temporary.clear();
        return fail(error, "create", err);
    }
    // The umask may have narrowed the replaced file's mode; the new content
    // takes the old file's place with exactly its permissions.
    if (m_keepMode >= 0 && ::fchmod(m_fd, mode_t(m_keepMode)) != 0)
        return fail(error, "chmod", errno);
    return true;
}

bool TDWSafeFile::openFolderOf(const QString &path, bool followLink)
{
    if (m_folderFd >= 0)
        ::close(std::exchange(m_folderFd, -1));
    const QFileInfo info(path);
    m_folder = QFile::encodeName(info.absolutePath());
    m_name = QFile::encodeName(info.fileName());
    m_folderFd = openFolder(m_folder, followLink);
    return m_folderFd >= 0;
}

QString TDWSafeFile::temporaryPath() const
{
    return m_fd >= 0 ? QFile::decodeName(m_folder + '/' + m_temporary) : QString();
}

bool TDWSafeFile::append(const char *data, qint64 size, TDWError *error)
{
    if (m_fd < 0)
        return fail(error, "write", EBADF);
    if (!writeAll(m_fd, data, size))
        return fail(error, "write", errno);
    return true;
}

bool TDWSafeFile::overwrite(qint64 offset, const char *data, qint64 size, TDWError *error)
{
    if (m_fd < 0)
        return fail(error, "write", EBADF);
    // Only what is there already: the file never grows by a hole here.
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return fail(error, "write", errno);
    if (offset < 0 || offset + size > info.st_size)
        return fail(error, "write", EINVAL);
    if (!writeAll(m_fd, data, size, offset))
        return fail(error, "write", errno);
    return true;
}

bool TDWSafeFile::setModificationTime(const QDateTime &time, TDWError *error)
{
    if (m_fd < 0)
        return fail(error, "futimens", EBADF);
    const qint64 msecs = time.toMSecsSinceEpoch();
    const qint64 seconds = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), long(msecs - seconds * 1000) * 1000000L}};
    if (::futimens(m_fd, times) != 0)
        return fail(error, "futimens", errno);
    return true;
}

bool TDWSafeFile::commit(TDWError *error)
{
    if (m_fd < 0)
        return fail(error, "commit", EBADF);
    if (m_target == Target::Staged)
        return closeStaged(error);
    if (::fsync(m_fd) != 0)
        return fail(error, "fsync", errno);
    TDWTestKillPoint::beforeDurableWrite();
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0)
        return fail(error, "close", errno);
    if (m_target == Target::CreateOnly) {
        if (const int err = renameNoReplace(m_folderFd, m_temporary.constData(), m_name.constData()))
            return fail(error, "rename", err);
    } else if (::renameat(m_folderFd, m_temporary.constData(), m_folderFd, m_name.constData()) != 0) {
        return fail(error, "rename", errno);
    }
    m_temporary.clear();

    // The rename is durable only once the folder entry is on disk.
    if (const int err = syncFolderFd(m_folderFd))
        return fail(error, "fsync folder", err);
    closeAndUnlink();
    return true;
}

bool TDWSafeFile::closeStaged(TDWError *error)
{
    // A write error the kernel found only now comes with the close.
    if (::close(std::exchange(m_fd, -1)) != 0)
        return fail(error, "close", errno);
    TDWTestKillPoint::atStepBoundary();
    m_temporary.clear();
    closeAndUnlink();
    return true;
}

void TDWSafeFile::abort()
{
    closeAndUnlink();
}

bool TDWSafeFile::write(const QString &path, const QByteArray &bytes, TDWError *error, int mode, Target target)
{
    TDWSafeFile file(path, mode, target);
    return file.open(error) && file.append(bytes.constData(), bytes.size(), error) && file.commit(error);
}

bool TDWSafeFile::copy(const QString &source, const QString &destination, TDWError *error, int mode, Target target, Times times)
{
    const int sourceFd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (sourceFd < 0)
        return setError(error, QStringLiteral("Could not read \"%1\"").arg(source), errno);
    const auto closeSource = qScopeGuard([sourceFd] { ::close(sourceFd); });
    struct stat info;
    if (::fstat(sourceFd, &info) != 0)
        return setError(error, QStringLiteral("Could not read \"%1\"").arg(source), errno);
    if (!S_ISREG(info.st_mode))
        return setError(error, QStringLiteral("Could not copy \"%1\", which is not a regular file").arg(source), EINVAL);

    TDWSafeFile file(destination, mode, target);
    if (!file.open(error))
        return false;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(sourceFd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            file.abort();
            return setError(error, QStringLiteral("Could not read \"%1\"").arg(source), err);
        }
        if (n == 0)
            break;
        if (!file.append(buffer.constData(), n, error))
            return false;
    }
    TDWError attributesError;
    if (!copyUserAttributes(sourceFd, file.m_fd, &attributesError))
        return file.fail(error, "copy attributes", attributesError.code());
    // Set last: every write before it would move the time on.
    const struct timespec sourceTimes[2] = {{0, UTIME_OMIT}, info.st_mtim};
    if (times == Times::Source && ::futimens(file.m_fd, sourceTimes) != 0)
        return file.fail(error, "set times", errno);
    return file.commit(error);
}

std::optional<QMap<QByteArray, QByteArray>> TDWSafeFile::userAttributes(int fd)
{
    const std::optional<QList<QByteArray>> names = attributeNames(fd);
    if (!names)
        return std::nullopt;
    // Only user.*: the others belong to the system (security labels, access
    // lists) and are not the file's content.
    QMap<QByteArray, QByteArray> attributes;
    for (const QByteArray &name : *names) {
        if (!name.startsWith(UserAttributePrefix))
            continue;
        const std::optional<QByteArray> value = readAttribute(fd, name.constData());
        if (!value) {
            if (errno == ENODATA) // removed since it was listed
                continue;
            return std::nullopt;
        }
        attributes.insert(name, *value);
    }
    return attributes;
}

bool TDWSafeFile::copyUserAttributes(int sourceFd, int destinationFd, TDWError *error)
{
    const std::optional<QMap<QByteArray, QByteArray>> attributes = userAttributes(sourceFd);
    if (!attributes)
        return setError(error, QStringLiteral("Could not read extended attributes"), errno);
    for (auto attribute = attributes->cbegin(); attribute != attributes->cend(); ++attribute) {
        if (::fsetxattr(destinationFd, attribute.key().constData(), attribute.value().constData(), size_t(attribute.value().size()), 0) != 0)
            return setError(error, QStringLiteral("Could not write extended attributes"), errno);
    }
    return true;
}

QString TDWSafeFile::createTemporaryFolder(const QString &path, int mode, TDWError *error)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = folder + '/' + temporaryName(name);
        if (::mkdir(candidate.constData(), mode_t(mode)) == 0)
            return QFile::decodeName(candidate);
        if (errno != EEXIST)
            break;
    }
    setError(error, QStringLiteral("Could not create a folder beside \"%1\"").arg(path), errno);
    return {};
}

bool TDWSafeFile::commitFolder(const QString &temporary, const QString &path, TDWError *error)
{
    const QFileInfo info(path);
    const auto failed = [&](int err) {
        QDir(temporary).removeRecursively();
        return setError(error, QStringLiteral("Could not put \"%1\" in place").arg(path), err);
    };
    if (QFileInfo(temporary).absolutePath() != info.absolutePath())
        return failed(EXDEV);
    const int folderFd = openFolder(QFile::encodeName(info.absolutePath()), true);
    if (folderFd < 0)
        return failed(errno);
    const auto closeFolder = qScopeGuard([folderFd] { ::close(folderFd); });
    int err = renameNoReplace(folderFd, QFile::encodeName(QFileInfo(temporary).fileName()).constData(), QFile::encodeName(info.fileName()).constData());
    if (err)
        return failed(err);
    // The folder is in place; only its durability is in doubt now.
    if ((err = syncFolderFd(folderFd)))
        return setError(error, QStringLiteral("Could not put \"%1\" in place").arg(path), err);
    return true;
}

QString TDWSafeFile::createStagingFolder(const QString &path, const QString &record, TDWError *error)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    std::lock_guard lock(recordMutex());
    const QList<QByteArray> listed = readRecord(record);
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        const QByteArray candidate =
            folder + '/' + QFile::encodeName(StagingPrefix) + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // Listed before it is made: a kill just after the mkdir leaves it found.
        if (!writeRecord(record, listed + QList<QByteArray>{candidate}, error))
            return {};
        if (::mkdir(candidate.constData(), 0700) == 0)
            return QFile::decodeName(candidate);
        err = errno;
    }
    writeRecord(record, listed, nullptr);
    setError(error, QStringLiteral("Could not create a folder beside \"%1\"").arg(path), err);
    return {};
}

bool TDWSafeFile::commitStaged(const QString &staged, const QString &path, Placing placing, const QString &record, TDWError *error)
{
    const QFileInfo info(path);
    const QString stagingFolder = QFileInfo(staged).absolutePath();
    const auto failed = [&](int err) { return setError(error, QStringLiteral("Could not put \"%1\" in place").arg(path), err); };
    if (QFileInfo(stagingFolder).absolutePath() != info.absolutePath())
        return failed(EXDEV);
    const int folderFd = openFolder(QFile::encodeName(info.absolutePath()), true);
    if (folderFd < 0)
        return failed(errno);
    const auto closeFolder = qScopeGuard([folderFd] { ::close(folderFd); });
    const QByteArray from = QFile::encodeName(QFileInfo(stagingFolder).fileName() + QLatin1Char('/') + QFileInfo(staged).fileName());
    const QByteArray to = QFile::encodeName(info.fileName());
    TDWTestKillPoint::atStepBoundary();
    int err = 0;
    if (placing == Placing::Exchange) {
        const QByteArray aside = QFile::encodeName(QFileInfo(stagingFolder).fileName() + QStringLiteral("/.replaced"));
        err = exchange(folderFd, from.constData(), to.constData(), aside.constData());
    }
    // Nothing to exchange with any more: the name is taken as a free one, never over what appears meanwhile.
    if (placing == Placing::NoReplace || err == ENOENT)
        err = renameNoReplace(folderFd, from.constData(), to.constData());
    if (err)
        return failed(err);
    if ((err = syncFolderFd(folderFd))) {
        // In place; only its durability is in doubt. The staging folder goes all the same.
        removeStagingFolder(stagingFolder, record);
        return failed(err);
    }
    TDWTestKillPoint::atStepBoundary();
    removeStagingFolder(stagingFolder, record);
    return true;
}

bool TDWSafeFile::syncStaged(const QString &stagingFolder, TDWError *error)
{
    const int folderFd = openFolder(QFile::encodeName(stagingFolder), false);
    if (folderFd < 0)
        return setError(error, QStringLiteral("Could not sync \"%1\"").arg(stagingFolder), errno);
    TDWTestKillPoint::atStepBoundary();
    // Fails, too, on a write-back error of the file system that no one has been told of yet.
    const int err = ::syncfs(folderFd) == 0 ? 0 : errno;
    ::close(folderFd);
    return err == 0 || setError(error, QStringLiteral("Could not sync \"%1\"").arg(stagingFolder), err);
}

void TDWSafeFile::removeStagingFolder(const QString &stagingFolder, const QString &record)
{
    const QByteArray path = QFile::encodeName(QFileInfo(stagingFolder).absoluteFilePath());
    // Qt removes links found inside, never what they point to. One that
    // cannot be removed stays listed, for the start-up sweep to try again.
    if (isStagingFolder(path) && !QDir(stagingFolder).removeRecursively())
        return;
    strikeOff(record, path);
}

int TDWSafeFile::sweepStagingFolders(const QString &record)
{
    std::lock_guard lock(recordMutex());
    QList<QByteArray> kept;
    int removed = 0;
    for (const QByteArray &path : readRecord(record)) {
        struct stat info;
        if (::lstat(path.constData(), &info) != 0) {
            if (errno != ENOENT) // on a disk that cannot be read now, say
                kept.append(path);
            continue; // else made never, or removed already
        }
        if (!isStagingFolder(path))
            continue; // not ours to remove, whatever the list says
        if (QDir(QFile::decodeName(path)).removeRecursively())
            ++removed;
        else
            kept.append(path);
    }
    writeRecord(record, kept, nullptr);
    return removed;
}

bool TDWSafeFile::syncFolder(const QString &folder, TDWError *error)
{
    const int folderFd = openFolder(QFile::encodeName(folder), true);
    if (folderFd < 0)
        return setError(error, QStringLiteral("Could not sync \"%1\"").arg(folder), errno);
    const int err = syncFolderFd(folderFd);
    ::close(folderFd);
    return err == 0 || setError(error, QStringLiteral("Could not sync \"%1\"").arg(folder), err);
}

bool TDWSafeFile::isTemporaryName(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.tdw-[0-9a-z]+(-journal|-wal|-shm)?$"));
    return pattern.match(fileName).hasMatch();
}

int TDWSafeFile::sweepTemporaryFiles(const QString &folder)
{
    // NoSymLinks keeps the walk inside `folder`: a link to elsewhere is neither
    // entered nor removed. A temporary folder goes whole, after the walk, so
    // the walk never loses its way in a removed folder.
    QStringList files;
    QStringList folders;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !isTemporaryName(info.fileName()))
            continue;
        if (info.isDir())
            folders.append(info.filePath());
        else if (info.isFile())
            files.append(info.filePath());
    }
    const auto insideRemovedFolder = [&folders](const QString &path) {
        return std::any_of(folders.cbegin(), folders.cend(), [&path](const QString &dir) { return path.startsWith(dir + QLatin1Char('/')); });
    };
    int removed = 0;
    for (const QString &path : std::as_const(files)) {
        if (!insideRemovedFolder(path) && QFile::remove(path))
            ++removed;
    }
    for (const QString &path : std::as_const(folders)) {
        // Qt removes links found inside, never what they point to.
        if (!insideRemovedFolder(path) && QDir(path).removeRecursively())
            ++removed;
    }
    return removed;
}

bool TDWSafeFile::fail(TDWError *error, const char *step, int err)
{
    closeAndUnlink();
    return setError(error, QStringLiteral("Could not write \"%1\" (%2)").arg(m_path, QString::fromLatin1(step)), err);
}

void TDWSafeFile::closeAndUnlink()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlinkat(m_folderFd, m_temporary.constData(), 0);
        m_temporary.clear();
    }
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
}

#include "restore/TDWRestorePaths.h"

#include "common/TDWFileUtils.h"
#include "restore/TDWRecoveryError.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The mode of restored folders: the user's usual one (the umask applies).
constexpr mode_t FolderMode = 0777;

TDWError systemError(int code, const QString &what, const QString &path)
{
    return TDWError::fromErrno(TDWRecoveryError::Domain, code, QStringLiteral("%1 “%2”").arg(what, path));
}

// Whether `relativePath` names a regular file below the folder `folderFd`,
// reached without a link on the way; `info` receives its status.
bool isRegularFileBelow(int folderFd, const QStringList &relativePath, struct stat *info)
{
    const int fd = TDWRestorePaths::openBeneath(folderFd, relativePath.join(QLatin1Char('/')), O_PATH | O_CLOEXEC);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
        const bool regular = fd >= 0 && ::fstat(fd, info) == 0 && S_ISREG(info->st_mode);
        if (fd >= 0)
            ::close(fd);
        return regular;
    }
    // Without openat2: each folder on the way opened by name without following a link.
    int at = folderFd;
    for (qsizetype i = 0; i + 1 < relativePath.size(); ++i) {
        const int next = ::openat(at, QFile::encodeName(relativePath.at(i)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (at != folderFd)
            ::close(at);
        if (next < 0)
            return false;
        at = next;
    }
    const bool regular = ::fstatat(at, QFile::encodeName(relativePath.constLast()).constData(), info, AT_SYMLINK_NOFOLLOW) == 0
                         && S_ISREG(info->st_mode);
    if (at != folderFd)
        ::close(at);
    return regular;
}

} // namespace

QString TDWRestorePaths::safeComponent(const QString &component)
{
    // The extension goes through the filter on its own, so that a name the
    // safe function made (a long base with its extension) comes back unchanged.
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot < component.size() - 1)
        return TDWFileUtils::generateFilenameFromString(component.left(dot), component.mid(dot + 1));
    return TDWFileUtils::generateFilenameFromString(component);
}

QStringList TDWRestorePaths::safeComponents(const QString &relativePath)
{
    QStringList components;
    for (const QString &component : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components << safeComponent(component);
    return components;
}

QString TDWRestorePaths::extensionOf(const QString &path)
{
    const QString fileName = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

QString TDWRestorePaths::uniqueName(const QString &name, const QString &extension, QSet<QString> &usedNames)
{
    QString base = name;
    if (!extension.isEmpty() && base.endsWith(QLatin1Char('.') + extension))
        base.chop(extension.size() + 1);
    QString unique = name;
    for (qint64 counter = 1; usedNames.contains(unique.toLower()); ++counter)
        unique = QStringLiteral("%1-%2").arg(base).arg(counter) + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
    usedNames.insert(unique.toLower());
    return unique;
}

QString TDWRestorePaths::join(const QString &folder, const QStringList &components)
{
    QString path = folder;
    for (const QString &component : components)
        path += QLatin1Char('/') + component;
    return path;
}

bool TDWRestorePaths::isBelow(const QString &root, const QStringList &components)
{
    const auto plainName = [](const QString &component) {
        return !component.isEmpty() && component != QLatin1String(".") && component != QLatin1String("..")
               && !component.contains(QLatin1Char('/')) && !component.contains(QChar(0));
    };
    if (components.isEmpty() || !std::all_of(components.cbegin(), components.cend(), plainName))
        return false;
    const QString folder = QDir::cleanPath(root);
    const QString path = QDir::cleanPath(join(root, components));
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

bool TDWRestorePaths::makeFolders(const QString &root, const QStringList &components, TDWError *error, struct stat *made)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        tdwSetError(error, systemError(errno, QStringLiteral("Unable to open the folder"), root));
        return false;
    }
    QString path = root;
    for (const QString &component : components) {
        path += QLatin1Char('/') + component;
        const QByteArray name = QFile::encodeName(component);
        if (::mkdirat(fd, name.constData(), FolderMode) != 0 && errno != EEXIST) {
            const int code = errno;
            ::close(fd);
            tdwSetError(error, systemError(code, QStringLiteral("Unable to create the folder"), path));
            return false;
        }
        // O_NOFOLLOW: a link planted at the name fails here instead of leading elsewhere.
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int code = errno;
        ::close(fd);
        if (next < 0) {
            tdwSetError(error, systemError(code, QStringLiteral("Unable to use the folder"), path));
            return false;
        }
        fd = next;
    }
    const bool known = !made || ::fstat(fd, made) == 0;
    const int code = errno;
    ::close(fd);
    if (!known)
        tdwSetError(error, systemError(code, QStringLiteral("Unable to use the folder"), path));
    return known;
}

int TDWRestorePaths::openBeneath(int folderFd, const QString &relativePath, int flags)
{
    // glibc has no wrapper for openat2.
    open_how how = {};
    how.flags = quint64(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    return int(::syscall(SYS_openat2, folderFd, QFile::encodeName(relativePath).constData(), &how, sizeof how));
}

int TDWRestorePaths::openItemsFolder(const QString &itemsFolder)
{
    return itemsFolder.isEmpty() ? -1 : ::open(QFile::encodeName(QDir::cleanPath(itemsFolder)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

QString TDWRestorePaths::sourceInItemsFolder(const QString &itemsFolder, const QString &filePath, TDWError *error, qint64 *size)
{
    const int fd = openItemsFolder(itemsFolder);
    const QString source = sourceBelow(fd, itemsFolder, filePath, error, size);
    if (fd >= 0)
        ::close(fd);
    return source;
}

QString TDWRestorePaths::sourceBelow(int itemsFolderFd, const QString &itemsFolder, const QString &filePath, TDWError *error, qint64 *size)
{
    const QString folder = QDir::cleanPath(itemsFolder);
    const QString source = QDir::cleanPath(folder + QLatin1Char('/') + filePath);
    const bool inside = !itemsFolder.isEmpty() && !filePath.isEmpty() && source.startsWith(folder + QLatin1Char('/'));
    struct stat info = {};
    if (!inside || itemsFolderFd < 0 || !isRegularFileBelow(itemsFolderFd, source.mid(folder.size() + 1).split(QLatin1Char('/')), &info)) {
        tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::SourceNotInBackup,
                                                  QStringLiteral("“%1” is not a backed-up file of “%2”.").arg(filePath, itemsFolder)));
        return {};
    }
    if (size)
        *size = qint64(info.st_size);
    return source;
}

qint64 TDWRestorePaths::fileSize(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : 0;
}

#include "restore/TDWRestorePaths.h"

#include "common/TDWFileUtils.h"
#include "restore/TDWRecoveryError.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode of restored folders: the user's usual one (the umask applies).
constexpr mode_t FolderMode = 0777;

TDWError systemError(int code, const QString &what, const QString &path)
{
    return TDWError::fromErrno(TDWRecoveryError::Domain, code, QStringLiteral("%1 “%2”").arg(what, path));
}

// Whether `relativePath` names a regular file below `folder`, each folder on
// the way opened by name without following a link. `folder` itself may be
// reached through one (a backup folder chosen through a link); nothing below it.
bool isRegularFileBelow(const QString &folder, const QStringList &relativePath)
{
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype i = 0; fd >= 0 && i + 1 < relativePath.size(); ++i) {
        const int next = ::openat(fd, QFile::encodeName(relativePath.at(i)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    struct stat info = {};
    const bool regular = ::fstatat(fd, QFile::encodeName(relativePath.constLast()).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                         && S_ISREG(info.st_mode);
    ::close(fd);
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

QString TDWRestorePaths::sourceInItemsFolder(const QString &itemsFolder, const QString &filePath, TDWError *error)
{
    const QString folder = QDir::cleanPath(itemsFolder);
    const QString source = QDir::cleanPath(folder + QLatin1Char('/') + filePath);
    const bool inside = !itemsFolder.isEmpty() && !filePath.isEmpty() && source.startsWith(folder + QLatin1Char('/'));
    if (!inside || !isRegularFileBelow(folder, source.mid(folder.size() + 1).split(QLatin1Char('/')))) {
        tdwSetError(error, TDWRecoveryError::make(TDWRecoveryError::SourceNotInBackup,
                                                  QStringLiteral("“%1” is not a backed-up file of “%2”.").arg(filePath, itemsFolder)));
        return {};
    }
    return source;
}

qint64 TDWRestorePaths::fileSize(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : 0;
}

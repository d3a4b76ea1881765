/*
 * Records a folder tree as a flat list by walking it depth-first. of() starts add() at the top
 * with an empty relative path. add() lists one folder in name order, appends each entry, and
 * recurses into a subfolder right after appending it, so a folder comes before its contents. Each
 * file's attributes and SHA-256 come from one descriptor. The first entry that cannot be read
 * stops the whole walk with the error set. firstDifference() compares two lists position by
 * position.
 */
#include "common/TDWFolderManifest.h"

#include "common/TDWFileUtils.h"
#include "common/TDWFileUtilsError.h"
#include "platform/foundation/TDWSafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Always answers false, so each failing step in add() can return it directly.
bool unreadable(TDWError *error, const QString &path, int code)
{
    tdwSetError(error, TDWError::fromErrno(TDWFileUtilsError::Domain, code, QStringLiteral("Unable to read “%1”").arg(path)));
    return false;
}

// Hashes from the descriptor, so the bytes hashed are those of the file whose
// attributes were read, even if a name changed in between.
std::optional<QByteArray> sha256Of(int fd)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        // A read cut short by a signal is tried again rather than failing the hash.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return hash.result();
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
}

} // namespace

std::optional<TDWFolderManifest> TDWFolderManifest::of(const QString &folder, TDWError *error)
{
    TDWFolderManifest manifest;
    if (!manifest.add(folder, {}, error))
        return std::nullopt;
    return manifest;
}

bool TDWFolderManifest::add(const QString &top, const QString &relative, TDWError *error)
{
    // Entry paths stay relative to the top, so two trees at different places can compare equal.
    const QString folder = relative.isEmpty() ? top : QDir(top).filePath(relative);
    const std::optional<QStringList> names = TDWFileUtils::entryNames(folder, error);
    if (!names)
        return false;
    for (const QString &name : *names) {
        Entry entry;
        entry.path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QString path = QDir(top).filePath(entry.path);
        const QByteArray encoded = QFile::encodeName(path);
        struct stat info;
        if (::lstat(encoded.constData(), &info) != 0)
            return unreadable(error, path, errno);
        // Keeps the permission, setuid, setgid and sticky bits and drops the type bits, which the
        // kind records.
        entry.mode = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode)) {
            entry.kind = Entry::Kind::Link;
            QByteArray target(PATH_MAX, Qt::Uninitialized);
            const ssize_t n = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
            if (n < 0)
                return unreadable(error, path, errno);
            // readlink() adds no terminator, so n alone gives the target's length.
            entry.linkTarget = target.left(n);
            m_entries.append(entry);
            continue;
        }
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            return unreadable(error, path, EINVAL);
        entry.kind = S_ISDIR(info.st_mode) ? Entry::Kind::Folder : Entry::Kind::File;
        // O_NOFOLLOW makes the open fail if the name was swapped for a link after lstat().
        const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(info.st_mode) ? O_DIRECTORY : O_NOCTTY));
        if (fd < 0)
            return unreadable(error, path, errno);
        const auto closeFile = qScopeGuard([fd] { ::close(fd); });
        const auto attributes = TDWSafeFile::userAttributes(fd);
        if (!attributes)
            return unreadable(error, path, errno);
        entry.attributes = *attributes;
        if (entry.kind == Entry::Kind::File) {
            entry.size = qint64(info.st_size);
            const std::optional<QByteArray> digest = sha256Of(fd);
            if (!digest)
                return unreadable(error, path, errno);
            entry.sha256 = *digest;
        }
        m_entries.append(entry);
        // Recursing here keeps the order a folder, its contents, then its next sibling: "a",
        // "a/x", "b".
        if (entry.kind == Entry::Kind::Folder && !add(top, entry.path, error))
            return false;
    }
    return true;
}

QString TDWFolderManifest::firstDifference(const TDWFolderManifest &other) const
{
    const qsizetype common = std::min(m_entries.size(), other.m_entries.size());
    for (qsizetype i = 0; i < common; ++i)
        if (!(m_entries.at(i) == other.m_entries.at(i)))
            return std::min(m_entries.at(i).path, other.m_entries.at(i).path);
    // When one list is a prefix of the other, the first extra entry is the difference.
    if (m_entries.size() > common)
        return m_entries.at(common).path;
    if (other.m_entries.size() > common)
        return other.m_entries.at(common).path;
    return {};
}

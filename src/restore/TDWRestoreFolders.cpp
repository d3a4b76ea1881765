#include "restore/TDWRestoreFolders.h"

#include "restore/TDWRestorePaths.h"

#include <QFile>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TDWRestoreFolders::TDWRestoreFolders(QString root)
    : m_root(std::move(root))
{
}

bool TDWRestoreFolders::isStill(const QString &path, const Identity &made)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info = {};
    const bool same = ::fstat(fd, &info) == 0 && info.st_dev == made.device && info.st_ino == made.inode;
    ::close(fd);
    return same;
}

bool TDWRestoreFolders::make(const QStringList &components, TDWError *error)
{
    const QString key = components.join(QLatin1Char('/'));
    std::optional<Identity> made;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_made.constFind(key);
        if (found != m_made.cend())
            made = *found;
    }
    // Outside the lock: the steps writing beside this one go on meanwhile.
    if (made && isStill(TDWRestorePaths::join(m_root, components), *made))
        return true;
    struct stat info = {};
    if (!TDWRestorePaths::makeFolders(m_root, components, error, &info))
        return false;
    const std::lock_guard lock(m_mutex);
    m_made.insert(key, {info.st_dev, info.st_ino});
    return true;
}

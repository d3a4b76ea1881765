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

TDWRestoreFolders::~TDWRestoreFolders()
{
    if (m_rootFd >= 0)
        ::close(m_rootFd);
}

bool TDWRestoreFolders::isStill(int rootFd, const QString &relativePath, const Identity &made)
{
    const int fd = TDWRestorePaths::openBeneath(rootFd, relativePath, O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    int rootFd = -1;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_made.constFind(key);
        if (found != m_made.cend())
            made = *found;
        rootFd = m_rootFd;
    }
    // Outside the lock: the steps writing beside this one go on meanwhile.
    if (made && rootFd >= 0 && isStill(rootFd, key, *made))
        return true;
    struct stat info = {};
    if (!TDWRestorePaths::makeFolders(m_root, components, error, &info))
        return false;
    const std::lock_guard lock(m_mutex);
    // Held from now on, so that a check again resolves nothing above the root.
    if (m_rootFd < 0)
        m_rootFd = ::open(QFile::encodeName(m_root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    m_made.insert(key, {info.st_dev, info.st_ino});
    return true;
}

#include "restore/TDWRestoreSources.h"

#include "restore/TDWRestorePaths.h"

#include <unistd.h>

TDWRestoreSources::~TDWRestoreSources()
{
    for (const int fd : std::as_const(m_folders)) {
        if (fd >= 0)
            ::close(fd);
    }
}

QString TDWRestoreSources::source(const QString &itemsFolder, const QString &filePath, TDWError *error, qint64 *size)
{
    auto found = m_folders.find(itemsFolder);
    if (found == m_folders.end())
        found = m_folders.insert(itemsFolder, TDWRestorePaths::openItemsFolder(itemsFolder));
    return TDWRestorePaths::sourceBelow(*found, itemsFolder, filePath, error, size);
}

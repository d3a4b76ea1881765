#pragma once

#include "platform/foundation/TDWError.h"

#include <QHash>
#include <QString>

// The items folders one restore request reads its backed-up files from, each
// opened once for the request and held, so that checking a file there (as
// TDWRestorePaths::sourceInItemsFolder does: a regular file, no link on the
// way) takes one lookup below the folder rather than a path walked from the
// top. Used by one thread at a time.
class TDWRestoreSources
{
public:
    TDWRestoreSources() = default;
    ~TDWRestoreSources();
    TDWRestoreSources(const TDWRestoreSources &) = delete;
    TDWRestoreSources &operator=(const TDWRestoreSources &) = delete;

    // As TDWRestorePaths::sourceInItemsFolder; `size` receives the file's size.
    QString source(const QString &itemsFolder, const QString &filePath, TDWError *error, qint64 *size);

private:
    QHash<QString, int> m_folders; // items folder -> its descriptor, -1 when it could not be opened
};

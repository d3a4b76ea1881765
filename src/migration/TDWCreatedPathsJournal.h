#pragma once

#include "platform/foundation/TDWError.h"

#include <QString>

// The folders and files a legacy migration makes in the backup folder before
// its new store is in place, each written down (and synced) before it is made.
// A migration that is killed or fails leaves the old store as it was; its
// next attempt first takes away what the journal names, newest first, so the
// backup folder is again as the old store knows it. Only paths the migration
// itself made (under a name nothing had) are ever named, so nothing of the
// user's is removed. The journal goes once the new store is in place.
class TDWCreatedPathsJournal
{
public:
    // The journal beside the master store at dataPath.
    static QString pathForDataPath(const QString &dataPath);

    explicit TDWCreatedPathsJournal(QString path);

    // A new folder in parent named after title (TDWFileUtils::createDirectoryIn's
    // numbering); its full path, or empty with the error set.
    QString createDirectoryIn(const QString &parent, const QString &title, TDWError *error);
    // The folder at path and the missing folders above it.
    bool makePath(const QString &path, TDWError *error);
    // Copies the file from to a new, private file at to (TDWSafeFile::copy).
    bool copyFile(const QString &from, const QString &to, TDWError *error);

    // Takes away what an earlier attempt made, then the journal. False when
    // something named could not be removed (the journal then stays).
    bool undo(TDWError *error);
    // Forgets the journal: the new store now names what it lists.
    void discard();

private:
    bool record(const QString &path, TDWError *error);

    QString m_path;
};

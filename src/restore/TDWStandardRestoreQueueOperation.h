#pragma once

#include "restore/TDWRestoreQueueOperation.h"

#include <QSet>

#include <memory>

class TDWDocRev;
class TDWManagedObjectContext;

// The export builder of a service whose items are files and folders: the
// top-level items as they stood at the date, each folder with the tree below
// it found through the dated parent links (nothing on disk mirrors it). A file
// comes from its revision at the date, or the nearest backed-up one when that
// was never downloaded; an item never backed up is left out.
class TDWStandardRestoreQueueOperation : public TDWRestoreQueueOperation
{
    Q_OBJECT

public:
    using TDWRestoreQueueOperation::TDWRestoreQueueOperation;

    // Lays out `revisions` in the folder `prefix` below topLevelDirPath()
    // (empty: that folder itself), folders with what they hold; false when
    // cancelled or when a folder could not be made or read (logged).
    bool addExportsFor(const QList<std::shared_ptr<TDWDocRev>> &revisions, QList<TDWQueuedFileCopyRestore> &results, const QString &prefix);

protected:
    void main() override;

    // `path` made as a folder (its parent must exist); false, logged, when it cannot be.
    static bool makeFolder(const QString &path);

private:
    struct Level
    {
        QString folder;
        QSet<QString> usedNames;
    };
    enum class Added { Skipped, File, Folder, Failed };
    // One item into `level`; a folder is made and `madeFolder` names it.
    Added addExport(std::shared_ptr<TDWDocRev> revision, Level &level, QList<TDWQueuedFileCopyRestore> &results, TDWManagedObjectContext &moc,
                    QString *madeFolder);
    // The tree below the container whose folder is `folder`.
    bool addContents(const std::shared_ptr<TDWDocRev> &container, const QString &folder, QList<TDWQueuedFileCopyRestore> &results,
                     TDWManagedObjectContext &moc);
};

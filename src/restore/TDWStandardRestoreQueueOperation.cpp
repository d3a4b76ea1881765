/*
 * Builds the file-copy list of an export. main finds the top-level revisions of the account's
 * store at the snapshot date, and addExportsFor lays them out under topLevelDirPath(). addContents
 * walks each folder's tree through TDWDocTreeWalk, and addExport places every item into the
 * current Level: a destination folder paired with the names already used in it. Folders are made
 * on disk at once with mkdir, while files become (source, destination) pairs for the queue to copy
 * later. Any failure or cancellation stops the whole build, and main then sets no results.
 */
#include "restore/TDWStandardRestoreQueueOperation.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWDocTreeWalk.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWRestorePaths.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

void TDWStandardRestoreQueueOperation::main()
{
    const std::unique_ptr<TDWManagedObjectContext> moc = engine().masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine().masterStore().storeMgr();
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(accountUsername(), service()) : nullptr;
    TDWError error;
    const std::optional<QList<TDWDocRev::Ptr>> topLevel = TDWDocRev::topLevelItemsByStore(store, snapshotDate(), *moc, &error);
    // Without top-level revisions nothing is queued; the results stay unset and the failure is
    // only logged.
    if (!topLevel) {
        tdwLog(QStringLiteral("Unable to queue restore for export because unable to find top level docrevs: %1").arg(error.localizedDescription()));
        return;
    }
    QList<TDWQueuedFileCopyRestore> results;
    // Results are set only when the whole tree was laid out; a partial list from a cancelled or
    // failed build is dropped.
    if (addExportsFor(*topLevel, results, QString()))
        setResults(std::move(results));
}

bool TDWStandardRestoreQueueOperation::addExportsFor(const QList<TDWDocRev::Ptr> &revisions, QList<TDWQueuedFileCopyRestore> &results,
                                                     const QString &prefix)
{
    if (isCancelled())
        return false;
    // Each call gets its own context, reset on return, which addExport and addContents use for
    // their lookups.
    const std::unique_ptr<TDWManagedObjectContext> moc = engine().masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    // Example: prefix "A/B" puts the revisions in topLevelDirPath()+"/A/B"; an empty prefix uses
    // topLevelDirPath() itself. usedNames starts empty, so names are kept apart only among this
    // call's revisions.
    Level level{prefix.isEmpty() ? topLevelDirPath() : topLevelDirPath() + QLatin1Char('/') + prefix, {}};
    for (const TDWDocRev::Ptr &revision : revisions) {
        QString folder;
        const Added added = addExport(revision, level, results, *moc, &folder);
        if (added == Added::Failed)
            return false;
        // A container's folder is made first, then its whole tree is added into it before the next
        // revision of the list.
        if (added == Added::Folder && !addContents(revision, folder, results, *moc))
            return false;
    }
    return true;
}

bool TDWStandardRestoreQueueOperation::addContents(const TDWDocRev::Ptr &container, const QString &folder, QList<TDWQueuedFileCopyRestore> &results,
                                                   TDWManagedObjectContext &moc)
{
    if (isCancelled())
        return false;
    // The level of each depth of the walk so far; the walk keeps a cycle of
    // parent links from going round for ever.
    QList<Level> levels = {{folder, {}}};
    bool failed = false;
    TDWError error;
    const TDWDocTreeWalk::Result result = TDWDocTreeWalk::walk(engine().serviceTable(), container->doc(), snapshotDate(), moc, [&](const TDWDocRev::Ptr &revision, int depth) {
        if (isCancelled())
            return false;
        // Drops the Levels of deeper folders the walk has left. Example: after an item at depth 3,
        // an item at depth 2 keeps levels[0] and levels[1] and goes into levels[1].
        levels.resize(depth);
        QString made;
        const Added added = addExport(revision, levels[depth - 1], results, moc, &made);
        if (added == Added::Failed) {
            failed = true;
            return false;
        }
        // A folder just made becomes the Level for its children at the next depth; if a sibling
        // comes next, the resize above drops it again.
        if (added == Added::Folder)
            levels.append({made, {}});
        return true;
    }, &error);
    // A walk that stopped early for any reason counts as failure, as does an item that failed.
    return result == TDWDocTreeWalk::Result::Finished && !failed;
}

TDWStandardRestoreQueueOperation::Added TDWStandardRestoreQueueOperation::addExport(TDWDocRev::Ptr revision, Level &level,
                                                                                   QList<TDWQueuedFileCopyRestore> &results,
                                                                                   TDWManagedObjectContext &moc, QString *madeFolder)
{
    const TDWDoc::Ptr doc = revision->doc();
    if (!doc)
        return Added::Skipped;
    const bool container = doc->isGrouping(engine().serviceTable());
    // Containers are always laid out from the dated revision. A file whose dated revision is not
    // backed up is swapped for the best retrieval candidate, and a lookup error fails the export.
    if (!container && revision->exportStatus() != TDWDocRev::BackedUp) {
        // A store that cannot be read is no item without a backup: that would drop it silently.
        TDWError lookupError;
        revision = TDWDocRev::bestRetrievalCandidateForDocRevId(revision->objectID(), moc, &lookupError);
        if (!lookupError.isNull()) {
            tdwLog(QStringLiteral("ERROR: Unable to find the backed-up revision of “%1”: %2").arg(doc->docId(), lookupError.description()));
            return Added::Failed;
        }
    }
    // With no candidate the item is left out without failing the export.
    if (!revision)
        return Added::Skipped;
    const QString extension = TDWRestorePaths::extensionOf(revision->filePath());
    // The name is built from the title plus the extension of the revision's file path, then made
    // unique against level.usedNames.
    const QString name = TDWRestorePaths::uniqueName(TDWFileUtils::generateFilenameFromString(revision->title(), extension), extension,
                                                     level.usedNames);
    const QString path = level.folder + QLatin1Char('/') + name;
    // The folder is made now, so the items below it have a parent when the queue copies them;
    // Added::Folder tells the caller to descend.
    if (container) {
        if (!makeFolder(path))
            return Added::Failed;
        *madeFolder = path;
        return Added::Folder;
    }
    // An empty or escaping file path would copy a service's whole backup or
    // a file outside it: such an item fails the export.
    TDWError error;
    const QString source = TDWRestorePaths::sourceInItemsFolder(TDWFileMgr::backedUpItemsPathForService(service()), revision->filePath(), &error);
    if (source.isEmpty()) {
        tdwLog(QStringLiteral("ERROR: Unable to export “%1”: %2").arg(revision->title(), error.localizedDescription()));
        return Added::Failed;
    }
    // The copy is only queued here; the file is copied later from `source` to `path`.
    results.append({source, path});
    return Added::File;
}

bool TDWStandardRestoreQueueOperation::makeFolder(const QString &path)
{
    // mkdir fails with EEXIST on an existing entry, so a name already taken on disk fails the
    // export instead of merging into it; the 0777 mode is reduced by the process umask.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return true;
    tdwLog(QStringLiteral("ERROR: Unable to create directory at %1: %2").arg(path, TDWError::errnoText(errno)));
    return false;
}

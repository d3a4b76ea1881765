/*
 * Decides whether a revision's title calls for a new item folder and drives the rename, with all
 * renames serialised by one process-wide mutex. planForDocRev() takes the mutex, refreshes the
 * item and compares its folder name with the title's base. When a rename is due, it hands the
 * still-held lock to TDWDocDirRename::plan(). considerDocDirRenameForDocRevId() wraps that in a
 * fresh context, a save and carryOut(). finishInterruptedRenames() takes the same mutex for the
 * whole batch of recorded moves.
 */
#include "agent/TDWDocDirRenameHandler.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUtils.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"

#include <QFileInfo>

#include <mutex>

namespace {

// A function-local static, built on first use and shared by every thread and both entry points
// below.
std::mutex &renameMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The title without its extension: "Plan.pdf" gives "Plan"; a leading dot
// starts a name, not an extension.
QString titleBase(const QString &title)
{
    const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = title.lastIndexOf(QLatin1Char('/'));
    // With no slash, slash + 1 is 0, so ".profile" (dot at 0) stays whole, and so does "a/.x" (dot
    // 2, slash 1); "Plan.v2.pdf" gives "Plan.v2".
    return dot > slash + 1 ? title.left(dot) : title;
}

QString lastComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

std::optional<TDWDocDirRename> TDWDocDirRenameHandler::planForDocRev(const TDWEngineContext &engine, TDWManagedObjectContext &moc, const TDWDocRev::Ptr &rev)
{
    // Taken before the item is read, so the name check and the choice of a free name both see the
    // result of every earlier rename.
    std::unique_lock lock(renameMutex());
    const TDWDoc::Ptr doc = rev->doc();
    if (!doc) {
        tdwLog(QStringLiteral("ERROR: Unable to load the document revision to consider a directory rename: no document"));
        return std::nullopt;
    }
    // As the renames before this one left it.
    moc.refreshObject(doc, true);
    // Both the comparison below and the new folder's name use this base.
    const QString base = titleBase(rev->title());
    // An item without a folder has nothing to rename.
    if (doc->dirPath().isEmpty() || TDWFileUtils::dirName(lastComponent(doc->dirPath()), base))
        return std::nullopt;

    TDWError error;
    const TDWAccount::Ptr account = TDWAccount::byUsername(doc->accountUsername(), moc, &error);
    if (!account) {
        // Without the account there is no account folder to name the new folder in.
        tdwLog(QStringLiteral("ERROR: No account “%1” for a document directory rename: %2").arg(doc->accountUsername(), error.description()));
        return std::nullopt;
    }
    // With an empty backup folder path, plan() would choose the free name relative to the working
    // folder.
    if (TDWFileMgr::backedUpItemsPathForService(doc->service()).isEmpty()) {
        tdwLog(QStringLiteral("ERROR: No backup folder for service “%1”; document directory not renamed.").arg(doc->service()));
        return std::nullopt;
    }
    // The held lock moves into the planned rename; on nullopt it is released there.
    return TDWDocDirRename::plan(engine, std::move(lock), moc, doc, account->dirPath(), base);
}

void TDWDocDirRenameHandler::considerDocDirRenameForDocRevId(const TDWEngineContext &engine, const TDWManagedObjectID &docRevId)
{
    std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    if (!moc) {
        tdwLog(QStringLiteral("ERROR: No store to consider a document directory rename in."));
        return;
    }
    TDWError error;
    // An id that names something other than a revision makes the cast yield null, which is logged
    // like a failed load.
    const auto rev = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(docRevId, &error));
    if (!rev) {
        tdwLog(QStringLiteral("ERROR: Unable to load the document revision to consider a directory rename: %1").arg(error.description()));
        return;
    }
    std::optional<TDWDocDirRename> rename = planForDocRev(engine, *moc, rev);
    if (!rename)
        return;
    // The planned paths and record must be saved before carryOut() touches the disk; on failure
    // the rollback discards both and the folder stays where it is.
    if (!moc->save(&error)) {
        tdwLog(QStringLiteral("ERROR: Unable to save after document directory rename: %1").arg(error.localizedDescription()));
        moc->rollback();
        return;
    }
    rename->carryOut();
}

void TDWDocDirRenameHandler::finishInterruptedRenames(const TDWEngineContext &engine, const QString &service, const TDWPersistentStorePtr &store)
{
    // Without it the stored paths would name places in the working folder;
    // a chosen folder that is absent (a volume not mounted) shows neither name.
    const QString chosenFolder = TDWFileMgr::altBackupLocation();
    if (!store || TDWFileMgr::backedUpItemsPathForService(service).isEmpty() || (!chosenFolder.isEmpty() && !QFileInfo::exists(chosenFolder)))
        return;
    // One lock for the whole batch, since recorded renames carry none of their own.
    const std::lock_guard lock(renameMutex());
    TDWError error;
    std::optional<std::vector<TDWDocDirRename>> renames = TDWDocDirRename::recorded(engine, service, store, &error);
    if (!renames) {
        tdwLog(QStringLiteral("ERROR: Unable to read the unfinished document directory renames: %1").arg(error.description()));
        return;
    }
    // Each rename saves in a context of its own, so one failing does not stop the others.
    for (TDWDocDirRename &rename : *renames)
        rename.finishInterrupted();
}

#pragma once

#include "dataobjects/TDWDoc.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "platform/store/TDWPersistentStore.h"

#include <QString>

class TDWEngineContext;

#include <mutex>
#include <optional>
#include <vector>

// One move of an item's folder to a name based on a new title. The store
// learns of it before the disk does: the item's and its revisions' paths
// name the new folder in the same save as a record of the move (a data
// property of the item's store), and the folder moves after that save. A run
// stopped between the two leaves the record, by which the next run finishes
// the move (finishInterrupted()); the record goes once the folder is where
// the paths say. So the stored paths and the disk never part for good, and
// a check for missing files that finishes the recorded moves first finds
// every file under its stored name.
class TDWDocDirRename
{
public:
    // Points the item and its revisions in `moc` at the first free folder
    // name based on `title` in the account folder `accountDirPath` (relative
    // to the service's backup folder, as the paths are) and records the move
    // there, for the caller's save. `lock` serialises item folder renames and
    // is held until the rename is carried out or dropped. Nullopt (logged)
    // when the move cannot be recorded.
    static std::optional<TDWDocDirRename> plan(const TDWEngineContext &engine, std::unique_lock<std::mutex> lock, TDWManagedObjectContext &moc,
                                               const TDWDoc::Ptr &doc, const QString &accountDirPath, const QString &title);
    // The moves the store records for the service's items; nullopt when they
    // cannot be read. The caller holds the renames' lock.
    static std::optional<std::vector<TDWDocDirRename>> recorded(const TDWEngineContext &engine, const QString &service, const TDWPersistentStorePtr &store,
                                                                TDWError *error);

    // Once the planned paths are saved: moves the folder and drops the
    // record. A name taken meanwhile gives way to the next free one (saved
    // before the folder moves there); a move that fails otherwise is logged
    // and the paths go back to the old folder.
    void carryOut();
    // A recorded move the last run did not finish: carried out while the
    // old folder is there, else only the record goes (the folder moved, or
    // is lost, which the check for missing files then tells).
    void finishInterrupted();

private:
    TDWDocDirRename(const TDWEngineContext &engine, std::unique_lock<std::mutex> lock, const TDWPersistentStorePtr &store, const QString &service,
                    const QString &docId, const QString &from, const QString &to, const QString &title);

    QString onDisk(const QString &relative) const;
    // In a context of its own: points the item at `dirPath` and keeps the
    // record (naming `dirPath` as the target) or drops it; false when unsaved (logged).
    bool storeTarget(const QString &dirPath, bool keepRecord);
    // storeTarget()'s changes, unsaved; false (with the error) when the store cannot be read.
    bool targetInContext(TDWManagedObjectContext &moc, const QString &dirPath, bool keepRecord, TDWError *error) const;

    // A pointer, so that a planned rename can be moved into place.
    const TDWEngineContext *m_engine;
    std::unique_lock<std::mutex> m_lock;
    TDWPersistentStorePtr m_store;
    QString m_service;
    QString m_docId;
    // The item folder before and after, relative to the service's backup folder.
    QString m_from;
    QString m_to;
    QString m_title;
};

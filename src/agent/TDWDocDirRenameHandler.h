#pragma once

#include "agent/TDWDocDirRename.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/store/TDWManagedObjectID.h"

#include <optional>

class TDWEngineContext;

// Keeps an item's folder in the backup named after its title: when the title
// changes at Google, the folder moves to a free name based on the new title and
// the stored paths of the item and of all its revisions follow. The paths are
// saved first, with a record of the move that lets the next run finish a move
// a stopped run left (TDWDocDirRename), so the store and the disk agree
// whenever the program stops.
class TDWDocDirRenameHandler
{
public:
    // Renames the folder of the revision's item when its name is no longer
    // based on the revision's title. Callable from any thread; renames run one
    // at a time. Failures are logged, and leave the folder and the stored paths
    // as they were: the folder moves to a name nothing else holds, and only
    // once the new paths are saved.
    static void considerDocDirRenameForDocRevId(const TDWEngineContext &engine, const TDWManagedObjectID &docRevId);
    // The same rename planned in `moc` (the revision's own), for the caller to
    // save with its own changes and then carry out; nullopt when none is due
    // or it cannot be planned (logged). Other renames wait until it is
    // carried out or dropped.
    static std::optional<TDWDocDirRename> planForDocRev(const TDWEngineContext &engine, TDWManagedObjectContext &moc, const TDWDocRev::Ptr &rev);
    // Finishes the renames of the service's items that a stopped run
    // recorded and left unfinished; before anything reads or makes the
    // service's item folders.
    static void finishInterruptedRenames(const TDWEngineContext &engine, const QString &service, const TDWPersistentStorePtr &store);

    TDWDocDirRenameHandler() = delete;
};

#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QDateTime>

#include <functional>
#include <memory>

class TDWDoc;
class TDWDocRev;
class TDWServiceTable;

// The items below a container (a Drive folder, an album, a contact group) as
// they stood at a snapshot date, or now without one. Nothing on disk mirrors
// the tree: items are stored flat per account and the tree is in their dated
// parent links, so every level is one fetch of the children whose link to the
// container was valid at the date. Restore and export both walk it this way.
//
// Depth first, each container's children sorted by title case-insensitively.
// An item in several containers is visited once under each of them. A
// container that is its own ancestor (links the store should never hold, yet
// may) is not entered again: the containers on the current path are kept and
// a repeat among them is skipped with a log line, so the walk always ends.
// Runs on the caller's thread with the caller's context: a big tree is many
// fetches, so never on the main thread.
class TDWDocTreeWalk
{
public:
    // One item of the tree: its revision valid at the date and its depth (1
    // for the container's own children). A container is visited before its
    // children; false stops the walk (a cancel).
    using Visitor = std::function<bool(const std::shared_ptr<TDWDocRev> &revision, int depth)>;

    enum class Result { Finished, Stopped, Failed };

    // Failed when a fetch of children fails (logged, `error` set); Stopped
    // when the visitor said so.
    static Result walk(const TDWServiceTable &services, const std::shared_ptr<TDWDoc> &container, const QDateTime &snapshotDate,
                       TDWManagedObjectContext &moc, const Visitor &visit, TDWError *error);
};

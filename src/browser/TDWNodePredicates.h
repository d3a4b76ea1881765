#pragma once

#include "platform/predicate/TDWPredicate.h"
#include "platform/store/TDWManagedObjectID.h"

#include <QDateTime>

// The predicates over revisions that select a tree entry's items, for the
// current state (a null date) or as the backup stood at a snapshot date S. A
// revision or link is current when its latest or current flag is set; it
// belongs to S when firstSeenDate <= S and obsoletedDate is nil or later.
// Objects are named by their identifiers, so a predicate can travel between
// threads and contexts.
namespace TDWNodePredicates {

// P and the validity of the shown state.
TDWPredicate currentListPredicateFor(const TDWPredicate &predicate, const QDateTime &snapshotDate);
// P and "deleted in the shown state": the latest revision of a deleted item;
// at S, a revision that ended at or before S with no revision of its item
// begun between its end and S. A bare key inside the SUBQUERY names the
// outer revision.
TDWPredicate deletedPredicateFor(const TDWPredicate &predicate, const QDateTime &snapshotDate);
// A tree makes one of the next two a label or folder: each is parsed once and
// given its folder (and date) by substitution, a copy of the parsed tree.
// Messages with a valid link to the mail folder.
TDWPredicate childOfMailFolderPredicate(const TDWManagedObjectID &mailFolder, const QDateTime &snapshotDate);
// Messages with no valid link to a valid mail folder (the "Unlabeled" mail).
TDWPredicate unlabeledMailPredicate(const QDateTime &snapshotDate);
// Items with a valid link to the parent item (a folder, group, album or tag).
TDWPredicate currentChildOfParentPredicate(const TDWManagedObjectID &parentDoc, const QDateTime &snapshotDate);
// The children of an item row of the list: its account's items of its service
// with a valid link to it.
TDWPredicate childrenOfDocPredicate(const TDWManagedObjectID &parentDoc, const QString &service, const QString &accountUsername,
                                    const QDateTime &snapshotDate);

// A snapshot date as a predicate argument.
QVariant dateArgument(const QDateTime &date);
QVariant objectArgument(const TDWManagedObjectID &id);
// Parses a format of this program's own; a fault there is a programming error.
TDWPredicate predicate(const QString &format, const QVariantList &arguments = {});

} // namespace TDWNodePredicates

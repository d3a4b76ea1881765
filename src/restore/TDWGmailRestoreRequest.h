#pragma once

#include "platform/predicate/TDWPredicate.h"
#include "platform/store/TDWManagedObjectID.h"
#include "platform/store/TDWPersistentStore.h"

#include <QDateTime>
#include <QList>
#include <QString>

class TDWTreeNode;

// What the user asked to put back into a mail account: messages picked in
// the list (their revisions), or what a mail entry of the source tree lists
// (a label, All Mail) as a predicate over one store, read when the restore
// runs; both at the snapshot browsed.
struct TDWGmailRestoreRequest
{
    QList<TDWManagedObjectID> docRevIds;
    // With a store: the revisions it matches, after docRevIds.
    TDWPredicate predicate;
    TDWPersistentStorePtr store;
    QDateTime snapshotDate; // invalid: now
    QString sourceUsername; // the account browsed
    QString accountName;    // the account the messages go to

    // What the mail entry of the source tree lists for the account browsed.
    static TDWGmailRestoreRequest forEntry(const TDWTreeNode &entry, const QString &sourceUsername, const QDateTime &snapshotDate,
                                           const QString &accountName);
};

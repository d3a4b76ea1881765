/*
 * Builds a restore request from an entry of the source tree, narrowing the entry's predicate to
 * the messages of one account.
 */
#include "restore/TDWGmailRestoreRequest.h"

#include "browser/TDWTreeNode.h"

TDWGmailRestoreRequest TDWGmailRestoreRequest::forEntry(const TDWTreeNode &entry, const QString &sourceUsername, const QDateTime &snapshotDate,
                                                        const QString &accountName)
{
    // docRevIds stays empty: every message comes from the predicate, matched over the entry's
    // store when the restore runs.
    TDWGmailRestoreRequest request;
    // This account's messages only, as the mailbox restore of an entry takes them.
    request.predicate =
        TDWPredicate::andPredicate({entry.predicate, TDWPredicate::parse(QStringLiteral("doc.accountUsername = %@"), {sourceUsername})});
    request.store = entry.store;
    request.snapshotDate = snapshotDate;
    request.sourceUsername = sourceUsername;
    request.accountName = accountName;
    return request;
}

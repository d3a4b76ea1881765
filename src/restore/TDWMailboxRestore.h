#pragma once

#include "browser/TDWTreeNode.h"
#include "platform/foundation/TDWError.h"
#include "restore/TDWMailboxFormat.h"

#include <QDateTime>
#include <QString>

#include <memory>

class TDWEngineContext;
class TDWRecoveryUserOperation;

// A mail entry of the source tree (Inbox, a label, All Mail, deleted
// messages) restored as one mailbox (a mailbox folder, a Maildir or an mbox
// file) holding every message the entry lists at the date shown. The mailbox
// is made at once beside the
// destination and takes its path only once every message is in; the messages
// are looked up by the request itself on the restore queue.
class TDWMailboxRestore
{
public:
    // The request restoring `entry` of the account into `destination` (a
    // ".mbox" path for a mailbox folder). With `replace`, whatever is at
    // `destination` is replaced only when the restore succeeds; without it,
    // `destination` must be free or an empty folder or file reserved for it
    // (removed again should the restore fail).
    // Null, with `error` set ("Unable to create mailbox at %@"), when the
    // mailbox folder could not be made; nothing is then queued or left.
    static std::shared_ptr<TDWRecoveryUserOperation> request(const TDWEngineContext &engine, const TDWTreeNode &entry, const QString &accountUsername,
                                                             const QDateTime &snapshotDate, const QString &destination, bool replace, TDWError *error,
                                                             TDWMailboxFormat format = TDWMailboxFormat::MailboxFolder);
};

#pragma once

#include "platform/predicate/TDWPredicate.h"
#include "restore/TDWRestoreQueueOperation.h"

#include <QDateTime>

// The mail of the account as it stood at the date, as mailbox folders: one
// for the messages without a label ("Unlabeled", when that was backed up)
// and one per backed-up label, each holding the backed-up message files
// numbered from 1 without gaps. A label's "/" becomes a space ("Work/Projects"
// is "Work Projects.mbox"), and names are unique case aside. A mailbox that
// cannot be made or read fails the export: no mail is dropped silently.
class TDWMailRestoreQueueOperation : public TDWRestoreQueueOperation
{
    Q_OBJECT

public:
    using TDWRestoreQueueOperation::TDWRestoreQueueOperation;

    // Lays out one mailbox folder at `mailboxPath` with the messages the
    // predicate selects; false, logged, when a folder cannot be made or the
    // messages cannot be read.
    bool addMailbox(const QString &mailboxPath, const TDWPredicate &messagePredicate, QList<TDWQueuedFileCopyRestore> &results);

protected:
    void main() override;

private:
    // The value of a backup setting at the snapshot date, or `current` without one.
    bool settingAtDate(const QString &settingName, bool current) const;
};

#pragma once

#include "platform/predicate/TDWPredicate.h"
#include "restore/TDWRestoreQueueOperation.h"

#include <QDateTime>

// The mail of the account as it stood at the date, as mailboxes: one for the
// messages without a label ("Unlabeled", when that was backed up) and one per
// backed-up label. As mailbox folders (the default) each holds the backed-up
// message files numbered from 1 without gaps; as mbox each is a file of that
// name. A label's "/" becomes a space ("Work/Projects" is "Work
// Projects.mbox"), and names are unique case aside. As Maildir the top level
// is the root of Maildir++ folders (".Work.Projects", ".Unlabeled"), INBOX
// being the root itself. A mailbox that cannot be made or read fails the
// export: no mail is dropped silently.
class TDWMailRestoreQueueOperation : public TDWRestoreQueueOperation
{
    Q_OBJECT

public:
    using TDWRestoreQueueOperation::TDWRestoreQueueOperation;

    // Lays out one mailbox at `mailboxPath` with the messages the predicate
    // selects (a Maildir or an mbox is written whole here; a mailbox folder's
    // copies are added to `results`); false, logged, when the mailbox cannot
    // be made or written or the messages cannot be read.
    bool addMailbox(const QString &mailboxPath, const TDWPredicate &messagePredicate, QList<TDWQueuedFileCopyRestore> &results);

protected:
    void main() override;

private:
    // Where the mailbox of a label ("Work/Projects", "/" between levels) goes, its name unique.
    QString mailboxPath(const QString &label, QSet<QString> &usedNames) const;
    // The value of a backup setting at the snapshot date, or `current` without one.
    bool settingAtDate(const QString &settingName, bool current) const;
};

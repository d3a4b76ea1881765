#pragma once

#include "browser/TDWTreeNode.h"

#include <QDateTime>
#include <QMimeData>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class TDWRecoveryUserOperation;

// What a mail entry dragged out of the source tree carries: its title as
// text, and as a list of file URLs one ".mbox" folder, restored when the drop
// target first asks for it. The folder's name is reserved in the staging
// folder at that moment ("Inbox.mbox", then "Inbox-1.mbox"), so every drag
// gets a folder of its own. The entry, account and date are the ones the drag
// started with, whatever is selected by then.
class TDWMailboxDragData : public QMimeData
{
    Q_OBJECT

public:
    using Enqueue = std::function<void(const std::shared_ptr<TDWRecoveryUserOperation> &request)>;

    TDWMailboxDragData(TDWTreeNode::Ptr entry, const QString &accountUsername, const QDateTime &snapshotDate, const QString &stagingFolder,
                       Enqueue enqueue);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;
    // The mailbox folder once restored; empty before, or when it failed.
    const QString &restoredPath() const { return m_restoredPath; }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    // Restores the mailbox once and waits for it; whether it succeeded.
    bool restoreOnce() const;

    const TDWTreeNode::Ptr m_entry;
    const QString m_username;
    const QDateTime m_snapshotDate;
    const QString m_stagingFolder;
    const Enqueue m_enqueue;
    mutable bool m_tried = false;
    mutable QString m_restoredPath;
};

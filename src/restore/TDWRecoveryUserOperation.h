#pragma once

#include "platform/foundation/TDWOperation.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWQueuedRecovery.h"
#include "restore/TDWRestoreTarget.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TDWEngineContext;
class TDWOperationQueue;
class TDWRecoveryProgress;
class TDWRecoveryRelay;

// One restore request: copies the backed-up revisions the user picked into a
// destination, as files and folders or as mailbox folders. Runs on the
// application's restore queue; on a serial queue of its own it plans the
// items (TDWRecoverySchedulingOperation) and then runs their steps one after
// another, or a few at a time into a staging folder (a mailbox folder's
// while the rest is planned). Its progress is what the status window shows.
//
// `dest`: with several top-level items (or in mailbox mode, the root mailbox
// folder) the folder that receives them; with one, the path that item takes.
// `snapshotDate`: the backup whose folder trees a folder item brings with it
// (invalid: the current state).
class TDWRecoveryUserOperation : public TDWOperation
{
    Q_OBJECT

public:
    // On the main thread: the progress lives there. The store is read only
    // by the planning, on the request's own queue.
    TDWRecoveryUserOperation(const TDWEngineContext &engine, QList<TDWQueuedRecovery> queuedRecoveries, const QString &dest, bool multipleTopLevel,
                             const QString &title, bool asMailbox, const QString &rootUUID, const QDateTime &snapshotDate = {});
    ~TDWRecoveryUserOperation() override;

    // Builds the request's records on its own queue, before the planning, so
    // that a large selection (a mailbox of All Mail) is never fetched on the
    // main thread; they come after any given to the constructor. A source
    // that fails fails the request. Set before the request is queued.
    using RecordsSource = std::function<std::optional<QList<TDWQueuedRecovery>>(TDWError *error)>;
    void setRecordsSource(RecordsSource source) { m_recordsSource = std::move(source); }
    // `dest` is `replacing`'s staged path: the restored item takes the
    // target's place only once every step succeeded. Set before queueing.
    void setReplacing(const TDWRestoreTarget &replacing);
    // `dest` lies in `stagingFolder`, which the caller places once the
    // request has succeeded (TDWStagedRestore). Set before queueing.
    void setStagingFolder(const QString &stagingFolder) { m_stagingFolder = stagingFolder; }
    // In mailbox mode, the layout `dest` takes (a Maildir is a folder, an
    // mbox a file there). Set before queueing.
    void setMailboxFormat(TDWMailboxFormat format) { m_mailboxFormat = format; }
    TDWMailboxFormat mailboxFormat() const { return m_mailboxFormat; }

    // Stops the request: the planning stops at its next item and no step not
    // yet begun runs. Safe from any thread.
    void cancel() override;
    bool mustNotBlockMainThread() const override { return true; }

    bool asMailbox() const { return m_asMailbox; }
    bool multipleTopLevel() const { return m_multipleTopLevel; }
    const QString &title() const { return m_title; }
    const QString &dest() const { return m_dest; }
    const std::shared_ptr<TDWRecoveryProgress> &progress() const;

protected:
    void main() override;

private:
    void runSteps();
    // Makes the staged result durable; false, the request failed, when it cannot be.
    bool syncStaged();
    // Whether every step ran and none failed.
    bool succeeded() const;

    const TDWEngineContext &m_engine;
    QList<TDWQueuedRecovery> m_queuedRecoveries;
    RecordsSource m_recordsSource;
    TDWRestoreTarget m_replacing;
    // In a staging folder the steps run a few at a time, their files without
    // a sync of their own, and the folder is made durable once at the end.
    QString m_stagingFolder;
    TDWMailboxFormat m_mailboxFormat = TDWMailboxFormat::MailboxFolder;
    const QString m_dest;
    const bool m_multipleTopLevel;
    const QString m_title;
    const bool m_asMailbox;
    const QString m_rootUUID;
    const QDateTime m_snapshotDate;
    std::unique_ptr<TDWOperationQueue> m_opQueue;
    std::shared_ptr<TDWRecoveryRelay> m_relay;
};

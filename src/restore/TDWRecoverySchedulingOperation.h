#pragma once

#include "platform/foundation/TDWOperation.h"
#include "platform/foundation/TDWSafeFile.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWQueuedRecovery.h"
#include "restore/TDWRecoveryOperation.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRestoreSources.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TDWDoc;
class TDWDocRev;
class TDWEngineContext;
class TDWMailboxWriteOperation;
class TDWManagedObject;
class TDWManagedObjectContext;
class TDWRecoveryRelay;
class TDWRestoreFolders;

// Plans one restore request on its serial queue: walks the items once,
// decides where each goes and under which name, makes folders, and then
// queues the steps: one per file or mailbox, or in a staging folder one per
// sixteen files (TDWRecoveryOperation::forFiles). A folder (in plain mode) brings the
// tree below it as it stood at the request's snapshot date, found through the
// parent links here, off the main thread (a tree that cannot be read fails
// the request). The counts of the plan reach the progress once it is
// complete, so that a plan with no step at all is reported as finished at
// once. Its steps are queued after the plan, except in a staged mailbox
// folder, where each batch of messages is queued as soon as it is planned,
// and the copies go on while the rest is planned; the progress is then told
// first how many steps there are at most, so the bar counts from the start.
class TDWRecoverySchedulingOperation : public TDWOperation
{
    Q_OBJECT

public:
    // `dest`: the destination as the request resolved it (see
    // TDWRecoveryUserOperation); `rootUUID`: the root mailbox's in mailbox
    // mode; `snapshotDate`: the date whose folder trees are restored (invalid:
    // as they are now).
    TDWRecoverySchedulingOperation(const TDWEngineContext &engine, std::shared_ptr<TDWRecoveryRelay> relay, QList<TDWQueuedRecovery> queuedRecoveries,
                                   const QString &dest, bool multipleTopLevel, bool asMailbox, const QString &rootUUID, const QDateTime &snapshotDate);

    // In mailbox mode, Maildir or mbox: the destination is that mailbox,
    // written by one step, and a label among the items becomes a Maildir++
    // folder of it (mbox, a single file, has none). Set before queueing.
    void setMailboxFormat(TDWMailboxFormat format) { m_format = format; }
    // The destination lies in a staging folder made durable whole before it
    // is placed: its files need no sync of their own. Set before queueing.
    void setStaged(bool staged) { m_staged = staged; }

    const TDWRecoveryProgress::Plan &plan() const { return m_plan; }
    // Relative path of each mailbox folder made by the request -> its UUID.
    const QHash<QString, QString> &mailboxUUIDs() const { return m_mailboxUUIDs; }

protected:
    void main() override;

private:
    struct Item;
    struct Placement;
    // Loads the revisions of `recoveries` and their documents with a query
    // for each kind rather than one for each row; what it answers keeps them
    // loaded. Nothing when the store cannot be read: each item then loads its own.
    QList<std::shared_ptr<TDWManagedObject>> preload(const QList<TDWQueuedRecovery> &recoveries, TDWManagedObjectContext &moc);
    // Plans one item of the request, and the tree below a folder.
    void schedule(const TDWQueuedRecovery &recovery, TDWManagedObjectContext &moc);
    // Plans one revision where `placement` puts it; the components of its
    // target below the root; none when it has no backed-up revision.
    std::optional<QStringList> scheduleRevision(std::shared_ptr<TDWDocRev> revision, const Placement &placement, TDWManagedObjectContext &moc);
    void scheduleContents(const std::shared_ptr<TDWDoc> &folder, const QStringList &folderTarget, TDWManagedObjectContext &moc);
    // The item's name, made unique in its folder within the request.
    QString uniqueName(const QStringList &folder, const QString &name, const QString &extension);
    // Each returns the item's target components below the root.
    QStringList scheduleFile(const Item &item);
    QStringList scheduleMailbox(const Item &item);
    QStringList scheduleMessage(const Item &item);
    bool writesMailboxes() const { return m_asMailbox && m_format != TDWMailboxFormat::MailboxFolder; }
    // Whether each batch's steps are queued before the next batch is planned.
    bool queuesStepsEarly() const;
    // Queues the steps planned and not yet queued; false once the request is stopped.
    bool queueSteps();
    // Plans the copy of `item` to `target`, in a step with the files planned before it (see flushFiles).
    void addFile(const Item &item, const QStringList &target);
    // Makes a step of the files planned and not yet in one.
    void flushFiles();
    TDWSafeFile::Target fileTarget() const { return m_staged ? TDWSafeFile::Target::Staged : TDWSafeFile::Target::CreateOnly; }
    // The step writing the mailbox at `target` below the root, made on first use.
    TDWMailboxWriteOperation &mailboxWriter(const QStringList &target);

    const TDWEngineContext &m_engine;
    const std::shared_ptr<TDWRecoveryRelay> m_relay;
    const QList<TDWQueuedRecovery> m_queuedRecoveries;
    const bool m_multipleTopLevel;
    const bool m_asMailbox;
    QString m_root;              // the folder every target lies in
    std::shared_ptr<TDWRestoreFolders> m_folders; // made below m_root, by the plan and its steps
    TDWRestoreSources m_sources; // the backed-up files read, checked by the plan
    QStringList m_rootComponents; // the destination below m_root (its own name, for a single item)
    QString m_rootUUID;
    const QDateTime m_snapshotDate;
    QHash<QString, QString> m_mailboxUUIDs;
    TDWMailboxFormat m_format = TDWMailboxFormat::MailboxFolder;
    bool m_staged = false;
    QHash<QString, std::shared_ptr<TDWMailboxWriteOperation>> m_mailboxWriters; // by target

    // Working values of the run.
    QHash<QString, QSet<QString>> m_usedNames; // lower-cased folder -> its lower-cased names
    TDWRecoveryProgress::Plan m_plan;
    qint64 m_messageNumber = 1;
    QList<std::shared_ptr<TDWOperation>> m_steps;  // planned, not yet queued
    QList<TDWRecoveryOperation::FileCopy> m_files; // planned, not yet in a step
    qint64 m_numReports = 0;                       // of the files and mailbox folders planned
};

#pragma once

#include "platform/foundation/TDWAsyncOperation.h"
#include "platform/foundation/TDWError.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWQueuedRecovery.h"
#include "restore/TDWRestoreTarget.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

class TDWEngineContext;
class TDWRecoveryUserOperation;

// One restore the browser starts: the request runs into a staging folder
// next to the path the user chose (TDWRestoreTarget), and once it has
// finished everything the result takes that path. The target's disk work
// (preparing it, placing the result or discarding it, with their syncs) runs
// on the worker pool, never on the main thread. Lives on the main thread
// until the restore has ended, then deletes itself.
class TDWStagedRestore : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QList<TDWQueuedRecovery> records;
        QString path;
        TDWRestoreTarget::Kind kind = TDWRestoreTarget::Kind::File;
        bool multipleTopLevel = false;
        QString title;
        bool asMailbox = false;
        TDWMailboxFormat mailboxFormat = TDWMailboxFormat::MailboxFolder;
        QString mailboxUUID;
        QDateTime snapshotDate;
        // The path is a name `TDWFileUtils::createEntryWithExtensionIn` reserved for this restore.
        bool placeholder = false;
    };
    using Enqueue = std::function<void(const std::shared_ptr<TDWRecoveryUserOperation> &)>;

    // Prepares the target and then hands the request to `enqueue` (the
    // application's restore queue), from the main thread's event loop. A path
    // refused or that cannot be prepared ends the restore with that error,
    // its request never queued. On the main thread.
    static TDWStagedRestore *start(const TDWEngineContext &engine, const Request &request, const Enqueue &enqueue);

    // The request, from the moment it was handed to `enqueue`: null before,
    // and for good when the target could not be prepared.
    const std::shared_ptr<TDWRecoveryUserOperation> &operation() const { return m_operation; }

    // Restores started and not yet ended; on the main thread.
    static int underWay();
    // Returns once no restore is under way; the event loop runs meanwhile.
    // For quitting: a result is placed after its request has left the queue.
    static void waitUntilNoneUnderWay();

signals:
    // The restore has ended; `placed` when its result took the path. Before
    // that the request has finished, or was never queued (operation() null).
    void ended(bool placed, const TDWError &error);

private:
    using DiskWork = TDWAsyncOperation<bool>;

    TDWStagedRestore(const TDWEngineContext &engine, const Request &request, const Enqueue &enqueue);
    // Runs `work` on the target on the worker pool, then `done` here.
    void onWorker(std::function<bool(TDWRestoreTarget &, TDWError *)> work, std::function<void(bool ok, const TDWError &error)> done);
    void prepared(bool ok, const TDWError &error);
    void settle();
    void end(bool placed, const TDWError &error);

    const TDWEngineContext &m_engine;
    const Request m_request;
    const Enqueue m_enqueue;
    // Used by one thread at a time: the worker while a step of disk work
    // runs, this object between the steps.
    const std::shared_ptr<TDWRestoreTarget> m_target = std::make_shared<TDWRestoreTarget>();
    std::shared_ptr<DiskWork> m_diskWork;
    std::shared_ptr<TDWRecoveryUserOperation> m_operation;
    bool m_settled = false;
};

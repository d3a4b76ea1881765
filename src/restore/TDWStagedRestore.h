#pragma once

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
// finished everything the result takes that path. Lives on the main thread
// until the request has ended, then deletes itself.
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

    // Prepares the target and hands the request to `enqueue` (the
    // application's restore queue). Null with `error` set when the path is
    // refused or cannot be prepared.
    static TDWStagedRestore *start(const TDWEngineContext &engine, const Request &request, const Enqueue &enqueue, TDWError *error);

    const std::shared_ptr<TDWRecoveryUserOperation> &operation() const { return m_operation; }

signals:
    // The request has ended; `placed` when its result took the path.
    void ended(bool placed, const TDWError &error);

private:
    TDWStagedRestore() = default;
    void settle();

    TDWRestoreTarget m_target;
    std::shared_ptr<TDWRecoveryUserOperation> m_operation;
    bool m_settled = false;
};

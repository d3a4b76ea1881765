#pragma once

#include "platform/foundation/TDWClassRegistry.h"
#include "platform/foundation/TDWOperation.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWQueuedFileCopyRestore.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class TDWEngineContext;

// An export builder: lays out one service's part of a whole-account export
// under `topLevelDirPath` as the backup stood at the snapshot date (invalid:
// now), making the folders at once, and answers the files still to copy.
// The service table names each service's builder ("restoreQueueOperationClass");
// the export window makes them through TDWRestoreQueueOperationClasses.
//
// The export is laid out in its staging folder, made durable whole before it
// is placed (TDWAccountExport): a builder may write its files as
// TDWSafeFile's Target::Staged.
//
// A builder shows nothing: a failure or a cancel logs one line and leaves
// results() empty, which the window turns into its failure message. Folders
// made before a failure stay.
class TDWRestoreQueueOperation : public TDWOperation
{
    Q_OBJECT

public:
    TDWRestoreQueueOperation(TDWEngineContext &engine, const QString &accountUsername, const QString &service, const QString &topLevelDirPath,
                             const QDateTime &snapshotDate);

    // The copies, once the builder has succeeded; none after a failure or a cancel.
    const std::optional<QList<TDWQueuedFileCopyRestore>> &results() const { return m_results; }

    const QString &accountUsername() const { return m_accountUsername; }
    const QString &service() const { return m_service; }
    const QString &topLevelDirPath() const { return m_topLevelDirPath; }
    const QDateTime &snapshotDate() const { return m_snapshotDate; }

    bool mustNotBlockMainThread() const override { return true; }

    // How a builder of mail lays out its mailboxes; the others ignore it. Set before queueing.
    void setMailboxFormat(TDWMailboxFormat format) { m_mailboxFormat = format; }
    TDWMailboxFormat mailboxFormat() const { return m_mailboxFormat; }

protected:
    void setResults(QList<TDWQueuedFileCopyRestore> results) { m_results = std::move(results); }
    TDWEngineContext &engine() const { return m_engine; }

private:
    TDWEngineContext &m_engine;
    const QString m_accountUsername;
    const QString m_service;
    const QString m_topLevelDirPath;
    const QDateTime m_snapshotDate;
    TDWMailboxFormat m_mailboxFormat = TDWMailboxFormat::MailboxFolder;
    std::optional<QList<TDWQueuedFileCopyRestore>> m_results;
};

// The export builders by the names the service table gives them.
using TDWRestoreQueueOperationClasses =
    TDWClassRegistry<TDWRestoreQueueOperation, TDWEngineContext &, const QString &, const QString &, const QString &, const QDateTime &>;

#pragma once

#include "platform/foundation/TDWError.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWRestoreTarget.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TDWEngineContext;
class TDWOperationQueue;

// One whole-account export, without a window: the builder of each chosen
// service (the class the service table names for it) lays out its part in
// the destination folder, four at a time, and then every listed file is
// copied through the safe writer (create-only, the usual mode, so a locked
// backup file arrives writable). With one service its part fills the
// destination; with several each has a subfolder named by its label.
//
// The export is laid out in a staging folder beside the destination
// (TDWRestoreTarget) and takes the destination's name only once every file
// is copied: a failed, cancelled or killed export leaves no part of itself
// under that name, and the next start removes what a kill left beside it.
//
// Runs on the calling thread, never the main one; cancel() may come from any
// thread.
class TDWAccountExport
{
public:
    enum class Result { Succeeded, Failed, Cancelled };

    // `destination`: a free path, or an empty folder the export replaces.
    TDWAccountExport(TDWEngineContext &engine, const QString &accountUsername, const QDateTime &snapshotDate, const QString &destination,
                     const QStringList &serviceIds);
    ~TDWAccountExport();

    // Makes the staging folder beside the destination, for a caller that
    // tells the user at once when it cannot be made; run() makes it otherwise.
    bool prepare(TDWError *error);
    // How the mail's mailboxes are laid out (mailbox folders unless set); before run().
    void setMailboxFormat(TDWMailboxFormat format) { m_mailboxFormat = format; }
    // `progress` hears the fraction of the files copied, from 0, on this thread.
    Result run(const std::function<void(double)> &progress = {});
    void cancel();

private:
    bool isCancelled() const { return m_cancelled.load(); }
    Result build(const std::function<void(double)> &progress);

    TDWEngineContext &m_engine;
    const QString m_accountUsername;
    const QDateTime m_snapshotDate;
    const QString m_destination;
    const QStringList m_serviceIds;
    TDWRestoreTarget m_target;
    TDWMailboxFormat m_mailboxFormat = TDWMailboxFormat::MailboxFolder;
    std::atomic<bool> m_cancelled = false;
    std::mutex m_queueMutex;
    std::unique_ptr<TDWOperationQueue> m_queue;
};

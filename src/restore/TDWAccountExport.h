#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TDWOperationQueue;

// One whole-account export, without a window: the builder of each chosen
// service (the class the service table names for it) lays out its part in
// the destination folder, four at a time, and then every listed file is
// copied through the safe writer (create-only, the usual mode, so a locked
// backup file arrives writable). With one service its part fills the
// destination; with several each has a subfolder named by its label.
//
// Runs on the calling thread, never the main one; cancel() may come from any
// thread. A cancelled export removes the destination folder, which run()'s
// caller made for it; a failed one keeps what was copied so far.
class TDWAccountExport
{
public:
    enum class Result { Succeeded, Failed, Cancelled };

    // `destination`: an existing, empty folder.
    TDWAccountExport(const QString &accountUsername, const QDateTime &snapshotDate, const QString &destination, const QStringList &serviceIds);
    ~TDWAccountExport();

    // `progress` hears the fraction of the files copied, from 0, on this thread.
    Result run(const std::function<void(double)> &progress = {});
    void cancel();

private:
    bool isCancelled() const { return m_cancelled.load(); }
    Result cancelled();

    const QString m_accountUsername;
    const QDateTime m_snapshotDate;
    const QString m_destination;
    const QStringList m_serviceIds;
    std::atomic<bool> m_cancelled = false;
    std::mutex m_queueMutex;
    std::unique_ptr<TDWOperationQueue> m_queue;
};

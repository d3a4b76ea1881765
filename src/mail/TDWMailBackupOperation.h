#pragma once

#include "agent/TDWBackupEnabledWatch.h"
#include "platform/foundation/TDWOperation.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/store/TDWManagedObjectID.h"
#include "platform/store/TDWPersistentStore.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class TDWActivityMonitor;
class TDWEngineContext;
class TDWDownloadCountChanges;
class TDWMultiMessageExportOperation;

// The Gmail backup of one account in one backup run, made by name
// ("TDWMailBackupOperation", the mail service's backup class) from the
// engine context (which outlives it), the user name and the service id. In main(), on the backup run's thread: checks that
// the account still backs up mail, marks missing message files, runs the mail
// list retrieval, downloads one batch of the messages still missing (at most
// the throttle level's "messagesperiteration"; -1 for all), then re-applies
// the exclusion rules and recounts the downloads, which also happens after a
// cancellation or an exception. The list retrieval and the download run one
// after the other on the operation's own queue, which cancel() cancels too.
// Without a limit the download starts with the listing's first stored batch
// that has messages to download instead, on a queue of its own, and takes each
// batch as it is stored; once the listing is done it takes whatever else is
// still missing (one that never started then runs on the operation's thread).
//
// The account's mail setting records whether the last pass downloaded
// everything it queued (allQueuedExportsBackedUpLast): false while a pass
// runs and after one whose download did not succeed completely.
class TDWMailBackupOperation : public TDWOperation
{
    Q_OBJECT

public:
    TDWMailBackupOperation(TDWEngineContext &engine, const QString &username, const QString &service);
    ~TDWMailBackupOperation() override;

    const QString &username() const { return m_username; }
    const QString &service() const { return m_service; }

    void cancel() override;

protected:
    void main() override;

private:
    void backUp();
    void closingSteps();
    // Counters that were right at the start, moved by what the run changed
    // (or left as they are); false when that cannot be told and they need a recount.
    bool movedCounts(const TDWDownloadCountChanges &changes);
    // The download that runs while the listing stores its batches, queued at
    // the first batch with messages to download; null when the throttle level
    // limits a pass (the newest messages go first then).
    std::shared_ptr<TDWMultiMessageExportOperation> startDownloadDuringListing();
    // Adds `download` to its queue, once, unless the backup was cancelled.
    void queueDownload(const std::shared_ptr<TDWMultiMessageExportOperation> &download);
    void list(const std::shared_ptr<TDWMultiMessageExportOperation> &download);
    void doExports(const std::shared_ptr<TDWMultiMessageExportOperation> &download);
    // The items at those sequence numbers go to `download` once the check for
    // missing files has ended (the download reads what needs downloading among
    // them when it nears them); once handed over, the range joins m_queuedSequences.
    void addStoredBatch(const std::shared_ptr<TDWMultiMessageExportOperation> &download, qint64 first, qint64 last);
    // How many revisions among the items at those sequence numbers wait for a download; null on failure.
    std::optional<qint64> numNeedingRetrieval(qint64 first, qint64 last) const;
    // Waits until the check for missing files has ended: what it marks missing
    // is downloaded again, so nothing is taken for download before.
    void waitForCheck();
    // Lets `download` end once its messages are done, and waits for it; one
    // never queued runs on this thread.
    void endDownload(const std::shared_ptr<TDWMultiMessageExportOperation> &download);
    // Runs `operation` on the private queue, on this thread, unless the backup was cancelled; returns once it has finished.
    void runOnQueue(const std::shared_ptr<TDWOperation> &operation);
    bool setAllQueuedExportsBackedUpLast(bool backedUp);

    TDWEngineContext &m_engine;
    const QString m_username;
    const QString m_service;
    TDWActivityMonitor *m_monitor = nullptr; // the context's, taken when main() starts
    TDWPersistentStorePtr m_accountServiceStore;
    // Whether the download counters were up to date when the run began, and
    // whether the run wrote what they count since: they are counted again only then.
    bool m_countsUpToDateAtStart = false;
    std::unique_ptr<TDWDownloadCountChanges> m_countChanges;
    // The sequence numbers whose items the download took from the listing,
    // as merged ranges (first, last), left out of the query once the listing
    // is done: that query then holds only what the batches did not queue,
    // not the whole mailbox. Written by the listing, read after it finished.
    QList<std::pair<qint64, qint64>> m_queuedSequences;
    // Stored batches not queued yet because the check had not ended, as merged
    // ranges; written by the listing only.
    QList<std::pair<qint64, qint64>> m_sequencesAwaitingCheck;
    TDWOperationQueue m_queue;
    TDWOperationQueue m_downloadQueue;
    // The check for missing files, beside the listing.
    TDWOperationQueue m_checkQueue;
    // Orders the download's addition to its queue against cancel().
    std::mutex m_queueMutex;
    // Whether the download was added to its queue (or is run by endDownload());
    // written under m_queueMutex, by the listing and then at the download's end.
    bool m_downloadQueued = false;
    // Last, so it is gone before anything its cancel() reaches.
    const std::unique_ptr<TDWBackupEnabledWatch> m_enabledWatch;
};

#pragma once

#include "mail/TDWAllMailSyncContext.h"
#include "mail/TDWMessageRevisions.h"
#include "platform/foundation/TDWFetchAhead.h"
#include "platform/foundation/TDWOperation.h"
#include "platform/foundation/TDWStallWatch.h"
#include "platform/imap/TDWImapFolderInfo.h"
#include "platform/imap/TDWImapIndexSet.h"
#include "platform/imap/TDWImapMessage.h"
#include "platform/imap/TDWImapOperation.h"
#include "platform/store/TDWManagedObjectID.h"

#include <QList>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class TDWEngineContext;
class TDWAllMailKeptState;
class TDWImapSession;

// Mirrors one account's Gmail All Mail into its mail store in one backup run:
// walks the folder by sequence number in batches of 1000, fetching only the
// flags and Gmail ids while the stored items still match the batch and
// everything (headers too) from the first batch that does not, and from the
// batch that reaches the end unless it lists exactly the stored items; records
// items, revisions and label links per batch where they changed; then marks
// deleted what the full part of the pass did not see again (all past the last
// message when no batch was fetched in full) and purges what expired.
//
// Where the server keeps modification sequences (CONDSTORE) and the last
// complete pass kept its state (TDWAllMailKeptState), a warm pass instead
// checks that the stored items are still the folder's first messages, asks
// only for the messages changed since the kept HIGHESTMODSEQ (none when it did
// not move) and fetches in full those past the stored ones. Anything else
// (no CONDSTORE, a new UIDVALIDITY, a HIGHESTMODSEQ gone back, a message gone,
// labels added or removed, a week since the last full comparison) makes a
// full pass. The state is kept only once the pass applied all it reaches.
//
// Its work blocks on IMAP requests, so it never runs on the main thread. A
// watchdog on the main thread cancels the operation when one IMAP
// request has waited 300 s for its answer; time between requests is not a stall.
// The next batches are fetched while the current one is stored: over a store
// that holds messages up to LightBatchesAhead light ones in flight, otherwise
// one at a time; batches stored in order. A light batch whose items only
// changed flags is saved on a stage of its own while the next is compared.
class TDWAllMailUpdateOperation : public TDWOperation
{
public:
    static constexpr qint64 BatchSize = 1000;
    // Failed fetches of one batch retried in a row before the run fails.
    static constexpr int MaxRetries = 4;
    // Light batches asked for ahead of the one being stored: the server
    // answers them one after the other on the connection without waiting for us.
    static constexpr qsizetype LightBatchesAhead = 4;

    // `engine` outlives the operation.
    TDWAllMailUpdateOperation(const TDWEngineContext &engine, const QString &accountUsername, const TDWManagedObjectID &backupIterationObjectID);
    ~TDWAllMailUpdateOperation() override;

    bool mustNotBlockMainThread() const override;
    void cancel() override;

    // True once the run ended well; read after the operation finished.
    bool success() const;
    // Called after each batch of the listing is stored, with the sequence
    // numbers it covered, one call at a time in the batches' order: on the
    // operation's thread, or for a batch whose items only changed flags on the
    // stage that saves them (set before main()).
    void setBatchStored(std::function<void(qint64 first, qint64 last)> batchStored) { m_batchStored = std::move(batchStored); }

    // The sequence numbers of the batch that starts at `first`: up to
    // BatchSize of them, never past the folder's message count (servers may
    // refuse numbers past it); empty when the folder has none from `first` on.
    static TDWImapIndexSet batchNumbers(qint64 first, qint64 messageCount);

protected:
    void main() override;

private:
    bool synchronise();
    bool prepare(QString *allMailFolderPath, TDWMessageRevisions::SyncType *type);
    enum class ChangesOnly { Done, FullPassNeeded, Failed };
    // The warm pass that asks only for what changed since `kept`.
    ChangesOnly syncChangesOnly(TDWImapSession &session, const QString &allMailFolderPath, const TDWImapFolderInfo &info,
                                const TDWAllMailKeptState &kept);
    // Logs a failed fetch of that pass: the full walk follows unless it ends the run.
    ChangesOnly fetchFailed(const TDWError &error);
    // The folder being listed.
    struct Listing
    {
        TDWImapSession &session;
        const QString &folderPath;
        qint64 messageCount;
    };
    // One batch asked for: its first sequence number and what is fetched;
    // `fullAtEnd` when it is fetched in full only because it reaches the end.
    struct Batch
    {
        qint64 first;
        TDWMessageRevisions::SyncType type;
        bool fullAtEnd = false;
    };

    // The walk in batches from the sequence number `from` on.
    bool syncBatches(TDWImapSession &session, const QString &allMailFolderPath, qint64 messageCount, TDWMessageRevisions::SyncType type,
                     qint64 from = 1);
    // The batch from `first` in a pass fetching `type`.
    static Batch batchAt(const Listing &listing, qint64 first, TDWMessageRevisions::SyncType type);
    // Drops the batches asked for ahead and asks for `batch` and those after it.
    void restartFetches(const Listing &listing, const Batch &batch);
    // Asks for the batches after the newest one asked for (or after `current`
    // when none is), up to the number kept ahead.
    void fillFetches(const Listing &listing, const Batch &current);
    std::shared_ptr<TDWImapOperation<QList<TDWImapMessage>>> fetchOperation(const Listing &listing, const Batch &batch);
    // Marks deleted what the pass did not list again (unless it listed
    // nothing at all, or it asked only for changes, having found every stored
    // item still there), then purges what expired.
    bool handleSuccess(bool changesOnly = false);
    // The label pass of a full or light batch, with the items its full pass saved when it saved a batch of new ones.
    bool syncLabels(const QList<TDWImapMessage> &messages, const TDWSavedMailBatch &saved);

    TDWAllMailSyncContext m_context;
    qint64 m_firstFullSequence = -1;
    qint64 m_messagesListed = 0;
    // Whether light batches are asked for ahead (the store holds messages).
    bool m_lightBatchesAhead = false;
    // Whether every link in the store was made by the label pass of a batch of
    // new items saved in this run: the store held none when the run began,
    // and no other label pass ran since (see syncFoldersForSavedBatch).
    bool m_onlyLinksOfSavedBatches = false;
    std::atomic<bool> m_success = false;
    std::shared_ptr<TDWStallWatch> m_watch;
    TDWFetchAhead<QList<TDWImapMessage>> m_nextBatch;
    std::deque<Batch> m_batchesAhead; // what m_nextBatch holds, in the same order
    std::function<void(qint64 first, qint64 last)> m_batchStored;
};

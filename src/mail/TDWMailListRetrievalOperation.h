#pragma once

#include "agent/TDWListRetrievalOperation.h"
#include "mail/TDWAllMailHeadStart.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/store/TDWPersistentStore.h"

#include <QByteArray>

#include <functional>

class TDWEngineContext;

// Brings one account's mail store up to date with the server in one backup
// run, before any message is downloaded: once per account it repairs message
// files that an old version left empty, then updates the folder and label
// list, synchronises All Mail (marking what vanished and purging what
// expired), records the run as the account's last mail list iteration and
// drops expired folders, label links and iterations. Each stage runs only
// when the one before succeeded and the operation is not cancelled. The
// activity monitor hears of the start and of the outcome (0 done,
// 1 cancelled, 2 failed).
//
// Runs synchronously on a worker thread (the mail backup's), running the
// folder list update and the All Mail update on a private queue, on that
// same thread.
class TDWMailListRetrievalOperation : public TDWListRetrievalOperation
{
public:
    // `engine` outlives the operation.
    TDWMailListRetrievalOperation(const TDWEngineContext &engine, const QString &accountUsername, const TDWManagedObjectID &backupIterationObjectID);
    ~TDWMailListRetrievalOperation() override;

    // Cancels the running stage first.
    void cancel() override;
    // Told after each batch of the All Mail listing is stored, with the
    // sequence numbers it covered, so that downloads need not wait for the
    // whole listing (before main()).
    void setBatchStored(std::function<void(qint64 first, qint64 last)> batchStored) { m_batchStored = std::move(batchStored); }

    // Whether a message file's first bytes show an empty or truncated
    // message: 10 bytes or fewer, or a byte-count line of 0. Bytes only: a
    // message's 8-bit content never makes it broken.
    static bool messageFileLooksEmpty(const QByteArray &firstBytes);

protected:
    void main() override;

private:
    bool fixNullMessageBug();
    bool updateFolderList();
    bool processAllMail();
    bool updateLastListIteration();
    bool deleteExpiredMailItemsAndFolders();
    // Runs the operation on the private queue, on this thread, unless the
    // listing was cancelled; answers its success.
    template <class Operation>
    bool runStage(const std::function<void(Operation &)> &setUp = {});

    const TDWEngineContext &m_engine;
    TDWOperationQueue m_opQueue;
    TDWPersistentStorePtr m_accountServiceStore;
    std::function<void(qint64 first, qint64 last)> m_batchStored;
    // All Mail's requests sent while the folder list is handled.
    TDWAllMailHeadStart m_allMailHeadStart;
};

#pragma once

#include "mail/TDWAllMailSyncContext.h"
#include "mail/TDWStoredMailBatch.h"
#include "platform/foundation/TDWAsyncOperation.h"

#include <map>
#include <memory>
#include <optional>

// The stored side of the light batches asked for ahead, read on the worker
// pool while the listing waits for the server or compares the batch before,
// so that comparing a batch does not wait for its store queries. A read
// started before the listing last wrote items or label links is made again:
// it may have missed what was written (a batch's links are read through the
// Gmail ids it shares with other batches' items).
//
// Used from the listing's thread only.
class TDWStoredMailBatchesAhead
{
public:
    explicit TDWStoredMailBatchesAhead(TDWAllMailSyncContext context);
    // Waits for the reads still under way: they use the store.
    ~TDWStoredMailBatchesAhead();
    TDWStoredMailBatchesAhead(const TDWStoredMailBatchesAhead &) = delete;
    TDWStoredMailBatchesAhead &operator=(const TDWStoredMailBatchesAhead &) = delete;

    // Starts reading the batch at `firstSequence` unless a read of it is under way.
    void start(qint64 firstSequence);
    // The batch at `firstSequence`, from the read started for it, or read now
    // when none was or it began before the last write. Null when the store
    // cannot be read (logged).
    std::optional<TDWStoredMailBatch> take(qint64 firstSequence);
    // The listing wrote items or label links.
    void written() { ++m_writes; }

private:
    using Read = TDWAsyncOperation<std::optional<TDWStoredMailBatch>>;
    struct Started
    {
        std::shared_ptr<Read> operation;
        std::shared_ptr<Read::Pending> pending;
        quint64 writesBefore;
    };

    TDWAllMailSyncContext m_context;
    std::map<qint64, Started> m_reads;
    quint64 m_writes = 0;
};

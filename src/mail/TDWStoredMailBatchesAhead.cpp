/*
 * Runs store reads of mail batches ahead on the worker pool, one per first sequence in m_reads,
 * and hands each result out once through take. Each read records the write counter when it starts;
 * take waits for it, drops it from the map, and reads again on this thread when the counter has
 * moved since then.
 */
#include "mail/TDWStoredMailBatchesAhead.h"

TDWStoredMailBatchesAhead::TDWStoredMailBatchesAhead(TDWAllMailSyncContext context)
    : m_context(std::move(context))
{
}

TDWStoredMailBatchesAhead::~TDWStoredMailBatchesAhead()
{
    for (const auto &[first, read] : m_reads)
        read.operation->wait(read.pending);
}

void TDWStoredMailBatchesAhead::start(qint64 firstSequence)
{
    if (m_reads.contains(firstSequence))
        return;
    auto operation = std::make_shared<Read>(
        nullptr,
        Read::onWorkerPool([context = m_context, firstSequence](const Read::Progress &, TDWError *) {
            return TDWStoredMailBatch::read(context, firstSequence);
        }),
        nullptr, TDWError());
    auto pending = operation->begin();
    m_reads.emplace(firstSequence, Started{std::move(operation), std::move(pending), m_writes});
}

std::optional<TDWStoredMailBatch> TDWStoredMailBatchesAhead::take(qint64 firstSequence)
{
    const auto found = m_reads.find(firstSequence);
    if (found == m_reads.end())
        return TDWStoredMailBatch::read(m_context, firstSequence);
    const Started read = found->second;
    m_reads.erase(found);
    std::optional<TDWStoredMailBatch> batch = read.operation->wait(read.pending);
    // The counter moved after this read began, so the batch is read again to see the later write.
    if (read.writesBefore != m_writes)
        return TDWStoredMailBatch::read(m_context, firstSequence);
    return batch;
}

/*
 * Runs one mailbox writer over the messages queued with addMessage(), reporting progress and the
 * outcome through the relay. main() returns without any report when cancelled, before or after
 * writing. Otherwise it logs and reports the first error, or reports the finished mailbox as a
 * successful folder.
 */
#include "restore/TDWMailboxWriteOperation.h"

#include "platform/foundation/TDWLog.h"
#include "restore/TDWMailboxWriter.h"
#include "restore/TDWRecoveryRelay.h"
#include "restore/TDWRestorePaths.h"

TDWMailboxWriteOperation::TDWMailboxWriteOperation(std::shared_ptr<TDWRecoveryRelay> relay, std::unique_ptr<TDWMailboxWriter> writer)
    : m_relay(std::move(relay))
    , m_writer(std::move(writer))
{
}

TDWMailboxWriteOperation::~TDWMailboxWriteOperation() = default;

void TDWMailboxWriteOperation::addMessage(const TDWMailboxMessage &message, const TDWError &sourceError)
{
    m_entries.append({message, sourceError});
}

void TDWMailboxWriteOperation::main()
{
    if (isCancelled())
        return;
    TDWError error;
    const bool done = writeAll(&error);
    // A cancel while writing suppresses both the failure and the success report.
    if (isCancelled())
        return;
    if (!done) {
        tdwLog(QStringLiteral("ERROR: Unable to recover -- destPath: %1 -- %2").arg(m_writer->path(), error.description()));
        m_relay->recoveryFailure(error);
        return;
    }
    m_relay->dirRecoverySuccessful();
}

bool TDWMailboxWriteOperation::writeAll(TDWError *error)
{
    if (!m_writer->open(error))
        return false;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (isCancelled())
            return false;
        // An empty source path marks a message with no backed-up file; the error stored with it
        // fails the whole mailbox.
        if (entry.message.sourcePath.isEmpty()) {
            tdwSetError(error, entry.sourceError);
            return false;
        }
        if (!m_writer->add(entry.message, error))
            return false;
        // One report per message written, matching the per-message part of reportCount().
        m_relay->docRecoverySuccessful(TDWRestorePaths::fileSize(entry.message.sourcePath));
    }
    // Reached only when every entry was added; each early return above skips close().
    return m_writer->close(error);
}

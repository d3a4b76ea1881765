/*
 * Receives one message body, chunk by chunk, either into a byte array or through a writer, and
 * decides whether to keep it. begin() resets the counters and refuses a body larger than accepts()
 * allows; otherwise it reserves memory or opens the writer. write() counts the bytes, reports
 * progress and passes them on. commit() makes the body final and abort() drops it. The first error
 * recorded in m_error stays: refuse() and setWriterError() never overwrite it, and after a failure
 * chunks are still counted but not stored. setListedSize() may come after begin(), so it checks
 * the bound again at that point.
 */
#include "platform/imap/TDWImapBodySink.h"

#include "platform/imap/TDWImapError.h"
#include "platform/imap/TDWImapFileBodyWriter.h"

#include <algorithm>

namespace {

// Reserved at most up front for a body in memory: the announced size comes from the server.
constexpr qint64 MaximumReserve = qint64(16) << 20;
// Over the listed size: a sixteenth, and at least this much for small messages.
constexpr qint64 MinimumSlack = qint64(64) << 10;

} // namespace

qint64 TDWImapBodySink::allowedSize(qint64 listedSize)
{
    // Negative sizes clamp to zero. Example: a listing of 1,000,000 bytes gives a sixteenth of
    // 62,500, which is below the 65,536 minimum, so 1,065,536 bytes are allowed. A listing of 32
    // MiB allows 34 MiB. Results above MaximumSize are capped at it.
    const qint64 listed = std::clamp<qint64>(listedSize, 0, MaximumSize);
    return std::min(listed + std::max(listed / 16, MinimumSlack), MaximumSize);
}

TDWImapBodySink::TDWImapBodySink() = default;

TDWImapBodySink::TDWImapBodySink(const QString &path)
    : TDWImapBodySink(std::make_unique<TDWImapFileBodyWriter>(path))
{
}

TDWImapBodySink::TDWImapBodySink(std::shared_ptr<TDWImapBodyWriter> writer)
    : m_writer(std::move(writer))
{
}

TDWImapBodySink::~TDWImapBodySink()
{
    // Only a writer that is still open is aborted. A successful commit has already closed it, so
    // its result stays in place.
    abort();
}

void TDWImapBodySink::setListedSize(qint64 size)
{
    m_listed = size;
    // A body that is already under way is refused here if the newly listed size no longer covers
    // its announced size.
    if (m_started && !accepts(m_expected))
        refuse(m_expected);
}

bool TDWImapBodySink::accepts(qint64 size) const
{
    // While m_listed is still -1, only the fixed ceiling applies.
    return size <= (m_listed >= 0 ? allowedSize(m_listed) : MaximumSize);
}

void TDWImapBodySink::begin(qint64 size)
{
    // Aborting the writer first keeps bytes of the earlier body out of the new one.
    if (m_writerOpen) {
        // A second body starts afresh.
        m_writer->abort();
        m_writerOpen = false;
    }
    m_started = true;
    m_expected = size;
    m_received = 0;
    m_data.clear();
    // refuse() aborts, so after a refusal hasBody() is false again and the error stays set for
    // every later call.
    if (!accepts(size)) {
        refuse(size);
        return;
    }
    // An earlier error, such as a refusal made when the listed size arrived or a writer failure,
    // means nothing more is stored.
    if (failed())
        return;
    if (!m_writer) {
        // The reserve is capped because the announced size is only the server's word. The array
        // still grows past the cap as chunks arrive.
        m_data.reserve(qsizetype(std::min(size, MaximumReserve)));
        return;
    }
    TDWError error;
    m_writerOpen = m_writer->open(&error);
    if (!m_writerOpen)
        setWriterError(error);
}

void TDWImapBodySink::write(const char *data, qint64 size)
{
    // The byte count is updated before the failure check, so progress and receivedSize() keep
    // moving while a refused or failed body is read past.
    m_received += size;
    if (m_progress)
        m_progress(m_received, m_expected);
    if (failed())
        return;
    if (!m_writer) {
        m_data.append(data, qsizetype(size));
        return;
    }
    TDWError error;
    // If open() failed, the writer is not open and the chunk is dropped; that failure is already
    // recorded.
    if (m_writerOpen && !m_writer->append(data, size, &error))
        setWriterError(error);
}

bool TDWImapBodySink::commit(TDWError *error)
{
    if (!failed() && m_received == 0) {
        // BODY[] NIL, or a zero-length literal: the server has no content for
        // this message, and an empty file must never pass for its backup.
        m_error = TDWImapError::make(TDWImapError::NotFound, QStringLiteral("The server sent no content for the message."));
    }
    // A successful commit clears m_writerOpen, so the abort() calls below and in the destructor
    // leave the committed result alone.
    if (!failed() && m_writer) {
        TDWError writerError;
        if (m_writer->commit(&writerError))
            m_writerOpen = false;
        else
            setWriterError(writerError);
    }
    // Any failure, including the empty-body case above, drops the data in memory and aborts the
    // writer.
    if (failed())
        abort();
    tdwSetError(error, m_error);
    return !failed();
}

void TDWImapBodySink::abort()
{
    if (m_writerOpen) {
        m_writer->abort();
        m_writerOpen = false;
    }
    m_data = QByteArray();
    m_started = false;
}

void TDWImapBodySink::refuse(qint64 size)
{
    abort();
    // An earlier error is kept, so callers see the first cause.
    if (failed())
        return;
    const QString description = m_listed >= 0
        ? QStringLiteral("The server announced a message of %1 bytes but listed it at %2 bytes.").arg(size).arg(m_listed)
        : QStringLiteral("The server announced a message of %1 bytes; at most %2 bytes are accepted for one message.").arg(size).arg(MaximumSize);
    m_error = TDWImapError::make(TDWImapError::TooLarge, description);
}

void TDWImapBodySink::setWriterError(const TDWError &writerError)
{
    if (failed())
        return;
    // Writer failures become File errors, with the writer's code carried under the errno key.
    m_error = TDWImapError::make(TDWImapError::File, writerError.localizedDescription(), {{QStringLiteral("errno"), writerError.code()}});
}

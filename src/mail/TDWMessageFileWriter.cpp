#include "mail/TDWMessageFileWriter.h"

#include "mail/TDWMessageFile.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWSafeFileError.h"

#include <algorithm>
#include <utility>

namespace {

// The header block kept at most: a message without an empty line is all header.
constexpr qsizetype MaximumHead = 1 << 20;
// The room a thread keeps for converting chunks.
constexpr qsizetype MaximumKeptChunk = 1 << 20;
// Room for a held message with its count line and a property list, so that
// it seldom grows.
constexpr qsizetype HeldRoom = TDWMessageFileWriter::MaximumHeld + 4096;

// The room of the last message the thread held, for its next one.
thread_local QByteArray spareHeld;

// Where in `chunk` the header block ends, its empty line included, after
// `head` that came before; -1 when it does not end there.
qsizetype headEnd(const QByteArray &head, QByteArrayView chunk)
{
    if ((head.isEmpty() || head.endsWith('\n')) && chunk.startsWith('\n'))
        return 1;
    const qsizetype at = chunk.indexOf("\n\n");
    return at < 0 ? -1 : at + 2;
}

} // namespace

TDWMessageFileWriter::TDWMessageFileWriter(const QString &path, qint64 flagWord, bool locked)
    : m_path(path)
    , m_flagWord(flagWord)
    , m_mode(TDWFileLock::permissions(TDWPrivateFiles::FileMode, locked))
{
}

TDWMessageFileWriter::~TDWMessageFileWriter() = default;

bool TDWMessageFileWriter::open(TDWError *error)
{
    m_length = 0;
    m_carriageReturnPending = false;
    m_head.clear();
    m_headComplete = false;
    m_propertyValues.reset();
    m_heldDigest.reset();
    m_committed = false;
    releaseHeld();
    m_file.emplace(m_path, m_mode);
    if (!m_file->open(error))
        return false;
    m_held = std::exchange(spareHeld, QByteArray());
    m_held.reserve(HeldRoom);
    // Filled in at the end; every length a message may have gives a line of this size.
    m_held.append(TDWMessageFile::countLine(0));
    return true;
}

bool TDWMessageFileWriter::append(const char *data, qint64 size, TDWError *error)
{
    // Converted straight into what is held when it fits whatever its line
    // ends (a CR held back from the chunk before is one byte more): one copy
    // of the message's bytes, not one into a buffer and another out of it.
    if (m_file && !m_held.isNull() && m_held.size() + size + 1 <= MaximumHeld) {
        appendHeld(data, size);
        return true;
    }
    // The chunks that a thread converts share one buffer, which keeps its
    // room from chunk to chunk: a copy each, not an allocation each.
    thread_local QByteArray buffer;
    QByteArray &chunk = buffer;
    chunk.truncate(0);
    if (std::exchange(m_carriageReturnPending, false))
        chunk.append('\r');
    chunk.append(data, qsizetype(size));
    if (chunk.endsWith('\r')) {
        m_carriageReturnPending = true;
        chunk.chop(1);
    }
    const bool appended = convertAndAppend(chunk, error);
    // A chunk far larger than a socket read is not kept for the thread's lifetime.
    if (chunk.capacity() > MaximumKeptChunk)
        chunk = QByteArray();
    return appended;
}

void TDWMessageFileWriter::appendHeld(const char *data, qint64 size)
{
    const char *in = data;
    const char *end = data + size;
    const qsizetype start = m_held.size();
    m_held.resize(start + qsizetype(size) + 1);
    char *out = m_held.data() + start;
    if (m_carriageReturnPending && in < end) {
        m_carriageReturnPending = false;
        if (*in != '\n')
            *out++ = '\r';
    }
    if (in < end && end[-1] == '\r') {
        m_carriageReturnPending = true;
        --end;
    }
    out = TDWMessageFile::convertLineEnds(in, end, out);
    m_held.truncate(out - m_held.constData());
    noteHead(QByteArrayView(m_held).sliced(start));
    m_length += m_held.size() - start;
}

void TDWMessageFileWriter::noteHead(QByteArrayView converted)
{
    if (m_headComplete)
        return;
    // Only up to the empty line that ends the header block: the rest of
    // the chunk, mostly the body, is not copied.
    const QByteArrayView chunk = converted.first(std::min(converted.size(), MaximumHead - m_head.size()));
    const qsizetype end = headEnd(m_head, chunk);
    m_head.append(end < 0 ? chunk : chunk.first(end));
    m_headComplete = end >= 0 || m_head.size() >= MaximumHead;
}

bool TDWMessageFileWriter::convertAndAppend(QByteArray &chunk, TDWError *error)
{
    TDWMessageFile::convertLineEnds(chunk);
    return appendConverted(chunk.constData(), chunk.size(), error);
}

bool TDWMessageFileWriter::appendConverted(const char *data, qint64 size, TDWError *error)
{
    noteHead(QByteArrayView(data, qsizetype(size)));
    m_length += size;
    if (!m_file)
        return false;
    if (!m_held.isNull()) {
        if (m_held.size() + size <= MaximumHeld) {
            m_held.append(data, qsizetype(size));
            return true;
        }
        if (!stopHolding(error))
            return false;
    }
    return m_file->append(data, size, error);
}

bool TDWMessageFileWriter::stopHolding(TDWError *error)
{
    const bool written = m_file->append(m_held.constData(), m_held.size(), error);
    releaseHeld();
    return written;
}

void TDWMessageFileWriter::releaseHeld()
{
    if (m_held.isNull())
        return;
    m_held.truncate(0);
    if (m_held.capacity() <= HeldRoom)
        spareHeld = std::move(m_held);
    m_held = QByteArray();
}

QByteArray TDWMessageFileWriter::propertyList(qint64 flagWord, TDWError *error)
{
    if (!m_propertyValues)
        m_propertyValues = TDWMessageFile::propertyValues(m_head, error);
    if (!m_propertyValues)
        return {};
    return TDWMessageFile::propertyList(*m_propertyValues, flagWord, error);
}

bool TDWMessageFileWriter::commit(TDWError *error)
{
    if (!m_file || m_committed)
        return false;
    // A CR at the very end is no line end.
    if (std::exchange(m_carriageReturnPending, false)) {
        QByteArray carriageReturn("\r");
        if (!convertAndAppend(carriageReturn, error))
            return false;
    }
    const QByteArray properties = propertyList(m_flagWord, error);
    if (properties.isEmpty()) {
        m_file.reset();
        return false;
    }
    const QByteArray count = TDWMessageFile::countLine(m_length);
    if (count.size() != TDWMessageFile::countLine(0).size()) {
        m_file.reset();
        tdwSetError(error, TDWSafeFileError::make(TDWSafeFileError::TooLarge, QStringLiteral("The message for “%1” is too large.").arg(m_path)));
        return false;
    }
    m_head = QByteArray();
    if (!m_held.isNull()) {
        m_held.replace(0, count.size(), count);
        m_held.append(properties);
        m_heldDigest = TDWFileDigest::ofBytes(m_held);
        m_committed = stopHolding(error);
    } else {
        m_committed = m_file->append(properties.constData(), properties.size(), error) && m_file->overwrite(0, count.constData(), count.size(), error);
    }
    if (!m_committed) {
        m_file.reset();
        m_heldDigest.reset();
    }
    return m_committed;
}

bool TDWMessageFileWriter::save(TDWError *error)
{
    if (!m_committed) {
        tdwSetError(error, TDWSafeFileError::make(TDWSafeFileError::Code(EBADF), QStringLiteral("The message for “%1” is not complete.").arg(m_path)));
        return false;
    }
    m_committed = false;
    const bool saved = m_file->commit(error);
    m_file.reset();
    return saved;
}

void TDWMessageFileWriter::abort()
{
    m_committed = false;
    m_file.reset();
    m_heldDigest.reset();
    releaseHeld();
    m_head = QByteArray();
}

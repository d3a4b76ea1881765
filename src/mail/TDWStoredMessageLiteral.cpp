/*
 * Streams the message part of a stored message file as an APPEND literal, widening each LF to CR
 * LF. open checks the count line and remembers where the part starts. It then reads the part once,
 * a chunk at a time, to count line feeds so that size is known up front, and rewinds. read then
 * fills the caller's buffer from the file, and rewind starts it over from m_start.
 */
#include "mail/TDWStoredMessageLiteral.h"

#include "mail/TDWStoredMessageFile.h"
#include "platform/imap/TDWImapError.h"

#include <algorithm>

namespace {

constexpr qint64 ChunkSize = 64 * 1024;

} // namespace

std::unique_ptr<TDWStoredMessageLiteral> TDWStoredMessageLiteral::open(const QString &storedPath, TDWError *error)
{
    std::unique_ptr<TDWStoredMessageLiteral> literal(new TDWStoredMessageLiteral());
    literal->m_file.setFileName(storedPath);
    if (!literal->m_file.open(QIODevice::ReadOnly)) {
        tdwSetError(error, literal->readError());
        return nullptr;
    }
    literal->m_length = TDWStoredMessageFile::readMessageLength(literal->m_file);
    if (literal->m_length < 0) {
        tdwSetError(error, TDWImapError::make(TDWImapError::File, QStringLiteral("The message file “%1” is not a whole backed-up message.").arg(storedPath)));
        return nullptr;
    }
    literal->m_start = literal->m_file.pos();
    qint64 lineEnds = 0;
    for (qint64 left = literal->m_length; left > 0;) {
        const QByteArray chunk = literal->m_file.read(std::min(left, ChunkSize));
        // An empty read before m_length bytes are counted is an error, so size never undercounts
        // the part.
        if (chunk.isEmpty()) {
            tdwSetError(error, literal->readError());
            return nullptr;
        }
        lineEnds += chunk.count('\n');
        left -= chunk.size();
    }
    // Example: a 100-byte part with 3 line feeds gives a size of 103.
    literal->m_size = literal->m_length + lineEnds;
    if (!literal->rewind(error))
        return nullptr;
    return literal;
}

bool TDWStoredMessageLiteral::rewind(TDWError *error)
{
    if (!m_file.seek(m_start)) {
        tdwSetError(error, readError());
        return false;
    }
    m_left = m_length;
    return true;
}

qint64 TDWStoredMessageLiteral::read(char *buffer, qint64 maximum, TDWError *error)
{
    // Half of the room at most: every byte read may become two.
    const qint64 wanted = std::min(m_left, maximum / 2);
    // Returns 0 once the part is used up, and also when maximum is below 2.
    if (wanted <= 0)
        return 0;
    // With maximum 10, wanted is at most 5, so the raw bytes land at buffer[5..9] while the output
    // is written from buffer[0]. Writing at most two bytes per byte read keeps each output
    // position below the raw byte still to be read.
    char *const raw = buffer + maximum - wanted;
    const qint64 n = m_file.read(raw, wanted);
    if (n <= 0) {
        tdwSetError(error, readError());
        return -1;
    }
    m_left -= n;
    // Expanded from the front of the buffer into it: the raw bytes sit at its
    // end, and the written part never overtakes the part still to read.
    qint64 out = 0;
    for (qint64 i = 0; i < n; ++i) {
        const char c = raw[i];
        if (c == '\n')
            buffer[out++] = '\r';
        buffer[out++] = c;
    }
    return out;
}

TDWError TDWStoredMessageLiteral::readError() const
{
    return TDWImapError::make(TDWImapError::File,
                              QStringLiteral("The message file “%1” could not be read: %2").arg(m_file.fileName(), m_file.errorString()));
}

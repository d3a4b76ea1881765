#include "mail/TDWStoredMessageFile.h"

#include "mail/TDWMessageFile.h"
#include "mail/TDWMessageFileWriter.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 ChunkSize = 256 * 1024;
// Longer than any property list the writer makes (its subject comes from a
// header block of at most 1 MB).
constexpr qint64 MaximumPropertyList = 8 * 1024 * 1024;

// The length the count line at the start of a message file gives; -1 when it
// is not a line the writer makes.
qint64 countIn(const QByteArray &line)
{
    bool ok = false;
    const qint64 length = line.left(10).trimmed().toLongLong(&ok);
    return ok && length >= 0 && TDWMessageFile::countLine(length) == line ? length : -1;
}

// The flag word the property list records, as the writer writes it; -1
// without one. Only a candidate: the whole list is compared after.
qint64 recordedFlags(const QByteArray &properties)
{
    static const QByteArray Key = "<key>flags</key>";
    static const QByteArray Open = "<integer>";
    const qsizetype key = properties.indexOf(Key);
    const qsizetype open = key < 0 ? -1 : properties.indexOf(Open, key + Key.size());
    const qsizetype close = open < 0 ? -1 : properties.indexOf("</integer>", open);
    bool ok = false;
    const qint64 flags = close < 0 ? -1 : properties.mid(open + Open.size(), close - open - Open.size()).toLongLong(&ok);
    return ok && flags >= 0 ? flags : -1;
}

// Eight bytes at a time: the message parts copied are tens of kilobytes each.
bool sevenBit(const char *data, qsizetype size)
{
    constexpr quint64 HighBits = 0x8080808080808080ULL;
    quint64 seen = 0;
    qsizetype at = 0;
    for (; at + qsizetype(sizeof seen) <= size; at += qsizetype(sizeof seen)) {
        quint64 word;
        std::memcpy(&word, data + at, sizeof word);
        seen |= word;
    }
    for (; at < size; ++at)
        seen |= static_cast<unsigned char>(data[at]);
    return (seen & HighBits) == 0;
}

// Up to `size` bytes from the file position: fewer only at the end of the
// file or on a read error.
QByteArray readUpTo(int fd, qint64 size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(qsizetype(got));
    return bytes;
}

// A plain descriptor, its size looked at once (QFile looks anew with each
// size() and readAll()), read ChunkSize at a time: most files in one read,
// their count line, message part and property list taken from it.
bool copy(int stored, TDWMessageFileWriter &writer)
{
    struct stat info;
    if (::fstat(stored, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    QByteArray piece = readUpTo(stored, std::min<qint64>(info.st_size, ChunkSize));
    const qsizetype countSize = TDWMessageFile::countLine(0).size();
    const qint64 length = countIn(piece.left(countSize));
    const qint64 rest = qint64(info.st_size) - countSize;
    if (length < 0 || rest < length || rest - length > MaximumPropertyList || !writer.open(nullptr))
        return false;
    qsizetype at = countSize;
    for (qint64 left = length; left > 0;) {
        if (at == piece.size()) {
            piece = readUpTo(stored, std::min(left, ChunkSize));
            at = 0;
        }
        const qsizetype part = qsizetype(std::min<qint64>(left, piece.size() - at));
        if (part == 0 || !sevenBit(piece.constData() + at, part) || !writer.appendConverted(piece.constData() + at, part, nullptr))
            return false;
        at += part;
        left -= part;
    }
    const QByteArray properties = piece.mid(at) + readUpTo(stored, rest - length - (piece.size() - at));
    const qint64 flags = recordedFlags(properties);
    return flags >= 0 && writer.propertyList(flags, nullptr) == properties && writer.commit(nullptr);
}

} // namespace

std::optional<QByteArray> TDWStoredMessageFile::readMessage(const QString &storedPath, qint64 limit)
{
    QFile stored(storedPath);
    if (!stored.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 length = readMessageLength(stored);
    if (length < 0)
        return std::nullopt;
    return stored.read(std::min(length, limit));
}

qint64 TDWStoredMessageFile::readMessageLength(QFile &stored)
{
    const qint64 length = countIn(stored.read(TDWMessageFile::countLine(0).size()));
    return length < 0 || stored.size() - stored.pos() < length ? -1 : length;
}

TDWStoredMessageFile::TDWStoredMessageFile(const QString &storedPath)
    : m_fd(::open(QFile::encodeName(storedPath).constData(), O_RDONLY | O_CLOEXEC))
{
}

TDWStoredMessageFile::~TDWStoredMessageFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TDWStoredMessageFile::copyInto(TDWMessageFileWriter &writer)
{
    if (m_fd >= 0 && copy(m_fd, writer))
        return true;
    writer.abort();
    return false;
}

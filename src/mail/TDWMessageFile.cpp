#include "mail/TDWMessageFile.h"

#include "platform/foundation/TDWPropertyList.h"
#include "platform/imap/TDWImapFlags.h"
#include "platform/imap/TDWImapMessageHeader.h"

#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// The header block: everything before the first empty line (the whole
// message when it has none).
QByteArrayView headerOf(QByteArrayView message)
{
    if (message.startsWith('\n'))
        return {};
    const qsizetype end = message.indexOf("\n\n");
    return end < 0 ? message : message.first(end + 1);
}

// The fields of `header` the property list is made from (with the content
// type, which may name the charset of an unencoded subject), each with its
// continuation lines, in their order: the header parser then builds no
// address lists or other fields for the rest, which was most of the download's
// own work per message.
QByteArray propertyListFields(QByteArrayView header)
{
    // Names of another length are told apart without comparing their letters.
    const auto is = [](QByteArrayView name, QByteArrayView wanted) { return name.size() == wanted.size() && name.compare(wanted, Qt::CaseInsensitive) == 0; };
    QByteArray kept;
    kept.reserve(header.size());
    bool keeping = false;
    const char *const bytes = header.constData();
    for (qsizetype start = 0; start < header.size();) {
        const void *newline = std::memchr(bytes + start, '\n', size_t(header.size() - start));
        const qsizetype end = newline ? static_cast<const char *>(newline) - bytes + 1 : header.size();
        const QByteArrayView line(bytes + start, end - start);
        if (!line.startsWith(' ') && !line.startsWith('\t')) {
            const void *colon = std::memchr(line.data(), ':', size_t(line.size()));
            const QByteArrayView name = colon && colon != line.data() ? QByteArrayView(line.data(), static_cast<const char *>(colon)).trimmed() : QByteArrayView();
            keeping = is(name, "subject") || is(name, "date") || is(name, "content-type");
        }
        if (keeping)
            kept.append(line);
        start = end;
    }
    return kept;
}

// The subject without the characters a property list cannot carry (control
// characters a hostile or broken header may hold), so such a message is still
// backed up. Most subjects hold none and are kept as they are.
QString storableSubject(const QString &subject)
{
    if (std::all_of(subject.cbegin(), subject.cend(), TDWPropertyList::canCarry))
        return subject;
    QString kept;
    kept.reserve(subject.size());
    for (qsizetype i = 0; i < subject.size(); ++i) {
        const QChar c = subject[i];
        if (c.isHighSurrogate() && i + 1 < subject.size() && subject[i + 1].isLowSurrogate()) {
            kept.append(c);
            kept.append(subject[++i]);
            continue;
        }
        if (TDWPropertyList::canCarry(c))
            kept.append(c);
    }
    return kept;
}

} // namespace

qint64 TDWMessageFile::flagWordFromImapFlags(qint64 imapFlags)
{
    qint64 word = 0;
    if (imapFlags & TDWImapMessageFlagSeen)
        word |= Read;
    if (imapFlags & TDWImapMessageFlagAnswered)
        word |= Answered;
    if (imapFlags & TDWImapMessageFlagFlagged)
        word |= Flagged;
    if (imapFlags & TDWImapMessageFlagForwarded)
        word |= Forwarded;
    return word;
}

qint64 TDWMessageFile::flagWordFor(const QVariant &imapFlags, bool unread, bool starred)
{
    if (imapFlags.isValid() && !imapFlags.isNull())
        return flagWordFromImapFlags(imapFlags.toLongLong());
    qint64 word = 0;
    if (!unread)
        word |= Read;
    if (starred)
        word |= Flagged;
    return word;
}

void TDWMessageFile::convertLineEnds(QByteArray &message)
{
    const qsizetype first = message.indexOf("\r\n");
    if (first < 0)
        return;
    char *const bytes = message.data();
    message.truncate(convertLineEnds(bytes + first, bytes + message.size(), bytes + first) - bytes);
}

char *TDWMessageFile::convertLineEnds(const char *in, const char *end, char *out)
{
    // Whole runs up to each CR move at once: the message is most of the download's bytes.
    while (in < end) {
        const char *cr = static_cast<const char *>(std::memchr(in, '\r', size_t(end - in)));
        const char *runEnd = cr ? cr : end;
        if (out != in)
            std::memmove(out, in, size_t(runEnd - in));
        out += runEnd - in;
        if (!cr)
            break;
        // A CR before LF goes; any other CR stays.
        if (cr + 1 >= end || cr[1] != '\n')
            *out++ = '\r';
        in = cr + 1;
    }
    return out;
}

QByteArray TDWMessageFile::countLine(qint64 length)
{
    // Made in one piece: a message's file asks for it three times.
    char digits[24];
    const qsizetype size = std::to_chars(digits, digits + sizeof digits, length).ptr - digits;
    QByteArray line(std::max<qsizetype>(size, 10) + 1, ' ');
    std::memcpy(line.data(), digits, size_t(size));
    line.back() = '\n';
    return line;
}

QByteArray TDWMessageFile::propertyList(const QByteArray &message, qint64 flagWord, TDWError *error)
{
    std::optional<QVariantMap> values = propertyValues(message, error);
    return values ? propertyList(*values, flagWord, error) : QByteArray();
}

std::optional<QVariantMap> TDWMessageFile::propertyValues(const QByteArray &message, TDWError *error)
{
    const std::optional<TDWImapMessageHeader> header = TDWImapMessageHeader::fromBytes(propertyListFields(headerOf(message)), error);
    if (!header)
        return std::nullopt;
    QVariantMap values;
    values.insert(QStringLiteral("date-sent"), header->date.isValid() ? double(header->date.toMSecsSinceEpoch()) / 1000.0 : 0.0);
    if (!header->subject.isNull())
        values.insert(QStringLiteral("subject"), storableSubject(header->subject));
    return values;
}

QByteArray TDWMessageFile::propertyList(QVariantMap &values, qint64 flagWord, TDWError *error)
{
    values.insert(QStringLiteral("flags"), flagWord);
    return TDWPropertyList::write(values, error);
}

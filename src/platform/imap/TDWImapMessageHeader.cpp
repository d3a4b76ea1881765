#include "platform/imap/TDWImapMessageHeader.h"

#include "platform/imap/TDWGMimeLibrary.h"
#include "platform/imap/TDWImapOffsetZone.h"
#include "platform/imap/TDWPlainAddressList.h"
#include "platform/imap/TDWPlainDate.h"

#include <QVarLengthArray>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

// A string GLib allocated, freed by GLib.
using GlibText = std::unique_ptr<char, decltype(&g_free)>;

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

void appendMailboxes(const TDWGMimeLibrary &gmime, InternetAddressList *list, QList<TDWImapAddress> *out)
{
    if (!list)
        return;
    const int n = gmime.addressListLength(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress *address = gmime.addressListGetAddress(list, i);
        if (gmime.isA(address, gmime.addressGroupGetType)) {
            appendMailboxes(gmime, gmime.addressGroupGetMembers(reinterpret_cast<InternetAddressGroup *>(address)), out);
        } else if (gmime.isA(address, gmime.addressMailboxGetType)) {
            out->append({fromUtf8(gmime.addressGetName(address)),
                         fromUtf8(gmime.addressMailboxGetAddr(reinterpret_cast<InternetAddressMailbox *>(address)))});
        }
    }
}

QList<TDWImapAddress> mailboxes(const TDWGMimeLibrary &gmime, InternetAddressList *list)
{
    QList<TDWImapAddress> out;
    appendMailboxes(gmime, list, &out);
    return out;
}

TDWImapAddress firstMailbox(const TDWGMimeLibrary &gmime, InternetAddressList *list)
{
    const QList<TDWImapAddress> all = mailboxes(gmime, list);
    return all.isEmpty() ? TDWImapAddress() : all.first();
}

QDateTime toQDateTime(const TDWGMimeLibrary &gmime, GDateTime *date)
{
    if (!date)
        return {};
    const int offset = int(gmime.dateTimeGetUtcOffset(date) / G_TIME_SPAN_SECOND);
    return QDateTime::fromSecsSinceEpoch(gmime.dateTimeToUnix(date), TDWImapOffsetZone::forOffset(offset));
}

QStringList parseReferences(const TDWGMimeLibrary &gmime, const char *value)
{
    QStringList out;
    if (!value)
        return out;
    GMimeReferences *refs = gmime.referencesParse(nullptr, value);
    if (!refs)
        return out;
    const int n = gmime.referencesLength(refs);
    for (int i = 0; i < n; ++i)
        out.append(fromUtf8(gmime.referencesGetMessageId(refs, i)));
    gmime.referencesFree(refs);
    return out;
}

// One header field: its name and its value as it stands after the colon,
// continuation lines included, both where they are in the header block.
struct Field
{
    QByteArrayView name;
    QByteArrayView rawValue;
};

// Room for a usual header block's fields without an allocation.
using Fields = QVarLengthArray<Field, 16>;

// The fields of a header block that is plain 7-bit text, each line a field or
// the continuation of one; none for any other block. Without 8-bit bytes no
// charset (of the content type, or a guessed one) comes into the decoding, so
// GMime's functions for single fields read these exactly as its message parser
// does, without the message, its parts and one object per header.
std::optional<Fields> plainFields(const QByteArray &bytes)
{
    Fields fields;
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArrayView line(bytes.constData() + start, end - start);
        start = end;
        QByteArrayView bare = line;
        while (bare.endsWith('\n') || bare.endsWith('\r'))
            bare.chop(1);
        if (bare.isEmpty())
            break;
        for (const char c : line)
            if (c <= 0)
                return std::nullopt;
        if (line.front() == ' ' || line.front() == '\t') {
            if (fields.isEmpty())
                return std::nullopt;
            // The lines of a field follow each other in the block.
            QByteArrayView &value = fields.last().rawValue;
            value = QByteArrayView(value.data(), line.data() + line.size());
            continue;
        }
        const qsizetype colon = bare.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArrayView name = bare.first(colon);
        for (const char c : name)
            if (c < 33 || c > 126)
                return std::nullopt;
        fields.append({name, line.sliced(colon + 1)});
    }
    return fields;
}

// A field's value as g_mime_utils_header_unfold() gives it. A value of one
// line, as most are, is itself without the spaces and tabs around it: it is
// found where it stands; a folded one is unfolded by GMime.
class UnfoldedValue
{
public:
    UnfoldedValue(const TDWGMimeLibrary &gmime, QByteArrayView raw)
        : m_gmime(gmime)
        , m_unfolded(nullptr, gmime.glibFree)
        , m_decoded(nullptr, gmime.glibFree)
    {
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        QByteArrayView trimmed = raw;
        while (!trimmed.isEmpty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
            trimmed = trimmed.sliced(1);
        while (!trimmed.isEmpty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
            trimmed.chop(1);
        if (!trimmed.contains('\r') && !trimmed.contains('\n')) {
            // Not null even when empty, as GMime's empty text is not.
            m_text = trimmed.isEmpty() ? QByteArrayView("") : trimmed;
            return;
        }
        const QByteArray terminated = raw.toByteArray();
        m_unfolded.reset(gmime.headerUnfold(terminated.constData()));
        m_text = QByteArrayView(m_unfolded.get());
    }

    QByteArrayView text() const { return m_text; }

    // The value with a NUL after it, for GMime's functions.
    const char *terminated()
    {
        if (m_unfolded)
            return m_unfolded.get();
        if (m_copy.isNull())
            m_copy = m_text.toByteArray();
        return m_copy.constData();
    }

    // What g_mime_header_get_value() gives: the value with its encoded words
    // decoded; 7-bit text without any ("=?") is itself, and most values are.
    QString decoded()
    {
        return m_text.contains("=?") ? fromUtf8(decodedTerminated()) : QString::fromUtf8(m_text);
    }

    // The decoded value with a NUL after it, for GMime's functions; kept
    // while this value is.
    const char *decodedTerminated()
    {
        const char *text = terminated();
        if (!std::strstr(text, "=?"))
            return text;
        m_decoded.reset(m_gmime.headerDecodeText(nullptr, text));
        return m_decoded.get();
    }

private:
    const TDWGMimeLibrary &m_gmime;
    QByteArrayView m_text;
    GlibText m_unfolded;
    GlibText m_decoded;
    QByteArray m_copy;
};

// The header from plain fields as GMime's message parser reads them: the last
// Date, Subject and Message-ID count, the first References, and the mailboxes
// of every From, Sender, To, Cc and Bcc field in their order.
TDWImapMessageHeader fromPlainFields(const TDWGMimeLibrary &gmime, const Fields &fields)
{
    TDWImapMessageHeader header;
    bool referencesRead = false;
    QList<TDWImapAddress> from;
    QList<TDWImapAddress> sender;
    for (const Field &field : fields) {
        // Names of another length are told apart without comparing their letters.
        const auto is = [&field](QByteArrayView name) { return field.name.size() == name.size() && field.name.compare(name, Qt::CaseInsensitive) == 0; };
        if (is("subject")) {
            header.subject = UnfoldedValue(gmime, field.rawValue).decoded();
        } else if (is("date")) {
            UnfoldedValue value(gmime, field.rawValue);
            if (const std::optional<QDateTime> plain = TDWPlainDate::read(value.text())) {
                header.date = *plain;
                continue;
            }
            GDateTime *date = gmime.headerDecodeDate(value.decodedTerminated());
            header.date = toQDateTime(gmime, date);
            if (date)
                gmime.dateTimeUnref(date);
        } else if (is("message-id")) {
            const GlibText id(gmime.decodeMessageId(UnfoldedValue(gmime, field.rawValue).decodedTerminated()), gmime.glibFree);
            header.messageID = fromUtf8(id.get());
        } else if (is("references")) {
            if (!std::exchange(referencesRead, true))
                header.references = parseReferences(gmime, UnfoldedValue(gmime, field.rawValue).decodedTerminated());
        } else {
            QList<TDWImapAddress> *out = is("from") ? &from : is("sender") ? &sender : is("to") ? &header.to : is("cc") ? &header.cc
                                       : is("bcc")                           ? &header.bcc
                                                                             : nullptr;
            if (!out)
                continue;
            UnfoldedValue value(gmime, field.rawValue);
            if (TDWPlainAddressList::appendMailboxes(value.text(), out))
                continue;
            if (InternetAddressList *list = gmime.addressListParse(nullptr, value.terminated())) {
                appendMailboxes(gmime, list, out);
                gmime.objectUnref(list);
            }
        }
    }
    header.from = from.value(0);
    header.sender = sender.value(0);
    return header;
}

} // namespace

std::optional<TDWImapMessageHeader> TDWImapMessageHeader::fromBytes(const QByteArray &headerBytes, TDWError *error)
{
    TDWImapMessageHeader header;
    if (QByteArrayView(headerBytes).trimmed().isEmpty())
        return header;
    const TDWGMimeLibrary *gmime = TDWGMimeLibrary::shared(error);
    if (!gmime)
        return std::nullopt;
    if (const std::optional<Fields> fields = plainFields(headerBytes))
        return fromPlainFields(*gmime, *fields);

    // The parser needs the blank line that ends a header block to see no body follows.
    QByteArray bytes = headerBytes;
    if (!bytes.endsWith("\n\n") && !bytes.endsWith("\r\n\r\n"))
        bytes.append(bytes.endsWith('\n') ? "\r\n" : "\r\n\r\n");

    GMimeStream *stream = gmime->streamMemNewWithBuffer(bytes.constData(), size_t(bytes.size()));
    GMimeParser *parser = gmime->parserNewWithStream(stream);
    gmime->objectUnref(stream);
    GMimeMessage *message = gmime->parserConstructMessage(parser, nullptr);
    gmime->objectUnref(parser);
    if (!message)
        return header;

    header.date = toQDateTime(*gmime, gmime->messageGetDate(message));
    header.subject = fromUtf8(gmime->messageGetSubject(message));
    header.messageID = fromUtf8(gmime->messageGetMessageId(message));
    header.references = parseReferences(*gmime, gmime->objectGetHeader(reinterpret_cast<GMimeObject *>(message), "References"));
    header.from = firstMailbox(*gmime, gmime->messageGetAddresses(message, GMIME_ADDRESS_TYPE_FROM));
    header.sender = firstMailbox(*gmime, gmime->messageGetAddresses(message, GMIME_ADDRESS_TYPE_SENDER));
    header.to = mailboxes(*gmime, gmime->messageGetAddresses(message, GMIME_ADDRESS_TYPE_TO));
    header.cc = mailboxes(*gmime, gmime->messageGetAddresses(message, GMIME_ADDRESS_TYPE_CC));
    header.bcc = mailboxes(*gmime, gmime->messageGetAddresses(message, GMIME_ADDRESS_TYPE_BCC));
    gmime->objectUnref(message);
    return header;
}

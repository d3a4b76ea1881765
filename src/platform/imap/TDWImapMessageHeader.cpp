#include "platform/imap/TDWImapMessageHeader.h"

#include "platform/imap/TDWImapGMime.h"

#include <QTimeZone>

#include <gmime/gmime.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

void appendMailboxes(InternetAddressList *list, QList<TDWImapAddress> *out)
{
    if (!list)
        return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress *address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            appendMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            out->append({fromUtf8(internet_address_get_name(address)),
                         fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))});
        }
    }
}

QList<TDWImapAddress> mailboxes(InternetAddressList *list)
{
    QList<TDWImapAddress> out;
    appendMailboxes(list, &out);
    return out;
}

TDWImapAddress firstMailbox(InternetAddressList *list)
{
    const QList<TDWImapAddress> all = mailboxes(list);
    return all.isEmpty() ? TDWImapAddress() : all.first();
}

QDateTime toQDateTime(GDateTime *date)
{
    if (!date)
        return {};
    const int offset = int(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), QTimeZone(offset));
}

QStringList parseReferences(const char *value)
{
    QStringList out;
    if (!value)
        return out;
    GMimeReferences *refs = g_mime_references_parse(nullptr, value);
    if (!refs)
        return out;
    const int n = g_mime_references_length(refs);
    for (int i = 0; i < n; ++i)
        out.append(fromUtf8(g_mime_references_get_message_id(refs, i)));
    g_mime_references_free(refs);
    return out;
}

// One header field: its name and its value as it stands after the colon,
// continuation lines included.
struct Field
{
    QByteArrayView name;
    QByteArray rawValue;
};

// The fields of a header block that is plain 7-bit text, each line a field or
// the continuation of one; none for any other block. Without 8-bit bytes no
// charset (of the content type, or a guessed one) comes into the decoding, so
// GMime's functions for single fields read these exactly as its message parser
// does, without the message, its parts and one object per header.
std::optional<QList<Field>> plainFields(const QByteArray &bytes)
{
    QList<Field> fields;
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
            fields.last().rawValue.append(line);
            continue;
        }
        const qsizetype colon = bare.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArrayView name = bare.first(colon);
        for (const char c : name)
            if (c < 33 || c > 126)
                return std::nullopt;
        fields.append({name, line.sliced(colon + 1).toByteArray()});
    }
    return fields;
}

// Text that GLib allocated, freed by it.
using GText = std::unique_ptr<char, decltype(&g_free)>;

// What g_mime_header_get_value() gives: the value unfolded and its encoded
// words decoded; 7-bit text without any ("=?") is itself, and most values
// are, so those are handed on as they are, not copied.
GText decodedValue(GText unfolded)
{
    if (!std::strstr(unfolded.get(), "=?"))
        return unfolded;
    return {g_mime_utils_header_decode_text(nullptr, unfolded.get()), &g_free};
}

// The header from plain fields as GMime's message parser reads them: the last
// Date, Subject and Message-ID count, the first References, and the mailboxes
// of every From, Sender, To, Cc and Bcc field in their order.
TDWImapMessageHeader fromPlainFields(QList<Field> &fields)
{
    TDWImapMessageHeader header;
    bool referencesRead = false;
    QList<TDWImapAddress> from;
    QList<TDWImapAddress> sender;
    for (Field &field : fields) {
        QByteArray &raw = field.rawValue;
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        GText unfolded(g_mime_utils_header_unfold(raw.constData()), &g_free);
        const auto is = [&field](const char *name) { return field.name.compare(name, Qt::CaseInsensitive) == 0; };
        if (is("subject")) {
            header.subject = fromUtf8(decodedValue(std::move(unfolded)).get());
        } else if (is("date")) {
            GDateTime *date = g_mime_utils_header_decode_date(decodedValue(std::move(unfolded)).get());
            header.date = toQDateTime(date);
            if (date)
                g_date_time_unref(date);
        } else if (is("message-id")) {
            const GText id(g_mime_utils_decode_message_id(decodedValue(std::move(unfolded)).get()), &g_free);
            header.messageID = fromUtf8(id.get());
        } else if (is("references")) {
            if (!std::exchange(referencesRead, true))
                header.references = parseReferences(decodedValue(std::move(unfolded)).get());
        } else {
            QList<TDWImapAddress> *out = is("from") ? &from : is("sender") ? &sender : is("to") ? &header.to : is("cc") ? &header.cc
                                       : is("bcc")                           ? &header.bcc
                                                                             : nullptr;
            if (!out)
                continue;
            if (InternetAddressList *list = internet_address_list_parse(nullptr, unfolded.get())) {
                appendMailboxes(list, out);
                g_object_unref(list);
            }
        }
    }
    header.from = from.value(0);
    header.sender = sender.value(0);
    return header;
}

} // namespace

TDWImapMessageHeader TDWImapMessageHeader::fromBytes(const QByteArray &headerBytes)
{
    TDWImapMessageHeader header;
    if (QByteArrayView(headerBytes).trimmed().isEmpty())
        return header;
    TDWImapGMime::ensureInitialized();
    if (std::optional<QList<Field>> fields = plainFields(headerBytes))
        return fromPlainFields(*fields);

    // The parser needs the blank line that ends a header block to see no body follows.
    QByteArray bytes = headerBytes;
    if (!bytes.endsWith("\n\n") && !bytes.endsWith("\r\n\r\n"))
        bytes.append(bytes.endsWith('\n') ? "\r\n" : "\r\n\r\n");

    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (!message)
        return header;

    header.date = toQDateTime(g_mime_message_get_date(message));
    header.subject = fromUtf8(g_mime_message_get_subject(message));
    header.messageID = fromUtf8(g_mime_message_get_message_id(message));
    header.references = parseReferences(g_mime_object_get_header(GMIME_OBJECT(message), "References"));
    header.from = firstMailbox(g_mime_message_get_from(message));
    header.sender = firstMailbox(g_mime_message_get_sender(message));
    header.to = mailboxes(g_mime_message_get_to(message));
    header.cc = mailboxes(g_mime_message_get_cc(message));
    header.bcc = mailboxes(g_mime_message_get_bcc(message));
    g_object_unref(message);
    return header;
}

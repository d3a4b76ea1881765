/*
 * Builds IMAP commands, renders each one as the text sent to the server, and gathers the untagged
 * responses that answer it until its tagged reply completes it. Static factories set the Kind and
 * its arguments. wireParts() renders the first line and queues any further parts, such as
 * synchronising literals or an authentication response, which continuationReply() or sendLiteral()
 * hand out at each server go-ahead. handleResponse() collects capabilities, folders, status,
 * search results and fetch data, and for a body fetch it tracks whether the body reached this
 * command's sink. completeTagged() and complete() settle the outcome once, commit or abort the
 * sink, and call the completion outside its mutex.
 */
#include "platform/imap/TDWImapCommand.h"

#include "platform/imap/TDWImapBodySink.h"
#include "platform/imap/TDWImapError.h"
#include "platform/imap/TDWImapFlags.h"
#include "platform/imap/TDWImapParser.h"

#include "platform/imap/TDWImapLiteralSource.h"

#include <algorithm>

namespace {

// The header fields a backup keeps of a message.
const QByteArray HeaderFields = "DATE SUBJECT FROM SENDER TO CC BCC MESSAGE-ID REFERENCES";

// Appends an astring argument: quoted when it is plain printable ASCII, else a
// literal (non-synchronising when the server allows it).
void appendAString(QList<QByteArray> &parts, const QString &value, bool literalPlus)
{
    const QByteArray bytes = value.toUtf8();
    // Any byte outside space through tilde forces a literal. This includes control characters and
    // every byte of a multi-byte UTF-8 sequence, so a folder name with an accented letter always
    // goes as a literal.
    const bool printable = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    if (printable) {
        QByteArray quoted = bytes;
        // Backslashes are escaped before quotes. In the other order, the backslash added in front
        // of each quote would itself be doubled.
        quoted.replace('\\', "\\\\").replace('"', "\\\"");
        parts.last() += '"' + quoted + '"';
    } else if (literalPlus) {
        // With LITERAL+ the server sends no go-ahead, so the literal's bytes follow in the same
        // part.
        parts.last() += '{' + QByteArray::number(bytes.size()) + "+}\r\n" + bytes;
    } else {
        // Without LITERAL+ the line stops after the size, and the bytes become the next part. That
        // part waits for the server's continuation.
        parts.last() += '{' + QByteArray::number(bytes.size()) + "}\r\n";
        parts.append(bytes);
    }
}

QByteArray quotedString(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    // CR and LF become spaces because a quoted string cannot hold them. Quoted strings are used
    // for ID keys and values, which are never sent as literals.
    bytes.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    return '"' + bytes + '"';
}

// The flags an APPEND may set: the system flags a client may give and the standard keywords.
QByteArray appendFlagList(int flags)
{
    // Bits that are not in this table are never sent. No flags at all still give an empty list,
    // ().
    static const QList<std::pair<int, QByteArray>> names = {
        {TDWImapMessageFlagSeen, "\\Seen"},         {TDWImapMessageFlagAnswered, "\\Answered"},
        {TDWImapMessageFlagFlagged, "\\Flagged"},   {TDWImapMessageFlagDraft, "\\Draft"},
        {TDWImapMessageFlagForwarded, "$Forwarded"}, {TDWImapMessageFlagMDNSent, "$MDNSent"}};
    QByteArrayList out;
    for (const auto &[bit, name] : names)
        if (flags & bit)
            out.append(name);
    // Example: Seen plus Flagged gives (\Seen \Flagged), in table order.
    return '(' + out.join(' ') + ')';
}

// date-time of RFC 3501, in UTC and with English month names whatever the locale.
QByteArray imapDateTime(const QDateTime &when)
{
    // Month names come from this table, not from the locale. Day, hour, minute and second are
    // zero-padded: day 5 of month 3 at 14:07:09 UTC becomes 05-Mar-<year> 14:07:09 +0000.
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = when.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QByteArray::number(d.day()).rightJustified(2, '0') + '-' + months[d.month() - 1] + '-' + QByteArray::number(d.year()) + ' '
        + QByteArray::number(t.hour()).rightJustified(2, '0') + ':' + QByteArray::number(t.minute()).rightJustified(2, '0') + ':'
        + QByteArray::number(t.second()).rightJustified(2, '0') + " +0000";
}

TDWImapMessage messageFromFetch(quint32 sequence, const TDWImapResponse::Fetch &f)
{
    TDWImapMessage m;
    m.sequenceNumber = sequence;
    // A missing UID or Gmail ID becomes 0, and a missing size becomes -1, so an unreported size
    // can be told apart from an empty message.
    m.uid = f.uid.value_or(0);
    if (f.flags)
        m.flags = TDWImapParser::messageFlagsFromList(*f.flags);
    if (f.internalDate)
        m.internalDate = *f.internalDate;
    m.size = f.size.value_or(-1);
    m.gmailMessageID = f.gmailMessageID.value_or(0);
    m.gmailThreadID = f.gmailThreadID.value_or(0);
    if (f.gmailLabels)
        for (const QByteArray &label : *f.gmailLabels)
            m.gmailLabels.append(QString::fromUtf8(label));
    if (f.headerFields)
        m.headerBytes = *f.headerFields;
    return m;
}

// Later items of the same message add to (or replace) the earlier ones.
void merge(TDWImapResponse::Fetch &into, const TDWImapResponse::Fetch &from)
{
    if (from.uid) into.uid = from.uid;
    if (from.flags) into.flags = from.flags;
    if (from.internalDate) into.internalDate = from.internalDate;
    if (from.size) into.size = from.size;
    if (from.gmailMessageID) into.gmailMessageID = from.gmailMessageID;
    if (from.gmailThreadID) into.gmailThreadID = from.gmailThreadID;
    if (from.gmailLabels) into.gmailLabels = from.gmailLabels;
    if (from.headerFields) into.headerFields = from.headerFields;
}

} // namespace

TDWImapCommand::TDWImapCommand(Kind kind)
    : m_kind(kind)
{
}

TDWImapCommand::~TDWImapCommand() = default;

std::shared_ptr<TDWImapCommand> TDWImapCommand::capability()
{
    return std::shared_ptr<TDWImapCommand>(new TDWImapCommand(Kind::Capability));
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::id(const QVariantMap &clientIdentity)
{
    std::shared_ptr<TDWImapCommand> c(new TDWImapCommand(Kind::Id));
    c->m_clientIdentity = clientIdentity;
    return c;
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::list()
{
    return std::shared_ptr<TDWImapCommand>(new TDWImapCommand(Kind::List));
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::status(const QString &folder)
{
    std::shared_ptr<TDWImapCommand> c(new TDWImapCommand(Kind::Status));
    c->m_folder = folder;
    return c;
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::examine(const QString &folder, bool modSeq)
{
    std::shared_ptr<TDWImapCommand> c(new TDWImapCommand(Kind::Examine));
    c->m_folder = folder;
    c->m_modSeq = modSeq;
    return c;
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::select(const QString &folder)
{
    // SELECT is an EXAMINE whose m_writable makes name() send SELECT instead.
    std::shared_ptr<TDWImapCommand> c = examine(folder);
    c->m_writable = true;
    return c;
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::append(const QString &folder, std::unique_ptr<TDWImapLiteralSource> message, int flags,
                                                      const QDateTime &internalDate)
{
    std::shared_ptr<TDWImapCommand> c(new TDWImapCommand(Kind::Append));
    c->m_folder = folder;
    c->m_literal = std::move(message);
    c->m_appendFlags = flags;
    c->m_internalDate = internalDate;
    return c;
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::search(const QString &folder, const QByteArray &key, const QStringList &arguments)
{
    std::shared_ptr<TDWImapCommand> c(new TDWImapCommand(Kind::Search));
    c->m_folder = folder;
    c->m_searchKey = key;
    c->m_arguments = arguments;
    return c;
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::addGmailLabels(const QString &folder, quint32 uid, const QStringList &labels)
{
    std::shared_ptr<TDWImapCommand> c(new TDWImapCommand(Kind::Store));
    c->m_folder = folder;
    c->m_uid = uid;
    c->m_arguments = labels;
    return c;
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::fetch(const QString &folder, bool byUid, const TDWImapIndexSet &numbers, int requestKind,
                                                      quint64 changedSince)
{
    std::shared_ptr<TDWImapCommand> c(new TDWImapCommand(Kind::Fetch));
    c->m_folder = folder;
    c->m_byUid = byUid;
    c->m_numbers = numbers;
    c->m_requestKind = requestKind;
    c->m_changedSince = changedSince;
    return c;
}

void TDWImapCommand::setFolderInfo(const TDWImapFolderInfo &info)
{
    m_folderInfo = info;
    // A server may send one unasked; it is only trusted where CONDSTORE was asked for.
    if (!m_modSeqSent)
        m_folderInfo.highestModSeq = 0;
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::fetchBody(const QString &folder, quint32 uid, std::unique_ptr<TDWImapBodySink> sink)
{
    std::shared_ptr<TDWImapCommand> c(new TDWImapCommand(Kind::FetchBody));
    c->m_folder = folder;
    c->m_byUid = true;
    c->m_uid = uid;
    // The UID also goes into m_numbers. wireParts() copies it to m_sent, which acceptsFetch()
    // matches responses against.
    c->m_numbers.addIndex(uid);
    c->m_sink = std::move(sink);
    return c;
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::noop()
{
    return std::shared_ptr<TDWImapCommand>(new TDWImapCommand(Kind::Noop));
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::logout()
{
    return std::shared_ptr<TDWImapCommand>(new TDWImapCommand(Kind::Logout));
}

std::shared_ptr<TDWImapCommand> TDWImapCommand::authenticateXOAuth2(const QString &username, const QString &accessToken)
{
    std::shared_ptr<TDWImapCommand> c(new TDWImapCommand(Kind::Authenticate));
    // Builds the XOAUTH2 initial response: user and bearer token, separated by 0x01 bytes and
    // ending in two of them, all base64-encoded.
    c->m_initialResponse = ("user=" + username.toUtf8() + "\x01" + "auth=Bearer " + accessToken.toUtf8() + "\x01\x01").toBase64();
    return c;
}

void TDWImapCommand::setCompletion(Completion completion)
{
    // m_completion is only read or written under m_completionMutex, which cancel() and complete()
    // also take.
    std::lock_guard lock(m_completionMutex);
    m_completion = std::move(completion);
}

void TDWImapCommand::cancel()
{
    // m_cancelled is set before the completion is dropped, so bodySinkFor() stops offering this
    // command's sink from now on.
    m_cancelled = true;
    // Dropping the completion also lets go of whatever it holds (the operation waiting for it).
    std::lock_guard lock(m_completionMutex);
    m_completion = nullptr;
}

void TDWImapCommand::discard()
{
    // Only the partial body is dropped; the command's own state stays as it is.
    if (m_sink)
        m_sink->abort();
}

void TDWImapCommand::prepareRetry()
{
    // Each response gathered on an earlier attempt is cleared, so a resent command does not mix
    // old answers with new ones. m_attempts counts the tries.
    ++m_attempts;
    m_pendingParts.clear();
    m_capabilities.clear();
    m_serverIdentity.clear();
    m_folders.clear();
    m_folderInfo = {};
    m_fetched.clear();
    m_bodyMatched = false;
    m_bodyLost = false;
    m_searchResults.clear();
    // abort() clears the sink's data and writer but leaves its recorded error and listed size as
    // they are.
    if (m_sink)
        m_sink->abort();
}

void TDWImapCommand::setProgressHandler(std::function<void(qint64, qint64)> handler)
{
    // Only a body fetch has a sink, so for any other command the handler is dropped.
    if (m_sink)
        m_sink->setProgressHandler(std::move(handler));
}

QByteArray TDWImapCommand::name() const
{
    switch (m_kind) {
    case Kind::Capability: return "CAPABILITY";
    case Kind::Id: return "ID";
    case Kind::List: return "LIST";
    case Kind::Status: return "STATUS";
    case Kind::Examine: return m_writable ? "SELECT" : "EXAMINE";
    case Kind::Fetch: return m_byUid ? "UID FETCH" : "FETCH";
    case Kind::FetchBody: return "UID FETCH";
    case Kind::Noop: return "NOOP";
    case Kind::Logout: return "LOGOUT";
    case Kind::Authenticate: return "AUTHENTICATE";
    case Kind::Append: return "APPEND";
    case Kind::Search: return "UID SEARCH";
    case Kind::Store: return "UID STORE";
    }
    return {};
}

QList<QByteArray> TDWImapCommand::wireParts(const QByteArray &tag, const WireContext &context)
{
    // With LITERAL+, every literal stays within its own part, and no part waits for a go-ahead.
    const bool literalPlus = context.capabilities.contains("LITERAL+");
    // The first part is written at once. Each later part is what follows a synchronising literal's
    // size, or the AUTHENTICATE response.
    QList<QByteArray> parts{tag + ' '};
    switch (m_kind) {
    case Kind::Capability:
    case Kind::Noop:
    case Kind::Logout:
        parts.last() += name();
        break;
    case Kind::Id:
        // An empty identity sends ID NIL. Otherwise the keys come out in QVariantMap's sorted
        // order.
        if (m_clientIdentity.isEmpty()) {
            parts.last() += "ID NIL";
        } else {
            parts.last() += "ID (";
            bool first = true;
            for (auto it = m_clientIdentity.constBegin(); it != m_clientIdentity.constEnd(); ++it) {
                parts.last() += (first ? "" : " ") + quotedString(it.key()) + ' ' + quotedString(it.value().toString());
                first = false;
            }
            parts.last() += ')';
        }
        break;
    case Kind::List:
        // XLIST names Gmail's system folders on servers that know no special-use LIST.
        parts.last() += context.capabilities.contains("XLIST") && !context.capabilities.contains("SPECIAL-USE")
            ? "XLIST \"\" \"*\"" : "LIST \"\" \"*\"";
        break;
    case Kind::Status:
        parts.last() += "STATUS ";
        appendAString(parts, m_folder, literalPlus);
        parts.last() += " (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)";
        break;
    case Kind::Examine:
        parts.last() += name() + ' ';
        appendAString(parts, m_folder, literalPlus);
        // m_modSeqSent records whether CONDSTORE was actually requested. setFolderInfo() relies on
        // it to discard a HIGHESTMODSEQ that was not asked for.
        m_modSeqSent = m_modSeq && context.capabilities.contains("CONDSTORE");
        if (m_modSeqSent)
            parts.last() += " (CONDSTORE)";
        break;
    case Kind::Append:
        parts.last() += "APPEND ";
        appendAString(parts, m_folder, literalPlus);
        parts.last() += ' ' + appendFlagList(m_appendFlags);
        if (m_internalDate.isValid())
            parts.last() += " \"" + imapDateTime(m_internalDate) + '"';
        // m_literalPending keeps the line-end loop below from adding CRLF after the literal's
        // size, because the literal itself follows that size directly.
        m_literalPlus = literalPlus;
        // The size comes from the literal source, and sendLiteral() later checks the bytes read
        // against it.
        parts.last() += " {" + QByteArray::number(m_literal->size()) + (literalPlus ? "+" : "") + "}\r\n";
        m_literalPending = true;
        break;
    case Kind::Search:
        parts.last() += "UID SEARCH " + m_searchKey;
        for (const QString &argument : m_arguments) {
            parts.last() += ' ';
            appendAString(parts, argument, literalPlus);
        }
        break;
    case Kind::Store: {
        // The labels are added with +. With .SILENT the server is asked not to answer with the
        // message's new labels.
        parts.last() += "UID STORE " + QByteArray::number(m_uid) + " +X-GM-LABELS.SILENT (";
        bool first = true;
        for (const QString &label : m_arguments) {
            if (!first)
                parts.last() += ' ';
            appendAString(parts, label, literalPlus);
            first = false;
        }
        parts.last() += ')';
        break;
    }
    case Kind::Fetch: {
        // A set of sequence numbers passes through clampedTo() with the folder's message count.
        // The count is bounded to 0..UINT32_MAX first, so an unknown count of -1 becomes 0.
        m_sent = m_byUid ? m_numbers : m_numbers.clampedTo(quint32(std::clamp<qint64>(context.messageCount, 0, UINT32_MAX)));
        // With nothing to ask for, no parts are returned at all.
        if (m_sent.isEmpty())
            return {};
        // Gmail items are only requested from a server listing X-GM-EXT-1. Elsewhere those request
        // bits are ignored.
        const bool gmail = context.capabilities.contains("X-GM-EXT-1");
        // UID is requested every time, because messages() keeps only entries that carry one.
        QByteArray items = "UID";
        if (m_requestKind & TDWImapMessagesRequestKindFlags)
            items += " FLAGS";
        if (m_requestKind & TDWImapMessagesRequestKindInternalDate)
            items += " INTERNALDATE";
        if (m_requestKind & TDWImapMessagesRequestKindSize)
            items += " RFC822.SIZE";
        if (gmail && (m_requestKind & TDWImapMessagesRequestKindGmailMessageID))
            items += " X-GM-MSGID";
        if (gmail && (m_requestKind & TDWImapMessagesRequestKindGmailThreadID))
            items += " X-GM-THRID";
        if (gmail && (m_requestKind & TDWImapMessagesRequestKindGmailLabels))
            items += " X-GM-LABELS";
        // When both bits are set, full headers win over the subject-only request.
        if (m_requestKind & TDWImapMessagesRequestKindHeaders)
            items += " BODY.PEEK[HEADER.FIELDS (" + HeaderFields + ")]";
        else if (m_requestKind & TDWImapMessagesRequestKindHeaderSubject)
            items += " BODY.PEEK[HEADER.FIELDS (SUBJECT)]";
        parts.last() += name() + ' ' + m_sent.toImapSet() + " (" + items + ')';
        // CHANGEDSINCE is added only for a nonzero mod-sequence.
        if (m_changedSince != 0)
            parts.last() += " (CHANGEDSINCE " + QByteArray::number(m_changedSince) + ')';
        break;
    }
    case Kind::FetchBody:
        m_sent = m_numbers;
        // The size first, so that a body far larger than it is refused as it is announced.
        parts.last() += "UID FETCH " + QByteArray::number(m_uid) + " (UID RFC822.SIZE BODY.PEEK[])";
        break;
    case Kind::Authenticate:
        // With SASL-IR the response goes on the command line. Without it, the response is a second
        // part sent after the server's continuation.
        if (context.capabilities.contains("SASL-IR")) {
            parts.last() += "AUTHENTICATE XOAUTH2 " + m_initialResponse;
        } else {
            parts.last() += "AUTHENTICATE XOAUTH2";
            parts.append(m_initialResponse);
        }
        break;
    }
    // Every part ends a line; a part that ends in a literal's size has its line end already.
    for (qsizetype i = 0; i < parts.size(); ++i)
        if ((i == parts.size() - 1 && !m_literalPending) || !parts[i].endsWith("}\r\n"))
            parts[i] += "\r\n";
    // The parts after the first wait for the server's go-ahead.
    m_pendingParts = parts.mid(1);
    return parts;
}

bool TDWImapCommand::sendLiteral(const std::function<bool(const QByteArray &chunk, TDWError *error)> &write, TDWError *error)
{
    m_literalPending = false;
    // Rewinding first lets a retried APPEND send the message from its start again.
    if (!m_literal->rewind(error))
        return false;
    constexpr qint64 Chunk = 64 * 1024;
    QByteArray buffer(Chunk, Qt::Uninitialized);
    // Reads in 64 KiB chunks until the announced size is written. For 100,000 bytes that is 65,536
    // and then 34,464. A read of 0 before the end, or a read of more than remains, fails the
    // command, because the size already sent would no longer match.
    for (qint64 left = m_literal->size(); left > 0;) {
        const qint64 n = m_literal->read(buffer.data(), Chunk, error);
        if (n < 0)
            return false;
        if (n == 0 || n > left) {
            *error = TDWImapError::make(TDWImapError::File, QStringLiteral("The message is not as long as announced for it."));
            return false;
        }
        // fromRawData() wraps the buffer without copying it, so write must be done with the chunk
        // before the next read refills the buffer.
        if (!write(QByteArray::fromRawData(buffer.constData(), n), error))
            return false;
        left -= n;
    }
    // The command's line goes on after the literal, and ends here.
    return write("\r\n", error);
}

QByteArray TDWImapCommand::continuationReply()
{
    // Each server go-ahead takes the next queued part. Once none are left, a bare CRLF is sent.
    if (!m_pendingParts.isEmpty())
        return m_pendingParts.takeFirst();
    return "\r\n";
}

bool TDWImapCommand::acceptsFetch(const TDWImapResponse &response) const
{
    // By UID, a response counts only if it carries a UID that is in the sent set. Otherwise its
    // sequence number must be in the set.
    if (m_kind != Kind::Fetch && m_kind != Kind::FetchBody)
        return false;
    if (m_byUid)
        return response.fetch.uid && m_sent.contains(*response.fetch.uid);
    return m_sent.contains(response.number);
}

void TDWImapCommand::handleResponse(const TDWImapResponse &response, const QList<TDWImapBodySink *> &sinks)
{
    switch (response.kind) {
    // Only a CAPABILITY command collects the words. Other commands ignore an untagged capability
    // list.
    case TDWImapResponse::Kind::Capability:
        if (m_kind == Kind::Capability)
            for (const QByteArray &word : response.atoms)
                m_capabilities.append(QString::fromLatin1(word));
        break;
    case TDWImapResponse::Kind::Id:
        m_serverIdentity = response.id;
        break;
    case TDWImapResponse::Kind::Search:
        if (m_kind == Kind::Search)
            m_searchResults += response.searchResults;
        break;
    case TDWImapResponse::Kind::List:
        m_folders.append({response.mailbox, response.delimiter, TDWImapParser::folderFlagsFromAttributes(response.atoms)});
        break;
    case TDWImapResponse::Kind::Status: {
        const auto &items = response.statusItems;
        // Absent counts become -1 and absent UID values become 0, so a count that was not reported
        // is not taken for an empty folder.
        auto value = [&](const char *key, qint64 fallback) { return items.contains(key) ? qint64(items.value(key)) : fallback; };
        m_folderInfo.messageCount = value("MESSAGES", -1);
        m_folderInfo.recentCount = value("RECENT", -1);
        m_folderInfo.unseenCount = value("UNSEEN", -1);
        m_folderInfo.uidNext = quint32(value("UIDNEXT", 0));
        m_folderInfo.uidValidity = quint32(value("UIDVALIDITY", 0));
        break;
    }
    case TDWImapResponse::Kind::Fetch:
        if (m_kind == Kind::FetchBody) {
            // Only responses naming this command's UID come here (acceptsFetch).
            if (m_sink && response.fetch.size)
                m_sink->setListedSize(*response.fetch.size);
            // sinks lists the sinks that took a body from this response. If this command's sink is
            // among them, the body is this message's.
            if (m_sink && sinks.contains(m_sink.get())) {
                m_bodyMatched = true;
            } else if (response.fetch.hasBody && !sinks.isEmpty()) {
                m_bodyLost = true;
            } else if (response.fetch.hasBody && m_sink) {
                // A body that came inline: a quoted string, or nobody could take it when it began.
                m_sink->begin(response.fetch.body.size());
                m_sink->write(response.fetch.body.constData(), response.fetch.body.size());
                m_bodyMatched = true;
            }
        } else {
            // Other fetches merge by sequence number, so several responses about one message form
            // a single record.
            merge(fetchedAt(response.number), response.fetch);
        }
        break;
    default:
        break;
    }
}

TDWImapResponse::Fetch &TDWImapCommand::fetchedAt(quint32 sequence)
{
    // m_fetched stays sorted by sequence number. Appending, or reusing the last entry, is tried
    // before a binary search. Example: with entries 3 and 7, a response for 5 is inserted between
    // them, and one for 7 reuses the last entry.
    if (m_fetched.isEmpty() || m_fetched.last().first < sequence)
        return m_fetched.emplaceBack(sequence, TDWImapResponse::Fetch()).second;
    if (m_fetched.last().first == sequence)
        return m_fetched.last().second;
    const auto at = std::lower_bound(m_fetched.begin(), m_fetched.end(), sequence,
                                     [](const std::pair<quint32, TDWImapResponse::Fetch> &entry, quint32 number) { return entry.first < number; });
    if (at != m_fetched.end() && at->first == sequence)
        return at->second;
    return m_fetched.insert(at, {sequence, TDWImapResponse::Fetch()})->second;
}

TDWImapBodySink *TDWImapCommand::bodySinkFor(std::optional<quint32> uid)
{
    // No sink is offered once the command is cancelled or a body has matched, so a second body for
    // the same UID cannot overwrite the first.
    if (m_kind != Kind::FetchBody || m_cancelled || m_bodyMatched || !m_sink)
        return nullptr;
    // A UID that differs from this command's rules the sink out. A response with no UID still gets
    // the sink.
    if (uid && *uid != m_uid)
        return nullptr;
    return m_sink.get();
}

bool TDWImapCommand::hasFailedBody() const
{
    return m_kind == Kind::FetchBody && m_sink && m_sink->failed();
}

void TDWImapCommand::dropMisroutedBody(const QList<TDWImapBodySink *> &sinks)
{
    // If this sink took a body that handleResponse() did not count as a match, that content is
    // dropped.
    if (m_sink && !m_bodyMatched && sinks.contains(m_sink.get()))
        m_sink->abort();
}

void TDWImapCommand::completeTagged(const TDWImapResponse &tagged, const TDWError &selectError)
{
    if (tagged.state == TDWImapResponse::State::Ok) {
        // APPENDUID data is the UIDVALIDITY and then the UID. Any other number of values leaves
        // both unset.
        if (m_kind == Kind::Append && tagged.code == "APPENDUID") {
            const QList<QByteArray> values = tagged.codeData.simplified().split(' ');
            if (values.size() == 2) {
                m_appendedUidValidity = values[0].toUInt();
                m_appendedUid = values[1].toUInt();
            }
        }
        complete({});
        return;
    }
    // A non-null selectError from the caller is reported instead of the server's reply.
    if (!selectError.isNull()) {
        complete(selectError);
        return;
    }
    QVariantMap info{{TDWImapError::ServerTextKey, tagged.text}};
    if (!tagged.code.isEmpty())
        info.insert(TDWImapError::ResponseCodeKey, QString::fromLatin1(tagged.code));
    // A failed AUTHENTICATE becomes an Authentication error. Any other refusal becomes
    // CommandFailed.
    const bool refused = m_kind == Kind::Authenticate;
    const QString description = refused
        ? QStringLiteral("The server did not accept the sign-in: %1").arg(tagged.text)
        : QStringLiteral("The server refused %1: %2").arg(QString::fromLatin1(name()), tagged.text);
    TDWError error = TDWImapError::make(refused ? TDWImapError::Authentication : TDWImapError::CommandFailed, description, info);
    // A message the server will not give or take reaches no further than that message.
    if ((m_kind == Kind::FetchBody || m_kind == Kind::Append) && !refused)
        error = error.withScope(TDWError::Scope::Item);
    complete(error);
}

void TDWImapCommand::complete(const TDWError &error)
{
    // Only the first call counts. A later tagged reply or connection error is ignored.
    if (m_complete)
        return;
    m_complete = true;
    m_error = error;
    // A body refused or left unwritten says more than how the connection ended after it.
    if (hasFailedBody())
        m_error = m_sink->error();
    // A body fetch without an error must still have its body. Either it was lost to another sink,
    // it never matched, or it is committed here, where an empty body turns into a NotFound error.
    if (m_kind == Kind::FetchBody && m_error.isNull()) {
        if (m_bodyLost)
            m_error = TDWImapError::make(TDWImapError::Parse, QStringLiteral("The server's answer for the message with UID %1 in “%2” could not be told apart from another one.").arg(m_uid).arg(m_folder))
                          .withScope(TDWError::Scope::Item);
        else if (!m_bodyMatched)
            m_error = TDWImapError::make(TDWImapError::NotFound, QStringLiteral("The message with UID %1 is not in “%2”.").arg(m_uid).arg(m_folder));
        else
            m_sink->commit(&m_error);
    }
    // Whatever error ends a body fetch, no partial body is left behind.
    if (m_kind == Kind::FetchBody && !m_error.isNull() && m_sink)
        m_sink->abort();
    // The completion is taken out under the lock and called after the lock is released, so it can
    // call cancel() or setCompletion() without locking the mutex twice.
    Completion completion;
    {
        std::lock_guard lock(m_completionMutex);
        completion = std::move(m_completion);
        m_completion = nullptr;
    }
    if (completion)
        completion(*this);
}

QList<TDWImapMessage> TDWImapCommand::messages() const
{
    QList<TDWImapMessage> out;
    out.reserve(m_fetched.size());
    for (const auto &[sequence, fetch] : m_fetched) {
        // Data without a UID was never an answer to this command (an unsolicited flag update).
        if (fetch.uid)
            out.append(messageFromFetch(sequence, fetch));
    }
    // By UID the list is sorted by UID. Otherwise it keeps the sequence order of m_fetched.
    if (m_byUid)
        std::sort(out.begin(), out.end(), [](const TDWImapMessage &a, const TDWImapMessage &b) { return a.uid < b.uid; });
    return out;
}

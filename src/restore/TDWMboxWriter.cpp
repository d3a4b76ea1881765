/*
 * Writes an mbox file through one TDWSafeFile. open() opens it and close() commits it. Each add()
 * reads a backed-up message, makes its line ends LF, builds a From line from the header's sender
 * and the internal date, quotes any From lines, and appends the entry. A failed read or an
 * unparseable header stops at that message before any of it is appended.
 */
#include "restore/TDWMboxWriter.h"

#include "mail/TDWMessageFile.h"
#include "mail/TDWMessageText.h"
#include "platform/imap/TDWImapMessageHeader.h"


namespace {

constexpr int FileMode = 0600;

// What the envelope sender may be: one word of printable ASCII.
bool isPlainAddress(const QString &address)
{
    if (address.isEmpty())
        return false;
    for (const QChar c : address) {
        // Control characters, space and anything outside ASCII reject the address, e.g. "a b@c" or
        // a name with an accented letter.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

QByteArray headerOf(const QByteArray &message)
{
    // The header ends at the first empty line, and the slice keeps its final newline; a message
    // with no empty line is taken as all header.
    const qsizetype end = message.indexOf("\n\n");
    return end < 0 ? message : message.left(end + 1);
}

// "Thu Jan  1 00:00:00 1970", in English whatever the locale.
QByteArray asctime(const QDateTime &date)
{
    static const char *const Days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // dayOfWeek() is 1 for Monday, hence the -1; the day is padded to two columns with a space,
    // e.g. "Jan  1".
    return QByteArray(Days[day.dayOfWeek() - 1]) + ' ' + Months[day.month() - 1] + ' '
           + QByteArray::number(day.day()).rightJustified(2, ' ') + ' ' + time.toString(QStringLiteral("HH:mm:ss")).toLatin1() + ' '
           + QByteArray::number(day.year());
}

} // namespace

TDWMboxWriter::TDWMboxWriter(const QString &path, TDWSafeFile::Target target)
    : TDWMailboxWriter(path, target)
    , m_file(path, FileMode, target)
{
}

bool TDWMboxWriter::open(TDWError *error)
{
    return m_file.open(error);
}

bool TDWMboxWriter::close(TDWError *error)
{
    return m_file.commit(error);
}

std::optional<QByteArray> TDWMboxWriter::fromLine(const QByteArray &message, const QDateTime &internalDate, TDWError *error)
{
    const std::optional<TDWImapMessageHeader> header = TDWImapMessageHeader::fromBytes(headerOf(message), error);
    if (!header)
        return std::nullopt;
    const TDWImapAddress sender = TDWMessageText::senderOf(*header);
    // A sender that is not one printable word becomes MAILER-DAEMON, so the From line keeps
    // exactly two fields before the date.
    const QString address = isPlainAddress(sender.mailbox) ? sender.mailbox : QStringLiteral("MAILER-DAEMON");
    return "From " + address.toLatin1() + ' ' + asctime(internalDate) + '\n';
}

QByteArray TDWMboxWriter::quoted(const QByteArray &message)
{
    QByteArray out;
    // Reserves about one extra byte per 64 as room for the inserted '>' characters.
    out.reserve(message.size() + message.size() / 64);
    for (qsizetype start = 0; start < message.size();) {
        qsizetype end = message.indexOf('\n', start);
        // The last line may lack a newline; it then runs to the end of the message.
        end = end < 0 ? message.size() : end + 1;
        const QByteArrayView line(message.constData() + start, end - start);
        qsizetype quotes = 0;
        while (quotes < line.size() && line[quotes] == '>')
            ++quotes;
        // ">From " becomes ">>From " and "From " becomes ">From ", so a reader that strips one '>'
        // gets the original text back.
        if (line.sliced(quotes).startsWith("From "))
            out += '>';
        out += line;
        start = end;
    }
    return out;
}

bool TDWMboxWriter::add(const TDWMailboxMessage &message, TDWError *error)
{
    std::optional<QByteArray> read = message.read(error);
    if (!read)
        return false;
    QByteArray &bytes = *read;
    // Line ends are made LF first, so headerOf() finds "\n\n" and quoted() sees LF-ended lines.
    TDWMessageFile::convertLineEnds(bytes);
    const std::optional<QByteArray> from = fromLine(bytes, message.internalDate, error);
    if (!from)
        return false;
    QByteArray entry = *from + quoted(bytes);
    // Ends the last line if needed, then adds the empty line that separates entries.
    if (!entry.endsWith('\n'))
        entry += '\n';
    entry += '\n';
    return m_file.append(entry.constData(), entry.size(), error);
}

/*
 * Parses one IMAP server response line into a TDWImapResponse: continuations, tagged completions,
 * untagged states and untagged data such as FETCH, LIST, STATUS, SEARCH, ID and CAPABILITY. A
 * literal's bytes are read from the same array, right after the CRLF that follows its size. Every
 * reader takes the line and a position that it moves past whatever it read, and throws
 * TDWImapParseError carrying a position when the input does not fit. parseResponse picks a kind
 * from the first character and the first word, then hands the rest to the readers in the anonymous
 * namespace, which build on the public primitives readAtom, readQuoted, readLiteral, readNString
 * and readAString. messageFlagsFromList and folderFlagsFromAttributes turn lists of flags into bit
 * sets.
 */
#include "platform/imap/TDWImapParser.h"

#include "platform/imap/TDWImapFlags.h"
#include "platform/imap/TDWImapOffsetZone.h"

#include <QtNumeric>

#include <array>

namespace {

// Deeper nesting than any real BODYSTRUCTURE; bounds the recursion on hostile input.
constexpr int MaxListDepth = 64;

// Being [[noreturn]] lets readers such as readQuoted and readNString end on a call to fail without
// a return statement after it.
[[noreturn]] void fail(const char *what, qsizetype pos)
{
    throw TDWImapParseError(what, pos);
}

// Control bytes, space, DEL and the three delimiters end an atom. Bytes from 0x80 up count as atom
// characters, so UTF-8 in atoms passes through, and so do '[', ']', '{' and '\\'.
bool isAtomChar(char c)
{
    const uchar u = uchar(c);
    if (u <= 0x20 || u == 0x7f)
        return false;
    return c != '(' && c != ')' && c != '"';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Covers space and the byte range 9 to 13: tab, line feed, vertical tab, form feed and carriage
// return.
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The three parts of `text` between `separator`s, or without one between
// runs of white space (ends ignored); none when there are more or fewer.
std::optional<std::array<QByteArrayView, 3>> threeParts(QByteArrayView text, std::optional<char> separator)
{
    std::array<QByteArrayView, 3> parts;
    qsizetype count = 0;
    // The loop runs while at <= size, so with a separator a trailing one still yields an empty
    // last part: "a-b-" gives "a", "b" and "". After the last part, at becomes size + 1 and the
    // loop ends.
    for (qsizetype at = 0; at <= text.size();) {
        if (!separator) {
            while (at < text.size() && isSpace(text[at]))
                ++at;
            if (at == text.size())
                break;
        }
        qsizetype end = at;
        while (end < text.size() && (separator ? text[end] != *separator : !isSpace(text[end])))
            ++end;
        // A fourth part makes the text invalid at once, before it is stored: "x-y-z-w" gives none.
        if (count == 3)
            return std::nullopt;
        parts[count++] = text.sliced(at, end - at);
        at = end + (separator ? 1 : 0);
    }
    if (count != 3)
        return std::nullopt;
    return parts;
}

// Whether `word` is `upper` (an upper-case ASCII name) in any case, without
// making an upper-case copy of it.
bool isWord(QByteArrayView word, const char *upper)
{
    qsizetype i = 0;
    for (; i < word.size(); ++i) {
        const char c = word[i];
        // A mismatch or upper's terminator stops the loop, so nothing past upper's NUL is ever
        // read. For example, "uidx" against "UID" fails at i = 3 and "ui" fails at the final
        // check.
        if (upper[i] != (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) || upper[i] == '\0')
            return false;
    }
    return upper[i] == '\0';
}

// An atom as a view into `line` (see TDWImapParser::readAtom).
QByteArrayView readAtomView(const QByteArray &line, qsizetype &pos)
{
    const qsizetype start = pos;
    // Only a leading '{' is refused, so a literal is not taken for an atom; a '{' later in the
    // atom is kept as part of it.
    if (pos < line.size() && line.at(pos) == '{')
        throw TDWImapParseError("expected an atom", pos);
    while (pos < line.size()) {
        const uchar u = uchar(line.at(pos));
        if (u <= 0x20 || u == 0x7f || u == '(' || u == ')' || u == '"')
            break;
        ++pos;
    }
    if (pos == start)
        throw TDWImapParseError("expected an atom", pos);
    return QByteArrayView(line.constData() + start, pos - start);
}

char peek(const QByteArray &line, qsizetype pos)
{
    // At the end of the line this gives NUL, so comparisons with an expected character fail
    // without a bounds check. A NUL byte inside the line looks just like the end.
    return pos < line.size() ? line.at(pos) : '\0';
}

void expectChar(const QByteArray &line, qsizetype &pos, char c, const char *what)
{
    if (peek(line, pos) != c)
        fail(what, pos);
    ++pos;
}

// A space between two tokens; servers sometimes send more than one.
void expectSpace(const QByteArray &line, qsizetype &pos)
{
    // At least one space is required; skipSpaces then takes any extra ones.
    if (peek(line, pos) != ' ')
        fail("expected a space", pos);
    TDWImapParser::skipSpaces(line, pos);
}

bool atNil(const QByteArray &line, qsizetype pos)
{
    // The match ignores case and needs a non-atom character or the end of the line after the three
    // letters, so "nil)" is NIL while "NILS" and "nil1" are atoms.
    return line.size() - pos >= 3 && qstrnicmp(line.constData() + pos, "NIL", 3) == 0
        && (pos + 3 == line.size() || !isAtomChar(line.at(pos + 3)));
}

QVariant readValueAt(const QByteArray &line, qsizetype &pos, int depth)
{
    const char c = peek(line, pos);
    if (c == '(') {
        // depth counts the enclosing lists, so 64 nested lists read fine and the 65th opening
        // parenthesis throws.
        if (depth >= MaxListDepth)
            fail("lists nested too deeply", pos);
        ++pos;
        QVariantList items;
        while (true) {
            TDWImapParser::skipSpaces(line, pos);
            if (peek(line, pos) == ')') {
                ++pos;
                return items;
            }
            // Checked after the closing parenthesis test, so a list cut off by the end of the line
            // reports that rather than a missing atom.
            if (pos >= line.size())
                fail("unterminated list", pos);
            items.append(readValueAt(line, pos, depth + 1));
        }
    }
    if (c == '"')
        return TDWImapParser::readQuoted(line, pos);
    if (c == '{')
        return TDWImapParser::readLiteral(line, pos);
    // NIL becomes a null QVariant; any other bare word becomes an atom's bytes.
    if (atNil(line, pos)) {
        pos += 3;
        return QVariant();
    }
    return TDWImapParser::readAtom(line, pos);
}

QString restAsText(const QByteArray &line, qsizetype pos)
{
    // Trimming also drops a CR and LF left at the end of the line.
    return QString::fromUtf8(line.mid(pos)).trimmed();
}

// resp-text: an optional "[CODE data]" and the human-readable rest.
void readResponseText(const QByteArray &line, qsizetype &pos, TDWImapResponse &r)
{
    TDWImapParser::skipSpaces(line, pos);
    // For example, "[UIDNEXT 4392] Predicted" gives code "UIDNEXT", codeData "4392", codeNumber
    // 4392 and text "Predicted". "[READ-WRITE]" gives a code with null codeData.
    if (peek(line, pos) == '[') {
        // Find the closing bracket outside quoted strings; without one the whole rest is text.
        qsizetype end = pos + 1;
        bool quoted = false;
        for (; end < line.size(); ++end) {
            const char c = line.at(end);
            // A backslash inside quotes skips the byte after it, so an escaped quote or bracket
            // does not end the scan.
            if (quoted && c == '\\')
                ++end;
            else if (c == '"')
                quoted = !quoted;
            else if (!quoted && c == ']')
                break;
        }
        // Without a closing bracket pos stays at '[', and the bracket becomes part of text.
        if (end < line.size()) {
            const QByteArray inside = line.mid(pos + 1, end - pos - 1);
            const qsizetype space = inside.indexOf(' ');
            r.code = (space < 0 ? inside : inside.left(space)).toUpper();
            r.codeData = space < 0 ? QByteArray() : inside.mid(space + 1).trimmed();
            if (r.codeData.startsWith('(')) {
                try {
                    qsizetype p = 0;
                    r.codeList = TDWImapParser::readAStringList(r.codeData, p);
                } catch (const TDWImapParseError &) {
                    // A code we cannot read is only information; its text stays in codeData.
                }
            } else if (r.code == "CAPABILITY") {
                for (const QByteArray &word : r.codeData.split(' '))
                    if (!word.isEmpty())
                        r.codeList.append(word.toUpper());
            } else if (!r.codeData.isEmpty() && r.codeData.size() <= 20
                       && std::all_of(r.codeData.begin(), r.codeData.end(), isDigit)) {
                bool ok = false;
                const quint64 n = r.codeData.toULongLong(&ok);
                if (ok)
                    r.codeNumber = n;
            }
            pos = end + 1;
        }
    }
    r.text = restAsText(line, pos);
}

QList<QByteArray> readAtomsToEnd(const QByteArray &line, qsizetype &pos)
{
    // Each word is upper-cased. A quoted string or literal among them throws, because readAtom
    // refuses '"' and a leading '{'.
    QList<QByteArray> atoms;
    while (true) {
        TDWImapParser::skipSpaces(line, pos);
        if (pos >= line.size())
            return atoms;
        atoms.append(TDWImapParser::readAtom(line, pos).toUpper());
    }
}

QString mailboxName(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes);
}

void readList(const QByteArray &line, qsizetype &pos, TDWImapResponse &r)
{
    // For `* LIST (\HasNoChildren) "/" INBOX`, atoms holds the attribute, delimiter is '/' and
    // mailbox is "INBOX". A NIL delimiter leaves delimiter unset, and only the first byte of a
    // quoted one is kept.
    expectSpace(line, pos);
    r.atoms = TDWImapParser::readAStringList(line, pos);
    expectSpace(line, pos);
    if (atNil(line, pos)) {
        pos += 3;
    } else {
        const QByteArray delimiter = TDWImapParser::readQuoted(line, pos);
        if (!delimiter.isEmpty())
            r.delimiter = QChar::fromLatin1(delimiter.at(0));
    }
    expectSpace(line, pos);
    r.mailbox = mailboxName(TDWImapParser::readAString(line, pos));
    // LIST-EXTENDED data may follow; nothing of it is used.
}

void readStatus(const QByteArray &line, qsizetype &pos, TDWImapResponse &r)
{
    expectSpace(line, pos);
    r.mailbox = mailboxName(TDWImapParser::readAString(line, pos));
    // skipSpaces rather than expectSpace, so "INBOX(" with no space is accepted too.
    TDWImapParser::skipSpaces(line, pos);
    expectChar(line, pos, '(', "expected the STATUS items");
    while (true) {
        TDWImapParser::skipSpaces(line, pos);
        if (peek(line, pos) == ')') {
            ++pos;
            return;
        }
        const QByteArray name = TDWImapParser::readAtom(line, pos).toUpper();
        expectSpace(line, pos);
        // For "(MESSAGES 3 UIDNEXT 7)" the items are MESSAGES = 3 and UIDNEXT = 7, with names
        // upper-cased.
        r.statusItems.insert(name, TDWImapParser::readNumber(line, pos, std::numeric_limits<quint64>::max()));
    }
}

void readId(const QByteArray &line, qsizetype &pos, TDWImapResponse &r)
{
    expectSpace(line, pos);
    // "ID NIL" leaves id empty.
    if (atNil(line, pos)) {
        pos += 3;
        return;
    }
    expectChar(line, pos, '(', "expected the ID fields");
    while (true) {
        TDWImapParser::skipSpaces(line, pos);
        if (peek(line, pos) == ')') {
            ++pos;
            return;
        }
        const std::optional<QByteArray> key = TDWImapParser::readNString(line, pos);
        expectSpace(line, pos);
        const std::optional<QByteArray> value = TDWImapParser::readNString(line, pos);
        // A pair whose key is NIL is read and dropped; a NIL value is stored as a null QVariant.
        if (key)
            r.id.insert(QString::fromUtf8(*key), value ? QVariant(QString::fromUtf8(*value)) : QVariant());
    }
}

// A FETCH item name with its section and origin: "UID", "BODY[HEADER.FIELDS (DATE)]", "BODY[]<0>".
void readFetchItemName(const QByteArray &line, qsizetype &pos, QByteArrayView *name, std::optional<QByteArray> *section)
{
    const qsizetype start = pos;
    // The name stops at '[' so that the section is read on its own. name points into line and is
    // valid only while line lives.
    while (pos < line.size() && isAtomChar(line.at(pos)) && line.at(pos) != '[')
        ++pos;
    if (pos == start)
        fail("expected a FETCH item", pos);
    *name = QByteArrayView(line.constData() + start, pos - start);
    if (peek(line, pos) != '[')
        return;
    const qsizetype open = pos;
    bool quoted = false;
    // Quotes are honoured, so a ']' inside a quoted header field name does not end the section.
    for (++pos; pos < line.size(); ++pos) {
        const char c = line.at(pos);
        if (quoted && c == '\\')
            ++pos;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ']')
            break;
    }
    if (pos >= line.size())
        fail("unterminated section", open);
    *section = line.mid(open + 1, pos - open - 1).toUpper();
    ++pos;
    // The partial origin is checked for form and then discarded.
    if (peek(line, pos) == '<') {
        ++pos;
        TDWImapParser::readNumber(line, pos, std::numeric_limits<quint64>::max());
        expectChar(line, pos, '>', "expected '>' after the origin");
    }
}

void readFetch(const QByteArray &line, qsizetype &pos, TDWImapResponse &r)
{
    TDWImapParser::skipSpaces(line, pos);
    expectChar(line, pos, '(', "expected the FETCH items");
    TDWImapResponse::Fetch &f = r.fetch;
    while (true) {
        TDWImapParser::skipSpaces(line, pos);
        if (peek(line, pos) == ')') {
            ++pos;
            break;
        }
        QByteArrayView name;
        std::optional<QByteArray> section;
        readFetchItemName(line, pos, &name, &section);
        expectSpace(line, pos);
        // A bare name and one with a section are told apart, so "BODY" without a section (the
        // BODYSTRUCTURE form) is skipped below, while "BODY[]" is the body.
        if (isWord(name, "UID") && !section) {
            f.uid = quint32(TDWImapParser::readNumber(line, pos, std::numeric_limits<quint32>::max()));
        } else if (isWord(name, "FLAGS") && !section) {
            f.flags = TDWImapParser::readAStringList(line, pos);
        } else if (isWord(name, "INTERNALDATE") && !section) {
            const std::optional<QByteArray> text = TDWImapParser::readNString(line, pos);
            if (text)
                f.internalDate = TDWImapParser::parseInternalDate(*text);
        } else if (isWord(name, "RFC822.SIZE") && !section) {
            f.size = qint64(TDWImapParser::readNumber(line, pos, std::numeric_limits<qint64>::max()));
        } else if (isWord(name, "X-GM-MSGID") && !section) {
            f.gmailMessageID = TDWImapParser::readNumber(line, pos, std::numeric_limits<quint64>::max());
        } else if (isWord(name, "X-GM-THRID") && !section) {
            f.gmailThreadID = TDWImapParser::readNumber(line, pos, std::numeric_limits<quint64>::max());
        } else if (isWord(name, "X-GM-LABELS") && !section) {
            f.gmailLabels = TDWImapParser::readAStringList(line, pos);
        } else if ((isWord(name, "RFC822") && !section) || ((isWord(name, "BODY") || isWord(name, "BINARY")) && section && section->isEmpty())) {
            f.hasBody = true;
            f.body = TDWImapParser::readNString(line, pos).value_or(QByteArray());
        } else if ((isWord(name, "RFC822.HEADER") && !section) || (isWord(name, "BODY") && section && section->startsWith("HEADER"))) {
            f.headerFields = TDWImapParser::readNString(line, pos).value_or(QByteArray());
        } else {
            // Unknown items such as ENVELOPE are read as a generic value and dropped, so the next
            // item name is found.
            readValueAt(line, pos, 0);
        }
    }
}

} // namespace

namespace TDWImapParser {

void skipSpaces(const QByteArray &line, qsizetype &pos)
{
    // Only the space character is skipped; a tab is left for the caller.
    while (pos < line.size() && line.at(pos) == ' ')
        ++pos;
}

bool atEnd(const QByteArray &line, qsizetype pos)
{
    // pos is a copy here, so the caller's position does not move.
    skipSpaces(line, pos);
    return pos >= line.size();
}

QByteArray readAtom(const QByteArray &line, qsizetype &pos)
{
    return readAtomView(line, pos).toByteArray();
}

quint64 readNumber(const QByteArray &line, qsizetype &pos, quint64 max)
{
    const qsizetype start = pos;
    quint64 value = 0;
    while (pos < line.size() && isDigit(line.at(pos))) {
        const quint64 digit = quint64(line.at(pos) - '0');
        // The checks are made after each digit, so for max 4294967295 the input "4294967296" fails
        // at its last digit. The error points at the start of the number.
        if (qMulOverflow(value, quint64(10), &value) || qAddOverflow(value, digit, &value) || value > max)
            fail("number too large", start);
        ++pos;
    }
    if (pos == start)
        fail("expected a number", pos);
    return value;
}

QByteArray readQuoted(const QByteArray &line, qsizetype &pos)
{
    expectChar(line, pos, '"', "expected a quoted string");
    // Without escapes (almost always) the string is a plain slice of the line.
    for (qsizetype end = pos; end < line.size(); ++end) {
        const char c = line.at(end);
        if (c == '"') {
            const QByteArray out = line.mid(pos, end - pos);
            pos = end + 1;
            return out;
        }
        if (c == '\\' || c == '\r' || c == '\n')
            break;
    }
    QByteArray out;
    while (pos < line.size()) {
        const char c = line.at(pos++);
        if (c == '"')
            return out;
        if (c == '\r' || c == '\n')
            fail("line break in a quoted string", pos - 1);
        // A backslash takes the next byte literally: "a\\\"b" gives a"b. A backslash as the last
        // byte of the line ends the loop and reports an unterminated string.
        if (c == '\\') {
            if (pos >= line.size())
                break;
            out.append(line.at(pos++));
        } else {
            out.append(c);
        }
    }
    fail("unterminated quoted string", pos);
}

QByteArray readLiteral(const QByteArray &line, qsizetype &pos)
{
    expectChar(line, pos, '{', "expected a literal");
    // The limit of qint64's maximum keeps the later cast to qsizetype from going negative.
    const quint64 size = readNumber(line, pos, std::numeric_limits<qint64>::max());
    // The "{n+}" form is accepted as well as "{n}".
    if (peek(line, pos) == '+')
        ++pos;
    expectChar(line, pos, '}', "expected '}'");
    expectChar(line, pos, '\r', "expected CRLF after a literal's size");
    expectChar(line, pos, '\n', "expected CRLF after a literal's size");
    // The size is compared with the bytes actually left, so a size larger than the line throws
    // instead of giving a short slice. "{5}\r\nhello" gives "hello" with pos after the 'o'.
    if (size > quint64(line.size() - pos))
        fail("literal longer than the response", pos);
    const QByteArray out = line.mid(pos, qsizetype(size));
    pos += qsizetype(size);
    return out;
}

std::optional<QByteArray> readNString(const QByteArray &line, qsizetype &pos)
{
    if (atNil(line, pos)) {
        pos += 3;
        return std::nullopt;
    }
    const char c = peek(line, pos);
    // Unlike readAString, an atom is not accepted here: only NIL, a quoted string or a literal.
    if (c == '"')
        return readQuoted(line, pos);
    if (c == '{')
        return readLiteral(line, pos);
    fail("expected a string or NIL", pos);
}

QByteArray readAString(const QByteArray &line, qsizetype &pos)
{
    // NIL is not special here: it comes back as the three bytes "NIL".
    const char c = peek(line, pos);
    if (c == '"')
        return readQuoted(line, pos);
    if (c == '{')
        return readLiteral(line, pos);
    return readAtom(line, pos);
}

QList<QByteArray> readAStringList(const QByteArray &line, qsizetype &pos)
{
    QList<QByteArray> items;
    // NIL in place of the whole list gives an empty list. Items may be atoms, quoted strings or
    // literals, and system flags such as \Seen are atoms, because '\\' is an atom character.
    if (atNil(line, pos)) {
        pos += 3;
        return items;
    }
    expectChar(line, pos, '(', "expected a list");
    while (true) {
        skipSpaces(line, pos);
        if (peek(line, pos) == ')') {
            ++pos;
            return items;
        }
        items.append(readAString(line, pos));
    }
}

QVariant readValue(const QByteArray &line, qsizetype &pos)
{
    return readValueAt(line, pos, 0);
}

std::optional<QDateTime> parseInternalDate(const QByteArray &text)
{
    static const char *const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // Read in place: every message of a listing has one, and copies of its
    // parts were most of the listing parser's allocations.
    const std::optional<std::array<QByteArrayView, 3>> parts = threeParts(text, std::nullopt);
    if (!parts)
        return std::nullopt;
    const std::optional<std::array<QByteArrayView, 3>> date = threeParts((*parts)[0], '-');
    const std::optional<std::array<QByteArrayView, 3>> time = threeParts((*parts)[1], ':');
    const QByteArrayView zone = (*parts)[2];
    if (!date || !time || zone.size() != 5 || (zone[0] != '+' && zone[0] != '-'))
        return std::nullopt;
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (isWord((*date)[1], months[i]))
            month = i + 1;
    bool okDay, okYear, okH, okM, okS, okZone;
    const int day = (*date)[0].toInt(&okDay);
    const int year = (*date)[2].toInt(&okYear);
    const int h = (*time)[0].toInt(&okH), m = (*time)[1].toInt(&okM), s = (*time)[2].toInt(&okS);
    const int zoneValue = zone.sliced(1).toInt(&okZone);
    // toInt would accept "-100" after the sign, so the digit test on zone[1] rejects a second
    // sign, as in "+-100".
    if (!month || !okDay || !okYear || !okH || !okM || !okS || !okZone || !isDigit(zone[1]))
        return std::nullopt;
    const QDate d(year, month, day);
    const QTime t(h, m, s);
    // "-0130" gives zoneValue 130, so (1 * 3600 + 30 * 60) * -1 = -5400 seconds.
    const int offset = (zoneValue / 100 * 3600 + zoneValue % 100 * 60) * (zone[0] == '-' ? -1 : 1);
    // QDate and QTime reject out-of-range day, month and time values. The zone is limited to
    // minutes below 60 and hours up to 14, so "+1400" passes while "+1500" and "+0160" do not.
    if (!d.isValid() || !t.isValid() || zoneValue % 100 >= 60 || zoneValue / 100 > 14)
        return std::nullopt;
    return QDateTime(d, t, TDWImapOffsetZone::forOffset(offset));
}

int messageFlagsFromList(const QList<QByteArray> &flags)
{
    static constexpr std::pair<const char *, int> known[] = {
        {"\\SEEN", TDWImapMessageFlagSeen},
        {"\\ANSWERED", TDWImapMessageFlagAnswered},
        {"\\FLAGGED", TDWImapMessageFlagFlagged},
        {"\\DELETED", TDWImapMessageFlagDeleted},
        {"\\DRAFT", TDWImapMessageFlagDraft},
        {"$MDNSENT", TDWImapMessageFlagMDNSent},
        {"$FORWARDED", TDWImapMessageFlagForwarded},
        {"$SUBMITPENDING", TDWImapMessageFlagSubmitPending},
        {"$SUBMITTED", TDWImapMessageFlagSubmitted},
    };
    int bits = TDWImapMessageFlagNone;
    // isWord compares ignoring case without copying. Unknown flags and keywords add no bit, and a
    // repeated flag sets its bit once.
    for (const QByteArray &flag : flags)
        for (const auto &[name, bit] : known)
            if (isWord(flag, name))
                bits |= bit;
    return bits;
}

int folderFlagsFromAttributes(const QList<QByteArray> &attributes)
{
    static const QList<std::pair<QByteArray, int>> known = {
        {"\\MARKED", TDWImapFolderFlagMarked},
        {"\\UNMARKED", TDWImapFolderFlagUnmarked},
        {"\\NOSELECT", TDWImapFolderFlagNoSelect},
        {"\\NONEXISTENT", TDWImapFolderFlagNoSelect},
        {"\\NOINFERIORS", TDWImapFolderFlagNoInferiors},
        {"\\HASCHILDREN", TDWImapFolderFlagHasChildren},
        {"\\HASNOCHILDREN", TDWImapFolderFlagHasNoChildren},
        {"\\INBOX", TDWImapFolderFlagInbox},
        {"\\SENT", TDWImapFolderFlagSent},
        {"\\STARRED", TDWImapFolderFlagStarred},
        {"\\FLAGGED", TDWImapFolderFlagStarred},
        {"\\ALLMAIL", TDWImapFolderFlagAllMail},
        {"\\ALL", TDWImapFolderFlagAllMail},
        {"\\TRASH", TDWImapFolderFlagTrash},
        {"\\DRAFTS", TDWImapFolderFlagDrafts},
        {"\\SPAM", TDWImapFolderFlagSpam},
        {"\\JUNK", TDWImapFolderFlagSpam},
        {"\\IMPORTANT", TDWImapFolderFlagImportant},
        {"\\ARCHIVE", TDWImapFolderFlagArchive},
    };
    int bits = TDWImapFolderFlagNone;
    for (const QByteArray &attribute : attributes) {
        // Several attributes share a bit: \NonExistent with \NoSelect, \Flagged with \Starred,
        // \All with \AllMail, and \Junk with \Spam.
        const QByteArray upper = attribute.toUpper();
        for (const auto &[name, bit] : known)
            if (upper == name)
                bits |= bit;
    }
    return bits;
}

TDWImapResponse parseResponse(const QByteArray &line)
{
    TDWImapResponse r;
    qsizetype pos = 0;
    if (line.isEmpty())
        fail("empty response", 0);

    // A continuation's text is the trimmed rest after '+'.
    if (line.at(0) == '+') {
        r.kind = TDWImapResponse::Kind::Continuation;
        r.text = restAsText(line, 1);
        return r;
    }

    // Any first character other than '+' or '*' starts a tag, which must be followed by OK, NO or
    // BAD.
    if (line.at(0) != '*') {
        r.kind = TDWImapResponse::Kind::Tagged;
        r.tag = readAtom(line, pos);
        expectSpace(line, pos);
        const QByteArray word = readAtom(line, pos).toUpper();
        if (word == "OK")
            r.state = TDWImapResponse::State::Ok;
        else if (word == "NO")
            r.state = TDWImapResponse::State::No;
        else if (word == "BAD")
            r.state = TDWImapResponse::State::Bad;
        else
            fail("expected OK, NO or BAD after a tag", pos);
        readResponseText(line, pos, r);
        return r;
    }

    ++pos;
    expectSpace(line, pos);
    // A number after "* " is message data, as in "* 23 EXISTS" or "* 5 FETCH (...)". An unknown
    // word there is only stored in command.
    if (isDigit(peek(line, pos))) {
        r.number = quint32(readNumber(line, pos, std::numeric_limits<quint32>::max()));
        expectSpace(line, pos);
        const QByteArrayView word = readAtomView(line, pos);
        if (isWord(word, "FETCH")) {
            r.kind = TDWImapResponse::Kind::Fetch;
            readFetch(line, pos, r);
        } else if (isWord(word, "EXISTS"))
            r.kind = TDWImapResponse::Kind::Exists;
        else if (isWord(word, "RECENT"))
            r.kind = TDWImapResponse::Kind::Recent;
        else if (isWord(word, "EXPUNGE"))
            r.kind = TDWImapResponse::Kind::Expunge;
        else
            r.command = word.toByteArray().toUpper();
    } else {
        const QByteArray word = readAtom(line, pos).toUpper();
        static const QList<std::pair<QByteArray, TDWImapResponse::State>> states = {
            {"OK", TDWImapResponse::State::Ok}, {"NO", TDWImapResponse::State::No},
            {"BAD", TDWImapResponse::State::Bad}, {"PREAUTH", TDWImapResponse::State::PreAuth},
            {"BYE", TDWImapResponse::State::Bye}};
        for (const auto &[name, state] : states) {
            if (word == name) {
                r.kind = TDWImapResponse::Kind::State;
                r.state = state;
                readResponseText(line, pos, r);
                return r;
            }
        }
        if (word == "CAPABILITY") {
            r.kind = TDWImapResponse::Kind::Capability;
            r.atoms = readAtomsToEnd(line, pos);
        } else if (word == "LIST" || word == "XLIST" || word == "LSUB") {
            r.kind = TDWImapResponse::Kind::List;
            r.command = word;
            readList(line, pos, r);
            return r;
        } else if (word == "STATUS") {
            r.kind = TDWImapResponse::Kind::Status;
            readStatus(line, pos, r);
        } else if (word == "FLAGS") {
            r.kind = TDWImapResponse::Kind::Flags;
            expectSpace(line, pos);
            r.atoms = readAStringList(line, pos);
        } else if (word == "ID") {
            r.kind = TDWImapResponse::Kind::Id;
            readId(line, pos, r);
        } else if (word == "SEARCH") {
            r.kind = TDWImapResponse::Kind::Search;
            // atEnd ignores trailing spaces, and expectSpace needs a space before each number. "*
            // SEARCH 2 5 8" gives 2, 5 and 8, and "* SEARCH" gives none.
            while (!atEnd(line, pos)) {
                expectSpace(line, pos);
                r.searchResults.append(quint32(readNumber(line, pos, std::numeric_limits<quint32>::max())));
            }
        } else {
            // An unknown untagged word keeps its upper-cased name in command and returns without
            // checking the rest of the line.
            r.command = word;
            return r;
        }
    }
    // Anything left over after a kind that was read throws, except where the kind is still Other.
    if (r.kind != TDWImapResponse::Kind::Other && !atEnd(line, pos))
        fail("unexpected data at the end of the response", pos);
    return r;
}

} // namespace TDWImapParser

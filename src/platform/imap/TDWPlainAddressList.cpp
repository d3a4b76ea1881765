#include "platform/imap/TDWPlainAddressList.h"

namespace {

bool isAlphaNumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Marks that GMime keeps as they are in a display name's word.
bool isNameCharacter(char c)
{
    return isAlphaNumeric(c) || c == '-' || c == '_' || c == '\'';
}

bool isLocalCharacter(char c)
{
    return isAlphaNumeric(c) || c == '-' || c == '_' || c == '+';
}

bool isDomainCharacter(char c)
{
    return isAlphaNumeric(c) || c == '-';
}

// Runs of `accepted` characters, one `separator` between two, none empty:
// GMime refuses an empty dot-separated run and drops a domain's trailing dot,
// so both are left to it.
template<typename Accepted>
bool isSeparatedRuns(QByteArrayView text, char separator, Accepted accepted)
{
    if (text.isEmpty() || text.front() == separator || text.back() == separator)
        return false;
    char previous = 0;
    for (const char c : text) {
        if (c == separator ? previous == separator : !accepted(c))
            return false;
        previous = c;
    }
    return true;
}

bool isPlainAddress(QByteArrayView address)
{
    const qsizetype at = address.indexOf('@');
    if (at < 0)
        return false;
    const QByteArrayView domain = address.sliced(at + 1);
    // GMime writes international ("xn--") labels in Unicode.
    for (qsizetype i = 0; i + 4 <= domain.size(); ++i)
        if (domain.sliced(i, 4).compare(QByteArrayView("xn--"), Qt::CaseInsensitive) == 0)
            return false;
    return isSeparatedRuns(address.first(at), '.', isLocalCharacter) && isSeparatedRuns(domain, '.', isDomainCharacter);
}

// Words of name characters, one space between two.
bool isPlainName(QByteArrayView name)
{
    return isSeparatedRuns(name, ' ', isNameCharacter);
}

// One mailbox of the list: "address", "<address>" or "name <address>".
bool readMailbox(QByteArrayView item, TDWImapAddress *mailbox)
{
    QByteArrayView name;
    QByteArrayView address = item;
    if (item.endsWith('>')) {
        const qsizetype open = item.indexOf('<');
        if (open < 0)
            return false;
        address = item.sliced(open + 1, item.size() - open - 2);
        if (open > 0) {
            if (open < 2 || item[open - 1] != ' ')
                return false;
            name = item.first(open - 1);
            if (!isPlainName(name))
                return false;
        }
    }
    if (!isPlainAddress(address))
        return false;
    // GMime gives an empty name, not none, to a mailbox without one.
    *mailbox = {QString::fromLatin1(name.isNull() ? QByteArrayView("") : name), QString::fromLatin1(address)};
    return true;
}

} // namespace

bool TDWPlainAddressList::appendMailboxes(QByteArrayView value, QList<TDWImapAddress> *out)
{
    const qsizetype before = out->size();
    for (qsizetype start = 0;;) {
        const qsizetype comma = value.indexOf(',', start);
        const qsizetype end = comma < 0 ? value.size() : comma;
        TDWImapAddress mailbox;
        if (!readMailbox(value.sliced(start, end - start), &mailbox)) {
            out->resize(before);
            return false;
        }
        out->append(std::move(mailbox));
        if (comma < 0)
            return true;
        // A comma and at most one space between two mailboxes.
        start = comma + 1;
        if (start < value.size() && value[start] == ' ')
            ++start;
    }
}

/*
 * Turns IMAP header fields into display text and a folder name for a message. Addresses become
 * names, and the other parties of a message become a "who" line. Subjects lose their reply and
 * forward prefixes and list tags, or are capitalised word by word before being turned into a
 * filename. User-facing fallbacks such as "me" and "(no subject)" are looked up under the
 * "TDWMessageText" translation context.
 */
#include "mail/TDWMessageText.h"

#include "common/TDWFileUtils.h"

#include <QCoreApplication>
#include <QStringList>

#include <optional>

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("TDWMessageText", text);
}

bool isAsciiLetterOrDigit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Every message's folder name goes through here: plain ASCII, nearly every
// subject, is done without Qt's Unicode case tables, with the same result.
std::optional<QString> asciiCapitalised(const QString &text)
{
    // The buffer is left uninitialised because the loop writes every unit; on the first non-ASCII
    // unit the partial result is dropped and capitalised() takes the Unicode path.
    QString result(text.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(result.data());
    bool wordStart = true;
    for (const QChar c : text) {
        char16_t unit = c.unicode();
        if (unit >= 0x80)
            return std::nullopt;
        const bool letterOrDigit = isAsciiLetterOrDigit(unit);
        // A word is a run of ASCII letters and digits: "hELLO wORLD-2x" becomes "Hello World-2x".
        // The digit starts the word, so its "x" is lowercased.
        if (unit >= u'A' && unit <= u'Z' && !wordStart)
            unit += u'a' - u'A';
        else if (unit >= u'a' && unit <= u'z' && wordStart)
            unit -= u'a' - u'A';
        *out++ = unit;
        wordStart = !letterOrDigit;
    }
    return result;
}

QString capitalised(const QString &text)
{
    if (std::optional<QString> ascii = asciiCapitalised(text))
        return *std::move(ascii);
    // Lowercases the whole text first, so only the first letter or number of each word ends up
    // uppercase.
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar &c : result) {
        if (wordStart && c.isLetterOrNumber())
            c = c.toUpper();
        wordStart = !c.isLetterOrNumber();
    }
    return result;
}

} // namespace

QString TDWMessageText::stringFromAddress(const TDWImapAddress &address)
{
    // The display name wins over the mailbox. With neither, the result is an empty but non-null
    // string.
    if (!address.displayName.isEmpty())
        return address.displayName;
    if (!address.mailbox.isEmpty())
        return address.mailbox;
    return QStringLiteral("");
}

QString TDWMessageText::stringFromAddressArray(const QList<TDWImapAddress> &addresses)
{
    // An empty list gives a null string, while addresses without names still take an empty slot in
    // the join.
    if (addresses.isEmpty())
        return {};
    QStringList parts;
    for (const TDWImapAddress &address : addresses)
        parts.append(stringFromAddress(address));
    return parts.join(QStringLiteral(", "));
}

TDWImapAddress TDWMessageText::senderOf(const TDWImapMessageHeader &header)
{
    // Most messages carry no Sender; it stands in only for a missing From.
    if (!header.from.mailbox.isEmpty() || !header.from.displayName.isEmpty())
        return header.from;
    return header.sender;
}

QString TDWMessageText::whoFromMessage(const TDWImapMessageHeader &header, const QString &accountUsername)
{
    // The sender comes first, then To, Cc and Bcc. Only addresses whose mailbox differs from the
    // account's username are kept, and duplicates stay.
    QList<TDWImapAddress> parties;
    const TDWImapAddress sender = senderOf(header);
    if (!sender.mailbox.isEmpty() || !sender.displayName.isEmpty())
        parties.append(sender);
    parties += header.to;
    parties += header.cc;
    parties += header.bcc;
    QStringList others;
    for (const TDWImapAddress &address : parties) {
        // An address without a mailbox cannot be told apart from the account's own.
        if (address.mailbox.isEmpty() || address.mailbox.compare(accountUsername, Qt::CaseInsensitive) == 0)
            continue;
        others.append(stringFromAddress(address));
    }
    if (others.isEmpty())
        return translated("me");
    return others.join(QStringLiteral(", "));
}

QString TDWMessageText::titleFor(const TDWImapMessageHeader &header)
{
    // Only a null subject is replaced; an empty subject is returned as it is.
    if (header.subject.isNull())
        return translated("(no subject)");
    return header.subject;
}

QString TDWMessageText::stringByRemovingSubjectPrefixesFrom(const QString &title)
{
    if (title.isNull())
        return {};
    QString text = title;
    for (;;) {
        // The prefix must be exactly "re" or "fwd" in any case. "Re: [list] Fwd: Hi" sheds "Re",
        // then "[list]", then "Fwd", and gives "Hi".
        for (qsizetype colon = text.indexOf(QLatin1Char(':')); colon >= 0; colon = text.indexOf(QLatin1Char(':'))) {
            const QString prefix = text.left(colon).toLower();
            if (prefix != QLatin1String("re") && prefix != QLatin1String("fwd"))
                break;
            text = text.mid(colon + 1).trimmed();
        }
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (!text.startsWith(QLatin1Char('[')) || close < 0)
            return text;
        text = text.mid(close + 1).trimmed();
    }
}

QString TDWMessageText::dirNameForSubject(const QString &subject)
{
    QString text = subject;
    // Only the text after the last colon is kept: "Re: Plan: Notes" gives " Notes", and "Agenda:"
    // falls back to "no subject".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0)
        text = text.mid(colon + 1);
    if (text.isEmpty())
        text = translated("no subject");
    return TDWFileUtils::generateFilenameFromString(capitalised(text));
}

/*
 * Parses vCard and iCalendar text into a tree of components. The text is first unfolded into
 * logical lines, and propertyOf splits each line into group, upper-cased name, parameters and raw
 * value at the first colon outside quotes. read() keeps a stack of open components, pushing one on
 * BEGIN and attaching the innermost to its parent on END. Values stay escaped until text() or
 * parts() undo the escapes, so parts() can split at unescaped semicolons first.
 */
#include "services/TDWCardCalReader.h"

#include <optional>

namespace {

// The text's logical lines: a line break followed by a space or a tab continues the line.
QStringList unfoldedLines(const QString &text)
{
    QStringList lines;
    QString current;
    // Line ends are normalised to "\n" before splitting, so no "\r" is left at the end of a line;
    // a lone "\r" does not end a line.
    const QStringList physical = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    for (const QString &line : physical) {
        // Exactly one leading blank is dropped: "DESCRIPTION:ab" followed by " cd" gives
        // "DESCRIPTION:abcd".
        if (!line.isEmpty() && (line.front() == u' ' || line.front() == u'\t')) {
            current += line.mid(1);
            continue;
        }
        // Empty physical lines never become logical lines, because an empty `current` is not kept.
        if (!current.isEmpty())
            lines << current;
        current = line;
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

// Splits at each `separator` outside double quotes.
QStringList splitOutsideQuotes(const QString &text, QChar separator)
{
    QStringList parts;
    QString part;
    bool quoted = false;
    for (const QChar c : text) {
        // The quote character itself stays in the part; only the separator is left out, and
        // propertyOf strips the quotes afterwards.
        if (c == u'"')
            quoted = !quoted;
        else if (c == separator && !quoted) {
            parts << part;
            part.clear();
            continue;
        }
        part += c;
    }
    parts << part;
    return parts;
}

std::optional<TDWCardCalReader::Property> propertyOf(const QString &line)
{
    // The value starts after the first colon outside a quoted parameter value.
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size() && colon < 0; ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else if (line[i] == u':' && !quoted)
            colon = i;
    }
    // Covers both a line with no colon (-1) and one starting with a colon (0, no name).
    if (colon <= 0)
        return std::nullopt;
    QStringList head = splitOutsideQuotes(line.left(colon), QLatin1Char(';'));
    TDWCardCalReader::Property property;
    QString name = head.takeFirst().trimmed();
    // Only the first dot splits: "item1.EMAIL" gives group "item1" and name "EMAIL".
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0) {
        property.group = name.left(dot);
        name = name.mid(dot + 1);
    }
    if (name.isEmpty())
        return std::nullopt;
    property.name = name.toUpper();
    for (const QString &param : std::as_const(head))
        property.params << QString(param).remove(QLatin1Char('"'));
    property.rawValue = line.mid(colon + 1);
    return property;
}

} // namespace

QString TDWCardCalReader::unescape(const QString &value)
{
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that is the last character is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const QChar next = value[++i];
        // Any escaped character other than n or N stands for itself: "\," gives "," and "\\" gives
        // "\".
        text += next == u'n' || next == u'N' ? QChar(u'\n') : next;
    }
    return text;
}

QString TDWCardCalReader::Property::text() const
{
    return unescape(rawValue);
}

QStringList TDWCardCalReader::Property::parts() const
{
    QStringList result;
    QString part;
    for (qsizetype i = 0; i < rawValue.size(); ++i) {
        // An escape pair is copied whole, so "\;" does not split the value: "Doe\;Jr;John" gives
        // "Doe;Jr" and "John".
        if (rawValue[i] == u'\\' && i + 1 < rawValue.size()) {
            part += rawValue[i];
            part += rawValue[++i];
        } else if (rawValue[i] == u';') {
            result << unescape(part);
            part.clear();
        } else {
            part += rawValue[i];
        }
    }
    result << unescape(part);
    return result;
}

QStringList TDWCardCalReader::Property::param(const QString &name) const
{
    QStringList values;
    for (const QString &param : params) {
        const qsizetype equals = param.indexOf(QLatin1Char('='));
        // vCard 2.1 wrote a bare type ("TEL;HOME:"): a value of TYPE.
        const QString key = equals < 0 ? QStringLiteral("TYPE") : param.left(equals).trimmed().toUpper();
        if (key != name.toUpper())
            continue;
        // "TYPE=WORK,VOICE" gives "WORK" and "VOICE"; values that are blank after trimming are
        // dropped.
        for (const QString &value : splitOutsideQuotes(equals < 0 ? param : param.mid(equals + 1), QLatin1Char(',')))
            if (!value.trimmed().isEmpty())
                values << value.trimmed();
    }
    return values;
}

const TDWCardCalReader::Property *TDWCardCalReader::Component::property(const QString &name) const
{
    // The name is compared exactly; since stored names are upper case, callers must pass it in
    // upper case.
    for (const Property &property : properties)
        if (property.name == name)
            return &property;
    return nullptr;
}

QString TDWCardCalReader::Component::text(const QString &name) const
{
    const Property *found = property(name);
    return found ? found->text() : QString();
}

QList<TDWCardCalReader::Property> TDWCardCalReader::Component::all(const QString &name) const
{
    QList<Property> found;
    for (const Property &property : properties)
        if (property.name == name)
            found << property;
    return found;
}

QList<TDWCardCalReader::Component> TDWCardCalReader::read(const QString &text)
{
    Component top;
    // The components open now, innermost last; each is added to its parent when it ends.
    QList<Component> open{top};
    for (const QString &line : unfoldedLines(text)) {
        const std::optional<Property> property = propertyOf(line);
        if (!property)
            continue;
        if (property->name == QLatin1String("BEGIN")) {
            open.append(Component{property->rawValue.trimmed().toUpper(), {}, {}});
        } else if (property->name == QLatin1String("END")) {
            // An END with only the holder open is ignored; its value is not checked, so it always
            // closes the innermost open component.
            if (open.size() > 1)
                open[open.size() - 2].components << open.takeLast();
        } else {
            open.last().properties << *property;
        }
    }
    // Components still open when the text ends are closed innermost first.
    while (open.size() > 1)
        open[open.size() - 2].components << open.takeLast();
    return open.first().components;
}

/*
 * Converts XML property lists to and from QVariant trees. read() has libxml2 build a document
 * tree, with callbacks that stop at any entity declaration and keep the first parse error.
 * TreeReader then walks that tree recursively, turning each plist element into a QVariant, or
 * recording the first problem and answering an invalid QVariant. write() has Writer append
 * tab-indented XML straight into one byte buffer, refusing values and characters that have no
 * plist form. writeFile() stores the result through TDWSafeFile. Failures reach callers as
 * TDWPropertyListError values through tdwSetError.
 */
#include "platform/foundation/TDWPropertyList.h"

#include "platform/foundation/TDWNumber.h"
#include "platform/foundation/TDWSafeFile.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace {

QString fromXml(const xmlChar *text)
{
    // A null pointer from libxml2 (no content or no name) becomes a null QString, which matches
    // none of the element names compared against.
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

TDWError corrupt(const QString &detail)
{
    // Every reading problem maps to the Corrupt code; the detail usually carries a line number and
    // what was wrong.
    return TDWPropertyListError::make(TDWPropertyListError::Corrupt,
                                      QStringLiteral("The data is not a valid property list: %1").arg(detail));
}

// ---------------------------------------------------------------------------
// Reading

// What the parser callbacks learn while libxml2 runs.
struct ParseState
{
    bool entityDeclared = false;
    // Stays empty until recordError sees an error; read() falls back to a generic message when it
    // is still empty.
    QString firstError;
};

ParseState *stateOf(void *ctx)
{
    // read() stores the ParseState address in the context's _private field before parsing, so each
    // callback reaches it through the context pointer libxml2 passes in.
    return static_cast<ParseState *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// Property lists have no use for entities; stopping at the declaration means
// no expansion (billion laughs, external files) can ever start.
void refuseEntityDeclaration(void *ctx, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *)
{
    stateOf(ctx)->entityDeclared = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void recordError(void *ctx, xmlErrorPtr error)
{
    ParseState *state = stateOf(ctx);
    // Only the first error at level XML_ERR_ERROR or above is kept; warnings never replace it or
    // fill it.
    if (state->firstError.isEmpty() && error && error->level >= XML_ERR_ERROR)
        state->firstError = QStringLiteral("line %1: %2").arg(error->line).arg(fromXml(reinterpret_cast<const xmlChar *>(error->message)).trimmed());
}

class TreeReader
{
public:
    // The one value inside the <plist> root.
    QVariant document(xmlNodePtr root);
    // Empty while reading succeeds. fail() sets it only once, so it names the deepest first
    // problem, and the failing calls back up the recursion leave it as it is.
    QString problem;

private:
    // Always answers false, so callers can write `return fail(...)`.
    bool fail(xmlNodePtr node, const QString &what);
    // The element children of `node`, or false when something other than
    // whitespace, comments and processing instructions sits between them.
    bool elementChildren(xmlNodePtr node, QList<xmlNodePtr> *out);
    // The character content of a leaf element; false when it holds elements or entities.
    bool text(xmlNodePtr node, QString *out);
    QVariant integer(xmlNodePtr node);
    QVariant real(xmlNodePtr node);
    QVariant date(xmlNodePtr node);
    QVariant data(xmlNodePtr node);
    QVariant dictionary(xmlNodePtr node);
    QVariant array(xmlNodePtr node);
    QVariant value(xmlNodePtr element);

    // Current nesting of value() calls, raised on entry and lowered on every exit.
    int m_depth = 0;
};

bool TreeReader::fail(xmlNodePtr node, const QString &what)
{
    if (problem.isEmpty())
        problem = QStringLiteral("line %1: %2").arg(xmlGetLineNo(node)).arg(what);
    return false;
}

bool isXmlSpace(QChar c)
{
    // Only the four XML whitespace characters; other Unicode spaces count as content.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool TreeReader::elementChildren(xmlNodePtr node, QList<xmlNodePtr> *out)
{
    for (xmlNodePtr child = node->children; child; child = child->next) {
        switch (child->type) {
        case XML_ELEMENT_NODE:
            out->append(child);
            break;
        // CDATA counts as text too. Whitespace-only text between elements is allowed; anything
        // else fails, quoting at most 40 characters of it, trimmed.
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: {
            const QString content = fromXml(child->content);
            if (!std::all_of(content.begin(), content.end(), isXmlSpace))
                return fail(child, QStringLiteral("text \"%1\" inside <%2>").arg(content.trimmed().left(40), fromXml(node->name)));
            break;
        }
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        // Entity references and any other node kind between elements fail.
        default:
            return fail(child, QStringLiteral("unexpected content inside <%1>").arg(fromXml(node->name)));
        }
    }
    return true;
}

bool TreeReader::text(xmlNodePtr node, QString *out)
{
    for (xmlNodePtr child = node->children; child; child = child->next) {
        switch (child->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            // Text and CDATA children are joined, and comments are skipped, so a<!--x-->b reads as
            // "ab".
            out->append(fromXml(child->content));
            break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            break;
        // An entity reference left in the tree is refused by name rather than read as empty text.
        case XML_ENTITY_REF_NODE:
            return fail(child, QStringLiteral("undeclared entity &%1;").arg(fromXml(child->name)));
        default:
            return fail(child, QStringLiteral("<%1> holds markup").arg(fromXml(node->name)));
        }
    }
    return true;
}

QVariant TreeReader::integer(xmlNodePtr node)
{
    QString content;
    if (!text(node, &content))
        return {};
    // Surrounding whitespace is ignored, so " 42 " reads as 42.
    const QString trimmed = content.trimmed();
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression hex(QStringLiteral("^0[xX][0-9a-fA-F]+$"));
    bool ok = false;
    if (decimal.match(trimmed).hasMatch()) {
        // Negative values go through qint64; non-negative ones go through qulonglong, so the whole
        // unsigned 64-bit range is accepted.
        if (trimmed.startsWith(u'-')) {
            const qint64 n = trimmed.toLongLong(&ok);
            if (ok)
                return QVariant::fromValue(n);
        } else {
            const qulonglong n = trimmed.toULongLong(&ok);
            if (ok)
                return TDWNumber::fromUnsigned(n).toVariant();
        }
        // Reached when the digits matched but the conversion overflowed, as for
        // -9223372036854775809 or a 21-digit value.
        fail(node, QStringLiteral("integer %1 out of range").arg(trimmed.left(40)));
        return {};
    }
    if (hex.match(trimmed).hasMatch()) {
        // mid(2) drops the 0x prefix. The hex form takes no sign, so "-0x1" matches neither
        // pattern and fails as not an integer.
        const qulonglong n = trimmed.mid(2).toULongLong(&ok, 16);
        if (ok)
            return TDWNumber::fromUnsigned(n).toVariant();
        fail(node, QStringLiteral("integer %1 out of range").arg(trimmed.left(40)));
        return {};
    }
    fail(node, QStringLiteral("\"%1\" is not an integer").arg(trimmed.left(40)));
    return {};
}

QVariant TreeReader::real(xmlNodePtr node)
{
    QString content;
    if (!text(node, &content))
        return {};
    const QString trimmed = content.trimmed();
    // Matching is case-insensitive, so "NaN", "Inf" and "-Infinity" are accepted; a sign on nan is
    // accepted and ignored.
    const QString lower = trimmed.toLower();
    if (lower == u"nan" || lower == u"+nan" || lower == u"-nan")
        return std::numeric_limits<double>::quiet_NaN();
    for (const char *spelling : {"inf", "infinity"}) {
        const QString word = QString::fromLatin1(spelling);
        if (lower == word || lower == u'+' + word)
            return std::numeric_limits<double>::infinity();
        if (lower == u'-' + word)
            return -std::numeric_limits<double>::infinity();
    }
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    bool ok = false;
    const double d = number.match(trimmed).hasMatch() ? trimmed.toDouble(&ok) : 0.0;
    if (!ok || !std::isfinite(d)) {
        fail(node, QStringLiteral("\"%1\" is not a real number").arg(trimmed.left(40)));
        return {};
    }
    return d;
}

QVariant TreeReader::date(xmlNodePtr node)
{
    QString content;
    if (!text(node, &content))
        return {};
    const QString trimmed = content.trimmed();
    // Only whole seconds in UTC, as YYYY-MM-DDTHH:MM:SSZ, are accepted; fractions and offsets
    // fail.
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z$"));
    const QRegularExpressionMatch m = form.match(trimmed);
    if (m.hasMatch()) {
        const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
        // The pattern checks only digit counts; QDate and QTime reject values such as month 13 or
        // hour 25.
        if (day.isValid() && time.isValid())
            return QDateTime(day, time, Qt::UTC);
    }
    fail(node, QStringLiteral("\"%1\" is not a date").arg(trimmed.left(40)));
    return {};
}

QVariant TreeReader::data(xmlNodePtr node)
{
    QString content;
    if (!text(node, &content))
        return {};
    // Whitespace anywhere in the Base64 is dropped, so the line-broken form that Writer produces
    // reads back.
    content.removeIf(isXmlSpace);
    // Base64 text is ASCII; anything else cannot decode.
    const QByteArray ascii = content.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The stripped text must be a multiple of four characters, so "QQ==" reads as one byte while
    // "QQ" fails.
    if (!decoded || ascii.size() != content.size() || ascii.size() % 4 != 0) {
        fail(node, QStringLiteral("<data> is not valid Base64"));
        return {};
    }
    return decoded.decoded;
}

QVariant TreeReader::dictionary(xmlNodePtr node)
{
    QList<xmlNodePtr> children;
    if (!elementChildren(node, &children))
        return {};
    QVariantMap map;
    // Children are read in key/value pairs: each even index must be a <key>, and the element after
    // it is its value.
    for (qsizetype i = 0; i < children.size(); i += 2) {
        xmlNodePtr keyNode = children[i];
        if (fromXml(keyNode->name) != u"key") {
            fail(keyNode, QStringLiteral("<%1> where a <key> belongs").arg(fromXml(keyNode->name)));
            return {};
        }
        QString key;
        if (!text(keyNode, &key))
            return {};
        if (i + 1 >= children.size()) {
            fail(keyNode, QStringLiteral("key \"%1\" has no value").arg(key.left(40)));
            return {};
        }
        // An invalid QVariant means failure. Each success in value() yields a valid one, so an
        // empty string or an empty dict still passes.
        const QVariant v = value(children[i + 1]);
        if (!v.isValid())
            return {};
        // A repeated key keeps the last value, since insert replaces.
        map.insert(key, v);
    }
    return map;
}

QVariant TreeReader::array(xmlNodePtr node)
{
    QList<xmlNodePtr> children;
    if (!elementChildren(node, &children))
        return {};
    QVariantList list;
    list.reserve(children.size());
    for (xmlNodePtr child : children) {
        const QVariant v = value(child);
        if (!v.isValid())
            return {};
        list.append(v);
    }
    return list;
}

QVariant TreeReader::document(xmlNodePtr root)
{
    // Here problem is set directly rather than through fail(); with no root there is no node to
    // take a line from, and the name in the message is empty.
    if (!root || fromXml(root->name) != u"plist") {
        problem = QStringLiteral("the root element is <%1>, not <plist>").arg(root ? fromXml(root->name) : QString());
        return {};
    }
    QList<xmlNodePtr> values;
    if (!elementChildren(root, &values))
        return {};
    // Exactly one value: an empty <plist/>, or two top-level values, fails.
    if (values.size() != 1) {
        fail(root, QStringLiteral("<plist> holds %1 values instead of one").arg(values.size()));
        return {};
    }
    return value(values.first());
}

QVariant TreeReader::value(xmlNodePtr node)
{
    // libxml2 already bounds nesting; this keeps our own recursion bounded
    // whatever the parser's limit is.
    constexpr int MaxDepth = 512;
    // The check comes before the increment, so 512 nested value() calls succeed and the 513th
    // fails.
    if (m_depth >= MaxDepth) {
        fail(node, QStringLiteral("values nested too deeply"));
        return {};
    }
    ++m_depth;
    QVariant result;
    const QString name = fromXml(node->name);
    if (name == u"dict") {
        result = dictionary(node);
    } else if (name == u"array") {
        result = array(node);
    } else if (name == u"string") {
        QString s;
        if (text(node, &s))
            result = s;
    } else if (name == u"integer") {
        result = integer(node);
    } else if (name == u"real") {
        result = real(node);
    } else if (name == u"true" || name == u"false") {
        QList<xmlNodePtr> children;
        // <true/> and <false/> may hold only whitespace, comments or processing instructions; an
        // element inside fails.
        if (elementChildren(node, &children)) {
            if (children.isEmpty())
                result = name == u"true";
            else
                fail(node, QStringLiteral("<%1> is not empty").arg(name));
        }
    } else if (name == u"date") {
        result = date(node);
    } else if (name == u"data") {
        result = data(node);
    } else {
        fail(node, QStringLiteral("unknown element <%1>").arg(name));
    }
    // Lowered on every path, failures included, so the counter keeps matching the current nesting.
    --m_depth;
    return result;
}

void initLibxml()
{
    // xmlInitParser is not safe to race; every later parse is independent.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// ---------------------------------------------------------------------------
// Writing

class Writer
{
public:
    // Appends `v` at `indent` tabs. On false, problem says why and out may hold a partial
    // document, which write() then discards.
    bool value(const QVariant &v, int indent);
    QByteArray out;
    QString problem;

private:
    // Appends a literal line as given; callers include the trailing newline.
    void open(int indent, const char *line);
    bool escaped(const QString &s);
    bool element(int indent, const char *tag, const QString &content);
    // An element whose content needs no escaping (a number).
    void plainElement(int indent, const char *tag, const QByteArray &content);
    bool dictionary(const QVariantMap &map, int indent);
    bool array(const QVariantList &list, int indent);
};

void Writer::open(int indent, const char *line)
{
    out.append(indent, '\t');
    out.append(line);
}

// Writes `u` as UTF-8 at `to`; answers where it ends.
char *utf8(char *to, char32_t u)
{
    // Encodes by range: one byte below 0x80, two below 0x800, three below 0x10000, and four above
    // that. For example, U+00E9 gives 0xC3 0xA9.
    if (u < 0x80) {
        *to++ = char(u);
    } else if (u < 0x800) {
        *to++ = char(0xC0 | (u >> 6));
        *to++ = char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        *to++ = char(0xE0 | (u >> 12));
        *to++ = char(0x80 | ((u >> 6) & 0x3F));
        *to++ = char(0x80 | (u & 0x3F));
    } else {
        *to++ = char(0xF0 | (u >> 18));
        *to++ = char(0x80 | ((u >> 12) & 0x3F));
        *to++ = char(0x80 | ((u >> 6) & 0x3F));
        *to++ = char(0x80 | (u & 0x3F));
    }
    return to;
}

// Appends `s` as XML character data. Characters that XML 1.0 cannot carry
// have no property-list form, so they fail instead of being silently dropped;
// a carriage return is written as a reference because parsers fold a literal
// one into a newline.
bool Writer::escaped(const QString &s)
{
    // Encoded straight into the document, in room for the longest form of
    // each character (a five-byte reference): a copy of each string to
    // convert at once, and a call a character, were most of the writing.
    const qsizetype start = out.size();
    // Five bytes per QChar covers every case: a BMP character takes at most three UTF-8 bytes, a
    // surrogate pair takes four bytes for two QChars, and the longest reference takes five.
    out.resize(start + s.size() * 5);
    char *to = out.data() + start;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const char16_t u = c.unicode();
        // A high surrogate followed by a low one is combined into one code point. A lone surrogate
        // falls through to canCarry(), which refuses it.
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            to = utf8(to, QChar::surrogateToUcs4(c, s[++i]));
            continue;
        }
        if (!TDWPropertyList::canCarry(c)) {
            // Drops everything this call wrote, leaving out as it was before the call.
            out.truncate(start);
            problem = QStringLiteral("a string holds the character U+%1, which a property list cannot carry").arg(uint(u), 4, 16, QLatin1Char('0'));
            return false;
        }
        switch (u) {
        case u'&': to = std::copy_n("&amp;", 5, to); break;
        case u'<': to = std::copy_n("&lt;", 4, to); break;
        case u'>': to = std::copy_n("&gt;", 4, to); break;
        case u'\r': to = std::copy_n("&#13;", 5, to); break;
        default: to = utf8(to, u);
        }
    }
    // Shrinks out to the bytes actually written, dropping the unused room.
    out.truncate(to - out.constData());
    return true;
}

bool Writer::element(int indent, const char *tag, const QString &content)
{
    out.append(indent, '\t');
    out.append('<').append(tag).append('>');
    if (!escaped(content))
        return false;
    out.append("</").append(tag).append(">\n");
    return true;
}

void Writer::plainElement(int indent, const char *tag, const QByteArray &content)
{
    out.append(indent, '\t');
    out.append('<').append(tag).append('>').append(content).append("</").append(tag).append(">\n");
}

bool Writer::dictionary(const QVariantMap &map, int indent)
{
    if (map.isEmpty()) {
        // Empty containers use the self-closing form, which TreeReader reads back as an empty map
        // or list.
        open(indent, "<dict/>\n");
        return true;
    }
    open(indent, "<dict>\n");
    // QVariantMap iterates in key order, so the output is sorted and stable.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // Keys go through element(), so they are escaped and checked like strings. The first
        // failure ends the whole document.
        if (!element(indent + 1, "key", it.key()) || !value(it.value(), indent + 1))
            return false;
    }
    open(indent, "</dict>\n");
    return true;
}

bool Writer::array(const QVariantList &list, int indent)
{
    if (list.isEmpty()) {
        open(indent, "<array/>\n");
        return true;
    }
    open(indent, "<array>\n");
    for (const QVariant &item : list) {
        if (!value(item, indent + 1))
            return false;
    }
    open(indent, "</array>\n");
    return true;
}

QString realText(double d)
{
    // These spellings are among those real() accepts, so NaN and both infinities read back.
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity");
    // The shortest text that reads back as the same double.
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

bool Writer::value(const QVariant &v, int indent)
{
    // Whatever TDWNumber::of recognises is written by its kind. Only reals leave the switch, to be
    // written as an escaped <real> element.
    if (const std::optional<TDWNumber> number = TDWNumber::of(v)) {
        switch (number->kind()) {
        case TDWNumber::Kind::Boolean:
            open(indent, *number->toSigned() ? "<true/>\n" : "<false/>\n");
            return true;
        case TDWNumber::Kind::Signed:
            plainElement(indent, "integer", QByteArray::number(*number->toSigned()));
            return true;
        case TDWNumber::Kind::Unsigned:
            plainElement(indent, "integer", QByteArray::number(*number->toUnsigned()));
            return true;
        case TDWNumber::Kind::Real:
            break;
        }
        return element(indent, "real", realText(number->toDouble()));
    }
    switch (v.typeId()) {
    case QMetaType::QVariantMap:
        return dictionary(v.toMap(), indent);
    // A hash is copied into a QVariantMap first, so its keys come out sorted as a map's do.
    case QMetaType::QVariantHash: {
        const QVariantHash hash = v.toHash();
        QVariantMap sorted;
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            sorted.insert(it.key(), it.value());
        return dictionary(sorted, indent);
    }
    case QMetaType::QVariantList:
    // A QStringList goes through toList() and is written as an array of strings.
    case QMetaType::QStringList:
        return array(v.toList(), indent);
    case QMetaType::QString:
        return element(indent, "string", v.toString());
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid()) {
            problem = QStringLiteral("an invalid date has no property-list form");
            return false;
        }
        // Converted to UTC, and cut to whole seconds by the format, matching what date() reads;
        // milliseconds are lost.
        return element(indent, "date", dt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    }
    case QMetaType::QByteArray: {
        const QByteArray base64 = v.toByteArray().toBase64();
        open(indent, "<data>\n");
        // Short lines keep large blobs readable and diffable.
        constexpr qsizetype LineLength = 68;
        // Each line of 68 Base64 characters is indented at the tags' level; data() strips that
        // whitespace back out.
        for (qsizetype at = 0; at < base64.size(); at += LineLength) {
            out.append(indent, '\t');
            out.append(base64.mid(at, LineLength)).append('\n');
        }
        open(indent, "</data>\n");
        return true;
    }
    default:
        problem = v.isValid() ? QStringLiteral("a value of type %1 has no property-list form").arg(QString::fromLatin1(v.typeName()))
                              : QStringLiteral("an empty value has no property-list form");
        return false;
    }
}

} // namespace

namespace TDWPropertyList {

QVariant read(const QByteArray &data, TDWError *error)
{
    initLibxml();
    // libxml2 takes the size as an int, so larger buffers are refused before the cast.
    if (data.size() > std::numeric_limits<int>::max()) {
        tdwSetError(error, corrupt(QStringLiteral("the document is too large")));
        return {};
    }
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(data.constData(), int(data.size()));
    if (!ctxt) {
        tdwSetError(error, corrupt(QStringLiteral("the document is empty")));
        return {};
    }
    ParseState state;
    ctxt->_private = &state;
    // No network, no DTD loading, no entity substitution. libxml2's default limits
    // stay: among them its nesting limit, which refuses a hostile deep document
    // before it is built (lifting it let a 3M-deep array take 738 MB).
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ctxt->sax->entityDecl = refuseEntityDeclaration;
    ctxt->sax->serror = recordError;
    xmlParseDocument(ctxt);
    xmlDocPtr doc = ctxt->myDoc;
    // The document is detached from the context before the context is freed. From then on `owner`
    // holds it, so it is freed on every return path.
    ctxt->myDoc = nullptr;
    // Read before xmlFreeParserCtxt, since the context cannot be touched after it.
    const bool wellFormed = ctxt->wellFormed;
    xmlFreeParserCtxt(ctxt);
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owner(doc, xmlFreeDoc);

    QString problem;
    QVariant result;
    // Checked first, so a stopped parse reports the declaration rather than any error the stop
    // left behind.
    if (state.entityDeclared) {
        problem = QStringLiteral("entity declarations are not allowed");
    } else if (!wellFormed || !doc) {
        problem = state.firstError.isEmpty() ? QStringLiteral("not well-formed XML") : state.firstError;
    } else {
        TreeReader reader;
        result = reader.document(xmlDocGetRootElement(doc));
        problem = reader.problem;
    }
    if (!problem.isEmpty()) {
        tdwSetError(error, corrupt(problem));
        return {};
    }
    return result;
}

QVariant readFile(const QString &path, TDWError *error, QByteArray *text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        tdwSetError(error, TDWPropertyListError::make(TDWPropertyListError::FileRead,
                                                      QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString())));
        return {};
    }
    const QByteArray data = file.readAll();
    TDWError readError;
    // Parsed into a separate error, so the path can be added to the message while keeping the code
    // that read() chose.
    QVariant value = read(data, &readError);
    if (!value.isValid()) {
        tdwSetError(error, TDWPropertyListError::make(TDWPropertyListError::Code(readError.code()),
                                                      QStringLiteral("%1 (%2)").arg(readError.localizedDescription(), path)));
    }
    // The raw bytes are handed back whether or not they parsed, so a caller also gets the text of
    // a corrupt file.
    if (text)
        *text = data;
    return value;
}

bool canCarry(QChar c)
{
    const char16_t u = c.unicode();
    // Refuses surrogate halves, U+FFFE, U+FFFF, and C0 controls other than tab, newline and
    // carriage return. For example, U+0000 and U+001B fail while U+0009 passes.
    return !(c.isSurrogate() || u == 0xFFFE || u == 0xFFFF || (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r'));
}

QByteArray write(const QVariant &value, TDWError *error)
{
    Writer writer;
    // Room for a small document (most are), so that it is not grown line by line.
    writer.out.reserve(1024);
    writer.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n";
    if (!writer.value(value, 0)) {
        tdwSetError(error, TDWPropertyListError::make(TDWPropertyListError::Unsupported,
                                                      QStringLiteral("The value cannot be written as a property list: %1").arg(writer.problem)));
        return {};
    }
    writer.out.append("</plist>\n");
    return writer.out;
}

bool writeFile(const QVariant &value, const QString &path, TDWError *error, int mode)
{
    const QByteArray bytes = write(value, error);
    // write() answers empty only on failure, since every document carries the header, so here the
    // error is already set.
    if (bytes.isEmpty())
        return false;
    TDWError writeError;
    if (!TDWSafeFile::write(path, bytes, &writeError, mode)) {
        // Keeps the storage error's userInfo but recasts it into the property-list domain with the
        // FileWrite code.
        tdwSetError(error, TDWError(TDWPropertyListError::Domain, TDWPropertyListError::FileWrite, writeError.userInfo()));
        return false;
    }
    return true;
}

} // namespace TDWPropertyList

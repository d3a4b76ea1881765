/*
 * Turns server answers into simdjson values under one size limit and one depth limit, and reports
 * each refusal as a TDWJsonError. read reuses one parser's buffers across calls. readObject and
 * readItemsPage build on it, and so do the static parse, parseObject and matches, each of which
 * uses a throwaway reader. itemTexts takes another path: it walks the raw bytes by hand and slices
 * out each element of the root's "items" array without parsing it. It gives up whenever it cannot
 * tell the layout plainly.
 */
#include "platform/json/TDWJsonReader.h"

#include "platform/json/TDWJsonError.h"

#include <algorithm>
#include <cstring>

namespace {

TDWError notAnObject()
{
    return TDWJsonError::make(TDWJsonError::NotAnObject, QStringLiteral("The response is not a JSON object."));
}

// Sorts simdjson's codes into three kinds: nesting past MaxDepth, a buffer that could not be had
// or grown, and everything else. The last kind is reported as malformed, with simdjson's own
// message.
TDWError refusal(simdjson::error_code code)
{
    switch (code) {
    case simdjson::DEPTH_ERROR:
        return TDWJsonError::make(TDWJsonError::TooDeep,
                                  QStringLiteral("The response nests deeper than %1 levels.").arg(TDWJsonReader::MaxDepth));
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC:
        return TDWJsonError::make(TDWJsonError::TooLarge, QStringLiteral("The response is too large to read."));
    default:
        return TDWJsonError::make(TDWJsonError::Malformed,
                                  QStringLiteral("The response is not valid JSON: %1").arg(QString::fromUtf8(simdjson::error_message(code))));
    }
}

// A walk over text that the reader has taken as valid JSON, finding where
// values begin and end without reading them.
class ValueBounds
{
public:
    explicit ValueBounds(QByteArrayView text) : m_text(text) {}

    qsizetype position() const { return m_position; }
    bool atEnd() const { return m_position >= m_text.size(); }
    char current() const { return m_text[m_position]; }
    void advance() { ++m_position; }

    // Skips only the four whitespace bytes JSON allows between tokens.
    void skipSpace()
    {
        while (!atEnd() && (current() == ' ' || current() == '\n' || current() == '\r' || current() == '\t'))
            ++m_position;
    }

    // From the opening quote to past the closing one; a quote is escaped when
    // an odd number of backslashes comes before it.
    void skipString()
    {
        // The search starts one past the opening quote, so the backward count of backslashes stops
        // at that quote at worst. In "a\\" the closing quote has two backslashes before it, an
        // even count, so it ends the string. In "a\"" it has one, so the search goes on. When no
        // closing quote is found, the walk ends at the text's end.
        for (qsizetype from = m_position + 1;;) {
            const void *found = std::memchr(m_text.data() + from, '"', size_t(m_text.size() - from));
            if (!found) {
                m_position = m_text.size();
                return;
            }
            const qsizetype quote = static_cast<const char *>(found) - m_text.data();
            qsizetype backslashes = 0;
            while (m_text[quote - 1 - backslashes] == '\\')
                ++backslashes;
            from = quote + 1;
            if (backslashes % 2 == 0) {
                m_position = from;
                return;
            }
        }
    }

    // Leaves the position just past the value that starts there. A scalar runs up to the next
    // separator or whitespace. An object or array is followed by counting brackets, and strings
    // are skipped whole so that brackets inside them do not count. For example, over [1,{"a":"]"}]
    // the depth goes to 1, then 2, back to 1 at the brace, and to 0 at the final bracket, where
    // the loop stops past it.
    void skipValue()
    {
        if (atEnd())
            return;
        if (current() == '"') {
            skipString();
            return;
        }
        if (current() != '{' && current() != '[') {
            while (!atEnd() && current() != ',' && current() != '}' && current() != ']' && current() != ' ' && current() != '\n'
                   && current() != '\r' && current() != '\t')
                ++m_position;
            return;
        }
        int depth = 0;
        do {
            const char c = current();
            if (c == '"') {
                skipString();
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
                --depth;
            ++m_position;
        } while (depth > 0 && !atEnd());
    }

private:
    QByteArrayView m_text;
    qsizetype m_position = 0;
};

} // namespace

// Looks only at the root object's keys and skips each value whole, except an "items" array, whose
// elements are sliced one by one. Commas are taken where present rather than checked, because the
// walk needs only boundaries. Any other break in the expected layout before the closing brace
// gives nothing.
std::optional<QList<QByteArrayView>> TDWJsonReader::itemTexts(const QByteArray &bytes)
{
    QByteArrayView text(bytes);
    // The mark is dropped as read drops it, so the views cover the same text that read parses.
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    ValueBounds walk(text);
    walk.skipSpace();
    if (walk.atEnd() || walk.current() != '{')
        return std::nullopt;
    walk.advance();
    // Of a key given twice the last one counts, as for the reader's objects.
    std::optional<QList<QByteArrayView>> items;
    for (;;) {
        walk.skipSpace();
        if (walk.atEnd())
            return std::nullopt;
        if (walk.current() == '}')
            return items;
        if (walk.current() != '"')
            return std::nullopt;
        const qsizetype keyStart = walk.position() + 1;
        walk.skipString();
        if (walk.atEnd())
            return std::nullopt;
        const QByteArrayView key = text.sliced(keyStart, walk.position() - 1 - keyStart);
        // A key with an escape could spell "items" another way; rather than decode it, the walk
        // gives up.
        if (key.contains('\\'))
            return std::nullopt;
        walk.skipSpace();
        if (walk.atEnd() || walk.current() != ':')
            return std::nullopt;
        walk.advance();
        walk.skipSpace();
        if (key == "items" && !walk.atEnd() && walk.current() == '[') {
            walk.advance();
            QList<QByteArrayView> elements;
            walk.skipSpace();
            while (!walk.atEnd() && walk.current() != ']') {
                const qsizetype start = walk.position();
                walk.skipValue();
                // A position that did not move means no value began here. Without this return the
                // loop would spin forever.
                if (walk.position() == start)
                    return std::nullopt;
                elements.append(text.sliced(start, walk.position() - start));
                walk.skipSpace();
                if (!walk.atEnd() && walk.current() == ',') {
                    walk.advance();
                    walk.skipSpace();
                }
            }
            // Steps past the array's closing bracket.
            walk.advance();
            items = std::move(elements);
        } else {
            if (key == "items")
                items.reset();
            walk.skipValue();
        }
        walk.skipSpace();
        if (!walk.atEnd() && walk.current() == ',')
            walk.advance();
    }
}

std::optional<simdjson::dom::element> TDWJsonReader::read(const QByteArray &bytes, TDWError *error)
{
    QByteArrayView text(bytes);
    // Qt's and most other JSON readers accept a leading byte order mark.
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    // MaxBytes >> 20 gives megabytes: 64 << 20 bytes prints as 64. The size is checked before the
    // parser's buffer is sized from it.
    if (text.size() > MaxBytes) {
        tdwSetError(error, TDWJsonError::make(TDWJsonError::TooLarge,
                                              QStringLiteral("The response is larger than %1 MB.").arg(MaxBytes >> 20)));
        return std::nullopt;
    }
    // A reader read again keeps its buffers while they are large enough.
    simdjson::error_code code = simdjson::SUCCESS;
    // Reallocates only when the held buffer is smaller than this text or was made for another
    // depth, so a small answer after a large one reuses the large buffer. The root returned points
    // into the parser, so it is valid only until this reader reads again.
    if (m_parser.capacity() < size_t(text.size()) || m_parser.max_depth() != size_t(MaxDepth))
        code = m_parser.allocate(size_t(text.size()), MaxDepth);
    simdjson::dom::element root;
    if (code == simdjson::SUCCESS)
        code = m_parser.parse(text.data(), size_t(text.size())).get(root);
    if (code != simdjson::SUCCESS) {
        tdwSetError(error, refusal(code));
        return std::nullopt;
    }
    return root;
}

std::optional<TDWJsonObject> TDWJsonReader::readObject(const QByteArray &bytes, TDWError *error)
{
    const std::optional<simdjson::dom::element> root = read(bytes, error);
    if (!root)
        return std::nullopt;
    simdjson::dom::object object;
    if (root->get_object().get(object) != simdjson::SUCCESS) {
        tdwSetError(error, notAnObject());
        return std::nullopt;
    }
    return TDWJsonObject(object);
}

std::optional<TDWJsonReader::ItemsPage> TDWJsonReader::readItemsPage(const QByteArray &bytes,
                                                                    std::initializer_list<std::string_view> listKinds)
{
    // Reads with no error out: bytes that are not an object simply give no page.
    const std::optional<TDWJsonObject> object = readObject(bytes);
    if (!object)
        return std::nullopt;
    ItemsPage page{*object, {}};
    // A TypeError while reading "items" or "kind" means the document is not a list page of the
    // form wanted, and it gives nothing.
    try {
        const std::optional<QList<TDWJsonObject>> items = page.object.optObjectArray("items");
        if (items) {
            page.items = *items;
            return page;
        }
        const QString kind = page.object.optString("kind");
        const auto isKind = [&kind](std::string_view listKind) {
            return kind == QLatin1String(listKind.data(), qsizetype(listKind.size()));
        };
        // Without "items", the page counts as an empty list only when its "kind" equals one of
        // listKinds.
        if (std::none_of(listKinds.begin(), listKinds.end(), isKind))
            return std::nullopt;
    } catch (const TDWJsonObject::TypeError &) {
        return std::nullopt;
    }
    return page;
}

// Each static call uses its own reader, so the result is built from the parsed value before that
// reader, and the buffers the value points into, are destroyed.
std::optional<QVariant> TDWJsonReader::parse(const QByteArray &bytes, TDWError *error)
{
    TDWJsonReader reader;
    const std::optional<simdjson::dom::element> root = reader.read(bytes, error);
    if (!root)
        return std::nullopt;
    return TDWJsonObject::variant(*root);
}

std::optional<QVariantMap> TDWJsonReader::parseObject(const QByteArray &bytes, TDWError *error)
{
    TDWJsonReader reader;
    const std::optional<TDWJsonObject> object = reader.readObject(bytes, error);
    if (!object)
        return std::nullopt;
    return object->toMap();
}

bool TDWJsonReader::matches(const QByteArray &bytes, const QVariant &value)
{
    TDWJsonReader reader;
    const std::optional<simdjson::dom::element> root = reader.read(bytes, nullptr);
    return root && TDWJsonObject::matches(*root, value);
}

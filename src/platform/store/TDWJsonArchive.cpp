#include "platform/store/TDWJsonArchive.h"

#include "platform/foundation/TDWNumber.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWStoreError.h"

#include <QDateTime>
#include <QtEndian>
#include <QVarLengthArray>
#include <QVariantList>
#include <QVariantMap>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <forward_list>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;

const char DateKey[] = "$date";
const char DataKey[] = "$data";

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

// A map key as the maps are sorted by: the byte order of its UTF-8, told by
// its first eight bytes as one number where they differ (nearly always), so
// that sorting a page entry's thirty-odd keys, once to write its archive and
// once for each comparison with one, seldom compares the texts themselves.
struct SortKey
{
    SortKey() = default;
    explicit SortKey(std::string_view key) : text(key)
    {
        std::array<char, 8> bytes{};
        if (!key.empty())
            std::memcpy(bytes.data(), key.data(), std::min(key.size(), bytes.size()));
        // Padded with zero bytes: a shorter key sorts first unless the texts decide.
        prefix = qFromBigEndian<quint64>(bytes.data());
    }
    friend bool operator<(const SortKey &a, const SortKey &b) { return a.prefix != b.prefix ? a.prefix < b.prefix : a.text < b.text; }
    friend bool operator==(const SortKey &a, const SortKey &b) { return a.prefix == b.prefix && a.text == b.text; }

    std::string_view text;
    quint64 prefix = 0;
};

// The archive is written straight into its text, as nlohmann's compact dump
// of the same values would write it (archives written before compare equal):
// keys in the byte order of their UTF-8, only what JSON requires escaped,
// reals in nlohmann's shortest form. A tree of nlohmann values made first cost
// a new revision's archive twice the time.
void writeString(std::string &out, std::string_view text)
{
    static const char Hex[] = "0123456789abcdef";
    out += '"';
    // Runs of what needs no escape are copied whole (most of every text).
    const auto plain = [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; };
    for (auto it = text.begin(); it != text.end();) {
        const auto run = std::find_if_not(it, text.end(), plain);
        out.append(it, run);
        if (run == text.end())
            break;
        it = run + 1;
        const char c = *run;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += Hex[static_cast<unsigned char>(c) >> 4];
            out += Hex[c & 0xf];
        }
    }
    out += '"';
}

void writeReal(std::string &out, double value)
{
    // What nlohmann's dump() writes for a real, without the value and the
    // serializer it makes first (most of a real's cost: a revision's dates).
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    std::array<char, 64> digits;
    const char *const end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), size_t(end - digits.data()));
}

template<class Integer>
void writeInteger(std::string &out, Integer value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A map key as the archive writes it: a leading "$" doubled.
std::string archivedKey(std::string_view key)
{
    std::string archived;
    archived.reserve(key.size() + 1);
    if (key.starts_with('$'))
        archived += '$';
    archived += key;
    return archived;
}

void writeValue(std::string &out, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        out += "null";
        return;
    }
    if (const std::optional<TDWNumber> number = TDWNumber::of(value)) {
        switch (number->kind()) {
        case TDWNumber::Kind::Boolean:
            out += *number->toSigned() != 0 ? "true" : "false";
            return;
        case TDWNumber::Kind::Signed:
            writeInteger(out, *number->toSigned());
            return;
        case TDWNumber::Kind::Unsigned:
            writeInteger(out, *number->toUnsigned());
            return;
        case TDWNumber::Kind::Real:
            break;
        }
        writeReal(out, number->toDouble());
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::QByteArray:
        out += "{\"";
        out += DataKey;
        out += "\":";
        writeString(out, value.toByteArray().toBase64().toStdString());
        out += '}';
        return;
    case QMetaType::QDateTime:
        out += "{\"";
        out += DateKey;
        out += "\":";
        writeReal(out, TDWSqlValueCodec::secondsSinceReferenceDate(value.toDateTime()));
        out += '}';
        return;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        std::vector<std::pair<std::string, QVariantMap::const_iterator>> members;
        members.reserve(size_t(map.size()));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            members.emplace_back(archivedKey(utf8(it.key())), it);
        std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        out += '{';
        bool first = true;
        for (const auto &[key, it] : members) {
            if (!std::exchange(first, false))
                out += ',';
            writeString(out, key);
            out += ':';
            writeValue(out, it.value());
        }
        out += '}';
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        out += '[';
        bool first = true;
        for (const QVariant &element : value.toList()) {
            if (!std::exchange(first, false))
                out += ',';
            writeValue(out, element);
        }
        out += ']';
        return;
    }
    default:
        writeString(out, utf8(value.toString()));
    }
}

// What writeValue writes for the value TDWJsonObject::variant makes of the
// parsed `value`, without making it; false for a key given twice (the value
// would keep the last one), where the caller makes the value instead.
bool writeParsed(std::string &out, simdjson::dom::element value)
{
    using simdjson::dom::element_type;
    switch (value.type()) {
    case element_type::OBJECT: {
        // Keys are viewed where the parser holds them; only the rare one with
        // a leading "$" is written anew, into a list that never moves it.
        QVarLengthArray<std::pair<SortKey, simdjson::dom::element>, 32> members;
        std::forward_list<std::string> doubled;
        for (const simdjson::dom::key_value_pair field : simdjson::dom::object(value)) {
            if (field.key.starts_with('$')) {
                doubled.push_front(archivedKey(field.key));
                members.append({SortKey(doubled.front()), field.value});
            } else {
                members.append({SortKey(field.key), field.value});
            }
        }
        std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        if (std::adjacent_find(members.begin(), members.end(), [](const auto &a, const auto &b) { return a.first == b.first; })
            != members.end())
            return false;
        out += '{';
        bool first = true;
        for (const auto &[key, member] : members) {
            if (!std::exchange(first, false))
                out += ',';
            writeString(out, key.text);
            out += ':';
            if (!writeParsed(out, member))
                return false;
        }
        out += '}';
        return true;
    }
    case element_type::ARRAY: {
        out += '[';
        bool first = true;
        for (const simdjson::dom::element element : simdjson::dom::array(value)) {
            if (!std::exchange(first, false))
                out += ',';
            if (!writeParsed(out, element))
                return false;
        }
        out += ']';
        return true;
    }
    case element_type::STRING:
        writeString(out, std::string_view(value));
        return true;
    case element_type::INT64:
        writeInteger(out, int64_t(value));
        return true;
    case element_type::UINT64:
        writeInteger(out, uint64_t(value));
        return true;
    case element_type::DOUBLE:
        writeReal(out, double(value));
        return true;
    case element_type::BOOL:
        out += bool(value) ? "true" : "false";
        return true;
    case element_type::NULL_VALUE:
        break;
    }
    out += "null";
    return true;
}

QVariant fromJson(const json &value, bool *ok)
{
    switch (value.type()) {
    case json::value_t::null:
        return {};
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return qlonglong(value.get<qint64>());
    case json::value_t::number_unsigned:
        return TDWNumber::fromUnsigned(value.get<quint64>()).toVariant();
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::string:
        return fromUtf8(value.get<std::string>());
    case json::value_t::array: {
        QVariantList list;
        for (const json &element : value)
            list.append(fromJson(element, ok));
        return list;
    }
    case json::value_t::object: {
        if (value.size() == 1 && value.contains(DateKey) && value[DateKey].is_number())
            return TDWSqlValueCodec::dateFromSecondsSinceReferenceDate(value[DateKey].get<double>());
        if (value.size() == 1 && value.contains(DataKey) && value[DataKey].is_string())
            return QByteArray::fromBase64(QByteArray::fromStdString(value[DataKey].get<std::string>()));
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it) {
            QString key = fromUtf8(it.key());
            if (key.startsWith(QLatin1Char('$'))) {
                if (!key.startsWith(QLatin1String("$$")))
                    *ok = false; // a bare "$" key is only written for dates and data
                key.remove(0, 1);
            }
            map.insert(key, fromJson(it.value(), ok));
        }
        return map;
    }
    default:
        *ok = false;
        return {};
    }
}

// The quick reading of a well-formed archive. Anything it does not take as
// it stands (a parse error, nesting past the limit, a repeated key, a number
// outside 64 bits) leaves the value unset, and the careful reading below
// decides, with its own answer and error.
bool quickValue(simdjson::dom::element element, int depth, QVariant *value)
{
    switch (element.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
        *value = QVariant();
        return true;
    case simdjson::dom::element_type::BOOL:
        *value = bool(element.get_bool());
        return true;
    case simdjson::dom::element_type::INT64:
        *value = qlonglong(int64_t(element.get_int64()));
        return true;
    case simdjson::dom::element_type::UINT64:
        *value = TDWNumber::fromUnsigned(uint64_t(element.get_uint64())).toVariant();
        return true;
    case simdjson::dom::element_type::DOUBLE:
        *value = double(element.get_double());
        return true;
    case simdjson::dom::element_type::STRING: {
        const std::string_view text = element.get_string();
        *value = QString::fromUtf8(text.data(), qsizetype(text.size()));
        return true;
    }
    case simdjson::dom::element_type::ARRAY: {
        if (depth >= TDWJsonArchive::MaxDepth - 1)
            return false;
        QVariantList list;
        for (const simdjson::dom::element item : element.get_array()) {
            QVariant converted;
            if (!quickValue(item, depth + 1, &converted))
                return false;
            list.append(converted);
        }
        *value = list;
        return true;
    }
    case simdjson::dom::element_type::OBJECT: {
        if (depth >= TDWJsonArchive::MaxDepth - 1)
            return false;
        const simdjson::dom::object object = element.get_object();
        if (object.size() == 1) {
            const simdjson::dom::key_value_pair only = *object.begin();
            if (only.key == DateKey && only.value.is_number()) {
                *value = TDWSqlValueCodec::dateFromSecondsSinceReferenceDate(double(only.value.get_double()));
                return true;
            }
            if (only.key == DataKey && only.value.is_string()) {
                const std::string_view text = only.value.get_string();
                *value = QByteArray::fromBase64(QByteArray(text.data(), qsizetype(text.size())));
                return true;
            }
        }
        QVariantMap map;
        for (const simdjson::dom::key_value_pair field : object) {
            QString key = QString::fromUtf8(field.key.data(), qsizetype(field.key.size()));
            if (key.startsWith(QLatin1Char('$'))) {
                if (!key.startsWith(QLatin1String("$$")))
                    return false;
                key.remove(0, 1);
            }
            QVariant converted;
            if (map.contains(key) || !quickValue(field.value, depth + 1, &converted))
                return false;
            map.insert(key, converted);
        }
        *value = map;
        return true;
    }
    default:
        return false;
    }
}

std::optional<QVariant> quickUnarchive(const QByteArray &text)
{
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text.constData(), size_t(text.size())).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    QVariant value;
    if (!quickValue(root, 0, &value))
        return std::nullopt;
    return value;
}

// An archived map key as written ("$$x" for "$x"); false for a key only
// dates and data use, which the quick reading does not take in a map.
bool unescapedKey(std::string_view key, std::string_view *unescaped)
{
    if (key.empty() || key.front() != '$') {
        *unescaped = key;
        return true;
    }
    if (key.size() < 2 || key[1] != '$')
        return false;
    *unescaped = key.substr(1);
    return true;
}

using Fields = QVarLengthArray<std::pair<SortKey, simdjson::dom::element>, 32>;

// The map's fields in key order, archived keys unescaped; false for a repeated
// key or a key the quick reading refuses.
bool sortedFields(simdjson::dom::object object, bool archived, Fields *fields)
{
    for (const simdjson::dom::key_value_pair field : object) {
        std::string_view key = field.key;
        if (archived && !unescapedKey(field.key, &key))
            return false;
        fields->append({SortKey(key), field.value});
    }
    // Archived maps are written in key order: most need no sorting.
    const auto notAfter = [](const auto &a, const auto &b) { return !(a.first < b.first); };
    if (std::adjacent_find(fields->begin(), fields->end(), notAfter) == fields->end())
        return true;
    std::sort(fields->begin(), fields->end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return std::adjacent_find(fields->begin(), fields->end(), [](const auto &a, const auto &b) { return a.first == b.first; })
           == fields->end();
}

// Whether the quick reading takes the archived value as it stands.
bool quickReadable(simdjson::dom::element element, int depth)
{
    switch (element.type()) {
    case simdjson::dom::element_type::ARRAY:
        if (depth >= TDWJsonArchive::MaxDepth - 1)
            return false;
        for (const simdjson::dom::element item : element.get_array())
            if (!quickReadable(item, depth + 1))
                return false;
        return true;
    case simdjson::dom::element_type::OBJECT: {
        if (depth >= TDWJsonArchive::MaxDepth - 1)
            return false;
        const simdjson::dom::object object = element.get_object();
        if (object.size() == 1) {
            const simdjson::dom::key_value_pair only = *object.begin();
            if ((only.key == DateKey && only.value.is_number()) || (only.key == DataKey && only.value.is_string()))
                return true;
        }
        Fields fields;
        if (!sortedFields(object, true, &fields))
            return false;
        for (const auto &field : std::as_const(fields))
            if (!quickReadable(field.second, depth + 1))
                return false;
        return true;
    }
    default:
        return true;
    }
}

// Whether the archived value reads as just what the JSON value reads as, with
// the types the JSON reader gives (a 64-bit integer, a real, a boolean).
bool sameValue(simdjson::dom::element archived, simdjson::dom::element json, int depth)
{
    const simdjson::dom::element_type type = json.type();
    if (archived.type() != type)
        return false;
    switch (type) {
    case simdjson::dom::element_type::STRING:
        return std::string_view(archived) == std::string_view(json);
    case simdjson::dom::element_type::INT64:
        return int64_t(archived) == int64_t(json);
    case simdjson::dom::element_type::DOUBLE:
        return double(archived) == double(json);
    case simdjson::dom::element_type::BOOL:
        return bool(archived) == bool(json);
    case simdjson::dom::element_type::ARRAY: {
        const simdjson::dom::array left = archived.get_array();
        const simdjson::dom::array right = json.get_array();
        if (depth >= TDWJsonArchive::MaxDepth - 1 || left.size() != right.size())
            return false;
        auto item = right.begin();
        for (const simdjson::dom::element element : left) {
            if (!sameValue(element, *item, depth + 1))
                return false;
            ++item;
        }
        return true;
    }
    case simdjson::dom::element_type::OBJECT: {
        const simdjson::dom::object left = archived.get_object();
        const simdjson::dom::object right = json.get_object();
        if (depth >= TDWJsonArchive::MaxDepth - 1 || left.size() != right.size())
            return false;
        Fields leftFields;
        Fields rightFields;
        if (!sortedFields(left, true, &leftFields) || !sortedFields(right, false, &rightFields))
            return false;
        for (qsizetype i = 0; i < leftFields.size(); ++i)
            if (leftFields[i].first != rightFields[i].first || !sameValue(leftFields[i].second, rightFields[i].second, depth + 1))
                return false;
        return true;
    }
    default:
        // Nulls and unsigned numbers read as different types on the two sides.
        return false;
    }
}

} // namespace

bool TDWJsonArchive::memberEquals(const QByteArray &archive, std::string_view key, const simdjson::dom::element &json)
{
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    simdjson::dom::object members;
    if (archive.isEmpty() || parser.parse(archive.constData(), size_t(archive.size())).get(root) != simdjson::SUCCESS
        || root.get_object().get(members) != simdjson::SUCCESS)
        return false;
    // The whole archive as the quick reading takes it, or its answer might be another.
    Fields fields;
    if (!sortedFields(members, true, &fields))
        return false;
    bool equal = false;
    for (const auto &[name, value] : std::as_const(fields)) {
        if (name.text == key)
            equal = sameValue(value, json, 1);
        else if (!quickReadable(value, 1))
            return false;
    }
    return equal;
}

QString TDWJsonArchive::stringArray(const QStringList &strings)
{
    QString array;
    array.reserve(strings.size() * 24 + 2);
    array.append(QLatin1Char('['));
    for (const QString &string : strings) {
        if (array.size() > 1)
            array.append(QLatin1Char(','));
        // Ids hardly ever hold a character JSON escapes; those that do are archived.
        const bool plain = std::none_of(string.cbegin(), string.cend(), [](QChar c) {
            return c.unicode() < 0x20 || c == QLatin1Char('"') || c == QLatin1Char('\\') || c.isSurrogate();
        });
        if (plain) {
            array.append(QLatin1Char('"'));
            array.append(string);
            array.append(QLatin1Char('"'));
        } else {
            array.append(QString::fromUtf8(archive(string)));
        }
    }
    array.append(QLatin1Char(']'));
    return array;
}

QByteArray TDWJsonArchive::archive(const QVariant &value)
{
    std::string text;
    writeValue(text, value);
    return QByteArray::fromStdString(text);
}

std::optional<QByteArray> TDWJsonArchive::archiveWithMember(const QVariantMap &map, const QString &key, const simdjson::dom::element &json)
{
    // The map's values, and in key's place (a null pointer) the parsed value, in the order writeValue sorts them.
    std::vector<std::pair<std::string, const QVariant *>> members;
    members.reserve(size_t(map.size()) + 1);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.key() != key)
            members.emplace_back(archivedKey(utf8(it.key())), &it.value());
    }
    members.emplace_back(archivedKey(utf8(key)), nullptr);
    std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string text = "{";
    bool first = true;
    for (const auto &[memberKey, value] : members) {
        if (!std::exchange(first, false))
            text += ',';
        writeString(text, memberKey);
        text += ':';
        if (value)
            writeValue(text, *value);
        else if (!writeParsed(text, json))
            return std::nullopt;
    }
    text += '}';
    return QByteArray::fromStdString(text);
}

QVariant TDWJsonArchive::unarchive(const QByteArray &text, TDWError *error)
{
    // Archives are read for every revision a listing confirms: the quick
    // reader takes the well-formed ones.
    if (std::optional<QVariant> value = quickUnarchive(text))
        return *value;
    // The parser itself does not recurse; a container past the limit is dropped as it
    // opens, so neither memory nor the recursion of fromJson follows hostile nesting.
    bool tooDeep = false;
    const json::parser_callback_t limitDepth = [&tooDeep](int depth, json::parse_event_t event, json &) {
        if ((event == json::parse_event_t::array_start || event == json::parse_event_t::object_start) && depth >= MaxDepth)
            tooDeep = true;
        return !tooDeep;
    };
    const json parsed = json::parse(text.constBegin(), text.constEnd(), limitDepth, false);
    if (tooDeep) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidArgument,
                                               QStringLiteral("The JSON archive nests deeper than %1 levels").arg(MaxDepth)));
        return {};
    }
    bool ok = !parsed.is_discarded();
    const QVariant value = ok ? fromJson(parsed, &ok) : QVariant();
    if (!ok) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidArgument, QStringLiteral("The data is not a JSON archive")));
        return {};
    }
    return value;
}

/*
 * Derives views of a list entry. The log text marks absent strings, parent ids are deduplicated,
 * and the JSON views are read from the kept text on every call rather than cached.
 */
#include "services/TDWDocEntry.h"

#include "platform/json/TDWJsonReader.h"

namespace {

QString orNull(const QString &value)
{
    // Only a null string prints as "(null)"; an empty one prints as nothing.
    return value.isNull() ? QStringLiteral("(null)") : value;
}

} // namespace

QString TDWDocEntry::description() const
{
    return QStringLiteral("DocEntry:  docId: %1, etag: %2, title: %3, docType: %4")
        .arg(orNull(m_docId), orNull(m_etag), orNull(m_title), orNull(m_docType));
}

void TDWDocEntry::setParentFolderIds(const QStringList &value)
{
    m_parentFolderIds = value;
    // A list with one parent or none cannot hold duplicates, so it is kept as given.
    if (m_parentFolderIds.size() > 1)
        m_parentFolderIds.removeDuplicates();
}

QVariantMap TDWDocEntry::jsonDictionary() const
{
    // No text gives an empty map without parsing; text that fails to parse also ends as an empty
    // map through the null QVariant.
    if (m_jsonText.isEmpty())
        return {};
    return TDWJsonReader::parse(m_jsonText).value_or(QVariant()).toMap();
}

std::optional<simdjson::dom::element> TDWDocEntry::jsonObject(TDWJsonReader &reader) const
{
    const std::optional<simdjson::dom::element> root = reader.read(m_jsonText, nullptr);
    // Text that is not an object, or an object with no members, yields nothing.
    if (!root || !root->is_object() || simdjson::dom::object(*root).size() == 0)
        return std::nullopt;
    return root;
}

bool TDWDocEntry::jsonDictionaryMatches(const QVariant &value) const
{
    // A value that is not a map, or is an empty map, is never a match; this agrees with
    // jsonDictionary being empty when there is no text.
    if (value.metaType().id() != QMetaType::QVariantMap || static_cast<const QVariantMap *>(value.constData())->isEmpty())
        return false;
    return TDWJsonReader::matches(m_jsonText, value);
}

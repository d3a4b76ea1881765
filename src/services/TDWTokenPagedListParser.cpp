/*
 * Base parser for JSON list pages of one kind carrying a nextPageToken: parse reads one page, asks
 * the subclass's entryForItem for each item, and only when every item was read replaces the
 * entries, token and count together.
 */
#include "services/TDWTokenPagedListParser.h"

#include "platform/json/TDWJsonReader.h"

#include <optional>

TDWTokenPagedListParser::TDWTokenPagedListParser(std::shared_ptr<const TDWParserConfig> config, std::string_view pageKind)
    : m_config(std::move(config)), m_pageKind(pageKind)
{
    // A null configuration is replaced with a default one, so config() is never null.
    if (!m_config)
        m_config = std::make_shared<const TDWParserConfig>();
}

bool TDWTokenPagedListParser::parse(const QByteArray &page)
{
    std::optional<TDWJsonReader> own;
    // The shared reader when one is set, else a local one that lives only for this call.
    TDWJsonReader &reader = jsonReader() ? *jsonReader() : own.emplace();
    const std::optional<TDWJsonReader::ItemsPage> listPage = reader.readItemsPage(page, {m_pageKind});
    if (!listPage)
        return false;
    try {
        QList<TDWDocEntry> entries;
        for (const TDWJsonObject &item : listPage->items) {
            if (std::optional<TDWDocEntry> entry = entryForItem(item))
                entries.append(std::move(*entry));
        }
        const QString token = listPage->object.optString("nextPageToken");
        m_entries = std::move(entries);
        m_nextPageToken = token;
        // Counts every item on the page, including ones entryForItem turned down.
        m_numEntries = qint64(listPage->items.size());
        return true;
    } catch (const TDWJsonObject::TypeError &) {
        return false;
    }
}

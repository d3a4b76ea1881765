/*
 * Reads an XML subscription list into subscription entries: the root "object" must hold a "list"
 * named "subscriptions", whose "object" children are the subscriptions. acceptsDocument checks
 * that shape, numEntries counts the objects of the first such list, and docEntries turns each
 * object of every such list into an entry with its id, title, category ids as parents, site URL
 * and its own XML text. Only objects whose id begins with "webfeed/" or "feed/" become entries.
 */
#include "services/TDWReaderSubscriptionListParser.h"

#include "platform/foundation/TDWLog.h"

namespace {

// Children of parent with that element name whose "name" attribute equals name, in document order;
// empty when there are none.
QList<TDWXMLElement> childrenWithName(const TDWXMLElement &parent, std::string_view element, QLatin1String name)
{
    QList<TDWXMLElement> matches;
    for (const TDWXMLElement &child : parent.childrenNamed(element))
        if (child.attribute("name") == name)
            matches.append(child);
    return matches;
}

const QLatin1String kSubscriptions("subscriptions");

} // namespace

bool TDWReaderSubscriptionListParser::acceptsDocument(const TDWXMLElement &root) const
{
    // A page without the subscription list would otherwise read as "no subscriptions".
    return root.hasName("object") && !childrenWithName(root, "list", kSubscriptions).isEmpty();
}

qint64 TDWReaderSubscriptionListParser::numEntries() const
{
    const QList<TDWXMLElement> lists = childrenWithName(document().rootElement(), "list", kSubscriptions);
    // Counts every object of the first list only, while docEntries reads every list and skips
    // objects whose id is neither kind, so the two counts can differ.
    return lists.isEmpty() ? 0 : lists.first().childrenNamed("object").size();
}

QList<TDWDocEntry> TDWReaderSubscriptionListParser::docEntries() const
{
    QList<TDWDocEntry> entries;
    for (const TDWXMLElement &list : childrenWithName(document().rootElement(), "list", kSubscriptions)) {
        for (const TDWXMLElement &object : list.childrenNamed("object")) {
            QString id, title, site;
            // When an object repeats "id", "title" or "htmlUrl", the last one read wins.
            for (const TDWXMLElement &string : object.childrenNamed("string")) {
                const QString name = string.attribute("name");
                if (name == QLatin1String("id"))
                    id = string.stringValue();
                else if (name == QLatin1String("title"))
                    title = string.stringValue();
                else if (name == QLatin1String("htmlUrl"))
                    site = string.stringValue();
            }

            // Each category's "id" strings become the entry's parent folder ids in document order,
            // duplicates kept.
            QStringList parents;
            for (const TDWXMLElement &categories : childrenWithName(object, "list", QLatin1String("categories")))
                for (const TDWXMLElement &category : categories.childrenNamed("object"))
                    for (const TDWXMLElement &tagId : childrenWithName(category, "string", QLatin1String("id")))
                        parents.append(tagId.stringValue());

            if (id.startsWith(QLatin1String("webfeed/"))) {
                // A web feed's title begins with the site's URL.
                const qsizetype blank = title.indexOf(u' ');
                if (blank > 0) {
                    site = title.left(blank);
                } else {
                    tdwLog(QStringLiteral("No space found in webfeed: \u201C%1\u201D").arg(title.isNull() ? QStringLiteral("(null)") : title));
                    site = title;
                }
            } else if (!id.startsWith(QLatin1String("feed/"))) {
                // An id of any other kind yields no entry.
                continue;
            }
            if (site.isNull() && id.startsWith(QLatin1String("feed/")))
                site = id.mid(5);

            TDWDocEntry entry;
            entry.setDocId(id);
            entry.setTitle(title);
            entry.setDocType(QStringLiteral("subscription"));
            entry.setParentFolderIds(parents);
            entry.setContentUrl(site);
            entry.setXmlString(object.xmlString());
            entries.append(entry);
        }
    }
    return entries;
}

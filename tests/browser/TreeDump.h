#pragma once

// The source tree as JSON for golden files: headings with their entries, each
// entry with its icon, service, indent and tag, and the titles of the items
// its predicate lists (or their count, for long lists), as the item list would
// fetch them. Persistent ids hold store identifiers, so only their form is kept.
#include "browser/TDWTreeNode.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

namespace browsertest {

inline QStringList listedTitles(const TDWEngineContext &engine, const TDWTreeNode &node)
{
    QStringList titles;
    const auto moc = engine.masterStore().newMoc();
    const auto revisions = node.store ? TDWDocRev::withPredicate(node.predicate, {TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)},
                                                                 {node.store}, TDWDocRev::NoLimit, 0, *moc, nullptr)
                                      : std::optional<QList<TDWDocRev::Ptr>>(QList<TDWDocRev::Ptr>());
    for (const TDWDocRev::Ptr &revision : revisions.value_or(QList<TDWDocRev::Ptr>{}))
        titles << revision->title();
    return titles;
}

inline QJsonArray treeJson(const TDWEngineContext &engine, const QList<TDWTreeNode::Ptr> &headings, int longList = 12)
{
    static const QRegularExpression objectKey(QStringLiteral("object:[^/]*$"));
    QJsonArray json;
    for (const TDWTreeNode::Ptr &heading : headings) {
        QJsonArray entries;
        for (const TDWTreeNode::Ptr &entry : heading->children) {
            QString id = entry->persistentId;
            id.replace(objectKey, QStringLiteral("object:…"));
            const QStringList titles = listedTitles(engine, *entry);
            QJsonObject object{{QStringLiteral("title"), entry->nodeTitle}, {QStringLiteral("id"), id}, {QStringLiteral("icon"), entry->iconName},
                               {QStringLiteral("service"), entry->service}};
            if (entry->indent)
                object.insert(QStringLiteral("indent"), true);
            if (entry->tag)
                object.insert(QStringLiteral("tag"), entry->tag);
            if (titles.size() <= longList)
                object.insert(QStringLiteral("items"), QJsonArray::fromStringList(titles));
            else
                object.insert(QStringLiteral("itemCount"), titles.size());
            entries.append(object);
        }
        json.append(QJsonObject{{QStringLiteral("heading"), heading->nodeTitle}, {QStringLiteral("entries"), entries}});
    }
    return json;
}

} // namespace browsertest

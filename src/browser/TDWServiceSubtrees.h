#pragma once

#include "browser/TDWTreeNode.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class TDWDocRev;
class TDWSourceTreeBuilder;

// The sections of contacts, calendars, task lists, Drive, Reader and Picasa Web
// Albums: fixed entries, then one entry per group, task list, top-level
// collection, album or tag of the shown state, each keyed by its item's docId.
class TDWServiceSubtrees
{
public:
    explicit TDWServiceSubtrees(TDWSourceTreeBuilder &builder);

    void addSection(const QString &service, QList<TDWTreeNode::Ptr> &headings);

private:
    using Revisions = std::optional<QList<std::shared_ptr<TDWDocRev>>>;

    void addContacts(const TDWTreeNode::Ptr &heading);
    // Contacts linked to Google's system contact group.
    TDWPredicate myContactsPredicate() const;
    void addCalendars(const TDWTreeNode::Ptr &heading);
    // Every task list, then each one alone.
    void addTaskLists(const TDWTreeNode::Ptr &heading);
    void addDrive(const TDWTreeNode::Ptr &heading);
    void addReader(const TDWTreeNode::Ptr &heading);
    void addPicasa(const TDWTreeNode::Ptr &heading);
    // One entry per revision's item, listing the item's children; a failed
    // fetch gives the failure entry.
    void addGroupEntries(const TDWTreeNode::Ptr &heading, const Revisions &groups, const QString &iconName, bool indent, qint64 tag,
                         const QString &what);
    TDWTreeNode::Ptr addFixed(const TDWTreeNode::Ptr &heading, const char *title, const QString &iconName, const TDWPredicate &predicate,
                              bool indent = false, qint64 tag = TDWTreeNode::NoTag);
    TDWPredicate current(const QString &format, const QVariantList &arguments = {}) const;

    TDWSourceTreeBuilder &m_builder;
    QString m_service;
    TDWPersistentStorePtr m_store;
};

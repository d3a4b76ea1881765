#pragma once

#include "platform/predicate/TDWPredicate.h"
#include "platform/store/TDWPersistentStore.h"

#include <QList>
#include <QString>

#include <memory>

// One entry of the source tree: a section heading, or a leaf that selects the
// revisions its predicate matches in its store. Built on a worker and not
// changed once the tree is handed to the main thread; it holds an icon's name,
// never an image.
class TDWTreeNode
{
public:
    using Ptr = std::shared_ptr<TDWTreeNode>;

    // The kinds of Reader entry; 0 for every other entry.
    enum Tag : qint64 { NoTag = 0, Subscriptions = 1, StarredArticles = 2, SharedArticles = 3, LikedArticles = 4, ArticleTag = 5 };

    static Ptr heading(const QString &title);
    // A leaf appended to `parent`, its persistent id the parent's followed by
    // "/" and `key` (a fixed title, or an encoded object id or docId).
    static Ptr addLeaf(const Ptr &parent, const QString &title, const QString &key, const QString &iconName, const QString &service, bool indent,
                       const TDWPredicate &predicate, const TDWPersistentStorePtr &store, qint64 tag = NoTag);

    QString nodeTitle;
    QList<Ptr> children;
    bool isLeaf = false;
    QString iconName;
    // Null for a heading.
    TDWPredicate predicate;
    QString service;
    bool indent = false;
    QString persistentId;
    qint64 tag = NoTag;
    TDWPersistentStorePtr store;
    // The heading above a leaf; null for a heading.
    TDWTreeNode *parent = nullptr;
};

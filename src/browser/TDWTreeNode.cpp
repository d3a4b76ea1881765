/*
 * Builds tree nodes. A heading's persistent id is its title, and a leaf's id extends its parent's,
 * so heading "Mail" with key "Inbox" gives "Mail/Inbox".
 */
#include "browser/TDWTreeNode.h"

TDWTreeNode::Ptr TDWTreeNode::heading(const QString &title)
{
    auto node = std::make_shared<TDWTreeNode>();
    node->nodeTitle = title;
    node->persistentId = title;
    return node;
}

TDWTreeNode::Ptr TDWTreeNode::addLeaf(const Ptr &parent, const QString &title, const QString &key, const QString &iconName, const QString &service,
                                      bool indent, const TDWPredicate &predicate, const TDWPersistentStorePtr &store, qint64 tag)
{
    auto node = std::make_shared<TDWTreeNode>();
    node->nodeTitle = title;
    node->isLeaf = true;
    node->iconName = iconName;
    node->service = service;
    node->indent = indent;
    node->predicate = predicate;
    node->store = store;
    node->tag = tag;
    // The parent owns the leaf through children. The back pointer is raw, so it is valid only
    // while the parent node lives.
    node->persistentId = parent->persistentId + QLatin1Char('/') + key;
    node->parent = parent.get();
    parent->children.append(node);
    return node;
}

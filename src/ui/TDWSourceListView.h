#pragma once

#include "browser/TDWTreeNode.h"

#include <QTreeView>

class TDWSourceTreeModel;

// The source list on the left of the browser: the source tree's sections,
// always expanded and without branch arrows, their entries below. Selecting
// an entry reports its node; after a rebuild the entry with the same
// persistent id is selected again, else the first selectable entry.
class TDWSourceListView : public QTreeView
{
    Q_OBJECT

public:
    explicit TDWSourceListView(TDWSourceTreeModel *model, QWidget *parent = nullptr);

    // The persistent id of the selected entry, or empty.
    QString selectedPersistentId() const;
    // Selects the entry; false when the tree has none with that id.
    bool selectPersistentId(const QString &persistentId);

signals:
    // An entry was selected, or the entry selected was rebuilt.
    void nodeSelected(const TDWTreeNode::Ptr &node);

private:
    void modelReset();
    void selectionMoved();

    TDWSourceTreeModel *m_model;
    QString m_selected;
};

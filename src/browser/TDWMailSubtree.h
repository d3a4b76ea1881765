#pragma once

#include "browser/TDWTreeNode.h"

#include <QList>

class TDWSourceTreeBuilder;

// The MAIL section (Inbox, Sent Mail, Drafts, All Mail when asked for,
// Unlabeled) and the LABELS section of one account, current or at a date; a
// label is listed when it was backed up in the shown state, by the dated
// history of its setting.
class TDWMailSubtree
{
public:
    explicit TDWMailSubtree(TDWSourceTreeBuilder &builder);

    void addTo(QList<TDWTreeNode::Ptr> &headings);

private:
    bool settingInForce(const QString &settingName, bool currentValue) const;

    TDWSourceTreeBuilder &m_builder;
};

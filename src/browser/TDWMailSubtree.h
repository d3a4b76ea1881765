#pragma once

#include "browser/TDWTreeNode.h"
#include "dataobjects/TDWBackupSettingHistory.h"

#include <QHash>
#include <QList>

#include <optional>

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
    // At a date, the settings' records valid then, read once for all labels;
    // none now, or when they could not be read (the current values hold then).
    std::optional<QHash<QString, TDWBackupSettingHistory::Ptr>> m_settingsAtDate;
};

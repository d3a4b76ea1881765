#pragma once

#include "browser/TDWItemRow.h"
#include "browser/TDWTreeNode.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class TDWEngineContext;

// An account's backup at a snapshot as the backup browser shows it: the
// entries of its source tree, each named "Heading/Entry" ("MAIL/Inbox",
// "DRIVE/Projects"), and the rows of an entry's list by name. Built on
// a worker while the main thread's event loop goes on.
class TDWSnapshotView
{
public:
    // `snapshotDate` invalid: the current state.
    TDWSnapshotView(const TDWEngineContext &engine, const QString &accountUsername, const QDateTime &snapshotDate);

    // Every entry that selects items, in the tree's order.
    QList<TDWTreeNode::Ptr> entries() const { return m_entries; }
    static QString pathOf(const TDWTreeNode &entry);
    TDWTreeNode::Ptr entry(const QString &path) const;

    // The entry's rows, by name; nothing when its list could not be read
    // (`failure` says why). An entry whose service has no backup at the
    // snapshot has no rows.
    std::optional<QList<TDWItemRow>> rows(const TDWTreeNode::Ptr &entry, QString *failure) const;

    const QString &accountUsername() const { return m_accountUsername; }
    const QDateTime &snapshotDate() const { return m_snapshotDate; }

private:
    const QString m_accountUsername;
    const QDateTime m_snapshotDate;
    const TDWEngineContext &m_engine;
    // The entries' headings: an entry points at its heading, which must live as long.
    QList<TDWTreeNode::Ptr> m_headings;
    QList<TDWTreeNode::Ptr> m_entries;
};

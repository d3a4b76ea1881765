#pragma once

#include "platform/store/TDWManagedObjectID.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

class TDWPersistentStoreCoordinator;

// What the item list remembers between pages, for one engine context (its
// part) and any thread. For each list (predicate, stores, order and date), the last row of
// each page loaded: the pager moves by one page, so the next or previous page is
// read after a known row (keyset paging) rather than past an offset that every
// store would read up to. For each node and date, its row count. Both hold
// until a save to the coordinator's stores may have changed them: a row added
// or removed before a page's last row moves that page's start.
class TDWDataSetCache
{
public:
    // The last row of the page, or null when that page was not loaded since the last save.
    TDWManagedObjectID lastRowOfPage(const QString &list, qint64 page) const;
    void setLastRowOfPage(const QString &list, qint64 page, const TDWManagedObjectID &row, quint64 generation);

    // Rows and counts are dropped when a context of a watched coordinator
    // saves, and when it closes. The generation read before reading the
    // stores goes with what was read, so a row or count that a save overtook
    // is not kept.
    void watch(TDWPersistentStoreCoordinator &coordinator);
    quint64 generation() const;
    std::optional<qint64> count(const QString &node) const;
    void setCount(const QString &node, qint64 count, quint64 generation);

private:
    void storesChanged();

    // Bounds what is kept: lists and nodes seen in one run are few, but a
    // long-running browser should not grow without end.
    static constexpr int MaxEntries = 4096;

    mutable std::mutex m_mutex;
    QHash<QString, QHash<qint64, TDWManagedObjectID>> m_lastRows;
    QHash<QString, qint64> m_counts;
    quint64 m_generation = 0;
    QSet<const TDWPersistentStoreCoordinator *> m_watched;
    // The context of the connections to the watched coordinators, which may
    // outlive the cache: going first, it ends them before the fields above go.
    QObject m_connections;
};

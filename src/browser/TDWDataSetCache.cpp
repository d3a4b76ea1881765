/*
 * Keeps two caches behind one mutex: the last row id of each loaded page per list, and a row count
 * per node. Both are tagged by a generation counter. A caller reads generation() before querying
 * the stores and passes that value back to setLastRowOfPage or setCount. A save to a watched
 * coordinator, or its destruction, bumps the generation and clears both maps, so a write based on
 * an older read is dropped.
 */
#include "browser/TDWDataSetCache.h"

#include "platform/store/TDWPersistentStoreCoordinator.h"

TDWManagedObjectID TDWDataSetCache::lastRowOfPage(const QString &list, qint64 page) const
{
    const std::lock_guard lock(m_mutex);
    // A list or page never stored yields a default-constructed, null id through both value()
    // lookups.
    return m_lastRows.value(list).value(page);
}

void TDWDataSetCache::setLastRowOfPage(const QString &list, qint64 page, const TDWManagedObjectID &row, quint64 generation)
{
    const std::lock_guard lock(m_mutex);
    // A save since the caller read generation() may have moved this row, so the value is not kept.
    if (generation != m_generation)
        return;
    // When full, everything is cleared rather than one list evicted; a list already present only
    // gains a page and never triggers the clear.
    if (m_lastRows.size() >= MaxEntries && !m_lastRows.contains(list))
        m_lastRows.clear();
    m_lastRows[list].insert(page, row);
}

void TDWDataSetCache::watch(TDWPersistentStoreCoordinator &coordinator)
{
    {
        const std::lock_guard lock(m_mutex);
        // Connecting twice would run storesChanged twice per save; the set keeps watch to one
        // connection pair per coordinator.
        if (m_watched.contains(&coordinator))
            return;
        m_watched.insert(&coordinator);
    }
    // Saves are announced on the saving thread: dropping the counts there is what
    // keeps a count read after the save from being an old one.
    QObject::connect(&coordinator, &TDWPersistentStoreCoordinator::contextDidSave, &m_connections, [this] { storesChanged(); },
                     Qt::DirectConnection);
    QObject::connect(&coordinator, &QObject::destroyed, &m_connections, [this, key = &coordinator] {
        const std::lock_guard lock(m_mutex);
        m_watched.remove(key);
        // Bumping here also rejects writes whose reads began while the coordinator was still
        // alive.
        ++m_generation;
        m_counts.clear();
        // Row ids name rows of that coordinator's stores only.
        m_lastRows.clear();
    }, Qt::DirectConnection);
}

quint64 TDWDataSetCache::generation() const
{
    const std::lock_guard lock(m_mutex);
    return m_generation;
}

std::optional<qint64> TDWDataSetCache::count(const QString &node) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_counts.constFind(node);
    return found == m_counts.cend() ? std::nullopt : std::optional<qint64>(*found);
}

void TDWDataSetCache::setCount(const QString &node, qint64 count, quint64 generation)
{
    const std::lock_guard lock(m_mutex);
    if (generation != m_generation)
        return;
    // Unlike the row map, this clears even when node is already present.
    if (m_counts.size() >= MaxEntries)
        m_counts.clear();
    m_counts.insert(node, count);
}

void TDWDataSetCache::storesChanged()
{
    const std::lock_guard lock(m_mutex);
    ++m_generation;
    m_counts.clear();
    m_lastRows.clear();
}

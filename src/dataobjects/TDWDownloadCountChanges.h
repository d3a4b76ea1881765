#pragma once

#include "platform/store/TDWPersistentStore.h"

#include <QHash>

#include <memory>
#include <optional>

class TDWManagedObjectContext;
class TDWRowChangeLog;

// What this process's writes to one store have done, since the watch was
// made, to the store's download counts (the latest revisions of live items
// that count in the status, by export status): the item and revision rows
// they changed, each as it was, weighed against the rows as they are now.
// So a run that changed a few rows moves its counters by what it did instead
// of counting every revision again. Writes by other processes are not seen.
class TDWDownloadCountChanges
{
public:
    explicit TDWDownloadCountChanges(const TDWPersistentStorePtr &store);
    ~TDWDownloadCountChanges();

    // Whether a row of an item or a revision changed (true when the rows
    // could not be watched).
    bool written() const;
    // By export status, how much each count has changed; nullopt when that
    // cannot be told (too many rows changed, no watch, a failed read).
    std::optional<QHash<qint64, qint64>> countChanges(TDWManagedObjectContext &moc, TDWError *error) const;

private:
    TDWPersistentStorePtr m_store;
    std::unique_ptr<TDWRowChangeLog> m_log;
};

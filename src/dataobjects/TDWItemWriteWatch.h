#pragma once

#include "platform/store/TDWPersistentStore.h"

#include <QObject>

#include <atomic>
#include <memory>

class TDWPersistentStoreCoordinator;

// Whether, since it was made, a save in this process wrote items or their
// revisions (Doc and DocRev rows) of one store, or ran statements in it: what
// the download counts are counted from. Saves by other processes are not seen.
class TDWItemWriteWatch
{
public:
    TDWItemWriteWatch(TDWPersistentStoreCoordinator &coordinator, const TDWPersistentStorePtr &store);

    bool written() const { return m_written->load(std::memory_order_acquire); }

private:
    // Shared with the connection, which a save on another thread may still be
    // calling while the watch goes.
    std::shared_ptr<std::atomic<bool>> m_written = std::make_shared<std::atomic<bool>>(false);
    // The connection's context: it ends with the watch.
    QObject m_receiver;
};

/*
 * Raises a shared flag the first time a save reported by the coordinator touches Doc or DocRev
 * rows of the watched store, or runs statements in it; the flag is never lowered. The handler runs
 * directly on the saving thread and holds its own reference to the flag.
 */
#include "dataobjects/TDWItemWriteWatch.h"

#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "platform/store/TDWSaveNotification.h"

#include <algorithm>

namespace {

bool namesItemOf(const QList<TDWManagedObjectID> &objects, const QString &store)
{
    return std::any_of(objects.cbegin(), objects.cend(), [&store](const TDWManagedObjectID &object) {
        return object.storeIdentifier() == store
            && (object.entityName() == QLatin1String("Doc") || object.entityName() == QLatin1String("DocRev"));
    });
}

} // namespace

TDWItemWriteWatch::TDWItemWriteWatch(TDWPersistentStoreCoordinator &coordinator, const TDWPersistentStorePtr &store)
{
    // Without a store nothing can be told apart: every save counts.
    const QString identifier = store ? store->identifier() : QString();
    QObject::connect(
        &coordinator, &TDWPersistentStoreCoordinator::contextDidSave, &m_receiver,
        [written = m_written, identifier](const TDWSaveNotification &notification) {
            // Once raised, the flag stays raised, so later saves skip the checks.
            if (written->load(std::memory_order_relaxed))
                return;
            if (identifier.isEmpty() || notification.statementStores.contains(identifier) || namesItemOf(notification.inserted, identifier)
                || namesItemOf(notification.updated, identifier) || namesItemOf(notification.deleted, identifier))
                written->store(true, std::memory_order_release);
        },
        Qt::DirectConnection);
}

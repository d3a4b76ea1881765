/*
 * Loads the children of one grouping row on a worker. It finds the persistent store for the row's
 * account and service, then queries every child of the row's document at the snapshot date in the
 * list's sort order. The result is loaded into a TDWDataSet and handed to the main thread. Any
 * failure is logged through failed() and yields null.
 */
#include "browser/TDWChildItemsRequest.h"

#include "browser/TDWNodePredicates.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"

namespace {

std::shared_ptr<TDWDataSet> failed(const QString &reason)
{
    tdwLog(QStringLiteral("ERROR: Unable to load child items: %1").arg(reason));
    return nullptr;
}

} // namespace

std::shared_ptr<TDWDataSet> TDWChildItemsRequest::run(const TDWEngineContext &engine) const
{
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine.masterStore().storeMgr();
    // A missing store manager is treated the same as a missing store.
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(accountUsername, parent.service) : nullptr;
    if (!store)
        return failed(QStringLiteral("no store holds the %1 items of %2").arg(parent.service, accountUsername));

    TDWDataSet::Query query;
    query.predicate = TDWNodePredicates::childrenOfDocPredicate(parent.docObjectId, parent.service, accountUsername, snapshotDate);
    query.stores = {store};
    // With AllRows there is no paging, so load() neither records page ends nor asks for a count.
    query.pageNum = TDWDataSet::AllRows;
    query.sortDescriptors = sortDescriptors;
    query.snapshotDate = snapshotDate;
    query.currentService = currentService;
    // Makes each child's persistentId the parent's, followed by "/" and the child's own encoded
    // id.
    query.parentPersistentId = parent.persistentId;
    auto children = std::make_unique<TDWDataSet>(engine, query);
    if (!children->load())
        return failed(children->failureReason());
    return TDWDataSet::handedToMainThread(std::move(children));
}

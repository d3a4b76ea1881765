/*
 * Builds one page of the item list. fetchOrder turns a column key and direction into sort
 * descriptors. run opens a fresh store context and checks the account and the node's service
 * setting. It then fills a TDWDataSet query from either the search text or the node, loads the
 * data set on the calling thread and hands it to the main thread.
 */
#include "browser/TDWItemListRequest.h"

#include "browser/TDWItemSearch.h"
#include "browser/TDWStatusLabels.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/store/TDWManagedObjectContext.h"


namespace {

// Key for the "type_or_who" column: "who" for mail or no node, "photoEtag" for Reader nodes other
// than Subscriptions, else the doc type label.
QString typeOrWhoKey(const TDWTreeNode *node)
{
    if (!node || node->service == TDWServiceIds::Mail)
        return QStringLiteral("who");
    if (node->service == TDWServiceIds::Reader && node->tag != TDWTreeNode::Subscriptions)
        return QStringLiteral("photoEtag");
    return QStringLiteral("doc.docTypeLabel");
}

} // namespace

QList<TDWSortDescriptor> TDWItemListRequest::fetchOrder(const TDWEngineContext &engine, const QString &columnKey, bool ascending, const TDWTreeNode *node)
{
    QList<TDWSortDescriptor> order;
    // Any key not listed, "date" included, sorts by lastModifiedDate.
    if (columnKey == QLatin1String("name"))
        order << TDWSortDescriptor(QStringLiteral("title"), ascending, TDWSortDescriptor::CaseInsensitive);
    else if (columnKey == QLatin1String("type_or_who"))
        order << TDWSortDescriptor(typeOrWhoKey(node), ascending, TDWSortDescriptor::CaseInsensitive);
    else if (columnKey == QLatin1String("status"))
        order << TDWStatusLabels::sortDescriptor(engine, ascending);
    else
        order << TDWSortDescriptor(QStringLiteral("lastModifiedDate"), ascending);
    // Ascending title is always appended as a tiebreak: two items with the same modification date
    // come out in name order.
    order << TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive);
    return order;
}

TDWItemListRequest::Result TDWItemListRequest::run(const TDWEngineContext &engine) const
{
    // Neither a user, nor a node or search: Outcome::Nothing with no data set.
    if (username.isEmpty() || (!node && searchText.isEmpty()))
        return {};
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    if (!moc)
        return {};
    const TDWAccount::Ptr account = TDWAccount::byUsername(username, *moc, nullptr);
    // Only a node with a service is checked against the account's setting; a search or a
    // service-less node goes straight to the query.
    if (node && !node->service.isEmpty()) {
        const auto setting = account ? account->settingForService(node->service) : nullptr;
        const bool hasData = setting && setting->begunBy(snapshotDate);
        moc->reset();
        if (!account)
            return {};
        // The account exists but has no setting for the service, or it had not begun by the
        // snapshot date.
        if (!hasData)
            return {Outcome::Overlay, nullptr};
    } else {
        moc->reset();
    }

    TDWDataSet::Query query;
    query.pageNum = pageNum;
    query.sortDescriptors = sortDescriptors;
    query.snapshotDate = snapshotDate;
    query.currentService = node ? node->service : QString();
    // A search spans every service store of the account and includes deleted items.
    if (!searchText.isEmpty()) {
        query.predicate = TDWItemSearch::isLabelSearch(searchText) ? TDWItemSearch::predicateForLabelIdentifier(engine, searchText, snapshotDate, username)
                                                                   : TDWItemSearch::predicateForSearch(engine, searchText, snapshotDate, username);
        query.stores = engine.masterStore().storeMgr()->allAccountServiceStoresForAccountUsername(username);
        query.addDeleted = true;
    } else {
        query.predicate = node->predicate;
        query.stores = {node->store};
    }
    auto dataSet = std::make_unique<TDWDataSet>(engine, query);
    // The result of load() is not checked: a failed page still comes back as Rows and reports its
    // own failure.
    dataSet->load();
    return {Outcome::Rows, TDWDataSet::handedToMainThread(std::move(dataSet))};
}

/*
 * Builds the backup browser's source tree for one account and snapshot on a worker. It keeps the
 * leaf entries that select items and names each "Heading/Entry" so commands can look them up by
 * path. rows runs the browser's item-list request for a single entry. Both pieces of work run
 * through TDWCommandWait::onWorker, which returns only after the lambda has run.
 */
#include "cli/TDWSnapshotView.h"

#include "browser/TDWDataSet.h"
#include "browser/TDWItemListRequest.h"
#include "browser/TDWSourceTreeBuilder.h"
#include "browser/TDWSourceTreeOptions.h"
#include "cli/TDWCommandWait.h"

#include <QCoreApplication>

TDWSnapshotView::TDWSnapshotView(const TDWEngineContext &engine, const QString &accountUsername, const QDateTime &snapshotDate)
    : m_accountUsername(accountUsername)
    , m_snapshotDate(snapshotDate)
    , m_engine(engine)
{
    const TDWSourceTreeOptions options = TDWSourceTreeOptions::fromDefaults(engine, accountUsername, snapshotDate, false);
    // The built headings are stored in m_headings, so the parents that pathOf follows stay alive.
    TDWCommandWait::onWorker(engine, [this, options] { m_headings = TDWSourceTreeBuilder(m_engine, options).build(); });
    // Only the headings' direct children are scanned. Of those, only leaves with a predicate
    // become entries, and the headings themselves never do.
    for (const TDWTreeNode::Ptr &heading : std::as_const(m_headings))
        for (const TDWTreeNode::Ptr &child : std::as_const(heading->children))
            if (child->isLeaf && !child->predicate.isNull())
                m_entries << child;
}

QString TDWSnapshotView::pathOf(const TDWTreeNode &entry)
{
    // A node titled "Inbox" under heading "MAIL" gives "MAIL/Inbox"; a node without a parent gives
    // its own title.
    return entry.parent ? entry.parent->nodeTitle + QLatin1Char('/') + entry.nodeTitle : entry.nodeTitle;
}

TDWTreeNode::Ptr TDWSnapshotView::entry(const QString &path) const
{
    // A linear scan in tree order; if two entries share a path, the first one wins.
    for (const TDWTreeNode::Ptr &candidate : m_entries)
        if (pathOf(*candidate) == path)
            return candidate;
    return nullptr;
}

std::optional<QList<TDWItemRow>> TDWSnapshotView::rows(const TDWTreeNode::Ptr &entry, QString *failure) const
{
    TDWItemListRequest request;
    request.username = m_accountUsername;
    request.node = entry;
    request.snapshotDate = m_snapshotDate;
    // All rows come back in one request, ordered on the item's name.
    request.pageNum = TDWDataSet::AllRows;
    request.sortDescriptors = TDWItemListRequest::fetchOrder(m_engine, QStringLiteral("name"), true, entry.get());
    TDWItemListRequest::Result result;
    TDWCommandWait::onWorker(m_engine, [this, &result, request] { result = request.run(m_engine); });
    // Any outcome other than Rows gives an empty list, not a failure.
    if (result.outcome != TDWItemListRequest::Outcome::Rows)
        return QList<TDWItemRow>();
    if (!result.dataSet || result.dataSet->failed()) {
        *failure = result.dataSet ? result.dataSet->failureReason()
                                  : QCoreApplication::translate("TDWSnapshotView", "Unable to read the list of %1.").arg(pathOf(*entry));
        return std::nullopt;
    }
    return result.dataSet->items();
}

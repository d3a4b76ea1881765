/*
 * Walks the items below a container depth first, as they stood at a snapshot date. walk builds one
 * Walk, whose recursive level fetches a container's children, sorts them, visits each and descends
 * into groupings. The Walk keeps the containers on the current path, so a container that is its
 * own ancestor is skipped. Stopped or Failed from any level returns straight up.
 */
#include "dataobjects/TDWDocTreeWalk.h"

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "platform/foundation/TDWLog.h"

#include <QList>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// One walk: the visitor, and the containers on the path from the top to the level being walked.
class Walk
{
public:
    Walk(const TDWServiceTable &services, const QDateTime &snapshotDate, TDWManagedObjectContext &moc, const TDWDocTreeWalk::Visitor &visit)
        : m_services(services)
        , m_snapshotDate(snapshotDate)
        , m_moc(moc)
        , m_visit(visit)
    {
    }

    TDWDocTreeWalk::Result level(const TDWDoc::Ptr &container, int depth, TDWError *error)
    {
        TDWError failure;
        std::optional<QList<TDWDocRev::Ptr>> children = TDWDocRev::latestNotDeletedInGroup(container, m_snapshotDate, m_moc, &failure);
        if (!children) {
            tdwLog(QStringLiteral("ERROR: Unable to get children of document: %1").arg(failure.description()));
            tdwSetError(error, failure);
            return TDWDocTreeWalk::Result::Failed;
        }
        // The store answers in no particular order; names made unique in a
        // folder depend on the order, so it is fixed.
        const auto docIdOf = [](const TDWDocRev::Ptr &revision) { return revision->doc() ? revision->doc()->docId() : QString(); };
        // Titles equal but for case fall back to the item id, so "Report" and "report" keep one
        // order between runs.
        std::sort(children->begin(), children->end(), [&docIdOf](const TDWDocRev::Ptr &a, const TDWDocRev::Ptr &b) {
            const int byTitle = a->title().compare(b->title(), Qt::CaseInsensitive);
            return byTitle != 0 ? byTitle < 0 : docIdOf(a) < docIdOf(b);
        });
        // The container joins the path before its children are checked, so a child that is the
        // container itself counts as a repeat.
        m_path.insert(container->objectID());
        for (const TDWDocRev::Ptr &child : std::as_const(*children)) {
            const TDWDoc::Ptr doc = child->doc();
            if (!doc)
                continue;
            if (m_path.contains(doc->objectID())) {
                tdwLog(QStringLiteral("ERROR: Skipped the folder “%1” inside itself: it is its own ancestor.").arg(child->title()));
                continue;
            }
            // False ends the whole walk, every level returning Stopped.
            if (!m_visit(child, depth))
                return TDWDocTreeWalk::Result::Stopped;
            if (doc->isGrouping(m_services)) {
                const TDWDocTreeWalk::Result below = level(doc, depth + 1, error);
                if (below != TDWDocTreeWalk::Result::Finished)
                    return below;
            }
        }
        // Leaving the path on the way back lets an item held by two sibling containers be entered
        // under each.
        m_path.remove(container->objectID());
        return TDWDocTreeWalk::Result::Finished;
    }

private:
    const TDWServiceTable &m_services;
    const QDateTime m_snapshotDate;
    TDWManagedObjectContext &m_moc;
    const TDWDocTreeWalk::Visitor &m_visit;
    // Ids of the containers from the top down to the level now running.
    QSet<TDWManagedObjectID> m_path;
};

} // namespace

TDWDocTreeWalk::Result TDWDocTreeWalk::walk(const TDWServiceTable &services, const std::shared_ptr<TDWDoc> &container, const QDateTime &snapshotDate,
                                           TDWManagedObjectContext &moc, const Visitor &visit, TDWError *error)
{
    if (!container)
        return Result::Finished;
    // The container's own children get depth 1, theirs depth 2.
    return Walk(services, snapshotDate, moc, visit).level(container, 1, error);
}

/*
 * Turns a revision's stored status, its document's grouping and deleted flags, and whether the
 * activity monitor is downloading it into Facts. Facts are then mapped to a translated label and
 * to a sort number. The same order is also written as an SQL CASE so the store can sort pages by
 * status. The sort descriptor pairs that SQL with an in-memory computation that ignores downloads,
 * as the SQL must.
 */
#include "browser/TDWStatusLabels.h"

#include "browser/TDWItemSearch.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>

namespace {

// An export status that label() and sortOrder() treat as deleted, tested beside the TDWDocRev
// constants.
constexpr qint64 Deleted = 6;

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWStatusLabels", text);
}

QString sqlText(const QString &text)
{
    // Doubles each single quote and wraps the text in quotes; O'Neil becomes 'O''Neil'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// sortOrder() over a DocRev row "t", without the running download; the
// cases in the same order.
QString sortOrderSql(const TDWEngineContext &engine)
{
    QStringList grouping;
    for (const QString &docType : TDWItemSearch::groupingDocTypes(engine))
        grouping << sqlText(docType);
    // Each use is a correlated subquery reading one column of the revision's Doc row.
    const auto docKey = [](const char *key) { return QStringLiteral("(SELECT d.\"%1\" FROM \"Doc\" AS d WHERE d.pk = t.\"doc\")").arg(QLatin1String(key)); };
    const auto status = [](qint64 exportStatus, qint64 order) { return QStringLiteral(" WHEN t.\"exportStatus\" = %1 THEN %2").arg(exportStatus).arg(order); };
    // Follows sortOrder() case by case. For example, a latest revision in DownloadPending whose
    // Doc has deleted = 1 fails the current test and gets 2, as !current does in memory. IS 1
    // treats a NULL latest as not current and IS NOT 1 treats a NULL deleted as not deleted.
    return QStringLiteral("CASE WHEN %1 IN (%2) THEN 5").arg(docKey("docType"), grouping.join(QStringLiteral(", ")))
        + status(TDWDocRev::BackedUp, 6)
        + QStringLiteral(" WHEN NOT (t.\"latest\" IS 1 AND %1 IS NOT 1) THEN 2").arg(docKey("deleted"))
        + status(TDWDocRev::DownloadPending, 3) + status(TDWDocRev::ExcludedByRule, 1) + status(TDWDocRev::DownloadFailed, 0)
        + status(TDWDocRev::FileMissing, -1) + status(Deleted, 2)
        + QStringLiteral(" ELSE %1 END").arg(TDWStatusLabels::NoStatusSortOrder);
}

} // namespace

TDWStatusLabels::Facts TDWStatusLabels::factsFor(const TDWEngineContext &engine, const std::shared_ptr<TDWDocRev> &revision, const std::shared_ptr<TDWDoc> &doc)
{
    Facts facts;
    // Grouping is possible only when a doc is given.
    facts.grouping = doc && doc->isGrouping(engine.serviceTable());
    facts.revision = bool(revision);
    // No revision: label() then says Deleted and sortOrder() gives 2.
    if (!revision) {
        facts.current = false;
        return facts;
    }
    facts.exportStatus = revision->exportStatus();
    const TDWActivityMonitor *monitor = engine.activityMonitor();
    // Without an activity monitor on the context, nothing counts as downloading.
    facts.downloading = monitor && monitor->docRevExportRetrievalInProgress(revision->objectID());
    // A missing doc counts as not deleted, so only latest decides.
    facts.current = revision->latest() && !(doc && doc->deleted());
    return facts;
}

QString TDWStatusLabels::statusLabelFor(const TDWEngineContext &engine, const std::shared_ptr<TDWDocRev> &revision)
{
    return label(factsFor(engine, revision, revision ? revision->doc() : nullptr));
}

qint64 TDWStatusLabels::statusSortOrderFor(const TDWEngineContext &engine, const std::shared_ptr<TDWDocRev> &revision)
{
    return sortOrder(factsFor(engine, revision, revision ? revision->doc() : nullptr));
}

QString TDWStatusLabels::label(const Facts &facts)
{
    // The order of tests decides the label: grouping overrides all, and a backed-up revision shows
    // complete even while downloading.
    if (facts.grouping)
        return NoStatusLabel;
    if (!facts.revision || facts.exportStatus == Deleted)
        return tr("Deleted");
    if (facts.exportStatus == TDWDocRev::BackedUp)
        return tr("Backup Complete");
    if (facts.downloading)
        return tr("Downloading\u2026");
    if (facts.exportStatus == TDWDocRev::FileMissing)
        return tr("Missing");
    if (!facts.current)
        return tr("Not Backed Up");
    // Reached only for a current revision, so these statuses are labelled only on the latest
    // revision of an item not deleted.
    switch (facts.exportStatus) {
    case TDWDocRev::DownloadPending:
        return tr("Pending");
    case TDWDocRev::DownloadFailed:
        return tr("Failed, will retry");
    case TDWDocRev::ExcludedByRule:
        return tr("Will not back up");
    default:
        return NoStatusLabel;
    }
}

qint64 TDWStatusLabels::sortOrder(const Facts &facts)
{
    // The tests run in a different order than in label(). For example, a current pending revision
    // gives 3, and the same revision whose doc is deleted gives 2.
    if (facts.grouping)
        return 5;
    if (facts.revision && facts.exportStatus == TDWDocRev::BackedUp)
        return 6;
    if (facts.revision && facts.downloading)
        return 4;
    if (!facts.revision || !facts.current)
        return 2;
    switch (facts.exportStatus) {
    case TDWDocRev::DownloadPending:
        return 3;
    case TDWDocRev::ExcludedByRule:
        return 1;
    case TDWDocRev::DownloadFailed:
        return 0;
    case TDWDocRev::FileMissing:
        return -1;
    case Deleted:
        // A current revision marked deleted sorts with the ones no longer current.
        return 2;
    default:
        return NoStatusSortOrder;
    }
}

TDWSortDescriptor TDWStatusLabels::sortDescriptor(const TDWEngineContext &engine, bool ascending)
{
    const auto storedSortOrder = [&engine](const TDWManagedObject &object) -> QVariant {
        // Any object that is not a DocRev gives a null revision, so Facts without a revision,
        // which sort at 2.
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(std::const_pointer_cast<TDWManagedObject>(object.shared_from_this()));
        Facts facts = factsFor(engine, revision, revision ? revision->doc() : nullptr);
        // Cleared so that rows sorted in memory agree with the SQL, which cannot see running
        // downloads.
        facts.downloading = false;
        return sortOrder(facts);
    };
    return TDWSortDescriptor::computed(QStringLiteral("statusSortOrder"), sortOrderSql(engine), storedSortOrder, ascending);
}

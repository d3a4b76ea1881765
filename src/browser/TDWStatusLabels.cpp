#include "browser/TDWStatusLabels.h"

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>

namespace {

constexpr qint64 Deleted = 6;

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWStatusLabels", text);
}

} // namespace

TDWStatusLabels::Facts TDWStatusLabels::factsFor(const std::shared_ptr<TDWDocRev> &revision, const std::shared_ptr<TDWDoc> &doc)
{
    Facts facts;
    facts.grouping = doc && doc->isGrouping();
    facts.revision = bool(revision);
    if (!revision) {
        facts.current = false;
        return facts;
    }
    facts.exportStatus = revision->exportStatus();
    const TDWActivityMonitor *monitor = TDWActivityMonitor::shared();
    facts.downloading = monitor && monitor->docRevExportRetrievalInProgress(revision->objectID());
    facts.current = revision->latest() && !(doc && doc->deleted());
    return facts;
}

QString TDWStatusLabels::statusLabelFor(const std::shared_ptr<TDWDocRev> &revision)
{
    return label(factsFor(revision, revision ? revision->doc() : nullptr));
}

qint64 TDWStatusLabels::statusSortOrderFor(const std::shared_ptr<TDWDocRev> &revision)
{
    return sortOrder(factsFor(revision, revision ? revision->doc() : nullptr));
}

QString TDWStatusLabels::label(const Facts &facts)
{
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

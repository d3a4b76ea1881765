/*
 * Fills a list row's display fields for one revision and its item. name combines the title with
 * the no-subject and deleted marks. applyStatus derives the status text, red flag, sort order,
 * unread bullet, file path and extension from TDWStatusLabels facts.
 */
#include "browser/TDWRowStatus.h"

#include "browser/TDWStatusLabels.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWDataSet", text);
}

} // namespace

void TDWRowStatus::apply(const TDWEngineContext &engine, TDWItemRow &row, const std::shared_ptr<TDWDocRev> &revision, const std::shared_ptr<TDWDoc> &doc, const Context &context)
{
    row.name = name(revision, doc, context);
    applyStatus(engine, row, revision, doc);
}

void TDWRowStatus::applyStatus(const TDWEngineContext &engine, TDWItemRow &row, const std::shared_ptr<TDWDocRev> &revision, const std::shared_ptr<TDWDoc> &doc)
{
    const TDWStatusLabels::Facts facts = TDWStatusLabels::factsFor(engine, revision, doc);
    row.status = TDWStatusLabels::label(facts);
    // Left out of the backup status: marked on the row that stands for the item now.
    if (facts.current && doc && !doc->includeInStatus())
        row.status += QLatin1Char('*');
    // Red marks a failed or missing download only on a row that is neither a grouping nor still
    // downloading.
    row.statusRed = !facts.grouping && !facts.downloading
                    && (facts.exportStatus == TDWDocRev::DownloadFailed || facts.exportStatus == TDWDocRev::FileMissing);
    row.statusSortOrder = TDWStatusLabels::sortOrder(facts);
    row.exportStatus = facts.exportStatus;
    // The bullet marks unread messages only; other item types get an empty cell.
    row.read = doc && revision && doc->docType() == QLatin1String("message") && revision->isUnread() ? QStringLiteral("\u2022") : QString();
    row.filePath = revision ? revision->filePath() : QString();
    row.ext = row.filePath.isEmpty() ? QString() : QFileInfo(row.filePath).suffix();
}

QString TDWRowStatus::name(const std::shared_ptr<TDWDocRev> &revision, const std::shared_ptr<TDWDoc> &doc, const Context &context)
{
    if (!revision)
        return {};
    QString name = revision->title();
    // A mail item whose sort title is empty gets the localized no-subject text appended to its
    // title.
    if (revision->sortTitle().isEmpty() && doc && doc->service() == TDWServiceIds::Mail)
        name += tr("(no subject)");
    if (!context.addDeleted)
        return name;
    // At a snapshot, deleted means obsoleted on or before that date; now, the item's deleted flag
    // decides.
    const bool deleted = context.snapshotDate.isValid()
                             ? revision->obsoletedDate().isValid() && revision->obsoletedDate() <= context.snapshotDate
                             : doc && doc->deleted();
    return deleted ? tr("%1 (deleted)").arg(name) : name;
}

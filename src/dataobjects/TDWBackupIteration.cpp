/*
 * Queries backup iterations in a managed object context. A snapshot here is an iteration not
 * marked outdated that has an end time. The list queries filter on that and sort ascending by
 * start time. Through the shared helper, a failed fetch is logged and returns no value.
 * latestBackupIteration first tries the iteration whose object URI is stored in user defaults, and
 * otherwise takes the one with the latest start time.
 */
#include "dataobjects/TDWBackupIteration.h"

#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWEntityFetch.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"

#include <QUrl>

namespace {

const QString EntityName = QStringLiteral("BackupIteration");
const QString SnapshotPredicate = QStringLiteral("outdated = 0 and iterationEndTime != nil");

TDWSortDescriptor byStartTime(bool ascending)
{
    return TDWSortDescriptor(QStringLiteral("iterationStartTime"), ascending);
}

std::optional<QList<TDWBackupIteration::Ptr>> iterations(TDWEntityFetch &fetch, const QString &failureFormat)
{
    TDWError error;
    // Failures are logged using failureFormat, whose %1 takes the error description.
    auto found = fetch.objects<TDWBackupIteration>(&error);
    if (!found)
        tdwLog(failureFormat.arg(error.description()));
    return found;
}

} // namespace

TDWBackupIteration::Ptr TDWBackupIteration::newWithMoc(TDWManagedObjectContext &moc)
{
    return moc.insertNew<TDWBackupIteration>(EntityName);
}

std::optional<QList<TDWBackupIteration::Ptr>> TDWBackupIteration::allCompleteSinceReferenceDate(const QDateTime &date,
                                                                                                TDWManagedObjectContext &moc)
{
    // The start-time bound is strict, so an iteration that starts exactly at date is left out.
    return iterations(TDWEntityFetch(moc, EntityName)
                     .where(SnapshotPredicate + QStringLiteral(" and iterationStartTime > %@"), {date})
                     .sortedBy({byStartTime(true)}),
                 QStringLiteral("ERROR: [TDWBackupIteration all...] -- NSError error: %1"));
}

std::optional<QList<TDWBackupIteration::Ptr>> TDWBackupIteration::allComplete(TDWManagedObjectContext &moc)
{
    return iterations(TDWEntityFetch(moc, EntityName).where(SnapshotPredicate).sortedBy({byStartTime(true)}),
                 QStringLiteral("ERROR: [TDWBackupIteration all...] -- NSError error: %1"));
}

std::optional<QList<TDWBackupIteration::Ptr>> TDWBackupIteration::allSnapshots(TDWManagedObjectContext &moc)
{
    // The same fetch as allComplete; only the failure message differs.
    return iterations(TDWEntityFetch(moc, EntityName).where(SnapshotPredicate).sortedBy({byStartTime(true)}),
                 QStringLiteral("ERROR: Unable to list snapshots: %1"));
}

bool TDWBackupIteration::hasAtLeastOneShapshot(TDWManagedObjectContext &moc)
{
    TDWError error;
    // Counts every iteration not marked outdated, whether or not it has an end time.
    const qint64 count = TDWEntityFetch(moc, EntityName).where(QStringLiteral("outdated = 0")).count(&error);
    // NotFound marks a failed count, and that failure is reported as having no snapshot.
    if (count == TDWManagedObjectContext::NotFound) {
        tdwLog(QStringLiteral("ERROR: Unable to determine if there is at least one snapshot: %1").arg(error.description()));
        return false;
    }
    return count > 0;
}

std::optional<QList<TDWBackupIteration::Ptr>> TDWBackupIteration::backupIterationsNotOutdatedBefore(const QDateTime &date,
                                                                                                    TDWManagedObjectContext &moc)
{
    // Strictly before date, and unsorted. The end time is not checked, so unfinished iterations
    // are included.
    return iterations(TDWEntityFetch(moc, EntityName).where(QStringLiteral("outdated = 0 and iterationStartTime < %@"), {date}),
                 QStringLiteral("ERROR: [TDWBackupIteration backupIterationsNotOutdatedBefore...] -- NSError error: %1"));
}

TDWBackupIteration::Ptr TDWBackupIteration::latestBackupIteration(const TDWUserDefaults &defaults, TDWManagedObjectContext &moc, TDWError *error)
{
    const QString url = defaults.stringForKey(TDWSettingsKeys::LatestBackupIterationUrl);
    if (!url.isEmpty()) {
        const TDWManagedObjectID id = moc.persistentStoreCoordinator()->managedObjectIDForURIRepresentation(QUrl(url));
        // The entity check keeps a stored URI that names some other entity from being cast to an
        // iteration.
        if (!id.isNull() && id.entityName() == EntityName) {
            TDWError ignored; // a vanished iteration falls back to the newest one below
            if (TDWManagedObjectPtr named = moc.existingObjectWithID(id, &ignored))
                return std::static_pointer_cast<TDWBackupIteration>(named);
        }
    }
    TDWError failure;
    // Sorted descending by start time and limited to one, which gives the newest iteration; an
    // empty store gives null with no error.
    const auto newest = TDWEntityFetch(moc, EntityName).sortedBy({byStartTime(false)}).limit(1).objects<TDWBackupIteration>(&failure);
    if (!newest) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: [TDWBackupIteration latestBackupIteration...] -- NSError error: %1").arg(failure.description()));
        tdwSetError(error, failure);
        return nullptr;
    }
    return newest->isEmpty() ? nullptr : newest->first();
}

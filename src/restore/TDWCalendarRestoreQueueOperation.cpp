/*
 * Builds the restore list for an account's calendars in two passes, the calendars it owns and all
 * others, each from one fetch in a fresh context over the account's store. A valid snapshot date
 * selects the revisions alive at that moment; an invalid one selects the latest undeleted
 * revisions. Results reach setResults only when both passes succeed.
 */
#include "restore/TDWCalendarRestoreQueueOperation.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/predicate/TDWPredicate.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QCoreApplication>

void TDWCalendarRestoreQueueOperation::main()
{
    if (isCancelled())
        return;
    QList<TDWQueuedFileCopyRestore> results;
    // Both %@ take the snapshot date: seen by then and not yet obsoleted. A revision first seen on
    // day 3 and obsoleted on day 7 matches a day 5 snapshot, not a day 7 one, since obsoletedDate
    // > day 7 fails.
    const QString valid = QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and ");
    const QString current = QStringLiteral("latest = 1 and doc.deleted = 0 and ");
    const QString own = QStringLiteral("doc.accountUsername = ownerEmail");
    // The explicit nil test files calendars without an owner email among the others.
    const QString others = QStringLiteral("((ownerEmail != doc.accountUsername) or (ownerEmail == nil))");
    // A failed pass returns before setResults, so calendars gathered so far are dropped.
    if (!addCalendars(valid + own, current + own, QCoreApplication::translate("TDWCalendarRestoreQueueOperation", "My Calendars"), results))
        return;
    if (isCancelled())
        return;
    if (!addCalendars(valid + others, current + others, QCoreApplication::translate("TDWCalendarRestoreQueueOperation", "Other Calendars"),
                      results))
        return;
    setResults(std::move(results));
}

bool TDWCalendarRestoreQueueOperation::addCalendars(const QString &datedPredicate, const QString &currentPredicate, const QString &folderName,
                                                    QList<TDWQueuedFileCopyRestore> &results)
{
    const std::unique_ptr<TDWManagedObjectContext> moc = engine().masterStore().newMoc();
    const TDWContextReset resetContext(moc.get());
    const std::shared_ptr<TDWStoreMgr> storeMgr = engine().masterStore().storeMgr();
    // No store manager or no store for the account leaves a null store, which the fetch below
    // treats as a failure logged as "no store".
    const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(accountUsername(), service()) : nullptr;
    // The date is passed twice, once for each %@ in the dated predicate.
    const TDWPredicate predicate = snapshotDate().isValid() ? TDWPredicate::parse(datedPredicate, {snapshotDate(), snapshotDate()})
                                                            : TDWPredicate::parse(currentPredicate);
    TDWError error;
    const std::optional<QList<TDWDocRev::Ptr>> calendars =
        store ? TDWDocRev::withPredicate(predicate, {}, {store}, TDWDocRev::NoLimit, 0, *moc, &error) : std::nullopt;
    if (!calendars) {
        tdwLog(QStringLiteral("ERROR: Unable to fetch the calendars for export: %1").arg(store ? error.localizedDescription() : QStringLiteral("no store")));
        return false;
    }
    // An empty group makes no folder and still counts as success.
    if (calendars->isEmpty())
        return true;
    if (!makeFolder(topLevelDirPath() + QLatin1Char('/') + folderName))
        return false;
    return addExportsFor(*calendars, results, folderName);
}

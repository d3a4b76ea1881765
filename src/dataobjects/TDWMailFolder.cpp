/*
 * Looks up mail folder rows of one store through TDWEntityFetch and casts the results to
 * TDWMailFolder. The lookups differ in how a failure reaches the caller. currentByStore and
 * byStore hand the error back and log only when the caller gives no error to fill.
 * obsoletedSinceBefore and currentAllMailFolderByStore always log and give back no error.
 */
#include "dataobjects/TDWMailFolder.h"

#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMailItem.h"
#include "platform/foundation/TDWLog.h"

namespace {

const QString EntityName = QStringLiteral("MailFolder");

} // namespace

QList<std::shared_ptr<TDWMailItem>> TDWMailFolder::mailItems() const
{
    return TDWEntityFetch::cast<TDWMailItem>(objectsValue(QStringLiteral("mailItems")));
}

const QStringList &TDWMailFolder::systemParents()
{
    // Built once on first use; C++ makes that initialization thread-safe.
    static const QStringList parents = {QStringLiteral("[Gmail]"), QStringLiteral("[Google Mail]")};
    return parents;
}

QString TDWMailFolder::shownPath(const QString &folderPath)
{
    // The path must go on past the separator, so "[Gmail]/Important" gives "Important", while
    // "[Gmail]/" and "[Gmail]" come back unchanged.
    for (const QString &parent : systemParents())
        if (folderPath.size() > parent.size() + 1 && folderPath.startsWith(parent + QLatin1Char('/')))
            return folderPath.mid(parent.size() + 1);
    return folderPath;
}

TDWMailFolder::Ptr TDWMailFolder::newWithMoc(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store)
{
    return insertIntoStore<TDWMailFolder>(moc, EntityName, store);
}

TDWMailFolder::Ptr TDWMailFolder::currentByStore(const TDWPersistentStorePtr &store, const QString &folderPath, TDWManagedObjectContext &moc,
                                                 TDWError *error)
{
    TDWError failure;
    const auto found = TDWEntityFetch(moc, EntityName)
                           .where(QStringLiteral("folderPath = %@ and current = 1"), {folderPath})
                           .in(store)
                           .objects<TDWMailFolder>(&failure);
    if (!found) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: byAccount:folderPath:... failed -- %1").arg(failure.description()));
        tdwSetError(error, failure);
        return nullptr;
    }
    // Several current folders of one path are logged whatever the error pointer, and null comes
    // back with the error untouched, the same as for no match.
    if (found->size() > 1) {
        tdwLog(QStringLiteral("ERROR: multiple results in TDWMailFolder byAccount:folderPath:..."));
        return nullptr;
    }
    return found->isEmpty() ? nullptr : found->first();
}

std::optional<QList<TDWMailFolder::Ptr>> TDWMailFolder::byStore(const TDWPersistentStorePtr &store, const QDateTime &snapshotDate,
                                                                TDWManagedObjectContext &moc, TDWError *error)
{
    TDWEntityFetch fetch(moc, EntityName);
    // With a date, a folder counts when it was first seen on or before that date and not yet
    // obsoleted at it, so one obsoleted exactly at the date is left out. The date is passed twice,
    // once for each %@.
    if (snapshotDate.isValid())
        fetch.where(QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@)"), {snapshotDate, snapshotDate});
    else
        fetch.where(QStringLiteral("current = 1"));
    TDWError failure;
    auto found = fetch.in(store)
                     .sortedBy({TDWSortDescriptor(QStringLiteral("folderPath"), true, TDWSortDescriptor::CaseInsensitive)})
                     .objects<TDWMailFolder>(&failure);
    // On failure the empty optional is still returned, after the error is set or logged.
    if (!found) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: TDWMailFolder byStore:snapshotDate:... failed -- %1").arg(failure.description()));
        tdwSetError(error, failure);
    }
    return found;
}

std::optional<QList<TDWMailFolder::Ptr>> TDWMailFolder::obsoletedSinceBefore(const QDateTime &date, const TDWPersistentStorePtr &store,
                                                                             TDWManagedObjectContext &moc)
{
    TDWError failure;
    // This matches only folders no longer current whose obsoletion falls strictly before the date;
    // no sort order is asked for.
    auto found = TDWEntityFetch(moc, EntityName)
                     .where(QStringLiteral("current = 0 and obsoletedDate < %@"), {date})
                     .in(store)
                     .objects<TDWMailFolder>(&failure);
    if (!found)
        tdwLog(QStringLiteral("TDWMailFolder obsoletedSinceBefore encountered error: %1").arg(failure.description()));
    return found;
}

TDWMailFolder::Ptr TDWMailFolder::currentAllMailFolderByStore(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc)
{
    TDWError failure;
    const auto found = TDWEntityFetch(moc, EntityName)
                           .where(QStringLiteral("current = 1 and folderType = %ld"), {AllMailFolderType})
                           .in(store)
                           .objects<TDWMailFolder>(&failure);
    if (!found) {
        tdwLog(QStringLiteral("ERROR: Unable to get all mail folder in currentAllMailFolderForAccountUsername: %1").arg(failure.description()));
        return nullptr;
    }
    // Unlike currentByStore, several matches are not rejected: the first one returned wins, in no
    // set order.
    return found->isEmpty() ? nullptr : found->first();
}

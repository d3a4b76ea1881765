/*
 * Maps the DocRev entity, one revision of an item (a TDWDoc), onto the store and answers the
 * queries other code asks of revisions. Accessors read and write the revision's item link, its
 * recorded file size and digest, and values kept under the extensible keys. Most queries build a
 * TDWEntityFetch (predicate, stores, order, limit) and pass it to revisions(), which logs a
 * failure only when the caller gives no error pointer and hands it on either way. Snapshot queries
 * take a revision, and a parent link, as valid by its firstSeenDate to obsoletedDate window; with
 * no snapshot they take latest = 1 on an undeleted item. The mail queue over All Mail sequence
 * ranges is raw SQL: waiting revisions are first counted, no further than the range width, to
 * choose the join order.
 */
#include "dataobjects/TDWDocRev.h"

#include "common/TDWServiceIds.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWEntityDescription.h"
#include "platform/store/TDWManagedObjectModel.h"
#include "platform/store/TDWSqliteStatement.h"
#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreSchema.h"
#include "platform/store/TDWStoreSqlSchema.h"


namespace {

// The entity every fetch here names; bestRetrievalCandidateForDocRevId also compares an object
// ID's entity with it before resolving the ID.
const QString EntityName = QStringLiteral("DocRev");
// Read and written through keyValue and setKeyValue by defaultReminders and setDefaultReminders;
// it is also listed in ExtensibleKeys below.
const QString DefaultRemindersKey = QStringLiteral("defaultRemindersValue");
// Seconds since 1970, UTC, as a number: the archive keeps no dates.
const QString InternalDateKey = QStringLiteral("internalDate");
// Tested in this order.
const QStringList ExtensibleKeys{QStringLiteral("contactHasStructuredAddress"), QStringLiteral("has216fix"), QStringLiteral("has219fix"),
                                 QStringLiteral("jsonDictionary"), DefaultRemindersKey, QStringLiteral("has252calendarfix"),
                                 InternalDateKey};
// The three %@ take the statuses from queueArguments, in that order; queue() appends any extra
// condition after this text, so that condition's arguments must follow the three statuses.
const QString QueuePredicate =
    QStringLiteral("((exportStatus = %@ or exportStatus = %@ or exportStatus = %@)) and (latest = 1) and (doc.deleted = 0)");
// Valid at a snapshot S: first seen at or before S, not obsoleted at or before S.
const QString ValidAtSnapshot = QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@)");
// The same window as ValidAtSnapshot, tested on each parent link $x inside a subquery over the
// item's parentDocs; it binds two snapshot dates of its own.
const QString LinkValidAtSnapshot = QStringLiteral("$x.firstSeenDate <= %@ and ($x.obsoletedDate = nil or $x.obsoletedDate > %@)");

using Revisions = std::optional<QList<TDWDocRev::Ptr>>;

// DownloadPending, DownloadFailed, FileMissing as qlonglong, in the order the QueuePredicate
// placeholders and every "IN (?, ?, ?)" of the SQL below expect them.
QVariantList queueArguments()
{
    return {qlonglong(TDWDocRev::DownloadPending), qlonglong(TDWDocRev::DownloadFailed), qlonglong(TDWDocRev::FileMissing)};
}

// Mail is ordered by the highest All Mail sequence first, then by status descending; any other
// service by status descending, then by the most recently modified revision.
QList<TDWSortDescriptor> queueOrder(const QString &service)
{
    if (service == TDWServiceIds::Mail)
        return {TDWSortDescriptor(QStringLiteral("doc.allMailSeq"), false), TDWSortDescriptor(QStringLiteral("exportStatus"), false)};
    return {TDWSortDescriptor(QStringLiteral("exportStatus"), false), TDWSortDescriptor(QStringLiteral("lastModifiedDate"), false)};
}

// The mail queue's latest revisions (t) of the items (d) at All Mail sequence
// numbers `first` to `last`, as a FROM and WHERE clause and its bindings.
// Where fewer wait in the whole store than the range is wide (a run that found
// little new), the status index gives them, each tested for the range by its
// item's row. Otherwise they are found from the items by their sequence index
// and the statuses tested, not searched ("+"): while a cold run lists, most
// revisions wait, and through the status index each range would read every
// one of them.
std::pair<QString, QVariantList> queuedInSequences(qint64 first, qint64 last, bool fewWaiting)
{
    // The two range bounds go after the statuses in the first statement and before them in the
    // second, because the bindings must follow the order of the "?" in each text.
    const QVariantList range{first, last};
    // The caller passes true when fewer revisions wait in the whole store than the range is wide;
    // the CROSS JOIN keeps SQLite from reordering the tables, so "t" is read first here.
    if (fewWaiting)
        return {QStringLiteral(" FROM \"DocRev\" t CROSS JOIN \"Doc\" d ON d.pk = t.\"doc\" WHERE t.\"exportStatus\" IN (?, ?, ?) AND t.\"latest\" = 1 "
                               "AND d.\"allMailSeq\" BETWEEN ? AND ? AND d.\"deleted\" = 0"),
                queueArguments() + range};
    // Here the CROSS JOIN makes SQLite walk the items "d" by their sequence first and reach each
    // item's revisions from it.
    return {QStringLiteral(" FROM \"Doc\" d CROSS JOIN \"DocRev\" t ON t.\"doc\" = d.pk WHERE d.\"allMailSeq\" BETWEEN ? AND ? AND d.\"deleted\" = 0 "
                           "AND +t.\"exportStatus\" IN (?, ?, ?) AND t.\"latest\" = 1"),
            range + queueArguments()};
}

// The count a `SELECT count(*)` gives; null on failure.
std::optional<qint64> countBySql(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store, const QString &sql, const QVariantList &bindings,
                                 TDWError *error)
{
    // Stays 0 if the statement yields no row.
    qint64 count = 0;
    // The callback answers false so that reading stops after the one row a count gives.
    const bool counted = moc.executeSql(
        store, sql, bindings,
        [&count](const TDWSqliteStatement &row) {
            count = row.int64At(0);
            return false;
        },
        error);
    // A failed statement gives null, never a count of 0, so callers can tell "none wait" from
    // "could not tell".
    return counted ? std::optional<qint64>(count) : std::nullopt;
}

// The store's waiting revisions, counted no further than `limit`: the status
// index tells at once whether any wait and which way to a range is cheaper.
std::optional<qint64> waitingUpTo(const TDWPersistentStorePtr &store, qint64 limit, TDWManagedObjectContext &moc, TDWError *error)
{
    // The inner LIMIT stops the scan at the limit, bound as a fourth argument after the statuses:
    // with a range 1000 wide, 5 waiting gives 5, while 50,000 waiting gives 1000 after reading
    // only 1000 rows.
    return countBySql(moc, store,
                      QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM \"DocRev\" WHERE \"exportStatus\" IN (?, ?, ?) AND \"latest\" = 1 LIMIT ?)"),
                      queueArguments() << limit, error);
}

TDWSortDescriptor byTitle()
{
    // Ascending and case-insensitive, shared by the listings that show items by title.
    return TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive);
}

qint64 requestLimit(quint64 limit)
{
    // NoLimit is passed on as 0; any other value above the largest qint64 is clamped to it, so a
    // huge unsigned limit never turns negative.
    return limit == TDWDocRev::NoLimit ? 0 : qint64(qMin<quint64>(limit, quint64(std::numeric_limits<qint64>::max())));
}

// Lists whose callers read each revision's item (its docId, its type) load
// the items with the revisions, in one query a store, not one a revision.
const QStringList ItemsOfRevisions{QStringLiteral("doc")};

// The revisions of items of one type, found from the items: SQLite then reads
// those items' revisions by their index instead of testing every revision's
// item in title order. The predicate still names the type, for rows in memory.
TDWEntityFetch &ofDocType(TDWEntityFetch &fetch, const QString &docType)
{
    // Written against the revision table's alias "t", as the other SQL fragments given to whereSql
    // here are.
    return fetch.whereSql(QStringLiteral("t.\"doc\" IN (SELECT pk FROM \"Doc\" WHERE \"docType\" = ?)"), {docType});
}

// Runs the fetch; a failure is logged with the format (its "%1" the error) and handed to the caller.
Revisions revisions(TDWEntityFetch &fetch, const QString &failureFormat, TDWError *error)
{
    // Collected locally so that it can be both logged and passed on.
    TDWError failure;
    Revisions found = fetch.objects<TDWDocRev>(&failure);
    // Logged only when the caller passed no error pointer; a caller that asked for the error is
    // left to report it.
    if (!found) {
        if (!error)
            tdwLog(failureFormat.arg(failure.description()));
        tdwSetError(error, failure);
    }
    // Null on failure, otherwise the list, which may be empty.
    return found;
}

TDWDocRev::Ptr firstOf(const Revisions &found)
{
    // Null both when the fetch failed and when it found nothing.
    return found && !found->isEmpty() ? found->first() : nullptr;
}

// Object IDs of the retrieval queue: QueuePredicate plus extraCondition, whose arguments follow
// the status arguments, in the service's queue order and cut to maxResults after requestLimit.
std::optional<QList<TDWManagedObjectID>> queue(const QString &service, const QString &extraCondition, const QVariantList &extraArguments,
                                               const TDWPersistentStorePtr &store, quint64 maxResults, TDWManagedObjectContext &moc,
                                               TDWError *error)
{
    TDWError failure;
    auto ids = TDWEntityFetch(moc, EntityName)
                   .where(QueuePredicate + extraCondition, queueArguments() + extraArguments)
                   .in(store)
                   .sortedBy(queueOrder(service))
                   .limit(requestLimit(maxResults))
                   .objectIDs(&failure);
    // Same rule as revisions(): log only without an error pointer, forward the failure always.
    if (!ids) {
        if (!error)
            tdwLog(QStringLiteral("ERROR: [DocRev needsRetrieval:...] -- NSError error: %1").arg(failure.description()));
        tdwSetError(error, failure);
    }
    return ids;
}

// The log format for the predicate queries; callers fill its %1 with the failure's description
// before the predicate's text is shown.
QString predicateFailure(const TDWPredicate &predicate)
{
    // The error's description goes in first; the predicate text may hold "%".
    return QStringLiteral("ERROR: DocRev withPredicate:... failed: %1 -- predicate: ") + predicate.predicateFormat();
}

} // namespace

// Cast without a check: the "doc" relation is taken to hold a TDWDoc.
std::shared_ptr<TDWDoc> TDWDocRev::doc() const
{
    return std::static_pointer_cast<TDWDoc>(objectValue(QStringLiteral("doc")));
}

void TDWDocRev::setDoc(const std::shared_ptr<TDWDoc> &doc)
{
    setObjectValue(QStringLiteral("doc"), doc);
}

// A record counts only when both fields are usable: a null size, or a digest of any length other
// than TDWFileDigest::Length, gives null.
std::optional<TDWFileDigest> TDWDocRev::recordedFile() const
{
    const QVariant size = value(QStringLiteral("fileSize"));
    const QByteArray digest = value(QStringLiteral("fileDigest")).toByteArray();
    if (size.isNull() || digest.size() != TDWFileDigest::Length)
        return std::nullopt;
    return TDWFileDigest(size.toLongLong(), digest);
}

// Null clears both fields, so recordedFile then answers null as well.
void TDWDocRev::setRecordedFile(const std::optional<TDWFileDigest> &file)
{
    setValue<u"fileSize">(file ? QVariant(file->size()) : QVariant());
    setValue<u"fileDigest">(file ? QVariant(file->digest()) : QVariant());
}

// A file that cannot be digested is logged and the record is cleared by setRecordedFile(nullopt),
// so an earlier digest does not stay behind.
void TDWDocRev::recordFileAt(const QString &path)
{
    TDWError error;
    const std::optional<TDWFileDigest> file = TDWFileDigest::ofFile(path, &error);
    if (!file)
        tdwLog(QStringLiteral("ERROR: Unable to record the file “%1”: %2").arg(path, error.description()));
    setRecordedFile(file);
}

std::optional<qint64> TDWDocRev::listedFileSize() const
{
    // Drive's file object as the listing gave it.
    bool known = false;
    // The size is read as text and parsed: a missing key or non-numeric text leaves known false.
    const qint64 size = extensiblePropertyForKey(QStringLiteral("jsonDictionary")).toMap().value(QStringLiteral("fileSize")).toString().toLongLong(&known);
    // A negative size is refused too: "1024" gives 1024, while "" or "-1" gives null.
    return known && size >= 0 ? std::optional<qint64>(size) : std::nullopt;
}

QVariant TDWDocRev::defaultReminders() const
{
    // Kept under DefaultRemindersKey, one of the ExtensibleKeys.
    return keyValue(DefaultRemindersKey);
}

void TDWDocRev::setDefaultReminders(const QVariant &reminders)
{
    setKeyValue(reminders, DefaultRemindersKey);
}

QDateTime TDWDocRev::internalDate() const
{
    const QVariant seconds = keyValue(InternalDateKey);
    // The stored seconds are turned into milliseconds in UTC: 1.5 gives 1500 ms after 1970; a null
    // value gives an invalid QDateTime.
    return seconds.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(qint64(seconds.toDouble() * 1000.0), Qt::UTC);
}

void TDWDocRev::setInternalDate(const QDateTime &date)
{
    // The reverse of internalDate: 1500 ms is stored as 1.5; an invalid date stores null, so
    // internalDate answers invalid again.
    setKeyValue(date.isValid() ? QVariant(double(date.toMSecsSinceEpoch()) / 1000.0) : QVariant(), InternalDateKey);
}

bool TDWDocRev::usesExtensiblePropertiesForUndefinedKey(const QString &key) const
{
    // Answers yes only for the names in ExtensibleKeys.
    return ExtensibleKeys.contains(key);
}

TDWDocRev::Ptr TDWDocRev::newWithMoc(TDWManagedObjectContext &moc, const TDWPersistentStorePtr &store)
{
    // A new revision inserted into the given store through the context.
    return insertIntoStore<TDWDocRev>(moc, EntityName, store);
}

std::optional<QList<TDWManagedObjectID>> TDWDocRev::idsNeedingRetrievalByService(const QString &service, const TDWPersistentStorePtr &store,
                                                                                  quint64 maxResults, TDWManagedObjectContext &moc,
                                                                                  TDWError *error)
{
    // The whole queue, with no condition beyond QueuePredicate.
    return queue(service, {}, {}, store, maxResults, moc, error);
}

std::optional<QList<TDWManagedObjectID>> TDWDocRev::idsNeedingRetrievalByService(const QString &service, const QDateTime &lastSeenBefore,
                                                                                  const TDWPersistentStorePtr &store, quint64 maxResults,
                                                                                  TDWManagedObjectContext &moc, TDWError *error)
{
    // Drops the waiting revisions whose lastSeenDate equals the given date; the date is bound
    // after the three statuses.
    return queue(service, QStringLiteral(" and lastSeenDate != %@"), {lastSeenBefore}, store, maxResults, moc, error);
}

bool TDWDocRev::forEachMailNeedingRetrievalInSequences(const TDWPersistentStorePtr &store, qint64 first, qint64 last, TDWManagedObjectContext &moc,
                                                       const MailWaitingRow &row, TDWError *error)
{
    // Both bounds count: first 101 and last 200 give a width of 100.
    const qint64 width = last - first + 1;
    const std::optional<qint64> waiting = waitingUpTo(store, width, moc, error);
    // A failed count ends the walk; the error was already set by countBySql.
    if (!waiting)
        return false;
    // Nothing waits anywhere in the store, so no range query is run and the walk succeeds with no
    // rows.
    if (*waiting == 0)
        return true;
    // With the item's row joined for what the download needs of it, so that
    // the revisions need not be read a second time by a list of their ids.
    const auto [from, arguments] = queuedInSequences(first, last, *waiting < width);
    // Rows come by sequence, highest first, ties by revision key; each gives the revision's key,
    // its item's key, the item's All Mail UID and sequence, and the callback answers true to keep
    // reading.
    return moc.executeSql(
        store, QStringLiteral("SELECT t.pk, t.\"doc\", d.\"allMailUid\", d.\"allMailSeq\"") + from + QStringLiteral(" ORDER BY d.\"allMailSeq\" DESC, t.pk"),
        arguments,
        [&row](const TDWSqliteStatement &statement) {
            row(statement.int64At(0), statement.int64At(1), statement.textViewAt(2), statement.int64At(3));
            return true;
        },
        error);
}

std::optional<qint64> TDWDocRev::mailCountNeedingRetrievalInSequences(const TDWPersistentStorePtr &store, qint64 first, qint64 last,
                                                                       TDWManagedObjectContext &moc, TDWError *error)
{
    // The same width and the same count as forEachMailNeedingRetrievalInSequences, so both take
    // the same query shape.
    const qint64 width = last - first + 1;
    const std::optional<qint64> waiting = waitingUpTo(store, width, moc, error);
    // A failed count is passed on as null, and zero waiting is the answer itself.
    if (!waiting || *waiting == 0)
        return waiting;
    const auto [from, arguments] = queuedInSequences(first, last, *waiting < width);
    // Counts the same FROM and WHERE the walk reads, so the count matches the rows
    // forEachMailNeedingRetrievalInSequences would visit.
    return countBySql(moc, store, QStringLiteral("SELECT count(*)") + from, arguments, error);
}

// The waiting mail revisions whose items lie in none of the ranges; with no ranges it is the whole
// mail queue.
std::optional<QList<TDWManagedObjectID>> TDWDocRev::mailIdsNeedingRetrievalOutsideSequences(const QList<std::pair<qint64, qint64>> &ranges,
                                                                                            const TDWPersistentStorePtr &store,
                                                                                            TDWManagedObjectContext &moc, TDWError *error)
{
    TDWEntityFetch fetch(moc, EntityName);
    // Ranges (1, 100) and (200, 300) give two BETWEEN terms joined by OR, bound as 1, 100, 200,
    // 300.
    if (!ranges.isEmpty()) {
        QStringList between;
        QVariantList bounds;
        for (const auto &[first, last] : ranges) {
            between.append(QStringLiteral("d.\"allMailSeq\" BETWEEN ? AND ?"));
            bounds << first << last;
        }
        // Tested per waiting revision by its item's row: the list of every item in the
        // ranges (the whole mailbox after a listing) would cost more than the few that wait.
        fetch.whereSql(QStringLiteral("NOT EXISTS (SELECT 1 FROM \"Doc\" d WHERE d.pk = t.\"doc\" AND (%1))").arg(between.join(QStringLiteral(" OR "))),
                       bounds);
    }
    // Errors go straight to objectIDs: unlike the other lists here, nothing is logged.
    return fetch.where(QueuePredicate, queueArguments()).in(store).sortedBy(queueOrder(TDWServiceIds::Mail)).objectIDs(error);
}

// The revision itself when backed up; otherwise the nearest older backed-up revision of the same
// item, else the nearest newer one, else null. With A (backed up), B (target), C (waiting), D
// (backed up), newest first, D is chosen; without D, A is.
TDWDocRev::Ptr TDWDocRev::bestRetrievalCandidateForDocRevId(const TDWManagedObjectID &docRevId, TDWManagedObjectContext &moc,
                                                            TDWError *error)
{
    // Kept local: an ID that cannot be resolved gives null and does not set the caller's error.
    TDWError unresolved; // an identifier that names no revision (any more) has no candidate
    // An ID of any other entity is not looked up at all.
    const TDWManagedObjectPtr object = docRevId.entityName() == EntityName ? moc.existingObjectWithID(docRevId, &unresolved) : nullptr;
    if (!object)
        return nullptr;
    const Ptr target = std::static_pointer_cast<TDWDocRev>(object);
    if (target->exportStatus() == BackedUp)
        return target;
    const std::shared_ptr<TDWDoc> doc = target->doc();
    // A revision without an item has no others to compare with.
    if (!doc)
        return nullptr;
    // All of the item's revisions in the item's store, newest first by firstSeenDate.
    const Revisions all = revisions(TDWEntityFetch(moc, EntityName)
                                        .where(QStringLiteral("doc = %@"), {TDWEntityFetch::argument(doc)})
                                        .inStoreOf(doc)
                                        .sortedBy({TDWSortDescriptor(QStringLiteral("firstSeenDate"), false)}),
                                    QStringLiteral("ERROR: bestRetrievalCandidateForDocRevId:docId:... failed: %1"), error);
    if (!all)
        return nullptr;
    // Newest first: a backed-up revision after the target is the nearest older
    // one and wins; the last one before it is the nearest newer one.
    Ptr newer;
    bool targetPassed = false;
    for (const Ptr &revision : *all) {
        // Compared by object ID, since the fetched pointer need not be the target's own.
        if (revision->objectID() == target->objectID()) {
            targetPassed = true;
            continue;
        }
        if (revision->exportStatus() != BackedUp)
            continue;
        // The first backed-up revision after the target is the closest older one.
        if (targetPassed)
            return revision;
        // Overwritten on each backed-up revision before the target, so it ends as the one just
        // newer than the target.
        newer = revision;
    }
    return newer;
}

TDWDocRev::Ptr TDWDocRev::latestForDoc(const std::shared_ptr<TDWDoc> &doc, const QDateTime &snapshotDate, TDWManagedObjectContext &moc,
                                       TDWError *error)
{
    // A null item gives null without setting an error.
    if (!doc)
        return nullptr;
    // Built once and reused on every call; only the arguments change.
    static const TDWPredicateShapePtr atDate = TDWPredicateShape::make(QStringLiteral("doc = %@ and firstSeenDate <= %@"));
    static const TDWPredicateShapePtr latest = TDWPredicateShape::make(QStringLiteral("doc = %@ and latest = 1"));
    TDWEntityFetch fetch(moc, EntityName);
    // At a snapshot the newest revision first seen at or before that date is taken, with no test
    // of its obsoletedDate; without one, the revision flagged latest.
    if (snapshotDate.isValid())
        fetch.where(atDate, {TDWEntityFetch::argument(doc), snapshotDate}).sortedBy({TDWSortDescriptor(QStringLiteral("firstSeenDate"), false)});
    else
        fetch.where(latest, {TDWEntityFetch::argument(doc)});
    // Limited to one row in the item's store; null when the fetch fails or finds nothing.
    return firstOf(revisions(fetch.inStoreOf(doc).limit(1), QStringLiteral("ERROR: latestRetrievedForDoc encountered error: %1"), error));
}

std::optional<QHash<TDWManagedObjectID, TDWDocRev::Ptr>> TDWDocRev::latestForDocs(const QList<std::shared_ptr<TDWDoc>> &docs,
                                                                                  const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc,
                                                                                  TDWError *error)
{
    // No items means an empty answer with no query run.
    QHash<TDWManagedObjectID, Ptr> byDoc;
    if (docs.isEmpty())
        return byDoc;
    QVariantList arguments;
    arguments.reserve(docs.size());
    for (const std::shared_ptr<TDWDoc> &doc : docs)
        arguments.append(TDWEntityFetch::argument(doc));
    // One query for all the items, in the given store rather than each item's own store.
    const Revisions found = revisions(TDWEntityFetch(moc, EntityName).where(QStringLiteral("doc in %@ and latest = 1"), {QVariant(arguments)}).in(store),
                                      QStringLiteral("ERROR: latestRetrievedForDoc encountered error: %1"), error);
    if (!found)
        return std::nullopt;
    // The first in the fetch's order, as latestForDoc's limit of one takes it.
    for (const Ptr &revision : *found)
        if (const std::shared_ptr<TDWDoc> doc = revision->doc(); doc && !byDoc.contains(doc->objectID()))
            byDoc.insert(doc->objectID(), revision);
    return byDoc;
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::forDoc(const std::shared_ptr<TDWDoc> &doc, const QDateTime &olderThan,
                                                       TDWManagedObjectContext &moc, TDWError *error)
{
    // The item's revisions obsoleted before the date that are either superseded (latest = 0) or
    // belong to a deleted item.
    return revisions(TDWEntityFetch(moc, EntityName)
                         .where(QStringLiteral("(doc = %@) and (obsoletedDate < %@) and (latest = 0 or doc.deleted = 1)"),
                                {TDWEntityFetch::argument(doc), olderThan})
                         .inStoreOf(doc),
                     QStringLiteral("ERROR: DocRev forDoc failed: %1"), error);
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::olderThan(const QDateTime &date, const TDWPersistentStorePtr &store,
                                                          TDWManagedObjectContext &moc, TDWError *error)
{
    // Most runs find nothing to prune. The revisions ended before the date are
    // counted first, from an index that holds their end dates: the condition
    // below reads every revision's row, archive and all. A count that fails
    // leaves it to that query, which reports.
    if (TDWEntityFetch(moc, EntityName).where(QStringLiteral("obsoletedDate < %@"), {date}).in(store).count(nullptr) == 0)
        return QList<Ptr>();
    return revisions(TDWEntityFetch(moc, EntityName)
                         .where(QStringLiteral("(latest = 0 or doc.deleted = 1) and (obsoletedDate < %@)"), {date})
                         .in(store),
                     QStringLiteral("ERROR: [Doc withDocRevsOlderThan...] -- NSError error: %1"), error);
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::latestNotDeletedByStore(const TDWPersistentStorePtr &store,
                                                                        const std::shared_ptr<TDWBackupIteration> &withBackupIterationOtherThan,
                                                                        TDWManagedObjectContext &moc, TDWError *error)
{
    // The iteration's start time is the lastSeenDate to exclude; without an iteration an invalid
    // QDateTime is bound instead.
    const QDateTime start = withBackupIterationOtherThan ? withBackupIterationOtherThan->iterationStartTime() : QDateTime();
    return revisions(TDWEntityFetch(moc, EntityName)
                         .where(QStringLiteral("doc.deleted = 0 and latest = 1 and lastSeenDate != %@"), {start})
                         .in(store),
                     QStringLiteral("ERROR: DocRev latestNotDeletedByUsername:service:withBackupIterationOtherThan:... failed: %1"), error);
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::withPredicate(const TDWPredicate &predicate, const QList<TDWPersistentStorePtr> &stores,
                                                              TDWManagedObjectContext &moc, TDWError *error)
{
    // The items of the found revisions are loaded with them through "doc".
    return revisions(TDWEntityFetch(moc, EntityName).where(predicate).in(stores).prefetching({QStringLiteral("doc")}),
                     predicateFailure(predicate), error);
}

std::optional<QList<TDWManagedObjectID>> TDWDocRev::idsWithPredicate(const TDWPredicate &predicate, const TDWPersistentStorePtr &store,
                                                                     TDWManagedObjectContext &moc, TDWError *error)
{
    // Same logging rule as revisions(), for a list of object IDs.
    TDWError failure;
    auto ids = TDWEntityFetch(moc, EntityName).where(predicate).in(store).objectIDs(&failure);
    if (!ids) {
        if (!error)
            tdwLog(predicateFailure(predicate).arg(failure.description()));
        tdwSetError(error, failure);
    }
    return ids;
}

qint64 TDWDocRev::countNeedingRetrievalByStore(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc, TDWError *error)
{
    // A count of the whole queue; failure is reported by count's own return value and error.
    return TDWEntityFetch(moc, EntityName).where(QueuePredicate, queueArguments()).in(store).count(error);
}

std::optional<QList<TDWManagedObjectID>> TDWDocRev::idsWithRulePredicate(const TDWPredicate &predicate, const TDWPersistentStorePtr &store,
                                                                         TDWManagedObjectContext &moc, TDWError *error)
{
    // Without a store or a predicate there is nothing to split, so the plain path runs.
    if (!store || predicate.isNull())
        return idsWithPredicate(predicate, store, moc, error);
    const TDWStoreSqlSchema schema(moc.model(), store->identifier());
    // A top-level AND is split into its terms; any other predicate is one term.
    const QList<TDWPredicate> terms = predicate.kind() == TDWPredicate::Kind::And ? predicate.subpredicates() : QList<TDWPredicate>{predicate};
    QList<TDWPredicate> inSql;
    QList<TDWPredicate> inMemory;
    for (const TDWPredicate &term : terms) {
        // Only whether the term translates to SQL matters; the fragment itself is thrown away.
        TDWSqlFragment unused;
        (term.toSql(schema, EntityName, QStringLiteral("t"), &unused) ? inSql : inMemory).append(term);
    }
    // The terms SQL can express select the candidates in the store; the rest are tested below on
    // the loaded objects.
    std::optional<QList<TDWManagedObjectID>> selected = idsWithPredicate(TDWPredicate::andPredicate(inSql), store, moc, error);
    // A failure, or no term left for memory, makes the SQL answer final.
    if (!selected || inMemory.isEmpty())
        return selected;
    const TDWPredicate rest = TDWPredicate::andPredicate(inMemory);
    // 1,200 candidates are loaded as 500, 500 and 200.
    constexpr qsizetype BatchSize = 500;
    QList<TDWManagedObjectID> matching;
    for (qsizetype start = 0; start < selected->size(); start += BatchSize) {
        TDWError failure;
        // Dropped at the end of the batch, and with them whatever their evaluation loaded.
        const auto batch = moc.existingObjectsWithIDs(selected->mid(start, BatchSize), &failure);
        // A batch that fails to load gives no objects, and its failure is caught below; a false
        // answer with no failure is a plain non-match.
        for (const TDWManagedObjectPtr &revision : batch.value_or(QList<TDWManagedObjectPtr>())) {
            if (rest.evaluate(*revision, &failure))
                matching.append(revision->objectID());
            else if (!failure.isNull())
                break;
        }
        // A failure in any batch fails the whole call, and the matches gathered so far are
        // dropped.
        if (!failure.isNull()) {
            if (!error)
                tdwLog(predicateFailure(predicate).arg(failure.description()));
            tdwSetError(error, failure);
            return std::nullopt;
        }
    }
    return matching;
}

std::optional<QHash<qint64, qint64>> TDWDocRev::countsOfCountedByExportStatus(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc,
                                                                              TDWError *error)
{
    // A null store gives StoreNotFound to the caller and logs nothing.
    if (!store) {
        tdwSetError(error, TDWStoreError::make(TDWStoreError::StoreNotFound, QStringLiteral("No store given")));
        return std::nullopt;
    }
    QHash<qint64, qint64> counts;
    // Latest revisions of undeleted items with includeInStatus set, grouped by status; null
    // statuses are left out, and a status with no rows has no key in the hash.
    const bool counted = moc.executeSql(
        store,
        QStringLiteral("SELECT r.\"exportStatus\", count(*) FROM \"DocRev\" r JOIN \"Doc\" d ON d.pk = r.\"doc\" WHERE r.\"latest\" = 1 "
                       "AND d.\"deleted\" = 0 AND d.\"includeInStatus\" = 1 AND r.\"exportStatus\" IS NOT NULL GROUP BY r.\"exportStatus\""),
        {},
        [&](const TDWSqliteStatement &row) {
            counts.insert(row.int64At(0), row.int64At(1));
            return true;
        },
        error);
    if (!counted)
        return std::nullopt;
    return counts;
}

// The answer is either a count or TDWManagedObjectContext::NotFound, which callers must test for
// before using it.
qint64 TDWDocRev::countWithPredicate(const TDWPredicate &predicate, const QList<TDWPersistentStorePtr> &stores, TDWManagedObjectContext &moc,
                                     TDWError *error)
{
    TDWError failure;
    const qint64 count = TDWEntityFetch(moc, EntityName).where(predicate).in(stores).count(&failure);
    if (count == TDWManagedObjectContext::NotFound) {
        // The marker is a huge number: a caller that took it for a count would page forever.
        if (!error)
            tdwLog(QStringLiteral("ERROR: DocRev countWithPredicate:... failed: %1 -- predicate: ").arg(failure.description())
                   + predicate.predicateFormat());
        tdwSetError(error, failure);
    }
    return count;
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::withPredicate(const TDWPredicate &predicate, const QList<TDWSortDescriptor> &sortDescriptors,
                                                              const QList<TDWPersistentStorePtr> &stores, quint64 fetchLimit,
                                                              quint64 fetchOffset, TDWManagedObjectContext &moc, TDWError *error)
{
    // Both limit and offset pass through requestLimit, so NoLimit becomes 0 for each; the items
    // are loaded with the revisions.
    return revisions(TDWEntityFetch(moc, EntityName)
                         .where(predicate)
                         .in(stores)
                         .sortedBy(sortDescriptors)
                         .limit(requestLimit(fetchLimit))
                         .offset(requestLimit(fetchOffset))
                         .prefetching({QStringLiteral("doc")}),
                     predicateFailure(predicate), error);
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::withPredicateAfter(const TDWPredicate &predicate, const QList<TDWSortDescriptor> &sortDescriptors,
                                                                   const QList<TDWPersistentStorePtr> &stores, const TDWManagedObjectID &after,
                                                                   quint64 fetchLimit, TDWManagedObjectContext &moc, TDWError *error)
{
    // Pages by the object ID passed to after() rather than by an offset, with the same logging,
    // limit and item loading as withPredicate.
    return revisions(TDWEntityFetch(moc, EntityName)
                         .where(predicate)
                         .in(stores)
                         .sortedBy(sortDescriptors)
                         .after(after)
                         .limit(requestLimit(fetchLimit))
                         .prefetching({QStringLiteral("doc")}),
                     predicateFailure(predicate), error);
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::latestNotDeletedInGroup(const std::shared_ptr<TDWDoc> &group, const QDateTime &snapshotDate,
                                                                        TDWManagedObjectContext &moc, TDWError *error)
{
    const QString failure = QStringLiteral("ERROR: DocRev latestNotDeletedInGroup:... failed: %1");
    // A null group gives an empty list, not an error.
    if (!group)
        return QList<Ptr>();
    // The group's fetch argument is bound in either branch below as the link's parentDoc.
    const QVariant container = TDWEntityFetch::argument(group);
    TDWEntityFetch fetch(moc, EntityName);
    // Seven arguments in placeholder order: account, service, two dates for the revision's window,
    // the group, two dates for the link's window; a revision and its link must both be valid at
    // the snapshot.
    if (snapshotDate.isValid())
        fetch.where(QStringLiteral("doc.accountUsername = %@ and doc.service = %@ and ") + ValidAtSnapshot
                        + QStringLiteral(" and subquery(doc.parentDocs, $x, $x.parentDoc = %@ and ") + LinkValidAtSnapshot
                        + QStringLiteral(").@count != 0"),
                    {group->accountUsername(), group->service(), snapshotDate, snapshotDate, container, snapshotDate, snapshotDate});
    else
        fetch.where(QStringLiteral("doc.accountUsername = %@ and doc.service = %@ and latest = 1 and doc.deleted = 0 and "
                                   "subquery(doc.parentDocs, $x, $x.assocCurrent = 1 and $x.parentDoc = %@).@count != 0"),
                    {group->accountUsername(), group->service(), container});
    // Searched in the group's own store.
    return revisions(fetch.inStoreOf(group), failure, error);
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::allWithBackupComplete(TDWManagedObjectContext &moc, TDWError *error)
{
    // Every backed-up revision the fetch reaches, in no set order.
    return revisions(TDWEntityFetch(moc, EntityName).where(QStringLiteral("exportStatus = %@"), {qlonglong(BackedUp)}),
                     QStringLiteral("ERROR: DocRev allWithBackupComplete:... failed: %1"), error);
}

TDWDocRev::Ptr TDWDocRev::withHighestCurrentAllMailMessageSequenceByStore(const TDWPersistentStorePtr &store, TDWManagedObjectContext &moc,
                                                                          TDWError *error)
{
    // The latest revision of an undeleted item with the highest All Mail sequence; null when none
    // or on failure.
    return firstOf(revisions(TDWEntityFetch(moc, EntityName)
                                 .where(QStringLiteral("doc.deleted = 0 and latest = 1"))
                                 .in(store)
                                 .sortedBy({TDWSortDescriptor(QStringLiteral("doc.allMailSeq"), false)})
                                 .limit(1),
                             QStringLiteral("ERROR: highestCurrentAllMailMessageSequenceByAccountUsername failed -- %1"), error));
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::userContactGroupsForStore(const TDWPersistentStorePtr &store, const QDateTime &snapshotDate,
                                                                          TDWManagedObjectContext &moc, TDWError *error)
{
    // The contacts system group "base/6" of any account is not one of the user's groups.
    const QString systemGroup = QStringLiteral("http://%1/m8/feeds/groups/*/base/6").arg(GoogleWebHost);
    TDWEntityFetch fetch(moc, EntityName);
    // At a snapshot only the window is tested, so an item deleted since then still lists.
    if (snapshotDate.isValid())
        fetch.where(QStringLiteral("doc.docType = %@ and NOT(doc.docId like %@) and ") + ValidAtSnapshot,
                    {QStringLiteral("group"), systemGroup, snapshotDate, snapshotDate});
    else
        fetch.where(QStringLiteral("doc.docType = %@ and NOT(doc.docId like %@) and doc.deleted = 0 and latest = 1"),
                    {QStringLiteral("group"), systemGroup});
    // The type is also pinned by ofDocType for SQLite; the result is in title order, items loaded
    // with it.
    return revisions(ofDocType(fetch, QStringLiteral("group")).in(store).sortedBy({byTitle()}).prefetching(ItemsOfRevisions),
                     QStringLiteral("ERROR: userContactGroupsForAccount failed -- %1"), error);
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::topLevelDocsCollectionsByStore(const TDWPersistentStorePtr &store,
                                                                               const QDateTime &snapshotDate, TDWManagedObjectContext &moc,
                                                                               TDWError *error)
{
    TDWEntityFetch fetch(moc, EntityName);
    // A folder is top-level at a snapshot when none of its parent links is valid then; the four
    // dates fill the revision's window and the link's window.
    if (snapshotDate.isValid())
        fetch.where(QStringLiteral("doc.docType = %@ and ") + ValidAtSnapshot + QStringLiteral(" and subquery(doc.parentDocs, $x, ")
                        + LinkValidAtSnapshot + QStringLiteral(").@count = 0"),
                    {QStringLiteral("folder"), snapshotDate, snapshotDate, snapshotDate, snapshotDate});
    else
        fetch.where(QStringLiteral("doc.docType = %@ and doc.deleted = 0 and latest = 1 and "
                                   "subquery(doc.parentDocs, $x, $x.assocCurrent = 1).@count = 0"),
                    {QStringLiteral("folder")});
    return revisions(ofDocType(fetch, QStringLiteral("folder")).in(store).sortedBy({byTitle()}).prefetching(ItemsOfRevisions),
                     QStringLiteral("ERROR: currentTopLevelDocsCollectionsForAccount failed -- %1"), error);
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::topLevelItemsByStore(const TDWPersistentStorePtr &store, const QDateTime &snapshotDate,
                                                                     TDWManagedObjectContext &moc, TDWError *error)
{
    TDWEntityFetch fetch(moc, EntityName);
    // Items of any type, so there is no ofDocType step and no item loading.
    if (snapshotDate.isValid())
        fetch.where(ValidAtSnapshot + QStringLiteral(" and subquery(doc.parentDocs, $x, ") + LinkValidAtSnapshot + QStringLiteral(").@count = 0"),
                    {snapshotDate, snapshotDate, snapshotDate, snapshotDate});
    else
        fetch.where(QStringLiteral("doc.deleted = 0 and latest = 1 and subquery(doc.parentDocs, $x, $x.assocCurrent = 1).@count = 0"));
    return revisions(fetch.in(store).sortedBy({byTitle()}), QStringLiteral("ERROR: topLevelItemsByStore failed -- %1"), error);
}

std::optional<QList<TDWDocRev::Ptr>> TDWDocRev::byDocType(const QString &docType, const TDWPersistentStorePtr &store,
                                                          const QDateTime &snapshotDate, TDWManagedObjectContext &moc, TDWError *error)
{
    TDWEntityFetch fetch(moc, EntityName);
    // At a snapshot the window decides; otherwise the latest revision of an undeleted item.
    if (snapshotDate.isValid())
        fetch.where(QStringLiteral("doc.docType = %@ and ") + ValidAtSnapshot, {docType, snapshotDate, snapshotDate});
    else
        fetch.where(QStringLiteral("doc.docType = %@ and doc.deleted = 0 and latest = 1"), {docType});
    return revisions(ofDocType(fetch, docType).in(store).sortedBy({byTitle()}).prefetching(ItemsOfRevisions),
                     QStringLiteral("ERROR: byDocType failed -- %1"), error);
}

bool TDWDocRev::atLeastOneWithBackupComplete(const TDWMasterStore &master, TDWManagedObjectContext &moc)
{
    // With no store manager, or a failed list of stores, the loop has nothing to visit and the
    // answer is false.
    const std::shared_ptr<TDWStoreMgr> storeMgr = master.storeMgr();
    const auto stores = storeMgr ? storeMgr->allAccountServiceStores() : std::nullopt;
    for (const TDWPersistentStorePtr &store : stores.value_or(QList<TDWPersistentStorePtr>())) {
        TDWError error;
        // Counted store by store; a store whose count fails is logged and skipped.
        const qint64 count = TDWEntityFetch(moc, EntityName).where(QStringLiteral("exportStatus = %ld"), {qlonglong(BackedUp)}).in(store).count(&error);
        if (count == TDWManagedObjectContext::NotFound) {
            tdwLog(QStringLiteral("ERROR: Unable to determine whether there is at least one backup complete: %1").arg(error.description()));
            continue;
        }
        // The first store holding a backed-up revision ends the search, and the remaining stores
        // are not counted.
        if (count >= 1)
            return true;
    }
    return false;
}

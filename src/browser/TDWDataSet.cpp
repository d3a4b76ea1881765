/*
 * Loads one page of the document revisions a query matches, or all of them, as item rows for the
 * list, then keeps their export status current. load() reads synchronously, using TDWDataSetCache
 * for the last row of each page (so the next page can read on from it) and for the node's count.
 * rowsFor turns revisions into TDWItemRow values indexed by revision id. Once the set is on the
 * main thread, observe() subscribes to status notifications. scheduleRefresh gathers ids,
 * dispatchRefresh re-reads them on a one-at-a-time worker queue, and applyRefresh writes changed
 * rows back, posting ItemChanged and rowsRefreshed.
 */
#include "browser/TDWDataSet.h"

#include "browser/TDWDataSetCache.h"
#include "common/TDWNotifications.h"

#include "common/BKSDateFormatUtils.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceIds.h"
#include "common/TDWServiceTable.h"
#include "common/TDWUrlEncoding.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "platform/store/TDWManagedObjectContext.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QUrl>

// What a refresh on the worker shares with the data set: cleared when the data set goes.
struct TDWDataSet::Shared
{
    // Held by each queued refresh as well as by the data set, so it outlives the set. The worker
    // checks it before reading and again before posting back.
    std::atomic<bool> alive{true};
};

namespace {


QString typeOrWho(const TDWDocRev &revision, const TDWDoc &doc, const QString &service)
{
    const QString label = doc.docTypeLabel();
    // For Reader, a bookmark shows its photoEtag, or "--" when that is null, and other documents
    // show their type label.
    if (service == TDWServiceIds::Reader)
        return doc.docType() == QLatin1String("bookmark") ? (revision.photoEtag().isNull() ? QStringLiteral("--") : revision.photoEtag()) : label;
    // Other named services show the type label. Mail, and the empty service of a search, show a
    // message's who, else "--".
    if (!service.isEmpty() && service != TDWServiceIds::Mail)
        return label;
    return !revision.who().isEmpty() && doc.docType() == QLatin1String("message") ? revision.who() : QStringLiteral("--");
}

// A node at a date: what its count depends on.
QString nodeKey(const TDWDataSet::Query &query)
{
    // Sort order is left out, so every order of one node shares a count. Parts are joined with the
    // U+001F control character, and a null store adds an empty part.
    QStringList parts{query.predicate.predicateFormat(), query.snapshotDate.isValid() ? QString::number(query.snapshotDate.toMSecsSinceEpoch()) : QString()};
    for (const TDWPersistentStorePtr &store : query.stores)
        parts.append(store ? store->identifier() : QString());
    return parts.join(QChar(0x1f));
}

// A node at a date in one order: what its pages depend on.
QString listKey(const TDWDataSet::Query &query)
{
    QString key = nodeKey(query);
    // Each sort descriptor adds U+001E, its key path, + or - for the direction, and its comparison
    // number, e.g. "name+0".
    for (const TDWSortDescriptor &descriptor : query.sortDescriptors)
        key += QChar(0x1e) + descriptor.keyPath() + (descriptor.ascending() ? QLatin1Char('+') : QLatin1Char('-')) + QString::number(descriptor.comparison());
    return key;
}

} // namespace

TDWDataSet::TDWDataSet(const TDWEngineContext &engine, Query query, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_query(std::move(query))
    , m_queue(new TDWOperationQueue(this))
    , m_shared(std::make_shared<Shared>())
{
    // Only one operation runs at a time, so refresh batches run in the order they were queued.
    m_queue->setMaxConcurrentOperationCount(1);
}

TDWDataSet::~TDWDataSet()
{
    // Cleared first, so an operation already running stops at its next check of the flag. The
    // queued operations are then cancelled.
    m_shared->alive.store(false);
    m_queue->cancelAllOperations();
}

bool TDWDataSet::load()
{
    const auto moc = m_engine.masterStore().newMoc();
    TDWError error;
    const bool all = m_query.pageNum == AllRows;
    TDWDataSetCache &cache = m_engine.part<TDWDataSetCache>();
    const QString list = listKey(m_query);
    std::optional<QList<TDWDocRev::Ptr>> revisions;
    if (moc && moc->persistentStoreCoordinator())
        cache.watch(*moc->persistentStoreCoordinator());
    // The generation is taken before any reading. The last-row and count entries stored below are
    // tagged with it.
    const quint64 generation = cache.generation();
    if (moc && !all && m_query.pageNum > 0) {
        // The pager moves by one page: read on from the last row of the page before.
        const TDWManagedObjectID before = cache.lastRowOfPage(list, m_query.pageNum - 1);
        if (!before.isNull())
            revisions = TDWDocRev::withPredicateAfter(m_query.predicate, m_query.sortDescriptors, m_query.stores, before, PageSize, *moc, &error);
        // That row may have gone since: then by offset, as for a page jumped to.
    }
    // This covers page 0, all rows, a page with no recorded predecessor, or a failed read-on: rows
    // are fetched by offset, e.g. page 3 skips 3 × PageSize rows. Without a moc nothing is
    // fetched, and the load fails below.
    if (moc && !revisions)
        revisions = TDWDocRev::withPredicate(m_query.predicate, m_query.sortDescriptors, m_query.stores, all ? TDWDocRev::NoLimit : quint64(PageSize),
                                             all ? 0 : quint64(m_query.pageNum * PageSize), *moc, &error);
    if (!revisions) {
        tdwLog(QStringLiteral("ERROR: DocRev withPredicate:... failed: %1 -- predicate: %2").arg(error.description(), m_query.predicate.predicateFormat()));
        m_failed = true;
        m_failureReason = error.description();
        return false;
    }
    // The last row is recorded only for a non-empty page, for the next page's read-on.
    if (!all && !revisions->isEmpty())
        cache.setLastRowOfPage(list, m_query.pageNum, revisions->last()->objectID(), generation);
    m_total = revisions->size();
    // The fetched rows are the whole node when all rows were asked for, or when page 0 came back
    // short of PageSize: 37 rows on page 0 means a total of 37 and no count query. Otherwise the
    // total comes from the cache or from a count.
    if (!all && (m_query.pageNum != 0 || revisions->size() >= PageSize)) {
        const QString node = nodeKey(m_query);
        if (const std::optional<qint64> known = cache.count(node)) {
            m_total = *known;
        } else {
            m_total = TDWDocRev::countWithPredicate(m_query.predicate, m_query.stores, *moc, &error);
            // A failed count fails the whole load, with the total set back to 0.
            if (m_total == TDWManagedObjectContext::NotFound) {
                tdwLog(QStringLiteral("ERROR: DocRev countWithPredicate failed: %1 -- predicate: %2").arg(error.description(), m_query.predicate.predicateFormat()));
                m_total = 0;
                m_failed = true;
                m_failureReason = error.description();
                return false;
            }
            cache.setCount(node, m_total, generation);
        }
    }
    // Rows whose doc is gone are skipped, so the index maps revision ids to positions in m_items,
    // not in revisions.
    m_items = rowsFor(m_engine, *revisions, m_query);
    for (qint64 i = 0; i < m_items.size(); ++i)
        m_indexByDocRevId.insert(m_items[i].docRevId, i);
    // Drops the fetched objects; the rows built above already hold what the list shows.
    moc->reset();
    return true;
}

std::shared_ptr<TDWDataSet> TDWDataSet::handedToMainThread(std::unique_ptr<TDWDataSet> loaded)
{
    // The set was made on a worker. Moving it also moves its child queue, and its queued calls
    // then run on the main thread's event loop. Without an application, it stays on the thread it
    // was made on.
    if (QCoreApplication *app = QCoreApplication::instance())
        loaded->moveToThread(app->thread());
    // Whichever thread drops the last reference, deletion goes through deleteLater on the set's
    // own thread.
    return std::shared_ptr<TDWDataSet>(loaded.release(), [](TDWDataSet *set) { set->deleteLater(); });
}

QList<TDWItemRow> TDWDataSet::rowsFor(const TDWEngineContext &engine, const QList<TDWDocRev::Ptr> &revisions, const Query &query)
{
    const TDWRowStatus::Context context{query.addDeleted, query.snapshotDate};
    QList<TDWItemRow> rows;
    rows.reserve(revisions.size());
    for (const TDWDocRev::Ptr &revision : revisions) {
        const TDWDoc::Ptr doc = revision->doc();
        if (!doc)
            continue;
        TDWItemRow row;
        TDWRowStatus::apply(engine, row, revision, doc, context);
        row.typeOrWho = typeOrWho(*revision, *doc, query.currentService);
        row.docId = doc->docId();
        row.docType = doc->docType();
        row.docRevId = revision->objectID();
        row.docObjectId = doc->objectID();
        const QString identifier = TDWUrlEncoding::stringByUrlEncoding(doc->objectID().uriRepresentation().toString());
        // For nested rows, a parent "P" and encoded id "C" give "P/C". Top-level rows get just the
        // encoded id.
        row.persistentId = query.parentPersistentId.isEmpty() ? identifier : query.parentPersistentId + QLatin1Char('/') + identifier;
        row.service = doc->service();
        row.isGrouping = doc->isGrouping(engine.serviceTable());
        row.lastMod = revision->lastModifiedDate();
        // A row with no modification date shows "--".
        row.date = row.lastMod.isValid() ? BKSDateFormatUtils::formatDate(row.lastMod, false) : QStringLiteral("--");
        rows.append(row);
    }
    return rows;
}

const TDWItemRow *TDWDataSet::itemByIdentifier(const QString &identifier) const
{
    // Undoes the URL encoding of rowsFor, then scans the rows for a matching document object id.
    // The returned pointer points into m_items.
    const TDWManagedObjectID id = TDWManagedObjectID::fromURIRepresentation(QUrl(QUrl::fromPercentEncoding(identifier.toUtf8())));
    if (id.isNull())
        return nullptr;
    for (const TDWItemRow &row : m_items)
        if (row.docObjectId == id)
            return &row;
    return nullptr;
}

QString TDWDataSet::countText(std::optional<qint64> shownRows) const
{
    if (m_failed)
        return tr("Unable to load items");
    // shownRows lets a caller count fewer rows than were loaded. For example, 1234 shows as "1,234
    // Items" in an English locale.
    const qint64 rows = shownRows.value_or(m_items.size());
    if (rows == 1)
        return tr("1 Item");
    return tr("%1 Items").arg(QLocale().toString(qlonglong(rows)));
}

QString TDWDataSet::pageText() const
{
    // No pager text when one page holds everything or all rows were loaded.
    if (m_total <= PageSize || m_query.pageNum == AllRows)
        return {};
    const QLocale locale;
    // With PageSize 100 and 250 rows, page 1 gives "101-200 of 250" and page 2 gives "201-250 of
    // 250".
    const qint64 first = m_query.pageNum * PageSize + 1;
    const qint64 last = qMin(m_total, (m_query.pageNum + 1) * PageSize);
    return tr("%1-%2 of %3").arg(locale.toString(first), locale.toString(last), locale.toString(m_total));
}

void TDWDataSet::observe()
{
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    for (const TDWNotificationName name : {TDWNotifications::RetrievalAttempted, TDWNotifications::RetrievalStarted, TDWNotifications::ExportMissing,
                                TDWNotifications::ToggleIncludeInStatus})
        center.addObserver(name, [this](const TDWNotification &notification) { statusChanged(notification); }, this);
    // Needs load() first, since it reads m_items. Rows not yet backed up get one refresh straight
    // away.
    QList<TDWManagedObjectID> unfinished;
    for (const TDWItemRow &row : std::as_const(m_items))
        if (row.exportStatus != TDWDocRev::BackedUp)
            unfinished << row.docRevId;
    scheduleRefresh(unfinished);
}

void TDWDataSet::statusChanged(const TDWNotification &notification)
{
    const TDWManagedObjectID id = notification.userInfo().value(TDWNotifications::DocRevObjectIdKey).value<TDWManagedObjectID>();
    // Ids outside this set are ignored; the index holds only this set's revisions.
    if (m_indexByDocRevId.contains(id))
        scheduleRefresh({id});
}

// Notifications come in bursts (a batch of downloads starts at once): those
// of one pass of the event loop make one batch on the worker.
void TDWDataSet::scheduleRefresh(const QList<TDWManagedObjectID> &ids)
{
    if (ids.isEmpty())
        return;
    // m_pending is a set, so ids repeated within one pass are merged, and one queued
    // dispatchRefresh takes them all.
    for (const TDWManagedObjectID &id : ids)
        m_pending.insert(id);
    if (m_dispatchQueued)
        return;
    m_dispatchQueued = true;
    QMetaObject::invokeMethod(this, &TDWDataSet::dispatchRefresh, Qt::QueuedConnection);
}

void TDWDataSet::dispatchRefresh()
{
    m_dispatchQueued = false;
    if (m_pending.isEmpty())
        return;
    // The worker gets copies of the current rows and never touches m_items. Every pending id comes
    // from observe or statusChanged, so it is in the index.
    QHash<TDWManagedObjectID, TDWItemRow> rows;
    for (const TDWManagedObjectID &id : std::as_const(m_pending))
        rows.insert(id, m_items.at(m_indexByDocRevId.value(id)));
    m_pending.clear();
    ++m_refreshBatches;
    const std::shared_ptr<Shared> shared = m_shared;
    QPointer<TDWDataSet> self(this);
    // The engine is captured by reference and must outlive the queue. self is used only back on
    // the main thread.
    m_queue->addOperation([&engine = m_engine, shared, self, rows]() mutable {
        if (!shared->alive.load())
            return;
        const auto moc = engine.masterStore().newMoc();
        if (!moc)
            return;
        QVariantList refs;
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            refs << QVariant::fromValue(it.key().predicateObjectRef());
        TDWError error;
        // One fetch covers the whole batch, with each revision's doc prefetched for applyStatus. A
        // revision that is not found leaves its copy unchanged.
        const auto revisions = TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(QStringLiteral("self in %@"), {QVariant(refs)}).prefetching({QStringLiteral("doc")}).objects<TDWDocRev>(&error);
        if (!revisions) {
            tdwLog(QStringLiteral("ERROR: Unable to refresh the status of %1 rows: %2").arg(rows.size()).arg(error.description()));
            return;
        }
        for (const TDWDocRev::Ptr &revision : *revisions)
            TDWRowStatus::applyStatus(engine, rows[revision->objectID()], revision, revision->doc());
        moc->reset();
        // Checked again because the fetch may outlast the set. self also guards the posted call.
        if (!shared->alive.load())
            return;
        TDWMainThread::post(self.data(), [self, rows] {
            if (self)
                self->applyRefresh(rows);
        });
    });
}

void TDWDataSet::applyRefresh(const QHash<TDWManagedObjectID, TDWItemRow> &rows)
{
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const qint64 index = m_indexByDocRevId.value(it.key(), -1);
        // Unknown or unchanged rows post nothing, but rowsRefreshed is emitted even when no row
        // changed.
        if (index < 0 || m_items[index] == it.value())
            continue;
        m_items[index] = it.value();
        TDWNotificationCenter::defaultCenter().post(TDWNotifications::ItemChanged, this, {{TDWNotifications::ItemKey, QVariant::fromValue(it.value())}});
    }
    emit rowsRefreshed();
}

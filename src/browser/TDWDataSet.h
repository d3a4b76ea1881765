#pragma once

#include "browser/TDWItemRow.h"
#include "browser/TDWRowStatus.h"
#include "platform/predicate/TDWPredicate.h"
#include "platform/store/TDWPersistentStore.h"
#include "platform/store/TDWSortDescriptor.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <atomic>
#include <memory>
#include <optional>

class TDWEngineContext;
class TDWOperationQueue;
class TDWNotification;

// One page (1000 rows) of the item list: the revisions a predicate matches in
// a set of stores, in a given order, as rows. load() runs on the caller's
// worker; the data set itself lives on the main thread, which alone changes
// its rows. Download notifications naming a row are gathered, looked up in one
// query on the data set's own serial worker, and applied on the main thread,
// where "itemchanged" is posted for each row that changed. Nothing here waits
// for the main thread.
class TDWDataSet : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 PageSize = 1000;
    // The page number that stands for all matching revisions.
    static constexpr qint64 AllRows = -1;

    struct Query
    {
        TDWPredicate predicate;
        QList<TDWPersistentStorePtr> stores;
        qint64 pageNum = 0;
        QList<TDWSortDescriptor> sortDescriptors;
        // Null for the current state.
        QDateTime snapshotDate;
        bool addDeleted = false;
        QString currentService;
        QString parentPersistentId;
    };

    TDWDataSet(const TDWEngineContext &engine, Query query, QObject *parent = nullptr);
    ~TDWDataSet() override;

    // Fetches the page; any thread, once, before observe(). False when the
    // store could not answer (logged): the page then has no rows and says so.
    bool load();
    // Starts following downloads and the status switch, and refreshes the rows
    // not yet backed up. Main thread.
    void observe();

    bool failed() const { return m_failed; }
    // Why load() failed, else empty.
    const QString &failureReason() const { return m_failureReason; }
    qint64 itemCount() const { return m_items.size(); }
    qint64 totalItemCount() const { return m_total; }
    const TDWItemRow &itemAtIndex(qint64 index) const { return m_items.at(index); }
    const QList<TDWItemRow> &items() const { return m_items; }
    // The row of an item named by its identifier (the last component of a
    // row's persistent id), or null.
    const TDWItemRow *itemByIdentifier(const QString &identifier) const;
    // The text under the list: "1 Item", "%@ Items", or that the page failed;
    // counting the rows the list shows (expanded children included), by default the page's.
    QString countText(std::optional<qint64> shownRows = std::nullopt) const;
    // The pager's text when the rows fill more than one page ("%@-%@ of %@"), else empty.
    QString pageText() const;
    const Query &query() const { return m_query; }
    // Worker batches run to refresh rows: one per burst of notifications.
    int refreshBatches() const { return m_refreshBatches; }

    // A data set loaded on a worker, handed to the main thread, which alone
    // changes it from then on and deletes it from its event loop.
    static std::shared_ptr<TDWDataSet> handedToMainThread(std::unique_ptr<TDWDataSet> loaded);

    // The rows of these revisions, in their order (any thread).
    static QList<TDWItemRow> rowsFor(const TDWEngineContext &engine, const QList<std::shared_ptr<class TDWDocRev>> &revisions, const Query &query);

signals:
    // A refresh applied: every row named changed on the main thread.
    void rowsRefreshed();

private:
    struct Shared;

    void statusChanged(const TDWNotification &notification);
    void scheduleRefresh(const QList<TDWManagedObjectID> &ids);
    void dispatchRefresh();
    void applyRefresh(const QHash<TDWManagedObjectID, TDWItemRow> &rows);

    const TDWEngineContext &m_engine;
    Query m_query;
    QList<TDWItemRow> m_items;
    QHash<TDWManagedObjectID, qint64> m_indexByDocRevId;
    qint64 m_total = 0;
    bool m_failed = false;
    QString m_failureReason;
    QSet<TDWManagedObjectID> m_pending;
    bool m_dispatchQueued = false;
    int m_refreshBatches = 0;
    TDWOperationQueue *m_queue;
    std::shared_ptr<Shared> m_shared;
};

Q_DECLARE_METATYPE(TDWItemRow)

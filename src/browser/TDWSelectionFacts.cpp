/*
 * Reads, for a list of item rows, the facts the list's commands check, with one SQL query per
 * store for each chunk of rows. read() groups the rows' permanent DocRev row ids by store
 * identifier and opens a fresh context from the master store. It then fills a hash keyed by each
 * revision's object ID with three facts: whether the revision is backed up, whether any revision
 * of its item is, and its content URL. A revision that no longer exists gets no entry, which is
 * what exists() tests, and the other accessors then return default facts for it.
 */
#include "browser/TDWSelectionFacts.h"

#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "platform/store/TDWSqliteStatement.h"

#include <QStringList>

namespace {

// Well below SQLite's limit of bound values; a page of the list is 1,000 rows.
constexpr qsizetype RowsPerQuery = 5000;

} // namespace

TDWSelectionFacts TDWSelectionFacts::read(const TDWEngineContext &engine, const QList<TDWItemRow> &rows)
{
    TDWSelectionFacts facts;
    // The rows are kept whole and in their given order, even those that end up with no facts.
    facts.m_rows = rows;
    QHash<QString, QList<qint64>> rowIdsByStore;
    // Only permanent DocRev ids can be looked up by row id; temporary ids and other entities are
    // left out, so they read as missing.
    for (const TDWItemRow &row : rows)
        if (row.docRevId.entityName() == QLatin1String("DocRev") && !row.docRevId.isTemporaryID())
            rowIdsByStore[row.docRevId.storeIdentifier()].append(row.docRevId.rowId());
    const std::shared_ptr<TDWPersistentStoreCoordinator> coordinator = engine.masterStore().persistentStoreCoordinator();
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    // Without a coordinator or a context the facts stay empty, and every row reads as missing.
    if (!coordinator || !moc)
        return facts;
    const TDWContextReset reset(moc.get());
    for (auto it = rowIdsByStore.constBegin(); it != rowIdsByStore.constEnd(); ++it) {
        const TDWPersistentStorePtr store = coordinator->persistentStoreForIdentifier(it.key());
        // Ids go out in chunks of RowsPerQuery: 12,000 rows of one store give queries of 5,000,
        // 5,000 and 2,000. A store that cannot be found is skipped, and its rows read as missing.
        for (qsizetype first = 0; store && first < it.value().size(); first += RowsPerQuery) {
            const QList<qint64> chunk = it.value().mid(first, RowsPerQuery);
            QVariantList bindings;
            bindings.reserve(chunk.size() + 2);
            // The two status values fill the two status placeholders that come before the IN list,
            // so the row ids start at the third binding.
            bindings << qlonglong(TDWDocRev::BackedUp) << qlonglong(TDWDocRev::BackedUp);
            for (qint64 rowId : chunk)
                bindings << qlonglong(rowId);
            // The item's other revisions through the index on their item; their status is
            // tested, not searched ("+"), or the status index would pass over every backed-up one.
            const QString sql = QStringLiteral("SELECT r.\"pk\", r.\"exportStatus\" = ?, r.\"contentUrl\", EXISTS (SELECT 1 FROM \"DocRev\" o "
                                               "WHERE o.\"doc\" = r.\"doc\" AND +o.\"exportStatus\" = ?) FROM \"DocRev\" r WHERE r.\"pk\" IN (%1)")
                                    .arg(QStringList(chunk.size(), QStringLiteral("?")).join(QLatin1Char(',')));
            TDWError error;
            const bool read = moc->executeSql(store, sql, bindings, [&](const TDWSqliteStatement &row) {
                const TDWManagedObjectID id = TDWManagedObjectID::permanent(store->identifier(), QStringLiteral("DocRev"), row.int64At(0));
                // Columns 1 and 3 are SQLite comparisons that give 1 or 0, so they fill backedUp
                // and hasBackup; column 2 is the content URL.
                facts.m_facts.insert(id, {row.int64At(1) != 0, row.int64At(3) != 0, row.textAt(2)});
                return true;
            }, &error);
            // A failed chunk is logged and its rows read as missing; later chunks and stores are
            // still read.
            if (!read)
                tdwLog(QStringLiteral("ERROR: Unable to read the selected items: %1").arg(error.description()));
        }
    }
    return facts;
}

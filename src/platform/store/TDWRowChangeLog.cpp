#include "platform/store/TDWRowChangeLog.h"

#include "platform/predicate/TDWPredicateSql.h"
#include "platform/store/TDWStoreError.h"

#include <sqlite3.h>

std::unique_ptr<TDWRowChangeLog> TDWRowChangeLog::start(const TDWPersistentStorePtr &store, const QHash<QString, QStringList> &columns,
                                                        qsizetype maxRows, TDWError *error)
{
    // A null store gives an invalid lease, so start returns null.
    TDWPersistentStore::Lease lease = store ? store->acquire(error) : TDWPersistentStore::Lease();
    if (!lease.isValid())
        return nullptr;
    std::vector<Table> tables;
    for (auto table = columns.cbegin(); table != columns.cend(); ++table) {
        // SQLite's hooks number a row's columns as the table declares them.
        QHash<QString, int> indexes;
        TDWSqliteStatement info = lease->prepare(QStringLiteral("SELECT cid, name FROM pragma_table_info(?)"), error);
        if (!info.isValid())
            return nullptr;
        info.bindText(1, table.key());
        TDWSqliteStatement::StepResult step;
        while ((step = info.step(error)) == TDWSqliteStatement::Row)
            indexes.insert(info.textAt(1), int(info.int64At(0)));
        if (step == TDWSqliteStatement::Failed)
            return nullptr;
        // The name is kept as UTF-8 so the hook can compare it with SQLite's const char table name
        // without converting on each call.
        Table kept{table.key().toUtf8(), table.key(), {}, {}};
        for (const QString &column : table.value()) {
            if (!indexes.contains(column)) {
                tdwSetError(error, TDWStoreError::make(TDWStoreError::InvalidArgument,
                                                       QStringLiteral("%1 has no column %2.%3").arg(store->path(), table.key(), column)));
                return nullptr;
            }
            // Column numbers are appended in the order the columns were named, which is the order
            // of each Before list.
            kept.columns.append(indexes.value(column));
        }
        tables.push_back(std::move(kept));
    }
    std::unique_ptr<TDWRowChangeLog> log(new TDWRowChangeLog(store, std::move(tables), maxRows));
    // The log is registered only once every table has resolved, so a failed start leaves nothing
    // attached to the store.
    store->addRowChangeLog(log.get());
    return log;
}

TDWRowChangeLog::TDWRowChangeLog(TDWPersistentStorePtr store, std::vector<Table> tables, qsizetype maxRows)
    : m_store(std::move(store))
    , m_maxRows(maxRows)
    , m_tables(std::move(tables))
{
}

TDWRowChangeLog::~TDWRowChangeLog()
{
    m_store->removeRowChangeLog(this);
}

bool TDWRowChangeLog::changed() const
{
    std::lock_guard lock(m_mutex);
    // An ended log still reports a change, because it stopped only after seeing one.
    return m_rowCount != 0 || m_ended;
}

std::optional<QHash<qint64, TDWRowChangeLog::Before>> TDWRowChangeLog::rowsBefore(const QString &table) const
{
    std::lock_guard lock(m_mutex);
    if (m_ended)
        return std::nullopt;
    for (const Table &kept : m_tables)
        if (kept.key == table)
            return kept.rows;
    // A table that was never chosen gives an empty hash rather than nullopt; a chosen table's rows
    // are returned as a copy.
    return QHash<qint64, Before>();
}

void TDWRowChangeLog::rowChanging(sqlite3 *db, int operation, const char *table, qint64 oldRowId, qint64 newRowId)
{
    std::lock_guard lock(m_mutex);
    if (m_ended)
        return;
    for (Table &kept : m_tables) {
        if (kept.name != table)
            continue;
        // Counts both old and new row ids; with maxRows 2, keeping a third row ends the log.
        const auto keep = [&](qint64 rowId, Before before) {
            kept.rows.insert(rowId, std::move(before));
            if (++m_rowCount > m_maxRows)
                end();
        };
        // A row replaced on a conflict is deleted first, with a call of its own.
        if (operation != SQLITE_INSERT && !kept.rows.contains(oldRowId)) {
            // An update or delete of a row not yet kept: read its old values before SQLite changes
            // it.
            QVariantList values;
            values.reserve(kept.columns.size());
            for (const int column : std::as_const(kept.columns)) {
                sqlite3_value *value = nullptr;
                // A value not read is not known: the readers fall back as after an overflow.
                if (sqlite3_preupdate_old(db, column, &value) != SQLITE_OK) {
                    end();
                    return;
                }
                values.append(TDWPredicateSql::valueOf(value));
            }
            keep(oldRowId, std::move(values));
        }
        // An insert, or an update that moves the row id, records the new id as not existing
        // before; for example, moving row 5 to row 9 keeps 5 with its values and 9 as nullopt. The
        // m_ended check matters because the keep call above may have just ended the log.
        if (!m_ended && operation != SQLITE_DELETE && (operation == SQLITE_INSERT || newRowId != oldRowId) && !kept.rows.contains(newRowId))
            keep(newRowId, std::nullopt);
        return;
    }
}

void TDWRowChangeLog::end()
{
    // m_rowCount is not reset, so changed() stays true after the rows are freed.
    m_ended = true;
    for (Table &each : m_tables)
        each.rows = {};
}

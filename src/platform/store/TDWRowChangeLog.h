#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/store/TDWPersistentStore.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

// While it lives, what the rows of some tables of one store held before this
// process first changed them: each changed row's chosen columns as they were
// before its first insert, update or delete since the log began, however it
// was written (a context's objects or its statements). A write rolled back
// leaves the row's first values true. A later change of the same row keeps
// the first values. Writes by other processes are not seen. Past `maxRows` changed rows, or once a
// changed row's earlier values cannot be read, the log keeps no more and answers nothing.
class TDWRowChangeLog
{
public:
    // The row as it was: nullopt for one that did not exist (inserted since);
    // otherwise the chosen columns' values, in the order they were named.
    using Before = std::optional<QVariantList>;

    // `columns`: by table, the columns kept of its changed rows. Null (with
    // the reason in `error`) when a table or column is not in the store.
    static std::unique_ptr<TDWRowChangeLog> start(const TDWPersistentStorePtr &store, const QHash<QString, QStringList> &columns, qsizetype maxRows,
                                                  TDWError *error);
    ~TDWRowChangeLog();
    TDWRowChangeLog(const TDWRowChangeLog &) = delete;
    TDWRowChangeLog &operator=(const TDWRowChangeLog &) = delete;

    // Whether any row of the tables changed since the log began.
    bool changed() const;
    // The changed rows of `table` by row id; nullopt once the log ended (see above).
    std::optional<QHash<qint64, Before>> rowsBefore(const QString &table) const;

private:
    friend class TDWPersistentStore;
    struct Table
    {
        QByteArray name;
        QString key;
        QList<int> columns; // indexes in the table's row, as SQLite's hooks number them
        QHash<qint64, Before> rows;
    };

    TDWRowChangeLog(TDWPersistentStorePtr store, std::vector<Table> tables, qsizetype maxRows);
    // Called by the store before SQLite changes a row (its pre-update hook),
    // on the writing thread.
    void rowChanging(sqlite3 *db, int operation, const char *table, qint64 oldRowId, qint64 newRowId);
    // Keeps no more rows and answers nothing from now on; under m_mutex.
    void end();

    TDWPersistentStorePtr m_store;
    qsizetype m_maxRows;
    mutable std::mutex m_mutex; // guards the fields below
    std::vector<Table> m_tables;
    qsizetype m_rowCount = 0;
    bool m_ended = false;
};

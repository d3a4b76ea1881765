/*
 * Builds and changes the SQL layout of a store file for one configuration of a model. create()
 * writes the metadata table, the entity tables with their sequence rows, the indexes from
 * indexStatements() and the starting metadata, in that order. rebuildIndexes(),
 * addAttributeColumns() and addFoldedColumn() change an existing file, and readMetadata() and
 * writeMetadata() work on the key/value table. Every writing method runs inside a transaction the
 * caller holds, stops at the first failing statement and returns false with the error set, leaving
 * the caller to roll back.
 */
#include "platform/store/TDWStoreSchema.h"

#include "platform/store/TDWManagedObjectModel.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteConnection.h"
#include "platform/store/TDWStoreMetadataKeys.h"

namespace {

// Maps an attribute type to the declared type of its column: String and Json are stored as TEXT,
// Integer and Boolean as INTEGER, Double and Date as REAL. The empty string is reached only for a
// value outside the listed enumerators, and gives a column with no declared type.
const char *columnType(TDWAttributeType type)
{
    switch (type) {
    case TDWAttributeType::String:
    case TDWAttributeType::Json:
        return "TEXT";
    case TDWAttributeType::Integer:
    case TDWAttributeType::Boolean:
        return "INTEGER";
    case TDWAttributeType::Double:
    case TDWAttributeType::Date:
        return "REAL";
    case TDWAttributeType::Binary:
        return "BLOB";
    }
    return "";
}

// Turns one index key into its column text and the part it adds to the index name. For example,
// "subject[c] DESC" drops " DESC" and recurses on "subject[c]". That gives the quoted folded
// column of the attribute "subject" and the part "subject__ci", and this call then adds " DESC"
// and "_desc".
QString indexColumn(const TDWEntityDescription &entity, QString key, QString *namePart)
{
    // "key DESC": the column in descending order, for orders that mix directions.
    if (key.endsWith(QLatin1String(" DESC"))) {
        key.chop(5);
        const QString column = indexColumn(entity, key, namePart) + QStringLiteral(" DESC");
        *namePart += QStringLiteral("_desc");
        return column;
    }
    // "pk" stays unquoted because it names the row id column itself, not a model attribute.
    if (key == QLatin1String("pk")) {
        *namePart = key;
        return key;
    }
    // The suffix "[c]" picks the attribute's case-folded column instead of its own.
    if (key.endsWith(QLatin1String("[c]"))) {
        key.chop(3);
        *namePart = key + QStringLiteral("__ci");
        return TDWStoreSchema::quoted(entity.attribute(key)->caseInsensitiveColumn());
    }
    *namePart = key;
    return TDWStoreSchema::quoted(key);
}

} // namespace

QString TDWStoreSchema::quoted(const QString &identifier)
{
    // Model names are validated to letters, digits and "_", so no escaping is needed.
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

QString TDWStoreSchema::tableName(const TDWEntityDescription &entity)
{
    return quoted(entity.name());
}

QString TDWStoreSchema::selectList(const TDWEntityDescription &entity, const QString &alias)
{
    QString sql = alias + QStringLiteral(".pk");
    for (int slot = 0; slot < entity.slotCount(); ++slot)
        sql += QStringLiteral(", ") + alias + QLatin1Char('.') + quoted(entity.columnForSlot(slot));
    return sql;
}

QStringList TDWStoreSchema::columnsForSlot(const TDWEntityDescription &entity, int slot)
{
    QStringList columns{quoted(entity.columnForSlot(slot))};
    // A negative attribute index marks a slot that is not an attribute; such a slot only writes
    // its own column.
    const int attribute = entity.slot(slot).attribute;
    if (attribute >= 0 && entity.attributes()[attribute].options.caseInsensitiveKey)
        columns.append(quoted(entity.attributes()[attribute].caseInsensitiveColumn()));
    return columns;
}

QString TDWStoreSchema::insertSql(const TDWEntityDescription &entity, int rows)
{
    QStringList columns{QStringLiteral("pk")};
    for (int slot = 0; slot < entity.slotCount(); ++slot)
        columns.append(columnsForSlot(entity, slot));
    // Example: with pk and three slot columns and rows = 2, the row text is "(?,?,?,?)" and the
    // VALUES part is "(?,?,?,?),(?,?,?,?)", so the caller binds rows × column-count values in row
    // order.
    const QString row = QLatin1Char('(') + QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
    // OR FAIL: a failing row stops the statement and keeps the rows before it,
    // so SQLite keeps no statement journal to undo them (for sixteen rows and
    // their indexes, pages past what it holds in memory, moved to a temporary
    // file for the rest of the transaction). A failed insert fails its save,
    // which rolls back the whole transaction.
    return QStringLiteral("INSERT OR FAIL INTO %1 (%2) VALUES %3")
        .arg(tableName(entity), columns.join(QStringLiteral(", ")), QStringList(rows, row).join(QLatin1Char(',')));
}

QVariantMap TDWStoreSchema::readMetadata(TDWSqliteConnection &connection, TDWError *error)
{
    // The table is checked first, so a file without it gives an empty map and not a prepare error
    // on an unknown table.
    TDWSqliteStatement exists =
        connection.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tdw_metadata'"), error);
    if (!exists.isValid())
        return {};
    const TDWSqliteStatement::StepResult found = exists.step(error);
    if (found == TDWSqliteStatement::Failed)
        return {};
    // No row means the table is missing: the map is empty and the error is left unset, which lets
    // callers tell a foreign or empty file from a failed read.
    if (found == TDWSqliteStatement::Done)
        return {};
    TDWSqliteStatement select = connection.prepare(QStringLiteral("SELECT key, value FROM tdw_metadata"), error);
    if (!select.isValid())
        return {};
    QVariantMap metadata;
    for (;;) {
        const TDWSqliteStatement::StepResult result = select.step(error);
        if (result == TDWSqliteStatement::Failed)
            return {};
        if (result == TDWSqliteStatement::Done)
            break;
        // storageValueAt keeps the value's stored SQLite type, because the value column is
        // declared with no type.
        metadata.insert(select.textAt(0), select.storageValueAt(1));
    }
    return metadata;
}

bool TDWStoreSchema::writeMetadata(TDWSqliteConnection &connection, const QVariantMap &metadata, TDWError *error)
{
    // The key is the primary key, so INSERT OR REPLACE overwrites a key that is already stored
    // instead of failing.
    TDWSqliteStatement upsert = connection.prepare(QStringLiteral("INSERT OR REPLACE INTO tdw_metadata (key, value) VALUES (?, ?)"), error);
    TDWSqliteStatement remove = connection.prepare(QStringLiteral("DELETE FROM tdw_metadata WHERE key = ?"), error);
    if (!upsert.isValid() || !remove.isValid())
        return false;
    for (auto it = metadata.constBegin(); it != metadata.constEnd(); ++it) {
        // A null QVariant deletes the key, so a caller clears an entry by passing it with a null
        // value.
        TDWSqliteStatement &statement = it.value().isNull() ? remove : upsert;
        statement.bindText(1, it.key());
        if (!it.value().isNull())
            statement.bindValue(2, it.value());
        if (!statement.execute(error))
            return false;
    }
    return true;
}

bool TDWStoreSchema::isEmpty(TDWSqliteConnection &connection, bool *empty, TDWError *error)
{
    // Every schema object is counted (tables, indexes, triggers, views), so a file that holds only
    // an index is not empty.
    TDWSqliteStatement count = connection.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"), error);
    // On failure *empty is left unchanged.
    if (!count.isValid() || count.step(error) != TDWSqliteStatement::Row)
        return false;
    *empty = count.int64At(0) == 0;
    return true;
}

QStringList TDWStoreSchema::indexStatements(const TDWManagedObjectModel &model, const QString &configuration, QStringList *names)
{
    QStringList statements;
    // Names an index from the entity and the key parts, plus "where" and the set key for a partial
    // index. For example, keys {"date DESC", "pk"} on entity "Message" give
    // "Message_date_desc_pk".
    auto add = [&](const TDWEntityDescription &entity, const QStringList &keys, const QString &setKey = {}) {
        QStringList nameParts{entity.name()};
        QStringList columns;
        for (const QString &key : keys) {
            QString part;
            columns.append(indexColumn(entity, key, &part));
            nameParts.append(part);
        }
        if (!setKey.isEmpty())
            nameParts << QStringLiteral("where") << setKey;
        const QString name = nameParts.join(QLatin1Char('_'));
        // A name already made is skipped, so an attribute marked indexed whose one-column index is
        // also declared explicitly yields a single index.
        if (names->contains(name))
            return;
        names->append(name);
        QString statement = QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(quoted(name), tableName(entity), columns.join(QStringLiteral(", ")));
        // The partial index holds only rows where the set key column has a value.
        if (!setKey.isEmpty())
            statement += QStringLiteral(" WHERE %1 IS NOT NULL").arg(quoted(setKey));
        statements.append(statement);
    };
    for (const TDWEntityDescription *entity : model.entitiesForConfiguration(configuration)) {
        for (const QStringList &index : entity->indexes())
            add(*entity, index);
        for (const auto &[keys, setKey] : entity->indexesWhereSet())
            add(*entity, keys, setKey);
        for (const TDWAttributeDescription &attribute : entity->attributes())
            if (attribute.options.indexed)
                add(*entity, {attribute.name});
        // Every to-one column is searched by its to-many inverse and by the foreign-key
        // check when a destination row is deleted; a compound index that starts with
        // the column serves as well.
        for (const TDWRelationshipDescription &relationship : entity->relationships()) {
            if (relationship.toMany)
                continue;
            bool covered = false;
            // Only the first key of each declared index counts; indexes from indexesWhereSet() are
            // not checked here.
            for (const QStringList &index : entity->indexes())
                covered = covered || index.first() == relationship.name;
            if (!covered)
                add(*entity, {relationship.name});
        }
    }
    return statements;
}

bool TDWStoreSchema::create(TDWSqliteConnection &connection, const TDWManagedObjectModel &model, const QString &configuration,
                            const QString &storeIdentifier, TDWError *error)
{
    // Tables come before the sequence rows and the indexes, and the metadata is written last,
    // after every statement has succeeded.
    QStringList statements{QStringLiteral("CREATE TABLE tdw_metadata (key TEXT PRIMARY KEY, value)")};
    for (const TDWEntityDescription *entity : model.entitiesForConfiguration(configuration)) {
        QStringList columns{QStringLiteral("pk INTEGER PRIMARY KEY AUTOINCREMENT")};
        for (const TDWAttributeDescription &attribute : entity->attributes()) {
            columns.append(quoted(attribute.column()) + QLatin1Char(' ') + QLatin1String(columnType(attribute.type)));
            if (attribute.options.caseInsensitiveKey)
                columns.append(quoted(attribute.caseInsensitiveColumn()) + QStringLiteral(" TEXT"));
        }
        for (const TDWRelationshipDescription &relationship : entity->relationships()) {
            if (relationship.toMany)
                continue;
            // Deferred, so rows of one save may be written in any order; a save that
            // would leave a row pointing at a deleted row fails instead of dangling.
            columns.append(QStringLiteral("%1 INTEGER REFERENCES %2(pk) DEFERRABLE INITIALLY DEFERRED")
                               .arg(quoted(relationship.column()), quoted(relationship.destinationEntity)));
        }
        statements.append(QStringLiteral("CREATE TABLE %1 (%2)").arg(tableName(*entity), columns.join(QStringLiteral(", "))));
        // The sequence row exists from the start so row ids can be reserved before the first insert.
        statements.append(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('%1', 0)").arg(entity->name()));
    }
    QStringList indexNames;
    statements.append(indexStatements(model, configuration, &indexNames));
    for (const QString &statement : std::as_const(statements))
        if (!connection.exec(statement, error))
            return false;
    const QVariantMap metadata{
        {TDWStoreMetadataKeys::Configuration, configuration},
        {TDWStoreMetadataKeys::StoreIdentifier, storeIdentifier},
        {TDWStoreMetadataKeys::ModelVersion, model.versionIdentifier()},
        {TDWStoreMetadataKeys::VersionHash, model.versionHash(configuration)},
        {TDWStoreMetadataKeys::IndexHash, model.indexHash(configuration)},
        {TDWStoreMetadataKeys::LayoutVersion, model.layoutVersion(configuration)},
    };
    return writeMetadata(connection, metadata, error);
}

bool TDWStoreSchema::rebuildIndexes(TDWSqliteConnection &connection, const TDWManagedObjectModel &model, const QString &configuration,
                                    TDWError *error)
{
    QStringList existing;
    {
        TDWSqliteStatement list = connection.prepare(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), error);
        if (!list.isValid())
            return false;
        for (;;) {
            const TDWSqliteStatement::StepResult result = list.step(error);
            if (result == TDWSqliteStatement::Failed)
                return false;
            if (result == TDWSqliteStatement::Done)
                break;
            existing.append(list.textAt(0));
        }
    }
    // Dropping starts only after the listing statement has gone out of scope, so the schema is not
    // changed while sqlite_master is still being stepped.
    for (const QString &name : std::as_const(existing))
        if (!connection.exec(QStringLiteral("DROP INDEX %1").arg(quoted(name)), error))
            return false;
    QStringList names;
    for (const QString &statement : indexStatements(model, configuration, &names))
        if (!connection.exec(statement, error))
            return false;
    // The new index hash is stored so that later opens see that the indexes match the model.
    return writeMetadata(connection, {{TDWStoreMetadataKeys::IndexHash, model.indexHash(configuration)}}, error);
}

bool TDWStoreSchema::addAttributeColumns(TDWSqliteConnection &connection, const TDWEntityDescription &entity,
                                         const TDWAttributeDescription &attribute, TDWError *error)
{
    // ADD COLUMN leaves every existing row NULL in the new column.
    if (!connection.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                             .arg(tableName(entity), quoted(attribute.column()), QLatin1String(columnType(attribute.type))),
                         error))
        return false;
    // Without a default value, existing rows keep NULL.
    if (attribute.options.defaultValue.isValid()) {
        TDWSqliteStatement fill = connection.prepare(QStringLiteral("UPDATE %1 SET %2 = ?").arg(tableName(entity), quoted(attribute.column())), error);
        if (!fill.isValid())
            return false;
        fill.bindAttributeValue(1, attribute.options.defaultValue, attribute.type);
        if (!fill.execute(error))
            return false;
    }
    // The folded column is added after the fill, so the default values written above get folded
    // copies too.
    return !attribute.options.caseInsensitiveKey || addFoldedColumn(connection, entity, attribute, error);
}

bool TDWStoreSchema::addFoldedColumn(TDWSqliteConnection &connection, const TDWEntityDescription &entity, const TDWAttributeDescription &attribute,
                                     TDWError *error)
{
    const QString table = tableName(entity);
    if (!connection.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT").arg(table, quoted(attribute.caseInsensitiveColumn())), error))
        return false;
    // Folded the way saves fold them (not by SQL's lower()), so lookups match.
    TDWSqliteStatement rows = connection.prepare(
        QStringLiteral("SELECT pk, %1 FROM %2 WHERE %1 IS NOT NULL").arg(quoted(attribute.column()), table), error);
    TDWSqliteStatement update =
        connection.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE pk = ?").arg(table, quoted(attribute.caseInsensitiveColumn())), error);
    if (!rows.isValid() || !update.isValid())
        return false;
    for (;;) {
        const TDWSqliteStatement::StepResult result = rows.step(error);
        if (result == TDWSqliteStatement::Failed)
            return false;
        // All rows are done, which is the only successful way out of the loop.
        if (result == TDWSqliteStatement::Done)
            return true;
        update.bindText(1, TDWSqlValueCodec::caseFolded(rows.textAt(1)));
        update.bindInt64(2, rows.int64At(0));
        if (!update.execute(error))
            return false;
    }
}

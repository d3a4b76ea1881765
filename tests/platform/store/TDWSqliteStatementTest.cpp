#include "platform/store/TDWSqliteStatement.h"

#include "platform/store/TDWSqliteConnection.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Rows handed over one by one: all of them, or up to the one whose handler
// says stop; with no handler every row is stepped through (an UPDATE's work
// done); a statement that fails partway says so with its error.
TEST(SqliteStatement, EachRowGoesToItsHandlerUntilItSaysStop)
{
    TDWSqliteConnection::Options options;
    options.create = true;
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(QStringLiteral(":memory:"), options, nullptr);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->exec(QStringLiteral("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)"), nullptr));
    const QString select = QStringLiteral("SELECT n FROM t ORDER BY n");
    struct Case
    {
        int stopAt = 0; // 0: never
        QList<qint64> handed;
    };
    for (const Case &c : {Case{0, {1, 2, 3}}, Case{2, {1, 2}}, Case{1, {1}}}) {
        TDWSqliteStatement statement = connection->prepare(select, nullptr);
        QList<qint64> handed;
        EXPECT_TRUE(statement.forEachRow(
            [&](const TDWSqliteStatement &row) {
                handed.append(row.int64At(0));
                return row.int64At(0) != c.stopAt;
            },
            nullptr));
        EXPECT_EQ(handed, c.handed) << c.stopAt;
    }

    TDWSqliteStatement update = connection->prepare(QStringLiteral("UPDATE t SET n = n * 10 RETURNING n"), nullptr);
    ASSERT_TRUE(update.forEachRow({}, nullptr));
    TDWSqliteStatement sum = connection->prepare(QStringLiteral("SELECT sum(n) FROM t"), nullptr);
    ASSERT_EQ(sum.step(nullptr), TDWSqliteStatement::Row);
    EXPECT_EQ(sum.int64At(0), 60);

    // abs() of the smallest integer overflows on the second row.
    TDWSqliteStatement failing = connection->prepare(QStringLiteral("SELECT abs(v) FROM (SELECT 1 AS v UNION ALL SELECT -9223372036854775808)"), nullptr);
    int rows = 0;
    TDWError error;
    EXPECT_FALSE(failing.forEachRow(
        [&rows](const TDWSqliteStatement &) {
            ++rows;
            return true;
        },
        &error));
    EXPECT_EQ(rows, 1);
    EXPECT_FALSE(error.isNull());
}

// Bound texts and data are read by SQLite where the statement keeps them: each
// reads as bound until the index is bound again, a binding refused while the
// statement runs leaves the one before in place, and a statement taken again
// from the cache starts with nothing bound.
TEST(SqliteStatement, BoundTextAndDataReadAsBoundUntilBoundAgain)
{
    TDWSqliteConnection::Options options;
    options.create = true;
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(QStringLiteral(":memory:"), options, nullptr);
    ASSERT_TRUE(connection);
    const QString sql = QStringLiteral("SELECT ?1, ?2, typeof(?2) FROM (SELECT 1 UNION ALL SELECT 2)");
    {
        TDWSqliteStatement statement = connection->prepare(sql, nullptr);
        ASSERT_TRUE(statement.isValid());
        statement.bindText(1, QStringLiteral("first \u00e9"));
        statement.bindBlob(2, QByteArray("\x00\x01", 2));
        ASSERT_EQ(statement.step(nullptr), TDWSqliteStatement::Row);
        statement.bindText(1, QStringLiteral("refused while running"));
        ASSERT_EQ(statement.step(nullptr), TDWSqliteStatement::Row);
        EXPECT_EQ(statement.textAt(0), QStringLiteral("first \u00e9"));
        EXPECT_EQ(statement.blobAt(1), QByteArray("\x00\x01", 2));
        EXPECT_EQ(statement.step(nullptr), TDWSqliteStatement::Done);

        ASSERT_TRUE(statement.execute(nullptr)); // resets
        statement.bindText(1, QStringLiteral("second"));
        statement.bindBlob(2, QByteArray());
        ASSERT_EQ(statement.step(nullptr), TDWSqliteStatement::Row);
        EXPECT_EQ(statement.textAt(0), QStringLiteral("second"));
        EXPECT_EQ(statement.textAt(2), QStringLiteral("blob"));
    }
    TDWSqliteStatement again = connection->prepare(sql, nullptr);
    ASSERT_EQ(again.step(nullptr), TDWSqliteStatement::Row);
    EXPECT_TRUE(again.isNull(0));
    EXPECT_TRUE(again.isNull(1));
}

// A database in memory with a table of numbered values (n, v) of each name.
std::unique_ptr<TDWSqliteConnection> valueTables(const QStringList &tables)
{
    TDWSqliteConnection::Options options;
    options.create = true;
    std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(QStringLiteral(":memory:"), options, nullptr);
    for (const QString &table : tables)
        if (connection && !connection->exec(QStringLiteral("CREATE TABLE %1 (n INTEGER PRIMARY KEY, v)").arg(table), nullptr))
            return nullptr;
    return connection;
}

// Each value's stored form, as SQLite quotes it, in the order of the rows.
QStringList quotedValues(TDWSqliteConnection &connection, const QString &table)
{
    TDWSqliteStatement select = connection.prepare(QStringLiteral("SELECT quote(v) FROM %1 ORDER BY n").arg(table), nullptr);
    QStringList values;
    while (select.step(nullptr) == TDWSqliteStatement::Row)
        values.append(select.textAt(0));
    return values;
}

// An index bound again to the value it holds is left bound: a statement run
// row after row stores what a new statement stores for each row, whatever
// the index held before (the same value, NULL, another type, an archive's
// text, a number whose bits differ).
TEST(SqliteStatement, ARowStoresWhatWasBoundForItWhateverTheIndexHeldBefore)
{
    std::unique_ptr<TDWSqliteConnection> connection = valueTables({QStringLiteral("reused"), QStringLiteral("fresh")});
    ASSERT_TRUE(connection);
    using Type = TDWAttributeType;
    const QDateTime date(QDate(2024, 2, 29), QTime(12, 30), Qt::UTC);
    const QString text = QStringLiteral("caf\u00e9 \u6f22\u5b57 \U0001F600");
    const struct
    {
        QVariant value;
        Type type;
    } rows[] = {
        {QStringLiteral("a"), Type::String},     {QStringLiteral("a"), Type::String},  {{}, Type::String},
        {{}, Type::String},                      {QStringLiteral("a"), Type::String},  {text, Type::String},
        {text, Type::String},                    {QString(), Type::String},            {QStringLiteral(""), Type::String},
        {{}, Type::String},                      {QStringLiteral(""), Type::String},   {QStringLiteral("{}"), Type::String},
        {QByteArray("[1]"), Type::Json},         {QStringLiteral("{}"), Type::String}, {QByteArray("[1]"), Type::Binary},
        {QStringLiteral("{}"), Type::String},    {0, Type::Integer},                   {{}, Type::Integer},
        {0, Type::Integer},                      {7, Type::Integer},                   {7, Type::Integer},
        {7.0, Type::Double},                     {0.0, Type::Double},                  {-0.0, Type::Double},
        {std::numeric_limits<double>::quiet_NaN(), Type::Double},                      {0.0, Type::Double},
        {true, Type::Boolean},                   {true, Type::Boolean},                {false, Type::Boolean},
        {date, Type::Date},                      {date, Type::Date},                   {date.addMSecs(1), Type::Date},
        {QByteArray("\x00\x01", 2), Type::Binary}, {QByteArray("\x00\x01", 2), Type::Binary}, {QStringLiteral("7"), Type::String},
        {7, Type::Integer},                      {{}, Type::Binary},
    };
    const QString insertReused = QStringLiteral("INSERT INTO reused (n, v) VALUES (?, ?)");
    const QString insertFresh = QStringLiteral("INSERT INTO fresh (n, v) VALUES (?, ?)");
    TDWSqliteStatement reused = connection->prepare(insertReused, nullptr);
    ASSERT_TRUE(reused.isValid());
    for (int n = 0; n < int(std::size(rows)); ++n) {
        reused.bindInt64(1, n);
        reused.bindAttributeValue(2, rows[n].value, rows[n].type);
        ASSERT_TRUE(reused.execute(nullptr));
        TDWSqliteStatement fresh = connection->prepare(insertFresh, nullptr);
        fresh.bindInt64(1, n);
        fresh.bindAttributeValue(2, rows[n].value, rows[n].type);
        ASSERT_TRUE(fresh.execute(nullptr));
    }
    const QStringList expected = quotedValues(*connection, QStringLiteral("fresh"));
    ASSERT_EQ(expected.size(), qsizetype(std::size(rows)));
    EXPECT_EQ(quotedValues(*connection, QStringLiteral("reused")), expected);
    // The texts read back as bound.
    EXPECT_EQ(expected[5], QStringLiteral("'%1'").arg(text));
    EXPECT_EQ(expected[8], QStringLiteral("''"));
    EXPECT_EQ(expected[9], QStringLiteral("NULL"));
}

// A value bound for an attribute is stored as the storage convention stores
// it (what bindValue binds), whether the variant holds the attribute's own
// type, a type converted to it, or nothing: a variant made empty of the
// attribute's type stores NULL, not an empty text or the date of 1970.
TEST(SqliteStatement, AnAttributesValueIsStoredAsTheConventionStoresIt)
{
    std::unique_ptr<TDWSqliteConnection> connection = valueTables({QStringLiteral("typed"), QStringLiteral("stored")});
    ASSERT_TRUE(connection);
    using Type = TDWAttributeType;
    const QDateTime date(QDate(2024, 2, 29), QTime(12, 30, 1, 250), Qt::UTC);
    const struct
    {
        QVariant value;
        Type type;
    } rows[] = {
        {QStringLiteral("caf\u00e9"), Type::String},
        {QVariant(QMetaType::fromType<QString>()), Type::String},
        {QStringLiteral(""), Type::String},
        {QVariant(QMetaType::fromType<QDateTime>()), Type::Date},
        {date, Type::Date},
        {QDateTime(QDate(1990, 5, 1), QTime(8, 0), QTimeZone(3600)), Type::Date},
        {QVariant::fromValue(nullptr), Type::String},
        {QVariant(QMetaType::fromType<qlonglong>()), Type::Integer},
        {qlonglong(-5), Type::Integer},
        {2.5, Type::Double},
    };
    TDWSqliteStatement typed = connection->prepare(QStringLiteral("INSERT INTO typed (n, v) VALUES (?, ?)"), nullptr);
    TDWSqliteStatement stored = connection->prepare(QStringLiteral("INSERT INTO stored (n, v) VALUES (?, ?)"), nullptr);
    for (int n = 0; n < int(std::size(rows)); ++n) {
        typed.bindInt64(1, n);
        typed.bindAttributeValue(2, rows[n].value, rows[n].type);
        ASSERT_TRUE(typed.execute(nullptr));
        stored.bindInt64(1, n);
        stored.bindValue(2, rows[n].value);
        ASSERT_TRUE(stored.execute(nullptr));
    }
    const QStringList expected = quotedValues(*connection, QStringLiteral("stored"));
    EXPECT_EQ(quotedValues(*connection, QStringLiteral("typed")), expected);
    EXPECT_EQ(expected[1], QStringLiteral("NULL"));
    EXPECT_EQ(expected[2], QStringLiteral("''"));
    EXPECT_EQ(expected[3], QStringLiteral("NULL"));
    EXPECT_EQ(expected[4], QStringLiteral("730902601.25"));
}

} // namespace

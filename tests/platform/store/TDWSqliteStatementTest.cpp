#include "platform/store/TDWSqliteStatement.h"

#include "platform/store/TDWSqliteConnection.h"

#include <gtest/gtest.h>

namespace {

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

} // namespace

#include "StoreTestModel.h"

#include "platform/store/TDWRowChangeLog.h"

#include <gtest/gtest.h>

namespace {

using Before = TDWRowChangeLog::Before;

class TDWRowChangeLogTest : public ::testing::Test
{
protected:
    storetest::Stack stack;
    std::unique_ptr<TDWManagedObjectContext> context = stack.newContext();

    std::unique_ptr<TDWRowChangeLog> start(qsizetype maxRows = 100)
    {
        TDWError error;
        auto log = TDWRowChangeLog::start(stack.libraryA, {{QStringLiteral("Item"), {QStringLiteral("code"), QStringLiteral("title")}}}, maxRows, &error);
        EXPECT_TRUE(log) << error.description().toStdString();
        return log;
    }

    void save() { ASSERT_TRUE(context->save(nullptr)); }
};

// Each changed row's values before its first change, by objects or by
// statements; inserts as rows that were not there; nothing of other tables,
// other stores or writes rolled back.
TEST_F(TDWRowChangeLogTest, KeepsEachChangedRowAsItWasBeforeItsFirstChange)
{
    const TDWManagedObjectPtr kept = storetest::addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
    const TDWManagedObjectPtr changed = storetest::addItem(*context, stack.libraryA, QStringLiteral("b"), QStringLiteral("B"));
    const TDWManagedObjectPtr removed = storetest::addItem(*context, stack.libraryA, QStringLiteral("c"), QStringLiteral("C"));
    storetest::addItem(*context, stack.libraryB, QStringLiteral("d"), QStringLiteral("D"));
    save();
    const auto log = start();
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->changed());

    changed->setValue(QStringLiteral("title"), QStringLiteral("B2"));
    save();
    changed->setValue(QStringLiteral("title"), QStringLiteral("B3"));
    context->deleteObject(removed);
    const TDWManagedObjectPtr added = storetest::addItem(*context, stack.libraryA, QStringLiteral("e"), QStringLiteral("E"));
    save();
    // A statement, and a save rolled back after its row was written.
    context->addSqlToSave(stack.libraryA, QStringLiteral("UPDATE \"Item\" SET \"code\" = 'e2' WHERE pk = ?"), {added->objectID().rowId()});
    save();
    kept->setValue(QStringLiteral("title"), QStringLiteral("A2"));
    context->addSqlToSave(stack.libraryA, QStringLiteral("UPDATE \"NoSuchTable\" SET x = 1"), {});
    EXPECT_FALSE(context->save(nullptr));
    context->rollback();
    // Another store's rows.
    context->addSqlToSave(stack.libraryB, QStringLiteral("UPDATE \"Item\" SET \"title\" = 'D2'"), {});
    save();

    EXPECT_TRUE(log->changed());
    const QHash<qint64, Before> expected{
        {changed->objectID().rowId(), QVariantList{QStringLiteral("b"), QStringLiteral("B")}},
        {removed->objectID().rowId(), QVariantList{QStringLiteral("c"), QStringLiteral("C")}},
        {added->objectID().rowId(), std::nullopt},
        // The rolled-back write's row, as it still is.
        {kept->objectID().rowId(), QVariantList{QStringLiteral("a"), QStringLiteral("A")}},
    };
    EXPECT_EQ(log->rowsBefore(QStringLiteral("Item")), expected);
    EXPECT_EQ(log->rowsBefore(QStringLiteral("Version")), (QHash<qint64, Before>()));
}

TEST_F(TDWRowChangeLogTest, AnswersNothingPastItsRowsAndNothingOnceItEnds)
{
    auto log = start(2);
    ASSERT_TRUE(log);
    storetest::addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
    storetest::addItem(*context, stack.libraryA, QStringLiteral("b"), QStringLiteral("B"));
    save();
    EXPECT_EQ(log->rowsBefore(QStringLiteral("Item"))->size(), 2);
    storetest::addItem(*context, stack.libraryA, QStringLiteral("c"), QStringLiteral("C"));
    save();
    EXPECT_TRUE(log->changed());
    EXPECT_EQ(log->rowsBefore(QStringLiteral("Item")), std::nullopt);

    // Writes after a log ended reach no one.
    log.reset();
    storetest::addItem(*context, stack.libraryA, QStringLiteral("d"), QStringLiteral("D"));
    save();

    TDWError error;
    EXPECT_FALSE(TDWRowChangeLog::start(stack.libraryA, {{QStringLiteral("Item"), {QStringLiteral("nosuchcolumn")}}}, 10, &error));
    EXPECT_FALSE(error.isNull());
}

// A row whose earlier values cannot be read ends the log as an overflow does:
// a value taken for null would be a wrong answer, not a missing one. The read
// fails here for a column dropped after the log began.
TEST_F(TDWRowChangeLogTest, AnswersNothingOnceARowsEarlierValuesCannotBeRead)
{
    const TDWManagedObjectPtr item = storetest::addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
    save();
    TDWError error;
    const auto log = TDWRowChangeLog::start(stack.libraryA, {{QStringLiteral("Item"), {QStringLiteral("code"), QStringLiteral("modified")}}}, 100, &error);
    ASSERT_TRUE(log) << error.description().toStdString();
    context->addSqlToSave(stack.libraryA, QStringLiteral("ALTER TABLE \"Item\" DROP COLUMN \"modified\""), {});
    save();
    context->addSqlToSave(stack.libraryA, QStringLiteral("UPDATE \"Item\" SET \"code\" = 'a2' WHERE pk = ?"), {item->objectID().rowId()});
    save();

    EXPECT_TRUE(log->changed());
    EXPECT_EQ(log->rowsBefore(QStringLiteral("Item")), std::nullopt);
}

} // namespace

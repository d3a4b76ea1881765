/*
 * Exercises TDWFetchRequest through contexts over a Stack of stores. The main concern is that the
 * results from one store (one SQL query) and those merged from several stores with unsaved inserts
 * and deletes come out in the same order. Windows set by fetch limit and offset, and pages set by
 * "fetch after" an object, must be exact slices of the full order. Object, ID, dictionary and
 * count fetches must agree. Other tests cover restricting the search to some stores, sorting
 * through a to-one path, dictionary results with an object ID key, hand-written SQL conditions
 * that see only stored rows, and bad requests failing with specific error codes. The helpers
 * insert versions and reduce fetch results to lists of strings for comparison.
 */
#include "StoreTestModel.h"

#include "platform/store/TDWStoreError.h"

#include <QDateTime>
#include <QLocale>
#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace storetest;

namespace {

// Inserts a Version with the given label into the store; it stays unsaved until the context is
// saved.
TDWManagedObjectPtr version(TDWManagedObjectContext &context, const TDWPersistentStorePtr &store, const QString &label)
{
    TDWManagedObjectPtr object = context.insertNewObject(QStringLiteral("Version"), store);
    object->setValue(QStringLiteral("label"), label);
    return object;
}

// Reads one property of each object as a string, keeping the fetch order.
QStringList values(const QList<TDWManagedObjectPtr> &objects, const QString &key)
{
    QStringList result;
    for (const TDWManagedObjectPtr &object : objects)
        result.append(object->value(key).toString());
    return result;
}

// A failed fetch becomes the single entry "<failed>", so the comparison reports a mismatch instead
// of dereferencing an empty result.
QStringList codes(const std::optional<QList<TDWManagedObjectPtr>> &objects)
{
    return objects ? values(*objects, QStringLiteral("code")) : QStringList{QStringLiteral("<failed>")};
}

struct SortCase
{
    const char *name;
    TDWSortDescriptor::Comparison comparison;
    bool ascending;
    QStringList expected;
};

// Prints the case's name when a parameterized test fails.
void PrintTo(const SortCase &value, std::ostream *out)
{
    *out << value.name;
}

class SortOrder : public ::testing::TestWithParam<SortCase>
{
};

// The same titles, once in one store (one SQL query) and once spread over two stores
// with some of them unsaved (merged in memory): both must give the same order.
TEST_P(SortOrder, IsTheSameFromOneStoreOrMerged)
{
    // Localized order depends on the locale; the test fixes one.
    const QLocale saved;
    // Sets the default locale; the scope guard restores the previous one on every exit, including
    // an early return from a failed ASSERT.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
    const QStringList titles{QStringLiteral("delta"), QStringLiteral("Bravo"), QStringLiteral("alpha"), QStringLiteral("écho"),
                             QStringLiteral("Charlie"), QStringLiteral("epsilon"), QStringLiteral("bravo")};
    // Layout 0 saves every title into libraryA after each insert. Layout 1 puts odd indexes in
    // libraryA and even ones in libraryB, and leaves the last two unsaved: "epsilon" (i = 5) in A
    // and "bravo" (i = 6) in B. The merge must therefore place objects that only exist in memory.
    for (int layout = 0; layout < 2; ++layout) {
        Stack stack;
        auto context = stack.newContext();
        for (int i = 0; i < titles.size(); ++i) {
            const TDWPersistentStorePtr store = layout == 0 || i % 2 ? stack.libraryA : stack.libraryB;
            addItem(*context, store, titles[i], titles[i]);
            if (layout == 0 || i < 5) {
                ASSERT_TRUE(context->save(nullptr));
            }
        }
        TDWFetchRequest request(QStringLiteral("Item"));
        request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("title"), GetParam().ascending, GetParam().comparison)});
        TDWError error;
        // Both layouts are held to the same expected list.
        EXPECT_EQ(codes(context->executeFetchRequest(request, &error)), GetParam().expected) << "layout " << layout;
    }
}

// Compare orders by code point: capitals first, and "écho" after all ASCII. The two
// case-insensitive orders put "é" last as well. The localized order puts "écho" between "delta"
// and "epsilon".
INSTANTIATE_TEST_SUITE_P(
    Comparisons, SortOrder,
    ::testing::Values(
        SortCase{"CodePoints", TDWSortDescriptor::Compare, true,
                 {"Bravo", "Charlie", "alpha", "bravo", "delta", "epsilon", "écho"}},
        SortCase{"CodePointsDescending", TDWSortDescriptor::Compare, false,
                 {"écho", "epsilon", "delta", "bravo", "alpha", "Charlie", "Bravo"}},
        // Ties (Bravo, bravo) keep row order whatever the direction.
        SortCase{"CaseInsensitive", TDWSortDescriptor::CaseInsensitive, true,
                 {"alpha", "Bravo", "bravo", "Charlie", "delta", "epsilon", "écho"}},
        SortCase{"CaseInsensitiveDescending", TDWSortDescriptor::CaseInsensitive, false,
                 {"écho", "epsilon", "delta", "Charlie", "Bravo", "bravo", "alpha"}},
        SortCase{"LocalizedCaseInsensitive", TDWSortDescriptor::LocalizedCaseInsensitive, true,
                 {"alpha", "Bravo", "bravo", "Charlie", "delta", "écho", "epsilon"}}),
    [](const ::testing::TestParamInfo<SortCase> &info) { return std::string(info.param.name); });

// Forty items over two stores, with unsaved inserts and deletes on top: every window
// of the merged order is the matching slice of the full order.
TEST(FetchRequest, WindowsOfAMergedOrderTileTheFullOrder)
{
    // 40 items; those with i % 3 == 0 (14 of them) go to libraryB and the other 26 to libraryA.
    // Sizes are (i * 7) % 6, and titles alternate between capitalized and lowercase forms so that
    // case ties occur.
    Stack stack;
    auto context = stack.newContext();
    for (int i = 0; i < 40; ++i) {
        TDWManagedObjectPtr item = addItem(*context, i % 3 ? stack.libraryA : stack.libraryB, QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')),
                                           i % 2 ? QStringLiteral("Title %1").arg(i % 7) : QStringLiteral("title %1").arg(i % 5));
        item->setValue(QStringLiteral("size"), (i * 7) % 6);
    }
    ASSERT_TRUE(context->save(nullptr));
    // c05 (libraryA) and c12 (libraryB) are looked up by a SQL condition and deleted without
    // saving.
    for (const char *code : {"c05", "c12"})
        context->deleteObject(context->executeFetchRequest([&] {
            TDWFetchRequest r(QStringLiteral("Item"));
            r.setSqlCondition(QStringLiteral("t.code = ?"), {QString::fromLatin1(code)});
            return r;
        }(), nullptr)->first());
    // Three unsaved inserts: new0 is passed no store, while new1 and new2 go to libraryB. Total 40
    // − 2 + 3 = 41.
    for (int i = 0; i < 3; ++i)
        addItem(*context, i ? stack.libraryB : nullptr, QStringLiteral("new%1").arg(i), QStringLiteral("title 3"))->setValue(QStringLiteral("size"), i);

    TDWFetchRequest request(QStringLiteral("Item"));
    request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("size"), false),
                                TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)});
    auto all = context->executeFetchRequest(request, nullptr);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 41);
    EXPECT_FALSE(codes(all).contains(QStringLiteral("c05")));
    EXPECT_TRUE(codes(all).contains(QStringLiteral("new0")));
    // Checks the merged order itself: size descending, and among equal sizes the title ascending
    // when compared case-folded.
    for (int i = 1; i < all->size(); ++i) {
        const qint64 before = all->at(i - 1)->integerValue(QStringLiteral("size"));
        const qint64 after = all->at(i)->integerValue(QStringLiteral("size"));
        ASSERT_GE(before, after);
        if (before == after) {
            ASSERT_LE(all->at(i - 1)->stringValue(QStringLiteral("title")).toCaseFolded(), all->at(i)->stringValue(QStringLiteral("title")).toCaseFolded());
        }
    }
    EXPECT_EQ(context->countForFetchRequest(request, nullptr), 41);

    const QStringList full = codes(all);
    // Offsets 0, 5, …, 40 with limits 1, 7 and 41. A window running past the end, such as 7 at 40,
    // must give only the one remaining row, as QStringList::mid does.
    for (int limit : {1, 7, 41}) {
        for (int offset = 0; offset <= 42; offset += 5) {
            request.setFetchLimit(limit);
            request.setFetchOffset(offset);
            EXPECT_EQ(codes(context->executeFetchRequest(request, nullptr)), full.mid(offset, limit)) << limit << "@" << offset;
            // The ID fetch must give the same window as the object fetch.
            auto ids = context->executeIDFetchRequest(request, nullptr);
            ASSERT_TRUE(ids);
            QStringList idCodes;
            for (const TDWManagedObjectID &id : *ids)
                idCodes.append(context->objectWithID(id)->stringValue(QStringLiteral("code")));
            EXPECT_EQ(idCodes, full.mid(offset, limit));
            // The count also obeys the limit and offset: it is the size of the window, not 41.
            EXPECT_EQ(context->countForFetchRequest(request, nullptr), full.mid(offset, limit).size());
        }
    }

    // One store and nothing unsaved: a window past the first rows is read as row ids first.
    auto fresh = stack.newContext();
    // A fresh context has no unsaved changes, so with libraryA alone the fetch is answered by the
    // store. It sees 26 rows, c05 included, because its deletion was never saved.
    request.setAffectedStores({stack.libraryA});
    request.setFetchLimit(0);
    request.setFetchOffset(0);
    const QStringList storeOrder = codes(fresh->executeFetchRequest(request, nullptr));
    ASSERT_EQ(storeOrder.size(), 26);
    request.setFetchLimit(7);
    // Offsets 1, 5, …, 25 with limit 7; at 25 only one row remains.
    for (int offset = 1; offset <= 27; offset += 4) {
        request.setFetchOffset(offset);
        EXPECT_EQ(codes(fresh->executeFetchRequest(request, nullptr)), storeOrder.mid(offset, 7)) << offset;
    }
}

// Paging after the last row of a page, in orders with ties, nulls and both
// directions, over one store and merged over two (with an unsaved insert):
// the pages tile the full order; after a row that is gone, the fetch fails.
TEST(FetchRequest, PagesAfterARowTileTheFullOrder)
{
    // 30 saved items, 20 of them in libraryA (i % 3 != 0). Items with i % 5 == 0 have no size, so
    // nulls fall inside the order. One unsaved "new" in libraryB brings the merged total to 31.
    Stack stack;
    auto context = stack.newContext();
    for (int i = 0; i < 30; ++i) {
        TDWManagedObjectPtr item = addItem(*context, i % 3 ? stack.libraryA : stack.libraryB, QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')),
                                           i % 4 ? QStringLiteral("Title %1").arg(i % 3) : QStringLiteral("title %1").arg(i % 2));
        if (i % 5)
            item->setValue(QStringLiteral("size"), i % 4);
    }
    ASSERT_TRUE(context->save(nullptr));
    addItem(*context, stack.libraryB, QStringLiteral("new"), QStringLiteral("Title 1"))->setValue(QStringLiteral("size"), 2);
    // Size descending then title ascending; size ascending then title descending; localized title;
    // and no sort at all.
    const QList<QList<TDWSortDescriptor>> orders{
        {TDWSortDescriptor(QStringLiteral("size"), false), TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)},
        {TDWSortDescriptor(QStringLiteral("size"), true), TDWSortDescriptor(QStringLiteral("title"), false, TDWSortDescriptor::CaseInsensitive)},
        {TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::LocalizedCaseInsensitive)},
        {},
    };
    for (const int layout : {0, 1}) {
        for (int o = 0; o < orders.size(); ++o) {
            TDWFetchRequest request(QStringLiteral("Item"));
            request.setSortDescriptors(orders[o]);
            // Layout 0 reads libraryA alone through a fresh context with nothing unsaved; layout 1
            // merges both stores in the context that holds the unsaved insert.
            if (layout == 0)
                request.setAffectedStores({stack.libraryA});
            const auto fresh = stack.newContext();
            TDWManagedObjectContext &fetching = layout == 0 ? *fresh : *context;
            const QStringList full = codes(fetching.executeFetchRequest(request, nullptr));
            ASSERT_EQ(full.size(), layout == 0 ? 20 : 31);
            QStringList paged;
            TDWManagedObjectID last;
            // Six pages of 7 cover up to 42 rows, more than the 31 in the largest case.
            request.setFetchLimit(7);
            for (int page = 0; page < 6; ++page) {
                // On the first page `last` is a default ID, meaning no row to start after.
                request.setFetchAfter(last);
                const auto objects = fetching.executeFetchRequest(request, nullptr);
                ASSERT_TRUE(objects);
                paged += codes(objects);
                if (objects->isEmpty())
                    break;
                last = objects->last()->objectID();
                if (last.isTemporaryID())
                    break; // an unsaved object has no row to page after
            }
            // If paging ran to the end, the pages must equal the full order. If it stopped at an
            // unsaved object, what was read must be a prefix of it.
            if (!last.isTemporaryID()) {
                EXPECT_EQ(paged, full) << "layout " << layout << " order " << o;
            } else {
                EXPECT_EQ(paged, full.mid(0, paged.size())) << "layout " << layout << " order " << o;
            }
        }
    }

    // Fetches the first Item, deletes it and saves, then asks for the rows after it. The fetch
    // must fail with ObjectNotFound rather than start anywhere else.
    TDWFetchRequest request(QStringLiteral("Item"));
    request.setFetchLimit(1);
    const TDWManagedObjectPtr first = context->executeFetchRequest(request, nullptr)->first();
    request.setFetchAfter(first->objectID());
    context->deleteObject(first);
    ASSERT_TRUE(context->save(nullptr));
    TDWError error;
    EXPECT_FALSE(context->executeFetchRequest(request, &error));
    EXPECT_EQ(error.code(), TDWStoreError::ObjectNotFound);
}

TEST(FetchRequest, AffectedStoresRestrictTheSearch)
{
    Stack stack;
    auto context = stack.newContext();
    addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("t"));
    addItem(*context, stack.libraryB, QStringLiteral("b"), QStringLiteral("t"));
    ASSERT_TRUE(context->save(nullptr));
    TDWFetchRequest request(QStringLiteral("Item"));
    request.setAffectedStores({stack.libraryB});
    EXPECT_EQ(codes(context->executeFetchRequest(request, nullptr)), QStringList{QStringLiteral("b")});
    // A store that cannot hold the entity contributes nothing.
    request.setAffectedStores({stack.main});
    EXPECT_EQ(context->countForFetchRequest(request, nullptr), 0);
    // An empty list means no restriction: both stores are searched again.
    request.setAffectedStores({});
    EXPECT_EQ(context->countForFetchRequest(request, nullptr), 2);
}

TEST(FetchRequest, SortsThroughToOneKeyPaths)
{
    Stack stack;
    auto context = stack.newContext();
    for (const char *code : {"m", "z", "a"})
        addItem(*context, stack.libraryA, QString::fromLatin1(code), QStringLiteral("t"));
    // Its item is nil, and ascending order puts the nil key before every code.
    version(*context, stack.libraryA, QStringLiteral("orphan")); // no item: sorts first
    ASSERT_TRUE(context->save(nullptr));
    TDWFetchRequest request(QStringLiteral("Version"));
    request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("item.code"))});
    auto versions = context->executeFetchRequest(request, nullptr);
    ASSERT_TRUE(versions);
    EXPECT_EQ(values(*versions, QStringLiteral("label")), (QStringList{QStringLiteral("orphan"), QStringLiteral("t"), QStringLiteral("t"), QStringLiteral("t")}));
    QStringList itemCodes;
    // Starts at 1 to skip the orphan, whose item is nil.
    for (int i = 1; i < versions->size(); ++i)
        itemCodes.append(versions->at(i)->objectValue(QStringLiteral("item"))->stringValue(QStringLiteral("code")));
    EXPECT_EQ(itemCodes, (QStringList{QStringLiteral("a"), QStringLiteral("m"), QStringLiteral("z")}));
}

TEST(FetchRequest, DictionariesCarryTheChosenProperties)
{
    Stack stack;
    auto context = stack.newContext();
    const QDateTime seen = QDateTime::fromString(QStringLiteral("2014-01-02T03:04:05Z"), Qt::ISODate);
    TDWManagedObjectPtr item = addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("t"));
    ASSERT_TRUE(context->save(nullptr));
    TDWManagedObjectPtr pending = version(*context, stack.libraryA, QStringLiteral("pending"));
    pending->setValue(QStringLiteral("seen"), seen);
    TDWFetchRequest request(QStringLiteral("Version"));
    // Properties are fetched from both the unsaved "pending" version and the saved version linked
    // to `item` (label "t").
    request.setPropertiesToFetch({QStringLiteral("label"), QStringLiteral("item"), QStringLiteral("seen")});
    request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("label"))});
    auto rows = context->executeDictionaryFetchRequest(request, nullptr);
    ASSERT_TRUE(rows && rows->size() == 2);
    EXPECT_EQ(rows->at(0).value(QStringLiteral("label")).toString(), QStringLiteral("pending"));
    // The pending row is read from memory, so its unsaved date comes through.
    EXPECT_EQ(rows->at(0).value(QStringLiteral("seen")).toDateTime(), seen);
    // A to-one property comes back as the related object's ID, not as the object.
    EXPECT_EQ(rows->at(1).value(QStringLiteral("item")).value<TDWManagedObjectID>(), item->objectID());
    EXPECT_TRUE(rows->at(1).value(QStringLiteral("seen")).isNull());
    // An unset property is still present as a null value, so each row has all three requested
    // keys.
    EXPECT_EQ(rows->at(1).keys().size(), 3);

    // A to-many relationship cannot be a dictionary property; the request fails with
    // InvalidArgument.
    request.setPropertiesToFetch({QStringLiteral("versions")});
    TDWError error;
    EXPECT_FALSE(context->executeDictionaryFetchRequest(request, &error));
    EXPECT_EQ(error.code(), TDWStoreError::InvalidArgument);
}

TEST(FetchRequest, DictionariesCarryEachRowsIdentifierUnderObjectID)
{
    Stack stack;
    auto context = stack.newContext();
    const TDWManagedObjectPtr inA = version(*context, stack.libraryA, QStringLiteral("a"));
    const TDWManagedObjectPtr inB = version(*context, stack.libraryB, QStringLiteral("b"));
    ASSERT_TRUE(context->save(nullptr));
    const TDWManagedObjectPtr pending = version(*context, stack.libraryA, QStringLiteral("c"));
    TDWFetchRequest request(QStringLiteral("Version"));
    request.setPropertiesToFetch({TDWFetchRequest::ObjectIDKey, QStringLiteral("label")});
    request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("label"))});
    // With no stores given, both saved versions and the unsaved one in libraryA appear in label
    // order a, b, c. With libraryB only, just b appears.
    for (const QList<TDWPersistentStorePtr> &stores : {QList<TDWPersistentStorePtr>{}, QList<TDWPersistentStorePtr>{stack.libraryB}}) {
        request.setAffectedStores(stores);
        auto rows = context->executeDictionaryFetchRequest(request, nullptr);
        ASSERT_TRUE(rows);
        QList<TDWManagedObjectID> ids;
        for (const QVariantMap &row : *rows)
            ids.append(row.value(TDWFetchRequest::ObjectIDKey).value<TDWManagedObjectID>());
        if (stores.isEmpty())
            EXPECT_EQ(ids, (QList<TDWManagedObjectID>{inA->objectID(), inB->objectID(), pending->objectID()}));
        else
            EXPECT_EQ(ids, QList<TDWManagedObjectID>{inB->objectID()});
    }
}

TEST(FetchRequest, HandWrittenConditionsSeeStoredRowsOnly)
{
    Stack stack;
    auto context = stack.newContext();
    // Versions "0" to "3" are seen two days before the cut through one day after it, so "2" and
    // "3" meet "seen >= cut".
    const QDateTime cut = QDateTime::fromString(QStringLiteral("2015-06-01T00:00:00Z"), Qt::ISODate);
    for (int day = 0; day < 4; ++day)
        version(*context, stack.libraryA, QString::number(day))->setValue(QStringLiteral("seen"), cut.addDays(day - 2));
    ASSERT_TRUE(context->save(nullptr));
    version(*context, stack.libraryA, QStringLiteral("unsaved"))->setValue(QStringLiteral("seen"), cut.addDays(5));
    TDWFetchRequest request(QStringLiteral("Version"));
    request.setSqlCondition(QStringLiteral("t.seen >= ?"), {cut});
    request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("seen"), false)});
    // The unsaved version (cut + 5 days) would pass the condition but is not returned, because the
    // SQL runs only over stored rows.
    auto found = context->executeFetchRequest(request, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(values(*found, QStringLiteral("label")), (QStringList{QStringLiteral("3"), QStringLiteral("2")}));
    // Without a condition the unsaved one counts too.
    EXPECT_EQ(context->countForFetchRequest(TDWFetchRequest(QStringLiteral("Version")), nullptr), 5);
}

TEST(FetchRequest, BadRequestsFailWithAnError)
{
    Stack stack;
    auto context = stack.newContext();
    // Each request is paired with the code its fetch must fail with: an unknown entity, a sort
    // through the to-many "versions", an unknown sort key, and a SQL condition naming a missing
    // column (reported by SQLite).
    const QList<std::pair<TDWFetchRequest, qint64>> requests = [] {
        QList<std::pair<TDWFetchRequest, qint64>> list;
        list.append({TDWFetchRequest(QStringLiteral("Nope")), TDWStoreError::InvalidArgument});
        TDWFetchRequest toMany(QStringLiteral("Item"));
        toMany.setSortDescriptors({TDWSortDescriptor(QStringLiteral("versions.label"))});
        list.append({toMany, TDWStoreError::InvalidArgument});
        TDWFetchRequest unknownKey(QStringLiteral("Item"));
        unknownKey.setSortDescriptors({TDWSortDescriptor(QStringLiteral("colour"))});
        list.append({unknownKey, TDWStoreError::InvalidArgument});
        TDWFetchRequest badSql(QStringLiteral("Item"));
        badSql.setSqlCondition(QStringLiteral("t.colour = 1"));
        list.append({badSql, TDWStoreError::Sqlite});
        return list;
    }();
    for (const auto &[request, code] : requests) {
        TDWError error;
        EXPECT_FALSE(context->executeFetchRequest(request, &error));
        EXPECT_EQ(error.code(), code) << request.entityName().toStdString();
        // Counting the same bad request returns NotFound, not a number of rows.
        EXPECT_EQ(context->countForFetchRequest(request, nullptr), TDWManagedObjectContext::NotFound);
    }
}

} // namespace

/*
 * Checks that store predicates select the same objects whether a fetch runs them as SQL or they
 * are evaluated in memory on loaded objects. Most checks use a fixture of items, versions and one
 * link. A parameterized table covers operators, subqueries, key paths and nil. Further tests cover
 * unsaved inserts, changed objects, links changed in the context, reusable predicate shapes and
 * unknown keys. They also cover exact number comparison near the 64-bit and double limits, and
 * full Unicode case folding. The helpers selectBoth and expectSelections run a table of formats
 * both ways against a saved stack and compare each result with the sorted expected names.
 */
#include "StoreTestModel.h"

#include "platform/store/TDWStoreError.h"

#include <QDateTime>

#include <limits>
#include <tuple>

#include <gtest/gtest.h>

using namespace storetest;

namespace {

// Returns midnight UTC of day n, counted from one fixed ISO date. The fixture and the "day:"
// arguments both build dates through it, so the seen and gone values line up with the arguments.
QDateTime day(int n)
{
    return QDateTime::fromString(QStringLiteral("2016-03-01T00:00:00Z"), Qt::ISODate).addDays(n);
}

// Items "a".."e" in library A, with versions dated over days 0..4 and one link
// (c inside b); "z" in library B.
struct Library
{
    // Each Library owns its own stack, so a test that changes objects can build a fresh Library
    // instead of sharing one.
    Stack stack;
    // Object identifiers keyed by item code, including "z". They are taken after the save, so they
    // name stored objects.
    QHash<QString, TDWManagedObjectID> items;

    // Builds the whole fixture in one context and saves it once.
    Library()
    {
        auto context = stack.newContext();
        struct Row
        {
            const char *code;
            const char *title;
            int size;
            bool removed;
        };
        // Sizes run from 1 to 5, so each size is also the day the item's current version starts.
        // Only c is removed. Its title differs from e's title only by case and accent, which the
        // [c] and [cd] cases rely on.
        const QList<Row> rows{{"a", "Alpha", 1, false}, {"b", "bravo", 2, false}, {"c", "Écho", 3, true}, {"d", "delta", 4, false}, {"e", "echo", 5, false}};
        QHash<QString, TDWManagedObjectPtr> made;
        for (const Row &row : rows) {
            TDWManagedObjectPtr item = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
            item->setValue(QStringLiteral("code"), QString::fromLatin1(row.code));
            item->setValue(QStringLiteral("title"), QString::fromUtf8(row.title));
            item->setValue(QStringLiteral("size"), row.size);
            item->setValue(QStringLiteral("removed"), row.removed);
            // Kept by code so the link can reach the unsaved items before the save.
            made.insert(QString::fromLatin1(row.code), item);
            // Each item has an old version valid over [day size-1, day size) and a current one from day size.
            for (int old = 0; old < 2; ++old) {
                TDWManagedObjectPtr version = context->insertNewObject(QStringLiteral("Version"), stack.libraryA);
                // Current versions are labelled with the bare code and old ones with "-old"
                // appended, e.g. "b" and "b-old".
                version->setValue(QStringLiteral("label"), QStringLiteral("%1%2").arg(QString::fromLatin1(row.code)).arg(old ? "-old" : ""));
                // For b (size 2), the old version is seen on day 1 and gone on day 2. The current
                // one is seen from day 2 and has no gone date.
                version->setValue(QStringLiteral("seen"), day(row.size - old));
                if (old)
                    version->setValue(QStringLiteral("gone"), day(row.size));
                version->setValue(QStringLiteral("current"), !old);
                version->setObjectValue(QStringLiteral("item"), item);
            }
        }
        // The only link, with c as child and b as parent. The subquery cases select through it.
        TDWManagedObjectPtr link = context->insertNewObject(QStringLiteral("Link"), stack.libraryA);
        link->setObjectValue(QStringLiteral("child"), made.value(QStringLiteral("c")));
        link->setObjectValue(QStringLiteral("parent"), made.value(QStringLiteral("b")));
        // Item z lives in library B with only a code set, so it has no versions and no title, size
        // or removed value.
        TDWManagedObjectPtr other = context->insertNewObject(QStringLiteral("Item"), stack.libraryB);
        other->setValue(QStringLiteral("code"), QStringLiteral("z"));
        made.insert(QStringLiteral("z"), other);
        EXPECT_TRUE(context->save(nullptr));
        // Identifiers are copied only after the save, once every object has its stored ID.
        for (auto it = made.constBegin(); it != made.constEnd(); ++it)
            items.insert(it.key(), it.value()->objectID());
    }
};

// One row of the parameterized table: the entity fetched, a predicate format, its arguments in the
// text form the test decodes, and the expected sorted names.
struct PredicateCase
{
    const char *name;
    const char *entity;
    QString format;
    // Arguments by name: "item:<code>" an item identifier, "day:<n>" a date, other text as is.
    QStringList arguments;
    QStringList expected; // codes of items, or labels of versions, sorted
};

// Lets gtest print a parameter by its case name rather than as raw bytes.
void PrintTo(const PredicateCase &value, std::ostream *out)
{
    *out << value.name;
}

class StorePredicate : public ::testing::TestWithParam<PredicateCase>
{
};

// Each predicate selects the same objects when the stores run its SQL and when it is
// evaluated in memory over the loaded objects.
TEST_P(StorePredicate, SelectsTheSameObjectsInSqlAndInMemory)
{
    // Built once and shared by every parameterized case. Each case only reads it and uses its own
    // new context.
    static Library library;
    QVariantList arguments;
    for (const QString &argument : GetParam().arguments) {
        // "items:a,c" does not match the "item:" prefix because of its 's'. It falls through to
        // its own branch, which passes a list of the IDs of a and c.
        if (argument.startsWith(QLatin1String("item:")))
            arguments.append(QVariant::fromValue(library.items.value(argument.mid(5))));
        else if (argument.startsWith(QLatin1String("day:")))
            arguments.append(day(argument.mid(4).toInt()));
        else if (argument == QLatin1String("items:a,c"))
            arguments.append(QVariant::fromValue(QList<TDWManagedObjectID>{library.items.value(QStringLiteral("a")), library.items.value(QStringLiteral("c"))}));
        else
            arguments.append(argument);
    }
    TDWError error;
    // Parsing substitutes the decoded arguments into the format. A null predicate means parsing
    // failed, and error holds the reason.
    const TDWPredicate predicate = TDWPredicate::parse(GetParam().format, arguments, &error);
    ASSERT_FALSE(predicate.isNull()) << error.description().toStdString();
    const QString entity = QString::fromLatin1(GetParam().entity);
    // Items are named by code and versions by label. The same key sorts the fetch, so bySql comes
    // back already in the expected order.
    const QString key = entity == QLatin1String("Item") ? QStringLiteral("code") : QStringLiteral("label");

    auto context = library.stack.newContext();
    TDWFetchRequest request(entity);
    request.setPredicate(predicate);
    request.setSortDescriptors({TDWSortDescriptor(key)});
    auto found = context->executeFetchRequest(request, &error);
    ASSERT_TRUE(found) << error.description().toStdString();
    QStringList bySql;
    for (const TDWManagedObjectPtr &object : *found)
        bySql.append(object->stringValue(key));
    EXPECT_EQ(bySql, GetParam().expected);
    // The count must agree with the number of objects the SQL fetch returned.
    EXPECT_EQ(context->countForFetchRequest(request, nullptr), GetParam().expected.size());

    // Fetches every object of the entity unfiltered, sorted by the same key, so the in-memory list
    // is comparable in order with bySql.
    TDWFetchRequest all(entity);
    all.setSortDescriptors({TDWSortDescriptor(key)});
    QStringList inMemory;
    const auto everything = context->executeFetchRequest(all, nullptr);
    ASSERT_TRUE(everything);
    for (const TDWManagedObjectPtr &object : *everything)
        if (predicate.evaluate(*object))
            inMemory.append(object->stringValue(key));
    EXPECT_EQ(inMemory, GetParam().expected);
}

// Worked trace for ValidAtASnapshot at day 2: it keeps a and b (seen days 1 and 2, no gone date)
// and c-old (seen day 2, gone day 3). It drops a-old and b-old, which are gone by day 2, and c,
// which starts on day 3. CaseAndDiacriticInsensitive with "E" selects Écho and echo, but
// CaseInsensitiveOnly misses Écho because [c] alone keeps the accent. The lambda names each
// instance after its case, so case names must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Predicates, StorePredicate,
    ::testing::Values(
        PredicateCase{"Comparison", "Item", QStringLiteral("size > 3"), {}, {"d", "e"}},
        PredicateCase{"CaseAndDiacriticInsensitive", "Item", QStringLiteral("title BEGINSWITH[cd] %@"), {"E"}, {"c", "e"}},
        PredicateCase{"CaseInsensitiveOnly", "Item", QStringLiteral("title ==[c] 'ECHO'"), {}, {"e"}},
        PredicateCase{"BooleansAndIn", "Item", QStringLiteral("removed = NO AND size IN {1, 3, 4}"), {}, {"a", "d"}},
        PredicateCase{"Like", "Item", QStringLiteral("title LIKE[c] '*a'"), {}, {"a", "d"}},
        PredicateCase{"SubqueryOverToMany", "Item", QStringLiteral("SUBQUERY(parentLinks, $x, $x.parent.code = 'b').@count != 0"), {}, {"c"}},
        PredicateCase{"NoParent", "Item", QStringLiteral("code != 'z' AND SUBQUERY(parentLinks, $x, $x.child != nil).@count = 0"), {}, {"a", "b", "d", "e"}},
        PredicateCase{"AnyOverToMany", "Item", QStringLiteral("ANY versions.label = 'b-old'"), {}, {"b"}},
        PredicateCase{"SelfInIdentifiers", "Item", QStringLiteral("self IN %@"), {"items:a,c"}, {"a", "c"}},
        PredicateCase{"ToOneObject", "Version", QStringLiteral("item = %@"), {"item:d"}, {"d", "d-old"}},
        PredicateCase{"ObjectOfAnotherStoreMatchesNothing", "Version", QStringLiteral("item = %@"), {"item:z"}, {}},
        PredicateCase{"KeyPathThroughToOne", "Version", QStringLiteral("item.removed = YES AND current = YES"), {}, {"c"}},
        PredicateCase{"ValidAtASnapshot", "Version", QStringLiteral("seen <= %@ AND (gone = nil OR gone > %@)"), {"day:2", "day:2"},
                      {"a", "b", "c-old"}},
        PredicateCase{"Nil", "Version", QStringLiteral("gone != nil AND item.size >= 4"), {}, {"d-old", "e-old"}}),
    [](const ::testing::TestParamInfo<PredicateCase> &info) { return std::string(info.param.name); });

TEST(StorePredicate, UnsavedInsertsAreTestedInMemory)
{
    Library library;
    auto context = library.stack.newContext();
    // Two unsaved items of sizes 10 and 0 join the saved ones. Only new10 passes size >= 4. The
    // expected order new10, e (5), d (4) falls by size. The count of 3 shows countForFetchRequest
    // also includes unsaved inserts.
    for (int size : {10, 0}) {
        TDWManagedObjectPtr item = context->insertNewObject(QStringLiteral("Item"), library.stack.libraryA);
        item->setValue(QStringLiteral("code"), QStringLiteral("new%1").arg(size));
        item->setValue(QStringLiteral("size"), size);
    }
    TDWFetchRequest request(QStringLiteral("Item"));
    request.setPredicate(TDWPredicate::parse(QStringLiteral("size >= 4")));
    request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("size"), false)});
    auto found = context->executeFetchRequest(request, nullptr);
    ASSERT_TRUE(found);
    QStringList codes;
    for (const TDWManagedObjectPtr &object : *found)
        codes.append(object->stringValue(QStringLiteral("code")));
    EXPECT_EQ(codes, (QStringList{QStringLiteral("new10"), QStringLiteral("e"), QStringLiteral("d")}));
    EXPECT_EQ(context->countForFetchRequest(request, nullptr), 3);
}

// A shape used over and over, with values of other stores, of other kinds and
// naming unsaved objects, selects what its format parsed with those values
// selects, in every store searched.
TEST(StorePredicate, AShapeSelectsWhatItsFormatSelectsWithEachValue)
{
    Library library;
    auto context = library.stack.newContext();
    // An unsaved version of a, seen on day 0. Each use must find it through the shape just as
    // through the parsed format.
    TDWManagedObjectPtr unsaved = context->insertNewObject(QStringLiteral("Version"), library.stack.libraryA);
    unsaved->setValue(QStringLiteral("label"), QStringLiteral("a-new"));
    unsaved->setValue(QStringLiteral("seen"), day(0));
    // Links the new version to the saved item a, fetched into this context by its identifier.
    unsaved->setObjectValue(QStringLiteral("item"), context->objectWithID(library.items.value(QStringLiteral("a"))));
    const auto labels = [&](const TDWFetchRequest &request) {
        QStringList found;
        // value_or turns a failed fetch into an empty list, so a failure shows up as a mismatch.
        for (const TDWManagedObjectPtr &object : context->executeFetchRequest(request, nullptr).value_or(QList<TDWManagedObjectPtr>()))
            found.append(object->stringValue(QStringLiteral("label")));
        return found;
    };
    const auto item = [&](const char *code) { return QVariant::fromValue(library.items.value(QString::fromLatin1(code))); };
    const auto shape = TDWPredicateShape::make(QStringLiteral("item = %@ AND seen <= %@"));
    // With item a and day 0, a-new and a-old (both seen day 0) match, but a, seen from day 1, does
    // not. With item e and day 4, only e-old qualifies, because e is seen from day 5. Uses with z
    // or with a null value expect nothing.
    const QList<QPair<QVariantList, QStringList>> uses{
        {{item("d"), day(9)}, {QStringLiteral("d"), QStringLiteral("d-old")}},
        {{item("z"), day(9)}, {}},
        {{item("a"), day(9)}, {QStringLiteral("a"), QStringLiteral("a-new"), QStringLiteral("a-old")}},
        {{item("a"), day(0)}, {QStringLiteral("a-new"), QStringLiteral("a-old")}},
        {{item("d"), QVariant()}, {}},
        {{QVariant(), day(9)}, {}},
        {{item("e"), day(4)}, {QStringLiteral("e-old")}},
    };
    for (const auto &[arguments, expected] : uses) {
        TDWFetchRequest parsed(QStringLiteral("Version"));
        // The reference predicate is parsed afresh from the shape's format with the raw arguments
        // on each use.
        parsed.setPredicate(TDWPredicate::parse(shape->format(), arguments));
        parsed.setSortDescriptors({TDWSortDescriptor(QStringLiteral("label"))});
        // A copy, so the two requests share entity and sort and differ only in how the predicate
        // was built.
        TDWFetchRequest shaped = parsed;
        // values turns raw arguments into the shape's values. It must succeed for every use
        // listed, including those with a null value.
        const std::optional<QVariantList> values = shape->values(arguments, nullptr);
        ASSERT_TRUE(values);
        shaped.setPredicate(shape, *values);
        const QString trace = parsed.predicate().predicateFormat();
        EXPECT_EQ(labels(shaped), expected) << trace.toStdString();
        EXPECT_EQ(labels(parsed), expected) << trace.toStdString();
        EXPECT_EQ(context->countForFetchRequest(shaped, nullptr), expected.size()) << trace.toStdString();
        // Besides selecting alike, the shaped predicate must compare equal to the parsed one.
        EXPECT_EQ(shaped.predicate(), parsed.predicate());
    }
}

// Lookups by key test that key first on unsaved objects; they must select what the
// stored rows select once saved.
TEST(StorePredicate, UnsavedObjectsMatchAsTheirSavedRowsDo)
{
    Stack stack;
    auto context = stack.newContext();
    // Codes differ only by case ("x", "X") or by a trailing space ("x "), and titles only by case
    // or absence. A key check on unsaved objects that was looser or stricter than the stored rows
    // would therefore show up as a mismatch.
    const QList<QPair<QString, QString>> items{{QStringLiteral("x"), QStringLiteral("Same")}, {QStringLiteral("X"), QString()},
                                               {QStringLiteral("y"), QStringLiteral("same")}, {QStringLiteral("x "), QStringLiteral("Same")}};
    for (const auto &[code, title] : items) {
        TDWManagedObjectPtr item = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
        item->setValue(QStringLiteral("code"), code);
        item->setValue(QStringLiteral("title"), title);
    }
    const QStringList formats{QStringLiteral("code == 'x'"), QStringLiteral("code == 'x' AND title == 'Same'"), QStringLiteral("code ==[c] 'x'"),
                              QStringLiteral("title == 'same' OR code == 'X'"), QStringLiteral("title == 'Same' AND code != 'x'"),
                              QStringLiteral("code == 'z'")};
    auto codesFor = [](TDWManagedObjectContext &moc, const QString &format) {
        TDWFetchRequest request(QStringLiteral("Item"));
        request.setPredicate(TDWPredicate::parse(format));
        request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("code"))});
        QStringList codes;
        for (const TDWManagedObjectPtr &object : moc.executeFetchRequest(request, nullptr).value_or(QList<TDWManagedObjectPtr>()))
            codes.append(object->stringValue(QStringLiteral("code")));
        return codes;
    };
    // Results are taken before the save, while every item exists only in the context.
    QList<QStringList> unsaved;
    for (const QString &format : formats)
        unsaved.append(codesFor(*context, format));
    ASSERT_TRUE(context->save(nullptr));
    // A fresh context holds no unsaved state, so its results come from the stored rows alone.
    auto fresh = stack.newContext();
    for (int i = 0; i < formats.size(); ++i)
        EXPECT_EQ(unsaved[i], codesFor(*fresh, formats[i])) << formats[i].toStdString();
    // "x " must not match code == 'x', so trailing spaces count when unsaved objects are tested.
    EXPECT_EQ(unsaved[1], QStringList{QStringLiteral("x")});
}

// Lookups by a to-one link see links changed or made in the context, and no stored
// link that the context has changed since.
TEST(StorePredicate, LinksChangedInTheContextDecide)
{
    Stack stack;
    auto context = stack.newContext();
    const TDWManagedObjectPtr a = addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("v1"));
    const TDWManagedObjectPtr b = addItem(*context, stack.libraryA, QStringLiteral("b"), QStringLiteral("v2"));
    ASSERT_TRUE(context->save(nullptr));
    // The lookup also requires current == YES, so only versions marked current count.
    auto versionsOf = [&context](const TDWManagedObjectPtr &item) {
        TDWFetchRequest request(QStringLiteral("Version"));
        request.setPredicate(TDWPredicate::parse(QStringLiteral("item == %@ AND current == YES"), {QVariant::fromValue(item)}));
        request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("label"))});
        QStringList labels;
        for (const TDWManagedObjectPtr &version : context->executeFetchRequest(request, nullptr).value_or(QList<TDWManagedObjectPtr>()))
            labels.append(version->stringValue(QStringLiteral("label")));
        return labels;
    };
    a->objectsValue(QStringLiteral("versions")).first()->setObjectValue(QStringLiteral("item"), b); // v1 moves to b
    // Renaming v2 leaves its link alone, so it must still be found under b with its new label.
    b->objectsValue(QStringLiteral("versions")).first()->setValue(QStringLiteral("label"), QStringLiteral("v2 renamed"));
    // v3 exists only in the context and must be found through its unsaved link to b.
    TDWManagedObjectPtr v3 = context->insertNewObject(QStringLiteral("Version"), stack.libraryA);
    v3->setValue(QStringLiteral("label"), QStringLiteral("v3"));
    v3->setValue(QStringLiteral("current"), true);
    v3->setObjectValue(QStringLiteral("item"), b);
    EXPECT_EQ(versionsOf(b), (QStringList{QStringLiteral("v1"), QStringLiteral("v2 renamed"), QStringLiteral("v3")}));
    // The move outdates v1's stored link to a, so a finds no versions.
    EXPECT_TRUE(versionsOf(a).isEmpty());
}

TEST(StorePredicate, ChangedObjectsAreTestedWithTheirCurrentValues)
{
    Library library;
    auto context = library.stack.newContext();
    // "e" (size 5) no longer matches, "a" (size 1) now does and sorts first; neither is saved.
    context->existingObjectWithID(library.items.value(QStringLiteral("e")), nullptr)->setValue(QStringLiteral("size"), 0);
    context->existingObjectWithID(library.items.value(QStringLiteral("a")), nullptr)->setValue(QStringLiteral("size"), 9);
    TDWFetchRequest request(QStringLiteral("Item"));
    request.setPredicate(TDWPredicate::parse(QStringLiteral("size >= 4")));
    request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("size"), false)});
    auto found = context->executeFetchRequest(request, nullptr);
    ASSERT_TRUE(found);
    QStringList codes;
    for (const TDWManagedObjectPtr &object : *found)
        codes.append(object->stringValue(QStringLiteral("code")));
    EXPECT_EQ(codes, (QStringList{QStringLiteral("a"), QStringLiteral("d")}));
    EXPECT_EQ(context->countForFetchRequest(request, nullptr), 2);
    // With a limit of 1, only the first object by falling size comes back, which is a at its
    // unsaved size 9.
    request.setFetchLimit(1);
    EXPECT_EQ(context->executeIDFetchRequest(request, nullptr), std::optional<QList<TDWManagedObjectID>>({library.items.value(QStringLiteral("a"))}));
    // Another context sees the stored values only.
    request.setFetchLimit(0);
    // Stored sizes give d (4) and e (5), so the count stays 2 and e sorts first.
    EXPECT_EQ(library.stack.newContext()->countForFetchRequest(request, nullptr), 2);
    EXPECT_EQ(library.stack.newContext()->executeIDFetchRequest(request, nullptr)->first(), library.items.value(QStringLiteral("e")));
}

TEST(StorePredicate, PredicatesOverUnknownKeysFail)
{
    Library library;
    auto context = library.stack.newContext();
    TDWFetchRequest request(QStringLiteral("Item"));
    request.setPredicate(TDWPredicate::parse(QStringLiteral("colour = 'red'")));
    TDWError error;
    EXPECT_FALSE(context->executeFetchRequest(request, &error));
    EXPECT_EQ(error.code(), TDWStoreError::InvalidArgument);
}

// What a fetch with the predicate selects through SQL and what evaluating it in
// memory over every object of the entity selects: names (the value of `key`), sorted.
struct Selection
{
    QStringList bySql;
    QStringList inMemory;
};

// Neither fetch is sorted; both lists are sorted afterwards, so only membership is compared.
// EXPECT rather than ASSERT lets a failed fetch yield an empty list, and the caller still reports
// the mismatch.
Selection selectBoth(const Stack &stack, const QString &entity, const QString &key, const TDWPredicate &predicate)
{
    Selection selection;
    auto context = stack.newContext();
    TDWFetchRequest request(entity);
    request.setPredicate(predicate);
    TDWError error;
    const auto found = context->executeFetchRequest(request, &error);
    EXPECT_TRUE(found) << error.description().toStdString();
    for (const TDWManagedObjectPtr &object : found.value_or(QList<TDWManagedObjectPtr>{}))
        selection.bySql.append(object->stringValue(key));
    const auto everything = context->executeFetchRequest(TDWFetchRequest(entity), nullptr);
    EXPECT_TRUE(everything);
    for (const TDWManagedObjectPtr &object : everything.value_or(QList<TDWManagedObjectPtr>{}))
        if (predicate.evaluate(*object))
            selection.inMemory.append(object->stringValue(key));
    selection.bySql.sort();
    selection.inMemory.sort();
    return selection;
}

struct SelectionCase
{
    const char *entity;
    const char *format;
    QVariantList arguments;
    QStringList expected; // sorted
};

// Items are named by their code, owners by their name.
void expectSelections(const Stack &stack, const QList<SelectionCase> &cases)
{
    // Each row runs through selectBoth in a fresh context, and the scoped trace names the entity
    // and format in any failure.
    for (const SelectionCase &row : cases) {
        SCOPED_TRACE(std::string(row.entity) + ": " + row.format);
        TDWError error;
        const TDWPredicate predicate = TDWPredicate::parse(QString::fromUtf8(row.format), row.arguments, &error);
        // This ASSERT returns from expectSelections, so a format that fails to parse skips the
        // remaining rows.
        ASSERT_FALSE(predicate.isNull()) << error.description().toStdString();
        const QString entity = QString::fromLatin1(row.entity);
        const Selection selection =
            selectBoth(stack, entity, entity == QLatin1String("Item") ? QStringLiteral("code") : QStringLiteral("name"), predicate);
        // The expected list is sorted here, so rows may list names in any order.
        QStringList expected = row.expected;
        expected.sort();
        EXPECT_EQ(selection.bySql, expected);
        EXPECT_EQ(selection.inMemory, expected);
    }
}

// Integers (item sizes), reals (owner scores) and booleans against constants of
// every numeric type, near the edges of doubles and of 64 bits: SQL and memory
// select the same objects, and the right ones.
TEST(StorePredicate, NumbersCompareExactlyInSqlAndInMemory)
{
    constexpr qint64 SignedMax = std::numeric_limits<qint64>::max();
    constexpr qint64 SignedMin = std::numeric_limits<qint64>::min();
    constexpr quint64 UnsignedMax = std::numeric_limits<quint64>::max();
    // 2^63 needs an unsigned type, because it is one past the largest qint64.
    const quint64 twoTo63 = quint64(SignedMax) + 1;
    const qint64 twoTo53 = qint64(1) << 53;
    Stack stack;
    {
        auto context = stack.newContext();
        // Sizes sit at the 64-bit limits and on both sides of 2^53. They also include two
        // neighbours near 1.6e18 that round to the same double, as doubles there are spaced 256
        // apart.
        const QList<std::pair<const char *, qint64>> sizes{{"min", SignedMin}, {"neg", -1}, {"zero", 0}, {"one", 1},
                                                          {"p53", twoTo53}, {"p53+1", twoTo53 + 1}, {"msg0", 1600000000000000000LL},
                                                          {"msg1", 1600000000000000001LL}, {"max", SignedMax}};
        for (const auto &[code, size] : sizes) {
            TDWManagedObjectPtr item = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
            item->setValue(QStringLiteral("code"), QString::fromLatin1(code));
            item->setValue(QStringLiteral("size"), QVariant::fromValue(size));
        }
        // Scores are doubles held without rounding: -0.5, 0.5, 2^53, 1.6e18, 2^63 and 2^64. Active
        // is set on s-neg, s-53 and s-63.
        const QList<std::tuple<const char *, double, bool>> scores{{"s-neg", -0.5, true}, {"s-half", 0.5, false},
                                                                   {"s-53", 9007199254740992.0, true}, {"s-msg", 1.6e18, false},
                                                                   {"s-63", 9223372036854775808.0, true}, {"s-64", 18446744073709551616.0, false}};
        for (const auto &[name, score, active] : scores) {
            TDWManagedObjectPtr owner = context->insertNewObject(QStringLiteral("Owner"), stack.main);
            owner->setValue(QStringLiteral("name"), QString::fromLatin1(name));
            owner->setValue(QStringLiteral("score"), score);
            owner->setValue(QStringLiteral("active"), active);
        }
        ASSERT_TRUE(context->save(nullptr));
    }
    const QStringList allItems{"max", "min", "msg0", "msg1", "neg", "one", "p53", "p53+1", "zero"};
    // size > 1.6e18 keeps max and msg1 but not msg0, which equals it exactly. size <
    // 9223372036854775807.0 keeps max, because that double is 2^63. score > UnsignedMax selects
    // s-64, because 2^64 exceeds 2^64-1, though UnsignedMax turned into a double would equal 2^64.
    // score == 1600000000000000001 finds nothing, since s-msg is exactly 1.6e18.
    expectSelections(stack, {
        {"Item", "size == %@", {QVariant(quint64(1600000000000000001ULL))}, {"msg1"}},
        {"Item", "size == %@", {QVariant(qlonglong(1600000000000000000LL))}, {"msg0"}},
        {"Item", "size == %@", {QVariant::fromValue<ulong>(1600000000000000000UL)}, {"msg0"}},
        {"Item", "size == 1600000000000000001", {}, {"msg1"}},
        {"Item", "size > %@", {QVariant(1.6e18)}, {"max", "msg1"}},
        {"Item", "size >= %@", {QVariant(1.6e18)}, {"max", "msg0", "msg1"}},
        {"Item", "size > %@", {QVariant(9007199254740992.0)}, {"max", "msg0", "msg1", "p53+1"}},
        {"Item", "size == %@", {QVariant(9007199254740993.0)}, {"p53"}}, // the double is 2^53
        {"Item", "size == %@", {QVariant(9223372036854775807.0)}, {}},    // the double is 2^63
        {"Item", "size < %@", {QVariant(9223372036854775807.0)}, allItems},
        {"Item", "size < %@", {QVariant(twoTo63)}, allItems},
        {"Item", "size >= %@", {QVariant(twoTo63)}, {}},
        {"Item", "size == %@", {QVariant(UnsignedMax)}, {}},
        {"Item", "size != %@", {QVariant(UnsignedMax)}, allItems},
        {"Item", "size <= %llu", {QVariant(UnsignedMax)}, allItems},
        {"Item", "size > 18446744073709551615", {}, {}},
        {"Item", "%@ > size", {QVariant(UnsignedMax - 1)}, allItems},
        {"Item", "size IN %@", {QVariantList{QVariant(UnsignedMax), QVariant(quint64(1600000000000000001ULL)), QVariant(-1)}}, {"msg1", "neg"}},
        {"Item", "size <= %@", {QVariant(-9223372036854775808.0)}, {"min"}},
        {"Item", "size < -9223372036854775807", {}, {"min"}},
        {"Item", "size == YES", {}, {"one"}},
        {"Item", "size > NO AND size < %@", {QVariant(uint(2))}, {"one"}},
        {"Item", "size < %@", {QVariant(-0.5)}, {"min", "neg"}},
        {"Owner", "score == %@", {QVariant(twoTo63)}, {"s-63"}},
        {"Owner", "score == %@", {QVariant(UnsignedMax)}, {}},
        {"Owner", "score > %@", {QVariant(UnsignedMax)}, {"s-64"}},
        {"Owner", "score < %@", {QVariant(UnsignedMax)}, {"s-53", "s-63", "s-half", "s-msg", "s-neg"}},
        {"Owner", "%@ >= score", {QVariant(UnsignedMax)}, {"s-53", "s-63", "s-half", "s-msg", "s-neg"}},
        {"Owner", "score IN %@", {QVariantList{QVariant(twoTo63), QVariant(UnsignedMax)}}, {"s-63"}},
        {"Owner", "score == %@", {QVariant(quint64(1600000000000000000ULL))}, {"s-msg"}},
        {"Owner", "score == %@", {QVariant(quint64(1600000000000000001ULL))}, {}},
        {"Owner", "score > %@", {QVariant(qlonglong(twoTo53 - 1))}, {"s-53", "s-63", "s-64", "s-msg"}},
        {"Owner", "score >= %@", {QVariant(qlonglong(SignedMax))}, {"s-63", "s-64"}},
        {"Owner", "score < 1", {}, {"s-half", "s-neg"}},
        {"Owner", "active == %@", {QVariant(uint(1))}, {"s-53", "s-63", "s-neg"}},
        {"Owner", "active == %@", {QVariant(2.0)}, {}},
        {"Owner", "active != NO", {}, {"s-53", "s-63", "s-neg"}},
    });
}

// Case-insensitive comparisons fold case fully (ß is ss, the ﬁ ligature is fi) and
// the same way in SQL as in memory, for every string operator.
TEST(StorePredicate, CaseFoldingIsFullAndTheSameInSqlAndInMemory)
{
    Stack stack;
    {
        auto context = stack.newContext();
        // Titles pair ß with ss, the ﬁ ligature with fi, final with medial sigma, and dotted with
        // dotless I. Each title is also the item's code, so names in the expected lists are
        // titles.
        const QStringList titles{QStringLiteral("Straße"), QStringLiteral("STRASSE"), QStringLiteral("strasse"), QStringLiteral("ﬁle"),
                                 QStringLiteral("FILE"), QStringLiteral("ΣΊΣΥΦΟΣ"), QStringLiteral("σίσυφος"), QStringLiteral("İstanbul"),
                                 QStringLiteral("istanbul"), QStringLiteral("ISTANBUL"), QStringLiteral("ıstanbul")};
        for (const QString &title : titles) {
            TDWManagedObjectPtr item = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
            item->setValue(QStringLiteral("code"), title);
            item->setValue(QStringLiteral("title"), title);
        }
        ASSERT_TRUE(context->save(nullptr));
    }
    // ==[c] 'STRAẞE' matches the same three titles, because capital sharp s also folds to ss.
    // LIKE[c] '?stanbul' misses İstanbul, because İ folds to i plus a combining dot, two
    // characters where ? matches one; ı matches as a single character. ENDSWITH[c] 'ς' matches
    // both Greek titles, because final sigma folds as σ does. The [cd] Greek case also needs the
    // accent of ί dropped.
    expectSelections(stack, {
        {"Item", "title ==[c] %@", {QStringLiteral("strasse")}, {"STRASSE", "Straße", "strasse"}},
        {"Item", "title ==[c] %@", {QStringLiteral("STRAẞE")}, {"STRASSE", "Straße", "strasse"}},
        {"Item", "title == %@", {QStringLiteral("strasse")}, {"strasse"}},
        {"Item", "title BEGINSWITH[c] %@", {QStringLiteral("STRAS")}, {"STRASSE", "Straße", "strasse"}},
        {"Item", "title CONTAINS[c] %@", {QStringLiteral("fi")}, {"FILE", "ﬁle"}},
        {"Item", "title LIKE[c] %@", {QStringLiteral("*SS*")}, {"STRASSE", "Straße", "strasse"}},
        {"Item", "title LIKE[c] %@", {QStringLiteral("?stanbul")}, {"ISTANBUL", "istanbul", "ıstanbul"}},
        {"Item", "title ENDSWITH[c] %@", {QStringLiteral("ς")}, {"ΣΊΣΥΦΟΣ", "σίσυφος"}},
        {"Item", "title ==[cd] %@", {QStringLiteral("σισυφοσ")}, {"ΣΊΣΥΦΟΣ", "σίσυφος"}},
        {"Item", "title IN[c] %@", {QStringList{QStringLiteral("STRASSE"), QStringLiteral("ﬁle")}}, {"FILE", "STRASSE", "Straße", "strasse", "ﬁle"}},
        // Default folding keeps the dot of İ as a combining mark, which [d] drops; ı stays ı.
        {"Item", "title ==[c] %@", {QStringLiteral("istanbul")}, {"ISTANBUL", "istanbul"}},
        {"Item", "title ==[cd] %@", {QStringLiteral("istanbul")}, {"ISTANBUL", "istanbul", "İstanbul"}},
        {"Item", "title BEGINSWITH[cd] %@", {QStringLiteral("Ist")}, {"ISTANBUL", "istanbul", "İstanbul"}},
    });
}

} // namespace

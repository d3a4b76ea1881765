/*
 * Checks TDWPredicateShape, which parses a format once and is then given argument values for each
 * use. For every case, the shape's predicate, SQL text and bindings must equal those from parsing
 * the format with the same arguments. The uses run one after another on one shape, and each is
 * translated twice, so that results left over from earlier translations cannot leak into later
 * ones. The results selected through SQL must also equal in-memory matching of the parsed
 * predicate. A second test checks that shapes and their values are refused where parsing would
 * refuse them.
 */
#include "PredicateTestGraph.h"

#include "platform/predicate/TDWPredicateShape.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

// One parameter of the shape test; `name` also becomes the test's name.
struct ShapeCase
{
    const char *name;
    const char *entity;
    QString format;
    // Used one after the other with the same shape: the later ones meet what the
    // earlier ones left in its cache.
    QList<QVariantList> uses;
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const ShapeCase &value, std::ostream *out)
{
    *out << value.name;
}

// One graph, built on first use, shared by the case list's helpers and by every test in this file.
const PredicateTestGraph &graph()
{
    static const PredicateTestGraph instance;
    return instance;
}

QVariant object(const QString &name)
{
    return QVariant::fromValue(graph().ref(name));
}

// A reference with the same entity and primary key as a graph object, but in "store-2", so that
// only its store tells it apart from the real one.
QVariant elsewhere(const QString &name)
{
    const TDWPredicateObjectRef ref = graph().ref(name);
    return QVariant::fromValue(TDWPredicateObjectRef(QStringLiteral("store-2"), ref.entity(), ref.primaryKey()));
}

class PredicateShape : public ::testing::TestWithParam<ShapeCase>
{
};

// A shape used with values gives the predicate, the SQL and the bindings that
// parsing the format with those values gives, whatever values came before.
TEST_P(PredicateShape, TranslatesAsTheFormatParsedWithItsValues)
{
    // Parsed once and reused for all of the case's uses below.
    const TDWPredicateShape shape(GetParam().format);
    ASSERT_TRUE(shape.isValid()) << shape.parseError().description().toStdString();
    const QString entity = QString::fromLatin1(GetParam().entity);
    for (const QVariantList &arguments : GetParam().uses) {
        // The trace shows the parsed format with this use's values filled in.
        SCOPED_TRACE(TDWPredicate::parse(GetParam().format, arguments).predicateFormat().toStdString());
        TDWError error;
        const TDWPredicate parsed = TDWPredicate::parse(GetParam().format, arguments, &error);
        ASSERT_FALSE(parsed.isNull()) << error.description().toStdString();
        // Turns the raw arguments into the values the shape works with; it returns no value and
        // sets the error when they do not fit.
        const std::optional<QVariantList> values = shape.values(arguments, &error);
        ASSERT_TRUE(values) << error.description().toStdString();
        // The predicate built from the shape must compare equal to the one from a fresh parse.
        EXPECT_EQ(shape.predicate(*values), parsed);

        TDWSqlFragment expected;
        ASSERT_TRUE(parsed.toSql(graph(), entity, QStringLiteral("t0"), &expected, nullptr));
        // The second pass translates again with the same values, so it meets whatever the first
        // pass left in the shape.
        for (int pass = 0; pass < 2; ++pass) {
            TDWSqlFragment fragment;
            ASSERT_TRUE(shape.toSql(graph(), entity, QStringLiteral("t0"), *values, &fragment, &error)) << error.description().toStdString();
            EXPECT_EQ(fragment.sql, expected.sql);
            EXPECT_EQ(fragment.bindings, expected.bindings);
        }
        // The results of the shape's SQL must equal in-memory matching of the predicate parsed
        // from the same arguments.
        EXPECT_EQ(graph().matchesInSql(entity, shape.predicate(*values), nullptr), graph().matchesInMemory(entity, parsed, nullptr));
    }
}

// The uses mix awkward values: nil, a number for docId, a reference from another store, a
// reference to an Account where a Doc is compared, quint64 max (beyond SQLite's signed 64-bit
// integers), 2.5 and true, folded accented text, constants on both sides, lists (including an
// empty one), and a placeholder inside a SUBQUERY.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PredicateShape,
    ::testing::Values(
        ShapeCase{"Text", "Doc", QStringLiteral("docId = %@"), {{"doc-1"}, {"doc-3"}, {QVariant()}, {5}, {"doc-4"}}},
        ShapeCase{"ObjectAndDate", "DocRev", QStringLiteral("doc = %@ AND firstSeenDate <= %@"),
                  {{object("d1"), PredicateTestGraph::hour(3)},
                   {object("d2"), PredicateTestGraph::hour(1)},
                   {elsewhere("d1"), PredicateTestGraph::hour(3)},
                   {object("alice"), PredicateTestGraph::hour(3)},
                   {object("d1"), QVariant()},
                   {object("d3"), PredicateTestGraph::hour(9)}}},
        ShapeCase{"NumbersSqliteCannotHold", "DocRev", QStringLiteral("exportStatus >= %@"),
                  {{1}, {std::numeric_limits<quint64>::max()}, {3}, {2.5}, {true}}},
        ShapeCase{"FoldedText", "DocRev", QStringLiteral("title BEGINSWITH[cd] %@"), {{"res"}, {QStringLiteral("RÉS")}, {QVariant()}}},
        ShapeCase{"ConstantAgainstConstant", "Doc", QStringLiteral("%@ == %@ OR docId = 'doc-4'"), {{"a", "a"}, {"a", "b"}, {1, 1}}},
        ShapeCase{"MembersOfALiteralList", "DocRev", QStringLiteral("exportStatus IN {%@, %@}"), {{1, 3}, {3, 5}, {"1", 5}}},
        ShapeCase{"ListArgument", "Doc", QStringLiteral("docId IN %@"),
                  {{QStringList{"doc-1", "doc-3"}}, {QStringList{"doc-4"}}, {QVariantList{}}}},
        ShapeCase{"InsideASubquery", "Doc", QStringLiteral("SUBQUERY(docRevs, $x, $x.exportStatus == %@).@count != 0"), {{1}, {5}, {7}}}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.name); });

// Shapes refuse the same things a parse with arguments would.
TEST(PredicateShape, RefusesWhatParsingWouldRefuse)
{
    // A %K placeholder makes the format unusable as a shape; the error keeps the Parse code.
    const TDWPredicateShape keyPath(QStringLiteral("%K = %@"));
    EXPECT_FALSE(keyPath.isValid());
    EXPECT_EQ(keyPath.parseError().code(), TDWPredicateError::Parse);
    EXPECT_FALSE(TDWPredicateShape(QStringLiteral("docId = %@ AND")).isValid());

    const TDWPredicateShape shape(QStringLiteral("docId = %@ AND deleted = %@"));
    TDWError error;
    // Too few values fails with Parse, as a parse given one argument for two %@ would.
    EXPECT_FALSE(shape.values({"doc-1"}, &error));
    EXPECT_EQ(error.code(), TDWPredicateError::Parse);
    error = TDWError();
    // A non-finite double is refused with a message saying so.
    EXPECT_FALSE(shape.values({"doc-1", std::numeric_limits<double>::infinity()}, &error));
    EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("not finite"))) << error.localizedDescription().toStdString();
    // A boolean where a number might go is accepted, and a null error pointer is allowed.
    EXPECT_TRUE(shape.values({"doc-1", false}, nullptr));
}

} // namespace

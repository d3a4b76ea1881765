/*
 * Checks that predicates parsed from format strings select the same objects whether they are
 * evaluated in memory against PredicateTestGraph or translated to SQL and run there. A table of
 * rows drives the main test. Each row names an entity, a format with its positional arguments, and
 * the object names it must select. For each row the test parses once, runs both paths with one
 * shared error object, and then reparses the printed form to check that it selects the same
 * objects through SQL. Further tests cover editor exclusion rules, unbound substitution variables,
 * formats the SQL translation refuses, when a SUBQUERY count becomes an IN (SELECT …) membership,
 * and how very wide or very deep predicates fare against SQLite's limits.
 */
#include "PredicateTestGraph.h"

#include <gtest/gtest.h>

namespace {

// One case of the table. `expected` is compared as an ordered QStringList against what the graph
// returns, so it must be written in that order; every list here is written in name order.
struct Row {
    // Entity name, read as Latin-1 and passed unchanged to both matchesInMemory and matchesInSql.
    const char *entity;
    const char *format;
    // Values for the %@ and %K placeholders, used in order; a QVariantList or QStringList placed
    // inside stands for one collection argument.
    QVariantList arguments;
    // Names of the objects that must match, empty when nothing may match.
    QStringList expected;
};

// Wraps the graph's reference for a named object in a QVariant, so that an object can be passed as
// a %@ argument and compared with `doc`, `self` or to-many members.
QVariant ref(const PredicateTestGraph &graph, const char *name)
{
    return QVariant::fromValue(graph.ref(QString::fromLatin1(name)));
}

// Revisions r1..r5 (r5 has no doc and no values), docs d1..d4 (d4 has no
// account and no revisions), links p1..p4 (p3 has no parent,
// p4 no child); see PredicateTestGraph.
QList<Row> rows(const PredicateTestGraph &g)
{
    // Used by rows that must match every revision, including r5, which has no doc and no values.
    const QStringList allRevisions{"r1", "r2", "r3", "r4", "r5"};
    // Rows with NOT or != over a missing value keep the objects that have nothing there. For
    // example, "doc.deleted != 1" selects r5, whose doc is nil, so the SQL form must treat NULL as
    // in-memory evaluation does. Likewise "exportStatus == \"1\"" compares a number with a string
    // and matches nothing, while its != form matches all five revisions.
    return {
        // Booleans, numbers and nil; NOT over missing values.
        {"DocRev", "latest == YES", {}, {"r1", "r3", "r4"}},
        {"DocRev", "latest = 1 AND doc.deleted = 0", {}, {"r1", "r3"}},
        {"DocRev", "NOT doc.deleted == 1", {}, {"r1", "r2", "r3", "r5"}},
        {"DocRev", "doc.deleted != 1", {}, {"r1", "r2", "r3", "r5"}},
        {"DocRev", "exportStatus == YES", {}, {"r1"}},
        {"DocRev", "size == 2", {}, {"r2"}},
        {"DocRev", "size > 1", {}, {"r1", "r2"}},
        {"DocRev", "NOT size < 1", {}, {"r1", "r2", "r3", "r5"}},
        {"DocRev", "exportStatus >= 2.5", {}, {"r2", "r3"}},
        {"DocRev", "exportStatus == \"1\"", {}, {}},
        {"DocRev", "exportStatus != \"1\"", {}, allRevisions},
        {"DocRev", "who == nil", {}, {"r2", "r4", "r5"}},
        {"DocRev", "nil != who", {}, {"r1", "r3"}},
        {"DocRev", "etag == %@", {QByteArray("\x01\x02", 2)}, {"r1"}},
        {"DocRev", "TRUEPREDICATE", {}, allRevisions},
        {"DocRev", "FALSEPREDICATE OR NOT TRUEPREDICATE", {}, {}},
        // Strings: options, wildcards, ordering, empty needles.
        {"DocRev", "title BEGINSWITH[cd] \"RESUME\"", {}, {"r1", "r2"}},
        {"DocRev", "title BEGINSWITH \"resume\"", {}, {"r2"}},
        {"DocRev", "title CONTAINS[c] \"RESUM\"", {}, {"r2"}},
        {"DocRev", "title CONTAINS[d] \"\u00e9\"", {}, {"r1", "r2", "r4"}},
        {"DocRev", "title ==[cd] \"resume final\"", {}, {"r1"}},
        {"DocRev", "title ENDSWITH[c] \"FINAL\" OR title ENDSWITH \"?\"", {}, {"r1", "r4"}},
        {"DocRev", "who ==[c] \"ZO\u00cb\"", {}, {"r1"}},
        {"DocRev", "title LIKE %@", {"Tax\\*Report\\?"}, {"r4"}},
        {"DocRev", "title LIKE \"?esume*\"", {}, {"r2"}},
        {"DocRev", "title LIKE[cd] \"r?sume*\"", {}, {"r1", "r2"}},
        {"DocRev", "title LIKE[c] \"*report*\"", {}, {"r4"}},
        {"DocRev", "title < \"s\"", {}, {"r1", "r2", "r3", "r4"}},
        {"DocRev", "title > \"r\"", {}, {"r2"}},
        {"DocRev", "title >[cd] \"r\"", {}, {"r1", "r2", "r4"}},
        {"DocRev", "title CONTAINS \"\" OR title BEGINSWITH \"\" OR title ENDSWITH[cd] \"\"", {}, {}},
        {"DocRev", "\"draft\" IN title", {}, {"r2"}},
        // Arrays.
        {"DocRev", "exportStatus IN {1, 2, 4}", {}, {"r1", "r4"}},
        {"DocRev", "exportStatus IN %@", {QVariantList{3, 5.0, "1"}}, {"r2", "r3"}},
        {"DocRev", "NOT (exportStatus IN {1, 2})", {}, {"r2", "r3", "r5"}},
        {"DocRev", "exportStatus IN {}", {}, {}},
        {"DocRev", "title IN {\"resume draft\", \"My Contacts\", nil}", {}, {"r2", "r3", "r5"}},
        {"DocRev", "title IN[c] {\"RESUME DRAFT\", who}", {}, {"r2", "r5"}},
        {"DocRev", "doc.docType IN %@", {QStringList{"pdf", "group"}}, {"r3", "r4"}},
        {"DocRev", "ANY {title, who} == \"bob\"", {}, {"r3"}},
        {"DocRev", "ALL {1, 2} < exportStatus", {}, {"r2", "r3"}},
        {"DocRev", "{title, who} CONTAINS nil", {}, {"r2", "r4", "r5"}},
        // To-one key paths, key path against key path, nil on both sides.
        {"DocRev", "doc.account.username == \"alice@example.com\"", {}, {"r1", "r2", "r3"}},
        {"DocRev", "doc.account == nil", {}, {"r5"}},
        {"DocRev", "ownerEmail = doc.accountUsername", {}, {"r1", "r5"}},
        {"DocRev", "(ownerEmail != doc.accountUsername) OR (ownerEmail == nil)", {}, {"r2", "r3", "r4", "r5"}},
        {"DocRev", "title == doc.docId", {}, {"r5"}},
        {"DocRev", "doc.docId LIKE %@", {"/m8/feeds/groups/*/base/6"}, {"r3"}},
        {"DocRev", "NOT(doc.docId like %@) and latest = 1", {"/m8/feeds/groups/*/base/6"}, {"r1", "r4"}},
        {"DocRev", "%K == %@", {"doc.docType", "pdf"}, {"r4"}},
        {"DocRev", "title.length == nil AND doc.account.username.length == nil", {}, allRevisions},
        // Dates.
        {"DocRev", "firstSeenDate > %@", {PredicateTestGraph::hour(4)}, {"r1", "r3"}},
        {"DocRev", "firstSeenDate == %@", {PredicateTestGraph::hour(10).addMSecs(123)}, {"r1"}},
        {"DocRev", "firstSeenDate == CAST(347104800.123, \"NSDate\")", {}, {"r1"}},
        {"DocRev", "firstSeenDate == 10 OR firstSeenDate > \"a\"", {}, {}},
        {"DocRev", "firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@)",
         {PredicateTestGraph::hour(4), PredicateTestGraph::hour(4)}, {"r2"}},
        // Objects.
        {"DocRev", "doc == %@", {ref(g, "d1")}, {"r1", "r2"}},
        {"DocRev", "doc != %@", {ref(g, "d1")}, {"r3", "r4", "r5"}},
        {"DocRev", "self == %@", {ref(g, "r2")}, {"r2"}},
        {"DocRev", "self IN %@",
         {QVariantList{ref(g, "r1"), ref(g, "r3"), QVariant::fromValue(TDWPredicateObjectRef("store-2", "DocRev", g.ref("r4").primaryKey())),
                       QVariant::fromValue(TDWPredicateObjectRef("store-1", "Doc", g.ref("r5").primaryKey()))}},
         {"r1", "r3"}},
        {"DocRev", "doc == %@", {QVariant::fromValue(TDWPredicateObjectRef("store-2", "Doc", g.ref("d1").primaryKey()))}, {}},
        {"DocRev", "doc.docRevs CONTAINS %@", {ref(g, "r2")}, {"r1", "r2"}},
        {"DocRev", "%@ IN doc.docRevs", {ref(g, "r3")}, {"r3"}},
        {"DocRev", "doc.docRevs CONTAINS nil", {}, {}},
        // To-many key paths: ANY, ALL, NONE, implicit ANY, membership.
        {"DocRev", "ANY doc.docRevs.title == \"resume draft\"", {}, {"r1", "r2"}},
        {"DocRev", "doc.docRevs.title == \"resume draft\"", {}, {"r1", "r2"}},
        {"DocRev", "\"resume draft\" == doc.docRevs.title", {}, {"r1", "r2"}},
        {"DocRev", "ALL doc.docRevs.latest == YES", {}, {"r3", "r4"}},
        {"DocRev", "NONE doc.docRevs.exportStatus == 3", {}, {"r3", "r4", "r5"}},
        {"DocRev", "ALL doc.docRevs.exportStatus != 5", {}, {"r1", "r2", "r4", "r5"}},
        {"DocRev", "doc.docRevs.title != nil", {}, {"r1", "r2", "r3", "r4"}},
        {"DocRev", "ANY doc.docRevs.title CONTAINS[cd] \"TAX\"", {}, {"r4"}},
        {"DocRev", "doc.parentDocs.parentDoc.docType CONTAINS \"group\"", {}, {"r1", "r2"}},
        {"DocRev", "ANY doc.parentDocs.parentDoc.docRevs.title BEGINSWITH \"My\"", {}, {"r1", "r2"}},
        {"DocRev", "doc.docRevs.@count == 2", {}, {"r1", "r2"}},
        {"DocRev", "doc.docRevs.@count == 0", {}, {"r5"}},
        // SUBQUERY, as the browser and the rules write it.
        {"DocRev", "subquery(doc.parentDocs, $x, $x.assocCurrent = 1 and $x.parentDoc = %@).@count != 0", {ref(g, "d2")}, {"r1", "r2"}},
        {"DocRev", "SUBQUERY(doc.parentDocs, $x, $x.assocCurrent = 1).@count = 0", {}, {"r3", "r4", "r5"}},
        {"DocRev", "SUBQUERY(doc.parentDocs, $x, $x.assocCurrent = 1).@count > 0", {}, {"r1", "r2"}},
        {"DocRev", "subquery(doc.docRevs, $x, $x.firstSeenDate >= obsoletedDate and $x.firstSeenDate <= %@).@count = 0",
         {PredicateTestGraph::hour(20)}, {"r1", "r3", "r4", "r5"}},
        {"DocRev", "SUBQUERY(doc.parentDocs, $p, SUBQUERY($p.parentDoc.docRevs, $r, $r.latest == YES).@count > 0).@count == 2",
         {}, {"r1", "r2"}},
        {"DocRev", "ANY SUBQUERY(doc.docRevs, $x, $x.latest == NO).title BEGINSWITH \"resume\"", {}, {"r1", "r2"}},
        // As deep as the deepest predicate the browser builds (its label search at a snapshot).
        {"DocRev", "firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@) and subquery(doc.parentDocs, $x, "
                   "($x.parentDoc.docType =[cd] %@ or $x.parentDoc.docId like[cd] %@) and $x.parentDoc.account = %@ and "
                   "$x.parentDoc.deleted = 0 and ($x.parentDoc.account.username = nil or $x.parentDoc.account.username != %@)).@count != 0",
         {PredicateTestGraph::hour(20), PredicateTestGraph::hour(20), "GROUP", "/M8/*", ref(g, "alice"), "x"}, {"r1"}},
        // From the other side of the relationships.
        {"Doc", "ANY docRevs.latest == NO", {}, {"d1"}},
        {"Doc", "docRevs.@count == 0", {}, {"d4"}},
        {"Doc", "account.username BEGINSWITH \"bob\"", {}, {"d3"}},
        {"Doc", "SUBQUERY(parentDocs, $x, $x.parentDoc == nil).@count > 0", {}, {"d4"}},
        {"Doc", "ALL parentDocs.assocCurrent == YES", {}, {"d2", "d3", "d4"}},
        {"Doc", "parentDocs.parentDoc.docRevs.@count == 1", {}, {"d4"}},
        {"Doc", "parentDocs.parentDoc.docRevs.@count == 2", {}, {"d1"}},
        {"Doc", "ANY parentDocs.parentDoc.docType == nil", {}, {"d4"}},
        {"Doc", "parentDocs.parentDoc.docRevs CONTAINS nil", {}, {"d4"}},
        {"DocParent", "doc.docRevs.title CONTAINS \"My Contacts\" OR parentDoc.docRevs.title CONTAINS \"My Contacts\"", {}, {"p1"}},
        {"Account", "username ENDSWITH \"@example.com\" AND NOT username BEGINSWITH \"bob\"", {}, {"alice"}},
    };
}

// Every row must give the same list from both evaluators and from the SQL of its printed form.
TEST(TDWPredicateEvaluation, MemoryAndSqlSelectExactlyTheExpectedObjects)
{
    const PredicateTestGraph graph;
    // rows() needs the graph because some arguments are references to its objects.
    for (const Row &row : rows(graph)) {
        // Puts the failing format into each failure message, since one test walks all the rows.
        SCOPED_TRACE(row.format);
        TDWError error;
        const TDWPredicate predicate = TDWPredicate::parse(QString::fromUtf8(row.format), row.arguments, &error);
        // ASSERT ends the whole test at the first row that does not parse, because the later steps
        // need a predicate.
        ASSERT_FALSE(predicate.isNull()) << error.localizedDescription().toStdString();
        const QString entity = QString::fromLatin1(row.entity);
        // The same error object serves both paths and is never reset in between. An error left by
        // the in-memory path also makes the check after the SQL path fail.
        EXPECT_EQ(graph.matchesInMemory(entity, predicate, &error), row.expected) << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.isNull());
        EXPECT_EQ(graph.matchesInSql(entity, predicate, &error), row.expected) << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.isNull());
        // The printed form selects the same objects.
        const TDWPredicate reparsed = TDWPredicate::parse(predicate.predicateFormat());
        // The reparse is given no arguments, so predicateFormat must print every argument (dates,
        // byte arrays, object references, lists) as literals that parse back to the same values.
        // Only the SQL path is compared here.
        EXPECT_EQ(graph.matchesInSql(entity, reparsed, &error), row.expected);
    }
}

// An exclusion rule as the editor saves it must select the same revisions on both paths.
TEST(TDWPredicateEvaluation, ExclusionRulesFromTheEditorMatchByTitleOrType)
{
    // The editor stores its rows joined by OR, each title comparison with [cd].
    const PredicateTestGraph graph;
    // The uppercase accented needle still matches both "resume" titles, because [cd] folds case
    // and diacritics; that yields r1 and r2. The OR adds r4, whose doc is the pdf, giving r1, r2,
    // r4.
    const TDWPredicate rule = TDWPredicate::parse(
        QStringLiteral("title BEGINSWITH[cd] \"R\u00c9SUM\u00c9\" OR doc.docType == \"pdf\""));
    // A null error pointer is accepted when the caller does not want the error.
    EXPECT_EQ(graph.matchesInMemory("DocRev", rule, nullptr), QStringList({"r1", "r2", "r4"}));
    EXPECT_EQ(graph.matchesInSql("DocRev", rule, nullptr), QStringList({"r1", "r2", "r4"}));
}

// A predicate with a $ variable that was never bound cannot be evaluated; each path reports this
// with its own error code.
TEST(TDWPredicateEvaluation, UnboundVariablesFailInMemoryAndInSql)
{
    const PredicateTestGraph graph;
    // Although "latest == YES" alone matches r1, r3 and r4, the unbound $TITLE makes the whole
    // fetch fail and return nothing, not only the rows whose title would be compared.
    const TDWPredicate p = TDWPredicate::parse(QStringLiteral("title == $TITLE OR latest == YES"));
    TDWError error;
    EXPECT_TRUE(graph.matchesInMemory("DocRev", p, &error).isEmpty());
    // In-memory evaluation reports Evaluation and names the variable; the SQL path reports
    // SqlTranslation instead.
    EXPECT_EQ(error.code(), TDWPredicateError::Evaluation);
    EXPECT_TRUE(error.localizedDescription().contains("$TITLE"));
    // Resetting the error keeps the code from the in-memory failure from being read as the SQL
    // path's result.
    error = {};
    EXPECT_TRUE(graph.matchesInSql("DocRev", p, &error).isEmpty());
    EXPECT_EQ(error.code(), TDWPredicateError::SqlTranslation);

    // withSubstitutionVariables gives a new, bound predicate and leaves `p` unbound. With TITLE
    // set to "resume draft", the match is r2 by title plus r1, r3 and r4 by latest, that is r1 to
    // r4.
    const TDWPredicate bound = p.withSubstitutionVariables({{"TITLE", "resume draft"}});
    EXPECT_EQ(graph.matchesInMemory("DocRev", bound, nullptr), QStringList({"r1", "r2", "r3", "r4"}));
    EXPECT_EQ(graph.matchesInSql("DocRev", bound, nullptr), QStringList({"r1", "r2", "r3", "r4"}));

    error = {};
    // A default-constructed TDWPredicate is null. Evaluating it against an empty object answers
    // false and sets the error rather than matching.
    EXPECT_FALSE(TDWPredicate().evaluate(*std::make_shared<PredicateTestGraph::Object>(), &error));
    EXPECT_FALSE(error.isNull());
}

// Each case must fail translation with SqlTranslation, and the message must contain `reason`.
TEST(TDWPredicateEvaluation, SqlTranslationRefusesWhatTheSchemaCannotAnswer)
{
    const PredicateTestGraph graph;
    // `reason` is a fragment of the expected message, not the whole text.
    const struct {
        const char *entity;
        const char *format;
        const char *reason;
    } cases[] = {
        {"DocRev", "nosuchkey == 1", "no key nosuchkey"},
        {"DocRev", "doc.nosuchkey == 1", "no key nosuchkey"},
        {"Nothing", "TRUEPREDICATE", "has no table"},
        {"DocRev", "SUBQUERY(doc, $x, $x.deleted == NO).@count == 0", "SUBQUERY"},
        {"DocRev", "doc.@count == 1", "@count"},
        {"DocRev", "ANY {doc.docRevs} == 1", "array element"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        TDWError error;
        TDWSqlFragment fragment;
        // toSql takes the graph as schema, the entity, the table alias for the outer row, and an
        // output fragment. It returns false with the error set when some part of the predicate has
        // no SQL form. The cases here are an unknown key at the start or end of a path, an entity
        // without a table, SUBQUERY and @count over the to-one `doc`, and a to-many path inside an
        // array literal.
        EXPECT_FALSE(TDWPredicate::parse(QString::fromLatin1(c.format)).toSql(graph, c.entity, "t0", &fragment, &error));
        EXPECT_EQ(error.code(), TDWPredicateError::SqlTranslation);
        EXPECT_TRUE(error.localizedDescription().contains(QString::fromLatin1(c.reason))) << error.localizedDescription().toStdString();
    }
}

// Checks which SUBQUERY counts come out as " IN (SELECT " memberships, and that SQL and memory
// still agree either way.
TEST(TDWPredicateEvaluation, ASubqueryCountAgainstZeroIsMembershipUnlessItNamesTheOuterRow)
{
    // Membership reads the subquery's rows once; a subquery that names the
    // outer row (a bare key, or the variable of an enclosing subquery) cannot.
    const PredicateTestGraph graph;
    // `memberships` is how many times " IN (SELECT " appears in the generated SQL for that format.
    const struct {
        const char *format;
        // Traced: a count compared with 0 (!=, ==, > 0) gives one membership, and "== 1" gives
        // none. A subquery whose condition names the outer row (bare obsoletedDate or title) gives
        // none. In the nested cases, an inner subquery that names $p still lets the outer one
        // become the one membership; one naming the outer row's title blocks both, giving 0.
        qsizetype memberships;
    } cases[] = {
        {"SUBQUERY(doc.parentDocs, $x, $x.assocCurrent = 1 AND $x.parentDoc.deleted = 0).@count != 0", 1},
        {"SUBQUERY(doc.parentDocs, $x, $x.assocCurrent = 1).@count == 0", 1},
        {"SUBQUERY(doc.parentDocs, $x, $x.assocCurrent = 1).@count > 0", 1},
        {"SUBQUERY(doc.parentDocs, $x, $x.assocCurrent = 1).@count == 1", 0},
        {"SUBQUERY(doc.docRevs, $x, $x.firstSeenDate >= obsoletedDate).@count == 0", 0},
        {"SUBQUERY(doc.docRevs, $x, $x.title == title).@count != 0", 0},
        {"SUBQUERY(doc.parentDocs, $p, SUBQUERY($p.parentDoc.docRevs, $r, $r.latest == $p.assocCurrent).@count > 0).@count != 0", 1},
        {"SUBQUERY(doc.parentDocs, $p, SUBQUERY($p.parentDoc.docRevs, $r, $r.latest == YES).@count > 0).@count == 2", 1},
        {"SUBQUERY(doc.parentDocs, $p, SUBQUERY($p.parentDoc.docRevs, $r, $r.title == title).@count > 0).@count != 0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const TDWPredicate predicate = TDWPredicate::parse(QString::fromLatin1(c.format));
        TDWSqlFragment fragment;
        // Every format here must translate; a null error pointer is enough because ASSERT stops on
        // failure.
        ASSERT_TRUE(predicate.toSql(graph, "DocRev", "t0", &fragment, nullptr));
        // Counts the literal substring, so the spacing and case of the generated SQL matter to
        // this check.
        EXPECT_EQ(fragment.sql.count(QLatin1String(" IN (SELECT ")), c.memberships) << fragment.sql.toStdString();
        // Whatever form the translation takes, SQL must select exactly what memory selects.
        EXPECT_EQ(graph.matchesInSql("DocRev", predicate, nullptr), graph.matchesInMemory("DocRev", predicate, nullptr));
    }
}

TEST(TDWPredicateEvaluation, LongAndDeepPredicatesStayWithinSqliteLimits)
{
    // "self in %@" and "docId in %@" carry whole batches; a chain of ORs would
    // exceed SQLite's expression depth long before this.
    const PredicateTestGraph graph;
    // Builds 20000 docId strings and 20000 DocRev references with primary keys from 100000 up.
    // r4's real reference is added last, so only r4 can match among the objects.
    QVariantList ids;
    QVariantList objects;
    for (int i = 0; i < 20000; ++i) {
        ids.append(QStringLiteral("doc-%1").arg(i));
        objects.append(QVariant::fromValue(TDWPredicateObjectRef(PredicateTestGraph::StoreIdentifier, "DocRev", 100000 + i)));
    }
    objects.append(ref(graph, "r4"));
    const TDWPredicate byId = TDWPredicate::parse(QStringLiteral("docId IN %@"), {QVariant(ids)});
    // Of the twenty thousand ids, d1, d3 and d4 are expected to match, and d2 is not.
    EXPECT_EQ(graph.matchesInSql("Doc", byId, nullptr), QStringList({"d1", "d3", "d4"}));
    const TDWPredicate byObject = TDWPredicate::parse(QStringLiteral("self IN %@"), {QVariant(objects)});
    EXPECT_EQ(graph.matchesInSql("DocRev", byObject, nullptr), QStringList({"r4"}));
    // The same list goes through the in-memory path, where membership is checked against each
    // reference.
    EXPECT_EQ(graph.matchesInMemory("DocRev", byObject, nullptr), QStringList({"r4"}));

    QStringList terms;
    // 3000 OR terms; r1 to r4 match because their exportStatus is among 0..2999, while r5 has
    // none.
    for (int i = 0; i < 3000; ++i)
        terms.append(QStringLiteral("exportStatus == %1").arg(i));
    const TDWPredicate wide = TDWPredicate::parse(terms.join(QStringLiteral(" OR ")));
    EXPECT_EQ(graph.matchesInSql("DocRev", wide, nullptr), QStringList({"r1", "r2", "r3", "r4"}));

    // Nesting the parser takes but SQLite's parser would not is refused, not sent.
    const TDWPredicate deep = TDWPredicate::parse(QStringLiteral("NOT ").repeated(60) + QStringLiteral("latest == YES"));
    EXPECT_EQ(graph.matchesInMemory("DocRev", deep, nullptr), QStringList({"r1", "r3", "r4"}));
    TDWError error;
    // Through SQL the same predicate gives an empty list and an error naming the depth, not a
    // result.
    EXPECT_TRUE(graph.matchesInSql("DocRev", deep, &error).isEmpty());
    EXPECT_TRUE(error.localizedDescription().contains("nested too deeply")) << error.localizedDescription().toStdString();
}

} // namespace

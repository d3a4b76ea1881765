/*
 * Turns a predicate tree into one SQLite boolean expression plus its ordered bindings, built to
 * give the same 0 or 1 as evaluating the predicate in memory. translate() resets per-call state
 * and puts the parameters in scope, and predicate() then walks the logical nodes. comparison()
 * turns each side into a Value: one SQL expression (Single), a row source for a to-many key path
 * (Many), or an array (Aggregate). It combines them through EXISTS subqueries, IN lists or
 * tdw_predicate_test calls. Problems are recorded in m_failure rather than stopping the walk, and
 * translate() checks it at the end; every Sql carries its text and bindings together so each ?
 * meets its value in order.
 */
#include "platform/predicate/TDWPredicateSqlTranslator.h"

#include "platform/foundation/TDWNumber.h"
#include "platform/predicate/TDWPredicateObjectRef.h"
#include "platform/predicate/TDWPredicateOperators.h"
#include "platform/predicate/TDWPredicateSql.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

using namespace TDWPredicateTree;

namespace {

// Operators that compareSingles answers only between two strings; any other pair gives 0.
bool isStringOperator(Operator op)
{
    switch (op) {
    case Operator::Like:
    case Operator::BeginsWith:
    case Operator::EndsWith:
    case Operator::Contains:
    case Operator::In:
        return true;
    default:
        return false;
    }
}

// SQL for the four orderings; callers pass only orderings, and anything else falls to "=".
QString sqlOperator(Operator op)
{
    switch (op) {
    case Operator::Less: return QStringLiteral("<");
    case Operator::LessOrEqual: return QStringLiteral("<=");
    case Operator::Greater: return QStringLiteral(">");
    case Operator::GreaterOrEqual: return QStringLiteral(">=");
    default: return QStringLiteral("=");
    }
}

bool isOrdering(Operator op)
{
    return op == Operator::Less || op == Operator::LessOrEqual || op == Operator::Greater || op == Operator::GreaterOrEqual;
}

// SQLite's integers end at 2^63-1, but it compares them with doubles exactly, so
// a constant is bound as its integer or else as a double. An unsigned constant
// beyond that range which no double equals gives the doubles just below and just
// above it; none for every other value.
std::optional<std::pair<double, double>> doublesAroundInexact(const QVariant &constant)
{
    const std::optional<TDWNumber> number = TDWNumber::of(constant);
    // None for non-numbers, for non-integers and for integers within qint64.
    if (!number || !number->isInteger() || number->toSigned())
        return std::nullopt;
    const double nearest = number->toDouble();
    const int order = TDWNumber::of(nearest)->compare(*number);
    // A double that equals the number exactly needs no adjustment: 2^63, one past qint64, gives
    // none here and binds as that double.
    if (order == 0)
        return std::nullopt;
    // order > 0 means the double lies above the number. Taking 2^64 as the nearest double to
    // 2^64-1, the pair is the double just below 2^64 and 2^64 itself.
    return order > 0 ? std::pair(std::nextafter(nearest, 0.0), nearest) : std::pair(nearest, std::nextafter(nearest, HUGE_VAL));
}

QVariant sqlNumber(const QVariant &constant)
{
    // Dereferences TDWNumber::of unchecked, so the constant must be a number; bindingFor calls
    // this only for the Number category.
    const TDWNumber number = *TDWNumber::of(constant);
    const std::optional<qint64> integer = number.toSigned();
    // A value within qint64 binds as qlonglong; any other number, fractional or an unsigned beyond
    // that range, binds as a double.
    return integer ? QVariant(qlonglong(*integer)) : QVariant(number.toDouble());
}

} // namespace

TDWPredicateSqlTranslator::TDWPredicateSqlTranslator(const TDWPredicateSqlSchema &schema) : m_schema(schema)
{
}

bool TDWPredicateSqlTranslator::translate(const Node &root, const QString &entity, const QString &alias, TDWSqlFragment *out,
                                          const QVariantList &parameters)
{
    // Failure, value dependence and parameters are reset for each call; m_aliases is not reset
    // here, so alias numbers keep rising.
    m_failure.clear();
    m_valueDependent = false;
    m_parameters.clear();
    // Parameter i goes into scope under parameterName(i), the variable name the parser gave the
    // i-th %@, so those variables become parameter bindings.
    for (int i = 0; i < parameters.size(); ++i)
        m_parameters.insert(parameterName(i), parameterSingle(parameters[i], i));
    // The entity's table is looked up first, so an unknown entity fails before any SQL is built.
    table(entity);
    if (!m_failure.isEmpty())
        return false;
    m_self = Single{};
    m_self.alias = quote(alias);
    // The evaluated object itself is its primary key column qualified by the caller's alias, and
    // it is never NULL.
    m_self.expr = lit(m_self.alias + QLatin1Char('.') + quote(m_schema.primaryKeyColumn(entity)));
    m_self.type = Type::Object;
    m_self.entity = entity;
    m_self.nullable = false;
    const Sql sql = predicate(root, m_parameters);
    // The depth estimate runs only on SQL built without failure, and a failure it finds is
    // reported like any other.
    if (m_failure.isEmpty() && !fitsSqliteParser(sql.text))
        fail(QStringLiteral("the predicate is nested too deeply for SQL"));
    if (!m_failure.isEmpty())
        return false;
    // out is written only on success.
    out->sql = sql.text;
    out->bindings = sql.bindings;
    return true;
}

// Keeps the first reason given and drops later ones. It always returns false, so a caller can
// return its result directly.
bool TDWPredicateSqlTranslator::fail(const QString &why)
{
    if (m_failure.isEmpty())
        m_failure = why;
    return false;
}

// Wraps the identifier in double quotes and doubles any quote inside it: a"b becomes "a""b".
QString TDWPredicateSqlTranslator::quote(const QString &identifier)
{
    QString escaped = identifier;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::lit(const QString &text)
{
    return Sql{text, {}};
}

// Texts and bindings are joined in the same order, which keeps the i-th ? in the text matched with
// the i-th binding.
TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::cat(std::initializer_list<Sql> parts)
{
    Sql joined;
    for (const Sql &part : parts) {
        joined.text += part.text;
        joined.bindings += part.bindings;
    }
    return joined;
}

void TDWPredicateSqlTranslator::append(Sql *to, const Sql &part)
{
    to->text += part.text;
    to->bindings += part.bindings;
}

// AND or OR of terms, grouped by eight: SQLite parses a long flat chain into a
// tree as deep as the chain is long and refuses beyond 1000 levels.
TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::join(const QList<Sql> &terms, bool conjunction)
{
    constexpr qsizetype Group = 8;
    // With no terms, an AND is 1 and an OR is 0.
    if (terms.isEmpty())
        return boolean(conjunction);
    if (terms.size() > Group) {
        QList<Sql> groups;
        // Each group holds ceil(n/8) terms, which makes at most eight groups. 20 terms give six
        // groups of three and one of two, joined flat. 100 terms give seven groups of 13 and one
        // of 9, and each group of 13 is split again.
        const qsizetype size = (terms.size() + Group - 1) / Group;
        for (qsizetype i = 0; i < terms.size(); i += size)
            groups.append(join(terms.mid(i, size), conjunction));
        return join(groups, conjunction);
    }
    // The chain is parenthesised, so it keeps its grouping inside an enclosing NOT or chain.
    Sql joined = lit(QStringLiteral("("));
    for (qsizetype i = 0; i < terms.size(); ++i) {
        if (i)
            append(&joined, lit(conjunction ? QStringLiteral(" AND ") : QStringLiteral(" OR ")));
        append(&joined, terms[i]);
    }
    append(&joined, lit(QStringLiteral(")")));
    return joined;
}

// An estimate, from above, of how deep SQLite's parser stack goes on this text:
// its stack holds 100 entries, and a subquery opened inside another takes about
// ten of them. Double-quoted identifiers are skipped.
bool TDWPredicateSqlTranslator::fitsSqliteParser(const QString &sql)
{
    // A parenthesis opening SELECT weighs 11, one opening CASE weighs 7, and any other weighs 4,
    // against a budget of 90. Eight nested subqueries reach 88 and pass; a ninth reaches 99 and
    // fails.
    constexpr int Budget = 90;
    QList<int> open;
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        // Each double quote toggles the state, so a doubled quote inside an identifier toggles
        // twice and leaves it unchanged.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (quoted)
            continue;
        if (c == QLatin1Char('(')) {
            const QStringView rest = QStringView(sql).mid(i + 1);
            const int weight = rest.startsWith(QLatin1String("SELECT")) ? 11 : rest.startsWith(QLatin1String("CASE")) ? 7 : 4;
            open.append(weight);
            depth += weight;
            if (depth > Budget)
                return false;
        } else if (c == QLatin1Char(')') && !open.isEmpty()) {
            // Each ) gives back the weight of its own (; an unmatched ) is ignored.
            depth -= open.takeLast();
        }
    }
    return true;
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::boolean(bool value)
{
    return lit(value ? QStringLiteral("1") : QStringLiteral("0"));
}

QString TDWPredicateSqlTranslator::table(const QString &entity)
{
    const QString name = m_schema.tableForEntity(entity);
    // An unknown entity records a failure but still gives a quoted empty name, so building goes
    // on; translate() then discards the result.
    if (name.isEmpty())
        fail(QStringLiteral("the entity %1 has no table").arg(entity));
    return quote(name);
}

QString TDWPredicateSqlTranslator::newAlias()
{
    // Aliases are tdwp followed by a rising counter. isUncorrelated reads that number back to tell
    // a collection's own aliases from earlier ones.
    return quote(QStringLiteral("tdwp%1").arg(++m_aliases));
}

TDWPredicateSqlTranslator::Single TDWPredicateSqlTranslator::nilSingle()
{
    Single nil;
    // A NULL literal with no binding, marked as a constant.
    nil.expr = lit(QStringLiteral("NULL"));
    nil.isConstant = true;
    return nil;
}

// ---- predicates -------------------------------------------------------------

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::predicate(const Node &node, const Scope &scope)
{
    // Logical nodes map one to one onto SQL; a kind not listed gives 0.
    switch (node.kind) {
    case Node::Kind::True:
        return boolean(true);
    case Node::Kind::False:
        return boolean(false);
    case Node::Kind::Not:
        // Only the first child is negated.
        return cat({lit(QStringLiteral("(NOT ")), predicate(*node.children.front(), scope), lit(QStringLiteral(")"))});
    case Node::Kind::And:
    case Node::Kind::Or: {
        QList<Sql> terms;
        for (const NodePtr &child : node.children)
            terms.append(predicate(*child, scope));
        // The children of AND or OR are translated in order and chained in groups by join().
        return join(terms, node.kind == Node::Kind::And);
    }
    case Node::Kind::Comparison:
        return comparison(node, scope);
    }
    return boolean(false);
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::comparison(const Node &node, const Scope &scope)
{
    // A SUBQUERY count compared with 0 may become an IN or EXISTS test; otherwise both sides are
    // translated in the general way.
    if (std::optional<Sql> sql = membership(node, scope))
        return *sql;
    const Value left = value(*node.lhs, scope);
    const Value right = value(*node.rhs, scope);
    // After a failure the SQL is discarded; 0 just keeps the text well formed.
    if (!m_failure.isEmpty())
        return boolean(false);
    // A collection on the left is tested element by element, except under a direct CONTAINS, where
    // the whole collection is the container. So children CONTAINS $x asks whether $x is among the
    // rows, not whether each row contains $x.
    const bool iterate = left.kind != Value::Kind::Single
        && !(node.modifier == Modifier::Direct && node.op == Operator::Contains);
    if (!iterate)
        return testAgainstRight(node, left, right);
    const Tester test = [&](const Single &element) {
        Value single;
        single.single = element;
        return testAgainstRight(node, single, right);
    };
    // ALL needs every element to pass, meaning no failing element exists. Any other modifier needs
    // one passing element, with a nil anchor tested as nil.
    return node.modifier == Modifier::All ? allOf(left, test) : anyOf(left, test, true);
}

// SUBQUERY(collection, $x, P).@count == 0, != 0 or > 0 as whether the owner of
// the collection is among the owners of rows meeting P, when P names nothing
// outside the subquery: the rows are then read once for all outer rows.
// Otherwise as whether such a row exists.
// The owner column of a row may be NULL, and `x IN` a list holding NULL is NULL,
// not 0, so those rows are left out, and a NULL owner is a member of nothing.
std::optional<TDWPredicateSqlTranslator::Sql> TDWPredicateSqlTranslator::membership(const Node &node, const Scope &scope)
{
    const Expression &lhs = *node.lhs;
    const Expression &rhs = *node.rhs;
    // Applies only when SUBQUERY(...).@count is the whole left side, with no ANY or ALL.
    const bool testsCount = node.modifier == Modifier::Direct && lhs.kind == Expression::Kind::KeyPath && lhs.operand
        && lhs.operand->kind == Expression::Kind::Subquery && lhs.keys == QStringList{QStringLiteral("@count")};
    // The right side must be exactly the integer constant 0; 0.0 or a variable takes the general
    // path.
    const bool againstZero = rhs.kind == Expression::Kind::Constant && rhs.constant.metaType().id() == QMetaType::LongLong
        && rhs.constant.toLongLong() == 0;
    // ==, != and > are answered here; != 0 and > 0 both ask whether some row passes.
    if (!testsCount || !againstZero || (node.op != Operator::Equal && node.op != Operator::NotEqual && node.op != Operator::Greater))
        return std::nullopt;
    const Value rows = value(*lhs.operand, scope);
    // A SUBQUERY over nil yields an empty array rather than rows, and is left to the general path.
    if (!m_failure.isEmpty() || rows.kind != Value::Kind::Many)
        return std::nullopt;
    const Source &source = rows.many;
    const bool none = node.op == Operator::Equal;
    // There is no owner column after a second to-many step, and a condition may name outer rows.
    // Either case rules out reading the rows once, so an EXISTS tied to the outer row is used.
    if (source.owner.text.isEmpty() || !isUncorrelated(source)) {
        // Still no need to count them all: the first row found answers.
        return cat({lit(none ? QStringLiteral("(NOT EXISTS (SELECT 1 FROM ") : QStringLiteral("(EXISTS (SELECT 1 FROM ")), source.from,
                    lit(QStringLiteral(" WHERE ")), source.where, lit(QStringLiteral("))"))});
    }
    const QString column = source.memberColumn;
    // The inner SELECT uses filter, the condition without the link to the owner, so it no longer
    // depends on the outer row. The owner is then matched against the member column of every
    // passing row.
    const Sql member = cat({lit(QStringLiteral("(")), source.owner, lit(QStringLiteral(" IS NOT NULL AND ")), source.owner,
                            lit(QStringLiteral(" IN (SELECT ") + column + QStringLiteral(" FROM ")), source.from,
                            lit(QStringLiteral(" WHERE ") + column + QStringLiteral(" IS NOT NULL AND ")), source.filter, lit(QStringLiteral("))"))});
    if (none)
        return cat({lit(QStringLiteral("(NOT ")), member, lit(QStringLiteral(")"))});
    return member;
}

// Whether the condition of a collection names only the collection's own rows:
// every qualified column in it belongs to an alias made for the collection.
// Constants are bound, never written into the text, so the qualifiers found are
// all aliases.
bool TDWPredicateSqlTranslator::isUncorrelated(const Source &source) const
{
    // Matches each double-quoted identifier followed by a dot, allowing doubled quotes inside it.
    static const QRegularExpression qualifier(QStringLiteral("\"((?:[^\"]|\"\")*)\"\\."));
    static const QRegularExpression ownAlias(QStringLiteral("^tdwp([0-9]+)$"));
    for (const QRegularExpressionMatch &match : qualifier.globalMatch(source.filter.text)) {
        const QRegularExpressionMatch alias = ownAlias.match(match.captured(1));
        // A qualifier not of the form tdwpN, such as the caller's alias, was made outside the
        // collection, and so was one numbered below the collection's own alias. With firstAlias 3,
        // "tdwp2". marks a correlated condition, while "tdwp4". from a nested key path does not.
        if (!alias.hasMatch() || alias.captured(1).toInt() < source.firstAlias)
            return false;
    }
    return true;
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::testAgainstRight(const Node &node, const Value &left, const Value &right)
{
    // For IN the right side is the container and the left side the element; under iteration the
    // left is already a single element.
    if (node.op == Operator::In)
        return containsSql(right, left.single, node.options);
    // A collection on the right passes when any of its elements does.
    if (right.kind != Value::Kind::Single)
        return anyOf(right, [&](const Single &element) { return testPair(node, left, element); }, true);
    return testPair(node, left, right.single);
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::testPair(const Node &node, const Value &left, const Single &right)
{
    // CONTAINS reads the left side as the container, the reverse of IN.
    if (node.op == Operator::Contains)
        return containsSql(left, right, node.options);
    return compareSingles(node.op, node.options, left.single, right);
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::containsSql(const Value &container, const Single &element, int options)
{
    switch (container.kind) {
    case Value::Kind::Many:
        // A collection cut short by nil is no collection: it contains nothing.
        return anyOf(container, [&](const Single &item) { return compareSingles(Operator::Equal, options, item, element); }, false);
    case Value::Kind::Aggregate:
        // An array literal is tested as an IN list (see inList).
        return inList(container, element, options);
    case Value::Kind::Single:
        break;
    }
    const Single &text = container.single;
    // Only strings and nil get past this check, and compareSingles then answers 0 unless both are
    // strings. 'abc' CONTAINS 'b' becomes a tdw_predicate_test call.
    const bool strings = (text.type == Type::String || text.type == Type::Nil)
        && (element.type == Type::String || element.type == Type::Nil);
    if (!strings)
        return boolean(false);
    return compareSingles(Operator::Contains, options, text, element);
}

// Membership in an array: constants of the element's kind go into one IN list
// (no limit on their number, where a chain of ORs would hit SQLite's depth
// limit); nil and other expressions are tested one by one.
TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::inList(const Value &aggregate, const Single &element, int options)
{
    // With [c] or [d] options on a string element, the element and each listed string are both
    // folded before comparing.
    const bool folded = element.type == Type::String && options != 0;
    QList<Sql> terms;
    Sql list;
    int listed = 0;
    bool hasNil = false;
    for (const Value &item : aggregate.elements) {
        const Single &candidate = item.single;
        // The list holds only constants tested against a non-constant, non-nil element; every
        // other pair gets its own equality term.
        if (!candidate.isConstant || element.isConstant || element.type == Type::Nil) {
            terms.append(compareSingles(Operator::Equal, options, element, candidate));
            continue;
        }
        // Nil constants add one IS NULL term at the end instead of entries in the list.
        if (candidate.type == Type::Nil) {
            hasNil = true;
            continue;
        }
        // A constant of another kind (or another entity) never equals the element.
        if (candidate.type != element.type || (element.type == Type::Object && !refersToEntity(candidate, element.entity)))
            continue;
        // The entry may come from the value itself, folded into a binding or written into the
        // text. SQL with a parameter here therefore cannot be reused for other values.
        readsValueOf(candidate);
        if (doublesAroundInexact(candidate.constant))
            continue; // equals no number SQLite holds
        Sql entry;
        if (folded)
            entry = Sql{QStringLiteral("?"), {TDWPredicateOperators::fold(candidate.constant.toString(), options)}};
        else if (candidate.constant.metaType().id() == QMetaType::LongLong)
            entry = lit(QString::number(candidate.constant.toLongLong()));   // inlined: no limit on their number
        else
            entry = candidate.expr;
        // Every entry after the first is preceded by a comma.
        append(&list, cat({lit(listed++ ? QStringLiteral(", ") : QString()), entry}));
    }
    if (listed) {
        // The subject is folded by tdw_predicate_fold with the same options used on the list
        // entries.
        const Sql subject = folded ? cat({lit(QStringLiteral("tdw_predicate_fold(")), element.expr,
                                          lit(QStringLiteral(", %1)").arg(options))})
                                   : element.expr;
        // The IN term comes first. IS NOT NULL keeps it 0 rather than NULL when the element is
        // NULL: NULL IN (1, 2) is NULL, and ANDed with 0 it gives 0.
        terms.prepend(cat({lit(QStringLiteral("(")), subject, lit(QStringLiteral(" IN (")), list,
                           lit(QStringLiteral(") AND ")), element.expr, lit(QStringLiteral(" IS NOT NULL)"))}));
    }
    if (hasNil)
        terms.append(cat({lit(QStringLiteral("(")), element.expr, lit(QStringLiteral(" IS NULL)"))}));
    // All terms are ORed together; with none at all, as for an empty array, the result is 0.
    return join(terms, false);
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::compareSingles(Operator op, int options, const Single &a, const Single &b)
{
    // The operator reaches tdw_predicate_test as its enum number and the options as an int, with
    // both operands as SQL expressions.
    const auto call = [&]() {
        return cat({lit(QStringLiteral("tdw_predicate_test(%1, %2, ").arg(int(op)).arg(options)), a.expr,
                    lit(QStringLiteral(", ")), b.expr, lit(QStringLiteral(")"))});
    };
    const auto isNull = [](const Single &s, bool negate) {
        return cat({lit(QStringLiteral("(")), s.expr, lit(negate ? QStringLiteral(" IS NOT NULL)") : QStringLiteral(" IS NULL)"))});
    };
    if (a.type == Type::Number && b.type == Type::Number) {
        // Numbers that SQLite cannot hold are dealt with before any other rule.
        if (const std::optional<Sql> sql = compareWithInexactNumber(op, options, a, b))
            return *sql;
    }
    if (op == Operator::Equal || op == Operator::NotEqual) {
        const bool negate = op == Operator::NotEqual;
        // Nil equals nil; nil against an expression becomes IS NULL or IS NOT NULL.
        if (a.type == Type::Nil && b.type == Type::Nil)
            return boolean(!negate);
        if (a.type == Type::Nil)
            return isNull(b, negate);
        if (b.type == Type::Nil)
            return isNull(a, negate);
        if (a.type == Type::Object && b.type == Type::Object)
            return equalObjects(negate, a, b);
        if (a.type != b.type) {
            // Values of different kinds are equal only when both are nil.
            if (a.isConstant || b.isConstant)
                return boolean(negate);
            return cat({lit(negate ? QStringLiteral("(NOT (") : QStringLiteral("((")), a.expr,
                        lit(QStringLiteral(" IS NULL AND ")), b.expr, lit(QStringLiteral(" IS NULL))"))});
        }
        // Folded string equality goes through tdw_predicate_test. Otherwise IS and IS NOT are
        // used, which give 0 or 1 even with NULL: NULL IS 'a' is 0.
        if (a.type == Type::String && options != 0)
            return call();
        return cat({lit(QStringLiteral("(")), a.expr, lit(negate ? QStringLiteral(" IS NOT ") : QStringLiteral(" IS ")), b.expr,
                    lit(QStringLiteral(")"))});
    }
    if (isStringOperator(op)) {
        // String operators need two strings; a nil constant on either side gives 0.
        if (a.type != Type::String || b.type != Type::String)
            return boolean(false);
        return call();
    }
    // Ordering: numbers, strings and dates, each only with its own kind.
    if (a.type != b.type || (a.type != Type::Number && a.type != Type::String && a.type != Type::Date))
        return boolean(false);
    // Folded string orderings go through tdw_predicate_test.
    if (a.type == Type::String && options != 0)
        return call();
    // Plain ordering: a column x against a constant becomes (x < ? AND x IS NOT NULL).
    Sql sql = cat({lit(QStringLiteral("(")), a.expr, lit(QLatin1Char(' ') + sqlOperator(op) + QLatin1Char(' ')), b.expr});
    // NULL AND 0 is 0 in SQL, so these keep the result 0 or 1 when a side is nil.
    if (!a.isConstant)
        sql = cat({sql, lit(QStringLiteral(" AND ")), a.expr, lit(QStringLiteral(" IS NOT NULL"))});
    if (!b.isConstant)
        sql = cat({sql, lit(QStringLiteral(" AND ")), b.expr, lit(QStringLiteral(" IS NOT NULL"))});
    return cat({sql, lit(QStringLiteral(")"))});
}

// A number constant SQLite cannot hold (see doublesAroundInexact) equals no
// stored number, and is ordered as the double just beyond it on the far side of
// the comparison: x < c is x <= the double below c, x > c is x >= the one above.
std::optional<TDWPredicateSqlTranslator::Sql> TDWPredicateSqlTranslator::compareWithInexactNumber(Operator op, int options,
                                                                                                 const Single &a, const Single &b)
{
    const auto aAround = doublesAroundInexact(a.constant);
    const auto bAround = doublesAroundInexact(b.constant);
    if (!aAround && !bAround)
        return std::nullopt;
    // The direction chosen depends on the parameter's value, and the chosen double is bound as a
    // new constant, so the SQL is marked value-dependent.
    readsValueOf(a);
    readsValueOf(b);
    // Two constants are decided now by the in-memory operator.
    if (a.isConstant && b.isConstant)
        return boolean(TDWPredicateOperators::test(op, options, a.constant, b.constant));
    // An inexact constant equals no stored value, so != gives 1, and == and the string operators
    // give 0.
    if (!isOrdering(op))
        return boolean(op == Operator::NotEqual);
    const bool aIsGreater = op == Operator::Greater || op == Operator::GreaterOrEqual;
    const Operator nonStrict = aIsGreater ? Operator::GreaterOrEqual : Operator::LessOrEqual;
    // Taking 2^64 as the nearest double to c = 2^64-1, x < c becomes x <= the double just below
    // 2^64, and c < x becomes 2^64 <= x. Strict and non-strict forms map the same way, since no
    // stored value equals c.
    if (aAround)
        return compareSingles(nonStrict, options, constantSingle(aIsGreater ? aAround->first : aAround->second), b);
    return compareSingles(nonStrict, options, a, constantSingle(aIsGreater ? bAround->second : bAround->first));
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::equalObjects(bool negate, const Single &a, const Single &b)
{
    // With one constant, that constant is checked against the other side's entity.
    const Single &constant = a.isConstant ? a : b;
    const Single &other = a.isConstant ? b : a;
    // Two object constants are decided now by whether they refer to the same object.
    if (a.isConstant && b.isConstant) {
        readsValueOf(a);
        readsValueOf(b);
        return boolean(negate != a.constant.value<TDWPredicateObjectRef>().refersToSameObject(
                                    b.constant.value<TDWPredicateObjectRef>()));
    }
    if (constant.isConstant) {
        // A constant that cannot name a row of the other side's entity in this store never equals
        // it.
        if (!refersToEntity(constant, other.entity))
            return boolean(negate);
    } else if (table(a.entity) != table(b.entity)) {
        // Two expressions over different tables hold keys of different rows, so they match only
        // when both are NULL.
        return cat({lit(negate ? QStringLiteral("(NOT (") : QStringLiteral("((")), a.expr,
                    lit(QStringLiteral(" IS NULL AND ")), b.expr, lit(QStringLiteral(" IS NULL))"))});
    }
    // Otherwise primary keys are compared with IS; an object constant is bound as its primary key.
    return cat({lit(QStringLiteral("(")), a.expr, lit(negate ? QStringLiteral(" IS NOT ") : QStringLiteral(" IS ")), b.expr,
                lit(QStringLiteral(")"))});
}

// Whether an object constant can name a row of the entity in this store.
bool TDWPredicateSqlTranslator::refersToEntity(const Single &constant, const QString &entity) const
{
    const TDWPredicateObjectRef ref = constant.constant.value<TDWPredicateObjectRef>();
    const QString store = m_schema.storeIdentifier();
    // Entity names must match. Stores are compared only when both the schema and the reference
    // name one, so a reference with no store identifier matches any store.
    return ref.entity() == entity && (store.isEmpty() || ref.storeIdentifier().isEmpty() || ref.storeIdentifier() == store);
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::anyOf(const Value &value, const Tester &test, bool whenNil)
{
    // A single value is tested as it is; an array passes when any element passes, nested elements
    // included.
    switch (value.kind) {
    case Value::Kind::Single:
        return test(value.single);
    case Value::Kind::Aggregate: {
        QList<Sql> terms;
        for (const Value &element : value.elements)
            terms.append(anyOf(element, test, whenNil));
        return join(terms, false);
    }
    case Value::Kind::Many:
        break;
    }
    const Source &source = value.many;
    // A row passes when it belongs to the collection (where) and its element passes the test.
    const Sql exists = cat({lit(QStringLiteral("EXISTS (SELECT 1 FROM ")), source.from, lit(QStringLiteral(" WHERE ")),
                            source.where, lit(QStringLiteral(" AND ")), test(source.element), lit(QStringLiteral(")"))});
    // Without whenNil, or when the anchor object is never NULL, the plain EXISTS is enough.
    if (!whenNil || source.anchorIsNull.text.isEmpty())
        return exists;
    // In memory a key path that meets nil before its collection is nil itself.
    return cat({lit(QStringLiteral("(CASE WHEN ")), source.anchorIsNull, lit(QStringLiteral(" THEN ")), test(nilSingle()),
                lit(QStringLiteral(" ELSE ")), exists, lit(QStringLiteral(" END)"))});
}

TDWPredicateSqlTranslator::Sql TDWPredicateSqlTranslator::allOf(const Value &value, const Tester &test)
{
    // Every element must pass, so an empty array or an empty collection passes.
    switch (value.kind) {
    case Value::Kind::Single:
        return test(value.single);
    case Value::Kind::Aggregate: {
        QList<Sql> terms;
        for (const Value &element : value.elements)
            terms.append(allOf(element, test));
        return join(terms, true);
    }
    case Value::Kind::Many:
        break;
    }
    const Source &source = value.many;
    // The test must give 0 or 1 here: NOT of NULL is NULL, which would let a failing row go
    // unnoticed.
    const Sql none = cat({lit(QStringLiteral("NOT EXISTS (SELECT 1 FROM ")), source.from, lit(QStringLiteral(" WHERE ")),
                          source.where, lit(QStringLiteral(" AND NOT ")), test(source.element), lit(QStringLiteral(")"))});
    // A possibly NULL anchor always gets the CASE, because ALL over nil is the test applied to
    // nil.
    if (source.anchorIsNull.text.isEmpty())
        return none;
    return cat({lit(QStringLiteral("(CASE WHEN ")), source.anchorIsNull, lit(QStringLiteral(" THEN ")), test(nilSingle()),
                lit(QStringLiteral(" ELSE ")), none, lit(QStringLiteral(" END)"))});
}

// ---- values -----------------------------------------------------------------

TDWPredicateSqlTranslator::Value TDWPredicateSqlTranslator::value(const Expression &expression, const Scope &scope)
{
    // Each expression kind maps to a Value; SUBQUERY leaves the switch and is built below it.
    Value result;
    switch (expression.kind) {
    case Expression::Kind::Constant:
        result.single = constantSingle(expression.constant);
        return result;
    case Expression::Kind::Self:
        result.single = m_self;
        return result;
    case Expression::Kind::Variable: {
        const auto it = scope.constFind(expression.variable);
        // An unknown variable records a failure and leaves the default result.
        if (it == scope.constEnd())
            fail(QStringLiteral("the variable $%1 has no value").arg(expression.variable));
        else
            result.single = *it;
        return result;
    }
    case Expression::Kind::KeyPath: {
        Value start;
        // A key path starts from its operand, or from the evaluated object when it has none.
        if (expression.operand)
            start = value(*expression.operand, scope);
        else
            start.single = m_self;
        return applyKeys(start, expression.keys);
    }
    case Expression::Kind::Aggregate:
        result.kind = Value::Kind::Aggregate;
        result.elements.reserve(expression.elements.size());
        for (const ExpressionPtr &element : expression.elements) {
            result.elements.append(value(*element, scope));
            // Array elements must be single values, so a key path to a to-many relationship inside
            // an array fails.
            if (result.elements.back().kind != Value::Kind::Single)
                fail(QStringLiteral("an array element must be a single value, not a collection"));
        }
        return result;
    case Expression::Kind::Subquery:
        break;
    }
    const Value collection = value(*expression.operand, scope);
    // A SUBQUERY over nil is an empty array, so its @count is 0 and ANY over it is 0.
    if (collection.kind == Value::Kind::Single && collection.single.type == Type::Nil) {
        result.kind = Value::Kind::Aggregate;
        return result;
    }
    // Anything else that is not rows, such as an attribute, fails.
    if (collection.kind != Value::Kind::Many) {
        fail(QStringLiteral("SUBQUERY needs a key path to a to-many relationship"));
        return result;
    }
    // The subquery variable names the row's element only inside the condition; the caller's scope
    // is unchanged.
    Scope inner = scope;
    inner.insert(expression.variable, collection.many.element);
    result.kind = Value::Kind::Many;
    result.many = collection.many;
    const Sql condition = predicate(*expression.predicate, inner);
    // where gains the condition, for counting and EXISTS; filter gains it without the link to the
    // owner, for membership().
    result.many.where = cat({collection.many.where, lit(QStringLiteral(" AND ")), condition});
    result.many.filter = collection.many.filter.text.isEmpty() ? condition
                                                               : cat({collection.many.filter, lit(QStringLiteral(" AND ")), condition});
    // The elements that pass form a collection even when the key path met nil.
    result.many.anchorIsNull = Sql{};
    return result;
}

TDWPredicateSqlTranslator::Single TDWPredicateSqlTranslator::constantSingle(const QVariant &constant)
{
    // Nil and unrecognised kinds return nilSingle() instead, with no binding.
    Single single;
    single.isConstant = true;
    single.constant = constant;
    single.nullable = false;
    switch (TDWPredicateOperators::category(constant)) {
    case TDWPredicateOperators::Category::Nil:
    case TDWPredicateOperators::Category::Other:
        return nilSingle();
    case TDWPredicateOperators::Category::Number:
        single.type = Type::Number;
        break;
    case TDWPredicateOperators::Category::String:
        single.type = Type::String;
        break;
    case TDWPredicateOperators::Category::Date:
        single.type = Type::Date;
        break;
    case TDWPredicateOperators::Category::Data:
        single.type = Type::Data;
        break;
    case TDWPredicateOperators::Category::Object:
        single.type = Type::Object;
        single.entity = constant.value<TDWPredicateObjectRef>().entity();
        // Bound rather than written in, so a hot fetch with an object argument
        // reuses one prepared statement instead of compiling one per object.
        break;
    }
    // Every other kind becomes a ? carrying its binding.
    single.expr = Sql{QStringLiteral("?"), {bindingFor(constant)}};
    return single;
}

QVariant TDWPredicateSqlTranslator::bindingFor(const QVariant &constant)
{
    // Each kind is bound in the form SQLite stores: dates as REAL seconds from the reference date
    // and objects as their primary key. Nil and unrecognised kinds give an invalid QVariant, which
    // bindValues binds as NULL.
    switch (TDWPredicateOperators::category(constant)) {
    case TDWPredicateOperators::Category::Nil:
    case TDWPredicateOperators::Category::Other:
        break;
    case TDWPredicateOperators::Category::Number:
        return sqlNumber(constant);
    case TDWPredicateOperators::Category::String:
        return constant.toString();
    case TDWPredicateOperators::Category::Date:
        return TDWPredicateSql::secondsSinceReferenceDate(constant.toDateTime());
    case TDWPredicateOperators::Category::Data:
        return constant.toByteArray();
    case TDWPredicateOperators::Category::Object:
        return constant.value<TDWPredicateObjectRef>().primaryKey();
    }
    return {};
}

TDWPredicateSqlTranslator::Single TDWPredicateSqlTranslator::parameterSingle(const QVariant &constant, int index)
{
    Single single = constantSingle(constant);
    // The binding becomes the parameter's index, so a cached fragment can be resolved against new
    // values. Nil has no binding and stays a NULL literal, which is why signature() gives nil its
    // own kind.
    single.isParameter = true;
    if (!single.expr.bindings.isEmpty())
        single.expr.bindings = {QVariant::fromValue(TDWSqlParameterBinding{index})};
    return single;
}

void TDWPredicateSqlTranslator::readsValueOf(const Single &single)
{
    // Marks the SQL as depending on a parameter's actual value, not only its kind, so
    // TDWPredicateShape does not keep it.
    if (single.isParameter)
        m_valueDependent = true;
}

QString TDWPredicateSqlTranslator::signature(const QVariant &constant) const
{
    // An array has no signature, so TDWPredicateShape then translates with the values every time.
    if (constant.metaType().id() == QMetaType::QVariantList)
        return {};
    switch (TDWPredicateOperators::category(constant)) {
    case TDWPredicateOperators::Category::Nil:
    case TDWPredicateOperators::Category::Other:
        return QStringLiteral("0");
    case TDWPredicateOperators::Category::Number:
        // Numbers SQLite cannot hold are compared through the doubles around them.
        return doublesAroundInexact(constant) ? QStringLiteral("N") : QStringLiteral("n");
    case TDWPredicateOperators::Category::String:
        return QStringLiteral("s");
    case TDWPredicateOperators::Category::Date:
        return QStringLiteral("d");
    case TDWPredicateOperators::Category::Data:
        return QStringLiteral("b");
    case TDWPredicateOperators::Category::Object: {
        Single object;
        object.constant = constant;
        const TDWPredicateObjectRef ref = constant.value<TDWPredicateObjectRef>();
        // Objects carry their entity and whether they can name a row in this store, as in o1:Doc.
        // Both decide between a fixed answer and a key comparison.
        return QStringLiteral("o%1:%2").arg(refersToEntity(object, ref.entity()) ? 1 : 0).arg(ref.entity());
    }
    }
    return {};
}

QVariantList TDWPredicateSqlTranslator::resolved(const QVariantList &bindings, const QVariantList &parameters)
{
    QVariantList values;
    values.reserve(bindings.size());
    const QMetaType parameter = QMetaType::fromType<TDWSqlParameterBinding>();
    // Each parameter binding is replaced by the current value at its index, converted as
    // bindingFor does; parameters must hold every index used.
    for (const QVariant &binding : bindings)
        values.append(binding.metaType() == parameter ? bindingFor(parameters[static_cast<const TDWSqlParameterBinding *>(binding.constData())->index])
                                                      : binding);
    return values;
}

TDWPredicateSqlTranslator::Value TDWPredicateSqlTranslator::applyKeys(Value current, const QStringList &keys)
{
    for (const QString &key : keys) {
        // Keys stop at the first failure.
        if (!m_failure.isEmpty())
            break;
        current = applyKey(current, key);
    }
    return current;
}

TDWPredicateSqlTranslator::Value TDWPredicateSqlTranslator::applyKey(const Value &current, const QString &key)
{
    Value result;
    // For @count, rows are counted by a subselect, an array by its length, and nil as 0.
    if (key == QLatin1String("@count")) {
        result.single.type = Type::Number;
        result.single.nullable = false;
        switch (current.kind) {
        case Value::Kind::Many:
            result.single.expr = cat({lit(QStringLiteral("(SELECT COUNT(*) FROM ")), current.many.from,
                                      lit(QStringLiteral(" WHERE ")), current.many.where, lit(QStringLiteral(")"))});
            return result;
        case Value::Kind::Aggregate:
            result.single = constantSingle(qlonglong(current.elements.size()));
            return result;
        case Value::Kind::Single:
            if (current.single.type == Type::Nil) {
                result.single = constantSingle(qlonglong(0));
                return result;
            }
            fail(QStringLiteral("@count needs a to-many relationship"));
            return result;
        }
    }
    switch (current.kind) {
    case Value::Kind::Aggregate:
        // A key over an array applies to each element and gives an array.
        result.kind = Value::Kind::Aggregate;
        for (const Value &element : current.elements)
            result.elements.append(applyKey(element, key));
        return result;
    case Value::Kind::Single:
        // Keys of a value that is not a stored object (or of an object constant) are nil, as in memory.
        if (current.single.type != Type::Object || current.single.isConstant) {
            result.single = nilSingle();
            return result;
        }
        // A to-many relationship opens a collection of the destination's rows; an attribute or a
        // to-one key reads a column.
        if (const auto relationship = m_schema.relationship(current.single.entity, key); relationship && relationship->toMany)
            return firstCollection(current.single, relationship->destinationEntity, relationship->inverseColumn);
        result.single = keyOfObject(current.single, key);
        return result;
    case Value::Kind::Many:
        break;
    }
    result = current;
    const Single &element = current.many.element;
    // Keys of non-object elements are nil, row by row.
    if (element.type != Type::Object || element.isConstant) {
        result.many.element = nilSingle();
        return result;
    }
    const auto relationship = m_schema.relationship(element.entity, key);
    // An attribute or to-one key maps each row's element to that column and leaves the rows
    // unchanged.
    if (!relationship || !relationship->toMany) {
        result.many.element = keyOfObject(element, key);
        return result;
    }
    // A further to-many step: a nil element stays one nil element, as in memory.
    result.many.owner = Sql{};
    const QString alias = newAlias();
    const QString destination = table(relationship->destinationEntity);
    const Sql link = cat({lit(QStringLiteral(" ON ") + alias + QLatin1Char('.') + quote(relationship->inverseColumn) + QStringLiteral(" = ")),
                          element.expr});
    const QString pk = alias + QLatin1Char('.') + quote(m_schema.primaryKeyColumn(relationship->destinationEntity));
    // A nullable element needs a LEFT JOIN. A NULL element yields one row with a NULL key, kept by
    // the IS NULL test, so it stays one nil element. A non-NULL element with no destination rows
    // yields a NULL row, which is filtered out.
    if (element.nullable) {
        result.many.from = cat({current.many.from, lit(QStringLiteral(" LEFT JOIN ") + destination + QLatin1Char(' ') + alias), link});
        result.many.where = cat({current.many.where, lit(QStringLiteral(" AND (") + pk + QStringLiteral(" IS NOT NULL OR ")),
                                 element.expr, lit(QStringLiteral(" IS NULL)"))});
    } else {
        // An element that is never NULL takes a plain JOIN.
        result.many.from = cat({current.many.from, lit(QStringLiteral(" JOIN ") + destination + QLatin1Char(' ') + alias), link});
    }
    Single reached;
    reached.expr = lit(pk);
    reached.type = Type::Object;
    reached.entity = relationship->destinationEntity;
    // The reached key can be NULL only through the LEFT JOIN above.
    reached.nullable = element.nullable;
    reached.alias = alias;
    result.many.element = reached;
    return result;
}

TDWPredicateSqlTranslator::Value TDWPredicateSqlTranslator::firstCollection(const Single &object, const QString &destination,
                                                                            const QString &inverse)
{
    Value result;
    result.kind = Value::Kind::Many;
    const QString alias = newAlias();
    // The rows of the destination table whose inverse column holds the object's key.
    result.many.from = lit(table(destination) + QLatin1Char(' ') + alias);
    result.many.where = cat({lit(alias + QLatin1Char('.') + quote(inverse) + QStringLiteral(" = ")), object.expr});
    result.many.owner = object.expr;
    // owner and memberColumn let membership() ask instead whether the owner is among the inverse
    // values of the passing rows.
    result.many.memberColumn = alias + QLatin1Char('.') + quote(inverse);
    // The condition starts as 1, with no link to the owner; SUBQUERY adds to it.
    result.many.filter = lit(QStringLiteral("1"));
    // The collection's own alias number, just taken by newAlias(); isUncorrelated treats
    // qualifiers from this number upward as the collection's own.
    result.many.firstAlias = m_aliases;
    // Only an object that may be NULL gets an anchorIsNull test, used by anyOf and allOf.
    if (object.nullable)
        result.many.anchorIsNull = cat({lit(QStringLiteral("(")), object.expr, lit(QStringLiteral(" IS NULL)"))});
    Single element;
    element.expr = lit(alias + QLatin1Char('.') + quote(m_schema.primaryKeyColumn(destination)));
    element.type = Type::Object;
    element.entity = destination;
    // A row found by the join always has its primary key.
    element.nullable = false;
    element.alias = alias;
    result.many.element = element;
    return result;
}

TDWPredicateSqlTranslator::Single TDWPredicateSqlTranslator::keyOfObject(const Single &object, const QString &key)
{
    Single result;
    QString column;
    // An attribute takes the kind of its column type; any type that TDWNumber does not know as a
    // number fails.
    if (const auto attribute = m_schema.attribute(object.entity, key)) {
        column = attribute->column;
        switch (attribute->type) {
        case QMetaType::QString:
            result.type = Type::String;
            break;
        case QMetaType::QDateTime:
            result.type = Type::Date;
            break;
        case QMetaType::QByteArray:
            result.type = Type::Data;
            break;
        default:
            if (!TDWNumber::kindOf(QMetaType(attribute->type))) {
                fail(QStringLiteral("the attribute %1 of %2 has a type predicates do not compare").arg(key, object.entity));
                return nilSingle();
            }
            result.type = Type::Number;
            break;
        }
    } else if (const auto relationship = m_schema.relationship(object.entity, key)) {
        // A relationship here reads its source column, which holds the destination row's key;
        // callers send to-many keys elsewhere.
        column = relationship->sourceColumn;
        result.type = Type::Object;
        result.entity = relationship->destinationEntity;
    } else {
        fail(QStringLiteral("the entity %1 has no key %2").arg(object.entity, key));
        return nilSingle();
    }
    // An object with its own alias, whether the evaluated row or a joined row, reads the column
    // directly.
    if (!object.alias.isEmpty()) {
        result.expr = lit(object.alias + QLatin1Char('.') + quote(column));
        return result;
    }
    // Otherwise the object is a key value, such as a to-one column, so the column is looked up by
    // a subselect on the object's table by primary key. A longer key path nests one subselect per
    // step.
    const QString alias = newAlias();
    result.expr = cat({lit(QStringLiteral("(SELECT ") + alias + QLatin1Char('.') + quote(column) + QStringLiteral(" FROM ")
                           + table(object.entity) + QLatin1Char(' ') + alias + QStringLiteral(" WHERE ") + alias
                           + QLatin1Char('.') + quote(m_schema.primaryKeyColumn(object.entity)) + QStringLiteral(" = ")),
                       object.expr, lit(QStringLiteral(")"))});
    return result;
}

/*
 * Compares predicate trees by structure, builds their nodes and expressions, turns plain values
 * into constant or aggregate expressions, and replaces $variables with such expressions. equal()
 * recurses through children and operands and leaves leaf values to equalConstants. substitute()
 * copies each node and expression it passes through instead of changing it, because the trees are
 * held through pointers to const and may be shared. expressionForValue first runs
 * constantForValue, which normalises numbers, dates, object references and nested lists, and then
 * wraps each resulting QVariantList as an Aggregate of constants.
 */
#include "platform/predicate/TDWPredicateTree.h"

#include "platform/foundation/TDWNumber.h"
#include "platform/predicate/TDWPredicateObjectRef.h"

#include <QDateTime>
#include <QSequentialIterable>

#include <cmath>

namespace TDWPredicateTree {

namespace {

// Nil equals only nil. Values of different meta types never match, so a qlonglong 1 and a double
// 1.0 compare unequal here. Numbers compare through TDWNumber, and dereferencing TDWNumber::of(b)
// relies on b having a's meta type, which is checked just above. A type not listed in the switch
// is compared as a TDWPredicateObjectRef.
bool equalConstants(const QVariant &a, const QVariant &b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    if (a.metaType() != b.metaType())
        return false;
    if (const std::optional<TDWNumber> number = TDWNumber::of(a))
        return number->compare(*TDWNumber::of(b)) == 0;
    switch (a.metaType().id()) {
    case QMetaType::QString: return a.toString() == b.toString();
    case QMetaType::QByteArray: return a.toByteArray() == b.toByteArray();
    // Dates match by their instant in milliseconds, so one moment written in two time zones counts
    // as equal.
    case QMetaType::QDateTime: return a.toDateTime().toMSecsSinceEpoch() == b.toDateTime().toMSecsSinceEpoch();
    default:
        return a.value<TDWPredicateObjectRef>() == b.value<TDWPredicateObjectRef>();
    }
}

// Two nulls are equal and one null is not. The same pointer skips the deep comparison; otherwise
// the Node or Expression overload of equal decides.
template<typename T>
bool equalPointers(const std::shared_ptr<const T> &a, const std::shared_ptr<const T> &b)
{
    if (!a || !b)
        return !a && !b;
    return a == b || equal(*a, *b);
}

// Compares element by element in order, so lists of different lengths never match and a change of
// order makes them unequal.
template<typename T>
bool equalLists(const QList<std::shared_ptr<const T>> &a, const QList<std::shared_ptr<const T>> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!equalPointers(a[i], b[i]))
            return false;
    }
    return true;
}

ExpressionPtr substituteExpression(const ExpressionPtr &expression, const QVariantMap &variables);

// Returns a new node even when nothing in it changes, and the input tree is left as it was; null
// stays null.
NodePtr substituteNode(const NodePtr &node, const QVariantMap &variables)
{
    if (!node)
        return node;
    auto copy = std::make_shared<Node>(*node);
    for (NodePtr &child : copy->children)
        child = substituteNode(child, variables);
    copy->lhs = substituteExpression(node->lhs, variables);
    copy->rhs = substituteExpression(node->rhs, variables);
    return copy;
}

ExpressionPtr substituteExpression(const ExpressionPtr &expression, const QVariantMap &variables)
{
    if (!expression)
        return expression;
    // A variable missing from the map stays a variable.
    if (expression->kind == Expression::Kind::Variable) {
        const auto it = variables.constFind(expression->variable);
        if (it == variables.constEnd())
            return expression;
        QString whyNot;
        ExpressionPtr value = expressionForValue(*it, &whyNot);
        // A value with no predicate form leaves the variable unbound, so using it fails visibly.
        return value ? value : expression;
    }
    auto copy = std::make_shared<Expression>(*expression);
    // The collection operand is read in the outer scope, so it is substituted with the whole map.
    // Only the predicate, which runs once per element, sees the iteration variable removed. For
    // example, SUBQUERY(items, $x, $x.price > $limit) with {x: 1, limit: 5} keeps $x and replaces
    // $limit.
    if (expression->kind == Expression::Kind::Subquery) {
        // The iteration variable belongs to the subquery, whatever the map says.
        QVariantMap inner = variables;
        inner.remove(expression->variable);
        copy->operand = substituteExpression(expression->operand, variables);
        copy->predicate = substituteNode(expression->predicate, inner);
        return copy;
    }
    copy->operand = substituteExpression(expression->operand, variables);
    for (ExpressionPtr &element : copy->elements)
        element = substituteExpression(element, variables);
    return copy;
}

} // namespace

// A comparison must match in operator, modifier, options and both sides. True and False match by
// kind alone, and And, Or and Not by their children in order, so A AND B and B AND A are unequal.
bool equal(const Node &a, const Node &b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == Node::Kind::Comparison) {
        return a.op == b.op && a.modifier == b.modifier && a.options == b.options && equalPointers(a.lhs, b.lhs)
            && equalPointers(a.rhs, b.rhs);
    }
    return equalLists(a.children, b.children);
}

// Any Self matches any Self. A KeyPath needs the same keys and an equal operand, where both
// operands may be null for the evaluated object.
bool equal(const Expression &a, const Expression &b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Expression::Kind::Constant: return equalConstants(a.constant, b.constant);
    case Expression::Kind::Self: return true;
    case Expression::Kind::Variable: return a.variable == b.variable;
    case Expression::Kind::KeyPath: return a.keys == b.keys && equalPointers(a.operand, b.operand);
    case Expression::Kind::Aggregate: return equalLists(a.elements, b.elements);
    case Expression::Kind::Subquery:
        return a.variable == b.variable && equalPointers(a.operand, b.operand) && equalPointers(a.predicate, b.predicate);
    }
    return false;
}

NodePtr makeConstantNode(bool value)
{
    auto node = std::make_shared<Node>();
    node->kind = value ? Node::Kind::True : Node::Kind::False;
    return node;
}

NodePtr makeCompound(Node::Kind kind, QList<NodePtr> children)
{
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->children = std::move(children);
    return node;
}

ExpressionPtr makeConstant(QVariant value)
{
    auto expression = std::make_shared<Expression>();
    expression->constant = std::move(value);
    return expression;
}

ExpressionPtr makeKeyPath(ExpressionPtr operand, QStringList keys)
{
    auto expression = std::make_shared<Expression>();
    expression->kind = Expression::Kind::KeyPath;
    expression->operand = std::move(operand);
    expression->keys = std::move(keys);
    return expression;
}

// An invalid QVariant is nil and always converts. Numbers are tested first, so any number type
// becomes TDWNumber's normalised variant, and NaN or infinity fail. Strings and byte arrays pass
// unchanged. A valid date becomes UTC and an invalid one becomes nil. An object reference, or a
// type convertible to one, becomes a reference or nil. A sequence converts element by element and
// fails as a whole on its first element that cannot convert.
bool constantForValue(const QVariant &value, QVariant *constant, QString *whyNot)
{
    if (!value.isValid()) {
        *constant = QVariant();
        return true;
    }
    const QMetaType refType = QMetaType::fromType<TDWPredicateObjectRef>();
    if (const std::optional<TDWNumber> number = TDWNumber::of(value)) {
        if (!std::isfinite(number->toDouble())) {
            *whyNot = QStringLiteral("a number that is not finite");
            return false;
        }
        *constant = number->toVariant();
        return true;
    }
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        *constant = value;
        return true;
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        *constant = date.isValid() ? QVariant(date.toUTC()) : QVariant();
        return true;
    }
    default:
        break;
    }
    // Reached only after strings, byte arrays and dates have been handled, so none of those is
    // ever taken as a reference.
    if (value.metaType() == refType || QMetaType::canConvert(value.metaType(), refType)) {
        const TDWPredicateObjectRef ref = value.value<TDWPredicateObjectRef>();
        *constant = ref.isNull() ? QVariant() : QVariant::fromValue(ref);
        return true;
    }
    // Any list (QVariantList, QStringList, QList<T> of a registered T) is an array.
    if (value.canView<QSequentialIterable>()) {
        QVariantList elements;
        const QSequentialIterable iterable = value.value<QSequentialIterable>();
        for (const QVariant &element : iterable) {
            QVariant converted;
            // Nested lists recurse, so [[1,2],3] becomes a QVariantList that holds a QVariantList.
            if (!constantForValue(element, &converted, whyNot))
                return false;
            elements.append(converted);
        }
        *constant = elements;
        return true;
    }
    *whyNot = QStringLiteral("a value of type %1").arg(QString::fromLatin1(value.metaType().name()));
    return false;
}

namespace {

// Only a QVariantList becomes an Aggregate, recursively. Every other constant, nil included,
// becomes a Constant expression.
ExpressionPtr expressionForConstant(QVariant constant)
{
    if (constant.metaType().id() != QMetaType::QVariantList)
        return makeConstant(std::move(constant));
    auto aggregate = std::make_shared<Expression>();
    aggregate->kind = Expression::Kind::Aggregate;
    for (const QVariant &element : constant.toList())
        aggregate->elements.append(expressionForConstant(element));
    return aggregate;
}

} // namespace

ExpressionPtr expressionForValue(const QVariant &value, QString *whyNot)
{
    QVariant constant;
    if (!constantForValue(value, &constant, whyNot))
        return nullptr;
    return expressionForConstant(std::move(constant));
}

// Index 2 gives "%2".
QString parameterName(int index)
{
    return QLatin1Char('%') + QString::number(index);
}

NodePtr substitute(const NodePtr &node, const QVariantMap &variables)
{
    return substituteNode(node, variables);
}

} // namespace TDWPredicateTree

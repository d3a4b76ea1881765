/*
 * Turns a predicate format string into a tree of Node and Expression objects by recursive descent
 * over TDWPredicateLexer's tokens. parse() loads the first token and descends through the levels
 * in order: OR, AND, NOT, primary, comparison, expression, operand and key suffixes. Each level
 * inspects m_token and calls advance() to move on. The first failure is recorded with its position
 * and wording; every later step sees m_failed and returns null, so the error unwinds to parse(),
 * which reports it. Placeholders consume the arguments in order, except in Parameters mode, where
 * each %@ becomes a numbered variable instead. m_depth bounds the recursion.
 */
#include "platform/predicate/TDWPredicateParser.h"

#include "platform/foundation/TDWNumber.h"
#include "platform/predicate/TDWPredicate.h"
#include "platform/predicate/TDWPredicateError.h"
#include "platform/predicate/TDWPredicateObjectRef.h"
#include "platform/predicate/TDWPredicateSql.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

using namespace TDWPredicateTree;
using Token = TDWPredicateLexer::Token;

namespace {

// Deep enough for any predicate a person or program writes; shallow enough that
// hostile input cannot exhaust the stack.
constexpr int MaxDepth = 100;

// Gives a bare expression of the given kind. Callers fill in the fields that kind uses.
std::shared_ptr<Expression> makeExpression(Expression::Kind kind)
{
    auto expression = std::make_shared<Expression>();
    expression->kind = kind;
    return expression;
}

} // namespace

TDWPredicateParser::TDWPredicateParser(const QString &format, const QVariantList &arguments, Placeholders placeholders)
    : m_format(format), m_arguments(arguments), m_placeholders(placeholders), m_lexer(format)
{
}

NodePtr TDWPredicateParser::parse(TDWError *error)
{
    // Loads the first token, because every parse step reads m_token before it advances.
    advance();
    NodePtr root = parseOr();
    // The whole format must be used up. For example, "a == 1 b" parses "a == 1" and then fails at
    // the position of b.
    if (root && m_token.type != Token::Type::End)
        root = fail(m_token.position, QStringLiteral("AND, OR or the end of the format"));
    if (!root) {
        // The "position" user-info entry carries the recorded character offset, so callers can
        // point at the error without reading the message.
        tdwSetError(error, TDWPredicateError::make(TDWPredicateError::Parse,
                                                    QStringLiteral("Unable to parse the predicate format \"%1\": expected %2 at position %3.")
                                                        .arg(m_format, m_errorText)
                                                        .arg(m_errorPosition),
                                                    {{QStringLiteral("position"), m_errorPosition}}));
    }
    return root;
}

void TDWPredicateParser::advance()
{
    // A lexer error token becomes the parse failure. Its text is used as the "expected" wording.
    m_token = m_lexer.next();
    if (m_token.type == Token::Type::Error)
        fail(m_token.position, m_token.text);
}

bool TDWPredicateParser::atKeyword(const char *word) const
{
    // Escaped identifiers never count as keywords, so an escaped word such as #AND can be used as
    // a key name.
    return m_token.type == Token::Type::Identifier && !m_token.escaped
        && m_token.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool TDWPredicateParser::atSymbol(const char *symbol) const
{
    return m_token.type == Token::Type::Symbol && m_token.text == QLatin1String(symbol);
}

bool TDWPredicateParser::expectSymbol(const char *symbol)
{
    if (!atSymbol(symbol)) {
        fail(m_token.position, QStringLiteral("'%1'").arg(QLatin1String(symbol)));
        return false;
    }
    advance();
    return !m_failed;
}

// Returns nullptr so that node-returning callers can write "return fail(...)".
std::nullptr_t TDWPredicateParser::fail(qsizetype position, const QString &expected)
{
    // The first failure is the one worth reporting; later ones follow from it.
    if (!m_failed) {
        m_failed = true;
        m_errorPosition = position;
        m_errorText = expected;
    }
    return nullptr;
}

bool TDWPredicateParser::enter()
{
    // The counter goes up before the check, so nesting fails at level 101. Callers pair each
    // successful enter() with leave().
    if (++m_depth > MaxDepth) {
        fail(m_token.position, QStringLiteral("less deeply nested parts"));
        return false;
    }
    return true;
}

NodePtr TDWPredicateParser::parseOr()
{
    NodePtr first = parseAnd();
    if (!first)
        return nullptr;
    // A chain such as "a OR b OR c" becomes one Or node with three children rather than nested
    // pairs.
    QList<NodePtr> children{first};
    // The loop stops on a failure that advance() recorded, even when the current token happens to
    // look like OR.
    while (!m_failed && (atKeyword("OR") || atSymbol("||"))) {
        advance();
        NodePtr next = parseAnd();
        if (!next)
            return nullptr;
        children.append(next);
    }
    if (m_failed)
        return nullptr;
    // With a single operand, no Or node is built and the operand is returned unchanged.
    return children.size() == 1 ? first : makeCompound(Node::Kind::Or, children);
}

NodePtr TDWPredicateParser::parseAnd()
{
    NodePtr first = parseUnary();
    if (!first)
        return nullptr;
    QList<NodePtr> children{first};
    // AND binds tighter than OR, because each AND chain is parsed inside one OR operand. So "a OR
    // b AND c" becomes a OR (b AND c).
    while (!m_failed && (atKeyword("AND") || atSymbol("&&"))) {
        advance();
        NodePtr next = parseUnary();
        if (!next)
            return nullptr;
        children.append(next);
    }
    if (m_failed)
        return nullptr;
    return children.size() == 1 ? first : makeCompound(Node::Kind::And, children);
}

NodePtr TDWPredicateParser::parseUnary()
{
    if (m_failed)
        return nullptr;
    // Anything other than NOT or ! falls through to the primary parser.
    if (!atKeyword("NOT") && !atSymbol("!"))
        return parsePrimary();
    // Each NOT nests one level, so a long run of NOTs also hits MaxDepth.
    if (!enter())
        return nullptr;
    advance();
    // The recursion lets NOT be repeated; "NOT NOT a" becomes Not(Not(a)).
    NodePtr child = parseUnary();
    leave();
    return child ? makeCompound(Node::Kind::Not, {child}) : nullptr;
}

NodePtr TDWPredicateParser::parsePrimary()
{
    if (m_failed)
        return nullptr;
    // A parenthesised predicate is counted as one nesting level. It gives back the inner node
    // itself, so "(a)" and "a" produce the same tree.
    if (atSymbol("(")) {
        if (!enter())
            return nullptr;
        advance();
        NodePtr inner = parseOr();
        leave();
        if (!inner || !expectSymbol(")"))
            return nullptr;
        return inner;
    }
    // TRUEPREDICATE and FALSEPREDICATE become constant nodes, not comparisons.
    if (atKeyword("TRUEPREDICATE") || atKeyword("FALSEPREDICATE")) {
        const bool value = atKeyword("TRUEPREDICATE");
        advance();
        return m_failed ? nullptr : makeConstantNode(value);
    }
    return parseComparison();
}

NodePtr TDWPredicateParser::parseComparison()
{
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Comparison;
    bool negate = false;
    // SOME is spelt differently but is the same as ANY.
    if (atKeyword("ANY") || atKeyword("SOME")) {
        node->modifier = Modifier::Any;
        advance();
    } else if (atKeyword("ALL")) {
        node->modifier = Modifier::All;
        advance();
    } else if (atKeyword("NONE")) {
        node->modifier = Modifier::Any;
        negate = true;
        advance();
    }
    node->lhs = parseExpression();
    // parseOperator also reads any trailing option bracket, so the right side starts after "]".
    if (!node->lhs || !parseOperator(&node->op, &node->options))
        return nullptr;
    node->rhs = parseExpression();
    if (!node->rhs)
        return nullptr;
    return negate ? makeCompound(Node::Kind::Not, {node}) : NodePtr(node);
}

bool TDWPredicateParser::parseOperator(Operator *op, int *options)
{
    if (m_failed)
        return false;
    struct Spelling {
        const char *text;
        bool keyword;
        Operator op;
    };
    // Symbol spellings are matched against the whole token text. "=<" and "=>" are read the same
    // as "<=" and ">=".
    static const Spelling spellings[] = {
        {"==", false, Operator::Equal},
        {"=", false, Operator::Equal},
        {"!=", false, Operator::NotEqual},
        {"<>", false, Operator::NotEqual},
        {"<", false, Operator::Less},
        {"<=", false, Operator::LessOrEqual},
        {"=<", false, Operator::LessOrEqual},
        {">", false, Operator::Greater},
        {">=", false, Operator::GreaterOrEqual},
        {"=>", false, Operator::GreaterOrEqual},
        {"LIKE", true, Operator::Like},
        {"BEGINSWITH", true, Operator::BeginsWith},
        {"ENDSWITH", true, Operator::EndsWith},
        {"IN", true, Operator::In},
        {"CONTAINS", true, Operator::Contains},
    };
    const Spelling *found = nullptr;
    for (const Spelling &spelling : spellings) {
        if (spelling.keyword ? atKeyword(spelling.text) : atSymbol(spelling.text)) {
            found = &spelling;
            break;
        }
    }
    if (!found) {
        // MATCHES and BETWEEN get their own message, so they are not reported as unknown words.
        if (atKeyword("MATCHES") || atKeyword("BETWEEN"))
            fail(m_token.position, QStringLiteral("a supported operator (%1 is not one)").arg(m_token.text.toUpper()));
        else
            fail(m_token.position, QStringLiteral("a comparison operator"));
        return false;
    }
    *op = found->op;
    *options = 0;
    // With no "[" after the operator, the options stay 0.
    advance();
    if (!atSymbol("["))
        return !m_failed;
    advance();
    // The options must be one plain identifier. "[cd]" and "[dc]" both set both flags, and any
    // other letter fails.
    if (m_token.type != Token::Type::Identifier || m_token.escaped) {
        fail(m_token.position, QStringLiteral("options c, d or cd"));
        return false;
    }
    for (QChar c : m_token.text) {
        if (c.toLower() == QLatin1Char('c'))
            *options |= CaseInsensitive;
        else if (c.toLower() == QLatin1Char('d'))
            *options |= DiacriticInsensitive;
        else {
            fail(m_token.position, QStringLiteral("options c, d or cd"));
            return false;
        }
    }
    advance();
    // The closing bracket must come right after the option letters.
    return expectSymbol("]");
}

ExpressionPtr TDWPredicateParser::parseExpression()
{
    // Each expression counts one nesting level. This bounds nested aggregates, SUBQUERY and CAST
    // as well.
    if (m_failed || !enter())
        return nullptr;
    ExpressionPtr operand = parseOperand();
    // Keys of a constant are nil, but a substituted variable can put a constant
    // before keys, and its printed form must read back.
    if (operand)
        operand = parseKeys(operand);
    leave();
    // A failure recorded while reading keys wins over a non-null operand.
    return m_failed ? nullptr : operand;
}

ExpressionPtr TDWPredicateParser::parseOperand()
{
    // The position is taken before any advance() call, so errors point at the start of the
    // operand.
    const qsizetype position = m_token.position;
    switch (m_token.type) {
    case Token::Type::String: {
        ExpressionPtr constant = makeConstant(m_token.text);
        advance();
        return constant;
    }
    case Token::Type::Integer:
    case Token::Type::Real:
        return parseNumber(false);
    case Token::Type::Variable: {
        auto variable = makeExpression(Expression::Kind::Variable);
        variable->variable = m_token.text;
        advance();
        return variable;
    }
    case Token::Type::Placeholder:
        return parsePlaceholder();
    case Token::Type::Symbol:
        // A minus sign is accepted only directly before a number literal. It is folded into the
        // constant, so "-5" becomes the constant -5, not a negation node.
        if (atSymbol("-")) {
            advance();
            if (m_token.type != Token::Type::Integer && m_token.type != Token::Type::Real)
                return fail(m_token.position, QStringLiteral("a number after '-'"));
            return parseNumber(true);
        }
        if (atSymbol("{"))
            return parseAggregate();
        return fail(position, QStringLiteral("a value or key path"));
    case Token::Type::Identifier:
        break;
    default:
        return fail(position, QStringLiteral("a value or key path"));
    }
    // An unescaped "@" name cannot open an expression; "@count" needs a collection before it.
    if (!m_token.escaped && m_token.text.startsWith(QLatin1Char('@')))
        return fail(position, QStringLiteral("a collection before %1").arg(m_token.text));
    // An escaped identifier, or any word the lexer does not reserve, starts a key path of one key.
    if (m_token.escaped || !TDWPredicateLexer::isReservedWord(m_token.text)) {
        ExpressionPtr keyPath = makeKeyPath(nullptr, {m_token.text});
        advance();
        return keyPath;
    }
    QVariant constant;
    bool isConstant = true;
    // NIL and NULL both give an invalid QVariant, which the predicate treats as nil.
    if (atKeyword("NIL") || atKeyword("NULL"))
        constant = QVariant();
    else if (atKeyword("YES") || atKeyword("TRUE"))
        constant = true;
    else if (atKeyword("NO") || atKeyword("FALSE"))
        constant = false;
    else
        isConstant = false;
    if (isConstant) {
        advance();
        return makeConstant(constant);
    }
    if (atKeyword("SELF")) {
        advance();
        return makeExpression(Expression::Kind::Self);
    }
    if (atKeyword("SUBQUERY"))
        return parseSubquery();
    if (atKeyword("CAST"))
        return parseCast();
    // Any other reserved word, such as a stray operator keyword, cannot stand as a value.
    return fail(position, QStringLiteral("a value or key path, not the word %1").arg(m_token.text));
}

ExpressionPtr TDWPredicateParser::parseKeys(ExpressionPtr base)
{
    QStringList keys;
    // Dots after a key path extend the same path. So "a.b" followed by ".c" gives one path [a, b,
    // c] on the original operand.
    if (base->kind == Expression::Kind::KeyPath) {
        keys = base->keys;
        base = base->operand;
    } else if (base->kind == Expression::Kind::Self) {
        base = nullptr;
    }
    while (!m_failed && atSymbol(".")) {
        advance();
        const qsizetype position = m_token.position;
        if (!keys.isEmpty() && keys.back() == QLatin1String("@count"))
            return fail(position, QStringLiteral("@count at the end of the key path"));
        // A %K after a dot splices the argument's dotted parts into the path.
        if (m_token.type == Token::Type::Placeholder && m_token.text == QLatin1String("K")) {
            if (!appendKeyPathArgument(&keys))
                return nullptr;
        } else if (m_token.type == Token::Type::Identifier) {
            keys.append(m_token.text);
            advance();
        } else {
            return fail(position, QStringLiteral("a key after '.'"));
        }
        // The checks are repeated after each key is added. So "@sum", an @count that is not last,
        // and an @count that is first with no base (as in "SELF.@count") all fail at the key just
        // read.
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (!keys[i].startsWith(QLatin1Char('@')))
                continue;
            if (keys[i] != QLatin1String("@count"))
                return fail(position, QStringLiteral("a supported collection operator (only @count is)"));
            if (i + 1 != keys.size())
                return fail(position, QStringLiteral("@count at the end of the key path"));
            if (i == 0 && !base)
                return fail(position, QStringLiteral("a collection before @count"));
        }
    }
    if (m_failed)
        return nullptr;
    // With no keys at all, a bare SELF comes back as a Self expression and any other operand comes
    // back as it was.
    if (keys.isEmpty())
        return base ? base : makeExpression(Expression::Kind::Self);
    return makeKeyPath(base, keys);
}

ExpressionPtr TDWPredicateParser::parseSubquery()
{
    // The form read is SUBQUERY(collection, $variable, predicate).
    advance();
    if (!expectSymbol("("))
        return nullptr;
    auto subquery = std::make_shared<Expression>();
    subquery->kind = Expression::Kind::Subquery;
    subquery->operand = parseExpression();
    if (!subquery->operand || !expectSymbol(","))
        return nullptr;
    if (m_token.type != Token::Type::Variable)
        return fail(m_token.position, QStringLiteral("a $variable naming each element"));
    subquery->variable = m_token.text;
    advance();
    // The inner predicate counts one more nesting level on top of the collection expression.
    if (!expectSymbol(",") || !enter())
        return nullptr;
    subquery->predicate = parseOr();
    leave();
    if (!subquery->predicate || !expectSymbol(")"))
        return nullptr;
    return subquery;
}

ExpressionPtr TDWPredicateParser::parseCast()
{
    // All CAST errors found after the closing parenthesis point at the word CAST.
    const qsizetype position = m_token.position;
    advance();
    if (!expectSymbol("("))
        return nullptr;
    ExpressionPtr value = parseExpression();
    if (!value || !expectSymbol(","))
        return nullptr;
    if (m_token.type != Token::Type::String)
        return fail(m_token.position, QStringLiteral("a class name in quotes"));
    const QString className = m_token.text;
    advance();
    if (!expectSymbol(")"))
        return nullptr;
    // Only a literal constant can be cast. A key path or variable fails even when its value would
    // be a number.
    if (value->kind != Expression::Kind::Constant)
        return fail(position, QStringLiteral("a constant to CAST"));
    const QVariant &constant = value->constant;
    const int type = constant.metaType().id();
    const std::optional<TDWNumber> number = TDWNumber::of(constant);
    // A number, but not a boolean, becomes a date counted in seconds from the reference date. For
    // example, CAST(0, "NSDate") is that date itself.
    if (className == QLatin1String("NSDate") && number && number->kind() != TDWNumber::Kind::Boolean) {
        const double seconds = constant.toDouble();
        // Beyond this the millisecond count would overflow; no stored date is that far away.
        if (std::fabs(seconds) > 1e14)
            return fail(position, QStringLiteral("a date within a million years of 2001"));
        return makeConstant(TDWPredicateSql::dateFromSecondsSinceReferenceDate(seconds));
    }
    if (className == QLatin1String("NSData") && type == QMetaType::QString) {
        const QByteArray hex = constant.toString().toLatin1();
        // The text must be hexadecimal digits in pairs; "0aFF" gives the two bytes 0x0A and 0xFF,
        // while "abc" fails on its odd length.
        const bool valid = hex.size() % 2 == 0
            && std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })
            && constant.toString().size() == hex.size();
        if (!valid)
            return fail(position, QStringLiteral("hexadecimal digits in pairs for NSData"));
        return makeConstant(QByteArray::fromHex(hex));
    }
    if (className == QLatin1String("TDWObjectRef") && type == QMetaType::QString) {
        // A null reference from fromUri means the text was not a usable object URI.
        const TDWPredicateObjectRef ref = TDWPredicateObjectRef::fromUri(constant.toString());
        if (ref.isNull())
            return fail(position, QStringLiteral("an object URI for TDWObjectRef"));
        return makeConstant(QVariant::fromValue(ref));
    }
    return fail(position, QStringLiteral("a number CAST to NSDate or a string CAST to NSData or TDWObjectRef"));
}

ExpressionPtr TDWPredicateParser::parseAggregate()
{
    advance();
    auto aggregate = std::make_shared<Expression>();
    aggregate->kind = Expression::Kind::Aggregate;
    // "{}" gives an aggregate with no elements.
    if (atSymbol("}")) {
        advance();
        return aggregate;
    }
    while (!m_failed) {
        ExpressionPtr element = parseExpression();
        if (!element)
            return nullptr;
        aggregate->elements.append(element);
        if (atSymbol("}")) {
            advance();
            return aggregate;
        }
        // After each element only "," or "}" may follow. In "{1,}" the comma is consumed and the
        // next parseExpression fails at "}".
        if (!expectSymbol(","))
            return nullptr;
    }
    return nullptr;
}

ExpressionPtr TDWPredicateParser::parseNumber(bool negative)
{
    // The token is copied before advance() replaces m_token, so its text and position stay
    // available.
    const Token token = m_token;
    advance();
    if (token.type == Token::Type::Real) {
        bool ok = false;
        const double value = token.text.toDouble(&ok);
        // Overflowing literals such as "1e400" fail rather than becoming infinity.
        if (!ok || !std::isfinite(value))
            return fail(token.position, QStringLiteral("a number within the range of doubles"));
        return makeConstant(negative ? -value : value);
    }
    int radix = 10;
    QString digits = token.text;
    // A leading 0 followed by a letter selects the radix: x is 16, o is 8, and any other letter is
    // 2. For example, "0x1F" reads "1F" in radix 16 as 31, and "0b101" reads "101" in radix 2 as
    // 5.
    if (digits.size() > 2 && digits[0] == QLatin1Char('0') && !digits[1].isDigit()) {
        const QChar prefix = digits[1].toLower();
        radix = prefix == QLatin1Char('x') ? 16 : prefix == QLatin1Char('o') ? 8 : 2;
        digits = digits.mid(2);
    }
    bool ok = false;
    const quint64 magnitude = digits.toULongLong(&ok, radix);
    // Unsigned 64-bit values (message identifiers among them) are written as they are.
    if (!ok || (negative && magnitude > quint64(std::numeric_limits<qint64>::max()) + 1))
        return fail(token.position, QStringLiteral("an integer that fits in 64 bits"));
    if (!negative)
        return makeConstant(TDWNumber::fromUnsigned(magnitude).toVariant());
    // Negating in unsigned arithmetic keeps the most negative value representable.
    return makeConstant(QVariant::fromValue<qlonglong>(qint64(0 - magnitude)));
}

const QVariant *TDWPredicateParser::takeArgument()
{
    // Arguments are taken strictly in the order their placeholders appear. Running out fails at
    // the placeholder that found none.
    if (m_nextArgument >= m_arguments.size()) {
        fail(m_token.position, QStringLiteral("an argument for this placeholder (%1 given)").arg(m_arguments.size()));
        return nullptr;
    }
    // The pointer refers into m_arguments, which is not changed during parsing.
    return &m_arguments[m_nextArgument++];
}

bool TDWPredicateParser::appendKeyPathArgument(QStringList *keys)
{
    const qsizetype position = m_token.position;
    const QVariant *argument = takeArgument();
    if (!argument)
        return false;
    // Only an actual QString is accepted; other types that could convert to a string are refused.
    if (argument->metaType().id() != QMetaType::QString) {
        fail(position, QStringLiteral("a string argument for %K"));
        return false;
    }
    // The string is split on dots, so the argument "doc.docType" gives the two keys doc and
    // docType. Each part must be a valid key name.
    const QStringList parts = argument->toString().split(QLatin1Char('.'));
    for (const QString &part : parts) {
        if (!TDWPredicateLexer::isKeyName(part)) {
            fail(position, QStringLiteral("a key path argument for %K made of names separated by dots"));
            return false;
        }
    }
    keys->append(parts);
    // The placeholder token is consumed only after the argument has been accepted.
    advance();
    return !m_failed;
}

ExpressionPtr TDWPredicateParser::parsePlaceholder()
{
    const Token token = m_token;
    // A shape keeps no values: each %@ becomes a variable named after its index, and the arguments
    // list is never read.
    if (m_placeholders == Placeholders::Parameters) {
        if (token.text != QLatin1String("@"))
            return fail(token.position, QStringLiteral("%@ (a shape takes its values as %@ only)"));
        auto parameter = makeExpression(Expression::Kind::Variable);
        parameter->variable = parameterName(int(m_nextArgument++));
        advance();
        return parameter;
    }
    if (token.text == QLatin1String("K")) {
        QStringList keys;
        if (!appendKeyPathArgument(&keys))
            return nullptr;
        // A key path argument may not start with a collection operator such as @count.
        if (keys.front().startsWith(QLatin1Char('@')))
            return fail(token.position, QStringLiteral("a collection before @count"));
        return makeKeyPath(nullptr, keys);
    }
    const QVariant *argument = takeArgument();
    if (!argument)
        return nullptr;
    advance();
    // After takeArgument() the counter is one past the consumed argument, so it gives a 1-based
    // number for messages. The first placeholder reports "argument 1".
    const qsizetype index = m_nextArgument;
    if (token.text == QLatin1String("@")) {
        QString whyNot;
        // The argument's type decides what kind of expression %@ becomes; whyNot explains any
        // refusal.
        ExpressionPtr value = expressionForValue(*argument, &whyNot);
        if (!value)
            return fail(token.position, QStringLiteral("an argument a predicate can hold (argument %1 is %2)").arg(index).arg(whyNot));
        return value;
    }
    // Only the last letter of the conversion decides the kind of number: "lf" reads as f, and
    // "lld" reads as d.
    const QChar conversion = token.text.back();
    const std::optional<TDWNumber> number = TDWNumber::of(*argument);
    // The float conversions accept any finite number, integers included, and always store a
    // double.
    if (QStringLiteral("fFeEgG").contains(conversion)) {
        if (!number || !std::isfinite(number->toDouble()))
            return fail(token.position, QStringLiteral("a finite number for %%1 (argument %2)").arg(token.text).arg(index));
        return makeConstant(number->toDouble());
    }
    // The integer conversions refuse non-integral numbers, so 2.5 given for %d fails.
    if (!number || !number->isInteger())
        return fail(token.position, QStringLiteral("an integer for %%1 (argument %2)").arg(token.text).arg(index));
    // A boolean given for an integer conversion is the integer 0 or 1.
    if (number->kind() == TDWNumber::Kind::Boolean)
        return makeConstant(QVariant::fromValue<qlonglong>(*number->toSigned()));
    return makeConstant(number->toVariant());
}

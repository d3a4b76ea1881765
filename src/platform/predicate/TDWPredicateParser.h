#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/predicate/TDWPredicateLexer.h"
#include "platform/predicate/TDWPredicateTree.h"

#include <QVariantList>

// Recursive-descent parser of the predicate format, filling placeholders from
// the arguments as it meets them. Precedence, loosest first: OR, AND, NOT.
// For a shape (TDWPredicateShape) each %@ becomes the variable named by
// TDWPredicateTree::parameterName instead, to be given its value at each use;
// other placeholders are refused there, since they change the form itself.
class TDWPredicateParser
{
public:
    enum class Placeholders { Filled, Parameters };
    TDWPredicateParser(const QString &format, const QVariantList &arguments, Placeholders placeholders = Placeholders::Filled);
    // How many placeholders the format holds (after parse()).
    qsizetype placeholderCount() const { return m_nextArgument; }

    // Null on failure, with the error naming the offset where it went wrong.
    TDWPredicateTree::NodePtr parse(TDWError *error);

private:
    using NodePtr = TDWPredicateTree::NodePtr;
    using ExpressionPtr = TDWPredicateTree::ExpressionPtr;

    NodePtr parseOr();
    NodePtr parseAnd();
    NodePtr parseUnary();
    NodePtr parsePrimary();
    NodePtr parseComparison();
    bool parseOperator(TDWPredicateTree::Operator *op, int *options);
    ExpressionPtr parseExpression();
    ExpressionPtr parseOperand();
    ExpressionPtr parseKeys(ExpressionPtr base);
    ExpressionPtr parseSubquery();
    ExpressionPtr parseCast();
    ExpressionPtr parseAggregate();
    ExpressionPtr parseNumber(bool negative);
    ExpressionPtr parsePlaceholder();
    bool appendKeyPathArgument(QStringList *keys);
    const QVariant *takeArgument();

    void advance();
    bool atKeyword(const char *word) const;
    bool atSymbol(const char *symbol) const;
    bool expectSymbol(const char *symbol);
    std::nullptr_t fail(qsizetype position, const QString &expected);
    bool enter();
    void leave() { --m_depth; }

    QString m_format;
    QVariantList m_arguments;
    Placeholders m_placeholders = Placeholders::Filled;
    qsizetype m_nextArgument = 0;
    TDWPredicateLexer m_lexer;
    TDWPredicateLexer::Token m_token;
    int m_depth = 0;
    bool m_failed = false;
    qsizetype m_errorPosition = 0;
    QString m_errorText;
};

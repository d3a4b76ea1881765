#pragma once

#include "platform/predicate/TDWPredicateSqlSchema.h"
#include "platform/predicate/TDWPredicateTree.h"

#include <QHash>
#include <QMetaType>

// Stands, in a translated shape's bindings, for the value of its parameter `index`.
struct TDWSqlParameterBinding {
    int index = 0;
};
Q_DECLARE_METATYPE(TDWSqlParameterBinding)

// Translates a predicate tree into a boolean SQL expression over one row, with
// the same answers as TDWPredicateEvaluator gives in memory.
//
// Every fragment it builds is 0 or 1, never NULL, so that NOT keeps its meaning
// when values are missing. Key paths through to-one relationships become scalar
// subqueries; to-many relationships become correlated row sources that
// comparisons test with EXISTS and @count counts; string operators with
// options call the functions of TDWPredicateSql, which run the in-memory code.
// A SUBQUERY(...).@count tested against 0 whose condition names nothing of the
// outer row becomes membership, `key IN (SELECT ...)`: its rows are read once,
// from their own indexes, instead of once for every outer row.
//
// A shape's parameters (TDWPredicateTree::parameterName) are translated as the
// constants given for them, but bound as TDWSqlParameterBinding placeholders, so
// that the SQL serves every value of the same kind (see signature()); when the
// SQL came out of a parameter's value itself (a constant compared with a
// constant, a number SQLite cannot hold, a member of a literal list) it is
// valueDependent() and serves these values only.
class TDWPredicateSqlTranslator
{
public:
    explicit TDWPredicateSqlTranslator(const TDWPredicateSqlSchema &schema);

    bool translate(const TDWPredicateTree::Node &root, const QString &entity, const QString &alias, TDWSqlFragment *out,
                   const QVariantList &parameters = {});
    const QString &failure() const { return m_failure; }
    bool valueDependent() const { return m_valueDependent; }

    // What of a parameter's constant the translation depends on besides the
    // values a comparison reads: its kind and, for an object, its entity and
    // whether it belongs to this store. Empty for an array, which is not a
    // single value.
    QString signature(const QVariant &constant) const;
    // The value bound for a constant (an invalid QVariant for nil).
    static QVariant bindingFor(const QVariant &constant);
    // The bindings with every TDWSqlParameterBinding replaced by its parameter's binding.
    static QVariantList resolved(const QVariantList &bindings, const QVariantList &parameters);

private:
    struct Sql {
        QString text;
        QVariantList bindings;
    };
    enum class Type { Nil, Number, String, Date, Data, Object };
    // One value per row: an expression, its type and, for objects, the entity
    // (the expression is then the primary key).
    struct Single {
        Sql expr;
        Type type = Type::Nil;
        QString entity;
        bool nullable = true;
        QString alias;      // set when expr is the primary key of a row named by this alias
        QVariant constant;  // set for constants; an invalid QVariant with Type::Nil for nil
        bool isConstant = false;
        bool isParameter = false;   // a constant given for a shape's parameter
    };
    // Several values per row: rows of `from` meeting `where`, each giving `element`.
    struct Source {
        Sql from;
        Sql where;
        Single element;
        Sql anchorIsNull;   // when true the key path stopped at nil before reaching the collection
        // A collection one step from an object: the rows of `from` whose
        // `memberColumn` names `owner` and which meet `filter`. Empty `owner`
        // when the collection has another shape.
        Sql owner;
        QString memberColumn;
        Sql filter;
        int firstAlias = 0;   // the aliases made for the collection are numbered from here
    };
    struct Value {
        enum class Kind { Single, Many, Aggregate };
        Kind kind = Kind::Single;
        Single single;
        Source many;
        QList<Value> elements;
    };
    using Scope = QHash<QString, Single>;
    using Tester = std::function<Sql(const Single &)>;

    Sql predicate(const TDWPredicateTree::Node &node, const Scope &scope);
    Sql comparison(const TDWPredicateTree::Node &node, const Scope &scope);
    std::optional<Sql> membership(const TDWPredicateTree::Node &node, const Scope &scope);
    bool isUncorrelated(const Source &source) const;
    Sql testAgainstRight(const TDWPredicateTree::Node &node, const Value &left, const Value &right);
    Sql testPair(const TDWPredicateTree::Node &node, const Value &left, const Single &right);
    Sql containsSql(const Value &container, const Single &element, int options);
    Sql inList(const Value &aggregate, const Single &element, int options);
    Sql compareSingles(TDWPredicateTree::Operator op, int options, const Single &a, const Single &b);
    std::optional<Sql> compareWithInexactNumber(TDWPredicateTree::Operator op, int options, const Single &a, const Single &b);
    Sql equalObjects(bool negate, const Single &a, const Single &b);
    bool refersToEntity(const Single &constant, const QString &entity) const;
    Sql anyOf(const Value &value, const Tester &test, bool whenNil);
    Sql allOf(const Value &value, const Tester &test);

    Value value(const TDWPredicateTree::Expression &expression, const Scope &scope);
    Value applyKeys(Value current, const QStringList &keys);
    Value applyKey(const Value &current, const QString &key);
    Single keyOfObject(const Single &object, const QString &key);
    Value firstCollection(const Single &object, const QString &destination, const QString &inverse);
    Single constantSingle(const QVariant &constant);
    static Single nilSingle();

    QString table(const QString &entity);
    QString newAlias();
    bool fail(const QString &why);
    static QString quote(const QString &identifier);
    static Sql lit(const QString &text);
    static Sql cat(std::initializer_list<Sql> parts);
    static void append(Sql *to, const Sql &part);
    static Sql join(const QList<Sql> &terms, bool conjunction);
    static bool fitsSqliteParser(const QString &sql);
    static Sql boolean(bool value);

    Single parameterSingle(const QVariant &constant, int index);
    // Notes that the SQL being made depends on this single's value, not only on its kind.
    void readsValueOf(const Single &single);

    const TDWPredicateSqlSchema &m_schema;
    Single m_self;
    Scope m_parameters;
    bool m_valueDependent = false;
    int m_aliases = 0;
    QString m_failure;
};

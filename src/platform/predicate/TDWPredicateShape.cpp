/*
 * Parses a format once, with each %@ turned into a numbered parameter variable, and then serves it
 * for many calls. values() checks the caller's arguments and converts them, and predicate()
 * substitutes them as variables. toSql() keeps translated SQL in a mutex-guarded hash keyed by
 * store, entity, alias and each value's signature, and on every call resolves the parameter
 * bindings to the current values. Whenever that shortcut cannot apply, toSql() falls back to
 * translating the predicate built with its values.
 */
#include "platform/predicate/TDWPredicateShape.h"

#include "platform/predicate/TDWPredicateError.h"
#include "platform/predicate/TDWPredicateParser.h"
#include "platform/predicate/TDWPredicateSqlTranslator.h"
#include "platform/predicate/TDWPredicateTree.h"

namespace {

// Stores come and go over a long run; their translations are dropped past this many.
constexpr qsizetype MaxTranslations = 256;

} // namespace

std::shared_ptr<const TDWPredicateShape> TDWPredicateShape::make(const QString &format)
{
    return std::make_shared<const TDWPredicateShape>(format);
}

TDWPredicateShape::TDWPredicateShape(const QString &format)
    : m_format(format)
{
    // No arguments are given: in Parameters mode each %@ becomes a variable rather than consuming
    // an argument.
    TDWPredicateParser parser(format, {}, TDWPredicateParser::Placeholders::Parameters);
    m_root = parser.parse(&m_parseError);
    // Read after parse(), since the parser counts placeholders as it meets them.
    m_placeholders = parser.placeholderCount();
}

std::optional<QVariantList> TDWPredicateShape::values(const QVariantList &arguments, TDWError *error) const
{
    if (!m_root) {
        tdwSetError(error, m_parseError);
        return std::nullopt;
    }
    const auto refuse = [&](const QString &expected) {
        tdwSetError(error, TDWPredicateError::make(TDWPredicateError::Parse,
                                                    QStringLiteral("Unable to parse the predicate format \"%1\": expected %2.").arg(m_format, expected)));
        return std::nullopt;
    };
    // Extra arguments are ignored because the loop stops at the placeholder count: with 2
    // placeholders and 3 arguments, the third is dropped.
    if (arguments.size() < m_placeholders)
        return refuse(QStringLiteral("an argument for each of its %1 placeholders (%2 given)").arg(m_placeholders).arg(arguments.size()));
    QVariantList values;
    values.reserve(m_placeholders);
    for (qsizetype i = 0; i < m_placeholders; ++i) {
        QString whyNot;
        QVariant value;
        if (!TDWPredicateTree::constantForValue(arguments[i], &value, &whyNot))
            return refuse(QStringLiteral("an argument a predicate can hold (argument %1 is %2)").arg(i + 1).arg(whyNot));
        values.append(std::move(value));
    }
    return values;
}

TDWPredicate TDWPredicateShape::predicate(const QVariantList &values) const
{
    if (!m_root)
        return {};
    QVariantMap variables;
    for (int i = 0; i < values.size(); ++i)
        variables.insert(TDWPredicateTree::parameterName(i), values[i]);
    // Value i goes to the variable TDWPredicateTree::parameterName(i), the name the parser gave
    // the i-th %@.
    return TDWPredicate(m_root).withSubstitutionVariables(variables);
}

bool TDWPredicateShape::toSql(const TDWPredicateSqlSchema &schema, const QString &entity, const QString &alias, const QVariantList &values,
                              TDWSqlFragment *out, TDWError *error) const
{
    // Without a tree, or with a count that does not match, the values are handed to the general
    // path, which gives its own result or error.
    if (!m_root || values.size() != m_placeholders)
        return predicate(values).toSql(schema, entity, alias, out, error);
    TDWPredicateSqlTranslator translator(schema);
    const QString store = schema.storeIdentifier();
    QString key;
    key.reserve(store.size() + entity.size() + alias.size() + 8 * (values.size() + 1));
    for (const QString *part : {&store, &entity, &alias}) {
        key += *part;
        key += QLatin1Char('\x1f');
    }
    for (const QVariant &value : values) {
        // The signature stands for the value's kind, and for an object also whether it can name a
        // row here, so one key covers every value whose SQL has the same form.
        const QString signature = translator.signature(value);
        // An array is no single value to bind: its elements shape the SQL.
        if (signature.isEmpty())
            return predicate(values).toSql(schema, entity, alias, out, error);
        key += signature;
        key += QLatin1Char('\x1f');
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_sql.constFind(key);
        if (found != m_sql.constEnd()) {
            out->sql = found->sql;
            // Cached bindings hold parameter indices, which are resolved here against this call's
            // values.
            out->bindings = TDWPredicateSqlTranslator::resolved(found->bindings, values);
            return true;
        }
    }
    TDWSqlFragment fragment;
    // A failure is reported as the predicate with its values reports it.
    if (!translator.translate(*m_root, entity, alias, &fragment, values))
        return predicate(values).toSql(schema, entity, alias, out, error);
    // SQL that took a parameter's actual value into its text or bindings is not kept, since other
    // values under the same key need other SQL.
    if (!translator.valueDependent()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The whole hash is emptied at the limit rather than one entry evicted: the 257th distinct
        // key leaves a single entry.
        if (m_sql.size() >= MaxTranslations)
            m_sql.clear();
        m_sql.insert(key, fragment);
    }
    out->sql = fragment.sql;
    out->bindings = TDWPredicateSqlTranslator::resolved(fragment.bindings, values);
    return true;
}

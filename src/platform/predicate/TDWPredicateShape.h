#pragma once

#include "platform/foundation/TDWError.h"
#include "platform/predicate/TDWPredicate.h"
#include "platform/predicate/TDWPredicateSqlSchema.h"

#include <QHash>
#include <QString>
#include <QVariantList>

#include <memory>
#include <mutex>
#include <optional>

namespace TDWPredicateTree { struct Node; }

// A predicate format whose %@ placeholders take their values at each use, for
// lookups run over and over with other values ("docId = %@"): the format is
// parsed once, and its SQL made once for each store and kind of values, the
// values being bound as they come. Thread-safe; made once and kept, e.g. as a
// function's static:
//   static const auto shape = TDWPredicateShape::make(QStringLiteral("docId = %@"));
//   TDWEntityFetch(moc, "Doc").where(shape, {docId})...
// Only %@ placeholders: %K and the number conversions change the form itself.
class TDWPredicateShape
{
public:
    static std::shared_ptr<const TDWPredicateShape> make(const QString &format);
    explicit TDWPredicateShape(const QString &format);

    const QString &format() const { return m_format; }
    // Null with the parser's error when the format does not parse.
    bool isValid() const { return m_root != nullptr; }
    const TDWError &parseError() const { return m_parseError; }

    // The arguments in the form the predicate holds them (see
    // TDWPredicateTree::constantForValue); none, with the error TDWPredicate::parse
    // gives, when the format is invalid, an argument is missing or one has no
    // predicate form.
    std::optional<QVariantList> values(const QVariantList &arguments, TDWError *error) const;
    // The predicate with these values (from values()) in its placeholders.
    TDWPredicate predicate(const QVariantList &values) const;
    // As predicate(values).toSql(...), the SQL made once for each store, entity,
    // alias and kind of values and kept.
    bool toSql(const TDWPredicateSqlSchema &schema, const QString &entity, const QString &alias, const QVariantList &values,
               TDWSqlFragment *out, TDWError *error = nullptr) const;

private:
    QString m_format;
    std::shared_ptr<const TDWPredicateTree::Node> m_root;
    qsizetype m_placeholders = 0;
    TDWError m_parseError;

    mutable std::mutex m_mutex; // guards m_sql
    mutable QHash<QString, TDWSqlFragment> m_sql;
};

using TDWPredicateShapePtr = std::shared_ptr<const TDWPredicateShape>;

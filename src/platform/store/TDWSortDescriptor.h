#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class TDWManagedObject;

// One key of a fetch order: a key path (through to-one relationships, e.g.
// "doc.docTypeLabel"), a direction and the comparison. Nulls come first in
// ascending order. Ties are always broken by row id, so pages of one order never
// overlap or skip rows.
class TDWSortDescriptor
{
public:
    enum Comparison {
        Compare,                    // numbers by value, strings by code point, dates in time
        CaseInsensitive,            // strings compared in their case-folded form
        Localized,                  // strings compared as the user's locale sorts them
        LocalizedCaseInsensitive,   // the same, ignoring case
    };

    TDWSortDescriptor(QString keyPath, bool ascending = true, Comparison comparison = Compare)
        : m_keyPath(std::move(keyPath))
        , m_ascending(ascending)
        , m_comparison(comparison)
    {
    }

    // A key computed from the row, as a CASE over several stored fields is: its
    // SQL expression over the entity's table, which has the alias "t" (columns
    // named by their keys, quoted: t."exportStatus"; no placeholders), and the
    // same value computed for an object in memory (an unsaved or changed one),
    // which must agree with it. `name` stands for the key where a key path
    // would (in keyPath()).
    using ComputedValue = std::function<QVariant(const TDWManagedObject &object)>;
    static TDWSortDescriptor computed(QString name, QString sql, ComputedValue value, bool ascending = true)
    {
        TDWSortDescriptor descriptor(std::move(name), ascending);
        descriptor.m_computed = std::make_shared<const Computed>(Computed{std::move(sql), std::move(value)});
        return descriptor;
    }

    const QString &keyPath() const { return m_keyPath; }
    bool ascending() const { return m_ascending; }
    Comparison comparison() const { return m_comparison; }
    bool isComputed() const { return bool(m_computed); }
    QString computedSql() const { return m_computed ? m_computed->sql : QString(); }
    QVariant computedValue(const TDWManagedObject &object) const { return m_computed ? m_computed->value(object) : QVariant(); }

private:
    struct Computed
    {
        QString sql;
        ComputedValue value;
    };

    QString m_keyPath;
    bool m_ascending = true;
    Comparison m_comparison = Compare;
    std::shared_ptr<const Computed> m_computed;
};

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Reads vCard and iCalendar text (the files TDWCardCalWriter writes, and
// those of other programs) into its components and properties, for showing
// them: folded lines joined, each "group.NAME;PARAM=value:value" split, and
// components nested as their BEGIN and END lines nest. Lenient: a line that
// is not a property is skipped, a component left open ends with the text.
class TDWCardCalReader
{
public:
    struct Property
    {
        QString group;       // "item1" of "item1.EMAIL"; empty without one
        QString name;        // upper case
        QStringList params;  // "TYPE=HOME", as written, quotes removed
        QString rawValue;    // escaped as in the file

        // The value of a text property: escapes undone.
        QString text() const;
        // The parts of a structured value (N, ADR, ORG), each unescaped.
        QStringList parts() const;
        // The values a parameter holds ("TYPE=WORK,VOICE" and "TYPE=PREF"
        // both count), as written; the name is matched in any case.
        QStringList param(const QString &name) const;
    };

    struct Component
    {
        QString name;   // "VCARD", "VEVENT"..., upper case
        QList<Property> properties;
        QList<Component> components;

        // The first property of that name; null when none.
        const Property *property(const QString &name) const;
        // The first property's text; empty when none.
        QString text(const QString &name) const;
        QList<Property> all(const QString &name) const;
    };

    TDWCardCalReader() = delete;

    // The top-level components of the text.
    static QList<Component> read(const QString &text);
    // Undoes the escapes of a text value: "\n" (or "\N"), "\\", "\;", "\,".
    static QString unescape(const QString &value);
};

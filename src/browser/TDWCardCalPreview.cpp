#include "browser/TDWCardCalPreview.h"

#include "browser/TDWPreviewPage.h"
#include "common/BKSDateFormatUtils.h"
#include "services/TDWCardCalReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

namespace {

using Component = TDWCardCalReader::Component;
using Property = TDWCardCalReader::Property;

QString localized(const char *text)
{
    return QCoreApplication::translate("TDWCardCalPreview", text);
}

QList<Component> componentsOf(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return TDWCardCalReader::read(QString::fromUtf8(in.read(TDWCardCalPreview::FileLimit)));
}

QString joinedNonEmpty(const QStringList &parts, const QString &separator)
{
    QStringList kept;
    for (const QString &part : parts)
        if (!part.trimmed().isEmpty())
            kept << part.trimmed();
    return kept.join(separator);
}

// What a card calls the value: the label of its item group (X-ABLabel, with
// the "_$!<Home>!$_" form of the standard ones undone), else its types.
QString labelOf(const Component &card, const Property &property)
{
    if (!property.group.isEmpty()) {
        for (const Property &label : card.all(QStringLiteral("X-ABLABEL"))) {
            if (label.group.compare(property.group, Qt::CaseInsensitive) != 0)
                continue;
            QString text = label.text();
            if (text.startsWith(QLatin1String("_$!<")) && text.endsWith(QLatin1String(">!$_")))
                text = text.mid(4, text.size() - 8);
            return text.toLower();
        }
    }
    QStringList types = property.param(QStringLiteral("TYPE"));
    types.removeIf([](const QString &type) {
        return type.compare(QLatin1String("INTERNET"), Qt::CaseInsensitive) == 0 || type.compare(QLatin1String("PREF"), Qt::CaseInsensitive) == 0
               || type.compare(QLatin1String("VOICE"), Qt::CaseInsensitive) == 0;
    });
    return types.join(QStringLiteral(", ")).toLower();
}

QString labelled(const QString &value, const QString &label)
{
    return label.isEmpty() ? value : QStringLiteral("%1 (%2)").arg(value, label);
}

// An ADR value (post office box; extended; street; town; region; postcode; country) as the lines of an envelope.
QString addressText(const QStringList &parts)
{
    const QString street = joinedNonEmpty({parts.value(0), parts.value(1), parts.value(2)}, QStringLiteral("\n"));
    const QString town = joinedNonEmpty({parts.value(3), parts.value(4), parts.value(5)}, QStringLiteral(" "));
    return joinedNonEmpty({street, town, parts.value(6)}, QStringLiteral("\n"));
}

void addFields(TDWPreviewPage &page, const Component &card, const QString &name, const QString &label)
{
    for (const Property &property : card.all(name)) {
        const QString value = name == QLatin1String("ADR") ? addressText(property.parts()) : property.text();
        page.addField(label, labelled(value, labelOf(card, property)));
    }
}

// A DATE or DATE-TIME value as the user reads it: in its own zone when it
// names one. A value of another form ("--05-17", a birthday without its
// year) stays as written.
QString dateText(const Property *property)
{
    if (!property)
        return {};
    const QString value = property->text().trimmed();
    if (const QDate date = QDate::fromString(QString(value).remove(QLatin1Char('-')), QStringLiteral("yyyyMMdd")); date.isValid() && !value.startsWith(QLatin1Char('-')))
        return QLocale().toString(date, QLocale::LongFormat);
    QDateTime time = QDateTime::fromString(value.left(15), QStringLiteral("yyyyMMdd'T'HHmmss"));
    if (!time.isValid())
        return value;
    if (value.endsWith(QLatin1Char('Z'))) {
        time.setTimeZone(QTimeZone::utc());
        return BKSDateFormatUtils::formatDate(time.toLocalTime(), true);
    }
    const QString zone = property->param(QStringLiteral("TZID")).value(0);
    if (zone.isEmpty())
        return BKSDateFormatUtils::formatDate(time, true);
    if (const QTimeZone named(zone.toUtf8()); named.isValid())
        time.setTimeZone(named);
    return QStringLiteral("%1 (%2)").arg(BKSDateFormatUtils::formatDate(time, true), zone);
}

void addEntry(TDWPreviewPage &page, const Component &entry)
{
    const bool task = entry.name == QLatin1String("VTODO");
    const QString summary = entry.text(QStringLiteral("SUMMARY"));
    page.addSubheading(summary.isEmpty() ? localized("(no title)") : summary);
    if (entry.property(QStringLiteral("RECURRENCE-ID")))
        page.addField(localized("Changed instance of:"), dateText(entry.property(QStringLiteral("RECURRENCE-ID"))));
    page.addField(localized("Start:"), dateText(entry.property(QStringLiteral("DTSTART"))));
    page.addField(localized("End:"), dateText(entry.property(QStringLiteral("DTEND"))));
    page.addField(localized("Due:"), dateText(entry.property(QStringLiteral("DUE"))));
    page.addField(localized("Completed:"), dateText(entry.property(QStringLiteral("COMPLETED"))));
    page.addField(localized("Repeats:"), entry.text(QStringLiteral("RRULE")));
    page.addField(localized("Place:"), entry.text(QStringLiteral("LOCATION")));
    for (const Property &attendee : entry.all(QStringLiteral("ATTENDEE"))) {
        QString address = attendee.text();
        if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            address = address.mid(7);
        const QString name = attendee.param(QStringLiteral("CN")).value(0);
        page.addField(localized("Guest:"), name.isEmpty() || name == address ? address : QStringLiteral("%1 <%2>").arg(name, address));
    }
    page.addField(task ? localized("Notes:") : localized("Description:"), entry.text(QStringLiteral("DESCRIPTION")));
}

} // namespace

QString TDWCardCalPreview::htmlForCard(const QString &file, const QString &title)
{
    for (const Component &card : componentsOf(file)) {
        if (card.name != QLatin1String("VCARD"))
            continue;
        QString name = card.text(QStringLiteral("FN"));
        if (name.trimmed().isEmpty() && card.property(QStringLiteral("N"))) {
            const QStringList parts = card.property(QStringLiteral("N"))->parts();
            // Family; given; additional; prefix; suffix.
            name = joinedNonEmpty({parts.value(3), parts.value(1), parts.value(2), parts.value(0), parts.value(4)}, QStringLiteral(" "));
        }
        TDWPreviewPage page(name.trimmed().isEmpty() ? title : name);
        page.addField(localized("Nickname:"), card.text(QStringLiteral("NICKNAME")));
        if (const Property *organization = card.property(QStringLiteral("ORG")))
            page.addField(localized("Company:"), joinedNonEmpty(organization->parts(), QStringLiteral(", ")));
        page.addField(localized("Job title:"), card.text(QStringLiteral("TITLE")));
        addFields(page, card, QStringLiteral("EMAIL"), localized("Email:"));
        addFields(page, card, QStringLiteral("TEL"), localized("Phone:"));
        addFields(page, card, QStringLiteral("ADR"), localized("Address:"));
        addFields(page, card, QStringLiteral("URL"), localized("Website:"));
        addFields(page, card, QStringLiteral("IMPP"), localized("Chat:"));
        page.addField(localized("Birthday:"), dateText(card.property(QStringLiteral("BDAY"))));
        addFields(page, card, QStringLiteral("X-ABRELATEDNAMES"), localized("Related:"));
        page.addField(localized("Note:"), card.text(QStringLiteral("NOTE")));
        return page.html();
    }
    return {};
}

QString TDWCardCalPreview::htmlForCalendar(const QString &file, const QString &title)
{
    for (const Component &calendar : componentsOf(file)) {
        if (calendar.name != QLatin1String("VCALENDAR"))
            continue;
        const QString name = calendar.text(QStringLiteral("X-WR-CALNAME"));
        TDWPreviewPage page(name.trimmed().isEmpty() ? title : name);
        int entries = 0;
        for (const Component &entry : calendar.components) {
            if (entry.name != QLatin1String("VEVENT") && entry.name != QLatin1String("VTODO"))
                continue;
            addEntry(page, entry);
            ++entries;
        }
        if (entries == 0)
            page.addText(localized("No events."));
        return page.html();
    }
    return {};
}

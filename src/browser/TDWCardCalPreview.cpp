/*
 * Builds the HTML preview pages of contact and calendar files. The file is read up to FileLimit
 * bytes and parsed by TDWCardCalReader into components, and the first VCARD or VCALENDAR found is
 * laid out on a TDWPreviewPage as one field per property. Contact values go through addFields,
 * which pairs each value with its label from labelOf, and addresses also go through addressText.
 * Calendar entries go through addEntry, whose dates come from dateText, endText and repeatText.
 * Texts are translated in the TDWCardCalPreview context.
 */
#include "browser/TDWCardCalPreview.h"

#include "browser/TDWPreviewPage.h"
#include "common/BKSDateFormatUtils.h"
#include "services/TDWCardCalReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QTimeZone>

namespace {

using Component = TDWCardCalReader::Component;
using Property = TDWCardCalReader::Property;

QString localized(const char *text)
{
    // Uses the same translation context as the QT_TRANSLATE_NOOP marks in repeatText, so the texts
    // picked from those arrays are found when translated here.
    return QCoreApplication::translate("TDWCardCalPreview", text);
}

QList<Component> componentsOf(const QString &file)
{
    QFile in(file);
    // A missing or unreadable file gives no components, so both pages come out empty. Bytes past
    // FileLimit are dropped before the UTF-8 decoding.
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return TDWCardCalReader::read(QString::fromUtf8(in.read(TDWCardCalPreview::FileLimit)));
}

QString joinedNonEmpty(const QStringList &parts, const QString &separator)
{
    QStringList kept;
    // Each part is trimmed before it is kept: {" a ", "", "b"} joined with ", " gives "a, b".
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
        // Only the first X-ABLABEL of the same group counts. A group with no label falls through
        // to the TYPE parameters below.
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
    // TYPE values that tell the reader nothing are dropped. For example, INTERNET, HOME and PREF
    // give "home".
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
    // Example: ";;1 Main St;Springfield;IL;62704;USA" gives "1 Main St", "Springfield IL 62704"
    // and "USA" on three lines. value() makes missing parts empty, so a short ADR value still
    // works.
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

// A DATE or DATE-TIME value as the user reads it, a time in the user's own
// zone. A value of another form ("--05-17", a birthday without its year)
// stays as written.
QString dateText(const QString &value, const QString &zone)
{
    // A date in basic or extended form: "2024-05-17" loses its dashes and parses as 20240517. The
    // leading-dash test keeps yearless birthdays such as "--05-17" out of this branch.
    if (const QDate date = QDate::fromString(QString(value).remove(QLatin1Char('-')), QStringLiteral("yyyyMMdd")); date.isValid() && !value.startsWith(QLatin1Char('-')))
        return QLocale().toString(date, QLocale::LongFormat);
    // A DATE-TIME such as "20240517T090000Z" has the time in its first 15 characters. A trailing Z
    // means UTC. Otherwise a valid TZID zone is applied, and without one the time stays as parsed.
    // In every case it is shown converted to local time.
    QDateTime time = QDateTime::fromString(value.left(15), QStringLiteral("yyyyMMdd'T'HHmmss"));
    if (!time.isValid())
        return value;
    if (value.endsWith(QLatin1Char('Z')))
        time.setTimeZone(QTimeZone::utc());
    else if (const QTimeZone named(zone.toUtf8()); !zone.isEmpty() && named.isValid())
        time.setTimeZone(named);
    return BKSDateFormatUtils::formatDate(time.toLocalTime(), true);
}

QString dateText(const Property *property)
{
    // A null property gives an empty text. Only the first TZID value is used.
    return property ? dateText(property->text().trimmed(), property->param(QStringLiteral("TZID")).value(0)) : QString();
}

// An RRULE as words ("Weekly on Mon, Thu, until …"); a rule of a kind not
// known here as written.
QString repeatText(const QString &rule)
{
    // "FREQ=WEEKLY;INTERVAL=2" becomes {FREQ: WEEKLY, INTERVAL: 2}. Keys are upper-cased and
    // values kept as written. When a key repeats, its last value wins.
    QHash<QString, QString> parts;
    for (const QString &part : rule.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        parts.insert(part.section(QLatin1Char('='), 0, 0).toUpper(), part.section(QLatin1Char('='), 1));
    static const QStringList frequencies{QStringLiteral("DAILY"), QStringLiteral("WEEKLY"), QStringLiteral("MONTHLY"), QStringLiteral("YEARLY")};
    const qsizetype frequency = frequencies.indexOf(parts.value(QStringLiteral("FREQ")).toUpper());
    // Frequencies other than these four, HOURLY for example, leave the rule as written.
    if (frequency < 0)
        return rule;
    // A missing, zero or unreadable INTERVAL counts as 1.
    const int interval = qMax(1, parts.value(QStringLiteral("INTERVAL")).toInt());
    // every and once follow the order of frequencies, so the index found above picks the matching
    // text.
    const char *const every[] = {QT_TRANSLATE_NOOP("TDWCardCalPreview", "Every %1 days"), QT_TRANSLATE_NOOP("TDWCardCalPreview", "Every %1 weeks"),
                                 QT_TRANSLATE_NOOP("TDWCardCalPreview", "Every %1 months"), QT_TRANSLATE_NOOP("TDWCardCalPreview", "Every %1 years")};
    const char *const once[] = {QT_TRANSLATE_NOOP("TDWCardCalPreview", "Daily"), QT_TRANSLATE_NOOP("TDWCardCalPreview", "Weekly"),
                                QT_TRANSLATE_NOOP("TDWCardCalPreview", "Monthly"), QT_TRANSLATE_NOOP("TDWCardCalPreview", "Yearly")};
    QString text = interval == 1 ? localized(once[frequency]) : localized(every[frequency]).arg(interval);
    static const QStringList days{QStringLiteral("MO"), QStringLiteral("TU"), QStringLiteral("WE"), QStringLiteral("TH"),
                                  QStringLiteral("FR"), QStringLiteral("SA"), QStringLiteral("SU")};
    QStringList dayNames;
    // Trace: "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH;COUNT=10" gives "Every 2 weeks on Mon, Thu, 10
    // times", with the day names in the user's locale.
    for (const QString &day : parts.value(QStringLiteral("BYDAY")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // "2MO" (the second Monday) keeps its number.
        const qsizetype index = days.indexOf(day.right(2).toUpper());
        // MO…SU sit at 0…6, and QLocale::dayName counts Monday as 1, hence index + 1. "-1FR"
        // becomes "-1Fri", and an unknown code stays as written.
        dayNames << (index < 0 ? day : day.chopped(2) + QLocale().dayName(int(index) + 1, QLocale::ShortFormat));
    }
    if (!dayNames.isEmpty())
        text += localized(" on %1").arg(dayNames.join(QStringLiteral(", ")));
    if (parts.contains(QStringLiteral("UNTIL")))
        text += localized(", until %1").arg(dateText(parts.value(QStringLiteral("UNTIL")), QString()));
    if (parts.contains(QStringLiteral("COUNT")))
        text += localized(", %1 times").arg(parts.value(QStringLiteral("COUNT")));
    return text;
}

// The end of an event; the last day of one of whole days (whose DTEND is the
// day after it), none for a one-day event.
QString endText(const Component &entry)
{
    const Property *end = entry.property(QStringLiteral("DTEND"));
    const QDate day = end ? QDate::fromString(end->text().trimmed(), QStringLiteral("yyyyMMdd")) : QDate();
    // A DTEND that is not a plain yyyyMMdd date, such as a DATE-TIME, is shown like any other
    // date. A missing DTEND gives an empty text.
    if (!day.isValid())
        return dateText(end);
    const Property *start = entry.property(QStringLiteral("DTSTART"));
    const QDate first = start ? QDate::fromString(start->text().trimmed(), QStringLiteral("yyyyMMdd")) : QDate();
    // Whole-day example: DTSTART 20240517 with DTEND 20240518 is one day, so no end is shown. With
    // DTEND 20240520, the end shown is 19 May.
    return first.isValid() && day.addDays(-1) <= first ? QString() : QLocale().toString(day.addDays(-1), QLocale::LongFormat);
}

void addEntry(TDWPreviewPage &page, const Component &entry)
{
    const bool task = entry.name == QLatin1String("VTODO");
    const QString summary = entry.text(QStringLiteral("SUMMARY"));
    // An entry without a SUMMARY still gets a heading, so consecutive entries stay apart.
    page.addSubheading(summary.isEmpty() ? localized("(no title)") : summary);
    if (entry.property(QStringLiteral("RECURRENCE-ID")))
        page.addField(localized("Changed instance of:"), dateText(entry.property(QStringLiteral("RECURRENCE-ID"))));
    page.addField(localized("Start:"), dateText(entry.property(QStringLiteral("DTSTART"))));
    page.addField(localized("End:"), endText(entry));
    page.addField(localized("Due:"), dateText(entry.property(QStringLiteral("DUE"))));
    page.addField(localized("Completed:"), dateText(entry.property(QStringLiteral("COMPLETED"))));
    if (const Property *rule = entry.property(QStringLiteral("RRULE")))
        page.addField(localized("Repeats:"), repeatText(rule->text()));
    page.addField(localized("Place:"), entry.text(QStringLiteral("LOCATION")));
    for (const Property &attendee : entry.all(QStringLiteral("ATTENDEE"))) {
        QString address = attendee.text();
        // "mailto:" is stripped in any letter case. The name comes from CN, and a CN equal to the
        // address is not repeated. So CN=Ann gives "Ann <address>", and otherwise only the address
        // is shown.
        if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
            address = address.mid(7);
        const QString name = attendee.param(QStringLiteral("CN")).value(0);
        page.addField(localized("Guest:"), name.isEmpty() || name == address ? address : QStringLiteral("%1 <%2>").arg(name, address));
    }
    // VTODO entries call their DESCRIPTION notes; events call it a description.
    page.addField(task ? localized("Notes:") : localized("Description:"), entry.text(QStringLiteral("DESCRIPTION")));
}

} // namespace

QString TDWCardCalPreview::htmlForCard(const QString &file, const QString &title)
{
    // Only the first VCARD is shown. Other component kinds and any later cards are ignored.
    for (const Component &card : componentsOf(file)) {
        if (card.name != QLatin1String("VCARD"))
            continue;
        QString name = card.text(QStringLiteral("FN"));
        if (name.trimmed().isEmpty() && card.property(QStringLiteral("N"))) {
            // N is reordered into reading order, so "Doe;Jane;Q;Dr.;Jr." gives "Dr. Jane Q Doe
            // Jr.".
            const QStringList parts = card.property(QStringLiteral("N"))->parts();
            // Family; given; additional; prefix; suffix.
            name = joinedNonEmpty({parts.value(3), parts.value(1), parts.value(2), parts.value(0), parts.value(4)}, QStringLiteral(" "));
        }
        // When neither FN nor N names the card, the caller's title is used.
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
    // Only the first VCALENDAR in the file is shown.
    for (const Component &calendar : componentsOf(file)) {
        if (calendar.name != QLatin1String("VCALENDAR"))
            continue;
        const QString name = calendar.text(QStringLiteral("X-WR-CALNAME"));
        TDWPreviewPage page(name.trimmed().isEmpty() ? title : name);
        int entries = 0;
        // Only the direct VEVENT and VTODO children become entries, in file order. VTIMEZONE and
        // other components are skipped and not counted.
        for (const Component &entry : calendar.components) {
            if (entry.name != QLatin1String("VEVENT") && entry.name != QLatin1String("VTODO"))
                continue;
            addEntry(page, entry);
            ++entries;
        }
        // A calendar with nothing to show still gets a page, saying so.
        if (entries == 0)
            page.addText(localized("No events."));
        return page.html();
    }
    return {};
}

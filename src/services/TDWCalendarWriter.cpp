/*
 * Renders a calendar revision's iCalendar file from its event store. Each top-level event becomes
 * a VEVENT, and its changed instances follow as VEVENTs that share its UID; its cancelled
 * instances become EXDATE lines instead. Each event is rendered in a copy of the writer, so a
 * failing event adds no lines, and the copy's zone years and unknown zones are merged back
 * afterwards. Zones named by written times are collected with their years, and their VTIMEZONE
 * components go before the events once every event is rendered. The first failure message is kept
 * as lastError().
 */
#include "services/TDWCalendarWriter.h"

#include "common/TDWFileMgr.h"
#include "common/TDWServiceIds.h"
#include "dataobjects/TDWDoc.h"
#include "platform/foundation/TDWLog.h"
#include "services/GDataDateTime.h"
#include "services/TDWCalendarTimeZone.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace {

// Added after every reminder's alarm, as calendar files have always carried it.
const QStringList FixedAlarmLines{QStringLiteral("BEGIN:VALARM"),
                                  QStringLiteral("X-WR-ALARMUID:72E9909C-533D-42BA-A6E4-2BC23FED178C"),
                                  QStringLiteral("UID:72E9909C-533D-42BA-A6E4-2BC23FED178C"),
                                  QStringLiteral("TRIGGER;VALUE=DATE-TIME:19760401T005545Z"),
                                  QStringLiteral("X-APPLE-LOCAL-DEFAULT-ALARM:TRUE"),
                                  QStringLiteral("ACTION:NONE"),
                                  QStringLiteral("END:VALARM")};
const QString ReminderDescription = QStringLiteral("DESCRIPTION:This is an event reminder");
// An all-day event's reminders count from 17:00 of the day before, not from midnight.
constexpr qint64 AllDayReminderShiftMinutes = 420;

// Builds a JSON map key from a Latin-1 literal; every lookup below goes through it.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Any responseStatus other than these three, an absent one included, is written as NEEDS-ACTION.
QString participationStatus(const QString &responseStatus)
{
    if (responseStatus == QLatin1String("accepted"))
        return QStringLiteral("ACCEPTED");
    if (responseStatus == QLatin1String("tentative"))
        return QStringLiteral("TENTATIVE");
    if (responseStatus == QLatin1String("declined"))
        return QStringLiteral("DECLINED");
    return QStringLiteral("NEEDS-ACTION");
}

// Any status other than tentative or cancelled, an absent one included, is written as CONFIRMED.
QString eventStatus(const QString &status)
{
    if (status == QLatin1String("tentative"))
        return QStringLiteral("TENTATIVE");
    if (status == QLatin1String("cancelled"))
        return QStringLiteral("CANCELLED");
    return QStringLiteral("CONFIRMED");
}

// Whether a recurrence line from the server is one a reader can take: a rule (RRULE, EXRULE) of
// known parts with values of their form, or a list of dates (RDATE, EXDATE). Anything else would
// make readers refuse the rule or the whole file, so it is left out.
bool isReadableRecurrence(const QString &line)
{
    // Date lists have an optional VALUE and TZID, then a comma list of 8-digit dates or
    // 8+T+6-digit times, each with an optional Z.
    static const QRegularExpression dates(QStringLiteral("^(RDATE|EXDATE)(;VALUE=(DATE|DATE-TIME))?(;TZID=[^;:\"]+)?:"
                                                         "[0-9]{8}(T[0-9]{6}Z?)?(,[0-9]{8}(T[0-9]{6}Z?)?)*$"));
    if (dates.match(line).hasMatch())
        return true;
    static const QRegularExpression rule(QStringLiteral("^(RRULE|EXRULE):(.+)$"));
    const QRegularExpressionMatch match = rule.match(line);
    if (!match.hasMatch())
        return false;
    const QString number = QStringLiteral("[+-]?[0-9]{1,3}");
    const QString day = QStringLiteral("(SU|MO|TU|WE|TH|FR|SA)");
    // These parts have a fixed form. Any other part must start with BY and hold a comma list of
    // signed numbers of up to three digits, such as BYMONTHDAY=-1,15.
    const QMap<QString, QRegularExpression> parts{
        {QStringLiteral("FREQ"), QRegularExpression(QStringLiteral("^(SECONDLY|MINUTELY|HOURLY|DAILY|WEEKLY|MONTHLY|YEARLY)$"))},
        {QStringLiteral("UNTIL"), QRegularExpression(QStringLiteral("^[0-9]{8}(T[0-9]{6}Z?)?$"))},
        {QStringLiteral("COUNT"), QRegularExpression(QStringLiteral("^[0-9]{1,9}$"))},
        {QStringLiteral("INTERVAL"), QRegularExpression(QStringLiteral("^[0-9]{1,9}$"))},
        {QStringLiteral("BYDAY"), QRegularExpression(QStringLiteral("^(%1)?%2(,(%1)?%2)*$").arg(number, day))},
        {QStringLiteral("WKST"), QRegularExpression(QStringLiteral("^%1$").arg(day))},
    };
    static const QRegularExpression numbers(QStringLiteral("^[+-]?[0-9]{1,3}(,[+-]?[0-9]{1,3})*$"));
    bool hasFrequency = false;
    // A part without "=" has an empty value, and an empty part (from a trailing ";") has an empty
    // name; no form accepts either, so the line is dropped. Examples: FREQ=MONTHLY;BYDAY=-1FR
    // passes, BYDAY=XX fails, and INTERVAL=2 alone fails for lack of FREQ.
    for (const QString &part : match.captured(2).split(u';')) {
        const QString name = part.section(u'=', 0, 0);
        const QString value = part.section(u'=', 1);
        const auto form = parts.constFind(name);
        if (form != parts.cend() ? !form->match(value).hasMatch() : !(name.startsWith(QLatin1String("BY")) && numbers.match(value).hasMatch()))
            return false;
        hasFrequency = hasFrequency || name == QLatin1String("FREQ");
    }
    return hasFrequency;
}

} // namespace

// Default reminders are read once here. With no revision the list is empty, and writeCalendarFile
// fails before it is used.
TDWCalendarWriter::TDWCalendarWriter(const TDWDocRev::Ptr &docRev, TDWManagedObjectContext *calendarEventMoc)
    : m_docRev(docRev)
    , m_calendarEventMoc(calendarEventMoc)
    , m_defaultReminders(docRev ? docRev->defaultReminders().toList() : QVariantList())
{
}

// The copy for one event shares the revision, the store, the defaults and the zones already logged
// as unknown. Other members are not copied, so its lines, zone years and error start out as in a
// new writer.
TDWCalendarWriter::TDWCalendarWriter(const TDWCalendarWriter &parent)
    : m_docRev(parent.m_docRev)
    , m_calendarEventMoc(parent.m_calendarEventMoc)
    , m_defaultReminders(parent.m_defaultReminders)
    , m_unknownZones(parent.m_unknownZones)
{
}

bool TDWCalendarWriter::writeCalendarFile()
{
    const QString itemsPath = TDWFileMgr::backedUpItemsPathForService(TDWServiceIds::Calendar);
    if (itemsPath.isEmpty() || !m_docRev || m_docRev->filePath().isEmpty()) {
        fail(QStringLiteral("ERROR: No place to write the calendar file."));
        return false;
    }
    const QString path = QDir(itemsPath).filePath(m_docRev->filePath());
    // Events are rendered before the header because the VTIMEZONE components that precede them
    // depend on the zones and years the events use.
    if (!addEvents())
        return false;
    addICalendarHeader();
    addTimeZones();
    for (const QString &component : std::as_const(m_components))
        appendUnfolded(component);
    addLine(QStringLiteral("END:VCALENDAR"));
    TDWError error;
    // Reached only when every event rendered; an earlier failure returns without touching the
    // existing file.
    if (!replaceBackupFile(path, &error)) {
        fail(QStringLiteral("ERROR: Unable to write to calendar file: %1: %2").arg(path, error.description()));
        return false;
    }
    return true;
}

bool TDWCalendarWriter::addEvents()
{
    if (!m_calendarEventMoc) {
        fail(QStringLiteral("ERROR: No calendar event store to write the calendar from."));
        return false;
    }
    const std::optional<QList<TDWEvent::Ptr>> events = TDWEvent::topLevelEvents(*m_calendarEventMoc);
    if (!events) {
        fail(QStringLiteral("ERROR: Unable to fetch the calendar's events."));
        return false;
    }
    const TDWDoc::Ptr doc = m_docRev->doc();
    // The username hides an organizer who is the account itself, and it is the attendee of email
    // alarms.
    const QString username = doc ? doc->accountUsername() : QString();
    for (const TDWEvent::Ptr &event : *events) {
        if (!writeEvent(event, username, QString(), *m_calendarEventMoc))
            return false;
    }
    return true;
}

bool TDWCalendarWriter::writeEvent(const TDWEvent::Ptr &event, const QString &accountUsername, const QString &parentEventICalUUID,
                                   TDWManagedObjectContext &calendarEventMoc)
{
    // Changed instances are fetched first, as the cancelled ones become EXDATE lines inside this
    // event's own VEVENT.
    const std::optional<QList<TDWEvent::Ptr>> instances = TDWEvent::customizedRecurrencesOf(event->eventId(), calendarEventMoc);
    if (!instances) {
        fail(QStringLiteral("ERROR: Unable to fetch the changed instances of %1.").arg(event->description()));
        return false;
    }
    const QVariantMap json = event->eventJson().toMap();
    TDWCalendarWriter component(*this);
    if (!component.renderEvent(json, event->defaultTimeZone(), *instances, accountUsername, parentEventICalUUID)) {
        // Nothing of a component that failed midway reaches the file, and the file fails with it.
        fail(QStringLiteral("ERROR: Unable to write %1: %2").arg(event->description(), component.lastError()));
        return false;
    }
    m_components << component.contents();
    // A pair whose first year is 0 is unset and takes the copy's range; otherwise the ranges join.
    // For example, (2019, 2021) with (2020, 2024) gives (2019, 2024).
    for (auto it = component.m_zoneYears.cbegin(); it != component.m_zoneYears.cend(); ++it) {
        auto &years = m_zoneYears[it.key()];
        years = years.first == 0 ? it.value() : qMakePair(qMin(years.first, it.value().first), qMax(years.second, it.value().second));
    }
    m_unknownZones.unite(component.m_unknownZones);
    // Cancelled instances are skipped because they are already EXDATEs. Every other instance is
    // written as its own VEVENT, with this event's iCalUID as its UID.
    for (const TDWEvent::Ptr &instance : *instances) {
        if (instance->eventJson().toMap().value(key("status")).toString() == QLatin1String("cancelled"))
            continue;
        if (!writeEvent(instance, accountUsername, json.value(key("iCalUID")).toString(), calendarEventMoc))
            return false;
    }
    return true;
}

bool TDWCalendarWriter::renderEvent(const QVariantMap &json, const QString &defaultTimeZone, const QList<TDWEvent::Ptr> &instances,
                                    const QString &accountUsername, const QString &parentEventICalUUID)
{
    // A date that cannot be written ends the rendering with an error, and the caller then discards
    // every line added here.
    addLine(QStringLiteral("BEGIN:VEVENT"));
    if (!addDateLineWithLabel(QStringLiteral("DTSTART"), json.value(key("start")), defaultTimeZone))
        return false;
    if (!json.value(key("endTimeUnspecified")).toBool() && !addDateLineWithLabel(QStringLiteral("DTEND"), json.value(key("end")), defaultTimeZone))
        return false;
    // The server's own rule and date lines, each on a line of its own.
    const GDataDateTime start(json.value(key("start")).toMap().value(key("dateTime")).toString());
    // The start's UTC offset in seconds, or 0 when GDataDateTime reports it Undefined.
    // recurrenceLine applies it to TZIDs that Qt cannot resolve.
    const qint64 startOffset = start.offsetSeconds() == GDataDateTime::Undefined ? 0 : start.offsetSeconds();
    // Lines that isReadableRecurrence rejects are dropped without a message.
    for (const QVariant &line : json.value(key("recurrence")).toList()) {
        if (isReadableRecurrence(line.toString()))
            addLine(recurrenceLine(line.toString(), startOffset));
    }
    // DTSTAMP and LAST-MODIFIED both take the server's updated time. An unreadable one fails the
    // event (see addMetaDateWithLabel).
    if (!addMetaDateWithLabel(QStringLiteral("DTSTAMP"), json.value(key("updated")).toString()))
        return false;

    const QVariantMap organizer = json.value(key("organizer")).toMap();
    const QString organizerEmail = organizer.value(key("email")).toString();
    // The organizer is written only when it is someone else: neither the account's username nor
    // flagged self. CN falls back to the email.
    if (!organizerEmail.isEmpty() && organizerEmail != accountUsername && !organizer.value(key("self")).toBool()) {
        const QString name = organizer.value(key("displayName")).toString();
        addLine(QStringLiteral("ORGANIZER;CN=%1:mailto:%2").arg(parameterValue(name.isEmpty() ? organizerEmail : name), escape(organizerEmail)));
    }
    if (json.contains(key("recurringEventId"))
        && !addDateLineWithLabel(QStringLiteral("RECURRENCE-ID"), json.value(key("originalStartTime")), defaultTimeZone))
        return false;
    addLine(QStringLiteral("UID:") + escape(parentEventICalUUID.isEmpty() ? json.value(key("iCalUID")).toString() : parentEventICalUUID));

    for (const QVariant &value : json.value(key("attendees")).toList()) {
        const QVariantMap attendee = value.toMap();
        const QString email = attendee.value(key("email")).toString();
        const QString name = attendee.value(key("displayName")).toString();
        addLine(QStringLiteral("ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=%1;PARTSTAT=%2;CN=%3;X-NUM-GUESTS=0:mailto:%4")
                    .arg(attendee.value(key("optional")).toBool() ? QStringLiteral("OPT-PARTICIPANT") : QStringLiteral("REQ-PARTICIPANT"),
                         participationStatus(attendee.value(key("responseStatus")).toString()), parameterValue(name.isEmpty() ? email : name),
                         escape(email)));
    }
    if (json.contains(key("created")) && !addMetaDateWithLabel(QStringLiteral("CREATED"), json.value(key("created")).toString()))
        return false;
    addLine(QStringLiteral("DESCRIPTION:") + escape(json.value(key("description")).toString()));
    if (!addMetaDateWithLabel(QStringLiteral("LAST-MODIFIED"), json.value(key("updated")).toString()))
        return false;
    addLine(QStringLiteral("LOCATION:") + escape(json.value(key("location")).toString()));
    // An absent sequence is written as 1, and an absent summary as Busy; a summary that is present
    // but empty is written empty.
    addLine(json.contains(key("sequence")) ? QStringLiteral("SEQUENCE:%1").arg(json.value(key("sequence")).toLongLong()) : QStringLiteral("SEQUENCE:1"));
    addLine(QStringLiteral("STATUS:") + eventStatus(json.value(key("status")).toString()));
    addLine(json.contains(key("summary")) ? QStringLiteral("SUMMARY:") + escape(json.value(key("summary")).toString()) : QStringLiteral("SUMMARY:Busy"));

    // Each cancelled instance removes its original start from the series as an EXDATE, read in
    // that instance's own default zone.
    for (const TDWEvent::Ptr &instance : instances) {
        const QVariantMap instanceJson = instance->eventJson().toMap();
        if (instanceJson.value(key("status")).toString() == QLatin1String("cancelled")
            && !addDateLineWithLabel(QStringLiteral("EXDATE"), instanceJson.value(key("originalStartTime")), instance->defaultTimeZone()))
            return false;
    }
    const QVariantMap reminders = json.value(key("reminders")).toMap();
    const QVariantMap startDate = json.value(key("start")).toMap();
    // The calendar's default reminders are added only when the event asks for them and the
    // calendar has some; the event's overrides follow in both cases.
    if (!m_defaultReminders.isEmpty() && reminders.value(key("useDefault")).toBool())
        addRemindersFrom(m_defaultReminders, startDate, accountUsername);
    addRemindersFrom(reminders.value(key("overrides")).toList(), startDate, accountUsername);

    // An absent or unknown transparency is written as OPAQUE. CLASS is written only for the three
    // visibilities that are also iCalendar classes.
    addLine(json.value(key("transparency")).toString() == QLatin1String("transparent") ? QStringLiteral("TRANSP:TRANSPARENT")
                                                                                      : QStringLiteral("TRANSP:OPAQUE"));
    const QString visibility = json.value(key("visibility")).toString();
    if (visibility == QLatin1String("public") || visibility == QLatin1String("private") || visibility == QLatin1String("confidential"))
        addLine(QStringLiteral("CLASS:") + visibility.toUpper());
    if (json.contains(key("hangoutLink")))
        addLine(QStringLiteral("URL;VALUE=URI:") + withoutLineBreaks(json.value(key("hangoutLink")).toString()));
    addLine(QStringLiteral("END:VEVENT"));
    return true;
}

// Each reminder becomes a VALARM followed by the fixed alarm block. Its trigger counts minutes
// before the start, split into days, hours and minutes: 1500 gives 25 hours, written -P1DT1H0M,
// but exactly 1440 stays -PT24H0M. An all-day event's 10 minutes become 430, written -PT7H10M. The
// method always returns true.
bool TDWCalendarWriter::addRemindersFrom(const QVariantList &reminders, const QVariantMap &start, const QString &accountUsername)
{
    for (const QVariant &value : reminders) {
        const QVariantMap reminder = value.toMap();
        qint64 minutes = reminder.value(key("minutes")).toLongLong();
        addLine(QStringLiteral("BEGIN:VALARM"));
        if (reminder.value(key("method")).toString() == QLatin1String("email")) {
            addLine(QStringLiteral("ACTION:EMAIL"));
            addLine(ReminderDescription);
            addLine(QStringLiteral("SUMMARY:Alarm notification"));
            addLine(QStringLiteral("ATTENDEE:mailto:") + escape(accountUsername));
        } else {
            addLine(QStringLiteral("ACTION:DISPLAY"));
            // A display alarm needs its text (RFC 5545): readers refuse one without.
            addLine(ReminderDescription);
        }
        if (start.contains(key("date")))
            minutes += AllDayReminderShiftMinutes;
        qint64 hours = 0;
        if (minutes >= 60) {
            hours = minutes / 60;
            minutes %= 60;
        }
        QString days;
        if (hours > 24) {
            days = QStringLiteral("%1D").arg(hours / 24);
            hours %= 24;
        }
        addLine(QStringLiteral("TRIGGER:-P%1T%2H%3M").arg(days).arg(hours).arg(minutes));
        addLine(QStringLiteral("END:VALARM"));
        for (const QString &line : FixedAlarmLines)
            addLine(line);
    }
    return true;
}

// A dateTime is written as local time with a TZID, or in UTC; a date is written as VALUE=DATE. An
// object holding neither fails.
bool TDWCalendarWriter::addDateLineWithLabel(const QString &label, const QVariant &dateObj, const QString &defaultTimeZone)
{
    const QVariantMap date = dateObj.toMap();
    if (date.contains(key("dateTime"))) {
        // The object's own timeZone wins over the calendar default. With neither, the zone is
        // invalid and the time is written in UTC.
        const QString zoneName = date.value(key("timeZone"), defaultTimeZone).toString();
        const QTimeZone zone = zoneName.isEmpty() ? QTimeZone() : QTimeZone(zoneName.toUtf8());
        const QDateTime instant = GDataDateTime(date.value(key("dateTime")).toString()).date();
        if (!instant.isValid()) {
            fail(QStringLiteral("ERROR: Unable to read the date-time %1").arg(withoutLineBreaks(date.value(key("dateTime")).toString())));
            return false;
        }
        if (!zone.isValid())
            noteUnknownZone(zoneName);
        // UTC is used where a TZID cannot carry the instant: an unknown zone, a zone that is UTC
        // under Qt's own name, or the second pass through a repeated hour.
        if (!zone.isValid() || TDWCalendarTimeZone::isUtc(zone) || TDWCalendarTimeZone::isSecondOfRepeatedLocalTime(zone, instant)) {
            addLine(QStringLiteral("%1:%2").arg(label, instant.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))));
            return true;
        }
        // The local time in RFC 3339 form is cut to its first 19 characters, date and time to the
        // second. Removing "-" and ":" then gives the basic form yyyyMMddTHHmmss.
        QString local = GDataDateTime(instant, zone).RFC3339String();
        if (local.size() > 18)
            local.truncate(19);
        local.remove(QLatin1Char('-')).remove(QLatin1Char(':'));
        // The zone's own name: readers look it up in the VTIMEZONE of that TZID. Quoted where it
        // holds a ":" ("UTC+01:00"), which would otherwise end the parameters.
        const QString zoneId = QString::fromUtf8(zone.id());
        addLine(QStringLiteral("%1;TZID=%2:%3").arg(label, parameterValue(zoneId), local));
        noteZoneYear(zoneId, instant.toTimeZone(zone).date().year());
        return true;
    }
    if (date.contains(key("date"))) {
        // A YYYY-MM-DD date loses its dashes to become YYYYMMDD.
        addLine(QStringLiteral("%1;VALUE=DATE:%2").arg(label, withoutLineBreaks(date.value(key("date")).toString().remove(QLatin1Char('-')))));
        return true;
    }
    fail(QStringLiteral("ERROR: No date for %1").arg(label));
    return false;
}

// Turns a server timestamp into a UTC iCalendar time by dropping colons, dashes and the fraction
// from the last dot up to the first letter. For example, T12:34:56.789Z becomes T123456Z. A time
// with no dot, or with no letter after the dot (a numeric offset such as +01:00), fails the event.
bool TDWCalendarWriter::addMetaDateWithLabel(const QString &label, const QString &dateStr)
{
    QString text = withoutLineBreaks(dateStr);
    text.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        tdwLog(QStringLiteral("ERROR: Unable to find last dot in %1").arg(text));
        fail(QStringLiteral("ERROR: Unable to find last dot in %1").arg(text));
        return false;
    }
    qsizetype zoneStart = dot + 1;
    while (zoneStart < text.size() && !text.at(zoneStart).isLetter())
        ++zoneStart;
    if (zoneStart >= text.size()) {
        tdwLog(QStringLiteral("ERROR: Unable to find tzStart in %1").arg(text));
        fail(QStringLiteral("ERROR: Unable to find tzStart in %1").arg(text));
        return false;
    }
    addLine(QStringLiteral("%1:%2%3").arg(label, text.left(dot), text.mid(zoneStart)));
    return true;
}

void TDWCalendarWriter::addTimeZones()
{
    // Ten years past the last local time written, so that a repeating event keeps its zone's changes;
    // a date from remote data far outside the zone rules' own span adds nothing but length.
    constexpr int YearsAhead = 10;
    constexpr int EarliestYear = 1900;
    constexpr int LatestYear = 2200;
    for (auto it = m_zoneYears.cbegin(); it != m_zoneYears.cend(); ++it) {
        // The years are clamped to 1900–2200, and the last year is never below the first. For
        // example, (2019, 2022) gives 2019 to 2032, and (1850, 1850) gives 1900 to 1900.
        const int first = std::clamp(it.value().first, EarliestYear, LatestYear);
        const int last = std::clamp(it.value().second + YearsAhead, first, LatestYear);
        // The keys are QTimeZone::id() values, so each rebuilds the zone its times were written
        // in.
        for (const QString &line : TDWCalendarTimeZone::componentLines(QTimeZone(it.key().toUtf8()), first, last))
            addLine(line);
    }
}

// Lines without a TZID come back unchanged. So do lines in a valid non-UTC zone, after noting
// their years for that zone's VTIMEZONE.
QString TDWCalendarWriter::recurrenceLine(const QString &line, qint64 startOffset)
{
    static const QRegularExpression zoned(QStringLiteral("^([A-Z]+(;VALUE=[A-Z-]+)?);TZID=([^;:\"]+):(.*)$"));
    const QRegularExpressionMatch match = zoned.match(line);
    if (!match.hasMatch())
        return line;
    const QString zoneName = match.captured(3);
    const QTimeZone zone(zoneName.toUtf8());
    QStringList values = match.captured(4).split(u',');
    if (zone.isValid() && !TDWCalendarTimeZone::isUtc(zone)) {
        for (const QString &value : std::as_const(values)) {
            if (const QDate day = QDate::fromString(value.left(8), QStringLiteral("yyyyMMdd")); day.isValid())
                noteZoneYear(QString::fromUtf8(zone.id()), day.year());
        }
        return line;
    }
    if (!zone.isValid())
        noteUnknownZone(zoneName);
    // A UTC zone needs no shift, while an unknown zone takes the event start's offset. For
    // example, with offset 3600, a local T090000 becomes T080000Z, and the line loses its TZID.
    const qint64 offset = zone.isValid() ? 0 : startOffset;
    for (QString &value : values) {
        // Dates and UTC times stay as they are.
        const QDate day = QDate::fromString(value.left(8), QStringLiteral("yyyyMMdd"));
        const QTime time = QTime::fromString(value.mid(9), QStringLiteral("HHmmss"));
        // Only 15-character local times are converted. Eight-digit dates and times already ending
        // in Z keep their form.
        if (value.size() == 15 && day.isValid() && time.isValid())
            value = QDateTime(day, time, QTimeZone::utc()).addSecs(-offset).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    }
    return match.captured(1) + u':' + values.join(u',');
}

// A new entry is the pair (0, 0), which becomes (year, year); after that the range only widens.
void TDWCalendarWriter::noteZoneYear(const QString &zoneId, int year)
{
    auto &years = m_zoneYears[zoneId];
    years = years.first == 0 ? qMakePair(year, year) : qMakePair(qMin(years.first, year), qMax(years.second, year));
}

// Each unknown name is logged once per writer; copies inherit the set, and writeEvent merges their
// finds back.
void TDWCalendarWriter::noteUnknownZone(const QString &zoneName)
{
    if (m_unknownZones.contains(zoneName))
        return;
    m_unknownZones.insert(zoneName);
    tdwLog(QStringLiteral("Unknown time zone: %1").arg(zoneName));
}

// Only the first message is kept, so later failures along the same path do not replace it.
// writeEvent wraps a copy's message into its own.
void TDWCalendarWriter::fail(const QString &message)
{
    if (m_lastError.isEmpty())
        m_lastError = message;
}

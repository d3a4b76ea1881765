/*
 * Checks that calendar events held for a revision are written to an iCalendar backup file that
 * independent readers accept, with each event at the instant the server gave it. The fixture
 * subclass adds three helpers: write runs a TDWCalendarWriter over a revision and the event
 * context that TDWCalendarEventStore opens for its document, storeEvents inserts event JSON into
 * that same store, and fileText reads a file back. A test either goes through the fixture's
 * synchronise and exportCalendar path or seeds a revision, stores events and calls write itself.
 * It then checks the file by its unfolded lines and by icalendarProblems against expected events.
 * Events must be saved before write runs, because the writer only sees what the store holds for
 * the revision's document.
 */
#include "CalendarFixture.h"

#include "TestSupport.h"
#include "services/TDWCalendarEventStore.h"
#include "services/GDataDateTime.h"
#include "services/TDWCalendarWriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimeZone>

namespace {

using namespace caltest;
using namespace std::chrono_literals;
using dotest::at;

class CalendarWriterTest : public CalendarFixture
{
protected:
    // Writes the revision's calendar file from the calendar's event store.
    bool write(const TDWManagedObjectID &revId, QString *lastError = nullptr)
    {
        const TDWDocRev::Ptr rev = revision(revId);
        TDWCalendarEventStore store(Alice);
        // The context is opened for the revision's document, so it holds exactly what storeEvents
        // saved for a revision of the same document.
        std::unique_ptr<TDWManagedObjectContext> eventMoc = store.getCalendarEventMoc(rev->doc());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from a function
        // returning void.
        EXPECT_TRUE(eventMoc);
        TDWCalendarWriter writer(rev, eventMoc.get());
        const bool written = writer.writeCalendarFile();
        // The error text is copied only when the caller passes somewhere to put it; a null pointer
        // discards it.
        if (lastError)
            *lastError = writer.lastError();
        return written;
    }

    // Adds events straight to the calendar's event store.
    void storeEvents(const TDWManagedObjectID &revId, const QList<QVariantMap> &events,
                     const QString &defaultTimeZone = QStringLiteral("Europe/Paris"))
    {
        TDWCalendarEventStore store(Alice);
        std::unique_ptr<TDWManagedObjectContext> eventMoc = store.getCalendarEventMoc(revision(revId)->doc());
        ASSERT_TRUE(eventMoc);
        for (const QVariantMap &json : events) {
            // Each map becomes one new Event; its id and recurringEventId are copied out of the
            // JSON into fields of their own, which is how an instance is tied to its series and
            // later found again by TDWEvent::byEventId.
            auto event = eventMoc->insertNew<TDWEvent>(QStringLiteral("Event"));
            event->setEventId(json.value(QStringLiteral("id")).toString());
            event->setRecurringEventId(json.value(QStringLiteral("recurringEventId")).toString());
            // Every event in one call gets the same default zone; the last test passes the
            // calendar's zone here, empty or unknown ones included.
            event->setDefaultTimeZone(defaultTimeZone);
            event->setEventJson(json);
        }
        // Nothing stored is seen by another context until it is saved, and the test stops here if
        // saving fails.
        ASSERT_TRUE(eventMoc->save(nullptr));
    }

    static QString fileText(const QString &path)
    {
        QFile file(path);
        // A file that cannot be opened reads as an empty string, so a missing file compares equal
        // to an empty one.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(CalendarWriterTest, IndependentReadersTakeTheExportedFileEventByEventBeforeAndAfterAChange)
{
    // A new revision waiting for its download, which the synchronise below fills from the fake
    // server.
    const TDWManagedObjectID firstId = seedCalendar(TDWDocRev::DownloadPending);
    ASSERT_TRUE(synchronise(firstId, at(1)));
    exportCalendar(firstId);
    // The export must end backed up; otherwise its failure text is printed with the failed check.
    ASSERT_EQ(revision(firstId)->exportStatus(), TDWDocRev::BackedUp) << revision(firstId)->lastExportFailureError().toStdString();
    const QString firstFile = backupFilePath(revision(firstId));
    // An empty result means the file matched the expected events in the named fixture; any text
    // describes the mismatch.
    EXPECT_EQ(icalendarProblems(firstFile, QStringLiteral("expected-first.json")), QString());

    // The written file's lines, as calendar programs have always read them.
    const QString text = fileText(firstFile);
    // Each line must be followed by CRLF, so the property has to end exactly there: "SEQUENCE:1"
    // is not satisfied by a "SEQUENCE:10" line. The SUMMARY and DESCRIPTION entries show text
    // escaping of ';', ',' and newlines, and "LOCATION:" requires the property even with no value.
    for (const char *line : {"PRODID:-//Tidewell//Tidewell Calendar Backup//EN", "DTSTART;TZID=Europe/Paris:20120304T090000",
                             "DTSTART;TZID=America/New_York:20120304T030000", "DTSTART;VALUE=DATE:20120305", "TRIGGER:-P1DT7H0M",
                             "TRIGGER:-PT0H10M", "TRIGGER:-PT24H0M", "DTSTAMP:20120304T050607Z", "LAST-MODIFIED:20120304T050607Z",
                             "CREATED:20120301T101112Z", "SUMMARY:Standup: daily\\; room 4\\, floor 2", "DESCRIPTION:Line one\\nLine two",
                             "SEQUENCE:3", "SEQUENCE:1", "LOCATION:", "ORGANIZER;CN=Dave:mailto:dave@example.com",
                             "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION;CN=carol@example.com;X-NUM-GUESTS=0:mailto:"
                             "carol@example.com",
                             "EXDATE;TZID=Europe/Paris:20120320T150000", "RECURRENCE-ID;TZID=Europe/Paris:20120313T150000",
                             "ATTENDEE:mailto:alice@example.com", "BEGIN:VTIMEZONE", "TZID:America/New_York"}) {
        // Unfolded, so that a long line is found whole.
        EXPECT_TRUE(QString(text).replace(QStringLiteral("\r\n "), QString()).contains(QLatin1String(line) + QStringLiteral("\r\n"))) << line;
    }
    // Looked for in the folded text, unlike the lines above.
    EXPECT_FALSE(text.contains(QLatin1String("ORGANIZER;CN=alice")));

    // An event changes; the new revision's file keeps the default reminders.
    server.advanceClock(2s);
    // The fake server's clock and run move on, so the second synchronise sees the changed event.
    server.nextRun();
    ASSERT_TRUE(synchronise(firstId, at(2)));
    const TDWDocRev::Ptr changed = latestRevision();
    // The change must give a revision of its own, not update the first one in place.
    ASSERT_NE(changed->objectID(), firstId);
    exportCalendar(changed->objectID());
    ASSERT_EQ(revision(changed->objectID())->exportStatus(), TDWDocRev::BackedUp);
    EXPECT_EQ(icalendarProblems(backupFilePath(changed), QStringLiteral("expected-changed.json")), QString());
    // Checked again after the second export, which must not rewrite the first revision's file.
    EXPECT_EQ(icalendarProblems(firstFile, QStringLiteral("expected-first.json")), QString()) << "the older revision's file is kept";
}

// An event that cannot be written fails the whole file, whichever component it is in, and the
// file written before stays as it was.
TEST_F(CalendarWriterTest, AnEventThatCannotBeWrittenLeavesThePreviousFileWhole)
{
    // The same value serves as start, end and original start, so the good instance sits exactly on
    // its series' first date.
    const QVariantMap start{{QStringLiteral("dateTime"), QStringLiteral("2012-03-06T14:00:00Z")}};
    const QVariantMap series{{QStringLiteral("id"), QStringLiteral("s")}, {QStringLiteral("iCalUID"), QStringLiteral("s@google.com")},
                             {QStringLiteral("start"), start}, {QStringLiteral("end"), start},
                             {QStringLiteral("updated"), QStringLiteral("2012-03-04T05:06:07.123Z")}};
    struct Case
    {
        const char *name;
        QVariantMap instance; // differs from a good moved instance of the series
        QString error;
    };
    // The good instance is the series plus the instance fields; each case edits a copy of it.
    QVariantMap good = series;
    good.insert({{QStringLiteral("id"), QStringLiteral("s_1")}, {QStringLiteral("recurringEventId"), QStringLiteral("s")},
                 {QStringLiteral("originalStartTime"), start}});
    // Each case's map overrides keys of the good instance, and a null value removes the key, as
    // the loop below does. The error is a substring that lastError must contain.
    const QList<Case> cases{
        {"an update time without fraction", {{QStringLiteral("updated"), QStringLiteral("2012-03-04T05:06:07Z")}},
         QStringLiteral("Unable to find last dot")},
        {"a date-time that is none", {{QStringLiteral("end"), QVariantMap{{QStringLiteral("dateTime"), QStringLiteral("soon")}}}},
         QStringLiteral("Unable to read the date-time soon")},
        {"no original start", {{QStringLiteral("originalStartTime"), QVariant()}}, QStringLiteral("RECURRENCE-ID")},
    };
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    storeEvents(revId, {series});
    // The file written with the series alone is the one every failed write below must leave
    // untouched.
    ASSERT_TRUE(write(revId));
    const QString path = backupFilePath(revision(revId));
    const QString before = fileText(path);
    ASSERT_TRUE(before.contains(QLatin1String("UID:s@google.com")));

    for (int n = 0; n < cases.size(); ++n) {
        const Case &c = cases[n];
        SCOPED_TRACE(c.name);
        QVariantMap instance = good;
        // A distinct id per case (s_bad0, s_bad1, s_bad2) so each bad instance can be found and
        // deleted by id afterwards.
        instance.insert(QStringLiteral("id"), QStringLiteral("s_bad%1").arg(n));
        for (auto it = c.instance.cbegin(); it != c.instance.cend(); ++it) {
            if (it.value().isNull())
                instance.remove(it.key());
            else
                instance.insert(it.key(), it.value());
        }
        const TDWManagedObjectID caseRev = revId;
        // The bad instance joins the series already stored for the same revision.
        storeEvents(caseRev, {instance});
        QString error;
        tdwtest::LogCapture log;
        EXPECT_FALSE(write(caseRev, &error));
        EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
        // Compared as whole text with the earlier file: a failed write neither replaces nor
        // truncates it.
        EXPECT_EQ(fileText(path), before);
        // Taken out again for the next case.
        TDWCalendarEventStore store(Alice);
        auto eventMoc = store.getCalendarEventMoc(revision(revId)->doc());
        // Deleting the bad instance leaves only the series for the next case, so each case fails
        // for its own reason alone.
        eventMoc->deleteObject(TDWEvent::byEventId(instance.value(QStringLiteral("id")).toString(), *eventMoc));
        ASSERT_TRUE(eventMoc->save(nullptr));
    }
    // The good instance is written as a component of its own with the series' UID.
    storeEvents(revId, {good});
    ASSERT_TRUE(write(revId));
    const QString after = fileText(path);
    // Two components, the series and its moved instance, both carrying the series' UID.
    EXPECT_EQ(after.count(QLatin1String("BEGIN:VEVENT")), 2);
    EXPECT_EQ(after.count(QLatin1String("END:VEVENT")), 2);
    EXPECT_EQ(after.count(QLatin1String("UID:s@google.com")), 2);
}

// The server's recurrence lines go into the file as they are, but only those a reader can take:
// a malformed rule would make readers refuse the event or the whole file.
TEST_F(CalendarWriterTest, OnlyRecurrenceLinesAReaderCanTakeAreWritten)
{
    // Lines the writer must copy unchanged, including a negative BYDAY, a list of EXDATE values
    // and a WKST.
    const QStringList kept{QStringLiteral("RRULE:FREQ=WEEKLY;BYDAY=MO,-1FR;UNTIL=20120401T000000Z;WKST=SU"),
                           QStringLiteral("EXDATE;TZID=Europe/Paris:20120320T150000,20120327T150000"),
                           // A zone no date of the event is in still gets its VTIMEZONE.
                           QStringLiteral("EXDATE;TZID=America/New_York:20120313T090000")};
    // The first holds a newline that would start a property of its own; the rest have an unknown
    // or missing FREQ, an unreadable UNTIL or BYDAY, a property that is no recurrence line, or an
    // unreadable EXDATE.
    const QStringList dropped{QStringLiteral("RRULE:FREQ=DAILY\nX-INJECTED:1"), QStringLiteral("RRULE:FREQ=SOMETIMES"),
                              QStringLiteral("RRULE:COUNT=3"), QStringLiteral("RRULE:FREQ=DAILY;UNTIL=soon"),
                              QStringLiteral("RRULE:FREQ=DAILY;BYDAY=XX"), QStringLiteral("X-FOO:bar"), QStringLiteral("EXDATE:tomorrow")};
    const QVariantMap start{{QStringLiteral("dateTime"), QStringLiteral("2012-03-06T14:00:00Z")},
                            {QStringLiteral("timeZone"), QStringLiteral("Europe/Paris")}};
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    storeEvents(revId, {{{QStringLiteral("id"), QStringLiteral("r")},
                         {QStringLiteral("iCalUID"), QStringLiteral("r@google.com")},
                         {QStringLiteral("summary"), QStringLiteral("Rules")},
                         {QStringLiteral("start"), start},
                         {QStringLiteral("end"), start},
                         {QStringLiteral("recurrence"), QVariant(kept + dropped)},
                         {QStringLiteral("updated"), QStringLiteral("2012-03-04T05:06:07.123Z")}}});
    ASSERT_TRUE(write(revId));
    const QString path = backupFilePath(revision(revId));
    // Unfolded, so a long kept line is found whole.
    const QString text = fileText(path).replace(QStringLiteral("\r\n "), QString());
    for (const QString &line : kept)
        EXPECT_TRUE(text.contains(line + QStringLiteral("\r\n"))) << line.toStdString();
    for (const QString &line : dropped)
        EXPECT_FALSE(text.contains(line.section(u'\n', 0, 0) + QStringLiteral("\r\n"))) << line.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("INJECTED")));
    // The exclusions are expected as UTC instants: 15:00 in Paris on 20 March is 14:00Z, while 27
    // March falls after the European summer change of 25 March and gives 13:00Z; 09:00 in New York
    // on 13 March falls after the US change of 11 March (UTC-4) and gives 13:00Z.
    EXPECT_EQ(icalendarProblems(path, QJsonArray{QJsonObject{{QStringLiteral("uid"), QStringLiteral("r@google.com")},
                                                             {QStringLiteral("summary"), QStringLiteral("Rules")},
                                                             {QStringLiteral("start"), QStringLiteral("2012-03-06T14:00:00Z")},
                                                             {QStringLiteral("exdates"), QJsonArray{QStringLiteral("2012-03-20T14:00:00Z"),
                                                                                                    QStringLiteral("2012-03-27T13:00:00Z"),
                                                                                                    QStringLiteral("2012-03-13T13:00:00Z")}}}}),
              QString());
}

// Every zone Qt knows, in a summer and a winter of a year drawn at random: both readers take the
// file and find each event at the instant it has on the server. Qt's own zero-offset zones ("UTC")
// are written in UTC, every other zone as local times with its VTIMEZONE.
TEST_F(CalendarWriterTest, IndependentReadersTakeEveryZoneQtKnows)
{
    QList<QByteArray> ids = QTimeZone::availableTimeZoneIds();
    // Two zero-offset ids are added to whatever list Qt gives.
    ids << "Etc/UTC" << "GMT";
    // A fixed seed, so the drawn years and days, and the file, are the same on every run.
    QRandomGenerator random(27);
    QList<QVariantMap> events;
    QJsonArray expected;
    // Formats an instant in UTC to whole seconds with a literal Z, the form both the event JSON
    // and the expected events use.
    const auto rfc3339 = [](const QDateTime &instant) { return instant.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")); };
    for (const QByteArray &id : std::as_const(ids)) {
        const QTimeZone zone(id);
        // The upper bound is exclusive: years 2000 to 2030.
        const int year = random.bounded(2000, 2031);
        // January and July give one winter and one summer date in either hemisphere.
        for (const int month : {1, 7}) {
            // Numbered by the events made so far, so all two events of each zone get distinct ids
            // and UIDs.
            const QString uid = QStringLiteral("z%1@google.com").arg(events.size());
            // Local noon, which no zone's change makes ambiguous.
            const QDateTime start(QDate(year, month, random.bounded(1, 29)), QTime(12, 0), zone);
            // One hour later as an instant, whatever the zone does.
            const QDateTime end = start.addSecs(3600);
            const QVariantMap json{{QStringLiteral("id"), QStringLiteral("z%1").arg(events.size())},
                                   {QStringLiteral("iCalUID"), uid},
                                   {QStringLiteral("summary"), QString::fromUtf8(id)},
                                   {QStringLiteral("start"), QVariantMap{{QStringLiteral("dateTime"), rfc3339(start)},
                                                                         {QStringLiteral("timeZone"), QString::fromUtf8(id)}}},
                                   {QStringLiteral("end"), QVariantMap{{QStringLiteral("dateTime"), rfc3339(end)},
                                                                       {QStringLiteral("timeZone"), QString::fromUtf8(id)}}},
                                   {QStringLiteral("updated"), QStringLiteral("2012-03-04T05:06:07.123Z")}};
            events << json;
            // Expected as UTC instants, so a reader is judged by the instant it finds, not by the
            // local text written.
            expected.append(QJsonObject{{QStringLiteral("uid"), uid},
                                        {QStringLiteral("summary"), QString::fromUtf8(id)},
                                        {QStringLiteral("start"), rfc3339(start)},
                                        {QStringLiteral("end"), rfc3339(end)}});
        }
    }
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    storeEvents(revId, events);
    QString error;
    ASSERT_TRUE(write(revId, &error)) << error.toStdString();
    const QString path = backupFilePath(revision(revId));
    EXPECT_EQ(icalendarProblems(path, expected), QString());

    const QString text = fileText(path);
    // Qt's "UTC" zone is written in UTC and gets no VTIMEZONE.
    EXPECT_FALSE(text.contains(QLatin1String("TZID:UTC\r\n")));
    // A colon would otherwise end the parameters, so the zone name must be quoted.
    EXPECT_TRUE(text.contains(QLatin1String("DTSTART;TZID=\"UTC+05:30\":"))) << "a TZID with a colon is quoted";
    // Unlike "UTC", this zero-offset id is written as a zone with its own VTIMEZONE.
    EXPECT_TRUE(text.contains(QLatin1String("TZID:Etc/UTC\r\n")));
}

// A calendar in a zone the system does not know, or in none, still gets its file, which both
// readers take: its date-times in UTC at the instants the server gave (the server's own date lines
// read at the offset of the event's start), each unknown zone logged once for the calendar. Known
// zones keep their local times and VTIMEZONE. Each calendar has a timed event naming its zone, an
// all-day one, and a weekly series relying on the calendar's zone, with a date the server's own
// EXDATE line leaves out, a cancelled and a moved instance.
TEST_F(CalendarWriterTest, EveryZoneGivesACalendarFileThatIndependentReadersTake)
{
    // An empty zone, two the expected log treats as unknown, one known zone and "UTC"; offset is
    // what the server's date-times carry for that zone.
    const struct
    {
        const char *zone;
        const char *offset; // the server's offset in January 2012
        const char *tzid;   // the TZID of the timed dates; none when written in UTC
    } cases[] = {
        {"", "Z", nullptr},
        {"US/Pacific-New", "-08:00", nullptr},
        {"Nonexistent/Zone", "+05:30", nullptr},
        {"Europe/Paris", "+01:00", "Europe/Paris"},
        {"UTC", "Z", nullptr},
    };
    const auto text = [](const char *value) { return QString::fromUtf8(value); };
    // Builds a January 2012 server date-time, for example at(3, 9, "+05:30") gives
    // "2012-01-03T09:00:00+05:30"; it hides the at imported from dotest inside this test.
    const auto at = [](int day, int hour, const char *offset) {
        return QStringLiteral("2012-01-%1T%2:00:00%3").arg(day, 2, 10, QLatin1Char('0')).arg(hour, 2, 10, QLatin1Char('0')).arg(QLatin1String(offset));
    };
    // Expected times are the parsed server value printed with a Z, so they compare as instants
    // whatever offset the case uses.
    const auto utc = [](const QString &rfc3339) { return GDataDateTime(rfc3339).date().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")); };
    const auto dateTime = [](const QString &value) { return QVariantMap{{QStringLiteral("dateTime"), value}}; };
    const QString updated = QStringLiteral("2012-01-04T05:06:07.123Z");

    for (int n = 0; n < int(std::size(cases)); ++n) {
        const auto &c = cases[n];
        SCOPED_TRACE(c.zone);
        const QString zone = text(c.zone);
        const QVariant zoneTzid = c.tzid ? QVariant(text(c.tzid)) : QVariant();
        QVariantMap start = dateTime(at(3, 9, c.offset));
        start.insert(QStringLiteral("timeZone"), zone);
        QVariantMap end = dateTime(at(3, 10, c.offset));
        end.insert(QStringLiteral("timeZone"), zone);
        // Every zone but none can name itself in the server's own date line.
        QStringList recurrence{QStringLiteral("RRULE:FREQ=WEEKLY;COUNT=5")};
        // An empty zone cannot be named in a TZID, so that calendar gets no EXDATE line and 17
        // January stays an occurrence.
        if (!zone.isEmpty())
            recurrence << QStringLiteral("EXDATE;TZID=%1:20120117T090000").arg(zone);
        const QVariantMap series{{QStringLiteral("id"), QStringLiteral("r")},
                                 {QStringLiteral("iCalUID"), QStringLiteral("r@google.com")},
                                 {QStringLiteral("summary"), QStringLiteral("Weekly")},
                                 {QStringLiteral("start"), dateTime(at(10, 9, c.offset))},
                                 {QStringLiteral("end"), dateTime(at(10, 10, c.offset))},
                                 {QStringLiteral("recurrence"), recurrence},
                                 {QStringLiteral("updated"), updated}};
        // The cancelled instance removes 24 January, which must then appear among the exclusions.
        QVariantMap cancelled{{QStringLiteral("id"), QStringLiteral("r_0124")},       {QStringLiteral("recurringEventId"), QStringLiteral("r")},
                              {QStringLiteral("status"), QStringLiteral("cancelled")}, {QStringLiteral("originalStartTime"), dateTime(at(24, 9, c.offset))},
                              {QStringLiteral("updated"), updated}};
        // The moved instance keeps the series' fields without its rules and moves 31 January from
        // 09:00 to 11:00.
        QVariantMap moved = series;
        moved.remove(QStringLiteral("recurrence"));
        moved.insert({{QStringLiteral("id"), QStringLiteral("r_0131")},
                      {QStringLiteral("recurringEventId"), QStringLiteral("r")},
                      {QStringLiteral("originalStartTime"), dateTime(at(31, 9, c.offset))},
                      {QStringLiteral("start"), dateTime(at(31, 11, c.offset))},
                      {QStringLiteral("end"), dateTime(at(31, 12, c.offset))}});
        const QList<QVariantMap> events{
            {{QStringLiteral("id"), QStringLiteral("t")}, {QStringLiteral("iCalUID"), QStringLiteral("t@google.com")},
             {QStringLiteral("summary"), QStringLiteral("Timed")}, {QStringLiteral("start"), start},
             {QStringLiteral("end"), end}, {QStringLiteral("updated"), updated}},
            {{QStringLiteral("id"), QStringLiteral("d")}, {QStringLiteral("iCalUID"), QStringLiteral("d@google.com")},
             {QStringLiteral("summary"), QStringLiteral("All day")},
             {QStringLiteral("start"), QVariantMap{{QStringLiteral("date"), QStringLiteral("2012-01-05")}}},
             {QStringLiteral("end"), QVariantMap{{QStringLiteral("date"), QStringLiteral("2012-01-06")}}},
             {QStringLiteral("updated"), updated}},
            series, cancelled, moved};
        // 17 January from the server's own EXDATE line when there is one, and 24 January from the
        // cancelled instance in every case.
        QJsonArray exdates;
        if (!zone.isEmpty())
            exdates << utc(at(17, 9, c.offset));
        exdates << utc(at(24, 9, c.offset));
        QJsonArray occurrences{utc(at(10, 9, c.offset))};
        if (zone.isEmpty())
            occurrences << utc(at(17, 9, c.offset));
        // Built by hand because at fixes the month to January.
        occurrences << utc(at(31, 9, c.offset)) << utc(QStringLiteral("2012-02-07T09:00:00") + QLatin1String(c.offset));
        const QJsonValue tzid = c.tzid ? QJsonValue(text(c.tzid)) : QJsonValue();
        const QJsonArray expected{
            QJsonObject{{QStringLiteral("uid"), QStringLiteral("t@google.com")}, {QStringLiteral("start"), utc(at(3, 9, c.offset))},
                        {QStringLiteral("end"), utc(at(3, 10, c.offset))}, {QStringLiteral("tzid"), tzid}},
            QJsonObject{{QStringLiteral("uid"), QStringLiteral("d@google.com")}, {QStringLiteral("start"), QStringLiteral("2012-01-05")},
                        {QStringLiteral("end"), QStringLiteral("2012-01-06")}},
            QJsonObject{{QStringLiteral("uid"), QStringLiteral("r@google.com")}, {QStringLiteral("start"), utc(at(10, 9, c.offset))},
                        {QStringLiteral("tzid"), tzid}, {QStringLiteral("exdates"), exdates}, {QStringLiteral("occurrences"), occurrences}},
            QJsonObject{{QStringLiteral("uid"), QStringLiteral("r@google.com")}, {QStringLiteral("recurrence_id"), utc(at(31, 9, c.offset))},
                        {QStringLiteral("start"), utc(at(31, 11, c.offset))}, {QStringLiteral("tzid"), tzid}}};

        // Through the calendar's export, as a backup run writes it.
        const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending, QStringLiteral("zone%1@group.calendar.google.com").arg(n));
        storeEvents(revId, events, zone);
        tdwtest::LogCapture log;
        exportCalendar(revId);
        ASSERT_EQ(revision(revId)->exportStatus(), TDWDocRev::BackedUp) << revision(revId)->lastExportFailureError().toStdString();
        const QString path = backupFilePath(revision(revId));
        EXPECT_EQ(icalendarProblems(path, expected), QString());
        // For the empty zone the filter is just the prefix, so it counts every unknown-zone line.
        const int logged = int(log.lines().filter(QStringLiteral("Unknown time zone: ") + zone).size());
        // None for the known zone and "UTC"; exactly one for the others, including the empty zone,
        // though several events use it.
        EXPECT_EQ(logged, c.tzid || zone == QLatin1String("UTC") ? 0 : 1) << log.lines().join(u'\n').toStdString();
    }
}

} // namespace

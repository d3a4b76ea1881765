/*
 * Tests for the calendar database update operation, driven through CalendarFixture against a fake
 * calendar server that pages events two at a time and moves to its next set of changes on nextRun.
 * Each test seeds a calendar revision, runs one or more synchronise passes at the dates given by
 * at(n), and then checks the event queries sent, the SQLite event store, the calendar item's
 * last-update time and its revisions. A pass either fetches everything into a store or asks only
 * for changes since the last update. A new revision appears only when a changed calendar's file
 * had already been written. Faults added to the server drive the retry, Gone, redirect and refusal
 * paths.
 */
#include "CalendarFixture.h"

#include "TestSupport.h"
#include "accounts/TDWKeychainMgr.h"
#include "dataobjects/TDWDoc.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/json/TDWJsonReader.h"
#include "services/TDWCalendarDatabaseUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTimeZone>
#include <QUrlQuery>

namespace {

using namespace caltest;
using namespace std::chrono_literals;
using dotest::at;

// As the client sends it, the calendar id percent-encoded.
const QString EventsPath = QStringLiteral("/calendar/v3/calendars/alice%40example.com/events");
// The six event ids of the fake's first run, space-separated in the form storedEventIds returns
// them.
const QString AllEvents = QStringLiteral("holiday newyork paris weekly weekly_20120313T140000Z weekly_20120320T140000Z");

// Adds helpers that build the shared starting states: a full pass followed by pending changes, and
// a pass cut short between its two saves.
class CalendarSyncTest : public CalendarFixture
{
protected:
    // The queries of the events requests so far, in order.
    QStringList eventQueries()
    {
        // Each request the fake recorded is a JSON object whose "query" member holds the query
        // string, which is empty for the bare events URL.
        QStringList queries;
        for (const QJsonValue &request : server.requestsTo(EventsPath))
            queries << request.toObject().value(QStringLiteral("query")).toString();
        return queries;
    }

    // A first, full synchronisation; then the fake's next run of changes, two seconds later so
    // that the changes lie after the last-update time (which the request carries in whole seconds).
    TDWManagedObjectID syncFullThenChange(qint64 exportStatusAfterFirst)
    {
        // An unwritten revision, so the full pass below makes no new revision and the later steps
        // start from this one.
        const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
        EXPECT_TRUE(synchronise(revId, at(1)));
        // The export status chosen here decides whether the next incremental pass with changes
        // makes a new revision: BackedUp does, an unwritten status does not.
        revision(revId)->setExportStatus(exportStatusAfterFirst);
        EXPECT_TRUE(stack.moc->save(nullptr));
        server.advanceClock(2s);
        server.nextRun();
        // Cleared so that eventQueries sees only the requests of the pass the caller runs next.
        server.clearRequests();
        return revId;
    }

    // An incremental pass with changes for a written calendar, stopped after it
    // saved its events and before it saved the calendar's item (the program
    // killed between the two saves): that save is undone here, the item's
    // last-update time back and the new revision gone, as the kill leaves them.
    TDWManagedObjectID passStoppedBetweenItsSaves()
    {
        // A written calendar, so the real pass below makes a second revision that can then be
        // taken away.
        const TDWManagedObjectID revId = syncFullThenChange(TDWDocRev::BackedUp);
        // Kept so that the item can be put back to the time it had before the pass.
        const QDateTime lastUpdate = calendarDoc()->databaseLastUpdatedTime();
        EXPECT_TRUE(synchronise(revId, at(2)));
        const TDWDocRev::Ptr made = latestRevision();
        EXPECT_NE(made->objectID(), revId);
        // The revision's backup file and the folder that holds it go as well, since the new
        // revision would not have had them yet.
        QDir(QFileInfo(backupFilePath(made)).path()).removeRecursively();
        stack.moc->deleteObject(made);
        const TDWDocRev::Ptr old = revision(revId);
        // The old revision becomes latest again and not obsoleted, with its last-seen date back at
        // the first pass's date.
        old->setLatest(true);
        old->setObsoletedDate(QDateTime());
        old->setLastSeenDate(at(1));
        calendarDoc()->setDatabaseLastUpdatedTime(lastUpdate);
        EXPECT_TRUE(stack.moc->save(nullptr));
        // The event store keeps the pass's work: "newyork" is deleted and "added" is new, compared
        // with AllEvents.
        EXPECT_EQ(storedEventIds(), QStringLiteral("added holiday paris weekly weekly_20120313T140000Z weekly_20120320T140000Z"));
        // The requests of the cut-short pass are dropped, so the caller's next pass counts from
        // zero.
        server.clearRequests();
        return revId;
    }

    // The latest revision is the one the stopped pass should have made, still
    // to be written, and its file, written from the store, holds the changes.
    void expectTheStoppedPassesRevision(const TDWManagedObjectID &revId)
    {
        const TDWDocRev::Ptr fresh = latestRevision();
        ASSERT_TRUE(fresh);
        ASSERT_NE(fresh->objectID(), revId);
        // The second revision of the calendar gets the folder Alice/2.
        EXPECT_EQ(fresh->dirPath(), QStringLiteral("Alice/2"));
        EXPECT_EQ(fresh->exportStatus(), TDWDocRev::DownloadPending);
        EXPECT_FALSE(revision(revId)->latest());
        EXPECT_EQ(calendarDoc()->docRevs().size(), 2);
        // Writing the file reads the events from the store, so its text shows whether the store's
        // changes reached the revision.
        exportCalendar(fresh->objectID());
        QFile file(backupFilePath(latestRevision()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray ics = file.readAll();
        EXPECT_TRUE(ics.contains("SUMMARY:Standup moved")) << ics.constData();
        EXPECT_TRUE(ics.contains("SUMMARY:Added")) << ics.constData();
        // After a successful write the revision counts as backed up.
        EXPECT_EQ(latestRevision()->exportStatus(), TDWDocRev::BackedUp);
    }
};

// A first pass on a calendar without a store fetches everything and keeps the seeded revision,
// since its file was never written.
TEST_F(CalendarSyncTest, FullPassPagesIntoANewStoreWithoutANewRevisionForAnUnwrittenFile)
{
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    // Taken before the pass, so that the saved last-update time can be bounded on both sides.
    const QDateTime before = TDWClock::now();
    ASSERT_TRUE(synchronise(revId, at(1)));

    // Six events in pages of two: the events URL alone, then with a page token each time.
    const QStringList queries = eventQueries();
    // Six events at two per page take three requests.
    ASSERT_EQ(queries.size(), 3);
    EXPECT_EQ(queries.first(), QString());
    EXPECT_TRUE(queries[1].startsWith(QLatin1String("pageToken=")) && queries[2].startsWith(QLatin1String("pageToken="))) << queries.join(u',').toStdString();

    const TDWDoc::Ptr doc = calendarDoc();
    // The store's path is relative to a folder named after the account.
    EXPECT_TRUE(doc->databaseFilePath().startsWith(QLatin1String("alice at example dot com/")));
    EXPECT_TRUE(doc->databaseFilePath().endsWith(QLatin1String(".sqlite3")));
    EXPECT_GE(doc->databaseLastUpdatedTime(), before.addMSecs(-1));
    EXPECT_LE(doc->databaseLastUpdatedTime(), TDWClock::now());
    EXPECT_EQ(storedEventIds(), AllEvents);
    // An instance of a recurring series keeps its series' id and the calendar's default zone.
    EXPECT_EQ(dotest::sqlite(eventStorePath(), QStringLiteral("SELECT defaultTimeZone, recurringEventId FROM Event WHERE eventId = "
                                                              "'weekly_20120320T140000Z'")),
              QStringLiteral("Europe/Paris|weekly"));
    // Of the six events, only the two weekly_ instances have a recurring event id.
    EXPECT_EQ(dotest::sqlite(eventStorePath(), QStringLiteral("SELECT count(*) FROM Event WHERE recurringEventId IS NULL")), QStringLiteral("4"));

    const TDWDocRev::Ptr rev = revision(revId);
    EXPECT_TRUE(rev->latest());
    EXPECT_EQ(rev->timeZone(), QStringLiteral("Europe/Paris"));
    // The calendar's default reminders are copied onto the revision during the pass.
    EXPECT_EQ(rev->defaultReminders().toList().size(), 2);
    EXPECT_EQ(latestRevision()->objectID(), revId);
}

// The calendar was written after its first pass, so the changes since then must produce a new
// revision.
TEST_F(CalendarSyncTest, IncrementalPassStoresChangesAndGivesAWrittenCalendarANewRevisionWithItsReminders)
{
    const TDWManagedObjectID revId = syncFullThenChange(TDWDocRev::BackedUp);
    const QString storePath = eventStorePath();
    ASSERT_TRUE(synchronise(revId, at(2)));

    // Three changes in pages of two.
    const QStringList queries = eventQueries();
    // Three changes at two per page take two requests.
    ASSERT_EQ(queries.size(), 2);
    const QUrlQuery query(queries.first());
    // An incremental request also asks for deleted events and gives its lower bound as a UTC time.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("showDeleted")), QStringLiteral("true"));
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("updatedMin"), QUrl::FullyDecoded).endsWith(u'Z'));

    // The store stays where it was: the deleted event is gone, the changed and the new one are there.
    EXPECT_EQ(eventStorePath(), storePath);
    // Compared with AllEvents, "newyork" has been deleted and "added" is new.
    EXPECT_EQ(storedEventIds(), QStringLiteral("added holiday paris weekly weekly_20120313T140000Z weekly_20120320T140000Z"));
    EXPECT_EQ(dotest::sqlite(storePath, QStringLiteral("SELECT title FROM Event WHERE eventId = 'paris'")), QStringLiteral("Standup moved"));

    const TDWDocRev::Ptr old = revision(revId);
    EXPECT_FALSE(old->latest());
    // The old revision is obsoleted at the pass's date and was last seen one second before it.
    EXPECT_EQ(old->obsoletedDate(), at(2));
    EXPECT_EQ(old->lastSeenDate(), at(2).addSecs(-1));
    const TDWDocRev::Ptr fresh = latestRevision();
    ASSERT_TRUE(fresh);
    ASSERT_NE(fresh->objectID(), revId);
    EXPECT_EQ(fresh->exportStatus(), TDWDocRev::DownloadPending);
    // The new revision is numbered 2 in its folder, and its file sits in that folder under the
    // calendar's title.
    EXPECT_EQ(fresh->dirPath(), QStringLiteral("Alice/2"));
    EXPECT_EQ(fresh->filePath(), QStringLiteral("Alice/2/Alice.ics"));
    // All three dates of the new revision are the pass's date.
    EXPECT_EQ((QList<QDateTime>{fresh->firstSeenDate(), fresh->lastSeenDate(), fresh->lastModifiedDate()}), (QList<QDateTime>(3, at(2))));
    EXPECT_EQ(fresh->title(), QStringLiteral("Alice"));
    EXPECT_EQ(fresh->accessRole(), QStringLiteral("owner"));
    EXPECT_EQ(fresh->timeZone(), QStringLiteral("Europe/Paris"));
    // The calendar's default reminders and the fix flags come along, so the file keeps its alarms
    // and the revision is not replaced again by the next listing.
    EXPECT_EQ(fresh->defaultReminders(), old->defaultReminders());
    EXPECT_EQ(fresh->defaultReminders().toList().size(), 2);
    // Both flag keys carry over from the old revision as true.
    EXPECT_TRUE(fresh->keyValue(QStringLiteral("has216fix")).toBool());
    EXPECT_TRUE(fresh->keyValue(QStringLiteral("has252calendarfix")).toBool());
    // Read straight from the metadata store file: after the pass exactly one revision row is
    // marked latest.
    EXPECT_EQ(dotest::sqlite(stack.store(Alice, QStringLiteral("calendar"))->path(),
                             QStringLiteral("SELECT count(*) FROM DocRev WHERE latest = 1")),
              QStringLiteral("1"));
}

// Neither a pass that finds no changes nor a pass whose revision file was never written creates a
// revision.
TEST_F(CalendarSyncTest, IncrementalPassWithoutChangesOrForAnUnwrittenFileMakesNoRevision)
{
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    ASSERT_TRUE(synchronise(revId, at(1)));
    revision(revId)->setExportStatus(TDWDocRev::BackedUp);
    ASSERT_TRUE(stack.moc->save(nullptr));
    const QDateTime firstUpdate = calendarDoc()->databaseLastUpdatedTime();
    server.advanceClock(2s);
    // No nextRun was called, so the server has no changes. The pass still moves the last-update
    // time forward.
    ASSERT_TRUE(synchronise(revId, at(2)));
    EXPECT_GT(calendarDoc()->databaseLastUpdatedTime(), firstUpdate);
    EXPECT_EQ(latestRevision()->objectID(), revId);

    // Changed events, but the file of the revision was never written: it is still to be written.
    revision(revId)->setExportStatus(TDWDocRev::DownloadFailed);
    ASSERT_TRUE(stack.moc->save(nullptr));
    server.advanceClock(2s);
    server.nextRun();
    ASSERT_TRUE(synchronise(revId, at(3)));
    EXPECT_EQ(latestRevision()->objectID(), revId);
    // The changes are still stored even though no revision was made for them.
    EXPECT_EQ(storedEventIds(), QStringLiteral("added holiday paris weekly weekly_20120313T140000Z weekly_20120320T140000Z"));
}

// The server sends the stopped pass's changes again, unchanged: only the event
// store knows they are in no revision yet.
TEST_F(CalendarSyncTest, APassStoppedBetweenItsTwoSavesIsFinishedByTheNextFromTheEventStore)
{
    // The server resends the changes unchanged, so the pass has to learn from the event store that
    // they belong to no revision yet.
    const TDWManagedObjectID revId = passStoppedBetweenItsSaves();
    ASSERT_TRUE(synchronise(revId, at(3)));
    expectTheStoppedPassesRevision(revId);
    // An ASSERT inside the helper only returns from the helper, so the test checks for a fatal
    // failure before going on.
    if (HasFatalFailure())
        return;

    // Finished once: the next pass, with nothing new, makes no further revision.
    const TDWManagedObjectID madeId = latestRevision()->objectID();
    // No nextRun here, so the following pass finds nothing new.
    server.advanceClock(2s);
    ASSERT_TRUE(synchronise(madeId, at(4)));
    EXPECT_EQ(latestRevision()->objectID(), madeId);
    EXPECT_EQ(calendarDoc()->docRevs().size(), 2);
}

// The pass that finishes the cut-short one cannot fetch anything, yet the revision is still made
// from what the store holds.
TEST_F(CalendarSyncTest, APassStoppedBetweenItsTwoSavesIsFinishedEvenWhenTheNextCannotReachTheServer)
{
    const TDWManagedObjectID revId = passStoppedBetweenItsSaves();
    // Shortens the back-off pauses so the retries give up quickly.
    TDWClock::setDurationScale(0.05);
    // A count of -1 here makes every events request answer 503.
    server.addFault(QJsonObject{{QStringLiteral("path"), EventsPath}, {QStringLiteral("status"), 503}, {QStringLiteral("times"), -1}});
    // The pass itself fails, because the server never answers.
    EXPECT_FALSE(synchronise(revId, at(3)));
    expectTheStoppedPassesRevision(revId);
}

// Events that the server sends again without change leave a written calendar's revision alone.
TEST_F(CalendarSyncTest, EventsSentAgainUnchangedGiveAWrittenCalendarNoNewRevision)
{
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    ASSERT_TRUE(synchronise(revId, at(1)));
    revision(revId)->setExportStatus(TDWDocRev::BackedUp);
    // The last pass began in the second the events were updated in (at 07.123), after their
    // update: the request carries 05:06:07 and the server sends every one of them again, as they are.
    calendarDoc()->setDatabaseLastUpdatedTime(QDateTime(QDate(2012, 3, 4), QTime(5, 6, 7, 500), QTimeZone::utc()));
    ASSERT_TRUE(stack.moc->save(nullptr));
    // The event store's markers of that pass, which it saved with the events.
    dotest::sqlite(eventStorePath(), QStringLiteral("UPDATE tdw_metadata SET value = '2012-03-04T05:06:07.500Z' "
                                                    "WHERE key IN ('lastStoredPass', 'lastChangingPass')"));
    server.clearRequests();
    // The pass runs with an incremental request bounded at 05:06:07, which the server answers with
    // all six events.
    ASSERT_TRUE(synchronise(revId, at(2)));

    const QStringList queries = eventQueries();
    // All six events are resent, which at two per page takes three requests.
    ASSERT_EQ(queries.size(), 3);
    EXPECT_EQ(QUrlQuery(queries.first()).queryItemValue(QStringLiteral("updatedMin"), QUrl::FullyDecoded), QStringLiteral("2012-03-04T05:06:07Z"));
    EXPECT_EQ(storedEventIds(), AllEvents);
    const TDWDocRev::Ptr rev = revision(revId);
    EXPECT_TRUE(rev->latest());
    // The revision keeps its written status, and no new revision is made for the resent events.
    EXPECT_EQ(rev->exportStatus(), TDWDocRev::BackedUp);
    EXPECT_EQ(latestRevision()->objectID(), revId);
}

// A 410 partway through an incremental pass throws away the old store and fetches everything into
// a store at a new path.
TEST_F(CalendarSyncTest, GoneInMidPassStartsAFullPassIntoAStoreAtANewPath)
{
    const TDWManagedObjectID revId = syncFullThenChange(TDWDocRev::BackedUp);
    server.nextRun(); // five changed events: three pages
    const QString oldStore = eventStorePath();
    // The first request goes through and the next one gets 410 Gone.
    server.addFault(QJsonObject{{QStringLiteral("path"), EventsPath}, {QStringLiteral("status"), 410}, {QStringLiteral("skip"), 1}});
    ASSERT_TRUE(synchronise(revId, at(2)));

    const QStringList queries = eventQueries();
    // Two incremental requests, the second of which got 410, then three full pages for the six
    // events now live.
    ASSERT_EQ(queries.size(), 2 + 3);
    EXPECT_TRUE(queries[0].startsWith(QLatin1String("updatedMin=")));
    EXPECT_TRUE(queries[1].startsWith(QLatin1String("updatedMin=")) && queries[1].contains(QLatin1String("&pageToken=")));
    // The third request has no query at all: the full pass starts again from the bare events URL.
    EXPECT_EQ(queries[2], QString());
    // The old store file is deleted, not reused.
    EXPECT_FALSE(QFileInfo::exists(oldStore));
    EXPECT_NE(eventStorePath(), oldStore);
    EXPECT_EQ(storedEventIds(), QStringLiteral("added holiday paris weekly weekly_20120313T140000Z weekly_20120320T140000Z"));
    EXPECT_TRUE(calendarDoc()->databaseLastUpdatedTime().isValid());
    // The result still counts as a change to a written calendar, so a second revision is made.
    EXPECT_EQ(latestRevision()->dirPath(), QStringLiteral("Alice/2"));
}

// 503 answers are retried with back-off, and once the back-off gives up the pass fails without
// touching the last-update time.
TEST_F(CalendarSyncTest, ServerErrorsAreRetriedUntilTheBackOffGivesUp)
{
    // Back-off pauses of up to 16 seconds pass in a twentieth (the time-outs too, which stay ample).
    TDWClock::setDurationScale(0.05);
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    // The first page passes and the next two requests get 503: three pages plus two retries make
    // five requests.
    server.addFault(QJsonObject{{QStringLiteral("path"), EventsPath}, {QStringLiteral("status"), 503}, {QStringLiteral("times"), 2},
                                {QStringLiteral("skip"), 1}});
    ASSERT_TRUE(synchronise(revId, at(1)));
    EXPECT_EQ(eventQueries().size(), 3 + 2);
    EXPECT_EQ(storedEventIds(), AllEvents);

    const QDateTime lastUpdate = calendarDoc()->databaseLastUpdatedTime();
    server.clearRequests();
    // From here on every events request fails.
    server.addFault(QJsonObject{{QStringLiteral("path"), EventsPath}, {QStringLiteral("status"), 503}, {QStringLiteral("times"), -1}});
    tdwtest::LogCapture log;
    EXPECT_FALSE(synchronise(revId, at(2)));
    // Six requests in all: the first one and its retries.
    EXPECT_EQ(eventQueries().size(), 6);
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unexpected status code (503) when retrieving calendar event data for calendar alice@example.com.")));
    // A failed pass does not move the last-update time.
    EXPECT_EQ(calendarDoc()->databaseLastUpdatedTime(), lastUpdate);
}

// Answers that must end the pass unsuccessful, with the last-update time where it was.
TEST_F(CalendarSyncTest, RefusedAnswersFailThePassAndKeepTheLastUpdateTime)
{
    // A successful first pass gives a store and a last-update time that each failing case must
    // leave as they were.
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    ASSERT_TRUE(synchronise(revId, at(1)));
    const QDateTime lastUpdate = calendarDoc()->databaseLastUpdatedTime();
    // One refused answer, described by the fault to inject and the text that must show up in the
    // log.
    struct Case
    {
        const char *name;
        QJsonObject fault;
        QString logged;
    };
    const QList<Case> cases{
        {"a 200 that is no JSON", {{QStringLiteral("body"), QStringLiteral("{not json")}}, QStringLiteral("ERROR processing response")},
        {"a 200 that is a JSON array", {{QStringLiteral("body"), QJsonArray{1, 2}}}, QStringLiteral("ERROR processing response")},
        // Pages the JSON reader refuses as it refuses every server answer.
        {"a page nesting too deep",
         {{QStringLiteral("body"), QStringLiteral(R"({"items": [], "x": %1})")
                                       .arg(QString(TDWJsonReader::MaxDepth, u'[') + QString(TDWJsonReader::MaxDepth, u']'))}},
         QStringLiteral("ERROR processing response of calendar event request: The response nests deeper than")},
        {"an event with an integer beyond 64 bits", {{QStringLiteral("body"), QStringLiteral(R"({"items": [{"id": "e", "sequence": 123456789012345678901234}]})")}},
         QStringLiteral("ERROR processing response of calendar event request: The response is not valid JSON")},
        {"an event with a lone surrogate", {{QStringLiteral("body"), QStringLiteral(R"({"items": [{"id": "e", "summary": "\ud800"}]})")}},
         QStringLiteral("ERROR processing response of calendar event request: The response is not valid JSON")},
        {"items that are no array", {{QStringLiteral("body"), QJsonObject{{QStringLiteral("items"), 7}}}},
         QStringLiteral("ERROR: Unable to update calendar events")},
        {"a 404", {{QStringLiteral("status"), 404}}, QStringLiteral("Unexpected status code (404)")},
        {"a 410 to a full request", {{QStringLiteral("status"), 410}}, QStringLiteral("Should not have been a partial request.")},
    };
    // All cases run in turn on the same calendar. SCOPED_TRACE names the case that fails.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject fault = c.fault;
        // Each fault is aimed at the events path only.
        fault.insert(QStringLiteral("path"), EventsPath);
        server.addFault(fault);
        // A calendar no pass has stored yet: the request is a full one.
        if (c.logged.contains(QLatin1String("partial"))) {
            calendarDoc()->setDatabaseFilePath(QString());
            calendarDoc()->setDatabaseLastUpdatedTime(QDateTime());
            ASSERT_TRUE(stack.moc->save(nullptr));
        }
        tdwtest::LogCapture log;
        EXPECT_FALSE(synchronise(revId, at(2)));
        EXPECT_TRUE(log.contains(c.logged)) << log.lines().join(u'\n').toStdString();
        // The 410 case cleared the last-update time itself, so that case is not compared here.
        if (!c.logged.contains(QLatin1String("partial"))) {
            EXPECT_EQ(calendarDoc()->databaseLastUpdatedTime(), lastUpdate);
        }
    }
}

// A request that is never sent, because the account has no credential, still finishes the
// operation as unsuccessful.
TEST_F(CalendarSyncTest, ARequestRefusedBeforeSendingStillEndsTheOperationUnsuccessful)
{
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    // With the account's credential deleted, no token exists to sign the request.
    stack.engine->keychain().deleteCredentialForUsername(Alice);
    TDWOperationQueue queue;
    const std::shared_ptr<TDWCalendarDatabaseUpdate> operation(
        stack.engine->part<TDWCalendarUpdateClasses>().create(TDWCalendarDatabaseUpdate::ClassName, *stack.engine, revId, Alice, at(1)));
    ASSERT_TRUE(operation);
    ASSERT_TRUE(queue.addOperation(operation));
    // Waits for the queue to finish the operation, and fails if that never happens.
    ASSERT_TRUE(tdwtest::waitUntil([&] { return operation->isFinished(); }));
    EXPECT_FALSE(operation->successful());
    // The server saw no events request at all.
    EXPECT_TRUE(server.requestsTo(EventsPath).isEmpty());
}

// A redirect to a googleapis host over plain http is followed, but the bearer token is not sent
// there.
TEST_F(CalendarSyncTest, TheTokenFollowsRedirectsOnlyToGoogleHttpsHosts)
{
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    const QString plainTarget = QStringLiteral("http://www.googleapis.com/calendar/v3/calendars/elsewhere/events");
    // A 302 whose target is plain http, at a different path.
    server.addFault(QJsonObject{{QStringLiteral("path"), EventsPath}, {QStringLiteral("status"), 302}, {QStringLiteral("location"), plainTarget}});
    EXPECT_FALSE(synchronise(revId, at(1)));
    const QJsonArray redirected = server.requestsTo(QStringLiteral("/calendar/v3/calendars/elsewhere/events"));
    // The redirect is followed exactly once.
    ASSERT_EQ(redirected.size(), 1);
    EXPECT_EQ(redirected.first().toObject().value(QStringLiteral("scheme")).toString(), QStringLiteral("http"));
    // The redirected request carries no authorization header.
    EXPECT_FALSE(redirected.first().toObject().value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));
    const QJsonArray first = server.requestsTo(EventsPath);
    ASSERT_EQ(first.size(), 1);
    // The original request did carry the account's bearer token.
    EXPECT_EQ(first.first().toObject().value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString(),
              QStringLiteral("Bearer at-alice"));
}

// A new access role, and later a store file that has vanished, both make a pass fetch every event
// again.
TEST_F(CalendarSyncTest, AChangedAccessRoleOrAVanishedStoreFetchesEverythingAgain)
{
    const TDWManagedObjectID writtenId = syncFullThenChange(TDWDocRev::BackedUp);
    const QString storePath = eventStorePath();
    // The listing saw the new role and made a revision still to be written.
    const TDWDocRev::Ptr written = revision(writtenId);
    // The written revision is replaced by a latest, still-unwritten revision with the role
    // "reader", as if a listing had seen the change.
    written->setLatest(false);
    const TDWDocRev::Ptr reader = TDWDocRev::newWithMoc(*stack.moc, stack.store(Alice, QStringLiteral("calendar")));
    reader->setDoc(written->doc());
    reader->setTitle(written->title());
    reader->setAccessRole(QStringLiteral("reader"));
    reader->setDirPath(QStringLiteral("Alice/2"));
    reader->setFilePath(QStringLiteral("Alice/2/Alice.ics"));
    reader->setExportStatus(TDWDocRev::DownloadPending);
    reader->setLatest(true);
    reader->setFirstSeenDate(at(2));
    ASSERT_TRUE(stack.moc->save(nullptr));
    const TDWManagedObjectID revId = reader->objectID();
    tdwtest::LogCapture log;
    ASSERT_TRUE(synchronise(revId, at(2)));
    EXPECT_TRUE(log.contains(QStringLiteral("Access role changed from owner to reader. Downloading all events.")));
    // The first request has no query, so it is a full one.
    EXPECT_EQ(eventQueries().value(0), QString());
    // Made again, empty, at the same path, and filled in full.
    EXPECT_EQ(eventStorePath(), storePath);
    EXPECT_EQ(storedEventIds(), QStringLiteral("added holiday paris weekly weekly_20120313T140000Z weekly_20120320T140000Z"));

    // With the store file gone, the next pass builds a new store at a different path and fills it
    // completely.
    ASSERT_TRUE(QFile::remove(storePath));
    server.clearRequests();
    ASSERT_TRUE(synchronise(latestRevision()->objectID(), at(3)));
    EXPECT_EQ(eventQueries().value(0), QString());
    EXPECT_NE(eventStorePath(), storePath);
    EXPECT_EQ(storedEventIds(), QStringLiteral("added holiday paris weekly weekly_20120313T140000Z weekly_20120320T140000Z"));
}

// A full pass that failed partway leaves a partly filled store. The next full pass deletes it and
// starts in a new one.
TEST_F(CalendarSyncTest, AFullPassAfterOneThatFailedMidwayStartsFromAFreshStore)
{
    const TDWManagedObjectID revId = seedCalendar(TDWDocRev::DownloadPending);
    // The first page is fine and the second is not JSON, so the pass fails after storing two
    // events.
    server.addFault(QJsonObject{{QStringLiteral("path"), EventsPath}, {QStringLiteral("body"), QStringLiteral("{not json")},
                                {QStringLiteral("skip"), 1}});
    ASSERT_FALSE(synchronise(revId, at(1)));
    const QString unfinished = eventStorePath();
    ASSERT_EQ(storedEventIds(), QStringLiteral("newyork paris"));
    // A pass that never finished leaves no last-update time.
    EXPECT_FALSE(calendarDoc()->databaseLastUpdatedTime().isValid());

    // Deleted at Google before the next pass, which lists only the live events.
    server.nextRun();
    ASSERT_TRUE(synchronise(revId, at(2)));
    // The unfinished store file is gone.
    EXPECT_FALSE(QFileInfo::exists(unfinished));
    EXPECT_EQ(storedEventIds(), QStringLiteral("added holiday paris weekly weekly_20120313T140000Z weekly_20120320T140000Z"));
}

// An item id given as a feed URL is requested by its last segment, here the percent-encoded
// address, which reaches the same events path.
TEST_F(CalendarSyncTest, AnItemIdInFeedFormIsRequestedByItsLastSegment)
{
    const TDWManagedObjectID revId =
        seedCalendar(TDWDocRev::DownloadPending, QStringLiteral("https://www.google.com/calendar/feeds/default/allcalendars/full/alice%40example.com"));
    ASSERT_TRUE(synchronise(revId, at(1)));
    EXPECT_EQ(storedEventIds(), AllEvents);
}

} // namespace

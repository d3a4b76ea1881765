// Every kind of list page, fetched from the fake Google server through the
// HTTP layer at the service table's own URLs and read with the parsers the
// table names: the entries and the next-page links of each list, before and
// after a scripted run of changes, and the page faults a listing must see.
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "common/TDWUrlEncoding.h"
#include "platform/http/TDWHttpClient.h"
#include "services/TDWParserFactory.h"

#include "FakeGoogleTest.h"
#include "TestEngineContext.h"
#include "ParserTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The scenario gives this access token to its only account, and fetch and largestChangeIdFromAbout
// send it as the bearer token on every request.
const QString Token = QStringLiteral("at-user");
// The base of the Picasa album feeds: the feed lambda in the Picasa test adds an album id or a
// composite photo id, percent-encoded, and then "?kind=photo" or "?kind=comment".
const QString Picasa = QStringLiteral("https://picasaweb.google.com/data/feed/api/user/default/albumid/");
// The task lists are listed and fetched at this literal URL with TDWTaskListParser, because
// service("tasks") supplies no list URL; its GData-Version is therefore empty and fetch sends no
// version header.
const QString TaskLists = QStringLiteral("https://www.googleapis.com/tasks/v1/users/@me/lists?maxResults=100");

// Two pages of each list (page_size 2), then one run of changes.
QJsonObject scenario()
{
    // Three files, three contacts, three calendars, three task lists and three articles each span
    // two pages of two. The lists of two or fewer fit on one page. Each test replays the single
    // run with s_fake->nextRun() and then checks how the same lists look afterwards.
    return QJsonDocument::fromJson(R"({
      "accounts": [{"email": "User@Example.com", "access_token": "at-user"}],
      "lists": {
        "page_size": 2,
        "data": {"User@Example.com": {
          "docs": {"files": [
            {"id": "f1", "title": "Report.pdf", "mimeType": "application/pdf", "parents": ["fo"]},
            {"id": "d1", "title": "Notes", "mimeType": "application/vnd.google-apps.document"},
            {"id": "fo", "title": "Work", "mimeType": "application/vnd.google-apps.folder"}]},
          "contacts": {
            "groups": [{"id": "6", "title": "System Group: My Contacts", "system": "Contacts"}, {"id": "g1", "title": "Friends"}],
            "contacts": [{"id": "c1", "title": "Ann", "parents": ["g1"]},
                         {"id": "c2", "title": "", "email": "bob@example.com", "photo_etag": "\"ph\""},
                         {"id": "c3", "title": "Cy"}]},
          "calendar": {"calendars": [{"id": "user@example.com", "summary": "Me"},
                                     {"id": "p#sports@group.v.calendar.google.com", "summary": "Sports"},
                                     {"id": "team@example.com", "summary": "Team", "accessRole": "reader"}]},
          "tasks": {"tasklists": [{"id": "L1", "title": "Home"}, {"id": "L2", "title": "Work"}, {"id": "L3", "title": "Shop"}]},
          "reader": {
            "tags": [{"id": "News"}],
            "subscriptions": [{"id": "feed/http://a.example/rss", "title": "A", "parents": ["News"]}],
            "articles": [{"id": "a1", "title": "One", "link": "http://a.example/1"},
                         {"id": "a2", "title": "Two", "link": "http://a.example/2"},
                         {"id": "a3", "title": "Three", "link": "http://a.example/3"}]},
          "picasaweb": {
            "albums": [{"id": "100", "title": "Trip"}, {"id": "101", "title": "Home"}],
            "photos": [{"id": "200", "title": "IMG_1.JPG", "parents": ["100"], "keywords": ["sea", "sun"]}],
            "comments": [{"id": "300", "content": "Nice", "parents": ["200"]}]}}},
        "runs": [{"User@Example.com": {
          "docs": {"files": {"add": [{"id": "n1", "title": "New.txt", "mimeType": "text/plain"}],
                             "change": [{"id": "d1", "title": "Notes v2"}],
                             "move": [{"id": "f1", "parents": ["root"]}],
                             "trash": ["fo"]}},
          "contacts": {"contacts": {"delete": ["c2"]}},
          "calendar": {"calendars": {"change": [{"id": "team@example.com", "summary": "Team B"}]}},
          "picasaweb": {"photos": {"move": [{"id": "200", "parents": ["101"]}]}},
          "tasks": {"tasklists": {"delete": ["L1", "L2", "L3"]}},
          "reader": {"articles": {"add": [{"id": "a4", "title": "Four", "link": "http://a.example/4"}]}}}}]
      }
    })").object();
}

// One list page as the listing sees it.
struct Page
{
    // Stays at the response's status even when parsing is skipped, so callers can tell a 304 or a
    // faulted 500 from a 200 whose body the parser rejected.
    int status = 0;
    // Taken from the response header whatever the status; the etag test sends it back as
    // If-None-Match.
    QByteArray etag;
    // False when the status is not 200, when the factory returns no parser, or when parse()
    // rejects the body; the fields below are only filled when it is true.
    bool parsed = false;
    QList<TDWDocEntry> entries;
    // A null string means the page had no next link, and list() tests isNull rather than isEmpty
    // to decide whether to stop.
    QString nextUrl;
    // Only used when nextUrl is null: list() then builds the next URL from the list's configured
    // URL and this token.
    QString continuation;
    // Keeps the NoChangeId default unless the page was parsed.
    qint64 largestChangeId = TDWParser::NoChangeId;
};

// Every list: the entries of all its pages and the URLs that led to them.
struct Listing
{
    // Entries of every page, concatenated in fetch order, so tests can compare ordered id lists
    // that cross page boundaries.
    QList<TDWDocEntry> entries;
    // Each URL fetched, the first being the one passed to list(); its size is the page count the
    // tests assert.
    QStringList urls;
    // The first page's value, or a later page's if every earlier page reported NoChangeId.
    qint64 largestChangeId = TDWParser::NoChangeId;

    // Takes a pointer to a const getter returning const QString&, for example &TDWDocEntry::docId,
    // and returns one value per entry in entry order.
    QStringList field(const QString &(TDWDocEntry::*getter)() const) const
    {
        QStringList values;
        for (const TDWDocEntry &entry : entries)
            values << (entry.*getter)();
        return values;
    }
};

class TDWListPagesFromFakeGoogleTest : public tdwtest::FakeGoogleTest
{
protected:
    // Runs once for the whole suite, so every test talks to the same fake server started from
    // scenario().
    static void SetUpTestSuite()
    {
        startFake(scenario());
    }

    void SetUp() override
    {
        // The base fixture's SetUp runs first, then the engine's classes are registered before any
        // fetch asks TDWParserFactory for a parser by class name.
        FakeGoogleTest::SetUp();
        TDWRegisterClasses(*engine);
    }

    // Created for each fixture instance, so each test gets its own engine context.
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();

    // The service's entry of the program's service table; empty when it has none.
    TDWServiceConfig service(const QString &id) const
    {
        // Returns the table's entry by value; a service without an entry yields empty fields, such
        // as an empty gdataVersion.
        return engine->serviceTable().serviceConfig(id);
    }

    // Each ListUrl carries a url and a parserClass; list(entry, serviceId) passes both on.
    QList<TDWServiceConfig::ListUrl> listUrls(const QString &serviceId) const
    {
        return service(serviceId).listUrls;
    }

    // One page, fetched as the listing does: bearer token, GData-Version of the service.
    Page fetch(const QString &url, const QString &parserClass, const QString &serviceId, const QByteArray &ifNoneMatch = {})
    {
        TDWHttpRequest request{QUrl(url)};
        // The allowlist is built from the fake server's mapped hosts, which the token-bearing
        // requests are allowed to reach.
        request.setBearerToken(Token.toUtf8(), TDWHttpHostAllowlist(tdwtest::FakeGoogleServer::mappedHosts()));
        const QString version = service(serviceId).gdataVersion;
        if (!version.isEmpty())
            request.setHeader("GData-Version", version.toUtf8());
        if (!ifNoneMatch.isEmpty())
            request.setHeader("If-None-Match", ifNoneMatch);
        TDWHttpClient client;
        const TDWHttpResponse response = client.perform(request);
        // EXPECT rather than ASSERT, so a missing response is reported and the code below still
        // runs on whatever status the response holds.
        EXPECT_TRUE(response.hasResponse()) << url.toStdString();
        Page page;
        page.status = response.statusCode();
        page.etag = response.header("ETag");
        // Non-200 pages end here unparsed, as with the 304 and the faulted 500 in the last test.
        if (page.status != 200)
            return page;
        // Being a function-local static, the config is built from the serviceTable of the engine
        // in use on the first call and then reused by every later fetch in the process.
        static const auto config = std::make_shared<const TDWParserConfig>(engine->serviceTable().getConfig());
        const std::unique_ptr<TDWParser> parser = TDWParserFactory::create(*engine, parserClass, config);
        // The parser check covers the factory returning no parser for the class name, which leaves
        // parsed false.
        page.parsed = parser && parser->parse(response.body());
        if (!page.parsed)
            return page;
        page.entries = parser->docEntries();
        page.nextUrl = parser->nextUrl();
        page.continuation = parser->continuation();
        page.largestChangeId = parser->largestChangeId();
        return page;
    }

    // Every page of one list: next links first, then a Reader continuation
    // on the list's configured URL.
    Listing list(const QString &url, const QString &parserClass, const QString &serviceId)
    {
        Listing listing;
        // Starts at the given URL; each loop iteration fetches one page and then picks the URL of
        // the following one.
        QString next = url;
        // The 20-URL cap ends the loop even if the pages keep returning next links or
        // continuations.
        while (!next.isNull() && listing.urls.size() < 20) {
            listing.urls << next;
            const Page page = fetch(next, parserClass, serviceId);
            EXPECT_EQ(page.status, 200) << next.toStdString();
            EXPECT_TRUE(page.parsed) << next.toStdString();
            listing.entries << page.entries;
            // Only the first page that reports a change id sets the listing's value.
            if (listing.largestChangeId == TDWParser::NoChangeId)
                listing.largestChangeId = page.largestChangeId;
            next = page.nextUrl;
            // A continuation is appended to the original url, not the current page's. A
            // continuation whose "/" and "+" get percent-encoded produces "&c=p%2F2%2B", which the
            // Reader test checks.
            if (next.isNull() && !page.continuation.isNull())
                next = url + QLatin1String("&c=") + TDWUrlEncoding::stringByUrlEncoding(page.continuation);
        }
        return listing;
    }

    Listing list(const TDWServiceConfig::ListUrl &entry, const QString &serviceId)
    {
        return list(entry.url, entry.parserClass, serviceId);
    }

    QString driveFilesUrl() const
    {
        // listUrls returns a copy, so replace() edits that copy's url and leaves the table
        // untouched; "trashed=false" is percent-encoded into the ${includeQuery} slot.
        return listUrls(QStringLiteral("docs")).first().url.replace(
            QLatin1String("${includeQuery}"), TDWUrlEncoding::stringByUrlEncoding(QStringLiteral("trashed=false")));
    }

    qint64 largestChangeIdFromAbout() const
    {
        TDWHttpRequest request{QUrl(service(QStringLiteral("docs")).maxChangeIdUrl)};
        request.setBearerToken(Token.toUtf8(), TDWHttpHostAllowlist(tdwtest::FakeGoogleServer::mappedHosts()));
        TDWHttpClient client;
        const TDWHttpResponse response = client.perform(request);
        EXPECT_EQ(response.statusCode(), 200);
        // The about response carries largestChangeId as a JSON string, hence
        // toString().toLongLong(); a missing or non-numeric value becomes 0.
        return QJsonDocument::fromJson(response.body()).object().value(QStringLiteral("largestChangeId")).toString().toLongLong();
    }
};

TEST_F(TDWListPagesFromFakeGoogleTest, DriveFileListThenChangeListAcrossARun)
{
    // Read before the run so the change list can start just after it.
    const qint64 firstChangeId = largestChangeIdFromAbout();
    const Listing files = list(driveFilesUrl(), QStringLiteral("TDWDriveListParser"), QStringLiteral("docs"));
    EXPECT_EQ(files.field(&TDWDocEntry::docId), QStringList({"f1", "d1", "fo"}));
    EXPECT_EQ(files.field(&TDWDocEntry::docType), QStringList({"file", "document", "folder"}));
    // Three files at page size two take two pages, and the second URL comes from the Drive next
    // link with a pageToken.
    ASSERT_EQ(files.urls.size(), 2);
    EXPECT_TRUE(files.urls[1].startsWith(QStringLiteral("https://www.googleapis.com/drive/v2/files?"))) << files.urls[1].toStdString();
    EXPECT_TRUE(files.urls[1].contains(QStringLiteral("pageToken="))) << files.urls[1].toStdString();
    EXPECT_EQ(files.entries[0].parentFolderIds(), QStringList{QStringLiteral("fo")});
    EXPECT_TRUE(files.entries[0].contentUrl().endsWith(QStringLiteral("/drive/v2/files/f1?alt=media")));
    // The Google document d1 still gets a content URL, though not the alt=media one a plain file
    // gets.
    EXPECT_FALSE(files.entries[1].contentUrl().isEmpty());
    EXPECT_EQ(files.entries[0].lastModifiedDate(), QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));

    // Replays the scenario's only run, applying add, change, move and trash to the files.
    ASSERT_EQ(s_fake->nextRun(), 1);
    // Replaces ${startChangeId} with firstChangeId + 1, so only changes made by the run are
    // listed.
    const QString changesUrl = service(QStringLiteral("docs")).changeUrls.first().url.replace(
        QLatin1String("${startChangeId}"), QString::number(firstChangeId + 1));
    const Listing changes = list(changesUrl, QStringLiteral("TDWDriveListParser"), QStringLiteral("docs"));
    // One change per step of the run in order: add n1, change d1, move f1, trash fo.
    EXPECT_EQ(changes.field(&TDWDocEntry::docId), QStringList({"n1", "d1", "f1", "fo"}));
    QStringList deleted;
    for (const TDWDocEntry &entry : changes.entries)
        deleted << (entry.deleted() ? QStringLiteral("deleted") : entry.title());
    // A trashed item comes back marked deleted, so it is recorded as "deleted" rather than by
    // title.
    EXPECT_EQ(deleted, QStringList({"New.txt", "Notes v2", "Report.pdf", "deleted"}));
    // f1 was moved to "root", which does not show up as a parent folder id.
    EXPECT_TRUE(changes.entries[2].parentFolderIds().isEmpty());
    EXPECT_EQ(changes.entries[0].lastModifiedDate(), QDateTime(QDate(2026, 1, 2), QTime(12, 0), Qt::UTC));
    // Four changes after firstChangeId: if firstChangeId were 10, the run would produce changes 11
    // to 14 and both values would be 14.
    EXPECT_EQ(changes.largestChangeId, firstChangeId + 4);
    EXPECT_EQ(largestChangeIdFromAbout(), firstChangeId + 4);

    const Listing after = list(driveFilesUrl(), QStringLiteral("TDWDriveListParser"), QStringLiteral("docs"));
    // The listing excludes trashed files, so fo drops out and the new n1 comes last.
    EXPECT_EQ(after.field(&TDWDocEntry::docId), QStringList({"f1", "d1", "n1"}));
    // Nothing changed since: a change page without "items" is an empty page.
    const Listing none = list(QString(changesUrl).replace(QString::number(firstChangeId + 1), QString::number(firstChangeId + 5)),
                              QStringLiteral("TDWDriveListParser"), QStringLiteral("docs"));
    EXPECT_TRUE(none.entries.isEmpty());
    // The empty page still reports the latest change id.
    EXPECT_EQ(none.largestChangeId, firstChangeId + 4);
}

TEST_F(TDWListPagesFromFakeGoogleTest, ContactGroupsAndContactsPageByNextLink)
{
    const QList<TDWServiceConfig::ListUrl> urls = listUrls(QStringLiteral("contacts"));
    ASSERT_EQ(urls.size(), 2);
    const Listing groups = list(urls[0], QStringLiteral("contacts"));
    // The system group's "System Group: " prefix is gone from its title, and both groups fit on
    // one page.
    EXPECT_EQ(groups.field(&TDWDocEntry::title), QStringList({"My Contacts", "Friends"}));
    EXPECT_EQ(groups.field(&TDWDocEntry::docType), QStringList({"group", "group"}));
    const Listing contacts = list(urls[1], QStringLiteral("contacts"));
    ASSERT_EQ(contacts.urls.size(), 2);
    // The second page starts at the third contact, which shows start-index counts from 1.
    EXPECT_TRUE(contacts.urls[1].contains(QStringLiteral("start-index=3"))) << contacts.urls[1].toStdString();
    // Contact c2 has an empty title, so its email address stands in as the title.
    EXPECT_EQ(contacts.field(&TDWDocEntry::title), QStringList({"Ann", "bob@example.com", "Cy"}));
    // The contact's parent is the group entry's own docId, so the two lists can be linked.
    EXPECT_EQ(contacts.entries[0].parentFolderIds(), QStringList{groups.entries[1].docId()});
    EXPECT_EQ(contacts.entries[1].photoEtag(), QStringLiteral("\"ph\""));
    // A contact without photo_etag gets a null string, not an empty one.
    EXPECT_TRUE(contacts.entries[0].photoEtag().isNull());

    ASSERT_EQ(s_fake->nextRun(), 1);
    const Listing after = list(urls[1], QStringLiteral("contacts"));
    // After the run deletes c2, two contacts fit on a single page.
    EXPECT_EQ(after.field(&TDWDocEntry::title), QStringList({"Ann", "Cy"}));
    EXPECT_EQ(after.urls.size(), 1);
}

TEST_F(TDWListPagesFromFakeGoogleTest, CalendarAndTaskListsPageByToken)
{
    const Listing calendars = list(listUrls(QStringLiteral("calendar")).first(), QStringLiteral("calendar"));
    // The sports calendar is left out; the next page comes from the table's list URL and the token.
    EXPECT_EQ(calendars.field(&TDWDocEntry::docId), QStringList({"user@example.com", "team@example.com"}));
    // The account's own calendar has no accessRole in the scenario, yet it is expected to read
    // "owner".
    EXPECT_EQ(calendars.field(&TDWDocEntry::accessRole), QStringList({"owner", "reader"}));
    // Three calendars take two pages, even though the second page's only calendar is left out.
    ASSERT_EQ(calendars.urls.size(), 2);
    EXPECT_TRUE(calendars.urls[1].endsWith(QStringLiteral("?maxResults=250&pageToken=p%2F2%2B"))) << calendars.urls[1].toStdString();
    const QString teamEtag = calendars.entries[1].etag();
    EXPECT_FALSE(teamEtag.isEmpty());

    // The task lists have no entry in the service table.
    const Listing taskLists = list(TaskLists, QStringLiteral("TDWTaskListParser"), QStringLiteral("tasks"));
    // Three task lists, so the second page's URL is checked to stay on the same lists endpoint.
    EXPECT_EQ(taskLists.field(&TDWDocEntry::title), QStringList({"Home", "Work", "Shop"}));
    ASSERT_EQ(taskLists.urls.size(), 2);
    EXPECT_TRUE(taskLists.urls[1].startsWith(QStringLiteral("https://www.googleapis.com/tasks/v1/users/@me/lists?"))) << taskLists.urls[1].toStdString();

    // A changed calendar has a new etag. Every task list deleted: Google's page then has no "items".
    ASSERT_EQ(s_fake->nextRun(), 1);
    const Listing changed = list(listUrls(QStringLiteral("calendar")).first(), QStringLiteral("calendar"));
    EXPECT_EQ(changed.field(&TDWDocEntry::title), QStringList({"Me", "Team B"}));
    // The unchanged calendar keeps its etag, while the renamed one gets a new one.
    EXPECT_EQ(changed.entries[0].etag(), calendars.entries[0].etag());
    EXPECT_NE(changed.entries[1].etag(), teamEtag);
    const Page emptied = fetch(TaskLists, QStringLiteral("TDWTaskListParser"), QStringLiteral("tasks"));
    // A page without items still parses and yields no entries and no next link.
    EXPECT_TRUE(emptied.parsed);
    EXPECT_TRUE(emptied.entries.isEmpty());
    EXPECT_TRUE(emptied.nextUrl.isNull());
}

TEST_F(TDWListPagesFromFakeGoogleTest, ReaderListsAndSavedArticlesByContinuation)
{
    const QList<TDWServiceConfig::ListUrl> urls = listUrls(QStringLiteral("reader"));
    // Urls 0 and 1 hold the tags and subscriptions, url 2 the starred articles, and urls 3 and 4
    // lists the scenario leaves empty.
    ASSERT_EQ(urls.size(), 5);
    const Listing tags = list(urls[0], QStringLiteral("reader"));
    ASSERT_EQ(tags.entries.size(), 2);
    // One tag becomes two entries of different types, both named "News".
    EXPECT_EQ(tags.field(&TDWDocEntry::docType), QStringList({"readertag", "articletag"}));
    EXPECT_EQ(tags.field(&TDWDocEntry::title), QStringList({"News", "News"}));
    const Listing subscriptions = list(urls[1], QStringLiteral("reader"));
    ASSERT_EQ(subscriptions.entries.size(), 1);
    EXPECT_EQ(subscriptions.entries[0].parentFolderIds(), QStringList{tags.entries[0].docId()});
    // The subscription's content URL is its feed id without the "feed/" prefix.
    EXPECT_EQ(subscriptions.entries[0].contentUrl(), QStringLiteral("http://a.example/rss"));

    const Listing starred = list(urls[2], QStringLiteral("reader"));
    EXPECT_EQ(starred.field(&TDWDocEntry::contentUrl), QStringList({"http://a.example/1", "http://a.example/2", "http://a.example/3"}));
    EXPECT_EQ(starred.field(&TDWDocEntry::docType), QStringList({"bookmark", "bookmark", "bookmark"}));
    // The third article arrives through a continuation, since the Reader pages have no next link.
    ASSERT_EQ(starred.urls.size(), 2);
    // The continuation holds "/" and "+", percent-encoded after the configured URL.
    EXPECT_TRUE(starred.urls[1].startsWith(urls[2].url + QLatin1String("&c=p%2F2%2B")));
    // Listing urls 3 and 4 must succeed with no entries.
    for (int i = 3; i < 5; ++i)
        EXPECT_TRUE(list(urls[i], QStringLiteral("reader")).entries.isEmpty());

    ASSERT_EQ(s_fake->nextRun(), 1);
    // The article the run adds lands after the three starred ones.
    EXPECT_EQ(list(urls[2], QStringLiteral("reader")).field(&TDWDocEntry::title), QStringList({"One", "Two", "Three", "Four"}));
}

TEST_F(TDWListPagesFromFakeGoogleTest, PicasaAlbumsThenPhotoAndCommentFeeds)
{
    const Listing albums = list(listUrls(QStringLiteral("picasaweb")).first(), QStringLiteral("picasaweb"));
    // Two albums fit on one page.
    EXPECT_EQ(albums.field(&TDWDocEntry::docId), QStringList({"100", "101"}));
    // Ids go into the feed paths percent-encoded, as the listing sends them.
    const auto feed = [](const TDWDocEntry &entry, const char *kind) {
        return Picasa + TDWUrlEncoding::stringByUrlEncoding(entry.docId()) + QLatin1String("?kind=") + QLatin1String(kind);
    };
    // An empty parser class is passed for the feeds; list() still expects each page to parse.
    const Listing photos = list(feed(albums.entries[0], "photo"), QString(), QStringLiteral("picasaweb"));
    ASSERT_EQ(photos.entries.size(), 1);
    const TDWDocEntry &photo = photos.entries[0];
    // The photo's id combines the album id and the photo id, for example album 100 and photo 200
    // give "100/photoid/200".
    EXPECT_EQ(photo.docId(), QStringLiteral("100/photoid/200"));
    // The file name "IMG_1.JPG" is split at the dot into the title "IMG_1" and the extension
    // "JPG".
    EXPECT_EQ(photo.title(), QStringLiteral("IMG_1"));
    EXPECT_EQ(photo.filenameExtension(), QStringLiteral("JPG"));
    // The album comes first among the parents, followed by one "tag:" entry per keyword.
    EXPECT_EQ(photo.parentFolderIds(), (QStringList{QStringLiteral("100"), QStringLiteral("tag:sea"), QStringLiteral("tag:sun")}));
    EXPECT_TRUE(photo.contentUrl().endsWith(QStringLiteral("?imgmax=800"))) << photo.contentUrl().toStdString();
    // The composite photo id is percent-encoded into the comment feed's path.
    const Listing comments = list(feed(photo, "comment"), QString(), QStringLiteral("picasaweb"));
    ASSERT_EQ(comments.entries.size(), 1);
    EXPECT_EQ(comments.entries[0].docType(), QStringLiteral("comment"));
    EXPECT_EQ(comments.entries[0].content(), QStringLiteral("Nice"));
    // A comment's parent is the composite id of its photo.
    EXPECT_EQ(comments.entries[0].parentFolderIds(), QStringList{photo.docId()});

    // A photo moved to another album comes back under a new id.
    ASSERT_EQ(s_fake->nextRun(), 1);
    // After the photo moves, the first album's feed is empty.
    EXPECT_TRUE(list(feed(albums.entries[0], "photo"), QString(), QStringLiteral("picasaweb")).entries.isEmpty());
    const Listing moved = list(feed(albums.entries[1], "photo"), QString(), QStringLiteral("picasaweb"));
    EXPECT_EQ(moved.field(&TDWDocEntry::docId), QStringList({"101/photoid/200"}));
    // The id and the first parent follow the new album, while the keyword tags stay.
    EXPECT_EQ(moved.entries[0].parentFolderIds(), (QStringList{QStringLiteral("101"), QStringLiteral("tag:sea"), QStringLiteral("tag:sun")}));
}

TEST_F(TDWListPagesFromFakeGoogleTest, EtagsAndPageFaultsReachTheListing)
{
    const QString calendarUrl = listUrls(QStringLiteral("calendar")).first().url;
    const Page first = fetch(calendarUrl, QStringLiteral("TDWCalendarListParser"), QStringLiteral("calendar"));
    ASSERT_FALSE(first.etag.isEmpty());
    // Sending the first etag back as If-None-Match gives a 304, and fetch returns before any
    // parsing.
    EXPECT_EQ(fetch(calendarUrl, QStringLiteral("TDWCalendarListParser"), QStringLiteral("calendar"), first.etag).status, 304);

    // Each fault targets the calendar list path, the same path calendarUrl and its next page
    // request.
    const QString path = QStringLiteral("/calendar/v3/users/me/calendarList");
    const struct
    {
        QJsonObject fault;
        int status;
    } cases[] = {
        {{{QStringLiteral("status"), 500}}, 500},
        {{{QStringLiteral("truncate"), true}}, 200},
        {{{QStringLiteral("body"), QStringLiteral("<html><body>Try again later</body></html>")},
          {QStringLiteral("content_type"), QStringLiteral("text/html")}},
         200},
        {{{QStringLiteral("body"), QStringLiteral("{\"error\": {\"code\": 500, \"message\": \"Backend Error\"}}")}}, 200},
    };
    for (const auto &c : cases) {
        QJsonObject fault = c.fault;
        fault.insert(QStringLiteral("path"), path);
        // The fault spares one request, so each case expects the first page to parse and the
        // next-page request to fail.
        fault.insert(QStringLiteral("skip"), 1);
        s_fake->addFault(fault);
        const Page page = fetch(calendarUrl, QStringLiteral("TDWCalendarListParser"), QStringLiteral("calendar"));
        EXPECT_TRUE(page.parsed);
        const Page second = fetch(page.nextUrl, QStringLiteral("TDWCalendarListParser"), QStringLiteral("calendar"));
        // The fault object is printed with a failure to show which case broke.
        EXPECT_EQ(second.status, c.status) << QJsonDocument(c.fault).toJson().toStdString();
        EXPECT_FALSE(second.parsed) << QJsonDocument(c.fault).toJson().toStdString();
    }
}

} // namespace

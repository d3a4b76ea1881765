// JSON list rules beyond the fixture pages: next-page URLs and their token
// encoding, change ids, and the service table's media types.
#include "common/TDWServiceTable.h"
#include "TestEngineContext.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "platform/json/TDWJsonReader.h"
#include "platform/store/TDWJsonArchive.h"
#include "services/TDWCalendarListParser.h"
#include "services/TDWDriveListParser.h"
#include "services/TDWParserFactory.h"
#include "services/TDWTaskListParser.h"

#include "ParserTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Builds a config whose services list holds a single entry with id "calendar" and one list URL.
// That URL is the base the calendar parser's next-page URL is expected to extend.
std::shared_ptr<const TDWParserConfig> calendarConfig(const QString &firstListUrl)
{
    const QVariantMap listUrl{{QStringLiteral("url"), firstListUrl}};
    const QVariantMap service{{QStringLiteral("id"), QStringLiteral("calendar")},
                              {QStringLiteral("listurls"), QVariantList{listUrl}}};
    return std::make_shared<const TDWParserConfig>(QVariantMap{{QStringLiteral("services"), QVariantList{service}}});
}

// Splices the token raw between JSON quotes, so a token may not hold a quote or backslash. For
// "abc" the page is {"items": [], "nextPageToken": "abc"}.
QByteArray pageWithToken(const char *token)
{
    return QByteArray(R"({"items": [], "nextPageToken": ")") + token + "\"}";
}

TEST(TDWCalendarListParser, NextUrlJoinsTheEncodedTokenToTheFirstListUrl)
{
    const struct
    {
        const char *base;
        const char *token;
        // Expected URL: the base, then "?pageToken=", or "&pageToken=" when the base already has a
        // query. In the third case '+' becomes %2B, '&' becomes %26, '=' becomes %3D and '/'
        // becomes %2F. The '%' of the existing %2B becomes %25, giving %252B, and the space
        // becomes %20.
        const char *next;
    } cases[] = {
        {"https://api.example/calendarList", "abc", "https://api.example/calendarList?pageToken=abc"},
        {"https://api.example/calendarList?minAccessRole=reader", "abc",
         "https://api.example/calendarList?minAccessRole=reader&pageToken=abc"},
        // Reserved characters and an escape already in the token reach the service unchanged.
        {"https://api.example/calendarList", "a+b&c=d/e%2B f",
         "https://api.example/calendarList?pageToken=a%2Bb%26c%3Dd%2Fe%252B%20f"},
    };
    // Each case gets a fresh parser, so no next URL carries over from the previous case.
    for (const auto &c : cases) {
        TDWCalendarListParser parser(calendarConfig(QString::fromLatin1(c.base)));
        ASSERT_TRUE(parser.parse(pageWithToken(c.token)));
        EXPECT_EQ(parser.nextUrl(), QString::fromLatin1(c.next));
    }
    TDWCalendarListParser last(calendarConfig(QStringLiteral("https://api.example/calendarList")));
    ASSERT_TRUE(last.parse(R"({"items": []})"));
    // A page without nextPageToken must give a null QString, not merely an empty one.
    EXPECT_TRUE(last.nextUrl().isNull());
}

TEST(TDWTaskListParser, NextUrlCarriesKeyAndTokenEncodedOnce)
{
    auto config = std::make_shared<TDWParserConfig>();
    config->setGoogleApisHost(QStringLiteral("127.0.0.1:8443"));
    config->setApiKey(QStringLiteral("AIza/Key"));
    TDWTaskListParser parser(config);
    // Each part is encoded exactly once. The key "AIza/Key" becomes AIza%2FKey. The token
    // "Cg%2B+&=x" becomes Cg%252B%2B%26%3Dx: '%' to %25, '+' to %2B, '&' to %26, '=' to %3D.
    ASSERT_TRUE(parser.parse(pageWithToken("Cg%2B+&=x")));
    EXPECT_EQ(parser.nextUrl(), QStringLiteral("https://127.0.0.1:8443/tasks/v1/users/@me/lists?key=AIza%2FKey&alt=json"
                                               "&maxResults=100&pageToken=Cg%252B%2B%26%3Dx"));
    // The same parser reads a last page: the next URL from the previous parse is cleared, and the
    // page's one list is read.
    ASSERT_TRUE(parser.parse(R"({"items": [{"id": "L1"}]})"));
    EXPECT_TRUE(parser.nextUrl().isNull());
    EXPECT_EQ(parser.docEntries().size(), 1);
}

TEST(TDWTaskListParser, NextUrlTakesTheApisHostAndKeyFromTheServiceTable)
{
    // Only an oauth table is given. The expected host and port (apis.example:8443) are those of
    // userInfoEmailUrl, and the key comes from apiKey.
    const QVariantMap oauth{{QStringLiteral("userInfoEmailUrl"), QStringLiteral("https://apis.example:8443/userinfo/email?alt=json")},
                            {QStringLiteral("apiKey"), QStringLiteral("AIza/Key")}};
    TDWTaskListParser keyed(std::make_shared<const TDWParserConfig>(QVariantMap{{QStringLiteral("oauth"), oauth}}));
    ASSERT_TRUE(keyed.parse(pageWithToken("t1")));
    EXPECT_EQ(keyed.nextUrl(),
              QStringLiteral("https://apis.example:8443/tasks/v1/users/@me/lists?key=AIza%2FKey&alt=json&maxResults=100&pageToken=t1"));

    // The program's own table names the host and no key.
    TDWTaskListParser program(std::make_shared<const TDWParserConfig>(tdwtest::makeEngineContext()->serviceTable().getConfig()));
    ASSERT_TRUE(program.parse(pageWithToken("t1")));
    // With no key in the table, the key= parameter is left out entirely and the URL starts at
    // alt=json.
    EXPECT_EQ(program.nextUrl(), QStringLiteral("https://www.googleapis.com/tasks/v1/users/@me/lists?alt=json&maxResults=100&pageToken=t1"));

    // Without a host the next page cannot be named: the page is refused rather
    // than read as the end of the list. The last page still reads.
    TDWTaskListParser hostless(std::make_shared<const TDWParserConfig>());
    // A page that has a token but no host to build the next URL from makes parse return false.
    EXPECT_FALSE(hostless.parse(pageWithToken("t1")));
    ASSERT_TRUE(hostless.parse(R"({"kind": "tasks#taskLists", "items": [{"id": "L1"}]})"));
    EXPECT_TRUE(hostless.nextUrl().isNull());
}

TEST(TDWJsonListParsers, APageOfTheListsKindWithoutItemsIsEmptyAndAnyOtherPageIsRefused)
{
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    // Classes are registered before the factory calls below, which create each parser from its
    // class name; each result is asserted non-null.
    TDWRegisterClasses(*engine);
    const struct
    {
        const char *parser;
        const char *page;
        // The value parse is expected to return for this page.
        bool read;
    } cases[] = {
        // Google leaves an empty array out.
        {"TDWDriveListParser", R"({"kind": "drive#fileList", "etag": "\"e\""})", true},
        {"TDWDriveListParser", R"({"kind": "drive#changeList", "largestChangeId": "1007"})", true},
        {"TDWCalendarListParser", R"({"kind": "calendar#calendarList", "etag": "\"e\""})", true},
        {"TDWTaskListParser", R"({"kind": "tasks#taskLists", "etag": "\"e\""})", true},
        // An error page, a page of another list and a page without a kind are not empty lists.
        {"TDWDriveListParser", R"({"error": {"errors": [{"reason": "backendError"}], "code": 500, "message": "x"}})", false},
        {"TDWCalendarListParser", R"({"error": {"code": 403, "message": "x"}, "kind": "calendar#error"})", false},
        {"TDWTaskListParser", R"({})", false},
        {"TDWCalendarListParser", R"({"kind": "tasks#taskLists"})", false},
        {"TDWTaskListParser", R"({"kind": "calendar#calendarList"})", false},
        {"TDWDriveListParser", R"({"kind": "drive#about", "largestChangeId": "1007"})", false},
        {"TDWDriveListParser", R"({"kind": 7})", false},
        // "items" of the wrong type is refused whatever the kind says.
        {"TDWTaskListParser", R"({"kind": "tasks#taskLists", "items": null, "nextPageToken": "t"})", true},
        {"TDWTaskListParser", R"({"kind": "tasks#taskLists", "items": {}})", false},
    };
    // Per this table, a lists-kind page with "items": null reads as an empty list even with a
    // nextPageToken, while an object in "items" is refused. A kind belonging to another parser's
    // list is refused like an error page.
    for (const auto &c : cases) {
        const std::unique_ptr<TDWParser> parser = TDWParserFactory::create(*engine, QString::fromLatin1(c.parser), parsertest::config());
        ASSERT_TRUE(parser);
        EXPECT_EQ(parser->parse(c.page), c.read) << c.parser << " " << c.page;
        // Only pages that read are checked; both docEntries and numEntries must then be zero.
        if (c.read) {
            EXPECT_TRUE(parser->docEntries().isEmpty()) << c.page;
            EXPECT_EQ(parser->numEntries(), 0) << c.page;
        }
    }
    // A change-list page with no items still yields its change id, here given as the string
    // "1007".
    TDWDriveListParser changes(parsertest::config());
    ASSERT_TRUE(changes.parse(R"({"kind": "drive#changeList", "largestChangeId": "1007"})"));
    EXPECT_EQ(changes.largestChangeId(), 1007);
}

// A listing lends one reader to each page's parser: a page read after a
// larger or a refused one reads as it does with a reader of its own.
TEST(TDWJsonListParsers, AReaderLentFromPageToPageReadsEachPageAsItsOwnWould)
{
    // Builds a Drive file list of `files` items with ids f0, f1 and so on. Titles are "Report "
    // plus 1 to 7 x's, there is one parent d0 to d2, and starred alternates. For example, i = 8
    // gives f8, "Report xx.pdf", parent d2, starred false. A nextLink member is appended only when
    // next is non-null.
    const auto drivePage = [](int files, const char *next) {
        QByteArray page = R"({"kind": "drive#fileList", "items": [)";
        for (int i = 0; i < files; ++i)
            page += QByteArray(i ? "," : "") + R"({"id": "f)" + QByteArray::number(i) + R"(", "title": "Report )"
                    + QByteArray(i % 7 + 1, 'x') + R"(.pdf", "mimeType": "application/pdf", "parents": [{"id": "d)"
                    + QByteArray::number(i % 3) + R"("}], "labels": {"starred": )" + (i % 2 ? "true" : "false") + "}}";
        return page + "]" + (next ? QByteArray(R"(, "nextLink": ")") + next + '"' : QByteArray()) + "}";
    };
    // The order matters: a 400-item page precedes a 2-item page, a refused page follows, and a
    // 900-item page follows a 1-item page. This exercises a shared reader after larger, smaller
    // and failed reads.
    const struct
    {
        QByteArray page;
        bool parses;
    } pages[] = {
        {drivePage(400, "https://example.com/p2"), true},
        {drivePage(2, "https://example.com/p3"), true},
        {R"({"items": [{"id": 7, "mimeType": "text/plain"}]})", false},
        {drivePage(1, nullptr), true},
        {drivePage(900, nullptr), true},
        {R"({"kind": "drive#fileList"})", true},
    };
    // The one reader lives across every iteration and is lent to each page's parser.
    TDWJsonReader lent;
    for (const auto &[page, parses] : pages) {
        SCOPED_TRACE(page.left(60).toStdString());
        TDWDriveListParser withLent(parsertest::config());
        withLent.setJsonReader(&lent);
        // The parser with its own reader is the reference the borrowing parser must match.
        TDWDriveListParser withOwn(parsertest::config());
        ASSERT_EQ(withLent.parse(page), parses);
        ASSERT_EQ(withOwn.parse(page), parses);
        // A refused page is only checked for refusal in both; the next page must still read
        // correctly with the same lent reader.
        if (!parses)
            continue;
        EXPECT_EQ(withLent.nextUrl(), withOwn.nextUrl());
        const QList<TDWDocEntry> read = withLent.docEntries();
        const QList<TDWDocEntry> own = withOwn.docEntries();
        ASSERT_EQ(read.size(), own.size());
        for (qsizetype i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].docId(), own[i].docId());
            EXPECT_EQ(read[i].title(), own[i].title());
            EXPECT_EQ(read[i].starred(), own[i].starred());
            EXPECT_EQ(read[i].parentFolderIds(), own[i].parentFolderIds());
            // The raw JSON text is compared too, so the shared reader must not leak bytes from an
            // earlier, longer page.
            EXPECT_EQ(read[i].jsonText(), own[i].jsonText());
        }
    }
    // A task-list parser borrows the same reader after the Drive pages, so the reader serves a
    // parser of another list kind.
    TDWTaskListParser tasks(parsertest::config());
    tasks.setJsonReader(&lent);
    ASSERT_TRUE(tasks.parse(R"({"items": [{"id": "L1", "title": "Errands"}, {"id": "L2", "title": "Work"}]})"));
    ASSERT_EQ(tasks.docEntries().size(), 2);
    EXPECT_EQ(tasks.docEntries()[1].docId(), QStringLiteral("L2"));
    EXPECT_EQ(tasks.docEntries()[1].title(), QStringLiteral("Work"));
}

// The change id may come as a JSON string or a number. An absent or null member gives NoChangeId,
// and "0" must give 0.
TEST(TDWDriveListParser, ReadsTheLargestChangeIdInEitherForm)
{
    const struct
    {
        const char *page;
        qint64 changeId;
    } cases[] = {
        {R"({"items": []})", TDWParser::NoChangeId},
        {R"({"items": [], "largestChangeId": null})", TDWParser::NoChangeId},
        {R"({"items": [], "largestChangeId": "0"})", 0},
        {R"({"items": [], "largestChangeId": 4711})", 4711},
        {R"({"items": [], "largestChangeId": "9223372036854775806"})", 9223372036854775806},
    };
    for (const auto &c : cases) {
        TDWDriveListParser parser(parsertest::config());
        ASSERT_TRUE(parser.parse(c.page)) << c.page;
        EXPECT_EQ(parser.largestChangeId(), c.changeId) << c.page;
    }
}

// The next page's URL is told before the page's items are read, so that the
// page can be fetched meanwhile: once per page, null on the last one, and
// also for a page whose items then turn out unreadable (the run fails on it).
TEST(TDWDriveListParser, TellsTheNextUrlBeforeReadingTheItems)
{
    const struct
    {
        const char *page;
        bool parses;
        // The URL the callback must receive; a null QString stands for the last page.
        QString told;
    } cases[] = {
        {R"({"items": [{"id": "f1", "title": "A", "mimeType": "text/plain"}], "nextLink": "https://example.com/p2"})", true,
         QStringLiteral("https://example.com/p2")},
        {R"({"items": [{"id": "f1", "title": "A", "mimeType": "text/plain"}]})", true, QString()},
        {R"({"nextLink": "https://example.com/p3", "items": [{"id": 7, "mimeType": "text/plain"}]})", false,
         QStringLiteral("https://example.com/p3")},
    };
    for (const auto &c : cases) {
        TDWDriveListParser parser(parsertest::config());
        QStringList told;
        // Starts at -1 so that a callback that never runs is not mistaken for one that saw zero
        // entries.
        qsizetype entriesWhenTold = -1;
        // The callback captures the parser by reference and reads its entries at call time. A
        // count of 0 shows the URL was told before any item was read.
        parser.setNextUrlFound([&](const QString &url) {
            told.append(url);
            entriesWhenTold = parser.docEntries().size();
        });
        // In the third case nextLink comes before the malformed items, while in the first it comes
        // after them. The URL is still told first either way.
        EXPECT_EQ(parser.parse(c.page), c.parses) << c.page;
        // Exactly one call per parse, including the last page (null URL) and the refused one.
        ASSERT_EQ(told.size(), 1) << c.page;
        EXPECT_EQ(told.first(), c.told) << c.page;
        // Checked on its own, since QString equality treats a null and an empty string as equal.
        EXPECT_EQ(told.first().isNull(), c.told.isNull()) << c.page;
        EXPECT_EQ(entriesWhenTold, 0) << c.page;
        if (c.parses) {
            EXPECT_EQ(parser.nextUrl(), c.told) << c.page;
        }
    }
}

TEST(TDWDriveListParser, FormsNeedExportLinksAndTheLastMediaTypeEntryWins)
{
    TDWDriveListParser parser(parsertest::config());
    ASSERT_TRUE(parser.parse(R"({"items": [{"id": "f1", "title": "Survey", "mimeType": "application/vnd.google-apps.form",
        "exportLinks": {"application/zip": "https://docs.example.com/f1.zip"}}]})"));
    const QList<TDWDocEntry> forms = parser.docEntries();
    ASSERT_EQ(forms.size(), 1);
    EXPECT_EQ(forms[0].docType(), QStringLiteral("form"));
    EXPECT_EQ(forms[0].contentUrl(), QStringLiteral("https://docs.example.com/f1.zip"));

    const QVariantMap older{{QStringLiteral("id"), QStringLiteral("oldsheet")},
                            {QStringLiteral("googleMimeType"), QStringLiteral("application/x-sheet")}};
    // Both doctypes map the same Google media type; the later list entry, "sheet", is expected to
    // win.
    const QVariantMap newer{{QStringLiteral("id"), QStringLiteral("sheet")},
                            {QStringLiteral("googleMimeType"), QStringLiteral("application/x-sheet")}};
    TDWDriveListParser mapped(std::make_shared<const TDWParserConfig>(
        QVariantMap{{QStringLiteral("doctypes"), QVariantList{older, newer}}}));
    EXPECT_EQ(mapped.docTypeByGoogleMimeType(QStringLiteral("application/x-sheet")), QStringLiteral("sheet"));
    // An unmapped media type such as image/png falls back to "file", while the Google Sites type
    // gives a null string.
    EXPECT_EQ(mapped.docTypeByGoogleMimeType(QStringLiteral("image/png")), QStringLiteral("file"));
    EXPECT_TRUE(mapped.docTypeByGoogleMimeType(QStringLiteral("application/vnd.google-apps.site")).isNull());
}

// A file's JSON text comes from the page as it stands (whitespace, escapes,
// numbers as written); what a new revision archives from it is byte for byte
// what it archives from the object written anew. A change's file is written anew.
TEST(TDWDriveListParser, AFilesTextFromThePageArchivesAsTheWrittenOne)
{
    const QByteArray page = "{\n \"kind\": \"drive#fileList\",\n \"items\": [\n"
                            "  {\n   \"id\": \"f1\", \"title\": \"Caf\\u00e9 \\/ \\\"plan\\\"\",\n"
                            "   \"mimeType\": \"application/pdf\",\n"
                            "   \"numbers\": [1.0, 1e2, -0.0, 0.1, 12345678901234567890, -9223372036854775808, 3],\n"
                            "   \"labels\": {\"starred\": false, \"hidden\": true}, \"none\": null,\n"
                            "   \"$ref\": \"dollar\", \"\\u00fc\": {\"b\": [], \"a\": {}}\n  },\n"
                            "  {\"id\":\"f2\",\"mimeType\":\"image/png\",\"id\":\"f3\"}\n ]\n}\n";
    TDWDriveListParser parser(parsertest::config());
    ASSERT_TRUE(parser.parse(page));
    const QList<TDWDocEntry> entries = parser.docEntries();
    // Raw slices of each item as it stands in the page, to compare jsonText against byte for byte.
    const std::optional<QList<QByteArrayView>> texts = TDWJsonReader::itemTexts(page);
    ASSERT_TRUE(texts);
    TDWJsonReader written;
    // A second reading of the same page, restricted to the drive#fileList kind, whose items give
    // the rewritten text.
    const std::optional<TDWJsonReader::ItemsPage> items = written.readItemsPage(page, {"drive#fileList"});
    ASSERT_TRUE(items);
    ASSERT_EQ(entries.size(), 2);
    // The extra member map passed into every archive call, so both sides get the same members
    // besides the object.
    const QVariantMap fixes{{QStringLiteral("has216fix"), true}};
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].jsonText(), (*texts)[i].toByteArray());
        TDWJsonReader fromPage;
        TDWJsonReader fromWriting;
        const QByteArray writing = items->items[i].text();
        // Separate readers for each side, so neither object shares storage with the other.
        const std::optional<simdjson::dom::element> pageObject = fromPage.read(entries[i].jsonText());
        const std::optional<simdjson::dom::element> writtenObject = fromWriting.read(writing);
        ASSERT_TRUE(pageObject && writtenObject);
        const std::optional<QByteArray> archived = TDWJsonArchive::archiveWithMember(fixes, QStringLiteral("jsonDictionary"), *pageObject);
        EXPECT_EQ(archived, TDWJsonArchive::archiveWithMember(fixes, QStringLiteral("jsonDictionary"), *writtenObject));
        // The parsed dictionary must equal what the rewritten text parses to, duplicate key and
        // all.
        EXPECT_EQ(entries[i].jsonDictionary(), TDWJsonReader::parseObject(writing));
    }
    // Written at all, not only equally refused.
    TDWJsonReader reader;
    EXPECT_TRUE(TDWJsonArchive::archiveWithMember(fixes, QStringLiteral("jsonDictionary"), *reader.read(entries[0].jsonText())));

    // The file object has two spaces after "f1",; the rewritten text expected below drops them.
    // Reusing the parser also shows this page's single entry replacing the two from before.
    const QByteArray changes = R"({"kind": "drive#changeList", "items": [{"kind": "drive#change", "fileId": "f1",
        "file": {"id": "f1",  "mimeType": "application/pdf"}}]})";
    ASSERT_TRUE(parser.parse(changes));
    ASSERT_EQ(parser.docEntries().size(), 1);
    EXPECT_EQ(parser.docEntries()[0].jsonText(), QByteArray(R"({"id":"f1","mimeType":"application/pdf"})"));
}

} // namespace

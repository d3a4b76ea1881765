// The Reader exports: the subscriptions as OPML and the saved articles as a
// bookmarks page, read back by independent parsers.
#include "ReaderExportFixture.h"

#include "TestSupport.h"

#include "browser/TDWNodePredicates.h"
#include "dataobjects/TDWDoc.h"
#include "restore/TDWBookmarksFileGenerator.h"
#include "restore/TDWOpmlGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Turns an array or an object into indented JSON text, so a failed comparison prints both sides
// readably. Any other value becomes an empty object.
std::string text(const QJsonValue &value)
{
    return QJsonDocument(value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject())).toJson().toStdString();
}

} // namespace

// Subscriptions and tags as a feed reader's import sees them: tags (in plain
// title order, an empty one too) before the untagged subscriptions.
class ReaderOpmlTest : public ReaderExportFixture
{
protected:
    // Builds the account's Reader data. It has three tags, one of them empty; a subscription in
    // two tags; a hostile title and site address; a subscription that was moved out of a tag at
    // hour 3; and one that was deleted at hour 3.
    void SetUp() override
    {
        ReaderExportFixture::SetUp();
        // A tag is a "readertag" item whose identifier is "user/1/label/" followed by its title.
        const auto tag = [this](const QString &title) { return addItem(QStringLiteral("readertag"), QStringLiteral("user/1/label/") + title, title); };
        const TDWDoc::Ptr zoo = tag(QStringLiteral("Zoo"));
        const TDWDoc::Ptr art = tag(QStringLiteral("Art"));
        tag(QStringLiteral("Empty"));
        // One is linked to both Art and Zoo, so it is expected under each of those tags.
        const TDWDoc::Ptr one = addSubscription(QStringLiteral("feed/http://one.example/rss"), QStringLiteral("One"), QStringLiteral("http://one.example/"));
        link(one, art);
        link(one, zoo);
        // Same site as feed: no htmlUrl; the list's other prefix is stripped whole.
        link(addSubscription(QStringLiteral("webfeed/http://two.example/atom"), QStringLiteral("two"), QStringLiteral("http://two.example/atom")), art);
        // The title holds every XML special character and a \x01 control character. The expected
        // output keeps the specials but drops the \x01. The site address tries to break out of its
        // attribute.
        addSubscription(QStringLiteral("feed/http://x.example/?a=1&b=2"), QStringLiteral("A & <b> \"q\" 'a' \x01" "end"),
                        QStringLiteral("http://x.example/\"><script>"));
        // Alpha's site address equals its feed address, so no htmlUrl is expected for it either.
        addSubscription(QStringLiteral("feed/http://alpha.example/"), QStringLiteral("Alpha"), QStringLiteral("http://alpha.example/"));
        // Tagged until hour 3, untagged since; and one deleted at hour 3.
        link(addSubscription(QStringLiteral("feed/http://moved.example/"), QStringLiteral("Moved"), QStringLiteral("http://moved.example/")), zoo,
             dotest::at(1), dotest::at(3));
        link(addSubscription(QStringLiteral("feed/http://gone.example/"), QStringLiteral("Gone"), QStringLiteral("http://gone.example/"), dotest::at(3)),
             zoo, dotest::at(1), dotest::at(3));
    }

    // Writes Alice's OPML as of the given date, where a null date means now, and returns what the
    // fixture's "opml" reader parses from the file.
    QJsonValue written(const QDateTime &snapshotDate)
    {
        const QString path = m_dir + QStringLiteral("/Subscriptions.opml");
        EXPECT_TRUE(TDWOpmlGenerator(*m_stack.engine, Alice, snapshotDate).writeToFile(path));
        return read(QStringLiteral("opml"), path);
    }
};

TEST_F(ReaderOpmlTest, CurrentSubscriptionsUnderTheirTagsThenUntaggedWithHostileTitlesEscaped)
{
    const QJsonValue opml = written({});
    EXPECT_EQ(opml[QStringLiteral("title")].toString(), QStringLiteral("Restored Subscriptions for alice@example.com"));
    // Tags come first in title order: Art, Empty, Zoo. The untagged subscriptions follow, also in
    // title order. Gone is absent because it is deleted now, and Moved is untagged now.
    EXPECT_EQ(text(opml[QStringLiteral("etree")]), text(json(R"({"tag": "opml", "version": "1.0", "outlines": [
        {"attributes": [["title", "Art"], ["text", "Art"]], "children": [
            {"attributes": [["title", "One"], ["text", "One"], ["type", "rss"], ["xmlUrl", "http://one.example/rss"], ["htmlUrl", "http://one.example/"]], "children": []},
            {"attributes": [["title", "two"], ["text", "two"], ["type", "rss"], ["xmlUrl", "http://two.example/atom"]], "children": []}]},
        {"attributes": [["title", "Empty"], ["text", "Empty"]], "children": []},
        {"attributes": [["title", "Zoo"], ["text", "Zoo"]], "children": [
            {"attributes": [["title", "One"], ["text", "One"], ["type", "rss"], ["xmlUrl", "http://one.example/rss"], ["htmlUrl", "http://one.example/"]], "children": []}]},
        {"attributes": [["title", "A & <b> \"q\" 'a' end"], ["text", "A & <b> \"q\" 'a' end"], ["type", "rss"], ["xmlUrl", "http://x.example/?a=1&b=2"], ["htmlUrl", "http://x.example/\"><script>"]], "children": []},
        {"attributes": [["title", "Alpha"], ["text", "Alpha"], ["type", "rss"], ["xmlUrl", "http://alpha.example/"]], "children": []},
        {"attributes": [["title", "Moved"], ["text", "Moved"], ["type", "rss"], ["xmlUrl", "http://moved.example/"]], "children": []}]})")));
    // A second parser reads the same file as title, feed address and tags; its tag lists must
    // agree with the outline tree.
    EXPECT_EQ(text(opml[QStringLiteral("listparser")]), text(json(R"([
        ["One", "http://one.example/rss", ["Art", "Zoo"]], ["two", "http://two.example/atom", ["Art"]],
        ["A & <b> \"q\" 'a' end", "http://x.example/?a=1&b=2", []], ["Alpha", "http://alpha.example/", []], ["Moved", "http://moved.example/", []]])")));
}

TEST_F(ReaderOpmlTest, AtASnapshotSubscriptionsStandWhereTheyWere)
{
    // At hour 2, Moved and Gone were still in Zoo, and Gone was not yet deleted.
    const QJsonValue opml = written(dotest::at(2));
    QStringList zoo;
    QStringList untagged;
    for (const QJsonValue outline : opml[QStringLiteral("etree")][QStringLiteral("outlines")].toArray()) {
        // The first attribute pair is ["title", …], so [0][1] is the outline's title.
        const QString title = outline[QStringLiteral("attributes")][0][1].toString();
        if (title == QLatin1String("Zoo")) {
            for (const QJsonValue child : outline[QStringLiteral("children")].toArray())
                zoo << child[QStringLiteral("attributes")][0][1].toString();
        } else if (outline[QStringLiteral("attributes")].toArray().size() > 2) {
            untagged << title;
        }
    }
    EXPECT_EQ(zoo, QStringList({QStringLiteral("Gone"), QStringLiteral("Moved"), QStringLiteral("One")}));
    // Moved is missing here because at hour 2 it still sat under Zoo.
    EXPECT_EQ(untagged, QStringList({QStringLiteral("A & <b> \"q\" 'a' end"), QStringLiteral("Alpha")}));
}

TEST_F(ReaderExportFixture, OpmlOfAnAccountWithoutReaderDataHasAnEmptyBody)
{
    const QString path = m_dir + QStringLiteral("/Subscriptions.opml");
    // An account with no Reader data still gets a file: a valid OPML document whose outline list
    // is empty.
    ASSERT_TRUE(TDWOpmlGenerator(*m_stack.engine, Alice, {}).writeToFile(path));
    EXPECT_EQ(text(read(QStringLiteral("opml"), path)[QStringLiteral("etree")]), text(json(R"({"tag": "opml", "version": "1.0", "outlines": []})")));
    // Reads the raw bytes. If the file cannot be opened the result is empty, and the startsWith
    // check below fails and prints it.
    const QByteArray bytes = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    EXPECT_TRUE(bytes.startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)")) << bytes.toStdString();
}

TEST_F(ReaderExportFixture, AnUnknownAccountWritesNothing)
{
    const QString opml = m_dir + QStringLiteral("/bob.opml");
    const QString html = m_dir + QStringLiteral("/bob.html");
    // An account the store does not know makes both generators return false, and neither leaves a
    // file behind.
    EXPECT_FALSE(TDWOpmlGenerator(*m_stack.engine, QStringLiteral("bob@example.com"), {}).writeToFile(opml));
    EXPECT_FALSE(TDWBookmarksFileGenerator::forAllSavedArticles(*m_stack.engine, QStringLiteral("bob@example.com"), {}).writeToFile(html));
    EXPECT_TRUE(QDir(m_dir).isEmpty());
}

TEST(TDWOpmlGeneratorTest, FeedAddressStripsTheKnownPrefixOnly)
{
    EXPECT_EQ(TDWOpmlGenerator::feedAddress(QStringLiteral("feed/http://a.example/rss")), QStringLiteral("http://a.example/rss"));
    EXPECT_EQ(TDWOpmlGenerator::feedAddress(QStringLiteral("webfeed/http://a.example/rss")), QStringLiteral("http://a.example/rss"));
    // Only the "feed/" and "webfeed/" prefixes are stripped. An address without either comes back
    // unchanged.
    EXPECT_EQ(TDWOpmlGenerator::feedAddress(QStringLiteral("http://a.example/rss")), QStringLiteral("http://a.example/rss"));
}

// Saved articles as a web browser's import sees them.
class ReaderBookmarksTest : public ReaderExportFixture
{
protected:
    // The expected output drops the newline and the \x01 but keeps the other characters, giving
    // "alpha & <b>\"quoted\"</b> 'x'line".
    static inline const QString HostileTitle = QStringLiteral("alpha & <b>\"quoted\"</b> 'x'\nline\x01");
    static inline const QString HostileUrl = QStringLiteral("http://a.example/?x=1&y=\"><script>alert(1)</script>");

    void SetUp() override
    {
        ReaderExportFixture::SetUp();
        // Judging by the sections expected below, the three flags are starred, shared and liked.
        // Middle is shared and deleted at hour 3.
        const TDWDoc::Ptr zeta = addArticle(QStringLiteral("Zeta"), QStringLiteral("zeta"), QStringLiteral("http://z.example/"),
                                            QStringLiteral("Z Source"), true, false, true);
        addArticle(HostileTitle, QStringLiteral("Alpha"), HostileUrl, {}, true, false, false);
        addArticle(QStringLiteral("Middle"), QStringLiteral("middle"), QStringLiteral("http://m.example/"), {}, false, true, false, dotest::at(3));
        const auto tag = [this](const QString &title) { return addItem(QStringLiteral("articletag"), QStringLiteral("user/1/label/") + title, title); };
        // Each article tag becomes a section of its own, so Zeta appears under both news and
        // Blogs.
        link(zeta, tag(QStringLiteral("news")));
        link(zeta, tag(QStringLiteral("Blogs")));
    }

    QJsonValue written(const TDWBookmarksFileGenerator &generator)
    {
        const QString path = m_dir + QStringLiteral("/All saved articles.html");
        EXPECT_TRUE(generator.writeToFile(path));
        // Each link comes back as its section heading, its address and its title. Where an article
        // has a source, the title is followed by " - " and the source.
        const QJsonValue links = read(QStringLiteral("bookmarks"), path);
        // Two parsers of different strictness read the same links.
        EXPECT_EQ(text(links[QStringLiteral("html5lib")]), text(links[QStringLiteral("htmlparser")]));
        // Only after both parsers agree is one of their lists returned for the test to check.
        return links[QStringLiteral("html5lib")];
    }
};

TEST_F(ReaderBookmarksTest, SectionsHoldEachArticleWhereverItBelongsWithHostileTextEscaped)
{
    // Shared is left out: its only article is deleted. Zeta is starred, liked and in two tags.
    EXPECT_EQ(text(written(TDWBookmarksFileGenerator::forAllSavedArticles(*m_stack.engine, Alice, {}))), text(json(R"([
        ["Starred Articles", "http://a.example/?x=1&y=\"><script>alert(1)</script>", "alpha & <b>\"quoted\"</b> 'x'line"],
        ["Starred Articles", "http://z.example/", "Zeta - Z Source"],
        ["Liked Articles", "http://z.example/", "Zeta - Z Source"],
        ["Blogs", "http://z.example/", "Zeta - Z Source"],
        ["news", "http://z.example/", "Zeta - Z Source"]])")));
}

TEST_F(ReaderBookmarksTest, AtASnapshotTheArticlesThenSavedAreWritten)
{
    // At hour 2, Middle was not yet deleted. That gives six links: two starred, then Middle in
    // Shared Articles, then three for Zeta.
    const QJsonArray links = written(TDWBookmarksFileGenerator::forAllSavedArticles(*m_stack.engine, Alice, dotest::at(2))).toArray();
    ASSERT_EQ(links.size(), 6) << text(links);
    EXPECT_EQ(text(links[2]), text(json(R"(["Shared Articles", "http://m.example/", "Middle"])")));
}

TEST_F(ReaderBookmarksTest, PredicateFormWritesOneListWithoutHeadings)
{
    // Selects Alice's starred bookmarks that are current.
    const TDWPredicate starred = TDWNodePredicates::currentListPredicateFor(
        TDWNodePredicates::predicate(QStringLiteral("doc.docType = %@ and doc.accountUsername = %@ and starred = 1"), {QStringLiteral("bookmark"), Alice}),
        {});
    const QJsonArray links = written(TDWBookmarksFileGenerator::withPredicate(*m_stack.engine, QStringLiteral("Starred Articles"), starred, Alice)).toArray();
    ASSERT_EQ(links.size(), 2) << text(links);
    // In this form the links carry no section, so a link's heading reads back as null.
    EXPECT_TRUE(links[0][0].isNull());
    EXPECT_EQ(links[1][2].toString(), QStringLiteral("Zeta - Z Source"));
}

TEST_F(ReaderExportFixture, BookmarksOfAnAccountWithoutReaderDataHoldOnlyTheTemplate)
{
    const QString path = m_dir + QStringLiteral("/All saved articles.html");
    ASSERT_TRUE(TDWBookmarksFileGenerator::forAllSavedArticles(*m_stack.engine, Alice, {}).writeToFile(path));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The expected page is the shipped template with its marker replaced by nothing.
    QFile page(QDir(tdwtest::sourcePath(QStringLiteral("resources"))).filePath(QStringLiteral("bookmarksfiletemplate.html")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), page.readAll().replace("[INSERT_BOOKMARKS_HERE]", ""));
}

TEST_F(ReaderExportFixture, ABookmarksTemplateWithoutItsMarkerWritesNothing)
{
    const QString resources = tdwtest::freshDir(QStringLiteral("resources"));
    QFile page(resources + QStringLiteral("/bookmarksfiletemplate.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    // A template without the [INSERT_BOOKMARKS_HERE] marker.
    page.write("<DL><p>\n</DL><p>\n");
    page.close();
    // TIDEWELL_RESOURCES points the generator at this folder. It is unset right after the call, so
    // later tests read the shipped resources again.
    qputenv("TIDEWELL_RESOURCES", resources.toUtf8());
    const bool written = TDWBookmarksFileGenerator::forAllSavedArticles(*m_stack.engine, Alice, {}).writeToFile(m_dir + QStringLiteral("/a.html"));
    qunsetenv("TIDEWELL_RESOURCES");
    EXPECT_FALSE(written);
    // A missing marker makes writeToFile fail without creating the output file.
    EXPECT_TRUE(QDir(m_dir).isEmpty());
}

TEST(TDWBookmarksFileGeneratorTest, EscapingKeepsTextOnOneLineAndInsideItsAttribute)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {{}, {}},
        {QStringLiteral("a\r\nb"), QStringLiteral("ab")},
        {QStringLiteral("<i>&\"'"), QStringLiteral("&lt;i&gt;&amp;&quot;&apos;")},
        {QStringLiteral("bell\x07 and \xFFFE"), QStringLiteral("bell and ")},
        {QStringLiteral("caf\u00e9 \U0001F600"), QStringLiteral("caf\u00e9 \U0001F600")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TDWBookmarksFileGenerator::sortOfEscapeString(c.in), c.out) << c.in.toStdString();
}

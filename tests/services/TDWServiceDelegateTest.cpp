// The service delegates as the start-up registers them, on pages processed
// into a seeded store.
#include "EntriesFixture.h"

#include "TestSupport.h"
#include "app/TDWRegisterClasses.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWPropertyList.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/xattr/NDResourceFork.h"
#include "platform/xattr/TDWResourceMap.h"

#include <QFile>

#include <sys/xattr.h>

using namespace entrytest;

namespace {

// Registers the start-up's classes on the engine and builds the named delegate from the
// service-delegate registry. A name that is not registered gives an empty pointer, reported as a
// failed expectation that carries the name.
std::unique_ptr<TDWServiceDelegate> made(TDWEngineContext &engine, const char *name)
{
    TDWRegisterClasses(engine);
    std::unique_ptr<TDWServiceDelegate> delegate = engine.part<TDWServiceDelegateClasses>().create(QString::fromLatin1(name), engine);
    EXPECT_TRUE(delegate) << name;
    return delegate;
}

// Reads the resource-fork extended attribute into a 64 KiB buffer and decodes it. getxattr returns
// -1 when the attribute is missing or fails in any other way, and then the result is nullopt.
std::optional<TDWResourceMap> resourcesOf(const QString &path)
{
    QByteArray value(1 << 16, Qt::Uninitialized);
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), NDResourceFork::AttributeName, value.data(), size_t(value.size()));
    if (size < 0)
        return std::nullopt;
    // left() keeps only the bytes getxattr reported, so the uninitialized tail of the buffer never
    // reaches the decoder.
    return TDWResourceMap::decode(value.left(qsizetype(size)));
}

// Looks for the resource with the given four-character type, id 256 and an empty name.
QByteArray resource(const TDWResourceMap &map, const char (&type)[5])
{
    for (const TDWResource &r : map.resources())
        if (r.type == NDResourceFork::fourCharCode(type) && r.id == 256 && r.name.isEmpty())
            return r.data;
    // The "<absent>" marker makes a missing resource never compare equal to an expected URL or
    // title, and it shows up readably in the failure message.
    return QByteArray("<absent>");
}

} // namespace

// Each case is checked twice on the same entry, once with the account's Google Docs limit off and
// once with it on. With the limit off every entry is used. With it on, Google-apps types are kept,
// a PDF is kept only when it is deleted, and an entry with no MIME type is dropped.
TEST_F(EntriesTest, DocsDelegateKeepsOnlyGoogleTypesForLimitedAccounts)
{
    std::unique_ptr<TDWServiceDelegate> delegate = made(*stack.engine, "TDWDocsServiceDelegate");
    auto account = TDWAccount::byUsername(Alice, *stack.moc, nullptr);
    ASSERT_TRUE(account);
    struct Case
    {
        const char *mimeType;
        bool deleted;
        bool usedWhenLimited;
    };
    // The fourth case is a deleted PDF, which stays in use under the limit while the live PDF
    // above it is dropped. The last case leaves the MIME type as a null string.
    const QList<Case> cases = {
        {"application/vnd.google-apps.spreadsheet", false, true},
        {"application/vnd.google-apps.folder", false, true},
        {"application/pdf", false, false},
        {"application/pdf", true, true},
        {nullptr, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mimeType ? c.mimeType : "no MIME type");
        TDWDocEntry e = entry(QStringLiteral("x"), QStringLiteral("X"));
        e.setMimeType(c.mimeType ? QString::fromLatin1(c.mimeType) : QString());
        e.setDeleted(c.deleted);
        // The flag is flipped on the account object right before each call, so both answers come
        // from the same entry and account.
        account->setLimitGoogleDocs(false);
        EXPECT_TRUE(delegate->useEntry(e, account));
        account->setLimitGoogleDocs(true);
        EXPECT_EQ(delegate->useEntry(e, account), c.usedWhenLimited);
    }
}

// Each calendar role is checked under several access levels read from the "calendarAccessLevel"
// default. Level 2 drops "freeBusyReader". Level 1 keeps only "owner" and "root" and also drops an
// empty role. Levels 0 and 4 keep every role, as level 3 does.
TEST_F(EntriesTest, CalendarDelegateFiltersByAccessLevel)
{
    std::unique_ptr<TDWServiceDelegate> delegate = made(*stack.engine, "TDWCalendarServiceDelegate");
    const QStringList roles = {QStringLiteral("owner"), QStringLiteral("root"), QStringLiteral("reader"), QStringLiteral("freeBusyReader"),
                               QString()};
    // Per level, which of the roles above are kept.
    const QList<std::pair<int, QList<bool>>> levels = {
        {3, {true, true, true, true, true}},
        {2, {true, true, true, false, true}},
        {1, {true, true, false, false, false}},
        {0, {true, true, true, true, true}},
        {4, {true, true, true, true, true}},
    };
    for (const auto &[level, kept] : levels) {
        // The same delegate is asked under each level, so the level is stored in the engine's
        // defaults before its roles are checked.
        stack.engine->defaults().setInteger(level, QStringLiteral("calendarAccessLevel"));
        for (int i = 0; i < roles.size(); ++i) {
            TDWDocEntry calendar = entry(QStringLiteral("c"), QStringLiteral("C"), QStringLiteral("calendarmeta"));
            calendar.setAccessRole(roles[i]);
            EXPECT_EQ(delegate->useEntry(calendar, nullptr), kept[i]) << "level " << level << " role " << roles[i].toStdString();
        }
    }
    // Removing the key keeps this level out of later tests that share the engine's defaults.
    stack.engine->defaults().removeObjectForKey(QStringLiteral("calendarAccessLevel"));
}

// Listing with the Reader delegate writes a .webloc file for each subscription or bookmark that
// has a URL. The file is a property list with a single "URL" key, and its resource fork holds the
// URL as "TEXT" and "url " and the title as "urln". An item without any URL is stored but stays
// DownloadPending, and an error is logged for it.
TEST_F(EntriesTest, ReaderDelegateWritesBookmarkFilesDuringTheListing)
{
    std::unique_ptr<TDWServiceDelegate> delegate = made(*stack.engine, "TDWReaderServiceDelegate");
    // The non-ASCII title makes the "urln" check below depend on UTF-8 encoding of the title.
    TDWDocEntry feed = entry(QStringLiteral("feed/http://example.org/rss"), QStringLiteral("Blåbær Nyheter"), QStringLiteral("subscription"),
                             QString(), QDateTime());
    TDWDocEntry webfeed = entry(QStringLiteral("webfeed/123"), QStringLiteral("Web"), QStringLiteral("subscription"), QString(), QDateTime());
    webfeed.setContentUrl(QStringLiteral("http://example.org/page"));
    TDWDocEntry article = entry(QStringLiteral("art1"), QStringLiteral("Article"), QStringLiteral("bookmark"), QString(), QDateTime());
    article.setContentUrl(QStringLiteral("https://example.org/a"));
    TDWDocEntry noUrl = entry(QStringLiteral("art2"), QStringLiteral("Lost"), QStringLiteral("bookmark"), QString(), QDateTime());
    run(1, QStringLiteral("reader"), delegate.get());
    // Capture starts before processing so the error for the URL-less bookmark is caught.
    tdwtest::LogCapture log;
    ASSERT_TRUE(process({feed, webfeed, article, noUrl}));

    // A "feed/" id turns into a "feed:" URL. The webfeed's http content URL comes out as https.
    // The article's URL is kept as given.
    const QList<std::pair<QString, QString>> expected = {
        {feed.docId(), QStringLiteral("feed:http://example.org/rss")},
        {webfeed.docId(), QStringLiteral("https://example.org/page")},
        {article.docId(), QStringLiteral("https://example.org/a")},
    };
    for (const auto &[id, url] : expected) {
        SCOPED_TRACE(id.toStdString());
        const TDWDocRev::Ptr revision = latest(id, QStringLiteral("reader"));
        ASSERT_TRUE(revision);
        EXPECT_EQ(revision->exportStatus(), TDWDocRev::BackedUp);
        const QString path = itemsPath(QStringLiteral("reader")) + QLatin1Char('/') + revision->filePath();
        EXPECT_TRUE(path.endsWith(QLatin1String(".webloc")));
        // The whole map is compared, so the property list must hold exactly the one "URL" key.
        EXPECT_EQ(TDWPropertyList::readFile(path, nullptr).toMap(), QVariantMap({{QStringLiteral("URL"), url}}));
        const std::optional<TDWResourceMap> resources = resourcesOf(path);
        ASSERT_TRUE(resources);
        EXPECT_EQ(resource(*resources, "TEXT"), url.toUtf8());
        EXPECT_EQ(resource(*resources, "url "), url.toUtf8());
        EXPECT_EQ(resource(*resources, "urln"), revision->title().toUtf8());
    }
    const TDWDocRev::Ptr pending = latest(noUrl.docId(), QStringLiteral("reader"));
    ASSERT_TRUE(pending) << "an item without URL is stored, its file left to a later listing";
    EXPECT_EQ(pending->exportStatus(), TDWDocRev::DownloadPending);
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to write bookmark file to ")));
}

// The first run stores an album. The second run stores another album, a photo in it and a comment
// on that photo. The comment needs no download and the photo stays pending. Then repeated calls to
// moreLinksForBackupIteration hand out, one at a time, the photo feed of the album and then the
// comment feed of the photo, both from the second run, and finally nothing.
TEST_F(EntriesTest, PicasaDelegateAddsPhotoThenCommentFeedsOfWhatThisRunSaw)
{
    std::unique_ptr<TDWServiceDelegate> delegate = made(*stack.engine, "TDWPicasaServiceDelegate");
    run(1, QStringLiteral("picasaweb"), delegate.get());
    ASSERT_TRUE(process({entry(QStringLiteral("old album"), QStringLiteral("Old"), QStringLiteral("album"))}));

    run(2, QStringLiteral("picasaweb"), delegate.get());
    ASSERT_TRUE(process({entry(QStringLiteral("a 1"), QStringLiteral("Trip"), QStringLiteral("album")),
                         entry(QStringLiteral("a 1/photoid/p?1"), QStringLiteral("Sea.jpg"), QStringLiteral("photo")),
                         entry(QStringLiteral("a 1/photoid/p?1/commentid/c1"), QStringLiteral("Nice"), QStringLiteral("comment"))}));
    EXPECT_EQ(latest(QStringLiteral("a 1/photoid/p?1/commentid/c1"), QStringLiteral("picasaweb"))->exportStatus(), TDWDocRev::NothingToDownload);
    EXPECT_EQ(latest(QStringLiteral("a 1/photoid/p?1"), QStringLiteral("picasaweb"))->exportStatus(), TDWDocRev::DownloadPending);

    // A fresh context and an iteration starting at the fixture's start time are used for the
    // follow-up links. The album from the first run never appears in them.
    auto moc = stack.engine->masterStore().newMoc();
    auto iteration = TDWBackupIteration::newWithMoc(*moc);
    iteration->setIterationStartTime(start);
    const TDWPersistentStorePtr store = stack.store(Alice, QStringLiteral("picasaweb"));
    const QString base = QStringLiteral("https://picasaweb.google.com/data/feed/api/user/default/albumid/");
    using Links = QList<TDWServiceConfig::ListUrl>;
    // The album id "a 1" is percent-encoded to "a%201" and the feed is asked for kind=photo.
    EXPECT_EQ(delegate->moreLinksForBackupIteration(iteration, store, *moc), Links({{base + QStringLiteral("a%201?kind=photo"), {}}}));
    // The second call on the same delegate moves on to comments. The photo id "p?1" becomes
    // "p%3F1", so the "?" does not start the query.
    EXPECT_EQ(delegate->moreLinksForBackupIteration(iteration, store, *moc),
              Links({{base + QStringLiteral("a%201/photoid/p%3F1?kind=comment"), {}}}));
    // Once both feeds have been handed out, the list is empty, which ends the follow-up.
    EXPECT_EQ(delegate->moreLinksForBackupIteration(iteration, store, *moc), Links());
}

// With "lockBackupFiles" on, a contact without a photo is written as a vCard during the listing,
// marked BackedUp and left without any write permission. The contact with a photo etag stays
// DownloadPending.
TEST_F(EntriesTest, ContactsDelegateWritesCardsOfContactsWithoutPhotoAndLocksThem)
{
    std::unique_ptr<TDWServiceDelegate> delegate = made(*stack.engine, "TDWContactsServiceDelegate");
    stack.engine->defaults().setBool(true, QStringLiteral("lockBackupFiles"));
    TDWDocEntry plain = entry(QStringLiteral("k1"), QStringLiteral("Kim Lee"), QStringLiteral("contact"));
    plain.setXmlString(QStringLiteral("<entry><title>Kim Lee</title><gd:name><gd:fullName>Kim Lee</gd:fullName></gd:name></entry>"));
    TDWDocEntry withPhoto = entry(QStringLiteral("k2"), QStringLiteral("Ana"), QStringLiteral("contact"));
    withPhoto.setXmlString(QStringLiteral("<entry><title>Ana</title></entry>"));
    withPhoto.setPhotoEtag(QStringLiteral("photo-etag"));
    run(1, QStringLiteral("contacts"), delegate.get());
    ASSERT_TRUE(process({plain, withPhoto}));

    const TDWDocRev::Ptr written = latest(QStringLiteral("k1"), QStringLiteral("contacts"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->exportStatus(), TDWDocRev::BackedUp);
    const QString path = itemsPath(QStringLiteral("contacts")) + QLatin1Char('/') + written->filePath();
    QFile card(path);
    ASSERT_TRUE(card.open(QIODevice::ReadOnly)) << path.toStdString();
    EXPECT_TRUE(card.readAll().startsWith("BEGIN:VCARD"));
    // Masking the owner, group and other write bits must leave nothing, so no one can write the
    // card.
    EXPECT_EQ(card.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    EXPECT_EQ(latest(QStringLiteral("k2"), QStringLiteral("contacts"))->exportStatus(), TDWDocRev::DownloadPending);
    // The setting is removed so later tests on the same defaults start unlocked.
    stack.engine->defaults().removeObjectForKey(QStringLiteral("lockBackupFiles"));
}

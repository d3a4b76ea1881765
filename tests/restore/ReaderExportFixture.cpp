/*
 * Builds Reader backup metadata in a store of the test's own and reads exported files back through
 * an outside script. SetUp adds the account with Reader on and makes its store, and
 * addSubscription and addArticle both go through addItem, which saves one document with one latest
 * revision. link adds dated parent links between saved documents. read runs read_reader_exports.py
 * and hands back its JSON object, and json parses literal expectations to compare it with.
 */
#include "ReaderExportFixture.h"

#include "ExternalTools.h"
#include "TestSupport.h"

#include "common/TDWServiceIds.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

void ReaderExportFixture::SetUp()
{
    m_stack.addAccount(Alice, {TDWServiceIds::Reader});
    // Asserting here ends the test at once when the Reader store could not be made, before any
    // item is added to it.
    ASSERT_TRUE(m_stack.store(Alice, TDWServiceIds::Reader));
    m_dir = tdwtest::freshDir(QStringLiteral("reader"));
}

TDWDoc::Ptr ReaderExportFixture::addItem(const QString &docType, const QString &docId, const QString &title,
                                         const std::function<void(TDWDocRev &)> &fill, const QDateTime &from, const QDateTime &until)
{
    TDWManagedObjectContext &moc = *m_stack.moc;
    const TDWPersistentStorePtr store = m_stack.store(Alice, TDWServiceIds::Reader);
    const TDWDoc::Ptr doc = TDWDoc::newWithMoc(moc, store);
    doc->setDocId(docId);
    doc->setService(TDWServiceIds::Reader);
    doc->setAccountUsername(Alice);
    doc->setDocType(docType);
    // An item with an end date counts as deleted now; an invalid `until` leaves it live.
    doc->setDeleted(until.isValid());
    const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(moc, store);
    rev->setDoc(doc);
    rev->setTitle(title);
    rev->setSortTitle(title);
    // Each item has a single revision, so that revision is the latest even when it has ended.
    rev->setLatest(true);
    rev->setFirstSeenDate(from);
    rev->setObsoletedDate(until);
    // fill runs after the defaults are set, so it can override them, as addArticle does with the
    // sort title.
    if (fill)
        fill(*rev);
    TDWError error;
    EXPECT_TRUE(moc.save(&error)) << error.description().toStdString();
    return doc;
}

TDWDoc::Ptr ReaderExportFixture::addSubscription(const QString &feed, const QString &title, const QString &site, const QDateTime &until)
{
    // The feed is the document id, and the site address is stored as the revision's content URL.
    return addItem(QStringLiteral("subscription"), feed, title, [&site](TDWDocRev &rev) { rev.setContentUrl(site); }, dotest::at(1), until);
}

TDWDoc::Ptr ReaderExportFixture::addArticle(const QString &title, const QString &sortTitle, const QString &url, const QString &source, bool starred,
                                            bool shared, bool liked, const QDateTime &until)
{
    // Article ids are numbered per fixture from 1: the first article added is .../reader/item/1,
    // the second .../reader/item/2. The source is kept in the revision's photo etag field.
    return addItem(
        QStringLiteral("bookmark"), QStringLiteral("tag:google.com,2005:reader/item/%1").arg(++m_articleNumber), title,
        [&](TDWDocRev &rev) {
            rev.setSortTitle(sortTitle);
            rev.setContentUrl(url);
            rev.setPhotoEtag(source);
            rev.setStarred(starred);
            rev.setShared(shared);
            rev.setLiked(liked);
        },
        dotest::at(1), until);
}

void ReaderExportFixture::link(const TDWDoc::Ptr &child, const TDWDoc::Ptr &parent, const QDateTime &from, const QDateTime &until)
{
    TDWManagedObjectContext &moc = *m_stack.moc;
    const TDWDocParent::Ptr link = TDWDocParent::newWithMoc(moc, child->persistentStore());
    link->setDoc(child);
    link->setParentDoc(parent);
    link->setFirstSeenDate(from);
    link->setObsoletedDate(until);
    // A link is current only while it is open-ended; a dated end marks it as past.
    link->setAssocCurrent(!until.isValid());
    TDWError error;
    ASSERT_TRUE(moc.save(&error)) << error.description().toStdString();
}

QJsonValue ReaderExportFixture::read(const QString &mode, const QString &path)
{
    // TDW_DEBIAN_PYTHON3 can name another interpreter; python3 is used when it is unset.
    const QByteArray output =
        runTool(qEnvironmentVariable("TDW_DEBIAN_PYTHON3", QStringLiteral("python3")),
                {tdwtest::sourcePath(QStringLiteral("tests/restore/read_reader_exports.py")), mode, path}, {});
    const QJsonObject result = QJsonDocument::fromJson(output).object();
    // The script reports a refused file through an "error" key; the result is still returned.
    EXPECT_FALSE(result.contains(QStringLiteral("error"))) << mode.toStdString() << " file refused: " << output.toStdString();
    return result;
}

QJsonValue ReaderExportFixture::json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << text;
    // A top-level array stays an array; anything else, including text that failed to parse,
    // becomes an object, which is empty on failure.
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// The Reader part of a whole-account export: two files of its own in the
// service's folder, no copies; a cancel or a failed file leaves no results.
#include "ReaderExportFixture.h"
#include "ReaderServiceTable.h"

#include "TestSupport.h"

#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWDoc.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWRestoreQueueOperation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Prints an array as indented JSON. A value that is not an array prints as an empty array.
std::string text(const QJsonValue &value)
{
    return QJsonDocument(value.toArray()).toJson().toStdString();
}

} // namespace

// The Reader part of a whole-account export, made by the name the table gives
// (a copy of the shipped table that enables Reader) through the start-up's registration.
class ReaderExportBuilderTest : public ReaderExportFixture
{
protected:
    void SetUp() override
    {
        ReaderExportFixture::SetUp();
        // The table must enable Reader, and the classes must be registered, before builder() can
        // create an operation by the class name the table gives.
        ASSERT_TRUE(readertest::loadServiceTableWithReaderEnabled(m_stack.engine->serviceTable()));
        TDWRegisterClasses(*m_stack.engine);
    }

    // Shared, as operations are; start() runs it on a worker.
    std::shared_ptr<TDWRestoreQueueOperation> builder(const QString &folder, const QDateTime &snapshotDate = {})
    {
        // The class is looked up by the name in the "reader" service config's
        // restoreQueueOperationClass. An empty snapshot date means the current data.
        return m_stack.engine->part<TDWRestoreQueueOperationClasses>().create(
            m_stack.engine->serviceTable().serviceConfig(QStringLiteral("reader")).restoreQueueOperationClass, *m_stack.engine, Alice,
            QStringLiteral("reader"), folder, snapshotDate);
    }
};

TEST_F(ReaderExportBuilderTest, AnExportWritesBothFilesAsTheyStoodAtTheDate)
{
    const TDWDoc::Ptr tag = addItem(QStringLiteral("readertag"), QStringLiteral("user/1/label/News"), QStringLiteral("News"));
    // The subscription is untagged until hour 3 and then joins News. The article is saved until
    // hour 3 and then deleted.
    link(addSubscription(QStringLiteral("feed/http://new.example/"), QStringLiteral("Newer"), QStringLiteral("http://new.example/")), tag, dotest::at(3));
    addArticle(QStringLiteral("Saved"), QStringLiteral("saved"), QStringLiteral("http://saved.example/"), {}, true, false, false, dotest::at(3));
    // Before hour 3 the subscription had no tag and the article was saved.
    const struct
    {
        QDateTime date;
        int outlines;
        int subscriptionsUnderNews;
        int articles;
    } cases[] = {{dotest::at(2), 2, 0, 1}, {{}, 1, 1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        // A fresh folder for each case, so the listing below sees only this run's output.
        const QString dest = tdwtest::freshDir(QStringLiteral("export"));
        TDWAccountExport run(*m_stack.engine, Alice, c.date, dest, {QStringLiteral("reader")});
        ASSERT_EQ(run.run(), TDWAccountExport::Result::Succeeded);
        // Exactly these two files, with hidden entries counted too: the export writes nothing else
        // into the folder.
        EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList({QStringLiteral("All saved articles.html"), QStringLiteral("Subscriptions.opml")}));
        const QJsonArray outlines = read(QStringLiteral("opml"), dest + QStringLiteral("/Subscriptions.opml"))[QStringLiteral("etree")][QStringLiteral("outlines")].toArray();
        ASSERT_EQ(outlines.size(), c.outlines) << text(outlines);
        EXPECT_EQ(outlines[0][QStringLiteral("children")].toArray().size(), c.subscriptionsUnderNews);
        EXPECT_EQ(read(QStringLiteral("bookmarks"), dest + QStringLiteral("/All saved articles.html"))[QStringLiteral("html5lib")].toArray().size(),
                  c.articles);
    }
}

TEST_F(ReaderExportBuilderTest, AnAccountWithoutReaderDataGivesBothFilesAndNoCopies)
{
    const std::shared_ptr<TDWRestoreQueueOperation> reader = builder(m_dir);
    ASSERT_TRUE(reader);
    reader->start();
    reader->waitUntilFinished();
    // Results that are present but empty mean the export finished and listed no copied files; a
    // failure leaves no results at all.
    ASSERT_TRUE(reader->results().has_value());
    EXPECT_TRUE(reader->results()->isEmpty());
    EXPECT_TRUE(QFileInfo::exists(m_dir + QStringLiteral("/Subscriptions.opml")));
    EXPECT_TRUE(QFileInfo::exists(m_dir + QStringLiteral("/All saved articles.html")));
}

TEST_F(ReaderExportBuilderTest, ACancelOrAFileThatCannotBeWrittenLeavesNoResults)
{
    {
        SCOPED_TRACE("cancelled before it starts");
        const std::shared_ptr<TDWRestoreQueueOperation> reader = builder(m_dir);
        // Cancelled before start: no results, and nothing is written.
        reader->cancel();
        reader->start();
        reader->waitUntilFinished();
        EXPECT_FALSE(reader->results().has_value());
        EXPECT_TRUE(QDir(m_dir).isEmpty());
    }
    {
        SCOPED_TRACE("no folder");
        tdwtest::LogCapture log;
        // The folder does not exist, so the OPML file, written first, already fails. The error
        // shows up in the log.
        const std::shared_ptr<TDWRestoreQueueOperation> reader = builder(m_dir + QStringLiteral("/missing"));
        reader->start();
        reader->waitUntilFinished();
        EXPECT_FALSE(reader->results().has_value());
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to write OPML file")));
    }
    {
        SCOPED_TRACE("the bookmarks file's name taken by a folder");
        // A folder with the bookmarks file's name makes only that second file fail, after the OPML
        // file has already been written.
        ASSERT_TRUE(QDir(m_dir).mkdir(QStringLiteral("All saved articles.html")));
        tdwtest::LogCapture log;
        const std::shared_ptr<TDWRestoreQueueOperation> reader = builder(m_dir);
        reader->start();
        reader->waitUntilFinished();
        EXPECT_FALSE(reader->results().has_value());
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to write bookmarks file")));
        // What was written before the failure stays.
        EXPECT_TRUE(QFileInfo::exists(m_dir + QStringLiteral("/Subscriptions.opml")));
    }
}

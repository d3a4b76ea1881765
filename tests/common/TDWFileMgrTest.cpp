/*
 * Tests the process-wide folder layout that TDWFileMgr keeps in static state. The fixture saves
 * XDG_CACHE_HOME, resets the manager, makes a fresh engine context and installs a fatal handler
 * that records each error's text instead of ending the program; TearDown undoes these in reverse.
 * The tests set a layout up with initData, initAltDataDir or setDataDir and then check the paths
 * returned, the folders made and left unmade, the fatal reports and the log, including calls made
 * before any set-up and calls from several threads.
 */
#include "common/TDWFileMgr.h"

#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWUserDefaults.h"

#include "TestEngineContext.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

QString xdg(const char *name)
{
    // cleanPath drops a trailing slash and doubled separators, so the expected paths built from
    // the variable have one plain form.
    return QDir::cleanPath(qEnvironmentVariable(name));
}

class TDWFileMgrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved because one test points XDG_CACHE_HOME elsewhere; TearDown puts this value back.
        m_cacheHome = qgetenv("XDG_CACHE_HOME");
        // Reset before the context is made, so no layout left by an earlier test is seen.
        TDWFileMgr::reset();
        m_engine = tdwtest::makeEngineContext();
        m_fatal.clear();
        // The handler records the text under a lock, because setup calls from several threads may
        // report at once, and a test then counts and reads the reports.
        TDWFileMgr::setFatalHandler([this](const TDWError &error) {
            std::lock_guard lock(m_mutex);
            m_fatal << error.localizedDescription();
        });
    }

    void TearDown() override
    {
        qputenv("XDG_CACHE_HOME", m_cacheHome);
        // Cleared before the reset so the handler, which holds this fixture, is not called once
        // the fixture is gone.
        TDWFileMgr::setFatalHandler({});
        TDWFileMgr::reset();
        m_engine.reset();
    }

    QStringList fatal() const
    {
        std::lock_guard lock(m_mutex);
        return m_fatal;
    }

    // Held by pointer so a test can destroy the context and make a new one while the layout is
    // watched.
    std::unique_ptr<TDWEngineContext> m_engine;

private:
    QByteArray m_cacheHome;
    mutable std::mutex m_mutex;
    QStringList m_fatal;
};

} // namespace

TEST_F(TDWFileMgrTest, LayoutLiesInTheXdgFoldersAndFollowsTheServiceTable)
{
    // These two never set the layout up themselves.
    EXPECT_TRUE(TDWFileMgr::appSupportDir().isEmpty());
    EXPECT_TRUE(TDWFileMgr::defaultBackupLocation().isEmpty());

    TDWFileMgr::initData(*m_engine);
    // The data folder is expected under XDG_DATA_HOME and the temporary folder under
    // XDG_CACHE_HOME, both made by initData.
    const QDir data(xdg("XDG_DATA_HOME") + QStringLiteral("/Tidewell"));
    EXPECT_EQ(TDWFileMgr::dataFilePath(), data.filePath(QStringLiteral("TidewellData.sqlite3")));
    EXPECT_TRUE(QFileInfo(data.path()).isDir());
    EXPECT_EQ(TDWFileMgr::appSupportDir(), data.path());
    EXPECT_EQ(TDWFileMgr::tempPath(), xdg("XDG_CACHE_HOME") + QStringLiteral("/Tidewell"));
    EXPECT_TRUE(QFileInfo(TDWFileMgr::tempPath()).isDir());
    EXPECT_EQ(TDWFileMgr::altLocBookmarkFileLocation(), data.filePath(QStringLiteral("backuplocation.bookmarkfile")));
    EXPECT_EQ(TDWFileMgr::auxiliaryStoresDir(), data.filePath(QStringLiteral("Auxiliary Stores")));
    EXPECT_TRUE(QFileInfo(TDWFileMgr::auxiliaryStoresDir()).isDir());

    // With no backup folder chosen, backedUpItemsPath falls back to the default backups folder.
    const QString backups = data.filePath(QStringLiteral("backups"));
    EXPECT_EQ(TDWFileMgr::defaultBackupLocation(), backups);
    EXPECT_EQ(TDWFileMgr::backedUpItemsPath(), backups);

    const QList<TDWServiceConfig> services = m_engine->serviceTable().serviceConfigs();
    // Each of the seven services maps its listDir under the data folder and its itemDir under the
    // backups folder.
    ASSERT_EQ(services.size(), 7);
    for (const TDWServiceConfig &service : services) {
        SCOPED_TRACE(service.id.toStdString());
        const QString listPath = TDWFileMgr::itemListXmlPathForService(service.id);
        const QString itemPath = TDWFileMgr::backedUpItemsPathForService(service.id);
        EXPECT_EQ(listPath, data.filePath(service.listDir));
        EXPECT_EQ(itemPath, QDir(backups).filePath(service.itemDir));
        // Their users create these folders, not the layout.
        EXPECT_FALSE(QFileInfo::exists(listPath));
        EXPECT_FALSE(QFileInfo::exists(itemPath));
    }
    // A known service id answers with its table entry, and an id not in the table answers with
    // empty paths.
    EXPECT_EQ(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("docs")), QDir(backups).filePath(QStringLiteral("Google Drive")));
    EXPECT_TRUE(TDWFileMgr::itemListXmlPathForService(QStringLiteral("orkut")).isEmpty());
    EXPECT_TRUE(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("orkut")).isEmpty());
    EXPECT_TRUE(fatal().isEmpty());
}

TEST_F(TDWFileMgrTest, ChosenBackupFolderIsReadOnEveryRequest)
{
    const QString chosen = tdwtest::freshDir(QStringLiteral("chosen"));
    TDWFileMgr::initAltDataDir(*m_engine, tdwtest::freshDir(QStringLiteral("data")));
    const QString itemDir = m_engine->serviceTable().serviceConfig(QStringLiteral("contacts")).itemDir;

    // The chosen folder is stored under "altbackuploc" in the defaults; it is set and removed with
    // no new set-up between requests, so each answer must come from reading the defaults again.
    m_engine->defaults().setString(chosen, QStringLiteral("altbackuploc"));
    EXPECT_EQ(TDWFileMgr::backedUpItemsPath(), chosen);
    EXPECT_EQ(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("contacts")), QDir(chosen).filePath(itemDir));

    m_engine->defaults().removeObjectForKey(QStringLiteral("altbackuploc"));
    EXPECT_EQ(TDWFileMgr::backedUpItemsPath(), TDWFileMgr::defaultBackupLocation());
}

TEST_F(TDWFileMgrTest, ConcurrentFirstRequestsAgreeOnOneLayout)
{
    tdwtest::LogCapture log;
    // Eight threads each call initData and then one of three first requests, picked by i % 3:
    // tempPath, a service path or none. All must report the same data file path, log no error and
    // raise no fatal report.
    std::vector<QString> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            // Every thread sets the layout up, as start-up and a first job might.
            TDWFileMgr::initData(*m_engine);
            if (i % 3 == 0)
                TDWFileMgr::tempPath();
            else if (i % 3 == 1)
                TDWFileMgr::itemListXmlPathForService(QStringLiteral("mail"));
            seen[i] = TDWFileMgr::dataFilePath();
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (const QString &path : seen)
        EXPECT_EQ(path, seen.front());
    EXPECT_FALSE(seen.front().isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("ERROR")));
    EXPECT_TRUE(fatal().isEmpty());
}

TEST_F(TDWFileMgrTest, FoldersThatCannotBeMadeAreFatalButPathsStayAbsolute)
{
    // Three broken set-ups are made: a plain file where the data folder should be, a data folder
    // whose parent is missing, and a cache home holding a plain file where the temporary folder
    // goes.
    const QString root = tdwtest::freshDir();
    const QString file = QDir(root).filePath(QStringLiteral("a-file"));
    QFile(file).open(QIODevice::WriteOnly);
    const QString cacheWithFile = tdwtest::freshDir(QStringLiteral("cache"));
    QFile(QDir(cacheWithFile).filePath(QStringLiteral("Tidewell"))).open(QIODevice::WriteOnly);

    struct Row
    {
        const char *what;
        QString dataDir;
        QString cacheHome; // empty: the sandbox's
        QString fatalText;
        QString logLine;
    };
    const Row rows[] = {
        {"data directory is a file", file, {}, QStringLiteral("Tidewell's data folder %1 is a file, not a folder").arg(file),
         QStringLiteral("ERROR: Tidewell's data folder %1 is a file, not a folder").arg(file)},
        {"data directory's parent missing", QDir(root).filePath(QStringLiteral("missing/Tidewell")), {}, QStringLiteral("unable to create the folder"),
         QStringLiteral("ERROR: calling terminate because createDir failed")},
        {"temporary folder is a file", QDir(root).filePath(QStringLiteral("fine")), cacheWithFile, QStringLiteral("Tmp dir is a file"), QStringLiteral("ERROR: Tmp dir is a file")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // TearDown then SetUp give each row a clean manager, context and fatal list within one
        // test; the cache variable is set afterwards so it applies to this row only, and the next
        // TearDown restores it.
        TearDown();
        SetUp();
        if (!row.cacheHome.isEmpty())
            qputenv("XDG_CACHE_HOME", QFile::encodeName(row.cacheHome));
        tdwtest::LogCapture log;

        // setDataDir must fail with exactly one fatal report and the row's log line, while the
        // paths keep pointing at the folder asked for.
        EXPECT_FALSE(TDWFileMgr::setDataDir(*m_engine, row.dataDir));
        ASSERT_EQ(fatal().size(), 1);
        EXPECT_TRUE(fatal().front().contains(row.fatalText)) << fatal().front().toStdString();
        EXPECT_TRUE(log.contains(row.logLine));
        // The program is ending; until it has, paths must not fall back to the working directory.
        EXPECT_EQ(TDWFileMgr::appSupportDir(), row.dataDir);
        EXPECT_TRUE(QDir::isAbsolutePath(TDWFileMgr::defaultBackupLocation()));
    }
}

TEST_F(TDWFileMgrTest, AuxiliaryStoresPathIsAnsweredEvenWhenItCannotBeMade)
{
    const QString file = QDir(tdwtest::freshDir()).filePath(QStringLiteral("a-file"));
    QFile(file).open(QIODevice::WriteOnly);
    // A plain file given as the data folder still gets an answer: the stores path lies beneath it
    // but is not made.
    TDWFileMgr::initAltDataDir(*m_engine, file);
    EXPECT_EQ(TDWFileMgr::auxiliaryStoresDir(), QDir(file).filePath(QStringLiteral("Auxiliary Stores")));
    EXPECT_FALSE(QFileInfo::exists(TDWFileMgr::auxiliaryStoresDir()));
}

TEST_F(TDWFileMgrTest, RequestsBeforeStartUpSetTheLayoutAreErrorsAnsweredEmpty)
{
    tdwtest::LogCapture log;
    // A backup folder is chosen first, so altBackupLocation's empty answer can only come from the
    // missing layout and not from a missing choice.
    m_engine->defaults().setString(tdwtest::freshDir(QStringLiteral("chosen")), QStringLiteral("altbackuploc"));
    const QStringList answers = {
        TDWFileMgr::dataFilePath(),
        TDWFileMgr::tempPath(),
        TDWFileMgr::auxiliaryStoresDir(),
        TDWFileMgr::stagingRecordPath(),
        TDWFileMgr::altLocBookmarkFileLocation(),
        TDWFileMgr::itemListXmlPathForService(QStringLiteral("mail")),
        TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")),
        TDWFileMgr::altBackupLocation(),
    };
    for (const QString &answer : answers)
        EXPECT_TRUE(answer.isEmpty()) << answer.toStdString();
    // Saving a backup location is refused too before set-up.
    EXPECT_FALSE(TDWFileMgr::saveAltBackupLocation({}));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: A path was asked for before start-up set up the folder layout.")));
    // Nothing was made relative to the working directory.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("Auxiliary Stores")));
    EXPECT_TRUE(fatal().isEmpty());
}

TEST_F(TDWFileMgrTest, LayoutGoesWithTheContextThatSetItUp)
{
    const QString data = tdwtest::freshDir(QStringLiteral("data"));
    TDWFileMgr::initAltDataDir(*m_engine, data);
    // Another context going leaves the layout alone.
    tdwtest::makeEngineContext().reset();
    EXPECT_EQ(TDWFileMgr::appSupportDir(), data);

    // Destroying the context that set the layout up clears it, so appSupportDir is empty again.
    m_engine.reset();
    EXPECT_TRUE(TDWFileMgr::appSupportDir().isEmpty());
    // The next context sets a layout up anew.
    m_engine = tdwtest::makeEngineContext();
    TDWFileMgr::initData(*m_engine);
    // The new context's initData lays out the default data folder anew.
    EXPECT_EQ(TDWFileMgr::appSupportDir(), TDWFileMgr::defaultDataDir());
}

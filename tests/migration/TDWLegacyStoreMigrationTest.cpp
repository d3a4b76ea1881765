// Master stores of the older releases (versions 3 to 8, 10 and 11), written by
// an independent script, converted by the start-up upgrade's store work: every
// entity as the sqlite3 shell reads it and the backup folder against the
// expected listing of each version, the old store kept as the dated copy.
#include "DataObjectsTestSupport.h"
#include "LegacyStoreFixture.h"
#include "MetadataStoreChecks.h"

#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "common/TDWSettingsKeys.h"
#include "migration/TDWDataFileUpgrade.h"
#include "migration/TDWMigrationManager.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTimeZone>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TDWLegacyStoreMigrationTest : public ::testing::TestWithParam<int>
{
protected:
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();

    void TearDown() override { TDWFileMgr::reset(); }
};

TEST_P(TDWLegacyStoreMigrationTest, EveryEntityAndTheBackupFolderAreConverted)
{
    const int version = GetParam();
    const QString folder = tdwtest::freshDir(QStringLiteral("legacy-v%1").arg(version));
    ASSERT_TRUE(migrationtest::writeLegacyFixture(version, folder));
    TDWFileMgr::reset();
    TDWFileMgr::initAltDataDir(*engine, folder);
    const QString data = TDWFileMgr::dataFilePath();
    const QString originalRows = migrationtest::tableRowCounts(data);
    engine->defaults().setBool(true, TDWSettingsKeys::LockBackupFiles);

    TDWMigrationManager manager(*engine);
    EXPECT_TRUE(manager.storesNeedMigration(data));
    QList<float> published;
    QObject::connect(&manager, &TDWMigrationManager::tdwMigrationProgressChanged, [&](float progress) { published.append(progress); });
    tdwtest::LogCapture log;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(2000000000, QTimeZone::utc());
    ASSERT_TRUE(TDWDataFileUpgrade::run(*engine, manager, data, now));
    EXPECT_FALSE(manager.storesNeedMigration(data));
    // The old store, rows that were not converted included, is the dated copy.
    EXPECT_EQ(migrationtest::tableRowCounts(TDWDataFileUpgrade::backupPath(data, now)).toStdString(), originalRows.toStdString());
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("TidewellDataNew.sqlite3"))));
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("TidewellDataNew.created"))));
    for (const QString &store : migrationtest::metadataStoreFiles(data))
        migrationtest::expectSound(store);
    // Progress only for the stores that count their objects, and never past the whole.
    EXPECT_EQ(published.isEmpty(), version <= 8);
    for (float progress : std::as_const(published))
        EXPECT_LE(progress, 1.0f);
    // A mail item whose message was never backed up stays in the dated copy, reported.
    EXPECT_EQ(log.contains(QStringLiteral("WARNING: Not converted: the mail item h9 of ann@example.com")), version >= 10);

    const QString expectedPath = tdwtest::sourcePath(QStringLiteral("tests/migration/legacy/v%1.txt").arg(version));
    const QString dump = migrationtest::convertedStoreDump(data);
    if (qEnvironmentVariableIsSet("TDW_WRITE_EXPECTED")) {
        QFile expected(expectedPath);
        ASSERT_TRUE(expected.open(QIODevice::WriteOnly | QIODevice::Truncate));
        expected.write(dump.toUtf8());
    }
    EXPECT_EQ(dump.toStdString(), QString::fromUtf8(bytes(expectedPath)).toStdString());
}

// Every file below the folder with its size, and every folder; not the
// program's empty folder of account stores, which it makes whenever it looks.
QStringList listing(const QString &folder)
{
    QStringList entries;
    for (QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("/Auxiliary Stores")) && QDir(path).isEmpty())
            continue;
        entries.append(QStringLiteral("%1 %2").arg(QDir(folder).relativeFilePath(path)).arg(QFileInfo(path).isDir() ? -1 : QFileInfo(path).size()));
    }
    entries.sort();
    return entries;
}

TEST(TDWLegacyStoreMigrationFailureTest, AConversionThatFailsLeavesTheStoreAndTheFoldersAsTheyWere)
{
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    // A version-3 store whose backed-up revision lost its file: the copy into
    // the revision's new folder fails after the old folders were moved and
    // new folders made.
    const QString folder = tdwtest::freshDir(QStringLiteral("legacy-failing"));
    ASSERT_TRUE(migrationtest::writeLegacyFixture(3, folder));
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("docs/ann/r2.txt"))));
    TDWFileMgr::reset();
    TDWFileMgr::initAltDataDir(*engine, folder);
    const QString data = TDWFileMgr::dataFilePath();
    const QByteArray original = bytes(data);
    const QStringList before = listing(folder);

    TDWMigrationManager manager(*engine);
    tdwtest::LogCapture log;
    EXPECT_FALSE(manager.migrateFrom(data));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: DocRevMigrationClass -- Unable to copy")));
    EXPECT_TRUE(bytes(data) == original);
    EXPECT_EQ(listing(folder).join(QLatin1Char('\n')).toStdString(), before.join(QLatin1Char('\n')).toStdString());
    TDWFileMgr::reset();
}

TEST(TDWLegacyStoreMigrationBatchTest, EntitiesOfMoreThanOneBatchAreConvertedWhole)
{
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    // 1001 more items and revisions: entities of a batch of 1000 and a second one.
    const QString folder = tdwtest::freshDir(QStringLiteral("legacy-batches"));
    ASSERT_TRUE(migrationtest::writeLegacyFixture(11, folder, {}, 1001));
    TDWFileMgr::reset();
    TDWFileMgr::initAltDataDir(*engine, folder);
    const QString data = TDWFileMgr::dataFilePath();
    TDWMigrationManager manager(*engine);
    QList<float> published;
    QObject::connect(&manager, &TDWMigrationManager::tdwMigrationProgressChanged, [&](float progress) { published.append(progress); });
    ASSERT_TRUE(manager.migrateFrom(data));
    const QString counts = migrationtest::entityCounts(data);
    EXPECT_TRUE(counts.contains(QStringLiteral("\nDoc=1007\n"))) << counts.toStdString();
    EXPECT_TRUE(counts.contains(QStringLiteral("\nDocRev=1008\n"))) << counts.toStdString();
    EXPECT_EQ(dotest::sqlite(data, QStringLiteral("SELECT count(DISTINCT storeFilename) FROM AccountServiceSetting")), QStringLiteral("3"));
    // Counted objects: the progress rises batch by batch and stays within the whole.
    ASSERT_GE(published.size(), 3);
    EXPECT_TRUE(std::is_sorted(published.cbegin(), published.cend()));
    EXPECT_LE(published.last(), 1.0f);
    TDWFileMgr::reset();
}

// An item the new model has no store for (an account without a setting for
// its service): the item, its revisions and its parent link stay unconverted
// and reported, kept in the dated copy, and everything else converts as
// without it.
TEST(TDWLegacyStoreMigrationUnconvertedTest, AnItemWithoutAStoreStaysUnconvertedWithWhatHangsOffIt)
{
    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    for (const int version : {8, 10, 11}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(2000000000, QTimeZone::utc());
        const auto converted = [&](bool unplaceableItem, QString *originalRows, QStringList *log) {
            const QString folder = tdwtest::freshDir(QStringLiteral("legacy-unconverted-%1-%2").arg(version).arg(unplaceableItem));
            EXPECT_TRUE(migrationtest::writeLegacyFixture(version, folder, {}, 0, unplaceableItem));
            TDWFileMgr::reset();
            TDWFileMgr::initAltDataDir(*engine, folder);
            const QString data = TDWFileMgr::dataFilePath();
            *originalRows = migrationtest::tableRowCounts(data);
            TDWMigrationManager manager(*engine);
            tdwtest::LogCapture capture;
            EXPECT_TRUE(TDWDataFileUpgrade::run(*engine, manager, data, now));
            *log = capture.lines();
            EXPECT_EQ(migrationtest::tableRowCounts(TDWDataFileUpgrade::backupPath(data, now)).toStdString(), originalRows->toStdString());
            const QString dump = migrationtest::convertedStoreDump(data);
            TDWFileMgr::reset();
            return dump;
        };
        QString plainRows;
        QString withItemRows;
        QStringList plainLog;
        QStringList log;
        const QString plain = converted(false, &plainRows, &plainLog);
        const QString withItem = converted(true, &withItemRows, &log);
        ASSERT_NE(plainRows, withItemRows);
        EXPECT_EQ(withItem.toStdString(), plain.toStdString());

        const auto count = [&log](const QString &fragment) {
            return std::count_if(log.cbegin(), log.cend(), [&fragment](const QString &line) { return line.contains(fragment); });
        };
        EXPECT_EQ(count(QStringLiteral("WARNING: Not converted: the item c1 of bo@example.com (calendar); it stays in the dated copy of the old store.")), 1);
        EXPECT_EQ(count(QStringLiteral("WARNING: Not converted: the revision of item c1 of bo@example.com; it stays in the dated copy of the old store.")), 2);
        EXPECT_EQ(count(QStringLiteral("WARNING: Not converted: the parent link of item c1;")), version >= 11 ? 1 : 0);
        EXPECT_EQ(count(QStringLiteral("ERROR: DocRevMigrationClass -- no doc")), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(OldVersions, TDWLegacyStoreMigrationTest, ::testing::Values(3, 4, 5, 6, 7, 8, 10, 11),
                         [](const ::testing::TestParamInfo<int> &info) { return "v" + std::to_string(info.param); });

} // namespace

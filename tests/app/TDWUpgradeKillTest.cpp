// The upgrade at start-up killed outright (SIGKILL) at each of its durable
// writes: the dated copy, every store's migration and swap, the settings on the
// way. Each store is then whole, at its old layout byte for byte or complete at
// the new one; the next start carries on; a failed upgrade stops with the alert.
// Neither leaves files behind that the upgrade made.
#include "AppTestSupport.h"
#include "DataObjectsTestSupport.h"
#include "LaterMetadataModel.h"
#include "LegacyStoreFixture.h"
#include "MetadataStoreChecks.h"

#include "KillRunner.h"
#include "TestEngineContext.h"
#include "TestSupport.h"

#include "app/TDWTrayWatch.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUpkeep.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "migration/TDWLegacyStoreMigration.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

using namespace apptest;
using migrationtest::LaterLayoutSteps;

namespace {

// The child's folders (home, data and config below it), the later layout it
// starts with ("current model": the program's own model, for stores of older
// releases) and whether its desktop has a tray ("1").
const char *RootVariable = "TDW_UPGRADE_KILL_ROOT";
const char *StepsVariable = "TDW_UPGRADE_KILL_STEPS";
const char *TrayVariable = "TDW_UPGRADE_KILL_TRAY";

const QString CurrentModel = QStringLiteral("current model");

const QString Ann = QStringLiteral("ann@example.com");
const QString Bo = QStringLiteral("bo@example.com");

LaterLayoutSteps stepsNamed(const QString &name)
{
    return {.failingAccountStoreStep = name.contains(QLatin1String("failing")), .onCopies = name.contains(QLatin1String("copies"))};
}

QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The child: the application's start-up on the folders below the root, with the later model.
class TDWUpgradeKillChild : public AppFixture
{
protected:
    void SetUp() override
    {
        const QString root = qEnvironmentVariable(RootVariable);
        if (root.isEmpty())
            GTEST_SKIP() << "run by TDWUpgradeKill";
        home = QDir(root).filePath(QStringLiteral("home"));
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(QDir(root).filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(root).filePath(QStringLiteral("config"))));
        qputenv("TDW_KEYRING", "file");
        TDWFileMgr::reset();
        // The program's context, made once the folders are the child's.
        engine = tdwtest::makeEngineContext();
        const QString steps = qEnvironmentVariable(StepsVariable);
        if (steps != CurrentModel)
            engine->masterStore().setManagedObjectModel(migrationtest::laterMetadataModel(stepsNamed(steps)));
        if (qEnvironmentVariable(TrayVariable) == QLatin1String("1"))
            TDWTrayWatch::setAvailabilityProbe([] { return true; });
    }

    void TearDown() override
    {
        AppFixture::TearDown();
        TDWTrayWatch::setAvailabilityProbe({});
        if (IsSkipped())
            return;
        // Every durable write, the ones made on the way out included.
        tdwtest::reportWrites();
    }
};

TEST_F(TDWUpgradeKillChild, Start)
{
    // What main() does before the application's delegate starts.
    const QString dataDir = TDWFileMgr::defaultDataDir();
    TDWLog::setLogFile(QDir(dataDir).filePath(QStringLiteral("Logs/Tidewell.log")));
    TDWFileUpkeep::atStartup(*engine, dataDir, QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("Tidewell")));
    makeController();
    // A loaded machine slows a conversion many times over: the child waits on,
    // the parent's limit on the whole child being the guard against a hang.
    launch(std::chrono::minutes(5));
    std::printf("STARTED %d ALERTS %lld\n", startupFinished ? 1 : 0, qint64(prompted->errors.size()));
    std::fflush(stdout);
}

// How a child start ended.
struct ChildRun
{
    bool killed = false;
    bool started = false;
    int alerts = -1;
    int writes = -1;
};

class TDWUpgradeKill : public AppFixture
{
protected:
    // A returning user with two accounts whose mail stores hold items, every
    // store's log folded into its file; copied below a root of its own.
    QString makeTemplate()
    {
        prepareReturningUser({Ann, Bo});
        {
            TDWMasterStore &master = engine->masterStore();
            master.setPersistentStoreCoordinator(master.persistentStoreCoordinatorMigrating(false));
            const auto storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(master.persistentStoreCoordinator(), master.masterStore());
            EXPECT_TRUE(storeMgr);
            const auto moc = master.newMoc();
            for (const QString &user : {Ann, Bo}) {
                const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(user, QStringLiteral("mail")) : nullptr;
                EXPECT_TRUE(store);
                for (int i = 0; store && i < 3; ++i)
                    TDWDoc::newWithMoc(*moc, store)->setDocId(QStringLiteral("%1-%2").arg(user).arg(i));
            }
            EXPECT_TRUE(moc->save(nullptr));
            master.setPersistentStoreCoordinator(nullptr);
        }
        const QString root = tdwtest::freshDir(QStringLiteral("upgrade-template"));
        copy(dataFolder(), QDir(root).filePath(QStringLiteral("data/Tidewell")));
        copy(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("Tidewell")),
             QDir(root).filePath(QStringLiteral("config/Tidewell")));
        m_template = root;
        m_stores = relativeStores(root);
        EXPECT_EQ(m_stores.size(), 3);
        for (const QString &store : std::as_const(m_stores)) {
            const QString path = QDir(root).filePath(store);
            // The short log a closing store leaves, folded in by the shell's close.
            dotest::sqlite(path, QStringLiteral("PRAGMA wal_checkpoint"));
            EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal"))) << store.toStdString();
            m_original.insert(store, bytes(path));
            m_rows.insert(store, migrationtest::tableRowCounts(path));
            EXPECT_EQ(migrationtest::layoutVersion(path), migrationtest::currentLayoutVersion(path));
        }
        return root;
    }

    // A fresh copy of the template.
    QString freshRoot() const
    {
        const QString root = tdwtest::freshDir(QStringLiteral("upgrade-run"));
        copy(QDir(m_template).filePath(QStringLiteral("data")), QDir(root).filePath(QStringLiteral("data")));
        copy(QDir(m_template).filePath(QStringLiteral("config")), QDir(root).filePath(QStringLiteral("config")));
        return root;
    }

    static void copy(const QString &from, const QString &to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to}), 0) << from.toStdString();
    }

    static QString dataPath(const QString &root) { return QDir(root).filePath(QStringLiteral("data/Tidewell/TidewellData.sqlite3")); }

    // The stores of the root, relative to it.
    static QStringList relativeStores(const QString &root)
    {
        QStringList stores;
        for (const QString &path : migrationtest::metadataStoreFiles(dataPath(root)))
            stores.append(QDir(root).relativeFilePath(path));
        return stores;
    }

    // Killed just before write `killAt`; or, in a run whose settings writes
    // fell together otherwise than in the reference run (each is scheduled,
    // and takes in every change made before it runs), started and ended whole
    // with fewer writes than that, so that there was no such write to kill at.
    static bool killedOrEndedBefore(const ChildRun &run, int killAt)
    {
        return run.killed || (run.started && run.writes >= 0 && run.writes < killAt);
    }

    ChildRun runChild(const QString &root, const QString &steps, int killAt) const
    {
        const tdwtest::ChildRun child = tdwtest::KillRunner::thisProgram(QStringLiteral("TDWUpgradeKillChild.Start"))
                                            .set(QString::fromLatin1(RootVariable), root)
                                            .set(QString::fromLatin1(StepsVariable), steps)
                                            .set(QString::fromLatin1(TrayVariable), m_childHasTray ? QStringLiteral("1") : QStringLiteral("0"))
                                            .forwardErrors()
                                            .run(killAt);
        ChildRun run;
        run.killed = child.killed;
        run.writes = child.writes;
        // "STARTED 1 ALERTS 0"
        const QList<QByteArray> words = child.after("STARTED").split(' ');
        if (words.size() == 3 && words[1] == "ALERTS") {
            run.started = words[0] == "1";
            run.alerts = words[2].toInt();
        }
        return run;
    }

    // Each store whole: at the old layout byte for byte, or at the new one with
    // every row and the new columns. Answers the stores at the new layout.
    int expectEachStoreWhole(const QString &root) const
    {
        int migrated = 0;
        for (const QString &store : m_stores) {
            SCOPED_TRACE(store.toStdString());
            const QString path = QDir(root).filePath(store);
            if (!QFile::exists(path)) {
                ADD_FAILURE() << "the store is gone";
                continue;
            }
            const QString version = migrationtest::layoutVersion(path);
            if (version == migrationtest::currentLayoutVersion(path)) {
                EXPECT_TRUE(bytes(path) == m_original.value(store)) << "an old store that is not byte for byte as it was";
            } else {
                EXPECT_EQ(version, migrationtest::currentLayoutVersion(path, 1));
                ++migrated;
                EXPECT_EQ(migrationtest::tableRowCounts(path).toStdString(), m_rows.value(store).toStdString());
                EXPECT_TRUE(store.contains(QLatin1String("Auxiliary")) ? migrationtest::hasColumn(path, QStringLiteral("Doc"), QStringLiteral("testLabel__ci"))
                                                                        : migrationtest::hasColumn(path, QStringLiteral("Account"), QStringLiteral("testNote")));
            }
            migrationtest::expectSound(path);
        }
        return migrated;
    }

    // Store files that are neither the user's stores with their logs nor a
    // whole dated copy of the master store, one a line.
    std::string leftovers(const QString &root) const
    {
        QStringList found;
        const QString master = QDir(root).relativeFilePath(dataPath(root));
        for (QDirIterator it(QDir(root).filePath(QStringLiteral("data")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            const QString name = QDir(root).relativeFilePath(path);
            if (!name.contains(QLatin1String(".sqlite3")))
                continue;
            QString base = name;
            for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
                if (base.endsWith(suffix))
                    base.chop(suffix.size());
            if (m_stores.contains(base))
                continue;
            const bool datedCopy = QFileInfo(name).fileName().startsWith(QLatin1String("TidewellData_backup_")) && name.endsWith(QLatin1String(".sqlite3"));
            if (datedCopy && dotest::sqlite(path, QStringLiteral("PRAGMA integrity_check")) == QStringLiteral("ok")
                && migrationtest::tableRowCounts(path) == m_rows.value(master))
                continue;
            found.append(name);
        }
        return found.join(QLatin1Char('\n')).toStdString();
    }

    QString m_template;
    bool m_childHasTray = false;
    QStringList m_stores;
    QHash<QString, QByteArray> m_original;
    QHash<QString, QString> m_rows;
};

TEST_F(TDWUpgradeKill, AKillAtEveryDurableWriteLeavesEachStoreWholeAndTheNextStartCarriesOn)
{
    makeTemplate();
    if (HasFailure())
        return;
    for (const QString &steps : {QStringLiteral("in place"), QStringLiteral("on copies")}) {
        SCOPED_TRACE(steps.toStdString());
        const QString reference = freshRoot();
        const ChildRun whole = runChild(reference, steps, 0);
        ASSERT_FALSE(whole.killed);
        ASSERT_TRUE(whole.started);
        EXPECT_EQ(expectEachStoreWhole(reference), m_stores.size());
        EXPECT_EQ(leftovers(reference), "");
        ASSERT_GT(whole.writes, 0);

        for (int n = 1; n <= whole.writes; ++n) {
            SCOPED_TRACE(testing::Message() << "killed at write " << n << " of " << whole.writes);
            const QString root = freshRoot();
            EXPECT_TRUE(killedOrEndedBefore(runChild(root, steps, n), n));
            expectEachStoreWhole(root);
            const ChildRun next = runChild(root, steps, 0);
            EXPECT_FALSE(next.killed);
            EXPECT_TRUE(next.started);
            EXPECT_EQ(expectEachStoreWhole(root), m_stores.size());
            EXPECT_EQ(leftovers(root), "");
        }
    }
}

TEST_F(TDWUpgradeKill, AFailedUpgradeStopsWithTheAlertAndLeavesNoFilesOfItsOwn)
{
    makeTemplate();
    if (HasFailure())
        return;
    for (const QString &steps : {QStringLiteral("failing in place"), QStringLiteral("failing on copies")}) {
        SCOPED_TRACE(steps.toStdString());
        const QString root = freshRoot();
        const ChildRun failed = runChild(root, steps, 0);
        EXPECT_FALSE(failed.killed);
        EXPECT_FALSE(failed.started);
        EXPECT_EQ(failed.alerts, 1);
        // The master store goes first and is whole at the new layout; the failing store is as it was.
        EXPECT_EQ(expectEachStoreWhole(root), 1);
        EXPECT_EQ(leftovers(root), "");

        // A release whose step works carries on from there.
        const ChildRun next = runChild(root, QStringLiteral("in place"), 0);
        EXPECT_TRUE(next.started);
        EXPECT_EQ(expectEachStoreWhole(root), m_stores.size());
        EXPECT_EQ(leftovers(root), "");
    }
}

// A master store of an older release, written by the independent script, with
// its backup folder; the start-up converts it. Killed at every durable write of
// the conversion, the old store is byte for byte as it was or the converted one
// complete, and the next start finishes it, leaving no file of its own.
class TDWLegacyUpgradeKill : public TDWUpgradeKill, public ::testing::WithParamInterface<int>
{
protected:
    void makeLegacyTemplate(int version)
    {
        prepareReturningUser({});
        QDir(dataFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dataFolder()));
        ASSERT_TRUE(migrationtest::writeLegacyFixture(version, dataFolder()));
        defaults()->setBool(true, TDWSettingsKeys::LockBackupFiles);
        // The conversion is what is killed here. The browser window, which makes
        // an account's stores on its first look, stays closed so that what the
        // start-up leaves is the conversion's alone: running in the background,
        // on a desktop with a tray (without one the window shows all the same).
        defaults()->setBool(true, TDWSettingsKeys::BackgroundApp);
        m_childHasTray = true;
        defaults()->synchronize();
        const QString root = tdwtest::freshDir(QStringLiteral("legacy-template"));
        copy(dataFolder(), QDir(root).filePath(QStringLiteral("data/Tidewell")));
        copy(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("Tidewell")),
             QDir(root).filePath(QStringLiteral("config/Tidewell")));
        m_template = root;
        m_oldMaster = bytes(dataPath(root));
        m_expected = QString::fromUtf8(bytes(tdwtest::sourcePath(QStringLiteral("tests/migration/legacy/v%1.txt").arg(version))));
    }

    // The master store old and as it was, or converted and complete; answers whether converted.
    bool expectOldOrComplete(const QString &root) const
    {
        const QString master = dataPath(root);
        if (TDWLegacyStoreMigration::sourceVersionOfStoreAt(master) != 0) {
            EXPECT_TRUE(bytes(master) == m_oldMaster) << "an old store that is not byte for byte as it was";
            return false;
        }
        EXPECT_EQ(migrationtest::convertedStoreDump(master).toStdString(), m_expected.toStdString());
        for (const QString &store : migrationtest::metadataStoreFiles(master))
            migrationtest::expectSound(store);
        return true;
    }

    // Files of the conversion that no store names: its new master, its journal, unnamed stores.
    static std::string conversionLeftovers(const QString &root)
    {
        const QString master = dataPath(root);
        QStringList found;
        const QDir folder = QFileInfo(master).dir();
        for (const QString &name : {QStringLiteral("TidewellDataNew.sqlite3"), QStringLiteral("TidewellDataNew.created")})
            if (folder.exists(name))
                found.append(name);
        const QStringList named = migrationtest::metadataStoreFiles(master);
        for (const QFileInfo &store : QDir(folder.filePath(QStringLiteral("Auxiliary Stores"))).entryInfoList(QDir::Files))
            if (!TDWPersistentStoreCoordinator::isSideFileName(store.fileName()) && !named.contains(store.filePath()))
                found.append(store.fileName());
        return found.join(QLatin1Char('\n')).toStdString();
    }

    // The end of the children's log, for a start that failed.
    static std::string logTail(const QString &root)
    {
        const QList<QByteArray> lines = bytes(QDir(root).filePath(QStringLiteral("data/Tidewell/Logs/Tidewell.log"))).split('\n');
        return lines.mid(qMax(0, int(lines.size()) - 40)).join('\n').toStdString();
    }

    QByteArray m_oldMaster;
    QString m_expected;
};

TEST_P(TDWLegacyUpgradeKill, AKillAtEveryDurableWriteLeavesTheOldStoreOrTheConvertedOne)
{
    makeLegacyTemplate(GetParam());
    if (HasFailure())
        return;
    const QString reference = freshRoot();
    const ChildRun whole = runChild(reference, CurrentModel, 0);
    ASSERT_FALSE(whole.killed);
    ASSERT_TRUE(whole.started);
    EXPECT_EQ(whole.alerts, 0);
    EXPECT_TRUE(expectOldOrComplete(reference));
    EXPECT_EQ(conversionLeftovers(reference), "");
    ASSERT_GT(whole.writes, 0);

    for (int n = 1; n <= whole.writes; ++n) {
        SCOPED_TRACE(testing::Message() << "killed at write " << n << " of " << whole.writes);
        const QString root = freshRoot();
        EXPECT_TRUE(killedOrEndedBefore(runChild(root, CurrentModel, n), n));
        expectOldOrComplete(root);
        const ChildRun next = runChild(root, CurrentModel, 0);
        EXPECT_FALSE(next.killed);
        EXPECT_TRUE(next.started) << logTail(root);
        EXPECT_TRUE(expectOldOrComplete(root));
        EXPECT_EQ(conversionLeftovers(root), "");
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(OldVersions, TDWLegacyUpgradeKill, ::testing::Values(3, 4, 5, 6, 7, 8, 10, 11),
                         [](const ::testing::TestParamInfo<int> &info) { return "v" + std::to_string(info.param); });

} // namespace

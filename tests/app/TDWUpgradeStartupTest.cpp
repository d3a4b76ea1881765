// Start-up with stores of another layout and on the first start since sign-in
// moved to OAuth, driven the way main() drives the application's delegate.

#include "AppTestSupport.h"
#include "LaterMetadataModel.h"
#include "MetadataStoreChecks.h"
#include "ScriptedKeyring.h"

#include "TestSupport.h"

#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/keychain/TDWFileKeyring.h"
#include "platform/keychain/TDWKeyring.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using namespace apptest;

namespace {

// The exact text start-up must show as its only prompted error when a store's recorded layout is
// newer than the model; tests compare the whole string.
const QString OlderVersionAlert = QStringLiteral(
    "Unable to read the metadata store.  This is probably because you are going back to an older version of Tidewell.  "
    "Please write to support@tidewell.org for assistance.");

// Gives the whole file, or an empty array if the file can't be opened, so a vanished file compares
// unequal to a snapshot that had bytes.
QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the sqlite3 command-line tool with one statement on the file and gives its trimmed standard
// output, waiting up to 30 seconds; if the tool fails to start or print, the result is empty, so a
// comparison with "ok" fails instead of passing.
QString sqlite(const QString &path, const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {path, sql});
    shell.waitForFinished(30000);
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

class TDWUpgradeStartup : public AppFixture
{
protected:
    // The keyring backend is a process-wide setting, so it is reset after the base teardown to
    // stop one test's scripted keyring reaching the next test.
    void TearDown() override
    {
        AppFixture::TearDown();
        TDWKeyring::setBackend(nullptr);
    }

    // A returning user whose account has a made mail store; answers that store's path.
    QString returningUserWithAStore()
    {
        prepareReturningUser();
        TDWMasterStore &master = engine->masterStore();
        // The coordinator opens without migrating so the store manager makes the account's mail
        // store in the current layout. It is cleared again before returning, so launch() starts
        // with no coordinator open.
        master.setPersistentStoreCoordinator(master.persistentStoreCoordinatorMigrating(false));
        auto storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(master.persistentStoreCoordinator(), master.masterStore());
        const TDWPersistentStorePtr store = storeMgr ? storeMgr->storeForAccountUsername(QStringLiteral("returning@example.com"), QStringLiteral("mail"))
                                                     : nullptr;
        // EXPECT, not ASSERT, because the helper returns a value; if it fails, the empty path
        // makes the later checks on that store fail.
        EXPECT_TRUE(store);
        master.setPersistentStoreCoordinator(nullptr);
        return store ? store->path() : QString();
    }
};

TEST_F(TDWUpgradeStartup, StoresOfAnEarlierLayoutAreMigratedBeforeTheStoreManagerOpensThem)
{
    const QString accountStore = returningUserWithAStore();
    // The next release's model, one layout on from the stores on disk.
    engine->masterStore().setManagedObjectModel(migrationtest::laterMetadataModel());
    makeController();
    launch();

    ASSERT_TRUE(startupFinished);
    EXPECT_TRUE(prompted->errors.isEmpty()) << prompted->errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(engine->masterStore().storeMgr());
    EXPECT_EQ(engine->masterStore().persistentStoreCoordinator()->model(), engine->masterStore().managedObjectModel());
    for (const QString &path : {TDWFileMgr::dataFilePath(), accountStore}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(migrationtest::layoutVersion(path), migrationtest::currentLayoutVersion(path, 1));
        EXPECT_EQ(sqlite(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    }
    // Migration leaves exactly one backup copy of the master data file in its directory.
    EXPECT_EQ(QFileInfo(TDWFileMgr::dataFilePath()).dir().entryList({QStringLiteral("TidewellData_backup_*.sqlite3")}).size(), 1);
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("setsorttitles")));
}

TEST_F(TDWUpgradeStartup, AStoreOfANewerLayoutGetsTheOlderVersionAlertAndStaysByteIdentical)
{
    // One pass stamps the master store and the other stamps the account store. Each pass rebuilds
    // the fixture at its end.
    for (const bool master : {true, false}) {
        SCOPED_TRACE(master ? "master store" : "account store");
        const QString accountStore = returningUserWithAStore();
        const QString stamped = master ? TDWFileMgr::dataFilePath() : accountStore;
        // The layout is raised directly in SQLite, and the bytes are read after that, so the last
        // check shows start-up wrote nothing to the stamped file.
        sqlite(stamped, QStringLiteral("UPDATE tdw_metadata SET value = 5 WHERE key = 'layoutVersion'"));
        const QByteArray before = bytes(stamped);
        makeController();
        launch();

        EXPECT_EQ(prompted->errors, QStringList{OlderVersionAlert});
        EXPECT_EQ(stops, QList<int>{EXIT_FAILURE});
        EXPECT_FALSE(startupFinished);
        EXPECT_TRUE(bytes(stamped) == before);

        // The fixture is rebuilt by hand between passes. Then the recorded errors and stops are
        // emptied, so the next pass sees only its own alert and exit.
        TearDown();
        SetUp();
        prompted->errors.clear();
        stops.clear();
    }
}

TEST_F(TDWUpgradeStartup, TheFirstStartWithoutDoneOauthFinishesNamingOnlyAccountsTheKeyringDoesNotHold)
{
    for (const bool unavailable : {true, false}) {
        SCOPED_TRACE(unavailable ? "keyring unavailable" : "keyring answers");
        prepareReturningUser();
        // With doneoauth false, this launch is the first start since sign-in moved to OAuth.
        defaults()->setBool(false, QStringLiteral("doneoauth"));
        // The file keyring lives in a fresh directory, so it holds no entry for the returning
        // user.
        auto keyring = std::make_shared<ScriptedKeyring>(std::make_shared<TDWFileKeyring>(tdwtest::freshDir(QStringLiteral("keyring"))));
        keyring->unavailable = unavailable;
        TDWKeyring::setBackend(keyring);
        makeController();
        launch();

        ASSERT_TRUE(startupFinished);
        EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("doneoauth")));
        const QVariantMap result = defaults()->dictionaryForKey(QStringLiteral("oauthMigrationResult"));
        // The returning account always appears among all usernames. It is named as failed only
        // when the keyring answers without an entry for it; an unavailable keyring leaves the
        // failed list empty.
        EXPECT_EQ(result.value(QStringLiteral("allUsernames")).toStringList(), QStringList{QStringLiteral("returning@example.com")});
        EXPECT_EQ(result.value(QStringLiteral("failedOauthAccountUsernames")).toStringList(),
                  unavailable ? QStringList() : QStringList{QStringLiteral("returning@example.com")});

        TearDown();
        SetUp();
        // startupFinished is cleared by hand after SetUp, so the next pass's ASSERT can't pass on
        // this pass's value.
        startupFinished = false;
    }
}

} // namespace

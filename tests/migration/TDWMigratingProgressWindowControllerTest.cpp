// The upgrade window: a pass-through with nothing to do, a store migration
// shown as it goes, a refused store reported as a failure, and the sign-in
// survey that stands in for converting stored passwords.
#include "DataObjectsTestSupport.h"
#include "LaterMetadataModel.h"
#include "ScriptedKeyring.h"

#include "TestSupport.h"

#include "accounts/TDWKeychainMgr.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMasterStore.h"
#include "migration/TDWMigratingProgressWindowController.h"
#include "platform/keychain/TDWFileKeyring.h"
#include "platform/keychain/TDWKeyring.h"

#include <QDir>
#include <QTest>
#include <QFileInfo>
#include <QPixmap>
#include <QProgressBar>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Each test builds its own engine context; the keyring backend and file layout are set through
// static calls, so TearDown puts both back for the next test.
class TDWMigratingProgressWindowControllerTest : public ::testing::Test
{
protected:
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();

    void TearDown() override
    {
        TDWKeyring::setBackend(nullptr);
        TDWFileMgr::reset();
    }

    // A data folder of today's layout with the accounts, closed, and the file layout pointed at it.
    void dataFolder(const QStringList &usernames)
    {
        QString folder;
        {
            // The stack lives only in this block, so it is gone before the file layout is reset
            // and pointed at its folder; only the path is kept.
            dotest::MetadataStack stack;
            for (const QString &user : usernames) {
                stack.addAccount(user, {QStringLiteral("docs")});
                // A failed assertion here leaves this helper only, and the calling test goes on.
                ASSERT_TRUE(stack.store(user, QStringLiteral("docs")));
            }
            folder = stack.folder;
        }
        TDWFileMgr::reset();
        TDWFileMgr::initAltDataDir(*engine, folder);
    }

    // Builds the window, lets during inspect or hook it, shows it and waits for finished or
    // failed; failed reports which came, and the result is the one finished carried, or an empty
    // one.
    TDWUpgradeResult runWindow(bool updateDatabase, bool updateOauth, bool *failed, const std::function<void(TDWMigratingProgressWindowController &)> &during = {})
    {
        TDWMigratingProgressWindowController window(*engine, updateDatabase, updateOauth);
        QSignalSpy finished(&window, &TDWMigratingProgressWindowController::finished);
        QSignalSpy failure(&window, &TDWMigratingProgressWindowController::failed);
        // Run before showWindow, so checks see the opening state and connections catch every
        // progress change.
        if (during)
            during(window);
        window.showWindow();
        // Waits up to 30000 ms, processing events, for either signal.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty() || !failure.isEmpty(); }, 30000));
        // Exactly one signal must have come by then.
        EXPECT_EQ(finished.size() + failure.size(), 1);
        *failed = !failure.isEmpty();
        // First emission, first argument, turned back into the result type.
        return finished.isEmpty() ? TDWUpgradeResult{} : finished.first().first().value<TDWUpgradeResult>();
    }
};

TEST_F(TDWMigratingProgressWindowControllerTest, WithNothingToDoItHandsBackAnEmptyResult)
{
    TDWMigratingProgressWindowController window(*engine, false, false);
    EXPECT_EQ(window.labelText(), QStringLiteral("Updating authentication credentials…"));
    // Starts true, so the check below proves runWindow cleared it.
    bool failed = true;
    const TDWUpgradeResult result = runWindow(false, false, &failed);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(result.destPsc);
    EXPECT_FALSE(result.allUsernames);
    EXPECT_TRUE(result.failedOauthAccountUsernames.isEmpty());
}

TEST_F(TDWMigratingProgressWindowControllerTest, AMigrationShowsItsProgressAndHandsBackTheNewStores)
{
    dataFolder({QStringLiteral("a@example.com"), QStringLiteral("b@example.com")});
    // A later model makes the freshly written stores of the earlier layout, so the window has a
    // migration to run.
    engine->masterStore().setManagedObjectModel(migrationtest::laterMetadataModel());
    QList<int> shown;
    bool failed = true;
    const TDWUpgradeResult result = runWindow(true, false, &failed, [&](TDWMigratingProgressWindowController &window) {
        EXPECT_EQ(window.labelText(), QStringLiteral("Updating the backup database…"));
        EXPECT_EQ(window.progressIndicator()->maximum(), 0); // spinning
        QObject::connect(window.progressIndicator(), &QProgressBar::valueChanged, [&window, &shown](int value) {
            // Saves a picture only for the first update, and only when the variable names a
            // folder.
            if (shown.isEmpty() && !qEnvironmentVariableIsEmpty("TDW_PICTURE_DIR"))
                window.window()->grab().save(QDir(qEnvironmentVariable("TDW_PICTURE_DIR")).filePath(QStringLiteral("upgrade.png")));
            shown.append(value);
        });
    });
    EXPECT_FALSE(failed);
    ASSERT_TRUE(result.destPsc);
    EXPECT_EQ(result.destPsc->model(), engine->masterStore().managedObjectModel());
    // Three stores, the master and one Drive store per account, give thirds on a 0 to 1000 scale:
    // 1/3 shows as 333 and 2/3 as 666.
    EXPECT_EQ(shown, (QList<int>{333, 666, 1000}));
    // Exactly one dated copy sits beside the data file.
    EXPECT_EQ(QFileInfo(TDWFileMgr::dataFilePath()).dir().entryList({QStringLiteral("TidewellData_backup_*.sqlite3")}).size(), 1);
}

TEST_F(TDWMigratingProgressWindowControllerTest, ANewerStoreIsAFailureWithTheStoreUntouched)
{
    dataFolder({QStringLiteral("a@example.com")});
    const QString data = TDWFileMgr::dataFilePath();
    // Stamps the store with a layout version beyond what the engine's model knows, making it newer
    // than the window can migrate.
    dotest::sqlite(data, QStringLiteral("UPDATE tdw_metadata SET value = 5 WHERE key = 'layoutVersion'"));
    QFile file(data);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes before the run, to check the refused store byte for byte.
    const QByteArray before = file.readAll();
    file.close();
    bool failed = false;
    tdwtest::LogCapture log;
    runWindow(true, false, &failed);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(log.contains(QStringLiteral("Migration failed.")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == before);
}

TEST_F(TDWMigratingProgressWindowControllerTest, OnlyAccountsTheKeyringSaysItDoesNotHoldNeedASignIn)
{
    const QString signedIn = QStringLiteral("survey.signed.in@example.com");
    const QString missing = QStringLiteral("survey.missing@example.com");
    dataFolder({signedIn, missing});
    // The scripted keyring wraps a file keyring in a fresh folder and can be told to be
    // unavailable.
    auto keyring = std::make_shared<ScriptedKeyring>(std::make_shared<TDWFileKeyring>(tdwtest::freshDir(QStringLiteral("keyring"))));
    TDWKeyring::setBackend(keyring);
    TDWKeychainMgr keychain;
    auto credential = std::make_shared<TDWCredential>();
    credential->setAccessToken(QStringLiteral("at"));
    ASSERT_TRUE(engine->keychain().setCredential(credential, signedIn, true));
    engine->masterStore().setPersistentStoreCoordinator(engine->masterStore().persistentStoreCoordinatorMigrating(false));

    // A keyring that cannot answer names no one.
    keyring->unavailable = true;
    bool failed = true;
    TDWUpgradeResult result = runWindow(false, true, &failed);
    EXPECT_FALSE(failed);
    ASSERT_TRUE(result.allUsernames);
    // Compared as sets, since the order of names isn't checked.
    EXPECT_EQ(QSet<QString>(result.allUsernames->begin(), result.allUsernames->end()), (QSet<QString>{signedIn, missing}));
    EXPECT_TRUE(result.failedOauthAccountUsernames.isEmpty());

    keyring->unavailable = false;
    // With the keyring answering, only the account without the credential stored above is named.
    result = runWindow(false, true, &failed);
    EXPECT_EQ(result.failedOauthAccountUsernames, QStringList{missing});
}

} // namespace

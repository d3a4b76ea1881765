// The one-time fix-ups that start-up runs once the store is open, and the
// maintenance command that forces a full Drive listing.

#include "AppTestSupport.h"

#include "TestSupport.h"
#include "accounts/TDWKeychainMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDataProperty.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "ui/statusmenu/TDWStatusItemMgr.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QTimer>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace apptest;

namespace {

// The one Drive user that prepareDriveUser creates, enables and gives a store to; the store
// lookups below are keyed by it.
const QString Username = QStringLiteral("drive@example.com");

// Fixture whose helpers set up a Drive store before the controller exists, then read or change
// that store through the external sqlite3 shell rather than the program's own store classes, so
// the tests check what actually reached the file on disk.
class TDWAppFixups : public AppFixture
{
protected:
    // A returning user whose Drive store holds a change id; returns the store file.
    QString prepareDriveUser()
    {
        // Creates the account record; the master store is then opened here only long enough to
        // enable the account and seed its Drive store.
        prepareReturningUser({Username});
        TDWMasterStore &master = engine->masterStore();
        // Opens the master store without migrating. The coordinator is cleared again before
        // returning, so launch opens the store itself as it would at a real start-up.
        master.setPersistentStoreCoordinator(master.persistentStoreCoordinatorMigrating(false));
        auto storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(master.persistentStoreCoordinator(), master.masterStore());
        auto moc = master.newMoc();
        // The account's "docs" service is enabled and saved first, so the storeForAccountUsername
        // lookup below has a docs store to return.
        TDWAccount::byUsername(Username, *moc, nullptr)->setEnabled(true, QStringLiteral("docs"));
        EXPECT_TRUE(moc->save(nullptr));
        const TDWPersistentStorePtr store = storeMgr->storeForAccountUsername(Username, QStringLiteral("docs"));
        EXPECT_TRUE(store);
        // Seeds exactly one lastChangeId row. The tests only count these rows, going from 1 before
        // a reset to 0 after it, and never read the 4242 value back.
        TDWDataProperty::setPropertyValue(QStringLiteral("4242"), QStringLiteral("lastChangeId"), store, *moc);
        EXPECT_TRUE(moc->save(nullptr));
        // The path is read while the store is still held, because the context and the coordinator
        // are both released next.
        const QString path = store->path();
        // The context is dropped before the coordinator is cleared, so nothing from this setup
        // still holds the store when the controller opens it.
        moc.reset();
        master.setPersistentStoreCoordinator(nullptr);
        return path;
    }

    // The change id in the Drive store, read by the sqlite3 shell.
    static QString storedChangeIds(const QString &path)
    {
        QProcess shell;
        // Counts the lastChangeId rows instead of reading their value, so the answer is "1" while
        // the seeded row exists and "0" once a reset has deleted it.
        shell.start(QStringLiteral("sqlite3"), {path, QStringLiteral("SELECT count(*) FROM \"DataProperty\" WHERE \"tdwPropertyName\" = 'lastChangeId'")});
        // Waits up to 30 seconds. If the shell fails or times out, the output is empty, and the
        // string comparisons in the test fail instead of this helper.
        shell.waitForFinished(30000);
        return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
    }

    // Runs one statement through sqlite3 and fails the test on a timeout or a nonzero exit,
    // printing the shell's stderr. A failed ASSERT in a void helper returns only from the helper,
    // so the calling test keeps running.
    static void sql(const QString &path, const QString &statement)
    {
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {path, statement});
        ASSERT_TRUE(shell.waitForFinished(30000));
        ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    }
};

TEST_F(TDWAppFixups, TheDriveResetRunsOnceAndSetsItsFlag)
{
    // The flag key is removed so that start-up sees the Drive reset as not yet done.
    const QString store = prepareDriveUser();
    defaults()->removeObjectForKey(QStringLiteral("gdriveall252"));
    // Checks the seeded row before launch, so a "0" afterwards can only come from start-up.
    ASSERT_EQ(storedChangeIds(store), QStringLiteral("1"));
    makeController();
    launch();

    ASSERT_TRUE(startupFinished);
    EXPECT_EQ(storedChangeIds(store), QStringLiteral("0"));
    // A successful reset records itself in the flag, which keeps the next start-up from running it
    // again.
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("gdriveall252")));
}

// The store refuses the change: the reset did not happen, so it must run again next time.
TEST_F(TDWAppFixups, AFailedDriveResetLeavesItsFlagUnsetForTheNextLaunch)
{
    const QString store = prepareDriveUser();
    defaults()->removeObjectForKey(QStringLiteral("gdriveall252"));
    // A trigger that aborts every DELETE on DataProperty makes the reset's save fail inside the
    // store itself. The program's own code is left unchanged.
    sql(store, QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON \"DataProperty\" BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    makeController();
    // The capture begins after the controller is made and before launch, so the reset's error line
    // is recorded.
    tdwtest::LogCapture log;
    launch();

    ASSERT_TRUE(startupFinished);
    // The row survives and the flag stays false: start-up will try the reset again.
    EXPECT_EQ(storedChangeIds(store), QStringLiteral("1"));
    EXPECT_FALSE(defaults()->boolForKey(QStringLiteral("gdriveall252")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to save in resetGoogleDriveBackup: ")));
}

// Here the flag is left as the defaults hold it. The count still being 1 after launch shows that
// start-up skipped its reset, so any change afterwards comes from the menu command.
TEST_F(TDWAppFixups, ForcingAFullDriveListingResetsWhateverTheFlagSays)
{
    const QString store = prepareDriveUser();
    makeController();
    launch();
    ASSERT_EQ(storedChangeIds(store), QStringLiteral("1"));

    // menuItem finds the action by its selector string. Asserting first keeps trigger from being
    // called on a null action.
    ASSERT_TRUE(menuItem("forceFullOfGoogleDrive:"));
    menuItem("forceFullOfGoogleDrive:")->trigger();

    EXPECT_EQ(storedChangeIds(store), QStringLiteral("0"));
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("gdriveall252")));
}

// "Raise a Test Exception" from the Help menu (on the main thread) and from
// the status menu (on a worker): the exception is logged once, by name and
// reason, and the program goes on.
TEST_F(TDWAppFixups, ARaisedTestExceptionIsLoggedAndTheProgramGoesOn)
{
    prepareReturningUser();
    makeController();
    launch();
    ASSERT_TRUE(startupFinished);
    // Keeps only the log lines that carry the exception's name and reason. Counting them shows the
    // exception was logged exactly once for each raise.
    const auto raisedLines = [](const tdwtest::LogCapture &log) {
        return log.lines().filter(QStringLiteral("TDWTestException: Something went wrong"));
    };
    // Both ways to raise the exception: the Help menu action, and the status item manager's
    // signal.
    const std::function<void()> fromEachMenu[] = {
        [this] { menuItem("throwException")->trigger(); },
        [this] { emit controller->statusItemMgr()->throwExceptionRequested(); },
    };
    for (const auto &raise : fromEachMenu) {
        // A new capture for each path, so each path's count starts at zero.
        tdwtest::LogCapture log;
        {
#if defined(__SANITIZE_ADDRESS__)
            // The exception unwinds through Qt's own frames, built without
            // exceptions, whose cleanups then never run (the action's guard
            // pointer leaks its count): what the raise leaks there is Qt's.
            __lsan::ScopedDisabler qtFramesUnwound;
#endif
            // The raise is queued on the controller's event loop, so the exception is thrown from
            // inside event delivery instead of from the test body.
            QTimer::singleShot(0, controller.get(), raise);
            ASSERT_TRUE(waitFor([&] { return !raisedLines(log).isEmpty(); }));
        }
        bool goesOn = false;
        // A second queued call, which runs only if the event loop still works after the exception.
        QTimer::singleShot(0, controller.get(), [&] { goesOn = true; });
        EXPECT_TRUE(waitFor([&] { return goesOn; }));
        EXPECT_EQ(raisedLines(log).size(), 1);
        EXPECT_TRUE(raisedLines(log).first().startsWith(QStringLiteral("ERROR: Uncaught exception in "))) << raisedLines(log).first().toStdString();
    }
    EXPECT_TRUE(stops.isEmpty());
}

TEST_F(TDWAppFixups, ObsoleteListFoldersAreRemovedAndNothingElse)
{
    prepareReturningUser();
    const QStringList obsolete = {QStringLiteral("doclistxml"), QStringLiteral("readerlistxml"), QStringLiteral("calendarlistxml")};
    // Each folder gets a nested "page" folder, so removing it takes a recursive delete. "Auxiliary
    // Stores" is made the same way as a control that must survive.
    for (const QString &name : obsolete + QStringList{QStringLiteral("Auxiliary Stores")})
        ASSERT_TRUE(QDir(dataFolder()).mkpath(name + QStringLiteral("/page")));
    makeController();
    launch();

    for (const QString &name : obsolete)
        EXPECT_FALSE(QFileInfo::exists(QDir(dataFolder()).filePath(name))) << name.toStdString();
    // The nested path is checked, so emptying the control folder would also fail the test.
    EXPECT_TRUE(QFileInfo::exists(QDir(dataFolder()).filePath(QStringLiteral("Auxiliary Stores/page"))));
}

TEST_F(TDWAppFixups, CredentialsOfAccountsNotYetLockedDownAreRewrittenOnce)
{
    const QString withCredential = QStringLiteral("with@example.com");
    const QString without = QStringLiteral("without@example.com");
    const QString lockedDown = QStringLiteral("locked@example.com");
    // Three accounts: one unmarked with a keychain credential, one unmarked with none, and one
    // that stays marked as locked down.
    prepareReturningUser({withCredential, without, lockedDown});
    {
        TDWMasterStore &master = engine->masterStore();
        master.setPersistentStoreCoordinator(master.persistentStoreCoordinatorMigrating(false));
        auto moc = master.newMoc();
        // Accounts stored before the flag existed.
        TDWAccount::byUsername(withCredential, *moc, nullptr)->setLockedDownKeychain(false);
        TDWAccount::byUsername(without, *moc, nullptr)->setLockedDownKeychain(false);
        ASSERT_TRUE(moc->save(nullptr));
        master.setPersistentStoreCoordinator(nullptr);
    }
    // Only withCredential and lockedDown get keychain entries. The missing entry for without
    // produces the "Unable to find" log line.
    for (const QString &username : {withCredential, lockedDown}) {
        auto credential = std::make_shared<TDWCredential>();
        credential->setRefreshToken(QStringLiteral("refresh-") + username);
        ASSERT_TRUE(engine->keychain().setCredential(credential, username, true));
    }
    makeController();
    tdwtest::LogCapture log;
    launch();

    auto moc = engine->masterStore().newMoc();
    // The rewritten account is now marked. The account with no credential stays unmarked, so it is
    // not counted as done.
    EXPECT_TRUE(TDWAccount::byUsername(withCredential, *moc, nullptr)->lockedDownKeychain());
    EXPECT_FALSE(TDWAccount::byUsername(without, *moc, nullptr)->lockedDownKeychain());
    EXPECT_TRUE(log.contains(QStringLiteral("Updating credential for with@example.com")));
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to find credential for without@example.com")));
    // The account that was already marked is skipped entirely and never shows up in the log.
    EXPECT_FALSE(log.contains(QStringLiteral("credential for locked@example.com")));
    // The rewrite keeps the same refresh token stored for the account.
    EXPECT_EQ(engine->keychain().credentialForUsername(withCredential)->refreshToken(), QStringLiteral("refresh-with@example.com"));
}

TEST_F(TDWAppFixups, GoogleReaderItemsShowOnlyWhenAReaderListWasRetrieved)
{
    // The whole start-up runs twice in one test, once without a retrieved list and once with one.
    // The fixture is rebuilt by hand at the end of each pass.
    for (const bool retrieved : {false, true}) {
        SCOPED_TRACE(retrieved ? "a Reader list retrieved" : "Reader settings without a list");
        prepareReturningUser();
        {
            TDWMasterStore &master = engine->masterStore();
            master.setPersistentStoreCoordinator(master.persistentStoreCoordinatorMigrating(false));
            auto moc = master.newMoc();
            TDWAccount::Ptr account = TDWAccount::byUsername(QStringLiteral("returning@example.com"), *moc, nullptr);
            if (retrieved) {
                // A list iteration that has a start time is what this test treats as a retrieved
                // Reader list.
                auto iteration = TDWBackupIteration::newWithMoc(*moc);
                iteration->setIterationStartTime(QDateTime::currentDateTimeUtc());
                account->settingForService(QStringLiteral("reader"))->setLastListIteration(iteration);
            } else {
                // Called only so that the reader setting exists, with no list iteration attached.
                account->settingForService(QStringLiteral("reader"));
            }
            ASSERT_TRUE(moc->save(nullptr));
            master.setPersistentStoreCoordinator(nullptr);
        }
        makeController();
        // The Reader submenu of the application's menus, its seven items hidden until then.
        QList<QAction *> items;
        QAction *readerMenu = nullptr;
        // The submenu is found by its action's data tag of 444 and by its having a menu. Every
        // match adds its items to the list.
        for (QMenu *menu : controller->appMenus()->menus())
            for (QAction *action : menu->actions())
                if (action->data().toInt() == 444 && action->menu()) {
                    readerMenu = action;
                    items << action->menu()->actions();
                }
        QList<int> tags;
        for (QAction *item : std::as_const(items)) {
            tags << item->data().toInt();
            EXPECT_FALSE(item->isVisible()) << tags.last();
        }
        // Before launch, all seven items are hidden and appear in this order of data tags.
        EXPECT_EQ(tags, (QList<int>{1001, 1002, 1003, 1004, 1005, 1006, 1007}));
        launch();

        for (QAction *item : items)
            EXPECT_EQ(item->isVisible(), retrieved) << item->data().toInt();
        ASSERT_TRUE(readerMenu);
        EXPECT_EQ(readerMenu->isVisible(), retrieved);
        // The fixture is torn down and set up again by direct calls, and startupFinished is
        // cleared, so the next pass starts from scratch.
        TearDown();
        SetUp();
        startupFinished = false;
    }
}

} // namespace

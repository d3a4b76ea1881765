// Start-up and quitting, driven the way main() drives the application's
// delegate, in private home and XDG folders under the offscreen platform.

#include "AppTestSupport.h"

#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWBackupScheduler.h"
#include "app/TDWProgram.h"
#include "app/TDWMonitorApp.h"
#include "app/TDWTrayWatch.h"
#include "browser/TDWDataSet.h"
#include "common/BKSNotUtils.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "migration/TDWFirstTimeV25WindowController.h"
#include "migration/TDWMigratingProgressWindowController.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "restore/TDWStagedRestore.h"
#include "status/TDWActivityMonitor.h"
#include "ui/statusmenu/TDWActivityWindowController.h"
#include "TestSupport.h"
#include "status/TDWStatusMgr.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "ui/accounts/TDWAccountViewController.h"
#include "ui/firstrun/TDWFirstTimeUserController.h"
#include "ui/firstrun/TDWInitConfigViewController.h"
#include "ui/browser/TDWMainWindowController.h"
#include "ui/browser/TDWSourceListView.h"
#include "ui/statusmenu/TDWStatusItemMgr.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace apptest;

namespace {

// Records the names of the notifications posted while it lives.
class PostedNames
{
public:
    // Observes with an empty name and keeps the token, so the destructor removes exactly this
    // observer and no other.
    PostedNames()
    {
        m_token = TDWNotificationCenter::defaultCenter().addObserver({}, [this](const TDWNotification &n) { names.append(n.name()); });
    }
    // The observer's lambda captures `this`, so it must be removed before the object goes, or a
    // later post would write into freed memory.
    ~PostedNames() { TDWNotificationCenter::defaultCenter().removeObserver(m_token); }
    QList<TDWNotificationName> names;

private:
    TDWNotificationCenter::Token m_token;
};

using TDWAppControllerStartup = AppFixture;

TEST_F(TDWAppControllerStartup, FirstLaunchCreatesTheDataFolderAndStoreAndEndsInTheFirstRunWindow)
{
    // SetUp removed any data folder left by an earlier test, so this launch starts as a new user's
    // first.
    ASSERT_FALSE(QFileInfo::exists(dataFolder()));
    RecordingHttpServer mailingList;
    // The mailing-list request goes to the recording server, so the signup sent at the end of the
    // first run can be checked.
    defaults()->setString(mailingList.url(), QStringLiteral("secureWebSiteURL"));
    makeController();
    // Made after the controller but before launch, so it catches every notification that start-up
    // posts.
    PostedNames posted;
    launch();

    ASSERT_TRUE(stops.isEmpty()) << prompted->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFileInfo(dataFolder()).isDir());
    EXPECT_TRUE(QFileInfo(TDWFileMgr::dataFilePath()).isFile());
    ASSERT_TRUE(engine->masterStore().storeMgr());
    // The new user passed through the upgrade window, which is gone again.
    EXPECT_TRUE(waitFor([this] { return !controller->migratingDatabaseWindowController(); }));
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("doneoauth")));
    EXPECT_FALSE(controller->migrationInProgress());
    EXPECT_EQ(defaults()->stringArrayForKey(QStringLiteral("knownservices")).first(), QStringLiteral("mail"));

    // A new user's launch rests in the first-run window. There is no main window yet,
    // startupFinished stays false, and "firsttime" is not yet written.
    ASSERT_TRUE(controller->firstTimeUserController());
    EXPECT_TRUE(controller->firstTimeUserController()->window()->isVisible());
    EXPECT_FALSE(controller->windows()->mainWindowController());
    EXPECT_FALSE(startupFinished);
    EXPECT_FALSE(defaults()->boolForKey(QStringLiteral("firsttime")));

    // Finishing the window (here with an account backing nothing up, which
    // needs no sign-in) writes the one-time flags and starts the backup machinery.
    QWidget *settingsPage = controller->firstTimeUserController()->initConfigViewController()->view();
    // The settings page is driven through its named widgets, exactly as a user would fill it in
    // and press Continue.
    settingsPage->findChild<QLineEdit *>(QStringLiteral("emailAddress"))->setText(QStringLiteral("user@example.com"));
    settingsPage->findChild<QPushButton *>(QStringLiteral("continue"))->click();
    ASSERT_TRUE(controller->firstTimeUserController()->accountFlowController());
    QWidget *accountView = controller->firstTimeUserController()->accountFlowController()->accountViewController()->view();
    accountView->findChild<QLineEdit *>(QStringLiteral("usernameField"))->setText(QStringLiteral("first@example.com"));
    // Unticking every service leaves an account that backs nothing up, so finishing needs no
    // sign-in.
    for (QCheckBox *service : accountView->findChildren<QCheckBox *>())
        service->setChecked(false);
    accountView->findChild<QPushButton *>(QStringLiteral("continue"))->click();
    // startupFinished is emitted only once the first-run window has finished, not by launch()
    // itself.
    ASSERT_TRUE(waitFor([this] { return startupFinished; }));
    for (const char *flag : {"firsttime", "firsttimev2", "firsttimev25", "doneoauth", "tw216fix", "mail2"})
        EXPECT_TRUE(defaults()->boolForKey(QString::fromLatin1(flag))) << flag;
    EXPECT_EQ(defaults()->stringForKey(QStringLiteral("BKEmailAddress")), QStringLiteral("user@example.com"));
    // The address typed went to the mailing list too.
    ASSERT_TRUE(waitFor([&] { return !mailingList.requests.isEmpty(); }));
    // The body is form-encoded, so the "@" in the typed address arrives as %40.
    EXPECT_TRUE(mailingList.requests.first().endsWith("\r\n\r\nemail=user%40example.com"));
    EXPECT_TRUE(QFileInfo(TDWFileMgr::defaultBackupLocation()).isDir());
    ASSERT_TRUE(controller->backupScheduler());
    // makeController's backup environment counts each run it makes; finishing the first run makes
    // exactly one.
    EXPECT_EQ(backupRunsMade, 1);
    EXPECT_TRUE(controller->statusMgr());
    ASSERT_TRUE(controller->activityMonitor());
    // The engine context and the controller must share the same activity monitor, not two separate
    // ones.
    EXPECT_EQ(engine->activityMonitor(), controller->activityMonitor());
    EXPECT_TRUE(controller->statusItemMgr());
    EXPECT_TRUE(posted.names.contains(TDWNotifications::FirstTimeDone));
    // The first-run window is released later, after its finish, hence the wait.
    EXPECT_TRUE(waitFor([this] { return !controller->firstTimeUserController(); }));
}

TEST_F(TDWAppControllerStartup, CancellingTheFirstRunWindowQuitsWithoutWritingAnyFlag)
{
    makeController();
    launch();
    ASSERT_TRUE(controller->firstTimeUserController());

    // Cancelling stops the program with a success code, asks no question, and writes no flag.
    controller->firstTimeUserController()->cancel();

    EXPECT_EQ(stops, QList<int>{EXIT_SUCCESS});
    EXPECT_TRUE(prompted->asked.isEmpty());
    EXPECT_FALSE(defaults()->boolForKey(QStringLiteral("firsttime")));
    EXPECT_FALSE(startupFinished);
}

TEST_F(TDWAppControllerStartup, AReturningUserReachesTheMainWindowOnTheirAccount)
{
    prepareReturningUser({QStringLiteral("first@example.com"), QStringLiteral("second@example.com")});
    // Start-up should reopen on the account remembered here, not on the first one added.
    defaults()->setString(QStringLiteral("second@example.com"), QStringLiteral("lastCurrentAccountUsername"));
    makeController();
    launch();

    ASSERT_TRUE(startupFinished) << prompted->errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(controller->firstTimeUserController());
    EXPECT_FALSE(controller->migratingDatabaseWindowController());
    ASSERT_TRUE(controller->windows()->mainWindowController());
    EXPECT_TRUE(controller->windows()->mainWindowController()->window()->isVisible());
    EXPECT_EQ(controller->windows()->currentAccountUsername(), QStringLiteral("second@example.com"));
    ASSERT_TRUE(controller->statusItemMgr());
    // The status menu lists both accounts, the one shown checked, and its commands reach the application.
    const auto statusMenuItem = [this](const QString &title) -> QAction * {
        for (QAction *action : controller->statusItemMgr()->menu()->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    };
    ASSERT_TRUE(statusMenuItem(QStringLiteral("first@example.com")));
    ASSERT_TRUE(statusMenuItem(QStringLiteral("second@example.com")));
    EXPECT_TRUE(statusMenuItem(QStringLiteral("second@example.com"))->isChecked());
    // Triggering an account's item makes it current, and the checkmarks follow to the new account.
    statusMenuItem(QStringLiteral("first@example.com"))->trigger();
    EXPECT_EQ(controller->windows()->currentAccountUsername(), QStringLiteral("first@example.com"));
    EXPECT_TRUE(statusMenuItem(QStringLiteral("first@example.com"))->isChecked());
    EXPECT_FALSE(statusMenuItem(QStringLiteral("second@example.com"))->isChecked());
    // The status menu's Activity item opens and shows the activity window.
    statusMenuItem(QStringLiteral("Activity"))->trigger();
    ASSERT_TRUE(controller->windows()->activityWindowController());
    EXPECT_TRUE(controller->windows()->activityWindowController()->window()->isVisible());
    // "mail2" was already set: a plain launch does not back up at once.
    EXPECT_EQ(backupRunsMade, 0);
    // The post-upgrade notes were read before.
    EXPECT_TRUE(controller->windows()->miscWindowControllers().isEmpty());
}

TEST_F(TDWAppControllerStartup, AReturningUserWhoHasNotReadTheUpgradeNotesSeesThemOnceBesideTheMainWindow)
{
    struct Case
    {
        const char *name;
        // Stored under "oauthMigrationResult". Its allUsernames and failedOauthAccountUsernames
        // entries become the notes window's lists, and an invalid value gives two empty lists.
        QVariant migrationResult;
        QStringList allUsernames;
        QStringList failedUsernames;
    };
    const QStringList accounts = {QStringLiteral("a@example.com"), QStringLiteral("b@example.com")};
    const Case cases[] = {
        {"after a conversion", QVariantMap{{QStringLiteral("allUsernames"), accounts},
                                           {QStringLiteral("failedOauthAccountUsernames"), QStringList{QStringLiteral("b@example.com")}}},
         accounts, {QStringLiteral("b@example.com")}},
        {"no conversion result", QVariant(), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepareReturningUser(accounts);
        // Removing this flag makes the upgrade notes due at this launch.
        defaults()->removeObjectForKey(QStringLiteral("firsttimev25"));
        defaults()->setObject(c.migrationResult, QStringLiteral("oauthMigrationResult"));
        makeController();
        launch();

        ASSERT_TRUE(startupFinished);
        ASSERT_TRUE(controller->windows()->mainWindowController());
        ASSERT_EQ(controller->windows()->miscWindowControllers().size(), 1);
        // Held by QPointer because the window controller is deleted some time after done(); the
        // pointer turning null shows that deletion.
        QPointer<TDWFirstTimeV25WindowController> notes = qobject_cast<TDWFirstTimeV25WindowController *>(controller->windows()->miscWindowControllers().first());
        ASSERT_TRUE(notes);
        EXPECT_TRUE(notes->window()->isVisible());
        EXPECT_EQ(notes->allUsernames(), c.allUsernames);
        EXPECT_EQ(notes->failedUsernames(), c.failedUsernames);

        // done() takes the window out of the registry at once. Its deletion, the set flag and the
        // cleared result are checked below.
        notes->done();
        EXPECT_TRUE(controller->windows()->miscWindowControllers().isEmpty());
        EXPECT_TRUE(waitFor([&] { return notes.isNull(); }));
        EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("firsttimev25")));
        EXPECT_FALSE(defaults()->objectForKey(QStringLiteral("oauthMigrationResult")).isValid());

        // TearDown and SetUp give each case a fresh home, settings and data folder.
        // startupFinished is not reset by SetUp, so it is cleared here by hand.
        TearDown();
        SetUp();
        startupFinished = false;
    }
}

// Another start asks the running program to come forward: the main window is
// shown again when closed and restored when minimised, even while another
// window of the program stays open.
TEST_F(TDWAppControllerStartup, ASecondStartBringsTheMainWindowForward)
{
    prepareReturningUser();
    makeController();
    launch();
    ASSERT_TRUE(startupFinished);
    controller->windows()->showActivityWindow();

    // processEvents lets the close take effect; after it, the registry holds no main window
    // controller.
    controller->windows()->mainWindowController()->window()->close();
    QCoreApplication::processEvents();
    ASSERT_FALSE(controller->windows()->mainWindowController());
    // With no main window left, activate makes a new one and shows it.
    controller->activate();
    ASSERT_TRUE(controller->windows()->mainWindowController());
    QMainWindow *main = controller->windows()->mainWindowController()->window();
    EXPECT_TRUE(main->isVisible());

    main->showMinimized();
    ASSERT_TRUE(main->isMinimized());
    // With the window only minimised, activate restores the same window object rather than making
    // a new one.
    controller->activate();
    EXPECT_TRUE(main->isVisible());
    EXPECT_FALSE(main->isMinimized());
    EXPECT_EQ(controller->windows()->mainWindowController()->window(), main);
}

// Offscreen, as on a desktop without a tray host, the status icon cannot be
// seen: the main window carries the status menu, Back Up Now works from it,
// and the user is told where it is, once.
TEST_F(TDWAppControllerStartup, WithoutATrayTheMainWindowCarriesTheStatusMenu)
{
    // A precondition: under the offscreen platform there is no tray, which this test depends on.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    prepareReturningUser();
    // SetUp marked the notice as already shown; removing the flag lets this first launch show it.
    defaults()->removeObjectForKey(QStringLiteral("statusMenuInWindowNoticeShown"));
    // Returns null unless start-up finished with a main window whose menu bar holds the status
    // item's own menu object.
    const auto launchAndFindStatusMenu = [this]() -> QMenu * {
        makeController();
        launch();
        if (!startupFinished || !controller->windows()->mainWindowController())
            return nullptr;
        for (QAction *item : controller->windows()->mainWindowController()->window()->menuBar()->actions())
            if (item->menu() && item->menu() == controller->statusItemMgr()->menu())
                return item->menu();
        return nullptr;
    };
    const auto notices = [this] {
        return controller->windows()->mainWindowController()->window()->findChildren<QMessageBox *>(QStringLiteral("statusMenuNotice"));
    };

    QMenu *status = launchAndFindStatusMenu();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->title(), QStringLiteral("Status"));
    ASSERT_EQ(notices().size(), 1);
    EXPECT_TRUE(notices().first()->isVisible());
    QAction *backUpNow = nullptr;
    for (QAction *item : status->actions())
        if (item->text() == QStringLiteral("Back Up Now"))
            backUpNow = item;
    ASSERT_TRUE(backUpNow);
    // The scheduler's network is offline, so Back Up Now queues a run straight away and
    // backupRunsMade rises.
    backUpNow->trigger();
    EXPECT_TRUE(waitFor([this] { return backupRunsMade > 0; }));

    // The next start carries the menu again and says nothing more.
    TearDown();
    startupFinished = false;
    ASSERT_TRUE(launchAndFindStatusMenu());
    EXPECT_TRUE(notices().isEmpty());
}

// A chosen backup folder gone while the program was not running is told at
// once, from the first status shown, and whenever the status menu opens.
TEST_F(TDWAppControllerStartup, ABackupFolderGoneIsToldAtStartUpAndWhenTheStatusMenuOpens)
{
    prepareReturningUser();
    const QString chosen = tdwtest::freshDir(QStringLiteral("chosen"));
    // The folder is saved as the backup location and then deleted, so it is already missing when
    // the program starts.
    ASSERT_TRUE(TDWFileMgr::saveAltBackupLocation(chosen));
    ASSERT_TRUE(QDir(chosen).removeRecursively());
    makeController();
    launch();
    ASSERT_TRUE(startupFinished);
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("backupdirismissing")));
    QMenu *status = controller->statusItemMgr()->menu();
    // Matches any status menu item whose text contains the given words.
    const auto says = [status](const QString &text) {
        for (const QAction *item : status->actions())
            if (item->text().contains(text))
                return true;
        return false;
    };
    EXPECT_TRUE(says(QStringLiteral("Backup directory not found.")));

    // Back in place, then gone again while the program runs.
    for (const bool there : {true, false}) {
        SCOPED_TRACE(there);
        if (there)
            ASSERT_TRUE(QDir().mkpath(chosen));
        else
            ASSERT_TRUE(QDir(chosen).removeRecursively());
        // Opening the menu checks the folder again. The flag and the menu item then follow whether
        // the folder exists at that moment.
        status->popup(QPoint(10, 10));
        EXPECT_EQ(defaults()->boolForKey(QStringLiteral("backupdirismissing")), !there);
        EXPECT_EQ(says(QStringLiteral("Backup directory not found.")), !there);
        // Hidden so that the next popup is a fresh opening and checks the folder again.
        status->hide();
    }
}

TEST_F(TDWAppControllerStartup, TheMainWindowFallsBackToTheFirstAccountWhenTheLastShownOneIsGone)
{
    // b@ is added before a@, yet a@ is chosen below, so the fallback does not follow the order in
    // which accounts were added.
    prepareReturningUser({QStringLiteral("b@example.com"), QStringLiteral("a@example.com")});
    defaults()->setString(QStringLiteral("deleted@example.com"), QStringLiteral("lastCurrentAccountUsername"));
    makeController();
    launch();

    ASSERT_TRUE(controller->windows()->mainWindowController());
    EXPECT_EQ(controller->windows()->currentAccountUsername(), QStringLiteral("a@example.com"));
    // The fallback account is also written back as the remembered one.
    EXPECT_EQ(defaults()->stringForKey(QStringLiteral("lastCurrentAccountUsername")), QStringLiteral("a@example.com"));
}

TEST_F(TDWAppControllerStartup, TheBackupSchedulerReadsTheStatusManagersGlobalStatus)
{
    // An enabled service that was never backed up: the backup is incomplete.
    prepareReturningUser();
    defaults()->setInteger(86400, QStringLiteral("SecondsBetweenBackups"));
    makeController();
    launch();
    ASSERT_TRUE(startupFinished);
    // By the test's opening comment, this global status is that of a service enabled but never
    // backed up.
    ASSERT_EQ(controller->statusMgr()->globalStatus(), 2);
    // While the status is as asserted, the interval is 3600 even though the setting is 86400. Once
    // DontIgnoreBackupIntervalWhenBackupIncomplete is set, the setting applies, and it is read at
    // each call without a restart.
    EXPECT_EQ(controller->backupScheduler()->getBackupInterval(), 3600);
    defaults()->setBool(true, QStringLiteral("DontIgnoreBackupIntervalWhenBackupIncomplete"));
    EXPECT_EQ(controller->backupScheduler()->getBackupInterval(), 86400);
}

TEST_F(TDWAppControllerStartup, QuittingEndsTheBackupSchedulerAndItsObservers)
{
    prepareReturningUser();
    makeController();
    launch();
    ASSERT_TRUE(startupFinished);
    ASSERT_TRUE(controller->backupScheduler());
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    center.post(TDWNotifications::ExcludeRulesChanged);
    // makeRuleUpdate's operation counts its runs, so one post leads to one rule update.
    ASSERT_TRUE(waitFor([this] { return ruleUpdatesRun == 1; }));

    // A rule update still under way is waited for; none starts afterwards.
    center.post(TDWNotifications::ExcludeRulesChanged);
    // The controller is destroyed right after a second post, while that update may still be queued
    // or running.
    controller.reset();
    // The count is taken after destruction. None of the posts below may start any further update.
    const int ran = ruleUpdatesRun;
    for (const TDWNotificationName name : {TDWNotifications::ExcludeRulesChanged, TDWNotifications::MailFolderSelectionsChanged, TDWNotifications::NewAccount, TDWNotifications::AccountUpdate, TDWNotifications::CalendarAccessSettingsChanged})
        center.post(name, nullptr, {{TDWNotifications::AccountUsernameKey, QStringLiteral("returning@example.com")}});
    // Delivers anything queued by the posts before the count is checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(ruleUpdatesRun, ran);
}

// The program's end: what the windows left for later deletion (an item list,
// whose deletion waits for its status refresh on a worker) goes while the
// stores are still open, and the stores are dropped before the context goes,
// so that no worker still asking for them finds them being closed.
TEST_F(TDWAppControllerStartup, ClosingDownDeletesWhatTheWindowsLeftBeforeTheStoresGo)
{
    prepareReturningUser();
    makeController();
    launch();
    ASSERT_TRUE(startupFinished);
    // An item list as the main window keeps one, let go of on the main thread.
    auto loaded = std::make_unique<TDWDataSet>(*engine, TDWDataSet::Query{});
    const QPointer<TDWDataSet> itemList = loaded.get();
    bool storesOpenAtItsDeletion = false;
    QObject::connect(itemList, &QObject::destroyed,
                     [this, &storesOpenAtItsDeletion] { storesOpenAtItsDeletion = engine->masterStore().persistentStoreCoordinator() != nullptr; });
    // Handing the list to the main thread and dropping the handle does not delete it at once; the
    // next assertion shows it still alive.
    TDWDataSet::handedToMainThread(std::move(loaded)).reset();
    ASSERT_TRUE(itemList);

    // closeDown must clear the controller and delete the pending item list while the stores are
    // open, then drop the coordinator and store manager.
    TDWProgram::closeDown(controller, engine.get());
    EXPECT_FALSE(controller);
    EXPECT_FALSE(itemList);
    EXPECT_TRUE(storesOpenAtItsDeletion);
    EXPECT_FALSE(engine->masterStore().persistentStoreCoordinator());
    EXPECT_FALSE(engine->masterStore().storeMgr());
}

TEST_F(TDWAppControllerStartup, TheFirstLaunchThatFindsMail2UnsetBacksUpAtOnceAndOnlyThatOnce)
{
    prepareReturningUser();
    // With "mail2" unset, this launch backs up at once and sets the flag, so the next launch does
    // not.
    defaults()->removeObjectForKey(QStringLiteral("mail2"));
    makeController();
    launch();

    ASSERT_TRUE(startupFinished);
    EXPECT_EQ(backupRunsMade, 1);
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("mail2")));
}

TEST_F(TDWAppControllerStartup, BackgroundAppShowsNoWindowButTheStatusItem)
{
    // Forces the tray to count as available. The scope guard restores the probe on any exit, a
    // failed ASSERT included.
    TDWTrayWatch::setAvailabilityProbe([] { return true; });
    const auto noProbe = qScopeGuard([] { TDWTrayWatch::setAvailabilityProbe({}); });
    prepareReturningUser();
    defaults()->setBool(true, QStringLiteral("backgroundapp"));
    makeController();
    launch();

    ASSERT_TRUE(startupFinished);
    EXPECT_FALSE(controller->windows()->mainWindowController());
    // Every top-level widget, not just the main window, must be hidden.
    for (QWidget *window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->isVisible()) << window->windowTitle().toStdString();
    EXPECT_TRUE(controller->statusItemMgr());
}

// Without a tray the status icon cannot be seen: running in the background
// would leave no way in, so the main window shows, with the status menu.
TEST_F(TDWAppControllerStartup, BackgroundAppWithoutATrayShowsTheMainWindow)
{
    // Unlike the test above, no probe is set, so the offscreen platform reports no tray.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    prepareReturningUser();
    defaults()->setBool(true, QStringLiteral("backgroundapp"));
    makeController();
    launch();

    ASSERT_TRUE(startupFinished);
    ASSERT_TRUE(controller->windows()->mainWindowController());
    QMainWindow *main = controller->windows()->mainWindowController()->window();
    EXPECT_TRUE(main->isVisible());
    bool carriesStatusMenu = false;
    // Stays true once any menu bar item carries the status item's menu.
    for (QAction *item : main->menuBar()->actions())
        carriesStatusMenu = carriesStatusMenu || (item->menu() && item->menu() == controller->statusItemMgr()->menu());
    EXPECT_TRUE(carriesStatusMenu);
}

// The data folder cannot be made: a file stands where it goes.
TEST_F(TDWAppControllerStartup, ADataFolderThatCannotBeMadeIsShownAndStopsStartUp)
{
    QFile blocker(dataFolder());
    // The parent folder is made first so that the blocking file can be created where the data
    // folder belongs.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dataFolder()).absolutePath()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    makeController();
    // Captured before launch so that any attempt to open a store is logged and can be checked
    // below.
    tdwtest::LogCapture log;
    launch();
    // Whatever was queued meanwhile has run.
    QCoreApplication::processEvents();

    EXPECT_EQ(stops, QList<int>{EXIT_FAILURE});
    ASSERT_EQ(prompted->errors.size(), 1);
    // The folder's own failure, not a store failure that follows from it.
    EXPECT_EQ(prompted->errors.first(), QStringLiteral("Tidewell's data folder %1 is a file, not a folder").arg(dataFolder()));
    // Nothing went on to look at a store that has nowhere to be.
    EXPECT_FALSE(log.contains(QStringLiteral("Unable to upgrade")));
    EXPECT_FALSE(controller->migratingDatabaseWindowController());
    EXPECT_FALSE(controller->firstTimeUserController());
    EXPECT_FALSE(engine->masterStore().storeMgr());
    EXPECT_FALSE(startupFinished);
}

// A store made unreadable: its file overwritten, and the log its close left
// gone with the rest of it.
void overwriteStore(const QString &path)
{
    // Truncates the store and fills it with 4096 bytes that are not a database.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(4096, 'x'));
    file.close();
    for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

TEST_F(TDWAppControllerStartup, AStoreThatCannotBeReadIsShownAndStopsStartUp)
{
    prepareReturningUser();
    // The master store written by prepareReturningUser is overwritten in place.
    overwriteStore(TDWFileMgr::dataFilePath());
    makeController();
    launch();
    QCoreApplication::processEvents();

    EXPECT_EQ(stops, QList<int>{EXIT_FAILURE});
    ASSERT_EQ(prompted->errors.size(), 1);
    EXPECT_TRUE(prompted->errors.first().startsWith(QStringLiteral("Unable to read the metadata store.")));
    EXPECT_FALSE(controller->windows()->mainWindowController());
    EXPECT_FALSE(controller->firstTimeUserController());
    EXPECT_FALSE(engine->masterStore().storeMgr());
    EXPECT_FALSE(startupFinished);
    // The unreadable file is left as it was for the user or support to look at.
    EXPECT_EQ(QFileInfo(TDWFileMgr::dataFilePath()).size(), 4096);
}

TEST_F(TDWAppControllerStartup, AnAccountStoreThatCannotBeReadIsShownAndStopsStartUp)
{
    prepareReturningUser();
    QString accountStore;
    {
        TDWMasterStore &master = engine->masterStore();
        master.setPersistentStoreCoordinator(master.persistentStoreCoordinatorMigrating(false));
        // The store manager is opened briefly, only to learn the account store's file path.
        auto storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(master.persistentStoreCoordinator(), master.masterStore());
        ASSERT_TRUE(storeMgr);
        const TDWPersistentStorePtr store = storeMgr->storeForAccountUsername(QStringLiteral("returning@example.com"), QStringLiteral("mail"));
        ASSERT_TRUE(store);
        accountStore = store->path();
        // The coordinator is dropped again so that launch opens the stores itself and meets the
        // damaged file.
        master.setPersistentStoreCoordinator(nullptr);
    }
    overwriteStore(accountStore);
    makeController();
    launch();
    QCoreApplication::processEvents();

    EXPECT_EQ(stops, QList<int>{EXIT_FAILURE});
    // Only the single message from unableToReadCoreDataMsg is shown.
    EXPECT_EQ(prompted->errors, QStringList{TDWMasterStore::unableToReadCoreDataMsg()});
    EXPECT_FALSE(controller->windows()->mainWindowController());
    EXPECT_FALSE(startupFinished);
}

TEST_F(TDWAppControllerStartup, TheMonitorIsStartedWhenInstalledAndOnlyThatProcessIsEndedAtQuit)
{
    const QString folder = tdwtest::freshDir(QStringLiteral("monitor"));
    const QString program = QDir(folder).filePath(QStringLiteral("tidewell-monitor"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec sleep 300\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    // Another monitor that this run did not start.
    QProcess other;
    // Started by the test itself, not by the controller, so quitting must leave it alone.
    other.start(program, {});
    ASSERT_TRUE(other.waitForStarted());

    prepareReturningUser();
    // Quitting asks no question, so quitConfirming stops the program at once.
    defaults()->setBool(true, QStringLiteral("QuitNoPrompt_v2"));
    makeController();
    controller->setMonitorProgram(program);
    launch();
    ASSERT_TRUE(controller->monitorApp()->isRunning());
    // A different process id shows that the controller started its own monitor rather than
    // adopting the running one.
    EXPECT_NE(controller->monitorApp()->processId(), other.processId());

    controller->quitFlow()->quitConfirming();

    EXPECT_EQ(stops, QList<int>{EXIT_SUCCESS});
    EXPECT_FALSE(controller->monitorApp()->isRunning());
    // Quit ended only the monitor the controller started.
    EXPECT_EQ(other.state(), QProcess::Running);
    // The test's own process is killed and reaped here, since the program will not end it.
    other.kill();
    other.waitForFinished();
}

TEST_F(TDWAppControllerStartup, AMissingMonitorIsNotStartedAndStartUpGoesOn)
{
    prepareReturningUser();
    makeController();
    // The path lies in a fresh, empty folder, so no program exists there.
    controller->setMonitorProgram(QDir(tdwtest::freshDir()).filePath(QStringLiteral("tidewell-monitor")));
    launch();

    EXPECT_TRUE(startupFinished);
    EXPECT_FALSE(controller->monitorApp()->isRunning());
}

TEST_F(TDWAppControllerStartup, PasswordsGivenToAccountUpdatesReachTheKeychainManagersCache)
{
    makeController();
    launch();
    auto moc = engine->masterStore().newMoc();
    ASSERT_TRUE(moc);

    ASSERT_TRUE(TDWAccount::addAccountWithUsername(*engine, QStringLiteral("new@example.com"), QStringLiteral("secret"), 1, {QStringLiteral("mail")},
                                                   false, *moc));

    // The password given when the account was added is read back through the engine's keychain.
    EXPECT_EQ(engine->keychain().passwordForUsername(QStringLiteral("new@example.com")), QStringLiteral("secret"));
}

// The menu items' enabling, by the item's action.
TEST_F(TDWAppControllerStartup, MenuItemsAreEnabledOnlyWhenTheyCanAct)
{
    makeController();
    // Looks only in the top-level menus, not in submenus. A missing item fails the test and counts
    // as disabled.
    auto item = [this](const char *selector) {
        for (QMenu *menu : controller->appMenus()->menus())
            for (QAction *action : menu->actions())
                if (action->objectName() == QLatin1String(selector))
                    return controller->appMenus()->validateMenuItem(action);
        ADD_FAILURE() << "no menu item " << selector;
        return false;
    };
    // Before the store is open.
    EXPECT_FALSE(item("showMainWindow:"));
    EXPECT_FALSE(item("showPrefsWindow:"));
    EXPECT_TRUE(item("quitConfirming:"));

    // The two launch steps are called directly, without launch(), so the state while the upgrade
    // window runs can be checked before the event loop turns.
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    // The upgrade window runs (a new user passes through it): no quitting meanwhile.
    ASSERT_TRUE(controller->migrationInProgress());
    EXPECT_FALSE(item("quitConfirming:"));
    ASSERT_TRUE(waitFor([this] { return controller->firstTimeUserController() != nullptr; }));
    EXPECT_TRUE(item("quitConfirming:"));
    // No account yet, and the first run is not over.
    EXPECT_FALSE(item("showMainWindow:"));
    EXPECT_FALSE(item("showPrefsWindow:"));
    EXPECT_TRUE(item("showFaq:"));

    // Validation reads the current state at each call. Adding an account and setting
    // "firsttimev25" is enough to enable both window items.
    auto moc = engine->masterStore().newMoc();
    ASSERT_TRUE(TDWAccount::addAccountWithUsername(*engine, QStringLiteral("a@example.com"), {}, 1, {QStringLiteral("mail")}, false, *moc));
    defaults()->setBool(true, QStringLiteral("firsttimev25"));
    EXPECT_TRUE(item("showMainWindow:"));
    EXPECT_TRUE(item("showPrefsWindow:"));
}

TEST_F(TDWAppControllerStartup, SettingTheCurrentAccountRemembersItAndTellsTheWindows)
{
    makeController();
    PostedNames posted;
    TDWNotificationInfo lastUserInfo;
    // The observer's lambda captures lastUserInfo by reference, so it is removed at the end of the
    // test, before that local goes.
    const auto token = TDWNotificationCenter::defaultCenter().addObserver(
        TDWNotifications::UsernameSelected, [&](const TDWNotification &n) { lastUserInfo = n.userInfo(); });

    controller->windows()->setCurrentAccountUsername(QStringLiteral("a@example.com"));
    EXPECT_EQ(lastUserInfo.value(TDWNotifications::AccountUsernameKey).toString(), QStringLiteral("a@example.com"));
    EXPECT_EQ(defaults()->stringForKey(QStringLiteral("lastCurrentAccountUsername")), QStringLiteral("a@example.com"));

    // None: an empty user info, and the remembered account stays.
    controller->windows()->setCurrentAccountUsername({});
    EXPECT_TRUE(lastUserInfo.isEmpty());
    EXPECT_EQ(defaults()->stringForKey(QStringLiteral("lastCurrentAccountUsername")), QStringLiteral("a@example.com"));
    // One UsernameSelected post for each of the two calls.
    EXPECT_EQ(posted.names.count(TDWNotifications::UsernameSelected), 2);
    TDWNotificationCenter::defaultCenter().removeObserver(token);
}

using TDWAppControllerQuit = AppFixture;

TEST_F(TDWAppControllerQuit, QuitNoPromptQuitsWithoutQuestions)
{
    prepareReturningUser();
    defaults()->setBool(true, QStringLiteral("QuitNoPrompt_v2"));
    makeController();
    bool inLoginItems = false;
    // Only the login-items query is given, and it reports false.
    controller->setLoginItems({{}, [&] { return inLoginItems; }, {}, {}});
    launch();

    controller->quitFlow()->quitConfirming();

    EXPECT_TRUE(prompted->asked.isEmpty());
    EXPECT_EQ(stops, QList<int>{EXIT_SUCCESS});
    // The quit counts as the user's own choice.
    EXPECT_TRUE(controller->quitFlow()->userSaidQuit());
}

TEST_F(TDWAppControllerQuit, QuitDuringTheFirstRunAsksNothing)
{
    makeController();
    // Even without QuitNoPrompt_v2, quitting during the first run asks nothing.
    controller->setLoginItems({{}, [] { return false; }, {}, {}});
    launch();
    ASSERT_TRUE(controller->firstTimeUserController());

    controller->quitFlow()->quitConfirming();

    EXPECT_TRUE(prompted->asked.isEmpty());
    EXPECT_EQ(stops, QList<int>{EXIT_SUCCESS});
}

TEST_F(TDWAppControllerQuit, TheQuitQuestionsAnswers)
{
    struct Case
    {
        const char *name;
        bool inLoginItems;
        TDWAppPrompts::QuitAnswer answer;
        QStringList asked;
        bool quits;
        bool suppressed;
        int loginItemsAdded;
    };
    using C = TDWAppPrompts::QuitChoice;
    // Ticking "do not ask again" together with Don't Quit does not store the setting. Quit And
    // Start At Login adds the login item once, and no second question follows.
    const Case cases[] = {
        {"quit", true, {C::Quit, false}, {QStringLiteral("quit")}, true, false, 0},
        {"quit, do not ask again", true, {C::Quit, true}, {QStringLiteral("quit")}, true, true, 0},
        {"don't quit (the box is not stored)", true, {C::DontQuit, true}, {QStringLiteral("quit")}, false, false, 0},
        // Answered once; no start-at-login question follows.
        {"quit, but start at login", false, {C::QuitAndStartAtLogin, false}, {QStringLiteral("quit+login")}, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepareReturningUser();
        makeController();
        int added = 0;
        bool inLoginItems = c.inLoginItems;
        controller->setLoginItems({{}, [&] { return inLoginItems; }, [&] { ++added; inLoginItems = true; }, {}});
        launch();
        // Set after launch so that nothing during start-up can take the scripted answer.
        prompts->quitAnswers = {c.answer};

        controller->quitFlow()->quitConfirming();
        // A quit may complete only later in the event loop, so its stop is waited for.
        if (c.quits) {
            EXPECT_TRUE(waitFor([this] { return !stops.isEmpty(); }));
        }

        EXPECT_EQ(prompted->asked, c.asked);
        EXPECT_EQ(stops.isEmpty(), !c.quits);
        EXPECT_EQ(defaults()->boolForKey(QStringLiteral("QuitNoPrompt_v2")), c.suppressed);
        EXPECT_EQ(added, c.loginItemsAdded);

        // Each case restarts in fresh folders with fresh records. The new log reaches the next
        // ScriptedPrompts because makeController passes `prompted` to it.
        TearDown();
        SetUp();
        stops.clear();
        startupFinished = false;
        prompted = std::make_shared<ScriptedPrompts::Log>();
    }
}

TEST_F(TDWAppControllerQuit, TerminatingAsksOnceToStartAtLoginWhenTheUserHasNotSaidQuit)
{
    prepareReturningUser();
    makeController();
    int added = 0;
    bool inLoginItems = false;
    // The third member, as the counter shows, adds the login item and makes the query report it
    // from then on.
    controller->setLoginItems({{}, [&] { return inLoginItems; }, [&] { ++added; inLoginItems = true; }, {}});
    launch();
    prompts->startAtLoginAnswers = {{TDWAppPrompts::StartAtLoginChoice::StartAtLogin, false}};

    // Choosing Start At Login cancels this termination and adds the login item once. The program
    // then quits later by itself.
    EXPECT_EQ(controller->quitFlow()->applicationShouldTerminate(), TDWQuitFlow::TerminateReply::Cancel);
    EXPECT_EQ(added, 1);
    EXPECT_TRUE(controller->quitFlow()->userSaidQuit());
    // The delayed quit asks nothing more.
    ASSERT_TRUE(waitFor([this] { return !stops.isEmpty(); }));
    EXPECT_EQ(prompted->asked, QStringList{QStringLiteral("startAtLogin")});
}

TEST_F(TDWAppControllerQuit, NoThanksWithTheBoxTickedNeverAsksAgain)
{
    prepareReturningUser();
    makeController();
    controller->setLoginItems({{}, [] { return false; }, {}, {}});
    launch();
    prompts->startAtLoginAnswers = {{TDWAppPrompts::StartAtLoginChoice::NoThanks, true}};

    // Both calls terminate at once. The question is asked only the first time, because "No Thanks"
    // with the box ticked sets QuitNoPrompt_v2.
    EXPECT_EQ(controller->quitFlow()->applicationShouldTerminate(), TDWQuitFlow::TerminateReply::Now);
    EXPECT_EQ(controller->quitFlow()->applicationShouldTerminate(), TDWQuitFlow::TerminateReply::Now);
    EXPECT_EQ(prompted->asked, QStringList{QStringLiteral("startAtLogin")});
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("QuitNoPrompt_v2")));
}

// The entry the user moved to in the source list just before quitting is in
// the defaults file once the program has gone, and selected again at the next
// start: the memory's wait for a pause loses nothing.
TEST_F(TDWAppControllerQuit, TheSourceListsEntryIsSelectedAgainAtTheNextStart)
{
    prepareReturningUser();
    defaults()->setBool(true, QStringLiteral("QuitNoPrompt_v2"));
    makeController();
    controller->setLoginItems({{}, [] { return false; }, {}, {}});
    launch();
    ASSERT_TRUE(startupFinished) << prompted->errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(controller->windows()->mainWindowController());
    TDWSourceListView *list = controller->windows()->mainWindowController()->sourceList();
    // The list selects an entry on its own after start-up; that entry is remembered as the
    // starting point.
    ASSERT_TRUE(waitFor([&] { return !list->selectedPersistentId().isEmpty(); }));
    const QString first = list->selectedPersistentId();
    list->setFocus();
    // A Down key press moves the selection to a different entry, which is the one that must
    // survive the restart.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(waitFor([&] { return list->selectedPersistentId() != first; })) << first.toStdString();
    const QString moved = list->selectedPersistentId();

    controller->quitFlow()->quitConfirming();
    ASSERT_EQ(stops, QList<int>{EXIT_SUCCESS});
    // As main() does once the event loop has stopped.
    controller.reset();
    const QString key = QStringLiteral("selected_TDWSourceView_returning@example.com");
    const QString path = defaults()->path();
    // A separate TDWUserDefaults on the same file path reads what was actually written, rather
    // than what is held in memory.
    EXPECT_TRUE(waitFor([&] { return TDWUserDefaults(path).stringArrayForKey(key) == QStringList{moved}; }))
        << TDWUserDefaults(path).stringArrayForKey(key).join(QLatin1Char(',')).toStdString();

    stops.clear();
    startupFinished = false;
    // The engine context and settings carry over, since no TearDown or SetUp ran, so this is a
    // second start of the same user.
    makeController();
    controller->setLoginItems({{}, [] { return false; }, {}, {}});
    launch();
    ASSERT_TRUE(startupFinished);
    ASSERT_TRUE(controller->windows()->mainWindowController());
    list = controller->windows()->mainWindowController()->sourceList();
    EXPECT_TRUE(waitFor([&] { return list->selectedPersistentId() == moved; })) << list->selectedPersistentId().toStdString();
}

// A restore that needs the main thread before it can finish (an alert, a
// blocking post) while the user quits: the quit waits for it and completes.
TEST_F(TDWAppControllerQuit, QuitDuringARunningRestoreWaitsForItAndCompletes)
{
    prepareReturningUser();
    defaults()->setBool(true, QStringLiteral("QuitNoPrompt_v2"));
    makeController();
    launch();
    PostedNames posted;

    QSemaphore restoreStarted;
    std::atomic<bool> mainThreadAnswered = false;
    std::atomic<bool> restoreFinished = false;
    // The operation signals that it has started, then queues a call on the main thread and waits
    // for it for up to 20 seconds.
    controller->recoveryQueue()->addOperationWithBlock([&] {
        restoreStarted.release();
        QSemaphore answered;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { answered.release(); }, Qt::QueuedConnection);
        // Bounded only so that a main thread that never answers fails the
        // test instead of hanging it.
        mainThreadAnswered = answered.tryAcquire(1, 20000);
        restoreFinished = true;
    });
    // The quit is made only once the operation is running.
    ASSERT_TRUE(restoreStarted.tryAcquire(1, 20000));
    EXPECT_TRUE(controller->recoveryQueue()->inProgress());

    // The restore waits for the main thread while the quit waits for the restore.
    // mainThreadAnswered being true shows that the quit's wait let queued calls run.
    controller->quitFlow()->quitConfirming();

    EXPECT_EQ(stops, QList<int>{EXIT_SUCCESS});
    EXPECT_TRUE(restoreFinished);
    EXPECT_TRUE(mainThreadAnswered);
    EXPECT_FALSE(controller->recoveryQueue()->inProgress());
    ASSERT_TRUE(waitFor([&] { return posted.names.contains(TDWNotifications::RecoveryComplete); }));
    QList<TDWNotificationName> recovery = posted.names;
    // Only the recovery notifications are kept: in progress, then complete, once each.
    recovery.removeIf([](TDWNotificationName name) { return name != TDWNotifications::RecoveryInProgress && name != TDWNotifications::RecoveryComplete; });
    EXPECT_EQ(recovery, (QList<TDWNotificationName>{TDWNotifications::RecoveryInProgress, TDWNotifications::RecoveryComplete}));
}

// A browser's restore whose target is still being prepared on a worker when
// the user quits: the quit waits until its request has run and its result
// has taken the path (on a worker too), the user's old folder replaced whole.
TEST_F(TDWAppControllerQuit, QuitWhileABrowserRestoreIsPreparedWaitsUntilItsResultIsPlaced)
{
    prepareReturningUser();
    defaults()->setBool(true, QStringLiteral("QuitNoPrompt_v2"));
    makeController();
    launch();
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString path = QDir(out.path()).filePath(QStringLiteral("Restored"));
    // The target already holds an "old" folder, which must not survive the restore.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/old")));
    TDWStagedRestore::Request request;
    request.path = path;
    request.kind = TDWRestoreTarget::Kind::Folder;
    request.multipleTopLevel = true;
    TDWStagedRestore *restore = TDWStagedRestore::start(
        controller->engine(), request, [this](const std::shared_ptr<TDWRecoveryUserOperation> &operation) { controller->addRecoveryOperation(operation); });
    QList<bool> ended;
    QObject::connect(restore, &TDWStagedRestore::ended, [&ended](bool placed) { ended << placed; });

    controller->quitFlow()->quitConfirming();

    EXPECT_EQ(stops, QList<int>{EXIT_SUCCESS});
    // The restore ended exactly once, with its result placed, before the program stopped.
    EXPECT_EQ(ended, QList<bool>{true});
    EXPECT_EQ(TDWStagedRestore::underWay(), 0);
    EXPECT_TRUE(QFileInfo(path).isDir());
    // The path exists but holds nothing: the old contents were replaced whole, not merged.
    EXPECT_EQ(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // Nothing but the restored folder is left beside it, so no staging leftovers remain.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Restored")});
}

TEST_F(TDWAppControllerQuit, QuittingRemovesTheQuickLookFolder)
{
    prepareReturningUser();
    defaults()->setBool(true, QStringLiteral("QuitNoPrompt_v2"));
    makeController();
    launch();
    const QString quickLook = TDWMasterStore::quickLookFolder();
    // A subfolder gives the removal something nested to delete.
    ASSERT_TRUE(QDir().mkpath(QDir(quickLook).filePath(QStringLiteral("preview"))));

    controller->quitFlow()->quitConfirming();

    EXPECT_FALSE(QFileInfo::exists(quickLook));
}

} // namespace

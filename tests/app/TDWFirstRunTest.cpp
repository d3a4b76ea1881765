// The first run through the application's own start-up: the settings page,
// the first account's sheet with its sign-in in the (test's) browser against
// the fake Google server, and what the run leaves behind; and Cancel on every
// page, which ends the application from the main thread without a trace.
#include "AppTestSupport.h"

#include "FakeGoogleServer.h"
#include "TestBrowser.h"
#include "TestSupport.h"

#include "accounts/TDWGoogleEndpoints.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "loginitem/TDWLoginItemMgr.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "ui/accounts/TDWAccountViewController.h"
#include "ui/accounts/TDWAuthViewController.h"
#include "ui/common/TDWContentView.h"
#include "ui/firstrun/TDWFirstTimeUserController.h"
#include "ui/firstrun/TDWInitConfigViewController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

using namespace apptest;

namespace {

// The address typed into the account view; SetUp deletes its cached credential, and the full run
// expects it in each NewAccount notification, as the current account and as a stored account.
const QString FirstAccount = QStringLiteral("first.user@example.com");

// Records NewAccount and FirstTimeDone notifications into posted and drives the first-run window
// page by page; each test calls makeController and then launch from AppFixture before using
// firstRun().
class TDWFirstRunTest : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Removing the launcher entry first lets the full run show that start-at-login created it
        // and the cancel test show that nothing did; a file left by an earlier test would pass the
        // one and fail the other.
        QFile::remove(TDWLoginItemMgr::launcherEntryPath());
        // An earlier test's sign-in stays cached in the keychain manager for the whole process.
        engine->keychain().deleteCredentialForUsername(FirstAccount);
        // The empty filter delivers every notification and the lambda keeps the two names; each
        // record is "name class username", with "-" for no object and nothing after the last space
        // when userInfo lacks the username, as for FirstTimeDone.
        m_observer = TDWNotificationCenter::defaultCenter().addObserver({}, [this](const TDWNotification &n) {
            if (n.name() == TDWNotifications::NewAccount || n.name() == TDWNotifications::FirstTimeDone)
                posted << n.name().toString() + QLatin1Char(' ') + QString::fromLatin1(n.object() ? n.object()->metaObject()->className() : "-") + QLatin1Char(' ')
                              + n.userInfo().value(TDWNotifications::AccountUsernameKey).toString();
        });
    }
    void TearDown() override
    {
        // The observer captures this, so it is removed before the base teardown; otherwise a later
        // post would write into a destroyed fixture.
        TDWNotificationCenter::defaultCenter().removeObserver(m_observer);
        AppFixture::TearDown();
    }

    // Null once the first-run flow is over, which the full run waits for at its end.
    TDWFirstTimeUserController *firstRun() const { return controller->firstTimeUserController(); }

    // A button of the page the first-run window shows now.
    QPushButton *button(const char *name) const
    {
        // Only the page now shown is searched, by object name; a missing button is reported with
        // its name but the test goes on.
        QWidget *page = TDWContentView::current(firstRun()->window());
        QPushButton *found = page ? page->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
        EXPECT_TRUE(found) << name;
        return found;
    }

    // The settings page's Continue, then the account view filled in.
    void fillInFirstAccount(const QStringList &services)
    {
        // Continue on the settings page creates the account flow controller; the assertions check
        // that the account view is now the page shown before its fields are touched.
        button("continue")->click();
        ASSERT_TRUE(firstRun()->accountFlowController());
        QWidget *accountView = firstRun()->accountFlowController()->accountViewController()->view();
        ASSERT_EQ(TDWContentView::current(firstRun()->window()), accountView);
        accountView->findChild<QLineEdit *>(QStringLiteral("usernameField"))->setText(FirstAccount);
        // Every checkbox on the view is set, so services not listed end unchecked: with
        // {"contacts"}, any box not named "contacts" is cleared.
        for (QCheckBox *service : accountView->findChildren<QCheckBox *>())
            service->setChecked(services.contains(service->objectName()));
    }

    // One entry per matching notification in posting order, compared whole in the full run and
    // expected empty after a cancel.
    QStringList posted;

private:
    TDWNotificationCenter::Token m_observer;
};

TEST_F(TDWFirstRunTest, AFullFirstRunSignsTheFirstAccountInAndLeavesTheSettingsBehind)
{
    tdwtest::FakeGoogleServer google;
    tdwtest::RecordingUrlHandler browser;
    makeController();
    // Started after makeController because its only client is the id and secret TDWGoogleEndpoints
    // gives for this engine.
    ASSERT_TRUE(google.start(
        QJsonObject{{QStringLiteral("clients"), QJsonObject{{TDWGoogleEndpoints::clientId(*engine), TDWGoogleEndpoints::clientSecret(*engine)}}}}));
    launch();
    ASSERT_TRUE(firstRun());
    ASSERT_TRUE(firstRun()->window()->isVisible());

    // Back on the account view returns to the settings page, which keeps what was chosen.
    firstRun()->initConfigViewController()->view()->findChild<QLineEdit *>(QStringLiteral("emailAddress"))->setText(QStringLiteral("news@example.com"));
    // Filling, going back and filling again shows Back returns to the settings page with the
    // entered address kept.
    fillInFirstAccount({QStringLiteral("contacts"), QStringLiteral("calendar")});
    button("back")->click();
    ASSERT_EQ(TDWContentView::current(firstRun()->window()), firstRun()->initConfigViewController()->view());
    EXPECT_EQ(firstRun()->initConfigViewController()->emailAddress(), QStringLiteral("news@example.com"));
    fillInFirstAccount({QStringLiteral("contacts"), QStringLiteral("calendar")});
    // This Continue, on the account view, starts the sign-in; the handler then receives the
    // sign-in URL.
    button("continue")->click();

    // The sign-in page opens in the browser; the user allows access there.
    ASSERT_TRUE(waitFor([&] { return !browser.opened.isEmpty(); }));
    ASSERT_TRUE(firstRun()->accountFlowController()->authViewController());
    // answerConsent plays the user's allow against the opened URL; 200 shows the consent page
    // answered before start-up is awaited.
    EXPECT_EQ(tdwtest::TestBrowser::answerConsent(browser.opened.first(), QStringLiteral("allow")).response.statusCode(), 200);
    ASSERT_TRUE(waitFor([this] { return startupFinished; }));

    // Every start-up flag must be set after a finished run; the streamed name says which one is
    // not.
    for (const char *flag : {"firsttime", "firsttimev2", "firsttimev25", "doneoauth", "tw216fix"})
        EXPECT_TRUE(defaults()->boolForKey(QString::fromLatin1(flag))) << flag;
    EXPECT_EQ(defaults()->stringForKey(QStringLiteral("BKEmailAddress")), QStringLiteral("news@example.com"));
    // SetUp deleted any earlier launcher entry, so its presence shows this run wrote it.
    EXPECT_TRUE(QFileInfo(TDWLoginItemMgr::launcherEntryPath()).isFile()); // start at login was left on
    EXPECT_TRUE(QFileInfo(TDWFileMgr::defaultBackupLocation()).isDir());
    const QString newAccount = TDWNotifications::NewAccount.toString();
    // Order matters: NewAccount from the account flow controller, then from the first-time
    // controller, both for the first account, then FirstTimeDone with no username.
    EXPECT_EQ(posted, (QStringList{newAccount + QStringLiteral(" TDWAccountFlowController ") + FirstAccount,
                                   newAccount + QStringLiteral(" TDWFirstTimeUserController ") + FirstAccount,
                                   TDWNotifications::FirstTimeDone.toString() + QStringLiteral(" TDWFirstTimeUserController ")}));
    EXPECT_EQ(controller->windows()->currentAccountUsername(), FirstAccount);
    ASSERT_TRUE(controller->windows()->mainWindowController());
    {
        // A new context from the master store reads the account as saved: contacts was checked,
        // mail was not.
        const auto moc = engine->masterStore().newMoc();
        const TDWAccount::Ptr account = TDWAccount::byUsername(FirstAccount, *moc, nullptr);
        ASSERT_TRUE(account);
        EXPECT_TRUE(account->enabledForService(QStringLiteral("contacts")));
        EXPECT_FALSE(account->enabledForService(QStringLiteral("mail")));
    }
    // The first-time controller goes away once the run is done, so firstRun() turns null.
    EXPECT_TRUE(waitFor([this] { return !firstRun(); }));
}

// Cancel on any page closes the window and ends the application, asked on
// the main thread, with nothing written: the next launch is a first run again.
// Escape, pressed in a control of the page, is Cancel.
enum class CancelBy { Button, EscapeKey };

// The parameter is the page reached, 0 settings, 1 account view, 2 sign-in view, and the way
// Cancel is given.
class TDWFirstRunCancelTest : public TDWFirstRunTest, public ::testing::WithParamInterface<std::tuple<int, CancelBy>>
{
};

TEST_P(TDWFirstRunCancelTest, EndsTheApplicationFromTheMainThreadWithoutATrace)
{
    tdwtest::RecordingUrlHandler browser; // the sign-in page goes nowhere
    makeController();
    QList<QThread *> stoppedOn;
    // Each stopped emission adds the current thread, so one entry equal to the main thread means a
    // single stop there.
    QObject::connect(controller.get(), &TDWAppController::stopped, [&] { stoppedOn << QThread::currentThread(); });
    launch();
    ASSERT_TRUE(firstRun());
    const auto [pageNumber, cancelBy] = GetParam();
    // Pages build on each other: page 1 fills the account view, and page 2 continues from it and
    // waits for the sign-in URL.
    if (pageNumber >= 1)
        fillInFirstAccount({QStringLiteral("contacts")});
    if (pageNumber >= 2) {
        button("continue")->click();
        ASSERT_TRUE(firstRun()->accountFlowController()->authViewController());
        ASSERT_TRUE(waitFor([&] { return !browser.opened.isEmpty(); }));
    }
    // Taken before the cancel so visibility can still be checked afterwards.
    QWidget *window = firstRun()->window();

    if (cancelBy == CancelBy::Button) {
        button("cancel")->click();
    } else {
        QWidget *page = TDWContentView::current(window);
        QWidget *control = page->findChild<QLineEdit *>();
        // Escape goes to the page's first line edit when it has one, as when typing there;
        // otherwise to the page itself.
        QTest::keyClick(control ? control : page, Qt::Key_Escape);
    }
    ASSERT_TRUE(waitFor([&] { return !stops.isEmpty(); }));
    // Exactly one stop, with EXIT_SUCCESS, so Cancel ends the application once and not as a
    // failure.
    EXPECT_EQ(stops, QList<int>{EXIT_SUCCESS});
    EXPECT_EQ(stoppedOn, QList<QThread *>{QCoreApplication::instance()->thread()});
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(prompted->asked.isEmpty());
    // No flag, launcher entry or notification, so the next launch is again a first run.
    EXPECT_FALSE(defaults()->boolForKey(QStringLiteral("firsttime")));
    EXPECT_FALSE(QFileInfo::exists(TDWLoginItemMgr::launcherEntryPath()));
    EXPECT_TRUE(posted.isEmpty());
}

// The settings page, the account view, the sign-in view.
std::string cancelCaseName(const ::testing::TestParamInfo<std::tuple<int, CancelBy>> &info)
{
    // Indexed by the page number 0 to 2 from the instantiation below, giving names such as
    // "AccountViewByEscape".
    const char *pages[] = {"SettingsPage", "AccountView", "SignInView"};
    return std::string(pages[std::get<0>(info.param)]) + (std::get<1>(info.param) == CancelBy::Button ? "ByButton" : "ByEscape");
}

// Three pages times two ways to cancel make six cases.
INSTANTIATE_TEST_SUITE_P(OnEachPage, TDWFirstRunCancelTest,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(CancelBy::Button, CancelBy::EscapeKey)),
                         cancelCaseName);

TEST_F(TDWFirstRunTest, AnEndRequestedFromAnotherThreadIsCarriedOutOnTheMainThread)
{
    makeController();
    launch();
    QList<QThread *> stoppedOn;
    QObject::connect(controller.get(), &TDWAppController::stopped, [&] { stoppedOn << QThread::currentThread(); });
    // The worker is joined before waiting, so the end request is made entirely off the main
    // thread; the stop is then awaited from the main thread.
    std::unique_ptr<QThread> worker(QThread::create([this] { controller->quitFlow()->terminate(); }));
    worker->start();
    worker->wait();
    ASSERT_TRUE(waitFor([&] { return !stops.isEmpty(); }));
    EXPECT_EQ(stoppedOn, QList<QThread *>{QCoreApplication::instance()->thread()});
}

} // namespace

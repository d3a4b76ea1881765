// The "Login required" notice, from the application's start-up wiring to the
// desktop's notification service and back. Runs in a private session bus
// where this program itself plays the notification service.

#include "AppTestSupport.h"

#include "accounts/TDWAccessTokenDelegate.h"
#include "accounts/TDWAccessTokenRetriever.h"
#include "accounts/TDWGoogleEndpoints.h"
#include "accounts/TDWKeychainMgr.h"
#include "accounts/TDWLoginNotifier.h"
#include "app/TDWDesktopNotifier.h"
#include "prefs/TDWAccountPrefController.h"
#include "prefs/TDWTidewellPrefsWindowController.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "FakeGoogleServer.h"
#include "TestSupport.h"
#include "platform/keychain/TDWKeyring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTabWidget>

using namespace apptest;

namespace {

// One Notify call as the fake recorded it: the id it returned, and the summary, body and action
// list it received.
struct Shown
{
    uint id;
    QString summary;
    QString body;
    QStringList actions;
};

// The desktop's notification service, as much of it as the program uses.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotificationService(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
    }

    QList<Shown> shown;

    // Emits ActionInvoked from the notifier's object path on the fake's own connection, as the
    // desktop does when a user clicks. The id tells which notice was clicked.
    void click(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(TDWDesktopNotifier::ObjectPath, QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        m_bus.send(signal);
    }

public slots:
    // Records each call and returns the id it assigned. The unnamed parameters are the app name,
    // the id to replace, the icon, the hints and the timeout of the standard Notify call, all
    // ignored here.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &, int)
    {
        shown.append({m_nextId, summary, body, actions});
        return m_nextId++;
    }

private:
    QDBusConnection m_bus;
    // The first id handed out. Each Notify takes the current value and then increments it.
    uint m_nextId = 7;
};

class TDWDesktopNotifierTest : public AppFixture
{
protected:
    // Registers the fake service on a connection of its own.
    FakeNotificationService &startService()
    {
        // A separate named connection, so the fake owns the service name apart from the program's
        // own session connection.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
        EXPECT_TRUE(bus.isConnected());
        service = std::make_unique<FakeNotificationService>(bus);
        // ExportAllSlots exposes Notify over D-Bus. The object is registered before the service
        // name is claimed.
        EXPECT_TRUE(bus.registerObject(TDWDesktopNotifier::ObjectPath, service.get(), QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus.registerService(TDWDesktopNotifier::ServiceName));
        return *service;
    }

    static TDWLoginNotifier::Notice loginRequired(const QString &username)
    {
        // As the access-token refresh sends it.
        return {QStringLiteral("Login required"), QStringLiteral("Please log in to: %1").arg(username), QStringLiteral("Log in…"),
                {{QStringLiteral("notificationType"), QStringLiteral("loginrequired")}, {QStringLiteral("accountUsername"), username}}};
    }

    // Owned by the fixture, so the fake service stays registered until the test ends.
    std::unique_ptr<FakeNotificationService> service;
};

TEST_F(TDWDesktopNotifierTest, ClickingLoginRequiredOpensTheAccountsSignIn)
{
    FakeNotificationService &fake = startService();
    prepareReturningUser({QStringLiteral("needs@example.com")});
    makeController();
    launch();
    ASSERT_TRUE(startupFinished);
    // Start-up installed the desktop notifier for the access-token refresh.
    ASSERT_EQ(engine->loginNotifier(), controller->notifier());

    // Delivered directly, without any token refresh; the fake service records what reaches it.
    engine->loginNotifier()->deliver(loginRequired(QStringLiteral("needs@example.com")));
    ASSERT_TRUE(waitFor([&] { return !fake.shown.isEmpty(); }));
    EXPECT_EQ(fake.shown.first().summary, QStringLiteral("Login required"));
    EXPECT_EQ(fake.shown.first().body, QStringLiteral("Please log in to: needs@example.com"));
    EXPECT_TRUE(fake.shown.first().actions.contains(QStringLiteral("Log in…")));

    // Another program's notification with the same action is not ours.
    fake.click(fake.shown.first().id + 100, QStringLiteral("default"));
    // The id of the notice actually shown, which is the click the notifier acts on.
    fake.click(fake.shown.first().id, QStringLiteral("default"));

    TDWTidewellPrefsWindowController *prefs = TDWTidewellPrefsWindowController::sharedPrefsWindowController(*engine);
    ASSERT_TRUE(waitFor([&] { return prefs->window()->isVisible(); }));
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("accounts"));
    // The sign-in sheet of that account, on the Google Accounts pane.
    ASSERT_TRUE(waitFor([&] { return prefs->accountPrefsViewController()->accountFlowController() != nullptr; }));
    EXPECT_EQ(prefs->accountPrefsViewController()->accountFlowController()->accountUsername(), QStringLiteral("needs@example.com"));
    EXPECT_EQ(prefs->attachedSheet(), prefs->accountPrefsViewController()->accountSheet());
    // The shared prefs window is closed before the test ends.
    prefs->window()->close();
}

// Marks itself done on either outcome, so the test waits for the retriever to finish whether it
// got a token or an error.
class OutcomeDelegate : public TDWAccessTokenDelegate
{
public:
    void accessTokenRetrieverReceivedAccessToken(TDWAccessTokenRetriever *, const QString &) override { done = true; }
    void accessTokenRetrieverEncounteredError(TDWAccessTokenRetriever *, const TDWError &) override { done = true; }
    bool done = false;
};

// From end to end: after start-up, Google refusing an account's grant puts the
// "Login required" notice on the desktop.
TEST_F(TDWDesktopNotifierTest, ARefusedGrantAfterStartUpReachesTheDesktop)
{
    FakeNotificationService &fake = startService();
    tdwtest::FakeGoogleServer google;
    const QString username = QStringLiteral("refused@example.com");
    prepareReturningUser({username});
    // The stored refresh token is one the fake server was never given, so its grant is refused.
    ASSERT_TRUE(TDWKeyring::backend()->store(TDWKeychainMgr::oauthServiceNameForUsername(username), username,
                                             R"({"refreshToken":"rt-revoked","serviceIds":["mail"]})", nullptr));
    makeController();
    // The fake server is configured only with the program's client id and secret.
    ASSERT_TRUE(google.start(QJsonObject{
        {QStringLiteral("clients"), QJsonObject{{TDWGoogleEndpoints::clientId(*engine), TDWGoogleEndpoints::clientSecret(*engine)}}}}));
    launch();
    ASSERT_TRUE(startupFinished);

    OutcomeDelegate delegate;
    TDWAccessTokenRetriever retriever(*engine, username, &delegate);
    retriever.start();
    // Waits for the retriever first. The notice can arrive only after the refusal has been
    // handled.
    ASSERT_TRUE(waitFor([&] { return delegate.done; }));
    ASSERT_TRUE(waitFor([&] { return !fake.shown.isEmpty(); }));
    EXPECT_EQ(fake.shown.first().summary, QStringLiteral("Login required"));
    EXPECT_EQ(fake.shown.first().body, QStringLiteral("Please log in to: ") + username);
}

TEST_F(TDWDesktopNotifierTest, ClickingANoticeOfADeletedAccountOpensNothing)
{
    FakeNotificationService &fake = startService();
    prepareReturningUser({QStringLiteral("kept@example.com")});
    makeController();
    launch();

    engine->loginNotifier()->deliver(loginRequired(QStringLiteral("deleted@example.com")));
    ASSERT_TRUE(waitFor([&] { return !fake.shown.isEmpty(); }));
    bool activated = false;
    // activated shows that the click reached the notifier, so the check below runs after the click
    // has been handled.
    QObject::connect(controller->notifier(), &TDWDesktopNotifier::activated, [&] { activated = true; });
    fake.click(fake.shown.first().id, QStringLiteral("action"));
    ASSERT_TRUE(waitFor([&] { return activated; }));

    // Neither the shared prefs window nor anything shown in it may appear for an account that no
    // longer exists.
    EXPECT_FALSE(TDWTidewellPrefsWindowController::hasSharedPrefsWindowController()
                 && TDWTidewellPrefsWindowController::sharedPrefsWindowController(*engine)->window()->isVisible());
}

TEST_F(TDWDesktopNotifierTest, WithoutANotificationServiceOrTrayTheNoticeIsLogged)
{
    tdwtest::LogCapture log;
    // No fake service is started and no controller is made, so this notifier has neither a
    // notification service nor a tray, and it falls back to the log.
    TDWDesktopNotifier notifier;

    notifier.deliver(loginRequired(QStringLiteral("someone@example.com")));

    EXPECT_TRUE(waitFor([&] { return log.contains(QStringLiteral("Unable to show the notice \"Login required\"")); }));
}

} // namespace

#include "TDWDesktopNotifierTest.moc"

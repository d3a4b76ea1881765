/*
 * Tests TDWPreflightMgr, which checks each requested service with an access token against s_fake
 * and reports once to a TDWPreflightDelegate. RecordingDelegate keeps each report as text, and
 * notes whether any report arrived off the application's main thread. run() builds a manager,
 * waits for its single report and returns it. Faults added to s_fake shape each service's answer.
 * One test runs TDWApiPreflightOperation directly to read the scope of its error.
 */
#include "accounts/TDWPreflightMgr.h"

#include "TestEngineContext.h"
#include "accounts/TDWApiPreflightOperation.h"

#include "accounts/TDWPreflight.h"
#include "accounts/TDWPreflightDelegate.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWPropertyList.h"

#include "FakeGoogleTest.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class RecordingDelegate : public TDWPreflightDelegate
{
public:
    void handlePreflightFailure(const TDWError &error) override { record(error.localizedDescription()); }
    void handlePreflightSuccess() override { record(QStringLiteral("success")); }

    QStringList outcomes;
    // This starts true and is ANDed on each report, so one report off the main thread leaves it
    // false.
    bool onMainThread = true;

private:
    void record(const QString &outcome)
    {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        outcomes << outcome;
    }
};

class TDWPreflightMgrTest : public tdwtest::FakeGoogleTest
{
protected:
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();

    void SetUp() override
    {
        FakeGoogleTest::SetUp();
        TDWRegisterClasses(*engine);
    }

    static void SetUpTestSuite()
    {
        startFake(QJsonObject{
            {QStringLiteral("accounts"),
             QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("user@example.com")},
                                    {QStringLiteral("access_token"), QStringLiteral("at-user")}}}}});
    }

    // When `mail` is given, it receives the manager's mail operation, which may be null. Its
    // service is checked only when it is not null.
    QString run(const QStringList &services, const QString &token = QStringLiteral("at-user"), TDWPreflight **mail = nullptr)
    {
        RecordingDelegate delegate;
        TDWPreflightMgr manager(*engine, QStringLiteral("user@example.com"), token, services, &delegate);
        manager.start();
        // Reports come only from the event loop, never from within start().
        EXPECT_TRUE(delegate.outcomes.isEmpty()); // never before start() returns
        EXPECT_TRUE(tdwtest::waitUntil([&] { return !delegate.outcomes.isEmpty(); }));
        // One more pass of events lets a duplicate report arrive before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(delegate.outcomes.size(), 1);
        EXPECT_TRUE(delegate.onMainThread);
        if (mail) {
            *mail = manager.mailPreflightOperation();
            if (*mail) {
                EXPECT_EQ((*mail)->service(), QStringLiteral("mail"));
            }
        }
        // value(0) gives an empty string if nothing was reported.
        return delegate.outcomes.value(0);
    }

    static QJsonObject fault(const QString &path, int status)
    {
        return {{QStringLiteral("path"), path}, {QStringLiteral("status"), status}};
    }
};

// Each service id maps to its own endpoint: docs to the Drive about endpoint, contacts to the
// contacts feed, calendar to the calendar list. Only contacts sends GData-Version 3.0; an empty
// expected value means no such header was sent.
TEST_F(TDWPreflightMgrTest, EveryServiceIsCheckedWithTheTokenAndItsGDataVersion)
{
    EXPECT_EQ(run({QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar")}), QStringLiteral("success"));
    const struct {
        const char *path;
        const char *gdataVersion;
    } cases[] = {
        {"/drive/v2/about", ""},
        {"/m8/feeds/contacts/default/full", "3.0"},
        {"/calendar/v3/users/me/calendarList", ""},
    };
    for (const auto &c : cases) {
        const QJsonArray log = s_fake->requestsTo(QString::fromLatin1(c.path));
        ASSERT_EQ(log.size(), 1) << c.path;
        const QJsonObject headers = log[0][QStringLiteral("headers")].toObject();
        EXPECT_EQ(headers[QStringLiteral("authorization")].toString(), QStringLiteral("Bearer at-user"));
        EXPECT_EQ(headers[QStringLiteral("gdata-version")].toString(), QLatin1String(c.gdataVersion)) << c.path;
    }
}

TEST_F(TDWPreflightMgrTest, TheFirstFailureInServiceOrderIsReported)
{
    // Contacts fails at once, Drive only later: Drive's failure is the one told.
    QJsonObject slowDrive = fault(QStringLiteral("/drive/v2/about"), 500);
    // The stall delays Drive's 500, so Contacts' 503 arrives first.
    slowDrive[QStringLiteral("stall")] = 0.5;
    s_fake->addFault(slowDrive);
    s_fake->addFault(fault(QStringLiteral("/m8/feeds/contacts/default/full"), 503));
    EXPECT_EQ(run({QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar")}),
              QStringLiteral("Unable to retrieve the Google Drive file list: Unexpected status code (500)"));

    // Docs succeeds here, so Contacts' 403 is the first failure in service order.
    s_fake->addFault(fault(QStringLiteral("/m8/feeds/contacts/default/full"), 403));
    EXPECT_EQ(run({QStringLiteral("docs"), QStringLiteral("contacts")}),
              QStringLiteral("Unable to retrieve the contact list: Unexpected status code (403)"));

    // s_fake answers 401 for a token it does not hold.
    EXPECT_EQ(run({QStringLiteral("calendar")}, QStringLiteral("expired-token")),
              QStringLiteral("Unable to retrieve the calendar list: Unexpected status code (401)"));

    QJsonObject drop = fault(QStringLiteral("/calendar/v3/users/me/calendarList"), 200);
    // With `drop` set, the connection is closed instead of answered. The test checks only the
    // start of the message.
    drop[QStringLiteral("drop")] = true;
    s_fake->addFault(drop);
    EXPECT_TRUE(run({QStringLiteral("calendar")})
                    .startsWith(QStringLiteral("Unable to retrieve the calendar list: No HTTP response: The network connection was lost.")));
}

// The check's failure says how far it reaches: a refused sign-in, a missing
// list, a refusal or an overloaded server; the text stays as it was.
TEST_F(TDWPreflightMgrTest, AnUnwantedStatusCarriesTheScopeItMeans)
{
    const struct {
        int status;
        TDWError::Scope scope;
    } cases[] = {
        {401, TDWError::Scope::SignIn},
        {404, TDWError::Scope::Item},
        {403, TDWError::Scope::Request},
        {503, TDWError::Scope::Connection},
    };
    // The cases map 401 to SignIn, 404 to Item, 403 to Request and 503 to Connection, while the
    // text differs only in the status.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        s_fake->addFault(fault(QStringLiteral("/drive/v2/about"), c.status));
        // error() is read right after run(), so the check has finished by then. The user address
        // is in mixed case here.
        TDWApiPreflightOperation check(*engine, QStringLiteral("User@Example.com"), QStringLiteral("at-user"), QStringLiteral("docs"));
        check.run();
        EXPECT_EQ(check.error().scope(), c.scope);
        EXPECT_EQ(check.error().localizedDescription(),
                  QStringLiteral("Unable to retrieve the Google Drive file list: Unexpected status code (%1)").arg(c.status));
    }
}

TEST_F(TDWPreflightMgrTest, EmptyServiceListSucceedsAtOnce)
{
    // An empty list is reported as success without a single request reaching s_fake.
    EXPECT_EQ(run({}), QStringLiteral("success"));
    EXPECT_TRUE(s_fake->requests().isEmpty());
}

TEST_F(TDWPreflightMgrTest, RedirectKeepsTheTokenOnlyOnTheSameHost)
{
    const struct {
        const char *location;
        const char *outcome;
        bool bearerOnSecondHop;
    } cases[] = {
        {"/m8/feeds/contacts/default/full?max-results=1&hop=2", "success", true},
        {"https://www.googleapis.com/m8/feeds/contacts/default/full", "Unable to retrieve the contact list: Unexpected status code (404)", false},
    };
    for (const auto &c : cases) {
        s_fake->clearRequests();
        QJsonObject redirect = fault(QStringLiteral("/m8/feeds/contacts/default/full"), 302);
        redirect[QStringLiteral("location")] = QString::fromLatin1(c.location);
        s_fake->addFault(redirect);
        EXPECT_EQ(run({QStringLiteral("contacts")}), QLatin1String(c.outcome));
        const QJsonArray log = s_fake->requestsTo(QStringLiteral("/m8/feeds/contacts/default/full"));
        // s_fake logs both hops under the contacts path, and GData-Version is sent on each.
        ASSERT_EQ(log.size(), 2);
        const QJsonObject second = log[1][QStringLiteral("headers")].toObject();
        EXPECT_EQ(second[QStringLiteral("authorization")].toString(), c.bearerOnSecondHop ? QStringLiteral("Bearer at-user") : QString());
        EXPECT_EQ(second[QStringLiteral("gdata-version")].toString(), QStringLiteral("3.0"));
    }
}

TEST_F(TDWPreflightMgrTest, UnusablePreflightUrlFailsWithoutARequest)
{
    const QVariantMap service{{QStringLiteral("id"), QStringLiteral("docs")},
                              {QStringLiteral("listOfItemsLabel"), QStringLiteral("Google Drive file list")},
                              {QStringLiteral("preflightClass"), QStringLiteral("TDWApiPreflightOperation")},
                              {QStringLiteral("preflighturl"), QStringLiteral("https://exa mple.com/about")}};
    // The service table is reloaded from a new plist, so "docs" resolves to an entry whose URL has
    // a space in its host.
    const QString path = tdwtest::freshDir() + QStringLiteral("/Config.plist");
    ASSERT_TRUE(TDWPropertyList::writeFile(QVariantMap{{QStringLiteral("services"), QVariantList{service}}}, path, nullptr));
    ASSERT_TRUE(engine->serviceTable().load(path, nullptr));
    // The unusable URL fails with "Unexpected error." and no request is made.
    EXPECT_EQ(run({QStringLiteral("docs")}), QStringLiteral("Unable to retrieve the Google Drive file list: Unexpected error."));
    EXPECT_TRUE(s_fake->requests().isEmpty());
}

TEST_F(TDWPreflightMgrTest, DestroyingARunningManagerCancelsItsChecksAndReportsNothing)
{
    QJsonObject stall = fault(QStringLiteral("/drive/v2/about"), 200);
    // The long stall keeps the Drive check in flight until the manager goes out of scope.
    stall[QStringLiteral("stall")] = 60;
    s_fake->addFault(stall);
    RecordingDelegate delegate;
    {
        TDWPreflightMgr manager(*engine, QStringLiteral("user@example.com"), QStringLiteral("at-user"), {QStringLiteral("docs")}, &delegate);
        manager.start();
        ASSERT_TRUE(tdwtest::waitUntil([&] { return s_fake->requestsTo(QStringLiteral("/drive/v2/about")).size() == 1; }));
    }
    // Pumping events after destruction lets any queued report arrive; none does.
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.outcomes.isEmpty());
}

} // namespace

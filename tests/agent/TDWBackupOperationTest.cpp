/*
 * Checks the whole backup run against a fake Google token endpoint. Each test stores accounts with
 * credentials, starts a TDWBackupOperation on a one-slot queue, and then checks several results:
 * which service operations start, which token requests reach the fake, and what iteration,
 * snapshot and defaults the run leaves. TestServiceOperation is registered under the API backup
 * class name and reports to the process-wide ServiceOperations record. When that record is set to
 * hold, the operations keep running until finishAll(), which lets tests act in the middle of a
 * run. TearDown finishes held operations before cancelling a leftover run, then restores the clock
 * and keyring.
 */
#include "../dataobjects/DataObjectsTestSupport.h"

#include "FakeGoogleTest.h"
#include "TestSupport.h"
#include "accounts/TDWAccessTokenRetriever.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWGoogleEndpoints.h"
#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWBackupOperation.h"
#include "agent/TDWBackupOperationClasses.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/keychain/TDWFileKeyring.h"
#include "platform/keychain/TDWKeyring.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Returned by the clock provider installed in SetUp, so iteration times and token expiry times can
// be compared exactly against it.
const QDateTime Now(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);
// Service names as the accounts enable them and as keyForAccountUsername combines them with a user
// name.
const QString Docs = QStringLiteral("docs");
const QString Contacts = QStringLiteral("contacts");
const QString Calendar = QStringLiteral("calendar");
const QString Mail = QStringLiteral("mail");

// What the service operations of the runs did. The test's operations stand in
// for the API services' class; the mail class is left unregistered.
class ServiceOperations
{
public:
    // A function-local static is built once, thread-safely, and outlives every test, so SetUp must
    // reset it before each test.
    static ServiceOperations &shared()
    {
        static ServiceOperations operations;
        return operations;
    }

    // Clears both records, so counts in a test start at zero, and sets whether operations started
    // from now on stay running.
    void reset(bool hold)
    {
        std::lock_guard lock(m_mutex);
        m_hold = hold;
        m_started.clear();
        m_running.clear();
    }
    // Held operations run until finishAll(); the others finish at once.
    bool hold() const
    {
        std::lock_guard lock(m_mutex);
        return m_hold;
    }
    // Called from worker threads. Duplicate keys are kept, so a calendar queued twice is counted
    // twice. Only a weak reference is stored, so this record never keeps a finished operation
    // alive.
    void started(const std::shared_ptr<TDWOperation> &operation, const QString &key)
    {
        std::lock_guard lock(m_mutex);
        m_started.append(key);
        m_running.push_back(operation);
    }
    // Sorted: the run's operations start on worker threads of their own, in no fixed order.
    QStringList startedKeys() const
    {
        std::lock_guard lock(m_mutex);
        QStringList keys = m_started;
        keys.sort();
        return keys;
    }
    // Returns strong references to operations that still exist and have not finished, so a caller
    // can act on them after the lock is released.
    std::vector<std::shared_ptr<TDWOperation>> running() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::shared_ptr<TDWOperation>> alive;
        for (const auto &weak : m_running)
            if (auto operation = weak.lock(); operation && !operation->isFinished())
                alive.push_back(operation);
        return alive;
    }
    // Finishes a snapshot taken under the lock, so the mutex is not held while each operation
    // finishes.
    void finishAll()
    {
        for (const auto &operation : running())
            operation->finish();
    }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex m_mutex;
    bool m_hold = false;
    QStringList m_started;
    std::vector<std::weak_ptr<TDWOperation>> m_running;
};

// Made by the registry, by class name, with the engine, user name and service. Its only job is to
// show that an operation was started and, if held, to stay running.
class TestServiceOperation : public TDWOperation
{
public:
    // Uses the same key function the tests build their expected lists with, so started keys
    // compare directly.
    TestServiceOperation(TDWEngineContext &, const QString &username, const QString &service)
        : m_key(TDWBackupOperation::keyForAccountUsername(username, service))
    {
    }
    // Reported as concurrent, so returning from main() does not end it: a held operation stays
    // running until finish() is called.
    bool isConcurrent() const override { return true; }

protected:
    // Records itself before deciding whether to finish, so even a held operation is visible to
    // waitForStarted and running(). shared_from_this needs shared ownership, which the queue's
    // shared_ptr gives.
    void main() override
    {
        ServiceOperations::shared().started(shared_from_this(), m_key);
        if (!ServiceOperations::shared().hold())
            finish();
    }

private:
    QString m_key;
};

// Counts the activity monitor's global status changes (the run's start and end).
class GlobalStatusChanges
{
public:
    // m_count is declared before m_token, so the counter exists before the observer can fire. The
    // destructor removes the observer before the counter goes away.
    GlobalStatusChanges()
        : m_token(TDWNotificationCenter::defaultCenter().addObserver(TDWNotifications::GlobalBackupStatusChange,
                                                                     [this](const TDWNotification &) { ++m_count; }))
    {
    }
    ~GlobalStatusChanges() { TDWNotificationCenter::defaultCenter().removeObserver(m_token); }
    int count() const { return m_count; }

private:
    // Atomic because the notification may be posted on a thread other than the one reading
    // count().
    std::atomic<int> m_count = 0;
    TDWNotificationCenter::Token m_token;
};

class TDWBackupOperationTest : public tdwtest::FakeGoogleTest
{
protected:
    // The fake server is started once for the whole suite; each test resets its state through
    // setScenario.
    static void SetUpTestSuite()
    {
        startFake();
    }

    // Each test gets a fixed clock, a fresh keyring folder, the test service class, the activity
    // monitor, an unheld record and hour-long tokens.
    void SetUp() override
    {
        TDWClock::setNowProvider([] { return Now; });
        TDWKeyring::setBackend(std::make_shared<TDWFileKeyring>(tdwtest::freshDir(QStringLiteral("keyring"))));
        // Every service looked up under this class name now starts a TestServiceOperation; the
        // mail class is left unregistered.
        stack.engine->part<TDWBackupOperationClasses>().registerClass<TestServiceOperation>(QStringLiteral("TDWApiBackupOperation"));
        stack.engine->setActivityMonitor(&monitor);
        ServiceOperations::shared().reset(false);
        setScenario(3600);
    }

    // Held operations are finished first because a run, even a cancelled one, only ends once its
    // operations have left; otherwise waiting for the cancelled run would time out.
    void TearDown() override
    {
        // Whatever a failed test left running ends before the next one.
        ServiceOperations::shared().finishAll();
        if (run && !run->isFinished()) {
            run->cancel();
            tdwtest::waitUntil([this] { return run->isFinished(); });
        }
        // Drains the queue before the fixture's members, which the run uses, are destroyed.
        backupQueue.waitUntilAllOperationsAreFinished();
        // Delivers main-thread work the run posted while the activity monitor is still attached.
        QCoreApplication::processEvents();
        stack.engine->setActivityMonitor(nullptr);
        // Restores the process-wide keyring and clock settings so later tests start unchanged.
        TDWKeyring::setBackend(nullptr);
        TDWClock::setDurationScale(1.0);
        TDWClock::setNowProvider({});
    }

    TDWUserDefaults *defaults() const { return &stack.engine->defaults(); }

    // A user name of this test alone: the keychain manager's cache lives for the whole process.
    static QString user(const QString &tag)
    {
        // Joins the current test's name and the tag with a dot and lowercases the result. Every
        // test's users therefore differ from those of earlier tests, whose credentials stay in the
        // keychain manager's cache.
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        return QStringLiteral("%1.%2@example.com").arg(QString::fromUtf8(test->name()), tag).toLower();
    }
    // Free of characters that a form body escapes.
    static QString refreshTokenOf(const QString &username)
    {
        return QStringLiteral("rt-") + QString(username).replace(QLatin1Char('@'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    }

    void setScenario(int tokenLifetime)
    {
        // Replaces the fake's state: tokens of the given lifetime, the app's client id and secret,
        // and no accounts until addAccount adds them.
        m_scenario = QJsonObject{{QStringLiteral("token_lifetime"), tokenLifetime},
                                 {QStringLiteral("clients"), QJsonObject{{TDWGoogleEndpoints::clientId(*stack.engine), TDWGoogleEndpoints::clientSecret(*stack.engine)}}},
                                 {QStringLiteral("accounts"), QJsonArray{}}};
        s_fake->control(QStringLiteral("scenario"), QJsonDocument(m_scenario));
    }

    // An account with a stored credential; Google knows its refresh token unless told otherwise.
    void addAccount(const QString &username, const QStringList &services, bool googleKnowsIt = true)
    {
        // The credential holds only a refresh token, so the run must ask the fake for an access
        // token. If googleKnowsIt is false, the fake does not know the token and refuses it. An
        // ASSERT failure here returns only from this helper.
        stack.addAccount(username, services);
        auto credential = std::make_shared<TDWCredential>();
        credential->setRefreshToken(refreshTokenOf(username));
        ASSERT_TRUE(stack.engine->keychain().setCredential(credential, username, true));
        if (googleKnowsIt)
            s_fake->addAccount(QJsonObject{{QStringLiteral("email"), username}, {QStringLiteral("refresh_token"), refreshTokenOf(username)}});
    }

    // Counts every recorded request to the token path whose body carries this user's refresh
    // token, including renewals.
    int tokenRequestsFor(const QString &username) const
    {
        int count = 0;
        for (const QJsonValue &request : s_fake->requestsTo(QStringLiteral("/o/oauth2/token")))
            if (request[QStringLiteral("body")].toString().contains(QStringLiteral("refresh_token=") + refreshTokenOf(username)))
                ++count;
        return count;
    }

    // Replaces any earlier run. The DirectConnection bumps the counter on whichever thread changes
    // the finished state, so a second finish would show up as 2.
    void startRun(const TDWBackupScope &scope = {})
    {
        run = std::make_shared<TDWBackupOperation>(*stack.engine, scope);
        QObject::connect(run.get(), &TDWOperation::finishedChanged, run.get(), [this](bool) { ++finishes; }, Qt::DirectConnection);
        backupQueue.setMaxConcurrentOperationCount(1);
        ASSERT_TRUE(backupQueue.addOperation(run));
    }

    // Uses at least the count, not exactly, since held runs may start more operations later.
    bool waitForStarted(int count)
    {
        return tdwtest::waitUntil([count] { return ServiceOperations::shared().startedKeys().size() >= count; });
    }

    bool waitForFinish()
    {
        return tdwtest::waitUntil([this] { return run->isFinished(); });
    }

    // Resets the managed context so the latest iteration is read from the store, not from objects
    // cached before the run changed it.
    TDWBackupIteration::Ptr iteration()
    {
        stack.moc->reset();
        return TDWBackupIteration::latestBackupIteration(stack.engine->defaults(), *stack.moc, nullptr);
    }

    QStringList snapshots() const
    {
        return QDir(QDir(TDWFileMgr::appSupportDir()).filePath(QStringLiteral("Store Backups"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Keeps only the lines that start with the "ERROR: " prefix, so tests can require an empty
    // list.
    static QStringList errorsIn(const tdwtest::LogCapture &log)
    {
        QStringList errors;
        for (const QString &line : log.lines())
            if (line.startsWith(QStringLiteral("ERROR: ")))
                errors.append(line);
        return errors;
    }

    // Declared before the monitor, which is built from its master store; members are initialized
    // in this order.
    dotest::MetadataStack stack;
    TDWActivityMonitor monitor{stack.engine->masterStore()};
    GlobalStatusChanges globalStatusChanges;
    TDWOperationQueue backupQueue;
    std::shared_ptr<TDWBackupOperation> run;
    // Atomic because the direct connection may increment it on a worker thread.
    std::atomic<int> finishes = 0;
    QJsonObject m_scenario;
};

} // namespace

// With no services enabled, no token is requested and no operation starts. The iteration still
// opens and closes at Now, last_cancelled is cleared, and exactly one snapshot is taken.
TEST_F(TDWBackupOperationTest, ARunWithoutEnabledAccountsOpensAndClosesAnIterationAndTakesASnapshot)
{
    addAccount(user(QStringLiteral("idle")), {});
    defaults()->setBool(true, QStringLiteral("last_cancelled"));
    tdwtest::LogCapture log;

    startRun();
    ASSERT_TRUE(waitForFinish());
    // Delivers queued main-thread notifications before the status changes are counted.
    QCoreApplication::processEvents();

    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(s_fake->requestsTo(QStringLiteral("/o/oauth2/token")).isEmpty());
    EXPECT_TRUE(ServiceOperations::shared().startedKeys().isEmpty());
    const auto opened = iteration();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->objectID(), run->backupIterationId());
    EXPECT_EQ(opened->iterationStartTime(), Now);
    EXPECT_EQ(opened->iterationEndTime(), Now);
    EXPECT_FALSE(opened->outdated());
    EXPECT_FALSE(defaults()->boolForKey(QStringLiteral("last_cancelled")));
    EXPECT_EQ(snapshots().size(), 1);
    EXPECT_EQ(globalStatusChanges.count(), 2); // told at the start and at the end
    EXPECT_EQ(errorsIn(log), QStringList());
    // Stop pressed just too late changes nothing.
    run->cancel();
    EXPECT_FALSE(defaults()->boolForKey(QStringLiteral("last_cancelled")));
}

// The setting last changed at 3 and was last performed at 2, so the run applies it and records 3
// as performed.
TEST_F(TDWBackupOperationTest, AChangedLockingSettingIsAppliedWithinTheRun)
{
    defaults()->setInteger(3, QStringLiteral("lockBackupFilesLastChanged"));
    defaults()->setInteger(2, QStringLiteral("lockBackupFilesLastPerformed"));

    startRun();
    ASSERT_TRUE(waitForFinish());

    EXPECT_EQ(defaults()->integerForKey(QStringLiteral("lockBackupFilesLastPerformed")), 3);
    EXPECT_EQ(iteration()->iterationEndTime(), Now);
}

// Never queued, so checkDone has nothing to complete: it neither finishes the run nor takes a
// snapshot.
TEST_F(TDWBackupOperationTest, ARunNotYetStartedIsNotComplete)
{
    const auto waiting = std::make_shared<TDWBackupOperation>(*stack.engine);
    waiting->checkDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(waiting->isFinished());
    EXPECT_TRUE(snapshots().isEmpty());
}

// Points the backup location at a folder that is never created. The run sets the missing-folder
// flag and ends before opening an iteration or asking for any token.
TEST_F(TDWBackupOperationTest, AMissingBackupFolderEndsTheRunAtOnceWithoutAnIteration)
{
    addAccount(user(QStringLiteral("a")), {Docs});
    defaults()->setString(QDir(tdwtest::freshDir()).filePath(QStringLiteral("unplugged")), QStringLiteral("altbackuploc"));

    startRun();
    ASSERT_TRUE(waitForFinish());

    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("backupdirismissing")));
    EXPECT_TRUE(run->backupIterationId().isNull());
    EXPECT_FALSE(iteration());
    EXPECT_TRUE(s_fake->requestsTo(QStringLiteral("/o/oauth2/token")).isEmpty());
    EXPECT_TRUE(snapshots().isEmpty());
    // Without the key the default location is used again, which exists.
    defaults()->removeObjectForKey(QStringLiteral("altbackuploc"));

    // The folder back: the flag goes.
    startRun();
    ASSERT_TRUE(waitForFinish());
    EXPECT_FALSE(defaults()->boolForKey(QStringLiteral("backupdirismissing")));
    EXPECT_TRUE(iteration());
}

// Alice's token arrives and her docs and contacts operations start, while her mail finds no class.
// Bob's refresh token is refused, so nothing starts for him. The run stays open, with no end time,
// until the held operations finish.
TEST_F(TDWBackupOperationTest, OnlyTheAccountWhoseTokenArrivedIsBackedUpAndTheRunWaitsForItsOperations)
{
    const QString alice = user(QStringLiteral("alice"));
    const QString bob = user(QStringLiteral("bob"));
    addAccount(alice, {Docs, Contacts, Mail});
    addAccount(bob, {Docs}, false);
    ServiceOperations::shared().reset(true);
    tdwtest::LogCapture log;

    startRun();
    ASSERT_TRUE(waitForStarted(2));
    // Bob's refresh token is refused: he is answered, without operations.
    ASSERT_TRUE(tdwtest::waitUntil([&] { return stack.engine->keychain().credentialForUsername(bob)->refreshTokenInvalid(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(run->isFinished());
    EXPECT_EQ(ServiceOperations::shared().startedKeys(),
              (QStringList{TDWBackupOperation::keyForAccountUsername(alice, Contacts), TDWBackupOperation::keyForAccountUsername(alice, Docs)}));
    for (const QString &service : {Docs, Contacts})
        EXPECT_FALSE(TDWAccountServiceSetting::byAccountUsername(alice, service, *stack.moc)->downloadCountsUpToDate()) << service.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: No backup operation \"TDWMailBackupOperation\" for service mail")));
    EXPECT_FALSE(iteration()->iterationEndTime().isValid());

    ServiceOperations::shared().finishAll();
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(ServiceOperations::shared().startedKeys().size(), 2);
    EXPECT_EQ(iteration()->iterationEndTime(), Now);
    // The refused refresh token is asked for exactly once and not retried.
    EXPECT_EQ(tokenRequestsFor(bob), 1);
}

// Renewal is due one second after each token, and the clock runs at a scale of 0.2, so each
// renewal comes 200 ms later in real time. Busy's token is renewed at least twice beyond the first
// request. Idle, with only mail, never renews.
TEST_F(TDWBackupOperationTest, ATokenIsRenewedBeforeItExpiresOnlyWhileItsAccountHasOperationsRunning)
{
    // Tokens that live a second past the renewal lead, on a clock sped up five times.
    setScenario(TDWBackupOperation::RenewalLeadSeconds + 1);
    TDWClock::setDurationScale(0.2);
    const QString busy = user(QStringLiteral("busy"));
    const QString idle = user(QStringLiteral("idle"));
    addAccount(busy, {Docs});
    addAccount(idle, {Mail}); // nothing of its own runs
    ServiceOperations::shared().reset(true);

    startRun();
    ASSERT_TRUE(waitForStarted(1));
    ASSERT_TRUE(tdwtest::waitUntil([&] { return tokenRequestsFor(busy) >= 3; }))
        << QJsonDocument(s_fake->requestsTo(QStringLiteral("/o/oauth2/token"))).toJson().toStdString();
    EXPECT_EQ(tokenRequestsFor(idle), 1);
    EXPECT_EQ(ServiceOperations::shared().startedKeys(), QStringList{TDWBackupOperation::keyForAccountUsername(busy, Docs)});
    EXPECT_FALSE(run->isFinished());
    // Every renewed token is in the keychain, where the operations read it.
    EXPECT_EQ(stack.engine->keychain().credentialForUsername(busy)->accessTokenExpires(),
              Now.addSecs(TDWBackupOperation::RenewalLeadSeconds + 1));

    ServiceOperations::shared().finishAll();
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(finishes, 1);
}

TEST_F(TDWBackupOperationTest, TheRenewalTimerIsSetTheLeadBeforeExpiryAndNeverSooner)
{
    // Each case pairs a token lifetime with the delay expected before renewal.
    const struct
    {
        int tokenLifetime;
        qint64 renewalAfter;
    } cases[] = {
        {3600, 3600 - TDWBackupOperation::RenewalLeadSeconds},
        {TDWBackupOperation::RenewalLeadSeconds + 60, 60},
        // A token shorter-lived than the lead would otherwise be renewed without pause.
        {200, TDWBackupOperation::RenewalLeadSeconds},
    };
    // A separate user per case, since the earlier cases' accounts stay in the store.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tokenLifetime);
        setScenario(c.tokenLifetime);
        const QString username = user(QString::number(c.tokenLifetime));
        addAccount(username, {Docs});
        ServiceOperations::shared().reset(true);

        startRun();
        ASSERT_TRUE(waitForStarted(1));
        // The renewal timer is a child QTimer of the run, so the test waits for one to appear.
        ASSERT_TRUE(tdwtest::waitUntil([this] { return !run->findChildren<QTimer *>().isEmpty(); }));
        const QList<QTimer *> timers = run->findChildren<QTimer *>();
        ASSERT_EQ(timers.size(), 1);
        EXPECT_TRUE(timers[0]->isActive());
        EXPECT_TRUE(timers[0]->isSingleShot());
        // Scale 1 here, so for 3600 the interval is 3600 − lead seconds. For lead + 60 it is 60.
        // For 200, which the case's comment calls shorter than the lead, it is the whole lead.
        EXPECT_EQ(std::chrono::milliseconds(timers[0]->interval()), TDWClock::duration(std::chrono::seconds(c.renewalAfter)));

        ServiceOperations::shared().finishAll();
        ASSERT_TRUE(waitForFinish());
        // The account is not backed up again by the next case's run.
        const auto account = TDWAccount::byUsername(username, *stack.moc, nullptr);
        // Disables the finished case's docs so the next case's run starts only its own operation.
        account->setEnabled(false, Docs);
        ASSERT_TRUE(stack.moc->save(nullptr));
    }
}

// Cancelled after the start is handed over but before it runs: the run finishes once, marks itself
// cancelled, and opens no iteration, requests no token and starts no operation.
TEST_F(TDWBackupOperationTest, ARunCancelledBeforeItsStartReachesTheMainThreadEndsWithoutAnIteration)
{
    addAccount(user(QStringLiteral("alice")), {Docs});

    startRun();
    // The backup queue's thread has handed the start to the main thread, which
    // has not run it yet.
    while (!run->isExecuting())
        std::this_thread::yield();
    run->cancel();
    ASSERT_TRUE(waitForFinish());

    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("last_cancelled")));
    EXPECT_TRUE(run->backupIterationId().isNull());
    EXPECT_FALSE(iteration());
    EXPECT_TRUE(s_fake->requestsTo(QStringLiteral("/o/oauth2/token")).isEmpty());
    EXPECT_TRUE(ServiceOperations::shared().startedKeys().isEmpty());
}

// Cancelling sets last_cancelled at once and cancels both held operations. The run then still
// waits for them to leave, and still closes its iteration at Now.
TEST_F(TDWBackupOperationTest, ACancelledRunQueuesNothingMoreAndEndsOnceItsOperationsHaveLeft)
{
    const QString alice = user(QStringLiteral("alice"));
    addAccount(alice, {Docs, Contacts});
    ServiceOperations::shared().reset(true);

    startRun();
    ASSERT_TRUE(waitForStarted(2));
    run->cancel();
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("last_cancelled")));
    const auto running = ServiceOperations::shared().running();
    ASSERT_EQ(running.size(), 2u);
    for (const auto &operation : running)
        EXPECT_TRUE(operation->isCancelled());

    // Calendar turned on, the calendar access changed: nothing more is queued.
    {
        const auto account = TDWAccount::byUsername(alice, *stack.moc, nullptr);
        account->setEnabled(true, Calendar);
        ASSERT_TRUE(stack.moc->save(nullptr));
    }
    // Neither a calendar requeue nor a restart for the account queues anything once the run is
    // cancelled.
    run->requeueCalendar();
    run->startBackupsForAccountUsername(alice);
    QCoreApplication::processEvents();
    EXPECT_FALSE(run->isFinished());
    EXPECT_EQ(ServiceOperations::shared().startedKeys().size(), 2);

    ServiceOperations::shared().finishAll();
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(iteration()->iterationEndTime(), Now);
    EXPECT_TRUE(defaults()->boolForKey(QStringLiteral("last_cancelled")));
}

// requeueCalendar starts a second calendar operation, so calendar appears twice. Turning on
// contacts and posting an account update costs a second token request, then starts the contacts
// operation.
TEST_F(TDWBackupOperationTest, ACalendarRequeueAndAnAccountUpdateQueueWhatIsNewInTheSameRun)
{
    const QString alice = user(QStringLiteral("alice"));
    addAccount(alice, {Docs, Calendar});
    ServiceOperations::shared().reset(true);

    startRun();
    ASSERT_TRUE(waitForStarted(2));
    run->requeueCalendar();
    ASSERT_TRUE(waitForStarted(3));

    // Contacts turned on during the run: a new token request, then its operation.
    {
        const auto account = TDWAccount::byUsername(alice, *stack.moc, nullptr);
        account->setEnabled(true, Contacts);
        ASSERT_TRUE(stack.moc->save(nullptr));
    }
    // This notification, carrying the user name, is what makes the run look at the account again.
    TDWNotificationCenter::defaultCenter().post(TDWNotifications::AccountUpdate, nullptr, {{TDWNotifications::AccountUsernameKey, alice}});
    ASSERT_TRUE(waitForStarted(4));
    EXPECT_EQ(tokenRequestsFor(alice), 2);
    const auto key = [&](const QString &service) { return TDWBackupOperation::keyForAccountUsername(alice, service); };
    EXPECT_EQ(ServiceOperations::shared().startedKeys(), (QStringList{key(Calendar), key(Calendar), key(Contacts), key(Docs)}));

    ServiceOperations::shared().finishAll();
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(ServiceOperations::shared().startedKeys().size(), 4);
}

// A run narrowed to an account (named in any case) and a service asks no
// token of the others and queues nothing else, also when an account changes
// or the calendars are queued again during the run.
TEST_F(TDWBackupOperationTest, ARunOfAScopeBacksUpOnlyItsAccountsAndServices)
{
    const QString alice = user(QStringLiteral("alice"));
    const QString bob = user(QStringLiteral("bob"));
    addAccount(alice, {Docs, Contacts, Calendar});
    addAccount(bob, {Docs});
    ServiceOperations::shared().reset(true);

    startRun(TDWBackupScope({alice.toUpper()}, {Docs, Calendar}));
    ASSERT_TRUE(waitForStarted(2));
    TDWNotificationCenter::defaultCenter().post(TDWNotifications::AccountUpdate, nullptr, {{TDWNotifications::AccountUsernameKey, bob}});
    run->requeueCalendar();
    ASSERT_TRUE(waitForStarted(3));
    ServiceOperations::shared().finishAll();
    ASSERT_TRUE(waitForFinish());

    const auto key = [&](const QString &service) { return TDWBackupOperation::keyForAccountUsername(alice, service); };
    EXPECT_EQ(ServiceOperations::shared().startedKeys(), (QStringList{key(Calendar), key(Calendar), key(Docs)}));
    EXPECT_EQ(tokenRequestsFor(bob), 0);
    EXPECT_EQ(iteration()->iterationEndTime(), Now);
}

// After the held operation finishes, two threads call checkDone together. The run must still
// finish once, post two status changes, take one snapshot and log no errors.
TEST_F(TDWBackupOperationTest, TheRunFinishesOnceWhenTwoThreadsFindItCompleteTogether)
{
    addAccount(user(QStringLiteral("alice")), {Docs});
    ServiceOperations::shared().reset(true);
    tdwtest::LogCapture log;

    startRun();
    ASSERT_TRUE(waitForStarted(1));
    // Lets the main thread handle what the start posted, so the only checks left to race are the
    // two below.
    QCoreApplication::processEvents();
    // The operation leaves the queue; before the main thread gets to its own
    // test, two threads test at the same moment.
    ServiceOperations::shared().finishAll();
    // A barrier of two releases both threads together, making the calls overlap.
    std::barrier together(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            together.arrive_and_wait();
            run->checkDone();
        });
    for (std::thread &thread : threads)
        thread.join();
    ASSERT_TRUE(waitForFinish());
    QCoreApplication::processEvents();

    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(globalStatusChanges.count(), 2);
    EXPECT_EQ(snapshots().size(), 1);
    EXPECT_EQ(errorsIn(log), QStringList());
}

// A stalled token endpoint keeps the retriever waiting. The test deletes the credential, then
// delivers a token by calling the run directly. The run logs the missing keychain entry yet still
// ends and closes its iteration.
TEST_F(TDWBackupOperationTest, ATokenThatArrivesWithoutAStoredCredentialStillLetsTheRunEnd)
{
    const QString dave = user(QStringLiteral("dave"));
    addAccount(dave, {Mail}); // nothing is queued for him
    s_fake->addFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/o/oauth2/token")}, {QStringLiteral("stall"), 30}});
    tdwtest::LogCapture log;

    startRun();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return tokenRequestsFor(dave) == 1; }));
    // The run owns its retriever as a child, so it can be found and passed back as the sender.
    auto *retriever = run->findChild<TDWAccessTokenRetriever *>();
    ASSERT_TRUE(retriever);
    // The credential went between the save and the answer.
    stack.engine->keychain().deleteCredentialForUsername(dave);
    run->accessTokenRetrieverReceivedAccessToken(retriever, QStringLiteral("at-1"));

    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: In TDWBackupOperation -- got access token, but could not find it in keychain.")));
    EXPECT_EQ(iteration()->iterationEndTime(), Now);
}

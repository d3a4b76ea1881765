// The Gmail access check against the fake Gmail IMAP server: what passes, what
// fails with which message, and that the check always ends.
#include "mail/TDWMailPreflightOperation.h"

#include "FakeGmailImap.h"
#include "MailTestSupport.h"
#include "TestEngineContext.h"
#include "TestSupport.h"

#include "accounts/TDWPreflightDelegate.h"
#include "accounts/TDWPreflightMgr.h"
#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Tests compare localizedDescription() with these strings exactly, so any change to the
// operation's wording must be made here too. ConnectFailure is expected both for a refused token
// and for a port where nothing listens.
const QString ConnectFailure = QStringLiteral("Unable to connect to Google Mail via IMAP.");
const QString SizeLimitFailure = QStringLiteral("It looks like IMAP folder size limits are set.");
const QString TimeoutFailure = QStringLiteral("Encountered timeout when validating IMAP access.");
// The typographic apostrophe in this text needs UTF-8 decoding; an ASCII or Latin-1 literal would
// not compare equal.
const QString MailShieldFailure = QString::fromUtf8("It looks like avast! Mail Shield is running. Tidewell’s Gmail backup is not compatible "
                                                    "with avast! Mail Shield. Please disable Mail Shield and try again.");

// account() registers exactly this string as the user's only accepted token, so tokenOf(user)
// authenticates and any other token, such as "ya29.wrong", is refused by the fake server.
QString tokenOf(const QString &user)
{
    return QStringLiteral("ya29.token-") + user;
}

// One scenario entry for the fake server: the user, its accepted tokens and a mailbox description
// (message count, folder layout, hidden folders) passed through unchanged.
QJsonObject account(const QString &user, const QJsonObject &mailbox)
{
    return {{"user", user}, {"tokens", QJsonArray{tokenOf(user)}}, {"mailbox", mailbox}};
}

void pointAtPort(const TDWEngineContext &engine, int port)
{
    engine.defaults().setString(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("Hostname"));
}

// Runs a check on an operation queue, as the account setup does, and waits
// for the queue to empty: the check must always finish itself.
std::shared_ptr<TDWMailPreflightOperation> runCheck(TDWEngineContext &engine, const QString &user, const QString &token,
                                                    const std::function<void(TDWMailPreflightOperation &)> &prepare = {})
{
    auto check = std::make_shared<TDWMailPreflightOperation>(engine, user, token, QStringLiteral("mail"));
    // prepare runs before the operation is queued, so setters such as setTimeoutInterval or
    // setFolderSizeLimits apply before the check starts.
    if (prepare)
        prepare(*check);
    TDWOperationQueue queue;
    queue.addOperation(check);
    // The user name is streamed into the failure message so that a check which never ends names
    // its account.
    EXPECT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; })) << user.toStdString();
    // The operation's own finished state is checked as well as the empty queue.
    EXPECT_TRUE(check->isFinished());
    return check;
}

// One fake server per test program, holding one account per situation.
class MailPreflightTest : public ::testing::Test
{
protected:
    // Built per test, so the Hostname written by pointAtPort in one test never reaches another.
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();

protected:
    static void SetUpTestSuite()
    {
        // A single server serves the whole suite: 20-message mailboxes in both layouts, two
        // accounts each hiding one required folder, and a stall account whose LIST is held back
        // 1000 times, so its folder list never comes back during a test.
        s_server = std::make_unique<FakeGmailImap>();
        const QJsonObject scenario = {
            {"accounts", QJsonArray{account("plain@example.com", {{"generate", 20}}),
                                    account("google@example.com", {{"layout", "[Google Mail]"}, {"generate", 20}}),
                                    account("noallmail@example.com", {{"generate", 3}, {"hidden", QJsonArray{"[Gmail]/All Mail"}}}),
                                    account("noinbox@example.com", {{"generate", 3}, {"hidden", QJsonArray{"INBOX"}}}),
                                    account("stall@example.com", {{"generate", 3}})}},
            {"faults", QJsonArray{QJsonObject{{"type", "stall"}, {"command", "LIST"}, {"user", "stall@example.com"}, {"times", 1000}}}},
        };
        // On a failed start the pointer is cleared, and each SetUp then fails its assertion
        // instead of dereferencing null.
        if (!s_server->start(scenario))
            s_server.reset();
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_server) << "no fake IMAP server";
        pointAtPort(*engine, s_server->port());
        // The fake server's certificate authority file is handed over through TDW_EXTRA_CA before
        // any check runs.
        qputenv("TDW_EXTRA_CA", s_server->caFile().toUtf8());
        // A per-test path where no file has been written; as the "absent" case below shows, that
        // reads as no Mail Shield unless a test writes the file.
        TDWMailPreflightOperation::setMailShieldConfigurationPath(shieldConfig());
    }
    void TearDown() override { TDWMailPreflightOperation::setMailShieldConfigurationPath(QString()); }

    QString shieldConfig()
    {
        // Created once per test object, so the path installed in SetUp and the file written by
        // RefusesAtOnceUnderAMailShield are the same.
        if (m_shieldConfig.isEmpty())
            m_shieldConfig = QDir(tdwtest::freshDir(QStringLiteral("shield"))).filePath(QStringLiteral("com.avast.proxy.conf"));
        return m_shieldConfig;
    }

    static inline std::unique_ptr<FakeGmailImap> s_server;
    QString m_shieldConfig;
};

TEST_F(MailPreflightTest, PassesAndListsTheFoldersInEitherLayout)
{
    for (const char *layout : {"[Gmail]", "[Google Mail]"}) {
        SCOPED_TRACE(layout);
        // "[Gmail]" selects the plain account and any other layout selects the "[Google Mail]"
        // account.
        const QString user = QString::fromLatin1(layout) == QLatin1String("[Gmail]") ? QStringLiteral("plain@example.com")
                                                                                      : QStringLiteral("google@example.com");
        const auto check = runCheck(*engine, user, tokenOf(user));
        EXPECT_TRUE(check->error().isNull()) << check->error().description().toStdString();
        // 20 matches the "generate" count given to both accounts.
        EXPECT_EQ(check->numMessages(), 20);
        EXPECT_EQ(check->username(), user);
        EXPECT_EQ(check->service(), QStringLiteral("mail"));

        const QString p = QString::fromLatin1(layout) + QLatin1Char('/');
        // Folder path to its sorted flag names, with an empty string for folders that carry no
        // special flag; the user label key stays in its encoded IMAP form.
        const QMap<QString, QString> expected = {
            {"INBOX", "Inbox"},       {"Work", ""},           {"Entw&APw-rfe", ""},   {"Personal/Family", ""},
            {p + "All Mail", "AllMail"}, {p + "Drafts", "Drafts"}, {p + "Important", ""}, {p + "Sent Mail", "Sent"},
            {p + "Spam", "Spam"},     {p + "Starred", "Starred"}, {p + "Trash", "Trash"},
        };
        QMap<QString, QString> listed;
        const TDWFoldersWithFlags folders = check->foldersWithFlags();
        // Each flag collection is turned into one comparable string so the whole table can be
        // checked with a single comparison.
        for (auto it = folders.cbegin(); it != folders.cend(); ++it)
            listed.insert(it.key(), mailtest::sortedNames(it.value()));
        EXPECT_EQ(listed, expected);
    }
}

TEST_F(MailPreflightTest, FailsWhenARequiredFolderIsMissing)
{
    // Each account hides one required folder; the label is the folder name the error text is
    // expected to use.
    const std::vector<std::pair<QString, QString>> cases = {
        {"noallmail@example.com", "All Mail"},
        {"noinbox@example.com", "Inbox"},
    };
    for (const auto &[user, label] : cases) {
        SCOPED_TRACE(user.toStdString());
        const auto check = runCheck(*engine, user, tokenOf(user));
        EXPECT_FALSE(check->error().isNull());
        EXPECT_EQ(check->error().localizedDescription(), QStringLiteral("Tidewell was unable to find the %1 folder via IMAP.").arg(label));
        // The list was read, so the table is there; the size was never asked.
        EXPECT_TRUE(check->foldersWithFlags().contains(QStringLiteral("[Gmail]/Trash")));
        // The count stays 0 because the check stops before it reads the size of All Mail.
        EXPECT_EQ(check->numMessages(), 0);
    }
}

TEST_F(MailPreflightTest, FailsWhenTheServerRefusesTheToken)
{
    // Captures the log to show that the failure is logged and that the token text never appears in
    // it.
    tdwtest::LogCapture log;
    const auto check = runCheck(*engine, QStringLiteral("plain@example.com"), QStringLiteral("ya29.expired-secret"));
    EXPECT_FALSE(check->error().isNull());
    EXPECT_EQ(check->error().localizedDescription(), ConnectFailure);
    EXPECT_TRUE(check->foldersWithFlags().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: TDWMailPreflightOperation encountered error: "))) << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("expired-secret")));
}

TEST_F(MailPreflightTest, FailsWhenNoServerAnswers)
{
    // Binding and then closing at once yields a local port known to have no listener, so the
    // connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int port = closed.serverPort();
    closed.close();
    pointAtPort(*engine, port);
    const auto check = runCheck(*engine, QStringLiteral("unreachable@example.com"), QStringLiteral("ya29.any"));
    EXPECT_FALSE(check->error().isNull());
    EXPECT_EQ(check->error().localizedDescription(), ConnectFailure);
}

TEST_F(MailPreflightTest, TimesOutWhenTheServerStalls)
{
    const auto check = runCheck(*engine, QStringLiteral("stall@example.com"), tokenOf(QStringLiteral("stall@example.com")),
                                [](TDWMailPreflightOperation &op) { op.setTimeoutInterval(300ms); });
    EXPECT_FALSE(check->error().isNull());
    EXPECT_EQ(check->error().localizedDescription(), TimeoutFailure);
}

TEST_F(MailPreflightTest, CancelEndsACheckThatIsWaiting)
{
    auto check = std::make_shared<TDWMailPreflightOperation>(*engine, QStringLiteral("stall@example.com"), tokenOf(QStringLiteral("stall@example.com")),
                                                             QStringLiteral("mail"));
    TDWOperationQueue queue;
    queue.addOperation(check);
    // Cancel is only meaningful once the check is running; the pause below lets it reach the
    // stalled LIST before cancelling.
    ASSERT_TRUE(tdwtest::waitUntil([&] { return check->isExecuting(); }));
    tdwtest::waitUntil([] { return false; }, 200ms);   // let the folder list request go out
    queue.cancelAllOperations();
    // A cancelled check must still finish and leave the queue, and it must report an error rather
    // than success.
    EXPECT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; }, 10s));
    EXPECT_FALSE(check->error().isNull());
}

TEST_F(MailPreflightTest, RefusesAtOnceUnderAMailShield)
{
    QFile config(shieldConfig());
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // An enabled [imaps] section, which ReadsTheProxySettings shows is read as the shield running.
    config.write("[imaps]\nENABLED=1\n");
    config.close();
    // Anything that tried IMAP would knock here.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // The check is pointed at this listener; any IMAP attempt would leave a pending connection
    // here.
    pointAtPort(*engine, listener.serverPort());

    const auto check = runCheck(*engine, QStringLiteral("shielded@example.com"), QStringLiteral("ya29.any"));
    EXPECT_FALSE(check->error().isNull());
    EXPECT_EQ(check->error().localizedDescription(), MailShieldFailure);
    // The short wait gives any stray connection time to arrive before the listener is checked.
    tdwtest::waitUntil([] { return false; }, 100ms);
    EXPECT_FALSE(listener.hasPendingConnections());
}

TEST(MailShieldDetection, ReadsTheProxySettings)
{
    const QString dir = tdwtest::freshDir(QStringLiteral("shield-cases"));
    struct Case
    {
        const char *name;
        std::optional<QByteArray> content;   // nullopt: no file
        bool running;
    };
    // Taken together: no file, an unreadable file or text that is not UTF-8 reads as not running;
    // an empty file reads as running; inside [imaps], only an ENABLED=0 directly after the header
    // turns it off, and ENABLED=0 after another key still counts as running.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, false},
        {"imaps on", QByteArray("[pop3s]\nENABLED=0\n[imaps]\nENABLED=1\n"), true},
        {"imaps off", QByteArray("[smtps]\nENABLED=1\n[imaps]\nENABLED=0\nPORT=993\n"), false},
        {"off switch not right after the section", QByteArray("[imaps]\nPORT=993\nENABLED=0\n"), true},
        {"empty", QByteArray(), true},
        {"not UTF-8", QByteArray("[imaps]\nENABLED=1\n\xff\xfe"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file, named after the case, so a file left by one case cannot
        // affect the next; "absent" writes nothing.
        const QString path = QDir(dir).filePath(QString::fromLatin1(c.name));
        if (c.content) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.content);
        }
        TDWMailPreflightOperation::setMailShieldConfigurationPath(path);
        EXPECT_EQ(TDWMailPreflightOperation::avastMailShieldRunning(), c.running);
    }
    // A folder where the file should be cannot be read as text.
    TDWMailPreflightOperation::setMailShieldConfigurationPath(dir);
    EXPECT_FALSE(TDWMailPreflightOperation::avastMailShieldRunning());
    // The real location is a macOS folder, absent here.
    TDWMailPreflightOperation::setMailShieldConfigurationPath(QString());
    EXPECT_FALSE(TDWMailPreflightOperation::avastMailShieldRunning());
}

// The account setup's preflight manager: the check found by the class name
// the application registers at start-up, run on a worker thread, its table
// read afterwards.
class RecordingDelegate : public TDWPreflightDelegate
{
public:
    // outcome stays empty until one of the two callbacks runs, which the test waits for.
    void handlePreflightFailure(const TDWError &error) override { outcome = error.localizedDescription(); }
    void handlePreflightSuccess() override { outcome = QStringLiteral("success"); }
    QString outcome;
};

TEST_F(MailPreflightTest, RunsForTheAccountSetup)
{
    // Without this registration the manager has no mail check to create.
    TDWRegisterClasses(*engine);
    const std::vector<std::pair<QString, QString>> cases = {
        {tokenOf(QStringLiteral("plain@example.com")), QStringLiteral("success")},
        {QStringLiteral("ya29.wrong"), ConnectFailure},
    };
    for (const auto &[token, outcome] : cases) {
        SCOPED_TRACE(outcome.toStdString());
        RecordingDelegate delegate;
        // A fresh delegate and manager for each token: the right token should reach success and
        // the wrong one ConnectFailure.
        TDWPreflightMgr manager(*engine, QStringLiteral("plain@example.com"), token, {QStringLiteral("mail")}, &delegate);
        manager.start();
        ASSERT_TRUE(tdwtest::waitUntil([&] { return !delegate.outcome.isEmpty(); }));
        EXPECT_EQ(delegate.outcome, outcome);
        auto *check = dynamic_cast<TDWMailPreflightOperation *>(manager.mailPreflightOperation());
        ASSERT_NE(check, nullptr);
        // The folder table is filled only when the check succeeds; with a refused token it stays
        // empty.
        EXPECT_EQ(check->foldersWithFlags().contains(QStringLiteral("[Gmail]/All Mail")), outcome == QLatin1String("success"));
    }
}

// All Mail holding exactly one of the IMAP folder size limits means the
// account cuts its folders off there. Small limits show the rule on small
// mailboxes, so the fake serves them at once however busy the machine is;
// the real limits are checked at the smallest of them.
class MailPreflightFolderSizeTest : public ::testing::Test
{
protected:
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();

    struct Case
    {
        // size is both the "generate" count of the case's account and the message count expected
        // from the check.
        int size;
        QList<qint64> limits;
        bool atLimit;
    };

    static std::vector<Case> cases()
    {
        const QList<qint64> small = {10, 20, 50, 100};
        const QList<qint64> real = TDWMailPreflightOperation::DefaultFolderSizeLimits;
        // With small limits, 10, 20, 50 and 100 are exactly a limit and fail, while 9, 19 and 21
        // pass; 999 and 1000 test the first real limit.
        return {{9, small, false},  {10, small, true},  {19, small, false}, {20, small, true}, {21, small, false},
                {50, small, true},  {100, small, true}, {999, real, false}, {1000, real, true}};
    }

    static QString userFor(int size) { return QStringLiteral("size%1@example.com").arg(size); }

    static void SetUpTestSuite()
    {
        QJsonArray accounts;
        for (const Case &c : cases())
            accounts.append(account(userFor(c.size), {{"generate", c.size}}));
        s_server = std::make_unique<FakeGmailImap>();
        if (!s_server->start({{"accounts", accounts}}))
            s_server.reset();
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_server) << "no fake IMAP server";
        pointAtPort(*engine, s_server->port());
        qputenv("TDW_EXTRA_CA", s_server->caFile().toUtf8());
        // A file named "none" in a fresh directory never exists, so the shield check never stops
        // these cases.
        TDWMailPreflightOperation::setMailShieldConfigurationPath(QDir(tdwtest::freshDir()).filePath(QStringLiteral("none")));
    }
    void TearDown() override { TDWMailPreflightOperation::setMailShieldConfigurationPath(QString()); }

    static inline std::unique_ptr<FakeGmailImap> s_server;
};

TEST_F(MailPreflightFolderSizeTest, AllMailAtASizeLimitFails)
{
    // Pins the defaults so that the 999 and 1000 cases still stand at the smallest real limit.
    EXPECT_EQ(TDWMailPreflightOperation::DefaultFolderSizeLimits, (QList<qint64>{1000, 2000, 5000, 10000}));
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.size);
        const auto check = runCheck(*engine, userFor(c.size), tokenOf(userFor(c.size)),
                                    [&](TDWMailPreflightOperation &op) { op.setFolderSizeLimits(c.limits); });
        EXPECT_EQ(check->error().isNull(), !c.atLimit);
        EXPECT_EQ(check->error().isNull() ? QString() : check->error().localizedDescription(), c.atLimit ? SizeLimitFailure : QString());
        // The count is reported even when the size rule fails the check, so it is read before the
        // limits are compared.
        EXPECT_EQ(check->numMessages(), c.size);
    }
}

} // namespace

/*
 * Drives TDWAccountEmailAddressRetriever against a fake Google server and checks that each answer
 * becomes exactly one delegate message. RecordingDelegate turns each of its three callbacks into
 * an Outcome. retrieve() starts a retriever, checks that nothing arrived before start() returned,
 * and waits for a message. It then pumps events once more so that a second message would show up
 * in the count. Faults added with s_fake->addFault for the /userinfo/email path change the fake's
 * answer: status, body, dropped or stalled connection, or redirect. The tests cover parsing, error
 * scopes, cancellation by destruction, and which redirects keep the bearer token.
 */
#include "accounts/TDWAccountEmailAddressRetriever.h"

#include "accounts/TDWAccountEmailAddressRetrieverDelegate.h"
#include "common/TDWEngineContext.h"
#include "platform/json/TDWJsonReader.h"
#include "platform/foundation/TDWWorkerPool.h"

#include "FakeGoogleTest.h"
#include "TestEngineContext.h"
#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

namespace {

// One delegate message, whose scope only means something when kind is "error".
struct Outcome
{
    QString kind; // "address", "error" or "authorization"
    QString text;
    TDWError::Scope scope = TDWError::Scope::Item; // of an error
};

// Appends each callback in arrival order, so the size of outcomes shows duplicates.
class RecordingDelegate : public TDWAccountEmailAddressRetrieverDelegate
{
public:
    void emailAddressRetrieverEncounteredError(TDWAccountEmailAddressRetriever *, const TDWError &error) override
    {
        record({QStringLiteral("error"), error.localizedDescription(), error.scope()});
    }
    void emailAddressRetrieverReceivedEmailAddress(TDWAccountEmailAddressRetriever *, const QString &address) override
    {
        record({QStringLiteral("address"), address});
    }
    void emailAddressRetrieverEncounteredAuthorizationError(TDWAccountEmailAddressRetriever *) override
    {
        record({QStringLiteral("authorization"), {}});
    }

    std::vector<Outcome> outcomes;

private:
    void record(const Outcome &outcome) { outcomes.push_back(outcome); }
};

class TDWAccountEmailAddressRetrieverTest : public tdwtest::FakeGoogleTest
{
protected:
    static void SetUpTestSuite()
    {
        // The suite's fake knows one account whose mixed-case address and access token "at-user"
        // the cases below rely on.
        startFake(QJsonObject{
            {QStringLiteral("accounts"),
             QJsonArray{QJsonObject{{QStringLiteral("email"), QStringLiteral("Mixed.Case@Example.COM")},
                                    {QStringLiteral("access_token"), QStringLiteral("at-user")}}}}});
    }

    Outcome retrieve(const QString &token) const
    {
        RecordingDelegate delegate;
        TDWAccountEmailAddressRetriever retriever(*engine, token, &delegate);
        retriever.start();
        EXPECT_TRUE(delegate.outcomes.empty()); // never before start() returns
        EXPECT_TRUE(tdwtest::waitUntil([&] { return !delegate.outcomes.empty(); }));
        // A further event pass delivers any queued second message before the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(delegate.outcomes.size(), 1u);
        // An empty Outcome stands in when nothing arrived, so the comparisons fail readably
        // instead of reading past the end.
        return delegate.outcomes.empty() ? Outcome{} : delegate.outcomes.front();
    }

    // Each test gets its own engine context from the test support.
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
};

TEST_F(TDWAccountEmailAddressRetrieverTest, AnswersAreTurnedIntoOneDelegateMessage)
{
    // The same text is expected both for an empty body and for a "data" object that has no email.
    const QString missing = QStringLiteral("The response from Google did not include the account email address.");
    // An answer the JSON reader refuses is reported with the reader's reason.
    const auto refused = [](const QString &body) {
        TDWError error;
        EXPECT_FALSE(TDWJsonReader::parse(body.toUtf8(), &error));
        return QStringLiteral("Encountered error when validating the account: ") + error.localizedDescription();
    };
    const QString notJson = QStringLiteral("{not json");
    // The email sits where it should, so only the nesting of MaxDepth arrays inside the outer
    // object makes the reader refuse this body, which refused() asserts.
    const QString tooDeep = QStringLiteral(R"({"data": {"email": "a@example.com"}, "x": %1})")
                                .arg(QString(TDWJsonReader::MaxDepth, u'[') + QString(TDWJsonReader::MaxDepth, u']'));
    // The first row shows that the address comes back lowercased. An unknown token, and a 403 with
    // insufficientPermissions, both become an authorization message rather than an error.
    const struct {
        QJsonObject fault; // empty: the fake's real answer
        const char *token;
        const char *kind;
        QString text;
    } cases[] = {
        {{}, "at-user", "address", QStringLiteral("mixed.case@example.com")},
        {{}, "not-a-token", "authorization", {}},
        {{{"status", 403}, {"reason", "insufficientPermissions"}}, "at-user", "authorization", {}},
        {{{"status", 503}}, "at-user", "error", QStringLiteral("Unexpected status code (503) when validating the account.")},
        {{{"status", 200}, {"body", QJsonObject{}}}, "at-user", "error", missing},
        {{{"status", 200}, {"body", QJsonObject{{"data", QJsonObject{}}}}}, "at-user", "error", missing},
        {{{"status", 200}, {"body", notJson}}, "at-user", "error", refused(notJson)},
        {{{"status", 200}, {"body", tooDeep}}, "at-user", "error", refused(tooDeep)},
        {{{"status", 200}, {"body", QJsonArray{1, 2}}},
         "at-user",
         "error",
         QStringLiteral("Encountered error when validating the account: The response is not a JSON object.")},
        {{{"status", 200}, {"body", QJsonObject{{"data", QStringLiteral("x")}}}},
         "at-user",
         "error",
         QStringLiteral("Encountered error when validating the account: The \"data\" value is not an object.")},
        {{{"status", 200}, {"body", QJsonObject{{"data", QJsonObject{{"email", 7}}}}}},
         "at-user",
         "error",
         QStringLiteral("Encountered error when validating the account: The \"email\" value is not a string.")},
    };
    for (const auto &c : cases) {
        // A row with no fault leaves the fake's normal answer.
        if (!c.fault.isEmpty()) {
            QJsonObject fault = c.fault;
            // The path is added here so that the table rows stay short.
            fault[QStringLiteral("path")] = QStringLiteral("/userinfo/email");
            s_fake->addFault(fault);
        }
        const Outcome outcome = retrieve(QString::fromLatin1(c.token));
        // The fault is printed on failure to show which row broke.
        EXPECT_EQ(outcome.kind, QLatin1String(c.kind)) << QJsonDocument(c.fault).toJson().toStdString();
        EXPECT_EQ(outcome.text, c.text) << QJsonDocument(c.fault).toJson().toStdString();
    }
}

TEST_F(TDWAccountEmailAddressRetrieverTest, AServerFailureReachesTheConnectionAndAnUnreadableAnswerOnlyTheRequest)
{
    // Server errors 500 and 503 are scoped to the connection.
    for (const int status : {500, 503}) {
        s_fake->addFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/userinfo/email")}, {QStringLiteral("status"), status}});
        EXPECT_EQ(retrieve(QStringLiteral("at-user")).scope, TDWError::Scope::Connection) << status;
    }
    // A 204 and a body that is not JSON are scoped to the request only.
    s_fake->addFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/userinfo/email")}, {QStringLiteral("status"), 204}});
    EXPECT_EQ(retrieve(QStringLiteral("at-user")).scope, TDWError::Scope::Request);
    s_fake->addFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/userinfo/email")}, {QStringLiteral("body"), QStringLiteral("{not json")}});
    EXPECT_EQ(retrieve(QStringLiteral("at-user")).scope, TDWError::Scope::Request);
}

TEST_F(TDWAccountEmailAddressRetrieverTest, AConnectionFailureIsReportedWithItsDescription)
{
    // The fake drops the connection, and the message must begin with the network error's
    // description; more text may follow.
    s_fake->addFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/userinfo/email")}, {QStringLiteral("drop"), true}});
    const Outcome outcome = retrieve(QStringLiteral("at-user"));
    EXPECT_EQ(outcome.kind, QStringLiteral("error"));
    EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Encountered error when validating the account: The network connection was lost.")))
        << outcome.text.toStdString();
}

TEST_F(TDWAccountEmailAddressRetrieverTest, DestroyingTheRetrieverEndsItsQuestionWithoutAMessage)
{
    // Clearing the log makes the request count below track only this exchange.
    s_fake->clearRequests();
    // The fake holds this request for 60 seconds.
    s_fake->addFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/userinfo/email")}, {QStringLiteral("stall"), 60}});
    RecordingDelegate delegate;
    auto retriever = std::make_unique<TDWAccountEmailAddressRetriever>(*engine, QStringLiteral("at-user"), &delegate);
    retriever->start();
    // Waiting until the fake has the request ensures the retriever is destroyed mid-exchange.
    ASSERT_TRUE(tdwtest::waitUntil([] { return s_fake->requestsTo(QStringLiteral("/userinfo/email")).size() == 1; }));
    // The delegate outlives the retriever, so any message sent after destruction would be
    // recorded.
    retriever.reset();
    // The stalled exchange ends at once rather than after the server's minute.
    ASSERT_TRUE(TDWWorkerPool::shared().waitForDone(std::chrono::seconds(20)));
    // Delivers anything queued, and nothing may be.
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.outcomes.empty());
}

TEST_F(TDWAccountEmailAddressRetrieverTest, TheTokenFollowsASameHostRedirectButNotOneToAnotherHost)
{
    // A relative location keeps the host and the token and yields the address. Another host, or
    // plain http, gets no Authorization header, so the fake answers as for an unauthorized
    // request.
    const struct {
        const char *location;
        const char *kind;
        bool bearerOnSecondHop;
    } cases[] = {
        {"/userinfo/email?alt=json&hop=2", "address", true},
        {"https://www.google.com/userinfo/email?alt=json", "authorization", false},
        {"http://www.googleapis.com/userinfo/email?alt=json", "authorization", false},
    };
    for (const auto &c : cases) {
        s_fake->clearRequests();
        s_fake->addFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/userinfo/email")},
                                     {QStringLiteral("status"), 302},
                                     {QStringLiteral("location"), QString::fromLatin1(c.location)}});
        EXPECT_EQ(retrieve(QStringLiteral("at-user")).kind, QLatin1String(c.kind)) << c.location;
        const QJsonArray log = s_fake->requestsTo(QStringLiteral("/userinfo/email"));
        // Both hops reach the fake, so its log shows the header each one carried.
        ASSERT_EQ(log.size(), 2) << c.location;
        const auto authorization = [](const QJsonValue &entry) {
            return entry[QStringLiteral("headers")][QStringLiteral("authorization")].toString();
        };
        EXPECT_EQ(authorization(log[0]), QStringLiteral("Bearer at-user"));
        EXPECT_EQ(authorization(log[1]), c.bearerOnSecondHop ? QStringLiteral("Bearer at-user") : QString()) << c.location;
    }
}

} // namespace

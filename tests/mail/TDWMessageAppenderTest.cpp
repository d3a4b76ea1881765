// Backed-up messages put back into an account on the fake Gmail server: each
// appended once with its date, flags and labels, found again by its
// Message-ID, and a failure that concerns one message kept to that message.
#include "mail/TDWMessageAppender.h"

#include "FakeGmailImap.h"
#include "MailTestSupport.h"
#include "TestSupport.h"

#include "mail/TDWMessageFile.h"
#include "platform/imap/TDWImapFlags.h"
#include "platform/imap/TDWImapSession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Outcome = TDWMessageAppender::Outcome;

const QString Alice = QStringLiteral("alice@example.com");
const QString Token = QStringLiteral("ya29.appender-test");
const QString AllMail = QStringLiteral("[Gmail]/All Mail");

class TDWMessageAppenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One message the account holds already, in the Inbox only.
        const QJsonObject mailbox{{"labels", QJsonArray{"Work", "Entw&APw-rfe"}},
                                  {"messages", QJsonArray{QJsonObject{{"raw", QString::fromLatin1(message("there"))},
                                                                      {"labels", QJsonArray{"\\Inbox"}}}}}};
        const QJsonObject scenario{{"accounts", QJsonArray{QJsonObject{{"user", Alice}, {"tokens", QJsonArray{Token}}, {"mailbox", mailbox}}}}};
        ASSERT_TRUE(m_server.start(scenario));
        m_session = newSession();
        m_folder = tdwtest::freshDir(QStringLiteral("stored"));
    }

    // A session of its own: each test has a server of its own.
    std::shared_ptr<TDWImapSession> newSession() const
    {
        auto session = TDWImapSession::create();
        session->setCertificateAuthorityFile(m_server.caFile());
        session->setHostname(QStringLiteral("127.0.0.1"));
        session->setPort(m_server.port());
        session->setUsername(Alice);
        session->setOAuth2Token(Token);
        return session;
    }

    void TearDown() override { m_server.stop(); }

    // A message as a server sends it; `id` empty: without a Message-ID.
    static QByteArray message(const QByteArray &id)
    {
        QByteArray text = "From: Bob <bob@example.org>\r\nTo: alice@example.com\r\nSubject: About " + id + "\r\n";
        if (!id.isEmpty())
            text += "Message-ID: <" + id + "@example.org>\r\n";
        return text + "Date: Fri, 5 Mar 2021 10:07:03 +0100\r\n\r\nHello " + id + ".\r\n";
    }

    // The backed-up file of the message, as the backup writes it.
    QString stored(const QByteArray &id)
    {
        QByteArray body = message(id);
        TDWMessageFile::convertLineEnds(body);
        TDWError error;
        const QByteArray plist = TDWMessageFile::propertyList(body, 0, &error);
        EXPECT_TRUE(error.isNull());
        const QString path = QDir(m_folder).filePath(QString::fromLatin1(id.isEmpty() ? QByteArray("none") : id) + QStringLiteral(".emlx"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(TDWMessageFile::countLine(body.size()) + body + plist);
        return path;
    }

    TDWMessageAppender::Message backedUp(const QByteArray &id, const QStringList &labels = {})
    {
        return {stored(id), TDWImapMessageFlagSeen | TDWImapMessageFlagFlagged, Date, labels};
    }

    Outcome add(TDWMessageAppender &appender, const TDWMessageAppender::Message &m, TDWError *error = nullptr)
    {
        TDWError failure;
        const Outcome outcome = appender.add(m, &failure);
        if (error)
            *error = failure;
        else
            EXPECT_TRUE(failure.isNull()) << failure.description().toStdString();
        return outcome;
    }

    // All Mail as the server holds it, read by a client of its own, which
    // sees what the appender's connection added.
    QList<TDWImapMessage> allMail() const
    {
        TDWError error;
        TDWImapIndexSet all;
        all.addRange(1, 1000);
        const QList<TDWImapMessage> messages =
            newSession()
                ->fetchMessagesByNumberOperation(AllMail, TDWImapMessagesRequestKindFlags | TDWImapMessagesRequestKindInternalDate
                                                              | TDWImapMessagesRequestKindGmailLabels | TDWImapMessagesRequestKindHeaders,
                                                 all)
                ->run(&error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        return messages;
    }

    static inline const QDateTime Date{QDate(2021, 3, 5), QTime(9, 7, 3), QTimeZone::utc()};

    FakeGmailImap m_server;
    std::shared_ptr<TDWImapSession> m_session;
    QString m_folder;
};

TEST_F(TDWMessageAppenderTest, AddsEachMessageOnceWithItsDateFlagsAndLabels)
{
    TDWMessageAppender appender(m_session);
    TDWError error;
    ASSERT_TRUE(appender.prepare(&error)) << error.description().toStdString();
    EXPECT_TRUE(appender.hasGmailLabels());
    EXPECT_EQ(appender.appendFolder(), AllMail);

    const TDWMessageAppender::Message restored = backedUp("restored", {"\\Inbox", "Work", "Entw&APw-rfe"});
    EXPECT_EQ(add(appender, restored), Outcome::Added);
    // Again, as a second run or a run started again after a stop: found, nothing added.
    EXPECT_EQ(add(appender, restored), Outcome::AlreadyThere);
    EXPECT_EQ(add(appender, restored), Outcome::AlreadyThere);

    const QList<TDWImapMessage> messages = allMail();
    ASSERT_EQ(messages.size(), 2);
    const TDWImapMessage &added = messages.last();
    EXPECT_EQ(added.header(nullptr).value().messageID, QStringLiteral("restored@example.org"));
    EXPECT_EQ(added.internalDate.toUTC(), Date);
    EXPECT_EQ(added.flags, TDWImapMessageFlagSeen | TDWImapMessageFlagFlagged);
    QStringList labels = added.gmailLabels;
    labels.sort();
    // Starred is the \\Flagged flag, as Gmail shows it.
    EXPECT_EQ(labels, QStringList({"Entw&APw-rfe", "Work", "\\Inbox", "\\Starred"}));
}

TEST_F(TDWMessageAppenderTest, AMessageAlreadyThereGetsTheLabelsItLacksAndNothingElse)
{
    TDWMessageAppender appender(m_session);
    ASSERT_TRUE(appender.prepare(nullptr));
    EXPECT_EQ(add(appender, backedUp("there", {"Work"})), Outcome::AlreadyThere);

    const QList<TDWImapMessage> messages = allMail();
    ASSERT_EQ(messages.size(), 1);
    QStringList labels = messages.first().gmailLabels;
    labels.sort();
    // The Inbox it had stays; its flags are left as the server had them.
    EXPECT_EQ(labels, QStringList({"Work", "\\Inbox"}));
    EXPECT_EQ(messages.first().flags, 0);
}

// A message found there leaves All Mail open on the connection: the next one,
// appended there, still gets its labels.
TEST_F(TDWMessageAppenderTest, AMessageAddedAfterOneFoundThereGetsItsLabels)
{
    TDWMessageAppender appender(m_session);
    ASSERT_TRUE(appender.prepare(nullptr));
    EXPECT_EQ(add(appender, backedUp("there", {"Work"})), Outcome::AlreadyThere);
    EXPECT_EQ(add(appender, backedUp("after", {"\\Inbox", "Work"})), Outcome::Added);

    const QList<TDWImapMessage> messages = allMail();
    ASSERT_EQ(messages.size(), 2);
    QStringList labels = messages.last().gmailLabels;
    labels.sort();
    EXPECT_EQ(labels, QStringList({"Work", "\\Inbox", "\\Starred"}));
}

TEST_F(TDWMessageAppenderTest, AMessageWithoutMessageIdIsLeftOutRatherThanAddedTwice)
{
    TDWMessageAppender appender(m_session);
    ASSERT_TRUE(appender.prepare(nullptr));
    EXPECT_EQ(add(appender, backedUp("")), Outcome::NoMessageId);
    EXPECT_EQ(allMail().size(), 1);
}

TEST_F(TDWMessageAppenderTest, AFailureOfOneMessageConcernsThatMessageOnly)
{
    TDWMessageAppender appender(m_session);
    ASSERT_TRUE(appender.prepare(nullptr));

    // Its file gone from the backup.
    TDWMessageAppender::Message missing = backedUp("missing");
    QFile::remove(missing.storedPath);
    TDWError error;
    EXPECT_EQ(add(appender, missing, &error), Outcome::Failed);
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(error.endsRun()) << error.description().toStdString();

    // Refused by the server.
    m_server.control({{"op", "fault"}, {"type", "no"}, {"command", "APPEND"}});
    EXPECT_EQ(add(appender, backedUp("refused"), &error), Outcome::Failed);
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(error.endsRun()) << error.description().toStdString();

    // The next one goes through on the same connection.
    EXPECT_EQ(add(appender, backedUp("next")), Outcome::Added);
    const QList<TDWImapMessage> messages = allMail();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.last().header(nullptr).value().messageID, QStringLiteral("next@example.org"));
}

TEST_F(TDWMessageAppenderTest, ALostConnectionEndsTheRun)
{
    TDWMessageAppender appender(m_session);
    ASSERT_TRUE(appender.prepare(nullptr));
    m_server.control({{"op", "fault"}, {"type", "drop"}, {"command", "APPEND"}});
    TDWError error;
    EXPECT_EQ(add(appender, backedUp("dropped"), &error), Outcome::Failed);
    EXPECT_TRUE(error.endsRun()) << error.description().toStdString();
}

TEST_F(TDWMessageAppenderTest, CancelStopsTheCommandTheServerHoldsBack)
{
    TDWMessageAppender appender(m_session);
    ASSERT_TRUE(appender.prepare(nullptr));
    m_server.control({{"op", "fault"}, {"type", "stall"}, {"command", "APPEND"}});
    std::atomic<bool> done = false;
    TDWError error;
    Outcome outcome = Outcome::Added;
    std::thread worker([&] {
        outcome = appender.add(backedUp("held"), &error);
        done = true;
    });
    // Whichever command it has reached, the server never answers the append: only the cancel ends it.
    appender.cancel();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(outcome, Outcome::Failed);
    EXPECT_EQ(error.scope(), TDWError::Scope::Cancelled) << error.description().toStdString();
    // Later messages are refused at once.
    EXPECT_EQ(add(appender, backedUp("later"), &error), Outcome::Failed);
    EXPECT_EQ(error.scope(), TDWError::Scope::Cancelled);
}

} // namespace

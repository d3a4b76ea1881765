// The session against scripted servers: certificate and host checks, time-outs,
// pipelining, the Gmail dialect, literals and continuations, each command's
// tagged answers, and servers that misbehave. Every dialogue is written out in
// full, line by line; every case must end in a result or an error, never a
// hang, a crash or a line the dialogue does not expect.
#include "ImapScriptedServer.h"
#include "ImapTestPrinters.h"
#include "TestSupport.h"

#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWWireTrace.h"
#include "platform/imap/TDWImapError.h"
#include "platform/imap/TDWImapLiteralSource.h"
#include "platform/imap/TDWImapSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using Dialogue = ImapScriptedServer::Dialogue;

const ImapScriptedServer::Certificate &localCertificate()
{
    static const ImapScriptedServer::Certificate c = ImapScriptedServer::makeCertificate(QStringLiteral("IP:127.0.0.1,DNS:localhost"));
    return c;
}

std::shared_ptr<TDWImapSession> sessionFor(const ImapScriptedServer &server, double timeout = 10, const QString &host = QStringLiteral("127.0.0.1"),
                                           const QString &ca = localCertificate().certFile)
{
    auto session = TDWImapSession::create();
    session->setHostname(host);
    session->setPort(server.port());
    session->setUsername(QStringLiteral("alice@example.com"));
    session->setOAuth2Token(QStringLiteral("token-1"));
    session->setTimeout(timeout);
    session->setCertificateAuthorityFile(ca);
    return session;
}

const QByteArray DefaultCapabilities = "IMAP4rev1 SASL-IR AUTH=XOAUTH2 LITERAL+ ID";
// The XOAUTH2 initial response of alice@example.com with token-1.
const QByteArray InitialResponse = QByteArray("user=alice@example.com\x01" "auth=Bearer token-1\x01\x01").toBase64();

// The greeting and the sign-in (tag T1), the capabilities sent in both.
Dialogue signIn(const QByteArray &capabilities = DefaultCapabilities)
{
    return {"S: * OK [CAPABILITY " + capabilities + "] scripted server ready",
            "C: T1 AUTHENTICATE XOAUTH2 " + InitialResponse,
            "S: T1 OK [CAPABILITY " + capabilities + "] signed in"};
}

// The answer to EXAMINE (with tag `tag`) of a folder that holds `exists` messages.
Dialogue examined(const QByteArray &tag, int exists)
{
    return {"S: * " + QByteArray::number(exists) + " EXISTS", "S: * 0 RECENT", "S: * OK [UIDVALIDITY 77] ok", "S: * OK [UIDNEXT 900] ok",
            "S: " + tag + " OK [READ-ONLY] done"};
}

TEST(ImapScriptedSession, VerifiesTheHostNameAgainstTheCertificate)
{
    struct Case
    {
        const char *san;
        const char *host;
        bool trusted;
    };
    for (const Case &c : {Case{"IP:127.0.0.1", "127.0.0.1", true}, Case{"DNS:localhost", "localhost", true},
                          Case{"DNS:wrong.example", "127.0.0.1", false}, Case{"DNS:wrong.example", "localhost", false},
                          Case{"IP:127.0.0.1", "localhost", false}, Case{"DNS:localhost", "127.0.0.1", false}}) {
        SCOPED_TRACE(std::string(c.san) + " / " + c.host);
        const ImapScriptedServer::Certificate certificate = ImapScriptedServer::makeCertificate(QString::fromLatin1(c.san));
        // An untrusted server never gets past the TLS handshake.
        ImapScriptedServer server(certificate, signIn() + Dialogue{"C: T2 NOOP", "S: T2 OK done"});
        TDWError error;
        const bool ok = sessionFor(server, 10, QString::fromLatin1(c.host), certificate.certFile)->noopOperation()->run(&error);
        EXPECT_EQ(ok, c.trusted);
        EXPECT_EQ(error.code(), c.trusted ? qint64(0) : qint64(TDWImapError::Certificate)) << error.description().toStdString();
    }
}

// The system's authorities are looked up by subject hash in the folders
// searched ($SSL_CERT_DIR beside the system's own), for the chain a server
// shows: its certificate linked there under its hash is trusted with no file
// named, and not once the link is gone.
TEST(ImapScriptedSession, TrustsAnAuthorityLinkedInASearchedHashedFolder)
{
    const ImapScriptedServer::Certificate &certificate = localCertificate();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"), QStringLiteral("-in"), certificate.certFile});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    const QString hash = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    ASSERT_EQ(hash.size(), 8);
    const QString folder = tdwtest::freshDir(QStringLiteral("hashed"));
    const QString link = folder + QLatin1Char('/') + hash + QStringLiteral(".0");
    ASSERT_TRUE(QFile::copy(certificate.certFile, link));

    // The folders searched as they were, however the test ends.
    struct Searched
    {
        QByteArray before = qgetenv("SSL_CERT_DIR");
        ~Searched()
        {
            if (before.isNull())
                qunsetenv("SSL_CERT_DIR");
            else
                qputenv("SSL_CERT_DIR", before);
        }
    } searched;
    qputenv("SSL_CERT_DIR", QFile::encodeName(folder) + ':' + X509_get_default_cert_dir());
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "linked" : "not linked");
        if (!linked) {
            ASSERT_TRUE(QFile::remove(link));
        }
        ImapScriptedServer server(certificate, linked ? signIn() + Dialogue{"C: T2 NOOP", "S: T2 OK done"} : Dialogue{});
        TDWError error;
        EXPECT_EQ(sessionFor(server, 10, QStringLiteral("127.0.0.1"), QString())->noopOperation()->run(&error), linked);
        EXPECT_EQ(error.code(), linked ? qint64(0) : qint64(TDWImapError::Certificate)) << error.description().toStdString();
    }
}

// The certificate file is read when a connection first needs it; what it
// could not read fails every request, each with the file's name, and no
// handshake is tried without the authorities asked for.
TEST(ImapScriptedSession, FailsEveryRequestWhenTheAuthorityFileCannotBeRead)
{
    ImapScriptedServer server(localCertificate(), Dialogue{});
    const QString missing = tdwtest::freshDir(QStringLiteral("no-authorities")) + QStringLiteral("/ca.pem");
    const std::shared_ptr<TDWImapSession> session = sessionFor(server, 10, QStringLiteral("127.0.0.1"), missing);
    for (int request = 0; request < 2; ++request) {
        SCOPED_TRACE(request);
        TDWError error;
        EXPECT_FALSE(session->noopOperation()->run(&error));
        EXPECT_EQ(error.code(), TDWImapError::Certificate) << error.description().toStdString();
        EXPECT_TRUE(error.description().contains(missing)) << error.description().toStdString();
    }
}

TEST(ImapScriptedSession, GivesUpOnAServerThatNeverAnswers)
{
    // Accepts the TCP connection, then says nothing: not even the TLS handshake completes.
    ImapScriptedServer silent({}, Dialogue{});
    TDWError error;
    sessionFor(silent, 0.3)->fetchAllFoldersOperation()->run(&error);
    EXPECT_EQ(error.code(), TDWImapError::Timeout) << error.description().toStdString();

    // Signs in, then never answers the command. The time-out also bounds every
    // step of the sign-in, which must not run out on a busy machine: it is as
    // long as the scripted server's own reads wait.
    ImapScriptedServer stalling(localCertificate(), signIn() + Dialogue{"C: T2 LIST \"\" \"*\""});
    QElapsedTimer timer;
    timer.start();
    sessionFor(stalling, 5)->fetchAllFoldersOperation()->run(&error);
    EXPECT_EQ(error.code(), TDWImapError::Timeout) << error.description().toStdString();
    EXPECT_GE(timer.elapsed(), 4950);
}

TEST(ImapScriptedSession, SendsSeveralCommandsBeforeTheFirstAnswer)
{
    // All three commands must be in before the server answers, out of order as servers may.
    ImapScriptedServer server(localCertificate(), signIn() + Dialogue{"C: T2 NOOP", "C: T3 NOOP", "C: T4 NOOP",
                                                                      "S: T4 OK done", "S: T3 OK done", "S: T2 OK done"});
    auto session = sessionFor(server);
    std::atomic<int> succeeded = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, op = session->noopOperation()] {
            TDWError error;
            if (op->run(&error) && error.isNull())
                ++succeeded;
        });
    }
    for (std::thread &t : waiters)
        t.join();
    EXPECT_EQ(succeeded, 3);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(ImapScriptedSession, SpeaksGmailsDialect)
{
    const QByteArray caps = "IMAP4rev1 UNSELECT IDLE NAMESPACE QUOTA ID XLIST CHILDREN X-GM-EXT-1 SASL-IR AUTH=XOAUTH2 LITERAL+";
    const QByteArray header = "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nFrom: Anna <anna@example.org>\r\nMessage-ID: <m1@x>\r\n\r\n";
    ImapScriptedServer server(localCertificate(), signIn(caps) + Dialogue{
        "C: T2 XLIST \"\" \"*\"",
        "S: * XLIST (\\HasNoChildren \\Inbox) \"/\" \"Inbox\"",
        "S: * XLIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"",
        "S: * XLIST (\\HasNoChildren \\AllMail) \"/\" \"[Gmail]/All Mail\"",
        "S: * XLIST (\\HasNoChildren \\Starred) \"/\" \"[Gmail]/Starred\"",
        "S: * XLIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe\"",
        "S: T2 OK Success",
        "C: T3 EXAMINE \"[Gmail]/All Mail\"",
    } + examined("T3", 2) + Dialogue{
        "C: T4 FETCH 1:2 (UID FLAGS INTERNALDATE X-GM-MSGID X-GM-THRID X-GM-LABELS "
        "BODY.PEEK[HEADER.FIELDS (DATE SUBJECT FROM SENDER TO CC BCC MESSAGE-ID REFERENCES)])",
        "S: * 1 FETCH (X-GM-THRID 1266894439832287888 X-GM-MSGID 1278455344230334865 X-GM-LABELS (\\Inbox \"\\\\Important\" Entw&APw-rfe \"[Gmail]/Starred\") "
        "UID 41 FLAGS (\\Seen $Forwarded NotJunk) INTERNALDATE \"10-Jan-2010 00:31:46 +0100\" BODY[HEADER.FIELDS (DATE SUBJECT FROM SENDER TO CC BCC MESSAGE-ID REFERENCES)] {"
            + QByteArray::number(header.size()) + "}\r\n" + header + ")",
        "S: * OK [ALERT] Unsolicited, and ignored",
        "S: * 3 EXISTS",
        "S: * FLAGS (\\Seen \\Flagged)",
        "S: * 2 FETCH (X-GM-LABELS () UID 42 FLAGS () X-GM-MSGID 2 X-GM-THRID 2 INTERNALDATE \"11-Jan-2010 00:00:00 +0000\" "
        "BODY[HEADER.FIELDS (DATE SUBJECT FROM SENDER TO CC BCC MESSAGE-ID REFERENCES)] {2}",
        "S: ",   // the literal: an empty header
        "S: )",
        "S: T4 OK Success",
    });
    auto session = sessionFor(server);
    TDWError error;
    const QList<TDWImapFolder> folders = session->fetchAllFoldersOperation()->run(&error);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    const QList<TDWImapFolder> expectedFolders = {
        {QStringLiteral("Inbox"), QChar(u'/'), TDWImapFolderFlagHasNoChildren | TDWImapFolderFlagInbox},
        {QStringLiteral("[Gmail]"), QChar(u'/'), TDWImapFolderFlagNoSelect | TDWImapFolderFlagHasChildren},
        {QStringLiteral("[Gmail]/All Mail"), QChar(u'/'), TDWImapFolderFlagHasNoChildren | TDWImapFolderFlagAllMail},
        {QStringLiteral("[Gmail]/Starred"), QChar(u'/'), TDWImapFolderFlagHasNoChildren | TDWImapFolderFlagStarred},
        {QStringLiteral("Entw&APw-rfe"), QChar(u'/'), TDWImapFolderFlagHasNoChildren},
    };
    EXPECT_TRUE(folders == expectedFolders);

    const QList<TDWImapMessage> messages = session->fetchMessagesByNumberOperation(QStringLiteral("[Gmail]/All Mail"), 0x1EF,
                                                                                   TDWImapIndexSet::fromRange(1, 1000))->run(&error);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    ASSERT_EQ(messages.size(), 2);
    const TDWImapMessage &m = messages[0];
    EXPECT_EQ(m.sequenceNumber, 1u);
    EXPECT_EQ(m.uid, 41u);
    EXPECT_EQ(m.flags, TDWImapMessageFlagSeen | TDWImapMessageFlagForwarded);
    EXPECT_EQ(m.gmailMessageID, 1278455344230334865ULL);
    EXPECT_EQ(m.gmailThreadID, 1266894439832287888ULL);
    EXPECT_EQ(m.gmailLabels, (QStringList{"\\Inbox", "\\Important", "Entw&APw-rfe", "[Gmail]/Starred"}));
    EXPECT_EQ(m.internalDate, QDateTime(QDate(2010, 1, 9), QTime(23, 31, 46), QTimeZone::utc()));
    EXPECT_EQ(m.header(nullptr).value().subject, QString::fromUtf8("Grüße"));
    EXPECT_EQ(m.header(nullptr).value().from, (TDWImapAddress{"Anna", "anna@example.org"}));
    EXPECT_EQ(m.header(nullptr).value().messageID, "m1@x");
    EXPECT_EQ(messages[1].uid, 42u);
    EXPECT_TRUE(messages[1].gmailLabels.isEmpty());
    EXPECT_TRUE(messages[1].header(nullptr).value().subject.isNull());
}

struct BodyAnswer
{
    TDWError error;
    QByteArray data;
    bool done = false;
};

// Fetches the bodies of UIDs 7 and 8 of INBOX at once: started in this order
// from one thread, the requests go out in this order.
std::pair<BodyAnswer, BodyAnswer> fetchSevenAndEight(const ImapScriptedServer &server)
{
    auto session = sessionFor(server);
    std::pair<BodyAnswer, BodyAnswer> answers;
    auto first = session->fetchMessageByUIDOperation(QStringLiteral("INBOX"), 7);
    auto second = session->fetchMessageByUIDOperation(QStringLiteral("INBOX"), 8);
    first->start([&](const TDWError &e, const QByteArray &data) { answers.first = {e, data, true}; });
    second->start([&](const TDWError &e, const QByteArray &data) { answers.second = {e, data, true}; });
    QElapsedTimer timer;
    timer.start();
    while (!(answers.first.done && answers.second.done) && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    EXPECT_TRUE(answers.first.done && answers.second.done);
    return answers;
}

TEST(ImapScriptedSession, MatchesABodyToItsMessageWhateverTheItemOrder)
{
    ImapScriptedServer server(localCertificate(), signIn() + Dialogue{"C: T2 EXAMINE \"INBOX\""} + examined("T2", 9) + Dialogue{
        "C: T3 UID FETCH 7 (UID RFC822.SIZE BODY.PEEK[])",
        "C: T4 UID FETCH 8 (UID RFC822.SIZE BODY.PEEK[])",
        // An unsolicited flag change, then both answers with the UID after the body, the second first:
        // the client cannot know where the first body goes until it has read it.
        "S: * 4 FETCH (FLAGS (\\Seen))",
        "S: * 8 FETCH (BODY[] {6}",
        "S: second UID 8)",
        "S: * 7 FETCH (RFC822 {5}",
        "S: first UID 7 FLAGS ())",
        "S: T4 OK done",
        "S: T3 OK done",
        // The request whose body went astray asks again.
        "C: T5 UID FETCH 8 (UID RFC822.SIZE BODY.PEEK[])",
        "S: * 8 FETCH (UID 8 BODY[] {6}",
        "S: second)",
        "S: T5 OK done",
    });
    const auto [first, second] = fetchSevenAndEight(server);
    EXPECT_TRUE(first.error.isNull()) << first.error.description().toStdString();
    EXPECT_TRUE(second.error.isNull()) << second.error.description().toStdString();
    EXPECT_EQ(first.data, "first");
    EXPECT_EQ(second.data, "second");
}

TEST(ImapScriptedSession, WaitsForContinuationsWithoutLiteralPlusOrSaslIr)
{
    ImapScriptedServer server(localCertificate(), Dialogue{
        "S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready",
        "C: T1 AUTHENTICATE XOAUTH2",
        "S: + ",
        "C: " + InitialResponse,
        "S: T1 OK signed in",
        // The sign-in's answer named no capabilities: the client asks.
        "C: T2 CAPABILITY",
        "S: * CAPABILITY IMAP4rev1 AUTH=XOAUTH2",
        "S: T2 OK done",
        "C: T3 EXAMINE {5}",
        "S: + go ahead",
        "C: " + QString::fromUtf8("Café").toUtf8(),
        "S: * 3 EXISTS",
        "S: * OK [UIDVALIDITY 5] x",
        "S: T3 OK done",
    });
    TDWError error;
    const TDWImapFolderInfo info = sessionFor(server)->folderInfoOperation(QString::fromUtf8("Café"))->run(&error);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(info.messageCount, 3);
    EXPECT_EQ(info.uidValidity, 5u);
}

TEST(ImapScriptedSession, TheWireTraceShowsTheCommandsAndNeverTheSignIn)
{
    // With the initial response in the command, and sent after the server's go-ahead.
    const QByteArray withSaslIr = "IMAP4rev1 SASL-IR AUTH=XOAUTH2", without = "IMAP4rev1 AUTH=XOAUTH2";
    const std::vector<std::pair<QByteArray, Dialogue>> cases = {
        {withSaslIr, signIn(withSaslIr)},
        {without, {"S: * OK [CAPABILITY " + without + "] scripted server ready", "C: T1 AUTHENTICATE XOAUTH2", "S: + ", "C: " + InitialResponse,
                   "S: T1 OK [CAPABILITY " + without + "] signed in"}},
    };
    for (const auto &[capabilities, signingIn] : cases) {
        SCOPED_TRACE(capabilities.toStdString());
        ImapScriptedServer server(localCertificate(), signingIn + Dialogue{"C: T2 LIST \"\" \"*\"", "S: * LIST (\\HasNoChildren) \"/\" \"INBOX\"", "S: T2 OK done"});
        TDWWireTrace::setEnabled(true);
        tdwtest::LogCapture log;
        TDWError error;
        sessionFor(server)->fetchAllFoldersOperation()->run(&error);
        TDWWireTrace::setEnabled(false);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("< * OK [CAPABILITY ") + QString::fromLatin1(capabilities) + QStringLiteral("] scripted server ready")));
        EXPECT_TRUE(log.contains(QStringLiteral(" AUTHENTICATE XOAUTH2")));
        EXPECT_TRUE(log.contains(QStringLiteral(" LIST \"\" \"*\"")));
        EXPECT_TRUE(log.contains(QStringLiteral("< * LIST (\\HasNoChildren) \"/\" \"INBOX\"")));
        for (const QString &line : log.lines()) {
            EXPECT_FALSE(line.contains(QString::fromLatin1(InitialResponse))) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("token-1"))) << line.toStdString();
        }
    }
}

TEST(ImapScriptedSession, AsksForTheMessageCountBeforeCuttingASequenceSet)
{
    Dialogue fetched;
    for (int i = 1; i <= 8; ++i)
        fetched.append("S: * " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(100 + i) + " FLAGS ())");
    ImapScriptedServer server(localCertificate(), signIn() + Dialogue{"C: T2 EXAMINE \"INBOX\""} + examined("T2", 5) + Dialogue{
        // The folder grew since the server last gave its size: the client must ask before cutting 1:20 to 1:5.
        "C: T3 NOOP",
        "S: * 8 EXISTS",
        "S: T3 OK done",
        "C: T4 FETCH 1:8 (UID FLAGS)",
    } + fetched + Dialogue{"S: T4 OK done"});
    // Its time-out stays ten seconds on the scale below.
    auto session = sessionFor(server, 1000);
    TDWError error;
    EXPECT_EQ(session->folderInfoOperation(QStringLiteral("INBOX"))->run(&error).messageCount, 5);
    // What the server said a while ago (a count is taken as current for one
    // second, on the clock's scale). A real-time wait: the connection judges a
    // count's age by the steady clock, which only the scale shortens.
    TDWClock::setDurationScale(0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const QList<TDWImapMessage> messages = session->fetchMessagesByNumberOperation(
        QStringLiteral("INBOX"), TDWImapMessagesRequestKindFlags, TDWImapIndexSet::fromRange(1, 20))->run(&error);
    TDWClock::setDurationScale(1.0);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(messages.size(), 8);
}

// HIGHESTMODSEQ is asked for with EXAMINE (CONDSTORE) where the server offers
// CONDSTORE, and only trusted then; the changes since one come by CHANGEDSINCE.
TEST(ImapScriptedSession, ModificationSequencesWhereTheServerOffersCondstore)
{
    const Dialogue examinedWithModSeq = {"S: * 3 EXISTS", "S: * 0 RECENT", "S: * OK [UIDVALIDITY 77] ok", "S: * OK [UIDNEXT 900] ok",
                                         "S: * OK [HIGHESTMODSEQ 90210] ok", "S: T2 OK [READ-ONLY] done"};
    {
        ImapScriptedServer server(localCertificate(), signIn(DefaultCapabilities + " CONDSTORE") + Dialogue{"C: T2 EXAMINE \"Work\" (CONDSTORE)"}
                                      + examinedWithModSeq + Dialogue{
            "C: T3 UID FETCH 1:899 (UID FLAGS) (CHANGEDSINCE 90000)",
            "S: * 2 FETCH (UID 41 FLAGS (\\Seen) MODSEQ (90100))",
            "S: T3 OK done",
        });
        auto session = sessionFor(server);
        TDWError error;
        const TDWImapFolderInfo info = session->folderInfoOperation(QStringLiteral("Work"), true)->run(&error);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        EXPECT_EQ(info, (TDWImapFolderInfo{3, 0, -1, 77, 900, 90210}));
        const QList<TDWImapMessage> changed = session->fetchMessagesChangedSinceOperation(
            QStringLiteral("Work"), TDWImapMessagesRequestKindFlags, TDWImapIndexSet::fromRange(1, 899), 90000)->run(&error);
        ASSERT_TRUE(error.isNull()) << error.description().toStdString();
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed.first().uid, 41u);
        EXPECT_EQ(changed.first().flags, TDWImapMessageFlagSeen);
    }
    {
        // A server without CONDSTORE that names a HIGHESTMODSEQ anyway: not asked, not taken.
        ImapScriptedServer server(localCertificate(), signIn() + Dialogue{"C: T2 EXAMINE \"Work\""} + examinedWithModSeq);
        TDWError error;
        EXPECT_EQ(sessionFor(server)->folderInfoOperation(QStringLiteral("Work"), true)->run(&error), (TDWImapFolderInfo{3, 0, -1, 77, 900, 0}));
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    }
}

TEST(ImapScriptedSession, SendsACommandAgainWhenAnIdleConnectionWasDropped)
{
    ImapScriptedServer server(localCertificate(), QList<Dialogue>{
        // The second command finds the connection gone, as after a server's idle time-out.
        signIn() + Dialogue{"C: T2 NOOP", "S: T2 OK first", "C: T3 NOOP", "X"},
        signIn() + Dialogue{"C: T2 NOOP", "S: T2 OK second", "X"},
        // Later connections keep failing: the command is not sent forever.
        signIn() + Dialogue{"C: T2 NOOP", "X"},
    });
    auto session = sessionFor(server);
    TDWError error;
    EXPECT_TRUE(session->noopOperation()->run(&error));
    EXPECT_TRUE(session->noopOperation()->run(&error));
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(server.connectionCount(), 2);

    session->noopOperation()->run(&error);
    EXPECT_EQ(error.code(), TDWImapError::Connection) << error.description().toStdString();
}

TEST(ImapScriptedSession, OpensAConnectionAheadOfTheFirstCommand)
{
    // Connected before any command, and only once however often asked: the
    // command then goes on that connection.
    ImapScriptedServer server(localCertificate(), signIn() + Dialogue{"C: T2 NOOP", "S: T2 OK done"});
    auto session = sessionFor(server);
    session->openConnection();
    session->openConnection();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return server.connectionCount() == 1; }));
    EXPECT_EQ(session->connectionCount(), 1);
    TDWError error;
    EXPECT_TRUE(session->noopOperation()->run(&error));
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(server.connectionCount(), 1);

    // A sign-in refused ahead ends that connection without a word; the next
    // command opens another and fails with the refusal.
    ImapScriptedServer refusing(localCertificate(), Dialogue{"S: * OK [CAPABILITY " + DefaultCapabilities + "] ready",
                                                             "C: T1 AUTHENTICATE XOAUTH2 " + InitialResponse, "S: T1 NO Invalid credentials"});
    auto refused = sessionFor(refusing);
    refused->openConnection();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return refusing.connectionCount() == 1 && refused->connectionCount() == 0; }));
    EXPECT_FALSE(refused->noopOperation()->run(&error));
    EXPECT_EQ(error.code(), TDWImapError::Authentication) << error.description().toStdString();
    EXPECT_EQ(refusing.connectionCount(), 2);
}

TEST(ImapScriptedSession, LaterConnectionsResumeTheTlsSessionOfTheFirst)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the server refuses the session" : "the server resumes the session");
        // The first connection is dropped after one command: the second command goes on a new one.
        ImapScriptedServer server(localCertificate(), QList<Dialogue>{
            signIn() + Dialogue{"C: T2 NOOP", "S: T2 OK first", "C: T3 NOOP", "X"},
            signIn() + Dialogue{"C: T2 NOOP", "S: T2 OK second"},
        });
        if (refused)
            server.refuseResumption();
        auto session = sessionFor(server);
        TDWError error;
        EXPECT_TRUE(session->noopOperation()->run(&error));
        EXPECT_TRUE(session->noopOperation()->run(&error));
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        EXPECT_EQ(server.connectionCount(), 2);
        EXPECT_EQ(server.offeredSessionCount(), 1);
        EXPECT_EQ(server.resumedConnectionCount(), refused ? 0 : 1);
    }
}

TEST(ImapScriptedSession, OffersATlsSessionOnlyToTheServerThatGaveIt)
{
    ImapScriptedServer first(localCertificate(), signIn() + Dialogue{"C: T2 NOOP", "S: T2 OK first", "C: T3 NOOP", "X"});
    ImapScriptedServer second(localCertificate(), signIn() + Dialogue{"C: T2 NOOP", "S: T2 OK second"});
    auto session = sessionFor(first);
    TDWError error;
    EXPECT_TRUE(session->noopOperation()->run(&error));
    // Same host, same trust: only the port differs.
    session->setPort(second.port());
    EXPECT_TRUE(session->noopOperation()->run(&error));
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(second.connectionCount(), 1);
    EXPECT_EQ(second.offeredSessionCount(), 0);
}

TEST(ImapScriptedSession, SpreadFetchesGoToConnectionsOfTheirOwn)
{
    // Each connection answers its fetch only once the others have theirs: a
    // connection that took two would send a line its dialogue does not expect.
    Dialogue oneFetch = signIn() + Dialogue{"C: T2 EXAMINE \"INBOX\""} + examined("T2", 2)
        + Dialogue{"C: T3 FETCH 1:2 (UID FLAGS)", "M", "S: * 1 FETCH (UID 101 FLAGS ())", "S: * 2 FETCH (UID 102 FLAGS ())", "S: T3 OK done"};
    ImapScriptedServer server(localCertificate(), QList<Dialogue>{oneFetch, oneFetch, oneFetch});
    auto session = sessionFor(server);
    session->setMaximumConnections(3);
    std::vector<std::shared_ptr<TDWImapOperation<QList<TDWImapMessage>>>> fetches;
    for (int i = 0; i < 3; ++i)
        fetches.push_back(session->fetchMessagesByNumberOperation(QStringLiteral("INBOX"), TDWImapMessagesRequestKindFlags,
                                                                  TDWImapIndexSet::fromRange(1, 2), true));
    std::atomic<int> listed = 0;
    std::vector<std::thread> waiters;
    for (const auto &fetch : fetches) {
        waiters.emplace_back([&, fetch] {
            TDWError error;
            if (fetch->run(&error).size() == 2 && error.isNull())
                ++listed;
        });
    }
    for (std::thread &t : waiters)
        t.join();
    EXPECT_EQ(listed, 3);
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST(ImapScriptedSession, AnUrgentFetchOpensAConnectionOnlyWhenOtherWorkHoldsTheOpenOne)
{
    // The urgent fetch of message 8 is asked for once the server has read the
    // first command, and the server answers that one only after. Behind
    // another urgent fetch it waits its turn on the same connection (a second
    // connection would send a line this dialogue does not expect); behind
    // other work it gets a connection of its own, which answers it while the
    // first still waits.
    const Dialogue examine = Dialogue{"C: T2 EXAMINE \"INBOX\""} + examined("T2", 9);
    const QByteArray fetchEight = "UID FETCH 8 (UID RFC822.SIZE BODY.PEEK[])";
    const Dialogue eightAnswered{"S: * 4 FETCH (UID 8 RFC822.SIZE 6 BODY[] {6}", "S: second)"};
    struct Case
    {
        const char *name;
        QList<Dialogue> dialogues;
        std::function<bool(TDWImapSession &, TDWError *)> first;
        int linesBeforeSecond;   // the client's lines read once the first command is in flight
        int connections;
    };
    const Case cases[] = {
        {"behind an urgent fetch",
         {signIn() + examine + Dialogue{"C: T3 UID FETCH 7 (UID RFC822.SIZE BODY.PEEK[])", "G",
                                        "S: * 3 FETCH (UID 7 RFC822.SIZE 5 BODY[] {5}", "S: first)", "S: T3 OK done", "C: T4 " + fetchEight}
                                  + eightAnswered + Dialogue{"S: T4 OK done"}},
         [](TDWImapSession &s, TDWError *e) { return s.fetchMessageByUIDOperation(QStringLiteral("INBOX"), 7, true)->run(e) == "first"; },
         3, 1},
        {"behind other work",
         {signIn() + Dialogue{"C: T2 NOOP", "M", "S: T2 OK done"},
          signIn() + examine + Dialogue{"C: T3 " + fetchEight} + eightAnswered + Dialogue{"S: T3 OK done", "M"}},
         [](TDWImapSession &s, TDWError *e) { return s.noopOperation()->run(e); },
         2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImapScriptedServer server(localCertificate(), c.dialogues);
        auto session = sessionFor(server);
        session->setMaximumConnections(2);
        TDWError firstError;
        bool firstAnswered = false;
        std::thread first([&] { firstAnswered = c.first(*session, &firstError); });
        const bool inFlight = tdwtest::waitUntil([&] { return server.clientLineCount() == c.linesBeforeSecond; });
        TDWError secondError;
        if (inFlight) {
            const auto second = session->fetchMessageByUIDOperation(QStringLiteral("INBOX"), 8, true);
            // Asked for, so whether it opens a connection is settled: now the first may be answered.
            const auto pending = second->begin();
            server.release();
            EXPECT_EQ(second->wait(pending, &secondError), "second");
        }
        first.join();
        ASSERT_TRUE(inFlight);
        EXPECT_TRUE(firstAnswered);
        EXPECT_TRUE(firstError.isNull()) << firstError.description().toStdString();
        EXPECT_TRUE(secondError.isNull()) << secondError.description().toStdString();
        EXPECT_EQ(server.connectionCount(), c.connections);
    }
}

using Scope = TDWError::Scope;

// One exchange after the sign-in (which takes tag T1): the dialogue, and how
// the operation ends. Rows hold only what differs from an accepted answer.
struct Exchange
{
    const char *name;
    Dialogue dialogue;
    qint64 code = 0;                  // the operation's error; 0: it succeeds with the dialogue's result
    Scope scope = Scope::Connection;  // how far the error reaches
    const char *serverText = "";      // the NO or BAD text the error carries
    const char *responseCode = "";
};

// Plays each row against `run`, which starts the operation and answers
// whether its result is the one the dialogue gives (checked on success only).
void playExchanges(const std::vector<Exchange> &rows, const std::function<bool(TDWImapSession &, TDWError *)> &run,
                   const Dialogue &signingIn = signIn())
{
    for (const Exchange &row : rows) {
        SCOPED_TRACE(row.name);
        ImapScriptedServer server(localCertificate(), signingIn + row.dialogue);
        TDWError error;
        const bool expected = run(*sessionFor(server, 30), &error);
        EXPECT_EQ(error.code(), row.code) << error.description().toStdString();
        if (row.code == 0) {
            EXPECT_TRUE(expected);
        } else {
            EXPECT_EQ(int(error.scope()), int(row.scope));
        }
        if (*row.serverText) {
            EXPECT_EQ(error.userInfo().value(TDWImapError::ServerTextKey).toString(), QString::fromUtf8(row.serverText));
        }
        if (*row.responseCode) {
            EXPECT_EQ(error.userInfo().value(TDWImapError::ResponseCodeKey).toString(), QString::fromUtf8(row.responseCode));
        }
    }
}

TEST(ImapScriptedSession, AnswersToTheSignIn)
{
    const QByteArray caps = DefaultCapabilities;
    const Dialogue noop = {"C: T2 NOOP", "S: T2 OK done"};
    playExchanges({
        {"accepted", signIn() + noop},
        {"capabilities asked after the sign-in",
         {"S: * OK [CAPABILITY " + caps + "] ready", "C: T1 AUTHENTICATE XOAUTH2 " + InitialResponse, "S: T1 OK signed in",
          "C: T2 CAPABILITY", "S: * CAPABILITY " + caps, "S: T2 OK done", "C: T3 NOOP", "S: T3 OK done"}},
        {"capabilities asked before the sign-in",
         {"S: * OK ready", "C: T1 CAPABILITY", "S: * CAPABILITY " + caps, "S: T1 OK done",
          "C: T2 AUTHENTICATE XOAUTH2 " + InitialResponse, "S: T2 OK [CAPABILITY " + caps + "] signed in", "C: T3 NOOP", "S: T3 OK done"}},
        // The error challenge is answered with an empty line, and the refusal follows.
        {"refused after a challenge",
         {"S: * OK [CAPABILITY " + caps + "] ready", "C: T1 AUTHENTICATE XOAUTH2 " + InitialResponse,
          "S: + eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0=", "C: ",
          "S: T1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)"},
         TDWImapError::Authentication, Scope::SignIn, "Invalid credentials (Failure)", "AUTHENTICATIONFAILED"},
        {"refused (NO)",
         {"S: * OK [CAPABILITY " + caps + "] ready", "C: T1 AUTHENTICATE XOAUTH2 " + InitialResponse, "S: T1 NO Invalid credentials"},
         TDWImapError::Authentication, Scope::SignIn, "Invalid credentials"},
        {"rejected (BAD)",
         {"S: * OK [CAPABILITY " + caps + "] ready", "C: T1 AUTHENTICATE XOAUTH2 " + InitialResponse, "S: T1 BAD Unknown mechanism"},
         TDWImapError::Authentication, Scope::SignIn, "Unknown mechanism"},
        {"refused at the greeting (BYE)", {"S: * BYE Too many connections", "X"}, TDWImapError::Connection},
    }, [](TDWImapSession &s, TDWError *e) { return s.noopOperation()->run(e); }, {});
}

TEST(ImapScriptedSession, AnswersToNoop)
{
    playExchanges({
        {"OK", {"C: T2 NOOP", "S: * 4 EXISTS", "S: T2 OK done"}},
        {"NO", {"C: T2 NOOP", "S: T2 NO [UNAVAILABLE] Try later"}, TDWImapError::CommandFailed, Scope::Request, "Try later", "UNAVAILABLE"},
        {"BAD", {"C: T2 NOOP", "S: T2 BAD Unknown command"}, TDWImapError::CommandFailed, Scope::Request, "Unknown command"},
    }, [](TDWImapSession &s, TDWError *e) { return s.noopOperation()->run(e); });
}

TEST(ImapScriptedSession, AnswersToListAndBadData)
{
    const QByteArray list = "C: T2 LIST \"\" \"*\"";
    playExchanges({
        {"OK", {list, "S: * LIST (\\HasNoChildren) \"/\" \"INBOX\"", "S: * LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe\"", "S: T2 OK done"}},
        {"NO", {list, "S: T2 NO [THROTTLED] Slow down"}, TDWImapError::CommandFailed, Scope::Request, "Slow down", "THROTTLED"},
        {"BAD", {list, "S: T2 BAD Command syntax error"}, TDWImapError::CommandFailed, Scope::Request, "Command syntax error"},
        // Bad data is an error, not a crash.
        {"unterminated list", {list, "S: * LIST (\\HasNoChildren \"/\" Work", "S: T2 OK done"}, TDWImapError::Parse},
        {"unknown status", {list, "S: T2 PERHAPS done"}, TDWImapError::Parse},
        {"continuation nobody asked for", {list, "S: + more please"}, TDWImapError::Parse},
        {"overlong line", {list, "S: * LIST () \"/\" " + QByteArray(2 << 20, 'a')}, TDWImapError::Parse},
        {"BYE and close", {list, "S: * BYE Server shutting down", "X"}, TDWImapError::Connection},
    }, [](TDWImapSession &s, TDWError *e) {
        const QList<TDWImapFolder> folders = s.fetchAllFoldersOperation()->run(e);
        if (e->code() == TDWImapError::Connection) {
            EXPECT_TRUE(e->localizedDescription().contains(QStringLiteral("Server shutting down"))) << e->description().toStdString();
        }
        return folders == QList<TDWImapFolder>{{QStringLiteral("INBOX"), QChar(u'/'), TDWImapFolderFlagHasNoChildren},
                                               {QStringLiteral("Entw&APw-rfe"), QChar(u'/'), TDWImapFolderFlagHasNoChildren}};
    });
}

TEST(ImapScriptedSession, AnswersToExamine)
{
    const QByteArray examine = "C: T2 EXAMINE \"Work\"";
    playExchanges({
        {"OK", Dialogue{examine} + examined("T2", 3)},
        {"NO", {examine, "S: T2 NO [NONEXISTENT] Unknown folder"}, TDWImapError::CommandFailed, Scope::Request, "Unknown folder"},
        {"BAD", {examine, "S: T2 BAD Invalid arguments"}, TDWImapError::CommandFailed, Scope::Request, "Invalid arguments"},
    }, [](TDWImapSession &s, TDWError *e) {
        return s.folderInfoOperation(QStringLiteral("Work"))->run(e) == TDWImapFolderInfo{3, 0, -1, 77, 900};
    });
}

TEST(ImapScriptedSession, AnswersToStatus)
{
    const QByteArray status = "C: T2 STATUS \"Work\" (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)";
    playExchanges({
        {"OK", {status, "S: * STATUS \"Work\" (MESSAGES 4 RECENT 1 UIDNEXT 10 UIDVALIDITY 7 UNSEEN 2)", "S: T2 OK done"}},
        {"NO", {status, "S: T2 NO [NONEXISTENT] Unknown folder"}, TDWImapError::CommandFailed, Scope::Request, "Unknown folder", "NONEXISTENT"},
        {"BAD", {status, "S: T2 BAD Invalid arguments"}, TDWImapError::CommandFailed, Scope::Request, "Invalid arguments"},
    }, [](TDWImapSession &s, TDWError *e) {
        return s.folderStatusOperation(QStringLiteral("Work"))->run(e) == TDWImapFolderInfo{4, 1, 2, 7, 10};
    });
}

TEST(ImapScriptedSession, AnswersToFetch)
{
    const Dialogue fetch = Dialogue{"C: T2 EXAMINE \"INBOX\""} + examined("T2", 2) + Dialogue{"C: T3 FETCH 1:2 (UID FLAGS)"};
    playExchanges({
        {"OK", fetch + Dialogue{"S: * 1 FETCH (UID 41 FLAGS (\\Seen))", "S: * 2 FETCH (UID 42 FLAGS ())", "S: T3 OK done"}},
        // Answers out of order and in parts, with an unsolicited one (no UID) among them.
        {"OK out of order", fetch + Dialogue{"S: * 2 FETCH (UID 42 FLAGS ())", "S: * 1 FETCH (FLAGS (\\Seen))", "S: * 3 FETCH (FLAGS (\\Flagged))",
                                             "S: * 1 FETCH (UID 41)", "S: T3 OK done"}},
        {"NO", fetch + Dialogue{"S: T3 NO [SERVERBUG] Some messages could not be fetched"}, TDWImapError::CommandFailed, Scope::Request,
         "Some messages could not be fetched", "SERVERBUG"},
        {"BAD", fetch + Dialogue{"S: T3 BAD Invalid sequence set"}, TDWImapError::CommandFailed, Scope::Request, "Invalid sequence set"},
    }, [](TDWImapSession &s, TDWError *e) {
        const QList<TDWImapMessage> messages =
            s.fetchMessagesByNumberOperation(QStringLiteral("INBOX"), TDWImapMessagesRequestKindFlags, TDWImapIndexSet::fromRange(1, 2))->run(e);
        return messages.size() == 2 && messages[0].uid == 41 && messages[0].flags == TDWImapMessageFlagSeen && messages[1].uid == 42;
    });
}

TEST(ImapScriptedSession, AnswersToABodyFetch)
{
    const Dialogue fetch = Dialogue{"C: T2 EXAMINE \"INBOX\""} + examined("T2", 9) + Dialogue{"C: T3 UID FETCH 7 (UID RFC822.SIZE BODY.PEEK[])"};
    playExchanges({
        {"OK", fetch + Dialogue{"S: * 3 FETCH (UID 7 BODY[] {5}", "S: first)", "S: T3 OK done"}},
        {"OK without the message", fetch + Dialogue{"S: T3 OK done"}, TDWImapError::NotFound, Scope::Item},
        // A message the server will not give reaches no further than that message.
        {"NO", fetch + Dialogue{"S: T3 NO [UNAVAILABLE] Try later"}, TDWImapError::CommandFailed, Scope::Item, "Try later", "UNAVAILABLE"},
        {"BAD", fetch + Dialogue{"S: T3 BAD Invalid arguments"}, TDWImapError::CommandFailed, Scope::Item, "Invalid arguments"},
        // A body is bounded by the size the server listed, with a margin for servers that count differently.
        {"a little over its size", fetch + Dialogue{"S: * 3 FETCH (UID 7 RFC822.SIZE 3 BODY[] {5}", "S: first)", "S: T3 OK done"}},
        // Refused as it is announced: the client closes the connection instead of reading 4 GiB.
        {"far over its size", fetch + Dialogue{"S: * 3 FETCH (UID 7 RFC822.SIZE 5001 BODY[] {4294967295}", "S: " + QByteArray(4096, 'x')},
         TDWImapError::TooLarge, Scope::Item},
        {"no size and over any message's", fetch + Dialogue{"S: * 3 FETCH (UID 7 BODY[] {268435457}", "S: " + QByteArray(4096, 'x')},
         TDWImapError::TooLarge, Scope::Item},
        // The size after the body: the body already read is dropped.
        {"over the size told after it",
         fetch + Dialogue{"S: * 3 FETCH (UID 7 BODY[] {70000}", "S: " + QByteArray(70000, 'x') + " RFC822.SIZE 5)", "S: T3 OK done"},
         TDWImapError::TooLarge, Scope::Item},
    }, [](TDWImapSession &s, TDWError *e) { return s.fetchMessageByUIDOperation(QStringLiteral("INBOX"), 7)->run(e) == "first"; });
}

// A body of several read turns sent in one write with its tagged answer,
// then nothing more: it arrives whole, with no wait for the socket, which
// has nothing left to give once the TLS layer read the end ahead.
TEST(ImapScriptedSession, ABodyOfManyReadTurnsArrivesWholeWithoutWaitingForMore)
{
    const QByteArray body(3 * 1024 * 1024 + 17, 'x');
    ImapScriptedServer server(localCertificate(), signIn() + Dialogue{"C: T2 EXAMINE \"INBOX\""} + examined("T2", 9) + Dialogue{
        "C: T3 UID FETCH 7 (UID RFC822.SIZE BODY.PEEK[])",
        "S: * 3 FETCH (UID 7 BODY[] {" + QByteArray::number(body.size()) + "}",
        "S: " + body + ")",
        "S: T3 OK done",
    });
    const auto session = sessionFor(server, 5);
    TDWError error;
    const QByteArray data = session->fetchMessageByUIDOperation(QStringLiteral("INBOX"), 7)->run(&error);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(data.size(), body.size());
    EXPECT_TRUE(data == body);
}

// A body far beyond its listed size ends its connection, but only its own
// message fails: the other request in flight goes again on a new connection,
// the refused one is not asked again.
TEST(ImapScriptedSession, AMessageFarOverItsSizeFailsAloneAndTheOthersGoAgain)
{
    const Dialogue examine = Dialogue{"C: T2 EXAMINE \"INBOX\""} + examined("T2", 9);
    ImapScriptedServer server(localCertificate(), QList<Dialogue>{
        signIn() + examine + Dialogue{
            "C: T3 UID FETCH 7 (UID RFC822.SIZE BODY.PEEK[])",
            "C: T4 UID FETCH 8 (UID RFC822.SIZE BODY.PEEK[])",
            "S: * 3 FETCH (UID 7 RFC822.SIZE 5001 BODY[] {4294967295}",
            "S: " + QByteArray(4096, 'x'),
        },
        signIn() + examine + Dialogue{
            "C: T3 UID FETCH 8 (UID RFC822.SIZE BODY.PEEK[])",
            "S: * 4 FETCH (UID 8 RFC822.SIZE 6 BODY[] {6}",
            "S: second)",
            "S: T3 OK done",
        },
    });
    const auto [first, second] = fetchSevenAndEight(server);
    EXPECT_EQ(first.error.code(), TDWImapError::TooLarge) << first.error.description().toStdString();
    EXPECT_EQ(int(first.error.scope()), int(TDWError::Scope::Item));
    EXPECT_TRUE(first.error.localizedDescription().contains(QStringLiteral("4294967295"))) << first.error.localizedDescription().toStdString();
    EXPECT_TRUE(first.data.isEmpty());
    EXPECT_TRUE(second.error.isNull()) << second.error.description().toStdString();
    EXPECT_EQ(second.data, "second");
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(ImapScriptedSession, AnswersToCapabilityAndId)
{
    playExchanges({
        {"OK", {"C: T2 CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE", "S: T2 OK done"}},
        {"BAD", {"C: T2 CAPABILITY", "S: T2 BAD Not now"}, TDWImapError::CommandFailed, Scope::Request, "Not now"},
    }, [](TDWImapSession &s, TDWError *e) { return s.capabilityOperation()->run(e).contains(QStringLiteral("IDLE")); });
    playExchanges({
        {"OK", {"C: T2 ID (\"name\" \"Tidewell\")", "S: * ID (\"name\" \"scripted\")", "S: T2 OK done"}},
        {"NO", {"C: T2 ID (\"name\" \"Tidewell\")", "S: T2 NO Not now"}, TDWImapError::CommandFailed, Scope::Request, "Not now"},
    }, [](TDWImapSession &s, TDWError *e) {
        return s.identityOperation({{QStringLiteral("name"), QStringLiteral("Tidewell")}})->run(e).value(QStringLiteral("name")) == QStringLiteral("scripted");
    });
}

TEST(ImapScriptedSession, RefusesSettingsItDoesNotOffer)
{
    ImapScriptedServer server(localCertificate(), Dialogue{});
    for (auto change : std::vector<std::function<void(TDWImapSession &)>>{
             [](TDWImapSession &s) { s.setConnectionType(TDWImapConnectionTypeClear); },
             [](TDWImapSession &s) { s.setAuthType(TDWImapAuthTypeNone); },
             [](TDWImapSession &s) { s.setHostname(QString()); }}) {
        auto session = sessionFor(server);
        change(*session);
        TDWError error;
        session->noopOperation()->run(&error);
        EXPECT_FALSE(error.isNull());
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

} // namespace

namespace {

// A backed-up message as the restore hands it to an append.
const QByteArray AppendedMessage = "Subject: Hi\r\n\r\nBody\r\n";

// The message handed out a few bytes at a time, as a file is read.
class SmallReads : public TDWImapLiteralSource
{
public:
    qint64 size() const override { return AppendedMessage.size(); }
    bool rewind(TDWError *) override
    {
        m_at = 0;
        return true;
    }
    qint64 read(char *buffer, qint64 maximum, TDWError *) override
    {
        const qint64 n = std::min({maximum, qint64(3), size() - m_at});
        std::memcpy(buffer, AppendedMessage.constData() + m_at, n);
        m_at += n;
        return n;
    }

private:
    qint64 m_at = 0;
};

// The message's lines as the server reads them, then the empty rest of the APPEND's line.
const Dialogue AppendedLines{"C: Subject: Hi", "C: ", "C: Body", "C: "};

// 10:07:03 at UTC+1: the internal date goes out in UTC, month in English.
const QDateTime AppendedDate(QDate(2021, 3, 5), QTime(10, 7, 3), QTimeZone(3600));

quint32 appendTo(TDWImapSession &s, TDWError *e)
{
    return s.appendMessageOperation(QStringLiteral("[Gmail]/All Mail"), std::make_unique<SmallReads>(),
                                    TDWImapMessageFlagSeen | TDWImapMessageFlagFlagged | TDWImapMessageFlagDeleted, AppendedDate)->run(e);
}

} // namespace

// The message goes from its source as a literal after the command (at once with
// LITERAL+, after the go-ahead without); \Deleted is never restored; the UID
// comes from APPENDUID when the server gives it.
TEST(ImapScriptedSession, AnswersToAppend)
{
    const QByteArray append = "C: T2 APPEND \"[Gmail]/All Mail\" (\\Seen \\Flagged) \"05-Mar-2021 09:07:03 +0000\" {21";
    const Dialogue plus = Dialogue{append + "+}"} + AppendedLines;
    playExchanges({
        {"APPENDUID", plus + Dialogue{"S: T2 OK [APPENDUID 77 4242] (Success)"}},
    }, [](TDWImapSession &s, TDWError *e) { return appendTo(s, e) == 4242; });
    playExchanges({
        {"no APPENDUID", plus + Dialogue{"S: T2 OK APPEND completed"}},
        // A message the server will not take reaches no further than that message.
        {"NO", plus + Dialogue{"S: T2 NO [OVERQUOTA] Account over quota"}, TDWImapError::CommandFailed, Scope::Item, "Account over quota",
         "OVERQUOTA"},
    }, [](TDWImapSession &s, TDWError *e) { return appendTo(s, e) == 0; });

    const QByteArray capabilities = "IMAP4rev1 SASL-IR AUTH=XOAUTH2 UIDPLUS";
    playExchanges({
        {"synchronising literal", Dialogue{append + "}", "S: + Ready for literal data"} + AppendedLines
                                      + Dialogue{"S: T2 OK [APPENDUID 9 17] done", "C: T3 NOOP", "S: T3 OK done"}},
    }, [](TDWImapSession &s, TDWError *e) { return appendTo(s, e) == 17 && s.noopOperation()->run(e); }, signIn(capabilities));
}

// An append whose connection is lost under it fails instead of going again,
// since the server may have kept it.
TEST(ImapScriptedSession, AnAppendIsNeverSentTwice)
{
    const Dialogue lost = signIn() + Dialogue{"C: T2 APPEND \"[Gmail]/All Mail\" (\\Seen \\Flagged) \"05-Mar-2021 09:07:03 +0000\" {21+}"}
        + AppendedLines + Dialogue{"X"};
    ImapScriptedServer server(localCertificate(), QList<Dialogue>{lost, signIn()});
    TDWError error;
    EXPECT_EQ(appendTo(*sessionFor(server), &error), 0u);
    EXPECT_EQ(error.code(), TDWImapError::Connection) << error.description().toStdString();
    EXPECT_EQ(server.connectionCount(), 1);
}

// Searches run in the examined folder; a label is added in the folder opened
// again with SELECT, which it then stays for the next change.
TEST(ImapScriptedSession, AnswersToSearchAndLabelStore)
{
    const Dialogue search = Dialogue{"C: T2 EXAMINE \"[Gmail]/All Mail\""} + examined("T2", 9);
    playExchanges({
        {"found", search + Dialogue{"C: T3 UID SEARCH HEADER \"Message-ID\" \"<a@b>\"", "S: * SEARCH 5 9", "S: T3 OK SEARCH completed"}},
        {"BAD", search + Dialogue{"C: T3 UID SEARCH HEADER \"Message-ID\" \"<a@b>\"", "S: T3 BAD Could not parse command"},
         TDWImapError::CommandFailed, Scope::Request, "Could not parse command"},
    }, [](TDWImapSession &s, TDWError *e) {
        return s.searchHeaderOperation(QStringLiteral("[Gmail]/All Mail"), QStringLiteral("Message-ID"), QStringLiteral("<a@b>"))->run(e)
            == QList<quint32>{5, 9};
    });
    playExchanges({
        {"none, then labels", search + Dialogue{"C: T3 UID SEARCH X-GM-RAW \"rfc822msgid:\\\"q\\\"@b\"", "S: * SEARCH", "S: T3 OK done",
                                                "C: T4 SELECT \"[Gmail]/All Mail\""}
             + examined("T4", 9)
             + Dialogue{"C: T5 UID STORE 12 +X-GM-LABELS.SILENT (\"\\\\Inbox\" \"Work/Q1\")", "S: T5 OK done",
                        "C: T6 UID STORE 13 +X-GM-LABELS.SILENT (\"Entw&APw-rfe\")", "S: T6 OK done"}},
    }, [](TDWImapSession &s, TDWError *e) {
        const QString allMail = QStringLiteral("[Gmail]/All Mail");
        return s.searchGmailRawOperation(allMail, QStringLiteral("rfc822msgid:\"q\"@b"))->run(e).isEmpty()
            && s.addGmailLabelsOperation(allMail, 12, {QStringLiteral("\\Inbox"), QStringLiteral("Work/Q1")})->run(e)
            && s.addGmailLabelsOperation(allMail, 13, {QStringLiteral("Entw&APw-rfe")})->run(e);
    });
}

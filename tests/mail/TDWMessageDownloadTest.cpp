// Message download against the fake Gmail server: every message of a first
// synchronisation downloaded into message files that an independent reader
// accepts, and the ways a download pass fails.
#include "mail/TDWMultiMessageExportOperation.h"

#include "MailSyncFixture.h"
#include "MailTestSupport.h"
#include "MessageFileChecker.h"
#include "PeakMemory.h"
#include "TestSupport.h"

#include "accounts/TDWKeychainMgr.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class MessageDownloadTest : public MailSyncFixture
{
protected:
    void SetUp() override
    {
        MailSyncFixture::SetUp();
        m_engine->setActivityMonitor(&m_monitor);
    }

    void TearDown() override
    {
        stopTelling();
        m_engine->setActivityMonitor(nullptr);
        MailSyncFixture::TearDown();
    }

    QList<TDWManagedObjectID> idsNeedingRetrieval()
    {
        const auto moc = m_engine->masterStore().newMoc();
        return TDWDocRev::idsNeedingRetrievalByService(QStringLiteral("mail"), m_mailStore, TDWDocRev::NoLimit, *moc, nullptr).value_or(
            QList<TDWManagedObjectID>());
    }

    std::shared_ptr<TDWMultiMessageExportOperation> download(const QList<TDWManagedObjectID> &ids, const QString &username = Alice)
    {
        auto operation = std::make_shared<TDWMultiMessageExportOperation>(*m_engine, username, ids);
        TDWOperationQueue queue;
        queue.addOperation(operation);
        EXPECT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; }, 120s));
        EXPECT_TRUE(operation->isFinished());
        return operation;
    }

    qint64 countWithStatus(qint64 status) { return count(QStringLiteral("DocRev"), QStringLiteral("exportStatus = %@"), {status}); }

    // The latest revision of the message with that All Mail UID, in `moc`.
    TDWDocRev::Ptr revisionWithUid(TDWManagedObjectContext &moc, qint64 uid)
    {
        const TDWDoc::Ptr doc = docWithUid(moc, uid);
        return doc ? TDWDocRev::latestForDoc(doc, QDateTime(), moc, nullptr) : nullptr;
    }

    // Where the message file of the message with that All Mail UID goes.
    QString messagePath(qint64 uid)
    {
        const auto moc = m_engine->masterStore().newMoc();
        const TDWDocRev::Ptr revision = revisionWithUid(*moc, uid);
        return revision ? QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail"))).filePath(revision->filePath()) : QString();
    }

    // The message file of the revision before the latest of the message with that All Mail UID.
    QString earlierPath(qint64 uid)
    {
        const auto moc = m_engine->masterStore().newMoc();
        const TDWDoc::Ptr doc = docWithUid(*moc, uid);
        const auto earlier = TDWEntityFetch(*moc, QStringLiteral("DocRev"))
                                 .where(QStringLiteral("doc = %@ and latest = 0"), {TDWEntityFetch::argument(doc)})
                                 .in(m_mailStore)
                                 .objects<TDWDocRev>(nullptr);
        return earlier && earlier->size() == 1
            ? QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail"))).filePath(earlier->first()->filePath())
            : QString();
    }

    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Python's verdict on the message file of the message with that All Mail UID.
    QString checkerVerdict(qint64 uid, const QByteArray &serverBytes, qint64 flags)
    {
        const QString path = messagePath(uid);
        return path.isEmpty() ? QStringLiteral("no message with UID %1").arg(uid) : mailtest::messageFileVerdict(path, serverBytes, flags);
    }

    qint64 statusOfUid(qint64 uid)
    {
        const auto moc = m_engine->masterStore().newMoc();
        const TDWDocRev::Ptr revision = revisionWithUid(*moc, uid);
        return revision ? revision->exportStatus() : -1;
    }

    // Starts the server with these messages (with no flags, in the inbox) and lists them.
    void startWithMessages(const QList<QByteArray> &messages)
    {
        QJsonArray scenario;
        for (const QByteArray &message : messages)
            scenario.append(QJsonObject{{"raw_base64", QString::fromLatin1(message.toBase64())}, {"labels", QJsonArray{"\\Inbox"}}});
        ASSERT_TRUE(startServer({{"messages", scenario}}));
        ASSERT_TRUE(sync(0));
    }

    // The server's UID of its i-th message.
    qint64 uidOf(qsizetype i) { return serverMessages().at(i).toObject().value(QStringLiteral("uid")).toInteger(); }

    // The next answer to a body fetch of `uid` runs `extra` bytes past the message (padding lines).
    void armLongLiteral(qint64 uid, qint64 extra)
    {
        m_server.control({{"op", "fault"}, {"type", "long_literal"}, {"command", "UID FETCH"}, {"contains", QStringLiteral("FETCH %1 (").arg(uid)},
                          {"extra", double(extra)}});
    }

    // Files under the mail backup folder whose names are temporary ones.
    QStringList temporaryFiles()
    {
        QStringList found;
        QDirIterator it(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (TDWSafeFile::isTemporaryName(QFileInfo(path).fileName()))
                found.append(path);
        }
        return found;
    }

    // Records what the monitor tells of downloads, in the order told, from
    // here until stopTelling(): "began <id>" or "ended <id> <status>".
    void recordTelling()
    {
        TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
        m_tellingTokens = {center.addObserver(TDWNotifications::RetrievalStarted,
                                              [this](const TDWNotification &notification) { m_told.append(QStringLiteral("began ") + toldUri(notification)); }),
                           center.addObserver(TDWNotifications::RetrievalAttempted, [this](const TDWNotification &notification) {
                               m_told.append(QStringLiteral("ended %1 %2")
                                                 .arg(toldUri(notification))
                                                 .arg(notification.userInfo().value(TDWNotifications::DocRevStatusKey).toLongLong()));
                           })};
    }

    void stopTelling()
    {
        for (const TDWNotificationCenter::Token token : std::as_const(m_tellingTokens))
            TDWNotificationCenter::defaultCenter().removeObserver(token);
        m_tellingTokens.clear();
    }

    static QString toldUri(const TDWNotification &notification)
    {
        return notification.userInfo().value(TDWNotifications::DocRevObjectIdKey).value<TDWManagedObjectID>().uriRepresentation().toString();
    }

    // Each of `ids` was told begun once, then ended once with `status`, and nothing else was told.
    void expectEachToldBegunThenEndedOnce(const QList<TDWManagedObjectID> &ids, qint64 status)
    {
        EXPECT_EQ(m_told.size(), 2 * ids.size());
        for (const TDWManagedObjectID &id : ids) {
            const QString uri = id.uriRepresentation().toString();
            const QString began = QStringLiteral("began ") + uri;
            const QString ended = QStringLiteral("ended %1 %2").arg(uri).arg(status);
            EXPECT_EQ(m_told.count(began), 1) << qPrintable(uri);
            EXPECT_EQ(m_told.count(ended), 1) << qPrintable(uri);
            EXPECT_GT(m_told.indexOf(ended), m_told.indexOf(began)) << qPrintable(uri);
        }
    }

    TDWActivityMonitor m_monitor{m_engine->masterStore()};
    QStringList m_told;
    QList<TDWNotificationCenter::Token> m_tellingTokens;
};

struct ServerMessage
{
    QByteArray bytes;
    QStringList flags;
    qint64 flagWord;
};

TEST_F(MessageDownloadTest, EveryMessageIsStoredAsTheServerSentIt)
{
    QByteArray large = "Date: Fri, 10 Jan 2025 08:00:00 -0500\r\nSubject: large\r\n\r\n";
    for (int i = 0; i < 20000; ++i)
        large += "line " + QByteArray::number(i) + " \xe9t\xe9\r\n";
    const QList<ServerMessage> messages = {
        {"Date: Tue, 03 Mar 2020 10:00:00 +0100\r\nFrom: Bob <bob@example.org>\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n\r\nCaf\x8e\r\n",
         {"\\Seen", "\\Flagged"}, 17},
        {"From: c@example.org\r\nTo: alice@example.com\r\n\r\nno subject, no date\r\n", {"\\Answered"}, 4},
        {"Subject: plain\r\nDate: Wed, 1 Jan 2025 00:00:00 +0000\r\n\r\nbody\r\n", {"\\Seen"}, 1},
        {large, {}, 0},
    };
    QJsonArray scenario;
    for (const ServerMessage &message : messages)
        scenario.append(QJsonObject{{"raw_base64", QString::fromLatin1(message.bytes.toBase64())},
                                    {"flags", QJsonArray::fromStringList(message.flags)},
                                    {"labels", QJsonArray{"\\Inbox"}}});
    ASSERT_TRUE(startServer({{"messages", scenario}}));
    ASSERT_TRUE(sync(0));
    const QList<TDWManagedObjectID> ids = idsNeedingRetrieval();
    ASSERT_EQ(ids.size(), messages.size());

    const auto operation = download(ids);
    EXPECT_TRUE(operation->completeSuccess());
    EXPECT_EQ(operation->numRequested(), messages.size());
    EXPECT_EQ(countWithStatus(TDWDocRev::BackedUp), messages.size());
    const QJsonArray listed = serverMessages();
    ASSERT_EQ(listed.size(), messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        EXPECT_EQ(checkerVerdict(listed.at(i).toObject().value(QStringLiteral("uid")).toInteger(), messages.at(i).bytes, messages.at(i).flagWord),
                  QString())
            << "message " << i;
    // Each download was reported begun and ended, in that order.
    EXPECT_TRUE(tdwtest::waitUntil([&] {
        for (const TDWManagedObjectID &id : ids)
            if (m_monitor.docRevExportRetrievalInProgress(id))
                return false;
        return true;
    }));
    EXPECT_TRUE(idsNeedingRetrieval().isEmpty());
}

// A download reads where its files go and the lock setting once as it begins;
// each of its files takes its name locked or not as the setting was then.
TEST_F(MessageDownloadTest, EachFileOfADownloadIsLockedAsTheSettingWasWhenItBegan)
{
    startWithMessages({"Subject: one\r\n\r\nbody\r\n", "Subject: two\r\n\r\nbody\r\n", "Subject: three\r\n\r\nbody\r\n",
                       "Subject: four\r\n\r\nbody\r\n"});
    const QList<TDWManagedObjectID> ids = idsNeedingRetrieval();
    ASSERT_EQ(ids.size(), 4);
    const auto writable = [](const QString &path) {
        const QFileInfo file(path);
        return file.exists() && (file.permissions() & QFileDevice::WriteOwner);
    };
    for (const bool lock : {true, false}) {
        SCOPED_TRACE(lock);
        m_engine->defaults().setBool(lock, QStringLiteral("lockBackupFiles"));
        EXPECT_TRUE(download(lock ? ids.mid(0, 2) : ids.mid(2))->completeSuccess());
    }
    const auto moc = m_engine->masterStore().newMoc();
    const QDir items(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(ids.at(i), nullptr));
        ASSERT_TRUE(revision);
        const QString path = items.filePath(revision->filePath());
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
        EXPECT_EQ(writable(path), i >= 2) << qPrintable(path);
    }
    EXPECT_EQ(countWithStatus(TDWDocRev::BackedUp), 4);
}

// The files are recorded in batches and their ends told together, and their
// beginnings are told together too: every message, those of the last short
// batch too, is recorded and told ended once, with the status recorded, after
// it was told begun. Several times as many messages as are in flight at once,
// so that many begin while others are recorded.
TEST_F(MessageDownloadTest, EveryDownloadIsRecordedAndToldEndedOnce)
{
    constexpr int Messages = 4 * TDWMultiMessageExportOperation::MaxRequestsInFlight + 5;
    QList<QByteArray> messages;
    for (int i = 0; i < Messages; ++i)
        messages.append("Subject: message " + QByteArray::number(i) + "\r\n\r\nbody " + QByteArray::number(i) + "\r\n");
    startWithMessages(messages);
    const QList<TDWManagedObjectID> ids = idsNeedingRetrieval();
    ASSERT_EQ(ids.size(), Messages);
    recordTelling();

    const auto operation = download(ids);
    EXPECT_TRUE(operation->completeSuccess());
    EXPECT_EQ(countWithStatus(TDWDocRev::BackedUp), Messages);
    EXPECT_TRUE(tdwtest::waitUntil([&] { return m_told.size() >= 2 * Messages; }));
    stopTelling();
    expectEachToldBegunThenEndedOnce(ids, TDWDocRev::BackedUp);
}

// Begun downloads fewer than a lane tells together, recorded while every lane
// waits for an answer: the recorder tells them begun before it tells any
// ended. The newer messages are copied from their earlier files (a flag
// change: no request, so no lane tells what began before it waits); then the
// lanes, full, ask for the older ones, which the server holds until the copies
// were recorded. A lane that starts late tells at its start what the other
// took meanwhile, so the run is made a few times over, on new messages.
TEST_F(MessageDownloadTest, DownloadsRecordedWhileTheLanesWaitWereToldBegunFirst)
{
    constexpr int Requests = TDWMultiMessageExportOperation::CopyLanes * TDWMultiMessageExportOperation::RequestsPerLane;
    constexpr int Copies = TDWMultiMessageExportOperation::BeganPerHandOver - Requests - 1;
    constexpr int Rounds = 4;
    startWithMessages({});
    int day = 1;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        // Oldest first: those asked for, then those copied.
        const qsizetype base = serverMessages().size();
        for (int i = 0; i < Requests + Copies; ++i)
            m_server.control({{"op", "add_message"},
                              {"raw_base64", QString::fromLatin1(("Subject: " + QByteArray::number(base + i) + "\r\n\r\nbody\r\n").toBase64())},
                              {"labels", QJsonArray{"\\Inbox"}}});
        ASSERT_TRUE(sync(day++));
        const QList<TDWManagedObjectID> first = idsNeedingRetrieval(); // newest message first
        ASSERT_EQ(first.size(), Requests + Copies);
        ASSERT_TRUE(download(first.mid(0, Copies))->completeSuccess());
        for (int i = Requests; i < Requests + Copies; ++i)
            m_server.control({{"op", "flag"}, {"uid", uidOf(base + i)}, {"add", QJsonArray{"\\Seen"}}});
        ASSERT_TRUE(sync(day++));
        const QList<TDWManagedObjectID> ids = idsNeedingRetrieval();
        ASSERT_EQ(ids.size(), Requests + Copies);
        ASSERT_EQ(ids.mid(Copies), first.mid(Copies));
        for (int i = 0; i < Requests; ++i)
            m_server.control({{"op", "fault"}, {"type", "stall"}, {"command", "UID FETCH"}, {"contains", QStringLiteral("FETCH %1 (").arg(uidOf(base + i))}, {"seconds", 60}});
        QCoreApplication::processEvents(); // what the first download told
        m_told.clear();
        recordTelling();

        auto operation = std::make_shared<TDWMultiMessageExportOperation>(*m_engine, Alice, ids);
        TDWOperationQueue queue;
        queue.addOperation(operation);
        // The copies and their earlier revisions, and those of the rounds before.
        const qint64 backedUp = round * (Requests + 2 * Copies) + 2 * Copies;
        EXPECT_TRUE(tdwtest::waitUntil([&] { return countWithStatus(TDWDocRev::BackedUp) == backedUp; }, 60s));
        EXPECT_EQ(countWithStatus(TDWDocRev::DownloadPending), Requests); // still held
        m_server.control({{"op", "release"}});
        ASSERT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; }, 120s));
        EXPECT_TRUE(operation->completeSuccess());
        EXPECT_EQ(operation->numRequested(), Requests);
        EXPECT_TRUE(tdwtest::waitUntil([&] { return m_told.size() >= 2 * ids.size(); }));
        stopTelling();
        expectEachToldBegunThenEndedOnce(ids, TDWDocRev::BackedUp);
    }
}

// The monitor hears of begun downloads together, but never late: while every
// request waits for its answer (held by the server) and nothing is left to
// record, each message asked for is told begun, not only once it is answered.
TEST_F(MessageDownloadTest, RequestsWaitingForTheirAnswersAreToldBegun)
{
    constexpr int Messages = 5;
    ASSERT_TRUE(startServer({{"generate", Messages}}));
    ASSERT_TRUE(sync(0));
    const QList<TDWManagedObjectID> ids = idsNeedingRetrieval();
    ASSERT_EQ(ids.size(), Messages);
    QList<TDWManagedObjectID> toldBegun;
    TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
    const auto began = center.addObserver(TDWNotifications::RetrievalStarted, [&](const TDWNotification &notification) {
        toldBegun.append(notification.userInfo().value(TDWNotifications::DocRevObjectIdKey).value<TDWManagedObjectID>());
    });
    m_server.control({{"op", "fault"}, {"type", "stall"}, {"command", "UID FETCH"}, {"seconds", 60}, {"times", 1000}});
    auto operation = std::make_shared<TDWMultiMessageExportOperation>(*m_engine, Alice, ids);
    TDWOperationQueue queue;
    queue.addOperation(operation);
    const auto allBegun = [&] {
        for (const TDWManagedObjectID &id : ids)
            if (!toldBegun.contains(id) || !m_monitor.docRevExportRetrievalInProgress(id))
                return false;
        return true;
    };
    EXPECT_TRUE(tdwtest::waitUntil([&] { return operation->numRequested() == Messages && allBegun(); }, 60s));
    EXPECT_EQ(countWithStatus(TDWDocRev::BackedUp), 0); // none answered yet
    queue.cancelAllOperations();
    m_server.control({{"op", "release"}});
    ASSERT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; }, 120s));
    center.removeObserver(began);
    EXPECT_EQ(toldBegun.size(), Messages);
}

// A download stopped while its first requests wait (held by the server until
// the stop was made, however loaded the machine) left messages behind:
// whatever its answered requests did, it is no complete success. More
// messages than may be in flight, so that some are never asked for, however
// fast the lanes ask before the stop.
TEST_F(MessageDownloadTest, AStoppedDownloadIsNoCompleteSuccess)
{
    ASSERT_TRUE(startServer({{"generate", 2 * TDWMultiMessageExportOperation::MaxRequestsInFlight}}));
    ASSERT_TRUE(sync(0));
    m_server.control({{"op", "fault"}, {"type", "stall"}, {"command", "UID FETCH"}, {"seconds", 60}, {"times", 1000}});
    auto operation = std::make_shared<TDWMultiMessageExportOperation>(*m_engine, Alice, idsNeedingRetrieval());
    TDWOperationQueue queue;
    queue.addOperation(operation);
    ASSERT_TRUE(tdwtest::waitUntil([&] { return operation->numRequested() > 0; }, 60s));
    queue.cancelAllOperations();
    // The requests in flight are answered now, after the stop.
    m_server.control({{"op", "release"}});
    ASSERT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; }, 120s));
    EXPECT_FALSE(operation->completeSuccess());
    EXPECT_GT(countWithStatus(TDWDocRev::DownloadPending), 0);
}

// Ranges of sequence numbers, given before the download starts and while it
// runs, are read from the store as the requests near them: every waiting
// message in them is downloaded once, one queued by its revision before too,
// and those of ranges not read yet count as waiting.
TEST_F(MessageDownloadTest, RangesOfSequenceNumbersAreDownloadedOnceEach)
{
    constexpr qint64 Messages = 3 * TDWMultiMessageExportOperation::ReadAheadRows;
    ASSERT_TRUE(startServer({{"generate", Messages}}));
    ASSERT_TRUE(sync(0));
    const QList<TDWManagedObjectID> ids = idsNeedingRetrieval(); // newest message first
    ASSERT_EQ(ids.size(), Messages);

    auto operation = std::make_shared<TDWMultiMessageExportOperation>(*m_engine, Alice);
    ASSERT_TRUE(operation->add(ids.mid(0, 3)));
    operation->addSequences(1, Messages / 2);
    EXPECT_EQ(operation->numWaiting(), 3 + Messages / 2);
    TDWOperationQueue queue;
    queue.addOperation(operation);
    // The newest three are in this range too; the last range holds no message.
    operation->addSequences(Messages / 2 + 1, Messages);
    operation->addSequences(Messages + 1, Messages + 100);
    operation->finishAdding();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; }, 120s));

    EXPECT_TRUE(operation->completeSuccess());
    EXPECT_EQ(operation->numRequested(), Messages);
    EXPECT_EQ(operation->numWaiting(), 0);
    EXPECT_EQ(countWithStatus(TDWDocRev::BackedUp), Messages);
    EXPECT_TRUE(idsNeedingRetrieval().isEmpty());
}

TEST_F(MessageDownloadTest, TenAnswersWithoutDataStopTheRequests)
{
    ASSERT_TRUE(startServer({{"generate", 30}}));
    ASSERT_TRUE(sync(0));
    m_server.control({{"op", "fault"}, {"type", "no"}, {"command", "UID FETCH"}, {"times", 1000}});
    const auto operation = download(idsNeedingRetrieval());
    EXPECT_FALSE(operation->completeSuccess());
    // The tenth failure stops new requests; at most the three others in flight follow it.
    EXPECT_GE(operation->numRequested(), TDWMultiMessageExportOperation::MaxFailures);
    EXPECT_LE(operation->numRequested(), TDWMultiMessageExportOperation::MaxFailures + TDWMultiMessageExportOperation::MaxRequestsInFlight - 1);
    EXPECT_EQ(countWithStatus(TDWDocRev::DownloadFailed), operation->numRequested());
    EXPECT_EQ(countWithStatus(TDWDocRev::DownloadPending), 30 - operation->numRequested());
}

const QList<QByteArray> SmallMessages = {
    "Date: Tue, 03 Mar 2020 10:00:00 +0100\r\nSubject: first\r\n\r\none\r\n",
    "Subject: second\r\n\r\ntwo\r\n",
    "Subject: third\r\n\r\nthree\r\n",
    "Subject: fourth\r\n\r\nfour\r\n",
};

// A message whose flags changed is not downloaded again: the file of its new
// revision is made from the file of the one before, with the new flags, and is
// the very file a download writes. A message whose earlier file is gone, or
// holds 8-bit bytes, is downloaded.
TEST_F(MessageDownloadTest, AFlagChangeCopiesTheStoredMessageInsteadOfDownloadingIt)
{
    QList<QByteArray> messages = SmallMessages;
    messages.append("Subject: 8-bit\r\n\r\nCaf\x8e au lait\r\n");
    startWithMessages(messages);
    ASSERT_TRUE(download(idsNeedingRetrieval())->completeSuccess());
    for (qsizetype i = 0; i < messages.size(); ++i)
        m_server.control({{"op", "flag"}, {"uid", uidOf(i)}, {"add", QJsonArray{"\\Seen", "\\Flagged"}}});
    ASSERT_TRUE(sync(1));
    const QList<TDWManagedObjectID> ids = idsNeedingRetrieval();
    ASSERT_EQ(ids.size(), messages.size());
    QStringList earlierFiles;
    for (qsizetype i = 0; i < messages.size(); ++i)
        earlierFiles.append(earlierPath(uidOf(i)));
    ASSERT_FALSE(earlierFiles.contains(QString()));
    ASSERT_TRUE(QFile::remove(earlierFiles.first()));
    // One whose folder went too: the download makes the folder again.
    ASSERT_TRUE(QDir(QFileInfo(earlierFiles.at(1)).path()).removeRecursively());

    const auto copying = download(ids);
    EXPECT_TRUE(copying->completeSuccess());
    EXPECT_EQ(copying->numRequested(), 3) << "the two messages without their earlier files and the 8-bit one";
    EXPECT_TRUE(idsNeedingRetrieval().isEmpty());
    QList<QByteArray> files;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(checkerVerdict(uidOf(i), messages.at(i), 17), QString()) << "message " << i;
        files.append(readAll(messagePath(uidOf(i))));
    }
    EXPECT_EQ(temporaryFiles(), QStringList());

    // The same revisions downloaded, with no earlier file to copy.
    {
        const auto moc = m_engine->masterStore().newMoc();
        for (qsizetype i = 0; i < messages.size(); ++i)
            revisionWithUid(*moc, uidOf(i))->setExportStatus(TDWDocRev::DownloadPending);
        ASSERT_TRUE(moc->save(nullptr));
    }
    for (const QString &earlier : std::as_const(earlierFiles))
        QFile::remove(earlier);
    const auto downloading = download(ids);
    EXPECT_TRUE(downloading->completeSuccess());
    EXPECT_EQ(downloading->numRequested(), messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        EXPECT_EQ(readAll(messagePath(uidOf(i))), files.at(i)) << "message " << i;
}

// Of a message's earlier revisions backed up, the newest's file is the one a
// flag change copies: with that one gone the message is downloaded, though an
// older revision's file is still there.
TEST_F(MessageDownloadTest, AFlagChangeCopiesTheNewestStoredFileOnly)
{
    startWithMessages(SmallMessages);
    ASSERT_TRUE(download(idsNeedingRetrieval())->completeSuccess());
    QStringList oldestFiles;
    for (qsizetype i = 0; i < SmallMessages.size(); ++i)
        oldestFiles.append(messagePath(uidOf(i)));
    const auto changeFlags = [&](int day, const QString &flag) {
        for (qsizetype i = 0; i < SmallMessages.size(); ++i)
            m_server.control({{"op", "flag"}, {"uid", uidOf(i)}, {"add", QJsonArray{flag}}});
        return sync(day);
    };
    ASSERT_TRUE(changeFlags(1, QStringLiteral("\\Seen")));
    const auto copying = download(idsNeedingRetrieval());
    ASSERT_TRUE(copying->completeSuccess());
    ASSERT_EQ(copying->numRequested(), 0);
    QStringList newerFiles;
    for (qsizetype i = 0; i < SmallMessages.size(); ++i)
        newerFiles.append(messagePath(uidOf(i)));
    ASSERT_TRUE(changeFlags(2, QStringLiteral("\\Flagged")));
    ASSERT_TRUE(QFile::remove(newerFiles.at(0)));
    ASSERT_TRUE(QFile::remove(newerFiles.at(2)));
    for (const QString &file : std::as_const(oldestFiles))
        ASSERT_TRUE(QFileInfo::exists(file)) << qPrintable(file);

    const auto again = download(idsNeedingRetrieval());
    EXPECT_TRUE(again->completeSuccess());
    EXPECT_EQ(again->numRequested(), 2) << "the two messages whose newest earlier file went";
    for (qsizetype i = 0; i < SmallMessages.size(); ++i)
        EXPECT_EQ(checkerVerdict(uidOf(i), SmallMessages.at(i), 17), QString()) << "message " << i;
}

// A server that announces a message 4 GiB beyond the size it listed gets that
// message failed as the answer begins, its reason in the log: no file and no
// temporary file for it, the rest of the pass backed up, memory flat. The next
// pass asks for it again; and a message backed up before keeps its file whole
// when a new download of it is refused.
TEST_F(MessageDownloadTest, AMessageFarOverItsListedSizeFailsAloneWithFlatMemory)
{
    startWithMessages(SmallMessages);
    const qint64 victim = uidOf(1);
    const qint64 listed = SmallMessages.at(1).size();
    constexpr qint64 Extra = qint64(4) << 30;
    const QString refusal = QStringLiteral("ERROR: Unable to retrieve message: The server announced a message of %1 bytes but listed it at %2 bytes.")
                                .arg(listed + Extra)
                                .arg(listed);
    armLongLiteral(victim, Extra);
    {
        mailtest::PeakMemory memory;
        if (!memory.isAvailable())
            GTEST_SKIP() << "the peak resident set cannot be reset here";
        const auto operation = download(idsNeedingRetrieval());
        EXPECT_LT(memory.growthKiB(), 200 * 1024);
        EXPECT_FALSE(operation->completeSuccess());
        EXPECT_EQ(operation->numRequested(), SmallMessages.size());
    }
    EXPECT_EQ(statusOfUid(victim), TDWDocRev::DownloadFailed);
    EXPECT_EQ(countWithStatus(TDWDocRev::BackedUp), SmallMessages.size() - 1);
    EXPECT_FALSE(QFile::exists(messagePath(victim)));
    EXPECT_EQ(temporaryFiles(), QStringList());
    EXPECT_EQ(loggedLines().filter(refusal).size(), 1) << loggedLines().join(u'\n').toStdString();
    EXPECT_TRUE(loggedLines().filter(QStringLiteral("ERROR: Stopped downloading")).isEmpty());

    // The next pass fetches it whole.
    EXPECT_TRUE(download(idsNeedingRetrieval())->completeSuccess());
    EXPECT_EQ(statusOfUid(victim), TDWDocRev::BackedUp);
    EXPECT_EQ(checkerVerdict(victim, SmallMessages.at(1), 0), QString());

    // Asked for again (as for a file found missing), it is refused again and the earlier copy stays.
    const QFileInfo file(messagePath(victim));
    QFile earlier(file.filePath());
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    const QByteArray earlierBytes = earlier.readAll();
    earlier.close();
    {
        const auto moc = m_engine->masterStore().newMoc();
        revisionWithUid(*moc, victim)->setExportStatus(TDWDocRev::FileMissing);
        ASSERT_TRUE(moc->save(nullptr));
    }
    armLongLiteral(victim, Extra);
    EXPECT_FALSE(download(idsNeedingRetrieval())->completeSuccess());
    EXPECT_EQ(statusOfUid(victim), TDWDocRev::DownloadFailed);
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), earlierBytes);
    EXPECT_EQ(temporaryFiles(), QStringList());
}

// Servers count a little differently: a message a little longer than listed
// is stored as it was sent, every byte of it.
TEST_F(MessageDownloadTest, AMessageALittleOverItsListedSizeIsStoredAsSent)
{
    startWithMessages(SmallMessages);
    const qint64 uid = uidOf(2);
    constexpr qint64 Extra = 1000;
    armLongLiteral(uid, Extra);
    const auto operation = download(idsNeedingRetrieval());
    EXPECT_TRUE(operation->completeSuccess());
    EXPECT_EQ(countWithStatus(TDWDocRev::BackedUp), SmallMessages.size());
    const QByteArray padding = (QByteArray(78, 'x') + "\r\n").repeated(Extra / 80 + 1).left(Extra);
    EXPECT_EQ(checkerVerdict(uid, SmallMessages.at(2) + padding, 0), QString());
    EXPECT_EQ(checkerVerdict(uidOf(1), SmallMessages.at(1), 0), QString());
}

// How a pass meets failures. A message that vanished between the listing and
// its download is skipped and counted once; a lost connection and a refused
// sign-in end the pass at once, told in one line, with the account left
// needing attention (completeSuccess false), not after ten counted failures.
struct FailureCase
{
    const char *name;
    QJsonObject fault;   // armed once the messages are listed
    bool signInRefused;  // the token is refused from the next sign-in on
    int maxRequested;    // requests made, at most
    int backedUp;
    QString stopReason;  // in the one line that ends the pass (the server's address for the connection); empty: it ran to its end
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class DownloadFailureTest : public MessageDownloadTest, public ::testing::WithParamInterface<FailureCase>
{
};

constexpr int FailureCaseMessages = 30;

const FailureCase FailureCases[] = {
    {"Vanished", {{"op", "fault"}, {"type", "expunge"}, {"command", "UID FETCH"}, {"nth", 5}}, false, FailureCaseMessages,
     FailureCaseMessages - 1, {}},
    {"DroppedConnection", {{"op", "fault"}, {"type", "drop"}, {"command", "UID FETCH"}, {"times", 1000}}, false,
     TDWMultiMessageExportOperation::MaxRequestsInFlight, 0, QStringLiteral("127.0.0.1")},
    {"RefusedSignIn", {}, true, TDWMultiMessageExportOperation::MaxRequestsInFlight, 0, QStringLiteral("did not accept the sign-in")},
};

TEST_P(DownloadFailureTest, AMessageIsSkippedAndTheConnectionOrSignInStopsThePass)
{
    const FailureCase &c = GetParam();
    ASSERT_TRUE(startServer({{"generate", FailureCaseMessages}}));
    ASSERT_TRUE(sync(0));
    const QList<TDWManagedObjectID> ids = idsNeedingRetrieval();
    ASSERT_EQ(ids.size(), FailureCaseMessages);
    if (!c.fault.isEmpty())
        m_server.control(c.fault);
    if (c.signInRefused) {
        // The connections the listing left open are signed in already.
        TDWError error;
        session()->disconnectOperation()->run(&error);
        m_server.control({{"op", "expire_token"}, {"token", m_token}});
    }
    const qsizetype linesBefore = loggedLines().size();

    const auto operation = download(ids);
    EXPECT_FALSE(operation->completeSuccess());
    EXPECT_GE(operation->numRequested(), 1);
    EXPECT_LE(operation->numRequested(), c.maxRequested);
    EXPECT_EQ(countWithStatus(TDWDocRev::BackedUp), c.backedUp);
    // A request that brought no message is recorded failed; what was not asked for waits for the next pass.
    EXPECT_EQ(countWithStatus(TDWDocRev::DownloadFailed), operation->numRequested() - c.backedUp);
    EXPECT_EQ(countWithStatus(TDWDocRev::DownloadPending), FailureCaseMessages - operation->numRequested());
    const QStringList lines = loggedLines().mid(linesBefore);
    const QStringList stops = lines.filter(QStringLiteral("ERROR: Stopped downloading messages of %1: ").arg(Alice));
    if (c.stopReason.isEmpty()) {
        EXPECT_TRUE(stops.isEmpty()) << stops.join(u'\n').toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("ERROR: Unable to retrieve message")).size(), 1);
    } else {
        ASSERT_EQ(stops.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(stops.first().contains(c.stopReason)) << stops.first().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, DownloadFailureTest, ::testing::ValuesIn(FailureCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A download that cannot start is a failed one: the account must show that
// it needs attention, not a pass that backed everything up.
TEST_F(MessageDownloadTest, ADownloadThatCannotStartIsAFailure)
{
    ASSERT_TRUE(startServer({{"generate", 3}}));
    ASSERT_TRUE(sync(0));
    const QList<TDWManagedObjectID> ids = idsNeedingRetrieval();

    // No mail store to read the revisions from.
    EXPECT_FALSE(download(ids, QStringLiteral("nobody@example.com"))->completeSuccess());

    // No credential, hence no IMAP session.
    m_engine->keychain().deleteCredentialForUsername(Alice);
    const auto operation = download(ids);
    EXPECT_FALSE(operation->completeSuccess());
    EXPECT_EQ(operation->numRequested(), 0);
    EXPECT_EQ(countWithStatus(TDWDocRev::DownloadPending), 3);
}

TEST_F(MessageDownloadTest, AStalledServerIsGivenUp)
{
    ASSERT_TRUE(startServer({{"generate", TDWMultiMessageExportOperation::MaxRequestsInFlight + 2}}));
    ASSERT_TRUE(sync(0));
    m_server.control({{"op", "fault"}, {"type", "stall"}, {"command", "UID FETCH"}, {"times", 1000}});
    // 600 s of silence become 0.6 s.
    TDWClock::setDurationScale(0.001);
    const auto operation = download(idsNeedingRetrieval());
    EXPECT_FALSE(operation->completeSuccess());
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("ERROR: Looks like export operation got stuck. Killing off.")));
    EXPECT_EQ(operation->numRequested(), TDWMultiMessageExportOperation::MaxRequestsInFlight);
    EXPECT_EQ(countWithStatus(TDWDocRev::DownloadFailed), TDWMultiMessageExportOperation::MaxRequestsInFlight);
}

TEST_F(MessageDownloadTest, ACancelledDownloadMakesNoNewRequest)
{
    ASSERT_TRUE(startServer({{"generate", 3 * TDWMultiMessageExportOperation::MaxRequestsInFlight}}));
    ASSERT_TRUE(sync(0));
    // The first answers are held until the cancellation was made, so it meets
    // them in flight (one connection answers them one after another).
    m_server.control({{"op", "fault"}, {"type", "stall"}, {"command", "UID FETCH"}, {"seconds", 60}, {"times", TDWMultiMessageExportOperation::MaxRequestsInFlight}});
    auto operation = std::make_shared<TDWMultiMessageExportOperation>(*m_engine, Alice, idsNeedingRetrieval());
    TDWOperationQueue queue;
    queue.addOperation(operation);
    ASSERT_TRUE(tdwtest::waitUntil([&] { return operation->numRequested() == TDWMultiMessageExportOperation::MaxRequestsInFlight; }));
    operation->cancel();
    m_server.control({{"op", "release"}});
    ASSERT_TRUE(tdwtest::waitUntil([&] { return queue.operationCount() == 0; }, std::chrono::seconds(180)));
    EXPECT_EQ(operation->numRequested(), TDWMultiMessageExportOperation::MaxRequestsInFlight);
    EXPECT_EQ(countWithStatus(TDWDocRev::BackedUp), TDWMultiMessageExportOperation::MaxRequestsInFlight);
    // The messages it never asked for make it no complete download.
    EXPECT_FALSE(operation->completeSuccess());
}

} // namespace

/*
 * Test fixture for the snapshot demo tests: SetUp starts the demo servers before the app fixture,
 * and TearDown undoes both in reverse order. The helpers ask the fake IMAP server's control
 * endpoint for folders and messages, and they read the sample's Drive files from google.json.
 * serverMail also stores the mailbox through check_backed_up_mail.py. makeTwoSnapshots ties these
 * together in a fixed order: first backup run, record s1 and the server state, change the servers,
 * record the new state, back up again for s2.
 */
#include "DemoSnapshotsFixture.h"

#include "agent/TDWBackupScheduler.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/imap/TDWImapModifiedUtf7.h"
#include "ui/statusmenu/TDWStatusItemMgr.h"

#include "TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace demotest {

namespace {

// Joins the message's labels with commas, e.g. ["Work","Travel Plans"] gives "Work,Travel Plans";
// no labels gives "".
QString labelsOf(const QJsonObject &message)
{
    QStringList labels;
    for (const QJsonValue &label : message[QStringLiteral("labels")].toArray())
        labels << label.toString();
    return labels.join(QLatin1Char(','));
}

} // namespace

void DemoSnapshotsFixture::SetUp()
{
    // The app fixture is set up only when the servers came up; a fatal failure there leaves it
    // unset.
    startServers(0);
    if (testing::Test::HasFatalFailure())
        return;
    DemoAppFixture::SetUp();
}

void DemoSnapshotsFixture::TearDown()
{
    // Reverse of SetUp, so the app is gone before its servers stop.
    DemoAppFixture::TearDown();
    stopServers();
}

QString DemoSnapshotsFixture::imapControl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(s_servers->value(QStringLiteral("IMAP_CONTROL_PORT")));
}

QJsonArray DemoSnapshotsFixture::serverMessages(const QString &folder) const
{
    // With no folder given, the request carries no "folder" key; serverMembers and changeServers
    // use that form for the whole mailbox.
    QJsonObject request{{QStringLiteral("op"), QStringLiteral("messages")}};
    if (!folder.isEmpty())
        request.insert(QStringLiteral("folder"), folder);
    // Any missing level of the reply yields an empty array.
    return QJsonDocument::fromJson(post(imapControl(), QJsonDocument(request).toJson())).object()[QStringLiteral("result")][QStringLiteral("messages")].toArray();
}

DemoSnapshotsFixture::ServerMail DemoSnapshotsFixture::serverMail(const QString &name) const
{
    ServerMail mail;
    const QJsonArray folders =
        QJsonDocument::fromJson(post(imapControl(), R"({"op": "state"})")).object()[QStringLiteral("result")][QStringLiteral("folders")].toArray();
    EXPECT_FALSE(folders.isEmpty());
    for (const QJsonValue &value : folders) {
        const QJsonObject folder = value.toObject();
        // Folders marked not selectable hold no messages to list and are skipped.
        if (!folder[QStringLiteral("selectable")].toBool())
            continue;
        const QString wireName = folder[QStringLiteral("name")].toString();
        // The set is keyed by the decoded name, while the request uses the modified UTF-7 wire
        // name; operator[] adds an empty set even for a folder with no messages.
        QSet<int> &uids = mail.folders[TDWImapModifiedUtf7::decode(wireName)];
        // Keeping all_mail_uid gives each folder's messages in terms of their All Mail identity.
        for (const QJsonValue &message : serverMessages(wireName))
            uids.insert(message[QStringLiteral("all_mail_uid")].toInt());
    }
    mail.savedMessages = QDir(tdwtest::freshDir(QStringLiteral("server-mail"))).filePath(name + QStringLiteral(".json"));
    QProcess python;
    // The script gets the save path, the test CA, the IMAP port, and the sample account with its
    // fixed token; a nonzero exit fails the test and shows its stderr.
    python.start(QStringLiteral("python3"), {tdwtest::sourcePath(QStringLiteral("tests/tools/demo/check_backed_up_mail.py")), QStringLiteral("--save"),
                                             mail.savedMessages, s_servers->value(QStringLiteral("TDW_EXTRA_CA")),
                                             s_servers->value(QStringLiteral("IMAP_PORT")), DemoServers::Address, DemoServers::SampleToken});
    EXPECT_TRUE(python.waitForFinished(RunTimeoutMs));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return mail;
}

QSet<QString> DemoSnapshotsFixture::serverMembers(const QString &label) const
{
    QSet<QString> members;
    for (const QJsonValue &value : serverMessages()) {
        const QJsonObject message = value.toObject();
        for (const QJsonValue &each : message[QStringLiteral("labels")].toArray())
            if (each.toString() == label)
                members.insert(QString::number(message[QStringLiteral("msgid")].toInteger()));
    }
    return members;
}

QHash<QString, QByteArray> DemoSnapshotsFixture::sampleDriveFiles() const
{
    QFile file(QDir(s_servers->folder()).filePath(QStringLiteral("sample/google.json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QJsonObject data = QJsonDocument::fromJson(file.readAll())[QStringLiteral("lists")][QStringLiteral("data")][DemoServers::Address].toObject();
    QHash<QString, QByteArray> contents;
    // Only files that carry a string "content" are kept, keyed by title.
    for (const QJsonValue &value : data[QStringLiteral("docs")][QStringLiteral("files")].toArray())
        if (value[QStringLiteral("content")].isString())
            contents.insert(value[QStringLiteral("title")].toString(), value[QStringLiteral("content")].toString().toUtf8());
    EXPECT_TRUE(contents.contains(PlanTitle));
    // The renamed plan maps to the same bytes, so a lookup under either title finds the plan's
    // content.
    contents.insert(RenamedPlanTitle, contents.value(PlanTitle));
    return contents;
}

QDateTime DemoSnapshotsFixture::newestSnapshot() const
{
    const auto moc = engine->masterStore().newMoc();
    const auto snapshots = TDWBackupIteration::allSnapshots(*moc);
    // The start time of the list's last snapshot; an invalid QDateTime when there is none.
    return snapshots && !snapshots->isEmpty() ? snapshots->last()->iterationStartTime() : QDateTime();
}

void DemoSnapshotsFixture::makeTwoSnapshots()
{
    goThroughFirstRun();
    // Assertions inside the helper only return from the helper, so the fatal failure is checked
    // here.
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    s1 = newestSnapshot();
    ASSERT_TRUE(s1.isValid());
    // The state at s1 is recorded before the servers change, for comparison with the snapshot
    // later.
    workAtS1 = serverMembers(QStringLiteral("Work"));
    mailAtS1 = serverMail(QStringLiteral("s1"));

    changeServers();
    if (testing::Test::HasFatalFailure())
        return;
    workAtS2 = serverMembers(QStringLiteral("Work"));
    mailAtS2 = serverMail(QStringLiteral("s2"));

    ASSERT_TRUE(backUpNow());
    s2 = newestSnapshot();
    ASSERT_TRUE(s2.isValid());
    // A strictly later time shows the second backup made a new snapshot rather than reusing s1.
    ASSERT_GT(s2, s1);
}

void DemoSnapshotsFixture::changeServers()
{
    // A: not flagged; B: in "Work" with another label besides; C: any other.
    const QJsonArray messages = serverMessages();
    // More than ten messages leaves room for three distinct picks.
    ASSERT_GT(messages.size(), 10);
    QList<Message> picked;
    for (const QJsonValue &value : messages) {
        const QJsonObject message = value.toObject();
        const QString labels = labelsOf(message);
        const QStringList flags = message[QStringLiteral("flags")].toVariant().toStringList();
        Message candidate{QString::number(message[QStringLiteral("msgid")].toInteger()), message[QStringLiteral("uid")].toInt(), {}};
        // Each message fills at most one role thanks to the else-if chain; A rejects any labels
        // text containing "Work", while B needs an exact "Work" label.
        if (messageA.uid == 0 && !flags.contains(QStringLiteral("\\Flagged")) && !labels.contains(QStringLiteral("Work")))
            messageA = candidate;
        else if (messageB.uid == 0 && labels.split(QLatin1Char(',')).contains(QStringLiteral("Work")))
            messageB = candidate;
        else if (messageC.uid == 0 && !labels.contains(QStringLiteral("Work")))
            messageC = candidate;
    }
    // A uid of 0 means the role was never filled.
    ASSERT_TRUE(messageA.uid && messageB.uid && messageC.uid);
    // All three changes are sent in one request: flag A, remove B's "Work" label, and expunge C.
    post(imapControl(), QStringLiteral(R"([{"op": "flag", "uid": %1, "add": ["\\Flagged"]},
                                           {"op": "label", "uid": %2, "remove": ["Work"]},
                                           {"op": "expunge", "uid": %3}])")
                            .arg(messageA.uid)
                            .arg(messageB.uid)
                            .arg(messageC.uid)
                            .toUtf8());

    // The sample's run of Drive and task changes.
    const QString google = QStringLiteral("http://127.0.0.1:%1/_control/").arg(s_servers->value(QStringLiteral("GOOGLE_HTTP_PORT")));
    // Posts to the fake Google server's "run" endpoint, which applies the sample's run of Drive
    // and task changes.
    post(google + QStringLiteral("run"), "{}");
}

} // namespace demotest

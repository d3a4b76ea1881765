#include "DemoSnapshotsFixture.h"

#include "agent/TDWBackupScheduler.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "ui/TDWStatusItemMgr.h"

#include <QAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace demotest {

namespace {

QString labelsOf(const QJsonObject &message)
{
    QStringList labels;
    for (const QJsonValue &label : message[QStringLiteral("labels")].toArray())
        labels << label.toString();
    return labels.join(QLatin1Char(','));
}

} // namespace

QString DemoSnapshotsFixture::imapControl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(s_servers->value(QStringLiteral("IMAP_CONTROL_PORT")));
}

QJsonArray DemoSnapshotsFixture::serverMessages() const
{
    return QJsonDocument::fromJson(post(imapControl(), R"({"op": "messages"})")).object()[QStringLiteral("result")][QStringLiteral("messages")].toArray();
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

QDateTime DemoSnapshotsFixture::newestSnapshot() const
{
    const auto moc = TDWMasterStore::shared().newMoc();
    const auto snapshots = TDWBackupIteration::allSnapshots(*moc);
    return snapshots && !snapshots->isEmpty() ? snapshots->last()->iterationStartTime() : QDateTime();
}

void DemoSnapshotsFixture::makeTwoSnapshots()
{
    goThroughFirstRun();
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    s1 = newestSnapshot();
    ASSERT_TRUE(s1.isValid());
    workAtS1 = serverMembers(QStringLiteral("Work"));

    changeServers();
    if (testing::Test::HasFatalFailure())
        return;
    workAtS2 = serverMembers(QStringLiteral("Work"));

    ASSERT_TRUE(backUpNow());
    s2 = newestSnapshot();
    ASSERT_TRUE(s2.isValid());
    ASSERT_GT(s2, s1);
}

void DemoSnapshotsFixture::changeServers()
{
    // A: not flagged; B: in "Work" with another label besides; C: any other.
    const QJsonArray messages = serverMessages();
    ASSERT_GT(messages.size(), 10);
    QList<Message> picked;
    for (const QJsonValue &value : messages) {
        const QJsonObject message = value.toObject();
        const QString labels = labelsOf(message);
        const QStringList flags = message[QStringLiteral("flags")].toVariant().toStringList();
        Message candidate{QString::number(message[QStringLiteral("msgid")].toInteger()), message[QStringLiteral("uid")].toInt(), {}};
        if (messageA.uid == 0 && !flags.contains(QStringLiteral("\\Flagged")) && !labels.contains(QStringLiteral("Work")))
            messageA = candidate;
        else if (messageB.uid == 0 && labels.split(QLatin1Char(',')).contains(QStringLiteral("Work")))
            messageB = candidate;
        else if (messageC.uid == 0 && !labels.contains(QStringLiteral("Work")))
            messageC = candidate;
    }
    ASSERT_TRUE(messageA.uid && messageB.uid && messageC.uid);
    post(imapControl(), QStringLiteral(R"([{"op": "flag", "uid": %1, "add": ["\\Flagged"]},
                                           {"op": "label", "uid": %2, "remove": ["Work"]},
                                           {"op": "expunge", "uid": %3}])")
                            .arg(messageA.uid)
                            .arg(messageB.uid)
                            .arg(messageC.uid)
                            .toUtf8());

    // The sample's run of Drive changes.
    const QString google = QStringLiteral("http://127.0.0.1:%1/_control/").arg(s_servers->value(QStringLiteral("GOOGLE_HTTP_PORT")));
    post(google + QStringLiteral("run"), "{}");
}

} // namespace demotest

// "Restore to Gmail" of the demo backed up twice, through the application's
// own start-up: the label "Work" as it stood at the first snapshot put back
// into the account on the fake Gmail server after its messages were deleted
// there, by a restore killed midway, one that the server refuses a message,
// and two more. Every message comes back once, with its date, flags and labels.
#include "DemoSnapshotsFixture.h"
#include "TestSupport.h"

#include "app/TDWAppController.h"
#include "app/TDWWindowRegistry.h"
#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/imap/TDWImapFlags.h"
#include "platform/imap/TDWImapSession.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "restore/TDWGmailRestoreOperation.h"
#include "restore/TDWGmailRestoreProgress.h"
#include "restore/TDWRecoveringStatusWindowController.h"
#include "ui/browser/TDWMainWindowController.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <csignal>

using demotest::DemoServers;

namespace {

using State = TDWRecoveryProgress::State;

// What a message is in All Mail, as the test compares it.
struct Seen
{
    QDateTime internalDate;
    int flags = 0;
    QStringList labels; // sorted
    int copies = 0;
    quint32 uid = 0;
    quint64 gmailMessageId = 0;

    bool operator==(const Seen &other) const
    {
        return internalDate == other.internalDate && flags == other.flags && labels == other.labels;
    }
};

void PrintTo(const Seen &seen, std::ostream *os)
{
    *os << seen.internalDate.toString(Qt::ISODate).toStdString() << " flags " << seen.flags << " ["
        << seen.labels.join(QLatin1Char(',')).toStdString() << "] x" << seen.copies;
}

class DemoGmailRestoreTest : public demotest::DemoSnapshotsFixture
{
protected:
    TDWMainWindowController *window() const { return controller->windows()->mainWindowController(); }

    void openWindowAt(const QDateTime &date)
    {
        controller->windows()->showMainWindow();
        ASSERT_TRUE(window());
        ASSERT_TRUE(waitFor([&] { return window()->currentAccountUsername() == DemoServers::Address; }));
        const quint64 trees = window()->sourceViewController()->appliedGeneration();
        window()->setSnapshotDate(date);
        ASSERT_TRUE(waitFor([&] { return window()->sourceViewController()->appliedGeneration() > trees; }));
    }

    TDWTreeNode::Ptr entry(const QString &heading, const QString &title) const
    {
        for (const TDWTreeNode::Ptr &section : window()->sourceViewController()->model()->topLevelNodes())
            if (section->nodeTitle == heading)
                for (const TDWTreeNode::Ptr &child : section->children)
                    if (child->nodeTitle == title)
                        return child;
        ADD_FAILURE() << "no entry " << title.toStdString() << " under " << heading.toStdString();
        return nullptr;
    }

    // With TDW_PICTURE_DIR set, a picture of the widget there.
    static void picture(QWidget *widget, const QString &name)
    {
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
            EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        }
    }

    // A session of the test's own on the fake Gmail server, as the sample account.
    std::shared_ptr<TDWImapSession> session() const
    {
        auto session = TDWImapSession::create();
        session->setCertificateAuthorityFile(s_servers->value(QStringLiteral("TDW_EXTRA_CA")));
        session->setHostname(QStringLiteral("127.0.0.1"));
        session->setPort(s_servers->value(QStringLiteral("IMAP_PORT")).toInt());
        session->setUsername(DemoServers::Address);
        session->setOAuth2Token(DemoServers::SampleToken);
        return session;
    }

    // All Mail on the server by Message-ID.
    QHash<QString, Seen> allMail() const
    {
        TDWImapIndexSet all;
        all.addRange(1, 100000);
        TDWError error;
        const QList<TDWImapMessage> messages =
            session()
                ->fetchMessagesByNumberOperation(QStringLiteral("[Gmail]/All Mail"),
                                                 TDWImapMessagesRequestKindFlags | TDWImapMessagesRequestKindInternalDate
                                                     | TDWImapMessagesRequestKindGmailLabels | TDWImapMessagesRequestKindHeaders
                                                     | TDWImapMessagesRequestKindGmailMessageID,
                                                 all)
                ->run(&error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        QHash<QString, Seen> byId;
        for (const TDWImapMessage &message : messages) {
            Seen &seen = byId[message.header(nullptr).value().messageID];
            seen.internalDate = message.internalDate.toUTC();
            seen.flags = message.flags;
            seen.labels = message.gmailLabels;
            seen.labels.sort();
            seen.uid = message.uid;
            seen.gmailMessageId = message.gmailMessageID;
            ++seen.copies;
        }
        return byId;
    }

    void control(const QJsonValue &request) const
    {
        post(QStringLiteral("http://127.0.0.1:%1/").arg(s_servers->value(QStringLiteral("IMAP_CONTROL_PORT"))),
             request.isArray() ? QJsonDocument(request.toArray()).toJson() : QJsonDocument(request.toObject()).toJson());
    }

    // A restore of `request` run to its end on a queue of the test.
    std::shared_ptr<TDWGmailRestoreProgress> restore(const TDWGmailRestoreRequest &request)
    {
        const auto operation = std::make_shared<TDWGmailRestoreOperation>(controller->engine(), request, session());
        TDWOperationQueue queue;
        queue.addOperation(operation);
        const std::shared_ptr<TDWGmailRestoreProgress> progress = operation->progress();
        EXPECT_TRUE(waitFor([&] { return operation->isFinished() && progress->state() != State::InProgress; }));
        EXPECT_EQ(progress->state(), State::FinishedWithSummary) << progress->text().toStdString();
        return progress;
    }

    // Each expected message on the server once, as expected.
    void expectBack(const QHash<QString, Seen> &expected, const QString &except = {}) const
    {
        const QHash<QString, Seen> now = allMail();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            if (it.key() == except) {
                EXPECT_FALSE(now.contains(it.key()));
                continue;
            }
            ASSERT_TRUE(now.contains(it.key()));
            EXPECT_EQ(now[it.key()].copies, 1);
            EXPECT_EQ(now[it.key()], it.value());
        }
    }
};

TEST_F(DemoGmailRestoreTest, ALabelComesBackOnceWithDatesFlagsAndLabelsThroughAKillARefusalAndReruns)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    openWindowAt(s1);
    if (HasFatalFailure())
        return;
    const TDWTreeNode::Ptr work = entry(QStringLiteral("LABELS"), QStringLiteral("Work"));
    ASSERT_TRUE(work);
    const TDWGmailRestoreRequest request = TDWGmailRestoreRequest::forEntry(*work, DemoServers::Address, s1, DemoServers::Address);

    // "Work" as it stood at S1: B had the label that S2 took away.
    QHash<QString, Seen> expected;
    const QHash<QString, Seen> before = allMail();
    QJsonArray expunge;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!workAtS1.contains(QString::number(it->gmailMessageId)))
            continue;
        Seen seen = it.value();
        if (QString::number(seen.gmailMessageId) == messageB.gmailMessageId) {
            seen.labels << QStringLiteral("Work");
            seen.labels.sort();
        }
        expected.insert(it.key(), seen);
        expunge.append(QJsonObject{{"op", "expunge"}, {"uid", int(seen.uid)}});
    }
    ASSERT_GE(expected.size(), 5);
    // Gone from the account: the restore is what brings them back.
    control(expunge);
    ASSERT_EQ(allMail().size(), before.size() - expected.size());

    // Killed while the server holds the third message's labels back: it has
    // added three messages, the last without its labels yet.
    const auto moc = engine->masterStore().newMoc();
    const auto ids = TDWDocRev::idsWithPredicate(request.predicate, request.store, *moc, nullptr);
    moc->reset();
    ASSERT_TRUE(ids);
    QStringList arguments{QStringLiteral("--gmail"), TDWFileMgr::defaultDataDir(), DemoServers::Address, DemoServers::SampleToken,
                          s1.toString(Qt::ISODateWithMs)};
    for (const TDWManagedObjectID &id : *ids)
        arguments << id.uriRepresentation().toString();
    control(QJsonObject{{"op", "fault"}, {"type", "stall"}, {"command", "UID STORE"}, {"nth", 3}});
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(TDW_RESTORE_KILL_RUNNER), arguments);
    ASSERT_TRUE(child.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return allMail().size() == before.size() - expected.size() + 3; }));
    ::kill(pid_t(child.processId()), SIGKILL);
    EXPECT_TRUE(child.waitForFinished());
    control(QJsonObject{{"op", "clear_faults"}});
    EXPECT_EQ(allMail().size(), before.size() - expected.size() + 3);

    // Started again with the server refusing one message: the three are
    // found (the third gets its labels), the refused one fails alone.
    control(QJsonObject{{"op", "fault"}, {"type", "no"}, {"command", "APPEND"}});
    std::shared_ptr<TDWGmailRestoreProgress> progress = restore(request);
    EXPECT_EQ(progress->total(), expected.size());
    EXPECT_EQ(progress->alreadyThere(), 3);
    EXPECT_EQ(progress->failed(), 1);
    EXPECT_EQ(progress->added(), expected.size() - 4);
    EXPECT_EQ(progress->leftOut(), 0);
    EXPECT_EQ(allMail().size(), before.size() - 1);

    // Again: the refused one arrives, nothing else is added.
    progress = restore(request);
    EXPECT_EQ(progress->added(), 1);
    EXPECT_EQ(progress->alreadyThere(), expected.size() - 1);
    EXPECT_EQ(progress->failed(), 0);
    expectBack(expected);

    // And again: nothing at all.
    progress = restore(request);
    EXPECT_EQ(progress->added(), 0);
    EXPECT_EQ(progress->alreadyThere(), expected.size());
    EXPECT_EQ(allMail().size(), before.size());
    expectBack(expected);
    EXPECT_EQ(progress->text(), QStringLiteral("Finished restoring %1 messages to %2.\n0 added, %1 already there, 0 failed.")
                                    .arg(expected.size())
                                    .arg(DemoServers::Address));
}

// Cancel in the status window stops the restore while the server holds a
// message back: the window goes, and nothing more is sent.
TEST_F(DemoGmailRestoreTest, CancelInTheStatusWindowStopsTheRestore)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    openWindowAt(s2);
    if (HasFatalFailure())
        return;
    const TDWTreeNode::Ptr work = entry(QStringLiteral("LABELS"), QStringLiteral("Work"));
    ASSERT_TRUE(work);
    // Every message of "Work" gone, so that each is to be appended.
    QJsonArray expunge;
    const QHash<QString, Seen> before = allMail();
    for (const Seen &seen : before)
        if (workAtS2.contains(QString::number(seen.gmailMessageId)))
            expunge.append(QJsonObject{{"op", "expunge"}, {"uid", int(seen.uid)}});
    control(expunge);
    const qsizetype left = allMail().size();
    control(QJsonObject{{"op", "fault"}, {"type", "stall"}, {"command", "APPEND"}, {"nth", 2}});

    const auto operation = std::make_shared<TDWGmailRestoreOperation>(
        controller->engine(), TDWGmailRestoreRequest::forEntry(*work, DemoServers::Address, s2, DemoServers::Address), session());
    auto *status = new TDWRecoveringStatusWindowController(operation);
    QPointer<TDWRecoveringStatusWindowController> watched(status);
    TDWOperationQueue queue;
    queue.addOperation(operation);
    ASSERT_TRUE(waitFor([&] { return status->window() && status->window()->isVisible() && operation->progress()->added() == 1; }));
    // The counts as they stand, Cancel offered.
    EXPECT_EQ(status->text()->text().toStdString(), QStringLiteral("Restoring %1 messages to %2…\n1 added, 0 already there, 0 failed.")
                                                        .arg(workAtS2.size())
                                                        .arg(DemoServers::Address)
                                                        .toStdString());
    EXPECT_TRUE(status->cancelButton()->isVisible());
    picture(status->window(), QStringLiteral("gmail-restore-in-progress"));
    QTest::mouseClick(status->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return operation->isFinished() && watched.isNull(); }));
    EXPECT_EQ(operation->progress()->state(), State::Cancelled);
    control(QJsonObject{{"op", "clear_faults"}});
    // The one added, and none after the message held back.
    EXPECT_EQ(allMail().size(), left + 1);
}

} // namespace

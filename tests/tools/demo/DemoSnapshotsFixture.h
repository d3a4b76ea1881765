#pragma once

// The demo backed up twice through the application's own start-up, with
// changes on both fake servers between the runs, for the tests of what a user
// sees of a backup at each snapshot (the browser, restores, exports):
//   S1  the first run's backup of the sample account;
//   S2  Back Up Now after, on the fake Gmail server, a flag added to message A,
//       the label "Work" removed from message B and message C expunged, and,
//       on the fake Google server, the plan document renamed, the picture
//       trashed, the lease moved to the root, Garden moved out of Projects
//       and the task "Post the lease" (task list "Errands") completed.
#include "DemoAppFixture.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <QString>

namespace demotest {

class DemoSnapshotsFixture : public DemoAppFixture
{
protected:
    // The runs change both servers between the snapshots, so that what one
    // test did would be the next one's first state: each test has servers of
    // its own, started from the sample and ended with it.
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    void SetUp() override;
    void TearDown() override;

    // One message of All Mail as the fake Gmail server reports it.
    struct Message
    {
        QString gmailMessageId;   // X-GM-MSGID, in decimal as the store keeps it
        int uid = 0;              // All Mail UID
        QString subject;
    };

    // The fake Gmail server's mail as it stood at a snapshot.
    struct ServerMail
    {
        // Each selectable folder by its readable name (All Mail included):
        // the All Mail UIDs of the messages it held.
        QHash<QString, QSet<int>> folders;
        // All Mail's messages (bytes and flags) saved by
        // tests/tools/demo/check_backed_up_mail.py --save, for the checks of
        // message files of that date.
        QString savedMessages;
    };

    // The plan document's title before and after the rename.
    static inline const QString PlanTitle = QStringLiteral("Planting plan");
    static inline const QString RenamedPlanTitle = QStringLiteral("Planting plan 2026");
    static inline const QString PictureTitle = QStringLiteral("shed.jpg");

    // Both runs; the snapshot dates and the messages are set when it returns
    // without a fatal failure.
    void makeTwoSnapshots();

    // The sample's Drive files by title, as the fake Google server serves
    // them (the plan under both its titles).
    QHash<QString, QByteArray> sampleDriveFiles() const;

    // The X-GM-MSGIDs of the messages that carry `label` on the fake server now.
    QSet<QString> serverMembers(const QString &label) const;

    QDateTime s1;
    QDateTime s2;
    Message messageA;
    Message messageB;
    Message messageC;
    // The fake server's members of "Work" before and after the changes.
    QSet<QString> workAtS1;
    QSet<QString> workAtS2;
    ServerMail mailAtS1;
    ServerMail mailAtS2;

private:
    QString imapControl() const;
    QJsonArray serverMessages(const QString &folder = {}) const;
    ServerMail serverMail(const QString &name) const;
    void changeServers();
    QDateTime newestSnapshot() const;
};

} // namespace demotest

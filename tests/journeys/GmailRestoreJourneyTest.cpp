/*
 * Restores Gmail messages from the backup into accounts on the fake Gmail server and checks the
 * app's dialogs against what the server holds. serverMessageCount asks the server's control port
 * directly, so the counts shown in the status window can be compared with the mail that really
 * arrived. The journey adds a second account first, restores a label into it twice to see that the
 * second run adds nothing, then restores one listed message into the account being browsed, which
 * already has it.
 */
#include "JourneyFixture.h"

#include "ui/browser/TDWItemListModel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace journey {

namespace {

// The second account, added in preferences and later chosen in the confirmation's list of
// accounts.
const QString Second = QStringLiteral("demo2@example.com");

} // namespace

class GmailRestoreJourney : public JourneyFixture
{
protected:
    // How many messages the account's All Mail holds on the fake Gmail server.
    static int serverMessageCount(const QString &user)
    {
        // The control port comes from the test servers' settings; the request is a JSON body
        // naming the operation and the user.
        const QString control = QStringLiteral("http://127.0.0.1:%1/").arg(servers()->value(QStringLiteral("IMAP_CONTROL_PORT")));
        const std::optional<QByteArray> answer =
            demotest::DemoServers::post(control, QJsonDocument(QJsonObject{{"op", "messages"}, {"user", user}}).toJson());
        // With no answer the count is -1, which fails the ASSERT_GT below before any restore; a
        // reply without these keys reads as an empty array, giving 0.
        return answer ? int(QJsonDocument::fromJson(*answer)[QStringLiteral("result")][QStringLiteral("messages")].toArray().size()) : -1;
    }
};

// "Restore to Gmail…" on a label in the tree: the confirmation names the
// count and the account, the user picks the second account, the status
// window counts what was added and what was there already, and the same
// restore again adds nothing. Then a message picked in the list, into the
// account browsed, which holds it already.
TEST_F(GmailRestoreJourney, LabelIntoAnotherAccountAndAMessageIntoTheBrowsedOne)
{
    journey([&](Driver &d) {
        firstRun(d);
        QWidget *prefs = preferences(d, QStringLiteral("accounts"));
        addAccount(d, prefs, Second);
        closePreferences(d, prefs);

        // The label's message count in the sample is what both the confirmation and the status
        // window must name.
        const int work = sampleMessageCount(QStringLiteral("Work"));
        const int secondBefore = serverMessageCount(Second);
        ASSERT_GT(work, 0);
        ASSERT_GT(secondBefore, 0);

        QAbstractItemView *tree = sourceTree(d);
        d.rightClickRow(tree, QStringLiteral("Work"));
        d.picture(QStringLiteral("label-menu"));
        d.chooseFromOpenMenu({QStringLiteral("Restore to Gmail…")});
        QWidget *confirm = d.window(QStringLiteral("Restore to Gmail"));
        auto *question = d.child<QLabel>(confirm, QStringLiteral("question"));
        // Before any choice, the question names the account the backup came from.
        EXPECT_EQ(d.gui([&] { return question->text(); }),
                  QStringLiteral("Restore %1 messages to %2?").arg(work).arg(demotest::DemoServers::Address));
        // Nothing is added by a Return pressed too soon.
        auto *cancel = d.child<QPushButton>(confirm, QStringLiteral("cancelButton"));
        EXPECT_TRUE(d.gui([&] { return cancel->isDefault(); }));
        auto *accounts = d.child<QComboBox>(confirm, QStringLiteral("accountChoice"));
        // Two choices: the first account and the one just added.
        EXPECT_EQ(d.gui([&] { return accounts->count(); }), 2);
        d.chooseInCombo(accounts, Second);
        EXPECT_EQ(d.gui([&] { return question->text(); }), QStringLiteral("Restore %1 messages to %2?").arg(work).arg(Second));
        d.picture(QStringLiteral("confirmation"));
        d.clickButton(confirm, QStringLiteral("Restore"));

        // Added, or there already should the second account hold some of them.
        QWidget *status = d.waitForWindow(
            [](QWidget *w) {
                auto *text = w->findChild<QLabel *>(QStringLiteral("text"));
                return text && text->text().startsWith(QLatin1String("Finished restoring"));
            },
            QStringLiteral("the restore's counts"), 300000);
        // The status window was waited for up to five minutes above, as a whole label is written
        // to the server.
        const QString counts = d.gui([&] { return status->findChild<QLabel *>(QStringLiteral("text"))->text(); });
        d.picture(QStringLiteral("status-counts"));
        // The groups are the total, the added and the already-there counts; the failures must be
        // exactly 0 for a match.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^Finished restoring (\\d+) messages to demo2@example.com.\n(\\d+) added, (\\d+) already there, 0 failed.$"))
                .match(counts);
        ASSERT_TRUE(match.hasMatch()) << counts.toStdString();
        const int added = match.captured(2).toInt();
        EXPECT_EQ(match.captured(1).toInt(), work);
        // Added and already there together make up the whole label, and some must be new for the
        // server check below to mean anything.
        EXPECT_EQ(added + match.captured(3).toInt(), work);
        EXPECT_GT(added, 0);
        // The server grew by exactly the number the window reports as added.
        EXPECT_EQ(serverMessageCount(Second), secondBefore + added);
        d.clickButton(status, QStringLiteral("OK"));

        // Again: everything is there.
        d.rightClickRow(tree, QStringLiteral("Work"));
        d.chooseFromOpenMenu({QStringLiteral("Restore to Gmail…")});
        confirm = d.window(QStringLiteral("Restore to Gmail"));
        d.chooseInCombo(d.child<QComboBox>(confirm, QStringLiteral("accountChoice")), Second);
        d.clickButton(confirm, QStringLiteral("Restore"));
        // Found by its already-there count, which the first run's window never showed.
        status = d.windowShowing(QStringLiteral("%1 already there").arg(work));
        EXPECT_EQ(d.gui([&] { return status->findChild<QLabel *>(QStringLiteral("text"))->text(); }),
                  QStringLiteral("Finished restoring %1 messages to %2.\n0 added, %1 already there, 0 failed.").arg(work).arg(Second));
        d.picture(QStringLiteral("status-again"));
        d.clickButton(status, QStringLiteral("OK"));
        // Unchanged since the first run: nothing was written the second time.
        EXPECT_EQ(serverMessageCount(Second), secondBefore + added);

        // One message from the list, into the account browsed: there already.
        d.clickRow(tree, QStringLiteral("Work"));
        QAbstractItemView *list = itemList(d);
        // The first row of the Work label's list, read by its name, is the message restored.
        const QString first = d.gui([&] { return list->model()->index(0, TDWItemListModel::NameColumn).data().toString(); });
        d.rightClickRow(list, first, TDWItemListModel::NameColumn);
        d.picture(QStringLiteral("list-menu"));
        d.chooseFromOpenMenu({QStringLiteral("Restore to Gmail…")});
        confirm = d.window(QStringLiteral("Restore to Gmail"));
        question = d.child<QLabel>(confirm, QStringLiteral("question"));
        // No account is chosen this time, so the message goes to the account browsed, and the
        // question uses the singular.
        EXPECT_EQ(d.gui([&] { return question->text(); }), QStringLiteral("Restore 1 message to %1?").arg(demotest::DemoServers::Address));
        d.clickButton(confirm, QStringLiteral("Restore"));
        status = d.windowShowing(QStringLiteral("Finished restoring 1 message"));
        EXPECT_EQ(d.gui([&] { return status->findChild<QLabel *>(QStringLiteral("text"))->text(); }),
                  QStringLiteral("Finished restoring 1 message to %1.\n0 added, 1 already there, 0 failed.").arg(demotest::DemoServers::Address));
        d.picture(QStringLiteral("status-one-message"));
        d.clickButton(status, QStringLiteral("OK"));
    });
}

} // namespace journey

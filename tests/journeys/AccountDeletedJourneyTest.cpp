#include "JourneyFixture.h"

#include "prefs/TDWAccountPrefCellView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>

namespace journey {

namespace {

const QString Second = QStringLiteral("demo2@example.com");

// The line of `username` in the Google Accounts pane; on the GUI thread.
QWidget *accountRowOf(QWidget *prefs, const QString &username)
{
    for (auto *row : prefs->findChildren<TDWAccountPrefCellView *>())
        if (row->isVisible() && row->objectValue() == username)
            return row;
    return nullptr;
}

} // namespace

class AccountDeletedJourney : public JourneyFixture
{
protected:
    // The account of `username` deleted from the Google Accounts pane, through its confirmation.
    void deleteAccount(Driver &d, QWidget *prefs, const QString &username) const
    {
        auto *table = d.child<QTableWidget>(prefs, QStringLiteral("tableView"));
        d.click(d.gui([&] { return accountRowOf(prefs, username); }));
        d.waitFor([&] { return table->selectionModel()->selectedRows().size() == 1; }, QStringLiteral("the account selected"));
        d.key(table, Qt::Key_Delete);
        QWidget *confirmation =
            d.waitForWindow([](QWidget *w) { return w->windowTitle() == QLatin1String("Delete Account"); }, QStringLiteral("the delete confirmation"));
        d.clickButton(confirmation, QStringLiteral("Delete"));
        d.waitFor([&] { return !accountRowOf(prefs, username); }, QStringLiteral("the account gone from the pane"), 240000);
    }
};

// With no tray, the main window is the only way into the program: deleting
// the account it shows leaves it showing another account, and deleting the
// last one brings the first-run window, through which the user starts again.
TEST_F(AccountDeletedJourney, BrowsedAccountDeletedWithoutATray)
{
    const QString first = demotest::DemoServers::Address;
    journey([&](Driver &d) {
        firstRun(d);
        QWidget *prefs = preferences(d, QStringLiteral("accounts"));
        addAccount(d, prefs, Second);
        d.waitFor([&] { return accountRowOf(prefs, Second) != nullptr; }, QStringLiteral("the second account's line"));

        // The browser shows the first account; deleted, the window shows the second.
        QAbstractItemView *tree = sourceTree(d);
        ASSERT_TRUE(d.row(tree, QStringLiteral("Projects")).isValid());
        deleteAccount(d, prefs, first);
        QWidget *main = mainWindow(d);
        tree = sourceTree(d);
        d.waitFor([&] { return Driver::rowOf(tree, QStringLiteral("Recipes")).isValid(); }, QStringLiteral("the second account's tree"));
        d.picture(QStringLiteral("second-account-shown"));
        EXPECT_FALSE(statusMenu(d).contains(first));

        // The last account deleted: the first run, to its end.
        QPointer<QWidget> gone(main);
        deleteAccount(d, prefs, Second);
        d.waitFor([&] { return !gone || !gone->isVisible(); }, QStringLiteral("the browser closed"));
        QWidget *welcome = d.window(QStringLiteral("Welcome to Tidewell"));
        d.picture(QStringLiteral("first-run-again"));
        d.click(d.child<QAbstractButton>(welcome, QStringLiteral("continue")));
        auto *address = d.child<QLineEdit>(welcome, QStringLiteral("usernameField"));
        d.type(address, first);
        for (const char *service : {"mail", "docs", "contacts", "calendar", "tasks"}) {
            auto *box = d.child<QCheckBox>(welcome, QString::fromLatin1(service));
            if (!d.gui([&] { return box->isChecked(); }))
                d.click(box);
        }
        d.waitFor([&] { return address->text() == first; }, QStringLiteral("the typed address"));
        d.click(d.child<QAbstractButton>(welcome, QStringLiteral("continue")));
        answerSignIn(d, QStringLiteral("allow"), {QStringLiteral("email=") + first});
        tickEveryLabel(d, welcome);
        d.click(d.child<QAbstractButton>(welcome, QStringLiteral("continue")));

        // Listed anew: its whole Inbox in the browser.
        main = mainWindow(d);
        tree = sourceTree(d);
        d.clickRow(tree, QStringLiteral("Inbox"));
        const QString inbox = QStringLiteral("%1 Items").arg(sampleMessageCount(QStringLiteral("INBOX")));
        d.waitFor([&] { return countLine(main) == inbox; }, QStringLiteral("the account's Inbox backed up again"), 600000);
        EXPECT_TRUE(statusMenu(d).contains(first));
        d.picture(QStringLiteral("backed-up-again"));
    });
}

} // namespace journey

#include "JourneyFixture.h"

#include "prefs/TDWAccountPrefCellView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolBar>

#include <algorithm>

namespace journey {

namespace {

const QString Second = QStringLiteral("demo2@example.com");

// The line of `username` in the Google Accounts pane.
TDWAccountPrefCellView *accountRowOf(QWidget *prefs, const QString &username)
{
    for (auto *row : prefs->findChildren<TDWAccountPrefCellView *>())
        if (row->isVisible() && row->objectValue() == username)
            return row;
    return nullptr;
}

// What the pane's line says under the address ("Gmail, Contacts, …", "Login required", "Disabled").
QString servicesText(QWidget *prefs, const QString &username)
{
    const TDWAccountPrefCellView *row = accountRowOf(prefs, username);
    const auto *field = row ? row->findChild<QLabel *>(QStringLiteral("servicesField")) : nullptr;
    return field ? field->text() : QString();
}

// The status menu's lines of one account: its address and the lines after it, up to the separator.
QStringList accountLines(const QStringList &menu, const QString &username)
{
    const qsizetype at = menu.indexOf(username);
    if (at < 0)
        return {};
    QStringList lines{username};
    for (qsizetype i = at + 1; i < menu.size() && !menu.at(i).isEmpty(); ++i)
        lines << menu.at(i);
    return lines;
}

// Whether every line of an account under its address says "Backed up.".
bool backedUp(const QStringList &lines)
{
    return lines.size() > 1 && std::all_of(lines.begin() + 1, lines.end(), [](const QString &line) { return line.endsWith(QLatin1String("Backed up.")); });
}

} // namespace

class AccountsJourney : public JourneyFixture
{
protected:
    QWidget *accountSheet(Driver &d) const
    {
        return d.waitForWindow([](QWidget *w) { return w->objectName() == QLatin1String("accountSheet"); }, QStringLiteral("the account sheet"));
    }
    // The sheet's flow from its sign-in page on: the browser answered as
    // `fields` say, every label ticked, and the sheet gone.
    void signInFromSheet(Driver &d, QWidget *sheet, const QStringList &fields = {})
    {
        d.child<QWidget>(sheet, QStringLiteral("browserInstructions"));
        d.picture(QStringLiteral("sheet-sign-in"));
        answerSignIn(d, QStringLiteral("allow"), fields);
        tickEveryLabel(d, sheet);
        d.click(d.child<QAbstractButton>(sheet, QStringLiteral("continue")));
        QPointer<QWidget> window(sheet);
        d.waitFor([&] { return !window || !window->isVisible(); }, QStringLiteral("the account sheet to close"));
    }
    // The backup folders of `username` under the program's data folder.
    QStringList backupFoldersOf(const QString &username) const
    {
        QStringList found;
        // Named with the address spelled out: "demo at example dot com".
        const QString name = QString(username).replace(QLatin1Char('@'), QLatin1String(" at ")).replace(QLatin1Char('.'), QLatin1String(" dot "));
        QDirIterator it(dataFolder(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().section(QLatin1Char('/'), -1) == name)
                found << it.filePath();
        return found;
    }
};

// Google revokes the program's grant: the next run needs a sign-in, which the
// user gives again from the account's line in the preferences.
TEST_F(AccountsJourney, SignInAgainAfterRevokedGrant)
{
    const QString address = demotest::DemoServers::Address;
    journey([&](Driver &d) {
        firstRun(d);
        ASSERT_TRUE(servers()->postGoogleControl(QStringLiteral("revoke"), QJsonObject{{QStringLiteral("email"), address}}).has_value());
        // The run ends at once, so the status menu's account lines tell it, not the run's start.
        QWidget *main = mainWindow(d);
        d.chooseFromMenuBar(main, QStringLiteral("Status"), QStringLiteral("Back Up Now"));
        d.waitFor([&] { return accountLines(statusMenuTexts(main), address).join(QLatin1Char('|')).contains(QLatin1String("Login required.")); },
                  QStringLiteral("“Login required.” in the status menu"));
        d.waitFor([&] { return statusMenuTexts(main).contains(QStringLiteral("Back Up Now")); }, QStringLiteral("the end of the backup run"));

        QWidget *prefs = preferences(d, QStringLiteral("accounts"));
        d.waitFor([&] { return servicesText(prefs, address) == QLatin1String("Login required"); }, QStringLiteral("“Login required” on the account's line"));
        d.picture(QStringLiteral("login-required"));
        d.click(d.gui([&] { return accountRowOf(prefs, address)->findChild<QAbstractButton *>(QStringLiteral("editButton")); }));
        QWidget *sheet = accountSheet(d);
        d.picture(QStringLiteral("account-sheet"));
        d.click(d.child<QAbstractButton>(sheet, QStringLiteral("continue")));
        signInFromSheet(d, sheet);
        d.waitFor([&] { return servicesText(prefs, address).startsWith(QLatin1String("Gmail")); }, QStringLiteral("the services on the account's line"));
        d.picture(QStringLiteral("signed-in-again"));
        closePreferences(d, prefs);

        backUpNow(d);
        d.waitFor([&] { return backedUp(accountLines(statusMenuTexts(main), address)); }, QStringLiteral("the account backed up again"), 600000);
        d.picture(QStringLiteral("backed-up-again"));
    });
}

// A second account added from the preferences is backed up and browsed
// beside the first; then disabled, and deleted with its backups.
TEST_F(AccountsJourney, SecondAccountAddedDisabledAndDeleted)
{
    journey([&](Driver &d) {
        firstRun(d);
        QWidget *prefs = preferences(d, QStringLiteral("accounts"));
        d.click(d.child<QAbstractButton>(prefs, QStringLiteral("addButton")));
        QWidget *sheet = accountSheet(d);
        d.type(d.child<QLineEdit>(sheet, QStringLiteral("usernameField")), Second);
        for (const char *service : {"mail", "docs", "contacts", "calendar", "tasks"}) {
            auto *box = d.child<QCheckBox>(sheet, QString::fromLatin1(service));
            EXPECT_TRUE(d.gui([&] { return box->isChecked(); })) << service;
        }
        d.picture(QStringLiteral("add-account"));
        d.click(d.child<QAbstractButton>(sheet, QStringLiteral("continue")));
        signInFromSheet(d, sheet, {QStringLiteral("email=") + Second});
        d.waitFor([&] { return servicesText(prefs, Second).startsWith(QLatin1String("Gmail")); }, QStringLiteral("the second account's line"));
        d.picture(QStringLiteral("two-accounts"));
        closePreferences(d, prefs);

        // A new account's first backup may have begun already, on its own.
        backUpNow(d);
        QWidget *main = mainWindow(d);
        d.waitFor([&] { return backedUp(accountLines(statusMenuTexts(main), Second)); }, QStringLiteral("the second account backed up"), 600000);
        EXPECT_FALSE(backupFoldersOf(Second).isEmpty());

        auto *chooser = d.gui([&] { return main->findChild<QComboBox *>(); });
        d.waitFor([&] { return chooser->isVisible() && chooser->findText(Second) >= 0; }, QStringLiteral("the second account in the chooser"));
        d.picture(QStringLiteral("account-chooser"));
        // The chooser's arrow keys step through the accounts, in the order it lists them.
        const bool before = d.gui([&] { return chooser->findText(Second) < chooser->currentIndex(); });
        d.key(chooser, before ? Qt::Key_Up : Qt::Key_Down);
        QAbstractItemView *tree = sourceTree(d);
        d.waitFor([&] { return Driver::rowOf(tree, QStringLiteral("Recipes")).isValid(); }, QStringLiteral("the second account's tree"));
        d.clickRow(tree, QStringLiteral("Inbox"));
        const QString inbox = QStringLiteral("%1 Items").arg(sampleMessageCount(QStringLiteral("INBOX"), QStringLiteral("mail2")));
        d.waitFor([&] { return countLine(main) == inbox; }, QStringLiteral("the second account's Inbox"));
        d.picture(QStringLiteral("second-inbox"));
        QAbstractItemView *list = itemList(d);
        d.clickRow(tree, QStringLiteral("Recipes"));
        d.waitFor([&] { return Driver::rowOf(list, QStringLiteral("Bean soup"), 0).isValid() || Driver::rowOf(list, QStringLiteral("Bean soup"), 1).isValid(); },
                  QStringLiteral("the second account's Drive folder"));
        d.picture(QStringLiteral("second-drive"));
        // Back to the first account: the browser closes with the account it shows.
        d.key(chooser, before ? Qt::Key_Down : Qt::Key_Up);
        d.waitFor([&] { return Driver::rowOf(tree, QStringLiteral("Projects")).isValid(); }, QStringLiteral("the first account's tree"));

        // The confirmation names the account, and Return keeps it.
        prefs = preferences(d, QStringLiteral("accounts"));
        auto *table = d.child<QTableWidget>(prefs, QStringLiteral("tableView"));
        auto askToDelete = [&] {
            d.click(d.gui([&] { return static_cast<QWidget *>(accountRowOf(prefs, Second)); }));
            d.waitFor([&] { return table->selectionModel()->selectedRows().size() == 1; }, QStringLiteral("the second account selected"));
            d.key(table, Qt::Key_Delete);
            return d.waitForWindow([](QWidget *w) { return w->windowTitle() == QLatin1String("Delete Account"); }, QStringLiteral("the delete confirmation"));
        };
        QPointer<QWidget> confirmation = askToDelete();
        EXPECT_TRUE(d.gui([&] { return confirmation->findChild<QLabel *>(QStringLiteral("questionLabel"))->text().contains(Second); }));
        d.picture(QStringLiteral("delete-confirmation"));
        d.key(confirmation, Qt::Key_Return);
        d.waitFor([&] { return !confirmation || !confirmation->isVisible(); }, QStringLiteral("the confirmation to close"));
        EXPECT_TRUE(d.gui([&] { return servicesText(prefs, Second).startsWith(QLatin1String("Gmail")); }));

        confirmation = askToDelete();
        d.clickButton(confirmation, QStringLiteral("Disable"));
        d.waitFor([&] { return servicesText(prefs, Second) == QLatin1String("Disabled"); }, QStringLiteral("the second account disabled"));
        d.picture(QStringLiteral("disabled"));
        EXPECT_FALSE(backupFoldersOf(Second).isEmpty());

        confirmation = askToDelete();
        EXPECT_FALSE(d.gui([&] {
            for (auto *button : confirmation->findChildren<QAbstractButton *>())
                if (button->text() == QLatin1String("Disable") && button->isVisible())
                    return true;
            return false;
        }));
        d.picture(QStringLiteral("delete-disabled-account"));
        d.clickButton(confirmation, QStringLiteral("Delete"));
        d.waitFor([&] { return !accountRowOf(prefs, Second); }, QStringLiteral("the second account gone from the pane"), 240000);
        d.picture(QStringLiteral("deleted"));
        closePreferences(d, prefs);

        EXPECT_FALSE(statusMenu(d).contains(Second)) << statusMenu(d).join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(statusMenu(d).contains(demotest::DemoServers::Address));
        EXPECT_EQ(d.gui([&] { return chooser->findText(Second); }), -1);
        EXPECT_EQ(backupFoldersOf(Second), QStringList());
        EXPECT_FALSE(backupFoldersOf(demotest::DemoServers::Address).isEmpty());
    });
}

// Each setting of the General and Advanced panes that takes effect without a
// restart, changed through its widget, reads the same when the window opens again.
TEST_F(AccountsJourney, PreferencesKeptAcrossWindows)
{
    const PaneSettings panes = {
        {QStringLiteral("general"), {QStringLiteral("showDeletedCheckbox"), QStringLiteral("keepHistoryMenu"), QStringLiteral("startAtLoginCheckbox"),
                                     QStringLiteral("lockBackupFilesCheckbox")}},
        {QStringLiteral("advanced"), {QStringLiteral("performBackupMenu"), QStringLiteral("backupEveryHourUntilBackupCompleteCheckbox"),
                                      QStringLiteral("gmailBackupRateMenu"), QStringLiteral("googleDriveTimeoutMenu"),
                                      QStringLiteral("googleDriveSimultaneousMenu"), QStringLiteral("calendarAccessLevel3")}},
    };
    journey([&](Driver &d) {
        firstRun(d);
        const QHash<QString, QString> chosen = changePreferences(d, panes);
        expectPreferences(d, panes, chosen);
        QWidget *prefs = preferences(d, QStringLiteral("advanced"));
        auto *firstLevel = d.child<QRadioButton>(prefs, QStringLiteral("calendarAccessLevel1"));
        EXPECT_FALSE(d.gui([&] { return firstLevel->isChecked(); }));
        closePreferences(d, prefs);
    });
}

} // namespace journey

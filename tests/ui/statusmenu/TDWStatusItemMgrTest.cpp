// The status-bar item's menu on a headless event loop: a fixture store, a
// scripted status evaluator and a scheduler whose backup runs wait for the test.
#include "StatusMenuFixture.h"

#include "PinnedZoneAndLocale.h"
#include "TestSupport.h"
#include "common/BKSDateFormatUtils.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "ui/statusmenu/TDWStatusAccountItems.h"
#include "ui/statusmenu/TDWStatusIconDrawing.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

using namespace statusmenutest;

namespace {

// Carol sorts after Alice and Bob, which lets the ordering test add accounts out of order.
const QString Alice = QStringLiteral("alice@example.com");
const QString Bob = QStringLiteral("bob@example.com");
const QString Carol = QStringLiteral("carol@example.com");
// The application items that close every menu; none carries " [off]", so all of them are enabled.
const QStringList AppItems = {QStringLiteral("Preferences…"), QStringLiteral("---"), QStringLiteral("About Tidewell"), QStringLiteral("Activity"),
                              QStringLiteral("---"), QStringLiteral("Quit Tidewell")};

// Returns the first action whose text matches exactly, or null; tests that dereference the result
// fail with a crash if the title is missing.
QAction *itemTitled(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

QImage imageOf(const QIcon &icon)
{
    // Icons are compared by their 16-pixel rendering, since QIcon has no value equality.
    return icon.pixmap(16, 16).toImage();
}

class TDWStatusItemMgrTest : public ::testing::Test, public StatusMenuFixture
{
protected:
    // An invalid end leaves the iteration unfinished; ASSERT_TRUE in this void helper returns only
    // from the helper, not from the test.
    void addIteration(const QDateTime &start, const QDateTime &end)
    {
        const TDWBackupIteration::Ptr iteration = TDWBackupIteration::newWithMoc(*stack.moc);
        iteration->setIterationStartTime(start);
        iteration->setIterationEndTime(end);
        ASSERT_TRUE(stack.moc->save(nullptr));
    }
};

TEST_F(TDWStatusItemMgrTest, WithoutAccountsTheMenuSaysSoAndBackUpNowIsOff)
{
    // With nothing enabled, the status line reads "Not backed up" and Back Up Now is disabled.
    statusMgr->global = TDWStatusMgr::NothingEnabled;
    make();
    // Layout: status line, separator, Back Up Now, separator, account area (here the placeholder),
    // separator, then the application items.
    EXPECT_EQ(lines(), QStringList({QStringLiteral("Not backed up [off]"), QStringLiteral("---"), QStringLiteral("Back Up Now [off]"),
                                    QStringLiteral("---"), QStringLiteral("No accounts configured [off]"), QStringLiteral("---")}) + AppItems);
    EXPECT_EQ(mgr->menu()->title(), QStringLiteral("Tidewell"));
    // Items also carry a numeric tag in their data, here the Preferences tag.
    EXPECT_EQ(itemTitled(mgr->menu(), QStringLiteral("Preferences…"))->data().toInt(), TDWStatusItemMgr::PreferencesTag);

    // A cycle that ends re-applies the rule: still nothing to back up.
    post(TDWNotifications::FailedBackup);
    // The end of a cycle applies the rule again, and with NothingEnabled the item stays off.
    EXPECT_FALSE(mgr->backUpNowItem()->isEnabled());
}

TEST_F(TDWStatusItemMgrTest, DebugItemsOnlyWhenTheSettingSaysSo)
{
    stack.engine->defaults().setBool(true, QStringLiteral("ShowDebugMenuItems"));
    make();
    const QStringList all = lines();
    // Everything after "Activity": the debug items sit in their own section before Quit.
    const QStringList tail = all.mid(all.indexOf(QStringLiteral("Activity")) + 1);
    EXPECT_EQ(tail, QStringList({QStringLiteral("---"), QStringLiteral("Throw Exception"), QStringLiteral("Remove startup item"),
                                 QStringLiteral("Check startup item status"), QStringLiteral("---"), QStringLiteral("Quit Tidewell")}));
    // Removing the setting keeps it from reaching later tests that share the same defaults.
    stack.engine->defaults().removeObjectForKey(QStringLiteral("ShowDebugMenuItems"));
}

// One account's group for each mix of service codes (mail, docs, contacts, calendar).
struct GroupCase
{
    const char *name;
    QList<qint32> codes;
    QStringList lines; // after the separator and the title line
    // The code passed to accountStatusImage for the icon expected on the account's title item.
    qint32 image;
};

void PrintTo(const GroupCase &row, std::ostream *out)
{
    *out << row.name;
}

class TDWStatusGroupTest : public TDWStatusItemMgrTest, public ::testing::WithParamInterface<GroupCase>
{
};

TEST_P(TDWStatusGroupTest, LinesAndImage)
{
    const GroupCase &row = GetParam();
    stack.addAccount(Alice);
    // Codes go in table order; each case names which services it mixes.
    statusMgr->setAll(Alice, row.codes);
    make();
    const QStringList group = accountLines();
    // At least the opening separator, the title and the closing separator, so the mid below cannot
    // go out of range.
    ASSERT_GE(group.size(), 3);
    EXPECT_EQ(group.at(0), QStringLiteral("---"));
    EXPECT_EQ(group.at(1), Alice);
    // Skips the separator and title at the front and the closing separator at the end.
    EXPECT_EQ(group.mid(2, group.size() - 3), row.lines);
    EXPECT_EQ(group.last(), QStringLiteral("---")); // the separator after the accounts
    EXPECT_EQ(imageOf(itemTitled(mgr->menu(), Alice)->icon()), imageOf(TDWStatusAccountItems::accountStatusImage(row.image)));
}

// Codes that joinStatusLabels accepts share one line listing their services ("Drive, Contacts,
// Calendar, Tasks: Backed up."); others get a line per service, as code 2 does in
// TwoFailedListsGetALineEach and code 5 in LoginRequiredGroupsOthersDoNot.
INSTANTIATE_TEST_SUITE_P(
    Codes, TDWStatusGroupTest,
    ::testing::Values(
        GroupCase{"AllBackedUp", {7, 7, 7, 7, 7}, {QStringLiteral("Backed up. [off]")}, 7},
        GroupCase{"OneBackedUpRestDisabled",
                  {7, 9, 9, 9, 9},
                  {QStringLiteral("Gmail: Backed up. [off]"), QStringLiteral("Drive, Contacts, Calendar, Tasks: Disabled. [off]")},
                  7},
        GroupCase{"TwoFailedListsGetALineEach",
                  {2, 2, 7, 7, 7},
                  {QStringLiteral("Gmail: Last Gmail message list retrieval failed. [off]"),
                   QStringLiteral("Drive: Last Google Drive file list retrieval failed. [off]"),
                   QStringLiteral("Contacts, Calendar, Tasks: Backed up. [off]")},
                  2},
        GroupCase{"MailWaitingForTheNextRunHasHelp",
                  {8, 7, 7, 7, 7},
                  {QStringLiteral("Gmail: 0 of 0 Gmail messages are not yet backed up. [off]"), QStringLiteral("Help"),
                   QStringLiteral("Drive, Contacts, Calendar, Tasks: Backed up. [off]")},
                  7},
        GroupCase{"DisabledAndFolderMissingGetNoLight",
                  {9, 10, 9, 10, 9},
                  {QStringLiteral("Gmail, Contacts, Tasks: Disabled. [off]"), QStringLiteral("Drive, Calendar: Backup directory not found. [off]")},
                  9},
        GroupCase{"AllInProgress", {6, 6, 6, 6, 6}, {QStringLiteral("Backup in progress… [off]")}, 6},
        GroupCase{"LoginRequiredGroupsOthersDoNot",
                  {1, 5, 1, 5, 1},
                  {QStringLiteral("Gmail, Contacts, Tasks: Login required. [off]"), QStringLiteral("Drive: Last backup did not complete [off]"),
                   QStringLiteral("Calendar: Last backup did not complete [off]")},
                  1}),
    [](const ::testing::TestParamInfo<GroupCase> &info) { return std::string(info.param.name); });

TEST_F(TDWStatusItemMgrTest, StatusImagesDifferByMeaning)
{
    const QImage available = imageOf(TDWStatusAccountItems::accountStatusImage(7));
    // Code 8 shares the image of 7, the fake's backed-up default; 2 and 9 each get their own
    // image, different from it and from each other.
    EXPECT_EQ(imageOf(TDWStatusAccountItems::accountStatusImage(8)), available);
    EXPECT_NE(imageOf(TDWStatusAccountItems::accountStatusImage(2)), available);
    EXPECT_NE(imageOf(TDWStatusAccountItems::accountStatusImage(9)), available);
    EXPECT_NE(imageOf(TDWStatusAccountItems::accountStatusImage(9)), imageOf(TDWStatusAccountItems::accountStatusImage(2)));
    // Exactly these codes are joined in the group cases above; those in the next loop are listed
    // one service to a line.
    for (qint32 grouped : {1, 6, 7, 9, 10})
        EXPECT_TRUE(TDWStatusAccountItems::joinStatusLabels(grouped)) << grouped;
    for (qint32 single : {0, 2, 3, 4, 5, 8, 11})
        EXPECT_FALSE(TDWStatusAccountItems::joinStatusLabels(single)) << single;
}

TEST_F(TDWStatusItemMgrTest, AccountsComeAndGoInOrder)
{
    stack.addAccount(Carol);
    stack.addAccount(Alice);
    // Carol was added first, yet Alice's group comes first: groups are ordered by username.
    make();
    EXPECT_EQ(accountLines(), QStringList({QStringLiteral("---"), Alice, QStringLiteral("Backed up. [off]"), QStringLiteral("---"), Carol,
                                           QStringLiteral("Backed up. [off]"), QStringLiteral("---")}));

    // Bob sorts between them: his group goes just before Carol's separator.
    stack.addAccount(Bob);
    statusMgr->setAll(Bob, {2, 7, 7, 7, 7});
    // Bob's group goes in between, before Carol's separator, and brings his own scripted codes.
    post(TDWNotifications::NewAccount, Bob);
    EXPECT_EQ(accountLines(), QStringList({QStringLiteral("---"), Alice, QStringLiteral("Backed up. [off]"), QStringLiteral("---"), Bob,
                                           QStringLiteral("Gmail: Last Gmail message list retrieval failed. [off]"),
                                           QStringLiteral("Drive, Contacts, Calendar, Tasks: Backed up. [off]"), QStringLiteral("---"), Carol,
                                           QStringLiteral("Backed up. [off]"), QStringLiteral("---")}));
    // A second notice for a shown account adds nothing.
    post(TDWNotifications::NewAccount, Bob);
    // A repeated NewAccount for a username already shown adds no second group.
    EXPECT_EQ(lines().count(Bob), 1);

    // An update rebuilds the group in place.
    statusMgr->setAll(Bob, {7, 7, 7, 7});
    post(TDWNotifications::AccountUpdate, Bob);
    // Alice's group fills indexes 0 to 2, so Bob's rebuilt group starts at index 3.
    EXPECT_EQ(accountLines().mid(3, 4), QStringList({QStringLiteral("---"), Bob, QStringLiteral("Backed up. [off]"), QStringLiteral("---")}));

    // The last group removed ends before the separator after the accounts.
    post(TDWNotifications::DeletedAccount, Carol);
    post(TDWNotifications::DeletedAccount, Alice);
    EXPECT_EQ(accountLines(), QStringList({QStringLiteral("---"), Bob, QStringLiteral("Backed up. [off]"), QStringLiteral("---")}));
    post(TDWNotifications::DeletedAccount, Bob);
    // With no accounts left, the placeholder is back at indexes 3 to 5, the same place as in a
    // menu built without accounts.
    EXPECT_EQ(lines().mid(3, 3), QStringList({QStringLiteral("---"), QStringLiteral("No accounts configured [off]"), QStringLiteral("---")}));
    EXPECT_EQ(lines().mid(6), AppItems);

    // The first account replaces the placeholder.
    post(TDWNotifications::NewAccount, Bob);
    EXPECT_EQ(accountLines(), QStringList({QStringLiteral("---"), Bob, QStringLiteral("Backed up. [off]"), QStringLiteral("---")}));
    // Three lines before the area plus Bob's four-line group puts the application items at index
    // 7.
    EXPECT_EQ(lines().mid(7), AppItems);
}

TEST_F(TDWStatusItemMgrTest, UnknownUserNamesLeaveTheMenuAlone)
{
    stack.addAccount(Alice);
    make();
    const QStringList before = lines();
    // None of these notices name a shown account, and Bob is not in the store, so every one of
    // them is ignored.
    post(TDWNotifications::AccountUpdate, Bob);
    post(TDWNotifications::ToggleIncludeInStatus, Bob);
    post(TDWNotifications::DeletedAccount, Bob);
    post(TDWNotifications::NewAccount, Bob); // not in the store
    EXPECT_EQ(lines(), before);
}

// The first build could not read the accounts: the first account added
// builds the area afresh in place of the error line, not after Quit.
TEST_F(TDWStatusItemMgrTest, AnAccountAreaThatFailedIsBuiltAfreshByTheNextAccount)
{
    stack.addAccount(Alice);
    const QString master = stack.engine->masterStore().masterStore()->path();
    // Renaming the table makes account reads fail for the first build.
    ASSERT_EQ(dotest::sqlite(master, QStringLiteral("ALTER TABLE Account RENAME TO AccountAway")), QString());
    {
        // The capture is scoped so that it only covers make().
        tdwtest::LogCapture log;
        make();
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to retrieve account status summaries: ")));
    }
    // A single error line and its separator take the area's place, so the application items start
    // at index 5.
    EXPECT_EQ(lines().mid(3, 2), QStringList({QStringLiteral("Error checking backup status [off]"), QStringLiteral("---")}));
    EXPECT_EQ(lines().mid(5), AppItems);

    // The table is restored before the notice, so this time the accounts can be read.
    ASSERT_EQ(dotest::sqlite(master, QStringLiteral("ALTER TABLE AccountAway RENAME TO Account")), QString());
    post(TDWNotifications::NewAccount, Alice);
    EXPECT_EQ(accountLines(), QStringList({QStringLiteral("---"), Alice, QStringLiteral("Backed up. [off]"), QStringLiteral("---")}));
    // The area now ends just before the application items, at index 7, as in a menu built with one
    // account.
    EXPECT_EQ(lines().mid(7), AppItems);
}

TEST_F(TDWStatusItemMgrTest, BackUpNowFollowsTheRuleAtBuildEndAndAccountChangesOnly)
{
    statusMgr->global = TDWStatusMgr::NothingEnabled;
    make();
    EXPECT_FALSE(mgr->backUpNowItem()->isEnabled());
    // A cycle that begins leaves the item as it was.
    post(TDWNotifications::BackupInProgress);
    // The text changes to Stop Backing Up, but the enabled state is not recomputed at the start of
    // a cycle.
    EXPECT_FALSE(mgr->backUpNowItem()->isEnabled());
    EXPECT_EQ(mgr->backUpNowItem()->text(), QStringLiteral("Stop Backing Up"));
    // An account change while the cycle runs enables it.
    stack.addAccount(Alice);
    post(TDWNotifications::NewAccount, Alice);
    // An account change applies the rule during a running cycle and enables the item, even though
    // the global status is still NothingEnabled.
    EXPECT_TRUE(mgr->backUpNowItem()->isEnabled());
    post(TDWNotifications::FailedBackup);
    // The end of the cycle applies the rule again: NothingEnabled turns the item off.
    EXPECT_FALSE(mgr->backUpNowItem()->isEnabled());
    statusMgr->global = TDWStatusMgr::AllBackedUp;
    post(TDWNotifications::AccountUpdate, Alice);
    EXPECT_TRUE(mgr->backUpNowItem()->isEnabled());
}

TEST_F(TDWStatusItemMgrTest, BackUpNowStopAndTheEndOfTheCycle)
{
    stack.addAccount(Alice);
    // An iteration with a start time and no end time.
    addIteration(dotest::at(1), QDateTime());
    make();
    // The first build takes the start time of an iteration that has not ended.
    EXPECT_EQ(mgr->lastBackupDate(), dotest::at(1));

    mgr->handleNow();
    // FakeTimers moves only when told; advancing by zero fires a timer already due.
    timers.advance(0); // the scheduler's timer fires at once
    // The scheduler's run is held by the test, so it stays in progress until it is cancelled.
    ASSERT_TRUE(schedtest::waitFor([this] { return !runs.empty() && runs.front()->hasStarted(); }));
    // The menu changes on the notice, not when the run starts, so the test posts it itself.
    post(TDWNotifications::BackupInProgress);
    EXPECT_EQ(mgr->currentStatusItem()->text(), QStringLiteral("Backup in progress…"));
    EXPECT_EQ(mgr->backUpNowItem()->text(), QStringLiteral("Stop Backing Up"));

    // A second press while busy cancels: the status line changes at once and the button keeps its
    // text.
    mgr->handleNow();
    EXPECT_EQ(mgr->currentStatusItem()->text(), QStringLiteral("Cancelling Backup"));
    EXPECT_EQ(mgr->backUpNowItem()->text(), QStringLiteral("Stop Backing Up"));
    ASSERT_TRUE(schedtest::waitFor([this] { return runs.front()->isCancelled(); }));
    // Cancelling must not queue another run.
    EXPECT_EQ(runs.size(), 1u);

    // The end of the cycle counts only an end time.
    post(TDWNotifications::FailedBackup);
    // The only iteration has no end time, so the date is cleared, though the first build had used
    // its start.
    EXPECT_FALSE(mgr->lastBackupDate().isValid());
    EXPECT_EQ(mgr->currentStatusItem()->text(), QStringLiteral("Not backed up"));
    EXPECT_EQ(mgr->backUpNowItem()->text(), QStringLiteral("Back Up Now"));

    addIteration(dotest::at(2), dotest::at(3));
    post(TDWNotifications::FailedBackup);
    // The newest end time, at(3), becomes the date on the status line.
    EXPECT_EQ(mgr->lastBackupDate(), dotest::at(3));
    EXPECT_EQ(mgr->currentStatusItem()->text(),
              QStringLiteral("Most recent backup cycle: %1").arg(BKSDateFormatUtils::formatDate(dotest::at(3), false)));
}

TEST_F(TDWStatusItemMgrTest, ABackupRunningWhenTheItemIsMadeShowsFromTheStart)
{
    stack.addAccount(Alice);
    // The run is started through the scheduler before the manager exists.
    scheduler->userRequestedImmediateBackup();
    timers.advance(0);
    ASSERT_TRUE(schedtest::waitFor([this] { return scheduler->backupInProgress(); }));
    make();
    // The manager asks the scheduler at build time instead of waiting for a BackupInProgress
    // notice.
    EXPECT_TRUE(mgr->backupInProgress());
    EXPECT_EQ(mgr->currentStatusItem()->text(), QStringLiteral("Backup in progress…"));
    EXPECT_EQ(mgr->backUpNowItem()->text(), QStringLiteral("Stop Backing Up"));
    EXPECT_EQ(mgr->trayIcon()->contextMenu(), mgr->menu());
    // The tray icon is compared with the busy drawing at 18 pixels.
    EXPECT_EQ(mgr->trayIcon()->icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32),
              TDWStatusIconDrawing::getImageForStatus(TDWStatusMgr::AllBackedUp, 0.0, true).convertToFormat(QImage::Format_ARGB32));
}

TEST_F(TDWStatusItemMgrTest, TheIconFollowsTheGlobalStatus)
{
    statusMgr->global = TDWStatusMgr::NeedsAttention;
    stack.addAccount(Alice);
    make();
    const auto shown = [this] { return mgr->trayIcon()->icon().pixmap(18, 18).toImage().convertToFormat(QImage::Format_ARGB32); };
    const auto drawn = [](qint32 global, bool busy) { return TDWStatusIconDrawing::getImageForStatus(global, 0.0, busy).convertToFormat(QImage::Format_ARGB32); };
    EXPECT_EQ(shown(), drawn(TDWStatusMgr::NeedsAttention, false));
    post(TDWNotifications::BackupInProgress);
    // While busy the icon is drawn with the busy flag and the same global status.
    EXPECT_EQ(shown(), drawn(TDWStatusMgr::NeedsAttention, true));
    statusMgr->global = TDWStatusMgr::NothingEnabled;
    post(TDWNotifications::FailedBackup);
    EXPECT_EQ(shown(), drawn(TDWStatusMgr::NothingEnabled, false));
    // An update redraws a moment later.
    statusMgr->global = TDWStatusMgr::AllBackedUp;
    post(TDWNotifications::AccountUpdate, Alice);
    // AccountUpdate redraws later, so the test polls rather than checking at once.
    ASSERT_TRUE(schedtest::waitFor([&] { return shown() == drawn(TDWStatusMgr::AllBackedUp, false); }));
}

TEST_F(TDWStatusItemMgrTest, OutsideOperationsDisableExactlyWhatWasEnabled)
{
    stack.addAccount(Alice);
    statusMgr->setAll(Alice, {8, 7, 7, 7});
    make();
    const QStringList before = lines();
    // Every item that isn't a separator ends up disabled.
    post(TDWNotifications::OutsideOpStarted);
    for (const QAction *action : mgr->menu()->actions())
        EXPECT_FALSE(action->isEnabled() && !action->isSeparator()) << action->text().toStdString();
    // A second start and a single finish restore the menu completely, so starts are not counted.
    post(TDWNotifications::OutsideOpStarted);
    post(TDWNotifications::OutsideOpFinished);
    EXPECT_EQ(lines(), before);
    // Nothing more to give back.
    post(TDWNotifications::OutsideOpFinished);
    EXPECT_EQ(lines(), before);
}

TEST_F(TDWStatusItemMgrTest, ItemsRebuiltDuringAnOutsideOperationAreNotTouchedAtItsEnd)
{
    stack.addAccount(Alice);
    statusMgr->setAll(Alice, {8, 7, 7, 7});
    make();
    post(TDWNotifications::OutsideOpStarted);
    // The group's Help item, disabled and remembered, is replaced by a new one.
    post(TDWNotifications::AccountUpdate, Alice);
    QAction *help = itemTitled(mgr->menu(), QStringLiteral("Help"));
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isEnabled());
    // Disabled by hand to show that the finish leaves this new item alone.
    help->setEnabled(false);
    post(TDWNotifications::OutsideOpFinished);
    // Only the remembered items that still exist come back; the new one is left as it is.
    EXPECT_FALSE(help->isEnabled());
    // Items remembered at the start and still in the menu are enabled again.
    EXPECT_TRUE(mgr->backUpNowItem()->isEnabled());
    EXPECT_TRUE(mgr->quitItem()->isEnabled());
}

TEST_F(TDWStatusItemMgrTest, TheCheckMarkFollowsTheSelectedAccount)
{
    stack.addAccount(Alice);
    stack.addAccount(Bob);
    // The fixture passes this username to the manager as the selected account.
    currentAccountUsername = Bob;
    make();
    EXPECT_TRUE(itemTitled(mgr->menu(), Bob)->isChecked());
    EXPECT_FALSE(itemTitled(mgr->menu(), Alice)->isChecked());

    QSignalSpy select(mgr.get(), &TDWStatusItemMgr::selectAccountRequested);
    QSignalSpy show(mgr.get(), &TDWStatusItemMgr::showMainWindowRequested);
    // Choosing the account that is already selected only shows the main window and does not ask to
    // select it again.
    itemTitled(mgr->menu(), Bob)->trigger();
    EXPECT_EQ(select.size(), 0);
    EXPECT_EQ(show.size(), 1);
    EXPECT_TRUE(itemTitled(mgr->menu(), Bob)->isChecked());

    // Choosing another account requests its selection and shows the window.
    itemTitled(mgr->menu(), Alice)->trigger();
    ASSERT_EQ(select.size(), 1);
    EXPECT_EQ(select.at(0).at(0).toString(), Alice);
    EXPECT_EQ(show.size(), 2);
    // The mark moves when the selection is announced, not before.
    EXPECT_FALSE(itemTitled(mgr->menu(), Alice)->isChecked());
    // The UsernameSelected notice is what moves the check mark.
    post(TDWNotifications::UsernameSelected, Alice);
    EXPECT_TRUE(itemTitled(mgr->menu(), Alice)->isChecked());
    EXPECT_FALSE(itemTitled(mgr->menu(), Bob)->isChecked());

    // A username with no item unchecks every item.
    post(TDWNotifications::UsernameSelected, Carol);
    for (const QAction *action : mgr->menu()->actions())
        EXPECT_FALSE(action->isChecked());
}

TEST_F(TDWStatusItemMgrTest, TheEndOfTheFirstRunEnablesPreferences)
{
    make();
    QAction *preferences = itemTitled(mgr->menu(), QStringLiteral("Preferences…"));
    preferences->setEnabled(false);
    post(TDWNotifications::FirstTimeDone);
    // FirstTimeDone enables Preferences again.
    EXPECT_TRUE(preferences->isEnabled());
}

TEST_F(TDWStatusItemMgrTest, MenuCommandsReachTheApplication)
{
    stack.addAccount(Alice);
    statusMgr->setAll(Alice, {8, 7, 7, 7});
    make();
    QSignalSpy prefs(mgr.get(), &TDWStatusItemMgr::showPrefsWindowRequested);
    QSignalSpy about(mgr.get(), &TDWStatusItemMgr::showAboutRequested);
    QSignalSpy activity(mgr.get(), &TDWStatusItemMgr::showActivityWindowRequested);
    QSignalSpy help(mgr.get(), &TDWStatusItemMgr::throttlingHelpRequested);
    QSignalSpy quit(mgr.get(), &TDWStatusItemMgr::quitRequested);
    for (const char *title : {"Preferences…", "About Tidewell", "Activity", "Help", "Quit Tidewell"})
        itemTitled(mgr->menu(), QString::fromUtf8(title))->trigger();
    // A total of five for five triggers means each item emits exactly one of these signals.
    EXPECT_EQ(prefs.size() + about.size() + activity.size() + help.size() + quit.size(), 5);
    EXPECT_EQ(help.size(), 1);
    EXPECT_EQ(quit.size(), 1);
}

// A left click on the icon opens the menu; a double or middle click does not.
TEST_F(TDWStatusItemMgrTest, ALeftClickOnTheIconOpensTheMenu)
{
    make();
    // The signal is emitted directly, as the tray would on a click.
    emit mgr->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(mgr->menu()->isVisible());
    emit mgr->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(mgr->menu()->isVisible());
    // Hidden so that no open menu is left behind after the test.
    mgr->menu()->hide();
}

// The status line's relative wording is refreshed 5 s after every quarter hour.
TEST_F(TDWStatusItemMgrTest, StatusLineTimerFiresAfterEachQuarterHour)
{
    PinnedZoneAndLocale pinned("UTC", "en_US");
    // 10:07:30 gives 10:15:05; exactly 10:15:00 gives 10:30:05, so a time on a boundary waits for
    // the next quarter.
    for (const auto &[start, first] : {std::pair{QTime(10, 7, 30), QTime(10, 15, 5)}, std::pair{QTime(10, 15, 0), QTime(10, 30, 5)}}) {
        timers.now = QDateTime(QDate(2024, 3, 1), start, Qt::UTC);
        // Each pass makes a new manager, read against the fake clock.
        make();
        EXPECT_EQ(mgr->statusUpdateTimer()->fireDate(), QDateTime(QDate(2024, 3, 1), first, Qt::UTC));
        // 900 s is the quarter hour between firings.
        EXPECT_EQ(mgr->statusUpdateTimer()->interval(), std::chrono::seconds(900));
    }
}

TEST_F(TDWStatusItemMgrTest, StatusLineTurnsTodayIntoYesterday)
{
    PinnedZoneAndLocale pinned("UTC", "en_US");
    // Durations run 1,000 times faster, so the real wait before 00:00:05 is short; restored below.
    TDWClock::setDurationScale(0.001);
    const QDate day(2024, 3, 1);
    // One minute before midnight, with a backup finished that morning.
    timers.now = QDateTime(day, QTime(23, 59, 0), Qt::UTC);
    addIteration(QDateTime(day, QTime(9, 0), Qt::UTC), QDateTime(day, QTime(9, 30), Qt::UTC));
    make();
    EXPECT_TRUE(mgr->currentStatusItem()->text().startsWith(QStringLiteral("Most recent backup cycle: Today"))) << mgr->currentStatusItem()->text().toStdString();
    // Midnight passes before the timer's firing at 00:00:05.
    timers.now = QDateTime(day.addDays(1), QTime(0, 0, 10), Qt::UTC);
    const bool refreshed = schedtest::waitFor([this] { return mgr->currentStatusItem()->text().contains(QStringLiteral("Yesterday")); });
    // Restored before the checks so that a failure cannot leave later tests running fast.
    TDWClock::setDurationScale(1.0);
    EXPECT_TRUE(refreshed) << mgr->currentStatusItem()->text().toStdString();
    // The timer runs 1,000 times faster: on a busy machine it may have fired
    // again since, but always stays 5 s past a quarter hour after midnight.
    const QDateTime fireDate = mgr->statusUpdateTimer()->fireDate();
    // After midnight every firing stays on the 5-second mark past a quarter hour, at 00:15:05 or
    // later.
    EXPECT_GE(fireDate, QDateTime(day.addDays(1), QTime(0, 15, 5), Qt::UTC));
    EXPECT_EQ(fireDate.time().minute() % 15, 0);
    EXPECT_EQ(fireDate.time().second(), 5);
}

TEST_F(TDWStatusItemMgrTest, TheTimerLeavesTheLineAloneDuringABackup)
{
    PinnedZoneAndLocale pinned("UTC", "en_US");
    TDWClock::setDurationScale(0.001);
    // The first firing is due at 10:15:05.
    timers.now = QDateTime(QDate(2024, 3, 1), QTime(10, 14, 0), Qt::UTC);
    make();
    post(TDWNotifications::BackupInProgress);
    const QDateTime firstFire = mgr->statusUpdateTimer()->fireDate();
    timers.now = firstFire.addSecs(1);
    // A new firing date shows that the timer has fired and been rearmed.
    ASSERT_TRUE(schedtest::waitFor([&] { return mgr->statusUpdateTimer()->fireDate() != firstFire; }));
    TDWClock::setDurationScale(1.0);
    // Although it fired, the line still shows the backup in progress.
    EXPECT_EQ(mgr->currentStatusItem()->text(), QStringLiteral("Backup in progress…"));
}

} // namespace

/*
 * Tests the account deletion confirmation sheet over a visible parent window. Each test watches
 * the default notification center for DeletedAccount and AccountUpdate, records the name and
 * username of each, and then drives the sheet through its buttons and keys. Afterwards it checks
 * the Account rows, store files, account folders, keychain credentials and any alert boxes. The
 * bool constructor argument decides whether Disable is offered: true shows it and false hides it.
 * deleteWithSheet holds the shared click-and-wait sequence used by the deletion tests.
 */
#include "AccountDeletionFixture.h"

#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "prefs/TDWAccountDeleteConfirmationWindowController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString Alice = QStringLiteral("alice@example.com");
const QString Bob = QStringLiteral("bob@example.com");

// The defaulted == lets EXPECT_EQ compare whole lists of notifications.
struct Posted
{
    TDWNotificationName name;
    QString username;
    bool operator==(const Posted &) const = default;
};

// gtest finds this by argument-dependent lookup and uses it to print Posted values when a
// comparison fails.
void PrintTo(const Posted &posted, std::ostream *out)
{
    *out << posted.name.toString().toStdString() << " " << posted.username.toStdString();
}

class TDWAccountDeleteConfirmationWindowControllerTest : public AccountDeletionFixture
{
protected:
    void SetUp() override
    {
        AccountDeletionFixture::SetUp();
        window.show();
        // An empty name subscribes to every notification, and the lambda keeps only the two names
        // of interest. A missing username key records an empty string.
        m_observer = TDWNotificationCenter::defaultCenter().addObserver({}, [this](const TDWNotification &n) {
            if (n.name() == TDWNotifications::DeletedAccount || n.name() == TDWNotifications::AccountUpdate)
                posted.append({n.name(), n.userInfo().value(TDWNotifications::AccountUsernameKey).toString()});
        });
    }

    void TearDown() override
    {
        // The observer is removed before the base teardown so the lambda, which captures this,
        // cannot run on a fixture being torn down.
        TDWNotificationCenter::defaultCenter().removeObserver(m_observer);
        AccountDeletionFixture::TearDown();
    }

    // Clicks Delete and waits for the sheet to close and for what it posts.
    void deleteWithSheet(TDWAccountDeleteConfirmationWindowController &sheet)
    {
        // The spy is created before open so that a finish during the click is still counted.
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.open();
        sheet.deleteButton()->click();
        // These are checked straight after the click: while the deletion runs, the progress label
        // replaces the Delete button.
        EXPECT_TRUE(sheet.deletingLabel()->isVisible());
        EXPECT_FALSE(sheet.deleteButton()->isVisible());
        EXPECT_EQ(sheet.deletingLabel()->text(), QStringLiteral("Deleting \u201calice@example.com\u201d account and backups\u2026"));
        // The count check covers a deletion that finished before this line. wait alone would only
        // look for a further emission and would time out.
        ASSERT_TRUE(finished.count() == 1 || finished.wait(60000));
        // Lets notifications and alerts queued around the finish be delivered before the caller
        // checks them.
        QCoreApplication::processEvents();
    }

    QWidget window;
    QList<Posted> posted;

private:
    TDWNotificationCenter::Token m_observer;
};

TEST_F(TDWAccountDeleteConfirmationWindowControllerTest, DeleteRemovesEverythingOfTheAccountAndPostsDeletedAccount)
{
    addAccountWithData(Alice);
    addAccountWithData(Bob);
    // Store names and folders are read before the deletion, because once the account row is gone
    // they can no longer be looked up.
    const QStringList stores = TDWStoreMgr::storeFilenames(*TDWAccount::byUsername(Alice, *stack.moc, nullptr));
    const QStringList folders = accountFolders(dirPathOf(Alice));
    // Bob's folders and credential are kept to prove that deleting one account leaves the other
    // untouched.
    const QStringList bobFolders = accountFolders(dirPathOf(Bob));
    TDWAccountDeleteConfirmationWindowController sheet(*stack.engine, Alice, true, &window);

    deleteWithSheet(sheet);

    // Exactly one notification is expected: DeletedAccount for Alice, with no AccountUpdate
    // alongside it.
    EXPECT_EQ(posted, (QList<Posted>{{TDWNotifications::DeletedAccount, Alice}}));
    EXPECT_EQ(accountRows(Alice), QStringLiteral("0"));
    for (const QString &name : stores)
        EXPECT_FALSE(storeFiles().contains(name)) << name.toStdString();
    EXPECT_EQ(existing(folders), QStringList());
    EXPECT_FALSE(hasCredential(Alice));
    EXPECT_EQ(existing(bobFolders), bobFolders);
    EXPECT_TRUE(hasCredential(Bob));
    // A successful deletion shows no alert on the parent window.
    EXPECT_TRUE(window.findChildren<QMessageBox *>().isEmpty());
}

TEST_F(TDWAccountDeleteConfirmationWindowControllerTest, AFailedDeletionTellsTheUserAndPostsNothing)
{
    addAccountWithData(Alice);
    const QStringList stores = TDWStoreMgr::storeFilenames(*TDWAccount::byUsername(Alice, *stack.moc, nullptr));
    const QStringList folders = accountFolders(dirPathOf(Alice));
    // Makes the deletion fail, so every later check expects all of Alice's data to remain.
    refuseAccountDeletion();
    TDWAccountDeleteConfirmationWindowController sheet(*stack.engine, Alice, true, &window);

    deleteWithSheet(sheet);

    EXPECT_TRUE(posted.isEmpty());
    const QList<QMessageBox *> alerts = window.findChildren<QMessageBox *>();
    // The failure is reported in exactly one alert, parented under the window.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first()->text(), QStringLiteral("Unable to delete the account entry."));
    EXPECT_EQ(accountRows(Alice), QStringLiteral("1"));
    for (const QString &name : stores)
        EXPECT_TRUE(storeFiles().contains(name)) << name.toStdString();
    EXPECT_EQ(existing(folders), folders);
    EXPECT_TRUE(hasCredential(Alice));
}

// Disabling turns off every service setting and changes the account's lastStatus, but keeps its
// folders and credential.
TEST_F(TDWAccountDeleteConfirmationWindowControllerTest, DisableTurnsEveryServiceOffKeepsTheDataAndPostsAccountUpdate)
{
    addAccountWithData(Alice);
    const QStringList folders = accountFolders(dirPathOf(Alice));
    TDWAccountDeleteConfirmationWindowController sheet(*stack.engine, Alice, true, &window);
    sheet.open();
    ASSERT_TRUE(sheet.disableButton()->isVisible());

    sheet.disableButton()->click();
    QCoreApplication::processEvents();

    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(posted, (QList<Posted>{{TDWNotifications::AccountUpdate, Alice}}));
    EXPECT_EQ(dotest::sqlite(TDWFileMgr::dataFilePath(), QStringLiteral("SELECT lastStatus FROM Account WHERE username = '%1'").arg(Alice)),
              QStringLiteral("-2"));
    // The count covers the whole table; with only Alice added, this means all of her services are
    // off.
    EXPECT_EQ(dotest::sqlite(TDWFileMgr::dataFilePath(), QStringLiteral("SELECT count(*) FROM AccountServiceSetting WHERE enabled != 0")),
              QStringLiteral("0"));
    EXPECT_EQ(existing(folders), folders);
    EXPECT_TRUE(hasCredential(Alice));
}

TEST_F(TDWAccountDeleteConfirmationWindowControllerTest, ADisabledAccountCanOnlyBeDeletedOrKept)
{
    // No account is added here; the sheet is built for an account that does not exist and is
    // passed false for the Disable option.
    TDWAccountDeleteConfirmationWindowController sheet(*stack.engine, Alice, false, &window);
    sheet.open();
    EXPECT_FALSE(sheet.disableButton()->isVisible());
    EXPECT_TRUE(sheet.deleteButton()->isVisible());
    EXPECT_TRUE(sheet.cancelButton()->isVisible());
    EXPECT_EQ(sheet.warningTextLabel()->text(),
              QStringLiteral("Deleting the account will delete both the account information and associated backups.  This is not undoable."));
    // Cancelling closes the sheet and posts nothing.
    sheet.cancelButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_TRUE(posted.isEmpty());
}

// Escape is Cancel; while the deletion runs, when the sheet offers no Cancel,
// it neither closes the sheet nor ends it twice.
TEST_F(TDWAccountDeleteConfirmationWindowControllerTest, EscapeIsCancelAndWaitsForARunningDeletion)
{
    addAccountWithData(Alice);
    {
        TDWAccountDeleteConfirmationWindowController sheet(*stack.engine, Alice, true, &window);
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.open();
        // Escape rejects the sheet and finishes it exactly once, with no deletion.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(sheet.result(), int(QDialog::Rejected));
        EXPECT_TRUE(posted.isEmpty());
        EXPECT_EQ(accountRows(Alice), QStringLiteral("1"));
    }

    TDWAccountDeleteConfirmationWindowController sheet(*stack.engine, Alice, true, &window);
    QSignalSpy finished(&sheet, &QDialog::finished);
    sheet.open();
    sheet.deleteButton()->click();
    // Escape pressed during the deletion is ignored: the sheet stays open and does not finish
    // until the deletion does, and then it finishes once, as Accepted.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(finished.count(), 0);
    // wait is enough here, because the count was just checked to be zero.
    ASSERT_TRUE(finished.wait(60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(sheet.result(), int(QDialog::Accepted));
    EXPECT_EQ(posted, (QList<Posted>{{TDWNotifications::DeletedAccount, Alice}}));
}

// The sheet names the account it deletes; Return keeps it, even with the
// focus on Delete or Disable (Tab moved it there).
TEST_F(TDWAccountDeleteConfirmationWindowControllerTest, TheSheetNamesTheAccountAndReturnCancels)
{
    addAccountWithData(Alice);
    window.show();
    // Zero, one and two Tabs put the focus first on the default button and then on the following
    // buttons. Return must reject in every case.
    for (int tabs = 0; tabs < 3; ++tabs) {
        SCOPED_TRACE(tabs);
        TDWAccountDeleteConfirmationWindowController sheet(*stack.engine, Alice, true, &window);
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.open();
        QStringList texts;
        // Collects the text of every visible label, so the account name can be in any one of them.
        for (const QLabel *label : sheet.findChildren<QLabel *>())
            if (label->isVisible())
                texts << label->text();
        EXPECT_TRUE(texts.join(QLatin1Char('\n')).contains(Alice)) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(sheet.cancelButton()->isDefault());
        // A picture of the sheet is saved only on the first pass, and only when TDW_PICTURE_DIR is
        // set.
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty() && tabs == 0)
            sheet.grab().save(folder + QStringLiteral("/delete-account.png"));
        for (int tab = 0; tab < tabs; ++tab)
            QTest::keyClick(sheet.focusWidget() ? sheet.focusWidget() : &sheet, Qt::Key_Tab);
        QTest::keyClick(sheet.focusWidget() ? sheet.focusWidget() : &sheet, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(sheet.result(), int(QDialog::Rejected));
        EXPECT_EQ(accountRows(Alice), QStringLiteral("1"));
        EXPECT_TRUE(posted.isEmpty());
    }
}

TEST_F(TDWAccountDeleteConfirmationWindowControllerTest, DeletingAnAccountAlreadyGoneEndsAsDeleted)
{
    // No account is added, so the deletion meets nothing to remove and must still end as
    // DeletedAccount with no alert.
    TDWAccountDeleteConfirmationWindowController sheet(*stack.engine, Alice, true, &window);
    deleteWithSheet(sheet);
    EXPECT_EQ(posted, (QList<Posted>{{TDWNotifications::DeletedAccount, Alice}}));
    EXPECT_TRUE(window.findChildren<QMessageBox *>().isEmpty());
}

} // namespace

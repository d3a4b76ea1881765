/*
 * Tests for the account records: adding and updating accounts together with their per-service
 * settings and status, looking accounts up by username, keeping settings current across contexts,
 * recording list iterations, handing passwords to an installed cache, and turning usernames into
 * folder names. Each test gets a fresh `dotest::MetadataStack` that supplies the engine and the
 * object context. `stack.addAccount` seeds an account. Resetting the context, or calling
 * `stack.reopen()` to stand for a restart, makes a test read back what was saved rather than
 * objects still held in memory.
 */
#include "DataObjectsTestSupport.h"

#include "TestSupport.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"

#include <gtest/gtest.h>

namespace {

using dotest::at;

const QString Alice = QStringLiteral("alice@example.com");
// Every service of the service table, in table order; "reader" and "picasaweb" are marked disabled there.
const QStringList AllServices{QStringLiteral("mail"),     QStringLiteral("docs"),   QStringLiteral("contacts"), QStringLiteral("calendar"),
                              QStringLiteral("tasks"),    QStringLiteral("reader"), QStringLiteral("picasaweb")};

class TDWAccountTest : public ::testing::Test
{
protected:
    // Looks the account up again on every call, so a call after a reset or reopen returns an
    // object read from the store; passing a null error pointer means a lookup failure only shows
    // as a null result.
    TDWAccount::Ptr alice() { return TDWAccount::byUsername(Alice, *stack.moc, nullptr); }

    // Maps each setting's service to its enabled flag; a second setting for the same service would
    // replace the first in the map, so the size check at the call site, not this map, shows
    // duplicates.
    QMap<QString, bool> enabledByService(const TDWAccount::Ptr &account)
    {
        QMap<QString, bool> enabled;
        for (const auto &setting : account->serviceSettings())
            enabled.insert(setting->service(), setting->enabled());
        return enabled;
    }

    dotest::MetadataStack stack;
};

// The add is given status 7 in every case, but the stored status keeps that 7 only when at least
// one enabled service counts; with none enabled, or only "reader" (which the service table
// disables), it becomes `NoServiceEnabledStatus`, as the second and third cases show.
TEST_F(TDWAccountTest, AddCreatesOneSettingPerServiceAndTheStatusFollowsCountedServices)
{
    struct Case
    {
        QStringList enabled;
        qint64 lastStatus;
    };
    const QList<Case> cases{
        {{QStringLiteral("mail"), QStringLiteral("docs")}, 7},
        {{}, TDWAccount::NoServiceEnabledStatus},
        // A service the table marks disabled is enabled but does not count.
        {{QStringLiteral("reader")}, TDWAccount::NoServiceEnabledStatus},
    };
    // Each case numbers its own username (user1, user2, user3), so no add runs into an account an
    // earlier case made.
    int n = 0;
    for (const Case &c : cases) {
        const QString username = QStringLiteral("user%1@example.com").arg(++n);
        ASSERT_TRUE(TDWAccount::addAccountWithUsername(*stack.engine, username, {}, 7, c.enabled, true, *stack.moc));
        // Reset before reading back, so the checks below see what the add saved and not objects
        // still in the context.
        stack.moc->reset();
        const auto account = TDWAccount::byUsername(username, *stack.moc, nullptr);
        ASSERT_TRUE(account);
        EXPECT_EQ(account->lastStatus(), c.lastStatus) << username.toStdString();
        const QMap<QString, bool> enabled = enabledByService(account);
        // One setting per table service, seven in all, whatever subset was enabled; services left
        // out of the list get a setting that is switched off.
        EXPECT_EQ(account->serviceSettings().size(), AllServices.size());
        for (const QString &service : AllServices) {
            ASSERT_TRUE(enabled.contains(service)) << service.toStdString();
            EXPECT_EQ(enabled.value(service), c.enabled.contains(service)) << service.toStdString();
        }
        // These four flags are expected to be set on a new account, the last-but-one matching the
        // `true` passed to the add.
        EXPECT_TRUE(account->backupUnlabeled());
        EXPECT_TRUE(account->autoAddNewLabels());
        EXPECT_TRUE(account->limitGoogleDocs());
        EXPECT_TRUE(account->lockedDownKeychain());
        // The stored folder path is the one `dirPathForUsername` derives when no other account
        // already uses that name.
        EXPECT_EQ(account->dirPath(), TDWAccount::dirPathForUsername(username));
    }
}

// A second add for a username that exists returns false and leaves everything as it was. It writes
// no log line, leaves no unsaved change, keeps the count at one, and keeps the original service
// choice and the limit flag that `stack.addAccount` left false.
TEST_F(TDWAccountTest, AddingAnExistingUserNameChangesNothing)
{
    stack.addAccount(Alice, {QStringLiteral("mail")});
    tdwtest::LogCapture log;
    EXPECT_FALSE(TDWAccount::addAccountWithUsername(*stack.engine, Alice, {}, 3, {QStringLiteral("docs")}, true, *stack.moc));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(stack.moc->hasChanges());
    EXPECT_EQ(TDWAccount::count(*stack.moc, nullptr), 1);
    EXPECT_TRUE(alice()->enabledForService(QStringLiteral("mail")));
    EXPECT_FALSE(alice()->limitGoogleDocs());
}

// Unlike an add, an update counts a service the table disables. Enabling only "reader" keeps the
// given status 9, while the same choice on an add yields `NoServiceEnabledStatus`. The update also
// replaces the whole service set, so "mail" goes off.
TEST_F(TDWAccountTest, UpdateSetsServicesStatusAndLimitAndCountsDisabledServices)
{
    stack.addAccount(Alice, {QStringLiteral("mail")});
    ASSERT_TRUE(TDWAccount::updateAccountWithUsername(*stack.engine, Alice, {}, 9, {QStringLiteral("reader")}, true, *stack.moc));
    stack.moc->reset();
    EXPECT_EQ(alice()->lastStatus(), 9);
    EXPECT_TRUE(alice()->limitGoogleDocs());
    EXPECT_EQ(enabledByService(alice()).value(QStringLiteral("mail")), false);
    EXPECT_EQ(enabledByService(alice()).value(QStringLiteral("reader")), true);

    // An update with no enabled service at all still turns the status into
    // `NoServiceEnabledStatus`, and the change is visible in this context without a reset.
    ASSERT_TRUE(TDWAccount::updateAccountWithUsername(*stack.engine, Alice, {}, 9, {}, false, *stack.moc));
    EXPECT_EQ(alice()->lastStatus(), TDWAccount::NoServiceEnabledStatus);

    tdwtest::LogCapture log;
    // Updating an unknown username returns false and writes an error line to the log instead of
    // creating the account.
    EXPECT_FALSE(TDWAccount::updateAccountWithUsername(*stack.engine, QStringLiteral("nobody@example.com"), {}, 1, {}, false, *stack.moc));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: in updateAccount -- getAccountByUseranme returned nil")));
}

// Asking an unsaved account about a service it has no setting for makes that setting on the spot
// and answers false, so two objects are inserted. After the save, a change saved through a second
// context is seen through the first account's setting, and no setting exists for a service that
// was never asked about.
TEST_F(TDWAccountTest, SettingsAreMadeOnFirstNeedAndRefreshedFromTheStore)
{
    auto account = TDWAccount::newWithMoc(*stack.moc);
    account->setUsername(Alice);
    EXPECT_FALSE(account->enabledForService(QStringLiteral("mail")));
    ASSERT_EQ(stack.moc->insertedObjects().size(), 2); // the account and its new, unsaved setting
    ASSERT_TRUE(stack.moc->save(nullptr));

    auto other = stack.engine->masterStore().newMoc();
    auto setting = TDWAccountServiceSetting::byAccountUsername(Alice, QStringLiteral("mail"), *other);
    ASSERT_TRUE(setting);
    setting->setNumDownloadsPending(12);
    ASSERT_TRUE(other->save(nullptr));
    EXPECT_EQ(account->settingForService(QStringLiteral("mail"))->numDownloadsPending(), 12);
    EXPECT_FALSE(TDWAccountServiceSetting::byAccountUsername(Alice, QStringLiteral("docs"), *other));
}

// Two settings for one account and service make the lookup by username and service return nothing
// and log an error, rather than pick one of them.
TEST_F(TDWAccountTest, DuplicateSettingsAreRefusedWithALogLine)
{
    stack.addAccount(Alice);
    auto duplicate = TDWAccountServiceSetting::newWithMoc(*stack.moc);
    duplicate->setAccount(alice());
    duplicate->setService(QStringLiteral("mail"));
    ASSERT_TRUE(stack.moc->save(nullptr));
    tdwtest::LogCapture log;
    EXPECT_FALSE(TDWAccountServiceSetting::byAccountUsername(Alice, QStringLiteral("mail"), *stack.moc));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Multiple accountservice records for the same username/service combination.")));
}

// Lookup matches the username exactly, so a case variant finds nothing and, being merely absent,
// leaves the error untouched. Two accounts with the same username make the lookup fail with a
// filled-in error, while `all` still returns both.
TEST_F(TDWAccountTest, LookupByUserNameIsExactAndReportsDuplicates)
{
    stack.addAccount(Alice);
    TDWError error;
    EXPECT_TRUE(TDWAccount::byUsername(Alice, *stack.moc, &error));
    EXPECT_FALSE(TDWAccount::byUsername(QStringLiteral("Alice@Example.com"), *stack.moc, &error));
    EXPECT_TRUE(error.isNull());

    auto twin = TDWAccount::newWithMoc(*stack.moc);
    twin->setUsername(Alice);
    ASSERT_TRUE(stack.moc->save(nullptr));
    EXPECT_FALSE(TDWAccount::byUsername(Alice, *stack.moc, &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Multiple account results for username \u201c%1\u201d").arg(Alice));
    EXPECT_EQ(error.domain(), QStringLiteral("Brackenmoor Software"));

    stack.addAccount(QStringLiteral("bob@example.com"));
    const auto all = TDWAccount::all(*stack.moc, nullptr);
    ASSERT_TRUE(all);
    QStringList names;
    for (const auto &account : *all)
        names << account->username();
    EXPECT_EQ(names, (QStringList{Alice, Alice, QStringLiteral("bob@example.com")}));
}

// Both iterations are recorded for "reader". The account's last list iteration follows the most
// recent call (hour 2), while the setting's first start time and the reinstated date keep the
// start of the first one (hour 1).
TEST_F(TDWAccountTest, LastListIterationKeepsTheFirstStartTime)
{
    stack.addAccount(Alice, {QStringLiteral("reader")});
    auto first = TDWBackupIteration::newWithMoc(*stack.moc);
    first->setIterationStartTime(at(1));
    auto second = TDWBackupIteration::newWithMoc(*stack.moc);
    second->setIterationStartTime(at(2));
    auto account = alice();
    account->setLastListIteration(first, QStringLiteral("reader"));
    account->setLastListIteration(second, QStringLiteral("reader"));
    ASSERT_TRUE(stack.moc->save(nullptr));
    stack.moc->reset();
    account = alice();
    EXPECT_EQ(account->lastListIterationForService(QStringLiteral("reader"))->iterationStartTime(), at(2));
    EXPECT_EQ(account->settingForService(QStringLiteral("reader"))->firstIterationStartTime(), at(1));
    EXPECT_EQ(account->deprecatedReaderItemsReinstatedDate(), at(1));
}

// The cache callback receives the password and then the username. Only the add, which carries a
// password, calls it; the update with an empty password does not.
TEST_F(TDWAccountTest, PasswordsGoToTheInstalledCacheOnly)
{
    QStringList cached;
    TDWAccount::setPasswordCache(*stack.engine, [&cached](const QString &password, const QString &username) { cached << username + QLatin1Char('=') + password; });
    EXPECT_TRUE(TDWAccount::addAccountWithUsername(*stack.engine, Alice, QStringLiteral("secret"), 1, {}, false, *stack.moc));
    EXPECT_TRUE(TDWAccount::updateAccountWithUsername(*stack.engine, Alice, {}, 1, {}, false, *stack.moc));
    // Removing the callback before the body ends leaves the engine, which outlives this body,
    // without a callback that refers to the local `cached`.
    TDWAccount::setPasswordCache(*stack.engine, {});
    EXPECT_EQ(cached, QStringList{Alice + QStringLiteral("=secret")});
}

TEST_F(TDWAccountTest, AccountsWhoseAddressesSpellOneFolderNameGetFoldersOfTheirOwn)
{
    // Each pair spells one folder name, the second differing only in case.
    const QStringList usernames{QStringLiteral("o'brien@x.com"), QStringLiteral("o_brien@x.com"), QStringLiteral("o+brien@x.com"),
                                QStringLiteral("O_Brien@x.com"), QStringLiteral("@"), QStringLiteral("_")};
    for (const QString &username : usernames)
        stack.addAccount(username, {});
    QStringList dirPaths;
    for (const QString &username : usernames)
        dirPaths.append(TDWAccount::byUsername(username, *stack.moc, nullptr)->dirPath());
    EXPECT_EQ(dirPaths, (QStringList{QStringLiteral("o_brien at x dot com"), QStringLiteral("o_brien at x dot com 2"),
                                     QStringLiteral("o_brien at x dot com 3"), QStringLiteral("O_Brien at x dot com 4"),
                                     QStringLiteral(" at "), QStringLiteral("_")}));
    // What was saved reads back after a restart.
    stack.reopen();
    // After the reopen the numbered folder is read from the store rather than derived again, so
    // the second account keeps " 2".
    EXPECT_EQ(TDWAccount::byUsername(QStringLiteral("o_brien@x.com"), *stack.moc, nullptr)->dirPath(), QStringLiteral("o_brien at x dot com 2"));
}

TEST_F(TDWAccountTest, DisableTurnsEveryServiceOffAndMarksTheStatus)
{
    stack.addAccount(Alice, {QStringLiteral("mail"), QStringLiteral("docs")});
    // Deleting the calendar setting and saving leaves the account with a service it has no setting
    // for, so that `disable` has to make one.
    TDWAccount::Ptr account = alice();
    // A setting the account never had is made, switched off.
    stack.moc->deleteObject(account->settingForService(QStringLiteral("calendar")));
    ASSERT_TRUE(stack.moc->save(nullptr));

    // `disable` takes the engine's service table, so that every service in it, including the one
    // whose setting was deleted, ends up with a setting that is switched off, and the status
    // becomes `NoServiceEnabledStatus`.
    account->disable(stack.engine->serviceTable());
    ASSERT_TRUE(stack.moc->save(nullptr));
    stack.reopen();

    account = alice();
    EXPECT_EQ(account->lastStatus(), TDWAccount::NoServiceEnabledStatus);
    QMap<QString, bool> expected;
    for (const QString &service : AllServices)
        expected.insert(service, false);
    EXPECT_EQ(enabledByService(account), expected);
}

// In the cases below, '@' and '.' become the words " at " and " dot ". The characters '+', '/' and
// '\' become '_', while '-', '_' and non-ASCII letters are kept, including a letter that takes two
// UTF-16 units.
TEST(TDWAccountDirPath, SpellsOutAtAndDotAndReplacesTheRest)
{
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("john.smith@gmail.com"), QStringLiteral("john dot smith at gmail dot com")},
        {QStringLiteral("a+b_c-d@x.org"), QStringLiteral("a_b_c-d at x dot org")},
        {QStringLiteral("jürgen@bücher.de"), QStringLiteral("jürgen at bücher dot de")},
        {QStringLiteral("a/b\\c@x"), QStringLiteral("a_b_c at x")},
        {QString::fromUtf8("\xF0\x9D\x90\x80@x"), QString::fromUtf8("\xF0\x9D\x90\x80 at x")}, // a letter outside the basic plane
    };
    for (const auto &[username, dirPath] : cases)
        EXPECT_EQ(TDWAccount::dirPathForUsername(username), dirPath);
}

} // namespace

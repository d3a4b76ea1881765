/*
 * Tests how the status manager turns an account service's state into a status code, a global
 * status over all accounts, and a label for each code. The fixture installs a scripted keyring
 * over a file keyring and saves one backup iteration as the latest. It builds accounts that start
 * backed up, and each test then spoils one or more conditions. The parameterised cases compose
 * small Arrange steps with then(), so one case can set several conditions and check which of them
 * wins. SetUp sets the process-wide keyring backend and TearDown clears it.
 */
#include "DataObjectsTestSupport.h"
#include "PinnedZoneAndLocale.h"
#include "ScriptedKeyring.h"
#include "TestSupport.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/keychain/TDWFileKeyring.h"
#include "platform/keychain/TDWKeyring.h"
#include "status/TDWStatusMgr.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Service names, used as keys into each account's per-service settings and into the service table;
// the table marks Reader disabled, as the global-status test shows.
const QString Docs = QStringLiteral("docs");
const QString Mail = QStringLiteral("mail");
const QString Reader = QStringLiteral("reader");

// A master store with one finished backup iteration (the latest), and
// accounts that are, unless a test changes them, backed up: signed in, their
// lists retrieved in that iteration, their counters fresh and at zero.
class TDWStatusMgrTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The scripted keyring wraps a file keyring in a fresh folder, and the fixture keeps it so
        // a test can make it unavailable later.
        keyring = std::make_shared<ScriptedKeyring>(std::make_shared<TDWFileKeyring>(tdwtest::freshDir(QStringLiteral("keyring"))));
        TDWKeyring::setBackend(keyring);
        // This iteration is the latest: backedUpAccount marks lists as retrieved in it, and
        // newerIteration adds a later one so those lists become old.
        auto iteration = TDWBackupIteration::newWithMoc(*stack.moc);
        iteration->setIterationStartTime(dotest::at(1));
        ASSERT_TRUE(stack.moc->save(nullptr));
        // Kept as an ID rather than an object, so backedUpAccount can fetch it back from the
        // context.
        latestId = iteration->objectID();
    }

    // Resets the process-wide backend that SetUp installed.
    void TearDown() override { TDWKeyring::setBackend(nullptr); }

    // A user name of this test alone: the keychain manager caches credentials for the whole run.
    static QString user(const QString &tag)
    {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        QString name = QString::fromUtf8(test->name()).toLower();
        name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]")), QStringLiteral("-"));
        return QStringLiteral("%1.%2@example.com").arg(name, tag);
    }

    // Adds the account with the given services and makes each one look backed up: its list is
    // retrieved in the latest iteration and its counters are marked up to date. With signedIn, it
    // also stores a credential that has a refresh token; without it the account has no credential.
    TDWAccount::Ptr backedUpAccount(const QString &tag, const QStringList &services = {Docs, Mail}, bool signedIn = true)
    {
        const QString username = user(tag);
        stack.addAccount(username, services);
        TDWAccount::Ptr account = TDWAccount::byUsername(username, *stack.moc, nullptr);
        const auto latest = std::static_pointer_cast<TDWBackupIteration>(stack.moc->existingObjectWithID(latestId, nullptr));
        for (const QString &service : services) {
            account->setLastListIteration(latest, service);
            account->settingForService(service)->setDownloadCountsUpToDate(true);
        }
        // Saved before the credential is stored, so the status manager, reading from the store,
        // sees the list iterations and the fresh flags.
        EXPECT_TRUE(stack.moc->save(nullptr));
        if (signedIn) {
            auto credential = std::make_shared<TDWCredential>();
            credential->setRefreshToken(QStringLiteral("refresh"));
            EXPECT_TRUE(stack.engine->keychain().setCredential(credential, username, true));
        }
        return account;
    }

    // Writes all four counters and saves them, since the status manager reads saved counters
    // rather than an unsaved copy (see ReadsCountersSavedByAnotherContext).
    void setCounts(const TDWAccount::Ptr &account, const QString &service, qint64 pending, qint64 failed, qint64 missing, qint64 done = 0)
    {
        auto setting = account->settingForService(service);
        setting->setNumDownloadsPending(pending);
        setting->setNumDownloadsFailed(failed);
        setting->setNumDownloadsMissing(missing);
        setting->setNumDownloadsDone(done);
        ASSERT_TRUE(stack.moc->save(nullptr));
    }

    // Status of one service of the account, read through the fixture's own context; the service is
    // Docs unless given.
    qint32 status(const TDWAccount::Ptr &account, const QString &service = Docs) { return statusMgr.statusForAccount(account, service, *stack.moc); }

    dotest::MetadataStack stack;
    std::shared_ptr<ScriptedKeyring> keyring;
    TDWManagedObjectID latestId;
    // Declared after stack, so it is built from the stack's engine only once the stack exists,
    // because members are initialised in declaration order.
    TDWStatusMgr statusMgr{*stack.engine};
};

// One case of the status codes: from a backed-up account, what changes, and the code.
struct StatusCase
{
    // Printed by PrintTo, so gtest output names the case.
    const char *name;
    // Applied to an account that starts backed up, to spoil the conditions the case is about.
    std::function<void(TDWStatusMgrTest &, const TDWAccount::Ptr &)> arrange;
    qint32 expected;
    QString service = Docs;
    // False leaves the account with no stored credential, so it needs a login unless a condition
    // checked earlier wins.
    bool signedIn = true;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const StatusCase &example, std::ostream *out)
{
    *out << example.name;
}

class TDWStatusCodeTest : public TDWStatusMgrTest, public ::testing::WithParamInterface<StatusCase>
{
};

// The first test that holds gives the code, so a case sets later conditions
// too where an earlier one must win over them.
TEST_P(TDWStatusCodeTest, StatusOfTheAccountService)
{
    const StatusCase &example = GetParam();
    // Every case uses the same tag, but user() adds the test name with its parameter index, so no
    // two cases share a keychain entry.
    const TDWAccount::Ptr account = backedUpAccount(QStringLiteral("account"), {Docs, Mail}, example.signedIn);
    example.arrange(*this, account);
    EXPECT_EQ(status(account, example.service), example.expected);
}

using Arrange = std::function<void(TDWStatusMgrTest &, const TDWAccount::Ptr &)>;

// Runs two steps in order, so a case can set an earlier condition and a later one and check that
// the earlier wins; nesting then() chains three steps.
Arrange then(const Arrange &first, const Arrange &second)
{
    return [first, second](TDWStatusMgrTest &t, const TDWAccount::Ptr &a) {
        first(t, a);
        second(t, a);
    };
}

// Captures by value, because the step runs after this call has returned.
Arrange counts(const QString &service, qint64 pending, qint64 failed, qint64 missing, qint64 done = 0)
{
    return [=](TDWStatusMgrTest &t, const TDWAccount::Ptr &a) { t.setCounts(a, service, pending, failed, missing, done); };
}

// Applies a change to the account and saves it, so the status manager sees the change in the
// store.
Arrange saved(const std::function<void(const TDWAccount::Ptr &)> &change)
{
    return [change](TDWStatusMgrTest &t, const TDWAccount::Ptr &a) {
        change(a);
        ASSERT_TRUE(t.stack.moc->save(nullptr));
    };
}

// Sets the named boolean default to true in the engine's defaults when the step runs.
Arrange setDefault(const char *key)
{
    return [key](TDWStatusMgrTest &t, const TDWAccount::Ptr &) { t.stack.engine->defaults().setBool(true, QString::fromLatin1(key)); };
}

const Arrange nothing = [](TDWStatusMgrTest &, const TDWAccount::Ptr &) {};
// stale, noList and disabled touch only Docs, so the Mail cases are unaffected by them.
const Arrange stale = saved([](const TDWAccount::Ptr &a) { a->settingForService(Docs)->setDownloadCountsUpToDate(false); });
const Arrange noList = saved([](const TDWAccount::Ptr &a) { a->settingForService(Docs)->setLastListIteration(nullptr); });
const Arrange disabled = saved([](const TDWAccount::Ptr &a) { a->setEnabled(false, Docs); });
// Replaces the manager's check for a running backup with one that always answers yes.
const Arrange inProgress = [](TDWStatusMgrTest &t, const TDWAccount::Ptr &) { t.statusMgr.setBackupInProgressCheck([] { return true; }); };
const Arrange dirMissing = setDefault("backupdirismissing");
const Arrange cancelled = setDefault("last_cancelled");
const Arrange mailAllQueuedDone = saved([](const TDWAccount::Ptr &a) { a->settingForService(Mail)->setAllQueuedExportsBackedUpLast(true); });
// The account still has a credential, but its refresh token is marked invalid, which must also
// count as a login required.
const Arrange refused = [](TDWStatusMgrTest &t, const TDWAccount::Ptr &a) {
    t.stack.engine->keychain().credentialForUsername(a->username())->setRefreshTokenInvalid(true);
};
// A later iteration makes the one the lists were retrieved in no longer the latest, and the
// manager counts that as a failed retrieval.
const Arrange newerIteration = [](TDWStatusMgrTest &t, const TDWAccount::Ptr &) {
    TDWBackupIteration::newWithMoc(*t.stack.moc)->setIterationStartTime(dotest::at(2));
    ASSERT_TRUE(t.stack.moc->save(nullptr));
};

// Read together, the cases give the order of the checks: disabled, backup folder missing, login,
// running backup, list retrieval (cancelled when last_cancelled is set), stale counters, then the
// counters. Mail with only pending items after a run that fetched everything it queued is
// MailAwaitingQuota, but any failure among them makes it ItemsNotBackedUp. Done items alone, such
// as 40 with nothing left, still count as BackedUp.
INSTANTIATE_TEST_SUITE_P(
    Codes, TDWStatusCodeTest,
    ::testing::Values(StatusCase{"backed up", nothing, TDWStatusMgr::BackedUp},
                      StatusCase{"some done, nothing left", counts(Docs, 0, 0, 0, 40), TDWStatusMgr::BackedUp},
                      StatusCase{"disabled beats everything", then(disabled, then(dirMissing, inProgress)), TDWStatusMgr::ServiceDisabled, Docs, false},
                      StatusCase{"backup folder missing beats login", dirMissing, TDWStatusMgr::BackupDirMissing, Docs, false},
                      StatusCase{"no credential", nothing, TDWStatusMgr::LoginRequired, Docs, false},
                      StatusCase{"refresh token refused", refused, TDWStatusMgr::LoginRequired},
                      StatusCase{"login beats a running backup", inProgress, TDWStatusMgr::LoginRequired, Docs, false},
                      StatusCase{"running backup beats a failed list", then(inProgress, noList), TDWStatusMgr::BackupInProgress},
                      StatusCase{"list never retrieved", noList, TDWStatusMgr::ListRetrievalFailed},
                      StatusCase{"list never retrieved, backup cancelled", then(noList, cancelled), TDWStatusMgr::ListRetrievalCancelled},
                      StatusCase{"list retrieved in an older iteration", newerIteration, TDWStatusMgr::ListRetrievalFailed},
                      StatusCase{"failed list beats stale counters", then(noList, stale), TDWStatusMgr::ListRetrievalFailed},
                      StatusCase{"stale counters", stale, TDWStatusMgr::DownloadCountsStale},
                      StatusCase{"stale counters beat items left", then(counts(Docs, 3, 0, 0), stale), TDWStatusMgr::DownloadCountsStale},
                      StatusCase{"pending", counts(Docs, 3, 0, 0, 5), TDWStatusMgr::ItemsNotBackedUp},
                      StatusCase{"failed", counts(Docs, 0, 1, 0), TDWStatusMgr::ItemsNotBackedUp},
                      StatusCase{"missing", counts(Docs, 0, 0, 2), TDWStatusMgr::ItemsNotBackedUp},
                      StatusCase{"mail pending after a run that fetched all it queued", then(mailAllQueuedDone, counts(Mail, 9, 0, 0)),
                                 TDWStatusMgr::MailAwaitingQuota, Mail},
                      StatusCase{"mail pending and failed", then(mailAllQueuedDone, counts(Mail, 9, 1, 0)), TDWStatusMgr::ItemsNotBackedUp, Mail},
                      StatusCase{"mail pending after a run that left some it queued", counts(Mail, 9, 0, 0), TDWStatusMgr::ItemsNotBackedUp, Mail},
                      StatusCase{"mail backed up with the flag", mailAllQueuedDone, TDWStatusMgr::BackedUp, Mail}));

// A keyring that cannot answer says nothing about the account: no sign-in is asked for.
TEST_F(TDWStatusMgrTest, AnUnavailableKeyringIsNotALoginRequired)
{
    // No credential is stored, so only the keyring's answer decides between BackedUp and
    // LoginRequired.
    const TDWAccount::Ptr account = backedUpAccount(QStringLiteral("locked"), {Docs}, false);
    keyring->unavailable = true;
    EXPECT_EQ(status(account), TDWStatusMgr::BackedUp);
    keyring->unavailable = false;
    // Once the keyring is available again, the same account asks for a login, so the earlier read
    // left no lasting answer behind.
    EXPECT_EQ(status(account), TDWStatusMgr::LoginRequired);
}

// Counters recounted by another context are read, not the caller's stale copy.
TEST_F(TDWStatusMgrTest, ReadsCountersSavedByAnotherContext)
{
    const TDWAccount::Ptr account = backedUpAccount(QStringLiteral("recounted"), {Docs});
    EXPECT_EQ(status(account), TDWStatusMgr::BackedUp);
    auto other = stack.engine->masterStore().newMoc();
    // The fixture's context still holds the old counters in its copy of the account, so the new
    // status must come from the value saved here.
    TDWAccountServiceSetting::byAccountUsername(account->username(), Docs, *other)->setNumDownloadsFailed(2);
    ASSERT_TRUE(other->save(nullptr));
    EXPECT_EQ(status(account), TDWStatusMgr::ItemsNotBackedUp);
}

TEST_F(TDWStatusMgrTest, GlobalStatusOverEveryEnabledAccountService)
{
    // Both no accounts at all and an account with no services give NothingEnabled.
    EXPECT_EQ(statusMgr.globalStatus(), TDWStatusMgr::NothingEnabled);
    stack.addAccount(user(QStringLiteral("idle")), {});
    EXPECT_EQ(statusMgr.globalStatus(), TDWStatusMgr::NothingEnabled);

    const TDWAccount::Ptr first = backedUpAccount(QStringLiteral("first"), {Docs, Mail});
    const TDWAccount::Ptr second = backedUpAccount(QStringLiteral("second"), {Docs});
    // Three enabled account services, all backed up.
    EXPECT_EQ(statusMgr.globalStatus(), TDWStatusMgr::AllBackedUp);

    // A service the table marks disabled does not count, whatever its state.
    first->setEnabled(true, Reader);
    ASSERT_TRUE(stack.moc->save(nullptr));
    // On its own, Reader reports a failed list because its list was never retrieved, yet
    // globalStatus ignores it.
    EXPECT_EQ(status(first, Reader), TDWStatusMgr::ListRetrievalFailed);
    EXPECT_EQ(statusMgr.globalStatus(), TDWStatusMgr::AllBackedUp);

    first->settingForService(Mail)->setAllQueuedExportsBackedUpLast(true);
    setCounts(first, Mail, 4, 0, 0);
    // One mail service waiting on quota while the rest are backed up gives the milder global code;
    // a single Docs failure below outranks it with NeedsAttention.
    EXPECT_EQ(statusMgr.globalStatus(), TDWStatusMgr::BackedUpMailAwaitingQuota);

    setCounts(second, Docs, 0, 1, 0);
    EXPECT_EQ(statusMgr.globalStatus(), TDWStatusMgr::NeedsAttention);
}

TEST_F(TDWStatusMgrTest, LabelsOfTheStatusCodes)
{
    // Pins the time zone and locale so numbers are grouped as in en_US, for example 1,237.
    PinnedZoneAndLocale pinned("UTC", "en_US");
    const TDWAccount::Ptr account = backedUpAccount(QStringLiteral("labels"), {Docs});
    const TDWServiceConfig docs = stack.engine->serviceTable().serviceConfig(Docs);
    // Checked first, so a mismatch in the labels below is not caused by a changed item name.
    ASSERT_EQ(docs.itemName, QStringLiteral("Google Drive file"));
    // Labels that do not depend on the counters; only DownloadCountsStale has no full stop.
    const QList<std::pair<qint32, QString>> fixed{
        {TDWStatusMgr::BackupDirMissing, QStringLiteral("Backup directory not found.")},
        {TDWStatusMgr::ServiceDisabled, QStringLiteral("Disabled.")},
        {TDWStatusMgr::LoginRequired, QStringLiteral("Login required.")},
        {TDWStatusMgr::BackupInProgress, QStringLiteral("Backup in progress\u2026")},
        {TDWStatusMgr::BackedUp, QStringLiteral("Backed up.")},
        {TDWStatusMgr::ListRetrievalCancelled, QStringLiteral("Last backup cancelled before Google Drive file list retrieval.")},
        {TDWStatusMgr::ListRetrievalFailed, QStringLiteral("Last Google Drive file list retrieval failed.")},
        {TDWStatusMgr::DownloadCountsStale, QStringLiteral("Last backup did not complete")},
    };
    for (const auto &[code, text] : fixed)
        EXPECT_EQ(statusMgr.labelForStatus(code, account, docs), text) << code;

    struct Counted
    {
        qint64 pending, failed, missing, done;
        QString text;
    };
    // Items left are pending + failed + missing, and the total adds done. With exactly one item
    // left, the label names only that one, whatever is done; otherwise it gives "left of total"
    // with the plural name, so {2, 1, 0, 1234} gives 3 of 1,237, and {0, 0, 0, 7} gives 0 of 7.
    const QList<Counted> counted{
        {1, 0, 0, 0, QStringLiteral("1 Google Drive file is not yet backed up.")},
        {0, 0, 1, 500, QStringLiteral("1 Google Drive file is not yet backed up.")},
        {2, 1, 0, 1234, QStringLiteral("3 of 1,237 Google Drive files are not yet backed up.")},
        {0, 0, 0, 7, QStringLiteral("0 of 7 Google Drive files are not yet backed up.")},
    };
    for (const Counted &example : counted) {
        setCounts(account, Docs, example.pending, example.failed, example.missing, example.done);
        // ItemsNotBackedUp, MailAwaitingQuota and code 0 all give the same counted label.
        for (qint32 code : {qint32(TDWStatusMgr::ItemsNotBackedUp), qint32(TDWStatusMgr::MailAwaitingQuota), qint32(0)})
            EXPECT_EQ(statusMgr.labelForStatus(code, account, docs), example.text) << code;
    }
}

} // namespace

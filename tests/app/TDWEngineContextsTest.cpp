// Two engines started in one process, as the tests of one program start
// theirs one after another: what one keeps in memory the other never sees;
// the settings one wrote are in the file the next reads.
#include "app/TDWEngineStartup.h"
#include "app/TDWMakeEngineContext.h"

#include "DataObjectsTestSupport.h"
#include "TestSupport.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWAccount.h"
#include "platform/keychain/TDWFileKeyring.h"
#include "platform/foundation/TDWPropertyList.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/keychain/TDWKeyring.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

namespace {

const QString Address = QStringLiteral("demo@example.com");

class TDWEngineContexts : public ::testing::Test
{
protected:
    // A start on a keyring of its own, as each test of a program has.
    static std::unique_ptr<TDWEngineContext> startOnFreshKeyring()
    {
        TDWKeyring::setBackend(std::make_shared<TDWFileKeyring>(tdwtest::freshDir(QStringLiteral("keyring"))));
        std::unique_ptr<TDWEngineContext> engine = TDWMakeEngineContext();
        TDWEngineStartup::prepareEngine(*engine);
        return engine;
    }

    void TearDown() override { TDWKeyring::setBackend(nullptr); }
};

TEST_F(TDWEngineContexts, ACredentialOrPasswordOneStartKeepsIsNotSeenByTheNext)
{
    const std::unique_ptr<TDWEngineContext> first = startOnFreshKeyring();
    auto credential = std::make_shared<TDWCredential>();
    credential->setRefreshToken(QStringLiteral("rt-first"));
    ASSERT_TRUE(first->keychain().setCredential(credential, Address, true));
    // A password handed to an account update goes to its own start's cache.
    dotest::MetadataStack stack;
    ASSERT_TRUE(TDWAccount::addAccountWithUsername(*first, Address, QStringLiteral("secret"), 1, {}, false, *stack.moc));

    const std::unique_ptr<TDWEngineContext> second = startOnFreshKeyring();
    TDWKeychainLookup outcome = TDWKeychainLookup::Found;
    EXPECT_FALSE(second->keychain().credentialForUsername(Address, &outcome));
    EXPECT_EQ(outcome, TDWKeychainLookup::NotFound);
    EXPECT_TRUE(second->keychain().passwordForUsername(Address).isNull());

    // The first start still answers from what it keeps.
    EXPECT_EQ(first->keychain().credentialForUsername(Address), credential);
    EXPECT_EQ(first->keychain().passwordForUsername(Address), QStringLiteral("secret"));
}

// The user's settings file in the config folder, where earlier releases kept
// it; scheduled from the main thread's event loop even when a worker thread
// made the context.
TEST_F(TDWEngineContexts, TheSettingsAreTheUsersFileAndWrittenFromTheMainThread)
{
    std::unique_ptr<TDWEngineContext> engine;
    std::thread([&engine] { engine = TDWMakeEngineContext(); }).join();
    const QString expected = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("Tidewell/defaults.plist"));
    EXPECT_EQ(engine->defaults().path(), expected);
    EXPECT_EQ(engine->defaults().thread(), QCoreApplication::instance()->thread());
    engine->defaults().setString(QStringLiteral("v"), QStringLiteral("made-off-main"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return TDWPropertyList::readFile(expected, nullptr).toMap().value(QStringLiteral("made-off-main")) == QStringLiteral("v"); }, 10000));
}

// Each context holds settings of its own, read from the file when it is made;
// what one changed is written when it goes, so the next start reads it even
// when no write was due yet.
TEST_F(TDWEngineContexts, ASettingOneStartWroteIsReadByTheNextStart)
{
    std::unique_ptr<TDWEngineContext> first = startOnFreshKeyring();
    first->defaults().setString(QStringLiteral("first"), QStringLiteral("written"));
    const std::unique_ptr<TDWEngineContext> alongside = startOnFreshKeyring();
    EXPECT_NE(&alongside->defaults(), &first->defaults());
    EXPECT_FALSE(alongside->defaults().objectForKey(QStringLiteral("written")).isValid());

    first.reset();
    const std::unique_ptr<TDWEngineContext> next = startOnFreshKeyring();
    EXPECT_EQ(next->defaults().stringForKey(QStringLiteral("written")), QStringLiteral("first"));
}

} // namespace

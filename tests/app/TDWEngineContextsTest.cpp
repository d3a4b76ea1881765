// Two engines started in one process, as the tests of one program start
// theirs one after another: what one keeps in memory the other never sees.
#include "app/TDWEngineStartup.h"
#include "app/TDWMakeEngineContext.h"

#include "DataObjectsTestSupport.h"
#include "TestSupport.h"
#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWAccount.h"
#include "platform/keychain/TDWFileKeyring.h"
#include "platform/keychain/TDWKeyring.h"

#include <gtest/gtest.h>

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

} // namespace

/*
 * Tests the extensible properties of TDWAccount objects: a map of extra keys that is archived as
 * JSON into the extensiblePropertiesData attribute and cached on the object. Each fixture test
 * gets its own MetadataStack, so the stores are empty. The tests cover when the archive appears,
 * key-value access, bulk and JSON-backed writes, prebuilt archives, rollback and refresh,
 * unreadable archives, and committed and changed values. Other tests cover
 * modifiedKeysBetweenDictionary, insert and modify time stamps, isSameObject across contexts, and
 * TDWMetadataObject::allDeleted.
 */
#include "DataObjectsTestSupport.h"

#include "TestSupport.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/json/TDWJsonObject.h"

#include <simdjson.h>

#include <gtest/gtest.h>

namespace {

using dotest::at;

// The first two constants are keys inside the archive; ArchiveKey names the attribute that stores
// the archive itself.
const QString Limit = QStringLiteral("limitGoogleDocsAttr");
const QString Locked = QStringLiteral("lockedDownKeychainAttr");
const QString ArchiveKey = QStringLiteral("extensiblePropertiesData");

class ExtensiblePropertiesTest : public ::testing::Test
{
protected:
    // A saved account whose extensible properties hold only what the test sets.
    TDWAccount::Ptr savedAccount(const QString &username)
    {
        // The account is saved before any property is set, so its archive starts empty and its
        // object id is permanent.
        auto account = stack.moc->insertNew<TDWAccount>(QStringLiteral("Account"));
        account->setUsername(username);
        EXPECT_TRUE(stack.moc->save(nullptr));
        return account;
    }

    dotest::MetadataStack stack;
};

TEST_F(ExtensiblePropertiesTest, FreshObjectHasNoPropertiesAndNoArchiveUntilTheFirstWrite)
{
    auto account = stack.moc->insertNew<TDWAccount>(QStringLiteral("Account"));
    EXPECT_TRUE(account->extensibleProperties().isEmpty());
    EXPECT_TRUE(account->extensiblePropertyForKey(Limit).isNull());
    // A new object has no archive attribute at all until a property is first written.
    EXPECT_TRUE(account->value(ArchiveKey).isNull());

    account->setUsername(QStringLiteral("a@example.com"));
    account->setLimitGoogleDocs(true);
    ASSERT_TRUE(stack.moc->save(nullptr));
    // The archive is JSON text that another reader can take apart.
    EXPECT_EQ(dotest::sqlite(stack.coordinator->persistentStores().first()->path(),
                             QStringLiteral("SELECT json_extract(extensiblePropertiesData, '$.limitGoogleDocsAttr') FROM Account")),
              QStringLiteral("1"));
}

TEST_F(ExtensiblePropertiesTest, KeyValueAccessReachesAttributesExtensibleKeysAndNothingElse)
{
    auto account = savedAccount(QStringLiteral("a@example.com"));
    // setKeyValue with an extensible key writes into the archive, not into an attribute.
    account->setKeyValue(true, Limit);
    account->setKeyValue(true, Locked);
    EXPECT_EQ(account->keyValue(QStringLiteral("username")), QVariant(QStringLiteral("a@example.com")));
    EXPECT_EQ(account->keyValue(Limit), QVariant(true));

    // Null removes the key from the archive itself.
    account->setKeyValue(QVariant(), Limit);
    EXPECT_EQ(account->archivedExtensibleProperties(), std::optional<QVariantMap>(QVariantMap{{Locked, true}}));

    tdwtest::LogCapture log;
    // A key that is neither an attribute nor a known extensible key is refused: it is logged,
    // nothing is stored, and reading it gives null.
    account->setKeyValue(QStringLiteral("x"), QStringLiteral("notAKey"));
    EXPECT_TRUE(account->keyValue(QStringLiteral("notAKey")).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Account has no key \"notAKey\"")));
    EXPECT_EQ(account->extensibleProperties(), (QVariantMap{{Locked, true}}));
}

TEST_F(ExtensiblePropertiesTest, SeveralPropertiesSetAtOnceAddReplaceAndRemoveKeys)
{
    auto account = savedAccount(QStringLiteral("a@example.com"));
    account->setExtensibleProperty(true, Limit);
    account->setExtensibleProperty(QStringLiteral("kept"), QStringLiteral("other"));
    // A null value removes Limit, Locked is added, and "other" is replaced from "kept" to 7.
    account->setExtensibleProperties({{Limit, QVariant()}, {Locked, true}, {QStringLiteral("other"), 7}});
    const QVariantMap expected{{Locked, true}, {QStringLiteral("other"), 7}};
    EXPECT_EQ(account->extensibleProperties(), expected);
    EXPECT_EQ(account->archivedExtensibleProperties(), std::optional<QVariantMap>(expected));
    ASSERT_TRUE(stack.moc->save(nullptr));
    // A separate context reads the saved archive back to the same map.
    auto other = stack.engine->masterStore().newMoc();
    EXPECT_EQ(TDWAccount::byUsername(QStringLiteral("a@example.com"), *other, nullptr)->extensibleProperties(), expected);
}

TEST_F(ExtensiblePropertiesTest, ValuesAndAJsonMemberAreArchivedAsSetOneByOne)
{
    const QString jsonKey = QStringLiteral("json");
    // The null for "other" removes the 7 set earlier, so both accounts end with json, Limit and
    // Locked.
    const QVariantMap values{{Limit, true}, {QStringLiteral("other"), QVariant()}};
    simdjson::dom::parser parser;
    simdjson::dom::element json;
    ASSERT_EQ(parser.parse(std::string_view(R"({"b":[1,2.5,"x"],"a":{"$c":null}})")).get(json), simdjson::SUCCESS);

    auto oneByOne = savedAccount(QStringLiteral("a@example.com"));
    auto atOnce = savedAccount(QStringLiteral("b@example.com"));
    for (const auto &account : {oneByOne, atOnce})
        account->setExtensibleProperties({{QStringLiteral("other"), 7}, {Locked, true}});
    oneByOne->setExtensibleProperties(values);
    oneByOne->setExtensibleProperty(TDWJsonObject::variant(json), jsonKey);
    ASSERT_TRUE(atOnce->setExtensiblePropertiesWithJson(values, json, jsonKey));
    EXPECT_EQ(atOnce->value(ArchiveKey), oneByOne->value(ArchiveKey));
    // QVariantMap keeps its keys sorted, which gives this order.
    EXPECT_EQ(atOnce->extensibleProperties().keys(), (QStringList{jsonKey, Limit, Locked}));
    EXPECT_EQ(atOnce->extensibleProperties(), oneByOne->archivedExtensibleProperties());

    // An object that cannot be written from its text sets nothing, the values included.
    ASSERT_EQ(parser.parse(std::string_view(R"({"a":1,"a":2})")).get(json), simdjson::SUCCESS);
    const QVariant before = atOnce->value(ArchiveKey);
    EXPECT_FALSE(atOnce->setExtensiblePropertiesWithJson({{Limit, QVariant()}}, json, jsonKey));
    EXPECT_EQ(atOnce->value(ArchiveKey), before);
    EXPECT_EQ(atOnce->extensiblePropertyForKey(Limit), QVariant(true));
}

// An archive made beforehand stands for all of an object's properties, so it
// is taken only by an object that holds none yet.
TEST_F(ExtensiblePropertiesTest, AnArchiveMadeBeforehandIsTakenOnlyWhereNoneIsHeld)
{
    // Builds archive bytes from a map without any object.
    const QByteArray made = KSExtensibleManagedObject::archiveExtensibleProperties({{Limit, true}, {QStringLiteral("other"), 7}});
    auto fresh = stack.moc->insertNew<TDWAccount>(QStringLiteral("Account"));
    ASSERT_TRUE(fresh->setExtensiblePropertiesArchive(made));
    EXPECT_EQ(fresh->extensibleProperties(), (QVariantMap{{Limit, true}, {QStringLiteral("other"), 7}}));

    auto holding = savedAccount(QStringLiteral("a@example.com"));
    holding->setExtensibleProperty(true, Locked);
    const QVariant before = holding->value(ArchiveKey);
    // An account that already holds a property rejects the archive and keeps its own.
    EXPECT_FALSE(holding->setExtensiblePropertiesArchive(made));
    EXPECT_EQ(holding->value(ArchiveKey), before);
    EXPECT_EQ(holding->extensibleProperties(), (QVariantMap{{Locked, true}}));
}

TEST_F(ExtensiblePropertiesTest, CachedPropertiesFollowRollbackAndOtherContextsSaves)
{
    auto account = savedAccount(QStringLiteral("a@example.com"));
    account->setLimitGoogleDocs(true);
    ASSERT_TRUE(stack.moc->save(nullptr));
    account->setLimitGoogleDocs(false);
    EXPECT_FALSE(account->limitGoogleDocs());
    // Rollback restores the saved value that the cached property reads.
    stack.moc->rollback();
    EXPECT_TRUE(account->limitGoogleDocs());

    auto other = stack.engine->masterStore().newMoc();
    auto elsewhere = TDWAccount::byUsername(QStringLiteral("a@example.com"), *other, nullptr);
    elsewhere->setLockedDownKeychain(true);
    ASSERT_TRUE(other->save(nullptr));
    // Refreshing with merge picks up the property that the other context saved.
    stack.moc->refreshObject(account, true);
    EXPECT_TRUE(account->lockedDownKeychain());
}

TEST_F(ExtensiblePropertiesTest, UnreadableArchiveLogsOncePerReadingAndIsReplacedByTheNextWrite)
{
    savedAccount(QStringLiteral("a@example.com"));
    const QString path = stack.coordinator->persistentStores().first()->path();
    // Writes text that is not JSON straight into the column, bypassing the object layer.
    ASSERT_EQ(dotest::sqlite(path, QStringLiteral("UPDATE Account SET extensiblePropertiesData = 'not json {'")), QString());

    auto moc = stack.engine->masterStore().newMoc();
    auto account = TDWAccount::byUsername(QStringLiteral("a@example.com"), *moc, nullptr);
    tdwtest::LogCapture log;
    EXPECT_TRUE(account->extensibleProperties().isEmpty());
    EXPECT_FALSE(account->limitGoogleDocs());
    // Two reads, one of the map and one of a property, log only one error.
    EXPECT_EQ(log.lines().count(QStringLiteral("ERROR: Unable to read extensible archive data.")), 1);
    // The unreadable bytes stay in the attribute until the next write.
    EXPECT_EQ(account->value(ArchiveKey).toByteArray(), QByteArray("not json {"));

    account->setLockedDownKeychain(true);
    ASSERT_TRUE(moc->save(nullptr));
    // After the write the archive holds only the new key; nothing of the unreadable text is kept.
    EXPECT_EQ(dotest::sqlite(path, QStringLiteral("SELECT extensiblePropertiesData FROM Account")),
              QStringLiteral("{\"lockedDownKeychainAttr\":true}"));
}

TEST_F(ExtensiblePropertiesTest, CommittedValuesCarryCommittedPropertiesUnderTheAttributes)
{
    auto account = savedAccount(QStringLiteral("a@example.com"));
    account->setLimitGoogleDocs(true);
    ASSERT_TRUE(stack.moc->save(nullptr));
    account->setLimitGoogleDocs(false); // unsaved: not committed
    account->setUsername(QStringLiteral("b@example.com"));

    // An empty key list asks for all keys; with true the committed extensible properties appear
    // and the archive attribute does not.
    const QVariantMap all = account->committedValuesForKeys({}, true);
    EXPECT_EQ(all.value(Limit), QVariant(true));
    EXPECT_EQ(all.value(QStringLiteral("username")), QVariant(QStringLiteral("a@example.com")));
    EXPECT_FALSE(all.contains(ArchiveKey));

    EXPECT_EQ(account->committedValuesForKeys({Limit}, true), (QVariantMap{{Limit, true}}));
    // Naming the archive key explicitly returns it even when extensible properties are included.
    EXPECT_TRUE(account->committedValuesForKeys({Limit, ArchiveKey}, true).contains(ArchiveKey));
    EXPECT_FALSE(account->committedValuesForKeys({}, false).contains(Limit));

    // Changed values show the unsaved Limit false; the raw archive attribute appears only when
    // false is passed.
    const QVariantMap changed = account->changedValuesIncludingExtensibleProperties(true);
    EXPECT_EQ(changed.value(Limit), QVariant(false));
    EXPECT_FALSE(changed.contains(ArchiveKey));
    EXPECT_TRUE(account->changedValuesIncludingExtensibleProperties(false).contains(ArchiveKey));
}

TEST(ExtensibleModifiedKeys, ComparesBothSidesKeyByKey)
{
    using Map = std::optional<QVariantMap>;
    struct Case
    {
        Map before;
        Map after;
        QSet<QString> modified;
    };
    const QVariantMap ab{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}};
    // A missing side counts every key of the other as modified; otherwise keys with changed, added
    // or removed values count.
    const QList<Case> cases{
        {std::nullopt, ab, {QStringLiteral("a"), QStringLiteral("b")}},
        {ab, std::nullopt, {QStringLiteral("a"), QStringLiteral("b")}},
        {ab, QVariantMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 3}, {QStringLiteral("c"), 4}}, {QStringLiteral("b"), QStringLiteral("c")}},
        {ab, QVariantMap{{QStringLiteral("a"), 1}}, {QStringLiteral("b")}},
        {ab, ab, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KSExtensibleManagedObject::modifiedKeysBetweenDictionary(c.before, c.after), c.modified);
}

TEST_F(ExtensiblePropertiesTest, StampsInsertOnceAndEverySave)
{
    QDateTime now = at(1);
    TDWClock::setNowProvider([&now] { return now; });
    // The insert date is taken here, at(1), not at the first save at(2); the modified date follows
    // each save.
    auto account = stack.moc->insertNew<TDWAccount>(QStringLiteral("Account"));
    account->setUsername(QStringLiteral("a@example.com"));
    now = at(2);
    ASSERT_TRUE(stack.moc->save(nullptr));
    now = at(3);
    account->setLastStatus(1);
    ASSERT_TRUE(stack.moc->save(nullptr));
    // The clock override is cleared so that later tests use the real clock.
    TDWClock::setNowProvider({});

    // Reopening reads both dates from the store rather than from the cached object.
    stack.reopen();
    auto stored = TDWAccount::byUsername(QStringLiteral("a@example.com"), *stack.moc, nullptr);
    EXPECT_EQ(stored->insertDate(), at(1));
    EXPECT_EQ(stored->modifiedDate(), at(3));
}

TEST_F(ExtensiblePropertiesTest, SameObjectAcrossContextsAndDeletedSets)
{
    auto account = savedAccount(QStringLiteral("a@example.com"));
    auto other = savedAccount(QStringLiteral("b@example.com"));
    auto moc = stack.engine->masterStore().newMoc();
    auto again = TDWAccount::byUsername(QStringLiteral("a@example.com"), *moc, nullptr);
    // Objects are compared by object id, so the same row fetched in another context matches.
    EXPECT_TRUE(account->isSameObject(*again));
    EXPECT_FALSE(account->isSameObject(*other));

    tdwtest::LogCapture log;
    // An unsaved object has a temporary id: the comparison is false in either direction and is
    // logged.
    auto unsaved = stack.moc->insertNew<TDWAccount>(QStringLiteral("Account"));
    EXPECT_FALSE(unsaved->isSameObject(*account));
    EXPECT_FALSE(account->isSameObject(*unsaved));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: self objectid temporary in isSameObject")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: argOther objectid temporary in isSameObject")));

    // An empty list counts as all deleted; one live member makes it false.
    EXPECT_TRUE(TDWMetadataObject::allDeleted(QList<TDWManagedObjectPtr>()));
    stack.moc->deleteObject(account);
    EXPECT_FALSE(TDWMetadataObject::allDeleted(QList<TDWAccount::Ptr>{account, other}));
    stack.moc->deleteObject(other);
    EXPECT_TRUE(TDWMetadataObject::allDeleted(QList<TDWAccount::Ptr>{account, other}));
}

} // namespace

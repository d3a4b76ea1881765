/*
 * Checks how the managed object model validates and describes itself. A parameterized suite gives
 * each malformed declaration a fresh model and expects finalize to refuse it with InvalidModel and
 * leave the model unfinalized. The other tests read the shared test model built by storetest:
 * which entities each configuration selects, how keys map to slots, and that slot lookups made on
 * another thread give the same answers. A last test checks that the version hash follows only the
 * stored layout, while the index hash follows the declared indexes.
 */
#include "StoreTestModel.h"

#include "platform/store/TDWStoreError.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

using Declare = std::function<void(TDWManagedObjectModel &)>;

// One bad declaration. Its name is both the printed value and the generated test name, so each
// name must be unique and a valid gtest identifier.
struct InvalidModelCase
{
    const char *name;
    Declare declare;
};

// Declares Child with a to-one parent whose inverse is children, and Parent with a to-many
// children whose inverse is `inverse`. The default makes the two sides agree; any other name, such
// as "owner", leaves them disagreeing. Parent's description is returned so callers can keep
// chaining.
TDWEntityDescription &parentChild(TDWManagedObjectModel &model, const QString &inverse = QStringLiteral("parent"))
{
    model.addEntity(QStringLiteral("Child"), {QStringLiteral("c")}).addToOne(QStringLiteral("parent"), QStringLiteral("Parent"), QStringLiteral("children"));
    return model.addEntity(QStringLiteral("Parent"), {QStringLiteral("c")})
        .addToMany(QStringLiteral("children"), QStringLiteral("Child"), inverse);
}

// gtest finds PrintTo by argument lookup. Printing only the name keeps gtest from dumping the raw
// bytes of the std::function member in failure output.
void PrintTo(const InvalidModelCase &value, std::ostream *out)
{
    *out << value.name;
}

class InvalidModel : public ::testing::TestWithParam<InvalidModelCase>
{
};

TEST_P(InvalidModel, IsRefusedByFinalize)
{
    // A fresh model for each case, so one case's declarations never reach another.
    TDWManagedObjectModel model(QStringLiteral("v1"));
    GetParam().declare(model);
    TDWError error;
    // The error must come back through the out-pointer, and the refused model must stay
    // unfinalized.
    EXPECT_FALSE(model.finalize(&error));
    EXPECT_EQ(error.code(), TDWStoreError::InvalidModel);
    EXPECT_FALSE(model.isFinalized());
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, InvalidModel,
    ::testing::Values(
        InvalidModelCase{"DuplicateEntity",
                         [](TDWManagedObjectModel &m) {
                             m.addEntity(QStringLiteral("A"), {QStringLiteral("c")});
                             // The same entity name declared twice in one configuration.
                             m.addEntity(QStringLiteral("A"), {QStringLiteral("c")});
                         }},
        InvalidModelCase{"ReservedColumnName",
                         [](TDWManagedObjectModel &m) { m.addEntity(QStringLiteral("A"), {}).addAttribute(QStringLiteral("pk"), TDWAttributeType::Integer); }},
        InvalidModelCase{"QuoteInName",
                         [](TDWManagedObjectModel &m) { m.addEntity(QStringLiteral("A"), {}).addAttribute(QStringLiteral("a\"b"), TDWAttributeType::String); }},
        InvalidModelCase{"ShadowColumnName",
                         [](TDWManagedObjectModel &m) { m.addEntity(QStringLiteral("A"), {}).addAttribute(QStringLiteral("title__ci"), TDWAttributeType::String); }},
        InvalidModelCase{"DuplicateProperty",
                         [](TDWManagedObjectModel &m) {
                             // The same key declared twice is refused even when the two types
                             // differ.
                             m.addEntity(QStringLiteral("A"), {})
                                 .addAttribute(QStringLiteral("x"), TDWAttributeType::String)
                                 .addAttribute(QStringLiteral("x"), TDWAttributeType::Integer);
                         }},
        InvalidModelCase{"UnknownDestination",
                         [](TDWManagedObjectModel &m) { m.addEntity(QStringLiteral("A"), {}).addToOne(QStringLiteral("b"), QStringLiteral("B")); }},
        InvalidModelCase{"ToManyWithoutInverse",
                         [](TDWManagedObjectModel &m) {
                             m.addEntity(QStringLiteral("B"), {});
                             // A to-many declared with an empty inverse name.
                             m.addEntity(QStringLiteral("A"), {}).addToMany(QStringLiteral("bs"), QStringLiteral("B"), QString());
                         }},
        InvalidModelCase{"InverseNameMismatch", [](TDWManagedObjectModel &m) { parentChild(m, QStringLiteral("owner")); }},
        InvalidModelCase{"ToOneBothWays",
                         [](TDWManagedObjectModel &m) {
                             // Each side is a to-one pointing at the other, so neither side is a
                             // to-many.
                             m.addEntity(QStringLiteral("A"), {}).addToOne(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("a"));
                             m.addEntity(QStringLiteral("B"), {}).addToOne(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("b"));
                         }},
        InvalidModelCase{"LinkAcrossConfigurations",
                         [](TDWManagedObjectModel &m) {
                             // The relationship's destination lives in another configuration,
                             // "other" rather than "master".
                             m.addEntity(QStringLiteral("A"), {QStringLiteral("master")}).addToOne(QStringLiteral("b"), QStringLiteral("B"));
                             m.addEntity(QStringLiteral("B"), {QStringLiteral("other")});
                         }},
        InvalidModelCase{"IndexOnUnknownKey",
                         [](TDWManagedObjectModel &m) { m.addEntity(QStringLiteral("A"), {}).addIndex({QStringLiteral("nope")}); }},
        InvalidModelCase{"IndexWhereSetOnUnknownKey",
                         [](TDWManagedObjectModel &m) {
                             // The attribute named as the where-set condition does not exist,
                             // though the indexed key does.
                             m.addEntity(QStringLiteral("A"), {}).addAttribute(QStringLiteral("t"), TDWAttributeType::Date).addIndexWhereSet({QStringLiteral("t")}, QStringLiteral("nope"));
                         }},
        InvalidModelCase{"IndexWhereSetOverUnknownKey",
                         [](TDWManagedObjectModel &m) {
                             // The reverse of the case above: the indexed key is unknown while the
                             // where-set key exists.
                             m.addEntity(QStringLiteral("A"), {}).addAttribute(QStringLiteral("t"), TDWAttributeType::Date).addIndexWhereSet({QStringLiteral("nope")}, QStringLiteral("t"));
                         }},
        InvalidModelCase{"FoldedIndexWithoutKey",
                         [](TDWManagedObjectModel &m) {
                             m.addEntity(QStringLiteral("A"), {}).addAttribute(QStringLiteral("t"), TDWAttributeType::String).addIndex({QStringLiteral("t[c]")});
                         }},
        InvalidModelCase{"FoldedKeyOnNumber",
                         [](TDWManagedObjectModel &m) {
                             // A case-insensitive key is refused on an Integer attribute.
                             m.addEntity(QStringLiteral("A"), {}).addAttribute(QStringLiteral("n"), TDWAttributeType::Integer, {.caseInsensitiveKey = true});
                         }}),
    [](const ::testing::TestParamInfo<InvalidModelCase> &info) { return std::string(info.param.name); });

TEST(ManagedObjectModel, ConfigurationsSelectTheirEntitiesAndEmptyMeansAll)
{
    const auto model = storetest::model();
    QStringList main;
    for (const TDWEntityDescription *entity : model->entitiesForConfiguration(QStringLiteral("main")))
        main.append(entity->name());
    // The comparison is order-sensitive: "main" must yield exactly Owner then Setting.
    EXPECT_EQ(main, (QStringList{QStringLiteral("Owner"), QStringLiteral("Setting")}));
    // An empty configuration name selects every entity in the model.
    EXPECT_EQ(model->entitiesForConfiguration(QString()).size(), model->entityCount());
    EXPECT_TRUE(model->hasConfiguration(QStringLiteral("library")));
    EXPECT_FALSE(model->hasConfiguration(QStringLiteral("nope")));
}

TEST(ManagedObjectModel, SlotsHoldAttributesThenToOneRelationships)
{
    const TDWEntityDescription &version = *storetest::model()->entity(QStringLiteral("Version"));
    // Version has five slots: its attributes first, then its to-one relationships.
    EXPECT_EQ(version.slotCount(), 5);
    EXPECT_EQ(version.keyForSlot(version.slotForKey(QStringLiteral("item"))), QStringLiteral("item"));
    // A non-negative relationship field marks the slot as holding a to-one relationship rather
    // than an attribute.
    EXPECT_GE(version.slot(version.slotForKey(QStringLiteral("item"))).relationship, 0);
    EXPECT_EQ(version.slotForKey(QStringLiteral("nope")), -1);
    // To-many relationships have no slot: they are read through their inverse.
    EXPECT_EQ(storetest::model()->entity(QStringLiteral("Item"))->slotForKey(QStringLiteral("versions")), -1);
}

// Each thread keeps the slots it found: a thread's first lookups (its table
// made then) and its repeated ones give the slots this thread gives, and a
// key's buffer that holds another key by then is not taken for the first.
TEST(ManagedObjectModel, SlotsFoundOnAFreshThreadAreTheSameAsHere)
{
    const TDWEntityDescription &version = *storetest::model()->entity(QStringLiteral("Version"));
    const QStringList keys{QStringLiteral("item"), QStringLiteral("nope"), QStringLiteral("versions")};
    QList<int> here;
    for (const QString &key : keys)
        here.append(version.slotForKey(key));
    QList<int> there;
    // -2 is a value slotForKey never returns, so it shows whether the reuse lookup ran at all.
    int reused = -2;
    std::thread([&] {
        // The first round builds this thread's table and the second reads it, so the expected list
        // is `here` twice in a row.
        for (int round = 0; round < 2; ++round)
            for (const QString &key : keys)
                there.append(version.slotForKey(key));
        // The buffer is uniquely owned, so the in-place write below normally keeps the same data
        // address. The lookup on "xtem" then proves a stored result is not matched by that address
        // alone.
        QString buffer = QString::fromLatin1("item");
        const QChar *address = buffer.constData();
        version.slotForKey(buffer);
        buffer[0] = u'x';
        if (buffer.constData() == address)
            reused = version.slotForKey(buffer);
    }).join();
    EXPECT_EQ(there, here + here);
    EXPECT_EQ(reused, -1);
}

TEST(ManagedObjectModel, VersionHashFollowsTheStoredLayoutOnly)
{
    const auto model = storetest::model();
    const auto changed = storetest::changedModel();
    // A changed attribute type changes the layout of its configuration only.
    EXPECT_NE(model->versionHash(QStringLiteral("library")), changed->versionHash(QStringLiteral("library")));
    EXPECT_EQ(model->versionHash(QStringLiteral("main")), changed->versionHash(QStringLiteral("main")));

    // Indexes and delete rules are not part of the layout.
    auto build = [](bool indexed, TDWDeleteRule rule) {
        // The two models differ only in the indexed flag and the delete rule.
        auto m = std::make_shared<TDWManagedObjectModel>(QStringLiteral("x"));
        m->addEntity(QStringLiteral("A"), {QStringLiteral("c")})
            .addAttribute(QStringLiteral("name"), TDWAttributeType::String, {.indexed = indexed})
            .addToMany(QStringLiteral("bs"), QStringLiteral("B"), QStringLiteral("a"), rule);
        m->addEntity(QStringLiteral("B"), {QStringLiteral("c")}).addToOne(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("bs"));
        // finalize must succeed here, or the hashes compared below are not meaningful.
        EXPECT_TRUE(m->finalize(nullptr));
        return m;
    };
    const auto plain = build(false, TDWDeleteRule::Nullify);
    const auto indexed = build(true, TDWDeleteRule::Cascade);
    // Same layout, so the version hashes match even though the index and the delete rule differ.
    EXPECT_EQ(plain->versionHash(QStringLiteral("c")), indexed->versionHash(QStringLiteral("c")));
    // Only the indexed flag separates the two models' index hashes.
    EXPECT_NE(plain->indexHash(QStringLiteral("c")), indexed->indexHash(QStringLiteral("c")));
}

} // namespace

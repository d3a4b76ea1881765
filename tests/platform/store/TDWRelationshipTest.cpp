/*
 * Checks how managed objects keep relationships consistent across a Stack of stores named
 * libraryA, libraryB and main. It covers inverse upkeep between the to-one "item" and the to-many
 * "versions", the cascade, nullify and deny delete rules, and how unassigned inserts are placed in
 * stores. It also covers faulting versus prefetching of to-one targets, and whether a save with a
 * bad link leaves every store unwritten. Each test builds its own Stack and usually saves in one
 * context, then checks the result from a new context. Raw rows are read with sqliteShell so the
 * foreign-key columns themselves are checked.
 */
#include "StoreTestModel.h"

#include "platform/store/TDWStoreError.h"

#include <gtest/gtest.h>

using namespace storetest;

namespace {

// Collects each object's "label" in list order, so comparing against a QStringList checks both
// which versions a to-many returns and their order.
QStringList labels(const QList<TDWManagedObjectPtr> &versions)
{
    QStringList result;
    for (const TDWManagedObjectPtr &version : versions)
        result.append(version->stringValue(QStringLiteral("label")));
    return result;
}

// Inserts an unlinked Version with the given label into the given store; a null store leaves it
// unassigned, as the placement test relies on.
TDWManagedObjectPtr version(TDWManagedObjectContext &context, const TDWPersistentStorePtr &store, const QString &label)
{
    TDWManagedObjectPtr object = context.insertNewObject(QStringLiteral("Version"), store);
    object->setValue(QStringLiteral("label"), label);
    return object;
}

// Counts through a new context with no pending changes, so the number reflects rows already saved
// rather than the caller's edits.
qint64 count(const Stack &stack, const QString &entity)
{
    return stack.newContext()->countForFetchRequest(TDWFetchRequest(entity), nullptr);
}

TEST(Relationships, ToManySideFollowsItsInverseBeforeAndAfterSave)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr first = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
    TDWManagedObjectPtr second = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
    TDWManagedObjectPtr v1 = version(*context, stack.libraryA, QStringLiteral("v1"));
    TDWManagedObjectPtr v2 = version(*context, stack.libraryA, QStringLiteral("v2"));
    // The two links are made from opposite sides: v1 through its to-one and v2 through the item's
    // to-many. Both inverses must update at once, and the v1 then v2 order is part of what is
    // checked.
    v1->setObjectValue(QStringLiteral("item"), first);
    first->addObject(QStringLiteral("versions"), v2);
    EXPECT_EQ(v2->objectValue(QStringLiteral("item")), first);
    EXPECT_EQ(labels(first->objectsValue(QStringLiteral("versions"))), (QStringList{QStringLiteral("v1"), QStringLiteral("v2")}));
    ASSERT_TRUE(context->save(nullptr));

    auto other = stack.newContext();
    // A second context reloads the saved objects by ID, so the inverse here comes from stored rows
    // rather than in-memory edits.
    TDWManagedObjectPtr storedFirst = other->existingObjectWithID(first->objectID(), nullptr);
    TDWManagedObjectPtr storedSecond = other->existingObjectWithID(second->objectID(), nullptr);
    QList<TDWManagedObjectPtr> versions = storedFirst->objectsValue(QStringLiteral("versions"));
    EXPECT_EQ(labels(versions), (QStringList{QStringLiteral("v1"), QStringLiteral("v2")}));
    // Moving a stored version moves it between the two sets at once, before any save.
    versions.first()->setObjectValue(QStringLiteral("item"), storedSecond);
    EXPECT_EQ(labels(storedFirst->objectsValue(QStringLiteral("versions"))), QStringList{QStringLiteral("v2")});
    EXPECT_EQ(labels(storedSecond->objectsValue(QStringLiteral("versions"))), QStringList{QStringLiteral("v1")});
    // Removing from the to-many must also clear the version's to-one, which the next check
    // confirms.
    storedFirst->removeObject(QStringLiteral("versions"), versions.last());
    EXPECT_TRUE(storedFirst->objectsValue(QStringLiteral("versions")).isEmpty());
    EXPECT_FALSE(versions.last()->objectValue(QStringLiteral("item")));
    ASSERT_TRUE(other->save(nullptr));
    // Each row prints as label:item; v1 must hold the row id of the second item and v2 a null item
    // column.
    EXPECT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("SELECT label || ':' || ifnull(item, 'null') FROM Version ORDER BY label")),
              QStringLiteral("v1:%1\nv2:null").arg(second->objectID().rowId()));
}

// The to-many side weighs the context's own changes over the rows: deletes,
// links set and set back, and links undone by a savepoint's rollback.
TEST(Relationships, ToManySideFollowsDeletesLinksSetBackAndRolledBack)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr first = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
    TDWManagedObjectPtr second = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
    for (const QString &label : {QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("v3")})
        version(*context, stack.libraryA, label)->setObjectValue(QStringLiteral("item"), first);
    ASSERT_TRUE(context->save(nullptr));

    auto other = stack.newContext();
    TDWManagedObjectPtr storedFirst = other->existingObjectWithID(first->objectID(), nullptr);
    TDWManagedObjectPtr storedSecond = other->existingObjectWithID(second->objectID(), nullptr);
    const QList<TDWManagedObjectPtr> versions = storedFirst->objectsValue(QStringLiteral("versions"));
    ASSERT_EQ(labels(versions), (QStringList{QStringLiteral("v1"), QStringLiteral("v2"), QStringLiteral("v3")}));
    // v1 is deleted, and v2 is moved to the second item and back again, so the net change leaves
    // v2 under the first item and the second item empty.
    other->deleteObject(versions[0]);
    versions[1]->setObjectValue(QStringLiteral("item"), storedSecond);
    versions[1]->setObjectValue(QStringLiteral("item"), storedFirst);
    EXPECT_EQ(labels(storedFirst->objectsValue(QStringLiteral("versions"))), (QStringList{QStringLiteral("v2"), QStringLiteral("v3")}));
    EXPECT_TRUE(storedSecond->objectsValue(QStringLiteral("versions")).isEmpty());

    // The move of v3 inside the savepoint is visible at once on both sides, and rolling back must
    // restore both sets to their state before the savepoint.
    other->beginSavepoint();
    versions[2]->setObjectValue(QStringLiteral("item"), storedSecond);
    EXPECT_EQ(labels(storedFirst->objectsValue(QStringLiteral("versions"))), QStringList{QStringLiteral("v2")});
    EXPECT_EQ(labels(storedSecond->objectsValue(QStringLiteral("versions"))), QStringList{QStringLiteral("v3")});
    other->rollbackToSavepoint();
    EXPECT_EQ(labels(storedFirst->objectsValue(QStringLiteral("versions"))), (QStringList{QStringLiteral("v2"), QStringLiteral("v3")}));
    EXPECT_TRUE(storedSecond->objectsValue(QStringLiteral("versions")).isEmpty());

    // After saving, both this context and a new one must agree that v2 and v3 remain, so the
    // rollback left no stray link in the stored rows.
    ASSERT_TRUE(other->save(nullptr));
    EXPECT_EQ(labels(storedFirst->objectsValue(QStringLiteral("versions"))), (QStringList{QStringLiteral("v2"), QStringLiteral("v3")}));
    EXPECT_EQ(labels(stack.newContext()->existingObjectWithID(first->objectID(), nullptr)->objectsValue(QStringLiteral("versions"))),
              (QStringList{QStringLiteral("v2"), QStringLiteral("v3")}));
}

TEST(Relationships, CascadeDeletesTheDestinations)
{
    Stack stack;
    auto context = stack.newContext();
    // Two items and one extra version are created. Item a ends with two versions and b with one,
    // judging by the final counts: deleting a cascades to both of its versions, leaving 1 item and
    // 1 version.
    TDWManagedObjectPtr item = addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
    version(*context, stack.libraryA, QStringLiteral("second"))->setObjectValue(QStringLiteral("item"), item);
    addItem(*context, stack.libraryA, QStringLiteral("b"), QStringLiteral("B"));
    ASSERT_TRUE(context->save(nullptr));
    // The versions are captured before the delete so each destination can be checked afterwards.
    QList<TDWManagedObjectPtr> versions = item->objectsValue(QStringLiteral("versions"));
    context->deleteObject(item);
    // Cascade marks the destinations deleted as soon as deleteObject runs, before any save.
    for (const TDWManagedObjectPtr &v : versions)
        EXPECT_TRUE(v->isDeleted());
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_EQ(count(stack, QStringLiteral("Item")), 1);
    EXPECT_EQ(count(stack, QStringLiteral("Version")), 1);
}

TEST(Relationships, NullifyClearsTheLinksThatPointedAtTheDeletedObject)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr child = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
    TDWManagedObjectPtr parent = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
    TDWManagedObjectPtr link = context->insertNewObject(QStringLiteral("Link"), stack.libraryA);
    link->setObjectValue(QStringLiteral("child"), child);
    link->setObjectValue(QStringLiteral("parent"), parent);
    ASSERT_TRUE(context->save(nullptr));
    // Nullify takes effect at delete time: the link's child reads null and the link counts as
    // updated. It keeps its parent, which the row check below confirms.
    context->deleteObject(child);
    EXPECT_FALSE(link->objectValue(QStringLiteral("child")));
    EXPECT_TRUE(link->isUpdated());
    TDWError error;
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("SELECT ifnull(child, 'null') || ':' || parent FROM Link")),
              QStringLiteral("null:%1").arg(parent->objectID().rowId()));
}

TEST(Relationships, DenyRefusesTheSaveWhileTheRelationshipIsInUse)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr parent = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
    TDWManagedObjectPtr link = context->insertNewObject(QStringLiteral("Link"), stack.libraryA);
    link->setObjectValue(QStringLiteral("parent"), parent);
    ASSERT_TRUE(context->save(nullptr));
    // Deleting an Item that a Link still names as parent makes the save fail validation, and the
    // item row stays stored.
    context->deleteObject(parent);
    TDWError error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), TDWStoreError::Validation);
    EXPECT_EQ(count(stack, QStringLiteral("Item")), 1);
    // The refused delete of the parent is still pending after the failed save. Once the link is
    // deleted too, the same save succeeds and removes the item, so the count drops from 1 to 0.
    context->deleteObject(link);
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(count(stack, QStringLiteral("Item")), 0);
}

TEST(Relationships, ObjectsOfDifferentStoresNeverPointAtEachOther)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr item = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
    // The version lives in libraryB but points at an item in libraryA. The save must fail
    // validation and write nothing, so even the item is not stored.
    version(*context, stack.libraryB, QStringLiteral("v"))->setObjectValue(QStringLiteral("item"), item);
    TDWError error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), TDWStoreError::Validation);
    EXPECT_EQ(count(stack, QStringLiteral("Item")), 0);
}

TEST(Relationships, UnassignedInsertsGoWhereTheirLinksAre)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr item = context->insertNewObject(QStringLiteral("Item"), stack.libraryB);
    // No store is given, so the save must place this version in libraryB, where the item it links
    // to lives.
    TDWManagedObjectPtr linked = version(*context, nullptr, QStringLiteral("v"));
    linked->setObjectValue(QStringLiteral("item"), item);
    TDWManagedObjectPtr owner = context->insertNewObject(QStringLiteral("Owner"));
    TDWManagedObjectPtr loose = context->insertNewObject(QStringLiteral("Item"));
    TDWError error;
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(linked->persistentStore(), stack.libraryB);
    EXPECT_EQ(owner->persistentStore(), stack.main);
    EXPECT_EQ(loose->persistentStore(), stack.libraryA); // the first store that holds items
    // libraryA is refused for an Owner with StoreNotFound, which matches Owners landing in main
    // above.
    EXPECT_FALSE(context->assignObjectToStore(context->insertNewObject(QStringLiteral("Owner")), stack.libraryA, &error));
    EXPECT_EQ(error.code(), TDWStoreError::StoreNotFound);
}

TEST(Relationships, ToOneTargetsLoadLazilyOrAllAtOnceWhenPrefetched)
{
    Stack stack;
    {
        auto context = stack.newContext();
        // Four addItem calls yield the four versions fetched below, each linked to an item titled
        // "t".
        for (int i = 0; i < 4; ++i)
            addItem(*context, stack.libraryA, QString::number(i), QStringLiteral("t"));
        ASSERT_TRUE(context->save(nullptr));
    }
    for (bool prefetching : {false, true}) {
        auto context = stack.newContext();
        TDWFetchRequest request(QStringLiteral("Version"));
        // Prefetching the "item" key path loads the targets with the fetch. Without it,
        // objectValue returns a fault that is only filled when "title" is read, so the title check
        // passes in both passes.
        if (prefetching)
            request.setRelationshipKeyPathsForPrefetching({QStringLiteral("item")});
        auto versions = context->executeFetchRequest(request, nullptr);
        ASSERT_TRUE(versions && versions->size() == 4);
        for (const TDWManagedObjectPtr &v : *versions) {
            TDWManagedObjectPtr item = v->objectValue(QStringLiteral("item"));
            ASSERT_TRUE(item);
            EXPECT_EQ(item->isFault(), !prefetching);
            EXPECT_EQ(item->stringValue(QStringLiteral("title")), QStringLiteral("t"));
        }
    }
}

TEST(Relationships, LinkToARowDeletedByAnotherContextFailsTheWholeSave)
{
    Stack stack;
    TDWManagedObjectID itemID;
    {
        auto context = stack.newContext();
        TDWManagedObjectPtr item = addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
        ASSERT_TRUE(context->save(nullptr));
        itemID = item->objectID();
    }
    // This context loads the item before another context deletes its row, so it keeps holding an
    // object whose row is gone.
    auto stale = stack.newContext();
    TDWManagedObjectPtr item = stale->existingObjectWithID(itemID, nullptr);
    ASSERT_TRUE(item);
    {
        auto other = stack.newContext();
        other->deleteObject(other->existingObjectWithID(itemID, nullptr));
        ASSERT_TRUE(other->save(nullptr));
    }
    // A new version links to the vanished item while an unrelated item is added to libraryB. The
    // bad link must fail the whole save, not just the libraryA part.
    version(*stale, stack.libraryA, QStringLiteral("orphan"))->setObjectValue(QStringLiteral("item"), item);
    addItem(*stale, stack.libraryB, QStringLiteral("elsewhere"), QStringLiteral("B"));
    TDWError error;
    EXPECT_FALSE(stale->save(&error));
    EXPECT_EQ(error.code(), TDWStoreError::Validation);
    // Version count is 0 because the earlier delete cascaded to the version addItem made. The Item
    // count shows the libraryB insert was not written either.
    EXPECT_EQ(count(stack, QStringLiteral("Version")), 0);
    EXPECT_EQ(count(stack, QStringLiteral("Item")), 0) << "no store of the failed save was written";
}

} // namespace

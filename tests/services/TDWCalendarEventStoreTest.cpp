/*
 * Tests for TDWCalendarEventStore, which opens a calendar's SQLite event store and hands out
 * managed object contexts on it. On the first open it saves a relative path, under a folder named
 * after the account, on the calendar item. One test checks the path, the file, how two contexts
 * share one store, and that a store deleted while closed is made again. The other opens several
 * calendars of one account at once from separate threads.
 */
#include "DataObjectsTestSupport.h"

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWEvent.h"
#include "dataobjects/TDWMasterStore.h"
#include "services/TDWCalendarEventStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The account whose calendars are used by every test here.
const QString Bob = QStringLiteral("bob@example.com");

class CalendarEventStoreTest : public ::testing::Test
{
protected:
    // Registers the account with its calendar service before each test.
    void SetUp() override { stack.addAccount(Bob, {QStringLiteral("calendar")}); }

    // Saves a calendar item for Bob with the given id, so that the event store can save its path
    // on that item.
    TDWDoc::Ptr addCalendar(TDWManagedObjectContext &moc, const QString &docId)
    {
        auto doc = TDWDoc::newWithMoc(moc, stack.store(Bob, QStringLiteral("calendar")));
        doc->setDocId(docId);
        doc->setService(QStringLiteral("calendar"));
        doc->setAccountUsername(Bob);
        EXPECT_TRUE(moc.save(nullptr));
        return doc;
    }

    dotest::MetadataStack stack;
};

TEST_F(CalendarEventStoreTest, TheFirstOpenSavesANewPathInTheAccountsFolderAndMakesTheFile)
{
    const TDWDoc::Ptr doc = addCalendar(*stack.moc, QStringLiteral("c1"));
    TDWCalendarEventStore store(Bob);
    // The first call has no path to use, so it picks one, saves it on the item and creates the
    // file.
    const auto first = store.getCalendarEventMoc(doc);
    ASSERT_TRUE(first);
    const QString relative = doc->databaseFilePath();
    EXPECT_TRUE(relative.startsWith(QLatin1String("bob at example dot com/")) && relative.endsWith(QLatin1String(".sqlite3")));
    // The item has no unsaved changes, which shows the path was saved before the context came
    // back.
    EXPECT_FALSE(doc->hasChanges()) << "the path is saved before the store is used";
    EXPECT_TRUE(QFileInfo::exists(TDWCalendarEventStore::absolutePath(relative)));

    // A second context on the same open store, independent of the first.
    const auto second = store.getCalendarEventMoc(doc);
    ASSERT_TRUE(second);
    // Both contexts share one coordinator, but each keeps its own unsaved objects.
    EXPECT_EQ(second->persistentStoreCoordinator(), first->persistentStoreCoordinator());
    first->insertNew<TDWEvent>(QStringLiteral("Event"))->setEventId(QStringLiteral("e1"));
    EXPECT_FALSE(TDWEvent::byEventId(QStringLiteral("e1"), *second));
    ASSERT_TRUE(first->save(nullptr));
    // Once the first context saves, the second context finds the event through the shared store.
    EXPECT_TRUE(TDWEvent::byEventId(QStringLiteral("e1"), *second));
    EXPECT_EQ(dotest::sqlite(TDWCalendarEventStore::absolutePath(relative), QStringLiteral("SELECT eventId FROM Event")), QStringLiteral("e1"));

    // Closed and deleted behind its back while the item keeps the path: made again, empty, there.
    store.close();
    // The store's files are deleted while the item still points at them.
    ASSERT_TRUE(TDWPersistentStoreCoordinator::deleteStoreFiles(TDWCalendarEventStore::absolutePath(relative), nullptr));
    const auto again = store.getCalendarEventMoc(doc);
    ASSERT_TRUE(again);
    // The path is kept, and the file made again at that path is empty.
    EXPECT_EQ(doc->databaseFilePath(), relative);
    EXPECT_FALSE(TDWEvent::byEventId(QStringLiteral("e1"), *again));
}

// Four threads open four calendars of one account at the same moment. Each must get a file of its
// own in the same account folder.
TEST_F(CalendarEventStoreTest, CalendarsOfOneAccountOpenedAtOnceShareTheAccountsFolder)
{
    constexpr int Calendars = 4;
    QList<TDWManagedObjectID> ids;
    for (int n = 0; n < Calendars; ++n)
        ids << addCalendar(*stack.moc, QStringLiteral("cal%1").arg(n))->objectID();
    std::vector<std::thread> threads;
    std::atomic<int> opened = 0;
    for (const TDWManagedObjectID &id : ids) {
        threads.emplace_back([this, &opened, id] {
            // Each thread fetches the calendar through a context of its own from the master store,
            // with a separate event store object.
            auto moc = stack.engine->masterStore().newMoc();
            auto doc = std::dynamic_pointer_cast<TDWDoc>(moc->existingObjectWithID(id, nullptr));
            TDWCalendarEventStore store(Bob);
            if (doc && store.getCalendarEventMoc(doc))
                ++opened;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(opened, Calendars);
    // Reset so that the paths saved by the threads are read fresh from the store.
    stack.moc->reset();
    QSet<QString> paths;
    for (const TDWManagedObjectID &id : ids) {
        const auto doc = std::dynamic_pointer_cast<TDWDoc>(stack.moc->existingObjectWithID(id, nullptr));
        EXPECT_TRUE(QFileInfo::exists(TDWCalendarEventStore::absolutePath(doc->databaseFilePath())));
        EXPECT_EQ(QFileInfo(doc->databaseFilePath()).path(), QStringLiteral("bob at example dot com"));
        paths.insert(doc->databaseFilePath());
    }
    // The four paths are all different.
    EXPECT_EQ(paths.size(), Calendars);
}

} // namespace

/*
 * Exercises the managed object context against real SQLite stores: values of each attribute type,
 * refused sets, setters keyed at compile time, change tracking, identifiers and their URIs, one
 * object per row, batched and failing saves, refresh, rollback, reset, savepoints, save
 * notifications, hand-written SQL and the page cache. Most tests follow one order: write and save
 * in a context inside a scope, then read through a new context from the same stack, so the values
 * come from the store rather than from objects already registered. fetchOne and itemByCode are the
 * shared way back to a single stored object, and sqliteShell checks what SQLite itself holds.
 */
#include "StoreTestModel.h"

#include "TestSupport.h"

#include "platform/store/TDWEntityDescription.h"
#include "platform/store/TDWJsonArchive.h"
#include "platform/store/TDWSqliteConnection.h"
#include "platform/store/TDWSqliteStatement.h"
#include "platform/store/TDWStoreError.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace storetest;

namespace {

QDateTime utc(const char *text)
{
    QDateTime date = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    // setTimeSpec keeps the parsed wall-clock time and only relabels it as UTC, so text without an
    // offset means that time in UTC instead of local time.
    date.setTimeSpec(Qt::UTC);
    return date;
}

// Returns the single matching object; no match, several matches or a failed fetch all give
// nullptr, so a caller's ASSERT_TRUE also catches a condition that is not unique.
TDWManagedObjectPtr fetchOne(TDWManagedObjectContext &context, const QString &entity, const QString &condition, const QVariantList &bindings)
{
    TDWFetchRequest request(entity);
    // Conditions in these tests name columns through the alias t, as in "t.code = ?", with one
    // binding per placeholder.
    request.setSqlCondition(condition, bindings);
    auto found = context.executeFetchRequest(request, nullptr);
    return found && found->size() == 1 ? found->first() : nullptr;
}

TDWManagedObjectPtr itemByCode(TDWManagedObjectContext &context, const QString &code)
{
    // Each test gives its items distinct codes, so a code is expected to match exactly one Item.
    return fetchOne(context, QStringLiteral("Item"), QStringLiteral("t.code = ?"), {code});
}

TEST(ManagedObjectContext, ValuesOfEveryTypeRoundTripThroughTheStore)
{
    Stack stack;
    // Archived below and compared as a map after unarchiving, so both the boolean and the
    // millisecond date must survive being stored as an archive column.
    const QVariantMap extra{{QStringLiteral("flag"), true}, {QStringLiteral("when"), utc("2020-02-03T04:05:06.789")}};
    {
        auto context = stack.newContext();
        // This owner sets every attribute; the second owner sets only its name, to check defaults
        // and missing values.
        TDWManagedObjectPtr full = context->insertNewObject(QStringLiteral("Owner"));
        full->setValue(QStringLiteral("name"), QStringLiteral("Ana Ünal"));
        full->setValue(QStringLiteral("active"), true);
        full->setValue(QStringLiteral("joined"), utc("2001-01-01T00:01:00.250"));
        full->setValue(QStringLiteral("score"), 2.5);
        full->setValue(QStringLiteral("photo"), QByteArray("\x00\x01\xff", 3));
        full->setValue(QStringLiteral("extra"), TDWJsonArchive::archive(extra));
        context->insertNewObject(QStringLiteral("Owner"))->setValue(QStringLiteral("name"), QStringLiteral("Empty"));
        TDWError error;
        // Saving inside the scope destroys this context before the reads, so nothing registered
        // here can answer them.
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    }
    // A new context has no registered objects, so each value below is read from SQLite.
    auto context = stack.newContext();
    TDWManagedObjectPtr full = fetchOne(*context, QStringLiteral("Owner"), QStringLiteral("t.name = ?"), {QStringLiteral("Ana Ünal")});
    ASSERT_TRUE(full);
    EXPECT_EQ(full->stringValue(QStringLiteral("name")), QStringLiteral("Ana Ünal"));
    EXPECT_TRUE(full->boolValue(QStringLiteral("active")));
    EXPECT_EQ(full->dateValue(QStringLiteral("joined")), utc("2001-01-01T00:01:00.250"));
    EXPECT_EQ(full->doubleValue(QStringLiteral("score")), 2.5);
    EXPECT_EQ(full->dataValue(QStringLiteral("photo")), QByteArray("\x00\x01\xff", 3));
    // Comparing whole maps checks every key of the archive and its type at once, not just that
    // some bytes came back.
    EXPECT_EQ(TDWJsonArchive::unarchive(full->dataValue(QStringLiteral("extra")), nullptr).toMap(), extra);

    TDWManagedObjectPtr empty = fetchOne(*context, QStringLiteral("Owner"), QStringLiteral("t.name = ?"), {QStringLiteral("Empty")});
    ASSERT_TRUE(empty);
    // The fallback passed is true, so a false result can only come from a stored value: the
    // attribute's declared default was written for the owner that never set it.
    EXPECT_FALSE(empty->boolValue(QStringLiteral("active"), true)) << "the declared default is stored";
    // joined was never set and has no default, so it reads back as a null QVariant.
    EXPECT_TRUE(empty->value(QStringLiteral("joined")).isNull());
    // score was never set, so integerValue falls back to -1 instead of reading some stored number.
    EXPECT_EQ(empty->integerValue(QStringLiteral("score"), -1), -1);

    // The storage convention other SQL relies on: seconds since 2001 as REAL, booleans as 0/1, archives as text.
    EXPECT_EQ(sqliteShell(stack.main->path(), QStringLiteral("SELECT joined, active, typeof(extra) FROM Owner WHERE name = 'Ana Ünal'")),
              QStringLiteral("60.25|1|text"));
}

// Each wrong set below must leave the earlier value and write one log line.
TEST(ManagedObjectContext, ValuesOfAnotherTypeAreRefused)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr owner = context->insertNewObject(QStringLiteral("Owner"));
    owner->setValue(QStringLiteral("score"), 1.5);
    // The capture starts after the valid set of 1.5, so only the three refusals that follow are
    // counted.
    tdwtest::LogCapture log;
    owner->setValue(QStringLiteral("score"), QStringLiteral("many"));
    owner->setValue(QStringLiteral("joined"), QStringLiteral("yesterday"));
    // A key the entity does not declare is refused like a value of the wrong type, and is the
    // third logged line.
    owner->setValue(QStringLiteral("nope"), 1);
    EXPECT_EQ(owner->doubleValue(QStringLiteral("score")), 1.5);
    EXPECT_TRUE(owner->value(QStringLiteral("joined")).isNull());
    EXPECT_EQ(log.lines().size(), 3);
    // Integers of any width are kept as 64-bit values.
    owner->setValue(QStringLiteral("score"), 3);
    // score is a Double attribute, so the integer 3 is held as a Double rather than as an integer
    // type.
    EXPECT_EQ(owner->value(QStringLiteral("score")).metaType().id(), QMetaType::Double);
}

// An entity class whose setters name their keys where they are compiled.
class Note : public TDWManagedObject
{
public:
    // The key is a template argument, so the setter can look up its slot once and reuse it, as the
    // layout test below checks.
    void setTitle(const QString &title) { setValue<u"title">(title); }
    // Takes qint64 to match the Integer type noteModel gives the pages attribute.
    void setPages(qint64 pages) { setValue<u"pages">(pages); }
};

// A model of one entity "Note" whose attributes are declared in `keys` order.
std::shared_ptr<const TDWManagedObjectModel> noteModel(const QStringList &keys)
{
    // Every call makes a fresh model, so each layout below gets its own entity with its own slot
    // order.
    auto model = std::make_shared<TDWManagedObjectModel>(QStringLiteral("notes"));
    // The factory makes a Note, which is what lets the tests dynamic_pointer_cast inserted objects
    // to Note.
    TDWEntityDescription &note = model->addEntity(QStringLiteral("Note"), {QStringLiteral("main")}, [] { return std::make_shared<Note>(); });
    for (const QString &key : keys)
        note.addAttribute(key, key == QLatin1String("pages") ? TDWAttributeType::Integer : TDWAttributeType::String);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(model->finalize(nullptr));
    return model;
}

// A setter keeps the slot it found for the entity it last served: objects of
// models that place the key elsewhere, served in turn on one thread, and a
// model made where a freed one was, each get the value in their own slot.
TEST(ManagedObjectContext, SettersNamedAtCompileTimeFindTheirKeyInEveryLayout)
{
    // Declaration orders differ per layout: title first, last or in the middle, and pages
    // likewise, so a slot remembered for one layout is wrong for the others.
    const QList<QStringList> layouts{{QStringLiteral("title"), QStringLiteral("pages")},
                                     {QStringLiteral("pages"), QStringLiteral("other"), QStringLiteral("title")},
                                     {QStringLiteral("other"), QStringLiteral("title"), QStringLiteral("pages")}};
    // The contexts vector is destroyed at the end of each round, freeing its models, so the second
    // round's models can be made where freed ones were.
    for (int round = 0; round < 2; ++round) {
        // Each context holds a coordinator built on its own model, so the three layouts stay alive
        // for the whole round.
        std::vector<std::unique_ptr<TDWManagedObjectContext>> contexts;
        for (const QStringList &keys : layouts)
            contexts.push_back(std::make_unique<TDWManagedObjectContext>(std::make_shared<TDWPersistentStoreCoordinator>(noteModel(keys))));
        // Two turns over the three layouts make each setter serve a different entity on every
        // call, alternating back and forth on this one thread.
        for (int turn = 0; turn < 2; ++turn) {
            for (qsizetype i = 0; i < layouts.size(); ++i) {
                auto note = std::dynamic_pointer_cast<Note>(contexts[i]->insertNewObject(QStringLiteral("Note")));
                ASSERT_TRUE(note);
                const QString title = QStringLiteral("note %1.%2.%3").arg(round).arg(turn).arg(i);
                note->setTitle(title);
                note->setPages(i + 10);
                // Reading by name goes through the entity's own lookup, so it finds the value only
                // if the setter wrote it into this layout's slot.
                EXPECT_EQ(note->stringValue(QStringLiteral("title")), title);
                EXPECT_EQ(note->integerValue(QStringLiteral("pages")), i + 10);
                // Only layouts with an "other" attribute can show a value written into a wrong
                // slot, so that slot must stay null.
                if (layouts[i].contains(QStringLiteral("other"))) {
                    EXPECT_TRUE(note->value(QStringLiteral("other")).isNull());
                }
            }
        }
    }
    // A key the entity lacks is refused at every set, as a set by name is.
    auto model = noteModel({QStringLiteral("pages")});
    // This entity declares only pages, so setTitle has no slot to find at all.
    TDWManagedObjectContext context(std::make_shared<TDWPersistentStoreCoordinator>(model));
    auto note = std::dynamic_pointer_cast<Note>(context.insertNewObject(QStringLiteral("Note")));
    tdwtest::LogCapture log;
    note->setTitle(QStringLiteral("lost"));
    note->setTitle(QStringLiteral("lost again"));
    note->setPages(3);
    // Both setTitle calls log, so a refusal is not remembered and skipped on the second set;
    // setPages logs nothing.
    EXPECT_EQ(log.lines().size(), 2);
    EXPECT_EQ(note->integerValue(QStringLiteral("pages")), 3);
}

// A stored object changes only when a set gives another value: the same value
// again, or nothing for nothing, leaves it unchanged; a null string given for a
// stored empty one is no value, though the two compare equal.
TEST(ManagedObjectContext, SettingTheStoredValueAgainChangesNothing)
{
    // One stored owner is made here and re-fetched by every row below, each time in a new context.
    Stack stack;
    {
        auto context = stack.newContext();
        TDWManagedObjectPtr owner = context->insertNewObject(QStringLiteral("Owner"));
        // A non-null empty string, so the last two rows can tell an equal empty string from a null
        // one.
        owner->setValue(QStringLiteral("name"), QString(QLatin1String("")));
        // Setting active to true also gives fetchOne its condition t.active = 1 for finding this
        // row.
        owner->setValue(QStringLiteral("active"), true);
        owner->setValue(QStringLiteral("joined"), utc("2001-01-01T00:01:00.250"));
        owner->setValue(QStringLiteral("score"), 2.5);
        ASSERT_TRUE(context->save(nullptr));
    }
    // Rows: the same value leaves no change; 2 against a stored 2.5 changes; the same instant at
    // another offset does not; photo was never set, so a null byte array or an invalid QVariant is
    // nothing for nothing; a null string against the stored empty one changes.
    const struct
    {
        const char *key;
        QVariant value;
        bool changes;
    } rows[] = {
        {"active", true, false},
        {"active", false, true},
        {"score", 2.5, false},
        {"score", 2, true},
        {"joined", utc("2001-01-01T00:01:00.250"), false},
        {"joined", utc("2001-01-01T00:01:00.250").toOffsetFromUtc(3600), false}, // the same instant
        {"joined", QDateTime(), true},
        {"photo", QByteArray(), false},
        {"photo", QVariant(), false},
        {"name", QString(QLatin1String("")), false},
        {"name", QString(), true},
    };
    // Each row fetches into a new context and saves nothing, so every row starts from the same
    // stored state.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        auto context = stack.newContext();
        TDWManagedObjectPtr owner = fetchOne(*context, QStringLiteral("Owner"), QStringLiteral("t.active = 1"), {});
        ASSERT_TRUE(owner);
        owner->setValue(QString::fromLatin1(row.key), row.value);
        // Both the object and its context must agree on whether there is something to save.
        EXPECT_EQ(owner->hasChanges(), row.changes) << row.value.toString().toStdString();
        EXPECT_EQ(context->hasChanges(), row.changes);
    }
}

// An Integer attribute holds signed 64-bit values: a number outside that range is
// refused with a log line rather than stored with another value (2^64-1 as -1).
TEST(ManagedObjectContext, IntegersOutsideTheSignedRangeAreRefused)
{
    // The Setting entity's "value" attribute is the Integer attribute every row below sets.
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr setting = context->insertNewObject(QStringLiteral("Setting"));
    const struct
    {
        const char *name;
        QVariant value;
        QVariant stored; // null: refused, the earlier value stays
    } rows[] = {
        {"largest signed", QVariant(std::numeric_limits<qint64>::max()), QVariant(std::numeric_limits<qint64>::max())},
        {"unsigned within range", QVariant(quint64(1600000000000000001ULL)), QVariant(qlonglong(1600000000000000001LL))},
        {"2^63", QVariant(quint64(9223372036854775808ULL)), QVariant()},
        {"2^64-1", QVariant::fromValue(std::numeric_limits<ulong>::max()), QVariant()},
        {"real rounded", QVariant(2.5), QVariant(qlonglong(3))},
        {"real beyond 2^63", QVariant(1e30), QVariant()},
        {"not a number", QVariant(std::nan("")), QVariant()},
    };
    // Rows: the largest signed value and an unsigned one below 2^63 are kept as qlonglong, 2.5
    // becomes 3, and 2^63, 2^64-1, 1e30 and NaN are refused.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Reset to 7 before each row and before the capture starts, so a refused set shows 7
        // rather than the earlier row's value, and the reset is not counted.
        setting->setValue(QStringLiteral("value"), qlonglong(7));
        tdwtest::LogCapture log;
        setting->setValue(QStringLiteral("value"), row.value);
        const QVariant held = setting->value(QStringLiteral("value"));
        // A null stored column in the row means refused, so the value set just before must still
        // be held.
        EXPECT_EQ(held, row.stored.isNull() ? QVariant(qlonglong(7)) : row.stored);
        // Whatever the given type (quint64, ulong or double), the held value is always a
        // qlonglong.
        EXPECT_EQ(held.metaType().id(), QMetaType::LongLong);
        // Exactly one log line for a refusal and none for a kept or converted value.
        EXPECT_EQ(log.lines().size(), row.stored.isNull() ? 1 : 0);
    }
}

TEST(ManagedObjectContext, NullStringsInvalidDatesAndNullDataAreNoValue)
{
    Stack stack;
    {
        auto context = stack.newContext();
        TDWManagedObjectPtr owner = context->insertNewObject(QStringLiteral("Owner"));
        // A null string, an invalid date and a null byte array are each no value, so SQL NULL is
        // written for all three.
        owner->setValue(QStringLiteral("name"), QString());
        owner->setValue(QStringLiteral("joined"), QDateTime());
        owner->setValue(QStringLiteral("photo"), QByteArray());
        // The null string reads back as a null QVariant rather than as an empty string.
        EXPECT_TRUE(owner->value(QStringLiteral("name")).isNull());
        TDWManagedObjectPtr empty = context->insertNewObject(QStringLiteral("Owner"));
        empty->setValue(QStringLiteral("name"), QStringLiteral(""));
        // QByteArray("") is empty but not null, so it is stored as a zero-length blob; joined is
        // never set for this owner and stays NULL.
        empty->setValue(QStringLiteral("photo"), QByteArray(""));
        ASSERT_TRUE(context->save(nullptr));
    }
    // Rows ordered by pk; the expected output puts the first inserted owner on the first line and
    // the second owner on the next.
    EXPECT_EQ(sqliteShell(stack.main->path(), QStringLiteral("SELECT typeof(name), typeof(joined), typeof(photo) FROM Owner ORDER BY pk")),
              QStringLiteral("null|null|null\ntext|null|blob"));
}

TEST(ManagedObjectContext, PermanentIdentifiersAndTheirURIsSurviveARestart)
{
    QString folder;
    QUrl uri;
    TDWManagedObjectID id;
    {
        Stack stack;
        folder = stack.folder;
        auto context = stack.newContext();
        TDWManagedObjectPtr item = addItem(*context, stack.libraryB, QStringLiteral("x"), QStringLiteral("X"));
        // Before a save the object holds a temporary identifier.
        EXPECT_TRUE(item->objectID().isTemporaryID());
        // A temporary URI has no host and its path begins "/Item/t"; only the first 20 characters
        // are compared, since the rest varies.
        EXPECT_EQ(item->objectID().uriRepresentation().toString().left(20), QStringLiteral("x-tidewell:///Item/t"));
        ASSERT_TRUE(context->save(nullptr));
        // Taken after the save, which replaces the temporary identifier with a permanent one.
        id = item->objectID();
        EXPECT_FALSE(id.isTemporaryID());
        uri = id.uriRepresentation();
        // Permanent form: the store identifier as host, then the entity name, then "p" and the row
        // id.
        EXPECT_EQ(uri.toString(), QStringLiteral("x-tidewell://%1/Item/p%2").arg(stack.libraryB->identifier()).arg(id.rowId()));
    }
    // A second Stack on the same folder reopens the files with a new coordinator, so the URI must
    // resolve without anything kept in memory.
    Stack restarted(folder);
    // Re-parsing the URI from its text mirrors a URI read back from somewhere it was saved as a
    // string.
    const TDWManagedObjectID resolved = restarted.coordinator->managedObjectIDForURIRepresentation(QUrl(uri.toString()));
    EXPECT_EQ(resolved, id);
    auto context = restarted.newContext();
    TDWManagedObjectPtr item = context->existingObjectWithID(resolved, nullptr);
    ASSERT_TRUE(item);
    EXPECT_EQ(std::dynamic_pointer_cast<Item>(item)->code(), QStringLiteral("x"));

    const QString store = restarted.libraryB->identifier();
    // Each must resolve to a null identifier: another scheme, a store identifier no store has, an
    // entity the model lacks, Owner under this store's identifier, row 0, a row that is no number,
    // no "p" prefix, the temporary form, and an extra path segment.
    for (const QString &bad : {QStringLiteral("http://%1/Item/p1").arg(store), QStringLiteral("x-tidewell://%1/Item/p1").arg(QStringLiteral("0000")),
                               QStringLiteral("x-tidewell://%1/Nope/p1").arg(store), QStringLiteral("x-tidewell://%1/Owner/p1").arg(store),
                               QStringLiteral("x-tidewell://%1/Item/p0").arg(store), QStringLiteral("x-tidewell://%1/Item/pabc").arg(store),
                               QStringLiteral("x-tidewell://%1/Item/1").arg(store), QStringLiteral("x-tidewell:///Item/t5"),
                               QStringLiteral("x-tidewell://%1/Item/p1/extra").arg(store)})
        EXPECT_TRUE(restarted.coordinator->managedObjectIDForURIRepresentation(QUrl(bad)).isNull()) << bad.toStdString();
}

TEST(ManagedObjectContext, IdentifiersOfEqualNamesAreEqualWhereverTheyAreMade)
{
    // Each thread makes its identifiers from strings of its own, with the
    // names it met last remembered per thread.
    const auto make = [](const char *store, const char *entity, qint64 row) {
        return TDWManagedObjectID::permanent(QString::fromLatin1(store), QString::fromLatin1(entity), row);
    };
    // One slot per thread, each written only by its own thread and read only after the joins.
    std::vector<TDWManagedObjectID> made(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < made.size(); ++i)
        threads.emplace_back([&made, &make, i] {
            // Twenty other names are made first, so whatever the thread remembers of recent names
            // is filled with other strings before the target is made.
            for (int other = 0; other < 20; ++other)
                make("elsewhere", QByteArray::number(other).constData(), 1);
            made[i] = make("store-a", "Item", 7);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const TDWManagedObjectID &id : made) {
        // Identifiers made on different threads from equal strings must compare equal and hash
        // alike, so they work as QHash keys.
        EXPECT_EQ(id, make("store-a", "Item", 7));
        EXPECT_EQ(qHash(id), qHash(make("store-a", "Item", 7)));
        EXPECT_EQ(id.storeIdentifier(), QStringLiteral("store-a"));
        EXPECT_EQ(id.entityName(), QStringLiteral("Item"));
    }
    const TDWManagedObjectID id = make("store-a", "Item", 7);
    // A different store, entity or row, a temporary identifier and a default one are each unequal.
    for (const TDWManagedObjectID &other : {make("store-b", "Item", 7), make("store-a", "Owner", 7), make("store-a", "Item", 8),
                                            TDWManagedObjectID::temporary(QStringLiteral("Item")), TDWManagedObjectID()})
        EXPECT_NE(id, other) << other.uriRepresentation().toString().toStdString();
    // An empty entity name gives a null identifier rather than a permanent one.
    EXPECT_TRUE(make("store-a", "", 7).isNull());
    EXPECT_TRUE(TDWManagedObjectID().storeIdentifier().isEmpty());
    // A QVariant keeps an identifier without a copy of its own on the heap.
    EXPECT_EQ(QVariant::fromValue(id).value<TDWManagedObjectID>(), id);
    EXPECT_TRUE(QVariant::Private::canUseInternalSpace(QMetaType::fromType<TDWManagedObjectID>().iface()));
}

// Objects of one context are unique per row, and the context does not keep them alive on its own.
TEST(ManagedObjectContext, OneObjectPerRowAndObjectsNoOneHoldsAreReleased)
{
    Stack stack;
    {
        auto context = stack.newContext();
        for (const char *code : {"a", "b", "c"})
            addItem(*context, stack.libraryA, QString::fromLatin1(code), QStringLiteral("t"));
        ASSERT_TRUE(context->save(nullptr));
    }
    auto context = stack.newContext();
    {
        // Both lists live only in this scope, so they are the only holders of the objects.
        auto first = context->executeFetchRequest(TDWFetchRequest(QStringLiteral("Item")), nullptr);
        auto second = context->executeFetchRequest(TDWFetchRequest(QStringLiteral("Item")), nullptr);
        ASSERT_TRUE(first && second && first->size() == 3);
        for (int i = 0; i < 3; ++i) {
            // The second fetch returns the same instances as the first, not copies of the rows.
            EXPECT_EQ(first->at(i), second->at(i));
            EXPECT_EQ(context->objectWithID(first->at(i)->objectID()), first->at(i));
        }
        // Three objects are registered while the lists hold them.
        EXPECT_EQ(context->registeredObjectCount(), 3);
    }
    // With the lists gone, no object is left registered: the registration alone does not hold an
    // object.
    EXPECT_EQ(context->registeredObjectCount(), 0);
}

TEST(ManagedObjectContext, RowIdsAreNeverGivenToAnotherObject)
{
    QString folder;
    qint64 highest = 0;
    qint64 reserved = 0;
    {
        Stack stack;
        folder = stack.folder;
        auto context = stack.newContext();
        QList<TDWManagedObjectPtr> items;
        for (const char *code : {"a", "b", "c"})
            items.append(addItem(*context, stack.libraryA, QString::fromLatin1(code), QStringLiteral("t")));
        ASSERT_TRUE(context->save(nullptr));
        // The last item has the highest row id so far; deleting and saving it frees that row.
        highest = items.last()->objectID().rowId();
        context->deleteObject(items.last());
        ASSERT_TRUE(context->save(nullptr));

        // A reserved id stays used even when its object is never saved.
        TDWManagedObjectPtr unsaved = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
        TDWError error;
        // Reserves a row id for an object that has not been saved.
        ASSERT_TRUE(context->obtainPermanentIDsForObjects({unsaved}, &error)) << error.description().toStdString();
        EXPECT_FALSE(unsaved->objectID().isTemporaryID());
        EXPECT_TRUE(unsaved->isInserted());
        reserved = unsaved->objectID().rowId();
        // Greater than the deleted row's id, so a freed id is not handed out again.
        EXPECT_GT(reserved, highest);
        // Drops the unsaved object; its reserved id must still count as used.
        context->rollback();
    }
    // After reopening, a new row's id is still above the reservation, so the reservation lasts
    // beyond this run.
    Stack reopened(folder);
    auto context = reopened.newContext();
    TDWManagedObjectPtr item = addItem(*context, reopened.libraryA, QStringLiteral("d"), QStringLiteral("t"));
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_GT(item->objectID().rowId(), reserved);
}

TEST(ManagedObjectContext, ObtainedIdentifiersAreUsedBySaveAndByLinksToThem)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr item = context->insertNewObject(QStringLiteral("Item"), stack.libraryA);
    TDWManagedObjectPtr version = context->insertNewObject(QStringLiteral("Version"), stack.libraryA);
    // The link is set while the item still has a temporary identifier.
    version->setObjectValue(QStringLiteral("item"), item);
    ASSERT_TRUE(context->obtainPermanentIDsForObjects({item}, nullptr));
    const TDWManagedObjectID id = item->objectID();
    // After the identifiers are obtained, the link reports the item's permanent identifier instead
    // of its earlier temporary one.
    EXPECT_EQ(version->objectIDValue(QStringLiteral("item")), id);
    EXPECT_EQ(context->objectWithID(id), item);
    ASSERT_TRUE(context->save(nullptr));
    // The save keeps the identifier obtained before it rather than assigning another.
    EXPECT_EQ(item->objectID(), id);
    auto other = stack.newContext();
    // A second context reads the saved version's link from the store, where it must name the same
    // identifier.
    TDWManagedObjectPtr stored = other->existingObjectWithID(version->objectID(), nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->objectIDValue(QStringLiteral("item")), id);
}

TEST(ManagedObjectContext, SaveWritesOnlyChangedPropertiesSoOtherContextsEditsSurvive)
{
    Stack stack;
    {
        auto context = stack.newContext();
        TDWManagedObjectPtr item = addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("T"));
        item->setValue(QStringLiteral("size"), 1);
        ASSERT_TRUE(context->save(nullptr));
    }
    auto first = stack.newContext();
    auto second = stack.newContext();
    // Two contexts hold separate objects for the same row.
    TDWManagedObjectPtr mine = itemByCode(*first, QStringLiteral("a"));
    TDWManagedObjectPtr theirs = itemByCode(*second, QStringLiteral("a"));
    ASSERT_TRUE(mine && theirs);
    mine->setValue(QStringLiteral("title"), QStringLiteral("Mine"));
    theirs->setValue(QStringLiteral("size"), 2);
    // Only the changed attribute is listed; title and size came from the store and are not
    // changes.
    EXPECT_EQ(mine->changedValues().keys(), QStringList{QStringLiteral("title")});
    ASSERT_TRUE(first->save(nullptr));
    // The second save writes only size, so the title the first save wrote survives.
    ASSERT_TRUE(second->save(nullptr));
    auto check = stack.newContext();
    TDWManagedObjectPtr stored = itemByCode(*check, QStringLiteral("a"));
    EXPECT_EQ(stored->stringValue(QStringLiteral("title")), QStringLiteral("Mine"));
    EXPECT_EQ(stored->integerValue(QStringLiteral("size")), 2);
}

// Rows of one save that change different columns each get their own columns
// written, also when rows before them changed others.
TEST(ManagedObjectContext, OneSaveWritesEachRowsOwnChangedColumns)
{
    Stack stack;
    const QStringList codes{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    {
        auto context = stack.newContext();
        for (const QString &code : codes)
            addItem(*context, stack.libraryA, code, QStringLiteral("T"))->setValue(QStringLiteral("size"), 1);
        ASSERT_TRUE(context->save(nullptr));
    }
    // a and b change only the title, c only the size, d both, so consecutive rows change different
    // sets of columns.
    const struct
    {
        const char *code;
        QVariant title;
        QVariant size;
    } changes[] = {
        {"a", QStringLiteral("A"), {}},
        {"b", QStringLiteral("B"), {}},
        {"c", {}, 3},
        {"d", QStringLiteral("D"), 4},
    };
    {
        auto context = stack.newContext();
        for (const auto &change : changes) {
            TDWManagedObjectPtr item = itemByCode(*context, QString::fromLatin1(change.code));
            ASSERT_TRUE(item);
            if (change.title.isValid())
                item->setValue(QStringLiteral("title"), change.title);
            if (change.size.isValid())
                item->setValue(QStringLiteral("size"), change.size);
        }
        ASSERT_TRUE(context->save(nullptr));
    }
    auto check = stack.newContext();
    for (const auto &change : changes) {
        SCOPED_TRACE(change.code);
        TDWManagedObjectPtr stored = itemByCode(*check, QString::fromLatin1(change.code));
        ASSERT_TRUE(stored);
        // Attributes a row did not change must keep the seeded "T" and 1.
        EXPECT_EQ(stored->stringValue(QStringLiteral("title")), change.title.isValid() ? change.title.toString() : QStringLiteral("T"));
        EXPECT_EQ(stored->integerValue(QStringLiteral("size")), change.size.isValid() ? change.size.toLongLong() : 1);
    }
}

// Text is stored as UTF-8; a lone surrogate (no character) becomes a
// question mark, as Qt's conversion makes it, and costs none of the characters after it.
TEST(ManagedObjectContext, TextIsStoredAsUtf8AndALoneSurrogateLosesNothingAfterIt)
{
    Stack stack;
    // The third text starts with a lone high surrogate and the fourth ends with a lone low
    // surrogate; the first two are valid text, one with a character outside the basic plane.
    const QString texts[] = {QStringLiteral("Ünal \u00e9 \u4e2d"), QString::fromUtf8("\xF0\x9F\x98\x80 face"),
                             QString(QChar(0xD800)) + QStringLiteral("after"), QStringLiteral("tail") + QChar(0xDC00)};
    {
        auto context = stack.newContext();
        int n = 0;
        for (const QString &text : texts)
            addItem(*context, stack.libraryA, QString::number(n++), text);
        ASSERT_TRUE(context->save(nullptr));
    }
    auto check = stack.newContext();
    int n = 0;
    for (const QString &text : texts) {
        SCOPED_TRACE(n);
        TDWManagedObjectPtr stored = itemByCode(*check, QString::number(n++));
        ASSERT_TRUE(stored);
        // The expectation goes through Qt's own UTF-8 round trip, so it holds whatever Qt puts in
        // place of a lone surrogate.
        EXPECT_EQ(stored->stringValue(QStringLiteral("title")), QString::fromUtf8(text.toUtf8()));
    }
    // The lone surrogate becomes a single "?" and the text after it is intact.
    EXPECT_EQ(QString::fromUtf8(texts[2].toUtf8()), QStringLiteral("?after"));
}

// A save writes the rows of an entity several to a statement while enough are
// left, and the rest one at a time: every row, whichever way it was written and
// in whichever order its objects were made, holds its own values and links, and
// a statement used again (the next save's) binds nothing left from its last use.
// A text's bytes go where the same index's text before it was: the titles take
// turns at lengths far apart, some not ASCII, one with a lone surrogate.
TEST(ManagedObjectContext, RowsWrittenSeveralToAStatementKeepEachRowsValues)
{
    Stack stack;
    // Two full batches of InsertBatchRows rows, with three rows left over to be written one at a
    // time.
    const int count = 2 * TDWEntityDescription::InsertBatchRows + 3;
    // Five kinds in turn: 40 copies of a text with a non-ASCII letter, a short CJK text, a text
    // with a lone surrogate, a short ASCII text and a null string, so neighbouring rows bind texts
    // of very different lengths.
    auto title = [](int i) {
        switch (i % 5) {
        case 0:
            return QStringLiteral("Titel \u00c4 %1 ").arg(i).repeated(40);
        case 1:
            return QStringLiteral("\u4e2d%1").arg(i);
        case 2:
            return QStringLiteral("Titel \u00c4 %1").arg(i) + QChar(0xD800);
        case 3:
            return QStringLiteral("t%1").arg(i);
        default:
            return QString();
        }
    };
    // What the store gives back for a text: its UTF-8 conversion decoded again.
    auto stored = [](const QString &text) { return QString::fromUtf8(text.toUtf8()); };
    // Two saves in separate contexts, so the second save uses the statements again after the
    // first.
    for (int save = 0; save < 2; ++save) {
        auto context = stack.newContext();
        for (int i = 0; i < count; ++i) {
            const QString code = QStringLiteral("%1-%2").arg(save).arg(i);
            TDWManagedObjectPtr item = addItem(*context, stack.libraryA, code, title(i));
            // Every third row skips size, so a value bound for an earlier row must not end up in
            // that row's column.
            if (i % 3 != 1)
                item->setValue(QStringLiteral("size"), qint64(i) * 1000);
            TDWManagedObjectPtr version = context->insertNewObject(QStringLiteral("Version"), stack.libraryA);
            version->setValue(QStringLiteral("label"), code);
            // Each version is i seconds after the same instant, so its integer seconds differ row
            // by row.
            version->setValue(QStringLiteral("seen"), utc("2020-01-01T00:00:00").addSecs(i));
            version->setObjectValue(QStringLiteral("item"), item);
        }
        TDWError error;
        ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    }
    QStringList expected;
    for (int save = 0; save < 2; ++save)
        for (int i = 0; i < count; ++i) {
            const QString code = QStringLiteral("%1-%2").arg(save).arg(i);
            // Columns: code, title, the case-folded title in title__ci, size or empty for NULL,
            // the version's label, then its seconds, which grow by one with i as seen does.
            expected.append(QStringLiteral("%1|%2|%3|%4|%5|%6")
                                .arg(code, stored(title(i)), stored(title(i).toCaseFolded()), i % 3 != 1 ? QString::number(i * 1000) : QString(), code)
                                .arg(1577836800 - 978307200 + i));
        }
    // Joined on the version's link, so each version must point at its own item; ordered by pk to
    // follow the order the rows were made in.
    EXPECT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("SELECT i.code, i.title, i.title__ci, i.size, v.label, CAST(v.seen AS INTEGER) "
                                                                 "FROM Item i JOIN Version v ON v.item = i.pk AND v.seen IS NOT NULL ORDER BY i.pk"))
                  .split(QLatin1Char('\n')),
              expected);
}

// While it lives, connections opened after it count the statement journals
// SQLite moves to files (it opens them through the connection's file layer).
class StatementJournalFiles
{
public:
    StatementJournalFiles()
    {
        // The library's set-up runs before its first use; registering a file
        // layer would be that use.
        TDWSqliteConnection::open(QStringLiteral(":memory:"), {}, nullptr);
        // sqlite3_vfs_find(nullptr) gives the default file layer, which the set-up of the line
        // above has already put in place.
        m_real = sqlite3_vfs_find(nullptr);
        // A copy of the default layer's table; only its name, app data and xOpen are replaced
        // below, the rest stay as they were.
        m_vfs = *m_real;
        m_vfs.zName = "tdw-test-counting";
        // pAppData lets the captureless xOpen find this object.
        m_vfs.pAppData = this;
        // A lambda without captures converts to the plain function pointer the C struct requires.
        m_vfs.xOpen = [](sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags) {
            auto *self = static_cast<StatementJournalFiles *>(vfs->pAppData);
            // Only opens flagged as statement journals are counted.
            if (flags & SQLITE_OPEN_SUBJOURNAL)
                ++self->m_opened;
            // Passes the real layer's own struct, so the file is opened exactly as without this
            // wrapper.
            return self->m_real->xOpen(self->m_real, name, file, flags, outFlags);
        };
        // Registered as the default, so every connection opened from here on goes through it.
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~StatementJournalFiles()
    {
        sqlite3_vfs_unregister(&m_vfs);
        // Puts the real layer back as the default.
        sqlite3_vfs_register(m_real, 1);
    }
    int opened() const { return m_opened; }

private:
    sqlite3_vfs *m_real = nullptr;
    // The registered struct lives inside this object; the atomic member makes the class
    // non-copyable, which keeps the object, and so this struct, in one place while it is
    // registered.
    sqlite3_vfs m_vfs = {};
    // Atomic because xOpen runs on whichever thread opens a file.
    std::atomic<int> m_opened{0};
};

// A save of a listing's worth of new rows with indexed texts (each statement
// of sixteen rows changing pages all over its indexes) writes no statement
// journal to a file: a failing statement fails the whole save, so none is kept.
TEST(ManagedObjectContext, ALargeSaveWritesNoStatementJournalToAFile)
{
    // Made before the stack so its connections use the counting layer, and destroyed after it.
    StatementJournalFiles journals;
    Stack stack;
    auto context = stack.newContext();
    for (int i = 0; i < 2000; ++i) {
        // A hash's 128 hex characters spread the keys over the indexes; codes take the first 40
        // characters and titles twice the text, 256 characters.
        const QString text = QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha512).toHex());
        addItem(*context, stack.libraryA, text.left(40), text + text);
    }
    TDWError error;
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    // No statement journal file was opened during the whole save.
    EXPECT_EQ(journals.opened(), 0);
    // One Version per Item, as these counts expect after only addItem calls.
    EXPECT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("SELECT count(*) FROM Item; SELECT count(*) FROM Version")),
              QStringLiteral("2000\n2000"));
}

// An insert that fails part way through a statement of several rows (a row
// id taken behind the store's back) fails the save: the store keeps none of
// its rows, not those of earlier statements nor the failing one's first rows,
// and the context keeps its changes for another try.
TEST(ManagedObjectContext, AnInsertFailingPartWayFailsTheSaveAndWritesNothing)
{
    Stack stack;
    auto context = stack.newContext();
    QList<TDWManagedObjectPtr> items;
    for (int i = 0; i < 2 * TDWEntityDescription::InsertBatchRows + 3; ++i)
        items.append(addItem(*context, stack.libraryA, QStringLiteral("c%1").arg(i), QStringLiteral("t%1").arg(i)));
    TDWError error;
    // Obtaining the identifiers first makes the row ids known before the save runs.
    ASSERT_TRUE(context->obtainPermanentIDsForObjects(items, &error)) << error.description().toStdString();
    // Index InsertBatchRows is the first row of the second batch, so this is its fifth row:
    // earlier rows of the same statement and a whole earlier statement come before it.
    const qint64 taken = items[TDWEntityDescription::InsertBatchRows + 4]->objectID().rowId();
    // The shell prints nothing for an insert that succeeds.
    ASSERT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("INSERT INTO Item (pk, code) VALUES (%1, 'taken')").arg(taken)), QString());

    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), TDWStoreError::Sqlite);
    EXPECT_TRUE(error.description().contains(QStringLiteral("constraint failed"))) << error.description().toStdString();
    EXPECT_TRUE(context->hasChanges());
    // Only the row inserted from outside is left, and no Version at all, so nothing from the
    // failed save was kept.
    EXPECT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("SELECT group_concat(code) FROM Item; SELECT count(*) FROM Version")),
              QStringLiteral("taken\n0"));

    // With the blocking row gone, the same context saves again and writes every Item and Version.
    ASSERT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("DELETE FROM Item")), QString());
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("SELECT count(*) FROM Item; SELECT count(*) FROM Version")),
              QStringLiteral("%1\n%1").arg(items.size()));
}

TEST(ManagedObjectContext, RefreshKeepsLocalChangesOnTopOfStoredOnesOrDropsThem)
{
    Stack stack;
    {
        auto context = stack.newContext();
        addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("T"))->setValue(QStringLiteral("size"), 1);
        ASSERT_TRUE(context->save(nullptr));
    }
    auto mine = stack.newContext();
    TDWManagedObjectPtr item = itemByCode(*mine, QStringLiteral("a"));
    {
        auto other = stack.newContext();
        TDWManagedObjectPtr theirs = itemByCode(*other, QStringLiteral("a"));
        theirs->setValue(QStringLiteral("title"), QStringLiteral("Theirs"));
        theirs->setValue(QStringLiteral("size"), 5);
        ASSERT_TRUE(other->save(nullptr));
    }
    item->setValue(QStringLiteral("title"), QStringLiteral("Mine"));
    // Merging reloads the stored values (size 5) and keeps the local change to title on top of
    // them.
    mine->refreshObject(item, true);
    EXPECT_EQ(item->stringValue(QStringLiteral("title")), QStringLiteral("Mine"));
    EXPECT_EQ(item->integerValue(QStringLiteral("size")), 5);
    // The committed value is the other context's, while the object still shows its own.
    EXPECT_EQ(item->committedValues({QStringLiteral("title")}).value(QStringLiteral("title")).toString(), QStringLiteral("Theirs"));
    EXPECT_TRUE(item->isUpdated());

    // Without merging the local change is dropped and the object becomes a fault, so the next read
    // loads the stored title.
    mine->refreshObject(item, false);
    EXPECT_TRUE(item->isFault());
    EXPECT_FALSE(mine->hasChanges());
    EXPECT_EQ(item->stringValue(QStringLiteral("title")), QStringLiteral("Theirs"));
}

// A value the caller keeps is copied into its slot, one made for the call is
// taken over; either way a stored object's change is told from the value
// itself (set back to what is stored, nothing is left to save), and a new
// object's row and a stored one's update hold each value as it was set.
TEST(ManagedObjectContext, ValuesSetBackToTheirStoredStateAreNoChange)
{
    for (const bool madeForTheCall : {false, true}) {
        SCOPED_TRACE(madeForTheCall ? "made for the call" : "kept by the caller");
        Stack stack;
        auto context = stack.newContext();
        TDWManagedObjectPtr item = addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("T"));
        ASSERT_TRUE(context->save(nullptr));
        // The slot index is taken from the entity, so the sets below bypass lookup by name.
        const int slot = item->entity().slotForKey(QStringLiteral("title"));
        auto setTitle = [madeForTheCall, slot](const TDWManagedObjectPtr &object, const QString &title) {
            // kept is passed as a const lvalue and QVariant(title) as a temporary, so each branch
            // takes a different overload of setValueAtSlot.
            const QVariant kept(title);
            if (madeForTheCall)
                object->setValueAtSlot(slot, QVariant(title));
            else
                object->setValueAtSlot(slot, kept);
        };

        setTitle(item, QStringLiteral("X"));
        EXPECT_TRUE(context->hasChanges());
        EXPECT_EQ(item->changedValues(), (QVariantMap{{QStringLiteral("title"), QStringLiteral("X")}}));
        // Setting the stored value back leaves nothing to save, whichever way the value was
        // passed.
        setTitle(item, QStringLiteral("T"));
        EXPECT_FALSE(context->hasChanges());
        EXPECT_TRUE(item->changedValues().isEmpty());

        setTitle(item, QStringLiteral("Y"));
        // The new item starts with a null title, so its row must hold the title set afterwards.
        TDWManagedObjectPtr added = addItem(*context, stack.libraryA, QStringLiteral("b"), QString());
        setTitle(added, QStringLiteral("Z"));
        EXPECT_EQ(added->stringValue(QStringLiteral("title")), QStringLiteral("Z"));
        ASSERT_TRUE(context->save(nullptr));
        auto check = stack.newContext();
        // Both the stored item's update and the new item's insert must hold the last title set.
        for (const auto &[code, title] : {std::pair{"a", "Y"}, std::pair{"b", "Z"}}) {
            TDWManagedObjectPtr stored = itemByCode(*check, QString::fromLatin1(code));
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->stringValue(QStringLiteral("title")), QString::fromLatin1(title));
        }
    }
}

TEST(ManagedObjectContext, RollbackRestoresStoredStateAndDropsInserts)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr kept = addItem(*context, stack.libraryA, QStringLiteral("kept"), QStringLiteral("T"));
    TDWManagedObjectPtr doomed = addItem(*context, stack.libraryA, QStringLiteral("doomed"), QStringLiteral("T"));
    ASSERT_TRUE(context->save(nullptr));

    kept->setValue(QStringLiteral("title"), QStringLiteral("changed"));
    context->deleteObject(doomed);
    TDWManagedObjectPtr added = addItem(*context, stack.libraryA, QStringLiteral("added"), QStringLiteral("T"));
    // Two inserted objects for one addItem call, so addItem inserts another object with the item.
    EXPECT_EQ(context->insertedObjects().size(), 2);
    EXPECT_EQ(context->updatedObjects(), QList<TDWManagedObjectPtr>{kept});
    // Deleting the item also deletes the version linked to it.
    EXPECT_EQ(context->deletedObjects().size(), 2); // the item and, by cascade, its version
    context->rollback();

    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(kept->stringValue(QStringLiteral("title")), QStringLiteral("T"));
    EXPECT_FALSE(doomed->isDeleted());
    // The rolled-back delete also restores the cascade, so the version is linked again.
    EXPECT_EQ(doomed->objectsValue(QStringLiteral("versions")).size(), 1);
    // The rolled-back insert is detached from the context.
    EXPECT_EQ(added->managedObjectContext(), nullptr);
    // The count comes from the store, which never saw the added item.
    EXPECT_EQ(context->countForFetchRequest(TDWFetchRequest(QStringLiteral("Item")), nullptr), 2);
}

TEST(ManagedObjectContext, ResetForgetsEveryObject)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr item = addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("T"));
    ASSERT_TRUE(context->save(nullptr));
    item->setValue(QStringLiteral("title"), QStringLiteral("unsaved"));
    context->reset();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(context->registeredObjectCount(), 0);
    EXPECT_EQ(item->managedObjectContext(), nullptr);
    // After reset, objectWithID makes a new instance rather than returning the forgotten one.
    EXPECT_NE(context->objectWithID(item->objectID()), item);
    // Fetching again reads the stored title; the unsaved change went with the reset.
    EXPECT_EQ(itemByCode(*context, QStringLiteral("a"))->stringValue(QStringLiteral("title")), QStringLiteral("T"));
}

TEST(ManagedObjectContext, HooksRunOnInsertAndBeforeEverySave)
{
    Stack stack;
    auto context = stack.newContext();
    auto item = std::dynamic_pointer_cast<Item>(context->insertNewObject(QStringLiteral("Item"), stack.libraryA));
    ASSERT_TRUE(item);
    // Inserting runs awakeFromInsert once, and it sets kind to "file".
    EXPECT_EQ(item->awakeFromInsertCalls, 1);
    EXPECT_EQ(item->stringValue(QStringLiteral("kind")), QStringLiteral("file"));
    ASSERT_TRUE(context->save(nullptr));
    // The save runs willSave, which stamps modified.
    EXPECT_EQ(item->willSaveCalls, 1);
    const QDateTime stamped = item->dateValue(QStringLiteral("modified"));
    EXPECT_TRUE(stamped.isValid());
    // Saving with nothing changed does not touch the object.
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_EQ(item->willSaveCalls, 1);
    auto other = stack.newContext();
    // The stamp stays as first saved, since the second save neither ran willSave nor rewrote it.
    EXPECT_EQ(other->existingObjectWithID(item->objectID(), nullptr)->dateValue(QStringLiteral("modified")), stamped);
}

TEST(ManagedObjectContext, SaveNotificationMergesIntoAnotherContext)
{
    Stack stack;
    {
        auto context = stack.newContext();
        addItem(*context, stack.libraryA, QStringLiteral("changed"), QStringLiteral("T"));
        addItem(*context, stack.libraryA, QStringLiteral("deleted"), QStringLiteral("T"));
        ASSERT_TRUE(context->save(nullptr));
    }
    QList<TDWSaveNotification> notifications;
    // The coordinator signals each save; the test collects the notifications to merge one by hand.
    QObject::connect(stack.coordinator.get(), &TDWPersistentStoreCoordinator::contextDidSave,
                     [&](const TDWSaveNotification &note) { notifications.append(note); });

    auto reader = stack.newContext();
    TDWManagedObjectPtr changed = itemByCode(*reader, QStringLiteral("changed"));
    TDWManagedObjectPtr deleted = itemByCode(*reader, QStringLiteral("deleted"));
    // Set before the writer saves, so the merge has a local change to keep.
    changed->setValue(QStringLiteral("size"), 9); // a local change that must survive the merge

    auto writer = stack.newContext();
    itemByCode(*writer, QStringLiteral("changed"))->setValue(QStringLiteral("title"), QStringLiteral("New"));
    writer->deleteObject(itemByCode(*writer, QStringLiteral("deleted")));
    TDWManagedObjectPtr added = addItem(*writer, stack.libraryA, QStringLiteral("added"), QStringLiteral("T"));
    ASSERT_TRUE(writer->save(nullptr));

    ASSERT_EQ(notifications.size(), 1);
    const TDWSaveNotification &note = notifications.first();
    EXPECT_EQ(note.sender, writer.get());
    EXPECT_TRUE(note.inserted.contains(added->objectID()));
    // Only the item whose title changed is listed as updated; the deleted item is not among them.
    EXPECT_EQ(note.updated, QList<TDWManagedObjectID>{changed->objectID()});
    EXPECT_TRUE(note.deleted.contains(deleted->objectID()));

    // Merging applies the writer's title while keeping the local size, and detaches the deleted
    // item.
    reader->mergeChangesFromSaveNotification(note);
    EXPECT_EQ(changed->stringValue(QStringLiteral("title")), QStringLiteral("New"));
    EXPECT_EQ(changed->integerValue(QStringLiteral("size")), 9);
    EXPECT_TRUE(deleted->isDeleted());
    EXPECT_EQ(deleted->managedObjectContext(), nullptr);
    TDWError error;
    // The merged object saves with both values: the writer's title and the reader's size.
    ASSERT_TRUE(reader->save(&error)) << error.description().toStdString();
    auto check = stack.newContext();
    EXPECT_EQ(itemByCode(*check, QStringLiteral("changed"))->integerValue(QStringLiteral("size")), 9);
    EXPECT_EQ(itemByCode(*check, QStringLiteral("changed"))->stringValue(QStringLiteral("title")), QStringLiteral("New"));
}

TEST(ManagedObjectContext, ChangingARowAnotherContextDeletedFailsAndWritesNothing)
{
    Stack stack;
    {
        auto context = stack.newContext();
        addItem(*context, stack.libraryA, QStringLiteral("gone"), QStringLiteral("T"));
        addItem(*context, stack.libraryA, QStringLiteral("kept"), QStringLiteral("T"));
        ASSERT_TRUE(context->save(nullptr));
    }
    auto stale = stack.newContext();
    TDWManagedObjectPtr gone = itemByCode(*stale, QStringLiteral("gone"));
    TDWManagedObjectPtr kept = itemByCode(*stale, QStringLiteral("kept"));
    {
        auto other = stack.newContext();
        other->deleteObject(itemByCode(*other, QStringLiteral("gone")));
        ASSERT_TRUE(other->save(nullptr));
    }
    kept->setValue(QStringLiteral("title"), QStringLiteral("New"));
    // One save holds an edit to a live row and one to a row another context deleted.
    gone->setValue(QStringLiteral("title"), QStringLiteral("New"));
    TDWError error;
    EXPECT_FALSE(stale->save(&error));
    // The missing row fails the save with ObjectNotFound, and the context keeps its changes.
    EXPECT_EQ(error.code(), TDWStoreError::ObjectNotFound);
    EXPECT_TRUE(stale->hasChanges());
    auto check = stack.newContext();
    // The edit to the row that still exists is not written either.
    EXPECT_EQ(itemByCode(*check, QStringLiteral("kept"))->stringValue(QStringLiteral("title")), QStringLiteral("T"));
    EXPECT_FALSE(itemByCode(*check, QStringLiteral("gone")));
}

TEST(ManagedObjectContext, MissingRowsAreReportedNotInvented)
{
    Stack stack;
    auto context = stack.newContext();
    const TDWManagedObjectID missing = TDWManagedObjectID::permanent(stack.libraryA->identifier(), QStringLiteral("Item"), 999);
    TDWError error;
    // existingObjectWithID checks the store and reports a missing row as an error.
    EXPECT_FALSE(context->existingObjectWithID(missing, &error));
    EXPECT_EQ(error.code(), TDWStoreError::ObjectNotFound);
    // objectWithID returns a fault without checking the row.
    TDWManagedObjectPtr fault = context->objectWithID(missing);
    ASSERT_TRUE(fault);
    EXPECT_TRUE(fault->isFault());
    tdwtest::LogCapture log;
    // Reading the fault's value tries to load it, logs the failure and gives a null value.
    EXPECT_TRUE(fault->value(QStringLiteral("code")).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to load")));
    // An identifier naming no known store gives no object at all.
    EXPECT_FALSE(context->objectWithID(TDWManagedObjectID::permanent(QStringLiteral("unknown"), QStringLiteral("Item"), 1)));
}

TEST(ManagedObjectContext, ManyObjectsLoadByIdentifierInTheirOrder)
{
    Stack stack;
    QList<TDWManagedObjectID> ids;
    {
        auto context = stack.newContext();
        QList<TDWManagedObjectPtr> items;
        for (int i = 0; i < 5; ++i)
            items.append(addItem(*context, i % 2 ? stack.libraryA : stack.libraryB, QString::number(i), QStringLiteral("t")));
        ASSERT_TRUE(context->save(nullptr));
        for (int i = 4; i >= 0; --i)
            ids.append(items[i]->objectID());
    }
    // The request reads 4, 3, then a missing row, then 2, 1, 0.
    ids.insert(2, TDWManagedObjectID::permanent(stack.libraryA->identifier(), QStringLiteral("Item"), 999));
    auto context = stack.newContext();
    auto objects = context->existingObjectsWithIDs(ids, nullptr);
    ASSERT_TRUE(objects);
    QStringList codes;
    for (const TDWManagedObjectPtr &object : *objects) {
        EXPECT_FALSE(object->isFault());
        codes.append(object->stringValue(QStringLiteral("code")));
    }
    // The missing row is left out and the rest keep the requested order, all loaded rather than
    // faults.
    EXPECT_EQ(codes, (QStringList{QStringLiteral("4"), QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("0")}));
}

TEST(ManagedObjectContext, HandWrittenSqlRunsOnOneStore)
{
    Stack stack;
    {
        auto context = stack.newContext();
        // Items 0 to 3 go to library A with sizes 0 to 3; items 4 and 5 go to library B.
        for (int i = 0; i < 6; ++i)
            addItem(*context, i < 4 ? stack.libraryA : stack.libraryB, QString::number(i), QStringLiteral("t"))->setValue(QStringLiteral("size"), i);
        ASSERT_TRUE(context->save(nullptr));
    }
    auto context = stack.newContext();
    qint64 count = -1;
    TDWError error;
    ASSERT_TRUE(context->executeSql(stack.libraryA, QStringLiteral("SELECT count(*) FROM Item WHERE size >= ?"), {1},
                                    [&](const TDWSqliteStatement &row) {
                                        count = row.int64At(0);
                                        return true;
                                    },
                                    &error));
    // Only library A is queried: sizes 1, 2 and 3 match, while B's sizes 4 and 5 are not counted.
    EXPECT_EQ(count, 3);
    auto objects = context->objectsForSql(QStringLiteral("Item"), stack.libraryA, QStringLiteral("SELECT pk FROM Item ORDER BY size DESC LIMIT 2"), {}, &error);
    ASSERT_TRUE(objects && objects->size() == 2);
    // The statement returns only pks, and the objects give sizes 3 and 2, the two largest in
    // library A.
    EXPECT_EQ(objects->at(0)->integerValue(QStringLiteral("size")), 3);
    EXPECT_EQ(objects->at(1)->integerValue(QStringLiteral("size")), 2);
    // An empty row callback; the unknown column fails the statement with a Sqlite error.
    EXPECT_FALSE(context->executeSql(stack.libraryA, QStringLiteral("SELECT nope FROM Item"), {}, {}, &error));
    EXPECT_EQ(error.code(), TDWStoreError::Sqlite);
}

// A read-once scan reads the same rows as any other, through a few pages of
// its connection's cache, and leaves the connection with its usual cache
// size; a cached scan of the same rows keeps its pages.
TEST(ManagedObjectContext, AReadOnceScanKeepsFewPagesAndLeavesTheCacheSizeAsItWas)
{
    Stack stack;
    {
        auto context = stack.newContext();
        for (int i = 0; i < 2000; ++i)
            addItem(*context, stack.libraryA, QString::number(i), QString(600, QChar(u'a' + i % 26)));
        ASSERT_TRUE(context->save(nullptr));
    }
    auto context = stack.newContext();
    // The rows of a whole scan, and the connection's cache after it (the pool
    // hands the connection just given back to the next caller on this thread).
    struct Scan
    {
        QStringList rows;
        qint64 cacheBytes = -1;
        qint64 cacheSize = 0;
    };
    const auto scan = [&](TDWManagedObjectContext::PageUse pages) {
        Scan result;
        EXPECT_TRUE(context->executeSql(stack.libraryA, QStringLiteral("SELECT code, title FROM Item ORDER BY pk"), {},
                                        [&](const TDWSqliteStatement &row) {
                                            result.rows.append(row.textAt(0) + row.textAt(1));
                                            return true;
                                        },
                                        nullptr, pages));
        // Per the comment above, this is the connection the scan just gave back.
        TDWPersistentStore::Lease connection = stack.libraryA->acquire(nullptr);
        EXPECT_TRUE(connection.isValid());
        if (!connection.isValid())
            return result;
        int used = 0;
        int highwater = 0;
        // CACHE_USED reports the bytes the connection's page cache holds now.
        sqlite3_db_status(connection->handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
        result.cacheBytes = used;
        TDWSqliteStatement size = connection->prepare(QStringLiteral("PRAGMA cache_size"), nullptr);
        EXPECT_TRUE(size.isValid() && size.step(nullptr) == TDWSqliteStatement::Row);
        result.cacheSize = size.int64At(0);
        return result;
    };
    // The page size the bounds below are counted in.
    const qint64 pageSize = 4096;
    const Scan readOnce = scan(TDWManagedObjectContext::PageUse::ReadOnce);
    ASSERT_EQ(readOnce.rows.size(), 2000);
    // A read-once scan holds at most twice ReadOncePages pages.
    EXPECT_LE(readOnce.cacheBytes, 2 * TDWManagedObjectContext::ReadOncePages * pageSize);
    // A negative cache_size is a size in KiB, here 1024 KiB; the scan must leave it as it was.
    EXPECT_EQ(readOnce.cacheSize, -1024);
    const Scan cached = scan(TDWManagedObjectContext::PageUse::Cached);
    EXPECT_EQ(cached.rows, readOnce.rows);
    // The cached scan keeps far more pages than the read-once bound.
    EXPECT_GT(cached.cacheBytes, 100 * pageSize);
    EXPECT_EQ(cached.cacheSize, -1024);
    // Once more read once: the pages the cached scan kept are let go of.
    EXPECT_LE(scan(TDWManagedObjectContext::PageUse::ReadOnce).cacheBytes, 2 * TDWManagedObjectContext::ReadOncePages * pageSize);
}

} // namespace

TEST(ManagedObjectContext, RollbackToSavepointUndoesOnlyTheChangesSinceTheMark)
{
    Stack stack;
    {
        auto seed = stack.newContext();
        addItem(*seed, stack.libraryA, QStringLiteral("stored"), QStringLiteral("before"));
        addItem(*seed, stack.libraryA, QStringLiteral("doomed"), QStringLiteral("kept"));
        ASSERT_TRUE(seed->save(nullptr));
    }
    auto context = stack.newContext();
    TDWManagedObjectPtr stored = itemByCode(*context, QStringLiteral("stored"));
    TDWManagedObjectPtr doomed = itemByCode(*context, QStringLiteral("doomed"));
    ASSERT_TRUE(stored && doomed);
    // Changes before the mark: an insert and an edit, both to be kept.
    TDWManagedObjectPtr early = addItem(*context, stack.libraryA, QStringLiteral("early"), QStringLiteral("one"));
    stored->setValue(QStringLiteral("title"), QStringLiteral("edited"));
    // The kind held at the mark, to compare after the rollback.
    const QVariant kindAtMark = stored->value(QStringLiteral("kind"));

    context->beginSavepoint();
    stored->setValue(QStringLiteral("title"), QStringLiteral("half-done"));
    stored->setValue(QStringLiteral("kind"), QStringLiteral("x"));
    early->setValue(QStringLiteral("title"), QStringLiteral("two"));
    TDWManagedObjectPtr late = addItem(*context, stack.libraryA, QStringLiteral("late"), QStringLiteral("t"));
    TDWManagedObjectPtr version = context->insertNewObject(QStringLiteral("Version"), stack.libraryA);
    version->setObjectValue(QStringLiteral("item"), stored);
    context->deleteObject(doomed);
    // Undoes the title and kind edits, the later title on early, the late item, the extra version
    // and the delete, each made after the mark.
    context->rollbackToSavepoint();

    EXPECT_EQ(stored->stringValue(QStringLiteral("title")), QStringLiteral("edited"));
    EXPECT_EQ(stored->value(QStringLiteral("kind")), kindAtMark);
    EXPECT_EQ(early->stringValue(QStringLiteral("title")), QStringLiteral("one"));
    EXPECT_FALSE(late->managedObjectContext());
    EXPECT_FALSE(doomed->isDeleted());
    // The version inserted after the mark is gone, leaving the one the item already had.
    EXPECT_EQ(stored->objectsValue(QStringLiteral("versions")).size(), 1);
    ASSERT_TRUE(context->save(nullptr));

    auto reader = stack.newContext();
    EXPECT_EQ(itemByCode(*reader, QStringLiteral("stored"))->stringValue(QStringLiteral("title")), QStringLiteral("edited"));
    EXPECT_EQ(itemByCode(*reader, QStringLiteral("early"))->stringValue(QStringLiteral("title")), QStringLiteral("one"));
    EXPECT_TRUE(itemByCode(*reader, QStringLiteral("doomed")));
    EXPECT_FALSE(itemByCode(*reader, QStringLiteral("late")));
    // Three versions, one each for stored, doomed and early; those of late and the one inserted
    // after the mark were never saved.
    EXPECT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("SELECT count(*) FROM Version")), QStringLiteral("3"));
}

TEST(ManagedObjectContext, ReleasedSavepointKeepsItsChanges)
{
    Stack stack;
    auto context = stack.newContext();
    context->beginSavepoint();
    TDWManagedObjectPtr item = addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("t"));
    // Releasing the mark keeps the changes made since it.
    context->releaseSavepoint();
    // With no savepoint open, the rollback leaves the insert in place.
    context->rollbackToSavepoint(); // none open: nothing to undo
    EXPECT_TRUE(item->isInserted());
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_TRUE(itemByCode(*stack.newContext(), QStringLiteral("a")));
}

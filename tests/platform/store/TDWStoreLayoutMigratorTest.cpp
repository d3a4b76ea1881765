// Store files of an earlier layout are brought forward in place, step by step;
// files of a newer layout are refused without a byte changed; a kill at any
// durable write of a migration leaves a whole file of one version or the next.
#include "StoreTestModel.h"

#include "KillRunner.h"
#include "TestSupport.h"

#include "platform/store/TDWSqliteConnection.h"
#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreLayoutMigrator.h"
#include "platform/store/TDWStoreMetadataKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>

using namespace storetest;

namespace {

const QString Library = QStringLiteral("library");

// Reads a whole file, or gives an empty array when it cannot be opened, so a log file that does
// not exist compares the same as an empty one.
QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A library file of the first layout holding three items, its log folded in.
QString firstLayoutFile(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("library.sqlite3"));
    auto coordinator = std::make_shared<TDWPersistentStoreCoordinator>(model());
    TDWError error;
    const TDWPersistentStorePtr store = coordinator->addPersistentStore(Library, path, {}, &error);
    EXPECT_TRUE(store) << error.description().toStdString();
    TDWManagedObjectContext context(coordinator);
    // The three codes mix cases and include ß, so the folded column filled later reads
    // "alpha,beta,straße". Three rows is also the count that expectHealthy requires of Item and
    // Version.
    for (const char *code : {"Alpha", "BETA", "Straße"})
        addItem(context, store, QString::fromUtf8(code), QString::fromUtf8(code));
    EXPECT_TRUE(context.save(&error)) << error.description().toStdString();
    // The context is reset before the store is removed from the coordinator.
    context.reset();
    EXPECT_TRUE(coordinator->removePersistentStore(store, &error));
    return path;
}

// The test sets this to zero just before counting. It is atomic, so each count from the open
// observer is kept whichever thread opens the connection.
std::atomic<int> g_connectionsOpened{0};

// Registered with setOpenObserver; the handle is ignored, and each opened connection adds one.
void countConnection(sqlite3 *)
{
    ++g_connectionsOpened;
}

// What an independent reader sees of a store: health, rows and layout number.
void expectHealthy(const QString &path, const QString &layoutVersion)
{
    // An integrity check answers "ok" for a healthy file, and a foreign key check prints nothing
    // when no row breaks a reference.
    EXPECT_EQ(sqliteShell(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("PRAGMA foreign_key_check")), QString());
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("3"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT count(*) FROM Version WHERE item IS NOT NULL")), QStringLiteral("3"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT value FROM tdw_metadata WHERE key = 'layoutVersion'")), layoutVersion);
}

TEST(StoreLayout, NumbersFollowTheEarlierLayoutsAModelKeeps)
{
    // A later model numbers its own layout for Library but leaves "main" at 1. It also keeps each
    // earlier layout's hash, so layout 1 under laterModel(3) hashes as model() does.
    EXPECT_EQ(model()->layoutVersion(Library), 1);
    EXPECT_EQ(laterModel(3)->layoutVersion(Library), 3);
    EXPECT_EQ(laterModel(3)->layoutVersion(QStringLiteral("main")), 1);
    EXPECT_EQ(laterModel(3)->versionHashOfLayout(Library, 1), model()->versionHash(Library));
    EXPECT_EQ(laterModel(3)->versionHashOfLayout(Library, 2), laterModel(2)->versionHash(Library));

    // Metadata with no LayoutVersion key, as a file of the first layout is written.
    const QVariantMap first{{TDWStoreMetadataKeys::Configuration, Library}, {TDWStoreMetadataKeys::VersionHash, model()->versionHash(Library)}};
    int version = -1;
    // Files written before layouts were numbered are told by their hash.
    EXPECT_EQ(laterModel(3)->layoutStateOfStoreMetadata(Library, first, &version), TDWStoreLayoutState::Older);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(model()->layoutStateOfStoreMetadata(Library, first), TDWStoreLayoutState::Current);
    QVariantMap third{{TDWStoreMetadataKeys::Configuration, Library},
                      {TDWStoreMetadataKeys::VersionHash, laterModel(3)->versionHash(Library)},
                      {TDWStoreMetadataKeys::LayoutVersion, 3}};
    // The number stored in the file is reported back even though this model has no such layout.
    EXPECT_EQ(model()->layoutStateOfStoreMetadata(Library, third, &version), TDWStoreLayoutState::Newer);
    EXPECT_EQ(version, 3);
    // A number this model knows with a hash it does not: never read as that layout.
    third[TDWStoreMetadataKeys::LayoutVersion] = 2;
    EXPECT_EQ(laterModel(3)->layoutStateOfStoreMetadata(Library, third), TDWStoreLayoutState::Unknown);
    // Metadata naming Library is asked about as "main", and the answer is Unknown, not Current or
    // Older.
    EXPECT_EQ(laterModel(3)->layoutStateOfStoreMetadata(QStringLiteral("main"), first), TDWStoreLayoutState::Unknown);
}

TEST(StoreLayout, CurrentFileOpensOnTheOneConnectionItKeeps)
{
    const QString path = firstLayoutFile(tdwtest::freshDir());
    g_connectionsOpened = 0;
    TDWSqliteConnection::setOpenObserver(countConnection);
    // The guard clears the observer even when an ASSERT below leaves the test early, so no later
    // test keeps counting.
    const auto stopCounting = qScopeGuard([] { TDWSqliteConnection::setOpenObserver(nullptr); });
    {
        auto coordinator = std::make_shared<TDWPersistentStoreCoordinator>(model());
        TDWError error;
        const TDWPersistentStorePtr store = coordinator->addPersistentStore(Library, path, {}, &error);
        ASSERT_TRUE(store) << error.description().toStdString();
        // A current file opens on a single connection: looking at its layout does not open a
        // second one.
        EXPECT_EQ(g_connectionsOpened.load(), 1);
        TDWManagedObjectContext context(coordinator);
        addItem(context, store, QStringLiteral("delta"), QStringLiteral("Delta"));
        ASSERT_TRUE(context.save(&error)) << error.description().toStdString();
        context.reset();
        EXPECT_TRUE(coordinator->removePersistentStore(store, &error));
    }
    // Closed as before: the log folded into the file, nothing left beside it.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
    // Four rows: the three from firstLayoutFile plus "delta".
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("4"));
}

TEST(StoreLayout, OlderFileIsRefusedUntouchedUntilMigratedInPlace)
{
    const QString path = firstLayoutFile(tdwtest::freshDir());
    // The bytes are taken before the refused open, so they can be compared with the file
    // afterwards.
    const QByteArray before = bytes(path);
    {
        TDWPersistentStoreCoordinator coordinator(laterModel(2));
        TDWError error;
        // Without the migrate option, a model one layout ahead refuses the file with OlderLayout.
        EXPECT_FALSE(coordinator.addPersistentStore(Library, path, {}, &error));
        EXPECT_EQ(error.code(), TDWStoreError::OlderLayout) << error.description().toStdString();
    }
    EXPECT_TRUE(bytes(path) == before);
    // The refused open wrote no log beside the file.
    EXPECT_TRUE(bytes(path + QStringLiteral("-wal")).isEmpty());

    TDWStoreLayoutMigrator migrator(laterModel(2), Library, path);
    TDWError error;
    // inspect must run before state() and pendingSteps() answer. From layout 1 to layout 2 there
    // is one step, and migrate calls the callback once per step, so steps ends at 1.
    ASSERT_TRUE(migrator.inspect(&error)) << error.description().toStdString();
    EXPECT_EQ(migrator.state(), TDWStoreLayoutState::Older);
    EXPECT_EQ(migrator.pendingSteps(), 1);
    int steps = 0;
    ASSERT_TRUE(migrator.migrate([&] { ++steps; }, &error)) << error.description().toStdString();
    EXPECT_EQ(steps, 1);
    expectHealthy(path, QStringLiteral("2"));
    // The new attribute has its default in every row; the new folded column is filled as saves fold.
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT group_concat(note) FROM Item")), QStringLiteral("none,none,none"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT group_concat(code__ci) FROM (SELECT code__ci FROM Item ORDER BY pk)")),
              QString::fromUtf8("alpha,beta,straße"));

    auto coordinator = std::make_shared<TDWPersistentStoreCoordinator>(laterModel(2));
    const TDWPersistentStorePtr store = coordinator->addPersistentStore(Library, path, {}, &error);
    ASSERT_TRUE(store) << error.description().toStdString();
    TDWManagedObjectContext context(coordinator);
    TDWFetchRequest request(QStringLiteral("Item"));
    // Sorted without regard to case: Alpha, BETA, Straße. That puts BETA at index 1 and shows the
    // stored code keeps its case while its folded copy does not.
    request.setSortDescriptors({TDWSortDescriptor(QStringLiteral("code"), true, TDWSortDescriptor::CaseInsensitive)});
    const auto items = context.executeFetchRequest(request, &error);
    ASSERT_TRUE(items) << error.description().toStdString();
    ASSERT_EQ(items->size(), 3);
    EXPECT_EQ(items->at(1)->stringValue(QStringLiteral("code")), QStringLiteral("BETA"));
    EXPECT_EQ(items->at(1)->stringValue(QStringLiteral("note")), QStringLiteral("none"));
}

TEST(StoreLayout, NewerFileIsRefusedWithItsFileAndLogByteIdentical)
{
    // A newer program's file with rows still in its log: copied while its writer is open.
    const QString written = firstLayoutFile(tdwtest::freshDir());
    const QString path = QDir(tdwtest::freshDir()).filePath(QStringLiteral("newer.sqlite3"));
    {
        auto coordinator = std::make_shared<TDWPersistentStoreCoordinator>(model());
        TDWError error;
        const TDWPersistentStorePtr store = coordinator->addPersistentStore(Library, written, {}, &error);
        ASSERT_TRUE(store) << error.description().toStdString();
        TDWManagedObjectContext context(coordinator);
        addItem(context, store, QStringLiteral("late"), QStringLiteral("Late"));
        ASSERT_TRUE(context.save(&error));
        // A second connection stamps layout 7 while the store is still open. The copies below
        // therefore take a file whose latest rows, "late" and the stamp among them, may still sit
        // in the log, which is why the log must not be empty.
        std::unique_ptr<TDWSqliteConnection> stamp = TDWSqliteConnection::open(written, {}, &error);
        ASSERT_TRUE(stamp && stamp->exec(QStringLiteral("UPDATE tdw_metadata SET value = 7 WHERE key = 'layoutVersion'"), &error));
        ASSERT_TRUE(QFile::copy(written, path));
        ASSERT_TRUE(QFile::copy(written + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
    }
    const QByteArray file = bytes(path);
    const QByteArray log = bytes(path + QStringLiteral("-wal"));
    ASSERT_FALSE(log.isEmpty());

    // The file is refused the same way with and without the migrate option.
    for (const bool migrate : {false, true}) {
        TDWPersistentStoreCoordinator coordinator(laterModel(3));
        TDWError error;
        TDWPersistentStore::Options options;
        options.migrate = migrate;
        EXPECT_FALSE(coordinator.addPersistentStore(Library, path, options, &error));
        EXPECT_EQ(error.code(), TDWStoreError::NewerLayout) << error.description().toStdString();
    }
    // A model of layout 1 inspects the file as Newer, and migrate refuses it with the same error.
    TDWStoreLayoutMigrator migrator(model(), Library, path);
    TDWError error;
    ASSERT_TRUE(migrator.inspect(&error));
    EXPECT_EQ(migrator.state(), TDWStoreLayoutState::Newer);
    EXPECT_FALSE(migrator.migrate({}, &error));
    EXPECT_EQ(error.code(), TDWStoreError::NewerLayout);

    // Both the file and its log are byte for byte as copied, so no refusal checkpointed the log or
    // wrote to the file.
    EXPECT_TRUE(bytes(path) == file);
    EXPECT_TRUE(bytes(path + QStringLiteral("-wal")) == log);
}

TEST(StoreLayout, RebuildStepReplacesTheFileAndLeavesNothingBeside)
{
    const QString folder = tdwtest::freshDir();
    const QString path = firstLayoutFile(folder);
    // The rebuild copy sits in the same folder, named after the store file with "New" before the
    // extension.
    const QString leftover = TDWStoreLayoutMigrator::rebuildPath(path);
    EXPECT_EQ(QFileInfo(leftover).fileName(), QStringLiteral("libraryNew.sqlite3"));
    // An interrupted earlier rebuild, with a log of its own.
    QFile::copy(path, leftover);
    QFile::copy(path, leftover + QStringLiteral("-wal"));

    // Opened on demand: both steps run, the second on a copy swapped in.
    auto coordinator = std::make_shared<TDWPersistentStoreCoordinator>(laterModel(3));
    TDWPersistentStore::Options options;
    options.migrate = true;
    TDWError error;
    const TDWPersistentStorePtr store = coordinator->addPersistentStore(Library, path, options, &error);
    ASSERT_TRUE(store) << error.description().toStdString();
    // After migrating, the open store's metadata names the later model's version.
    EXPECT_EQ(store->metadata().value(TDWStoreMetadataKeys::ModelVersion).toString(), laterModel(3)->versionIdentifier());
    // While the store is open, only its own file, shared-memory file and log remain; the leftover
    // rebuild file and its log are gone.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({QStringLiteral("library.sqlite3"), QStringLiteral("library.sqlite3-shm"),
                                                                 QStringLiteral("library.sqlite3-wal")}));
    ASSERT_TRUE(coordinator->removePersistentStore(store, nullptr));
    expectHealthy(path, QStringLiteral("3"));
    // The file now has the index named here, checked as a sign that the rebuild step ran.
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'Version_weight'")),
              QStringLiteral("1"));
}

TEST(StoreLayout, ReplacingAFileLeavesNoLogOfTheOldOneBesideTheNew)
{
    const QString folder = tdwtest::freshDir();
    const QString path = firstLayoutFile(folder);
    const QString newPath = TDWStoreLayoutMigrator::rebuildPath(path);
    // The new file is a plain copy of the three-item file, with no log of its own.
    ASSERT_TRUE(QFile::copy(path, newPath));
    // The old file gets a row that lives only in its log when the swap begins.
    const QString oldAtSwap = QDir(tdwtest::freshDir()).filePath(QStringLiteral("old.sqlite3"));
    {
        auto coordinator = std::make_shared<TDWPersistentStoreCoordinator>(model());
        const TDWPersistentStorePtr store = coordinator->addPersistentStore(Library, path, {}, nullptr);
        TDWManagedObjectContext context(coordinator);
        addItem(context, store, QStringLiteral("walonly"), QStringLiteral("In the log"));
        ASSERT_TRUE(context.save(nullptr));
        // The file and its log are copied while the store is open, so the "walonly" row exists
        // only in the copied log.
        ASSERT_TRUE(QFile::copy(path, oldAtSwap));
        ASSERT_TRUE(QFile::copy(path + QStringLiteral("-wal"), oldAtSwap + QStringLiteral("-wal")));
    }
    // In place of the short log the store's close left.
    QFile::remove(path + QStringLiteral("-wal"));
    ASSERT_TRUE(QFile::copy(oldAtSwap + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
    // The store's path now holds the old file with that log, so it reads four items at the moment
    // of the swap.
    ASSERT_TRUE(QFile::remove(path) && QFile::copy(oldAtSwap, path));

    TDWError error;
    ASSERT_TRUE(TDWStoreLayoutMigrator::replaceFile(newPath, path, &error)) << error.description().toStdString();
    // After the swap, only the store file is left: no log or shared-memory file of the old one.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({QStringLiteral("library.sqlite3")}));
    // The new file's rows, not the old log's.
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("3"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

// The kill test's child: migrates the file named by TDW_LAYOUT_KILL_FILE to layout 3.
TEST(StoreLayoutKill, ChildRun)
{
    // An empty variable means a normal test run, not a child started by runChild.
    const QString path = qEnvironmentVariable("TDW_LAYOUT_KILL_FILE");
    if (path.isEmpty())
        GTEST_SKIP() << "run as a child of KillAtEveryDurableWriteLeavesOneWholeVersion";
    TDWStoreLayoutMigrator migrator(laterModel(3), Library, path);
    TDWError error;
    // inspect comes first so that migrate knows the file's layout; no step callback is needed.
    ASSERT_TRUE(migrator.inspect(&error) && migrator.migrate({}, &error)) << error.description().toStdString();
    // Reports the durable writes made, which the parent reads back as child.writes.
    tdwtest::reportWrites();
}

// Runs this same test program with only ChildRun selected and the file named in the environment. A
// killAt of 0 lets the child finish, as the reference run shows; otherwise it is stopped at that
// durable write. Gives back the write count and says whether it was killed.
int runChild(const QString &path, int killAt, bool *killed)
{
    const tdwtest::ChildRun child = tdwtest::KillRunner::thisProgram(QStringLiteral("StoreLayoutKill.ChildRun"))
                                        .set(QStringLiteral("TDW_LAYOUT_KILL_FILE"), path)
                                        .forwardErrors()
                                        .run(killAt);
    *killed = child.killed;
    return child.writes;
}

TEST(StoreLayoutKill, KillAtEveryDurableWriteLeavesOneWholeVersion)
{
    // Inside a child run this test skips, so it does not start children of its own.
    if (!qEnvironmentVariableIsEmpty("TDW_LAYOUT_KILL_FILE"))
        GTEST_SKIP();
    const QString fixture = firstLayoutFile(tdwtest::freshDir());
    const QByteArray original = bytes(fixture);
    bool killed = false;
    // A separate file is used for the counting run, so the fixture stays at layout 1 for every
    // kill below.
    const QString reference = firstLayoutFile(tdwtest::freshDir());
    const int writes = runChild(reference, 0, &killed);
    ASSERT_FALSE(killed);
    // The in-place step's commit, the copy to rebuild, the two checkpoints of the swap, the rename.
    ASSERT_EQ(writes, 5);

    // One run per durable write, each on a fresh copy of the fixture in its own folder.
    for (int n = 1; n <= writes; ++n) {
        SCOPED_TRACE(testing::Message() << "killed at write " << n);
        const QString folder = tdwtest::freshDir();
        const QString path = QDir(folder).filePath(QStringLiteral("library.sqlite3"));
        ASSERT_TRUE(QFile::copy(fixture, path));
        runChild(path, n, &killed);
        EXPECT_TRUE(killed);
        const QString version = sqliteShell(path, QStringLiteral("SELECT value FROM tdw_metadata WHERE key = 'layoutVersion'"));
        if (version == QStringLiteral("1"))
            EXPECT_TRUE(bytes(path) == original);
        else
            EXPECT_TRUE(version == QStringLiteral("2") || version == QStringLiteral("3")) << version.toStdString();
        expectHealthy(path, version);
        // The next run carries on, and clears what the killed one left.
        EXPECT_GE(runChild(path, 0, &killed), 0);
        EXPECT_FALSE(killed);
        expectHealthy(path, QStringLiteral("3"));
        // The follow-up run leaves nothing but the store file, so whatever the killed run left
        // behind (a rebuild copy or logs) is cleared.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({QStringLiteral("library.sqlite3")}));
    }
}

} // namespace

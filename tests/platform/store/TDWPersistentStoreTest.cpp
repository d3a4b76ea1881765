#include "StoreTestModel.h"

#include "TestSupport.h"

#include "platform/foundation/TDWWorkerPool.h"
#include "platform/store/TDWStoreError.h"
#include "platform/store/TDWStoreMetadataKeys.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storetest;

namespace {

// The pages of a file in the system's cache, and the file's pages in all.
std::pair<qsizetype, qsizetype> cachedPages(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status = {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || status.st_size == 0) {
        if (fd >= 0)
            ::close(fd);
        return {0, 0};
    }
    const qsizetype pageSize = ::sysconf(_SC_PAGESIZE);
    const qsizetype pages = (status.st_size + pageSize - 1) / pageSize;
    void *mapped = ::mmap(nullptr, status.st_size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED)
        return {0, pages};
    std::vector<unsigned char> resident(pages);
    const bool read = ::mincore(mapped, status.st_size, resident.data()) == 0;
    ::munmap(mapped, status.st_size);
    return {read ? std::count_if(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; }) : 0, pages};
}

// Drops a file's pages from the system's cache (written out first: the
// system keeps pages not yet on disk); false where it keeps them all the
// same (a file system in memory). Its descriptor, closed, drops this
// process's locks on a store's file: for a store no other process opens.
bool dropFromCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    const auto [cached, pages] = cachedPages(path);
    return dropped && cached < pages / 2;
}

// `count` items with titles of `titleLength` saved into library A in one
// save, and the checkpoint that asks for let finish.
bool saveLongRows(const Stack &stack, int count, qsizetype titleLength)
{
    auto context = stack.newContext();
    const QString title(titleLength, QLatin1Char('t'));
    for (int i = 0; i < count; ++i)
        addItem(*context, stack.libraryA, QString::number(i), title);
    return context->save(nullptr) && TDWWorkerPool::shared().waitForDone(std::chrono::seconds(60));
}

qint64 countItems(const Stack &stack, const TDWPersistentStorePtr &store)
{
    TDWFetchRequest request(QStringLiteral("Item"));
    request.setAffectedStores({store});
    return stack.newContext()->countForFetchRequest(request, nullptr);
}

TEST(PersistentStore, NewFileCarriesSchemaMetadataAndWalJournal)
{
    Stack stack;
    const QString path = stack.libraryA->path();
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT value FROM tdw_metadata WHERE key = 'configuration'")), QStringLiteral("library"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT value FROM tdw_metadata WHERE key = 'modelVersion'")), QStringLiteral("t1"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT value FROM tdw_metadata WHERE key = 'versionHash'")),
              model()->versionHash(QStringLiteral("library")));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)")),
              QStringLiteral("Item,Link,Version,sqlite_sequence,tdw_metadata"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(stack.libraryA->configurationName(), QStringLiteral("library"));
    EXPECT_NE(stack.libraryA->identifier(), stack.libraryB->identifier());
}

// A store names the user's accounts and items: the file, its log and shared
// memory, and a copy are the user's alone, whatever the umask.
TEST(PersistentStore, NewFilesTheirSideFilesAndCopiesArePrivate)
{
    const mode_t savedUmask = ::umask(022);
    const auto restoreUmask = qScopeGuard([savedUmask] { ::umask(savedUmask); });
    Stack stack;
    auto context = stack.newContext();
    addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
    ASSERT_TRUE(context->save(nullptr));
    const QString copy = QDir(tdwtest::freshDir()).filePath(QStringLiteral("copy.sqlite3"));
    ASSERT_TRUE(stack.libraryA->copyToPath(copy, nullptr));

    const QString path = stack.libraryA->path();
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), copy}) {
        struct stat info = {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0) << qPrintable(file);
        EXPECT_EQ(info.st_mode & 07777, mode_t(0600)) << qPrintable(file);
    }
}

TEST(PersistentStore, ReopenedFileKeepsItsIdentifierAndRows)
{
    QString folder;
    QString identifier;
    {
        Stack stack;
        folder = stack.folder;
        identifier = stack.libraryA->identifier();
        auto context = stack.newContext();
        addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
        ASSERT_TRUE(context->save(nullptr));
    }
    Stack reopened(folder);
    EXPECT_EQ(reopened.libraryA->identifier(), identifier);
    EXPECT_EQ(countItems(reopened, reopened.libraryA), 1);
}

// A process killed while a new store was being made can leave a hot rollback
// journal beside it. The start-up looks at stores read-only first, and only a
// writer may roll such a journal back: the store must still open.
TEST(PersistentStore, AStoreWhoseMakingWasKilledMidTransactionOpens)
{
    const QString folder = tdwtest::freshDir(QStringLiteral("store"));
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("a.sqlite3")));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3 *db = nullptr;
        sqlite3_open(path.constData(), &db);
        // A one-page cache spills the transaction's pages into the file before its commit.
        sqlite3_exec(db,
                     "PRAGMA cache_size=1; BEGIN; CREATE TABLE half(x);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO half SELECT randomblob(200) FROM n;",
                     nullptr, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    struct stat journal = {};
    ASSERT_EQ(::stat((path + "-journal").constData(), &journal), 0);
    ASSERT_GT(journal.st_size, 0);

    Stack stack(folder);
    ASSERT_TRUE(stack.libraryA);
    EXPECT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'half'")), QStringLiteral("0"));
    EXPECT_EQ(sqliteShell(stack.libraryA->path(), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    EXPECT_EQ(countItems(stack, stack.libraryA), 0);
}

struct RefusedFileCase
{
    const char *name;
    // Prepares the file at path and names the configuration and model to open it with.
    std::function<void(const QString &path)> prepare;
    QString configuration;
    bool changedModel;
    qint64 code;
};

void PrintTo(const RefusedFileCase &value, std::ostream *out)
{
    *out << value.name;
}

class RefusedFile : public ::testing::TestWithParam<RefusedFileCase>
{
};

TEST_P(RefusedFile, IsNotOpenedAndNotChanged)
{
    const QString path = QDir(tdwtest::freshDir()).filePath(QStringLiteral("store.sqlite3"));
    GetParam().prepare(path);
    QFile file(path);
    const bool existed = file.exists();
    const QByteArray before = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    TDWPersistentStoreCoordinator coordinator(GetParam().changedModel ? changedModel() : model());
    TDWError error;
    EXPECT_FALSE(coordinator.addPersistentStore(GetParam().configuration, path, {}, &error));
    EXPECT_EQ(error.code(), GetParam().code) << error.description().toStdString();
    EXPECT_TRUE(coordinator.persistentStores().isEmpty());
    EXPECT_EQ(file.exists(), existed);
    if (existed) {
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == before);
    }
}

void libraryFileWithAnItem(const QString &path)
{
    TDWPersistentStoreCoordinator coordinator(model());
    auto store = coordinator.addPersistentStore(QStringLiteral("library"), path, {}, nullptr);
    auto context = std::make_unique<TDWManagedObjectContext>(std::shared_ptr<TDWPersistentStoreCoordinator>(&coordinator, [](auto *) {}));
    addItem(*context, store, QStringLiteral("a"), QStringLiteral("A"));
    ASSERT_TRUE(context->save(nullptr));
    context.reset();
    // Fold the log into the file, so comparing the file's bytes covers the data.
    ASSERT_TRUE(coordinator.removePersistentStore(store, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    ::testing::Values(
        RefusedFileCase{"OtherConfiguration", libraryFileWithAnItem, QStringLiteral("main"), false, TDWStoreError::IncompatibleVersion},
        RefusedFileCase{"OtherModelLayout", libraryFileWithAnItem, QStringLiteral("library"), true, TDWStoreError::IncompatibleVersion},
        RefusedFileCase{"ForeignDatabase",
                        [](const QString &path) { sqliteShell(path, QStringLiteral("CREATE TABLE notes (body TEXT)")); },
                        QStringLiteral("library"), false, TDWStoreError::NotAStore},
        RefusedFileCase{"NotADatabase",
                        [](const QString &path) {
                            QFile file(path);
                            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                            file.write(QByteArray(4096, 'x'));
                        },
                        QStringLiteral("library"), false, TDWStoreError::Sqlite},
        RefusedFileCase{"UnknownConfiguration", [](const QString &) {}, QStringLiteral("nope"), false, TDWStoreError::UnknownConfiguration}),
    [](const ::testing::TestParamInfo<RefusedFileCase> &info) { return std::string(info.param.name); });

TEST(PersistentStore, MetadataIsReadableWithoutTheModelAndCallerKeysPersist)
{
    QString path;
    {
        Stack stack;
        path = stack.libraryA->path();
        TDWError error;
        ASSERT_TRUE(stack.libraryA->setMetadata({{QStringLiteral("lastChangeId"), QStringLiteral("42")}, {QStringLiteral("count"), 7}}, &error))
            << error.description().toStdString();
        ASSERT_TRUE(stack.libraryA->setMetadata({{QStringLiteral("count"), QVariant()}}, &error));
        // The store's own keys are not the caller's to change.
        EXPECT_FALSE(stack.libraryA->setMetadata({{TDWStoreMetadataKeys::VersionHash, QStringLiteral("x")}}, &error));
        EXPECT_EQ(error.code(), TDWStoreError::InvalidArgument);
    }
    TDWError error;
    const QVariantMap metadata = TDWPersistentStoreCoordinator::metadataForStoreAtPath(path, &error);
    EXPECT_EQ(metadata.value(TDWStoreMetadataKeys::Configuration).toString(), QStringLiteral("library"));
    EXPECT_EQ(metadata.value(TDWStoreMetadataKeys::ModelVersion).toString(), QStringLiteral("t1"));
    EXPECT_EQ(metadata.value(QStringLiteral("lastChangeId")).toString(), QStringLiteral("42"));
    EXPECT_FALSE(metadata.contains(QStringLiteral("count")));
    EXPECT_TRUE(model()->isConfigurationCompatibleWithStoreMetadata(QStringLiteral("library"), metadata));
    EXPECT_FALSE(changedModel()->isConfigurationCompatibleWithStoreMetadata(QStringLiteral("library"), metadata));

    EXPECT_TRUE(TDWPersistentStoreCoordinator::metadataForStoreAtPath(path + QStringLiteral(".missing"), &error).isEmpty());
    EXPECT_EQ(error.code(), TDWStoreError::FileOperation);
}

// A marker that describes rows must be committed with them or not at all.
TEST(PersistentStore, MetadataSetOnAContextIsWrittenWithItsSaveOrNotAtAll)
{
    Stack stack;
    const QString path = stack.libraryA->path();
    const auto marker = [&] { return sqliteShell(path, QStringLiteral("SELECT value FROM tdw_metadata WHERE key = 'marker'")); };
    auto context = stack.newContext();

    // Forgotten with the changes it came with.
    addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
    context->setMetadataToSave(stack.libraryA, {{QStringLiteral("marker"), QStringLiteral("rolled back")}});
    context->rollback();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(context->save(nullptr));
    EXPECT_EQ(marker(), QString());

    // Refused keys fail the whole save: no row is written either.
    addItem(*context, stack.libraryA, QStringLiteral("b"), QStringLiteral("B"));
    context->setMetadataToSave(stack.libraryA, {{TDWStoreMetadataKeys::VersionHash, QStringLiteral("x")}});
    TDWError error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), TDWStoreError::InvalidArgument);
    EXPECT_EQ(countItems(stack, stack.libraryA), 0);
    context->rollback();

    // Written in the store's transaction, alone or with rows; later values replace earlier ones.
    context->setMetadataToSave(stack.libraryA, {{QStringLiteral("marker"), QStringLiteral("1")}});
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(marker(), QStringLiteral("1"));
    addItem(*context, stack.libraryA, QStringLiteral("c"), QStringLiteral("C"));
    context->setMetadataToSave(stack.libraryA, {{QStringLiteral("marker"), QStringLiteral("2")}});
    context->setMetadataToSave(stack.libraryA, {{QStringLiteral("marker"), QStringLiteral("3")}, {QStringLiteral("other"), 4}});
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(marker(), QStringLiteral("3"));
    EXPECT_EQ(countItems(stack, stack.libraryA), 1);
    EXPECT_EQ(stack.libraryA->metadata().value(QStringLiteral("marker")).toString(), QStringLiteral("3"));
    EXPECT_EQ(stack.libraryA->metadata().value(QStringLiteral("other")).toInt(), 4);
    EXPECT_FALSE(stack.libraryB->metadata().contains(QStringLiteral("marker")));
}

// Statements a context hands its save run in the store's transaction after
// the objects' rows: all of them are written with the rows or none is.
TEST(PersistentStore, StatementsSetOnAContextRunWithItsSaveOrNotAtAll)
{
    Stack stack;
    const QString path = stack.libraryA->path();
    const auto titles = [&] { return sqliteShell(path, QStringLiteral("SELECT group_concat(title, ',') FROM (SELECT title FROM Item ORDER BY code)")); };
    auto context = stack.newContext();
    addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
    addItem(*context, stack.libraryA, QStringLiteral("b"), QStringLiteral("B"));
    TDWError error;
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();

    // Forgotten with the changes they came with.
    context->addSqlToSave(stack.libraryA, QStringLiteral("UPDATE Item SET title = 'rolled back'"), {});
    EXPECT_TRUE(context->hasChanges());
    context->rollback();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(titles(), QStringLiteral("A,B"));

    // A failing statement fails the save: the rows of the save are not written either.
    addItem(*context, stack.libraryA, QStringLiteral("c"), QStringLiteral("C"));
    context->addSqlToSave(stack.libraryA, QStringLiteral("UPDATE Item SET title = ? WHERE code = ?"), {QStringLiteral("A2"), QStringLiteral("a")});
    context->addSqlToSave(stack.libraryA, QStringLiteral("UPDATE NoSuchTable SET title = 'x'"), {});
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(titles(), QStringLiteral("A,B"));
    context->rollback();

    // Alone or with rows, in the order given, after the objects' rows (which they see).
    context->addSqlToSave(stack.libraryA, QStringLiteral("UPDATE Item SET title = ? WHERE code = ?"), {QStringLiteral("A2"), QStringLiteral("a")});
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_EQ(titles(), QStringLiteral("A2,B"));
    addItem(*context, stack.libraryA, QStringLiteral("d"), QStringLiteral("D"));
    context->addSqlToSave(stack.libraryA, QStringLiteral("UPDATE Item SET title = title || '1' WHERE code IN ('b', 'd')"), {});
    context->addSqlToSave(stack.libraryA, QStringLiteral("UPDATE Item SET title = title || '2' WHERE code = 'd'"), {});
    ASSERT_TRUE(context->save(&error)) << error.description().toStdString();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(titles(), QStringLiteral("A2,B1,D12"));
}

TEST(PersistentStore, ChangedIndexesAreRebuiltWithoutTouchingRows)
{
    auto build = [](bool indexed) {
        auto m = std::make_shared<TDWManagedObjectModel>(QStringLiteral("i"));
        m->addEntity(QStringLiteral("Note"), {QStringLiteral("c")})
            .addAttribute(QStringLiteral("body"), TDWAttributeType::String, {.indexed = indexed});
        EXPECT_TRUE(m->finalize(nullptr));
        return std::shared_ptr<const TDWManagedObjectModel>(m);
    };
    const QString path = QDir(tdwtest::freshDir()).filePath(QStringLiteral("notes.sqlite3"));
    for (bool indexed : {false, true}) {
        auto coordinator = std::make_shared<TDWPersistentStoreCoordinator>(build(indexed));
        TDWError error;
        auto store = coordinator->addPersistentStore(QStringLiteral("c"), path, {}, &error);
        ASSERT_TRUE(store) << error.description().toStdString();
        TDWManagedObjectContext context(coordinator);
        context.insertNewObject(QStringLiteral("Note"))->setValue(QStringLiteral("body"), QStringLiteral("hello"));
        ASSERT_TRUE(context.save(&error));
    }
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")), QStringLiteral("Note_body"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT count(*) FROM Note")), QStringLiteral("2"));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

TEST(PersistentStore, ReadOnlyStoreServesFetchesAndRefusesSaves)
{
    Stack stack;
    {
        auto context = stack.newContext();
        addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
        ASSERT_TRUE(context->save(nullptr));
    }
    auto readOnly = std::make_shared<TDWPersistentStoreCoordinator>(model());
    TDWPersistentStore::Options options;
    options.readOnly = true;
    TDWError error;
    auto store = readOnly->addPersistentStore(QStringLiteral("library"), stack.libraryA->path(), options, &error);
    ASSERT_TRUE(store) << error.description().toStdString();
    TDWManagedObjectContext context(readOnly);
    auto items = context.executeFetchRequest(TDWFetchRequest(QStringLiteral("Item")), &error);
    ASSERT_TRUE(items && items->size() == 1);
    items->first()->setValue(QStringLiteral("title"), QStringLiteral("changed"));
    EXPECT_FALSE(context.save(&error));
    EXPECT_EQ(error.code(), TDWStoreError::ReadOnly);
    EXPECT_EQ(sqliteShell(store->path(), QStringLiteral("SELECT title FROM Item")), QStringLiteral("A"));
}

TEST(PersistentStore, DestroyingAStoreRemovesItsLogFilesAndANewStoreStartsEmpty)
{
    Stack stack;
    const QString path = stack.libraryA->path();
    {
        auto context = stack.newContext();
        for (int i = 0; i < 50; ++i)
            addItem(*context, stack.libraryA, QString::number(i), QStringLiteral("old"));
        ASSERT_TRUE(context->save(nullptr));
    }
    // The store is open, so its committed rows still sit in its log.
    ASSERT_TRUE(QFile::exists(path + QStringLiteral("-wal")));
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    const QString staleLog = path + QStringLiteral(".stale-wal");
    const QString staleIndex = path + QStringLiteral(".stale-shm");
    ASSERT_TRUE(QFile::copy(path + QStringLiteral("-wal"), staleLog));
    ASSERT_TRUE(QFile::copy(path + QStringLiteral("-shm"), staleIndex));

    TDWError error;
    ASSERT_TRUE(stack.coordinator->destroyPersistentStoreAtPath(path, &error)) << error.description().toStdString();
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        EXPECT_FALSE(QFile::exists(path + suffix)) << suffix.toStdString();
    EXPECT_FALSE(stack.coordinator->persistentStoreForPath(path));
    EXPECT_TRUE(stack.libraryA->isRemoved());

    // Side files left behind by someone else's deletion must not be replayed into the new file.
    ASSERT_TRUE(QFile::rename(staleLog, path + QStringLiteral("-wal")));
    ASSERT_TRUE(QFile::rename(staleIndex, path + QStringLiteral("-shm")));
    auto fresh = stack.coordinator->addPersistentStore(QStringLiteral("library"), path, {}, &error);
    ASSERT_TRUE(fresh) << error.description().toStdString();
    EXPECT_NE(fresh->identifier(), stack.libraryA->identifier());
    EXPECT_EQ(countItems(stack, fresh), 0);
    EXPECT_EQ(sqliteShell(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));

    // Deleting files of a store that is gone already reports it.
    ASSERT_TRUE(stack.coordinator->destroyPersistentStoreAtPath(path, &error));
    EXPECT_FALSE(TDWPersistentStoreCoordinator::deleteStoreFiles(path, &error));
    EXPECT_EQ(error.code(), TDWStoreError::FileOperation);
}

TEST(PersistentStore, ALargeSavesLogIsFoldedIntoTheStoreFileWithTheStoreOpen)
{
    Stack stack;
    const QString path = stack.libraryA->path();
    // Some two thousand log pages, past the length that asks for a checkpoint.
    ASSERT_TRUE(saveLongRows(stack, 2000, 4000));
    // The store file alone, without its log, holds every row.
    const QString fileAlone = QDir(tdwtest::freshDir()).filePath(QStringLiteral("alone.sqlite3"));
    ASSERT_TRUE(QFile::copy(path, fileAlone));
    EXPECT_EQ(sqliteShell(fileAlone, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("2000"));
}

// A scan about to read much of a store that may be out of memory asks for it
// ahead: the whole file comes into the system's cache, not only what the
// system reads for one request (its readahead window, 128 KB to a few MB).
TEST(PersistentStore, ReadAheadBringsTheWholeFileIntoTheSystemsCache)
{
    Stack stack;
    const QString path = stack.libraryA->path();
    // Some 20 MB of rows, folded into the file.
    ASSERT_TRUE(saveLongRows(stack, 2500, 8000));
    ASSERT_GT(QFileInfo(path).size(), 16 << 20);
    if (!dropFromCache(path))
        GTEST_SKIP() << "the system keeps this file in memory";

    stack.libraryA->readAhead();
    // The reads themselves finish in the background.
    std::pair<qsizetype, qsizetype> cached = cachedPages(path);
    for (int wait = 0; wait < 500 && cached.first < cached.second; ++wait) {
        ::usleep(10000);
        cached = cachedPages(path);
    }
    EXPECT_EQ(cached.first, cached.second);
}

// The readahead must leave this process's hold on the file as it was: with
// it gone, another process's reader takes itself for the file's last
// connection as it closes, folds the log in and deletes it, and the commits
// this process makes after that go into the deleted log, lost to every other
// reader and at the close.
TEST(PersistentStore, ReadAheadKeepsTheLogForAnotherProcesssReaders)
{
    Stack stack;
    const QString path = stack.libraryA->path();
    const QString log = path + QStringLiteral("-wal");
    auto context = stack.newContext();
    addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("t"));
    ASSERT_TRUE(context->save(nullptr));
    ASSERT_GT(QFileInfo(log).size(), 0);

    stack.libraryA->readAhead();
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("1"));
    EXPECT_TRUE(QFile::exists(log));
    addItem(*context, stack.libraryA, QStringLiteral("b"), QStringLiteral("t"));
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_EQ(sqliteShell(path, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("2"));
    EXPECT_EQ(countItems(stack, stack.libraryA), 2);
}

TEST(PersistentStore, RemovedStoreRefusesWork)
{
    Stack stack;
    auto context = stack.newContext();
    TDWManagedObjectPtr item = addItem(*context, stack.libraryA, QStringLiteral("a"), QStringLiteral("A"));
    TDWError error;
    ASSERT_TRUE(stack.coordinator->removePersistentStore(stack.libraryA, &error));
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), TDWStoreError::StoreRemoved);
    EXPECT_FALSE(stack.coordinator->removePersistentStore(stack.libraryA, &error));
    EXPECT_EQ(error.code(), TDWStoreError::StoreNotFound);
    // The file is still there and opens again.
    EXPECT_TRUE(stack.coordinator->addPersistentStore(QStringLiteral("library"), stack.libraryA->path(), {}, &error));
}

TEST(PersistentStore, SameFileOrACopyOfItCannotBeAddedTwice)
{
    Stack stack;
    TDWError error;
    EXPECT_FALSE(stack.coordinator->addPersistentStore(QStringLiteral("library"), stack.libraryA->path(), {}, &error));
    const QString copy = QDir(stack.folder).filePath(QStringLiteral("copy.sqlite3"));
    ASSERT_TRUE(stack.libraryA->copyToPath(copy, &error)) << error.description().toStdString();
    EXPECT_FALSE(stack.coordinator->addPersistentStore(QStringLiteral("library"), copy, {}, &error));
    EXPECT_EQ(error.code(), TDWStoreError::InvalidArgument);
}

TEST(PersistentStore, CopyIsASelfContainedSnapshotWhileTheStoreStaysOpen)
{
    Stack stack;
    auto context = stack.newContext();
    for (int i = 0; i < 20; ++i)
        addItem(*context, stack.libraryA, QString::number(i), QStringLiteral("t"));
    ASSERT_TRUE(context->save(nullptr));
    const QString copy = QDir(tdwtest::freshDir()).filePath(QStringLiteral("copy.sqlite3"));
    TDWError error;
    ASSERT_TRUE(stack.libraryA->copyToPath(copy, &error)) << error.description().toStdString();
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral("-wal")));
    EXPECT_EQ(sqliteShell(copy, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("20"));
    EXPECT_EQ(sqliteShell(copy, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    // The original goes on working.
    addItem(*context, stack.libraryA, QStringLiteral("late"), QStringLiteral("t"));
    EXPECT_TRUE(context->save(&error));
}

TEST(PersistentStore, CopyOfAFileNoCoordinatorHoldsIncludesWhatIsStillInItsLog)
{
    Stack stack;
    auto context = stack.newContext();
    for (int i = 0; i < 20; ++i)
        addItem(*context, stack.libraryA, QString::number(i), QStringLiteral("t"));
    ASSERT_TRUE(context->save(nullptr));
    const QString path = stack.libraryA->path();
    ASSERT_TRUE(QFile::exists(path + QStringLiteral("-wal")));
    // The saved rows are still in the log: the store file alone misses them.
    const QString folder = tdwtest::freshDir();
    const QString fileOnly = QDir(folder).filePath(QStringLiteral("file-only.sqlite3"));
    ASSERT_TRUE(QFile::copy(path, fileOnly));
    EXPECT_NE(sqliteShell(fileOnly, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("20"));

    const QString copy = QDir(folder).filePath(QStringLiteral("copy.sqlite3"));
    TDWError error;
    ASSERT_TRUE(TDWPersistentStore::copyFile(path, copy, &error)) << error.description().toStdString();
    EXPECT_EQ(sqliteShell(copy, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("20"));
    EXPECT_EQ(sqliteShell(copy, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
    EXPECT_EQ(sqliteShell(copy, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));

    // Through the coordinator: the held store's own connections, or a connection of its own.
    const QString held = QDir(folder).filePath(QStringLiteral("held.sqlite3"));
    ASSERT_TRUE(stack.coordinator->copyStoreFileAtPath(path, held, &error)) << error.description().toStdString();
    EXPECT_EQ(sqliteShell(held, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("20"));
    const QString unheld = QDir(folder).filePath(QStringLiteral("unheld.sqlite3"));
    ASSERT_TRUE(stack.coordinator->copyStoreFileAtPath(copy, unheld, &error)) << error.description().toStdString();
    EXPECT_EQ(sqliteShell(unheld, QStringLiteral("SELECT count(*) FROM Item")), QStringLiteral("20"));
}

TEST(PersistentStore, ACopyThatFailsItsIntegrityCheckIsRemovedAndReported)
{
    const QString folder = tdwtest::freshDir();
    const QString damaged = QDir(folder).filePath(QStringLiteral("damaged.sqlite3"));
    // An index whose declared column is not the one its entries were built from.
    sqliteShell(damaged, QStringLiteral("CREATE TABLE t(a, b); CREATE INDEX i ON t(a); INSERT INTO t VALUES (1, 30), (2, 20), (3, 10);"
                                        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX i ON t(b)' WHERE name = 'i';"));
    ASSERT_NE(sqliteShell(damaged, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));

    const QString copy = QDir(folder).filePath(QStringLiteral("copy.sqlite3"));
    TDWError error;
    EXPECT_FALSE(TDWPersistentStore::copyFile(damaged, copy, &error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("failed its integrity check"))) << error.description().toStdString();
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_FALSE(TDWPersistentStore::copyFile(QDir(folder).filePath(QStringLiteral("missing.sqlite3")), copy, &error));
    EXPECT_EQ(error.code(), TDWStoreError::FileOperation);
    EXPECT_FALSE(QFile::exists(copy));
}

TEST(PersistentStore, SideFilesAreToldFromStoreFiles)
{
    for (const auto &[name, side] : {std::pair{"a.sqlite3-wal", true}, {"a.sqlite3-shm", true}, {"a.sqlite3-journal", true},
                                     {"a.sqlite3", false}, {"wal-notes", false}})
        EXPECT_EQ(TDWPersistentStoreCoordinator::isSideFileName(QString::fromLatin1(name)), side) << name;
}

} // namespace

TEST(PersistentStore, StoresClosingWithTheirCoordinatorLeaveAShortLogAndFoldInALongOne)
{
    // A, a few small rows: its log stays beside the file, as a kill leaves
    // it. B, past a megabyte of log: folded in.
    QString folder;
    QString pathA;
    QString pathB;
    {
        Stack stack;
        folder = stack.folder;
        pathA = stack.libraryA->path();
        pathB = stack.libraryB->path();
        auto context = stack.newContext();
        const QString title(4000, QLatin1Char('t'));
        for (int i = 0; i < 300; ++i) {
            if (i < 20)
                addItem(*context, stack.libraryA, QStringLiteral("a%1").arg(i), QStringLiteral("t"));
            addItem(*context, stack.libraryB, QStringLiteral("b%1").arg(i), title);
        }
        ASSERT_TRUE(context->save(nullptr));
        ASSERT_GT(QFileInfo(pathA + QStringLiteral("-wal")).size(), 0);
        ASSERT_GT(QFileInfo(pathB + QStringLiteral("-wal")).size(), 1 << 20);
        context.reset();
        stack.main.reset();
        stack.libraryA.reset();
        stack.libraryB.reset();
        stack.coordinator.reset();
    }
    const auto rowsInFileAlone = [](const QString &path) {
        const QString alone = QDir(tdwtest::freshDir()).filePath(QStringLiteral("alone.sqlite3"));
        return QFile::copy(path, alone) ? sqliteShell(alone, QStringLiteral("SELECT count(*) FROM Item")) : QString();
    };
    EXPECT_GT(QFileInfo(pathA + QStringLiteral("-wal")).size(), 0);
    EXPECT_NE(rowsInFileAlone(pathA), QStringLiteral("20"));
    EXPECT_FALSE(QFile::exists(pathB + QStringLiteral("-wal")));
    EXPECT_EQ(rowsInFileAlone(pathB), QStringLiteral("300"));

    // The next opener reads the log left behind; a store removed from its
    // coordinator (its file may be moved or replaced next) folds in even a short one.
    Stack reopened(folder);
    EXPECT_EQ(countItems(reopened, reopened.libraryA), 20);
    EXPECT_EQ(countItems(reopened, reopened.libraryB), 300);
    auto context = reopened.newContext();
    addItem(*context, reopened.libraryA, QStringLiteral("a20"), QStringLiteral("t"));
    ASSERT_TRUE(context->save(nullptr));
    ASSERT_TRUE(reopened.coordinator->removePersistentStore(reopened.libraryA, nullptr));
    EXPECT_FALSE(QFile::exists(pathA + QStringLiteral("-wal")));
    EXPECT_EQ(rowsInFileAlone(pathA), QStringLiteral("21"));
}

// The metadata entities' hot paths on stores of realistic size, each beside the
// same work done with the SQLite C API alone (the floor) and the ratio of the two:
//   insert   100,000 items with one revision each, saved every 1,000 items
//   docid    an item by docId among 1,000,000 items
//   latest   the latest revision of an item at a snapshot date (500,000 revisions)
//   page     50 revisions valid at a snapshot date, by title, at offset 10,000 of 500,000
//   open     a coordinator with the master store and 30 account-and-service stores
//   rules    the exclusion-rule update over 200,000 pending revisions (all excluded, batches of 100)
//   counts   the download counts of a store of 200,000 revisions
// and, without a floor, two listings as the backup runs them (list-new, list-old), and what the
// backup browser asks of an account (browser) over 30 backup iterations: a mail store of 200,000
// messages (1.3 revisions each, 5% deleted) under 1,000 labels (Inbox 5,000, 499 of 50, 500 of 10),
// 50,000 Drive items (5,000 top-level folders) and 10,000 contacts: pages of All Mail by each
// column, labels, Unlabeled, DELETED at a snapshot, text and label searches now and at a snapshot,
// the tree at a snapshot (a snapshot switch), a Drive folder, and the contacts lists.
// TDW_BENCH_BEFORE adds, to each page, the page read by OFFSET with a fresh count;
// TDW_BENCH_CASES=word,word runs only the cases whose names hold one of the words.
// Usage: bench_dataobjects [insert|listing|docid|latest|page|open|rules|counts|browser ...] (all when none given);
// TDW_BENCH_DIR chooses the folder for the stores, TDW_BENCH_KEEP keeps them.
#include "BenchStores.h"

#include "agent/TDWDownloadCountUpdateOperation.h"
#include "agent/TDWRuleUpdateOperation.h"
#include "app/TDWMakeEngineContext.h"
#include "browser/TDWDataSet.h"
#include "browser/TDWItemListRequest.h"
#include "browser/TDWItemSearch.h"
#include "browser/TDWNodePredicates.h"
#include "browser/TDWSourceTreeBuilder.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWMetadataModel.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/predicate/TDWPredicateOperators.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "platform/store/TDWSqliteConnection.h"
#include "platform/store/TDWSqlValueCodec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace {

// The engine context of the stack the benchmark at hand opened.
TDWEngineContext *g_engine = nullptr;

TDWEngineContext &engine()
{
    return *g_engine;
}

using Clock = std::chrono::steady_clock;

const QString Docs = QStringLiteral("docs");
using bench::addBackupIterations;
using bench::bindText;
using bench::fillContactsStore;
using bench::fillDriveStore;
using bench::fillMailStore;
using bench::hour;
using bench::midSnapshot;
using bench::RawDb;
using bench::Services;
using bench::Snapshots;
using bench::Stack;
using bench::stored;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile90(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() * 9 / 10];
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Bytes of the heap in use now (what the allocator handed out and has not had back), in kB.
long heapKb()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

void report(const char *name, const char *unit, double ours, double floor, const char *extra = "")
{
    std::printf("%-8s %12.2f %-10s floor %12.2f %-10s ratio %6.2f %s\n", name, ours, unit, floor, unit, floor > 0 ? ours / floor : 0.0, extra);
    std::fflush(stdout);
}

// Reads every column of the current row, as a caller that wants the whole row would.
void readRow(sqlite3_stmt *statement)
{
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER: (void)sqlite3_column_int64(statement, column); break;
        case SQLITE_FLOAT: (void)sqlite3_column_double(statement, column); break;
        case SQLITE_TEXT: (void)QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)), sqlite3_column_bytes(statement, column)); break;
        default: break;
        }
    }
}

// Fills a store with `docs` items and `revisionsPerDoc` revisions of each in one
// transaction through the C API (building the fixture is not what is measured).
// Revision r of an item is valid over [hour 2r, hour 2r + 2); the last one is the latest.
void fillStore(const QString &path, int docs, int revisionsPerDoc, int exportStatus = 3)
{
    RawDb raw(path);
    raw.exec("BEGIN");
    sqlite3_stmt *doc = raw.prepare("INSERT INTO Doc (pk, service, accountUsername, docId, docType, includeInStatus, deleted) "
                                    "VALUES (?, 'docs', 'bench@example.com', ?, 'file', 1, 0)");
    sqlite3_stmt *rev = raw.prepare("INSERT INTO DocRev (doc, title, title__ci, firstSeenDate, lastSeenDate, obsoletedDate, latest, exportStatus, "
                                    "filePath, etag) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::mt19937 random(7);
    for (int i = 1; i <= docs; ++i) {
        sqlite3_bind_int64(doc, 1, i);
        bindText(doc, 2, "doc-" + QByteArray::number(i));
        sqlite3_step(doc);
        sqlite3_reset(doc);
        const QByteArray title = "Report " + QByteArray::number(random() % 1000000000) + " of " + QByteArray::number(i);
        for (int r = 0; r < revisionsPerDoc; ++r) {
            const bool latest = r == revisionsPerDoc - 1;
            sqlite3_bind_int64(rev, 1, i);
            bindText(rev, 2, title);
            bindText(rev, 3, title.toLower());
            sqlite3_bind_double(rev, 4, stored(hour(2 * r)));
            sqlite3_bind_double(rev, 5, stored(hour(2 * r + 1)));
            if (latest)
                sqlite3_bind_null(rev, 6);
            else
                sqlite3_bind_double(rev, 6, stored(hour(2 * r + 2)));
            sqlite3_bind_int(rev, 7, latest ? 1 : 0);
            sqlite3_bind_int(rev, 8, exportStatus);
            bindText(rev, 9, "Report/" + QByteArray::number(i) + "/" + QByteArray::number(r) + ".pdf");
            bindText(rev, 10, "etag-" + QByteArray::number(i) + "-" + QByteArray::number(r));
            sqlite3_step(rev);
            sqlite3_reset(rev);
        }
    }
    sqlite3_finalize(doc);
    sqlite3_finalize(rev);
    raw.commitFill();
}

void benchInsert(const QString &folder)
{
    constexpr int Items = 100000;
    constexpr int PerSave = 1000;
    Stack stack(folder);
    g_engine = stack.engine.get();
    const TDWPersistentStorePtr store = stack.storeMgr->storeForAccountUsername(QStringLiteral("bench@example.com"), Docs);
    auto moc = engine().masterStore().newMoc();
    const QDateTime seen = hour(1);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < Items; ++i) {
        auto doc = TDWDoc::newWithMoc(*moc, store);
        doc->setService(Docs);
        doc->setAccountUsername(QStringLiteral("bench@example.com"));
        doc->setDocId(QStringLiteral("doc-%1").arg(i));
        doc->setDocType(QStringLiteral("file"));
        auto rev = TDWDocRev::newWithMoc(*moc, store);
        rev->setDoc(doc);
        rev->setTitle(QStringLiteral("Report %1").arg(i));
        rev->setFirstSeenDate(seen);
        rev->setLastSeenDate(seen);
        rev->setLatest(true);
        rev->setExportStatus(TDWDocRev::DownloadPending);
        rev->setFilePath(QStringLiteral("Report/%1.pdf").arg(i));
        rev->setEtag(QStringLiteral("etag-%1").arg(i));
        if ((i + 1) % PerSave == 0) {
            TDWError error;
            if (!moc->save(&error))
                std::fprintf(stderr, "save failed: %s\n", qPrintable(error.description()));
            moc->reset();
        }
    }
    const double ours = 2.0 * Items / seconds(Clock::now() - start);

    // The floor: the same rows and columns into an empty store of the same layout.
    const QString floorPath = QDir(folder).filePath(QStringLiteral("floor.sqlite3"));
    if (!stack.coordinator->removePersistentStore(stack.coordinator->addPersistentStore(TDWMetadataModel::AccountServiceConfiguration, floorPath, {}, nullptr),
                                                  nullptr))
        qFatal("Unable to make the floor's empty store at %s", qPrintable(floorPath));
    RawDb raw(floorPath);
    sqlite3_stmt *doc = raw.prepare("INSERT INTO Doc (service, accountUsername, docId, docType, includeInStatus, deleted, isUnlabeledMessage, "
                                    "insertDate, modifiedDate) VALUES ('docs', 'bench@example.com', ?, 'file', 1, 0, 0, ?, ?)");
    sqlite3_stmt *rev = raw.prepare("INSERT INTO DocRev (doc, title, title__ci, firstSeenDate, lastSeenDate, latest, exportStatus, filePath, etag, "
                                    "insertDate, modifiedDate) VALUES (?, ?, ?, ?, ?, 1, 1, ?, ?, ?, ?)");
    const Clock::time_point floorStart = Clock::now();
    raw.exec("BEGIN IMMEDIATE");
    for (int i = 0; i < Items; ++i) {
        const double now = stored(QDateTime::currentDateTimeUtc());
        bindText(doc, 1, QStringLiteral("doc-%1").arg(i).toUtf8());
        sqlite3_bind_double(doc, 2, now);
        sqlite3_bind_double(doc, 3, now);
        sqlite3_step(doc);
        sqlite3_reset(doc);
        const QString title = QStringLiteral("Report %1").arg(i);
        sqlite3_bind_int64(rev, 1, sqlite3_last_insert_rowid(raw.db));
        bindText(rev, 2, title.toUtf8());
        bindText(rev, 3, title.toCaseFolded().toUtf8());
        sqlite3_bind_double(rev, 4, stored(seen));
        sqlite3_bind_double(rev, 5, stored(seen));
        bindText(rev, 6, QStringLiteral("Report/%1.pdf").arg(i).toUtf8());
        bindText(rev, 7, QStringLiteral("etag-%1").arg(i).toUtf8());
        sqlite3_bind_double(rev, 8, now);
        sqlite3_bind_double(rev, 9, now);
        sqlite3_step(rev);
        sqlite3_reset(rev);
        if ((i + 1) % PerSave == 0) {
            raw.exec("COMMIT");
            raw.exec("BEGIN IMMEDIATE");
        }
    }
    raw.exec("COMMIT");
    const double floor = 2.0 * Items / seconds(Clock::now() - floorStart);
    sqlite3_finalize(doc);
    sqlite3_finalize(rev);
    // Objects per second: more is better, so the ratio is floor / ours here.
    std::printf("%-8s %12.0f %-10s floor %12.0f %-10s ratio %6.2f (200,000 objects, saved every 1,000 items)\n", "insert", ours, "objects/s",
                floor, "objects/s", floor / ours);
}

// Listings as the backup runs them, in a context that holds up to a page of
// unsaved work: the first listing looks each entry's item up by docId and, not
// finding it, makes the item and its revision; the next listing finds each item,
// takes its latest revision and marks it seen. Saved every 1,000 entries.
void benchListing(const QString &folder)
{
    constexpr int Items = 20000;
    constexpr int PerSave = 1000;
    Stack stack(folder);
    g_engine = stack.engine.get();
    const TDWPersistentStorePtr store = stack.storeMgr->storeForAccountUsername(QStringLiteral("bench@example.com"), Docs);
    auto moc = engine().masterStore().newMoc();
    auto pass = [&](const char *name, const std::function<void(const QString &docId)> &entry) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < Items; ++i) {
            entry(QStringLiteral("doc-%1").arg(i));
            if ((i + 1) % PerSave == 0) {
                if (!moc->save(nullptr))
                    qFatal("The bench's save failed");
                moc->reset();
            }
        }
        std::printf("%-8s %12.0f %-10s (%d entries, saved every 1,000; no floor)\n", name, Items / seconds(Clock::now() - start), "entries/s", Items);
    };
    pass("list-new", [&](const QString &docId) {
        if (TDWDoc::byDocId(docId, store, *moc, nullptr))
            std::fprintf(stderr, "listing: %s exists\n", qPrintable(docId));
        auto doc = TDWDoc::newWithMoc(*moc, store);
        doc->setDocId(docId);
        auto rev = TDWDocRev::newWithMoc(*moc, store);
        rev->setDoc(doc);
        rev->setTitle(docId);
        rev->setFirstSeenDate(hour(1));
        rev->setLastSeenDate(hour(1));
        rev->setLatest(true);
    });
    pass("list-old", [&](const QString &docId) {
        const auto doc = TDWDoc::byDocId(docId, store, *moc, nullptr);
        const auto rev = doc ? TDWDocRev::latestForDoc(doc, {}, *moc, nullptr) : nullptr;
        if (!rev) {
            std::fprintf(stderr, "listing: %s has no latest revision\n", qPrintable(docId));
            return;
        }
        rev->setLastSeenDate(hour(2));
    });
}

void benchDocId(const QString &folder)
{
    constexpr int Items = 1000000;
    constexpr int Samples = 20000;
    Stack stack(folder);
    g_engine = stack.engine.get();
    const TDWPersistentStorePtr store = stack.storeMgr->storeForAccountUsername(QStringLiteral("bench@example.com"), Docs);
    fillStore(store->path(), Items, 0);
    auto moc = engine().masterStore().newMoc();
    std::mt19937 random(1);
    std::vector<QString> ids;
    for (int i = 0; i < Samples; ++i)
        ids.push_back(QStringLiteral("doc-%1").arg(1 + random() % Items));
    std::vector<double> ours;
    for (const QString &id : ids) {
        const Clock::time_point start = Clock::now();
        const auto doc = TDWDoc::byDocId(id, store, *moc, nullptr);
        ours.push_back(seconds(Clock::now() - start) * 1e6);
        if (!doc || doc->docId() != id)
            std::fprintf(stderr, "docid: %s not found\n", qPrintable(id));
    }
    RawDb raw(store->path());
    sqlite3_stmt *select = raw.prepare("SELECT * FROM Doc WHERE docId = ?");
    std::vector<double> floor;
    for (const QString &id : ids) {
        const Clock::time_point start = Clock::now();
        bindText(select, 1, id.toUtf8());
        while (sqlite3_step(select) == SQLITE_ROW)
            readRow(select);
        sqlite3_reset(select);
        floor.push_back(seconds(Clock::now() - start) * 1e6);
    }
    sqlite3_finalize(select);
    const QByteArray p90 = QStringLiteral("(p90 %1 us, floor p90 %2 us)").arg(percentile90(ours), 0, 'f', 1).arg(percentile90(floor), 0, 'f', 1).toUtf8();
    report("docid", "us", median(ours), median(floor), p90.constData());
}

// 250,000 items with two revisions each: the first valid over [hour 0, hour 2), the latest from hour 2.
struct RevisionStore
{
    static constexpr int Items = 250000;
    explicit RevisionStore(const QString &folder)
        : stack(folder)
    {
        g_engine = stack.engine.get();
        store = stack.storeMgr->storeForAccountUsername(QStringLiteral("bench@example.com"), Docs);
        fillStore(store->path(), Items, 2);
    }
    Stack stack;
    TDWPersistentStorePtr store;
};

void benchLatest(RevisionStore &revisions)
{
    constexpr int Samples = 20000;
    auto moc = engine().masterStore().newMoc();
    std::mt19937 random(2);
    std::vector<qint64> rows;
    for (int i = 0; i < Samples; ++i)
        rows.push_back(1 + random() % RevisionStore::Items);
    const QDateTime snapshot = hour(1);
    std::vector<double> ours;
    for (qint64 row : rows) {
        const auto doc = std::static_pointer_cast<TDWDoc>(moc->objectWithID(TDWManagedObjectID::permanent(revisions.store->identifier(), QStringLiteral("Doc"), row)));
        const Clock::time_point start = Clock::now();
        const auto rev = TDWDocRev::latestForDoc(doc, snapshot, *moc, nullptr);
        ours.push_back(seconds(Clock::now() - start) * 1e6);
        if (!rev || rev->obsoletedDate() != hour(2))
            std::fprintf(stderr, "latest: wrong revision for %lld\n", row);
    }
    RawDb raw(revisions.store->path());
    sqlite3_stmt *select = raw.prepare("SELECT * FROM DocRev WHERE doc = ? AND firstSeenDate <= ? ORDER BY firstSeenDate DESC LIMIT 1");
    std::vector<double> floor;
    for (qint64 row : rows) {
        const Clock::time_point start = Clock::now();
        sqlite3_bind_int64(select, 1, row);
        sqlite3_bind_double(select, 2, stored(snapshot));
        while (sqlite3_step(select) == SQLITE_ROW)
            readRow(select);
        sqlite3_reset(select);
        floor.push_back(seconds(Clock::now() - start) * 1e6);
    }
    sqlite3_finalize(select);
    const QByteArray p90 = QStringLiteral("(p90 %1 us, floor p90 %2 us)").arg(percentile90(ours), 0, 'f', 1).arg(percentile90(floor), 0, 'f', 1).toUtf8();
    report("latest", "us", median(ours), median(floor), p90.constData());
}

void benchPage(RevisionStore &revisions)
{
    constexpr int Pages = 200;
    auto moc = engine().masterStore().newMoc();
    const QDateTime snapshot = hour(1);
    const TDWPredicate valid = TDWPredicate::parse(QStringLiteral("firstSeenDate <= %@ and (obsoletedDate = nil or obsoletedDate > %@)"),
                                                   {snapshot, snapshot});
    const QList<TDWSortDescriptor> byTitle{TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)};
    std::vector<double> ours;
    long rssAfterFirst = 0;
    for (int i = 0; i < Pages; ++i) {
        const Clock::time_point start = Clock::now();
        const auto page = TDWDocRev::withPredicate(valid, byTitle, {revisions.store}, 50, 10000, *moc, nullptr);
        ours.push_back(seconds(Clock::now() - start) * 1e3);
        if (!page || page->size() != 50)
            std::fprintf(stderr, "page: %lld rows\n", page ? qint64(page->size()) : -1LL);
        if (i == 0)
            rssAfterFirst = residentKb();
    }
    const long rssGrowth = residentKb() - rssAfterFirst;
    RawDb raw(revisions.store->path());
    // The best plain SQL: the window's row ids from the index alone, then their rows.
    sqlite3_stmt *select = raw.prepare("SELECT * FROM DocRev WHERE pk IN (SELECT pk FROM DocRev WHERE firstSeenDate <= ?1 AND "
                                       "(obsoletedDate IS NULL OR obsoletedDate > ?1) ORDER BY title__ci, pk LIMIT 50 OFFSET 10000) "
                                       "ORDER BY title__ci, pk");
    std::vector<double> floor;
    for (int i = 0; i < Pages; ++i) {
        const Clock::time_point start = Clock::now();
        sqlite3_bind_double(select, 1, stored(snapshot));
        while (sqlite3_step(select) == SQLITE_ROW)
            readRow(select);
        sqlite3_reset(select);
        floor.push_back(seconds(Clock::now() - start) * 1e3);
    }
    sqlite3_finalize(select);
    const QByteArray extra = QStringLiteral("(resident memory after %1 more pages: %2%3 kB)").arg(Pages - 1).arg(rssGrowth >= 0 ? "+" : "").arg(rssGrowth).toUtf8();
    report("page", "ms", median(ours), median(floor), extra.constData());
}

void benchOpen(const QString &folder)
{
    constexpr int Runs = 15;
    QStringList accounts;
    for (int i = 0; i < 5; ++i)
        accounts << QStringLiteral("user%1@example.com").arg(i);
    {
        Stack stack(folder, accounts);
        for (const QString &account : accounts)
            for (const QString &service : Services)
                stack.storeMgr->storeForAccountUsername(account, service);
    }
    // A start of its own on the stores the stack left.
    const std::unique_ptr<TDWEngineContext> opener = TDWMakeEngineContext();
    TDWFileMgr::initAltDataDir(*opener, folder);
    std::vector<double> ours;
    for (int run = 0; run < Runs; ++run) {
        const Clock::time_point start = Clock::now();
        auto coordinator = opener->masterStore().persistentStoreCoordinatorMigrating(false);
        auto storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, coordinator->persistentStores().first());
        ours.push_back(seconds(Clock::now() - start) * 1e3);
        if (!storeMgr || coordinator->persistentStores().size() != 31)
            std::fprintf(stderr, "open: %lld stores\n", qint64(coordinator->persistentStores().size()));
    }
    QStringList paths{TDWFileMgr::dataFilePath()};
    for (const QString &file : QDir(TDWFileMgr::auxiliaryStoresDir()).entryList({QStringLiteral("*.sqlite3")}, QDir::Files))
        paths << QDir(TDWFileMgr::auxiliaryStoresDir()).filePath(file);
    std::vector<double> floor;
    for (int run = 0; run < Runs; ++run) {
        const Clock::time_point start = Clock::now();
        std::vector<std::unique_ptr<RawDb>> open;
        for (const QString &path : paths) {
            open.push_back(std::make_unique<RawDb>(path));
            sqlite3_stmt *metadata = open.back()->prepare("SELECT key, value FROM tdw_metadata");
            while (sqlite3_step(metadata) == SQLITE_ROW)
                readRow(metadata);
            sqlite3_finalize(metadata);
        }
        floor.push_back(seconds(Clock::now() - start) * 1e3);
    }
    report("open", "ms", median(ours), median(floor), "(master store + 30 account-and-service stores)");
}

// The rule update as the scheduler runs it after a rule change, over one store
// of pending revisions that the rule all excludes; the floor selects the same
// rows and updates them 100 per transaction.
void benchRules(const QString &folder)
{
    constexpr int Items = 200000;
    Stack stack(folder);
    g_engine = stack.engine.get();
    TDWEngineContext &engine = *stack.engine;
    const QString username = QStringLiteral("bench@example.com");
    const TDWPersistentStorePtr store = stack.storeMgr->storeForAccountUsername(username, Docs);
    fillStore(store->path(), Items, 1, 1);
    engine.defaults().setString(QStringLiteral("title CONTAINS[cd] \"report\""), QStringLiteral("dontbackuppredicate"));
    // The heap in use at each saved batch, beside where it began: flat when
    // the last batch holds no more than the first.
    std::vector<long> heapAtSaves;
    QObject receiver;
    QObject::connect(stack.coordinator.get(), &TDWPersistentStoreCoordinator::contextDidSave, &receiver,
                     [&heapAtSaves](const TDWSaveNotification &) { heapAtSaves.push_back(heapKb()); }, Qt::DirectConnection);
    const long heapBefore = heapKb();
    const Clock::time_point start = Clock::now();
    TDWRuleUpdateOperation update(engine, QStringList{username}, QStringList{Docs});
    update.main();
    const double ours = seconds(Clock::now() - start);
    QObject::disconnect(stack.coordinator.get(), nullptr, &receiver, nullptr);
    engine.defaults().removeObjectForKey(QStringLiteral("dontbackuppredicate"));
    if (!update.someDisabled())
        std::fprintf(stderr, "rules: nothing excluded\n");

    RawDb raw(store->path());
    const Clock::time_point floorStart = Clock::now();
    sqlite3_stmt *select = raw.prepare("SELECT r.pk FROM DocRev r JOIN Doc d ON d.pk = r.doc WHERE r.exportStatus = 5 AND r.latest = 1 "
                                       "AND d.deleted = 0 AND instr(r.title__ci, 'report') > 0");
    std::vector<qint64> rows;
    while (sqlite3_step(select) == SQLITE_ROW)
        rows.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    sqlite3_stmt *set = raw.prepare("UPDATE DocRev SET exportStatus = 1 WHERE pk = ? AND exportStatus != 3");
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i % 100 == 0)
            raw.exec("BEGIN IMMEDIATE");
        sqlite3_bind_int64(set, 1, rows[i]);
        sqlite3_step(set);
        sqlite3_reset(set);
        if (i % 100 == 99 || i + 1 == rows.size())
            raw.exec("COMMIT");
    }
    sqlite3_finalize(set);
    const double floor = seconds(Clock::now() - floorStart);
    if (rows.size() != size_t(Items))
        std::fprintf(stderr, "rules: %zu revisions excluded of %d\n", rows.size(), Items);
    const long firstBatch = heapAtSaves.empty() ? 0 : heapAtSaves.front() - heapBefore;
    const long lastBatch = heapAtSaves.empty() ? 0 : heapAtSaves.back() - heapBefore;
    const QByteArray extra = QStringLiteral("(%1 revisions in %2 saves; heap +%3 kB at the first batch, +%4 kB at the last)")
                                 .arg(Items)
                                 .arg(heapAtSaves.size())
                                 .arg(firstBatch)
                                 .arg(lastBatch)
                                 .toUtf8();
    report("rules", "s", ours, floor, extra.constData());
}

// The recount of one store's download counters; the floor is the same grouped query.
void benchCounts(const QString &folder)
{
    constexpr int Items = 100000;
    constexpr int Runs = 9;
    Stack stack(folder);
    g_engine = stack.engine.get();
    TDWEngineContext &engine = *stack.engine;
    const QString username = QStringLiteral("bench@example.com");
    const TDWPersistentStorePtr store = stack.storeMgr->storeForAccountUsername(username, Docs);
    fillStore(store->path(), Items, 2);
    std::vector<double> ours;
    for (int run = 0; run < Runs; ++run) {
        const Clock::time_point start = Clock::now();
        TDWDownloadCountUpdateOperation recount(engine, username, Docs);
        recount.main();
        ours.push_back(seconds(Clock::now() - start) * 1e3);
    }
    auto moc = engine.masterStore().newMoc();
    if (TDWAccount::byUsername(username, *moc, nullptr)->settingForService(Docs)->numDownloadsDone() != Items)
        std::fprintf(stderr, "counts: wrong count\n");

    RawDb raw(store->path());
    sqlite3_stmt *select = raw.prepare("SELECT r.exportStatus, count(r.exportStatus) FROM DocRev r JOIN Doc d ON d.pk = r.doc "
                                       "WHERE r.latest = 1 AND d.deleted = 0 AND d.includeInStatus = 1 GROUP BY r.exportStatus");
    std::vector<double> floor;
    for (int run = 0; run < Runs; ++run) {
        const Clock::time_point start = Clock::now();
        while (sqlite3_step(select) == SQLITE_ROW)
            readRow(select);
        sqlite3_reset(select);
        floor.push_back(seconds(Clock::now() - start) * 1e3);
    }
    sqlite3_finalize(select);
    report("counts", "ms", median(ours), median(floor), "(200,000 revisions, half of them latest)");
}


// The statements our connections ran while `tracing` is set: the SQL as
// written (to print with its plan), with its bindings (to run again raw), and
// the store file it ran on.
struct TracedStatement
{
    QByteArray sql;
    QByteArray expanded;
    QByteArray path;
};
std::atomic<bool> tracing{false};
std::mutex tracedMutex;
std::vector<TracedStatement> traced;

int traceStatement(unsigned, void *, void *statementPointer, void *)
{
    if (!tracing.load())
        return 0;
    auto *statement = static_cast<sqlite3_stmt *>(statementPointer);
    char *expanded = sqlite3_expanded_sql(statement);
    const char *path = sqlite3_db_filename(sqlite3_db_handle(statement), "main");
    const std::lock_guard lock(tracedMutex);
    traced.push_back({QByteArray(sqlite3_sql(statement)), QByteArray(expanded ? expanded : ""), QByteArray(path ? path : "")});
    sqlite3_free(expanded);
    return 0;
}

void observeConnection(sqlite3 *db)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, traceStatement, nullptr);
}

// The floor's connections, one a store file: ours, so the same SQL functions
// and collations are registered, but driven through the C API alone.
sqlite3 *floorConnection(const QByteArray &path)
{
    static std::map<QByteArray, std::unique_ptr<TDWSqliteConnection>> connections;
    std::unique_ptr<TDWSqliteConnection> &connection = connections[path];
    if (!connection)
        connection = TDWSqliteConnection::open(QFile::decodeName(path), {}, nullptr);
    return connection ? connection->handle() : nullptr;
}

// Where the floor's time went: per statement as written, how often it ran and
// for how long, in the last floor run.
struct StatementCost
{
    int runs = 0;
    double milliseconds = 0;
};
using StatementCosts = QHash<QByteArray, StatementCost>;

// The floor of a case: the statements it ran, with their bindings, stepped
// through on a raw connection to the same file, every column read. Statements
// that write (a store made on first use) are not the work measured and are left out.
double rawMilliseconds(const std::vector<TracedStatement> &statements, StatementCosts *costs)
{
    costs->clear();
    double total = 0;
    for (const TracedStatement &statement : statements) {
        sqlite3 *raw = floorConnection(statement.path);
        const Clock::time_point start = Clock::now();
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v2(raw, statement.expanded.constData(), -1, &prepared, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(raw));
        if (prepared && !sqlite3_stmt_readonly(prepared)) {
            sqlite3_finalize(prepared);
            continue;
        }
        while (prepared && sqlite3_step(prepared) == SQLITE_ROW)
            readRow(prepared);
        sqlite3_finalize(prepared);
        const double milliseconds = seconds(Clock::now() - start) * 1e3;
        StatementCost &cost = (*costs)[statement.sql];
        ++cost.runs;
        cost.milliseconds += milliseconds;
        total += milliseconds;
    }
    return total;
}

void printPlans(const std::vector<TracedStatement> &statements, const StatementCosts &costs)
{
    QSet<QByteArray> printed;
    for (const TracedStatement &statement : statements) {
        if (printed.contains(statement.sql) || !costs.contains(statement.sql))
            continue;
        printed.insert(statement.sql);
        const StatementCost cost = costs.value(statement.sql);
        std::printf("    SQL (%d x, %.2f ms raw): %s\n", cost.runs, cost.milliseconds, statement.sql.constData());
        sqlite3_stmt *plan = nullptr;
        sqlite3_prepare_v2(floorConnection(statement.path), ("EXPLAIN QUERY PLAN " + statement.expanded).constData(), -1, &plan, nullptr);
        while (plan && sqlite3_step(plan) == SQLITE_ROW)
            std::printf("      plan: %s\n", reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)));
        sqlite3_finalize(plan);
    }
}

const QList<TDWSortDescriptor> &byDate()
{
    static const QList<TDWSortDescriptor> order{TDWSortDescriptor(QStringLiteral("lastModifiedDate"), false),
                                               TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)};
    return order;
}

const QList<TDWSortDescriptor> &byName()
{
    static const QList<TDWSortDescriptor> order{TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)};
    return order;
}

const QList<TDWSortDescriptor> &byStatus()
{
    static const QList<TDWSortDescriptor> order = TDWItemListRequest::fetchOrder(engine(), QStringLiteral("status"), true, nullptr);
    return order;
}

// The "Type"/"From" column: the sender, for mail.
const QList<TDWSortDescriptor> &byWho()
{
    static const QList<TDWSortDescriptor> order = TDWItemListRequest::fetchOrder(engine(), QStringLiteral("type_or_who"), true, nullptr);
    return order;
}

constexpr int Runs = 5;

// TDW_BENCH_CASES (words separated by commas) runs only the cases whose names hold one of them.
bool wantedCase(const char *name)
{
    const QStringList words = qEnvironmentVariable("TDW_BENCH_CASES").split(QLatin1Char(','), Qt::SkipEmptyParts);
    return words.isEmpty() || std::any_of(words.begin(), words.end(), [name](const QString &word) { return QLatin1String(name).contains(word); });
}

// What a case measured: each run's time and the floor of each run's statements.
struct Figures
{
    std::vector<double> ours;
    std::vector<double> floor;
    std::vector<TracedStatement> statements;
    StatementCosts costs;
};

// Runs `work` Runs times with its statements traced; after each run, its
// statements again, raw.
Figures measure(const std::function<void()> &work)
{
    Figures figures;
    for (int i = 0; i < Runs; ++i) {
        {
            const std::lock_guard lock(tracedMutex);
            traced.clear();
        }
        tracing = true;
        const Clock::time_point start = Clock::now();
        work();
        figures.ours.push_back(seconds(Clock::now() - start) * 1e3);
        tracing = false;
        figures.statements = traced;
        figures.floor.push_back(rawMilliseconds(figures.statements, &figures.costs));
    }
    return figures;
}

// One line a case: ours min/median/max, the floor's median and the ratio of the
// medians; then the statements of the last run with their plans.
void printFigures(const char *name, const Figures &figures, const QByteArray &extra)
{
    const auto [least, most] = std::minmax_element(figures.ours.begin(), figures.ours.end());
    const double floor = median(figures.floor);
    std::printf("%-30s %8.2f %8.2f %8.2f ms  floor %8.2f ms  ratio %5.2f  %s\n", name, *least, median(figures.ours), *most, floor,
                floor > 0 ? median(figures.ours) / floor : 0.0, extra.constData());
    printPlans(figures.statements, figures.costs);
    std::fflush(stdout);
}

// One page of the item list: TDWDataSet::load() reached by "next" from the
// page before (keyset paging, the node's count kept), Runs times. With
// `before`, also as the list read it before keyset paging: the page by OFFSET
// and a fresh count (when the page is not the only one), whose median is printed.
void browserCase(const char *name, const TDWPredicate &predicate, const QList<TDWPersistentStorePtr> &stores, qint64 page, const QDateTime &s = {},
                 const QList<TDWSortDescriptor> &order = byDate(), bool before = false)
{
    if (!wantedCase(name))
        return;
    TDWDataSet::Query query;
    query.predicate = predicate;
    query.stores = stores;
    query.sortDescriptors = order;
    query.snapshotDate = s;
    query.addDeleted = s.isValid();
    QByteArray extra;
    if (before) {
        std::vector<double> times;
        for (int i = 0; i < Runs; ++i) {
            auto moc = engine().masterStore().newMoc();
            const Clock::time_point start = Clock::now();
            const auto revisions =
                TDWDocRev::withPredicate(predicate, order, stores, TDWDataSet::PageSize, quint64(page * TDWDataSet::PageSize), *moc, nullptr);
            if (revisions && (page > 0 || revisions->size() >= TDWDataSet::PageSize))
                (void)TDWDocRev::countWithPredicate(predicate, stores, *moc, nullptr);
            if (revisions)
                (void)TDWDataSet::rowsFor(engine(), *revisions, query);
            times.push_back(seconds(Clock::now() - start) * 1e3);
        }
        extra = "before " + QByteArray::number(median(times), 'f', 2) + " ms  ";
    }
    // "Next" up to the page before, untimed.
    for (qint64 earlier = 0; earlier < page; ++earlier) {
        query.pageNum = earlier;
        TDWDataSet(engine(), query).load();
    }
    query.pageNum = page;
    qint64 rows = 0;
    qint64 total = 0;
    const Figures figures = measure([&] {
        TDWDataSet set(engine(), query);
        if (!set.load())
            std::fprintf(stderr, "%s: the page failed\n", name);
        rows = set.itemCount();
        total = set.totalItemCount();
    });
    printFigures(name, figures, extra + "(" + QByteArray::number(rows) + " rows of " + QByteArray::number(total) + ")");
}

// A node's count alone, as a new node or date asks for it once.
void countCase(const char *name, const TDWPredicate &predicate, const QList<TDWPersistentStorePtr> &stores)
{
    if (!wantedCase(name))
        return;
    qint64 count = 0;
    const Figures figures = measure([&] {
        auto moc = engine().masterStore().newMoc();
        count = TDWDocRev::countWithPredicate(predicate, stores, *moc, nullptr);
    });
    printFigures(name, figures, "(" + QByteArray::number(count) + " revisions)");
}

// A snapshot switch: the snapshots read as the chooser reads them, then the
// source tree built at the chosen date (or now).
void treeCase(const char *name, const QString &username, const QDateTime &s)
{
    if (!wantedCase(name))
        return;
    qint64 nodes = 0;
    const auto build = [&] {
        auto moc = engine().masterStore().newMoc();
        if (s.isValid() && TDWBackupIteration::allSnapshots(*moc).value_or(QList<TDWBackupIteration::Ptr>()).size() != Snapshots)
            std::fprintf(stderr, "%s: the snapshots were not read\n", name);
        TDWSourceTreeOptions options;
        options.username = username;
        options.snapshotDate = s;
        options.showDeleted = true;
        nodes = 0;
        std::function<void(const TDWTreeNode::Ptr &)> countNodes = [&](const TDWTreeNode::Ptr &node) {
            ++nodes;
            for (const TDWTreeNode::Ptr &child : node->children)
                countNodes(child);
        };
        for (const TDWTreeNode::Ptr &heading : TDWSourceTreeBuilder(engine(), options).build())
            countNodes(heading);
    };
    // Once untimed: the first build opens (and makes) the stores of every service.
    build();
    const Figures figures = measure(build);
    printFigures(name, figures, "(" + QByteArray::number(nodes) + " nodes: 1,000 labels, 5,000 top-level folders, 20 contact groups)");
}

// Text search three ways, on a copy of the mail store (the store's own model is
// not changed here): as the list searches now (a case- and diacritic-insensitive
// CONTAINS on title and sender, evaluated for each revision the order's index
// walks), on folded copies of both columns (instr on the folded text), and
// through an FTS5 trigram index of the folded text (SQLite 3.40's trigram
// tokenizer folds case but not accents, so it is given folded text too). Each:
// the first page of 1,000 newest first, the page at offset 10,000, and the count.
void benchSearchIndexes(const QString &mailPath)
{
    const QString copyPath = mailPath + QStringLiteral(".search-copy");
    QFile::remove(copyPath);
    {
        RawDb source(mailPath);
        source.exec(("VACUUM INTO '" + QFile::encodeName(copyPath) + "'").constData());
    }
    // Ours, for the CONTAINS function the list's SQL calls.
    const std::unique_ptr<TDWSqliteConnection> connection = TDWSqliteConnection::open(copyPath, {}, nullptr);
    sqlite3 *db = connection->handle();
    const auto exec = [db](const char *sql) {
        char *message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::fprintf(stderr, "SQL failed: %s: %s\n", sql, message);
            sqlite3_free(message);
        }
    };
    constexpr int Options = 3; // [cd]
    const Clock::time_point built = Clock::now();
    exec("BEGIN");
    exec("ALTER TABLE DocRev ADD COLUMN title__cd TEXT");
    exec("ALTER TABLE DocRev ADD COLUMN who__cd TEXT");
    exec("CREATE VIRTUAL TABLE DocRevSearch USING fts5(title, who, content='', tokenize='trigram')");
    {
        sqlite3_stmt *rows = nullptr;
        sqlite3_stmt *update = nullptr;
        sqlite3_stmt *index = nullptr;
        sqlite3_prepare_v2(db, "SELECT pk, title, who FROM DocRev", -1, &rows, nullptr);
        sqlite3_prepare_v2(db, "UPDATE DocRev SET title__cd = ?, who__cd = ? WHERE pk = ?", -1, &update, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO DocRevSearch (rowid, title, who) VALUES (?, ?, ?)", -1, &index, nullptr);
        const auto folded = [&](int column) {
            return TDWPredicateOperators::fold(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(rows, column))), Options).toUtf8();
        };
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const QByteArray title = folded(1);
            const QByteArray who = folded(2);
            for (sqlite3_stmt *statement : {update, index}) {
                const bool isUpdate = statement == update;
                bindText(statement, isUpdate ? 1 : 2, title);
                bindText(statement, isUpdate ? 2 : 3, who);
                sqlite3_bind_int64(statement, isUpdate ? 3 : 1, sqlite3_column_int64(rows, 0));
                sqlite3_step(statement);
                sqlite3_reset(statement);
            }
        }
        sqlite3_finalize(rows);
        sqlite3_finalize(update);
        sqlite3_finalize(index);
    }
    exec("COMMIT");
    std::printf("search indexes: folded columns and FTS5 trigram index of 260,000 revisions built in %.0f ms; file %lld MB before, %lld MB after\n",
                seconds(Clock::now() - built) * 1e3, QFileInfo(mailPath).size() / 1000000, QFileInfo(copyPath).size() / 1000000);

    const QByteArray notGrouping = "(SELECT d.docType FROM Doc d WHERE d.pk = t.doc) NOT IN ('imapfolder', 'folder', 'group', 'readertag', "
                                   "'articletag', 'album', 'tag')";
    const struct
    {
        const char *name;
        QByteArray match;
    } ways[] = {
        {"as now", "(tdw_predicate_test(10, 3, t.title, ?1) OR tdw_predicate_test(10, 3, t.who, ?1))"},
        {"folded columns", "(instr(t.title__cd, ?2) > 0 OR instr(t.who__cd, ?2) > 0)"},
        {"FTS5 trigram", "t.pk IN (SELECT rowid FROM DocRevSearch WHERE DocRevSearch MATCH ?3)"},
    };
    const struct
    {
        const char *name;
        const char *text;
    } texts[] = {{"3 chars", "rep"}, {"8 chars", "schedule"}, {"accented", "CAFE"}, {"rare (11 rows)", "19999"}};
    for (const auto &text : texts) {
        const QString needle = QString::fromLatin1(text.text);
        const QByteArray folded = TDWPredicateOperators::fold(needle, Options).toUtf8();
        const QByteArray phrase = '"' + folded + '"';
        for (const auto &way : ways) {
            const QByteArray where = "t.latest IS 1 AND " + way.match + " AND " + notGrouping;
            const struct
            {
                const char *name;
                QByteArray sql;
            } queries[] = {
                {"page 0", "SELECT t.* FROM DocRev t WHERE " + where + " ORDER BY t.lastModifiedDate DESC, t.title__ci, t.pk LIMIT 1000"},
                {"offset 10,000", "SELECT t.* FROM DocRev t WHERE " + where + " ORDER BY t.lastModifiedDate DESC, t.title__ci, t.pk LIMIT 1000 OFFSET 10000"},
                {"count", "SELECT count(*) FROM DocRev t WHERE " + where},
            };
            for (const auto &query : queries) {
                std::vector<double> times;
                qint64 rows = 0;
                for (int run = 0; run < Runs; ++run) {
                    sqlite3_stmt *statement = nullptr;
                    const Clock::time_point start = Clock::now();
                    if (sqlite3_prepare_v2(db, query.sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
                        std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
                    bindText(statement, 1, needle.toUtf8());
                    bindText(statement, 2, folded);
                    bindText(statement, 3, phrase);
                    rows = 0;
                    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
                        readRow(statement);
                        rows = query.name == QByteArray("count") ? sqlite3_column_int64(statement, 0) : rows + 1;
                    }
                    sqlite3_finalize(statement);
                    times.push_back(seconds(Clock::now() - start) * 1e3);
                }
                const auto [least, most] = std::minmax_element(times.begin(), times.end());
                std::printf("search %-15s %-15s %-14s %8.2f %8.2f %8.2f ms  (%lld)\n", text.name, way.name, query.name, *least, median(times), *most, rows);
                if (&text == &texts[0]) {
                    sqlite3_stmt *plan = nullptr;
                    sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN " + query.sql, -1, &plan, nullptr);
                    while (plan && sqlite3_step(plan) == SQLITE_ROW)
                        std::printf("      plan: %s\n", reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)));
                    sqlite3_finalize(plan);
                }
            }
        }
    }
    std::fflush(stdout);
    QFile::remove(copyPath);
}

void benchBrowser(const QString &folder)
{
    const QString username = QStringLiteral("bench@example.com");
    Stack stack(folder);
    g_engine = stack.engine.get();
    const TDWPersistentStorePtr mail = stack.storeMgr->storeForAccountUsername(username, QStringLiteral("mail"));
    const TDWPersistentStorePtr drive = stack.storeMgr->storeForAccountUsername(username, QStringLiteral("docs"));
    const TDWPersistentStorePtr contacts = stack.storeMgr->storeForAccountUsername(username, QStringLiteral("contacts"));
    fillMailStore(mail->path(), username);
    fillDriveStore(drive->path(), username);
    fillContactsStore(contacts->path(), username);
    addBackupIterations(engine(), username);
    std::printf("case                                min   median      max (ms)\n");
    // The chooser's dates; the middle one is S.
    auto moc = engine().masterStore().newMoc();
    const auto snapshots = TDWBackupIteration::allSnapshots(*moc);
    const QDateTime mid = snapshots && snapshots->size() == Snapshots ? snapshots->at(20)->iterationStartTime() : QDateTime();
    if (mid != midSnapshot())
        std::fprintf(stderr, "browser: the middle snapshot is not hour 20\n");
    const auto object = [](const TDWPersistentStorePtr &store, const char *entity, int pk) {
        return TDWManagedObjectID::permanent(store->identifier(), QLatin1String(entity), pk);
    };
    using namespace TDWNodePredicates;
    const TDWPredicate all = TDWPredicate::truePredicate();
    const QList<TDWPersistentStorePtr> stores = stack.storeMgr->allAccountServiceStoresForAccountUsername(username);
    const bool before = qEnvironmentVariableIsSet("TDW_BENCH_BEFORE");

    browserCase("allmail page 0", currentListPredicateFor(all, {}), {mail}, 0, {}, byDate(), before);
    browserCase("allmail page 100", currentListPredicateFor(all, {}), {mail}, 100, {}, byDate(), before);
    browserCase("allmail page 189 (last)", currentListPredicateFor(all, {}), {mail}, 189, {}, byDate(), before);
    browserCase("allmail by name page 0", currentListPredicateFor(all, {}), {mail}, 0, {}, byName(), before);
    browserCase("allmail by name page 100", currentListPredicateFor(all, {}), {mail}, 100, {}, byName(), before);
    browserCase("allmail by name page 189", currentListPredicateFor(all, {}), {mail}, 189, {}, byName(), before);
    browserCase("allmail by who page 0", currentListPredicateFor(all, {}), {mail}, 0, {}, byWho(), before);
    browserCase("allmail by who page 100", currentListPredicateFor(all, {}), {mail}, 100, {}, byWho(), before);
    browserCase("allmail by status page 0", currentListPredicateFor(all, {}), {mail}, 0, {}, byStatus(), before);
    browserCase("allmail by status page 100", currentListPredicateFor(all, {}), {mail}, 100, {}, byStatus(), before);
    browserCase("inbox page 0", childOfMailFolderPredicate(object(mail, "MailFolder", 1), {}), {mail}, 0, {}, byDate(), before);
    browserCase("small label page 0", childOfMailFolderPredicate(object(mail, "MailFolder", 300), {}), {mail}, 0, {}, byDate(), before);
    browserCase("small label at S", childOfMailFolderPredicate(object(mail, "MailFolder", 300), mid), {mail}, 0, mid, byDate(), before);
    browserCase("unlabeled page 0", unlabeledMailPredicate({}), {mail}, 0, {}, byDate(), before);
    browserCase("unlabeled at S", unlabeledMailPredicate(mid), {mail}, 0, mid, byDate(), before);
    browserCase("deleted at S page 0", deletedPredicateFor(all, mid), {mail}, 0, mid, byDate(), before);

    // Text searches over all the account's stores, now and at S.
    const struct
    {
        const char *name;
        const char *text;
    } searches[] = {{"3 chars", "rep"}, {"8 chars", "schedule"}, {"accented", "CAFE"}};
    for (const auto &search : searches) {
        for (const QDateTime &s : {QDateTime(), mid}) {
            const TDWPredicate predicate = TDWItemSearch::predicateForSearch(engine(), QString::fromLatin1(search.text), s, username);
            const QByteArray at = s.isValid() ? " at S" : "";
            for (const qint64 page : {0, 10})
                browserCase(("search " + QByteArray(search.name) + at + " page " + QByteArray::number(page)).constData(), predicate, stores, page, s,
                            byDate(), before);
            countCase(("search " + QByteArray(search.name) + at + " count").constData(), predicate, stores);
        }
    }
    browserCase("label:work/*", TDWItemSearch::predicateForSearch(engine(), QStringLiteral("label:work/*"), {}, username), stores, 0, {}, byDate(), before);
    browserCase("label:work/* at S", TDWItemSearch::predicateForSearch(engine(), QStringLiteral("label:work/*"), mid, username), stores, 0, mid, byDate(), before);

    if (wantedCase("search indexes"))
        benchSearchIndexes(mail->path());

    // Snapshot switch: the tree at S, and back to now.
    treeCase("tree at S", username, mid);
    treeCase("tree now", username, {});

    // Drive: a folder's children (nine, one of them moved in at S), all items.
    browserCase("drive folder now", currentChildOfParentPredicate(object(drive, "Doc", 2500), {}), {drive}, 0);
    browserCase("drive folder at S", currentChildOfParentPredicate(object(drive, "Doc", 2500), mid), {drive}, 0, mid);
    const TDWPredicate notFolders = predicate(QStringLiteral("doc.docType != %@"), {QStringLiteral("folder")});
    browserCase("drive all items page 0", currentListPredicateFor(notFolders, {}), {drive}, 0);
    browserCase("drive all items at S page 0", currentListPredicateFor(notFolders, mid), {drive}, 0, mid);

    // Contacts: All Contacts, My Contacts, one of the user's groups.
    TDWSourceTreeOptions options;
    options.username = username;
    for (const QDateTime &s : {QDateTime(), mid}) {
        options.snapshotDate = s;
        QList<TDWTreeNode::Ptr> headings = TDWSourceTreeBuilder(engine(), options).build();
        for (const TDWTreeNode::Ptr &heading : std::as_const(headings)) {
            if (heading->children.isEmpty() || heading->children.first()->service != QLatin1String("contacts"))
                continue;
            const QByteArray at = s.isValid() ? " at S" : " now";
            for (const TDWTreeNode::Ptr &node : heading->children.mid(0, 3))
                browserCase(("contacts " + node->nodeTitle.toUtf8() + at).constData(), node->predicate, {contacts}, 0, s);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("TIDEWELL_RESOURCES"))
        qputenv("TIDEWELL_RESOURCES", TDW_BENCH_RESOURCES);
    QCoreApplication app(argc, argv);
    TDWSqliteConnection::setOpenObserver(observeConnection);
    QStringList wanted = app.arguments().mid(1);
    if (wanted.isEmpty())
        wanted = {QStringLiteral("insert"), QStringLiteral("listing"), QStringLiteral("docid"), QStringLiteral("latest"), QStringLiteral("page"), QStringLiteral("open"),
                  QStringLiteral("rules"), QStringLiteral("counts"), QStringLiteral("browser")};
    QTemporaryDir folder(QDir(qEnvironmentVariable("TDW_BENCH_DIR", QDir::tempPath())).filePath(QStringLiteral("bench-dataobjects-XXXXXX")));
    auto sub = [&folder](const char *name) { return QDir(folder.path()).filePath(QLatin1String(name)); };
    if (wanted.contains(QLatin1String("insert")))
        benchInsert(sub("insert"));
    if (wanted.contains(QLatin1String("listing")))
        benchListing(sub("listing"));
    if (wanted.contains(QLatin1String("docid")))
        benchDocId(sub("docid"));
    if (wanted.contains(QLatin1String("latest")) || wanted.contains(QLatin1String("page"))) {
        RevisionStore revisions(sub("revisions"));
        if (wanted.contains(QLatin1String("latest")))
            benchLatest(revisions);
        if (wanted.contains(QLatin1String("page")))
            benchPage(revisions);
    }
    if (wanted.contains(QLatin1String("open")))
        benchOpen(sub("open"));
    if (wanted.contains(QLatin1String("rules")))
        benchRules(sub("rules"));
    if (wanted.contains(QLatin1String("counts")))
        benchCounts(sub("counts"));
    if (wanted.contains(QLatin1String("browser")))
        benchBrowser(sub("browser"));
    // To look at the stores afterwards (e.g. at query plans with the sqlite3 shell).
    if (qEnvironmentVariableIsSet("TDW_BENCH_KEEP")) {
        folder.setAutoRemove(false);
        std::printf("stores kept in %s\n", qPrintable(folder.path()));
    }
    TDWFileMgr::reset();
    return 0;
}

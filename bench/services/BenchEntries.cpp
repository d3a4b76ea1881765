// Entry processing of Drive-like pages into an account-and-service store, as
// the list retrieval hands them over: pages of 1,000 entries, each with its
// JSON object and one parent folder of 100. Three runs: the first listing
// (every item new), an unchanged one, and one with 1% of the items changed.
// Prints entries per second per run and the peak resident memory.
// Usage: bench_entries [items] (20,000 when none given); TDW_BENCH_DIR chooses
// the folder for the stores and backup folders.
#include "app/TDWMakeEngineContext.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "services/TDWDocListEntryProcessor.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
// Entries go to the processor a page at a time, and the last page is shorter: 2,500 items make
// pages of 1,000, 1,000 and 500, through min(PageSize, items - first) below.
constexpr int PageSize = 1000;
const QString Account = QStringLiteral("bench@example.com");
const QString Docs = QStringLiteral("docs");

// Entry i counts as changed only when changedEvery is above zero and divides i. A changed entry's
// etag ends in the run number and its modified date moves by that many seconds; any other entry
// ends in 0 with the fixed date, so a run with nothing changed repeats the last entries exactly.
// With changedEvery 100 and run 3, entry 200 gets "etag-200-3" and entry 201 gets "etag-201-0".
QList<TDWDocEntry> page(int first, int count, int run, int changedEvery)
{
    QList<TDWDocEntry> entries;
    for (int i = first; i < first + count; ++i) {
        const bool changed = changedEvery > 0 && i % changedEvery == 0;
        const QString etag = QStringLiteral("etag-%1-%2").arg(i).arg(changed ? run : 0);
        TDWDocEntry entry;
        entry.setDocId(QStringLiteral("file-%1").arg(i));
        entry.setTitle(QStringLiteral("Quarterly report %1.pdf").arg(i));
        entry.setDocType(QStringLiteral("file"));
        entry.setMimeType(QStringLiteral("application/pdf"));
        entry.setEtag(etag);
        entry.setLastModifiedDate(QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).addSecs(changed ? run : 0));
        entry.setOwnerEmail(Account);
        // Every hundred consecutive entries share one parent folder: entries 0 to 99 are in
        // "folder-0".
        entry.setParentFolderIds({QStringLiteral("folder-%1").arg(i / 100)});
        // The JSON text repeats the entry's id, etag and parent folder, so the object and the
        // fields agree.
        entry.setJsonText(QStringLiteral(R"({"kind":"drive#file","id":"file-%1","etag":"%2","title":"Quarterly report %1.pdf",)"
                                         R"("mimeType":"application/pdf","parents":[{"id":"folder-%3"}],"fileSize":"123456"})")
                              .arg(i)
                              .arg(etag)
                              .arg(i / 100)
                              .toUtf8());
        entries.append(entry);
    }
    return entries;
}

// Each run gets a backup iteration of its own, starting `hour` hours after a fixed date; the hour
// rises every run, so no two start times match.
TDWManagedObjectID newIteration(const TDWEngineContext &engine, int hour)
{
    auto moc = engine.masterStore().newMoc();
    auto iteration = TDWBackupIteration::newWithMoc(*moc);
    iteration->setIterationStartTime(QDateTime(QDate(2024, 6, 1), QTime(0, 0), Qt::UTC).addSecs(3600LL * hour));
    if (!moc->save(nullptr))
        qFatal("The bench's save failed");
    return iteration->objectID();
}

// On Linux ru_maxrss is the peak resident size in kilobytes, hence the division by 1024 when
// printed.
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int items = argc > 1 ? std::atoi(argv[1]) : 20000;
    // The stores and backup folders live under a QTemporaryDir, which Qt removes when it is
    // destroyed.
    QTemporaryDir folder(QDir(qEnvironmentVariable("TDW_BENCH_DIR", QDir::tempPath())).filePath(QStringLiteral("bench-entries-XXXXXX")));
    const std::unique_ptr<TDWEngineContext> engine = TDWMakeEngineContext();
    TDWFileMgr::initAltDataDir(*engine, folder.path());
    auto coordinator = engine->masterStore().persistentStoreCoordinatorMigrating(false);
    engine->masterStore().setPersistentStoreCoordinator(coordinator);
    auto storeMgr = TDWStoreMgr::initWithPersistentStoreCoordinator(coordinator, engine->masterStore().masterStore());
    engine->masterStore().setStoreMgr(storeMgr);
    {
        auto moc = engine->masterStore().newMoc();
        TDWAccount::addAccountWithUsername(*engine, Account, {}, 1, {Docs}, false, *moc);
    }
    const TDWPersistentStorePtr store = storeMgr->storeForAccountUsername(Account, Docs);

    // The first two runs differ only in what the store already holds: both send the same entries,
    // so the second finds every item already stored. The third changes every hundredth entry, 1%
    // of them.
    const struct
    {
        const char *name;
        int changedEvery;
    } runs[] = {{"first", 0}, {"unchanged", 0}, {"1% changed", 100}};
    int hour = 1;
    QSet<QString> dirNames;
    for (const auto &run : runs) {
        // A new processor per run, handed the directory names the previous run's processor ended
        // with, so each run starts from what the last one recorded.
        TDWDocListEntryProcessor processor(*engine, Account, Docs, newIteration(*engine, hour), store, QStringLiteral("folder"), nullptr);
        processor.currentDocDirNames() = dirNames;
        const Clock::time_point start = Clock::now();
        for (int first = 0; first < items; first += PageSize)
            if (!processor.processEntries(page(first, std::min(PageSize, items - first), hour, run.changedEvery)))
                std::fprintf(stderr, "page at %d failed\n", first);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        dirNames = processor.currentDocDirNames();
        std::printf("%-11s %9.0f entries/s (%d entries)\n", run.name, items / seconds, items);
        ++hour;
    }
    std::printf("peak memory %ld MB\n", peakKilobytes() / 1024);
    // The store manager is detached before the coordinator it was made with.
    engine->masterStore().setStoreMgr(nullptr);
    engine->masterStore().setPersistentStoreCoordinator(nullptr);
    return 0;
}

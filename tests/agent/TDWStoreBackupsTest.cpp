/*
 * Checks how TDWStoreBackups makes and prunes dated store snapshots, against a metadata stack with
 * one account and two auxiliary stores. The clock is pinned to one fixed moment, so every snapshot
 * folder name made by folderNameForDate is known in advance. The prune table fills the snapshot
 * folder with named entries and runs backUpStoresIfNecessary once per case. It then compares what
 * is left, whether today's snapshot appeared, and which error lines were logged. Other tests cover
 * an aged symbolic link, copies taken while a writer thread saves, and where the snapshot folder
 * is made when the current directory is elsewhere.
 */
#include "../dataobjects/DataObjectsTestSupport.h"

#include "TestSupport.h"
#include "agent/TDWStoreBackups.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

// The fixed instant, in UTC, that the clock returns throughout each fixture test; every age below
// is counted back from it.
const QDateTime Now(QDate(2026, 6, 15), QTime(12, 0), Qt::UTC);
const QString Alice = QStringLiteral("alice@example.com");

// Gives the folder name a snapshot taken `seconds` before Now would carry. For example, 2 * 86400
// gives the name for two days earlier.
QString nameAged(qint64 seconds)
{
    return TDWStoreBackups::folderNameForDate(Now.addSecs(-seconds));
}

QStringList entriesOf(const QString &path)
{
    // Lists every entry, hidden and system ones included, sorted by name. A stray dot-file
    // therefore shows up, and comparing against a sorted expected list does not depend on
    // directory order.
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

class TDWStoreBackupsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // backUpStoresIfNecessary judges ages against Now through this provider. TearDown clears
        // it so later tests get the real clock.
        TDWClock::setNowProvider([] { return Now; });
        // Both auxiliary stores exist before any backup runs, so expectSoundSnapshot has live
        // stores to compare each snapshot against.
        stack.addAccount(Alice, {QStringLiteral("docs"), QStringLiteral("contacts")});
        ASSERT_TRUE(stack.store(Alice, QStringLiteral("docs")));
        ASSERT_TRUE(stack.store(Alice, QStringLiteral("contacts")));
    }
    void TearDown() override { TDWClock::setNowProvider({}); }

    QString snapshots() const { return QDir(TDWFileMgr::appSupportDir()).filePath(QStringLiteral("Store Backups")); }

    // Every copy in a snapshot is a whole, sound store on its own.
    void expectSoundSnapshot(const QString &path)
    {
        // The master copy sits at the snapshot's top level under the same file name as the live
        // data file.
        const QString master = QDir(path).filePath(QFileInfo(TDWFileMgr::dataFilePath()).fileName());
        ASSERT_TRUE(QFileInfo::exists(master)) << master.toStdString();
        EXPECT_EQ(dotest::sqlite(master, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        // A count of 1 shows that the copy holds the single account added in SetUp.
        EXPECT_EQ(dotest::sqlite(master, QStringLiteral("SELECT count(*) FROM Account")), QStringLiteral("1"));
        const QString aux = QDir(path).filePath(QStringLiteral("Auxiliary Stores"));
        const QStringList copies = entriesOf(aux);
        QStringList stores = QDir(TDWFileMgr::auxiliaryStoresDir()).entryList(QDir::Files);
        // The live stores, less the side files that isSideFileName accepts, must match the
        // snapshot's copies name for name. The check below also rejects -wal and -shm files, so
        // each copy has to pass its integrity check without its log.
        stores.removeIf([](const QString &name) { return TDWPersistentStoreCoordinator::isSideFileName(name); });
        EXPECT_FALSE(stores.isEmpty());
        EXPECT_EQ(copies, stores);
        for (const QString &copy : copies) {
            EXPECT_FALSE(copy.endsWith(QStringLiteral("-wal")) || copy.endsWith(QStringLiteral("-shm"))) << copy.toStdString();
            EXPECT_EQ(dotest::sqlite(QDir(aux).filePath(copy), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        }
    }

    dotest::MetadataStack stack;
};

struct PruneCase
{
    const char *label;
    QStringList before; // folders present before
    QStringList after; // besides a new snapshot
    // Whether a folder named for Now should appear beside the entries in `after`.
    bool snapshotMade;
    QString logged; // a line that must be logged, or empty for none
};

} // namespace

TEST_F(TDWStoreBackupsTest, PrunesByAgeAndMakesOneSnapshotADay)
{
    // By the cases below: under a day old means no new snapshot is made, and a week and a minute
    // old is already removed.
    const QString day23h = nameAged(23 * 3600);
    const QString days2 = nameAged(2 * 86400);
    const QString days8 = nameAged(8 * 86400);
    const QString future = TDWStoreBackups::folderNameForDate(Now.addSecs(7200));
    const QString weekAndAMinute = TDWStoreBackups::folderNameForDate(Now.addSecs(-7 * 86400 - 60));
    const QString leftover = nameAged(3600) + QStringLiteral("_tmp");
    // Entries that are not dates stay put: a hidden one silently, a foreign one with one logged
    // error. A "_tmp" leftover is removed. A folder dated in the future is kept, and no snapshot
    // is made beside it.
    const PruneCase cases[] = {
        {"nothing yet", {}, {}, true, {}},
        {"23 hours old", {day23h}, {day23h}, false, {}},
        {"2 days old", {days2}, {days2}, true, {}},
        {"8 days old", {days8}, {}, true, {}},
        {"8 and 2 days old", {days8, days2}, {days2}, true, {}},
        {"in the future", {future}, {future}, false, {}},
        {"a week and a minute old", {weekAndAMinute}, {}, true, {}},
        {"hidden entry", {QStringLiteral(".cache")}, {QStringLiteral(".cache")}, true, {}},
        {"foreign entry", {QStringLiteral("notes")}, {QStringLiteral("notes")}, true,
         QStringLiteral("ERROR: Unable to parse date from subfolder name: notes")},
        {"leftover of an earlier killed run", {leftover}, {}, true, {}},
    };
    const QString made = TDWStoreBackups::folderNameForDate(Now);
    for (const PruneCase &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from an empty snapshot folder, so a snapshot made by the previous case
        // cannot count as recent for this one.
        QDir(snapshots()).removeRecursively();
        for (const QString &name : c.before)
            ASSERT_TRUE(QDir().mkpath(QDir(snapshots()).filePath(name)));
        tdwtest::LogCapture log;

        TDWStoreBackups::backUpStoresIfNecessary(*stack.engine);

        QStringList expected = c.after;
        if (c.snapshotMade)
            expected.append(made);
        // Sorted to match the name order that entriesOf returns.
        expected.sort();
        EXPECT_EQ(entriesOf(snapshots()), expected);
        if (c.snapshotMade)
            expectSoundSnapshot(QDir(snapshots()).filePath(made));
        QStringList errors;
        // Only ERROR lines count, and there must be exactly the case's one line, or none at all
        // when `logged` is empty.
        for (const QString &line : log.lines())
            if (line.startsWith(QStringLiteral("ERROR: ")))
                errors.append(line);
        EXPECT_EQ(errors, c.logged.isEmpty() ? QStringList() : QStringList{c.logged});
    }
}

TEST_F(TDWStoreBackupsTest, AnOldSnapshotThatIsALinkIsRemovedWithoutWhatItPointsTo)
{
    const QString elsewhere = tdwtest::freshDir(QStringLiteral("elsewhere"));
    QFile precious(QDir(elsewhere).filePath(QStringLiteral("precious.txt")));
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("keep me");
    precious.close();
    ASSERT_TRUE(QDir().mkpath(snapshots()));
    const QString link = QDir(snapshots()).filePath(nameAged(9 * 86400));
    // The link is named as a nine-day-old snapshot, so pruning selects it, but it points at a
    // folder outside the snapshots.
    ASSERT_TRUE(QFile::link(elsewhere, link));

    TDWStoreBackups::backUpStoresIfNecessary(*stack.engine);

    EXPECT_FALSE(QFileInfo(link).isSymLink());
    // The target's file survives, which shows that the link itself was removed rather than
    // followed and emptied.
    EXPECT_TRUE(QFile::exists(precious.fileName()));
    // Only today's new snapshot remains, so the aged link is gone from the folder.
    EXPECT_EQ(entriesOf(snapshots()), QStringList{TDWStoreBackups::folderNameForDate(Now)});
}

TEST_F(TDWStoreBackupsTest, CopiesTakenWhileAWriterSavesAreWholeAndConsistent)
{
    const TDWPersistentStorePtr docs = stack.store(Alice, QStringLiteral("docs"));
    ASSERT_TRUE(docs);
    // Each save adds one item and its revision together: a consistent copy
    // holds as many revisions as items.
    std::atomic<int> saved = 0;
    // The writer stops once it sees `stop`, after finishing its current save.
    std::atomic<bool> stop = false;
    std::atomic<bool> failed = false;
    // The writer has its own context on the master store and saves one Doc with one DocRev per
    // loop. Every save therefore keeps their counts equal.
    std::thread writer([&] {
        const auto moc = stack.engine->masterStore().newMoc();
        while (!stop) {
            const auto doc = TDWDoc::newWithMoc(*moc, docs);
            // Numbered by the count of saves so far, so every doc id differs.
            doc->setDocId(QStringLiteral("doc-%1").arg(saved.load()));
            doc->setAccountUsername(Alice);
            doc->setService(QStringLiteral("docs"));
            const auto revision = TDWDocRev::newWithMoc(*moc, docs);
            revision->setDoc(doc);
            // Repeating the text twenty times makes each revision large, so saves keep writing to
            // the store file while copies run.
            revision->setTitle(QStringLiteral("a title long enough to fill pages ").repeated(20));
            // A failed save flags `failed` and ends the thread. The wait below stops on the flag,
            // and the flag is asserted after join.
            if (!moc->save(nullptr)) {
                failed = true;
                return;
            }
            moc->reset();
            ++saved;
        }
    });
    // Waits until the store has twenty saved pairs before copying. A failed writer ends the wait
    // early.
    while (saved < 20 && !failed)
        std::this_thread::yield();

    const QString folder = tdwtest::freshDir(QStringLiteral("copies"));
    struct Copy
    {
        QString path;
        int savedBefore;
    };
    std::vector<Copy> copies;
    // Five copies are taken one after another, each into its own numbered folder, while the writer
    // keeps saving.
    for (int i = 0; i < 5; ++i) {
        const QString path = QDir(folder).filePath(QString::number(i));
        // Read before the copy starts, so every pair counted here must be in that copy.
        const int savedBefore = saved;
        ASSERT_TRUE(TDWStoreBackups::backUpStoresTo(*stack.engine, path));
        copies.push_back({path, savedBefore});
    }
    // The writer is stopped and joined before the copies are inspected, so the checks run with no
    // writes under way.
    stop = true;
    writer.join();
    ASSERT_FALSE(failed);

    const QString docsCopyName = QFileInfo(docs->path()).fileName();
    for (const Copy &copy : copies) {
        SCOPED_TRACE(copy.path.toStdString());
        expectSoundSnapshot(copy.path);
        const QString docsCopy = QDir(copy.path).filePath(QStringLiteral("Auxiliary Stores/") + docsCopyName);
        const int items = dotest::sqlite(docsCopy, QStringLiteral("SELECT count(*) FROM Doc")).toInt();
        // Equal Doc and DocRev counts show that no copy caught a save halfway through.
        EXPECT_EQ(dotest::sqlite(docsCopy, QStringLiteral("SELECT count(*) FROM DocRev")).toInt(), items);
        // What was saved before the copy began is in it, log and all.
        EXPECT_GE(items, copy.savedBefore);
    }
}

// This test uses no fixture. TDWFileMgr::reset clears any paths an earlier test left, and the
// current directory is moved to an empty folder.
TEST(TDWStoreBackups, SnapshotsGoToTheDataFolderEvenBeforeAnythingElseAskedForIt)
{
    TDWFileMgr::reset();
    const QString previous = QDir::currentPath();
    const QString elsewhere = tdwtest::freshDir(QStringLiteral("cwd"));
    ASSERT_TRUE(QDir::setCurrent(elsewhere));

    const std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    TDWStoreBackups::backUpStoresIfNecessary(*engine);

    QDir::setCurrent(previous);
    // Nothing was made in the current directory, so the snapshot path was not resolved against it.
    EXPECT_TRUE(entriesOf(elsewhere).isEmpty());
    EXPECT_TRUE(QFileInfo(QDir(TDWFileMgr::appSupportDir()).filePath(QStringLiteral("Store Backups"))).isDir());
    // Reset again so that later tests do not inherit the paths this test set up.
    TDWFileMgr::reset();
}

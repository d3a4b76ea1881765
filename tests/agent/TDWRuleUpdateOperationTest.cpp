/*
 * Tests for TDWRuleUpdateOperation, which walks the revisions of the given account's services and
 * moves each one between "to be downloaded" and "excluded by rule", depending on whether a stored
 * rule (or, for mail, the message's labels) matches it. Each test seeds a bookkeeping store
 * through the fixture, writes the rule into the engine defaults, runs the operation synchronously
 * through main(), and reads statuses back. The tests cover which revisions may move, batching and
 * cancellation, modification stamps, counter staleness, bad rules, and rules evaluated in memory.
 * Further tests kill a child process before each write and check the store it leaves, and mail is
 * checked label by label.
 */
#include "BookkeepingFixture.h"

#include "FolderCopy.h"
#include "KillRunner.h"
#include "TestSupport.h"
#include "agent/TDWDownloadCountUpdateOperation.h"
#include "agent/TDWRuleUpdateOperation.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMailItem.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "platform/store/TDWStoreSqlSchema.h"

#include <QObject>

#include <algorithm>
#include <functional>

namespace {

using namespace bktest;

// The defaults key read by the operation; removing it means "no rule", which re-includes every
// excluded revision.
const QString RuleKey = QStringLiteral("dontbackuppredicate");

// The value comes first and the key second in setString.
void setRule(const TDWEngineContext &engine, const QString &rule)
{
    engine.defaults().setString(rule, RuleKey);
}

// Runs the update for Alice's account only, on the Docs service unless other services are given;
// main() runs on the calling thread, so statuses can be read as soon as it returns.
void runUpdate(const TDWEngineContext &engine, const QStringList &services = {Docs})
{
    TDWRuleUpdateOperation operation(engine, QStringList{Alice}, services);
    operation.main();
}

class TDWRuleUpdateOperationTest : public BookkeepingTest
{
protected:
    // Counts how many of the given revisions now hold the excluded status, reading each one
    // through the fixture's statusOf.
    qsizetype excludedCount(const QList<TDWManagedObjectID> &ids)
    {
        return std::count_if(ids.cbegin(), ids.cend(), [this](const TDWManagedObjectID &id) { return statusOf(id) == TDWDocRev::ExcludedByRule; });
    }
};

// Which revisions the rules may touch: the latest revision of a live item that
// is to be downloaded, failed or missing is excluded when the rule matches, an
// excluded one comes back to 1 when it no longer does; nothing else changes.
TEST_F(TDWRuleUpdateOperationTest, ExcludesAndReincludesOnlyLatestLiveRevisionsOfTheStatusesThatMove)
{
    // statusTable() yields rows that combine status, latest and deleted, so every kind of revision
    // is tried against one rule.
    const QList<Seed> table = statusTable();
    const QList<TDWManagedObjectID> ids = seed(table);

    setRule(*stack.engine, QStringLiteral("title CONTAINS[cd] \"report\""));
    runUpdate(*stack.engine);
    for (qsizetype i = 0; i < table.size(); ++i) {
        const Seed &row = table[i];
        // A row moves only when it is the latest revision, not deleted, and in status 1, 2 or 4;
        // every other row must keep its seeded status.
        const bool moves = row.latest && !row.deleted && (row.status == 1 || row.status == 2 || row.status == 4);
        EXPECT_EQ(statusOf(ids[i]), moves ? TDWDocRev::ExcludedByRule : row.status)
            << "status " << row.status << " latest " << row.latest << " deleted " << row.deleted;
    }

    // With the rule removed, every excluded latest live revision is to be
    // downloaded again, including the one that was excluded from the start.
    stack.engine->defaults().removeObjectForKey(RuleKey);
    runUpdate(*stack.engine);
    for (qsizetype i = 0; i < table.size(); ++i) {
        const Seed &row = table[i];
        const bool liveLatest = row.latest && !row.deleted;
        // Status 5 is included here because those rows were excluded from the start and come back
        // along with the ones the first pass moved.
        const bool returns = liveLatest && (row.status == 1 || row.status == 2 || row.status == 4 || row.status == 5);
        EXPECT_EQ(statusOf(ids[i]), returns ? TDWDocRev::DownloadPending : row.status)
            << "status " << row.status << " latest " << row.latest << " deleted " << row.deleted;
    }
}

TEST_F(TDWRuleUpdateOperationTest, RevisionsFollowTheRuleAsItChanges)
{
    // The third revision is already backed up, so it must stay as it is even though its title
    // matches the rule.
    const QList<TDWManagedObjectID> ids = seed({{.title = QStringLiteral("Budget 2024")},
                                                {.title = QStringLiteral("Holiday photos"), .docType = QStringLiteral("pdf")},
                                                {.status = TDWDocRev::BackedUp, .title = QStringLiteral("Budget 2023")}});

    // The first rule excludes "Budget 2024" by its title and "Holiday photos" through the doc's
    // type.
    setRule(*stack.engine, QStringLiteral("title BEGINSWITH[cd] \"budget\" OR doc.docType == \"pdf\""));
    TDWRuleUpdateOperation first(*stack.engine, QStringList{Alice}, QStringList{Docs});
    first.main();
    EXPECT_EQ(statusOf(ids[0]), TDWDocRev::ExcludedByRule);
    EXPECT_EQ(statusOf(ids[1]), TDWDocRev::ExcludedByRule);
    EXPECT_EQ(statusOf(ids[2]), TDWDocRev::BackedUp);
    // someDisabled reports that at least one revision was excluded, and someEnabled that at least
    // one was brought back; this pass only excludes.
    EXPECT_TRUE(first.someDisabled());
    EXPECT_FALSE(first.someEnabled());

    // Narrowing the rule to the type alone frees the budget revision and keeps the pdf excluded.
    setRule(*stack.engine, QStringLiteral("doc.docType == \"pdf\""));
    TDWRuleUpdateOperation second(*stack.engine, QStringList{Alice}, QStringList{Docs});
    second.main();
    EXPECT_EQ(statusOf(ids[0]), TDWDocRev::DownloadPending);
    EXPECT_EQ(statusOf(ids[1]), TDWDocRev::ExcludedByRule);
    EXPECT_TRUE(second.someEnabled());
    EXPECT_FALSE(second.someDisabled());
}

// How many of the revisions are excluded as each save on the coordinator ends.
class ExcludedAtSaves
{
public:
    // The direct connection runs the count on the saving thread the moment each save ends, before
    // the next batch starts, so each entry shows the state right after one save. m_receiver is the
    // context object, so the connection ends when this object is destroyed.
    ExcludedAtSaves(const std::shared_ptr<TDWPersistentStoreCoordinator> &coordinator, std::function<qsizetype()> count)
    {
        QObject::connect(coordinator.get(), &TDWPersistentStoreCoordinator::contextDidSave, &m_receiver,
                         [this, count = std::move(count)](const TDWSaveNotification &) { m_counts.append(count()); }, Qt::DirectConnection);
    }
    QList<qsizetype> counts() const { return m_counts; }

private:
    QObject m_receiver;
    QList<qsizetype> m_counts;
};

TEST_F(TDWRuleUpdateOperationTest, ChangesRevisionsInSavedBatchesOfAHundred)
{
    // 250 default seeds all match the rule, which gives two full batches and one of 50.
    const QList<TDWManagedObjectID> ids = seed(QList<Seed>(250, Seed{}));
    setRule(*stack.engine, QStringLiteral("title == \"Report\""));
    ExcludedAtSaves saves(stack.coordinator, [&] { return excludedCount(ids); });
    runUpdate(*stack.engine);
    // The totals rise 100, 200, 250, which shows one save for each batch of at most a hundred
    // revisions and no more saves after that.
    EXPECT_EQ(saves.counts(), (QList<qsizetype>{100, 200, 250}));
}

TEST_F(TDWRuleUpdateOperationTest, ACancelledUpdateStopsAfterTheBatchInHand)
{
    const QList<TDWManagedObjectID> ids = seed(QList<Seed>(250, Seed{}));
    setRule(*stack.engine, QStringLiteral("title == \"Report\""));
    ExcludedAtSaves saves(stack.coordinator, [&] { return excludedCount(ids); });
    TDWRuleUpdateOperation operation(*stack.engine, QStringList{Alice}, QStringList{Docs});
    // Cancelling before main() starts still lets the first batch run and save: 100 excluded and a
    // single save, with the remaining 150 left alone.
    operation.cancel();
    operation.main();
    EXPECT_EQ(saves.counts(), (QList<qsizetype>{100}));
    EXPECT_EQ(excludedCount(ids), 100);
}

// A revision whose status changes is stamped as a saved one is; one that
// holds the status already is not written at all.
TEST_F(TDWRuleUpdateOperationTest, StampsTheModificationDateOfTheRevisionsItChangesOnly)
{
    const QList<TDWManagedObjectID> ids = seed({{}, {.status = TDWDocRev::ExcludedByRule}, {.title = QStringLiteral("Other")}});
    // Reads through a fresh context each time so the date comes from the store and not from a
    // cached object.
    auto modified = [&](const TDWManagedObjectID &id) {
        auto moc = stack.engine->masterStore().newMoc();
        return std::static_pointer_cast<TDWDocRev>(moc->existingObjectWithID(id, nullptr))->modifiedDate();
    };
    const QList<QDateTime> before{modified(ids[0]), modified(ids[1]), modified(ids[2])};
    const QDateTime later = before[0].addDays(3);
    // Moving the clock three days ahead makes any stamp written by the update differ from the
    // seeded one.
    TDWClock::setNowProvider([later] { return later; });
    setRule(*stack.engine, QStringLiteral("title == \"Report\""));
    runUpdate(*stack.engine);
    // An empty provider restores the real clock, so later tests are not affected.
    TDWClock::setNowProvider({});
    EXPECT_EQ(statusOf(ids[0]), TDWDocRev::ExcludedByRule);
    EXPECT_EQ(modified(ids[0]), later);
    // ids[1] already holds the excluded status and ids[2] ("Other") does not match, so neither
    // date may change.
    EXPECT_EQ(modified(ids[1]), before[1]);
    EXPECT_EQ(modified(ids[2]), before[2]);
}

// A download that finishes while the update walks its batches keeps its file.
TEST_F(TDWRuleUpdateOperationTest, ARevisionBackedUpDuringTheWalkStaysBackedUp)
{
    // 150 revisions give a first batch of 100 and a second of 50; the last revision falls in the
    // second batch.
    const QList<TDWManagedObjectID> ids = seed(QList<Seed>(150, Seed{}));
    const TDWManagedObjectID last = ids.last();
    bool downloaded = false;
    QObject receiver;
    QObject::connect(stack.coordinator.get(), &TDWPersistentStoreCoordinator::contextDidSave, &receiver,
                     [&](const TDWSaveNotification &) {
                         // std::exchange lets only the first save act. The nested save below
                         // raises contextDidSave again, and this guard returns at once for it and
                         // for every later save.
                         if (std::exchange(downloaded, true))
                             return;
                         auto moc = stack.engine->masterStore().newMoc();
                         // The last revision is marked backed up between the two batches, as a
                         // finished download would do.
                         std::static_pointer_cast<TDWDocRev>(moc->existingObjectWithID(last, nullptr))->setExportStatus(TDWDocRev::BackedUp);
                         ASSERT_TRUE(moc->save(nullptr));
                     },
                     Qt::DirectConnection);
    setRule(*stack.engine, QStringLiteral("title == \"Report\""));
    runUpdate(*stack.engine);
    EXPECT_EQ(statusOf(ids.first()), TDWDocRev::ExcludedByRule);
    // The second batch must see the new status and leave it alone, instead of writing the status
    // it read before the walk.
    EXPECT_EQ(statusOf(last), TDWDocRev::BackedUp);
}

TEST_F(TDWRuleUpdateOperationTest, MarksTheCountersOfEveryVisitedServiceStale)
{
    seed({{.title = QStringLiteral("Unmatched")}});
    // The second argument marks the counters up to date; Mail is set up as well so there is a
    // service that is not visited.
    setCounts(Docs, true, 1, 0, 0);
    setCounts(Contacts, true, 0, 0, 0);
    setCounts(Mail, true, 0, 0, 0);
    setRule(*stack.engine, QStringLiteral("title == \"Report\""));
    runUpdate(*stack.engine, {Docs, Contacts});
    // Nothing matches "Unmatched", yet both visited services lose their up-to-date mark, while
    // Mail, which was not passed, keeps it.
    EXPECT_FALSE(setting(Docs)->downloadCountsUpToDate());
    EXPECT_FALSE(setting(Contacts)->downloadCountsUpToDate());
    EXPECT_TRUE(setting(Mail)->downloadCountsUpToDate());
}

// A rule that does not parse must not be taken for "no rule" (which would
// re-include everything) nor dropped from the conjunction (which would
// exclude everything): that account service is skipped, and the next follows.
TEST_F(TDWRuleUpdateOperationTest, ARuleThatDoesNotParseSkipsTheServiceAndTheWalkGoesOn)
{
    const QList<TDWManagedObjectID> docs = seed({{}, {.status = TDWDocRev::ExcludedByRule}});
    setCounts(Docs, true, 1, 0, 0);
    // The unbalanced parentheses keep this rule from parsing.
    setRule(*stack.engine, QStringLiteral("title CONTAINS[cd] (("));
    tdwtest::LogCapture log;
    runUpdate(*stack.engine, {Docs});
    // Both revisions keep their seeded status and the counters stay marked up to date, since the
    // service was skipped without writing anything.
    EXPECT_EQ(statusOf(docs[0]), TDWDocRev::DownloadPending);
    EXPECT_EQ(statusOf(docs[1]), TDWDocRev::ExcludedByRule);
    EXPECT_TRUE(setting(Docs)->downloadCountsUpToDate());
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to perform TDWRuleUpdateOperation: ")));

    setRule(*stack.engine, QStringLiteral("title == \"Report\""));
    // The unknown service fails on its own and logs a second error, and Docs, listed after it, is
    // still updated.
    runUpdate(*stack.engine, {QStringLiteral("nosuchservice"), Docs});
    EXPECT_EQ(statusOf(docs[0]), TDWDocRev::ExcludedByRule);
    EXPECT_EQ(log.lines().filter(QStringLiteral("ERROR: Unable to perform TDWRuleUpdateOperation: ")).size(), 2);
}

TEST_F(TDWRuleUpdateOperationTest, AnEmptiedRuleExcludesNothing)
{
    const QList<TDWManagedObjectID> ids = seed({{.status = TDWDocRev::ExcludedByRule}});
    // A rule of only whitespace counts as no rule, so the excluded revision returns to pending.
    setRule(*stack.engine, QStringLiteral("  "));
    runUpdate(*stack.engine);
    EXPECT_EQ(statusOf(ids[0]), TDWDocRev::DownloadPending);
}

// Too deep for SQLite's parser: the rule is tested in memory, with the same answers.
TEST_F(TDWRuleUpdateOperationTest, ARuleWithNoSqlFormIsEvaluatedInMemory)
{
    QString rule = QStringLiteral("title == \"t0\"");
    // Each pass wraps the previous rule one level deeper; after 39 passes the rule matches titles
    // t0 through t39.
    for (int level = 1; level < 40; ++level)
        rule = QStringLiteral("title == \"t%1\" OR (%2)").arg(level).arg(rule);
    const TDWPredicate parsed = TDWPredicate::parse(rule);
    ASSERT_FALSE(parsed.isNull());
    TDWSqlFragment unused;
    // Confirms that this rule has no SQL form, so the operation has to fall back to testing each
    // revision in memory.
    ASSERT_FALSE(parsed.toSql(TDWStoreSqlSchema(stack.moc->model(), stack.store(Alice, Docs)->identifier()), QStringLiteral("DocRev"),
                              QStringLiteral("t"), &unused));

    const QList<TDWManagedObjectID> ids = seed({{.title = QStringLiteral("t0")},
                                                {.title = QStringLiteral("t39")},
                                                {.title = QStringLiteral("t40")},
                                                {.status = TDWDocRev::ExcludedByRule, .title = QStringLiteral("t41")},
                                                {.status = TDWDocRev::ExcludedByRule, .title = QStringLiteral("t7")},
                                                {.latest = false, .title = QStringLiteral("t1")}});
    setRule(*stack.engine, rule);
    runUpdate(*stack.engine);
    EXPECT_EQ(statusOf(ids[0]), TDWDocRev::ExcludedByRule);
    EXPECT_EQ(statusOf(ids[1]), TDWDocRev::ExcludedByRule);
    // t40 is just past the matched range and stays pending; t41 is excluded and does not match, so
    // it is brought back.
    EXPECT_EQ(statusOf(ids[2]), TDWDocRev::DownloadPending);
    EXPECT_EQ(statusOf(ids[3]), TDWDocRev::DownloadPending);
    EXPECT_EQ(statusOf(ids[4]), TDWDocRev::ExcludedByRule);
    // The t1 revision is not the latest one, so the update leaves it at its seeded status even
    // though its title matches.
    EXPECT_EQ(statusOf(ids[5]), TDWDocRev::DownloadPending);
}

// An update killed just before any one of its writes, in a child process:
// the counters are never left marked up to date with counts the store no
// longer has, and the next update completes the store as if never stopped.
class TDWRuleUpdateKillTest : public BookkeepingTest
{
protected:
    // The same test binary runs as a child; the child finds the folder to open through this
    // variable.
    static constexpr const char *FolderVariable = "TDW_RULE_KILL_FOLDER";
    static QString childFolder() { return qEnvironmentVariable(FolderVariable); }

    // Starts this program again, running only ChildUpdate on the given folder. killAt selects the
    // write before which the child is killed, and 0 lets it run to the end.
    static tdwtest::ChildRun runChild(const QString &folder, int killAt)
    {
        return tdwtest::KillRunner::thisProgram(QStringLiteral("TDWRuleUpdateKillTest.ChildUpdate"))
            .set(QString::fromLatin1(FolderVariable), folder)
            .forwardErrors()
            .run(killAt);
    }

    // A snapshot of the Docs counters that can be compared, with gtest printing it as "up to date"
    // or "stale" followed by the numbers.
    struct Counts
    {
        bool upToDate = false;
        QList<qint64> numbers;
        bool operator==(const Counts &) const = default;
        friend void PrintTo(const Counts &counts, std::ostream *out)
        {
            *out << (counts.upToDate ? "up to date" : "stale");
            for (const qint64 number : counts.numbers)
                *out << ' ' << number;
        }
    };
    static Counts counts(dotest::MetadataStack &stack)
    {
        // Resetting drops cached objects, so the values read are the ones in the store. A missing
        // setting gives a default Counts: stale, with no numbers.
        stack.moc->reset();
        const auto setting = TDWAccountServiceSetting::byAccountUsername(Alice, Docs, *stack.moc);
        if (!setting)
            return {};
        return {setting->downloadCountsUpToDate(),
                {setting->numDownloadsPending(), setting->numDownloadsFailed(), setting->numDownloadsDone(), setting->numDownloadsMissing(),
                 setting->numDownloadsNoBackup()}};
    }
    // Recomputes the counters from the revisions, so the result is what the counts ought to be.
    static Counts recount(dotest::MetadataStack &stack)
    {
        TDWDownloadCountUpdateOperation(*stack.engine, Alice, Docs).main();
        return counts(stack);
    }
    static QString statuses(dotest::MetadataStack &stack)
    {
        // Lists each title and status pair with its count as text, one line per group, so whole
        // stores can be compared as one string.
        return dotest::sqlite(stack.store(Alice, Docs)->path(), QStringLiteral("SELECT title, exportStatus, count(*) FROM DocRev GROUP BY 1, 2 ORDER BY 1, 2"));
    }
};

TEST_F(TDWRuleUpdateKillTest, ChildUpdate)
{
    // When run directly and not as a child, this test skips itself.
    if (childFolder().isEmpty())
        GTEST_SKIP() << "run as a child of AKillAtAnyWriteLeavesCountsThatHoldAndAStoreTheNextUpdateCompletes";
    dotest::MetadataStack child(childFolder());
    setRule(*child.engine, QStringLiteral("title == \"Report\""));
    runUpdate(*child.engine);
    // Reports the number of writes the run made, which the parent reads as writes.
    tdwtest::reportWrites();
}

TEST_F(TDWRuleUpdateKillTest, AKillAtAnyWriteLeavesCountsThatHoldAndAStoreTheNextUpdateCompletes)
{
    if (!childFolder().isEmpty())
        GTEST_SKIP();
    // Three batches to exclude, two to include again, and revisions neither touches.
    seed(QList<Seed>(250, Seed{}) + QList<Seed>(150, Seed{.status = TDWDocRev::ExcludedByRule, .title = QStringLiteral("Other")})
         + QList<Seed>(20, Seed{.title = QStringLiteral("Other")}) + QList<Seed>(10, Seed{.status = TDWDocRev::BackedUp}));
    const Counts before = recount(stack);
    ASSERT_TRUE(before.upToDate);
    // Closed and opened again: the store files stand whole on disk, to be copied.
    stack.reopen();

    const QString reference = tdwtest::freshDir(QStringLiteral("reference"));
    ASSERT_TRUE(tdwtest::copyFolder(stack.folder, reference));
    // An unkilled child run on a copy gives the reference store, and also the number of writes
    // that can be interrupted.
    const tdwtest::ChildRun uninterrupted = runChild(reference, 0);
    ASSERT_EQ(uninterrupted.exitCode, 0);
    ASSERT_GT(uninterrupted.writes, 5);
    QString expectedStatuses;
    Counts expectedCounts;
    {
        dotest::MetadataStack done(reference);
        expectedStatuses = statuses(done);
        expectedCounts = recount(done);
    }
    // 150 re-included plus 20 untouched Other make 170; the 10 backed-up Report revisions stay;
    // the 250 Report revisions end excluded.
    EXPECT_EQ(expectedStatuses, QStringLiteral("Other|1|170\nReport|3|10\nReport|5|250"));

    for (int n = 1; n <= uninterrupted.writes; ++n) {
        SCOPED_TRACE(testing::Message() << "killed before write " << n << " of " << uninterrupted.writes);
        const QString round = tdwtest::freshDir(QStringLiteral("killed"));
        // Each round starts from the seeded store as it was before any update, and the child is
        // killed just before write n.
        ASSERT_TRUE(tdwtest::copyFolder(stack.folder, round));
        ASSERT_TRUE(runChild(round, n).killed);
        dotest::MetadataStack killed(round);
        const Counts left = counts(killed);
        // Stale counters are always acceptable; counters still marked up to date must agree with a
        // full recount.
        if (left.upToDate) {
            EXPECT_EQ(left, recount(killed)) << "counters marked up to date with counts the store no longer has";
        }
        setRule(*killed.engine, QStringLiteral("title == \"Report\""));
        // A normal update on the killed store must reach the reference statuses, leave the
        // counters stale, and recount to the reference counts.
        runUpdate(*killed.engine);
        EXPECT_EQ(statuses(killed), expectedStatuses);
        EXPECT_FALSE(counts(killed).upToDate);
        EXPECT_EQ(recount(killed), expectedCounts);
        // Stops at the first failing kill point so the failures are not repeated for every later
        // write.
        if (HasFailure())
            return;
    }
}

// Messages by their labels: a label counts when its link and its folder are
// current; it is selected when its folder is backed up.
class TDWRuleUpdateMailTest : public BookkeepingTest
{
protected:
    struct Label
    {
        bool selected = true;
        bool linkCurrent = true;
        bool folderCurrent = true;
    };

    // Seeds one Mail revision of type "message" and links it to a new folder for each label.
    // Saving and resetting makes the update and statusOf read from the store.
    TDWManagedObjectID message(const QList<Label> &labels, qint64 status = TDWDocRev::DownloadPending)
    {
        const TDWManagedObjectID id = seed({{.status = status, .docType = QStringLiteral("message")}}, Mail).first();
        const TDWPersistentStorePtr store = stack.store(Alice, Mail);
        auto revision = std::static_pointer_cast<TDWDocRev>(stack.moc->existingObjectWithID(id, nullptr));
        for (const Label &label : labels) {
            auto folder = TDWMailFolder::newWithMoc(*stack.moc, store);
            // m_nextFolder gives every folder a path of its own across all calls in a test.
            folder->setFolderPath(QStringLiteral("label%1").arg(m_nextFolder++));
            folder->setBackup(label.selected);
            folder->setCurrent(label.folderCurrent);
            auto item = TDWMailItem::newWithMoc(*stack.moc, store);
            item->setMailFolder(folder);
            item->setMessageDoc(revision->doc());
            item->setCurrent(label.linkCurrent);
        }
        EXPECT_TRUE(stack.moc->save(nullptr));
        stack.moc->reset();
        return id;
    }

    // Sets whether messages that have no counting label are backed up.
    void setBackupUnlabeled(bool backup)
    {
        auto account = TDWAccount::byUsername(Alice, *stack.moc, nullptr);
        account->setBackupUnlabeled(backup);
        ASSERT_TRUE(stack.moc->save(nullptr));
        stack.moc->reset();
    }

    int m_nextFolder = 1;
};

TEST_F(TDWRuleUpdateMailTest, LabelSelectionAndUnlabeledMessages)
{
    const Label unselected{.selected = false};
    struct Case
    {
        const char *name;
        QList<Label> labels;
        bool excludedWithUnlabeled;
        bool excludedWithoutUnlabeled;
    };
    // From the table: only a label whose link and folder are both current counts. A message is
    // excluded when none of its counting labels is selected and it either has one or unlabeled
    // mail is not backed up.
    const QList<Case> cases{
        {"no label", {}, false, true},
        {"one selected label", {Label{}}, false, false},
        {"one unselected label", {unselected}, true, true},
        {"selected and unselected", {Label{}, unselected}, false, false},
        {"selected label no longer on the message", {Label{.linkCurrent = false}}, false, true},
        {"selected label that no longer exists", {Label{.folderCurrent = false}}, false, true},
        {"unselected current and selected stale", {unselected, Label{.linkCurrent = false}}, true, true},
    };
    for (bool backupUnlabeled : {true, false}) {
        setBackupUnlabeled(backupUnlabeled);
        for (const Case &example : cases) {
            const TDWManagedObjectID id = message(example.labels);
            // Each case gets a pending copy and an excluded copy, so the same answer must come
            // from excluding and from re-including.
            const TDWManagedObjectID excluded = message(example.labels, TDWDocRev::ExcludedByRule);
            runUpdate(*stack.engine, {Mail});
            const bool expectExcluded = backupUnlabeled ? example.excludedWithUnlabeled : example.excludedWithoutUnlabeled;
            const qint64 expected = expectExcluded ? TDWDocRev::ExcludedByRule : TDWDocRev::DownloadPending;
            EXPECT_EQ(statusOf(id), expected) << example.name << " backupUnlabeled " << backupUnlabeled;
            EXPECT_EQ(statusOf(excluded), expected) << example.name << " (was excluded) backupUnlabeled " << backupUnlabeled;
        }
    }
}

// The rule of the other services does not apply to mail.
TEST_F(TDWRuleUpdateMailTest, TheGlobalRuleLeavesMailAlone)
{
    const TDWManagedObjectID id = message({Label{}});
    // TRUEPREDICATE would match every revision; mail keeps its status, so the mail decision does
    // not use this key.
    stack.engine->defaults().setString(QStringLiteral("TRUEPREDICATE"), RuleKey);
    runUpdate(*stack.engine, {Mail});
    EXPECT_EQ(statusOf(id), TDWDocRev::DownloadPending);
}

TEST_F(TDWRuleUpdateMailTest, AnUnknownAccountExcludesNoMail)
{
    tdwtest::LogCapture log;
    // With no error pointer given, the unknown account gives a False predicate, which excludes
    // nothing, and the failure is logged.
    const TDWPredicate predicate =
        TDWRuleUpdateOperation::shouldNotBackUpPredicateForAccountUsername(*stack.engine, QStringLiteral("nobody@example.com"), Mail, nullptr);
    EXPECT_EQ(predicate.kind(), TDWPredicate::Kind::False);
    EXPECT_TRUE(log.contains(
        QStringLiteral("ERROR: Unable to find account in TDWRuleUpdateOperation shouldNotBackUpPredicateForAccountUsername:service:")));
}

// An account that cannot be read says nothing about its labels: nothing is
// re-included (as "no rule" would) on a guess.
TEST_F(TDWRuleUpdateMailTest, AnAccountThatCannotBeReadSkipsTheMail)
{
    const TDWManagedObjectID excluded = message({Label{.selected = false}}, TDWDocRev::ExcludedByRule);
    // Two accounts of one user name: the lookup fails.
    TDWAccount::newWithMoc(*stack.moc)->setUsername(Alice);
    ASSERT_TRUE(stack.moc->save(nullptr));
    TDWError error;
    // This time the predicate is null and the error is filled in, unlike the False result for an
    // account that does not exist.
    EXPECT_TRUE(TDWRuleUpdateOperation::shouldNotBackUpPredicateForAccountUsername(*stack.engine, Alice, Mail, &error).isNull());
    EXPECT_FALSE(error.isNull());

    tdwtest::LogCapture log;
    runUpdate(*stack.engine, {Mail});
    // The update skips the mail and logs the failure, so the excluded message keeps its status.
    EXPECT_EQ(statusOf(excluded), TDWDocRev::ExcludedByRule);
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to perform TDWRuleUpdateOperation: ")));
}

} // namespace

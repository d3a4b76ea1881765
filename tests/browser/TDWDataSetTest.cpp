/*
 * Exercises the item-list data set: how tied rows are split into pages, the page and count texts,
 * paging by status, failed loads, how rows are named and marked, refreshes driven by download
 * notifications, and how the cache lets go of coordinators. Each test builds rows through the
 * fixture's store helpers, saves them, and reads pages through page(), which fills a
 * TDWDataSet::Query and expects load() to succeed. SetUp installs the fixture's activity monitor
 * on the engine and TearDown removes it, so the monitor only feeds the engine while a test runs.
 * The cases show that a page holds at most 1,000 rows.
 */
#include "BrowserStoreFixture.h"
#include "PinnedZoneAndLocale.h"

#include "browser/TDWDataSet.h"
#include "browser/TDWDataSetCache.h"
#include "browser/TDWItemListRequest.h"
#include "browser/TDWStatusLabels.h"
#include "browser/TDWNodePredicates.h"
#include "common/TDWEngineContext.h"
#include "common/TDWNotifications.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "platform/store/TDWPersistentStoreCoordinator.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

using namespace browsertest;

// Each service name is used both to pick the store that is queried and as the query's current
// service.
const QString Mail = QStringLiteral("mail");
const QString Docs = QStringLiteral("docs");

class TDWDataSetTest : public BrowserStoreFixture
{
protected:
    void SetUp() override
    {
        BrowserStoreFixture::SetUp();
        // This runs after the base SetUp so the engine is ready. TearDown clears the pointer
        // again, so the engine is not left pointing at a monitor that is destroyed with the
        // fixture.
        stack.engine->setActivityMonitor(&monitor);
    }
    void TearDown() override { stack.engine->setActivityMonitor(nullptr); }

    // The item list's order: newest first, then title; every row here ties on both.
    static QList<TDWSortDescriptor> listOrder()
    {
        // Sorts by lastModifiedDate descending, then by title ascending and case-insensitive.
        // messages() gives every row the date at(1) and the title "same", so neither key tells
        // rows apart, and pages must still be split without repeats.
        return {TDWSortDescriptor(QStringLiteral("lastModifiedDate"), false),
                TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)};
    }

    // Messages numbered from `first` up to `end`.
    void messages(int first, int end)
    {
        // The range is half-open. Callers pass the previous count as first, so rows build up
        // across calls. For example, messages(0, 999) followed by messages(999, 1000) adds exactly
        // one row, with id "999".
        for (int i = first; i < end; ++i) {
            // The doc id is the loop number as text, so ids are unique even though titles and
            // dates are not.
            const TDWDocRev::Ptr rev = revision(doc(Mail, QString::number(i), QStringLiteral("message")), QStringLiteral("same"), 1);
            rev->setLastModifiedDate(at(1));
        }
        // One save per call makes all the rows of the batch visible to the next fetch.
        save();
    }

    // By default this reads the Mail store only, with every row, no snapshot date (an invalid
    // QDateTime), no deleted rows and the list order. A failed load is recorded by EXPECT_TRUE,
    // but the set is still returned so the test can go on reading it.
    std::unique_ptr<TDWDataSet> page(qint64 number, const QString &service = Mail, const TDWPredicate &predicate = TDWPredicate::truePredicate(),
                                     const QDateTime &s = {}, bool addDeleted = false, const QList<TDWSortDescriptor> &order = listOrder())
    {
        TDWDataSet::Query query;
        query.predicate = predicate;
        query.stores = {store(service)};
        query.pageNum = number;
        query.sortDescriptors = order;
        query.snapshotDate = s;
        query.addDeleted = addDeleted;
        query.currentService = service;
        auto set = std::make_unique<TDWDataSet>(*stack.engine, query);
        EXPECT_TRUE(set->load());
        return set;
    }

    // The monitor is built from the engine's master store when the fixture is constructed. It is
    // installed on the engine only between SetUp and TearDown.
    TDWActivityMonitor monitor{stack.engine->masterStore()};
};

TEST_F(TDWDataSetTest, PagesOfTiedRowsHoldEveryRowOnce)
{
    // UTC and en_US are pinned so that numbers print with a comma as the group separator, as in
    // "1,000 Items".
    PinnedZoneAndLocale pinned{"UTC", "en_US"};
    struct Case
    {
        int messages;
        QStringList pageTexts;
        QStringList countTexts;
        QList<qint64> rows;
    };
    // Totals of 999 and 1,000 fit on one page, so the page text is empty and the count text gives
    // the total. 1,001 spills one row onto page 1, whose texts are "1,001-1,001 of 1,001" and the
    // singular "1 Item". 2,001 needs three pages of 1,000, 1,000 and 1 rows.
    const Case cases[] = {
        {999, {QString()}, {QStringLiteral("999 Items")}, {999}},
        {1000, {QString()}, {QStringLiteral("1,000 Items")}, {1000}},
        {1001, {QStringLiteral("1-1,000 of 1,001"), QStringLiteral("1,001-1,001 of 1,001")}, {QStringLiteral("1,000 Items"), QStringLiteral("1 Item")}, {1000, 1}},
        {2001, {QStringLiteral("1-1,000 of 2,001"), QStringLiteral("1,001-2,000 of 2,001"), QStringLiteral("2,001-2,001 of 2,001")},
         {QStringLiteral("1,000 Items"), QStringLiteral("1,000 Items"), QStringLiteral("1 Item")}, {1000, 1000, 1}},
    };
    // Counts the messages already stored, so each case adds only the difference from the case
    // before.
    int made = 0;
    for (const Case &c : cases) {
        messages(made, c.messages);
        made = c.messages;
        // Collects ids across every page of one case and starts empty for each case.
        QSet<QString> seen;
        for (int number = 0; number < c.rows.size(); ++number) {
            const auto set = page(number);
            EXPECT_EQ(set->totalItemCount(), c.messages);
            EXPECT_EQ(set->itemCount(), c.rows[number]) << c.messages << " page " << number;
            EXPECT_EQ(set->pageText(), c.pageTexts[number]);
            EXPECT_EQ(set->countText(), c.countTexts[number]);
            // Every row of the page is checked before any is added, so this catches rows repeated
            // from earlier pages. A repeat within one page is caught by the size check after the
            // loop: the row counts sum to c.messages, so any repeat leaves seen short.
            for (const TDWItemRow &row : set->items())
                EXPECT_TRUE(!seen.contains(row.docId)) << row.docId.toStdString() << " twice";
            for (const TDWItemRow &row : set->items())
                seen.insert(row.docId);
        }
        EXPECT_EQ(seen.size(), c.messages);
        // Page number c.rows.size() is one past the last page, so it must be empty rather than
        // repeat rows.
        EXPECT_EQ(page(c.rows.size())->itemCount(), 0) << "past the last page";
        // AllRows reads every row without paging, so the count equals the full total.
        EXPECT_EQ(page(TDWDataSet::AllRows)->itemCount(), c.messages);
    }
}

// "Next" reads on after the last row of the page before; when that row is gone
// since, the page is read by its offset instead: no row of it repeats page 0's.
TEST_F(TDWDataSetTest, TheNextPageSurvivesTheLossOfTheRowBeforeIt)
{
    // 1,500 rows split into page 0 with 1,000 rows and page 1 with 500.
    messages(0, 1500);
    const auto first = page(0);
    ASSERT_EQ(first->itemCount(), 1000);
    const auto second = page(1);
    EXPECT_EQ(second->itemCount(), 500);
    // Deletes the last row of page 0, which is the row that "next" would read on from, and saves
    // so the next fetch sees the change.
    stack.moc->deleteObject(stack.moc->objectWithID(first->items().last().docRevId));
    save();
    // A new data set sees 1,499 rows, so page 1 at offset 1,000 holds 499 rows.
    const auto after = page(1);
    EXPECT_EQ(after->totalItemCount(), 1499) << "the count follows the save";
    EXPECT_EQ(after->itemCount(), 499);
    QSet<QString> seen;
    // The old row at index 1,000 now sits last on page 0, and it is in neither list. That leaves
    // the first 999 rows of old page 0 plus the 499 new rows, 1,498 in all. Any overlap would
    // leave the set smaller.
    for (const TDWItemRow &row : first->items().mid(0, 999) + after->items())
        seen.insert(row.docId);
    EXPECT_EQ(seen.size(), 999 + 499);
}

// Sorted by status, every page follows the order of the labels shown, page 2
// as page 0: statuses 0-6 and one never stored, current or not, of items
// deleted or not, and folders.
TEST_F(TDWDataSetTest, PagesSortedByStatusFollowTheLabels)
{
    // statuses[i % 8] cycles through eight values: 0 to 6, plus 9.
    const qint64 statuses[] = {0, 1, 2, 3, 4, 5, 6, 9};
    // There are 2,100 docs. Every 50th is a folder, which makes 42, and every 7th is deleted,
    // which makes 300. Every third one (700 docs) also gets an older revision whose status comes
    // from (i / 8) % 8, so it can differ from the status of the newer revision.
    for (int i = 0; i < 2100; ++i) {
        const TDWDoc::Ptr item = doc(Docs, QString::number(i), i % 50 == 0 ? QStringLiteral("folder") : QStringLiteral("file"));
        item->setDeleted(i % 7 == 0);
        const qint64 status = statuses[i % 8];
        if (i % 3 == 0)
            revision(item, QStringLiteral("old %1").arg(i), 1, 2, statuses[(i / 8) % 8]);
        // Titles repeat every 40 docs ("item 0" to "item 39"), so many rows tie on status and must
        // fall back to the name.
        revision(item, QStringLiteral("item %1").arg(i % 40), i % 3 == 0 ? 2 : 1, 0, status);
    }
    save();
    const TDWPredicate all = TDWPredicate::truePredicate();
    for (const bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        // fetchOrder builds the sort descriptors for the status column, and the same order is
        // passed to all three pages.
        const QList<TDWSortDescriptor> order = TDWItemListRequest::fetchOrder(*stack.engine, QStringLiteral("status"), ascending, nullptr);
        QList<TDWItemRow> rows;
        // Pages 0, 1 and 2 hold 1,000, 1,000 and 800 rows, which together make the 2,800 checked
        // below.
        for (qint64 number = 0; number < 3; ++number)
            rows += page(number, Docs, all, {}, false, order)->items();
        // 2,800 rows means each of the 2,100 newer and 700 older revisions appears, including
        // those of deleted docs and folders.
        ASSERT_EQ(rows.size(), 2100 + 700);
        QSet<TDWManagedObjectID> seen;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_FALSE(seen.contains(rows[i].docRevId)) << "twice: " << rows[i].name.toStdString();
            seen.insert(rows[i].docRevId);
            if (i == 0)
                continue;
            const TDWItemRow &before = rows[i - 1];
            const TDWItemRow &row = rows[i];
            // The rows of all pages are joined into one list, so this also checks that the order
            // carries on across page boundaries.
            ASSERT_TRUE(ascending ? before.statusSortOrder <= row.statusSortOrder : before.statusSortOrder >= row.statusSortOrder)
                << "row " << i << ": " << before.status.toStdString() << " (" << before.statusSortOrder << ") before " << row.status.toStdString()
                << " (" << row.statusSortOrder << ")";
            // Names that tie on status are compared case-insensitively and must ascend in both
            // directions, even when the status order descends.
            if (before.statusSortOrder == row.statusSortOrder) {
                EXPECT_LE(before.name.toLower(), row.name.toLower()) << "row " << i;
            }
        }
    }

    // An object changed and not yet saved sorts by its values in the context.
    const auto revisions = TDWDocRev::withPredicate(all, {}, {store(Docs)}, TDWDocRev::NoLimit, 0, *stack.moc, nullptr);
    ASSERT_TRUE(revisions);
    TDWDocRev::Ptr changed;
    for (const TDWDocRev::Ptr &revision : *revisions)
        if (revision->exportStatus() == TDWDocRev::BackedUp && revision->latest() && !revision->doc()->deleted() && !revision->doc()->isGrouping(stack.engine->serviceTable()))
            changed = revision;
    ASSERT_TRUE(changed);
    // The change stays unsaved, so only the context holds the new status.
    changed->setExportStatus(TDWDocRev::FileMissing);
    // The sorted fetch runs against the same context, so it must order by the unsaved status
    // rather than the stored one.
    const auto sorted = TDWDocRev::withPredicate(all, TDWItemListRequest::fetchOrder(*stack.engine, QStringLiteral("status"), true, nullptr), {store(Docs)},
                                                 TDWDocRev::NoLimit, 0, *stack.moc, nullptr);
    ASSERT_TRUE(sorted);
    // Starting at -1 lets a first row whose sort order is -1 pass. The changed revision has that
    // order, as the last check shows.
    qint64 before = -1;
    for (const TDWDocRev::Ptr &revision : *sorted) {
        const qint64 order = TDWStatusLabels::statusSortOrderFor(*stack.engine, revision);
        EXPECT_LE(before, order) << revision->title().toStdString() << (revision == changed ? " (changed)" : "");
        before = order;
    }
    // A FileMissing revision of a live, latest doc gets sort order -1, so it sorts ahead of every
    // other row.
    EXPECT_EQ(TDWStatusLabels::statusSortOrderFor(*stack.engine, changed), -1);
}

TEST_F(TDWDataSetTest, AFailedFetchSaysSoInsteadOfShowingAnEmptyList)
{
    TDWDataSet::Query query;
    // The predicate names a key that is not in the store. The fetch fails, and the set reports the
    // failure, has no rows and shows an error instead of "0 Items".
    query.predicate = TDWPredicate::parse(QStringLiteral("noSuchKey = 1"));
    query.stores = {store(Mail)};
    TDWDataSet set(*stack.engine, query);
    EXPECT_FALSE(set.load());
    EXPECT_TRUE(set.failed());
    EXPECT_EQ(set.itemCount(), 0);
    EXPECT_EQ(set.countText(), QStringLiteral("Unable to load items"));
}

TEST_F(TDWDataSetTest, RowsAreNamedAndMarkedByOneRule)
{
    const TDWDoc::Ptr plan = doc(Docs, QStringLiteral("plan"), QStringLiteral("file"));
    revision(plan, QStringLiteral("plan old"), 1, 3);
    revision(plan, QStringLiteral("plan new"), 3)->setFilePath(QStringLiteral("plan/2/plan.docx"));
    const TDWDoc::Ptr picture = doc(Docs, QStringLiteral("pic"), QStringLiteral("file"));
    // The picture's only revision is FileMissing and marked latest, and its doc is deleted, so it
    // appears only in the deleted list.
    revision(picture, QStringLiteral("picture"), 1, 3, TDWDocRev::FileMissing)->setLatest(true);
    picture->setDeleted(true);
    const TDWDoc::Ptr excluded = doc(Docs, QStringLiteral("ex"), QStringLiteral("file"));
    // The excluded doc's revision is DownloadFailed. Its status text gets a trailing '*', which
    // the deleted picture's status does not.
    excluded->setIncludeInStatus(false);
    revision(excluded, QStringLiteral("excluded"), 1, 0, TDWDocRev::DownloadFailed);
    const TDWDoc::Ptr subjectless = doc(Mail, QStringLiteral("m"), QStringLiteral("message"));
    const TDWDocRev::Ptr reply = revision(subjectless, QStringLiteral("Re:"), 1);
    // With an empty sort title, the row name is the title followed by "(no subject)".
    reply->setSortTitle(QString());
    reply->setIsUnread(true);
    save();

    // Rows are keyed by name, so a duplicate name would overwrite an earlier row. The names in
    // this test are unique.
    const auto byName = [](const TDWDataSet &set) {
        QMap<QString, TDWItemRow> rows;
        for (const TDWItemRow &row : set.items())
            rows.insert(row.name, row);
        return rows;
    };
    const TDWPredicate all = TDWPredicate::truePredicate();
    // The snapshot is hour 4, with deleted rows allowed. The current list shows "excluded" and
    // "plan new", but not "plan old" or the deleted picture.
    const auto atFour = byName(*page(0, Docs, TDWNodePredicates::currentListPredicateFor(all, at(4)), at(4), true));
    EXPECT_EQ(atFour.keys(), (QStringList{QStringLiteral("excluded"), QStringLiteral("plan new")}));
    // The deleted list at hour 4 holds only the picture, named with the suffix " (deleted)" and
    // with status "Missing".
    const auto deleted = byName(*page(0, Docs, TDWNodePredicates::deletedPredicateFor(all, at(4)), at(4), true));
    ASSERT_EQ(deleted.keys(), QStringList{QStringLiteral("picture (deleted)")});
    EXPECT_EQ(deleted.first().status, QStringLiteral("Missing"));
    EXPECT_FALSE(deleted.first().status.endsWith(QLatin1Char('*')));

    // With no snapshot date, the excluded doc's row is red with sort order 0. The row of "plan
    // new" takes its extension from the file path, "docx", and shows "--" as its date.
    const auto now = byName(*page(0, Docs, TDWNodePredicates::currentListPredicateFor(all, {}), {}, true));
    EXPECT_EQ(now.value(QStringLiteral("excluded")).status, QStringLiteral("Failed, will retry*"));
    EXPECT_TRUE(now.value(QStringLiteral("excluded")).statusRed);
    EXPECT_EQ(now.value(QStringLiteral("excluded")).statusSortOrder, 0);
    EXPECT_EQ(now.value(QStringLiteral("plan new")).ext, QStringLiteral("docx"));
    EXPECT_EQ(now.value(QStringLiteral("plan new")).date, QStringLiteral("--"));

    const auto mail = page(0, Mail);
    ASSERT_EQ(mail->itemCount(), 1);
    // The unread reply shows a bullet in the read column.
    EXPECT_EQ(mail->itemAtIndex(0).name, QStringLiteral("Re:(no subject)"));
    EXPECT_EQ(mail->itemAtIndex(0).read, QStringLiteral("\u2022"));
    // itemByIdentifier returns a pointer to the stored row that itemAtIndex refers to, not to a
    // copy.
    EXPECT_EQ(mail->itemByIdentifier(mail->itemAtIndex(0).persistentId), &mail->itemAtIndex(0));
}

TEST_F(TDWDataSetTest, DownloadsRefreshRowsInBatchesOnTheMainThread)
{
    // There are 1 failed, 999 pending and 1 done doc, 1,001 in all, so page 0 holds 1,000 of them.
    const TDWDoc::Ptr item = doc(Docs, QStringLiteral("f"), QStringLiteral("file"));
    const TDWDocRev::Ptr failed = revision(item, QStringLiteral("failed"), 1, 0, TDWDocRev::DownloadFailed);
    for (int i = 0; i < 999; ++i)
        revision(doc(Docs, QStringLiteral("p%1").arg(i), QStringLiteral("file")), QStringLiteral("pending %1").arg(i), 1, 0, TDWDocRev::DownloadPending);
    revision(doc(Docs, QStringLiteral("done"), QStringLiteral("file")), QStringLiteral("done"), 1);
    save();

    auto set = page(0, Docs);
    ASSERT_EQ(set->itemCount(), 1000);
    QList<TDWItemRow> changed;
    // Collects the row carried by each ItemChanged notification that the set posts.
    TDWNotificationCenter::defaultCenter().addObserver(
        TDWNotifications::ItemChanged, [&](const TDWNotification &n) { changed << n.userInfo().value(TDWNotifications::ItemKey).value<TDWItemRow>(); },
        set.get());
    // Returns a copy of the row, or an empty row when no row has that name, so the wait loops
    // below simply poll again.
    const auto rowOf = [&](const QString &name) {
        for (const TDWItemRow &row : set->items())
            if (row.name == name)
                return row;
        return TDWItemRow();
    };
    // The first refresh of the 999 + 1 unfinished rows is one batch, and changes nothing.
    QSignalSpy refreshed(set.get(), &TDWDataSet::rowsRefreshed);
    set->observe();
    // qWaitFor spins the event loop for up to 10 seconds while it waits for the worker's result to
    // come back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.count() == 1; }, 10000));
    EXPECT_EQ(set->refreshBatches(), 1);
    EXPECT_TRUE(changed.isEmpty());

    // A download start changes the failed row to "Downloading…", not red, with sort order 4. It
    // posts exactly one ItemChanged, for that row.
    monitor.downloadBeganForDocRevObjectId(failed->objectID());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("failed")).status == QStringLiteral("Downloading\u2026"); }, 10000));
    EXPECT_FALSE(rowOf(QStringLiteral("failed")).statusRed);
    EXPECT_EQ(rowOf(QStringLiteral("failed")).statusSortOrder, 4);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().name, QStringLiteral("failed"));

    // When the download stops, the row goes back to the red "Failed, will retry", this time
    // without the '*' that the excluded doc's row carries.
    monitor.downloadStoppedForDocRevObjectId(failed->objectID(), 1, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("failed")).status == QStringLiteral("Failed, will retry"); }, 10000));
    EXPECT_TRUE(rowOf(QStringLiteral("failed")).statusRed);

    // A burst of notifications is one batch on the worker.
    const int before = set->refreshBatches();
    // 10,000 notifications for the same row are posted before the event loop runs.
    for (int i = 0; i < 10000; ++i)
        TDWNotificationCenter::defaultCenter().post(TDWNotifications::RetrievalAttempted, nullptr,
                                                    {{TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(failed->objectID())}});
    const qsizetype refreshesBefore = refreshed.count();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.count() > refreshesBefore; }, 10000));
    EXPECT_EQ(set->refreshBatches(), before + 1);
    // One of another page is ignored: the passes of the event loop that would
    // deliver it and dispatch its batch make none.
    TDWNotificationCenter::defaultCenter().post(TDWNotifications::RetrievalAttempted, nullptr,
                                                {{TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(TDWManagedObjectID())}});
    // Two passes of sendPostedEvents: one delivers the notification and one would dispatch its
    // batch. A null object ID matches no row on the page, so no batch is added.
    for (int pass = 0; pass < 2; ++pass)
        QCoreApplication::sendPostedEvents();
    EXPECT_EQ(set->refreshBatches(), before + 1);
    // Released with a refresh under way: its result is dropped.
    TDWNotificationCenter::defaultCenter().post(TDWNotifications::RetrievalAttempted, nullptr,
                                                {{TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(failed->objectID())}});
    // Destroys the set while the refresh just posted is still pending.
    set.reset();
    // Kept on purpose: the worker's late result has no data set left to
    // signal, so only time lets it arrive and be dropped.
    QTest::qWait(200);
}

// The cache is a part of one engine context; the coordinators it watches may outlive it.
TEST_F(TDWDataSetTest, ACacheThatGoesLeavesNothingConnectedToTheCoordinatorsItWatched)
{
    // The coordinator is held by a shared_ptr, so it outlives the cache in the scope below.
    const std::shared_ptr<TDWPersistentStoreCoordinator> coordinator = stack.engine->masterStore().persistentStoreCoordinator();
    ASSERT_TRUE(coordinator);
    {
        TDWDataSetCache cache;
        cache.watch(*coordinator);
    }
    // With a null receiver and slot, disconnect covers every receiver and returns false only if
    // none was connected. The check therefore also needs nothing else in the fixture to be
    // connected to these two signals.
    EXPECT_FALSE(QObject::disconnect(coordinator.get(), &TDWPersistentStoreCoordinator::contextDidSave, nullptr, nullptr));
    EXPECT_FALSE(QObject::disconnect(coordinator.get(), &QObject::destroyed, nullptr, nullptr));
}

} // namespace

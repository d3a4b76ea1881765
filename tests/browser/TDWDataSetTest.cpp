#include "BrowserStoreFixture.h"
#include "PinnedZoneAndLocale.h"

#include "browser/TDWDataSet.h"
#include "browser/TDWNodePredicates.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "status/TDWActivityMonitor.h"

#include <QSet>
#include <QTest>

namespace {

using namespace browsertest;

const QString Mail = QStringLiteral("mail");
const QString Docs = QStringLiteral("docs");

class TDWDataSetTest : public BrowserStoreFixture
{
protected:
    void SetUp() override
    {
        BrowserStoreFixture::SetUp();
        TDWActivityMonitor::setShared(&monitor);
    }
    void TearDown() override { TDWActivityMonitor::setShared(nullptr); }

    // The item list's order: newest first, then title; every row here ties on both.
    static QList<TDWSortDescriptor> listOrder()
    {
        return {TDWSortDescriptor(QStringLiteral("lastModifiedDate"), false),
                TDWSortDescriptor(QStringLiteral("title"), true, TDWSortDescriptor::CaseInsensitive)};
    }

    // Messages numbered from `first` up to `end`.
    void messages(int first, int end)
    {
        for (int i = first; i < end; ++i) {
            const TDWDocRev::Ptr rev = revision(doc(Mail, QString::number(i), QStringLiteral("message")), QStringLiteral("same"), 1);
            rev->setLastModifiedDate(at(1));
        }
        save();
    }

    std::unique_ptr<TDWDataSet> page(qint64 number, const QString &service = Mail, const TDWPredicate &predicate = TDWPredicate::truePredicate(),
                                     const QDateTime &s = {}, bool addDeleted = false)
    {
        TDWDataSet::Query query;
        query.predicate = predicate;
        query.stores = {store(service)};
        query.pageNum = number;
        query.sortDescriptors = listOrder();
        query.snapshotDate = s;
        query.addDeleted = addDeleted;
        query.currentService = service;
        auto set = std::make_unique<TDWDataSet>(query);
        EXPECT_TRUE(set->load());
        return set;
    }

    TDWActivityMonitor monitor;
};

TEST_F(TDWDataSetTest, PagesOfTiedRowsHoldEveryRowOnce)
{
    PinnedZoneAndLocale pinned{"UTC", "en_US"};
    struct Case
    {
        int messages;
        QStringList pageTexts;
        QStringList countTexts;
        QList<qint64> rows;
    };
    const Case cases[] = {
        {999, {QString()}, {QStringLiteral("999 Items")}, {999}},
        {1000, {QString()}, {QStringLiteral("1,000 Items")}, {1000}},
        {1001, {QStringLiteral("1-1,000 of 1,001"), QStringLiteral("1,001-1,001 of 1,001")}, {QStringLiteral("1,000 Items"), QStringLiteral("1 Item")}, {1000, 1}},
        {2001, {QStringLiteral("1-1,000 of 2,001"), QStringLiteral("1,001-2,000 of 2,001"), QStringLiteral("2,001-2,001 of 2,001")},
         {QStringLiteral("1,000 Items"), QStringLiteral("1,000 Items"), QStringLiteral("1 Item")}, {1000, 1000, 1}},
    };
    int made = 0;
    for (const Case &c : cases) {
        messages(made, c.messages);
        made = c.messages;
        QSet<QString> seen;
        for (int number = 0; number < c.rows.size(); ++number) {
            const auto set = page(number);
            EXPECT_EQ(set->totalItemCount(), c.messages);
            EXPECT_EQ(set->itemCount(), c.rows[number]) << c.messages << " page " << number;
            EXPECT_EQ(set->pageText(), c.pageTexts[number]);
            EXPECT_EQ(set->countText(), c.countTexts[number]);
            for (const TDWItemRow &row : set->items())
                EXPECT_TRUE(!seen.contains(row.docId)) << row.docId.toStdString() << " twice";
            for (const TDWItemRow &row : set->items())
                seen.insert(row.docId);
        }
        EXPECT_EQ(seen.size(), c.messages);
        EXPECT_EQ(page(c.rows.size())->itemCount(), 0) << "past the last page";
        EXPECT_EQ(page(TDWDataSet::AllRows)->itemCount(), c.messages);
    }
}

TEST_F(TDWDataSetTest, AFailedFetchSaysSoInsteadOfShowingAnEmptyList)
{
    TDWDataSet::Query query;
    query.predicate = TDWPredicate::parse(QStringLiteral("noSuchKey = 1"));
    query.stores = {store(Mail)};
    TDWDataSet set(query);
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
    revision(picture, QStringLiteral("picture"), 1, 3, TDWDocRev::FileMissing)->setLatest(true);
    picture->setDeleted(true);
    const TDWDoc::Ptr excluded = doc(Docs, QStringLiteral("ex"), QStringLiteral("file"));
    excluded->setIncludeInStatus(false);
    revision(excluded, QStringLiteral("excluded"), 1, 0, TDWDocRev::DownloadFailed);
    const TDWDoc::Ptr subjectless = doc(Mail, QStringLiteral("m"), QStringLiteral("message"));
    const TDWDocRev::Ptr reply = revision(subjectless, QStringLiteral("Re:"), 1);
    reply->setSortTitle(QString());
    reply->setIsUnread(true);
    save();

    const auto byName = [](const TDWDataSet &set) {
        QMap<QString, TDWItemRow> rows;
        for (const TDWItemRow &row : set.items())
            rows.insert(row.name, row);
        return rows;
    };
    const TDWPredicate all = TDWPredicate::truePredicate();
    const auto atFour = byName(*page(0, Docs, TDWNodePredicates::currentListPredicateFor(all, at(4)), at(4), true));
    EXPECT_EQ(atFour.keys(), (QStringList{QStringLiteral("excluded"), QStringLiteral("plan new")}));
    const auto deleted = byName(*page(0, Docs, TDWNodePredicates::deletedPredicateFor(all, at(4)), at(4), true));
    ASSERT_EQ(deleted.keys(), QStringList{QStringLiteral("picture (deleted)")});
    EXPECT_EQ(deleted.first().status, QStringLiteral("Missing"));
    EXPECT_FALSE(deleted.first().status.endsWith(QLatin1Char('*')));

    const auto now = byName(*page(0, Docs, TDWNodePredicates::currentListPredicateFor(all, {}), {}, true));
    EXPECT_EQ(now.value(QStringLiteral("excluded")).status, QStringLiteral("Failed, will retry*"));
    EXPECT_TRUE(now.value(QStringLiteral("excluded")).statusRed);
    EXPECT_EQ(now.value(QStringLiteral("excluded")).statusSortOrder, 0);
    EXPECT_EQ(now.value(QStringLiteral("plan new")).ext, QStringLiteral("docx"));
    EXPECT_EQ(now.value(QStringLiteral("plan new")).date, QStringLiteral("--"));

    const auto mail = page(0, Mail);
    ASSERT_EQ(mail->itemCount(), 1);
    EXPECT_EQ(mail->itemAtIndex(0).name, QStringLiteral("Re:(no subject)"));
    EXPECT_EQ(mail->itemAtIndex(0).read, QStringLiteral("\u2022"));
    EXPECT_EQ(mail->itemByIdentifier(mail->itemAtIndex(0).persistentId), &mail->itemAtIndex(0));
}

TEST_F(TDWDataSetTest, DownloadsRefreshRowsInBatchesOnTheMainThread)
{
    const TDWDoc::Ptr item = doc(Docs, QStringLiteral("f"), QStringLiteral("file"));
    const TDWDocRev::Ptr failed = revision(item, QStringLiteral("failed"), 1, 0, TDWDocRev::DownloadFailed);
    for (int i = 0; i < 999; ++i)
        revision(doc(Docs, QStringLiteral("p%1").arg(i), QStringLiteral("file")), QStringLiteral("pending %1").arg(i), 1, 0, TDWDocRev::DownloadPending);
    revision(doc(Docs, QStringLiteral("done"), QStringLiteral("file")), QStringLiteral("done"), 1);
    save();

    auto set = page(0, Docs);
    ASSERT_EQ(set->itemCount(), 1000);
    QList<TDWItemRow> changed;
    TDWNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("itemchanged"), [&](const TDWNotification &n) { changed << n.userInfo().value(QStringLiteral("item")).value<TDWItemRow>(); },
        set.get());
    const auto rowOf = [&](const QString &name) {
        for (const TDWItemRow &row : set->items())
            if (row.name == name)
                return row;
        return TDWItemRow();
    };
    // The first refresh of the 999 + 1 unfinished rows is one batch, and changes nothing.
    set->observe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return set->refreshBatches() == 1; }, 10000));
    QTest::qWait(100);
    EXPECT_TRUE(changed.isEmpty());

    monitor.downloadBeganForDocRevObjectId(failed->objectID());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("failed")).status == QStringLiteral("Downloading\u2026"); }, 10000));
    EXPECT_FALSE(rowOf(QStringLiteral("failed")).statusRed);
    EXPECT_EQ(rowOf(QStringLiteral("failed")).statusSortOrder, 4);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().name, QStringLiteral("failed"));

    monitor.downloadStoppedForDocRevObjectId(failed->objectID(), 1, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(QStringLiteral("failed")).status == QStringLiteral("Failed, will retry"); }, 10000));
    EXPECT_TRUE(rowOf(QStringLiteral("failed")).statusRed);

    // A burst of notifications is one batch on the worker.
    const int before = set->refreshBatches();
    for (int i = 0; i < 10000; ++i)
        TDWNotificationCenter::defaultCenter().post(QStringLiteral("retrievalattempted"), nullptr,
                                                    {{QStringLiteral("docrevobjectid"), QVariant::fromValue(failed->objectID())}});
    QTest::qWait(300);
    EXPECT_EQ(set->refreshBatches(), before + 1);
    // One of another page is ignored.
    TDWNotificationCenter::defaultCenter().post(QStringLiteral("retrievalattempted"), nullptr,
                                                {{QStringLiteral("docrevobjectid"), QVariant::fromValue(TDWManagedObjectID())}});
    QTest::qWait(100);
    EXPECT_EQ(set->refreshBatches(), before + 1);
    // Released with a refresh under way: its result is dropped.
    TDWNotificationCenter::defaultCenter().post(QStringLiteral("retrievalattempted"), nullptr,
                                                {{QStringLiteral("docrevobjectid"), QVariant::fromValue(failed->objectID())}});
    set.reset();
    QTest::qWait(200);
}

} // namespace

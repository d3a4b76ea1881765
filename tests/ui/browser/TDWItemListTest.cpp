// The item list and its overlay over a small store: what a selection shows,
// the pager, the order, quick clicks, late answers and closing during a build.
#include "BrowserStoreFixture.h"

#include "common/TDWNotifications.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "ui/browser/TDWFluxCapacitorViewController.h"
#include "dataobjects/TDWMasterStore.h"
#include "status/TDWActivityMonitor.h"
#include "browser/TDWSelectionFacts.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "common/TDWFileMgr.h"
#include "ui/browser/TDWDataView.h"
#include "ui/browser/TDWItemListActions.h"
#include "ui/browser/TDWDataViewController.h"
#include "ui/browser/TDWFileIcons.h"
#include "ui/common/TDWImageAndTextCell.h"
#include "ui/browser/TDWItemListModel.h"
#include "ui/browser/TDWRetrievingProgressIndicatorController.h"
#include "ui/browser/TDWSourceListView.h"
#include "ui/browser/TDWMainWindowController.h"
#include "browser/TDWSourceViewController.h"
#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>
#include "browser/TDWNodePredicates.h"
#include "browser/TDWSourceTreeModel.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "PinnedZoneAndLocale.h"
#include "FileDialogAnswer.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <sqlite3.h>

#include <functional>

using browsertest::Alice;
using dotest::at;

namespace {

const QString Mail = QStringLiteral("mail");
const QString Docs = QStringLiteral("docs");

class TDWItemListTest : public browsertest::BrowserStoreFixture
{
protected:
    void SetUp() override
    {
        BrowserStoreFixture::SetUp();
        stack.engine->setActivityMonitor(&monitor);
        // Mail has been listed once; Drive never.
        TDWAccountServiceSetting::byAccountUsername(Alice, Mail, *stack.moc)->setFirstIterationStartTime(at(1));
        save();
    }
    void TearDown() override
    {
        list.reset();
        stack.engine->setActivityMonitor(nullptr);
        stack.engine->setActivityMonitor(nullptr);
    }

    void messages(int count, const QString &prefix = QStringLiteral("m"))
    {
        for (int i = 0; i < count; ++i)
            revision(doc(Mail, prefix + QString::number(i), QStringLiteral("message")), prefix + QString::number(i), 1)->setLastModifiedDate(at(1 + i % 5));
        save();
    }

    TDWTreeNode::Ptr node(const QString &service, const QString &key, const TDWPredicate &predicate = TDWPredicate::truePredicate())
    {
        const TDWTreeNode::Ptr heading = TDWTreeNode::heading(QStringLiteral("H"));
        headings << heading;
        return TDWTreeNode::addLeaf(heading, key, key, QStringLiteral("mbox"), service, false, predicate, store(service));
    }

    // Selects and waits for the list to settle.
    void select(const TDWTreeNode::Ptr &node, const QDateTime &s = {})
    {
        list->changeSelectionToUsername(Alice, node, s);
        waitForList();
    }
    void waitForList() { QTRY_VERIFY_WITH_TIMEOUT(!list->building(), 20000); }

    // A picture of the list into the folder TDW_PICTURE_DIR names, when it names one.
    void picture(const QString &name) const
    {
        list->view()->resize(640, 360);
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
            EXPECT_TRUE(list->view()->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        }
    }

    QStringList names() const
    {
        QStringList names;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            names << list->model()->index(row, TDWItemListModel::NameColumn).data().toString();
        return names;
    }

    TDWActivityMonitor monitor{stack.engine->masterStore()};
    QList<TDWTreeNode::Ptr> headings;
    std::unique_ptr<TDWDataViewController> list = std::make_unique<TDWDataViewController>(*stack.engine);
};

TEST_F(TDWItemListTest, ASelectionFillsTheListAndThePagerWalksItsPages)
{
    messages(1001);
    select(node(Mail, QStringLiteral("Inbox")));
    EXPECT_EQ(list->model()->rowCount(), 1000);
    EXPECT_TRUE(list->pagerShown());
    EXPECT_EQ(list->countText(), QString());
    EXPECT_EQ(list->pagerText(), QStringLiteral("1-1,000 of 1,001"));
    // Mail shows the read column and its own headers.
    EXPECT_FALSE(list->listView()->isColumnHidden(TDWItemListModel::ReadColumn));
    EXPECT_EQ(list->model()->headerData(TDWItemListModel::NameColumn, Qt::Horizontal).toString(), QStringLiteral("Subject"));

    list->goToPage(1);
    // No second page while a build runs.
    list->goToPage(2);
    waitForList();
    EXPECT_EQ(list->pageNum(), 1);
    EXPECT_EQ(list->pagerText(), QStringLiteral("1,001-1,001 of 1,001"));
    EXPECT_EQ(list->model()->rowCount(), 1);
}

TEST_F(TDWItemListTest, TheHeadersOrderTheListAndASortChangeDuringABuildEndsInTheHeadersOrder)
{
    messages(30);
    select(node(Mail, QStringLiteral("Inbox")));
    QHeaderView *header = list->listView()->header();
    header->setSortIndicator(TDWItemListModel::NameColumn, Qt::DescendingOrder);
    // Changed again before the first build has answered: the last one holds.
    header->setSortIndicator(TDWItemListModel::NameColumn, Qt::AscendingOrder);
    waitForList();
    QStringList sorted = names();
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(names(), sorted);
    EXPECT_EQ(names().size(), 30);
}

TEST_F(TDWItemListTest, QuickClicksThroughTwentyNodesEndOnTheLastWithAtMostTwoBuilds)
{
    messages(3, QStringLiteral("a"));
    QList<TDWTreeNode::Ptr> nodes;
    for (int i = 0; i < 20; ++i)
        nodes << node(Mail, QStringLiteral("n%1").arg(i), TDWPredicate::parse(QStringLiteral("title = %@"), {QStringLiteral("a%1").arg(i % 3)}));
    const int before = list->buildsRun();
    for (const TDWTreeNode::Ptr &n : nodes)
        list->changeSelectionToUsername(Alice, n, {});
    waitForList();
    EXPECT_EQ(names(), QStringList{QStringLiteral("a1")});
    EXPECT_LE(list->buildsRun() - before, 2);
    EXPECT_EQ(list->currentNode(), nodes.last());
}

// A selection clicked in the list comes back row for row in a new list over
// the same defaults, its gaps too; only a selection of one row is one row.
TEST_F(TDWItemListTest, ARememberedSelectionComesBackRowForRowWithItsGaps)
{
    messages(6, QStringLiteral("s"));
    const TDWTreeNode::Ptr box = node(Mail, QStringLiteral("Box"));
    const auto selectedNames = [this] {
        QStringList names;
        for (const TDWItemRow &row : list->listView()->selectedRows())
            names << row.name;
        return names;
    };
    for (const QList<int> &pattern : QList<QList<int>>{{0, 1, 2}, {0, 2, 3, 5}, {1, 4, 5}, {3}}) {
        select(box);
        TDWDataView *view = list->listView();
        list->view()->resize(800, 400);
        list->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list->view()));
        QStringList chosen;
        for (const int row : pattern) {
            const QModelIndex name = list->model()->index(row, TDWItemListModel::NameColumn);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, row == pattern.first() ? Qt::NoModifier : Qt::ControlModifier, view->visualRect(name).center());
            chosen << name.data().toString();
        }
        ASSERT_EQ(selectedNames(), chosen);

        list = std::make_unique<TDWDataViewController>(*stack.engine);
        select(box);
        EXPECT_EQ(selectedNames(), chosen);
        const TDWItemRow *sole = list->listView()->soleSelectedRow();
        EXPECT_EQ(sole ? QStringList{sole->name} : QStringList(), pattern.size() == 1 ? chosen : QStringList());
        picture(QStringLiteral("list-remembered-selection-%1").arg(pattern.size()));
    }
}

TEST_F(TDWItemListTest, EmptyingTheSearchFieldBringsBackTheNodesList)
{
    messages(4, QStringLiteral("b"));
    const TDWTreeNode::Ptr inbox = node(Mail, QStringLiteral("Inbox"), TDWPredicate::parse(QStringLiteral("title != %@"), {QStringLiteral("b0")}));
    select(inbox);
    EXPECT_EQ(names().size(), 3);
    list->enterSearchField(QStringLiteral("b0"));
    waitForList();
    EXPECT_EQ(names(), QStringList{QStringLiteral("b0")});
    list->enterSearchField(QString());
    waitForList();
    EXPECT_EQ(names().size(), 3);
}

TEST_F(TDWItemListTest, TheOverlaySaysWhyAServiceShowsNothing)
{
    list->addAsObserver();
    TDWRetrievingProgressIndicatorController *overlay = list->overlay();
    select(node(Docs, QStringLiteral("All items")));
    EXPECT_TRUE(list->overlayShown());
    EXPECT_EQ(list->countText(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(overlay->summaryText(), QStringLiteral("Google Drive file list not yet retrieved"), 10000);
    EXPECT_FALSE(overlay->progressBarShown());
    picture(QStringLiteral("overlay-not-yet-retrieved"));

    // Another service's list comes first: Drive's waits behind it.
    monitor.startedRetrievingApiListForAccountUsername(Alice, QStringLiteral("contacts"), true);
    QTRY_COMPARE_WITH_TIMEOUT(overlay->summaryText(), QStringLiteral("Pending Google Drive file list retrieval"), 10000);
    EXPECT_TRUE(overlay->progressBarShown());
    picture(QStringLiteral("overlay-pending"));

    monitor.startedRetrievingApiListForAccountUsername(Alice, Docs, true);
    QTRY_COMPARE_WITH_TIMEOUT(overlay->summaryText(), QStringLiteral("Retrieving Google Drive file list\n"), 10000);
    EXPECT_TRUE(overlay->progressBarShown());
    monitor.updateApiListForAccountUsername(Alice, Docs, 250);
    QTRY_COMPARE_WITH_TIMEOUT(overlay->summaryText(), QStringLiteral("Retrieving Google Drive file list\n250 items retrieved"), 10000);
    picture(QStringLiteral("overlay-retrieving"));

    // The failure's notice arrives first and is shown; the "retrieving" notice
    // from before it arrives late: the overlay stays on the failure.
    monitor.doneRetrievingListForAccountUsername(Alice, Docs, 1);
    QTRY_VERIFY_WITH_TIMEOUT(overlay->summaryText().startsWith(QStringLiteral("Unable to retrieve Google Drive file list")), 10000);
    const quint64 failureShown = overlay->appliedGeneration();
    TDWNotificationCenter::defaultCenter().post(TDWNotifications::IndexRetrievalStatusChange, &monitor,
                                                {{TDWNotifications::AccountUsernameKey, Alice}, {TDWNotifications::ServiceKey, Docs}});
    QTRY_VERIFY_WITH_TIMEOUT(overlay->appliedGeneration() > failureShown, 10000);
    EXPECT_TRUE(overlay->summaryText().startsWith(QStringLiteral("Unable to retrieve Google Drive file list"))) << overlay->summaryText().toStdString();
    EXPECT_FALSE(overlay->progressBarShown());
    picture(QStringLiteral("overlay-unable"));

    // The run ends and its records go: the failure still says why Drive shows nothing.
    const quint64 runShown = overlay->appliedGeneration();
    monitor.doneBackingUpAccountUsername(Alice, QStringLiteral("contacts"));
    monitor.doneBackingUpAccountUsername(Alice, Docs);
    ASSERT_TRUE(monitor.currentStatusValues().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(overlay->appliedGeneration() > runShown, 10000);
    EXPECT_TRUE(overlay->summaryText().startsWith(QStringLiteral("Unable to retrieve Google Drive file list"))) << overlay->summaryText().toStdString();

    // At a snapshot before the first listing.
    select(node(Docs, QStringLiteral("All items")), at(3));
    QTRY_VERIFY_WITH_TIMEOUT(overlay->summaryText().startsWith(QStringLiteral("No Google Drive snapshot data from ")), 10000);
    picture(QStringLiteral("overlay-snapshot"));

    // Switched off for the account: whatever the monitor says.
    TDWAccount::byUsername(Alice, *stack.moc, nullptr)->setEnabled(false, Docs);
    save();
    select(node(Docs, QStringLiteral("All items")));
    QTRY_COMPARE_WITH_TIMEOUT(overlay->summaryText(), QStringLiteral("Backup of Google Drive disabled for account"), 10000);
    EXPECT_FALSE(overlay->progressBarShown());
    picture(QStringLiteral("overlay-disabled"));
}

// A listing with a known share done shows a bar that fills; when it fails the
// bar goes with it.
TEST_F(TDWItemListTest, TheOverlaysProgressBarGoesWhenTheListingFails)
{
    TDWAccountServiceSetting::byAccountUsername(Alice, Mail, *stack.moc)->setFirstIterationStartTime(QDateTime());
    save();
    list->addAsObserver();
    TDWRetrievingProgressIndicatorController *overlay = list->overlay();
    select(node(Mail, QStringLiteral("Inbox")));
    monitor.startedRetrievingMailListForAccountUsername(Alice, true);
    monitor.updateRetrievingAllMailListForAccountUsername(Alice, 0, 1000, 400);
    QTRY_COMPARE_WITH_TIMEOUT(overlay->summaryText(), QStringLiteral("Retrieving Gmail message list"), 10000);
    EXPECT_TRUE(overlay->progressBarShown());
    picture(QStringLiteral("overlay-retrieving-share"));

    monitor.doneRetrievingListForAccountUsername(Alice, Mail, 2);
    QTRY_VERIFY_WITH_TIMEOUT(overlay->summaryText().startsWith(QStringLiteral("Unable to retrieve Gmail message list")), 10000);
    EXPECT_FALSE(overlay->progressBarShown());
}

// A build that fails says so under the list instead of "Updating…", and the
// next good build replaces it.
TEST_F(TDWItemListTest, AFailedBuildShowsItsFailureUnderTheList)
{
    messages(3);
    const TDWTreeNode::Ptr inbox = node(Mail, QStringLiteral("Inbox"));
    select(inbox);
    EXPECT_EQ(list->countText(), QStringLiteral("3 Items"));
    select(node(Mail, QStringLiteral("Broken"), TDWPredicate::parse(QStringLiteral("noSuchKey = 1"))));
    EXPECT_EQ(list->countText(), QStringLiteral("Unable to load items"));
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_FALSE(list->pagerShown());
    EXPECT_FALSE(list->overlayShown());
    picture(QStringLiteral("list-failed"));
    select(inbox);
    EXPECT_EQ(list->countText(), QStringLiteral("3 Items"));
}

// On the last page when the total shrinks below it: the list moves to the new
// last page, never "2,001-1,401 of 1,401"; emptied, to the first.
TEST_F(TDWItemListTest, AShrinkingTotalMovesTheListToItsNewLastPage)
{
    QList<TDWDocRev::Ptr> staying;
    QList<TDWDocRev::Ptr> leaving;
    for (int i = 0; i < 2001; ++i) {
        const QString name = (i < 1401 ? QStringLiteral("k%1") : QStringLiteral("d%1")).arg(i);
        (i < 1401 ? staying : leaving) << revision(doc(Mail, name, QStringLiteral("message")), name, 1);
    }
    save();
    list->addAsObserver();
    select(node(Mail, QStringLiteral("Inbox")));
    for (qint64 page : {1, 2}) {
        list->goToPage(page);
        waitForList();
    }
    ASSERT_EQ(list->pagerText(), QStringLiteral("2,001-2,001 of 2,001"));

    const auto shrinkTo = [&](QList<TDWDocRev::Ptr> &gone) {
        for (const TDWDocRev::Ptr &revision : std::as_const(gone))
            stack.moc->deleteObject(revision);
        gone.clear();
        save();
        TDWNotificationCenter::defaultCenter().post(TDWNotifications::IndexRetrievalSucceeded, nullptr,
                                                    {{TDWNotifications::AccountUsernameKey, Alice}, {TDWNotifications::ServiceKey, Mail}});
        waitForList();
    };
    shrinkTo(leaving);
    EXPECT_EQ(list->pageNum(), 1);
    EXPECT_EQ(list->pagerText(), QStringLiteral("1,001-1,401 of 1,401"));
    EXPECT_EQ(list->model()->rowCount(), 401);
    EXPECT_TRUE(list->pagerShown());

    // Every row gone: the first page, which says so.
    shrinkTo(staying);
    EXPECT_EQ(list->pageNum(), 0);
    EXPECT_FALSE(list->pagerShown());
    EXPECT_EQ(list->countText(), QStringLiteral("0 Items"));
}

TEST_F(TDWItemListTest, ClosingDuringABuildNeitherHangsNorCrashes)
{
    messages(300);
    for (int round = 0; round < 5; ++round) {
        list->changeSelectionToUsername(Alice, node(Mail, QStringLiteral("Inbox%1").arg(round)), {});
        // Real-time waits on purpose: the closes land at different moments of a build.
        if (round % 2)
            QTest::qWait(round);
        list.reset();
        list = std::make_unique<TDWDataViewController>(*stack.engine);
    }
    // The closed lists' builds end and hand back their results, to no one.
    QTest::qWait(200);
    select(node(Mail, QStringLiteral("Inbox")));
    EXPECT_EQ(names().size(), 300);
}

TEST_F(TDWItemListTest, ALongNameIsElidedWithTheWholeNameAsItsTooltip)
{
    const QString longName = QStringLiteral("A very long subject line that cannot fit in a narrow column of the item list at all");
    revision(doc(Mail, QStringLiteral("long"), QStringLiteral("message")), longName, 1);
    revision(doc(Mail, QStringLiteral("short"), QStringLiteral("message")), QStringLiteral("Hi"), 1);
    save();
    select(node(Mail, QStringLiteral("Inbox")));
    QTreeView *view = list->listView();
    view->resize(500, 300);
    view->header()->setSectionResizeMode(TDWItemListModel::NameColumn, QHeaderView::Interactive);
    view->header()->resizeSection(TDWItemListModel::NameColumn, 160);
    auto *cell = qobject_cast<TDWImageAndTextCell *>(view->itemDelegateForColumn(TDWItemListModel::NameColumn));
    ASSERT_TRUE(cell);
    for (int row = 0; row < 2; ++row) {
        const QModelIndex index = list->model()->index(row, TDWItemListModel::NameColumn);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index);
        const QString name = index.data().toString();
        EXPECT_EQ(cell->toolTipFor(option, index), name == longName ? longName : QString()) << name.toStdString();
    }
    picture(QStringLiteral("list-elided-name"));
    EXPECT_NE(TDWImageAndTextCell::displayedText(longName, view->fontMetrics(), 100), longName);
    EXPECT_TRUE(TDWImageAndTextCell::displayedText(longName, view->fontMetrics(), 100).contains(QChar(0x2026)));
}

} // namespace

namespace {

// The source list over a tree of two sections.
class TDWSourceListTest : public browsertest::BrowserStoreFixture
{
protected:
    QList<TDWTreeNode::Ptr> tree() const
    {
        const TDWTreeNode::Ptr mail = TDWTreeNode::heading(QStringLiteral("MAIL"));
        const TDWTreeNode::Ptr drive = TDWTreeNode::heading(QStringLiteral("DRIVE"));
        for (const char *title : {"Inbox", "Sent Mail"})
            TDWTreeNode::addLeaf(mail, QString::fromLatin1(title), QString::fromLatin1(title), QStringLiteral("mbox"), Mail, false, TDWPredicate::truePredicate(), {});
        TDWTreeNode::addLeaf(drive, QStringLiteral("Projects"), QStringLiteral("doc:p"), QStringLiteral("folder"), Docs, true, TDWPredicate::truePredicate(), {});
        return {mail, drive};
    }

    std::unique_ptr<TDWSourceTreeModel> model = std::make_unique<TDWSourceTreeModel>();
};

TEST_F(TDWSourceListTest, GroupsStayOpenAndTheSelectionSurvivesARestart)
{
    const QString key = QStringLiteral("selected_TDWSourceView_") + Alice;
    {
        TDWSourceListView view(*stack.engine, model.get());
        QStringList selected;
        QObject::connect(&view, &TDWSourceListView::nodeSelected, [&](const TDWTreeNode::Ptr &node) { selected << node->persistentId; });
        view.setAutosaveName(QStringLiteral("TDWSourceView_") + Alice);
        model->setTopLevelNodes(tree());
        // Nothing remembered: the first entry; headings never; no branch arrows.
        EXPECT_EQ(selected, QStringList{QStringLiteral("MAIL/Inbox")});
        EXPECT_FALSE(view.rootIsDecorated());
        EXPECT_TRUE(view.isExpanded(model->index(1, 0)));
        EXPECT_FALSE(view.selectPersistentId(QStringLiteral("MAIL")));
        // Quick moves are written once, later.
        for (int i = 0; i < 10; ++i)
            view.selectPersistentId(i % 2 ? QStringLiteral("MAIL/Sent Mail") : QStringLiteral("DRIVE/doc:p"));
        EXPECT_TRUE(stack.engine->defaults().stringArrayForKey(key).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(stack.engine->defaults().stringArrayForKey(key), QStringList{QStringLiteral("MAIL/Sent Mail")}, 3000);
        view.selectPersistentId(QStringLiteral("DRIVE/doc:p"));
        // A rebuild keeps the entry and reports its new node.
        selected.clear();
        model->setTopLevelNodes(tree());
        EXPECT_EQ(selected, QStringList{QStringLiteral("DRIVE/doc:p")});
    }
    // Closed before the write was due: written on the way out, and found again.
    EXPECT_EQ(stack.engine->defaults().stringArrayForKey(key), QStringList{QStringLiteral("DRIVE/doc:p")});
    auto fresh = std::make_unique<TDWSourceTreeModel>();
    TDWSourceListView view(*stack.engine, fresh.get());
    view.setAutosaveName(QStringLiteral("TDWSourceView_") + Alice);
    fresh->setTopLevelNodes(tree());
    EXPECT_EQ(view.selectedPersistentId(), QStringLiteral("DRIVE/doc:p"));

    // An entry the tree no longer has falls back to the first.
    stack.engine->defaults().setObject(QStringList{QStringLiteral("DRIVE/doc:gone")}, key);
    auto other = std::make_unique<TDWSourceTreeModel>();
    TDWSourceListView again(*stack.engine, other.get());
    again.setAutosaveName(QStringLiteral("TDWSourceView_") + Alice);
    other->setTopLevelNodes(tree());
    EXPECT_EQ(again.selectedPersistentId(), QStringLiteral("MAIL/Inbox"));
}

// The keys walk from entry to entry over the headings, and a click on a
// heading or below the last entry changes nothing: an entry stays selected,
// so the list never keeps the rows of an entry no longer selected.
TEST_F(TDWSourceListTest, OnlyAnEntryIsEverSelectedByTheKeysOrAClick)
{
    TDWSourceListView view(*stack.engine, model.get());
    model->setTopLevelNodes(tree());
    QStringList reported;
    QObject::connect(&view, &TDWSourceListView::nodeSelected, [&](const TDWTreeNode::Ptr &node) { reported << node->persistentId; });
    view.resize(240, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto selected = [&] {
        const QModelIndexList indexes = view.selectionModel()->selectedIndexes();
        return indexes.size() == 1 ? indexes.first().data(TDWSourceTreeModel::PersistentIdRole).toString()
                                   : QStringLiteral("%1 selected").arg(indexes.size());
    };
    ASSERT_TRUE(view.selectPersistentId(QStringLiteral("MAIL/Sent Mail")));

    const struct
    {
        Qt::Key key;
        const char *selected;
    } keys[] = {
        {Qt::Key_Down, "DRIVE/doc:p"},   // over the DRIVE heading
        {Qt::Key_Down, "DRIVE/doc:p"},   // the last entry
        {Qt::Key_Up, "MAIL/Sent Mail"},  // over it again
        {Qt::Key_Home, "MAIL/Inbox"},    // the first row is a heading
        {Qt::Key_Up, "MAIL/Inbox"},
        {Qt::Key_End, "DRIVE/doc:p"},
        {Qt::Key_PageUp, "MAIL/Inbox"},
        {Qt::Key_Left, "MAIL/Inbox"},    // up to the heading in a tree
    };
    for (const auto &k : keys) {
        QTest::keyClick(&view, k.key);
        EXPECT_EQ(selected().toStdString(), k.selected) << QKeySequence(k.key).toString().toStdString();
    }

    reported.clear();
    const QPoint belowTheEntries(20, view.viewport()->height() - 4);
    ASSERT_FALSE(view.indexAt(belowTheEntries).isValid());
    for (const QPoint &point : {view.visualRect(model->index(0, 0)).center(), view.visualRect(model->index(1, 0)).center(), belowTheEntries}) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
        EXPECT_EQ(selected(), QStringLiteral("MAIL/Inbox"));
    }
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char(',')).toStdString();
    // An entry is still selected by a click.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model->indexForPersistentId(QStringLiteral("DRIVE/doc:p"))).center());
    EXPECT_EQ(reported, QStringList{QStringLiteral("DRIVE/doc:p")});
}

// Every entry's row holds its icon and title at their full height, though the
// first row is a heading, smaller and without an icon.
TEST_F(TDWSourceListTest, EveryRowIsTallEnoughForItsIcon)
{
    TDWSourceListView view(*stack.engine, model.get());
    model->setTopLevelNodes(tree());
    view.resize(240, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    const int iconSide = view.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &view);
    option.decorationSize = view.iconSize().isValid() ? view.iconSize() : QSize(iconSide, iconSide);
    for (const QString &id : {QStringLiteral("MAIL/Inbox"), QStringLiteral("MAIL/Sent Mail"), QStringLiteral("DRIVE/doc:p")}) {
        const QModelIndex entry = model->indexForPersistentId(id);
        const QRect row = view.visualRect(entry);
        EXPECT_GE(row.height(), view.itemDelegateForIndex(entry)->sizeHint(option, entry).height()) << id.toStdString();
        EXPECT_GE(row.height(), option.decorationSize.height()) << id.toStdString();
    }
    if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
        EXPECT_TRUE(view.grab().save(QDir(folder).filePath(QStringLiteral("source-list.png"))));
    }
}

// Each kind of entry the tree builds (by the icon name it gives the entry)
// has an icon of its own, whatever the icon theme holds: the tests run with none.
TEST_F(TDWSourceListTest, EachKindOfEntryHasAnIconOfItsOwn)
{
    const QStringList kinds = {QStringLiteral("mbox"),   QStringLiteral("vcf"),          QStringLiteral("ics"), QStringLiteral("ToolbarDocumentsFolderIcon"),
                               QStringLiteral("folder"), QStringLiteral("reader"),       QStringLiteral("BookmarkIcon"), QStringLiteral("tag")};
    QMap<QString, QImage> images;
    for (const QString &kind : kinds) {
        const QImage image = stack.engine->part<TDWFileIcons>().iconNamed(kind).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << kind.toStdString();
        for (auto other = images.cbegin(); other != images.cend(); ++other)
            EXPECT_NE(image, other.value()) << kind.toStdString() << " looks like " << other.key().toStdString();
        images.insert(kind, image);
    }
}

} // namespace

namespace {

// The window over the small store: the account it follows and the pop-up.
class TDWMainWindowTest : public browsertest::BrowserStoreFixture
{
protected:
    // A backup that started at `start` and ended a minute later.
    void finishedBackup(const QDateTime &start)
    {
        const TDWBackupIteration::Ptr iteration = TDWBackupIteration::newWithMoc(*stack.moc);
        iteration->setIterationStartTime(start);
        iteration->setIterationEndTime(start.addSecs(60));
        iteration->setOutdated(false);
        save();
    }

    // Chooses the snapshot of that start (invalid: the current state) as the user does.
    static void choose(TDWMainWindowController &window, const QDateTime &start)
    {
        window.snapshotButton()->click();
        TDWFluxCapacitorViewController *chooser = window.snapshotChooser();
        ASSERT_TRUE(chooser);
        if (start.isValid()) {
            chooser->choosePast();
            chooser->chooseDay(start.toLocalTime().date());
            ASSERT_TRUE(chooser->selectTime(start));
        } else {
            chooser->chooseCurrent();
        }
        chooser->accept();
        ASSERT_EQ(window.snapshotDate(), start);
    }

    static void post(TDWNotificationName name, const QString &username)
    {
        TDWNotificationInfo info;
        if (!username.isEmpty())
            info.insert(TDWNotifications::AccountUsernameKey, username);
        TDWNotificationCenter::defaultCenter().post(name, nullptr, info);
    }
};

TEST_F(TDWMainWindowTest, TheWindowFollowsTheSelectedAccountAndClosesWhenItIsDeleted)
{
    const QString bob = QStringLiteral("bob@example.com");
    TDWMainWindowController window(*stack.engine, {});
    bool closed = false;
    QObject::connect(&window, &TDWMainWindowController::closed, [&] { closed = true; });
    window.selectAccountWithUsername(Alice);
    window.showWindow();
    EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Tidewell Backups"));
    // One account: no pop-up; a second shows it.
    EXPECT_FALSE(window.accountPopup()->isVisibleTo(window.window()));
    stack.addAccount(bob);
    post(TDWNotifications::NewAccount, bob);
    EXPECT_TRUE(window.accountPopup()->isVisibleTo(window.window()));
    EXPECT_EQ(window.accountPopup()->itemText(1), bob);
    // No finished backup: nothing for the chooser, so its button is off.
    EXPECT_FALSE(window.snapshotButton()->isEnabled());
    // Export… asks for the export window of the account shown, now.
    ASSERT_TRUE(window.exportButton()->isEnabled());
    QSignalSpy exportRequested(&window, &TDWMainWindowController::exportRequested);
    window.exportButton()->click();
    ASSERT_EQ(exportRequested.size(), 1);
    EXPECT_EQ(exportRequested[0][0].toString(), Alice);
    EXPECT_FALSE(exportRequested[0][1].toDateTime().isValid());

    post(TDWNotifications::UsernameSelected, bob);
    EXPECT_EQ(window.currentAccountUsername(), bob);
    EXPECT_EQ(window.accountPopup()->currentText(), bob);
    QTRY_VERIFY_WITH_TIMEOUT(window.sourceViewController()->model()->rowCount() > 0, 10000);

    // Another account deleted: the pop-up hides again, the window stays.
    post(TDWNotifications::DeletedAccount, Alice);
    EXPECT_FALSE(window.accountPopup()->isVisibleTo(window.window()));
    EXPECT_FALSE(closed);
    post(TDWNotifications::DeletedAccount, bob);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window.window()->isVisible());
    EXPECT_TRUE(window.currentAccountUsername().isEmpty());
}

} // namespace

namespace {

TEST_F(TDWMainWindowTest, TheSnapshotButtonOpensTheChooserOnlyWithAFinishedBackup)
{
    // The first backup under way: an iteration without an end.
    const TDWBackupIteration::Ptr running = TDWBackupIteration::newWithMoc(*stack.moc);
    running->setIterationStartTime(at(2));
    running->setOutdated(false);
    save();
    TDWMainWindowController window(*stack.engine, {});
    window.selectAccountWithUsername(Alice);
    EXPECT_FALSE(window.snapshotButton()->isEnabled());

    running->setIterationEndTime(at(3));
    save();
    post(TDWNotifications::FailedBackup, QString());
    ASSERT_TRUE(window.snapshotButton()->isEnabled());
    window.handleSnapshotButton();
    ASSERT_TRUE(window.snapshotChooser());
    EXPECT_EQ(window.snapshotChooser()->days(), QList<QDate>{at(2).toLocalTime().date()});
    // Open on the current state: OK keeps it; past without a row chosen: OK is off.
    EXPECT_TRUE(window.snapshotChooser()->okEnabled());
    window.snapshotChooser()->choosePast();
    window.snapshotChooser()->chooseDay(at(2).toLocalTime().date());
    EXPECT_FALSE(window.snapshotChooser()->okEnabled());
    ASSERT_TRUE(window.snapshotChooser()->selectTime(at(2)));
    window.snapshotChooser()->accept();
    EXPECT_EQ(window.snapshotDate(), at(2));
    EXPECT_TRUE(window.window()->windowTitle().startsWith(QStringLiteral("Tidewell Backups from ")));
}

// A day's rows show seconds exactly when two of its backups share a minute,
// in the locale's own way of writing them, whether its short time has
// seconds (C) or not, and whatever separates its fields (Finnish).
TEST_F(TDWMainWindowTest, TheChooserShowsSecondsOnlyWhenTwoBackupsShareAMinute)
{
    const QDateTime firstDay = at(2);
    const QDateTime secondDay = at(26);
    for (const QDateTime &start : {firstDay.addSecs(5), firstDay.addSecs(40), firstDay.addSecs(3 * 3600), secondDay.addSecs(15), secondDay.addSecs(3600 + 30)})
        finishedBackup(start);
    TDWMainWindowController window(*stack.engine, {});
    window.selectAccountWithUsername(Alice);
    const struct
    {
        const char *locale;
        QDateTime day;
        QStringList rows;
    } cases[] = {
        {"C", firstDay, {QStringLiteral("05:00:00"), QStringLiteral("02:00:40"), QStringLiteral("02:00:05")}},
        {"C", secondDay, {QStringLiteral("03:00"), QStringLiteral("02:00")}},
        {"fi_FI", firstDay, {QStringLiteral("5.00.00"), QStringLiteral("2.00.40"), QStringLiteral("2.00.05")}},
        {"fi_FI", secondDay, {QStringLiteral("3.00"), QStringLiteral("2.00")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        const PinnedZoneAndLocale pinned("UTC", c.locale);
        window.snapshotButton()->click();
        TDWFluxCapacitorViewController *chooser = window.snapshotChooser();
        ASSERT_TRUE(chooser);
        chooser->choosePast();
        chooser->chooseDay(c.day.date());
        EXPECT_EQ(chooser->rowTexts(), c.rows);
        chooser->close();
        QTRY_VERIFY(!window.snapshotChooser());
    }
}

// Export… at a snapshot taken before the account's first backup (another
// account's) would export nothing: it is off there, and on at its own.
TEST_F(TDWMainWindowTest, ExportIsOffAtASnapshotOlderThanTheAccountsFirstBackup)
{
    finishedBackup(at(2));
    finishedBackup(at(4));
    TDWAccountServiceSetting::byAccountUsername(Alice, Mail, *stack.moc)->setFirstIterationStartTime(at(4));
    save();
    TDWMainWindowController window(*stack.engine, {});
    window.selectAccountWithUsername(Alice);
    EXPECT_TRUE(window.exportButton()->isEnabled());
    for (const auto &[start, enabled] : {std::pair{at(2), false}, std::pair{at(4), true}, std::pair{at(2), false}, std::pair{QDateTime(), true}}) {
        choose(window, start);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(window.exportButton()->isEnabled(), enabled) << start.toString(Qt::ISODate).toStdString();
    }
}

TEST_F(TDWItemListTest, ARowNotBackedUpCannotBePreviewedAndOpeningItSaysSo)
{
    revision(doc(Mail, QStringLiteral("p"), QStringLiteral("message")), QStringLiteral("Pending"), 1, 0, TDWDocRev::DownloadPending);
    save();
    select(node(Mail, QStringLiteral("Inbox")));
    ASSERT_EQ(names(), QStringList{QStringLiteral("Pending")});
    list->listView()->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_FALSE(list->quickLookButton()->isEnabled());
    list->previewSelection();
    EXPECT_EQ(list->previewWindow(), nullptr);

    list->openRow(list->model()->index(0, 0));
    QMessageBox *sheet = list->view()->findChild<QMessageBox *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->text(), QStringLiteral("Unable to open “Pending” because it is not backed up."));
}

// The list's menu reads what it needs of the selected rows in one query; what
// it finds must be what looking each row up would find.
TEST_F(TDWItemListTest, TheMenuOfASelectionAgreesWithEachRowsRetrievalCandidate)
{
    revision(doc(Mail, QStringLiteral("b"), QStringLiteral("message")), QStringLiteral("Backed up"), 1);
    const TDWDoc::Ptr older = doc(Mail, QStringLiteral("o"), QStringLiteral("message"));
    revision(older, QStringLiteral("Older backed up"), 1, 2);
    revision(older, QStringLiteral("Older backed up"), 2, 0, TDWDocRev::DownloadPending);
    revision(doc(Mail, QStringLiteral("p"), QStringLiteral("message")), QStringLiteral("Pending"), 1, 0, TDWDocRev::DownloadPending);
    revision(doc(Mail, QStringLiteral("f"), QStringLiteral("message")), QStringLiteral("Failed"), 1, 0, TDWDocRev::DownloadFailed);
    const TDWDoc::Ptr gone = doc(Mail, QStringLiteral("g"), QStringLiteral("message"));
    revision(gone, QStringLiteral("Gone"), 1);
    save();
    // The current revisions: the item backed up before shows its later one.
    select(node(Mail, QStringLiteral("Inbox"), TDWPredicate::parse(QStringLiteral("latest = 1"))));
    ASSERT_EQ(list->model()->rowCount(), 5);
    // Gone from the store after the list was made.
    stack.moc->deleteObject(gone);
    save();
    ASSERT_TRUE(names().contains(QStringLiteral("Gone")));

    TDWDataView *view = list->listView();
    view->resize(800, 400);
    const auto rowOf = [this](const QString &name) { return int(names().indexOf(name)); };
    // The menu's items by title, with whether each is enabled.
    const auto menuFor = [&](const QStringList &selected) {
        view->selectionModel()->clearSelection();
        for (const QString &name : selected)
            view->selectionModel()->select(list->model()->index(rowOf(name), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        std::unique_ptr<QMenu> menu(view->contextMenuAt(view->visualRect(list->model()->index(rowOf(selected.first()), 0)).center()));
        QMap<QString, bool> items;
        for (QAction *action : menu ? menu->actions() : QList<QAction *>())
            if (!action->isSeparator())
                items.insert(action->text(), action->isEnabled());
        return items;
    };

    const QMap<QString, bool> all = menuFor(names());
    EXPECT_TRUE(all.value(QStringLiteral("Restore to folder…")));
    EXPECT_TRUE(all.value(QStringLiteral("Restore as Mailbox Folder…")));
    EXPECT_TRUE(all.value(QStringLiteral("Restore to Gmail…")));
    const QMap<QString, bool> none = menuFor({QStringLiteral("Pending"), QStringLiteral("Failed"), QStringLiteral("Gone")});
    EXPECT_FALSE(none.value(QStringLiteral("Restore to folder…"), true));
    EXPECT_FALSE(none.value(QStringLiteral("Restore as Mailbox Folder…"), true));
    EXPECT_FALSE(none.value(QStringLiteral("Restore to Gmail…"), true));
    // Another revision of the item stands in for the row's own.
    const QMap<QString, bool> stand = menuFor({QStringLiteral("Older backed up")});
    EXPECT_TRUE(stand.value(QStringLiteral("Open most recent")));
    EXPECT_FALSE(stand.value(QStringLiteral("Show in Folder"), true));
    EXPECT_TRUE(stand.value(QStringLiteral("Restore to file…")));
    const QMap<QString, bool> own = menuFor({QStringLiteral("Backed up")});
    EXPECT_TRUE(own.value(QStringLiteral("Open")));
    EXPECT_TRUE(own.value(QStringLiteral("Show in Folder")));
    const QMap<QString, bool> pending = menuFor({QStringLiteral("Pending")});
    EXPECT_FALSE(pending.value(QStringLiteral("Open"), true));
    EXPECT_FALSE(pending.value(QStringLiteral("Restore to file…"), true));

    view->selectAll();
    const TDWSelectionFacts facts = TDWSelectionFacts::read(*stack.engine, view->selectedRows());
    const auto moc = stack.engine->masterStore().newMoc();
    for (const TDWItemRow &row : facts.rows()) {
        const TDWDocRev::Ptr own = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(row.docRevId, nullptr));
        EXPECT_EQ(facts.exists(row), own != nullptr) << row.name.toStdString();
        EXPECT_EQ(facts.backedUp(row), own && own->exportStatus() == TDWDocRev::BackedUp) << row.name.toStdString();
        EXPECT_EQ(facts.hasBackup(row), TDWDocRev::bestRetrievalCandidateForDocRevId(row.docRevId, *moc, nullptr) != nullptr) << row.name.toStdString();
    }
    moc->reset();
}

// A selection's restore names its rows by their revisions and leaves the
// reading to the request: a row whose revision went from the store meanwhile
// is one item the request finds not backed up, wherever it stands.
TEST_F(TDWItemListTest, ASelectionWhoseFirstRowIsGoneRestoresAsAFolderOfItsRows)
{
    const TDWDoc::Ptr gone = doc(Mail, QStringLiteral("g"), QStringLiteral("message"));
    revision(gone, QStringLiteral("Gone"), 2);
    revision(doc(Mail, QStringLiteral("p"), QStringLiteral("message")), QStringLiteral("Pending"), 1, 0, TDWDocRev::DownloadPending);
    save();
    select(node(Mail, QStringLiteral("Inbox")));
    ASSERT_EQ(names(), (QStringList{QStringLiteral("Gone"), QStringLiteral("Pending")}));
    const QList<TDWItemRow> rows = {list->model()->dataSet()->itemAtIndex(0), list->model()->dataSet()->itemAtIndex(1)};
    stack.moc->deleteObject(gone);
    save();

    TDWOperationQueue queue;
    std::shared_ptr<TDWRecoveryUserOperation> request;
    list->actions()->setEnqueue([&](const std::shared_ptr<TDWRecoveryUserOperation> &enqueued) {
        request = enqueued;
        queue.addOperation(enqueued);
    });
    QSignalSpy ended(list->actions(), &TDWItemListActions::restoreEnded);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    ASSERT_TRUE(list->actions()->restoreSelectionToDest(rows, QDir(out.path()).filePath(QStringLiteral("Chosen")), false));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->multipleTopLevel());
    EXPECT_EQ(request->progress()->plan().numFileItems, 2);
    EXPECT_EQ(request->progress()->text(), QStringLiteral("Unable to restore 2 items because they are not backed up."));
}

} // namespace

namespace {

// Folders in the list: Projects holds the folder Garden and the file lease.pdf;
// Garden holds plan.txt throughout, old.txt until hour 3 and new.txt from hour 4.
class TDWItemListChildrenTest : public TDWItemListTest
{
protected:
    void SetUp() override
    {
        TDWItemListTest::SetUp();
        TDWAccountServiceSetting::byAccountUsername(Alice, Docs, *stack.moc)->setFirstIterationStartTime(at(1));
        projects = doc(Docs, QStringLiteral("projects"), QStringLiteral("folder"));
        revision(projects, QStringLiteral("Projects"), 1);
        garden = file(QStringLiteral("Garden"), projects, QStringLiteral("folder"));
        file(QStringLiteral("lease.pdf"), projects);
        file(QStringLiteral("plan.txt"), garden);
        file(QStringLiteral("old.txt"), garden, QStringLiteral("file"), 1, 3);
        file(QStringLiteral("new.txt"), garden, QStringLiteral("file"), 4);
        save();
    }

    TDWDoc::Ptr file(const QString &title, const TDWDoc::Ptr &in, const QString &docType = QStringLiteral("file"), int first = 1, int obsoleted = 0)
    {
        const TDWDoc::Ptr item = doc(Docs, title, docType);
        revision(item, title, first, obsoleted);
        parent(item, in, first, obsoleted);
        return item;
    }

    // Projects listed in a window on screen, for the tests that click its rows.
    bool showProjects()
    {
        select(projectsNode());
        list->view()->resize(800, 400);
        list->view()->show();
        return QTest::qWaitForWindowExposed(list->view());
    }

    // The Projects entry of the tree as it stands at the date (the same entry
    // at every date), its rows indented as Drive's are.
    TDWTreeNode::Ptr projectsNode(const QDateTime &s = {})
    {
        const TDWTreeNode::Ptr heading = TDWTreeNode::heading(QStringLiteral("H"));
        headings << heading;
        return TDWTreeNode::addLeaf(heading, QStringLiteral("Projects"), QStringLiteral("Projects"), QStringLiteral("folder"), Docs, true,
                                    TDWNodePredicates::currentChildOfParentPredicate(projects->objectID(), s), store(Docs));
    }

    QModelIndex row(const QString &name, const QModelIndex &parent = {}) const
    {
        for (int r = 0; r < list->model()->rowCount(parent); ++r)
            if (const QModelIndex index = list->model()->index(r, TDWItemListModel::NameColumn, parent); index.data().toString() == name)
                return index.siblingAtColumn(0);
        return {};
    }

    QStringList namesBelow(const QModelIndex &parent) const
    {
        QStringList names;
        for (int r = 0; r < list->model()->rowCount(parent); ++r)
            names << list->model()->index(r, TDWItemListModel::NameColumn, parent).data().toString();
        names.sort();
        return names;
    }

    // Expands the row as a click on its arrow does, the list laid out.
    void expand(const QModelIndex &index)
    {
        list->listView()->doItemsLayout();
        list->listView()->expand(index);
    }

    void waitForChildren(const QString &name) const
    {
        QTRY_VERIFY_WITH_TIMEOUT(list->model()->childrenLoaded(row(name)), 20000);
    }

    QStringList selectedNames() const
    {
        QStringList names;
        for (const TDWItemRow &selected : list->listView()->selectedRows())
            names << selected.name;
        return names;
    }

    // A new list over the same defaults, as after a restart.
    void restart()
    {
        list.reset();
        list = std::make_unique<TDWDataViewController>(*stack.engine);
    }

    static QString key(const char *what) { return QString::fromLatin1(what) + QStringLiteral("_TDWDataView_") + Alice + QStringLiteral("_H/Projects"); }
    QStringList remembered(const char *what) const { return stack.engine->defaults().stringArrayForKey(key(what)); }

    TDWDoc::Ptr projects;
    TDWDoc::Ptr garden;
};

TEST_F(TDWItemListChildrenTest, AFolderLoadsItsChildrenWhenFirstExpandedAndTheCountShowsThem)
{
    select(projectsNode());
    ASSERT_EQ(namesBelow({}), (QStringList{QStringLiteral("Garden"), QStringLiteral("lease.pdf")}));
    EXPECT_EQ(list->countText(), QStringLiteral("2 Items"));
    // Nothing is read before the folder opens; only the folder can open.
    EXPECT_EQ(list->childLoadsAsked(), 0);
    EXPECT_TRUE(list->model()->hasChildren(row(QStringLiteral("Garden"))));
    EXPECT_FALSE(list->model()->hasChildren(row(QStringLiteral("lease.pdf"))));
    EXPECT_EQ(list->model()->rowCount(row(QStringLiteral("Garden"))), 0);

    expand(row(QStringLiteral("Garden")));
    // The answer comes through the event loop: until then the folder says it is loading.
    EXPECT_EQ(list->childLoadsAsked(), 1);
    EXPECT_EQ(namesBelow(row(QStringLiteral("Garden"))), QStringList{QStringLiteral("Loading…")});
    EXPECT_FALSE(list->model()->flags(list->model()->index(0, 0, row(QStringLiteral("Garden")))) & Qt::ItemIsSelectable);
    picture(QStringLiteral("list-loading-folder"));
    waitForChildren(QStringLiteral("Garden"));
    EXPECT_EQ(namesBelow(row(QStringLiteral("Garden"))), (QStringList{QStringLiteral("new.txt"), QStringLiteral("plan.txt")}));
    EXPECT_EQ(list->countText(), QStringLiteral("4 Items"));
    picture(QStringLiteral("list-expanded-folder"));

    list->listView()->collapse(row(QStringLiteral("Garden")));
    EXPECT_EQ(list->countText(), QStringLiteral("2 Items"));
    expand(row(QStringLiteral("Garden")));
    EXPECT_EQ(list->countText(), QStringLiteral("4 Items"));
    EXPECT_EQ(list->childLoadsAsked(), 1);

    // At a snapshot the folder holds what it held then, and opens again by itself.
    select(projectsNode(at(2)), at(2));
    waitForChildren(QStringLiteral("Garden"));
    EXPECT_TRUE(list->listView()->isExpanded(row(QStringLiteral("Garden"))));
    EXPECT_EQ(namesBelow(row(QStringLiteral("Garden"))), (QStringList{QStringLiteral("old.txt"), QStringLiteral("plan.txt")}));
    EXPECT_EQ(list->countText(), QStringLiteral("4 Items"));
}

// Garden selected with a row of its own: a restore or a drag carries Garden
// alone, once, and the restore asks with the one-row dialog, for Garden's name.
TEST_F(TDWItemListChildrenTest, AFolderSelectedWithItsChildRestoresAndDragsTheFolderOnce)
{
    ASSERT_TRUE(showProjects());
    TDWDataView *view = list->listView();
    expand(row(QStringLiteral("Garden")));
    waitForChildren(QStringLiteral("Garden"));
    const QModelIndex plan = row(QStringLiteral("plan.txt"), row(QStringLiteral("Garden")));
    const auto nameCell = [&](const QModelIndex &index) { return view->visualRect(index.siblingAtColumn(TDWItemListModel::NameColumn)).center(); };
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, nameCell(row(QStringLiteral("Garden"))));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, nameCell(plan));
    ASSERT_EQ(selectedNames(), (QStringList{QStringLiteral("Garden"), QStringLiteral("plan.txt")}));

    QStringList dragged;
    for (const TDWItemRow &draggedRow : view->draggedRows(plan))
        dragged << draggedRow.name;
    EXPECT_EQ(dragged, QStringList{QStringLiteral("Garden")});

    TDWOperationQueue queue;
    std::shared_ptr<TDWRecoveryUserOperation> request;
    list->actions()->setEnqueue([&](const std::shared_ptr<TDWRecoveryUserOperation> &enqueued) {
        request = enqueued;
        queue.addOperation(enqueued);
    });
    QSignalSpy ended(list->actions(), &TDWItemListActions::restoreEnded);
    const std::unique_ptr<QMenu> menu(view->contextMenuAt(nameCell(plan)));
    ASSERT_TRUE(menu);
    QAction *restore = menu->actions().value(0);
    ASSERT_TRUE(restore);
    EXPECT_EQ(restore->text(), QStringLiteral("Restore to folder…"));
    restore->trigger();
    auto *dialog = view->findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QStringLiteral("Garden"));
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    tdwtest::enterPath(dialog, QDir(out.path()).filePath(QStringLiteral("Chosen")));
    QMetaObject::invokeMethod(dialog, "accept");
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->multipleTopLevel());
    EXPECT_EQ(request->title(), QStringLiteral("Garden"));
    // Garden's two files, each once (none is on disk in this store).
    EXPECT_EQ(request->progress()->plan().numFileItems, 2);
}

// A destination that cannot be prepared, chosen through the menu and the save
// dialog: the user is told why on the list's window, in the words of the
// target's error; no request is queued and nothing is left beside the path.
TEST_F(TDWItemListChildrenTest, ARestoreWhosePathCannotBePreparedIsToldOnTheWindowAndNeverQueued)
{
    ASSERT_TRUE(showProjects());
    TDWDataView *view = list->listView();
    int queued = 0;
    list->actions()->setEnqueue([&](const std::shared_ptr<TDWRecoveryUserOperation> &) { ++queued; });
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString record = TDWFileMgr::stagingRecordPath();
    const QString backups = TDWFileMgr::backedUpItemsPath();
    ASSERT_TRUE(QDir().mkpath(backups));
    const struct
    {
        const char *name;
        QString path;
        QString told;
        std::function<void()> arrange;
    } cases[] = {
        {"the backups' folder", QDir(backups).filePath(QStringLiteral("Chosen")),
         QStringLiteral("Unable to restore to “%1”: the backups are kept there.").arg(QDir(backups).filePath(QStringLiteral("Chosen"))), {}},
        // The list of staging folders cannot be written: no staging folder can be made.
        {"no staging folder", QDir(out.path()).filePath(QStringLiteral("Chosen")),
         QStringLiteral("Unable to restore next to “%1”: Is a directory").arg(QDir(out.path()).filePath(QStringLiteral("Chosen"))),
         [&] { ASSERT_TRUE(QDir().mkpath(record)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange)
            c.arrange();
        const QStringList beside = QDir(QFileInfo(c.path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        view->selectionModel()->select(row(QStringLiteral("lease.pdf")), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const std::unique_ptr<QMenu> menu(view->contextMenuAt(view->visualRect(row(QStringLiteral("lease.pdf"))).center()));
        ASSERT_TRUE(menu);
        QAction *restore = menu->actions().value(0);
        ASSERT_TRUE(restore);
        restore->trigger();
        auto *dialog = view->findChild<QFileDialog *>();
        ASSERT_TRUE(dialog);
        QSignalSpy ended(list->actions(), &TDWItemListActions::restoreEnded);
        tdwtest::enterPath(dialog, c.path);
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
        EXPECT_EQ(ended.first().value(0).toString(), c.path);
        EXPECT_FALSE(ended.first().value(1).toBool());
        auto *sheet = list->view()->findChild<QMessageBox *>();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->text(), c.told);
        delete sheet;
        EXPECT_EQ(queued, 0);
        EXPECT_EQ(QDir(QFileInfo(c.path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), beside);
    }
    ASSERT_TRUE(QDir(record).removeRecursively());
}

TEST_F(TDWItemListChildrenTest, AFolderThatHoldsItsOwnAncestorNeverOpensForEver)
{
    // Garden also holds Projects' item, and a folder inside it holds Garden.
    const TDWDoc::Ptr shed = file(QStringLiteral("Shed"), garden, QStringLiteral("folder"));
    parent(garden, shed, 1);
    save();
    select(projectsNode());
    expand(row(QStringLiteral("Garden")));
    waitForChildren(QStringLiteral("Garden"));
    const QModelIndex shedRow = row(QStringLiteral("Shed"), row(QStringLiteral("Garden")));
    expand(shedRow);
    QTRY_VERIFY_WITH_TIMEOUT(list->model()->childrenLoaded(row(QStringLiteral("Shed"), row(QStringLiteral("Garden")))), 20000);
    const QModelIndex inner = row(QStringLiteral("Garden"), row(QStringLiteral("Shed"), row(QStringLiteral("Garden"))));
    ASSERT_TRUE(inner.isValid());
    EXPECT_FALSE(list->model()->hasChildren(inner));
    EXPECT_FALSE(list->model()->canFetchMore(inner));
    EXPECT_EQ(list->childLoadsAsked(), 2);
}

TEST_F(TDWItemListChildrenTest, AChildLoadThatFailsIsLoggedAndLeavesTheFolderEmpty)
{
    select(node(Docs, QStringLiteral("Folders"), TDWNodePredicates::predicate(QStringLiteral("latest = 1 and title = %@"), {QStringLiteral("Garden")})));
    // The links between items gone from under the store.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(store(Docs)->path().toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE \"DocParent\" RENAME TO \"Gone\"", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    const tdwtest::LogCapture log;
    expand(row(QStringLiteral("Garden")));
    QTRY_VERIFY_WITH_TIMEOUT(list->model()->rowCount(row(QStringLiteral("Garden"))) == 0, 20000);
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to load child items: "))) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(list->model()->hasChildren(row(QStringLiteral("Garden"))));
    EXPECT_FALSE(list->model()->childrenLoaded(row(QStringLiteral("Garden"))));
    EXPECT_EQ(list->countText(), QStringLiteral("1 Item"));
}

TEST_F(TDWItemListChildrenTest, ExpansionAndSelectionSurviveARestartAndWhatIsGoneIsForgotten)
{
    select(projectsNode());
    expand(row(QStringLiteral("Garden")));
    waitForChildren(QStringLiteral("Garden"));
    const QStringList before = remembered("selected");
    QItemSelectionModel *selection = list->listView()->selectionModel();
    selection->select(row(QStringLiteral("plan.txt"), row(QStringLiteral("Garden"))), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(row(QStringLiteral("lease.pdf")), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(selectedNames().size(), 2);
    const QString gardenId = row(QStringLiteral("Garden")).data(TDWItemListModel::PersistentIdRole).toString();
    const QString planId = row(QStringLiteral("plan.txt"), row(QStringLiteral("Garden"))).data(TDWItemListModel::PersistentIdRole).toString();
    const QString leaseId = row(QStringLiteral("lease.pdf")).data(TDWItemListModel::PersistentIdRole).toString();
    // Ids come from the items' identities, under their parents' ids.
    EXPECT_TRUE(planId.startsWith(gardenId + QLatin1Char('/')));
    EXPECT_FALSE(planId.contains(QStringLiteral("plan")));
    // Quick changes are written together, later, in the order the list shows the rows.
    EXPECT_EQ(remembered("selected"), before);
    QTRY_COMPARE_WITH_TIMEOUT(remembered("selected"), (QStringList{planId, leaseId}), 5000);

    restart();
    EXPECT_EQ(remembered("expanded"), QStringList{gardenId});
    select(projectsNode());
    waitForChildren(QStringLiteral("Garden"));
    EXPECT_TRUE(list->listView()->isExpanded(row(QStringLiteral("Garden"))));
    EXPECT_EQ(selectedNames(), (QStringList{QStringLiteral("plan.txt"), QStringLiteral("lease.pdf")}));
    EXPECT_EQ(list->countText(), QStringLiteral("4 Items"));

    // Items gone since: forgotten once the list shows they are gone; the rest stays.
    const QString goneTop = QStringLiteral("x-gone");
    const QString goneChild = gardenId + QStringLiteral("/x-gone");
    stack.engine->defaults().setObject(QStringList{goneTop, gardenId, goneChild}, key("expanded"));
    stack.engine->defaults().setObject(QStringList{planId, goneChild}, key("selected"));
    restart();
    select(projectsNode());
    waitForChildren(QStringLiteral("Garden"));
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("plan.txt")});
    QTRY_COMPARE_WITH_TIMEOUT(remembered("expanded"), QStringList{gardenId}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(remembered("selected"), QStringList{planId}, 5000);

    // At a snapshot nothing is forgotten: the present may still hold it.
    stack.engine->defaults().setObject(QStringList{goneTop, gardenId}, key("expanded"));
    restart();
    select(projectsNode(at(2)), at(2));
    waitForChildren(QStringLiteral("Garden"));
    restart();
    EXPECT_EQ(remembered("expanded"), (QStringList{goneTop, gardenId}));
}

TEST_F(TDWItemListChildrenTest, AControlCharacterInATitleLeavesADefaultsFilePlistlibReads)
{
    const TDWDoc::Ptr odd = file(QStringLiteral("Odd\u0001Folder"), projects, QStringLiteral("folder"));
    file(QStringLiteral("inside\u0001.txt"), odd);
    save();
    select(projectsNode());
    expand(row(QStringLiteral("Odd\u0001Folder")));
    waitForChildren(QStringLiteral("Odd\u0001Folder"));
    list->listView()->selectionModel()->select(row(QStringLiteral("inside\u0001.txt"), row(QStringLiteral("Odd\u0001Folder"))),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    restart();
    ASSERT_EQ(remembered("selected").size(), 1);
    ASSERT_TRUE(stack.engine->defaults().synchronize());
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                             QStringLiteral("import plistlib, sys; d = plistlib.load(open(sys.argv[1], 'rb')); "
                                                            "print(len(d['selected_TDWDataView_alice@example.com_H/Projects']))"),
                                             stack.engine->defaults().path()});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), QByteArray("1"));
}

TEST_F(TDWItemListChildrenTest, ClosingWhileAFolderLoadsNeitherHangsNorCrashes)
{
    for (int i = 0; i < 1500; ++i)
        file(QStringLiteral("f%1.txt").arg(i), garden);
    save();
    for (int round = 0; round < 6; ++round) {
        select(projectsNode());
        expand(row(QStringLiteral("Garden")));
        // Real-time waits on purpose: the closes land at different moments of a load.
        if (round % 2)
            QTest::qWait(round * 5);
        restart();
    }
    // The closed lists' loads end and hand back their results, to no one.
    QTest::qWait(200);
    select(projectsNode());
    waitForChildren(QStringLiteral("Garden"));
    EXPECT_EQ(list->model()->rowCount(row(QStringLiteral("Garden"))), 1502);
    EXPECT_EQ(list->countText(), QStringLiteral("1,504 Items"));
}

} // namespace

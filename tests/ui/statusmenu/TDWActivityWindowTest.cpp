// The Activity window's rows for scripted states of a real activity monitor.
#include "PinnedZoneAndLocale.h"
#include "TestEngineContext.h"
#include "common/TDWEngineContext.h"
#include "ui/statusmenu/TDWActivityCellView.h"
#include "status/TDWActivityMonitor.h"
#include "ui/statusmenu/TDWActivityWindowController.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Usernames for the scripted records; the expected texts quote them between curly quotation marks.
const QString Alice = QStringLiteral("alice@example.com");
const QString Bob = QStringLiteral("bob@example.com");

// The monitor's notifications are queued for the main thread.
void deliver()
{
    // A second pass runs any events that the handlers of the first pass post in turn, so a test
    // sees the window after the whole chain of notices.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Each test builds the window itself, so some can script the monitor before the window exists and
// others after.
class TDWActivityWindowTest : public ::testing::Test
{
protected:
    TDWActivityCellView *cell(qsizetype activity) const
    {
        // Rows alternate a cell and its separator, so activity i sits at row 2 * i; the cast
        // yields null if that row holds some other widget.
        return qobject_cast<TDWActivityCellView *>(window->tableView()->cellWidget(int(2 * activity), 0));
    }
    QString text(qsizetype activity) const { return cell(activity)->primaryTextField()->text(); }
    // Every row's height in table order, separators included: one record with a single line of
    // text gives {39, 1}.
    QList<int> heights() const
    {
        QList<int> result;
        for (int row = 0; row < window->tableView()->rowCount(); ++row)
            result.append(window->tableView()->rowHeight(row));
        return result;
    }

    // UTC and en_US make grouped counts such as "1,234 items retrieved" come out the same on any
    // machine.
    PinnedZoneAndLocale pinned{"UTC", "en_US"};
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
    // Declared after engine so that, by member order, the engine already exists when the monitor
    // takes its master store.
    TDWActivityMonitor monitor{engine->masterStore()};
    std::unique_ptr<TDWActivityWindowController> window;
};

TEST_F(TDWActivityWindowTest, AnEmptyMonitorGivesAnEmptyTable)
{
    // Built on an empty monitor, the table starts with no rows at all.
    window = std::make_unique<TDWActivityWindowController>(*engine, &monitor);
    EXPECT_EQ(window->tableView()->rowCount(), 0);
    // A notice for a record the monitor does not have, and no row: nothing.
    monitor.doneBackingUpAccountUsername(Alice, QStringLiteral("docs"));
    deliver();
    EXPECT_EQ(window->tableView()->rowCount(), 0);
}

TEST_F(TDWActivityWindowTest, OpeningShowsTheRecordsInTheMonitorsOrder)
{
    // Recorded before any window exists: the window reads the monitor's current records when it is
    // constructed.
    monitor.startedRetrievingApiListForAccountUsername(Alice, QStringLiteral("docs"), true);
    monitor.queueingIndividualItemBackupsForAccountUsername(Bob, QStringLiteral("contacts"));
    monitor.doneRetrievingListForAccountUsername(Alice, QStringLiteral("contacts"), 2);
    deliver();
    window = std::make_unique<TDWActivityWindowController>(*engine, &monitor);
    // Three records make six rows; the third, for a failed list, has no bar and no second line and
    // is only 22 high.
    EXPECT_EQ(heights(), QList<int>({39, 1, 39, 1, 22, 1}));
    EXPECT_EQ(text(0), QStringLiteral("Retrieving Google Drive file list for “alice@example.com”"));
    EXPECT_EQ(text(1), QStringLiteral("Queueing download of contacts for “bob@example.com”"));
    EXPECT_EQ(text(2), QStringLiteral("Unable to retrieve Google Contacts for “alice@example.com”"));
    EXPECT_TRUE(cell(0)->isIndeterminate());
    EXPECT_FALSE(cell(2)->progressIndicator()->isVisibleTo(cell(2)));
    EXPECT_FALSE(cell(2)->secondaryTextField()->isVisibleTo(cell(2)));
}

TEST_F(TDWActivityWindowTest, RowsFollowTheMonitor)
{
    window = std::make_unique<TDWActivityWindowController>(*engine, &monitor);
    // The flag false yields "Updating … file list", where true at the start of
    // OpeningShowsTheRecordsInTheMonitorsOrder yields "Retrieving …".
    monitor.startedRetrievingApiListForAccountUsername(Alice, QStringLiteral("docs"), false);
    deliver();
    ASSERT_EQ(window->activities().size(), 1);
    EXPECT_EQ(text(0), QStringLiteral("Updating Google Drive file list for “alice@example.com”"));
    EXPECT_EQ(heights(), QList<int>({39, 1}));

    // Items arriving: a second line with the grouped count, the bar still spinning.
    monitor.updateApiListForAccountUsername(Alice, QStringLiteral("docs"), 1234);
    deliver();
    // The second line grows the row from 39 to 52; its separator stays 1.
    EXPECT_EQ(heights(), QList<int>({52, 1}));
    EXPECT_EQ(cell(0)->secondaryTextField()->text(), QStringLiteral("1,234 items retrieved"));
    EXPECT_TRUE(cell(0)->secondaryTextField()->isVisibleTo(cell(0)));
    EXPECT_TRUE(cell(0)->isIndeterminate());

    // A second account goes below.
    monitor.startedValidatingBackupsForAccountUsername(Bob, QStringLiteral("mail"));
    deliver();
    EXPECT_EQ(heights(), QList<int>({52, 1, 39, 1}));
    EXPECT_EQ(text(1), QStringLiteral("Validating existing Gmail backup files for “bob@example.com”"));

    // Downloads in batches: the bar at processed of queued.
    monitor.queuedIndividualItemBackupsForAccountUsername(Alice, QStringLiteral("docs"), 2500, true);
    deliver();
    EXPECT_EQ(text(0), QStringLiteral("Downloading files for “alice@example.com”"));
    EXPECT_EQ(cell(0)->secondaryTextField()->text(), QStringLiteral("Downloading batch of 2,500 messages"));
    EXPECT_FALSE(cell(0)->isIndeterminate());
    // Nothing has been processed yet, so the now determinate bar stands at 0.
    EXPECT_EQ(cell(0)->progressIndicator()->value(), 0);
    EXPECT_EQ(heights(), QList<int>({52, 1, 39, 1}));

    // Done: the row and its separator go; the other keeps its place.
    monitor.doneBackingUpAccountUsername(Alice, QStringLiteral("docs"));
    deliver();
    // Alice's cell and separator are removed, leaving Bob's two rows.
    EXPECT_EQ(heights(), QList<int>({39, 1}));
    EXPECT_EQ(text(0), QStringLiteral("Validating existing Gmail backup files for “bob@example.com”"));
    EXPECT_EQ(window->activities().front().accountUsername, Bob);
}

TEST_F(TDWActivityWindowTest, MailListAndGlobalWork)
{
    window = std::make_unique<TDWActivityWindowController>(*engine, &monitor);
    monitor.startedRetrievingMailListForAccountUsername(Alice, true);
    monitor.updateRetrievingAllMailListForAccountUsername(Alice, 10, 110, 60);
    // A global record with no account goes after Alice's row.
    monitor.startedCheckingRules();
    deliver();
    ASSERT_EQ(window->activities().size(), 2);
    EXPECT_EQ(text(0), QStringLiteral("Retrieving Gmail message list for “alice@example.com”"));
    EXPECT_FALSE(cell(0)->isIndeterminate());
    EXPECT_EQ(cell(0)->progressIndicator()->value() * 2, cell(0)->progressIndicator()->maximum());
    EXPECT_EQ(text(1), QStringLiteral("Updating item status values"));

    // The status cache changes the text of that same global record; no row is added.
    monitor.startedStatusCache();
    deliver();
    EXPECT_EQ(text(1), QStringLiteral("Updating summary cache"));
    // doneGlobal removes only the global record; the mail row stays.
    monitor.doneGlobal();
    deliver();
    EXPECT_EQ(heights(), QList<int>({39, 1}));
    EXPECT_EQ(window->activities().front().service, QStringLiteral("mail"));
}

TEST_F(TDWActivityWindowTest, RowsVanishedWithANewCycleGoAtTheirNextNotice)
{
    monitor.startedRetrievingApiListForAccountUsername(Alice, QStringLiteral("docs"), true);
    deliver();
    window = std::make_unique<TDWActivityWindowController>(*engine, &monitor);
    // Starting a new cycle leaves the old record shown, because the window changes rows only on a
    // notice about them.
    monitor.beganBackupCycle();
    deliver();
    EXPECT_EQ(window->activities().size(), 1);
    monitor.doneBackingUpAccountUsername(Alice, QStringLiteral("docs"));
    deliver();
    // The next notice for that record removes its row.
    EXPECT_EQ(window->tableView()->rowCount(), 0);
}

// Texts, bars and row types for each status, filled straight from a record.
struct CellCase
{
    const char *name;
    TDWActivityMonitorBackupStatus record;
    QString text;
    QString secondLine; // empty: hidden
    // Compared with heightForCellType(cellTypeForActivity(record)), not with the cell's actual
    // size.
    int height;
    int barValue; // -1: spinning; -2: hidden
};

// An empty service also leaves the username empty, the shape of a global record such as a snapshot
// or the summary cache.
TDWActivityMonitorBackupStatus record(const QString &service, qint64 status)
{
    TDWActivityMonitorBackupStatus activity;
    activity.accountUsername = service.isEmpty() ? QString() : Alice;
    activity.service = service;
    activity.status = status;
    return activity;
}

// pctComplete runs from 0 to 1, and initial picks "Retrieving" over "Updating": 0.5 with true
// gives "Retrieving …" and a bar at 50.
TDWActivityMonitorBackupStatus withMail(double pct, bool initial)
{
    TDWActivityMonitorBackupStatus activity = record(QStringLiteral("mail"), 1);
    activity.pctComplete = pct;
    activity.initial = initial;
    return activity;
}

// With 8 queued and 2 processed the bar reads 2 * 100 / 8 = 25.
TDWActivityMonitorBackupStatus downloading(qint64 queued, qint64 processed)
{
    TDWActivityMonitorBackupStatus activity = record(QStringLiteral("docs"), 7);
    activity.numQueuedItems = queued;
    activity.numQueuedItemsProcessed = processed;
    return activity;
}

// googletest calls this when it prints a failing parameter; only the case's name is shown.
void PrintTo(const CellCase &row, std::ostream *out)
{
    *out << row.name;
}

class TDWActivityCellTest : public ::testing::TestWithParam<CellCase>
{
protected:
    std::unique_ptr<TDWEngineContext> engine = tdwtest::makeEngineContext();
};

TEST_P(TDWActivityCellTest, Fill)
{
    // Pinned inside the test body because this fixture has no pinned member, unlike
    // TDWActivityWindowTest.
    PinnedZoneAndLocale pinned("UTC", "en_US");
    const CellCase &row = GetParam();
    TDWActivityCellView cell;
    // The static filler takes the record directly, so no monitor or notices are involved.
    TDWActivityWindowController::updateCellView(*engine, &cell, row.record);
    EXPECT_EQ(cell.primaryTextField()->text(), row.text);
    EXPECT_EQ(cell.secondaryTextField()->isVisibleTo(&cell), !row.secondLine.isEmpty());
    if (!row.secondLine.isEmpty()) {
        EXPECT_EQ(cell.secondaryTextField()->text(), row.secondLine);
    }
    EXPECT_EQ(TDWActivityWindowController::heightForCellType(TDWActivityWindowController::cellTypeForActivity(row.record)), row.height);
    // The bar is hidden only for -2; it is visible, spinning or determinate, in every other case.
    EXPECT_EQ(cell.progressIndicator()->isVisibleTo(&cell), row.barValue != -2);
    if (row.barValue == -1) {
        EXPECT_TRUE(cell.isIndeterminate());
    }
    if (row.barValue >= 0) {
        EXPECT_FALSE(cell.isIndeterminate());
        // Percent is taken from value and maximum, so the check holds whatever range the bar uses.
        EXPECT_EQ(cell.progressIndicator()->value() * 100 / cell.progressIndicator()->maximum(), row.barValue);
    }
}

// Each case's own name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Statuses, TDWActivityCellTest,
    ::testing::Values(
        CellCase{"ItemStatusValues", record({}, 9), QStringLiteral("Updating item status values"), {}, 39, -1},
        CellCase{"Snapshot", record({}, 10), QStringLiteral("Creating a snapshot"), {}, 39, -1},
        CellCase{"SummaryCache", record({}, 11), QStringLiteral("Updating summary cache"), {}, 39, -1},
        CellCase{"LoggingIn", record(QStringLiteral("mail"), 4), QStringLiteral("Logging into Gmail for “alice@example.com”"), {}, 39, -1},
        CellCase{"LoginFailed", record(QStringLiteral("mail"), 5), QStringLiteral("Error logging into Gmail for “alice@example.com”"), {}, 22, -2},
        CellCase{"MailListHalfway", withMail(0.5, true), QStringLiteral("Retrieving Gmail message list for “alice@example.com”"), {}, 39, 50},
        CellCase{"MailListUpdate", withMail(0.25, false), QStringLiteral("Updating Gmail message list for “alice@example.com”"), {}, 39, 25},
        CellCase{"DownloadsOneBatch", downloading(8, 2), QStringLiteral("Downloading files for “alice@example.com”"), {}, 39, 25},
        CellCase{"NoStageYet", record(QStringLiteral("calendar"), 0), QStringLiteral("Updating calendar list for “alice@example.com”"), {}, 39, -1}),
    [](const ::testing::TestParamInfo<CellCase> &info) { return std::string(info.param.name); });

} // namespace

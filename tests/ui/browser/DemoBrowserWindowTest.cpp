// The browser window of the demo backed up twice, reached through the
// application's own start-up: the account it shows, a Drive folder's rows,
// the snapshot chooser taking the window to S1 and back, a backed-up file
// previewed and opened from the list, the overlay over a Drive list that
// fails, and closing and quitting while the list is busy.
#include "DemoSnapshotsFixture.h"
#include "TestBrowser.h"

#include "agent/TDWBackupScheduler.h"
#include "app/TDWWindowRegistry.h"
#include "common/BKSNotUtils.h"
#include "common/TDWNotifications.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMasterStore.h"
#include "ui/browser/TDWPreviewWindowController.h"
#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "ui/browser/TDWDataViewController.h"
#include "ui/browser/TDWFluxCapacitorViewController.h"
#include "ui/browser/TDWItemListModel.h"
#include "ui/browser/TDWMainWindowController.h"
#include "ui/browser/TDWRetrievingProgressIndicatorController.h"
#include "ui/browser/TDWSourceListView.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonObject>
#include <QScopeGuard>
#include <QPushButton>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using demotest::DemoServers;

namespace {

const QString Projects = QStringLiteral("DRIVE/doc:fo-projects");
const QString DriveItems = QStringLiteral("DRIVE/All items");
const QString AllMail = QStringLiteral("MAIL/All Mail");

// Ends the test program when a step has not returned by its deadline: a hang
// fails at once, named, instead of when the test program's time runs out.
class HangGuard
{
public:
    HangGuard(const char *step, std::chrono::seconds limit)
        : m_thread([this, step, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_returned; })) {
                std::fprintf(stderr, "HANG: %s did not return within %lld s\n", step, static_cast<long long>(limit.count()));
                std::abort();
            }
        })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard lock(m_mutex);
            m_returned = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_returned = false;
    std::thread m_thread;
};

// 10,000 notifications that the item list, its rows and the overlay follow,
// posted from a thread of their own as the backup's threads post them; `midway`
// is posted to the main thread after the first half.
class NotificationStorm
{
public:
    static constexpr int Count = 10000;

    NotificationStorm(const QList<TDWManagedObjectID> &rows, std::function<void()> midway)
        : m_thread([rows, midway = std::move(midway), delivered = m_delivered] {
            const TDWNotificationInfo listed{{TDWNotifications::AccountUsernameKey, DemoServers::Address}, {TDWNotifications::ServiceKey, QStringLiteral("mail")}};
            for (int i = 0; i < Count; ++i) {
                if (i == Count / 2)
                    TDWMainThread::post(midway);
                const TDWNotificationInfo row{{TDWNotifications::DocRevObjectIdKey, QVariant::fromValue(rows.at(i % rows.size()))}};
                switch (i % 4) {
                case 0: BKSNotUtils::postNotificationName(TDWNotifications::RetrievalStarted, nullptr, row); break;
                case 1: BKSNotUtils::postNotificationName(TDWNotifications::RetrievalAttempted, nullptr, row); break;
                case 2: BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalStatusChange, nullptr, listed); break;
                default: BKSNotUtils::postNotificationName(TDWNotifications::IndexRetrievalSucceeded, nullptr, listed); break;
                }
            }
            TDWMainThread::post([delivered] { *delivered = true; });
        })
    {
    }
    ~NotificationStorm() { m_thread.join(); }
    // The last of them has reached the main thread.
    bool delivered() const { return *m_delivered; }

private:
    const std::shared_ptr<std::atomic<bool>> m_delivered = std::make_shared<std::atomic<bool>>(false);
    std::thread m_thread;
};

class DemoBrowserWindowTest : public demotest::DemoSnapshotsFixture
{
protected:
    TDWMainWindowController *window() const { return controller->windows()->mainWindowController(); }

    // The rows of the list once the entry is selected and its build has ended.
    QStringList rowsOf(const QString &persistentId)
    {
        TDWMainWindowController *main = window();
        EXPECT_TRUE(waitFor([&] { return main->sourceList()->selectPersistentId(persistentId); }));
        EXPECT_TRUE(waitFor([&] {
            const TDWDataViewController *list = main->dataViewController();
            return !list->building() && list->currentNode() && list->currentNode()->persistentId == persistentId;
        }));
        return namesShown();
    }

    // The names of the list's rows now, sorted.
    QStringList namesShown() const
    {
        QStringList names;
        const TDWItemListModel *model = window()->dataViewController()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, TDWItemListModel::NameColumn).data().toString();
        names.sort();
        return names;
    }

    // The revisions of the list's rows now.
    QList<TDWManagedObjectID> rowIdsShown() const
    {
        QList<TDWManagedObjectID> ids;
        const auto &set = window()->dataViewController()->model()->dataSet();
        for (int row = 0; set && row < set->itemCount(); ++row)
            ids << set->itemAtIndex(row).docRevId;
        return ids;
    }

    // The main window shown for the account, its tree in.
    TDWMainWindowController *showWindow()
    {
        controller->windows()->showMainWindow();
        TDWMainWindowController *main = window();
        EXPECT_TRUE(main);
        if (!main)
            return nullptr;
        main->window()->resize(1000, 620);
        EXPECT_TRUE(waitFor([&] { return main->currentAccountUsername() == DemoServers::Address; }));
        EXPECT_TRUE(waitFor([&] { return main->sourceViewController()->model()->rowCount() > 0; }));
        return main;
    }

    // The tree rebuilt after `applied` trees.
    bool waitForTree(quint64 applied) { return waitFor([&] { return window()->sourceViewController()->appliedGeneration() > applied; }); }

    // The row of the list named `name`, or -1.
    int rowNamed(const QString &name) const
    {
        const TDWItemListModel *model = window()->dataViewController()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, TDWItemListModel::NameColumn).data().toString() == name)
                return row;
        }
        return -1;
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A copy handed out: read-only, in the scratch folder, the backup's bytes, not the backup itself.
    static void expectReadOnlyCopy(const QString &copy, const QString &backedUp)
    {
        EXPECT_TRUE(copy.startsWith(TDWMasterStore::quickLookFolder() + QLatin1Char('/'))) << copy.toStdString();
        EXPECT_EQ(QFileInfo(copy).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions())
            << copy.toStdString();
        EXPECT_NE(QFileInfo(copy).canonicalFilePath(), QFileInfo(backedUp).canonicalFilePath());
        EXPECT_FALSE(contents(backedUp).isEmpty()) << backedUp.toStdString();
        EXPECT_EQ(contents(copy), contents(backedUp));
    }

    static void picture(QWidget *widget, const QString &name)
    {
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty()) {
            EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        }
    }
};

TEST_F(DemoBrowserWindowTest, TheWindowShowsTheAccountAtEachSnapshotTheChooserOffers)
{
    makeTwoSnapshots();
    if (HasFatalFailure())
        return;
    if (!window())
        controller->windows()->showMainWindow();
    ASSERT_TRUE(window());
    TDWMainWindowController *main = window();
    ASSERT_TRUE(waitFor([&] { return main->currentAccountUsername() == DemoServers::Address; }));
    // One account: no pop-up to choose from.
    EXPECT_FALSE(main->accountPopup()->isVisibleTo(main->window()));
    EXPECT_EQ(main->window()->windowTitle(), QStringLiteral("Tidewell Backups"));
    ASSERT_TRUE(waitFor([&] { return main->sourceViewController()->model()->rowCount() > 0; }));

    // Now Garden has left Projects and the lease lies in the root.
    EXPECT_EQ(rowsOf(Projects), QStringList());
    main->window()->resize(1000, 620);
    picture(main->window(), QStringLiteral("browser-current"));

    ASSERT_TRUE(main->snapshotButton()->isEnabled());
    main->snapshotButton()->click();
    TDWFluxCapacitorViewController *chooser = main->snapshotChooser();
    ASSERT_TRUE(chooser);
    QList<QDate> days = {s1.toLocalTime().date()};
    if (s2.toLocalTime().date() != days.first())
        days << s2.toLocalTime().date();
    EXPECT_EQ(chooser->days(), days);
    chooser->choosePast();
    chooser->chooseDay(s1.toLocalTime().date());
    EXPECT_EQ(chooser->rowTexts().size(), s1.toLocalTime().date() == s2.toLocalTime().date() ? 2 : 1);
    ASSERT_TRUE(chooser->selectTime(s1));
    picture(chooser, QStringLiteral("browser-chooser"));
    const quint64 trees = main->sourceViewController()->appliedGeneration();
    chooser->accept();
    QTRY_VERIFY(!main->snapshotChooser());
    EXPECT_EQ(main->snapshotDate(), s1);
    EXPECT_TRUE(main->window()->windowTitle().startsWith(QStringLiteral("Tidewell Backups from "))) << main->window()->windowTitle().toStdString();
    ASSERT_TRUE(waitForTree(trees));
    EXPECT_EQ(rowsOf(Projects), (QStringList{QStringLiteral("Garden"), QStringLiteral("Lease.pdf")}));
    picture(main->window(), QStringLiteral("browser-at-s1"));

    // Back to the current state: the chooser opens on S1 and its day.
    main->snapshotButton()->click();
    chooser = main->snapshotChooser();
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(chooser->okEnabled());
    chooser->chooseCurrent();
    const quint64 treesAtS1 = main->sourceViewController()->appliedGeneration();
    chooser->accept();
    EXPECT_EQ(main->window()->windowTitle(), QStringLiteral("Tidewell Backups"));
    EXPECT_FALSE(main->snapshotDate().isValid());
    ASSERT_TRUE(waitForTree(treesAtS1));
    EXPECT_EQ(rowsOf(Projects), QStringList());
}

TEST_F(DemoBrowserWindowTest, ABackedUpFileIsPreviewedAndOpenedAsAReadOnlyCopy)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    if (!window())
        controller->windows()->showMainWindow();
    ASSERT_TRUE(window());
    TDWMainWindowController *main = window();
    ASSERT_TRUE(waitFor([&] { return main->currentAccountUsername() == DemoServers::Address; }));
    ASSERT_TRUE(waitFor([&] { return main->sourceViewController()->model()->rowCount() > 0; }));
    ASSERT_TRUE(rowsOf(QStringLiteral("DRIVE/All items")).contains(QStringLiteral("Lease.pdf")));

    TDWDataViewController *list = main->dataViewController();
    const int lease = rowNamed(QStringLiteral("Lease.pdf"));
    ASSERT_GE(lease, 0);
    const TDWItemRow row = list->model()->dataSet()->itemAtIndex(lease);
    const QString backedUp = QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("docs"))).filePath(row.filePath);
    EXPECT_FALSE(list->quickLookButton()->isEnabled());
    list->listView()->selectionModel()->select(list->model()->index(lease, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(list->quickLookButton()->isEnabled());
    list->quickLookButton()->click();
    TDWPreviewWindowController *preview = list->previewWindow();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->window()->windowTitle(), QStringLiteral("Lease.pdf"));
    EXPECT_EQ(preview->kind(), TDWPreviewWindowController::Kind::Other);
    expectReadOnlyCopy(preview->previewItem().previewItemURL().toLocalFile(), backedUp);
    picture(preview->window(), QStringLiteral("preview-lease"));

    // A double click on the row opens a copy of its own with the desktop's handler.
    main->window()->resize(1000, 620);
    main->window()->show();
    tdwtest::RecordingUrlHandler desktop({QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")});
    QTreeView *view = list->listView();
    const QRect cell = view->visualRect(list->model()->index(lease, TDWItemListModel::NameColumn));
    ASSERT_TRUE(cell.isValid());
    // A double click is a press and release, then a second press that the view reads as the double click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    ASSERT_EQ(desktop.opened.size(), 1);
    const QString opened = desktop.opened.first().toLocalFile();
    EXPECT_NE(opened, preview->previewItem().previewItemURL().toLocalFile());
    expectReadOnlyCopy(opened, backedUp);
    // The preview's own Open button hands out the copy it shows.
    preview->openButton()->click();
    ASSERT_EQ(desktop.opened.size(), 2);
    EXPECT_EQ(desktop.opened.last(), preview->previewItem().previewItemURL());
}

// The Drive list fails for good during the first backup: while it is tried
// again the Drive entry says it is being retrieved, then that it could not be;
// once the server answers again, Back Up Now lists it and the overlay goes.
TEST_F(DemoBrowserWindowTest, ADriveListThatFailsBeforeTheFirstBackupSaysSoUntilABackupListsIt)
{
    // Every request for the list waits a moment, then fails.
    ASSERT_TRUE(s_servers->postGoogleControl(QStringLiteral("fault"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/drive/v2/files")},
                                                                                   {QStringLiteral("status"), 500},
                                                                                   {QStringLiteral("stall"), 2},
                                                                                   {QStringLiteral("times"), -1}}));
    // The servers serve the whole test program: the fault ends with this test.
    const auto clearFaults = qScopeGuard([] { s_servers->postGoogleControl(QStringLiteral("faults/clear"), QJsonObject()); });
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    TDWMainWindowController *main = showWindow();
    ASSERT_TRUE(main);
    ASSERT_TRUE(waitFor([&] { return main->sourceList()->selectPersistentId(DriveItems); }));
    TDWDataViewController *list = main->dataViewController();
    const TDWRetrievingProgressIndicatorController *overlay = list->overlay();
    const QString retrieving = QStringLiteral("Retrieving Google Drive file list");
    const QString unable = QStringLiteral("Unable to retrieve Google Drive file list");

    bool seenRetrieving = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!seenRetrieving && list->overlayShown() && overlay->summaryText().startsWith(retrieving)) {
                seenRetrieving = true;
                EXPECT_TRUE(overlay->progressBarShown());
                picture(main->window(), QStringLiteral("browser-drive-retrieving"));
            }
            return runsEnded > 0 && !controller->backupScheduler()->backupInProgress();
        },
        demotest::RunTimeoutMs));
    EXPECT_TRUE(seenRetrieving);
    ASSERT_TRUE(waitFor([&] { return overlay->summaryText().startsWith(unable); })) << overlay->summaryText().toStdString();
    EXPECT_TRUE(list->overlayShown());
    EXPECT_FALSE(overlay->progressBarShown());
    EXPECT_EQ(list->model()->rowCount(), 0);
    picture(main->window(), QStringLiteral("browser-drive-unable"));

    ASSERT_TRUE(s_servers->postGoogleControl(QStringLiteral("faults/clear"), QJsonObject()));
    ASSERT_TRUE(backUpNow());
    ASSERT_TRUE(waitFor([&] { return !list->overlayShown() && !list->building() && namesShown().contains(QStringLiteral("Lease.pdf")); }))
        << overlay->summaryText().toStdString() << " / " << namesShown().join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(main->sourceList()->selectedPersistentId(), DriveItems);
    picture(main->window(), QStringLiteral("browser-drive-listed"));
}

// The window closed while its list is built, and closed and the application
// quit while a storm of notifications that the list follows is delivered:
// each ends, in bounded time, and the window opens again on its list.
TEST_F(DemoBrowserWindowTest, ClosingAndQuittingWhileTheListIsBusyEndInBoundedTime)
{
    // All Mail in the tree: the longest list of the demo.
    defaults()->setBool(true, QStringLiteral("showallmail"));
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    const auto closeAndWait = [&](TDWMainWindowController *main) {
        const QPointer<TDWMainWindowController> closing(main);
        const HangGuard guard("closing the main window", std::chrono::seconds(120));
        main->window()->close();
        return waitFor([&] { return !closing && !window(); });
    };

    // Closed at once, or a moment after, while All Mail is built.
    for (int round = 0; round < 4; ++round) {
        TDWMainWindowController *main = showWindow();
        ASSERT_TRUE(main);
        ASSERT_TRUE(waitFor([&] { return main->sourceList()->selectPersistentId(DriveItems); }));
        ASSERT_TRUE(main->sourceList()->selectPersistentId(AllMail));
        ASSERT_TRUE(main->dataViewController()->building());
        QTest::qWait(round * 3); // real time on purpose: the close lands at a different moment of the build
        ASSERT_TRUE(closeAndWait(main)) << "round " << round;
    }

    // Closed halfway through a storm.
    TDWMainWindowController *main = showWindow();
    ASSERT_TRUE(main);
    const QStringList allMail = rowsOf(AllMail);
    ASSERT_GT(allMail.size(), 100);
    const QList<TDWManagedObjectID> rows = rowIdsShown();
    {
        const QPointer<TDWMainWindowController> closing(main);
        NotificationStorm storm(rows, [closing] {
            if (closing)
                closing->window()->close();
        });
        const HangGuard guard("delivering the storm to a closing window", std::chrono::seconds(300));
        ASSERT_TRUE(waitFor([&] { return storm.delivered() && !closing && !window(); }));
    }
    // The window opens again on the same list.
    main = showWindow();
    ASSERT_TRUE(main);
    EXPECT_EQ(rowsOf(AllMail), allMail);

    // The application quit halfway through a storm, during a build.
    ASSERT_TRUE(main->sourceList()->selectPersistentId(DriveItems));
    ASSERT_TRUE(main->sourceList()->selectPersistentId(AllMail));
    {
        ASSERT_TRUE(main->dataViewController()->building());
        NotificationStorm storm(rows, [this] { controller->quitFlow()->quit(); });
        const HangGuard guard("quitting during the storm", std::chrono::seconds(300));
        ASSERT_TRUE(waitFor([&] { return !stops.isEmpty(); }));
        EXPECT_EQ(stops, QList<int>{EXIT_SUCCESS});
        // As main() does once the event loop has stopped: the rest of the storm may still be on its way.
        controller.reset();
        ASSERT_TRUE(waitFor([&] { return storm.delivered(); }));
    }
}

} // namespace

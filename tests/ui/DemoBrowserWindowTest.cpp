// The browser window of the demo backed up twice, reached through the
// application's own start-up: the account it shows, a Drive folder's rows,
// the snapshot chooser taking the window to S1 and back, and a backed-up
// file previewed and opened from the list.
#include "DemoSnapshotsFixture.h"
#include "TestBrowser.h"

#include "app/TDWWindowRegistry.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWMasterStore.h"
#include "ui/TDWPreviewWindowController.h"
#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "ui/TDWDataViewController.h"
#include "ui/TDWFluxCapacitorViewController.h"
#include "ui/TDWItemListModel.h"
#include "ui/TDWMainWindowController.h"
#include "ui/TDWSourceListView.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QMainWindow>
#include <QTest>
#include <QToolButton>

using demotest::DemoServers;

namespace {

const QString Projects = QStringLiteral("DRIVE/doc:fo-projects");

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
        QStringList names;
        const TDWItemListModel *model = main->dataViewController()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, TDWItemListModel::NameColumn).data().toString();
        names.sort();
        return names;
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
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty())
            EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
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

} // namespace

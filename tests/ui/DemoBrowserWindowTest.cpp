// The browser window of the demo backed up twice, reached through the
// application's own start-up: the account it shows, a Drive folder's rows,
// and the snapshot chooser taking the window to S1 and back.
#include "DemoSnapshotsFixture.h"

#include "app/TDWWindowRegistry.h"
#include "browser/TDWSourceTreeModel.h"
#include "browser/TDWSourceViewController.h"
#include "ui/TDWDataViewController.h"
#include "ui/TDWFluxCapacitorViewController.h"
#include "ui/TDWItemListModel.h"
#include "ui/TDWMainWindowController.h"
#include "ui/TDWSourceListView.h"

#include <QComboBox>
#include <QDir>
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

} // namespace

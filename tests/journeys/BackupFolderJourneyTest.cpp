#include "JourneyFixture.h"

#include "common/TDWFileMgr.h"
#include "ui/browser/TDWItemListModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include <algorithm>

namespace journey {

namespace {

constexpr int Name = TDWItemListModel::NameColumn;

const QString NotFound = QStringLiteral("Backup directory not found.");

// How many lines of the status menu end with `text`.
qsizetype linesSaying(const QStringList &menu, const QString &text)
{
    return std::count_if(menu.begin(), menu.end(), [&](const QString &line) { return line.endsWith(text); });
}

// The files of `earlier` that `files` lacks or holds with other bytes, one a line.
std::string changedOrGone(const QHash<QString, QByteArray> &files, const QHash<QString, QByteArray> &earlier)
{
    QStringList names;
    for (auto file = earlier.begin(); file != earlier.end(); ++file)
        if (files.value(file.key()) != file.value())
            names << file.key();
    names.sort();
    return names.join(QLatin1Char('\n')).toStdString();
}

} // namespace

class BackupFolderJourney : public JourneyFixture
{
protected:
    // The Advanced pane's line that names the backup folder.
    QLineEdit *locationField(Driver &d, QWidget *prefs) const { return d.child<QLineEdit>(prefs, QStringLiteral("locationField")); }

    // Waits until the pane names `folder` as the backup folder, with no move under way.
    void waitForLocation(Driver &d, QWidget *prefs, const QString &folder) const
    {
        QLineEdit *location = locationField(d, prefs);
        d.waitFor(
            [&] {
                for (QWidget *window : QApplication::topLevelWidgets())
                    if (window->isVisible() && window->objectName() == QLatin1String("movingBackupWindow"))
                        return false;
                return location->text() == folder;
            },
            QStringLiteral("the backup folder at “%1”").arg(folder), 240000);
    }

    // The backup folder is where the program says, and every revision the
    // stores hold as backed up has its file there.
    void expectBackupsAt(Driver &d, const QString &folder) const
    {
        EXPECT_EQ(d.gui([] { return TDWFileMgr::backedUpItemsPath(); }), folder);
        const BackedUpFiles files = d.gui([this] { return backedUpFiles(); });
        EXPECT_GT(files.backedUp, 0);
        EXPECT_EQ(files.missing.join(QLatin1Char('\n')).toStdString(), "") << "of " << files.backedUp;
    }

    // The Drive file `name`, listed under `entry` of the tree, restored from
    // the browser's list into `folder`; its bytes.
    QByteArray restore(Driver &d, const QString &entry, const QString &name, const QString &folder) const
    {
        QAbstractItemView *tree = sourceTree(d);
        QAbstractItemView *list = itemList(d);
        d.clickRow(tree, entry);
        d.rightClickRow(list, name, Name);
        d.chooseFromOpenMenu({QStringLiteral("Restore to file…")});
        const QString file = QDir(folder).filePath(name);
        d.answerFileDialog(file);
        d.waitFor([&] { return QFileInfo(file).size() > 0; }, QStringLiteral("the restored file"));
        return filesUnder(folder).value(name);
    }
};

// The backup folder moved to a folder the user picks, backed up and restored
// from there, then moved back to its standard place.
TEST_F(BackupFolderJourney, MovedAndMovedBack)
{
    const QString elsewhere = QDir(userFolder(QStringLiteral("Elsewhere"))).filePath(QStringLiteral("Tidewell Backup Files"));
    const QString restored = userFolder(QStringLiteral("Restored"));
    journey([&](Driver &d) {
        firstRun(d);
        QWidget *prefs = preferences(d, QStringLiteral("advanced"));
        QLineEdit *location = locationField(d, prefs);
        const QString standard = d.gui([&] { return location->text(); });
        expectBackupsAt(d, standard);
        const QHash<QString, QByteArray> first = filesUnder(standard);
        d.picture(QStringLiteral("advanced-pane"));

        d.clickButton(prefs, QStringLiteral("Change…"));
        d.answerFileDialog(elsewhere);
        waitForLocation(d, prefs, elsewhere);
        d.picture(QStringLiteral("moved"));
        EXPECT_FALSE(QFileInfo::exists(standard));
        EXPECT_EQ(filesUnder(elsewhere), first);
        expectBackupsAt(d, elsewhere);

        // A backup with changes on the servers goes to the new place, and restores come from there.
        changeServers();
        backUpNow(d);
        const QHash<QString, QByteArray> second = filesUnder(elsewhere);
        EXPECT_GT(second.size(), first.size());
        EXPECT_FALSE(QFileInfo::exists(standard));
        expectBackupsAt(d, elsewhere);
        // The file new on the server since the move, and one backed up before it.
        EXPECT_EQ(restore(d, QStringLiteral("All items"), QStringLiteral("Notes.txt"), restored), QByteArray("Water the beans.\n"));
        EXPECT_EQ(restore(d, QStringLiteral("All items"), QStringLiteral("Lease.pdf"), restored), sampleDriveFile(QStringLiteral("Lease.pdf")));
        d.picture(QStringLiteral("restored-from-elsewhere"));

        d.clickButton(prefs, QStringLiteral("Reset"));
        waitForLocation(d, prefs, standard);
        d.picture(QStringLiteral("moved-back"));
        EXPECT_FALSE(QFileInfo::exists(elsewhere));
        EXPECT_EQ(filesUnder(standard), second);
        expectBackupsAt(d, standard);
    });
}

// The backup folder moved away by the user while the program is quit: the
// next start says so, and the user links the program to the folder's new
// place, where the backups go on.
TEST_F(BackupFolderJourney, MovedAwayWhileQuitThenFoundAgain)
{
    const QString chosen = QDir(userFolder(QStringLiteral("Elsewhere"))).filePath(QStringLiteral("Tidewell Backup Files"));
    const QString movedTo = QDir(userFolder(QStringLiteral("Disk"))).filePath(QStringLiteral("Old Backups"));
    journey([&](Driver &d) {
        firstRun(d);
        QWidget *prefs = preferences(d, QStringLiteral("advanced"));
        d.clickButton(prefs, QStringLiteral("Change…"));
        d.answerFileDialog(chosen);
        waitForLocation(d, prefs, chosen);
        const QHash<QString, QByteArray> first = filesUnder(chosen);

        // As a file manager moves it: the same files at another path.
        quitAndStartAgain(d, [&] { ASSERT_TRUE(QDir().rename(chosen, movedTo)); });
        QWidget *main = mainWindow(d);
        d.waitFor([&] { return linesSaying(statusMenuTexts(main), NotFound) > 0; }, QStringLiteral("“Backup directory not found.” in the status menu"));
        d.picture(QStringLiteral("started-again"));

        prefs = preferences(d, QStringLiteral("advanced"));
        QLineEdit *location = locationField(d, prefs);
        EXPECT_EQ(d.gui([&] { return location->text(); }), chosen);
        d.child<QWidget>(prefs, QStringLiteral("startNewDirectoryButton"));
        d.picture(QStringLiteral("advanced-pane-folder-missing"));
        d.clickButton(prefs, QStringLiteral("Link to Folder…"));
        d.answerFileDialog(movedTo);
        // Linked, the program backs up at once; the account's lines change at the run's end.
        d.waitFor(
            [&] {
                const QStringList menu = statusMenuTexts(main);
                return location->text() == movedTo && linesSaying(menu, NotFound) == 0 && menu.contains(QStringLiteral("Back Up Now"));
            },
            QStringLiteral("the moved folder linked and backed up"), 600000);
        EXPECT_GT(linesSaying(statusMenu(d), QStringLiteral("Backed up.")), 0) << statusMenu(d).join(QLatin1Char('|')).toStdString();
        d.picture(QStringLiteral("linked"));
        EXPECT_FALSE(QFileInfo::exists(chosen));
        EXPECT_EQ(changedOrGone(filesUnder(movedTo), first), "");
        expectBackupsAt(d, movedTo);

        changeServers();
        backUpNow(d);
        EXPECT_EQ(linesSaying(statusMenu(d), NotFound), 0);
        const QHash<QString, QByteArray> second = filesUnder(movedTo);
        EXPECT_GT(second.size(), first.size());
        EXPECT_FALSE(QFileInfo::exists(chosen));
        expectBackupsAt(d, movedTo);
        d.picture(QStringLiteral("backed-up-at-the-moved-folder"));
    });
}

} // namespace journey

/*
 * Each test drives the app through a Driver inside journey(), after firstRun has made the first
 * backup of the sample account, and then compares restored bytes with the sample's own files
 * through filesUnder and sampleDriveFile. Restores go through the list's and tree's context menus,
 * the history window, and drags into a separate drop target. Each test waits on the disk for what
 * a restore writes, since the restore finishes after its menu or dialog has closed. Results go
 * under folders made with userFolder and are read again once the journey is over.
 */
#include "JourneyFixture.h"

#include "ui/browser/TDWItemListModel.h"

#include <QAbstractItemView>
#include <QDir>
#include <QMessageBox>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace journey {

namespace {

// The list's column that holds names; each row in the list is found and clicked by its text there.
constexpr int Name = TDWItemListModel::NameColumn;

// How many message files a restored mailbox folder holds.
int mailboxMessages(const QString &mailbox)
{
    // Counts *.emlx files at any depth. A folder not yet created yields 0, so a wait on this count
    // keeps polling until the restore has made the folder and filled it.
    int messages = 0;
    for (QDirIterator it(mailbox, {QStringLiteral("*.emlx")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++messages;
    return messages;
}

} // namespace

using GetBackJourney = JourneyFixture;

// Restores from the list's context menu: one row to a file the user names,
// several rows into a folder.
TEST_F(GetBackJourney, RestoreToFileAndToFolder)
{
    // Every restore in this test is placed under this folder, whose contents are checked after the
    // journey ends.
    const QString chosen = userFolder(QStringLiteral("Restored"));
    journey([&](Driver &d) {
        firstRun(d);
        QAbstractItemView *tree = sourceTree(d);
        QAbstractItemView *list = itemList(d);
        d.clickRow(tree, QStringLiteral("Projects"));
        d.clickRow(list, QStringLiteral("Lease.pdf"), Qt::NoModifier, Name);
        d.picture(QStringLiteral("projects"));

        d.rightClickRow(list, QStringLiteral("Lease.pdf"), Name);
        d.picture(QStringLiteral("context-menu"));
        d.chooseFromOpenMenu({QStringLiteral("Restore to file…")});
        const QString file = QDir(chosen).filePath(QStringLiteral("My lease.pdf"));
        d.answerFileDialog(file);
        // The file can appear before it is complete; waiting for the sample's exact size means the
        // write has ended before the bytes are compared below.
        d.waitFor([&] { return QFileInfo(file).size() == sampleDriveFile(QStringLiteral("Lease.pdf")).size(); }, QStringLiteral("the restored file"));
        EXPECT_EQ(filesUnder(chosen).value(QStringLiteral("My lease.pdf")), sampleDriveFile(QStringLiteral("Lease.pdf")));

        // A path among the backups is refused, in the user's words, not the error's debugging form.
        d.rightClickRow(list, QStringLiteral("Lease.pdf"), Name);
        d.chooseFromOpenMenu({QStringLiteral("Restore to file…")});
        // A target inside the data folder's backups is chosen on purpose, to reach the refusal.
        d.answerFileDialog(QDir(dataFolder()).filePath(QStringLiteral("backups/Lease.pdf")));
        QMessageBox *refusal = d.messageBox(QStringLiteral("the backups are kept there"));
        d.picture(QStringLiteral("refused"));
        // The raw form is recognised by the phrase "Error Domain" in the box's text.
        EXPECT_FALSE(d.gui([&] { return refusal->text().contains(QStringLiteral("Error Domain")); }));
        d.clickButton(refusal, QStringLiteral("OK"));
        // The refusal wrote nothing there.
        EXPECT_FALSE(QFileInfo::exists(QDir(dataFolder()).filePath(QStringLiteral("backups/Lease.pdf"))));

        d.clickRow(list, QStringLiteral("Garden"), Qt::NoModifier, Name);
        // Control-click adds Lease.pdf to the selected Garden, so the menu acts on both rows.
        d.clickRow(list, QStringLiteral("Lease.pdf"), Qt::ControlModifier, Name);
        // Clicks are posted to the event loop, so the selection is awaited before the right-click
        // that opens the menu on it.
        d.waitFor([&] { return list->selectionModel()->selectedRows().size() == 2; }, QStringLiteral("two selected rows"));
        d.rightClickRow(list, QStringLiteral("Lease.pdf"), Name);
        d.chooseFromOpenMenu({QStringLiteral("Restore to folder…")});
        const QString folder = QDir(chosen).filePath(QStringLiteral("Chosen"));
        d.answerFileDialog(folder);
        d.picture(QStringLiteral("after-save"));
        // A folder restored into a folder keeps its name as a subfolder; its picture is awaited as
        // the sign that the restore has reached it.
        d.waitFor([&] { return QFileInfo::exists(QDir(folder).filePath(QStringLiteral("Garden/shed.jpg"))); }, QStringLiteral("the restored folder"));
        d.picture(QStringLiteral("after-restores"));
    });
    const QHash<QString, QByteArray> files = filesUnder(QDir(chosen).filePath(QStringLiteral("Chosen")));
    EXPECT_EQ(files.value(QStringLiteral("Lease.pdf")), sampleDriveFile(QStringLiteral("Lease.pdf")));
    EXPECT_EQ(files.value(QStringLiteral("Garden/shed.jpg")), sampleDriveFile(QStringLiteral("shed.jpg")));
    // Both lookups above would pass with extra files beside them; the exact count of three catches
    // any stray or doubled file.
    EXPECT_EQ(files.size(), 3) << QStringList(files.keys()).join(QLatin1Char(',')).toStdString();
}

// The history window's Restore… and a label restored as a mailbox folder from the tree.
TEST_F(GetBackJourney, HistoryRestoreAndLabelAsMailbox)
{
    const QString chosen = userFolder(QStringLiteral("Restored"));
    journey([&](Driver &d) {
        firstRun(d);
        QAbstractItemView *tree = sourceTree(d);
        QAbstractItemView *list = itemList(d);
        d.clickRow(tree, QStringLiteral("Projects"));
        d.rightClickRow(list, QStringLiteral("Lease.pdf"), Name);
        d.chooseFromOpenMenu({QStringLiteral("History of “Lease.pdf”")});
        QWidget *history = d.windowShowing(QStringLiteral("History of “Lease.pdf”"));
        d.picture(QStringLiteral("history"));
        d.clickButton(history, QStringLiteral("Restore…"));
        const QString file = QDir(chosen).filePath(QStringLiteral("Lease from history.pdf"));
        d.answerFileDialog(file);
        // The same size test as for the menu's restore: the revision is complete before the
        // history window is closed.
        d.waitFor([&] { return QFileInfo(file).size() == sampleDriveFile(QStringLiteral("Lease.pdf")).size(); }, QStringLiteral("the restored revision"));
        d.clickButton(history, QStringLiteral("Close"));

        d.rightClickRow(tree, QStringLiteral("Work"));
        d.picture(QStringLiteral("label-menu"));
        d.chooseFromOpenMenu({QStringLiteral("Restore “Work” as mailbox…")});
        // A new path, so the count below starts from nothing and climbs as messages are written.
        d.answerFileDialog(QDir(chosen).filePath(QStringLiteral("Work.mbox")));
        // A mailbox restored to a new path fills it as it goes: every message, then.
        d.waitFor([&] { return mailboxMessages(QDir(chosen).filePath(QStringLiteral("Work.mbox"))) == sampleMessageCount(QStringLiteral("Work")); },
                  QStringLiteral("the restored mailbox"));
        d.picture(QStringLiteral("after-restores"));
    });
    EXPECT_EQ(filesUnder(chosen).value(QStringLiteral("Lease from history.pdf")), sampleDriveFile(QStringLiteral("Lease.pdf")));
    // Checked again after the journey, when nothing more can be written.
    EXPECT_EQ(mailboxMessages(QDir(chosen).filePath(QStringLiteral("Work.mbox"))), sampleMessageCount(QStringLiteral("Work")));
}

} // namespace journey

namespace journey {

// Drags out of the list, the tree and the history window into another
// program's window, which receives restored copies.
TEST_F(GetBackJourney, DragsIntoAnotherProgram)
{
    journey([&](Driver &d) {
        firstRun(d);
        // The drop target is a separate program's window; drop number n is saved under its folder
        // as drop-n, and waitForDrop returns the names that drop received.
        const DropTarget target = startDropTarget(d);
        QAbstractItemView *tree = sourceTree(d);
        QAbstractItemView *list = itemList(d);
        QWidget *main = mainWindow(d);

        d.clickRow(tree, QStringLiteral("Projects"));
        d.clickRow(list, QStringLiteral("Lease.pdf"), Qt::NoModifier, Name);
        // The main window is brought to the front before each drag, so that the press lands on it
        // and not on the drop target.
        d.activate(main);
        d.picture(QStringLiteral("before-drag"));
        d.drag(d.onScreen(list, QStringLiteral("Lease.pdf"), Name), target.middle);
        EXPECT_EQ(waitForDrop(d, target, 1), QStringList{QStringLiteral("Lease.pdf")});
        EXPECT_EQ(filesUnder(target.folder + QStringLiteral("/drop-1")).value(QStringLiteral("Lease.pdf")), sampleDriveFile(QStringLiteral("Lease.pdf")));

        d.activate(main);
        d.drag(d.onScreen(tree, QStringLiteral("Work")), target.middle);
        const QStringList mailbox = waitForDrop(d, target, 2);
        // Exactly one name, because that name is used as is to build the path counted below.
        ASSERT_EQ(mailbox.size(), 1);
        EXPECT_EQ(mailboxMessages(QStringLiteral("%1/drop-2/%2").arg(target.folder, mailbox.first())), sampleMessageCount(QStringLiteral("Work")));

        d.clickRow(tree, QStringLiteral("Projects"));
        d.rightClickRow(list, QStringLiteral("Lease.pdf"), Name);
        d.chooseFromOpenMenu({QStringLiteral("History of “Lease.pdf”")});
        QWidget *history = d.windowShowing(QStringLiteral("History of “Lease.pdf”"));
        // The revisions list is the history window's first item view; without it there is nothing
        // to drag.
        auto *revisions = d.gui([&] { return history->findChild<QAbstractItemView *>(); });
        ASSERT_TRUE(revisions);
        d.activate(history);
        d.picture(QStringLiteral("history-before-drag"));
        d.drag(d.onScreen(revisions, QStringLiteral("Lease.pdf")), target.middle);
        EXPECT_EQ(waitForDrop(d, target, 3), QStringList{QStringLiteral("Lease.pdf")});
        EXPECT_EQ(filesUnder(target.folder + QStringLiteral("/drop-3")).value(QStringLiteral("Lease.pdf")), sampleDriveFile(QStringLiteral("Lease.pdf")));
    });
}

} // namespace journey

namespace journey {

// A folder chosen with one of its own children is restored once; a Drive
// folder restored at the first snapshot holds what it held then.
TEST_F(GetBackJourney, FolderWithItsChildAndAFolderAtTheFirstSnapshot)
{
    const QString chosen = userFolder(QStringLiteral("Restored"));
    journey([&](Driver &d) {
        firstRun(d);
        QAbstractItemView *tree = sourceTree(d);
        QAbstractItemView *list = itemList(d);
        d.clickRow(tree, QStringLiteral("Projects"));
        d.clickRow(list, QStringLiteral("Garden"), Qt::NoModifier, Name);
        // Right arrow opens Garden in the list so that shed.jpg shows as a row of its own, to be
        // control-clicked.
        d.key(list, Qt::Key_Right);
        d.clickRow(list, QStringLiteral("shed.jpg"), Qt::ControlModifier, Name);
        d.waitFor([&] { return list->selectionModel()->selectedRows().size() == 2; }, QStringLiteral("the folder and its child selected"));
        d.rightClickRow(list, QStringLiteral("shed.jpg"), Name);
        d.picture(QStringLiteral("folder-and-child"));
        d.chooseFromOpenMenu({QStringLiteral("Restore to folder…")});
        const QString once = QDir(chosen).filePath(QStringLiteral("Once"));
        d.answerFileDialog(once);
        d.waitFor([&] { return QFileInfo::exists(QDir(once).filePath(QStringLiteral("shed.jpg"))); }, QStringLiteral("the restored folder"));

        // After the picture was trashed on the server, the first backup still has it.
        changeServers();
        backUpNow(d);
        // A second snapshot exists now; chooseSnapshot moves the browser off the latest one, so
        // the restore below reads the first snapshot's Garden.
        chooseSnapshot(d, false);
        d.clickRow(tree, QStringLiteral("Projects"));
        d.rightClickRow(list, QStringLiteral("Garden"), Name);
        d.chooseFromOpenMenu({QStringLiteral("Restore to folder…")});
        const QString then = QDir(chosen).filePath(QStringLiteral("Then"));
        d.answerFileDialog(then);
        d.waitFor([&] { return QFileInfo::exists(QDir(then).filePath(QStringLiteral("shed.jpg"))); }, QStringLiteral("the folder restored at the first snapshot"));
        d.picture(QStringLiteral("after-restores"));
    });
    const QHash<QString, QByteArray> once = filesUnder(QDir(chosen).filePath(QStringLiteral("Once")));
    // Two files, no more: the child chosen together with its folder is not written a second time.
    EXPECT_EQ(once.size(), 2) << QStringList(once.keys()).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(once.value(QStringLiteral("shed.jpg")), sampleDriveFile(QStringLiteral("shed.jpg")));
    const QHash<QString, QByteArray> then = filesUnder(QDir(chosen).filePath(QStringLiteral("Then")));
    EXPECT_EQ(then.value(QStringLiteral("shed.jpg")), sampleDriveFile(QStringLiteral("shed.jpg")));
}

} // namespace journey

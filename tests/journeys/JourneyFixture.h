#pragma once

// A journey: the program started through its own start-up on a clean demo
// (the demo's fake servers and throwaway folders, as scripts/demo sets them
// up) on a real X display, and driven as a user drives it. Each journey runs
// in a process of its own.
#include "DemoServers.h"
#include "JourneyDriver.h"

#include <QHash>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class QAbstractItemView;
class TDWProgram;

namespace journey {

// Settings of the preferences window by pane ("general", "advanced"), each by
// the object name of its widget.
using PaneSettings = QList<std::pair<QString, QStringList>>;

class JourneyFixture : public ::testing::Test
{
protected:
    JourneyFixture();
    ~JourneyFixture() override;
    void SetUp() override;
    void TearDown() override;

    // Starts the program and runs `steps` on the driver's thread; returns
    // when they end. A failure leaves a picture of the screen as it was.
    void journey(const std::function<void(Driver &)> &steps);

    // The first run as a new user goes through it: the settings page, the
    // address and every service, the sign-in in the browser (answered with
    // each of `decisions` in turn, the last one "allow"), every label, and
    // the first backup to its end.
    void firstRun(Driver &d, const QStringList &decisions = {QStringLiteral("allow")});
    // Answers the sign-in page that the program opened in the browser, with
    // the page's `fields` set first ("email=..." signs in as that account).
    void answerSignIn(Driver &d, const QString &decision, const QStringList &fields = {});
    // Ticks every label on the label page shown in `window`, Unlabeled included.
    void tickEveryLabel(Driver &d, QWidget *window);
    // `username` added from the Accounts pane `prefs` with every service and
    // label, signed in through the browser; the sheet's last page confirmed.
    void addAccount(Driver &d, QWidget *prefs, const QString &username);
    // Back Up Now from the status menu, and the end of that run as the status menu tells it.
    void backUpNow(Driver &d);
    // The items of the status menu (in the main window's menu bar, as there
    // is no tray), as the open menu shows them.
    QStringList statusMenu(Driver &d) const;
    // The same, read on the GUI thread (inside a condition).
    static QStringList statusMenuTexts(QWidget *mainWindow);
    // The changes of the demo's runs on both servers: on Google's, the plan
    // renamed, the picture trashed, folders moved and "Notes.txt" added; on
    // Gmail's, a flag added, a message taken out of Work, one expunged and
    // one new in the Inbox.
    void changeServers() const;
    // The snapshot chooser back to the account's first backup (or, with
    // `current`, forward to the current one), through the Snapshots button.
    void chooseSnapshot(Driver &d, bool current) const;
    // The preferences window (from the application menu when it is not
    // open) on `pane` ("accounts", "general", "advanced").
    QWidget *preferences(Driver &d, const QString &pane) const;
    // Closed as its title bar's close button closes it.
    void closePreferences(Driver &d, QWidget *prefs);
    // Each setting changed through its widget, a pane at a time, the window
    // closed after each pane: a box or a choice clicked, a menu's next entry
    // chosen with the arrow keys. What each widget shows then, by name.
    QHash<QString, QString> changePreferences(Driver &d, const PaneSettings &panes);
    // Each pane opened again: every widget shows what `chosen` says.
    void expectPreferences(Driver &d, const PaneSettings &panes, const QHash<QString, QString> &chosen);
    // What a setting's widget shows: a box's tick ("0", "1"), a menu's
    // choice; on the GUI thread.
    static QString shownSetting(QWidget *widget);

    // Once the program has ended (quit, or for a restart), starts it again
    // through its start-up on the same folders and settings file, as the user
    // or the restart starts it again. What the end of its process would take
    // along goes first: its windows and the folders it had found; then
    // `whileEnded` (what the user does meanwhile, on the driver's thread).
    void startAgain(Driver &d, const std::function<void()> &whileEnded = {});
    // The running program.
    TDWProgram *program() const { return m_program.get(); }
    // A setting as an earlier run left it, before the program starts: written
    // into the settings file that its start-up reads.
    static void writeSetting(const QString &key, const QVariant &value);
    // What the program restarting itself started in its place, a line each:
    // the process id, then the arguments it was given.
    QStringList relaunches() const;
    // Where the restart writes the new process's id (TDW_RESTART_PID_FILE).
    QString restartPidFile() const;

    // The backup browser's window, its source tree and its item list.
    QWidget *mainWindow(Driver &d) const;
    QAbstractItemView *sourceTree(Driver &d) const;
    QAbstractItemView *itemList(Driver &d) const;
    // What the list's count line under it says ("60 Items", "1 Item"); on the GUI thread.
    static QString countLine(QWidget *main);

    // A window of another program that takes drops as a file manager does:
    // it copies what is dropped into a folder of its own.
    struct DropTarget
    {
        QString folder;
        QPoint middle; // on the screen
    };
    DropTarget startDropTarget(Driver &d);
    // The names the `n`th drop (from 1) copied into the target, in folder/drop-n.
    QStringList waitForDrop(Driver &d, const DropTarget &target, int n) const;

    // Quit Tidewell from the application menu, the question answered, and the
    // program's end; then `whileQuit` (what the user does meanwhile, on the
    // driver's thread) and the program started again on the same folders.
    void quitAndStartAgain(Driver &d, const std::function<void()> &whileQuit);

    // The revisions the stores say are backed up, and those of them whose
    // file is not where the program looks for it; on the GUI thread.
    struct BackedUpFiles
    {
        int backedUp = 0;
        QStringList missing;
    };
    BackedUpFiles backedUpFiles() const;

    // A Drive file's bytes as the fake Google server serves them.
    QByteArray sampleDriveFile(const QString &title) const;
    // How many messages the sample's mail folder holds (its name in the sample
    // mailbox: "INBOX", "Work"); `mailbox` "mail2" is the second account's.
    int sampleMessageCount(const QString &folder, const QString &mailbox = QStringLiteral("mail")) const;
    // The files under `folder`, by their paths relative to it, with their bytes.
    static QHash<QString, QByteArray> filesUnder(const QString &folder);

    // Where the demo keeps the program's folders.
    QString home;
    QString dataFolder() const;
    // A fresh folder for the user's own files (restores, exports).
    QString userFolder(const QString &name) const;
    static demotest::DemoServers *servers();

private:
    // Starts the program; false when it ended at start-up.
    bool startProgram();
    // What the end of the program's process would take along: the program,
    // the only window that outlives its objects, and the folders it had
    // found. On the GUI thread.
    void endProgram();
    QString browserLog() const;
    int m_signInsAnswered = 0;
    qint64 m_dropTargetPid = 0;
    std::unique_ptr<TDWProgram> m_program;
    // The program has said that it stopped; on the GUI thread.
    bool m_ended = false;
    QString m_pictures;
};

} // namespace journey

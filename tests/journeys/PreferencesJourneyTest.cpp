#include "JourneyFixture.h"

#include "agent/TDWBackupScheduler.h"
#include "app/TDWAppController.h"
#include "app/TDWProgram.h"
#include "common/TDWFileMgr.h"
#include "common/TDWEngineContext.h"
#include "common/TDWSettingsKeys.h"
#include "loginitem/TDWLoginItemMgr.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

#include <algorithm>

namespace journey {

namespace {

const PaneSettings Panes = {
    {QStringLiteral("general"), {QStringLiteral("showDeletedCheckbox"), QStringLiteral("keepHistoryMenu"), QStringLiteral("startAtLoginCheckbox"),
                                 QStringLiteral("lockBackupFilesCheckbox")}},
    {QStringLiteral("advanced"), {QStringLiteral("performBackupMenu"), QStringLiteral("backupEveryHourUntilBackupCompleteCheckbox"),
                                  QStringLiteral("gmailBackupRateMenu"), QStringLiteral("googleDriveTimeoutMenu"),
                                  QStringLiteral("googleDriveSimultaneousMenu"), QStringLiteral("calendarAccessLevel3")}},
};

// The settings those widgets write.
const QStringList Keys = {TDWSettingsKeys::ShowDeleted,
                          TDWSettingsKeys::DeleteReferenceDeltaSeconds,
                          TDWSettingsKeys::LockBackupFiles,
                          TDWSettingsKeys::BackgroundApp,
                          TDWSettingsKeys::SecondsBetweenBackups,
                          TDWSettingsKeys::DontIgnoreBackupIntervalWhenBackupIncomplete,
                          TDWSettingsKeys::ThrottleLevel,
                          TDWSettingsKeys::GoogleDriveTimeout,
                          TDWSettingsKeys::GoogleDriveSimultaneous,
                          TDWSettingsKeys::CalendarAccessLevel};

// Whether every backed-up file is writable by its owner (`writable`), or none is.
bool backupFilesWritable(bool writable)
{
    int files = 0;
    QDirIterator it(TDWFileMgr::backedUpItemsPath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        ++files;
        if (bool(QFileInfo(it.next()).permissions() & QFileDevice::WriteOwner) != writable)
            return false;
    }
    return files > 0;
}

} // namespace

class PreferencesJourney : public JourneyFixture
{
protected:
    // Quits from the status menu, as a user does, saying Quit when asked.
    void quitFromStatusMenu(Driver &d)
    {
        d.chooseFromMenuBar(mainWindow(d), QStringLiteral("Status"), QStringLiteral("Quit Tidewell"));
        QMessageBox *ask = d.messageBox(QStringLiteral("Quit Tidewell?"));
        d.picture(QStringLiteral("quit"));
        d.clickButton(ask, QStringLiteral("Quit"));
    }
    // Each setting as the window shows it, as the settings file holds it, and
    // at work where a user can see it.
    void expectSeenAgain(Driver &d, const QHash<QString, QString> &chosen)
    {
        mainWindow(d);
        // The file, read as a new process reads it, holds what the program now goes by.
        const TDWUserDefaults *running = d.gui([&] { return &program()->controller()->engine().defaults(); });
        TDWUserDefaults file(running->path());
        for (const QString &key : Keys)
            EXPECT_EQ(file.objectForKey(key), running->objectForKey(key)) << key.toStdString();
        expectPreferences(d, Panes, chosen);

        QWidget *prefs = preferences(d, QStringLiteral("general"));
        // No tray on this desktop: off, and not offered again.
        auto *background = d.child<QAbstractButton>(prefs, QStringLiteral("runInBackgroundCheckbox"));
        EXPECT_FALSE(d.gui([&] { return background->isChecked() || background->isEnabled(); }));
        d.child<QLabel>(prefs, QStringLiteral("noTrayNote"));
        prefs = preferences(d, QStringLiteral("advanced"));
        auto *schedule = d.child<QComboBox>(prefs, QStringLiteral("performBackupMenu"));
        const qint64 interval = d.gui([&] { return schedule->currentData().toLongLong(); });
        closePreferences(d, prefs);
        // The backups come at the chosen interval.
        d.waitFor([&] { return program()->controller()->backupScheduler(); }, QStringLiteral("the backup scheduler"));
        EXPECT_EQ(d.gui([&] { return qint64(program()->controller()->backupScheduler()->getBackupInterval()); }), interval);
        // The autostart entry is there as the box says.
        EXPECT_EQ(QFile::exists(TDWLoginItemMgr::launcherEntryPath()), chosen.value(QStringLiteral("startAtLoginCheckbox")) == QLatin1String("1"));
        // Deleted items have their section in the browser.
        QAbstractItemView *tree = sourceTree(d);
        d.waitFor([&] { return Driver::rowOf(tree, QStringLiteral("DELETED")).isValid() == (chosen.value(QStringLiteral("showDeletedCheckbox")) == QLatin1String("1")); },
                  QStringLiteral("the DELETED section as the setting says"));
        d.picture(QStringLiteral("browser"));
        // The backup files are locked (read-only) or not, as the box says, once a backup has applied it.
        const bool unlocked = chosen.value(QStringLiteral("lockBackupFilesCheckbox")) == QLatin1String("0");
        if (!d.gui([&] { return backupFilesWritable(unlocked); }))
            backUpNow(d);
        EXPECT_TRUE(d.gui([&] { return backupFilesWritable(unlocked); }));
    }
};

// Each setting of the General and Advanced panes, changed through its widget,
// is seen again after the program has restarted itself (Restart Now, which
// running in the background asks for) and after it was quit and started again;
// the ones a user can see at work are seen at work.
TEST_F(PreferencesJourney, EachSettingSeenAgainAfterRestarts)
{
    // Chosen earlier on a desktop with a tray; this one has none.
    writeSetting(TDWSettingsKeys::BackgroundApp, true);
    journey([&](Driver &d) {
        firstRun(d);
        const QHash<QString, QString> chosen = changePreferences(d, Panes);

        QWidget *prefs = preferences(d, QStringLiteral("general"));
        auto *background = d.child<QAbstractButton>(prefs, QStringLiteral("runInBackgroundCheckbox"));
        EXPECT_TRUE(d.gui([&] { return background->isChecked() && background->isEnabled(); }));
        d.click(background);
        auto *restart = d.child<QAbstractButton>(prefs, QStringLiteral("restartNowButton"));
        d.picture(QStringLiteral("restart-offered"));
        d.click(restart);
        // The new instance is started with this one's id, and followed as scripts/demo follows it.
        d.waitFor([&] { return !relaunches().isEmpty(); }, QStringLiteral("the new instance of the restart"));
        const QStringList relaunch = relaunches().constFirst().split(QLatin1Char(' '));
        EXPECT_EQ(relaunch.mid(1), (QStringList{QStringLiteral("--wait-for-pid"), QString::number(QCoreApplication::applicationPid())}));
        QFile pidFile(restartPidFile());
        EXPECT_TRUE(pidFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(pidFile.readAll().trimmed(), relaunch.value(0).toUtf8());
        startAgain(d);
        d.picture(QStringLiteral("restarted"));
        expectSeenAgain(d, chosen);

        quitFromStatusMenu(d);
        startAgain(d);
        d.picture(QStringLiteral("started-again"));
        expectSeenAgain(d, chosen);
        EXPECT_EQ(relaunches().size(), 1);
    });
}

} // namespace journey

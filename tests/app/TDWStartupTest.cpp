// The program itself, started as a user starts it, in this test's private
// XDG folders.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QString tidewellFolder(QStandardPaths::StandardLocation location)
{
    return QDir(QStandardPaths::writableLocation(location)).filePath(QStringLiteral("Tidewell"));
}

void putFile(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// The settings of a user who chose `backupFolder` for the backup.
void putSettingsChoosing(const QString &backupFolder)
{
    const QString path = QDir(tidewellFolder(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("defaults.plist"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>altbackuploc</key>\n\t<string>" + backupFolder.toUtf8() + "</string>\n</dict>\n</plist>\n");
}

TEST(TDWStartup, StartingRemovesWhatAKilledRunLeftHalfWritten)
{
    const QString data = tidewellFolder(QStandardPaths::GenericDataLocation);
    const QString config = tidewellFolder(QStandardPaths::GenericConfigLocation);
    const QString chosen = tdwtest::freshDir(QStringLiteral("chosen backup"));
    putSettingsChoosing(chosen);
    const QStringList leftovers = {QDir(data).filePath(QStringLiteral("Mail/acct/.42.eml.tdw-1x")),
                                   QDir(config).filePath(QStringLiteral(".defaults.plist.tdw-9")),
                                   QDir(chosen).filePath(QStringLiteral("Google Drive/acct/Plan/1/.Plan.pdf.tdw-2")),
                                   QDir(data).filePath(QStringLiteral("Store Backups/.2026-01-01 00-00-00.tdw-3/TidewellData.sqlite3"))};
    const QStringList kept = {QDir(data).filePath(QStringLiteral("Mail/acct/42.eml")),
                              QDir(chosen).filePath(QStringLiteral("Google Drive/acct/Plan/1/Plan.pdf"))};
    for (const QString &path : leftovers + kept)
        putFile(path);

    const qsizetype startsBefore = tdwtest::startsLogged();
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TDW_APP_PROGRAM), {});
    ASSERT_TRUE(app.waitForStarted(30000));
    const bool started = tdwtest::startLoggedAgain(app, startsBefore);
    app.kill();
    app.waitForFinished(30000);
    ASSERT_TRUE(started);

    for (const QString &path : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path)) << qPrintable(path);
    for (const QString &path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
    EXPECT_FALSE(QFileInfo::exists(QDir(data).filePath(QStringLiteral("Store Backups/.2026-01-01 00-00-00.tdw-3"))));
}

mode_t modeOf(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

using tdwtest::startLoggedAgain;
using tdwtest::startsLogged;

void startAndEnd()
{
    ASSERT_TRUE(tdwtest::startProgramAndEnd(QStringLiteral(TDW_APP_PROGRAM)));
}

// What an earlier version left readable by all, in the data, settings and
// chosen backup folders, is made private at the first start, once; a link
// there is not followed, so what it points to keeps its mode.
TEST(TDWStartup, StartingMakesAnEarlierBackupPrivateOnce)
{
    const mode_t savedUmask = ::umask(022);
    const QString data = tidewellFolder(QStandardPaths::GenericDataLocation);
    const QString config = tidewellFolder(QStandardPaths::GenericConfigLocation);
    const QString chosen = tdwtest::freshDir(QStringLiteral("chosen backup"));
    const QString outside = tdwtest::freshDir(QStringLiteral("outside"));
    const QString sentinel = QDir(outside).filePath(QStringLiteral("sentinel.txt"));
    putSettingsChoosing(chosen);
    const struct
    {
        QString path;
        mode_t before;
        mode_t after;
    } rows[] = {
        {QDir(data).filePath(QStringLiteral("Mail/acct/1.eml")), 0644, 0600},
        {QDir(data).filePath(QStringLiteral("Mail/acct")), 0755, 0700},
        {QDir(data).filePath(QStringLiteral("Store Backups/2026-01-01 00-00-00/TidewellData.sqlite3")), 0644, 0600},
        {data, 0755, 0700},
        {QDir(config).filePath(QStringLiteral("defaults.plist")), 0644, 0600},
        {QDir(chosen).filePath(QStringLiteral("Google Drive/acct/Plan/1/Plan.pdf")), 0444, 0400}, // locked
        {QDir(chosen).filePath(QStringLiteral("Google Drive")), 0755, 0700},
        {chosen, 0755, 0700},
        {sentinel, 0644, 0644},
        {outside, 0755, 0755},
    };
    // Files first (their folders are made on the way), then every mode.
    for (const auto &row : rows) {
        if (!QFileInfo::exists(row.path))
            putFile(row.path);
    }
    for (const auto &row : rows)
        ASSERT_EQ(::chmod(QFile::encodeName(row.path).constData(), row.before), 0) << qPrintable(row.path);
    ASSERT_TRUE(QFile::link(outside, QDir(chosen).filePath(QStringLiteral("Google Drive/linked"))));
    ::umask(savedUmask);

    startAndEnd();
    for (const auto &row : rows)
        EXPECT_EQ(modeOf(row.path), row.after) << qPrintable(row.path);

    // Once: a second start walks no more.
    const QString later = QDir(data).filePath(QStringLiteral("Mail/acct/1.eml"));
    ASSERT_EQ(::chmod(QFile::encodeName(later).constData(), 0640), 0);
    startAndEnd();
    EXPECT_EQ(modeOf(later), mode_t(0640));
}

// A second start, and opening the launch URL, find the running program, ask it
// forward and end; the running one carries on.
TEST(TDWStartup, ALaterStartOrTheLaunchUrlActivatesTheRunningProgramAndEnds)
{
    // Its own start, not one an earlier test in this process logged in the
    // same data folder: a later start made before this one has claimed the
    // single instance would be the running one instead.
    const qsizetype startsBefore = startsLogged();
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TDW_APP_PROGRAM), {});
    ASSERT_TRUE(app.waitForStarted(30000));
    ASSERT_TRUE(startLoggedAgain(app, startsBefore));
    // Started means listening for later starts.
    const QString socket = QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                               .filePath(QStringLiteral("org.tidewell.Tidewell/instance"));
    ASSERT_TRUE(tdwtest::waitUntil([&] { return QFileInfo::exists(socket); }, std::chrono::seconds(30)));

    for (const QStringList &arguments : {QStringList{}, QStringList{QStringLiteral("org.tidewell.Tidewell.launch:")}}) {
        QProcess later;
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(QStringLiteral(TDW_APP_PROGRAM), arguments);
        ASSERT_TRUE(later.waitForStarted(30000));
        EXPECT_TRUE(later.waitForFinished(60000)) << qPrintable(arguments.join(QLatin1Char(' ')));
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 0);
        EXPECT_EQ(app.state(), QProcess::Running);
    }
    app.kill();
    app.waitForFinished(30000);
}

// A restart from the preferences starts the program again with the running
// one's process id; the new one waits, bounded, for the old one to end before
// it claims the single instance (else it would only bring the dying one
// forward and end). An old one that takes 3 s to end gives exactly one new
// running instance; one that never ends gives none, and a log line.
TEST(TDWStartup, ARestartedProgramWaitsForTheOldOneBounded)
{
    const QString logPath = QDir(tidewellFolder(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Logs/Tidewell.log"));
    const auto startOld = [&](QProcess &old) {
        const qsizetype before = startsLogged();
        old.setProcessChannelMode(QProcess::ForwardedChannels);
        old.start(QStringLiteral(TDW_APP_PROGRAM), {});
        return old.waitForStarted(30000) && startLoggedAgain(old, before);
    };
    const auto restartOf = [](QProcess &restarted, const QProcess &old, const QString &boundMs) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!boundMs.isEmpty())
            environment.insert(QStringLiteral("TDW_RESTART_WAIT_MS"), boundMs);
        restarted.setProcessEnvironment(environment);
        restarted.setProcessChannelMode(QProcess::ForwardedChannels);
        restarted.start(QStringLiteral(TDW_APP_PROGRAM), {QStringLiteral("--wait-for-pid"), QString::number(old.processId())});
        return restarted.waitForStarted(30000);
    };

    // The old instance ends 3 s after the restart began.
    QProcess old;
    ASSERT_TRUE(startOld(old));
    const qsizetype startsBefore = startsLogged();
    QProcess restarted;
    ASSERT_TRUE(restartOf(restarted, old, {}));
    // Real-time waits on purpose, the bounded wait being what is tested: the
    // new instance still waits 3 s on, and once started stays the one instance.
    QThread::sleep(3);
    EXPECT_EQ(restarted.state(), QProcess::Running);
    EXPECT_EQ(startsLogged(), startsBefore);
    old.terminate();
    if (!old.waitForFinished(30000))
        old.kill();
    EXPECT_TRUE(startLoggedAgain(restarted, startsBefore));
    QThread::msleep(500);
    EXPECT_EQ(restarted.state(), QProcess::Running);
    EXPECT_EQ(startsLogged(), startsBefore + 1);
    restarted.kill();
    restarted.waitForFinished(30000);

    // An old instance that never ends: the restart gives up and starts nothing.
    QProcess stuck;
    ASSERT_TRUE(startOld(stuck));
    const qsizetype startsWithStuck = startsLogged();
    QProcess givingUp;
    ASSERT_TRUE(restartOf(givingUp, stuck, QStringLiteral("300")));
    EXPECT_TRUE(givingUp.waitForFinished(60000));
    EXPECT_EQ(givingUp.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(givingUp.exitCode(), 1);
    EXPECT_EQ(startsLogged(), startsWithStuck);
    EXPECT_EQ(stuck.state(), QProcess::Running);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(
        QStringLiteral("ERROR: Not restarting: the previous Tidewell (process %1) did not end").arg(stuck.processId()).toUtf8()));
    stuck.kill();
    stuck.waitForFinished(30000);
}

} // namespace

// Start-up moves a user whose older setup started the program itself at
// login over to the login launcher.
TEST(TDWStartup, StartingMovesAnOldLoginEntryToTheLauncher)
{
    const QString autostart = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("autostart"));
    const QString old = QDir(autostart).filePath(QStringLiteral("Tidewell.desktop"));
    const QString launcher = QDir(autostart).filePath(QStringLiteral("org.tidewell.TidewellLoginItem.desktop"));
    putFile(old);
    QFile entry(old);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Tidewell\nExec=/opt/Tidewell/tidewell\n");
    entry.close();

    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TDW_APP_PROGRAM), {});
    ASSERT_TRUE(app.waitForStarted(30000));
    tdwtest::waitUntil([&] { return QFileInfo::exists(launcher) || app.state() != QProcess::Running; }, std::chrono::seconds(30));
    app.kill();
    app.waitForFinished(30000);

    EXPECT_TRUE(QFileInfo::exists(launcher));
    EXPECT_FALSE(QFileInfo::exists(old));
}

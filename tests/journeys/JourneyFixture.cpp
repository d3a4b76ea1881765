/*
 * Sets up a throwaway world for each journey and runs the journey against the real program. SetUp
 * gives the test its own home and data, cache and state folders, starts fresh demo servers and
 * exports the environment the program reads. journey() starts the program on the GUI thread and
 * hands a Driver to the steps on a thread of their own, while the GUI thread spins an event loop.
 * The helpers chain Driver touches into whole user flows (first run, sign-in, backups, snapshots,
 * preferences, quitting) and read the outcome back from the status menu, the program's store, logs
 * and files. TearDown ends the program and stops the servers.
 */
#include "JourneyFixture.h"

#include "common/TDWEngineContext.h"

#include "TestSupport.h"
#include "app/TDWAppController.h"
#include "app/TDWApplication.h"
#include "app/TDWEngineStartup.h"
#include "app/TDWProgram.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWError.h"
#include "platform/store/TDWManagedObjectContext.h"
#include "prefs/TDWTidewellPrefsWindowController.h"
#include "restore/TDWRestorePaths.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "prefs/TDWRelaunch.h"
#include "ui/browser/TDWDataView.h"
#include "ui/browser/TDWSourceListView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QToolBar>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <csignal>
#include <thread>

// The journeys run under the program's own application object.
//
// The program restarting itself starts the program it runs in, this one, with
// "--wait-for-pid": a stand-in for the new instance, which writes down what it
// was given for the journey (which then starts the program again itself, as
// that instance would) and runs no journey.
std::unique_ptr<QCoreApplication> tdwtest::makeApplication(int &argc, char **argv)
{
    // Every argument after the program's own name, so the relaunch check and the log both see
    // exactly what the restart passed.
    const QStringList arguments = [&] {
        QStringList all;
        for (int i = 1; i < argc; ++i)
            all << QString::fromLocal8Bit(argv[i]);
        return all;
    }();
    // Without the wait-for-pid argument this is an ordinary run and gets the program's real
    // application object.
    if (!TDWRelaunch::waitForPidArgument(arguments))
        return std::make_unique<TDWApplication>(argc, argv);
    QFile log(qEnvironmentVariable("TDW_JOURNEY_RELAUNCH_LOG"));
    if (log.open(QIODevice::Append))
        log.write(QStringLiteral("%1 %2\n").arg(::getpid()).arg(arguments.join(QLatin1Char(' '))).toUtf8());
    GTEST_FLAG_SET(filter, "-*");
    return std::make_unique<QCoreApplication>(argc, argv);
}

namespace journey {

namespace {

// Set by SetUp and cleared by TearDown, so servers() and the helpers that use it only work while a
// test is running.
demotest::DemoServers *s_servers = nullptr;

} // namespace

// Reads the item texts of the menu bar's top-level menu titled exactly "Status", in menu order;
// gives an empty list for a null window or a window without a menu bar. Other code calls it inside
// gui() or waitFor() because it touches widgets.
QStringList JourneyFixture::statusMenuTexts(QWidget *mainWindow)
{
    QStringList texts;
    auto *bar = mainWindow ? mainWindow->findChild<QMenuBar *>() : nullptr;
    if (!bar)
        return texts;
    for (QAction *title : bar->actions())
        if (title->menu() && title->text() == QLatin1String("Status"))
            for (QAction *item : title->menu()->actions())
                texts << item->text();
    return texts;
}

namespace {

// The menu's line about the most recent cycle.
QString statusLine(const QStringList &texts)
{
    // Takes the first entry that either starts with the cycle prefix or reads exactly "Not backed
    // up"; gives an empty string when neither is present, and that empty string still compares as
    // a value in backUpNow.
    for (const QString &text : texts)
        if (text.startsWith(QLatin1String("Most recent backup cycle")) || text == QLatin1String("Not backed up"))
            return text;
    return {};
}

} // namespace

JourneyFixture::JourneyFixture() = default;

JourneyFixture::~JourneyFixture() = default;

// Null outside SetUp..TearDown.
demotest::DemoServers *JourneyFixture::servers()
{
    return s_servers;
}

void JourneyFixture::SetUp()
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    // One folder per suite and test, for example tests/journeys/pictures/Suite.Name under
    // TDW_BINARY_ROOT; it is cleared first so pictures from an earlier run never mix with this
    // one's numbering.
    m_pictures = QDir(qEnvironmentVariable("TDW_BINARY_ROOT")).filePath(QStringLiteral("tests/journeys/pictures/%1.%2").arg(test->test_suite_name(), test->name()));
    QDir(m_pictures).removeRecursively();

    // What scripts/demo sets up before it starts the program.
    home = tdwtest::freshDir(QStringLiteral("home"));
    // HOME must be set before anything reads it, because the browser log, pid file, relaunch log
    // and user folders are all placed under it.
    qputenv("HOME", QFile::encodeName(home));
    // Throwaway data, cache and state folders of the journey's own, so that
    // a journey run after another in the same process finds no account,
    // store or credential of the one before (the settings folder is already
    // the test's own).
    for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QFile::encodeName(tdwtest::freshDir(QString::fromLatin1(name).toLower())));
    // Each test gets fresh servers; if they fail to start, the ASSERT returns from SetUp and the
    // test body does not run, but TearDown still stops and deletes them.
    s_servers = new demotest::DemoServers;
    ASSERT_TRUE(s_servers->start());
    s_servers->exportProgramEnvironment();
    qputenv("TDW_KEYRING", "file");
    // Written to the settings file before the program starts, so the first start already points at
    // the demo IMAP host.
    writeSetting(QStringLiteral("Hostname"), s_servers->imapHostname());
    // The user's web browser: it keeps the addresses the program opens.
    qputenv("BROWSER", QFile::encodeName(tdwtest::sourcePath(QStringLiteral("tests/journeys/browser.sh"))));
    // The script named by BROWSER appends each address it is given to this log; answerSignIn polls
    // it for sign-in pages.
    qputenv("TDW_JOURNEY_BROWSER_LOG", QFile::encodeName(browserLog()));
    // As scripts/demo follows a restart.
    qputenv(TDWRelaunch::PidFileVariable, QFile::encodeName(restartPidFile()));
    qputenv("TDW_JOURNEY_RELAUNCH_LOG", QFile::encodeName(QDir(home).filePath(QStringLiteral("relaunches.log"))));
}

void JourneyFixture::TearDown()
{
    // The drop target was started detached, so it would outlive the test; it is stopped by the pid
    // startDetached returned.
    if (m_dropTargetPid > 0)
        ::kill(static_cast<pid_t>(m_dropTargetPid), SIGTERM);
    endProgram();
    // Gives events posted while the program ended a chance to run before the servers it talked to
    // go away.
    QCoreApplication::processEvents();
    if (s_servers)
        s_servers->stop();
    delete s_servers;
    s_servers = nullptr;
    // Pictures are kept when the test failed or when TDW_KEEP_JOURNEY_PICTURES is set.
    if (!HasFailure() && qEnvironmentVariableIsEmpty("TDW_KEEP_JOURNEY_PICTURES"))
        QDir(m_pictures).removeRecursively();
}

void JourneyFixture::writeSetting(const QString &key, const QVariant &value)
{
    // Writes straight to the settings file; a failed synchronize fails the test and returns early.
    TDWUserDefaults settings(TDWEngineStartup::settingsFile());
    settings.setObject(value, key);
    ASSERT_TRUE(settings.synchronize());
}

bool JourneyFixture::startProgram()
{
    // Cleared before the new program is made, so startAgain waits for this instance's ended signal
    // and not the one before.
    m_ended = false;
    m_program = std::make_unique<TDWProgram>();
    QObject::connect(m_program.get(), &TDWProgram::ended, [this] { m_ended = true; });
    // start() reports an error as a value; an empty result means the program came up.
    return !m_program->start().has_value();
}

void JourneyFixture::endProgram()
{
    // The shared preferences window controller outlives the program's objects, so it is deleted
    // here, and only when a controller and a shared instance both exist.
    if (m_program && m_program->controller() && TDWTidewellPrefsWindowController::hasSharedPrefsWindowController())
        delete TDWTidewellPrefsWindowController::sharedPrefsWindowController(m_program->controller()->engine());
    m_program.reset();
    // Done after the program is gone, so the next start looks up its folders afresh.
    TDWFileMgr::reset();
}

void JourneyFixture::startAgain(Driver &d, const std::function<void()> &whileEnded)
{
    // Four minutes (240000 ms), longer than the usual one-minute limit.
    d.waitFor([&] { return m_ended; }, QStringLiteral("the program to end"), 240000);
    // What the end of its process would take along: the program, the only
    // window that outlives its objects, and the folders it had found.
    d.gui([&] { endProgram(); });
    // Runs on the journey thread while no program exists, for example to change files or settings
    // the next start reads.
    if (whileEnded)
        whileEnded();
    // startProgram creates widgets and objects, so it runs on the GUI thread; the journey thread
    // only gets the result.
    const bool started = d.gui([&] { return startProgram(); });
    ASSERT_TRUE(started) << "the program ended at start-up";
}

QStringList JourneyFixture::relaunches() const
{
    QFile log(qEnvironmentVariable("TDW_JOURNEY_RELAUNCH_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString JourneyFixture::restartPidFile() const
{
    return QDir(home).filePath(QStringLiteral("restarted.pid"));
}

void JourneyFixture::journey(const std::function<void(Driver &)> &steps)
{
    // The program starts on this (GUI) thread before the steps' thread exists, so the first step
    // already finds its windows.
    ASSERT_TRUE(startProgram()) << "the program ended at start-up";
    Driver driver(m_pictures);
    std::atomic<bool> done = false;
    QEventLoop loop;
    // The steps run on their own thread so that a touch which opens a modal dialog does not block
    // the GUI thread that must show it.
    std::thread user([&] {
        try {
            // Abandoned only ends the steps; the helper that gave up has already recorded the
            // failure.
            steps(driver);
        } catch (const Driver::Abandoned &) {
        }
        // Taken on the journey thread, so it shows whatever dialog or window was open when things
        // went wrong.
        if (HasFailure())
            driver.picture(QStringLiteral("at-the-failure"));
        // Set before quit is queued, so when exec returns the while condition is already false.
        done = true;
        // Queued, so quit runs on the GUI thread inside the loop.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Modal dialogs run their own loops beneath this one; the journey's end stops it.
    while (!done)
        loop.exec();
    // Joined only after the loop has stopped, so the thread never outlives the driver and lambdas
    // it captured.
    user.join();
}

JourneyFixture::DropTarget JourneyFixture::startDropTarget(Driver &d)
{
    // The "Dropped" user folder is emptied each time; middle is filled in once the target reports
    // where it is.
    DropTarget target{userFolder(QStringLiteral("Dropped")), {}};
    // At the screen's right edge, beside the windows the program centres.
    EXPECT_TRUE(QProcess::startDetached(QStringLiteral(TDW_JOURNEY_DROP_TARGET), {target.folder, QStringLiteral("1200"), QStringLiteral("560")},
                                        QString(), &m_dropTargetPid));
    // The target writes "x y" here once its window is up; for example "1250 600" becomes
    // QPoint(1250, 600), and a missing number becomes 0.
    const QString placed = QDir(target.folder).filePath(QStringLiteral("target"));
    d.waitFor([&] { return QFile::exists(placed); }, QStringLiteral("the drop target's window"));
    QFile file(placed);
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> xy = file.readAll().split(' ');
        target.middle = QPoint(xy.value(0).toInt(), xy.value(1).toInt());
    }
    return target;
}

QStringList JourneyFixture::waitForDrop(Driver &d, const DropTarget &target, int n) const
{
    // The target writes drop-N.done for its Nth drop, for example drop-2.done for n = 2, with one
    // line per dropped entry; blank lines are dropped.
    const QString done = QDir(target.folder).filePath(QStringLiteral("drop-%1.done").arg(n));
    d.waitFor([&] { return QFile::exists(done); }, QStringLiteral("drop %1 on the drop target").arg(n));
    QFile file(done);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray JourneyFixture::sampleDriveFile(const QString &title) const
{
    // Goes through lists.data.<account address>.docs.files and returns the content of the first
    // entry with this title as UTF-8; any missing level leaves the loop empty and the test gets a
    // failure.
    QFile file(QDir(s_servers->folder()).filePath(QStringLiteral("sample/google.json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QJsonObject data = QJsonDocument::fromJson(file.readAll())[QStringLiteral("lists")][QStringLiteral("data")][demotest::DemoServers::Address].toObject();
    for (const QJsonValue &value : data[QStringLiteral("docs")][QStringLiteral("files")].toArray())
        if (value[QStringLiteral("title")].toString() == title)
            return value[QStringLiteral("content")].toString().toUtf8();
    ADD_FAILURE() << "the sample has no Drive file " << title.toStdString();
    return {};
}

int JourneyFixture::sampleMessageCount(const QString &folder, const QString &mailbox) const
{
    int count = 0;
    // Adds up the files in the cur and new subfolders of sample/<mailbox>/main/<folder>; a missing
    // folder counts as 0.
    for (const char *part : {"cur", "new"})
        count += QDir(QDir(s_servers->folder()).filePath(QStringLiteral("sample/%1/main/%2/%3").arg(mailbox, folder, QLatin1String(part))))
                     .entryList(QDir::Files)
                     .size();
    return count;
}

QHash<QString, QByteArray> JourneyFixture::filesUnder(const QString &folder)
{
    QHash<QString, QByteArray> files;
    // Walks every subfolder, hidden files included; the keys are relative paths, so
    // <folder>/a/b.txt becomes "a/b.txt". Files that cannot be read are left out.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

QString JourneyFixture::browserLog() const
{
    return QDir(home).filePath(QStringLiteral("browser.log"));
}

QString JourneyFixture::dataFolder() const
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Tidewell"));
}

QString JourneyFixture::userFolder(const QString &name) const
{
    // Emptied and recreated on every call, so each caller starts with an empty folder.
    const QString folder = QDir(home).filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

void JourneyFixture::answerSignIn(Driver &d, const QString &decision, const QStringList &fields)
{
    QString address;
    // Waits until the log holds one more sign-in line (a line containing "/o/oauth2/") than have
    // been answered; with one already answered it takes index 1. value() gives an empty string
    // until that line exists, so the wait goes on.
    d.waitFor(
        [&] {
            QFile log(browserLog());
            if (!log.open(QIODevice::ReadOnly))
                return false;
            QStringList signIns;
            for (const QByteArray &line : log.readAll().split('\n'))
                if (line.contains("/o/oauth2/"))
                    signIns << QString::fromUtf8(line);
            address = signIns.value(m_signInsAnswered);
            return !address.isEmpty();
        },
        QStringLiteral("the sign-in page in the browser"));
    // Counted before the answer is sent, so a failed answer is not offered to the next call again.
    ++m_signInsAnswered;
    QProcess browser;
    // consent.py acts for the user in the browser: it gets the address, the decision and any extra
    // fields, must exit with 0 and print an answer starting with "200".
    browser.start(QStringLiteral("python3"), QStringList{tdwtest::sourcePath(QStringLiteral("tests/journeys/consent.py")), address, decision} + fields);
    ASSERT_TRUE(browser.waitForFinished(90000)) << "the browser did not finish";
    EXPECT_EQ(browser.exitCode(), 0) << browser.readAllStandardError().toStdString();
    const QString answer = QString::fromUtf8(browser.readAllStandardOutput());
    EXPECT_TRUE(answer.startsWith(QLatin1String("200"))) << answer.toStdString();
}

void JourneyFixture::addAccount(Driver &d, QWidget *prefs, const QString &username)
{
    d.click(d.child<QAbstractButton>(prefs, QStringLiteral("addButton")));
    QWidget *sheet = d.waitForWindow([](QWidget *w) { return w->objectName() == QLatin1String("accountSheet"); }, QStringLiteral("the account sheet"));
    d.type(d.child<QLineEdit>(sheet, QStringLiteral("usernameField")), username);
    d.click(d.child<QAbstractButton>(sheet, QStringLiteral("continue")));
    // Waits for the browser instructions, so the sign-in is answered only once the sheet is
    // waiting for it.
    d.child<QWidget>(sheet, QStringLiteral("browserInstructions"));
    answerSignIn(d, QStringLiteral("allow"), {QStringLiteral("email=") + username});
    tickEveryLabel(d, sheet);
    d.click(d.child<QAbstractButton>(sheet, QStringLiteral("continue")));
}

void JourneyFixture::tickEveryLabel(Driver &d, QWidget *window)
{
    QCheckBox *customLabels = nullptr;
    // The label page can take a while to appear, hence four minutes.
    d.waitFor([&] { return (customLabels = window->findChild<QCheckBox *>(QStringLiteral("customLabels"))) && customLabels->isVisible(); },
              QStringLiteral("the label page"), 240000);
    ASSERT_TRUE(customLabels);
    d.picture(QStringLiteral("labels"));
    auto *unlabeled = d.child<QCheckBox>(window, QStringLiteral("unlabeled"));
    // Ticked only when not already ticked, since a click would clear it.
    if (!d.gui([&] { return unlabeled->isChecked(); }))
        d.click(unlabeled);
    // A tristate box: a click or two, until every label is ticked.
    for (int clicks = 0; clicks < 2 && d.gui([&] { return customLabels->checkState() != Qt::Checked; }); ++clicks) {
        const Qt::CheckState before = d.gui([&] { return customLabels->checkState(); });
        d.click(customLabels);
        d.waitFor([&] { return customLabels->checkState() != before; }, QStringLiteral("the labels box to change"));
    }
    EXPECT_EQ(d.gui([&] { return customLabels->checkState(); }), Qt::Checked);
}

void JourneyFixture::firstRun(Driver &d, const QStringList &decisions)
{
    QWidget *welcome = d.window(QStringLiteral("Welcome to Tidewell"));
    ASSERT_TRUE(welcome);
    d.picture(QStringLiteral("first-run-settings"));
    d.click(d.child<QAbstractButton>(welcome, QStringLiteral("continue")));
    QLineEdit *address = nullptr;
    // Waiting for this field means Continue has moved the window on to the account page.
    address = d.child<QLineEdit>(welcome, QStringLiteral("usernameField"));
    ASSERT_TRUE(address);
    d.type(address, demotest::DemoServers::Address);
    // Each service box is clicked only when unticked, so every service ends up on.
    for (const char *service : {"mail", "docs", "contacts", "calendar", "tasks"}) {
        auto *box = d.child<QCheckBox>(welcome, QString::fromLatin1(service));
        if (!d.gui([&] { return box->isChecked(); }))
            d.click(box);
    }
    // Typed keys are posted, so the picture waits until the field really shows the address.
    d.waitFor([&] { return address->text() == demotest::DemoServers::Address; }, QStringLiteral("the typed address"));
    d.picture(QStringLiteral("first-run-account"));
    // One sign-in per decision, in order; a decision other than allow leaves the window on the
    // account page, and the next Continue asks again.
    for (const QString &decision : decisions) {
        d.click(d.child<QAbstractButton>(welcome, QStringLiteral("continue")));
        answerSignIn(d, decision);
        if (decision != QLatin1String("allow")) {
            // The refusal is told on the account page, whose Continue asks again.
            QAbstractButton *next = d.child<QAbstractButton>(welcome, QStringLiteral("continue"));
            d.waitFor([&] { return address->isVisible() && next->isVisible() && next->isEnabled(); },
                      QStringLiteral("the account page after the refusal"));
            d.picture(QStringLiteral("first-run-refused"));
        }
    }
    tickEveryLabel(d, welcome);
    d.click(d.child<QAbstractButton>(welcome, QStringLiteral("continue")));

    QWidget *main = mainWindow(d);
    // Without a tray, the program says once where its status went.
    if (QMessageBox *notice = d.messageBox(QStringLiteral("no area for status icons"))) {
        d.picture(QStringLiteral("no-tray-notice"));
        d.clickButton(notice, QStringLiteral("OK"));
    }
    // Up to ten minutes (600000 ms): done means a line about the most recent cycle and the Back Up
    // Now item back in the menu.
    d.waitFor(
        [&] {
            const QStringList texts = statusMenuTexts(main);
            return statusLine(texts).startsWith(QLatin1String("Most recent backup cycle")) && texts.contains(QStringLiteral("Back Up Now"));
        },
        QStringLiteral("the end of the first backup"), 600000);
    d.picture(QStringLiteral("first-backup-done"));
}

void JourneyFixture::backUpNow(Driver &d)
{
    QWidget *main = mainWindow(d);
    // Taken before the menu is used, so any change in the line shows that a run took place.
    const QString before = statusLine(d.gui([&] { return statusMenuTexts(main); }));
    d.chooseFromMenuBar(main, QStringLiteral("Status"), QStringLiteral("Back Up Now"));
    // A quick run may end before "Stop Backing Up" is ever seen, so a changed status line counts
    // as a start too.
    d.waitFor(
        [&] {
            const QStringList texts = statusMenuTexts(main);
            return texts.contains(QStringLiteral("Stop Backing Up")) || statusLine(texts) != before;
        },
        QStringLiteral("the backup run to start"));
    // Back Up Now reappears when the run is over; ten minutes.
    d.waitFor([&] { return statusMenuTexts(main).contains(QStringLiteral("Back Up Now")); }, QStringLiteral("the end of the backup run"), 600000);
}

void JourneyFixture::changeServers() const
{
    // Asks both demo servers to change their data: one gets a run with count 2, the IMAP control
    // server a run at its own port. Each post must return a value.
    ASSERT_TRUE(s_servers->postGoogleControl(QStringLiteral("run"), QJsonObject{{QStringLiteral("count"), 2}}).has_value());
    ASSERT_TRUE(demotest::DemoServers::post(QStringLiteral("http://127.0.0.1:%1/").arg(s_servers->value(QStringLiteral("IMAP_CONTROL_PORT"))),
                                            R"({"op": "run"})")
                    .has_value());
}

void JourneyFixture::chooseSnapshot(Driver &d, bool current) const
{
    QWidget *main = mainWindow(d);
    d.clickButton(main, QStringLiteral("Snapshots"));
    QWidget *chooser = d.waitForWindow([](QWidget *w) { return w->inherits("TDWFluxCapacitorViewController"); }, QStringLiteral("the snapshot chooser"));
    d.picture(QStringLiteral("snapshot-chooser"));
    if (current) {
        // The first radio button picks the current state and the second one a past backup; value()
        // gives null when there are fewer buttons.
        d.click(d.gui([&] { return chooser->findChildren<QRadioButton *>().value(0); }));
    } else {
        d.click(d.gui([&] { return chooser->findChildren<QRadioButton *>().value(1); }));
        auto *backups = d.gui([&] { return chooser->findChild<QListWidget *>(); });
        // The list fills only after the second button is chosen, so the wait is for an enabled
        // list with at least one entry.
        d.waitFor([&] { return backups->isEnabled() && backups->count() > 0; }, QStringLiteral("the day's backups in the chooser"));
        // Newest first: the account's first backup is the day's last entry.
        const QString first = d.gui([&] { return backups->item(backups->count() - 1)->text(); });
        d.clickRow(backups, first);
    }
    d.clickButton(chooser, QStringLiteral("OK"));
    // A past snapshot shows a title starting with "… Backups from" and the current one does not;
    // != current waits for the title that matches the choice.
    d.waitFor([&] { return main->windowTitle().startsWith(QLatin1String("Tidewell Backups from")) != current; }, QStringLiteral("the browser at the chosen snapshot"));
}

QWidget *JourneyFixture::preferences(Driver &d, const QString &pane) const
{
    // Opened from the menu only when not already shown, so chaining panes reuses one window.
    if (!d.isShown(QStringLiteral("Preferences")))
        d.chooseFromMenuBar(mainWindow(d), QStringLiteral("Tidewell"), QStringLiteral("Preferences…"));
    QWidget *prefs = d.window(QStringLiteral("Preferences"));
    auto *bar = d.child<QToolBar>(prefs, QStringLiteral("DBPreferencesToolbar"));
    // The pane's button is the toolbar widget of the action whose object name is the pane; null
    // fails the EXPECT.
    QWidget *button = d.gui([&] {
        auto *item = bar->findChild<QAction *>(pane);
        return item ? bar->widgetForAction(item) : nullptr;
    });
    EXPECT_TRUE(button) << pane.toStdString();
    d.click(button);
    // Waits for "<pane>Pane" to be visible, proof the click switched panes.
    d.child<QWidget>(prefs, pane + QStringLiteral("Pane"));
    return prefs;
}

void JourneyFixture::closePreferences(Driver &d, QWidget *prefs)
{
    // A QPointer, because closing may delete the window; posted, so a close that opens its own
    // loop does not hold up the journey thread.
    QPointer<QWidget> window(prefs);
    d.post([window] {
        if (window)
            window->close();
    });
    d.waitFor([&] { return !window || !window->isVisible(); }, QStringLiteral("the preferences window to close"));
}

QString JourneyFixture::shownSetting(QWidget *widget)
{
    // A combo box shows its current text; a button shows its checked state as "1" or "0".
    if (auto *menu = qobject_cast<QComboBox *>(widget))
        return menu->currentText();
    return QString::number(qobject_cast<QAbstractButton *>(widget)->isChecked());
}

QHash<QString, QString> JourneyFixture::changePreferences(Driver &d, const PaneSettings &panes)
{
    QHash<QString, QString> chosen;
    // Each named setting changes by one step and its new shown value is recorded under its name
    // for expectPreferences.
    for (const auto &[pane, names] : panes) {
        QWidget *prefs = preferences(d, pane);
        for (const QString &name : names) {
            auto *widget = d.child<QWidget>(prefs, name);
            const QString before = d.gui([&] { return shownSetting(widget); });
            if (auto *menu = qobject_cast<QComboBox *>(widget)) {
                // The arrow keys choose the next entry, as a click in the open menu does.
                const bool last = d.gui([&] { return menu->currentIndex() == menu->count() - 1; });
                d.key(menu, last ? Qt::Key_Up : Qt::Key_Down);
            } else {
                d.click(widget);
            }
            // Key and click are posted, so the value is read only after the widget shows the
            // change.
            d.waitFor([&] { return shownSetting(widget) != before; }, QStringLiteral("“%1” changed").arg(name));
            chosen.insert(name, d.gui([&] { return shownSetting(widget); }));
        }
        d.picture(QStringLiteral("changed-") + pane);
        closePreferences(d, prefs);
    }
    return chosen;
}

void JourneyFixture::expectPreferences(Driver &d, const PaneSettings &panes, const QHash<QString, QString> &chosen)
{
    for (const auto &[pane, names] : panes) {
        QWidget *prefs = preferences(d, pane);
        d.picture(QStringLiteral("reopened-") + pane);
        for (const QString &name : names) {
            auto *widget = d.child<QWidget>(prefs, name);
            // A name missing from chosen compares against an empty string.
            EXPECT_EQ(d.gui([&] { return shownSetting(widget); }), chosen.value(name)) << name.toStdString();
        }
        closePreferences(d, prefs);
    }
}

void JourneyFixture::quitAndStartAgain(Driver &d, const std::function<void()> &whileQuit)
{
    d.chooseFromMenuBar(mainWindow(d), QStringLiteral("Tidewell"), QStringLiteral("Quit Tidewell"));
    // Quitting asks for confirmation; its Quit button ends the program, and startAgain waits for
    // that end.
    d.clickButton(d.messageBox(QStringLiteral("Quit Tidewell?")), QStringLiteral("Quit"));
    startAgain(d, whileQuit);
}

JourneyFixture::BackedUpFiles JourneyFixture::backedUpFiles() const
{
    BackedUpFiles files;
    // A fresh context from the master store; when none can be made, a single explanatory entry is
    // put in missing.
    const std::unique_ptr<TDWManagedObjectContext> moc = m_program->controller()->engine().masterStore().newMoc();
    if (!moc) {
        files.missing << QStringLiteral("(the stores could not be read)");
        return files;
    }
    TDWError error;
    // Only revisions whose backup completed; a failed query adds its error to missing and counts
    // nothing.
    const auto revisions = TDWDocRev::allWithBackupComplete(*moc, &error);
    if (!revisions)
        files.missing << error.description();
    for (const TDWDocRev::Ptr &revision : revisions.value_or(QList<TDWDocRev::Ptr>())) {
        ++files.backedUp;
        const std::shared_ptr<TDWDoc> doc = revision->doc();
        TDWError notThere;
        // A revision counts as missing when it has no document or when its file path does not
        // resolve in that service's backed-up items folder.
        if (!doc || TDWRestorePaths::sourceInItemsFolder(TDWFileMgr::backedUpItemsPathForService(doc->service()), revision->filePath(), &notThere).isEmpty())
            files.missing << revision->filePath();
    }
    // Reset before the context is destroyed, so it holds none of the objects it fetched.
    moc->reset();
    return files;
}

QStringList JourneyFixture::statusMenu(Driver &d) const
{
    QWidget *main = mainWindow(d);
    return d.gui([&] { return statusMenuTexts(main); });
}

QWidget *JourneyFixture::mainWindow(Driver &d) const
{
    // The backup browser is a main window whose title starts with "… Backups", and that covers the
    // snapshot titles as well.
    return d.waitForWindow([](QWidget *w) { return qobject_cast<QMainWindow *>(w) && w->windowTitle().startsWith(QLatin1String("Tidewell Backups")); },
                           QStringLiteral("the backup browser"));
}

QAbstractItemView *JourneyFixture::sourceTree(Driver &d) const
{
    QWidget *main = mainWindow(d);
    return d.gui([&] { return main->findChild<TDWSourceListView *>(); });
}

QAbstractItemView *JourneyFixture::itemList(Driver &d) const
{
    QWidget *main = mainWindow(d);
    return d.gui([&] { return main->findChild<TDWDataView *>(); });
}

QString JourneyFixture::countLine(QWidget *main)
{
    // The first visible label ending in " Items" or " Item", for example "3 Items" or "1 Item"; an
    // empty string when there is none.
    for (const QLabel *label : main->findChildren<QLabel *>())
        if (label->isVisible() && (label->text().endsWith(QLatin1String(" Items")) || label->text().endsWith(QLatin1String(" Item"))))
            return label->text();
    return {};
}

} // namespace journey

// The preferences window as the application's start-up wires it: its panes,
// the pane it remembers, the settings each control writes (read back from the
// settings file by Python's plistlib), the accounts table, and restarting.
#include "AppTestSupport.h"
#include "TestSupport.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWBackupScheduler.h"
#include "app/TDWWindowRegistry.h"
#include "common/BKSNotUtils.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "loginitem/TDWLoginItemMgr.h"
#include "platform/desktop/TDWFileManager.h"
#include "platform/foundation/TDWMainThread.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/keychain/TDWKeyring.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "prefs/TDWAccountDeleteConfirmationWindowController.h"
#include "prefs/TDWAccountPrefCellView.h"
#include "prefs/TDWAccountPrefController.h"
#include "prefs/TDWAccountTable.h"
#include "prefs/TDWAdvancedPrefsController.h"
#include "prefs/TDWGeneralPrefsController.h"
#include "prefs/TDWRelaunch.h"
#include "prefs/TDWRuleSheetController.h"
#include "prefs/TDWTidewellPrefsWindowController.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "ui/accounts/TDWAuthViewController.h"
#include "ui/common/TDWContentView.h"
#include "FileDialogAnswer.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>

#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Prefs = TDWTidewellPrefsWindowController;

const QString Alice = QStringLiteral("alice@example.com");
const QString Bob = QStringLiteral("bob@example.com");
const QString Carol = QStringLiteral("carol@example.com");

// The keyring of a desktop whose keyring is locked: every question waits for
// the unlock prompt, until the test dismisses it, then has no answer.
class LockedKeyring : public TDWKeyringBackend
{
public:
    QString name() const override { return QStringLiteral("locked"); }
    TDWKeyringStatus find(const QString &, const QString &, QByteArray *, TDWError *) override
    {
        std::unique_lock lock(m_mutex);
        // The bound only keeps a program that waits for the answer from hanging the test.
        m_dismissedChanged.wait_for(lock, std::chrono::seconds(30), [this] { return m_dismissed; });
        ++m_answered;
        return TDWKeyringStatus::Unavailable;
    }
    void dismissPrompt()
    {
        {
            std::lock_guard lock(m_mutex);
            m_dismissed = true;
        }
        m_dismissedChanged.notify_all();
    }
    int answered()
    {
        std::lock_guard lock(m_mutex);
        return m_answered;
    }
    bool store(const QString &, const QString &, const QByteArray &, TDWError *) override { return false; }
    TDWKeyringStatus remove(const QString &, const QString &, TDWError *) override { return TDWKeyringStatus::Unavailable; }

private:
    std::mutex m_mutex;
    std::condition_variable m_dismissedChanged;
    bool m_dismissed = false;
    int m_answered = 0;
};

// The desktop's file manager on the test's private session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;

public slots:
    void ShowItems(const QStringList &uris, const QString &) { shown.append(uris); }
};

// The desktop's handler of one scheme's links while it lives: records what is opened.
class LinkOpener : public QObject
{
    Q_OBJECT

public:
    explicit LinkOpener(QString scheme = QStringLiteral("file"))
        : m_scheme(std::move(scheme))
    {
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    ~LinkOpener() override { QDesktopServices::unsetUrlHandler(m_scheme); }

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }

private:
    const QString m_scheme;
};

class TDWPrefsWindowTest : public apptest::AppFixture
{
protected:
    void TearDown() override
    {
        if (Prefs::hasSharedPrefsWindowController())
            delete Prefs::sharedPrefsWindowController(*engine);
        TDWKeyring::setBackend(nullptr);
        AppFixture::TearDown();
    }

    // Counts the scheduler's pauses and resumes while it lives.
    struct SchedulerPauses
    {
        SchedulerPauses()
            : started(center.addObserver(TDWNotifications::OutsideOpStarted, [this](const TDWNotification &) { ++paused; }))
            , finished(center.addObserver(TDWNotifications::OutsideOpFinished, [this](const TDWNotification &) { ++resumed; }))
        {
        }
        ~SchedulerPauses()
        {
            center.removeObserver(started);
            center.removeObserver(finished);
        }
        SchedulerPauses(const SchedulerPauses &) = delete;
        SchedulerPauses &operator=(const SchedulerPauses &) = delete;

        int paused = 0;
        int resumed = 0;

    private:
        TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
        const TDWNotificationCenter::Token started;
        const TDWNotificationCenter::Token finished;
    };

    // The user's chosen backup folder "Chosen", holding a Gmail folder, in `disk`.
    QString chooseBackupFolderIn(const QString &disk)
    {
        const QString chosen = QDir(disk).filePath(QStringLiteral("Chosen"));
        EXPECT_TRUE(QDir().mkpath(QDir(chosen).filePath(QStringLiteral("Gmail"))));
        EXPECT_TRUE(controller->saveAltBackupLoc(QUrl::fromLocalFile(chosen)));
        return chosen;
    }

    // A returning user's accounts (each name made unique for the test, as the
    // keychain manager's cache lasts for the process), then start-up.
    QStringList launchWith(const QStringList &names)
    {
        static int run = 0;
        ++run;
        QStringList usernames;
        for (const QString &name : names)
            usernames << QStringLiteral("%1.%2").arg(run).arg(name);
        prepareReturningUser(usernames);
        makeController();
        launch();
        EXPECT_TRUE(startupFinished);
        return usernames;
    }

    void storeCredential(const QString &username, bool refreshTokenInvalid)
    {
        auto credential = std::make_shared<TDWCredential>();
        credential->setRefreshToken(QStringLiteral("rt-") + username);
        credential->setRefreshTokenInvalid(refreshTokenInvalid);
        ASSERT_TRUE(engine->keychain().setCredential(credential, username, true));
    }

    void setServices(const QString &username, const QStringList &services)
    {
        auto moc = engine->masterStore().newMoc();
        ASSERT_TRUE(TDWAccount::updateAccountWithUsername(*engine, username, {}, 1, services, false, *moc));
    }

    Prefs *openPrefs()
    {
        controller->windows()->showPrefsWindow();
        Prefs *prefs = Prefs::sharedPrefsWindowController(*engine);
        EXPECT_TRUE(prefs->window()->isVisible());
        return prefs;
    }

    void closePrefs()
    {
        Prefs::sharedPrefsWindowController(*engine)->window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(Prefs::hasSharedPrefsWindowController());
    }

    // The settings file as Python's plistlib reads it: each key's type name and value.
    QJsonObject settingsFile() const
    {
        engine->defaults().synchronize();
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import json, plistlib, sys\n"
                                     "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                     "print(json.dumps({k: [type(v).__name__, v] for k, v in d.items() "
                                     "if isinstance(v, (bool, int, str, float))}))"),
                      engine->defaults().path()});
        EXPECT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    // "int 7200", "bool True", "str fast": what plistlib read under the key.
    QString stored(const QJsonObject &settings, const QString &key) const
    {
        const QJsonArray entry = settings.value(key).toArray();
        if (entry.isEmpty())
            return QStringLiteral("(absent)");
        const QJsonValue value = entry.at(1);
        QString text = value.isBool() ? (value.toBool() ? QStringLiteral("True") : QStringLiteral("False"))
                       : value.isString() ? value.toString()
                                          : QString::number(value.toDouble(), 'g', 15);
        return entry.at(0).toString() + QLatin1Char(' ') + text;
    }

    TDWAccountPrefController *accounts(Prefs *prefs) const { return prefs->accountPrefsViewController(); }

    // The row's services line once the keyring's answer is in.
    static QString rowText(TDWAccountPrefController *pane, const QString &username, bool *alert = nullptr)
    {
        EXPECT_TRUE(tdwtest::waitUntil([&] { return pane->signInState(username) != TDWAccountPrefController::SignIn::Unknown; }));
        const int row = int(pane->accountUsernames().indexOf(username));
        TDWAccountPrefCellView *cell = pane->rowView(row);
        if (!cell)
            return QStringLiteral("(no row)");
        if (alert)
            *alert = cell->servicesTextIsAlert();
        return cell->servicesField()->text();
    }

    static void press(QWidget *widget, Qt::Key key, const QString &text = {})
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(widget, &event);
    }
};

TEST_F(TDWPrefsWindowTest, PanesComeInOrderAndTheWindowRemembersTheOneChosen)
{
    launchWith({QStringLiteral("a@example.com")});
    Prefs *prefs = openPrefs();
    EXPECT_EQ(prefs->toolbarIdentifiers(), (QStringList{QStringLiteral("accounts"), QStringLiteral("general"), QStringLiteral("advanced")}));
    QStringList labels;
    for (QAction *item : prefs->toolbar()->actions())
        labels << item->text();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Google Accounts"), QStringLiteral("General"), QStringLiteral("Advanced")}));
    // First opening: the first pane, chosen in the toolbar.
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("accounts"));
    EXPECT_TRUE(prefs->toolbarItem(QStringLiteral("accounts"))->isChecked());
    EXPECT_EQ(prefs->window()->windowTitle(), QStringLiteral("Preferences"));

    // Shown by other means: not remembered.
    prefs->displayViewForIdentifier(QStringLiteral("general"), false);
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("general"));
    EXPECT_TRUE(engine->defaults().objectForKey(TDWSettingsKeys::LastToolbarIdentifier).isNull());

    // Chosen from the toolbar: remembered, and the window's top edge stays.
    const int top = prefs->window()->geometry().top();
    prefs->toolbarItem(QStringLiteral("advanced"))->trigger();
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("advanced"));
    EXPECT_EQ(engine->defaults().stringForKey(TDWSettingsKeys::LastToolbarIdentifier), QStringLiteral("advanced"));
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !prefs->viewAnimation(); }));
    EXPECT_EQ(prefs->window()->geometry().top(), top);
    // An unknown pane changes nothing.
    prefs->displayViewForIdentifier(QStringLiteral("softwareupdate"), true);
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("advanced"));

    // Closed, the window goes; the next one opens where the user left.
    closePrefs();
    prefs = openPrefs();
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("advanced"));
    EXPECT_TRUE(prefs->toolbarItem(QStringLiteral("advanced"))->isChecked());
    closePrefs();

    // A pane this program does not have falls back to the first.
    engine->defaults().setString(QStringLiteral("softwareupdate"), TDWSettingsKeys::LastToolbarIdentifier);
    prefs = openPrefs();
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("accounts"));
    EXPECT_TRUE(prefs->toolbarItem(QStringLiteral("accounts"))->isChecked());
}

TEST_F(TDWPrefsWindowTest, EachControlWritesItsKeyWithItsType)
{
    launchWith({QStringLiteral("a@example.com")});
    // A desktop with a tray, where running in the background is offered.
    TDWPrefsEnvironment environment = Prefs::environment();
    environment.trayAvailable = [] { return true; };
    Prefs::setEnvironment(environment);
    Prefs *prefs = openPrefs();
    TDWGeneralPrefsController *general = prefs->generalPrefsController();
    TDWAdvancedPrefsController *advanced = prefs->advancedPrefsController();

    // Nothing is written before the user acts; the defaults are shown.
    EXPECT_EQ(general->keepHistoryMenu()->currentData().toLongLong(), 7776000);
    EXPECT_EQ(advanced->performBackupMenu()->currentData().toLongLong(), 3600);
    EXPECT_FALSE(advanced->backupEveryHourUntilBackupCompleteCheckbox()->isEnabled());
    EXPECT_EQ(advanced->gmailBackupRateMenu()->currentText(), QStringLiteral("Moderate"));
    EXPECT_EQ(advanced->googleDriveTimeoutMenu()->currentData().toLongLong(), 60);
    EXPECT_EQ(advanced->googleDriveSimultaneousMenu()->currentData().toLongLong(), 4);
    EXPECT_EQ(advanced->calendarAccessLevelRadioButtons()->checkedId(), 1);
    EXPECT_TRUE(general->restartNowButton()->isHidden());
    QJsonObject settings = settingsFile();
    for (const char *key : {"DeleteReferenceDeltaSeconds", "SecondsBetweenBackups", "ThrottleLevel", "showdeleted"})
        EXPECT_EQ(stored(settings, QString::fromLatin1(key)), QStringLiteral("(absent)")) << key;

    general->showDeletedCheckbox()->click();
    general->runInBackgroundCheckbox()->click();
    general->keepHistoryMenu()->setCurrentIndex(general->keepHistoryMenu()->findData(-1));
    general->handleKeepHistoryChange();
    general->lockBackupFilesCheckbox()->click();
    general->lockBackupFilesCheckbox()->click();
    advanced->performBackupMenu()->setCurrentIndex(advanced->performBackupMenu()->findData(7200));
    advanced->handlePerformBackupsChange();
    advanced->backupEveryHourUntilBackupCompleteCheckbox()->click(); // on -> off
    advanced->gmailBackupRateMenu()->setCurrentIndex(advanced->gmailBackupRateMenu()->findText(QStringLiteral("Fast")));
    advanced->handleChangeGmailBackupRateMenu();
    advanced->googleDriveTimeoutMenu()->setCurrentIndex(advanced->googleDriveTimeoutMenu()->findData(120));
    advanced->handleTimeoutChange();
    advanced->googleDriveSimultaneousMenu()->setCurrentIndex(advanced->googleDriveSimultaneousMenu()->findData(8));
    advanced->handleSimultaneousChange();
    advanced->calendarAccessLevelRadioButtons()->button(3)->click();
    prefs->toolbarItem(QStringLiteral("general"))->trigger();

    settings = settingsFile();
    EXPECT_EQ(stored(settings, QStringLiteral("showdeleted")), QStringLiteral("bool True"));
    EXPECT_EQ(stored(settings, QStringLiteral("backgroundapp")), QStringLiteral("bool True"));
    EXPECT_EQ(stored(settings, QStringLiteral("DeleteReferenceDeltaSeconds")), QStringLiteral("int -1"));
    EXPECT_EQ(stored(settings, QStringLiteral("lockBackupFiles")), QStringLiteral("bool True")); // registered on, off, on again
    EXPECT_EQ(stored(settings, QStringLiteral("lockBackupFilesLastChanged")), QStringLiteral("int 2"));
    EXPECT_EQ(stored(settings, QStringLiteral("SecondsBetweenBackups")), QStringLiteral("int 7200"));
    // The box says "retry hourly"; the key says the opposite.
    EXPECT_EQ(stored(settings, QStringLiteral("DontIgnoreBackupIntervalWhenBackupIncomplete")), QStringLiteral("bool True"));
    EXPECT_EQ(stored(settings, QStringLiteral("ThrottleLevel")), QStringLiteral("str fast"));
    EXPECT_EQ(stored(settings, QStringLiteral("googleDriveTimeout")), QStringLiteral("int 120"));
    EXPECT_EQ(stored(settings, QStringLiteral("googleDriveSimultaneous")), QStringLiteral("int 8"));
    EXPECT_EQ(stored(settings, QStringLiteral("calendarAccessLevel")), QStringLiteral("int 3"));
    EXPECT_EQ(stored(settings, QStringLiteral("lasttoolbaridentifier")), QStringLiteral("str general"));
    // The restart button, revealed by the background setting, stays.
    general->runInBackgroundCheckbox()->click();
    EXPECT_FALSE(general->restartNowButton()->isHidden());

    // Reopened, the panes show what was stored.
    closePrefs();
    prefs = openPrefs();
    EXPECT_EQ(prefs->generalPrefsController()->keepHistoryMenu()->currentData().toLongLong(), -1);
    EXPECT_TRUE(prefs->advancedPrefsController()->backupEveryHourUntilBackupCompleteCheckbox()->isEnabled());
    EXPECT_FALSE(prefs->advancedPrefsController()->backupEveryHourUntilBackupCompleteCheckbox()->isChecked());
    EXPECT_EQ(prefs->advancedPrefsController()->gmailBackupRateMenu()->currentText(), QStringLiteral("Fast"));
    EXPECT_TRUE(prefs->generalPrefsController()->restartNowButton()->isHidden());
}

TEST_F(TDWPrefsWindowTest, StartAtLoginWritesAValidAutostartEntry)
{
    launchWith({QStringLiteral("a@example.com")});
    Prefs *prefs = openPrefs();
    QCheckBox *box = prefs->generalPrefsController()->startAtLoginCheckbox();
    EXPECT_FALSE(box->isChecked());
    box->click();
    const QString entry = TDWLoginItemMgr::launcherEntryPath();
    ASSERT_TRUE(QFileInfo::exists(entry));
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    closePrefs();
    // The box shows the entry's state when the window opens, not a setting.
    prefs = openPrefs();
    EXPECT_TRUE(prefs->generalPrefsController()->startAtLoginCheckbox()->isChecked());
    prefs->generalPrefsController()->startAtLoginCheckbox()->click();
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST_F(TDWPrefsWindowTest, RowsTellServicesDisabledAndLoginRequired)
{
    const QStringList users = launchWith({Alice, Bob, Carol});
    storeCredential(users[0], false);
    storeCredential(users[1], true);
    setServices(users[0], {QStringLiteral("mail"), QStringLiteral("contacts")});
    setServices(users[2], {});
    TDWAccountPrefController *pane = accounts(openPrefs());
    EXPECT_EQ(pane->accountUsernames(), users);
    bool alert = true;
    EXPECT_EQ(rowText(pane, users[0], &alert), QStringLiteral("Gmail, Contacts"));
    EXPECT_FALSE(alert);
    EXPECT_EQ(rowText(pane, users[1], &alert), QStringLiteral("Login required"));
    EXPECT_TRUE(alert);
    // Every service off: Disabled, whatever the keyring says (there is no credential).
    EXPECT_EQ(rowText(pane, users[2], &alert), QStringLiteral("Disabled"));
    EXPECT_FALSE(alert);

    // Signed in again elsewhere: the notice redraws the row.
    storeCredential(users[1], false);
    BKSNotUtils::postNotificationName(TDWNotifications::NeedsAuthChange, nullptr, {{TDWNotifications::AccountUsernameKey, users[1]}});
    ASSERT_TRUE(tdwtest::waitUntil([&] { return rowText(pane, users[1]) == QStringLiteral("Gmail"); }));
}

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast a pixel of the label's text makes with the row's
// background, as drawn on the screen.
double textContrastOnRow(TDWAccountTable *table, QLabel *label)
{
    const QImage picture = table->viewport()->grab().toImage();
    const QRect area(label->mapTo(table->viewport(), QPoint(0, 0)), label->size());
    QMap<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb background = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(QColor(it.key()), QColor(background)));
    return best;
}

// Grey and red lines stay readable when their row is selected.
TEST_F(TDWPrefsWindowTest, TheSelectedRowsLinesAreReadableOnTheHighlight)
{
    const QStringList users = launchWith({Alice, Bob});
    storeCredential(users[0], true);
    storeCredential(users[1], false);
    TDWAccountPrefController *pane = accounts(openPrefs());
    ASSERT_EQ(rowText(pane, users[0]), QStringLiteral("Login required"));
    TDWAccountTable *table = pane->tableView();
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, table->rowViewportPosition(row) + 5));
        ASSERT_EQ(table->selectionModel()->selectedRows().value(0).row(), row);
        EXPECT_GE(textContrastOnRow(table, pane->rowView(row)->servicesField()), 3.0);
        EXPECT_GE(textContrastOnRow(table, pane->rowView(row)->accountUsernameField()), 3.0);
        if (const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR"); !folder.isEmpty())
            table->window()->grab().save(QStringLiteral("%1/accounts-row-%2.png").arg(folder).arg(row));
    }
    // Unselected again, "Login required" is red once more.
    EXPECT_EQ(pane->rowView(0)->servicesField()->palette().color(QPalette::WindowText), QColor(Qt::red));
}

// Where running in the background would leave no icon to reach the program by,
// it is not offered, and the pane says why; a setting already on can still be turned off.
TEST_F(TDWPrefsWindowTest, WithoutATrayRunningInTheBackgroundIsNotOffered)
{
    launchWith({Alice});
    TDWPrefsEnvironment environment = Prefs::environment();
    environment.trayAvailable = [] { return false; };
    Prefs::setEnvironment(environment);
    TDWGeneralPrefsController *general = openPrefs()->generalPrefsController();
    auto *note = general->view()->findChild<QLabel *>(QStringLiteral("noTrayNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(general->view()));
    EXPECT_FALSE(general->runInBackgroundCheckbox()->isEnabled());
    closePrefs();

    engine->defaults().setBool(true, TDWSettingsKeys::BackgroundApp);
    general = openPrefs()->generalPrefsController();
    ASSERT_TRUE(general->runInBackgroundCheckbox()->isEnabled());
    general->runInBackgroundCheckbox()->click();
    EXPECT_FALSE(engine->defaults().boolForKey(TDWSettingsKeys::BackgroundApp));
    EXPECT_FALSE(general->runInBackgroundCheckbox()->isEnabled());
    closePrefs();

    // With a tray, it is offered without a word.
    environment.trayAvailable = [] { return true; };
    Prefs::setEnvironment(environment);
    general = openPrefs()->generalPrefsController();
    EXPECT_TRUE(general->runInBackgroundCheckbox()->isEnabled());
    EXPECT_FALSE(general->view()->findChild<QLabel *>(QStringLiteral("noTrayNote"))->isVisibleTo(general->view()));
}

// The window opens where the user left it, in a later run too.
TEST_F(TDWPrefsWindowTest, TheWindowOpensWhereItWasLeft)
{
    launchWith({Alice});
    engine->defaults().removeObjectForKey(QStringLiteral("windowplace_tidewellprefs"));
    QWidget *window = openPrefs()->window();
    // Centred, give or take the frame the window gets once shown.
    EXPECT_LE((window->frameGeometry().center() - window->screen()->availableGeometry().center()).manhattanLength(), 8);
    window->move(33, 44);
    QCoreApplication::processEvents();
    closePrefs();
    engine->defaults().synchronize();
    EXPECT_EQ(openPrefs()->window()->pos(), QPoint(33, 44));
}

TEST_F(TDWPrefsWindowTest, ALockedKeyringNeitherBlocksNorSaysLoginRequired)
{
    const QStringList users = launchWith({Alice});
    const auto keyring = std::make_shared<LockedKeyring>();
    TDWKeyring::setBackend(keyring);
    TDWAccountPrefController *pane = accounts(openPrefs());
    // Open while the keyring's unlock prompt is still up.
    EXPECT_EQ(keyring->answered(), 0) << "the window waited for the keyring";
    EXPECT_EQ(pane->rowView(0)->servicesField()->text(), QStringLiteral("Gmail"));
    keyring->dismissPrompt();
    EXPECT_EQ(rowText(pane, users[0]), QStringLiteral("Keyring unavailable"));
    EXPECT_FALSE(pane->rowView(0)->servicesTextIsAlert());
}

TEST_F(TDWPrefsWindowTest, KeysAndContextMenuOfTheAccountsTable)
{
    const QStringList users = launchWith({Alice, Bob});
    Prefs *prefs = openPrefs();
    TDWAccountPrefController *pane = accounts(prefs);
    TDWAccountTable *table = pane->tableView();

    // No selection: no key opens a sheet, and there is no menu below the rows.
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Return, Qt::Key_Enter})
        press(table, key);
    EXPECT_FALSE(prefs->attachedSheet());
    EXPECT_EQ(table->menuForPosition(QPoint(5, table->viewport()->height() - 2)), nullptr);

    // A right-click on a row selects it and offers both commands.
    const QPoint onBob(5, table->rowViewportPosition(1) + 5);
    std::unique_ptr<QMenu> menu(table->menuForPosition(onBob));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), QStringLiteral("Account"));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Edit Account Settings"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Delete Account and Backups"));
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 1);

    // Delete from the menu: the confirmation sheet for that account.
    menu->actions()[1]->trigger();
    ASSERT_TRUE(pane->deleteConfirmationWindowController());
    EXPECT_EQ(pane->deleteConfirmationWindowController()->accountUsername(), users[1]);
    EXPECT_EQ(prefs->attachedSheet(), pane->deleteConfirmationWindowController());
    // A sign-in asked for while a sheet is open only beeps.
    prefs->showAccountSheetFor(users[0]);
    // A real-time wait on purpose: the sheet would come after its delay.
    QTest::qWait(Prefs::AccountSheetDelayMs + 100);
    EXPECT_FALSE(pane->accountFlowController());
    pane->deleteConfirmationWindowController()->cancelButton()->click();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !prefs->attachedSheet(); }));

    // Backspace and Delete: the confirmation sheet; Return and Enter: the account sheet.
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete}) {
        press(table, key);
        ASSERT_TRUE(prefs->attachedSheet());
        EXPECT_EQ(prefs->attachedSheet(), pane->deleteConfirmationWindowController());
        pane->deleteConfirmationWindowController()->cancelButton()->click();
        ASSERT_TRUE(tdwtest::waitUntil([&] { return !prefs->attachedSheet(); }));
    }
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        press(table, key, QStringLiteral("\r"));
        ASSERT_TRUE(pane->accountFlowController());
        EXPECT_EQ(pane->accountFlowController()->accountUsername(), users[1]);
        EXPECT_EQ(prefs->attachedSheet(), pane->accountSheet());
        pane->cancelAccountFlow();
        EXPECT_FALSE(prefs->attachedSheet());
    }
    // Text of two characters is no command.
    press(table, Qt::Key_Delete, QStringLiteral("ab"));
    EXPECT_FALSE(prefs->attachedSheet());

    // The add button: the account sheet for a new account.
    pane->addButton()->click();
    ASSERT_TRUE(pane->accountFlowController());
    EXPECT_EQ(prefs->attachedSheet(), pane->accountSheet());
}

TEST_F(TDWPrefsWindowTest, ShowAccountSheetForOpensTheSignInOfThatAccount)
{
    const QStringList users = launchWith({Alice, Bob});
    storeCredential(users[1], true);
    openPrefs()->toolbarItem(QStringLiteral("general"))->trigger();
    // What the "Login required" notice does when clicked.
    controller->windows()->userNotificationActivated(
        {{QStringLiteral("notificationType"), QStringLiteral("loginrequired")}, {QStringLiteral("accountUsername"), users[1]}});
    Prefs *prefs = Prefs::sharedPrefsWindowController(*engine);
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("accounts"));
    EXPECT_EQ(engine->defaults().stringForKey(TDWSettingsKeys::LastToolbarIdentifier), QStringLiteral("accounts"));
    TDWAccountPrefController *pane = accounts(prefs);
    ASSERT_TRUE(tdwtest::waitUntil([&] { return pane->accountFlowController() != nullptr; }));
    EXPECT_EQ(pane->accountFlowController()->accountUsername(), users[1]);
    EXPECT_TRUE(pane->accountFlowController()->authViewController());
    EXPECT_EQ(prefs->attachedSheet(), pane->accountSheet());
    EXPECT_EQ(pane->tableView()->selectionModel()->selectedRows().value(0).row(), 1);
}

// The window let go while a button of its account sheet has the focus, as
// when the program quits with the sheet in front.
TEST_F(TDWPrefsWindowTest, TheWindowGoesCleanlyWithTheFocusOnItsSheetsButton)
{
    const QStringList users = launchWith({Alice, Bob});
    storeCredential(users[1], true);
    LinkOpener browser(QStringLiteral("https"));
    openPrefs();
    controller->windows()->userNotificationActivated(
        {{QStringLiteral("notificationType"), QStringLiteral("loginrequired")}, {QStringLiteral("accountUsername"), users[1]}});
    Prefs *prefs = Prefs::sharedPrefsWindowController(*engine);
    TDWAccountPrefController *pane = accounts(prefs);
    // The sign-in waits for the browser's answer, its sheet in front.
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !browser.opened.isEmpty(); }));
    const TDWAuthViewController *signIn = pane->accountFlowController()->authViewController();
    ASSERT_TRUE(signIn);
    ASSERT_EQ(TDWContentView::current(pane->accountSheet()), signIn->view());
    QPushButton *back = signIn->view()->findChild<QPushButton *>(QStringLiteral("back"));
    ASSERT_TRUE(back);
    pane->accountSheet()->activateWindow();
    back->setFocus();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return QApplication::focusWidget() == back; }));
    const QPointer<QDialog> sheet(pane->accountSheet());
    delete prefs;
    EXPECT_FALSE(Prefs::hasSharedPrefsWindowController());
    EXPECT_TRUE(sheet.isNull());
}

TEST_F(TDWPrefsWindowTest, RevealNeverMakesAMissingChosenFolder)
{
    launchWith({Alice});
    const QString chosen = QDir(tdwtest::freshDir(QStringLiteral("disk"))).filePath(QStringLiteral("absent/Tidewell Backups"));
    ASSERT_TRUE(controller->saveAltBackupLoc(QUrl::fromLocalFile(chosen)));
    engine->defaults().setBool(false, QStringLiteral("backupdirismissing"));
    Prefs *prefs = openPrefs();
    TDWAdvancedPrefsController *advanced = prefs->advancedPrefsController();
    EXPECT_EQ(advanced->locationField()->text(), chosen);
    ASSERT_FALSE(advanced->revealInFinderButton()->isHidden());
    advanced->revealInFinderButton()->click();
    EXPECT_FALSE(QFileInfo::exists(chosen));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(chosen).absolutePath()));
    // Reported as missing, with the buttons for a missing folder.
    EXPECT_TRUE(engine->defaults().boolForKey(QStringLiteral("backupdirismissing")));
    EXPECT_FALSE(advanced->linkToDifferentDirectoryButton()->isHidden());
    EXPECT_FALSE(advanced->startNewDirectoryButton()->isHidden());
    EXPECT_TRUE(advanced->revealInFinderButton()->isHidden());
}

TEST_F(TDWPrefsWindowTest, RevealMakesOnlyTheDefaultFolderAndAsksTheFileManager)
{
    launchWith({Alice});
    FakeFileManager fileManager;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerObject(TDWFileManager::Path, &fileManager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(TDWFileManager::Service));
    const QString folder = TDWFileMgr::defaultBackupLocation();
    QDir(folder).removeRecursively();
    TDWAdvancedPrefsController *advanced = openPrefs()->advancedPrefsController();
    EXPECT_EQ(advanced->locationField()->text(), folder);
    // Under the umask most users have, the folder is private all the same.
    const mode_t savedUmask = ::umask(022);
    advanced->revealInFinderButton()->click();
    ::umask(savedUmask);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0700));
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !fileManager.shown.isEmpty(); }));
    EXPECT_EQ(fileManager.shown.first(), QStringList{QUrl::fromLocalFile(folder).toString()});
    bus.unregisterService(TDWFileManager::Service);
    bus.unregisterObject(TDWFileManager::Path);
}

// A desktop without a file manager on the bus: the folder holding the backup folder opens.
TEST_F(TDWPrefsWindowTest, RevealOpensTheParentFolderWithoutAFileManager)
{
    launchWith({Alice});
    LinkOpener opener;
    const QString folder = TDWFileMgr::defaultBackupLocation();
    openPrefs()->advancedPrefsController()->revealInFinderButton()->click();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !opener.opened.isEmpty(); }));
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(folder).absolutePath())});
}

// Answers the next file panel of that name with `path` once it shows.
void answerPanel(const QString &name, const QString &path)
{
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name, path] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *panel = qobject_cast<QFileDialog *>(widget);
            if (panel && panel->objectName() == name && panel->isVisible()) {
                poll->deleteLater();
                poll->stop();
                tdwtest::enterPath(panel, path);
                static_cast<QDialog *>(panel)->done(QDialog::Accepted);
                return;
            }
        }
    });
    poll->start(10);
}

// The text of the next alert or sheet, which is dismissed; empty when none
// shows. Polled by a timer, which also fires inside an alert's own loop.
QString nextAlert()
{
    QString text;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *alert = qobject_cast<QMessageBox *>(widget);
            if (alert && alert->isVisible() && text.isEmpty()) {
                text = alert->text();
                alert->done(QMessageBox::Ok);
                return;
            }
        }
    });
    poll.start(10);
    tdwtest::waitUntil([&] { return !text.isEmpty(); }, std::chrono::seconds(20));
    return text;
}

// Change and Reset never move onto what is there (never replacing nor
// merging), into the folder itself or into the data folder, however the path
// is spelled; each pauses the scheduler and resumes it.
TEST_F(TDWPrefsWindowTest, TheFolderButtonsRefuseWhatWouldMergeReplaceOrNestTheBackups)
{
    launchWith({Alice});
    const QString disk = tdwtest::freshDir(QStringLiteral("disk"));
    const QString chosen = chooseBackupFolderIn(disk);
    const QString chosenLink = QDir(disk).filePath(QStringLiteral("link to chosen"));
    const QString dataLink = QDir(disk).filePath(QStringLiteral("link to data"));
    ASSERT_TRUE(QFile::link(chosen, chosenLink));
    ASSERT_TRUE(QFile::link(TDWFileMgr::appSupportDir(), dataLink));
    const QString taken = QDir(disk).filePath(QStringLiteral("taken.txt"));
    QFile file(taken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SchedulerPauses pauses;

    TDWAdvancedPrefsController *advanced = openPrefs()->advancedPrefsController();
    const QString exists = QStringLiteral("A file or folder already exists at that location.");
    const QString inData =
        QStringLiteral("Unable to move backups: Tidewell does not support storing backups inside its data folder (%1).").arg(TDWFileMgr::appSupportDir());
    const QString inside = QStringLiteral("Unable to move backups into a folder inside the backup folder itself.");
    const struct
    {
        QString destination;
        QString message;
    } rows[] = {
        {taken, exists},
        {QDir(TDWFileMgr::appSupportDir()).filePath(QStringLiteral("Elsewhere")), inData},
        {QDir(dataLink).filePath(QStringLiteral("Elsewhere")), inData},
        {QDir(chosen).filePath(QStringLiteral("Gmail/Inner")), inside},
        {QDir(chosenLink).filePath(QStringLiteral("Inner")), inside},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.destination.toStdString());
        const int pausedBefore = pauses.paused;
        answerPanel(QStringLiteral("moveBackupsPanel"), row.destination);
        advanced->changeLocationButton()->click();
        EXPECT_EQ(nextAlert(), row.message);
        ASSERT_TRUE(tdwtest::waitUntil([&] { return pauses.resumed == pauses.paused && pauses.paused > pausedBefore; }));
        EXPECT_EQ(TDWFileMgr::altBackupLocation(), chosen);
        EXPECT_TRUE(QFileInfo(QDir(chosen).filePath(QStringLiteral("Gmail"))).isDir());
        EXPECT_FALSE(QFileInfo::exists(QDir(chosen).filePath(QStringLiteral("Gmail/Inner"))));
    }

    // Reset onto a default folder that holds something: refused, nothing merged.
    const QString standard = TDWFileMgr::defaultBackupLocation();
    ASSERT_TRUE(QDir().mkpath(QDir(standard).filePath(QStringLiteral("Google Drive"))));
    ASSERT_TRUE(advanced->resetLocationButton()->isEnabled());
    const int pausedBefore = pauses.paused;
    advanced->resetLocationButton()->click();
    EXPECT_EQ(nextAlert(), exists);
    ASSERT_TRUE(tdwtest::waitUntil([&] { return pauses.resumed == pauses.paused && pauses.paused > pausedBefore; }));
    EXPECT_EQ(QDir(standard).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Google Drive")});
    EXPECT_TRUE(QFileInfo(QDir(chosen).filePath(QStringLiteral("Gmail"))).isDir());
    EXPECT_EQ(TDWFileMgr::altBackupLocation(), chosen);
}

// A run that starts after Change was clicked but before the move pauses the
// scheduler goes on through the pause: the move asks again once paused and
// is refused; nothing moves, and the scheduler is resumed.
TEST_F(TDWPrefsWindowTest, AMoveIsRefusedWhenARunIsAlreadyGoingAsTheSchedulerPauses)
{
    launchWith({Alice});
    const QString disk = tdwtest::freshDir(QStringLiteral("disk"));
    const QString chosen = chooseBackupFolderIn(disk);
    SchedulerPauses pauses;
    TDWAdvancedPrefsController *advanced = openPrefs()->advancedPrefsController();
    TDWBackupScheduler *scheduler = controller->backupScheduler();
    ASSERT_TRUE(advanced->changeLocationButton()->isEnabled());
    ASSERT_FALSE(scheduler->backupInProgress());

    holdBackupRuns = true;
    auto release = qScopeGuard([this] { holdBackupRuns = false; });
    const QString moved = QDir(disk).filePath(QStringLiteral("Moved"));
    answerPanel(QStringLiteral("moveBackupsPanel"), moved);
    // The click is handled from the event loop; the run starts before that.
    advanced->changeLocationButton()->click();
    scheduler->userRequestedImmediateBackup();
    ASSERT_TRUE(scheduler->backupInProgress());
    EXPECT_EQ(nextAlert(), QStringLiteral("The backup folder cannot be changed while a backup or a restore runs."));
    ASSERT_TRUE(tdwtest::waitUntil([&] { return pauses.paused > 0 && pauses.resumed == pauses.paused; }));
    EXPECT_EQ(TDWFileMgr::altBackupLocation(), chosen);
    EXPECT_TRUE(QFileInfo(QDir(chosen).filePath(QStringLiteral("Gmail"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(moved));
    EXPECT_TRUE(engine->defaults().dictionaryForKey(QStringLiteral("backupFolderMove")).isEmpty());

    holdBackupRuns = false;
    EXPECT_TRUE(tdwtest::waitUntil([&] { return !scheduler->backupInProgress(); }));
}

// The chosen folder spelled with a trailing "/" or through a link to the
// default folder is the default folder: Reset stays disabled, the default shown.
TEST_F(TDWPrefsWindowTest, TheDefaultFolderIsRecognisedHoweverItIsSpelled)
{
    launchWith({Alice});
    const QString standard = TDWFileMgr::defaultBackupLocation();
    ASSERT_TRUE(QDir().mkpath(standard));
    const QString link = QDir(tdwtest::freshDir(QStringLiteral("disk"))).filePath(QStringLiteral("backups"));
    ASSERT_TRUE(QFile::link(standard, link));
    for (const QString &spelling : {standard + QStringLiteral("/"), link}) {
        SCOPED_TRACE(spelling.toStdString());
        engine->defaults().setString(spelling, QStringLiteral("altbackuploc"));
        TDWAdvancedPrefsController *advanced = openPrefs()->advancedPrefsController();
        EXPECT_EQ(advanced->locationField()->text(), standard);
        EXPECT_FALSE(advanced->resetLocationButton()->isEnabled());
        closePrefs();
    }
}

TEST_F(TDWPrefsWindowTest, ASettingWrittenByAWorkerReachesThePaneWithoutTheWorkerWaiting)
{
    launchWith({Alice});
    TDWAdvancedPrefsController *advanced = openPrefs()->advancedPrefsController();
    ASSERT_TRUE(advanced->linkToDifferentDirectoryButton()->isHidden());
    // The main thread waits for the worker, as it does at quit: a worker that
    // waited for the main thread in turn would never end.
    std::thread worker([this] { engine->defaults().setBool(true, QStringLiteral("backupdirismissing")); });
    worker.join();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return !advanced->linkToDifferentDirectoryButton()->isHidden(); }));
    std::thread clearing([this] { engine->defaults().setBool(false, QStringLiteral("backupdirismissing")); });
    clearing.join();
    ASSERT_TRUE(tdwtest::waitUntil([&] { return advanced->linkToDifferentDirectoryButton()->isHidden(); }));
    EXPECT_FALSE(advanced->revealInFinderButton()->isHidden());
}

// A setting changed as a backup starts shows the note about the running
// backup, fading in; a folder change that arrives during that fade (a move
// back to the default folder ending) is the folder shown afterwards, not put
// back by the older one.
TEST_F(TDWPrefsWindowTest, AFolderChangeDuringTheNotesFadeIsTheOneShown)
{
    launchWith({Alice});
    const QString chosen = chooseBackupFolderIn(tdwtest::freshDir(QStringLiteral("disk")));
    Prefs *prefs = openPrefs();
    prefs->toolbarItem(QStringLiteral("advanced"))->trigger();
    TDWAdvancedPrefsController *advanced = prefs->advancedPrefsController();
    ASSERT_TRUE(advanced->locationField()->isVisible());
    ASSERT_EQ(advanced->locationField()->text(), chosen);
    QLabel *note = advanced->backupInProgressLabel();
    ASSERT_TRUE(note->isHidden());

    // The fade's effect, made on the note as the fade begins, is the note's
    // only child: the folder goes back to the default one then.
    struct FadeStart : QObject
    {
        explicit FadeStart(TDWUserDefaults &defaults)
            : defaults(defaults)
        {
        }
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::ChildAdded && !moved) {
                moved = true;
                defaults.removeObjectForKey(QStringLiteral("altbackuploc"));
            }
            return false;
        }
        TDWUserDefaults &defaults;
        bool moved = false;
    } fadeStart(engine->defaults());
    note->installEventFilter(&fadeStart);
    auto removeFilter = qScopeGuard([&] { note->removeEventFilter(&fadeStart); });

    holdBackupRuns = true;
    auto release = qScopeGuard([this] { holdBackupRuns = false; });
    engine->defaults().setInteger(120, TDWSettingsKeys::GoogleDriveTimeout);
    controller->backupScheduler()->userRequestedImmediateBackup();
    // The pane hears of the setting before the run's own notice reaches it.
    for (int hop = 0; hop < 2; ++hop)
        QCoreApplication::sendPostedEvents(advanced, QEvent::MetaCall);
    ASSERT_TRUE(tdwtest::waitUntil([&] { return fadeStart.moved && !note->isHidden() && !note->graphicsEffect(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(advanced->locationField()->text().toStdString(), TDWFileMgr::defaultBackupLocation().toStdString());
}

TEST_F(TDWPrefsWindowTest, TheRuleSheetOpensOnTheWindow)
{
    launchWith({Alice});
    Prefs *prefs = openPrefs();
    prefs->advancedPrefsController()->editRulesButton()->click();
    ASSERT_TRUE(prefs->advancedPrefsController()->ruleSheet());
    EXPECT_EQ(prefs->attachedSheet(), prefs->advancedPrefsController()->ruleSheet());
    prefs->advancedPrefsController()->ruleSheet()->rulesCancelButton()->click();
    EXPECT_FALSE(prefs->attachedSheet());
}

TEST_F(TDWPrefsWindowTest, RestartStartsTheNewInstanceThenQuits)
{
    launchWith({Alice});
    int started = 0;
    int quits = 0;
    TDWPrefsEnvironment environment = Prefs::environment();
    environment.startNewInstance = [&] { return ++started, true; };
    environment.quitForRestart = [&] { ++quits; };
    Prefs::setEnvironment(environment);
    Prefs *prefs = openPrefs();
    prefs->generalPrefsController()->handleRestartClick();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(quits, 1);
    // No backup ran: the next start keeps its schedule.
    EXPECT_TRUE(engine->defaults().objectForKey(QStringLiteral("restartedWhileBackupInProgress")).isNull());

    // A new instance that cannot start: this one stays.
    environment.startNewInstance = [&] { return ++started, false; };
    Prefs::setEnvironment(environment);
    prefs->generalPrefsController()->handleRestartClick();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(quits, 1);
}

// A pane's fade runs the event loop: the window closed meanwhile is released
// within it, panes and all, and the pane whose handler waited in the fade
// touches nothing of its own once it returns. The General pane's note and
// button for the restart; the Advanced pane's note that a run goes, as a
// setting changes while the run goes.
TEST_F(TDWPrefsWindowTest, TheWindowClosedDuringAPanesFadeIsReleasedSafely)
{
    launchWith({Alice});
    TDWPrefsEnvironment environment = Prefs::environment();
    environment.trayAvailable = [] { return true; };
    Prefs::setEnvironment(environment);
    TDWBackupScheduler *scheduler = controller->backupScheduler();
    const QList<std::pair<QString, std::function<void(Prefs *)>>> fades = {
        {QStringLiteral("general"), [](Prefs *prefs) { QTest::mouseClick(prefs->generalPrefsController()->runInBackgroundCheckbox(), Qt::LeftButton); }},
        {QStringLiteral("advanced"),
         [&](Prefs *prefs) {
             holdBackupRuns = true;
             scheduler->userRequestedImmediateBackup();
             engine->defaults().setInteger(7200, TDWSettingsKeys::SecondsBetweenBackups);
             const QPointer<Prefs> window(prefs);
             ASSERT_TRUE(tdwtest::waitUntil([&] { return !window || !window->advancedPrefsController()->backupInProgressLabel()->isHidden(); }));
         }},
    };
    for (const auto &[pane, fade] : fades) {
        SCOPED_TRACE(pane.toStdString());
        Prefs *prefs = openPrefs();
        prefs->toolbarItem(pane)->trigger();
        ASSERT_TRUE(tdwtest::waitUntil([&] { return !prefs->viewAnimation(); }));
        QPointer<Prefs> window(prefs);
        // Once the fade has begun, from the fade's own loop.
        QTimer::singleShot(50, prefs->window(), [&] { prefs->window()->close(); });
        fade(prefs);
        EXPECT_TRUE(tdwtest::waitUntil([&] { return !window; }));
        EXPECT_FALSE(Prefs::hasSharedPrefsWindowController());
        holdBackupRuns = false;
        ASSERT_TRUE(tdwtest::waitUntil([&] { return !scheduler->backupInProgress(); }));
    }
}

// Each pane, the window sized to it under the toolbar.
TEST_F(TDWPrefsWindowTest, Pictures)
{
    const QStringList users = launchWith({Alice, Bob});
    storeCredential(users[0], false);
    storeCredential(users[1], true);
    Prefs *prefs = openPrefs();
    rowText(accounts(prefs), users[1]);
    const QString folder = qEnvironmentVariable("TDW_PICTURE_DIR");
    // Every toolbar icon has the toolbar's size, so the labels under them line up.
    for (QAction *item : prefs->toolbar()->actions())
        EXPECT_EQ(item->icon().actualSize(prefs->toolbar()->iconSize()), prefs->toolbar()->iconSize()) << item->text().toStdString();
    for (const QString &identifier : prefs->toolbarIdentifiers()) {
        prefs->toolbarItem(identifier)->setChecked(true);
        prefs->displayViewForIdentifier(identifier, false);
        QWidget *pane = prefs->toolbarView(identifier);
        EXPECT_GE(prefs->window()->height(), pane->sizeHint().height() + prefs->toolbar()->sizeHint().height()) << identifier.toStdString();
        // The pane is not cut off at the bottom.
        EXPECT_GE(pane->height(), pane->sizeHint().height()) << identifier.toStdString();
        EXPECT_GE(pane->height(), pane->minimumSizeHint().height()) << identifier.toStdString();
        // Nor is it stretched to the tallest or widest pane: the window fits the pane shown.
        const QSize needed = pane->sizeHint().expandedTo(pane->minimumSizeHint());
        EXPECT_EQ(prefs->window()->height(), needed.height() + prefs->toolbar()->sizeHint().height()) << identifier.toStdString();
        EXPECT_EQ(prefs->window()->width(), std::max(needed.width(), prefs->toolbar()->sizeHint().width())) << identifier.toStdString();
        // The pane's controls are laid out from the event loop: its posted layout requests handled.
        QCoreApplication::sendPostedEvents();
        const QPixmap picture = prefs->window()->grab();
        EXPECT_FALSE(picture.isNull());
        if (!folder.isEmpty()) {
            EXPECT_TRUE(picture.save(QDir(folder).filePath(QStringLiteral("prefs-%1.png").arg(identifier))));
        }
    }
}

// The stand-ins for the old instance: one that ends after 3 s, one that never does.
TEST(TDWRelaunchTest, TheNewInstanceWaitsForTheOldOneBounded)
{
    EXPECT_EQ(TDWRelaunch::waitForPidArgument({QStringLiteral("tidewell"), QStringLiteral("--wait-for-pid"), QStringLiteral("42")}).value_or(0), 42);
    EXPECT_FALSE(TDWRelaunch::waitForPidArgument({QStringLiteral("tidewell")}).has_value());
    EXPECT_FALSE(TDWRelaunch::waitForPidArgument({QStringLiteral("tidewell"), QStringLiteral("--wait-for-pid")}).has_value());
    EXPECT_FALSE(TDWRelaunch::waitForPidArgument({QStringLiteral("tidewell"), QStringLiteral("--wait-for-pid"), QStringLiteral("x")}).has_value());

    QProcess slow;
    slow.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(slow.waitForStarted());
    // Running: waited for, in vain within the bound.
    EXPECT_FALSE(TDWRelaunch::waitForExit(slow.processId(), 50));
    // Not reaped by its parent (this test) while it waits: ended all the same.
    EXPECT_TRUE(TDWRelaunch::waitForExit(slow.processId(), 20000));
    slow.waitForFinished();

    QProcess stuck;
    stuck.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(stuck.waitForStarted());
    EXPECT_FALSE(TDWRelaunch::waitForExit(stuck.processId(), 300));
    stuck.kill();
    stuck.waitForFinished();
}

// An old instance whose main thread has ended while another thread still runs (a slow exit) has not ended:
// its files, the instance's socket among them, are still open.
TEST(TDWRelaunchTest, AProcessWhoseMainThreadAloneHasEndedStillRuns)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pthread_t thread;
        ::pthread_create(&thread, nullptr, [](void *) -> void * { ::pause(); return nullptr; }, nullptr);
        // The main thread alone ends, without unwinding through the test framework.
        ::syscall(SYS_exit, 0);
    }
    const auto mainThreadEnded = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
    };
    for (int i = 0; i < 600 && !mainThreadEnded(); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(mainThreadEnded());

    EXPECT_FALSE(TDWRelaunch::waitForExit(pid, 300));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Ended, though not yet reaped by this test.
    EXPECT_TRUE(TDWRelaunch::waitForExit(pid, 20000));
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
}

} // namespace

#include "TDWPrefsWindowTest.moc"

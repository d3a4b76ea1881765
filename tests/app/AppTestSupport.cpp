#include "AppTestSupport.h"

#include "SchedulerTestSupport.h"
#include "TestEngineContext.h"
#include "TestSupport.h"
#include "app/TDWApplication.h"
#include "app/TDWProgram.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "platform/foundation/TDWBlockOperation.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "prefs/TDWTidewellPrefsWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QTcpSocket>
#include <QTest>

#include <chrono>

// The application's tests run under the program's own application object.
std::unique_ptr<QCoreApplication> tdwtest::makeApplication(int &argc, char **argv)
{
    return std::make_unique<TDWApplication>(argc, argv);
}

namespace apptest {

TDWAppPrompts::QuitAnswer ScriptedPrompts::askToQuit(bool offerStartAtLogin)
{
    m_log->asked.append(offerStartAtLogin ? QStringLiteral("quit+login") : QStringLiteral("quit"));
    return quitAnswers.isEmpty() ? QuitAnswer{} : quitAnswers.takeFirst();
}

TDWAppPrompts::StartAtLoginAnswer ScriptedPrompts::askToStartAtLogin()
{
    m_log->asked.append(QStringLiteral("startAtLogin"));
    return startAtLoginAnswers.isEmpty() ? StartAtLoginAnswer{} : startAtLoginAnswers.takeFirst();
}

void ScriptedPrompts::showError(const QString &message)
{
    m_log->errors.append(message);
}

RecordingHttpServer::RecordingHttpServer()
{
    if (!m_server.listen(QHostAddress::LocalHost))
        ADD_FAILURE() << "the test's HTTP server could not listen";
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

QString RecordingHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void RecordingHttpServer::serve(QTcpSocket *socket)
{
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received = QByteArray()]() mutable {
        received += socket->readAll();
        const qsizetype headerEnd = received.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : received.left(headerEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (received.size() < headerEnd + 4 + length)
            return;
        requests.append(received);
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    });
}

void AppFixture::SetUp()
{
    home = tdwtest::freshDir(QStringLiteral("home"));
    qputenv("HOME", QFile::encodeName(home));
    // No settings yet, as a new user has; a test that starts over (SetUp again) starts on none too.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tdwtest::freshDir(QStringLiteral("config"))));
    qputenv("TDW_KEYRING", "file");
    // Whatever an earlier test in this process left behind.
    QDir(dataFolder()).removeRecursively();
    QFile::remove(dataFolder());
    // Made here, so that a test can store credentials and settings before the program starts.
    engine = tdwtest::makeEngineContext();
    TDWUserDefaults *defaults = &engine->defaults();
    // Never the maker's real site: a port where nothing listens.
    defaults->setString(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("secureWebSiteURL"));
    // Told before where the status menu goes without a tray (there is none offscreen).
    defaults->setBool(true, QStringLiteral("statusMenuInWindowNoticeShown"));
    defaults->synchronize();
    TDWFileMgr::reset();
}

void AppFixture::TearDown()
{
    // As the program quits: an item list's refresh still running must not
    // find the stores closing under it.
    TDWProgram::closeDown(controller, engine.get());
    // The preferences window outlives the program's objects, not the context it was made with.
    if (TDWTidewellPrefsWindowController::hasSharedPrefsWindowController() && engine)
        delete TDWTidewellPrefsWindowController::sharedPrefsWindowController(*engine);
    engine.reset();
    TDWFileMgr::reset();
}

TDWAppController &AppFixture::makeController()
{
    makeProgramController();
    controller->setBackupSchedulerEnvironment([this] {
        TDWBackupSchedulerEnvironment environment = TDWBackupSchedulerEnvironment::standard(*engine);
        environment.reachability = std::make_unique<schedtest::FakeReachability>(false);
        environment.sleepNotices = std::make_unique<TDWSleepNotices>();
        environment.makeBackupOperation = [this] {
            ++backupRunsMade;
            return std::make_shared<TDWBlockOperation>([this] { holdBackupRuns.waitWhileHeld(); });
        };
        environment.makeRuleUpdate = [this](const std::optional<QStringList> &, const QStringList &) {
            return std::make_shared<TDWBlockOperation>([this] { ++ruleUpdatesRun; });
        };
        return environment;
    });
    return *controller;
}

TDWAppController &AppFixture::makeProgramController()
{
    // One per start, as the program makes one: a test that restarts the
    // program after TearDown() gets a fresh one.
    if (!engine)
        engine = tdwtest::makeEngineContext();
    auto scripted = std::make_unique<ScriptedPrompts>(prompted);
    prompts = scripted.get();
    controller = std::make_unique<TDWAppController>(*engine, std::move(scripted));
    // Start-up sets the folder layout up before anything asks for a path (a
    // failure goes to the controller); tests ask before they launch.
    TDWFileMgr::initData(*engine);
    // No monitor is installed beside the test program; tests that need one set it.
    controller->setMonitorProgram({});
    QObject::connect(controller.get(), &TDWAppController::stopped, [this](int code) { stops.append(code); });
    QObject::connect(controller.get(), &TDWAppController::startupFinished, [this] { startupFinished = true; });
    return *controller;
}

void AppFixture::launch(std::chrono::milliseconds limit)
{
    controller->applicationWillFinishLaunching();
    controller->applicationDidFinishLaunching();
    waitFor([this] { return startupFinished || controller->firstTimeUserController() || !stops.isEmpty(); }, limit);
}

bool AppFixture::waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    return QTest::qWaitFor(condition, int(limit.count()));
}

void AppFixture::prepareReturningUser(const QStringList &usernames)
{
    // As start-up does before anything asks for a path.
    TDWFileMgr::initData(*engine);
    {
        TDWMasterStore &master = engine->masterStore();
        auto coordinator = master.persistentStoreCoordinatorMigrating(false);
        ASSERT_TRUE(coordinator);
        master.setPersistentStoreCoordinator(coordinator);
        auto moc = master.newMoc();
        for (const QString &username : usernames)
            ASSERT_TRUE(TDWAccount::addAccountWithUsername(*engine, username, {}, 1, {QStringLiteral("mail")}, false, *moc));
    }
    engine->masterStore().setPersistentStoreCoordinator(nullptr);
    TDWUserDefaults *defaults = &engine->defaults();
    for (const char *flag : {"firsttime", "firsttimev2", "firsttimev25", "doneoauth", "mail2", "gdriveall252"})
        defaults->setBool(true, QString::fromLatin1(flag));
    defaults->synchronize();
}

QString AppFixture::dataFolder() const
{
    return TDWFileMgr::defaultDataDir();
}

QAction *AppFixture::menuItem(const char *selector) const
{
    QList<QMenu *> menus = controller->appMenus()->menus();
    while (!menus.isEmpty()) {
        for (QAction *action : menus.takeFirst()->actions()) {
            if (action->objectName() == QLatin1String(selector))
                return action;
            if (action->menu())
                menus.append(action->menu());
        }
    }
    return nullptr;
}

} // namespace apptest

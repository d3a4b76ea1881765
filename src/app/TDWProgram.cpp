#include "app/TDWProgram.h"

#include "app/TDWAppAlerts.h"
#include "app/TDWAppController.h"
#include "app/TDWEngineStartup.h"
#include "app/TDWExitStatus.h"
#include "app/TDWMakeEngineContext.h"
#include "app/TDWSingleInstance.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileUpkeep.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "prefs/TDWRelaunch.h"

#include <QApplication>
#include <QTimer>

TDWProgram::TDWProgram() = default;

TDWProgram::~TDWProgram()
{
    closeDown(m_controller, m_engine.get());
}

void TDWProgram::closeDown(std::unique_ptr<TDWAppController> &controller, TDWEngineContext *engine)
{
    controller.reset();
    // Windows and objects the controller left for later deletion go now, while
    // the context whose settings and stores they use on their way out still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The stores close while the caches that watch them still exist: left to
    // the end of the process, the master store would outlive them and tell
    // them of its closing after they are gone. Dropped under the master
    // store's lock, so that a worker still asking for them gets none.
    if (engine) {
        engine->masterStore().setStoreMgr(nullptr);
        engine->masterStore().setPersistentStoreCoordinator(nullptr);
    }
}

std::optional<int> TDWProgram::start()
{
    TDWEngineStartup::setApplicationNames();
    QApplication::setDesktopFileName(QStringLiteral("org.tidewell.Tidewell"));
    // Closing the windows leaves the status item; quitting is a menu command.
    QApplication::setQuitOnLastWindowClosed(false);

    // A restart: the old instance must have ended, or this start would only bring it forward.
    if (const std::optional<qint64> oldPid = TDWRelaunch::waitForPidArgument(QCoreApplication::arguments())) {
        if (!TDWRelaunch::waitForExit(*oldPid, TDWRelaunch::waitBoundMs())) {
            TDWEngineStartup::startLog();
            tdwLog(QStringLiteral("ERROR: Not restarting: the previous Tidewell (process %1) did not end").arg(*oldPid));
            return 1;
        }
    }
    m_instance = std::make_unique<TDWSingleInstance>();
    if (!m_instance->claim()) {
        if (m_instance->runningProgram() != TDWSingleInstance::CommandLineProgram)
            return 0;
        // The command line backs up: this start must not back up alongside it.
        TDWEngineStartup::startLog();
        tdwLog(QStringLiteral("ERROR: Not starting: tidewell-cli is backing up; start Tidewell again when it has finished."));
        return TDWExitStatus::Busy;
    }

    TDWEngineStartup::startLog();
    m_engine = TDWMakeEngineContext();
    // Only the one running instance looks after the folders.
    TDWFileUpkeep::atStartup(*m_engine, TDWEngineStartup::dataFolder(), TDWEngineStartup::configFolder());
    tdwLog(QStringLiteral("Tidewell starting"));

    m_controller = std::make_unique<TDWAppController>(*m_engine, std::make_unique<TDWAppAlerts>());
    connect(m_instance.get(), &TDWSingleInstance::activationRequested, m_controller.get(), &TDWAppController::activate);
    // Queued: a stop during start-up takes effect once the event loop runs.
    connect(m_controller.get(), &TDWAppController::stopped, this, &TDWProgram::ended, Qt::QueuedConnection);
    m_controller->applicationWillFinishLaunching();
    QTimer::singleShot(0, m_controller.get(), &TDWAppController::applicationDidFinishLaunching);
    return std::nullopt;
}

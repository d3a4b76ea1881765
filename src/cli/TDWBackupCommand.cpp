#include "cli/TDWBackupCommand.h"

#include "agent/TDWBackupOperation.h"
#include "app/TDWExitStatus.h"
#include "cli/TDWCommandWait.h"
#include "cli/TDWConsole.h"
#include "cli/TDWStatusReport.h"
#include "cli/TDWStopSignals.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWBackupCommand", text);
}

// Whether the run made a snapshot: it opened its iteration and stamped its end.
bool ranToItsEnd(const TDWEngineContext &engine, const TDWBackupOperation &backup)
{
    const TDWManagedObjectID id = backup.backupIterationId();
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    if (id.isNull() || !moc)
        return false;
    const TDWContextReset reset(moc.get());
    const auto snapshots = TDWBackupIteration::allSnapshots(*moc);
    return snapshots && std::any_of(snapshots->cbegin(), snapshots->cend(), [&](const TDWBackupIteration::Ptr &snapshot) { return snapshot->objectID() == id; });
}

} // namespace

QString TDWBackupCommand::summary() const
{
    return tr("Backs up every account now, and tells how the backup stands.");
}

int TDWBackupCommand::run(const QCommandLineParser &, TDWEngineContext &engine)
{
    // The run reports its items to the activity monitor, as the desktop program's does.
    TDWActivityMonitor monitor(engine.masterStore());
    engine.setActivityMonitor(&monitor);
    const auto backup = std::make_shared<TDWBackupOperation>(engine);
    // Ctrl-C or the service manager's stop: the run is cancelled as Stop cancels it.
    const TDWStopSignals stop([backup] { backup->cancel(); });
    TDWCommandWait::forOperation(engine, backup);
    engine.setActivityMonitor(nullptr);
    // A signal that came after the run had ended stopped nothing.
    if (stop.received() && backup->isCancelled()) {
        TDWConsole::error(tr("The backup was stopped; the next backup goes on with what it left."));
        return stop.exitStatus();
    }
    if (!ranToItsEnd(engine, *backup)) {
        TDWConsole::error(tr("The backup did not run to its end; see %1.").arg(TDWLog::logFile()));
        return TDWExitStatus::Failed;
    }

    const TDWStatusReport report = TDWStatusReport::read(engine);
    for (const QString &line : report.lines())
        TDWConsole::out(line);
    if (report.exitStatus() != TDWExitStatus::AllBackedUp)
        TDWConsole::error(tr("Some of the backup needs attention; the details are above and in %1.").arg(TDWLog::logFile()));
    return report.exitStatus();
}

/*
 * Runs the backup command. scope() turns --account and --service into a TDWBackupScope and refuses
 * one that no account is covered by. run() then installs a local activity monitor, runs a
 * TDWBackupOperation while showing progress, and detaches the monitor. The exit status is decided
 * in order: a stop signal that cancelled the run, a run that left no snapshot, and otherwise the
 * status report for the same scope.
 */
#include "cli/TDWBackupCommand.h"

#include "agent/TDWBackupOperation.h"
#include "app/TDWExitStatus.h"
#include "cli/TDWBackupProgress.h"
#include "cli/TDWCommandArguments.h"
#include "cli/TDWCommandWait.h"
#include "cli/TDWConsole.h"
#include "cli/TDWStatusReport.h"
#include "cli/TDWStopSignals.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "status/TDWActivityMonitor.h"

#include <QCommandLineParser>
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
    // Null when the run never opened an iteration.
    const TDWManagedObjectID id = backup.backupIterationId();
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    if (id.isNull() || !moc)
        return false;
    const TDWContextReset reset(moc.get());
    const auto snapshots = TDWBackupIteration::allSnapshots(*moc);
    // The run counts as finished only when its iteration is among allSnapshots(); a failed read
    // counts as not finished.
    return snapshots && std::any_of(snapshots->cbegin(), snapshots->cend(), [&](const TDWBackupIteration::Ptr &snapshot) { return snapshot->objectID() == id; });
}

} // namespace

QString TDWBackupCommand::summary() const
{
    return tr("Backs up every account now, and tells how the backup stands.");
}

void TDWBackupCommand::addOptions(QCommandLineParser &parser) const
{
    parser.addOption(QCommandLineOption(QStringLiteral("account"), tr("Backs up only this account (its address)."), tr("address")));
    parser.addOption(QCommandLineOption(QStringLiteral("service"), tr("Backs up only this service (mail, docs, contacts, calendar, tasks); may be repeated."),
                                        tr("service")));
}

std::optional<TDWBackupScope> TDWBackupCommand::scope(const QCommandLineParser &parser, const TDWEngineContext &engine)
{
    QSet<QString> accounts;
    // TDWCommandArguments resolves the address and fills failure with the message to print.
    if (parser.isSet(QStringLiteral("account"))) {
        QString failure;
        const std::optional<QString> account = TDWCommandArguments::account(engine, parser, &failure);
        if (!account) {
            TDWConsole::error(failure);
            return std::nullopt;
        }
        accounts.insert(*account);
    }
    // Only services the table does not disable are accepted. An unknown or disabled id is refused
    // with the accepted list.
    QStringList known;
    for (const TDWServiceConfig &config : engine.serviceTable().serviceConfigs())
        if (!config.disabled)
            known << config.id;
    const QStringList services = parser.values(QStringLiteral("service"));
    for (const QString &service : services) {
        if (!known.contains(service)) {
            TDWConsole::error(tr("No service \"%1\"; the services are: %2.").arg(service, known.join(QStringLiteral(", "))));
            return std::nullopt;
        }
    }
    // Options not given leave the matching set empty.
    TDWBackupScope scope(accounts, QSet<QString>(services.cbegin(), services.cend()));

    // A scope that names only services no account backs up would make a
    // snapshot of nothing.
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    const TDWContextReset reset(moc.get());
    const auto all = moc ? TDWAccount::all(*moc, nullptr) : std::nullopt;
    // True when at least one account is covered; a failed read gives a different message than an
    // empty match.
    const bool anything = all && std::any_of(all->cbegin(), all->cend(), [&](const TDWAccount::Ptr &account) {
        return scope.covers(engine.serviceTable(), *account);
    });
    if (!anything) {
        TDWConsole::error(all ? tr("Nothing to back up: no account backs up what --account and --service name.") : tr("Unable to read the accounts."));
        return std::nullopt;
    }
    return scope;
}

int TDWBackupCommand::run(const QCommandLineParser &parser, TDWEngineContext &engine)
{
    const std::optional<TDWBackupScope> scope = TDWBackupCommand::scope(parser, engine);
    if (!scope)
        return TDWExitStatus::Usage;
    // The run reports its items to the activity monitor, as the desktop program's does.
    TDWActivityMonitor monitor(engine.masterStore());
    // The monitor lives on this stack, so it is detached at the end of run() before it is
    // destroyed.
    engine.setActivityMonitor(&monitor);
    const auto backup = std::make_shared<TDWBackupOperation>(engine, *scope);
    // Ctrl-C or the service manager's stop: the run is cancelled as Stop cancels it.
    const TDWStopSignals stop([backup] { backup->cancel(); });
    {
        // With --verbose the log's lines tell the progress instead.
        std::optional<TDWBackupProgress> progress;
        // The progress display lives only inside this block, so it is gone before the monitor is
        // detached.
        if (!parser.isSet(QStringLiteral("verbose")))
            progress.emplace(engine.serviceTable(), monitor);
        // Returns once the operation has ended, cancelled or not.
        TDWCommandWait::forOperation(engine, backup);
    }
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

    // Read for the same scope as the run. Its status becomes the exit status, and any status other
    // than AllBackedUp adds a pointer to the log.
    const TDWStatusReport report = TDWStatusReport::read(engine, *scope);
    for (const QString &line : report.lines())
        TDWConsole::out(line);
    if (report.exitStatus() != TDWExitStatus::AllBackedUp)
        TDWConsole::error(tr("Some of the backup needs attention; the details are above and in %1.").arg(TDWLog::logFile()));
    return report.exitStatus();
}

/*
 * Carries out the export command: checks the destination argument, the account, the snapshot, the
 * mail format and the services, then runs a TDWAccountExport on the worker pool and prints the
 * destination on success. Arguments that name nothing end with Usage; a refused or occupied
 * destination, nothing to export, or a failed export end with Failed. The services offered are
 * those the account had begun to back up by the snapshot, read from each service's setting.
 */
#include "cli/TDWExportCommand.h"

#include "app/TDWExitStatus.h"
#include "cli/TDWCommandArguments.h"
#include "cli/TDWCommandWait.h"
#include "cli/TDWConsole.h"
#include "common/TDWEngineContext.h"
#include "common/TDWServiceTable.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/store/TDWContextReset.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWExportDestination.h"
#include "restore/TDWMailboxFormat.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWExportCommand", text);
}

// The services the account had begun to back up by the snapshot, in the
// service table's order: what the Export window offers.
QStringList begunServices(const TDWEngineContext &engine, const QString &username, const QDateTime &snapshotDate)
{
    QStringList begun;
    const std::unique_ptr<TDWManagedObjectContext> moc = engine.masterStore().newMoc();
    // Without a context the list is empty, which run reports as nothing backed up.
    if (!moc)
        return begun;
    const TDWContextReset reset(moc.get());
    for (const TDWServiceConfig &config : engine.serviceTable().serviceConfigs()) {
        const auto setting = TDWAccountServiceSetting::byAccountUsername(username, config.id, *moc);
        const QDateTime start = setting ? setting->firstIterationStartTime() : QDateTime();
        // An invalid snapshot date, the current state, admits every service ever begun. With mail
        // first backed up at 10:00 and a snapshot begun at 09:00, mail is left out; a service with
        // no setting or no first start time is always left out.
        if (start.isValid() && (!snapshotDate.isValid() || start <= snapshotDate))
            begun << config.id;
    }
    return begun;
}

} // namespace

QString TDWExportCommand::summary() const
{
    return tr("Exports an account's backup, as it stood at a snapshot, into a folder.");
}

void TDWExportCommand::addOptions(QCommandLineParser &parser) const
{
    parser.addOption(TDWCommandArguments::accountOption());
    parser.addOption(TDWCommandArguments::atOption());
    parser.addOption(TDWCommandArguments::formatOption());
    parser.addOption(QCommandLineOption(QStringLiteral("service"), tr("Exports only this service (mail, docs, contacts, calendar, tasks); may be repeated."),
                                        tr("service")));
    parser.addPositionalArgument(QStringLiteral("destination"), tr("A path where nothing is yet."), QStringLiteral("destination"));
}

int TDWExportCommand::run(const QCommandLineParser &parser, TDWEngineContext &engine)
{
    // The first positional argument is the command's own name.
    const QStringList arguments = parser.positionalArguments().mid(1);
    if (arguments.size() != 1) {
        TDWConsole::error(tr("export takes one destination."));
        return TDWExitStatus::Usage;
    }
    QString failure;
    // Each reader runs only when the one before succeeded, so failure keeps the first error and
    // checking format alone covers all three.
    const std::optional<QString> account = TDWCommandArguments::account(engine, parser, &failure);
    const std::optional<QDateTime> snapshot = account ? TDWCommandArguments::snapshot(engine, parser, &failure) : std::nullopt;
    const std::optional<TDWMailboxFormat> format = snapshot ? TDWCommandArguments::format(parser, &failure) : std::nullopt;
    if (!format) {
        TDWConsole::error(failure);
        return TDWExitStatus::Usage;
    }
    const QStringList begun = begunServices(engine, *account, *snapshot);
    QStringList services = parser.values(QStringLiteral("service"));
    // Every named service must be among the begun ones, and the error lists those there are;
    // repeated names are kept as given.
    for (const QString &service : std::as_const(services)) {
        if (!begun.contains(service)) {
            TDWConsole::error(tr("%1 has no backup of \"%2\" at that snapshot; it has: %3.").arg(*account, service, begun.join(QStringLiteral(", "))));
            return TDWExitStatus::Usage;
        }
    }
    // No --service means every begun service.
    if (services.isEmpty())
        services = begun;
    // Nothing to export is Failed, not Usage: the arguments were valid, but the backup holds
    // nothing by then.
    if (services.isEmpty()) {
        TDWConsole::error(tr("%1 has nothing backed up at that snapshot.").arg(*account));
        return TDWExitStatus::Failed;
    }

    // A relative destination is taken from the current directory and cleaned, so out/../mail
    // becomes an absolute path ending in mail.
    const QString destination = QDir::cleanPath(QDir::current().absoluteFilePath(arguments.first()));
    switch (TDWExportDestination::check(destination, TDWExportDestination::protectedFolders())) {
    case TDWExportDestination::Verdict::Refused:
        TDWConsole::error(tr("Unable to export to \"%1\": it holds your backups or lies among them.").arg(destination));
        return TDWExitStatus::Failed;
    case TDWExportDestination::Verdict::Exists:
        // Nothing is replaced unasked: the window asks, the command line refuses.
        TDWConsole::error(tr("\"%1\" already exists; export to a path where nothing is yet.").arg(destination));
        return TDWExitStatus::Failed;
    case TDWExportDestination::Verdict::Free:
        break;
    }

    TDWAccountExport exporting(engine, *account, *snapshot, destination, services);
    exporting.setMailboxFormat(*format);
    TDWError error;
    // prepare runs on the main thread before the long work; its failure is reported as a folder
    // that could not be made.
    if (!exporting.prepare(&error)) {
        TDWConsole::error(tr("Unable to create a folder at \"%1\": %2").arg(destination, error.localizedDescription()));
        return TDWExitStatus::Failed;
    }
    TDWAccountExport::Result result = TDWAccountExport::Result::Failed;
    // The lambda captures by reference; onWorker returns only once it has run, so exporting and
    // result outlive it.
    TDWCommandWait::onWorker(engine, [&] { result = exporting.run(); });
    if (result != TDWAccountExport::Result::Succeeded) {
        TDWConsole::error(tr("Tidewell was unable to export your backups; see %1.").arg(TDWLog::logFile()));
        return TDWExitStatus::Failed;
    }
    // On success only the destination path goes to standard output.
    TDWConsole::out(destination);
    return TDWExitStatus::AllBackedUp;
}

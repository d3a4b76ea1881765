/*
 * Runs the verify command: it rejects extra arguments, turns --repair and --account into verifier
 * options, and runs the verifier's operation on a worker while stop signals cancel it. The
 * report's problems go to standard error first, whatever follows. A stop, then an error, then
 * whether any problem was found decide the exit status, and only a run that got to the end prints
 * the summary on standard output.
 */
#include "cli/TDWVerifyCommand.h"

#include "agent/TDWBackupVerifier.h"
#include "agent/TDWBackupVerifierError.h"
#include "app/TDWExitStatus.h"
#include "cli/TDWCommandArguments.h"
#include "cli/TDWCommandWait.h"
#include "cli/TDWConsole.h"
#include "cli/TDWStopSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const QString RepairOption = QStringLiteral("repair");

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWVerifyCommand", text);
}

} // namespace

QString TDWVerifyCommand::summary() const
{
    return tr("Reads every backed-up file and compares it with what was recorded when it was written.");
}

void TDWVerifyCommand::addOptions(QCommandLineParser &parser) const
{
    parser.addOption(TDWCommandArguments::accountOption());
    parser.addOption(QCommandLineOption(RepairOption, tr("Has the next backup download the missing and damaged files again.")));
}

int TDWVerifyCommand::run(const QCommandLineParser &parser, TDWEngineContext &engine)
{
    // One positional argument is let through; two or more give the usage status before any account
    // is looked up.
    if (parser.positionalArguments().size() > 1) {
        TDWConsole::error(tr("verify takes no arguments."));
        return TDWExitStatus::Usage;
    }
    // Without --account, every account; with it, the account as it is spelled here.
    TDWBackupVerifier::Options options;
    options.repair = parser.isSet(RepairOption);
    if (parser.isSet(TDWCommandArguments::accountOption().names().constFirst())) {
        QString unknown;
        // When no account matches, account() returns nothing and leaves its message in `unknown`,
        // which is printed as it stands.
        const std::optional<QString> account = TDWCommandArguments::account(engine, parser, &unknown);
        if (!account) {
            TDWConsole::error(unknown);
            return TDWExitStatus::Usage;
        }
        options.accountUsername = *account;
    }

    const auto operation = TDWBackupVerifier::operation(engine, options);
    // The lambda keeps its own copy of `operation`, so while `stop` lives a stop signal cancels
    // the very operation the worker is running.
    const TDWStopSignals stop([operation] { operation->cancel(); });
    TDWBackupVerifier::Report report;
    TDWError error;
    // `report` and `error` are written by reference inside the lambda and read only after
    // onWorker() has returned.
    TDWCommandWait::onWorker(engine, [&] { report = operation->run(&error); });
    for (const TDWBackupVerifier::Problem &problem : std::as_const(report.problems))
        TDWConsole::error(problem.description());
    // Checked before the error, so a stopped run exits with the stop's status even if it also
    // reported an error.
    if (stop.received()) {
        TDWConsole::error(tr("The verification was stopped."));
        return stop.exitStatus();
    }
    if (!error.isNull()) {
        TDWConsole::error(error.localizedDescription());
        // Only an unknown account counts as a usage mistake; any other error means the
        // verification failed.
        return error.domain() == TDWBackupVerifierError::Domain && error.code() == TDWBackupVerifierError::NoSuchAccount ? TDWExitStatus::Usage
                                                                                                                      : TDWExitStatus::Failed;
    }
    // For example, 120 files checked and 3 problems print "120 files checked, 3 missing or
    // damaged."
    QString summary = tr("%1 files checked, %2 missing or damaged.").arg(report.filesChecked).arg(report.problems.size());
    if (report.filesWithoutDigest > 0)
        summary += QLatin1Char(' ')
            + tr("%1 of them were backed up before digests were recorded: checked by presence and size only.").arg(report.filesWithoutDigest);
    TDWConsole::out(summary);
    if (options.repair && report.markedForDownload > 0)
        TDWConsole::out(tr("%1 files will be downloaded again by the next backup.").arg(report.markedForDownload));
    else if (!report.problems.isEmpty())
        TDWConsole::out(tr("\"tidewell-cli verify --repair\" has the next backup download them again."));
    return report.problems.isEmpty() ? TDWExitStatus::AllBackedUp : TDWExitStatus::NeedsAttention;
}

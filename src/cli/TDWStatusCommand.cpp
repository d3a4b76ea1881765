/*
 * Prints the status report for every account, as one JSON object with --json or as text lines
 * otherwise, and exits with the report's exit status.
 */
#include "cli/TDWStatusCommand.h"

#include "cli/TDWCommandArguments.h"
#include "cli/TDWConsole.h"
#include "cli/TDWStatusReport.h"

#include <QCommandLineParser>
#include <QCoreApplication>

QString TDWStatusCommand::summary() const
{
    return QCoreApplication::translate("TDWStatusCommand", "How each account's backup stands.");
}

void TDWStatusCommand::addOptions(QCommandLineParser &parser) const
{
    parser.addOption(TDWCommandArguments::jsonOption());
}

int TDWStatusCommand::run(const QCommandLineParser &parser, TDWEngineContext &engine)
{
    // The default scope covers every account and service.
    const TDWStatusReport report = TDWStatusReport::read(engine);
    if (parser.isSet(QStringLiteral("json")))
        TDWConsole::json(report.json());
    else
        for (const QString &line : report.lines())
            TDWConsole::out(line);
    return report.exitStatus();
}

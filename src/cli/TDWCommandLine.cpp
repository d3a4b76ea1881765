/*
 * Runs tidewell-cli: picks one command from the arguments, starts the engine for it and returns
 * the command's exit status. run parses twice, first with only the common options to find the
 * command's name, then with that command's options added. runCommand then claims the single
 * instance when the command writes to the backup, starts the log and the engine, opens the master
 * store and the store manager, and hands over to the command. Each early failure is one line on
 * standard error with its TDWExitStatus.
 */
#include "cli/TDWCommandLine.h"

#include "app/TDWEngineStartup.h"
#include "app/TDWExitStatus.h"
#include "app/TDWMakeEngineContext.h"
#include "app/TDWSingleInstance.h"
#include "app/TDWStartupFixups.h"
#include "cli/TDWAccountsCommand.h"
#include "cli/TDWBackupCommand.h"
#include "cli/TDWCommand.h"
#include "cli/TDWConsole.h"
#include "cli/TDWExportCommand.h"
#include "cli/TDWListCommand.h"
#include "cli/TDWRestoreCommand.h"
#include "cli/TDWSigninCommand.h"
#include "cli/TDWStatusCommand.h"
#include "cli/TDWVerifyCommand.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUpkeep.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWUserDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TDWCommandLine", text);
}

// The same name is added by addCommonOptions and read back in runCommand.
const QString VerboseOption = QStringLiteral("verbose");

// The options every command takes, and the first argument: the command.
void addCommonOptions(QCommandLineParser &parser, const TDWCommand *command = nullptr)
{
    // With a command, its summary heads that command's --help; without one, the program's own
    // description does.
    parser.setApplicationDescription(command ? command->summary()
                                             : tr("Backs up Tidewell's accounts, and restores and exports from the backup, without a display."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(VerboseOption, tr("Writes the log's lines to standard error too.")));
    // The command's name is the first positional argument, so each command finds its own arguments
    // from the second on.
    if (command)
        parser.addPositionalArgument(command->name(), tr("The command."), command->name());
    else
        parser.addPositionalArgument(QStringLiteral("command"), tr("One of the commands below."), QStringLiteral("command"));
}

// The stores closed while the caches that watch them still exist, as the
// desktop program closes them.
struct StoresClosed
{
    TDWEngineContext &engine;
    // Runs when runCommand returns; it is declared after the engine, so it runs before the engine
    // is destroyed. The store manager is let go before the coordinator.
    ~StoresClosed()
    {
        engine.masterStore().setStoreMgr(nullptr);
        engine.masterStore().setPersistentStoreCoordinator(nullptr);
    }
};

} // namespace

TDWCommandLine::TDWCommandLine(QStringList arguments)
    : m_arguments(std::move(arguments))
{
}

TDWCommandLine::~TDWCommandLine() = default;

std::vector<std::unique_ptr<TDWCommand>> TDWCommandLine::commands()
{
    // Builds new instances on each call, so run and helpText each keep their own.
    std::vector<std::unique_ptr<TDWCommand>> all;
    all.push_back(std::make_unique<TDWBackupCommand>());
    all.push_back(std::make_unique<TDWStatusCommand>());
    all.push_back(std::make_unique<TDWAccountsCommand>());
    all.push_back(std::make_unique<TDWSigninCommand>());
    all.push_back(std::make_unique<TDWListCommand>());
    all.push_back(std::make_unique<TDWRestoreCommand>());
    all.push_back(std::make_unique<TDWExportCommand>());
    all.push_back(std::make_unique<TDWVerifyCommand>());
    return all;
}

QString TDWCommandLine::helpText()
{
    QCommandLineParser parser;
    addCommonOptions(parser);
    QString text = parser.helpText();
    text += QLatin1Char('\n') + tr("Commands:") + QLatin1Char('\n');
    for (const std::unique_ptr<TDWCommand> &command : commands())
        text += QStringLiteral("  %1  %2\n").arg(command->name(), -9).arg(command->summary());
    text += QLatin1Char('\n') + tr("\"tidewell-cli COMMAND --help\" tells a command's options.") + QLatin1Char('\n');
    text += QLatin1Char('\n') + tr("Exit status:") + QLatin1Char('\n');
    text += tr("  0   done; everything enabled is backed up\n"
               "  1   done, but some account or service needs attention\n"
               "  2   failed\n"
               "  64  usage error\n"
               "  75  Tidewell (or another tidewell-cli) is backing up; try again when it has finished\n"
               "  130 stopped by Ctrl-C (SIGINT)\n"
               "  143 stopped by SIGTERM (the service manager's stop)\n");
    return text;
}

int TDWCommandLine::run()
{
    TDWEngineStartup::setApplicationNames();
    QCommandLineParser first;
    addCommonOptions(first);
    // The command's own options are not known yet.
    first.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // With options after the first positional argument read as positional, `backup --account a`
    // parses here although --account is unknown; an unknown option before the command, as in
    // `--account a backup`, still fails and ends as a usage error.
    const bool parsed = first.parse(m_arguments);
    const QString commandName = first.positionalArguments().value(0);
    // --version and the bare --help answer only when this first parse succeeded.
    if (parsed && first.isSet(QStringLiteral("version"))) {
        TDWConsole::out(QStringLiteral("tidewell-cli %1").arg(QCoreApplication::applicationVersion()));
        return TDWExitStatus::AllBackedUp;
    }
    // `backup --help` does not stop here: its --help came after the command and was taken as
    // positional, so the second parser answers it with the command's options.
    if (parsed && commandName.isEmpty() && first.isSet(QStringLiteral("help"))) {
        std::fputs(helpText().toUtf8().constData(), stdout);
        return TDWExitStatus::AllBackedUp;
    }
    if (!parsed || commandName.isEmpty()) {
        TDWConsole::error(parsed ? tr("No command given; \"tidewell-cli --help\" lists them.") : first.errorText());
        return TDWExitStatus::Usage;
    }

    std::vector<std::unique_ptr<TDWCommand>> all = commands();
    // Command names match exactly, case included.
    const auto found = std::find_if(all.begin(), all.end(), [&](const std::unique_ptr<TDWCommand> &command) { return command->name() == commandName; });
    if (found == all.end()) {
        TDWConsole::error(tr("Unknown command \"%1\"; \"tidewell-cli --help\" lists them.").arg(commandName));
        return TDWExitStatus::Usage;
    }
    TDWCommand &command = **found;
    QCommandLineParser parser;
    addCommonOptions(parser, &command);
    command.addOptions(parser);
    // The same full arguments are parsed again, now with the command's own options known, so a
    // mistyped option is reported here.
    if (!parser.parse(m_arguments)) {
        TDWConsole::error(parser.errorText());
        return TDWExitStatus::Usage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return TDWExitStatus::AllBackedUp;
    }
    return runCommand(command, parser);
}

int TDWCommandLine::runCommand(TDWCommand &command, const QCommandLineParser &parser)
{
    // Standard error is for the command's own messages; the log file keeps every line.
    TDWLog::setTerminal(parser.isSet(VerboseOption));
    // The instance lives until runCommand returns, so a claim made here is held through the whole
    // command. Commands that only read never claim and may run beside the desktop program.
    TDWSingleInstance instance(TDWSingleInstance::defaultFolder(), TDWSingleInstance::CommandLineProgram);
    if (command.holdsInstance()) {
        // The claim comes before the log and the engine start, so a busy backup turns the command
        // away with Busy before anything is opened; runningProgram tells which program holds it,
        // to word the message.
        if (!instance.claim(TDWSingleInstance::Request::Identify)) {
            TDWConsole::error(instance.runningProgram() == TDWSingleInstance::CommandLineProgram
                                  ? tr("Another tidewell-cli is backing up; try again when it has finished.")
                                  : tr("Tidewell is running and does the backups while it runs; quit it, or try again when it has ended."));
            return TDWExitStatus::Busy;
        }
    }
    TDWEngineStartup::startLog();
    const std::unique_ptr<TDWEngineContext> engine = TDWMakeEngineContext();
    // Only the one running instance looks after the folders.
    if (command.holdsInstance())
        TDWFileUpkeep::atStartup(*engine, TDWEngineStartup::dataFolder(), TDWEngineStartup::configFolder());
    tdwLog(QStringLiteral("tidewell-cli %1 starting").arg(command.name()));
    // The backup folder's layout failed (a file in the way of a folder, say):
    // nothing can go on, as in the desktop program, which stops too. What was
    // written is safe on disk; the stores need no orderly close.
    TDWFileMgr::setFatalHandler([](const TDWError &error) {
        TDWConsole::error(error.localizedDescription());
        // _Exit skips every destructor, StoresClosed's too, and ends with Failed at once.
        std::_Exit(TDWExitStatus::Failed);
    });

    // The service table must load before the engine is prepared; a failure here ends with Failed
    // and opens no store.
    if (!TDWEngineStartup::serviceTableLoaded(*engine)) {
        TDWConsole::error(tr("Tidewell is unable to read its service table. Please reinstall Tidewell."));
        return TDWExitStatus::Failed;
    }
    TDWEngineStartup::prepareEngine(*engine);
    if (command.holdsInstance())
        TDWEngineStartup::upkeepAtStartup(*engine);
    // When FirstTime reads false the command ends here, before any store is opened.
    if (!engine->defaults().boolForKey(TDWSettingsKeys::FirstTime)) {
        TDWConsole::error(tr("Tidewell has no backup here yet: add an account in Tidewell first."));
        return TDWExitStatus::Failed;
    }
    // Declared before the stores open, so a failure in openStoreMgr after the master store opened
    // still closes it on return.
    const StoresClosed closed{*engine};
    QString failure;
    if (!TDWEngineStartup::openMasterStore(*engine, &failure)) {
        TDWConsole::error(failure);
        return TDWExitStatus::Failed;
    }
    if (!TDWEngineStartup::openStoreMgr(*engine)) {
        TDWConsole::error(TDWMasterStore::unableToReadCoreDataMsg());
        return TDWExitStatus::Failed;
    }
    // Startup fixups and the backup folder check run only for the instance holder, and only once
    // both stores are open.
    if (command.holdsInstance()) {
        TDWStartupFixups::run(*engine);
        TDWFileMgr::checkBackupFolder();
    }
    // The command's own status is what the program exits with.
    return command.run(parser, *engine);
}

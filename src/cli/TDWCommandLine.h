#pragma once

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QCommandLineParser;
class TDWCommand;

// tidewell-cli: parses its arguments (QCommandLineParser), starts the engine
// the way the desktop program does (minus its windows), and runs one command.
// Runs inside a QCoreApplication; needs no display and no session bus.
class TDWCommandLine
{
public:
    explicit TDWCommandLine(QStringList arguments);
    ~TDWCommandLine();

    // Every command, in the order --help lists them. A new command is one
    // line here.
    static std::vector<std::unique_ptr<TDWCommand>> commands();

    // The exit status (TDWExitStatus).
    int run();

private:
    int runCommand(TDWCommand &command, const QCommandLineParser &parser);
    static QString helpText();

    const QStringList m_arguments;
};

#pragma once

#include <QString>

class QCommandLineParser;
class TDWEngineContext;

// One command of tidewell-cli (`tidewell-cli backup`, `... status`): its name,
// its options, and its run. Adding a command is one class of this kind and one
// line in TDWCommandLine::commands().
//
// run() is called on the main thread once the engine has started, with the
// stores open; it may wait for work on the worker pool while the main
// thread's event loop goes on (TDWCommandWait). Output goes to standard
// output; each error is one line on standard error (TDWConsole).
class TDWCommand
{
public:
    virtual ~TDWCommand() = default;

    virtual QString name() const = 0;
    // One line for the command list of --help.
    virtual QString summary() const = 0;
    // Adds the command's options and arguments to the parser, before it parses.
    virtual void addOptions(QCommandLineParser &) const {}
    // Whether the command writes to the backup (the stores and the backup
    // folder): it then runs only as the one running instance, never beside the
    // desktop program, and looks after the folders as that instance does.
    virtual bool holdsInstance() const { return false; }
    // The exit status (TDWExitStatus).
    virtual int run(const QCommandLineParser &parser, TDWEngineContext &engine) = 0;
};
